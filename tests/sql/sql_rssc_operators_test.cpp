// What a select list or condition computes per row in the library: arithmetic with the engine's
// integer and real rules, concatenation, SUBSTRING, TRIM and array indexing, CONVERT_TZ, EXTRACT,
// UPPER and LOWER, and the multi-language functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCFunction.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCOperators.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "platform/al_tz.h"
#include "platform/al_user.h"
#include "support/khu_root.h"
#include "text/tss_codeset.h"
#include "text/tss_index.h"
#include "text/tss_init.h"
#include "zdb_date.h"
#include "zdb_khu.h"
#include "zdb_tss.h"

namespace {

// An operand that must never be evaluated: its evaluation is an error the test would see.
class Tripwire : public SQLRSSCValueExpr {
  public:
    const char *ClassName() const override { return "Tripwire"; }
    SQLValueStore *Bind(SQLRSPrepareContext *) override { return &value_; }
    // Run() turns this exception into the text "XX000/999", so a test that expects "NULL" fails
    // visibly as soon as an operand that should have been skipped is evaluated.
    void Evaluate() override { throw SQLException("XX000", 999, "evaluated"); }
    void GetColumnDescriptor(SQLColumnDescriptor *d) override {
        *d = SQLColumnDescriptor(nullptr, ZSQL_INTEGER, 0, 0, 1, 2, 1);
    }

  private:
    SQLValueStore value_;
};

// A leaf whose value the test sets: a parameter reference over its own parameter.
struct Value {
    // The nodes made by Ref() point at this parameter, so a Value must outlive the expressions
    // built over it. Each call gives a new node, which lets one Value feed several expressions
    // that are deleted separately, and a later change of the parameter is seen by the next
    // evaluation.
    explicit Value(int type) : parameter(type) {}
    SQLParameter parameter;
    SQLRSSCValueExpr *Ref() { return new SQLRSSCParameterRef(&parameter); }
};

SQLRSSCValueExpr *Int(int32_t v) {
    return new SQLRSSCIntegerConst(v);
}
SQLRSSCValueExpr *Real(double v) {
    return new SQLRSSCRealConst(v);
}
// The length is passed along with the bytes, so a text may hold NUL bytes, trailing blanks or the
// pieces of multi-byte characters.
SQLRSSCValueExpr *Str(const std::string &s) {
    return new SQLRSSCStringConst(static_cast<int>(s.size()), s.data());
}
SQLRSSCValueExpr *Date(int y, int m, int d) {
    return new SQLRSSCDateConst(date_to_num(y, m, d));
}
SQLRSSCValueExpr *Stamp(int64_t seconds) {
    return new SQLRSSCTimestampConst(seconds);
}
// An interval is made by giving an integer constant the interval type, so the starting count is
// limited to 32 bits. Larger counts of seconds in these tests come out of a multiplication.
SQLRSSCValueExpr *Days(int32_t days) {
    return new SQLRSSCReinterpretCast(Int(days), ZSQL_INTERVAL_DAYS);
}
SQLRSSCValueExpr *Seconds(int32_t seconds) {
    return new SQLRSSCReinterpretCast(Int(seconds), ZSQL_INTERVAL_SECONDS);
}

// Binds and evaluates the expression (which it then owns); the result's text form, or the
// SQLSTATE and native number of the error: "INTEGER 3", "REAL 3.5", "NULL", "22012/306".
class Evaluation {
  public:
    // Binding happens once, here, and the returned store is read after each evaluation. It is
    // outside the try block of Run(), so an error while binding is not turned into text but leaves
    // the constructor.
    explicit Evaluation(SQLRSSCValueExpr *e) : e_(e) { store_ = e_->Bind(&context_); }
    ~Evaluation() { delete e_; }
    // May be called repeatedly: it evaluates the same bound tree again, with the values its
    // parameters have at that moment.
    std::string Run() {
        try {
            e_->Evaluate();
        } catch (const SQLException &x) {
            return std::string(x.SqlState()) + "/" + std::to_string(x.NativeError());
        }
        return Text(*store_);
    }
    SQLValueStore &Store() { return *store_; }
    SQLRSSCValueExpr *Expression() { return e_; }

