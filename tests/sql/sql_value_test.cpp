// Typed values: setters and their buffers, type promotion, three-valued comparison, casts, SQL type
// names, emptiness and identity, concatenation, addition, text conversion and the trace form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "sql_value_support.h"
#include "text/tss_convert.h"
#include "text/tss_init.h"

using namespace sqlvalue;

namespace {

// Casts to multi-language values make one element per configured data language.
::testing::Environment *const g_languages =
    ::testing::AddGlobalTestEnvironment(new ThreeDataLanguages);

// Values compare and convert text through the text layer; these tests run it in its code-set
// mode with ISO 8859-1 current, as a program does after start-up without a mode file.
class CodeSetTextMode : public ::testing::Environment {
    // Runs once before the first test and after ThreeDataLanguages, since global environments are
    // set up in the order of their registration. Tests below depend on this mode when they expect
    // the byte E9 to be one character whose upper case is C9.
    void SetUp() override {
        TssConvertInstallHooks();
        TSSset_mbstore_mode(TSS_STORAGE_CODESET);
    }
};
::testing::Environment *const g_text_mode =
    ::testing::AddGlobalTestEnvironment(new CodeSetTextMode);

// Builds the text from pointer and length, so a byte 0 inside it would not cut it short. It says
// nothing about the terminator, which tests check separately by reading the byte at the text's
// length.
std::string Text(const SQLValueStore &s) {
    return std::string(s.GetString(), static_cast<size_t>(s.GetLength()));
}

// ---- setting -----------------------------------------------------------------------------------

TEST(SqlValueSet, ANewStoreIsUndefinedAndNotNull) {
    SQLValueStore s;
    EXPECT_EQ(s.GetType(), ZSQL_UNDEFINED);
    EXPECT_EQ(s.IsNull(), 0);
}

TEST(SqlValueSet, SettersGiveTypeAndValueAndClearNull) {
    struct Case {
        const char *name;
        Fill fill;
        int type;
        std::function<bool(const SQLValueStore &)> holds;
    };
    // Two argument orders are easy to mix up: SetStringFill takes the count first and
    // SetMLStringFill the character first. Since char and int convert to each other, swapped
    // arguments would still compile. A filled multi-language string gets the code "und".
    const Case cases[] = {
        {"integer", Int(-7), ZSQL_INTEGER, [](auto &s) { return s.GetInteger() == -7; }},
        {"real", Real(2.5), ZSQL_REAL, [](auto &s) { return s.GetReal() == 2.5; }},
        {"date", Date(738000), ZSQL_DATE, [](auto &s) { return s.GetDate() == 738000; }},
        {"timestamp", Time(int64_t(1) << 40), ZSQL_TIMESTAMP,
         [](auto &s) { return s.GetTimestamp() == int64_t(1) << 40; }},
        {"interval days", Days(-3), ZSQL_INTERVAL_DAYS,
         [](auto &s) { return s.GetIntervalDays() == -3; }},
        {"interval seconds", Secs(-(int64_t(1) << 35)), ZSQL_INTERVAL_SECONDS,
         [](auto &s) { return s.GetIntervalSeconds() == -(int64_t(1) << 35); }},
        {"string", Str("ab c"), ZSQL_STRING,
         [](auto &s) { return Text(s) == "ab c" && s.GetString()[4] == 0; }},
        {"string fill", [](SQLValueStore &s) { s.SetStringFill(3, '*'); }, ZSQL_STRING,
         [](auto &s) { return Text(s) == "***"; }},
        {"ml string", ML("fra", "oui"), ZSQL_ML_STRING,
         [](auto &s) {
             return Text(s) == "oui" && std::string(s.GetLanguage()) == "fra" &&
                    s.GetString()[3] == 0;
         }},
        {"ml string fill", [](SQLValueStore &s) { s.SetMLStringFill(' ', 2); }, ZSQL_ML_STRING,
         [](auto &s) { return Text(s) == "  " && std::string(s.GetLanguage()) == "und"; }},
        {"raw", Raw(std::string("\x00\xff", 2)), ZSQL_RAW,
         [](auto &s) { return s.GetLength() == 2 && s.GetRaw()[0] == 0 && s.GetRaw()[1] == 0xff; }},
        {"raw zeros", [](SQLValueStore &s) { s.SetRawZeros(3); }, ZSQL_RAW,
         [](auto &s) { return s.GetLength() == 3 && s.IsEmpty(); }},
        {"array", Arr({Int(1), Str("x")}), ZSQL_ARRAY,
         [](auto &s) {
             return s.GetCount() == 2 && s.GetElement(0).GetInteger() == 1 &&
                    Text(s.GetElement(1)) == "x";
         }},
    };
    for (const Case &c : cases) {
        SQLValueStore s;
        // Starting from NULL makes the checks below meaningful: a setter that forgot to clear the
        // flag would be caught.
        s.SetNull();
        c.fill(s);
        EXPECT_EQ(s.GetType(), c.type) << c.name;
        EXPECT_EQ(s.IsNull(), 0) << c.name;
        EXPECT_TRUE(c.holds(s)) << c.name;
        // SetArray does not touch the flag, so for the array row it is still 1 from the SetNull
        // above, although IsNull reports 0.
        if (c.type != ZSQL_ARRAY) {
            EXPECT_EQ(s.NullFlag(), 0) << c.name;
        }
    }
}

// NullFlag returns the bare flag, while IsNull also looks at the type and reports 0 for an array
// whatever the flag says. Code that must know whether a value is NULL has to ask IsNull.
TEST(SqlValueSet, AnArrayIsNeverNullItselfAndKeepsItsFlag) {
    SQLValueStore s;
    s.SetInteger(1);
    s.SetNull();
    s.SetArray(2);
    EXPECT_EQ(s.NullFlag(), 1);  // SetArray leaves the flag alone
    EXPECT_EQ(s.IsNull(), 0);
    s.SetNull();
    EXPECT_EQ(s.IsNull(), 0);
    s.GetElement(0).SetInteger(5);
    s.GetElement(1).SetInteger(6);
    // Copy and comparison treat the array as a value despite the flag.
    SQLValueStore copy;
    copy.Copy(s);
    EXPECT_EQ(copy.GetCount(), 2);
    EXPECT_EQ(SQLValueStore::Compare(s, copy, SQL_COMP_EQ), SQL_TRUE);
}

// The capacity counts the terminator. A text of n bytes needs n + 1, and the buffer is replaced,
// by one of exactly that size, when the need exceeds the capacity: 4 bytes give 5, 2 bytes reuse
// it, and 5 bytes need 6 and so replace it.
TEST(SqlValueSet, StringBuffersAreReplacedOnlyWhenTooSmall) {
    SQLValueStore s;
    s.SetString(4, "abcd");
    EXPECT_EQ(s.GetCapacity(), 5);
    const char *buffer = s.GetString();
    s.SetString(2, "xy");  // below the capacity: reused
    EXPECT_EQ(s.GetString(), buffer);
    EXPECT_EQ(s.GetCapacity(), 5);
    s.SetString(5, "12345");  // equal to the capacity: exactly n + 1
    EXPECT_EQ(s.GetCapacity(), 6);
    EXPECT_EQ(Text(s), "12345");

    // STRING and ML STRING share the buffer; the ML form needs n + 5.
    s.SetMLString("deu", "j", 1);
    // The need is a three-byte code, its terminator, the text and its terminator. For "j" that is
    // 3 + 1 + 1 + 1 = 6, which just fits the present buffer; "ja" needs 7 and makes it grow.
    EXPECT_EQ(s.GetCapacity(), 6);
    s.SetMLString("deu", "ja", 2);
    EXPECT_EQ(s.GetCapacity(), 7);
    s.SetString(3, "abc");
    EXPECT_EQ(s.GetCapacity(), 7);

    // Any other type releases it; the text type starts again from nothing.
    s.SetInteger(3);
    s.SetType(ZSQL_STRING);
    EXPECT_EQ(s.GetCapacity(), 0);
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_STREQ(s.GetString(), "");

    // Raw bytes carry no terminator, so the capacity equals the length: three bytes give 3, and
    // three more fit without growth. A length of 0 allocates nothing and accepts a null source.
    SQLValueStore raw;
    raw.SetRaw(0, nullptr);
    EXPECT_EQ(raw.GetCapacity(), 0);
    raw.SetRaw(3, "abc");
    EXPECT_EQ(raw.GetCapacity(), 3);
    raw.SetRaw(3, "def");
    EXPECT_EQ(raw.GetCapacity(), 3);
}

TEST(SqlValueSet, AStoreMaySetItselfFromItsOwnText) {
    SQLValueStore s;
    s.SetString(5, "hello");
    // Source and target overlap here: four bytes starting at offset 1 move to offset 0 of the same
    // buffer, so the setter needs a copy that allows overlap.
    s.SetString(s.GetLength() - 1, s.GetString() + 1);
    EXPECT_EQ(Text(s), "ello");
    s.SetMLString("eng", "tree", 4);
    s.SetMLString(s.GetLanguage(), s.GetString(), s.GetLength());
    EXPECT_EQ(Text(s), "tree");
    EXPECT_STREQ(s.GetLanguage(), "eng");
    // The buffer must grow while the source still points into it: "tree" with its code takes 9
    // bytes and "treetree" takes 13. The old buffer may be released only after its bytes have been
    // copied.
    s.AppendBytes(s.GetString(), s.GetLength());
    EXPECT_EQ(Text(s), "treetree");
    s.SetRaw(4, "wxyz");
    s.SetRaw(2, s.GetRaw() + 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(s.GetRaw()), 2), "yz");
}

