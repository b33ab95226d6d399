#include "db/lib/sql/RowSource/SQLRSFilter.h"

#include <map>
#include <new>
#include <vector>

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/RowSource/SQLRSGroup.h"
#include "db/lib/sql/RowSource/SQLRSJoin.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/RowSource/SQLRSProject.h"
#include "db/lib/sql/RowSource/SQLSimplifyTreeVisitor.h"
#include "db/lib/sql/Common/SQLVisitor.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "db/lib/sql/include/SQLRSSimplifyInfo.h"

namespace {
constexpr int kTraceRowSources = 0x4;

// The columns of the filtered row that a condition reads, wherever it reads them: column
// references of the row's level at any subquery depth (scalar subqueries included), and the
// outer references that a fetch inside a subquery already carries as parameters, with the
// languages the simplify pass records. Subqueries are only looked at, not simplified.
class ConditionColumnsVisitor : public SQLSimplifyTreeVisitor {
  public:
    explicit ConditionColumnsVisitor(ColumnUsageInfo *usage)
        : SQLSimplifyTreeVisitor(usage, SQLAllLanguagesMask()), usage_(usage) {}

    int SkipScalarSubquery() override { return 0; }
    void VisitScalarSubquery(SQLRSSCScalarSubquery *) override {}
    void VisitExists(SQLRSSCExists *) override {}
    void VisitInSubquery(SQLRSSCInSubquery *) override {}
    void VisitNetFetch(SQLRSNetFetch *fetch) override {
        pSQLOuterCRef2ParamList &outer = fetch->GetOuterRefs();
        for (int more = outer.First(); more; more = outer.Next()) {
            SQLOuterCRef2Param *entry = *outer.Current();
            if (entry->level + GetSubqueryDepth() != 0) continue;
            SQLRecordColumnUsage(usage_, entry->column, SQLAllLanguagesMask(), 0);
            parameters.push_back(entry);
        }
    }

    // The outer-reference entries that read the filtered row.
    std::vector<SQLOuterCRef2Param *> parameters;

  private:
    ColumnUsageInfo *usage_;
};

}  // namespace

SQLRSFilter::~SQLRSFilter() {
    delete condition_;
    delete child_;
}

void SQLRSFilter::GetColumnRefs(int levelOffset, int mode, pSQLRSSCColumnRefList *columnRefs) {
    child_->GetColumnRefs(levelOffset, mode, columnRefs);
    condition_->GetColumnRefs(levelOffset, mode, columnRefs);
}

int SQLRSFilter::RejectsAllOnNullifiedCols(int level, List<Interval<int>> *nullifiedColumns) {
    const int truth = condition_->RejectsAllOnNullifiedCols(level, nullifiedColumns);
    if ((truth & 2) == 0) return 1;
    return child_->RejectsAllOnNullifiedCols(level, nullifiedColumns) != 0;
}

void SQLRSFilter::CRefs2ParameterRefs(int level, intList *columnIds,
                                      List<SQLParameter *> *parameters) {
    child_->CRefs2ParameterRefs(level, columnIds, parameters);
    condition_->CRefs2ParameterRefs(level, columnIds, parameters);
}

SQLRowSource *SQLRSFilter::Simplify(SQLRSSimplifyInfo *usage) {
    SQLSimplifyTraceIn(this, "SQLRSFilter", usage);
    if (usage != nullptr && condition_ != nullptr) {
        SQLSimplifyTreeVisitor visitor(usage->Usage(), SQLAllLanguagesMask());
        condition_->Accept(&visitor);
    }
    child_ = child_->Simplify(usage);
    SQLSimplifyTraceOut(this, "SQLRSFilter", usage);
    return this;
}