    static std::string Text(const SQLValueStore &v) {
        // The null test comes before the type switch, so a NULL reads the same whatever type the
        // expression has, and no getter is called on a null value.
        if (v.IsNull()) return "NULL";
        switch (v.GetType()) {
            case ZSQL_INTEGER:
                return "INTEGER " + std::to_string(v.GetInteger());
            case ZSQL_REAL: {
                char text[64];
                // %g prints up to six significant digits and drops trailing zeros, so 9 / 2 reads
                // "REAL 4.5" and a zero result reads "REAL 0".
                std::snprintf(text, sizeof text, "REAL %g", v.GetReal());
                return text;
            }
            case ZSQL_DATE: {
                int y = 0, m = 0, d = 0;
                num_to_date(v.GetDate(), &y, &m, &d);
                char text[32];
                std::snprintf(text, sizeof text, "DATE %04d-%02d-%02d", y, m, d);
                return text;
            }
            case ZSQL_TIMESTAMP:
                return "TIMESTAMP " + std::to_string(v.GetTimestamp());
            case ZSQL_INTERVAL_DAYS:
                return "DAYS " + std::to_string(v.GetIntervalDays());
            case ZSQL_INTERVAL_SECONDS:
                return "SECONDS " + std::to_string(v.GetIntervalSeconds());
            case ZSQL_STRING:
                // The value's own length is used and not a terminating NUL, so blanks at the end
                // and NUL bytes inside the text take part in the comparison.
                return "'" + std::string(v.GetString(), static_cast<size_t>(v.GetLength())) + "'";
            case ZSQL_RAW:
                // For raw values the text carries the length alone; a test that compares it does
                // not check the bytes themselves.
                return "RAW " + std::to_string(v.GetLength());
            default:
                // Multi-language strings have no case of their own and end up here, as "type 512";
                // a test that cares about their content has to read the store.
                return "type " + std::to_string(v.GetType());
        }
    }

  private:
    SQLRSSCValueExpr *e_;
    SQLRSPrepareContext context_;
    SQLValueStore *store_;
};

// Consumes the expression: the temporary Evaluation deletes it before the caller sees the text.
// The pointer must not be used again, and whoever needs the store afterwards has to keep an
// Evaluation instead.
std::string Eval(SQLRSSCValueExpr *e) {
    return Evaluation(e).Run();
}

// Asks for the descriptor without binding or evaluating, so the type must follow from the operands
// alone. The expression is deleted before the return, while the type is read from the local
// descriptor.
int DescribedType(SQLRSSCValueExpr *e) {
    SQLColumnDescriptor d;
    e->GetColumnDescriptor(&d);
    delete e;
    return d.GetType();
}

}  // namespace

TEST(RsscArithmetic, ValuesByTheOperandTypes) {
    // Integer results wrap at 32 bits: 2147483647 + 1 gives -2147483648, and 65536 * 65536 = 2^32
    // gives 0. Division gives a real even for two integers, so 7 / 2 is 3.5. The remainder takes
    // the sign of the left operand: -7 modulo 3 is -1 and 7 modulo -3 is 1. The smallest integer
    // modulo -1 must give 0, although C++ leaves that remainder undefined because the quotient
    // does not fit.
    struct Case {
        SQLRSSCValueExpr *expression;
        const char *expected;
    } cases[] = {
        {new SQLRSSCAdd(Int(2147483647), Int(1)), "INTEGER -2147483648"},
        {new SQLRSSCSubtract(Int(-2147483647 - 1), Int(1)), "INTEGER 2147483647"},
        {new SQLRSSCMultiply(Int(65536), Int(65536)), "INTEGER 0"},
        {new SQLRSSCAdd(Int(1), Real(0.5)), "REAL 1.5"},
        {new SQLRSSCSubtract(Real(1.5), Int(2)), "REAL -0.5"},
        {new SQLRSSCDivide(Int(7), Int(2)), "REAL 3.5"},
        {new SQLRSSCDivide(Int(0), Int(5)), "REAL 0"},
        {new SQLRSSCDivide(Int(1), Int(0)), "22012/306"},
        {new SQLRSSCDivide(Real(1.5), Real(0.0)), "22012/306"},
        {new SQLRSSCModulo(Int(-7), Int(3)), "INTEGER -1"},
        {new SQLRSSCModulo(Int(7), Int(-3)), "INTEGER 1"},
        {new SQLRSSCModulo(Int(7), Int(0)), "22012/306"},
        {new SQLRSSCModulo(Int(-2147483647 - 1), Int(-1)), "INTEGER 0"},
        {new SQLRSSCSubtract(Date(2024, 3, 1), Date(2024, 3, 1)), "DAYS 0"},
        {new SQLRSSCSubtract(Date(2024, 3, 1), Date(2024, 2, 1)), "DAYS 29"},
        {new SQLRSSCAdd(Date(2024, 3, 1), Days(-1)), "DATE 2024-02-29"},
        {new SQLRSSCAdd(Days(2), Date(1999, 12, 31)), "DATE 2000-01-02"},
        {new SQLRSSCSubtract(Date(2024, 3, 1), Days(1)), "DATE 2024-02-29"},
        {new SQLRSSCAdd(Days(2), Days(3)), "DAYS 5"},
        {new SQLRSSCMultiply(Int(3), Days(7)), "DAYS 21"},
        {new SQLRSSCMultiply(Days(7), Int(-2)), "DAYS -14"},
        {new SQLRSSCSubtract(Stamp(100), Stamp(160)), "SECONDS -60"},
        {new SQLRSSCSubtract(Stamp(100), Seconds(40)), "TIMESTAMP 60"},
        {new SQLRSSCAdd(Seconds(40), Stamp(100)), "TIMESTAMP 140"},
        {new SQLRSSCAdd(Stamp(100), Seconds(-100)), "TIMESTAMP 0"},
        // 64-bit products of seconds: 2^31 * 4 does not fit 32 bits.
        {new SQLRSSCMultiply(Int(4), Seconds(2147483647)), "SECONDS 8589934588"},
        {new SQLRSSCMultiply(Seconds(-3), Int(1000000000)), "SECONDS -3000000000"},
    };
    for (const Case &c : cases) {
        // The name has to be copied first, because Eval deletes the expression and the failure
        // message is built after that.
        const std::string name = c.expression->ClassName();
        EXPECT_EQ(Eval(c.expression), c.expected) << name;
    }
}

