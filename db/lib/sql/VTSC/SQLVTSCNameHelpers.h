// Helpers that name resolution shares between value expressions and logical nodes: the report of
// a column read to the host's where-used callback, and the reading of a multi-language column in
// the statement's data language.
#pragma once

#include "db/lib/sql/VTNode/SQLVTNode.h"

class SQLVTSCValueExpr;

// Reports "<table>.<column>" with usage 3 to `whereUsed`, at its full length. Nothing happens
// without a callback, a table name or a column name.
void SQLVTReportColumnUse(SQLWhereUsedFunc whereUsed, const char *tableName,
                          const char *columnName);

// ML_ONE_LANG around `column` with the statement's data-language parameter; the parse info notes
// that the parameter is used. Takes `column` (deleted when the wrapper cannot be built); the
// wrapper carries the column's line.
SQLVTSCValueExpr *SQLVTReadInDataLanguage(SQLVTSCValueExpr *column, SQLParseInfo *parseInfo);
