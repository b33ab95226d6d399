// Transaction notifications: an audit server's commit reply lists the tables the transaction
// changed, and the client records one "ztaud110" row per table before the other servers commit;
// the vode records of transaction boundaries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbclient/c_commands.h"
#include "dbclient/c_dbres.h"
#include "dbclient/c_state.h"
#include "dbclient/c_tnr.h"
#include "dbclient/c_update_buffer.h"
#include "dbclient/c_cursor.h"
#include "platform/al_log.h"
#include "platform/al_vode.h"
#include "support/driver_database.h"
#include "support/driver_installation.h"
#include "zdb_api.h"

using namespace zdbtest;

namespace {

class TransactionNotifications : public DriverInstallationTest {
  protected:
    void SetUp() override {
        DriverInstallationTest::SetUp();
        DdFixture dd(khu);
        dd.write_notifications();
        // The audit server is our driver too, asked to report the tables a commit changed.
        khu.write("lib/ipc_info",
                  "informix1 p ${KHU}/bin/zdb_driver\n"
                  "audit1 p ${KHU}/bin/zdb_driver\n");
        khu.write("lib/defaults/audit1",
                  "driver_request_log: " + khu.at("log/audit1") + "\ndriver_notify_commits: 1\n");
        tabledef(
            "tccom001:*:informix1&audit1\ntccom002:*:informix1&audit1\n"
            "ztaud110:*:informix1\n");
    }

    // A query on the data server's database in the folder `dir` of the installation.
    std::string stored(const std::string &sql, const std::string &dir = "db") const {
        Database db(khu.at(dir + "/informix1.sqlite"));
        return db.query(sql);
    }
};

// Opens a table in the session for a company and makes it on its drivers.
c_cursor *make_table(const char *name, int company, int session, void *row) {
    c_cursor *cursor = nullptr;
    REQUIRE(zdb_open(&cursor, name, company, row, 0, session) == 0);
    int32_t argument = 0;
    REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, company) == 0);
    return cursor;
}

// Inserts a row whose text columns are blanks and whose first column is the 6-character code.
void insert(c_cursor *cursor, std::vector<unsigned char> &row, int code, int company) {
    std::fill(row.begin(), row.end(), ' ');
    std::snprintf(reinterpret_cast<char *>(row.data()), 7, "%06u",
                  static_cast<unsigned>(code) % 1000000u);
    row[6] = ' ';
    REQUIRE(zdb_exec_row(cursor, 22, 0, company) == 0);
}

}  // namespace

TEST_F(TransactionNotifications, ACommitRecordsOneRowPerChangedTable) {
    for (int perCompany : {0, 1}) {
        SCOPED_TRACE(perCompany);
        // Each round has databases of its own (the drivers of the last one may still be ending).
        const std::string dir = "db" + std::to_string(perCompany);
        const std::string dataDir = khu.at(dir);
        khu.write("lib/defaults/db_resource",
                  "audit_per_compnr: " + std::to_string(perCompany) + "\n");
        khu.write("lib/defaults/informix1", "driver_request_log: " + khu.at("log/informix1") +
                                                "\ndriver_data_dir: " + dataDir + "\n");
        khu.write("lib/defaults/audit1",
                  "driver_request_log: " + khu.at("log/audit1") +
                      "\ndriver_notify_commits: 1\ndriver_data_dir: " + dataDir + "\n");
        const ChildResult r = program([] {
            init_and_logon("tnr_test");
            const int id = zdb_start_session("notifying");
            std::vector<unsigned char> a(4096), b(4096), t(4096);
            c_cursor *customers = make_table("tccom001", 1, id, a.data());
            c_cursor *orders = make_table("tccom002", 1, id, b.data());
            make_table("ztaud110", 0, id, t.data());
            make_table("ztaud110", 1, id, t.data());
            REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == 0);

            insert(customers, a, 1, 1);
            insert(customers, a, 2, 1);
            insert(orders, b, 3, 1);
            const int commit = zdb_exec_db(C_DB_COMMIT, id);
            std::printf("commit %d errno %d\n", commit, zdb_errno);
            REQUIRE(zdb_logoff() == 0);
        });
        expect_ok(r);
        EXPECT_EQ(r.out, "commit 0 errno 0\n");
        const std::string company = perCompany ? "001" : "000";
        const std::string rows = stored(
            "SELECT tsnr, tabl, comp, seqn, sess, user FROM ztaud110_" + company + " ORDER BY tsnr",
            dir);
        EXPECT_EQ(rows, "1|tccom001|1|1|notifying|user1;2|tccom002|1|2|notifying|user1") << r.err;
        // One transaction: both rows carry its identifier (driver pid and commit number).
        const std::string trids = stored("SELECT DISTINCT trid FROM ztaud110_" + company, dir);
        EXPECT_EQ(trids.find(';'), std::string::npos) << trids;
        EXPECT_EQ(trids.size(), 20u) << trids;
        // The other company has no rows.
        EXPECT_EQ(
            stored("SELECT count(*) FROM ztaud110_" + std::string(perCompany ? "000" : "001"), dir),
            "0");
    }
}

