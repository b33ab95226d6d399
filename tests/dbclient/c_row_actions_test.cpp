// Programs that read and write rows with zdb_exec_row against our driver. Each program runs in a
// child process of its own; the driver's request log shows what reached it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbclient/c_commands.h"
#include "dbclient/c_cursor.h"
#include "dbclient/c_dlock.h"
#include "dbclient/c_row_actions.h"
#include "dbclient/c_state.h"
#include "dbclient/c_table_actions.h"
#include "dbclient/c_update_buffer.h"
#include "platform/al_log.h"
#include "platform/al_resource_general.h"
#include "support/driver_database.h"
#include "support/driver_installation.h"
#include "support/log_capture.h"
#include "zdb_api.h"
#include "zdb_dd.h"
#include "zdb_log.h"

using namespace zdbtest;

namespace {

constexpr int kFirst = 1, kNext = 5, kEq = 13, kEqLocked = 14, kDelete = 21, kInsert = 22;

class RowActions : public DriverInstallationTest {};

// The customers cursor of a new session for company 1 over a raw row buffer, with its table
// created on the driver. The row buffer starts as the table's default row.
struct Customers {
    int session = 0;
    c_cursor *cursor = nullptr;
    dd_table *table = nullptr;
    std::vector<unsigned char> row;

    void open(bool create) {
        init_and_logon("row_actions_test");
        session = zdb_start_session("s");
        table = ddtable("tccom001");
        REQUIRE(table != nullptr);
        row.assign(table->default_row, table->default_row + table->internal_length);
        row.resize(static_cast<size_t>(table->internal_length) + 2, 0);
        REQUIRE(zdb_open(&cursor, "tccom001", 1, row.data(), 0, session) == 0);
        int32_t arg = 0;
        if (create) {
            REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &arg, 1) == 0);
            // The table is made in the session's transaction: committed, others see it.
            REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
        }
    }
    const dd_column *column(const char *name) const {
        return ddcolumn((std::string("tccom001.") + name).c_str());
    }
    // Puts a text into a column of the row buffer (NUL-filled).
    void set_text(const char *name, const char *text) {
        const dd_column *c = column(name);
        std::memset(row.data() + c->offset, 0, c->size);
        std::memcpy(row.data() + c->offset, text, std::strlen(text));
    }
    // Puts a text into a column of the row buffer, padded with blanks as row images are.
    void set_padded(const char *name, const char *text) {
        const dd_column *c = column(name);
        std::memset(row.data() + c->offset, ' ', c->size);
        std::memcpy(row.data() + c->offset, text, std::strlen(text));
    }
    // A column's bytes as they stand in the row buffer.
    std::string bytes(const char *name) const {
        const dd_column *c = column(name);
        return std::string(reinterpret_cast<const char *>(row.data() + c->offset), c->size);
    }
    // A column's text without the NUL bytes or blanks that pad it.
    std::string text(const char *name) const {
        std::string t = bytes(name);
        t.resize(strnlen(t.c_str(), t.size()));
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    }
    c_company_cursor *company_cursor() {
        c_company_cursor *cc = nullptr;
        REQUIRE(get_company_cursor(1, cursor, &cc) == 0);
        return cc;
    }
};

// Stores a customer straight into the driver's database, beside the library.
void store_customer(const std::string &database, const char *code, const char *name) {
    sqlite3 *db = nullptr;
    REQUIRE(sqlite3_open(database.c_str(), &db) == SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    REQUIRE(AddDriverCollation(db) == SQLITE_OK);
    const std::string sql =
        std::string("INSERT INTO tccom001_001(code, name) VALUES('") + code + "', '" + name + "')";
    REQUIRE(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK);
    sqlite3_close(db);
}

}  // namespace

