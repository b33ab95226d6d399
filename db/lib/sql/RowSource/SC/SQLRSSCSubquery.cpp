// Evaluation and analysis of EXISTS and IN over a subquery: binding (the subquery prepared once
// per Bind), evaluation through the subquery's public operations (Exec, Fetch, Break), so that its
// row limit, deadline and traces apply, estimates, truth sets and outer references.
#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SQLIsVariableVisitor.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

constexpr int kFalse = SQL_FALSE;
constexpr int kTrue = SQL_TRUE;
constexpr int kUnknown = SQL_UNKNOWN;

// 1 when the predicate reads values of the enclosing rows (a column reference or a fetch that
// points above it).
template <class Node>
int IsVariable(Node *node) {
    SQLIsVariableVisitor visitor;
    node->Accept(&visitor);
    return visitor.GetResult() == 1;
}

}  // namespace

// ---- EXISTS ----

void SQLRSSCExists::Bind(SQLRSPrepareContext *context) {
    subquery_->Prepare(context);
    invariant_ = !IsVariable(this);
    kept_ = 0;
}

int SQLRSSCExists::Evaluate() {
    if (invariant_ && kept_) return result_;
    try {
        subquery_->Exec();
        result_ = subquery_->Fetch() ? kTrue : kFalse;
    } catch (...) {
        subquery_->Break();
        throw;
    }
    if (invariant_) kept_ = 1;
    subquery_->Break();
    return result_;
}

void SQLRSSCExists::Estimate(double *subqueryCost, double *evaluationCost) {
    *subqueryCost = IsVariable(this) ? 100 : 1;
    *evaluationCost = 1;
}

void SQLRSSCExists::GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) {
    subquery_->GetColumnRefs(levelOffset + 1, mode, columnRefs);
}

int SQLRSSCExists::RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    if (subquery_->RejectsAllOnNullifiedCols(level + 1, nullifiedColumns)) return kFalse;
    return kFalse | kTrue;
}

SQLRSSCSearchCond *SQLRSSCExists::Optimize() {
    subquery_ = ::Optimize(subquery_);
    return this;
}

void SQLRSSCExists::CRefs2ParameterRefs(int level, intList *columnIds,
                                        List<SQLParameter *> *parameters) {
    subquery_->CRefs2ParameterRefs(level + 1, columnIds, parameters);
}

// ---- IN subquery ----

void SQLRSSCInSubquery::Bind(SQLRSPrepareContext *context) {
    valueStore_ = value_->Bind(context);
    subquery_->Prepare(context);
    resultStore_ = subquery_->GetValueStoreAddr(0);
}

int SQLRSSCInSubquery::Evaluate() {
    value_->Evaluate();
    int result = kFalse;
    try {
        subquery_->Exec();
        if (subquery_->Fetch()) {
            if (valueStore_->IsNull()) {
                result = kUnknown;
            } else {
                do {
                    const int r = SQLValueStore::Compare(*valueStore_, *resultStore_, SQL_COMP_EQ);
                    if (r == kTrue)
                        result = kTrue;
                    else if (r == kUnknown)
                        result = kUnknown;
                } while (result != kTrue && subquery_->Fetch());
            }
        }
    } catch (...) {
        subquery_->Break();
        throw;
    }
    subquery_->Break();
    return result;
}

void SQLRSSCInSubquery::Reset() {
    value_->Reset();
}

void SQLRSSCInSubquery::Estimate(double *subqueryCost, double *evaluationCost) {
    double s = 0, e = 0;
    value_->Estimate(&s, &e);
    *subqueryCost = s + (IsVariable(this) ? 100 : 1);
    *evaluationCost = e + 1000;
}

void SQLRSSCInSubquery::GetColumnRefs(int levelOffset, int mode,
                                      pSQLRSSCColumnRefList *columnRefs) {
    value_->GetColumnRefs(levelOffset, mode, columnRefs);
    subquery_->GetColumnRefs(levelOffset + 1, mode, columnRefs);
}

int SQLRSSCInSubquery::RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    if (subquery_->RejectsAllOnNullifiedCols(level + 1, nullifiedColumns)) return kFalse;
    // A NULL value is UNKNOWN against rows but FALSE against none, so NOT IN over an empty
    // subquery keeps the row.
    if (value_->IsNullOnNullifiedCols(level, nullifiedColumns) == 2) return kFalse | kUnknown;
    return kFalse | kTrue | kUnknown;
}

SQLRSSCSearchCond *SQLRSSCInSubquery::Optimize() {
    value_->Optimize();
    subquery_ = ::Optimize(subquery_);
    return this;
}

void SQLRSSCInSubquery::CRefs2ParameterRefs(int level, intList *columnIds,
                                            List<SQLParameter *> *parameters) {
    value_ = value_->CRefs2ParameterRefs(level, columnIds, parameters);
    subquery_->CRefs2ParameterRefs(level + 1, columnIds, parameters);
}