TEST(RsscArithmetic, NullOperandsAndErrorsLeaveTheRightOperandOrTheResultAlone) {
    Value null(ZSQL_INTEGER);
    null.parameter.SetNull();
    // NULL + f(): f is never evaluated.
    EXPECT_EQ(Eval(new SQLRSSCAdd(null.Ref(), new Tripwire())), "NULL");
    // Here the left operand has a value, so the right one does get evaluated and its NULL makes
    // the result NULL.
    EXPECT_EQ(Eval(new SQLRSSCAdd(Int(1), null.Ref())), "NULL");
    EXPECT_EQ(Eval(new SQLRSSCConcatenate(Str("ab"), new SQLRSSCParameterRef(&null.parameter))),
              "NULL");
    EXPECT_EQ(Eval(new SQLRSSCConcatenate(null.Ref(), new Tripwire())), "NULL");

    // A division by zero keeps the previous result.
    Value divisor(ZSQL_INTEGER);
    divisor.parameter.SetInteger(2);
    // The divisor is a parameter and not a constant, so that one bound tree can be run twice with
    // different values and its store looked at after the second run.
    Evaluation division(new SQLRSSCDivide(Int(9), divisor.Ref()));
    EXPECT_EQ(division.Run(), "REAL 4.5");
    divisor.parameter.SetInteger(0);
    EXPECT_EQ(division.Run(), "22012/306");
    // The store still holds 9 / 2 from the first run: the zero check must come before anything is
    // written to the result.
    EXPECT_EQ(Evaluation::Text(division.Store()), "REAL 4.5");
}

TEST(RsscArithmetic, DescriptorsTakeTheRuleTypeAndMergedNullability) {
    Value nullableInt(ZSQL_INTEGER);
    // An integer operand beside a real one makes the sum real. For dates, timestamps and intervals
    // the result type depends on both operands: a date minus a date is an interval, a date minus
    // an interval is a date.
    EXPECT_EQ(DescribedType(new SQLRSSCAdd(Int(1), Real(2))), ZSQL_REAL);
    EXPECT_EQ(DescribedType(new SQLRSSCAdd(Days(1), Date(2000, 1, 1))), ZSQL_DATE);
    EXPECT_EQ(DescribedType(new SQLRSSCSubtract(Date(2000, 1, 2), Date(2000, 1, 1))),
              ZSQL_INTERVAL_DAYS);
    EXPECT_EQ(DescribedType(new SQLRSSCSubtract(Date(2000, 1, 2), Days(1))), ZSQL_DATE);
    EXPECT_EQ(DescribedType(new SQLRSSCSubtract(Stamp(5), Stamp(1))), ZSQL_INTERVAL_SECONDS);
    EXPECT_EQ(DescribedType(new SQLRSSCSubtract(Stamp(5), Seconds(1))), ZSQL_TIMESTAMP);
    EXPECT_EQ(DescribedType(new SQLRSSCMultiply(Int(2), Seconds(1))), ZSQL_INTERVAL_SECONDS);
    EXPECT_EQ(DescribedType(new SQLRSSCDivide(Int(1), Int(2))), ZSQL_REAL);
    EXPECT_EQ(DescribedType(new SQLRSSCModulo(Int(1), Int(2))), ZSQL_INTEGER);

    SQLColumnDescriptor d;
    SQLRSSCAdd constant(Int(1), Int(2));
    constant.GetColumnDescriptor(&d);
    // Two constants give nullability 1; one parameter operand is enough to turn it into 2 below.
    EXPECT_EQ(d.GetNullability(), 1);
    SQLRSSCAdd nullable(Int(1), nullableInt.Ref());
    nullable.GetColumnDescriptor(&d);
    EXPECT_EQ(d.GetNullability(), 2);
    EXPECT_EQ(d.GetLength(), 0);
    EXPECT_EQ(d.GetDepth(), 1);

    // (0,1) per leaf plus (0,1) per operator.
    double s = -1, e = -1;
    // Three leaves and two operators make the second figure 5, while the first stays 0. Both
    // variables start at -1, so a figure that was not written would show.
    SQLRSSCAdd nested(Int(1), new SQLRSSCMultiply(Int(2), Int(3)));
    nested.Estimate(&s, &e);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(e, 5);
    SQLRSSCConcatenate joined(Str("a"), Str("b"));
    joined.Estimate(&s, &e);
    // The two leaves account for 2 of the 12, so the concatenation itself adds 10, against 1 for
    // an arithmetic operator.
    EXPECT_EQ(e, 12);
}

