/*
 * Matches a string against a pattern, with an optional escape character that is null when none was
 * given, so each use of escape_ tests for that first. All operands must allow STRING and are cast
 * to it. The mode is passed on unchanged to the runtime condition, and a nonzero value is traced
 * as ansi.
 */
#include "db/lib/sql/VTSC/SQLVTSCLike.h"

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"
#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

SQLVTSCLike::~SQLVTSCLike() {
    delete string_;
    delete pattern_;
    delete escape_;
}

SQLRSSCSearchCond *SQLVTSCLike::CreateRSSC() {
    // Starting with nulls lets the handler delete all three entries wherever the failure happened,
    // including a missing escape.
    SQLRSSCValueExpr *parts[3] = {nullptr, nullptr, nullptr};
    try {
        parts[0] = string_->CreateRSSC();
        parts[1] = pattern_->CreateRSSC();
        if (escape_ != nullptr) parts[2] = escape_->CreateRSSC();
        return new SQLRSSCLike(parts[0], parts[1], parts[2], mode_);
    } catch (...) {
        for (SQLRSSCValueExpr *part : parts) delete part;
        throw;
    }
}

void SQLVTSCLike::Print() {
    PrintOpen("Like");
    PrintLabel("mode");
    SQLTraceStream::Instance() << (mode_ ? "ansi " : "regexp ");
    PrintLabel("string");
    string_->Print();
    PrintLabel("pattern");
    pattern_->Print();
    if (escape_ != nullptr) {
        PrintLabel("escape");
        escape_->Print();
    }
    PrintClose();
}

void SQLVTSCLike::MapColumnIds(int, SQLColumnIdMappingList *) {
    SQL_INTERNAL_ERROR("SQLVTSCLike::MapColumnIds() called");
}

void SQLVTSCLike::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                      SQLWhereUsedFunc whereUsed) {
    string_ = string_->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed, 0);
    pattern_ = pattern_->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed, 0);
    if (escape_ != nullptr)
        escape_ = escape_->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed, 0);
    // Only the string operand is unwrapped from a combined column of one part; this runs after all
    // operands have been resolved.
    string_ = SQLVTSCSingleComponent(string_, "42I08", "Combined expression in LIKE predicate");
}

void SQLVTSCLike::CheckArrays() {
    string_->CheckArrays();
    // A plain value has depth 1 and passes, while an array column starts at 2 and is refused.
    if (string_->GetDepth() >= 2)
        throw SQLExSyntaxError(
            "42I48",
            "Cannot compare array values with non-array values or array values of different depth",
            lineNumber);
}

void SQLVTSCLike::CheckTypes() {
    string_->CheckTypes();
    pattern_->CheckTypes();
    if (!string_->GetTypes().Intersects(ZSQL_STRING))
        ThrowTypeConflict("Invalid type for left operand of LIKE operator. Type ");
    if (!pattern_->GetTypes().Intersects(ZSQL_STRING))
        ThrowTypeConflict("Invalid type for right operand of LIKE operator. Type ");
    // The string and pattern are cast only once both have passed their tests. The escape is
    // checked afterwards, so an error there leaves the first two already replaced by their cast
    // forms.
    string_ = string_->Cast(ZSQL_STRING, 1);
    pattern_ = pattern_->Cast(ZSQL_STRING, 1);
    if (escape_ == nullptr) return;
    escape_->CheckTypes();
    if (!escape_->GetTypes().Intersects(ZSQL_STRING))
        ThrowTypeConflict("Invalid type for escape character of LIKE operator. Type ");
    escape_ = escape_->Cast(ZSQL_STRING, 1);
}

// Supplies what the operand errors of this predicate have in common: code 42T05, STRING as the
// expected type and the predicate's line. Callers pass just the text that goes before the type,
// and rely on this call not returning, since they go straight on to the casts.
void SQLVTSCLike::ThrowTypeConflict(const char *prefix) {
    SQLVTSCValueExpr::ThrowTypeConflict("42T05", prefix, ZSQL_STRING, lineNumber);
}
