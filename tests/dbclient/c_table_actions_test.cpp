// Programs that end transactions and run table commands against our driver. Each program runs in
// a child process of its own; the drivers of informix1 and informix2 write one shared request log,
// so that the order of the requests across both drivers shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dbclient/c_commands.h"
#include "dbclient/c_cursor.h"
#include "dbclient/c_dlock.h"
#include "dbclient/c_requests.h"
#include "dbclient/c_state.h"
#include "dbclient/c_table_actions.h"
#include "dbclient/c_update_buffer.h"
#include "platform/al_log.h"
#include "support/driver_installation.h"
#include "zdb_api.h"
#include "zdb_log.h"

using namespace zdbtest;

namespace {

class TableActions : public DriverInstallationTest {
  protected:
    void SetUp() override {
        DriverInstallationTest::SetUp();
        // informix2 logs into informix1's log: one file in the order the drivers answered.
        khu.write("lib/defaults/informix2",
                  "driver_request_log: " + khu.at("log/informix1") + "\n");
        tabledef("tccom001:*:informix1\ntccom002:*:informix2\n");
    }
    // The shared log's lines "<pid> <request> <code>[ <detail>]" that name `request`.
    std::vector<std::string> shared_log(const std::string &request) const {
        std::vector<std::string> out;
        std::istringstream in(khu.read("log/informix1"));
        for (std::string line; std::getline(in, line);)
            if (line.find(" " + request + " ") != std::string::npos) out.push_back(line);
        return out;
    }
};

// A blank row of the table of `cc` with the key `key` in its first column.
std::vector<unsigned char> blank_row(c_company_cursor *cc, int key) {
    const dd_table *t = cc->attachment->key->table;
    std::vector<unsigned char> row(static_cast<size_t>(t->internal_length), ' ');
    std::snprintf(reinterpret_cast<char *>(row.data()), 7, "%06d", key);
    return row;
}

// In the program: opens customers (informix1) and orders (informix2) for company 1 in a new
// session; the session id into *id and the company cursors into cc[0] and cc[1]. Prints the
// driver pids in the order of the session's server list ("pids <a> <b>").
void open_two_servers(int *id, c_company_cursor *cc[2]) {
    init_and_logon("table_actions_test");
    // The made-up rows of these tests are no valid references between customers and orders:
    // the writers leave references alone here (they are tested in c_reference_test).
    set_update_reference_work(nullptr);
    *id = zdb_start_session("s");
    const char *names[2] = {"tccom001", "tccom002"};
    for (int i = 0; i < 2; ++i) {
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, names[i], 1, nullptr, 0, *id) == 0);
        REQUIRE(get_company_cursor(1, cursor, &cc[i]) == 0);
    }
    c_session *s = nullptr;
    REQUIRE(find_session_by_id(*id, &s) == 0);
    std::printf("pids");
    for (c_server_session *ss = s->server_sessions; ss != nullptr; ss = ss->next_in_session)
        std::printf(" %u", ss->server->driver_pid);
    std::printf("\n");
}

// The pids a program printed with open_two_servers.
std::vector<std::string> printed_pids(const std::string &out) {
    std::istringstream in(out.substr(out.find("pids ") + 5));
    std::vector<std::string> pids;
    std::string line;
    std::getline(in, line);
    std::istringstream words(line);
    for (std::string w; words >> w;) pids.push_back(w);
    return pids;
}

}  // namespace

