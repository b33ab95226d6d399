// Programs that buffer row writes of a session and send them to our driver as update batches. Each
// program runs in a child process of its own (logon holds for the life of a process); every driver
// writes the requests it answers to a request log of its server, which shows the conversation.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "rowstore/qp_rds.h"
#include "dbclient/c_attach.h"
#include "dbclient/c_commands.h"
#include "dbclient/c_cursor.h"
#include "dbclient/c_dispatch.h"
#include "dbclient/c_dlock.h"
#include "dbclient/c_logon.h"
#include "dbclient/c_requests.h"
#include "dbclient/c_state.h"
#include "dbclient/c_table_actions.h"
#include "dbclient/c_tabledef.h"
#include "dbclient/c_reference.h"
#include "dbclient/c_update_buffer.h"
#include "platform/al_env.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_log.h"
#include "platform/al_stream.h"
#include "platform/al_user.h"
#include "platform/al_vode.h"
#include "servers/driver/driver_codes.h"
#include "support/driver_database.h"
#include "support/driver_installation.h"
#include "support/child_process.h"
#include "support/dd_fixture.h"
#include "support/khu_root.h"
#include "zdb_api.h"

using namespace zdbtest;

namespace {

class UpdateBuffer : public DriverInstallationTest {
  protected:
    // A query on the customers' table of company 1 in the driver's database (rows joined by ';',
    // columns by '|').
    std::string stored(const std::string &sql) const {
        Database db(khu.at("db/informix1.sqlite"));
        return db.query(sql);
    }
};

void put_be32(unsigned char *p, int32_t v) {
    for (int b = 0; b < 4; ++b)
        p[b] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (24 - 8 * b));
}
int32_t get_be32(const unsigned char *p) {
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                                (uint32_t{p[2]} << 8) | p[3]);
}

// A row of a table whose first column is a 6-character code: blank texts, the code `key`, and the
// reference counters (when the table has them) at 0.
std::vector<unsigned char> customer(c_company_cursor *cc, int key) {
    const dd_table *t = cc->attachment->key->table;
    std::vector<unsigned char> row(static_cast<size_t>(t->internal_length), ' ');
    std::snprintf(reinterpret_cast<char *>(row.data()), 7, "%06d", key);
    for (const dd_column *c : {t->refcnt_delete_column, t->refcnt_update_column})
        if (c != nullptr) put_be32(row.data() + c->offset, 0);
    return row;
}

// The program's session: its id, a cursor on the customers' table and its company cursor for
// company 1.
struct Customers {
    int id = 0;
    c_cursor *cursor = nullptr;
    c_company_cursor *cc = nullptr;
    c_server_session *ss() const { return cc->attachment->server_session; }
    const dd_table *table() const { return cc->attachment->key->table; }
};

// A table of company 1 opened in a session.
Customers open_table(const char *name, int session) {
    Customers c;
    c.id = session;
    REQUIRE(zdb_open(&c.cursor, name, 1, nullptr, 0, c.id) == 0);
    REQUIRE(get_company_cursor(1, c.cursor, &c.cc) == 0);
    return c;
}

Customers open_customers() {
    return open_table("tccom001", zdb_start_session("s"));
}

// The rows of the customers' table as the session sees them.
int32_t nr_rows(const Customers &c) {
    int32_t rows = -1;
    REQUIRE(send_exe_tbl_cntr(c.cc, table_command_word(C_TBL_NR_ROWS), &rows) == 0);
    return rows;
}

void create_customers(const Customers &c) {
    int32_t argument = 0;
    REQUIRE(send_exe_tbl_cntr(c.cc, table_command_word(C_TBL_CREATE_TABLE), &argument) == 0);
}

void commit(const Customers &c) {
    REQUIRE(send_exe_db_cntr(C_DB_COMMIT, c.ss()) == 0);
}

// A column of the customers' table.
const dd_column &column(const Customers &c, const char *name) {
    const dd_column *col = find_dd_column(c.table(), name);
    REQUIRE(col != nullptr);
    return *col;
}

// Writes `text` into the name column of a row, blank padded.
void set_name(const Customers &c, std::vector<unsigned char> &row, const char *text) {
    const dd_column &name = column(c, "name");
    std::memset(row.data() + name.offset, ' ', name.size);
    std::memcpy(row.data() + name.offset, text, std::strlen(text));
}

// Remembers the row as a delayed lock (as a delayed read would) and puts its id after the record,
// where the buffered delete and update find it.
void lock_row(const Customers &c, std::vector<unsigned char> &row) {
    const int id = put_dlock_row(c.cc, row.data());
    REQUIRE(id > 0);
    unsigned char *p = row.data() + c.table()->real_length;
    p[0] = static_cast<unsigned char>(id >> 24);
    p[1] = static_cast<unsigned char>(id >> 16);
    p[2] = static_cast<unsigned char>(id >> 8);
    p[3] = static_cast<unsigned char>(id);
}

// The detail error of the session: "<code> <table><company> <extra>".
std::string detail(const Customers &c) {
    char *table = nullptr, *extra = nullptr;
    int16_t company = -1;
    const int code = zdb_get_detail_error(&table, &company, &extra, c.id);
    return std::to_string(code) + " " + (table != nullptr ? std::string(table, 8) : "-") +
           std::to_string(company) + " " + (extra != nullptr ? extra : "-");
}

}  // namespace

TEST_F(UpdateBuffer, BatchedWritesGoAtTheFlushAfterTheMissingDictionaries) {
    tabledef("tccom001:*:informix1\n");
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        const int id = zdb_start_session("s");
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tccom001", 1, nullptr, 0, id) == 0);
        c_company_cursor *cc = nullptr;
        REQUIRE(get_company_cursor(1, cursor, &cc) == 0);
        for (int k = 1; k <= 3; ++k) REQUIRE(buffer_insert(cc, customer(cc, k).data(), 0, 0) == 0);
        REQUIRE(buffered_entry_count(cc) == 3);
        flush_buffered_updates(cc->attachment->server_session);
        REQUIRE(buffered_entry_count(cc) == 0);
        // A flush without entries sends nothing.
        REQUIRE(flush_buffered_updates(cc->attachment->server_session) == 0);
        std::_Exit(0);
    });
    expect_ok(r);
    const auto updates = requests(1, "EXE_UPDATE");
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].substr(0, 14), "EXE_UPDATE 513");
    EXPECT_EQ(requests(1, "DD_INFO_TABLE").size(), 1u);
}

