// The logical connectives: flattening of nested ANDs and ORs, the extraction of company-number
// restrictions and REFERS TO predicates with its errors inside OR and NOT, the common comparison
// type, the traces and the runtime conditions they build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/VTSC/SQLVTSCComparison.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSpec.h"
#include "db/lib/sql/VTSC/SQLVTSCConnectives.h"
#include "db/lib/sql/VTSC/SQLVTSCRefers.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "sql_vtsc_condition_support.h"
#include "support/child_process.h"

using namespace sqlcond;

namespace {

// These tests build small condition trees on the heap, mostly from fakes with known ids, and send
// them through the passes a statement would run: flattening on construction, extraction, the
// checks, printing and building the runtime tree. A connective owns its operands. Extraction may
// hand back another node in its place, or null, and moves the extracted predicates into an array
// whose elements the test must delete. The fixture sets the shared count of live fakes to zero
// before a test and expects zero again afterwards, so a leaked or twice deleted operand fails the
// test that caused it.
class SqlVTSCConnective : public ::testing::Test {
  protected:
    // The count outlives a single test, so a leak in one test would otherwise also fail the next
    // one.
    void SetUp() override { LiveFakes() = 0; }
    // Runs after the test body has returned, when connectives declared on the stack have already
    // deleted their operands.
    void TearDown() override { EXPECT_EQ(LiveFakes(), 0) << "fakes left alive or deleted twice"; }
};

// The number can be read back with GetCompnr, which is how the extraction test tells one
// restriction from another. The caller owns the result until a connective takes it.
SQLVTSCCompnrSpec *Spec(int number) {
    return new SQLVTSCCompnrSpec(Ident("_compnr"), number);
}

SQLVTSCRefers *RefersTo(const char *from, const char *to) {
    return new SQLVTSCRefers(One(Ident(from)), nullptr, Ident(to), nullptr, SQL_UNREF_AUTO);
}

template <class T>
void DeleteAll(Array<T *> &array) {
    // The array still holds the deleted pointers afterwards, so it has to be cleared before it is
    // filled again.
    for (int i = 0; i < array.Count(); ++i) delete array[i];
}

TEST_F(SqlVTSCConnective, NestedConnectivesOfTheSameKindFlattenInSourceOrder) {
    {
        // OperandIds reports -1 for an operand that is not a fake, so an inner AND that was not
        // flattened would show up as {1, -1}.
        SQLVTSCAnd right(new FakeCond(1), new SQLVTSCAnd(new FakeCond(2), new FakeCond(3)));
        EXPECT_EQ(OperandIds(right.GetOperands()), (std::vector<int>{1, 2, 3}));
        SQLVTSCAnd left(new SQLVTSCAnd(new FakeCond(1), new FakeCond(2)), new FakeCond(3));
        EXPECT_EQ(OperandIds(left.GetOperands()), (std::vector<int>{1, 2, 3}));
        // Here both sides are nested, so the right-hand operands must be appended after the
        // left-hand ones and not mixed with them.
        SQLVTSCOr ors(new SQLVTSCOr(new FakeCond(1), new FakeCond(2)),
                      new SQLVTSCOr(new FakeCond(3), new FakeCond(4)));
        EXPECT_EQ(OperandIds(ors.GetOperands()), (std::vector<int>{1, 2, 3, 4}));
    }
    {
        // Another kind stays one operand.
        SQLVTSCAnd mixed(new FakeCond(1), new SQLVTSCOr(new FakeCond(2), new FakeCond(3)));
        // The OR counts as one operand and is reported as -1; its own operands 2 and 3 do not
        // appear.
        EXPECT_EQ(OperandIds(mixed.GetOperands()), (std::vector<int>{1, -1}));
        SQLVTSCOr other(new SQLVTSCAnd(new FakeCond(1), new FakeCond(2)), new FakeCond(3));
        EXPECT_EQ(OperandIds(other.GetOperands()), (std::vector<int>{-1, 3}));
        // NOT (1 AND 2) AND 3 differs from 1 AND 2 AND 3, so the NOT has to keep its AND out of
        // the outer list.
        SQLVTSCAnd negated(new SQLVTSCNot(new SQLVTSCAnd(new FakeCond(1), new FakeCond(2))),
                           new FakeCond(3));
        EXPECT_EQ(OperandIds(negated.GetOperands()), (std::vector<int>{-1, 3}));
    }
    {
        // The list constructor flattens each element and deletes the given list.
        pSQLVTSCSearchCondList *list = new pSQLVTSCSearchCondList();
        list->Append(new SQLVTSCAnd(new FakeCond(1), new FakeCond(2)));
        list->Append(new FakeCond(3));
        // The list has three entries but yields four operands: the AND gives 1 and 2, the fake
        // gives 3, and the OR stays whole as -1.
        list->Append(new SQLVTSCOr(new FakeCond(4), new FakeCond(5)));
        SQLVTSCAnd fromList(list);
        EXPECT_EQ(OperandIds(fromList.GetOperands()), (std::vector<int>{1, 2, 3, -1}));
    }
}

TEST_F(SqlVTSCConnective, ChecksPassToEveryOperandInOrder) {
    // The tree owns the fakes. These pointers serve to read the recorded calls and are valid while
    // the condition is in scope.
    FakeCond *a = new FakeCond(1), *b = new FakeCond(2), *c = new FakeCond(3);
    SQLVTSCAnd condition(a, new SQLVTSCOr(b, new SQLVTSCNot(c)));
    // Null arguments will do here, because the fakes at the leaves ignore them and only note the
    // call.
    condition.MapColumnNamesToIds(nullptr, nullptr, 0, nullptr);
    condition.CheckArrays();
    condition.CheckTypes();
    // One letter per call: M for the names, A for the arrays, T for the types. The exact text
    // shows that the fake got each pass once and in that order, even below an OR and a NOT.
    EXPECT_EQ(a->calls, "MAT");
    EXPECT_EQ(b->calls, "MAT");
    EXPECT_EQ(c->calls, "MAT");
    // AND passes renumbering on (OR and NOT do not support it).
    FakeCond *d = new FakeCond(4), *e = new FakeCond(5);
    SQLVTSCAnd renumbered(d, e);
    renumbered.MapColumnIds(0, nullptr);
    EXPECT_EQ(d->calls + e->calls, "II");
}

TEST_F(SqlVTSCConnective, ExtractionReplacesTheConnectiveByWhatRemains) {
    SQLVTSCCompnrSpecArray specs;
    // Only restrictions: nothing remains.
    SQLVTSCSearchCond *only = new SQLVTSCAnd(new SQLVTSCAnd(Spec(1), Spec(2)), Spec(3));
    EXPECT_EQ(only->ExtractCompnrSpecs(&specs), nullptr);
    ASSERT_EQ(specs.Count(), 3);
    int32_t number = -1;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(specs[i]->GetCompnr(&number));
        // Restriction i carries the number i + 1, so the array keeps the source order 1, 2, 3.
        EXPECT_EQ(number, i + 1);
    }
    DeleteAll(specs);
    // The array is used again below. Without this the next count would be 4 instead of 1, and the
    // next DeleteAll would delete the first three a second time.
    specs.Clear();

