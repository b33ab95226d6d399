// A table row source for the tests of the row sources above the fetch: rows held in memory, and
// the push-down operations of a remote fetch whose driver takes what it is configured to take.
// What it takes it really does (filters evaluated, keys sorted, columns projected, duplicates
// dropped), so a tree gives the same rows whether a push-down happened or not. It records what
// reached it (conditions, keys, projected columns, hints, column usage).
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRSGroup.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/RowSource/SQLRSSort.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/Statement/SQLHints.h"
#include "db/lib/sql/Common/SQLVisitor.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/include/SQLRSSimplifyInfo.h"
#include "support/sql_fake_tree.h"

namespace rstest {

using sqlfake::Value;
// Values stand in the order of the table's stored columns, whatever projection is taken later.
typedef std::vector<Value> Row;

// What the table's driver takes.
struct Accepts {
    bool comparisons = false;  // conjuncts that are comparisons (IS NULL and others stay above)
    bool sort = false;
    bool project = false;   // projections of plain column references
    bool distinct = false;  // with project: DISTINCT too
    bool group = false;     // groupings (accepted and recorded, not evaluated)
};

// What reached the table.
struct Seen {
    // The table adds to the counters and does not reset them, so a Seen shared by several tables
    // or runs holds totals.
    int conditionsTaken = 0;
    int conditionsRefused = 0;
    int sortsTaken = 0;
    std::vector<int> sortColumns;
    std::vector<int> projected;  // the columns of the last projection taken
    int distinctTaken = 0;
    int groupsOffered = 0;
    int groupSpecsSeen = -1;  // the specification count of the last grouping offered
    int hintFlags = -1;
    int bufferSize = -1;
    std::vector<int> pushedHintSizes;  // buffer sizes of PushHints, in call order (-1 none)
    int pushDownHintFlags = -1;        // the hints PushDown handed the table (-1 none)
    int pushDownBufferSize = -1;
    // Keyed by column id. A later Simplify overwrites the entries it names and leaves the others.
    std::map<int, ColumnUsage> usage;
    bool usageNone = false;
    int simplified = 0;
};

// The stored rows and columns stay unchanged for the table's lifetime. Push-downs set up state
// around them: taken_ filters, keys_ orders, out_ selects the visible columns and distinct_ drops
// repeats. DoExec builds the order and DoFetch applies the rest row by row.
class Table : public SQLRowSource {
  public:
    // Columns of (name, type, length); rows in fetch order. `seen` outlives the table.
    Table(std::vector<SQLColumnDescriptor> columns, std::vector<Row> rows, Accepts accepts,
          Seen *seen)
        : columns_(std::move(columns)), rows_(std::move(rows)), accepts_(accepts), seen_(seen) {
        // At first each output column is the stored column of the same number.
        for (size_t c = 0; c < columns_.size(); ++c) out_.push_back(static_cast<int>(c));
        // There is one store per stored column, not per output column, so a condition can still
        // read a column that a projection has dropped. The extra element keeps the array from
        // being empty.
        stores_ = new SQLValueStore[columns_.size() + 1];
    }
    // Conditions the table took belong to it. Refused ones went back through PushFilter's
    // remainder and are not deleted here.
    ~Table() override {
        for (SQLRSSCSearchCond *c : taken_) delete c;
        delete[] stores_;
    }
    const char *ClassName() const override { return "Table"; }

