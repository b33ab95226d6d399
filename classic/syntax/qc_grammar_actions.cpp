// The actions of the classic grammar and qc_parse_text.
#include "classic/syntax/qc_grammar_actions.h"
#include "classic/syntax/qc_grammar_internal.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "classic/model/qc_error.h"
#include "classic/plan/qc_retry.h"
#include "classic/plan/qc_roles.h"
#include "classic/syntax/qc_scan.h"
#include "classic/run/qp_conv.h"
#include "classic/run/qp_dump.h"
#include "classic/run/qp_oper.h"
#include "rowstore/qp_trace.h"
#include "dbclient/c_domain.h"
#include "platform/al_tz.h"
#include "zdb_date.h"
#include "zdb_dd.h"

int qc_not_parity = 0;
int qc_table_for_update = 0;
int qc_start_token = 0;

namespace qcgrammar {

char *copy_text(const char *text) {
    if (text == nullptr) return nullptr;
    size_t length = std::strlen(text);
    auto *copy = static_cast<char *>(qp_alloc(static_cast<int32_t>(length + 1)));
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

QpOperand *record_operand(int32_t kind, void *record) {
    QpOperand *op = qp_new_operand(kind);
    if (op != nullptr) op->value.record = record;
    return op;
}

}  // namespace qcgrammar

namespace {

// The planner compiles the conditions of the user's roles through its hook.
const bool g_role_condition_hook = [] {
    qc_compile_role_condition = qc_parse_condition;
    return true;
}();

}  // namespace

namespace {

using qcgrammar::copy_text;
using qcgrammar::record_operand;

// The chain of the condition text being compiled by qc_parse_condition.
QpcCondNode *g_condition_text = nullptr;

constexpr int kMaxPathColumns = 10;

uint16_t g_node_id = 0;  // process-wide, never reset
QpcSelItem *g_last_item = nullptr;
QpcCondNode *g_in_node = nullptr;
std::vector<QcSetValue> g_in_values;  // the values of the IN list being read (token texts)
int g_path_count = 0;
const char *g_path_names[kMaxPathColumns];
// Errors counted when the last predicate or assignment was complete.
int32_t g_errors_at_construct = 0;

int complement(int oper) {
    switch (oper) {
        case 1:
            return 2;
        case 2:
            return 1;
        case 3:
            return 6;
        case 6:
            return 3;
        case 4:
            return 5;
        case 5:
            return 4;
        case 7:
            return 10;
        case 10:
            return 7;
        case 8:
            return 9;
        case 9:
            return 8;
        case QP_OP_LIKE:
            return QP_OP_NOT_LIKE;
        case QP_OP_NOT_LIKE:
            return QP_OP_LIKE;
        case QP_OP_IN:
            return QP_OP_NOT_IN;
        case QP_OP_NOT_IN:
            return QP_OP_IN;
        case QP_OP_EXISTS:
            return QP_OP_NOT_EXISTS;
        case QP_OP_NOT_EXISTS:
            return QP_OP_EXISTS;
        case QP_OP_BETWEEN:
            return QP_OP_NOT_BETWEEN;
        case QP_OP_NOT_BETWEEN:
            return QP_OP_BETWEEN;
        case QP_OP_INRANGE:
            return QP_OP_NOT_INRANGE;
        case QP_OP_NOT_INRANGE:
            return QP_OP_INRANGE;
        case QP_OP_ALIKE:
            return QP_OP_NOT_ALIKE;
        case QP_OP_NOT_ALIKE:
            return QP_OP_ALIKE;
        default:
            return oper;
    }
}

// The operator as stored: complemented when exactly one of the written NOT and the parity is set.
int stored(int oper, int written_not) {
    return (written_not ^ qc_not_parity) ? complement(oper) : oper;
}

QpcCondNode *leaf(QpOperand *left, int oper, QpOperand *right) {
    QpcCondNode *node = qp_new_leaf(left, oper, right);
    if (node != nullptr) node->id = g_node_id++;
    return node;
}

void set_connective(QpcCondNode *node, uint8_t connective) {
    node->kind = static_cast<uint8_t>((node->kind & ~(QPC_NODE_AND | QPC_NODE_OR)) | connective);
}

// A side of a connective made ready to join a chain of `connective`.
QpcCondNode *as_member(QpcCondNode *side, uint8_t connective) {
    if (side->next == nullptr) {
        set_connective(side, connective);
        return side;
    }
    if (side->kind & connective) return side;
    QpcCondNode *group = qp_wrap_in_and_group(side, 0);
    if (group == nullptr) return nullptr;
    group->id = g_node_id++;
    set_connective(group, connective);
    return group;
}

// The written class-1 plain item resolved to `use`, or null.
QpcSelItem *item_of(QpcColUse *use) {
    for (auto *item = static_cast<QpcSelItem *>(qc_current_sel->items); item != nullptr;
         item = item->next)
        if (qc_item_class(item) == 1 && (item->kind & QPC_ITEM_FUNCTION) == 0 &&
            item->resolved == use)
            return item;
    return nullptr;
}

// Whether `op` is the "_compnr" column of a table of the current select part. The "_compnr" of a
// table of an enclosing select part (in a subquery) is the company of the outer row, a value like
// its other columns, not a company specification.
bool is_compnr(const QpOperand *op) {
    if (op == nullptr || op->kind != QPC_COL) return false;
    const auto *use = static_cast<const QpcColUse *>(op->value.record);
    if (use->table->sel_part != qc_current_sel) return false;
    const char *full = use->column->full_name;
    const char *dot = std::strchr(full, '.');
    return dot != nullptr && std::strcmp(dot + 1, "_compnr") == 0;
}

// Turns a predicate over "_compnr" into an entry of its table's company-number specification.
// 1 when it did, 0 when the predicate has no "_compnr" side of the current select part's tables,
// -1 after a message. `set` says that the right side is the value list of an IN predicate. In a
// condition compiled for one table (qc_parse_condition) "_compnr" is the company of the table's
// row, a column like another.
int compnr_spec(QpcCondNode *node, bool set) {
    if (qc_condition_table != nullptr) return 0;
    QpcPredicate *p = node->predicate;
    bool left = is_compnr(p->left), right = is_compnr(p->right);
    if (!left && !right) return 0;
    if (left && right) {
        qc_error("Illegal usage of companynr specification");
        return -1;
    }
    if (right) std::swap(p->left, p->right);
    if (p->oper != QP_OP_EQ && p->oper != QP_OP_IN) {
        qc_error("Illegal operator %s for companynr specification", qp_oper_name(p->oper));
        return -1;
    }
    if (!set && (p->right->kind == QPC_COMBINED || p->right->kind == QPC_COMB_COL)) {
        qc_error("Illegal operand %s for companynr specification", "'combined'");
        return -1;
    }
    QpcTable *table = static_cast<QpcColUse *>(p->left->value.record)->table;
    auto *entry = static_cast<QpCompnrOper *>(qp_alloc(sizeof(QpCompnrOper)));
    QpOperand *oper = record_operand(QP_COMPNR_OPER, entry);
    QpOperand *tbl = record_operand(QPC_COMPNR_TBL, table);
    if (entry == nullptr || oper == nullptr || tbl == nullptr) return -1;
    entry->value = p->right;
    entry->kind = 2;
    entry->predicate = p;
    if (table->compnr_spec == nullptr) {
        table->compnr_spec = oper;
        table->flags |= QPC_TBL_COMPNR;
    } else {
        QpOperand *last = table->compnr_spec;
        while (static_cast<QpCompnrOper *>(last->value.record)->next != nullptr)
            last = static_cast<QpCompnrOper *>(last->value.record)->next;
        static_cast<QpCompnrOper *>(last->value.record)->next = oper;
        table->flags |= QPC_TBL_COMPNR_MORE;
    }
    p->left = tbl;
    p->right = oper;
    p->oper = QP_OP_COMPNR;
    return 1;
}

// Checks the types of `left` against the subquery operand `right`: against the column of the
// subquery's one item when it is a plain column, else against the subquery value itself (which
// refuses only a combined left side). False after a message.
bool subquery_types_agree(QpOperand *left, QpOperand *right) {
    auto *sub = static_cast<QpcSelPart *>(right->value.record);
    auto *first = sub != nullptr ? static_cast<QpcSelItem *>(sub->items) : nullptr;
    if (first != nullptr && qc_item_class(first) == 1 && (first->kind & QPC_ITEM_FUNCTION) == 0 &&
        (first->kind & QPC_ITEM_RESOLVED) && first->resolved != nullptr) {
        QpOperand column{};
        column.kind = QPC_COL;
        column.value.record = first->resolved;
        return qp_check_operand_types(left, &column, 1) != 0;
    }
    return qp_check_operand_types(left, right, 1) != 0;
}

// Records the GROUP BY column `use` on its table's function list as a plain grouping record
// (function 0), once. False when memory runs out.
bool add_grouping_record(QpcColUse *use) {
    for (QpcFunction *f = use->table->functions; f != nullptr; f = f->next)
        if (f->column == use->column && f->function == 0) return true;
    auto *f = static_cast<QpcFunction *>(qp_alloc(sizeof(QpcFunction)));
    if (f == nullptr) return false;
    f->table = use->table;
    f->column = use->column;
    f->next = use->table->functions;
    use->table->functions = f;
    return true;
}

// Appends an ORDER BY entry for `item` (written as `text`, at `position` when a number) to `sel`.
void append_order_entry(QpcSelPart *sel, QpcSelItem *item, const char *text, long position,
                        int direction) {
    auto *entry = static_cast<QpcOrderItem *>(qp_alloc(sizeof(QpcOrderItem)));
    if (entry == nullptr) return;
    entry->name = copy_text(text);
    entry->item = item;
    entry->position = static_cast<int32_t>(position);
    entry->direction = direction;
    auto **end = reinterpret_cast<QpcOrderItem **>(&sel->order_by);
    while (*end != nullptr) end = &(*end)->next;
    *end = entry;
    sel->flags |= QPC_SEL_ORDERED;
}

}  // namespace

void qc_parse_reset(void) {
    qc_not_parity = 0;
    qc_table_for_update = 0;
    qc_current_sel = nullptr;
    g_last_item = nullptr;
    g_in_node = nullptr;
    g_in_values.clear();
    g_path_count = 0;
    qc_reference_reset();
    qc_index_numbers_clear();
    g_errors_at_construct = qc_error_count;
}

void qc_syntax_error(void) {
    if (qc_last_token == nullptr || qc_last_token->code == QC_TOK_END)
        qc_fail(302, "End of Query not expected");
    else
        qc_fail(302, "Syntax error: '%s' not expected", qc_last_token->text);
}

void qc_begin_statement(int flag) {
    qc_current_sel = Qpc_top->select_parts;
    qc_not_parity = 0;
    if (qc_current_sel != nullptr) qc_current_sel->flags |= flag;
}

void qc_add_item(int item_class, int function, const char *name) {
    if (qc_current_sel == nullptr) return;
    auto *item = static_cast<QpcSelItem *>(qp_alloc(sizeof(QpcSelItem)));
    if (item == nullptr) return;
    if (name != nullptr) {
        item->name = copy_text(name);
        if (item_class == 2 || (function == QPC_FN_COUNT && std::strchr(name, '*') != nullptr)) {
            size_t length = std::strlen(item->name);
            if (length >= 2) item->name[length - 2] = '\0';  // the ".*"
        }
    }
    item->kind = function | (item_class << QPC_ITEM_CLASS_SHIFT) | QPC_ITEM_WRITTEN;
    if (function != 0) qc_current_sel->flags |= QPC_SEL_GROUPED;
    auto **end = reinterpret_cast<QpcSelItem **>(&qc_current_sel->items);
    while (*end != nullptr) end = &(*end)->next;
    *end = item;
    g_last_item = item;
}

void qc_item_target(const char *hostvar) {
    if (hostvar == nullptr || g_last_item == nullptr) return;
    const char *name = hostvar[0] == ':' ? hostvar + 1 : hostvar;
    g_last_item->host_target = copy_text(name);
    if ((qc_parse_mode & QC_PARSE_COLLECT_NAMES) && qc_note_host_var != nullptr)
        qc_note_host_var(name, 1);
}

void qc_table_ref(const char *name, const char *alias) {
    int flags = 0x1 | 0x2 | 0x4 | (qc_table_for_update ? 0x8 : 0);
    qc_find_table(alias != nullptr ? alias : name, qc_current_sel, name, flags);
    qc_table_for_update = 0;
}

void qc_complete_select(void) {
    qc_complete_select1(qc_current_sel);
}

void qc_end_select(void) {
    qc_add_count(qc_current_sel);
}

QpcCondNode *qc_condition_made(QpcCondNode *node) {
    if (node == nullptr && qc_error_count == g_errors_at_construct)
        qc_error("Condition could not be compiled");
    g_errors_at_construct = qc_error_count;
    return node;
}

void qc_assignment_made(int result, const char *name) {
    if (result != 0 && qc_error_count == g_errors_at_construct)
        qc_error("Assignment to '%s' could not be compiled", name);
    g_errors_at_construct = qc_error_count;
}

QpcCondNode *qc_join(QpcCondNode *left, QpcCondNode *right, int written_and) {
    if (left == nullptr) return right;
    if (right == nullptr) return left;
    uint8_t connective = (written_and != qc_not_parity) ? QPC_NODE_AND : QPC_NODE_OR;
    left = as_member(left, connective);
    right = as_member(right, connective);
    if (left == nullptr || right == nullptr) return nullptr;
    QpcCondNode *last = right;
    while (last->next != nullptr) last = last->next;
    last->next = left;
    return right;
}

QpcCondNode *qc_and_member(QpcCondNode *node) {
    if (node != nullptr && node->next == nullptr) set_connective(node, QPC_NODE_AND);
    return node;
}

QpcCondNode *qc_top_chain(QpcCondNode *node) {
    if (node == nullptr || !(node->kind & QPC_NODE_OR)) return node;
    QpcCondNode *group = qp_wrap_in_and_group(node, 0);
    if (group != nullptr) group->id = g_node_id++;
    return group;
}

void qc_set_where(QpcCondNode *node) {
    if (qc_current_sel != nullptr) qc_current_sel->where = qc_top_chain(node);
}

QpcCondNode *qc_comparison(QpOperand *left, int oper, QpOperand *right) {
    if (left == nullptr || right == nullptr) return nullptr;
    if (qc_check_operand(left) != 0 || qc_check_operator(oper) != 0 || qc_check_operand(right) != 0)
        return nullptr;
    if (right->kind == QPC_SUBQUERY) {
        auto *sub = static_cast<QpcSelPart *>(right->value.record);
        auto *first = static_cast<QpcSelItem *>(sub->items);
        if (first != nullptr && first->next != nullptr) {
            qc_error("Subquery may return only one column for operator '%s'", qp_oper_name(oper));
            return nullptr;
        }
    }
    QpcCondNode *node = leaf(left, stored(oper, 0), right);
    if (node == nullptr) return nullptr;
    int compnr = compnr_spec(node, false);
    if (compnr < 0) return nullptr;
    if (compnr == 0 && !(right->kind == QPC_SUBQUERY ? subquery_types_agree(left, right)
                                                     : qp_check_operand_types(left, right, 1)))
        return nullptr;
    return node;
}

void qc_in_begin(QpOperand *left, int written_not) {
    g_in_node = nullptr;
    g_in_values.clear();
    if (left == nullptr) return;
    // The right operand becomes the value set once every value is read (qc_in_done).
    g_in_node = leaf(left, stored(QP_OP_IN, written_not), nullptr);
}

void qc_in_value(int token, const char *text) {
    if (g_in_node == nullptr) return;
    try {
        g_in_values.push_back({token, text});
    } catch (const std::bad_alloc &) {
        qc_error("Out of memory for the set of values");
        g_in_node = nullptr;
    }
}

QpcCondNode *qc_in_done(void) {
    QpcCondNode *node = g_in_node;
    g_in_node = nullptr;
    if (node != nullptr)
        qc_build_set(node->predicate, g_in_values.data(), static_cast<int32_t>(g_in_values.size()));
    g_in_values.clear();
    // A set without its store is gone (reported); a reported bad value leaves the others.
    if (node == nullptr || node->predicate->right == nullptr) return nullptr;
    if (compnr_spec(node, true) < 0) return nullptr;
    return node;
}

QpcCondNode *qc_in_subquery(QpOperand *left, int written_not, QpcSelPart *sub) {
    if (left == nullptr || sub == nullptr) return nullptr;
    QpOperand *right = qc_subquery_operand(sub);
    if (right == nullptr) return nullptr;
    auto *first = static_cast<QpcSelItem *>(sub->items);
    if (first != nullptr && first->next != nullptr) {
        qc_error("Subquery may return only one column for operator '%s'", "IN");
        return nullptr;
    }
    QpcCondNode *node = leaf(left, stored(QP_OP_IN, written_not), right);
    if (node == nullptr) return nullptr;
    int compnr = compnr_spec(node, true);
    if (compnr < 0) return nullptr;
    if (compnr == 0 && !subquery_types_agree(left, right)) return nullptr;
    return node;
}

QpcCondNode *qc_exists(QpcSelPart *sub) {
    if (sub == nullptr) return nullptr;
    if (auto *first = static_cast<QpcSelItem *>(sub->items)) {
        first->next = nullptr;
        first->name = nullptr;
        first->kind = 7 | (1 << QPC_ITEM_CLASS_SHIFT) | QPC_ITEM_WRITTEN | QPC_ITEM_RESOLVED;
        first->resolved = qc_refcnt_column(sub->tables);
    }
    return leaf(nullptr, stored(QP_OP_EXISTS, 0), qc_subquery_operand(sub));
}

QpcCondNode *qc_like(QpOperand *left, int written_not, const char *pattern) {
    // The statement's own select part says UPDATE or DELETE, also for a LIKE in a subquery.
    const QpcSelPart *statement = Qpc_top != nullptr ? Qpc_top->select_parts : nullptr;
    if (statement != nullptr && (statement->flags & (QPC_SEL_UPDATE | QPC_SEL_DELETE))) {
        qc_error("Operator LIKE not supported in UPDATE/DELETE statements.");
        return nullptr;
    }
    if (left == nullptr) return nullptr;
    size_t length = std::strlen(pattern);
    bool head = pattern[0] == '^';
    bool tail = length > 0 && pattern[length - 1] == '$';
    auto *text = static_cast<char *>(qp_alloc(static_cast<int32_t>(length + 3)));
    QpOperand *right = qp_new_operand(QP_STRING);
    if (text == nullptr || right == nullptr) return nullptr;
    char *p = text;
    if (!head) *p++ = '^';
    std::memcpy(p, pattern, length);
    p += length;
    if (!tail) *p++ = '$';
    *p = '\0';
    right->value.str = text;
    if (!qp_check_operand_types(left, right, 1)) return nullptr;
    return leaf(left, stored(QP_OP_LIKE, written_not), right);
}

QpcCondNode *qc_alike(QpOperand *left, int written_not, const char *pattern, const char *escape) {
    if (left == nullptr) return nullptr;
    int oper = stored(QP_OP_ALIKE, written_not);
    QpOperand *right = qc_string_operand(pattern);
    if (right == nullptr) return nullptr;
    if (escape != nullptr) {
        if (std::strlen(escape) != 1) {
            qc_error("Invalid escape sequence '%s'", escape);
            return nullptr;
        }
        auto *node = static_cast<QpSubexprNode *>(qp_alloc(sizeof(QpSubexprNode)));
        QpOperand *sub = record_operand(QP_SUBEXPR, node);
        if (node == nullptr || sub == nullptr) return nullptr;
        node->oper = static_cast<uint8_t>(oper);
        node->operands[0] = right;
        node->operands[1] = qc_string_operand(escape);
        node->type = QP_TYPE_STRING;
        right = sub;
    }
    if (!qp_check_operand_types(left, right, 1)) return nullptr;
    return leaf(left, oper, right);
}

QpcCondNode *qc_range(QpOperand *left, int written_not, int oper, QpOperand *low, QpOperand *high) {
    if (left == nullptr || low == nullptr || high == nullptr) return nullptr;
    if (oper == QP_OP_INRANGE && low->kind != QPC_COMBINED && low->kind != QPC_COMB_COL)
        oper = QP_OP_BETWEEN;
    auto *node = static_cast<QpSubexprNode *>(qp_alloc(sizeof(QpSubexprNode)));
    QpOperand *right = record_operand(QP_SUBEXPR, node);
    if (node == nullptr || right == nullptr) return nullptr;
    node->oper = QP_OP_RANGE;
    node->operands[0] = low;
    node->operands[1] = high;
    node->type = QP_TYPE_ERROR;
    // A range over "_compnr" is refused before its types are looked at.
    QpcCondNode *range = leaf(left, stored(oper, written_not), right);
    if (range == nullptr || compnr_spec(range, false) < 0) return nullptr;
    if (qp_check_operand_types(left, low, 1) && qp_check_operand_types(left, high, 1)) {
        int detail = get_qp_type_detail(low);
        node->type = detail == QP_TYPE_INTEGER || detail == QP_TYPE_FLOATING ? QP_TYPE_NUMBER
                     : detail == QP_TYPE_TEXT14 || detail == QP_TYPE_TEXT    ? QP_TYPE_STRING
                                                                             : detail;
    }
    return range;
}

QpOperand *qc_subquery_operand(QpcSelPart *sub) {
    return sub != nullptr ? record_operand(QPC_SUBQUERY, sub) : nullptr;
}

void qc_begin_subquery(void) {
    QpcSelPart *sub = qc_new_select_part();
    if (sub == nullptr) return;
    sub->parent = qc_current_sel;
    if (qc_not_parity && qc_current_sel != nullptr) {
        qc_current_sel->flags |= QPC_SEL_SAVED_NOT;
        qc_not_parity = 0;
    }
    // The enclosing HAVING goes on after the subquery.
    if (Qpc_top->clause_phase == 2 && qc_current_sel != nullptr)
        qc_current_sel->flags |= QPC_SEL_SAVED_HAVING;
    qc_current_sel = sub;
}

QpcSelPart *qc_end_subquery(void) {
    QpcSelPart *sub = qc_current_sel;
    if (sub == nullptr) return nullptr;
    qc_current_sel = sub->parent;
    if (qc_current_sel != nullptr) {
        qc_not_parity = (qc_current_sel->flags & QPC_SEL_SAVED_NOT) ? 1 : 0;
        qc_current_sel->flags &= ~QPC_SEL_SAVED_NOT;
    }
    qc_add_count(sub);
    Qpc_top->clause_phase = 1;
    if (qc_current_sel != nullptr && (qc_current_sel->flags & QPC_SEL_SAVED_HAVING)) {
        Qpc_top->clause_phase = 2;
        qc_current_sel->flags &= ~QPC_SEL_SAVED_HAVING;
    }
    return sub;
}

QpcCondNode *qc_reference(int direction, QpOperand *value, const char *target, const char *from,
                          int unref) {
    if (value == nullptr) return nullptr;
    const int paths = g_path_count > kMaxPathColumns ? -1 : g_path_count;
    g_path_count = 0;
    if (paths < 0) return nullptr;  // reported
    bool path_search = from != nullptr;
    if (!path_search && std::strchr(target, '.') == nullptr) {
        const QpOperand *first = value;
        if (value->kind == QPC_COMBINED) {
            const auto *list = static_cast<const QpOperandList *>(value->value.record);
            first = list != nullptr && list->count > 0 ? list->items[0] : nullptr;
        }
        path_search = first != nullptr && (first->kind == QPC_COL || first->kind == QPC_REF_TABLE ||
                                           first->kind == QPC_COMB_COL);
    }
    if (path_search) {
        int handled = 0;
        QpcCondNode *chain =
            qc_reference_path(direction, value, target, from, unref, g_path_names, paths, &handled);
        if (handled) return chain;
    }
    QpcCondNode *node = qc_reference_index(value, target, unref);
    if (node != nullptr) node->id = g_node_id++;
    return node;
}

QpOperand *qc_reference_name(const char *name) {
    if (QpcTable *t = qc_find_table(name, qc_current_sel, nullptr, 0x1))
        return record_operand(QPC_REF_TABLE, t);
    return qc_column_operand(name);
}

void qc_path_begin(void) {
    g_path_count = 0;
}

void qc_path_name(const char *name) {
    if (g_path_count == kMaxPathColumns) {
        qc_error("Too many PATH columns (max %d)", kMaxPathColumns);
        ++g_path_count;
        return;
    }
    if (g_path_count < kMaxPathColumns) g_path_names[g_path_count++] = copy_text(name);
}

void qc_group_item(const char *name) {
    QpcSelPart *sel = qc_current_sel;
    if (sel == nullptr) return;
    auto **end = reinterpret_cast<QpcOrderItem **>(&sel->group_by);
    for (; *end != nullptr; end = &(*end)->next) {
        if (std::strcmp((*end)->name, name) == 0) {
            qc_error("Duplicate entry '%s' in GROUP BY", name);
            return;
        }
    }
    QpcColUse *use = qc_find_column(sel, name, 0, 0);
    QpcSelItem *item = use != nullptr ? item_of(use) : nullptr;
    if (use == nullptr && item == nullptr) {
        qc_error("Unknown column '%s'", name);
        return;
    }
    if (item == nullptr) {
        qc_error("Illegal GROUP BY argument: %s", name);
        return;
    }
    if (item->kind & QPC_ITEM_GROUP) {
        qc_error("Duplicate entry '%s' in GROUP BY", name);
        return;
    }
    item->kind |= QPC_ITEM_GROUP;
    if (!add_grouping_record(use)) return;
    auto *entry = static_cast<QpcOrderItem *>(qp_alloc(sizeof(QpcOrderItem)));
    if (entry == nullptr) return;
    entry->name = copy_text(name);
    entry->item = item;
    *end = entry;
}

void qc_group_done(int written) {
    QpcSelPart *sel = qc_current_sel;
    if (sel == nullptr) return;
    if (written) sel->flags |= QPC_SEL_GROUPED;
    if (!(sel->flags & QPC_SEL_GROUPED)) return;
    if (sel->flags & QPC_SEL_FOR_UPDATE) {
        qc_error("FOR UPDATE not allowed in GROUP BY query.");
    } else {
        for (QpcTable *t = sel->tables; t != nullptr; t = t->next)
            if (t->flags & QPC_TBL_FOR_UPDATE)
                qc_error("FOR UPDATE (table %s) not allowed in GROUP BY query.", t->name);
    }
    for (auto *item = static_cast<QpcSelItem *>(sel->items); item != nullptr; item = item->next) {
        if (!(item->kind & QPC_ITEM_WRITTEN)) continue;
        switch (qc_item_class(item)) {
            case 1:
                if ((item->kind & QPC_ITEM_FUNCTION) == 0 && !(item->kind & QPC_ITEM_GROUP))
                    qc_error("Column '%s' is not used as group identifier", item->name);
                break;
            case 2:
                qc_error("SELECT %s.* prohibited in GROUP BY query", item->name);
                break;
            case 3:
                qc_error("SELECT * prohibited in GROUP BY query");
                break;
            default:
                break;
        }
    }
}

void qc_order_item(const char *text, int is_number, int direction) {
    QpcSelPart *sel = qc_current_sel;
    if (sel == nullptr) return;
    QpcSelItem *item = nullptr;
    long position = 0;
    if (is_number) {
        position = std::strtol(text, nullptr, 10);
        if (position < 1) {
            qc_error("Illegal ORDER BY argument: %s\n", text);
            return;
        }
        long n = 0;
        for (auto *i = static_cast<QpcSelItem *>(sel->items); i != nullptr; i = i->next)
            if ((i->kind & QPC_ITEM_WRITTEN) && ++n == position) {
                item = i;
                break;
            }
        if (item == nullptr) {
            qc_error("Illegal ORDER BY <nr> argument: %s", text);
            return;
        }
    } else {
        QpcColUse *use = qc_find_column(sel, text, 0, 0);
        if (use == nullptr) {
            qc_error("Unknown column '%s'", text);
            return;
        }
        if (use->column->type == DD_TYPE_COMBINED) {
            qc_order_combined(sel, use, direction);
            return;
        }
        item = item_of(use);
        if (item == nullptr) {
            qc_error("Illegal ORDER BY argument: %s", text);
            return;
        }
    }
    if (qc_item_class(item) != 1) {
        qc_error("Illegal type of ORDER BY argument: %s", text);
        return;
    }
    append_order_entry(sel, item, text, position, direction);
}

void qc_order_combined(QpcSelPart *sel, QpcColUse *use, int direction) {
    // Every element needs its select item before any entry is made.
    std::vector<std::pair<std::string, QpcSelItem *>> entries;
    dd_column *const *elements = use->column->children;
    for (int i = 0; elements != nullptr && elements[i] != nullptr; ++i) {
        const char *dot = std::strchr(elements[i]->full_name, '.');
        std::string name = std::string(use->table->name) + "." +
                           (dot != nullptr ? dot + 1 : elements[i]->full_name);
        QpcColUse *part = qc_column_use(use->table, elements[i]);
        QpcSelItem *item = part != nullptr ? item_of(part) : nullptr;
        if (item == nullptr) {
            qc_error("Illegal ORDER BY argument: %s", name.c_str());
            return;
        }
        entries.emplace_back(std::move(name), item);
    }
    for (const auto &[name, item] : entries)
        append_order_entry(sel, item, name.c_str(), 0, direction);
}

void qc_retry(int repeat_last) {
    QpcSelPart *sel = qc_current_sel;
    if (sel == nullptr || sel->order_by == nullptr) return;
    qc_gen_retry_condition(repeat_last);
}

namespace {

QpOperand *item_column(const QpcOrderItem *entry) {
    QpcTable *table = nullptr;
    dd_column *column = nullptr;
    if (!qc_item_column(entry->item, &table, &column) || column == nullptr) return nullptr;
    QpcColUse *use = qc_column_use(table, column);
    return use != nullptr ? record_operand(QPC_COL, use) : nullptr;
}

// The "after" leaf of `entry`: > or < by its direction, with equality for the last entry when
// the last row is repeated.
QpcCondNode *after_leaf(const QpcOrderItem *entry, QpcRetryRecord *record, bool equal) {
    int oper = entry->direction ? (equal ? QP_OP_LE : QP_OP_LT) : (equal ? QP_OP_GE : QP_OP_GT);
    return leaf(item_column(entry), oper, qc_retry_value(entry, record));
}

// (e(1) .. e(n)) = (r(1) .. r(n)) over the entries from `first` up to `end`.
QpcCondNode *equal_leaf(const QpcOrderItem *first, const QpcOrderItem *end,
                        QpcRetryRecord *record) {
    if (first->next == end)
        return leaf(item_column(first), QP_OP_EQ, qc_retry_value(first, record));
    QpOperand *columns = nullptr, *values = nullptr;
    for (const QpcOrderItem *e = first; e != end; e = e->next) {
        columns = qc_combined_add(columns, item_column(e));
        values = qc_combined_add(values, qc_retry_value(e, record));
        if (columns == nullptr || values == nullptr) return nullptr;
    }
    return leaf(qc_combined_to_column(columns), QP_OP_EQ, values);
}

}  // namespace

void qc_gen_retry_condition(int repeat_last) {
    QpcSelPart *sel = qc_current_sel;
    if (sel == nullptr) return;
    if (sel->group_by != nullptr) {
        qc_error("Generating RetryPoint Condition not yet implemented for GROUP BY");
        return;
    }
    auto *record = static_cast<QpcRetryRecord *>(qp_alloc(sizeof(QpcRetryRecord)));
    if (record == nullptr) return;
    sel->flags |= QPC_SEL_RETRY | (repeat_last ? QPC_SEL_RETRY_LAST : 0);
    auto *first = static_cast<QpcOrderItem *>(sel->order_by);
    for (const QpcOrderItem *e = first; e != nullptr; e = e->next)
        if (e->item == nullptr || e->item->resolved == nullptr) return;  // reported before
    QpcCondNode *chain = after_leaf(first, record, repeat_last && first->next == nullptr);
    if (chain == nullptr) return;
    for (const QpcOrderItem *e = first->next; e != nullptr; e = e->next) {
        QpcCondNode *after = after_leaf(e, record, repeat_last && e->next == nullptr);
        QpcCondNode *equal = equal_leaf(first, e, record);
        if (after == nullptr || equal == nullptr) return;
        after->next = equal;
        QpcCondNode *term = qp_wrap_in_and_group(after, 0);
        if (term == nullptr) return;
        term->id = g_node_id++;
        set_connective(chain, QPC_NODE_OR);
        set_connective(term, QPC_NODE_OR);
        term->next = chain;
        chain = term;
    }
    if (chain->next != nullptr) {
        chain = qp_wrap_in_and_group(chain, 0);
        if (chain == nullptr) return;
        chain->id = g_node_id++;
    }
    if (sel->where != nullptr) {
        QpcCondNode *where = qc_top_chain(sel->where);
        QpcCondNode *last = chain;
        while (last->next != nullptr) last = last->next;
        last->next = where;
    }
    record->condition = chain;
    sel->retry_record = record;
    sel->retry_condition = chain;
    if (qp_trace_flags & QP_TRACE_ERRORS) {
        qp_trace(0, "After Generate...\n");
        qp_trace(0, "1. Original part\n");
        if (sel->where != nullptr) qp_dump_condition(sel->where, 0, 0);
        qp_trace(0, "2. Generated part\n");
        qp_dump_condition(chain, 0, 0);
    }
}

int qc_parse_text(const char *text) {
    if (Qpc_top == nullptr) {
        qc_error("Global var Qpc_top not set");
        return -1;
    }
    if (text == nullptr) return -1;
    if (Qpc_top->select_parts == nullptr && qc_new_select_part() == nullptr) return -1;
    qc_parse_reset();
    if (qc_scan_begin(text) != 0) return -1;
    int result = qc_grammar_parse();
    qc_scan_end();
    qc_parse_reset();
    return result;
}

void qc_condition_text_done(QpcCondNode *node) {
    g_condition_text = qc_top_chain(node);
}

int qc_parse_condition(const char *text, QpcSelPart *sel, QpcTable *table, QpcCondNode **chain) {
    *chain = nullptr;
    if (Qpc_top == nullptr || text == nullptr || sel == nullptr || table == nullptr) return -1;
    const int32_t phase = Qpc_top->clause_phase;
    const int32_t errors = qc_error_count;
    qc_parse_reset();
    if (qc_scan_begin(text) != 0) return -1;
    qc_current_sel = sel;
    qc_condition_table = table;
    g_condition_text = nullptr;
    qc_start_token = QC_TOK_CONDITION_TEXT;
    const int result = qc_grammar_parse();
    qc_start_token = 0;
    qc_condition_table = nullptr;
    qc_scan_end();
    qc_parse_reset();
    Qpc_top->clause_phase = phase;
    if (result != 0 || qc_error_count != errors || g_condition_text == nullptr) return -1;
    *chain = g_condition_text;
    g_condition_text = nullptr;
    return 0;
}
