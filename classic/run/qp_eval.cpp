/* Evaluation of classic predicates, chains, operands and arithmetic sub-expressions inside the
 * library (see qp_eval.h). */
#include "classic/run/qp_eval.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "classic/model/qc_error.h"
#include "classic/model/qc_query.h"
#include "classic/run/qp_conv.h"
#include "classic/run/qp_dump.h"
#include "rowstore/qp_row_buffer.h"
#include "rowstore/qp_trace.h"
#include "platform/al_expr.h"
#include "platform/al_mem.h"
#include "platform/al_regex.h"
#include "text/tss_collate.h"

QpEvalHooks qp_eval_hooks = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {

#define ILLEGAL() qp_illegal("qp_eval.c", __LINE__)

void should_not_come_here(int line, int oper) {
    std::fprintf(stderr, "Should not come here %s:%d operator %d\n", "qp_eval.c", line, oper);
}

bool is_combined(const QpOperand *op) {
    return op != nullptr && (op->kind == QPC_COMB_COL || op->kind == QPC_COMBINED);
}

const QpOperandList *combined_list(const QpOperand *op) {
    if (op->kind == QPC_COMBINED) return static_cast<const QpOperandList *>(op->value.record);
    const auto *c = static_cast<const QpCombColumn *>(op->value.record);
    return c != nullptr ? c->elements : nullptr;
}

void set_null(QpOperand *slot) {
    slot->kind = QP_NULL_VALUE;
    slot->value.record = nullptr;
}

QpDouble *new_double(QpEvalScratch *scratch, double value, int digits, int rounding) {
    auto *d = static_cast<QpDouble *>(qp_eval_scratch_take(scratch, sizeof(QpDouble)));
    if (d == nullptr) return nullptr;
    std::memset(d, 0, sizeof *d);
    d->digits = static_cast<uint8_t>(digits);
    d->rounding = static_cast<uint8_t>(rounding);
    d->value = value;
    return d;
}

}  // namespace

/* ---- scratch area ---- */

struct QpEvalScratchBlock {
    QpEvalScratchBlock *next;
};

void qp_eval_scratch_init(QpEvalScratch *scratch, void *base, int32_t size) {
    scratch->base = static_cast<unsigned char *>(base);
    scratch->size = base != nullptr && size > 0 ? size : 0;
    scratch->used = 0;
    scratch->extra = nullptr;
}

void *qp_eval_scratch_take(QpEvalScratch *scratch, int32_t size) {
    if (size < 0) return nullptr;
    const int32_t rounded = (size + 7) & ~7;
    if (rounded < size) return nullptr;
    if (scratch->base != nullptr && scratch->size - scratch->used >= rounded) {
        // Keep the region's pieces 8-aligned from its start.
        const uintptr_t at = reinterpret_cast<uintptr_t>(scratch->base + scratch->used);
        const int32_t pad = static_cast<int32_t>((8 - (at & 7)) & 7);
        if (scratch->size - scratch->used - pad >= rounded) {
            void *p = scratch->base + scratch->used + pad;
            scratch->used += pad + rounded;
            return p;
        }
    }
    const int32_t header = static_cast<int32_t>(sizeof(QpEvalScratchBlock) + 7) & ~7;
    if (rounded > INT32_MAX - header) return nullptr;
    auto *block = static_cast<QpEvalScratchBlock *>(
        al_alloc(header + rounded, AL_DEFAULT | AL_FREEABLE, 0, nullptr));
    if (block == nullptr) return nullptr;
    block->next = scratch->extra;
    scratch->extra = block;
    return reinterpret_cast<unsigned char *>(block) + header;
}

void qp_eval_scratch_release(QpEvalScratch *scratch) {
    while (scratch->extra != nullptr) {
        QpEvalScratchBlock *next = scratch->extra->next;
        al_free(scratch->extra);
        scratch->extra = next;
    }
    scratch->used = 0;
}

/* ---- comparisons ---- */

int do_compare(const QpOperand *right, const QpOperand *left) {
    const int lk = left != nullptr ? left->kind : 0;
    const int rk = right != nullptr ? right->kind : 0;
    int ret;
    if (lk == QP_STRING && rk == QP_STRING) {
        const auto *l =
            reinterpret_cast<const tssmbs *>(left->value.str != nullptr ? left->value.str : "");
        const auto *r =
            reinterpret_cast<const tssmbs *>(right->value.str != nullptr ? right->value.str : "");
        const size_t ll = std::strlen(reinterpret_cast<const char *>(l));
        const size_t rl = std::strlen(reinterpret_cast<const char *>(r));
        const int c = TssMbsNNCmp(l, ll < INT_MAX ? static_cast<int>(ll) : INT_MAX, r,
                                  rl < INT_MAX ? static_cast<int>(rl) : INT_MAX);
        ret = c > 0 ? 1 : c < 0 ? -1 : 0;
        if (qp_trace_flags & QP_TRACE_ERRORS)
            qp_trace(0, "CmpStr '%s' and '%s' ret %d\n", reinterpret_cast<const char *>(l),
                     reinterpret_cast<const char *>(r), ret);
        return ret;
    }
    if (lk == QP_LONG && rk == QP_LONG) {
        ret = left->value.lng > right->value.lng ? 1 : left->value.lng < right->value.lng ? -1 : 0;
        if (qp_trace_flags & QP_TRACE_ERRORS)
            qp_trace(0, "CmpLng %ld and %ld ret %d\n", left->value.lng, right->value.lng, ret);
        return ret;
    }
    const bool l_num = lk == QP_LONG || (lk == QP_DOUBLE && left->value.dbl != nullptr);
    const bool r_num = rk == QP_LONG || (rk == QP_DOUBLE && right->value.dbl != nullptr);
    if (l_num && r_num) {
        int ld = 6, rd = 6;
        const double lv = get_dbl_value(left, &ld);
        const double rv = get_dbl_value(right, &rd);
        const int digits = ld < rd ? ld : rd;
        ret = qp_compare_doubles(digits, lv, rv);
        if (qp_trace_flags & QP_TRACE_ERRORS)
            qp_trace(0, "CmpDbl %f and %f diga %d ret %d\n", lv, rv, digits, ret);
        return ret;
    }
    // A left value of another kind, or a right value that cannot meet the left one: an error.
    std::fprintf(stderr, "Illegal type in do_compare %d\n", lk);
    return -1;
}

