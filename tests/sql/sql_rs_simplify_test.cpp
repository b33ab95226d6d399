// The column-usage pass: what each row source hands its input and the trace of class 0x1000.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <regex>

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSProject.h"
#include "db/lib/sql/RowSource/SQLRSSort.h"
#include "sql_rs_support.h"
#include "support/sql_trace_capture.h"

using namespace rstest;

namespace {

// RefreshFlags comes after both setenv calls so that it picks up the new values. The class mask is
// written in octal: "2000" is 2 * 512 = 1024, which is class 0x400.
void SetTraceSettings(const char *vorn) {
    setenv("VORN_SQL_TRACE", vorn, 1);
    setenv("ZT_SQL_TRACE", "0", 1);
    SQLTraceStream::RefreshFlags();
}

// Captures the trace stream (class 0x1000), starting on a fresh line at depth 0.
class SqlRsSimplify : public ::testing::Test {
  protected:
    // The output with every usage address replaced by "@".
    std::string Output() {
        // Addresses differ from run to run, so 8 to 16 hex digits in parentheses become "(@)".
        // "(NULL)", "(in)" and "(out)" do not match and stay as they are.
        return std::regex_replace(capture_.Text(), std::regex("\\((0x)?[0-9a-fA-F]{8,16}\\)"),
                                  "(@)");
    }
    // Octal again: 10000 is 8 to the power 4 = 4096, class 0x1000.
    zdbtest::SqlTraceCapture capture_{"10000"};
    Seen seen;
};

// Expected lines are built from the live serial ids, so the test does not depend on how many row
// sources were created before it.
std::string Id(SQLRowSource *rs) {
    return "[" + std::to_string(rs->GetSerialId()) + "]";
}

}  // namespace

TEST_F(SqlRsSimplify, TheTraceShowsTheUsageInAndOut) {
    Table *table = new Table({IntColumn("a"), IntColumn("b")}, {}, Accepts(), &seen);
    // The condition reads column 1 while the projection above reads column 0. The filter therefore
    // receives usage for 0 and must add 1 before it calls the table.
    auto *filter = new SQLRSFilter(table, Cmp(Col(table, 1), 0, Int(1)));
    auto *project = new SQLRSProject(filter, Items({Col(filter, 0)}), 0);
    auto *sort = new SQLRSSort(project, Keys({{0, -1, 0}}), 1);
    sort->Simplify(nullptr);
    const std::string s = Id(sort), p = Id(project), f = Id(filter);
    EXPECT_EQ(Output(), s + "SQLRSSort: SQLRSSimplifyInfo (NULL) (in)\n" + p +
                            "SQLRSProject: SQLRSSimplifyInfo (NULL) (in)\n" + f +
                            "SQLRSFilter: SQLRSSimplifyInfo (@) (in): SQLRSSimplifyInfo:\n"
                            "   ColumnUsageInfo: 0:[*]\n" +
                            f +
                            "SQLRSFilter: SQLRSSimplifyInfo (@) (out): SQLRSSimplifyInfo:\n"
                            "   ColumnUsageInfo: 0:[*],1:[*]\n" +
                            p + "SQLRSProject: SQLRSSimplifyInfo (NULL) (out)\n" + s +
                            "SQLRSSort: SQLRSSimplifyInfo (NULL) (out)\n");
    // One entry per column id: 0 from the projection, 1 from the filter's condition.
    EXPECT_EQ(seen.usage.size(), 2u);
    delete sort;
}

TEST_F(SqlRsSimplify, WithTheClassOffNothingIsWritten) {
    SetTraceSettings("2000");  // another class (0x400)
    Table *table = new Table({IntColumn("a")}, {}, Accepts(), &seen);
    SQLRowSource *tree = new SQLRSFilter(table, Cmp(Col(table, 0), 0, Int(1)));
    tree->Simplify(nullptr);
    EXPECT_EQ(Output(), "");
    EXPECT_TRUE(seen.usageNone);  // no usage given: none passed on
    delete tree;
}
