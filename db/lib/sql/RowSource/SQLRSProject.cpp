#include "db/lib/sql/RowSource/SQLRSProject.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/VTNode/SQLVisitor.h"

SQLRSProject::~SQLRSProject() {
    delete projection_;
    delete child_;
}

SQLRowSource *SQLRSProject::PullFilter(SQLRSSCSearchCond **) {
    UnexpectedMessage("PullFilter");
}
SQLRowSource *SQLRSProject::PullNullify(intList **, SQLRSSCSearchCond **) {
    UnexpectedMessage("PullNullify");
}

SQLRowSource *SQLRSProject::DoClone(SQLCloneContext *context) {
    SQLRowSource *child = child_->Clone(context);
    SQLRSSCValueExprRefPtrList *projection = nullptr;
    try {
        projection = new SQLRSSCValueExprRefPtrList();
        for (int more = projection_->First(); more; more = projection_->Next()) {
            SQLRSSCValueExprRefPtr clone;
            clone.New((*projection_->Current())->Clone(context));
            projection->Append(clone);
        }
        return new SQLRSProject(child, projection, distinct_);
    } catch (...) {
        delete projection;
        delete child;
        throw;
    }
}

void SQLRSProject::DoPrint() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    PrintOpen("SQLRSProject");
    if (distinct_) {
        trace << "distinct";
        trace.EndLine();
    }
    trace << "Projection list: ";
    int first = 1;
    for (int more = projection_->First(); more; more = projection_->Next()) {
        if (!first) trace << ", ";
        first = 0;
        (*projection_->Current())->Print();
    }
    PrintNewLine();
    trace << "Child: ";
    child_->Print();
    PrintClose();
}

void SQLRSProject::DoAccept(SQLVisitor *visitor) {
    child_->Accept(visitor);
    for (int more = projection_->First(); more; more = projection_->Next())
        (*projection_->Current())->Accept(visitor);
    visitor->VisitProject(this);
    visitor->PopRowSources(1);
    visitor->PushRowSource(this);
}