namespace {

// Whether two evaluated values can be compared by do_compare.
bool comparable(const QpOperand &left, const QpOperand &right) {
    if (left.kind == QP_STRING) return right.kind == QP_STRING;
    const bool l_num =
        left.kind == QP_LONG || (left.kind == QP_DOUBLE && left.value.dbl != nullptr);
    const bool r_num =
        right.kind == QP_LONG || (right.kind == QP_DOUBLE && right.value.dbl != nullptr);
    return l_num && r_num;
}

// qp_eval_operand for a value: a subquery without a value (1) gives null. 0 or -1.
int eval_value(QpOperand *slot, QpOperand *operand, QpEvalScratch *scratch) {
    const int r = qp_eval_operand(slot, operand, scratch);
    if (r == 1) {
        set_null(slot);
        return 0;
    }
    return r;
}

// Compares one pair of plain operands: 0 with *b set, 1 when either side is null, -1 error.
int compare_pair(QpOperand *right, QpOperand *left, int negate, QpEvalScratch *scratch, int *b) {
    QpOperand l{}, r{};
    if (eval_value(&l, left, scratch) != 0 || eval_value(&r, right, scratch) != 0) return -1;
    if (l.kind == QP_NULL_VALUE || r.kind == QP_NULL_VALUE) return 1;
    const int c = do_compare(&r, &l);
    if (!comparable(l, r)) return -1;  // do_compare printed the kind
    *b = negate ? -c : c;
    return 0;
}

// Whether the walk over combined elements goes on after an element comparison b.
bool go_on(int oper, int b) {
    switch (oper) {
        case QP_OP_SGT:
            return b >= 1;
        case QP_OP_SGE:
        case QP_OP_INRANGE:
        case QP_OP_NOT_INRANGE:
            return b >= 0;
        case QP_OP_SLT:
            return b < 0;
        case QP_OP_SLE:
            return b <= 0;
        default:
            return b == 0;
    }
}

// The decision of an operator on b: 1 holds, 0 does not, -1 an operator without one.
int decide(int oper, int b) {
    switch (oper) {
        case QP_OP_EQ:
        case 23:
        case 24:
        case 25:
        case 26:
            return b == 0;
        case QP_OP_NE:
            return b != 0;
        case QP_OP_GT:
        case QP_OP_SGT:
            return b > 0;
        case QP_OP_GE:
        case QP_OP_SGE:
        case QP_OP_BETWEEN:
        case QP_OP_INRANGE:
            return b >= 0;
        case QP_OP_LT:
        case QP_OP_SLT:
        case QP_OP_NOT_BETWEEN:
        case QP_OP_NOT_INRANGE:
            return b < 0;
        case QP_OP_LE:
        case QP_OP_SLE:
            return b <= 0;
        default:
            ILLEGAL();
            return -1;
    }
}

int compare_operands(QpOperand *right, QpOperand *left, int oper, int negate,
                     QpEvalScratch *scratch) {
    if (right == nullptr || left == nullptr) {
        ILLEGAL();
        return -1;
    }
    int b = 0;
    if (!is_combined(left) && !is_combined(right)) {
        const int r = compare_pair(right, left, negate, scratch, &b);
        if (r != 0) return r < 0 ? -1 : 0;
        return decide(oper, b);
    }
    if (!is_combined(left) || !is_combined(right)) {
        ILLEGAL();
        return -1;
    }
    const QpOperandList *l = combined_list(left), *rl = combined_list(right);
    if (l == nullptr || rl == nullptr || l->count <= 0 || rl->count <= 0) {
        ILLEGAL();
        return -1;
    }
    const int32_t n = l->count < rl->count ? l->count : rl->count;
    for (int32_t i = 0; i < n; ++i) {
        const int r = compare_pair(rl->items[i], l->items[i], negate, scratch, &b);
        if (r != 0) return r < 0 ? -1 : 0;
        if (!go_on(oper, b)) break;
    }
    return decide(oper, b);
}

}  // namespace

int qp_compare_operands(QpOperand *right, QpOperand *left, int oper, int negate) {
    unsigned char region[QP_EVAL_SCRATCH_SIZE];
    QpEvalScratch scratch;
    qp_eval_scratch_init(&scratch, region, sizeof region);
    const int r = compare_operands(right, left, oper, negate, &scratch);
    qp_eval_scratch_release(&scratch);
    return r;
}

namespace {

// The first 4 bytes of a set's column as a big-endian number (0 for a narrower column), for the
// trace.
int32_t first_be32(const unsigned char *c, int32_t width) {
    if (width < 4) return 0;
    return static_cast<int32_t>((uint32_t{c[0]} << 24) | (uint32_t{c[1]} << 16) |
                                (uint32_t{c[2]} << 8) | uint32_t{c[3]});
}

}  // namespace