TEST(SqlValueSet, SetTypeBetweenTheTwoTextFormsKeepsTheText) {
    // STRING to ML STRING: the text moves behind the code "und"; a buffer too small for the code
    // grows to exactly length + 5.
    SQLValueStore s;
    s.SetString(3, "abc");
    s.SetNull();
    s.SetType(ZSQL_ML_STRING);
    EXPECT_EQ(s.NullFlag(), 1);  // SetType leaves the flag alone
    EXPECT_EQ(Text(s), "abc");
    EXPECT_STREQ(s.GetLanguage(), "und");
    // This is 3 + 5: the string's own buffer of 4 bytes could not hold the code as well.
    EXPECT_EQ(s.GetCapacity(), 8);
    EXPECT_EQ(s.GetString()[3], 0);
    // Padding and appending after the change show that the result is a full multi-language text,
    // whose length and terminator keep being maintained.
    s.PadMLString(1);
    s.AppendBytes("d", 1);
    EXPECT_EQ(Text(s), "abc d");
    EXPECT_EQ(s.GetString()[5], 0);

    // ML STRING to STRING: the code goes, the text moves to the front of the same buffer.
    s.SetMLString("fra", "oui", 3);
    // The code lies at the start of the buffer with the text four bytes behind it, so GetLanguage
    // gives the buffer's address. Finding GetString equal to it afterwards proves that the text
    // moved down within the same buffer.
    const char *buffer = s.GetLanguage();
    s.SetType(ZSQL_STRING);
    EXPECT_EQ(s.GetString(), buffer);
    EXPECT_EQ(Text(s), "oui");
    EXPECT_EQ(s.GetString()[3], 0);
    s.PadString(2);
    s.TrimTrailingBlanks();
    EXPECT_EQ(Text(s), "oui");

    // A buffer large enough for the code is kept.
    s.SetString(9, "123456789");
    // The shorter text leaves the capacity at 10 from the nine-byte one. As a multi-language text
    // "ab" needs 2 + 5 = 7 bytes, so the change of type must move the text up inside this buffer
    // and not allocate another.
    s.SetString(2, "ab");
    buffer = s.GetString();
    s.SetType(ZSQL_ML_STRING);
    EXPECT_EQ(s.GetLanguage(), buffer);
    EXPECT_EQ(s.GetCapacity(), 10);
    EXPECT_EQ(Text(s), "ab");
    EXPECT_STREQ(s.GetLanguage(), "und");

    // Without a buffer there is nothing to move.
    SQLValueStore e;
    e.SetType(ZSQL_STRING);
    e.SetType(ZSQL_ML_STRING);
    EXPECT_EQ(e.GetLength(), 0);
    EXPECT_STREQ(e.GetString(), "");
    // Such an empty text has the code "und", as the text it grows into; copies and identity read
    // that code, never bytes past it.
    EXPECT_STREQ(e.GetLanguage(), "und");
    SQLValueStore copy;
    copy.Copy(e);
    EXPECT_STREQ(copy.GetLanguage(), "und");
    EXPECT_EQ(copy.GetLength(), 0);
    EXPECT_EQ(SQLValueStore::IsSame(copy, e), 1);
    // Padding is the first step that needs a buffer here, and the code "und" must then really be
    // written into it, not just reported.
    e.PadMLString(1);
    EXPECT_STREQ(e.GetLanguage(), "und");
    EXPECT_EQ(Text(e), " ");
}

