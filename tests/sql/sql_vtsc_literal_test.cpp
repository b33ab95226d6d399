// Parameter references and literals of value expressions: how an untyped parameter takes its
// type from the contexts that cast it, which requested types each literal accepts, converts or
// reinterprets, their type errors, runtime counterparts, copies and trace texts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/VTSC/SQLVTSCDateConst.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/VTSC/SQLVTSCParameterRef.h"
#include "db/lib/sql/VTSC/SQLVTSCRawConst.h"
#include "db/lib/sql/VTSC/SQLVTSCRealConst.h"
#include "db/lib/sql/VTSC/SQLVTSCReinterpretCast.h"
#include "db/lib/sql/VTSC/SQLVTSCStringConst.h"
#include "db/lib/sql/VTSC/SQLVTSCTimestampConst.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "sql_vtsc_support.h"

using namespace sqlvtsc;

namespace {

// One cast of a parameter: the requested type and allowConversion, then the expected type and
// allow-conversion flag of the parameter, or the 42T13 text.
struct ParameterStep {
    int type;
    // Second argument of Cast: 1 lets a numeric value of the other kind serve, 0 asks for the type
    // strictly.
    int allow;
    // This and the next field describe the parameter after the step, for refused casts too.
    int expectType;
    int expectLoose;
    // Null when the cast must succeed. Otherwise only the message text; the test adds the state in
    // front and the line behind.
    const char *error;
};

// All steps of a case act on one parameter, so each starts from what the previous one left. The
// first cast sets the type and copies its allow value into the flag. A later INTEGER narrows REAL
// only while that flag is set; a later REAL is served by INTEGER when the request itself allows
// conversion, and the type then stays INTEGER.
TEST(SqlVTSCParameterRef, FirstContextDecidesTheTypeAndLaterContextsNarrowOrConflict) {
    struct Case {
        const char *name;
        std::vector<ParameterStep> steps;
    };
    // Second case traced: REAL with 1 gives REAL and flag 1; INTEGER with 0 finds the flag set,
    // narrows to INTEGER and clears it; REAL with 1 is then accepted but changes nothing, leaving
    // INTEGER and 0.
    std::vector<Case> cases = {
        {"REAL under conversion narrows to INTEGER",
         {{ZSQL_REAL, 1, ZSQL_REAL, 1, nullptr}, {ZSQL_INTEGER, 1, ZSQL_INTEGER, 1, nullptr}}},
        {"narrowing by a strict context clears the flag",
         {{ZSQL_REAL, 1, ZSQL_REAL, 1, nullptr},
          {ZSQL_INTEGER, 0, ZSQL_INTEGER, 0, nullptr},
          {ZSQL_REAL, 1, ZSQL_INTEGER, 0, nullptr}}},
        {"INTEGER then STRING conflicts",
         {{ZSQL_INTEGER, 1, ZSQL_INTEGER, 1, nullptr},
          {ZSQL_STRING, 0, ZSQL_INTEGER, 1,
           "Type conflict on parameter. Parameter type is INTEGER, type STRING expected"}}},
        {"a strict REAL does not narrow",
         {{ZSQL_REAL, 0, ZSQL_REAL, 0, nullptr},
          {ZSQL_INTEGER, 1, ZSQL_REAL, 0,
           "Type conflict on parameter. Parameter type is REAL, type INTEGER expected"}}},
        {"the same type asked strictly clears the flag, so no narrowing follows",
         {{ZSQL_REAL, 1, ZSQL_REAL, 1, nullptr},
          {ZSQL_REAL, 0, ZSQL_REAL, 0, nullptr},
          {ZSQL_INTEGER, 1, ZSQL_REAL, 0,
           "Type conflict on parameter. Parameter type is REAL, type INTEGER expected"}}},
        {"an INTEGER serves where REAL is asked with conversion only",
         {{ZSQL_INTEGER, 0, ZSQL_INTEGER, 0, nullptr},
          {ZSQL_REAL, 1, ZSQL_INTEGER, 0, nullptr},
          {ZSQL_REAL, 0, ZSQL_INTEGER, 0,
           "Type conflict on parameter. Parameter type is INTEGER, type REAL expected"}}},
        {"DATE then TIMESTAMP conflicts",
         {{ZSQL_DATE, 1, ZSQL_DATE, 1, nullptr},
          {ZSQL_TIMESTAMP, 1, ZSQL_DATE, 1,
           "Type conflict on parameter. Parameter type is DATE, type TIMESTAMP expected"}}},
        {"a typed STRING parameter refuses ML STRING",
         {{ZSQL_STRING, 1, ZSQL_STRING, 1, nullptr},
          {ZSQL_ML_STRING, 1, ZSQL_STRING, 1,
           "Type conflict on parameter. Parameter type is STRING, type ML STRING expected"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new parameter for each case, since casting changes the parameter and not the
        // reference.
        SQLParameter parameter;
        // The reference can live on the stack because its Cast returns the reference itself or
        // throws; it is neither replaced nor deleted.
        SQLVTSCParameterRef ref(&parameter);
        ref.lineNumber = 4;
        for (const ParameterStep &s : c.steps) {
            if (s.error != nullptr) {
                EXPECT_EQ(SyntaxError([&] { ref.Cast(s.type, s.allow); }),
                          std::string("42T13|") + s.error + "|4");
            } else {
                EXPECT_EQ(ref.Cast(s.type, s.allow), &ref);
            }
            // Checked after errors as well: a conflict must leave both type and flag as they were,
            // for example INTEGER and 1 after STRING was refused.
            EXPECT_EQ(parameter.GetType(), s.expectType);
            EXPECT_EQ(parameter.IsLooseNumericType(), s.expectLoose);
        }
    }
}

// Length 30 and count 5 belong to the time before the parameter had a type. Typing it puts them
// back to 0 and 1, so nothing of the earlier description remains under the new type.
TEST(SqlVTSCParameterRef, TypingResetsLengthAndCountAndTypesStayOffered) {
    SQLParameter parameter;
    parameter.SetStringLength(30);
    parameter.SetCount(5);
    SQLVTSCParameterRef ref(&parameter);
    EXPECT_EQ(ref.GetTypes().Bits(), 0x17F);
    ref.Cast(ZSQL_STRING, 0);
    EXPECT_EQ(parameter.GetStringLength(), 0);
    EXPECT_EQ(parameter.GetCount(), 1);
    EXPECT_EQ(ref.GetTypes().Bits(), 0x17F);  // still every type: Cast is what checks

    // A parameter that is REAL from the start, with the flag set by hand. Narrowing it to INTEGER
    // resets the count from 3 to 1, just as the first typing does.
    SQLParameter real(ZSQL_REAL);
    real.SetLooseNumericType(1);
    real.SetCount(3);
    SQLVTSCParameterRef narrowed(&real);
    narrowed.Cast(ZSQL_INTEGER, 1);
    EXPECT_EQ(real.GetType(), ZSQL_INTEGER);
    EXPECT_EQ(real.GetCount(), 1);
}

// Two untyped parameters look alike, yet references to them are unequal: what counts is which
// parameter object is meant. Sharing it is essential, because a cast through one reference must
// give the type to every other use of the same parameter.
TEST(SqlVTSCParameterRef, CopiesShareTheParameterAndEqualityFollowsIt) {
    SQLParameter named, marker;
    SQLVTSCParameterRef first(&named), second(&named), other(&marker);
    first.lineNumber = 2;
    EXPECT_TRUE(first.IsEqual(&second));
    EXPECT_FALSE(first.IsEqual(&other));
    SQLVTSCValueExpr *clone = first.Clone();
    EXPECT_NE(clone, &first);
    // The clone is a new node but points to the same parameter, which is not copied.
    EXPECT_EQ(static_cast<SQLVTSCParameterRef *>(clone)->GetParameter(), &named);
    EXPECT_EQ(clone->lineNumber, 2);
    EXPECT_TRUE(clone->IsEqual(&first));
    EXPECT_TRUE(clone->IsConstant());
    EXPECT_TRUE(clone->IsParameterRef());
    // The runtime node is a separate object owned by the caller, so it is deleted on its own,
    // apart from the clone.
    SQLRSSCValueExpr *runtime = clone->CreateRSSC();
    SQLRSSCParameterRef *ref = dynamic_cast<SQLRSSCParameterRef *>(runtime);
    ASSERT_NE(ref, nullptr);
    // The runtime node holds the same parameter object, so a value stored there later is the one
    // it finds.
    EXPECT_EQ(ref->GetParameter(), &named);
    delete runtime;
    delete clone;
}

// What a literal's Cast gave: "self", "real", "reinterpret" or the error as state|text|line.
template <class Make>
std::string CastOutcome(Make make, int type, int allow, std::string *printed) {
    // The literal has to be on the heap and made anew for each call, because a successful cast may
    // delete it or put it inside another node.
    SQLVTSCValueExpr *literal = make();
    literal->lineNumber = 6;
    std::string outcome;
    SQLVTSCValueExpr *result = nullptr;
    // With "no error" the cast returned and result is set. If the result is of none of the classes
    // tested below, this text remains as the outcome and matches no table entry.
    outcome = SyntaxError([&] { result = literal->Cast(type, allow); });
    if (outcome == "no error") {
        // The identity test must come first: a real literal that returns itself is also a
        // SQLVTSCRealConst and would otherwise be reported as "real".
        if (result == literal)
            outcome = "self";
        else if (dynamic_cast<SQLVTSCRealConst *>(result) != nullptr)
            outcome = "real";
        else if (auto *r = dynamic_cast<SQLVTSCReinterpretCast *>(result)) {
            // A reinterpretation counts only if it wraps this very literal and has the requested
            // type; a copy or another type gives "bad".
            outcome = r->GetOperand() == literal && r->GetType() == type ? "reinterpret" : "bad";
            // The new node must take over the literal's line, or later errors on it would point
            // nowhere.
            EXPECT_EQ(r->lineNumber, 6);
        }
        // The text has to be taken before the delete on the next line.
        if (printed != nullptr) *printed = PrintText(result);
        // One delete is enough in each successful case: the result is the literal itself, or a
        // reinterpretation that owns it, or a real constant whose integer was already deleted by
        // the cast.
        delete result;
    } else {
        delete literal;  // unchanged after a failed cast
    }
    return outcome;
}

TEST(SqlVTSCLiteral, CastTablePerLiteralClass) {
    using MakeFn = std::function<SQLVTSCValueExpr *()>;
    // Factories instead of finished literals, as several rows use the same kind and each cast
    // consumes its own object.
    MakeFn integer = [] { return new SQLVTSCIntegerConst(5); };
    MakeFn days = [] { return new SQLVTSCIntervalDaysConst(5); };
    MakeFn seconds = [] { return new SQLVTSCIntervalSecondsConst(5); };
    MakeFn real = [] { return new SQLVTSCRealConst(2.5); };
    MakeFn text = [] { return new SQLVTSCStringConst(2, "ab"); };
    MakeFn raw = [] { return new SQLVTSCRawConst(2, "\x01\x02"); };
    MakeFn date = [] { return new SQLVTSCDateConst(738000); };
    MakeFn stamp = [] { return new SQLVTSCTimestampConst(100, 0); };
    struct Case {
        const char *name;
        MakeFn make;
        int type;
        int allow;
        // Either one of the outcome words of CastOutcome or the whole error as state, text and
        // line, where 6 is the line CastOutcome gives to the literal.
        std::string expect;
    };
    // The rows show where allow matters: an integer asked for REAL stays itself with 1 and is
    // replaced with 0. Elsewhere the flag does not rescue a request; a string refuses ML STRING
    // and a real refuses INTEGER even with 1. The interval literals use the integer's message, and
    // are wrapped even when asked for their own type.
    const std::vector<Case> cases = {
        {"integer INTEGER", integer, ZSQL_INTEGER, 0, "self"},
        {"integer REAL converting", integer, ZSQL_REAL, 1, "self"},
        {"integer REAL strict", integer, ZSQL_REAL, 0, "real"},
        {"integer DATE", integer, ZSQL_DATE, 0, "reinterpret"},
        {"integer TIMESTAMP", integer, ZSQL_TIMESTAMP, 1, "reinterpret"},
        {"integer INTERVAL DAYS", integer, ZSQL_INTERVAL_DAYS, 0, "reinterpret"},
        {"integer INTERVAL SECONDS", integer, ZSQL_INTERVAL_SECONDS, 0, "reinterpret"},
        {"integer STRING", integer, ZSQL_STRING, 1,
         "42T14|Type conflict on integer constant. Type STRING expected|6"},
        {"integer RAW", integer, ZSQL_RAW, 1,
         "42T14|Type conflict on integer constant. Type RAW expected|6"},
        {"interval days INTEGER", days, ZSQL_INTEGER, 0, "self"},
        {"interval days own type", days, ZSQL_INTERVAL_DAYS, 0, "reinterpret"},
        {"interval seconds REAL strict", seconds, ZSQL_REAL, 0, "real"},
        {"interval seconds ML STRING", seconds, ZSQL_ML_STRING, 1,
         "42T14|Type conflict on integer constant. Type ML STRING expected|6"},
        {"real REAL", real, ZSQL_REAL, 0, "self"},
        {"real DATE", real, ZSQL_DATE, 0, "reinterpret"},
        {"real INTERVAL SECONDS", real, ZSQL_INTERVAL_SECONDS, 1, "reinterpret"},
        {"real INTEGER", real, ZSQL_INTEGER, 1,
         "42T15|Type conflict on real constant. Type INTEGER expected|6"},
        {"string STRING", text, ZSQL_STRING, 0, "self"},
        {"string ML STRING", text, ZSQL_ML_STRING, 1,
         "42T16|Type conflict on string constant. Type ML STRING expected|6"},
        {"string INTEGER", text, ZSQL_INTEGER, 1,
         "42T16|Type conflict on string constant. Type INTEGER expected|6"},
        {"raw RAW", raw, ZSQL_RAW, 0, "self"},
        {"raw STRING", raw, ZSQL_STRING, 1,
         "42T24|Type conflict on raw constant. Type STRING expected|6"},
        {"date DATE", date, ZSQL_DATE, 0, "self"},
        {"date TIMESTAMP", date, ZSQL_TIMESTAMP, 1,
         "42T17|Type conflict on date constant. Type TIMESTAMP expected|6"},
        {"date INTERVAL DAYS", date, ZSQL_INTERVAL_DAYS, 1,
         "42T17|Type conflict on date constant. Type INTERVAL DAYS expected|6"},
        {"timestamp TIMESTAMP", stamp, ZSQL_TIMESTAMP, 0, "self"},
        {"timestamp DATE", stamp, ZSQL_DATE, 1,
         "42T25|Type conflict on timestamp constant. Type DATE expected|6"},
        {"timestamp INTERVAL SECONDS", stamp, ZSQL_INTERVAL_SECONDS, 1,
         "42T25|Type conflict on timestamp constant. Type INTERVAL SECONDS expected|6"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CastOutcome(c.make, c.type, c.allow, nullptr), c.expect);
    }
}

TEST(SqlVTSCLiteral, StrictRealCastReplacesTheIntegerAndAReinterpretationKeepsIt) {
    std::string printed;
    EXPECT_EQ(CastOutcome([] { return new SQLVTSCIntegerConst(5); }, ZSQL_REAL, 0, &printed),
              "real");
    // The replacement prints with six decimals, which tells the real 5 from the integer 5 in a
    // trace.
    EXPECT_EQ(printed, "RealConst(5.000000)");
    EXPECT_EQ(CastOutcome([] { return new SQLVTSCIntegerConst(3); }, ZSQL_DATE, 0, &printed),
              "reinterpret");
    // The integer literal is still there as the operand; only the type seen from outside has
    // changed.
    EXPECT_EQ(printed, "ReinterpretCast(IntegerConst(3),ZSQL_DATE)");
    EXPECT_EQ(CastOutcome([] { return new SQLVTSCIntervalDaysConst(-2); }, ZSQL_INTERVAL_DAYS, 1,
                          &printed),
              "reinterpret");
    EXPECT_EQ(printed, "ReinterpretCast(IntegerConst(-2),ZSQL_INTERVAL_DAYS)");

    SQLVTSCIntegerConst *seven = At(3, new SQLVTSCIntegerConst(7));
    // Since the cast deletes the integer literal, seven must not be used after this line, and only
    // the new node is deleted below.
    SQLVTSCValueExpr *real = seven->Cast(ZSQL_REAL, 0);  // the integer literal is gone
    EXPECT_EQ(real->lineNumber, 3);
    EXPECT_EQ(static_cast<SQLVTSCRealConst *>(real)->GetValue(), 7.0);
    delete real;
}

TEST(SqlVTSCLiteral, TypeSetsOfEveryLiteral) {
    struct Case {
        // One heap literal per row, deleted at the end of its pass through the loop.
        SQLVTSCValueExpr *literal;
        // The offered types as a bit set. An interval literal offers its interval type alone,
        // although its Cast also accepts INTEGER; the set is therefore not a list of everything
        // Cast takes.
        int bits;
    } cases[] = {
        {new SQLVTSCIntegerConst(1), 0x79},
        {new SQLVTSCIntervalDaysConst(1), ZSQL_INTERVAL_DAYS},
        {new SQLVTSCIntervalSecondsConst(1), ZSQL_INTERVAL_SECONDS},
        {new SQLVTSCRealConst(1), 0x7C},
        {new SQLVTSCStringConst(1, "a"), ZSQL_STRING},
        {new SQLVTSCRawConst(1, "a"), ZSQL_RAW},
        {new SQLVTSCDateConst(1), ZSQL_DATE},
        {new SQLVTSCTimestampConst(1, 0), ZSQL_TIMESTAMP},
    };
    for (Case &c : cases) {
        EXPECT_EQ(c.literal->GetTypes().Bits(), c.bits);
        // The set starts with a type that none of the literals offers, so losing it would show
        // that AddTypes had overwritten the set instead of adding to it.
        SQLTypeSet set(ZSQL_ML_STRING);  // AddTypes adds to what the caller has
        c.literal->AddTypes(set);
        EXPECT_EQ(set.Bits(), c.bits | ZSQL_ML_STRING);
        EXPECT_TRUE(c.literal->IsConstant());
        delete c.literal;
    }
}

TEST(SqlVTSCLiteral, RuntimeCounterpartsCarryTheValue) {
    // Deletes the literal before the runtime node is looked at, so a node that still pointed into
    // the literal would be caught reading freed memory under a memory checker. The caller deletes
    // what is returned.
    auto runtime = [](SQLVTSCValueExpr *literal) {
        SQLRSSCValueExpr *r = literal->CreateRSSC();
        delete literal;
        return r;
    };
    // Interval seconds have no runtime class of their own here: they arrive as an integer constant
    // with the number of seconds.
    SQLRSSCValueExpr *r = runtime(new SQLVTSCIntervalSecondsConst(90));
    ASSERT_NE(dynamic_cast<SQLRSSCIntegerConst *>(r), nullptr);
    EXPECT_EQ(static_cast<SQLRSSCIntegerConst *>(r)->GetValue().GetInteger(), 90);
    delete r;
    r = runtime(new SQLVTSCRealConst(1.25));
    ASSERT_NE(dynamic_cast<SQLRSSCRealConst *>(r), nullptr);
    EXPECT_EQ(static_cast<SQLRSSCRealConst *>(r)->GetValue().GetReal(), 1.25);
    delete r;
    r = runtime(new SQLVTSCStringConst(3, "abc"));
    ASSERT_NE(dynamic_cast<SQLRSSCStringConst *>(r), nullptr);
    EXPECT_STREQ(static_cast<SQLRSSCStringConst *>(r)->GetValue().GetString(), "abc");
    delete r;
    // The first byte is zero, so a length of 3 shows that raw data is measured by the given length
    // and not up to a terminator.
    r = runtime(new SQLVTSCRawConst(3, "\x00\x01\x02"));
    ASSERT_NE(dynamic_cast<SQLRSSCRawConst *>(r), nullptr);
    EXPECT_EQ(static_cast<SQLRSSCRawConst *>(r)->GetValue().GetLength(), 3);
    delete r;
    r = runtime(new SQLVTSCDateConst(738000));
    ASSERT_NE(dynamic_cast<SQLRSSCDateConst *>(r), nullptr);
    EXPECT_EQ(static_cast<SQLRSSCDateConst *>(r)->GetValue().GetDate(), 738000);
    delete r;
    // Both words of a timestamp reach the runtime value, the high word's sign included.
    r = runtime(SQLVTSCTimestampConst::FromSeconds(-5));
    ASSERT_NE(dynamic_cast<SQLRSSCTimestampConst *>(r), nullptr);
    EXPECT_EQ(static_cast<SQLRSSCTimestampConst *>(r)->GetValue().GetTimestamp(), -5);
    delete r;
    // The constructor takes the low word first and the high word second: low 1 and high 2 make 2 *
    // 4294967296 + 1 = 8589934593.
    r = runtime(new SQLVTSCTimestampConst(0x00000001u, 0x2));
    EXPECT_EQ(static_cast<SQLRSSCTimestampConst *>(r)->GetValue().GetTimestamp(),
              (int64_t{2} << 32) + 1);
    delete r;
}

TEST(SqlVTSCLiteral, StringTextStopsAtNulAndCanBeTakenOut) {
    // The given length is kept as 5, but copying stops at the zero after "ab". The other places up
    // to the length are filled with zeros.
    SQLVTSCStringConst embedded(5, "ab\0cd");
    EXPECT_EQ(embedded.GetLength(), 5);
    // Six bytes are compared: the five of the length and the terminator. "cd" must not appear
    // among them.
    EXPECT_EQ(std::string(embedded.GetText(), 6), std::string("ab\0\0\0\0", 6));
    SQLVTSCStringConst same(5, "ab");  // the source's terminator ends the copy
    EXPECT_TRUE(embedded.IsEqual(&same));
    // The visible text is the same "ab", but the length is 2 instead of 5, and that alone makes
    // the two unequal.
    SQLVTSCStringConst shorter(2, "ab");
    EXPECT_FALSE(embedded.IsEqual(&shorter));
    SQLVTSCStringConst blank(3, "ab ");
    EXPECT_FALSE(blank.IsEqual(&shorter));  // trailing blanks count

    // On the heap because TakeText deletes the literal; calling it on one of the stack objects
    // above would be an error.
    SQLVTSCStringConst *literal = new SQLVTSCStringConst(3, "xyz");
    char *text = literal->TakeText();  // the literal is deleted, the text is the caller's
    EXPECT_STREQ(text, "xyz");
    // The text is an array, so it needs the array form of delete.
    delete[] text;
}

// Each copy is compared with its original through class, line, types, trace text and IsEqual, and
// then used once more after the original is gone.
TEST(SqlVTSCLiteral, ClonesAreIndependentCopiesOfTheSameClass) {
    SQLVTSCValueExpr *literals[] = {
        new SQLVTSCIntegerConst(1),
        new SQLVTSCIntervalDaysConst(2),
        new SQLVTSCIntervalSecondsConst(3),
        new SQLVTSCRealConst(0.5),
        new SQLVTSCStringConst(2, "hi"),
        new SQLVTSCRawConst(2, "\xAB\xCD"),
        new SQLVTSCDateConst(9),
        new SQLVTSCTimestampConst(7, -1),
    };
    for (SQLVTSCValueExpr *literal : literals) {
        literal->lineNumber = 8;
        SQLVTSCValueExpr *clone = literal->Clone();
        EXPECT_NE(clone, literal);
        // The pointers are dereferenced so that typeid gives the actual class. A clone made by a
        // base class, say a plain integer constant for interval days, would differ here.
        EXPECT_EQ(typeid(*clone), typeid(*literal));
        EXPECT_EQ(clone->lineNumber, 8);
        EXPECT_EQ(clone->GetTypes().Bits(), literal->GetTypes().Bits());
        EXPECT_EQ(PrintText(clone), PrintText(literal));
        EXPECT_TRUE(clone->IsEqual(literal));
        delete literal;  // the clone owns nothing of the original
        // Printing after the delete makes the copy read its own data; this matters most for the
        // string and raw literals, whose bytes must not be shared with the original.
        EXPECT_FALSE(PrintText(clone).empty());
        delete clone;
    }
}

}  // namespace
