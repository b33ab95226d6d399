#include "db/lib/sql/RowSource/SQLRSFilter.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/VTNode/SQLVisitor.h"

SQLRSFilter::~SQLRSFilter() {
    delete condition_;
    delete child_;
}

SQLRowSource *SQLRSFilter::DoClone(SQLCloneContext *context) {
    SQLRowSource *child = child_->Clone(context);
    SQLRSSCSearchCond *condition = nullptr;
    try {
        condition = condition_->Clone(context);
        return new SQLRSFilter(child, condition);
    } catch (...) {
        delete condition;
        delete child;
        throw;
    }
}

void SQLRSFilter::DoPrint() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    PrintOpen("SQLRSFilter");
    trace << "Filter: ";
    condition_->Print();
    PrintNewLine();
    trace << "Child: ";
    child_->Print();
    PrintClose();
}

void SQLRSFilter::DoAccept(SQLVisitor *visitor) {
    child_->Accept(visitor);
    condition_->Accept(visitor);
    visitor->VisitFilter(this);
    visitor->PopRowSources(1);
    visitor->PushRowSource(this);
}
