/*
 * Implements a predicate that leaves the condition tree for a collecting array, together with the
 * owned identifier list it may hold as its path.
 */
#include "db/lib/sql/VTSC/SQLVTSCRefers.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"

pSQLVTSCIdentifierDelArray::~pSQLVTSCIdentifierDelArray() {
    for (int i = 0; i < items_.Count(); ++i) delete items_[i];
}

void pSQLVTSCIdentifierDelArray::Print() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    for (int i = 0; i < items_.Count(); ++i) {
        if (i > 0) trace << ", ";
        trace << items_[i]->GetFullName();
    }
}

SQLVTSCRefers::~SQLVTSCRefers() {
    // An omitted part, or a row handed over by TakeFrom, is null here, and deleting null does
    // nothing.
    delete from_;
    delete fromForeignKey_;
    delete to_;
    delete path_;
}

const char *SQLVTSCRefers::UnrefModeName(int mode) {
    static const char *const kNames[] = {"None", "Skip", "Clear", "ClearUnref", "SetUnref", "Auto"};
    // The mode indexes kNames, whose order must follow SQLVTSCUnrefMode: 4 gives "SetUnref", 6
    // gives "<?>".
    if (mode < 0 || mode > 5) return "<?>";
    return kNames[mode];
}

void SQLVTSCRefers::Print() {
    PrintOpen("Refers");
    PrintLabel("from");
    from_->Print();
    if (fromForeignKey_ != nullptr) {
        PrintLabel("fromForeignKey");
        fromForeignKey_->Print();
    }
    PrintLabel("to");
    to_->Print();
    if (path_ != nullptr) {
        PrintLabel("path");
        path_->Print();
    }
    PrintLabel("unrefMode");
    SQLTraceStream::Instance() << UnrefModeName(unrefMode_);
    PrintClose();
}

SQLVTSCSearchCond *SQLVTSCRefers::ExtractRefers(SQLVTSCRefersArray *refers) {
    // Append comes first: if it throws, null is not returned and the caller's tree keeps the
    // predicate.
    refers->Append(this);
    return nullptr;
}
