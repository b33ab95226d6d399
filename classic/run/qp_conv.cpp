// Type mapping and value conversion of the classic engine.
#include "classic/run/qp_conv.h"
#include "dbclient/dd_value_kinds.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "classic/model/qc_error.h"
#include "classic/model/qc_query.h"
#include "classic/run/qp_oper.h"
#include "rowstore/qp_trace.h"
#include "dbclient/c_search_index.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_bytes.h"
#include "platform/al_mem.h"
#include "platform/al_numtext.h"
#include "zdb_numbers.h"

namespace {

// A double converted toward zero, clamped to the range of long (NaN gives 0).
long truncate_double(double v) {
    // NaN has to be caught first: both range tests below are false for it, and casting it to long
    // is undefined.
    if (std::isnan(v)) return 0;
    // Where long has 64 bits, LONG_MAX becomes 2^63 as a double, one more than long can hold. The
    // test must therefore be >= and not >, or the cast would overflow at exactly that value.
    if (v >= static_cast<double>(LONG_MAX)) return LONG_MAX;
    if (v <= static_cast<double>(LONG_MIN)) return LONG_MIN;
    return static_cast<long>(v);
}

// The element list of a QPC_COMBINED operand is its record itself; that of a QPC_COMB_COL sits one
// step deeper, in the column's record. Null means another kind of operand or no list.
const QpOperandList *combined_list(const QpOperand *op) {
    if (op == nullptr) return nullptr;
    if (op->kind == QPC_COMBINED) return static_cast<const QpOperandList *>(op->value.record);
    if (op->kind == QPC_COMB_COL) {
        const auto *c = static_cast<const QpCombColumn *>(op->value.record);
        return c != nullptr ? c->elements : nullptr;
    }
    return nullptr;
}

bool is_combined(const QpOperand *op) {
    return op != nullptr && (op->kind == QPC_COMBINED || op->kind == QPC_COMB_COL);
}

// Rewrites the operand in place. The domain is gone afterwards, so enum_domain_ok has to run
// before this.
void enum_to_long(QpOperand *op) {
    if (op == nullptr || op->kind != QP_ENUM) return;
    const auto *e = static_cast<const QpEnumConstant *>(op->value.record);
    op->kind = QP_LONG;
    op->value.lng = e != nullptr ? static_cast<long>(e->value) : 0;
}

// An enumeration constant facing a column of an enumeration or set type must be of its domain.
bool enum_domain_ok(const QpOperand *constant, const QpOperand *column) {
    // Only a constant on the first side and a column on the second are judged; any other pair
    // passes. The caller therefore asks twice, with the sides swapped.
    if (constant->kind != QP_ENUM || column->kind != QPC_COL) return true;
    const auto *use = static_cast<const QpcColUse *>(column->value.record);
    const dd_column *c = use != nullptr ? use->column : nullptr;
    if (c == nullptr || (c->type != 11 && c->type != 12)) return true;
    const auto *e = static_cast<const QpEnumConstant *>(constant->value.record);
    // Domains are compared by address, so both sides must point to the same dictionary domain; an
    // equal name is not enough.
    if (e != nullptr && e->domain == c->domain) return true;
    qc_error("Incompatible domains %s and %s (column %s)\n",
             e != nullptr && e->domain != nullptr ? e->domain->name : "??",
             c->domain != nullptr ? c->domain->name : "??", qp_column_name(c));
    return false;
}

// Reports an operand whose type cannot take part in a comparison or an assignment.
void report_untyped(const QpOperand *op) {
    const dd_column *c = nullptr;
    if (op != nullptr && op->kind == QPC_COL && op->value.record != nullptr)
        c = static_cast<const QpcColUse *>(op->value.record)->column;
    else if (op != nullptr && op->kind == QPC_HAVING && op->value.record != nullptr)
        c = static_cast<const QpcFunction *>(op->value.record)->column;
    if (c != nullptr)
        qc_error("Column '%s' of type %d can not be compared or assigned", c->full_name, c->type);
    else
        qc_error("Operand of type %d can not be compared or assigned",
                 op != nullptr ? op->kind : 0);
}

// True while no type has been declared or inferred. qp_check_simple_types fills in declared_type
// for such a variable, after which this answers false.
bool untyped_hostvar(const QpOperand *op) {
    if (op == nullptr || op->kind != QPC_HOSTVAR) return false;
    const auto *h = static_cast<const QpcHostvarEntry *>(op->value.record);
    return h != nullptr && (h->declared_type == 0 || h->declared_type == QP_TYPE_UNKNOWN);
}

int add_company(QpRds *store, long number) {
    // The row is the four-byte image of one lng column, which is why qp_compnr_values insists on
    // that column type. Company 300 is stored as 00 00 01 2C.
    unsigned char row[4];
    al_put_be32(row, static_cast<uint32_t>(number));
    // An indexed store must stay in order, so its rows go through the sorted insert; a plain one
    // just grows at the end.
    if (store->flags & RDS_INDEXED) return rds_insert_sorted(store, row);
    return rds_add_row(store, row);
}

// "ddd,ddd,...": three digits per number, commas between.
int add_company_text(QpRds *store, const char *text) {
    const char *p = text;
    for (;;) {
        // The tests run from left to right and stop at the first failure, so a text that ends
        // early is refused at its terminator and nothing behind it is read.
        if (!(p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9' && p[2] >= '0' &&
              p[2] <= '9') ||
            (p[3] != ',' && p[3] != 0)) {
            qc_error("Incorrect format for companynr specification: '%s'", text);
            return -1;
        }
        // For "001,250" the first pass adds 1, the step of 4 lands on the '2', and the second pass
        // adds 250 and ends at the terminator. Numbers added before a bad group stay in the store.
        if (add_company(store, (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0')) != 0)
            return -1;
        if (p[3] == 0) return 0;
        p += 4;
    }
}

// Adds what one value operand stands for: a text or a set may give several companies, a long gives
// exactly one. Other kinds, and an absent operand, are refused.
int add_company_value(QpRds *store, const QpOperand *v) {
    const int kind = v != nullptr ? v->kind : 0;
    switch (kind) {
        case QP_STRING:
            return add_company_text(store, v->value.str != nullptr ? v->value.str : "");
        case QP_LONG:
            return add_company(store, v->value.lng);
        case QP_SET: {
            auto *set = static_cast<QpRds *>(v->value.record);
            // Only the first column of the set is read, and its type must lie in the range from
            // RDS_CHR to RDS_LNG, because rds_get_long fetches it below.
            if (set == nullptr || set->column_count < 1 || set->columns[0].type < RDS_CHR ||
                set->columns[0].type > RDS_LNG) {
                qc_error("Expected SetOfLONG for compnr\n");
                return -1;
            }
            // The set may have been read before, so the walk starts from its first row; the rewind
            // after the loop leaves it ready for the next reader.
            rds_rewind(set);
            // A scratch row, given back after the walk (a row of the compile group stayed there).
            std::vector<unsigned char> buffer(
                static_cast<size_t>(set->row_size > 0 ? set->row_size : 1));
            unsigned char *row = buffer.data();
            int r;
            while ((r = rds_fetch_next(set, row)) == 0)
                if (add_company(store, rds_get_long(&set->columns[0], row)) != 0) return -1;
            rds_rewind(set);
            // The loop stops on any nonzero result. Only 1 means that the rows ran out; any other
            // value is a failed fetch.
            return r == 1 ? 0 : -1;
        }
        default:
            qc_error("Expected LONG for compnr, found type %d\n", kind);
            return -1;
    }
}

}  // namespace

const char *qp_column_name(const dd_column *column) {
    if (column == nullptr) return "";
    // The cut is at the first point: "tab.col" gives "col", and "a.b.c" would give "b.c". The
    // result points into full_name and lives as long as the column does.
    const char *dot = std::strchr(column->full_name, '.');
    return dot != nullptr ? dot + 1 : column->full_name;
}

int zdbtype_to_qpctype(int dd_type) {
    const DdTypeInfo &info = dd_type_info(dd_type);
    if (info.whole_number()) return QP_LONG;
    if (info.kind == DdValueKind::real) return QP_DOUBLE;
    if (info.kind == DdValueKind::text) return QP_STRING;
    std::fprintf(stderr, "Undefined type %d in zdbtype_to_qpctype\n", dd_type);
    return 0;
}

int qc_dd_type_detail(int dd_type) {
    // These two types are settled before the kind table is asked, because its answers lead only to
    // the integer, floating and plain text details.
    if (dd_type == DD_TYPE_COMBINED) return QP_TYPE_COMBINED;
    if (dd_type == DD_TYPE_MBSTRING) return QP_TYPE_TEXT14;
    const DdTypeInfo &info = dd_type_info(dd_type);
    if (info.whole_number()) return QP_TYPE_INTEGER;
    if (info.kind == DdValueKind::real) return QP_TYPE_FLOATING;
    if (info.kind == DdValueKind::text) return QP_TYPE_TEXT;
    qp_illegal("qp_conv.c", __LINE__);
    return QP_TYPE_ERROR;
}

// Comparison works on classes, so an integer may meet a floating value and either text form the
// other. A value that is already a class passes unchanged, which matters for host variables whose
// declared_type was inferred as a class.
int qp_type_class(int detail) {
    if (detail == QP_TYPE_INTEGER || detail == QP_TYPE_FLOATING) return QP_TYPE_NUMBER;
    if (detail == QP_TYPE_TEXT14 || detail == QP_TYPE_TEXT) return QP_TYPE_STRING;
    return detail;
}

int get_qp_type_detail(QpOperand *operand) {
    if (operand == nullptr) return QP_TYPE_UNKNOWN;
    switch (operand->kind) {
        // These operands have no type of their own to compare. Unknown makes qp_check_simple_types
        // accept them against any side whose type is not an error.
        case 0:
        case QP_SET:
        case QPC_SUBQUERY:
            return QP_TYPE_UNKNOWN;
        case QP_STRING:
            return QP_TYPE_TEXT14;
        case QP_LONG:
        case QP_ENUM:
        case QPC_COMPNR_TBL:
        case QP_COMPNR_OPER:
            return QP_TYPE_INTEGER;
        case QP_DOUBLE:
            return QP_TYPE_FLOATING;
        case QP_SUBEXPR: {
            const auto *n = static_cast<const QpSubexprNode *>(operand->value.record);
            return n != nullptr ? n->type : QP_TYPE_UNKNOWN;
        }
        case QPC_HAVING: {
            const auto *f = static_cast<const QpcFunction *>(operand->value.record);
            // Function 2 (COUNT) gives an integer whatever it counts, so it is answered before the
            // column is looked at and needs none.
            if (f != nullptr && f->function == 2) return QP_TYPE_INTEGER;
            if (f == nullptr || f->column == nullptr) break;
            return qc_dd_type_detail(f->column->type);
        }
        case QPC_COL: {
            const auto *u = static_cast<const QpcColUse *>(operand->value.record);
            if (u == nullptr || u->column == nullptr) break;
            return qc_dd_type_detail(u->column->type);
        }
        case QPC_HOSTVAR: {
            const auto *h = static_cast<const QpcHostvarEntry *>(operand->value.record);
            // The declared type may be a detail or, once qp_check_simple_types has inferred it, a
            // class; callers that need a class pass it through qp_type_class.
            if (h == nullptr || h->declared_type == 0) return QP_TYPE_UNKNOWN;
            return h->declared_type;
        }
        case QPC_COMB_COL:
        case QPC_COMBINED:
            return QP_TYPE_COMBINED;
        default:
            break;
    }
    // Reached by an unexpected kind and by a column or aggregate without its dictionary column.
    // The condition is traced and the answer is unknown, so no type mismatch is reported on top of
    // it.
    qp_trace(0, "Unexpected type %d in get_qp_type_detail()\n", operand->kind);
    qp_illegal("qp_conv.c", __LINE__);
    return QP_TYPE_UNKNOWN;
}

long get_long_value(const QpOperand *operand) {
    if (operand != nullptr && operand->kind == QP_LONG) return operand->value.lng;
    if (operand != nullptr && operand->kind == QP_DOUBLE && operand->value.dbl != nullptr)
        return truncate_double(operand->value.dbl->value);
    // -1 can also be a genuine value, so only the qc_error report marks the failure.
    qc_error("Illegal type %d for get_long_value", operand != nullptr ? operand->kind : 0);
    return -1;
}

double get_dbl_value(const QpOperand *operand, int *digits) {
    if (operand != nullptr && operand->kind == QP_LONG) {
        if (digits != nullptr) *digits = 6;
        return static_cast<double>(operand->value.lng);
    }
    if (operand != nullptr && operand->kind == QP_DOUBLE && operand->value.dbl != nullptr) {
        if (digits != nullptr) *digits = operand->value.dbl->digits;
        return operand->value.dbl->value;
    }
    // `digits` is left untouched on this path, so a caller that goes on must have set it
    // beforehand.
    qc_error("Illegal type %d for get_dbl_value", operand != nullptr ? operand->kind : 0);
    return -1.0;
}

int qp_compare_doubles(int digits, double a, double b) {
    if (digits < 0) digits = 6;
    // Rounding comes before comparing, so differences below the precision vanish: with 2 digits,
    // 1.001 and 1.004 both become 1.00 and compare equal, while 1.006 becomes 1.01 and is larger
    // than 1.001.
    const double ra = round_double_default(a, digits);
    const double rb = round_double_default(b, digits);
    return ra > rb ? 1 : ra < rb ? -1 : 0;
}

int qp_check_operand_types(QpOperand *left, QpOperand *right, int report) {
    const bool lc = is_combined(left), rc = is_combined(right);
    if (lc && rc) {
        const QpOperandList *l = combined_list(left), *r = combined_list(right);
        if (l == nullptr || r == nullptr) return 1;
        // Elements are paired by position up to the end of the shorter list; surplus elements are
        // not looked at. The call recurses, so an element may itself be combined. Pairs accepted
        // before a failing one keep their resolved constants and inferred types.
        for (int32_t i = 0; i < l->count && i < r->count; ++i)
            if (!qp_check_operand_types(l->items[i], r->items[i], report)) return 0;
        return 1;
    }
    if (lc != rc) {
        if (report) qc_error("Type mismatch: combined and non-combined");
        return 0;
    }
    return qp_check_simple_types(left, right, report);
}

int qp_check_simple_types(QpOperand *left, QpOperand *right, int report) {
    // An expression is checked through its operands: for (a + b) = c, first a against c, then b
    // against c. The loop opens the first side that is an expression, and the recursive calls open
    // the other one when their turn comes.
    for (int side = 0; side < 2; ++side) {
        QpOperand *op = side == 0 ? left : right;
        if (op == nullptr || op->kind != QP_SUBEXPR) continue;
        const auto *n = static_cast<const QpSubexprNode *>(op->value.record);
        if (n == nullptr) return 1;
        QpOperand *first = n->operands[0];
        int ok = side == 0 ? qp_check_simple_types(first, right, report)
                           : qp_check_simple_types(left, first, report);
        // The second operand of a subscript is a position, not part of the value compared, so it
        // must not be matched against the other side's type.
        if (ok && n->oper != QP_OP_SUBSCRIPT && n->operands[1] != nullptr)
            ok = side == 0 ? qp_check_simple_types(n->operands[1], right, report)
                           : qp_check_simple_types(left, n->operands[1], report);
        return ok;
    }
    const int ld = get_qp_type_detail(left), rd = get_qp_type_detail(right);
    if (ld == QP_TYPE_ERROR || rd == QP_TYPE_ERROR) {
        if (report) report_untyped(ld == QP_TYPE_ERROR ? left : right);
        return 0;
    }
    const int lc = qp_type_class(ld), rc = qp_type_class(rd);
    if (lc == QP_TYPE_UNKNOWN || rc == QP_TYPE_UNKNOWN) {
        // The untyped host variable takes the class of the other side: facing an integer column it
        // becomes QP_TYPE_NUMBER. Later checks then see that class, so the same variable facing a
        // text is refused. If both sides are unknown, nothing is inferred.
        if (lc == QP_TYPE_UNKNOWN && untyped_hostvar(left) &&
            (rc == QP_TYPE_STRING || rc == QP_TYPE_NUMBER))
            static_cast<QpcHostvarEntry *>(left->value.record)->declared_type =
                static_cast<uint8_t>(rc);
        else if (rc == QP_TYPE_UNKNOWN && untyped_hostvar(right) &&
                 (lc == QP_TYPE_STRING || lc == QP_TYPE_NUMBER))
            static_cast<QpcHostvarEntry *>(right->value.record)->declared_type =
                static_cast<uint8_t>(lc);
        return 1;
    }
    if (lc != rc) {
        if (report) qc_error("Type incompatibility: %s and %s", qp_type_name(rc), qp_type_name(lc));
        return 0;
    }
    // Domains are checked while the enumeration constants still carry them; the conversion below
    // would discard them.
    if (left != nullptr && right != nullptr) {
        if (!enum_domain_ok(left, right) || !enum_domain_ok(right, left)) return 0;
    }
    // From here on both constants are plain longs. This happens only after every check has passed,
    // so a refused pair keeps its enumeration constants.
    enum_to_long(left);
    enum_to_long(right);
    return 1;
}

int qc_check_subscript(const QpSubexprNode *node) {
    if (node == nullptr) return 0;
    QpOperand *op = node->operands[0];
    const dd_column *col = nullptr;
    if (op != nullptr && op->kind == QPC_COL && op->value.record != nullptr)
        col = static_cast<const QpcColUse *>(op->value.record)->column;
    const char *name = col != nullptr ? qp_column_name(col) : "-";
    // A string constant has no column, so it counts as no array and can take only the form without
    // operands[2].
    const bool array = col != nullptr && (col->flags & DD_COL_ARRAY) != 0;
    const bool second = node->operands[2] != nullptr, size = node->operands[3] != nullptr;
    // Strings come first because they may be cut without being arrays. Only an array column of
    // strings may also carry operands[2]; for a plain string column it is refused.
    if ((col != nullptr && col->type == 6) || (op != nullptr && op->kind == QP_STRING)) {
        if (!second || array) return QP_TYPE_STRING;
        qc_error("Subscript for non-array column (%s) not allowed", name);
        return 0;
    }
    // What remains is not a string, so only a simple subscript is possible, and the test below
    // demands an array for it.
    if (size || second) {
        qc_error("Substring for non-string column (%s) not allowed", name);
        return 0;
    }
    if (!array) {
        qc_error("Subscript for non-array column (%s) not allowed", name);
        return 0;
    }
    // An element has the same type as its column, so the detail of the unsubscripted operand is
    // the answer.
    return get_qp_type_detail(op);
}

int zdbcol_to_iqcol(int wanted_kind, int length, QpOperand *operand, const unsigned char *bytes,
                    int dd_type, void *buffer) {
    if (operand == nullptr) return -1;
    // A missing value is a success, not an error, and it fits every wanted kind; callers have to
    // look at the operand's kind before they read its value.
    if (bytes == nullptr) {
        operand->kind = QP_NULL_VALUE;
        operand->value.record = nullptr;
        return 0;
    }
    const bool want_long = wanted_kind == QP_LONG, want_double = wanted_kind == QP_DOUBLE;
    const bool natural = wanted_kind == 0;
    bool have = false;
    long lng = 0;
    double dbl = 0;
    bool as_double = false;
    const DdTypeInfo &info = dd_type_info(dd_type);
    if (info.whole_number()) {
        // A byte converts to anything but a real; the wider numbers to a whole number, a real or
        // their natural kind.
        const bool allowed = info.width == 1 ? !want_double : want_long || want_double || natural;
        if (allowed) {
            have = true;
            // Both forms are prepared here, and as_double picks one at the end. The natural kind
            // of a whole number is long, so only an explicit wish for QP_DOUBLE gives a double.
            lng = dd_whole_number_at(bytes, info.width);
            as_double = want_double;
            dbl = static_cast<double>(lng);
        }
    } else if (info.kind == DdValueKind::real) {
        if (want_long || want_double || natural) {
            have = true;
            // The reverse of the whole numbers: a real stays a double unless a long is asked for,
            // and then it is truncated, so 2.9 gives 2 and -2.9 gives -2.
            dbl = dd_real_at(bytes, info.width);
            as_double = !want_long;
            lng = truncate_double(dbl);
        }
    } else if (info.kind == DdValueKind::text) {
        // Text is delivered only as its natural kind. A wish for a number falls through to the
        // refusal below, as no parsing is done here.
        if (natural) {
            if (length <= 0) {
                std::fprintf(stderr, "Size = 0 in zdbcol_to_iqcol\n");
                return -1;
            }
            {
                char *text = buffer != nullptr ? static_cast<char *>(buffer)
                                               : static_cast<char *>(qp_alloc(length + 1));
                if (text == nullptr) return -1;
                // Exactly `length` bytes are copied, padding included, and the terminator goes
                // into the extra byte, which is why a caller's buffer needs length + 1.
                std::memcpy(text, bytes, static_cast<size_t>(length));
                text[length] = 0;
                operand->kind = QP_STRING;
                operand->value.str = text;
            }
            return 0;
        }
    }
    // Comes here for a type of no known kind, a one-byte number wanted as a double, a text wanted
    // as a number, or an unsupported wanted kind.
    if (!have) {
        qc_error("Converting dbs type %d to qp type %d not allowed\n", dd_type, wanted_kind);
        return -1;
    }
    if (!as_double) {
        operand->kind = QP_LONG;
        operand->value.lng = lng;
        return 0;
    }
    auto *rec = buffer != nullptr ? static_cast<QpDouble *>(buffer)
                                  : static_cast<QpDouble *>(qp_alloc(sizeof(QpDouble)));
    if (rec == nullptr) return -1;
    // The column's size is stored as the digits, and get_dbl_value later hands it out as such.
    rec->digits = static_cast<uint8_t>(length);
    rec->rounding = 1;
    rec->value = dbl;
    operand->kind = QP_DOUBLE;
    operand->value.dbl = rec;
    return 0;
}

int qp_func_to_rds_func(int function, const dd_column *column) {
    switch (function) {
        case 2:
            return 7;
        case 3:
            return 1;
        case 4:
            return 2;
        case 5:
        case 6: {
            // Functions 5 and 6 have separate codes for real columns (types 4 and 5): function 5
            // gives 6 over type 4 but 5 over type 1, and function 6 gives 4 or 3.
            const bool floating = column != nullptr && (column->type == 4 || column->type == 5);
            // The condition is only recorded; the code for a column that is not real is still
            // returned.
            if (column == nullptr || column->type < 1 || column->type > 14)
                qp_illegal("qp_conv.c", __LINE__);
            if (function == 5) return floating ? 6 : 5;
            return floating ? 4 : 3;
        }
        case 7:
            return 10;
        default:
            return 0;
    }
}

int qp_compnr_values(QpRds *store, QpOperand *list) {
    if (store == nullptr || store->column_count < 1 || store->columns[0].type != RDS_LNG) {
        qp_illegal("qp_conv.c", __LINE__);
        return -1;
    }
    // An operand of another kind is a single value and is added directly. A null list goes on to
    // the loop, adds nothing and returns 0.
    if (list != nullptr && list->kind != QP_COMPNR_OPER) return add_company_value(store, list);
    // The link to the next operand is kept in the record, not in the operand, so an operand
    // without a record ends the walk.
    for (QpOperand *op = list; op != nullptr;) {
        const auto *rec = static_cast<const QpCompnrOper *>(op->value.record);
        if (rec == nullptr) break;
        // The first failure stops the walk, and companies added up to then remain in the store.
        if (add_company_value(store, rec->value) != 0) return -1;
        op = rec->next;
    }
    return 0;
}

int qc_add_index_hint(QpcHints *hints, QpcTable *table, int direction, const int *numbers,
                      int count) {
    if (hints == nullptr || table == nullptr || count < 0) {
        qp_illegal("qp_conv.c", __LINE__);
        return -1;
    }
    // Checked before anything is allocated or linked, so a refused hint leaves `hints` as it was.
    if (count > 4) {
        qc_error("Only %d index hints allowed per table", 4);
        return -1;
    }
    auto *hint = static_cast<QpcIndexHint *>(qp_alloc(sizeof(QpcIndexHint)));
    if (hint == nullptr) return -1;
    hint->table = table;
    for (int i = 0; i < count; ++i) hint->numbers[i] = static_cast<uint8_t>(numbers[i]);
    hint->count = static_cast<uint8_t>(count);
    hint->direction = static_cast<uint8_t>(direction);
    // `tail` points at the link to be filled, be it the list head or the last hint's next, so an
    // empty list needs no special case and hints keep the order in which they were given.
    QpcIndexHint **tail = &hints->index_hints;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = hint;
    hints->flags |= 0x1;
    return 0;
}

int qc_search_mode(QpOperand *operand) {
    QpcColUse *use = nullptr;
    if (operand != nullptr && operand->kind == QPC_COL)
        use = static_cast<QpcColUse *>(operand->value.record);
    else if (operand != nullptr && operand->kind == QPC_COMB_COL &&
             operand->value.record != nullptr) {
        // A combined column wraps an ordinary column operand; the search data is stored on that
        // operand's column use.
        const QpOperand *col = static_cast<QpCombColumn *>(operand->value.record)->column;
        if (col != nullptr && col->kind == QPC_COL)
            use = static_cast<QpcColUse *>(col->value.record);
    }
    if (use == nullptr || use->column == nullptr || use->table == nullptr) {
        qp_illegal("qp_conv.c", __LINE__);
        return -1;
    }
    // choose_search_index gets its columns as a null-terminated list, so a lone column is given a
    // terminator here.
    dd_column *single[2] = {use->column, nullptr};
    dd_column **list = single;
    // A column of type 13 stands for several columns, so it is replaced by the list of its parts
    // before an index is chosen.
    if (use->column->type == 13) {
        list = key_part_columns(nullptr, single);
        if (list == nullptr) return -1;
    }
    dd_key *key = nullptr;
    int rank = SEARCH_RANK_NONE, count = 0;
    choose_search_index(use->table->dd, &key, list, &rank, &count);
    // Only a list obtained from key_part_columns is freed; `single` lives on the stack.
    if (list != single) al_free(list);
    use->search_set = 1;
    use->search_mode = static_cast<int8_t>(rank);
    // Index 0 records that no key was chosen.
    use->search_index = static_cast<int16_t>(key != nullptr ? key->number : 0);
    use->search_equal = static_cast<int16_t>(count);
    if (qp_trace_flags & QP_TRACE_ERRORS)
        qp_trace(0, "Srch mode for %s: index %d mode %d eq %d\n", use->column->full_name,
                 use->search_index, use->search_mode, use->search_equal);
    return 0;
}

// Modes 3 and 4 share class 5, so the mode cannot be recovered from the class.
int qc_search_class(int mode) {
    switch (mode) {
        case 1:
            return 3;
        case 2:
            return 4;
        case 3:
        case 4:
            return 5;
        case 5:
            return 6;
        default:
            qp_illegal("qp_conv.c", __LINE__);
            return 8;
    }
}
