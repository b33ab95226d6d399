/* Row texts: the column values of a row image or of a packed key as one line of text, for the
 * reference error messages and the traces of the client ("Row:" dumps, the rows of row commands).
 *
 * Every column value is its `depth` elements; an element takes the length of the column's domain
 * in the image (one more status byte for a multi-language column). Elements are written as: "%d "
 * for integers (types 1 and 11 unsigned bytes, 2 signed 16-bit, 3, 8, 9, 10 and 12 32-bit, all
 * big-endian), "%f " for floats and doubles, "'text' " for strings (a multi-language element is
 * followed by its language code or three blanks in parentheses), "MMDDYYYY " for dates, upper-case
 * hexadecimal digits for raw bytes; a combined column is its parts.
 *
 * Texts are written with bounded writes into the caller's buffer and cut when it is full; a
 * buffer of at least 1 byte is always terminated. */
#ifndef DBCLIENT_C_ROW_TEXT_H
#define DBCLIENT_C_ROW_TEXT_H

#include <stddef.h>

#include "zdb_dd.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* A text being written: the next position and the end of the buffer (its last byte is kept for
 * the terminator). */
typedef struct row_text {
    char *next;
    char *end;
} row_text;

/* A cursor over `buffer` of `size` bytes (at least 1), emptied. */
row_text row_text_over(char *buffer, size_t size);

/* Appends the text of one element of `column` at *value and moves *value past it. */
void format_column_value(row_text *text, const unsigned char **value, const dd_column *column);
/* Appends the text of a whole column (its depth elements, or its parts) at *value and moves
 * *value past it. */
void print_column_values(const dd_column *column, const unsigned char **value, row_text *text);
/* The text of the listed columns (NULL-terminated) over a packed key, into `buffer` of `size`
 * bytes. Returns `buffer`. */
char *format_key_values(char *buffer, size_t size, dd_column *const *columns,
                        const unsigned char *key);
/* Writes "<label> <text of every stored column of the table>\n" on the standard error stream, each
 * column read at its offset in the row image. */
void print_row(const char *label, const dd_table *table, const unsigned char *row);
/* Writes "Send row : <text of the listed columns over the packed values>\n" on the standard error
 * stream. */
void print_send_row(dd_column *const *columns, const unsigned char *packed);

ZDB_END_DECLS

#endif