TEST(RsscStrings, SubstringCountsBytes) {
    Value n(ZSQL_INTEGER);
    n.parameter.SetNull();
    const std::string abcdef = "abcdef";
    // The byte 0x9B starts a four-byte character, followed here by two plain letters. The last
    // escape ends before the x, since x is not a hexadecimal digit.
    const std::string fourByte = "\x9B\x21\x30\x21xy";
    // Positions count from 1, and the window runs from the start for the given length before it is
    // cut to the text. Start 0 with length 3 covers positions 0, 1 and 2, which leaves 'ab'; start
    // -1 covers -1, 0 and 1, which leaves 'a'. A start past the end gives an empty string and not
    // NULL, while a negative length is an error.
    struct Case {
        std::string source;
        int start;
        // The marker cannot be -1, because negative lengths are themselves tested and must reach
        // the function. It is turned into a null pointer below, which stands for a SUBSTRING
        // without a length and takes the rest of the text.
        int length;  // -100: no length
        const char *expected;
    } cases[] = {
        {abcdef, 2, 3, "'bcd'"},
        {abcdef, 0, 3, "'ab'"},
        {abcdef, -1, 3, "'a'"},
        {abcdef, 7, -100, "''"},
        {abcdef, 6, -100, "'f'"},
        {abcdef, 2, 0, "''"},
        {abcdef, 2, -1, "22011/309"},
        {abcdef, 1, 2147483647, "'abcdef'"},  // the end position is computed in 64 bits
        {abcdef, -2147483647 - 1, 2147483647, "''"},
        {abcdef, 3, -100, "'cdef'"},
        {fourByte, 2, 3, "'\x21\x30\x21'"},  // a four-byte character is cut
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source + " " + std::to_string(c.start) + " " + std::to_string(c.length));
        EXPECT_EQ(Eval(new SQLRSSCSubstr(Str(c.source), Int(c.start),
                                         c.length == -100 ? nullptr : Int(c.length))),
                  c.expected);
    }
    // Out of range on a RAW source: an empty RAW.
    const unsigned char bytes[] = {1, 2, 3};
    EXPECT_EQ(Eval(new SQLRSSCSubstr(new SQLRSSCRawConst(3, bytes), Int(5), nullptr)), "RAW 0");
    // Length 5 from position 2 would reach position 6; the source ends at 3, so two bytes remain.
    EXPECT_EQ(Eval(new SQLRSSCSubstr(new SQLRSSCRawConst(3, bytes), Int(2), Int(5))), "RAW 2");
    // NULL anywhere: NULL, the rest not evaluated.
    EXPECT_EQ(Eval(new SQLRSSCSubstr(n.Ref(), new Tripwire(), nullptr)), "NULL");
    // Source, start and length are evaluated in this order, and the first NULL stops the rest.
    // That is why the tripwire sits in the length here and in the start above.
    EXPECT_EQ(Eval(new SQLRSSCSubstr(Str("abc"), n.Ref(), new Tripwire())), "NULL");
    EXPECT_EQ(Eval(new SQLRSSCSubstr(Str("abc"), Int(1), n.Ref())), "NULL");
}