TEST_F(UpdateBuffer, AlwaysFlushSendsEachWriteWhenItsNumberIsNotZero) {
    tabledef("tccom001:*:informix1\n");
    struct Case {
        const char *value;  // null: unset
        size_t requests;    // EXE_UPDATE requests for three batched writes and no flush
    };
    // "1": the first write meets the missing dictionary and is repeated, four requests for three.
    for (const Case &k : {Case{"1", 4}, Case{"0", 0}, Case{"", 0}, Case{nullptr, 0}}) {
        forget_requests();
        const ChildResult r = program([&] {
            if (k.value != nullptr) setenv("ZDB_ALWAYS_FLUSH", k.value, 1);
            init_and_logon("cursor_test");
            const Customers c = open_customers();
            for (int key = 1; key <= 3; ++key) {
                buffer_insert(c.cc, customer(c.cc, key).data(), 0, 0);
                REQUIRE(buffered_entry_count(c.cc) == (k.requests != 0 ? 0 : key));
            }
            std::_Exit(0);
        });
        expect_ok(r);
        EXPECT_EQ(requests(1, "EXE_UPDATE").size(), k.requests)
            << "ZDB_ALWAYS_FLUSH=" << (k.value != nullptr ? k.value : "(unset)");
    }
}

TEST_F(UpdateBuffer, InsertedRowsAreInTheDriversTable) {
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        const Customers c = open_customers();
        create_customers(c);
        const int nums = column(c, "nums").offset;
        for (int k = 1; k <= 3; ++k) {
            std::vector<unsigned char> row = customer(c.cc, k);
            set_name(c, row, k == 2 ? "Smith  x" : "");
            // The first of the three longs: 1000 * k, negative for the third.
            const int32_t v = k == 3 ? -3000 : 1000 * k;
            for (int b = 0; b < 4; ++b)
                row[static_cast<size_t>(nums + b)] = static_cast<unsigned char>(v >> (24 - 8 * b));
            REQUIRE(buffer_insert(c.cc, row.data(), 0, 0) == 0);
        }
        REQUIRE(flush_buffered_updates(c.ss()) == 0);
        REQUIRE(nr_rows(c) == 3);
        commit(c);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(stored("SELECT code, name, \"nums#1\" FROM tccom001_001 ORDER BY code"),
              "000001||1000;000002|Smith  x|2000;000003||-3000");
}

TEST_F(UpdateBuffer, ABatchWaitingForItsDictionaryIsAppliedOnTheRepeat) {
    const ChildResult made = program([] {
        init_and_logon("cursor_test");
        const Customers c = open_customers();
        create_customers(c);
        commit(c);  // the table is made in the session's transaction
        std::_Exit(0);
    });
    expect_ok(made);
    forget_requests();
    // A new program: its driver has no dictionary yet, so the batch is answered 513 and kept.
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        const Customers c = open_customers();
        for (int k = 1; k <= 4; ++k)
            REQUIRE(buffer_insert(c.cc, customer(c.cc, k).data(), 0, 0) == 0);
        REQUIRE(flush_buffered_updates(c.ss()) == 0);
        REQUIRE(nr_rows(c) == 4);
        std::_Exit(0);
    });
    expect_ok(r);
    const auto updates = requests(1, "EXE_UPDATE");
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].substr(0, 14), "EXE_UPDATE 513");
    EXPECT_EQ(updates[1].substr(0, 12), "EXE_UPDATE 0");
}

TEST_F(UpdateBuffer, DuplicateInsertAnswersTheDetailError) {
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        const Customers c = open_customers();
        create_customers(c);
        REQUIRE(buffer_insert(c.cc, customer(c.cc, 7).data(), 0, 0) == 0);
        REQUIRE(buffer_insert(c.cc, customer(c.cc, 8).data(), 0, 0) == 0);
        // Sent at once: the entries before it are applied, it is not.
        REQUIRE(buffer_insert(c.cc, customer(c.cc, 7).data(), 0, 1) == -1);
        REQUIRE(zdb_errno == 520);
        const std::string d = detail(c);
        if (d.rfind("100 tccom0011 entry 3 (kind 1) of tccom001: duplicate key", 0) != 0) {
            std::printf("detail: %s\n", d.c_str());
            REQUIRE(false);
        }
        REQUIRE(nr_rows(c) == 2);
        // Row flag 0x10 lets the duplicate pass.
        REQUIRE(buffer_insert(c.cc, customer(c.cc, 8).data(), 0x10, 1) == 0);
        REQUIRE(nr_rows(c) == 2);
        std::_Exit(0);
    });
    expect_ok(r);
    const auto updates = requests(1, "EXE_UPDATE 520");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_NE(updates[0].find("detail=100"), std::string::npos) << updates[0];
}

TEST_F(UpdateBuffer, UpdatesAndDeletesCheckTheStoredRow) {
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        const Customers c = open_customers();
        create_customers(c);
        std::vector<unsigned char> row = customer(c.cc, 5);
        set_name(c, row, "before");
        REQUIRE(buffer_insert(c.cc, row.data(), 0, 0) == 0);
        REQUIRE(buffer_insert(c.cc, customer(c.cc, 6).data(), 0, 1) == 0);

        // An update: the before image is the stored row.
        lock_row(c, row);
        std::vector<unsigned char> changed = row;
        set_name(c, changed, "after");
        REQUIRE(buffer_update(c.cc, changed.data(), 0, 1) == 0);

        // The same image again changes nothing and writes no entry.
        REQUIRE(buffer_update(c.cc, changed.data(), 0, 0) == 0);
        REQUIRE(buffered_entry_count(c.cc) == 0);

        // A before image that is no longer the stored row: 201, and the row stays.
        std::vector<unsigned char> stale = row;  // name "before"
        lock_row(c, stale);
        std::vector<unsigned char> other = stale;
        set_name(c, other, "other");
        REQUIRE(buffer_update(c.cc, other.data(), 0, 1) == -1);
        REQUIRE(zdb_errno == 520);
        if (detail(c).rfind("201 tccom0011 ", 0) != 0) {
            std::printf("detail: %s\n", detail(c).c_str());
            REQUIRE(false);
        }
        // ... unless row flag 0x40 lets it pass.
        lock_row(c, stale);
        REQUIRE(buffer_update(c.cc, other.data(), 0x40, 1) == 0);

        // Delete by the key of the before image, then the rows are counted.
        lock_row(c, changed);
        REQUIRE(buffer_delete(c.cc, changed.data(), 0, 1) == 0);
        REQUIRE(nr_rows(c) == 1);
        // The row is gone: 111, unless row flag 0x4 lets it pass.
        lock_row(c, changed);
        REQUIRE(buffer_delete(c.cc, changed.data(), 0, 1) == -1);
        REQUIRE(zdb_errno == 520);
        if (detail(c).rfind("111 tccom0011 ", 0) != 0) {
            std::printf("detail: %s\n", detail(c).c_str());
            REQUIRE(false);
        }
        lock_row(c, changed);
        REQUIRE(buffer_delete(c.cc, changed.data(), 0x4, 1) == 0);
        // An update of a row that is not there: 111.
        std::vector<unsigned char> missing = customer(c.cc, 99);
        lock_row(c, missing);
        std::vector<unsigned char> missing2 = missing;
        set_name(c, missing2, "x");
        REQUIRE(buffer_update(c.cc, missing2.data(), 0, 1) == -1);
        REQUIRE(detail(c).rfind("111 ", 0) == 0);
        REQUIRE(nr_rows(c) == 1);
        commit(c);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(stored("SELECT code, name FROM tccom001_001 ORDER BY code"), "000006|");
}

