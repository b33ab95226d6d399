// Small helpers of the engine: intervals, type sets, data-language masks, text duplicates, packet
// buffers and the name and number texts of SQLUtil.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/include/Interval.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "db/lib/sql/include/SQLPacketBuffer.h"
#include "db/lib/sql/include/SQLTypeSet.h"
#include "platform/al_user.h"
#include "support/child_process.h"
#include "support/khu_root.h"

namespace {

TEST(SqlHelpers, IntervalIncludesBothEnds) {
    Interval<int> columns(4, 6);
    // Adds up the results over 0 to 9: just 4, 5 and 6 are inside, so both ends count and each hit
    // must give exactly 1.
    int covered = 0;
    for (int id = 0; id < 10; ++id) covered += columns.Contains(id);
    EXPECT_EQ(covered, 3);
    EXPECT_TRUE(columns.Contains(4) && columns.Contains(6));
    Interval<int> copy(columns);
    EXPECT_EQ(copy.Lo(), 4);
    EXPECT_EQ(copy.Hi(), 6);
}

TEST(SqlHelpers, TypeSetPromotions) {
    // Each type is one bit, so a set of types is the sum of its bits.
    const int32_t I = 1, S = 2, R = 4, D = 8, T = 16, ML = 512;
    // A set made without an argument holds these six types and more: 895 is 1023 without the bit
    // 128.
    EXPECT_EQ(SQLTypeSet().Bits(), 895);

    struct AcceptCase {
        int32_t set, type;
        int accepts, promotes;
    };
    const AcceptCase accepts[] = {
        {I, R, 1, 1}, {I | R, R, 1, 0}, {S, ML, 1, 1}, {S | ML, ML, 1, 0},
        {R, I, 0, 0}, {ML, S, 0, 0},    {D, D, 1, 0},  {0, I, 0, 0},
    };
    for (const AcceptCase &c : accepts) {
        EXPECT_EQ(SQLTypeSet(c.set).Accepts(c.type), c.accepts) << c.set << "/" << c.type;
        EXPECT_EQ(SQLTypeSet(c.set).NeedsPromotion(c.type), c.promotes) << c.set << "/" << c.type;
    }

    struct IntersectCase {
        int32_t a, b, result;
    };
    const IntersectCase intersections[] = {
        {I, R, R}, {R, I, R}, {S, ML, ML}, {I | S, R | ML, R | ML}, {D, T, 0}, {I | D, D, D},
    };
    for (const IntersectCase &c : intersections) {
        SQLTypeSet set(c.a);
        set.IntersectWithPromotion(SQLTypeSet(c.b));
        EXPECT_EQ(set.Bits(), c.result) << c.a << "&" << c.b;
    }

    // With a numeric type present the other type is dropped; a set without one keeps its bits.
    SQLTypeSet numeric(I | D);
    numeric.PreferNumeric();
    EXPECT_EQ(numeric.Bits(), I);
    SQLTypeSet text(S | D);
    text.PreferNumeric();
    EXPECT_EQ(text.Bits(), S | D);

    int32_t t = -1;
    EXPECT_EQ(SQLTypeSet(I | R).SingleTypeWithPromotion(t), 1);
    EXPECT_EQ(t, R);
    EXPECT_EQ(SQLTypeSet(S | ML).SingleTypeWithPromotion(t), 1);
    EXPECT_EQ(t, ML);
    EXPECT_EQ(SQLTypeSet(I | S).SingleTypeWithPromotion(t), 0);
    EXPECT_EQ(SQLTypeSet(0).SingleTypeWithPromotion(t), 0);
    // An empty set counts as a single type here and gives type 0, whereas SingleTypeWithPromotion
    // refuses it.
    EXPECT_EQ(SQLTypeSet::GetSingleType(0, t), 1);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(SQLTypeSet::GetSingleType(D, t), 1);
    EXPECT_EQ(t, D);
    EXPECT_EQ(SQLTypeSet::GetSingleType(D | T, t), 0);
}

TEST(SqlHelpers, DataLanguageMasks) {
    // The argument is a number of languages: 3 gives bits 0 to 2, which is 7. From 64 on the mask
    // is full; shifting a 64-bit value by 64 or more is undefined in C++, so this end needs its
    // own case.
    EXPECT_EQ(SQLLanguagesMaskOf(3), 7u);
    EXPECT_EQ(SQLLanguagesMaskOf(0), 0u);
    EXPECT_EQ(SQLLanguagesMaskOf(-1), 0u);
    EXPECT_EQ(SQLLanguagesMaskOf(63), UINT64_MAX >> 1);
    EXPECT_EQ(SQLLanguagesMaskOf(64), UINT64_MAX);
    EXPECT_EQ(SQLLanguagesMaskOf(70), UINT64_MAX);

    EXPECT_EQ(SQLLanguageBit(63), uint64_t(1) << 63);
    EXPECT_EQ(SQLLanguageBit(64), 0u);
    EXPECT_EQ(SQLLanguageBit(-1), 0u);
    EXPECT_EQ(SQLMaskAddLanguage(1, 2), 5u);
    EXPECT_EQ(SQLMaskUnion(1, 6), 7u);
    EXPECT_EQ(SQLMaskHasLanguage(5, 2), 1);
    EXPECT_EQ(SQLMaskHasLanguage(5, 1), 0);
    // The mask 2 holds language 1 alone, so there is no other; the mask 3 also holds language 0.
    EXPECT_EQ(SQLMaskHasOtherLanguage(2, 1), 0);
    EXPECT_EQ(SQLMaskHasOtherLanguage(3, 1), 1);

    const uint64_t three = SQLLanguagesMaskOf(3);
    EXPECT_EQ(SQLMaskCoversLanguages(15, three), 1);
    // 5 is binary 101 and lacks language 1, so it does not cover the three languages of 7.
    EXPECT_EQ(SQLMaskCoversLanguages(5, three), 0);
}

TEST(SqlHelpers, ConfiguredLanguagesAreTheBaseAndActiveOnes) {
    zdbtest::KhuRoot khu;
    khu.write("lib/data_langs", "nld:b\neng:a\nfra:a\ndeu:+\nita:-\n");
    // The language table is loaded in a child process, so the test process keeps its own state and
    // the count before loading is 0.
    zdbtest::ChildResult r = zdbtest::run_in_child([] {
        std::printf("%d ", SQLDataLanguageCount());  // no table loaded yet
        al_load_data_languages();
        // The b line and the two a lines count, those with + and - do not: 3 languages, mask 7.
        std::printf("%d %llu", SQLDataLanguageCount(),
                    static_cast<unsigned long long>(SQLAllLanguagesMask()));
    });
    EXPECT_EQ(r.out, "0 3 7") << r.err;
}

TEST(SqlHelpers, StrDupCopiesTheText) {
    const char *text = "company_nr";
    char *copy = SQLStrDup(text);
    EXPECT_STREQ(copy, text);
    EXPECT_NE(copy, text);
    // The copy belongs to the caller and is released with delete[].
    delete[] copy;
    EXPECT_EQ(SQLStrDup(nullptr), nullptr);
}

TEST(SqlHelpers, PacketBufferStartsEmptyWithItsOwnBlockForItsOwner) {
    int connection = 0;
    SQLPacketBuffer buffer(&connection);
    EXPECT_EQ(buffer.GetOwner(), &connection);
    // Starts at -1 so that the 0 below must have been written by GetData.
    int32_t length = -1;
    char *data = buffer.GetData(length);
    EXPECT_EQ(length, 0);
    ASSERT_NE(data, nullptr);
    // The block holds its 20 bytes (the sanitizer build checks the bound).
    std::memset(data, 'x', SQLPacketBuffer::kInitialCapacity);

    SQLPacketBuffer other(nullptr);
    EXPECT_EQ(other.GetOwner(), nullptr);
    int32_t otherLength = -1;
    EXPECT_NE(other.GetData(otherLength), data);
    EXPECT_EQ(otherLength, 0);
}

TEST(SqlUtil, Names) {
    // Values outside a function's range give "<?>" and not a null pointer, so the result can be
    // put into a message directly.
    const struct {
        const char *(*name)(int);
        int value;
        const char *text;
    } cases[] = {
        {SQLUtil::TypeName, 1, "INTEGER"},           {SQLUtil::TypeName, 32, "INTERVAL DAYS"},
        {SQLUtil::TypeName, 64, "INTERVAL SECONDS"}, {SQLUtil::TypeName, 512, "ML STRING"},
        {SQLUtil::JoinTypeName, 0, "INNER JOIN"},    {SQLUtil::JoinTypeName, 3, "FULL OUTER JOIN"},
        {SQLUtil::TrimSpecName, 2, "BOTH"},          {SQLUtil::DateTimeFieldName, 0, "YEAR"},
        {SQLUtil::DateTimeFieldName, 5, "SECOND"},   {SQLUtil::DateTimeFieldName, 6, "<?>"},
        {SQLUtil::DateTimeFieldName, -1, "<?>"},     {SQLUtil::TruthValueName, 4, "UNKNOWN"},
        {SQLUtil::TruthValueName, 0, "<?>"},
    };
    for (const auto &c : cases) EXPECT_STREQ(c.name(c.value), c.text) << c.value;
}

// INT64_MIN is the edge case: its magnitude does not fit into int64_t, so simply negating the
// value would overflow.
TEST(SqlUtil, DecimalTexts) {
    const struct {
        int64_t value;
        const char *text;
    } cases[] = {
        {-1205, "-1205"},
        {0, "0"},
        {7, "7"},
        {INT64_MAX, "9223372036854775807"},
        {INT64_MIN, "-9223372036854775808"},
    };
    for (const auto &c : cases) EXPECT_STREQ(SQLUtil::Int64ToText(c.value), c.text);
    EXPECT_STREQ(SQLUtil::IntToText(INT_MIN), "-2147483648");
    EXPECT_STREQ(SQLUtil::IntToText(-10), "-10");
}

TEST(SqlUtil, PointerTextHasAllEightBytesInMemoryOrder) {
    // The lowest byte comes first in memory on a little-endian machine, so the text begins with
    // ef. Within a byte the high digit stays in front.
    const void *p = reinterpret_cast<const void *>(uintptr_t(0x0123456789abcdefULL));
    EXPECT_STREQ(SQLUtil::PointerToHex(p), "efcdab8967452301");
    EXPECT_STREQ(SQLUtil::PointerToHex(nullptr), "0000000000000000");
}

TEST(SqlUtil, RawToHex) {
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F, 0xFF};
    EXPECT_STREQ(SQLUtil::RawToHex(4, bytes), "00AB7FFF");
    EXPECT_STREQ(SQLUtil::RawToHex(0, bytes), "");
    EXPECT_STREQ(SQLUtil::RawToHex(-3, bytes), "");
    // 6,000 bytes would need 12,000 digits, but the text ends at 10,000, after 5,000 bytes.
    std::vector<unsigned char> large(6000, 0x5A);
    const char *text = SQLUtil::RawToHex(6000, large.data());
    EXPECT_EQ(std::strlen(text), 10000u);
    EXPECT_EQ(std::string(text, 4), "5A5A");
}

TEST(SqlUtil, HexToRaw) {
    const struct {
        const char *text;
        // Counts hex digits, not bytes. With an odd count the last digit fills the high half of
        // its byte: "abc" gives AB C0.
        int digits;
        int result;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"abc", 3, 1, {0xAB, 0xC0}},
        {"ABcd", 4, 1, {0xAB, 0xCD}},
        {"0g", 2, 0, {}},
        {"12", 0, 1, {}},
        {"1234", 2, 1, {0x12}},  // only the digits asked for
        {"12", 6, 0, {}},        // the text ends before the count: stops at its NUL
        {"12", -1, 0, {}},
    };
    for (const auto &c : cases) {
        unsigned char out[8];
        // The filler shows how far the conversion wrote. For "12" with 6 digits even the first
        // byte must keep it, so a failed conversion leaves no partial result there.
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(SQLUtil::HexToRaw(c.text, c.digits, out), c.result) << c.text;
        for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(out[i], c.bytes[i]) << c.text;
        EXPECT_EQ(out[c.bytes.size()], 0xEE) << c.text;  // nothing written beyond
    }
}

}  // namespace
