/* The role-condition grammar: the LALR(1) grammar of the conditions that roles put on the rows of
 * one table. A condition compares expressions over the table's columns and literals and joins
 * comparisons with AND, OR and parentheses:
 *
 *     qty * price > 1000 AND (status = 'open' OR status = 'held')
 *
 * AND binds tighter than OR; "*", "/" and "\" bind tighter than "+", "-" and "&"; every binary
 * operator associates to the left. A minus sign belongs to a numeric literal only: "a = -5"
 * compares with minus five, "-b" is an error, and "a - 5" subtracts.
 *
 * The actions build the logical search conditions and value expressions of the SQL engine. Every
 * node an action makes goes to the head of its ownership list in the context and leaves it again
 * when a later action makes it the operand of another node, so that after a failure the lists
 * hold exactly what must be deleted. The build checks that bison finds no conflict and the size
 * of the automaton.
 */
%require "3.8"
%define api.prefix {sql_role_yy}
%define api.pure full
%define api.value.type {SQLRoleValue}
%define api.token.prefix {TK_ROLE_}
%parse-param {SQLRoleGrammarContext *ctx}
%lex-param {SQLRoleGrammarContext *ctx}
%expect 0

%code requires {
#include "db/lib/sql/Statement/SQLRoleGrammar.h"
}

