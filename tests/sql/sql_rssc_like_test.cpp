// The LIKE predicate at run time: whole-value matching in the standard and the regular-expression
// mode, escapes and their errors, NULL operands, and when a pattern is compiled (once per Bind for
// a constant, at every evaluation otherwise).
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"

namespace {

const int F = SQL_FALSE, T = SQL_TRUE, U = SQL_UNKNOWN;

// A constant operand whose value is NULL (no literal is NULL): constant for the constancy test.
class NullConst : public SQLRSSCValueExpr {
  public:
    NullConst() { store_.SetNull(); }
    const char *ClassName() const override { return "NullConst"; }
    SQLValueStore *Bind(SQLRSPrepareContext *) override { return &store_; }
    void Evaluate() override {}
    void Reset() override {}
    void Accept(SQLVisitor *) override {}

  private:
    SQLValueStore store_;
};

// A STRING parameter with the given value (nullopt: NULL).
struct Param {
    SQLParameter parameter{ZSQL_STRING};
    explicit Param(std::optional<std::string> v) { Set(v); }
    void Set(const std::optional<std::string> &v) {
        if (v)
            parameter.SetString(v->data(), static_cast<int>(v->size()));
        else
            parameter.SetNull();
    }
};

SQLRSSCValueExpr *Text(const std::string &s) {
    return new SQLRSSCStringConst(static_cast<int>(s.size()), s.data());
}

// The outcome of one evaluation: a truth value, or the SQLSTATE and native code of the failure.
std::string Outcome(SQLRSSCLike &like, bool bind = true) {
    try {
        if (bind) {
            SQLRSPrepareContext context;
            like.Bind(&context);
        }
        const int truth = like.Evaluate();
        return truth == T ? "T" : truth == F ? "F" : truth == U ? "U" : "?";
    } catch (const SQLException &e) {
        return std::string(e.SqlState()) + "/" + std::to_string(e.NativeError()) + " " +
               e.MessageText().Text();
    }
}

struct Case {
    std::string value;
    std::string pattern;
    std::optional<std::string> escape;  // nullopt: no ESCAPE operand
    int mode;                           // 1 ANSI, 0 regular expression
    const char *outcome;
};

const std::string kFour = "\x9b\x41\x42\x43";  // one four-byte character

const Case kCases[] = {
    {"abc", "a%", {}, 1, "T"},
    {"abc", "a_", {}, 1, "F"},
    {"abc", "_b_", {}, 1, "T"},
    {"abc", "b%", {}, 1, "F"},
    {"abc", "%c", {}, 1, "T"},
    {"", "%", {}, 1, "T"},
    {"", "_", {}, 1, "F"},
    // The value's trailing blanks take part in the match.
    {"ab ", "ab", {}, 1, "F"},
    {"ab ", "ab_", {}, 1, "T"},
    // The backslash escapes by default.
    {"a%", "a\\%", {}, 1, "T"},
    {"ab", "a\\%", {}, 1, "F"},
    {"a\\", "a\\\\", {}, 1, "T"},
    {"a\\", "a\\", {}, 1, "22025/325 SQL: Invalid escape sequence"},
    {"ab", "a\\b", {}, 1, "22025/325 SQL: Invalid escape sequence"},
    {"a_b", "a!_b", "!", 1, "T"},
    {"axb", "a!_b", "!", 1, "F"},
    {"a\\b", "a\\b", "!", 1, "T"},  // with another escape the backslash is ordinary
    {"a!xb", "a!xb", "!", 1, "22025/325 SQL: Invalid escape sequence"},
    {"ab", "ab!", "!", 1, "22025/325 SQL: Invalid escape sequence"},
    {"a_b", "a!_b", "!!", 1, "22019/319 SQL: Invalid escape character"},
    {"a_b", "a_b", "", 1, "22019/319 SQL: Invalid escape character"},
    // A four-byte character is one character.
    {kFour, "_", {}, 1, "T"},
    {kFour, "__", {}, 1, "F"},
    {"x" + kFour + "y", "x_y", {}, 1, "T"},
    {"x" + kFour + "y", "%" + kFour + "_", {}, 1, "T"},
    // The regular expression is anchored at both ends.
    {"abc", "a.*", {}, 0, "T"},
    {"abc", "b", {}, 0, "F"},
    {"abc", "ab", {}, 0, "F"},
    {"abc", "[a-c]*", {}, 0, "T"},
    {kFour, ".", {}, 0, "T"},
    // A pattern that does not compile: a data exception with the compiler's message.
    {"a", "(", {}, 0, "22000/215 Regular expression error nr 42 (non-matching ')') in '^($'"},
};

// Each case with a constant pattern (compiled at Bind) and with a parameter pattern (compiled at
// evaluation): the same outcome both ways.
TEST(RsscLike, ConstantAndParameterPatternsGiveTheSameOutcomes) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.value + " / " + c.pattern + " / " + c.escape.value_or("<none>") +
                     (c.mode ? " ansi" : " regexp"));
        SQLRSSCLike constant(Text(c.value), Text(c.pattern), c.escape ? Text(*c.escape) : nullptr,
                             c.mode);
        EXPECT_EQ(Outcome(constant), c.outcome);
        Param pattern(c.pattern), escape(c.escape);
        SQLRSSCLike variable(Text(c.value), new SQLRSSCParameterRef(&pattern.parameter),
                             c.escape ? new SQLRSSCParameterRef(&escape.parameter) : nullptr,
                             c.mode);
        EXPECT_EQ(Outcome(variable), c.outcome);
    }
}

