/*
 * Reads and writes the tagged items of token strings. TokenReader keeps one position in a buffer
 * it does not own: its fixed-size reads go through item, which checks before it moves, and le,
 * which assembles the number, while memory items check their own length. TokenWriter mirrors this
 * by appending each item to one string. Both build numbers by shifts, so the layout does not
 * depend on the host's byte order. The functions at the end turn token codes into words for
 * messages.
 */
#include "servers/driver/driver_sql_tokens.h"

#include <cstring>

namespace driver {

// ---- TokenReader ----

const unsigned char *TokenReader::item(uint8_t type, size_t payload) {
    // The length test comes first, so the type byte is read only when it is there. A bs4 item
    // needs 5 bytes left: its type and 4 of payload.
    if (left() < 1 + payload || static_cast<uint8_t>(p_[pos_]) != type) return nullptr;
    const unsigned char *at = reinterpret_cast<const unsigned char *>(p_ + pos_ + 1);
    pos_ += 1 + payload;
    return at;
}

// Starts from the last byte, the most significant: the bytes 0x2C 0x01 give 1, then 1 * 256 + 44 =
// 300.
uint64_t TokenReader::le(const unsigned char *at, int bytes) const {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | at[i];
    return v;
}

bool TokenReader::peek_token(uint16_t *code) const {
    // A token item takes three bytes, its type and a 16-bit code, so a shorter tail holds none.
    if (left() < 3 || static_cast<uint8_t>(p_[pos_]) != kItemToken) return false;
    *code = static_cast<uint16_t>(le(reinterpret_cast<const unsigned char *>(p_ + pos_ + 1), 2));
    return true;
}

// On a mismatch neither the position nor *code changes, so a caller can try another kind of item
// at the same place.
bool TokenReader::token(uint16_t *code) {
    const unsigned char *at = item(kItemToken, 2);
    if (at == nullptr) return false;
    *code = static_cast<uint16_t>(le(at, 2));
    return true;
}

bool TokenReader::bs1(uint8_t *v) {
    const unsigned char *at = item(kItemBs1, 1);
    if (at == nullptr) return false;
    *v = at[0];
    return true;
}

bool TokenReader::bs2(uint16_t *v) {
    const unsigned char *at = item(kItemBs2, 2);
    if (at == nullptr) return false;
    *v = static_cast<uint16_t>(le(at, 2));
    return true;
}

bool TokenReader::bs4(uint32_t *v) {
    const unsigned char *at = item(kItemBs4, 4);
    if (at == nullptr) return false;
    *v = static_cast<uint32_t>(le(at, 4));
    return true;
}

bool TokenReader::bs8(uint64_t *v) {
    const unsigned char *at = item(kItemBs8, 8);
    if (at == nullptr) return false;
    *v = le(at, 8);
    return true;
}

bool TokenReader::real(double *v) {
    const unsigned char *at = item(kItemDouble, 8);
    if (at == nullptr) return false;
    const uint64_t bits = le(at, 8);
    // Copies the bit pattern; assigning the integer to the double would convert its numeric value
    // instead.
    std::memcpy(v, &bits, sizeof *v);
    return true;
}

bool TokenReader::memory(const char **bytes, uint16_t *length) {
    // The payload's size is itself in the data, so item cannot check it: the three header bytes
    // are tested first, then the length they announce.
    if (left() < 3 || static_cast<uint8_t>(p_[pos_]) != kItemMemory) return false;
    const size_t n = le(reinterpret_cast<const unsigned char *>(p_ + pos_ + 1), 2);
    // The test above guarantees at least 3 bytes left, so this subtraction cannot wrap. The
    // outputs and the position are set only once the whole payload is known to be there; a length
    // of 0 succeeds.
    if (left() - 3 < n) return false;
    *bytes = p_ + pos_ + 3;
    *length = static_cast<uint16_t>(n);
    pos_ += 3 + n;
    return true;
}

// Copies the bytes, so the result outlives the reader's buffer.
bool TokenReader::memory(std::string *out) {
    const char *bytes = nullptr;
    uint16_t length = 0;
    if (!memory(&bytes, &length)) return false;
    out->assign(bytes, length);
    return true;
}

std::string TokenReader::rest() {
    std::string out(p_ + pos_, left());
    pos_ = size_;
    return out;
}

// No type byte is checked here, so the caller must know from what it read before that n plain
// bytes follow. Asking for 0 bytes succeeds even at the end.
bool TokenReader::raw(size_t n, const char **bytes) {
    if (left() < n) return false;
    *bytes = p_ + pos_;
    pos_ += n;
    return true;
}

// ---- TokenWriter ----

void TokenWriter::item(uint8_t type, uint64_t v, int bytes) {
    // Room for the type byte and at most eight payload bytes, the widest item.
    char buf[9];
    buf[0] = static_cast<char>(type);
    // The inverse of TokenReader::le: 300 written in 2 bytes becomes 0x2C 0x01.
    for (int i = 0; i < bytes; ++i) buf[1 + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    out_.append(buf, static_cast<size_t>(1 + bytes));
}

TokenWriter &TokenWriter::token(uint16_t code) {
    item(kItemToken, code, 2);
    return *this;
}

TokenWriter &TokenWriter::bs1(uint8_t v) {
    item(kItemBs1, v, 1);
    return *this;
}

TokenWriter &TokenWriter::bs2(uint16_t v) {
    item(kItemBs2, v, 2);
    return *this;
}

TokenWriter &TokenWriter::bs4(uint32_t v) {
    item(kItemBs4, v, 4);
    return *this;
}

TokenWriter &TokenWriter::bs8(uint64_t v) {
    item(kItemBs8, v, 8);
    return *this;
}

TokenWriter &TokenWriter::real(double v) {
    uint64_t bits = 0;
    // Moves the bits unchanged, as TokenReader::real does the other way, so a value comes back
    // exactly as it was written.
    std::memcpy(&bits, &v, sizeof bits);
    item(kItemDouble, bits, 8);
    return *this;
}

TokenWriter &TokenWriter::memory(const char *bytes, size_t length) {
    // Cut before the length is written, so that the header and the bytes appended agree. Otherwise
    // 65536 would be stored as 0 in the 16-bit length, and a reader would take the payload for
    // further items.
    if (length > 0xffff) length = 0xffff;
    item(kItemMemory, length, 2);
    out_.append(bytes, length);
    return *this;
}

TokenWriter &TokenWriter::packet(const std::string &bytes) {
    // The length counts the packet's bytes alone, not the five of this bs4 item.
    bs4(static_cast<uint32_t>(bytes.size()));
    out_ += bytes;
    return *this;
}

TokenWriter &TokenWriter::raw(const std::string &bytes) {
    out_ += bytes;
    return *this;
}

TokenWriter &TokenWriter::raw(const char *bytes, size_t length) {
    out_.append(bytes, length);
    return *this;
}

TokenWriter &TokenWriter::zeros(size_t n) {
    out_.append(n, '\0');
    return *this;
}

TokenWriter &TokenWriter::packet(const std::string &head, const std::string &body) {
    bs4(static_cast<uint32_t>(head.size() + body.size()));
    // Makes room for both parts at once, so that appending the body does not move the string
    // again. The length item is already counted in out_.size().
    out_.reserve(out_.size() + head.size() + body.size());
    out_ += head;
    out_ += body;
    return *this;
}

const char *token_form_name(uint16_t token) {
    // Codes missing here still work in token_form, which then shows the number alone; a new token
    // needs an entry only if messages should name it.
    static const struct {
        uint16_t token;
        const char *name;
    } kForms[] = {
        {kTokRsProject, "SELECT list"},
        {kTokRsPrepare, "prepared row source"},
        {kTokRsSort, "ORDER BY"},
        {kTokRsGroup, "GROUP BY"},
        {kTokRsFilter, "WHERE"},
        {kTokRsConstLeftOuterJoin, "outer join of a single row"},
        {kTokRsJoin, "join"},
        {kTokRsTable, "table"},
        {kTokRsUnion, "UNION"},
        {kTokRsHints, "HINT"},
        {kTokEtDelete, "DELETE"},
        {kTokEtUpdate, "UPDATE"},
        {kTokScAnd, "AND"},
        {kTokScOr, "OR"},
        {kTokScNot, "NOT"},
        {kTokScEquals, "="},
        {kTokScNotEquals, "<>"},
        {kTokScLessThan, "<"},
        {kTokScLessThanOrEquals, "<="},
        {kTokScGreaterThan, ">"},
        {kTokScGreaterThanOrEquals, ">="},
        {kTokScBetween, "BETWEEN"},
        {kTokScInSet, "IN"},
        {kTokScLikeRegexp, "LIKE"},
        {kTokScInSubquery, "IN (subquery)"},
        {kTokScExists, "EXISTS"},
        {kTokScIsNull, "IS NULL"},
        {kTokScLikeAnsi, "LIKE ... ESCAPE"},
        {kTokVeAdd, "+"},
        {kTokVeSubtract, "-"},
        {kTokVeMultiply, "*"},
        {kTokVeDivide, "/"},
        {kTokVeModulo, "\\"},
        {kTokVeConcatenate, "||"},
        {kTokVeSubstr, "SUBSTRING"},
        {kTokVeTrim, "TRIM"},
        {kTokVeIndexing, "array element"},
        {kTokVeReinterpretCast, "reinterpretation"},
        {kTokVeColRef, "column reference"},
        {kTokVeParameterRef, "parameter"},
        {kTokVeScalarSubquery, "scalar subquery"},
        {kTokVeStringConst, "text constant"},
        {kTokVeIntegerConst, "integer constant"},
        {kTokVeRealConst, "real constant"},
        {kTokVeDateConst, "date constant"},
        {kTokVeTimeStampConst, "timestamp constant"},
        {kTokVeRawConst, "raw constant"},
        {kTokVeSimpleCase, "CASE"},
        {kTokVeTextContent, "TEXT_CONTENT"},
        {kTokVePtFunc, "function"},
        {kTokVeSearchedCase, "CASE WHEN"},
        {kTokVeCoalesce, "COALESCE"},
        {kTokVeConvertTz, "CONVERT_TZ"},
        {kTokVeCast, "CAST"},
        {kTokVeExtract, "EXTRACT"},
        {kTokVeUpper, "UPPER"},
        {kTokVeLower, "LOWER"},
        {kTokVeMlOneLang, "text of one data language"},
        {kTokVeMlLangOf, "language of one data language"},
        {kTokVeMlCheckInLang, "own-language flag of one data language"},
    };
    // A linear search, so the order of the entries does not matter as long as each code appears
    // once.
    for (const auto &f : kForms)
        if (f.token == token) return f.name;
    return nullptr;
}

// For example, 422 gives "LIKE (token 422)", while 40, which has no entry in the table, gives
// "token 40".
std::string token_form(uint16_t token) {
    const char *name = token_form_name(token);
    const std::string code = "token " + std::to_string(token);
    return name != nullptr ? std::string(name) + " (" + code + ")" : code;
}

}  // namespace driver
