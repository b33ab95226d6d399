#include "db/lib/sql/RowSource/SQLRSNullify.h"

#include <set>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLRefusal.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSGroup.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/RowSource/SQLRSSort.h"
#include "db/lib/sql/Common/SQLVisitor.h"

namespace {

// Moves the list's conditions into `out`, in order.
void MoveAll(pSQLRSSCSearchCondList &list, pSQLRSSCSearchCondList *out) {
    for (int more = list.First(); more; more = list.Next()) {
        out->Append(*list.Current());
        list.RemoveCurrent();
    }
}

}  // namespace

SQLRSNullify::~SQLRSNullify() {
    delete condition_;
    delete ids_;
    delete input_;
}

bool SQLRSNullify::Nullified(int column) const {
    for (int more = ids_->First(); more; more = ids_->Next())
        if (*ids_->Current() == column) return true;
    return false;
}

void SQLRSNullify::GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) {
    input_->GetColumnRefs(levelOffset, mode, columnRefs);
    condition_->GetColumnRefs(levelOffset, mode, columnRefs);
}

int SQLRSNullify::RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    return input_->RejectsAllOnNullifiedCols(level, nullifiedColumns) != 0;
}

void SQLRSNullify::CRefs2ParameterRefs(int level, intList *columnIds,
                                       List<SQLParameter *> *parameters) {
    input_->CRefs2ParameterRefs(level, columnIds, parameters);
    condition_->CRefs2ParameterRefs(level, columnIds, parameters);
}

SQLRowSource *SQLRSNullify::Simplify(SQLRSSimplifyInfo *usage) {
    input_ = input_->Simplify(usage);
    return this;
}

SQLRowSource *SQLRSNullify::PushDown(const SQLHints *hints, pSQLRSSCSearchCondList *pending) {
    input_ = input_->PushDown(hints, pending);
    return this;
}

void SQLRSNullify::OptimizeNode() {
    input_->OptimizeNode();
    condition_ = condition_->Optimize();
}

void SQLRSNullify::PushHints(const SQLHints *hints) {
    input_->PushHints(hints);
}

SQLRowSource *SQLRSNullify::PushFilter(SQLRSSCSearchCond *condition,
                                       SQLRSSCSearchCond **remainder) {
    *remainder = nullptr;
    pSQLRSSCSearchCondList conjuncts, freeList, keep, rejecting;
    condition->AppendConjuncts(&conjuncts);
    try {
        // The nullified columns as ascending runs of consecutive ids.
        std::set<int> ids;
        for (int more = ids_->First(); more; more = ids_->Next()) ids.insert(*ids_->Current());
        List<Interval<int>> intervals;
        for (auto at = ids.begin(); at != ids.end();) {
            const int low = *at;
            int high = low;
            for (++at; at != ids.end() && *at == high + 1; ++at) high = *at;
            intervals.Append(Interval<int>(low, high));
        }
        for (int more = conjuncts.First(); more; more = conjuncts.Next()) {
            SQLRSSCSearchCond *c = *conjuncts.Current();
            conjuncts.RemoveCurrent();
            pSQLRSSCColumnRefList refs;
            c->GetColumnRefs(0, 1, &refs);
            bool reads = false;
            for (int r = refs.First(); r && !reads; r = refs.Next())
                reads = ids.count((*refs.Current())->GetColumn()) != 0;
            if (!reads)
                freeList.Append(c);
            else if (c->RejectsAllOnNullifiedCols(0, &intervals) & SQL_TRUE)
                keep.Append(c);
            else
                rejecting.Append(c);
        }
    } catch (...) {
        SQLRSSCDeleteAll(conjuncts);
        SQLRSSCDeleteAll(freeList);
        SQLRSSCDeleteAll(keep);
        SQLRSSCDeleteAll(rejecting);
        throw;
    }

    if (rejecting.Count() == 0) {
        SQLRSSCSearchCond *keepCondition = SQLRSSCConjoin(keep);
        SQLRSSCSearchCond *freeCondition = SQLRSSCConjoin(freeList);
        SQLRSSCSearchCond *left = nullptr;
        if (freeCondition != nullptr) {
            try {
                input_ = input_->PushFilter(freeCondition, &left);
            } catch (...) {
                delete keepCondition;
                throw;
            }
        }
        if (keepCondition != nullptr && left != nullptr)
            *remainder = new SQLRSSCAnd(keepCondition, left);
        else
            *remainder = keepCondition != nullptr ? keepCondition : left;
        return this;
    }

    // Every nullified row is rejected above: the step goes, its condition joins the filter.
    pSQLRSSCSearchCondList all;
    MoveAll(rejecting, &all);
    MoveAll(keep, &all);
    MoveAll(freeList, &all);
    all.Append(condition_);
    condition_ = nullptr;
    SQLRSSCSearchCond *combined = SQLRSSCConjoin(all);
    SQLRSSCSearchCond *left = nullptr;
    SQLRowSource *input = input_;
    input_ = nullptr;
    try {
        input = input->PushFilter(combined, &left);
        if (left != nullptr) input = new SQLRSFilter(input, left);
    } catch (...) {
        input_ = input;
        throw;
    }
    delete this;
    return input;
}

