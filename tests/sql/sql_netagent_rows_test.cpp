// Result rows decoded by the row extractor of a remote statement: blocks written here byte by
// byte (not with the library's token-string writers) decode into value stores of every type, with
// NULLs, kept values, arrays and multi-language values; a block cut at any byte, a wrong language
// code and a packet that is no ResultSet are refused with 215 "Illegal state" and leave no rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/NetWork/SQLNetWorkRowSetRowExtractor.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

// Items spelled out: type byte, then the little-endian payload.
struct Bytes {
    std::string b;
    Bytes &raw(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b += static_cast<char>(v >> (8 * i));
        return *this;
    }
    Bytes &token(int code) { return raw(7, 1).raw(static_cast<uint64_t>(code), 2); }
    Bytes &bs4(int32_t v) { return raw(3, 1).raw(static_cast<uint32_t>(v), 4); }
    Bytes &bs8(int64_t v) { return raw(4, 1).raw(static_cast<uint64_t>(v), 8); }
    Bytes &real(double d) {
        uint64_t v;
        std::memcpy(&v, &d, 8);
        return raw(5, 1).raw(v, 8);
    }
    Bytes &mem(const std::string &s) {
        raw(6, 1).raw(s.size(), 2);
        b += s;
        return *this;
    }
};

std::string codes(std::initializer_list<int> list) {
    std::string out((list.size() + 3) / 4, '\0');
    int j = 0;
    for (int c : list) {
        out[j / 4] = static_cast<char>(out[j / 4] | (c << (6 - 2 * (j % 4))));
        ++j;
    }
    return out;
}

// An extractor over `types` (depth 1, or the depth given) with stores it owns for the test.
struct Columns {
    std::vector<SQLColumnDescriptor> descriptors;
    std::vector<SQLValueStore> stores;
    std::vector<SQLValueStore *> pointers;
    SQLNetWorkRowSetRowExtractor *extractor = nullptr;

    Columns(std::initializer_list<std::pair<int, int>> types) : stores(types.size()) {
        for (auto [type, depth] : types)
            descriptors.emplace_back("c", type, 0, 0, 1, SQLColumnDescriptor::kNullable, depth);
        for (SQLValueStore &s : stores) pointers.push_back(&s);
        extractor = new SQLNetWorkRowSetRowExtractor(static_cast<int>(stores.size()),
                                                     pointers.data(), descriptors.data());
    }
    ~Columns() { delete extractor; }
    void set(const std::string &packet) {
        extractor->SetBlock(new SQLTokenString(packet.data(), static_cast<int>(packet.size())));
    }
};

std::string result_set(int rows, const std::string &body) {
    Bytes p;
    p.token(200).bs4(9).bs4(rows);
    return p.b + body;
}

