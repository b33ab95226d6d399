// The comparing predicates: rows cut to equal length, combined columns expanded into rows, array
// and type checks with their messages, and the runtime conditions of comparisons, BETWEEN,
// INRANGE, IN lists, LIKE and IS NULL shown by their dumps.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/VTSC/SQLVTSCComparison.h"
#include "db/lib/sql/VTSC/SQLVTSCInSet.h"
#include "db/lib/sql/VTSC/SQLVTSCIsNull.h"
#include "db/lib/sql/VTSC/SQLVTSCLike.h"
#include "db/lib/sql/VTSC/SQLVTSCParameterRef.h"
#include "db/lib/sql/VTSC/SQLVTSCRange.h"
#include "db/lib/sql/VTSC/SQLVTSCRealConst.h"
#include "db/lib/sql/VTSC/SQLVTSCStringConst.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "sql_vtsc_condition_support.h"
#include "support/child_process.h"

using namespace sqlcond;

namespace {

constexpr int I = ZSQL_INTEGER, S = ZSQL_STRING, R = ZSQL_REAL, D = ZSQL_DATE, M = ZSQL_ML_STRING;

// Null arguments give the condition nothing to look names up in, so operands under test have to
// bring their own resolution: CombinedName and ResolvesTo take their replacement columns as
// constructor arguments.
void Resolve(SQLVTSCSearchCond *condition) {
    condition->MapColumnNamesToIds(nullptr, nullptr, 0, nullptr);
}

// The members' column ids of a row of FakeColumns.
std::string Ids(SQLVTSCRowValueConstr *row) {
    // The walk moves the row's own cursor, which CurrentValue() reads, so it must not be nested in
    // another walk over the same row. A member that is not a FakeColumn, such as one replaced
    // during resolving, shows up as "?" instead of being skipped, which keeps positions visible.
    std::string ids;
    for (int more = row->FirstValue(); more; more = row->NextValue()) {
        FakeColumn *column = dynamic_cast<FakeColumn *>(row->CurrentValue());
        ids += column != nullptr ? std::to_string(column->id) : "?";
        ids += ";";
    }
    return ids;
}

// Conditions take over the operands passed to them, so the tests never delete a fake themselves.
// TearDown() runs after the locals of the test body are destroyed; by then the count must be back
// at 0. A positive rest means a leak, a negative one a double delete. SetUp() resets the counter
// so that a failure in one test does not spill into the next.
class SqlVTSCPredicate : public ::testing::Test {
  protected:
    void SetUp() override { LiveFakes() = 0; }
    void TearDown() override { EXPECT_EQ(LiveFakes(), 0) << "fakes left alive or deleted twice"; }
};

// ---- comparison ----

TEST_F(SqlVTSCPredicate, ComparedRowsAreCutToTheShorterOne) {
    SQLVTSCComparison longer(
        Row({new FakeColumn(I, 1), new FakeColumn(I, 2), new FakeColumn(I, 3)}), SQL_COMP_EQUAL,
        Row({new FakeColumn(I, 7), new FakeColumn(I, 8)}));
    // Cutting happens while names are resolved, not in the constructor, so the rows may only be
    // inspected after this call.
    Resolve(&longer);
    EXPECT_EQ(Ids(longer.GetLeft()), "1;2;");
    EXPECT_EQ(Ids(longer.GetRight()), "7;8;");
    // Five fakes were created, three on the left and two on the right; dropping id 3 leaves four.
    EXPECT_EQ(LiveFakes(), 4);  // the surplus member is deleted, not only unlinked

    // {a, b, c} = {1, 2} compares {a, b} with {1, 2}.
    SQLVTSCComparison cut(Row({new ResolvesTo(Column(0, I)), new ResolvesTo(Column(1, I)),
                               new ResolvesTo(Column(2, I))}),
                          SQL_COMP_LESS, Row({Int(1), Int(2)}));
    // The left members are replaced by column references and the row is cut in the same call:
    // three members against two constants leave ColumnRef(0,0) and ColumnRef(0,1) in the dump
    // below.
    Resolve(&cut);
    EXPECT_EQ(Dump(cut.CreateRSSC()),
              "Comparison\n"
              "   ColumnRef(0,0)\n"
              "   ColumnRef(0,1)\n"
              "   LESS_THAN\n"
              "   IntegerConst(Int:1)\n"
              "   IntegerConst(Int:2)\n");
}

TEST_F(SqlVTSCPredicate, ACombinedColumnAloneOnASideBecomesTheRowOfItsParts) {
    // x = 5 with x of two parts: (x1, x2) = (5), cut to (x1) = (5).
    SQLVTSCComparison single(One(new CombinedName("x", {Column(3, I), Column(4, I)}, 2)),
                             SQL_COMP_EQUAL, One(Int(5)));
    Resolve(&single);
    // The row that held the single name has been replaced by one of a different class. This kind
    // is what makes the static_cast on the next line valid.
    EXPECT_EQ(single.GetLeft()->GetKind(), SQL_ROW_PSEUDO_COLUMN);
    EXPECT_STREQ(static_cast<SQLVTSCPseudoColRowValueConstr *>(single.GetLeft())->GetName(), "x");
    // Expansion has to come before the cut: the name first becomes two parts, then the single
    // value on the right shortens them to one. Cutting first would compare 1 with 1 and leave two
    // parts facing one value.
    EXPECT_EQ(single.GetLeft()->Count(), 1);
    // x = y with two combined columns of two parts compares both pairs.
    SQLVTSCComparison pair(One(new CombinedName("x", {Column(3, I), Column(4, I)}, 2)),
                           SQL_COMP_NOT_EQUAL,
                           One(new CombinedName("y", {Column(5, I), Column(6, I)}, 2)));
    // Both sides hold one member before resolving and two afterwards, so nothing is cut and column
    // 3 is paired with 5, column 4 with 6.
    Resolve(&pair);
    EXPECT_EQ(Dump(pair.CreateRSSC()),
              "Comparison\n"
              "   ColumnRef(0,3)\n"
              "   ColumnRef(0,4)\n"
              "   NOT_EQUAL\n"
              "   ColumnRef(0,5)\n"
              "   ColumnRef(0,6)\n");
    // In a braced row a combined column is refused at its own line.
    SQLVTSCComparison braced(Row({new FakeColumn(I, 1), new CombinedName("cc", {Column(2, I)}, 9)}),
                             SQL_COMP_EQUAL, Row({Int(1), Int(2)}));
    // The 9 in the expected text is the line given to the CombinedName, since no lineNumber is set
    // on the comparison. SyntaxError() yields code, message and line joined by "|".
    EXPECT_EQ(SyntaxError([&] { Resolve(&braced); }),
              "42I11|Combined column 'cc' used in combined|9");
}

TEST_F(SqlVTSCPredicate, ArraysCompareOnlyForEqualityAtEqualDepth) {
    // Depth 1 is a scalar, as the last case shows: an ordering operator passes with 1/1. For
    // ordering operators one array on either side is enough for 42I49, and that error wins over
    // the depth mismatch, as in EACH_GREATER with 1/3. Equality and inequality accept arrays but
    // need equal depths, so 1/2 and 3/2 give 42I48.
    struct Case {
        int oper, leftDepth, rightDepth;
        const char *error;
    } cases[] = {
        {SQL_COMP_EQUAL, 3, 3, nullptr},
        {SQL_COMP_NOT_EQUAL, 2, 2, nullptr},
        {SQL_COMP_EQUAL, 3, 2,
         "42I48|Cannot compare array values with non-array values or array values of different "
         "depth|6"},
        {SQL_COMP_NOT_EQUAL, 1, 2,
         "42I48|Cannot compare array values with non-array values or array values of different "
         "depth|6"},
        {SQL_COMP_LESS, 2, 2, "42I49|Array values can only be compared for equality|6"},
        {SQL_COMP_EACH_GREATER, 1, 3, "42I49|Array values can only be compared for equality|6"},
        {SQL_COMP_GREATER_OR_EQUAL, 1, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.oper << " " << c.leftDepth << "/" << c.rightDepth);
        FakeColumn *left = new FakeColumn(I, 1, c.leftDepth);
        FakeColumn *right = new FakeColumn(I, 2, c.rightDepth);
        SQLVTSCComparison comparison(One(left), c.oper, One(right));
        // No parser runs here, so the line that ends up in the message is set by hand.
        comparison.lineNumber = 6;
        if (c.error == nullptr) {
            comparison.CheckArrays();
        } else {
            EXPECT_EQ(SyntaxError([&] { comparison.CheckArrays(); }), c.error);
        }
        // This holds for the failing cases too: both operands check their own arrays before the
        // comparison raises its error.
        EXPECT_TRUE(left->checkedArrays && right->checkedArrays);
    }
}

TEST_F(SqlVTSCPredicate, ComparedPairsAreCastToTheirCommonType) {
    FakeColumn *column = new FakeColumn(I, 1);
    SQLVTSCComparison comparison(One(column), SQL_COMP_LESS, One(new SQLVTSCRealConst(2.5)));
    // The integer column and the real constant meet in the real type, so the column is the side
    // that has to be converted.
    comparison.CheckTypes();
    EXPECT_TRUE(column->checkedTypes);
    EXPECT_EQ(column->castType, R);
    EXPECT_EQ(column->castAllow, 1);
    // CurrentValue() needs a positioned cursor, hence the FirstValue() call. The constant is no
    // fake and records no cast, so its type bits are examined instead.
    comparison.GetRight()->FirstValue();
    EXPECT_EQ(comparison.GetRight()->CurrentValue()->GetTypes().Bits() & R, R);

    // The first pair that does not meet decides; the text names the operator.
    for (int oper = 0; oper <= 9; ++oper) {
        SCOPED_TRACE(oper);
        // The first pair, integer with integer, is fine; the second, date with string, shares no
        // type, so the error must come from a later position than the first. OperatorText()
        // supplies the expected operator name, which ties the message to that function for the
        // codes 0 to 9.
        SQLVTSCComparison bad(Row({new FakeColumn(I, 1), new FakeColumn(D, 2)}), oper,
                              Row({new FakeColumn(I, 3), new FakeColumn(S, 4)}));
        bad.lineNumber = 12;
        EXPECT_EQ(SyntaxError([&] { bad.CheckTypes(); }),
                  std::string("42T01|Incompatible types for comparison operator '") +
                      SQLVTSCComparison::OperatorText(oper) + "'|12");
    }
}

TEST_F(SqlVTSCPredicate, ElementWiseOperatorsBecomeAnAndOfSingleComparisons) {
    // Element-wise <= on (c0, c1) and (1, 2) means c0 <= 1 AND c1 <= 2. The plain row operator
    // stays one comparison over whole rows, as the LESS_THAN dump in the first test shows.
    SQLVTSCComparison two(Row({Column(0, I), Column(1, I)}), SQL_COMP_EACH_LESS_OR_EQUAL,
                          Row({Int(1), Int(2)}));
    EXPECT_EQ(Dump(two.CreateRSSC()),
              "And(\n"
              "   Comparison\n"
              "      ColumnRef(0,0)\n"
              "      LESS_THAN_OR_EQUAL\n"
              "      IntegerConst(Int:1)\n"
              "   Comparison\n"
              "      ColumnRef(0,1)\n"
              "      LESS_THAN_OR_EQUAL\n"
              "      IntegerConst(Int:2)\n"
              ")\n");
    // Three pairs: one AND of three (the runtime AND flattens).
    SQLVTSCComparison three(Row({Column(0, I), Column(1, I), Column(2, I)}), SQL_COMP_EACH_GREATER,
                            Row({Int(1), Int(2), Int(3)}));
    SQLRSSCSearchCond *runtime = three.CreateRSSC();
    SQLRSSCAnd *conjunction = dynamic_cast<SQLRSSCAnd *>(runtime);
    ASSERT_NE(conjunction, nullptr);
    // A nested result, an AND holding another AND and one comparison, would count 2 here; the
    // expected 3 proves that the conjunction is flat.
    EXPECT_EQ(conjunction->GetOperands()->Count(), 3);
    for (int more = conjunction->GetOperands()->First(); more;
         more = conjunction->GetOperands()->Next()) {
        SQLRSSCComparison *single =
            dynamic_cast<SQLRSSCComparison *>(*conjunction->GetOperands()->Current());
        ASSERT_NE(single, nullptr);
        EXPECT_EQ(single->GetOperator(), 3);
        EXPECT_EQ(single->GetLeft()->Count(), 1);
    }
    // The runtime condition belongs to the caller. conjunction and the single comparisons merely
    // point into this tree, so the one delete comes after their last use.
    delete runtime;
    // One pair: the comparison alone.
    SQLVTSCComparison one(One(Column(0, I)), SQL_COMP_EACH_GREATER_OR_EQUAL, One(Int(1)));
    EXPECT_EQ(Dump(one.CreateRSSC()),
              "Comparison\n   ColumnRef(0,0)\n   GREATER_THAN_OR_EQUAL\n   IntegerConst(Int:1)\n");
}

// ---- BETWEEN and INRANGE ----

TEST_F(SqlVTSCPredicate, BetweenOrdersRowsWithAConstantPrefixAsEquality) {
    // Each case carries a factory, so the condition and its operands are built inside the loop and
    // can be deleted there. BETWEEN compares rows lexicographically, INRANGE position by position,
    // and the expected dumps follow from that difference.
    struct Case {
        const char *name;
        std::function<SQLVTSCRange *()> make;
        const char *dump;
    } cases[] = {
        {"{a,b} BETWEEN {1,5} AND {1,9}",
         [] {
             // Both bounds start with 1, so a row between them must have a = 1; what remains to be
             // tested is b between 5 and 9. The equality is listed after the remaining range.
             return new SQLVTSCBetween(Row({Column(0, I), Column(1, I)}), Row({Int(1), Int(5)}),
                                       Row({Int(1), Int(9)}));
         },
         "And(\n"
         "   Between(\n"
         "      ColumnRef(0,1)\n"
         "      BETWEEN\n"
         "      IntegerConst(Int:5)\n"
         "      AND\n"
         "      IntegerConst(Int:9)\n"
         "   )\n"
         "   Comparison\n"
         "      ColumnRef(0,0)\n"
         "      EQUAL\n"
         "      IntegerConst(Int:1)\n"
         ")\n"},
        {"{a,b} BETWEEN {1,5} AND {2,9}",
         [] {
             // The first members 1 and 2 differ, so there is no common prefix and the rows must
             // stay whole. Splitting them into a BETWEEN 1 AND 2 and b BETWEEN 5 AND 9 would lose
             // {2,3}, which lies between {1,5} and {2,9} in row order.
             return new SQLVTSCBetween(Row({Column(0, I), Column(1, I)}), Row({Int(1), Int(5)}),
                                       Row({Int(2), Int(9)}));
         },
         "Between(\n"
         "   ColumnRef(0,0)\n"
         "   ColumnRef(0,1)\n"
         "   BETWEEN\n"
         "   IntegerConst(Int:1)\n"
         "   IntegerConst(Int:5)\n"
         "   AND\n"
         "   IntegerConst(Int:2)\n"
         "   IntegerConst(Int:9)\n"
         ")\n"},
        {"{a,b} BETWEEN {1} AND {2,9}",
         [] {
             // Bounds of unequal length do not fit one Between, so the range becomes two
             // comparisons, the upper one first. Each uses as many members of the operand as its
             // bound has: {a,b} <= {2,9}, but only a >= 1.
             return new SQLVTSCBetween(Row({Column(0, I), Column(1, I)}), Row({Int(1)}),
                                       Row({Int(2), Int(9)}));
         },
         "And(\n"
         "   Comparison\n"
         "      ColumnRef(0,0)\n"
         "      ColumnRef(0,1)\n"
         "      LESS_THAN_OR_EQUAL\n"
         "      IntegerConst(Int:2)\n"
         "      IntegerConst(Int:9)\n"
         "   Comparison\n"
         "      ColumnRef(0,0)\n"
         "      GREATER_THAN_OR_EQUAL\n"
         "      IntegerConst(Int:1)\n"
         ")\n"},
        {"{a,b} BETWEEN {1,5} AND {1,5}: all equal",
         [] {
             // The equal prefix covers the full rows, so no range is left over and a single row
             // equality replaces the AND.
             return new SQLVTSCBetween(Row({Column(0, I), Column(1, I)}), Row({Int(1), Int(5)}),
                                       Row({Int(1), Int(5)}));
         },
         "Comparison\n"
         "   ColumnRef(0,0)\n"
         "   ColumnRef(0,1)\n"
         "   EQUAL\n"
         "   IntegerConst(Int:1)\n"
         "   IntegerConst(Int:5)\n"},
        {"{a,b} INRANGE {1,5} AND {3,5}",
         [] {
             // Positions are independent here: a lies in 1 to 3, while b has 5 as both bounds and
             // becomes an equality although a's bounds differ. {2,100} fails this test, but would
             // pass BETWEEN with the same bounds.
             return new SQLVTSCInRange(Row({Column(0, I), Column(1, I)}), Row({Int(1), Int(5)}),
                                       Row({Int(3), Int(5)}));
         },
         "And(\n"
         "   Between(\n"
         "      ColumnRef(0,0)\n"
         "      BETWEEN\n"
         "      IntegerConst(Int:1)\n"
         "      AND\n"
         "      IntegerConst(Int:3)\n"
         "   )\n"
         "   Comparison\n"
         "      ColumnRef(0,1)\n"
         "      EQUAL\n"
         "      IntegerConst(Int:5)\n"
         ")\n"},
        {"{a,b} INRANGE {1,5} AND {3}",
         [] {
             // The upper bound has no second member, so b keeps its lower limit alone and becomes
             // b >= 5 instead of being ignored.
             return new SQLVTSCInRange(Row({Column(0, I), Column(1, I)}), Row({Int(1), Int(5)}),
                                       Row({Int(3)}));
         },
         "And(\n"
         "   Between(\n"
         "      ColumnRef(0,0)\n"
         "      BETWEEN\n"
         "      IntegerConst(Int:1)\n"
         "      AND\n"
         "      IntegerConst(Int:3)\n"
         "   )\n"
         "   Comparison\n"
         "      ColumnRef(0,1)\n"
         "      GREATER_THAN_OR_EQUAL\n"
         "      IntegerConst(Int:5)\n"
         ")\n"},
        {"{a,b} INRANGE {1} AND {3,9}",
         [] {
             // The mirrored case: without a lower limit at the second position, b is tested for <=
             // 9.
             return new SQLVTSCInRange(Row({Column(0, I), Column(1, I)}), Row({Int(1)}),
                                       Row({Int(3), Int(9)}));
         },
         "And(\n"
         "   Between(\n"
         "      ColumnRef(0,0)\n"
         "      BETWEEN\n"
         "      IntegerConst(Int:1)\n"
         "      AND\n"
         "      IntegerConst(Int:3)\n"
         "   )\n"
         "   Comparison\n"
         "      ColumnRef(0,1)\n"
         "      LESS_THAN_OR_EQUAL\n"
         "      IntegerConst(Int:9)\n"
         ")\n"},
        {"a INRANGE 1 AND 3",
         [] { return new SQLVTSCInRange(One(Column(0, I)), One(Int(1)), One(Int(3))); },
         "Between(\n"
         "   ColumnRef(0,0)\n"
         "   BETWEEN\n"
         "   IntegerConst(Int:1)\n"
         "   AND\n"
         "   IntegerConst(Int:3)\n"
         ")\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SQLVTSCRange *range = c.make();
        // Resolve() is not needed first, because the operands are column references and constants
        // already.
        EXPECT_EQ(Dump(range->CreateRSSC()), c.dump);
        delete range;
    }
}

TEST_F(SqlVTSCPredicate, OnlyConstantBoundsMakeAnEquality) {
    // The same parameter on both sides is one value; equal columns are not constants.
    SQLParameter parameter;
    // Two separate reference objects share one SQLParameter, so the equality has to be recognised
    // through the parameter and not by comparing the references' addresses. The parameter is
    // declared first and therefore outlives the condition that refers to it.
    SQLVTSCBetween sameParameter(One(Column(0, I)), One(new SQLVTSCParameterRef(&parameter)),
                                 One(new SQLVTSCParameterRef(&parameter)));
    SQLRSSCSearchCond *runtime = sameParameter.CreateRSSC();
    EXPECT_NE(dynamic_cast<SQLRSSCComparison *>(runtime), nullptr);
    delete runtime;
    // Logically this is an equality as well, but the bounds are columns, so the runtime condition
    // stays a Between.
    SQLVTSCBetween sameColumn(One(Column(0, I)), One(Column(1, I)), One(Column(1, I)));
    runtime = sameColumn.CreateRSSC();
    EXPECT_NE(dynamic_cast<SQLRSSCBetween *>(runtime), nullptr);
    delete runtime;
}

TEST_F(SqlVTSCPredicate, RangeChecksAndTraces) {
    // Scalars only.
    SQLVTSCBetween arrays(One(new FakeColumn(I, 1, 2)), One(Int(1)), One(Int(2)));
    arrays.lineNumber = 3;
    EXPECT_EQ(SyntaxError([&] { arrays.CheckArrays(); }),
              "42I49|Array values can only be compared for equality|3");
    // Types per position against the merged bounds; every present member is cast.
    FakeColumn *a = new FakeColumn(I, 1), *b = new FakeColumn(I, 2), *lowA = new FakeColumn(I, 3),
               *highA = new FakeColumn(R, 4), *lowB = new FakeColumn(I, 5);
    // The upper bound is shorter. Position one merges integer a, integer lowA and real highA into
    // real; position two has only b and lowB and stays integer, so the real type of the first
    // position must not spread to the second.
    SQLVTSCInRange range(Row({a, b}), Row({lowA, lowB}), Row({highA}));
    range.CheckTypes();
    EXPECT_EQ(a->castType, R);
    EXPECT_EQ(lowA->castType, R);
    EXPECT_EQ(highA->castType, R);
    EXPECT_EQ(b->castType, I);
    EXPECT_EQ(lowB->castType, I);
    // The operand and the upper bound are both dates; the integer lower bound alone is enough to
    // fail.
    SQLVTSCBetween between(One(new FakeColumn(D)), One(new FakeColumn(I)), One(new FakeColumn(D)));
    between.lineNumber = 8;
    EXPECT_EQ(SyntaxError([&] { between.CheckTypes(); }),
              "42T02|Incompatible types for BETWEEN operator|8");
    // Here the bounds agree with each other but not with the string operand. INRANGE reports its
    // own code, 42T23, where BETWEEN uses 42T02.
    SQLVTSCInRange inRange(One(new FakeColumn(S)), One(new FakeColumn(I)), One(new FakeColumn(I)));
    inRange.lineNumber = 9;
    EXPECT_EQ(SyntaxError([&] { inRange.CheckTypes(); }),
              "42T23|Incompatible types for INRANGE operator|9");

    // The trace shows the rows as they were passed in: the operand still has two members although
    // both bounds have one.
    SQLVTSCBetween traced(Row({Column(0, I), Column(1, I)}), One(Int(1)), One(Int(2)));
    EXPECT_EQ(PrintText(&traced),
              "Between(\n"
              "   expr: ( ColumnRef(0,0), ColumnRef(0,1) )\n"
              "   lower: ( IntegerConst(1) )\n"
              "   upper: ( IntegerConst(2) )\n"
              ")\n");
}

// ---- IN list ----

TEST_F(SqlVTSCPredicate, InListMergesTheValueTypes) {
    FakeColumn *x = new FakeColumn(I, 1);
    // The list decides together with the operand: 1 and 2.5 merge to real, so the integer operand
    // is cast to real too, and no value is tested on its own type.
    SQLVTSCInSet mixed(x, Row({Int(1), new SQLVTSCRealConst(2.5)}));
    mixed.CheckTypes();
    EXPECT_EQ(x->castType, R);
    EXPECT_EQ(x->castAllow, 1);
    for (int more = mixed.GetSet()->FirstValue(); more; more = mixed.GetSet()->NextValue())
        EXPECT_TRUE(mixed.GetSet()->CurrentValue()->GetTypes().Accepts(R));
    EXPECT_EQ(Dump(mixed.CreateRSSC()).substr(0, 6), "InSet(");

    // The integer 1 fits the operand; the string after it does not, so a good first value must not
    // end the check.
    SQLVTSCInSet bad(new FakeColumn(I, 1), Row({Int(1), new SQLVTSCStringConst(1, "a")}));
    bad.lineNumber = 4;
    EXPECT_EQ(SyntaxError([&] { bad.CheckTypes(); }), "42T03|Incompatible types for IN operator|4");
    // Each value meets the operand, but the values together meet nothing.
    SQLVTSCInSet apart(new FakeColumn(D | S, 1), Row({new FakeColumn(D), new FakeColumn(S)}));
    apart.lineNumber = 5;
    EXPECT_EQ(SyntaxError([&] { apart.CheckTypes(); }),
              "42T03|Incompatible types for IN operator|5");

    // The first value has the operand's depth of 2 and passes; the scalar behind it raises the
    // error.
    SQLVTSCInSet depth(new FakeColumn(I, 1, 2), Row({new FakeColumn(I, 2, 2), Int(1)}));
    depth.lineNumber = 6;
    EXPECT_EQ(SyntaxError([&] { depth.CheckArrays(); }),
              "42I48|Cannot compare array values with non-array values or array values of "
              "different depth|6");
}

TEST_F(SqlVTSCPredicate, SingleValuePredicatesTakeTheOnePartOfACombinedColumn) {
    // The values of an IN list are resolved with combined columns refused.
    FakeColumn *value = new FakeColumn(I, 2);
    // A combined column with exactly one part is replaced by that part, so the operand is an
    // ordinary column reference after Resolve(). Two parts are refused in the cases below, each at
    // the line of the combined column itself.
    SQLVTSCInSet in(new CombinedName("one", {Column(7, I)}, 3), Row({value}));
    Resolve(&in);
    EXPECT_TRUE(in.GetOperand()->IsColumnRef());
    EXPECT_EQ(value->mappedReject, 1);

    struct Case {
        const char *name;
        std::function<SQLVTSCSearchCond *()> make;
        const char *error;
    } cases[] = {
        {"IN",
         [] {
             return new SQLVTSCInSet(new CombinedName("two", {Column(1, I), Column(2, I)}, 3),
                                     Row({Int(1)}));
         },
         "42I26|Combined expression in IN predicate|3"},
        {"LIKE",
         [] {
             return new SQLVTSCLike(new CombinedName("two", {Column(1, S), Column(2, S)}, 4),
                                    new SQLVTSCStringConst(2, "a%"), nullptr, 1);
         },
         "42I08|Combined expression in LIKE predicate|4"},
        {"IS NULL",
         [] {
             return new SQLVTSCIsNull(new CombinedName("two", {Column(1, I), Column(2, I)}, 5));
         },
         "42I81|Row value constructor in IS NULL predicate|5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SQLVTSCSearchCond *condition = c.make();
        EXPECT_EQ(SyntaxError([&] { Resolve(condition); }), c.error);
        // The condition is deleted after its Resolve() failed, so an error half way through must
        // leave it in a state its destructor can handle.
        delete condition;
    }
    SQLVTSCIsNull isNull(new CombinedName("one", {Column(7, I)}, 3));
    Resolve(&isNull);
    EXPECT_TRUE(isNull.GetOperand()->IsColumnRef());
}

// ---- LIKE ----

TEST_F(SqlVTSCPredicate, LikeOperandErrorsComeInTheirOrder) {
    // The checks run left operand, right operand, escape. With both operands wrong the left one is
    // reported, and an escape error appears only once the other two have passed.
    struct Case {
        const char *name;
        int string, pattern, escape;  // escape 0: none
        const char *error;
    } cases[] = {
        {"string LIKE 5", S, I, 0,
         "42T05|Invalid type for right operand of LIKE operator. Type STRING expected|7"},
        {"integer LIKE 'a'", I, S, 0,
         "42T05|Invalid type for left operand of LIKE operator. Type STRING expected|7"},
        {"both wrong: left first", I, I, 0,
         "42T05|Invalid type for left operand of LIKE operator. Type STRING expected|7"},
        {"integer escape", S, S, I,
         "42T05|Invalid type for escape character of LIKE operator. Type STRING expected|7"},
        {"all fine", S | I, S, S, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeColumn *string = new FakeColumn(c.string, 1), *pattern = new FakeColumn(c.pattern, 2);
        // A missing escape is a null pointer, which LIKE accepts; CheckTypes() must cope with it
        // in the first three cases.
        FakeColumn *escape = c.escape != 0 ? new FakeColumn(c.escape, 3) : nullptr;
        SQLVTSCLike like(string, pattern, escape, 1);
        like.lineNumber = 7;
        if (c.error != nullptr)
            EXPECT_EQ(SyntaxError([&] { like.CheckTypes(); }), c.error);
        else
            like.CheckTypes();
        if (c.escape != 0) {
            // The escape is checked after string and pattern were cast.
            EXPECT_EQ(string->castType, S);
            EXPECT_EQ(pattern->castType, S);
            EXPECT_EQ(escape->castType, c.error ? -1 : S);
        }
    }
    SQLVTSCLike arrays(new FakeColumn(S, 1, 2), new SQLVTSCStringConst(1, "a"), nullptr, 0);
    arrays.lineNumber = 2;
    EXPECT_EQ(SyntaxError([&] { arrays.CheckArrays(); }),
              "42I48|Cannot compare array values with non-array values or array values of "
              "different depth|2");
}

TEST_F(SqlVTSCPredicate, LikeTraceAndRuntimeCondition) {
    // The last constructor argument selects the mode: 1 is traced as ansi, 0 as regexp. The number
    // in front of each string constant matches the length of its text.
    SQLVTSCLike like(Column(0, S), new SQLVTSCStringConst(2, "a%"), new SQLVTSCStringConst(1, "!"),
                     1);
    EXPECT_EQ(PrintText(&like),
              "Like(\n"
              "   mode: ansi \n"
              "   string: ColumnRef(0,0)\n"
              "   pattern: StringConst(a%)\n"
              "   escape: StringConst(!)\n"
              ")\n");
    // Without an escape the trace leaves out that line altogether instead of printing an empty
    // one.
    SQLVTSCLike regexp(Column(0, S), new SQLVTSCStringConst(2, "^a"), nullptr, 0);
    EXPECT_EQ(PrintText(&regexp),
              "Like(\n"
              "   mode: regexp \n"
              "   string: ColumnRef(0,0)\n"
              "   pattern: StringConst(^a)\n"
              ")\n");
    EXPECT_EQ(Dump(regexp.CreateRSSC()).substr(0, 13), "regexp Like:\n");
}

// ---- IS NULL ----

TEST_F(SqlVTSCPredicate, IsNullNarrowsTheOperandToOneType) {
    // Among the numeric types real wins over integer and integer over date, so I | R | D gives R
    // and I | D gives I; S | M gives M. A mix of string with real or date, and an empty mask, have
    // no single answer and raise the error.
    struct Case {
        int types, cast;  // cast 0: ambiguous
    } cases[] = {
        {I | R | D, R}, {I | D, I}, {S | M, M}, {D, D}, {R | S, 0}, {D | S, 0}, {0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.types);
        FakeColumn *operand = new FakeColumn(c.types);
        // The operand's line differs from the condition's on purpose: the expected message ends in
        // 11, so the error must be reported at the operand and not at the predicate.
        operand->lineNumber = 11;
        SQLVTSCIsNull isNull(operand);
        isNull.lineNumber = 10;
        if (c.cast != 0) {
            isNull.CheckTypes();
            EXPECT_EQ(operand->castType, c.cast);
        } else {
            EXPECT_EQ(SyntaxError([&] { isNull.CheckTypes(); }),
                      "42T26|Value expression in IS NULL predicate has ambiguous type|11");
        }
    }
    SQLVTSCIsNull traced(Column(2, I));
    EXPECT_EQ(PrintText(&traced), "IsNull(\n   ColumnRef(0,2)\n)\n");
    EXPECT_EQ(Dump(traced.CreateRSSC()), "Is Null:\n   ColumnRef(0,2)\n");
}

// This suite does without the fixture, as its operands are constants and no fakes need counting.
// The DeathTest suffix makes GoogleTest run it ahead of the other suites.
TEST(SqlVTSCPredicateDeathTest, RenumberingIsNotSupported) {
    SQLVTSCBetween between(One(Int(1)), One(Int(1)), One(Int(2)));
    // The statement runs in a child process, so the parent's condition survives and is destroyed
    // normally. The comma expression calls the support function first, so it is in effect before
    // MapColumnIds() stops the child. The expected text is a regular expression, hence the escaped
    // parentheses.
    EXPECT_DEATH((zdbtest::end_stops_without_crash_report(), between.MapColumnIds(0, nullptr)),
                 "SQLVTSCRange::MapColumnIds\\(\\) called");
    SQLVTSCInSet in(Int(1), Row({Int(1)}));
    // This message has no parentheses after the method name, unlike the other three, so the
    // pattern needs no escapes.
    EXPECT_DEATH((zdbtest::end_stops_without_crash_report(), in.MapColumnIds(0, nullptr)),
                 "SQLVTSCInSet::MapColumnIds called");
    SQLVTSCLike like(Int(1), Int(1), nullptr, 0);
    EXPECT_DEATH((zdbtest::end_stops_without_crash_report(), like.MapColumnIds(0, nullptr)),
                 "SQLVTSCLike::MapColumnIds\\(\\) called");
    SQLVTSCIsNull isNull(Int(1));
    EXPECT_DEATH((zdbtest::end_stops_without_crash_report(), isNull.MapColumnIds(0, nullptr)),
                 "SQLVTSCIsNull::MapColumnIds\\(\\) called");
}

}  // namespace
