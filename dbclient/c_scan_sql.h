/* The SQL texts of scans: which positioned read a row command is, and the SELECT statement that
 * answers it for a table, a key and a set size.
 *
 * A scan statement selects the table's star (every column of its SQL view, each delivered under
 * its qualified name, by which the host callbacks find the column), compares the key's row value
 * with parameters numbered from 1 and asks for a bounded set of rows:
 *
 *   SELECT T.* FROM T WHERE T._index2 > { :1, :2 } OR ( T._index2 = { :1, :2 } AND
 *   T._index1 > {:3 } ) ORDER BY  T.a ASC,  T.b ASC,  T.c ASC AS SET WITH 3 ROWS
 *
 * Single-threaded; nothing here keeps state. */
#ifndef DBCLIENT_C_SCAN_SQL_H
#define DBCLIENT_C_SCAN_SQL_H

#include <string>

#include "zdb_dd.h"

/* The positioned reads, whatever their lock. */
enum c_scan_read_kind {
    C_SCAN_NOT_A_READ = 0,
    C_SCAN_FIRST = 1,
    C_SCAN_LAST = 2,
    C_SCAN_NEXT = 3,
    C_SCAN_PREVIOUS = 4,
    C_SCAN_GREATER = 5,
    C_SCAN_GREATER_EQUAL = 6,
    C_SCAN_EQUAL_READ = 7,
    C_SCAN_CURRENT = 8,
    C_SCAN_LESS = 9,
    C_SCAN_LESS_EQUAL = 10
};

/* How a read takes its row. */
enum c_scan_read_mode { C_SCAN_PLAIN = 1, C_SCAN_DELAYED = 2, C_SCAN_LOCKED = 4 };

/* The read kind of a row command (taken modulo 256): 1 to 20 (odd plain, even locked), 31 to 40
 * (delayed) and 51 to 60 (plain); C_SCAN_NOT_A_READ for any other command. */
int scan_read_kind(int command);
/* The read mode of a row command: C_SCAN_LOCKED for the even commands 2 to 20, C_SCAN_DELAYED
 * for 31 to 40, else C_SCAN_PLAIN. */
int scan_read_mode(int command);

/* 1 when first and last on key `key_number` of `table` take no key bound (the key has a text
 * part: the driver's collation has no text below or above every other), else 0 (also for a key
 * the table does not have). */
int scan_key_unbounded(const dd_table *table, int key_number);

/* Writes into *out the text that answers read `kind` on key `key_number` of `table`, asking for
 * `set_size` rows. First and last on a key that scan_key_unbounded names compare nothing (their
 * statements take no parameters) and read the whole key in its order. With `continuation` set
 * (next, previous or current on a key that allows duplicates, going on from a saved position) the
 * rows of equal key values are told apart by key 1, whose values are the parameters after those of
 * the key. The table's star selects the columns of its SQL view, which has no reference counters: a
 * scanned row keeps the counter bytes the row buffer had. 0, or -1 with zdb_errno 215 (logged): a
 * read kind that needs no statement, a key the table does not have, or a key that allows duplicates
 * (or a continuation) on a table without key 1. On failure *out is left empty. */
int build_scan_sql(const dd_table *table, int key_number, int kind, int continuation, int set_size,
                   std::string *out);

/* The leaf columns of a key in order (combined columns replaced by their parts), written into
 * `columns` (room for the table's column count plus one), null-terminated. The number written,
 * or -1 when the table has no such key. */
int scan_key_columns(const dd_table *table, int key_number, dd_column **columns);

#endif