TEST(SqlNetAgentRows, EveryTypeDecodesWithNullsAndKeptValues) {
    Columns c({{ZSQL_INTEGER, 1},
               {ZSQL_STRING, 1},
               {ZSQL_REAL, 1},
               {ZSQL_DATE, 1},
               {ZSQL_TIMESTAMP, 1},
               {ZSQL_INTERVAL_DAYS, 1},
               {ZSQL_INTERVAL_SECONDS, 1},
               {ZSQL_RAW, 1},
               {ZSQL_ML_STRING, 1}});
    Bytes rows;
    rows.mem(codes({2, 2, 2, 2, 2, 2, 2, 2, 2}))
        .bs4(-5)
        .mem("abc")
        .real(2.5)
        .bs4(738000)
        .bs8(int64_t{1} << 40)
        .bs4(-3)
        .bs8(-86400)
        .mem(std::string("\0\xff", 2))
        .mem("deu")
        .mem("Hallo");
    // Second row: NULL, kept (0), NULL, kept (3), then values again for the rest.
    rows.mem(codes({1, 0, 1, 3, 2, 1, 0, 2, 1})).bs8(7).mem("");
    c.set(result_set(2, rows.b));
    ASSERT_EQ(c.extractor->NextRow(), 1);
    EXPECT_EQ(c.stores[0].GetInteger(), -5);
    EXPECT_EQ(std::string(c.stores[1].GetString(), c.stores[1].GetLength()), "abc");
    EXPECT_EQ(c.stores[2].GetReal(), 2.5);
    EXPECT_EQ(c.stores[3].GetType(), ZSQL_DATE);
    EXPECT_EQ(c.stores[3].GetDate(), 738000);
    EXPECT_EQ(c.stores[4].GetTimestamp(), int64_t{1} << 40);
    EXPECT_EQ(c.stores[5].GetIntervalDays(), -3);
    EXPECT_EQ(c.stores[6].GetIntervalSeconds(), -86400);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char *>(c.stores[7].GetRaw()), c.stores[7].GetLength()),
        std::string("\0\xff", 2));
    EXPECT_STREQ(c.stores[8].GetLanguage(), "deu");
    EXPECT_EQ(std::string(c.stores[8].GetString(), c.stores[8].GetLength()), "Hallo");
    for (const SQLValueStore &s : c.stores) EXPECT_FALSE(s.IsNull());

    ASSERT_EQ(c.extractor->NextRow(), 1);
    EXPECT_TRUE(c.stores[0].IsNull());
    EXPECT_EQ(std::string(c.stores[1].GetString(), c.stores[1].GetLength()), "abc");  // kept
    EXPECT_TRUE(c.stores[2].IsNull());
    EXPECT_EQ(c.stores[3].GetDate(), 738000);  // kept
    EXPECT_EQ(c.stores[4].GetTimestamp(), 7);
    EXPECT_TRUE(c.stores[5].IsNull());
    EXPECT_EQ(c.stores[6].GetIntervalSeconds(), -86400);  // kept
    EXPECT_EQ(c.stores[7].GetLength(), 0);
    EXPECT_FALSE(c.stores[7].IsNull());
    EXPECT_TRUE(c.stores[8].IsNull());

    // The block is used up: no row until a new block comes, and the stores stay.
    EXPECT_EQ(c.extractor->NextRow(), 0);
    EXPECT_EQ(c.extractor->NextRow(), 0);
    EXPECT_EQ(c.stores[4].GetTimestamp(), 7);
}

TEST(SqlNetAgentRows, CodesTwoOneTwoAreOneByteAndTwoValues) {
    Columns c({{ZSQL_INTEGER, 1}, {ZSQL_INTEGER, 1}, {ZSQL_STRING, 1}});
    EXPECT_EQ(codes({2, 1, 2}), "\x98");
    Bytes rows;
    rows.mem("\x98").bs4(42).mem("x");
    c.set(result_set(1, rows.b));
    ASSERT_EQ(c.extractor->NextRow(), 1);
    EXPECT_EQ(c.stores[0].GetInteger(), 42);
    EXPECT_TRUE(c.stores[1].IsNull());
    EXPECT_EQ(std::string(c.stores[2].GetString(), 1), "x");
}

// An array column holds one value per element under one code; a multi-language column is an array
// of ML strings, one per data language; code 1 makes every element NULL.
TEST(SqlNetAgentRows, ArraysAndMultiLanguageValues) {
    Columns c({{ZSQL_INTEGER, 3}, {ZSQL_ML_STRING, 2}});
    ASSERT_TRUE(c.stores[0].IsArray());
    ASSERT_EQ(c.stores[0].GetCount(), 3);
    ASSERT_EQ(c.stores[1].GetCount(), 2);
    Bytes rows;
    rows.mem(codes({2, 2})).bs4(1).bs4(-2).bs4(3).mem("eng").mem("Hello").mem("deu").mem("");
    rows.mem(codes({1, 0}));
    c.set(result_set(2, rows.b));
    ASSERT_EQ(c.extractor->NextRow(), 1);
    EXPECT_EQ(c.stores[0].GetElement(0).GetInteger(), 1);
    EXPECT_EQ(c.stores[0].GetElement(1).GetInteger(), -2);
    EXPECT_EQ(c.stores[0].GetElement(2).GetInteger(), 3);
    EXPECT_STREQ(c.stores[1].GetElement(0).GetLanguage(), "eng");
    EXPECT_EQ(std::string(c.stores[1].GetElement(0).GetString(), 5), "Hello");
    EXPECT_STREQ(c.stores[1].GetElement(1).GetLanguage(), "deu");
    EXPECT_EQ(c.stores[1].GetElement(1).GetLength(), 0);
    ASSERT_EQ(c.extractor->NextRow(), 1);
    for (int e = 0; e < 3; ++e) EXPECT_TRUE(c.stores[0].GetElement(e).IsNull());
    EXPECT_EQ(std::string(c.stores[1].GetElement(0).GetString(), 5), "Hello");
}

