#include "servers/driver/driver_sql_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace driver {

namespace {

constexpr unsigned kCodeNull = 1, kCodeValue = 2;
constexpr size_t kMemoryMax = 0xffff;

// The items of one row, gathered in a buffer of its own and handed to the writer in few appends
// (a row's items one by one would each grow the writer's string). Items are laid out as
// TokenWriter lays them out (driver_sql_tokens.h); a memory item longer than the buffer goes to
// the writer directly, after the items before it. The items still in the buffer reach the writer
// only by finish(): a row left by an exception is dropped, not appended (an append that fails
// while the row's object is destroyed could not throw).
class RowItems {
  public:
    explicit RowItems(TokenWriter *out) : out_(out) {}
    RowItems(const RowItems &) = delete;
    RowItems &operator=(const RowItems &) = delete;

    // A fixed-size item: its type byte, then the low `Bytes` bytes of v, least significant first.
    template <int Bytes>
    void fixed(uint8_t type, uint64_t v) {
        room(1 + Bytes);
        char *at = buf_ + n_;
        at[0] = static_cast<char>(type);
        for (int i = 0; i < Bytes; ++i) at[1 + i] = static_cast<char>((v >> (8 * i)) & 0xff);
        n_ += 1 + Bytes;
    }
    // A memory item of `length` bytes (at most 0xffff): `data`'s first `copied` bytes, then
    // zero bytes up to `length`.
    void memory(const char *data, size_t copied, size_t length) {
        fixed<2>(kItemMemory, length);
        if (length > sizeof buf_ - n_) {
            flush();
            if (length > sizeof buf_) {
                out_->raw(data, copied);
                out_->zeros(length - copied);
                return;
            }
        }
        if (copied > 0) std::memcpy(buf_ + n_, data, copied);
        std::memset(buf_ + n_ + copied, 0, length - copied);
        n_ += length;
    }
    void memory(const char *data, size_t length) { memory(data, length, length); }
    // Hands the buffered items to the writer; throws std::bad_alloc when it cannot grow.
    void finish() { flush(); }

  private:
    void room(size_t k) {
        if (k > sizeof buf_ - n_) flush();
    }
    void flush() {
        if (n_ > 0) out_->raw(buf_, n_);
        n_ = 0;
    }

    TokenWriter *out_;
    char buf_[1024];
    size_t n_ = 0;
};

// The text of value v and its length (no trailing NUL); empty for NULL.
size_t value_text(sqlite3_value *v, const char **text) {
    const unsigned char *t = sqlite3_value_text(v);
    *text = reinterpret_cast<const char *>(t);
    return t != nullptr ? static_cast<size_t>(sqlite3_value_bytes(v)) : 0;
}

size_t trimmed(const char *text, size_t n) {
    while (n > 0 && text[n - 1] == ' ') --n;
    return n;
}

// One element's value items.
inline void write_element(sqlite3_value *v, const ResultColumn &c, const std::string &language,
                          RowItems *out) {
    switch (c.type) {
        case kValInteger:
        case kValDate:
        case kValIntervalDays:
            out->fixed<4>(kItemBs4,
                          static_cast<uint32_t>(static_cast<int32_t>(sqlite3_value_int64(v))));
            break;
        case kValTimeStamp:
        case kValIntervalSeconds:
            out->fixed<8>(kItemBs8, static_cast<uint64_t>(sqlite3_value_int64(v)));
            break;
        case kValReal: {
            const double d = sqlite3_value_double(v);
            uint64_t bits = 0;
            std::memcpy(&bits, &d, sizeof bits);
            out->fixed<8>(kItemDouble, bits);
            break;
        }
        case kValString: {
            // A stored text comes without its trailing blanks, as the library reads a row; a
            // computed one (element width 0: a constant, a concatenation, a CAST to CHAR(n))
            // keeps every byte.
            const char *text = nullptr;
            size_t n = value_text(v, &text);
            if (c.element > 0) n = trimmed(text, n);
            n = std::min(n, kMemoryMax);
            out->memory(text, n);
            break;
        }
        case kValMlString: {
            // The stored element may still hold its status byte after the text, and comes without
            // its trailing blanks; a computed one (element width 0: a union's, padded to its
            // width) keeps every byte.
            const char *text = nullptr;
            size_t n = value_text(v, &text);
            if (c.element > 0) {
                if (n >= c.element) n = c.element - 1u;
                n = trimmed(text, n);
            }
            out->memory(language.data(), std::min(language.size(), kMemoryMax));
            out->memory(text, std::min(n, kMemoryMax));
            break;
        }
        default: {  // raw, with the zero bytes the store drops put back
            const void *blob = sqlite3_value_blob(v);
            size_t n = blob != nullptr ? static_cast<size_t>(sqlite3_value_bytes(v)) : 0;
            const size_t length = std::min(std::max<size_t>(n, c.element), kMemoryMax);
            out->memory(static_cast<const char *>(blob), std::min(n, length), length);
            break;
        }
    }
}

}  // namespace

