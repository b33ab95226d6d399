// Number pictures: formatting a number text through a picture, counting a picture's digit
// positions and its width.
#include "platform/al_picture.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/al_expr.h"
#include "platform/al_mem.h"
#include "platform/al_resource_general.h"

namespace {

constexpr unsigned char kLead = 0x9B;  // opens a four-byte TSS character

// Bytes of the TSS character at p: 4 for a complete four-byte character, else 1.
inline int char_len(const char *p) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    return (u[0] == kLead && u[1] != 0 && u[2] != 0 && u[3] != 0) ? 4 : 1;
}

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char overflow_char() {
    return al_res_overflow_ch != 0 ? al_res_overflow_ch : '!';
}

// The pending sign as printed: a blank counts as "*" when that is the fill. Once printed, the
// fill character takes its place.
char print_sign(char *pending, char fill) {
    char c = *pending;
    if (c == ' ' && fill == '*') c = '*';
    *pending = fill;
    return c;
}

// Scratch memory of the formatter, one freeable block of the default memory group that grows
// with the longest picture and number seen; never freed.
char *g_scratch = nullptr;
size_t g_scratch_size = 0;

char *scratch(size_t size) {
    if (size <= g_scratch_size) return g_scratch;
    if (size > static_cast<size_t>(INT32_MAX)) return nullptr;
    void *grown = al_realloc(g_scratch, static_cast<int32_t>(size));
    if (grown == nullptr) return nullptr;
    g_scratch = static_cast<char *>(grown);
    g_scratch_size = size;
    return g_scratch;
}

bool in_scratch(const char *p) {
    return g_scratch != nullptr && p >= g_scratch && p < g_scratch + g_scratch_size;
}

char g_empty[1];

// Where the result of `size` bytes (NUL included) goes: the evaluation's work area when one is
// running and has room, else `own`.
char *result_area(size_t size, char *own) {
    if (expr_work_pos != nullptr && expr_work_size >= 0 &&
        static_cast<size_t>(expr_work_size) >= size)
        return expr_work_pos;
    return own;
}

// The number read from its text.
struct Number {
    bool negative = false;
    bool bad = false;  // something other than digits, sign, one separator and blanks
    const char *int_digits = nullptr;
    int int_count = 0;
    const char *frac_digits = nullptr;
    int frac_count = 0;
};

// Reads `text` (in place: a blank after the number becomes a NUL), keeping its characters in
// `kept` (room for the whole text).
Number read_number(char *text, char *kept) {
    Number n;
    char *p = text;
    while (*p == ' ' || *p == '0') ++p;
    int count = 0;
    for (; *p != 0; ++p) {
        if (*p == ' ') {
            *p = 0;
            break;
        }
        if (*p == '-')
            n.negative = true;
        else
            kept[count++] = *p;
    }
    int split = count;
    for (int i = 0; i < count; ++i)
        if (kept[i] == '.' || kept[i] == ',') {
            split = i;
            break;
        }
    for (int i = 0; i < count; ++i)
        if (i != split && !is_digit(kept[i])) n.bad = true;
    n.int_digits = kept;
    n.int_count = split;
    while (n.int_count > 0 && *n.int_digits == '0') {  // zeros after a sign
        ++n.int_digits;
        --n.int_count;
    }
    n.frac_digits = kept + (split < count ? split + 1 : count);
    n.frac_count = split < count ? count - split - 1 : 0;
    while (n.frac_count > 0 && n.frac_digits[n.frac_count - 1] == '0') --n.frac_count;
    return n;
}

bool is_sign(char c) {
    return c == '+' || c == '-';
}

}  // namespace

