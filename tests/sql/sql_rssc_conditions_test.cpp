// The logical connectives and comparison predicates at run time: three-valued evaluation over row
// values, the order in which operands are evaluated, and the truth sets a condition can take while
// columns of an outer join's null-extended side are NULL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"

namespace {

// Used in two ways: as the single answer of an evaluation, and joined with | as a set of possible
// answers. The second use needs each of them to be a bit of its own.
const int F = SQL_FALSE, T = SQL_TRUE, U = SQL_UNKNOWN;

// A value of the row: an INTEGER, or NULL for kNull.
const int kNull = -999999;

// An expression over a fixed value that counts its evaluations.
class Counted : public SQLRSSCValueExpr {
  public:
    // The value is stored once, here, and Evaluate leaves it alone. An INTEGER equal to kNull
    // cannot be represented, because it is turned into NULL.
    Counted(int value, int *evaluations) : evaluations_(evaluations) {
        if (value == kNull)
            store_.SetNull();
        else
            store_.SetInteger(value);
    }
    const char *ClassName() const override { return "Counted"; }
    SQLValueStore *Bind(SQLRSPrepareContext *) override { return &store_; }
    // Counting is the whole effect, so the counter shows how often and for how many operands a
    // predicate asked for a value.
    void Evaluate() override { ++*evaluations_; }
    void Reset() override {}
    void Estimate(double *s, double *e) override {
        *s = 0;
        *e = 1;
    }

  private:
    SQLValueStore store_;
    int *evaluations_;
};

// Shared by all the operands that V makes, and raised by every test that uses them, so a test has
// to set it to 0 right before the evaluation it measures.
int g_evaluations = 0;

SQLRSSCValueExpr *V(int value) {
    return new Counted(value, &g_evaluations);
}

// An empty brace list gives an empty list, which is how the IN test gets a predicate without
// members.
pSQLRSSCValueExprList *Row(std::initializer_list<int> values) {
    auto *list = new pSQLRSSCValueExprList();
    for (int v : values) list->Append(V(v));
    return list;
}

SQLRSSCSearchCond *Cmp(std::initializer_list<int> left, int oper,
                       std::initializer_list<int> right) {
    return new SQLRSSCComparison(Row(left), oper, Row(right));
}

// Runs the full cycle of bind, evaluate and delete. The condition is consumed, so the caller must
// not use it again; the result is a plain int and outlives it.
int Truth(SQLRSSCSearchCond *condition) {
    SQLRSPrepareContext context;
    condition->Bind(&context);
    const int result = condition->Evaluate();
    delete condition;
    return result;
}

// A condition with a fixed answer that counts its evaluations.
class Fixed : public SQLRSSCSearchCond {
  public:
    // The counter belongs to the caller and has to outlive the condition.
    Fixed(int answer, int *evaluations) : answer_(answer), evaluations_(evaluations) {}
    const char *ClassName() const override { return "Fixed"; }
    void Bind(SQLRSPrepareContext *) override {}
    int Evaluate() override {
        ++*evaluations_;
        return answer_;
    }

  private:
    int answer_;
    int *evaluations_;
};

}  // namespace

// Pairs are compared from the left. (1, NULL) = (2, NULL) is FALSE because 1 and 2 already differ,
// while (1, NULL) = (1, NULL) stays UNKNOWN. For an ordering an unknown first pair is final:
// (NULL, 1) < (2, 0) is UNKNOWN, whatever 1 and 0 would give.
TEST(RsscConditions, ThreeValuedComparisonsOfRowValues) {
    const int EQ = 0, NE = 1, LT = 2, GT = 3, LE = 4, GE = 5;
    struct Case {
        std::initializer_list<int> left;
        int oper;
        std::initializer_list<int> right;
        int expected;
    } cases[] = {
        {{kNull}, EQ, {kNull}, U},       {{1, kNull}, EQ, {2, kNull}, F},
        {{1, kNull}, EQ, {1, kNull}, U}, {{1, kNull}, NE, {2, 3}, T},
        {{1, 2}, NE, {1, 2}, F},         {{1, 2}, LT, {1, 3}, T},
        {{1, 2}, LT, {1, 2}, F},         {{1, 2}, LE, {1, 2}, T},
        {{1, 2}, GE, {1, 2}, T},         {{1, 2}, GT, {1, 2}, F},
        {{1, kNull}, LT, {2, 0}, T},  // the first pair decides
        {{kNull, 1}, LT, {2, 0}, U},     {{3}, GT, {2}, T},
        {{2, 9}, GT, {2, 8}, T},
    };
    for (const Case &c : cases) EXPECT_EQ(Truth(Cmp(c.left, c.oper, c.right)), c.expected);

    // Trailing blanks do not count.
    auto *left = new pSQLRSSCValueExprList(), *right = new pSQLRSSCValueExprList();
    // The lengths 2 and 5 are given explicitly, so the two texts really differ in length and only
    // in blanks.
    left->Append(new SQLRSSCStringConst(2, "ab"));
    right->Append(new SQLRSSCStringConst(5, "ab   "));
    EXPECT_EQ(Truth(new SQLRSSCComparison(left, EQ, right)), T);
}

