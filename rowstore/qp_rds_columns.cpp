// Columns of the row data store: descriptors from the data dictionary, the stores made for a
// table, a key and a single value, and reading, writing and converting column values.
#include <climits>
#include <cmath>
#include <vector>

#include "dbclient/dd_value_kinds.h"
#include "rowstore/rds_hooks.h"
#include "rowstore/qp_rds_internal.h"
#include "rowstore/qp_trace.h"
#include "platform/al_mem.h"
#include "zdb_dd.h"
#include "zdb_numbers.h"

using namespace qprds;

namespace {

// Builds row store descriptors from dictionary columns or type classes, makes a one-column store
// for a single value, and reads, writes, converts and fills column values in decoded rows. A
// descriptor steers this work: its column starts at row + offset and holds depth elements of size
// bytes. The numeric getters and setters go through element_value, element_long and put_element,
// while operand calls meet in operand_of, which picks the operand's kind with rds_value_kind.
// Misuse is mostly reported through ILLEGAL, after which the function returns its own failure
// value.
#define ILLEGAL() qp_illegal(kSource, __LINE__)

constexpr int kMaxColumns = INT16_MAX;

long double_to_long(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(LONG_MAX)) return LONG_MAX;
    if (v <= static_cast<double>(LONG_MIN)) return LONG_MIN;
    return static_cast<long>(v);
}

bool numeric(int32_t type) {
    return type >= RDS_CHR && type <= RDS_DBL;
}

// Reads element e of a numeric column as a double, or as a long when `as_long`.
double element_value(const QpRdsColumn &c, const unsigned char *p) {
    switch (c.type) {
        case RDS_CHR:
            return *p;
        case RDS_SHT:
            // The cast to int16_t brings back the sign that get16 drops: bytes FF FE read as 65534
            // and become -2. RDS_CHR above has no such cast and reads as 0 to 255.
            return static_cast<int16_t>(get16(p));
        case RDS_LNG:
            return static_cast<int32_t>(get32(p));
        case RDS_FLT:
            return float_out(p);
        default:
            return double_out(p);
    }
}

long element_long(const QpRdsColumn &c, const unsigned char *p) {
    switch (c.type) {
        case RDS_CHR:
            return *p;
        case RDS_SHT:
            return static_cast<int16_t>(get16(p));
        case RDS_LNG:
            return static_cast<int32_t>(get32(p));
        default:
            return double_to_long(element_value(c, p));
    }
}

// is_real says whether real or integer counts; the other is ignored. Integer columns keep just the
// low bytes of v, so 300 written to an RDS_CHR column is stored as 44 (300 - 256), without an
// error.
void put_element(const QpRdsColumn &c, unsigned char *p, long integer, double real, bool is_real) {
    const long v = is_real ? double_to_long(real) : integer;
    switch (c.type) {
        case RDS_CHR:
            *p = static_cast<unsigned char>(v);
            break;
        case RDS_SHT:
            put16(p, static_cast<uint32_t>(v));
            break;
        case RDS_LNG:
            put32(p, static_cast<uint32_t>(v));
            break;
        case RDS_FLT:
            float_in(is_real ? real : static_cast<double>(integer), p);
            break;
        default:
            double_in(is_real ? real : static_cast<double>(integer), p);
            break;
    }
}

bool column_in_range(const QpRds *s, int32_t column) {
    if (column >= 0 && column < s->column_count) return true;
    rds_report("RdsId out of range: %d (nr_cols %d)\n", column, s->column_count);
    return false;
}

