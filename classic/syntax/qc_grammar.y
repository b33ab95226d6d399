/* The grammar of classic statements. Actions build the select parts of the current query as the
 * text is read and call the semantic routines (qc_parse.h) as each construct completes. */
%require "3.8"
%define api.prefix {qc_yy}
%define api.pure full
%expect 0

%code requires {
#include "classic/syntax/qc_parse.h"
}

%union {
    char *text;
    QpOperand *op;
    QpcCondNode *node;
    QpcSelPart *sel;
    long num;
}

%code {
#include <cstring>
#include <ctime>
#include <string>

#include "classic/model/qc_error.h"
#include "classic/syntax/qc_grammar_actions.h"
#include "classic/syntax/qc_scan.h"
#include "classic/run/qp_oper.h"

/* The stack starts with room for 200 states and doubles up to 10000. */
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

static int qc_yylex(QC_YYSTYPE *value) {
    if (qc_start_token != 0) {
        // The token that chooses what the text is (a condition of qc_parse_condition).
        const int start = qc_start_token;
        qc_start_token = 0;
        value->text = nullptr;
        return start;
    }
    int code = qc_next_token();
    value->text = qc_last_token->text;
    return code;
}

static void qc_yyerror(const char *) { qc_syntax_error(); }
}

%token END 0
%token RBRACE 259 LBRACE 260 RPAR 261 LPAR 262 OR 263 AND 264 NOT 265 AMP 266 MINUS 267
%token PLUS 268 BSLASH 269 SLASH 270 STAR 271 SELECT 273 UPDATE 274 DELETE 275 FROM 276
%token WHERE 277 GROUP 278 BY 279 HAVING 280 ORDER 281 ASC 282 DESC 283 EQ 284 NE 285
%token BETWEEN 286 INRANGE 287 ALIKE 288 ESCAPE 289 LIKE 290 IN 291 EXISTS 292 GT 293 HGT 294
%token GE 295 HGE 296 LT 297 HLT 298 LE 299 HLE 300 REFERRED 301 REFERS 302 TO 303 PATH 304
%token UNREF 305 SKIP 306 CLEAR 307 SETUNREF 308 CLEARUNREF 309 DATENUM 310 DATETONUM 311
%token DATE 312 EMPTY 313 TIMESTAMP 320 CURRENT_DATE 321 CURRENT_TIMESTAMP 322 COUNT 323
%token MAX 324 MIN 325 AVG 326 SUM 327 FOR 328 USING 329 LBRACK 330 RBRACK 331 COMMA 332
%token SEMI 333 AS 334 PREPARED 335 SET 336 WITH 337 ROWS 338 RETRY 339 REPEAT 340 LAST 341
%token ROW 342 HINT 344 USE 345 INDEX 346 ON 347 ARRAY 348 FETCHING 349 ALL 350 FIRST 351
%token BUFFER 352 SIZE 353 ORDERED 354 NO 355 HINTS 356 CONDITION_TEXT 357
%token <text> HOSTVAR 314 NAME 315 STRING 316 REAL 317 INTEGER 318 NAMESTAR 319

%type <op> expression primary intlit reallit datefn datelit tslit combined comb_list rhs
%type <op> assigned refvalue subquery_operand
%type <node> condition predicate refpred
%type <num> compop not_opt aggregate dir unref_opt rangeop
%type <text> alias_opt hostvar_opt from_name_opt escape_opt
%type <sel> subquery

%left OR
%left AND
%precedence NOT
%left PLUS MINUS AMP
%left STAR SLASH BSLASH

%%

statement
    : SELECT { qc_begin_statement(QPC_SEL_SELECT); } select_rest
    | UPDATE { qc_begin_statement(QPC_SEL_UPDATE); } table_ref SET assignments where_opt
    | DELETE { qc_begin_statement(QPC_SEL_DELETE); } FROM table_ref where_opt
    | CONDITION_TEXT { Qpc_top->clause_phase = 1; } condition { qc_condition_text_done($3); }
    ;

select_rest
    : for_update_opt select_list from_opt { qc_complete_select(); }
      where_opt group_opt order_opt { qc_end_select(); } set_opt hint_opt
    ;

for_update_opt
    : %empty
    | FOR UPDATE { qc_current_sel->flags |= QPC_SEL_FOR_UPDATE; }
    ;

