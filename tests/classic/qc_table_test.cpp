// Table ordering of classic queries: the dependency matrix a parse builds, the levels the ordering
// gives and the cross-dependency report, over the sample dictionary.
#include "classic_test_support.h"
#include "classic/plan/qc_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/model/qc_error.h"
#include "classic/qc_stmt.h"
#include "rowstore/qp_trace.h"
#include "classic/run/qp_walk.h"
#include "dbclient/c_dbres.h"
#include "support/dd_fixture.h"

namespace {

using classictest::record;
using classictest::report_texts;
using classictest::reports;

class OrderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zdbtest::dd_sample_dictionary();
        qp_trace_flags = 0;
        reports().clear();
        previous_ = qc_set_error_function(record);
        saved_dbcinit_ = dbres_dbcinit;
        dbres_dbcinit = 0;  // keep the statement texts
    }
    void TearDown() override {
        if (query_ != nullptr) SqlClose(query_);
        qc_set_error_function(previous_);
        dbres_dbcinit = saved_dbcinit_;
        qp_trace_flags = 0;
    }
    // Parses `text` as the current query (mode 2 keeps it current) and returns its matrix.
    QpTableMatrix *parse(const char *text) {
        std::string buffer = text;
        query_ = SqlParse(buffer.data(), 0, QC_MODE_NAMES);
        EXPECT_NE(query_, nullptr) << (report_texts().empty() ? "" : report_texts()[0]);
        return query_ != nullptr ? query_->dependency_matrix : nullptr;
    }
    QpcTable *table(const char *name) {
        for (QpcSelPart *sel = query_->select_parts; sel != nullptr; sel = sel->next)
            for (QpcTable *t = sel->tables; t != nullptr; t = t->next)
                if (std::string(t->name) == name) return t;
        ADD_FAILURE() << "no table " << name;
        return nullptr;
    }
    std::vector<int> levels(std::initializer_list<const char *> names) {
        std::vector<int> numbers;
        for (const char *n : names) numbers.push_back(table(n)->number);
        return numbers;
    }

    QpcQuery *query_ = nullptr;

  private:
    qc_error_fn previous_ = nullptr;
    int32_t saved_dbcinit_ = 0;
};

const char kTwoTables[] = "select c.code, o.order from tccom001 c, tccom002 o";

TEST_F(OrderTest, OneTableIsNumberedOneWithoutMatrix) {
    EXPECT_EQ(parse("select code from tccom001"), nullptr);
    EXPECT_EQ(table("tccom001")->number, 1);
    EXPECT_EQ(qc_order_tables(nullptr), 0);
}

TEST_F(OrderTest, DependenciesDecideTheLevels) {
    struct Dependency {
        int strength;
        const char *from, *to;
    };
    const struct {
        const char *text;
        std::vector<Dependency> dependencies;
        std::vector<int> levels;  // of c and o
    } cases[] = {
        {kTwoTables, {}, {1, 1}},
        {kTwoTables, {{3, "c", "o"}}, {2, 1}},
        {kTwoTables, {{3, "o", "c"}}, {1, 2}},
        // Mutual soft dependencies of equal cost: the first in matrix order (the last table
        // written comes first), unless another carries the whole ORDER BY.
        {kTwoTables, {{3, "c", "o"}, {3, "o", "c"}}, {2, 1}},
        {"select c.code, o.order from tccom001 c, tccom002 o order by c.code",
         {{3, "c", "o"}, {3, "o", "c"}},
         {1, 2}},
        {"select c.code, o.order from tccom001 c, tccom002 o order by c.code, o.order",
         {{3, "c", "o"}, {3, "o", "c"}},
         {2, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text + std::string(" / ") + std::to_string(c.dependencies.size()));
        QpTableMatrix *m = parse(c.text);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->count, 2);
        for (const Dependency &d : c.dependencies)
            EXPECT_EQ(qc_add_dependency(d.strength, table(d.from), table(d.to)), 0);
        EXPECT_EQ(qc_order_tables(m), 0);
        EXPECT_EQ(levels({"c", "o"}), c.levels);
        EXPECT_EQ(table("c")->flags & QPC_TBL_ORDERED, QPC_TBL_ORDERED);
        EXPECT_TRUE(report_texts().empty());
        SqlClose(query_);
        query_ = nullptr;
    }
}

TEST_F(OrderTest, TheStrongerOfTwoRecordsOfAPairHolds) {
    QpTableMatrix *m = parse(kTwoTables);
    ASSERT_NE(m, nullptr);
    const int c = table("c")->number, o = table("o")->number;
    qc_add_dependency(3, table("c"), table("o"));
    qc_add_dependency(5, table("c"), table("o"));
    qc_add_dependency(4, table("c"), table("o"));
    EXPECT_EQ(m->cells[c * 2 + o], 5);
    EXPECT_EQ(m->cells[o * 2 + c], 0);

    // Recorded before the matrix exists: kept pending, strongest per pair, then taken over.
    query_->dependency_matrix = nullptr;
    qc_add_dependency(5, table("o"), table("c"));
    qc_add_dependency(3, table("o"), table("c"));
    qp_trace_flags = 0x200;
    testing::internal::CaptureStderr();
    ASSERT_EQ(qc_build_matrix(query_), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Table 'o' depends on 'c' val 5\n");
    m = query_->dependency_matrix;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->cells[o * 2 + c], 5);
}

