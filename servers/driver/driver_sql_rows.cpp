#include "servers/driver/driver_sql_rows.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>

namespace driver {

namespace {

constexpr unsigned kCodeNull = 1, kCodeValue = 2;

// The text of column i: *text points into the statement's row (valid
// until the next step); empty for NULL.
size_t column_text(sqlite3_stmt *st, int i, const char **text) {
    const unsigned char *t = sqlite3_column_text(st, i);
    size_t n = t != nullptr ? static_cast<size_t>(sqlite3_column_bytes(st, i)) : 0;
    *text = reinterpret_cast<const char *>(t);
    return n;
}

size_t trimmed(const char *text, size_t n) {
    while (n > 0 && text[n - 1] == ' ') --n;
    return n;
}

// One element's value items.
void write_element(sqlite3_stmt *st, int i, const ResultColumn &c, const std::string &language,
                   TokenWriter *out) {
    switch (c.type) {
        case kValInteger:
        case kValDate:
        case kValIntervalDays:
            out->bs4(static_cast<uint32_t>(static_cast<int32_t>(sqlite3_column_int64(st, i))));
            break;
        case kValTimeStamp:
        case kValIntervalSeconds:
            out->bs8(static_cast<uint64_t>(sqlite3_column_int64(st, i)));
            break;
        case kValReal:
            out->real(sqlite3_column_double(st, i));
            break;
        case kValString: {
            // A stored text comes without its trailing blanks, as the library reads a row; a
            // computed one (element width 0: a constant, a concatenation, a CAST to CHAR(n))
            // keeps every byte.
            const char *text = nullptr;
            const size_t n = column_text(st, i, &text);
            out->memory(text, c.element > 0 ? trimmed(text, n) : n);
            break;
        }
        case kValMlString: {
            // The stored element may still hold its status byte after the text.
            const char *text = nullptr;
            size_t n = column_text(st, i, &text);
            if (c.element > 0 && n >= c.element) n = c.element - 1u;
            out->memory(language);
            out->memory(text, trimmed(text, n));
            break;
        }
        default: {  // raw
            const void *blob = sqlite3_column_blob(st, i);
            std::string bytes(static_cast<size_t>(sqlite3_column_bytes(st, i)), '\0');
            if (blob != nullptr && !bytes.empty())
                bytes.assign(static_cast<const char *>(blob), bytes.size());
            if (bytes.size() < c.element) bytes.resize(c.element, '\0');
            out->memory(bytes);
            break;
        }
    }
}

}  // namespace

void write_result_row(sqlite3_stmt *st, const std::vector<ResultColumn> &columns,
                      const std::vector<std::string> &languages, TokenWriter *out) {
    // The codes of a row of up to 64 columns stay on the stack.
    char small[16];
    std::string large;
    const size_t code_bytes = (columns.size() + 3) / 4;
    char *codes = small;
    if (code_bytes > sizeof small) {
        large.assign(code_bytes, '\0');
        codes = large.data();
    } else {
        std::memset(small, 0, sizeof small);
    }
    for (size_t j = 0; j < columns.size(); ++j) {
        const ResultColumn &c = columns[j];
        bool has_value = false;
        for (int e = 0; e < c.count && !has_value; ++e)
            has_value = sqlite3_column_type(st, c.first + e) != SQLITE_NULL;
        const unsigned code = has_value ? kCodeValue : kCodeNull;
        codes[j / 4] = static_cast<char>(codes[j / 4] | (code << (6 - 2 * (j % 4))));
    }
    out->memory(codes, code_bytes);
    static const std::string kNoLanguage;
    for (size_t j = 0; j < columns.size(); ++j) {
        const unsigned code = (static_cast<unsigned char>(codes[j / 4]) >> (6 - 2 * (j % 4))) & 3u;
        if (code != kCodeValue) continue;
        const ResultColumn &c = columns[j];
        for (int e = 0; e < c.count; ++e) {
            const std::string &language =
                static_cast<size_t>(e) < languages.size() ? languages[e] : kNoLanguage;
            write_element(st, c.first + e, c, language, out);
        }
    }
}

}  // namespace driver
