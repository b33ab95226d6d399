/* The SQL grammar: the LALR(1) grammar of query, DELETE and UPDATE statements.
 *
 * Rules are written one production per alternative, in the order of their numbers (the augmented
 * start rule is rule 1, so the first rule below is rule 2). Optional and marker parts are empty
 * rules of named nonterminals (select_start, subquery_start ...), never mid-rule actions, so that
 * every state reached by shifting a token that carries a text reduces without reading further
 * (all but the string of an interval literal, which waits for DAY or SECOND).
 * The only shift/reduce conflicts are those the precedences below settle; the build fails on any
 * other conflict and checks the size of the automaton.
 *
 * The actions keep the grammar state of SQLGrammar.h (saved lines, level flags, the query nesting
 * level, the collected index numbers). Values are SQLTokenValue records; a reduction's value
 * starts as a copy of the first right-hand-side value.
 */
%require "3.8"
%define api.prefix {sql_yy}
%define api.pure full
%define api.value.type {SQLTokenValue}
%define api.token.prefix {TK_}
%define parse.trace
%parse-param {SQLGrammarContext *ctx}
/* Any reduce/reduce conflict is an error of a deterministic parser, whatever %expect says. */
%expect 0

%code requires {
#include "db/lib/sql/Statement/SQLScanner.h"

struct SQLGrammarContext;
}