%code {
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/String.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTSC/SQLVTSCColumnRef.h"
#include "db/lib/sql/VTSC/SQLVTSCComparison.h"
#include "db/lib/sql/VTSC/SQLVTSCConnectives.h"
#include "db/lib/sql/VTSC/SQLVTSCDyadicOperator.h"
#include "db/lib/sql/VTSC/SQLVTSCFunction.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/VTSC/SQLVTSCParameterRef.h"
#include "db/lib/sql/VTSC/SQLVTSCRealConst.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"
#include "db/lib/sql/VTSC/SQLVTSCStringConst.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

/* The stacks grow through yyoverflow, which leaves the parser's own exhaustion label unused. */
#pragma GCC diagnostic ignored "-Wunused-label"

static_assert(sizeof(SQLRoleValue) == 8, "a semantic value is 8 bytes");

/* The parser's stacks start in its own frame and are enlarged by SQLRoleGrowStacks. */
#define YYINITDEPTH kSQLRoleGrammarInitialDepth
#define yyoverflow(message, states, stateBytes, values, valueBytes, room) \
    SQLRoleGrowStacks(ctx, states, stateBytes, values, valueBytes, room)

/* Enlarges both stacks, full at *room entries, to twice the room, at most
   kSQLRoleGrammarMaxDepth entries; the entries in use are copied and the previous enlarged blocks
   freed. At the limit the stacks stay as they are, and the parser then gives up (returns 1).
   std::bad_alloc when the blocks cannot be had (the context keeps its earlier blocks). */
template <typename State, typename Size>
static void SQLRoleGrowStacks(SQLRoleGrammarContext *ctx, State **states, Size stateBytes,
                              SQLRoleValue **values, Size valueBytes, Size *room) {
    if (*room >= kSQLRoleGrammarMaxDepth) return;
    const Size grown = *room * 2 < kSQLRoleGrammarMaxDepth ? *room * 2 : kSQLRoleGrammarMaxDepth;
    std::unique_ptr<char[]> newStates(new char[static_cast<size_t>(grown) * sizeof(State)]);
    std::unique_ptr<char[]> newValues(new char[static_cast<size_t>(grown) * sizeof(SQLRoleValue)]);
    std::memcpy(newStates.get(), *states, static_cast<size_t>(stateBytes));
    std::memcpy(newValues.get(), *values, static_cast<size_t>(valueBytes));
    delete[] ctx->states;
    delete[] ctx->values;
    ctx->states = newStates.release();
    ctx->values = newValues.release();
    *states = reinterpret_cast<State *>(ctx->states);
    *values = reinterpret_cast<SQLRoleValue *>(ctx->values);
    *room = grown;
}

static int sql_role_yylex(SQLRoleValue *value, SQLRoleGrammarContext *ctx);
static void sql_role_yyerror(SQLRoleGrammarContext *ctx, const char *);

/* A place at the head of one ownership list, reserved before the node that fills it is made, so
   that keeping the node cannot fail once it exists. Unless filled it leaves the list again. */
template <class L>
class SQLRoleSlot {
  public:
    explicit SQLRoleSlot(L *list) : list_(list) { list_->Prepend(nullptr); }
    SQLRoleSlot(const SQLRoleSlot &) = delete;
    SQLRoleSlot &operator=(const SQLRoleSlot &) = delete;
    ~SQLRoleSlot() {
        if (filled_) return;
        list_->First();
        list_->RemoveCurrent();
    }
    /* Puts `node` in the reserved place (still the head: nothing is prepended meanwhile). */
    template <class T>
    T *Fill(T *node) {
        list_->First();
        list_->SetCurrent(node);
        filled_ = true;
        return node;
    }

  private:
    L *list_;
    bool filled_ = false;
};

/* Takes `node` out of `list` (it then belongs to the node that consumed it). The operands an
   action consumes are the newest entries, so the search stops near the head. */
template <class L, class T>
static void SQLRoleUnlink(L *list, T *node) {
    for (int more = list->First(); more; more = list->Next()) {
        if (*list->Current() == node) {
            list->RemoveCurrent();
            return;
        }
    }
}

/* The bytes of a token as a text. */
static String SQLRoleTokenText(SQLRoleGrammarContext *ctx, const SQLRoleValue &token) {
    return String(ctx->scanner.text + token.token.start, static_cast<int>(token.token.length));
}

/* The operator depth of a node made of `left` and `right`: one more than the deeper of them.
   Past kSQLMaxOperatorDepth nested or chained operators the parse fails as at a token the parser
   refuses (QR000 naming the token it stopped at), so that every later walk of the tree stays
   shallow. */
static int32_t SQLRoleOperatorDepth(SQLRoleGrammarContext *ctx, const SQLVTObject *left,
                                    const SQLVTObject *right) {
    const int32_t deeper =
        left->operatorDepth > right->operatorDepth ? left->operatorDepth : right->operatorDepth;
    if (deeper >= kSQLMaxOperatorDepth) sql_role_yyerror(ctx, nullptr);
    return deeper + 1;
}

/* AND (isAnd) or OR of two conditions, which flatten into it. A chain grows in place: an operand
   that is already that connective takes the other one (appended, or put in front), so that a
   chain of n terms is built in time linear in n. */
static SQLVTSCSearchCond *SQLRoleConnective(SQLRoleGrammarContext *ctx, bool isAnd,
                                            SQLRoleValue left, SQLRoleValue right) {
    auto *l = static_cast<SQLVTSCSearchCond *>(left.object);
    auto *r = static_cast<SQLVTSCSearchCond *>(right.object);
    const int32_t depth = SQLRoleOperatorDepth(ctx, l, r);
    SQLRoleSlot<pSQLVTSCSearchCondList> slot(ctx->conditions);
    SQLRoleUnlink(ctx->conditions, l);
    SQLRoleUnlink(ctx->conditions, r);
    pSQLVTSCSearchCondList *leftChain = nullptr;
    pSQLVTSCSearchCondList *rightChain = nullptr;
    if (isAnd) {
        if (auto *a = dynamic_cast<SQLVTSCAnd *>(l)) leftChain = a->GetOperands();
        else if (auto *b = dynamic_cast<SQLVTSCAnd *>(r)) rightChain = b->GetOperands();
    } else {
        if (auto *a = dynamic_cast<SQLVTSCOr *>(l)) leftChain = a->GetOperands();
        else if (auto *b = dynamic_cast<SQLVTSCOr *>(r)) rightChain = b->GetOperands();
    }
    SQLVTSCSearchCond *node;
    if (leftChain != nullptr) {
        /* The right operand (or its operands) joins the chain; on failure what it still holds is
           deleted with it, and the chain with what it took. */
        std::unique_ptr<SQLVTSCSearchCond> chain(l);
        try {
            if (isAnd)
                r->AddToAndList(leftChain);
            else
                r->AddToOrList(leftChain);
        } catch (...) {
            delete r;
            throw;
        }
        node = chain.release();
    } else if (rightChain != nullptr) {
        std::unique_ptr<SQLVTSCSearchCond> chain(r);
        std::unique_ptr<SQLVTSCSearchCond> first(l);
        rightChain->Prepend(l);
        first.release();
        chain->lineNumber = l->lineNumber;
        node = chain.release();
    } else {
        /* Create owns both from here on, also when it fails. */
        node = isAnd ? static_cast<SQLVTSCSearchCond *>(SQLVTSCAnd::Create(l, r))
                     : static_cast<SQLVTSCSearchCond *>(SQLVTSCOr::Create(l, r));
    }
    node->operatorDepth = depth;
    return slot.Fill(node);
}

/* A row of one expression, which then owns it. */
static std::unique_ptr<SQLVTSCRowValueConstr> SQLRoleRow(SQLRoleGrammarContext *ctx,
                                                         SQLRoleValue value) {
    auto *expression = static_cast<SQLVTSCValueExpr *>(value.object);
    std::unique_ptr<SQLVTSCRowValueConstr> row(new SQLVTSCGenericRowValueConstr());
    row->AppendValue(expression);
    SQLRoleUnlink(ctx->expressions, expression);
    return row;
}

/* The comparison `code` of two expressions, each as a row of one. */
static SQLVTSCSearchCond *SQLRoleComparison(SQLRoleGrammarContext *ctx, SQLRoleValue left,
                                            int code, SQLRoleValue right) {
    SQLRoleSlot<pSQLVTSCSearchCondList> slot(ctx->conditions);
    /* A comparison is no operator of its own, but carries the depth of its deeper side. */
    const int32_t leftDepth = static_cast<SQLVTSCValueExpr *>(left.object)->operatorDepth;
    const int32_t rightDepth = static_cast<SQLVTSCValueExpr *>(right.object)->operatorDepth;
    std::unique_ptr<SQLVTSCRowValueConstr> l = SQLRoleRow(ctx, left);
    std::unique_ptr<SQLVTSCRowValueConstr> r = SQLRoleRow(ctx, right);
    SQLVTSCSearchCond *node = new SQLVTSCComparison(l.get(), code, r.get());
    l.release();
    r.release();
    node->operatorDepth = leftDepth > rightDepth ? leftDepth : rightDepth;
    return slot.Fill(node);
}

/* The binary operator of token `oper` over two expressions. */
static SQLVTSCValueExpr *SQLRoleOperator(SQLRoleGrammarContext *ctx, int oper, SQLRoleValue left,
                                         SQLRoleValue right) {
    SQLRoleSlot<pSQLVTSCValueExprList> slot(ctx->expressions);
    auto *l = static_cast<SQLVTSCValueExpr *>(left.object);
    auto *r = static_cast<SQLVTSCValueExpr *>(right.object);
    const int32_t depth = SQLRoleOperatorDepth(ctx, l, r);
    SQLVTSCValueExpr *node = nullptr;
    switch (oper) {
        case SQL_ROLE_PLUS: node = new SQLVTSCAdd(l, r); break;
        case SQL_ROLE_MINUS: node = new SQLVTSCSubtract(l, r); break;
        case SQL_ROLE_CONCAT: node = new SQLVTSCConcatenate(l, r); break;
        case SQL_ROLE_MULTIPLY: node = new SQLVTSCMultiply(l, r); break;
        case SQL_ROLE_DIVIDE: node = new SQLVTSCDivide(l, r); break;
        default: node = new SQLVTSCModulo(l, r); break;
    }
    node->operatorDepth = depth;
    SQLRoleUnlink(ctx->expressions, l);
    SQLRoleUnlink(ctx->expressions, r);
    return slot.Fill(node);
}

/* A leaf expression, made by `make` once its place in the list is reserved. */
template <class Make>
static SQLVTSCValueExpr *SQLRoleLeaf(SQLRoleGrammarContext *ctx, Make make) {
    SQLRoleSlot<pSQLVTSCValueExprList> slot(ctx->expressions);
    return slot.Fill(make());
}

/* The column named by the identifier token: a column reference (level 0), read through
   ML_ONE_LANG in the data language when it is a multi-language column. "QR002" when the table has
   no such column. */
static SQLVTSCValueExpr *SQLRoleColumn(SQLRoleGrammarContext *ctx, SQLRoleValue token) {
    const String name = SQLRoleTokenText(ctx, token);
    const int index = ctx->table->GetSchema()->FindColumn(name.Text());
    if (index < 0)
        throw SQLException("QR002", 217,
                           String("Table ") + ctx->table->GetTableName() + " has no column '" +
                               name + "'");
    const SQLColumnDescriptor *descriptor = ctx->table->GetColumnDescriptor(index);
    return SQLRoleLeaf(ctx, [&]() -> SQLVTSCValueExpr * {
        std::unique_ptr<SQLVTSCValueExpr> column(new SQLVTSCColumnRef(*descriptor, 0, index));
        if (descriptor->GetType() != ZSQL_ML_STRING) return column.release();
        std::unique_ptr<SQLVTSCValueExpr> language(new SQLVTSCParameterRef(ctx->dataLanguage));
        std::unique_ptr<SQLVTSCMLOneLang> wrapper(new SQLVTSCMLOneLang(nullptr, language.get()));
        language.release();
        wrapper->AddArgument(column.release()); /* deletes the column when it fails */
        if (ctx->dataLanguageUsed != nullptr) *ctx->dataLanguageUsed = 1;
        return wrapper.release();
    });
}

/* An integer literal, negated after a minus sign. "QR001" above 2147483647. */
static SQLVTSCValueExpr *SQLRoleInteger(SQLRoleGrammarContext *ctx, int minus,
                                        SQLRoleValue token) {
    const String text = SQLRoleTokenText(ctx, token);
    errno = 0;
    const long value = std::strtol(text.Text(), nullptr, 10);
    if (errno == ERANGE || value > INT32_MAX)
        throw SQLException("QR001", 217, String("Integer literal ") + text + " is out of range");
    const int32_t number = static_cast<int32_t>(minus ? -value : value);
    return SQLRoleLeaf(ctx, [&]() { return new SQLVTSCIntegerConst(number); });
}

/* A real literal, read with the point as the decimal separator whatever the process's locale,
   negated after a minus sign. "QR001" when the conversion reports ERANGE. */
static SQLVTSCValueExpr *SQLRoleReal(SQLRoleGrammarContext *ctx, int minus, SQLRoleValue token) {
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    const String text = SQLRoleTokenText(ctx, token);
    errno = 0;
    const double value = c != static_cast<locale_t>(0) ? strtod_l(text.Text(), nullptr, c)
                                                       : std::strtod(text.Text(), nullptr);
    if (errno == ERANGE)
        throw SQLException("QR001", 217, String("Real literal ") + text + " is out of range");
    const double number = minus ? -value : value;
    return SQLRoleLeaf(ctx, [&]() { return new SQLVTSCRealConst(number); });
}

/* A string literal: the bytes between its quotes, a doubled quote standing for one. */
static SQLVTSCValueExpr *SQLRoleString(SQLRoleGrammarContext *ctx, SQLRoleValue token) {
    const char *bytes = ctx->scanner.text + token.token.start;
    const uint32_t length = token.token.length;
    const char quote = bytes[0];
    std::unique_ptr<char[]> text(new char[length]);
    uint32_t n = 0;
    for (uint32_t i = 1; i + 1 < length; ++i) {
        text[n++] = bytes[i];
        if (bytes[i] == quote) ++i; /* the first of a doubled pair */
    }
    return SQLRoleLeaf(ctx, [&]() {
        return new SQLVTSCStringConst(static_cast<int>(n), text.get());
    });
}
}

