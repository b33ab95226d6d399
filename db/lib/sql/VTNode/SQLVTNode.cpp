#include "db/lib/sql/VTNode/SQLVTNode.h"

#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SQLRSHints.h"
#include "db/lib/sql/Statement/SQLHints.h"

SQLVTNode::~SQLVTNode() {
    delete hints;
}

SQLVTNode *SQLVTNode::RemoveIfRedundant() {
    return this;
}

int SQLVTNode::IsGroupByQuery() {
    SQL_INTERNAL_ERROR("SQLVTNode::IsGroupByQuery() called");
}

void SQLVTNode::Check() {
    CheckArrays();
    DeriveTypes();
    CheckStatement();
}

SQLExecTree *SQLVTNode::CreateExecTree() {
    return CreateRS();
}

void SQLVTNode::CheckStatement() {}

SQLRowSource *SQLVTNode::CreateRS() {
    SQLRowSource *rowSource = nullptr;
    try {
        rowSource = DoCreateRS();
        if (hints == nullptr) return rowSource;
        return new SQLRSHints(*hints, rowSource);
    } catch (...) {
        delete rowSource;
        throw;
    }
}
