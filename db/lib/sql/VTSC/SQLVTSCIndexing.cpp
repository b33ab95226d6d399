/*
 * Represents array(index) as an expression whose types are those of the array's elements. Type
 * questions about the result go to the array operand, while the index is handled separately:
 * CheckTypes makes sure it can be an INTEGER and Cast converts it. Both operands are owned, and
 * each is replaced by whatever its own resolution or cast returns.
 */
#include "db/lib/sql/VTSC/SQLVTSCIndexing.h"

#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCOperators.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

SQLVTSCIndexing::~SQLVTSCIndexing() {
    delete array_;
    delete index_;
}

SQLVTSCValueExpr *SQLVTSCIndexing::Cast(int type, int allowConversion) {
    SQLTypeSet types = array_->GetTypes();
    // A type passes if it is one of the element types, or if conversion is allowed and the set
    // accepts it. The test comes before the index is cast, so a conflict leaves the node
    // unchanged.
    if (!(types.Bits() & type) && !(allowConversion && types.Accepts(type)))
        ThrowTypeConflict("42T10", "Type conflict on indexing expression. Type ", type, lineNumber);
    index_ = index_->Cast(ZSQL_INTEGER, 1);
    return this;
}

SQLVTSCValueExpr *SQLVTSCIndexing::Clone() {
    std::unique_ptr<SQLVTSCValueExpr> array(array_->Clone());
    std::unique_ptr<SQLVTSCValueExpr> index(index_->Clone());
    // The guards hold the copies until the new node has them, so a failure in the second Clone or
    // in the allocation frees what was already copied.
    SQLVTSCIndexing *clone = new SQLVTSCIndexing(array.get(), index.get());
    array.release();
    index.release();
    clone->lineNumber = lineNumber;
    return clone;
}

SQLRSSCValueExpr *SQLVTSCIndexing::CreateRSSC() {
    SQLRSSCValueExpr *array = array_->CreateRSSC();
    SQLRSSCValueExpr *index = nullptr;
    try {
        index = index_->CreateRSSC();
        return new SQLRSSCIndexing(array, index);
    } catch (...) {
        delete array;
        // Still null when the index's own CreateRSSC threw, and deleting null does nothing.
        delete index;
        throw;
    }
}

void SQLVTSCIndexing::AddTypes(SQLTypeSet &set) {
    array_->AddTypes(set);
}

void SQLVTSCIndexing::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "Indexing(";
    array_->Print();
    trace << ",";
    index_->Print();
    trace << ")";
}

void SQLVTSCIndexing::MapColumnIds(int level, SQLColumnIdMappingList *shifts) {
    array_->MapColumnIds(level, shifts);
    index_->MapColumnIds(level, shifts);
}

SQLVTSCValueExpr *SQLVTSCIndexing::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo,
                                                       int flags, SQLWhereUsedFunc whereUsed,
                                                       int rejectCombined) {
    array_ = array_->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed, 0);
    index_ = index_->MapColumnNamesToIds(scope, parseInfo, flags, whereUsed, 0);
    // Both operands were resolved with 0, which lets combined columns through to be reported here
    // with the indexing text.
    RejectPseudoColumn(array_, "42I09", "' in indexing expression");
    RejectPseudoColumn(index_, "42I09", "' in indexing expression");
    return this;
}

void SQLVTSCIndexing::CheckTypes() {
    index_->CheckTypes();
    if (!index_->GetTypes().Intersects(ZSQL_INTEGER))
        throw SQLExSyntaxError("42T07", "Invalid type for array index. Expextected type INTEGER",
                               lineNumber);
}

void SQLVTSCIndexing::CheckArrays() {
    index_->CheckArrays();
    // A depth of 1 means a plain value, so there is no element to pick.
    if (array_->GetDepth() == 1)
        throw SQLExSyntaxError("42I06", "Array indexing operator applied to non array column",
                               lineNumber);
}

int SQLVTSCIndexing::IsEqualTo(SQLVTSCIndexing *other) {
    return ExprEqual(other->array_, array_) && ExprEqual(other->index_, index_);
}
