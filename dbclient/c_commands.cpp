/*
 * Holds the names and flag words of the command codes in constant tables and answers lookups by
 * code. The row, table and database tables are indexed by the code itself, so they start with a
 * null entry for code 0; the second form and the buffered kinds are indexed by the distance from
 * their first code. Flag lookups on the first three tables go through checked_flags, which reports
 * a code out of range, while name lookups through name_of stay silent. The command words join a
 * code's low byte with its flags.
 */
#include "dbclient/c_commands.h"

#include <cstdio>

#include "zdb_api.h"

namespace {

// A null name marks a code without a command; name_of turns it into "undefined".
struct Command {
    const char *name;
    uint32_t flags;
};

// Row commands 1 to 43; the codes 26 to 30 name no command.
const Command kRowCommands[] = {
    {nullptr, 0},
    {"db_first", 0x900},
    {"db_first(locked)", 0x7900},
    {"db_last", 0x900},
    {"db_last(locked)", 0x7900},
    {"db_next", 0x100900},
    {"db_next(locked)", 0x107900},
    {"db_prev", 0x100900},
    {"db_prev(locked)", 0x107900},
    {"db_gt", 0xb00},
    {"db_gt(locked)", 0x7b00},
    {"db_ge", 0xb00},
    {"db_ge(locked)", 0x7b00},
    {"db_eq", 0xb00},
    {"db_eq(locked)", 0x7b00},
    {"db_curr", 0xd00},
    {"db_curr(locked)", 0x7d00},
    {"db_lt", 0xb00},
    {"db_lt(locked)", 0x7b00},
    {"db_le", 0xb00},
    {"db_le(locked)", 0x7b00},
    {"db_delete", 0x86400},
    {"db_insert", 0x36200},
    {"db_update", 0x57e00},
    {"db_lock_ref", 0x6b00},
    {"db_repair_mlf", 0x300},
    {nullptr, 0},
    {nullptr, 0},
    {nullptr, 0},
    {nullptr, 0},
    {nullptr, 0},
    {"db_first(delayed)", 0x6900},
    {"db_last(delayed)", 0x6900},
    {"db_next(delayed)", 0x106900},
    {"db_prev(delayed)", 0x106900},
    {"db_gt(delayed)", 0x6b00},
    {"db_ge(delayed)", 0x6b00},
    {"db_eq(delayed)", 0x6b00},
    {"db_curr(delayed)", 0x6500},
    {"db_lt(delayed)", 0x6b00},
    {"db_le(delayed)", 0x6b00},
    {"db_delete(delayed)", 0x86400},
    {"db_update(delayed)", 0x56e00},
    {"db_check_row_changed", 0x6e00},
};
// Taken from the table's size, so the limit follows when a command is appended: 44 entries, less
// the one for code 0.
constexpr long kRowLast = sizeof kRowCommands / sizeof kRowCommands[0] - 1;  // 43

// The second form, codes 51 to 64 (their flag words through second_form_flags).
const Command kSecondForm[] = {
    {"db_first(51)", 0x7900},   {"db_last(51)", 0x7900},    {"db_next(51)", 0x107900},
    {"db_prev(51)", 0x107900},  {"db_gt(51)", 0x7b00},      {"db_ge(51)", 0x7b00},
    {"db_eq(51)", 0x7b00},      {"db_curr(51)", 0x7500},    {"db_lt(51)", 0x7b00},
    {"db_le(51)", 0x7b00},      {"db_delete(51)", 0x86200}, {"db_insert(51)", 0x36200},
    {"db_update(51)", 0x56200}, {"db_refcnt(51)", 0x46200},
};
constexpr long kSecondFirst = 51;
constexpr long kSecondLast = kSecondFirst + sizeof kSecondForm / sizeof kSecondForm[0] - 1;  // 64

// Buffered update kinds 101 to 109.
const char *const kBufferedKinds[] = {
    "insert(bfrd)",      "delete(bfrd)",      "update(bfrd)", "refcnt(bfrd)",   "refresh(bfrd)",
    "complex_del(bfrd)", "complex_upd(bfrd)", "read(bfrd)",   "repair(unbfrd)",
};
constexpr long kBufferedFirst = 101;
constexpr long kBufferedLast =
    kBufferedFirst + sizeof kBufferedKinds / sizeof kBufferedKinds[0] - 1;

// The position is the code, so the order must match the C_TBL_* values: C_TBL_CLEAR_TABLE is 5 and
// finds clear_table with 0x6000.
const Command kTableCommands[] = {
    {nullptr, 0},
    {"create_index", 0xc000},
    {"drop_index", 0xc000},
    {"change_order", 0},
    {"create_table", 0xc000},
    {"clear_table", 0x6000},
    {"drop_table", 0xc000},
    {"lock_table", 0x6000},
    {"nr_rows", 0},
    {"clr_ref_cnt", 0xe000},
    {"alter_table", 0},
    {"start_import", 0x4000},
    {"end_import", 0x4000},
    {"upd_statistics", 0},
};
constexpr long kTableLast = sizeof kTableCommands / sizeof kTableCommands[0] - 1;  // 13

// db_flush (9) is sent without flag bits: it asks nothing of the driver's transaction handling.
const Command kDbCommands[] = {
    {nullptr, 0},
    {"commit_trans", 0},
    {"set_readonly", 0x8000},
    {"abort_trans", 0},
    {"ERROR_prepare_commit", 0},
    {"trans_not_active", 0x8000},
    {"start_transaction", 0},
    {"audit_commit_table_action", 0},
    {"audit_abort_table_action", 0},
    {"db_flush", 0},
};
constexpr long kDbLast = sizeof kDbCommands / sizeof kDbCommands[0] - 1;  // 9

// The name of codes that name no command.
const char *const kUndefined = "undefined";

// `max` may lie above `last`: row code 47 passes the range check but lies beyond entry 43, so it
// gives 0 without a message, while 51 is reported. `line` comes from the calling lookup and tells
// the reader of the message which of the three it was.
uint32_t checked_flags(const Command *table, long last, long max, long code, int line) {
    if (code < 1 || code > max) {
        std::fprintf(stderr, "Wrong command in %s: %d command %ld\n", "c_flags", line, code);
        return 0;
    }
    return code <= last ? table[code].flags : 0;
}

// The result is not null, so callers can print it without a test.
const char *name_of(const Command *table, long last, long code) {
    if (code < 1 || code > last || table[code].name == nullptr) return kUndefined;
    return table[code].name;
}

}  // namespace

