#include "db/lib/sql/RowSource/SQLGetDBInstanceVisitor.h"

#include "db/lib/sql/RowSource/SQLDBInstance.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"

void SQLGetDBInstanceVisitor::VisitNetFetch(SQLRSNetFetch *fetch) {
    if (!single_) return;
    const SQLDBInstance *instance = fetch->GetDBInstance();
    if (instance_ == nullptr) {
        instance_ = instance;
    } else if (!instance_->IsSame(*instance)) {
        single_ = 0;
        instance_ = nullptr;
    }
}

void SQLGetDBInstanceVisitor::VisitCloner(SQLRSCloner *) {
    single_ = 0;
    instance_ = nullptr;
}
