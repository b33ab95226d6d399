// The order of the inputs of a tree of inner joins that the library joins itself (SQLRSJoin::
// OrderInputs).
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/RowSource/SQLDBInstance.h"
#include "db/lib/sql/RowSource/SQLGetDBInstanceVisitor.h"
#include "db/lib/sql/RowSource/SQLRSEqualColumns.h"
#include "db/lib/sql/RowSource/SQLRSJoin.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"
#include "db/lib/sql/Schema/SQLSchema.h"

namespace {

// An input of the tree: the row source, its first column in the tree's numbering and its count,
// and the schema of its table when it is the fetch of one table with nothing pushed into it yet
// (its columns are the table's), else null.
struct Input {
    SQLRowSource *source;
    int first;
    int count;
    const SQLSchema *table;
};

// The schema of `source` when it is an untouched fetch of one table, else null.
const SQLSchema *TableOf(SQLRowSource *source) {
    auto *fetch = dynamic_cast<SQLRSNetFetch *>(source);
    if (fetch == nullptr || fetch->GetSchemas().Count() != 1) return nullptr;
    fetch->GetSchemas().First();
    const SQLSchema *schema = &**fetch->GetSchemas().Current();
    return schema->GetColumnCount() == source->GetNumCols() ? schema : nullptr;
}

// A condition of the tree: a join's (in the join's numbering, which starts at `first`) or the
// filter's (first 0).
struct TreeCondition {
    SQLRSSCSearchCond *condition;
    int first;
};

// Whether `node` is a join of the tree: a plain inner join that optimisation has not touched yet.
SQLRSJoin *TreeJoin(SQLRowSource *node) {
    auto *join = dynamic_cast<SQLRSJoin *>(node);
    if (join == nullptr || std::strcmp(join->ClassName(), "SQLRSJoin") != 0 ||
        join->GetJoinType() != 0 || join->GetParameters().Count() != 0 ||
        join->GetBuildInput() != nullptr)
        return nullptr;
    return join;
}

// The inputs and the joins' conditions under `node`, whose first column is `first`, left to
// right; the joins in `joins` (outermost last).
void Flatten(SQLRowSource *node, int first, std::vector<Input> *inputs,
             std::vector<TreeCondition> *conditions, std::vector<SQLRSJoin *> *joins) {
    SQLRSJoin *join = TreeJoin(node);
    if (join == nullptr) {
        inputs->push_back(Input{node, first, node->GetNumCols(), TableOf(node)});
        return;
    }
    Flatten(join->GetLeft(), first, inputs, conditions, joins);
    Flatten(join->GetRight(), first + join->GetLeft()->GetNumCols(), inputs, conditions, joins);
    if (join->GetCondition() != nullptr)
        conditions->push_back(TreeCondition{join->GetCondition(), first});
    joins->push_back(join);
}

// An equality of a column of one input (`column`, in the input's own numbering) and a column of
// another input (`other`).
struct EqualTo {
    int column;
    int other;
};

// What the conditions tell of the inputs: which pairs an equality of their columns connects,
// which sets of inputs a conjunct reads, how many conjuncts read one input alone, which columns
// of an input such a conjunct equates to a value that no column of the row gives (a constant, a
// parameter, an outer reference: fixed for an execution) and which an equality equates to a
// column of another input.
struct Links {
    std::vector<std::vector<bool>> equal;   // [a][b]: an equality of a column of each
    std::vector<std::vector<int>> readers;  // the inputs each conjunct of two inputs or more reads
    std::vector<int> restrictions;          // per input: its conjuncts of its own
    std::vector<std::vector<int>> fixed;    // per input: its columns equated to a fixed value
    std::vector<std::vector<EqualTo>> equalTo;  // per input: its columns equated to another's
};

// Whether `e` reads no column of the current row.
bool ReadsNoColumn(SQLRSSCValueExpr *e) {
    pSQLRSSCColumnRefList refs;
    e->GetColumnRefs(0, 1, &refs);
    return refs.Count() == 0;
}

// Calls `fixed(column)` for every plain column of the current row that the equality `c` (a
// conjunct) equates to a value that reads no column of the row.
template <typename Fixed>
void EachFixedColumn(SQLRSSCSearchCond *c, const Fixed &fixed) {
    auto *comparison = dynamic_cast<SQLRSSCComparison *>(c);
    if (comparison == nullptr || comparison->GetOperator() != SQL_COMP_EQ) return;
    pSQLRSSCValueExprList *left = comparison->GetLeft(), *right = comparison->GetRight();
    for (int a = left->First(), b = right->First(); a && b; a = left->Next(), b = right->Next()) {
        SQLRSSCValueExpr *x = *left->Current(), *y = *right->Current();
        if (SQLPlainColumn(x) >= 0 && ReadsNoColumn(y)) fixed(SQLPlainColumn(x));
        if (SQLPlainColumn(y) >= 0 && ReadsNoColumn(x)) fixed(SQLPlainColumn(y));
    }
}

Links LinksOf(const std::vector<Input> &inputs, const std::vector<TreeCondition> &conditions) {
    const size_t n = inputs.size();
    Links links;
    links.equal.assign(n, std::vector<bool>(n, false));
    links.restrictions.assign(n, 0);
    links.fixed.assign(n, {});
    links.equalTo.assign(n, {});
    const auto inputOf = [&](int column) {
        for (size_t i = 0; i < n; ++i)
            if (column >= inputs[i].first && column < inputs[i].first + inputs[i].count)
                return static_cast<int>(i);
        return -1;
    };
    for (const TreeCondition &tc : conditions) {
        SQLEachConjunct(tc.condition, [&](SQLRSSCSearchCond *c) {
            pSQLRSSCColumnRefList refs;
            c->GetColumnRefs(0, 1, &refs);
            std::vector<int> read;
            for (int more = refs.First(); more; more = refs.Next()) {
                const int input = inputOf((*refs.Current())->GetColumn() + tc.first);
                bool known = input < 0;
                for (int r : read) known = known || r == input;
                if (!known) read.push_back(input);
            }
            if (read.size() == 1) {
                const size_t own = static_cast<size_t>(read[0]);
                ++links.restrictions[own];
                EachFixedColumn(c, [&](int column) {
                    links.fixed[own].push_back(column + tc.first - inputs[own].first);
                });
            }
            if (read.size() >= 2) links.readers.push_back(read);
            SQLEqualColumnPairs(c, [&](int x, int y) {
                const int p = inputOf(x + tc.first), q = inputOf(y + tc.first);
                if (p < 0 || q < 0 || p == q) return;
                const size_t pi = static_cast<size_t>(p), qi = static_cast<size_t>(q);
                links.equal[pi][qi] = links.equal[qi][pi] = true;
                links.equalTo[pi].push_back({x + tc.first - inputs[pi].first, q});
                links.equalTo[qi].push_back({y + tc.first - inputs[qi].first, p});
            });
        });
    }
    return links;
}

// How input `i` is read once the inputs in `taken` are joined before it, by the keys of its
// table whose index exists: 2 when the columns of a unique key are all fixed or equated to
// columns of those inputs (at most one row per row of those inputs), 1 when the first column of
// a key is (its driver reads its rows through the index), else 0.
int Access(const std::vector<Input> &inputs, const Links &links, size_t i,
           const std::vector<bool> &taken) {
    if (inputs[i].table == nullptr) return 0;
    const auto bound = [&](int column) {
        for (int c : links.fixed[i])
            if (c == column) return true;
        for (const EqualTo &e : links.equalTo[i])
            if (e.column == column && taken[static_cast<size_t>(e.other)]) return true;
        return false;
    };
    int access = 0;
    for (const SQLSchema::IndexedKey &key : inputs[i].table->GetIndexedKeys()) {
        bool all = true;
        for (int c : key.columns) all = all && bound(c);
        if (key.unique && all) return 2;
        if (bound(key.columns.front())) access = 1;
    }
    return access;
}

// The order of the inputs (indexes into the FROM order), see OrderInputs.
std::vector<int> BestOrder(const std::vector<Input> &inputs, const Links &links) {
    const size_t n = inputs.size();
    std::vector<bool> taken(n, false);
    std::vector<int> order;
    const auto take = [&](size_t i) {
        taken[i] = true;
        order.push_back(static_cast<int>(i));
    };
    // Per input: how it is read first, on its own, and whether the others make its reading
    // better (an index of it serves the lookups of a join), in which case it had better wait.
    const std::vector<bool> none(n, false);
    std::vector<int> alone(n);
    std::vector<bool> waits(n);
    for (size_t i = 0; i < n; ++i) {
        std::vector<bool> others(n, true);
        others[i] = false;
        alone[i] = Access(inputs, links, i, none);
        waits[i] = Access(inputs, links, i, others) > alone[i];
    }
    // Of two inputs the conditions of their own do not decide: their number tells nothing of
    // the rows, and the inner input had better be the smaller when partners are looked up by
    // hash.
    const auto restrictions = [&](size_t i) { return n > 2 ? links.restrictions[i] : 0; };
    // The first input: the best read on its own, then the most restricted, then one that need
    // not wait; FROM's first among equals. n when none fits.
    size_t first = n;
    for (size_t i = 0; i < n; ++i)
        if (first == n || std::make_tuple(alone[i], restrictions(i), !waits[i]) >
                              std::make_tuple(alone[first], restrictions(first), !waits[first]))
            first = i;
    take(first);
    // The best read after those taken, then the most restricted among `fits`, FROM's first
    // among equals; n for none.
    const auto best = [&](const auto &fits) {
        size_t chosen = n;
        int chosenAccess = 0;
        for (size_t i = 0; i < n; ++i) {
            if (taken[i] || !fits(i)) continue;
            const int access = Access(inputs, links, i, taken);
            if (chosen == n || std::make_pair(access, restrictions(i)) >
                                   std::make_pair(chosenAccess, restrictions(chosen))) {
                chosen = i;
                chosenAccess = access;
            }
        }
        return chosen;
    };
    while (order.size() < n) {
        size_t next = best([&](size_t i) {
            for (int t : order)
                if (links.equal[i][static_cast<size_t>(t)]) return true;
            return false;
        });
        if (next == n)
            next = best([&](size_t i) {
                for (const std::vector<int> &read : links.readers) {
                    bool reads = false, onlyKnown = true, readsTaken = false;
                    for (int r : read) {
                        const size_t ri = static_cast<size_t>(r);
                        reads = reads || ri == i;
                        readsTaken = readsTaken || taken[ri];
                        onlyKnown = onlyKnown && (ri == i || taken[ri]);
                    }
                    if (reads && readsTaken && onlyKnown) return true;
                }
                return false;
            });
        if (next == n) next = best([](size_t) { return true; });
        take(next);
    }
    return order;
}

// Whether every input runs on one database instance (the tree then combines into one fetch,
// whose driver chooses the order itself).
bool OnOneInstance(const std::vector<Input> &inputs) {
    const SQLDBInstance *first = nullptr;
    for (const Input &input : inputs) {
        SQLGetDBInstanceVisitor visitor;
        input.source->Accept(&visitor);
        const SQLDBInstance *instance = visitor.GetDBInstance();
        if (!visitor.IsSingle() || instance == nullptr) return false;
        if (first == nullptr)
            first = instance;
        else if (!(*first == *instance))
            return false;
    }
    return true;
}

}  // namespace