// Fills an operand from column `c` of store `s`; `allocate` lets it make a missing record or
// buffer.
int operand_of(const QpRds *s, const QpRdsColumn &c, const unsigned char *row, QpOperand *op,
               bool allocate) {
    switch (rds_value_kind(c.type)) {
        case QP_LONG:
            op->kind = QP_LONG;
            op->value.lng = rds_get_long(&c, row);
            return 0;
        case QP_DOUBLE: {
            QpDouble *d = op->value.dbl;
            // With allocate set, a record is made only when the operand does not already hold a
            // double, so an operand passed again for the next row reuses its record. Without it
            // the kind is not consulted, and the caller must have set value.dbl beforehand.
            if (allocate && (op->kind != QP_DOUBLE || d == nullptr)) {
                d = static_cast<QpDouble *>(
                    al_alloc(sizeof(QpDouble), AL_BY_ID | AL_ZERO, s->group, nullptr));
                if (d == nullptr) return -1;
                d->digits = 255;
                d->rounding = 1;
            }
            if (d == nullptr) {
                ILLEGAL();
                return -1;
            }
            d->value = rds_get_double(&c, row);
            op->kind = QP_DOUBLE;
            op->value.dbl = d;
            return 0;
        }
        case QP_STRING: {
            // All elements are taken as one run of bytes, plus a closing zero. A buffer that is
            // reused or supplied by the caller must hold that many: size 10 and depth 3 need 31
            // bytes.
            const int32_t w = width(c);
            char *text = op->value.str;
            if (allocate && (op->kind != QP_STRING || text == nullptr)) {
                text = static_cast<char *>(al_alloc(w + 1, AL_BY_ID, s->group, nullptr));
                if (text == nullptr) return -1;
            }
            if (text == nullptr) {
                ILLEGAL();
                return -1;
            }
            std::memcpy(text, row + c.offset, static_cast<size_t>(w));
            text[w] = 0;
            op->kind = QP_STRING;
            op->value.str = text;
            return 0;
        }
        default:
            ILLEGAL();
            return -1;
    }
}

// Fills an operand from a column; `allocate` lets it make a missing record or buffer.
int column_operand(const QpRds *s, const unsigned char *row, int32_t column, QpOperand *op,
                   bool allocate) {
    if (s == nullptr || row == nullptr || op == nullptr || !column_in_range(s, column)) return -1;
    return operand_of(s, s->columns[column], row, op, allocate);
}

// The store type and element size of the numbers of dictionary type `type` in `d` (a type class,
// 1 to 5, names the number type of the same code); false, `d` untouched, for a type whose values
// are no numbers.
bool number_column(int32_t type, QpRdsColumn *d) {
    const DdTypeInfo &info = dd_type_info(type);
    if (info.whole_number()) {
        d->type = info.width == 1 ? RDS_CHR : info.width == 2 ? RDS_SHT : RDS_LNG;
    } else if (info.kind == DdValueKind::real) {
        d->type = info.width == 4 ? RDS_FLT : RDS_DBL;
    } else {
        return false;
    }
    d->size = static_cast<uint16_t>(info.width);
    return true;
}

}  // namespace

// The result is the offset just past the column, so columns can be laid out one after another by
// feeding it into the next call: a 4-byte type at offset 8 returns 12. On failure out stays as it
// was.
int32_t rds_column_desc_of_class(QpRdsColumn *out, int32_t type_class, int32_t offset) {
    QpRdsColumn d{};
    if (out == nullptr || type_class < DD_TYPE_BYTE || type_class > DD_TYPE_DOUBLE ||
        !number_column(type_class, &d))
        return -1;
    d.depth = 1;
    d.offset = static_cast<uint16_t>(offset);
    d.state = RDS_VALUE;
    d.prev_state = RDS_VALUE;
    *out = d;
    return offset + d.size;
}

int32_t rds_value_kind(int32_t type) {
    if (type >= RDS_CHR && type <= RDS_LNG) return QP_LONG;
    if (type == RDS_FLT || type == RDS_DBL) return QP_DOUBLE;
    if (type >= RDS_STR && type <= RDS_VRAW) return QP_STRING;
    return 0;
}

