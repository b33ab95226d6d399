#include "db/lib/sql/RowSource/SQLRSPrepare.h"

#include <memory>
#include <vector>

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SQLSimplifyTreeVisitor.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/Common/SQLVisitor.h"
#include "db/lib/sql/ValueStore/SQLVSBuffer.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

SQLRSPrepare::~SQLRSPrepare() {
    FreeRun();
    delete child_;
}

void SQLRSPrepare::FreeRun() {
    delete buffer_;
    buffer_ = nullptr;
    delete[] results_;
    results_ = nullptr;
    delete[] sources_;
    sources_ = nullptr;
    rows_.clear();
}

SQLRowSource *SQLRSPrepare::Simplify(SQLRSSimplifyInfo *usage) {
    child_ = child_->Simplify(usage);
    return this;
}

SQLRowSource *SQLRSPrepare::PushDown(const SQLHints *hints, pSQLRSSCSearchCondList *pending) {
    child_ = child_->PushDown(hints, pending);
    if (!child_->RowSetIsPrepared()) return this;
    SQLRowSource *child = child_;
    child_ = nullptr;
    delete this;
    return child;
}

void SQLRSPrepare::DoPrepare(SQLRSPrepareContext *context) {
    child_->Prepare(context);
    FreeRun();
    const int n = child_->GetNumCols();
    const int size = n > 0 ? n : 1;
    columnCount_ = n;
    results_ = new SQLValueStore[size];
    sources_ = new SQLValueStore *[size];
    auto descriptors = std::make_unique<SQLColumnDescriptor *[]>(size);
    for (int i = 0; i < n; ++i) {
        sources_[i] = child_->GetValueStoreAddr(i);
        descriptors[i] = const_cast<SQLColumnDescriptor *>(child_->GetColumnDescriptor(i));
    }
    buffer_ = new SQLVSBuffer(n, descriptors.get());
    descriptors.release();
    next_ = 0;
    drained_ = 0;
}

SQLValueStore *SQLRSPrepare::DoGetValueStoreAddr(int column) {
    return &results_[column];
}

void SQLRSPrepare::DoExec() {
    // The child runs again: the rows of an earlier run are forgotten, not delivered twice.
    rows_.clear();
    if (buffer_ != nullptr) buffer_->Clear();
    next_ = 0;
    drained_ = 0;
    child_->Exec();
}

void SQLRSPrepare::Drain() {
    while (child_->Fetch()) rows_.push_back(buffer_->AppendRow(sources_));
    drained_ = 1;
}

int SQLRSPrepare::DoFetch() {
    if (!drained_) Drain();
    if (next_ >= rows_.size()) return 0;
    SQLValueStore *row = buffer_->GetRow(rows_[next_]);
    for (int i = 0; i < columnCount_; ++i) results_[i].Copy(row[i]);
    ++next_;
    return 1;
}

int SQLRSPrepare::DoSkipRows(int count) {
    if (count <= 0) return 0;
    if (!drained_) {
        const int skipped = child_->SkipRows(count);
        if (skipped == count)
            Drain();
        else
            drained_ = 1;
        return skipped;
    }
    // The stored rows stay; the read position moves past the skipped ones.
    const size_t left = next_ < rows_.size() ? rows_.size() - next_ : 0;
    const size_t skipped = static_cast<size_t>(count) < left ? static_cast<size_t>(count) : left;
    next_ += skipped;
    return static_cast<int>(skipped);
}

int SQLRSPrepare::DoBreak() {
    std::vector<SQLVSBufferId>().swap(rows_);
    next_ = 0;
    if (buffer_ != nullptr) buffer_->Clear();
    return child_->Break();
}

SQLRowSource *SQLRSPrepare::PushFilter(SQLRSSCSearchCond *, SQLRSSCSearchCond **) {
    UnexpectedMessage("PushFilter");
}
SQLRowSource *SQLRSPrepare::PullFilter(SQLRSSCSearchCond **) {
    UnexpectedMessage("PullFilter");
}
SQLRowSource *SQLRSPrepare::PullNullify(intList **, SQLRSSCSearchCond **) {
    UnexpectedMessage("PullNullify");
}
int SQLRSPrepare::PushSort(SQLSortSpecList *, int *) {
    UnexpectedMessage("PushSort");
}
SQLRowSource *SQLRSPrepare::PushGroup(List<SQLRSGroupCol> *, List<SQLRSGroupSpec> *, int *) {
    UnexpectedMessage("PushGroup");
}
SQLRowSource *SQLRSPrepare::PushProject(SQLRSSCValueExprRefPtrList *, int *) {
    UnexpectedMessage("PushProject");
}
int SQLRSPrepare::RowSetIsPrepared() {
    UnexpectedMessage("RowSetIsPrepared");
}

SQLRowSource *SQLRSPrepare::CombineJoin(SQLDBInstance **, int *, pSQLRSSCSearchCondList *, int *) {
    UnexpectedMessage("CombineJoin");
}

SQLRowSource *SQLRSPrepare::DoClone(SQLCloneContext *context) {
    SQLRowSource *child = child_->Clone(context);
    try {
        return new SQLRSPrepare(child);
    } catch (...) {
        delete child;
        throw;
    }
}

void SQLRSPrepare::DoPrint() {
    PrintOpen("SQLRSPrepare");
    SQLTraceStream::Instance() << "Child: ";
    child_->Print();
    PrintClose();
}

void SQLRSPrepare::DoAccept(SQLVisitor *visitor) {
    child_->Accept(visitor);
    visitor->VisitPrepare(this);
    visitor->PopRowSources(1);
    visitor->PushRowSource(this);
}
