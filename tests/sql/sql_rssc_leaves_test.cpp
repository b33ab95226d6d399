// The leaves of runtime expression trees as a row source drives them: binding to the stores of
// the bind stack, evaluation, structural equality by double dispatch, the reinterpretation of
// numbers, the scalar subquery over a small row source, and the replacement of outer column
// references by parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCFunction.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/Common/SQLVisitor.h"
#include "sql_rssc_rows.h"

namespace {

// Each test builds small expression trees by hand, binds them to a prepare context, then evaluates
// them and reads the result through the store pointer that Bind returned. Bind therefore comes
// before Evaluate throughout, and Reset is what makes a constant subquery run again.
// ValuesRowSource feeds the subqueries and counts its executions, BindStack supplies the rows that
// column references read, and SqlStateOf turns a failed evaluation into text that a case table can
// hold. The last test uses FixedCondition, a condition with preset costs, to see how connectives
// order their operands.
const SQLColumnDescriptor kIntegerColumn(nullptr, ZSQL_INTEGER, 0, 0, 1, 2, 1);

// A row source over rows of one column of type `type` and depth `depth` in memory (a row of
// several values: an array).
class ValuesRowSource : public sqltree::OneColumnRows {
  public:
    // The rows are moved into the object and the descriptor is built once, so the pointer that
    // DoGetColumnDescriptor hands out stays valid as long as the row source lives.
    ValuesRowSource(int type, int depth, std::vector<std::vector<int>> rows)
        : rows_(std::move(rows)), descriptor_(nullptr, type, 0, 0, 1, 2, depth) {}
    const char *ClassName() const override { return "ValuesRowSource"; }

    const SQLColumnDescriptor *DoGetColumnDescriptor(int) override { return &descriptor_; }
    // Going back to the first row makes each execution deliver the same rows. The count in execs
    // is how the tests tell a cached subquery result from a fresh run.
    void DoExec() override {
        ++execs;
        next_ = 0;
    }
    // Returns 1 with the next row in value_, or 0 at the end, where value_ is left alone. Every
    // fetch overwrites the same store, so a reader must take what it needs before it fetches
    // again.
    int DoFetch() override {
        if (next_ >= rows_.size()) return 0;
        const std::vector<int> &row = rows_[next_++];
        // The depth decides the form of the value, but the element count comes from the row
        // itself: a row {1, 2} gives two elements even at depth 3. At depth 1 just the first value
        // is used, so such a row must hold at least one.
        if (descriptor_.GetDepth() > 1) {
            value_.SetArray(static_cast<int>(row.size()));
            for (size_t i = 0; i < row.size(); ++i)
                value_.GetElement(static_cast<int>(i)).SetInteger(row[i]);
        } else {
            value_.SetInteger(row[0]);
        }
        return 1;
    }
    // The clone gets its own copy of the rows and begins before the first one. The fetch position,
    // the execution count and a column reference set in reads are not carried over.
    SQLRowSource *DoClone(SQLCloneContext *) override {
        return new ValuesRowSource(descriptor_.GetType(), descriptor_.GetDepth(), rows_);
    }

  private:
    std::vector<std::vector<int>> rows_;
    size_t next_ = 0;
    SQLColumnDescriptor descriptor_;
};

// A prepare context whose bind stack holds the given levels of stores (the first is the
// outermost).
struct BindStack {
    // Levels are pushed in list order, so the last one ends on top and is level 0 for a column
    // reference, and the one before it is level -1. Just the pointers are copied: the stores
    // belong to the caller and must outlive the context.
    explicit BindStack(std::vector<std::vector<SQLValueStore *>> levels) {
        for (auto &level : levels) {
            auto **stores = new SQLValueStore *[level.size()];
            for (size_t i = 0; i < level.size(); ++i) stores[i] = level[i];
            context.bindStack.Push(stores, static_cast<int>(level.size()));
        }
    }
    SQLRSPrepareContext context;
};

// Gives "22008/205" for SQLSTATE 22008 with native code 205, and "none" when nothing is thrown.
// The expression must already be bound. An exception of another class passes through and fails the
// test.
std::string SqlStateOf(SQLRSSCValueExpr &expression) {
    try {
        expression.Evaluate();
    } catch (const SQLException &e) {
        return std::string(e.SqlState()) + "/" + std::to_string(e.NativeError());
    }
    return "none";
}

}  // namespace