%code {
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLMarkerExceptions.h"
#include "db/lib/sql/Statement/SQLGrammar.h"
#include "db/lib/sql/Statement/SQLGrammarConditions.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLPTJoin.h"
#include "db/lib/sql/Statement/SQLPTTable.h"
#include "db/lib/sql/Statement/SQLParseAid.h"
#include "db/lib/sql/Statement/SQLGrammarExpressions.h"
#include "db/lib/sql/VTSC/SQLVTSCTrim.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExprList.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/Statement/SQLGrammarQuery.h"
#include "db/lib/sql/Statement/SQLVTHints.h"
#include "db/lib/sql/VTNode/SQLVTMultiJoin.h"
#include "db/lib/sql/VTNode/SQLVTSelectItem.h"
#include "db/lib/sql/VTNode/SQLVTSetClause.h"
#include "db/lib/sql/VTNode/SQLVTSort.h"
#include "db/lib/sql/VTNode/SQLVTUnion.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTSC/SQLVTSCCase.h"
#include "db/lib/sql/VTSC/SQLVTSCComparison.h"
#include "db/lib/sql/VTSC/SQLVTSCEnumDescription.h"
#include "db/lib/sql/VTSC/SQLVTSCTextContent.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSpec.h"
#include "db/lib/sql/VTSC/SQLVTSCConnectives.h"
#include "db/lib/sql/VTSC/SQLVTSCDyadicOperator.h"
#include "db/lib/sql/VTSC/SQLVTSCExists.h"
#include "db/lib/sql/VTSC/SQLVTSCScalarSubquery.h"
#include "db/lib/sql/VTSC/SQLVTSCParameterRef.h"
#include "db/lib/sql/VTSC/SQLVTSCRange.h"
#include "db/lib/sql/VTSC/SQLVTSCRefers.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"
#include "db/lib/sql/VTSC/SQLVTSCStringConst.h"
#include "platform/al_mem.h"

/* The stacks grow through yyoverflow, which leaves the parser's own exhaustion label unused. */
#pragma GCC diagnostic ignored "-Wunused-label"

static_assert(sizeof(SQLTokenValue) == sizeof(void *) + 8, "value record: pointer + two words");

/* Tokens come from the statement scanner. */
#undef yylex
#define yylex SQLGrammarLex

/* The parser's stacks start in its own frame with room for kSQLGrammarInitialDepth entries and
   are enlarged by SQLGrammarGrowStacks. */
#define YYINITDEPTH kSQLGrammarInitialDepth
#define yyoverflow(message, states, stateBytes, values, valueBytes, room) \
    SQLGrammarGrowStacks(ctx, states, stateBytes, values, valueBytes, room)

/* The parser's trace goes to the installed sink, line by line. */
#define YYFPRINTF SQLGrammarTracePrintf
static int SQLGrammarTracePrintf(FILE *, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* The enlarged stacks of one parse. Blocks still held when the parse ends, however it ends, are
   freed by the destructor. */
struct SQLGrammarContext {
    void *states = nullptr;
    void *values = nullptr;

    SQLGrammarContext() = default;
    SQLGrammarContext(const SQLGrammarContext &) = delete;
    SQLGrammarContext &operator=(const SQLGrammarContext &) = delete;
    ~SQLGrammarContext() { Release(); }

    void Release() {
        al_free(states);
        al_free(values);
        states = nullptr;
        values = nullptr;
    }
};

/* Enlarges both stacks, full at *room entries, to twice the room, at most kSQLGrammarMaxDepth
   entries (plus the one slot the parser fills before it asks for more room, so that exactly
   kSQLGrammarMaxDepth entries can be used). The entries in use are copied into zeroed freeable
   blocks and the previous enlarged blocks are freed. When the stacks are at their limit or the
   blocks cannot be had, the error routine runs (it throws); the context keeps whatever it holds
   for its destructor. */
template <typename State, typename Size>
static void SQLGrammarGrowStacks(SQLGrammarContext *ctx, State **states, Size stateBytes,
                                 SQLTokenValue **values, Size valueBytes, Size *room) {
    if (*room > kSQLGrammarMaxDepth) SQLGrammarSyntaxError();
    const Size grown = *room * 2 < kSQLGrammarMaxDepth ? *room * 2 : kSQLGrammarMaxDepth + 1;
    const uint32_t flags = AL_DEFAULT | AL_FREEABLE | AL_ZERO;
    void *newStates = al_alloc(static_cast<int32_t>(grown * sizeof(State)), flags, 0, nullptr);
    void *newValues =
        al_alloc(static_cast<int32_t>(grown * sizeof(SQLTokenValue)), flags, 0, nullptr);
    if (newStates == nullptr || newValues == nullptr) {
        al_free(newStates);
        al_free(newValues);
        SQLGrammarSyntaxError();
    }
    std::memcpy(newStates, *states, static_cast<size_t>(stateBytes));
    std::memcpy(newValues, *values, static_cast<size_t>(valueBytes));
    ctx->Release();
    ctx->states = newStates;
    ctx->values = newValues;
    *states = static_cast<State *>(newStates);
    *values = static_cast<SQLTokenValue *>(newValues);
    *room = grown;
}

static int SQLGrammarLex(SQLTokenValue *value);

/* Bison's own error report ("syntax error") is replaced by the error routine. */
static void sql_yyerror(SQLGrammarContext *, const char *) {
    SQLGrammarSyntaxError();
}

/* Starts a subquery: one query nesting level deeper, at most kSQLMaxQueryNestingLevel. */
static void SQLGrammarEnterSubquery() {
    if (sqlParser.queryNestingLevel >= kSQLMaxQueryNestingLevel) {
        char text[80];
        std::snprintf(text, sizeof text, "Statement exceeds maximum number of subqueries: %d",
                      kSQLMaxQueryNestingLevel - 1);
        throw SQLExSyntaxError("42I58", text, sqlParser.lineNumber);
    }
    ++sqlParser.queryNestingLevel;
    sqlGrammar.savedLine = sqlParser.lineNumber;
}

/* Takes one more index number of a USE INDEX hint, at most four per hint. */
static void SQLGrammarCountIndexNumber() {
    if (sqlCollectedIndexNumbers.count >= kSQLMaxIndexNumbers) {
        char text[80];
        std::snprintf(text, sizeof text, "Maximum number of index hints per table (%d) exceeded",
                      kSQLMaxIndexNumbers);
        throw SQLExSyntaxError("42I43", text, sqlParser.lineNumber);
    }
    ++sqlCollectedIndexNumbers.count;
}

/* While 0 the actions build no tree (SQLGrammarRecognize): only the grammar state is kept. */
static int g_buildTrees = 1;

/* Takes the top entry of the delete stack as a T (an absent part stays null). An entry of another
   class is deleted and the statement refused as not supported: it comes from a production whose
   tree is not built yet. */
template <typename T>
static T *SQLGrammarTake() {
    SQLVTObject *object = SQLParsePop();
    if (object == nullptr) return nullptr;
    T *taken = dynamic_cast<T *>(object);
    if (taken == nullptr) {
        delete object;
        throw SQLExUnsupported("Statement form not supported");
    }
    return taken;
}

/* Refuses a production whose tree is not built yet; nothing is made, so nothing leaks. */
[[noreturn]] static void SQLGrammarUnsupported(const char *what) {
    throw SQLExUnsupported(String(what) + " not supported");
}

/* The table of a DELETE or UPDATE: the FROM item on top of the delete stack gives its table node
   up and is deleted; the caller owns the table. */
static SQLVTTable *SQLGrammarTakeTargetTable() {
    std::unique_ptr<SQLPTTable> item(SQLGrammarTake<SQLPTTable>());
    if (item == nullptr) SQLGrammarUnsupported("DELETE or UPDATE target");
    SQLVTTable *table = dynamic_cast<SQLVTTable *>(item->TakeNode());
    if (table == nullptr) {
        item->RestoreNode();
        SQLGrammarUnsupported("DELETE or UPDATE target");
    }
    return table;
}

/* A new[] copy of a name token's text in lower case (names compare lower-cased). */
static char *SQLGrammarLowerCopy(const char *text) {
    const size_t length = std::strlen(text);
    char *copy = new char[length + 1];
    for (size_t i = 0; i <= length; ++i) {
        const char c = text[i];
        copy[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return copy;
}

/* Unquotes a quoted name token's text in place (the scanner's copy of the token, which nothing
   reads after this reduction): the quotes go and each doubled quote stands for one. */
static void SQLGrammarUnquoteName(char *text) {
    std::unique_ptr<char[]> plain(UnquoteLiteral(text));
    std::strcpy(text, plain.get());
}

/* A name token as a new identifier string at `line`. */
static SQLVTSCIdentifier::String *SQLGrammarNameString(const char *text, int line) {
    auto *token = new SQLVTSCIdentifier::String(text);
    token->lineNumber = line;
    return token;
}

/* Pushes an identifier at the line of its first token: one dotted token (`dotted` 1, qualifier
   null; "t.a" is tried as table t's column a), or a column name with an optional qualifier, each
   one name whatever it holds (a quoted "t.a" is the column named t.a). */
static void SQLGrammarPushIdentifier(const char *column, const char *qualifier, int line,
                                     int dotted = 0) {
    std::unique_ptr<SQLVTSCIdentifier::String> c(SQLGrammarNameString(column, line));
    std::unique_ptr<SQLVTSCIdentifier::String> q(
        qualifier != nullptr ? SQLGrammarNameString(qualifier, line) : nullptr);
    SQLVTSCIdentifier *id =
        dotted ? new SQLVTSCIdentifier(c.get()) : new SQLVTSCIdentifier(c.get(), q.get());
    c.release();
    q.release();
    id->lineNumber = line;
    SQLParsePush(id);
}

/* Takes the value expression on top of the delete stack into an implicit row value constructor
   and pushes that. */
static void SQLGrammarPushImplicitRow() {
    std::unique_ptr<SQLVTSCValueExpr> value(SQLGrammarTake<SQLVTSCValueExpr>());
    auto *row = new SQLVTSCImplicitRowValueConstr(value.get());
    row->lineNumber = value.release()->lineNumber;
    SQLParsePush(row);
}

/* Replaces the two search conditions on top of the delete stack by their AND (and 1) or OR. An
   operand that is already that connective takes the other operand (and its operands) itself, so
   that a chain or nest is built in time linear in its length. Past kSQLMaxOperatorDepth chained
   or nested operators the grammar's syntax error is raised. */
static void SQLGrammarPushConnective(int isAnd) {
    std::unique_ptr<SQLVTSCSearchCond> right(SQLGrammarTake<SQLVTSCSearchCond>());
    std::unique_ptr<SQLVTSCSearchCond> left(SQLGrammarTake<SQLVTSCSearchCond>());
    auto *leftAnd = isAnd ? dynamic_cast<SQLVTSCAnd *>(left.get()) : nullptr;
    auto *leftOr = isAnd ? nullptr : dynamic_cast<SQLVTSCOr *>(left.get());
    if (leftAnd != nullptr || leftOr != nullptr) {
        SQLParseOperatorDepth(left.get());
        // On failure the right operand keeps what was not moved and is deleted with it.
        if (leftAnd != nullptr)
            right->AddToAndList(leftAnd->GetOperands());
        else
            right->AddToOrList(leftOr->GetOperands());
        right.release();
        SQLParsePush(left.release());
        return;
    }
    // A right operand that is that connective (a OR (b OR c)) takes the left one in front.
    auto *rightAnd = isAnd ? dynamic_cast<SQLVTSCAnd *>(right.get()) : nullptr;
    auto *rightOr = isAnd ? nullptr : dynamic_cast<SQLVTSCOr *>(right.get());
    if (rightAnd != nullptr || rightOr != nullptr) {
        SQLParseOperatorDepth(right.get());
        (rightAnd != nullptr ? rightAnd->GetOperands() : rightOr->GetOperands())
            ->Prepend(left.get());
        right->lineNumber = left.release()->lineNumber;
        SQLParsePush(right.release());
        return;
    }
    const int line = left->lineNumber;
    SQLVTSCSearchCond *result = isAnd ? static_cast<SQLVTSCSearchCond *>(
                                            SQLVTSCAnd::Create(left.release(), right.release()))
                                      : SQLVTSCOr::Create(left.release(), right.release());
    result->lineNumber = line;
    try {
        SQLParseOperatorDepth(result);
    } catch (...) {
        delete result;
        throw;
    }
    SQLParsePush(result);
}

/* Pushes `made`, an operator built from the entries popped since the previous push (a cast, a
   function, a fold, a trim, a substring or an indexing), counted one level deeper than the
   deepest of them; past kSQLMaxOperatorDepth the grammar's syntax error is raised and `made` is
   deleted. */
static void SQLGrammarPushOperator(SQLVTObject *made) {
    try {
        SQLParseOperatorDepth(made);
    } catch (...) {
        delete made;
        throw;
    }
    SQLParsePush(made);
}

/* Replaces the two value expressions on top of the delete stack by Class(left, right). Past
   kSQLMaxOperatorDepth chained or nested operators the grammar's syntax error is raised. */
template <typename Class>
static void SQLGrammarPushDyadic() {
    std::unique_ptr<SQLVTSCValueExpr> right(SQLGrammarTake<SQLVTSCValueExpr>());
    std::unique_ptr<SQLVTSCValueExpr> left(SQLGrammarTake<SQLVTSCValueExpr>());
    auto *result = new Class(left.get(), right.get());
    result->lineNumber = left->lineNumber;
    left.release();
    right.release();
    try {
        SQLParseOperatorDepth(result);
    } catch (...) {
        delete result;
        throw;
    }
    SQLParsePush(result);
}

/* Wraps `condition` (owned from the call on) in SQLVTSCNot when `negate` is 1 and pushes it. */
static void SQLGrammarPushNegated(SQLVTSCSearchCond *condition, int negate) {
    if (negate) {
        SQLVTSCSearchCond *inner = condition;
        try {
            condition = new SQLVTSCNot(inner);
        } catch (...) {
            delete inner;
            throw;
        }
        condition->lineNumber = inner->lineNumber;
        try {
            SQLParseOperatorDepth(condition);
        } catch (...) {
            delete condition;
            throw;
        }
    }
    SQLParsePush(condition);
}

/* CASE lists: the clause on top of the delete stack becomes the first of a new list, which is
   pushed; a later clause is appended to the list under it. */
static void SQLGrammarStartClauseList() {
    std::unique_ptr<SQLVTSCCaseWhenClause> clause(SQLGrammarTake<SQLVTSCCaseWhenClause>());
    auto *list = new SQLVTSCCaseWhenClauseList();
    list->lineNumber = clause->lineNumber;
    SQLParsePush(list);
    list->Append(clause.release());
}

static void SQLGrammarAppendClause() {
    std::unique_ptr<SQLVTSCCaseWhenClause> clause(SQLGrammarTake<SQLVTSCCaseWhenClause>());
    auto *list = dynamic_cast<SQLVTSCCaseWhenClauseList *>(sqlParser.deleteStack->Top());
    if (list == nullptr) SQLGrammarUnsupported("CASE clause");
    list->Append(clause.release());
    SQLParseFoldDepthIntoTop();
}

/* WHEN value THEN result (null: NULL), at the value's line; owns both. */
static SQLVTSCCaseWhenClause *SQLGrammarWhenValueClause(SQLVTSCValueExpr *value,
                                                        SQLVTSCValueExpr *result) {
    std::unique_ptr<SQLVTSCValueExpr> v(value), r(result);
    auto *clause = new SQLVTSCCaseWhenClause(v.get(), r.get());
    v.release();
    r.release();
    clause->lineNumber = value->lineNumber;
    return clause;
}

/* WHEN condition THEN result (null: NULL), at the condition's line; owns both. */
static SQLVTSCCaseWhenClause *SQLGrammarWhenConditionClause(SQLVTSCSearchCond *condition,
                                                            SQLVTSCValueExpr *result) {
    std::unique_ptr<SQLVTSCSearchCond> c(condition);
    std::unique_ptr<SQLVTSCValueExpr> r(result);
    auto *clause = new SQLVTSCCaseWhenClause(c.get(), r.get());
    c.release();
    r.release();
    clause->lineNumber = condition->lineNumber;
    return clause;
}

/* A COALESCE argument as a clause of its result alone, at the argument's line; owns it. */
static SQLVTSCCaseWhenClause *SQLGrammarCoalesceArgument(SQLVTSCValueExpr *argument) {
    std::unique_ptr<SQLVTSCValueExpr> a(argument);
    auto *clause = new SQLVTSCCaseWhenClause(a.get());
    a.release();
    clause->lineNumber = argument->lineNumber;
    return clause;
}

static SQLVTSCValueExpr *SQLGrammarCoalesce(SQLVTSCCaseWhenClauseList *arguments) {
    std::unique_ptr<SQLVTSCCaseWhenClauseList> list(arguments);
    auto *coalesce = new SQLVTSCCoalesce(list.get());
    list.release();
    return coalesce;
}

/* The simple (1) or searched (0) CASE from the parts on top of the delete stack (operand, clause
   list, ELSE or null), at the saved line. Without ELSE value, one clause must have a result:
   "42I85" at the saved line. */
static void SQLGrammarPushCase(int simple) {
    const int line = sqlGrammar.savedLine;
    std::unique_ptr<SQLVTSCValueExpr> elseResult(SQLGrammarTake<SQLVTSCValueExpr>());
    std::unique_ptr<SQLVTSCCaseWhenClauseList> clauses(
        SQLGrammarTake<SQLVTSCCaseWhenClauseList>());
    std::unique_ptr<SQLVTSCValueExpr> operand(simple ? SQLGrammarTake<SQLVTSCValueExpr>()
                                                     : nullptr);
    if (elseResult == nullptr) {
        bool anyResult = false;
        for (SQLVTSCCaseWhenClause *c = clauses->First(); c != nullptr && !anyResult;
             c = clauses->Next())
            anyResult = c->result != nullptr;
        if (!anyResult)
            throw SQLExSyntaxError("42I85",
                                   "At least one of the result expressions of a CASE expression "
                                   "must specify a value expression",
                                   line);
    }
    SQLVTSCValueExpr *node;
    if (simple)
        node = new SQLVTSCSimpleCase(operand.get(), clauses.get(), elseResult.get());
    else
        node = new SQLVTSCSearchedCase(clauses.get(), elseResult.get());
    operand.release();
    clauses.release();
    elseResult.release();
    node->lineNumber = line;
    SQLGrammarPushOperator(node);
}

/* ENUM_DESCRIPTION (0) or TEXT_CONTENT (1) of the column identifier and the language (or null)
   on top of the delete stack, at the saved line. */
static void SQLGrammarPushDictFunction(int textContent) {
    std::unique_ptr<SQLVTSCValueExpr> language(SQLGrammarTake<SQLVTSCValueExpr>());
    std::unique_ptr<SQLVTSCValueExpr> operand(SQLGrammarTake<SQLVTSCValueExpr>());
    SQLVTSCValueExpr *node;
    if (textContent)
        node = new SQLVTSCTextContent(operand.get(), language.get());
    else
        node = new SQLVTSCEnumDescription(operand.get(), language.get());
    operand.release();
    language.release();
    node->lineNumber = sqlGrammar.savedLine;
    SQLParsePush(node);
}

/* Starts a generic row value constructor with the value expression on top of the delete stack
   and pushes it. */
static void SQLGrammarPushNewRow() {
    std::unique_ptr<SQLVTSCValueExpr> value(SQLGrammarTake<SQLVTSCValueExpr>());
    auto *row = new SQLVTSCGenericRowValueConstr();
    row->lineNumber = value->lineNumber;
    SQLParsePush(row);
    row->AppendValue(value.get());
    value.release();
}

/* Appends the value expression on top of the delete stack to the generic row under it. */
static void SQLGrammarAppendToRow() {
    std::unique_ptr<SQLVTSCValueExpr> value(SQLGrammarTake<SQLVTSCValueExpr>());
    auto *row = dynamic_cast<SQLVTSCGenericRowValueConstr *>(sqlParser.deleteStack->Top());
    if (row == nullptr) SQLGrammarUnsupported("Row value");
    row->AppendValue(value.get());
    value.release();
    SQLParseFoldDepthIntoTop();
}

/* Replaces the two row value constructors on top of the delete stack by their comparison. */
static void SQLGrammarPushComparison(int oper) {
    std::unique_ptr<SQLVTSCRowValueConstr> right(SQLGrammarTake<SQLVTSCRowValueConstr>());
    std::unique_ptr<SQLVTSCRowValueConstr> left(SQLGrammarTake<SQLVTSCRowValueConstr>());
    auto *result = new SQLVTSCComparison(left.get(), oper, right.get());
    result->lineNumber = left->lineNumber;
    left.release();
    right.release();
    SQLParsePush(result);
}

/* The query node under the top entry of the delete stack, or null when that entry is no query
   node; the stack is left as it was. */
static SQLVTNode *SQLGrammarQueryUnderTop() {
    SQLVTObject *top = SQLParsePop();
    SQLVTObject *under = sqlParser.deleteStack->Top();
    SQLParsePush(top);
    return dynamic_cast<SQLVTNode *>(under);
}

/* Refuses a query selected for update (the node on top of the delete stack, or the one under it
   when `underTop` is 1) where a whole query may not be: "42I56" "Subquery table selected for
   update" at the query's line. */
static void SQLGrammarRefuseQueryForUpdate(int underTop) {
    SQLVTNode *query = underTop ? SQLGrammarQueryUnderTop()
                                : dynamic_cast<SQLVTNode *>(sqlParser.deleteStack->Top());
    if (query != nullptr && query->IsForUpdate())
        throw SQLExSyntaxError("42I56", "Subquery table selected for update", query->lineNumber);
}

/* Refuses a UNION whose operands (the two query nodes on top of the delete stack) include a
   query selected for update: "42I72" at the scanner line. */
static void SQLGrammarRefuseUnionForUpdate() {
    auto *right = dynamic_cast<SQLVTNode *>(sqlParser.deleteStack->Top());
    SQLVTNode *left = SQLGrammarQueryUnderTop();
    if ((left != nullptr && left->IsForUpdate()) || (right != nullptr && right->IsForUpdate()))
        throw SQLExSyntaxError("42I72", "A query in a UNION cannot be a FOR UPDATE query",
                               sqlParser.lineNumber);
}

/* A REFERS TO path element (the identifier on top of the delete stack) must name table.column:
   else "42I14" "Invalid reference path element '<name>'" at its line. */
static void SQLGrammarCheckPathElement() {
    auto *element = dynamic_cast<SQLVTSCIdentifier *>(sqlParser.deleteStack->Top());
    if (element != nullptr && element->GetQualifier() == nullptr)
        throw SQLExSyntaxError(
            "42I14", String("Invalid reference path element '") + element->GetFullName() + "'",
            element->lineNumber);
}

/* A PATH element (the identifier on top of the delete stack) starts a new PATH list in its place
   (`first`) or joins the list under it. */
static void SQLGrammarPathElement(int first) {
    std::unique_ptr<SQLVTSCIdentifier> element(SQLGrammarTake<SQLVTSCIdentifier>());
    if (first) {
        auto *list = new pSQLVTSCIdentifierDelArray;
        list->lineNumber = element->lineNumber;
        SQLParsePush(list);
    }
    auto *list = dynamic_cast<pSQLVTSCIdentifierDelArray *>(sqlParser.deleteStack->Top());
    if (list == nullptr) SQLGrammarUnsupported("REFERS TO path");
    list->Append(element.get());
    element.release();
}

/* The REFERS TO predicate from the row, the foreign key (or null), the target identifier and the
   PATH list (or null) on top of the delete stack, at the row's line. */
static void SQLGrammarPushRefers(int unrefMode) {
    std::unique_ptr<pSQLVTSCIdentifierDelArray> path(
        SQLGrammarTake<pSQLVTSCIdentifierDelArray>());
    std::unique_ptr<SQLVTSCValueExpr> to(SQLGrammarTake<SQLVTSCValueExpr>());
    std::unique_ptr<SQLVTSCValueExpr> foreignKey(SQLGrammarTake<SQLVTSCValueExpr>());
    std::unique_ptr<SQLVTSCRowValueConstr> from(SQLGrammarTake<SQLVTSCRowValueConstr>());
    auto *refers =
        new SQLVTSCRefers(from.get(), foreignKey.get(), to.get(), path.get(), unrefMode);
    refers->lineNumber = from->lineNumber;
    from.release();
    foreignKey.release();
    to.release();
    path.release();
    SQLParsePush(refers);
}

/* Adds the FROM item on top of the delete stack to the FROM list under it (`from` null: to a new
   FROM list, pushed in the item's place). A base table that repeats one of the list is dropped,
   and leaves the parse info's table list, when the parse flags ask for it; a repeated
   correlation name is recorded for the FROM clause's check. */
static void SQLGrammarAddFromItem(int first) {
    std::unique_ptr<SQLPTTableReference> item(SQLGrammarTake<SQLPTTableReference>());
    SQLVTMultiJoin *from;
    if (first) {
        from = new SQLVTMultiJoin;
        SQLParsePush(from);
    } else {
        from = dynamic_cast<SQLVTMultiJoin *>(sqlParser.deleteStack->Top());
        if (from == nullptr) SQLGrammarUnsupported("FROM list");
    }
    SQLParseFoldDepthIntoTop();
    // A dropped item is deleted: its table is known by identity beforehand.
    SQLVTTable *table = item->IsTable() ? item->AsTable()->GetTable() : nullptr;
    if (from->AddTableReference(item.release(), sqlParser.flags & SQL_PARSE_DROP_REPEATED_TABLES) <
        0)
        sqlParser.parseInfo->RemoveTable(table);
}

/* A FROM list (on top of the delete stack) that recorded a repeated correlation name fails with
   "42I01" "Duplicate table name or alias name '<name>'" at the repeating item's line. */
static void SQLGrammarCheckFromList() {
    auto *from = dynamic_cast<SQLVTMultiJoin *>(sqlParser.deleteStack->Top());
    if (from == nullptr) return;
    if (SQLPTTable *duplicate = from->GetFirstDuplicate())
        throw SQLExSyntaxError("42I01",
                               String("Duplicate table name or alias name '") +
                                   duplicate->GetCorrelationName() + "'",
                               duplicate->GetLineNumber());
}

/* A derived table: the query on top of the delete stack under the correlation name `name` (a
   name token at `line`) becomes a FROM item. */
static void SQLGrammarPushDerivedTable(const char *name, int line) {
    std::unique_ptr<char[]> correlation(SQLGrammarLowerCopy(name));
    std::unique_ptr<SQLVTNode> query(SQLGrammarTake<SQLVTNode>());
    auto *item = new SQLPTTable(query.get(), correlation.get());
    query.release();
    correlation.release();
    item->lineNumber = line;
    SQLParsePush(item);
}

/* left JOIN right ON condition over the three values on top of the delete stack. */
static void SQLGrammarPushJoin(int joinType) {
    std::unique_ptr<SQLVTSCSearchCond> condition(SQLGrammarTake<SQLVTSCSearchCond>());
    std::unique_ptr<SQLPTTableReference> right(SQLGrammarTake<SQLPTTableReference>());
    std::unique_ptr<SQLPTTableReference> left(SQLGrammarTake<SQLPTTableReference>());
    auto *join = new SQLPTJoin(left.get(), right.get(), joinType, condition.get());
    join->lineNumber = left->GetLineNumber();
    left.release();
    right.release();
    condition.release();
    SQLParsePush(join);
}

/* A company-number join predicate over the two identifiers on top of the delete stack: the other
   table's company-number column (Class SQLVTSCCompnrSpec) or a column giving the company
   (SQLVTSCCompnrJoinSpec), at the first identifier's line. */
template <typename Class>
static void SQLGrammarPushCompnrJoin() {
    std::unique_ptr<SQLVTSCIdentifier> other(SQLGrammarTake<SQLVTSCIdentifier>());
    std::unique_ptr<SQLVTSCIdentifier> name(SQLGrammarTake<SQLVTSCIdentifier>());
    auto *spec = new Class(name.get(), other.get());
    spec->lineNumber = name->lineNumber;
    name.release();
    other.release();
    SQLParsePush(spec);
}

/* Replaces the name on top of the delete stack by an ORDER BY item over it, ascending or (1)
   descending, at the name's line. */
static void SQLGrammarPushNamedSortSpec(int descending) {
    std::unique_ptr<SQLVTSCIdentifier> id(SQLGrammarTake<SQLVTSCIdentifier>());
    auto *spec = new SQLVTSortSpec(id.get(), descending);
    spec->lineNumber = id->lineNumber;
    id.release();
    SQLParsePush(spec);
}

/* The level flags of the current query nesting level. */
static SQLGrammarLevelFlags &SQLGrammarCurrentLevel() {
    return sqlGrammar.levelFlags[sqlParser.queryNestingLevel];
}
}

/* The trace shows the texts of the tokens that carry one. */
%printer { YYFPRINTF(yyo, "%s", $$.text); } IDENTIFIER QUALIFIED_IDENTIFIER QUOTED_IDENTIFIER
%printer { YYFPRINTF(yyo, "%s", $$.text); } NAMED_PARAMETER STRING_LITERAL C_STRING_LITERAL
%printer { YYFPRINTF(yyo, "%s", $$.text); } HEX_LITERAL INTEGER_LITERAL NUMERIC_LITERAL
%printer { YYFPRINTF(yyo, "%s", $$.text); } COMPNR_COLUMN QUOTED_COMPNR QUALIFIED_COMPNR

/* Terminals, with the codes of the scanner. */
%token ALIKE 258 ALL 259 AND 260 ARRAY 261 AS 262 ASC 263 AS_BEFORE_SET 264 AVG 265 BETWEEN 266
%token BOTH 267 BUFFER 268 BY 269 CASE 270 CAST 271 CHAR 272 CLEAR 273 CLEARUNREF 274
%token COALESCE 275 CONVERT_TZ 276 COUNT 277 CROSS 278 CURRENT_DATE 279 CURRENT_TIMESTAMP 280
%token DATE 281 DATE_NUM 282 "DATE.NUM" DATE_TO_NUM 283 "DATE.TO.NUM" DAY 284 DELETE 285
%token DESC 286 DISTINCT 287 ELSE 288 EMPTY 289 END 290 ENUM_DESCRIPTION 291 ESCAPE 292
%token EXISTS 293 EXTRACT 294 FETCHING 295 FIRST 296 FOR 297 FROM 298 FULL 299 GROUP 300
%token HAVING 301 HINT 302 HINTS 303 HOUR 304 IN 305 INDEX 306 INNER 307 INRANGE 308
%token INTEGER 309 INTERVAL 310 IS 311 JOIN 312 LAST 313 LEADING 314 LEFT 315 LIKE 316
%token LOWER 317 MAX 318 MIN 319 ML_CHECK_IN_LANG 320 ML_LANG_OF 321 ML_ONE_LANG 322
%token MINUTE 323 MONTH 324 NO 325 NOT 326 NULL 327 ON 328 OR 329 ORDER 330 ORDERED 331
%token OUTER 332 PATH 333 PREPARED 334 RAW 335 REAL 336 REFERS 337 REPEAT 338 RETRY 339
%token RIGHT 340 REGEXP_LIKE 341 ROW 342 ROWS 343 SECOND 344 SELECT 345 SET 346 SETUNREF 347
%token SKIP 348 SIZE 349 STRING 350 SUBHINT 351 SUM 352 SUBSTRING 353 TEXT_CONTENT 354
%token THEN 355 TIMESTAMP 356 TO 357 TRAILING 358 TRIM 359 UNION 360 UNREF 361 UPDATE 362
%token UPPER 363 USE 364 VARCHAR 365 WHEN 366 WHERE 367 WITH 368 YEAR 369
%token AMPERSAND 370 "&" STAR 371 "*" BACKSLASH 372 "\\" COLON 373 ":" HASH_GT 374 "#>"
%token HASH_GE 375 "#>=" HASH_LT 376 "#<" HASH_LE 377 "#<=" COMMA 378 ","
%token COMPNR_COLUMN 379 C_STRING_LITERAL 380 DOLLAR 381 "$" CONCAT 382 "||" EQ 383 "="
%token GT 384 ">" GE 385 ">=" HEX_LITERAL 386 NAMED_PARAMETER 387 IDENTIFIER 388
%token QUALIFIED_IDENTIFIER 389 LBRACE 390 "{" LBRACKET 391 "[" LPAREN 392 "(" LT 393 "<"
%token LE 394 "<=" MINUS 395 "-" NE 396 "<>" PARAMETER_MARKER 397 DOT 398 "." PLUS 399 "+"
%token QUOTED_COMPNR 400 QUOTED_IDENTIFIER 401 RBRACE 402 "}" RBRACKET 403 "]" RPAREN 404 ")"
%token SEMICOLON 405 ";" SLASH 406 "/" STRING_LITERAL 407 QUALIFIED_COMPNR 408
%token INTEGER_LITERAL 409 NUMERIC_LITERAL 410 UNUSED_TOKEN 411

/* Loosest first. */
%left OR
%left AND
%precedence NOT
%left "+" "-" "&" "||"
%left "*" "/" "\\"

%start statement

%%

/* Statements. */

statement
    : query_statement
    | delete_statement
    | update_statement
    ;

query_statement
    : query_expression order_by_clause as_set_clause hint_clause
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTHints> hints(SQLGrammarTake<SQLVTHints>());
                std::unique_ptr<SQLVTSortSpecList> sort(SQLGrammarTake<SQLVTSortSpecList>());
                SQLVTNode *query = SQLGrammarTake<SQLVTNode>();
                SQLParsePush(BuildQueryStatement(query, sort.release(),
                                                 static_cast<int>($3.number), hints.release(),
                                                 sqlParser.flags));
            }
        }
    ;

delete_statement
    : DELETE FROM table_spec where_clause
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCSearchCond> where(SQLGrammarTake<SQLVTSCSearchCond>());
                SQLVTTable *table = SQLGrammarTakeTargetTable();
                sqlParser.parseInfo->statementKind = SQL_KIND_DELETE;
                SQLParsePush(BuildDeleteStatement(table, where.release()));
            }
        }
    ;

