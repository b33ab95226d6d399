// Decimal text to double, rounding and comparing with tolerances, compact number printing,
// backslash escapes, key descriptions and substring positions.
#include "platform/al_numtext.h"

#include <errno.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Thresholds by spare digits 0..10: the fraction left after scaling must exceed (or reach, for
// the half rule) these to move the result; they absorb binary representation noise.
const double kHalf[11] = {0.49,     0.49,      0.499,      0.499,       0.4999,      0.49999,
                          0.499999, 0.4999999, 0.49999999, 0.499999999, 0.4999999999};
const double kAway[11] = {0.01,  0.01,  0.001, 0.0001, 1e-05, 1e-06,
                          1e-07, 1e-08, 1e-09, 1e-10,  1e-11};
const double kTrunc[11] = {0.9,       0.99,       0.999,       0.9999,       0.99999,      0.999999,
                           0.9999999, 0.99999999, 0.999999999, 0.9999999999, 0.99999999999};
// The single-precision rows (6 significant digits), by spare digits 0..6.
const double kHalfF[7] = {0.49, 0.49, 0.499, 0.499, 0.4999, 0.49999, 0.499999};
const double kAwayF[7] = {0.01, 0.01, 0.001, 0.0001, 1e-05, 1e-06, 1e-06};
const double kTruncF[7] = {0.9, 0.99, 0.999, 0.9999, 0.99999, 0.999999, 0.9999999};

// Powers of ten that a double holds exactly.
const double kExact10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Line ends do not count as blanks, so str_to_double gives 0 for a number followed by a newline.
bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t';
}
bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// v * 10^e10. Exact powers keep ordinary texts correctly rounded (a multiplication or division
// by an exact power of an exact mantissa is rounded once).
double scale_by_power_of_ten(double v, int e10) {
    if (e10 >= 0) {
        if (e10 <= 22) return v * kExact10[e10];
        // Powers above 10^22 are not exact in a double, so the result may differ in its last bits;
        // a very large exponent gives infinity.
        return v * std::pow(10.0, e10);
    }
    int neg = -e10;
    if (neg <= 22) return v / kExact10[neg];
    // Divides in steps because 10^neg itself overflows past 308. For 1e18 and -320, the first
    // division gives 1e-282 and the remaining 10^20 gives 1e-302, where a single division by
    // infinity would give 0.
    while (neg > 300) {
        v /= 1e300;
        neg -= 300;
    }
    return v / std::pow(10.0, neg);
}

// Rounds with the given threshold rows; `spare` already limited to the rows' range.
double round_scaled(double x, int decimals, int mode, int spare, const double *half,
                    const double *away, const double *trunc) {
    // The index stays inside the table because both callers refuse a negative spare count, which
    // limits decimals to 14 for doubles and 6 for floats.
    double p = kExact10[decimals];
    double y = x * p;
    double d, f;
    // Both branches leave d as the whole part nearer to zero and f as a fraction that is not
    // negative, so one set of thresholds serves both signs: -2.5 gives d = -2 and f = 0.5.
    if (x >= 0) {
        d = std::floor(y);
        f = y - d;
    } else {
        d = std::ceil(y);
        f = d - y;
    }
    bool move = false;
    switch (mode) {
        case ROUND_TRUNCATE:
            move = f > trunc[spare];
            break;
        // The thresholds lie just under one half so that decimal ties survive binary storage:
        // 1.005 to two decimals scales to 100.49999999999999, which still reaches 0.4999999999 and
        // gives 1.01.
        case ROUND_HALF:
            move = f >= half[spare];
            break;
        // Callers have checked the mode, so this branch is ROUND_AWAY.
        default:
            move = f > away[spare];
            break;
    }
    if (move) d += x >= 0 ? 1.0 : -1.0;
    return d / p;
}

