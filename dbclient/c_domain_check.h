/* Domain checks of rows: the values of a row image's columns against their dictionary domains,
 * before a row is written.
 *
 * A check reads the row and never changes it. Its result is 1 (pass) or 0; a failure leaves the
 * reason in domain_check_message, naming the column, the broken rule and the value. The message
 * is one process-wide text, emptied by each value check. */
#ifndef DBCLIENT_C_DOMAIN_CHECK_H
#define DBCLIENT_C_DOMAIN_CHECK_H

#include <stdint.h>

#include "zdb_dd.h"
#include "zdb_domain.h"
#include "zdb_export.h"

/* Results of the value checks; domain_check_code_name gives the name used in messages. */
#define DOMAIN_CHECK_OK 0     /* "No domain errors" */
#define DOMAIN_CHECK_FILL 1   /* "FILL": a mandatory column is empty */
#define DOMAIN_CHECK_RANG 2   /* "RANG": the range expression is false */
#define DOMAIN_CHECK_ILCH 3   /* "ILCH": an illegal character */
#define DOMAIN_CHECK_LECH 4   /* "LECH": a character outside the legal ones */
#define DOMAIN_CHECK_CONV_U 5 /* "CONV:u": lower case where upper case is required */
#define DOMAIN_CHECK_CONV_L 6 /* "CONV:l": upper case where lower case is required */
#define DOMAIN_CHECK_DIGV 7   /* "DIGV": too many digits before the decimal point */
#define DOMAIN_CHECK_PLEN 8   /* "PLEN": a name only, no check gives it */
#define DOMAIN_CHECK_NOHI 9   /* "NOHI": a character of 0x80 or above */
#define DOMAIN_CHECK_MULA 10  /* "MULA": a name only, no check gives it */

/* Bytes of domain_check_message, terminator included. */
#define DOMAIN_CHECK_MESSAGE_SIZE 500

ZDB_BEGIN_DECLS

/* The reason of the last failed check (empty after a passing value check). */
extern char domain_check_message[DOMAIN_CHECK_MESSAGE_SIZE];

/* The name of a result code ("No domain errors", "FILL", ...); "?" for another number. */
const char *domain_check_code_name(int code);

/* With the resource "domaincheck" 0: 1 at once. Otherwise checks the column's value in the row
 * image (check_dd_column_values) and logs a failure under the keyword "Check dd". 0 also for a
 * null column or row (message says so). */
int check_dd_column(const dd_column *column, const unsigned char *row);

/* Checks columns 0 to count - 1 of the array (a table's `columns`) in order, whatever the
 * resource "domaincheck" says, and stops at the first failure, which is logged under "Check dd".
 * 1 when all pass (also for a count of 0 or less), else 0. The row actions refuse a row to be
 * inserted or updated with 205 when this fails. */
int check_dd_columns(int count, const dd_column *columns, const unsigned char *row);

/* Checks one column's value in the row image without logging (the parts of a combined column
 * are checked in order, and a failing part is logged). Columns without bytes in the row image
 * (dd_column_in_row) and columns without a domain pass. Array and multi-language columns are
 * checked element by element; a multi-language value must first pass the multi-language rules
 * (strictly). Elements are read only inside the column's bytes. 1 or 0. */
int check_dd_column_values(const dd_column *column, const unsigned char *row);

/* Checks one element of `length` bytes (the bytes of the row image from the element's start
 * that belong to the column) by the column's type; writes the message on a failure. Returns the
 * result code. A numeric element with fewer bytes than its type needs is not read and passes. */
int check_domain_value(const dd_column *column, const unsigned char *value, int length);

/* The checks beneath check_domain_value; each returns a result code and writes no message. */
int check_integer_value(const dd_column *column, int32_t value);
int check_real_value(const dd_column *column, double value);
/* Texts of `length` bytes; a NUL byte ends them early. */
int check_single_byte_text(const dd_column *column, const unsigned char *text, int length);
int check_multibyte_text(const dd_column *column, const unsigned char *text, int length);
int check_raw_value(const dd_column *column, const unsigned char *value, int length);

ZDB_END_DECLS

#endif
