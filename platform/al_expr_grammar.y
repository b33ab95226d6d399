/* The grammar of the expression language. Values are computed in the reductions; there is no
 * syntax tree, and every operand is evaluated (no short-circuit, both branches of ?:). */
%require "3.0"
%define api.prefix {expr_yy}
%define api.pure full
%define api.value.type {ExprSem}
%define api.token.prefix {TK_}
%parse-param {ExprEval *ev}
%lex-param {ExprEval *ev}

%code requires {
#include "platform/al_expr_internal.h"
}

%code {
#include <cstring>

/* The parser keeps at most 200 states; a deeper nesting is a syntax error. */
#define YYINITDEPTH 200
#define YYMAXDEPTH 200

/* Tokens come from the block through the evaluator's lexer. */
#undef yylex
#define yylex expr_lex

/* Errors are reported once by the caller of the parser. */
static void expr_yyerror(ExprEval *, const char *) {}
}

%token STR 258 NAME 259 INT 260 REAL 261 RE 262 DOLLAR 263 TRUE 264 FALSE 265 ASSIGN 266
%token VAL 268 ABS 269 ACOS 270 AND 271 ASC 272 ASIN 273 ATAN 274 CHR 275 COS 276 COSH 277
%token DATE 278 UTC 279 EDIT 280 EXP 281 IN 282 INTFN 283 LEN 284 LOG 285 LOG10 286 MAX 287
%token MIN 288 NOT 289 OR 290 PI 291 POS 292 POW 293 ROUND 294 RPOS 295 STRFN 296 STRIP 297
%token TAN 298 TANH 299 TIME 300 SIN 301 SINH 302 SQRT 303 COMMA 304 LPAREN 305 RPAREN 306
%token LBRACKET 307 RBRACKET 308 SEMICOLON 309 FMIN 310 FMAX 311 COLON 312 QUESTION 313
%token GT 314 LT 315 GE 316 LE 317 NE 318 EQ 319 MINUS 320 PLUS 321 AMP 322 BACKSLASH 323
%token SLASH 324 STAR 325 CARET 326

/* Loosest first. */
%right QUESTION COLON
%left OR
%left AND
%precedence NOT
%nonassoc EQ NE GT GE LT LE
%left PLUS MINUS
%left AMP
%left STAR SLASH BACKSLASH
%left CARET
%precedence UNARY

%%

input
    : statement                 { ev->result = $1.v; }
    | input COMMA statement     { ev->result = $3.v; }
    ;

statement
    : e                         { $$ = $1; }
    | ref ASSIGN e              { expr_assign($1.v, $3.v); $$ = $3; }
    ;

/* A variable reference: the name, its indices and, last, the ";" part or -1. */
ref
    : NAME                      { $$ = $1; $$.v.subscript_count = 0; }
    | NAME LPAREN indices RPAREN
        {
            $$ = $1;
            std::memcpy($$.v.subscript, $3.v.subscript, sizeof $$.v.subscript);
            $$.v.subscript_count = $3.v.subscript_count;
            if ($$.v.subscript_count >= EXPR_MAX_SUBSCRIPTS) YYABORT;
            $$.v.subscript[$$.v.subscript_count++] = -1;
        }
    | NAME LPAREN indices SEMICOLON e RPAREN
        {
            $$ = $1;
            std::memcpy($$.v.subscript, $3.v.subscript, sizeof $$.v.subscript);
            $$.v.subscript_count = $3.v.subscript_count;
            if ($$.v.subscript_count >= EXPR_MAX_SUBSCRIPTS) YYABORT;
            $$.v.subscript[$$.v.subscript_count++] = expr_index($5.v);
        }
    ;

indices
    : e
        {
            $$.v = expr_make_int(0);
            $$.v.subscript[0] = expr_index($1.v);
            $$.v.subscript_count = 1;
        }
    | indices COMMA e
        {
            $$ = $1;
            if ($$.v.subscript_count >= EXPR_MAX_SUBSCRIPTS) YYABORT;
            $$.v.subscript[$$.v.subscript_count++] = expr_index($3.v);
        }
    ;