    // One operand left: it stands in the AND's place.
    FakeCond *kept = new FakeCond(7);
    SQLVTSCSearchCond *one = new SQLVTSCAnd(Spec(5), kept);
    EXPECT_EQ(one->ExtractCompnrSpecs(&specs), kept);
    EXPECT_EQ(specs.Count(), 1);
    // The surviving operand no longer has a parent, so the test owns it now.
    delete kept;

    // Two left: the AND itself, without the restriction. A REFERS TO stays for the other walk.
    SQLVTSCAnd *two = new SQLVTSCAnd(new SQLVTSCAnd(new FakeCond(1), Spec(6)),
                                     new SQLVTSCAnd(RefersTo("a.x", "b"), new FakeCond(2)));
    EXPECT_EQ(two->ExtractCompnrSpecs(&specs), two);
    EXPECT_EQ(OperandIds(two->GetOperands()), (std::vector<int>{1, -1, 2}));
    SQLVTSCRefersArray refers;
    EXPECT_EQ(two->ExtractRefers(&refers), two);
    EXPECT_EQ(OperandIds(two->GetOperands()), (std::vector<int>{1, 2}));
    EXPECT_EQ(refers.Count(), 1);
    // Restriction 5 from the previous step is still in the array, and restriction 6 has joined it.
    EXPECT_EQ(specs.Count(), 2);
    // This frees fakes 1 and 2. The extracted predicates belong to the arrays and are deleted
    // through them.
    delete two;
    DeleteAll(specs);
    DeleteAll(refers);

