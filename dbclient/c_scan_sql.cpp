// The SQL texts of scans.
#include "dbclient/c_scan_sql.h"

#include <string>
#include <vector>

#include "dbclient/c_state.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_log.h"

namespace {

const char *const kSource = "c_scan_sql";

// Fails a build: 215, logged under `keyword`.
int fail(const char *keyword, const char *text) {
    Log_mesg(kSource, __LINE__, keyword, 0, "%s", text);
    zdb_errno = E_ZDB_ILLEGAL_STATE;
    return -1;
}

// The key's leaf columns, or false when the table has no such key.
bool key_columns(const dd_table *table, int number, std::vector<dd_column *> *out) {
    out->assign(static_cast<size_t>(table->column_count) + 1, nullptr);
    const int n = scan_key_columns(table, number, out->data());
    if (n < 0) return false;
    out->resize(static_cast<size_t>(n));
    return true;
}

// ":first, :first+1, ..." for the columns, with `lead` before the first.
void append_parameters(std::string &text, const char *lead, size_t count, int first) {
    text += lead;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) text += ", ";
        text += ":" + std::to_string(first + static_cast<int>(i));
    }
}

// " T.a ASC,  T.b ASC" for the columns.
void append_order(std::string &text, const std::vector<dd_column *> &columns, const char *way) {
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) text += ", ";
        text += " ";
        text += columns[i]->full_name;
        text += " ";
        text += way;
    }
}

}  // namespace

int scan_read_kind(int command) {
    command %= 256;
    if (command >= 1 && command <= 20) return (command + 1) / 2;
    if (command >= 31 && command <= 40) return command - 30;
    if (command >= 51 && command <= 60) return command - 50;
    return C_SCAN_NOT_A_READ;
}

int scan_read_mode(int command) {
    command %= 256;
    if (command >= 2 && command <= 20 && command % 2 == 0) return C_SCAN_LOCKED;
    if (command >= 31 && command <= 40) return C_SCAN_DELAYED;
    return C_SCAN_PLAIN;
}

int scan_key_columns(const dd_table *table, int key_number, dd_column **columns) {
    const dd_key *key = find_table_key(table, key_number);
    if (key == nullptr) return -1;
    key_part_columns(columns, key->parts);
    int n = 0;
    while (columns[n] != nullptr) ++n;
    return n;
}

int scan_key_unbounded(const dd_table *table, int key_number) {
    std::vector<dd_column *> parts;
    if (!key_columns(table, key_number, &parts)) return 0;
    for (const dd_column *c : parts)
        if (c->type == DD_TYPE_STRING || c->type == DD_TYPE_MBSTRING) return 1;
    return 0;
}

int build_scan_sql(const dd_table *table, int key_number, int kind, int continuation, int set_size,
                   std::string *out) {
    out->clear();
    const char *op = nullptr;
    const char *way = nullptr;  // null: no order
    const dd_key *key = find_table_key(table, key_number);
    if (key == nullptr) return fail("Key desc", "Get key desription failed");
    switch (kind) {
        case C_SCAN_FIRST:
        case C_SCAN_GREATER_EQUAL:
            op = ">=", way = "ASC";
            break;
        case C_SCAN_LAST:
        case C_SCAN_LESS_EQUAL:
            op = "<=", way = "DESC";
            break;
        case C_SCAN_NEXT:
        case C_SCAN_GREATER:
            op = ">", way = "ASC";
            break;
        case C_SCAN_PREVIOUS:
        case C_SCAN_LESS:
            op = "<", way = "DESC";
            break;
        case C_SCAN_EQUAL_READ:
        case C_SCAN_CURRENT:
            op = "=", way = key->duplicates ? "ASC" : nullptr;
            break;
        default:
            Log_mesg(kSource, __LINE__, "Illegal q_type", 0, "Error : q_type %lo\n",
                     static_cast<unsigned long>(kind));
            zdb_errno = E_ZDB_ILLEGAL_STATE;
            return -1;
    }
    const bool goes_on = continuation && key->duplicates &&
                         (kind == C_SCAN_NEXT || kind == C_SCAN_PREVIOUS || kind == C_SCAN_CURRENT);
    std::vector<dd_column *> parts, first;
    if (!key_columns(table, key_number, &parts))
        return fail("Key desc", "Get key desription failed");
    if ((goes_on || key->duplicates) && !key_columns(table, 1, &first))
        return fail("Key desc", "Get key desription failed");

    // Every column of the table's SQL view; each fetched value reaches the row buffer through
    // the host callbacks by its qualified name.
    std::string text = "SELECT ";
    text += table->name;
    text += ".* FROM ";
    text += table->name;
    const std::string index = std::string(table->name) + "._index";
    if ((kind == C_SCAN_FIRST || kind == C_SCAN_LAST) && scan_key_unbounded(table, key_number)) {
        // No value is below or above every text in the driver's collation: the ends of the
        // order are the ends of the key.
        text += " ";
    } else {
        text += " WHERE ";
        text += index + std::to_string(key_number) + " " + op;
        append_parameters(text, " { ", parts.size(), 1);
        text += " } ";
    }
    const int after = static_cast<int>(parts.size()) + 1;
    if (goes_on && kind != C_SCAN_CURRENT) {
        text += "OR ( " + index + std::to_string(key_number) + " =";
        append_parameters(text, " { ", parts.size(), 1);
        text += " } AND " + index + "1 " + op;
        append_parameters(text, " {", first.size(), after);
        text += " } ) ";
    } else if (goes_on) {
        text += "AND " + index + "1 " + op[0];
        append_parameters(text, " { ", first.size(), after);
        text += " } ";
    }
    if (way != nullptr) {
        text += "ORDER BY ";
        append_order(text, parts, way);
        if (key->duplicates) {
            text += ", ";
            append_order(text, first, way);
        }
    }
    text += " AS SET WITH " + std::to_string(set_size) + " ROWS";
    *out = std::move(text);
    return 0;
}
