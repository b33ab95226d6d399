/*
 * Moves column values between a program's variables and a row buffer, converting byte order,
 * integer width and real precision on the way. make_bind_entry checks a descriptor against the
 * data dictionary and reduces it to an entry; bind_value_to_column and column_to_bind_value then
 * copy by that entry without checking sizes again. The cursor calls run them over all entries of a
 * cursor. With binding_count 0 there are no entries: the bindings pointer is then the row itself,
 * which the company number functions use directly.
 */
#include "dbclient/c_bind.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "dbclient/c_cursor.h"
#include "dbclient/dd_value_kinds.h"
#include "platform/al_bytes.h"
#include "platform/al_log.h"
#include "platform/al_numtext.h"
#include "zdb_dd.h"
#include "zdb_numbers.h"

// The descriptor layout the programs rely on.
static_assert(sizeof(zdb_column_desc) == 40);
static_assert(offsetof(zdb_column_desc, size) == 8 && offsetof(zdb_column_desc, depth) == 10);
static_assert(offsetof(zdb_column_desc, column) == 12 && offsetof(zdb_column_desc, type) == 30);

namespace {

const char *const kSource = "c_open.c";

// Reduces a type to the form it is stored in. A DATE column and a SHORT variable become LONG and
// SHORT, for instance, and can be bound as two integers.
uint8_t normalised(uint8_t type) {
    switch (type) {
        case DD_TYPE_DATE:
        case DD_TYPE_UTC:
        case DD_TYPE_TEXTNUM:
        case DD_TYPE_V:
        case DD_TYPE_SET:
            return DD_TYPE_LONG;
        case DD_TYPE_ENUM:
            return DD_TYPE_BYTE;
        default:
            return type;
    }
}

// Expects a normalised type: DATE or ENUM as such gives false.
bool is_integer(uint8_t type) {
    return type == DD_TYPE_BYTE || type == DD_TYPE_SHORT || type == DD_TYPE_LONG;
}

bool is_real(uint8_t type) {
    return type == DD_TYPE_FLOAT || type == DD_TYPE_DOUBLE;
}

bool is_text(uint8_t type) {
    return type == DD_TYPE_STRING || type == DD_TYPE_MBSTRING || type == DD_TYPE_RAW;
}

// Bytes of one value of a numeric type (of a normalised type); 0 for the others.
int width_of(uint8_t type) {
    const int width = dd_type_info(type).width;
    return width > 0 ? width : 0;
}

// ---- variables: the machine's own byte order ----

int64_t read_variable_integer(const unsigned char *at, uint8_t type) {
    // A byte is read as unsigned, 0 to 255; the wider types are signed. memcpy lets the variable
    // lie at an address not aligned for its type.
    switch (type) {
        case DD_TYPE_BYTE:
            return *at;
        case DD_TYPE_SHORT: {
            int16_t v;
            std::memcpy(&v, at, sizeof v);
            return v;
        }
        default: {
            int32_t v;
            std::memcpy(&v, at, sizeof v);
            return v;
        }
    }
}

// A value too large for the variable keeps only its low bits and raises no error: 300 into a BYTE
// gives 44, 70000 into a SHORT gives 4464.
void write_variable_integer(unsigned char *at, uint8_t type, int64_t value) {
    switch (type) {
        case DD_TYPE_BYTE:
            *at = static_cast<unsigned char>(value);
            break;
        case DD_TYPE_SHORT: {
            const auto v = static_cast<int16_t>(static_cast<uint16_t>(value));
            std::memcpy(at, &v, sizeof v);
            break;
        }
        default: {
            const auto v = static_cast<int32_t>(static_cast<uint32_t>(value));
            std::memcpy(at, &v, sizeof v);
            break;
        }
    }
}

// ---- columns: big-endian integers, little-endian IEEE values ----

int64_t read_column_integer(const unsigned char *at, uint8_t type) {
    return dd_whole_number_at(at, width_of(type));
}

void write_column_integer(unsigned char *at, uint8_t type, int64_t value) {
    // The cast hands a negative value on in 32-bit two's complement: -2 goes as 0xfffffffe.
    dd_put_whole_number(at, width_of(type), static_cast<uint32_t>(value));
}

// Copies an IEEE value between a variable (machine order) and a column (little-endian).
void copy_ieee(unsigned char *to, const unsigned char *from, int width) {
    // On a big-endian machine the bytes are reversed: the float 1.0, held as 3f 80 00 00, becomes
    // 00 00 80 3f in the column. Reversing twice restores the value, so one function serves both
    // directions.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(to, from, static_cast<size_t>(width));
    } else {
        for (int i = 0; i < width; ++i) to[i] = from[width - 1 - i];
    }
}

