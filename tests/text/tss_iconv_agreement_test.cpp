// Every byte sequence that the C library's iconv reads as one character reads as the same
// character through the code-set converters here (byte classification, local index, TSS index),
// apart from the differences listed below by name.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "support/iconv_sets.h"
#include "text/tss_codeset.h"
#include "text/tss_converter.h"

namespace {

// One character of iconv's reading: its Unicode value, or -1 when iconv does not read the bytes
// as exactly one character.
class Iconv {
  public:
    explicit Iconv(const char *code_set) : cd_(iconv_open("UTF-32LE", code_set)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    long read(const uint8_t *bytes, size_t n) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char in_buf[2];
        std::memcpy(in_buf, bytes, n);
        char *in = in_buf;
        size_t in_left = n;
        uint32_t out_buf[4];
        char *out = reinterpret_cast<char *>(out_buf);
        size_t out_left = sizeof out_buf;
        if (iconv(cd_, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1) || in_left != 0)
            return -1;
        // Flush: some converters hold a character back, waiting for a combining mark.
        if (iconv(cd_, nullptr, nullptr, &out, &out_left) == static_cast<size_t>(-1)) return -1;
        if (sizeof out_buf - out_left != 4) return -1;
        return out_buf[0];
    }

  private:
    iconv_t cd_;
};

// The TSS index of a byte or pair read through `cv` as the conversions read native text;
// TSS_NO_INDEX when the bytes are no character or have no index.
uint16_t our_index(const CDbcs_Converter *cv, const uint8_t *b, size_t n) {
    TssNativeChar c = {b[0], static_cast<uint8_t>(n == 2 ? b[1] : 0), cv};
    uint16_t local;
    if (n == 1) {
        if (cv->IsLeadByte(&c) || !cv->IsValidSingleByte(&c)) return TSS_NO_INDEX;
        local = cv->SingleToIndex(&c);
    } else {
        if (!cv->IsLeadByte(&c) || !cv->IsValidPair(&c)) return TSS_NO_INDEX;
        local = cv->PairToIndex(&c);
    }
    return TssLocalToIndex(cv->table, local);
}

struct Seen {
    std::string set;
    const uint8_t *bytes;
    size_t n;
    uint32_t theirs;  // iconv's character
    uint32_t ours;    // 0 when we read no character
};

// The differences, each a rule that follows from how the code sets are defined here.
struct Difference {
    const char *name;
    bool (*explains)(const Seen &);
};

bool japanese(const Seen &s) {
    return s.set == "KANJIEUC" || s.set == "SHIFTJIS";
}
bool johab(const Seen &s) {
    return s.set == "JOHAB" || s.set == "CP1361";
}

const Difference kDifferences[] = {
    {"C1 controls have no TSS index (ASCII and C1 are never indexed)",
     [](const Seen &s) { return s.theirs >= 0x80 && s.theirs <= 0x9F && s.ours == 0; }},
    {"ISO 8859-1 0xA4 is the euro sign",
     [](const Seen &s) {
         return s.set == "ISO88591" && s.n == 1 && s.bytes[0] == 0xA4 && s.ours == 0x20AC;
     }},
    {"ISO 8859-7 0xA5 (drachma sign) and 0xAA (ypogegrammeni) have no TSS index: the Greek "
     "rows are full",
     [](const Seen &s) {
         return s.set == "ISO88597" && s.n == 1 && (s.bytes[0] == 0xA5 || s.bytes[0] == 0xAA) &&
                s.ours == 0 && TssUnicodeToIndex(s.theirs) == TSS_NO_INDEX;
     }},
    {"The Japanese sets share one table that follows CP932",
     [](const Seen &s) {
         static const std::map<uint32_t, uint32_t> cp932 = {{0x301C, 0xFF5E}, {0x2016, 0x2225},
                                                            {0x2212, 0xFF0D}, {0x00A2, 0xFFE0},
                                                            {0x00A3, 0xFFE1}, {0x00AC, 0xFFE2}};
         auto it = cp932.find(s.theirs);
         return japanese(s) && it != cp932.end() && it->second == s.ours;
     }},
    {"CP932 lead bytes are 0x81..0x9F, 0xE0..0xEF and 0xFA..0xFC: the user-defined rows "
     "0xF0..0xF9 are not characters",
     [](const Seen &s) {
         return s.set == "CP932" && s.n == 2 && s.bytes[0] >= 0xF0 && s.bytes[0] <= 0xF9 &&
                s.ours == 0;
     }},
    {"GBK, BIG5, CP949, Johab and EUC have no single high bytes (GBK 0x80 is no euro sign)",
     [](const Seen &s) { return s.n == 1 && s.ours == 0 && !japanese(s) && s.set != "CP932"; }},
    {"Johab pairs lie in rows of 190 with trail bytes 0x41..0xFE: the symbol rows' trail bytes "
     "0x31..0x40 are not characters",
     [](const Seen &s) {
         return johab(s) && s.n == 2 && s.bytes[1] >= 0x31 && s.bytes[1] <= 0x40 && s.ours == 0;
     }},
    {"GB2312 names the CP936 converter, which reads 0xA1A4 as U+00B7 and 0xA1AA as U+2014",
     [](const Seen &s) {
         return s.set == "GB2312" && ((s.theirs == 0x30FB && s.ours == 0x00B7) ||
                                      (s.theirs == 0x2015 && s.ours == 0x2014));
     }},
    {"BIG5 and CP950 private-use characters above U+E8C3 have no TSS index: the numbering has "
     "no room for them",
     [](const Seen &s) {
         return (s.set == "BIG5" || s.set == "CP950") && s.theirs > 0xE8C3 && s.theirs <= 0xF8FF &&
                s.ours == 0 && TssUnicodeToIndex(s.theirs) == TSS_NO_INDEX;
     }},
    {"Johab 0xD9E8 U+327E came to Unicode after 3.2 and has no TSS index",
     [](const Seen &s) { return johab(s) && s.theirs == 0x327E && s.ours == 0; }},
};

using Set = zdbtest::IconvSet;
constexpr const auto &kSets = zdbtest::kIconvSets;

TEST(TssIconvAgreement, EveryCharacterIconvReadsReadsTheSame) {
    static_assert(sizeof kSets / sizeof kSets[0] == 29);
    std::map<std::string, int> used;
    for (const Set &set : kSets) {
        SCOPED_TRACE(set.name);
        Iconv ic(set.iconv_name);
        ASSERT_TRUE(ic.ok()) << set.iconv_name;
        int index = tss_codeset_lookup(set.name);
        ASSERT_LT(index, TSS_CODESET_COUNT);
        const CDbcs_Converter *cv = tss_codeset_entry_converter(index);
        int characters = 0, failures = 0;
        auto check = [&](const uint8_t *b, size_t n) {
            long u = ic.read(b, n);
            if (u < 0x80) return;  // not one character, or ASCII
            ++characters;
            uint16_t t = our_index(cv, b, n);
            if (t != TSS_NO_INDEX && t == TssUnicodeToIndex(static_cast<uint32_t>(u))) return;
            Seen s = {set.name, b, n, static_cast<uint32_t>(u),
                      t == TSS_NO_INDEX ? 0u : TssIndexToUnicode(t)};
            for (const Difference &d : kDifferences) {
                if (d.explains(s)) {
                    ++used[d.name];
                    return;
                }
            }
            if (++failures <= 20) {
                char text[64];
                std::snprintf(text, sizeof text, "bytes %02X%s%.0X: iconv U+%04lX, here U+%04X",
                              b[0], n == 2 ? " " : "", n == 2 ? b[1] : 0u, u, s.ours);
                ADD_FAILURE() << text;
            }
        };
        uint8_t b[2];
        for (unsigned first = 0x80; first <= 0xFF; ++first) {
            b[0] = static_cast<uint8_t>(first);
            check(b, 1);
            if (cv->max_bytes == 1) continue;
            for (unsigned second = 0x01; second <= 0xFF; ++second) {
                b[1] = static_cast<uint8_t>(second);
                check(b, 2);
            }
        }
        EXPECT_GT(characters, 80);
        EXPECT_EQ(failures, 0);
    }
    // Every listed difference is met: the list names nothing that does not occur.
    for (const Difference &d : kDifferences) EXPECT_GT(used[d.name], 0) << d.name;
}

}  // namespace