TEST(SqlNetAgentRows, SkipDecodesInsideTheBlockOrDropsIt) {
    Columns c({{ZSQL_INTEGER, 1}});
    Bytes rows;
    for (int i = 1; i <= 5; ++i) rows.mem(codes({2})).bs4(i);
    c.set(result_set(5, rows.b));
    EXPECT_EQ(c.extractor->Skip(3), 3);
    EXPECT_EQ(c.stores[0].GetInteger(), 3);
    EXPECT_EQ(c.extractor->RowsLeft(), 2);
    ASSERT_EQ(c.extractor->NextRow(), 1);
    EXPECT_EQ(c.stores[0].GetInteger(), 4);
    EXPECT_EQ(c.extractor->Skip(7), 1);
    EXPECT_EQ(c.extractor->NextRow(), 0);
    // A block that announces no rows delivers none.
    c.set(result_set(0, ""));
    EXPECT_EQ(c.extractor->NextRow(), 0);
}

void expect_illegal_state(const std::function<void()> &step, const std::string &what) {
    try {
        step();
        ADD_FAILURE() << what << ": accepted";
    } catch (const SQLException &e) {
        EXPECT_STREQ(e.SqlState(), "QP999") << what;
        EXPECT_EQ(e.NativeError(), 215) << what;
        EXPECT_STREQ(e.MessageText().Text(), "Illegal state") << what;
    }
}

// Reads every announced row of a block.
void read_all(Columns &c, const std::string &packet) {
    c.set(packet);
    while (c.extractor->NextRow()) {
    }
}

TEST(SqlNetAgentRows, ABlockCutAtAnyByteIsRefused) {
    Columns c({{ZSQL_INTEGER, 2},
               {ZSQL_STRING, 1},
               {ZSQL_REAL, 1},
               {ZSQL_ML_STRING, 1},
               {ZSQL_TIMESTAMP, 1}});
    Bytes rows;
    rows.mem(codes({2, 2, 2, 2, 2})).bs4(1).bs4(2).mem("ab").real(1.5).mem("eng").mem("x").bs8(9);
    rows.mem(codes({1, 2, 0, 2, 1})).mem("cd").mem("deu").mem("yz");
    const std::string whole = result_set(2, rows.b);
    read_all(c, whole);  // the whole block reads
    EXPECT_EQ(std::string(c.stores[3].GetString(), 2), "yz");
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        expect_illegal_state([&] { read_all(c, whole.substr(0, cut)); },
                             "cut at " + std::to_string(cut));
        EXPECT_EQ(c.extractor->NextRow(), 0) << "cut at " << cut;  // the block is gone
    }
}

TEST(SqlNetAgentRows, MalformedBlocksAreRefused) {
    Columns c({{ZSQL_ML_STRING, 1}, {ZSQL_INTEGER, 1}});
    const struct {
        const char *what;
        std::string packet;
    } cases[] = {
        {"a language code of two letters",
         result_set(1, Bytes().mem(codes({2, 1})).mem("en").mem("x").b)},
        {"a value of another type", result_set(1, Bytes().mem(codes({1, 2})).bs8(1).b)},
        {"no codes for the columns", result_set(1, Bytes().mem("").b)},
        {"a negative row count", result_set(-1, "")},
        {"an EndOfSet", Bytes().token(201).bs4(9).b},
    };
    for (const auto &k : cases) {
        expect_illegal_state([&] { read_all(c, k.packet); }, k.what);
        EXPECT_EQ(c.extractor->RowsLeft(), 0) << k.what;
    }
}

}  // namespace