update_statement
    : UPDATE table_spec SET set_clause_list where_clause
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCSearchCond> where(SQLGrammarTake<SQLVTSCSearchCond>());
                std::unique_ptr<SQLVTSetClauseList> clauses(SQLGrammarTake<SQLVTSetClauseList>());
                SQLVTTable *table = SQLGrammarTakeTargetTable();
                sqlParser.parseInfo->statementKind = SQL_KIND_UPDATE;
                SQLParsePush(BuildUpdateStatement(table, clauses.release(), where.release()));
            }
        }
    ;

order_by_clause
    : ORDER BY sort_spec_list retry_clause
        {
            if (g_buildTrees) {
                auto *list = dynamic_cast<SQLVTSortSpecList *>(sqlParser.deleteStack->Top());
                if (list == nullptr) SQLGrammarUnsupported("Sort list");
                list->SetRetryMode(static_cast<int>($4.number));
            }
        }
    | %empty
        { if (g_buildTrees) SQLParsePush(nullptr); }
    ;

sort_spec_list
    : sort_spec
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSortSpec> spec(SQLGrammarTake<SQLVTSortSpec>());
                auto *list = new SQLVTSortSpecList;
                SQLParsePush(list);
                list->Append(spec.release());
            }
        }
    | sort_spec_list "," sort_spec
        {
            if (g_buildTrees) {
                SQLVTSortSpec *spec = SQLGrammarTake<SQLVTSortSpec>();
                auto *list = dynamic_cast<SQLVTSortSpecList *>(sqlParser.deleteStack->Top());
                if (list == nullptr) {
                    delete spec;
                    SQLGrammarUnsupported("Sort list");
                }
                list->Append(spec);
                SQLParseFoldDepthIntoTop();
            }
        }
    ;