TEST(SqlValueSet, ASetterMayTakeItsSourceFromTheStoresOwnStorageOfAnotherKind) {
    // The setter releases the storage the source lies in when it changes the store's type.
    struct Case {
        const char *name;
        Fill before;
        std::function<void(SQLValueStore &)> set;
        Fill after;
    };
    const auto rawOf = [](const SQLValueStore &s) {
        return reinterpret_cast<const char *>(s.GetRaw());
    };
    // In the row that builds a multi-language string from raw bytes, code and text come from one
    // run "abcdefgh" without a terminator between them. The setter must take exactly three bytes,
    // "abc", as the code; the text starts at offset 3 and is "defgh".
    const Case cases[] = {
        {"string from own raw", Raw("abcdefgh"),
         [&](SQLValueStore &s) { s.SetString(5, rawOf(s) + 1); }, Str("bcdef")},
        {"ml string from own raw", Raw("abcdefgh"),
         [&](SQLValueStore &s) { s.SetMLString(rawOf(s), rawOf(s) + 3, 5); }, ML("abc", "defgh")},
        {"raw from own string", Str("abcdefgh"),
         [](SQLValueStore &s) { s.SetRaw(6, s.GetString() + 2); }, Raw("cdefgh")},
        {"raw from own ml text", ML("deu", "abcdefgh"),
         [](SQLValueStore &s) { s.SetRaw(8, s.GetString()); }, Raw("abcdefgh")},
        {"string from own element", Arr({Str("abcdefgh"), Int(1)}),
         [](SQLValueStore &s) { s.SetString(8, s.GetElement(0).GetString()); }, Str("abcdefgh")},
        {"ml string from own element", Arr({Int(1), ML("fra", "abcdefgh")}),
         [](SQLValueStore &s) {
             const SQLValueStore &e = s.GetElement(1);
             s.SetMLString(e.GetLanguage(), e.GetString(), e.GetLength());
         },
         ML("fra", "abcdefgh")},
        {"raw from a nested element", Arr({Arr({Raw("abcdefgh")})}),
         [](SQLValueStore &s) {
             const SQLValueStore &e = s.GetElement(0).GetElement(0);
             s.SetRaw(e.GetLength(), e.GetRaw());
         },
         Raw("abcdefgh")},
        {"native text from own string", Str("abcdefgh"),
         [](SQLValueStore &s) { s.SetFromNative(s.GetString(), s.GetLength(), -1); },
         Str("abcdefgh")},
        {"utf-16 text from own raw", Raw(std::string("a\0b\0", 4)),
         [&](SQLValueStore &s) { s.SetFromUtf16(rawOf(s), 4); }, Str("ab")},
    };
    for (const Case &c : cases) {
        SQLValueStore s, expected;
        c.before(s);
        c.set(s);
        c.after(expected);
        ASSERT_EQ(s.GetType(), expected.GetType()) << c.name;
        // Compared separately because IsSame ignores trailing blanks in texts and would not notice
        // a wrong number of them.
        EXPECT_EQ(s.GetLength(), expected.GetLength()) << c.name;
        EXPECT_EQ(SQLValueStore::IsSame(s, expected), 1) << c.name;
    }
}

// Shrinking changes the count but leaves the block, its capacity and the elements beyond the count
// as they are. Growing back within the capacity brings old values into view again, here 12 in the
// third element, so code that reuses an array must set every element it means to use.
TEST(SqlValueSet, ArrayBlocksAreKeptWhileTheCountFits) {
    SQLValueStore s;
    s.SetArray(3);
    for (int i = 0; i < 3; ++i) s.GetElement(i).SetInteger(10 + i);
    SQLValueStore *block = &s.GetElement(0);
    s.SetArray(2);
    EXPECT_EQ(&s.GetElement(0), block);
    EXPECT_EQ(s.GetArrayCapacity(), 3);
    s.SetArray(3);  // the old third element is still there
    EXPECT_EQ(s.GetElement(2).GetInteger(), 12);
    s.SetArray(4);
    EXPECT_EQ(s.GetArrayCapacity(), 4);
    EXPECT_EQ(s.GetElement(3).GetType(), ZSQL_UNDEFINED);
}

TEST(SqlValueSet, ModifiersPadTrimAppendAndChangeCase) {
    SQLValueStore s;
    s.SetString(2, "ab");
    s.PadString(3);
    EXPECT_EQ(Text(s), "ab   ");
    // Five characters and the terminator: growth by padding is exact, as it is for the setters.
    EXPECT_EQ(s.GetCapacity(), 6);
    s.TrimTrailingBlanks();
    EXPECT_EQ(Text(s), "ab");
    EXPECT_EQ(s.GetString()[2], 0);
    s.AppendBytes("c\xe9", 2);
    EXPECT_EQ(Text(s), "abc\xe9");
    s.ToUpper();
    EXPECT_EQ(Text(s), "ABC\xc9");
    s.ToLower();
    EXPECT_EQ(Text(s), "abc\xe9");
    // The byte E9 lies outside ASCII, so the text does not count as printable. An empty text does,
    // as the last check on this store shows.
    EXPECT_EQ(s.IsPrintableAscii(), 0);
    s.SetStringFill(3, ' ');
    s.TrimTrailingBlanks();
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(s.IsPrintableAscii(), 1);

    SQLValueStore m;
    m.SetMLString("eng", "x", 1);
    m.PadMLString(2);
    m.AppendBytes("y", 1);
    EXPECT_EQ(Text(m), "x  y");
    EXPECT_STREQ(m.GetLanguage(), "eng");
    // The sum is 3 for the code, 1 for its terminator, 4 for "x  y" and 1 for the final
    // terminator.
    EXPECT_EQ(m.GetCapacity(), 9);  // exactly code + text + NUL

    SQLValueStore r;
    r.SetRaw(1, "\x07");
    // Raw values are padded with zero bytes, not with blanks as texts are.
    r.PadRaw(2);
    EXPECT_EQ(r.GetLength(), 3);
    EXPECT_EQ(std::memcmp(r.GetRaw(), "\x07\x00\x00", 3), 0);
}

// A wrong type or a negative length is a programming error that stops the whole process rather
// than throwing, so each call runs in a child process. The message gives the type as its numeric
// code, 1 for INTEGER.
TEST(SqlValueSet, ModifiersOnTheWrongTypeStop) {
    ExpectInternalError(
        [] {
            SQLValueStore s;
            s.SetInteger(1);
            s.PadString(1);
        },
        "SQLValueStore::PadString: Unexpected type 1");
    ExpectInternalError(
        [] {
            SQLValueStore s;
            s.SetString(-1, "");
        },
        "Invalid length -1");
}

// ---- promotion and type names ------------------------------------------------------------------

TEST(SqlValueTypes, PromotionPairs) {
    // The undefined and array types are left out. Each type listed promotes to itself; the only
    // mixed pair that the test accepts is INTEGER with REAL, tried in both orders because the
    // result must not depend on which operand comes first.
    const int types[] = {ZSQL_INTEGER, ZSQL_STRING,    ZSQL_REAL,
                         ZSQL_DATE,    ZSQL_TIMESTAMP, ZSQL_INTERVAL_DAYS,
                         ZSQL_RAW,     ZSQL_ML_STRING, ZSQL_INTERVAL_SECONDS};
    for (int t : types) EXPECT_EQ(SQLValueStore::PromoteTypes(t, t), t);
    EXPECT_EQ(SQLValueStore::PromoteTypes(ZSQL_INTEGER, ZSQL_REAL), ZSQL_REAL);
    EXPECT_EQ(SQLValueStore::PromoteTypes(ZSQL_REAL, ZSQL_INTEGER), ZSQL_REAL);
    ExpectInternalError([] { SQLValueStore::PromoteTypes(ZSQL_INTEGER, ZSQL_DATE); },
                        "Unexpected types 1 and 8");
    // Although the two text types share a buffer and convert into each other with SetType, they
    // have no common promoted type.
    ExpectInternalError([] { SQLValueStore::PromoteTypes(ZSQL_STRING, ZSQL_ML_STRING); },
                        "Unexpected types 2 and 512");
}