e
    : e OR e                    { $$.v = expr_binary(ev, TK_OR, $1.v, $3.v); }
    | e AND e                   { $$.v = expr_binary(ev, TK_AND, $1.v, $3.v); }
    | NOT e                     { $$.v = expr_unary(TK_NOT, $2.v); }
    | e EQ e                    { $$.v = expr_binary(ev, TK_EQ, $1.v, $3.v); }
    | e NE e                    { $$.v = expr_binary(ev, TK_NE, $1.v, $3.v); }
    | e GT e                    { $$.v = expr_binary(ev, TK_GT, $1.v, $3.v); }
    | e GE e                    { $$.v = expr_binary(ev, TK_GE, $1.v, $3.v); }
    | e LT e                    { $$.v = expr_binary(ev, TK_LT, $1.v, $3.v); }
    | e LE e                    { $$.v = expr_binary(ev, TK_LE, $1.v, $3.v); }
    | e PLUS e                  { $$.v = expr_binary(ev, TK_PLUS, $1.v, $3.v); }
    | e MINUS e                 { $$.v = expr_binary(ev, TK_MINUS, $1.v, $3.v); }
    | e AMP e                   { $$.v = expr_binary(ev, TK_AMP, $1.v, $3.v); }
    | e STAR e                  { $$.v = expr_binary(ev, TK_STAR, $1.v, $3.v); }
    | e SLASH e                 { $$.v = expr_binary(ev, TK_SLASH, $1.v, $3.v); }
    | e BACKSLASH e             { $$.v = expr_binary(ev, TK_BACKSLASH, $1.v, $3.v); }
    | e CARET e                 { $$.v = expr_binary(ev, TK_CARET, $1.v, $3.v); }
    | MINUS e %prec UNARY       { $$.v = expr_unary(TK_MINUS, $2.v); }
    | PLUS e %prec UNARY        { $$.v = expr_unary(TK_PLUS, $2.v); }
    | e QUESTION e COLON e      { $$.v = expr_conditional($1.v, $3.v, $5.v); }
    | operand                   { $$ = $1; }
    ;

/* The left side of "in": a primary or another "in" test. */
operand
    : primary                   { $$ = $1; }
    | regex_test                { $$.v = expr_make_int($1.in_result); }
    | range_test                { $$.v = expr_make_int($1.in_result); }
    ;

regex_test
    : operand IN RE             { $$ = $1; $$.in_result = 0; expr_in_regex(&$$, $3.v); }
    | regex_test RE             { $$ = $1; expr_in_regex(&$$, $2.v); }
    ;

range_test
    : operand IN LBRACKET e COMMA e RBRACKET
        { $$ = $1; $$.in_result = 0; expr_in_range(&$$, $4.v, $6.v); }
    | range_test LBRACKET e COMMA e RBRACKET
        { $$ = $1; expr_in_range(&$$, $3.v, $5.v); }
    ;

primary
    : INT                       { $$ = $1; }
    | REAL                      { $$ = $1; }
    | STR                       { $$ = $1; }
    | TRUE                      { $$ = $1; }
    | FALSE                     { $$ = $1; }
    | PI                        { $$ = $1; }
    | DOLLAR                    { $$ = $1; }
    | ref                       { $$.v = expr_hook_value(ev, TK_NAME, $1.v); }
    | LPAREN e RPAREN           { $$ = $2; }
    | TIME                      { $$.v = expr_time_now(); }
    | TIME LPAREN RPAREN        { $$.v = expr_time_now(); }
    | DATE                      { $$.v = expr_date_today(); }
    | DATE LPAREN RPAREN        { $$.v = expr_date_today(); }
    | DATE LPAREN e COMMA e COMMA e RPAREN
        { $$.v = expr_date_of($3.v, $5.v, $7.v); }
    | UTC                       { $$.v = expr_utc_now(); }
    | UTC LPAREN RPAREN         { $$.v = expr_utc_now(); }
    | UTC LPAREN e COMMA e COMMA e COMMA e COMMA e COMMA e RPAREN
        {
            const expr_value args[6] = {$3.v, $5.v, $7.v, $9.v, $11.v, $13.v};
            $$.v = expr_utc_of(args);
        }
    | function1 LPAREN e RPAREN { $$.v = expr_function1(ev, $1.v.integer, $3.v); }
    | function2 LPAREN e COMMA e RPAREN
        { $$.v = expr_function2(ev, $1.v.integer, $3.v, $5.v); }
    | ROUND LPAREN e COMMA e COMMA e RPAREN
        { $$.v = expr_round($3.v, $5.v, $7.v); }
    | FMIN LPAREN NAME RPAREN   { $$.v = expr_hook_value(ev, TK_FMIN, $3.v); }
    | FMAX LPAREN NAME RPAREN   { $$.v = expr_hook_value(ev, TK_FMAX, $3.v); }
    ;

