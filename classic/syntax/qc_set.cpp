// The value sets of IN lists: each written value becomes one row of a one-column row data store
// typed after the left operand of the IN predicate.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "classic/model/qc_error.h"
#include "classic/syntax/qc_parse.h"
#include "classic/syntax/qc_scan.h"
#include "classic/run/qp_conv.h"
#include "rowstore/qp_rds.h"
#include "dbclient/c_domain.h"
#include "zdb_dd.h"

namespace {

// The dictionary column whose values `left` gives: a column, or a HAVING operand whose value is
// one of its column's values (the column itself, MIN or MAX); else null.
const dd_column *value_column(const QpOperand *left) {
    if (left->kind == QPC_COL && left->value.record != nullptr)
        return static_cast<const QpcColUse *>(left->value.record)->column;
    if (left->kind == QPC_HAVING && left->value.record != nullptr) {
        const auto *f = static_cast<const QpcFunction *>(left->value.record);
        if (f->function == 0 || f->function == QPC_FN_MIN || f->function == QPC_FN_MAX)
            return f->column;
    }
    return nullptr;
}

// The kind and width of a set of the written values alone (a left side whose type is not known
// before execution): strings as wide as the longest one, numbers as doubles when any is written
// with a fraction or exponent, else integers.
void written_type(const QcSetValue *values, int32_t count, int32_t *kind, int32_t *width) {
    *kind = values[0].token == QC_TOK_STRING ? QP_STRING : QP_LONG;
    *width = *kind == QP_STRING ? 0 : 4;
    for (int32_t i = 0; i < count; ++i) {
        if (*kind == QP_STRING && values[i].token == QC_TOK_STRING)
            *width = std::max(*width, static_cast<int32_t>(std::strlen(values[i].text)));
        if (*kind != QP_STRING && values[i].token == QC_TOK_REAL) {
            *kind = QP_DOUBLE;
            *width = 8;
        }
    }
}

// The value kind and width of the set that `left` is compared with, or false after a message.
// Columns (and HAVING operands over a column's values) give their mapped type and size (4 for
// integers, 8 for doubles); COUNT an integer, AVG a double; a string literal its length; any
// other operand is typed by the written values.
bool set_type(const QpOperand *left, const QcSetValue *values, int32_t count, int32_t *kind,
              int32_t *width) {
    switch (left->kind) {
        case QPC_COL:
        case QPC_HAVING: {
            const auto *f = left->kind == QPC_HAVING
                                ? static_cast<const QpcFunction *>(left->value.record)
                                : nullptr;
            if (f != nullptr && f->function == QPC_FN_COUNT) {
                *kind = QP_LONG;
                *width = 4;
                return true;
            }
            if (f != nullptr && f->function == QPC_FN_AVG) {
                *kind = QP_DOUBLE;
                *width = 8;
                return true;
            }
            const dd_column *c = f != nullptr ? f->column : value_column(left);
            *kind = c != nullptr && c->type != DD_TYPE_COMBINED ? zdbtype_to_qpctype(c->type) : 0;
            if (*kind == 0) {
                qc_error("Illegal operand (type %d) in set predicate", left->kind);
                return false;
            }
            *width = *kind == QP_LONG ? 4 : *kind == QP_DOUBLE ? 8 : c->size;
            return true;
        }
        case QP_STRING:
            *kind = QP_STRING;
            *width = static_cast<int32_t>(std::strlen(left->value.str));
            return true;
        case QP_SET:
        case QP_SUBEXPR:
        case QP_NULL_VALUE:
        case QPS_SUBQUERY_EXPR:
        case QPC_COMB_COL:  // a combined value is no element of a set of single values
        case QPC_COMBINED:
            qc_error("Illegal operand (type %d) in set predicate", left->kind);
            return false;
        default:
            // Number literals and host variables: the written numbers decide, so that neither a
            // fraction is cut off nor a longer string left out.
            written_type(values, count, kind, width);
            return true;
    }
}

// The store of the predicate's set, or null after a message.
QpRds *set_store(QpcPredicate *predicate, const QcSetValue *values, int32_t count) {
    int32_t kind = 0, width = 0;
    if (!set_type(predicate->left, values, count, &kind, &width)) return nullptr;
    // A zero width (an empty string compared with the list) still holds a one-byte blank row.
    if (width > RDS_MAX_ROW) {
        qc_error("Set values of %d bytes exceed the limit of %d bytes", width, RDS_MAX_ROW);
        return nullptr;
    }
    QpRds *store = rds_create_single(kind, 0, width > 0 ? width : 1);
    // The values are kept in key order, so that a value is looked up rather than scanned for.
    static const int16_t kKeyList[] = {1, 0};
    QpOperand *set = store != nullptr && rds_set_key_list(store, kKeyList) == 0
                         ? qp_new_operand(QP_SET)
                         : nullptr;
    if (set == nullptr) {
        qc_error("Out of memory for the set of values");
        return nullptr;
    }
    set->value.record = store;
    predicate->right = set;
    return store;
}

int value_kind_of(const QpRds *store) {
    switch (store->columns[0].type) {
        case RDS_STR:
            return QP_STRING;
        case RDS_DBL:
            return QP_DOUBLE;
        default:
            return QP_LONG;
    }
}

// The enumeration value of `name` for a set compared with `left`, or false after a message.
bool enum_value(const QpOperand *left, const char *name, long *value) {
    uint32_t constant = 0;
    const dd_domain *domain = find_enum_constant(name, &constant);
    if (domain == nullptr) {
        qc_error("Invalid set element: '%s'", name);
        return false;
    }
    const dd_column *c = value_column(left);
    if (c == nullptr || c->domain != domain) {
        qc_error("Invalid enum set elt: '%s'", name);
        return false;
    }
    *value = static_cast<long>(constant);
    return true;
}

// The row of one written value in `row`: 1 made, 0 a value no value of the set's type equals
// (it adds nothing), -1 reported.
int value_row(const QpcPredicate *predicate, const QpRds *store, const QcSetValue &v,
              unsigned char *row) {
    const QpRdsColumn &column = store->columns[0];
    const int kind = value_kind_of(store);
    std::memset(row, 0, static_cast<size_t>(store->row_size));
    switch (v.token) {
        case QC_TOK_IDENT: {
            long value = 0;
            if (!enum_value(predicate->left, v.text, &value)) return -1;
            if (kind == QP_STRING) {
                qc_error("Type incompatibility for %s (type %d expected [NUMBER])", "set", kind);
                return -1;
            }
            if (kind == QP_DOUBLE)
                rds_set_double(&column, row, static_cast<double>(value));
            else
                rds_set_long(&column, row, value);
            return 1;
        }
        case QC_TOK_STRING: {
            if (kind != QP_STRING) {
                qc_error("Type incompatibility for %s (type %d expected [STRING])", "set", kind);
                return -1;
            }
            size_t length = std::strlen(v.text);
            // A value longer than the column (trailing blanks aside) equals no value of it: it
            // adds nothing, where cutting it to the width would make it match a different value.
            while (length > column.size && v.text[length - 1] == ' ') --length;
            if (length > column.size) return 0;
            std::memset(row + column.offset, ' ', column.size);
            std::memcpy(row + column.offset, v.text, length);
            return 1;
        }
        case QC_TOK_INTEGER:
        case QC_TOK_REAL: {
            if (kind == QP_STRING) {
                qc_error("Type incompatibility for %s (type %d expected [NUMBER])", "set", kind);
                return -1;
            }
            if (kind == QP_DOUBLE) {
                rds_set_double(&column, row, std::strtod(v.text, nullptr));
                return 1;
            }
            if (v.token == QC_TOK_REAL) {
                // A written real in an integer set is truncated toward zero: 2.7 is the element 2
                // and -2.5 the element -2. One whose whole part lies beyond 32 bits equals no
                // value of the set's column: it adds nothing.
                const double number = std::trunc(std::strtod(v.text, nullptr));
                if (!(number >= INT32_MIN && number <= INT32_MAX)) return 0;
                rds_set_long(&column, row, static_cast<long>(number));
                return 1;
            }
            // A written integer beyond 32 bits (strtol saturates beyond 64) equals no value of
            // the set's 32-bit column, where cutting it would make it equal its low 32 bits.
            const long whole = std::strtol(v.text, nullptr, 10);
            if (whole < INT32_MIN || whole > INT32_MAX) return 0;
            rds_set_long(&column, row, whole);
            return 1;
        }
        default:
            qc_error("Invalid set element: '%s'", v.text);
            return -1;
    }
}

}  // namespace

