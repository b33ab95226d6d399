// Portable floating-point fields and the conversions between IEEE (both byte orders), NSK and
// OS390 hexadecimal floating point.
#include "platform/al_float_format.h"

#include <errno.h>
#include <signal.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/al_bytes.h"
#include "platform/al_hostname.h"
#include "platform/al_env.h"
#include "platform/al_log.h"
#include "platform/al_resource.h"

namespace {

// Rewrites 4-byte and 8-byte floating-point values in place between four formats, and supplies the
// host name. A conversion call checks its format codes and picks a routine from a table by target
// and source. Each routine loads the bytes into an integer in the source's byte order, rebuilds
// sign, exponent and fraction with integer arithmetic, and stores the result in the target's
// order. OS390 and NSK are linked by two conversions in a row, with the little-endian IEEE form
// left in the buffer between them. The portable form written by the _in functions and read by the
// _out functions is that same little-endian form.
constexpr const char *kSource = "al_float";

// Only FLOAT_IEEE_LE selects little-endian; the other three codes all read big-endian.
uint32_t load32(const unsigned char *v, int code) {
    return code == FLOAT_IEEE_LE ? al_get_le32(v) : al_get_be32(v);
}

void store32(unsigned char *v, int code, uint32_t u) {
    if (code == FLOAT_IEEE_LE)
        al_put_le32(v, u);
    else
        al_put_be32(v, u);
}

uint64_t load64(const unsigned char *v, int code) {
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) {
        // Byte 0 lands at bit 0 in little-endian order and at bit 56 in big-endian order, whatever
        // the byte order of the host.
        int shift = code == FLOAT_IEEE_LE ? 8 * i : 8 * (7 - i);
        u |= uint64_t{v[i]} << shift;
    }
    return u;
}

void store64(unsigned char *v, int code, uint64_t u) {
    for (int i = 0; i < 8; ++i) {
        int shift = code == FLOAT_IEEE_LE ? 8 * i : 8 * (7 - i);
        v[i] = static_cast<unsigned char>(u >> shift);
    }
}

// The builtin is undefined for 0, so callers must rule out a zero fraction first.
int top_bit(uint64_t u) {
    return 63 - __builtin_clzll(u);
}

// floor(n / 4) for any sign.
int floor_div4(int n) {
    // Plain division rounds toward zero, so negatives are handled apart: -5 gives -((5 + 3) / 4) =
    // -2, where -5 / 4 would give -1.
    return n >= 0 ? n / 4 : -((-n + 3) / 4);
}

constexpr uint32_t kSign32 = 0x80000000u;
constexpr uint64_t kSign64 = 0x8000000000000000ull;
constexpr uint64_t kFraction52 = (uint64_t{1} << 52) - 1;
constexpr uint64_t kFraction56 = (uint64_t{1} << 56) - 1;
// The IEEE double that stands for the largest OS390 double, and that largest OS390 double.
constexpr uint64_t kIeeeOfOs390Max = 0x4FB61BCCA71196A7ull;
// Exponent field 127 with every fraction bit set; the sign bit is added separately.
constexpr uint64_t kOs390Max64 = 0x7FFFFFFFFFFFFFFFull;
constexpr uint32_t kOs390Max32 = 0x7FFFFFFFu;

// Fills the diagonal of both tables, so the dispatchers can call any entry without testing for
// null.
void no_conversion(unsigned char *, int, int) {}

// A handler may return from SIGFPE, so callers must return right after this call and not store a
// result.
void raise_fpe() {
    raise(SIGFPE);
}

// Shared by all al_hostname calls: each call may rewrite the text that an earlier returned pointer
// refers to.
char g_hostname[256];

}  // namespace

