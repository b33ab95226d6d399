// The driver's side of the token strings that SQL messages carry: tagged items back to back, each
// a type byte and a little-endian payload (bs1, bs2, bs4, bs8, double, memory of a 16-bit length,
// token of a 16-bit code). The reader checks every item's type byte and length against the bytes
// there and never reads past its end; the writer appends items. The token codes the driver reads
// and writes are listed here, independent of the library's own table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace driver {

// Item type bytes.
enum SqlItem : uint8_t {
    kItemBs1 = 1,
    kItemBs2 = 2,
    kItemBs4 = 3,
    kItemBs8 = 4,
    kItemDouble = 5,
    kItemMemory = 6,
    kItemToken = 7
};

// Token codes.
enum SqlToken : uint16_t {
    // Packets and the statement protocol.
    kTokPacketForStmt = 1,
    kTokPacketForSession = 2,
    kTokPacketForDriver = 3,
    kTokLanguageLevel = 7,
    kTokPrepare = 11,
    kTokAttach = 12,
    kTokBindParams = 13,
    kTokSetTimeOut = 14,
    kTokSetMaxRows = 15,
    kTokExec = 16,
    kTokFetch = 17,
    kTokBreak = 18,
    kTokClose = 19,
    kTokDestroy = 20,
    kTokSkipRows = 21,
    kTokMissingDDs = 27,
    kTokHandlePendingPackets = 28,
    kTokDiagRec = 29,
    kTokStmtNotCreated = 30,
    kTokStmtPrepared = 32,
    kTokStmtAttached = 33,
    kTokStmtExecuted = 34,
    kTokResultSet = 200,
    kTokEndOfSet = 201,
    kTokNrRowsProcessed = 210,
    // Values and small keywords.
    kTokNull = 40,
    kTokTerminator = 41,
    kTokAscending = 50,
    kTokDescending = 51,
    // The grouping items of a grouping (303).
    kTokColumnId = 60,
    kTokCountStar = 61,
    kTokCount = 62,
    kTokMin = 63,
    kTokMax = 64,
    kTokSum = 65,
    kTokAvg = 66,
    kTokTrimLeading = 70,
    kTokTrimTrailing = 71,
    kTokTrimBoth = 72,
    // The join types of a join (306).
    kTokJoinInner = 120,
    kTokJoinLeft = 121,
    kTokJoinRight = 122,
    kTokJoinFull = 123,
    kTokAll = 80,
    kTokDistinct = 81,
    kTokTypeString = 101,
    kTokTypeInteger = 102,
    kTokTypeReal = 103,
    kTokTypeDate = 104,
    kTokTypeTimeStamp = 105,
    kTokTypeIntervalDays = 106,
    kTokTypeIntervalSeconds = 107,
    kTokTypeRaw = 108,
    kTokArrayValue = 110,
    kTokDateTimeYear = 130,
    kTokDateTimeSecond = 135,
    // Row sources and statements.
    kTokRsProject = 300,
    kTokRsPrepare = 301,
    kTokRsSort = 302,
    kTokRsGroup = 303,
    kTokRsFilter = 304,
    kTokRsConstLeftOuterJoin = 305,
    kTokRsJoin = 306,
    kTokRsTable = 308,
    kTokRsUnion = 309,
    kTokRsHints = 310,
    kTokEtDelete = 330,
    kTokEtUpdate = 331,
    // Search conditions.
    kTokScAnd = 400,
    kTokScOr = 401,
    kTokScNot = 402,
    kTokScEquals = 410,
    kTokScNotEquals = 411,
    kTokScLessThan = 412,
    kTokScLessThanOrEquals = 413,
    kTokScGreaterThan = 414,
    kTokScGreaterThanOrEquals = 415,
    kTokScBetween = 420,
    kTokScInSet = 421,
    kTokScLikeRegexp = 422,
    kTokScInSubquery = 423,
    kTokScExists = 424,
    kTokScIsNull = 425,
    kTokScLikeAnsi = 426,
    // Value expressions.
    kTokVeAdd = 500,
    kTokVeSubtract = 501,
    kTokVeMultiply = 502,
    kTokVeDivide = 503,
    kTokVeModulo = 504,
    kTokVeConcatenate = 510,
    kTokVeSubstr = 511,
    kTokVeTrim = 512,
    kTokVeIndexing = 520,
    kTokVeReinterpretCast = 530,
    kTokVeColRef = 540,
    kTokVeParameterRef = 541,
    kTokVeScalarSubquery = 550,
    kTokVeStringConst = 551,
    kTokVeIntegerConst = 552,
    kTokVeRealConst = 553,
    kTokVeDateConst = 554,
    kTokVeTimeStampConst = 555,
    kTokVeRawConst = 558,
    kTokVeSimpleCase = 559,
    kTokVeTextContent = 560,
    kTokVePtFunc = 561,
    kTokVeSearchedCase = 562,
    kTokVeCoalesce = 563,
    kTokVeConvertTz = 570,
    kTokVeCast = 571,
    kTokVeExtract = 572,
    kTokVeUpper = 573,
    kTokVeLower = 574,
    kTokVeMlOneLang = 575,
    kTokVeMlLangOf = 576,
    kTokVeMlCheckInLang = 577,
    // Index hints of a table scan.
    kTokIndexHints = 1002,
    kTokNoIndexHints = 1003,
    // Statement hints.
    kTokHintsArrayFetchingEnabled = 1011,
    kTokHintsArrayFetchingDisabled = 1012,
    kTokHintsArrayFetchingSize = 1013,
    kTokHintsOrdered = 1014,
    kTokHintsStringHint = 1015,
    kTokHintsRowModeAllRows = 1016,
    kTokHintsRowModeFirstRows = 1017,
    kTokHintsNoHints = 1018,
};

