#include "db/lib/sql/RowSource/SQLRSUnion.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SQLRSSort.h"
#include "db/lib/sql/VTNode/SQLVisitor.h"

SQLRSUnion::SQLRSUnion(SQLRowSource *left, SQLRowSource *right, int all)
    : left_(left),
      right_(right),
      all_(all),
      mergeSpec_(nullptr),
      merge_(0),
      nullsAfterData_(0),
      preparesResult_(0) {}

SQLRSUnion::~SQLRSUnion() {
    delete left_;
    delete right_;
    delete mergeSpec_;
}

SQLRowSource *SQLRSUnion::PullFilter(SQLRSSCSearchCond **) {
    UnexpectedMessage("PullFilter");
}
SQLRowSource *SQLRSUnion::PullNullify(intList **, SQLRSSCSearchCond **) {
    UnexpectedMessage("PullNullify");
}

SQLRowSource *SQLRSUnion::DoClone(SQLCloneContext *context) {
    SQLRowSource *left = left_->Clone(context);
    SQLRowSource *right = nullptr;
    try {
        right = right_->Clone(context);
        return new SQLRSUnion(left, right, all_);
    } catch (...) {
        delete left;
        delete right;
        throw;
    }
}

void SQLRSUnion::DoPrint() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    PrintOpen("SQLRSUnion ");
    trace << "All: ";
    trace.WriteBool(all_);
    trace.EndLine();
    trace << "Merge sort: ";
    trace.WriteBool(merge_);
    trace.EndLine();
    if (merge_ && mergeSpec_ != nullptr) {
        trace << "Sort Specs: ";
        int first = 1;
        for (int more = mergeSpec_->First(); more; more = mergeSpec_->Next()) {
            if (!first) trace << ",";
            first = 0;
            mergeSpec_->Current()->Print();
        }
        trace.EndLine();
        trace << "Sorts NULLs after data: ";
        trace.WriteBool(nullsAfterData_);
        trace.EndLine();
    }
    trace << "Prepares result: ";
    trace.WriteBool(preparesResult_);
    trace.EndLine();
    trace << "LeftRS: ";
    left_->Print();
    PrintNewLine();
    trace << "RightRS: ";
    right_->Print();
    PrintClose();
}

void SQLRSUnion::DoAccept(SQLVisitor *visitor) {
    left_->Accept(visitor);
    right_->Accept(visitor);
    visitor->VisitUnion(this);
    visitor->PopRowSources(2);
    visitor->PushRowSource(this);
}