select_list
    : select_entry
    | select_list COMMA select_entry
    ;

select_entry
    : select_item hostvar_opt { qc_item_target($2); }
    ;

hostvar_opt
    : %empty { $$ = nullptr; }
    | HOSTVAR { $$ = $1; }
    ;

select_item
    : NAME { qc_add_item(1, 0, $1); }
    | STAR { qc_add_item(3, 0, nullptr); }
    | NAMESTAR { qc_add_item(2, 0, $1); }
    | aggregate LPAR NAME RPAR { qc_add_item(1, static_cast<int>($1), $3); }
    | COUNT LPAR NAME RPAR { qc_add_item(1, QPC_FN_COUNT, $3); }
    | COUNT LPAR NAMESTAR RPAR { qc_add_item(1, QPC_FN_COUNT, $3); }
    | COUNT LPAR STAR RPAR { qc_add_item(1, QPC_FN_COUNT, nullptr); }
    ;

aggregate
    : MIN { $$ = QPC_FN_MIN; }
    | MAX { $$ = QPC_FN_MAX; }
    | AVG { $$ = QPC_FN_AVG; }
    | SUM { $$ = QPC_FN_SUM; }
    ;

from_opt
    : %empty
    | FROM table_refs
    ;

table_refs
    : table_ref
    | table_refs COMMA table_ref
    ;

table_ref
    : NAME alias_opt table_for_update using_opt { qc_table_ref($1, $2); }
    ;

table_for_update
    : %empty { qc_table_for_update = 0; }
    | FOR UPDATE { qc_table_for_update = 1; }
    ;

alias_opt
    : %empty { $$ = nullptr; }
    | NAME { $$ = $1; }
    ;

using_opt
    : %empty
    | USING HOSTVAR
    ;

assignments
    : assignment
    | assignments COMMA assignment
    ;

assignment
    : NAME EQ assigned { qc_assignment_made(qc_set_column($1, $3), $1); }
    ;

assigned
    : intlit
    | reallit
    | STRING { $$ = qc_string_operand($1); }
    | HOSTVAR { $$ = qc_hostvar_operand($1); }
    | datefn
    | datelit
    | tslit
    ;

where_opt
    : %empty
    | WHERE { Qpc_top->clause_phase = 1; } condition { qc_set_where($3); }
    ;

condition
    : condition OR condition { $$ = qc_join($1, $3, 0); }
    | condition AND condition { $$ = qc_join($1, $3, 1); }
    | NOT { qc_not_parity ^= 1; } condition %prec NOT
      { qc_not_parity ^= 1; $$ = qc_and_member($3); }
    | LPAR condition RPAR { $$ = qc_and_member($2); }
    | predicate { $$ = qc_condition_made($1); }
    | refpred { $$ = qc_condition_made($1); }
    ;

predicate
    : expression compop rhs { $$ = qc_comparison($1, static_cast<int>($2), $3); }
    | expression not_opt IN LPAR in_start in_values RPAR { $$ = qc_in_done(); }
    | expression not_opt IN LPAR subquery RPAR
      { $$ = qc_in_subquery($1, static_cast<int>($2), $5); }
    | EXISTS LPAR subquery RPAR { $$ = qc_exists($3); }
    | expression not_opt ALIKE STRING escape_opt
      { $$ = qc_alike($1, static_cast<int>($2), $4, $5); }
    | expression not_opt LIKE STRING { $$ = qc_like($1, static_cast<int>($2), $4); }
    | expression not_opt rangeop expression AND expression
      { $$ = qc_range($1, static_cast<int>($2), static_cast<int>($3), $4, $6); }
    ;

in_start
    : %empty { qc_in_begin($<op>-3, static_cast<int>($<num>-2)); }
    ;

rangeop
    : BETWEEN { $$ = QP_OP_BETWEEN; }
    | INRANGE { $$ = QP_OP_INRANGE; }
    ;

escape_opt
    : %empty { $$ = nullptr; }
    | ESCAPE STRING { $$ = $2; }
    ;

not_opt
    : %empty { $$ = 0; }
    | NOT { $$ = 1; }
    ;

in_values
    : in_value
    | in_values COMMA in_value
    ;

in_value
    : INTEGER { qc_in_value(QC_TOK_INTEGER, $1); }
    | REAL { qc_in_value(QC_TOK_REAL, $1); }
    | STRING { qc_in_value(QC_TOK_STRING, $1); }
    | NAME { qc_in_value(QC_TOK_IDENT, $1); }
    ;

