// Programs that write rows through zdb_exec_row, zdb_exec_table and zdb_exec_db against our
// driver on the paths where a write meets something else: a session on two servers, updates sent
// one by one (ZDB_ALWAYS_FLUSH), plain reads between delayed ones, a locked table, table and
// flush commands after buffered writes, and users whose roles allow less than everything. Each
// program runs in a child process of its own; the driver's database shows what was stored.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbclient/c_commands.h"
#include "dbclient/c_cursor.h"
#include "dbclient/c_perm.h"
#include "dbclient/c_row_actions.h"
#include "dbclient/c_state.h"
#include "dbclient/c_table_actions.h"
#include "dbclient/c_update_buffer.h"
#include "platform/al_log.h"
#include "platform/al_resource_general.h"
#include "support/build_tree.h"
#include "support/dd_fixture.h"
#include "support/driver_database.h"
#include "support/driver_installation.h"
#include "support/fuzz_runs.h"
#include "support/log_capture.h"
#include "support/row_table.h"
#include "zdb_api.h"
#include "zdb_dd.h"

using namespace zdbtest;

namespace {

constexpr int kEq = 13, kEqLocked = 14, kDelete = 21, kInsert = 22, kUpdate = 23;
constexpr int kEqDelayed = 37, kDeleteDelayed = 41, kUpdateDelayed = 42, kCheckChanged = 43;
constexpr int kRepair = 25, kBatchedDelete = 61, kBatchedInsert = 62, kBatchedUpdate = 63,
              kCounters = 64;

// A table of a session and company 1 over a raw row buffer (the table's default row to begin
// with): the columns "code" (key 1) and "name" of the customers' table and of the plain table
// "tccom004".
struct Table : RowTable {
    std::string text(const char *column_name) const {
        const dd_column *c = column(column_name);
        std::string t(reinterpret_cast<const char *>(row.data() + c->offset), c->size);
        t.resize(strnlen(t.c_str(), t.size()));
        while (!t.empty() && t.back() == ' ') t.pop_back();
        return t;
    }
    // Runs a row command on the row (code, name), company 1.
    int exec(int command, const char *code, const char *new_name = nullptr, int flags = 0) {
        set("code", code);
        if (new_name != nullptr) set("name", new_name);
        return zdb_exec_row(cursor, command, flags, 1);
    }
    c_company_cursor *company_cursor() {
        c_company_cursor *cc = nullptr;
        REQUIRE(get_company_cursor(1, cursor, &cc) == 0);
        return cc;
    }
};

// The customers of a new session, their table created, holding the given (code, name) rows,
// committed.
struct Session {
    int id = 0;
    Table customers;
    void start(const std::vector<std::pair<const char *, const char *>> &rows = {}) {
        init_and_logon("row_write_paths_test");
        id = zdb_start_session("s");
        customers.open("tccom001", id, true);
        for (const auto &[code, name] : rows) REQUIRE(customers.exec(kInsert, code, name) == 0);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == 0);
    }
};

class RowWritePaths : public DriverInstallationTest {
  protected:
    // The rows (code|name) of the customers of company 1 in the driver's database.
    std::string customers() const {
        Database db(khu.at("db/informix1.sqlite"));
        return db.query("SELECT trim(code), trim(name) FROM tccom001_001 ORDER BY code");
    }
    // A plain table "tccom004" (code, name; key 1 on code) in the dictionary, on informix2.
    void second_server() {
        DdFixture dd(khu);
        DdTableDump plain("tccom004");
        plain.column("code", "tccode").column("name", "tcname").key(1, {"code"});
        dd.write(plain);
        tabledef("tccom001:*:informix1\ntccom004:*:informix2\n");
    }
    void updates_take(bool always_flush);
    // The reply codes of the update batches a server's driver answered.
    std::vector<std::string> update_replies(int server) const {
        std::vector<std::string> out;
        for (const std::string &line : requests(server, "EXE_UPDATE"))
            out.push_back(line.substr(0, line.find(' ', 11)));
        return out;
    }
};

}  // namespace