TEST(RsscLeaves, ColumnReferencesHandOutTheStoresOfTheirLevelWithoutCopying) {
    SQLValueStore outer0, outer1, inner0, inner1;
    outer1.SetInteger(10);
    inner1.SetInteger(20);
    BindStack stack({{&outer0, &outer1}, {&inner0, &inner1}});

    SQLRSSCColumnRef current(kIntegerColumn, 0, 1);
    SQLRSSCColumnRef enclosing(kIntegerColumn, -1, 1);
    // Column numbers count from 0, so column 1 is the second store of its level. Comparing
    // addresses rather than values proves that Bind returns the row's own store.
    EXPECT_EQ(current.Bind(&stack.context), &inner1);
    EXPECT_EQ(enclosing.Bind(&stack.context), &outer1);

    // The row source changes its store; the reference sees the new value with no copy.
    inner1.SetInteger(21);
    current.Evaluate();
    EXPECT_EQ(current.Bind(&stack.context)->GetInteger(), 21);
}

TEST(RsscLeaves, ParameterReferenceSeesANewBindingAtTheNextEvaluation) {
    SQLParameter parameter(ZSQL_INTEGER);
    parameter.SetInteger(5);
    SQLRSSCParameterRef reference(&parameter);
    SQLRSPrepareContext context;
    SQLValueStore *store = reference.Bind(&context);
    reference.Evaluate();
    EXPECT_EQ(store->GetInteger(), 5);
    parameter.SetInteger(6);
    EXPECT_EQ(store->GetInteger(), 5);  // a copy, taken at evaluation
    reference.Evaluate();
    EXPECT_EQ(store->GetInteger(), 6);
    // The store still holds 6 from the evaluation before, so this shows that a NULL binding
    // replaces an older value too.
    parameter.SetNull();
    reference.Evaluate();
    EXPECT_TRUE(store->IsNull());
}

TEST(RsscLeaves, EqualityAsksTheOtherExpressionAsAnObjectOfItsOwnClass) {
    SQLParameter p(ZSQL_INTEGER), q(ZSQL_INTEGER);
    SQLRSSCIntegerConst one(1), otherOne(1), two(2);
    SQLRSSCRealConst realOne(1.0), otherRealOne(1.0);
    // Structural equality compares strings byte for byte with their lengths: "A" and "A " differ
    // here, even though an SQL comparison may pad with blanks.
    SQLRSSCStringConst a(1, "A"), aBlank(2, "A "), otherA(1, "A");
    SQLRSSCColumnRef c1(kIntegerColumn, 0, 1), sameC1(kIntegerColumn, 0, 1),
        c1Outer(kIntegerColumn, -1, 1);
    SQLRSSCParameterRef refP(&p), otherRefP(&p), refQ(&q);
    // Both subqueries have the same rows, yet the table expects them to differ: a scalar subquery
    // equals itself alone, and its row source is not compared.
    SQLRSSCScalarSubquery sub(new ValuesRowSource(ZSQL_INTEGER, 1, {{1}}));
    SQLRSSCScalarSubquery sameText(new ValuesRowSource(ZSQL_INTEGER, 1, {{1}}));
    SQLRSSCDateConst day(700000), sameDay(700000);
    SQLRSSCTimestampConst second(1LL << 40), sameSecond(1LL << 40);

    struct Case {
        SQLRSSCValueExpr *x;
        SQLRSSCValueExpr *y;
        int equal;
    } cases[] = {
        {&one, &otherOne, 1},
        {&one, &two, 0},
        {&one, &realOne, 0},
        {&realOne, &one, 0},
        {&realOne, &otherRealOne, 1},
        {&a, &otherA, 1},
        {&a, &aBlank, 0},
        {&c1, &sameC1, 1},
        {&c1, &c1Outer, 0},
        {&refP, &otherRefP, 1},
        {&refP, &refQ, 0},
        {&sub, &sub, 1},
        {&sub, &sameText, 0},
        {&day, &sameDay, 1},
        {&day, &one, 0},
        {&second, &sameSecond, 1},
        {&c1, &refP, 0},
    };
    // Every pair is asked in both directions, because double dispatch starts from the class of the
    // left side and each direction runs through a different method. An answer that is right one
    // way could still be wrong the other way.
    for (const Case &c : cases) {
        EXPECT_EQ(c.x->Equals(c.y), c.equal) << c.x->ClassName() << " " << c.y->ClassName();
        EXPECT_EQ(c.y->Equals(c.x), c.equal) << c.y->ClassName() << " " << c.x->ClassName();
    }

    // A reinterpretation equals another of an equal operand and the same target only.
    SQLRSSCReinterpretCast asDate(new SQLRSSCIntegerConst(3), ZSQL_DATE);
    SQLRSSCReinterpretCast alsoAsDate(new SQLRSSCIntegerConst(3), ZSQL_DATE);
    SQLRSSCReinterpretCast asDays(new SQLRSSCIntegerConst(3), ZSQL_INTERVAL_DAYS);
    SQLRSSCReinterpretCast ofFour(new SQLRSSCIntegerConst(4), ZSQL_DATE);
    EXPECT_EQ(asDate.Equals(&alsoAsDate), 1);
    EXPECT_EQ(asDate.Equals(&asDays), 0);
    EXPECT_EQ(asDate.Equals(&ofFour), 0);
}