compop
    : EQ { $$ = QP_OP_EQ; }
    | NE { $$ = QP_OP_NE; }
    | GT { $$ = QP_OP_GT; }
    | GE { $$ = QP_OP_GE; }
    | LT { $$ = QP_OP_LT; }
    | LE { $$ = QP_OP_LE; }
    | HGT { $$ = 7; }
    | HGE { $$ = 8; }
    | HLT { $$ = 9; }
    | HLE { $$ = 10; }
    ;

rhs
    : expression
    | subquery_operand
    ;

subquery_operand
    : LPAR subquery RPAR { $$ = qc_subquery_operand($2); }
    ;

subquery
    : SELECT { qc_begin_subquery(); } select_item from_opt { qc_complete_select(); }
      where_opt hint_opt { $$ = qc_end_subquery(); }
    ;

refpred
    : refvalue from_name_opt REFERS TO NAME path_opt unref_opt
      { $$ = qc_reference(302, $1, $5, $2, static_cast<int>($7)); }
    | NAME REFERRED BY refvalue path_opt unref_opt
      { $$ = qc_reference(301, $4, $1, nullptr, static_cast<int>($6)); }
    ;

from_name_opt
    : %empty { $$ = nullptr; }
    | FROM NAME { $$ = $2; }
    ;

refvalue
    : intlit
    | reallit
    | STRING { $$ = qc_string_operand($1); }
    | combined
    | HOSTVAR { $$ = qc_hostvar_operand($1); }
    | datefn
    | datelit
    | tslit
    | EMPTY { $$ = qc_long_operand(0); }
    | NAME { $$ = qc_reference_name($1); }
    ;

path_opt
    : %empty { qc_path_begin(); }
    | PATH { qc_path_begin(); } path_names
    ;

path_names
    : NAME { qc_path_name($1); }
    | path_names COMMA NAME { qc_path_name($3); }
    ;

unref_opt
    : %empty { $$ = 0; }
    | UNREF SKIP { $$ = 23; }
    | UNREF CLEAR { $$ = 24; }
    | UNREF SETUNREF { $$ = 25; }
    | UNREF CLEARUNREF { $$ = 26; }
    ;

expression
    : LPAR expression RPAR { $$ = $2; }
    | expression PLUS expression { $$ = make_sub_expr($1, $3, QP_OP_ADD); }
    | expression MINUS expression { $$ = make_sub_expr($1, $3, QP_OP_SUB); }
    | expression AMP expression { $$ = make_sub_expr($1, $3, QP_OP_CONCAT); }
    | expression STAR expression { $$ = make_sub_expr($1, $3, QP_OP_MUL); }
    | expression SLASH expression { $$ = make_sub_expr($1, $3, QP_OP_DIV); }
    | expression BSLASH expression { $$ = make_sub_expr($1, $3, QP_OP_MOD); }
    | primary
    | primary LPAR expression RPAR { $$ = qc_subscript($1, $3, nullptr, nullptr); }
    | primary LPAR expression SEMI expression RPAR { $$ = qc_subscript($1, $3, nullptr, $5); }
    | primary LPAR expression COMMA expression RPAR { $$ = qc_subscript($1, $3, $5, nullptr); }
    | primary LPAR expression COMMA expression SEMI expression RPAR
      { $$ = qc_subscript($1, $3, $5, $7); }
    ;

primary
    : intlit
    | reallit
    | STRING { $$ = qc_string_operand($1); }
    | NAME { $$ = qc_column_operand($1); }
    | aggregate LPAR NAME RPAR { $$ = qc_aggregate_operand(static_cast<int>($1), $3); }
    | COUNT LPAR NAME RPAR { $$ = qc_aggregate_operand(QPC_FN_COUNT, $3); }
    | COUNT LPAR NAMESTAR RPAR { $$ = qc_aggregate_operand(QPC_FN_COUNT, $3); }
    | COUNT LPAR STAR RPAR { $$ = qc_aggregate_operand(QPC_FN_COUNT, nullptr); }
    | combined
    | HOSTVAR { $$ = qc_hostvar_operand($1); }
    | datefn
    | datelit
    | tslit
    | CURRENT_DATE { $$ = qc_current_operand(0); }
    | CURRENT_TIMESTAMP { $$ = qc_current_operand(1); }
    | EMPTY { $$ = qc_long_operand(0); }
    ;

