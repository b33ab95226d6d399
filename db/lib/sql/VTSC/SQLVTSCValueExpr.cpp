/*
 * Supplies the code that value expressions share: gathering result types into a fresh set,
 * comparing operands that may be absent, and raising the syntax errors for combined columns and
 * type conflicts.
 */
#include "db/lib/sql/VTSC/SQLVTSCValueExpr.h"

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"

SQLTypeSet SQLVTSCValueExpr::GetTypes() {
    SQLTypeSet set(0);
    AddTypes(set);
    return set;
}

void SQLVTSCValueExpr::RejectPseudoColumn(SQLVTSCValueExpr *operand, const char *sqlState,
                                          const char *tail) {
    if (operand == nullptr || !operand->IsPseudoColumnRef()) return;
    const char *name = operand->GetPseudoColumnName();
    String text("Combined column '");
    // The opening quote is already in the text, so `tail` has to begin with the closing one.
    text += name != nullptr ? name : "";
    text += tail;
    throw SQLExSyntaxError(sqlState, text, operand->lineNumber);
}

void SQLVTSCValueExpr::ThrowTypeConflict(const char *sqlState, const char *prefix, int type,
                                         int line) {
    String text(prefix);
    text += SQLUtil::TypeName(type);
    text += " expected";
    throw SQLExSyntaxError(sqlState, text, line);
}

int ExprEqual(SQLVTSCValueExpr *a, SQLVTSCValueExpr *b) {
    if (a == b) return 1;
    if (a == nullptr || b == nullptr) return 0;
    return a->IsEqual(b);
}