TEST(SqlValueTypes, SqlAndTraceNames) {
    struct Case {
        int type;
        const char *sqlName;  // null: none
        const char *traceName;
    };
    const Case cases[] = {
        {ZSQL_UNDEFINED, nullptr, "ZSQL_UNDEFINED"},
        {ZSQL_INTEGER, "INTEGER", "ZSQL_INTEGER"},
        {ZSQL_STRING, "STRING", "ZSQL_STRING"},
        {ZSQL_REAL, "REAL", "ZSQL_REAL"},
        {ZSQL_DATE, "DATE", "ZSQL_DATE"},
        {ZSQL_TIMESTAMP, "TIMESTAMP", "ZSQL_TIMESTAMP"},
        {ZSQL_INTERVAL_DAYS, "INTERVAL DAYS", "ZSQL_INTERVAL_DAYS"},
        {ZSQL_INTERVAL_SECONDS, "INTERVAL SECONDS", "ZSQL_INTERVAL_SECONDS"},
        {ZSQL_ARRAY, nullptr, "ZSQL_ARRAY"},
        {ZSQL_RAW, "RAW", "ZSQL_RAW"},
        {ZSQL_ML_STRING, "ML STRING", "ZSQL_ML_STRING"},
    };
    for (const Case &c : cases) {
        // The undefined and array types have no SQL name to expect, so TypeName is not called for
        // them. The trace name is checked for every row.
        if (c.sqlName != nullptr) {
            EXPECT_STREQ(SQLUtil::TypeName(c.type), c.sqlName);
        }
        EXPECT_STREQ(SQLTraceStream::ValueTypeName(c.type), c.traceName);
    }
}

// ---- comparison --------------------------------------------------------------------------------

struct CompareCase {
    const char *name;
    Fill a;
    Fill b;
    int op;
    int expected;
};

// Builds fresh operands for every case, so no flag or buffer is carried over. The operator is
// added to the failure text because one caller runs the same case names once for each operator.
void RunCompareCases(const std::vector<CompareCase> &cases) {
    for (const CompareCase &c : cases) {
        SQLValueStore a, b;
        c.a(a);
        c.b(b);
        EXPECT_EQ(SQLValueStore::Compare(a, b, c.op), c.expected) << c.name << " op " << c.op;
    }
}

TEST(SqlValueCompare, Scalars) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Two 64-bit rows guard against looking at half of the value: 2^32 + 1 and 1 share the low
    // word 1 and must still be unequal, and 2^33 must exceed 1 though its low word is 0. NaN ranks
    // above 1.0 but is not equal to itself. Raw bytes compare unsigned, so 80 is above 7F.
    RunCompareCases({
        {"int eq", Int(3), Int(3), SQL_COMP_EQ, SQL_TRUE},
        {"int ne", Int(3), Int(3), SQL_COMP_NE, SQL_FALSE},
        {"int lt signed", Int(-1), Int(1), SQL_COMP_LT, SQL_TRUE},
        {"int gt", Int(2), Int(1), SQL_COMP_GT, SQL_TRUE},
        {"int le equal", Int(2), Int(2), SQL_COMP_LE, SQL_TRUE},
        {"int ge below", Int(1), Int(2), SQL_COMP_GE, SQL_FALSE},
        {"int with real", Int(2), Real(2.5), SQL_COMP_LT, SQL_TRUE},
        {"real with int equal", Real(2.0), Int(2), SQL_COMP_EQ, SQL_TRUE},
        {"nan is above", Real(nan), Real(1.0), SQL_COMP_GT, SQL_TRUE},
        {"nan not equal to itself", Real(nan), Real(nan), SQL_COMP_EQ, SQL_FALSE},
        {"date", Date(100), Date(101), SQL_COMP_LT, SQL_TRUE},
        {"interval days", Days(-5), Days(5), SQL_COMP_GE, SQL_FALSE},
        {"timestamp beyond 32 bits", Time(int64_t(1) << 33), Time(1), SQL_COMP_GT, SQL_TRUE},
        {"timestamp high words equal", Time((int64_t(1) << 32) + 1), Time(1), SQL_COMP_EQ,
         SQL_FALSE},
        {"interval seconds", Secs(-1), Secs(0), SQL_COMP_LT, SQL_TRUE},
        {"raw prefix is less", Raw("\x01\x02"), Raw(std::string("\x01\x02\x00", 3)), SQL_COMP_LT,
         SQL_TRUE},
        {"raw bytes unsigned", Raw("\x80"), Raw("\x7f"), SQL_COMP_GT, SQL_TRUE},
        {"raw equal", Raw("ab"), Raw("ab"), SQL_COMP_EQ, SQL_TRUE},
        {"raw empty", Raw(""), Raw(""), SQL_COMP_LE, SQL_TRUE},
    });
}

TEST(SqlValueCompare, StringsIgnoreTrailingBlanksForEqualityAndPadForOrder) {
    // The shorter text is compared as if filled up with blanks. So "ab" and "ab  " are equal, and
    // "ab" followed by the byte 01 is less than "ab", because 01 is below the blank's 20, while
    // "ab!" is greater, because 21 is above it.
    RunCompareCases({
        {"blanks eq", Str("ab"), Str("ab  "), SQL_COMP_EQ, SQL_TRUE},
        {"blanks le", Str("ab"), Str("ab  "), SQL_COMP_LE, SQL_TRUE},
        {"blanks lt", Str("ab"), Str("ab  "), SQL_COMP_LT, SQL_FALSE},
        {"blanks ne", Str("ab  "), Str("ab"), SQL_COMP_NE, SQL_FALSE},
        {"empty equals blanks", Str(""), Str("   "), SQL_COMP_EQ, SQL_TRUE},
        {"trailing non-blank", Str("ab"), Str("ab x"), SQL_COMP_EQ, SQL_FALSE},
        {"leading blanks count", Str(" ab"), Str("ab"), SQL_COMP_EQ, SQL_FALSE},
        {"shorter is less", Str("ab"), Str("abc"), SQL_COMP_LT, SQL_TRUE},
        {"blank pads below letters", Str("ab"), Str("ab!"), SQL_COMP_GT, SQL_FALSE},
        {"control below padding", Str("ab\x01"), Str("ab"), SQL_COMP_LT, SQL_TRUE},
        {"case matters", Str("B"), Str("a"), SQL_COMP_LT, SQL_TRUE},
        {"latin-1 above ascii", Str("\xe9"), Str("z"), SQL_COMP_GT, SQL_TRUE},
        {"four-byte differs from single", Str("\x9b\xc0\x41\x42"), Str("\xff"), SQL_COMP_NE,
         SQL_TRUE},
        {"four-byte equal", Str("a\x9b\xc0\x41\x42"), Str("a\x9b\xc0\x41\x42 "), SQL_COMP_GE,
         SQL_TRUE},
    });
}

TEST(SqlValueCompare, NullIsUnknownForEveryOperator) {
    // The loop relies on the operator codes being consecutive from SQL_COMP_EQ to SQL_COMP_GE. In
    // the last row the types do not match, yet the result is UNKNOWN: NULL is looked at before the
    // types, whereas a non-NULL array against an integer stops the program.
    for (int op = SQL_COMP_EQ; op <= SQL_COMP_GE; ++op) {
        RunCompareCases({
            {"null left", Null(Int(1)), Int(1), op, SQL_UNKNOWN},
            {"null right", Str("a"), Null(Str("a")), op, SQL_UNKNOWN},
            {"both null", Null(Int(0)), Null(Int(0)), op, SQL_UNKNOWN},
            {"null against array", Null(Int(0)), Arr({Int(1)}), op, SQL_UNKNOWN},
        });
    }
}

