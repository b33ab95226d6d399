// The engine's String: exact-size allocation with 10 bytes of slack, growth, assignment that
// keeps a large enough buffer, comparisons and the CRC-32 hash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db/lib/sql/Common/String.h"

namespace {

// Exercises String through its public operations and judges the results by Text, Length, Capacity
// and, for equal values, Hash. Whether a buffer was kept or replaced shows in the address Text
// returns, taken before and after an operation. Each test builds its own Strings, so the tests
// share no state and can run in any order. ConstructionCase serves the first test: its function
// pointer delays each constructor call until the loop reaches that row.
struct ConstructionCase {
    const char *name;
    String (*make)();
    const char *text;
    int length;
    int capacity;
};

TEST(SqlString, ConstructionAllocatesLengthPlusTen) {
    // Capacity is the length or the reserve plus 10, where a negative count or a null pointer
    // counts as 0: a reserve of 25 gives 35, one of -4 gives 10. The byte block takes 3 of its 6
    // bytes, hence 13.
    const ConstructionCase cases[] = {
        {"empty", [] { return String(); }, "", 0, 10},
        {"reserved", [] { return String(25); }, "", 0, 35},
        {"negative reserve", [] { return String(-4); }, "", 0, 10},
        {"empty text", [] { return String(""); }, "", 0, 10},
        {"text", [] { return String("select"); }, "select", 6, 16},
        {"null text", [] { return String(static_cast<const char *>(nullptr)); }, "", 0, 10},
        {"byte block", [] { return String("abcdef", 3); }, "abc", 3, 13},
        {"negative count", [] { return String("abc", -1); }, "", 0, 10},
    };
    for (const ConstructionCase &c : cases) {
        String s = c.make();
        EXPECT_STREQ(s.Text(), c.text) << c.name;
        EXPECT_EQ(s.Length(), c.length) << c.name;
        EXPECT_EQ(s.Capacity(), c.capacity) << c.name;
    }
}

TEST(SqlString, CopyTakesLengthPlusTenNotTheSourceCapacity) {
    String big(1000);
    big = String("ab");
    // The copy check depends on this: the source must still have its 1010 bytes while holding two
    // characters, otherwise a copied capacity could not be told from a computed one.
    ASSERT_EQ(big.Capacity(), 1010);
    String copy(big);
    EXPECT_STREQ(copy.Text(), "ab");
    EXPECT_EQ(copy.Capacity(), 12);
    // Two owners need two buffers, or a change to one String would show in the other.
    EXPECT_NE(copy.Text(), big.Text());
}

TEST(SqlString, AppendGrowsOnlyWhenTheNulNoLongerFits) {
    struct Case {
        const char *start;  // capacity strlen + 10
        const char *added;
        bool reallocates;
        int capacity;
    };
    const Case cases[] = {
        {"abc", "", false, 13},              // nothing appended
        {"abc", "123456789", false, 13},     // new length 12 = capacity - 1
        {"abc", "1234567890", true, 23},     // new length 13 = capacity: the NUL needs a byte
        {"", "0123456789abcdef", true, 26},  // exact new length + 10, no doubling
    };
    for (const Case &c : cases) {
        String s(c.start);
        // Kept for its address alone; after a growing append the buffer it points to may be gone,
        // so it must not be read.
        const char *before = s.Text();
        s += String(c.added);
        std::string expected = std::string(c.start) + c.added;
        EXPECT_STREQ(s.Text(), expected.c_str());
        EXPECT_EQ(s.Length(), static_cast<int>(expected.size()));
        EXPECT_EQ(s.Capacity(), c.capacity) << c.start << "+" << c.added;
        EXPECT_EQ(s.Text() != before, c.reallocates) << c.start << "+" << c.added;
    }
}

TEST(SqlString, AppendingAStringToItself) {
    String fits("ab");
    // The operand's length changes with the target here, so the append has to work from the length
    // before the change.
    fits += fits;
    EXPECT_STREQ(fits.Text(), "abab");
    String grows("abcdefgh");  // capacity 18, new length 16 fits
    grows += grows;
    grows += grows;  // new length 32: reallocates while reading its own text
    EXPECT_STREQ(grows.Text(), "abcdefghabcdefghabcdefghabcdefgh");
    // The last append needs 32 characters plus the NUL, more than 18 bytes, so the capacity
    // becomes 32 + 10.
    EXPECT_EQ(grows.Capacity(), 42);
}

TEST(SqlString, AssignmentKeepsABufferThatFits) {
    String s("a rather long statement text");
    const char *buffer = s.Text();
    int capacity = s.Capacity();

    // Self-assignment must not clear or release the text before reading it.
    s = s;
    EXPECT_STREQ(s.Text(), "a rather long statement text");

    s = String("short");
    EXPECT_STREQ(s.Text(), "short");
    EXPECT_EQ(s.Length(), 5);
    // Five characters and the NUL fit the 38 bytes allocated for the 28-character text, so address
    // and capacity stay.
    EXPECT_EQ(s.Text(), buffer);
    EXPECT_EQ(s.Capacity(), capacity);

    String longer(std::string(capacity, 'x').c_str());  // length = capacity: does not fit
    s = longer;
    EXPECT_EQ(s.Length(), capacity);
    EXPECT_EQ(s.Capacity(), capacity + 10);
    // The terminator sits at index 38, one past the end of the old buffer.
    EXPECT_EQ(s.Text()[capacity], 0);
}

TEST(SqlString, AssigningATextKeepsABufferThatFits) {
    String s("a rather long statement text");
    const char *buffer = s.Text();
    const int capacity = s.Capacity();

    // Source and target overlap, with the 19 remaining characters moving down by 9, so the copy
    // must tolerate overlap.
    s.Assign(s.Text() + 9);  // a text inside its own buffer
    EXPECT_STREQ(s.Text(), "long statement text");
    // Null acts as an empty text and does not give up the buffer.
    s.Assign(nullptr);
    EXPECT_STREQ(s.Text(), "");
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.Text(), buffer);
    EXPECT_EQ(s.Capacity(), capacity);

