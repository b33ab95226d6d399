/*
 * Takes a trim expression through name resolution, checks and casts to its runtime node. The trim
 * characters are optional, and their absence is kept as null right into the runtime node, so each
 * step tests for it, while the source is required. Operand types are judged when the types are
 * collected, not in CheckTypes, which only passes the call on.
 */
#include "db/lib/sql/VTSC/SQLVTSCTrim.h"

#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCOperators.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

SQLVTSCTrim::~SQLVTSCTrim() {
    delete characters_;
    delete source_;
}

SQLVTSCValueExpr *SQLVTSCTrim::Cast(int type, int allowConversion) {
    // Characters and source are cast to the same type, so the runtime trim compares like with
    // like. The requested type is not tested here; the operands' own casts accept or refuse it.
    if (characters_ != nullptr) characters_ = characters_->Cast(type, allowConversion);
    source_ = source_->Cast(type, allowConversion);
    return this;
}

SQLVTSCValueExpr *SQLVTSCTrim::Clone() {
    // The copies belong to the unique_ptrs until the new node exists, so a failing Clone or
    // allocation deletes those already made.
    std::unique_ptr<SQLVTSCValueExpr> characters(characters_ != nullptr ? characters_->Clone()
                                                                        : nullptr);
    std::unique_ptr<SQLVTSCValueExpr> source(source_->Clone());
    SQLVTSCTrim *clone = new SQLVTSCTrim(kind_, characters.get(), source.get());
    characters.release();
    source.release();
    clone->lineNumber = lineNumber;
    return clone;
}

SQLRSSCValueExpr *SQLVTSCTrim::CreateRSSC() {
    SQLRSSCValueExpr *characters = nullptr, *source = nullptr;
    // Sees the pointers as they are when it runs: if creating the source throws, the characters
    // are deleted and the source is still null.
    auto release = [&] {
        delete characters;
        delete source;
    };
    try {
        if (characters_ != nullptr) characters = characters_->CreateRSSC();
        source = source_->CreateRSSC();
    } catch (...) {
        release();
        throw;
    }
    // The runtime trim frees its operands itself when its construction fails.
    return SQLVTSCNewOwningRuntime<SQLRSSCTrim>(release, static_cast<int>(kind_), characters,
                                                source);
}

// Both operands must allow STRING before anything is added, so on an error `set` is left as it
// was. The characters are tested first and decide the message when both are wrong.
void SQLVTSCTrim::AddTypes(SQLTypeSet &set) {
    if (characters_ != nullptr && !characters_->GetTypes().Intersects(ZSQL_STRING))
        throw SQLExSyntaxError(
            "42T30", "Invalid type for trim character in trim operator. Expected type STRING",
            lineNumber);
    if (!source_->GetTypes().Intersects(ZSQL_STRING))
        throw SQLExSyntaxError(
            "42T30", "Invalid type for operand of trim operator. Expected type STRING", lineNumber);
    set.Add(ZSQL_STRING);
}

// Absent characters are printed as NULL, which keeps the two operand places in the trace.
void SQLVTSCTrim::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "Trim(" << SQLUtil::TrimSpecName(kind_);
    if (characters_ != nullptr)
        characters_->Print();
    else
        trace << "NULL";
    trace << ",";
    source_->Print();
    trace << ")";
}

void SQLVTSCTrim::MapColumnIds(int level, SQLColumnIdMappingList *shifts) {
    if (characters_ != nullptr) characters_->MapColumnIds(level, shifts);
    source_->MapColumnIds(level, shifts);
}

SQLVTSCValueExpr *SQLVTSCTrim::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo,
                                                   int flags, SQLWhereUsedFunc whereUsed,
                                                   int rejectCombined) {
    // Unlike in a substring, where only the string loses flag 0x200, here both operands do: flags
    // 0x210 reach each of them as 0x010.
    int operandFlags = flags & ~kSQLVTMapWholeMLValue;
    if (characters_ != nullptr)
        characters_ =
            characters_->MapColumnNamesToIds(scope, parseInfo, operandFlags, whereUsed, 0);
    source_ = source_->MapColumnNamesToIds(scope, parseInfo, operandFlags, whereUsed, 0);
    // Tested on the nodes that resolution returned; the first call passes null when no characters
    // were given.
    RejectPseudoColumn(characters_, "42I10", "' used in expression");
    RejectPseudoColumn(source_, "42I10", "' used in expression");
    return this;
}

void SQLVTSCTrim::CheckTypes() {
    if (characters_ != nullptr) characters_->CheckTypes();
    source_->CheckTypes();
}

void SQLVTSCTrim::CheckArrays() {
    if (characters_ != nullptr) characters_->CheckArrays();
    source_->CheckArrays();
    // Runs after the operands' own checks, so an array error inside an operand comes first. Depth
    // 1 is a scalar, and absent characters count as valid.
    if ((characters_ != nullptr && characters_->GetDepth() != 1) || source_->GetDepth() != 1)
        throw SQLExSyntaxError("42I50", "Array value not allowed in trim expression", lineNumber);
}

// The kind is compared as well, since the same operands with another kind form a different
// expression. Absent characters match only absent characters.
int SQLVTSCTrim::IsEqualTo(SQLVTSCTrim *other) {
    return other->kind_ == kind_ && ExprEqual(other->characters_, characters_) &&
           ExprEqual(other->source_, source_);
}