// The transaction identifier is the database file's: each program has a driver process of its
// own, and their commits are numbered on from one another under the same file number, so that
// a driver that happens to get an earlier one's process id gives no identifier twice.
TEST_F(TransactionNotifications, TransactionIdsGoOnAcrossDriverProcesses) {
    for (int round = 0; round < 3; ++round) {
        const ChildResult r = program([round] {
            init_and_logon("tnr_test");
            const int id = zdb_start_session("notifying");
            std::vector<unsigned char> a(4096), t(4096);
            c_cursor *customers = nullptr;
            if (round == 0) {
                customers = make_table("tccom001", 1, id, a.data());
                make_table("ztaud110", 0, id, t.data());
                REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == 0);
            } else {
                REQUIRE(zdb_open(&customers, "tccom001", 1, a.data(), 0, id) == 0);
            }
            insert(customers, a, round + 1, 1);
            REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == 0);
            REQUIRE(zdb_logoff() == 0);
        });
        expect_ok(r);
    }
    const std::string trids = stored("SELECT trid FROM ztaud110_000 ORDER BY trid");
    ASSERT_EQ(trids.size(), 3 * 20u + 2) << trids;
    const std::string file = trids.substr(0, 10);
    const long first = std::stol(trids.substr(10, 10));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(trids.substr(static_cast<size_t>(i) * 21, 10), file) << trids;
        EXPECT_EQ(std::stol(trids.substr(static_cast<size_t>(i) * 21 + 10, 10)), first + i)
            << trids;
    }
}

using NotificationsWithoutTheirTable = DriverInstallationTest;

TEST_F(NotificationsWithoutTheirTable, NothingIsWrittenAnd254IsReported) {
    const ChildResult r = program([] {
        init_and_logon("tnr_test");
        const int id = zdb_start_session("s");
        c_session *session = nullptr;
        REQUIRE(find_session_by_id(id, &session) == 0);
        c_notification entry{};
        std::strcpy(entry.table, "tccom001");
        entry.company = 1;
        session->notifications = &entry;
        zdb_errno = 0;
        const int result = audit_write_tnr(session);
        session->notifications = nullptr;
        std::printf("%d %d\n", result, zdb_errno);
        REQUIRE(zdb_logoff() == 0);
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "-1 254\n");
    EXPECT_NE(khu.read("log/tnr_test.log").find("DD of ztaud110 not found;"), std::string::npos);
}

TEST_F(TransactionNotifications, TransactionBoundariesInTheVodeTrace) {
    const std::string trace = khu.at("log/trans.vode");
    tabledef("tccom001:*:informix1\n");
    const ChildResult r = program([trace] {
        setenv("VODE", "trans 1 th off", 1);
        setenv("BLATLOG", trace.c_str(), 1);
        init_and_logon("tnr_test");
        const int id = zdb_start_session("t");
        std::vector<unsigned char> a(4096);
        c_cursor *customers = make_table("tccom001", 1, id, a.data());
        REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == 0);  // kinds 0 and 3
        insert(customers, a, 1, 1);
        REQUIRE(zdb_exec_db(C_DB_ABORT, id) == 0);  // kinds 1 and 4
        // A duplicate key fails the commit on its way: kinds 0, 2 and 1, then the abort (4).
        insert(customers, a, 7, 1);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == 0);
        c_company_cursor *cc = nullptr;
        REQUIRE(get_company_cursor(1, customers, &cc) == 0);
        std::fill(a.begin(), a.end(), ' ');
        std::snprintf(reinterpret_cast<char *>(a.data()), 7, "%06d", 7);
        a[6] = ' ';
        REQUIRE(buffer_insert(cc, a.data(), 0, 0) == 0);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == -1);
        REQUIRE(zdb_logoff() == 0);

        vode_close_file();
        vode_set_read_classes(1u << VODE_TRANS);
        const int location = static_cast<int>(std::strlen(vode_location_text()));
        for (;;) {
            int length = 0;
            const unsigned char *data = nullptr;
            if (vode_read_record(nullptr, nullptr, &data, &length, nullptr) <= 0) break;
            const int kind = data[0] | data[1] << 8;
            const int expected = kind <= 1 ? location + 21 : kind == 2 ? 8 : 28;
            std::printf("%d%s ", kind, length == expected ? "" : "(bad length)");
        }
        std::printf("\n");
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "0 3 1 4 0 3 0 2 1 4 \n") << r.err;
}
