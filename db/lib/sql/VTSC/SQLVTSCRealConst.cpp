/*
 * Represents a floating-point literal that Cast either returns as it is or wraps for the date and
 * interval types, leaving the stored double unchanged.
 */
#include "db/lib/sql/VTSC/SQLVTSCRealConst.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/VTSC/SQLVTSCReinterpretCast.h"

SQLVTSCValueExpr *SQLVTSCRealConst::Cast(int type, int allowConversion) {
    switch (type) {
        case ZSQL_REAL:
            return this;
        case ZSQL_DATE:
        case ZSQL_TIMESTAMP:
        case ZSQL_INTERVAL_DAYS:
        case ZSQL_INTERVAL_SECONDS:
            // The wrapper now owns this literal, so the caller must put the returned node in its
            // place.
            return SQLVTSCReinterpretCast::Wrap(type, this);
        default:
            ThrowTypeConflict("42T15", "Type conflict on real constant. Type ", type, lineNumber);
    }
}

SQLVTSCValueExpr *SQLVTSCRealConst::Clone() {
    SQLVTSCRealConst *clone = new SQLVTSCRealConst(value_);
    clone->lineNumber = lineNumber;
    return clone;
}

SQLRSSCValueExpr *SQLVTSCRealConst::CreateRSSC() {
    return new SQLRSSCRealConst(value_);
}

void SQLVTSCRealConst::AddTypes(SQLTypeSet &set) {
    // These are the five types Cast accepts, so the two lists must change together.
    set.Add(ZSQL_REAL | ZSQL_DATE | ZSQL_TIMESTAMP | ZSQL_INTERVAL_DAYS | ZSQL_INTERVAL_SECONDS);
}

void SQLVTSCRealConst::Print() {
    SQLTraceStream::Instance() << "RealConst(" << value_ << ")";
}