TEST(RsscConditions, ComparisonsStopAtTheDecidingPair) {
    g_evaluations = 0;
    // 1 = 2 is false, so the pairs after it cannot change the answer and are not evaluated.
    EXPECT_EQ(Truth(Cmp({1, 5, 6}, 0, {2, 5, 6})), F);
    EXPECT_EQ(g_evaluations, 2);  // one pair
    g_evaluations = 0;
    // 1 and 1 are equal and leave the order open; 5 < 7 settles it, so the last pair, 6 and 0, is
    // never read.
    EXPECT_EQ(Truth(Cmp({1, 5, 6}, 2, {1, 7, 0})), T);
    EXPECT_EQ(g_evaluations, 4);  // two pairs
}

TEST(RsscConditions, BetweenInListAndIsNull) {
    auto between = [](std::initializer_list<int> v, std::initializer_list<int> lo,
                      std::initializer_list<int> hi) {
        return Truth(new SQLRSSCBetween(Row(v), Row(lo), Row(hi)));
    };
    EXPECT_EQ(between({5}, {1}, {kNull}), U);
    EXPECT_EQ(between({0}, {1}, {kNull}), F);
    EXPECT_EQ(between({kNull}, {1}, {2}), U);
    // Rows are compared as a whole against each bound: (1, 5) lies between (1, 2) and (1, 9)
    // because the first elements tie and the second decides.
    EXPECT_EQ(between({1, 5}, {1, 2}, {1, 9}), T);
    EXPECT_EQ(between({1, 5}, {1, 6}, {1, 9}), F);
    // The unknown lower bound does not end the test: 5 <= 4 is still evaluated and its FALSE wins
    // over UNKNOWN.
    EXPECT_EQ(between({5}, {kNull}, {4}), F);
    // A lower bound that fails leaves the upper bound unevaluated.
    g_evaluations = 0;
    EXPECT_EQ(between({0}, {1}, {2}), F);
    // One evaluation for the value and one for the lower bound.
    EXPECT_EQ(g_evaluations, 2);

    auto in = [](int value, std::initializer_list<int> members) {
        return Truth(new SQLRSSCInSet(V(value), Row(members)));
    };
    // 3 = 1 is false and 3 = NULL is unknown, so the search ends UNKNOWN. Only a real match, as in
    // the next line, outweighs a NULL member.
    EXPECT_EQ(in(3, {1, kNull}), U);
    EXPECT_EQ(in(1, {1, kNull}), T);
    // With no members there is nothing to compare, so even a NULL value gives FALSE and not
    // UNKNOWN.
    EXPECT_EQ(in(kNull, {}), F);
    EXPECT_EQ(in(kNull, {1}), U);
    EXPECT_EQ(in(4, {1, 2}), F);
    g_evaluations = 0;
    EXPECT_EQ(in(2, {1, 2, 3, 4}), T);
    EXPECT_EQ(g_evaluations, 3);  // the value once, two members

    EXPECT_EQ(Truth(new SQLRSSCIsNull(V(kNull))), T);
    EXPECT_EQ(Truth(new SQLRSSCIsNull(V(0))), F);
    // An ARRAY is never NULL as a whole, even when every element is.
    SQLParameter array(ZSQL_INTEGER);
    // The count agrees with the two elements of the store that is assigned below.
    array.SetCount(2);
    SQLValueStore nulls;
    nulls.SetArray(2);
    nulls.GetElement(0).SetNull();
    nulls.GetElement(1).SetNull();
    array.SetValue(nulls);
    EXPECT_EQ(Truth(new SQLRSSCIsNull(new SQLRSSCParameterRef(&array))), F);
}