TEST_F(TableActions, CommitWithoutEntriesAsksEveryDriverInListOrder) {
    const ChildResult r = program([] {
        int id = 0;
        c_company_cursor *cc[2];
        open_two_servers(&id, cc);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == 0);
        REQUIRE(zdb_exec_db(C_DB_ABORT, id) == 0);
        std::fflush(stdout);
        std::_Exit(0);
    });
    expect_ok(r);
    const auto pids = printed_pids(r.out);
    ASSERT_EQ(pids.size(), 2u);
    const auto db = shared_log("EXE_DB_CNTR");
    ASSERT_EQ(db.size(), 4u);
    const char *words[4] = {"word=1", "word=1", "word=3", "word=3"};
    for (size_t i = 0; i < db.size(); ++i) {
        EXPECT_EQ(db[i].substr(0, db[i].find(' ')), pids[i % 2]) << db[i];
        EXPECT_NE(db[i].find(" EXE_DB_CNTR 0 "), std::string::npos) << db[i];
        EXPECT_NE(db[i].find(words[i]), std::string::npos) << db[i];
    }
    EXPECT_TRUE(shared_log("EXE_UPDATE").empty());
}

TEST_F(TableActions, CommitSendsTheBufferedWritesBeforeTheCommits) {
    const ChildResult r = program([] {
        int id = 0;
        c_company_cursor *cc[2];
        open_two_servers(&id, cc);
        for (c_company_cursor *c : cc) {
            int32_t arg = 0;
            REQUIRE(send_exe_tbl_cntr(c, table_command_word(C_TBL_CREATE_TABLE), &arg) == 0);
            REQUIRE(buffer_insert(c, blank_row(c, 1).data(), 0, 0) == 0);
        }
        const int rc = zdb_exec_db(C_DB_COMMIT, id);
        std::printf("commit %d %d\n", rc, zdb_errno);
        REQUIRE(buffered_entry_count(cc[0]) == 0 && buffered_entry_count(cc[1]) == 0);
        std::fflush(stdout);
        std::_Exit(0);
    });
    expect_ok(r);
    const auto updates = shared_log("EXE_UPDATE");
    EXPECT_NE(r.out.find("commit 0 0"), std::string::npos) << r.out;
    const auto pids = printed_pids(r.out);
    std::istringstream in(khu.read("log/informix1"));
    std::vector<std::string> tail;  // what came after the table commands
    for (std::string line; std::getline(in, line);)
        if (line.find(" EXE_UPDATE ") != std::string::npos ||
            line.find(" EXE_DB_CNTR ") != std::string::npos)
            tail.push_back(line);
    // The updates go first (each server's batch once its dictionary is there), then one commit
    // per server in list order.
    ASSERT_GE(tail.size(), 4u);
    const auto commit0 = tail[tail.size() - 2], commit1 = tail.back();
    EXPECT_EQ(commit0.substr(0, commit0.find(' ')), pids[0]);
    EXPECT_EQ(commit1.substr(0, commit1.find(' ')), pids[1]);
    for (const auto &c : {commit0, commit1})
        EXPECT_NE(c.find(" EXE_DB_CNTR 0 s="), std::string::npos) << c;
    for (size_t i = 0; i + 2 < tail.size(); ++i)
        EXPECT_NE(tail[i].find(" EXE_UPDATE "), std::string::npos) << tail[i];
}

TEST_F(TableActions, CommitWhoseFlushFailsAbortsEveryDriverAndReportsTheFlush) {
    const ChildResult r = program([] {
        int id = 0;
        c_company_cursor *cc[2];
        open_two_servers(&id, cc);
        // No table was created: the driver cannot store the batch.
        for (c_company_cursor *c : cc) REQUIRE(buffer_insert(c, blank_row(c, 1).data(), 0, 0) == 0);
        const int rc = zdb_exec_db(C_DB_COMMIT, id);
        std::printf("commit %d %d\n", rc, zdb_errno);
        REQUIRE(rc == -1 && zdb_errno != 0);
        REQUIRE(buffered_entry_count(cc[0]) == 0 && buffered_entry_count(cc[1]) == 0);
        std::fflush(stdout);
        std::_Exit(0);
    });
    expect_ok(r);
    const auto db = shared_log("EXE_DB_CNTR");
    ASSERT_EQ(db.size(), 2u);
    for (const auto &line : db) EXPECT_NE(line.find("word=3"), std::string::npos) << line;
    const auto updates = shared_log("EXE_UPDATE");
    ASSERT_FALSE(updates.empty());
    // The error reported is the failed batch's.
    const std::string last = updates.back();
    const std::string code = last.substr(last.find("EXE_UPDATE ") + 11, 4);
    EXPECT_NE(r.out.find("commit -1 " + code.substr(0, code.find(' '))), std::string::npos)
        << r.out << last;
}