TEST(SqlValueCompare, ArraysCompareElementsForEqualityWhateverTheOperator) {
    // NE gives the opposite of equality, while LT and GT give the answer of equality itself. A
    // NULL element makes the result UNKNOWN only if nothing else decides it: in [NULL,2] against
    // [1,3] the second pair differs, so the answer is FALSE. A first array that is too long is
    // likewise FALSE even with a NULL in it.
    RunCompareCases({
        {"differ ne", Arr({Int(1), Int(2)}), Arr({Int(1), Int(3)}), SQL_COMP_NE, SQL_TRUE},
        {"differ eq", Arr({Int(1), Int(2)}), Arr({Int(1), Int(3)}), SQL_COMP_EQ, SQL_FALSE},
        {"differ lt is equality", Arr({Int(1), Int(2)}), Arr({Int(1), Int(3)}), SQL_COMP_LT,
         SQL_FALSE},
        {"same gt is equality", Arr({Int(1), Int(2)}), Arr({Int(1), Int(2)}), SQL_COMP_GT,
         SQL_TRUE},
        {"strings with blanks", Arr({Str("a "), Str("b")}), Arr({Str("a"), Str("b  ")}),
         SQL_COMP_EQ, SQL_TRUE},
        {"null element", Arr({Int(1), Null(Int(2))}), Arr({Int(1), Int(2)}), SQL_COMP_EQ,
         SQL_UNKNOWN},
        {"null element ne", Arr({Null(Int(1))}), Arr({Int(1)}), SQL_COMP_NE, SQL_UNKNOWN},
        {"false beats unknown", Arr({Null(Int(1)), Int(2)}), Arr({Int(1), Int(3)}), SQL_COMP_EQ,
         SQL_FALSE},
        {"empty arrays eq", Arr({}), Arr({}), SQL_COMP_EQ, SQL_TRUE},
        {"empty arrays ne", Arr({}), Arr({}), SQL_COMP_NE, SQL_FALSE},
        // The walk covers the first array's elements: a prefix of the second array is equal to
        // it. A first array longer than the second is unequal, and the second is never read past
        // its end.
        {"prefix of the second", Arr({Int(1)}), Arr({Int(1), Int(2)}), SQL_COMP_EQ, SQL_TRUE},
        {"prefix of the second ne", Arr({Int(1)}), Arr({Int(1), Int(2)}), SQL_COMP_NE, SQL_FALSE},
        {"shorter but differs", Arr({Int(2)}), Arr({Int(1), Int(2)}), SQL_COMP_EQ, SQL_FALSE},
        {"shorter with null", Arr({Null(Int(1))}), Arr({Int(1), Int(2)}), SQL_COMP_EQ, SQL_UNKNOWN},
        {"empty first", Arr({}), Arr({Int(1)}), SQL_COMP_EQ, SQL_TRUE},
        {"longer first", Arr({Int(1), Int(2)}), Arr({Int(1)}), SQL_COMP_EQ, SQL_FALSE},
        {"longer first ne", Arr({Int(1), Int(2)}), Arr({Int(1)}), SQL_COMP_NE, SQL_TRUE},
        {"longer first with null", Arr({Null(Int(1)), Int(2)}), Arr({Int(1)}), SQL_COMP_EQ,
         SQL_FALSE},
        {"against empty", Arr({Int(1), Int(2), Int(3)}), Arr({}), SQL_COMP_EQ, SQL_FALSE},
    });
}

// The operators return the same three-valued codes as Compare, not a bool. Callers have to compare
// the result with the constants, as done here, since a NULL operand gives SQL_UNKNOWN.
TEST(SqlValueCompare, ShortcutsUseTheOperatorCodes) {
    SQLValueStore one, two, none;
    one.SetInteger(1);
    two.SetInteger(2);
    none.SetInteger(0);
    none.SetNull();
    EXPECT_EQ(one == two, SQL_FALSE);
    EXPECT_EQ(one != two, SQL_TRUE);
    EXPECT_EQ(one < two, SQL_TRUE);
    EXPECT_EQ(one > two, SQL_FALSE);
    EXPECT_EQ(two <= two, SQL_TRUE);
    EXPECT_EQ(one >= two, SQL_FALSE);
    EXPECT_EQ(one == none, SQL_UNKNOWN);
}

// The wording tells the cause apart: "Unexpected type" is a pair of equal types that cannot be
// compared, "Unexpected types" a pair that does not match. The array case shows that elements pass
// through the same check as scalars.
TEST(SqlValueCompare, MultiLanguageStringsAndMismatchesStop) {
    // One language's text is compared through IsSame (grouping), never by Compare: the query
    // analysis turns multi-language values into strings of the current language first.
    ExpectInternalError(
        [] {
            SQLValueStore a, b;
            ML("eng", "x")(a);
            ML("eng", "x")(b);
            SQLValueStore::Compare(a, b, SQL_COMP_EQ);
        },
        "Unexpected type 512");
    ExpectInternalError(
        [] {
            SQLValueStore a, b;
            Arr({ML("eng", "x")})(a);
            Arr({ML("eng", "x")})(b);
            SQLValueStore::Compare(a, b, SQL_COMP_EQ);
        },
        "Unexpected type 512");
    ExpectInternalError(
        [] {
            SQLValueStore a, b;
            Str("x")(a);
            ML("eng", "x")(b);
            SQLValueStore::Compare(a, b, SQL_COMP_EQ);
        },
        "Unexpected types 2 and 512");
    ExpectInternalError(
        [] {
            SQLValueStore a, b;
            Arr({Int(1)})(a);
            Int(1)(b);
            SQLValueStore::Compare(a, b, SQL_COMP_EQ);
        },
        "Unexpected types 128 and 1");
    ExpectInternalError(
        [] {
            SQLValueStore a, b;
            a.SetInteger(1);
            b.SetInteger(1);
            SQLValueStore::Compare(a, b, 6);
        },
        "Unexpected compOper 6");
}

// ---- identity and emptiness --------------------------------------------------------------------

TEST(SqlValueIdentity, IsSameTreatsNullAsEqualAndLanguagesAsPartOfMultiLanguageText) {
    struct Case {
        const char *name;
        Fill a;
        Fill b;
        int same;
    };
    // Identity is stricter than Compare in some respects and looser in others. Two NULLs are the
    // same, and array counts must agree, so [1] and [1,2] differ although Compare calls them
    // equal. Numbers are still promoted, which makes 4 and 4.0 the same, and trailing blanks do
    // not count.
    const Case cases[] = {
        {"two nulls", Null(Int(1)), Null(Int(2)), 1},
        {"one null", Null(Int(1)), Int(1), 0},
        {"ints", Int(4), Int(4), 1},
        {"int and real", Int(4), Real(4.0), 1},
        {"strings with blanks", Str("a"), Str("a   "), 1},
        {"ml same", ML("eng", "hi"), ML("eng", "hi "), 1},
        {"ml other language", ML("eng", "hi"), ML("fra", "hi"), 0},
        {"ml other text", ML("eng", "hi"), ML("eng", "ho"), 0},
        {"arrays", Arr({Int(1), Null(Int(0))}), Arr({Int(1), Null(Int(5))}), 1},
        {"arrays differ", Arr({Int(1), Int(2)}), Arr({Int(1), Int(3)}), 0},
        {"array counts differ", Arr({Int(1)}), Arr({Int(1), Int(2)}), 0},
        {"empty arrays", Arr({}), Arr({}), 1},
        {"multi-language values", Arr({ML("eng", "a"), ML("fra", "b")}),
         Arr({ML("eng", "a"), ML("fra", "b")}), 1},
    };
    for (const Case &c : cases) {
        SQLValueStore a, b;
        c.a(a);
        c.b(b);
        EXPECT_EQ(SQLValueStore::IsSame(a, b), c.same) << c.name;
    }
}