sort_spec
    : column_identifier ordering
        { if (g_buildTrees) SQLGrammarPushNamedSortSpec(static_cast<int>($2.number)); }
    | compnr_identifier ordering
        { if (g_buildTrees) SQLGrammarPushNamedSortSpec(static_cast<int>($2.number)); }
    | unsigned_integer ordering
        {
            if (g_buildTrees) {
                const long column = std::strtol($1.text, nullptr, 10);
                if (column > INT32_MAX) SQLGrammarUnsupported("Sort column number beyond 32 bits");
                auto *spec = new SQLVTSortSpec(static_cast<SQLParameter *>(nullptr),
                                               static_cast<int>(column),
                                               static_cast<int>($2.number));
                spec->lineNumber = $1.word2;
                SQLParsePush(spec);
            }
        }
    ;

ordering
    : ASC
        { $$.number = 0; }
    | DESC
        { $$.number = 1; }
    | %empty
        { $$.number = 0; }
    ;

retry_clause
    : WITH RETRY repeat_last_row
        { $$.number = $3.number == 1 ? 2 : 1; }
    | %empty
        { $$.number = 0; }
    ;

repeat_last_row
    : REPEAT LAST ROW
        { $$.number = 1; }
    | %empty
        { $$.number = 0; }
    ;

as_set_clause
    : AS_BEFORE_SET SET WITH set_size ROWS
        { $$.number = 0; }
    | AS_BEFORE_SET PREPARED SET prepared_set_size
        { $$.number = 1; }
    | %empty
        { $$.number = 0; }
    ;

prepared_set_size
    : WITH set_size ROWS
    | %empty
    ;

set_size
    : unsigned_integer
        { if (g_buildTrees) SQLGrammarSetSizeLiteral($1.text, $1.word2); }
    | named_parameter
        { if (g_buildTrees) SQLGrammarSetSizeParameter($1.text); }
    ;

set_clause_list
    : set_clause
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSetClause> clause(SQLGrammarTake<SQLVTSetClause>());
                auto *list = new SQLVTSetClauseList;
                SQLParsePush(list);
                list->Append(clause.get());
                clause.release();
            }
        }
    | set_clause_list "," set_clause
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSetClause> clause(SQLGrammarTake<SQLVTSetClause>());
                auto *list = dynamic_cast<SQLVTSetClauseList *>(sqlParser.deleteStack->Top());
                if (list == nullptr) SQLGrammarUnsupported("SET list");
                list->Append(clause.get());
                clause.release();
                SQLParseFoldDepthIntoTop();
            }
        }
    ;

set_clause
    : column_identifier "=" set_value
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCValueExpr> value(SQLGrammarTake<SQLVTSCValueExpr>());
                std::unique_ptr<SQLVTSCIdentifier> column(SQLGrammarTake<SQLVTSCIdentifier>());
                auto *clause = new SQLVTSetClause(column.get(), value.get());
                column.release();
                value.release();
                clause->lineNumber = clause->column->lineNumber;
                SQLParsePush(clause);
            }
        }
    ;

/* The literals and parameters make their value expressions as value_expression does. */
set_value
    : parameter
        {
            if (g_buildTrees)
                SQLParsePush(
                    SQLGrammarParameterRef(sqlParser.parseInfo, $1.text, $1.word3, $1.word2));
        }
    | date_function
    | date_literal
    | timestamp_literal
    | signed_integer
    | signed_real
    | string_literal
        {
            if (g_buildTrees)
                SQLParsePush(SQLGrammarStringLiteral($1.text, $1.word3, $1.word2));
        }
    | raw_literal
        { if (g_buildTrees) SQLParsePush(SQLGrammarRawLiteral($1.text, $1.word2)); }
    | empty_literal
    | enum_constant
    ;

/* Hints. */

subhint_start
    : %empty
        { if (g_buildTrees) SQLGrammarStartHints(); }
    ;

subhint_clause
    : SUBHINT subhint_start hint_list
        { $$.number = 1; }
    | %empty
        {
            $$.number = 0;
            if (g_buildTrees) SQLParsePush(nullptr);
        }
    ;

hint_start
    : %empty
        { if (g_buildTrees) SQLGrammarStartHints(); }
    ;

hint_clause
    : HINT hint_start hint_list
        { $$.number = 1; }
    | %empty
        {
            $$.number = 0;
            if (g_buildTrees) SQLParsePush(nullptr);
        }
    ;

hint_list
    : hint
    | hint AND hint_list
    ;

index_hint_start
    : %empty
        { sqlCollectedIndexNumbers.count = 0; }
    ;

hint
    : USE INDEX index_hint_start index_number_list ON table_identifier index_order
        {
            if (g_buildTrees)
                SQLGrammarHintUseIndex($6.text, $6.word2, static_cast<int>($7.number));
        }
    | ALL ROWS
        { if (g_buildTrees) SQLGrammarHintRowMode(0); }
    | FIRST ROWS
        { if (g_buildTrees) SQLGrammarHintRowMode(1); }
    | ARRAY FETCHING
        { if (g_buildTrees) SQLGrammarHintArrayFetching(1); }
    | NO ARRAY FETCHING
        { if (g_buildTrees) SQLGrammarHintArrayFetching(0); }
    | ARRAY SIZE unsigned_integer
        { if (g_buildTrees) SQLGrammarHintArraySize($3.text, $3.word2); }
    | BUFFER unsigned_integer ROWS
        { if (g_buildTrees) SQLGrammarHintBufferSize($2.text, $2.word2); }
    | string_literal
        { if (g_buildTrees) SQLGrammarHintString($1.text, $1.word3, $1.word2); }
    | ORDERED
        { if (g_buildTrees) SQLGrammarHintOrdered(); }
    | NO HINTS
        { if (g_buildTrees) SQLGrammarHintNoHints(); }
    ;

index_number_list
    : index_number
    | index_number "," index_number_list
    ;

index_number
    : unsigned_integer
        {
            SQLGrammarCollectIndexNumber($1.text);
            SQLGrammarCountIndexNumber();
        }
    ;

index_order
    : ASC
        { $$.number = 1; }
    | DESC
        { $$.number = 2; }
    | %empty
        { $$.number = 0; }
    ;

/* Query expressions and query specifications. */

query_expression
    : query_expression UNION union_all query_specification
        {
            if (g_buildTrees) {
                SQLGrammarRefuseUnionForUpdate();
                std::unique_ptr<SQLVTNode> right(SQLGrammarTake<SQLVTNode>());
                std::unique_ptr<SQLVTNode> left(SQLGrammarTake<SQLVTNode>());
                const int line = left->lineNumber;
                auto *node = new SQLVTUnion(left.get(), right.get(), static_cast<int>($3.number));
                left.release();
                right.release();
                node->lineNumber = line;
                SQLParsePush(node);
            }
        }
    | query_specification
    ;

select_start
    : %empty
        {
            sqlGrammar.savedLine = sqlParser.lineNumber;
            SQLGrammarCurrentLevel() = SQLGrammarLevelFlags{0, 0};
        }
    ;

select_list_end
    : %empty
    ;

query_specification
    : SELECT select_start set_quantifier for_update select_list select_list_end from_clause
      where_clause group_by_clause having_clause subhint_clause
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTHints> subhints(SQLGrammarTake<SQLVTHints>());
                std::unique_ptr<SQLVTSCSearchCond> having(SQLGrammarTake<SQLVTSCSearchCond>());
                std::unique_ptr<SQLGrammarGroupByItems> groupBy(
                    SQLGrammarTake<SQLGrammarGroupByItems>());
                std::unique_ptr<SQLVTSCSearchCond> where(SQLGrammarTake<SQLVTSCSearchCond>());
                std::unique_ptr<SQLVTMultiJoin> from(SQLGrammarTake<SQLVTMultiJoin>());
                std::unique_ptr<SQLVTSelectList> list(SQLGrammarTake<SQLVTSelectList>());
                const int line = sqlGrammar.savedLine;
                const int distinct = static_cast<int>($3.number);
                const int forUpdate = static_cast<int>($4.number);
                SQLVTGroupByList *groupList = groupBy != nullptr ? groupBy->Take() : nullptr;
                SQLVTNode *query = BuildQuerySpecification(
                    distinct, forUpdate, list.release(), from.release(), where.release(),
                    groupList, having.release(), subhints.release());
                query->lineNumber = line;
                SQLParsePush(query);
            }
        }
    ;

