// CAST and the reinterpretation: the cast matrix with its texts, redundant casts and parameter
// casts leaving the operand in the node's place, ambiguous and combined operands, arrays, and
// the runtime expression, copy, equality and trace of both classes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCFunction.h"
#include "db/lib/sql/VTSC/SQLVTSCCast.h"
#include "db/lib/sql/VTSC/SQLVTSCDyadicOperator.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/VTSC/SQLVTSCParameterRef.h"
#include "db/lib/sql/VTSC/SQLVTSCRealConst.h"
#include "db/lib/sql/VTSC/SQLVTSCReinterpretCast.h"
#include "db/lib/sql/VTSC/SQLVTSCStringConst.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "sql_vtsc_support.h"
#include "support/child_process.h"

using namespace sqlvtsc;

namespace {

// Tries all 81 pairs of nine targets and nine sources, each with a new fake column under a new
// cast node. The cell letter picks the expected outcome and, with it, the pointer that owns the
// tree afterwards and has to be deleted.
TEST(SqlVTSCCast, MatrixOfTargetsAndSources) {
    // Rows by target, columns by source: A allowed (on the diagonal: removed as redundant, except
    // for STRING and RAW), S "not supported", N "not allowed".
    const int sources[] = {
        ZSQL_INTEGER,       ZSQL_STRING,           ZSQL_REAL, ZSQL_DATE,     ZSQL_TIMESTAMP,
        ZSQL_INTERVAL_DAYS, ZSQL_INTERVAL_SECONDS, ZSQL_RAW,  ZSQL_ML_STRING};
    struct Row {
        int target;
        // The i-th letter belongs to sources[i], so the two orders have to change together. In the
        // INTEGER row "AASNNSSNN" the third letter, S, stands for REAL and the fourth, N, for
        // DATE.
        const char *cells;
    };
    const Row rows[] = {
        {ZSQL_INTEGER, "AASNNSSNN"},
        {ZSQL_STRING, "ASSSSSSSS"},
        {ZSQL_REAL, "SSANNNNNN"},
        {ZSQL_DATE, "NSNAANNNN"},
        {ZSQL_TIMESTAMP, "NSNAANNNN"},
        {ZSQL_RAW, "NSNNNNNSN"},
        // Any other target is refused, except that a cast to the operand's own type is removed
        // before the matrix is asked.
        {ZSQL_INTERVAL_DAYS, "NNNNNANNN"},
        {ZSQL_INTERVAL_SECONDS, "NNNNNNANN"},
        {ZSQL_ML_STRING, "NNNNNNNNA"},
    };
    for (const Row &row : rows) {
        // The bound 9 is both the number of sources and the length of each cells string; a further
        // source needs a further letter in each row too.
        for (int i = 0; i < 9; ++i) {
            int source = sources[i];
            SCOPED_TRACE(std::string(SQLUtil::TypeName(row.target)) + " from " +
                         SQLUtil::TypeName(source));
            FakeColumn *column = new FakeColumn(source);
            SQLVTSCCast *cast = At(7, new SQLVTSCCast(column, row.target, 12, 0));
            std::string target =
                row.target == ZSQL_STRING ? "VARCHAR(12)" : SQLUtil::TypeName(row.target);
            std::string prefix = std::string("42T11|Type conflict on cast expression: Cast from ") +
                                 SQLUtil::TypeName(source) + " to " + target;
            SQLVTSCValueExpr *result = nullptr;
            // When Cast throws, result stays null and the cast node still owns the column, which
            // is why the refused cells delete the cast.
            std::string outcome = SyntaxError([&] { result = cast->Cast(0, 0); });
            // Equal types are not enough. The diagonal cells of STRING and RAW are S, so casting a
            // STRING column to VARCHAR(12) is an error and not a cast that is taken away.
            bool redundant = row.target == source && source != ZSQL_STRING && source != ZSQL_RAW;
            switch (row.cells[i]) {
                case 'A':
                    // Ends the test on an unexpected error, because the checks below read the
                    // column as a successful cast leaves it.
                    ASSERT_EQ(outcome, "no error");
                    // A redundant cast leaves the operand, cast strictly to its own type; any
                    // other allowed cast stays, its operand cast to its own type with conversion.
                    EXPECT_EQ(result, redundant ? static_cast<SQLVTSCValueExpr *>(column)
                                                : static_cast<SQLVTSCValueExpr *>(cast));
                    EXPECT_EQ(column->castType, source);
                    EXPECT_EQ(column->castAllow, redundant ? 0 : 1);
                    // The result is the top of what remains: the bare column after a redundant
                    // cast, otherwise the cast with its column. The test has no other delete for
                    // the cast node, so a redundant cast has to dispose of its own node without
                    // its operand.
                    delete result;
                    break;
                case 'S':
                    EXPECT_EQ(outcome, prefix + " not supported|7");
                    delete cast;
                    break;
                default:
                    EXPECT_EQ(outcome, prefix + " not allowed|7");
                    delete cast;
            }
        }
    }
    // Counts over all pairs at once, so one column left behind by any outcome, allowed or refused,
    // shows here.
    EXPECT_EQ(LiveFakes(), 0);
}

TEST(SqlVTSCCast, TextsNameTheStringTargetWithItsLength) {
    struct Case {
        int source;
        // The length matters only for a STRING target, where fixed selects the name: 8 with fixed
        // 1 gives CHAR(8), 20 with fixed 0 gives VARCHAR(20). For INTEGER and RAW the expected
        // texts carry no length.
        int target, length, fixed;
        const char *text;
    } cases[] = {
        {ZSQL_REAL, ZSQL_STRING, 20, 0,
         "Type conflict on cast expression: Cast from REAL to VARCHAR(20) not supported"},
        {ZSQL_STRING, ZSQL_STRING, 10, 0,
         "Type conflict on cast expression: Cast from STRING to VARCHAR(10) not supported"},
        {ZSQL_DATE, ZSQL_STRING, 8, 1,
         "Type conflict on cast expression: Cast from DATE to CHAR(8) not supported"},
        {ZSQL_DATE, ZSQL_INTEGER, 0, 1,
         "Type conflict on cast expression: Cast from DATE to INTEGER not allowed"},
        {ZSQL_REAL, ZSQL_INTEGER, 0, 1,
         "Type conflict on cast expression: Cast from REAL to INTEGER not supported"},
        {ZSQL_RAW, ZSQL_RAW, 0, 1,
         "Type conflict on cast expression: Cast from RAW to RAW not supported"},
        {ZSQL_ML_STRING, ZSQL_STRING, 4, 1,
         "Type conflict on cast expression: Cast from ML STRING to CHAR(4) not supported"},
    };
    for (const Case &c : cases) {
        SQLVTSCCast cast(new FakeColumn(c.source), c.target, c.length, c.fixed);
        cast.lineNumber = 2;
        // The type asked of the cast, INTEGER, must not reach the text: the message names the
        // node's own target. The line reported is the one set on the cast, 2.
        EXPECT_EQ(SyntaxError([&] { cast.Cast(ZSQL_INTEGER, 1); }),
                  std::string("42T11|") + c.text + "|2");
    }
    // An integer literal is an INTEGER here (numeric types win), so CAST(1 AS CHAR(3)) stays.
    SQLVTSCCast *literal = new SQLVTSCCast(new SQLVTSCIntegerConst(1), ZSQL_STRING, 3, 1);
    // Getting the same pointer back means the node stays in the tree; the test goes on to print
    // and delete it.
    EXPECT_EQ(literal->Cast(0, 0), literal);
    EXPECT_EQ(PrintText(literal), "CAST(IntegerConst(1) AS CHAR(3))");
    delete literal;
}

// A cast over a parameter is no conversion at run time: it gives the parameter its type and then
// drops out of the tree. Where typing fails, the cast must still own the reference, so that the
// caller can delete it as before.
TEST(SqlVTSCCast, ParameterCastOnlyTypesTheParameter) {
    SQLParameter parameter;
    SQLVTSCParameterRef *ref = new SQLVTSCParameterRef(&parameter);
    SQLVTSCCast *cast = new SQLVTSCCast(ref, ZSQL_STRING, 10, 1);
    SQLVTSCValueExpr *result = cast->Cast(ZSQL_STRING, 1);
    EXPECT_EQ(result, ref);
    EXPECT_EQ(parameter.GetType(), ZSQL_STRING);
    // The 10 of CHAR(10) is not passed on: the parameter becomes a STRING with length 0.
    EXPECT_EQ(parameter.GetStringLength(), 0);
    EXPECT_EQ(parameter.IsLooseNumericType(), 0);
    // Frees the reference only. The parameter is a local variable of the test, so the reference
    // must not own it.
    delete result;

    // The node's own target types the parameter; the type asked of the cast is then asked of
    // the parameter: a text parameter is no INTEGER (42T13, the cast still whole), an INTEGER
    // parameter serves where REAL is asked.
    SQLParameter text;
    SQLVTSCCast *asInteger =
        new SQLVTSCCast(At(3, new SQLVTSCParameterRef(&text)), ZSQL_STRING, 10, 1);
    // The line in the error is 3, set on the parameter reference; the cast itself was given none.
    EXPECT_EQ(
        SyntaxError([&] { asInteger->Cast(ZSQL_INTEGER, 1); }),
        "42T13|Type conflict on parameter. Parameter type is STRING, type INTEGER expected|3");
    EXPECT_EQ(text.GetType(), ZSQL_STRING);
    // Compares just the 18 characters of the prefix, so the test does not depend on what the trace
    // prints about the parameter itself. The prefix shows that the reference is still under the
    // cast after the error.
    EXPECT_EQ(PrintText(asInteger).substr(0, 18), "CAST(ParameterRef(");
    delete asInteger;
    SQLParameter number;
    SQLVTSCParameterRef *numberRef = new SQLVTSCParameterRef(&number);
    result = (new SQLVTSCCast(numberRef, ZSQL_INTEGER, 0, 1))->Cast(ZSQL_REAL, 1);
    EXPECT_EQ(result, numberRef);
    // Being asked for REAL does not widen the parameter; it keeps the INTEGER that the cast gave
    // it.
    EXPECT_EQ(number.GetType(), ZSQL_INTEGER);
    delete result;

    // A parameter typed DATE by the grammar, already INTEGER from another context: 42T13 from the
    // parameter, and the cast is still whole.
    SQLParameter typed(ZSQL_INTEGER);
    SQLVTSCCast *date = new SQLVTSCCast(At(5, new SQLVTSCParameterRef(&typed)), ZSQL_DATE);
    EXPECT_EQ(SyntaxError([&] { date->Cast(ZSQL_DATE, 0); }),
              "42T13|Type conflict on parameter. Parameter type is INTEGER, type DATE expected|5");
    EXPECT_EQ(PrintText(date).substr(0, 18), "CAST(ParameterRef(");
    delete date;
}

TEST(SqlVTSCCast, RedundantCastOfALiteralLeavesTheLiteral) {
    SQLVTSCIntegerConst *five = new SQLVTSCIntegerConst(5);
    SQLVTSCValueExpr *result = (new SQLVTSCCast(five, ZSQL_INTEGER, 0, 1))->Cast(0, 0);
    // Comparing pointers shows that the literal itself moves up into the cast's place; an equal
    // copy would not pass.
    EXPECT_EQ(result, five);
    delete result;
    SQLVTSCRealConst *half = new SQLVTSCRealConst(0.5);
    result = (new SQLVTSCCast(half, ZSQL_REAL, 0, 1))->Cast(0, 0);
    EXPECT_EQ(result, half);
    delete result;
}

TEST(SqlVTSCCast, AmbiguousOrCombinedOperandFailsAtTheOperandsLine) {
    // A STRING or RAW value: nothing narrows it to one type.
    SQLVTSCCast ambiguous(At(9, new FakeColumn(ZSQL_STRING | ZSQL_RAW)), ZSQL_INTEGER, 0, 1);
    ambiguous.lineNumber = 1;
    // The line is the operand's 9 and not the cast's 1. With two possible source types there is no
    // single "from" type to name, so the text stops after the general part.
    EXPECT_EQ(SyntaxError([&] { ambiguous.Cast(0, 0); }),
              "42T11|Type conflict on cast expression.|9");

    // A combined column passes name resolution and has no types.
    SQLVTSCCast combined(new FakeCombinedName("adres", 4), ZSQL_STRING, 10, 0);
    combined.lineNumber = 1;
    // Name resolution gives back the cast itself and leaves the combined name in place below it,
    // so the error comes only when Cast asks for a type.
    EXPECT_EQ(combined.MapColumnNamesToIds(nullptr, nullptr, 0x200, nullptr, 1), &combined);
    EXPECT_TRUE(combined.GetOperand()->IsPseudoColumnRef());
    EXPECT_EQ(SyntaxError([&] { combined.Cast(0, 0); }),
              "42T11|Type conflict on cast expression.|4");
}

TEST(SqlVTSCCast, NameResolutionKeepsTheFlagsAndArraysAreRefused) {
    FakeColumn *column = new FakeColumn(ZSQL_INTEGER, 0, 3);
    SQLVTSCCast cast(column, ZSQL_STRING, 5, 0);
    cast.lineNumber = 11;
    cast.MapColumnNamesToIds(nullptr, nullptr, 0x220, nullptr, 1);
    // The flags arrive at the operand as they were given, 0x220. The last argument is different:
    // the call passes 1, and the column is expected to record 0.
    EXPECT_EQ(column->mappedFlags, 0x220);
    EXPECT_EQ(column->mappedReject, 0);
    // The cast refuses the array itself, which is why the line is the cast's own 11.
    EXPECT_EQ(SyntaxError([&] { cast.CheckArrays(); }),
              "42I50|Array value not allowed in CAST function|11");
    EXPECT_FALSE(column->checkedArrays);  // the operand's own check is not run
    cast.CheckTypes();
    EXPECT_TRUE(column->checkedTypes);
    EXPECT_EQ(cast.GetTypes().Bits(), ZSQL_STRING);  // the target, whatever the operand
}

TEST(SqlVTSCCast, RuntimeCastCopyAndEquality) {
    SQLVTSCCast cast(new SQLVTSCIntegerConst(4), ZSQL_STRING, 6, 0);
    cast.lineNumber = 3;
    // A cast is as constant as its operand: true over the literal 4, false over a column, with the
    // same target.
    EXPECT_TRUE(cast.IsConstant());
    SQLVTSCCast overColumn(new FakeColumn(ZSQL_INTEGER), ZSQL_STRING, 6, 0);
    EXPECT_FALSE(overColumn.IsConstant());

    SQLRSSCValueExpr *runtime = cast.CreateRSSC();
    SQLRSSCCast *rs = dynamic_cast<SQLRSSCCast *>(runtime);
    // Has to end the test on null, as the lines below read through the pointer.
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->GetCastType().type, ZSQL_STRING);
    EXPECT_EQ(rs->GetCastType().length, 6);
    EXPECT_EQ(rs->GetCastType().fixedLength, 0);
    ASSERT_EQ(rs->GetArgumentCount(), 1);
    EXPECT_NE(dynamic_cast<SQLRSSCIntegerConst *>(rs->GetArgument(0).Ptr()), nullptr);
    delete runtime;