/* The lexer gives a keyword token its own code as integer value. */
function1
    : SIN | COS | TAN | SINH | COSH | TANH | ASIN | ACOS | ATAN | EXP | LOG | LOG10 | SQRT
    | ABS | INTFN | VAL | STRFN | LEN | STRIP | ASC | CHR
    ;

function2
    : POW | EDIT | MIN | MAX | POS | RPOS
    ;

%%

/* The token codes of the grammar are those of the compiler. */
#define SAME_CODE(grammar, compiler) (static_cast<int>(TK_##grammar) == static_cast<int>(kTok##compiler))
static_assert(SAME_CODE(STR, Str));
static_assert(SAME_CODE(NAME, Name));
static_assert(SAME_CODE(INT, Int));
static_assert(SAME_CODE(REAL, Real));
static_assert(SAME_CODE(RE, Re));
static_assert(SAME_CODE(DOLLAR, Dollar));
static_assert(SAME_CODE(TRUE, True));
static_assert(SAME_CODE(FALSE, False));
static_assert(SAME_CODE(ASSIGN, Assign));
static_assert(SAME_CODE(VAL, Val));
static_assert(SAME_CODE(ABS, Abs));
static_assert(SAME_CODE(ACOS, Acos));
static_assert(SAME_CODE(AND, And));
static_assert(SAME_CODE(ASC, Asc));
static_assert(SAME_CODE(ASIN, Asin));
static_assert(SAME_CODE(ATAN, Atan));
static_assert(SAME_CODE(CHR, Chr));
static_assert(SAME_CODE(COS, Cos));
static_assert(SAME_CODE(COSH, Cosh));
static_assert(SAME_CODE(DATE, Date));
static_assert(SAME_CODE(UTC, Utc));
static_assert(SAME_CODE(EDIT, Edit));
static_assert(SAME_CODE(EXP, Exp));
static_assert(SAME_CODE(IN, In));
static_assert(SAME_CODE(INTFN, IntFn));
static_assert(SAME_CODE(LEN, Len));
static_assert(SAME_CODE(LOG, Log));
static_assert(SAME_CODE(LOG10, Log10));
static_assert(SAME_CODE(MAX, Max));
static_assert(SAME_CODE(MIN, Min));
static_assert(SAME_CODE(NOT, Not));
static_assert(SAME_CODE(OR, Or));
static_assert(SAME_CODE(PI, Pi));
static_assert(SAME_CODE(POS, Pos));
static_assert(SAME_CODE(POW, Pow));
static_assert(SAME_CODE(ROUND, Round));
static_assert(SAME_CODE(RPOS, Rpos));
static_assert(SAME_CODE(STRFN, StrFn));
static_assert(SAME_CODE(STRIP, Strip));
static_assert(SAME_CODE(TAN, Tan));
static_assert(SAME_CODE(TANH, Tanh));
static_assert(SAME_CODE(TIME, Time));
static_assert(SAME_CODE(SIN, Sin));
static_assert(SAME_CODE(SINH, Sinh));
static_assert(SAME_CODE(SQRT, Sqrt));
static_assert(SAME_CODE(COMMA, Comma));
static_assert(SAME_CODE(LPAREN, LParen));
static_assert(SAME_CODE(RPAREN, RParen));
static_assert(SAME_CODE(LBRACKET, LBracket));
static_assert(SAME_CODE(RBRACKET, RBracket));
static_assert(SAME_CODE(SEMICOLON, Semicolon));
static_assert(SAME_CODE(FMIN, Fmin));
static_assert(SAME_CODE(FMAX, Fmax));
static_assert(SAME_CODE(COLON, Colon));
static_assert(SAME_CODE(QUESTION, Question));
static_assert(SAME_CODE(GT, Gt));
static_assert(SAME_CODE(LT, Lt));
static_assert(SAME_CODE(GE, Ge));
static_assert(SAME_CODE(LE, Le));
static_assert(SAME_CODE(NE, Ne));
static_assert(SAME_CODE(EQ, Eq));
static_assert(SAME_CODE(MINUS, Minus));
static_assert(SAME_CODE(PLUS, Plus));
static_assert(SAME_CODE(AMP, Amp));
static_assert(SAME_CODE(BACKSLASH, Backslash));
static_assert(SAME_CODE(SLASH, Slash));
static_assert(SAME_CODE(STAR, Star));
static_assert(SAME_CODE(CARET, Caret));