    const std::string longer(static_cast<size_t>(capacity), 'x');  // does not fit
    s.Assign(longer.c_str());
    EXPECT_EQ(s.Length(), capacity);
    EXPECT_EQ(s.Capacity(), capacity + 10);
    // Compares characters, not addresses, because one side is a std::string.
    EXPECT_EQ(s.Text(), longer);

    String moved(std::move(s));  // s owns no buffer now
    s.Assign("again");
    EXPECT_STREQ(s.Text(), "again");
    // 5 + 10 shows a new allocation; the buffer that moved away had 48 bytes.
    EXPECT_EQ(s.Capacity(), 15);
}

TEST(SqlString, ConcatenationLeavesItsOperandsAlone) {
    String a("SELECT "), b("* FROM t");
    String c = a + b;
    EXPECT_STREQ(c.Text(), "SELECT * FROM t");
    EXPECT_EQ(c.Length(), 15);
    // 7 + 8 characters plus 10.
    EXPECT_EQ(c.Capacity(), 25);
    EXPECT_STREQ(a.Text(), "SELECT ");
    EXPECT_STREQ(b.Text(), "* FROM t");
    EXPECT_STREQ((String() + String()).Text(), "");
}

TEST(SqlString, EqualityNeedsTheSameLengthAndBytes) {
    struct Case {
        String a, b;
        bool equal;
    };
    // The "abcd" row is cut to 3 bytes and equals "abc", so bytes beyond the given count play no
    // part.
    const Case cases[] = {
        {String("abc"), String("abc"), true},
        {String(""), String(), true},
        {String("abc"), String("abcd", 3), true},
        {String("ab"), String("abc"), false},  // same leading bytes, other length
        {String("abc"), String("abd"), false},
        {String("ABC"), String("abc"), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.Text() << " / " << c.b.Text();
        EXPECT_EQ(c.a != c.b, !c.equal);
        // Equal Strings must hash alike; unequal ones may collide, so nothing is asserted about
        // their hashes.
        if (c.equal) {
            EXPECT_EQ(c.a.Hash(), c.b.Hash());
        }
    }
}

TEST(SqlString, HashIsTheIeeeCrc32OfTheText) {
    // The standard check value for CRC-32, which fixes polynomial, bit order, initial value and
    // final inversion together.
    EXPECT_EQ(String("123456789").Hash(), 0xCBF43926u);
    EXPECT_EQ(String("").Hash(), 0u);
    // Byte order matters, which a plain sum of the bytes would miss.
    EXPECT_NE(String("ab").Hash(), String("ba").Hash());
}

TEST(SqlString, MovedFromStringOwnsNothingAndStaysUsable) {
    String a("moved");
    String b(std::move(a));
    EXPECT_STREQ(b.Text(), "moved");
    // Without a buffer, Text still returns a readable empty string rather than null.
    EXPECT_STREQ(a.Text(), "");
    EXPECT_EQ(a.Capacity(), 0);
    a += "again";  // a String without a buffer allocates on its first growth
    EXPECT_STREQ(a.Text(), "again");
    EXPECT_EQ(a.Capacity(), 15);
}

}  // namespace
