/*
 * Frees and traces a join condition held between two table ids.
 */
#include "db/lib/sql/VTSC/SQLVTSCReference.h"

#include "db/lib/sql/Common/SQLTraceStream.h"

SQLVTSCReference::~SQLVTSCReference() {
    delete joinCondition_;
}

void SQLVTSCReference::Print() {
    PrintOpen("Reference");
    PrintLabel("FromTableId");
    SQLTraceStream::Instance() << fromTableId_;
    PrintLabel("ToTableId");
    SQLTraceStream::Instance() << toTableId_;
    PrintLabel("JoinCondition");
    // TakeJoinCondition may have cleared the field; the label is still written then.
    if (joinCondition_ != nullptr) joinCondition_->Print();
    PrintClose();
}