namespace {

// The session's time as the stamp of its rows.
int32_t session_time(const Customers &c) {
    return get_session_time(c.id);
}

// Writes a one-record multi-language value (text and status byte) into the descr column.
void set_descr(const Customers &c, std::vector<unsigned char> &row, const char *text,
               unsigned char status) {
    const dd_column &d = column(c, "descr");
    std::memset(row.data() + d.offset, ' ', d.size);
    std::memcpy(row.data() + d.offset, text, std::strlen(text));
    row[static_cast<size_t>(d.offset + d.size - 1)] = status;
}

}  // namespace

TEST_F(UpdateBuffer, InsertsAndUpdatesStampTheRowAndSettleItsLanguageValues) {
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        al_load_data_languages();
        REQUIRE(set_data_language("eng") == 0);
        const Customers c = open_customers();
        create_customers(c);
        const dd_column &utc = column(c, "rcd_utc");
        // A text that falls back ("und") takes the current data language; the stamp is the
        // session's time.
        std::vector<unsigned char> one = customer(c.cc, 1);
        set_descr(c, one, "abc", 0x40 | 63);
        REQUIRE(buffer_insert(c.cc, one.data(), 0, 0) == 0);
        REQUIRE(get_be32(one.data() + utc.offset) == session_time(c));
        REQUIRE(session_time(c) > 0);
        // Row flag 0x800000 keeps the caller's stamp; a blank value keeps its status.
        std::vector<unsigned char> two = customer(c.cc, 2);
        set_descr(c, two, "", 0x40 | 63);
        put_be32(two.data() + utc.offset, 12345);
        REQUIRE(buffer_insert(c.cc, two.data(), 0x800000, 0) == 0);
        REQUIRE(flush_buffered_updates(c.ss()) == 0);

        // An update is merged into the stored value: the record of the language written in takes
        // its text even when sent as "und"; the update is stamped too.
        lock_row(c, two);
        std::vector<unsigned char> changed = two;
        set_name(c, changed, "renamed");
        REQUIRE(buffer_update(c.cc, changed.data(), 0, 1) == 0);
        lock_row(c, one);
        std::vector<unsigned char> other = one;
        set_descr(c, other, "xyz", 0x40 | 63);
        set_name(c, other, "one");
        REQUIRE(buffer_update(c.cc, other.data(), 0, 1) == 0);
        std::printf("%d %d\n", session_time(c), get_data_language());
        std::fflush(stdout);
        commit(c);
        std::_Exit(0);
    });
    expect_ok(r);
    int time = 0, language = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "%d %d", &time, &language), 2) << r.out;
    const std::string status(1, static_cast<char>(0x40 | language));
    const std::string t = std::to_string(time);
    EXPECT_EQ(stored("SELECT code, name, descr, rcd_utc FROM tccom001_001 ORDER BY code"),
              "000001|one|xyz" + std::string(7, ' ') + status + "|" + t + ";000002|renamed|" +
                  std::string(10, ' ') + "\x7f|" + t);
}

TEST_F(UpdateBuffer, CounterChangesMergePerKeyAndGoBeforeTheKeysNextEntry) {
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        const Customers c = open_customers();
        create_customers(c);
        // The rows as written (stamped by the insert), which later reads would give.
        std::vector<std::vector<unsigned char>> written;
        for (int k = 1; k <= 3; ++k) {
            written.push_back(customer(c.cc, k));
            REQUIRE(buffer_insert(c.cc, written.back().data(), 0, 0) == 0);
        }
        REQUIRE(flush_buffered_updates(c.ss()) == 0);
        const dd_column &counter = column(c, "Refcntd");

        // A change carries 1 in the counter (a set its value). Decrease key 2; set key 3 to 5 and
        // then increase it: one pending change per key.
        const auto counting = [&](int key, int32_t value) {
            std::vector<unsigned char> row = customer(c.cc, key);
            put_be32(row.data() + counter.offset, value);
            return row;
        };
        REQUIRE(buffer_refcnt(c.cc, counting(2, 1).data(), 0x800 | 0x200) == 0);
        REQUIRE(buffer_refcnt(c.cc, counting(3, 5).data(), 0x800 | 0x300) == 0);
        REQUIRE(buffer_refcnt(c.cc, counting(3, 1).data(), 0x800 | 0x100) == 0);
        REQUIRE(pending_counter_count(c.cc) == 2);
        REQUIRE(buffered_entry_count(c.cc) == 0);
        REQUIRE(flush_buffered_updates(c.ss()) == 0);
        REQUIRE(pending_counter_count(c.cc) == 0);

        // Two increases of key 1 go out before its delete, which the counter then forbids (the
        // orders count on the customers' delete counter).
        REQUIRE(buffer_refcnt(c.cc, counting(1, 1).data(), 0x800 | 0x100) == 0);
        REQUIRE(buffer_refcnt(c.cc, counting(1, 1).data(), 0x800 | 0x100) == 0);
        // The delete's before image is the row as it stands after them.
        std::vector<unsigned char> one = written[0];
        put_be32(one.data() + counter.offset, 2);
        lock_row(c, one);
        REQUIRE(buffer_delete(c.cc, one.data(), 0, 1) == -1);
        REQUIRE(zdb_errno == 520);
        if (detail(c).rfind("605 tccom0011 ", 0) != 0) {
            std::printf("detail: %s\n", detail(c).c_str());
            REQUIRE(false);
        }
        // A change without counter bits only asks for the row: a missing key is 111.
        REQUIRE(buffer_refcnt(c.cc, counting(9, 1).data(), 0) == 0);
        REQUIRE(flush_buffered_updates(c.ss()) == -1);
        REQUIRE(detail(c).rfind("111 ", 0) == 0);
        // Row flag 0x1 sends at once.
        REQUIRE(buffer_refcnt(c.cc, counting(2, 1).data(), 0x800 | 0x100 | 0x1) == 0);
        REQUIRE(pending_counter_count(c.cc) == 0);
        commit(c);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(stored("SELECT code, Refcntd FROM tccom001_001 ORDER BY code"),
              "000001|2;000002|0;000003|6");
}

