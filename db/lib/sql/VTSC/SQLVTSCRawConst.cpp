/*
 * Keeps a raw byte literal in a heap buffer of its own, from which Clone and CreateRSSC build
 * further nodes.
 */
#include "db/lib/sql/VTSC/SQLVTSCRawConst.h"

#include <cstring>

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"

SQLVTSCRawConst::SQLVTSCRawConst(int length, const void *bytes)
    : bytes_(nullptr), length_(length < 0 ? 0 : length) {
    // An empty literal still allocates one byte, so bytes_ is a valid pointer even when memcmp
    // runs with length 0.
    bytes_ = new unsigned char[length_ > 0 ? length_ : 1];
    if (bytes != nullptr && length_ > 0)
        std::memcpy(bytes_, bytes, length_);
    else if (length_ > 0)
        std::memset(bytes_, 0, length_);
}

SQLVTSCRawConst::~SQLVTSCRawConst() {
    delete[] bytes_;
}

SQLVTSCValueExpr *SQLVTSCRawConst::Cast(int type, int allowConversion) {
    // Raw constants have no conversion: allowConversion is not consulted, and a type other than
    // ZSQL_RAW ends in the exception.
    if (type != ZSQL_RAW)
        ThrowTypeConflict("42T24", "Type conflict on raw constant. Type ", type, lineNumber);
    return this;
}

SQLVTSCValueExpr *SQLVTSCRawConst::Clone() {
    SQLVTSCRawConst *clone = new SQLVTSCRawConst(length_, bytes_);
    clone->lineNumber = lineNumber;
    return clone;
}

SQLRSSCValueExpr *SQLVTSCRawConst::CreateRSSC() {
    return new SQLRSSCRawConst(length_, bytes_);
}

void SQLVTSCRawConst::AddTypes(SQLTypeSet &set) {
    set.Add(ZSQL_RAW);
}

void SQLVTSCRawConst::Print() {
    SQLTraceStream::Instance() << "RawConst(" << SQLUtil::RawToHex(length_, bytes_) << ")";
}

int SQLVTSCRawConst::IsEqualTo(SQLVTSCRawConst *other) {
    // Lengths are compared first, so memcmp stays within both buffers; two empty literals are
    // equal.
    return other->length_ == length_ && std::memcmp(other->bytes_, bytes_, length_) == 0;
}