SQLRowSource *SQLRSFilter::OrderJoinInputs() {
    if (joinsOrdered_) return nullptr;
    joinsOrdered_ = true;
    const int count = child_->GetNumCols();
    std::vector<int> moved;
    SQLRowSource *tree = SQLRSJoin::OrderInputs(child_, &condition_, &moved);
    if (tree == nullptr) return nullptr;
    child_ = tree;
    auto *projection = new SQLRSSCValueExprRefPtrList();
    try {
        for (int c = 0; c < count; ++c) {
            const int column = moved[static_cast<size_t>(c)];
            SQLRSSCValueExprRefPtr ref;
            ref.New(new SQLRSSCColumnRef(*child_->GetColumnDescriptor(column), 0, column));
            projection->Append(ref);
        }
        return new SQLRSProject(this, projection, 0);
    } catch (...) {
        delete projection;
        throw;
    }
}

SQLRowSource *SQLRSFilter::PushDown(const SQLHints *hints, pSQLRSSCSearchCondList *pending) {
    if (SQLRowSource *ordered = OrderJoinInputs()) return ordered->PushDown(hints, pending);
    pSQLRSSCSearchCondList own;
    pSQLRSSCSearchCondList *list = pending != nullptr ? pending : &own;
    list->Prepend(condition_);
    try {
        child_ = child_->PushDown(hints, list);
    } catch (...) {
        list->First();
        list->RemoveCurrent();
        list->First();
        throw;
    }
    list->First();
    list->RemoveCurrent();
    list->First();

    SQLRSSCSearchCond *condition = condition_;
    condition_ = nullptr;
    SQLRSSCSearchCond *remainder = nullptr;
    child_ = child_->PushFilter(condition, &remainder);
    condition_ = remainder;
    if (condition_ != nullptr) return this;
    SQLRowSource *child = child_;
    child_ = nullptr;
    delete this;
    return child;
}

void SQLRSFilter::OptimizeNode() {
    child_->OptimizeNode();
    condition_ = condition_->Optimize();
}

void SQLRSFilter::PushHints(const SQLHints *hints) {
    child_->PushHints(hints);
}

SQLRowSource *SQLRSFilter::PushFilter(SQLRSSCSearchCond *condition, SQLRSSCSearchCond **remainder) {
    *remainder = nullptr;
    SQLRSSCSearchCond *left = nullptr;
    child_ = child_->PushFilter(condition, &left);
    if (left != nullptr) {
        SQLRSSCSearchCond *own = condition_;
        condition_ = nullptr;
        // The AND owns both from the call on (it deletes them when it cannot be built).
        condition_ = new SQLRSSCAnd(own, left);
    }
    return this;
}

SQLRowSource *SQLRSFilter::PullFilter(SQLRSSCSearchCond **condition) {
    *condition = condition_;
    condition_ = nullptr;
    SQLRowSource *child = child_;
    child_ = nullptr;
    delete this;
    return child;
}

SQLRowSource *SQLRSFilter::PullNullify(intList **columnIds, SQLRSSCSearchCond **condition) {
    *columnIds = nullptr;
    *condition = nullptr;
    return this;
}

int SQLRSFilter::PushSort(SQLSortSpecList *sortSpec, int *nullOrder) {
    return child_->PushSort(sortSpec, nullOrder) != 0;
}

