#include "dbclient/c_row_text.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dbclient/dd_value_kinds.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_bytes.h"
#include "platform/al_date.h"
#include "platform/al_hex_bytes.h"
#include "platform/al_mem.h"
#include "platform/al_user.h"
#include "zdb_numbers.h"

namespace {

constexpr size_t kRowTextSize = 8192;

// Appends formatted text, cut at the end of the buffer.
void append(row_text *t, const char *format, ...) {
    if (t->next >= t->end) return;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(t->next, static_cast<size_t>(t->end - t->next) + 1, format, ap);
    va_end(ap);
    if (n < 0) return;
    t->next += static_cast<size_t>(n) < static_cast<size_t>(t->end - t->next)
                   ? static_cast<size_t>(n)
                   : static_cast<size_t>(t->end - t->next);
}

// Bytes of one element of the column in an image (without a multi-language status byte).
int element_length(const dd_column *c) {
    if (c->domain != nullptr && c->type != DD_TYPE_COMBINED && c->domain->length > 0)
        return c->domain->length;
    const int depth = c->depth > 0 ? c->depth : 1;
    return c->size / depth - ((c->flags & DD_COL_MULTILANG) ? 1 : 0);
}

}  // namespace

extern "C" {

row_text row_text_over(char *buffer, size_t size) {
    buffer[0] = '\0';
    return row_text{buffer, buffer + size - 1};
}

void format_column_value(row_text *t, const unsigned char **value, const dd_column *c) {
    const unsigned char *v = *value;
    const int L = element_length(c);
    const DdTypeInfo &info = dd_type_info(c->type);
    switch (info.kind) {
        case DdValueKind::integer:
        case DdValueKind::timestamp:
            append(t, "%d ", dd_whole_number_at(v, info.width));
            break;
        case DdValueKind::real:
            append(t, "%f ", dd_real_at(v, info.width));
            break;
        case DdValueKind::text:
            if (c->flags & DD_COL_MULTILANG) {
                const unsigned char status = v[L];
                const char *code = (status & 0x80) ? "   " : data_language_code(status & 0x3F);
                append(t, "'%.*s'(%s) ", L, reinterpret_cast<const char *>(v),
                       code != nullptr ? code : "");
                *value += 1;
            } else {
                append(t, "'%.*s' ", L, reinterpret_cast<const char *>(v));
            }
            break;
        case DdValueKind::date: {
            char date[16];
            format_date_num("MMDDYYYY ", al_get_be32_signed(v), date);
            append(t, "%s", date);
            break;
        }
        case DdValueKind::raw: {
            std::vector<char> hex(static_cast<size_t>(L) * 2 + 1);
            *bytes_to_hex(hex.data(), L, v) = '\0';
            append(t, "%s", hex.data());
            break;
        }
        case DdValueKind::none:
            break;
    }
    *value += L;
}

void print_column_values(const dd_column *c, const unsigned char **value, row_text *t) {
    if (c->type == DD_TYPE_COMBINED) {
        for (dd_column *const *p = c->children; p != nullptr && *p != nullptr; ++p)
            print_column_values(*p, value, t);
        return;
    }
    const int depth = c->depth > 0 ? c->depth : 1;
    for (int i = 0; i < depth; ++i) format_column_value(t, value, c);
}

char *format_key_values(char *buffer, size_t size, dd_column *const *columns,
                        const unsigned char *key) {
    row_text t = row_text_over(buffer, size);
    const unsigned char *v = key;
    for (dd_column *const *p = columns; p != nullptr && *p != nullptr; ++p)
        print_column_values(*p, &v, &t);
    return buffer;
}

void print_row(const char *label, const dd_table *table, const unsigned char *row) {
    std::vector<char> buffer(kRowTextSize);
    row_text t = row_text_over(buffer.data(), buffer.size());
    dd_column **columns = dd_sorted_columns(nullptr, table);
    for (dd_column **p = columns; p != nullptr && *p != nullptr; ++p) {
        const unsigned char *v = row + (*p)->offset;
        print_column_values(*p, &v, &t);
    }
    al_free(columns);
    std::fprintf(stderr, "%s %s\n", label, buffer.data());
}

void print_send_row(dd_column *const *columns, const unsigned char *packed) {
    std::vector<char> buffer(kRowTextSize);
    format_key_values(buffer.data(), buffer.size(), columns, packed);
    std::fprintf(stderr, "%s %s\n", "Send row :", buffer.data());
}

}  // extern "C"