// A batch that the driver refuses row by row is reported as 520; the driver's code is the
// session's detail error.
TEST_F(TableActions, CommitWhoseBatchFailsReports520AndKeepsTheDetail) {
    const ChildResult r = program([] {
        int id = 0;
        c_company_cursor *cc[2];
        open_two_servers(&id, cc);
        int32_t arg = 0;
        REQUIRE(send_exe_tbl_cntr(cc[0], table_command_word(C_TBL_CREATE_TABLE), &arg) == 0);
        REQUIRE(buffer_insert(cc[0], blank_row(cc[0], 1).data(), 0, 0) == 0);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == 0);
        REQUIRE(buffer_insert(cc[0], blank_row(cc[0], 1).data(), 0, 0) == 0);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == -1);
        REQUIRE(zdb_errno == E_ZDB_BUFFERED_UPDATE);
        char *table = nullptr, *extra = nullptr;
        int16_t company = -1;
        REQUIRE(zdb_get_detail_error(&table, &company, &extra, id) == 100);
        REQUIRE(std::strncmp(table, "tccom001", 8) == 0 && company == 1);
        std::fflush(stdout);
        std::_Exit(0);
    });
    expect_ok(r);
    const auto db = shared_log("EXE_DB_CNTR");
    ASSERT_EQ(db.size(), 4u);  // the first commit, then an abort to both drivers
    for (size_t i = 0; i < db.size(); ++i)
        EXPECT_NE(db[i].find(i < 2 ? "word=1" : "word=3"), std::string::npos) << db[i];
}