void write_result_row(sqlite3_stmt *st, const std::vector<ResultColumn> &columns,
                      const std::vector<std::string> &languages, TokenWriter *out) {
    // Each value is taken from the statement once (sqlite3_column_value), its type asked before
    // any conversion of it; the driver serves a connection from one thread, so the unprotected
    // values are read safely. The codes and values of a row of up to 64 columns stay on the stack.
    constexpr size_t kSmall = 64;
    char small_codes[kSmall / 4];
    sqlite3_value *small_values[kSmall];
    std::string large_codes;
    std::vector<sqlite3_value *> large_values;
    const size_t code_bytes = (columns.size() + 3) / 4;
    char *codes = small_codes;
    // A scalar column's value; null for an array column, or for a NULL scalar (kNull).
    sqlite3_value **values = small_values;
    if (columns.size() > kSmall) {
        large_codes.assign(code_bytes, '\0');
        large_values.assign(columns.size(), nullptr);
        codes = large_codes.data();
        values = large_values.data();
    } else {
        std::memset(small_codes, 0, sizeof small_codes);
    }
    // The value of a NULL scalar column, which has no items.
    sqlite3_value *const kNull = reinterpret_cast<sqlite3_value *>(&small_codes);
    for (size_t j = 0; j < columns.size(); ++j) {
        const ResultColumn &c = columns[j];
        bool has_value = false;
        if (c.count == 1) {
            sqlite3_value *v = sqlite3_column_value(st, c.first);
            has_value = sqlite3_value_type(v) != SQLITE_NULL;
            values[j] = has_value ? v : kNull;
        } else {
            values[j] = nullptr;
            for (int e = 0; e < c.count && !has_value; ++e)
                has_value = sqlite3_column_type(st, c.first + e) != SQLITE_NULL;
            if (!has_value) values[j] = kNull;
        }
        const unsigned code = has_value ? kCodeValue : kCodeNull;
        codes[j / 4] = static_cast<char>(codes[j / 4] | (code << (6 - 2 * (j % 4))));
    }
    RowItems items(out);
    items.memory(codes, std::min(code_bytes, kMemoryMax));
    static const std::string kNoLanguage;
    const std::string &first_language = languages.empty() ? kNoLanguage : languages[0];
    for (size_t j = 0; j < columns.size(); ++j) {
        sqlite3_value *v = values[j];
        if (v == kNull) continue;
        const ResultColumn &c = columns[j];
        if (v != nullptr) {
            write_element(v, c, first_language, &items);
            continue;
        }
        for (int e = 0; e < c.count; ++e) {
            const std::string &language =
                static_cast<size_t>(e) < languages.size() ? languages[e] : kNoLanguage;
            write_element(sqlite3_column_value(st, c.first + e), c, language, &items);
        }
    }
    items.finish();
}

}  // namespace driver
