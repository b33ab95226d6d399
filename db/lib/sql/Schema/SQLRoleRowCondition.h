// The SQL engine's reading of one role condition over a row image: what the database client's
// permission checks (dbclient/c_perm.h) ask of the engine, so that a record write, a counter
// change, a cascade's check of each row and a locked read decide a condition as the engine's reads
// of the table decide it (the roles cache, SQLRolesCache.h, puts the same texts on every SQL read
// of the table, pushed to our driver or run in the library).
//
// A condition text is parsed and checked once per permission entry and data language, as the
// roles cache does (the role-condition grammar, Statement/SQLRoleCondition.h; a failure of the
// parse or check is kept too, and given again). Each decision loads the values the condition
// reads from the row image into the engine's value stores as a fetch of that row from our driver
// gives them: whole numbers by their width (a byte unsigned), 4- and 8-byte reals as doubles, dates
// and times, a text without its trailing blanks, raw bytes whole, a multi-language column as an
// array of one text per data language (without the status byte and trailing blanks) of which the
// condition reads the one of the data language. A table without a record-time column of its own
// reads rcd_utc as NULL, and a real that holds no number is NULL. The runtime condition then
// answers TRUE, FALSE or UNKNOWN (neither: a NULL operand), or fails as
// the engine's evaluation fails (a zero divisor; whole numbers wrap at 32 bits and do not fail).
//
// Single-threaded, like the roles cache.
#pragma once

struct c_perm_entry;

// Decides the condition of the table permission entry `entry` of table `tableName` over `row`
// (an image of the table's row, internal length), in the current data language (get_data_language):
// 1 TRUE, 0 FALSE, 2 UNKNOWN. -1 when it cannot be decided, with zdb_errno the native error of the
// failure (301 for one without) and in `message` (`size` bytes, cut and terminated; may be null
// with size 0) the text a failed SQL read of the table reports: "SQLState <state>: <text> (error
// <native>)". The failures: the table is not in the dictionary ("QR000" 217 "Syntax error in role
// for table <name>"); the text does not parse or check (the role-condition parser's "QR000" to
// "QR002" and the check's "QR003", 217, each after "Syntax error in role '<role>': " when the entry
// belongs to a role of the user); no data language for a multi-language column, or an unavailable
// one ("42I91" 318); the evaluation's (a zero divisor "22012" 306); memory ("QP501" 501); any
// other exception ("QP999" 215). An entry without a condition text holds nothing (0). With a null
// `row`, the text is only parsed and checked: 0, or -1 for its failure as above.
int SQLRoleRowCondition(const char *tableName, const c_perm_entry *entry, const unsigned char *row,
                        char *message, int size);

// Forgets every parsed condition (the user's roles were dropped or loaded anew).
void SQLRoleRowConditionsClear();