    SQLVTSCValueExpr *clone = cast.Clone();
    EXPECT_EQ(clone->lineNumber, 3);
    // The operand is copied as well. Sharing it would free it twice, once with the clone and once
    // with the original.
    EXPECT_NE(static_cast<SQLVTSCCast *>(clone)->GetOperand(), cast.GetOperand());
    EXPECT_TRUE(clone->IsEqual(&cast));
    EXPECT_EQ(PrintText(clone), "CAST(IntegerConst(4) AS VARCHAR(6))");
    delete clone;

    SQLVTSCCast longer(new SQLVTSCIntegerConst(4), ZSQL_STRING, 7, 0);
    SQLVTSCCast fixed(new SQLVTSCIntegerConst(4), ZSQL_STRING, 6, 1);
    SQLVTSCCast otherValue(new SQLVTSCIntegerConst(5), ZSQL_STRING, 6, 0);
    // Each of the three differs from the first cast in one thing: length 7 for 6, fixed for
    // varying, value 5 for 4. A comparison that skipped one of them would fail here.
    EXPECT_FALSE(cast.IsEqual(&longer));
    EXPECT_FALSE(cast.IsEqual(&fixed));
    EXPECT_FALSE(cast.IsEqual(&otherValue));

    // A failed operand copy or runtime operand leaves nothing behind.
    FakeColumn *failing = new FakeColumn(ZSQL_INTEGER);
    SQLVTSCCast fragile(failing, ZSQL_STRING, 6, 0);
    failing->failClone = true;
    failing->failCreate = true;
    // The columns under overColumn and fragile are still alive at this point, so the count
    // afterwards is compared with this one and not with zero.
    int alive = LiveFakes();
    EXPECT_THROW(fragile.Clone(), std::bad_alloc);
    EXPECT_THROW(fragile.CreateRSSC(), std::bad_alloc);
    EXPECT_EQ(LiveFakes(), alive);
}

