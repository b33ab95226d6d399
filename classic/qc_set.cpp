// The value sets of IN lists: each written value becomes one row of a one-column row data store
// typed after the left operand of the IN predicate.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "classic/qc_error.h"
#include "classic/qc_parse.h"
#include "classic/qc_scan.h"
#include "classic/qp_conv.h"
#include "classic/qp_rds.h"
#include "dbclient/c_domain.h"
#include "zdb_dd.h"

namespace {

// The value kind and width of the set that `left` is compared with, or false after a message.
// Columns give their mapped type and size (4 for integers, 8 for doubles); literals their own kind
// (a string its length). Any other operand is typed by the first value written, since its own
// type is not known before execution.
bool set_type(const QpOperand *left, int token, const char *text, int32_t *kind, int32_t *width) {
    switch (left->kind) {
        case QPC_COL: {
            const dd_column *c = static_cast<const QpcColUse *>(left->value.record)->column;
            *kind = c->type != DD_TYPE_COMBINED ? zdbtype_to_qpctype(c->type) : 0;
            *width = *kind == QP_LONG ? 4 : *kind == QP_DOUBLE ? 8 : c->size;
            if (*kind != 0) return true;
            qc_error("Illegal operand (type %d) in set predicate", left->kind);
            return false;
        }
        case QP_STRING:
            *kind = QP_STRING;
            *width = static_cast<int32_t>(std::strlen(left->value.str));
            return true;
        case QP_LONG:
            *kind = QP_LONG;
            *width = 4;
            return true;
        case QP_DOUBLE:
            *kind = QP_DOUBLE;
            *width = 8;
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
            break;
    }
    switch (token) {
        case QC_TOK_STRING:
            *kind = QP_STRING;
            *width = static_cast<int32_t>(std::strlen(text));
            break;
        case QC_TOK_REAL:
            *kind = QP_DOUBLE;
            *width = 8;
            break;
        default:
            *kind = QP_LONG;
            *width = 4;
            break;
    }
    return true;
}

// The store of the predicate's set, made on the first value.
QpRds *set_store(QpcPredicate *predicate, int token, const char *text) {
    if (predicate->right != nullptr && predicate->right->kind == QP_SET)
        return static_cast<QpRds *>(predicate->right->value.record);
    int32_t kind = 0, width = 0;
    if (!set_type(predicate->left, token, text, &kind, &width)) return nullptr;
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
    const dd_column *c = left->kind == QPC_COL
                             ? static_cast<const QpcColUse *>(left->value.record)->column
                             : nullptr;
    if (c == nullptr || c->domain != domain) {
        qc_error("Invalid enum set elt: '%s'", name);
        return false;
    }
    *value = static_cast<long>(constant);
    return true;
}

}  // namespace

void qc_build_set(int token, const char *text, QpcPredicate *predicate) {
    if (predicate == nullptr || predicate->left == nullptr || text == nullptr) return;
    QpRds *store = set_store(predicate, token, text);
    if (store == nullptr) return;
    const QpRdsColumn &column = store->columns[0];
    const int kind = value_kind_of(store);
    std::vector<unsigned char> row(static_cast<size_t>(store->row_size), 0);
    switch (token) {
        case QC_TOK_IDENT: {
            long value = 0;
            if (!enum_value(predicate->left, text, &value)) return;
            if (kind == QP_STRING) {
                qc_error("Type incompatibility for %s (type %d expected [NUMBER])", "set", kind);
                return;
            }
            if (kind == QP_DOUBLE)
                rds_set_double(&column, row.data(), static_cast<double>(value));
            else
                rds_set_long(&column, row.data(), value);
            break;
        }
        case QC_TOK_STRING: {
            if (kind != QP_STRING) {
                qc_error("Type incompatibility for %s (type %d expected [STRING])", "set", kind);
                return;
            }
            size_t length = std::strlen(text);
            // A value longer than the column (trailing blanks aside) equals no value of it: it
            // adds nothing, where cutting it to the width would make it match a different value.
            while (length > column.size && text[length - 1] == ' ') --length;
            if (length > column.size) return;
            std::memset(row.data() + column.offset, ' ', column.size);
            std::memcpy(row.data() + column.offset, text, length);
            break;
        }
        case QC_TOK_INTEGER:
        case QC_TOK_REAL: {
            if (kind == QP_STRING) {
                qc_error("Type incompatibility for %s (type %d expected [NUMBER])", "set", kind);
                return;
            }
            const double number = std::strtod(text, nullptr);
            if (kind == QP_DOUBLE)
                rds_set_double(&column, row.data(), number);
            else
                rds_set_long(&column, row.data(),
                             token == QC_TOK_INTEGER ? std::strtol(text, nullptr, 10)
                                                     : static_cast<long>(number));
            break;
        }
        default:
            qc_error("Invalid set element: '%s'", text);
            return;
    }
    if (rds_insert_sorted(store, row.data()) != 0) qc_error("Out of memory for the set of values");
}
