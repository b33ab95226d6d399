// Visitors over execution trees: whether a condition runs on one driver (fetches of subqueries,
// text contents, company cloners), the parameters a condition uses, the walk of deep join trees
// and of the operands of CASE, CAST, the multi-language functions and scalar subqueries.
#include <gtest/gtest.h>

#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCCase.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCFunction.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCTextContent.h"
#include "db/lib/sql/RowSource/SQLDBInstance.h"
#include "db/lib/sql/RowSource/SQLRSCloner.h"
#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSJoin.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"
#include "db/lib/sql/VTNode/SQLDBInstanceVisitors.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "sql_tree_support.h"
#include "zdb_errno.h"

using namespace sqltree;

namespace {

// Tests build their trees from heap nodes and delete only the root, so a node passed to a
// constructor must not be deleted or reused by the test.
class SqlVisitors : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite; the driver comparisons below depend on which
    // tables this setup gives to which driver.
    static void SetUpTestSuite() { TwoDriverSetup(); }

    static SQLColumnDescriptor Descriptor() { return SQLColumnDescriptor("c", ZSQL_INTEGER, 1); }
    // The tests pass a level of -1 only inside a subquery's filter; everywhere else it stays 0.
    static SQLRSSCValueExpr *Column(int column, int level = 0) {
        return new SQLRSSCColumnRef(Descriptor(), level, column);
    }
    static pSQLRSSCValueExprList *ListOf(SQLRSSCValueExpr *expression) {
        pSQLRSSCValueExprList *list = new pSQLRSSCValueExprList();
        list->Append(expression);
        return list;
    }
    // column = expression
    static SQLRSSCSearchCond *Equal(SQLRSSCValueExpr *left, SQLRSSCValueExpr *right) {
        return new SQLRSSCComparison(ListOf(left), 0, ListOf(right));
    }
    static SQLRSSCValueExpr *Language() { return new SQLRSSCStringConst(1, "2"); }
    // Whether the whole condition runs on the driver of tccom001 (company 0); deletes it.
    static int OnFirstDriver(SQLRSSCSearchCond *condition) {
        // The visitor gets a pointer to this local, so it has to live until the walk is over.
        SQLDBInstance target(0, "tccom001");
        SQLOperatesOnThisDBInstanceVisitor visitor(&target);
        condition->Accept(&visitor);
        // The answer is read after the tree is gone, so it must come from the visitor's own state.
        // Callers hand over a fresh condition and may not touch it afterwards.
        delete condition;
        return visitor.GetResult();
    }
};

TEST_F(SqlVisitors, ConditionRunsOnOneDriverOnlyWhenAllItReachesDoes) {
    // No row source is reached here, only a column and a constant, and the result is still 1.
    EXPECT_EQ(OnFirstDriver(Equal(Column(1), new SQLRSSCIntegerConst(5))), 1);
    // Table and company both differ from the target's; the result is 1 because the same driver
    // serves them.
    EXPECT_EQ(OnFirstDriver(new SQLRSSCExists(new SQLRSNetFetch("tccom003", 4, nullptr))), 1);
    // A subquery over a table that another driver serves.
    EXPECT_EQ(OnFirstDriver(new SQLRSSCAnd(
                  Equal(Column(1), new SQLRSSCIntegerConst(5)),
                  new SQLRSSCExists(new SQLRSFilter(new SQLRSNetFetch("tccom002", 0, nullptr),
                                                    Equal(Column(0), Column(1, -1)))))),
              0);
    // The tested column alone would not prevent a 1; the fetch inside the IN subquery turns the
    // result to 0.
    EXPECT_EQ(
        OnFirstDriver(new SQLRSSCInSubquery(Column(0), new SQLRSNetFetch("tccom002", 0, nullptr))),
        0);
    // Texts of company 1 lie on the same driver, those of company 2 on the other.
    EXPECT_EQ(OnFirstDriver(Equal(new SQLRSSCTextContent(Column(0), Language(), 1),
                                  new SQLRSSCStringConst(1, "x"))),
              1);
    // Only the company argument differs from the case before, 2 instead of 1, so it alone flips
    // the result.
    EXPECT_EQ(OnFirstDriver(Equal(new SQLRSSCTextContent(Column(0), Language(), 2),
                                  new SQLRSSCStringConst(1, "x"))),
              0);
    // A per-company cloner cannot be sent to one driver, whatever its template reads.
    SQLParameter compnr(ZSQL_INTEGER), language(ZSQL_INTEGER);
    // The list holds addresses of locals; the cloner that uses them is deleted inside
    // OnFirstDriver, while they still exist.
    List<SQLParameter *> parameters;
    parameters.Append(&compnr);
    // The template reads the very table and company of the target, so the 0 can only come from the
    // cloner itself.
    EXPECT_EQ(OnFirstDriver(new SQLRSSCExists(new SQLRSCloner(
                  &parameters, new SQLRSNetFetch("tccom001", 0, nullptr), &language))),
              0);
}

