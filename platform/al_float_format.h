/* Conversions between four binary floating-point forms, in place in a byte buffer, and the host
 * name of this installation. */
#ifndef PLATFORM_AL_FLOAT_FORMAT_H
#define PLATFORM_AL_FLOAT_FORMAT_H

#include "zdb_export.h"
#include "zdb_numbers.h"

/* Format codes. NSK and OS390 values are always big-endian. */
#define FLOAT_IEEE_BE 1
#define FLOAT_IEEE_LE 2 /* the portable form */
#define FLOAT_NSK 3
#define FLOAT_OS390 4

ZDB_BEGIN_DECLS

/* A conversion routine: converts the value in `value` (4 or 8 bytes) from format `from` to format
 * `to` in place. Routines into NSK or OS390 read their IEEE source in the byte order of `from`;
 * routines out of them write their IEEE target in the byte order of `to`. */
typedef void (*float_convert_fn)(unsigned char *value, int from, int to);

/* Indexed [to - 1][from - 1]; the diagonal does nothing. */
extern const float_convert_fn float_convert_table[4][4];
extern const float_convert_fn double_convert_table[4][4];

/* Converts a 4-byte (float) or 8-byte (double) value in place. 0, or -1 with errno EINVAL when a
 * code is outside 1..4 or the value is null (nothing changed). */
int convert_float_format(unsigned char *value, int from, int to);
int convert_double_format(unsigned char *value, int from, int to);

/* The routines of the tables. The NSK routines log an exponent overflow under "FPE" and raise
 * SIGFPE, leaving the value unchanged. The OS390 routines log what they cannot represent and go
 * on: an infinity, a NaN or a too large value becomes the largest OS390 magnitude with its sign;
 * an OS390 value too large for IEEE becomes an infinity; values too small become a signed zero. */
void swap_bytes_4(unsigned char *value, int from, int to);
void f_nsk_to_ieee(unsigned char *value, int from, int to);
void f_os390_to_ieee(unsigned char *value, int from, int to);
void f_ieee_to_nsk(unsigned char *value, int from, int to);
void f_ieee_to_os390(unsigned char *value, int from, int to);
void f_os390_to_nsk(unsigned char *value, int from, int to);
void f_nsk_to_os390(unsigned char *value, int from, int to);
void swap_bytes_8(unsigned char *value, int from, int to);
void d_nsk_to_ieee(unsigned char *value, int from, int to);
void d_os390_to_ieee(unsigned char *value, int from, int to);
void d_ieee_to_nsk(unsigned char *value, int from, int to);
void d_ieee_to_os390(unsigned char *value, int from, int to);
void d_os390_to_nsk(unsigned char *value, int from, int to);
void d_nsk_to_os390(unsigned char *value, int from, int to);

/* The host name in a static 256-byte buffer: $KHU_HOSTNAME when set and not empty, else the
 * resource "hostname", else the system's host name, else "". */
const char *al_hostname(void);

ZDB_END_DECLS

#endif