// Copies a built text into a caller's buffer, or fails with ENAMETOOLONG (out empty, result 0).
int deliver(const std::string &text, char *out, int size) {
    if (out == nullptr || size <= 0) {
        errno = ENAMETOOLONG;
        return 0;
    }
    // The terminator needs a byte of its own, so a text of exactly `size` characters fails too. A
    // text is delivered whole or not at all.
    if (text.size() + 1 > static_cast<size_t>(size)) {
        out[0] = '\0';
        errno = ENAMETOOLONG;
        return 0;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

// Prints twice: the first call measures the length, the second fills a buffer with one extra byte
// for the terminator, which the resize then drops. The format must take an int precision followed
// by a double.
std::string printf_double(const char *format, int precision, double v) {
    int n = std::snprintf(nullptr, 0, format, precision, v);
    if (n < 0) return std::string();
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), format, precision, v);
    s.resize(static_cast<size_t>(n));
    return s;
}

// Removes trailing zeros of a fraction and a then bare point; the text may have an exponent
// part starting at `exp_at` (npos: none).
void strip_fraction_zeros(std::string &s, size_t exp_at) {
    std::string tail = exp_at == std::string::npos ? std::string() : s.substr(exp_at);
    std::string body = exp_at == std::string::npos ? s : s.substr(0, exp_at);
    // Without a point the zeros are integer digits and must stay: "100" is kept, while "1.200"
    // becomes "1.2" and "3.00" becomes "3".
    if (body.find('.') != std::string::npos) {
        while (!body.empty() && body.back() == '0') body.pop_back();
        if (!body.empty() && body.back() == '.') body.pop_back();
    }
    s = body + tail;
}

// The letter escapes shared by unescape_string and key_code_from_text; -1 for other characters.
int letter_escape(unsigned char c) {
    switch (c) {
        case 'b':
        case 'B':
            return 8;
        case 'e':
        case 'E':
            return 27;
        case 'f':
        case 'F':
            return 12;
        case 'n':
        case 'N':
            return 10;
        case 'r':
        case 'R':
            return 13;
        // Counterpart of the \s that escape_into writes for a blank.
        case 's':
        case 'S':
            return ' ';
        case 't':
        case 'T':
            return 9;
        case 'v':
        case 'V':
            return 11;
        default:
            return -1;
    }
}

// The -1 for the terminating NUL also stops the digit loop of numeric_escape at the end of the
// text.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a numeric escape at *pp (the character after the backslash, a digit): "0x" and hex
// digits, "0" and octal digits, or decimal digits, each with its most digits; advances *pp.
int numeric_escape(const unsigned char **pp, int dec_max, int oct_max, int hex_max) {
    const unsigned char *p = *pp;
    int v = 0;
    // A leading 0 only selects the base and does not count towards the digit limit. With the
    // limits 3, 3 and 2, "65", "0101" and "0x41" all give 65; a 0 with no valid digit after it
    // gives 0.
    if (*p == '0') {
        ++p;
        if (*p == 'x' || *p == 'X') {
            ++p;
            for (int i = 0; i < hex_max && hex_value(*p) >= 0; ++i, ++p) v = v * 16 + hex_value(*p);
        } else {
            for (int i = 0; i < oct_max && *p >= '0' && *p <= '7'; ++i, ++p) v = v * 8 + (*p - '0');
        }
    } else {
        // Digits past the limit stay in the text: with three allowed, "1234" gives 123 and the 4
        // is read as an ordinary character.
        for (int i = 0; i < dec_max && is_digit(*p); ++i, ++p) v = v * 10 + (*p - '0');
    }
    *pp = p;
    return v;
}

// The bytes are tested from left to right and the test stops at the first NUL, so a text cut
// inside such a character is not read past its terminator.
bool complete_tss_char(const unsigned char *p) {
    return p[0] == 0x9B && p[1] != 0 && p[2] != 0 && p[3] != 0;
}

