// Programs that buffer row writes of a session and send them to our driver as update batches. Each
// program runs in a child process of its own (logon holds for the life of a process); every driver
// writes the requests it answers to a request log of its server, which shows the conversation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "classic/qp_rds.h"
#include "dbclient/c_attach.h"
#include "dbclient/c_commands.h"
#include "dbclient/c_cursor.h"
#include "dbclient/c_requests.h"
#include "dbclient/c_state.h"
#include "dbclient/c_update_buffer.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_log.h"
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

// An insert entry of the customers table with the key `key`.
std::vector<unsigned char> customer(c_company_cursor *cc, int key) {
    const dd_table *t = cc->attachment->key->table;
    std::vector<unsigned char> row(static_cast<size_t>(t->internal_length), ' ');
    std::snprintf(reinterpret_cast<char *>(row.data()), 7, "%06d", key);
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

Customers open_customers() {
    Customers c;
    c.id = zdb_start_session("s");
    REQUIRE(zdb_open(&c.cursor, "tccom001", 1, nullptr, 0, c.id) == 0);
    REQUIRE(get_company_cursor(1, c.cursor, &c.cc) == 0);
    return c;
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

TEST_F(UpdateBuffer, AlwaysFlushSendsEachWrite) {
    tabledef("tccom001:*:informix1\n");
    const ChildResult r = program([] {
        setenv("ZDB_ALWAYS_FLUSH", "1", 1);
        init_and_logon("cursor_test");
        const int id = zdb_start_session("s");
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tccom001", 1, nullptr, 0, id) == 0);
        c_company_cursor *cc = nullptr;
        REQUIRE(get_company_cursor(1, cursor, &cc) == 0);
        for (int k = 1; k <= 3; ++k) {
            buffer_insert(cc, customer(cc, k).data(), 0, 0);
            REQUIRE(buffered_entry_count(cc) == 0);
        }
        std::_Exit(0);
    });
    expect_ok(r);
    // The first write meets the missing dictionary and is repeated: four requests for three.
    EXPECT_EQ(requests(1, "EXE_UPDATE").size(), 4u);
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
        create_customers(open_customers());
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