SQLRowSource *SQLRSJoin::OrderInputs(SQLRowSource *tree, SQLRSSCSearchCond **condition,
                                     std::vector<int> *moved) {
    if (TreeJoin(tree) == nullptr) return nullptr;
    std::vector<Input> inputs;
    std::vector<TreeCondition> conditions;
    std::vector<SQLRSJoin *> joins;
    Flatten(tree, 0, &inputs, &conditions, &joins);
    if (inputs.size() < 2 || OnOneInstance(inputs)) return nullptr;
    if (*condition != nullptr) conditions.push_back(TreeCondition{*condition, 0});
    const Links links = LinksOf(inputs, conditions);
    const std::vector<int> order = BestOrder(inputs, links);
    const size_t first = static_cast<size_t>(order[0]);
    const bool oneRow = Access(inputs, links, first, std::vector<bool>(inputs.size(), false)) == 2;
    bool same = true;
    for (size_t i = 0; i < order.size(); ++i) same = same && order[i] == static_cast<int>(i);
    if (same) {
        // The join whose outer input the first input is.
        for (SQLRSJoin *join : joins)
            if (oneRow && join->GetLeft() == inputs[first].source) join->SetOuterAtMostOneRow();
        return nullptr;
    }

    // The new position of every column.
    const int total = tree->GetNumCols();
    moved->assign(static_cast<size_t>(total), -1);
    int next = 0;
    for (int i : order) {
        const Input &input = inputs[static_cast<size_t>(i)];
        for (int c = 0; c < input.count; ++c)
            (*moved)[static_cast<size_t>(input.first + c)] = next++;
    }
    // Every reference of the conditions, with its column in the tree's numbering (collected
    // before anything changes: collecting allocates).
    std::vector<std::pair<SQLRSSCColumnRef *, int>> references;
    for (const TreeCondition &tc : conditions) {
        pSQLRSSCColumnRefList refs;
        tc.condition->GetColumnRefs(0, 1, &refs);
        for (int more = refs.First(); more; more = refs.Next())
            references.emplace_back(*refs.Current(), (*refs.Current())->GetColumn() + tc.first);
    }
    // The new joins, made before the old ones let go of anything.
    std::vector<std::unique_ptr<SQLRSJoin>> made;
    for (size_t i = 1; i < order.size(); ++i)
        made.push_back(std::make_unique<SQLRSJoin>(0, nullptr, nullptr, nullptr));
    // One place per condition, filled below without allocating.
    pSQLRSSCSearchCondList all;
    for (size_t i = 0; i < conditions.size(); ++i) all.Append(nullptr);

    for (const auto &[ref, column] : references)
        if (column >= 0 && column < total) ref->SetColumn((*moved)[static_cast<size_t>(column)]);
    // The joins' conditions and the filter's become the filter's.
    all.First();
    for (SQLRSJoin *join : joins) {
        if (join->condition_ == nullptr) continue;
        *all.Current() = join->condition_;
        join->condition_ = nullptr;
        all.Next();
    }
    if (*condition != nullptr) *all.Current() = *condition;
    *condition = nullptr;

    SQLRowSource *root = inputs[first].source;
    if (oneRow) made[0]->SetOuterAtMostOneRow();
    for (size_t i = 1; i < order.size(); ++i) {
        SQLRSJoin *join = made[i - 1].release();
        join->left_ = root;
        join->right_ = inputs[static_cast<size_t>(order[i])].source;
        root = join;
    }
    // The old joins own nothing any more.
    for (SQLRSJoin *join : joins) {
        join->left_ = join->right_ = nullptr;
        delete join;
    }
    *condition = SQLRSSCConjoin(all);
    return root;
}
