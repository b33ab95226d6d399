// The expression evaluator: the lexer over a compiled block, the operators and functions that
// the grammar's reductions call, the string work area, messages, hooks and the evaluation entry
// points.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/al_date.h"
#include "platform/al_expr_internal.h"
#include "platform/al_init.h"
#include "platform/al_numtext.h"
#include "platform/al_picture.h"
#include "platform/al_regex.h"
#include "platform/al_resource.h"
#include "platform/al_tz.h"

extern "C" {
int expr_err = 0;
// Points into the buffer of the running evaluation; evaluate_block sets it and puts the former
// value back at the end.
char *expr_work_pos = nullptr;
int expr_work_size = 0;
expr_message_fn expr_message_hook = nullptr;
expr_variable_fn expr_variable_hook = nullptr;
expr_assign_fn expr_assign_hook = nullptr;
expr_variable_fn expr_fmin_hook = nullptr;
expr_variable_fn expr_fmax_hook = nullptr;
expr_regex_compile_fn expr_regex_compile_hook = yy_expr_compile_low_level;
expr_regex_search_fn expr_regex_search_hook = regex_expr_search;
expr_picture_fn expr_picture_hook = picture_format_number;
}

namespace {

constexpr int kDebugExpr = 010;             // bit of debug_level that traces messages
constexpr double kCompareTolerance = 9e-7;  // reals closer than 0.9999 of this are equal
constexpr double kIntNudge = 1e-07;         // int() absorbs representation noise with this
constexpr int kMaxDecimals = 340;           // decimals beyond any double's last digit

// Shared empty text for results that have none of their own. It is static, so it stays valid after
// a work area is gone.
const char kEmpty[] = "";
// Pending length for one text result: set by yy_set_binary_length(), taken and cleared by
// expr_evaluate_text().
int g_binary_length = 0;

// Keeps the low 32 bits, so integer results wrap around: 2147483647 + 1 computed in 64 bits comes
// back as -2147483648. Callers compute in 64 bits first because signed overflow in 32 bits is
// undefined in C++.
int32_t wrap(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// A real as an integer: truncated toward zero, saturated, NaN as 0.
int32_t real_to_int(double d) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for values
    // outside the integer range; hence its own test.
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

// A text read as an integer (leading blanks, a sign, digits), saturated.
int32_t text_to_int(const char *s) {
    // strtoll stops at the first character that does not belong to the number, so "12abc" gives 12
    // and "abc" gives 0.
    const long long v = std::strtoll(s, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

bool is_number(const expr_value &v) {
    return v.type == EXPR_INT || v.type == EXPR_REAL;
}
// Reads the real member for every type but EXPR_INT, so the operand must have passed is_number()
// first.
double as_double(const expr_value &v) {
    return v.type == EXPR_INT ? v.integer : v.real;
}

// Reports the operator and supplies the integer 0 as its result, so the evaluation goes on with
// that value. Only expr_err and the message show that the final result rests on an error.
expr_value type_error(const char *op) {
    expr_message("Incompatible types in expression with operator '%s'", op);
    expr_err = -1;
    return expr_make_int(0);
}

// Bytes left in the work area; puts expr_work_pos back inside the area when a hook moved it
// out, and keeps expr_work_size equal to the room left.
size_t work_room(ExprEval *ev) {
    // Hooks write through the global position and may leave it anywhere. Moving it to the end
    // makes the room 0, so the next append reports an overflow; a position past the end would
    // otherwise give a huge unsigned room.
    if (expr_work_pos < ev->work_begin || expr_work_pos > ev->work_end)
        expr_work_pos = ev->work_end;
    const size_t room = static_cast<size_t>(ev->work_end - expr_work_pos);
    expr_work_size = static_cast<int>(room);
    return room;
}

void work_overflow() {
    expr_message("Overflow of expression work area");
    expr_err = -1;
}

// Appends a followed by b and a NUL to the work area; the empty string after an overflow.
const char *work_append(ExprEval *ev, const char *a, size_t la, const char *b = nullptr,
                        size_t lb = 0) {
    // The sum includes the NUL: joining "ab" and "cd" takes 5 bytes. The position only moves
    // forward here, so earlier results stay intact and can still serve as operands.
    const size_t room = work_room(ev);
    if (la + lb + 1 > room) {
        work_overflow();
        return kEmpty;
    }
    char *out = expr_work_pos;
    // The operands may themselves lie in the work area, so memmove is used, which allows overlap.
    std::memmove(out, a, la);
    if (lb > 0) std::memmove(out + la, b, lb);
    out[la + lb] = 0;
    expr_work_pos += la + lb + 1;
    expr_work_size = static_cast<int>(room - (la + lb + 1));
    return out;
}

const char *work_text(ExprEval *ev, const char *s) {
    return work_append(ev, s, std::strlen(s));
}

// + - * \ / and ^ on numbers.
expr_value arithmetic(ExprEval *ev, int op, const expr_value &a, const expr_value &b) {
    static const char *const kNames[] = {"-", "+", "&", "\\", "/", "*", "^"};
    // The name is picked by the distance from kTokMinus, so the token codes of these operators
    // must stay consecutive and in the order of kNames.
    if (!is_number(a) || !is_number(b)) return type_error(kNames[op - kTokMinus]);
    const bool ints = a.type == EXPR_INT && b.type == EXPR_INT;
    const double x = as_double(a), y = as_double(b);
    switch (op) {
        case kTokPlus:
        case kTokMinus:
        case kTokStar:
            // Integers stay integers and wrap: 65536 * 65536 gives 0. Under expr_evaluate_double
            // the flag int_as_real sends the same product through doubles and gives 4294967296.
            if (ints && !ev->int_as_real) {
                const int64_t p = a.integer, q = b.integer;
                return expr_make_int(wrap(op == kTokPlus    ? p + q
                                          : op == kTokMinus ? p - q
                                                            : p * q));
            }
            return expr_make_real(op == kTokPlus ? x + y : op == kTokMinus ? x - y : x * y);
        case kTokBackslash:
            if (ints) {
                // Data never stops an evaluation: a zero divisor gives 0, and so does the one
                // quotient that does not fit (the most negative integer by -1).
                if (b.integer == 0 || b.integer == -1) return expr_make_int(0);
                return expr_make_int(a.integer % b.integer);
            }
            return expr_make_real(y == 0.0 ? 0.0 : std::fmod(x, y));
        case kTokSlash:
            // Division gives a real even for two integers: 7 / 2 is 3.5 and 6 / 3 is the real 2.
            return expr_make_real(y == 0.0 ? 0.0 : x / y);
        default:
            return expr_make_real(std::pow(x, y));  // ^
    }
}

// Reduces both operands to a sign in cmp and then reads the operator from it. Strings compare by
// bytes, so case matters and "10" sorts before "9"; a string against a number is a type error.
expr_value compare(int op, const expr_value &a, const expr_value &b) {
    int cmp;
    if (a.type == EXPR_STRING && b.type == EXPR_STRING) {
        cmp = std::strcmp(a.text, b.text);  // unsigned bytes
    } else if (is_number(a) && is_number(b)) {
        if (a.type == EXPR_INT && b.type == EXPR_INT)
            cmp = a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
        else
            cmp = compare_double(as_double(a), as_double(b), kCompareTolerance);
    } else {
        // Indexed by the distance from kTokGt, so this order must match the order of the
        // comparison token codes.
        static const char *const kNames[] = {">", "<", ">=", "<=", "!=", "=="};
        return type_error(kNames[op - kTokGt]);
    }
    bool r;
    switch (op) {
        case kTokGt:
            r = cmp > 0;
            break;
        case kTokLt:
            r = cmp < 0;
            break;
        case kTokGe:
            r = cmp >= 0;
            break;
        case kTokLe:
            r = cmp <= 0;
            break;
        case kTokNe:
            r = cmp != 0;
            break;
        default:
            r = cmp == 0;
            break;
    }
    return expr_make_int(r ? 1 : 0);
}

// Gives the spelling that type_error() puts into its message; a code without an entry here is
// reported as "?".
const char *function_name(int fn) {
    switch (fn) {
        case kTokSin:
            return "sin()";
        case kTokCos:
            return "cos()";
        case kTokTan:
            return "tan()";
        case kTokSinh:
            return "sinh()";
        case kTokCosh:
            return "cosh()";
        case kTokTanh:
            return "tanh()";
        case kTokAsin:
            return "asin()";
        case kTokAcos:
            return "acos()";
        case kTokAtan:
            return "atan()";
        case kTokExp:
            return "exp()";
        case kTokLog:
            return "log()";
        case kTokLog10:
            return "log10()";
        case kTokSqrt:
            return "sqrt()";
        case kTokAbs:
            return "abs()";
        case kTokIntFn:
            return "int()";
        case kTokVal:
            return "val()";
        case kTokStrFn:
            return "str()";
        case kTokLen:
            return "len()";
        case kTokStrip:
            return "strip()";
        case kTokAsc:
            return "asc()";
        case kTokChr:
            return "chr()";
        case kTokPow:
            return "pow";
        case kTokEdit:
            return "edit()";
        case kTokMin:
            return "min()";
        case kTokMax:
            return "max()";
        case kTokPos:
            return "pos()";
        case kTokRpos:
            return "rpos()";
        case kTokRound:
            return "round()";
        case kTokDate:
            return "date()";
        case kTokUtc:
            return "utc()";
        default:
            return "?";
    }
}

// A code not listed falls through to the square root, so a new one-argument function needs its own
// case here or in expr_function1. Arguments outside a function's domain are not reported: sqrt(-1)
// yields NaN, which expr_evaluate and expr_evaluate_int later read as 0.
double math_function(int fn, double x) {
    switch (fn) {
        case kTokSin:
            return std::sin(x);
        case kTokCos:
            return std::cos(x);
        case kTokTan:
            return std::tan(x);
        case kTokSinh:
            return std::sinh(x);
        case kTokCosh:
            return std::cosh(x);
        case kTokTanh:
            return std::tanh(x);
        case kTokAsin:
            return std::asin(x);
        case kTokAcos:
            return std::acos(x);
        case kTokAtan:
            return std::atan(x);
        case kTokExp:
            return std::exp(x);
        case kTokLog:
            return std::log(x);
        case kTokLog10:
            return std::log10(x);
        default:
            return std::sqrt(x);
    }
}

// edit(a, picture): the number text of a formatted through the picture.
expr_value edit(ExprEval *ev, const expr_value &a, const expr_value &picture) {
    if (picture.type != EXPR_STRING || (!is_number(a) && a.type != EXPR_STRING))
        return type_error("edit()");
    // Reals are written with 16 decimals here, not the 6 that str() uses, so the picture gets more
    // digits to work on.
    char number[FORMAT_DOUBLE_MAX];
    const char *value_text = number;
    if (a.type == EXPR_INT)
        std::snprintf(number, sizeof number, "%d", a.integer);
    else if (a.type == EXPR_REAL)
        format_double(a.real, 16, number);
    else
        value_text = a.text;
    // The formatter reads the number text in place and may change it: give it a copy of its
    // own, so that the whole work area left is there for the result.
    std::string number_copy(value_text);
    if (expr_picture_hook == nullptr) return expr_make_string(work_text(ev, number_copy.c_str()));
    // The longest result: one character per picture byte, or the single overflow character.
    const size_t picture_len = std::strlen(picture.text);
    // The hook is given no size, so the room for its longest result has to be proved before the
    // call.
    if (work_room(ev) < (picture_len > 0 ? picture_len : 1) + 1) {
        work_overflow();
        return expr_make_string(kEmpty);
    }
    // Remembers where the result starts, because the hook may move expr_work_pos. The NUL written
    // next makes a hook that writes nothing give the empty text.
    char *out = expr_work_pos;
    out[0] = 0;
    const char *formatted = expr_picture_hook(picture.text, number_copy.data());
    work_room(ev);  // a hook may have moved expr_work_pos
    // The search for the NUL is limited to the work area, so a result without one is noticed and
    // does not lead the scan beyond the buffer.
    const size_t len = strnlen(out, static_cast<size_t>(ev->work_end - out));
    if (out + len == ev->work_end) {  // a hook that wrote no NUL inside the area
        work_overflow();
        return expr_make_string(kEmpty);
    }
    // The position is set from the measured length, whatever the hook did to it, so the next
    // append begins right behind this result.
    expr_work_pos = out + len + 1;
    work_room(ev);
    // Null means only that the number did not fit. The overflow text already stands at out and is
    // returned; a message is given but expr_err keeps its value. value_text still shows the number
    // as it was before the hook could change its copy.
    if (formatted == nullptr)
        expr_message("Overflow: format='%s' value='%s'", picture.text, value_text);
    return expr_make_string(out);
}

// An integer argument of date() and utc(): an integer, or a real truncated.
bool int_argument(const expr_value &v, int32_t *out) {
    if (v.type == EXPR_INT)
        *out = v.integer;
    else if (v.type == EXPR_REAL)
        *out = real_to_int(v.real);
    else
        return false;
    return true;
}

// The bytes a string result may give as binary data: up to the end of the work area's used
// part, of the block's save area, or else of the NUL-terminated text.
size_t string_extent(const ExprEval &ev, const char *text) {
    if (text >= ev.work_begin && text <= ev.work_end) {
        const char *used_end = expr_work_pos > text ? expr_work_pos : text;
        return static_cast<size_t>(used_end - text);
    }
    // After a successful parse next stands on the terminator, because expr_lex does not step over
    // it. The save area begins right behind that record and its size is in the record's integer.
    // After a syntax error next is null and this step is passed over.
    if (ev.next != nullptr && ev.next->code == kTokEnd) {
        const char *save = reinterpret_cast<const char *>(ev.next + 1);
        const char *end = save + ev.next->v.integer;
        if (text >= save && text < end) return static_cast<size_t>(end - text);
    }
    return std::strlen(text);
}

// Must agree with what expr_compile returns: the two constants are not addresses and have no
// records to read.
bool is_block(const void *handle) {
    return handle != nullptr && handle != EXPR_ALWAYS_FALSE && handle != EXPR_ALWAYS_TRUE;
}

// Runs one evaluation of a block and hands its result to `use` while the work area lives.
// The process-wide evaluation state is saved and restored, so that a hook may evaluate too.
template <class Use>
auto evaluate_block(const void *handle, int kind, expr_input value, bool int_as_real, Use &&use) {
    char work[EXPR_WORK_SIZE + 1];
    ExprEval ev{};
    ev.next = static_cast<const ExprToken *>(handle);
    ev.dollar_kind = kind;
    ev.dollar = value;
    ev.int_as_real = int_as_real;
    ev.work_begin = work;
    // One byte less than the array holds, so work_end itself is still a valid address inside it.
    ev.work_end = work + EXPR_WORK_SIZE;
    ev.result = expr_make_int(0);

    char *const saved_pos = expr_work_pos;
    const int saved_size = expr_work_size;
    expr_work_pos = work;
    expr_work_size = EXPR_WORK_SIZE;

    // The parser pulls tokens through expr_lex and leaves its value in ev.result. Operators may
    // already have reported errors of their own when a syntax error ends the parse.
    if (expr_yyparse(&ev) != 0) {
        expr_message("Syntax error in expression: value 0 assumed");
        expr_err = -1;
        ev.result = expr_make_int(0);
        // Stops string_extent() from reading a record in the middle of the block as if it were the
        // terminator.
        ev.next = nullptr;
    }
    // Has to run before the work position is restored, since string_extent() measures against
    // expr_work_pos.
    auto r = use(ev);

    expr_work_pos = saved_pos;
    expr_work_size = saved_size;
    return r;
}

}  // namespace

// --- values and operations of the grammar ---

expr_value expr_make_int(int32_t v) {
    expr_value r{};
    r.type = EXPR_INT;
    r.integer = v;
    return r;
}

expr_value expr_make_real(double v) {
    expr_value r{};
    r.type = EXPR_REAL;
    r.real = v;
    return r;
}

// Stores the pointer and copies nothing, so the text must outlive the value. A null text, such as
// a null $$, becomes the empty text here, which lets later code call strlen and strcmp without a
// test.
expr_value expr_make_string(const char *text) {
    expr_value r{};
    r.type = EXPR_STRING;
    r.text = text != nullptr ? text : kEmpty;
    return r;
}

// Hands the next token to the parser with its value ready made: literals and $$ as typed values,
// names as a record without a type, operators as their code.
int expr_lex(ExprSem *lval, ExprEval *ev) {
    const ExprToken *t = ev->next;
    const int32_t code = t->code;
    // The terminator is not passed, so further calls keep returning kTokEnd and next ends up on
    // that record.
    if (code != kTokEnd) ++ev->next;
    // A new operand starts with no match; expr_in_regex and expr_in_range fill this in while a
    // membership list is read.
    lval->in_result = 0;
    expr_value &v = lval->v;
    switch (code) {
        case kTokStr:
        // For a regular expression the text is the compiled program and not the pattern, so it is
        // fit only for the search hook.
        case kTokRe:
            v = expr_make_string(t->v.text);
            break;
        case kTokName:
            // The type stays EXPR_NONE: this is the name of a variable, and expr_hook_value has to
            // fetch its value.
            v = expr_value{};
            v.text = t->v.text;
            break;
        case kTokInt:
            v = expr_make_int(t->v.integer);
            break;
        case kTokReal:
            v = expr_make_real(t->v.real);
            break;
        case kTokTrue:
            v = expr_make_int(1);
            break;
        case kTokFalse:
            v = expr_make_int(0);
            break;
        case kTokPi:
            v = expr_make_real(3.141592653589793);
            break;
        case kTokDollar:
            // The kind decides which union member is read, so it has to match the member the
            // caller filled in.
            if (ev->dollar_kind == EXPR_INT) {
                v = expr_make_int(ev->dollar.integer);
            } else if (ev->dollar_kind == EXPR_REAL) {
                v = expr_make_real(ev->dollar.real);
            } else if (ev->dollar_kind == EXPR_STRING) {
                v = expr_make_string(ev->dollar.text);
            } else {
                expr_message("Illegal use of '$$' in expression: value 0 assumed");
                expr_err = -1;
                v = expr_make_int(0);
            }
            break;
        default:
            v = expr_value{};
            v.integer = code;  // keywords and operators carry their own code
            break;
    }
    return code;
}

expr_value expr_binary(ExprEval *ev, int op, const expr_value &a, const expr_value &b) {
    switch (op) {
        case kTokAmp:
            if (a.type != EXPR_STRING || b.type != EXPR_STRING) return type_error("&");
            return expr_make_string(
                work_append(ev, a.text, std::strlen(a.text), b.text, std::strlen(b.text)));
        // Both operands are finished values by now, so nothing is skipped when the first one
        // already decides the result. Only integers are accepted: a real 1.0 is a type error.
        case kTokOr:
        case kTokAnd:
            if (a.type != EXPR_INT || b.type != EXPR_INT)
                return type_error(op == kTokOr ? "or" : "and");
            if (op == kTokOr) return expr_make_int(a.integer != 0 || b.integer != 0);
            return expr_make_int(a.integer != 0 && b.integer != 0);
        case kTokGt:
        case kTokLt:
        case kTokGe:
        case kTokLe:
        case kTokNe:
        case kTokEq:
            return compare(op, a, b);
        // Whatever is not handled above must be one of the arithmetic codes, because arithmetic()
        // uses the code to index its name table.
        default:
            return arithmetic(ev, op, a, b);
    }
}

expr_value expr_unary(int op, const expr_value &a) {
    if (op == kTokNot) {
        if (a.type != EXPR_INT) return type_error("not");
        return expr_make_int(a.integer == 0);
    }
    if (!is_number(a)) return type_error(op == kTokMinus ? "-" : "+");
    if (op == kTokPlus) return a;
    // Negated in 64 bits and wrapped, so the most negative integer comes back unchanged, without
    // undefined overflow.
    if (a.type == EXPR_INT) return expr_make_int(wrap(-int64_t{a.integer}));
    return expr_make_real(-a.real);
}

// Both branches arrive as finished values. Choosing one does not undo what computing the other has
// caused, such as an error report.
expr_value expr_conditional(const expr_value &c, const expr_value &a, const expr_value &b) {
    if (c.type != EXPR_INT) return type_error(" ? : ");
    return c.integer != 0 ? a : b;
}

// A case returns when the operand's type suits the function; otherwise it breaks out to the shared
// type error at the end.
expr_value expr_function1(ExprEval *ev, int fn, const expr_value &a) {
    switch (fn) {
        case kTokAbs:
            if (a.type == EXPR_INT)
                return expr_make_int(a.integer < 0 ? wrap(-int64_t{a.integer}) : a.integer);
            if (a.type == EXPR_REAL) return expr_make_real(std::fabs(a.real));
            break;
        case kTokIntFn:
            if (a.type == EXPR_INT) return a;
            // A plain cast would turn 2.99999999 into 2. With the nudge it becomes 3, and
            // -2.99999999 becomes -3, while 2.5 still gives 2.
            if (a.type == EXPR_REAL)
                return expr_make_int(
                    real_to_int(a.real >= 0 ? a.real + kIntNudge : a.real - kIntNudge));
            if (a.type == EXPR_STRING) return expr_make_int(text_to_int(a.text));
            break;
        case kTokVal:
            // The result is a real even for an integer operand, so val(3) + 1 is computed in
            // reals.
            if (is_number(a)) return expr_make_real(as_double(a));
            if (a.type == EXPR_STRING) return expr_make_real(str_to_double(a.text));
            break;
        case kTokStrFn:
            if (a.type == EXPR_STRING) return a;
            if (is_number(a)) {
                char text[FORMAT_DOUBLE_MAX];
                // Integers are written exactly; reals get at most 6 decimals, so str() can lose
                // digits that the value still has.
                if (a.type == EXPR_INT)
                    std::snprintf(text, sizeof text, "%d", a.integer);
                else
                    format_double(a.real, 6, text);
                return expr_make_string(work_text(ev, text));
            }
            break;
        case kTokLen:
            if (a.type == EXPR_STRING) {
                // Counts bytes, so a character stored in several bytes counts as several.
                const size_t n = std::strlen(a.text);
                return expr_make_int(n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n));
            }
            break;
        case kTokStrip:
            if (a.type == EXPR_STRING) {
                // A copy: the operand may be a literal of the block or the caller's value.
                size_t n = std::strlen(a.text);
                while (n > 0 && a.text[n - 1] == ' ') --n;
                return expr_make_string(work_append(ev, a.text, n));
            }
            break;
        case kTokAsc:
            if (a.type == EXPR_STRING) {
                // Adds up the bytes of the whole string: "A" gives 65 and "AB" gives 65 + 66 =
                // 131. The empty string gives 0. Unsigned arithmetic keeps the sum defined if it
                // wraps.
                uint32_t sum = 0;
                for (const unsigned char *p = reinterpret_cast<const unsigned char *>(a.text);
                     *p != 0; ++p)
                    sum += *p;
                return expr_make_int(static_cast<int32_t>(sum));
            }
            break;
        case kTokChr: {
            int32_t n;
            if (!int_argument(a, &n)) break;
            // Brings the number into 0 to 255 even when it is negative: -1 gives 255 and 321 gives
            // 65. The length 1 is passed along because chr(0) is a zero byte, which strlen would
            // not count.
            const char c = static_cast<char>(static_cast<unsigned char>(((n % 256) + 256) % 256));
            return expr_make_string(work_append(ev, &c, 1));
        }
        default:
            if (is_number(a)) return expr_make_real(math_function(fn, as_double(a)));
            break;
    }
    return type_error(function_name(fn));
}

expr_value expr_function2(ExprEval *ev, int fn, const expr_value &a, const expr_value &b) {
    switch (fn) {
        case kTokPow:
            if (!is_number(a) || !is_number(b)) break;
            return expr_make_real(std::pow(as_double(a), as_double(b)));
        case kTokEdit:
            return edit(ev, a, b);
        case kTokMin:
        case kTokMax: {
            // Only a strict difference selects b, so a tie returns a. The chosen operand keeps its
            // type: max(1, 2.0) is the real 2.0 and min(1, 2.0) is the integer 1. Numbers are
            // compared here without the tolerance that the comparison operators use.
            int cmp;  // b against a
            if (is_number(a) && is_number(b)) {
                const double x = as_double(a), y = as_double(b);
                cmp = y < x ? -1 : y > x ? 1 : 0;
            } else if (a.type == EXPR_STRING && b.type == EXPR_STRING) {
                // Strings are ordered by bytes, so min("9", "10") is "10".
                cmp = std::strcmp(b.text, a.text);
            } else {
                break;
            }
            if (fn == kTokMin) return cmp < 0 ? b : a;
            return cmp > 0 ? b : a;
        }
        case kTokPos:
        case kTokRpos:
            if (a.type != EXPR_STRING || b.type != EXPR_STRING) break;
            return expr_make_int(fn == kTokPos ? al_pos(a.text, b.text) : al_rpos(a.text, b.text));
        default:
            break;
    }
    return type_error(function_name(fn));
}

expr_value expr_round(const expr_value &x, const expr_value &n, const expr_value &mode) {
    // x must be a real; an integer is rejected too, unlike in the other numeric functions.
    if (x.type != EXPR_REAL || n.type != EXPR_INT || mode.type != EXPR_INT)
        return type_error("round()");
    // No double has more decimals than this; rounding to more leaves it as it is (and keeps
    // the digit arithmetic of the rounding helper far from overflow).
    if (n.integer > kMaxDecimals) return x;
    return expr_make_real(round_double(x.real, n.integer, mode.integer));
}

expr_value expr_time_now() {
    const struct tm *now = al_getdate();
    // Hours and minutes form one number: 14:05 gives 1405 and 00:07 gives 7.
    return expr_make_int(now->tm_hour * 100 + now->tm_min);
}

expr_value expr_date_today() {
    return expr_make_int(date_num_today());
}

expr_value expr_date_of(const expr_value &y, const expr_value &m, const expr_value &d) {
    int32_t year, month, day;
    // Reals are truncated to whole parts first, so a year of 2024.9 counts as 2024.
    if (!int_argument(y, &year) || !int_argument(m, &month) || !int_argument(d, &day))
        return type_error("date()");
    return expr_make_int(date_to_num(year, month, day));
}

expr_value expr_utc_now() {
    return expr_make_int(wrap(al_time()));
}

// args must hold six values in the order year, month, day, hour, minute, second.
expr_value expr_utc_of(const expr_value *args) {
    int32_t f[6];
    for (int i = 0; i < 6; ++i)
        if (!int_argument(args[i], &f[i])) return type_error("utc()");
    // No time value of 32 bits lies that far away; this also keeps year - 1900 in range.
    if (f[0] < -100000 || f[0] > 100000) return expr_make_int(-1);
    struct tm tm {};
    // struct tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    // The month is reduced in 64 bits because the smallest integer minus 1 would overflow.
    tm.tm_year = f[0] - 1900;
    tm.tm_mon = static_cast<int>(wrap(int64_t{f[1]} - 1));
    tm.tm_mday = f[2];
    tm.tm_hour = f[3];
    tm.tm_min = f[4];
    tm.tm_sec = f[5];
    // A negative value says that it is not known whether daylight saving time applies.
    tm.tm_isdst = -1;
    return expr_make_int(al_mktime(&tm));
}

// Serves variables, fmin and fmax alike. The result starts without a type, so a hook that does
// nothing, or a hook that is not set, gives "no value".
expr_value expr_hook_value(ExprEval *ev, int which, const expr_value &name) {
    const expr_variable_fn hook = which == kTokFmin   ? expr_fmin_hook
                                  : which == kTokFmax ? expr_fmax_hook
                                                      : expr_variable_hook;
    expr_value r{};
    if (hook == nullptr) return r;
    // Brings expr_work_size up to date before the hook relies on it; the call after the hook pulls
    // a stray position back into the area.
    work_room(ev);
    hook(&r, &name);
    work_room(ev);
    // The hook's answer is brought into the known range of types, and a string gets a text that is
    // not null, so the operators need no such tests of their own.
    if (r.type < EXPR_NONE || r.type > EXPR_STRING) r.type = EXPR_NONE;
    if (r.type == EXPR_STRING && r.text == nullptr) r.text = kEmpty;
    r.subscript_count = 0;
    return r;
}

void expr_assign(const expr_value &target, const expr_value &value) {
    // A string in value may lie in the work area, which ends with the evaluation, so a hook that
    // keeps the text has to copy it.
    if (expr_assign_hook != nullptr) expr_assign_hook(&target, &value);
}

// Accepts what the operators would reject: the text "12" gives 12, 3.9 gives 3, and a value
// without a type gives 0 without a message.
int32_t expr_index(const expr_value &a) {
    if (a.type == EXPR_INT) return a.integer;
    if (a.type == EXPR_REAL) return real_to_int(a.real);
    if (a.type == EXPR_STRING) return text_to_int(a.text);
    return 0;
}

void expr_in_regex(ExprSem *acc, const expr_value &program) {
    // The first match of a list is kept and later patterns are not searched.
    if (acc->in_result != 0) return;  // an earlier expression matched
    if (acc->v.type != EXPR_STRING) {
        expr_message("Only strings expexted as regular expression");
        return;
    }
    if (expr_regex_search_hook == nullptr) return;
    const char *start = nullptr, *end = nullptr;
    const int found = expr_regex_search_hook(program.text, acc->v.text, &start, &end);
    if (found < 0) {
        expr_message("Regular expression search given up");
        expr_err = -1;
        return;
    }
    if (found == 0) return;
    // The pointers come from a replaceable hook, so the pair is accepted only when it lies in
    // order at or behind the start of the text.
    if (start == nullptr || end == nullptr || start < acc->v.text || end < start) return;
    const int64_t position = start - acc->v.text + 1;
    const int64_t length = end - start;
    // Packs the match into one number: position from 1, plus 65536 times the length. Finding "abc"
    // in "xabc" gives 2 + 65536 * 3 = 196610. An empty match at the start gives 1, so it still
    // counts as true.
    acc->in_result = wrap(position + 65536 * length);
}

void expr_in_range(ExprSem *acc, const expr_value &low, const expr_value &high) {
    if (!is_number(acc->v) || !is_number(low) || !is_number(high)) {
        expr_message("Only numerics expected in ranges");
        return;
    }
    const double a = as_double(acc->v);
    // Both ends belong to the range, widened by the tolerance: 20 lies in [10, 20]. A range that
    // does not fit leaves in_result alone, so one hit in a list is enough.
    if (compare_double(a, as_double(low), kCompareTolerance) >= 0 &&
        compare_double(a, as_double(high), kCompareTolerance) <= 0)
        acc->in_result = 1;
}

// --- exported functions ---

extern "C" {

void expr_message(const char *format, ...) {
    char text[EXPR_MESSAGE_MAX];
    va_list ap;
    va_start(ap, format);
    // Cuts a longer message and still ends it with a NUL. The buffer is local, so a message hook
    // that keeps the text has to copy it.
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // Independent of the hook: with the bit set and no hook installed, the text appears twice on
    // the standard error stream.
    if (al_debug_level & kDebugExpr) std::fprintf(stderr, "YY: %s\n", text);
    if (expr_message_hook != nullptr)
        expr_message_hook(text);
    else
        std::fprintf(stderr, "%s\n", text);
}

expr_message_fn expr_set_message_hook(expr_message_fn hook) {
    const expr_message_fn previous = expr_message_hook;
    expr_message_hook = hook;
    return previous;
}

expr_variable_fn expr_set_variable_hook(expr_variable_fn hook) {
    const expr_variable_fn previous = expr_variable_hook;
    expr_variable_hook = hook;
    return previous;
}

void expr_get_variable_hook(expr_variable_fn *out) {
    if (out != nullptr) *out = expr_variable_hook;
}

void expr_set_regex_hooks(expr_regex_compile_fn compile, expr_regex_search_fn search) {
    expr_regex_compile_hook = compile;
    expr_regex_search_hook = search;
}

void expr_set_picture_hook(expr_picture_fn hook) {
    expr_picture_hook = hook;
}

void yy_set_binary_length(int length) {
    if (length < 0) {
        expr_message("negative length in yy_set_binary_length()");
        length = 0;
    }
    g_binary_length = length;
}

// True or false is decided on the integer form of the result, so 0.5 truncates to 0 and is false,
// "12abc" is true and "abc" is false.
int expr_evaluate(const void *handle, int kind, expr_input value) {
    if (!is_block(handle)) return handle == EXPR_ALWAYS_TRUE ? 1 : 0;
    return evaluate_block(handle, kind, value, false, [](const ExprEval &ev) {
        const expr_value &r = ev.result;
        switch (r.type) {
            case EXPR_INT:
                return r.integer != 0 ? 1 : 0;
            case EXPR_REAL:
                return real_to_int(r.real) != 0 ? 1 : 0;
            case EXPR_STRING:
                return text_to_int(r.text) != 0 ? 1 : 0;
            default:
                return 0;
        }
    });
}

double expr_evaluate_double(const void *handle, int kind, expr_input value) {
    if (!is_block(handle)) return handle == EXPR_ALWAYS_TRUE ? 1.0 : 0.0;
    // The flag true is what makes + - * of integers run in doubles, so large sums do not wrap as
    // they do in expr_evaluate_int.
    return evaluate_block(handle, kind, value, true, [](const ExprEval &ev) {
        const expr_value &r = ev.result;
        switch (r.type) {
            case EXPR_INT:
                return static_cast<double>(r.integer);
            case EXPR_REAL:
                return r.real;
            case EXPR_STRING:
                return str_to_double(r.text);
            default:
                return 0.0;
        }
    });
}

int expr_evaluate_int(const void *handle, int kind, expr_input value) {
    if (!is_block(handle)) return handle == EXPR_ALWAYS_TRUE ? 1 : 0;
    return evaluate_block(handle, kind, value, false, [](const ExprEval &ev) {
        const expr_value &r = ev.result;
        switch (r.type) {
            case EXPR_INT:
                return r.integer;
            case EXPR_REAL:
                return real_to_int(r.real);
            case EXPR_STRING:
                return text_to_int(r.text);
            default:
                return 0;
        }
    });
}

int expr_evaluate_text(const void *handle, int kind, expr_input value, char *out) {
    // Taken and cleared before anything else, so the length is used up even by a constant handle,
    // and an evaluation made by a hook during this one does not see it.
    const int binary = g_binary_length;
    g_binary_length = 0;
    if (!is_block(handle)) {
        std::strcpy(out, handle == EXPR_ALWAYS_TRUE ? "1" : "0");
        return EXPR_INT;
    }
    return evaluate_block(handle, kind, value, false, [out, binary](const ExprEval &ev) {
        const expr_value &r = ev.result;
        switch (r.type) {
            case EXPR_INT:
                std::snprintf(out, EXPR_TEXT_MAX, "%d", r.integer);
                break;
            case EXPR_REAL:
                format_double(r.real, 6, out);
                break;
            case EXPR_STRING: {
                size_t n;
                if (binary > 0) {
                    // Whichever is smaller wins: the requested length or the bytes that lie behind
                    // the start of the string.
                    n = string_extent(ev, r.text);
                    if (n > static_cast<size_t>(binary)) n = static_cast<size_t>(binary);
                } else {
                    // A literal or the caller's $$ may be longer than the work area, so the scan
                    // is limited to what out can take.
                    n = strnlen(r.text, EXPR_WORK_SIZE);
                }
                // Leaves one byte of the EXPR_TEXT_MAX in out for the NUL.
                if (n > EXPR_WORK_SIZE) n = EXPR_WORK_SIZE;
                std::memcpy(out, r.text, n);
                out[n] = 0;
                break;
            }
            default:
                out[0] = 0;
                break;
        }
        return static_cast<int>(r.type);
    });
}

}  // extern "C"
