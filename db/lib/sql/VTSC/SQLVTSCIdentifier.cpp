/*
 * Resolves a name from a value expression into the node that takes its place. Construction
 * lower-cases the name's parts into one shared buffer, which the lookup, the equality test and the
 * messages then read. Resolution asks the scope first, then tries the name as an array element,
 * then as an enumeration constant; whichever succeeds yields a new node, and the identifier
 * deletes itself. A failure throws and leaves the identifier with its caller. Columns found on the
 * way are reported to the where-used callback, and multi-language ones are wrapped so that they
 * read in the statement's data language.
 */
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCNameHelpers.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/VTNode/SQLVTColumnInfo.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTSC/SQLVTSCColumnRef.h"
#include "db/lib/sql/VTSC/SQLVTSCFunction.h"
#include "db/lib/sql/VTSC/SQLVTSCIndexing.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/VTSC/SQLVTSCParameterRef.h"
#include "db/lib/sql/VTSC/SQLVTSCPseudoColumnRef.h"
#include "db/lib/sql/VTSC/SQLVTSCTimestampConst.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "dbclient/c_domain.h"

namespace {

// Usage code of a column read by the statement, as the where-used callback receives it.
constexpr int kWhereUsedColumn = 3;

// Folds ASCII A to Z only and copies other bytes as they are, independent of any locale. `to`
// needs room for length + 1 bytes, because a NUL is written behind the text.
void LowerInto(char *to, const char *from, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        char c = from[i];
        to[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    to[length] = 0;
}

SQLVTSCValueExpr *MakeColumnRef(const SQLColumnDescriptor &descriptor, int depth, int columnId,
                                int line, int flags, SQLParseInfo *parseInfo) {
    SQLVTSCValueExpr *ref = new SQLVTSCColumnRef(descriptor, depth, columnId);
    // Set before the wrapping below, which copies the column's line to the wrapper.
    ref->lineNumber = line;
    // With 0x200 set the column stays whole; the multi-language functions set that flag for their
    // own arguments, so their operand is not wrapped a second time.
    if (descriptor.GetType() == ZSQL_ML_STRING && !(flags & kSQLVTMapWholeMLValue))
        return SQLVTReadInDataLanguage(ref, parseInfo);
    return ref;
}

// Deletes the expressions of a parts list and the list.
struct PartsDeleter {
    void operator()(pSQLVTSCValueExprList *parts) const {
        for (int more = parts->First(); more; more = parts->Next()) delete *parts->Current();
        delete parts;
    }
};

}  // namespace

// Reports "<table>.<column>" with usage 3, at its full length. A column of no base table is not
// reported (it has no table name).
void SQLVTReportColumnUse(SQLWhereUsedFunc whereUsed, const char *tableName,
                          const char *columnName) {
    if (whereUsed == nullptr || tableName == nullptr || columnName == nullptr) return;
    ::String text(tableName);
    text += ".";
    text += columnName;
    whereUsed(text.Text(), kWhereUsedColumn);
}

// A multi-language column read in the statement's data language: ML_ONE_LANG around `column`
// with the data-language parameter; the parse info notes that the parameter is used. Takes
// `column` (deleted when the wrapper cannot be built).
SQLVTSCValueExpr *SQLVTReadInDataLanguage(SQLVTSCValueExpr *column, SQLParseInfo *parseInfo) {
    std::unique_ptr<SQLVTSCValueExpr> guard(column);
    std::unique_ptr<SQLVTSCValueExpr> language(
        new SQLVTSCParameterRef(parseInfo->GetDataLanguageParameter()));
    // Made without its operand, so that the language is the wrapper's once it exists; the column
    // is handed over by AddArgument, which deletes it when the append fails.
    std::unique_ptr<SQLVTSCMLOneLang> wrapper(new SQLVTSCMLOneLang(nullptr, language.get()));
    language.release();
    // `column` is still valid here because the guard gives it up only on the next line.
    wrapper->lineNumber = column->lineNumber;
    wrapper->AddArgument(guard.release());
    // Set only once the wrapper is complete, so a failure above does not mark the parameter as
    // used.
    parseInfo->dataLanguageUsed = 1;
    return wrapper.release();
}

// The column reference for `descriptor`, wrapped in the data language when it is a
// multi-language column and `flags` lacks 0x200.

SQLVTSCIdentifier::SQLVTSCIdentifier(String *token)
    : fullName_(nullptr), qualifier_(nullptr), columnPart_(nullptr), separateParts_(1) {
    // Validated before anything is allocated; the token is deleted as the last step, so a throw
    // before that leaves it with the caller.
    token->Validate();
    lineNumber = token->lineNumber;
    const char *text = token->Text();
    // The first point splits the name: T.A gives qualifier t and column a, while a.b.c gives
    // qualifier a and column b.c.
    const char *dot = std::strchr(text, '.');
    if (dot == nullptr) {
        SetNames(nullptr, text, 1);
    } else {
        ::String qualifier(text, static_cast<int>(dot - text));
        SetNames(qualifier.Text(), dot + 1, 0);
    }
    delete token;
}

SQLVTSCIdentifier::SQLVTSCIdentifier(String *column, String *qualifier)
    : fullName_(nullptr), qualifier_(nullptr), columnPart_(nullptr), separateParts_(1) {
    // Both tokens are checked before either is deleted, the qualifier first, so its error is the
    // one raised when both are invalid.
    if (qualifier != nullptr) qualifier->Validate();
    column->Validate();
    lineNumber = qualifier != nullptr ? qualifier->lineNumber : column->lineNumber;
    SetNames(qualifier != nullptr ? qualifier->Text() : nullptr, column->Text(), 1);
    delete qualifier;
    delete column;
}

// One delete frees all three names, since qualifier_ and columnPart_ point into the buffer of
// fullName_.
SQLVTSCIdentifier::~SQLVTSCIdentifier() {
    delete[] fullName_;
}

SQLVTSCValueExpr *SQLVTSCIdentifier::Clone() {
    // The texts are copied (the const overload): the names stay this identifier's.
    const char *columnText = columnPart_;
    const char *qualifierText = qualifier_;
    std::unique_ptr<String> column(new String(columnText));
    std::unique_ptr<String> qualifier(qualifierText != nullptr ? new String(qualifierText)
                                                               : nullptr);
    // The constructor consumes the tokens only on success, so the smart pointers let go of them
    // afterwards.
    auto *copy = new SQLVTSCIdentifier(column.get(), qualifier.get());
    column.release();
    qualifier.release();
    // The two-token constructor sets this to 1; a name that came from one token with a point needs
    // its 0 back, or the copy would be looked up differently.
    copy->separateParts_ = separateParts_;
    copy->lineNumber = lineNumber;
    return copy;
}

// Fills one allocation with the whole name and, if there is a qualifier, a second copy of it.
// Qualifier t and column a take 6 bytes: "t.a", NUL, "t", NUL, with columnPart_ at offset 2 and
// qualifier_ at offset 4. The second copy exists because the first is ended by the point, not by a
// NUL. An earlier buffer is not freed, so call this once per object, from a constructor.
void SQLVTSCIdentifier::SetNames(const char *qualifier, const char *column, int separateParts) {
    size_t q = qualifier != nullptr ? std::strlen(qualifier) : 0;
    size_t c = std::strlen(column);
    size_t whole = qualifier != nullptr ? q + 1 + c : c;
    char *buffer = new char[whole + 1 + (qualifier != nullptr ? q + 1 : 0)];
    if (qualifier != nullptr) {
        LowerInto(buffer, qualifier, q);
        // Replaces the NUL that LowerInto has just put behind the qualifier.
        buffer[q] = '.';
        LowerInto(buffer + q + 1, column, c);
        LowerInto(buffer + whole + 1, qualifier, q);
        qualifier_ = buffer + whole + 1;
        columnPart_ = buffer + q + 1;
    } else {
        LowerInto(buffer, column, c);
        qualifier_ = nullptr;
        columnPart_ = buffer;
    }
    fullName_ = buffer;
    separateParts_ = separateParts;
}

// Walks back over the digits before the closing parenthesis. For a(12) `i` goes from 4 to 2 and
// the "(" is found at 1, giving 1. a() has no digits and (1) has nothing before the "(", so both
// give 0.
int SQLVTSCIdentifier::HasIndexSuffix() const {
    size_t length = std::strlen(fullName_);
    if (length < 3 || fullName_[length - 1] != ')') return 0;
    size_t i = length - 1;
    while (i > 0 && fullName_[i - 1] >= '0' && fullName_[i - 1] <= '9') --i;
    if (i == length - 1 || i < 2 || fullName_[i - 1] != '(') return 0;
    return 1;
}

void SQLVTSCIdentifier::Print() {
    SQLTraceStream::Instance() << "Identifier(" << fullName_ << ")";
}

// How the name was split plays no part: the single token t.a equals column a with qualifier t.
int SQLVTSCIdentifier::IsEqualTo(SQLVTSCIdentifier *other) {
    return std::strcmp(other->fullName_, fullName_) == 0;
}

SQLVTSCValueExpr *SQLVTSCIdentifier::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo,
                                                         int flags, SQLWhereUsedFunc whereUsed,
                                                         int rejectCombined) {
    SQLVTColumnInfo info;
    SQLVTSCValueExpr *result = nullptr;
    // The scope comes first, so a column whose name really is a(1) wins over element 1 of column
    // a.
    int found = scope->GetColumnInfo(qualifier_, columnPart_, fullName_, separateParts_, lineNumber,
                                     &info, (flags & kSQLVTMapInSetFunction) != 0);
    if (found) {
        // A negative depth marks a column of an enclosing query.
        if ((flags & kSQLVTMapInSetFunction) && info.depth < 0)
            throw SQLExSyntaxError("42I90",
                                   ::String("Outer column reference '") + fullName_ +
                                       "' used in set function specification",
                                   lineNumber);
        const char *tableName = info.GetTableName();
        if (info.isCombined) {
            if (rejectCombined)
                throw SQLExSyntaxError(
                    "42I10", ::String("Combined column '") + fullName_ + "' used in expression",
                    lineNumber);
            // Frees the parts collected so far if a later descriptor, append or report throws;
            // released once the combined reference holds the list.
            std::unique_ptr<pSQLVTSCValueExprList, PartsDeleter> parts(new pSQLVTSCValueExprList);
            for (int i = 0; i < info.PartCount(); ++i) {
                int32_t id = info.PartId(i);
                const SQLColumnDescriptor *descriptor = scope->GetColumnDescriptor(info.depth, id);
                std::unique_ptr<SQLVTSCValueExpr> part(
                    MakeColumnRef(*descriptor, info.depth, id, lineNumber, flags, parseInfo));
                parts->Append(part.get());
                part.release();
                SQLVTReportColumnUse(whereUsed, tableName, descriptor->GetName());
            }
            SQLVTReportColumnUse(whereUsed, tableName, info.combinedName.Text());
            result = new SQLVTSCPseudoColumnRef(info.combinedName.Text(), parts.get());
            parts.release();
        } else {
            const char *columnName = info.descriptor.GetName();
            // The scope can find rcd_utc although the table's dictionary does not define it. Such
            // a column is unknown unless the caller passed 0x100; the constant that then replaces
            // it is still reported as a column use below.
            if (info.isTableColumn && info.table != nullptr && columnName != nullptr &&
                std::strcmp(columnName, "rcd_utc") == 0 &&
                !info.table->GetSchema()->HasOwnRecordTime()) {
                if (!(flags & kSQLVTMapRcdUtcConstant))
                    throw SQLExSyntaxError("42I03", ::String("Unknown column '") + fullName_ + "'",
                                           lineNumber);
                result = new SQLVTSCTimestampConst(0, 0);
            } else {
                result = MakeColumnRef(info.descriptor, info.depth, info.columnId, lineNumber,
                                       flags, parseInfo);
            }
            // The report allocates its text: the result is freed when that fails.
            std::unique_ptr<SQLVTSCValueExpr> made(result);
            SQLVTReportColumnUse(whereUsed, tableName, columnName);
            made.release();
        }
    } else if ((flags & kSQLVTMapIndexSuffix) && HasIndexSuffix()) {
        result = ResolveArrayElement(scope, parseInfo, flags, whereUsed, rejectCombined);
    } else {
        uint32_t value = 0;
        // Last resort, so a column hides an enumeration constant of the same name.
        if (find_enum_constant(fullName_, &value) == nullptr)
            throw SQLExSyntaxError("42I03", ::String("Unknown column '") + fullName_ + "'",
                                   lineNumber);
        // The unsigned value keeps its 32 bits: 4294967295 becomes -1.
        result = new SQLVTSCIntegerConst(static_cast<int32_t>(value));
    }
    result->lineNumber = lineNumber;
    // Must stay behind every step that can throw or reads a member; after it only the local
    // `result` may be touched.
    delete this;
    return result;
}

