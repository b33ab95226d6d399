// EXISTS, IN and scalar subqueries as the row source that owns them drives them: the three-valued
// result of IN over rows with NULLs, where fetching stops, the invariant EXISTS kept until Reset,
// the invariant IN's rows kept until forgotten or until a parameter they were read with changes,
// the subquery broken off after every evaluation (also when it fails), estimates and truth sets.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLDetachVisitor.h"
#include "db/lib/sql/RowSource/SQLForgetKeptRowsVisitor.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Common/SQLVisitor.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "sql_rssc_rows.h"

namespace {

const SQLColumnDescriptor kIntegerColumn(nullptr, ZSQL_INTEGER, 0, 0, 1, 2, 1);

// A row source of one INTEGER column over rows in memory (nullopt: NULL). It counts executions,
// fetches and breaks; `failAt` makes the fetch of that number (from 1) raise 313 as an expired
// deadline does, `failExec` every execution; `reads`, when set, is an expression of its own that
// visitors see (a column reference at level -1 in it makes the row source read the enclosing row).
class Rows : public sqltree::OneColumnRows {
  public:
    explicit Rows(std::vector<std::optional<int>> rows) : rows_(std::move(rows)) {}
    const char *ClassName() const override { return "Rows"; }

    const SQLColumnDescriptor *DoGetColumnDescriptor(int) override { return &kIntegerColumn; }
    void DoExec() override {
        ++execs;
        if (failExec) throw SQLExZDBError(313);
        next_ = 0;
    }
    int DoFetch() override {
        if (++fetches == failAt) throw SQLExZDBError(313);
        if (next_ >= rows_.size()) return 0;
        const std::optional<int> &v = rows_[next_++];
        if (v)
            value_.SetInteger(*v);
        else
            value_.SetNull();
        return 1;
    }
    SQLRowSource *DoClone(SQLCloneContext *) override { return new Rows(rows_); }
    void GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *refs) override {
        if (reads != nullptr) reads->GetColumnRefs(levelOffset, mode, refs);
    }
    int RejectsAllOnNullifiedCols(int, List<Interval<int>> *) override { return rejectsAll; }

    // The rows of the next execution.
    void SetRows(std::vector<std::optional<int>> rows) { rows_ = std::move(rows); }

    int fetches = 0, failAt = 0, failExec = 0, rejectsAll = 0;

  private:
    std::vector<std::optional<int>> rows_;
    size_t next_ = 0;
};

// The value compared by IN: a constant, or for nullopt column 0 of the row on the bind stack of
// Context(), which is NULL.
SQLRSSCValueExpr *Value(std::optional<int> v) {
    if (v) return new SQLRSSCIntegerConst(*v);
    return new SQLRSSCColumnRef(kIntegerColumn, 0, 0);
}

// A prepare context whose bind stack holds one row of one NULL value.
struct Context {
    Context() {
        null.SetNull();
        auto **stores = new SQLValueStore *[1];
        stores[0] = &null;
        context.bindStack.Push(stores, 1);
    }
    SQLValueStore null;
    SQLRSPrepareContext context;
};

const char *Truth(int t) {
    return t == SQL_TRUE ? "TRUE" : t == SQL_FALSE ? "FALSE" : t == SQL_UNKNOWN ? "UNKNOWN" : "?";
}

}  // namespace