// Anchoring of regular expressions: an anchor the pattern has is not added again ("$" escaped
// by a backslash is no anchor); a pattern whose end anchor would be lost or escaped is refused.
// The same table runs on our driver (driver_sql_like_test).
const struct {
    std::string value;
    std::string pattern;
    const char *outcome;
} kAnchorCases[] = {
    {"a", "^a", "T"},
    {"a", "a$", "T"},
    {"a", "^a$", "T"},
    {"ab", "^a", "F"},
    {"ba", "a$", "F"},
    {"", "$", "T"},
    {"$", "$$", "T"},
    {"^a", "\\^a", "T"},
    {"a$", "a\\$", "T"},
    {"a", "a\\$", "F"},
    {"a\\", "a\\\\$", "T"},
    {"a\\", "a\\\\", "T"},
    {"a", "a\\", "22000/215 Regular expression error nr 61 (Invalid escape sequence) in 'a\\'"},
    {"a\\", "a\\\\\\",
     "22000/215 Regular expression error nr 61 (Invalid escape sequence) in 'a\\\\\\'"},
    {"a", "a\nb", "22000/215 Regular expression error nr 36 (Newline error) in 'a\nb'"},
    {"a", "a\n", "22000/215 Regular expression error nr 36 (Newline error) in 'a\n'"},
};

TEST(RsscLike, RegularExpressionsAreAnchoredOnceAtEachEnd) {
    for (const auto &c : kAnchorCases) {
        SCOPED_TRACE(c.value + " / " + c.pattern);
        SQLRSSCLike constant(Text(c.value), Text(c.pattern), nullptr, 0);
        EXPECT_EQ(Outcome(constant), c.outcome);
        Param pattern(c.pattern);
        SQLRSSCLike variable(Text(c.value), new SQLRSSCParameterRef(&pattern.parameter), nullptr,
                             0);
        EXPECT_EQ(Outcome(variable), c.outcome);
    }
}

TEST(RsscLike, NullOperandsAreUnknown) {
    Param null({}), pattern("a%"), bad("!!");
    // A NULL value: nothing else is evaluated, not even a bad escape.
    SQLRSSCLike value(new SQLRSSCParameterRef(&null.parameter), Text("a%"), nullptr, 1);
    EXPECT_EQ(Outcome(value), "U");
    SQLRSSCLike valueBadEscape(new SQLRSSCParameterRef(&null.parameter),
                               new SQLRSSCParameterRef(&pattern.parameter),
                               new SQLRSSCParameterRef(&bad.parameter), 1);
    EXPECT_EQ(Outcome(valueBadEscape), "U");
    // A NULL parameter pattern or escape.
    SQLRSSCLike nullPattern(Text("a"), new SQLRSSCParameterRef(&null.parameter), nullptr, 1);
    EXPECT_EQ(Outcome(nullPattern), "U");
    SQLRSSCLike nullEscape(Text("a"), Text("a%"), new SQLRSSCParameterRef(&null.parameter), 1);
    EXPECT_EQ(Outcome(nullEscape), "U");
    // A bad escape is found before a NULL pattern.
    SQLRSSCLike badEscape(Text("a"), new SQLRSSCParameterRef(&null.parameter),
                          new SQLRSSCParameterRef(&bad.parameter), 1);
    EXPECT_EQ(Outcome(badEscape), "22019/319 SQL: Invalid escape character");
    // A constant NULL pattern or escape compiles nothing.
    const uint64_t before = SQLRSSCLike::Compilations();
    SQLRSSCLike constNullPattern(Text("a"), new NullConst, nullptr, 0);
    EXPECT_EQ(Outcome(constNullPattern), "U");
    SQLRSSCLike constNullEscape(Text("a"), Text("a"), new NullConst, 1);
    EXPECT_EQ(Outcome(constNullEscape), "U");
    EXPECT_EQ(SQLRSSCLike::Compilations(), before);
}