TEST_F(OrderTest, MutualReferencesAreAnUnsupportedCrossDependency) {
    QpTableMatrix *m = parse(kTwoTables);
    ASSERT_NE(m, nullptr);
    qc_add_dependency(QC_DEP_REFERS, table("c"), table("o"));
    qc_add_dependency(QC_DEP_REFERS, table("o"), table("c"));
    EXPECT_EQ(qc_order_tables(m), -1);
    EXPECT_EQ(zdb_errno, 301);
    EXPECT_EQ(report_texts(),
              (std::vector<std::string>{
                  std::string("Unsupported cross dependency detected in query:\n") + kTwoTables,
                  "Table o depends on table c (Refers to)",
                  "Table c depends on table o (Refers to)",
              }));
    // Three tables, the cycle through two of them named by its kinds.
    SqlClose(query_);
    reports().clear();
    m = parse("select c.code from tccom001 c, tccom002 o, tccom003 n");
    ASSERT_NE(m, nullptr);
    qc_add_dependency(QC_DEP_SUBQUERY, table("n"), table("o"));
    qc_add_dependency(QC_DEP_COMPNR, table("o"), table("n"));
    EXPECT_EQ(qc_order_tables(m), -1);
    ASSERT_EQ(report_texts().size(), 3u);
    EXPECT_EQ(report_texts()[1], "Table n depends on table o (Subquery)");
    EXPECT_EQ(report_texts()[2], "Table o depends on table n (Compnr)");
    EXPECT_EQ(table("c")->number, 1);  // ordered before the cycle was met
}

// A table whose conditions the walker refuses (class below 0) costs the ceiling; it is still
// ordered, never left waiting for a level that cannot come.
TEST_F(OrderTest, ATableTheWalkerRefusesIsStillOrdered) {
    // The company number of c taken from a column of c: the walker refuses it.
    QpTableMatrix *m = parse(
        "select c.code, o.order from tccom001 c, tccom002 o "
        "where c._compnr = c.nums");
    ASSERT_NE(m, nullptr);
    ASSERT_LT(qp_restriction_class(table("c")->sel_part, table("c")), 0);
    EXPECT_EQ(qc_order_tables(m), 0);
    EXPECT_EQ(table("c")->flags & QPC_TBL_ORDERED, QPC_TBL_ORDERED);
    EXPECT_EQ(table("o")->flags & QPC_TBL_ORDERED, QPC_TBL_ORDERED);
    EXPECT_EQ(levels({"o", "c"}), (std::vector<int>{1, 1}));
    EXPECT_EQ(table("c")->cost, 9999);
}

TEST_F(OrderTest, MatrixTrace) {
    QpTableMatrix *m = parse(kTwoTables);
    ASSERT_NE(m, nullptr);
    qc_add_dependency(3, table("c"), table("o"));
    testing::internal::CaptureStderr();
    qc_print_matrix(m);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Table      Nr Id Cst Dep |  1 |  2 |\n"
              "---------- -- -- --- --- +----+----+\n"
              "o           1  0   0   0 |  0 |  0 |\n"
              "c           2  1   0   0 |  3 |  0 |\n"
              "---------- -- -- --- --- +----+----+\n");
}

// The free tables of a level are taken cheapest first; among equal costs the table that carries
// the whole ORDER BY comes first, the others keep matrix order (the last table written first).
TEST_F(OrderTest, FreeTablesOfALevelAreTakenCheapestFirst) {
    const struct {
        const char *text;
        std::vector<std::string> handled;
        bool order_by_first;
    } cases[] = {
        {"select a.code, b.order, n.note from tccom001 a, tccom002 b, tccom003 n",
         {"n", "b", "a"},
         false},
        {"select a.code, b.order, n.note from tccom001 a, tccom002 b, tccom003 n order by a.code",
         {"a", "n", "b"},
         true},
        // A table whose conditions restrict it by its unique key is cheaper than the others.
        {"select a.code, b.order, n.note from tccom001 a, tccom002 b, tccom003 n where a.code = "
         "'x'",
         {"a", "n", "b"},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        QpTableMatrix *m = parse(c.text);
        ASSERT_NE(m, nullptr);
        qp_trace_flags = 0x200;
        testing::internal::CaptureStderr();
        EXPECT_EQ(qc_order_tables(m), 0);
        const std::string trace = testing::internal::GetCapturedStderr();
        qp_trace_flags = 0;
        std::vector<std::string> handled;
        const std::string mark = "New Matrix after handling Table: ";
        for (size_t at = trace.find(mark); at != std::string::npos; at = trace.find(mark, at + 1))
            handled.push_back(
                trace.substr(at + mark.size(), trace.find('\n', at) - at - mark.size()));
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(trace.find("Order by defined on table a; handle this table first\n") !=
                      std::string::npos,
                  c.order_by_first)
            << trace;
        EXPECT_EQ(levels({"a", "b", "n"}), (std::vector<int>{1, 1, 1}));
        SqlClose(query_);
        query_ = nullptr;
    }
}

}  // namespace
