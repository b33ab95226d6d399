// The LIKE predicate of the SQL engine in our driver: tokens 426 (the standard LIKE: value,
// pattern, escape or token 40) and 422 (a regular expression: value, pattern) are translated to
// SQLite functions that match with the library's own pattern compilers and matcher
// (platform/al_regex.h), so that a pattern gives the same answer pushed and in the library:
//
// - zdb_like(value, pattern[, escape]): the whole value against the LIKE pattern ("%" any text,
//   "_" one character, a four-byte TSS character counting as one); the escape character is the
//   escape value's one byte, the backslash without an escape operand;
// - zdb_regexp(value, pattern): the whole value against the regular expression, anchored at both
//   ends ("^" and "$" added where the pattern does not begin or end with them; a "$" after an odd
//   number of backslashes is escaped, no anchor);
// - zdb_search(value, pattern): the regular expression as it is written searched in the value, a
//   match anywhere holding (the LIKE of classic conditions, whose "^" and "$" anchor it).
//
// Both answer 1 or 0, NULL when the value is NULL (nothing else is looked at), else NULL when the
// escape or the pattern is NULL. Failures end the statement with the library's codes and texts
// ("SSSSS:NNN text", driver_sql_functions.h): an escape value not one byte long "22019:319 SQL:
// Invalid escape character" (tested before the pattern), an escape character before anything but
// "%", "_" or itself "22025:325 SQL: Invalid escape sequence", a program longer than 16383 bytes,
// a regular expression that does not compile (one holding a newline or ending in a
// backslash that escapes nothing included) or a search the matcher gives up "QP999:215 Illegal
// state". A pattern (with its escape) that is constant for the statement, a literal or a
// parameter, is compiled once per execution of the statement and kept by SQLite beside the call;
// any other pattern is compiled for each row.
#pragma once

#include <cstdint>
#include <string>

struct sqlite3;

namespace driver {

// Registers zdb_like (two and three arguments), zdb_regexp and zdb_search on `db`; false when
// SQLite refuses.
bool register_like_functions(sqlite3 *db);

// The number of patterns the functions compiled in this process so far (for the request log and
// tests); like_pattern_failure's compilations are not among them.
uint64_t like_compilations();

// The failure ("SSSSS:NNN text") that zdb_like (`ansi`, with `escape` or none when null) or
// zdb_regexp give for `pattern` whatever the value, "" when the pattern compiles: what a
// translation checks once for a constant pattern, so that its failure ends every execution of the
// statement even when no row reaches the call.
std::string like_pattern_failure(bool ansi, const std::string &pattern, const std::string *escape);

}  // namespace driver