TEST_F(RowActions, EqualityReadOnKeyOneReturnsTheStoredRow) {
    const std::string database = khu.at("db/informix1.sqlite");
    const ChildResult r = program([&] {
        Customers c;
        c.open(true);
        store_customer(database, "000001", "Smith");
        store_customer(database, "000002", "Jones");
        c.set_text("code", "000002");
        REQUIRE(zdb_exec_row(c.cursor, kEq, 0, 1) == 0);
        REQUIRE(c.text("name") == "Jones");
        REQUIRE(c.text("code") == "000002");
        // The company of the row is written after the delayed-lock id.
        const size_t at = static_cast<size_t>(c.table->real_length) + 4;
        REQUIRE(c.row[at] == 0 && c.row[at + 1] == 1);
        const c_scan_state *scan = c.company_cursor()->record->scan;
        const uint32_t state = scan->row_state;
        REQUIRE((state & (C_ROW_CURRENT | C_ROW_POSITIONED)) == (C_ROW_CURRENT | C_ROW_POSITIONED));
        REQUIRE((state & C_ROW_LOCKED) == 0);
        // The next scan starts from the key read, in the direction of an equality read.
        REQUIRE(scan->direction == C_SCAN_EQUAL);
        REQUIRE(std::memcmp(scan->keys[0], "000002", 6) == 0);
        // A key that no row has: 111, the buffer as it was.
        // The company column is written whatever the outcome.
        c.set_text("code", "000009");
        c.set_text("name", "keep");
        c.row[at] = c.row[at + 1] = 0xFF;
        REQUIRE(zdb_exec_row(c.cursor, kEq, 0, 1) == -1);
        REQUIRE(zdb_errno == E_ZDB_NOT_FOUND);
        REQUIRE(c.text("name") == "keep");
        REQUIRE(c.row[at] == 0 && c.row[at + 1] == 1);
        REQUIRE((scan->row_state & C_ROW_CURRENT) == 0);
        // ... unless row flag 0x4 forgives it: the row built from the buffer comes back, and the
        // cursor stands on it.
        REQUIRE(zdb_exec_row(c.cursor, kEq, C_ROWF_IGNORE_NOT_FOUND, 1) == 0);
        REQUIRE(zdb_errno == 0 && c.text("name") == "keep");
        REQUIRE((scan->row_state & (C_ROW_CURRENT | C_ROW_POSITIONED)) ==
                (C_ROW_CURRENT | C_ROW_POSITIONED));
        // In the order of key 2 an equality read is a scan's (here a stand-in that finds
        // nothing), not the driver's: a failed scan read returns 1.
        static int scanned = 0;
        c_scan_read_hook = [](int command, c_company_cursor *, unsigned char *) {
            scanned = command;
            zdb_errno = E_ZDB_NOT_FOUND;
            return 1;
        };
        int32_t key = 2;
        REQUIRE(zdb_exec_table(c.cursor, C_TBL_CHANGE_ORDER, &key, 1) == 0);
        c.set_text("code", "000002");
        REQUIRE(zdb_exec_row(c.cursor, kEq, 0, 1) == 1);
        REQUIRE(scanned == kEq && zdb_errno == E_ZDB_NOT_FOUND);
        std::fflush(stdout);
        std::_Exit(0);
    });
    expect_ok(r);
    // The last read the driver saw is the forgiven one: the read of a row that exists in key 2
    // order did not reach it.
    const auto reads = requests(1, "EXE_ROW_CNTR");
    ASSERT_GE(reads.size(), 3u);
    EXPECT_EQ(reads.back().substr(0, 16), "EXE_ROW_CNTR 111");
}

TEST_F(RowActions, InsertThenEqualityReadReturnsTheRow) {
    const ChildResult r = program([] {
        Customers c;
        c.open(true);
        c.set_text("code", "000007");
        c.set_text("name", "Brown");
        const int rc = zdb_exec_row(c.cursor, kInsert, 0, 1);
        std::printf("insert %d %d\n", rc, zdb_errno);
        std::fflush(stdout);
        REQUIRE(rc == 0);
        c.set_text("name", "");
        REQUIRE(zdb_exec_row(c.cursor, kEq, 0, 1) == 0);
        REQUIRE(c.text("name") == "Brown");
        std::_Exit(0);
    });
    expect_ok(r);
}

