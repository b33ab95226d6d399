// Internals shared by the expression compiler, the generated parser and the evaluator: the
// token codes (also the codes of the parser tables), the token record of a compiled block, the
// state of one evaluation and the operations that the grammar's reductions call.
#ifndef PLATFORM_AL_EXPR_INTERNAL_H
#define PLATFORM_AL_EXPR_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "platform/al_expr.h"

// Token codes. The grammar declares the same numbers and checks them against these.
enum ExprTokenCode : int32_t {
    kTokEnd = 0,
    kTokStr = 258,
    kTokName = 259,
    kTokInt = 260,
    kTokReal = 261,
    kTokRe = 262,
    kTokDollar = 263,
    kTokTrue = 264,
    kTokFalse = 265,
    kTokAssign = 266,  // ":="
    kTokVal = 268,
    kTokAbs = 269,
    kTokAcos = 270,
    kTokAnd = 271,
    kTokAsc = 272,
    kTokAsin = 273,
    kTokAtan = 274,
    kTokChr = 275,
    kTokCos = 276,
    kTokCosh = 277,
    kTokDate = 278,
    kTokUtc = 279,
    kTokEdit = 280,
    kTokExp = 281,
    kTokIn = 282,
    kTokIntFn = 283,
    kTokLen = 284,
    kTokLog = 285,
    kTokLog10 = 286,
    kTokMax = 287,
    kTokMin = 288,
    kTokNot = 289,
    kTokOr = 290,
    kTokPi = 291,
    kTokPos = 292,
    kTokPow = 293,
    kTokRound = 294,
    kTokRpos = 295,
    kTokStrFn = 296,
    kTokStrip = 297,
    kTokTan = 298,
    kTokTanh = 299,
    kTokTime = 300,
    kTokSin = 301,
    kTokSinh = 302,
    kTokSqrt = 303,
    kTokComma = 304,
    kTokLParen = 305,
    kTokRParen = 306,
    kTokLBracket = 307,
    kTokRBracket = 308,
    kTokSemicolon = 309,
    kTokFmin = 310,
    kTokFmax = 311,
    kTokColon = 312,
    kTokQuestion = 313,
    kTokGt = 314,
    kTokLt = 315,
    kTokGe = 316,
    kTokLe = 317,
    kTokNe = 318,
    kTokEq = 319,
    kTokMinus = 320,
    kTokPlus = 321,
    kTokAmp = 322,
    kTokBackslash = 323,
    kTokSlash = 324,
    kTokStar = 325,
    kTokCaret = 326,
};

// One token of a compiled block. Texts (STR, NAME) and regular-expression programs (RE) live in
// the block's save area behind the tokens; a program is preceded by its byte length (32 bits,
// unaligned) and that by the NUL-terminated pattern. A keyword token holds its own code.
struct ExprToken {
    int32_t code;
    int32_t reserved;
    union {
        int32_t integer;
        double real;
        const char *text;
        int64_t offset;  // while compiling: the position in the save buffer
    } v;
};
static_assert(sizeof(ExprToken) == 16, "token records are 16 bytes");

// The byte length of a compiled regular-expression program.
uint32_t expr_program_length(const char *program);

// The parser's semantic value: a value record plus the running result of an "in" test.
struct ExprSem {
    expr_value v;
    int32_t in_result;
};

// The state of one evaluation.
struct ExprEval {
    const ExprToken *next;  // the lexer's position in the block
    int dollar_kind;        // EXPR_INT, EXPR_REAL, EXPR_STRING, else none
    expr_input dollar;
    bool int_as_real;   // + - * of two integers give reals (expr_evaluate_double)
    char *work_begin;   // the work area
    char *work_end;     // its last usable byte + 1 (one spare byte follows)
    expr_value result;  // the value of the last statement
};

// The generated parser and its lexer. The parser returns 0 on success.
int expr_yyparse(ExprEval *ev);
int expr_lex(ExprSem *lval, ExprEval *ev);

// Operations of the reductions. `out` may alias an operand.
expr_value expr_make_int(int32_t v);
expr_value expr_make_real(double v);
expr_value expr_make_string(const char *text);
// + - * \ / ^ & and, or, the comparisons: the operator's token code.
expr_value expr_binary(ExprEval *ev, int op, const expr_value &a, const expr_value &b);
// Unary - and + (kTokMinus, kTokPlus) and not (kTokNot).
expr_value expr_unary(int op, const expr_value &a);
expr_value expr_conditional(const expr_value &c, const expr_value &a, const expr_value &b);
// One- and two-argument functions by token code.
expr_value expr_function1(ExprEval *ev, int fn, const expr_value &a);
expr_value expr_function2(ExprEval *ev, int fn, const expr_value &a, const expr_value &b);
expr_value expr_round(const expr_value &x, const expr_value &n, const expr_value &mode);
expr_value expr_time_now();
expr_value expr_date_today();
expr_value expr_date_of(const expr_value &y, const expr_value &m, const expr_value &d);
expr_value expr_utc_now();
expr_value expr_utc_of(const expr_value *args);  // six values
// fmin / fmax (kTokFmin, kTokFmax) and a variable through its hook.
expr_value expr_hook_value(ExprEval *ev, int which, const expr_value &name);
void expr_assign(const expr_value &target, const expr_value &value);
// A subscript: an integer, a real truncated, a string read as an integer.
int32_t expr_index(const expr_value &a);
// One more regular expression / range of an "in" test on `left`; updates in_result.
void expr_in_regex(ExprSem *acc, const expr_value &program);
void expr_in_range(ExprSem *acc, const expr_value &low, const expr_value &high);

#endif
