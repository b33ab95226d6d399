// Expressions: compiling, the operators and functions, messages, hooks and domain bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/al_date.h"
#include "platform/al_expr.h"
#include "platform/al_picture.h"
#include "platform/al_regex.h"
#include "platform/al_resource.h"
#include "support/child_process.h"

namespace {

// Filled by capture_message and read through messages(). It grows over successive evaluations, so
// a test that checks several expressions in turn clears it between them.
std::vector<std::string> g_messages;
void capture_message(const char *text) {
    g_messages.emplace_back(text);
}

// A stand-in for the regular-expression module: the program is the pattern itself; a leading
// '^' anchors it, otherwise it matches the first occurrence. The pattern "(" fails like an
// unbalanced group.
char *fake_regex_compile(const char *pattern, char *out, const char *out_end) {
    // The count includes the terminating NUL, so the copy is a complete string that
    // fake_regex_search can read back, and the returned out + n is the first byte after it.
    const size_t n = std::strlen(pattern) + 1;
    // The bad pattern and a program area that is too small take the same exit: a null result
    // together with a nonzero expr_err. AFailedRegularExpressionStaysAString looks for exactly
    // this 42.
    if (std::strcmp(pattern, "(") == 0 || out + n > out_end) {
        expr_err = 42;
        return nullptr;
    }
    std::memcpy(out, pattern, n);
    return out + n;
}

// Returns 1 with the match as a half-open byte span. For the program "cd" and the text "abcd",
// *start is text + 2 and *end is text + 4, which the expression turns into position 3, length 2.
int fake_regex_search(const char *program, const char *text, const char **start, const char **end) {
    const char *hit;
    if (program[0] == '^')
        hit = std::strncmp(text, program + 1, std::strlen(program + 1)) == 0 ? text : nullptr;
    else
        hit = std::strstr(text, program);
    // On a miss *start and *end are left unset, so a caller may read them only after a result of
    // 1.
    if (hit == nullptr) return 0;
    *start = hit;
    *end = hit + std::strlen(program[0] == '^' ? program + 1 : program);
    return 1;
}

// Every test starts from the same process-wide state: no error, messages captured, the fake
// regular expressions, no other hooks.
class Expr : public ::testing::Test {
  protected:
    void SetUp() override {
        g_messages.clear();
        expr_err = 0;
        expr_set_message_hook(capture_message);
        expr_set_variable_hook(nullptr);
        expr_assign_hook = nullptr;
        expr_fmin_hook = nullptr;
        expr_fmax_hook = nullptr;
        expr_set_regex_hooks(fake_regex_compile, fake_regex_search);
        expr_set_picture_hook(nullptr);
        // A binary length stays pending until a text result uses it, so one left over from an
        // earlier test would change the first text evaluated here.
        yy_set_binary_length(0);
    }
    void TearDown() override {
        // The list may hold EXPR_ALWAYS_TRUE and EXPR_ALWAYS_FALSE, even several times over. That
        // works because expr_free accepts the constant handles as well as blocks.
        for (void *h : handles_) expr_free(h);
        expr_set_message_hook(nullptr);
        expr_set_variable_hook(nullptr);
        // The library's own regular expressions and pictures, as at start.
        expr_set_regex_hooks(yy_expr_compile_low_level, regex_expr_search);
        expr_set_picture_hook(picture_format_number);
        expr_assign_hook = nullptr;
        expr_fmin_hook = nullptr;
        expr_fmax_hook = nullptr;
    }

    // The handle is recorded for TearDown, which frees it. A test must not free it itself, or the
    // block would be freed twice.
    void *compile(const char *text) {
        void *h = expr_compile(0, text, nullptr);
        handles_.push_back(h);
        return h;
    }

    // The text is a copy, so a Result outlives the buffer that text_of evaluates into.
    struct Result {
        int type;
        std::string text;
    };
    // Compiles afresh on each call and evaluates once. The default kind 0 supplies no current
    // value, so "$$" then gives the illegal-use message. The text is taken up to its first NUL;
    // results with embedded NULs have to be read from the raw buffer, as BinaryLengthOfATextResult
    // does.
    Result text_of(const char *expression, int kind = 0, expr_input value = expr_input_int(0)) {
        void *h = compile(expression);
        std::vector<char> out(EXPR_TEXT_MAX);
        const int type = expr_evaluate_text(h, kind, value, out.data());
        return {type, out.data()};
    }

    // Joins the captured messages with '|' and no trailing separator, so one comparison checks
    // their number, order and wording. No messages give the empty string.
    std::string messages() const {
        std::string all;
        for (const std::string &m : g_messages) all += (all.empty() ? "" : "|") + m;
        return all;
    }