// The name of the form a token stands for ("LIKE", "GROUP BY", "CAST" ...); null for a token
// without one.
const char *token_form_name(uint16_t token);

// How a refusal names a token: "<form> (token <n>)", or "token <n>" for a token without a form
// name.
std::string token_form(uint16_t token);

// Reads items from [data, data + size). Every read checks the item's type byte and that its
// payload is there; on failure it returns false and leaves the position where the item began.
class TokenReader {
  public:
    TokenReader(const char *data, size_t size) : p_(data), size_(size) {}
    explicit TokenReader(const std::string &bytes) : TokenReader(bytes.data(), bytes.size()) {}

    bool at_end() const { return pos_ >= size_; }
    size_t position() const { return pos_; }
    size_t left() const { return size_ - pos_; }
    // The type byte at the position (0 at the end).
    uint8_t peek_type() const { return at_end() ? 0 : static_cast<uint8_t>(p_[pos_]); }
    // The code of the token item at the position without moving; false when none is there.
    bool peek_token(uint16_t *code) const;

    bool token(uint16_t *code);
    bool bs1(uint8_t *v);
    bool bs2(uint16_t *v);
    bool bs4(uint32_t *v);
    bool bs8(uint64_t *v);
    bool real(double *v);
    // A memory item: *bytes points into the reader's buffer (valid while it is), *length its size.
    bool memory(const char **bytes, uint16_t *length);
    bool memory(std::string *out);
    // The bytes from the position to the end; the position moves to the end.
    std::string rest();
    // The next n raw bytes (no item): *bytes points into the buffer; false when fewer are left.
    bool raw(size_t n, const char **bytes);

  private:
    // The payload of an item of `type` with `payload` bytes; null when not there.
    const unsigned char *item(uint8_t type, size_t payload);
    uint64_t le(const unsigned char *at, int bytes) const;

    const char *p_;
    size_t size_;
    size_t pos_ = 0;
};

// Appends items to a byte string.
class TokenWriter {
  public:
    TokenWriter &token(uint16_t code);
    TokenWriter &bs1(uint8_t v);
    TokenWriter &bs2(uint16_t v);
    TokenWriter &bs4(uint32_t v);
    TokenWriter &bs8(uint64_t v);
    TokenWriter &real(double v);
    // A memory item; bytes beyond 65535 are not written (callers keep values shorter).
    TokenWriter &memory(const char *bytes, size_t length);
    TokenWriter &memory(const std::string &bytes) { return memory(bytes.data(), bytes.size()); }
    // Appends the bytes of a finished packet, framed: a bs4 item with its length, then the bytes.
    TokenWriter &packet(const std::string &bytes);
    // The same for a packet made of `head` then `body`, without joining them first.
    TokenWriter &packet(const std::string &head, const std::string &body);
    // Appends bytes that another writer made (items, or packets already framed) as they are.
    TokenWriter &raw(const std::string &bytes);
    TokenWriter &raw(const char *bytes, size_t length);
    // Appends n zero bytes (the tail of a memory item whose length was written).
    TokenWriter &zeros(size_t n);

    const std::string &bytes() const { return out_; }
    std::string take() { return std::move(out_); }
    bool empty() const { return out_.empty(); }
    // Sets the value of the bs4 item that begins at byte `at` (written before as a placeholder).
    void set_bs4(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out_[at + 1 + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    }
    // Drops what was appended after the first `size` bytes (a packet left half written).
    void cut(size_t size) {
        if (size < out_.size()) out_.resize(size);
    }

  private:
    // Appends the type byte and the low `bytes` bytes of v, least significant first (bytes <= 8).
    void item(uint8_t type, uint64_t v, int bytes);
    std::string out_;
};

}  // namespace driver