extern "C" {

// ---- portable form ----

void float_in(double value, unsigned char *out) {
    // Above FLT_MAX plus half its last place a binary32 rounds to infinity; between the two, to
    // FLT_MAX. The conversion itself is only defined inside the range.
    const double round_to_inf = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    // Infinities and NaNs fail both isfinite tests and take the plain cast, which is defined for
    // them.
    float f;
    double a = std::fabs(value);
    if (std::isfinite(value) && a >= round_to_inf)
        f = std::signbit(value) ? -INFINITY : INFINITY;
    else if (std::isfinite(value) && a > FLT_MAX)
        f = std::signbit(value) ? -FLT_MAX : FLT_MAX;
    else
        f = static_cast<float>(value);
    uint32_t u;
    std::memcpy(&u, &f, 4);
    store32(out, FLOAT_IEEE_LE, u);
}

double float_out(const unsigned char *in) {
    uint32_t u = load32(in, FLOAT_IEEE_LE);
    float f;
    std::memcpy(&f, &u, 4);
    // Widening a float to double is exact, so no rounding happens on the way out.
    return f;
}

void double_in(double value, unsigned char *out) {
    uint64_t u;
    // The bit pattern is copied unchanged, so NaN payloads and the sign of zero survive.
    std::memcpy(&u, &value, 8);
    store64(out, FLOAT_IEEE_LE, u);
}

double double_out(const unsigned char *in) {
    uint64_t u = load64(in, FLOAT_IEEE_LE);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

// ---- byte order ----

void swap_bytes_4(unsigned char *v, int, int) {
    // Swapping is its own inverse, so one routine serves both directions and ignores the format
    // arguments.
    std::swap(v[0], v[3]);
    std::swap(v[1], v[2]);
}

void swap_bytes_8(unsigned char *v, int, int) {
    for (int i = 0; i < 4; ++i) std::swap(v[i], v[7 - i]);
}

// ---- NSK ----

void f_ieee_to_nsk(unsigned char *v, int from, int) {
    uint32_t u = load32(v, from);
    // Zero is four zero bytes in both formats and both byte orders, so the buffer already holds
    // the answer.
    if (u == 0) return;
    uint32_t e = (u >> 23) & 0xFF;
    // The exponent bias moves from 127 to 256. Adding 129 to at most 255 gives 384, which fits the
    // 9-bit field, so this direction needs no range check. Field 0 stays 0.
    if (e != 0) e += 129;
    // NSK keeps the sign on top, 22 fraction bits at bits 9 to 30 and the exponent in the low 9
    // bits. The lowest IEEE fraction bit is dropped. For 1.0, 0x3F800000 has exponent 127 and
    // becomes 0x00000100.
    uint32_t nsk = (u & kSign32) | ((u & 0x7FFFFF) >> 1) << 9 | (e & 0x1FF);
    store32(v, FLOAT_NSK, nsk);
}

void f_nsk_to_ieee(unsigned char *v, int, int to) {
    uint32_t u = load32(v, FLOAT_NSK);
    if (u == 0) return;
    int e = static_cast<int>(u & 0x1FF);
    if (e != 0) {
        e -= 129;
        // Nonzero NSK exponents from 129 to 384 map onto the 8-bit IEEE field; anything else
        // leaves the buffer as it was.
        if (e < 0 || e > 255) {
            Log_mesg(kSource, __LINE__, "FPE", 0,
                     "Exponent overflow in conversion of float  format NSK to IEEE");
            raise_fpe();
            return;
        }
    }
    // The 22 NSK fraction bits return to bits 1 to 22, and bit 0 is filled with zero.
    uint32_t ieee = (u & kSign32) | static_cast<uint32_t>(e) << 23 | ((u >> 9) & 0x3FFFFF) << 1;
    store32(v, to, ieee);
}

void d_ieee_to_nsk(unsigned char *v, int from, int) {
    uint64_t u = load64(v, from);
    if (u == 0) return;
    int e = static_cast<int>((u >> 52) & 0x7FF);
    if (e != 0) {
        // The bias moves from 1023 to 256, so 1.0 gets exponent 256. The 9-bit field takes IEEE
        // exponents 767 to 1278 only, which is why this direction is checked.
        e -= 767;
        if (e < 0 || e > 511) {
            Log_mesg(kSource, __LINE__, "FPE", 0,
                     "Exponent overflow in conversion of double  format IEEE to NSK");
            raise_fpe();
            return;
        }
    }
    // All 52 fraction bits fit at bits 11 to 62, so nothing is lost; bits 9 and 10 stay zero.
    uint64_t nsk = (u & kSign64) | (u & kFraction52) << 11 | static_cast<uint64_t>(e);
    store64(v, FLOAT_NSK, nsk);
}

void d_nsk_to_ieee(unsigned char *v, int, int to) {
    uint64_t u = load64(v, FLOAT_NSK);
    if (u == 0) return;
    uint64_t e = u & 0x1FF;
    // The largest result is 511 + 767 = 1278, well inside the 11-bit IEEE field, so no overflow
    // test is needed.
    if (e != 0) e += 767;
    uint64_t ieee = (u & kSign64) | e << 52 | ((u >> 11) & kFraction52);
    store64(v, to, ieee);
}

// ---- OS390 ----

void f_ieee_to_os390(unsigned char *v, int from, int) {
    uint32_t u = load32(v, from);
    uint32_t sign = u & kSign32;
    int e = static_cast<int>((u >> 23) & 0xFF);
    uint32_t f = u & 0x7FFFFF;
    if (e == 0) {
        // A zero keeps its sign; a denormal is below the OS390 range and becomes zero.
        store32(v, FLOAT_OS390, f == 0 ? sign : 0);
        return;
    }
    // An infinity or a NaN has no OS390 form; either ends as the largest magnitude with its sign,
    // and the routine returns normally.
    if (e == 255) {
        if (f == 0)
            Log_mesg(kSource, __LINE__, "FPE", 0, "infinite in f_ieee_to_os390, generating SIGFPE");
        Log_mesg(kSource, __LINE__, "FPE", 0, "NaN in f_ieee_to_os390, generating SIGFPE");
        store32(v, FLOAT_OS390, sign | kOs390Max32);
        return;
    }
    // The value is 0.1m (binary) * 2^be; m has its hidden bit at bit 23.
    uint32_t m = f | 0x800000;
    // The bias is 126 and not 127 because the fraction is read as 0.1m. For 1.0, e = 127 gives be
    // = 1: m shifts to 0x1000000, is brought back to 0x100000 with hex 1, and the result is
    // 0x41100000.
    int be = e - 126;
    int hex;
    if (be >= 0) {
        m <<= be % 4;
        hex = be / 4;
    } else {
        // A hexadecimal exponent counts steps of four bits, so the remainder moves into the
        // fraction and hex becomes be / 4 rounded up. For 2^-4, be = -3 shifts m to 0x100000 with
        // hex 0, giving 0x40100000.
        m >>= (-be) % 4;
        hex = floor_div4(be + 3);
    }
    // The left shift may push m past 24 bits; one hex digit is moved back into the exponent, and
    // the low four bits are cut off, not rounded.
    if (m >= 0x1000000) {
        m >>= 4;
        ++hex;
    }
    // The stored exponent is biased by 64 and has 7 bits, so valid values are 0 to 127.
    hex += 64;
    if (hex >= 128) {
        Log_mesg(kSource, __LINE__, "FPE", 0,
                 "MAX Exponent overflow (%d) in conversion of float from IEEE "
                 "0x%02X%02X%02X%02X to OS390",
                 hex, v[0], v[1], v[2], v[3]);
        store32(v, FLOAT_OS390, sign | kOs390Max32);
        return;
    }
    if (hex < 0) {
        store32(v, FLOAT_OS390, sign);
        return;
    }
    store32(v, FLOAT_OS390, sign | static_cast<uint32_t>(hex) << 24 | m);
}

void d_ieee_to_os390(unsigned char *v, int from, int) {
    uint64_t u = load64(v, from);
    uint64_t sign = u & kSign64;
    int e = static_cast<int>((u >> 52) & 0x7FF);
    uint64_t f = u & kFraction52;
    if (e == 0) {
        store64(v, FLOAT_OS390, f == 0 ? sign : 0);
        return;
    }
    if (e == 0x7FF) {
        if (f == 0)
            Log_mesg(kSource, __LINE__, "FPE", 0, "infinite in d_ieee_to_os390, generating SIGFPE");
        Log_mesg(kSource, __LINE__, "FPE", 0, "NaN in d_ieee_to_os390, generating SIGFPE");
        store64(v, FLOAT_OS390, sign | kOs390Max64);
        return;
    }
    // This pattern pairs with the largest OS390 value in both directions. Without the test it
    // would reach hex = 128 below and be logged as an overflow.
    if ((u & ~kSign64) == kIeeeOfOs390Max) {
        store64(v, FLOAT_OS390, sign | kOs390Max64);
        return;
    }
    // The hidden bit goes to bit 55 of the 56-bit fraction, so no shift below loses a bit.
    uint64_t m = (f | uint64_t{1} << 52) << 3;
    // Same scheme as the float routine, with bias 1022. For 1.0, be = 1 leads to
    // 0x4110000000000000.
    int be = e - 1022;
    int hex;
    if (be >= 0) {
        m <<= be % 4;
        hex = be / 4;
    } else {
        m >>= (-be) % 4;
        hex = floor_div4(be + 3);
    }
    if (m > kFraction56) {
        m >>= 4;
        ++hex;
    }
    hex += 64;
    if (hex >= 128) {
        // The message prints the source bytes, so it must come before the store that overwrites
        // them.
        Log_mesg(kSource, __LINE__, "FPE", 0,
                 "MAX Exponent overflow (%d) in conversion of double from IEEE "
                 "0x%02X%02X%02X%02X%02X%02X%02X%02X to OS390",
                 hex, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        store64(v, FLOAT_OS390, sign | kOs390Max64);
        return;
    }
    // Doubles reach far below the OS390 range: 2^-300 has be = -299, hex = -74 and then -10 after
    // the bias, so it becomes a signed zero.
    if (hex < 0) {
        store64(v, FLOAT_OS390, sign);
        return;
    }
    store64(v, FLOAT_OS390, sign | static_cast<uint64_t>(hex) << 56 | m);
}

void f_os390_to_ieee(unsigned char *v, int, int to) {
    uint32_t u = load32(v, FLOAT_OS390);
    uint32_t sign = u & kSign32;
    int hex = static_cast<int>((u >> 24) & 0x7F);
    uint32_t fraction = u & 0xFFFFFF;
    // Must precede top_bit, which cannot take zero.
    if (fraction == 0) {
        store32(v, to, sign);  // zero, whatever the exponent bits say
        return;
    }
    // value = fraction * 2^(4 * (hex - 64) - 24) = 1.x * 2^(p + 4 * (hex - 64) - 24)
    int p = top_bit(fraction);
    // Finding the top set bit normalizes any fraction, including one with leading zero digits. For
    // 0x41100000, p = 20 and biased = 20 + 4 - 24 + 127 = 127, which is 1.0.
    int biased = p + 4 * (hex - 64) - 24 + 127;
    if (biased >= 255) {
        Log_mesg(kSource, __LINE__, "FPE", 0,
                 "MAX Exponent overflow (%d) in conversion of float from OS390 "
                 "0x%02X%02X%02X%02X to IEEE",
                 biased, v[0], v[1], v[2], v[3]);
        store32(v, to, sign | 0x7F800000u);
        return;
    }
    // Values that would need an IEEE denormal are flushed to zero with their sign.
    if (biased <= 0) {
        store32(v, to, sign);
        return;
    }
    // Brings the top bit to bit 23, where the mask below removes it as the hidden bit. The
    // fraction has at most 24 bits, so the float conversion is exact.
    uint32_t m = fraction << (23 - p);
    store32(v, to, sign | static_cast<uint32_t>(biased) << 23 | (m & 0x7FFFFF));
}

void d_os390_to_ieee(unsigned char *v, int, int to) {
    uint64_t u = load64(v, FLOAT_OS390);
    uint64_t sign = u & kSign64;
    // Counterpart of the special case in d_ieee_to_os390, so the largest OS390 value survives a
    // round trip.
    if ((u & ~kSign64) == kOs390Max64) {
        store64(v, to, sign | kIeeeOfOs390Max);
        return;
    }
    int hex = static_cast<int>((u >> 56) & 0x7F);
    uint64_t fraction = u & kFraction56;
    if (fraction == 0) {
        store64(v, to, sign);
        return;
    }
    int p = top_bit(fraction);
    int biased = p + 4 * (hex - 64) - 56 + 1023;
    if (biased >= 2047) {
        Log_mesg(kSource, __LINE__, "FPE", 0,
                 "MAX Exponent overflow (%d) in conversion of double from OS390 "
                 "0x%02X%02X%02X%02X%02X%02X%02X%02X to IEEE",
                 biased, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        store64(v, to, sign | uint64_t{0x7FF} << 52);
        return;
    }
    if (biased <= 0) {
        store64(v, to, sign);
        return;
    }
    // Bits below the 52-bit IEEE fraction are truncated.
    uint64_t m = p > 52 ? fraction >> (p - 52) : fraction << (52 - p);
    // With p = 55 three low bits have been dropped; the mask then removes the hidden bit at bit
    // 52.
    store64(v, to, sign | static_cast<uint64_t>(biased) << 52 | (m & kFraction52));
}

// ---- through the IEEE little-endian form ----

void f_os390_to_nsk(unsigned char *v, int, int) {
    // The first call leaves little-endian IEEE in the buffer, so the second must be told to read
    // that order.
    f_os390_to_ieee(v, FLOAT_OS390, FLOAT_IEEE_LE);
    f_ieee_to_nsk(v, FLOAT_IEEE_LE, FLOAT_NSK);
}

void f_nsk_to_os390(unsigned char *v, int, int) {
    f_nsk_to_ieee(v, FLOAT_NSK, FLOAT_IEEE_LE);
    f_ieee_to_os390(v, FLOAT_IEEE_LE, FLOAT_OS390);
}

void d_os390_to_nsk(unsigned char *v, int, int) {
    d_os390_to_ieee(v, FLOAT_OS390, FLOAT_IEEE_LE);
    d_ieee_to_nsk(v, FLOAT_IEEE_LE, FLOAT_NSK);
}

void d_nsk_to_os390(unsigned char *v, int, int) {
    d_nsk_to_ieee(v, FLOAT_NSK, FLOAT_IEEE_LE);
    d_ieee_to_os390(v, FLOAT_IEEE_LE, FLOAT_OS390);
}

// Row: target format; column: source format.
const float_convert_fn float_convert_table[4][4] = {
    {no_conversion, swap_bytes_4, f_nsk_to_ieee, f_os390_to_ieee},
    {swap_bytes_4, no_conversion, f_nsk_to_ieee, f_os390_to_ieee},
    {f_ieee_to_nsk, f_ieee_to_nsk, no_conversion, f_os390_to_nsk},
    {f_ieee_to_os390, f_ieee_to_os390, f_nsk_to_os390, no_conversion},
};

// Laid out like the float table, row by target. OS390 (4) to NSK (3) is entry [2][3],
// d_os390_to_nsk.
const float_convert_fn double_convert_table[4][4] = {
    {no_conversion, swap_bytes_8, d_nsk_to_ieee, d_os390_to_ieee},
    {swap_bytes_8, no_conversion, d_nsk_to_ieee, d_os390_to_ieee},
    {d_ieee_to_nsk, d_ieee_to_nsk, no_conversion, d_os390_to_nsk},
    {d_ieee_to_os390, d_ieee_to_os390, d_nsk_to_os390, no_conversion},
};

int convert_float_format(unsigned char *value, int from, int to) {
    // The codes index the table directly, so they are checked before use.
    if (value == nullptr || from < 1 || from > 4 || to < 1 || to > 4) {
        errno = EINVAL;
        return -1;
    }
    // The routines return nothing: a result of 0 means the arguments were valid, while a value
    // that did not fit shows up only in the log, the signal or the stored result.
    float_convert_table[to - 1][from - 1](value, from, to);
    return 0;
}

int convert_double_format(unsigned char *value, int from, int to) {
    if (value == nullptr || from < 1 || from > 4 || to < 1 || to > 4) {
        errno = EINVAL;
        return -1;
    }
    double_convert_table[to - 1][from - 1](value, from, to);
    return 0;
}

const char *al_hostname(void) {
    const char *env = al_getenv("KHU_HOSTNAME", 0);
    // The strict comparison leaves room for the terminator; a name of 256 characters or more is
    // passed over, not cut, and the next source is tried.
    if (env != nullptr && *env != '\0' && std::strlen(env) < sizeof g_hostname) {
        std::memcpy(g_hostname, env, std::strlen(env) + 1);
        return g_hostname;
    }
    // The resource exists once the general resources are registered.
    if (al_get_resource(g_hostname, static_cast<int>(sizeof g_hostname), "hostname") == 1 &&
        g_hostname[0] != '\0')
        return g_hostname;
    if (ipc_hostname(g_hostname, static_cast<int>(sizeof g_hostname)) == 0) return g_hostname;
    // Clears whatever the failed lookups may have left, so the caller gets an empty string and
    // never a null pointer.
    g_hostname[0] = '\0';
    return g_hostname;
}
}
