#include "db/lib/sql/RowSource/SQLRSClearUnref.h"

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/VTNode/SQLVisitor.h"

SQLRSClearUnref::SQLRSClearUnrefOp::~SQLRSClearUnrefOp() {
    delete columnIds;
    if (foreignKeys != nullptr) {
        for (int more = foreignKeys->First(); more; more = foreignKeys->Next())
            delete *foreignKeys->Current();
        delete foreignKeys;
    }
    delete[] slots;
}

void SQLRSClearUnref::SQLRSClearUnrefOp::Print() const {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    static const char *const kModes[] = {"Clear", "Unref", "ClearUnref"};
    trace << "SQLRSClearUnrefOp(";
    trace.EndLine();
    trace.Indent();
    trace << "ColIds: ";
    if (columnIds != nullptr)
        for (int more = columnIds->First(); more; more = columnIds->Next())
            trace << " " << *columnIds->Current();
    trace.EndLine();
    trace << "Mode: " << (mode >= 0 && mode <= 2 ? kModes[mode] : "<?>");
    trace.EndLine();
    if (mode == 2 && foreignKeys != nullptr) {
        trace << "Foreign Key: ";
        for (int more = foreignKeys->First(); more; more = foreignKeys->Next())
            (*foreignKeys->Current())->Print();
        if (!trace.AtLineStart()) trace.EndLine();
    }
    trace.Unindent();
    trace << ")";
    trace.EndLine();
}

SQLRSClearUnref::SQLRSClearUnref(SQLRowSource *input, OperationList *operations, char fillCharacter)
    : input_(input),
      operations_(operations),
      fillCharacter_(fillCharacter),
      columnCount_(input->GetNumCols()) {}

SQLRSClearUnref::~SQLRSClearUnref() {
    delete input_;
    if (operations_ != nullptr) {
        for (int more = operations_->First(); more; more = operations_->Next())
            delete *operations_->Current();
        delete operations_;
    }
}

void SQLRSClearUnref::GetColumnRefs(int, int, pSQLRSSCColumnRefList *) {
    UnexpectedMessage("GetColumnRefs");
}
int SQLRSClearUnref::RejectsAllOnNullifiedCols(int, List<Interval<int>> *) {
    UnexpectedMessage("RejectsAllOnNullifiedCols");
}
void SQLRSClearUnref::CRefs2ParameterRefs(int, intList *, List<SQLParameter *> *) {
    UnexpectedMessage("CRefs2ParameterRefs");
}
SQLRowSource *SQLRSClearUnref::PushFilter(SQLRSSCSearchCond *, SQLRSSCSearchCond **) {
    UnexpectedMessage("PushFilter");
}
SQLRowSource *SQLRSClearUnref::PullFilter(SQLRSSCSearchCond **) {
    UnexpectedMessage("PullFilter");
}
SQLRowSource *SQLRSClearUnref::PullNullify(intList **, SQLRSSCSearchCond **) {
    UnexpectedMessage("PullNullify");
}
int SQLRSClearUnref::PushSort(SQLSortSpecList *, int *) {
    UnexpectedMessage("PushSort");
}
SQLRowSource *SQLRSClearUnref::PushGroup(List<SQLRSGroupCol> *, List<SQLRSGroupSpec> *, int *) {
    UnexpectedMessage("PushGroup");
}
SQLRowSource *SQLRSClearUnref::PushProject(SQLRSSCValueExprRefPtrList *, int *) {
    UnexpectedMessage("PushProject");
}
int SQLRSClearUnref::RowSetIsPrepared() {
    UnexpectedMessage("RowSetIsPrepared");
}
SQLRowSource *SQLRSClearUnref::CombineJoin(SQLDBInstance **, int *, pSQLRSSCSearchCondList *,
                                           int *) {
    UnexpectedMessage("CombineJoin");
}
void SQLRSClearUnref::createTokenString(SQLTokenString *, int, pSQLOuterCRef2ParamList *) {
    UnexpectedMessage("createTokenString");
}

SQLRowSource *SQLRSClearUnref::DoClone(SQLCloneContext *) {
    throw SQLException("QP000", 215, "Unexpected message SQLRSClearUnref::DoClone");
}

void SQLRSClearUnref::DoPrint() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    PrintOpen("SQLRSClearUnref");
    if (operations_ != nullptr)
        for (int more = operations_->First(); more; more = operations_->Next())
            (*operations_->Current())->Print();
    trace << "Child:";
    trace.EndLine();
    trace.Indent();
    input_->Print();
    trace.Unindent();
    PrintClose();
}

void SQLRSClearUnref::DoAccept(SQLVisitor *visitor) {
    input_->Accept(visitor);
    visitor->VisitClearUnref(this);
    visitor->PopRowSources(1);
    visitor->PushRowSource(this);
}