%token AND 258 OR 259 CONCAT 260 "&" MULTIPLY 261 "*" MODULO 262 "\\" EQUAL 263 "="
%token GREATER 264 ">" GREATER_OR_EQUAL 265 ">=" IDENTIFIER 266 LEFT_PAREN 267 "("
%token LESS 268 "<" LESS_OR_EQUAL 269 "<=" MINUS 270 "-" NOT_EQUAL 271 "<>" PLUS 272 "+"
%token RIGHT_PAREN 273 ")" DIVIDE 274 "/" STRING 275 INTEGER 276 REAL 277 UNUSED_TOKEN 278

%left OR
%left AND
%left "+" "-" "&"
%left "*" "/" "\\"

%%

role_condition
    : condition
        { ctx->result = static_cast<SQLVTSCSearchCond *>($1.object); }
    ;

condition
    : condition AND condition
        { $$.object = SQLRoleConnective(ctx, true, $1, $3); }
    | condition OR condition
        { $$.object = SQLRoleConnective(ctx, false, $1, $3); }
    | "(" condition ")"
        { $$ = $2; }
    | expression comparison_operator expression
        { $$.object = SQLRoleComparison(ctx, $1, $2.number, $3); }
    ;

comparison_operator
    : "="  { $$.number = 0; }
    | "<>" { $$.number = 1; }
    | "<"  { $$.number = 2; }
    | ">"  { $$.number = 3; }
    | "<=" { $$.number = 4; }
    | ">=" { $$.number = 5; }
    ;

