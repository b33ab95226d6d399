/* Printing one value through a format that comes from a file or a caller (message texts, event
 * parameters): the format is checked before it is used, so that a wrong or hostile format gives
 * an error instead of reading or writing memory it should not. */
#ifndef PLATFORM_AL_VALUE_FORMAT_H
#define PLATFORM_AL_VALUE_FORMAT_H

#include <stddef.h>

#include "zdb_export.h"

/* What a value holds. */
#define AL_VALUE_SIGNED 1
#define AL_VALUE_UNSIGNED 2
#define AL_VALUE_DOUBLE 3
#define AL_VALUE_TEXT 4
#define AL_VALUE_POINTER 5

/* The kinds of conversion a checked format ends in. */
#define AL_FORMAT_BAD (-1)
#define AL_FORMAT_SIGNED 1   /* d i */
#define AL_FORMAT_UNSIGNED 2 /* o u x X */
#define AL_FORMAT_CHAR 3     /* c */
#define AL_FORMAT_DOUBLE 4   /* e E f F g G a A */
#define AL_FORMAT_TEXT 5     /* s */
#define AL_FORMAT_POINTER 6  /* p */

ZDB_BEGIN_DECLS

typedef struct al_value {
    int type; /* AL_VALUE_... */
    long long s;
    unsigned long long u;
    double d;
    const char *text; /* null prints as "(null)" */
    const void *pointer;
} al_value;

/* Checks that `format` holds literal text, "%%" and exactly one conversion: '%', flags of
 * "-+ #0", width digits, an optional '.' with precision digits, optional length modifiers
 * (hh h l ll L q j z t) and one of the conversion letters above. Writes the format into `clean`
 * (`size` bytes) with the length modifiers replaced by the ones the value is printed with ("ll"
 * for integers, none otherwise) and 'p' turned into 's'. Returns the kind (AL_FORMAT_...), or
 * AL_FORMAT_BAD for a null format, '*', '$', 'n', no conversion or more than one, or a result that
 * does not fit `clean`. */
int al_value_format_check(const char *format, char *clean, size_t size);

/* Prints `value` through `format` into `out` (`size` bytes, at least 1), cutting what does not
 * fit. A value of another type than the conversion asks for is converted where that is exact
 * (signed and unsigned integers into each other, to a character, to a double; any value through
 * "%s" as its default text; integers and pointers through "%p" as 16 upper-case hexadecimal
 * digits). Returns the length written, or -1 with `out` emptied for a bad format or a value the
 * conversion cannot print (a text through a number, a double through an integer conversion). */
int al_format_value(char *out, size_t size, const char *format, const al_value *value);

/* The default text of a value into `out` (`size` bytes, cut): "%lld", "%llu", "%f", the text
 * ("(null)" for null) or the pointer as 16 upper-case hexadecimal digits. Returns the length. */
int al_format_value_default(char *out, size_t size, const al_value *value);

ZDB_END_DECLS

#endif
