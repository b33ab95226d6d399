/* Portable floating-point fields: IEEE 754 values stored least significant byte first, whatever
 * the processor. Buffers need no alignment. */
#ifndef ZDB_NUMBERS_H
#define ZDB_NUMBERS_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Rounds value to binary32 (beyond its range: infinity) and stores its 4 bytes into out. */
ZDB_API void float_in(double value, unsigned char *out);
/* The binary32 value stored in the 4 bytes at in. */
ZDB_API double float_out(const unsigned char *in);
/* Stores the 8 bytes of the binary64 value into out. */
ZDB_API void double_in(double value, unsigned char *out);
/* The binary64 value stored in the 8 bytes at in. */
ZDB_API double double_out(const unsigned char *in);

ZDB_END_DECLS

#endif
