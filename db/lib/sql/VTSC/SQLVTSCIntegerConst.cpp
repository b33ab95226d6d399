/*
 * Implements integer literals and the interval literals that inherit from them. AddTypes says what
 * a literal may stand for and differs by class, whereas Cast is shared. Cast may return this, a
 * wrapper or a replacement, so callers must continue with the returned pointer only.
 */
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/VTSC/SQLVTSCRealConst.h"
#include "db/lib/sql/VTSC/SQLVTSCReinterpretCast.h"

SQLVTSCValueExpr *SQLVTSCIntegerConst::Cast(int type, int allowConversion) {
    switch (type) {
        case ZSQL_INTEGER:
            return this;
        case ZSQL_REAL: {
            // With conversion allowed the literal stays an integer node even though REAL was asked
            // for.
            if (allowConversion) return this;
            SQLVTSCRealConst *real = new SQLVTSCRealConst(static_cast<double>(value_));
            real->lineNumber = lineNumber;
            // The literal goes only after the replacement exists and has its line number; 5 has
            // become 5.0 by then, and a double holds any int32_t exactly.
            delete this;
            return real;
        }
        case ZSQL_DATE:
        case ZSQL_TIMESTAMP:
        case ZSQL_INTERVAL_DAYS:
        case ZSQL_INTERVAL_SECONDS:
            return SQLVTSCReinterpretCast::Wrap(type, this);
        default:
            ThrowTypeConflict("42T14", "Type conflict on integer constant. Type ", type,
                              lineNumber);
    }
}

SQLVTSCValueExpr *SQLVTSCIntegerConst::Clone() {
    // Make is virtual, so an interval literal is copied as its own class and keeps its narrower
    // types.
    SQLVTSCIntegerConst *clone = Make(value_);
    clone->lineNumber = lineNumber;
    return clone;
}

SQLRSSCValueExpr *SQLVTSCIntegerConst::CreateRSSC() {
    return new SQLRSSCIntegerConst(value_);
}

void SQLVTSCIntegerConst::AddTypes(SQLTypeSet &set) {
    set.Add(ZSQL_INTEGER | ZSQL_DATE | ZSQL_TIMESTAMP | ZSQL_INTERVAL_DAYS | ZSQL_INTERVAL_SECONDS);
}

void SQLVTSCIntegerConst::Print() {
    SQLTraceStream::Instance() << "IntegerConst(" << static_cast<int>(value_) << ")";
}

void SQLVTSCIntervalDaysConst::AddTypes(SQLTypeSet &set) {
    set.Add(ZSQL_INTERVAL_DAYS);
}

void SQLVTSCIntervalSecondsConst::AddTypes(SQLTypeSet &set) {
    set.Add(ZSQL_INTERVAL_SECONDS);
}
