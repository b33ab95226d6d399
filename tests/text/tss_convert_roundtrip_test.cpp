// Round trips through TSS for every code set, checked against the C library's iconv: random text
// of the set converts native -> TSS -> UTF-8 to what iconv makes of the same bytes, and the
// UTF-16 of that text converts -> TSS -> native back to the original bytes, in both TSS storage
// modes.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/iconv_sets.h"
#include "text/tss_codeset.h"
#include "text/tss_convert.h"
#include "text/tss_converter.h"

namespace {

// Converts a whole text with iconv; false when iconv refuses any of it.
bool iconv_all(const char *to, const char *from, const std::string &in, std::string &out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::vector<char> buf(in.size() * 4 + 16);
    char *src = const_cast<char *>(in.data());
    size_t src_left = in.size();
    char *dst = buf.data();
    size_t dst_left = buf.size();
    bool ok = iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<size_t>(-1) &&
              iconv(cd, nullptr, nullptr, &dst, &dst_left) != static_cast<size_t>(-1);
    iconv_close(cd);
    out.assign(buf.data(), buf.size() - dst_left);
    return ok && src_left == 0;
}

// iconv's reading of one character: its Unicode value, or -1 unless exactly one character.
long iconv_one(iconv_t cd, const std::string &bytes) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(bytes.data());
    size_t in_left = bytes.size();
    uint32_t out_buf[4];
    char *out = reinterpret_cast<char *>(out_buf);
    size_t out_left = sizeof out_buf;
    if (iconv(cd, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1) || in_left != 0)
        return -1;
    if (iconv(cd, nullptr, nullptr, &out, &out_left) == static_cast<size_t>(-1)) return -1;
    return sizeof out_buf - out_left == 4 ? static_cast<long>(out_buf[0]) : -1;
}

// The characters of a set above 0x7F that the converters read as the very character iconv reads
// (not merely as its canonical equivalent, as for U+212B ANGSTROM SIGN or the CJK compatibility
// ideographs) and that come back as the same bytes: a set with two codes for one character
// writes only one of them. The Hebrew
// points of CP1255 are left out: iconv composes a letter and its point into one presentation
// form, which no other code set here does.
std::vector<std::string> alphabet(const CDbcs_Converter *cv, const char *iconv_name) {
    std::vector<std::string> chars;
    iconv_t cd = iconv_open("UTF-32LE", iconv_name);
    if (cd == reinterpret_cast<iconv_t>(-1)) return chars;
    auto consider = [&](uint8_t first, uint8_t second) {
        TssNativeChar c = {first, second, cv};
        uint16_t local;
        if (second == 0) {
            if (cv->IsLeadByte(&c) || !cv->IsValidSingleByte(&c)) return;
            if (std::strcmp(iconv_name, "CP1255") == 0 && cv->IsCombiningSingle(&c)) return;
            local = cv->SingleToIndex(&c);
        } else {
            if (!cv->IsLeadByte(&c) || !cv->IsValidPair(&c)) return;
            local = cv->PairToIndex(&c);
        }
        uint16_t index = TssLocalToIndex(cv->table, local);
        if (index == TSS_NO_INDEX) return;
        std::string bytes(1, static_cast<char>(first));
        if (second != 0) bytes += static_cast<char>(second);
        long u = iconv_one(cd, bytes);
        if (u < 0x80 || TssIndexToUnicode(index) != u) return;
        uint16_t code = TssEncodeTssIndexToNative(cv, index);
        if (code != (second == 0 ? first : (first << 8 | second))) return;
        chars.push_back(bytes);
    };
    for (unsigned first = 0x80; first <= 0xFF; ++first) {
        consider(static_cast<uint8_t>(first), 0);
        if (cv->max_bytes == 2)
            for (unsigned second = 0x21; second <= 0xFF; ++second)
                consider(static_cast<uint8_t>(first), static_cast<uint8_t>(second));
    }
    iconv_close(cd);
    return chars;
}

using Set = zdbtest::IconvSet;
constexpr const auto &kSets = zdbtest::kIconvSets;

int g_utf_t = 1;
int utf_t_answer() {
    return g_utf_t;
}

