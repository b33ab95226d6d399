/* Type mapping and value conversion of the classic engine: dictionary column types to operand
 * kinds and type details, operand-pair, subscript and substring checks, stored column bytes to
 * operands, numeric operand values, comparison of doubles at a precision, aggregate to output
 * function codes, company numbers into a store, index hints, and the search mode of a column.
 *
 * Checks report through qc_error and answer 0 or -1; faults the grammar cannot produce are traced
 * as illegal conditions and answered with neutral values. */
#ifndef CLASSIC_RUN_QP_CONV_H
#define CLASSIC_RUN_QP_CONV_H

#include <stdint.h>

#include "rowstore/qp_rds.h"
#include "classic/model/qp_tree.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* The operand kind of a dictionary type: 34 for 1-3 and 7-12, 35 for 4 and 5, 33 for 6 and 14; 0
 * for any other type (printed "Undefined type %d in zdbtype_to_qpctype\n" on stderr). */
int zdbtype_to_qpctype(int dd_type);
/* The type detail of a dictionary type; 1 with the illegal condition outside 1..14. */
int qc_dd_type_detail(int dd_type);
/* 6 and 7 become 3 (number), 8 and 9 become 2 (string); other details stay. */
int qp_type_class(int detail);
/* The type detail of an operand (absent: 4). */
int get_qp_type_detail(QpOperand *operand);

/* A QpLong's value; a QpDouble's truncated toward zero; else "Illegal type %d for
 * get_long_value" and -1. */
long get_long_value(const QpOperand *operand);
/* A QpLong as a double (digits 6); a QpDouble's value and digits; else "Illegal type %d for
 * get_dbl_value" and -1.0. `digits` may be null. */
double get_dbl_value(const QpOperand *operand, int *digits);
/* Both values rounded to `digits` decimals (6 when negative; a value that cannot be rounded is
 * kept); 1 when a is larger, -1 when smaller, 0 when equal. */
int qp_compare_doubles(int digits, double a, double b);

/* 1 when the operands may meet in a predicate, else 0 (with a message when `report` is set).
 * Resolves enumeration constants into QpLong values and gives an untyped host variable the other
 * side's class. */
int qp_check_operand_types(QpOperand *left, QpOperand *right, int report);
/* The same for two non-combined operands. */
int qp_check_simple_types(QpOperand *left, QpOperand *right, int report);

/* The type detail of a subscripted or substringed operand (a QP_SUBEXPR of operator 158), or 0
 * after a message. */
int qc_check_subscript(const QpSubexprNode *node);

/* Fills `operand` from the stored bytes of a column of dictionary type `dd_type` (`length` its
 * size). `wanted_kind` is 34, 35 or 0 (the natural kind). A double uses `buffer` for its record
 * when given (digits = length, rounding 1); a text is copied into `buffer` (length + 1 bytes) when
 * given, else into the current query's compile group. Null `bytes` (a column without a value)
 * gives a QP_NULL_VALUE operand. 0, or -1 for a refused conversion ("Converting dbs type %d to qp
 * type %d not allowed\n") or a text of size 0. */
int zdbcol_to_iqcol(int wanted_kind, int length, QpOperand *operand, const unsigned char *bytes,
                    int dd_type, void *buffer);

/* The part of a column's full name after its table's point (the whole name when it has no
 * point); "" for a null column. Borrowed from the dictionary. */
const char *qp_column_name(const dd_column *column);

/* The output-column function code of an aggregate (2 COUNT .. 7 EXISTS) over `column`. */
int qp_func_to_rds_func(int function, const dd_column *column);

/* Writes the company numbers of a specification's value operands (a list of QP_COMPNR_OPER
 * operands linked by their records, or plain value operands when `list` is not of that kind) into
 * a one-column store of lng, 4 bytes most significant first. 0, or -1 after a message. */
int qp_compnr_values(QpRds *store, QpOperand *list);

/* Appends an index hint {table, numbers (at most 4), direction} to `hints`, setting its flag 0x1.
 * 0, or -1 after a message. */
int qc_add_index_hint(QpcHints *hints, QpcTable *table, int direction, const int *numbers,
                      int count);

/* Sets the search index, mode and equal-part count of a QPC_COL or QPC_COMB_COL operand's used
 * column from choose_search_index (traced with flag 0x40). 0, or -1 for another operand. */
int qc_search_mode(QpOperand *operand);
/* The restriction class of a search mode: 3 for 1, 4 for 2, 5 for 3 and 4, 6 for 5; 8 with the
 * illegal condition for another mode. */
int qc_search_class(int mode);

ZDB_END_DECLS

#endif
