#include "db/lib/sql/RowSource/SQLRSJoin.h"

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLRefusal.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/VTNode/SQLVisitor.h"

namespace {

void PrintCondition(SQLRSSCSearchCond *condition) {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "Join condition: ";
    if (condition != nullptr)
        condition->Print();
    else
        trace << "-- none --";
}

}  // namespace

SQLRSJoin::SQLRSJoin(int joinType, SQLRowSource *left, SQLRowSource *right,
                     SQLRSSCSearchCond *condition)
    : joinType_(joinType), left_(left), right_(right), condition_(condition) {}

SQLRSJoin::~SQLRSJoin() {
    delete left_;
    delete right_;
    delete condition_;
    for (int more = parameters_.First(); more; more = parameters_.Next())
        delete *parameters_.Current();
}

SQLRowSource *SQLRSJoin::PullFilter(SQLRSSCSearchCond **) {
    SQL_UNEXPECTED_MESSAGE("SQLRSJoin", "PullFilter");
}
SQLRowSource *SQLRSJoin::PullNullify(intList **, SQLRSSCSearchCond **) {
    SQL_UNEXPECTED_MESSAGE("SQLRSJoin", "PullNullify");
}

SQLRowSource *SQLRSJoin::Simplify(SQLRSSimplifyInfo *) {
    throw SQLExUnsupported("Join not supported");
}

void SQLRSJoin::DoPrepare(SQLRSPrepareContext *) {
    throw SQLExUnsupported("Join not supported");
}

const SQLColumnDescriptor *SQLRSJoin::DoGetColumnDescriptor(int column) {
    const int leftCount = left_->GetNumCols();
    return column < leftCount ? left_->GetColumnDescriptor(column)
                              : right_->GetColumnDescriptor(column - leftCount);
}

SQLRowSource *SQLRSJoin::DoClone(SQLCloneContext *context) {
    SQLRowSource *left = left_->Clone(context);
    SQLRowSource *right = nullptr;
    SQLRSSCSearchCond *condition = nullptr;
    try {
        right = right_->Clone(context);
        if (condition_ != nullptr) condition = condition_->Clone(context);
        return new SQLRSJoin(joinType_, left, right, condition);
    } catch (...) {
        delete left;
        delete right;
        delete condition;
        throw;
    }
}

void SQLRSJoin::DoPrint() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    PrintOpen("SQLRSJoin");
    trace << "JoinType: " << SQLUtil::JoinTypeName(joinType_);
    trace.EndLine();
    trace << "LeftRS: ";
    left_->Print();
    PrintNewLine();
    trace << "RightRS: ";
    right_->Print();
    PrintNewLine();
    PrintCondition(condition_);
    PrintClose();
}

void SQLRSJoin::DoAccept(SQLVisitor *visitor) {
    left_->Accept(visitor);
    right_->Accept(visitor);
    visitor->PopRowSources(2);
    visitor->PushRowSource(this);
    if (condition_ != nullptr) condition_->Accept(visitor);
    visitor->VisitJoin(this);
}

SQLRSConstLeftOuterJoin::~SQLRSConstLeftOuterJoin() {
    delete input_;
    delete condition_;
}

SQLRowSource *SQLRSConstLeftOuterJoin::PullFilter(SQLRSSCSearchCond **) {
    UnexpectedMessage("PullFilter");
}
SQLRowSource *SQLRSConstLeftOuterJoin::PullNullify(intList **, SQLRSSCSearchCond **) {
    UnexpectedMessage("PullNullify");
}

SQLRowSource *SQLRSConstLeftOuterJoin::DoClone(SQLCloneContext *context) {
    SQLRowSource *input = input_->Clone(context);
    SQLRSSCSearchCond *condition = nullptr;
    try {
        if (condition_ != nullptr) condition = condition_->Clone(context);
        return new SQLRSConstLeftOuterJoin(input, condition);
    } catch (...) {
        delete input;
        delete condition;
        throw;
    }
}

void SQLRSConstLeftOuterJoin::DoPrint() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    PrintOpen("SQLRSConstLeftOuterJoin");
    trace << "ChildRS: ";
    input_->Print();
    PrintNewLine();
    PrintCondition(condition_);
    PrintClose();
}

void SQLRSConstLeftOuterJoin::DoAccept(SQLVisitor *visitor) {
    input_->Accept(visitor);
    visitor->PopRowSources(1);
    visitor->PushRowSource(this);
    visitor->VisitConstLeftOuterJoin(this);
    if (condition_ != nullptr) condition_->Accept(visitor);
}
