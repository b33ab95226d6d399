#include "servers/driver/driver_dbv_rows.h"

#include "servers/driver/driver_dbv_body.h"

namespace driver::dbv {

namespace {

void put16(std::string *out, uint32_t v) {
    out->push_back(static_cast<char>((v >> 8) & 0xff));
    out->push_back(static_cast<char>(v & 0xff));
}

bool is_variable(uint8_t type) {
    return type == 7 || type == 9;
}

// The bytes of a vstr / vraw value that travel: without trailing blanks / zero bytes.
size_t kept_length(uint8_t type, const std::string &v) {
    const char pad = type == 7 ? ' ' : '\0';
    size_t n = v.size();
    while (n > 0 && v[n - 1] == pad) --n;
    return n;
}

}  // namespace

void RowEncoder::clear() {
    bytes_.clear();
    rows_ = 0;
    previous_ = Row{};
}

void RowEncoder::add(const Row &row) {
    const bool first = rows_ == 0;
    put32(&bytes_, ++rows_);
    size_t last_flags = std::string::npos;
    for (size_t c = 0; c < columns_.size(); ++c) {
        const RowColumn &col = columns_[c];
        const uint8_t state = row.states[c];
        std::string value = row.values[c];
        value.resize(col.bytes(), col.type == 6 || col.type == 7 ? ' ' : '\0');
        bool carry = first || state != previous_.states[c];
        if (!carry && state == kStateValue) carry = value != previous_.values[c];
        if (!carry) continue;
        put16(&bytes_, static_cast<uint32_t>(c + 1));
        last_flags = bytes_.size();
        bytes_.push_back(static_cast<char>(state));
        if (state != kStateValue) continue;
        if (is_variable(col.type)) {
            const size_t n = kept_length(col.type, value);
            put16(&bytes_, static_cast<uint32_t>(n));
            bytes_.append(value, 0, n);
        } else {
            bytes_ += value;
        }
    }
    if (last_flags == std::string::npos) {
        put16(&bytes_, 1);
        bytes_.push_back(static_cast<char>(0x30));
    } else {
        bytes_[last_flags] = static_cast<char>(bytes_[last_flags] | 0x10);
    }
    previous_ = row;
    for (size_t c = 0; c < columns_.size(); ++c)
        previous_.values[c].resize(columns_[c].bytes(),
                                   columns_[c].type == 6 || columns_[c].type == 7 ? ' ' : '\0');
}

size_t row_bytes(const std::vector<RowColumn> &columns) {
    size_t n = 0;
    for (const RowColumn &c : columns) n += c.bytes();
    return n;
}

bool decode_rows(const std::vector<RowColumn> &columns, const std::string &bytes, uint32_t rows,
                 std::vector<Row> *out, std::string *why) {
    const uint64_t cost = row_bytes(columns) + kDecodedColumnCost * columns.size();
    if (rows > kDecodedRowsMax || cost * rows > kDecodedBytesMax)
        return *why = std::to_string(rows) + " rows of " + std::to_string(row_bytes(columns)) +
                      " bytes exceed the limit of " + std::to_string(kDecodedRowsMax) +
                      " rows and " + std::to_string(kDecodedBytesMax) + " bytes",
               false;
    const auto *d = reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t n = bytes.size();
    size_t p = 0;
    Row current;
    current.values.resize(columns.size());
    current.states.assign(columns.size(), 0);
    for (size_t c = 0; c < columns.size(); ++c)
        current.values[c].assign(columns[c].bytes(),
                                 columns[c].type == 6 || columns[c].type == 7 ? ' ' : '\0');
    for (uint32_t r = 1; r <= rows; ++r) {
        if (n - p < 4) return *why = "rows end inside row " + std::to_string(r), false;
        const uint32_t number = (uint32_t{d[p]} << 24) | (uint32_t{d[p + 1]} << 16) |
                                (uint32_t{d[p + 2]} << 8) | d[p + 3];
        p += 4;
        if (number != r)
            return *why = "row number " + std::to_string(number) + " out of turn", false;
        size_t last = 0;
        for (;;) {
            if (n - p < 3) return *why = "rows end inside row " + std::to_string(r), false;
            const size_t column = (size_t{d[p]} << 8) | d[p + 1];
            const uint8_t flags = d[p + 2];
            p += 3;
            if (column <= last || column > columns.size())
                return *why = "column " + std::to_string(column) + " out of turn", false;
            last = column;
            const RowColumn &col = columns[column - 1];
            std::string &value = current.values[column - 1];
            if (flags & kStateValue) {
                size_t len = col.bytes();
                if (is_variable(col.type)) {
                    if (n - p < 2) return *why = "rows end inside a value", false;
                    len = (size_t{d[p]} << 8) | d[p + 1];
                    p += 2;
                    if (len > col.bytes())
                        return *why = "value longer than column " + std::to_string(column), false;
                }
                if (n - p < len) return *why = "rows end inside a value", false;
                value.assign(reinterpret_cast<const char *>(d + p), len);
                value.resize(col.bytes(), col.type == 7 ? ' ' : '\0');
                p += len;
                current.states[column - 1] = kStateValue;
            } else if (flags & (kStateClear | kStateNull | kStateUnref)) {
                current.states[column - 1] = flags & (kStateClear | kStateNull | kStateUnref);
            }
            if (flags & 0x10) break;
        }
        for (size_t c = 0; c < columns.size(); ++c)
            if (current.states[c] == 0)
                return *why = "column " + std::to_string(c + 1) + " without a state", false;
        out->push_back(current);
    }
    if (p != n) return *why = "bytes after the last row", false;
    return true;
}

std::string store_stream(const std::string &bytes, uint32_t rows) {
    std::string out;
    put32(&out, static_cast<uint32_t>(bytes.size()));
    if (bytes.empty()) return out;
    put32(&out, rows);
    return out + bytes;
}

}  // namespace driver::dbv
