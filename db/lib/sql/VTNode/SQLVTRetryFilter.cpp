#include "db/lib/sql/VTNode/SQLVTRetryFilter.h"

#include <memory>

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLRetrySpec.h"
#include "db/lib/sql/VTNode/SQLVTPrint.h"
#include "db/lib/sql/VTSC/SQLVTSCColumnRef.h"
#include "db/lib/sql/VTSC/SQLVTSCComparison.h"
#include "db/lib/sql/VTSC/SQLVTSCConnectives.h"
#include "db/lib/sql/VTSC/SQLVTSCNameHelpers.h"
#include "db/lib/sql/VTSC/SQLVTSCParameterRef.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"
#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/include/Array.h"

namespace {

// A generic row of the one expression `value` (taken; deleted when the row cannot be made).
SQLVTSCRowValueConstr *RowOf(SQLVTSCValueExpr *value) {
    std::unique_ptr<SQLVTSCValueExpr> guard(value);
    std::unique_ptr<SQLVTSCRowValueConstr> row(new SQLVTSCGenericRowValueConstr());
    row->AppendValue(guard.get());
    guard.release();
    return row.release();
}

// key <oper> parameter for one retry specification: the key is the child's column
// spec.columnId, read in the data language when it is multi-language.
SQLVTSCSearchCond *BuildRetryComparison(SQLVTNode *child, SQLParseInfo *parseInfo,
                                        const SQLRetrySpec &spec, int oper) {
    const SQLColumnDescriptor *descriptor = child->GetColumnDescriptor(spec.columnId);
    SQLVTSCValueExpr *key = new SQLVTSCColumnRef(*descriptor, 0, spec.columnId);
    if (descriptor->GetType() == ZSQL_ML_STRING) key = SQLVTReadInDataLanguage(key, parseInfo);
    std::unique_ptr<SQLVTSCRowValueConstr> left(RowOf(key));
    std::unique_ptr<SQLVTSCRowValueConstr> right(RowOf(new SQLVTSCParameterRef(spec.parameter)));
    auto *comparison = new SQLVTSCComparison(left.get(), oper, right.get());
    left.release();
    right.release();
    return comparison;
}

// The condition over the keys from position k on (see the header).
SQLVTSCSearchCond *BuildFrom(SQLVTNode *child, SQLParseInfo *parseInfo, int retryMode,
                             const Array<SQLRetrySpec> &specs, int k) {
    const SQLRetrySpec &spec = specs[k];
    const int strictOper = spec.descending ? SQL_COMP_LESS : SQL_COMP_GREATER;
    if (k == specs.Count() - 1) {
        int oper = strictOper;
        if (retryMode == 2)
            oper = spec.descending ? SQL_COMP_LESS_OR_EQUAL : SQL_COMP_GREATER_OR_EQUAL;
        return BuildRetryComparison(child, parseInfo, spec, oper);
    }
    std::unique_ptr<SQLVTSCSearchCond> equal(
        BuildRetryComparison(child, parseInfo, spec, SQL_COMP_EQUAL));
    std::unique_ptr<SQLVTSCSearchCond> rest(BuildFrom(child, parseInfo, retryMode, specs, k + 1));
    std::unique_ptr<SQLVTSCSearchCond> strict(
        BuildRetryComparison(child, parseInfo, spec, strictOper));
    // Create owns its operands from the call on, also when it fails.
    SQLVTSCSearchCond *both = SQLVTSCAnd::Create(equal.release(), rest.release());
    return SQLVTSCOr::Create(strict.release(), both);
}

}  // namespace

SQLVTRetryFilter::~SQLVTRetryFilter() {
    delete condition_;
    delete child_;
}

SQLVTNode *SQLVTRetryFilter::BuildRetryFilter(SQLParseInfo *, int, List<SQLRetrySpec> *) {
    SQL_INTERNAL_ERROR("SQLVTRetryFilter::BuildRetryFilter() called");
}

int SQLVTRetryFilter::IsActivated() const {
    return retrySwitch_ != nullptr && retrySwitch_->activated != 0 ? 1 : 0;
}

void SQLVTRetryFilter::SetCondition(SQLVTSCSearchCond *condition) {
    delete condition_;
    condition_ = condition;
}

SQLRowSource *SQLVTRetryFilter::DoCreateRS() {
    SQLRowSource *childRS = child_->CreateRS();
    if (!IsActivated() || condition_ == nullptr) return childRS;
    SQLRSSCSearchCond *condition = nullptr;
    try {
        condition = condition_->CreateRSSC();
        return new SQLRSFilter(childRS, condition);
    } catch (...) {
        delete condition;
        delete childRS;
        throw;
    }
}

const SQLColumnDescriptor *SQLVTRetryFilter::GetColumnDescriptor(int position) {
    return child_->GetColumnDescriptor(position);
}

int SQLVTRetryFilter::GetNumCols() {
    return child_->GetNumCols();
}

int SQLVTRetryFilter::IsForUpdate() {
    return child_->IsForUpdate();
}

void SQLVTRetryFilter::Print() {
    if (!SQLVTTraceActive()) return;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "VTRetryFilter(";
    trace.EndLine();
    trace.Indent();
    trace << (IsActivated() ? "Filter is activated" : "Filter is deactivated");
    trace.EndLine();
    trace << "SearchCond: ";
    trace.EndLine();
    trace.Indent();
    if (condition_ != nullptr)
        condition_->Print();
    else
        trace << "-- none --";
    if (!trace.AtLineStart()) trace.EndLine();
    trace.Unindent();
    trace << "Child: ";
    trace.EndLine();
    trace.Indent();
    child_->Print();
    if (!trace.AtLineStart()) trace.EndLine();
    trace.Unindent();
    trace.Unindent();
    trace << ")";
    trace.EndLine();
}

SQLVTNode *SQLVTRetryFilter::MapColumnNamesToIds(SQLVTScope *, SQLParseInfo *, int,
                                                 List<const char *> *, SQLWhereUsedFunc) {
    return nullptr;
}

void SQLVTRetryFilter::DeriveTypes() {
    child_->DeriveTypes();
    if (condition_ != nullptr) condition_->CheckTypes();
}

void SQLVTRetryFilter::CheckArrays() {
    child_->CheckArrays();
    if (condition_ != nullptr) condition_->CheckArrays();
}

void SQLVTRetryFilter::SetIndexHintsOnTables(List<SQLVTIndexHint> *indexHints) {
    child_->SetIndexHintsOnTables(indexHints);
}

SQLVTSCSearchCond *SQLVTRetryFilter::BuildRetryCondition(SQLVTNode *child, SQLParseInfo *parseInfo,
                                                         int retryMode, List<SQLRetrySpec> *specs) {
    Array<SQLRetrySpec> keys(10);
    for (int more = specs->First(); more; more = specs->Next()) keys.Append(*specs->Current());
    if (keys.Count() == 0) SQL_INTERNAL_ERROR("Retry condition without sort keys");
    return BuildFrom(child, parseInfo, retryMode, keys, 0);
}