// The node reports its own type but hands column renumbering, name resolution and the type check
// to its operand. The array check is not handed on.
TEST(SqlVTSCReinterpretCast, OperationsPassToTheOperand) {
    FakeColumn *column = new FakeColumn(ZSQL_REAL, 4);
    SQLVTSCReinterpretCast node(ZSQL_TIMESTAMP, column);
    node.lineNumber = 2;
    // The operand is a REAL column, yet the node answers TIMESTAMP: the type is simply declared,
    // with no matrix asked as there is for CAST.
    EXPECT_EQ(node.GetTypes().Bits(), ZSQL_TIMESTAMP);
    EXPECT_EQ(node.Cast(ZSQL_TIMESTAMP, 0), &node);  // already of that type

    SQLColumnIdMappingList shifts;
    // Each entry is a first id, a last id and a shift. The column's id 4 lies in 4 to 9, so it
    // becomes 4 + 2 = 6; the shift of 10 is for ids 0 to 3.
    shifts.Append({0, 3, 10});
    shifts.Append({4, 9, 2});
    node.MapColumnIds(0, &shifts);
    EXPECT_EQ(column->id, 6);
    node.MapColumnIds(-1, &shifts);  // another level: unchanged
    // Had the level been ignored, id 6 would have moved again, to 8.
    EXPECT_EQ(column->id, 6);
    EXPECT_EQ(node.MapColumnNamesToIds(nullptr, nullptr, 0x200, nullptr, 1), &node);
    EXPECT_EQ(column->mappedFlags, 0x200);
    node.CheckTypes();
    EXPECT_TRUE(column->checkedTypes);
    node.CheckArrays();
    EXPECT_FALSE(column->checkedArrays);

    SQLVTSCValueExpr *clone = node.Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->lineNumber, 2);
    SQLVTSCReinterpretCast *copy = static_cast<SQLVTSCReinterpretCast *>(clone);
    EXPECT_NE(copy->GetOperand(), column);
    EXPECT_EQ(copy->GetType(), ZSQL_TIMESTAMP);
    // The copy is renumbered on its own.
    copy->MapColumnIds(0, &shifts);
    // The copy took over id 6, which still lies in 4 to 9 and so becomes 8. The original stays at
    // 6, which shows that the two operands are separate objects.
    EXPECT_EQ(static_cast<FakeColumn *>(copy->GetOperand())->id, 8);
    EXPECT_EQ(column->id, 6);
    delete clone;

    SQLRSSCValueExpr *runtime = node.CreateRSSC();
    SQLRSSCReinterpretCast *rs = dynamic_cast<SQLRSSCReinterpretCast *>(runtime);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(rs->GetType(), ZSQL_TIMESTAMP);
    EXPECT_NE(rs->GetOperand(), nullptr);
    delete runtime;

    column->failCreate = true;
    int alive = LiveFakes();
    EXPECT_THROW(node.CreateRSSC(), std::bad_alloc);
    EXPECT_EQ(LiveFakes(), alive);
}