int CmpLongSet(QpRds *set, const QpOperand *value) {
    if (set == nullptr || set->column_count < 1 || value == nullptr) {
        ILLEGAL();
        return 0;
    }
    const QpRdsColumn *col = &set->columns[0];
    const int32_t width = col->size * col->depth;
    qprow::RowBuffer<> row(static_cast<size_t>(set->row_size > 0 ? set->row_size : 1));
    long wanted = 0;
    size_t text_length = 0;
    switch (value->kind) {
        case QP_STRING:
            text_length = value->value.str != nullptr ? std::strlen(value->value.str) : 0;
            if (text_length > static_cast<size_t>(width)) return 0;
            break;
        case QP_LONG:
            wanted = value->value.lng;
            break;
        case QP_DOUBLE:
            break;
        default:
            std::fprintf(stderr, "Unexpected type %d in SET\n", value->kind);
            return 0;
    }
    // The set's read position is kept: a company-number set may be in the middle of its passes.
    const int32_t saved_position = set->position, saved_slot = set->current_slot;
    const uint32_t saved_byte_position = set->byte_position;
    // A reduced set decodes against its current row, which is kept too.
    const bool keep_current =
        (set->flags & RDS_REDUCED) && set->current != nullptr && set->row_size > 0;
    qprow::RowBuffer<> current(keep_current ? set->current : nullptr,
                               keep_current ? static_cast<size_t>(set->row_size) : 0);
    struct Restore {
        QpRds *set;
        int32_t position, slot;
        uint32_t byte_position;
        const qprow::RowBuffer<> &current;
        ~Restore() {
            set->position = position;
            set->current_slot = slot;
            set->byte_position = byte_position;
            if (!current.empty()) std::memcpy(set->current, current.data(), current.size());
        }
    } restore{set, saved_position, saved_slot, saved_byte_position, current};
    // An indexed set of integers is searched by its index.
    const bool integer_column =
        col->type == RDS_CHR || col->type == RDS_SHT || col->type == RDS_LNG;
    if (value->kind == QP_LONG && integer_column && col->depth == 1 &&
        (set->flags & (RDS_INDEXED | RDS_REDUCED)) == RDS_INDEXED && !(set->flags & RDS_STATES)) {
        qprow::RowBuffer<> work(
            static_cast<size_t>(set->stored_row_size > 0 ? set->stored_row_size : 1));
        if (rds_set_long(col, row.data(), wanted) != 0 || rds_get_long(col, row.data()) != wanted)
            return 0;  // a value the column cannot hold is not in it
        const int found = rds_find(set, row.data(), set->key_list, work.data());
        if (qp_trace_flags & QP_TRACE_ERRORS)  // the last row the search compared
            qp_trace(0, "CmpLongSet: %d %ld ret %d\n", first_be32(work.data() + col->offset, width),
                     wanted, found == 1 ? 0 : 1);
        return found == 1 ? 1 : 0;
    }
    rds_rewind(set);
    while (rds_fetch_next(set, row.data()) == 0) {
        const unsigned char *c = row.data() + col->offset;
        bool match = false;
        switch (value->kind) {
            case QP_STRING: {
                if (std::memcmp(c, value->value.str != nullptr ? value->value.str : "",
                                text_length) != 0)
                    break;
                match = true;
                for (int32_t i = static_cast<int32_t>(text_length); i < width; ++i) {
                    if (c[i] == 0) break;
                    if (c[i] != ' ') {
                        match = false;
                        break;
                    }
                }
                break;
            }
            case QP_LONG: {
                match = integer_column
                            ? rds_get_long(col, row.data()) == wanted
                            : rds_get_double(col, row.data()) == static_cast<double>(wanted);
                if (qp_trace_flags & QP_TRACE_ERRORS)
                    qp_trace(0, "CmpLongSet: %d %ld ret %d\n", first_be32(c, width), wanted,
                             match ? 0 : 1);
                break;
            }
            case QP_DOUBLE: {
                const QpDouble *d = value->value.dbl;
                match =
                    d != nullptr &&
                    qp_compare_doubles(d->digits, rds_get_double(col, row.data()), d->value) == 0;
                break;
            }
            default:
                break;
        }
        if (match) return 1;
    }
    return 0;
}

/* ---- company numbers ---- */

namespace {

// Reads the next number of a specification at *p: 0 with *number, -1 when fewer than three
// digits stand there.
int spec_number(const char **p, int *number) {
    const char *s = *p;
    for (int i = 0; i < 3; ++i)
        if (s[i] < '0' || s[i] > '9') return -1;
    *number = (s[0] * 100 + s[1] * 10 + s[2]) - 111 * '0';
    *p = s + 3;
    return 0;
}

void bad_spec(const char *text) {
    qc_error("Incorrect format for companynr specification: '%s'", text);
}

}  // namespace

int qp_compnr_in_spec(int compnr, const char *text) {
    if (text == nullptr || *text == '\0') return 1;
    const char *p = text;
    for (;;) {
        int number = 0;
        if (spec_number(&p, &number) != 0) {
            bad_spec(text);
            return -1;
        }
        if (qp_trace_flags & QP_TRACE_ERRORS) qp_trace(0, "CmpComp %d and %d\n", compnr, number);
        if (number == compnr) return 0;
        if (*p == '\0') return 1;
        if (*p != ',') {
            bad_spec(text);
            return -1;
        }
        ++p;
    }
}

int qp_compnr_spec_to_set(QpOperand *operand, const char *text, int keep) {
    if (operand == nullptr) {
        ILLEGAL();
        return -1;
    }
    QpRds *set = operand->kind == QP_SET ? static_cast<QpRds *>(operand->value.record) : nullptr;
    if (set != nullptr && (set->flags & RDS_KEEP)) {
        rds_rewind(set);
        return 0;
    }
    if (set != nullptr) {
        rds_truncate(set);
    } else {
        // An indexed store of 4-byte integers; RDS_KEEP unless options bit 0x2 asks for none.
        set = rds_create_single(RDS_LNG, 0x1 | 0x4 | (keep ? 0 : 0x2), 4);
        if (set == nullptr) return -1;
        operand->kind = QP_SET;
        operand->value.record = set;
    }
    const char *p = text != nullptr ? text : "";
    unsigned char row[4];
    while (*p != '\0') {
        int number = 0;
        if (spec_number(&p, &number) != 0 || (*p != '\0' && *p != ',')) {
            bad_spec(text);
            return -1;
        }
        if (*p == ',') ++p;
        const uint32_t u = static_cast<uint32_t>(number);
        row[0] = static_cast<unsigned char>(u >> 24);
        row[1] = static_cast<unsigned char>(u >> 16);
        row[2] = static_cast<unsigned char>(u >> 8);
        row[3] = static_cast<unsigned char>(u);
        if (rds_insert_unique(set, row) != 0) return -1;
        if (*p == '\0' && p[-1] == ',') {
            bad_spec(text);
            return -1;
        }
    }
    rds_rewind(set);
    return 0;
}

/* ---- operands and sub-expressions ---- */

namespace {

int eval_subquery_view(QpOperand *slot, QpOperand *operand, QpEvalScratch *scratch);

int hostvar_value(QpOperand *slot, const QpcHostvarEntry *h) {
    if (h == nullptr) {
        ILLEGAL();
        return -1;
    }
    switch (h->value_kind) {
        case 0:
            set_null(slot);
            return 0;
        case QP_LONG:
            slot->kind = QP_LONG;
            slot->value.lng = h->value.lng;
            return 0;
        case QP_STRING:
            slot->kind = QP_STRING;
            slot->value.str = h->value.text;
            return 0;
        case QP_DOUBLE:
        case QP_SET:
            if (h->value.record == nullptr) {
                set_null(slot);
                return 0;
            }
            slot->kind = h->value_kind;
            slot->value.record = h->value.record;
            return 0;
        default:
            ILLEGAL();
            return -1;
    }
}

int not_implemented(int kind) {
    qc_error("Old->type %d not yet implemented\n", kind);
    return -1;
}

}  // namespace

