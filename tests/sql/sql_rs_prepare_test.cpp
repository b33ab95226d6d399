// The prepared row set: Fetch and SkipRows after the child is drained move one read position
// over the stored rows; a new run reads the child again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/lib/sql/RowSource/SQLRSPrepare.h"
#include "platform/al_env.h"
#include "sql_rs_support.h"
#include "support/khu_root.h"

using namespace rstest;

namespace {

class SqlRsPrepare : public zdbtest::KhuTest {
  protected:
    void SetUp() override { set_khu_tmp(khu.at("tmp").c_str()); }
    // A prepared set over a table of the integers 1 .. count, prepared and executed.
    SQLRSPrepare *Make(int count) {
        std::vector<Row> rows;
        for (int i = 1; i <= count; ++i) rows.push_back({i});
        auto *prepare = new SQLRSPrepare(new Table({IntColumn("a")}, rows, Accepts(), &seen));
        prepare->Prepare(&context);
        prepare->SetMaxRows(-1);
        prepare->Exec();
        return prepare;
    }
    // Runs the steps ("F": Fetch, a number n: SkipRows(n)) and writes what each gave: the row
    // fetched or "end", and "s<skipped>" for a skip.
    static std::string Run(SQLRSPrepare *prepare, const std::vector<std::string> &steps) {
        std::string out;
        for (const std::string &step : steps) {
            if (!out.empty()) out += " ";
            if (step == "F")
                out += prepare->Fetch() ? Show(*prepare->GetValueStoreAddr(0)) : "end";
            else
                out += "s" + std::to_string(prepare->SkipRows(std::stoi(step)));
        }
        return out;
    }
    Seen seen;
    SQLRSPrepareContext context;
};

}  // namespace

TEST_F(SqlRsPrepare, SkipsAfterTheFirstFetchMoveTheReadPosition) {
    struct Case {
        std::vector<std::string> steps;
        const char *out;
    } cases[] = {
        {{"F", "1", "F", "1", "F", "1", "F"}, "1 s1 3 s1 5 s1 end"},
        {{"F", "2", "F", "F", "F", "F"}, "1 s2 4 5 6 end"},
        {{"F", "F", "10", "F"}, "1 2 s4 end"},
        {{"F", "5", "F", "1", "F"}, "1 s5 end s0 end"},
        {{"F", "0", "F", "-1", "F"}, "1 s0 2 s0 3"},
        {{"F", "F", "F", "F", "F", "F", "F", "3"}, "1 2 3 4 5 6 end s0"},
    };
    for (const Case &c : cases) {
        SQLRSPrepare *prepare = Make(6);
        EXPECT_EQ(Run(prepare, c.steps), c.out) << c.out;
        prepare->Break();
        delete prepare;
    }
}

TEST_F(SqlRsPrepare, ANewRunDeliversTheChildsRowsOnce) {
    SQLRSPrepare *prepare = Make(4);
    EXPECT_EQ(Run(prepare, {"F", "1", "F"}), "1 s1 3");
    // Run again without a Break, then after one: every row once, none skipped.
    for (int withBreak = 0; withBreak < 2; ++withBreak) {
        if (withBreak) prepare->Break();
        prepare->Exec();
        EXPECT_EQ(Run(prepare, {"F", "F", "F", "F", "F"}), "1 2 3 4 end") << withBreak;
    }
    prepare->Break();
    delete prepare;
}
