// The library's CRC-32: the check value of its definition, and the eight-bytes-a-step fold
// against the bit-by-bit definition.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "platform/al_crc32.h"

namespace {

TEST(AlCrc32, GivesTheCheckValueOfIeee8023) {
    EXPECT_EQ(al_crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(al_crc32(nullptr, 0), 0u);
}

// The CRC-32 folds eight bytes per step: every length around the step and every start offset
// gives the bit-by-bit definition's value.
TEST(AlCrc32, EveryLengthAndAlignmentMatchesTheBitwiseDefinition) {
    auto bitwise = [](const unsigned char *p, size_t n) {
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) {
            crc ^= p[i];
            for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
        return crc ^ 0xFFFFFFFFu;
    };
    unsigned char bytes[64];
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t n = 0; offset + n <= sizeof bytes; ++n)
            ASSERT_EQ(al_crc32(bytes + offset, n), bitwise(bytes + offset, n))
                << "offset " << offset << " length " << n;
}

}  // namespace
