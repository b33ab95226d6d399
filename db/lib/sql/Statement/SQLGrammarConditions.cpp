#include "db/lib/sql/Statement/SQLGrammarConditions.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/Statement/SQLGrammar.h"
#include "db/lib/sql/Statement/SQLGrammarExpressions.h"
#include "db/lib/sql/Statement/SQLParseAid.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLVTHints.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSpec.h"
#include "db/lib/sql/VTSC/SQLVTSCConnectives.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifierString.h"
#include "db/lib/sql/VTSC/SQLVTSCParameterRef.h"
#include "db/lib/sql/VTSC/SQLVTSCRange.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"
#include "db/lib/sql/VTSC/SQLVTSCStringConst.h"

namespace {

// Company numbers run from 0 to 999.
constexpr int64_t kCompnrLimit = 1000;

// Takes the top entry of the delete stack as a T (an absent part stays null). An entry of
// another class is deleted and the statement refused: it comes from a form whose tree is not
// built yet.
template <typename T>
T *Take() {
    SQLVTObject *object = SQLParsePop();
    if (object == nullptr) return nullptr;
    T *taken = dynamic_cast<T *>(object);
    if (taken == nullptr) {
        delete object;
        throw SQLExUnsupported("Statement form not supported");
    }
    return taken;
}

// The decimal digits of an unsigned integer literal; values beyond 32 bits come back as
// INT64_MAX so that every range check fails on them.
int64_t LiteralValue(const char *token) {
    int64_t value = 0;
    for (const char *p = token; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX) return INT64_MAX;
    }
    return value;
}

// The literal's value; beyond 32 bits "42I05" at its line.
int32_t Int32Literal(const char *token, int line) {
    const int64_t value = LiteralValue(token);
    if (value > INT32_MAX)
        throw SQLExSyntaxError(
            "42I05", String("The value of the numeric literal '") + token + "' is out of range",
            line);
    return static_cast<int32_t>(value);
}

// The number of a message: the value, or the literal's digits when they exceed 32 bits.
String NumberText(const char *token, int64_t value) {
    return value > INT32_MAX ? String(token) : SQLUtil::IntToText(static_cast<int>(value));
}

[[noreturn]] void InvalidCompnr(const char *token, int64_t value, int line) {
    throw SQLExSyntaxError("42I79", String("Invalid company number ") + NumberText(token, value),
                           line);
}