union_all
    : ALL
        { $$.number = 1; }
    | %empty
        { $$.number = 0; }
    ;

set_quantifier
    : DISTINCT
        { $$.number = 1; }
    | ALL
        { $$.number = 0; }
    | %empty
        { $$.number = 0; }
    ;

for_update
    : FOR UPDATE
        { $$.number = 1; }
    | %empty
        { $$.number = 0; }
    ;

select_list
    : select_item
        {
            if (g_buildTrees) {
                SQLVTSelectItem *item = SQLGrammarTake<SQLVTSelectItem>();
                SQLVTSelectList *list;
                try {
                    list = new SQLVTSelectList;
                } catch (...) {
                    delete item;
                    throw;
                }
                SQLParsePush(list);
                list->Append(item);
                SQLGrammarNoteSetFunctions(list);
            }
        }
    | select_list "," select_item
        {
            if (g_buildTrees) {
                SQLVTSelectItem *item = SQLGrammarTake<SQLVTSelectItem>();
                SQLVTObject *top = sqlParser.deleteStack->Top();
                SQLVTSelectList *list = dynamic_cast<SQLVTSelectList *>(top);
                if (list == nullptr) {
                    delete item;
                    SQLGrammarUnsupported("Select list");
                }
                list->Append(item);
                SQLParseFoldDepthIntoTop();
                SQLGrammarNoteSetFunctions(list);
            }
        }
    ;

select_item
    : "*"
        {
            if (g_buildTrees) {
                auto *item = new SQLVTSelectItem();
                item->lineNumber = sqlParser.lineNumber;
                SQLParsePush(item);
            }
        }
    | simple_name "." "*"
        { if (g_buildTrees) SQLParsePush(BuildQualifiedStarItem($1.text, $1.word2)); }
    | value_expression correlation_opt result_parameter
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCIdentifier> result(
                    BuildItemName($3.text, 0, 1, $3.word2));
                std::unique_ptr<SQLVTSCIdentifier> alias(BuildItemName($2.text, 0, 0, $2.word2));
                SQLVTSCValueExpr *value = SQLGrammarTake<SQLVTSCValueExpr>();
                SQLParsePush(BuildValueSelectItem(value, alias.release(), result.release(),
                                                  sqlParser.flags));
            }
        }
    | compnr_identifier compnr_alias_opt result_parameter
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCIdentifier> result(
                    BuildItemName($3.text, 0, 1, $3.word2));
                std::unique_ptr<SQLVTSCIdentifier> alias(
                    BuildItemName($2.text, $2.word3, 0, $2.word2));
                SQLVTSCIdentifier *identifier = SQLGrammarTake<SQLVTSCIdentifier>();
                SQLParsePush(
                    BuildCompnrSelectItem(identifier, alias.release(), result.release()));
            }
        }
    ;

result_parameter
    : named_parameter
        {
            $$ = $1;
            $$.word2 = sqlParser.lineNumber;
        }
    | %empty
        { $$.text = nullptr; }
    ;

set_function_name
    : AVG
        { $$.number = 3; }
    | MAX
        { $$.number = 1; }
    | MIN
        { $$.number = 0; }
    | SUM
        { $$.number = 2; }
    ;

/* FROM, WHERE, GROUP BY, HAVING. */

from_clause
    : FROM table_reference_list
        { if (g_buildTrees) SQLGrammarCheckFromList(); }
    | %empty
        {
            if (g_buildTrees) {
                if (!(sqlParser.flags & SQL_PARSE_FROM_OPTIONAL)) {
                    String text("FROM clause not found where expected.");
                    const char *token = SQLScannerTokenText();
                    if (token != nullptr && *token != 0)
                        text = text + " Found '" + token + "' instead.";
                    throw SQLExSyntaxError("42I60", text, sqlParser.lineNumber);
                }
                SQLParsePush(nullptr);
            }
        }
    ;

table_reference_list
    : table_reference
        { if (g_buildTrees) SQLGrammarAddFromItem(1); }
    | table_reference_list "," table_reference
        { if (g_buildTrees) SQLGrammarAddFromItem(0); }
    ;

table_reference
    : table_spec for_update
        {
            if (g_buildTrees && $2.number != 0) {
                auto *item = dynamic_cast<SQLPTTable *>(sqlParser.deleteStack->Top());
                if (item == nullptr) SQLGrammarUnsupported("FOR UPDATE");
                SQLVTTable *table = item->GetTable();
                if (sqlParser.queryNestingLevel >= 2) {
                    const char *name =
                        table->GetAlias() != nullptr ? table->GetAlias() : table->GetTableName();
                    throw SQLExSyntaxError(
                        "42I56", String("Subquery table '") + name + "' selected for update",
                        sqlParser.lineNumber);
                }
                table->SetForUpdate(1);
            }
        }
    | derived_table
    | joined_table
    ;

derived_table
    : "(" query_expression ")" as_opt table_identifier
        {
            if (g_buildTrees) {
                SQLGrammarRefuseQueryForUpdate(0);
                SQLGrammarPushDerivedTable($5.text, $5.word2);
            }
        }
    ;

joined_table
    : table_reference join_type JOIN table_reference ON join_condition
        { if (g_buildTrees) SQLGrammarPushJoin(static_cast<int>($2.number)); }
    | "(" joined_table ")"
        { $$ = $2; }
    ;

join_type
    : LEFT outer_opt
        { $$.number = 1; }
    | RIGHT outer_opt
        { $$.number = 2; }
    | FULL outer_opt
        { $$.number = 3; }
    | inner_opt
        { $$.number = 0; }
    ;

outer_opt
    : OUTER
    | %empty
    ;

inner_opt
    : INNER
    | %empty
    ;

table_spec
    : table_identifier correlation_opt
        {
            if (g_buildTrees) {
                std::unique_ptr<char[]> name(SQLGrammarLowerCopy($1.text));
                std::unique_ptr<char[]> alias($2.text != nullptr ? SQLGrammarLowerCopy($2.text)
                                                                 : nullptr);
                const int line = $1.word2;
                SQLVTTable *table;
                try {
                    table = new SQLVTTable(name.get(), alias.get());
                } catch (const SQLSchemaExNotExists &) {
                    throw SQLExSyntaxError("42I04", String("Unknown table '") + name.get() + "'",
                                           line);
                }
                name.release();
                alias.release();
                table->lineNumber = line;
                try {
                    table->SetCompnrParameter(sqlParser.parseInfo);
                } catch (...) {
                    delete table;
                    throw;
                }
                SQLPTTable *item;
                try {
                    item = new SQLPTTable(table, 0);
                } catch (...) {
                    delete table;
                    throw;
                }
                item->lineNumber = line;
                SQLParsePush(item);
                sqlParser.parseInfo->AddTable(table);
            }
        }
    ;

correlation_opt
    : as_opt table_identifier
        { $$ = $2; }
    | %empty
        { $$.text = nullptr; }
    ;

compnr_alias_opt
    : as_opt table_identifier
        {
            $$ = $2;
            $$.word3 = 0;
        }
    | as_opt compnr_column
        { $$ = $2; }
    | %empty
        { $$.text = nullptr; }
    ;

as_opt
    : AS
    | %empty
    ;

where_clause
    : WHERE search_condition
    | %empty
        { if (g_buildTrees) SQLParsePush(nullptr); }
    ;

group_by_clause
    : GROUP BY grouping_column_list
        { $$.number = 1; }
    | %empty
        {
            $$.number = 0;
            if (g_buildTrees) SQLParsePush(nullptr);
        }
    ;

grouping_column_list
    : grouping_column
        {
            if (g_buildTrees) {
                SQLVTSCIdentifier *column = SQLGrammarTake<SQLVTSCIdentifier>();
                SQLGrammarGroupByItems *items;
                try {
                    items = new SQLGrammarGroupByItems;
                } catch (...) {
                    delete column;
                    throw;
                }
                SQLParsePush(items);
                items->Append(column);
            }
        }
    | grouping_column_list "," grouping_column
        {
            if (g_buildTrees) {
                SQLVTSCIdentifier *column = SQLGrammarTake<SQLVTSCIdentifier>();
                auto *items = dynamic_cast<SQLGrammarGroupByItems *>(sqlParser.deleteStack->Top());
                if (items == nullptr) {
                    delete column;
                    SQLGrammarUnsupported("GROUP BY list");
                }
                items->Append(column);
                SQLParseFoldDepthIntoTop();
            }
        }
    ;

grouping_column
    : column_identifier
    | compnr_identifier
    ;

having_clause
    : HAVING having_condition
        { $$.number = 1; }
    | %empty
        {
            $$.number = 0;
            if (g_buildTrees) SQLParsePush(nullptr);
        }
    ;

/* Conditions: HAVING (and the WHEN of a searched CASE), ON, WHERE. */

having_condition
    : having_condition AND having_condition
        { if (g_buildTrees) SQLGrammarPushConnective(1); }
    | having_condition OR having_condition
        { if (g_buildTrees) SQLGrammarPushConnective(0); }
    | NOT having_condition
        { if (g_buildTrees) SQLGrammarPushNegated(SQLGrammarTake<SQLVTSCSearchCond>(), 1); }
    | "(" having_condition ")"
        { $$ = $2; }
    | predicate
    ;

join_condition
    : join_condition AND join_condition
        { if (g_buildTrees) SQLGrammarPushConnective(1); }
    | join_condition OR join_condition
        { if (g_buildTrees) SQLGrammarPushConnective(0); }
    | NOT join_condition
        { if (g_buildTrees) SQLGrammarPushNegated(SQLGrammarTake<SQLVTSCSearchCond>(), 1); }
    | "(" join_condition ")"
        { $$ = $2; }
    | predicate
    | compnr_join_predicate
    ;

search_condition
    : search_condition AND search_condition
        { if (g_buildTrees) SQLGrammarPushConnective(1); }
    | search_condition OR search_condition
        { if (g_buildTrees) SQLGrammarPushConnective(0); }
    | NOT search_condition
        { if (g_buildTrees) SQLGrammarPushNegated(SQLGrammarTake<SQLVTSCSearchCond>(), 1); }
    | "(" search_condition ")"
        { $$ = $2; }
    | predicate
    | compnr_join_predicate
    | where_predicate
    ;