// A counter change that would take the pending counter out of its column's range fails with the
// reference-counter error, not as a failure to allocate; the pending change stays as it was.
TEST_F(UpdateBuffer, ACounterChangeOutOfItsRangeFailsWithTheCounterError) {
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        const Customers c = open_customers();
        create_customers(c);
        std::vector<unsigned char> one = customer(c.cc, 1);
        REQUIRE(buffer_insert(c.cc, one.data(), 0, 0) == 0);
        REQUIRE(flush_buffered_updates(c.ss()) == 0);
        const dd_column &counter = column(c, "Refcntd");
        const auto counting = [&](int32_t value) {
            std::vector<unsigned char> row = customer(c.cc, 1);
            put_be32(row.data() + counter.offset, value);
            return row;
        };
        // Set to 2^30: the pending counter (twice the value, plus one) leaves 32 bits. The same
        // after a pending change, folded into it.
        zdb_errno = 0;
        REQUIRE(buffer_refcnt(c.cc, counting(0x40000000).data(), 0x800 | 0x300) == -1);
        REQUIRE(zdb_errno == E_ZDB_REF_COUNTER);
        REQUIRE(pending_counter_count(c.cc) == 0);
        REQUIRE(buffer_refcnt(c.cc, counting(0x3fffffff).data(), 0x800 | 0x300) == 0);
        zdb_errno = 0;
        REQUIRE(buffer_refcnt(c.cc, counting(1).data(), 0x800 | 0x100) == -1);
        REQUIRE(zdb_errno == E_ZDB_REF_COUNTER);
        REQUIRE(pending_counter_count(c.cc) == 1);
        // The pending change that stayed is sent: the counter is set to 2^30 - 1.
        REQUIRE(flush_buffered_updates(c.ss()) == 0);
        commit(c);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(stored("SELECT code, Refcntd FROM tccom001_001 ORDER BY code"), "000001|1073741823");
}

// Pending counter changes of many keys outgrow the memory of the buffer's search store, which
// goes on in a spill file; a spill file that cannot be made fails the change with the file
// error, not with the reference-counter error, which is only a counter's range.
TEST_F(UpdateBuffer, ASpillFileThatCannotBeMadeFailsTheCounterChangeWithTheFileError) {
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        const Customers c = open_customers();
        create_customers(c);
        // The temporary directory the spill file would go to is gone.
        const char *tmp = get_khu_tmp(KHU_SLASH_FORM);
        REQUIRE(tmp != nullptr);
        std::filesystem::remove_all(tmp);
        int key = 1;
        int rc = 0;
        for (; key <= 100000 && rc == 0; ++key)
            rc = buffer_refcnt(c.cc, customer(c.cc, key).data(), 0x800 | 0x100);
        REQUIRE(rc == -1);
        REQUIRE(key > 1000);  // the memory of the store was full first
        std::printf("%d\n", zdb_errno);
        std::fflush(stdout);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "311\n");
}

namespace {

// Scans broken by the writes; a break that fails.
int g_breaks = 0;
int count_break(c_table_attachment *) {
    ++g_breaks;
    return 0;
}
int failing_break(c_table_attachment *) {
    zdb_errno = 215;
    return -1;
}

}  // namespace

TEST_F(UpdateBuffer, RepairWritesOnlyTheLanguageValuesOfTheStoredRow) {
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        c_scan_break_hook = count_break;
        const Customers c = open_customers();
        create_customers(c);
        std::vector<unsigned char> one = customer(c.cc, 1);
        set_name(c, one, "kept");
        set_descr(c, one, "broken", 0x40);
        REQUIRE(buffer_insert(c.cc, one.data(), 0, 0) == 0);
        std::vector<unsigned char> repaired = one;
        set_name(c, repaired, "ignored");
        set_descr(c, repaired, "fixed", 0x40);
        REQUIRE(buffer_repair_mlf(c.cc, repaired.data(), 0, 1) == 0);
        REQUIRE(buffer_repair_mlf(c.cc, customer(c.cc, 4).data(), 0, 1) == -1);
        REQUIRE(detail(c).rfind("111 ", 0) == 0);
        // Every write breaks the table's scans; a break that fails fails the write, whose entry
        // stays buffered.
        REQUIRE(g_breaks == 2);
        c_scan_break_hook = failing_break;
        REQUIRE(buffer_insert(c.cc, customer(c.cc, 5).data(), 0, 0) == -1);
        REQUIRE(buffered_entry_count(c.cc) == 1);
        c_scan_break_hook = nullptr;
        REQUIRE(flush_buffered_updates(c.ss()) == 0);
        commit(c);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(stored("SELECT code, name, descr FROM tccom001_001 ORDER BY code"),
              "000001|kept|fixed     @;000005||");
}

namespace {

// Reference work that hands every cascade to the driver.
int cascade_on_driver(c_company_cursor *, int) {
    return 1;
}
const c_reference_work kDriverCascades = {nullptr, nullptr, nullptr, cascade_on_driver,
                                          nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr};

// Appends a raw entry of `kind` with the flags word `word` and a zero record.
int raw_entry(const Customers &c, uint32_t kind, uint32_t word, int send_now) {
    std::vector<unsigned char> entry(UPD_HEADER_SIZE + static_cast<size_t>(c.table()->real_length),
                                     0);
    put_be32(entry.data(), static_cast<int32_t>(kind));
    put_be32(entry.data() + 4, static_cast<int32_t>(word));
    return buffer_update_row(c.cc, entry.data(), 0, send_now);
}

}  // namespace

