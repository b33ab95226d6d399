#include "db/lib/sql/RowSource/SQLRSCloner.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/VTNode/SQLVisitor.h"

SQLRSCloner::SQLRSCloner(List<SQLParameter *> *compnrParameters, SQLRowSource *templateRS,
                         SQLParameter *closingParameter)
    : template_(templateRS),
      currentClone_(nullptr),
      currentKey_(nullptr),
      currentIsCached_(0),
      cache_(54),
      closingParameter_(closingParameter),
      keyIsNull_(0),
      stores_(nullptr),
      storeCount_(0),
      savedContext_(nullptr),
      attachValue_(0) {
    if (compnrParameters != nullptr)
        for (int more = compnrParameters->First(); more; more = compnrParameters->Next())
            compnrParameters_.Append(*compnrParameters->Current());
}

SQLRSCloner::~SQLRSCloner() {
    delete template_;
    delete[] stores_;
    delete savedContext_;
    if (!currentIsCached_) {
        delete currentClone_;
        delete currentKey_;
    }
    for (int more = cache_.First(); more; more = cache_.Next()) {
        delete *cache_.Current();
        delete cache_.CurrentKey();
    }
}

int SQLRSCloner::RejectsAllOnNullifiedCols(int, List<Interval<int>> *) {
    UnexpectedMessage("RejectsAllOnNullifiedCols");
}
SQLRowSource *SQLRSCloner::PullFilter(SQLRSSCSearchCond **) {
    UnexpectedMessage("PullFilter");
}
SQLRowSource *SQLRSCloner::PullNullify(intList **, SQLRSSCSearchCond **) {
    UnexpectedMessage("PullNullify");
}
int SQLRSCloner::PushSort(SQLSortSpecList *, int *) {
    UnexpectedMessage("PushSort");
}
SQLRowSource *SQLRSCloner::PushGroup(List<SQLRSGroupCol> *, List<SQLRSGroupSpec> *, int *) {
    UnexpectedMessage("PushGroup");
}
int SQLRSCloner::RowSetIsPrepared() {
    UnexpectedMessage("RowSetIsPrepared");
}
SQLRowSource *SQLRSCloner::CombineJoin(SQLDBInstance **, int *, pSQLRSSCSearchCondList *, int *) {
    UnexpectedMessage("CombineJoin");
}
void SQLRSCloner::createTokenString(SQLTokenString *, int, pSQLOuterCRef2ParamList *) {
    UnexpectedMessage("createTokenString");
}
void SQLRSCloner::createNatSubquery() {
    UnexpectedMessage("createNatSubquery");
}
int SQLRSCloner::DoSetMaxRows(int) {
    UnexpectedMessage("DoSetMaxRows");
}

SQLRowSource *SQLRSCloner::DoClone(SQLCloneContext *context) {
    SQLRowSource *templateClone = template_->Clone(context);
    try {
        return new SQLRSCloner(&compnrParameters_, templateClone, closingParameter_);
    } catch (...) {
        delete templateClone;
        throw;
    }
}

void SQLRSCloner::DoPrint() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    PrintOpen("SQLRSCloner");
    trace << "CompnrParameters: ";
    int first = 1;
    for (int more = compnrParameters_.First(); more; more = compnrParameters_.Next()) {
        if (!first) {
            trace << ",";
            trace.EndLine();
        }
        first = 0;
        (*compnrParameters_.Current())->Print();
    }
    PrintNewLine();
    template_->Print();
    PrintClose();
}

void SQLRSCloner::DoAccept(SQLVisitor *visitor) {
    visitor->VisitCloner(this);
    visitor->PushRowSource(this);
}

void SQLRSCloner::AcceptOnClones(SQLVisitor *visitor) {
    if (currentClone_ != nullptr && !currentIsCached_) {
        currentClone_->Accept(visitor);
        visitor->PopRowSources(1);
    }
    for (int more = cache_.First(); more; more = cache_.Next()) {
        (*cache_.Current())->Accept(visitor);
        visitor->PopRowSources(1);
    }
}
