// CRC-32 eight bytes at a time (slicing by eight).
#include "platform/al_crc32.h"

#include "platform/al_bytes.h"

namespace {

// Eight tables: entry[0] is the classic byte-at-a-time table; entry[k][i] is the CRC of byte i
// followed by k zero bytes, so that eight bytes are folded in per step with the same result.
struct Crc32Table {
    uint32_t entry[8][256];
    constexpr Crc32Table() : entry() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int t = 1; t < 8; ++t)
                entry[t][i] = entry[0][entry[t - 1][i] & 0xFF] ^ (entry[t - 1][i] >> 8);
    }
};

// Built at compile time so that hashing works during static initialisation as well.
constexpr Crc32Table kTable;

}  // namespace

uint32_t al_crc32(const void *data, size_t count) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    uint32_t crc = 0xFFFFFFFFu;
    for (; count >= 8; count -= 8, p += 8) {
        // Little-endian assembly of the bytes, whatever the machine's order.
        const uint32_t low = al_get_le32(p) ^ crc;
        const uint32_t high = al_get_le32(p + 4);
        crc = kTable.entry[7][low & 0xFF] ^ kTable.entry[6][(low >> 8) & 0xFF] ^
              kTable.entry[5][(low >> 16) & 0xFF] ^ kTable.entry[4][low >> 24] ^
              kTable.entry[3][high & 0xFF] ^ kTable.entry[2][(high >> 8) & 0xFF] ^
              kTable.entry[1][(high >> 16) & 0xFF] ^ kTable.entry[0][high >> 24];
    }
    for (; count > 0; --count, ++p) crc = kTable.entry[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}