int qp_eval_operand(QpOperand *slot, QpOperand *operand, QpEvalScratch *scratch) {
    if (slot == nullptr || operand == nullptr) {
        ILLEGAL();
        return -1;
    }
    switch (operand->kind) {
        case QP_STRING:
        case QP_LONG:
        case QP_DOUBLE:
        case QP_SET:
        case QP_NULL_VALUE:
            *slot = *operand;
            return 0;
        case QP_SUBEXPR:
            return qp_eval_subexpr(operand, slot, scratch);
        case QPC_COL:
            if (qp_eval_hooks.column_value == nullptr) return not_implemented(operand->kind);
            return qp_eval_hooks.column_value(slot, operand, scratch) == 0 ? 0 : -1;
        case QPC_HAVING:
            if (qp_eval_hooks.having_value == nullptr) return not_implemented(operand->kind);
            return qp_eval_hooks.having_value(slot, operand, scratch) == 0 ? 0 : -1;
        case QPC_HOSTVAR:
            return hostvar_value(slot, static_cast<const QpcHostvarEntry *>(operand->value.record));
        case QPC_COMPNR_TBL: {
            // The company number of the table's current row (the company its view works on).
            const auto *t = static_cast<const QpcTable *>(operand->value.record);
            if (t == nullptr) {
                ILLEGAL();
                return -1;
            }
            if (qp_eval_hooks.compnr_value != nullptr)
                return qp_eval_hooks.compnr_value(slot, operand, scratch) == 0 ? 0 : -1;
            slot->kind = QP_LONG;
            slot->value.lng = t->company;
            return 0;
        }
        case QPC_SUBQUERY:
            if (qp_eval_hooks.subquery_value == nullptr) return not_implemented(operand->kind);
            return qp_eval_hooks.subquery_value(slot, operand, scratch);
        case QPC_SUBQ_VIEW:
            return eval_subquery_view(slot, operand, scratch);
        default:
            return not_implemented(operand->kind);
    }
}

