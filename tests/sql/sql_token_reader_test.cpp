// Reading token strings that may come from a peer: every item type round-trips at its boundary
// values, a reader refuses an item of another type, every shorter prefix of a valid string is
// refused cleanly, and a bounded fuzz of random and mutated strings never reads past the end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/NetWork/SQLTokenCodes.h"
#include "db/lib/sql/NetWork/SQLTokenString.h"
#include "support/fuzz_runs.h"
#include "support/sql_trace_capture.h"

namespace {

// One item: how to write it, and how to read it back and check what came.
struct Item {
    const char *name;
    std::function<void(SQLTokenString &)> write;
    std::function<void(SQLTokenString &)> readAndCheck;
};

uint64_t DoubleBits(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

std::vector<Item> BoundaryItems() {
    std::vector<Item> items;
    for (int v : {0, 1, 127, 128, 255}) {
        items.push_back({"bs1", [v](SQLTokenString &t) { t.AppendBs1(v); },
                         [v](SQLTokenString &t) { EXPECT_EQ(t.ReadBs1(), v); }});
    }
    for (int v : {0, 1, -1, 255, 256, 32767, -32768}) {
        items.push_back({"bs2", [v](SQLTokenString &t) { t.AppendBs2(v); },
                         [v](SQLTokenString &t) { EXPECT_EQ(t.ReadBs2(), v); }});
    }
    for (int32_t v : {0, 1, -1, 65535, 65536, std::numeric_limits<int32_t>::max(),
                      std::numeric_limits<int32_t>::min()}) {
        items.push_back({"bs4", [v](SQLTokenString &t) { t.AppendBs4(v); },
                         [v](SQLTokenString &t) { EXPECT_EQ(t.ReadBs4(), v); }});
    }
    for (int64_t v : {int64_t{0}, int64_t{-1}, int64_t{4294967295}, int64_t{4294967296},
                      std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
        items.push_back({"bs8", [v](SQLTokenString &t) { t.AppendBs8(v); },
                         [v](SQLTokenString &t) { EXPECT_EQ(t.ReadBs8(), v); }});
    }
    for (double v : {0.0, -0.0, 1.5, -2.25e300, 4.9e-324, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
        items.push_back(
            {"double", [v](SQLTokenString &t) { t.AppendDouble(v); },
             [v](SQLTokenString &t) { EXPECT_EQ(DoubleBits(t.ReadDouble()), DoubleBits(v)); }});
    }
    for (int n : {0, 1, 255, 256, 65535}) {
        std::string bytes(static_cast<size_t>(n), '\0');
        for (int i = 0; i < n; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(i * 7);
        items.push_back({"memory",
                         [bytes](SQLTokenString &t) {
                             t.AppendMemory(static_cast<int>(bytes.size()), bytes.data());
                         },
                         [bytes](SQLTokenString &t) {
                             int length = -1;
                             const unsigned char *p = t.ReadMemory(&length);
                             ASSERT_EQ(length, static_cast<int>(bytes.size()));
                             EXPECT_EQ(std::memcmp(p, bytes.data(), bytes.size()), 0);
                         }});
    }
    for (int code : {0, 40, 308, 65535}) {
        items.push_back({"token", [code](SQLTokenString &t) { t.AppendToken(code); },
                         [code](SQLTokenString &t) {
                             EXPECT_EQ(t.PeekType(), 7);
                             EXPECT_EQ(t.PeekToken(), code);
                             EXPECT_EQ(t.ReadToken(), code);
                         }});
    }
    for (int v : {0, 1}) {
        items.push_back({"boolean", [v](SQLTokenString &t) { t.AppendBool(v ? 42 : 0); },
                         [v](SQLTokenString &t) { EXPECT_EQ(t.ReadBool(), v); }});
    }
    return items;
}

void ExpectMalformed(const std::function<void()> &read, const std::string &what) {
    try {
        read();
        ADD_FAILURE() << "accepted: " << what;
    } catch (const SQLException &e) {
        EXPECT_STREQ(e.SqlState(), "QP999") << what;
        EXPECT_EQ(e.NativeError(), 215) << what;
        EXPECT_STREQ(e.MessageText().Text(), "Malformed token string") << what;
    }
}

TEST(SqlTokenReader, EveryItemTypeRoundTripsAtItsBoundaries) {
    const std::vector<Item> items = BoundaryItems();
    SQLTokenString tokens;
    for (const Item &item : items) item.write(tokens);
    for (const Item &item : items) {
        SCOPED_TRACE(item.name);
        item.readAndCheck(tokens);
    }
    EXPECT_TRUE(tokens.AtEnd());
    EXPECT_EQ(tokens.ReadPosition(), tokens.Length());

    // A string built from the bytes, and a copy, read the same.
    SQLTokenString received(tokens.Bytes(), tokens.Length());
    EXPECT_EQ(received.Capacity(), tokens.Length());
    SQLTokenString copy;
    copy = received;
    for (const Item &item : items) item.readAndCheck(copy);
    EXPECT_TRUE(copy.AtEnd());
}

// Exact bytes of one item of every type: type byte, then little-endian payload.
TEST(SqlTokenReader, ItemsHaveTheirDocumentedBytes) {
    struct Case {
        std::function<void(SQLTokenString &)> write;
        std::string bytes;
    };
    const Case cases[] = {
        {[](SQLTokenString &t) { t.AppendBs1(0xAB); }, std::string("\x01\xab", 2)},
        {[](SQLTokenString &t) { t.AppendBs2(300); }, std::string("\x02\x2c\x01", 3)},
        {[](SQLTokenString &t) { t.AppendBs2(-1); }, std::string("\x02\xff\xff", 3)},
        {[](SQLTokenString &t) { t.AppendBs4(0x01020304); },
         std::string("\x03\x04\x03\x02\x01", 5)},
        {[](SQLTokenString &t) { t.AppendBs8(int64_t{0x0102030405060708}); },
         std::string("\x04\x08\x07\x06\x05\x04\x03\x02\x01", 9)},
        {[](SQLTokenString &t) { t.AppendDouble(1.0); },
         std::string("\x05\x00\x00\x00\x00\x00\x00\xf0\x3f", 9)},
        {[](SQLTokenString &t) { t.AppendMemory(0, nullptr); }, std::string("\x06\x00\x00", 3)},
        {[](SQLTokenString &t) { t.AppendMemory(2, "ab"); }, std::string("\x06\x02\x00"
                                                                         "ab",
                                                                         5)},
        {[](SQLTokenString &t) { t.AppendToken(SQLNWTRSTable); }, std::string("\x07\x34\x01", 3)},
        {[](SQLTokenString &t) { t.AppendBool(1); }, std::string("\x01\x01", 2)},
    };
    for (const Case &c : cases) {
        SQLTokenString tokens;
        c.write(tokens);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(tokens.Bytes()),
                              static_cast<size_t>(tokens.Length())),
                  c.bytes);
    }
}

// Each reader on an item of each other type: refused, position unchanged.
TEST(SqlTokenReader, ReaderRefusesAnItemOfAnotherType) {
    const std::vector<std::pair<const char *, std::function<void(SQLTokenString &)>>> readers = {
        {"bs1", [](SQLTokenString &t) { t.ReadBs1(); }},
        {"bs2", [](SQLTokenString &t) { t.ReadBs2(); }},
        {"bs4", [](SQLTokenString &t) { t.ReadBs4(); }},
        {"bs8", [](SQLTokenString &t) { t.ReadBs8(); }},
        {"double", [](SQLTokenString &t) { t.ReadDouble(); }},
        {"memory",
         [](SQLTokenString &t) {
             int length;
             t.ReadMemory(&length);
         }},
        {"token", [](SQLTokenString &t) { t.ReadToken(); }},
        {"peek token", [](SQLTokenString &t) { t.PeekToken(); }},
    };
    const int readerType[] = {1, 2, 3, 4, 5, 6, 7, 7};
    // Items long enough for any reader, so that only the type can be wrong.
    const std::function<void(SQLTokenString &)> writers[] = {
        [](SQLTokenString &t) { t.AppendBs1(1); },
        [](SQLTokenString &t) { t.AppendBs2(1); },
        [](SQLTokenString &t) { t.AppendBs4(1); },
        [](SQLTokenString &t) { t.AppendBs8(1); },
        [](SQLTokenString &t) { t.AppendDouble(1); },
        [](SQLTokenString &t) { t.AppendMemory(1, "x"); },
        [](SQLTokenString &t) { t.AppendToken(1); },
    };
    for (size_t r = 0; r < readers.size(); ++r) {
        for (int type = 1; type <= 7; ++type) {
            if (type == readerType[r]) continue;
            SQLTokenString tokens;
            tokens.AppendBs8(0);  // something before, to see that the reader stays put
            tokens.ReadBs8();
            writers[type - 1](tokens);
            for (int i = 0; i < 9; ++i) tokens.AppendBs1(0);
            ExpectMalformed([&] { readers[r].second(tokens); },
                            std::string(readers[r].first) + " on type " + std::to_string(type));
            EXPECT_EQ(tokens.ReadPosition(), 9);
        }
    }
    // An unknown type byte is refused by every reader; peeking the type shows it.
    SQLTokenString odd("\x09\x00\x00\x00\x00\x00\x00\x00\x00\x00", 10);
    EXPECT_EQ(odd.PeekType(), 9);
    for (const auto &reader : readers) ExpectMalformed([&] { reader.second(odd); }, reader.first);
    // So is a read position outside the string.
    SQLTokenString tokens;
    tokens.AppendToken(1);
    tokens.SetReadPosition(-1);
    ExpectMalformed([&] { tokens.ReadToken(); }, "negative position");
    ExpectMalformed([&] { tokens.PeekType(); }, "negative position");
    tokens.SetReadPosition(3);
    ExpectMalformed([&] { tokens.PeekType(); }, "at the end");
}

// The layouts of a statement's reply read along the token table, as the agent reads them;
// returns the sum of the numbers read.
int64_t ReadReply(SQLTokenString &t) {
    int64_t sum = t.ReadToken();
    sum += t.ReadBs4();
    sum += t.ReadToken();
    int length;
    t.ReadMemory(&length);
    sum += length;
    sum += t.ReadBs4();
    t.ReadMemory(&length);
    sum += length;
    sum += t.ReadToken();
    sum += t.ReadBs4();
    sum += t.ReadBs4();
    t.ReadMemory(&length);
    sum += length;
    sum += t.ReadBs2();
    sum += static_cast<int64_t>(t.ReadDouble() * 2);
    sum += t.ReadBs8();
    sum += t.ReadBool();
    sum += t.ReadValueType();
    sum += t.ReadJoinType();
    sum += t.ReadDateTimeField();
    return sum;
}

SQLTokenString ValidReply() {
    SQLTokenString t;
    t.AppendToken(SQLNWTDiagRec);
    t.AppendBs4(12);
    t.AppendToken(SQLNWTStmtExecuted);
    t.AppendMemory(5, "42S02");
    t.AppendBs4(505);
    t.AppendMemory(11, "no such row");
    t.AppendToken(SQLNWTResultSet);
    t.AppendBs4(12);
    t.AppendBs4(1);
    t.AppendMemory(1, "\x98");
    t.AppendBs2(-1);
    t.AppendDouble(2.5);
    t.AppendBs8(-7);
    t.AppendBool(1);
    t.AppendValueType(16);
    t.AppendJoinType(2);
    t.AppendDateTimeField(4);
    return t;
}

TEST(SqlTokenReader, EveryShorterPrefixIsRefusedCleanly) {
    const SQLTokenString valid = ValidReply();
    {
        SQLTokenString whole(valid.Bytes(), valid.Length());
        EXPECT_EQ(ReadReply(whole),
                  29 + 12 + 34 + 5 + 505 + 11 + 200 + 12 + 1 + 1 - 1 + 5 - 7 + 1 + 16 + 2 + 4);
        EXPECT_TRUE(whole.AtEnd());
    }
    for (int n = 0; n < valid.Length(); ++n) {
        // Exactly as many bytes as the prefix, so that a read past it is a heap overrun.
        SQLTokenString prefix(valid.Bytes(), n);
        ExpectMalformed([&] { ReadReply(prefix); }, "prefix of " + std::to_string(n));
        EXPECT_LE(prefix.ReadPosition(), n);
    }
}

std::string DumpOf(const SQLTokenString &tokens) {
    zdbtest::SqlTraceCapture trace;
    tokens.Dump();
    return trace.Text();
}

// The trace of a received block may be cut anywhere: the dump shows the whole items, then the
// type of the cut one, and ends the line.
TEST(SqlTokenReader, DumpOfAPrefixShowsItsWholeItemsThenTheCutOne) {
    const SQLTokenString valid = ValidReply();
    const std::string whole = DumpOf(valid);
    ASSERT_EQ(whole.substr(0, 43), "SQLNWTtoken SQLNWTDiagRec SQLNWTbs4 12 SQLN");
    // The item boundaries, and the dump text of the whole items before each.
    std::vector<int> ends = {0};
    std::vector<std::string> texts = {""};
    SQLTokenString walker(valid.Bytes(), valid.Length());
    while (!walker.AtEnd()) {
        const int type = walker.PeekType();
        int length = 0;
        if (type == 6)
            walker.ReadMemory(&length);
        else
            walker.SetReadPosition(walker.ReadPosition() + (type == 1                ? 2
                                                            : type == 3              ? 5
                                                            : type == 4 || type == 5 ? 9
                                                                                     : 3));
        ends.push_back(walker.ReadPosition());
        SQLTokenString upTo(valid.Bytes(), walker.ReadPosition());
        std::string text = DumpOf(upTo);
        texts.push_back(text.substr(0, text.size() - 1));
    }
    EXPECT_EQ(texts.back() + "\n", whole);
    size_t item = 0;
    for (int n = 0; n < valid.Length(); ++n) {
        while (ends[item + 1] <= n) ++item;
        SQLTokenString prefix(valid.Bytes(), n);
        const std::string expected = n == ends[item]
                                         ? texts[item] + "\n"
                                         : texts[item] + "Unimplemented Log(SQLNWTTokenType) " +
                                               std::to_string(valid.Bytes()[ends[item]]) + "\n";
        EXPECT_EQ(DumpOf(prefix), expected) << n;
    }
}

// A small linear congruential generator: the same cases on every run.
class Random {
  public:
    explicit Random(uint32_t seed) : state_(seed) {}
    uint32_t Next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }

  private:
    uint32_t state_;
};

// Walks a string item by item with the reader its type byte asks for, as a generic decoder of
// untrusted input would; returns normally at the end or throws the malformed-string exception.
void WalkItems(SQLTokenString &t) {
    while (!t.AtEnd()) {
        const int before = t.ReadPosition();
        int length = 0;
        switch (t.PeekType()) {
            case 1:
                t.ReadBs1();
                break;
            case 2:
                t.ReadBs2();
                break;
            case 3:
                t.ReadBs4();
                break;
            case 4:
                t.ReadBs8();
                break;
            case 5:
                t.ReadDouble();
                break;
            case 6:
                t.ReadMemory(&length);
                break;
            case 7:
                switch (t.PeekToken() % 4) {
                    case 0:
                        t.ReadToken();
                        break;
                    case 1:
                        t.ReadValueType();
                        break;
                    case 2:
                        t.ReadJoinType();
                        break;
                    default:
                        t.ReadDateTimeField();
                }
                break;
            default:
                t.ReadToken();  // refused: not a token
        }
        ASSERT_GT(t.ReadPosition(), before);
        ASSERT_LE(t.ReadPosition(), t.Length());
    }
}

TEST(SqlTokenReader, RandomAndMutatedStringsNeverReadPastTheirEnd) {
    Random random(20261212);
    const SQLTokenString valid = ValidReply();
    int refused = 0, read = 0;
    const long runs = zdbtest::fuzz_runs("ZDB_TOKEN_FUZZ_RUNS", 3000, 1000);
    for (long round = 0; round < runs; ++round) {
        std::string bytes;
        if (round % 2 == 0) {
            // Random bytes, mostly type bytes and small values so that items form.
            const int n = random.Below(40);
            for (int i = 0; i < n; ++i)
                bytes += static_cast<char>(random.Below(3) ? random.Below(9) : random.Below(256));
        } else {
            // A valid reply with a few bytes changed, and cut at a random length.
            bytes.assign(reinterpret_cast<const char *>(valid.Bytes()),
                         static_cast<size_t>(valid.Length()));
            for (int k = random.Below(4); k >= 0; --k)
                bytes[static_cast<size_t>(random.Below(static_cast<int>(bytes.size())))] =
                    static_cast<char>(random.Below(256));
            bytes.resize(static_cast<size_t>(random.Below(static_cast<int>(bytes.size()) + 1)));
        }
        SQLTokenString walked(bytes.data(), static_cast<int>(bytes.size()));
        const std::string dump = DumpOf(walked);
        ASSERT_FALSE(dump.empty());
        ASSERT_EQ(dump.back(), '\n');
        SQLTokenString replied(bytes.data(), static_cast<int>(bytes.size()));
        for (SQLTokenString *t : {&walked, &replied}) {
            try {
                if (t == &walked)
                    WalkItems(*t);
                else
                    ReadReply(*t);
                ++read;
            } catch (const SQLException &e) {
                ASSERT_STREQ(e.MessageText().Text(), "Malformed token string");
                ++refused;
            }
            ASSERT_LE(t->ReadPosition(), t->Length());
        }
    }
    // Both outcomes occur, so the fuzz reaches past the first item.
    EXPECT_GT(refused, 0);
    EXPECT_GT(read, 0);
}

TEST(SqlTokenReader, MemoryLengthsOutsideSixteenBitsAreRefused) {
    SQLTokenString tokens;
    tokens.AppendBs1(1);
    std::string big(70000, 'x');
    for (int length : {65536, 70000, -1}) {
        try {
            tokens.AppendMemory(length, big.data());
            ADD_FAILURE() << "accepted " << length;
        } catch (const SQLException &e) {
            EXPECT_STREQ(e.SqlState(), "QP999");
            EXPECT_EQ(e.NativeError(), 215);
        }
        EXPECT_EQ(tokens.Length(), 2) << length;
    }
    // The length field never wraps: 65535 is the last length written, and it reads back whole.
    tokens.AppendMemory(65535, big.data());
    tokens.ReadBs1();
    int length = 0;
    tokens.ReadMemory(&length);
    EXPECT_EQ(length, 65535);
}

TEST(SqlTokenReader, AssignAndPrependKeepTheirBytesWhenTheySharePlaces) {
    SQLTokenString tokens;
    tokens.AppendToken(SQLNWTRSTable);
    tokens.AppendBs4(5);
    // Assigning a string its own tail.
    tokens.AssignBytes(5, tokens.Bytes() + 3);
    EXPECT_EQ(tokens.ReadBs4(), 5);
    // Assigning more bytes than the capacity holds grows to exactly that many.
    std::string many(100, '\x07');
    tokens.AssignBytes(100, many.data());
    EXPECT_EQ(tokens.Capacity(), 100);
    EXPECT_EQ(tokens.Length(), 100);
    // Prepending a string to itself doubles it.
    SQLTokenString twice;
    twice.AppendBs2(7);
    twice.PrependTokenString(twice);
    EXPECT_EQ(twice.ReadBs2(), 7);
    EXPECT_EQ(twice.ReadBs2(), 7);
    EXPECT_TRUE(twice.AtEnd());
    // A received string of no bytes can still be written to.
    SQLTokenString none(nullptr, 0);
    EXPECT_TRUE(none.AtEnd());
    none.AppendToken(SQLNWTNull);
    EXPECT_EQ(none.ReadToken(), SQLNWTNull);
}

}  // namespace