int32_t rds_column_desc_from_dd(QpRdsColumn *out, const dd_column *column, int32_t offset,
                                int32_t type_class) {
    if (out == nullptr || column == nullptr || offset < 0) {
        ILLEGAL();
        return -1;
    }
    // Dictionary depths of 0 and 1 both mean a single element; this also keeps the division below
    // from dividing by zero.
    const int depth = column->depth >= 2 ? column->depth : 1;
    const bool multibyte = (column->flags & DD_COL_MULTILANG) != 0;
    const int element = column->size / depth;  // the length, plus 1 when multibyte
    const int length = multibyte ? element - 1 : element;
    QpRdsColumn d{};
    const int32_t type = type_class != 0 ? type_class : column->type;
    const DdValueKind kind = dd_type_info(type).kind;
    if (kind == DdValueKind::text) {
        // Only a single, not multibyte text of 9 or more bytes gets the variable type, whose
        // trailing blanks are dropped when encoded. Size 12 with depth 1 becomes RDS_VSTR; size 36
        // with depth 3 also has elements of 12 bytes but stays RDS_STR.
        d.type = depth == 1 && !multibyte && length >= 9 ? RDS_VSTR : RDS_STR;
        d.size = static_cast<uint16_t>(element);
    } else if (kind == DdValueKind::raw) {
        d.type = depth == 1 && length > 8 ? RDS_VRAW : RDS_RAW;
        d.size = static_cast<uint16_t>(element);
    } else if (!number_column(type, &d)) {
        ILLEGAL();
        return -1;
    }
    if (element <= 0 || element > RDS_MAX_ROW) {
        ILLEGAL();
        return -1;
    }
    d.depth = static_cast<uint16_t>(depth);
    d.offset = static_cast<uint16_t>(offset);
    d.state = RDS_VALUE;
    d.prev_state = RDS_VALUE;
    // The end is computed in 32 bits from the uncut offset, since the descriptor's own field holds
    // 16. An element size of 100 with depth 2 at offset 65400 ends at 65600, over 65535, and is
    // refused with out untouched.
    const int32_t end = offset + width(d);
    if (offset > UINT16_MAX || end > UINT16_MAX) {
        ILLEGAL();
        return -1;
    }
    *out = d;
    return end;
}

QpRds *rds_create_single(int32_t kind_or_type, int32_t options, int32_t size) {
    // Option 0x2 leaves out RDS_KEEP, and RDS_INDEXED is left out only when 0x1 is set without
    // 0x4. So options 0 and 5 ask for an indexed store, and options 1 does not.
    int32_t flags = (options & 0x2) ? RDS_FIXED : RDS_FIXED | RDS_KEEP;
    if (!((options & 0x1) && !(options & 0x4))) flags |= RDS_INDEXED;
    int32_t type = kind_or_type;
    // Without 0x1 the first argument is an operand kind and is translated here; with 0x1 it is
    // already a store type and is used unchanged.
    if (!(options & 0x1)) {
        switch (kind_or_type) {
            case QP_STRING:
                type = RDS_STR;
                break;
            case QP_LONG:
                type = RDS_LNG;
                break;
            case QP_DOUBLE:
                type = RDS_DBL;
                break;
            default:
                type = 0;
                break;
        }
    }
    const int32_t group = rds_query_group();
    if (type == 0 || group == 0 || size <= 0 || size > RDS_MAX_ROW) {
        ILLEGAL();
        return nullptr;
    }
    QpRdsColumn column{};
    column.type = type;
    column.size = static_cast<uint16_t>(size);
    column.depth = 1;
    return rds_create(flags, group, size, size, 1, &column);
}

long rds_get_long(const QpRdsColumn *column, const unsigned char *row) {
    if (!numeric(column->type)) {
        ILLEGAL();
        return 0;
    }
    return element_long(*column, row + column->offset);
}

double rds_get_double(const QpRdsColumn *column, const unsigned char *row) {
    if (!numeric(column->type)) {
        ILLEGAL();
        return 0.0;
    }
    return element_value(*column, row + column->offset);
}

int rds_set_long(const QpRdsColumn *column, unsigned char *row, long value) {
    if (!numeric(column->type)) {
        ILLEGAL();
        return -1;
    }
    put_element(*column, row + column->offset, value, 0.0, false);
    return 0;
}

int rds_set_double(const QpRdsColumn *column, unsigned char *row, double value) {
    if (!numeric(column->type)) {
        ILLEGAL();
        return -1;
    }
    put_element(*column, row + column->offset, 0, value, true);
    return 0;
}

int rds_get_operand(QpRds *rds, const unsigned char *row, int32_t column, QpOperand *operand) {
    return column_operand(rds, row, column, operand, true);
}

int rds_get_column_operand(const QpRds *rds, const unsigned char *row, int32_t column,
                           QpOperand *operand) {
    return column_operand(rds, row, column, operand, false);
}