extern "C" {

uint32_t row_command_flags(long code) {
    return checked_flags(kRowCommands, kRowLast, C_ROW_COMMAND_MAX, code, __LINE__);
}

uint32_t table_command_flags(long code) {
    return checked_flags(kTableCommands, kTableLast, C_TABLE_COMMAND_MAX, code, __LINE__);
}

uint32_t db_command_flags(long code) {
    return checked_flags(kDbCommands, kDbLast, C_DB_COMMAND_MAX, code, __LINE__);
}

// Kept apart from row_command_flags, which would report these codes as wrong because they lie
// above its maximum of 50.
uint32_t second_form_flags(long code) {
    return code >= kSecondFirst && code <= kSecondLast ? kSecondForm[code - kSecondFirst].flags : 0;
}

// The table's flag words leave the low byte clear, so the OR cannot disturb the code: create_index
// gives 0x01 | 0xc000 = 0xc001.
uint32_t table_command_word(int code) {
    return static_cast<uint32_t>(code & 0xff) | table_command_flags(code);
}

// Built like the table word: set_readonly gives 0x8002, and commit_trans, which has no flags,
// gives 1.
uint32_t db_command_word(int code) {
    return static_cast<uint32_t>(code & 0xff) | db_command_flags(code);
}

// The three code ranges do not overlap, so the order of the tests does not matter. Code 103 is
// entry 2 of the buffered kinds, "update(bfrd)"; a code between the ranges, such as 70, falls
// through to name_of and gives "undefined".
const char *zdb_row_action(int code) {
    if (code >= kSecondFirst && code <= kSecondLast) return kSecondForm[code - kSecondFirst].name;
    if (code >= kBufferedFirst && code <= kBufferedLast)
        return kBufferedKinds[code - kBufferedFirst];
    return name_of(kRowCommands, kRowLast, code);
}

const char *zdb_table_action(int code) {
    return name_of(kTableCommands, kTableLast, code);
}

const char *zdb_db_action(int code) {
    return name_of(kDbCommands, kDbLast, code);
}

}  // extern "C"
