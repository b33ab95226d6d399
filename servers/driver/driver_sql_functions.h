// The SQLite functions and the collation through which translated statements compute what the
// library computes where SQLite's own operators differ:
//
// - collation "TSS": texts compare bytewise with their trailing blanks ignored ('ab' = 'ab  ');
// - zdb_div(a, b): the quotient as REAL, whatever the operands' types;
// - zdb_mod(a, b): the 32-bit remainder with the sign of the left operand (the smallest INTEGER
//   modulo -1 is 0);
// - zdb_cat(a, b): two RAW values joined (SQLite's || would make a text of them);
// - zdb_pad(raw, n): a stored RAW value with the zero bytes the store drops put back to n bytes.
//
// Every function gives NULL when an operand is NULL. A division or remainder by zero fails the
// statement with the message "22012:306 division by zero": a SQLSTATE, its native code and the
// text, which the statement's error reply takes apart (sql_error_codes).
#pragma once

#include <cstdint>
#include <string>

struct sqlite3;

namespace driver {

// Registers the functions and the collation on `db` (again: replaces them). False when SQLite
// refuses one.
bool register_sql_functions(sqlite3 *db);

// Takes apart an error message of the form "SSSSS:NNN text" into *sqlstate, *native and *text;
// false (nothing changed) for any other message.
bool sql_error_codes(const std::string &message, std::string *sqlstate, uint32_t *native,
                     std::string *text);

}  // namespace driver