SQLRowSource *SQLRSNullify::PullFilter(SQLRSSCSearchCond **) {
    SQL_UNEXPECTED_MESSAGE("SQLRSNullify", "PullFilter");
}

SQLRowSource *SQLRSNullify::PullNullify(intList **columnIds, SQLRSSCSearchCond **condition) {
    *columnIds = ids_;
    *condition = condition_;
    ids_ = nullptr;
    condition_ = nullptr;
    SQLRowSource *input = input_;
    input_ = nullptr;
    delete this;
    return input;
}

int SQLRSNullify::PushSort(SQLSortSpecList *sortSpec, int *nullOrder) {
    for (int more = sortSpec->First(); more; more = sortSpec->Next())
        if (Nullified(sortSpec->Current()->column)) return 0;
    return input_->PushSort(sortSpec, nullOrder) != 0;
}

SQLRowSource *SQLRSNullify::PushGroup(List<SQLRSGroupCol> *groupColumns,
                                      List<SQLRSGroupSpec> *groupSpecs, int *accepted) {
    *accepted = 0;
    std::set<int> used;
    for (int more = groupColumns->First(); more; more = groupColumns->Next())
        used.insert(groupColumns->Current()->column);
    for (int more = groupSpecs->First(); more; more = groupSpecs->Next()) {
        const SQLRSGroupSpec &spec = *groupSpecs->Current();
        if (spec.kind == SQLRSGroupSpec::kGroupColumn) {
            used.insert(spec.column);
        } else if (spec.kind == SQLRSGroupSpec::kSetFunction) {
            pSQLRSSCColumnRefList refs;
            spec.expression->GetColumnRefs(0, 1, &refs);
            for (int r = refs.First(); r; r = refs.Next())
                used.insert((*refs.Current())->GetColumn());
        } else if (spec.kind != SQLRSGroupSpec::kCountStar) {
            SQL_INTERNAL_ERROR("Unexpected type");
        }
    }
    for (int column : used)
        if (Nullified(column)) return this;
    SQLRowSource *replacement = input_->PushGroup(groupColumns, groupSpecs, accepted);
    input_ = nullptr;
    delete this;
    return replacement;
}

SQLRowSource *SQLRSNullify::PushProject(SQLRSSCValueExprRefPtrList *projection, int *exact) {
    *exact = 0;
    const int n = input_->GetNumCols();
    std::vector<char> marked(static_cast<size_t>(n), 0);
    for (int more = projection->First(); more; more = projection->Next()) {
        pSQLRSSCColumnRefList refs;
        (*projection->Current())->GetColumnRefs(0, 1, &refs);
        for (int r = refs.First(); r; r = refs.Next()) {
            const int column = (*refs.Current())->GetColumn();
            if (column >= 0 && column < n) marked[static_cast<size_t>(column)] = 1;
        }
    }
    for (int more = ids_->First(); more; more = ids_->Next()) {
        const int column = *ids_->Current();
        if (column < 0 || column >= n || !marked[static_cast<size_t>(column)])
            ids_->RemoveCurrent();
    }
    ids_->First();
    if (ids_->Count() == 0) {
        int flag = 0;
        SQLRowSource *replacement = input_->PushProject(projection, &flag);
        input_ = nullptr;
        delete this;
        return replacement;
    }
    pSQLRSSCColumnRefList conditionRefs;
    condition_->GetColumnRefs(0, 1, &conditionRefs);
    for (int r = conditionRefs.First(); r; r = conditionRefs.Next()) {
        const int column = (*conditionRefs.Current())->GetColumn();
        if (column >= 0 && column < n) marked[static_cast<size_t>(column)] = 1;
    }
    for (int more = projection->First(); more; more = projection->Next())
        projection->RemoveCurrent();
    projection->First();
    for (int c = 0; c < n; ++c) {
        if (!marked[static_cast<size_t>(c)]) continue;
        SQLRSSCValueExprRefPtr ref;
        ref.New(new SQLRSSCColumnRef(*input_->GetColumnDescriptor(c), 0, c));
        projection->Append(ref);
    }
    int flag = 0;
    input_ = input_->PushProject(projection, &flag);
    std::vector<int> mapped(static_cast<size_t>(n), -1);
    int position = 0;
    for (int more = projection->First(); more; more = projection->Next(), ++position) {
        SQLRSSCValueExpr *e = projection->Current()->Ptr();
        if (!e->IsColumnRef() || static_cast<SQLRSSCColumnRef *>(e)->GetLevel() != 0) continue;
        const int column = static_cast<SQLRSSCColumnRef *>(e)->GetColumn();
        if (column >= 0 && column < n && mapped[static_cast<size_t>(column)] < 0)
            mapped[static_cast<size_t>(column)] = position;
    }
    for (int r = conditionRefs.First(); r; r = conditionRefs.Next())
        (*conditionRefs.Current())
            ->SetColumn(mapped[static_cast<size_t>((*conditionRefs.Current())->GetColumn())]);
    for (int more = ids_->First(); more; more = ids_->Next())
        ids_->SetCurrent(mapped[static_cast<size_t>(*ids_->Current())]);
    return this;
}

