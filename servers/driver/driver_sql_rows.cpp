#include "servers/driver/driver_sql_rows.h"

#include <sqlite3.h>

#include <cstdint>

namespace driver {

namespace {

constexpr unsigned kCodeNull = 1, kCodeValue = 2;

std::string column_text(sqlite3_stmt *st, int i) {
    const unsigned char *t = sqlite3_column_text(st, i);
    const int n = sqlite3_column_bytes(st, i);
    return t != nullptr ? std::string(reinterpret_cast<const char *>(t), static_cast<size_t>(n))
                        : std::string();
}

void trim_blanks(std::string *text) {
    size_t n = text->size();
    while (n > 0 && (*text)[n - 1] == ' ') --n;
    text->resize(n);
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
            std::string text = column_text(st, i);
            trim_blanks(&text);
            out->memory(text);
            break;
        }
        case kValMlString: {
            // The stored element may still hold its status byte after the text.
            std::string text = column_text(st, i);
            if (c.element > 0 && text.size() >= c.element) text.resize(c.element - 1u);
            trim_blanks(&text);
            out->memory(language);
            out->memory(text);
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
    std::string codes((columns.size() + 3) / 4, '\0');
    std::vector<bool> has_value(columns.size(), false);
    for (size_t j = 0; j < columns.size(); ++j) {
        const ResultColumn &c = columns[j];
        for (int e = 0; e < c.count; ++e)
            if (sqlite3_column_type(st, c.first + e) != SQLITE_NULL) has_value[j] = true;
        const unsigned code = has_value[j] ? kCodeValue : kCodeNull;
        codes[j / 4] = static_cast<char>(codes[j / 4] | (code << (6 - 2 * (j % 4))));
    }
    out->memory(codes);
    static const std::string kNoLanguage;
    for (size_t j = 0; j < columns.size(); ++j) {
        if (!has_value[j]) continue;
        const ResultColumn &c = columns[j];
        for (int e = 0; e < c.count; ++e) {
            const std::string &language =
                static_cast<size_t>(e) < languages.size() ? languages[e] : kNoLanguage;
            write_element(st, c.first + e, c, language, out);
        }
    }
}

}  // namespace driver
