// Value images of typed values by host type: integers, floating-point values, blank-padded and
// multi-language texts, raw bytes, arrays, NULL elements, the errors of values that do not fit,
// and the one image buffer that every conversion writes.
#include <gtest/gtest.h>

#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Legacy/SQLFieldImage.h"
#include "sql_value_support.h"
#include "support/hex_bytes.h"
#include "zdb_errno.h"

using namespace sqlvalue;
using zdbtest::hex;

namespace {

// The language codes eng (index 0), fra (1) and deu (2) for the multi-language images.
::testing::Environment *const g_languages =
    ::testing::AddGlobalTestEnvironment(new ThreeDataLanguages);

struct Converted {
    std::string image;     // the bytes written from the offset on
    std::string sqlState;  // of a thrown SQLException, else ""
    int native = 0;
    std::string message;
};

Converted Convert(int hostType, int hostLength, int depth, const Fill &fill, int offset = 0) {
    SQLValueStore store;
    fill(store);
    Converted c;
    unsigned char *image = nullptr;
    int length = -1;
    try {
        ValueStoreToFieldImage(hostType, hostLength, depth, store, offset, &image, &length);
        c.image.assign(reinterpret_cast<char *>(image) + offset, static_cast<size_t>(length));
    } catch (const SQLException &e) {
        c.sqlState = e.SqlState();
        c.native = e.NativeError();
        c.message = e.MessageText().Text();
    }
    return c;
}

TEST(SqlFieldImage, ImagesByHostType) {
    struct Case {
        const char *name;
        int hostType;
        int hostLength;
        int depth;
        Fill fill;
        std::string image;
    };
    const Case cases[] = {
        {"byte", 1, 1, 1, Int(200), hex("c8")},
        {"byte 11", 11, 1, 1, Int(0), hex("00")},
        {"short", 2, 2, 1, Int(-2), hex("fffe")},
        {"short limit", 2, 2, 1, Int(32767), hex("7fff")},
        {"long", 3, 4, 1, Int(258), hex("00000102")},
        {"long of a date", 7, 4, 1, Date(738000), hex("000b42d0")},
        {"timestamp of 32 bits", 8, 4, 1, Time(0x7fffffffLL), hex("7fffffff")},
        {"negative timestamp of 32 bits", 8, 4, 1, Time(-0x80000000LL), hex("80000000")},
        {"whole part of a real", 3, 4, 1, Real(-2.75), hex("fffffffe")},
        {"interval days", 3, 4, 1, Days(-1), hex("ffffffff")},
        {"NULL long", 3, 4, 1, Null(Int(9)), hex("00000000")},
        {"float", 4, 4, 1, Real(1.5), hex("0000c03f")},
        {"float of an integer", 4, 4, 1, Int(2), hex("00000040")},
        {"NULL float", 4, 4, 1, Null(Real(1e40)), hex("00000000")},
        {"double", 5, 8, 1, Real(1.5), hex("000000000000f83f")},
        {"double of interval seconds", 5, 8, 1, Secs(3), hex("0000000000000840")},
        {"padded text", 6, 5, 1, Str("ab"), "ab   "},
        {"trailing blanks beyond the length are cut", 6, 5, 1, Str("abcde  "), "abcde"},
        {"text of the exact length", 14, 3, 1, Str("xyz"), "xyz"},
        {"length 0 takes the text as it is", 6, 0, 1, Str("abc  "), "abc  "},
        {"unknown length takes the text as it is", 6, -1, 1, Str("abc"), "abc"},
        {"NULL text", 6, 4, 1, Null(Str("zz")), "    "},
        {"text without language", 17, 4, 1, ML("und", "ab"), "ab  " + hex("7f")},
        {"NULL multi-language text", 17, 4, 1, Null(ML("fra", "ab")), "    " + hex("7f")},
        {"text in a data language", 17, 2, 1, ML("deu", "ja"), "ja" + hex("42")},
        {"blank language codes give the element index", 17, 1, 3,
         Arr({ML("   ", "a"), ML("   ", "b"), ML("   ", "c")}),
         "a" + hex("c0") + "b" + hex("c1") + "c" + hex("c2")},
        {"raw of the host length", 15, 4, 1, Raw(hex("01020304")), hex("01020304")},
        {"raw with length 0 copies any length", 15, 0, 1, Raw(hex("0102")), hex("0102")},
        {"NULL raw", 15, 4, 1, Null(Raw("x")), hex("00000000")},
        {"array of longs", 3, 4, 2, Arr({Int(1), Null(Int(5))}), hex("00000001 00000000")},
        {"missing array elements are NULL", 2, 2, 3, Arr({Int(7)}), hex("0007 0000 0000")},
        {"depth 0 writes nothing", 3, 4, 0, Int(1), ""},
        {"type 13 writes nothing", 13, 4, 1, Int(1), ""},
        {"type 16 writes nothing", 16, 4, 1, Int(1), ""},
        {"unknown type writes nothing", 99, 4, 1, Int(1), ""},
    };
    for (const Case &c : cases) {
        Converted got = Convert(c.hostType, c.hostLength, c.depth, c.fill);
        EXPECT_EQ(got.sqlState, "") << c.name << ": " << got.message;
        EXPECT_EQ(got.image, c.image) << c.name;
    }
}

TEST(SqlFieldImage, ValuesThatDoNotFit) {
    struct Case {
        const char *name;
        int hostType;
        int hostLength;
        int depth;
        Fill fill;
        const char *sqlState;
        std::string message;
    };
    const std::string kOutOfRange = zdb_error_text(205);
    const Case cases[] = {
        {"byte -1", 1, 1, 1, Int(-1), "22003", kOutOfRange},
        {"byte 256", 11, 1, 1, Int(256), "22003", kOutOfRange},
        {"short 32768", 2, 2, 1, Int(32768), "22003", kOutOfRange},
        {"short of a large timestamp", 2, 2, 1, Time(1LL << 40), "22003", kOutOfRange},
        {"timestamp beyond 32 bits", 8, 4, 1, Time(0x100000005LL), "22003", kOutOfRange},
        {"timestamp below 32 bits", 8, 4, 1, Time(-0x80000001LL), "22003", kOutOfRange},
        {"interval beyond 32 bits", 3, 4, 1, Secs(1LL << 32), "22003", kOutOfRange},
        {"long of a real beyond 32 bits", 3, 4, 1, Real(1e10), "22003", kOutOfRange},
        {"long of a real beyond 64 bits", 12, 4, 1, Real(1e300), "22003", kOutOfRange},
        {"float 1e32", 4, 4, 1, Real(1e32), "22003", kOutOfRange},
        {"float -1e32", 4, 4, 1, Real(-1e32), "22003", kOutOfRange},
        {"text too long", 6, 5, 1, Str("abcdef"), "22001", kOutOfRange},
        {"text with a non-blank beyond the length", 6, 2, 1, Str("ab c"), "22001", kOutOfRange},
        {"raw too long", 15, 4, 1, Raw("12345"), "22001", kOutOfRange},
        {"raw too short", 15, 4, 1, Raw("123"), "22026", kOutOfRange},
        {"unknown language", 17, 4, 1, ML("xyz", "a"), "23000",
         "MLV constraint: lang xyz not available"},
    };
    for (const Case &c : cases) {
        Converted got = Convert(c.hostType, c.hostLength, c.depth, c.fill);
        EXPECT_EQ(got.sqlState, c.sqlState) << c.name;
        EXPECT_EQ(got.native, 205) << c.name;
        EXPECT_EQ(got.message, c.message) << c.name;
    }
}

TEST(SqlFieldImage, BlankLanguageCodeBeyondIndex63IsNotAvailable) {
    SQLValueStore store;
    store.SetArray(65);
    for (int i = 0; i < 65; ++i) store.GetElement(i).SetMLString("   ", "a", 1);
    unsigned char *image = nullptr;
    int length = 0;
    try {
        ValueStoreToFieldImage(17, 1, 65, store, 0, &image, &length);
        ADD_FAILURE() << "no error";
    } catch (const SQLException &e) {
        EXPECT_STREQ(e.SqlState(), "23000");
        EXPECT_STREQ(e.MessageText().Text(), "MLV constraint: lang     not available");
    }
    // Element 63 is the last that has a language byte.
    ValueStoreToFieldImage(17, 1, 64, store, 0, &image, &length);
    ASSERT_EQ(length, 128);
    EXPECT_EQ(image[127], 0xFF);
}

TEST(SqlFieldImage, OneBufferFromTheOffsetOn) {
    SQLValueStore a;
    a.SetString(3, "abc");
    unsigned char *first = nullptr;
    int length = 0;
    ValueStoreToFieldImage(6, 3, 1, a, 0, &first, &length);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(first), 3), "abc");

    // A later conversion at an offset inside the buffer keeps the bytes before it.
    SQLValueStore b;
    b.SetInteger(1);
    unsigned char *second = nullptr;
    ValueStoreToFieldImage(3, 4, 1, b, 3, &second, &length);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(second), 7), "abc" + hex("00000001"));

    // An image beyond the buffer's size: the buffer grows, the result starts at byte 0.
    SQLValueStore big;
    big.SetStringFill(1000, 'x');
    unsigned char *third = nullptr;
    ValueStoreToFieldImage(6, 1000, 2, big, 10, &third, &length);
    EXPECT_EQ(length, 2000);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(third) + 10, 1000), std::string(1000, 'x'));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(third) + 1010, 1000), std::string(1000, ' '));
}

}  // namespace