    SQLRowSource *Simplify(SQLRSSimplifyInfo *usage) override {
        ++seen_->simplified;
        if (usage == nullptr) {
            seen_->usageNone = true;
            return this;
        }
        ColumnUsageInfo *info = usage->Usage();
        // The usage is copied into seen, so the tests can read it after the pass is over.
        for (int more = info->First(); more; more = info->Next())
            seen_->usage[info->ColumnId()] = *info->Usage();
        return this;
    }
    // Records the hints and leaves the condition list alone. The buffer size keeps its earlier
    // value when the hints carry none.
    SQLRowSource *PushDown(const SQLHints *hints, pSQLRSSCSearchCondList *) override {
        if (hints != nullptr) {
            seen_->pushDownHintFlags = static_cast<int>(hints->GetFlags());
            int size;
            if (hints->GetBufferSize(&size)) seen_->pushDownBufferSize = size;
        }
        return this;
    }
    void OptimizeNode() override {}
    void PushHints(const SQLHints *hints) override {
        seen_->hintFlags = static_cast<int>(hints->GetFlags());
        // The -1 survives when the hints have no buffer size, so pushedHintSizes gets one entry
        // for each call, while bufferSize keeps the last real size.
        int size = -1;
        if (hints->GetBufferSize(&size)) seen_->bufferSize = size;
        seen_->pushedHintSizes.push_back(size);
    }
    // Splits the condition into its conjuncts, and each one ends up either in taken_ or in the
    // remainder. With comparisons accepted, "a = 1 AND b IS NULL" leaves the first part here and
    // returns the second to be evaluated above.
    SQLRowSource *PushFilter(SQLRSSCSearchCond *condition, SQLRSSCSearchCond **remainder) override {
        pSQLRSSCSearchCondList conjuncts;
        condition->AppendConjuncts(&conjuncts);
        auto *left = new pSQLRSSCSearchCondList();
        for (int more = conjuncts.First(); more; more = conjuncts.Next()) {
            SQLRSSCSearchCond *c = *conjuncts.Current();
            if (accepts_.comparisons && std::string(c->ClassName()) == "SQLRSSCComparison") {
                taken_.push_back(c);
                ++seen_->conditionsTaken;
            } else {
                left->Append(c);
                ++seen_->conditionsRefused;
            }
        }
        if (left->Count() == 0) {
            // A null remainder tells the caller that nothing is left to evaluate.
            delete left;
            *remainder = nullptr;
        } else if (left->Count() == 1) {
            // First positions the list before Current is read. A single leftover is returned as
            // itself rather than wrapped in an AND, and its pointer is copied out before the list
            // goes.
            left->First();
            *remainder = *left->Current();
            delete left;
        } else {
            *remainder = new SQLRSSCAnd(left);
        }
        return this;
    }
    // A return of 1 means the table has taken the sort and deleted spec, so the caller must not
    // touch it again. On 0 the specification is untouched and remains the caller's.
    int PushSort(SQLSortSpecList *spec, int *) override {
        if (!accepts_.sort) return 0;
        ++seen_->sortsTaken;
        // A newly taken sort replaces an earlier one instead of adding to its keys.
        keys_.clear();
        seen_->sortColumns.clear();
        for (int more = spec->First(); more; more = spec->Next()) {
            // The keys are copied by value because spec is deleted below.
            keys_.push_back(*spec->Current());
            seen_->sortColumns.push_back(spec->Current()->column);
        }
        delete spec;
        return 1;
    }
    // On entry a nonzero exact asks for DISTINCT as well. On return it is nonzero only if the
    // table will drop the duplicates itself. The projection is taken whole or not at all: one
    // expression that is not a plain column refuses the list.
    SQLRowSource *PushProject(SQLRSSCValueExprRefPtrList *projection, int *exact) override {
        std::vector<int> columns;
        bool plain = accepts_.project;
        for (int more = projection->First(); more && plain; more = projection->Next()) {
            SQLRSSCValueExpr *e = projection->Current()->Ptr();
            // IsColumnRef is tested first, which makes the cast valid. References of another level
            // do not count as plain.
            plain = e->IsColumnRef() && static_cast<SQLRSSCColumnRef *>(e)->GetLevel() == 0;
            // Translated through the current out_, so projections compose: if out_ is {2, 0}, a
            // reference to column 1 becomes stored column 0.
            if (plain) columns.push_back(out_[static_cast<SQLRSSCColumnRef *>(e)->GetColumn()]);
        }
        if (!plain) {
            // Refused: the list names this table's columns.
            *exact = 0;
            // The caller's list object is kept and refilled with one reference per current output
            // column, numbered by output position.
            for (int more = projection->First(); more; more = projection->Next())
                projection->RemoveCurrent();
            projection->First();
            for (size_t c = 0; c < out_.size(); ++c) {
                SQLRSSCValueExprRefPtr ref;
                ref.New(new SQLRSSCColumnRef(*GetColumnDescriptor(static_cast<int>(c)), 0,
                                             static_cast<int>(c)));
                projection->Append(ref);
            }
            return this;
        }
        // Assigned only once the whole list has proved plain, so a refusal leaves the visible
        // columns as they were.
        out_ = columns;
        seen_->projected = columns;
        if (*exact) {
            // Without DISTINCT support the projection still counts as taken, but exact is cleared
            // to show that duplicates may remain.
            if (accepts_.distinct) {
                distinct_ = true;
                ++seen_->distinctTaken;
            } else {
                *exact = 0;
            }
        }
        return this;
    }
    SQLRowSource *PushGroup(List<SQLRSGroupCol> *, List<SQLRSGroupSpec> *specs,
                            int *accepted) override {
        // Counted before acceptance is decided, so refused offers are included.
        ++seen_->groupsOffered;
        seen_->groupSpecsSeen = specs->Count();
        *accepted = accepts_.group ? 1 : 0;
        return this;
    }
    int RowSetIsPrepared() override { return 0; }
    // A table of its own driver: it never combines with another input of a join.
    SQLRowSource *CombineJoin(SQLDBInstance **instance, int *tableCount, pSQLRSSCSearchCondList *,
                              int *combined) override {
        *instance = nullptr;
        *tableCount = 0;
        *combined = 0;
        return this;
    }
    void GetColumnRefs(int, int, pSQLRSSCColumnRefList *) override {}
    void CRefs2ParameterRefs(int, intList *, List<SQLParameter *> *) override {}
    int RejectsAllOnNullifiedCols(int, List<Interval<int>> *) override { return 0; }