// value IN (rows): FALSE for no row whatever the value; UNKNOWN for a NULL value over rows;
// otherwise TRUE when a row is equal, else UNKNOWN when a row was NULL. A subquery that reads the
// enclosing row is fetched up to the first equal row; an uncorrelated one is read whole once.
TEST(RsscSubquery, InGivesThreeValuedResultsAndStopsAtTheFirstMatch) {
    const struct {
        std::optional<int> value;
        std::vector<std::optional<int>> rows;
        const char *result;
        int fetches;  // fetch calls of the evaluation of the correlated subquery
    } cases[] = {
        {5, {}, "FALSE", 1},
        {std::nullopt, {}, "FALSE", 1},
        {std::nullopt, {1, 2}, "UNKNOWN", 1},
        {5, {1, std::nullopt}, "UNKNOWN", 3},
        {5, {std::nullopt, 5, 7}, "TRUE", 2},
        {5, {1, 2, 3}, "FALSE", 4},
        {5, {5}, "TRUE", 1},
    };
    for (const auto &c : cases)
        for (bool correlated : {true, false}) {
            SCOPED_TRACE(std::to_string(c.value.value_or(-1)) + " over " +
                         std::to_string(c.rows.size()) + " rows" +
                         (correlated ? ", correlated" : ""));
            auto *rows = new Rows(c.rows);
            if (correlated) rows->reads = new SQLRSSCColumnRef(kIntegerColumn, -1, 0);
            SQLRSSCInSubquery in(Value(c.value), rows);
            Context stack;
            SQLRSPrepareContext &context = stack.context;
            in.Bind(&context);
            EXPECT_STREQ(Truth(in.Evaluate()), c.result);
            EXPECT_EQ(rows->fetches, correlated ? c.fetches : static_cast<int>(c.rows.size()) + 1);
            EXPECT_EQ(rows->breaks, 1);
            // NOT IN over the same rows keeps nothing when the result is UNKNOWN.
            auto *again = new Rows(c.rows);
            if (correlated) again->reads = new SQLRSSCColumnRef(kIntegerColumn, -1, 0);
            SQLRSSCNot notIn(new SQLRSSCInSubquery(Value(c.value), again));
            notIn.Bind(&context);
            const int negated = notIn.Evaluate();
            EXPECT_STREQ(Truth(negated), std::string(c.result) == "TRUE"    ? "FALSE"
                                         : std::string(c.result) == "FALSE" ? "TRUE"
                                                                            : "UNKNOWN");
        }
}

// Values looked up in the kept rows of an uncorrelated subquery compare as the subquery's rows
// compare one by one: INTEGER with REAL by value (0 equal to -0.0), texts without their trailing
// blanks, a NULL value over rows UNKNOWN, a missing value UNKNOWN when a row is NULL.
TEST(RsscSubquery, KeptRowsAnswerAsTheRowsComparedOneByOne) {
    const auto constant = [](const SQLValueStore &v) -> SQLRSSCValueExpr * {
        if (v.GetType() == ZSQL_REAL) return new SQLRSSCRealConst(v.GetReal());
        if (v.GetType() == ZSQL_STRING) return new SQLRSSCStringConst(v.GetLength(), v.GetString());
        return new SQLRSSCIntegerConst(v.GetInteger());
    };
    const SQLColumnDescriptor real(nullptr, ZSQL_REAL, 0, 0, 1, 2, 1);
    const SQLColumnDescriptor text(nullptr, ZSQL_STRING, 8, 0, 1, 2, 1);
    SQLValueStore two, minusZero, half, ab, abBlanks, ba, null;
    two.SetReal(2.0);
    minusZero.SetReal(-0.0);
    half.SetReal(0.5);
    ab.SetString(2, "ab");
    abBlanks.SetString(5, "ab   ");
    ba.SetString(2, "ba");
    null.SetNull();
    SQLValueStore probeTwo, probeZero, probeOne, probeAb, probeAbBlank, probeA;
    probeTwo.SetInteger(2);
    probeZero.SetInteger(0);
    probeOne.SetInteger(1);
    probeAb.SetString(2, "ab");
    probeAbBlank.SetString(3, "ab ");
    probeA.SetString(1, "a");
    const struct {
        const SQLColumnDescriptor *column;
        std::vector<const SQLValueStore *> rows;
        const SQLValueStore *value;
        const char *result;
    } cases[] = {
        {&real, {&half, &two}, &probeTwo, "TRUE"},  {&real, {&minusZero}, &probeZero, "TRUE"},
        {&real, {&half, &two}, &probeOne, "FALSE"}, {&real, {&half, &null}, &probeOne, "UNKNOWN"},
        {&real, {&null, &two}, &probeTwo, "TRUE"},  {&text, {&ba, &abBlanks}, &probeAb, "TRUE"},
        {&text, {&ab}, &probeAbBlank, "TRUE"},      {&text, {&ab, &ba}, &probeA, "FALSE"},
        {&text, {&null}, &probeA, "UNKNOWN"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.value->GetType() == ZSQL_STRING ? c.value->GetString() : "") +
                     " " + c.result);
        auto *rows = new sqltree::ValueRows(*c.column, c.rows);
        SQLRSSCInSubquery in(constant(*c.value), rows);
        SQLRSPrepareContext context;
        in.Bind(&context);
        // Twice: the second answer comes from the rows kept by the first.
        EXPECT_STREQ(Truth(in.Evaluate()), c.result);
        EXPECT_STREQ(Truth(in.Evaluate()), c.result);
        EXPECT_EQ(rows->execs, 1);
    }
}

