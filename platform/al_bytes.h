// Integers in byte buffers: big-endian, the layout of row images, key images, batch entries and
// the files the library reads; little-endian where a format says so (IEEE little-endian values,
// ELF files of that order). The caller guarantees the bytes are there (2 or 4 from `p`); nothing
// is checked.
#pragma once

#include <cstdint>

inline void al_put_be16(unsigned char *p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

inline void al_put_be32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline uint16_t al_get_be16(const unsigned char *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

inline uint32_t al_get_be32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The same bytes read as two's-complement signed numbers.
inline int16_t al_get_be16_signed(const unsigned char *p) {
    return static_cast<int16_t>(al_get_be16(p));
}

inline int32_t al_get_be32_signed(const unsigned char *p) {
    return static_cast<int32_t>(al_get_be32(p));
}

inline uint16_t al_get_le16(const unsigned char *p) {
    return static_cast<uint16_t>(p[1] << 8 | p[0]);
}

inline void al_put_le16(unsigned char *p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void al_put_le32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline uint32_t al_get_le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[1]) << 8 | p[0];
}
