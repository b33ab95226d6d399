/*
 * Joins left rows to a right side that runs inside a company cloner. Both constructors end in
 * TakePairs, which enters each company column and its parameter at the same position of the base
 * join's lists, so that binding a left row also sets the key the cloner reads. The parameter
 * objects are shared between a join, its cloner and its clones, and none of these owns them. Much
 * of the code here therefore keeps ownership straight, on destruction and on failure.
 */
#include "db/lib/sql/RowSource/SQLRSCompnrJoin.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/RowSource/SQLRSCloner.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

SQLRSCompnrJoin::SQLRSCompnrJoin(int joinType, SQLRowSource *left, SQLRowSource *right,
                                 SQLRSSCSearchCond *condition, List<SQLParameter *> *parameters,
                                 SQLParameter *dataLanguageParameter, List<int> *columnIds)
    : SQLRSJoin(joinType, left, new SQLRSCloner(parameters, right, dataLanguageParameter),
                condition),
      dataLanguageParameter_(dataLanguageParameter) {
    // Runs in the constructor body, so a throw from here destroys the members and the base but
    // skips ~SQLRSCompnrJoin. TakePairs must therefore undo the ownership itself.
    TakePairs(parameters, columnIds, 1);
}

SQLRSCompnrJoin::SQLRSCompnrJoin(Wrapped, int joinType, SQLRowSource *left, SQLRSCloner *right,
                                 SQLRSSCSearchCond *condition, List<SQLParameter *> *parameters,
                                 SQLParameter *dataLanguageParameter, List<int> *columnIds)
    : SQLRSJoin(joinType, left, right, condition), dataLanguageParameter_(dataLanguageParameter) {
    // The 0 says that the cloner came from the caller, who deletes it after a failure.
    TakePairs(parameters, columnIds, 0);
}

void SQLRSCompnrJoin::TakePairs(List<SQLParameter *> *parameters, List<int> *columnIds,
                                int ownCloner) {
    try {
        for (int more = columnIds->First(); more; more = columnIds->Next()) {
            // Two copies: this one serves cloning and printing, while outerColumnIds_ drives the
            // binding and pairs by position with parameters_.
            compnrColumnIds_.Append(*columnIds->Current());
            outerColumnIds_.Append(*columnIds->Current());
        }
        for (int more = parameters->First(); more; more = parameters->Next()) {
            SQLParameter *parameter = *parameters->Current();
            parameter->SetType(ZSQL_INTEGER);
            parameter->SetStringLength(0);
            parameter->SetCount(1);
            compnrParameters_.Append(parameter);
            parameters_.Append(parameter);
        }
    } catch (...) {
        // The inputs stay with the caller: the base destructor finds none, nor any parameter.
        while (parameters_.First()) parameters_.RemoveCurrent();
        if (ownCloner) {
            // The cloner's destructor deletes its template, which is the caller's right input, so
            // the template is taken out first.
            static_cast<SQLRSCloner *>(right_)->ReleaseTemplate();
            delete right_;
        }
        left_ = nullptr;
        right_ = nullptr;
        condition_ = nullptr;
        throw;
    }
}

SQLRSCompnrJoin::~SQLRSCompnrJoin() {
    // parameters_ mixes borrowed and owned entries. With company parameter P and a condition
    // parameter Q it holds P and Q, and only Q is deleted. The list is emptied afterwards so that
    // the base destructor meets no dead or borrowed pointer.
    for (int more = parameters_.First(); more; more = parameters_.Next()) {
        SQLParameter *parameter = *parameters_.Current();
        int own = 0;
        for (int c = compnrParameters_.First(); c && !own; c = compnrParameters_.Next())
            own = *compnrParameters_.Current() == parameter;
        if (!own) delete parameter;
    }
    while (parameters_.First()) parameters_.RemoveCurrent();
}

int SQLRSCompnrJoin::RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    // For these types every result row contains a left row, so if the left side rejects all, the
    // join does too.
    if (joinType_ == 0 || joinType_ == 1)
        return left_->RejectsAllOnNullifiedCols(level, nullifiedColumns);
    return 0;
}

SQLRowSource *SQLRSCompnrJoin::CombineJoin(SQLDBInstance **instance, int *tableCount,
                                           pSQLRSSCSearchCondList *, int *combined) {
    *instance = nullptr;
    *tableCount = 0;
    *combined = 0;
    return this;
}

SQLRowSource *SQLRSCompnrJoin::DoClone(SQLCloneContext *context) {
    SQLRowSource *left = left_->Clone(context);
    SQLRowSource *right = nullptr;
    SQLRSSCSearchCond *condition = nullptr;
    try {
        right = right_->Clone(context);
        if (condition_ != nullptr) condition = condition_->Clone(context);
        // The clone of a cloner is a cloner again, which makes the cast valid; the public
        // constructor would wrap it a second time.
        return new SQLRSCompnrJoin(Wrapped(), joinType_, left, static_cast<SQLRSCloner *>(right),
                                   condition, &compnrParameters_, dataLanguageParameter_,
                                   &compnrColumnIds_);
    } catch (...) {
        // A failed construction left the inputs here.
        delete left;
        // Still null when cloning the right side itself threw, and deleting null does nothing.
        delete right;
        delete condition;
        throw;
    }
}

void SQLRSCompnrJoin::DoPrint() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    PrintOpen("SQLRSCompnrJoin");
    trace << "JoinType: " << SQLUtil::JoinTypeName(joinType_);
    trace.EndLine();
    // The parameter list is stepped by hand beside the column loop, which relies on both lists
    // having equal length.
    compnrParameters_.First();
    for (int more = compnrColumnIds_.First(); more; more = compnrColumnIds_.Next()) {
        trace << "ColumnId: " << *compnrColumnIds_.Current() << " Parameter: ";
        (*compnrParameters_.Current())->Print();
        trace.EndLine();
        compnrParameters_.Next();
    }
    trace << "LeftRS: ";
    left_->Print();
    PrintNewLine();
    trace << "RightRS: ";
    right_->Print();
    PrintNewLine();
    trace << "Join condition: ";
    if (condition_ != nullptr) {
        condition_->Print();
        PrintNewLine();
    } else {
        trace << "-- none --";
        trace.EndLine();
    }
    PrintClose();
}
