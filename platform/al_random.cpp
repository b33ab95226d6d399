// The library's pseudo-random generator: a lagged subtractive generator (lags 55 and 24) whose
// output picks entries of a 256-word shuffle table refilled by a linear congruential generator;
// the picked word's bytes are then permuted under one of 16 byte-lane mixes.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/al_init.h"

namespace {

constexpr int kLagSize = 55;
constexpr int kShortLag = 24;    // from index 24 on: lag[i] -= lag[i - 24]
constexpr int kLowPartner = 21;  // below index 24:  lag[i] -= lag[i + 21]
constexpr int kShuffleSize = 256;

// x' = x * 66049 - 387102719 (mod 2^32)
inline uint32_t lcg_step(uint32_t x) {
    return x * 66049u - 387102719u;
}

// Start words, indexed by seed (seed < 32) or by seed mod 32 and then xor'ed with the seed.
constexpr uint32_t kSeedWords[32] = {
    0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au, 0x510e527fu, 0x9b05688cu, 0x1f83d9abu,
    0x5be0cd19u, 0xcbbb9d5du, 0x629a292au, 0x9159015au, 0x152fecd8u, 0x67332667u, 0x8eb44a87u,
    0xdb0c2e0du, 0x47b5481du, 0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu,
    0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u,
    0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u};

// Each mix assigns every byte lane of the result to exactly one of the four rotations of the
// picked word: identity, right by 8, left by 16, left by 8. Written as the rotation number for
// the lanes from the lowest byte to the highest.
struct LaneMix {
    uint32_t m[4];
};

constexpr LaneMix make_mix(int l0, int l1, int l2, int l3) {
    LaneMix mix{{0, 0, 0, 0}};
    const int lanes[4] = {l0, l1, l2, l3};
    for (int lane = 0; lane < 4; ++lane) mix.m[lanes[lane]] |= 0xffu << (8 * lane);
    return mix;
}

constexpr LaneMix kMixes[16] = {
    make_mix(0, 1, 2, 3), make_mix(1, 0, 3, 2), make_mix(2, 3, 0, 1), make_mix(3, 2, 1, 0),
    make_mix(1, 2, 3, 0), make_mix(2, 0, 1, 3), make_mix(3, 1, 0, 2), make_mix(0, 3, 1, 2),
    make_mix(2, 1, 3, 0), make_mix(1, 3, 0, 2), make_mix(3, 0, 2, 1), make_mix(0, 2, 3, 1),
    make_mix(1, 1, 2, 2), make_mix(3, 3, 0, 0), make_mix(2, 0, 2, 0), make_mix(0, 3, 3, 1)};

struct Generator {
    uint32_t lag[kLagSize];
    uint32_t shuffle[kShuffleSize];
    int index = 0;
    uint32_t word = 0;
    uint64_t mantissa_mask = 0;
    bool seeded = false;
};

Generator g;

inline uint32_t rotr(uint32_t v, int n) {
    return (v >> n) | (v << (32 - n));
}
inline uint32_t rotl(uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

uint32_t step() {
    if (!g.seeded) al_srandom(0);
    const int i = g.index;
    if (i < kShortLag)
        g.lag[i] -= g.lag[i + kLowPartner];
    else
        g.lag[i] -= g.lag[i - kShortLag];
    const uint32_t a = g.lag[i];
    g.index = i + 1 == kLagSize ? 0 : i + 1;
    g.word = lcg_step(g.word);
    uint32_t &slot = g.shuffle[a >> 24];
    const uint32_t b = slot;
    slot = g.word;
    const LaneMix &mix = kMixes[(a >> 2) & 15];
    return (mix.m[0] & b) | (mix.m[1] & rotr(b, 8)) | (mix.m[2] & rotl(b, 16)) |
           (mix.m[3] & rotl(b, 8));
}

}  // namespace

extern "C" {

void al_srandom(uint32_t seed) {
    uint32_t x = seed < 32 ? kSeedWords[seed] : kSeedWords[seed % 32] ^ seed;
    for (int i = kLagSize - 1; i >= 0; --i) {
        x = lcg_step(x);
        g.lag[i] = x;
    }
    for (int i = kShuffleSize - 1; i >= 0; --i) {
        x = lcg_step(x);
        g.shuffle[i] = x;
    }
    g.index = static_cast<int>(x % kLagSize);
    g.word = x;
    g.mantissa_mask = (uint64_t{1} << 52) - 1;
    g.seeded = true;
}

int32_t al_random(void) {
    return static_cast<int32_t>(step() & 0x7fffffu);
}

uint32_t al_random32(void) {
    return step();
}

int al_random_93(void) {
    return 92 - al_random() % 93;
}

double al_random_unit(void) {
    const uint64_t low = al_random32();
    const uint64_t high = al_random32();
    // Exponent of 1.0, fraction from the two draws: a double in [1, 2).
    const uint64_t bits = (uint64_t{0x3ff} << 52) | (((high << 32) | low) & g.mantissa_mask);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x - 1.0;
}

double al_random_exp(double rate) {
    if (!(rate > 0.0) || !std::isfinite(rate)) {
        errno = EDOM;
        return 0.0;
    }
    const double x = al_random_unit() + 1.0;  // [1, 2)
    return -std::log(2.0 - x) / rate;
}
}
