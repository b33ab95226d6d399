// The string scrambler: a text of at most 31 characters becomes a seed character and 31 characters
// shifted by the library's own pseudo-random generator, so that the peer that knows the generator
// can shift them back.
#include "platform/al_scramble.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/al_init.h"

namespace {

constexpr int kFirstPrintable = 33;
constexpr int kLastPrintable = 126;
constexpr int kPrintableSpan = 94;  // 33..126

// The shift of the next character: 0 to 92.
int next_shift() {
    return 92 - al_random() % 93;
}

// Appends the plain form of one character; false when the plain form would pass 31 characters.
bool append_plain(std::string &plain, char c, bool force_escape) {
    const auto code = static_cast<signed char>(c);
    if (force_escape || code < kFirstPrintable || code == 127) {
        plain += "><" + std::to_string(code) + "}";
    } else {
        plain += c;
    }
    return plain.size() <= AL_SCRAMBLE_PLAIN_MAX;
}

// Reads an escape "><number}" at text[i]; the byte it stands for and its length, or false.
bool read_escape(const std::string &text, size_t i, unsigned char *byte, size_t *length) {
    if (i + 1 >= text.size() || text[i] != '>' || text[i + 1] != '<') return false;
    size_t j = i + 2;
    bool negative = false;
    if (j < text.size() && text[j] == '-') {
        negative = true;
        ++j;
    }
    const size_t digits_start = j;
    long value = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9' && j - digits_start < 4) {
        value = value * 10 + (text[j] - '0');
        ++j;
    }
    if (j == digits_start || j >= text.size() || text[j] != '}') return false;
    if (negative) value = -value;
    if (value < -128 || value > 255 || value == 0) return false;
    *byte = static_cast<unsigned char>(value);
    *length = j + 1 - i;
    return true;
}

}  // namespace

extern "C" {

int vorn_scramble_seed(void) {
    const long seconds = static_cast<long>(std::time(nullptr) % 10);
    const long pid = std::labs(static_cast<long>(getpid())) % 10;
    return static_cast<int>(seconds + pid * 9);
}

int al_scramble_with_seed(const char *text, int seed, char *out) {
    if (out == nullptr) return -1;
    out[0] = '\0';
    if (text == nullptr || seed < 0 || seed > kLastPrintable - kFirstPrintable) return -1;
    std::string plain;
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < n; ++i) {
        // A trailing backslash would be taken for the padding and lost: it travels escaped. A "><"
        // of the text stays as it is, as the peers' decoders expect, so a text that itself holds
        // an escape ("><65}") comes back with that escape decoded.
        const bool last_backslash = i + 1 == n && text[i] == '\\';
        if (!append_plain(plain, text[i], last_backslash)) return -1;
    }
    plain.resize(AL_SCRAMBLE_PLAIN_MAX, '\\');
    al_srandom(static_cast<uint32_t>(seed));
    out[0] = static_cast<char>(seed + kFirstPrintable);
    for (int i = 0; i < AL_SCRAMBLE_PLAIN_MAX; ++i) {
        const int c = static_cast<unsigned char>(plain[static_cast<size_t>(i)]);
        const int shifted = c + next_shift();
        out[i + 1] =
            static_cast<char>(shifted <= kLastPrintable ? shifted : shifted - kPrintableSpan);
    }
    out[AL_SCRAMBLE_LENGTH] = '\0';
    return 0;
}

int vorn_encrypt(const char *text, char *out) {
    return al_scramble_with_seed(text, vorn_scramble_seed(), out);
}

int al_unscramble(const char *scrambled, char *out, int size) {
    if (out == nullptr || size < 1) return -1;
    out[0] = '\0';
    if (scrambled == nullptr) return -1;
    if (scrambled[0] == '\0') return 0;
    al_srandom(static_cast<uint32_t>(static_cast<unsigned char>(scrambled[0]) - kFirstPrintable));
    std::string plain;
    for (const char *p = scrambled + 1; *p != '\0'; ++p) {
        const int c = static_cast<unsigned char>(*p) - next_shift();
        plain += static_cast<char>(c >= kFirstPrintable ? c : c + kPrintableSpan);
    }
    while (!plain.empty() && plain.back() == '\\') plain.pop_back();
    std::string result;
    for (size_t i = 0; i < plain.size();) {
        unsigned char byte;
        size_t length;
        if (read_escape(plain, i, &byte, &length)) {
            result += static_cast<char>(byte);
            i += length;
        } else {
            result += plain[i++];
        }
    }
    if (result.size() >= static_cast<size_t>(size)) return -1;
    std::memcpy(out, result.c_str(), result.size() + 1);
    return static_cast<int>(result.size());
}

int vorn_decrypt(const char *scrambled, char *out) {
    return al_unscramble(scrambled, out, AL_SCRAMBLE_LENGTH + 1) < 0 ? -1 : 0;
}

int vorn_encrypt_pair(const void *unused, const char *text, const char *scrambled, char *out) {
    if (out == nullptr) return -1;
    out[0] = '\0';
    if (text == nullptr || scrambled == nullptr) return -1;
    char second[AL_SCRAMBLE_LENGTH + 1];
    if (vorn_encrypt(text, second) != 0) return -1;
    char joined[AL_SCRAMBLE_LENGTH + 1 + 4];
    const int n = al_unscramble(scrambled, joined, AL_SCRAMBLE_PLAIN_MAX + 1);
    if (n < 0) return -1;
    std::memcpy(joined + n, second, 4);
    joined[n + 4] = '\0';
    if (vorn_encrypt(joined, out) != 0) return -1;
    std::memcpy(out + AL_SCRAMBLE_LENGTH, second, AL_SCRAMBLE_LENGTH + 1);
    return 0;
}

}  // extern "C"
