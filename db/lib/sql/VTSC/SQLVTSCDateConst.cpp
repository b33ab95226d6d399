/*
 * Carries a DATE literal's day number unchanged into its clones, its runtime constant and the
 * trace, and refuses a cast to another type.
 */
#include "db/lib/sql/VTSC/SQLVTSCDateConst.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"

SQLVTSCValueExpr *SQLVTSCDateConst::Cast(int type, int allowConversion) {
    if (type != ZSQL_DATE)
        ThrowTypeConflict("42T17", "Type conflict on date constant. Type ", type, lineNumber);
    return this;
}

SQLVTSCValueExpr *SQLVTSCDateConst::Clone() {
    SQLVTSCDateConst *clone = new SQLVTSCDateConst(value_);
    // The constructor takes only the day number; without this copy, a type conflict on the clone
    // would not report the literal's line.
    clone->lineNumber = lineNumber;
    return clone;
}

SQLRSSCValueExpr *SQLVTSCDateConst::CreateRSSC() {
    return new SQLRSSCDateConst(value_);
}

void SQLVTSCDateConst::AddTypes(SQLTypeSet &set) {
    set.Add(ZSQL_DATE);
}

void SQLVTSCDateConst::Print() {
    SQLTraceStream::Instance() << "DateConst(" << static_cast<int>(value_) << ")";
}