int qc_build_set(QpcPredicate *predicate, const QcSetValue *values, int32_t count) {
    if (predicate == nullptr || predicate->left == nullptr || values == nullptr || count <= 0)
        return -1;
    QpRds *store = set_store(predicate, values, count);
    if (store == nullptr) return -1;
    // The rows are made first, put in key order once and appended: inserting each in order
    // would move the index for every value of a descending list.
    const size_t size = static_cast<size_t>(store->row_size);
    std::vector<unsigned char> rows;
    std::vector<int32_t> order;
    try {
        rows.resize(size * static_cast<size_t>(count));
        order.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc &) {
        qc_error("Out of memory for the set of values");
        return -1;
    }
    int result = 0;
    for (int32_t i = 0; i < count; ++i) {
        unsigned char *row = rows.data() + size * order.size();
        const int made = value_row(predicate, store, values[i], row);
        if (made < 0) result = -1;
        if (made > 0) order.push_back(static_cast<int32_t>(order.size()));
    }
    auto row_of = [&](int32_t n) { return rows.data() + size * static_cast<size_t>(n); };
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return rds_compare_rows(store, row_of(a), row_of(b), nullptr, nullptr, store->key_list) < 0;
    });
    if (rds_reserve_index(store, static_cast<int32_t>(order.size())) != 0) {
        qc_error("Out of memory for the set of values");
        return -1;
    }
    for (const int32_t n : order) {
        if (rds_insert_at(store, row_of(n), store->tot_entry, 0) != 0) {
            qc_error("Out of memory for the set of values");
            return -1;
        }
    }
    return result;
}