TEST(RsscLeaves, ReinterpretationOfNumbers) {
    // NaN compares false with every bound, so a check that refuses only what is below the minimum
    // or above the maximum would let it through to the conversion.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The rows sit at the edges of each target. DATE takes -2147483648 up to 3652059 and refuses
    // 3652060; INTERVAL_DAYS refuses both neighbours of the 32-bit range. The two 64-bit targets
    // take 4e12 but refuse 1e19, which is beyond 2^63. A fraction is cut toward zero, so -1.9
    // becomes -1.
    struct Case {
        bool real;
        double number;
        int target;
        const char *state;  // "none" when it succeeds
        int64_t expected;
    } cases[] = {
        {false, 3652059, ZSQL_DATE, "none", 3652059},
        {false, 3652060, ZSQL_DATE, "22008/205", 0},
        {false, -5, ZSQL_DATE, "none", -5},
        {false, -2147483648.0, ZSQL_DATE, "none", INT32_MIN},
        {true, -2147483649.0, ZSQL_DATE, "22008/205", 0},
        {true, -1.9, ZSQL_DATE, "none", -1},
        {true, 1.9, ZSQL_INTERVAL_DAYS, "none", 1},
        {true, 2147483648.0, ZSQL_INTERVAL_DAYS, "22008/205", 0},
        {true, -2147483649.0, ZSQL_INTERVAL_DAYS, "22008/205", 0},
        {true, nan, ZSQL_TIMESTAMP, "22008/205", 0},
        {true, 1e19, ZSQL_TIMESTAMP, "22008/205", 0},
        {true, -1e19, ZSQL_INTERVAL_SECONDS, "22008/205", 0},
        {true, 4e12, ZSQL_TIMESTAMP, "none", 4000000000000LL},
        {false, -7, ZSQL_INTERVAL_SECONDS, "none", -7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " as " + std::to_string(c.target));
        // An integer case goes through int32_t, so its number must fit 32 bits; values outside
        // that range need a real operand. The cast to the base class gives both branches of the
        // conditional a common type, since pointers to sibling classes do not convert to each
        // other.
        SQLRSSCValueExpr *operand =
            c.real ? static_cast<SQLRSSCValueExpr *>(new SQLRSSCRealConst(c.number))
                   : new SQLRSSCIntegerConst(static_cast<int32_t>(c.number));
        SQLRSSCReinterpretCast cast(operand, c.target);
        SQLRSPrepareContext context;
        SQLValueStore *store = cast.Bind(&context);
        // A failure leaves the result as it was.
        store->SetInteger(12345);
        EXPECT_EQ(SqlStateOf(cast), c.state);
        // The INTEGER 12345 put in before the evaluation is a marker. Finding both its type and
        // its value intact means the range was checked before the result store was touched.
        if (std::string(c.state) != "none") {
            EXPECT_EQ(store->GetType(), ZSQL_INTEGER);
            EXPECT_EQ(store->GetInteger(), 12345);
            continue;
        }
        EXPECT_EQ(store->GetType(), c.target);
        // These two targets hold 64-bit counts, read with GetTimestamp; DATE and INTERVAL_DAYS are
        // read as 32-bit integers. Reading 4000000000000 through GetInteger would not give the
        // number back.
        const bool wide = c.target == ZSQL_TIMESTAMP || c.target == ZSQL_INTERVAL_SECONDS;
        EXPECT_EQ(wide ? store->GetTimestamp() : store->GetInteger(), c.expected);
    }
}