    void DoPrepare(SQLRSPrepareContext *context) override {
        const int n = static_cast<int>(columns_.size());
        SQLValueStore **level = new SQLValueStore *[n + 1];
        // The level exposes the stores of the stored columns, not just the projected ones. The
        // taken conditions bind to these addresses, which DoFetch fills for each row, and the
        // level is popped once they are bound.
        for (int c = 0; c < n; ++c) level[c] = &stores_[c];
        context->PushLevel(this, level, n);
        for (SQLRSSCSearchCond *c : taken_) c->Bind(context);
        context->PopLevel();
    }
    int DoGetNumCols() override { return static_cast<int>(out_.size()); }
    // Output numbers go through out_: with out_ {1}, column 0 is described by columns_[1] and its
    // value comes from stores_[1].
    const SQLColumnDescriptor *DoGetColumnDescriptor(int c) override { return &columns_[out_[c]]; }
    SQLValueStore *DoGetValueStoreAddr(int c) override { return &stores_[out_[c]]; }
    // The limit is not applied here; DoFetch goes on to the last row whatever was set.
    int DoSetMaxRows(int) override { return 0; }
    // Resets the order, the position and the duplicate set, so the table can be executed
    // repeatedly with the same result.
    void DoExec() override {
        ++execs;
        order_.clear();
        for (size_t r = 0; r < rows_.size(); ++r) order_.push_back(r);
        // Row indexes are sorted rather than the rows. The stable sort keeps rows with equal keys
        // in their original order.
        if (!keys_.empty())
            std::stable_sort(order_.begin(), order_.end(),
                             [this](size_t a, size_t b) { return Less(rows_[a], rows_[b]); });
        next_ = 0;
        delivered_.clear();
    }
    int DoFetch() override {
        while (next_ < order_.size()) {
            const Row &row = rows_[order_[next_++]];
            // The stores must be filled before the conditions are evaluated, because those read
            // the stores and not the row.
            for (size_t c = 0; c < columns_.size(); ++c) row[c].Store(stores_[c]);
            bool pass = true;
            // Anything but SQL_TRUE rejects the row, including an unknown result from a NULL.
            // After the first failure the remaining conditions are not evaluated.
            for (SQLRSSCSearchCond *c : taken_) pass = pass && c->Evaluate() == SQL_TRUE;
            if (!pass) continue;
            if (distinct_) {
                std::string key;
                // Duplicates are judged on the visible columns alone, and only among rows that
                // passed the filter. With out_ {0}, the rows (1,'x') and (1,'y') count as the
                // same.
                for (int c : out_) key += Key(row[c]) + "|";
                if (!delivered_.insert(key).second) continue;
            }
            return 1;
        }
        return 0;
    }
    // Returns -1 without moving next_, so no row is consumed.
    int DoSkipRows(int) override { return -1; }
    int DoBreak() override { return 0; }
    void DoPrint() override {}
    void DoAccept(SQLVisitor *visitor) override { visitor->PushRowSource(this); }

    // Lets a test check that a parent really executed its input again.
    int execs = 0;

  private:
    // The prefixes keep different values apart: the text "1" gives "s1" and the number 1 gives
    // "i1", while the text "NULL" gives "sNULL" and cannot be mistaken for a real NULL.
    static std::string Key(const Value &v) {
        if (v.null) return "NULL";
        return v.type == ZSQL_STRING ? "s" + v.text : "i" + std::to_string(v.number);
    }
    // A NULL ranks above any value and two NULLs are equal. Since a descending key negates the
    // result, NULLs come last ascending and first descending, the same placement as a local sort
    // with nullsAfter 1.
    bool Less(const Row &a, const Row &b) const {
        for (const SQLSortSpec &k : keys_) {
            const Value &x = a[k.column], &y = b[k.column];
            int r;
            if (x.null || y.null)
                r = x.null == y.null ? 0 : (x.null ? 1 : -1);
            else if (x.type == ZSQL_STRING)
                r = x.text.compare(y.text);
            else
                r = x.number < y.number ? -1 : (x.number > y.number ? 1 : 0);
            if (k.descending) r = -r;
            if (r != 0) return r < 0;
        }
        // Rows equal on each key must yield false, as the standard sort requires of its
        // comparison.
        return false;
    }