TEST_F(SqlVisitors, DatabaseInstancesCompareByServerList) {
    // a and b differ in table and company and are still equal, while a and c share the company and
    // differ.
    SQLDBInstance a(0, "tccom001"), b(7, "tccom003"), c(0, "tccom002");
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != c);
    // Checks three capabilities in one sum: with flags of 0 or 1, it is 3 only if all are set.
    EXPECT_EQ(a.HasNestedJoins() + a.HasOuterJoinConditions() + a.HasFullOuterJoin(), 3);
    SQLDBInstance copy(c);
    EXPECT_TRUE(copy == c);

    SQLRSNetFetch fetch("tccom001", 0, nullptr);
    EXPECT_TRUE(fetch.OperatesOnDBInstance(&b));
    EXPECT_FALSE(fetch.OperatesOnDBInstance(&c));

    try {
        SQLDBInstance none(0, "tcnone01");
        // Reached only if the constructor returned normally; without it a missing exception would
        // let the test pass.
        ADD_FAILURE() << "no exception";
    } catch (const SQLExZDBError &e) {
        EXPECT_EQ(e.NativeError(), 505);
        EXPECT_STREQ(e.SqlState(), "QP999");
    }
    // The fetch's constructor fails as well, so an unknown table is reported when the tree is
    // built, not when it is walked.
    EXPECT_THROW(SQLRSNetFetch("tcnone01", 0, nullptr), SQLExZDBError);
}

TEST_F(SqlVisitors, ParametersAreCollectedInWalkOrderWithRepeats) {
    // Declared before the tree because its nodes keep the addresses, which the loop below compares
    // with &p.
    SQLParameter p, q;
    SQLRSSCSearchCond *condition =
        new SQLRSSCAnd(Equal(Column(0), new SQLRSSCParameterRef(&p)),
                       new SQLRSSCAnd(Equal(Column(1), new SQLRSSCParameterRef(&p)),
                                      Equal(new SQLRSSCParameterRef(&q), Column(2))));
    SQLGetParametersVisitor visitor;
    // Before a walk there is nothing to iterate, and 0 ends a loop like the one below at once.
    EXPECT_EQ(visitor.FirstParameter(), 0);
    condition->Accept(&visitor);
    std::string order;
    // CurrentParameter is read only after FirstParameter or NextParameter has returned nonzero.
    for (int more = visitor.FirstParameter(); more; more = visitor.NextParameter())
        order += visitor.CurrentParameter() == &p ? "p" : "q";
    // Operands are walked left to right: p from the first comparison, p again from the second,
    // then q, which stands on the left side of the third.
    EXPECT_EQ(order, "ppq");
    delete condition;
}

// Counts the visits and watches the row-source stack.
class CountingVisitor : public SQLVisitor {
  public:
    // Called for joins and fetches too, in addition to their own methods, so this count includes
    // both of those.
    void VisitRowSource(SQLRowSource *) override { ++rowSources; }
    void VisitNetFetch(SQLRSNetFetch *) override {
        ++fetches;
        // The fetch being visited is not on the stack yet; only the row sources around it count.
        if (GetStackCount() > deepest) deepest = GetStackCount();
    }
    void VisitJoin(SQLRSJoin *join) override {
        ++joins;
        // Index 0 is the top of the stack, where a join must already be during its own visit.
        if (GetRowSource(0) != join) ++misplaced;
    }
    void VisitColumnRef(SQLRSSCColumnRef *reference) override {
        ++columns;
        // Adds one digit per reference, so the string records both the visiting order and the
        // depths.
        depths += std::to_string(GetSubqueryDepth());
        // Overwritten by each reference, so after the walk it holds the row source seen by the
        // last one.
        onTop = GetRowSource(0);
    }
    int DescendIntoCase() override { return descendCase; }
    int DescendIntoCast() override { return descendCast; }
    int DescendIntoMLFunction() override { return descendML; }
    // Opposite sense to the three methods above: nonzero here keeps the walk out.
    int SkipScalarSubquery() override { return skipSubquery; }

