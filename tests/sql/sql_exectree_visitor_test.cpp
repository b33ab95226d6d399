// The questions asked of execution trees through visitors: on which single database instance a
// subtree runs, whether an expression depends on the current or an enclosing row, whether it is
// constant for a whole execution; and the text of a CAST target type.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCFunction.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCOperators.h"
#include "db/lib/sql/RowSource/SQLDBInstance.h"
#include "db/lib/sql/RowSource/SQLGetDBInstanceVisitor.h"
#include "db/lib/sql/RowSource/SQLIsConstantVisitor.h"
#include "db/lib/sql/RowSource/SQLIsVariableVisitor.h"
#include "db/lib/sql/RowSource/SQLRSCloner.h"
#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSJoin.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"
#include "db/lib/sql/RowSource/SQLRSUnion.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "sql_tree_support.h"

using namespace sqltree;

namespace {

SQLColumnDescriptor Descriptor() {
    return SQLColumnDescriptor("c", ZSQL_INTEGER, 1);
}
SQLRSSCValueExpr *Column(int column, int level = 0) {
    return new SQLRSSCColumnRef(Descriptor(), level, column);
}
SQLRSSCSearchCond *Equal(SQLRSSCValueExpr *left, SQLRSSCValueExpr *right) {
    pSQLRSSCValueExprList *l = new pSQLRSSCValueExprList(), *r = new pSQLRSSCValueExprList();
    l->Append(left);
    r->Append(right);
    return new SQLRSSCComparison(l, 0, r);
}
SQLRowSource *Fetch(const char *table = "tccom001") {
    return new SQLRSNetFetch(table, 0, nullptr);
}
// EXISTS (SELECT * FROM tccom001 WHERE <condition>): the condition one subquery level down.
SQLRSSCSearchCond *ExistsWhere(SQLRSSCSearchCond *condition) {
    return new SQLRSSCExists(new SQLRSFilter(Fetch(), condition));
}

class SqlExecTreeVisitors : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { TwoDriverSetup(); }
};

// (1 when an instance was recorded, single) after the walk over a subtree, with a copy of the
// instance; deletes the subtree.
std::pair<int, int> InstanceOf(SQLRowSource *tree, SQLDBInstance *copy) {
    SQLGetDBInstanceVisitor visitor;
    tree->Accept(&visitor);
    if (visitor.GetDBInstance() != nullptr) *copy = *visitor.GetDBInstance();
    const std::pair<int, int> result(visitor.GetDBInstance() != nullptr, visitor.IsSingle());
    delete tree;
    return result;
}

TEST_F(SqlExecTreeVisitors, SubtreeRunsOnOneInstanceOnlyWhenEveryFetchNamesTheSameServers) {
    const SQLDBInstance first(0, "tccom001");  // tccom001 and tccom003 share a driver
    SQLDBInstance found = first;

    auto same = InstanceOf(new SQLRSUnion(Fetch("tccom001"), Fetch("tccom003"), 1), &found);
    EXPECT_EQ(same.first, 1);
    EXPECT_EQ(same.second, 1);
    EXPECT_TRUE(found == first);

    // Two server lists: no instance, and a third fetch on the first list does not bring it back.
    auto two = InstanceOf(
        new SQLRSJoin(0, new SQLRSUnion(Fetch("tccom001"), Fetch("tccom002"), 1), Fetch(), nullptr),
        &found);
    EXPECT_EQ(two.first, 0);
    EXPECT_EQ(two.second, 0);

    // A fetch of another driver inside a subquery of a condition counts too.
    auto sub = InstanceOf(new SQLRSFilter(Fetch(), new SQLRSSCExists(Fetch("tccom002"))), &found);
    EXPECT_EQ(sub.first, 0);

    // A company cloner never runs on one instance, whatever its template reads.
    SQLParameter compnr(ZSQL_INTEGER), closing(ZSQL_INTEGER);
    List<SQLParameter *> parameters;
    parameters.Append(&compnr);
    auto cloned = InstanceOf(
        new SQLRSJoin(0, Fetch(), new SQLRSCloner(&parameters, Fetch(), &closing), nullptr),
        &found);
    EXPECT_EQ(cloned.first, 0);
    EXPECT_EQ(cloned.second, 0);

    // No fetch at all: nothing recorded, nothing contradicted.
    auto none = InstanceOf(new TestRowSource(), &found);
    EXPECT_EQ(none.first, 0);
    EXPECT_EQ(none.second, 1);
}

struct Dependence {
    int variable;
    int constant;
};

// Both tests over one expression or condition, each from depth 0 with a fresh visitor.
template <class Tree>
Dependence Depends(Tree *tree) {
    SQLIsVariableVisitor variable;
    tree->Accept(&variable);
    SQLIsConstantVisitor constant;
    tree->Accept(&constant);
    EXPECT_EQ(variable.GetSubqueryDepth(), 0);
    EXPECT_EQ(variable.GetStackCount(), 0);
    EXPECT_EQ(constant.GetStackCount(), 0);
    delete tree;
    return {variable.GetResult(), constant.GetResult()};
}