SQLRowSource *SQLRSNullify::CombineJoin(SQLDBInstance **instance, int *tableCount,
                                        pSQLRSSCSearchCondList *, int *combined) {
    *instance = nullptr;
    *tableCount = 0;
    *combined = 0;
    return this;
}

void SQLRSNullify::createTokenString(SQLTokenString *, int, pSQLOuterCRef2ParamList *) {
    SQL_UNEXPECTED_MESSAGE("SQLRSNullify", "createTokenString");
}

SQLRowSource *SQLRSNullify::DoClone(SQLCloneContext *) {
    throw SQLException("QP000", 215, "Unexpected message SQLRSNullify::DoClone");
}

void SQLRSNullify::DoPrepare(SQLRSPrepareContext *context) {
    context->BindOverInput(input_, [this](SQLRSPrepareContext *c) { condition_->Bind(c); });
    const int n = input_->GetNumCols();
    own_.clear();
    sources_.clear();
    arrayLengths_.clear();
    output_.assign(static_cast<size_t>(n), nullptr);
    for (int c = 0; c < n; ++c) output_[static_cast<size_t>(c)] = input_->GetValueStoreAddr(c);
    for (int more = ids_->First(); more; more = ids_->Next()) {
        const int column = *ids_->Current();
        auto store = std::make_unique<SQLValueStore>();
        sources_.push_back(input_->GetValueStoreAddr(column));
        output_[static_cast<size_t>(column)] = store.get();
        own_.push_back(std::move(store));
        arrayLengths_.push_back(0);
    }
}

SQLValueStore *SQLRSNullify::DoGetValueStoreAddr(int column) {
    if (column >= 0 && static_cast<size_t>(column) < output_.size())
        return output_[static_cast<size_t>(column)];
    return input_->GetValueStoreAddr(column);
}

void SQLRSNullify::DoExec() {
    input_->Exec();
    firstRow_ = true;
}

int SQLRSNullify::DoFetch() {
    if (!input_->Fetch()) return 0;
    const size_t k = own_.size();
    if (firstRow_) {
        firstRow_ = false;
        for (size_t i = 0; i < k; ++i) {
            arrayLengths_[i] = sources_[i]->IsArray() ? sources_[i]->GetCount() : 0;
            if (arrayLengths_[i] > 0) own_[i]->SetArray(arrayLengths_[i]);
        }
    }
    const bool keep = condition_->Evaluate() == SQL_TRUE;
    for (size_t i = 0; i < k; ++i) {
        if (keep) {
            own_[i]->Copy(*sources_[i]);
        } else if (arrayLengths_[i] > 0) {
            own_[i]->SetArray(arrayLengths_[i]);
            for (int e = 0; e < arrayLengths_[i]; ++e) own_[i]->GetElement(e).SetNull();
        } else {
            if (own_[i]->IsArray() || own_[i]->GetType() != sources_[i]->GetType())
                own_[i]->Copy(*sources_[i]);
            own_[i]->SetNull();
        }
    }
    return 1;
}

int SQLRSNullify::DoBreak() {
    const int result = input_->Break();
    condition_->Reset();
    return result;
}

void SQLRSNullify::DoPrint() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    PrintOpen("SQLRSNullify");
    trace << "Condition:";
    trace.EndLine();
    trace.Indent();
    condition_->Print();
    PrintNewLine();
    trace.Unindent();
    trace << "Nullify column ids:";
    for (int more = ids_->First(); more; more = ids_->Next()) trace << " " << *ids_->Current();
    trace.EndLine();
    trace << "Child:";
    trace.EndLine();
    trace.Indent();
    input_->Print();
    PrintNewLine();
    trace.Unindent();
    PrintClose();
}

void SQLRSNullify::DoAccept(SQLVisitor *visitor) {
    input_->Accept(visitor);
    condition_->Accept(visitor);
    visitor->VisitNullify(this);
    visitor->PopRowSources(1);
    visitor->PushRowSource(this);
}