// Bounded writer: `limit` characters at most (the NUL comes after them).
struct Writer {
    char *out;
    // The buffer behind `out` must hold limit + 1 bytes, because the callers store the terminator
    // at out[n] and n can reach the limit.
    size_t limit;
    size_t n = 0;
    bool overflow = false;
    // Writes all bytes or none, so a multi-byte character or an escape is not split at the end of
    // the buffer.
    bool put(const void *bytes, size_t len) {
        if (n + len > limit) {
            overflow = true;
            return false;
        }
        std::memcpy(out + n, bytes, len);
        n += len;
        return true;
    }
    bool put(unsigned char c) { return put(&c, 1); }
};

// Decodes until the text ends or a piece no longer fits, then terminates what was written. On
// overflow the output holds the part that fitted, and the caller decides whether to keep or clear
// it.
int unescape_into(const char *text, char *out, size_t limit, int keep, bool *overflow) {
    Writer w{out, limit};
    const auto *t = reinterpret_cast<const unsigned char *>(text);
    auto put_number = [&](int v) {
        // Values above 255 lose their high bits: \999 is stored as 231. With `keep`, a zero stays
        // as the two characters \0, since a real NUL would end the C string early; without it the
        // NUL is stored and counted in the returned length.
        unsigned char c = static_cast<unsigned char>(v & 0xFF);
        if (c == 0 && keep) return w.put("\\0", 2);
        return w.put(c);
    };
    bool ok = true;
    while (ok && *t != '\0') {
        if (*t == 0x9B) {
            if (!complete_tss_char(t)) break;  // an incomplete character ends the text
            ok = w.put(t, 4);
            t += 4;
            continue;
        }
        if (*t == '^') {
            if (t[1] == '\0') break;
            // Control notation keeps the low five bits, so ^A and ^a both give 1. A caret with
            // nothing after it ends the output.
            ok = w.put(static_cast<unsigned char>(t[1] & 31));
            t += 2;
            continue;
        }
        if (*t != '\\') {
            ok = w.put(*t++);
            continue;
        }
        ++t;
        unsigned char c = *t;
        if (c == '\0') break;     // a backslash at the very end ends the output
        if (c == 0x9B) continue;  // the character is copied whole by the next round
        int letter = letter_escape(c);
        if (letter >= 0) {
            ok = w.put(static_cast<unsigned char>(letter));
            ++t;
        } else if (c == '\\') {
            // With `keep` the backslash stays doubled, so a literal backslash can still be told
            // from the start of a kept \0.
            ok = keep ? w.put("\\\\", 2) : w.put('\\');
            ++t;
        } else if (is_digit(c)) {
            ok = put_number(numeric_escape(&t, 3, 3, 2));
        } else {
            ok = w.put(c);
            ++t;
        }
    }
    *overflow = w.overflow;
    out[w.n] = '\0';
    return static_cast<int>(w.n);
}