// EXISTS is TRUE over rows (of NULLs too) and FALSE over none; one row is fetched at most.
// An invariant subquery runs once until Reset, a correlated one at every evaluation.
TEST(RsscSubquery, ExistsKeepsAnInvariantResultUntilReset) {
    for (const auto &rows :
         {std::vector<std::optional<int>>{std::nullopt, 1}, std::vector<std::optional<int>>{}}) {
        auto *source = new Rows(rows);
        SQLRSSCExists exists(source);
        SQLRSPrepareContext context;
        exists.Bind(&context);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(exists.Evaluate(), rows.empty() ? SQL_FALSE : SQL_TRUE);
        EXPECT_EQ(source->execs, 1);
        EXPECT_EQ(source->fetches, 1);
        EXPECT_EQ(source->breaks, 1);
        exists.Reset();
        exists.Evaluate();
        EXPECT_EQ(source->execs, 2);
        double subqueryCost = -1, evaluationCost = -1;
        exists.Estimate(&subqueryCost, &evaluationCost);
        EXPECT_EQ(subqueryCost, 1);
        EXPECT_EQ(evaluationCost, 1);
    }
    auto *correlated = new Rows({1});
    correlated->reads = new SQLRSSCColumnRef(kIntegerColumn, -1, 0);
    SQLRSSCExists exists(correlated);
    SQLRSPrepareContext context;
    exists.Bind(&context);
    for (int i = 0; i < 3; ++i) exists.Evaluate();
    EXPECT_EQ(correlated->execs, 3);
    double subqueryCost = -1, evaluationCost = -1;
    exists.Estimate(&subqueryCost, &evaluationCost);
    EXPECT_EQ(subqueryCost, 100);

    // IN reads an uncorrelated subquery once, its rows kept across Resets (its owner broken off
    // once per outer row) until ForgetKeptRows (a new execution of the statement), and a
    // correlated one at every evaluation; it costs the evaluation 1000 more than its value so
    // that an AND tests it last.
    auto *invariant = new Rows({1});
    SQLRSSCInSubquery in(new SQLRSSCIntegerConst(1), invariant);
    in.Bind(&context);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(in.Evaluate(), SQL_TRUE);
    EXPECT_EQ(invariant->execs, 1);
    EXPECT_EQ(invariant->breaks, 1);
    in.Reset();
    invariant->SetRows({2});
    EXPECT_EQ(in.Evaluate(), SQL_TRUE);
    EXPECT_EQ(invariant->execs, 1);
    in.ForgetKeptRows();
    EXPECT_EQ(in.Evaluate(), SQL_FALSE);
    EXPECT_EQ(invariant->execs, 2);
    in.Estimate(&subqueryCost, &evaluationCost);
    EXPECT_EQ(subqueryCost, 1);
    EXPECT_EQ(evaluationCost, 1001);  // the constant's 1, plus 1000
    auto *varying = new Rows({1});
    varying->reads = new SQLRSSCColumnRef(kIntegerColumn, -1, 0);
    SQLRSSCInSubquery inCorrelated(new SQLRSSCIntegerConst(1), varying);
    inCorrelated.Bind(&context);
    for (int i = 0; i < 3; ++i) inCorrelated.Evaluate();
    EXPECT_EQ(varying->execs, 3);
}

// An uncorrelated IN subquery that reads a parameter (a join's, fed per outer row) keeps its rows
// while the parameter keeps its value (type, value and length alike; none before it is first set)
// and reads them again when it changes, across Resets too.
TEST(RsscSubquery, AnInSubqueryReadsItsRowsAgainWhenAParameterItReadsChanges) {
    SQLParameter parameter(ZSQL_STRING);
    SQLValueStore a, aBlank, b;
    a.SetString(1, "a");
    aBlank.SetString(2, "a ");
    b.SetString(1, "b");
    auto *rows = new Rows({1});
    rows->reads = new SQLRSSCParameterRef(&parameter);
    SQLRSSCInSubquery in(new SQLRSSCIntegerConst(1), rows);
    SQLRSPrepareContext context;
    in.Bind(&context);
    const struct {
        const SQLValueStore *value;  // null: NULL
        int execs;                   // the subquery's executions after the evaluation
    } steps[] = {{&a, 2}, {&a, 2},      {&b, 3},      {&b, 3}, {&aBlank, 4},
                 {&a, 5}, {nullptr, 6}, {nullptr, 6}, {&a, 7}};
    // Not set yet (a join's parameter before its first outer row): no value, and none the next
    // time either.
    EXPECT_EQ(in.Evaluate(), SQL_TRUE);
    in.Reset();
    EXPECT_EQ(in.Evaluate(), SQL_TRUE);
    EXPECT_EQ(rows->execs, 1);
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        if (steps[i].value != nullptr)
            parameter.SetValue(*steps[i].value);
        else
            parameter.SetNull();
        EXPECT_EQ(in.Evaluate(), SQL_TRUE);
        EXPECT_EQ(rows->execs, steps[i].execs);
        in.Reset();
    }
}