TEST(RsscLike, AConstantPatternIsCompiledOncePerBindAParameterOncePerEvaluation) {
    Param value("abc");
    SQLRSSCLike constant(new SQLRSSCParameterRef(&value.parameter), Text("a%"), Text("!"), 1);
    SQLRSPrepareContext context;
    uint64_t before = SQLRSSCLike::Compilations();
    constant.Bind(&context);
    EXPECT_EQ(SQLRSSCLike::Compilations(), before + 1);
    for (const char *v : {"abc", "xbc", "a"}) {
        value.Set(std::string(v));
        EXPECT_EQ(constant.Evaluate(), v[0] == 'a' ? T : F) << v;
    }
    constant.Reset();
    EXPECT_EQ(constant.Evaluate(), T);
    EXPECT_EQ(SQLRSSCLike::Compilations(), before + 1);
    constant.Bind(&context);
    EXPECT_EQ(SQLRSSCLike::Compilations(), before + 2);

    Param pattern("a%");
    SQLRSSCLike variable(new SQLRSSCParameterRef(&value.parameter),
                         new SQLRSSCParameterRef(&pattern.parameter), nullptr, 0);
    before = SQLRSSCLike::Compilations();
    variable.Bind(&context);
    EXPECT_EQ(SQLRSSCLike::Compilations(), before);
    value.Set(std::string("abc"));
    for (const char *p : {"a.*", "b.*", "abc"}) {
        pattern.Set(std::string(p));
        EXPECT_EQ(variable.Evaluate(), p[0] == 'a' ? T : F) << p;
    }
    EXPECT_EQ(SQLRSSCLike::Compilations(), before + 3);
}

// A failed compilation leaves the condition bound: the next evaluation tries again.
TEST(RsscLike, ErrorsAtBindAndEvaluationLeaveTheConditionUsable) {
    SQLRSSCLike atBind(Text("a"), Text("a"), Text("!!"), 1);
    EXPECT_EQ(Outcome(atBind), "22019/319 SQL: Invalid escape character");
    Param pattern("a\\");
    SQLRSSCLike atEvaluation(Text("a"), new SQLRSSCParameterRef(&pattern.parameter), nullptr, 1);
    EXPECT_EQ(Outcome(atEvaluation), "22025/325 SQL: Invalid escape sequence");
    pattern.Set(std::string("_"));
    EXPECT_EQ(Outcome(atEvaluation, false), "T");
}

// A pattern whose program does not fit the 16 KiB buffer is refused, never written past.
TEST(RsscLike, AProgramThatDoesNotFitIsRefused) {
    const std::string longest(9000, 'a');
    for (int mode : {1, 0}) {
        // The compiler's message names the pattern (anchored in the regular-expression mode),
        // cut as the compiler cuts its messages, at 2,047 bytes.
        const std::string refusal =
            "22000/215 " + ("Regular expression error nr 50 (Buffer overflow) in '" +
                            (mode ? longest : "^" + longest + "$") + "'")
                               .substr(0, 2047);
        SQLRSSCLike constant(Text(longest), Text(longest), nullptr, mode);
        EXPECT_EQ(Outcome(constant), refusal) << mode;
        Param pattern(longest);
        SQLRSSCLike variable(Text(longest), new SQLRSSCParameterRef(&pattern.parameter), nullptr,
                             mode);
        EXPECT_EQ(Outcome(variable), refusal) << mode;
    }
    // A long pattern that fits matches.
    const std::string fits(4000, 'a');
    SQLRSSCLike constant(Text(fits), Text(fits), nullptr, 1);
    EXPECT_EQ(Outcome(constant), "T");
}

TEST(RsscLike, EstimateAddsTheMatchToTheOperands) {
    SQLRSSCLike like(Text("a"), Text("b"), Text("!"), 1);
    double s = -1, e = -1;
    like.Estimate(&s, &e);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(e, 253);
    SQLRSSCLike noEscape(Text("a"), Text("b"), nullptr, 0);
    noEscape.Estimate(&s, &e);
    EXPECT_EQ(e, 252);
}

}  // namespace
