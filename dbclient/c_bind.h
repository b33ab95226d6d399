/* Bind entries: the program variables that a cursor binds to the columns of its table, and the
 * copies between those variables and a row image.
 *
 * A row image is the table's internal row: short and long columns big-endian, float and double
 * columns as little-endian IEEE values, strings and byte strings as they are; after the table's
 * row length come a 4-byte big-endian delayed-lock id and a 2-byte big-endian company number.
 * Variables hold numbers in the machine's own byte order.
 *
 * Every copy stays inside the column it is meant for: a string moves at most one element of the
 * column, an array at most the column's depth of elements, and a number is converted to the
 * column's width. The copies move nothing that the entry does not describe. */
#ifndef DBCLIENT_C_BIND_H
#define DBCLIENT_C_BIND_H

#include <stdint.h>

#include "dbclient/c_state.h"
#include "zdb_api.h"
#include "zdb_export.h"

/* The company number of a row that has none. */
#define C_NO_COMPANY 65535

ZDB_BEGIN_DECLS

/* Converts a caller's descriptor into a bind entry: the column is found by its full name
 * (ddcolumn), both types are normalised and must fit each other (equal, or both among byte,
 * short and long, or both among float and double; never a combined column or type 0), the
 * variable's element size must hold its type (1, 2, 4, 4, 8 bytes for byte ... double) and a
 * numeric column's element its type. 0; -1 for a descriptor without a variable; -2 for an
 * unknown column (logged "Invalid column '%s'") or types or sizes that do not fit. */
int make_bind_entry(const zdb_column_desc *descriptor, c_bind_entry *entry);

/* Copies one variable into its column of `row`, element by element. */
void bind_value_to_column(const c_bind_entry *entry, unsigned char *row);
/* Copies one column of `row` into its variable, element by element. */
void column_to_bind_value(const c_bind_entry *entry, const unsigned char *row);

/* Every variable of `count` entries into the row; returns `row`. */
unsigned char *bind_to_buf_n(int count, const c_bind_entry *entries, unsigned char *row);
/* Every column of the row back into its variable; 0. */
int buf_to_bind_n(int count, const c_bind_entry *entries, const unsigned char *row);

/* The company number of a cursor's current row: without bindings the big-endian number after the
 * delayed-lock id in the cursor's row buffer, with bindings the value of its company binding's
 * variable as the company column holds it. C_NO_COMPANY when there is none (no row buffer, no
 * company binding, or the bytes FF FF). */
uint16_t row_company_number(const c_cursor *cursor);
/* Writes the company number into the cursor's row buffer, or into the variable of its company
 * binding (a cursor with bindings but without a company binding is left as it is). */
void set_row_company_number(c_cursor *cursor, uint16_t company);

ZDB_END_DECLS

#endif
