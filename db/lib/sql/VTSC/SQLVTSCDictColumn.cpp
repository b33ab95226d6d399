/*
 * Resolves a function's column operand in two steps: the scope fills the caller's column info,
 * then the table and column names found there form the key for the dictionary lookup. The checks
 * run in a fixed order and the first that fails throws, so that order decides which error a
 * statement with several faults gets. The language helper is independent of this and yields one
 * character.
 */
#include "db/lib/sql/VTSC/SQLVTSCDictColumn.h"

#include <cstdio>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCNameHelpers.h"
#include "db/lib/sql/VTSC/SQLVTSCStringConst.h"
#include "zdb_dd.h"
#include "zdb_user_info.h"

const dd_column *SQLVTCheckDictColumn(SQLVTScope *scope, SQLVTSCValueExpr *operand, int flags,
                                      SQLWhereUsedFunc whereUsed, int line,
                                      const SQLVTDictColumnRule &rule, SQLVTColumnInfo *info,
                                      const std::function<void()> &afterLookup) {
    SQLVTSCIdentifier *name = operand->AsIdentifier();
    if (name == nullptr) SQL_INTERNAL_ERROR("%s function without a column name", rule.functionName);
    const int found = scope->GetColumnInfo(
        name->GetQualifier(), name->GetColumnPart(), name->GetFullName(), name->HasSeparateParts(),
        name->lineNumber, info, (flags & kSQLVTMapInSetFunction) != 0);
    if (!found)
        throw SQLExSyntaxError("42I03", ::String("Unknown column '") + name->GetFullName() + "'",
                               name->lineNumber);
    // An empty std::function would throw when called, hence the test; the callback can already
    // read the filled info.
    if (afterLookup) afterLookup();
    if (info->isCombined)
        throw SQLExSyntaxError("42I10",
                               ::String("Combined column '") + name->GetFullName() + "' used in " +
                                   rule.functionName + " function",
                               name->lineNumber);
    const char *tableName = info->GetTableName();
    // The null tests also protect the key built below, which needs both names.
    if (!info->isTableColumn || info->table == nullptr || tableName == nullptr ||
        info->columnName == nullptr)
        throw SQLExSyntaxError(rule.notTableState, rule.notTableText,
                               rule.notTableAtOperand ? name->lineNumber : line);
    ::String full(tableName);
    // Table "orders" and column "status" give the key "orders.status".
    full += ".";
    full += info->columnName;
    const dd_column *column = ddcolumn(full.Text());
    // Tested before the type, so an array column of the wrong type gets 42I50, not 42T28.
    if (column != nullptr && column->depth > 1)
        throw SQLExSyntaxError(
            "42I50", ::String("Invalid use of array value in ") + rule.functionName + " function",
            line);
    if (column == nullptr || column->type != rule.ddType)
        throw SQLExSyntaxError("42T28", rule.typeText, line);
    // Reached only when every check has passed, so a rejected operand is not reported here.
    SQLVTReportColumnUse(whereUsed, tableName, info->columnName);
    return column;
}

char SQLVTLanguageCharacter(SQLVTSCValueExpr *language, const char *state, const char *text) {
    if (language == nullptr) return zdb_user_info_get_language();
    SQLVTSCStringConst *constant = static_cast<SQLVTSCStringConst *>(language);
    // The length is read only once the argument is known to be a string literal: 'd' passes, 'en'
    // has length 2 and throws.
    if (!language->IsStringConst() || constant->GetLength() != 1)
        throw SQLExSyntaxError(state, text, language->lineNumber);
    return constant->GetText()[0];
}
