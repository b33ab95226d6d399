// Evaluation and analysis of EXISTS and IN over a subquery: binding (the subquery prepared once
// per Bind), evaluation through the subquery's public operations (Exec, Fetch, Break), so that its
// row limit, deadline and traces apply, estimates, truth sets and outer references. The rows of
// an uncorrelated IN subquery are read once per execution of the statement and kept across the
// owner's Breaks and Resets, until ForgetKeptRows (a new execution, the tree closed) or a change of
// a parameter the subquery reads.
#include <algorithm>
#include <deque>
#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SQLIsVariableVisitor.h"
#include "db/lib/sql/RowSource/SQLRSHashIndex.h"
#include "db/lib/sql/RowSource/SQLRSRowMemory.h"
#include "db/lib/sql/RowSource/SQLRSCloner.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/VTNode/SQLDBInstanceVisitors.h"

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

// The parameters a subquery reads: those of its expressions, those its fetches send with their
// pushed expressions, and those a company cloner chooses its clone by (the template walked as
// well, which a cloner does not lead visitors into). A parameter may come more than once.
class ArgumentsVisitor : public SQLGetParametersVisitor {
  public:
    void VisitNetFetch(SQLRSNetFetch *fetch) override {
        List<const SQLParameter *> &sent = fetch->GetParameters();
        for (int more = sent.First(); more; more = sent.Next())
            GetParameters().Append(*sent.Current());
    }
    void VisitCloner(SQLRSCloner *cloner) override {
        List<SQLParameter *> &chosenBy = cloner->GetCompnrParameters();
        for (int more = chosenBy.First(); more; more = chosenBy.Next())
            GetParameters().Append(*chosenBy.Current());
        cloner->GetTemplate()->Accept(this);
        PopRowSources(1);
    }
};