TEST(SqlValueIdentity, Emptiness) {
    struct Case {
        const char *name;
        Fill fill;
        int empty;
    };
    // Zero, blanks and all-zero bytes count as empty, as does NULL. An array is empty as soon as
    // one element is, so an array without elements is not empty. The timestamp 2^32 has a low word
    // of 0 and must be judged by all 64 bits.
    const Case cases[] = {
        {"null", Null(Int(5)), 1},
        {"zero", Int(0), 1},
        {"non-zero", Int(-1), 0},
        {"real zero", Real(0.0), 1},
        {"date zero", Date(0), 1},
        {"timestamp zero", Time(0), 1},
        {"timestamp high word", Time(int64_t(1) << 32), 0},
        {"seconds", Secs(1), 0},
        {"blank string", Str("   "), 1},
        {"string", Str(" a "), 0},
        {"ml blanks any language", ML("fra", "  "), 1},
        {"ml text", ML("und", "x"), 0},
        {"raw zeros", Raw(std::string("\0\0", 2)), 1},
        {"raw", Raw(std::string("\0\1", 2)), 0},
        {"raw none", Raw(""), 1},
        {"array with one empty", Arr({Int(1), Str(" "), Int(2)}), 1},
        {"array none empty", Arr({Int(1), Int(2)}), 0},
        {"array of none", Arr({}), 0},
    };
    for (const Case &c : cases) {
        SQLValueStore s;
        c.fill(s);
        EXPECT_EQ(s.IsEmpty(), c.empty) << c.name;
    }
}

// ---- copies and casts --------------------------------------------------------------------------

TEST(SqlValueCopy, NullSourceKeepsTheTargetsTypeAndStorage) {
    SQLValueStore target, source;
    target.SetString(3, "old");
    source.SetInteger(1);
    source.SetNull();
    // Copying a NULL sets only the target's flag. The type stays STRING and the old text stays
    // readable, so the type of the target says nothing about the source after such a copy.
    target.Copy(source);
    EXPECT_EQ(target.GetType(), ZSQL_STRING);
    EXPECT_EQ(Text(target), "old");
    EXPECT_EQ(target.IsNull(), 1);
}

TEST(SqlValueCopy, CopiesAreDeepAndIndependent) {
    SQLValueStore source, target;
    Arr({Str("abc"), ML("deu", "ja"), Raw("\x01"), Arr({Time(7), Null(Days(1))})})(source);
    target.Copy(source);
    EXPECT_EQ(SQLValueStore::IsSame(source, target), 1);
    // The source is changed after the copy, once directly and once inside a nested array. Storage
    // shared at either level would let the change show through in the target.
    source.GetElement(0).SetString(1, "z");
    source.GetElement(3).GetElement(0).SetTimestamp(8);
    EXPECT_EQ(Text(target.GetElement(0)), "abc");
    EXPECT_EQ(target.GetElement(3).GetElement(0).GetTimestamp(), 7);
    EXPECT_STREQ(target.GetElement(1).GetLanguage(), "deu");
    EXPECT_EQ(target.GetElement(3).GetElement(1).IsNull(), 1);
    target.Copy(target);  // a store copied onto itself stays as it is
    EXPECT_EQ(Text(target.GetElement(0)), "abc");

    // A store that was never set is not a NULL: copying it stops the program, where a NULL integer
    // would merely set the target's flag.
    ExpectInternalError(
        [] {
            SQLValueStore undefined, t;
            t.Copy(undefined);
        },
        "Unexpected type 0");
}

TEST(SqlValueCopy, AStoreMayCopyFromOrIntoItsOwnElements) {
    // The copy releases or rewrites the element block the source lies in; the result is the
    // source's value as it was before the copy.
    struct Case {
        const char *name;
        Fill before;
        std::function<void(SQLValueStore &)> copy;
        Fill after;
    };
    // With equal counts the outer block is large enough to be kept, so copying in place would
    // overwrite element 0 while it is still being read. When an element takes its own array, the
    // target is part of the source: the result must hold the array as it was, with 1 in the inner
    // first element, and must not contain itself.
    const Case cases[] = {
        {"string element", Arr({Str("abcdefgh"), Int(1)}),
         [](SQLValueStore &s) { s.Copy(s.GetElement(0)); }, Str("abcdefgh")},
        {"ml element", Arr({ML("eng", "abcdefgh")}),
         [](SQLValueStore &s) { s.Copy(s.GetElement(0)); }, ML("eng", "abcdefgh")},
        {"raw element", Arr({Int(1), Raw("abcdefgh")}),
         [](SQLValueStore &s) { s.Copy(s.GetElement(1)); }, Raw("abcdefgh")},
        {"array element of the same count", Arr({Arr({Str("x"), Str("y")}), Int(1)}),
         [](SQLValueStore &s) { s.Copy(s.GetElement(0)); }, Arr({Str("x"), Str("y")})},
        {"array element of a larger count", Arr({Arr({Str("x"), Str("y"), Raw("z")})}),
         [](SQLValueStore &s) { s.Copy(s.GetElement(0)); }, Arr({Str("x"), Str("y"), Raw("z")})},
        {"nested element", Arr({Arr({Int(1), Str("abcdefgh")})}),
         [](SQLValueStore &s) { s.Copy(s.GetElement(0).GetElement(1)); }, Str("abcdefgh")},
        {"element takes its own array", Arr({Int(1), Str("ab")}),
         [](SQLValueStore &s) { s.GetElement(0).Copy(s); },
         Arr({Arr({Int(1), Str("ab")}), Str("ab")})},
        {"cast of an array element", Arr({Arr({Int(1), Int(2)})}),
         [](SQLValueStore &s) { s.CopyAndCast(s.GetElement(0), ZSQL_REAL); },
         Arr({Real(1), Real(2)})},
        {"cast of a string element", Arr({Str("ab"), Int(1)}),
         [](SQLValueStore &s) { s.CopyAndCast(s.GetElement(0), ZSQL_ML_STRING); },
         Arr({ML("und", "ab"), ML("und", "ab"), ML("und", "ab")})},
        {"element casts its own array", Arr({Int(1), Int(2)}),
         [](SQLValueStore &s) { s.GetElement(1).CopyAndCast(s, ZSQL_REAL); },
         Arr({Int(1), Arr({Real(1), Real(2)})})},
        {"concatenation into the array of an operand", Arr({Str("ab"), Str("cd")}),
         [](SQLValueStore &s) { ConcatValueStores(s.GetElement(0), s.GetElement(1), s); },
         Str("abcd")},
    };
    for (const Case &c : cases) {
        SQLValueStore s, expected;
        c.before(s);
        c.copy(s);
        c.after(expected);
        // A wrong type ends the test here, before IsSame is asked to compare values of different
        // kinds.
        ASSERT_EQ(s.GetType(), expected.GetType()) << c.name;
        EXPECT_EQ(SQLValueStore::IsSame(s, expected), 1) << c.name;
    }
}

