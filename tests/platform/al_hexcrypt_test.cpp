// Hex-text encryption under a Twofish key, checked against libgcrypt called directly, and the
// hexadecimal helpers.
#include <gtest/gtest.h>

#include <gcrypt.h>

#include <cstring>
#include <string>

#include "platform/al_hexcrypt.h"
#include "platform/al_mem.h"

namespace {

// Exercises the hex-text cipher through two thin wrappers, which return the output buffer as a
// string and pass the call's result back through rc. The expected cipher text is computed
// separately with libgcrypt, so an error that encryption and decryption share still shows. Further
// cases pin the negative result for each kind of bad input, the exact output size at which a call
// begins to fit, and the state of an allocation group after each call. The conversions between
// bytes and hex digits are tested last, on their own.
const char kKey[] = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
const char kOtherKey[] = "F0E1D2C3B4A5968778695A4B3C2D1E0F0123456789abcdef0123456789ABCDEF";

std::string encrypt(const char *key, const std::string &text, int *rc, int out_size = 512) {
    // A size of zero or less still gets one byte, so out.data() points at real storage.
    std::string out(static_cast<size_t>(out_size > 0 ? out_size : 1), '#');
    *rc = text_encrypt_hex(key, text.c_str(), 0, out.data(), out_size);
    // Copies up to the first NUL. If the call wrote nothing, the string's own terminator ends the
    // run of '#'.
    return std::string(out.c_str());
}

std::string decrypt(const char *key, const std::string &hex, int *rc, int out_size = 512) {
    std::string out(static_cast<size_t>(out_size > 0 ? out_size : 1), '#');
    *rc = text_decrypt_hex(hex.c_str(), reinterpret_cast<unsigned char *>(out.data()), 0, out_size,
                           key);
    return std::string(out.c_str());
}

// The expected hex text, computed with libgcrypt directly: each 16-byte block of the NUL-padded
// text enciphered 16 times in a row under the key's bytes.
std::string reference_encrypt(const char *key_hex, const std::string &text) {
    // libgcrypt initialises itself in this call, which has to come before its other functions.
    gcry_check_version(nullptr);
    unsigned char key[32];
    // Two digits make one byte: for kKey, i = 31 reads "1F" at offset 62 and stores 31.
    for (int i = 0; i < 32; ++i)
        key[i] =
            static_cast<unsigned char>(std::stoi(std::string(key_hex + 2 * i, 2), nullptr, 16));
    gcry_cipher_hd_t h;
    EXPECT_EQ(gcry_cipher_open(&h, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_ECB, 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(h, key, sizeof key), 0u);
    // Empty text still fills one block. Otherwise the size is rounded up: 16 characters give 1
    // block, 17 give 2.
    const size_t blocks = text.empty() ? 1 : (text.size() + 15) / 16;
    std::string data = text;
    data.resize(blocks * 16, '\0');
    // Each round enciphers the block in place, since a null input means the output buffer is also
    // the input. ECB carries no state between calls, so the blocks stay independent.
    for (size_t b = 0; b < blocks; ++b)
        for (int round = 0; round < 16; ++round)
            EXPECT_EQ(gcry_cipher_encrypt(h, &data[b * 16], 16, nullptr, 0), 0u);
    gcry_cipher_close(h);
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    // The unsigned type keeps both indexes within 0 to 15 for bytes above 0x7f: 0xAB gives
    // digits[10] and digits[11].
    for (unsigned char c : data) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

TEST(HexCrypt, LengthsRoundTripsAndAKnownAnswer) {
    struct Case {
        std::string text;
        // Two digits for each byte of padded text. The last case has 113 characters, so 8 blocks,
        // 128 bytes and 256 digits.
        int digits;
    } cases[] = {
        {"", 32},
        {"secret", 32},
        {"0123456789abcdef", 32},  // a full block: no NUL in it
        {"0123456789abcdefg", 64},
        {std::string(100, 'x') + "\x80\xff high bytes", 256},
    };
    for (const auto &c : cases) {
        int rc = 0;
        const std::string hex = encrypt(kKey, c.text, &rc);
        EXPECT_EQ(rc, c.digits) << c.text;
        EXPECT_EQ(hex.size(), static_cast<size_t>(c.digits)) << c.text;
        EXPECT_EQ(hex, reference_encrypt(kKey, c.text)) << c.text;
        EXPECT_EQ(decrypt(kKey, hex, &rc), c.text);
        // The count excludes the padding: "secret" comes back as 6, not 16.
        EXPECT_EQ(rc, static_cast<int>(c.text.size())) << c.text;
    }
    // Another key gives another text; input hex is read in either case.
    int rc = 0;
    const std::string hex = encrypt(kKey, "password", &rc);
    EXPECT_NE(encrypt(kOtherKey, "password", &rc), hex);
    std::string lower = hex;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(decrypt(kKey, lower, &rc), "password");
    EXPECT_EQ(rc, 8);
}

TEST(HexCrypt, EncryptErrors) {
    int rc = 0;
    encrypt(std::string(kKey).substr(0, 63).c_str(), "x", &rc);
    EXPECT_EQ(rc, -1);
    encrypt((std::string(kKey) + "0").c_str(), "x", &rc);
    EXPECT_EQ(rc, -1);
    encrypt(nullptr, "x", &rc);
    EXPECT_EQ(rc, -1);
    std::string not_hex = kKey;
    // The length stays 64, so the result is -3 for a bad digit and not -1 for a bad length.
    not_hex[10] = 'G';
    encrypt(not_hex.c_str(), "x", &rc);
    EXPECT_EQ(rc, -3);
    encrypt(kKey, "x", &rc, 32);  // one block needs 33 bytes
    EXPECT_EQ(rc, -4);
    EXPECT_EQ(encrypt(kKey, "x", &rc, 33).size(), 32u);
    EXPECT_EQ(rc, 32);
    // 17 characters take two blocks, so 64 digits and a NUL need 65 bytes; 64 is one short.
    encrypt(kKey, std::string(17, 'y'), &rc, 64);
    EXPECT_EQ(rc, -4);
}

TEST(HexCrypt, DecryptErrors) {
    int rc = 0;
    const std::string hex = encrypt(kKey, "0123456789abcdefXYZ", &rc);
    // The substrings below need both blocks of the 19-character text, so the test stops here if
    // they are not there.
    ASSERT_EQ(rc, 64);
    std::string with_g = hex.substr(0, 32);
    with_g[5] = 'G';
    std::string not_hex_key = kKey;
    not_hex_key[0] = 'Z';
    struct Case {
        const char *what;
        std::string hex;
        const char *key;
        // The room needed is that of the padded text plus a NUL. Two blocks need 33 bytes,
        // although the text itself has only 19 characters.
        int out_size;
        int rc;
    } cases[] = {
        {"empty", "", kKey, 512, -1},
        {"31 digits", hex.substr(0, 31), kKey, 512, -1},
        {"48 digits", hex.substr(0, 48), kKey, 512, -1},
        {"a G", with_g, kKey, 512, -2},
        {"short key", hex, "0123", 512, -3},
        {"no key", hex, nullptr, 512, -3},
        {"key not hex", hex, not_hex_key.c_str(), 512, -5},
        {"out too small", hex, kKey, 32, -6},
        {"out just fits", hex, kKey, 33, 19},
    };
    for (const auto &c : cases) {
        decrypt(c.key, c.hex, &rc, c.out_size);
        EXPECT_EQ(rc, c.rc) << c.what;
    }
    // Hex text, output and size are all unusable here; the missing hex text decides the result.
    EXPECT_EQ(text_decrypt_hex(nullptr, nullptr, 0, 0, kKey), -1);
}

TEST(HexCrypt, WorkingCopyGoesBackToTheGroup) {
    const int32_t group = al_group_create(0, 0);
    ASSERT_NE(group, 0);
    char hex[256];
    unsigned char plain[256];
    ASSERT_EQ(text_encrypt_hex(kKey, "in a group of its own", group, hex, sizeof hex), 64);
    // Checked after each direction, because a block left behind by encryption would otherwise be
    // blamed on decryption.
    EXPECT_EQ(al_group_has_used(group), 0);
    ASSERT_EQ(text_decrypt_hex(hex, plain, group, sizeof plain, kKey), 21);
    EXPECT_EQ(al_group_has_used(group), 0);
    al_group_destroy(group);
}

TEST(HexText, DigitsAndBytes) {
    struct Digit {
        char c;
        int value;
    } digits[] = {{'0', 0},  {'9', 9},  {'A', 10}, {'F', 15}, {'a', 10},
                  {'f', 15}, {'G', -1}, {'g', -1}, {' ', -1}, {'\0', -1}};
    for (const auto &d : digits) EXPECT_EQ(hex_digit_value(d.c), d.value) << d.c;

    const unsigned char bytes[] = {0x00, 0x7f, 0x80, 0xab, 0xff};
    char text[16];
    EXPECT_EQ(hex_text_from_bytes(text, bytes, 5), 10);
    EXPECT_STREQ(text, "007F80ABFF");
    EXPECT_EQ(hex_text_from_bytes(text, bytes, 0), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(hex_text_from_bytes(text, bytes, -1), -1);

    char back[8];
    std::memset(back, '#', sizeof back);
    EXPECT_EQ(hex_text_to_bytes("007f80AbFF", back, 5), 0);
    EXPECT_EQ(std::memcmp(back, bytes, 5), 0);
    // The terminator goes just after the n bytes, so the buffer needs n + 1.
    EXPECT_EQ(back[5], '\0');
    EXPECT_EQ(hex_text_to_bytes("0G", back, 1), -1);
    EXPECT_EQ(back[0], '\0');
    EXPECT_EQ(hex_text_to_bytes("00F", back, 2), -1);  // shorter than 2n: stops at the NUL
    EXPECT_EQ(hex_text_to_bytes("00FF", back, 1), 0);  // only 2n digits are read
    EXPECT_EQ(static_cast<unsigned char>(back[0]), 0x00);
    EXPECT_EQ(back[1], '\0');
}

}  // namespace