predicate
    : row_value_constructor comp_op row_value_constructor
        { if (g_buildTrees) SQLGrammarPushComparison(static_cast<int>($2.number)); }
    | row_value_constructor hash_comp_op row_value_constructor
        { if (g_buildTrees) SQLGrammarPushComparison(static_cast<int>($2.number)); }
    | row_value_constructor not_opt BETWEEN row_value_constructor AND row_value_constructor
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCRowValueConstr> upper(
                    SQLGrammarTake<SQLVTSCRowValueConstr>());
                std::unique_ptr<SQLVTSCRowValueConstr> lower(
                    SQLGrammarTake<SQLVTSCRowValueConstr>());
                std::unique_ptr<SQLVTSCRowValueConstr> operand(
                    SQLGrammarTake<SQLVTSCRowValueConstr>());
                auto *between = new SQLVTSCBetween(operand.get(), lower.get(), upper.get());
                between->lineNumber = operand->lineNumber;
                operand.release();
                lower.release();
                upper.release();
                SQLGrammarPushNegated(between, static_cast<int>($2.number));
            }
        }
    | row_value_constructor not_opt INRANGE row_value_constructor AND row_value_constructor
        { if (g_buildTrees) SQLGrammarPushInRange(static_cast<int>($2.number)); }
    | row_value_constructor not_opt ALIKE like_pattern escape_clause
        { if (g_buildTrees) SQLGrammarPushLike(SQL_LIKE_ALIKE, static_cast<int>($2.number)); }
    | row_value_constructor not_opt REGEXP_LIKE like_pattern
        { if (g_buildTrees) SQLGrammarPushLike(SQL_LIKE_REGEXP, static_cast<int>($2.number)); }
    | row_value_constructor not_opt LIKE like_pattern escape_clause
        { if (g_buildTrees) SQLGrammarPushLike(SQL_LIKE_PLAIN, static_cast<int>($2.number)); }
    | EXISTS "(" subquery ")"
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTNode> query(SQLGrammarTake<SQLVTNode>());
                auto *exists = new SQLVTSCExists(query.get());
                exists->lineNumber = query->lineNumber;
                query.release();
                SQLParsePush(exists);
            }
        }
    | row_value_constructor not_opt IN "(" subquery ")"
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTNode> query(SQLGrammarTake<SQLVTNode>());
                SQLVTSCRowValueConstr *operand = SQLGrammarTake<SQLVTSCRowValueConstr>();
                SQLParsePush(BuildInSubqueryPredicate(operand, query.release(),
                                                      static_cast<int>($2.number)));
            }
        }
    | row_value_constructor not_opt IN "(" in_value_list ")"
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCRowValueConstr> list(
                    SQLGrammarTake<SQLVTSCRowValueConstr>());
                SQLVTSCRowValueConstr *operand = SQLGrammarTake<SQLVTSCRowValueConstr>();
                SQLParsePush(
                    BuildInListPredicate(operand, list.release(), static_cast<int>($2.number)));
            }
        }
    | row_value_constructor IS not_opt NULL
        {
            if (g_buildTrees) {
                SQLVTSCRowValueConstr *operand = SQLGrammarTake<SQLVTSCRowValueConstr>();
                SQLParsePush(BuildIsNullPredicate(operand, static_cast<int>($3.number)));
            }
        }
    ;

where_predicate
    : row_value_constructor refers_from_opt REFERS TO column_identifier path_clause unref_clause
        {
            if (g_buildTrees) {
                if (SQLParseAnsiMode())
                    throw SQLExSyntaxError(
                        "42I82", "REFERS TO predicate is not allowed in parse mode 'ansi'.",
                        sqlParser.lineNumber);
                SQLGrammarPushRefers(static_cast<int>($7.number));
            }
        }
    | compnr_identifier "=" named_parameter
        { if (g_buildTrees) SQLGrammarCompnrParameter($3.text); }
    | compnr_identifier "=" PARAMETER_MARKER
        { if (g_buildTrees) SQLGrammarCompnrParameter(nullptr); }
    | compnr_identifier "=" unsigned_integer
        { if (g_buildTrees) SQLGrammarCompnrNumber($3.text, $3.word2); }
    | compnr_identifier IN "(" compnr_list ")"
        { if (g_buildTrees) SQLGrammarCompnrIn(); }
    ;

compnr_list
    : unsigned_integer
        { if (g_buildTrees) SQLGrammarCompnrListStart($1.text, $1.word2); }
    | compnr_list "," unsigned_integer
        { if (g_buildTrees) SQLGrammarCompnrListAppend($3.text, $3.word2); }
    ;

compnr_join_predicate
    : compnr_identifier "=" compnr_identifier
        { if (g_buildTrees) SQLGrammarPushCompnrJoin<SQLVTSCCompnrSpec>(); }
    | compnr_identifier "=" column_identifier
        { if (g_buildTrees) SQLGrammarPushCompnrJoin<SQLVTSCCompnrJoinSpec>(); }
    ;

escape_value
    : string_literal
        { if (g_buildTrees) SQLGrammarPushEscapeLiteral($1.text, $1.word3, $1.word2); }
    | parameter
        { if (g_buildTrees) SQLGrammarPushPatternParameter($1.text, $1.word3, $1.word2); }
    ;

escape_clause
    : ESCAPE escape_value
    | %empty
        { if (g_buildTrees) SQLParsePush(nullptr); }
    ;

/* Subqueries. */

subquery_start
    : %empty
        { SQLGrammarEnterSubquery(); }
    ;

subquery
    : subquery_start query_expression hint_clause
        {
            if (g_buildTrees) {
                SQLGrammarRefuseQueryForUpdate(1);
                std::unique_ptr<SQLVTHints> hints(SQLGrammarTake<SQLVTHints>());
                SQLVTNode *query = SQLGrammarTake<SQLVTNode>();
                SQLParsePush(BuildSubquery(query, hints.release(), sqlGrammar.savedLine));
            }
            --sqlParser.queryNestingLevel;
        }
    ;

scalar_subquery
    : subquery
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTNode> query(SQLGrammarTake<SQLVTNode>());
                auto *scalar = new SQLVTSCScalarSubquery(query.get());
                scalar->lineNumber = query->lineNumber;
                query.release();
                SQLParsePush(scalar);
            }
        }
    ;

/* Operators and the parts of predicates. */

comp_op
    : "="
        { $$.number = SQL_COMP_EQUAL; }
    | "<>"
        { $$.number = SQL_COMP_NOT_EQUAL; }
    | "<"
        { $$.number = SQL_COMP_LESS; }
    | ">"
        { $$.number = SQL_COMP_GREATER; }
    | "<="
        { $$.number = SQL_COMP_LESS_OR_EQUAL; }
    | ">="
        { $$.number = SQL_COMP_GREATER_OR_EQUAL; }
    ;

hash_comp_op
    : "#<"
        { $$.number = SQL_COMP_EACH_LESS; }
    | "#>"
        { $$.number = SQL_COMP_EACH_GREATER; }
    | "#<="
        { $$.number = SQL_COMP_EACH_LESS_OR_EQUAL; }
    | "#>="
        { $$.number = SQL_COMP_EACH_GREATER_OR_EQUAL; }
    ;

not_opt
    : NOT
        { $$.number = 1; }
    | %empty
        { $$.number = 0; }
    ;

refers_from_opt
    : FROM column_identifier
    | %empty
        { if (g_buildTrees) SQLParsePush(nullptr); }
    ;

path_clause
    : PATH path_list
    | %empty
        { if (g_buildTrees) SQLParsePush(nullptr); }
    ;

path_list
    : path_element
        { if (g_buildTrees) SQLGrammarPathElement(1); }
    | path_list "," path_element
        { if (g_buildTrees) SQLGrammarPathElement(0); }
    ;

path_element
    : column_identifier
        { if (g_buildTrees) SQLGrammarCheckPathElement(); }
    ;

unref_clause
    : UNREF CLEAR
        { $$.number = SQL_UNREF_CLEAR; }
    | UNREF CLEARUNREF
        { $$.number = SQL_UNREF_CLEAR_UNREF; }
    | UNREF SETUNREF
        { $$.number = SQL_UNREF_SET_UNREF; }
    | UNREF SKIP
        { $$.number = SQL_UNREF_SKIP; }
    | %empty
        { $$.number = SQL_UNREF_AUTO; }
    ;

in_value_list
    : value_expression
        { if (g_buildTrees) SQLGrammarPushNewRow(); }
    | in_value_list "," value_expression
        { if (g_buildTrees) SQLGrammarAppendToRow(); }
    ;

like_pattern
    : string_literal
        { if (g_buildTrees) SQLGrammarPushPatternLiteral($1.text, $1.word3, $1.word2); }
    | parameter
        { if (g_buildTrees) SQLGrammarPushPatternParameter($1.text, $1.word3, $1.word2); }
    ;

row_value_constructor
    : value_expression
        { if (g_buildTrees) SQLGrammarPushImplicitRow(); }
    | "{" row_value_list "}"
    ;

row_value_list
    : value_expression
        { if (g_buildTrees) SQLGrammarPushNewRow(); }
    | row_value_list "," value_expression
        { if (g_buildTrees) SQLGrammarAppendToRow(); }
    ;

/* Value expressions. */