extern "C" {

int picture_fill_part(const char *digits, int digit_count, const char *positions, int count,
                      char *out, int backward, int nines, char fill, char *pending,
                      int trailing_sign) {
    const bool fraction = backward == 0;
    int left = digit_count < 0 ? 0 : digit_count;
    int next = backward ? left - 1 : 0;  // index of the next digit to place
    auto take = [&]() {
        --left;
        return backward ? digits[next--] : digits[next++];
    };
    for (int k = 0; k < count; ++k) {
        const int i = backward ? count - 1 - k : k;
        const char c = positions[i];
        switch (c) {
            case '9':
                out[i] = left > 0 ? take() : '0';
                --nines;
                break;
            case 'Z':
            case '+':
            case '-':
            case '(':
            case ')':
                if (left > 0)
                    out[i] = take();
                else if (fraction && !trailing_sign && c == 'Z')
                    out[i] = fill;
                else
                    out[i] = print_sign(pending, fill);
                break;
            case 'D':
            case 'T':
                if (left > 0 || nines > 0) {
                    const char r = c == 'D' ? al_res_radixchar : al_res_thousep;
                    out[i] = r != 0 ? r : c;
                } else if (fraction && !trailing_sign) {
                    out[i] = fill;
                } else {
                    out[i] = print_sign(pending, fill);
                }
                break;
            case '.':
            case ',':
                if (left > 0 || nines > 0)
                    out[i] = c;
                else if (fraction && !trailing_sign && *pending == '-')
                    out[i] = fill;
                else
                    out[i] = print_sign(pending, fill);
                break;
            default:
                out[i] = c;
                break;
        }
    }
    if (!backward) return 0;
    for (int i = 0; i < left; ++i)
        if (digits[i] != '0') return 1;
    return 0;
}

char *picture_format_number(const char *picture, char *number) {
    if (picture == nullptr) picture = "";
    char empty_number[1] = {0};
    if (number == nullptr) number = empty_number;
    // Texts that lie in our own scratch memory (an earlier result formatted again) are copied
    // first: growing the scratch memory may move it.
    if (in_scratch(picture) || in_scratch(number)) {
        std::string picture_copy(picture), number_copy(number);
        return picture_format_number(picture_copy.c_str(), number_copy.data());
    }
    const size_t len = std::strlen(picture);
    const size_t number_len = std::strlen(number);
    // Scratch: the picture as positions, one output slot per position, the kept number
    // characters, and a result buffer of our own, which must also hold the single overflow
    // character that an empty picture gives for a number text that is not a number.
    const size_t own_size = (len > 0 ? len : 1) + 1;
    char *area = scratch((len + 1) + len + (number_len + 1) + own_size);
    if (area == nullptr) {
        char *out = result_area(1, g_empty);
        out[0] = 0;
        return nullptr;
    }
    char *pic = area;
    char *slots = pic + len + 1;
    char *kept = slots + len;
    char *own = kept + number_len + 1;

    const Number n = read_number(number, kept);
    if (n.bad) {
        char *out = result_area(2, own);
        out[0] = overflow_char();
        out[1] = 0;
        return nullptr;
    }

    // The bytes of four-byte characters become lead bytes: positions that print as they are.
    std::memcpy(pic, picture, len + 1);
    for (size_t i = 0; i < len;) {
        const int cl = char_len(picture + i);
        if (cl == 4) std::memset(pic + i, kLead, 4);
        i += static_cast<size_t>(cl);
    }

    const size_t start = (len > 0 && pic[0] == '*') ? 1 : 0;
    const char fill = start == 1 ? '*' : ' ';
    size_t int_end = len, frac_start = len;
    bool digit_seen = false;
    for (size_t i = start; i < len; ++i) {
        const char c = pic[i];
        if (c == 'V') {
            int_end = i;
            frac_start = i + 1;
            break;
        }
        if (c == ')' || (is_sign(c) && digit_seen)) {
            int_end = frac_start = i;
            break;
        }
        if (c == '9' || c == 'Z') digit_seen = true;
    }
    const bool trailing_sign = len > 0 && is_sign(pic[len - 1]);
    const bool has_plus = std::strchr(pic, '+') != nullptr;
    const bool has_paren = std::strchr(pic, '(') != nullptr || std::strchr(pic, ')') != nullptr;

    int frac_positions = 0, frac_nines = 0, int_nines = 0;
    for (size_t i = frac_start; i < len; ++i) {
        const char c = pic[i];
        if (c == '9') ++frac_nines;
        if ((c == '9' || c == 'Z' || is_sign(c)) && !(trailing_sign && i == len - 1))
            ++frac_positions;
    }
    for (size_t i = start; i < int_end; ++i)
        if (pic[i] == '9') ++int_nines;

    std::memset(slots, ' ', len);
    char pending = n.negative ? '-' : (has_plus ? '+' : ' ');
    if (n.negative && has_paren) pending = ')';
    const int frac_count = n.frac_count < frac_positions ? n.frac_count : frac_positions;
    picture_fill_part(n.frac_digits, frac_count, pic + frac_start,
                      static_cast<int>(len - frac_start), slots + frac_start, 0, frac_nines, fill,
                      &pending, trailing_sign);
    if (n.negative && has_paren) pending = '(';
    bool overflow =
        picture_fill_part(n.int_digits, n.int_count, pic + start, static_cast<int>(int_end - start),
                          slots + start, 1, int_nines, fill, &pending, trailing_sign) != 0;

    if (n.negative) {
        bool minus = false, open = false, close = false;
        for (size_t i = start; i < len; ++i) {
            minus = minus || slots[i] == '-';
            open = open || slots[i] == '(';
            close = close || slots[i] == ')';
        }
        if (has_paren ? !(open && close) : !minus) overflow = true;
    }

    // Collect the printed characters: every position but a leading "*" and V.
    char *out = result_area(len + 1, own);
    size_t o = 0;
    const char over = overflow_char();
    for (size_t i = start; i < len;) {
        const int cl = char_len(picture + i);
        if (cl == 4) {
            if (overflow) {
                out[o++] = over;
            } else {
                std::memcpy(out + o, picture + i, 4);
                o += 4;
            }
        } else if (pic[i] != 'V') {
            out[o++] = overflow ? over : slots[i];
        }
        i += static_cast<size_t>(cl);
    }
    out[o] = 0;
    return overflow ? nullptr : out;
}

int picture_count_digits(const char *picture, int *integer_digits, int *fraction_digits) {
    if (picture == nullptr) picture = "";
    const char *begin = picture;
    while (*begin != 0 && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    const char *end = begin + std::strlen(begin);
    while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
    int counts[2] = {0, 0};  // integer side, fraction side
    int side = 0;
    bool last_is_sign = false;  // the last character is a sign (counted on `side`)
    for (const char *p = begin; p < end;) {
        const int cl = char_len(p);
        last_is_sign = cl == 1 && is_sign(*p);
        if (cl == 1) {
            if (*p == 'V') side = 1;
            if (*p == '9' || *p == 'Z' || is_sign(*p)) ++counts[side];
        }
        p += cl;
    }
    if (last_is_sign)
        --counts[side];
    else if (end > begin && is_sign(*begin))
        --counts[0];
    if (integer_digits != nullptr) *integer_digits = counts[0];
    if (fraction_digits != nullptr) *fraction_digits = counts[1];
    return counts[0] + counts[1];
}

int picture_width(const char *picture) {
    if (picture == nullptr) return 0;
    const int len = static_cast<int>(std::strlen(picture));
    for (const char *p = picture; *p != 0; p += char_len(p))
        if (*p == 'V') return len - 1;
    return len;
}

char *int_to_text(int value, char *out) {
    char digits[INT_TEXT_MAX];
    int n = 0;
    uint32_t magnitude =
        value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    char *p = out;
    if (value < 0) *p++ = '-';
    while (n > 0) *p++ = digits[--n];
    *p = 0;
    return out;
}

}  // extern "C"