TEST(SqlValueCast, CastMatrix) {
    SQLValueStore t;

    Int(7)(t);
    SQLValueStore r;
    r.CopyAndCast(t, ZSQL_REAL);
    EXPECT_EQ(r.GetType(), ZSQL_REAL);
    EXPECT_EQ(r.GetReal(), 7.0);

    Str("ab")(t);
    r.CopyAndCast(t, ZSQL_ML_STRING);
    // Casting a single string to ML STRING gives an array, not a scalar: one element for each of
    // the three languages loaded at start-up. Each has the same text and the code "und" instead of
    // the language's own code.
    ASSERT_EQ(r.GetType(), ZSQL_ARRAY);
    ASSERT_EQ(r.GetCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.GetElement(i).GetType(), ZSQL_ML_STRING);
        EXPECT_STREQ(r.GetElement(i).GetLanguage(), "und");
        EXPECT_EQ(Text(r.GetElement(i)), "ab");
    }
    // The store may be cast onto itself.
    t.CopyAndCast(t, ZSQL_ML_STRING);
    EXPECT_EQ(SQLValueStore::IsSame(t, r), 1);

    Null(Int(1))(t);
    r.SetString(1, "k");
    // The source is NULL, so the requested type is not applied: r is flagged NULL and stays the
    // STRING it was.
    r.CopyAndCast(t, ZSQL_REAL);
    EXPECT_EQ(r.IsNull(), 1);
    EXPECT_EQ(r.GetType(), ZSQL_STRING);

    // The flag of t is still set from the NULL above, because SetArray leaves it alone. The cast
    // must go by IsNull, which is 0 for an array, or it would treat all three elements as one
    // NULL.
    Arr({Int(1), Null(Int(0)), Int(3)})(t);
    r.CopyAndCast(t, ZSQL_REAL);
    ASSERT_EQ(r.GetCount(), 3);
    EXPECT_EQ(r.GetElement(0).GetType(), ZSQL_REAL);
    EXPECT_EQ(r.GetElement(2).GetReal(), 3.0);
    EXPECT_EQ(r.GetElement(1).IsNull(), 1);

    Date(9)(t);
    // A cast to the type the value already has works as a plain copy.
    r.CopyAndCast(t, ZSQL_DATE);
    EXPECT_EQ(r.GetType(), ZSQL_DATE);
    EXPECT_EQ(r.GetDate(), 9);
}

TEST(SqlValueCast, OtherPairsStopNamingBothTypes) {
    struct Case {
        Fill source;
        int type;
        const char *message;
    };
    const Case cases[] = {
        {Real(1.5), ZSQL_INTEGER, "Cannot cast type REAL to type INTEGER"},
        {Date(1), ZSQL_TIMESTAMP, "Cannot cast type DATE to type TIMESTAMP"},
        {Str("x"), ZSQL_RAW, "Cannot cast type STRING to type RAW"},
        {Secs(1), ZSQL_INTERVAL_DAYS, "Cannot cast type INTERVAL SECONDS to type INTERVAL DAYS"},
        {ML("eng", "x"), ZSQL_STRING, "Cannot cast type ML STRING to type STRING"},
    };
    // Each pair needs its own child process, as the first refused cast ends the process. The
    // message uses the SQL type names, not the numeric codes seen in the other stops.
    for (const Case &c : cases)
        ExpectInternalError(
            [&] {
                SQLValueStore s, t;
                c.source(s);
                t.CopyAndCast(s, c.type);
            },
            std::string("SQLValueStore::CopyAndCast: ") + c.message);
}

// ---- concatenation and addition ----------------------------------------------------------------

TEST(SqlValueConcat, StringsAndRawBytes) {
    SQLValueStore a, b, r;
    Str("ab")(a);
    Str("cd")(b);
    ConcatValueStores(a, b, r);
    EXPECT_EQ(r.GetType(), ZSQL_STRING);
    EXPECT_EQ(Text(r), "abcd");
    // The text has four bytes and the terminator one: a new result buffer is made exactly as large
    // as needed.
    EXPECT_EQ(r.GetCapacity(), 5);
    EXPECT_EQ(r.GetString()[4], 0);

    // A result buffer larger than the text is reused.
    r.SetString(9, "123456789");
    const char *buffer = r.GetString();
    ConcatValueStores(a, b, r);
    EXPECT_EQ(r.GetString(), buffer);
    EXPECT_EQ(Text(r), "abcd");

    // The result may be an operand.
    ConcatValueStores(a, a, a);
    EXPECT_EQ(Text(a), "abab");

    Raw(std::string("\x01\x00", 2))(a);
    Raw("\x02")(b);
    ConcatValueStores(a, b, r);
    // The result takes its type from the operands, so r changes here from STRING to RAW. The zero
    // byte inside the first operand must be copied like any other.
    EXPECT_EQ(r.GetType(), ZSQL_RAW);
    ASSERT_EQ(r.GetLength(), 3);
    EXPECT_EQ(std::memcmp(r.GetRaw(), "\x01\x00\x02", 3), 0);
}

TEST(SqlValueConcat, ANullOperandMakesTheResultNullAndKeepsItsValue) {
    SQLValueStore a, b, r;
    Str("ab")(a);
    Null(Str("cd"))(b);
    r.SetString(3, "old");
    // One NULL operand is enough, on either side. Only the flag of r is set, so its old text can
    // still be read, as after copying a NULL.
    ConcatValueStores(a, b, r);
    EXPECT_EQ(r.IsNull(), 1);
    EXPECT_EQ(Text(r), "old");
    ConcatValueStores(b, a, r);
    EXPECT_EQ(r.IsNull(), 1);
}

TEST(SqlValueAdd, TypedSums) {
    struct Case {
        const char *name;
        Fill a;
        Fill b;
        int type;
        // A double holds each of these sums exactly, the largest being 2^41, so the comparison
        // below needs no tolerance.
        double value;  // read as the result type
    };
    // Integer sums wrap at 32 bits: 2147483647 + 1 gives -2147483648. Time values use all 64 bits,
    // so 4294967295 + 1 carries into the high word and 4294967296 - 1 borrows from it. A date plus
    // days is a date in either order.
    const Case cases[] = {
        {"int wraps", Int(2147483647), Int(1), ZSQL_INTEGER, -2147483648.0},
        {"int real", Int(1), Real(0.5), ZSQL_REAL, 1.5},
        {"real int", Real(0.5), Int(1), ZSQL_REAL, 1.5},
        {"real real", Real(0.25), Real(0.5), ZSQL_REAL, 0.75},
        {"date days", Date(100), Days(1), ZSQL_DATE, 101},
        {"days date", Days(1), Date(100), ZSQL_DATE, 101},
        {"days days", Days(-2), Days(5), ZSQL_INTERVAL_DAYS, 3},
        {"timestamp carries", Time(4294967295LL), Secs(1), ZSQL_TIMESTAMP, 4294967296.0},
        {"seconds timestamp", Secs(-1), Time(4294967296LL), ZSQL_TIMESTAMP, 4294967295.0},
        {"seconds seconds", Secs(1LL << 40), Secs(1LL << 40), ZSQL_INTERVAL_SECONDS,
         double(1LL << 41)},
        // A 32-bit interval added to a time value counts with its sign, never a stale high word.
        {"timestamp minus days value", Time(1LL << 33), Days(-1), ZSQL_TIMESTAMP,
         double((1LL << 33) - 1)},
    };
    for (const Case &c : cases) {
        SQLValueStore a, b, r;
        c.a(a);
        c.b(b);
        AddValueStores(a, b, r);
        ASSERT_EQ(r.GetType(), c.type) << c.name;
        double got = c.type == ZSQL_REAL ? r.GetReal()
                     : c.type == ZSQL_TIMESTAMP || c.type == ZSQL_INTERVAL_SECONDS
                         ? double(r.GetTimestamp())
                         : double(r.GetInteger());
        EXPECT_EQ(got, c.value) << c.name;
        // The running total may be the result.
        AddValueStores(a, b, a);
        // Here a is both operand and result, and its type may change on the way: in the row of
        // days plus date it starts as INTERVAL DAYS and ends as DATE. The sum must therefore be
        // computed before a is overwritten; r holds the reference result.
        EXPECT_EQ(SQLValueStore::IsSame(a, r), 1) << c.name;
    }
}

