// Cascades around a cycle of tables: tccyc001 and tccyc002 refer to each other with cascade
// delete, and a chain A0 <- B0 <- A1 <- B1 ... (each row referring to the one before it) is
// deleted by deleting its first row. The program runs on a thread with a small stack, as a
// caller's worker thread may be. Whether the client does the work (tccyc002 on a second driver)
// or the driver does it (both on one), the chain is deleted whole or the delete is refused with a
// message naming the reference and nothing deleted once the session aborts; the program never
// dies.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dbclient/c_commands.h"
#include "support/build_tree.h"
#include "support/dd_fixture.h"
#include "support/driver_database.h"
#include "support/driver_installation.h"
#include "support/row_table.h"
#include "zdb_api.h"
#include "zdb_dd.h"

using namespace zdbtest;

namespace {

constexpr int kEqLocked = 14, kDelete = 21, kInsert = 22;
constexpr size_t kSmallStack = 256 * 1024;

// A table of a session at company 1 over a raw row buffer, created on its driver.
struct Table : RowTable {
    int exec(int command) { return zdb_exec_row(cursor, command, 0, 1); }
};

// Runs `body` on a thread of kSmallStack bytes of stack and waits for it.
void on_small_stack(const std::function<void()> &body) {
    pthread_attr_t attr;
    REQUIRE(pthread_attr_init(&attr) == 0);
    REQUIRE(pthread_attr_setstacksize(&attr, kSmallStack) == 0);
    pthread_t thread;
    auto run = [](void *arg) -> void * {
        (*static_cast<const std::function<void()> *>(arg))();
        return nullptr;
    };
    REQUIRE(pthread_create(&thread, &attr, run, const_cast<std::function<void()> *>(&body)) == 0);
    REQUIRE(pthread_join(thread, nullptr) == 0);
    pthread_attr_destroy(&attr);
}

struct Case {
    bool split;    // tccyc002 on informix2: the client does the cascades
    int rows;      // rows in the chain
    bool deleted;  // the chain goes; else the delete is refused
};
void PrintTo(const Case &c, std::ostream *os) {
    *os << (c.split ? "client, " : "driver, ") << c.rows << " rows";
}

class ReferenceCycle : public DriverInstallationTest, public ::testing::WithParamInterface<Case> {
  protected:
    void SetUp() override {
        DriverInstallationTest::SetUp();
        DdFixture dd(khu);
        // Check mode 1 ("only a filled value"): the chain's first row refers to nothing.
        DdTableDump a("tccyc001");
        a.column("id", "tclong")
            .column("pb", "tclong")
            .ref("tccyc002.id", "1-c")
            .key(1, {"id"})
            .referrer("tccyc002.pa", "1-c");
        DdTableDump b("tccyc002");
        b.column("id", "tclong")
            .column("pa", "tclong")
            .ref("tccyc001.id", "1-c")
            .key(1, {"id"})
            .referrer("tccyc001.pb", "1-c");
        dd.write(a);
        dd.write(b);
        tabledef(GetParam().split ? "tccom:*:informix1\ntccyc002:*:informix2\ntccyc:*:informix1\n"
                                  : "tccom:*:informix1\ntccyc:*:informix1\n");
    }
    std::string query(int server, const std::string &sql) const {
        Database db(khu.at("db/informix" + std::to_string(server) + ".sqlite"));
        return db.query(sql);
    }
};

TEST_P(ReferenceCycle, AChainAroundTheCycleIsDeletedOrRefusedCleanly) {
    const Case c = GetParam();
    if (zdbtest::sanitized() && c.rows > 2000)
        GTEST_SKIP() << "a long chain runs in the plain build";
    const std::string tmp = khu.at("tmp");
    const ChildResult r = run_in_child(
        [&] {
            setenv("KHU_USER", "user1", 1);
            setenv("KHU_TMP", tmp.c_str(), 1);
            on_small_stack([&] {
                init_and_logon("c_reference_cycle_test");
                REQUIRE(ddtable("tccyc001") != nullptr && ddtable("tccyc002") != nullptr);
                const int session = zdb_start_session("s");
                Table a, b;
                a.open("tccyc001", session);
                b.open("tccyc002", session);
                // A(i) = i + 1 refers to B(i - 1) = i; B(i) = i + 1 refers to A(i).
                for (int i = 0; i < c.rows / 2; ++i) {
                    a.set("id", i + 1);
                    a.set("pb", i);
                    REQUIRE(a.exec(kInsert) == 0);
                    b.set("id", i + 1);
                    b.set("pa", i + 1);
                    REQUIRE(b.exec(kInsert) == 0);
                    if (i % 1000 == 999) REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
                }
                REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
                a.set("id", 1);
                REQUIRE(a.exec(kEqLocked) == 0);
                const int deleted = a.exec(kDelete);
                const int code = zdb_errno;
                if (deleted == 0 && zdb_exec_db(C_DB_COMMIT, session) == 0) {
                    std::printf("deleted\n");
                } else {
                    std::printf("refused %d: %s\n", deleted == 0 ? zdb_errno : code, get_zdb_msg());
                    REQUIRE(zdb_exec_db(C_DB_ABORT, session) == 0);
                }
                zdb_logoff();
                std::fflush(stdout);
            });
            std::_Exit(0);
        },
        240);
    expect_ok(r);
    const std::string a_rows = query(1, "SELECT count(*) FROM tccyc001_001");
    const std::string b_rows = query(c.split ? 2 : 1, "SELECT count(*) FROM tccyc002_001");
    if (c.deleted) {
        EXPECT_EQ(r.out, "deleted\n") << r.err;
        EXPECT_EQ(a_rows, "0");
        EXPECT_EQ(b_rows, "0");
        return;
    }
    // A refusal names the reference the cascade was following, and leaves every row.
    EXPECT_EQ(r.out.rfind("refused 1002: ", 0), 0u) << r.out << r.err;
    EXPECT_NE(r.out.find("tccyc00"), std::string::npos) << r.out;
    EXPECT_EQ(a_rows, std::to_string(c.rows / 2));
    EXPECT_EQ(b_rows, std::to_string(c.rows / 2));
}

INSTANTIATE_TEST_SUITE_P(Chains, ReferenceCycle,
                         // The client walks any chain; the driver's cascades reach 2,000 rows deep.
                         ::testing::Values(Case{true, 2000, true}, Case{true, 20000, true},
                                           Case{false, 2000, true}, Case{false, 20000, false}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.split ? "Client" : "Driver") +
                                    std::to_string(info.param.rows);
                         });

}  // namespace