    // Without restrictions OR and NOT stay as they are.
    SQLVTSCOr *plain = new SQLVTSCOr(new FakeCond(1), new SQLVTSCNot(new FakeCond(2)));
    SQLVTSCCompnrSpecArray none;
    EXPECT_EQ(plain->ExtractCompnrSpecs(&none), plain);
    EXPECT_EQ(none.Count(), 0);
    delete plain;
}

TEST_F(SqlVTSCConnective, RestrictionsInsideOrAndNotFailAtTheConnectivesLine) {
    // A function builds each tree, so it comes into being inside the loop, after the count has
    // been reset. The flag selects which of the two walks is run.
    struct Case {
        const char *name;
        SQLVTSCSearchCond *(*make)();
        bool refers;
        const char *error;
    } cases[] = {
        {"compnr in OR",
         [] {
             SQLVTSCSearchCond *c = new SQLVTSCOr(Spec(1), new FakeCond(1));
             c->lineNumber = 4;
             return c;
         },
         false, "42I30|Compnr specification in OR condition|4"},
        {"compnr in AND in OR",
         [] {
             SQLVTSCSearchCond *c =
                 new SQLVTSCOr(new SQLVTSCAnd(new FakeCond(1), Spec(1)), new FakeCond(2));
             c->lineNumber = 5;
             return c;
         },
         false, "42I30|Compnr specification in OR condition|5"},
        {"compnr in NOT",
         [] {
             SQLVTSCSearchCond *c = new SQLVTSCNot(Spec(2));
             c->lineNumber = 6;
             return c;
         },
         false, "42I29|Compnr specification in NOT condition|6"},
        {"refers in OR",
         [] {
             SQLVTSCSearchCond *c = new SQLVTSCOr(new FakeCond(1), RefersTo("a.x", "b"));
             c->lineNumber = 7;
             return c;
         },
         true, "42I15|REFERS TO predicate in OR condition|7"},
        {"refers in NOT",
         [] {
             SQLVTSCSearchCond *c = new SQLVTSCNot(RefersTo("a.x", "b"));
             c->lineNumber = 8;
             return c;
         },
         true, "42I16|REFERS TO predicate in NOT condition|8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting per case keeps the balance of one case from affecting the check of the next.
        LiveFakes() = 0;
        SQLVTSCSearchCond *condition = c.make();
        SQLVTSCCompnrSpecArray specs;
        SQLVTSCRefersArray refers;
        if (c.refers)
            EXPECT_EQ(SyntaxError([&] { condition->ExtractRefers(&refers); }), c.error);
        else
            EXPECT_EQ(SyntaxError([&] { condition->ExtractCompnrSpecs(&specs); }), c.error);
        // Every predicate is either still in the tree or in the array: deleting both frees all
        // of them exactly once.
        EXPECT_EQ(specs.Count() + refers.Count(), 1);
        delete condition;
        DeleteAll(specs);
        DeleteAll(refers);
        EXPECT_EQ(LiveFakes(), 0);
    }
}

TEST_F(SqlVTSCConnective, OrKeepsWhatItsOperandsLeftWhenItFails) {
    FakeCond *inner = new FakeCond(1);
    SQLVTSCOr condition(new SQLVTSCAnd(inner, Spec(1)), new FakeCond(2));
    SQLVTSCCompnrSpecArray specs;
    // Any error will do here; the exact texts are covered by the table in the previous test.
    EXPECT_NE(SyntaxError([&] { condition.ExtractCompnrSpecs(&specs); }), "no error");
    // The AND gave way to its one remaining operand before the OR raised its error.
    EXPECT_EQ(OperandIds(condition.GetOperands()), (std::vector<int>{1, 2}));
    DeleteAll(specs);
}

TEST(SqlVTSCComparisonType, ResolvesByTheFirstMatchingRowAndItsCompatibleSuccessors) {
    // The type constants are bits, so a set of possible types is written by joining them with |.
    constexpr int I = ZSQL_INTEGER, S = ZSQL_STRING, R = ZSQL_REAL, D = ZSQL_DATE,
                  T = ZSQL_TIMESTAMP, ID = ZSQL_INTERVAL_DAYS, IS = ZSQL_INTERVAL_SECONDS,
                  W = ZSQL_RAW, M = ZSQL_ML_STRING, A = ZSQL_ARRAY;
    // left set, right set, common type (0: no common type).
    struct Case {
        // Rank decides between several candidates: I|D against R|D gives R, although both sides
        // also contain D. Some overlaps give no type at all, such as D|T against itself.
        int left, right, type;
    } cases[] = {
        {R, R, R},         {R, I, R},         {I, R, R},         {I, I, I},
        {D, D, D},         {T, T, T},         {ID, ID, ID},      {IS, IS, IS},
        {S, S, S},         {W, W, W},         {I | R, I, R},     {I, I | R, R},
        {I, S, 0},         {D, I, 0},         {I | D, I | D, I}, {R | T, R | T, R},
        {I | D, R | D, R}, {D | T, D | T, 0}, {D | S, D | S, 0}, {I | S, I | S, 0},
        {S | W, S | W, 0}, {M, M, 0},         {M, S, 0},         {A, A, 0},
        {S, D | S, S},     {D, T, 0},         {I | ID, ID, ID},  {0, I, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << " vs " << c.right);
        // Starts at -1 so that the last check can show that a failed lookup leaves the variable
        // untouched.
        int32_t type = -1;
        const int found = SQLVTSCSearchCond::ResolveComparisonType(SQLTypeSet(c.left),
                                                                   SQLTypeSet(c.right), &type);
        EXPECT_EQ(found, c.type != 0);
        // The yes-or-no question must agree with the lookup for the same pair of sets.
        EXPECT_EQ(SQLVTSCSearchCond::AreComparable(SQLTypeSet(c.left), SQLTypeSet(c.right)),
                  c.type != 0);
        EXPECT_EQ(type, c.type != 0 ? c.type : -1);
    }
}

TEST_F(SqlVTSCConnective, TracesFollowTheConditionFrame) {
    SQLVTSCAnd condition(
        new SQLVTSCComparison(One(Column(1, ZSQL_INTEGER)), SQL_COMP_EQUAL, One(Int(5))),
        new SQLVTSCNot(new SQLVTSCComparison(Row({Column(2, ZSQL_STRING), Column(3, ZSQL_DATE)}),
                                             SQL_COMP_EACH_LESS_OR_EQUAL,
                                             Row({Column(4, ZSQL_STRING), Column(5, ZSQL_DATE)}))));
    // The comma before the second operand and the lines holding nothing but spaces are part of the
    // format. A single expression prints in parentheses just like a braced row.
    EXPECT_EQ(PrintText(&condition),
              "And(\n"
              "   Comparison(\n"
              "      ( ColumnRef(0,1) )\n"
              "      =\n"
              "      ( IntegerConst(5) )\n"
              "   )\n"
              "   , Not(\n"
              "      Comparison(\n"
              "         ( ColumnRef(0,2), ColumnRef(0,3) )\n"
              "         #<=\n"
              "         ( ColumnRef(0,4), ColumnRef(0,5) )\n"
              "      )\n"
              "   \n"
              "   )\n"
              "   \n"
              ")\n");
    SQLVTSCOr ors(new FakeCond(1), new FakeCond(2));
    EXPECT_EQ(PrintText(&ors), "Or(\n   P(\n      1\n   )\n   , P(\n      2\n   )\n   \n)\n");
    // Without a trace flag nothing is written.
    zdbtest::SqlTraceCapture capture("0");
    condition.Print();
    EXPECT_EQ(capture.Text(), "");
}

TEST_F(SqlVTSCConnective, RuntimeConditionsKeepTheOperandOrder) {
    SQLVTSCAnd conjunction(
        new SQLVTSCComparison(One(Column(1, ZSQL_INTEGER)), SQL_COMP_LESS, One(Int(5))),
        new SQLVTSCOr(
            new SQLVTSCComparison(One(Column(2, ZSQL_INTEGER)), SQL_COMP_EQUAL, One(Int(1))),
            new SQLVTSCNot(new SQLVTSCComparison(One(Column(3, ZSQL_INTEGER)), SQL_COMP_NOT_EQUAL,
                                                 One(Int(2))))));
    // Building does not use up the logical condition: it is built twice more below. The caller
    // owns each result.
    SQLRSSCSearchCond *runtime = conjunction.CreateRSSC();
    // Checked before the dump, because Dump deletes the condition it prints.
    ASSERT_NE(dynamic_cast<SQLRSSCAnd *>(runtime), nullptr);
    // The runtime dump has its own format: operators are spelled as words, constants show their
    // type, and no commas stand between operands.
    EXPECT_EQ(Dump(runtime),
              "And(\n"
              "   Comparison\n"
              "      ColumnRef(0,1)\n"
              "      LESS_THAN\n"
              "      IntegerConst(Int:5)\n"
              "   Or(\n"
              "      Comparison\n"
              "         ColumnRef(0,2)\n"
              "         EQUAL\n"
              "         IntegerConst(Int:1)\n"
              "      Not(\n"
              "         Comparison\n"
              "            ColumnRef(0,3)\n"
              "            NOT_EQUAL\n"
              "            IntegerConst(Int:2)\n"
              "      )\n"
              "   )\n"
              ")\n");
    // Each call builds a new runtime condition.
    SQLRSSCSearchCond *first = conjunction.CreateRSSC();
    SQLRSSCSearchCond *second = conjunction.CreateRSSC();
    // Both are alive at this point, so different addresses prove different objects; had the first
    // been deleted, its address could have been reused.
    EXPECT_NE(first, second);
    delete first;
    delete second;
}

TEST(SqlVTSCConnectiveDeathTest, UnsupportedRenumberingStops) {
    SQLVTSCOr ors(new FakeCond(1), new FakeCond(2));
    // The statement runs in a child process, so the OR in this process stays intact and is
    // destroyed normally. The outer parentheses make the comma expression one macro argument, and
    // its first half has to run before the call that ends the child.
    EXPECT_DEATH((zdbtest::end_stops_without_crash_report(), ors.MapColumnIds(0, nullptr)),
                 "SQLVTSCOr::MapColumnIds\\(\\) called");
    SQLVTSCNot negation(new FakeCond(1));
    EXPECT_DEATH((zdbtest::end_stops_without_crash_report(), negation.MapColumnIds(0, nullptr)),
                 "SQLVTSCNot::MapColumnIds\\(\\) called");
}

}  // namespace