SQLRowSource *SQLRSFilter::PushGroup(List<SQLRSGroupCol> *groupColumns,
                                     List<SQLRSGroupSpec> *groupSpecs, int *accepted) {
    *accepted = 0;
    SQLRSSimplifyInfo used;
    ConditionColumnsVisitor visitor(used.Usage());
    condition_->Accept(&visitor);

    // Each child column's position among the specifications; -2 for a grouping column that no
    // specification names yet; -1 for any other column.
    std::map<int, int> position;
    int count = 0;
    for (int more = groupSpecs->First(); more; more = groupSpecs->Next(), ++count) {
        const SQLRSGroupSpec &spec = *groupSpecs->Current();
        if (spec.kind == SQLRSGroupSpec::kGroupColumn && position.count(spec.column) == 0)
            position[spec.column] = count;
    }
    int groupingLanguage = -1, firstColumn = 1;
    for (int more = groupColumns->First(); more; more = groupColumns->Next()) {
        const SQLRSGroupCol &column = *groupColumns->Current();
        if (firstColumn) groupingLanguage = column.language;
        firstColumn = 0;
        if (position.count(column.column) == 0) position[column.column] = -2;
    }

    const int formerCount = count;
    // Without group columns the grouping gives one row even when the condition removes every
    // input row: the condition must act before it, whatever it reads.
    int refused = groupColumns->Count() == 0;
    ColumnUsageInfo *info = used.Usage();
    for (int more = info->First(); more && !refused; more = info->Next()) {
        const int column = info->ColumnId();
        auto at = position.find(column);
        if (at == position.end()) {
            refused = 1;
            break;
        }
        const int ml = GetColumnDescriptor(column)->GetType() == ZSQL_ML_STRING;
        if (ml && (SQLMaskHasOtherLanguage(info->Usage()->languages, groupingLanguage) ||
                   info->Usage()->mark == 1)) {
            refused = 1;
            break;
        }
        if (at->second == -2) {
            groupSpecs->Append(SQLRSGroupSpec(ml ? groupingLanguage : -1, column));
            at->second = count++;
        }
    }

    // Every reference to be renumbered must have its specification (a reference the usage missed
    // keeps the grouping above).
    pSQLRSSCColumnRefList refs;
    condition_->GetColumnRefs(0, 1, &refs);
    const auto specified = [&position](int column) {
        const auto at = position.find(column);
        return at != position.end() && at->second >= 0;
    };
    for (int more = refs.First(); more && !refused; more = refs.Next())
        refused = !specified((*refs.Current())->GetColumn());

    if (!refused) {
        child_ = child_->PushGroup(groupColumns, groupSpecs, accepted);
        if (*accepted) {
            for (int more = refs.First(); more; more = refs.Next())
                (*refs.Current())->SetColumn(position[(*refs.Current())->GetColumn()]);
            for (SQLOuterCRef2Param *entry : visitor.parameters)
                entry->column = position[entry->column];
            return this;
        }
    }
    // The specifications appended here go again: the list has its former length.
    int index = 0;
    for (int more = groupSpecs->First(); more; more = groupSpecs->Next(), ++index)
        if (index >= formerCount) groupSpecs->RemoveCurrent();
    groupSpecs->First();
    *accepted = 0;
    return this;
}

SQLRowSource *SQLRSFilter::PushProject(SQLRSSCValueExprRefPtrList *projection, int *exact) {
    pSQLRSSCColumnRefList refs;
    condition_->GetColumnRefs(0, 1, &refs);

    // The position of the first plain column item of `column` in the list, or -1.
    const auto plainItem = [projection](int column) {
        int position = 0;
        for (int item = projection->First(); item; item = projection->Next(), ++position) {
            SQLRSSCValueExpr *expression = projection->Current()->Ptr();
            if (expression->IsColumnRef() &&
                static_cast<SQLRSSCColumnRef *>(expression)->GetLevel() == 0 &&
                static_cast<SQLRSSCColumnRef *>(expression)->GetColumn() == column)
                return position;
        }
        return -1;
    };
    // A column no plain item delivers gets an item of its own at the end of the list.
    for (int more = refs.First(); more; more = refs.Next()) {
        const int column = (*refs.Current())->GetColumn();
        if (plainItem(column) >= 0) continue;
        SQLRSSCValueExprRefPtr added;
        added.New(new SQLRSSCColumnRef(*GetColumnDescriptor(column), 0, column));
        projection->Append(added);
        *exact = 0;
    }

    child_ = child_->PushProject(projection, exact);

    // The child may have taken items it cannot compute out of the list (moving those after
    // them) and appended others, never dropping a plain column item: positions are looked up in
    // the list as it now is.
    std::vector<int> positions;
    for (int more = refs.First(); more; more = refs.Next())
        positions.push_back(plainItem((*refs.Current())->GetColumn()));
    size_t i = 0;
    for (int more = refs.First(); more; more = refs.Next(), ++i)
        if (positions[i] >= 0) (*refs.Current())->SetColumn(positions[i]);
    return this;
}

