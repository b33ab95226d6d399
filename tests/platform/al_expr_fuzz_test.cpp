// Random texts through the expression compiler and every evaluator: nothing may crash, read or
// write out of bounds, leak, or answer outside its contract.
//
// The number of runs is EXPR_FUZZ_RUNS when set, else 10^6 (100,000 in sanitizer builds, which
// are many times slower); EXPR_FUZZ_SEED picks another sequence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/al_expr.h"
#include "support/fuzz_runs.h"

namespace {

using zdbtest::env_number;

// Kept outside the test because the message hook receives nothing but the text.
long g_message_count = 0;
void count_message(const char *text) {
    // The limit includes the NUL, so a text of exactly EXPR_MESSAGE_MAX characters is already too
    // long. A failed assertion leaves only this hook; the failure is recorded and the evaluation
    // goes on.
    ASSERT_LT(std::strlen(text), static_cast<size_t>(EXPR_MESSAGE_MAX));
    ++g_message_count;
}

// Stands in for a real regex compiler: the program is the pattern itself, copied with its NUL, and
// the answer points just past it. "ab" takes 3 bytes and returns out + 3. A pattern that starts
// with '(' or does not fit fails with error 42, so that the caller's error path runs as well.
char *regex_compile(const char *pattern, char *out, const char *out_end) {
    const size_t n = std::strlen(pattern) + 1;
    if (pattern[0] == '(' || out + n > out_end) {
        expr_err = 42;
        return nullptr;
    }
    std::memcpy(out, pattern, n);
    return out + n;
}

// Finds the program as plain text. An empty program matches at the start with length 0, which
// gives the evaluator an empty hit to deal with.
int regex_search(const char *program, const char *text, const char **start, const char **end) {
    const char *hit = std::strstr(text, program);
    if (hit == nullptr) return 0;
    *start = hit;
    *end = hit + std::strlen(program);
    return 1;
}

// Variables: by the first letter of the name an integer, a real, a string that respects the
// room left, or no value.
void variable(expr_value *result, const expr_value *name) {
    // The cast keeps bytes above 127 positive, so that the remainder always picks one of the four
    // cases. "x" (120) gives an integer, "a1" (97) a real, "b" (98) a string and "c" (99) no
    // value.
    const unsigned char c = static_cast<unsigned char>(name->text[0]);
    switch (c % 4) {
        case 0:
            result->type = EXPR_INT;
            result->integer = name->subscript_count > 0 ? name->subscript[0] : -7;
            break;
        case 1:
            result->type = EXPR_REAL;
            result->real = 2.5;
            break;
        case 2: {
            if (expr_work_size < 1) break;  // no room even for the NUL
            // "big" nearly fills the work area; the rest are short.
            size_t n = std::strcmp(name->text, "big") == 0 ? 60000u : c % 50;
            // Cuts the string so that it and its NUL fit in the room left. With 10 bytes free,
            // "big" shrinks from 60000 characters to 9.
            if (n >= static_cast<size_t>(expr_work_size))
                n = static_cast<size_t>(expr_work_size) - 1;
            // Built once and as long as the largest request, so the copy below never reads past
            // its end.
            static const std::string letters = [] {
                std::string t(60000, ' ');
                for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>('a' + i % 26);
                return t;
            }();
            std::memcpy(expr_work_pos, letters.data(), n);
            expr_work_pos[n] = 0;
            result->type = EXPR_STRING;
            result->text = expr_work_pos;
            // Moves past the NUL so that the next string in the work area does not overwrite this
            // one, to which the result still points.
            expr_work_pos += n + 1;
            break;
        }
        default:
            break;
    }
    // Done for every outcome, including the one without a value.
    result->subscript_count = 0;
}

// Stores nothing and only checks what an assignment hands over: a target name, a subscript count
// within the limit, and a text whenever the value is a string.
void assign(const expr_value *target, const expr_value *value) {
    ASSERT_NE(target->text, nullptr);
    ASSERT_LE(target->subscript_count, EXPR_MAX_SUBSCRIPTS);
    if (value->type == EXPR_STRING) {
        ASSERT_NE(value->text, nullptr);
    }
}

// Returns the first character of the number repeated to the length of the picture: "ab" with "12"
// gives "11". Lengths divisible by 3, among them 0, answer null, as does a lack of room, so both
// outcomes occur in a run.
char *picture(const char *pic, char *number) {
    const size_t n = std::strlen(pic);
    if (n + 1 > static_cast<size_t>(expr_work_size)) return nullptr;
    std::memset(expr_work_pos, number[0] != 0 ? number[0] : '0', n);
    expr_work_pos[n] = 0;
    return n % 3 == 0 ? nullptr : expr_work_pos;
}

// Operators, function names, variables and literals, together with pieces that are wrong by
// themselves: a lone quote, "1e", numbers at and beyond the 32-bit limit, and bytes above 127.
const char *const kFragments[] = {
    "$$",         "$",
    "in",         "[",
    "]",          "(",
    ")",          ",",
    ";",          ":=",
    ":",          "?",
    "=",          "<>",
    "><",         "<=",
    "=<",         ">=",
    "=>",         "<",
    ">",          "+",
    "-",          "*",
    "/",          "\\",
    "^",          "&",
    "and",        "or",
    "not",        "true",
    "false",      "pi",
    "time",       "date",
    "utc",        "sin",
    "cos",        "tan",
    "sinh",       "cosh",
    "tanh",       "asin",
    "acos",       "atan",
    "exp",        "log",
    "log10",      "sqrt",
    "abs",        "int",
    "val",        "str",
    "len",        "strip",
    "asc",        "chr",
    "pow",        "edit",
    "min",        "max",
    "pos",        "rpos",
    "round",      "fmin",
    "fmax",       "0",
    "1",          "7",
    "-1",         "2147483647",
    "2147483648", "0.5",
    "1e5",        "1.5e3",
    ".25",        "5.",
    "\"",         "\"ab\"",
    "\"a\"\"b\"", "\"(\"",
    "\"\"",       "x",
    "a1",         "b",
    "c",          "d.e$f",
    "Zz",         "_",
    " ",          "\t",
    "\n",         "#",
    "!",          "@",
    "\x9b",       "\x9b\x81\x82\x83",
    "\xe9",       "\xd7",
    "\xff",       "999999999999999999999",
    "1e",
};

// Joins up to 23 parts without regard to grammar; no parts at all gives the empty text. Only about
// half of the fragments are followed by a blank, so neighbours may also run together into other
// tokens.
std::string random_text(std::mt19937 &rng) {
    std::string text;
    const int parts = static_cast<int>(rng() % 24);
    for (int i = 0; i < parts; ++i) {
        if (rng() % 8 == 0) {
            // A NUL would end the text early, since it is handed to the compiler as a C string.
            text += static_cast<char>(1 + rng() % 255);  // any byte but NUL
        } else {
            text += kFragments[rng() % (sizeof kFragments / sizeof kFragments[0])];
            if (rng() % 2) text += ' ';
        }
    }
    return text;
}

// A random expression that is mostly well formed, so that the operators and functions run.
std::string random_expression(std::mt19937 &rng, int depth) {
    static const char *const kLeaves[] = {
        "$$", "1",       "0",   "-3",      "2.5", "1.0e300", "2147483647", "\"ab \"", "\"\"",
        "x",  "b(1; 2)", "big", "c(1, 2)", "pi",  "time",    "date",       "utc",     "true"};
    static const char *const kBinary[] = {" + ",   " - ",  " * ", " / ",  " \\ ", " ^ ", " & ",
                                          " and ", " or ", " = ", " <> ", " < ",  " >= "};
    static const char *const kUnary[] = {"sin",   "cos",  "tan",  "sinh", "cosh", "tanh",
                                         "asin",  "acos", "atan", "exp",  "log",  "log10",
                                         "sqrt",  "abs",  "int",  "val",  "str",  "len",
                                         "strip", "asc",  "chr",  "-",    "not "};
    static const char *const kPair[] = {"pow", "edit", "min", "max", "pos", "rpos"};
    // Takes the list as a reference to an array, so that sizeof yields its true element count; a
    // pointer would not.
    auto pick = [&rng](const auto &list) { return list[rng() % (sizeof list / sizeof list[0])]; };
    // Ends the recursion. Each level passes on a depth one smaller, and the widest form has four
    // parts, so depth 5 gives at most 4^5 = 1024 leaves.
    if (depth <= 0) return pick(kLeaves);
    auto sub = [&] { return random_expression(rng, depth - 1); };
    switch (rng() % 9) {
        case 0:
            return pick(kLeaves);
        case 1:
            return "(" + sub() + pick(kBinary) + sub() + ")";
        case 2:
            // The conversion to std::string is needed because two C strings cannot be joined with
            // +.
            return std::string(pick(kUnary)) + "(" + sub() + ")";
        case 3:
            return std::string(pick(kPair)) + "(" + sub() + ", " + sub() + ")";
        case 4:
            return "(" + sub() + " ? " + sub() + " : " + sub() + ")";
        case 5:
            return "(" + sub() + " in [" + sub() + ", " + sub() + "] [1, 2])";
        case 6:
            return "(" + sub() + " in \"b\" \"(\" \"\")";
        case 7:
            return "round(" + sub() + ", " + sub() + ", " + sub() + ")";
        default:
            return "date(" + sub() + ", 1, " + sub() + ") + utc(" + sub() + ", 1, 1, 0, 0, " +
                   sub() + ")";
    }
}

// A text for one run: random fragments, a random expression, or one with a byte changed.
std::string fuzz_text(std::mt19937 &rng) {
    switch (rng() % 3) {
        case 0:
            return random_text(rng);
        case 1:
            return random_expression(rng, static_cast<int>(rng() % 6));
        default: {
            std::string text = random_expression(rng, static_cast<int>(rng() % 5));
            // Damages a single byte of an otherwise well-formed text, which gets further into the
            // compiler than pure noise does.
            if (!text.empty()) text[rng() % text.size()] = static_cast<char>(1 + rng() % 255);
            return text;
        }
    }
}

TEST(ExprFuzz, RandomTextsCompileAndEvaluateSafely) {
    const long runs = zdbtest::fuzz_runs("EXPR_FUZZ_RUNS", 1000000, 100000);
    // A fixed default seed repeats the same sequence of texts, so a failure can be run again.
    const unsigned seed = static_cast<unsigned>(env_number("EXPR_FUZZ_SEED", 20240601));
    std::mt19937 rng(seed);
    const expr_message_fn old_message = expr_set_message_hook(count_message);
    expr_set_variable_hook(variable);
    expr_set_regex_hooks(regex_compile, regex_search);
    expr_set_picture_hook(picture);
    expr_assign_hook = assign;
    expr_fmin_hook = variable;
    expr_fmax_hook = variable;

    std::vector<char> out(EXPR_TEXT_MAX);
    const char *values[] = {"", "ab", "  x  ", "\x9b\x81\x82\x83", "12", "(a)"};
    for (long run = 0; run < runs; ++run) {
        const std::string text = fuzz_text(rng);
        void *h = expr_compile(0, text.c_str(), nullptr);
        // A compile ends without error, with the general -1, or with the 42 that regex_compile
        // sets. Whatever the outcome, the handle goes through all the calls below, so they also
        // have to cope with the result of a failed compile.
        ASSERT_TRUE(expr_err == 0 || expr_err == -1 || expr_err == 42) << text;
        ASSERT_EQ(expr_equal(h, h), 0) << text;

        // The value is made to agree with the kind: a real or a text for those two kinds, and an
        // integer over the full 32-bit range for the rest.
        const int kind = static_cast<int>(rng() % 5);
        expr_input value = expr_input_int(static_cast<int32_t>(rng()));
        if (kind == EXPR_REAL) value = expr_input_real(static_cast<int32_t>(rng()) / 1000.0);
        if (kind == EXPR_STRING) value = expr_input_text(values[rng() % 6]);
        switch (rng() % 4) {
            case 0:
                // The cast turns a negative answer into a large number, so one comparison checks
                // for 0 or 1.
                ASSERT_LE(static_cast<unsigned>(expr_evaluate(h, kind, value)), 1u);
                break;
            case 1:
                // The number may be anything, so here and in the double case the call only has to
                // return.
                expr_evaluate_int(h, kind, value);
                break;
            case 2:
                expr_evaluate_double(h, kind, value);
                break;
            default:
                // Changes the binary length before about a quarter of the text evaluations, from 0
                // to 199; the buffer has room for EXPR_TEXT_MAX bytes in each case.
                if (rng() % 4 == 0) yy_set_binary_length(static_cast<int>(rng() % 200));
                ASSERT_LE(static_cast<unsigned>(expr_evaluate_text(h, kind, value, out.data())),
                          3u);
                break;
        }
        // The range functions run on the same handle with operator numbers 0 to 11, and must come
        // before it is freed.
        expr_range_bounds_int(h, static_cast<int>(rng() % 12), -100, 100, 1);
        expr_range_bounds_double(h, 3, 2, -1e6, 1e6, 0);
        expr_free(h);
    }
    // Random texts are bound to contain errors; a count of 0 would mean that the hook was never
    // reached and its length check never ran.
    EXPECT_GT(g_message_count, 0);

    expr_set_message_hook(old_message);
    expr_set_variable_hook(nullptr);
    expr_set_regex_hooks(nullptr, nullptr);
    expr_set_picture_hook(nullptr);
    expr_assign_hook = nullptr;
    expr_fmin_hook = nullptr;
    expr_fmax_hook = nullptr;
}

}  // namespace