namespace {

// A subquery view evaluated now (52).
int eval_subquery_view(QpOperand *slot, QpOperand *operand, QpEvalScratch *scratch) {
    if (qp_eval_hooks.subquery_view_next == nullptr) return not_implemented(operand->kind);
    int mode = 0;
    const int r = qp_eval_hooks.subquery_view_next(slot, &mode, operand, scratch);
    if (r != 0) return r;
    if (mode < 1 || mode > 3) {
        ILLEGAL();
        return -1;
    }
    return 0;
}

// Whether a sub-expression's operands are all constants (or absent), recursively through "()"
// and the subscript; never for "RNG".
bool constant_operand(const QpOperand *op);
bool constant_subexpr(const QpSubexprNode *node) {
    if (node == nullptr || node->oper == QP_OP_RANGE) return false;
    const int n = node->oper == QP_OP_SUBSCRIPT ? 4 : node->oper == QP_OP_PAREN ? 1 : 2;
    for (int i = 0; i < n; ++i)
        if (node->operands[i] != nullptr && !constant_operand(node->operands[i])) return false;
    return true;
}
bool constant_operand(const QpOperand *op) {
    switch (op->kind) {
        case QP_STRING:
        case QP_LONG:
        case QP_DOUBLE:
            return true;
        case QP_SUBEXPR: {
            const auto *n = static_cast<const QpSubexprNode *>(op->value.record);
            return n != nullptr && (n->oper == QP_OP_PAREN || n->oper == QP_OP_SUBSCRIPT) &&
                   constant_subexpr(n);
        }
        default:
            return false;
    }
}

// `size` zeroed bytes in the memory group that holds `owner`, so that they live as long as it:
// *in_group tells whether `owner` lies in a group at all (when not, nothing is allocated and the
// caller keeps nothing). Null when it does not or memory runs out.
void *alloc_beside(const void *owner, int32_t size, bool *in_group) {
    int32_t group = 0;
    const int where_owner = al_check_pointer(owner, nullptr, &group);
    *in_group = where_owner == AL_PTR_LIVE || where_owner == AL_PTR_INSIDE;
    if (!*in_group) return nullptr;
    const uint32_t where = group == -1 ? AL_PERM : group == 0 ? AL_DEFAULT : AL_BY_ID;
    return al_alloc(size, where | AL_ZERO, group, nullptr);
}

// A copy of a value in the memory group that holds `node` (the group it was compiled in), so that
// the copy lives as long as the node; null when the node lies in no group (then nothing is
// cached) or memory runs out.
QpOperand *cache_copy(const QpSubexprNode *node, const QpOperand &value) {
    bool in_group = false;
    auto *copy = static_cast<QpOperand *>(alloc_beside(node, sizeof(QpOperand), &in_group));
    if (copy == nullptr) return nullptr;
    *copy = value;
    if (value.kind == QP_STRING) {
        const char *s = value.value.str != nullptr ? value.value.str : "";
        const int32_t n = static_cast<int32_t>(std::strlen(s)) + 1;
        copy->value.str = static_cast<char *>(alloc_beside(node, n, &in_group));
        if (copy->value.str == nullptr) return nullptr;
        std::memcpy(copy->value.str, s, static_cast<size_t>(n));
    } else if (value.kind == QP_DOUBLE && value.value.dbl != nullptr) {
        copy->value.dbl = static_cast<QpDouble *>(alloc_beside(node, sizeof(QpDouble), &in_group));
        if (copy->value.dbl == nullptr) return nullptr;
        *copy->value.dbl = *value.value.dbl;
    }
    return copy;
}

int arithmetic(int oper, const QpOperand &a, const QpOperand &b, QpOperand *slot,
               QpEvalScratch *scratch) {
    if (a.kind == QP_LONG && b.kind == QP_LONG && oper != QP_OP_DIV) {
        const long x = a.value.lng, y = b.value.lng;
        long r = 0;
        bool overflow = false;
        switch (oper) {
            case QP_OP_ADD:
                overflow = __builtin_add_overflow(x, y, &r);
                break;
            case QP_OP_SUB:
                overflow = __builtin_sub_overflow(x, y, &r);
                break;
            case QP_OP_MUL:
                overflow = __builtin_mul_overflow(x, y, &r);
                break;
            default:  // modulo
                if (y == 0) {
                    qc_error("Modulo 0 in expression");
                    return -1;
                }
                r = y == -1 ? 0 : x % y;
                break;
        }
        // A long value is a 32-bit integer wherever it goes (drivers, host variables).
        if (overflow || r < INT32_MIN || r > INT32_MAX) {
            qc_error("Overflow in expression");
            return -1;
        }
        slot->kind = QP_LONG;
        slot->value.lng = r;
        return 0;
    }
    const bool a_num = a.kind == QP_LONG || (a.kind == QP_DOUBLE && a.value.dbl != nullptr);
    const bool b_num = b.kind == QP_LONG || (b.kind == QP_DOUBLE && b.value.dbl != nullptr);
    if (!a_num || !b_num) {
        qc_error("Illegal type %d for get_dbl_value", a_num ? b.kind : a.kind);
        return -1;
    }
    int ad = 6, bd = 6;
    const double x = get_dbl_value(&a, &ad), y = get_dbl_value(&b, &bd);
    double r = 0.0;
    switch (oper) {
        case QP_OP_ADD:
            r = x + y;
            break;
        case QP_OP_SUB:
            r = x - y;
            break;
        case QP_OP_MUL:
            r = x * y;
            break;
        case QP_OP_DIV:
            if (y == 0.0) {
                qc_error("Divide by 0 in expression");
                return -1;
            }
            r = x / y;
            break;
        default: {
            // Modulo of the values truncated to integers (outside the long range: an error).
            const double tx = std::trunc(x), ty = std::trunc(y);
            if (ty == 0.0) {
                qc_error("Modulo 0 in expression");
                return -1;
            }
            r = std::fmod(tx, ty);
            break;
        }
    }
    QpDouble *d = new_double(scratch, r, ad < bd ? ad : bd, 1);
    if (d == nullptr) {
        qc_error("Out of memory in expression");
        return -1;
    }
    slot->kind = QP_DOUBLE;
    slot->value.dbl = d;
    return 0;
}

// The name of a subscripted operand for messages: the column's name after the table's, or "-".
const char *subscript_name(const QpOperand *base) {
    if (base->kind != QPC_COL || base->value.record == nullptr) return "-";
    const dd_column *col = static_cast<const QpcColUse *>(base->value.record)->column;
    if (col == nullptr) return "-";
    const char *dot = std::strchr(col->full_name, '.');
    return dot != nullptr ? dot + 1 : col->full_name;
}

// The bytes of `text` from position `start` (counted from 1) to its end, or `size` of them when
// `sized`, the part outside the text dropped (a start past the end gives the empty text), into
// `slot` as a text taken from `scratch`. 0, or -1 after reporting.
int substring_value(const char *text, long start, bool sized, long size, QpOperand *slot,
                    QpEvalScratch *scratch) {
    const long length = static_cast<long>(std::strlen(text));
    const long end = sized ? start + size : length + 1;  // one past the last position
    const long from = start < 1 ? 1 : start;
    const long to = end > length + 1 ? length + 1 : end;
    const long count = start > length || end <= 0 || to <= from ? 0 : to - from;
    auto *out = static_cast<char *>(qp_eval_scratch_take(scratch, static_cast<int32_t>(count + 1)));
    if (out == nullptr) {
        qc_error("Out of memory in expression");
        return -1;
    }
    std::memcpy(out, text + (count > 0 ? from - 1 : 0), static_cast<size_t>(count));
    out[count] = '\0';
    slot->kind = QP_STRING;
    slot->value.str = out;
    return 0;
}

// A subscript or substring (operator 158): operands the value, the first index, the second index
// and the size. The indices are evaluated first (a null one gives null; a double is truncated).
// Of an array column the first index names an element (from 1; one outside the array gives null),
// read through the column_element hook; a text element is cut further from the second index (1
// without one) when a second index or a size is given. Of any other value (null gives null) that
// is a text, the bytes from the first index on, or `size` of them. A negative size is an error.
// 0 or -1 after a message.
int subscript_value(QpSubexprNode *node, QpOperand *slot, QpEvalScratch *scratch) {
    QpOperand *base = node->operands[0];
    if (base == nullptr || node->operands[1] == nullptr) {
        ILLEGAL();
        return -1;
    }
    const dd_column *col = base->kind == QPC_COL && base->value.record != nullptr
                               ? static_cast<const QpcColUse *>(base->value.record)->column
                               : nullptr;
    // A multi-language column holds one element per data language, as an array holds its own.
    const bool array =
        col != nullptr && (col->flags & (DD_COL_ARRAY | DD_COL_MULTILANG)) && col->depth > 1;
    if (node->operands[2] != nullptr && !array) {
        qc_error("Subscript for non-array column (%s) not allowed", subscript_name(base));
        return -1;
    }
    long index[4] = {0, 0, 0, 0};
    for (int i = 1; i < 4; ++i) {
        if (node->operands[i] == nullptr) continue;
        QpOperand value{};
        if (eval_value(&value, node->operands[i], scratch) != 0) return -1;
        if (value.kind == QP_NULL_VALUE) {
            set_null(slot);
            return 0;
        }
        // A non-long index is converted; another kind is reported there.
        if (value.kind != QP_LONG && value.kind != QP_DOUBLE) {
            get_long_value(&value);
            return -1;
        }
        // Kept within 32 bits so that start + size cannot overflow.
        const long v = get_long_value(&value);
        index[i] = v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v;
    }
    const bool sized = node->operands[3] != nullptr;
    if (sized && index[3] < 0) {
        qc_error("Substring size %ld below 0 in expression", index[3]);
        return -1;
    }
    QpOperand value{};
    if (array) {
        if (index[1] < 1 || index[1] > col->depth) {
            set_null(slot);
            return 0;
        }
        if (qp_eval_hooks.column_element == nullptr) return not_implemented(base->kind);
        if (qp_eval_hooks.column_element(&value, base, static_cast<int>(index[1] - 1), scratch) !=
            0)
            return -1;
        if (value.kind == QP_NULL_VALUE || (node->operands[2] == nullptr && !sized)) {
            *slot = value;
            return 0;
        }
        if (value.kind != QP_STRING) {
            qc_error("Substring for non-string column (%s) not allowed", subscript_name(base));
            return -1;
        }
        return substring_value(value.value.str != nullptr ? value.value.str : "",
                               node->operands[2] != nullptr ? index[2] : 1, sized, index[3], slot,
                               scratch);
    }
    if (eval_value(&value, base, scratch) != 0) return -1;
    if (value.kind == QP_NULL_VALUE) {
        set_null(slot);
        return 0;
    }
    if (value.kind != QP_STRING) {
        qc_error("Substring for non-string column (%s) not allowed", subscript_name(base));
        return -1;
    }
    return substring_value(value.value.str != nullptr ? value.value.str : "", index[1], sized,
                           index[3], slot, scratch);
}

int subexpr_value(QpSubexprNode *node, QpOperand *slot, QpEvalScratch *scratch) {
    switch (node->oper) {
        case QP_OP_ADD:
        case QP_OP_SUB:
        case QP_OP_MUL:
        case QP_OP_DIV:
        case QP_OP_MOD:
        case QP_OP_CONCAT: {
            if (node->operands[0] == nullptr || node->operands[1] == nullptr) {
                ILLEGAL();
                return -1;
            }
            QpOperand a{}, b{};
            if (eval_value(&a, node->operands[0], scratch) != 0 ||
                eval_value(&b, node->operands[1], scratch) != 0)
                return -1;
            if (a.kind == QP_NULL_VALUE || b.kind == QP_NULL_VALUE) {
                set_null(slot);
                return 0;
            }
            if (node->oper != QP_OP_CONCAT) return arithmetic(node->oper, a, b, slot, scratch);
            if (a.kind != QP_STRING || b.kind != QP_STRING) {
                std::fprintf(stderr, "Expected string type\n");
                return -1;
            }
            const char *x = a.value.str != nullptr ? a.value.str : "";
            const char *y = b.value.str != nullptr ? b.value.str : "";
            const size_t lx = std::strlen(x), ly = std::strlen(y);
            if (lx + ly + 1 > static_cast<size_t>(INT32_MAX)) {
                qc_error("Out of memory in expression");
                return -1;
            }
            auto *out = static_cast<char *>(
                qp_eval_scratch_take(scratch, static_cast<int32_t>(lx + ly + 1)));
            if (out == nullptr) {
                qc_error("Out of memory in expression");
                return -1;
            }
            std::memcpy(out, x, lx);
            std::memcpy(out + lx, y, ly + 1);
            slot->kind = QP_STRING;
            slot->value.str = out;
            return 0;
        }
        case QP_OP_PAREN:
            if (node->operands[0] == nullptr) {
                ILLEGAL();
                return -1;
            }
            return qp_eval_operand(slot, node->operands[0], scratch);
        case QP_OP_SUBSCRIPT:
            return subscript_value(node, slot, scratch);
        default:
            qp_trace(0, "Unimplemented operator type %d in subexpr\n", node->oper);
            return -1;
    }
}

}  // namespace