SQLRowSource *SQLRSFilter::CombineJoin(SQLDBInstance **instance, int *tableCount,
                                       pSQLRSSCSearchCondList *pending, int *combined) {
    pSQLRSSCSearchCondList own;
    pSQLRSSCSearchCondList *list = pending != nullptr ? pending : &own;
    list->Prepend(condition_);
    try {
        child_ = child_->CombineJoin(instance, tableCount, list, combined);
    } catch (...) {
        list->First();
        list->RemoveCurrent();
        list->First();
        throw;
    }
    list->First();
    list->RemoveCurrent();
    list->First();
    return this;
}

SQLRowSource *SQLRSFilter::PushConditionIntoChild() {
    SQLRSSCSearchCond *own = condition_;
    condition_ = nullptr;
    SQLRSSCSearchCond *remainder = nullptr;
    child_ = child_->PushFilter(own, &remainder);
    if (remainder != nullptr) {
        condition_ = remainder;
        return nullptr;
    }
    SQLRowSource *child = child_;
    child_ = nullptr;
    delete this;
    return child;
}

SQLRowSource *SQLRSFilter::CreateLeftOuterJoin(int joinType, SQLRSFetch *right,
                                               SQLRSSCSearchCond *condition, int *combined) {
    SQLRowSource *child = PushConditionIntoChild();
    if (child == nullptr) {
        *combined = 0;
        return this;
    }
    return child->CreateLeftOuterJoin(joinType, right, condition, combined);
}

SQLRowSource *SQLRSFilter::CreateJoin(int joinType, SQLRowSource **left,
                                      SQLRSSCSearchCond *condition, int *combined) {
    SQLRowSource *child = PushConditionIntoChild();
    if (child == nullptr) {
        *combined = 0;
        return this;
    }
    return child->CreateJoin(joinType, left, condition, combined);
}

SQLRowSource *SQLRSFilter::CreateConstLeftOuterJoin(SQLRSSCSearchCond *condition) {
    SQLRowSource *child = PushConditionIntoChild();
    return child == nullptr ? nullptr : child->CreateConstLeftOuterJoin(condition);
}

SQLRowSource *SQLRSFilter::DoClone(SQLCloneContext *context) {
    SQLRowSource *child = child_->Clone(context);
    SQLRSSCSearchCond *condition = nullptr;
    try {
        condition = condition_->Clone(context);
        return new SQLRSFilter(child, condition);
    } catch (...) {
        delete condition;
        delete child;
        throw;
    }
}

void SQLRSFilter::DoPrepare(SQLRSPrepareContext *context) {
    context->BindOverInput(child_, [this](SQLRSPrepareContext *c) { condition_->Bind(c); });
}

int SQLRSFilter::DoFetch() {
    for (;;) {
        if (!child_->Fetch()) return 0;
        if (condition_->Evaluate() == 2) return 1;
        // A line of its own at the stream's indentation; only the wrappers carry the "[id]".
        if (SQLTraceStream::Instance().Flags() & kTraceRowSources) {
            SQLTraceStream &trace = SQLTraceStream::Instance();
            trace << "Row rejected";
            trace.EndLine();
        }
    }
}

int SQLRSFilter::DoBreak() {
    const int result = child_->Break();
    condition_->Reset();
    return result;
}

void SQLRSFilter::DoPrint() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    PrintOpen("SQLRSFilter");
    trace << "Filter: ";
    condition_->Print();
    PrintNewLine();
    trace << "Child: ";
    child_->Print();
    PrintClose();
}

void SQLRSFilter::DoAccept(SQLVisitor *visitor) {
    child_->Accept(visitor);
    condition_->Accept(visitor);
    visitor->VisitFilter(this);
    visitor->PopRowSources(1);
    visitor->PushRowSource(this);
}