// The two entries of an update (new image, before image) reach the driver in one batch, also
// when the session's other server is sent its entries first and when every entry is flushed at
// once; so plain, delayed and batched updates all take.
void RowWritePaths::updates_take(bool always_flush) {
    if (!always_flush) second_server();
    const ChildResult r = program([&] {
        if (always_flush) setenv("ZDB_ALWAYS_FLUSH", "1", 1);
        Session s;
        s.start({{"1", "Smith"}, {"2", "Jones"}, {"3", "Brown"}});
        Table other;
        if (!always_flush) {
            other.open("tccom004", s.id, true);
            REQUIRE(other.exec(kBatchedInsert, "9", "pending") == 0);
        }
        Table &c = s.customers;
        REQUIRE(c.exec(kEqLocked, "1") == 0);
        REQUIRE(c.exec(kUpdate, "1", "Smythe") == 0);
        REQUIRE(c.exec(kEqDelayed, "2") == 0);
        REQUIRE(c.exec(kUpdateDelayed, "2", "Jonas") == 0);
        REQUIRE(c.exec(kEqLocked, "3") == 0);
        REQUIRE(c.exec(kBatchedUpdate, "3", "Browne") == 0);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(customers(), "1|Smythe;2|Jonas;3|Browne");
    for (const std::string &reply : update_replies(1)) EXPECT_EQ(reply, "EXE_UPDATE 0");
    if (!always_flush) {
        Database other(khu.at("db/informix2.sqlite"));
        EXPECT_EQ(other.query("SELECT trim(name) FROM tccom004_001"), "pending");
    }
}

TEST_F(RowWritePaths, UpdatesTakeInASessionOnTwoServers) {
    updates_take(false);
}

TEST_F(RowWritePaths, UpdatesTakeWithEveryEntryFlushed) {
    updates_take(true);
}

// A read that takes no lock forgets the delayed lock of the row read before it: a delayed write
// after it finds no lock (206) and changes neither row.
TEST_F(RowWritePaths, PlainReadsBetweenDelayedReadAndWriteLeaveNothingLocked) {
    const ChildResult r = program([] {
        Session s;
        s.start({{"1", "Smith"}, {"2", "Jones"}});
        Table &c = s.customers;
        REQUIRE(c.exec(kEqDelayed, "1") == 0);
        REQUIRE(c.company_cursor()->record->scan->dlock_id > 0);
        REQUIRE(c.exec(kEq, "2") == 0);
        REQUIRE(c.company_cursor()->record->scan->dlock_id == 0);
        REQUIRE(c.exec(kUpdateDelayed, "2", "Changed") == -1);
        REQUIRE(zdb_errno == E_ZDB_NO_DLOCK_ROW);
        REQUIRE(c.exec(kDeleteDelayed, "2") == -1);
        REQUIRE(zdb_errno == E_ZDB_NO_DLOCK_ROW);
        // A delayed read of the second row makes it the one written.
        REQUIRE(c.exec(kEqDelayed, "2") == 0);
        REQUIRE(c.exec(kUpdateDelayed, "2", "Jonas") == 0);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(customers(), "1|Smith;2|Jonas");
}

// After lock_table a plain read is enough to update or delete the row it read, until the commit.
TEST_F(RowWritePaths, ALockedTableLetsPlainReadsBeUpdatedAndDeleted) {
    const ChildResult r = program([] {
        Session s;
        s.start({{"1", "Smith"}, {"2", "Jones"}, {"3", "Brown"}});
        Table &c = s.customers;
        int32_t argument = 0;
        REQUIRE(zdb_exec_table(c.cursor, C_TBL_LOCK_TABLE, &argument, 1) == 0);
        REQUIRE(c.exec(kEq, "1") == 0);
        REQUIRE(c.exec(kUpdate, "1", "Smythe") == 0);
        REQUIRE(c.exec(kEq, "2") == 0);
        REQUIRE(c.exec(kDelete, "2") == 0);
        // An update after an update of the same row goes on from the row as written.
        REQUIRE(c.exec(kEq, "3") == 0);
        REQUIRE(c.exec(kUpdate, "3", "Browne") == 0);
        REQUIRE(c.exec(kUpdate, "3", "Browning") == 0);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
        // The lock ended with the transaction.
        REQUIRE(c.exec(kEq, "1") == 0);
        REQUIRE(c.exec(kDelete, "1") == -1);
        REQUIRE(zdb_errno == E_ZDB_NOT_LOCKED);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(customers(), "1|Smythe;3|Browning");
}

// Table commands work on the table as the session wrote it: the writes buffered before them are
// sent first.
TEST_F(RowWritePaths, TableCommandsSeeTheWritesBufferedBeforeThem) {
    const ChildResult r = program([] {
        Session s;
        s.start({{"1", "Smith"}});
        Table &c = s.customers;
        for (const char *code : {"2", "3", "4"}) REQUIRE(c.exec(kBatchedInsert, code, "new") == 0);
        int32_t rows = 0;
        REQUIRE(zdb_exec_table(c.cursor, C_TBL_NR_ROWS, &rows, 1) == 0);
        REQUIRE(rows == 4);
        REQUIRE(c.exec(kEqLocked, "1") == 0);
        REQUIRE(c.exec(kBatchedDelete, "1") == 0);
        rows = 0;
        REQUIRE(zdb_exec_table(c.cursor, C_TBL_NR_ROWS, &rows, 1) == 0);
        REQUIRE(rows == 3);
        // Rows buffered before clear_table are cleared with the others.
        REQUIRE(c.exec(kBatchedInsert, "5", "new") == 0);
        int32_t commit_switch = 1;
        REQUIRE(zdb_exec_table(c.cursor, C_TBL_CLEAR_TABLE, &commit_switch, 1) == 0);
        REQUIRE(buffered_entry_count(c.company_cursor()) == 0);
        rows = -1;
        REQUIRE(zdb_exec_table(c.cursor, C_TBL_NR_ROWS, &rows, 1) == 0);
        REQUIRE(rows == 0);
        // A failed batch fails the table command with the driver's code.
        REQUIRE(c.exec(kBatchedInsert, "6", "new") == 0);
        REQUIRE(c.exec(kBatchedInsert, "6", "again") == 0);
        REQUIRE(zdb_exec_table(c.cursor, C_TBL_NR_ROWS, &rows, 1) == -1);
        REQUIRE(zdb_errno == E_ZDB_DUPLICATE);
        REQUIRE(zdb_exec_db(C_DB_ABORT, s.id) == 0);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(customers(), "");
}

// db_flush sends the buffered writes (and keeps the transaction open); a batch the driver refuses
// fails it with 520 and the driver's code in the detail error.
TEST_F(RowWritePaths, DbFlushSendsTheBufferedWrites) {
    const ChildResult r = program([] {
        Session s;
        s.start();
        Table &c = s.customers;
        REQUIRE(c.exec(kBatchedInsert, "1", "Smith") == 0);
        REQUIRE(c.exec(kBatchedInsert, "2", "Jones") == 0);
        REQUIRE(zdb_exec_db(C_DB_FLUSH, s.id) == 0);
        REQUIRE(buffered_entry_count(c.company_cursor()) == 0);
        REQUIRE(c.exec(kBatchedInsert, "2", "again") == 0);
        REQUIRE(zdb_exec_db(C_DB_FLUSH, s.id) == -1);
        REQUIRE(zdb_errno == E_ZDB_BUFFERED_UPDATE);
        REQUIRE(zdb_get_detail_error(nullptr, nullptr, nullptr, s.id) == E_ZDB_DUPLICATE);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(update_replies(1), (std::vector<std::string>{"EXE_UPDATE 0", "EXE_UPDATE 520"}));
    EXPECT_EQ(customers(), "1|Smith;2|Jones");
}

// What a session wrote and did not commit ends with the session: zdb_stop_session gives up the
// writes still buffered and those its driver holds uncommitted. The session that reuses the
// stopped one's record (the next of the same name, or the next to get its id under another name)
// commits only its own writes.
TEST_F(RowWritePaths, AStoppedSessionsUncommittedWritesEndWithIt) {
    struct Case {
        const char *what;
        int command;
        const char *code;  // the row written
        const char *name;  // its new name, or null for a delete
        const char *next;  // the name of the session started after the stop
    };
    static const Case cases[] = {
        {"batched insert", kBatchedInsert, "21", "new", "s"},
        {"batched insert, then another name", kBatchedInsert, "22", "new", "t"},
        {"insert", kInsert, "23", "new", "s"},
        {"insert, then another name", kInsert, "24", "new", "t"},
        {"batched update", kBatchedUpdate, "11", "changed", "s"},
        {"update", kUpdate, "12", "changed", "t"},
        {"batched delete", kBatchedDelete, "13", nullptr, "s"},
        {"delete", kDelete, "14", nullptr, "t"},
    };
    const ChildResult r = program([] {
        Session first;
        first.start({{"11", "kept"}, {"12", "kept"}, {"13", "kept"}, {"14", "kept"}});
        REQUIRE(zdb_stop_session(first.id) == 0);
        int marker = 0;
        for (const Case &c : cases) {
            std::printf("case %s\n", c.what);
            const int id = zdb_start_session("s");
            REQUIRE(id > 0);
            Table written;
            written.open("tccom001", id, false);
            const bool reads_first = c.command != kBatchedInsert && c.command != kInsert;
            if (reads_first) REQUIRE(written.exec(kEqLocked, c.code) == 0);
            REQUIRE(written.exec(c.command, c.code, c.name) == 0);
            REQUIRE(zdb_stop_session(id) == 0);

            const int next = zdb_start_session(c.next);
            REQUIRE(next == id);  // the stopped session's record, reused
            Table later;
            later.open("tccom001", next, false);
            const std::string code = "9" + std::to_string(++marker);
            REQUIRE(later.exec(kInsert, code.c_str(), "later") == 0);
            REQUIRE(zdb_exec_db(C_DB_COMMIT, next) == 0);
            REQUIRE(zdb_close(written.cursor) == 0 && zdb_close(later.cursor) == 0);
            REQUIRE(zdb_stop_session(next) == 0);
        }
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(customers(),
              "11|kept;12|kept;13|kept;14|kept;"
              "91|later;92|later;93|later;94|later;95|later;96|later;97|later;98|later");
}

// A stopped session holds nothing on its driver: a session that was running beside it writes
// the row it had written, without meeting its lock or its row.
TEST_F(RowWritePaths, AStoppedSessionLeavesNoLockOnItsDriver) {
    const ChildResult r = program([] {
        Session s;
        s.start({{"1", "Smith"}});
        const int other = zdb_start_session("other");
        REQUIRE(other > 0 && other != s.id);
        Table beside;
        beside.open("tccom001", other, false);
        REQUIRE(s.customers.exec(kInsert, "2", "stopped") == 0);
        REQUIRE(s.customers.exec(kEqLocked, "1") == 0);
        REQUIRE(s.customers.exec(kUpdate, "1", "stopped") == 0);
        REQUIRE(zdb_stop_session(s.id) == 0);
        REQUIRE(beside.exec(kInsert, "2", "Jones") == 0);
        REQUIRE(beside.exec(kEqLocked, "1") == 0);
        REQUIRE(beside.text("name") == "Smith");
        REQUIRE(zdb_exec_db(C_DB_COMMIT, other) == 0);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(customers(), "1|Smith;2|Jones");
}

// The engine's buffered actions (101 to 109) are not commands of a program: each is refused
// with 102 before anything is buffered, so none can pass by the domain check.
TEST_F(RowWritePaths, BufferedActionsAreRefusedFromPrograms) {
    const ChildResult r = program([] {
        Session s;
        s.start({{"1", "Smith"}});
        Table &c = s.customers;
        al_res_domaincheck = 1;
        const dd_column *amount = c.column("amount");
        const double too_large = 1e12;
        std::memcpy(c.row.data() + amount->offset, &too_large, sizeof too_large);
        REQUIRE(c.exec(kInsert, "2", "big") == -1);
        REQUIRE(zdb_errno == E_ZDB_DOMAIN);
        REQUIRE(c.exec(kEqLocked, "1") == 0);
        std::memcpy(c.row.data() + amount->offset, &too_large, sizeof too_large);
        for (int command = 101; command <= 109; ++command) {
            REQUIRE(c.exec(command, "1") == -1);
            REQUIRE(zdb_errno == E_ZDB_ILLEGAL_ARG);
        }
        // The batched update checks the new image's domains as the plain one does.
        REQUIRE(c.exec(kBatchedUpdate, "1") == -1);
        REQUIRE(zdb_errno == E_ZDB_DOMAIN);
        REQUIRE(buffered_entry_count(c.company_cursor()) == 0);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(update_replies(1), (std::vector<std::string>{"EXE_UPDATE 0"}));
    Database db(khu.at("db/informix1.sqlite"));
    EXPECT_EQ(db.query("SELECT trim(code), amount FROM tccom001_001"), "1|1.5");
}

namespace {

// Users whose roles allow less than everything: the customers' table is made and filled by the
// super user first; then user1 logs on with the role "clerk" and no data language. No role here
// restricts the rows the clerk reads, so his reads by key go to the driver, which needs no data
// language; the SQL engine's reads of the customers (scans, and reads by key of a table whose
// rows the roles restrict) would need one for their multi-language column (318 without).
class RestrictedUser : public RowWritePaths {
  protected:
    void fill(const std::vector<std::pair<const char *, const char *>> &rows) {
        expect_ok(program([&] {
            Session s;
            s.start(rows);
            std::_Exit(0);
        }));
        forget_requests();
    }
    void role(const std::string &lines) {
        khu.write("lib/user/u/uuser1", "usertype: U\npacc: tools\nroles: clerk\n");
        khu.write("lib/roles/db/c/clerk", "clerk\n" + lines);
    }
    // A session of the restricted user on the existing customers' table.
    static Table customers_of_clerk(int *session) {
        init_and_logon("row_write_paths_test");
        *session = zdb_start_session("s");
        Table c;
        c.open("tccom001", *session, false);
        return c;
    }
};

}  // namespace

// A user who may only read: every write command, counter changes and every table command that
// changes the table are refused with 208 and reach no driver; reading and counting pass.
TEST_F(RestrictedUser, AReaderWritesNothing) {
    fill({{"1", "Smith"}, {"2", "Jones"}});
    role("tccom001:*:R\n");
    const ChildResult r = program([] {
        int session = 0;
        Table c = customers_of_clerk(&session);
        REQUIRE(c.exec(kEq, "1") == 0 && c.text("name") == "Smith");
        REQUIRE(c.exec(kInsert, "3", "new") == -1 && zdb_errno == E_ZDB_NO_PERMISSION);
        REQUIRE(c.exec(kBatchedInsert, "3", "new") == -1 && zdb_errno == E_ZDB_NO_PERMISSION);
        REQUIRE(c.exec(kEqLocked, "1") == 0);
        const struct {
            int command;
            const char *name;
        } writes[] = {{kUpdate, "x"},
                      {kUpdateDelayed, "x"},
                      {kBatchedUpdate, "x"},
                      {kCheckChanged, "x"},
                      {kCounters, nullptr},
                      {kDelete, nullptr},
                      {kBatchedDelete, nullptr},
                      {kDeleteDelayed, nullptr},
                      {kRepair, nullptr}};
        for (const auto &w : writes) {
            REQUIRE(c.exec(kEqLocked, "1") == 0);
            if (c.exec(w.command, "1", w.name) != -1 || zdb_errno != E_ZDB_NO_PERMISSION) {
                std::printf("command %d: zdb_errno %d\n", w.command, zdb_errno);
                std::_Exit(1);
            }
        }
        log_set_log_hook(capture_log_message);
        for (int command = 1; command <= 13; ++command) {
            int32_t argument = command == C_TBL_CHANGE_ORDER ? 1 : 0;
            const bool passes = command == C_TBL_CHANGE_ORDER || command == C_TBL_NR_ROWS ||
                                command == C_TBL_UPD_STATISTICS;
            const int result = zdb_exec_table(c.cursor, command, &argument, 1);
            if (passes ? result != 0 : (result != -1 || zdb_errno != E_ZDB_NO_PERMISSION)) {
                std::printf("table command %d: %d, zdb_errno %d\n", command, result, zdb_errno);
                std::_Exit(1);
            }
            if (command == C_TBL_NR_ROWS) REQUIRE(argument == 2);
        }
        REQUIRE(captured_log().find("Unallowed operation (drop_index) on 'tccom001'") !=
                std::string::npos);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_TRUE(requests(1, "EXE_UPDATE").empty());
    for (const std::string &line : requests(1, "EXE_TBL_CNTR"))
        EXPECT_EQ(line.find("create_index"), std::string::npos) << line;
    EXPECT_EQ(customers(), "1|Smith;2|Jones");
}

// Writing, not deleting: the bulk table commands (clr_ref_cnt, start_import, end_import) pass,
// those that change the table's structure or all its rows do not.
TEST_F(RestrictedUser, AWriterMayImportButNotChangeTheTable) {
    fill({});
    role("tccom001:*:W\n");
    const ChildResult r = program([] {
        int session = 0;
        Table c = customers_of_clerk(&session);
        for (int command : {C_TBL_CREATE_INDEX, C_TBL_DROP_INDEX, C_TBL_ALTER_TABLE,
                            C_TBL_CLEAR_TABLE, C_TBL_DROP_TABLE, C_TBL_LOCK_TABLE}) {
            int32_t argument = 0;
            REQUIRE(zdb_exec_table(c.cursor, command, &argument, 1) == -1);
            REQUIRE(zdb_errno == E_ZDB_NO_PERMISSION);
        }
        for (int command : {C_TBL_START_IMPORT, C_TBL_END_IMPORT, C_TBL_CLR_REF_CNT}) {
            int32_t argument = 0;
            zdb_exec_table(c.cursor, command, &argument, 1);
            if (zdb_errno == E_ZDB_NO_PERMISSION) {
                std::printf("table command %d refused\n", command);
                std::_Exit(1);
            }
        }
        std::_Exit(0);
    });
    expect_ok(r);
}

// A user who may read every row but modify only the rows named "open" can change their other
// columns, but cannot turn one into a row he may not modify: the new image is checked, whatever
// row flags the program passes (the engine's own check-only flag among them); nor can he turn
// another row into one named "open": the row as it was is checked too.
TEST_F(RestrictedUser, TheNewImageOfAnUpdateIsChecked) {
    fill({{"1", "open"}, {"2", "closed"}});
    role("tccom001:*:R\ntccom001:*:M:name = \"open\"\n");
    const ChildResult r = program([] {
        int session = 0;
        Table c = customers_of_clerk(&session);
        for (int flags : {0, static_cast<int>(ROW_CHECK_CHANGED),
                          static_cast<int>(ROW_CHECK_CHANGED | ROW_PARENTS_ON_DRIVER)}) {
            REQUIRE(c.exec(kEqLocked, "1") == 0);
            if (c.exec(kUpdate, "1", "closed", flags) != -1 || zdb_errno != E_ZDB_NO_PERMISSION) {
                std::printf("flags %#x: zdb_errno %d\n", flags, zdb_errno);
                std::_Exit(1);
            }
        }
        REQUIRE(c.exec(kEqLocked, "2") == 0);
        REQUIRE(c.exec(kUpdate, "2", "open") == -1 && zdb_errno == E_ZDB_NO_PERMISSION);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(customers(), "1|open;2|closed");
}

// A table whose row (31,006 bytes) is wider than the update buffer's rows (30,960) could never be
// written: it is refused
// when it is opened (526, with its own log line) instead of failing every write as a memory
// error. A wide row that fits is written and read back whole.
TEST_F(RowWritePaths, RowsTooWideForTheUpdateBufferAreRefusedAtOpen) {
    DdFixture dd(khu);
    DdDomainDump domains = DdFixture::sample_domains();
    domains.domain("tcwide", "s", 20000).domain("tchalf", "s", 15500).domain("tchuge", "s", 31000);
    dd.write(domains);
    // One column alone wider than the update buffer's rows.
    DdTableDump huge("tccom007");
    huge.column("code", "tccode").column("text", "tchuge").key(1, {"code"});
    dd.write(huge);
    DdTableDump fits("tccom005");
    fits.column("code", "tccode").column("text", "tcwide").key(1, {"code"});
    dd.write(fits);
    DdTableDump wide("tccom006");
    wide.column("code", "tccode")
        .column("text", "tchalf")
        .column("more", "tchalf")
        .key(1, {"code"});
    dd.write(wide);
    const ChildResult r = program([] {
        init_and_logon("row_write_paths_test");
        const int session = zdb_start_session("s");
        log_set_log_hook(capture_log_message);
        Table too_wide;
        std::vector<unsigned char> row(70000, 0);
        REQUIRE(zdb_open(&too_wide.cursor, "tccom006", 1, row.data(), 0, session) == -1);
        REQUIRE(zdb_errno == E_ZDB_ROW_TOO_WIDE);
        REQUIRE(captured_log().find("Row of table 'tccom006' is ") != std::string::npos);
        REQUIRE(captured_log().find("the update buffer holds rows of at most 30960 bytes") !=
                std::string::npos);
        // The line of a column too wide names it and both sizes, and nothing else is traced.
        captured_log().clear();
        Table huge;
        REQUIRE(zdb_open(&huge.cursor, "tccom007", 1, row.data(), 0, session) == -1);
        REQUIRE(zdb_errno == E_ZDB_ROW_TOO_WIDE);
        std::printf("%s", captured_log().c_str());
        std::fflush(stdout);
        Table t;
        t.open("tccom005", session, true);
        std::string text(20000, 'x');
        for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
        t.set("text", text.c_str());
        REQUIRE(t.exec(kInsert, "1") == 0);
        t.set("text", "");
        REQUIRE(t.exec(kEq, "1") == 0);
        REQUIRE(t.text("text") == text);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "Column 'tccom007.text' of table 'tccom007' is 31000 bytes; the update buffer holds "
              "rows of at most 30960 bytes\n");
    Database db(khu.at("db/informix1.sqlite"));
    EXPECT_EQ(db.query("SELECT length(text) FROM tccom005_001"), "20000");
}

// Buffered writes of more bytes than the driver takes in one request (256 MiB) go out in several
// update batches that each fit, and every row arrives.
TEST_F(RowWritePaths, BufferedWritesLargerThanARequestGoOutInBatchesThatFit) {
    if (zdbtest::sanitized()) GTEST_SKIP() << "moves 280 MB through the driver";
    DdFixture dd(khu);
    DdDomainDump domains = DdFixture::sample_domains();
    domains.domain("tcwide", "s", 20000);
    dd.write(domains);
    DdTableDump wide("tccom005");
    wide.column("code", "tccode").column("text", "tcwide").key(1, {"code"});
    dd.write(wide);
    constexpr int kRows = 14000;  // 14,000 rows of 20,006 bytes: 280 MB
    const ChildResult r = program([] {
        init_and_logon("row_write_paths_test");
        const int session = zdb_start_session("s");
        Table t;
        t.open("tccom005", session, true);
        // Letters that no encoding shortens: each row its own.
        uint32_t seed = 12345;
        std::string text(20000, ' ');
        for (int i = 0; i < kRows; ++i) {
            for (char &ch : text) {
                seed = seed * 1103515245u + 12345u;
                ch = static_cast<char>('a' + (seed >> 16) % 26);
            }
            t.set("text", text.c_str());
            char code[8];
            std::snprintf(code, sizeof code, "%06d", i);
            if (t.exec(kBatchedInsert, code) != 0) {
                std::printf("row %d: zdb_errno %d\n", i, zdb_errno);
                std::_Exit(1);
            }
        }
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
        std::_Exit(0);
    });
    expect_ok(r);
    const std::vector<std::string> replies = update_replies(1);
    EXPECT_GE(replies.size(), 5u);
    for (const std::string &reply : replies) EXPECT_EQ(reply, "EXE_UPDATE 0");
    Database db(khu.at("db/informix1.sqlite"));
    EXPECT_EQ(db.query("SELECT count(*), min(length(text)) FROM tccom005_001"), "14000|20000");
}

// An update batch for more tables than the driver knows the dictionaries of, more than one
// missing list holds (256): the client sends the dictionaries listed, repeats, sends the rest and
// the batch is applied whole.
TEST_F(RowWritePaths, ABatchMissingMoreDictionariesThanAListHoldsIsAppliedWhole) {
    constexpr int kTables = 300;
    DdFixture dd(khu);
    for (int i = 0; i < kTables; ++i) {
        DdTableDump t("tccom" + std::to_string(100 + i));
        t.column("code", "tccode").column("name", "tcname").key(1, {"code"});
        dd.write(t);
    }
    // One program makes the tables; a second one, whose driver connection has been told no
    // dictionary, writes a row into each in one batch.
    for (const bool create : {true, false}) {
        const ChildResult r = program([create] {
            init_and_logon("row_write_paths_test");
            const int session = zdb_start_session("s");
            for (int i = 0; i < kTables; ++i) {
                Table t;
                t.open(("tccom" + std::to_string(100 + i)).c_str(), session, create);
                if (!create) REQUIRE(t.exec(kBatchedInsert, "1", "row") == 0);
            }
            REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
            std::_Exit(0);
        });
        expect_ok(r);
    }
    Database db(khu.at("db/informix1.sqlite"));
    EXPECT_EQ(db.query("SELECT count(*) FROM tccom100_001"), "1");
    EXPECT_EQ(db.query("SELECT trim(name) FROM tccom399_001"), "row");
    const std::vector<std::string> replies = update_replies(1);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.front(), "EXE_UPDATE 513");
    EXPECT_EQ(replies.back(), "EXE_UPDATE 0");
}

// db_check_row_changed only compares: the row as read is checked against the stored one (201 when
// it changed since), and the program's edited variables are never written.
TEST_F(RowWritePaths, CheckRowChangedComparesAndWritesNothing) {
    const std::string database = khu.at("db/informix1.sqlite");
    const ChildResult r = program([&] {
        Session s;
        s.start({{"1", "Smith"}, {"2", "Jones"}});
        Table &c = s.customers;
        REQUIRE(c.exec(kEqDelayed, "1") == 0);
        REQUIRE(c.exec(kCheckChanged, "1", "Edited") == 0);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);  // the driver's write lock goes
        REQUIRE(c.exec(kEqDelayed, "2") == 0);
        {
            Database beside(database);
            REQUIRE(beside.query("UPDATE tccom001_001 SET name = 'Changed' WHERE trim(code) = '2'")
                        .empty());
        }
        REQUIRE(c.exec(kCheckChanged, "2", "Edited") == -1);
        REQUIRE(zdb_errno == E_ZDB_CHANGED);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(customers(), "1|Smith;2|Changed");
}