    std::vector<void *> handles_;
};

// Reported when the handle is evaluated, not when it is compiled: after compiling blanks only,
// expr_err is still 0.
const char kSyntax[] = "Syntax error in expression: value 0 assumed";
// The argument is the operator as the library prints it, which can differ from the source: "=" is
// reported as "==", "<>" as "!=", and pow without the parentheses that sin() has.
std::string type_error(const char *op) {
    return std::string("Incompatible types in expression with operator '") + op + "'";
}

TEST_F(Expr, ConstantHandlesNeedNoBlock) {
    EXPECT_EQ(compile("1"), EXPR_ALWAYS_TRUE);
    // Blanks around the number and a leading zero do not keep a text from being recognised as the
    // constant.
    EXPECT_EQ(compile(" 01 "), EXPR_ALWAYS_TRUE);
    EXPECT_EQ(compile("0"), EXPR_ALWAYS_FALSE);
    EXPECT_EQ(compile(""), EXPR_ALWAYS_FALSE);
    EXPECT_EQ(compile(nullptr), EXPR_ALWAYS_FALSE);
    for (void *h : {EXPR_ALWAYS_TRUE, EXPR_ALWAYS_FALSE}) {
        // The same 0 or 1 is expected from all four ways of evaluating, so a constant handle can
        // go wherever a compiled block can.
        const int truth = h == EXPR_ALWAYS_TRUE;
        EXPECT_EQ(expr_evaluate(h, 0, expr_input_int(0)), truth);
        EXPECT_EQ(expr_evaluate_int(h, 0, expr_input_int(0)), truth);
        EXPECT_EQ(expr_evaluate_double(h, 0, expr_input_int(0)), truth);
        char out[8];
        EXPECT_EQ(expr_evaluate_text(h, 0, expr_input_int(0), out), EXPR_INT);
        EXPECT_STREQ(out, truth ? "1" : "0");
    }
    // Anything else is a block, even when it folds to a truth value.
    void *h = compile("1+0");
    EXPECT_NE(h, EXPR_ALWAYS_TRUE);
    EXPECT_EQ(expr_evaluate(h, 0, expr_input_int(0)), 1);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(expr_err, 0);
}

TEST_F(Expr, BlanksOnlyCompileToASyntaxError) {
    void *h = compile("  \t ");
    // Blanks differ from the empty string, which compiles to EXPR_ALWAYS_FALSE. Here there is a
    // block, and evaluating it yields 0, reports the message and sets expr_err.
    ASSERT_NE(h, EXPR_ALWAYS_FALSE);
    EXPECT_EQ(expr_err, 0);
    EXPECT_EQ(expr_evaluate(h, 0, expr_input_int(0)), 0);
    EXPECT_EQ(messages(), kSyntax);
    EXPECT_EQ(expr_err, -1);
}

TEST_F(Expr, RangesOfTheCurrentValue) {
    void *h = compile("$$ in [1,10] [20,30]");
    EXPECT_EQ(expr_evaluate(h, EXPR_INT, expr_input_int(25)), 1);
    EXPECT_EQ(expr_evaluate(h, EXPR_INT, expr_input_int(15)), 0);
    EXPECT_EQ(expr_evaluate(h, EXPR_INT, expr_input_int(1)), 1);
    // A value 0.0000001 above the bound is still inside, while 0.00001 above it, on the next line,
    // is outside.
    EXPECT_EQ(expr_evaluate(h, EXPR_REAL, expr_input_real(30.0000001)), 1);  // tolerance
    EXPECT_EQ(expr_evaluate(h, EXPR_REAL, expr_input_real(30.00001)), 0);
    EXPECT_TRUE(messages().empty());
    // A string cannot be tested against either range.
    EXPECT_EQ(expr_evaluate(h, EXPR_STRING, expr_input_text("25")), 0);
    // The message comes twice because each of the two ranges is tried and rejects the string on
    // its own.
    EXPECT_EQ(messages(), "Only numerics expected in ranges|Only numerics expected in ranges");
    EXPECT_EQ(expr_err, 0);
    // A range with a string bound is skipped; the others still count.
    g_messages.clear();
    EXPECT_EQ(expr_evaluate(compile("$$ in [\"a\", 9] [20, 30]"), EXPR_INT, expr_input_int(25)), 1);
    EXPECT_EQ(messages(), "Only numerics expected in ranges");
}

TEST_F(Expr, RegularExpressionsGivePositionAndLength) {
    void *h = compile("$$ in \"x\" \"cd\" \"b\"");
    // The first expression that matches wins: "cd" at 3, two bytes long.
    EXPECT_EQ(expr_evaluate_int(h, EXPR_STRING, expr_input_text("abcd")), 3 + 65536 * 2);
    EXPECT_EQ(expr_evaluate(h, EXPR_STRING, expr_input_text("abcd")), 1);
    EXPECT_EQ(expr_evaluate(h, EXPR_STRING, expr_input_text("zzz")), 0);
    // The fake module matches a lone '^' at the start with length 0, so the value is 1 + 65536 *
    // 0. The position keeps an empty match different from 0, which means no match.
    EXPECT_EQ(expr_evaluate_int(compile("$$ in \"^\""), EXPR_STRING, expr_input_text("q")), 1);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(expr_evaluate(h, EXPR_INT, expr_input_int(5)), 0);
    // Looks at the first message only, so the test does not fix how many of the three patterns
    // report the integer.
    EXPECT_EQ(g_messages.at(0), "Only strings expexted as regular expression");
    EXPECT_EQ(expr_err, 0);
}

TEST_F(Expr, AFailedRegularExpressionStaysAString) {
    void *h = compile("$$ in \"(\"");
    // The compile hook runs inside expr_compile, so its error number is visible before anything is
    // evaluated.
    EXPECT_EQ(expr_err, 42);
    expr_err = 0;
    EXPECT_EQ(expr_evaluate(h, EXPR_STRING, expr_input_text("(")), 0);
    EXPECT_EQ(messages(), kSyntax);
    // Without a regular-expression module the same holds for every pattern.
    expr_set_regex_hooks(nullptr, nullptr);
    g_messages.clear();
    EXPECT_EQ(expr_evaluate(compile("$$ in \"a\""), EXPR_STRING, expr_input_text("a")), 0);
    EXPECT_EQ(messages(), kSyntax);
}

TEST_F(Expr, EdgeCasesOfTheLanguage) {
    // Some results worked out: asc("AB") is 65 + 66 = 131; chr(321) and chr(-191) both come to 65
    // modulo 256, an "A"; chr(65.9) drops the fraction; len() counts the four bytes of the
    // character, not one character. Numbers 0.0000001 apart compare as equal, so "<" between them
    // is false, while 0.000001 apart is enough to differ.
    struct Case {
        const char *text;
        int type;
        const char *result;
    } cases[] = {
        {"7 \\ 3", EXPR_INT, "1"},
        {"7 / 2", EXPR_REAL, "3.5"},
        {"1 / 0", EXPR_REAL, "0"},
        {"1 = 1.0000001", EXPR_INT, "1"},
        {"1 < 1.0000001", EXPR_INT, "0"},
        {"1 < 1.000001", EXPR_INT, "1"},
        {"asc(\"AB\")", EXPR_INT, "131"},
        {"chr(321)", EXPR_STRING, "A"},
        {"chr(-191)", EXPR_STRING, "A"},
        {"chr(65.9)", EXPR_STRING, "A"},
        {"len(\"\x9b\x81\x82\x83\")", EXPR_INT, "4"},
    };
    for (const Case &c : cases) {
        Result r = text_of(c.text);
        EXPECT_EQ(r.type, c.type) << c.text;
        EXPECT_EQ(r.text, c.result) << c.text;
    }
    // The whole table is expected to be silent, so messages and expr_err are checked once at the
    // end and not reset for each case.
    EXPECT_TRUE(messages().empty()) << messages();
    EXPECT_EQ(expr_err, 0);
}

TEST_F(Expr, ChainedComparisonIsASyntaxError) {
    for (const char *text : {"1 = 1 = 1", "1 < 2 < 3", "1 <> 2 = 1"}) {
        // Both the messages and expr_err survive from the previous text, so without this reset a
        // later case could pass on an earlier failure.
        g_messages.clear();
        expr_err = 0;
        EXPECT_EQ(expr_evaluate_int(compile(text), 0, expr_input_int(0)), 0) << text;
        EXPECT_EQ(expr_err, -1) << text;
        EXPECT_EQ(messages(), kSyntax) << text;
    }
}

TEST_F(Expr, IntegerArithmeticInRealsUnderEvaluateDouble) {
    // One handle serves both evaluations, so whether the sum is formed in integers or in reals
    // depends on the evaluating call, not on the compiled block.
    void *h = compile("2147483647 + 1");
    EXPECT_EQ(expr_evaluate_int(h, 0, expr_input_int(0)), INT32_MIN);  // wraps
    EXPECT_EQ(expr_evaluate_double(h, 0, expr_input_int(0)), 2147483648.0);
    EXPECT_EQ(expr_evaluate_double(compile("7 + 1"), 0, expr_input_int(0)), 8.0);
    // Only + - * change; the remainder stays an integer one.
    EXPECT_EQ(expr_evaluate_double(compile("7 \\ 2 * 0.5"), 0, expr_input_int(0)), 0.5);
}

// Precedence, associativity, every operand evaluated, type errors and the functions.
TEST_F(Expr, Table) {
    // Cases worth tracing: "-2 ^ 2" is 4 because the sign binds tighter than the power; "2 ^ 3 ^
    // 2" is 8 ^ 2 = 64, grouped from the left; "-3 in [3, 3]" negates the truth value 1; the pos
    // and rpos case is 3 * 10 + 6; the sum starting with sqrt(16) is 4 + 1024 + 1 + 2. An
    // expression that fails as a whole yields the integer 0.
    struct Case {
        const char *text;
        int type;
        // Compared as text, so it also fixes how numbers print: a real 4 comes out as "4" and pi
        // with six decimals. edit() returns "12" without padding here because SetUp removed the
        // picture hook.
        const char *result;
        // Empty means that the expression must be silent. Otherwise this is the complete output,
        // so a second message from the same expression fails the case.
        std::string message;
    } cases[] = {
        // precedence and grouping
        {"2 + 3 * 4", EXPR_INT, "14", ""},
        {"(2 + 3) * 4", EXPR_INT, "20", ""},
        {"-2 ^ 2", EXPR_REAL, "4", ""},
        {"2 ^ 3 ^ 2", EXPR_REAL, "64", ""},
        {"2 ^ -1", EXPR_REAL, "0.5", ""},
        {"10 - 2 - 3", EXPR_INT, "5", ""},
        {"2 - -3", EXPR_INT, "5", ""},
        {"+3", EXPR_INT, "3", ""},
        {"2 * 7 \\ 3", EXPR_INT, "2", ""},
        {"7 \\ 3 * 2", EXPR_INT, "2", ""},
        {"12 / 4 / 3", EXPR_REAL, "1", ""},
        {"\"a\" & \"b\" = \"ab\"", EXPR_INT, "1", ""},
        {"1 + \"a\" & \"b\"", EXPR_INT, "0", type_error("+")},
        {"1 + 2 = 3 and 2 < 3", EXPR_INT, "1", ""},
        {"not 1 = 2", EXPR_INT, "1", ""},
        {"not 0 and 0", EXPR_INT, "0", ""},
        {"1 or 0 and 0", EXPR_INT, "1", ""},
        {"0 and 1 or 1", EXPR_INT, "1", ""},
        {"1 ? 2 : 3", EXPR_INT, "2", ""},
        {"0 ? 2 : 0 ? 3 : 4", EXPR_INT, "4", ""},
        {"1 ? 0 ? 5 : 6 : 7", EXPR_INT, "6", ""},
        {"1 or 0 ? 10 : 20", EXPR_INT, "10", ""},
        {"-3 in [3, 3]", EXPR_INT, "-1", ""},
        {"3 in [1, 2] in [0, 0]", EXPR_INT, "1", ""},
        {"1, 2, 3", EXPR_INT, "3", ""},
        // no short-circuit: every operand, both branches
        {"0 and \"x\"", EXPR_INT, "0", type_error("and")},
        {"1 or 1 / \"x\" > 0", EXPR_INT, "1", type_error("/")},
        {"1 ? 2 : -\"x\"", EXPR_INT, "2", type_error("-")},
        // integers wrap; division and remainder never fail
        {"2147483647 * 2", EXPR_INT, "-2", ""},
        {"-7 \\ 2", EXPR_INT, "-1", ""},
        {"5 \\ 0", EXPR_INT, "0", ""},
        {"(-2147483647 - 1) \\ -1", EXPR_INT, "0", ""},
        {"5.5 \\ 2", EXPR_REAL, "1.5", ""},
        {"5.5 \\ 0", EXPR_REAL, "0", ""},
        {"7 / 0.0", EXPR_REAL, "0", ""},
        {"2147483648", EXPR_REAL, "2147483648", ""},
        // comparisons
        {"\"abc\" < \"abd\"", EXPR_INT, "1", ""},
        {"\"\xe9\" > \"z\"", EXPR_INT, "1", ""},
        {"2.0000001 >= 2", EXPR_INT, "1", ""},
        {"1.9999999 >= 2", EXPR_INT, "1", ""},
        {"1 = \"1\"", EXPR_INT, "0", type_error("==")},
        {"\"a\" <> 1", EXPR_INT, "0", type_error("!=")},
        {"\"a\" <= 1", EXPR_INT, "0", type_error("<=")},
        // other type errors
        {"1 and 2.0", EXPR_INT, "0", type_error("and")},
        {"not \"x\"", EXPR_INT, "0", type_error("not")},
        {"\"x\" ? 1 : 2", EXPR_INT, "0", type_error(" ? : ")},
        {"1 & \"b\"", EXPR_INT, "0", type_error("&")},
        {"\"a\" \\ 2", EXPR_INT, "0", type_error("\\")},
        {"\"a\" ^ 2", EXPR_INT, "0", type_error("^")},
        {"sin(\"a\")", EXPR_INT, "0", type_error("sin()")},
        {"len(5)", EXPR_INT, "0", type_error("len()")},
        {"pow(\"a\", 1)", EXPR_INT, "0", type_error("pow")},
        {"round(1, 2, 1)", EXPR_INT, "0", type_error("round()")},
        {"min(1, \"a\")", EXPR_INT, "0", type_error("min()")},
        {"asc(65)", EXPR_INT, "0", type_error("asc()")},
        {"chr(\"A\")", EXPR_INT, "0", type_error("chr()")},
        {"date(2024, \"x\", 1)", EXPR_INT, "0", type_error("date()")},
        {"edit(1, 2)", EXPR_INT, "0", type_error("edit()")},
        // functions
        {"abs(-3)", EXPR_INT, "3", ""},
        {"abs(-2.5)", EXPR_REAL, "2.5", ""},
        {"int(2.9999999)", EXPR_INT, "3", ""},
        {"int(-2.5)", EXPR_INT, "-2", ""},
        {"int(\" 42abc\")", EXPR_INT, "42", ""},
        {"int(1.0e300 * 1.0e10)", EXPR_INT, "2147483647", ""},
        {"val(\"1,5\")", EXPR_REAL, "1.5", ""},
        {"val(3)", EXPR_REAL, "3", ""},
        {"str(12) & str(1.25)", EXPR_STRING, "121.25", ""},
        {"strip(\"ab  \") & \"|\"", EXPR_STRING, "ab|", ""},
        {"pos(\"abcabc\", \"c\") * 10 + rpos(\"abcabc\", \"c\")", EXPR_INT, "36", ""},
        {"pos(\"abc\", \"x\")", EXPR_INT, "0", ""},
        {"min(3, 2.5)", EXPR_REAL, "2.5", ""},
        {"max(3, 3.0)", EXPR_INT, "3", ""},
        {"min(\"b\", \"a\")", EXPR_STRING, "a", ""},
        {"round(2.345, 2, 1)", EXPR_REAL, "2.35", ""},
        {"round(2.5, 0, 0)", EXPR_REAL, "2", ""},
        {"sqrt(16) + pow(2, 10) + exp(0) + log10(100)", EXPR_REAL, "1031", ""},
        {"pi", EXPR_REAL, "3.141593", ""},
        {"true + false", EXPR_INT, "1", ""},
        {"date(2024, 2, 29) - date(2024, 2, 28)", EXPR_INT, "1", ""},
        {"date(2023, 2, 29)", EXPR_INT, "-1", ""},
        {"edit(12, \"ZZ9\")", EXPR_STRING, "12", ""},
        // tokens
        {"3 =< 3 and 4 => 4 and 1 >< 2", EXPR_INT, "1", ""},
        {"SIN(0) = Sin(0)", EXPR_INT, "1", ""},
        {"\"say \"\"hi\"\"\"", EXPR_STRING, "say \"hi\"", ""},
        {".5 + 1.5e1 + 2.5E-1", EXPR_REAL, "15.75", ""},
        {"5.", EXPR_INT, "0", kSyntax},
        {"1e5", EXPR_INT, "0", kSyntax},
        {"1 $ 2", EXPR_INT, "0", kSyntax},
        {"1 # 2", EXPR_INT, "0", kSyntax},
        {"1 = \"abc", EXPR_INT, "0", kSyntax},
        {"$$", EXPR_INT, "0", "Illegal use of '$$' in expression: value 0 assumed"},
    };
    for (const Case &c : cases) {
        // Messages are compared for each row and must not carry over. expr_err is not looked at
        // here, so it is not reset.
        g_messages.clear();
        Result r = text_of(c.text);
        EXPECT_EQ(r.type, c.type) << c.text;
        EXPECT_EQ(r.text, c.result) << c.text;
        EXPECT_EQ(messages(), c.message) << c.text;
    }
}

TEST_F(Expr, TypeErrorsAndSyntaxErrorsSetTheErrorFlag) {
    // One type error, one syntax error and one use of "$$" without a current value.
    for (const char *text : {"1 + \"a\"", "(1", "$$ + 1"}) {
        expr_err = 0;
        expr_evaluate(compile(text), 0, expr_input_int(0));
        EXPECT_EQ(expr_err, -1) << text;
    }
    // Other messages leave it alone.
    expr_err = 0;
    // A string tested against a range does report a message, so expr_err being 0 does not mean
    // that nothing was reported.
    expr_evaluate(compile("$$ in [1, 2]"), EXPR_STRING, expr_input_text("x"));
    EXPECT_EQ(expr_err, 0);
}

TEST_F(Expr, TimeAndDateOfToday) {
    // Covers both spellings, with and without parentheses. Multiplying the second by 0 drops its
    // value, so a minute passing between the two readings does not matter.
    const int hhmm = expr_evaluate_int(compile("time() + 0 * time"), 0, expr_input_int(0));
    EXPECT_GE(hhmm, 0);
    EXPECT_LE(hhmm, 2359);
    // The value is hours * 100 + minutes, 2359 at most, so the last two digits stay below 60.
    EXPECT_LT(hhmm % 100, 60);
    // Read before the expression is evaluated, so the expression can be at most the later of the
    // two days.
    const int today = date_num_today();
    const int got = expr_evaluate_int(compile("date"), 0, expr_input_int(0));
    EXPECT_TRUE(got == today || got == today + 1);  // midnight may pass in between
    EXPECT_EQ(expr_evaluate_int(compile("date() - date"), 0, expr_input_int(0)), 0);
    EXPECT_GT(expr_evaluate_int(compile("utc"), 0, expr_input_int(0)), 1600000000);
    // Two midnights one day apart differ by 24 * 60 * 60 seconds.
    EXPECT_EQ(expr_evaluate_int(compile("utc(2000, 1, 2, 0, 0, 0) - utc(2000, 1, 1, 0, 0, 0)"), 0,
                                expr_input_int(0)),
              86400);
    // The year 2200 lies past the range of a 32-bit count of seconds from 1970, and the other call
    // has fields near the limits of int. Each gives -1, so the sum is -2.
    EXPECT_EQ(expr_evaluate_int(compile("utc(2200, 1, 1, 0, 0, 0) + utc(-2147483647, -2147483647, "
                                        "2147483647, 2147483647, -2147483647, 2147483647)"),
                                0, expr_input_int(0)),
              -2);  // two time values that do not exist
    EXPECT_TRUE(messages().empty()) << messages();
}

// --- variables and their hooks ---

struct Seen {
    std::string name;
    // Copied out of the name record, so a test can compare them after the evaluation has returned.
    std::vector<int> subscripts;
};
// Appended to by variable_hook in the order in which variables are evaluated. Tests clear it
// before they count entries.
std::vector<Seen> g_seen;

// Stands in for the variables of a program: "s" is a string, "r" is 0.5, "unknown" leaves the type
// and value as they came in, and other names are the integer 10. Each call is also recorded in
// g_seen.
void variable_hook(expr_value *result, const expr_value *name) {
    g_seen.push_back({name->text, {name->subscript, name->subscript + name->subscript_count}});
    if (std::strcmp(name->text, "s") == 0) {
        // String results go into the expression work area at expr_work_pos, and the hook itself
        // has to move that pointer past them.
        std::strcpy(expr_work_pos, "text");
        result->type = EXPR_STRING;
        result->text = expr_work_pos;
        // Four characters and the NUL. Without this step the next string placed in the work area
        // would overwrite this one.
        expr_work_pos += 5;
    } else if (std::strcmp(name->text, "r") == 0) {
        result->type = EXPR_REAL;
        result->real = 0.5;
    } else if (std::strcmp(name->text, "unknown") != 0) {
        result->type = EXPR_INT;
        result->integer = 10;
    }
    result->subscript_count = 0;
}

TEST_F(Expr, VariablesCarryTheirSubscripts) {
    g_seen.clear();
    expr_set_variable_hook(variable_hook);
    // Four variables of 10 each make 40. The comma and the semicolon both separate subscripts, and
    // all of them reach the hook in one flat list.
    EXPECT_EQ(text_of("A + a(1) + x.y$z(1, 2.7; \"3\") + b(1, 2, 3, 4; 5)").text, "40");
    ASSERT_EQ(g_seen.size(), 4u);
    // Written as "A" in the source: names reach the hook in lower case.
    EXPECT_EQ(g_seen[0].name, "a");
    EXPECT_TRUE(g_seen[0].subscripts.empty());
    // A single subscript arrives as two, the second being -1.
    EXPECT_EQ(g_seen[1].subscripts, (std::vector<int>{1, -1}));
    EXPECT_EQ(g_seen[2].name, "x.y$z");
    // Subscripts are converted to integers: 2.7 becomes 2 and the string "3" becomes 3.
    EXPECT_EQ(g_seen[2].subscripts, (std::vector<int>{1, 2, 3}));
    // Four subscripts, a semicolon and one more fill the record. Five separated by commas alone
    // are a syntax error, as the loop below shows.
    EXPECT_EQ(g_seen[3].subscripts, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(text_of("s & \"!\"").text, "text!");
    EXPECT_EQ(text_of("r * 4").text, "2");
    EXPECT_TRUE(messages().empty()) << messages();

    // A sixth subscript does not fit the record.
    for (const char *text : {"a(1, 2, 3, 4, 5)", "a(1, 2, 3, 4, 5, 6)", "a(1, 2, 3, 4, 5; 6)"}) {
        g_messages.clear();
        EXPECT_EQ(text_of(text).text, "0") << text;
        EXPECT_EQ(messages(), kSyntax) << text;
    }
}

TEST_F(Expr, AVariableWithoutValueIsOfNoType) {
    Result r = text_of("unknown");  // no hook installed
    EXPECT_EQ(r.type, EXPR_NONE);
    EXPECT_EQ(r.text, "");
    // Having no type is not an error in itself: as a truth value it is 0 and nothing is reported.
    // Only an operator that needs an operand type complains, as "unknown + 1" does below.
    EXPECT_EQ(expr_evaluate(compile("x"), 0, expr_input_int(0)), 0);
    EXPECT_TRUE(messages().empty());
    expr_set_variable_hook(variable_hook);
    EXPECT_EQ(text_of("unknown + 1").text, "0");
    EXPECT_EQ(messages(), type_error("+"));
}

TEST_F(Expr, VariableHookIsSavedAndRestored) {
    // Starts as a non-null value so that the check for null proves that the getter wrote to it.
    expr_variable_fn current = variable_hook;
    expr_get_variable_hook(&current);
    EXPECT_EQ(current, nullptr);
    EXPECT_EQ(expr_set_variable_hook(variable_hook), nullptr);
    expr_get_variable_hook(&current);
    EXPECT_EQ(current, variable_hook);
    EXPECT_EQ(expr_set_variable_hook(nullptr), variable_hook);
    expr_get_variable_hook(&current);
    EXPECT_EQ(current, nullptr);
    // The setters return the hook they replace, which lets a caller put it back later. The next
    // line does so for the capturing hook.
    EXPECT_EQ(expr_set_message_hook(nullptr), capture_message);
    EXPECT_EQ(expr_set_message_hook(capture_message), nullptr);
}

std::vector<std::string> g_assigned;
void assign_hook(const expr_value *target, const expr_value *value) {
    // The number in parentheses is the count of subscripts, not a subscript. Only value->integer
    // is recorded, so the tests assign integers.
    g_assigned.push_back(std::string(target->text) + "(" + std::to_string(target->subscript_count) +
                         ")=" + std::to_string(value->integer));
}
// Gives the length of the name, so the sum in the test shows which names arrived: 3 for "abc" and
// 2 for "de".
void fmin_hook(expr_value *result, const expr_value *name) {
    result->type = EXPR_INT;
    result->integer = static_cast<int32_t>(std::strlen(name->text));
}

TEST_F(Expr, AssignmentsAndFminFmaxGoThroughTheirHooks) {
    // Without hooks: the statement's value is e; fmin() has no value.
    EXPECT_EQ(text_of("x := 4").text, "4");
    EXPECT_EQ(text_of("fmin(abc)").type, EXPR_NONE);
    g_assigned.clear();
    expr_assign_hook = assign_hook;
    expr_fmin_hook = fmin_hook;
    expr_fmax_hook = fmin_hook;
    // Statements separated by commas run from left to right and the last one is the value: 3 + 2 =
    // 5.
    EXPECT_EQ(text_of("x := 4, y(2) := 5 + 1, fmin(abc) + fmax(de)").text, "5");
    // The 2 in "y(2)=6" is the subscript count: the single subscript of y is passed on with -1
    // after it, as for a(1) in VariablesCarryTheirSubscripts.
    EXPECT_EQ(g_assigned, (std::vector<std::string>{"x(0)=4", "y(2)=6"}));
    EXPECT_TRUE(messages().empty()) << messages();
    EXPECT_EQ(text_of("fmin(a(1))").text, "0");  // a name, not a reference
    EXPECT_EQ(messages(), kSyntax);
}

// The handle that nesting_hook evaluates. It belongs to the test's handles_, so it is valid only
// while that test runs.
const void *g_inner;
void nesting_hook(expr_value *result, const expr_value *) {
    // A hook that evaluates another expression must not disturb the running one.
    char out[EXPR_TEXT_MAX];
    // The inner result goes to a local buffer first and is copied to the work area only after the
    // inner evaluation has ended.
    expr_evaluate_text(g_inner, 0, expr_input_int(0), out);
    const size_t n = std::strlen(out);
    std::memcpy(expr_work_pos, out, n + 1);
    result->type = EXPR_STRING;
    result->text = expr_work_pos;
    // Moves past the string and its NUL so that the strings the outer expression builds next do
    // not overwrite it.
    expr_work_pos += n + 1;
}

TEST_F(Expr, AHookMayEvaluateToo) {
    g_inner = compile("\"in\" & \"ner\"");
    expr_set_variable_hook(nesting_hook);
    // The variable stands in the middle and at the end, so the nested evaluation happens twice
    // while parts of the outer string are already in the work area.
    EXPECT_EQ(text_of("\"<\" & v & \">\" & v", EXPR_STRING, expr_input_text("$")).text,
              "<inner>inner");
}

// --- the work area ---

void big_hook(expr_value *result, const expr_value *) {
    // With no room even for a NUL the hook returns without setting a value.
    if (expr_work_size < 1) return;
    // One byte of the remaining room is kept for the NUL, and the string is shortened to fit, not
    // refused.
    const size_t n = std::min<size_t>(100000, static_cast<size_t>(expr_work_size) - 1);
    std::memset(expr_work_pos, 'x', n);
    expr_work_pos[n] = 0;
    result->type = EXPR_STRING;
    result->text = expr_work_pos;
    expr_work_pos += n + 1;
}

TEST_F(Expr, WorkAreaOverflowGivesTheEmptyString) {
    expr_set_variable_hook(big_hook);
    EXPECT_EQ(text_of("len(big)").text, "100000");
    // The second copy no longer fits next to the first.
    EXPECT_EQ(text_of("len(big & big)").text, "0");
    EXPECT_EQ(messages(), "Overflow of expression work area");
    EXPECT_EQ(expr_err, -1);
    // The hook is told how much room is left and never writes past it.
    g_messages.clear();
    // The first string takes 100001 bytes with its NUL, which leaves 31070 of 131071. The second
    // keeps one for its NUL and is 31069 long.
    EXPECT_EQ(text_of("len(big) + len(big)").text, "131069");  // 100000 + (131071 - 100001 - 1)
    EXPECT_TRUE(messages().empty());
}

TEST_F(Expr, StripAndStringFunctionsLeaveTheValueAlone) {
    // A writable array, so that stripping in place would show up both in the second "$$" and in
    // the final comparison.
    char value[] = "ab   ";
    EXPECT_EQ(text_of("strip($$) & \"|\" & $$", EXPR_STRING, expr_input_text(value)).text,
              "ab|ab   ");
    EXPECT_STREQ(value, "ab   ");
    // A null text as the current value behaves like an empty string.
    EXPECT_EQ(text_of("strip($$)", EXPR_STRING, expr_input_text(nullptr)).text, "");
}

void binary_hook(expr_value *result, const expr_value *) {
    // Copied by length because a string copy would stop at the embedded NUL. The six bytes are
    // five of content and the final NUL.
    std::memcpy(expr_work_pos, "ab\0cd", 6);
    result->type = EXPR_STRING;
    result->text = expr_work_pos;
    expr_work_pos += 6;
}

TEST_F(Expr, BinaryLengthOfATextResult) {
    expr_set_variable_hook(binary_hook);
    void *h = compile("b");
    // Filled with '#' so that a byte the evaluation did not write can be told from a NUL that it
    // did.
    std::vector<char> out(EXPR_TEXT_MAX, '#');
    yy_set_binary_length(5);
    EXPECT_EQ(expr_evaluate_text(h, 0, expr_input_int(0), out.data()), EXPR_STRING);
    // Built with an explicit length so that the comparison goes on past the embedded NUL.
    EXPECT_EQ(std::string(out.data(), 6), std::string("ab\0cd\0", 6));
    // Used once; afterwards the text ends at its NUL.
    std::fill(out.begin(), out.end(), '#');
    expr_evaluate_text(h, 0, expr_input_int(0), out.data());
    EXPECT_EQ(std::string(out.data(), 3), std::string("ab\0", 3));
    // More than the string has is cut to what is there.
    std::fill(out.begin(), out.end(), '#');
    yy_set_binary_length(1000);
    expr_evaluate_text(h, 0, expr_input_int(0), out.data());
    // The request for 1000 is limited to the six bytes the hook stored, and one more NUL follows.
    // The '#' at index 7 shows that the copying stopped there.
    EXPECT_EQ(std::string(out.data(), 7), std::string("ab\0cd\0\0", 7));
    EXPECT_EQ(out[7], '#');
    // Reported by the setter itself, with no evaluation needed. It is the test's only message, so
    // cutting the length of 1000 was silent.
    yy_set_binary_length(-1);
    EXPECT_EQ(messages(), "negative length in yy_set_binary_length()");
}

// --- edit() through a number-picture formatter ---

char *fake_picture(const char *picture, char *number) {
    if (std::strcmp(picture, "X") == 0) {
        // A null return signals overflow, yet the replacement text left at expr_work_pos is still
        // used as the result of edit().
        std::strcpy(expr_work_pos, "!");
        return nullptr;
    }
    std::snprintf(expr_work_pos, static_cast<size_t>(expr_work_size), "[%s]", number);
    return expr_work_pos;
}

TEST_F(Expr, EditFormatsThroughThePicture) {
    expr_set_picture_hook(fake_picture);
    // The number reaches the formatter as text, whether the operand was an integer, a real or a
    // string. The formatter does not move expr_work_pos, and the three results still join intact.
    EXPECT_EQ(text_of("edit(12, \"Z9\") & edit(1.5, \"Z\") & edit(\"7\", \"Z\")").text,
              "[12][1.5][7]");
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(text_of("edit(12, \"X\")").text, "!");
    EXPECT_EQ(messages(), "Overflow: format='X' value='12'");
}

// --- the library's own regular expressions and number pictures ---

class ExprLibraryHooks : public Expr {
  protected:
    void SetUp() override {
        // Has to come first, since the base set-up installs the fake expressions and removes the
        // picture hook; the calls below then replace both.
        Expr::SetUp();
        expr_set_regex_hooks(yy_expr_compile_low_level, regex_expr_search);
        expr_set_picture_hook(picture_format_number);
        al_register_resource_table(al_general_resources());
        // The expected texts below depend on these three settings: a comma as decimal sign, a dot
        // between thousands and "!" for overflow.
        ASSERT_EQ(al_set_resource("radixchar", ",", 0), 0);
        ASSERT_EQ(al_set_resource("thousep", ".", 0), 0);
        ASSERT_EQ(al_set_resource("overflow_ch", "!", 0), 0);
    }
};

TEST_F(ExprLibraryHooks, InTestsRegularExpressions) {
    void *h = compile("$$ in \"^x\" \"b.\" \"c\"");
    EXPECT_EQ(expr_err, 0);
    // "^x" fails, "b." matches at 2 for two bytes; "c" is not tried.
    EXPECT_EQ(expr_evaluate_int(h, EXPR_STRING, expr_input_text("abcd")), 2 + 65536 * 2);
    EXPECT_EQ(expr_evaluate(h, EXPR_STRING, expr_input_text("abcd")), 1);
    // Both "^x" and "c" occur in this text. The first in the list wins, giving position 1 and
    // length 1.
    EXPECT_EQ(expr_evaluate_int(h, EXPR_STRING, expr_input_text("xc")), 1 + 65536);
    EXPECT_EQ(expr_evaluate(h, EXPR_STRING, expr_input_text("zzz")), 0);
    // A four-byte character is one character of four bytes.
    EXPECT_EQ(expr_evaluate_int(compile("$$ in \"a.c\""), EXPR_STRING,
                                expr_input_text("xa\x9b\x81\x82\x83"
                                                "c")),
              2 + 65536 * 6);
    // An empty match at the start: position 1, length 0.
    EXPECT_EQ(expr_evaluate_int(compile("$$ in \"q*\""), EXPR_STRING, expr_input_text("abc")), 1);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(expr_evaluate(h, EXPR_INT, expr_input_int(5)), 0);
    EXPECT_EQ(g_messages.at(0), "Only strings expexted as regular expression");
    // A search that has no match says so, however many ways there are to try.
    const std::string text(10000, 'a');
    EXPECT_EQ(
        expr_evaluate(compile("$$ in \".*.*.*x\""), EXPR_STRING, expr_input_text(text.c_str())), 0);
}

TEST_F(ExprLibraryHooks, ASearchGivenUpIsAnErrorNotAFailedMatch) {
    const std::string text(3000, 'a');
    // The back references make the search compare long stretches again for each division of the
    // text, which is what drives it to give up.
    void *h = compile("$$ in \"(.*)(.*)(.*)\\1\\2\\3x\"");
    // Shows that the pattern itself compiled, so the error below comes from the search.
    ASSERT_EQ(expr_err, 0) << messages();
    EXPECT_EQ(expr_evaluate(h, EXPR_STRING, expr_input_text(text.c_str())), 0);
    // The result is 0 both here and for a plain mismatch; expr_err and the message are what tell
    // them apart.
    EXPECT_EQ(expr_err, -1);
    EXPECT_EQ(messages(), "Regular expression search given up");
}

TEST_F(ExprLibraryHooks, ARegularExpressionErrorIsReportedAtCompileTime) {
    void *h = compile("$$ in \"ab{3,2}\"");
    EXPECT_EQ(expr_err, 46);
    // Unlike the evaluation messages, this one ends in a newline, which belongs to the expected
    // text.
    EXPECT_EQ(messages(),
              "Regular expression error nr 46 ({n,m} range error n > m) in 'ab{3,2}'\n");
    // The pattern stays a string, which "in" does not take.
    g_messages.clear();
    EXPECT_EQ(expr_evaluate(h, EXPR_STRING, expr_input_text("abbb")), 0);
    EXPECT_EQ(messages(), kSyntax);
}

TEST_F(ExprLibraryHooks, EditFormatsThroughNumberPictures) {
    struct Case {
        // In these pictures V marks the decimal point without printing it, so -5 in "ZZ9V99-"
        // gives the digits 500 and a trailing sign. D and T print the decimal sign and the
        // thousands separator set in SetUp. The sum 0.1 + 0.2 is slightly above 0.3 in binary and
        // must still print as 03.
        const char *text, *result;
    } cases[] = {
        {"edit(-5, \"ZZ9V99-\")", "  500-"},
        {"edit(1234.5, \"ZZTZZ9DV99\")", " 1.234,50"},
        {"edit(\"12.5\", \"ZZ9DV99\")", " 12,50"},
        {"edit(5, \"*ZZ9\") & edit(-5, \"(ZZ9)\")", "**5  (5)"},
        {"edit(0.1 + 0.2, \"9V9\")", "03"},
    };
    for (const Case &c : cases) {
        Result r = text_of(c.text);
        EXPECT_EQ(r.type, EXPR_STRING) << c.text;
        EXPECT_EQ(r.text, c.result) << c.text;
    }
    EXPECT_TRUE(messages().empty());
    // Three digits do not fit two places, and both places are filled with the overflow character.
    EXPECT_EQ(text_of("edit(123, \"99\") & \"|\"").text, "!!|");
    EXPECT_EQ(messages(), "Overflow: format='99' value='123'");
    g_messages.clear();
    // Text that is not a number gives a single "!", whatever the width of the picture.
    EXPECT_EQ(text_of("edit(\"1x\", \"ZZ9\")").text, "!");
    EXPECT_EQ(messages(), "Overflow: format='ZZ9' value='1x'");
}

// A variable whose text "a" lies at the end of the work area with three bytes left after it.
void near_end_hook(expr_value *result, const expr_value *) {
    // Of the last five bytes, "a" and its NUL take two, which leaves three.
    char *text = expr_work_pos + expr_work_size - 5;
    std::memcpy(text, "a", 2);
    result->type = EXPR_STRING;
    result->text = text;
    expr_work_pos = text + 2;
}

TEST_F(ExprLibraryHooks, EditOfANonNumberNearTheEndOfTheWorkAreaGivesTheOverflowCharacter) {
    expr_set_variable_hook(near_end_hook);
    // The replacement text, one character and its NUL, has to fit into those three bytes.
    EXPECT_EQ(text_of("edit(v, \"\")").text, "!");
    EXPECT_EQ(messages(), "Overflow: format='' value='a'");
}

// Run first, this sees the hooks as the library starts; later, as the fixtures leave them.
TEST(ExprDefaults, TheLibraryHooksAreInstalledAtStart) {
    // Runs in a child process, where failures are passed back as exit codes: 1 for the
    // compilation, 2 for the search and 3 for the picture. This is a plain TEST, so no SetUp puts
    // the fake hooks in place.
    zdbtest::ChildResult r = zdbtest::run_in_child([] {
        void *h = expr_compile(0, "$$ in \"b+\"", nullptr);
        if (expr_err != 0) std::_Exit(1);
        if (expr_evaluate_int(h, EXPR_STRING, expr_input_text("ab+")) != 2 + 65536 * 2)
            std::_Exit(2);
        char out[EXPR_TEXT_MAX];
        expr_evaluate_text(expr_compile(0, "edit(5, \"999\")", nullptr), 0, expr_input_int(0), out);
        if (std::strcmp(out, "005") != 0) std::_Exit(3);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

// --- compiled blocks ---

TEST_F(Expr, EqualBlocks) {
    // Returns 0 for equal blocks, in the manner of strcmp. Spacing and the letter case of names do
    // not count.
    EXPECT_EQ(expr_equal(compile("$$ in [1, 2] and x = \"a\""), compile("$$ in[1,2]and X=\"a\"")),
              0);
    // Explains why 1e5 is a syntax error: without a decimal point the number ends after the 1 and
    // e5 is a separate name.
    EXPECT_EQ(expr_equal(compile("1e5"), compile("1 e5")), 0);
    EXPECT_EQ(expr_equal(compile("a =< b"), compile("a <= b")), 0);
    EXPECT_EQ(expr_equal(compile("$$ in \"ab\" \"c\""), compile("$$ in \"ab\"   \"c\"")), 0);
    EXPECT_NE(expr_equal(compile("$$ in \"ab\""), compile("$$ in \"ac\"")), 0);
    EXPECT_NE(expr_equal(compile("1.5"), compile("1.25")), 0);
    EXPECT_NE(expr_equal(compile("2 + 3"), compile("2 + 4")), 0);
    EXPECT_NE(expr_equal(compile("2 + 3"), compile("2 + 3 + 0")), 0);
    EXPECT_NE(expr_equal(compile("\"a\""), compile("a")), 0);
    EXPECT_EQ(expr_equal(EXPR_ALWAYS_TRUE, compile("1")), 0);
    // Both are worth 1, but the comparison is of compiled forms, not of values.
    EXPECT_NE(expr_equal(EXPR_ALWAYS_TRUE, compile("1 + 0")), 0);
    expr_free(nullptr);
    expr_free(EXPR_ALWAYS_FALSE);
    expr_free(EXPR_ALWAYS_TRUE);
}

TEST_F(Expr, NamesKeepFourByteCharactersAndKeywordsAreFound) {
    g_seen.clear();
    expr_set_variable_hook(variable_hook);
    // The result is not needed; the call is made for the names that the hook records.
    text_of("\x9b\x81\x82\x83x_1 + _");
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].name, "\x9b\x81\x82\x83x_1");
    EXPECT_EQ(g_seen[1].name, "_");
    // Returns the token number of a keyword, or 0 if there is none. The match is exact: "sinus" is
    // not found through "sin", nor "ABS" through "abs", although SIN(0) compiles, so the case is
    // folded before the lookup.
    EXPECT_EQ(expr_keyword_lookup("abs"), 269);
    EXPECT_EQ(expr_keyword_lookup("val"), 268);
    EXPECT_EQ(expr_keyword_lookup("log10"), 286);
    EXPECT_EQ(expr_keyword_lookup("in"), 282);
    EXPECT_EQ(expr_keyword_lookup("sinus"), 0);
    EXPECT_EQ(expr_keyword_lookup("ABS"), 0);
}

TEST_F(Expr, DeepNestingIsASyntaxError) {
    // The nesting limit lies somewhere from 40 to 299 levels as far as this test says. Exceeding
    // it is reported like any other syntax error.
    std::string deep(300, '(');
    deep += "1";
    deep += std::string(300, ')');
    EXPECT_EQ(expr_evaluate(compile(deep.c_str()), 0, expr_input_int(0)), 0);
    EXPECT_EQ(messages(), kSyntax);
    std::string fine(40, '(');
    fine += "1";
    fine += std::string(40, ')');
    EXPECT_EQ(expr_evaluate(compile(fine.c_str()), 0, expr_input_int(0)), 1);
}

// --- domain bounds ---

TEST_F(Expr, DomainBounds) {
    struct Case {
        const char *text;
        // A digits value of 0 sets no limit and 3 limits the result to -999..999. Ten digits
        // exceed an int, so the last case keeps the bounds it was given.
        int digits, lower, upper;
        // The smallest and largest value allowed by the ranges, the digits and lower..upper
        // together. With 15..25 the range [1,10] drops out and [20,30] is cut to 20..25.
        // Expressions that are not plain integer ranges of "$$" leave lower and upper as they are.
        int low, high;
    } ints[] = {
        {"$$ in [1,10] [20,30]", 0, 0, 100, 1, 30},
        {"$$ in [1,10] [20,30]", 0, 15, 25, 20, 25},
        {"$$ in [1,10] [20,30]", 0, 40, 50, 40, 50},  // no overlap
        {"$$ in [1,10] [20,30]", 1, 0, 100, 1, 9},
        {"$$ in [-5, 5]", 0, -100, 100, -5, 5},
        {"$$ in [1.5, 2.5]", 0, 0, 100, 0, 100},  // not integers
        {"$$ in [1, 10] or 1", 0, 0, 100, 0, 100},
        {"$$ in [1, x]", 0, 0, 100, 0, 100},
        {"x in [1, 10]", 0, 0, 100, 0, 100},
        {"1", 3, -5000, 5000, -999, 999},
        {"0", 9, INT32_MIN, INT32_MAX, -999999999, 999999999},
        {"0", 10, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX},
    };
    for (const Case &c : ints) {
        void *h = compile(c.text);
        // The last argument selects the bound: 1 asks for the lower one, 0 for the upper.
        EXPECT_EQ(expr_range_bounds_int(h, c.digits, c.lower, c.upper, 1), c.low) << c.text;
        EXPECT_EQ(expr_range_bounds_int(h, c.digits, c.lower, c.upper, 0), c.high) << c.text;
    }
    void *h = compile("$$ in [1.5, 2.5] [-3, -2]");
    // The lower bound comes from the second range, so the ranges need not be in ascending order.
    EXPECT_EQ(expr_range_bounds_double(h, 0, 0, -100, 100, 1), -3.0);
    EXPECT_EQ(expr_range_bounds_double(h, 0, 0, -100, 100, 0), 2.5);
    EXPECT_EQ(expr_range_bounds_double(h, 0, 0, 0, 2, 1), 1.5);
    EXPECT_EQ(expr_range_bounds_double(h, 0, 0, 0, 2, 0), 2.0);
    // A null handle leaves only the digits to set a limit: three before the decimal point and two
    // after it give 999.99.
    EXPECT_DOUBLE_EQ(expr_range_bounds_double(nullptr, 3, 2, -1e9, 1e9, 1), -999.99);
    EXPECT_DOUBLE_EQ(expr_range_bounds_double(nullptr, 3, 2, -1e9, 1e9, 0), 999.99);
    EXPECT_DOUBLE_EQ(expr_range_bounds_double(nullptr, 0, 2, -1e9, 1e9, 0), 0.99);
    EXPECT_EQ(expr_range_bounds_double(nullptr, 0, 0, -1e9, 1e9, 0), 1e9);
    // 10 to the power of 400 is beyond the range of a double, so the digits set no limit.
    EXPECT_EQ(expr_range_bounds_double(nullptr, 400, 0, -1e9, 1e9, 0), 1e9);
}

// --- messages without a hook ---

TEST(ExprMessages, GoToStandardErrorAndTheTrace) {
    // The child's standard error is compared as a whole, and the changed debug level ends with the
    // child.
    zdbtest::ChildResult r = zdbtest::run_in_child([] {
        expr_set_message_hook(nullptr);
        expr_evaluate(expr_compile(0, "1 +", nullptr), 0, expr_input_int(0));
        // Switched on after the first expression, so that one shows the message without the trace.
        al_debug_level |= 010;
        void *h = expr_compile(0, "$$ > 1", nullptr);
        expr_evaluate(h, 0, expr_input_int(0));
    });
    ASSERT_TRUE(r.exited);
    // The first error appears once. With tracing on, the second appears twice: in the trace with
    // the "YY: " prefix, then as the plain message.
    EXPECT_EQ(r.err,
              "Syntax error in expression: value 0 assumed\n"
              "YY: before compile: expr_len = 8 expr = '$$ > 1'\n"
              "YY: after  compile: nr of tokens 3\n"
              "YY: Illegal use of '$$' in expression: value 0 assumed\n"
              "Illegal use of '$$' in expression: value 0 assumed\n");
}

}  // namespace