// Texts shorter than their column are padded with blanks in row images: a key written that way is
// found again, and the row comes back with the same padding.
TEST_F(RowActions, BlankPaddedKeysAndTextsComeBackAsTheyWereWritten) {
    const ChildResult r = program([] {
        Customers c;
        c.open(true);
        c.set_padded("code", "7");
        c.set_padded("name", "Brown");
        const std::string code = c.bytes("code"), name = c.bytes("name");
        REQUIRE(zdb_exec_row(c.cursor, kInsert, 0, 1) == 0);
        c.set_padded("name", "");
        REQUIRE(zdb_exec_row(c.cursor, kEq, 0, 1) == 0);
        REQUIRE(c.bytes("code") == code);
        REQUIRE(c.bytes("name") == name);
        std::_Exit(0);
    });
    expect_ok(r);
}

TEST_F(RowActions, PlainWritesNeedALockedRowOrTable) {
    const std::string database = khu.at("db/informix1.sqlite");
    const ChildResult r = program([&] {
        Customers c;
        c.open(true);
        store_customer(database, "000001", "Smith");
        c.set_text("code", "000001");
        REQUIRE(zdb_exec_row(c.cursor, kEq, 0, 1) == 0);
        c_debug_flags |= C_DEBUG_REQUESTS;
        REQUIRE(zdb_exec_row(c.cursor, kDelete, 0, 1) == -1);
        c_debug_flags &= ~C_DEBUG_REQUESTS;
        REQUIRE(zdb_errno == E_ZDB_NOT_LOCKED);
        std::printf("refused\n");
        // A locked read stores the row as a delayed lock; the delete is sent at once.
        REQUIRE(zdb_exec_row(c.cursor, kEqLocked, 0, 1) == 0);
        c_company_cursor *cc = c.company_cursor();
        REQUIRE(cc->record->scan->row_state & C_ROW_LOCKED);
        REQUIRE(cc->record->scan->dlock_id > 0);
        zdb_exec_row(c.cursor, kDelete, 0, 1);
        std::printf("delete %d\n", zdb_errno);
        std::fflush(stdout);
        std::_Exit(0);
    });
    expect_ok(r);
    // The refusal is traced with the company cursor's address in 16 hex digits.
    const std::string trace = "<-> EXE_ROW_CNTR on cursor ";
    const size_t at = r.err.find(trace);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(at + trace.size() + 16, 44),
              " (tccom001001) action db_delete - error 206\n")
        << r.err;
    const auto log = requests(1);
    // Nothing was sent for the refused delete: the locked read follows the plain one directly.
    std::vector<std::string> after;
    for (const auto &line : log)
        if (line.rfind("EXE_ROW_CNTR", 0) == 0 || line.rfind("EXE_UPDATE", 0) == 0)
            after.push_back(line.substr(0, line.find(' ', 13)));
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(after[0], "EXE_ROW_CNTR 0");
    EXPECT_EQ(after[1], "EXE_ROW_CNTR 0");
    EXPECT_EQ(after[2].substr(0, 10), "EXE_UPDATE");
}

TEST_F(RowActions, ALockedTableLetsAPlainReadBeDeleted) {
    const std::string database = khu.at("db/informix1.sqlite");
    const ChildResult r = program([&] {
        Customers c;
        c.open(true);
        store_customer(database, "000001", "Smith");
        int32_t arg = 0;
        REQUIRE(zdb_exec_table(c.cursor, C_TBL_LOCK_TABLE, &arg, 1) == 0);
        c.set_text("code", "000001");
        REQUIRE(zdb_exec_row(c.cursor, kEq, 0, 1) == 0);
        REQUIRE(zdb_exec_row(c.cursor, kDelete, 0, 1) == 0);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, c.session) == 0);
        std::fflush(stdout);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(Database(database).query("SELECT code FROM tccom001_001"), "");
}

