/*
 * Stands in the expression tree for a resolved column: level and column id give its place, the
 * descriptor its type, name and depth. Type checking reads AddTypes and then calls Cast, while
 * MapColumnIds renumbers the id. CreateRSSC passes on the id as it is at that moment, so a shift
 * has to be applied before it to reach the runtime leaf.
 */
#include "db/lib/sql/VTSC/SQLVTSCColumnRef.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/include/SQLColumnIdMapping.h"

SQLVTSCColumnRef::SQLVTSCColumnRef(const SQLColumnDescriptor &descriptor, int level, int columnId)
    : level_(level), columnId_(columnId), descriptor_(descriptor) {}

SQLVTSCValueExpr *SQLVTSCColumnRef::Cast(int type, int allowConversion) {
    int own = descriptor_.GetType();
    if (type == own || (own == ZSQL_INTEGER && type == ZSQL_REAL) ||
        (own == ZSQL_STRING && type == ZSQL_ML_STRING))
        return this;
    ::String prefix("Type conflict on column '");
    prefix += descriptor_.GetName();
    prefix += "'. Type ";
    ThrowTypeConflict("42T12", prefix.Text(), type, lineNumber);
}

SQLVTSCValueExpr *SQLVTSCColumnRef::Clone() {
    SQLVTSCColumnRef *clone = new SQLVTSCColumnRef(descriptor_, level_, columnId_);
    // The constructor takes no line, so it is copied here; without it a type conflict raised on
    // the clone would not point at the original's place in the statement.
    clone->lineNumber = lineNumber;
    return clone;
}

SQLRSSCValueExpr *SQLVTSCColumnRef::CreateRSSC() {
    return new SQLRSSCColumnRef(descriptor_, level_, columnId_);
}

void SQLVTSCColumnRef::AddTypes(SQLTypeSet &set) {
    set.Add(descriptor_.GetType());
}

void SQLVTSCColumnRef::Print() {
    SQLTraceStream::Instance() << "ColumnRef(" << level_ << "," << columnId_ << ")";
}

void SQLVTSCColumnRef::MapColumnIds(int level, SQLColumnIdMappingList *shifts) {
    if (level != level_ || shifts == nullptr) return;
    for (int more = shifts->First(); more; more = shifts->Next()) {
        const SQLColumnIdMapping &m = *shifts->Current();
        if (m.firstColumnId <= columnId_ && columnId_ <= m.lastColumnId) {
            // Stopping at the first match keeps an id from moving twice: with ranges 3-5 (shift 4)
            // and 6-9 (shift 2), id 4 becomes 8 and must not go on to 10.
            columnId_ += m.shift;
            return;
        }
    }
}

int SQLVTSCColumnRef::GetDepth() {
    return descriptor_.GetType() == ZSQL_ML_STRING ? 1 : descriptor_.GetDepth();
}

int SQLVTSCColumnRef::IsEqualTo(SQLVTSCColumnRef *other) {
    return other->level_ == level_ && other->columnId_ == columnId_;
}