// The mode is a number base plus hundreds that are peeled off from the top: 608 sets all three
// options and leaves 8 for octal. The order of the tests matters, because 300 means the
// high-character option and not 200 plus 100.
int escape_into(char *out, size_t limit, const char *text, int mode, bool *overflow) {
    bool high_copied = false, tss_whole = false, blanks_copied = false;
    if (mode >= 300) {
        high_copied = true;
        mode -= 300;
    }
    if (mode >= 200) {
        tss_whole = true;
        mode -= 200;
    }
    if (mode >= 100) {
        blanks_copied = true;
        mode -= 100;
    }
    // The prefixes match what numeric_escape reads: none for decimal, 0 for octal, 0x for hex,
    // which is also the choice for any other base. Codes from 127 to 255 fill the digit limits of
    // unescape_into exactly (three decimal, three octal, two hex), so a digit that follows in the
    // text is not absorbed when the result is read back.
    const char *numeric = mode == 10 ? "\\%d" : mode == 8 ? "\\0%o" : "\\0x%x";

    Writer w{out, limit};
    const auto *t = reinterpret_cast<const unsigned char *>(text);
    while (*t != '\0') {
        unsigned char c = *t;
        char piece[16];
        size_t len = 0;
        size_t advance = 1;
        const void *bytes = piece;
        if (tss_whole && complete_tss_char(t)) {
            bytes = t;
            len = 4;
            advance = 4;
        } else {
            switch (c) {
                case 8:
                    len = 2, std::memcpy(piece, "\\b", 2);
                    break;
                case 9:
                    len = 2, std::memcpy(piece, "\\t", 2);
                    break;
                case 10:
                    len = 2, std::memcpy(piece, "\\n", 2);
                    break;
                case 11:
                    len = 2, std::memcpy(piece, "\\v", 2);
                    break;
                case 12:
                    len = 2, std::memcpy(piece, "\\f", 2);
                    break;
                case 13:
                    len = 2, std::memcpy(piece, "\\r", 2);
                    break;
                case 27:
                    len = 2, std::memcpy(piece, "\\e", 2);
                    break;
                case '\\':
                // Both characters start a sequence in unescape_into, so a literal one needs a
                // backslash before it.
                case '^':
                    piece[0] = '\\', piece[1] = static_cast<char>(c), len = 2;
                    break;
                case ' ':
                    if (blanks_copied)
                        piece[0] = ' ', len = 1;
                    else
                        len = 2, std::memcpy(piece, "\\s", 2);
                    break;
                default:
                    // Control characters without a letter escape use caret notation: 1 becomes ^A
                    // (1 + 64 = 65), and masking with 31 restores it.
                    if (c < 32) {
                        piece[0] = '^', piece[1] = static_cast<char>(c + 64), len = 2;
                    } else if (c >= 127 && !(high_copied && c > 127 && !(c >= 128 && c <= 154))) {
                        // Codes 127 to 154 come here in every mode; those from 155 up come here
                        // unless the high-character option copies them as they are.
                        len = static_cast<size_t>(std::snprintf(piece, sizeof piece, numeric, c));
                    } else {
                        piece[0] = static_cast<char>(c), len = 1;
                    }
                    break;
            }
        }
        if (!w.put(bytes, len)) break;  // an escape that does not fit ends the output
        t += advance;
    }
    *overflow = w.overflow;
    out[w.n] = '\0';
    return static_cast<int>(w.n);
}

}  // namespace