// The pass that starts an execution of the statement's tree and the detach pass of its Close
// reach an IN subquery predicate: its next evaluation reads the subquery anew, its rows as they
// are then.
TEST(RsscSubquery, ANewExecutionAndACloseForgetTheKeptRows) {
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "detach" : "new execution");
        auto *rows = new Rows({1});
        SQLRSSCInSubquery in(new SQLRSSCIntegerConst(1), rows);
        SQLRSPrepareContext context;
        in.Bind(&context);
        EXPECT_EQ(in.Evaluate(), SQL_TRUE);
        rows->SetRows({2});
        in.Reset();
        EXPECT_EQ(in.Evaluate(), SQL_TRUE);
        EXPECT_EQ(rows->execs, 1);
        if (close) {
            SQLDetachVisitor detach;
            in.Accept(&detach);
        } else {
            SQLForgetKeptRowsVisitor forget;
            in.Accept(&forget);
        }
        EXPECT_EQ(in.Evaluate(), SQL_FALSE);
        EXPECT_EQ(rows->execs, 2);
    }
}

// A failure inside the subquery (here the deadline's 313 at a fetch) passes on after the subquery
// was broken off; the predicate stays bound and the next evaluation runs the subquery again.
TEST(RsscSubquery, AFailingSubqueryIsBrokenOffAndRunsAgainNextTime) {
    auto *rows = new Rows({1, 2});
    rows->failAt = 2;
    SQLRSSCInSubquery in(new SQLRSSCIntegerConst(2), rows);
    SQLRSPrepareContext context;
    in.Bind(&context);
    try {
        in.Evaluate();
        ADD_FAILURE() << "no error";
    } catch (const SQLException &e) {
        EXPECT_EQ(e.NativeError(), 313);
    }
    EXPECT_EQ(rows->breaks, 1);
    EXPECT_EQ(in.Evaluate(), SQL_TRUE);
    EXPECT_EQ(rows->breaks, 2);

    auto *failing = new Rows({1});
    failing->failAt = 1;
    SQLRSSCExists exists(failing);
    exists.Bind(&context);
    EXPECT_THROW(exists.Evaluate(), SQLException);
    EXPECT_EQ(failing->breaks, 1);
    // Nothing was kept: the next evaluation runs the subquery.
    EXPECT_EQ(exists.Evaluate(), SQL_TRUE);
    EXPECT_EQ(failing->execs, 2);
}

// IN whose value is a scalar subquery that reads nothing of the enclosing rows: the value is kept
// while the tree runs, and Reset (the owning row source broken off) makes the next evaluation
// read the subquery again, its rows as they are then, a former second row (21000) forgotten.
TEST(RsscSubquery, ResetForgetsTheValueOfAConstantScalarSubquery) {
    auto *valueRows = new Rows({1});
    SQLRSSCInSubquery in(new SQLRSSCScalarSubquery(valueRows), new Rows({1, 2}));
    SQLRSPrepareContext context;
    in.Bind(&context);
    EXPECT_STREQ(Truth(in.Evaluate()), "TRUE");
    valueRows->SetRows({3});
    EXPECT_STREQ(Truth(in.Evaluate()), "TRUE");  // kept until Reset
    in.Reset();
    EXPECT_STREQ(Truth(in.Evaluate()), "FALSE");
    valueRows->SetRows({1, 2});
    in.Reset();
    EXPECT_THROW(in.Evaluate(), SQLException);
    valueRows->SetRows({2});
    in.Reset();
    EXPECT_STREQ(Truth(in.Evaluate()), "TRUE");
}

