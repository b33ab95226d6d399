#include "db/lib/sql/VTNode/SQLDBInstanceVisitors.h"

#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCTextContent.h"
#include "db/lib/sql/RowSource/SQLDBInstance.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"

void SQLOperatesOnThisDBInstanceVisitor::VisitNetFetch(SQLRSNetFetch *fetch) {
    if (!fetch->OperatesOnDBInstance(target_)) result_ = 0;
}

void SQLOperatesOnThisDBInstanceVisitor::VisitCloner(SQLRSCloner *) {
    result_ = 0;
}

void SQLOperatesOnThisDBInstanceVisitor::VisitTextContent(SQLRSSCTextContent *textContent) {
    SQLDBInstance textTable(textContent->GetCompany(), "zttxt010");
    if (!textTable.IsSame(*target_)) result_ = 0;
}

void SQLGetParametersVisitor::VisitParameterRef(SQLRSSCParameterRef *reference) {
    parameters_.Append(reference->GetParameter());
}
