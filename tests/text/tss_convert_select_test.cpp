// Which TSS-side converter owns a four-byte TSS character of a code set.
#include <gtest/gtest.h>

#include <string>

#include "text/tss_codeset.h"
#include "text/tss_convert.h"
#include "text/tss_converter.h"

namespace {

// Only the two middle bytes vary between cases; the lead stays 0x9B and the last byte 0xB1.
// Returning std::string makes the tests compare the text of the description, not the addresses of
// two C strings.
std::string owner(int b1, int b2) {
    const tssmbs c[4] = {0x9B, static_cast<tssmbs>(b1), static_cast<tssmbs>(b2), 0xB1};
    return TssSelectCharset(c)->description;
}

TEST(TssSelectCharset, SetCodes) {
    // Neighbouring rows show that both middle bytes count: 0x23 0x21 has an owner while 0x23 0x22
    // has none, and 0x9C needs 0x9D after it, not 0x41.
    struct Case {
        int b1, b2;
        const char *owner;
    } cases[] = {
        {0x21, 0x30, "TSS Kanji"},
        {0x23, 0x21, "TSS Half Width Japanese"},
        {0x23, 0x22, "Unassigned TSS"},
        {0x25, 0xB0, "TSS Simplified Chinese"},
        {0x27, 0xA4, "TSS Traditional Chinese"},
        {0x31, 0xB0, "TSS Korean"},
        {0x32, 0x88, "TSS Johab"},
        {0x22, 0x21, "Unassigned TSS"},
        {0x9C, 0x41, "Unassigned TSS"},
        {0x9C, 0x9D, "TSS non-ISO"},
        {0xBB, 0x80, "Unassigned TSS"},
        {0x01, 0x01, "Unassigned TSS"},
    };
    // The code set is pinned because the answer for 0x9C 0x9D depends on the current one, as the
    // next test shows.
    int previous = tss_codeset_select(tss_codeset_lookup("ISO88591"));
    for (const Case &c : cases) EXPECT_EQ(owner(c.b1, c.b2), c.owner) << std::hex << c.b1;
    tss_codeset_select(previous);
}

// Runs the same two characters under each code set: the owner of 0x9C 0x9D may change, that of
// 0x21 0x21 must not.
TEST(TssSelectCharset, NonIsoPartnerFollowsTheCurrentCodeSet) {
    struct Case {
        const char *codeset;
        const char *owner;
    } cases[] = {
        {"ISO88591", "TSS non-ISO"},
        {"ISO88596", "TSS non-ISO Alternative"},
        {"ISO8859D", "TSS non-ISO Alternative"},
        {"CP1256", "TSS non-ISO Alternative"},  // a Windows code page answers as its ISO twin
        {"CP1257", "TSS non-ISO Alternative"},
        {"CP1252", "TSS non-ISO"},
        {"SHIFTJIS", "TSS non-ISO"},  // the double-byte sets name the ISO 8859-1 one
    };
    // Read before the loop, since each pass selects another set and does not put the old one back.
    int previous = tss_codeset_current();
    for (const Case &c : cases) {
        tss_codeset_select(tss_codeset_lookup(c.codeset));
        EXPECT_EQ(owner(0x9C, 0x9D), c.owner) << c.codeset;
        EXPECT_EQ(owner(0x21, 0x21), "TSS Kanji") << c.codeset;  // other codes do not change
    }
    tss_codeset_select(previous);
}

}  // namespace