TEST_F(UpdateBuffer, EntriesWhoseReferenceWorkTheDriverDoes) {
    // A table without references beside the customers.
    DdFixture dd(khu);
    DdTableDump plain("tccom004");
    plain.column("code", "tccode").column("name", "tcname").key(1, {"code"});
    dd.write(plain);
    const auto open_plain = [](int session) { return open_table("tccom004", session); };
    const ChildResult r = program([&] {
        init_and_logon("cursor_test");
        set_update_reference_work(&kDriverCascades);
        const Customers p = open_plain(zdb_start_session("s"));
        create_customers(p);
        for (int k = 1; k <= 3; ++k)
            REQUIRE(buffer_insert(p.cc, customer(p.cc, k).data(), 0, 0) == 0);
        REQUIRE(flush_buffered_updates(p.ss()) == 0);
        // An update (kinds 3 and 7) and a delete (kind 6).
        std::vector<unsigned char> one = customer(p.cc, 1), two = customer(p.cc, 2);
        lock_row(p, one);
        std::vector<unsigned char> renamed = one;
        set_name(p, renamed, "renamed");
        REQUIRE(buffer_update(p.cc, renamed.data(), 0, 0) == 0);
        lock_row(p, two);
        REQUIRE(buffer_delete(p.cc, two.data(), 0, 0) == 0);
        REQUIRE(flush_buffered_updates(p.ss()) == 0);

        // The customers' children cascade and nullify: the driver does that work too (their
        // tables are not kept for the company, so only the customer goes).
        const Customers c = open_plain(p.id);
        const Customers customers = open_table("tccom001", p.id);
        create_customers(customers);
        std::vector<unsigned char> customer1 = customer(customers.cc, 1);
        REQUIRE(buffer_insert(customers.cc, customer1.data(), 0, 1) == 0);
        lock_row(customers, customer1);
        REQUIRE(buffer_delete(customers.cc, customer1.data(), 0x1, 0) == 0);
        REQUIRE(nr_rows(customers) == 0);
        commit(c);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(stored("SELECT code, name FROM tccom004_001 ORDER BY code"),
              "000001|renamed;000003|");
    EXPECT_EQ(stored("SELECT code, name FROM tccom001_001"), "");
    EXPECT_EQ(requests(1, "EXE_UPDATE 1002").size(), 0u);

    const ChildResult tables = program([&] {
        init_and_logon("cursor_test");
        const Customers p = open_plain(zdb_start_session("s"));
        // A clear (kind 9) empties the table, a drop (kind 10) drops it.
        REQUIRE(raw_entry(p, UPD_CLEAR_TABLE, 0, 1) == 0);
        REQUIRE(nr_rows(p) == 0);
        REQUIRE(buffer_insert(p.cc, customer(p.cc, 5).data(), 0, 0) == 0);
        REQUIRE(raw_entry(p, UPD_DROP_TABLE, 0, 1) == 0);
        int32_t rows = -1;
        REQUIRE(send_exe_tbl_cntr(p.cc, table_command_word(C_TBL_NR_ROWS), &rows) == -1);
        REQUIRE(zdb_errno == 506);
        // An entry after a drop in the same batch finds no table, and the batch is undone.
        create_customers(p);
        REQUIRE(raw_entry(p, UPD_DROP_TABLE, 0, 0) == 0);
        REQUIRE(buffer_insert(p.cc, customer(p.cc, 6).data(), 0, 1) == -1);
        REQUIRE(zdb_errno == 506);
        REQUIRE(nr_rows(p) == 0);
        commit(p);
        std::_Exit(0);
    });
    expect_ok(tables);
    EXPECT_EQ(stored("SELECT count(*) FROM tccom004_001"), "0");
}

namespace {

// Where things are in an update batch of one table as write_update_batch writes it: the table
// count, name, company, byte count and row count, then the rows.
constexpr size_t kRowCountAt = 16, kRowsAt = 20;

uint16_t be16(const std::string &b, size_t p) {
    return static_cast<uint16_t>((static_cast<unsigned char>(b[p]) << 8) |
                                 static_cast<unsigned char>(b[p + 1]));
}

// The encoded rows of the batch: where each row starts, where the kind value of the rows that
// carry one lies, and where the length of each text value lies.
struct Rows {
    std::vector<size_t> starts, kinds, lengths;
};
Rows walk_rows(const std::string &b, const QpRds *store) {
    Rows w;
    size_t p = kRowsAt;
    while (p + 4 <= b.size() && get_be32(reinterpret_cast<const unsigned char *>(&b[p])) != 0) {
        w.starts.push_back(p);
        p += 4;
        for (;;) {
            const uint16_t column = be16(b, p);
            const unsigned flags = static_cast<unsigned char>(b[p + 2]);
            p += 3;
            if (flags & 0x01) {
                const QpRdsColumn &c = store->columns[column - 1];
                if (c.type == RDS_VSTR || c.type == RDS_VRAW) {
                    w.lengths.push_back(p);
                    p += 2 + be16(b, p);
                } else {
                    if (column == 2) w.kinds.push_back(p);
                    p += static_cast<size_t>(c.size) * c.depth;
                }
            }
            if (flags & 0x10) break;
        }
    }
    return w;
}

void set_be32(std::string &b, size_t p, uint32_t v) {
    put_be32(reinterpret_cast<unsigned char *>(&b[p]), static_cast<int32_t>(v));
}

std::function<void(std::string &, const QpRds *)> g_corrupt;
QpRds *g_store = nullptr;

// Writes the batch as the client would, then spoils it.
int corrupt_batch(c_server_session *ss, al_stream *s) {
    al_stream *m = smem_open_growable(4096, "w", 4096);
    const int written = write_update_batch(ss, m);
    void *start = nullptr;
    int length = 0;
    smem_buffer(m, &start, &length);
    std::string bytes(static_cast<const char *>(start), static_cast<size_t>(length));
    sclose(m);
    g_corrupt(bytes, g_store);
    return written == 0 && swrite(s, bytes.data(), static_cast<long>(bytes.size())) ==
                               static_cast<long>(bytes.size())
               ? 0
               : -1;
}

// Sends the buffered entries of the customers as one spoiled EXE_UPDATE and empties the buffer;
// the reply code.
int send_corrupt(const Customers &c) {
    c_update_buffer *ub = c.cc->record->update_buffer;
    g_store = ub->rows;
    c.cc->attachment->flags |= C_TA_HAS_UPDATES;
    c_request *r = &c_request_block;
    std::memset(r, 0, sizeof *r);
    unsigned char missing[C_UPDATE_MISSING_SIZE];
    r->type = REQ_EXE_UPDATE;
    r->exe_update.server_session_id = c.ss()->server_session_id;
    r->exe_update.server_session = c.ss();
    r->exe_update.write_batch = corrupt_batch;
    r->exe_update.session = c.ss()->session;
    r->exe_update.missing = missing;
    dbc_request(c.ss()->server);
    c.cc->attachment->flags &= static_cast<uint8_t>(~C_TA_HAS_UPDATES);
    rds_reset(ub->rows, 1);
    return zdb_errno;
}

struct Spoil {
    const char *what;
    std::function<void(std::string &, const QpRds *)> apply;
};

}  // namespace

TEST_F(UpdateBuffer, CorruptBatchesAreRefusedWholeAndTheDriverServesOn) {
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        const Customers c = open_customers();
        create_customers(c);
        REQUIRE(buffer_insert(c.cc, customer(c.cc, 1).data(), 0, 1) == 0);
        const auto rows_of = [](const std::string &b) {
            return static_cast<uint32_t>(
                get_be32(reinterpret_cast<const unsigned char *>(&b[kRowCountAt])));
        };
        const std::vector<Spoil> spoils = {
            {"row count above the rows",
             [&](std::string &b, const QpRds *) { set_be32(b, kRowCountAt, rows_of(b) + 1); }},
            {"row count below the rows",
             [&](std::string &b, const QpRds *) { set_be32(b, kRowCountAt, rows_of(b) - 1); }},
            {"rows cut short",
             [](std::string &b, const QpRds *) {
                 const uint32_t bytes = static_cast<uint32_t>(
                     get_be32(reinterpret_cast<const unsigned char *>(&b[12])));
                 b.resize(b.size() - 6);
                 set_be32(b, 12, bytes - 6);
             }},
            {"text longer than its column",
             [](std::string &b, const QpRds *s) {
                 const Rows w = walk_rows(b, s);
                 const size_t at = w.lengths.back();
                 b[at] = 0x7f;
             }},
            {"entry of no kind",
             [](std::string &b, const QpRds *s) { set_be32(b, walk_rows(b, s).kinds.back(), 8); }},
            {"row numbered out of turn",
             [](std::string &b, const QpRds *s) { set_be32(b, walk_rows(b, s).starts.back(), 9); }},
            {"column beyond the table",
             [](std::string &b, const QpRds *s) {
                 const size_t at = walk_rows(b, s).starts.back() + 4;
                 b[at] = 0x7f;
             }},
        };
        for (const Spoil &spoil : spoils) {
            // Inserts that the driver could apply, then a repair (another kind) to end on.
            for (int k = 2; k <= 3; ++k) {
                std::vector<unsigned char> row = customer(c.cc, k);
                set_name(c, row, "a long name");
                REQUIRE(buffer_insert(c.cc, row.data(), 0, 0) == 0);
            }
            std::vector<unsigned char> repair = customer(c.cc, 1);
            set_name(c, repair, "repairname");
            REQUIRE(buffer_repair_mlf(c.cc, repair.data(), 0, 0) == 0);
            g_corrupt = spoil.apply;
            const int code = send_corrupt(c);
            if (code != 1007 || nr_rows(c) != 1) {
                std::printf("%s: %d, %d rows\n", spoil.what, code, nr_rows(c));
                REQUIRE(false);
            }
        }
        // The driver serves the next batch.
        REQUIRE(buffer_insert(c.cc, customer(c.cc, 4).data(), 0, 1) == 0);
        REQUIRE(nr_rows(c) == 2);
        commit(c);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(stored("SELECT code FROM tccom001_001 ORDER BY code"), "000001;000004");
    EXPECT_EQ(requests(1, "EXE_UPDATE 1007").size(), 7u);
}

namespace {

// The sequence number, kind and flags word of each entry in the customers' update buffer. Reading
// moves the store's read state: flush or reset the buffer before adding to it again.
std::vector<std::array<uint32_t, 3>> entry_headers(const Customers &c) {
    QpRds *rows = c.cc->record->update_buffer->rows;
    std::vector<std::array<uint32_t, 3>> out;
    if (rows == nullptr) return out;
    std::vector<unsigned char> row(static_cast<size_t>(rows->row_size));
    rds_rewind(rows);
    while (rds_fetch_next(rows, row.data()) == 0)
        out.push_back({static_cast<uint32_t>(get_be32(row.data())),
                       static_cast<uint32_t>(get_be32(row.data() + 4)),
                       static_cast<uint32_t>(get_be32(row.data() + 8))});
    return out;
}

}  // namespace

TEST_F(UpdateBuffer, UpdatesCarryTheirFlagsInBothEntriesAndSettleTheDelayedLock) {
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        // The key change below would run the customers' cascade to their orders, whose statement
        // sends the entries this test looks at: references are left alone here.
        set_update_reference_work(nullptr);
        const Customers c = open_customers();
        create_customers(c);
        std::vector<unsigned char> one = customer(c.cc, 1);
        REQUIRE(buffer_insert(c.cc, one.data(), 0, 1) == 0);
        lock_row(c, one);
        const int32_t id = get_be32(one.data() + c.table()->real_length);
        const auto slot = [&] { return dlock_row_by_id(id, c.cc->attachment); };

        // An unchanged row writes nothing; request traces say so.
        c_debug_flags = C_DEBUG_REQUESTS;
        REQUIRE(buffer_update(c.cc, one.data(), 0, 0) == 0);
        c_debug_flags = 0;
        REQUIRE(buffered_entry_count(c.cc) == 0);

        // A check that the row is unchanged writes both entries with its flags without comparing
        // and leaves the delayed lock as it was.
        REQUIRE(buffer_update(c.cc, one.data(), ROW_CHECK_CHANGED, 0) == 0);
        auto h = entry_headers(c);
        REQUIRE(h.size() == 2);
        REQUIRE(h[0][1] == UPD_UPDATE_NEW && h[0][2] == ROW_CHECK_CHANGED);
        REQUIRE(h[1][1] == UPD_UPDATE_OLD && h[1][2] == ROW_CHECK_CHANGED);
        REQUIRE(h[1][0] == h[0][0] + 1);
        REQUIRE(slot()->flags == 0);
        REQUIRE(flush_buffered_updates(c.ss()) == 0);

        // The first update of the row; its image becomes the delayed lock's, marked updated.
        std::vector<unsigned char> first = one;
        set_name(c, first, "first");
        REQUIRE(buffer_update(c.cc, first.data(), 0x10000, 0) == 0);
        h = entry_headers(c);
        REQUIRE(h.size() == 2 && h[0][2] == 0x10000 && h[1][2] == 0x10000);
        REQUIRE(slot()->flags == DLOCK_SLOT_UPDATED);
        REQUIRE(flush_buffered_updates(c.ss()) == 0);

        // The second update of the row carries 0x40000; it moves the row to another key, which
        // the key buffers keep. Delayed-lock traces show the image before and after.
        std::vector<unsigned char> second = first;
        set_name(c, second, "second");
        std::memcpy(second.data(), "000009", 6);
        c_debug_flags = C_DEBUG_DLOCKS;
        REQUIRE(buffer_update(c.cc, second.data(), 0, 0) == 0);
        c_debug_flags = 0;
        h = entry_headers(c);
        REQUIRE(h.size() == 2 && h[0][2] == ROW_OWN_UPDATE && h[1][2] == ROW_OWN_UPDATE);
        REQUIRE(std::memcmp(c.cc->record->scan->keys[0], "000009", 6) == 0);
        REQUIRE(std::memcmp(slot()->row, second.data(), 6) == 0);
        REQUIRE(flush_buffered_updates(c.ss()) == 0);
        commit(c);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(stored("SELECT code, name FROM tccom001_001"), "000009|second");
    EXPECT_NE(r.err.find(" (tccom001001) - row not modified\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("<-> EXE_ROW_CNTR on cursor "), r.err.rfind("<-> EXE_ROW_CNTR")) << r.err;
    // "000001", then the name "first".
    EXPECT_NE(r.err.find("Dlock before copy on table tccom001001\n303030303031"
                         "6669727374"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Dlock after copy on table tccom001001\n3030303030397365636f6e64"),
              std::string::npos)
        << r.err;
}

TEST_F(UpdateBuffer, FlushesSendOrdinaryServersFirstAndAuditServersOnlyAfterThem) {
    // A plain table on a second server, which the program makes an audit server.
    DdFixture dd(khu);
    DdTableDump plain("tccom004");
    plain.column("code", "tccode").column("name", "tcname").key(1, {"code"});
    dd.write(plain);
    tabledef("tccom001:*:informix1\ntccom004:*:informix2\n");
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        const int id = zdb_start_session("s");
        const Customers audit = open_table("tccom004", id);
        const Customers c = open_table("tccom001", id);
        create_customers(audit);
        create_customers(c);

        // Two ordinary servers: a write sent at once sends the other server's entries first.
        REQUIRE(buffer_insert(audit.cc, customer(audit.cc, 1).data(), 0, 0) == 0);
        REQUIRE(buffered_entry_count(audit.cc) == 1);
        REQUIRE(buffer_insert(c.cc, customer(c.cc, 1).data(), 0, 1) == 0);
        REQUIRE(buffered_entry_count(audit.cc) == 0);
        REQUIRE(nr_rows(audit) == 1);

        // The audit server comes first in the session's list, and is sent last.
        audit.ss()->server->spec->flags =
            (audit.ss()->server->spec->flags & ~TD_TYPE_MASK) | TD_TYPE_AUDIT;
        c_session *session = c.ss()->session;
        REQUIRE(session->server_sessions == audit.ss() || session->server_sessions == c.ss());
        if (session->server_sessions != audit.ss()) {
            session->server_sessions = audit.ss();
            audit.ss()->next_in_session = c.ss();
            c.ss()->next_in_session = nullptr;
        }
        // The ordinary server refuses its entry (a duplicate): the audit server gets nothing,
        // and both buffers are emptied.
        REQUIRE(buffer_insert(audit.cc, customer(audit.cc, 2).data(), 0, 0) == 0);
        REQUIRE(buffer_insert(c.cc, customer(c.cc, 1).data(), 0, 0) == 0);
        REQUIRE(flush_buffered_updates(c.ss()) == -1);
        REQUIRE(zdb_errno == 520);
        REQUIRE(buffered_entry_count(audit.cc) == 0 && buffered_entry_count(c.cc) == 0);
        // When the ordinary server accepts, the audit server gets its entries.
        REQUIRE(buffer_insert(audit.cc, customer(audit.cc, 3).data(), 0, 0) == 0);
        REQUIRE(buffer_insert(c.cc, customer(c.cc, 3).data(), 0, 0) == 0);
        REQUIRE(flush_buffered_updates(c.ss()) == 0);
        REQUIRE(buffered_entry_count(audit.cc) == 0 && buffered_entry_count(c.cc) == 0);
        commit(audit);
        commit(c);
        std::_Exit(0);
    });
    expect_ok(r);
    // Entry 1 went with the first flush, entry 2 never, entry 3 after the customers'.
    EXPECT_EQ(Database(khu.at("db/informix2.sqlite")).query("SELECT code FROM tccom004_001"),
              "000001;000003");
    EXPECT_EQ(requests(2, "EXE_UPDATE").size(), 2u);
    const auto customers = requests(1, "EXE_UPDATE");
    ASSERT_EQ(customers.size(), 3u);
    EXPECT_EQ(customers[1].substr(0, 14), "EXE_UPDATE 520");
}

namespace {

// Reference work that keeps the parents' counters itself (the calls are counted) and has counted
// parents: forgiven errors make the writes go out alone.
int g_after_calls = 0;
int does_work(c_company_cursor *) {
    return 1;
}
int counted_parents(c_company_cursor *, uint32_t) {
    return 1;
}
int count_after(c_company_cursor *, const unsigned char *, const unsigned char *, int, uint32_t) {
    ++g_after_calls;
    return 0;
}
int count_after_delete(c_company_cursor *, const unsigned char *, uint32_t) {
    ++g_after_calls;
    return 0;
}
const c_reference_work kClientCounts = {
    does_work, nullptr, nullptr,     nullptr, counted_parents,
    nullptr,   nullptr, count_after, nullptr, count_after_delete,
    nullptr};

}  // namespace

TEST_F(UpdateBuffer, ForgivenErrorsOfCountedWritesAreSentAloneAndSkipTheCounters) {
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        set_update_reference_work(&kClientCounts);
        const Customers c = open_customers();
        create_customers(c);
        std::vector<unsigned char> one = customer(c.cc, 1);  // as the insert writes it
        REQUIRE(buffer_insert(c.cc, one.data(), 0, 0) == 0);
        REQUIRE(g_after_calls == 1);
        // The duplicate goes out at once without its forgiving bit; the driver's 100 then counts
        // as done and the counters are left alone.
        REQUIRE(buffer_insert(c.cc, customer(c.cc, 1).data(), 0x10, 0) == 0);
        REQUIRE(zdb_errno == 0);
        REQUIRE(buffered_entry_count(c.cc) == 0);
        REQUIRE(g_after_calls == 1);
        // A row that is not there: 111 forgiven the same way.
        std::vector<unsigned char> missing = customer(c.cc, 7);
        lock_row(c, missing);
        REQUIRE(buffer_delete(c.cc, missing.data(), 0x4, 0) == 0);
        REQUIRE(g_after_calls == 1);
        // Without an error the counters follow the write.
        lock_row(c, one);
        REQUIRE(buffer_delete(c.cc, one.data(), 0x4, 0) == 0);
        REQUIRE(g_after_calls == 3);
        REQUIRE(nr_rows(c) == 0);
        std::_Exit(0);
    });
    expect_ok(r);
    const auto failed = requests(1, "EXE_UPDATE 520");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_NE(failed[0].find("detail=100"), std::string::npos) << failed[0];
    EXPECT_NE(failed[1].find("detail=111"), std::string::npos) << failed[1];
}

// A write sent alone for its forgiven error goes in a batch of its own: the writes buffered before
// it for other tables of the same driver are applied and stay, whichever table comes first in the
// batch, though the driver stops the batch at the forgiven failure.
TEST_F(UpdateBuffer, AWriteSentAloneLeavesTheWritesBufferedBeforeItInPlace) {
    DdFixture dd(khu);
    DdTableDump plain("tccom004");
    plain.column("code", "tccode").column("name", "tcname").key(1, {"code"});
    dd.write(plain);
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        set_update_reference_work(&kClientCounts);
        for (const bool plain_first : {true, false}) {
            const int id = zdb_start_session(plain_first ? "s1" : "s2");
            Customers c, p;
            for (const bool opening_plain : {plain_first, !plain_first})
                (opening_plain ? p : c) = open_table(opening_plain ? "tccom004" : "tccom001", id);
            if (plain_first) {
                create_customers(c);
                create_customers(p);
            }
            const int base = plain_first ? 0 : 10;
            REQUIRE(buffer_insert(c.cc, customer(c.cc, base + 1).data(), 0, 0) == 0);
            commit(c);
            // Rows buffered for both tables, then a duplicate and a missing row forgiven.
            REQUIRE(buffer_insert(p.cc, customer(p.cc, base + 1).data(), 0, 0) == 0);
            std::vector<unsigned char> two = customer(c.cc, base + 2);  // as the insert writes it
            REQUIRE(buffer_insert(c.cc, two.data(), 0, 0) == 0);
            REQUIRE(buffer_insert(c.cc, customer(c.cc, base + 1).data(), 0x10, 0) == 0);
            REQUIRE(buffer_insert(p.cc, customer(p.cc, base + 2).data(), 0, 0) == 0);
            std::vector<unsigned char> missing = customer(c.cc, base + 7);
            lock_row(c, missing);
            REQUIRE(buffer_delete(c.cc, missing.data(), 0x4, 0) == 0);
            REQUIRE(zdb_errno == 0);
            // An update into a key that is there, forgiven.
            REQUIRE(buffer_insert(p.cc, customer(p.cc, base + 3).data(), 0, 0) == 0);
            lock_row(c, two);
            std::vector<unsigned char> onto = two;
            std::memcpy(onto.data(), customer(c.cc, base + 1).data(), 6);
            REQUIRE(buffer_update(c.cc, onto.data(), 0x10, 0) == 0);
            REQUIRE(zdb_errno == 0);
            commit(c);
        }
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(stored("SELECT code FROM tccom004_001 ORDER BY code"),
              "000001;000002;000003;000011;000012;000013");
    EXPECT_EQ(stored("SELECT code FROM tccom001_001 ORDER BY code"), "000001;000002;000011;000012");
}

// Tables without references hand the driver no reference work, so their batched writes still
// travel together in one request, however they alternate.
TEST_F(UpdateBuffer, PlainTablesWrittenInTurnShareOneRequest) {
    DdFixture dd(khu);
    for (const char *name : {"tccom004", "tccom007"}) {
        DdTableDump plain(name);
        plain.column("code", "tccode").column("name", "tcname").key(1, {"code"});
        dd.write(plain);
    }
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        const int id = zdb_start_session("s");
        const Customers a = open_table("tccom004", id), b = open_table("tccom007", id);
        create_customers(a);
        create_customers(b);
        for (int k = 1; k <= 3; ++k)
            for (const Customers *t : {&a, &b})
                REQUIRE(buffer_insert(t->cc, customer(t->cc, k).data(), 0, 0) == 0);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == 0);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(requests(1, "EXE_UPDATE").size(), 1u);
    EXPECT_EQ(stored("SELECT count(*) FROM tccom004_001"), "3");
    EXPECT_EQ(stored("SELECT count(*) FROM tccom007_001"), "3");
}