TEST(TssRoundTrip, EveryCodeSetAgainstIconv) {
    static_assert(sizeof kSets / sizeof kSets[0] == TSS_CODESET_COUNT);
    TssConvertAnswerFn previous = TssConvertSetUtfTHook(utf_t_answer);
    std::mt19937 rng(2024);
    for (const Set &set : kSets) {
        SCOPED_TRACE(set.name);
        const int index = tss_codeset_lookup(set.name);
        ASSERT_LT(index, TSS_CODESET_COUNT);
        const int saved = tss_codeset_select(index);
        const std::vector<std::string> chars = alphabet(tss_codeset_converter(), set.iconv_name);
        EXPECT_GT(chars.size(), 40u);
        // Words of ASCII letters and characters of the set, with blanks between them.
        std::string native;
        for (int i = 0; i < 3000; ++i) {
            int pick = std::uniform_int_distribution<int>(0, 9)(rng);
            if (pick < 3)
                native += static_cast<char>('a' + pick * 7 + i % 5);
            else if (pick == 3)
                native += ' ';
            else
                native += chars[std::uniform_int_distribution<size_t>(0, chars.size() - 1)(rng)];
        }
        std::string expected_utf8;
        ASSERT_TRUE(iconv_all("UTF-8", set.iconv_name, native, expected_utf8));
        std::string utf16;
        ASSERT_TRUE(iconv_all("UTF-16LE", "UTF-8", expected_utf8, utf16));

        for (int mode : {1, 0}) {
            SCOPED_TRACE(mode ? "UTF-T" : "code set");
            g_utf_t = mode;
            const int32_t flags = TSS_CONV_NO_MARK_ORDER;  // iconv keeps marks where they are
            std::vector<tssmbs> tss(native.size() * 4 + 1);
            TssConvertRequest r{static_cast<int32_t>(native.size()),
                                -1,
                                static_cast<uint32_t>(tss.size()),
                                flags,
                                0,
                                0,
                                0};
            int n = TssConvertNativeToTss(reinterpret_cast<const unsigned char *>(native.data()),
                                          tss.data(), &r);
            ASSERT_GE(n, 0);

            std::vector<unsigned char> utf8(static_cast<size_t>(n) * 3 + 1);
            r = TssConvertRequest{n, -1, static_cast<uint32_t>(utf8.size()), flags, 0, 0, 0};
            int m = TssConvertTssToUtf8(tss.data(), utf8.data(), &r);
            ASSERT_GE(m, 0);
            EXPECT_TRUE(std::string(utf8.begin(), utf8.begin() + m) == expected_utf8);

            // Back: UTF-16 (from iconv's UTF-8) -> TSS -> native gives the original bytes.
            std::vector<tssmbs> tss_back(utf16.size() * 2 + 1);
            // Box-drawing characters keep their general form, as native text writes them.
            r = TssConvertRequest{static_cast<int32_t>(utf16.size()),
                                  -1,
                                  static_cast<uint32_t>(tss_back.size()),
                                  TSS_CONV_NO_LINE_DRAWING,
                                  0,
                                  0,
                                  0};
            int k = TssConvertUtf16BytesToTss(reinterpret_cast<const unsigned char *>(utf16.data()),
                                              tss_back.data(), &r);
            ASSERT_GE(k, 0);
            EXPECT_TRUE(std::string(tss_back.begin(), tss_back.begin() + k) ==
                        std::string(tss.begin(), tss.begin() + n));
            std::vector<unsigned char> native_back(native.size() + 1);
            r = TssConvertRequest{k, -1, static_cast<uint32_t>(native_back.size()), 0, 0, 0, 0};
            int j = TssConvertTssToNative(tss_back.data(), native_back.data(), &r);
            ASSERT_EQ(j, static_cast<int>(native.size()));
            EXPECT_TRUE(std::string(native_back.begin(), native_back.begin() + j) == native);

            // And straight from UTF-16 into the native form.
            std::vector<unsigned char> direct(native.size() + 1);
            r = TssConvertRequest{static_cast<int32_t>(utf16.size()),
                                  -1,
                                  static_cast<uint32_t>(direct.size()),
                                  0,
                                  0,
                                  0,
                                  0};
            ASSERT_EQ(TssConvertUtf16BytesToNative(
                          reinterpret_cast<const unsigned char *>(utf16.data()), direct.data(), &r),
                      static_cast<int>(native.size()));
            EXPECT_TRUE(std::string(direct.begin(), direct.end() - 1) == native);
        }
        tss_codeset_select(saved);
    }
    TssConvertSetUtfTHook(previous);
}

}  // namespace