extern "C" {

// The whole text must be one number, with blanks allowed around it and a point or a comma as the
// decimal sign: ",5" gives 0.5. A null text, missing digits or trailing characters give 0, which
// the caller cannot tell from a real zero.
double str_to_double(const char *text) {
    if (text == nullptr) return 0.0;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (is_blank(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';

    // Up to 19 significant digits are gathered exactly; further integer digits only scale.
    uint64_t mantissa = 0;
    // Leading zeros are not counted: "0.00012" gathers mantissa 12 with scale -5. The limit of 19
    // digits keeps the mantissa within 64 bits.
    int significant = 0;
    int scale = 0;
    bool any_digit = false;
    for (; is_digit(*p); ++p) {
        any_digit = true;
        if (significant < 19) {
            mantissa = mantissa * 10 + (*p - '0');
            if (mantissa != 0) ++significant;
        } else {
            ++scale;
        }
    }
    if (*p == '.' || *p == ',') {
        for (++p; is_digit(*p); ++p) {
            any_digit = true;
            // Fraction digits past the limit are dropped without touching the scale, because they
            // do not shift the digits already gathered.
            if (significant < 19) {
                mantissa = mantissa * 10 + (*p - '0');
                if (mantissa != 0) ++significant;
                --scale;
            }
        }
    }
    if (!any_digit) return 0.0;
    if (*p == 'e' || *p == 'E') {
        ++p;
        bool exp_negative = false;
        if (*p == '+' || *p == '-') exp_negative = *p++ == '-';
        if (!is_digit(*p)) return 0.0;
        // The cap keeps the value at 999999 or less, so a long row of exponent digits cannot
        // overflow the int, yet it is far beyond the range of a double.
        int exponent = 0;
        for (; is_digit(*p); ++p)
            if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
        scale += exp_negative ? -exponent : exponent;
    }
    while (is_blank(*p)) ++p;
    if (*p != '\0') return 0.0;
    // A zero must return before scaling: for "0e999" the power is infinite and zero times infinity
    // would be NaN. The sign is kept, so "-0" gives negative zero.
    if (mantissa == 0) return negative ? -0.0 : 0.0;
    double v = scale_by_power_of_ten(static_cast<double>(mantissa), scale);
    return negative ? -v : v;
}

int available_digits(double x) {
    if (!std::isfinite(x)) return -1;
    double l = x == 0.0 ? 0.0 : std::log10(std::fabs(x));
    return static_cast<int>(std::floor(14.45 - (l > 0.0 ? l : 0.0)));
}

int round_double_to(double *out, double x, int decimals, int mode) {
    if (out == nullptr || decimals < 0 || mode < ROUND_TRUNCATE || mode > ROUND_AWAY ||
        !std::isfinite(x))
        return -1;
    // Formed in 64 bits: a huge decimals count must give -1, not wrap into a valid spare.
    const int64_t spare64 = static_cast<int64_t>(available_digits(x)) - decimals;
    // More decimals than the value can carry are refused and *out stays untouched: 123456789.5 has
    // 6 available, so asking for 7 gives -1.
    if (spare64 < 0) return -1;
    const int spare = spare64 > 10 ? 10 : static_cast<int>(spare64);
    *out = round_scaled(x, decimals, mode, spare, kHalf, kAway, kTrunc);
    return 0;
}

// Falls back to x unchanged when the rounding is refused.
double round_double(double x, int decimals, int mode) {
    double r;
    return round_double_to(&r, x, decimals, mode) == 0 ? r : x;
}

double round_double_default(double x, int decimals) {
    return round_double(x, decimals, ROUND_HALF);
}

int round_float_to(float *out, float x, int decimals, int mode) {
    if (out == nullptr || decimals < 0 || mode < ROUND_TRUNCATE || mode > ROUND_AWAY ||
        !std::isfinite(x))
        return -1;
    double ax = std::fabs(static_cast<double>(x));
    int int_digits = ax < 1.0 ? 0 : static_cast<int>(std::floor(std::log10(ax))) + 1;
    // Works from six significant digits: 123.4 has three integer digits, so two decimals leave one
    // spare and four decimals are refused.
    const int64_t spare64 = 6 - (static_cast<int64_t>(int_digits) + decimals);
    if (spare64 < 0) return -1;
    const int spare = spare64 > 6 ? 6 : static_cast<int>(spare64);
    *out = static_cast<float>(
        round_scaled(static_cast<double>(x), decimals, mode, spare, kHalfF, kAwayF, kTruncF));
    return 0;
}

float round_float(float x, int decimals, int mode) {
    float r;
    return round_float_to(&r, x, decimals, mode) == 0 ? r : x;
}

int compare_double(double a, double b, double tolerance) {
    double diff = a - b;
    // The factor makes a difference of one full tolerance count as unequal even when binary noise
    // shortens it: 0.3 - 0.2 is slightly below 0.1, but not below 0.09999.
    if (std::fabs(diff) < 0.9999 * tolerance) return 0;
    return diff < 0 ? -1 : 1;
}

int compare_double_auto(double a, double b) {
    double diff = a - b;
    int sa = available_digits(a), sb = available_digits(b);
    int spare = sa;
    if (sa != sb) {
        // Values of different magnitude that lie more than 1 apart are ordered at once; closer
        // ones use the tolerance of the less precise value.
        if (std::fabs(diff) > 1.0) return diff < 0 ? -1 : 1;
        spare = sa < sb ? sa : sb;
    }
    // Spare counts outside the range use the 1e-8 tolerance. For finite values too large to have
    // spare digits, neighbouring doubles lie further apart than that, so the comparison becomes
    // exact.
    if (spare < 0 || spare > 7) spare = 7;
    if (std::fabs(diff) < kAway[spare]) return 0;
    return diff < 0 ? -1 : 1;
}

int int_power(int base, int exponent) {
    if (exponent < 0) return -1;
    // Squares the base once per exponent bit and multiplies in the bits that are set: 3^5 is 3 *
    // 81 = 243. Unsigned arithmetic makes an overflow wrap instead of being undefined.
    uint32_t result = 1, b = static_cast<uint32_t>(base);
    for (uint32_t e = static_cast<uint32_t>(exponent); e != 0; e >>= 1) {
        if (e & 1) result *= b;
        b *= b;
    }
    return static_cast<int>(result);
}

int format_double_n(double x, int decimals, char *out, int size) {
    if (!std::isfinite(x)) return deliver(printf_double("%.*f", 0, x), out, size);
    if (decimals < 0) decimals = 0;
    int spare = available_digits(x);
    if (spare < 0) spare = 0;
    if (decimals < 7) {
        // A nudge away from zero lets decimal ties round outward: 2.675 is stored slightly low,
        // but with 1e-9 added it prints as 2.68 at two decimals. With nine or more decimals the
        // nudge would itself become visible, so larger counts skip it.
        x += x < 0 ? -1e-9 : 1e-9;
        if (std::fabs(x) >= 1e9 && decimals > spare) decimals = spare;
    } else if (decimals > spare) {
        decimals = spare;
    }
    // At most 309 integer digits, the point and 14 decimals (decimals <= spare digits <= 14, or
    // below 7); the sign is written apart.
    char digits[FORMAT_DOUBLE_MAX];
    // The first byte of `digits` is left free for the minus sign, which is put in front later
    // without moving the text.
    int len = std::snprintf(digits + 1, sizeof digits - 1, "%.*f", decimals, std::fabs(x));
    if (len < 0 || len >= static_cast<int>(sizeof digits) - 1) {
        errno = ENAMETOOLONG;
        return 0;
    }
    char *text = digits + 1;
    char *end = text + len;
    char *point = std::strchr(text, '.');
    if (point != nullptr) {
        while (end > point + 1 && end[-1] == '0') --end;
        // When every decimal was zero the point goes too: "2.000" ends as "2".
        if (end == point + 1) end = point;
        *end = '\0';
    }
    bool whole_zero = true;
    for (const char *p = text; p < (point != nullptr ? point : end); ++p)
        if (*p != '0') whole_zero = false;
    bool tiny = true;
    if (point != nullptr)
        for (const char *p = point + 1; p < end && p <= point + 6; ++p)
            if (*p != '0') tiny = false;
    // A result whose whole part and first six decimals are zero prints as a plain "0" without a
    // sign: -0.001 at two decimals, and also 0.0000004 at eight.
    if (whole_zero && tiny) {
        text = digits + 1;
        std::memcpy(text, "0", 2);
        end = text + 1;
    } else if (x < 0) {
        *--text = '-';
    }
    size_t n = static_cast<size_t>(end - text);
    if (out == nullptr || size <= 0 || n + 1 > static_cast<size_t>(size)) {
        if (out != nullptr && size > 0) out[0] = '\0';
        errno = ENAMETOOLONG;
        return 0;
    }
    std::memcpy(out, text, n + 1);
    return static_cast<int>(n);
}

int format_double(double x, int decimals, char *out) {
    return format_double_n(x, decimals, out, FORMAT_DOUBLE_MAX);
}

int format_double_fixed_n(int decimals, char *out, int size, double x, int *sign) {
    if (decimals == -1) decimals = 7;
    if (decimals < 0) decimals = 0;
    // The text carries no minus; the sign is reported here from the unrounded value, so -0.001 at
    // two decimals gives "0.00" with sign 1.
    if (sign != nullptr) *sign = x < 0 ? 1 : 0;
    if (decimals > 4 * FORMAT_DOUBLE_MAX) decimals = 4 * FORMAT_DOUBLE_MAX;  // cannot fit anyway
    return deliver(printf_double("%.*f", decimals, std::fabs(x)), out, size);
}

int format_double_fixed(int decimals, char *out, double x, int *sign) {
    return format_double_fixed_n(decimals, out, FORMAT_DOUBLE_MAX, x, sign);
}

int format_double_exp_n(int digits, char *out, int size, double x, char letter, int *sign) {
    if (digits == -1) digits = 6;
    if (digits < 0) digits = 0;
    if (digits > 4 * FORMAT_DOUBLE_MAX) digits = 4 * FORMAT_DOUBLE_MAX;
    if (sign != nullptr) *sign = x < 0 ? 1 : 0;
    std::string text = printf_double("%.*e", digits, std::fabs(x));
    size_t e = text.find('e');
    // Infinity and NaN print without an exponent, so there is no letter to replace.
    if (e != std::string::npos) text[e] = letter;
    return deliver(text, out, size);
}

int format_double_exp(int digits, char *out, double x, char letter, int *sign) {
    return format_double_exp_n(digits, out, FORMAT_DOUBLE_MAX, x, letter, sign);
}

int format_double_general_n(char *out, int size, double x, int digits, char letter, int *sign) {
    if (digits < 0) digits = 6;
    if (digits == 0) digits = 1;
    if (digits > 4 * FORMAT_DOUBLE_MAX) digits = 4 * FORMAT_DOUBLE_MAX;
    if (sign != nullptr) *sign = x < 0 ? 1 : 0;
    double ax = std::fabs(x);
    if (!std::isfinite(ax)) return deliver(printf_double("%.*f", 0, ax), out, size);
    int exponent = 0;
    // The exponent is read from the rounded text because rounding can raise it: 9.9996 at four
    // digits prints as 1.000e+01, so the exponent is 1 and the final text is "10".
    std::string e_form = printf_double("%.*e", digits - 1, ax);
    size_t e_at = e_form.find('e');
    if (ax != 0.0 && e_at != std::string::npos) exponent = std::atoi(e_form.c_str() + e_at + 1);
    std::string text;
    // An exponent equal to `digits` still uses the plain form: at six digits 1234567 prints in
    // full, while 12345678 becomes 1.23457e+07.
    if (exponent < -4 || exponent > digits) {
        e_form[e_at] = letter;
        strip_fraction_zeros(e_form, e_at);
        text = e_form;
    } else {
        int decimals = digits - 1 - exponent;
        text = printf_double("%.*f", decimals > 0 ? decimals : 0, ax);
        strip_fraction_zeros(text, std::string::npos);
    }
    return deliver(text, out, size);
}

int format_double_general(char *out, double x, int digits, char letter, int *sign) {
    return format_double_general_n(out, FORMAT_DOUBLE_MAX, x, digits, letter, sign);
}

int unescape_string_n(const char *text, char *out, int size, int keep) {
    if (out == nullptr || size <= 0) {
        errno = ENAMETOOLONG;
        return 0;
    }
    if (text == nullptr) {
        out[0] = '\0';
        return 0;
    }
    bool overflow = false;
    int n = unescape_into(text, out, static_cast<size_t>(size) - 1, keep, &overflow);
    // A result that does not fit is cleared, not cut. An empty text also returns 0, and errno is
    // not reset on success, so a caller who needs to tell them apart must clear errno first.
    if (overflow) {
        out[0] = '\0';
        errno = ENAMETOOLONG;
        return 0;
    }
    return n;
}

int unescape_string(const char *text, char *out, int keep) {
    if (out == nullptr) return 0;
    if (text == nullptr) {
        out[0] = '\0';
        return 0;
    }
    // The output never grows past the text, which is what the caller's buffer holds.
    bool overflow = false;
    return unescape_into(text, out, std::strlen(text), keep, &overflow);
}

int escape_string_n(char *out, int size, const char *text, int mode) {
    if (out == nullptr || size <= 0) {
        errno = ENAMETOOLONG;
        return 0;
    }
    if (text == nullptr) {
        out[0] = '\0';
        return 0;
    }
    bool overflow = false;
    int n = escape_into(out, static_cast<size_t>(size) - 1, text, mode, &overflow);
    if (overflow) {
        out[0] = '\0';
        errno = ENAMETOOLONG;
        return 0;
    }
    return n;
}

int escape_string(char *out, const char *text, int mode) {
    if (out == nullptr) return 0;
    if (text == nullptr) {
        out[0] = '\0';
        return 0;
    }
    bool overflow = false;
    // Unlike escape_string_n, this keeps the part that fitted and leaves errno alone. The caller's
    // buffer must hold ESCAPE_STRING_MAX + 1 bytes.
    return escape_into(out, ESCAPE_STRING_MAX, text, mode, &overflow);
}

// Reads one key description from the start of the text and ignores what follows it. A prefix
// character standing alone, such as "~", "^" or a backslash, is its own code.
int key_code_from_text(const char *text) {
    if (text == nullptr || *text == '\0') return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    int add = 0;
    if (p[0] == '~' && p[1] != '\0') {
        // The prefix combines with every form below: "~F1" gives 1044 + 2048 = 3092.
        add = 2048;
        ++p;
    }
    int code;
    if (p[0] == '\\' && p[1] != '\0') {
        ++p;
        // The digit limits are wider than in texts because key codes can exceed 255.
        int letter = letter_escape(*p);
        if (letter >= 0)
            code = letter;
        else if (is_digit(*p))
            code = numeric_escape(&p, 5, 7, 4);
        else
            code = *p;
    } else if (p[0] == '^' && p[1] != '\0') {
        code = p[1] & 31;
    } else if ((p[0] == 'F' || p[0] == 'f') && is_digit(p[1])) {
        int n = 0;
        const unsigned char *q = p + 1;
        // Stops as soon as the number passes 20, so n stays at 209 or less. F1 gives 1044 and f1
        // gives 1024, while F21 falls back to the code of the letter F.
        for (; is_digit(*q) && n <= 20; ++q) n = n * 10 + (*q - '0');
        if (n <= 20 && !is_digit(*q))
            code = (p[0] == 'F' ? 1043 : 1023) + n;
        else
            code = p[0];
    } else {
        code = p[0];
    }
    return code + add;
}

// Positions are counted in bytes from 1, so 0 is free to mean not found, null or an empty search
// text: "an" in "banana" is at 2 here and at 4 in al_rpos.
int al_pos(const char *s, const char *t) {
    if (s == nullptr || t == nullptr || *t == '\0') return 0;
    const char *hit = std::strstr(s, t);
    return hit != nullptr ? static_cast<int>(hit - s) + 1 : 0;
}

int al_rpos(const char *s, const char *t) {
    if (s == nullptr || t == nullptr || *t == '\0') return 0;
    // Searched from the end, so a long repetitive text is not scanned once per hit.
    const size_t ls = std::strlen(s), lt = std::strlen(t);
    // The index is lowered before its first use, so the search starts at ls - lt. When t is longer
    // than s the loop does not run, which avoids an unsigned wrap.
    for (size_t at = ls >= lt ? ls - lt + 1 : 0; at-- > 0;)
        if (s[at] == t[0] && std::memcmp(s + at, t, lt) == 0) return static_cast<int>(at) + 1;
    return 0;
}
}
