// What every value expression shares: equality by double dispatch across classes, the operand
// comparison, type sets built afresh or added to, the owned expression list, and the trace text
// of each class in the trace layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/lib/sql/VTSC/SQLVTSCCast.h"
#include "db/lib/sql/VTSC/SQLVTSCDateConst.h"
#include "db/lib/sql/VTSC/SQLVTSCDyadicOperator.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/VTSC/SQLVTSCParameterRef.h"
#include "db/lib/sql/VTSC/SQLVTSCRawConst.h"
#include "db/lib/sql/VTSC/SQLVTSCRealConst.h"
#include "db/lib/sql/VTSC/SQLVTSCReinterpretCast.h"
#include "db/lib/sql/VTSC/SQLVTSCStringConst.h"
#include "db/lib/sql/VTSC/SQLVTSCTimestampConst.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExprList.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "sql_vtsc_support.h"

using namespace sqlvtsc;

namespace {

TEST(SqlVTSCValueExpr, DifferentClassesAreNeverEqualEvenWithTheSameValue) {
    SQLParameter parameter;
    // One expression per class, all "3" where the class has a number.
    std::vector<SQLVTSCValueExpr *> a = {
        new SQLVTSCIntegerConst(3),
        new SQLVTSCRealConst(3),
        new SQLVTSCStringConst(1, "3"),
        new SQLVTSCRawConst(1, "3"),
        new SQLVTSCDateConst(3),
        new SQLVTSCTimestampConst(3, 0),
        new SQLVTSCParameterRef(&parameter),
        new SQLVTSCCast(new SQLVTSCIntegerConst(3), ZSQL_STRING, 1, 0),
        new SQLVTSCReinterpretCast(ZSQL_DATE, new SQLVTSCIntegerConst(3)),
        new SQLVTSCAdd(new SQLVTSCIntegerConst(3), new SQLVTSCIntegerConst(3)),
        new SQLVTSCSubtract(new SQLVTSCIntegerConst(3), new SQLVTSCIntegerConst(3)),
        new SQLVTSCMultiply(new SQLVTSCIntegerConst(3), new SQLVTSCIntegerConst(3)),
        new SQLVTSCDivide(new SQLVTSCIntegerConst(3), new SQLVTSCIntegerConst(3)),
        new SQLVTSCModulo(new SQLVTSCIntegerConst(3), new SQLVTSCIntegerConst(3)),
        new SQLVTSCConcatenate(new SQLVTSCIntegerConst(3), new SQLVTSCIntegerConst(3)),
    };
    // Compares every ordered pair, 15 * 15 = 225 of them. Only the diagonal may be equal, so
    // Add(3,3) differs from Multiply(3,3) although their operands match.
    for (size_t i = 0; i < a.size(); ++i) {
        // The copy is a different object with the same content, so its equality with the original
        // cannot come from comparing addresses.
        SQLVTSCValueExpr *twin = a[i]->Clone();
        for (size_t j = 0; j < a.size(); ++j) {
            SCOPED_TRACE(std::to_string(i) + " vs " + std::to_string(j));
            EXPECT_EQ(a[i]->IsEqual(a[j]), i == j ? 1 : 0);
            EXPECT_EQ(twin->IsEqual(a[j]), i == j ? 1 : 0);
            EXPECT_EQ(a[j]->IsEqual(twin), i == j ? 1 : 0);
        }
        delete twin;
    }
    // Deleting the outer expression frees its operands too; the parameter lives on the stack and
    // is not owned by its reference.
    for (SQLVTSCValueExpr *e : a) delete e;
}

TEST(SqlVTSCValueExpr, IntervalLiteralsCompareAsIntegerLiterals) {
    SQLVTSCIntegerConst integer(3);
    SQLVTSCIntervalDaysConst days(3);
    SQLVTSCIntervalSecondsConst seconds(3);
    SQLVTSCIntervalDaysConst four(4);
    // The three classes share one kind of equality: 3 days, 3 seconds and the integer 3 are all
    // equal, and the unit is not looked at. Code that needs the unit must check the type
    // separately.
    EXPECT_TRUE(days.IsEqual(&integer));
    EXPECT_TRUE(integer.IsEqual(&days));
    EXPECT_TRUE(days.IsEqual(&seconds));
    EXPECT_TRUE(seconds.IsEqual(&days));
    EXPECT_FALSE(four.IsEqual(&days));
    EXPECT_TRUE(days.IsIntegerConst());
    // The conversion returns the object itself and not a copy, so there is nothing to free.
    EXPECT_EQ(days.AsIntegerConst(), &days);
    EXPECT_EQ(seconds.AsIntegerConst()->GetValue(), 3);
}

TEST(SqlVTSCValueExpr, LiteralValuesDecideEquality) {
    // Values are compared exactly. 0.1 + 0.2 is 0.30000000000000004 as a double, so it differs
    // from 0.3. For raw values the length counts as well: 01 02 is not equal to its own prefix 01,
    // and two raw values of length 0 are equal though their data pointers are null. Timestamps
    // must agree in both parts, and strings differ by case.
    struct Case {
        SQLVTSCValueExpr *a, *b;
        int equal;
    } cases[] = {
        {new SQLVTSCRealConst(0.1 + 0.2), new SQLVTSCRealConst(0.3), 0},
        {new SQLVTSCRealConst(1.5), new SQLVTSCRealConst(1.5), 1},
        {new SQLVTSCRawConst(2, "\x01\x02"), new SQLVTSCRawConst(2, "\x01\x03"), 0},
        {new SQLVTSCRawConst(2, "\x01\x02"), new SQLVTSCRawConst(1, "\x01"), 0},
        {new SQLVTSCRawConst(0, nullptr), new SQLVTSCRawConst(0, nullptr), 1},
        {new SQLVTSCDateConst(10), new SQLVTSCDateConst(11), 0},
        {new SQLVTSCTimestampConst(5, 1), new SQLVTSCTimestampConst(5, 2), 0},
        {new SQLVTSCTimestampConst(5, 1), new SQLVTSCTimestampConst(6, 1), 0},
        {new SQLVTSCTimestampConst(5, 1), new SQLVTSCTimestampConst(5, 1), 1},
        {new SQLVTSCStringConst(2, "ab"), new SQLVTSCStringConst(2, "ab"), 1},
        {new SQLVTSCStringConst(2, "ab"), new SQLVTSCStringConst(2, "aB"), 0},
    };
    for (const Case &c : cases) {
        // The texts of both expressions go into the failure message, since the table rows have no
        // names; they must be printed before the deletes below.
        EXPECT_EQ(c.a->IsEqual(c.b), c.equal) << PrintText(c.a) << " " << PrintText(c.b);
        EXPECT_EQ(c.b->IsEqual(c.a), c.equal);
        delete c.a;
        delete c.b;
    }
}

TEST(SqlVTSCValueExpr, OperandComparisonTakesIdentityFirst) {
    FakeColumn column(ZSQL_INTEGER);
    FakeColumn other(ZSQL_INTEGER);
    SQLVTSCIntegerConst one(1), alsoOne(1);
    EXPECT_EQ(ExprEqual(&column, &column), 1);  // same object, though the class cannot compare
    // Two columns of the same type are still different operands; only identity makes columns of
    // this class equal.
    EXPECT_EQ(ExprEqual(&column, &other), 0);
    EXPECT_EQ(ExprEqual(&one, &alsoOne), 1);
    // Null operands are accepted: two missing ones are equal, while a missing one never equals one
    // that is there, on either side.
    EXPECT_EQ(ExprEqual(nullptr, nullptr), 1);
    EXPECT_EQ(ExprEqual(&one, nullptr), 0);
    EXPECT_EQ(ExprEqual(nullptr, &one), 0);
}

TEST(SqlVTSCValueExpr, GetTypesStartsEmptyEachTimeAndBaseAnswersAreNeutral) {
    FakeColumn column(ZSQL_DATE);
    EXPECT_EQ(column.GetTypes().Bits(), ZSQL_DATE);
    // Changes the answer from date to real between two calls; a set that was added to instead of
    // built afresh would hold both bits.
    column.types = ZSQL_REAL;
    EXPECT_EQ(column.GetTypes().Bits(), ZSQL_REAL);  // nothing left over from the first call
    // Each query and its conversion agree: where the query answers 0, the conversion gives null. A
    // class that is one of these kinds has to override both together.
    EXPECT_EQ(column.IsIdentifier(), 0);
    EXPECT_EQ(column.AsIdentifier(), nullptr);
    EXPECT_EQ(column.IsSubstrOrIndexing(), 0);
    EXPECT_EQ(column.AsSubstrOrIndexing(), nullptr);
    EXPECT_EQ(column.IsIntegerConst(), 0);
    EXPECT_EQ(column.AsIntegerConst(), nullptr);
    EXPECT_EQ(column.IsSetFuncSpec(), 0);
    EXPECT_EQ(column.AsSetFuncSpec(), nullptr);
    EXPECT_EQ(column.IsStringConst(), 0);
    EXPECT_EQ(column.IsPseudoColumnRef(), 0);
    EXPECT_EQ(column.IsColumnRef(), 0);
    EXPECT_EQ(column.IsConstant(), 0);
    EXPECT_EQ(column.IsParameterRef(), 0);
    EXPECT_EQ(column.GetPseudoColumnName(), nullptr);
    SQLVTSCStringConst text(1, "x");
    // The string literal overrides its own query, and having no operands it has depth 1.
    EXPECT_EQ(text.IsStringConst(), 1);
    EXPECT_EQ(text.GetDepth(), 1);
}

TEST(SqlVTSCValueExprList, OwnsItsExpressionsUntilOneIsRemoved) {
    // The counter is shared between tests, so it must be zero before the first column is made.
    LiveFakes() = 0;
    // Declared outside the block because the removed column has to be reached after the list is
    // gone.
    FakeColumn *kept = nullptr;
    {
        SQLVTSCValueExprList list;
        list.Append(new FakeColumn(ZSQL_INTEGER, 1));
        list.Append(new FakeColumn(ZSQL_INTEGER, 2));
        // Prepending puts column 0 before 1 and 2, which gives the walk order 0, 1, 2 checked
        // below.
        list.Prepend(new FakeColumn(ZSQL_INTEGER, 0));
        EXPECT_EQ(list.Count(), 3);
        std::vector<int> ids;
        for (SQLVTSCValueExpr *e = list.First(); e != nullptr; e = list.Next()) {
            ids.push_back(static_cast<FakeColumn *>(e)->id);
            if (static_cast<FakeColumn *>(e)->id == 1) {
                // The pointer is fetched before the removal, as the list no longer holds the
                // column afterwards.
                kept = static_cast<FakeColumn *>(list.Current());
                list.RemoveCurrent();  // handed to us; the walk goes on
            }
        }
        EXPECT_EQ(ids, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(list.Count(), 2);
        // All three columns are still alive although the list counts two: removal passes ownership
        // on and deletes nothing.
        EXPECT_EQ(LiveFakes(), 3);
    }
    EXPECT_EQ(LiveFakes(), 1);  // the list deleted the two it still held
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->id, 1);
    delete kept;

    SQLVTSCValueExprList empty;
    EXPECT_EQ(empty.First(), nullptr);
}

TEST(SqlVTSCValueExpr, TraceTextOfEveryClassIndentedThreeBlanksPerDepth) {
    SQLParameter untyped;
    SQLParameter text;
    // Casting a reference to an untyped parameter sets the type of the parameter itself. The
    // temporary reference is gone after this statement, but the parameter stays a string.
    SQLVTSCParameterRef(&text).Cast(ZSQL_STRING, 0);
    text.SetString("ab", 2);
    // Parameter ids are given out at run time, so the expected text is put together from the
    // actual id.
    const std::string untypedText =
        "Parameter(id=" + std::to_string(untyped.GetId()) + ",<Undefined>,ZSQL_UNDEFINED)";
    const std::string stringText =
        "Parameter(id=" + std::to_string(text.GetId()) + ",Str(2):'ab',ZSQL_STRING,strLength=2)";
    // Some texts differ from the class or its input: both interval literals print as IntegerConst,
    // raw bytes print as two upper-case hex digits each, so 0a bc ff gives 0ABCFF, and a string
    // cast prints CHAR when its last argument is 1 and VARCHAR when it is 0. Operators print their
    // operands in order, without blanks.
    struct Case {
        SQLVTSCValueExpr *expression;
        std::string text;
    } cases[] = {
        {new SQLVTSCParameterRef(&untyped), "ParameterRef(" + untypedText + ")"},
        {new SQLVTSCParameterRef(&text), "ParameterRef(" + stringText + ")"},
        {new SQLVTSCStringConst(5, "a b c"), "StringConst(a b c)"},
        {new SQLVTSCRawConst(3, "\x0a\xbc\xff"), "RawConst(0ABCFF)"},
        {new SQLVTSCIntegerConst(-42), "IntegerConst(-42)"},
        {new SQLVTSCIntervalDaysConst(7), "IntegerConst(7)"},
        {new SQLVTSCIntervalSecondsConst(3600), "IntegerConst(3600)"},
        {new SQLVTSCRealConst(-1.5), "RealConst(-1.500000)"},
        {new SQLVTSCDateConst(738000), "DateConst(738000)"},
        {SQLVTSCTimestampConst::FromSeconds(int64_t{5000000000}), "TimestampConst(5000000000)"},
        {new SQLVTSCCast(new SQLVTSCIntegerConst(1), ZSQL_STRING, 20, 0),
         "CAST(IntegerConst(1) AS VARCHAR(20))"},
        {new SQLVTSCCast(new SQLVTSCIntegerConst(1), ZSQL_STRING, 2, 1),
         "CAST(IntegerConst(1) AS CHAR(2))"},
        {new SQLVTSCCast(new SQLVTSCDateConst(1), ZSQL_TIMESTAMP),
         "CAST(DateConst(1) AS TIMESTAMP)"},
        {new SQLVTSCReinterpretCast(ZSQL_INTERVAL_SECONDS, new SQLVTSCRealConst(2)),
         "ReinterpretCast(RealConst(2.000000),ZSQL_INTERVAL_SECONDS)"},
        {new SQLVTSCConcatenate(new SQLVTSCStringConst(1, "a"),
                                new SQLVTSCCast(new SQLVTSCIntegerConst(9), ZSQL_STRING, 1, 1)),
         "Concatenate(StringConst(a),CAST(IntegerConst(9) AS CHAR(1)))"},
        {new SQLVTSCDivide(
             new SQLVTSCModulo(new SQLVTSCIntegerConst(7), new SQLVTSCIntegerConst(2)),
             new SQLVTSCMultiply(
                 new SQLVTSCRealConst(0.5),
                 new SQLVTSCSubtract(new SQLVTSCIntegerConst(1), new SQLVTSCIntegerConst(2)))),
         "Divide(Modulo(IntegerConst(7),IntegerConst(2)),Multiply(RealConst(0.500000),"
         "Subtract(IntegerConst(1),IntegerConst(2))))"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PrintText(c.expression), c.text);
        // Inline layout: indented once at the start of the line, no line end of its own.
        EXPECT_EQ(PrintText(c.expression, 2), "      " + c.text);
        delete c.expression;
    }
}

TEST(SqlVTSCValueExpr, PrintWithoutTraceWritesNothingButWalksTheOperands) {
    // The operator below takes ownership of both columns; these pointers are kept only to read the
    // print counters while it is still alive.
    FakeColumn *left = new FakeColumn(ZSQL_INTEGER);
    FakeColumn *inner = new FakeColumn(ZSQL_INTEGER);
    SQLVTSCAdd op(left,
                  new SQLVTSCReinterpretCast(ZSQL_DATE, new SQLVTSCCast(inner, ZSQL_STRING, 3, 1)));
    std::string text;
    {
        zdbtest::SqlTraceCapture capture;
        // The trace setting is read into flags, so the variable has to be changed before
        // RefreshFlags and both must come before Print.
        setenv("VORN_SQL_TRACE", "0", 1);
        SQLTraceStream::RefreshFlags();
        op.Print();
        // The text is copied out here because the capture ends with the block.
        text = capture.Text();
    }
    EXPECT_EQ(text, "");
    EXPECT_EQ(left->prints, 1);
    // This column sits below a cast inside a reinterpret cast, so a count of 1 shows that both
    // pass the walk down, and do it once.
    EXPECT_EQ(inner->prints, 1);
}

}  // namespace
