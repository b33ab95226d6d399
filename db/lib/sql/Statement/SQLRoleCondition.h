// The role-condition parser: turns the condition text of a role entry into a logical search
// condition over the columns of one table (the grammar is SQLRoleGrammar.y, the scanner
// SQLRoleScanner.h). The roles cache (Schema/SQLRolesCache.h) is its one user.
#pragma once

#include <cstdint>

class SQLParameter;
class SQLVTSCSearchCond;
class SQLVTTable;

// Parses `text` (NUL-terminated) as a condition on the columns of `table` (borrowed: its name and
// schema are used). Columns are resolved by the parser itself (scope level 0, the schema's column
// index); a multi-language column is read as ML_ONE_LANG in the language of `dataLanguage`
// (borrowed; a reference to it is kept in the condition) and sets *dataLanguageUsed to 1 (when
// not null). No array or type check is run.
// Returns the condition, owned by the caller, or null when the text nests too deeply for the
// parser's stacks (more than 10,000 entries) or is longer than 2147483647 bytes. Raises
// SQLException (native 217) "QR000" "Unexpected token '<token>'" or "Unexpected end of condition"
// for a syntax error, "QR001" "Integer literal <digits> is out of range" (above 2147483647) or
// "Real literal <text> is out of range", "QR002" "Table <table> has no column '<name>'";
// std::bad_alloc ("No more memory") when memory runs out. Whenever it fails, everything it made is
// deleted.
SQLVTSCSearchCond *ParseRoleCondition(SQLParameter *dataLanguage, const char *text,
                                      SQLVTTable *table, int32_t *dataLanguageUsed);
