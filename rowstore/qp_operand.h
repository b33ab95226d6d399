/* Operands of the classic engine: a kind code and a value. Only the value kinds are described
 * here; the other kinds (columns, host variables, sub-expressions ...) carry records of the
 * modules that make them. */
#ifndef ROWSTORE_QP_OPERAND_H
#define ROWSTORE_QP_OPERAND_H

#include <stdint.h>

#include "zdb_export.h"

/* Operand kinds that are values. */
#define QP_STRING 33
#define QP_LONG 34
#define QP_DOUBLE 35
#define QP_SET 36
#define QP_NULL_VALUE 38

ZDB_BEGIN_DECLS

/* The 16-byte value record of a QP_DOUBLE operand: its format and the value at byte 8. */
typedef struct QpDouble {
    uint8_t digits;   /* digits after the point; 0xFF unknown */
    uint8_t rounding; /* rounding mode; 0xFF unknown */
    uint8_t unused[6];
    double value;
} QpDouble;

typedef struct QpOperand {
    int32_t kind;
    union {
        long lng;      /* QP_LONG */
        char *str;     /* QP_STRING: a NUL-terminated text (or bytes) */
        QpDouble *dbl; /* QP_DOUBLE */
        void *record;  /* the other kinds */
    } value;
} QpOperand;

ZDB_END_DECLS

#endif