// Requires HasIndexSuffix to have returned 1, since neither search for a parenthesis is checked.
// The suffix holds no point, so it lies wholly within columnPart_. For t.vals(3) this builds the
// identifier t.vals, indexes it with the constant 3 and resolves that node.
SQLVTSCValueExpr *SQLVTSCIdentifier::ResolveArrayElement(SQLVTScope *scope, SQLParseInfo *parseInfo,
                                                         int flags, SQLWhereUsedFunc whereUsed,
                                                         int rejectCombined) {
    const char *open = std::strrchr(columnPart_, '(');
    const char *close = std::strrchr(columnPart_, ')');
    int64_t n = 0;
    for (const char *p = open + 1; p < close; ++p) {
        n = n * 10 + (*p - '0');
        // Tested after each digit, so `n` never exceeds 32 bits before the next multiplication and
        // cannot overflow 64. 2147483647 is accepted, 2147483648 raises the error.
        if (n > INT32_MAX)
            throw SQLExSyntaxError("42I03", ::String("Unknown column '") + fullName_ + "'",
                                   lineNumber);
    }
    std::unique_ptr<String> column(
        new String(::String(columnPart_, static_cast<int>(open - columnPart_)).Text()));
    column->lineNumber = lineNumber;
    std::unique_ptr<String> qualifier;
    if (qualifier_ != nullptr) {
        qualifier.reset(new String(static_cast<const char *>(qualifier_)));
        qualifier->lineNumber = lineNumber;
    }
    std::unique_ptr<SQLVTSCValueExpr> array(new SQLVTSCIdentifier(column.get(), qualifier.get()));
    column.release();
    qualifier.release();
    array->lineNumber = lineNumber;
    std::unique_ptr<SQLVTSCValueExpr> index(new SQLVTSCIntegerConst(static_cast<int32_t>(n)));
    index->lineNumber = lineNumber;
    std::unique_ptr<SQLVTSCValueExpr> indexing(new SQLVTSCIndexing(array.get(), index.get()));
    array.release();
    index.release();
    indexing->lineNumber = lineNumber;
    // If this throws, `indexing` still owns the temporary tree and frees it, while this identifier
    // stays intact for the caller. On success the node has been replaced or returned, so it must
    // be released, not deleted.
    SQLVTSCValueExpr *result =
        indexing->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed, rejectCombined);
    indexing.release();
    return result;
}