TEST(RsscLeaves, ReinterpretationOfNullIsNullAndKeepsTheOperandsNullability) {
    SQLParameter parameter(ZSQL_INTEGER);
    parameter.SetNull();
    SQLRSSCReinterpretCast cast(new SQLRSSCParameterRef(&parameter), ZSQL_DATE);
    SQLRSPrepareContext context;
    SQLValueStore *store = cast.Bind(&context);
    cast.Evaluate();
    EXPECT_TRUE(store->IsNull());
    SQLColumnDescriptor descriptor;
    // The type comes from the target of the cast and the nullability from the operand: 2 for the
    // parameter here, 1 for the constant below. The same descriptor object is filled twice, so the
    // second call must overwrite the first answer.
    cast.GetColumnDescriptor(&descriptor);
    EXPECT_EQ(descriptor.GetType(), ZSQL_DATE);
    EXPECT_EQ(descriptor.GetNullability(), 2);
    SQLRSSCReinterpretCast ofConstant(new SQLRSSCIntegerConst(1), ZSQL_DATE);
    ofConstant.GetColumnDescriptor(&descriptor);
    EXPECT_EQ(descriptor.GetNullability(), 1);
}

TEST(RsscLeaves, ScalarSubqueryGivesNullForNoRowAndRefusesASecondRow) {
    {
        auto *rows = new ValuesRowSource(ZSQL_INTEGER, 1, {});
        SQLRSSCScalarSubquery sub(rows);
        SQLRSPrepareContext context;
        SQLValueStore *store = sub.Bind(&context);
        sub.Evaluate();
        EXPECT_TRUE(store->IsNull());
        // The row source is broken off once even though it gave no row. The raw pointer can still
        // be read here because the subquery holding it has not been destroyed yet.
        EXPECT_EQ(rows->breaks, 1);
    }
    {
        // An array column of depth 3: an ARRAY of three NULL elements.
        SQLRSSCScalarSubquery sub(new ValuesRowSource(ZSQL_INTEGER, 3, {}));
        SQLRSPrepareContext context;
        SQLValueStore *store = sub.Bind(&context);
        sub.Evaluate();
        // There is no row to take an element count from, so the three elements come from the depth
        // in the column descriptor.
        ASSERT_EQ(store->GetType(), ZSQL_ARRAY);
        ASSERT_EQ(store->GetCount(), 3);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(store->GetElement(i).IsNull()) << i;
    }
    {
        auto *rows = new ValuesRowSource(ZSQL_INTEGER, 1, {{7}, {8}});
        SQLRSSCScalarSubquery sub(rows);
        SQLRSPrepareContext context;
        sub.Bind(&context);
        // The violation shows only when a row is asked for after the first: 7 is fetched, and the
        // arrival of 8 raises 21000/310. A single row would end with a fetch that returns 0.
        EXPECT_EQ(SqlStateOf(sub), "21000/310");
        EXPECT_EQ(rows->breaks, 1);  // broken off before the error passes on
        // A constant subquery keeps its violation without running again, until Reset.
        EXPECT_EQ(SqlStateOf(sub), "21000/310");
        EXPECT_EQ(rows->execs, 1);
        // Reset drops the remembered error along with the result, so the next evaluation executes
        // the source a second time and meets the same two rows.
        sub.Reset();
        EXPECT_EQ(SqlStateOf(sub), "21000/310");
        EXPECT_EQ(rows->execs, 2);
    }
}