TEST(SqlValueAdd, NullOperandsAndUnexpectedTypes) {
    SQLValueStore a, b, r;
    Int(1)(a);
    Null(Int(2))(b);
    r.SetDate(5);
    AddValueStores(a, b, r);
    EXPECT_EQ(r.IsNull(), 1);
    EXPECT_EQ(r.GetType(), ZSQL_DATE);
    // The date 5 survives because a NULL operand only sets the flag of the result.
    EXPECT_EQ(r.GetDate(), 5);
    AddValueStores(b, a, r);
    EXPECT_EQ(r.IsNull(), 1);

    struct Case {
        Fill a;
        Fill b;
        const char *message;
    };
    // When the first type can be added but the second does not go with it, the message names the
    // second, as 8 for DATE after an integer. A first operand that cannot be added at all is named
    // itself, as 128 for the array.
    const Case cases[] = {
        {Int(1), Date(1), "Unexpected type 8"},         {Days(1), Secs(1), "Unexpected type 64"},
        {Secs(1), Date(1), "Unexpected type 8"},        {Str("a"), Str("b"), "Unexpected type 2"},
        {Arr({Int(1)}), Int(1), "Unexpected type 128"},
    };
    for (const Case &c : cases)
        ExpectInternalError(
            [&] {
                SQLValueStore x, y, z;
                c.a(x);
                c.b(y);
                AddValueStores(x, y, z);
            },
            c.message);
}

// ---- text conversion ---------------------------------------------------------------------------

TEST(SqlValueConvert, NativeTextWithAMaximum) {
    SQLValueStore s;
    // The arguments are the text, its length and the maximum, and the return value is the
    // resulting length. The two bytes beyond the maximum are blanks, so they are dropped without
    // an error. A maximum of -1, used further down, sets no limit.
    EXPECT_EQ(s.SetFromNative("abc  ", 5, 3), 3);
    EXPECT_EQ(Text(s), "abc");
    EXPECT_EQ(s.GetString()[3], 0);
    EXPECT_GE(s.GetCapacity(), 21);
    EXPECT_EQ(s.SetFromNative("caf\xe9", 4, -1), 4);
    EXPECT_EQ(Text(s), "caf\xe9");
    EXPECT_EQ(s.IsNull(), 0);

    struct Case {
        const char *text;
        int length;
        int maximum;
        const char *message;
    };
    // The first text fails because the byte beyond the maximum is a letter, not a blank. A
    // negative length is reported as an exception here, whereas SetString stops the whole process
    // on one.
    const Case cases[] = {
        {"abcd", 4, 3, "Conversion to TSS failed; Buffer overflow"},
        {"ab \x80", 4, 10, "Conversion to TSS failed; Replacement character used"},  // no C1
        {"ab", -1, 10, "Conversion to TSS failed; Illegal sequence"},
    };
    for (const Case &c : cases) {
        try {
            s.SetFromNative(c.text, c.length, c.maximum);
            ADD_FAILURE() << c.message;
        } catch (const SQLException &e) {
            EXPECT_STREQ(e.SqlState(), "22001");
            EXPECT_EQ(e.NativeError(), 205);
            EXPECT_STREQ(e.MessageText().Text(), c.message);
            // After a failed conversion the store is still a STRING. Nothing is promised about its
            // text, so a caller that catches the exception should set the value again before using
            // it.
            EXPECT_EQ(s.GetType(), ZSQL_STRING);
        }
    }
}

TEST(SqlValueConvert, Utf16Text) {
    SQLValueStore s;
    // The length counts bytes, not characters: four bytes are two UTF-16 units, each with its low
    // byte first, and give two one-byte characters.
    EXPECT_EQ(s.SetFromUtf16("a\0\xe9\0", 4), 2);
    EXPECT_EQ(Text(s), "a\xe9");
    try {
        s.SetFromUtf16("a\0\x3b\x04", 4);  // U+043B has no one-byte form
        ADD_FAILURE();
    } catch (const SQLException &e) {
        EXPECT_STREQ(e.MessageText().Text(),
                     "Conversion to TSS failed; Replacement character used");
    }
}

// ---- trace form --------------------------------------------------------------------------------

TEST(SqlValuePrint, TraceForms) {
    struct Case {
        Fill fill;
        const char *text;
    };
    // The time row is 86400 + 3661 = 90061 seconds, one day and 01:01:01 after the start of 1970.
    // Day 1 is the first day of year 1, so day 0 has no date and prints as invalid. Array elements
    // are printed with their index, and raw bytes as two upper-case hex digits each.
    const Case cases[] = {
        {[](SQLValueStore &) {}, "<Undefined>"},
        {Null(Int(1)), "NULL"},
        {Int(-5), "Int:-5"},
        {Str("ab"), "Str(2):'ab'"},
        {Real(1.5), "Real:1.500000"},
        {Date(1), "Date:1<0001/01/01>"},
        {Date(0), "Date:0<Invalid>"},
        {Time(86400 + 3661), "Time:90061<1970/01/02 01:01:01>"},
        {Days(3), "IntDays:3"},
        {Secs(-(1LL << 40)), "IntSecs:-1099511627776"},
        {Arr({Int(5), Null(Int(0))}), "Arr:[0:Int:5,1:NULL]"},
        {Arr({}), "Arr:[]"},
        {Raw("\x01\xab"), "Raw:01AB"},
        {ML("eng", "hi"), "MLStr(2):[eng]'hi'"},
    };
    for (const Case &c : cases) {
        // The capture starts before the store is filled, so trace output from a setter would
        // appear in the text too and fail the comparison.
        TraceCapture capture;
        SQLValueStore s;
        c.fill(s);
        s.Print();
        EXPECT_EQ(capture.Text(), c.text);
    }
}

TEST(SqlValuePrint, NothingWithoutTraceFlags) {
    // Captures stderr directly and sets up no TraceCapture, because the case under test is a Print
    // call while no trace flag is set.
    testing::internal::CaptureStderr();
    SQLValueStore s;
    s.SetInteger(1);
    s.Print();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
