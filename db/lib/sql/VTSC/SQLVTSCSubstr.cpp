/*
 * Carries a substring expression from the parsed statement to its runtime node. Name resolution
 * and casts may put another node in an operand's place, so their results are stored back into the
 * operand pointers. The checks then read depths and types from the operands as they stand, and
 * CreateRSSC builds a separate runtime tree while this one keeps its operands. A null length means
 * "to the end of the string" and is carried through each step.
 */
#include "db/lib/sql/VTSC/SQLVTSCSubstr.h"

#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCOperators.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

SQLVTSCSubstr::~SQLVTSCSubstr() {
    delete string_;
    delete start_;
    delete length_;
}

// Only the string takes the requested type; start and length become INTEGER whatever `type` is.
// The conversion argument is 1 for all three operands, independent of `allowConversion`.
SQLVTSCValueExpr *SQLVTSCSubstr::Cast(int type, int allowConversion) {
    if (type != ZSQL_STRING && type != ZSQL_RAW)
        ThrowTypeConflict("42T09", "Type conflict on substring expression. Type ", type,
                          lineNumber);
    string_ = string_->Cast(type, 1);
    start_ = start_->Cast(ZSQL_INTEGER, 1);
    if (length_ != nullptr) length_ = length_->Cast(ZSQL_INTEGER, 1);
    return this;
}

SQLVTSCValueExpr *SQLVTSCSubstr::Clone() {
    // The unique_ptrs keep hold of the copies until the new node has them: if a later Clone or the
    // allocation throws, the copies made so far are deleted. That is why the constructor gets
    // get() and release() follows.
    std::unique_ptr<SQLVTSCValueExpr> string(string_->Clone());
    std::unique_ptr<SQLVTSCValueExpr> start(start_->Clone());
    std::unique_ptr<SQLVTSCValueExpr> length(length_ != nullptr ? length_->Clone() : nullptr);
    SQLVTSCSubstr *clone = new SQLVTSCSubstr(string.get(), start.get(), length.get());
    string.release();
    start.release();
    length.release();
    clone->lineNumber = lineNumber;
    return clone;
}

SQLRSSCValueExpr *SQLVTSCSubstr::CreateRSSC() {
    SQLRSSCValueExpr *string = nullptr, *start = nullptr, *length = nullptr;
    // Captures by reference, so it deletes whatever has been built by the time it runs; operands
    // not reached yet are still null, and deleting null does nothing.
    auto release = [&] {
        delete string;
        delete start;
        delete length;
    };
    try {
        string = string_->CreateRSSC();
        start = start_->CreateRSSC();
        if (length_ != nullptr) length = length_->CreateRSSC();
    } catch (...) {
        release();
        throw;
    }
    // The runtime substring frees its operands itself when its construction fails.
    return SQLVTSCNewOwningRuntime<SQLRSSCSubstr>(release, string, start, length);
}

void SQLVTSCSubstr::AddTypes(SQLTypeSet &set) {
    // Only STRING and RAW are taken over: a string operand that allows STRING and INTEGER adds
    // STRING alone.
    SQLTypeSet types = string_->GetTypes();
    if (types.Intersects(ZSQL_STRING)) set.Add(ZSQL_STRING);
    if (types.Intersects(ZSQL_RAW)) set.Add(ZSQL_RAW);
    if (set.IsEmpty())
        throw SQLExSyntaxError(
            "42T06", "Invalid type for operand of substring operator. Expected type STRING or RAW",
            lineNumber);
}

void SQLVTSCSubstr::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "Substr(";
    string_->Print();
    trace << ",";
    start_->Print();
    trace << ",";
    if (length_ != nullptr)
        length_->Print();
    else
        trace << "NULL";
    trace << ")";
}

void SQLVTSCSubstr::MapColumnIds(int level, SQLColumnIdMappingList *shifts) {
    string_->MapColumnIds(level, shifts);
    start_->MapColumnIds(level, shifts);
    if (length_ != nullptr) length_->MapColumnIds(level, shifts);
}

SQLVTSCValueExpr *SQLVTSCSubstr::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo,
                                                     int flags, SQLWhereUsedFunc whereUsed,
                                                     int rejectCombined) {
    // Flag 0x200 is cleared for the string only: flags 0x218 reach it as 0x018, while start and
    // length get 0x218.
    string_ = string_->MapColumnNamesToIds(scope, parseInfo, flags & ~kSQLVTMapWholeMLValue,
                                           whereUsed, 0);
    start_ = start_->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed, 0);
    if (length_ != nullptr)
        length_ = length_->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed, 0);
    // These tests come after the mapping because they look at the nodes that resolution returned.
    // For a substring without length the last call passes null.
    RejectPseudoColumn(string_, "42I10", "' used in expression");
    RejectPseudoColumn(start_, "42I10", "' used in expression");
    RejectPseudoColumn(length_, "42I10", "' used in expression");
    return this;
}

// Tests start and length only; the string's own type is tested in AddTypes.
void SQLVTSCSubstr::CheckTypes() {
    string_->CheckTypes();
    start_->CheckTypes();
    if (length_ != nullptr) length_->CheckTypes();
    if (!start_->GetTypes().Intersects(ZSQL_INTEGER) ||
        (length_ != nullptr && !length_->GetTypes().Intersects(ZSQL_INTEGER)))
        throw SQLExSyntaxError(
            "42T06", "Invalid type for operand of substring operator. Expected type INTEGER",
            lineNumber);
}

void SQLVTSCSubstr::CheckArrays() {
    string_->CheckArrays();
    start_->CheckArrays();
    if (length_ != nullptr) length_->CheckArrays();
    // Depth 1 is a scalar. The operands' own array checks have run by now, so an error inside an
    // operand is reported before this one.
    if (string_->GetDepth() != 1 || start_->GetDepth() != 1 ||
        (length_ != nullptr && length_->GetDepth() != 1))
        throw SQLExSyntaxError("42I50", "Array value not allowed in substring expression",
                               lineNumber);
}

// IsEqual calls this on its argument, so `other` is the node the comparison started from. Lengths
// match when both are absent or both are equal.
int SQLVTSCSubstr::IsEqualTo(SQLVTSCSubstr *other) {
    return ExprEqual(other->string_, string_) && ExprEqual(other->start_, start_) &&
           ExprEqual(other->length_, length_);
}