TEST(RsscLeaves, ConstantSubqueryRunsOnceUntilResetAndACorrelatedOneEveryTime) {
    auto *constantRows = new ValuesRowSource(ZSQL_INTEGER, 1, {{42}});
    SQLRSSCScalarSubquery constant(constantRows);
    SQLRSPrepareContext context;
    SQLValueStore *store = constant.Bind(&context);
    for (int i = 0; i < 5; ++i) constant.Evaluate();
    EXPECT_EQ(store->GetInteger(), 42);
    EXPECT_EQ(constantRows->execs, 1);
    constant.Reset();
    constant.Evaluate();
    EXPECT_EQ(constantRows->execs, 2);
    // The starting values of -1 show that Estimate writes both results, the zero included.
    double subqueryCost = -1, evaluationCost = -1;
    constant.Estimate(&subqueryCost, &evaluationCost);
    EXPECT_EQ(subqueryCost, 1);
    EXPECT_EQ(evaluationCost, 0);

    // The subquery reads a column of the enclosing row (level -1 inside the subquery).
    auto *correlatedRows = new ValuesRowSource(ZSQL_INTEGER, 1, {{9}});
    // This reference is what sets the source apart from constantRows. Its value can change with
    // each enclosing row, so no result may be kept: three evaluations give three executions, and
    // the subquery cost rises from 1 to 100.
    correlatedRows->reads = new SQLRSSCColumnRef(kIntegerColumn, -1, 0);
    SQLRSSCScalarSubquery correlated(correlatedRows);
    correlated.Bind(&context);
    for (int i = 0; i < 3; ++i) correlated.Evaluate();
    EXPECT_EQ(correlatedRows->execs, 3);
    correlated.Estimate(&subqueryCost, &evaluationCost);
    EXPECT_EQ(subqueryCost, 100);

    // Its descriptor is the subquery's column, nullable.
    SQLColumnDescriptor descriptor;
    correlated.GetColumnDescriptor(&descriptor);
    EXPECT_EQ(descriptor.GetType(), ZSQL_INTEGER);
    EXPECT_EQ(descriptor.GetNullability(), 2);
}

TEST(RsscLeaves, OuterColumnReferencesBecomeParameterReferences) {
    SQLParameter p(ZSQL_INTEGER), q(ZSQL_INTEGER);
    // The two lists run in parallel: the position of a column in one selects the parameter in the
    // other. Here column 5 goes with p and column 2 with q.
    List<SQLParameter *> parameters;
    parameters.Append(&p);
    parameters.Append(&q);
    intList columns;
    columns.Append(5);
    columns.Append(2);

    // Column 2 of the current level stands second: a reference to Q takes its place.
    SQLRSSCValueExpr *reference = new SQLRSSCColumnRef(kIntegerColumn, 0, 2);
    SQLRSSCValueExpr *replaced = reference->CRefs2ParameterRefs(0, &columns, &parameters);
    ASSERT_EQ(replaced->IsParameterRef(), 1);
    EXPECT_EQ(static_cast<SQLRSSCParameterRef *>(replaced)->GetParameter(), &q);
    // The caller goes on with the returned pointer alone and deletes that one. After a replacement
    // the old pointer must not be used again.
    delete replaced;

    // Not in the list, another level, or the parameters run out first: unchanged.
    intList onlyFive;
    onlyFive.Append(5);
    SQLRSSCColumnRef kept(kIntegerColumn, 0, 2);
    EXPECT_EQ(kept.CRefs2ParameterRefs(0, &onlyFive, &parameters), &kept);
    SQLRSSCValueExpr *outer = new SQLRSSCColumnRef(kIntegerColumn, -1, 2);
    EXPECT_EQ(outer->CRefs2ParameterRefs(0, &columns, &parameters), outer);
    // Seen from one level further in, the enclosing row is the current one.
    outer = outer->CRefs2ParameterRefs(1, &columns, &parameters);
    // A reference matches when its own level plus the level passed in is 0. With -1 and 0 the sum
    // is -1 and nothing happened above; with -1 and 1 it is 0, and column 2 finds q.
    EXPECT_EQ(outer->IsParameterRef(), 1);
    delete outer;
    // Column 2 stands second in the column list, but this parameter list ends after one entry, so
    // there is nothing to put in its place.
    List<SQLParameter *> onlyP;
    onlyP.Append(&p);
    SQLRSSCColumnRef late(kIntegerColumn, 0, 2);
    EXPECT_EQ(late.CRefs2ParameterRefs(0, &columns, &onlyP), &late);

    // Inside a reinterpretation and a function the operand is replaced in place.
    SQLRSSCReinterpretCast cast(new SQLRSSCColumnRef(kIntegerColumn, 0, 2), ZSQL_DATE);
    EXPECT_EQ(cast.CRefs2ParameterRefs(0, &columns, &parameters), &cast);
    EXPECT_EQ(cast.GetOperand()->IsParameterRef(), 1);
    SQLRSSCFold upper(1);
    upper.AddArgument(new SQLRSSCColumnRef(kIntegerColumn, 0, 5));
    // A second holder of the argument, taken before the replacement. If only the function's own
    // pointer were changed, this one would still lead to the old column reference.
    SQLRSSCValueExprRefPtr shared = upper.GetArgument(0);
    EXPECT_EQ(upper.CRefs2ParameterRefs(0, &columns, &parameters), &upper);
    ASSERT_EQ(upper.GetArgument(0)->IsParameterRef(), 1);
    EXPECT_EQ(static_cast<SQLRSSCParameterRef *>(upper.GetArgument(0).Ptr())->GetParameter(), &p);
    EXPECT_EQ(shared.Ptr(), upper.GetArgument(0).Ptr());  // every holder sees the replacement
}