TEST(RsscStrings, TrimWalksWholeCharacters) {
    // The two characters differ in their last byte alone, so a comparison that stopped short of
    // all four bytes would trim the wrong one.
    const std::string omega = "\x9B\x21\x30\x21";
    const std::string other = "\x9B\x21\x30\x22";
    struct Case {
        // 0 trims the front, 1 the end and 2 both sides, as the three "x" cases show: "xxaxx"
        // becomes 'axx' with 0 and 'xxa' with 1.
        int spec;
        // Without a character, blanks are trimmed. A given one must be exactly one character,
        // though not one byte: "xy" and the empty string give 22027/317, while the four bytes of
        // omega are accepted.
        const char *character;  // null: none
        std::string source;
        std::string expected;
    } cases[] = {
        {2, nullptr, "  a b  ", "'a b'"},
        {0, "x", "xxaxx", "'axx'"},
        {1, "x", "xxaxx", "'xxa'"},
        {2, "x", "xxxx", "''"},
        {2, nullptr, "", "''"},
        {2, "xy", "xxaxx", "22027/317"},
        {2, "", "xxaxx", "22027/317"},
        {2, omega.c_str(), omega + "a" + omega + other + omega, "'a" + omega + other + "'"},
        // A trim character's bytes inside another four-byte character are not a match.
        {0, "\x21", other + "\x21", "'" + other + "\x21'"},
        {1, "\x21", "\x21" + other, "'\x21" + other + "'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.spec) + " [" + c.source + "]");
        // A null pointer must not reach Str, because it would be converted to a std::string, which
        // is undefined for null. It is passed on as a missing operand instead.
        EXPECT_EQ(
            Eval(new SQLRSSCTrim(c.spec, c.character ? Str(c.character) : nullptr, Str(c.source))),
            c.expected);
    }
    Value n(ZSQL_STRING);
    n.parameter.SetNull();
    // The source is evaluated before the trim character, even though it is the later operand, so a
    // NULL source leaves the tripwire untouched.
    EXPECT_EQ(Eval(new SQLRSSCTrim(2, new Tripwire(), n.Ref())), "NULL");
    // A NULL trim character gives NULL and not the error for a character of the wrong length.
    EXPECT_EQ(Eval(new SQLRSSCTrim(2, n.Ref(), Str("a"))), "NULL");
}

TEST(RsscStrings, IndexingChecksTheIndexBeforeReadingAnElement) {
    Value array(ZSQL_INTEGER);
    array.parameter.SetCount(3);
    SQLValueStore elements;
    elements.SetArray(3);
    elements.GetElement(0).SetInteger(10);
    // The NULL element in the middle separates two outcomes: a valid index that finds NULL gives
    // NULL, while an index outside 1 to 3 gives QP999/308.
    elements.GetElement(1).SetNull();
    elements.GetElement(2).SetInteger(30);
    array.parameter.SetValue(elements);
    Value n(ZSQL_INTEGER);
    n.parameter.SetNull();
    struct Case {
        int index;
        const char *expected;
    } cases[] = {{1, "INTEGER 10"}, {2, "NULL"},      {3, "INTEGER 30"},
                 {0, "QP999/308"},  {4, "QP999/308"}, {-1, "QP999/308"}};
    for (const Case &c : cases)
        EXPECT_EQ(Eval(new SQLRSSCIndexing(array.Ref(), Int(c.index))), c.expected) << c.index;
    // A NULL index gives NULL without evaluating the array.
    EXPECT_EQ(Eval(new SQLRSSCIndexing(new Tripwire(), n.Ref())), "NULL");
    // A NULL array (a nullified outer-join column) gives NULL for a valid index, not 308.
    EXPECT_EQ(Eval(new SQLRSSCIndexing(n.Ref(), Int(1))), "NULL");
    // The range check comes before the look at the array's value, so index 0 is an error even when
    // the array is NULL.
    EXPECT_EQ(Eval(new SQLRSSCIndexing(n.Ref(), Int(0))), "QP999/308");
}

TEST(RsscStrings, ConcatenationOfTextsAndBytes) {
    EXPECT_EQ(Eval(new SQLRSSCConcatenate(Str("ab"), Str("cd "))), "'abcd '");
    const unsigned char a[] = {1, 2}, b[] = {3};
    EXPECT_EQ(Eval(new SQLRSSCConcatenate(new SQLRSSCRawConst(2, a), new SQLRSSCRawConst(1, b))),
              "RAW 3");
    SQLColumnDescriptor d;
    SQLRSSCConcatenate joined(Str("ab"), Str("cde"));
    joined.GetColumnDescriptor(&d);
    EXPECT_EQ(d.GetType(), ZSQL_STRING);
    // The described length is the sum of the operands' lengths, 2 + 3.
    EXPECT_EQ(d.GetLength(), 5);
}

class RsscFunctions : public zdbtest::KhuTest {
  protected:
    // The time zone belongs to the whole process and the tests change it, so the one found at the
    // start is saved here for TearDown.
    void SetUp() override {
        set_khu(khu.path().c_str());
        vorn_timezone_get(zone_);
    }
    // Runs even when an ASSERT has ended a test early, so a changed zone does not leak into the
    // next test.
    void TearDown() override { vorn_timezone_set(zone_); }

    // The arguments are taken by position, so the order of the AddArgument calls matters: the
    // timestamp, the zone it is read in, the zone it is given in.
    static SQLRSSCValueExpr *ConvertTZ(int64_t t, const std::string &from, const std::string &to) {
        auto *f = new SQLRSSCConvertTZ();
        f->AddArgument(Stamp(t));
        f->AddArgument(Str(from));
        f->AddArgument(Str(to));
        return f;
    }
    static SQLRSSCValueExpr *Extract(int field, SQLRSSCValueExpr *argument) {
        auto *f = new SQLRSSCExtract(field);
        f->AddArgument(argument);
        return f;
    }
    static std::string Zone() {
        char zone[TZ_NAME_MAX + 1];
        vorn_timezone_get(zone);
        return zone;
    }

    char zone_[TZ_NAME_MAX + 1] = {};
};

TEST_F(RsscFunctions, ConvertTzReadsWallClockFieldsInOneZoneAndGivesThemInAnother) {
    // A known current zone makes it possible to check below that a conversion puts it back, after
    // a success as well as after each error.
    vorn_timezone_set("UTC0");
    const int64_t t = 1000000000;  // 2001-09-09 01:46:40 UTC
    // In POSIX zone names the sign is reversed: "CET-1" is one hour ahead of UTC. Going there adds
    // 3600 seconds, and reading the same number as CET and giving it in UTC takes 3600 away.
    EXPECT_EQ(Eval(ConvertTZ(t, "UTC0", "CET-1")), "TIMESTAMP " + std::to_string(t + 3600));
    EXPECT_EQ(Eval(ConvertTZ(t, "CET-1", "UTC0")), "TIMESTAMP " + std::to_string(t - 3600));
    // Blanks after a zone name are ignored, so both names mean the same zone and the value is
    // unchanged.
    EXPECT_EQ(Eval(ConvertTZ(t, "CET-1", "CET-1  ")), "TIMESTAMP " + std::to_string(t));
    EXPECT_EQ(Zone(), "UTC0");

    const std::string tooLong(51, 'A');
    struct Case {
        SQLRSSCValueExpr *expression;
        const char *state;
    } errors[] = {
        {ConvertTZ(t, tooLong, "UTC0"), "42I91/318"},
        {ConvertTZ(t, "UTC0", "no/such/zone"), "42I91/318"},
        {ConvertTZ(t, "no/such/zone", "UTC0"), "42I91/318"},
        {ConvertTZ(t, "   ", "UTC0"), "42I91/318"},  // only blanks: empty, but validated
        {ConvertTZ(-1, "UTC0", "UTC0"), "42I91/318"},
        {ConvertTZ(int64_t{1} << 32, "UTC0", "UTC0"), "42I91/318"},
    };
    for (const Case &c : errors) {
        EXPECT_EQ(Eval(c.expression), c.state);
        EXPECT_EQ(Zone(), "UTC0");  // the zone from before, after every error
    }
    // Eval reports the state and number but drops the message, so this case evaluates by hand. The
    // Evaluation lives inside the try block, and its expression is deleted before the handler
    // runs.
    try {
        Evaluation e(ConvertTZ(t, "UTC0", "bad zone"));
        e.Expression()->Evaluate();
        FAIL();
    } catch (const SQLException &x) {
        EXPECT_STREQ(x.MessageText().Text(), "convert_tz(): Timezone name 'bad zone' is invalid");
    }

    // A NULL argument gives NULL before any name is examined.
    Value null(ZSQL_STRING);
    null.parameter.SetNull();
    // Built by hand because ConvertTZ takes its zone names as strings and cannot pass a NULL. The
    // third argument is a name that would be an error if it were examined.
    auto *f = new SQLRSSCConvertTZ();
    f->AddArgument(Stamp(t));
    f->AddArgument(null.Ref());
    f->AddArgument(Str(tooLong));
    EXPECT_EQ(Eval(f), "NULL");
}

TEST_F(RsscFunctions, ExtractGivesTheFieldsOfDatesAndTimestamps) {
    // 31 days of 86400 seconds is the first second of February. The expected month is 2, so months
    // count from 1.
    const int64_t feb1 = 31 * 86400;  // 1970-02-01 00:00:00
    const int64_t late = 1000000000;  // 2001-09-09 01:46:40
    struct Case {
        // The numbers 0 to 5 select year, month, day, hour, minute and second. A date has no time
        // of day, so its hour and second come out as 0. Timestamps of -1 and 2^31 are refused with
        // 42I91/318.
        int field;
        SQLRSSCValueExpr *argument;
        const char *expected;
    } cases[] = {
        {1, Stamp(feb1), "INTEGER 2"},
        {0, Stamp(late), "INTEGER 2001"},
        {2, Stamp(late), "INTEGER 9"},
        {3, Stamp(late), "INTEGER 1"},
        {4, Stamp(late), "INTEGER 46"},
        {5, Stamp(late), "INTEGER 40"},
        {0, Date(1999, 12, 31), "INTEGER 1999"},
        {2, Date(1999, 12, 31), "INTEGER 31"},
        {3, Date(1999, 12, 31), "INTEGER 0"},
        {5, Date(1999, 12, 31), "INTEGER 0"},
        {0, Stamp(-1), "42I91/318"},
        {0, Stamp(int64_t{1} << 31), "42I91/318"},
    };
    for (const Case &c : cases) EXPECT_EQ(Eval(Extract(c.field, c.argument)), c.expected);
}

TEST_F(RsscFunctions, UpperAndLowerFoldThroughTheCharacterTables) {
    // The locale table must be in place before the reset and the TSSsetlocale call that follow,
    // since the locale is looked up by the name written here.
    khu.write("lib/tss_locale6.2", "ISO-8859-1: ISO88591, C\n");
    TSSreset_state();
    auto fold = [](int upper, const std::string &text) {
        auto *f = new SQLRSSCFold(upper);
        f->AddArgument(Str(text));
        return Eval(f);
    };
    ASSERT_EQ(TSSsetlocale("ISO-8859-1", nullptr), 0);
    // E9 and C9 are the small and capital e with acute in ISO-8859-1. The blank before the c is
    // needed in the literal: a hexadecimal escape takes in every hexadecimal digit after it, and c
    // is one.
    EXPECT_EQ(fold(1, "ab\xE9 c"), "'AB\xC9 C'");
    EXPECT_EQ(fold(0, "AB\xC9"), "'ab\xE9'");
    // In UTF-T mode the four-byte characters fold through ICU: Greek alpha and ALPHA.
    khu.write("lib/tss_mbstore6.2", "UTF-T:0\n");
    TSSreset_state();
    ASSERT_EQ(TSSsetlocale("ISO-8859-1", nullptr), 0);
    // Stops the test if the store file did not switch the mode, because the four-byte cases below
    // depend on it.
    ASSERT_EQ(TSSget_mbstore_mode(), 2);
    auto tss = [](uint32_t unicode) {
        // Four bytes for the character and one that stays zero.
        tssmbs bytes[5] = {};
        TssUnicodeToTssChar(unicode, bytes);
        return std::string(reinterpret_cast<char *>(bytes), 4);
    };
    const std::string alpha = tss(0x03B1), ALPHA = tss(0x0391);
    ASSERT_EQ(alpha.size(), 4u);
    EXPECT_EQ(fold(1, "x" + alpha), "'X" + ALPHA + "'");
    EXPECT_EQ(fold(0, ALPHA + "Y"), "'" + alpha + "y'");
    // Locale and mode outlive the test, so they are reset for whatever runs next.
    TSSreset_state();
}

// A case form of another length than the text: the value's length is that of the folded text,
// with no NUL bytes standing in for what a shorter form saves; a longer form fits only when what
// does not fit is blanks.
TEST_F(RsscFunctions, UpperAndLowerGiveTheLengthOfTheFoldedText) {
    khu.write("lib/tss_locale6.2", "ISO-8859-1: ISO88591, C\n");
    khu.write("lib/tss_mbstore6.2", "UTF-T:0\n");
    TSSreset_state();
    ASSERT_EQ(TSSsetlocale("ISO-8859-1", nullptr), 0);
    ASSERT_EQ(TSSget_mbstore_mode(), 2);
    // TSS text of UTF-16 text.
    auto tss = [](const std::u16string &text) {
        std::string bytes;
        for (char16_t c : text) {
            // The converter is given UTF-16 with the low byte first: the sharp s, 0x00DF, becomes
            // the bytes DF 00.
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        unsigned char out[256] = {};
        const int n =
            TSSunicode_n2tssmbs_n(out, reinterpret_cast<const unsigned char *>(bytes.data()),
                                  sizeof out - 1, static_cast<int>(bytes.size()), 0);
        // An EXPECT and not an ASSERT, because an ASSERT can be used only in a function that
        // returns void. Execution goes on after a failure, so the next line must not turn a
        // negative count into a huge length.
        EXPECT_GE(n, 0);
        return std::string(reinterpret_cast<char *>(out), n < 0 ? 0 : static_cast<size_t>(n));
    };
    auto fold = [](int upper, const std::string &text) {
        auto *f = new SQLRSSCFold(upper);
        f->AddArgument(Str(text));
        return Eval(f);
    };
    const std::string strasse = tss(u"Stra\u00dfe"), fi = tss(u"\ufb01"), dotted = tss(u"\u0130"),
                      lowerDotted = tss(u"i\u0307");
    ASSERT_GT(strasse.size(), 7u);  // the sharp s takes more bytes than SS
    ASSERT_EQ(fi.size(), 4u);
    ASSERT_EQ(lowerDotted.size(), 5u);  // longer than the capital I with dot above
    const struct {
        int upper;
        std::string text, expected;
    } cases[] = {
        {1, strasse, "'STRASSE'"},
        {0, strasse, "'" + tss(u"stra\u00dfe") + "'"},
        {1, "a" + fi + "x", "'AFIX'"},
        {0, fi + "X", "'" + fi + "x'"},
        {1, fi + fi + " ", "'FIFI '"},  // blanks of the text stay
        {1, tss(u"\u0436\u0416 \u044f"), "'" + tss(u"\u0416\u0416 \u042f") + "'"},
        {0, tss(u"\u0436\u0416 \u042f"), "'" + tss(u"\u0436\u0436 \u044f") + "'"},
        // The longer lower case of the capital I with dot above: the excess blank is cut; without
        // blanks to give up it does not fit.
        {0, dotted + "  ", "'" + lowerDotted + " '"},
        {0, "A" + dotted + " ", "'a" + lowerDotted + "'"},
        {0, dotted, "22502/330"},
        {0, dotted + " x", "22502/330"},
        // A NUL inside the text ends what is folded; the bytes from it on are kept.
        {1, strasse + std::string(1, '\0') + "ab", "'STRASSE" + std::string(1, '\0') + "ab'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fold(c.upper, c.text), c.expected);
    }

    // A multi-language text keeps its language.
    Value ml(ZSQL_ML_STRING);
    SQLValueStore text;
    text.SetMLString("deu", strasse.data(), static_cast<int>(strasse.size()));
    ml.parameter.SetValue(text);
    auto *f = new SQLRSSCFold(1);
    f->AddArgument(ml.Ref());
    Evaluation upper(f);
    // This text shows merely that no error or NULL came back; the type, language and content are
    // checked on the store, which is why the Evaluation is kept.
    EXPECT_EQ(upper.Run(), "type 512");
    EXPECT_EQ(upper.Store().GetType(), ZSQL_ML_STRING);
    EXPECT_STREQ(upper.Store().GetLanguage(), "deu");
    EXPECT_EQ(std::string(upper.Store().GetString(), upper.Store().GetLength()), "STRASSE");
    TSSreset_state();
}

TEST_F(RsscFunctions, MultiLanguageFunctionsOnPlainAndMultiLanguageTexts) {
    khu.write("lib/data_langs", "nld:b\neng:a\nfra:a\n");
    al_load_data_languages();
    // The name for number 0 is looked up instead of written out, so the expectations do not depend
    // on how the library orders the three languages.
    const std::string en = data_language_code(0);

    Value array(ZSQL_ML_STRING);
    array.parameter.SetCount(3);
    SQLValueStore elements;
    elements.SetArray(3);
    // A language of blanks marks a text that is in the language of its own position. Asked for
    // language 0, the function reports that language's name and the check gives 1; element 1 names
    // another language and the check gives 0.
    elements.GetElement(0).SetMLString("   ", "own", 3);        // the element's own language
    elements.GetElement(1).SetMLString(en.c_str(), "from", 4);  // taken from another language
    elements.GetElement(2).SetNull();
    array.parameter.SetValue(elements);
    Value plain(ZSQL_STRING);
    // A plain string has no language: the text is passed through for any number tried here, its
    // language is reported as 'und' and the check gives 0.
    plain.parameter.SetString("text", 4);
    Value emptyMl(ZSQL_ML_STRING);
    SQLValueStore empty;
    // An empty multi-language text is not NULL: it comes back as an empty string, with a language,
    // and passes the check.
    empty.SetMLString("   ", "", 0);
    emptyMl.parameter.SetValue(empty);

    auto run = [](SQLRSSCMLFunction *f, SQLRSSCValueExpr *argument) {
        f->AddArgument(argument);
        return Eval(f);
    };
    struct Case {
        int language;
        Value *argument;
        const char *oneLang;
        std::string langOf;
        const char *checkInLang;
    } cases[] = {
        {0, &array, "'own'", "'" + en + "'", "INTEGER 1"},
        {1, &array, "'from'", "'" + en + "'", "INTEGER 0"},
        {2, &array, "NULL", "NULL", "NULL"},
        {0, &plain, "'text'", "'und'", "INTEGER 0"},
        {0, &emptyMl, "''", "'" + en + "'", "INTEGER 1"},
        // No element for the language (the undetermined one, or one past the last): NULL, and
        // nothing is read beyond the array.
        {3, &array, "NULL", "NULL", "NULL"},
        {63, &array, "NULL", "NULL", "NULL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        // Each function gets its own reference to the argument, since Eval deletes the whole
        // expression, argument node included, after every call.
        EXPECT_EQ(run(new SQLRSSCMLOneLang(c.language), c.argument->Ref()), c.oneLang);
        EXPECT_EQ(run(new SQLRSSCMLLangOf(c.language), c.argument->Ref()), c.langOf);
        EXPECT_EQ(run(new SQLRSSCMLCheckInLang(c.language), c.argument->Ref()), c.checkInLang);
    }
}
