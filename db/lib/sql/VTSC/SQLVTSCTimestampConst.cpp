/*
 * Keeps a timestamp literal as two words and joins them again for printing and for the runtime
 * constant. It has no operands, so cloning copies just the words and the line number.
 */
#include "db/lib/sql/VTSC/SQLVTSCTimestampConst.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"

SQLVTSCTimestampConst *SQLVTSCTimestampConst::FromSeconds(int64_t seconds) {
    // Splitting goes through unsigned so that negative values keep their bits: 4294967301 gives
    // low 5 and high 1, and -1 gives low 0xFFFFFFFF and high -1.
    uint64_t bits = static_cast<uint64_t>(seconds);
    return new SQLVTSCTimestampConst(static_cast<uint32_t>(bits),
                                     static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
}

SQLVTSCValueExpr *SQLVTSCTimestampConst::Cast(int type, int allowConversion) {
    if (type != ZSQL_TIMESTAMP)
        ThrowTypeConflict("42T25", "Type conflict on timestamp constant. Type ", type, lineNumber);
    return this;
}

SQLVTSCValueExpr *SQLVTSCTimestampConst::Clone() {
    SQLVTSCTimestampConst *clone = new SQLVTSCTimestampConst(low_, high_);
    clone->lineNumber = lineNumber;
    return clone;
}

SQLRSSCValueExpr *SQLVTSCTimestampConst::CreateRSSC() {
    return new SQLRSSCTimestampConst(GetSeconds());
}

void SQLVTSCTimestampConst::AddTypes(SQLTypeSet &set) {
    set.Add(ZSQL_TIMESTAMP);
}

void SQLVTSCTimestampConst::Print() {
    SQLTraceStream::Instance() << "TimestampConst(" << GetSeconds() << ")";
}