intlit
    : INTEGER { $$ = qc_integer_operand($1, 0); }
    | MINUS INTEGER { $$ = qc_integer_operand($2, 1); }
    ;

reallit
    : REAL { $$ = qc_real_operand($1, 0); }
    | MINUS REAL { $$ = qc_real_operand($2, 1); }
    ;

datefn
    : DATENUM LPAR RPAR { $$ = qc_today_operand(); }
    | DATETONUM LPAR INTEGER COMMA INTEGER COMMA INTEGER RPAR
      { $$ = qc_date_operand($3, $5, $7, 0); }
    | DATE STRING { $$ = qc_date_string_operand($2); }
    ;

datelit
    : DATE LPAR RPAR { $$ = qc_today_operand(); }
    | DATE LPAR INTEGER COMMA INTEGER COMMA INTEGER RPAR { $$ = qc_date_operand($3, $5, $7, 1); }
    ;

tslit
    : TIMESTAMP STRING { $$ = qc_timestamp_operand($2); }
    ;

combined
    : LBRACE RBRACE { $$ = qc_combined_operand(nullptr); }
    | LBRACE comb_list RBRACE { $$ = qc_combined_operand($2); }
    ;

comb_list
    : expression { $$ = qc_combined_add(nullptr, $1); }
    | comb_list COMMA expression { $$ = qc_combined_add($1, $3); }
    ;

group_opt
    : %empty { qc_group_done(0); }
    | GROUP BY group_names { qc_group_done(1); } having_opt
    ;

group_names
    : NAME { qc_group_item($1); }
    | group_names COMMA NAME { qc_group_item($3); }
    ;

having_opt
    : %empty
    | HAVING { Qpc_top->clause_phase = 2; } condition { qc_current_sel->having = qc_top_chain($3); }
    ;

order_opt
    : %empty
    | ORDER BY order_items retry_opt
    ;

order_items
    : order_item
    | order_items COMMA order_item
    ;

order_item
    : NAME dir { qc_order_item($1, 0, static_cast<int>($2)); }
    | INTEGER dir { qc_order_item($1, 1, static_cast<int>($2)); }
    ;

dir
    : %empty { $$ = 0; }
    | ASC { $$ = 0; }
    | DESC { $$ = 1; }
    ;

retry_opt
    : %empty
    | WITH RETRY { qc_retry(0); }
    | WITH RETRY REPEAT LAST ROW { qc_retry(1); }
    ;

set_opt
    : %empty
    | AS prepared_opt SET rows_opt
    ;

prepared_opt
    : %empty
    | PREPARED { qc_current_sel->flags |= QPC_SEL_PREPARED; }
    ;

rows_opt
    : %empty
    | WITH intlit ROWS { qc_current_sel->row_count = $2; }
    | WITH HOSTVAR ROWS { qc_current_sel->row_count = qc_hostvar_operand($2); }
    ;

hint_opt
    : %empty
    | HINT { qc_hints_begin(); } hints
    ;

hints
    : hint
    | hints AND hint
    ;

hint
    : USE INDEX { qc_index_numbers_clear(); } index_numbers ON NAME dir_opt
    | ALL ROWS { qc_hint_row_mode(2); }
    | FIRST ROWS { qc_hint_row_mode(1); }
    | ARRAY FETCHING { qc_hint_array_fetch(1); }
    | NO ARRAY FETCHING { qc_hint_array_fetch(0); }
    | ARRAY SIZE INTEGER { qc_hint_array_size($3); }
    | BUFFER INTEGER ROWS { qc_hint_buffer($2); }
    | STRING { qc_hint_string($1); }
    | ORDERED { qc_hint_flag(0x40, "Hint 'ordered' already specified"); }
    | NO HINTS { qc_hint_flag(0x80, "Hint 'no hints' already specified"); }
    ;

index_numbers
    : INTEGER { qc_index_number($1); }
    | index_numbers COMMA INTEGER { qc_index_number($3); }
    ;

dir_opt
    : %empty { qc_index_hint($<text>0, 0); }
    | ASC { qc_index_hint($<text>0, 1); }
    | DESC { qc_index_hint($<text>0, 2); }
    ;

%%

int qc_grammar_parse(void) { return qc_yyparse(); }
