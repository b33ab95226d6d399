/*
 * Traces a select target on the current trace line, and frees the new[] names held by a target
 * array or a star-table list when the container is destroyed.
 */
#include "db/lib/sql/Statement/SQLSelectTarget.h"

#include "db/lib/sql/Common/SQLTraceStream.h"

void SQLSelectTarget::Print() const {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << (name != nullptr ? name : "<NULL>");
    if (derived) trace << " (derived)";
}

SQLSelectTargetArray::~SQLSelectTargetArray() {
    for (int i = 0; i < Count(); ++i) delete[](*this)[i].name;
}

SQLSelectStarTableList::~SQLSelectStarTableList() {
    for (int more = First(); more; more = Next()) delete[] Current()->tableName;
}