// A subquery whose execution fails is broken off before the error passes on, in EXISTS, IN and
// the scalar subquery alike, and runs again at the next evaluation.
TEST(RsscSubquery, AFailingExecutionBreaksTheSubqueryOff) {
    SQLRSPrepareContext context;
    auto check = [](auto &predicate, Rows *rows, auto evaluate) {
        rows->failExec = 1;
        try {
            evaluate(predicate);
            ADD_FAILURE() << "no error";
        } catch (const SQLException &e) {
            EXPECT_EQ(e.NativeError(), 313);
        }
        EXPECT_EQ(rows->breaks, 1);
        rows->failExec = 0;
        evaluate(predicate);
        EXPECT_EQ(rows->execs, 2);
        EXPECT_EQ(rows->breaks, 2);
    };
    auto *existsRows = new Rows({1});
    SQLRSSCExists exists(existsRows);
    exists.Bind(&context);
    check(exists, existsRows, [](SQLRSSCExists &p) { EXPECT_EQ(p.Evaluate(), SQL_TRUE); });
    auto *inRows = new Rows({1});
    SQLRSSCInSubquery in(new SQLRSSCIntegerConst(1), inRows);
    in.Bind(&context);
    check(in, inRows, [](SQLRSSCInSubquery &p) { EXPECT_EQ(p.Evaluate(), SQL_TRUE); });
    auto *scalarRows = new Rows({4});
    SQLRSSCScalarSubquery scalar(scalarRows);
    SQLValueStore *value = scalar.Bind(&context);
    check(scalar, scalarRows, [&](SQLRSSCScalarSubquery &p) {
        p.Evaluate();
        EXPECT_EQ(value->GetInteger(), 4);
    });
}

// References inside the subquery are seen one level deeper (level -1 there is the row the
// predicate tests, -2 a row above it, which is all that mode 0 lists), and the truth sets follow
// the subquery: nothing while it certainly returns nothing.
TEST(RsscSubquery, ColumnRefsAndTruthSetsLookIntoTheSubquery) {
    for (int level : {-1, -2}) {
        auto *reading = new Rows({1});
        reading->reads = new SQLRSSCColumnRef(kIntegerColumn, level, 3);
        SQLRSSCExists exists(reading);
        pSQLRSSCColumnRefList refs;
        exists.GetColumnRefs(0, 0, &refs);
        EXPECT_EQ(refs.Count(), level == -2 ? 1 : 0) << level;
    }
    auto *rows = new Rows({1});
    SQLRSSCExists exists(rows);
    EXPECT_EQ(exists.RejectsAllOnNullifiedCols(0, nullptr), SQL_FALSE | SQL_TRUE);
    rows->rejectsAll = 1;
    EXPECT_EQ(exists.RejectsAllOnNullifiedCols(0, nullptr), SQL_FALSE);

    auto *inRows = new Rows({1});
    SQLRSSCInSubquery in(new SQLRSSCIntegerConst(1), inRows);
    EXPECT_EQ(in.RejectsAllOnNullifiedCols(0, nullptr), SQL_FALSE | SQL_TRUE | SQL_UNKNOWN);
    inRows->rejectsAll = 1;
    EXPECT_EQ(in.RejectsAllOnNullifiedCols(0, nullptr), SQL_FALSE);
}

// A tested value that the nullified columns make NULL is UNKNOWN against rows and FALSE against
// none: IN can be {FALSE, UNKNOWN}, so NOT IN can be TRUE and keeps an outer join outer; a
// subquery that returns nothing leaves {FALSE} (NOT IN: {TRUE}).
TEST(RsscSubquery, AValueMadeNullCanBeFalseOrUnknown) {
    List<Interval<int>> nullified;
    nullified.Append(Interval<int>(0, 0));
    const struct {
        int rejectsAll;
        int in;
        int notIn;
    } cases[] = {
        {0, SQL_FALSE | SQL_UNKNOWN, SQL_TRUE | SQL_UNKNOWN},
        {1, SQL_FALSE, SQL_TRUE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rejectsAll);
        auto *rows = new Rows({1, 2});
        rows->rejectsAll = c.rejectsAll;
        SQLRSSCInSubquery in(new SQLRSSCColumnRef(kIntegerColumn, 0, 0), rows);
        EXPECT_EQ(in.RejectsAllOnNullifiedCols(0, &nullified), c.in);
        auto *negatedRows = new Rows({1, 2});
        negatedRows->rejectsAll = c.rejectsAll;
        SQLRSSCNot notIn(
            new SQLRSSCInSubquery(new SQLRSSCColumnRef(kIntegerColumn, 0, 0), negatedRows));
        EXPECT_EQ(notIn.RejectsAllOnNullifiedCols(0, &nullified), c.notIn);
    }
}
