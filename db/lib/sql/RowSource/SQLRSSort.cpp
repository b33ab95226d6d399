#include "db/lib/sql/RowSource/SQLRSSort.h"

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/VTNode/SQLVisitor.h"

void SQLSortSpec::Print() const {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "SortSpec(" << column << ",";
    if (language >= 0) trace << "language=" << language << ",";
    trace << (descending == 1 ? "DESCENDING" : "ASCENDING") << ")";
}

SQLRSSort::SQLRSSort(SQLRowSource *child, SQLSortSpecList *sortSpec, int nullsAfterData)
    : child_(child), sortSpec_(sortSpec), nullsAfterData_(nullsAfterData) {
    // Keys are few: each is compared with the keys kept before it.
    Array<int> seen;
    for (int more = sortSpec_->First(); more; more = sortSpec_->Next()) {
        const int column = sortSpec_->Current()->column;
        int repeated = 0;
        for (int i = 0; i < seen.Count() && !repeated; ++i) repeated = seen[i] == column;
        if (repeated)
            sortSpec_->RemoveCurrent();
        else
            seen.Append(column);
    }
    sortSpec_->First();
}

SQLRSSort::~SQLRSSort() {
    delete child_;
    delete sortSpec_;
}

SQLRowSource *SQLRSSort::PushFilter(SQLRSSCSearchCond *, SQLRSSCSearchCond **) {
    UnexpectedMessage("PushFilter");
}
SQLRowSource *SQLRSSort::PullFilter(SQLRSSCSearchCond **) {
    UnexpectedMessage("PullFilter");
}
SQLRowSource *SQLRSSort::PullNullify(intList **, SQLRSSCSearchCond **) {
    UnexpectedMessage("PullNullify");
}
int SQLRSSort::PushSort(SQLSortSpecList *, int *) {
    UnexpectedMessage("PushSort");
}
SQLRowSource *SQLRSSort::PushGroup(List<SQLRSGroupCol> *, List<SQLRSGroupSpec> *, int *) {
    UnexpectedMessage("PushGroup");
}
SQLRowSource *SQLRSSort::PushProject(SQLRSSCValueExprRefPtrList *, int *) {
    UnexpectedMessage("PushProject");
}
SQLRowSource *SQLRSSort::CombineJoin(SQLDBInstance **, int *, pSQLRSSCSearchCondList *, int *) {
    UnexpectedMessage("CombineJoin");
}

SQLRowSource *SQLRSSort::DoClone(SQLCloneContext *) {
    throw SQLException("QP000", 215, "Unexpected message SQLRSSort::DoClone");
}

void SQLRSSort::DoPrint() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    PrintOpen("SQLRSSort");
    for (int more = sortSpec_->First(); more; more = sortSpec_->Next()) {
        sortSpec_->Current()->Print();
        trace.EndLine();
    }
    trace << "Sorts NULLs after data: ";
    trace.WriteBool(nullsAfterData_);
    trace.EndLine();
    trace << "Child: ";
    child_->Print();
    PrintClose();
}

void SQLRSSort::DoAccept(SQLVisitor *visitor) {
    child_->Accept(visitor);
    visitor->VisitSort(this);
    visitor->PopRowSources(1);
    visitor->PushRowSource(this);
}