TEST_F(UpdateBuffer, CountedRowsKeepTheirKeyAndStayWhileTheirCountersAreSet) {
    // Parents whose key is counted on by their children's restricted update rule.
    DdFixture dd(khu);
    DdTableDump parent("tccom005");
    parent.column("code", "tccode")
        .column("name", "tcname")
        .column("Refcntu", "tclong")
        .key(1, {"code"})
        .referrer("tccom006.parent", "0rr");
    DdTableDump child("tccom006");
    child.column("code", "tccode").column("parent", "tccode").ref("tccom005.code", "0rr");
    child.key(1, {"code"});
    dd.write(parent);
    dd.write(child);
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        const Customers p = open_table("tccom005", zdb_start_session("s"));
        create_customers(p);
        const dd_column &counter = column(p, "Refcntu");
        std::vector<unsigned char> counted = customer(p.cc, 1), free = customer(p.cc, 2);
        put_be32(counted.data() + counter.offset, 1);
        REQUIRE(buffer_insert(p.cc, counted.data(), 0, 0) == 0);
        REQUIRE(buffer_insert(p.cc, free.data(), 0, 1) == 0);
        // A counted key does not change; other columns do, and so does an uncounted key.
        lock_row(p, counted);
        std::vector<unsigned char> moved = counted;
        std::memcpy(moved.data(), "000003", 6);
        REQUIRE(buffer_update(p.cc, moved.data(), 0, 1) == -1);
        if (detail(p).rfind("605 tccom0051 ", 0) != 0) {
            std::printf("detail: %s\n", detail(p).c_str());
            REQUIRE(false);
        }
        lock_row(p, counted);
        std::vector<unsigned char> renamed = counted;
        set_name(p, renamed, "renamed");
        REQUIRE(buffer_update(p.cc, renamed.data(), 0, 1) == 0);
        lock_row(p, free);
        std::memcpy(free.data(), "000004", 6);
        REQUIRE(buffer_update(p.cc, free.data(), 0, 1) == 0);
        commit(p);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(stored("SELECT code, name, Refcntu FROM tccom005_001 ORDER BY code"),
              "000001|renamed|1;000004||0");
}