TEST(RsscLeaves, ColumnReferencesCollectedByLevel) {
    SQLRSSCColumnRef current(kIntegerColumn, 0, 1), outer(kIntegerColumn, -1, 3),
        outermost(kIntegerColumn, -2, 4);
    SQLRSSCReinterpretCast cast(new SQLRSSCColumnRef(kIntegerColumn, -1, 7), ZSQL_DATE);
    SQLRSSCValueExpr *all[] = {&current, &outer, &outermost, &cast};

    pSQLRSSCColumnRefList enclosing, own;
    for (SQLRSSCValueExpr *e : all) {
        // The second argument chooses the group: 0 collects references to enclosing rows, 1 those
        // to the current row. The reinterpretation adds no entry of its own but passes the request
        // to its operand, which is how column 7 gets into the list.
        e->GetColumnRefs(0, 0, &enclosing);
        e->GetColumnRefs(0, 1, &own);
    }
    std::vector<int> outerColumns, ownColumns;
    for (int more = enclosing.First(); more; more = enclosing.Next())
        outerColumns.push_back((*enclosing.Current())->GetColumn());
    for (int more = own.First(); more; more = own.Next())
        ownColumns.push_back((*own.Current())->GetColumn());
    EXPECT_EQ(outerColumns, (std::vector<int>{7, 4, 3}));  // each put at the front
    EXPECT_EQ(ownColumns, (std::vector<int>{1}));

    // From one level further in, the level -1 references are the current row.
    pSQLRSSCColumnRefList shifted;
    // Level -1 plus the 1 passed in gives 0, so the reference now counts as one of the current
    // row, which the second argument asks for.
    outer.GetColumnRefs(1, 1, &shifted);
    EXPECT_EQ(shifted.Count(), 1);
}

