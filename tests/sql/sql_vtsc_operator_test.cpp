// The dyadic operators: result types by type rule, operand types by cast rule, the numeric
// calculation reinterpreted as a date or interval, their type errors, combined and array
// operands, and the runtime operator, copy, equality, renumbering and trace of each class.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "db/lib/sql/RowSource/SC/SQLRSSCOperators.h"
#include "db/lib/sql/VTSC/SQLVTSCDateConst.h"
#include "db/lib/sql/VTSC/SQLVTSCDyadicOperator.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/VTSC/SQLVTSCParameterRef.h"
#include "db/lib/sql/VTSC/SQLVTSCReinterpretCast.h"
#include "db/lib/sql/VTSC/SQLVTSCStringConst.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "sql_vtsc_support.h"

using namespace sqlvtsc;

namespace {

using MakeOp = std::function<SQLVTSCDyadicOperator *(SQLVTSCValueExpr *, SQLVTSCValueExpr *)>;

// Each factory returns a heap operator that takes over both operands, so deleting the operator
// deletes them too. The live-fakes counts further down depend on this.
const MakeOp kAdd = [](SQLVTSCValueExpr *l, SQLVTSCValueExpr *r) { return new SQLVTSCAdd(l, r); };
const MakeOp kSub = [](SQLVTSCValueExpr *l, SQLVTSCValueExpr *r) {
    return new SQLVTSCSubtract(l, r);
};
const MakeOp kMul = [](SQLVTSCValueExpr *l, SQLVTSCValueExpr *r) {
    return new SQLVTSCMultiply(l, r);
};
const MakeOp kDiv = [](SQLVTSCValueExpr *l, SQLVTSCValueExpr *r) {
    return new SQLVTSCDivide(l, r);
};
const MakeOp kMod = [](SQLVTSCValueExpr *l, SQLVTSCValueExpr *r) {
    return new SQLVTSCModulo(l, r);
};
const MakeOp kCat = [](SQLVTSCValueExpr *l, SQLVTSCValueExpr *r) {
    return new SQLVTSCConcatenate(l, r);
};

// The type codes are separate bits, so one operand can offer several types at once, as D | ID does
// in the cast table, and a result set can be compared as a plain integer.
constexpr int I = ZSQL_INTEGER, S = ZSQL_STRING, R = ZSQL_REAL, D = ZSQL_DATE, T = ZSQL_TIMESTAMP,
              ID = ZSQL_INTERVAL_DAYS, IS = ZSQL_INTERVAL_SECONDS, W = ZSQL_RAW, M = ZSQL_ML_STRING;

TEST(SqlVTSCOperator, ResultTypesFollowTheTypeRules) {
    // Operands of single types; the result set, or 0 for the 42T08 error.
    struct Case {
        const char *name;
        // The reference binds to one of the namespace-level factories, which outlive the table, so
        // no std::function is copied for a row.
        const MakeOp &make;
        int left, right, result;
    } cases[] = {
        {"I+I", kAdd, I, I, I},      {"I+R", kAdd, I, R, R},      {"R+I", kAdd, R, I, R},
        {"R+R", kAdd, R, R, R},      {"D+ID", kAdd, D, ID, D},    {"ID+D", kAdd, ID, D, D},
        {"T+IS", kAdd, T, IS, T},    {"IS+T", kAdd, IS, T, T},    {"ID+ID", kAdd, ID, ID, ID},
        {"IS+IS", kAdd, IS, IS, IS}, {"D+D", kAdd, D, D, 0},      {"D+IS", kAdd, D, IS, 0},
        {"S+S", kAdd, S, S, 0},      {"I-I", kSub, I, I, I},      {"R-I", kSub, R, I, R},
        {"D-D", kSub, D, D, ID},     {"D-ID", kSub, D, ID, D},    {"T-T", kSub, T, T, IS},
        {"T-IS", kSub, T, IS, T},    {"ID-ID", kSub, ID, ID, ID}, {"IS-IS", kSub, IS, IS, IS},
        {"ID-D", kSub, ID, D, 0},    {"I*I", kMul, I, I, I},      {"I*R", kMul, I, R, R},
        {"I*ID", kMul, I, ID, ID},   {"IS*I", kMul, IS, I, IS},   {"R*R", kMul, R, R, R},
        {"R*ID", kMul, R, ID, 0},    {"I/I", kDiv, I, I, R},      {"R/I", kDiv, R, I, R},
        {"ID/I", kDiv, ID, I, 0},    {"I\\I", kMod, I, I, I},     {"R\\I", kMod, R, I, 0},
        {"S&S", kCat, S, S, S},      {"W&W", kCat, W, W, W},      {"S&W", kCat, S, W, 0},
        {"M&M", kCat, M, M, 0},      {"M&S", kCat, M, S, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SQLVTSCDyadicOperator *op = c.make(new FakeColumn(c.left), new FakeColumn(c.right));
        // The fake operands get no line number of their own, so the |3 at the end of the expected
        // error shows that the position comes from the operator.
        op->lineNumber = 3;
        if (c.result != 0) {
            // The whole set is compared, so a rule that matched by mistake and added a second type
            // would fail the row as well as a missing type would.
            EXPECT_EQ(op->GetTypes().Bits(), c.result);
        } else {
            // SyntaxError returns "no error" when nothing is thrown, so a combination that is
            // wrongly accepted fails this comparison instead of slipping through.
            EXPECT_EQ(SyntaxError([&] { op->GetTypes(); }),
                      std::string("42T08|Incorrect operand types for operator '") +
                          op->GetSymbol() + "'|3");
        }
        delete op;
    }
}

TEST(SqlVTSCOperator, LiteralsAndParametersOfferEveryRuleTheirTypesMeet) {
    SQLParameter p1, p2;
    // The parameters are declared before the operator and so are destroyed after it, which keeps
    // them alive as long as the references that point to them.
    SQLVTSCAdd params(new SQLVTSCParameterRef(&p1), new SQLVTSCParameterRef(&p2));
    // An untyped parameter fits the operands of every addition rule, so the set is the union of
    // all their results. STRING is absent because no addition rule yields it, as the S+S row
    // shows.
    EXPECT_EQ(params.GetTypes().Bits(), I | R | D | T | ID | IS);
    SQLVTSCDivide quotient(new SQLVTSCIntegerConst(7), new SQLVTSCIntegerConst(2));
    // Division offers REAL alone, even for two integers: 7 and 2 do not add INTEGER to the set.
    EXPECT_EQ(quotient.GetTypes().Bits(), R);
    SQLVTSCSubtract days(new SQLVTSCDateConst(5), new SQLVTSCDateConst(3));
    EXPECT_EQ(days.GetTypes().Bits(), ID);
    // AddTypes adds to the caller's set; an empty result is an error only for an empty set.
    SQLVTSCConcatenate mixed(new SQLVTSCStringConst(1, "a"), new SQLVTSCIntegerConst(1));
    // The set starts with DATE to tell the two calls apart. No rule joins a string and an integer,
    // so AddTypes leaves the set at DATE without an error, while GetTypes on the same operator
    // raises 42T08.
    SQLTypeSet set(ZSQL_DATE);
    mixed.AddTypes(set);
    EXPECT_EQ(set.Bits(), ZSQL_DATE);
    EXPECT_EQ(SyntaxError([&] { mixed.GetTypes(); }),
              "42T08|Incorrect operand types for operator '&'|0");
}

TEST(SqlVTSCOperator, CastRulesPickTheOperandTypes) {
    // Fake operands record the type each is cast to; "-" marks an operator that fails.
    struct Case {
        const char *name;
        const MakeOp &make;
        int left, right, requested;
        // In failing rows the two -1 values are never compared, because the loop moves on once the
        // error text has been checked.
        int leftCast, rightCast;
        const char *error;
    } cases[] = {
        {"I/I as REAL", kDiv, I, I, R, R, R, nullptr},
        {"I/I as INTEGER", kDiv, I, I, I, -1, -1,
         "42T18|Type conflict on operator '/'. Type INTEGER expected|5"},
        {"I\\I as REAL", kMod, I, I, R, I, I, nullptr},
        {"I\\I as INTEGER", kMod, I, I, I, I, I, nullptr},
        {"I+R as REAL", kAdd, I, R, R, R, R, nullptr},
        {"I+I as REAL", kAdd, I, I, R, R, R, nullptr},
        {"R+R as INTEGER", kAdd, R, R, I, -1, -1,
         "42T18|Type conflict on operator '+'. Type INTEGER expected|5"},
        {"D-D as INTERVAL DAYS", kSub, D, D, ID, D, D, nullptr},
        {"T-T as INTERVAL SECONDS", kSub, T, T, IS, T, T, nullptr},
        {"D+ID as DATE", kAdd, D, ID, D, D, ID, nullptr},
        {"ID+D as DATE", kAdd, ID, D, D, ID, D, nullptr},
        {"I*IS as INTERVAL SECONDS", kMul, I, IS, IS, I, IS, nullptr},
        {"ID*I as INTERVAL DAYS", kMul, ID, I, ID, ID, I, nullptr},
        {"S&S as STRING", kCat, S, S, S, S, S, nullptr},
        {"S&S as ML STRING", kCat, S, S, M, -1, -1,
         "42T18|Type conflict on operator '&'. Type ML STRING expected|5"},
        {"W&W as RAW", kCat, W, W, W, W, W, nullptr},
        {"I\\I as DATE", kMod, I, I, D, -1, -1,
         "42T18|Type conflict on operator '\\'. Type DATE expected|5"},
        // Two rules give a DATE, and the REAL calculation the fallback needs is impossible.
        {"(D|ID)+(D|ID) as DATE", kAdd, D | ID, D | ID, D, -1, -1,
         "42T18|Type conflict on operator '+'. Type REAL expected|5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeColumn *left = new FakeColumn(c.left, 1);
        FakeColumn *right = new FakeColumn(c.right, 2);
        SQLVTSCDyadicOperator *op = At(5, c.make(left, right));
        if (c.error != nullptr) {
            EXPECT_EQ(SyntaxError([&] { op->Cast(c.requested, 0); }), c.error);
            delete op;
            continue;
        }
        // Getting the same pointer back means one rule was applied directly, with no
        // reinterpreting node placed on top. Deleting op therefore frees the whole tree.
        EXPECT_EQ(op->Cast(c.requested, 0), op);
        EXPECT_EQ(left->castType, c.leftCast);
        // The outer Cast passes 0 for allowConversion, yet the operands must receive 1. The fake
        // starts at -1, so a 1 also proves that the operand was cast at all.
        EXPECT_EQ(left->castAllow, 1);
        EXPECT_EQ(right->castType, c.rightCast);
        EXPECT_EQ(right->castAllow, 1);
        delete op;
    }
}

TEST(SqlVTSCOperator, TwoUntypedParametersAskedForADateBecomeAReinterpretedRealAddition) {
    SQLParameter p1, p2;
    SQLVTSCAdd *add =
        At(2, new SQLVTSCAdd(new SQLVTSCParameterRef(&p1), new SQLVTSCParameterRef(&p2)));
    // DATE + INTERVAL DAYS and its mirror image both yield a DATE, and untyped parameters fit
    // either. With no single rule to pick, the sum is calculated in REAL and the number is then
    // reinterpreted as a date.
    SQLVTSCValueExpr *result = add->Cast(ZSQL_DATE, 0);
    SQLVTSCReinterpretCast *wrapper = dynamic_cast<SQLVTSCReinterpretCast *>(result);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->GetType(), ZSQL_DATE);
    EXPECT_EQ(wrapper->GetOperand(), add);
    EXPECT_EQ(wrapper->lineNumber, 2);
    EXPECT_EQ(wrapper->GetTypes().Bits(), ZSQL_DATE);
    EXPECT_EQ(p1.GetType(), ZSQL_REAL);
    EXPECT_EQ(p2.GetType(), ZSQL_REAL);
    EXPECT_EQ(p1.IsLooseNumericType(), 1);
    // CreateRSSC builds a second tree with its own nodes, which is why runtime and result are each
    // deleted below.
    SQLRSSCValueExpr *runtime = result->CreateRSSC();
    SQLRSSCReinterpretCast *rs = dynamic_cast<SQLRSSCReinterpretCast *>(runtime);
    ASSERT_NE(rs, nullptr);
    EXPECT_NE(dynamic_cast<SQLRSSCAdd *>(rs->GetOperand()), nullptr);
    delete runtime;
    // The wrapper now owns the addition, so only result may be deleted; deleting add as well would
    // free it twice.
    delete result;

    // Asked for INTEGER, only the INTEGER rule matches.
    SQLParameter q1, q2;
    // Fresh parameters are needed here because the cast above has already fixed p1 and p2 to REAL.
    SQLVTSCAdd *sum = new SQLVTSCAdd(new SQLVTSCParameterRef(&q1), new SQLVTSCParameterRef(&q2));
    EXPECT_EQ(sum->Cast(ZSQL_INTEGER, 0), sum);
    EXPECT_EQ(q1.GetType(), ZSQL_INTEGER);
    EXPECT_EQ(q2.GetType(), ZSQL_INTEGER);
    delete sum;
}

TEST(SqlVTSCOperator, LiteralOperandsAreReinterpretedWhereARuleWantsAnInterval) {
    // DATE + 3: one rule (DATE, INTERVAL DAYS); the literal becomes an interval.
    SQLVTSCAdd *later = new SQLVTSCAdd(new SQLVTSCDateConst(738000), new SQLVTSCIntegerConst(3));
    // The date already fits its side of the rule and stays bare. Only the literal 3 gets a
    // wrapper, and the operator itself comes back.
    EXPECT_EQ(later->Cast(ZSQL_DATE, 0), later);
    EXPECT_EQ(PrintText(later),
              "Add(DateConst(738000),ReinterpretCast(IntegerConst(3),ZSQL_INTERVAL_DAYS))");
    delete later;
    // 5 - 2 as INTERVAL DAYS: two rules; the subtraction runs on numbers and is reinterpreted.
    SQLVTSCSubtract *diff =
        new SQLVTSCSubtract(new SQLVTSCIntegerConst(5), new SQLVTSCIntegerConst(2));
    // Both DATE - DATE and INTERVAL DAYS - INTERVAL DAYS give this type, and integer literals
    // could serve as either. The wrapper therefore goes around the whole subtraction and the
    // literals stay untouched.
    SQLVTSCValueExpr *result = diff->Cast(ZSQL_INTERVAL_DAYS, 0);
    EXPECT_EQ(PrintText(result),
              "ReinterpretCast(Subtract(IntegerConst(5),IntegerConst(2)),ZSQL_INTERVAL_DAYS)");
    delete result;
}

TEST(SqlVTSCOperator, CombinedColumnOperandFailsAtTheColumnsLine) {
    struct Case {
        bool leftCombined, rightCombined;
        const char *expect;
    } cases[] = {
        {true, false, "42I10|Combined column 'adres' used in expression|7"},
        {false, true, "42I10|Combined column 'naam' used in expression|8"},
        {true, true, "42I10|Combined column 'adres' used in expression|7"},
    };
    for (const Case &c : cases) {
        // The two arms have unrelated pointer types, so one must be cast to the common base before
        // the conditional expression compiles.
        SQLVTSCValueExpr *left =
            c.leftCombined ? static_cast<SQLVTSCValueExpr *>(new FakeCombinedName("adres", 7))
                           : new FakeColumn(I);
        SQLVTSCValueExpr *right =
            c.rightCombined ? static_cast<SQLVTSCValueExpr *>(new FakeCombinedName("naam", 8))
                            : new FakeColumn(I);
        // FakeCombinedName deletes itself while resolving and returns a new column. The operator
        // must store that pointer before it raises the error, or its destructor would delete a
        // dead operand and leak the new one.
        SQLVTSCMultiply op(left, right);
        op.lineNumber = 1;
        EXPECT_EQ(SyntaxError([&] { op.MapColumnNamesToIds(nullptr, nullptr, 0, nullptr, 1); }),
                  c.expect);
    }
    EXPECT_EQ(LiveFakes(), 0);
}

TEST(SqlVTSCOperator, NameResolutionClearsTheWholeValueFlagForTheOperands) {
    FakeColumn *left = new FakeColumn(I);
    FakeColumn *right = new FakeColumn(I);
    SQLVTSCAdd op(left, right);
    // Of 0x220 only bit 0x200 is removed, so 0x20 must still reach both operands. They also get 0
    // for rejectCombined although the operator was given 1, because it checks for combined columns
    // itself once they return.
    EXPECT_EQ(op.MapColumnNamesToIds(nullptr, nullptr, 0x220, nullptr, 1), &op);
    EXPECT_EQ(left->mappedFlags, 0x20);
    EXPECT_EQ(right->mappedFlags, 0x20);
    EXPECT_EQ(left->mappedReject, 0);
    EXPECT_EQ(right->mappedReject, 0);
}

TEST(SqlVTSCOperator, ArrayOperandsAreRefusedAfterTheOperandsOwnChecks) {
    for (int arraySide = 0; arraySide < 2; ++arraySide) {
        FakeColumn *left = new FakeColumn(I, 0, arraySide == 0 ? 5 : 1);
        FakeColumn *right = new FakeColumn(I, 1, arraySide == 1 ? 5 : 1);
        SQLVTSCConcatenate op(left, right);
        op.lineNumber = 12;
        EXPECT_EQ(SyntaxError([&] { op.CheckArrays(); }),
                  "42I50|Invalid use of array value in expression|12");
        // Both flags must be set even when the left side is the array, so the operator may test
        // depths only after it has called CheckArrays on each operand.
        EXPECT_TRUE(left->checkedArrays);
        EXPECT_TRUE(right->checkedArrays);
    }
    FakeColumn *left = new FakeColumn(I);
    FakeColumn *right = new FakeColumn(I);
    SQLVTSCConcatenate scalar(left, right);
    // With depth 1 on both sides this must return normally; an exception here would fail the test.
    scalar.CheckArrays();
    scalar.CheckTypes();
    EXPECT_TRUE(left->checkedTypes);
    EXPECT_TRUE(right->checkedTypes);
}

TEST(SqlVTSCOperator, EachClassBuildsItsRuntimeOperatorOverItsOperandsInOrder) {
    struct Case {
        const MakeOp &make;
        const char *runtimeClass;
        const char *label;
        const char *symbol;
    } cases[] = {
        {kAdd, "SQLRSSCAdd", "Add", "+"},
        {kSub, "SQLRSSCSubtract", "Subtract", "-"},
        {kMul, "SQLRSSCMultiply", "Multiply", "*"},
        {kDiv, "SQLRSSCDivide", "Divide", "/"},
        {kMod, "SQLRSSCModulo", "Modulo", "\\"},
        {kCat, "SQLRSSCConcatenate", "Concatenate", "&"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.runtimeClass);
        SQLVTSCDyadicOperator *op = c.make(new FakeColumn(I, 1), new FakeColumn(I, 2));
        EXPECT_STREQ(op->GetSymbol(), c.symbol);
        EXPECT_EQ(PrintText(op), std::string(c.label) + "(Col(1),Col(2))");
        SQLRSSCValueExpr *runtime = op->CreateRSSC();
        EXPECT_STREQ(runtime->ClassName(), c.runtimeClass);
        SQLRSSCBinaryOperator *binary = dynamic_cast<SQLRSSCBinaryOperator *>(runtime);
        ASSERT_NE(binary, nullptr);
        // The cast is valid because a fake column builds a CountedRSSC, which is an integer
        // constant holding the column id. Ids 1 and 2 thus show that the operands were not
        // swapped.
        EXPECT_EQ(static_cast<SQLRSSCIntegerConst *>(binary->GetLeft())->GetValue().GetInteger(),
                  1);
        EXPECT_EQ(static_cast<SQLRSSCIntegerConst *>(binary->GetRight())->GetValue().GetInteger(),
                  2);
        delete runtime;
        delete op;
    }
    // Compile-time fakes and their runtime constants share one process-wide counter, so zero means
    // that both trees were freed in every round.
    EXPECT_EQ(LiveFakes(), 0);
}

TEST(SqlVTSCOperator, FailedCopiesAndRuntimeBuildsLeaveNothingBehind) {
    FakeColumn *left = new FakeColumn(I, 1);
    FakeColumn *right = new FakeColumn(I, 2);
    SQLVTSCSubtract op(left, right);
    // The baseline already includes the two operands, which live as long as op. Only objects left
    // over from a failed call can raise the count above it.
    int alive = LiveFakes();
    // Only the right operand fails, so a left copy that was made first has to be deleted before
    // the exception leaves Clone.
    right->failClone = true;
    EXPECT_THROW(op.Clone(), std::bad_alloc);
    EXPECT_EQ(LiveFakes(), alive);
    right->failCreate = true;
    EXPECT_THROW(op.CreateRSSC(), std::bad_alloc);
    EXPECT_EQ(LiveFakes(), alive);
}

TEST(SqlVTSCOperator, ClonesAreDeepAndRenumberedOnTheirOwn) {
    // (c0 + c5) * CAST-free literal: the copy has its own columns.
    SQLVTSCMultiply op(new SQLVTSCAdd(new FakeColumn(I, 0), new FakeColumn(I, 5)),
                       new SQLVTSCIntegerConst(2));
    op.lineNumber = 4;
    SQLVTSCValueExpr *clone = op.Clone();
    EXPECT_EQ(clone->lineNumber, 4);
    EXPECT_EQ(PrintText(clone), "Multiply(Add(Col(0),Col(5)),IntegerConst(2))");

    SQLColumnIdMappingList shifts;
    // Ids 0 to 2 move up by 3 and ids 3 to 9 move down by 3, so column 0 becomes 3 and column 5
    // becomes 2. Each column takes one shift only: if the new 3 were matched against the second
    // range, it would fall back to 0.
    shifts.Append({0, 2, 3});
    shifts.Append({3, 9, -3});
    clone->MapColumnIds(0, &shifts);
    EXPECT_EQ(PrintText(clone), "Multiply(Add(Col(3),Col(2)),IntegerConst(2))");
    // The original must print as before, since a clone that shared its columns would have
    // renumbered them here too.
    EXPECT_EQ(PrintText(&op), "Multiply(Add(Col(0),Col(5)),IntegerConst(2))");
    op.MapColumnIds(1, &shifts);  // another level: nothing moves
    EXPECT_EQ(PrintText(&op), "Multiply(Add(Col(0),Col(5)),IntegerConst(2))");
    delete clone;
}

TEST(SqlVTSCOperator, EqualityNeedsTheSameClassAndOperandsInOrder) {
    SQLVTSCAdd ab(new SQLVTSCIntegerConst(1), new SQLVTSCIntegerConst(2));
    SQLVTSCAdd ab2(new SQLVTSCIntegerConst(1), new SQLVTSCIntegerConst(2));
    SQLVTSCAdd ba(new SQLVTSCIntegerConst(2), new SQLVTSCIntegerConst(1));
    SQLVTSCSubtract sub(new SQLVTSCIntegerConst(1), new SQLVTSCIntegerConst(2));
    SQLVTSCAdd days(new SQLVTSCIntervalDaysConst(1), new SQLVTSCIntegerConst(2));
    EXPECT_TRUE(ab.IsEqual(&ab2));
    // Addition gives the same sum either way, but the comparison is structural: 1 + 2 and 2 + 1
    // count as different.
    EXPECT_FALSE(ab.IsEqual(&ba));
    // The class check is tried from both sides, so that neither operator accepts the other merely
    // because the operands match.
    EXPECT_FALSE(ab.IsEqual(&sub));
    EXPECT_FALSE(sub.IsEqual(&ab));
    EXPECT_TRUE(ab.IsEqual(&days));  // an interval literal counts as an integer literal
    // Operands that are the same object are equal even when their class cannot compare.
    FakeColumn *shared = new FakeColumn(I);
    SQLVTSCAdd withFake(shared, new SQLVTSCIntegerConst(2));
    EXPECT_TRUE(withFake.IsEqual(&withFake));
    SQLVTSCValueExpr *copy = withFake.Clone();
    EXPECT_FALSE(withFake.IsEqual(copy));  // a fake column never equals another object
    delete copy;
}

}  // namespace
