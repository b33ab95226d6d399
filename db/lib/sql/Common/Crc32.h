// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value all ones, result
// complemented): the hash of String keys and of the byte images of pointer and int-array keys.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of `count` bytes starting at `data` (0 for count 0).
uint32_t SQLCrc32(const void *data, size_t count);