    int rowSources = 0, fetches = 0, joins = 0, columns = 0, deepest = 0, misplaced = 0;
    int descendCase = 1, descendCast = 1, descendML = 1, skipSubquery = 0;
    std::string depths;
    SQLRowSource *onTop = nullptr;
};

TEST_F(SqlVisitors, RightNestedJoinOfTwelveTablesIsWalked) {
    SQLRowSource *tree = new SQLRSNetFetch("tccom001", 0, nullptr);
    // Each pass puts the tree so far on the right of a new join. Only the last pass, i == 10, adds
    // a condition, so the outermost join alone has column references.
    for (int i = 0; i < 11; ++i)
        tree = new SQLRSJoin(0, new SQLRSNetFetch("tccom001", 0, nullptr), tree,
                             i == 10 ? Equal(Column(0), Column(1)) : nullptr);
    CountingVisitor visitor;
    tree->Accept(&visitor);
    EXPECT_EQ(visitor.fetches, 12);
    EXPECT_EQ(visitor.joins, 11);
    // 12 fetches plus 11 joins.
    EXPECT_EQ(visitor.rowSources, 23);
    EXPECT_EQ(visitor.deepest, 11);  // eleven entries below the innermost fetch
    EXPECT_EQ(visitor.misplaced, 0);
    EXPECT_EQ(visitor.onTop, tree);  // the join condition reads the join's own rows
    // A walk started at a row source leaves that root on the stack, unlike the walk of a condition
    // in the next test, which ends with 0 entries.
    EXPECT_EQ(visitor.GetStackCount(), 1);
    EXPECT_EQ(visitor.GetRowSource(0), tree);
    delete tree;
}

TEST_F(SqlVisitors, DefaultWalkEntersEveryOperandAndSubquery) {
    auto build = [] {
        // The eight references are the tested value 9, columns 0, 1 and 2 of the CASE, 3 of the
        // CAST, 4 of the language function, and 0 and 5 in the subquery's filter.
        SQLRSSCCase::WhenClauseList *clauses = new SQLRSSCCase::WhenClauseList();
        clauses->Append(new SQLRSSCCase::WhenClause(Column(1), nullptr, Column(2)));
        SQLRSSCCast *cast = new SQLRSSCCast(SQLCastType{ZSQL_STRING, 10, 0});
        cast->AddArgument(Column(3));
        SQLRSSCMLOneLang *one = new SQLRSSCMLOneLang(0);
        one->AddArgument(Column(4));
        SQLRSSCValueExpr *subquery = new SQLRSSCScalarSubquery(new SQLRSFilter(
            new SQLRSNetFetch("tccom001", 0, nullptr), Equal(Column(0), Column(5, -1))));
        pSQLRSSCValueExprList *members = new pSQLRSSCValueExprList();
        members->Append(new SQLRSSCSimpleCase(Column(0), clauses, nullptr));
        members->Append(cast);
        members->Append(one);
        members->Append(subquery);
        return new SQLRSSCInSet(Column(9), members);
    };
    SQLRSSCSearchCond *condition = build();
    CountingVisitor all;
    condition->Accept(&all);
    EXPECT_EQ(all.columns, 8);
    // Column 5 has level -1 but still counts as depth 1: the digit tells where the reference
    // stands, not which level it reads.
    EXPECT_EQ(all.depths, "00000011");  // the value first; the subquery at depth 1
    EXPECT_EQ(all.GetStackCount(), 0);  // the subquery's entry was removed again
    EXPECT_EQ(all.GetSubqueryDepth(), 0);

    CountingVisitor none;
    none.descendCase = none.descendCast = none.descendML = 0;
    none.skipSubquery = 1;
    // Walks the same tree a second time, so the first walk must have left it intact.
    condition->Accept(&none);
    EXPECT_EQ(none.columns, 1);  // only the tested value
    // Skipping the subquery also leaves out its filter and fetch, the only row sources in this
    // tree.
    EXPECT_EQ(none.rowSources, 0);
    delete condition;
}

}  // namespace
