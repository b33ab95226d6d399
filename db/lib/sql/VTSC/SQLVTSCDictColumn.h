// The dictionary check that ENUM_DESCRIPTION and TEXT_CONTENT share: their operand must name a
// scalar column of a base table whose dictionary type is the one the function reads.
#pragma once

#include <functional>

#include "db/lib/sql/VTNode/SQLVTColumnInfo.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"

class SQLVTScope;
class SQLVTSCValueExpr;
struct dd_column;

// What a function asks of its operand column, and the texts of its errors.
struct SQLVTDictColumnRule {
    const char *functionName;   // "enum_description" or "text_content"
    int ddType;                 // the dictionary type code required (11 DB.ENUM, 9 DB.TEXT)
    const char *notTableState;  // SQLSTATE when the operand is no base-table column
    const char *notTableText;   // its text
    int notTableAtOperand;      // 1: that error at the operand's line, 0: at the function's
    const char *typeText;       // 42T28 text for another type code
};

// Looks `operand` (an identifier) up in `scope` into `info` and checks it against `rule`; the
// function's line is `line`. Returns the dictionary record (owned by the dictionary). Raises
// SQLExSyntaxError 42I03 "Unknown column '<name>'", 42I10 "Combined column '<name>' used in
// <function> function" (both at the operand's line), the rule's not-a-table error, 42I50
// "Invalid use of array value in <function> function" and 42T28 (a column without dictionary
// record counts as one of another type), both at `line`. Reports the column to `whereUsed`.
// `afterLookup`, when given, runs once the column is found, before the other checks (the place
// of ENUM_DESCRIPTION's language check).
const dd_column *SQLVTCheckDictColumn(SQLVTScope *scope, SQLVTSCValueExpr *operand, int flags,
                                      SQLWhereUsedFunc whereUsed, int line,
                                      const SQLVTDictColumnRule &rule, SQLVTColumnInfo *info,
                                      const std::function<void()> &afterLookup = nullptr);

// The language character of a language argument: its text when it is one character long, else
// SQLExSyntaxError `state` `text` at the argument's line. Without an argument, the user's language
// character.
char SQLVTLanguageCharacter(SQLVTSCValueExpr *language, const char *state, const char *text);
