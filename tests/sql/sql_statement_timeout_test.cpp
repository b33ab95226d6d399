// The query time-out a statement without one of its own takes from its session: a program that
// logs on, starts a session and runs a statement over the fake execution trees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "db/lib/sql/Common/SQLClock.h"
#include "db/lib/sql/Statement/SQLStatement.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "support/program_steps.h"
#include "support/sql_fake_tree.h"
#include "dbclient/c_logon.h"
#include "platform/al_log.h"
#include "zdb_api.h"

namespace {

int64_t FixedClock() {
    return 3000000000;
}

class SqlSessionTimeOut : public zdbtest::KhuTest {
  protected:
    void SetUp() override {
        khu.write("lib/user/u/uuser1", "usertype: S\npacc: tools\n");
        khu.write("lib/tss_locale6.2", "ISO-8859-1: ISO88591, C\n");
        khu.write("lib/fd6.2.tools", "odtrel:${KHU}/none:${KHU}/dt/7.6\n");
        khu.write("dt/7.6/odtrel/orelease", "");
    }
};

TEST_F(SqlSessionTimeOut, AStatementWithoutTimeOutTakesItsSessionDefault) {
    const std::string tmp = khu.at("tmp");
    const zdbtest::ChildResult r = zdbtest::run_in_child([&] {
        setenv("KHU_USER", "user1", 1);
        setenv("KHU_TMP", tmp.c_str(), 1);
        REQUIRE(zdb_init_api(LOG_TO_FILE, "exec_test", 0, nullptr) == 0);
        REQUIRE(zdb_logon("user1") == 0);
        const int session = zdb_start_session("night");
        REQUIRE(session > 0);
        sqlfake::Installed steps;
        SQLSetWallClock(FixedClock);
        sqlfake::Statement q;
        q.rows = {{1}};
        q.usesSessionStart = true;
        sqlfake::Define("SELECT n", q);
        SQLStatement s;
        REQUIRE(s.Prepare("SELECT n", session, 0) == 0);
        // A session default of 0: the deadline is 0 (none).
        REQUIRE(s.Exec(1, nullptr) == 0 && s.Break() == 0);
        REQUIRE(sqlfake::Log().lastDeadline == 0);
        // The session-start pseudo-parameter holds the time the session started.
        REQUIRE(get_session_time(session) > 0);
        REQUIRE(sqlfake::Log().lastPseudo == "start=" + std::to_string(get_session_time(session)));
        REQUIRE(zdb_set_default_query_timeout(session, 45) == 0);
        REQUIRE(s.Exec(1, nullptr) == 0 && s.Break() == 0);
        REQUIRE(sqlfake::Log().lastDeadline == 3000000045);
        // The statement's own time-out wins, also 0 (no deadline).
        REQUIRE(s.SetTimeOut(0) == 0);
        REQUIRE(s.Exec(1, nullptr) == 0 && s.Break() == 0);
        REQUIRE(sqlfake::Log().lastDeadline == 0);
        REQUIRE(s.Close() == 0);
        REQUIRE(zdb_logoff() == 0);
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