int rds_get_element_operand(const QpRds *rds, const unsigned char *row, int32_t column,
                            int32_t element, QpOperand *operand) {
    if (rds == nullptr || row == nullptr || operand == nullptr || !column_in_range(rds, column))
        return -1;
    QpRdsColumn c = rds->columns[column];
    const int32_t depth = c.depth > 0 ? c.depth : 1;
    if (element < 0 || element >= depth) {
        ILLEGAL();
        return -1;
    }
    // Works on a copy of the descriptor, moved to the element and cut to depth 1, so that a string
    // operand receives just that element: with offset 20 and size 4, element 2 is read at 28.
    c.offset = static_cast<decltype(c.offset)>(c.offset + element * c.size);
    c.depth = 1;
    return operand_of(rds, c, row, operand, false);
}

int rds_convert_column(unsigned char *to_row, const unsigned char *from_row,
                       const QpRdsColumn *from, const QpRdsColumn *to) {
    const bool widen_long = (from->type == RDS_CHR || from->type == RDS_SHT) && to->type == RDS_LNG;
    const bool widen_real = from->type == RDS_FLT && to->type == RDS_DBL;
    if (!widen_long && !widen_real && from->type != to->type) {
        ILLEGAL();
        return -1;
    }
    unsigned char *d = to_row + to->offset;
    const unsigned char *f = from_row + from->offset;
    if (from->type == to->type) {
        // Equal types are copied as raw bytes, cut or padded to the target's width: 6 text bytes
        // into a 10-byte column gain 4 blanks, while 10 into 6 keep the first 6 with no error.
        const int32_t n = width(*from) < width(*to) ? width(*from) : width(*to);
        std::memcpy(d, f, static_cast<size_t>(n));
        std::memset(d + n, to->type == RDS_STR || to->type == RDS_VSTR ? ' ' : 0,
                    static_cast<size_t>(width(*to) - n));
        return 0;
    }
    const int elements = from->depth < to->depth ? from->depth : to->depth;
    for (int e = 0; e < elements; ++e, d += to->size, f += from->size) {
        if (widen_long)
            put32(d, static_cast<uint32_t>(element_long(*from, f)));
        else
            double_in(float_out(f), d);
    }
    // After the loop d stands just past the last element written, so this clears the elements the
    // source did not have: depth 2 into depth 3 zeroes the third. The count is 0 when the target
    // is not deeper.
    std::memset(d, 0, static_cast<size_t>(to->depth - elements) * to->size);
    return 0;
}

void fill_unref(const QpRdsColumn *column, unsigned char *row, char fill) {
    unsigned char *p = row + column->offset;
    const size_t w = static_cast<size_t>(width(*column));
    switch (column->type) {
        case RDS_CHR:
        case RDS_RAW:
        case RDS_VRAW:
        case RDS_SHT:
        case RDS_LNG:
            std::memset(p, 0, w);
            break;
        case RDS_STR:
        case RDS_VSTR:
            std::memset(p, static_cast<unsigned char>(fill), w);
            break;
        case RDS_FLT:
        case RDS_DBL:
            // Floating zeros are written element by element through float_in and double_in, which
            // define the stored form, instead of assuming that it is all zero bytes.
            for (int e = 0; e < column->depth; ++e, p += column->size) {
                if (column->type == RDS_FLT)
                    float_in(0.0, p);
                else
                    double_in(0.0, p);
            }
            break;
        default:
            qp_trace(0, "Undefined type %d in fill_unref\n", column->type);
            break;
    }
}

// Answers 0 for a store without a group spec as well as for a column without a function. If a
// column is listed twice, the first entry wins.
int rds_group_func_of(const QpRds *rds, int32_t column) {
    if (rds == nullptr || rds->group_spec == nullptr) return 0;
    for (int i = 0; i < rds->group_spec->func_count; ++i)
        if (rds->group_spec->funcs[i].column == column) return rds->group_spec->funcs[i].code;
    return 0;
}

const char *rds_func_name(int code) {
    static const char *const names[] = {"MIN",      "MAX",      "COUNT",   "SUM(long)", "AVG(long)",
                                        "SUM(dbl)", "AVG(dbl)", "REFCNTD", "REFCNTU"};
    // The table is indexed by code - 1, so the order of its names must follow the RDS_FUNC_
    // constants.
    if (code >= RDS_FUNC_MIN && code <= RDS_FUNC_REFCNTU) return names[code - 1];
    return "Unknown RDS function";
}