    std::vector<SQLColumnDescriptor> columns_;
    std::vector<Row> rows_;
    Accepts accepts_;
    Seen *seen_;
    // Maps an output column to its stored column; replaced when a projection is taken.
    std::vector<int> out_;
    SQLValueStore *stores_;
    std::vector<SQLRSSCSearchCond *> taken_;
    std::vector<SQLSortSpec> keys_;
    bool distinct_ = false;
    // Indexes into rows_ in delivery order, rebuilt by each DoExec; next_ is the position of the
    // next one to read.
    std::vector<size_t> order_;
    size_t next_ = 0;
    std::set<std::string> delivered_;
};

// After the type come length, multibyte flag, kind, nullability and depth. Depth 1 means one
// value, not an array of languages.
inline SQLColumnDescriptor IntColumn(const char *name) {
    return SQLColumnDescriptor(name, ZSQL_INTEGER, 4, 0, 1, 2, 1);
}
inline SQLColumnDescriptor TextColumn(const char *name, int length) {
    return SQLColumnDescriptor(name, ZSQL_STRING, length, 0, 3, 2, 1);
}

// A readable form of a store.
inline std::string Show(const SQLValueStore &v) {
    // Arrays are handled before the NULL test so that each element is shown on its own, as in
    // ['a',NULL].
    if (v.IsArray()) {
        std::string s = "[";
        for (int i = 0; i < v.GetCount(); ++i) s += (i ? "," : "") + Show(v.GetElement(i));
        return s + "]";
    }
    if (v.IsNull()) return "NULL";
    switch (v.GetType()) {
        case ZSQL_STRING:
        case ZSQL_ML_STRING:
            // The length is passed explicitly, so padding blanks appear in the text: "ab" in a
            // column of 4 shows as 'ab  '.
            return "'" + std::string(v.GetString(), static_cast<size_t>(v.GetLength())) + "'";
        case ZSQL_REAL:
            // to_string writes six decimals, so 2.5 shows as 2.500000 and expected rows must be
            // written that way.
            return std::to_string(v.GetReal());
        case ZSQL_DATE:
            return "d" + std::to_string(v.GetDate());
        case ZSQL_TIMESTAMP:
            return "t" + std::to_string(v.GetTimestamp());
        case ZSQL_RAW:
            return "raw" + std::to_string(v.GetLength());
        default:
            return std::to_string(v.GetInteger());
    }
}

// Optimises (when asked), prepares, executes and fetches every row of the tree as text rows
// "a,b,...". The tree is replaced by what Optimize returned.
inline std::vector<std::string> Rows(SQLRowSource *&tree, bool optimize = true, int maxRows = -1) {
    // Optimize may return another root when a push-down removes a node. The caller's pointer is
    // updated through the reference, and that new root is the one to use and delete.
    if (optimize) tree = tree->Optimize();
    SQLRSPrepareContext context;
    tree->Prepare(&context);
    tree->SetMaxRows(maxRows);
    tree->Exec();
    std::vector<std::string> rows;
    while (tree->Fetch()) {
        std::string row;
        for (int c = 0; c < tree->GetNumCols(); ++c)
            row += (c ? "," : "") + Show(*tree->GetValueStoreAddr(c));
        rows.push_back(row);
    }
    // Ends the run after the last row, so that the tree can be executed again.
    tree->Break();
    return rows;
}

// References and conditions.
inline SQLRSSCValueExpr *Col(SQLRowSource *input, int column) {
    // The column number counts the input's output columns at the time of the call, and the
    // descriptor is taken from there too.
    return new SQLRSSCColumnRef(*input->GetColumnDescriptor(column), 0, column);
}
inline SQLRSSCValueExpr *Int(int value) {
    return new SQLRSSCIntegerConst(value);
}
inline SQLRSSCSearchCond *Cmp(SQLRSSCValueExpr *left, int oper, SQLRSSCValueExpr *right) {
    // Each side of a comparison is a list of expressions; here both hold exactly one.
    auto *l = new pSQLRSSCValueExprList(), *r = new pSQLRSSCValueExprList();
    l->Append(left);
    r->Append(right);
    return new SQLRSSCComparison(l, oper, r);
}
inline SQLRSSCValueExprRefPtrList *Items(std::vector<SQLRSSCValueExpr *> expressions) {
    auto *list = new SQLRSSCValueExprRefPtrList();
    for (SQLRSSCValueExpr *e : expressions) {
        SQLRSSCValueExprRefPtr ref;
        ref.New(e);
        list->Append(ref);
    }
    return list;
}
inline SQLSortSpecList *Keys(std::vector<SQLSortSpec> keys) {
    auto *list = new SQLSortSpecList();
    // The order is kept, so the first key given is the most significant.
    for (const SQLSortSpec &k : keys) list->Append(k);
    return list;
}

}  // namespace rstest