TEST(SqlVTSCReinterpretCast, EqualityNeedsTheSameTypeAndOperands) {
    SQLVTSCReinterpretCast a(ZSQL_DATE, new SQLVTSCIntegerConst(3));
    SQLVTSCReinterpretCast b(ZSQL_DATE, new SQLVTSCIntegerConst(3));
    SQLVTSCReinterpretCast otherType(ZSQL_INTERVAL_DAYS, new SQLVTSCIntegerConst(3));
    SQLVTSCReinterpretCast otherValue(ZSQL_DATE, new SQLVTSCIntegerConst(4));
    EXPECT_TRUE(a.IsEqual(&b));
    EXPECT_FALSE(a.IsEqual(&otherType));
    EXPECT_FALSE(a.IsEqual(&otherValue));
    SQLVTSCIntegerConst three(3);
    // The literal 3 equals the operand but not the node around it. Both directions are tried
    // because each class has its own comparison.
    EXPECT_FALSE(a.IsEqual(&three));
    EXPECT_FALSE(three.IsEqual(&a));
}

TEST(SqlVTSCReinterpretCastDeathTest, CastToAnotherTypeIsAnInternalError) {
    SQLVTSCReinterpretCast node(ZSQL_DATE, new SQLVTSCIntegerConst(3));
    // The comma expression runs in the child process of the death test, and its order matters,
    // since Cast does not return. Even INTEGER, the type of the literal below, is refused: only
    // the node's own DATE may be asked.
    EXPECT_DEATH((zdbtest::end_stops_without_crash_report(), node.Cast(ZSQL_INTEGER, 1)),
                 "SQLVTSCReinterpretCast::Cast\\(\\) called");
}

}  // namespace