TEST(RsscLeaves, NullOnNullifiedColumns) {
    List<Interval<int>> nullified;
    // Both ends belong to the interval: columns 2 and 4 answer as nullified, column 5 does not.
    nullified.Append(Interval<int>(2, 4));
    const SQLColumnDescriptor arrayColumn(nullptr, ZSQL_INTEGER, 0, 0, 1, 2, 3);
    SQLParameter parameter(ZSQL_INTEGER);
    // The answer is 2 for a column of the current level inside the interval, and 4 for a column
    // outside it, a column of another level or a parameter. A constant answers 1, and so does the
    // array column, although its number 3 lies inside. The reinterpretation passes on the answer
    // of its operand.
    struct Case {
        SQLRSSCValueExpr *expression;
        int level;
        int answer;
    } cases[] = {
        {new SQLRSSCColumnRef(kIntegerColumn, 0, 2), 0, 2},
        {new SQLRSSCColumnRef(kIntegerColumn, 0, 4), 0, 2},
        {new SQLRSSCColumnRef(kIntegerColumn, 0, 5), 0, 4},
        {new SQLRSSCColumnRef(kIntegerColumn, -1, 3), 0, 4},
        {new SQLRSSCColumnRef(kIntegerColumn, -1, 3), 1, 2},
        {new SQLRSSCColumnRef(arrayColumn, 0, 3), 0, 1},
        {new SQLRSSCIntegerConst(1), 0, 1},
        {new SQLRSSCParameterRef(&parameter), 0, 4},
        {new SQLRSSCReinterpretCast(new SQLRSSCColumnRef(kIntegerColumn, 0, 3), ZSQL_DATE), 0, 2},
    };
    for (const Case &c : cases) {
        // EXPECT lets the loop go on after a mismatch; an ASSERT would leave the test before the
        // delete below.
        EXPECT_EQ(c.expression->IsNullOnNullifiedCols(c.level, &nullified), c.answer)
            << c.expression->ClassName();
        delete c.expression;
    }
}

TEST(RsscLeaves, DescriptorsAndClassTestsOfTheLeaves) {
    SQLColumnDescriptor d;
    // The byte 0x9B opens a four-byte character, so these six bytes are three characters; the
    // descriptor's length counts bytes. The array has no terminating zero, which is why the length
    // is passed. The cast is needed because 0x9B does not fit a signed char in a braced list.
    const char multibyte[] = {'a', static_cast<char>(0x9B), 'b', 'c', 'd', 'e'};
    SQLRSSCStringConst withFourByte(6, multibyte);
    withFourByte.GetColumnDescriptor(&d);
    EXPECT_EQ(d.GetType(), ZSQL_STRING);
    EXPECT_EQ(d.GetLength(), 6);
    EXPECT_EQ(d.IsMultibyte(), 1);
    EXPECT_EQ(d.GetNullability(), 1);
    SQLRSSCStringConst plain(3, "abc");
    plain.GetColumnDescriptor(&d);
    // The descriptor still says multibyte from the string before, so the flag has to be cleared,
    // not merely left unset.
    EXPECT_EQ(d.IsMultibyte(), 0);
    SQLRSSCRealConst real(2.5);
    real.GetColumnDescriptor(&d);
    EXPECT_EQ(d.GetType(), ZSQL_REAL);
    EXPECT_EQ(d.GetLength(), 0);

    SQLParameter text(ZSQL_STRING);
    text.SetStringLength(12);
    text.SetCount(2);
    SQLRSSCParameterRef reference(&text);
    // The declaration of the parameter is enough here, as no text has been set: the length of 12
    // and the count of 2, which becomes the depth, come from the two setters above.
    reference.GetColumnDescriptor(&d);
    EXPECT_EQ(d.GetType(), ZSQL_STRING);
    EXPECT_EQ(d.GetLength(), 12);
    EXPECT_EQ(d.IsMultibyte(), 1);
    EXPECT_EQ(d.GetKind(), 2);
    EXPECT_EQ(d.GetNullability(), 2);
    EXPECT_EQ(d.GetDepth(), 2);

    SQLRSSCCompnrParameterRef company(&text);
    EXPECT_EQ(company.IsParameterRef(), 1);
    EXPECT_EQ(company.IsCompnrParameterRef(), 1);
    // Cloning gives a plain parameter reference: the special class is lost, but the parameter is
    // shared. Equality looks at the parameter, so the clone still equals its source.
    SQLRSSCValueExpr *clone = company.Clone(nullptr);
    EXPECT_EQ(clone->IsParameterRef(), 1);
    EXPECT_EQ(clone->IsCompnrParameterRef(), 0);
    EXPECT_EQ(clone->Equals(&company), 1);  // the same parameter
    delete clone;
}

