// The retry condition of a plan over several database views. A query that runs from its retry
// point compares its ORDER BY keys, as a whole and in order, with the values of the row saved
// last: (k1 .. kn) after (r1 .. rn). When the keys lie in the tables of several views no one
// view holds that comparison with its own columns, so it is placed over the views:
// - each view V takes the comparison of the longest prefix k1 .. km of keys whose tables all lie
//   in V or in views before it, when that prefix is longer than the one an earlier view took;
//   the keys of earlier views become V's input columns, and V runs again for each outer row;
// - the view whose prefix is every key takes the comparison itself (the last key after or, with
//   REPEAT LAST ROW, at its saved value): after that view no row before the saved one is left;
// - the views before it take their prefix with its last key at or after its saved value, since a
//   row whose prefix equals the saved one may still come after it by a later key.
// Each comparison is the OR of its terms "ki after ri and k1 = r1 .. k(i-1) = r(i-1)", written
// with one plain predicate per key so that the driver reads an earlier view's key as an input
// column. Keys that all lie in one view need none of this: the generated condition goes to that
// view like any other condition of its tables.
#include <cstddef>
#include <functional>
#include <vector>

#include "classic/model/qc_select_items.h"
#include "classic/plan/qc_plan_internal.h"
#include "classic/plan/qc_retry.h"
#include "classic/model/qp_tree.h"
#include "classic/model/qc_error.h"

namespace {

// An ORDER BY key of the retry condition: its column, its saved value, its direction and the
// view of its table.
struct Key {
    QpcColUse *use;
    QpOperand *value;
    bool descending;
    int view;
};

// The predicate `key` oper value, a leaf of an AND chain; null without memory.
QpcCondNode *key_leaf(const Key &key, int oper) {
    QpOperand *column = qcplan::make_operand(QPC_COL);
    if (column == nullptr) return nullptr;
    column->value.record = key.use;
    QpcCondNode *leaf = qcplan::make_step(oper, column);
    if (leaf == nullptr) return nullptr;
    leaf->predicate->right = key.value;
    return leaf;
}

void set_connective(QpcCondNode *node, uint8_t connective) {
    node->kind = static_cast<uint8_t>((node->kind & ~(QPC_NODE_AND | QPC_NODE_OR)) | connective);
}

// A group node (of kind AND) over `chain`, numbered like the plan's steps; null without memory.
QpcCondNode *group_of(QpcCondNode *chain) {
    QpcCondNode *group = qcplan::make_step(0, nullptr);
    if (group == nullptr) return nullptr;
    group->kind = QPC_NODE_AND;
    group->predicate = nullptr;
    group->chain = chain;
    return group;
}

// (k1 .. km) after (r1 .. rm) for the first `m` keys; the last of them compares with equality
// when `at_last`. A leaf for one key, else an AND group over the OR chain of the terms, the term
// of km first. Null without memory.
QpcCondNode *prefix_condition(const std::vector<Key> &keys, size_t m, bool at_last) {
    QpcCondNode *terms = nullptr;  // built from the first term on, each new one in front
    for (size_t i = 0; i < m; ++i) {
        const bool equal = at_last && i + 1 == m;
        const int after =
            keys[i].descending ? (equal ? QP_OP_LE : QP_OP_LT) : (equal ? QP_OP_GE : QP_OP_GT);
        QpcCondNode *term = key_leaf(keys[i], after);
        if (term == nullptr) return nullptr;
        QpcCondNode *last = term;
        for (size_t j = 0; j < i; ++j) {
            last->next = key_leaf(keys[j], QP_OP_EQ);
            if (last->next == nullptr) return nullptr;
            last = last->next;
        }
        if (i > 0) {
            term = group_of(term);
            if (term == nullptr) return nullptr;
        }
        if (m > 1) set_connective(term, QPC_NODE_OR);
        term->next = terms;
        terms = term;
    }
    return m > 1 ? group_of(terms) : terms;
}

}  // namespace

namespace qcplan {

int retry_parts(QpcSelPart *sel, const QpcCondNode *c,
                const std::function<int(const QpcTable *)> &view_of,
                std::vector<RetryPart> *parts) {
    parts->clear();
    if (sel == nullptr || c == nullptr || c != sel->retry_condition ||
        qp_select_conditions(sel) != sel->retry_condition)
        return 0;
    auto *record = static_cast<QpcRetryRecord *>(sel->retry_record);
    if (record == nullptr) return 0;
    std::vector<Key> keys;
    for (auto *o = static_cast<QpcOrderItem *>(sel->order_by); o != nullptr; o = o->next) {
        // An aggregate's key is its column, as in the generated condition of one view (the
        // comparison of that column with the saved value).
        QpcTable *table = nullptr;
        dd_column *column = nullptr;
        if (o->item == nullptr || qc_item_column(o->item, &table, &column) == 0 ||
            column == nullptr)
            return qc_refuse(
                "A retry point over tables of several drivers needs a column as each ORDER BY "
                "item; item",
                o->name);
        Key key{};
        key.use = qc_column_use(table, column);
        key.value = qc_retry_value(o, record);
        if (key.use == nullptr || key.value == nullptr) return -1;
        key.descending = o->direction != 0;
        key.view = view_of(table);
        if (key.view < 0)
            return qc_refuse("An ORDER BY item's table is in no database view", o->name);
        keys.push_back(key);
    }
    if (keys.empty()) return 0;
    int last_view = keys.front().view;
    bool one_view = true;
    for (const Key &k : keys) {
        one_view = one_view && k.view == keys.front().view;
        if (k.view > last_view) last_view = k.view;
    }
    if (one_view) return 0;
    const bool repeat_last = (sel->flags & QPC_SEL_RETRY_LAST) != 0;
    size_t taken = 0;  // the longest prefix an earlier view took
    for (int v = 0; v <= last_view && taken < keys.size(); ++v) {
        size_t m = 0;
        while (m < keys.size() && keys[m].view <= v) ++m;
        if (m <= taken) continue;
        const bool whole = m == keys.size();
        RetryPart part;
        part.view = v;
        part.condition = prefix_condition(keys, m, whole ? repeat_last : true);
        if (part.condition == nullptr) return -1;
        for (size_t i = 0; i < m; ++i)
            if (keys[i].view < v) part.inputs.push_back(keys[i].use);
        parts->push_back(std::move(part));
        taken = m;
    }
    return 1;
}

}  // namespace qcplan
