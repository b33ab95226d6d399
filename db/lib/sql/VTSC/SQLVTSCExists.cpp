/*
 * Implements the EXISTS predicate by handing each phase, from name resolution and checks to
 * row-source creation, on to the subquery tree it owns.
 */
#include "db/lib/sql/VTSC/SQLVTSCExists.h"

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/VTSC/SQLVTSCSubqueryNames.h"

SQLVTSCExists::~SQLVTSCExists() {
    delete subquery_;
}

SQLRSSCSearchCond *SQLVTSCExists::CreateRSSC() {
    SQLRowSource *rs = subquery_->CreateRS();
    try {
        return new SQLRSSCExists(rs);
    } catch (...) {
        delete rs;
        throw;
    }
}

void SQLVTSCExists::Print() {
    PrintOpen("Exists");
    PrintLabel("subquery");
    subquery_->Print();
    PrintClose();
}

void SQLVTSCExists::MapColumnIds(int, SQLColumnIdMappingList *) {
    SQL_INTERNAL_ERROR("SQLVTSCExists::MapColumnIds() called");
}

void SQLVTSCExists::MapColumnNamesToIds(SQLVTScope *scope, SQLParseInfo *parseInfo, int flags,
                                        SQLWhereUsedFunc whereUsed) {
    // The resolved tree may have a different root, so the returned pointer replaces the member
    // that the destructor and the later phases use.
    subquery_ = SQLVTSCResolveSubquery(subquery_, scope, parseInfo, flags, whereUsed);
}

void SQLVTSCExists::CheckArrays() {
    subquery_->CheckArrays();
}

void SQLVTSCExists::CheckTypes() {
    subquery_->DeriveTypes();
}
