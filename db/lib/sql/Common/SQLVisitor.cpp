/*
 * Sets up a visitor's walk state and finds row sources from the stack's top.
 */
#include "db/lib/sql/Common/SQLVisitor.h"

SQLVisitor::SQLVisitor() : subqueryDepth_(0), rowSourceStack_(10) {}

SQLRowSource *SQLVisitor::GetRowSource(int below) const {
    const int index = rowSourceStack_.Count() - 1 - below;
    if (below < 0 || index < 0) return nullptr;
    return rowSourceStack_[index];
}