TEST(RsscConditions, ConnectivesInThreeValuedLogic) {
    int n = 0;
    // Each list is built from fresh conditions that share n, so n tells how many operands the
    // connective evaluated.
    auto andOf = [&](std::vector<int> answers) {
        auto *list = new pSQLRSSCSearchCondList();
        for (int a : answers) list->Append(new Fixed(a, &n));
        return Truth(new SQLRSSCAnd(list));
    };
    auto orOf = [&](std::vector<int> answers) {
        auto *list = new pSQLRSSCSearchCondList();
        for (int a : answers) list->Append(new Fixed(a, &n));
        return Truth(new SQLRSSCOr(list));
    };
    EXPECT_EQ(andOf({F, U}), F);
    EXPECT_EQ(andOf({U, T}), U);
    EXPECT_EQ(andOf({T, T}), T);
    // An empty AND is TRUE and an empty OR is FALSE, the values that change nothing when joined to
    // other operands.
    EXPECT_EQ(andOf({}), T);
    EXPECT_EQ(orOf({T, U}), T);
    EXPECT_EQ(orOf({U, F}), U);
    EXPECT_EQ(orOf({}), F);
    n = 0;
    // The UNKNOWN does not stop the AND, because a later FALSE can still override it; the FALSE
    // does, so the third operand is not evaluated.
    EXPECT_EQ(andOf({U, F, T}), F);
    EXPECT_EQ(n, 2);  // stops at the FALSE
    n = 0;
    EXPECT_EQ(orOf({F, T, U}), T);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(Truth(new SQLRSSCNot(new Fixed(U, &n))), U);
    EXPECT_EQ(Truth(new SQLRSSCNot(new Fixed(T, &n))), F);
    EXPECT_EQ(Truth(new SQLRSSCNot(new Fixed(F, &n))), T);

    // AND(AND(a, b), c) is one AND of three; OR(OR(a, b), c) keeps the inner OR.
    SQLRSSCAnd flat(new SQLRSSCAnd(new Fixed(T, &n), new Fixed(T, &n)), new Fixed(T, &n));
    EXPECT_EQ(flat.GetOperands()->Count(), 3);
    SQLRSSCOr nested(new SQLRSSCOr(new Fixed(T, &n), new Fixed(T, &n)), new Fixed(T, &n));
    // The two operands are the inner OR and the third condition.
    EXPECT_EQ(nested.GetOperands()->Count(), 2);
}

TEST(RsscConditions, TruthSetsWithNullifiedColumns) {
    // Column 3 of the analysed row is null-extended.
    List<Interval<int>> nullified;
    nullified.Append(Interval<int>(3, 3));
    const SQLColumnDescriptor integer(nullptr, ZSQL_INTEGER, 0, 0, 1, 2, 1);
    // rx reads the null-extended column 3 and ly the ordinary column 1. Each call makes a new
    // node, since every condition is deleted on its own.
    auto rx = [&] { return new SQLRSSCColumnRef(integer, 0, 3); };
    auto ly = [&] { return new SQLRSSCColumnRef(integer, 0, 1); };
    auto one = [](SQLRSSCValueExpr *e) {
        auto *list = new pSQLRSSCValueExprList();
        list->Append(e);
        return list;
    };
    auto eq = [&](SQLRSSCValueExpr *a, int v) {
        return new SQLRSSCComparison(one(a), 0, one(new SQLRSSCIntegerConst(v)));
    };
    // Each expected set joins the answers operand by operand. For the OR, rx = 5 is always U while
    // ly = 1 may be F, T or U: U or F is U, U or T is T, so the set is T | U. The IN over the
    // constants 2 and 1 gives F | T, so constants are not compared here.
    struct Case {
        SQLRSSCSearchCond *condition;
        int set;
    } cases[] = {
        {eq(rx(), 5), U},
        {new SQLRSSCIsNull(rx()), T},
        {new SQLRSSCIsNull(new SQLRSSCIntegerConst(1)), F},
        {new SQLRSSCIsNull(ly()), F | T},
        {new SQLRSSCNot(eq(rx(), 5)), U},
        {new SQLRSSCOr(eq(rx(), 5), eq(ly(), 1)), T | U},
        {new SQLRSSCAnd(eq(rx(), 5), eq(ly(), 1)), F | U},
        {eq(ly(), 1), F | T | U},
        {new SQLRSSCComparison(one(rx()), 1, one(new SQLRSSCIntegerConst(5))), U},
        {new SQLRSSCInSet(rx(), one(new SQLRSSCIntegerConst(1))), U},
        {new SQLRSSCInSet(ly(), new pSQLRSSCValueExprList()), F},
        {new SQLRSSCInSet(new SQLRSSCIntegerConst(2), one(new SQLRSSCIntegerConst(1))), F | T},
        {new SQLRSSCBetween(one(ly()), one(rx()), one(new SQLRSSCIntegerConst(9))), F | U},
        {new SQLRSSCBetween(one(ly()), one(rx()), one(rx())), U},
    };
    for (const Case &c : cases) {
        // The set is compared as a whole, so a truth value too many fails just like one that is
        // missing.
        EXPECT_EQ(c.condition->RejectsAllOnNullifiedCols(0, &nullified), c.set)
            << c.condition->ClassName();
        delete c.condition;
    }
}

TEST(RsscConditions, TruthSetAlgebra) {
    // Each member of one set is combined with each member of the other: F, T and U joined with F
    // by AND all give F.
    EXPECT_EQ(TruthSet::And(F | T | U, F), F);
    EXPECT_EQ(TruthSet::And(T | U, T), T | U);
    EXPECT_EQ(TruthSet::Or(U, T), T);
    EXPECT_EQ(TruthSet::Or(U, F | U), U);
    // T turns into F, and U stays U.
    EXPECT_EQ(TruthSet::Not(T | U), F | U);
    EXPECT_EQ(TruthSet::Not(F), T);
}