// A new[] copy of `text` in lower case (names compare lower-cased).
char *LowerCopy(const char *text) {
    const size_t length = std::strlen(text);
    char *copy = new char[length + 1];
    for (size_t i = 0; i <= length; ++i) {
        const char c = text[i];
        copy[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return copy;
}

// A new[] copy of a parameter marker's name: the text after its colon, lower-cased.
char *ParameterName(const char *token) {
    return LowerCopy(token[0] == ':' ? token + 1 : token);
}

// The statement's parameter of a marker (a name token, or null for "?").
SQLParameter *MarkerParameter(const char *token) {
    return sqlParser.parseInfo->GetNamedParameter(token != nullptr ? ParameterName(token)
                                                                   : nullptr);
}

// Types a parameter that stands for a number of the statement: INTEGER, string length 0, one
// element.
void MakeInteger(SQLParameter *parameter) {
    parameter->SetType(ZSQL_INTEGER);
    parameter->SetStringLength(0);
    parameter->SetCount(1);
}

// The hint clause being read.
SQLVTHints &Hints() {
    return *sqlParser.hints;
}

[[noreturn]] void Repeated(const char *sqlState, const char *what) {
    throw SQLExSyntaxError(sqlState, String("Multiple ") + what + " hints specified",
                           sqlParser.lineNumber);
}

// A size hint's value: at least 1, else `sqlState` "Invalid <what> <n>. Size must be greater
// than or equal to 1" at the literal's line.
int32_t SizeHintValue(const char *token, int line, const char *sqlState, const char *what) {
    const int32_t value = Int32Literal(token, line);
    if (value < 1)
        throw SQLExSyntaxError(sqlState,
                               String("Invalid ") + what + " " + SQLUtil::IntToText(value) +
                                   ". Size must be greater than or equal to 1",
                               line);
    return value;
}

// The content of a string literal (quotes removed, doubled quotes single; a C literal's escapes
// decoded as in expressions) as a new[] text.
char *LiteralContent(const char *token, int isCString) {
    return SQLGrammarLiteralText(token, isCString);
}

void PushStringConst(std::unique_ptr<char[]> text, int line) {
    auto *constant = new SQLVTSCStringConst(static_cast<int>(std::strlen(text.get())), text.get());
    constant->lineNumber = line;
    SQLParsePush(constant);
}

// Wraps `condition` (owned from the call on) in SQLVTSCNot at its line when `negate` is 1, and
// pushes it.
void PushNegated(SQLVTSCSearchCond *condition, int negate) {
    if (negate) {
        std::unique_ptr<SQLVTSCSearchCond> inner(condition);
        condition = new SQLVTSCNot(inner.get());
        condition->lineNumber = inner->lineNumber;
        inner.release();
    }
    SQLParsePush(condition);
}

// Makes a restriction from the company-number identifier on top of the delete stack and `make`
// (which owns the identifier from its call on), and pushes it at the identifier's line.
template <typename Make>
void PushCompnrSpec(Make make) {
    SQLVTSCIdentifier *name = Take<SQLVTSCIdentifier>();
    if (name == nullptr) throw SQLExUnsupported("Company-number restriction not supported");
    const int line = name->lineNumber;
    SQLVTSCCompnrSpec *spec = make(name);
    spec->lineNumber = line;
    SQLParsePush(spec);
}

}  // namespace

// ---- Hints --------------------------------------------------------------------------------------

void SQLGrammarStartHints() {
    auto *hints = new SQLVTHints;
    hints->lineNumber = sqlParser.lineNumber;
    SQLParsePush(hints);
    sqlParser.hints = hints;
}

void SQLGrammarHintRowMode(int firstRows) {
    int mode = 0;
    if (Hints().GetRowMode(&mode)) Repeated("42I34", "row mode");
    Hints().SetRowMode(firstRows);
}

void SQLGrammarHintArrayFetching(int on) {
    int value = 0;
    if (Hints().GetArrayFetching(&value)) Repeated("42I35", "array fetching");
    Hints().SetArrayFetching(on);
}

void SQLGrammarHintOrdered() {
    if (Hints().IsOrdered()) Repeated("42I41", "ordered");
    Hints().SetOrdered();
}

void SQLGrammarHintNoHints() {
    if (Hints().IsNoHints()) Repeated("42I42", "'no hints'");
    Hints().SetNoHints();
}

void SQLGrammarHintArraySize(const char *token, int line) {
    int value = 0;
    if (Hints().GetArrayFetchingSize(&value)) Repeated("42I36", "array size");
    Hints().SetArrayFetchingSize(SizeHintValue(token, line, "42I37", "array size"));
}

void SQLGrammarHintBufferSize(const char *token, int line) {
    int value = 0;
    if (Hints().GetBufferSize(&value)) Repeated("42I38", "buffer size");
    Hints().SetBufferSize(SizeHintValue(token, line, "42I39", "buffer size"));
}

void SQLGrammarHintString(const char *token, int isCString, int) {
    const char *previous = nullptr;
    if (Hints().GetString(&previous)) Repeated("42I40", "string");
    std::unique_ptr<char[]> text(LiteralContent(token, isCString));
    Hints().SetString(text.get());
}

void SQLGrammarHintUseIndex(const char *table, int line, int direction) {
    std::unique_ptr<char[]> text(LowerCopy(table));
    auto *name = new SQLVTSCIdentifierString(text.get());
    text.release();
    name->lineNumber = line;
    Hints().AddIndexHint(name, direction);
}

void SQLGrammarCollectIndexNumber(const char *token) {
    const int count = sqlCollectedIndexNumbers.count;
    if (count < 0 || count >= kSQLMaxIndexNumbers) return;
    uint64_t value = 0;
    for (const char *p = token; *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    sqlCollectedIndexNumbers.numbers[count] = static_cast<unsigned char>(value & 0xFF);
}

// ---- AS SET WITH n ROWS -------------------------------------------------------------------------

void SQLGrammarSetSizeLiteral(const char *token, int line) {
    const int32_t rows = Int32Literal(token, line);
    if (rows < 1)
        throw SQLExSyntaxError(
            "QP050", String("Invalid maximum rows value: ") + SQLUtil::IntToText(rows), line);
    sqlParser.parseInfo->SetMaxRows(rows);
}

void SQLGrammarSetSizeParameter(const char *token) {
    SQLParameter *parameter = MarkerParameter(token);
    MakeInteger(parameter);
    sqlParser.parseInfo->SetMaxRowsParameter(parameter);
}

// ---- Company-number restrictions ----------------------------------------------------------------

void SQLGrammarCompnrParameter(const char *token) {
    PushCompnrSpec([token](SQLVTSCIdentifier *name) {
        std::unique_ptr<SQLVTSCIdentifier> guard(name);
        SQLParameter *parameter = MarkerParameter(token);
        MakeInteger(parameter);
        sqlParser.parseInfo->AddParameter(parameter);
        auto *spec = new SQLVTSCCompnrSpec(name, parameter);
        guard.release();
        return spec;
    });
}

void SQLGrammarCompnrNumber(const char *token, int line) {
    const int64_t value = LiteralValue(token);
    if (value >= kCompnrLimit) InvalidCompnr(token, value, line);
    PushCompnrSpec([value](SQLVTSCIdentifier *name) {
        std::unique_ptr<SQLVTSCIdentifier> guard(name);
        auto *spec = new SQLVTSCCompnrSpec(name, static_cast<int32_t>(value));
        guard.release();
        return spec;
    });
}

void SQLGrammarCompnrListStart(const char *token, int line) {
    const int64_t value = LiteralValue(token);
    if (value > INT32_MAX) InvalidCompnr(token, value, line);
    auto *list = new SQLVTSCCompnrList;
    list->lineNumber = line;
    SQLParsePush(list);
    list->Append(static_cast<int>(value));
}

void SQLGrammarCompnrListAppend(const char *token, int line) {
    const int64_t value = LiteralValue(token);
    if (value > INT32_MAX) InvalidCompnr(token, value, line);
    auto *list = dynamic_cast<SQLVTSCCompnrList *>(sqlParser.deleteStack->Top());
    if (list == nullptr) throw SQLExUnsupported("Company-number list not supported");
    list->Append(static_cast<int>(value));
}

void SQLGrammarCompnrIn() {
    std::unique_ptr<SQLVTSCCompnrList> list(Take<SQLVTSCCompnrList>());
    if (list == nullptr) throw SQLExUnsupported("Company-number list not supported");
    auto *top = dynamic_cast<SQLVTSCIdentifier *>(sqlParser.deleteStack->Top());
    const int line = top != nullptr ? top->lineNumber : sqlParser.lineNumber;
    for (int more = list->First(); more; more = list->Next())
        if (*list->Current() >= kCompnrLimit) InvalidCompnr("", *list->Current(), line);
    if (!SQLParseAnsiMode())
        throw SQLExSyntaxError("42I82", "_compnr IN predicate is only allowed in parse mode 'ansi'",
                               sqlParser.lineNumber);
    PushCompnrSpec([&list](SQLVTSCIdentifier *name) {
        std::unique_ptr<SQLVTSCIdentifier> guard(name);
        auto *spec = new SQLVTSCCompnrSpec(name, list.get());
        guard.release();
        list.release();
        return spec;
    });
}

// ---- INRANGE and LIKE ---------------------------------------------------------------------------

void SQLGrammarPushInRange(int negate) {
    std::unique_ptr<SQLVTSCRowValueConstr> upper(Take<SQLVTSCRowValueConstr>());
    std::unique_ptr<SQLVTSCRowValueConstr> lower(Take<SQLVTSCRowValueConstr>());
    std::unique_ptr<SQLVTSCRowValueConstr> operand(Take<SQLVTSCRowValueConstr>());
    if (upper == nullptr || lower == nullptr || operand == nullptr)
        throw SQLExUnsupported("INRANGE operand not supported");
    auto *range = new SQLVTSCInRange(operand.get(), lower.get(), upper.get());
    range->lineNumber = operand->lineNumber;
    operand.release();
    lower.release();
    upper.release();
    PushNegated(range, negate);
}

void SQLGrammarPushLike(SQLGrammarLikeForm form, int negate) {
    const int ansi = SQLParseAnsiMode();
    if (form == SQL_LIKE_ALIKE && ansi)
        throw SQLExSyntaxError("42I82", "ALIKE predicate is not allowed in parse mode 'ansi'.",
                               sqlParser.lineNumber);
    std::unique_ptr<SQLVTSCValueExpr> escape;
    if (form != SQL_LIKE_REGEXP) {
        if (form == SQL_LIKE_PLAIN && !ansi && sqlParser.deleteStack->Top() != nullptr)
            throw SQLExSyntaxError("42I82",
                                   "ANSI syntax for LIKE predicate requires parse mode 'ansi'.",
                                   sqlParser.lineNumber);
        escape.reset(Take<SQLVTSCValueExpr>());
    }
    std::unique_ptr<SQLVTSCValueExpr> pattern(Take<SQLVTSCValueExpr>());
    SQLVTSCRowValueConstr *operand = Take<SQLVTSCRowValueConstr>();
    if (pattern == nullptr || operand == nullptr) {
        delete operand;
        throw SQLExUnsupported("LIKE operand not supported");
    }
    const int mode = form == SQL_LIKE_ALIKE ? 1 : form == SQL_LIKE_REGEXP ? 0 : ansi;
    SQLParsePush(BuildLikePredicate(operand, pattern.release(), escape.release(), negate, mode));
}

void SQLGrammarPushPatternLiteral(const char *token, int isCString, int line) {
    PushStringConst(std::unique_ptr<char[]>(LiteralContent(token, isCString)), line);
}

void SQLGrammarPushEscapeLiteral(const char *token, int isCString, int line) {
    std::unique_ptr<char[]> text(LiteralContent(token, isCString));
    if (std::strlen(text.get()) != 1)
        throw SQLExSyntaxError("22019", String("Invalid escape character '") + text.get() + "'",
                               line);
    PushStringConst(std::move(text), line);
}

void SQLGrammarPushPatternParameter(const char *token, int named, int line) {
    auto *ref = new SQLVTSCParameterRef(MarkerParameter(named ? token : nullptr));
    ref->lineNumber = line;
    SQLParsePush(ref);
}