// 1 when `a` and `b` are the same argument: both NULL, both without a value yet (a parameter not
// set so far), or the same type and value, texts and bytes of the same length (a trailing blank
// counts).
int SameArgument(const SQLValueStore &a, const SQLValueStore &b) {
    if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
    if (a.GetType() != b.GetType()) return 0;
    if (a.GetType() == ZSQL_UNDEFINED) return 1;
    if (!SQLValueStore::IsSame(a, b)) return 0;
    const int type = a.GetType();
    const bool sized = type == ZSQL_STRING || type == ZSQL_ML_STRING || type == ZSQL_RAW;
    return !sized || a.GetLength() == b.GetLength();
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

// The rows of an uncorrelated subquery, read once: the values of column 0 that can be looked up
// by hash, an index of them, and whether a row came at all and whether one was NULL.
struct SQLRSSCInSubquery::KeptRows {
    std::deque<SQLValueStore> values;
    SQLRSHashIndex index;
    bool anyRow = false;
    bool anyNull = false;
    std::deque<SQLValueStore> arguments;  // the values of arguments_ after the read
};

SQLRSSCInSubquery::SQLRSSCInSubquery(SQLRSSCValueExpr *value, SQLRowSource *subquery)
    : value_(value), subquery_(subquery) {}

SQLRSSCInSubquery::~SQLRSSCInSubquery() {
    delete value_;
    delete subquery_;
}

void SQLRSSCInSubquery::Bind(SQLRSPrepareContext *context) {
    valueStore_ = value_->Bind(context);
    subquery_->Prepare(context);
    resultStore_ = subquery_->GetValueStoreAddr(0);
    // The variability test over the subquery alone, one level down as Accept walks it: the
    // value reads the current row whatever the subquery does.
    SQLIsVariableVisitor visitor;
    visitor.EnterSubquery();
    subquery_->Accept(&visitor);
    visitor.LeaveSubquery();
    const SQLColumnDescriptor *column = subquery_->GetColumnDescriptor(0);
    invariant_ = visitor.GetResult() == 0 && column->GetDepth() <= 1 &&
                 column->GetType() != ZSQL_ML_STRING && column->GetType() != ZSQL_ARRAY;
    if (invariant_) subquery_->SetBufferSize(SQLRowSource::kWholeReadBlockRows);
    arguments_.clear();
    if (invariant_) {
        ArgumentsVisitor arguments;
        arguments.EnterSubquery();
        subquery_->Accept(&arguments);
        arguments.LeaveSubquery();
        List<const SQLParameter *> &found = arguments.GetParameters();
        for (int more = found.First(); more; more = found.Next())
            if (std::find(arguments_.begin(), arguments_.end(), *found.Current()) ==
                arguments_.end())
                arguments_.push_back(*found.Current());
    }
    ForgetKeptRows();
}

void SQLRSSCInSubquery::KeepRows() {
    auto kept = std::make_unique<KeptRows>();
    const int64_t budget = SQLRSRowMemory::Budget();
    int64_t bytes = 0;
    bool fits = true;
    try {
        subquery_->Exec();
        while (fits && subquery_->Fetch()) {
            kept->anyRow = true;
            int hashable = 0;
            const uint64_t hash = SQLValueStore::HashForEquality(*resultStore_, &hashable);
            if (!hashable) {
                // Only a NULL: the column is neither an array nor a multi-language value.
                kept->anyNull = true;
                continue;
            }
            kept->values.emplace_back();
            kept->values.back().Copy(*resultStore_);
            kept->index.Add(hash, static_cast<uint32_t>(kept->values.size() - 1));
            bytes += static_cast<int64_t>(sizeof(SQLValueStore)) + 24 +
                     (resultStore_->GetType() == ZSQL_STRING || resultStore_->GetType() == ZSQL_RAW
                          ? resultStore_->GetLength()
                          : 0);
            fits = bytes <= budget && kept->values.size() < 0xffffffffu;
        }
    } catch (...) {
        subquery_->Break();
        throw;
    }
    subquery_->Break();
    if (!fits) {
        overBudget_ = 1;
        return;
    }
    kept->index.Finish();
    // After the read: a join inside the subquery has fed its own parameters by now.
    for (const SQLParameter *argument : arguments_) {
        kept->arguments.emplace_back();
        // A parameter not set so far (a join's that no outer row fed yet) has no value to copy:
        // the new store has none either.
        const SQLValueStore &value = argument->GetValue();
        if (value.IsNull() || value.GetType() != ZSQL_UNDEFINED) kept->arguments.back().Copy(value);
    }
    kept_ = std::move(kept);
}

int SQLRSSCInSubquery::ArgumentsUnchanged() const {
    for (size_t i = 0; i < arguments_.size(); ++i)
        if (!SameArgument(arguments_[i]->GetValue(), kept_->arguments[i])) return 0;
    return 1;
}

int SQLRSSCInSubquery::LookUp() const {
    if (!kept_->anyRow) return kFalse;
    if (valueStore_->IsNull()) return kUnknown;
    int hashable = 0;
    const uint64_t hash = SQLValueStore::HashForEquality(*valueStore_, &hashable);
    uint32_t cursor = 0, row = 0;
    if (hashable) {
        for (bool more = kept_->index.First(hash, &cursor, &row); more;
             more = kept_->index.Next(hash, &cursor, &row))
            if (SQLValueStore::Compare(*valueStore_, kept_->values[row], SQL_COMP_EQ) == kTrue)
                return kTrue;
    } else {
        // A value no hash stands for (an array): compared with every kept value.
        for (const SQLValueStore &v : kept_->values)
            if (SQLValueStore::Compare(*valueStore_, v, SQL_COMP_EQ) == kTrue) return kTrue;
    }
    // No equal value: UNKNOWN when a NULL row made a comparison UNKNOWN.
    return kept_->anyNull ? kUnknown : kFalse;
}

int SQLRSSCInSubquery::Evaluate() {
    value_->Evaluate();
    if (invariant_ && !overBudget_) {
        if (kept_ != nullptr && !ArgumentsUnchanged()) kept_.reset();
        if (kept_ == nullptr) KeepRows();
        if (kept_ != nullptr) return LookUp();
    }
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

void SQLRSSCInSubquery::ForgetKeptRows() {
    kept_.reset();
    overBudget_ = 0;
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