expression
    : expression "+" expression
        { $$.object = SQLRoleOperator(ctx, SQL_ROLE_PLUS, $1, $3); }
    | expression "-" expression
        { $$.object = SQLRoleOperator(ctx, SQL_ROLE_MINUS, $1, $3); }
    | expression "&" expression
        { $$.object = SQLRoleOperator(ctx, SQL_ROLE_CONCAT, $1, $3); }
    | expression "*" expression
        { $$.object = SQLRoleOperator(ctx, SQL_ROLE_MULTIPLY, $1, $3); }
    | expression "/" expression
        { $$.object = SQLRoleOperator(ctx, SQL_ROLE_DIVIDE, $1, $3); }
    | expression "\\" expression
        { $$.object = SQLRoleOperator(ctx, SQL_ROLE_MODULO, $1, $3); }
    | "(" expression ")"
        { $$ = $2; }
    | IDENTIFIER
        { $$.object = SQLRoleColumn(ctx, $1); }
    | signed_integer
    | signed_real
    | STRING
        { $$.object = SQLRoleString(ctx, $1); }
    ;

signed_integer
    : optional_minus INTEGER
        { $$.object = SQLRoleInteger(ctx, $1.number, $2); }
    ;

signed_real
    : optional_minus REAL
        { $$.object = SQLRoleReal(ctx, $1.number, $2); }
    ;

