// A host program written in C (sql_host_program.c) runs a query from parse to close over the
// fake execution trees: its callbacks receive every column image with the depth block
// {depth, 0, 0} and the table records with the modes 0, 1 and 2.
#include <gtest/gtest.h>

#include <string>

#include "sql_host_program.h"
#include "sql_host_support.h"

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

}  // namespace