float read_variable_float(const unsigned char *at) {
    float v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

double read_variable_double(const unsigned char *at) {
    double v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// The value rounded to the domain's decimals; the plain value when it cannot be rounded.
double rounded_or_plain(double value, const c_bind_entry *e) {
    double out = value;
    if (round_double_to(&out, value, e->decimals, e->rounding) != 0) return value;
    return out;
}

// One element of a real column from one element of a real variable.
void real_to_column(const c_bind_entry *e, const unsigned char *var, unsigned char *col) {
    // Equal types are copied bit for bit and not rounded; only a change of precision brings in the
    // domain's decimals.
    if (e->column_type == e->variable_type) {
        copy_ieee(col, var, width_of(e->column_type));
    } else if (e->column_type == DD_TYPE_FLOAT) {
        // Rounded while still a double, before the precision is reduced.
        float_in(round_double(read_variable_double(var), e->decimals, e->rounding), col);
    } else {
        // Widening exposes the float's inexact digits: 0.1 turns into about 0.1000000015. Rounding
        // to, say, 2 decimals restores 0.1.
        double_in(rounded_or_plain(read_variable_float(var), e), col);
    }
}

// One element of a real variable from one element of a real column.
void real_to_variable(const c_bind_entry *e, const unsigned char *col, unsigned char *var) {
    if (e->column_type == e->variable_type) {
        copy_ieee(var, col, width_of(e->column_type));
    } else if (e->column_type == DD_TYPE_DOUBLE) {
        const auto v = static_cast<float>(round_double(double_out(col), e->decimals, e->rounding));
        std::memcpy(var, &v, sizeof v);
    } else {
        const double v = rounded_or_plain(float_out(col), e);
        std::memcpy(var, &v, sizeof v);
    }
}

}  // namespace

extern "C" {

int make_bind_entry(const zdb_column_desc *descriptor, c_bind_entry *entry) {
    // -1 means there is no variable to bind, -2 that the pair cannot be bound. The entry is
    // written only after all checks have passed, so on failure it is as the caller left it.
    if (descriptor == nullptr || descriptor->variable == nullptr) return -1;
    char name[sizeof descriptor->column + 1];
    // A name may fill its whole field without a terminator, so the field is copied and one is
    // added.
    std::memcpy(name, descriptor->column, sizeof descriptor->column);
    name[sizeof descriptor->column] = '\0';
    const dd_column *column = ddcolumn(name);
    if (column == nullptr) {
        Log_mesg(kSource, __LINE__, "Invalid dd column", 0, "Invalid column '%s'", name);
        return -2;
    }
    const uint8_t ctype = normalised(column->type);
    const uint8_t vtype = normalised(descriptor->type);
    // A depth of 0 must be refused here, because the depth is the divisor below.
    if (ctype == DD_TYPE_UNKNOWN || ctype == DD_TYPE_COMBINED || column->depth == 0) return -2;
    // Integers may differ in width and reals in precision, but text must have the same type on
    // both sides: STRING with MBSTRING is refused.
    const bool fits = ctype == vtype ? is_integer(ctype) || is_real(ctype) || is_text(ctype)
                                     : (is_integer(ctype) && is_integer(vtype)) ||
                                           (is_real(ctype) && is_real(vtype));
    if (!fits) return -2;

    // The column's size covers all its elements: size 30 with depth 3 gives 10 bytes each. Text
    // has a width of 0, so for it only the tests against zero below can refuse.
    const int element = column->size / column->depth;
    // A variable too small for its type, or a column element too small for its own, would make
    // a copy run into what lies beyond it.
    if (descriptor->size == 0 || descriptor->size < width_of(vtype) || element < width_of(ctype) ||
        element == 0)
        return -2;

    *entry = c_bind_entry{};
    entry->variable = descriptor->variable;
    entry->column_type = ctype;
    entry->variable_type = vtype;
    entry->offset = column->offset;
    // The smaller depth rules, so surplus elements on either side stay untouched; a descriptor
    // depth of 0 copies nothing.
    entry->depth = static_cast<uint8_t>(std::min<int>(column->depth, descriptor->depth));
    entry->variable_stride = descriptor->size;
    entry->column_stride = static_cast<uint16_t>(is_text(ctype) ? element : width_of(ctype));
    // Text copies the shorter length: a 10-byte column into a 20-byte variable moves 10 bytes,
    // leaves the other 10 alone and adds no terminator.
    entry->size = is_text(ctype) ? std::min<uint16_t>(entry->column_stride, descriptor->size)
                                 : descriptor->size;
    if (is_real(ctype) && column->domain != nullptr) {
        entry->decimals = column->domain->digits_after;
        entry->rounding = column->domain->rn_value;
    }
    return 0;
}

void bind_value_to_column(const c_bind_entry *e, unsigned char *row) {
    const auto *var = static_cast<const unsigned char *>(e->variable);
    unsigned char *col = row + e->offset;
    // Each side advances by its own stride: offset 12, depth 3 and column stride 10 write at row
    // bytes 12, 22 and 32.
    for (int i = 0; i < e->depth; ++i) {
        if (is_integer(e->column_type) && is_integer(e->variable_type)) {
            write_column_integer(col, e->column_type, read_variable_integer(var, e->variable_type));
        } else if (is_real(e->column_type) && is_real(e->variable_type)) {
            real_to_column(e, var, col);
        } else if (is_text(e->column_type) && e->column_type == e->variable_type) {
            std::memcpy(col, var, e->size);
        } else {
            return;  // nothing that fits: nothing is written
        }
        var += e->variable_stride;
        col += e->column_stride;
    }
}

// The reverse of bind_value_to_column, by the same entry; the row is only read.
void column_to_bind_value(const c_bind_entry *e, const unsigned char *row) {
    auto *var = static_cast<unsigned char *>(e->variable);
    const unsigned char *col = row + e->offset;
    for (int i = 0; i < e->depth; ++i) {
        if (is_integer(e->column_type) && is_integer(e->variable_type)) {
            write_variable_integer(var, e->variable_type, read_column_integer(col, e->column_type));
        } else if (is_real(e->column_type) && is_real(e->variable_type)) {
            real_to_variable(e, col, var);
        } else if (is_text(e->column_type) && e->column_type == e->variable_type) {
            std::memcpy(var, col, e->size);
        } else {
            return;
        }
        var += e->variable_stride;
        col += e->column_stride;
    }
}

// Entries are applied in order, so if two name the same column the later one stands.
unsigned char *bind_to_buf_n(int count, const c_bind_entry *entries, unsigned char *row) {
    for (int i = 0; i < count; ++i) bind_value_to_column(&entries[i], row);
    return row;
}

int buf_to_bind_n(int count, const c_bind_entry *entries, const unsigned char *row) {
    for (int i = 0; i < count; ++i) column_to_bind_value(&entries[i], row);
    return 0;
}

unsigned char *zdb_bind_to_buf(c_cursor *cursor, unsigned char *row) {
    // A bad cursor still gets its row pointer back, so only zdb_errno tells the caller of the
    // failure.
    if (!is_open_cursor(cursor)) {
        zdb_errno = E_ZDB_BAD_CURSOR;
        return row;
    }
    // The count must be tested before the cast: at 0 the bindings pointer is a row, not an array
    // of entries.
    if (row == nullptr || cursor->binding_count <= 0) return row;
    return bind_to_buf_n(cursor->binding_count, static_cast<c_bind_entry *>(cursor->bindings), row);
}

int zdb_buf_to_bind(c_cursor *cursor, const unsigned char *row) {
    if (!is_open_cursor(cursor)) {
        zdb_errno = E_ZDB_BAD_CURSOR;
        return -1;
    }
    if (row == nullptr || cursor->binding_count <= 0) return 0;
    return buf_to_bind_n(cursor->binding_count, static_cast<c_bind_entry *>(cursor->bindings), row);
}

uint16_t row_company_number(const c_cursor *cursor) {
    if (cursor->binding_count == 0) {
        const auto *row = static_cast<const unsigned char *>(cursor->bindings);
        if (row == nullptr) return C_NO_COMPANY;
        // The number is two big-endian bytes, 4 past real_length: with a real_length of 100, bytes
        // 104 and 105.
        const unsigned char *at = row + cursor->table->real_length + 4;
        return al_get_be16(at);
    }
    if (cursor->company_binding == nullptr) return C_NO_COMPANY;
    // The variable as the company column holds it, in a row of its own.
    c_bind_entry one = *cursor->company_binding;
    // The copy is redirected to the start of the small buffer and to one element; the cursor's own
    // entry keeps its offset and depth.
    one.offset = 0;
    one.depth = 1;
    // Preset so that 0xffff is returned if the entry's types do not fit and nothing is written.
    unsigned char column[8] = {0xff, 0xff};
    bind_value_to_column(&one, column);
    return al_get_be16(column);
}

// Does nothing, and reports nothing, when there is neither a row nor a company binding.
void set_row_company_number(c_cursor *cursor, uint16_t company) {
    unsigned char column[8] = {};
    al_put_be16(column, company);
    if (cursor->binding_count == 0) {
        auto *row = static_cast<unsigned char *>(cursor->bindings);
        if (row != nullptr) std::memcpy(row + cursor->table->real_length + 4, column, 2);
        return;
    }
    if (cursor->company_binding == nullptr) return;
    c_bind_entry one = *cursor->company_binding;
    one.offset = 0;
    one.depth = 1;
    // Going through the column form lets the variable have its own integer type: 300 is put down
    // as 01 2c and, for a SHORT column, reaches a LONG variable as 300.
    column_to_bind_value(&one, column);
}

}  // extern "C"