TEST_F(SqlExecTreeVisitors, VariableAndConstantFollowLevelsDepthsParametersAndFetches) {
    SQLParameter p(ZSQL_INTEGER), compnr(ZSQL_INTEGER), closing(ZSQL_INTEGER);
    List<SQLParameter *> parameters;
    parameters.Append(&compnr);
    // A fetch that carries a correlated outer reference of level -1, or a statement parameter.
    auto correlatedFetch = [] {
        SQLRSNetFetch *fetch = new SQLRSNetFetch("tccom001", 0, nullptr);
        fetch->GetOuterRefs().FindOrAdd(-1, 2);
        return fetch;
    };
    auto parameterFetch = [&p] {
        SQLRSNetFetch *fetch = new SQLRSNetFetch("tccom001", 0, nullptr);
        fetch->GetParameters().Append(&p);
        return fetch;
    };
    struct Case {
        const char *what;
        std::function<SQLRSSCSearchCond *()> build;
        Dependence expected;
    };
    const Case cases[] = {
        {"own column at depth 0",
         [] { return Equal(Column(1), new SQLRSSCIntegerConst(5)); },
         {1, 0}},
        {"constants",
         [] { return Equal(new SQLRSSCIntegerConst(1), new SQLRSSCIntegerConst(5)); },
         {0, 1}},
        {"parameter",
         [&p] { return Equal(new SQLRSSCParameterRef(&p), new SQLRSSCIntegerConst(5)); },
         {0, 0}},
        {"level -1 at depth 1",
         [] { return ExistsWhere(Equal(Column(0), Column(2, -1))); },
         {1, 0}},
        {"level 0 at depth 1", [] { return ExistsWhere(Equal(Column(0), Column(2))); }, {0, 1}},
        {"level -2 at depth 1",
         [] { return ExistsWhere(Equal(Column(0), Column(2, -2))); },
         {1, 0}},
        // The middle block's column, read two levels down: inside the tree, not of its row.
        {"level -1 at depth 2",
         [] { return ExistsWhere(ExistsWhere(Equal(Column(0), Column(2, -1)))); },
         {0, 1}},
        {"correlated fetch at depth 1",
         [&] { return new SQLRSSCExists(correlatedFetch()); },
         {1, 0}},
        {"correlated fetch at depth 2",
         [&] { return ExistsWhere(new SQLRSSCExists(correlatedFetch())); },
         {0, 1}},
        {"fetch with a parameter", [&] { return new SQLRSSCExists(parameterFetch()); }, {0, 0}},
        // The variability test enters a cloner's template; a cloner is never constant.
        {"correlated cloner template",
         [&] {
             return new SQLRSSCExists(new SQLRSCloner(
                 &parameters, new SQLRSFilter(Fetch(), Equal(Column(0), Column(1, -1))), &closing));
         },
         {1, 0}},
        {"uncorrelated cloner template",
         [&] {
             return new SQLRSSCExists(new SQLRSCloner(
                 &parameters, new SQLRSFilter(Fetch(), Equal(Column(0), Column(1))), &closing));
         },
         {0, 0}},
    };
    for (const Case &c : cases) {
        const Dependence d = Depends(c.build());
        EXPECT_EQ(d.variable, c.expected.variable) << c.what;
        EXPECT_EQ(d.constant, c.expected.constant) << c.what;
    }
}

// The patterns of LIKE: a string constant is compiled once, a correlated scalar subquery is not.
TEST_F(SqlExecTreeVisitors, LikePatternIsConstantOnlyWithoutCorrelation) {
    const Dependence constant = Depends<SQLRSSCValueExpr>(new SQLRSSCStringConst(2, "a%"));
    EXPECT_EQ(constant.constant, 1);
    const Dependence correlated = Depends<SQLRSSCValueExpr>(
        new SQLRSSCScalarSubquery(new SQLRSFilter(Fetch(), Equal(Column(0), Column(3, -1)))));
    EXPECT_EQ(correlated.constant, 0);
    EXPECT_EQ(correlated.variable, 1);
    const Dependence own = Depends<SQLRSSCValueExpr>(new SQLRSSCScalarSubquery(
        new SQLRSFilter(Fetch(), Equal(Column(0), new SQLRSSCIntegerConst(3)))));
    EXPECT_EQ(own.constant, 1);
    EXPECT_EQ(own.variable, 0);
    // The whole predicate over a column of the current row is variable.
    const Dependence like = Depends<SQLRSSCSearchCond>(
        new SQLRSSCLike(Column(1), new SQLRSSCStringConst(2, "a%"), nullptr, 1));
    EXPECT_EQ(like.variable, 1);
}

TEST(SqlCastType, TextNamesTheTargetType) {
    struct Case {
        SQLCastType type;
        const char *text;
    };
    const Case cases[] = {
        {{ZSQL_STRING, 10, 1}, "CHAR(10)"},  {{ZSQL_STRING, 10, 0}, "VARCHAR(10)"},
        {{ZSQL_STRING, 0, 0}, "VARCHAR(0)"}, {{ZSQL_INTEGER, 0, 0}, "INTEGER"},
        {{ZSQL_DATE, 4, 1}, "DATE"},         {{ZSQL_TIMESTAMP, 0, 0}, "TIMESTAMP"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(c.type.Text(), c.text);
        Trace trace;
        c.type.Print();
        SQLTraceStream::Instance().EndLine();
        EXPECT_EQ(trace.Text(), std::string(c.text) + "\n");
    }
    // One process-wide buffer: the next call overwrites the text.
    const char *first = SQLCastType{ZSQL_STRING, 5, 1}.Text();
    SQLCastType{ZSQL_STRING, 7, 0}.Text();
    EXPECT_STREQ(first, "VARCHAR(7)");
}

}  // namespace
