#include "db/lib/sql/VTNode/SQLVTJoin.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/RowSource/SQLRSJoin.h"
#include "db/lib/sql/VTNode/SQLVTPrint.h"
#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"

SQLVTJoin::~SQLVTJoin() {
    delete left_;
    delete right_;
    delete condition_;
}

SQLVTNode *SQLVTJoin::BuildRetryFilter(SQLParseInfo *, int, List<SQLRetrySpec> *) {
    SQL_INTERNAL_ERROR("SQLVTJoin::BuildRetryFilter() called");
}

SQLRowSource *SQLVTJoin::DoCreateRS() {
    SQLRowSource *left = left_->CreateRS();
    SQLRowSource *right = nullptr;
    SQLRSSCSearchCond *condition = nullptr;
    try {
        right = right_->CreateRS();
        if (condition_ != nullptr) condition = condition_->CreateRSSC();
        return new SQLRSJoin(joinType_, left, right, condition);
    } catch (...) {
        delete condition;
        delete right;
        delete left;
        throw;
    }
}

void SQLVTJoin::CountColumns() {
    if (numCols_ >= 0) return;
    leftCols_ = left_->GetNumCols();
    numCols_ = leftCols_ + right_->GetNumCols();
}

const SQLColumnDescriptor *SQLVTJoin::GetColumnDescriptor(int position) {
    CountColumns();
    if (position < leftCols_) return left_->GetColumnDescriptor(position);
    return right_->GetColumnDescriptor(position - leftCols_);
}

int SQLVTJoin::GetNumCols() {
    CountColumns();
    return numCols_;
}

int SQLVTJoin::IsForUpdate() {
    SQL_INTERNAL_ERROR("SQLVTJoin::IsForUpdate() called");
}

void SQLVTJoin::Print() {
    if (!SQLVTTraceActive()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    // A labelled child one level deeper than its label.
    auto child = [&trace](const char *label, auto print) {
        SQLVTPrintNewLine();
        trace << label;
        trace.EndLine();
        trace.Indent();
        print();
        SQLVTPrintNewLine();
        trace.Unindent();
    };
    SQLVTPrintOpen(PrintName());
    SQLVTPrintField("JoinType", SQLUtil::JoinTypeName(joinType_));
    PrintPairs();
    child("LeftChild:", [this] { left_->Print(); });
    child("RightChild:", [this] { right_->Print(); });
    if (condition_ != nullptr) child("JoinCond:", [this] { condition_->Print(); });
    SQLVTPrintClose();
}

SQLVTNode *SQLVTJoin::MapColumnNamesToIds(SQLVTScope *, SQLParseInfo *, int, List<const char *> *,
                                          SQLWhereUsedFunc) {
    SQL_INTERNAL_ERROR("SQLVTJoin::MapColumnNamesToIds() called");
}

void SQLVTJoin::DeriveTypes() {
    left_->DeriveTypes();
    right_->DeriveTypes();
    if (condition_ != nullptr) condition_->CheckTypes();
}

void SQLVTJoin::CheckArrays() {
    left_->CheckArrays();
    right_->CheckArrays();
    if (condition_ != nullptr) condition_->CheckArrays();
}

void SQLVTJoin::SetIndexHintsOnTables(List<SQLVTIndexHint> *) {
    SQL_INTERNAL_ERROR("SQLVTJoin::SetIndexHintsOnTables() called");
}