value_expression
    : value_expression "+" value_expression
        { if (g_buildTrees) SQLGrammarPushDyadic<SQLVTSCAdd>(); }
    | value_expression "-" value_expression
        { if (g_buildTrees) SQLGrammarPushDyadic<SQLVTSCSubtract>(); }
    | value_expression "*" value_expression
        { if (g_buildTrees) SQLGrammarPushDyadic<SQLVTSCMultiply>(); }
    | value_expression "/" value_expression
        { if (g_buildTrees) SQLGrammarPushDyadic<SQLVTSCDivide>(); }
    | value_expression "\\" value_expression
        { if (g_buildTrees) SQLGrammarPushDyadic<SQLVTSCModulo>(); }
    | value_expression "&" value_expression
        { if (g_buildTrees) SQLGrammarPushDyadic<SQLVTSCConcatenate>(); }
    | value_expression "||" value_expression
        { if (g_buildTrees) SQLGrammarPushDyadic<SQLVTSCConcatenate>(); }
    | "(" value_expression ")"
    | "(" scalar_subquery ")"
    | case_expression
    | enum_description
    | text_content
    | CAST "(" value_expression AS cast_target ")"
        {
            if (g_buildTrees) {
                const SQLGrammarCastTarget target = {static_cast<int>($5.number), $5.word2,
                                                     $5.word3};
                SQLGrammarPushOperator(SQLGrammarCast(SQLGrammarTake<SQLVTSCValueExpr>(), target));
            }
        }
    | EXTRACT "(" extract_field FROM value_expression ")"
        {
            if (g_buildTrees)
                SQLGrammarPushOperator(SQLGrammarExtract(static_cast<int>($3.number),
                                               SQLGrammarTake<SQLVTSCValueExpr>()));
        }
    | ML_ONE_LANG "(" column_identifier ml_language_opt ")"
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCValueExpr> language(SQLGrammarTake<SQLVTSCValueExpr>());
                SQLVTSCValueExpr *operand = SQLGrammarTake<SQLVTSCValueExpr>();
                SQLGrammarPushOperator(
                    SQLGrammarMLFunction(kSQLGrammarMLOneLang, operand, language.release()));
            }
        }
    | ML_LANG_OF "(" column_identifier ml_language_opt ")"
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCValueExpr> language(SQLGrammarTake<SQLVTSCValueExpr>());
                SQLVTSCValueExpr *operand = SQLGrammarTake<SQLVTSCValueExpr>();
                SQLGrammarPushOperator(
                    SQLGrammarMLFunction(kSQLGrammarMLLangOf, operand, language.release()));
            }
        }
    | ML_CHECK_IN_LANG "(" column_identifier ml_language_opt ")"
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCValueExpr> language(SQLGrammarTake<SQLVTSCValueExpr>());
                SQLVTSCValueExpr *operand = SQLGrammarTake<SQLVTSCValueExpr>();
                SQLGrammarPushOperator(
                    SQLGrammarMLFunction(kSQLGrammarMLCheckInLang, operand, language.release()));
            }
        }
    | string_literal "(" substring_start substring_length_opt ")"
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCValueExpr> length(SQLGrammarTake<SQLVTSCValueExpr>());
                std::unique_ptr<SQLVTSCValueExpr> start(SQLGrammarTake<SQLVTSCValueExpr>());
                SQLVTSCValueExpr *string = SQLGrammarStringLiteral($1.text, $1.word3, $1.word2);
                SQLGrammarPushOperator(SQLGrammarSubstr(string, start.release(), length.release()));
            }
        }
    | raw_literal "(" substring_start substring_length_opt ")"
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCValueExpr> length(SQLGrammarTake<SQLVTSCValueExpr>());
                std::unique_ptr<SQLVTSCValueExpr> start(SQLGrammarTake<SQLVTSCValueExpr>());
                SQLVTSCValueExpr *raw = SQLGrammarRawLiteral($1.text, $1.word2);
                SQLGrammarPushOperator(SQLGrammarSubstr(raw, start.release(), length.release()));
            }
        }
    | parameter "(" substring_start substring_length_opt ")"
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCValueExpr> length(SQLGrammarTake<SQLVTSCValueExpr>());
                std::unique_ptr<SQLVTSCValueExpr> start(SQLGrammarTake<SQLVTSCValueExpr>());
                SQLVTSCValueExpr *parameter =
                    SQLGrammarParameterRef(sqlParser.parseInfo, $1.text, $1.word3, $1.word2);
                SQLGrammarPushOperator(SQLGrammarSubstr(parameter, start.release(), length.release()));
            }
        }
    | SUBSTRING "(" value_expression substring_from substring_for_opt ")"
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCValueExpr> length(SQLGrammarTake<SQLVTSCValueExpr>());
                std::unique_ptr<SQLVTSCValueExpr> start(SQLGrammarTake<SQLVTSCValueExpr>());
                SQLVTSCValueExpr *string = SQLGrammarTake<SQLVTSCValueExpr>();
                SQLGrammarPushOperator(SQLGrammarSubstr(string, start.release(), length.release()));
            }
        }
    | column_identifier "[" value_expression "]"
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCValueExpr> index(SQLGrammarTake<SQLVTSCValueExpr>());
                SQLVTSCValueExpr *array = SQLGrammarTake<SQLVTSCValueExpr>();
                SQLGrammarPushOperator(SQLGrammarIndexing(array, index.release()));
            }
        }
    | column_identifier "(" argument_list substring_length_opt ")"
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCValueExpr> length(SQLGrammarTake<SQLVTSCValueExpr>());
                std::unique_ptr<SQLVTSCValueExprList> arguments(
                    SQLGrammarTake<SQLVTSCValueExprList>());
                SQLVTSCValueExpr *operand = SQLGrammarTake<SQLVTSCValueExpr>();
                SQLGrammarPushOperator(
                    SQLGrammarElementAccess(operand, arguments.release(), length.release()));
            }
        }
    | TRIM "(" trim_operands ")"
    | fold_function
    | column_identifier
    | date_function
    | CONVERT_TZ "(" value_expression "," value_expression "," value_expression ")"
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCValueExpr> toZone(SQLGrammarTake<SQLVTSCValueExpr>());
                std::unique_ptr<SQLVTSCValueExpr> fromZone(SQLGrammarTake<SQLVTSCValueExpr>());
                SQLVTSCValueExpr *timestamp = SQLGrammarTake<SQLVTSCValueExpr>();
                SQLGrammarPushOperator(
                    SQLGrammarConvertTZ(timestamp, fromZone.release(), toZone.release()));
            }
        }
    | set_function
        { SQLGrammarCurrentLevel().setFunctionSeen = 1; }
    | parameter
        {
            if (g_buildTrees)
                SQLParsePush(
                    SQLGrammarParameterRef(sqlParser.parseInfo, $1.text, $1.word3, $1.word2));
        }
    | date_literal
    | timestamp_literal
    | signed_integer
    | interval_days_literal
    | interval_seconds_literal
    | signed_real
    | string_literal
        {
            if (g_buildTrees)
                SQLParsePush(SQLGrammarStringLiteral($1.text, $1.word3, $1.word2));
        }
    | raw_literal
        { if (g_buildTrees) SQLParsePush(SQLGrammarRawLiteral($1.text, $1.word2)); }
    | empty_literal
    ;

argument_list
    : value_expression
        {
            if (g_buildTrees)
                SQLParsePush(SQLGrammarNewArgumentList(SQLGrammarTake<SQLVTSCValueExpr>()));
        }
    | value_expression "," argument_list
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCValueExprList> list(SQLGrammarTake<SQLVTSCValueExprList>());
                SQLVTSCValueExpr *head = SQLGrammarTake<SQLVTSCValueExpr>();
                SQLParsePush(SQLGrammarPrependArgument(list.release(), head));
            }
        }
    ;

trim_operands
    : value_expression
        {
            if (g_buildTrees) {
                SQLVTSCValueExpr *source = SQLGrammarTake<SQLVTSCValueExpr>();
                SQLGrammarPushOperator(
                    SQLGrammarTrim(SQLVTSCTrim::kBoth, nullptr, source, source->lineNumber));
            }
        }
    | value_expression FROM value_expression
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCValueExpr> source(SQLGrammarTake<SQLVTSCValueExpr>());
                SQLVTSCValueExpr *characters = SQLGrammarTake<SQLVTSCValueExpr>();
                const int line = characters->lineNumber;
                SQLGrammarPushOperator(
                    SQLGrammarTrim(SQLVTSCTrim::kBoth, characters, source.release(), line));
            }
        }
    | trim_specification trim_character_opt FROM value_expression
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCValueExpr> source(SQLGrammarTake<SQLVTSCValueExpr>());
                SQLVTSCValueExpr *characters = SQLGrammarTake<SQLVTSCValueExpr>();
                const int line = source->lineNumber;
                SQLGrammarPushOperator(SQLGrammarTrim(static_cast<int>($1.number), characters,
                                            source.release(), line));
            }
        }
    ;

extract_field
    : YEAR
        { $$.number = 0; }
    | MONTH
        { $$.number = 1; }
    | DAY
        { $$.number = 2; }
    | HOUR
        { $$.number = 3; }
    | MINUTE
        { $$.number = 4; }
    | SECOND
        { $$.number = 5; }
    ;

trim_specification
    : BOTH
        { $$.number = SQLVTSCTrim::kBoth; }
    | TRAILING
        { $$.number = SQLVTSCTrim::kTrailing; }
    | LEADING
        { $$.number = SQLVTSCTrim::kLeading; }
    ;

trim_character_opt
    : value_expression
    | %empty
        { if (g_buildTrees) SQLParsePush(nullptr); }
    ;

fold_function
    : UPPER "(" value_expression ")"
        { if (g_buildTrees) SQLGrammarPushOperator(SQLGrammarFold(1, SQLGrammarTake<SQLVTSCValueExpr>())); }
    | LOWER "(" value_expression ")"
        { if (g_buildTrees) SQLGrammarPushOperator(SQLGrammarFold(0, SQLGrammarTake<SQLVTSCValueExpr>())); }
    ;

/* CASE, COALESCE, ENUM_DESCRIPTION, TEXT_CONTENT. */

simple_case_start
    : %empty
        { sqlGrammar.savedLine = sqlParser.lineNumber; }
    ;

case_expression
    : CASE simple_case_start value_expression simple_when_list else_clause END
        { if (g_buildTrees) SQLGrammarPushCase(1); }
    ;

searched_case_start
    : %empty
        { sqlGrammar.savedLine = sqlParser.lineNumber; }
    ;

case_expression
    : CASE searched_case_start searched_when_list else_clause END
        { if (g_buildTrees) SQLGrammarPushCase(0); }
    ;

coalesce_start
    : %empty
        { sqlGrammar.savedLine = sqlParser.lineNumber; }
    ;

case_expression
    : COALESCE coalesce_start "(" coalesce_argument_list ")"
        {
            if (g_buildTrees) {
                SQLVTSCValueExpr *coalesce =
                    SQLGrammarCoalesce(SQLGrammarTake<SQLVTSCCaseWhenClauseList>());
                coalesce->lineNumber = sqlGrammar.savedLine;
                SQLGrammarPushOperator(coalesce);
            }
        }
    ;

simple_when_list
    : simple_when_clause
        { if (g_buildTrees) SQLGrammarStartClauseList(); }
    | simple_when_list simple_when_clause
        { if (g_buildTrees) SQLGrammarAppendClause(); }
    ;

simple_when_clause
    : WHEN value_expression THEN case_result
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCValueExpr> result(SQLGrammarTake<SQLVTSCValueExpr>());
                SQLParsePush(SQLGrammarWhenValueClause(SQLGrammarTake<SQLVTSCValueExpr>(),
                                                       result.release()));
            }
        }
    ;

coalesce_argument_list
    : value_expression "," value_expression
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCValueExpr> second(SQLGrammarTake<SQLVTSCValueExpr>());
                SQLParsePush(SQLGrammarCoalesceArgument(SQLGrammarTake<SQLVTSCValueExpr>()));
                SQLGrammarStartClauseList();
                SQLParsePush(SQLGrammarCoalesceArgument(second.release()));
                SQLGrammarAppendClause();
            }
        }
    | coalesce_argument_list "," value_expression
        {
            if (g_buildTrees) {
                SQLParsePush(SQLGrammarCoalesceArgument(SQLGrammarTake<SQLVTSCValueExpr>()));
                SQLGrammarAppendClause();
            }
        }
    ;

searched_when_list
    : searched_when_clause
        { if (g_buildTrees) SQLGrammarStartClauseList(); }
    | searched_when_list searched_when_clause
        { if (g_buildTrees) SQLGrammarAppendClause(); }
    ;

searched_when_clause
    : WHEN having_condition THEN case_result
        {
            if (g_buildTrees) {
                std::unique_ptr<SQLVTSCValueExpr> result(SQLGrammarTake<SQLVTSCValueExpr>());
                SQLParsePush(SQLGrammarWhenConditionClause(SQLGrammarTake<SQLVTSCSearchCond>(),
                                                           result.release()));
            }
        }
    ;

case_result
    : value_expression
    | NULL
        { if (g_buildTrees) SQLParsePush(nullptr); }
    ;

else_clause
    : ELSE case_result
    | %empty
        { if (g_buildTrees) SQLParsePush(nullptr); }
    ;

enum_description_start
    : %empty
        { sqlGrammar.savedLine = sqlParser.lineNumber; }
    ;

enum_description
    : ENUM_DESCRIPTION enum_description_start "(" column_identifier language_opt ")"
        { if (g_buildTrees) SQLGrammarPushDictFunction(0); }
    ;

text_content_start
    : %empty
        { sqlGrammar.savedLine = sqlParser.lineNumber; }
    ;

text_content
    : TEXT_CONTENT text_content_start "(" column_identifier language_opt ")"
        { if (g_buildTrees) SQLGrammarPushDictFunction(1); }
    ;

language_opt
    : "," string_literal
        {
            if (g_buildTrees)
                SQLParsePush(SQLGrammarStringLiteral($2.text, $2.word3, $2.word2));
        }
    | %empty
        { if (g_buildTrees) SQLParsePush(nullptr); }
    ;

