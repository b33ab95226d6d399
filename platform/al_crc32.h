/* CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value all ones, result
 * complemented), the library's one: the SQL engine's hash keys and the delayed locks' row hash. */
#ifndef PLATFORM_AL_CRC32_H
#define PLATFORM_AL_CRC32_H

#include <stddef.h>
#include <stdint.h>

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* The CRC-32 of `count` bytes starting at `data` (0 for count 0; `data` may then be null). Usable
 * during static initialisation. */
uint32_t al_crc32(const void *data, size_t count);

ZDB_END_DECLS

#endif