TEST_F(RowActions, CommandsThatNeedAPositionOrCurrentRowAreRefusedWithout) {
    const ChildResult r = program([] {
        Customers c;
        c.open(false);
        const int needs[] = {kNext, 7, 15, 33};
        for (int command : needs) {
            REQUIRE(zdb_exec_row(c.cursor, command, 0, 1) == -1);
            REQUIRE(zdb_errno == E_ZDB_NO_CURRENT);
        }
        // Codes that name no command: below 1 (and 26 to 30) an empty flag word makes an illegal
        // read; the others are refused as arguments.
        struct Case {
            int command, result, code;
        } undefined[] = {
            {0, 1, E_ZDB_ILLEGAL_STATE}, {-3, 1, E_ZDB_ILLEGAL_STATE}, {26, 1, E_ZDB_ILLEGAL_STATE},
            {44, -1, E_ZDB_ILLEGAL_ARG}, {65, -1, E_ZDB_ILLEGAL_ARG},  {110, -1, E_ZDB_ILLEGAL_ARG},
        };
        for (const Case &u : undefined) {
            REQUIRE(zdb_exec_row(c.cursor, u.command, 0, 1) == u.result);
            REQUIRE(zdb_errno == u.code);
        }
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_TRUE(requests(1, "EXE_ROW_CNTR").empty());
}

TEST_F(RowActions, CompaniesOutsideZeroTo999AreRefused) {
    const ChildResult r = program([] {
        init_and_logon("row_actions_test");
        const int id = zdb_start_session("s");
        dd_table *table = ddtable("tccom001");
        std::vector<unsigned char> row(static_cast<size_t>(table->internal_length) + 2, 0);
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tccom001", -1, row.data(), 0, id) == 0);
        REQUIRE(zdb_compnr_from_cursor(cursor) == 0xFFFF);
        REQUIRE(zdb_compnr_from_cursor(nullptr) == 0xFFFF);
        log_set_log_hook(capture_log_message);
        const int companies[] = {-1, 1000, 0xFFFF, 65534};
        for (int company : companies) {
            REQUIRE(zdb_exec_row(cursor, kEq, 0, company) == -1);
            REQUIRE(zdb_errno == E_ZDB_COMPNR);
        }
        REQUIRE(captured_log().find("Unknown compnr -1 for db_eq on 'tccom001'.") !=
                std::string::npos);
        // 999 is a company: the read goes to the driver (which has no such table).
        REQUIRE(zdb_exec_row(cursor, kEq, 0, 999) == -1);
        REQUIRE(zdb_errno != E_ZDB_COMPNR);
        REQUIRE(zdb_set_default_compnr(cursor, 12) == 0);
        REQUIRE(zdb_compnr_from_cursor(cursor) == 12);
        std::_Exit(0);
    });
    expect_ok(r);
    // Only company 999 reached the driver (its read is repeated after the missing dictionary).
    const auto reads = requests(1, "EXE_ROW_CNTR");
    ASSERT_FALSE(reads.empty());
    for (const auto &line : reads) EXPECT_NE(line.find("tccom001 999"), std::string::npos) << line;
}

TEST_F(RowActions, DomainCheckRefusesABadRowBeforeAnythingIsSent) {
    const ChildResult r = program([] {
        Customers c;
        c.open(false);
        al_res_domaincheck = 1;
        c.set_text("code", "000001");
        const dd_column *amount = c.column("amount");
        const double too_large = 1e12;  // nine digits before the point at most
        std::memcpy(c.row.data() + amount->offset, &too_large, sizeof too_large);
        REQUIRE(zdb_exec_row(c.cursor, kInsert, 0, 1) == -1);
        REQUIRE(zdb_errno == E_ZDB_DOMAIN);
        REQUIRE(buffered_entry_count(c.company_cursor()) == 0);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_TRUE(requests(1, "EXE_UPDATE").empty());
    EXPECT_TRUE(requests(1, "EXE_ROW_CNTR").empty());
    // The refusal is logged under "Check dd" in the program's log file.
    std::string logged;
    for (const auto &entry : std::filesystem::directory_iterator(khu.at("log")))
        if (entry.path().filename().string().rfind("informix", 0) != 0)
            logged += read_file(entry.path().string());
    EXPECT_NE(logged.find("Check dd"), std::string::npos) << logged;
    EXPECT_NE(logged.find("tccom001.amount"), std::string::npos) << logged;
}

TEST(RowActionHelpers, DelayedReadsAndRowStates) {
    const int plain[] = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(delayed_read_command(plain[i]), 31 + i);
    for (int other : {2, 14, 21, 22, 31, 0, -1}) EXPECT_EQ(delayed_read_command(other), other);

    constexpr uint32_t both = C_ROW_CURRENT | C_ROW_POSITIONED;
    struct Case {
        int command, result, error;
        uint32_t before, after;
    } cases[] = {
        {13, 0, 0, 0, both},       {13, -1, 111, both | 2, 2},
        {13, -1, 208, 0, both},    {5, -1, 107, both, both},
        {5, -1, 107, 0, 0},        {5, -1, 111, both, 0},
        {38, -1, 208, 0, both},    {21, 0, 0, both, C_ROW_POSITIONED},
        {21, -1, 111, both, both}, {23, 0, 0, 0, both},
        {23, -1, 206, 0, 0},       {22, 0, 0, 0, 0},
        {43, -1, 201, both, both},
    };
    for (const Case &c : cases) {
        zdb_errno = c.error;
        EXPECT_EQ(update_row_state(c.command, c.result, c.before), c.after)
            << "command " << c.command << " result " << c.result << " errno " << c.error;
    }
}

// A driver killed between two commits: what was committed is in its SQLite file, what was not is
// gone, and the program ends as a lost connection ends it.
TEST_F(RowActions, ADriverKilledBetweenCommitsKeepsWhatWasCommitted) {
    const ChildResult r = program([] {
        Customers c;
        c.open(true);
        for (const char *code : {"000001", "000002"}) {
            c.set_text("code", code);
            c.set_text("name", "kept");
            REQUIRE(zdb_exec_row(c.cursor, kInsert, 0, 1) == 0);
        }
        REQUIRE(zdb_exec_db(C_DB_COMMIT, c.session) == 0);
        c.set_text("code", "000003");
        c.set_text("name", "lost");
        REQUIRE(zdb_exec_row(c.cursor, kInsert, 0, 1) == 0);
        const uint32_t driver = c.company_cursor()->attachment->server_session->server->driver_pid;
        REQUIRE(driver > 0);
        std::printf("killing the driver\n");
        std::fflush(stdout);
        REQUIRE(kill(static_cast<pid_t>(driver), SIGKILL) == 0);
        c.set_text("code", "000001");
        zdb_exec_row(c.cursor, kEq, 0, 1);  // meets the lost connection: the program ends
        std::printf("still running\n");
        std::_Exit(0);
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("killing the driver"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("still running"), std::string::npos) << r.out;
    Database db(khu.at("db/informix1.sqlite"));
    ASSERT_TRUE(db.open());
    EXPECT_EQ(db.query("SELECT code FROM tccom001_001 ORDER BY code"), "000001;000002");
}

// The driver keeps the statement of a table's key read; a table dropped and made again is read
// afresh, not through the kept statement of the old one.
TEST_F(RowActions, ReadsByKeyFollowATableDroppedAndMadeAgain) {
    const ChildResult r = program([] {
        Customers c;
        c.open(true);
        c.set_text("code", "000001");
        c.set_text("name", "first");
        REQUIRE(zdb_exec_row(c.cursor, kInsert, 0, 1) == 0);
        REQUIRE(zdb_exec_row(c.cursor, kEq, 0, 1) == 0);
        int32_t argument = 0;
        REQUIRE(zdb_exec_table(c.cursor, C_TBL_DROP_TABLE, &argument, 1) == 0);
        REQUIRE(zdb_exec_row(c.cursor, kEq, 0, 1) == -1);
        std::printf("after drop %d\n", zdb_errno);
        argument = 0;
        REQUIRE(zdb_exec_table(c.cursor, C_TBL_CREATE_TABLE, &argument, 1) == 0);
        REQUIRE(zdb_exec_row(c.cursor, kEq, 0, 1) == -1);
        REQUIRE(zdb_errno == E_ZDB_NOT_FOUND);
        c.set_text("name", "second");
        REQUIRE(zdb_exec_row(c.cursor, kInsert, 0, 1) == 0);
        c.set_text("name", "");
        REQUIRE(zdb_exec_row(c.cursor, kEq, 0, 1) == 0);
        REQUIRE(c.text("name") == "second");
        std::fflush(stdout);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_NE(r.out.find("after drop 506"), std::string::npos) << r.out;
}
