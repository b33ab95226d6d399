// A host program written in C (sql_host_program.c) runs a query from parse to close over the
// fake execution trees: its callbacks receive every column image with the depth block
// {depth, 0, 0} and the table records with the modes 0, 1 and 2.
#include <gtest/gtest.h>

#include <string>

#include "sql_host_program.h"
#include "sql_host_support.h"
#include "support/child_process.h"
#include "support/khu_root.h"
#include "support/program_steps.h"
#include "platform/al_log.h"
#include "zdb_api.h"
#include "zdb_khu.h"

using namespace sqlhost;
using sqlfake::Value;

namespace {

::testing::Environment *const g_tools = ::testing::AddGlobalTestEnvironment(new NewestTools);

using HostProgram = HostTest;

std::string Image(const hp_put &p) {
    return std::string(reinterpret_cast<const char *>(p.image), static_cast<size_t>(p.length));
}

TEST_F(HostProgram, RunsAQueryFromParseToClose) {
    sqlfake::Statement q;
    q.columns = {{"n"}, {"s", ZSQL_STRING, 4}};
    q.rows = {{1, Value::Str("ab")}, {2, Value::Str("wxyz")}};
    q.markers = {{"lim"}, {"p"}};
    q.retryColumn = 0;
    Extras extras;
    extras.stars = {{"ttadv100", 0}, {"tccom010", 1}};
    DefineText("select n, s, ttadv100.*, tccom010.* for update", q, extras);

    hp_log log;
    ASSERT_EQ(hp_run("select n, s, ttadv100.*, tccom010.* for update", &log), 0);
    EXPECT_EQ(log.rows, 2);
    EXPECT_EQ(log.end_errno, 110);
    EXPECT_EQ(log.native_error, 110);
    EXPECT_EQ(log.errors, 1);   // the refused second close
    EXPECT_EQ(log.creates, 5);  // p, :n, :s and the two records, once
    EXPECT_EQ(log.gets, 1);     // p; lim was bound
    EXPECT_EQ(sqlfake::Log().lastCompnr, -1);

    struct Expected {
        sql_extvar var;
        int type;
        std::string image;  // or the record's mode as one digit
        const void *record;
    };
    const Expected expected[] = {
        {1, 3, std::string("\0\0\0\1", 4), nullptr},
        {2, 6, "ab  ", nullptr},
        {10, 0, "0", hp_read_record},
        {11, 0, "1", hp_update_record},
        {1, 3, std::string("\0\0\0\2", 4), nullptr},
        {2, 6, "wxyz", nullptr},
        {10, 0, "0", hp_read_record},
        {11, 0, "2", hp_update_record},  // after the saved retry point
    };
    ASSERT_EQ(log.put_count, 8);
    for (int i = 0; i < 8; ++i) {
        const hp_put &p = log.puts[i];
        const Expected &e = expected[i];
        EXPECT_EQ(p.var, e.var) << i;
        EXPECT_EQ(p.host_type, e.type) << i;
        if (e.record == nullptr) {
            ASSERT_TRUE(p.has_depth) << i;
            EXPECT_EQ(Image(p), e.image) << i;
            EXPECT_EQ(p.depth[0], 1) << i;
            EXPECT_EQ(p.depth[1], 0) << i;
            EXPECT_EQ(p.depth[2], 0) << i;
        } else {
            EXPECT_FALSE(p.has_depth) << i;
            EXPECT_EQ(p.record, e.record) << i;
            EXPECT_EQ(std::to_string(p.length), e.image) << i;
        }
    }
}

// The program ends a session while it holds handles of its statements: one parsed, one with an
// open cursor, one fetched to the end. Each handle keeps failing cleanly until it is closed, by
// zdb_stop_session and by zdb_logoff alike, also when the statements' trees fail to stop (run
// under AddressSanitizer too: nothing is read after it was freed).
class HostSessions : public HostTest {
  protected:
    zdbtest::KhuRoot khu;
};

int LogOff(int) {
    return zdb_logoff();
}

TEST_F(HostSessions, HandlesOutliveTheEndOfTheirSession) {
    khu.write("lib/user/u/uuser1", "usertype: S\npacc: tools\n");
    khu.write("lib/tss_locale6.2", "ISO-8859-1: ISO88591, C\n");
    khu.write("lib/fd6.2.tools", "odtrel:${KHU}/none:${KHU}/dt/7.6\n");
    khu.write("dt/7.6/odtrel/orelease", "");
    sqlfake::Statement q;
    q.columns = {{"n"}, {"s", ZSQL_STRING, 4}};
    q.rows = {{1, Value::Str("ab")}, {2, Value::Str("cd")}};
    q.markers = {{"lim"}};
    Extras extras;
    extras.stars = {{"ttadv100", 0}};
    DefineText("select n, s, ttadv100.* where n < :lim", q, extras);
    // Its trees fail to stop: the end of the session logs that and goes on.
    q.failAt = "Break";
    DefineText("select n, s, ttadv100.* where n <= :lim", q, extras);
    const std::string tmp = khu.at("tmp");
    for (const int run : {0, 1, 2, 3}) {
        const bool logoff = run % 2 == 1;
        const char *text = run < 2 ? "select n, s, ttadv100.* where n < :lim"
                                   : "select n, s, ttadv100.* where n <= :lim";
        SCOPED_TRACE(std::string(logoff ? "zdb_logoff " : "zdb_stop_session ") + text);
        const zdbtest::ChildResult r = zdbtest::run_in_child([&] {
            setenv("KHU_USER", "user1", 1);
            setenv("KHU_TMP", tmp.c_str(), 1);
            // The root may have been read before by another test of this program.
            set_khu(khu.path().c_str());
            REQUIRE(zdb_init_api(LOG_TO_FILE, "host_test", 0, nullptr) == 0);
            REQUIRE(zdb_logon("user1") == 0);
            const int session = zdb_start_session("night");
            const int other = zdb_start_session("day");
            REQUIRE(session > 0 && other > 0);
            hp_log log;
            const int step = hp_across_session_end(
                text, session, logoff ? LogOff : zdb_stop_session, logoff ? 0 : other, &log);
            if (step != 0) std::printf("step %d\n", step);
            REQUIRE(step == 0);
            if (!logoff) REQUIRE(zdb_logoff() == 0);
        });
        EXPECT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
    }
}

}  // namespace
