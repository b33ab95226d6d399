// The SQL engine's own source of random bits, used for the names of spill files and the levels
// of skip lists. It is kept apart from the host's rand() so that neither disturbs a sequence
// the host program relies on, and neither is disturbed by it.
#pragma once

#include <cstdint>
#include <ctime>

class SQLRandom {
  public:
    // 15 random bits (0 to 32767). The generator is seeded once per process, with the current
    // time, at the first draw.
    static int Draw15() {
        State &s = Get();
        if (!s.seeded) {
            s.x = static_cast<uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15ull + 1;
            s.seeded = true;
        }
        // 64-bit linear congruential step; the top bits are the good ones.
        s.x = s.x * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int>((s.x >> 48) & 0x7fff);
    }

  private:
    struct State {
        uint64_t x = 0;
        bool seeded = false;
    };
    static State &Get() {
        static State state;
        return state;
    }
};
