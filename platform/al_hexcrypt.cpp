// Hex-text encryption with Twofish (through libgcrypt) and the hexadecimal helpers.
#include "platform/al_hexcrypt.h"

#include <gcrypt.h>

#include <cstring>

#include "platform/al_mem.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kKeyBytes = AL_HEXCRYPT_KEY_DIGITS / 2;

// Makes libgcrypt usable. A program that set the library up itself keeps its settings; otherwise
// the version check initialises it and initialisation is declared finished.
bool cipher_library_ready() {
    static bool ready = false;
    if (ready) return true;
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
        if (gcry_check_version(nullptr) == nullptr) return false;
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    ready = true;
    return true;
}

// A Twofish cipher in electronic-codebook mode, closed when it goes out of scope.
class Cipher {
  public:
    Cipher() = default;
    Cipher(const Cipher &) = delete;
    Cipher &operator=(const Cipher &) = delete;
    ~Cipher() {
        if (handle_ != nullptr) gcry_cipher_close(handle_);
    }

    // Opens the cipher; false when libgcrypt cannot give one.
    bool open() {
        return cipher_library_ready() &&
               gcry_cipher_open(&handle_, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_ECB, 0) == 0;
    }
    // Sets the key from 64 hex digits; false for digits that are not hexadecimal or a key the
    // cipher refuses.
    bool set_key(const char *key_digits) {
        char key[kKeyBytes + 1];
        const bool ok = hex_text_to_bytes(key_digits, key, kKeyBytes) == 0 &&
                        gcry_cipher_setkey(handle_, key, kKeyBytes) == 0;
        std::memset(key, 0, sizeof key);
        return ok;
    }
    // Passes one block through the cipher AL_HEXCRYPT_ROUNDS times in place.
    bool run_block(unsigned char *block, bool encipher) {
        for (int round = 0; round < AL_HEXCRYPT_ROUNDS; ++round) {
            const gcry_error_t rc =
                encipher ? gcry_cipher_encrypt(handle_, block, AL_HEXCRYPT_BLOCK, nullptr, 0)
                         : gcry_cipher_decrypt(handle_, block, AL_HEXCRYPT_BLOCK, nullptr, 0);
            if (rc != 0) return false;
        }
        return true;
    }

  private:
    gcry_cipher_hd_t handle_ = nullptr;
};

// A freeable block of `size` bytes from group `group` (0: the default group); null when short.
unsigned char *alloc_work(int64_t size, int32_t group) {
    if (size <= 0 || size > INT32_MAX) return nullptr;
    const uint32_t where = group != 0 ? AL_BY_ID : AL_DEFAULT;
    return static_cast<unsigned char *>(
        al_alloc(static_cast<int32_t>(size), where | AL_FREEABLE | AL_ZERO, group, nullptr));
}

// Clears and frees a working copy.
void free_work(unsigned char *work, int64_t size) {
    if (work == nullptr) return;
    std::memset(work, 0, static_cast<size_t>(size));
    al_free(work);
}

}  // namespace

extern "C" {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int hex_text_from_bytes(char *out, const unsigned char *bytes, int n) {
    if (out == nullptr || n < 0 || (n > 0 && bytes == nullptr)) return -1;
    for (int i = 0; i < n; ++i) {
        out[2 * i] = kHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kHexDigits[bytes[i] & 15];
    }
    out[2 * n] = '\0';
    return 2 * n;
}

int hex_text_to_bytes(const char *hex, char *out, int n) {
    if (out == nullptr || n < 0) return -1;
    if (hex == nullptr) {
        out[0] = '\0';
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        // The high digit is checked first, so a short text stops at its NUL.
        const int high = hex_digit_value(hex[2 * i]);
        const int low = high < 0 ? -1 : hex_digit_value(hex[2 * i + 1]);
        if (low < 0) {
            out[0] = '\0';
            return -1;
        }
        out[i] = static_cast<char>(high << 4 | low);
    }
    out[n] = '\0';
    return 0;
}

int text_encrypt_hex(const char *key, const char *text, int32_t group, char *out, int out_size) {
    if (out != nullptr && out_size > 0) out[0] = '\0';
    if (key == nullptr || text == nullptr || std::strlen(key) != AL_HEXCRYPT_KEY_DIGITS) return -1;
    Cipher cipher;
    if (!cipher.open() || !cipher.set_key(key)) return -3;
    const int64_t length = static_cast<int64_t>(std::strlen(text));
    const int64_t blocks = length == 0 ? 1 : (length - 1) / AL_HEXCRYPT_BLOCK + 1;
    if (out == nullptr || out_size < blocks * AL_HEXCRYPT_BLOCK_DIGITS + 1) return -4;
    const int64_t bytes = blocks * AL_HEXCRYPT_BLOCK;
    unsigned char *work = alloc_work(bytes, group);
    if (work == nullptr) return -5;
    std::memcpy(work, text, static_cast<size_t>(length));  // the rest stays NUL
    for (int64_t b = 0; b < blocks; ++b) {
        if (!cipher.run_block(work + b * AL_HEXCRYPT_BLOCK, true)) {
            free_work(work, bytes);
            return -5;
        }
    }
    const int digits = hex_text_from_bytes(out, work, static_cast<int>(bytes));
    free_work(work, bytes);
    return digits;
}

int text_decrypt_hex(const char *hex, unsigned char *out, int32_t group, int out_size,
                     const char *key) {
    if (out != nullptr && out_size > 0) out[0] = '\0';
    if (hex == nullptr) return -1;
    const size_t digits = std::strlen(hex);
    if (digits == 0 || digits % AL_HEXCRYPT_BLOCK_DIGITS != 0 || digits / 2 > INT32_MAX - 1)
        return -1;
    const int64_t bytes = static_cast<int64_t>(digits / 2);
    const int64_t blocks = bytes / AL_HEXCRYPT_BLOCK;
    // One more byte for the NUL that hex_text_to_bytes writes.
    unsigned char *work = alloc_work(bytes + 1, group);
    if (work == nullptr) return -7;
    if (hex_text_to_bytes(hex, reinterpret_cast<char *>(work), static_cast<int>(bytes)) != 0) {
        free_work(work, bytes + 1);
        return -2;
    }
    int rc = 0;
    Cipher cipher;
    if (key == nullptr || std::strlen(key) != AL_HEXCRYPT_KEY_DIGITS || !cipher.open()) {
        rc = -3;
    } else if (!cipher.set_key(key)) {
        rc = -5;
    } else if (out == nullptr || out_size < bytes + 1) {
        rc = -6;
    } else {
        for (int64_t b = 0; b < blocks && rc == 0; ++b)
            if (!cipher.run_block(work + b * AL_HEXCRYPT_BLOCK, false)) rc = -7;
    }
    if (rc == 0) {
        std::memcpy(out, work, static_cast<size_t>(bytes));
        out[bytes] = '\0';
        const unsigned char *last = work + (blocks - 1) * AL_HEXCRYPT_BLOCK;
        const void *nul = std::memchr(last, 0, AL_HEXCRYPT_BLOCK);
        const int64_t in_last =
            nul == nullptr ? AL_HEXCRYPT_BLOCK : static_cast<const unsigned char *>(nul) - last;
        rc = static_cast<int>((blocks - 1) * AL_HEXCRYPT_BLOCK + in_last);
    }
    free_work(work, bytes + 1);
    return rc;
}

}  // extern "C"