namespace {

// A condition with a fixed estimate whose Optimize hands back `replacement` when one is set.
class FixedCondition : public SQLRSSCSearchCond {
  public:
    FixedCondition(const char *name, double subqueryCost, double evaluationCost)
        : name(name), subqueryCost_(subqueryCost), evaluationCost_(evaluationCost) {}
    const char *ClassName() const override { return "FixedCondition"; }
    void Estimate(double *subqueryCost, double *evaluationCost) override {
        *subqueryCost = subqueryCost_;
        *evaluationCost = evaluationCost_;
    }
    // The replacement is copied to a local first, because the member is gone once the object has
    // deleted itself. A caller must go on with the returned pointer and drop the old one.
    SQLRSSCSearchCond *Optimize() override {
        if (replacement == nullptr) return this;
        SQLRSSCSearchCond *r = replacement;
        delete this;
        return r;
    }
    std::string name;
    SQLRSSCSearchCond *replacement = nullptr;

  private:
    double subqueryCost_;
    double evaluationCost_;
};

// The cast is unchecked, so each operand in the list must be a FixedCondition; a replacement made
// by Optimize has to be one as well.
std::vector<std::string> OperandNames(pSQLRSSCSearchCondList *operands) {
    std::vector<std::string> names;
    for (int more = operands->First(); more; more = operands->Next())
        names.push_back(static_cast<FixedCondition *>(*operands->Current())->name);
    return names;
}

}  // namespace

TEST(RsscLeaves, AndAndOrOrderTheirOperandsByEstimate) {
    for (bool useAnd : {true, false}) {
        auto *operands = new pSQLRSSCSearchCondList();
        auto *exists = new FixedCondition("exists", 100, 0);
        auto *like = new FixedCondition("like", 0, 251);
        auto *lookup = new FixedCondition("lookup", 1, 0);
        auto *comparison = new FixedCondition("comparison", 0, 2);
        // Optimize may replace an operand; the replacement is what gets ordered.
        auto *before = new FixedCondition("before", 0, 1000);
        // With its own cost of 1000 this operand would sort behind "like"; the replacement's cost
        // of 1 brings it to the front. The original deletes itself during Optimize, so the pointer
        // is dead afterwards.
        before->replacement = new FixedCondition("after", 0, 1);
        for (SQLRSSCSearchCond *c :
             {static_cast<SQLRSSCSearchCond *>(exists), static_cast<SQLRSSCSearchCond *>(like),
              static_cast<SQLRSSCSearchCond *>(lookup),
              static_cast<SQLRSSCSearchCond *>(comparison),
              static_cast<SQLRSSCSearchCond *>(before)})
            operands->Append(c);
        SQLRSSCSearchCond *connective =
            useAnd ? static_cast<SQLRSSCSearchCond *>(new SQLRSSCAnd(operands))
                   : new SQLRSSCOr(operands);
        // Before ordering: the weighted list rule in list order.
        double s = 0, e = 0;
        connective->Estimate(&s, &e);
        // The first operand counts in full and the second by half; from there each weight is the
        // square of the one before: 0.25, 0.0625, 0.00390625. The sums are 100.25 for subqueries
        // and 129.53125 for evaluation. The last operand still counts with 1000, as nothing has
        // been replaced yet.
        EXPECT_DOUBLE_EQ(s, 100 + 0.5 * 0 + 0.25 * 1 + 0.0625 * 0 + 0.00390625 * 0);
        EXPECT_DOUBLE_EQ(e, 0 + 0.5 * 251 + 0.25 * 0 + 0.0625 * 2 + 0.00390625 * 1000);
        EXPECT_EQ(connective->Optimize(), connective);
        // Subquery cost decides first and evaluation cost breaks ties. So "like" with 0 and 251
        // stays ahead of "lookup" with 1 and 0, and the three operands without subquery cost
        // follow 1, 2, 251. The list is reordered in place, which is why it can be read through
        // the pointer given to the connective.
        EXPECT_EQ(OperandNames(operands),
                  (std::vector<std::string>{"after", "comparison", "like", "lookup", "exists"}));
        delete connective;
    }
}
