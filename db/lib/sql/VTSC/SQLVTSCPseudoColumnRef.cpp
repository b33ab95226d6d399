/*
 * Holds the parts of a combined column until an owner takes the first one or the whole list, and
 * both ways end the node's life.
 */
#include "db/lib/sql/VTSC/SQLVTSCPseudoColumnRef.h"

namespace {

// Deletes the expressions of `parts` and the list.
void DeleteParts(pSQLVTSCValueExprList *parts) {
    if (parts == nullptr) return;
    for (int more = parts->First(); more; more = parts->Next()) delete *parts->Current();
    delete parts;
}

}  // namespace

SQLVTSCPseudoColumnRef::SQLVTSCPseudoColumnRef(const char *name, pSQLVTSCValueExprList *parts)
    : name_(name), parts_(parts) {}

SQLVTSCPseudoColumnRef::~SQLVTSCPseudoColumnRef() {
    DeleteParts(parts_);
}

SQLVTSCValueExpr *SQLVTSCPseudoColumnRef::TakeFirstPart() {
    SQLVTSCValueExpr *part = nullptr;
    if (parts_ != nullptr && parts_->First()) {
        part = *parts_->Current();
        // Unlinked first, or the destructor would delete the part being returned.
        parts_->RemoveCurrent();
    }
    delete this;
    return part;
}

pSQLVTSCValueExprList *SQLVTSCPseudoColumnRef::DetachParts() {
    pSQLVTSCValueExprList *parts = parts_;
    // With the field null, the destructor leaves the caller's list alone.
    parts_ = nullptr;
    delete this;
    return parts;
}