// clear_table's argument is a commit switch: 0 only sends the buffered updates; any other value
// commits after success and aborts after a failure, whatever the driver answers into it.
TEST_F(TableActions, ClearTableCommitsOrAbortsOnlyWhenAskedTo) {
    const ChildResult r = program([] {
        int id = 0;
        c_company_cursor *cc[2];
        open_two_servers(&id, cc);
        int32_t arg = 0;
        REQUIRE(send_exe_tbl_cntr(cc[0], table_command_word(C_TBL_CREATE_TABLE), &arg) == 0);
        c_cursor *customers = cc[0]->record->cursor, *orders = cc[1]->record->cursor;
        REQUIRE(buffer_insert(cc[0], blank_row(cc[0], 1).data(), 0, 0) == 0);
        arg = 0;
        REQUIRE(zdb_exec_table(customers, C_TBL_CLEAR_TABLE, &arg, 1) == 0);
        REQUIRE(buffered_entry_count(cc[0]) == 0);
        std::printf("flushed\n");
        std::fflush(stdout);
        arg = 1;
        REQUIRE(zdb_exec_table(customers, C_TBL_CLEAR_TABLE, &arg, 1) == 0);
        arg = 1;  // the orders table was never made
        REQUIRE(zdb_exec_table(orders, C_TBL_CLEAR_TABLE, &arg, 1) == -1);
        std::printf("clear %d\n", zdb_errno);
        std::fflush(stdout);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_NE(r.out.find("clear 506"), std::string::npos) << r.out;
    const auto pids = printed_pids(r.out);
    ASSERT_EQ(pids.size(), 2u);
    const auto db = shared_log("EXE_DB_CNTR");
    ASSERT_EQ(db.size(), 4u);
    // The commit reaches the customers' driver (pids[1]), where rows were cleared, before the
    // orders' one; the abort goes in list order, nothing being written.
    const char *words[4] = {"word=1", "word=1", "word=3", "word=3"};
    const std::string order[4] = {pids[1], pids[0], pids[0], pids[1]};
    for (size_t i = 0; i < db.size(); ++i) {
        EXPECT_EQ(db[i].substr(0, db[i].find(' ')), order[i]) << db[i];
        EXPECT_NE(db[i].find(words[i]), std::string::npos) << db[i];
    }
}

TEST_F(TableActions, TransNotActiveWithPendingEntriesIsRefusedBeforeAnythingIsSent) {
    const ChildResult r = program([] {
        int id = 0;
        c_company_cursor *cc[2];
        open_two_servers(&id, cc);
        // A batched write stays in the buffer until the next flush.
        REQUIRE(buffer_insert(cc[1], blank_row(cc[1], 1).data(), 0, 0) == 0);
        REQUIRE(zdb_exec_db(C_DB_TRANS_NOT_ACTIVE, id) == -1);
        REQUIRE(zdb_errno == E_ZDB_IN_TRANSACTION);
        REQUIRE(buffered_entry_count(cc[1]) == 1);
        std::fflush(stdout);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_TRUE(shared_log("EXE_DB_CNTR").empty());
    EXPECT_TRUE(shared_log("EXE_UPDATE").empty());
}

TEST_F(TableActions, TransNotActiveWithoutEntriesGoesToTheDrivers) {
    const ChildResult r = program([] {
        int id = 0;
        c_company_cursor *cc[2];
        open_two_servers(&id, cc);
        int32_t arg = 0;
        REQUIRE(send_exe_tbl_cntr(cc[1], table_command_word(C_TBL_CREATE_TABLE), &arg) == 0);
        // A table is made in the session's transaction, which the commit ends.
        REQUIRE(zdb_exec_db(C_DB_TRANS_NOT_ACTIVE, id) == -1);
        REQUIRE(zdb_errno == E_ZDB_IN_TRANSACTION);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == 0);
        REQUIRE(zdb_exec_db(C_DB_TRANS_NOT_ACTIVE, id) == 0);
        REQUIRE(zdb_exec_db(C_DB_START_TRANSACTION, id) == 0);
        // Once a driver holds written rows, its transaction is active until the commit.
        REQUIRE(buffer_insert(cc[1], blank_row(cc[1], 1).data(), 0, 0) == 0);
        c_session *s = nullptr;
        REQUIRE(find_session_by_id(id, &s) == 0);
        REQUIRE(flush_session_buffers(s) == 0);
        REQUIRE(zdb_exec_db(C_DB_FLUSH, id) == 0);
        REQUIRE(zdb_exec_db(C_DB_TRANS_NOT_ACTIVE, id) == -1);
        REQUIRE(zdb_errno == E_ZDB_IN_TRANSACTION);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == 0);
        REQUIRE(zdb_exec_db(C_DB_TRANS_NOT_ACTIVE, id) == 0);
        std::fflush(stdout);
        std::_Exit(0);
    });
    expect_ok(r);
    const auto db = shared_log("EXE_DB_CNTR");
    ASSERT_FALSE(db.empty());
    const std::string word = "word=" + std::to_string(db_command_word(C_DB_TRANS_NOT_ACTIVE));
    EXPECT_NE(db[0].find(word), std::string::npos) << db[0];
}

TEST_F(TableActions, BadSessionsAndCommandsAreRefused) {
    const ChildResult r = program([] {
        init_and_logon("table_actions_test");
        struct Case {
            int command, session, code;
        } cases[] = {
            {C_DB_COMMIT, 0, E_ZDB_BAD_SESSION},    {C_DB_COMMIT, 256, E_ZDB_BAD_SESSION},
            {C_DB_ABORT, 17, E_ZDB_BAD_SESSION},    {0, 1, E_ZDB_ILLEGAL_ARG},
            {C_DB_FLUSH + 1, 1, E_ZDB_ILLEGAL_ARG}, {-3, 1, E_ZDB_ILLEGAL_ARG},
        };
        zdb_start_session("s");
        for (const Case &c : cases) {
            REQUIRE(zdb_exec_db(c.command, c.session) == -1);
            REQUIRE(zdb_errno == c.code);
        }
        std::fflush(stdout);
        std::_Exit(0);
    });
    expect_ok(r);
}

TEST_F(TableActions, TableCommandsNeedACompanyAndAKnownKey) {
    const ChildResult r = program([] {
        init_and_logon("table_actions_test");
        const int id = zdb_start_session("s");
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tccom001", -1, nullptr, 0, id) == 0);
        int32_t key = 2;
        REQUIRE(zdb_exec_table(cursor, C_TBL_CHANGE_ORDER, &key, -1) == -1);
        REQUIRE(zdb_errno == E_ZDB_COMPNR);
        REQUIRE(zdb_exec_table(cursor, C_TBL_CHANGE_ORDER, &key, 1) == 0);
        c_company_cursor *cc = nullptr;
        REQUIRE(get_company_cursor(1, cursor, &cc) == 0);
        REQUIRE(cc->record->key_number == 2);
        key = 7;  // the customers have keys 1 and 2
        REQUIRE(zdb_exec_table(cursor, C_TBL_CHANGE_ORDER, &key, 1) == -1);
        REQUIRE(zdb_errno == E_ZDB_BAD_KEY);
        REQUIRE(cc->record->key_number == 2);
        // Create, lock, count and drop go to the driver.
        int32_t arg = 0;
        REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &arg, 1) == 0);
        REQUIRE(zdb_exec_table(cursor, C_TBL_LOCK_TABLE, &arg, 1) == 0);
        REQUIRE(cc->record->scan->row_state & C_TABLE_LOCKED);
        REQUIRE(cc->attachment->flags & C_TA_LOCKED);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == 0);
        REQUIRE((cc->record->scan->row_state & C_TABLE_LOCKED) == 0);
        REQUIRE((cc->attachment->flags & (C_TA_LOCKED | C_TA_TOUCHED)) == 0);
        REQUIRE(zdb_exec_table(cursor, C_TBL_NR_ROWS, &arg, 1) == 0 && arg == 0);
        REQUIRE(zdb_exec_table(cursor, C_TBL_DROP_TABLE, &arg, 1) == 0);
        REQUIRE(zdb_exec_table(cursor, C_TBL_NR_ROWS, &arg, 1) == -1);
        std::fflush(stdout);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(requests(1, "EXE_TBL_CNTR").size(), 6u);
}

// A sketch of the order of things is in the file comment; the lock of lock_table lasts until
// the end of the transaction, the abort included.
TEST_F(TableActions, AbortEndsTheTableLockAndForgetsTheBufferedWrites) {
    const ChildResult r = program([] {
        int id = 0;
        c_company_cursor *cc[2];
        open_two_servers(&id, cc);
        int32_t arg = 0;
        REQUIRE(send_exe_tbl_cntr(cc[0], table_command_word(C_TBL_CREATE_TABLE), &arg) == 0);
        c_cursor *cursor = cc[0]->record->cursor;
        REQUIRE(zdb_exec_table(cursor, C_TBL_LOCK_TABLE, &arg, 1) == 0);
        REQUIRE(buffer_insert(cc[1], blank_row(cc[1], 1).data(), 0, 0) == 0);
        REQUIRE(zdb_exec_db(C_DB_ABORT, id) == 0);
        REQUIRE(buffered_entry_count(cc[1]) == 0);
        REQUIRE((cc[0]->record->scan->row_state & C_TABLE_LOCKED) == 0);
        c_session *s = nullptr;
        REQUIRE(find_session_by_id(id, &s) == 0 && s->touched == nullptr);
        std::fflush(stdout);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_TRUE(shared_log("EXE_UPDATE").empty());
}