int qp_eval_subexpr(QpOperand *subexpr, QpOperand *slot, QpEvalScratch *scratch) {
    if (subexpr == nullptr || slot == nullptr || subexpr->kind != QP_SUBEXPR ||
        subexpr->value.record == nullptr) {
        ILLEGAL();
        return -1;
    }
    auto *node = static_cast<QpSubexprNode *>(subexpr->value.record);
    if (node->cache != nullptr) {
        *slot = *node->cache;
        return 0;
    }
    const int r = subexpr_value(node, slot, scratch);
    if (r != 0 || !constant_subexpr(node)) return r;
    QpOperand *copy = cache_copy(node, *slot);
    if (copy != nullptr) node->cache = copy;
    return 0;
}

/* ---- predicates and chains ---- */

namespace {

int result_of(int compared) {
    return compared < 0 ? -1 : compared == 1 ? 0 : 1;
}

// Compiles a LIKE pattern into `program` (room for `program_size` bytes): null after reporting.
char *compile_like(char *program, int32_t program_size, const char *text, bool ansi, char escape) {
    char *end;
    expr_err = 0;
    if (ansi)
        end = yy_expr_compile_low_level_ansi_like_pattern(program, program + program_size, text,
                                                          escape);
    else
        end = yy_expr_compile_low_level(text, program, program + program_size);
    if (end == nullptr) {
        if (expr_err == REGEX_ERR_ESCAPE)
            qc_error("Invalid escape sequence");
        else
            qc_error("yy_expr_compile_low_level%s failed (expr_err = %d)",
                     ansi ? "_ansi_like_pattern" : "", expr_err);
    }
    return end;
}

// The room a compiled LIKE pattern of `length` characters needs, or -1 past the limit.
int32_t like_program_size(size_t length) {
    if (length > static_cast<size_t>((INT32_MAX - 256) / 48)) return -1;
    return static_cast<int32_t>(256 + length * 48);
}

int eval_like(const QpcPredicate *p, QpEvalScratch *scratch) {
    QpOperand *pattern_op = p->right;
    QpOperand *escape_op = nullptr;
    if (pattern_op != nullptr && pattern_op->kind == QP_SUBEXPR) {
        auto *node = static_cast<QpSubexprNode *>(pattern_op->value.record);
        if (node != nullptr && (node->oper == QP_OP_ALIKE || node->oper == QP_OP_NOT_ALIKE)) {
            pattern_op = node->operands[0];
            escape_op = node->operands[1];
        }
    }
    if (p->left == nullptr || pattern_op == nullptr) {
        ILLEGAL();
        return -1;
    }
    const bool ansi = p->oper == QP_OP_ALIKE || p->oper == QP_OP_NOT_ALIKE;
    const bool positive = p->oper == QP_OP_LIKE || p->oper == QP_OP_ALIKE;
    // A constant pattern (and escape) is compiled at its first evaluation and kept with the
    // predicate, in the predicate's own memory group (a plan's predicate goes with its plan).
    const bool constant = pattern_op->kind == QP_STRING && pattern_op->value.str != nullptr &&
                          (escape_op == nullptr || escape_op->kind == QP_STRING);
    const void *program = constant ? p->like_program : nullptr;
    QpOperand left{};
    if (eval_value(&left, p->left, scratch) != 0) return -1;
    if (program == nullptr) {
        QpOperand pattern{};
        if (eval_value(&pattern, pattern_op, scratch) != 0) return -1;
        if (left.kind == QP_NULL_VALUE || pattern.kind == QP_NULL_VALUE) return 1;
        if (left.kind != QP_STRING || pattern.kind != QP_STRING) return -1;
        char escape = '\\';
        if (escape_op != nullptr) {
            QpOperand e{};
            if (eval_value(&e, escape_op, scratch) != 0) return -1;
            if (e.kind == QP_STRING && e.value.str != nullptr) escape = e.value.str[0];
        }
        const char *text = pattern.value.str != nullptr ? pattern.value.str : "";
        const int32_t program_size = like_program_size(std::strlen(text));
        // A pattern that may change from row to row, or whose predicate lies in no memory group,
        // takes its room from the scratch area.
        bool keep = false;
        char *room = nullptr;
        if (program_size >= 0) {
            if (constant) room = static_cast<char *>(alloc_beside(p, program_size, &keep));
            if (!keep) room = static_cast<char *>(qp_eval_scratch_take(scratch, program_size));
        }
        if (room == nullptr) {
            qc_error("Out of memory in expression");
            return -1;
        }
        if (compile_like(room, program_size, text, ansi, escape) == nullptr) return -1;
        if (keep) const_cast<QpcPredicate *>(p)->like_program = room;
        program = room;
    } else {
        if (left.kind == QP_NULL_VALUE) return 1;
        if (left.kind != QP_STRING) return -1;
    }
    // A column's text is a string of the column's width, its trailing blanks included: "a_c"
    // does not hold on a 6-byte column holding abc, "a_c%" does (our driver pads the column
    // alike).
    const char *subject = left.value.str != nullptr ? left.value.str : "";
    const int found = regex_search(static_cast<const regex_program *>(program), subject, 0);
    if (found < 0) {
        qc_error("Pattern search given up in expression");
        return -1;
    }
    return (found == 1) == positive ? 0 : 1;
}

int eval_in_set(const QpcPredicate *p, QpEvalScratch *scratch) {
    const bool in = p->oper == QP_OP_IN;
    QpOperand *right = p->right;
    QpRds *set = nullptr;
    if (right != nullptr && right->kind == QP_SET) {
        set = static_cast<QpRds *>(right->value.record);
    } else if (right != nullptr && right->kind == QPC_SUBQUERY) {
        QpOperand value{};
        const int r = qp_eval_operand(&value, right, scratch);
        if (r == 1) return in ? 1 : 0;
        if (r != 0) return -1;
        if (value.kind != QP_SET) {
            qc_error("Incorrect operand2 for IN operator (%d)", QPC_SUBQUERY);
            return -1;
        }
        set = static_cast<QpRds *>(value.value.record);
    } else {
        qc_error("Incorrect operand2 for IN operator (%d)", right != nullptr ? right->kind : 0);
        ILLEGAL();
        return -1;
    }
    QpOperand left{};
    if (p->left == nullptr || eval_value(&left, p->left, scratch) != 0) return -1;
    if (left.kind == QP_NULL_VALUE) return 1;
    if (set == nullptr) {
        ILLEGAL();
        return -1;
    }
    const int member = CmpLongSet(set, &left);
    return (member == 1) == in ? 0 : 1;
}

int eval_range(const QpcPredicate *p, QpEvalScratch *scratch) {
    const auto *node = p->right != nullptr && p->right->kind == QP_SUBEXPR
                           ? static_cast<const QpSubexprNode *>(p->right->value.record)
                           : nullptr;
    if (node == nullptr || node->operands[0] == nullptr || node->operands[1] == nullptr) {
        qp_trace(0, "Expected Subexpr entry\n");
        return -1;
    }
    const bool positive = p->oper == QP_OP_BETWEEN || p->oper == QP_OP_INRANGE;
    const int low = compare_operands(node->operands[0], p->left, p->oper, 0, scratch);
    if (low < 0) return -1;
    if (positive && low == 0) return 1;   // below the low bound (or null)
    if (!positive && low == 1) return 0;  // below the low bound
    const int high = compare_operands(node->operands[1], p->left, p->oper, 1, scratch);
    if (high < 0) return -1;
    return high == 1 ? 0 : 1;
}

int eval_compnr(const QpcPredicate *p, QpEvalScratch *scratch) {
    if (p->left == nullptr || p->left->kind != QPC_COMPNR_TBL || p->left->value.record == nullptr ||
        p->right == nullptr || p->right->kind != QP_COMPNR_OPER ||
        p->right->value.record == nullptr) {
        ILLEGAL();
        return -1;
    }
    auto *table = static_cast<QpcTable *>(p->left->value.record);
    auto *spec = static_cast<QpCompnrOper *>(p->right->value.record);
    if (spec->value != nullptr && spec->value->kind == QP_SET &&
        spec->value->value.record != nullptr) {
        auto *set = static_cast<QpRds *>(spec->value->value.record);
        qprow::RowBuffer<> row(static_cast<size_t>(set->row_size > 0 ? set->row_size : 1));
        const int r = rds_fetch_next(set, row.data());
        if (r != 0) return r < 0 ? -1 : 1;
        table->company = static_cast<int16_t>(rds_get_long(&set->columns[0], row.data()) & 0xFFFF);
        return 0;
    }
    QpOperand value{};
    if (spec->value == nullptr || eval_value(&value, spec->value, scratch) != 0) return -1;
    if (value.kind != QP_LONG) {
        ILLEGAL();
        return -1;
    }
    table->company = static_cast<int16_t>(value.value.lng & 0xFFFF);
    return 0;
}

// The company numbers of the specification text `text` of `spec`, read as far as its format
// allows: parsed when the text differs from the one parsed last, kept with the specification
// (spec_fault tells whether a fault in the format ends them). 0, or -1 after reporting that memory
// ran out.
int spec_numbers(QpCompnrOper *spec, const char *text) {
    if (spec->spec_text != nullptr && std::strcmp(spec->spec_text, text) == 0) return 0;
    if (spec->spec_numbers != nullptr) al_free(spec->spec_numbers);  // the block's start
    spec->spec_text = nullptr;
    spec->spec_numbers = nullptr;
    spec->spec_count = 0;
    spec->spec_fault = 0;
    // One block: the numbers (at most one per four characters), then a copy of the text.
    const size_t length = std::strlen(text);
    const size_t most = length / 4 + 1;
    if (length > static_cast<size_t>(INT32_MAX / 2)) {
        qc_error("Out of memory in expression");
        return -1;
    }
    const auto size = static_cast<int32_t>(most * sizeof(int32_t) + length + 1);
    auto *block = static_cast<unsigned char *>(
        al_alloc(size, AL_FREEABLE | (Qpc_top != nullptr ? AL_BY_ID : AL_DEFAULT),
                 Qpc_top != nullptr ? Qpc_top->compile_group : 0, nullptr));
    if (block == nullptr) {
        qc_error("Out of memory in expression");
        return -1;
    }
    auto *numbers = reinterpret_cast<int32_t *>(block);
    int32_t count = 0;
    int32_t fault = 0;
    for (const char *p = text;;) {
        int number = 0;
        if (spec_number(&p, &number) != 0) {
            fault = 1;
            break;
        }
        numbers[count++] = number;
        if (*p == '\0') break;
        if (*p != ',') {
            fault = 1;
            break;
        }
        ++p;
    }
    char *copy = reinterpret_cast<char *>(block + most * sizeof(int32_t));
    std::memcpy(copy, text, length + 1);
    spec->spec_text = copy;
    spec->spec_numbers = numbers;
    spec->spec_count = count;
    spec->spec_fault = fault;
    return 0;
}

int eval_compnr_check(const QpcPredicate *p, QpEvalScratch *scratch) {
    if (p->right == nullptr || p->right->kind != QP_COMPNR_OPER ||
        p->right->value.record == nullptr || p->left == nullptr) {
        ILLEGAL();
        return -1;
    }
    auto *spec = static_cast<QpCompnrOper *>(p->right->value.record);
    QpOperand compnr{}, value{};
    if (eval_value(&compnr, p->left, scratch) != 0) return -1;
    if (spec->value == nullptr || eval_value(&value, spec->value, scratch) != 0) return -1;
    if (compnr.kind == QP_NULL_VALUE || value.kind == QP_NULL_VALUE) return 1;
    if (compnr.kind != QP_LONG) {
        ILLEGAL();
        return -1;
    }
    switch (value.kind) {
        case QP_STRING: {
            if (value.value.str == nullptr || value.value.str[0] == '\0') return 1;
            if (spec_numbers(spec, value.value.str) != 0) return -1;
            // The numbers in the text's order up to the company: one listed before a fault in the
            // format holds; reaching the fault reports it (once per text) and holds no company.
            for (int32_t i = 0; i < spec->spec_count; ++i) {
                if (qp_trace_flags & QP_TRACE_ERRORS)
                    qp_trace(0, "CmpComp %d and %d\n", static_cast<int>(compnr.value.lng),
                             spec->spec_numbers[i]);
                if (spec->spec_numbers[i] == compnr.value.lng) return 0;
            }
            if (spec->spec_fault == 1) {
                bad_spec(spec->spec_text);
                spec->spec_fault = 2;
            }
            return 1;
        }
        case QP_LONG:
            return value.value.lng == compnr.value.lng ? 0 : 1;
        case QP_SET:
            return CmpLongSet(static_cast<QpRds *>(value.value.record), &compnr) == 1 ? 0 : 1;
        default:
            ILLEGAL();
            return -1;
    }
}

int eval_predicate(const QpcPredicate *p, QpEvalScratch *scratch) {
    switch (p->oper) {
        case QP_OP_EQ:
        case QP_OP_NE:
        case QP_OP_GT:
        case QP_OP_GE:
        case QP_OP_LT:
        case QP_OP_LE:
        case QP_OP_SGT:
        case QP_OP_SGE:
        case QP_OP_SLT:
        case QP_OP_SLE:
        case 23:
        case 24:
        case 25:
        case 26:
            return result_of(compare_operands(p->right, p->left, p->oper, 0, scratch));
        case QP_OP_LIKE:
        case QP_OP_NOT_LIKE:
        case QP_OP_ALIKE:
        case QP_OP_NOT_ALIKE:
            return eval_like(p, scratch);
        case QP_OP_IN:
        case QP_OP_NOT_IN:
            return eval_in_set(p, scratch);
        case QP_OP_EXISTS:
        case QP_OP_NOT_EXISTS: {
            QpOperand value{};
            if (p->right == nullptr) {
                ILLEGAL();
                return -1;
            }
            const int r = qp_eval_operand(&value, p->right, scratch);
            if (r < 0) return -1;
            long flag = 0;
            if (r == 0 && value.kind != QP_NULL_VALUE) {
                if (value.kind != QP_LONG && value.kind != QP_DOUBLE) {
                    ILLEGAL();
                    return -1;
                }
                flag = get_long_value(&value);
            }
            return (flag != 0) == (p->oper == QP_OP_EXISTS) ? 0 : 1;
        }
        case QP_OP_BETWEEN:
        case QP_OP_NOT_BETWEEN:
        case QP_OP_INRANGE:
        case QP_OP_NOT_INRANGE:
            return eval_range(p, scratch);
        case QP_OP_DBVIEW:
            if (p->left == nullptr || p->left->kind != QPC_DB_VIEW ||
                qp_eval_hooks.dbview_fetch == nullptr) {
                ILLEGAL();
                should_not_come_here(__LINE__, p->oper);
                return -1;
            }
            return qp_eval_hooks.dbview_fetch(p->left);
        case QP_OP_COMPNR:
            return eval_compnr(p, scratch);
        case QP_OP_SUBQUERY_EXPR: {
            QpOperand *sub = p->left != nullptr && (p->left->kind == QPC_SUBQUERY ||
                                                    p->left->kind == QPC_SUBQ_VIEW)
                                 ? p->left
                                 : p->right;
            if (sub == nullptr) {
                ILLEGAL();
                return -1;
            }
            QpOperand value{};
            const int r = qp_eval_operand(&value, sub, scratch);
            if (r != 0) return r;
            return value.kind == QP_NULL_VALUE ? 1 : 0;
        }
        case QP_OP_COMPNR_CHK:
            return eval_compnr_check(p, scratch);
        default:
            qp_trace(0, "Unimplemented operator %d in eval_expression\n", p->oper);
            should_not_come_here(__LINE__, p->oper);
            return -1;
    }
}

}  // namespace

int eval_expression(QpcCondNode *leaf) {
    if (leaf == nullptr || leaf->predicate == nullptr) {
        ILLEGAL();
        return -1;
    }
    if (qp_trace_flags & QP_TRACE_CONDITIONS) qp_dump_condition(leaf, 2, 0);
    unsigned char region[QP_EVAL_SCRATCH_SIZE];
    QpEvalScratch scratch;
    qp_eval_scratch_init(&scratch, region, sizeof region);
    const int r = eval_predicate(leaf->predicate, &scratch);
    qp_eval_scratch_release(&scratch);
    return r;
}

int qp_eval_chain(QpcCondNode *chain) {
    const bool is_or = chain != nullptr && (chain->kind & QPC_NODE_OR);
    int r = 0;
    for (QpcCondNode *n = chain; n != nullptr; n = n->next) {
        r = (n->kind & QPC_NODE_LEAF) ? eval_expression(n) : qp_eval_chain(n->chain);
        if (is_or ? r != 1 : r != 0) break;
    }
    return r;
}
