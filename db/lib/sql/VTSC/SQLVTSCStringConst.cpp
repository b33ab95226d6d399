/*
 * Keeps a string literal's text in a buffer of its own, one byte longer than length_. The
 * constructor fills every byte, which lets Clone and the comparison work from the length alone.
 * TakeText hands the buffer over and ends the literal.
 */
#include "db/lib/sql/VTSC/SQLVTSCStringConst.h"

#include <cstring>

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"

SQLVTSCStringConst::SQLVTSCStringConst(int length, const char *text)
    : text_(nullptr), length_(length < 0 ? 0 : length) {
    text_ = new char[length_ + 1];
    int copied = 0;
    if (text != nullptr)
        while (copied < length_ && text[copied] != '\0') {
            text_[copied] = text[copied];
            ++copied;
        }
    // With length 5 and text "ab", 2 bytes are copied and the other 4 are cleared, terminator
    // included.
    std::memset(text_ + copied, 0, length_ + 1 - copied);
}

SQLVTSCStringConst::~SQLVTSCStringConst() {
    delete[] text_;
}

SQLVTSCValueExpr *SQLVTSCStringConst::Cast(int type, int allowConversion) {
    if (type != ZSQL_STRING)
        ThrowTypeConflict("42T16", "Type conflict on string constant. Type ", type, lineNumber);
    return this;
}

SQLVTSCValueExpr *SQLVTSCStringConst::Clone() {
    SQLVTSCStringConst *clone = new SQLVTSCStringConst(length_, text_);
    clone->lineNumber = lineNumber;
    return clone;
}

SQLRSSCValueExpr *SQLVTSCStringConst::CreateRSSC() {
    return new SQLRSSCStringConst(length_, text_ != nullptr ? text_ : "");
}

void SQLVTSCStringConst::AddTypes(SQLTypeSet &set) {
    set.Add(ZSQL_STRING);
}

void SQLVTSCStringConst::Print() {
    SQLTraceStream::Instance() << "StringConst(" << (text_ != nullptr ? text_ : "") << ")";
}

int SQLVTSCStringConst::IsEqualTo(SQLVTSCStringConst *other) {
    // Equal lengths keep memcmp inside both buffers; "ab" with length 5 differs from "ab" with
    // length 2.
    if (other->length_ != length_) return 0;
    if (other->text_ == nullptr || text_ == nullptr) return other->text_ == text_;
    return std::memcmp(other->text_, text_, length_) == 0;
}

char *SQLVTSCStringConst::TakeText() {
    char *text = text_;
    // Cleared first, so that the destructor does not free the text being returned.
    text_ = nullptr;
    delete this;
    return text;
}