optional_minus
    : "-"     { $$.number = 1; }
    | %empty  { $$.number = 0; }
    ;

%%

/* The scanner's codes are the grammar's. */
constexpr bool SQLRoleSameCode(int scanner, int grammar) {
    return scanner == grammar;
}
static_assert(SQLRoleSameCode(SQL_ROLE_AND, TK_ROLE_AND) &&
                  SQLRoleSameCode(SQL_ROLE_OR, TK_ROLE_OR) &&
                  SQLRoleSameCode(SQL_ROLE_CONCAT, TK_ROLE_CONCAT) &&
                  SQLRoleSameCode(SQL_ROLE_MULTIPLY, TK_ROLE_MULTIPLY) &&
                  SQLRoleSameCode(SQL_ROLE_MODULO, TK_ROLE_MODULO) &&
                  SQLRoleSameCode(SQL_ROLE_EQUAL, TK_ROLE_EQUAL) &&
                  SQLRoleSameCode(SQL_ROLE_GREATER, TK_ROLE_GREATER) &&
                  SQLRoleSameCode(SQL_ROLE_GREATER_OR_EQUAL, TK_ROLE_GREATER_OR_EQUAL) &&
                  SQLRoleSameCode(SQL_ROLE_IDENTIFIER, TK_ROLE_IDENTIFIER) &&
                  SQLRoleSameCode(SQL_ROLE_LEFT_PAREN, TK_ROLE_LEFT_PAREN) &&
                  SQLRoleSameCode(SQL_ROLE_LESS, TK_ROLE_LESS) &&
                  SQLRoleSameCode(SQL_ROLE_LESS_OR_EQUAL, TK_ROLE_LESS_OR_EQUAL) &&
                  SQLRoleSameCode(SQL_ROLE_MINUS, TK_ROLE_MINUS) &&
                  SQLRoleSameCode(SQL_ROLE_NOT_EQUAL, TK_ROLE_NOT_EQUAL) &&
                  SQLRoleSameCode(SQL_ROLE_PLUS, TK_ROLE_PLUS) &&
                  SQLRoleSameCode(SQL_ROLE_RIGHT_PAREN, TK_ROLE_RIGHT_PAREN) &&
                  SQLRoleSameCode(SQL_ROLE_DIVIDE, TK_ROLE_DIVIDE) &&
                  SQLRoleSameCode(SQL_ROLE_STRING, TK_ROLE_STRING) &&
                  SQLRoleSameCode(SQL_ROLE_INTEGER, TK_ROLE_INTEGER) &&
                  SQLRoleSameCode(SQL_ROLE_REAL, TK_ROLE_REAL) &&
                  SQLRoleSameCode(SQL_ROLE_UNUSED, TK_ROLE_UNUSED_TOKEN),
              "token codes");

static int sql_role_yylex(SQLRoleValue *value, SQLRoleGrammarContext *ctx) {
    ctx->token = SQLRoleScannerNext(&ctx->scanner);
    value->token.start = ctx->scanner.tokenStart;
    value->token.length = ctx->scanner.tokenLength;
    return ctx->token;
}

/* Bison's own report ("syntax error") is replaced: "QR000" naming the token the parser refused,
   or saying that the text ended too early. */
static void sql_role_yyerror(SQLRoleGrammarContext *ctx, const char *) {
    if (ctx->token <= 0) throw SQLException("QR000", 217, "Unexpected end of condition");
    throw SQLException("QR000", 217,
                       String("Unexpected token '") +
                           String(ctx->scanner.text + ctx->scanner.tokenStart,
                                  static_cast<int>(ctx->scanner.tokenLength)) +
                           "'");
}

int SQLRoleGrammarParse(SQLRoleGrammarContext *ctx) {
    ctx->result = nullptr;
    return sql_role_yyparse(ctx) == 0 ? 0 : 1;
}
