/*
 * Carries a set function from the parser to name resolution, where it is exchanged for a column
 * reference. The argument is resolved first, then registered with the scope, and the answer to
 * that registration describes the new reference. A null argument stands for "*" throughout.
 */
#include "db/lib/sql/VTSC/SQLVTSCSetFuncSpec.h"

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/VTNode/SQLVTColumnInfo.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTSC/SQLVTSCColumnRef.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"

SQLVTSCSetFuncSpec::SQLVTSCSetFuncSpec(int kind, SQLVTSCValueExpr *argument) : kind_(kind) {
    argument_.New(argument);
}

void SQLVTSCSetFuncSpec::Print() {
    // Indexed by kind_, so the order must follow the Kind enum. Each name brings its own opening
    // bracket, hence the two closing ones at the end.
    static const char *const kNames[] = {"MIN(", "MAX(", "SUM(", "AVG(", "COUNT("};
    SQLTraceStream &trace = SQLTraceStream::Instance();
    trace << "SetFuncSpec(" << (kind_ >= 0 && kind_ <= 4 ? kNames[kind_] : "?(");
    if (argument_.IsNull())
        trace << "*";
    else
        argument_->Print();
    trace << "))";
}

SQLVTSCValueExpr *SQLVTSCSetFuncSpec::MapColumnNamesToIds(SQLVTScope *scope,
                                                          SQLParseInfo *parseInfo, int flags,
                                                          SQLWhereUsedFunc whereUsed,
                                                          int rejectCombined) {
    // The flag is added below when the argument is resolved, so in SUM(MAX(x)) the inner MAX finds
    // it set and throws.
    if (flags & kSQLVTMapInSetFunction)
        throw SQLExSyntaxError(
            "42I90", "Set function specification used in set function specification", lineNumber);
    int argumentLine = lineNumber;
    if (!argument_.IsNull()) {
        SQLVTSCValueExpr *resolved = argument_->MapColumnNamesToIds(
            scope, parseInfo, flags | kSQLVTMapInSetFunction, whereUsed, rejectCombined);
        // Resolution may answer with a different node, as this very method does; on null the
        // present argument stays.
        if (resolved != nullptr) argument_.Reseat(resolved);
        argumentLine = argument_->lineNumber;
    }
    SQLVTColumnInfo info;
    scope->AddSetFunction(argument_, kind_, argumentLine, &info);
    SQLVTSCValueExpr *result = new SQLVTSCColumnRef(info.descriptor, info.depth, info.columnId);
    result->lineNumber = lineNumber;
    // Comes last: everything above that can throw leaves this object alive for the caller, and
    // lineNumber has been read by now.
    delete this;
    return result;
}

SQLVTSCIdentifier *SQLVTSCSetFuncSpec::GetIdentifierArgument() {
    if (argument_.IsNull() || !argument_->IsIdentifier()) return nullptr;
    return argument_->AsIdentifier();
}
