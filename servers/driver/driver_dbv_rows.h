// The driver's own encoder and decoder of the reduced row form in which row stores travel between
// the classic engine and its drivers.
//
// A store's bytes are its encoded rows one after another. An encoded row is its 1-based number
// (b4; 0 ends the rows), then one entry per column that changed since the row before, in column
// order: the 1-based column number (b2), a flags byte (0x01 a value follows, else the column's
// state: 0x02 clear, 0x04 null, 0x40 unref; 0x10 on the row's last entry; an entry without any of
// 0x47 keeps the previous state) and, with 0x01, the value: for vstr (7) and vraw (9) a b2 length
// and the text without its trailing blanks / the bytes without their trailing zero bytes, for the
// other types size x depth bytes as stored. The first row carries every column; a row that
// carries none is the single entry column 1 with flags 0x30.
//
// Column types: 1 chr (1 byte, unsigned), 2 sht (2, signed), 3 lng (4, signed), all big-endian;
// 4 flt and 5 dbl, the IEEE bytes least significant first; 6 str (blank padded), 7 vstr, 8 raw,
// 9 vraw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace driver::dbv {

enum : uint8_t { kStateValue = 0x01, kStateClear = 0x02, kStateNull = 0x04, kStateUnref = 0x40 };

struct RowColumn {
    uint8_t type = 0;
    uint16_t size = 0, depth = 1;
    size_t bytes() const { return size_t{size} * depth; }
};

// One decoded row: per column its bytes (size x depth) and its state.
struct Row {
    std::vector<std::string> values;
    std::vector<uint8_t> states;
};

// Appends rows in the reduced form, each against the one before.
class RowEncoder {
  public:
    explicit RowEncoder(std::vector<RowColumn> columns) : columns_(std::move(columns)) {}
    // Appends `row` (one value and state per column; values of the column's bytes).
    void add(const Row &row);
    const std::string &bytes() const { return bytes_; }
    uint32_t rows() const { return rows_; }
    // Forgets the rows: the next row is a first row again.
    void clear();

  private:
    std::vector<RowColumn> columns_;
    std::string bytes_;
    uint32_t rows_ = 0;
    Row previous_;
};

// Limits: the bytes of a row (the sum of its columns' size x depth), and what the decoded rows of
// one store may cost: at most kDecodedRowsMax rows and kDecodedBytesMax bytes, counting per row its
// bytes and kDecodedColumnCost per column. (A row of the reduced form can be a few bytes that stand
// for a whole row, so the decoded size is bounded on its own.)
constexpr size_t kRowBytesMax = 30960;
constexpr uint32_t kDecodedRowsMax = 1000000;
constexpr uint64_t kDecodedBytesMax = uint64_t{1} << 28;
constexpr uint64_t kDecodedColumnCost = 48;

// The bytes of a row of the layout.
size_t row_bytes(const std::vector<RowColumn> &columns);

// Decodes `rows` rows of `bytes` against the layout into *out (appended). False with the reason
// in *why when the rows would exceed the limits above, or
// when an entry does not fit: a column number not above the one before or beyond the
// layout, a value longer than its column, bytes that end inside a row, a row number out of turn,
// a first row that leaves a column without a state.
bool decode_rows(const std::vector<RowColumn> &columns, const std::string &bytes, uint32_t rows,
                 std::vector<Row> *out, std::string *why);

// A store in its stream form: b4 byte count; when not 0, b4 row count and the bytes.
std::string store_stream(const std::string &bytes, uint32_t rows);

}  // namespace driver::dbv