ml_language_opt
    : "," string_literal
        {
            if (g_buildTrees)
                SQLParsePush(SQLGrammarStringLiteral($2.text, $2.word3, $2.word2));
        }
    | %empty
        { if (g_buildTrees) SQLParsePush(SQLGrammarDataLanguage(sqlParser.parseInfo)); }
    ;

substring_from
    : FROM value_expression
    ;

substring_for_opt
    : FOR value_expression
    | %empty
        { if (g_buildTrees) SQLParsePush(nullptr); }
    ;

substring_start
    : value_expression
    ;

substring_length_opt
    : ";" value_expression
    | %empty
        { if (g_buildTrees) SQLParsePush(nullptr); }
    ;

/* Dates, set functions, parameters and special literals. */

date_function
    : "DATE.TO.NUM" "(" unsigned_integer "," unsigned_integer "," unsigned_integer ")"
        {
            if (g_buildTrees)
                SQLParsePush(
                    SQLGrammarDateToNum($3.text, $5.text, $7.text, sqlParser.lineNumber));
        }
    | "DATE.NUM" "(" ")"
        {
            if (g_buildTrees)
                SQLParsePush(
                    SQLGrammarCurrentDateTime(sqlParser.parseInfo, 0, sqlParser.lineNumber));
        }
    | CURRENT_DATE
        {
            if (g_buildTrees)
                SQLParsePush(
                    SQLGrammarCurrentDateTime(sqlParser.parseInfo, 0, sqlParser.lineNumber));
        }
    | CURRENT_TIMESTAMP
        {
            if (g_buildTrees)
                SQLParsePush(
                    SQLGrammarCurrentDateTime(sqlParser.parseInfo, 1, sqlParser.lineNumber));
        }
    ;

set_function
    : COUNT "(" "*" ")"
        { if (g_buildTrees) SQLParsePush(BuildSetFunction(4, nullptr, sqlParser.lineNumber)); }
    | COUNT "(" value_expression ")"
        {
            if (g_buildTrees)
                SQLParsePush(BuildSetFunction(4, SQLGrammarTake<SQLVTSCValueExpr>(), 0));
        }
    | set_function_name "(" value_expression ")"
        {
            SQLGrammarCurrentLevel().minMaxSumAvgSeen = 1;
            if (g_buildTrees) {
                const int kind = static_cast<int>($1.number);
                SQLParsePush(BuildSetFunction(kind, SQLGrammarTake<SQLVTSCValueExpr>(), 0));
            }
        }
    ;

parameter
    : PARAMETER_MARKER
        {
            $$.word2 = sqlParser.lineNumber;
            $$.word3 = 0;
        }
    | named_parameter
        {
            $$.word2 = sqlParser.lineNumber;
            $$.word3 = 1;
        }
    ;

enum_constant
    : qualified_name
        {
            if (g_buildTrees)
                SQLParsePush(SQLGrammarEnumConstant($1.text, sqlParser.lineNumber));
        }
    ;

empty_literal
    : EMPTY
        {
            if (g_buildTrees) {
                auto *zero = new SQLVTSCIntegerConst(0);
                zero->lineNumber = sqlParser.lineNumber;
                SQLParsePush(zero);
            }
        }
    ;

cast_target
    : CHAR
        {
            $$.number = ZSQL_STRING;
            $$.word2 = 1;
            $$.word3 = 1;
        }
    | CHAR "(" unsigned_integer ")"
        {
            $$.number = ZSQL_STRING;
            $$.word2 = g_buildTrees ? SQLGrammarCastLength($3.text, sqlParser.lineNumber) : 1;
            $$.word3 = 1;
        }
    | DATE
        {
            $$.number = ZSQL_DATE;
            $$.word2 = 0;
            $$.word3 = 0;
        }
    | INTEGER
        {
            $$.number = ZSQL_INTEGER;
            $$.word2 = 0;
            $$.word3 = 0;
        }
    | REAL
        {
            $$.number = ZSQL_REAL;
            $$.word2 = 0;
            $$.word3 = 0;
        }
    | RAW
        {
            $$.number = ZSQL_RAW;
            $$.word2 = 0;
            $$.word3 = 0;
        }
    | STRING
        {
            $$.number = ZSQL_STRING;
            $$.word2 = 0;
            $$.word3 = 0;
        }
    | TIMESTAMP
        {
            $$.number = ZSQL_TIMESTAMP;
            $$.word2 = 0;
            $$.word3 = 0;
        }
    | VARCHAR "(" unsigned_integer ")"
        {
            $$.number = ZSQL_STRING;
            $$.word2 = g_buildTrees ? SQLGrammarCastLength($3.text, sqlParser.lineNumber) : 1;
            $$.word3 = 0;
        }
    ;

/* Names. */

named_parameter
    : NAMED_PARAMETER
    ;

column_identifier
    : dotted_name
        { if (g_buildTrees) SQLGrammarPushIdentifier($1.text, nullptr, $1.word2, 1); }
    | simple_name
        { if (g_buildTrees) SQLGrammarPushIdentifier($1.text, nullptr, $1.word2); }
    | simple_name "." dotted_name
        { if (g_buildTrees) SQLGrammarPushIdentifier($3.text, $1.text, $1.word2); }
    | simple_name "." simple_name
        { if (g_buildTrees) SQLGrammarPushIdentifier($3.text, $1.text, $1.word2); }
    ;

qualified_name
    : dotted_name
    ;

table_identifier
    : simple_name
    ;

dotted_name
    : QUALIFIED_IDENTIFIER
        { $$.word2 = sqlParser.lineNumber; }
    ;

simple_name
    : IDENTIFIER
        { $$.word2 = sqlParser.lineNumber; }
    | QUOTED_IDENTIFIER
        {
            $$.word2 = sqlParser.lineNumber;
            if (g_buildTrees) SQLGrammarUnquoteName(const_cast<char *>($1.text));
        }
    ;

/* Literals. */

date_literal
    : DATE STRING_LITERAL
        {
            if (g_buildTrees)
                SQLParsePush(SQLGrammarDateLiteral($2.text, sqlParser.lineNumber));
        }
    ;

timestamp_literal
    : TIMESTAMP STRING_LITERAL
        {
            if (g_buildTrees)
                SQLParsePush(SQLGrammarTimestampLiteral(
                    $2.text, (sqlParser.flags & SQL_PARSE_UTC_TIMESTAMPS) != 0,
                    sqlParser.lineNumber));
        }
    ;

string_literal
    : STRING_LITERAL
        {
            $$.word2 = sqlParser.lineNumber;
            $$.word3 = 0;
            SQLGrammarCheckStringLiteral($1.text, 0, sqlParser.lineNumber);
        }
    | C_STRING_LITERAL
        {
            $$.word2 = sqlParser.lineNumber;
            $$.word3 = 1;
            SQLGrammarCheckStringLiteral($1.text, 1, sqlParser.lineNumber);
        }
    ;

raw_literal
    : HEX_LITERAL
        { $$.word2 = sqlParser.lineNumber; }
    ;

compnr_identifier
    : compnr_column
        {
            if (g_buildTrees)
                SQLParsePush(BuildCompnrIdentifier(nullptr, $1.text, $1.word3, $1.word2));
        }
    | QUALIFIED_COMPNR
        { if (g_buildTrees) SQLGrammarPushIdentifier($1.text, nullptr, sqlParser.lineNumber, 1); }
    | simple_name "." compnr_column
        {
            if (g_buildTrees)
                SQLParsePush(BuildCompnrIdentifier($1.text, $3.text, $3.word3, $1.word2));
        }
    ;

compnr_column
    : COMPNR_COLUMN
        {
            $$.word2 = sqlParser.lineNumber;
            $$.word3 = 0;
        }
    | QUOTED_COMPNR
        {
            $$.word2 = sqlParser.lineNumber;
            $$.word3 = 1;
        }
    ;

sign_opt
    : "-"
        { $$.number = 1; }
    | %empty
        { $$.number = 0; }
    ;

signed_integer
    : sign_opt unsigned_integer
        {
            if (g_buildTrees) {
                SQLParsePush(SQLGrammarIntegerLiteral($2.text, static_cast<int>($1.number),
                                                      $2.word2));
            }
        }
    ;

interval_days_literal
    : INTERVAL sign_opt STRING_LITERAL DAY
        {
            if (g_buildTrees)
                SQLParsePush(SQLGrammarIntervalLiteral($3.text, static_cast<int>($2.number), 0,
                                                       sqlParser.lineNumber));
        }
    ;

interval_seconds_literal
    : INTERVAL sign_opt STRING_LITERAL SECOND
        {
            if (g_buildTrees)
                SQLParsePush(SQLGrammarIntervalLiteral($3.text, static_cast<int>($2.number), 1,
                                                       sqlParser.lineNumber));
        }
    ;

unsigned_integer
    : INTEGER_LITERAL
        { $$.word2 = sqlParser.lineNumber; }
    ;

signed_real
    : sign_opt NUMERIC_LITERAL
        {
            if (g_buildTrees)
                SQLParsePush(SQLGrammarRealLiteral($2.text, static_cast<int>($1.number),
                                                   sqlParser.lineNumber));
        }
    ;

%%

static_assert(sizeof(yy_state_t) == 2, "the state stack holds 16-bit state numbers");

SQLGrammarState sqlGrammar = {};

namespace {

SQLGrammarTraceSink g_traceSink = nullptr;
std::string g_traceLine;

}  // namespace

static int SQLGrammarTracePrintf(FILE *, const char *format, ...) {
    if (g_traceSink == nullptr) return 0;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    char buffer[256];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    std::string text;
    if (n >= static_cast<int>(sizeof buffer)) {
        // A long token text.
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    } else if (n > 0) {
        text.assign(buffer, static_cast<size_t>(n));
    }
    va_end(again);
    va_end(args);
    for (char c : text) {
        if (c == '\n') {
            g_traceSink(g_traceLine.c_str());
            g_traceLine.clear();
        } else {
            g_traceLine += c;
        }
    }
    return n;
}

SQLGrammarTraceSink SQLGrammarSetTrace(SQLGrammarTraceSink sink) {
    SQLGrammarTraceSink previous = g_traceSink;
    g_traceSink = sink;
    g_traceLine.clear();
    sql_yydebug = sink != nullptr;
    return previous;
}

static int SQLGrammarLex(SQLTokenValue *value) {
    const int code = sql_yylex(value);
    // The parser reserves the code after the last byte for its error token; anything that is
    // not a token of the grammar is the undefined token.
    return code == TK_SQL_YYerror ? TK_SQL_YYUNDEF : code;
}

void SQLGrammarSyntaxError() {
    const char *token = SQLScannerTokenText();
    if (token != nullptr && *token != 0)
        throw SQLExSyntaxError("42I00", String("Unexpected token '") + token + "'",
                               sqlParser.lineNumber);
    throw SQLExSyntaxError("42I46", "Unexpected end of statement", sqlParser.lineNumber);
}

int SQLGrammarParse() {
    SQLGrammarContext ctx;
    if (sql_yyparse(&ctx) != 0) SQLGrammarSyntaxError();
    return 0;
}

int SQLGrammarRecognize() {
    struct Restore {
        ~Restore() { g_buildTrees = 1; }
    } restore;
    g_buildTrees = 0;
    return SQLGrammarParse();
}
