// Our driver's translation of subqueries: EXISTS, IN and scalar subqueries read from a token
// string and written into the SQL of the row source that holds them, a reference of level -k
// reading the input k levels out. Run on an SQLite database of the test's own, with the table "t"
// (n, s) scanned inside and outside the subquery, so that a reference resolved by name to the
// wrong table would show.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "servers/driver/driver_sql_expr.h"
#include "servers/driver/driver_sql_tokens.h"
#include "servers/driver/driver_sql_tree.h"
#include "servers/driver/driver_sql_writer.h"
#include "support/driver_database.h"
#include "support/driver_sql_nodes.h"

namespace {

using driver::RsNode;
using driver::SqlNode;
using zdbtest::Binary;
using zdbtest::ColumnRef;
using zdbtest::IntegerConst;
using zdbtest::TableScan;

std::unique_ptr<SqlNode> OuterRef(int column, int level) {
    auto n = ColumnRef(column);
    n->level = static_cast<uint16_t>(static_cast<int16_t>(level));
    return n;
}

std::unique_ptr<SqlNode> Not(std::unique_ptr<SqlNode> operand) {
    auto n = std::make_unique<SqlNode>();
    n->token = driver::kTokScNot;
    n->args.push_back(std::move(operand));
    return n;
}

std::unique_ptr<SqlNode> Exists(std::unique_ptr<RsNode> subquery) {
    auto n = std::make_unique<SqlNode>();
    n->token = driver::kTokScExists;
    n->subquery = std::move(subquery);
    return n;
}

std::unique_ptr<SqlNode> In(std::unique_ptr<SqlNode> value, std::unique_ptr<RsNode> subquery) {
    auto n = std::make_unique<SqlNode>();
    n->token = driver::kTokScInSubquery;
    n->args.push_back(std::move(value));
    n->subquery = std::move(subquery);
    return n;
}

std::unique_ptr<SqlNode> Scalar(std::unique_ptr<RsNode> subquery) {
    auto n = std::make_unique<SqlNode>();
    n->token = driver::kTokVeScalarSubquery;
    n->subquery = std::move(subquery);
    return n;
}

std::unique_ptr<RsNode> Filter(std::unique_ptr<SqlNode> condition, std::unique_ptr<RsNode> input) {
    auto n = std::make_unique<RsNode>();
    n->token = driver::kTokRsFilter;
    n->condition = std::move(condition);
    n->inputs.push_back(std::move(input));
    return n;
}

std::unique_ptr<RsNode> Project(std::vector<std::unique_ptr<SqlNode>> exprs,
                                std::unique_ptr<RsNode> input, bool distinct = false) {
    auto n = std::make_unique<RsNode>();
    n->token = driver::kTokRsProject;
    n->exprs = std::move(exprs);
    n->distinct = distinct;
    n->inputs.push_back(std::move(input));
    return n;
}

template <typename... T>
std::vector<std::unique_ptr<SqlNode>> Exprs(T... e) {
    std::vector<std::unique_ptr<SqlNode>> out;
    (out.push_back(std::move(e)), ...);
    return out;
}

// SELECT n FROM t WHERE <condition>: the rows of t that pass.
std::unique_ptr<RsNode> Where(std::unique_ptr<SqlNode> condition) {
    return Project(Exprs(ColumnRef(0)), Filter(std::move(condition), TableScan()));
}

// A text content inside a subquery reads the texts table of its company like one outside: the
// statement scans that table once, however many text contents name the company.
TEST(DriverSqlSubqueryTexts, TextContentsInsideSubqueriesNameTheirTextsTables) {
    auto text = [](int company) {
        auto n = std::make_unique<SqlNode>();
        n->token = driver::kTokVeTextContent;
        n->number = company;
        n->args.push_back(ColumnRef(0));
        n->args.push_back(ColumnRef(1));
        return n;
    };
    auto inner = Exists(
        Filter(Binary(driver::kTokScEquals, text(7), Scalar(Project(Exprs(text(3)), TableScan()))),
               TableScan()));
    auto root = Project(Exprs(text(7)), Filter(std::move(inner), TableScan()));
    std::vector<std::unique_ptr<RsNode>> scans;
    driver::text_tables(*root, &scans);
    std::vector<std::string> named;
    for (const auto &scan : scans)
        named.push_back(scan->table + " " + std::to_string(scan->company));
    EXPECT_EQ(named, (std::vector<std::string>{"zttxt010 7", "zttxt010 3"}));
}

class DriverSqlSubquery : public zdbtest::DriverSqlTableTest {
  protected:
    std::vector<std::string> rows(const RsNode &root) {
        return zdbtest::SqliteRowTexts(db_, Translate(root).sql);
    }
    // The first error of running the translation of `root` ("" when it runs through).
    std::string failure(const RsNode &root) {
        sqlite3_stmt *stmt = nullptr;
        const std::string sql = Translate(root).sql;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
        sqlite3_finalize(stmt);
        return error;
    }
    // SQLite's plan of the translation of `root`: the details of its lines, one a line.
    std::string plan(const RsNode &root) {
        std::string details;
        for (const std::string &row :
             zdbtest::SqliteRowTexts(db_, "EXPLAIN QUERY PLAN " + Translate(root).sql))
            details += row.substr(row.rfind('|') + 1) + "\n";
        return details;
    }
    void add_null_row() {
        ASSERT_EQ(sqlite3_exec(db_, "INSERT INTO t VALUES (NULL, 'z')", nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
};

// A subquery over the table of its outer query: the reference of level -1 reads the outer row,
// not the subquery's own row of the same name.
TEST_F(DriverSqlSubquery, ACorrelatedReferenceReadsTheOuterRow) {
    // Rows of t with a larger n in t: 3 and -7.
    auto larger = Exists(
        Filter(Binary(driver::kTokScGreaterThan, ColumnRef(0), OuterRef(0, -1)), TableScan()));
    EXPECT_EQ(rows(*Where(std::move(larger))), (std::vector<std::string>{"3", "-7"}));
    // Two levels: rows of t with a row in t (any) for which a row in t is below the outermost n.
    auto below =
        Exists(Filter(Binary(driver::kTokScLessThan, ColumnRef(0), OuterRef(0, -2)), TableScan()));
    EXPECT_EQ(rows(*Where(Exists(Filter(std::move(below), TableScan())))),
              (std::vector<std::string>{"3", "5"}));
    // In the select list: the count of larger n per row, as a scalar subquery's value.
    auto counted = Scalar(Project(
        Exprs(IntegerConst(1)),
        Filter(Binary(driver::kTokScGreaterThan, ColumnRef(0), OuterRef(0, -1)), TableScan())));
    // 3 has one larger (5), 5 none; -7 has two: a second row.
    EXPECT_EQ(failure(*Project(Exprs(std::move(counted)), TableScan())),
              "21000:310 SQL: Cardinality violation");
}

// IN over rows with a NULL: TRUE for a member, else UNKNOWN, so NOT IN keeps nothing; over no row
// FALSE, also for a NULL value.
TEST_F(DriverSqlSubquery, InFollowsThreeValuedLogic) {
    add_null_row();
    auto all = [] { return Project(Exprs(ColumnRef(0)), TableScan()); };
    auto none = [] {
        return Project(Exprs(ColumnRef(0)),
                       Filter(Binary(driver::kTokScGreaterThan, ColumnRef(0), IntegerConst(100)),
                              TableScan()));
    };
    EXPECT_EQ(rows(*Where(In(ColumnRef(0), all()))), (std::vector<std::string>{"3", "-7", "5"}));
    EXPECT_TRUE(rows(*Where(Not(In(ColumnRef(0), all())))).empty());
    EXPECT_EQ(rows(*Where(Not(In(ColumnRef(0), none())))),
              (std::vector<std::string>{"3", "-7", "5", "NULL"}));
    // A scalar subquery without a row is NULL.
    EXPECT_EQ(rows(*Project(Exprs(Scalar(none())),
                            Filter(Binary(driver::kTokScEquals, ColumnRef(0), IntegerConst(3)),
                                   TableScan()))),
              (std::vector<std::string>{"NULL"}));
}

// The join of t with t (columns n, s, then n, s) on `condition`, delivering both n.
std::unique_ptr<RsNode> JoinOn(uint8_t type, std::unique_ptr<SqlNode> condition) {
    auto join = std::make_unique<RsNode>();
    join->token = driver::kTokRsJoin;
    join->join_type = type;
    join->condition = std::move(condition);
    join->inputs.push_back(TableScan());
    join->inputs.push_back(TableScan());
    return Project(Exprs(ColumnRef(0), ColumnRef(2)), std::move(join));
}

std::unique_ptr<SqlNode> And(std::unique_ptr<SqlNode> a, std::unique_ptr<SqlNode> b) {
    auto n = std::make_unique<SqlNode>();
    n->token = driver::kTokScAnd;
    n->args.push_back(std::move(a));
    n->args.push_back(std::move(b));
    return n;
}

// Subqueries in the condition of a join and of a constant outer join read the joined rows (the
// value of an IN, and references of level -1), each input named as a correlated FROM item.
TEST_F(DriverSqlSubquery, SubqueriesInJoinConditionsReadTheJoinedRows) {
    const auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const auto positive = [] {
        return Where(Binary(driver::kTokScGreaterThan, ColumnRef(0), IntegerConst(0)));
    };
    // LEFT JOIN ON r.n = l.n AND r.n IN (positive n): -7 finds no partner.
    EXPECT_EQ(sorted(rows(*JoinOn(1, And(Binary(driver::kTokScEquals, ColumnRef(2), ColumnRef(0)),
                                         In(ColumnRef(2), positive()))))),
              (std::vector<std::string>{"-7|NULL", "3|3", "5|5"}));
    // INNER JOIN ON EXISTS (a row of t whose n is r.n and above l.n).
    auto above =
        Exists(Filter(And(Binary(driver::kTokScEquals, ColumnRef(0), OuterRef(2, -1)),
                          Binary(driver::kTokScGreaterThan, ColumnRef(0), OuterRef(0, -1))),
                      TableScan()));
    EXPECT_EQ(sorted(rows(*JoinOn(0, std::move(above)))),
              (std::vector<std::string>{"-7|3", "-7|5", "3|5"}));
    // FROM (SELECT 1) LEFT JOIN t ON n IN (n above 3): the row of 5; above 10: one of NULLs.
    for (const int bound : {3, 10}) {
        auto join = std::make_unique<RsNode>();
        join->token = driver::kTokRsConstLeftOuterJoin;
        join->condition =
            In(ColumnRef(0),
               Where(Binary(driver::kTokScGreaterThan, ColumnRef(0), IntegerConst(bound))));
        join->inputs.push_back(TableScan());
        EXPECT_EQ(rows(*Project(Exprs(ColumnRef(0)), std::move(join))),
                  (std::vector<std::string>{bound == 3 ? "5" : "NULL"}));
    }
}

// IN is SQLite's own IN: over a subquery that does not read the outer row its list is built once
// per execution (the plan has no correlated subquery); over one that does, anew per row. A text
// value meets the rows its collation calls equal ('a' meets 'a  ').
TEST_F(DriverSqlSubquery, InIsSqlitesOwnListBuiltOnceUnlessCorrelated) {
    ASSERT_EQ(sqlite3_exec(db_, "INSERT INTO t VALUES (9, 'a  ')", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // s IN (SELECT s FROM t WHERE n = -7): 'a' and 'a  '.
    auto texts = Where(In(
        ColumnRef(1), Project(Exprs(ColumnRef(1)),
                              Filter(Binary(driver::kTokScEquals, ColumnRef(0), IntegerConst(-7)),
                                     TableScan()))));
    EXPECT_EQ(rows(*texts), (std::vector<std::string>{"-7", "9"}));
    EXPECT_NE(plan(*texts).find("LIST SUBQUERY"), std::string::npos) << plan(*texts);
    EXPECT_EQ(plan(*texts).find("CORRELATED"), std::string::npos) << plan(*texts);
    // n + 2 IN (SELECT n FROM t): 3 only.
    auto sums = Where(In(Binary(driver::kTokVeAdd, ColumnRef(0), IntegerConst(2)),
                         Project(Exprs(ColumnRef(0)), TableScan())));
    EXPECT_EQ(rows(*sums), (std::vector<std::string>{"3"}));
    // n IN (SELECT n FROM t WHERE n < outer n): none; the list is the outer row's.
    auto below = Where(In(
        ColumnRef(0), Project(Exprs(ColumnRef(0)),
                              Filter(Binary(driver::kTokScLessThan, ColumnRef(0), OuterRef(0, -1)),
                                     TableScan()))));
    EXPECT_TRUE(rows(*below).empty());
    EXPECT_NE(plan(*below).find("CORRELATED LIST SUBQUERY"), std::string::npos) << plan(*below);
}

// A filter or a projection whose subqueries read its input reads an input of the table's stored
// columns in its own plan: SQLite copies no row of it through a subquery first (its plan has no
// co-routine or materialisation of the input). An input that computes a value keeps its subquery,
// so that the value is computed once per row. The rows are those of the outer query either way.
TEST_F(DriverSqlSubquery, SubqueriesReadAnInputOfStoredColumnsInTheOuterPlan) {
    // Whether t holds a row whose n is the outer row's.
    const auto holds = [] {
        return Exists(
            Filter(Binary(driver::kTokScEquals, ColumnRef(0), OuterRef(0, -1)), TableScan()));
    };
    const struct {
        const char *name;
        std::function<std::unique_ptr<RsNode>()> make;
        bool copied;
        std::vector<std::string> rows;  // sorted
    } cases[] = {
        {"EXISTS over the table",
         [] {
             return Where(Exists(Filter(
                 Binary(driver::kTokScGreaterThan, ColumnRef(0), OuterRef(0, -1)), TableScan())));
         },
         false,
         {"-7", "3"}},
        {"IN over the table",
         [] {
             return Where(In(ColumnRef(0), Where(Binary(driver::kTokScGreaterThan, ColumnRef(0),
                                                        IntegerConst(0)))));
         },
         false,
         {"3", "5"}},
        {"a scalar subquery in the select list",
         [] {
             return Project(Exprs(Scalar(Project(
                                Exprs(ColumnRef(1)),
                                Filter(Binary(driver::kTokScEquals, ColumnRef(0), OuterRef(0, -1)),
                                       TableScan())))),
                            TableScan());
         },
         false,
         {"a", "b", "c"}},
        {"EXISTS over a projection of n + 2",
         [&holds] {
             return Filter(holds(),
                           Project(Exprs(Binary(driver::kTokVeAdd, ColumnRef(0), IntegerConst(2))),
                                   TableScan()));
         },
         true,
         {"5"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<RsNode> root = c.make();
        const std::string details = plan(*root);
        // The input's subquery ("zdb_o...") as a co-routine or materialised.
        const bool copied = details.find(" zdb_o") != std::string::npos;
        EXPECT_EQ(copied, c.copied) << details << Translate(*root).sql;
        std::vector<std::string> got = rows(*root);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.rows);
    }
}

// Subqueries nested in subqueries: each is written once, so the SQL text grows by the same
// amount per level, and the nested predicates still give their rows.
TEST_F(DriverSqlSubquery, NestedSubqueriesGrowTheTextLinearly) {
    // n IN (SELECT n FROM t WHERE n IN (SELECT n FROM t WHERE ... n > -100)), `depth` INs.
    auto nestedIn = [](int depth) {
        auto condition = Binary(driver::kTokScGreaterThan, ColumnRef(0), IntegerConst(-100));
        for (int i = 0; i < depth; ++i) condition = In(ColumnRef(0), Where(std::move(condition)));
        return Where(std::move(condition));
    };
    // (SELECT (SELECT ... (SELECT n FROM t WHERE n = 5) ...) FROM t WHERE n = 5), `depth` deep.
    auto nestedScalar = [](int depth) {
        auto value = ColumnRef(0);
        for (int i = 0; i < depth; ++i)
            value = Scalar(Project(
                Exprs(std::move(value)),
                Filter(Binary(driver::kTokScEquals, ColumnRef(0), IntegerConst(5)), TableScan())));
        return Project(
            Exprs(std::move(value)),
            Filter(Binary(driver::kTokScEquals, ColumnRef(0), IntegerConst(3)), TableScan()));
    };
    for (const auto &nested : {std::function<std::unique_ptr<RsNode>(int)>(nestedIn),
                               std::function<std::unique_ptr<RsNode>(int)>(nestedScalar)}) {
        std::vector<size_t> sizes;
        for (int depth : {1, 2, 7, 8}) sizes.push_back(Translate(*nested(depth)).sql.size());
        const size_t step = sizes[1] - sizes[0];
        EXPECT_LE(sizes[3] - sizes[2], step + 8) << Translate(*nested(8)).sql;
    }
    EXPECT_EQ(rows(*nestedIn(8)), (std::vector<std::string>{"3", "-7", "5"}));
    EXPECT_EQ(rows(*nestedScalar(8)), (std::vector<std::string>{"5"}));
}

// A correlated reference that lands inside a common table expression of the subquery's block
// reads the outer row there too; where no level k out exists, the translation refuses, naming
// the token.
TEST_F(DriverSqlSubquery, ReferencesInsideFromItemsReadTheOuterRowOthersAreRefused) {
    const auto resolve = [&](const RsNode &) { return &table_; };
    // The outer value in a DISTINCT projection that a filter above makes a subquery of its own:
    // rows of t for which some n + the outer n is positive (3 and 5, not -7).
    auto inner = Filter(Binary(driver::kTokScGreaterThan, ColumnRef(0), IntegerConst(0)),
                        Project(Exprs(Binary(driver::kTokVeAdd, ColumnRef(0), OuterRef(0, -1))),
                                TableScan(), true));
    EXPECT_EQ(rows(*Where(Exists(std::move(inner)))), (std::vector<std::string>{"3", "5"}));
    driver::Translation t;
    std::string why;
    EXPECT_EQ(driver::translate_query(
                  *Where(Binary(driver::kTokScEquals, OuterRef(0, -1), IntegerConst(1))), resolve,
                  {}, &t, &why),
              driver::TreeError::kNotServed);
    EXPECT_EQ(why, "a column reference of level -1 is not served by this driver here");
}

// The token form: IN reads its value, then the subquery's row source; EXISTS and the scalar
// subquery their row source; a subquery cut off is malformed.
TEST_F(DriverSqlSubquery, TheTreeReaderTakesTheSubqueriesRowSources) {
    auto scan = [](driver::TokenWriter &w) {
        w.token(driver::kTokRsTable)
            .memory(std::string("t"))
            .bs2(1)
            .token(driver::kTokNoIndexHints);
    };
    driver::TokenWriter w;
    w.token(driver::kTokRsFilter).token(driver::kTokScAnd).bs2(2);
    w.token(driver::kTokScExists);
    scan(w);
    w.token(driver::kTokScInSubquery).token(driver::kTokVeColRef).bs2(0).bs2(0);
    scan(w);
    scan(w);
    std::unique_ptr<RsNode> root;
    std::string why;
    ASSERT_EQ(driver::read_query_tree(w.bytes(), &root, &why), driver::TreeError::kNone) << why;
    ASSERT_EQ(root->condition->args.size(), 2u);
    EXPECT_NE(root->condition->args[0]->subquery, nullptr);
    EXPECT_EQ(root->condition->args[1]->args.size(), 1u);
    EXPECT_NE(root->condition->args[1]->subquery, nullptr);
    std::vector<const RsNode *> scans;
    driver::scanned_tables(*root, &scans);
    EXPECT_EQ(scans.size(), 3u);
    const std::string bytes = w.bytes();
    for (size_t cut = 1; cut < bytes.size(); ++cut)
        EXPECT_EQ(driver::read_query_tree(bytes.substr(0, cut), &root, &why),
                  driver::TreeError::kMalformed)
            << cut;
}

}  // namespace
