#include "db/lib/sql/RowSource/SQLRSHints.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLVisitor.h"

SQLRSHints::SQLRSHints(const SQLHints &hints, SQLRowSource *child) : hints_(hints), child_(child) {}

SQLRSHints::~SQLRSHints() {
    delete child_;
}

void SQLRSHints::GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) {
    child_->GetColumnRefs(levelOffset, mode, columnRefs);
}

int SQLRSHints::RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    return child_->RejectsAllOnNullifiedCols(level, nullifiedColumns) != 0;
}

void SQLRSHints::CRefs2ParameterRefs(int level, intList *columnIds,
                                     List<SQLParameter *> *parameters) {
    child_->CRefs2ParameterRefs(level, columnIds, parameters);
}

SQLRowSource *SQLRSHints::Simplify(SQLRSSimplifyInfo *usage) {
    child_ = child_->Simplify(usage);
    return this;
}

SQLRowSource *SQLRSHints::PushDown(const SQLHints *hints, pSQLRSSCSearchCondList *pending) {
    SQLHints combined(hints != nullptr ? *hints : hints_);
    if (hints != nullptr) {
        int value;
        const char *text;
        if (hints_.IsOrdered()) combined.SetOrdered();
        if (hints_.GetRowMode(&value)) combined.SetRowMode(value);
        if (hints_.IsNoHints()) combined.SetNoHints();
        if (hints_.GetString(&text)) combined.SetString(text);
    }
    child_ = child_->PushDown(&combined, pending);
    child_->PushHints(&hints_);
    SQLRowSource *child = child_;
    child_ = nullptr;
    delete this;
    return child;
}

void SQLRSHints::OptimizeNode() {
    UnexpectedMessage("OptimizeNode");
}
void SQLRSHints::PushHints(const SQLHints *) {
    UnexpectedMessage("PushHints");
}
SQLRowSource *SQLRSHints::PushFilter(SQLRSSCSearchCond *, SQLRSSCSearchCond **) {
    UnexpectedMessage("PushFilter");
}
SQLRowSource *SQLRSHints::PullFilter(SQLRSSCSearchCond **) {
    UnexpectedMessage("PullFilter");
}
SQLRowSource *SQLRSHints::PullNullify(intList **, SQLRSSCSearchCond **) {
    UnexpectedMessage("PullNullify");
}
int SQLRSHints::PushSort(SQLSortSpecList *, int *) {
    UnexpectedMessage("PushSort");
}
SQLRowSource *SQLRSHints::PushGroup(List<SQLRSGroupCol> *, List<SQLRSGroupSpec> *, int *) {
    UnexpectedMessage("PushGroup");
}
SQLRowSource *SQLRSHints::PushProject(SQLRSSCValueExprRefPtrList *, int *) {
    UnexpectedMessage("PushProject");
}

int SQLRSHints::RowSetIsPrepared() {
    return child_->RowSetIsPrepared();
}

SQLRowSource *SQLRSHints::CombineJoin(SQLDBInstance **instance, int *tableCount,
                                      pSQLRSSCSearchCondList *pending, int *combined) {
    child_ = child_->CombineJoin(instance, tableCount, pending, combined);
    return this;
}

void SQLRSHints::createQPsubquery() {
    UnexpectedMessage("createQPsubquery");
}

SQLRowSource *SQLRSHints::DoClone(SQLCloneContext *context) {
    SQLRowSource *child = child_->Clone(context);
    try {
        return new SQLRSHints(hints_, child);
    } catch (...) {
        delete child;
        throw;
    }
}

void SQLRSHints::DoPrepare(SQLRSPrepareContext *context) {
    child_->Prepare(context);
}
int SQLRSHints::DoGetNumCols() {
    return child_->GetNumCols();
}
const SQLColumnDescriptor *SQLRSHints::DoGetColumnDescriptor(int column) {
    return child_->GetColumnDescriptor(column);
}
SQLValueStore *SQLRSHints::DoGetValueStoreAddr(int column) {
    return child_->GetValueStoreAddr(column);
}
int SQLRSHints::DoSetMaxRows(int rows) {
    return child_->SetMaxRows(rows);
}
void SQLRSHints::DoExec() {
    child_->Exec();
}
int SQLRSHints::DoFetch() {
    return child_->Fetch() != 0;
}
int SQLRSHints::DoSkipRows(int count) {
    return child_->SkipRows(count);
}
int SQLRSHints::DoBreak() {
    return child_->Break();
}

void SQLRSHints::DoPrint() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    PrintOpen("SQLRSHints");
    trace << "Hints: ";
    hints_.Print();
    trace << "Child: ";
    child_->Print();
    PrintClose();
}

void SQLRSHints::DoAccept(SQLVisitor *visitor) {
    child_->Accept(visitor);
    visitor->VisitHints(this);
    visitor->PopRowSources(1);
    visitor->PushRowSource(this);
}
