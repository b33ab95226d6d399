// Test text for the conversion benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace benchtext {

constexpr size_t kTotal = 100u << 20;  // bytes of text per benchmark
constexpr size_t kChunk = 1u << 20;    // bytes per conversion call

// Text of words: the pieces (ASCII letters and blanks with characters of a code set) in a fixed
// pseudo-random order. Every 1 MB call gets whole characters: a piece that would cross into the
// next chunk is replaced by blanks.
inline std::vector<unsigned char> make_text(const std::vector<std::string> &pieces) {
    std::vector<unsigned char> text;
    text.reserve(kTotal);
    uint32_t seed = 12345;
    while (text.size() < kTotal) {
        seed = seed * 1103515245u + 12345u;
        const std::string &p = pieces[(seed >> 16) % pieces.size()];
        size_t chunk_end = (text.size() / kChunk + 1) * kChunk;
        if (text.size() + p.size() > chunk_end)
            text.resize(chunk_end, ' ');
        else
            text.insert(text.end(), p.begin(), p.end());
    }
    return text;
}

}  // namespace benchtext
