// The order in which the driver's translated sorts deliver rows, run on an SQLite database of its
// own: NULLs come after the data in an ascending key and before it in a descending one, as the
// library's ORDER BY places them, and texts follow the library's comparison.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "servers/driver/driver_sql_functions.h"
#include "servers/driver/driver_sql_schema.h"
#include "servers/driver/driver_sql_tokens.h"
#include "servers/driver/driver_sql_tree.h"
#include "servers/driver/driver_sql_writer.h"
#include "support/driver_database.h"
#include "support/khu_root.h"
#include "text/tss_collate.h"
#include "text/tss_init.h"
#include "zdb_khu.h"
#include "zdb_tss.h"

namespace {

using driver::RsNode;
using driver::SortKey;

// A table "t" of an INTEGER "n" and a STRING "s", in an in-memory database with the driver's
// functions and collation.
class DriverSqlOrder : public zdbtest::KhuTest {
  protected:
    void SetUp() override {
        // The text layer in its code-set mode with ISO 8859-1 current, as a driver starts
        // without a mode file.
        set_khu(khu.path().c_str());
        TSSreset_state();
        khu.write("lib/tss_locale6.2", "ISO-8859-1: ISO88591, C\n");
        ASSERT_EQ(TSSsetlocale("ISO-8859-1", nullptr), 0);
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        ASSERT_TRUE(driver::register_sql_functions(db_));
        ASSERT_EQ(
            sqlite3_exec(db_, "CREATE TABLE t (n INTEGER, s TEXT)", nullptr, nullptr, nullptr),
            SQLITE_OK);
        table_.sqlite_name = "t";
        table_.columns = {{"n", driver::kValInteger, 1, 4, 0, {"n"}},
                          {"s", driver::kValString, 1, 8, 1, {"s"}}};
    }
    void TearDown() override { sqlite3_close(db_); }

    void insert(const char *values) {
        const std::string sql = std::string("INSERT INTO t VALUES ") + values;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }

    // The rows of a sort of the table's scan by `keys`, each as "n|s" ("NULL" for a NULL).
    std::vector<std::string> sorted(std::vector<SortKey> keys) {
        auto scan = std::make_unique<RsNode>();
        scan->token = driver::kTokRsTable;
        scan->table = "t";
        RsNode sort;
        sort.token = driver::kTokRsSort;
        sort.keys = std::move(keys);
        sort.inputs.push_back(std::move(scan));
        driver::Translation t;
        std::string why;
        const auto resolve = [&](const RsNode &) { return &table_; };
        EXPECT_EQ(driver::translate_query(sort, resolve, {}, &t, &why), driver::TreeError::kNone)
            << why;
        return zdbtest::SqliteRowTexts(db_, t.sql);
    }

    sqlite3 *db_ = nullptr;
    driver::ScanTable table_;
};

TEST_F(DriverSqlOrder, NullsComeAfterDataAscendingAndBeforeItDescending) {
    insert("(2, 'b'), (NULL, 'n'), (1, NULL), (NULL, 'a')");
    const std::vector<std::string> want_ascending = {"1|NULL", "2|b", "NULL|a", "NULL|n"};
    EXPECT_EQ(sorted({{0, -1, false}, {1, -1, false}}), want_ascending);
    const std::vector<std::string> want_descending = {"NULL|n", "NULL|a", "2|b", "1|NULL"};
    EXPECT_EQ(sorted({{0, -1, true}, {1, -1, true}}), want_descending);
    // A text key: its NULL after the texts ascending, before them descending.
    const std::vector<std::string> texts_ascending = {"NULL|a", "2|b", "NULL|n", "1|NULL"};
    EXPECT_EQ(sorted({{1, -1, false}}), texts_ascending);
    const std::vector<std::string> texts_descending = {"1|NULL", "NULL|n", "2|b", "NULL|a"};
    EXPECT_EQ(sorted({{1, -1, true}}), texts_descending);
}

TEST_F(DriverSqlOrder, TextsOrderByTheTextLayersWeightsAndEqualByTheirBytes) {
    // With ISO 8859-1 current, a four-byte character outside it weighs as a blank: "a" followed
    // by one sorts with "a" and before "a!", although its first byte 0x9B is above "!". Texts of
    // equal weights but different bytes are not equal: they are ordered by their bytes.
    insert("(1, 'a!'), (2, CAST(X'619B9C9D42' AS TEXT)), (3, 'a'), (4, 'a' || char(9))");
    const std::vector<std::string> ids = [&] {
        std::vector<std::string> out;
        for (const std::string &row : sorted({{1, -1, false}}))
            out.push_back(row.substr(0, row.find('|')));
        return out;
    }();
    EXPECT_EQ(ids, (std::vector<std::string>{"4", "3", "2", "1"}));
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_,
                                 "SELECT n FROM t WHERE s COLLATE TSS = 'a' OR s COLLATE TSS < "
                                 "'a!' AND s COLLATE TSS > 'a' ORDER BY n",
                                 -1, &st, nullptr),
              SQLITE_OK);
    std::vector<int> found;
    while (sqlite3_step(st) == SQLITE_ROW) found.push_back(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    EXPECT_EQ(found, (std::vector<int>{2, 3}));
}

// Collation TSS on its own, against its definition: texts equal when their blank-padded bytes
// are, else ordered by the text layer's collating compare, ties by the padded bytes. Edge texts
// (NULs, lead bytes, four-byte characters, blanks, bytes above 0x7F, controls) and random ones
// that share prefixes are compared in every text mode the driver may run in.
int sign(int v) {
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

int quiet(int, const char *) {
    return 0;
}

int defined_order(const std::string &a, const std::string &b) {
    const size_t n = std::max(a.size(), b.size());
    int bytes = 0;
    for (size_t i = 0; i < n && bytes == 0; ++i) {
        const unsigned ca = i < a.size() ? static_cast<unsigned char>(a[i]) : ' ';
        const unsigned cb = i < b.size() ? static_cast<unsigned char>(b[i]) : ' ';
        if (ca != cb) bytes = ca < cb ? -1 : 1;
    }
    if (bytes == 0) return 0;
    const int order =
        TssMbsNNCmp(reinterpret_cast<const tssmbs *>(a.data()), static_cast<int>(a.size()),
                    reinterpret_cast<const tssmbs *>(b.data()), static_cast<int>(b.size()));
    return order != 0 ? sign(order) : bytes;
}

class DriverTssCollation : public zdbtest::KhuTest {
  protected:
    void SetUp() override {
        set_khu(khu.path().c_str());
        TSSreset_state();
        khu.write("lib/tss_locale6.2",
                  "ISO-8859-1: ISO88591, C\nja_JP: CP932, C\nel_GR: ISO88597, C\n");
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        ASSERT_TRUE(driver::register_sql_functions(db_));
        ASSERT_EQ(sqlite3_prepare_v2(db_, "SELECT (?1 > ?2 COLLATE TSS) - (?1 < ?2 COLLATE TSS)",
                                     -1, &compare_, nullptr),
                  SQLITE_OK);
    }
    void TearDown() override {
        sqlite3_finalize(compare_);
        sqlite3_close(db_);
        TSSreset_state();
    }

    // The collation's answer for a and b, as SQLite sees it: -1, 0 or 1.
    int collated(const std::string &a, const std::string &b) {
        sqlite3_reset(compare_);
        sqlite3_bind_text(compare_, 1, a.data(), static_cast<int>(a.size()), SQLITE_STATIC);
        sqlite3_bind_text(compare_, 2, b.data(), static_cast<int>(b.size()), SQLITE_STATIC);
        EXPECT_EQ(sqlite3_step(compare_), SQLITE_ROW);
        return sqlite3_column_int(compare_, 0);
    }

    // Edge texts, then random texts built from them: each random one next to a copy with one
    // byte changed, cut short or padded, so that most pairs part late.
    static std::vector<std::string> texts() {
        std::vector<std::string> out = {"",
                                        " ",
                                        "   ",
                                        "a",
                                        "a ",
                                        "a\t",
                                        "a!",
                                        "A",
                                        "b",
                                        "ab",
                                        "abc",
                                        "abd",
                                        "K00001",
                                        "K00002",
                                        "K10000",
                                        std::string("a\0b", 3),
                                        std::string("a\0", 2),
                                        std::string("\0", 1),
                                        "a\x9B\x9C\x9D\x42",
                                        "a\x9B\x21\x30\x21",
                                        "a\x9B\x21\x30\x22",
                                        "a\x9B\x21",
                                        "\x9B",
                                        "a\xE9",
                                        "a\xC9",
                                        "a\x7F",
                                        "a\x80",
                                        "a\xFF",
                                        "\x01",
                                        "\x1F",
                                        "K0000000000000001",
                                        "K0000000000000002",
                                        "K0000000\x9B\x21\x30\x21",
                                        "K0000000\x9B\x21\x30\x22",
                                        std::string("K000000\0K", 9),
                                        std::string("K000000\0L", 9)};
        const unsigned char alphabet[] = {0,   ' ', '\t', '!',  '0',  '9',  'A',  'Z',  'a',
                                          'b', 'z', 0x7F, 0x80, 0x9B, 0x9C, 0x9D, 0xE9, 0xFF};
        std::mt19937 random(20261212);
        const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
        for (int i = 0; i < 150; ++i) {
            std::string a;
            for (size_t n = pick(i % 2 == 0 ? 9 : 21); n > 0; --n)
                a += static_cast<char>(alphabet[pick(sizeof alphabet)]);
            std::string b = a;
            switch (pick(4)) {
                case 0:
                    if (!b.empty())
                        b[pick(b.size())] = static_cast<char>(alphabet[pick(sizeof alphabet)]);
                    break;
                case 1:
                    b.resize(pick(b.size() + 1));
                    break;
                case 2:
                    b.append(pick(3), ' ');
                    break;
                default:
                    b += static_cast<char>(alphabet[pick(sizeof alphabet)]);
                    break;
            }
            out.push_back(a);
            out.push_back(b);
        }
        return out;
    }

    // Every pair of texts() both ways, in the text mode now current.
    void expect_the_definition() {
        const std::vector<std::string> all = texts();
        int wrong = 0;
        for (const std::string &a : all) {
            for (const std::string &b : all) {
                const int want = defined_order(a, b), got = collated(a, b);
                if (got != want && ++wrong <= 5)
                    ADD_FAILURE() << "'" << a << "' (" << a.size() << ") against '" << b << "' ("
                                  << b.size() << "): " << got << ", the definition " << want;
            }
        }
        EXPECT_EQ(wrong, 0);
    }

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *compare_ = nullptr;
};

TEST_F(DriverTssCollation, AgreesWithItsDefinitionInEveryTextMode) {
    struct Mode {
        const char *locale;
        bool utf_t;
        bool latin1;
    } modes[] = {{"ISO-8859-1", false, true},
                 {"el_GR", false, false},
                 {"ja_JP", false, false},
                 {"ISO-8859-1", true, false}};
    for (const Mode &m : modes) {
        SCOPED_TRACE(std::string(m.locale) + (m.utf_t ? " in UTF-T mode" : ""));
        TSSreset_state();
        if (m.utf_t) khu.write("lib/tss_mbstore6.2", "UTF-T:0\n");
        ASSERT_EQ(TSSsetlocale(m.locale, quiet), 0);
        ASSERT_EQ(TSSlatin1_fast_path() != 0, m.latin1);
        expect_the_definition();
        // The same with the text layer's state read once, as a statement's steps take it.
        const driver::TextOrderScope outer;
        {
            const driver::TextOrderScope inner;
            expect_the_definition();
        }
        expect_the_definition();
    }
}

TEST_F(DriverTssCollation, AScopeMadeBeforeTheTextLayerIsSetUpLeavesItToTheCollatingCompare) {
    // The driver sets the text layer up at the first comparison that needs it: ISO 8859-1, the
    // default, with no other locale named.
    const driver::TextOrderScope scope;
    ASSERT_EQ(TSSis_initialized(), 0);
    EXPECT_EQ(collated("a", "b"), -1);
    ASSERT_EQ(TSSis_initialized(), 1);
    ASSERT_TRUE(TSSlatin1_fast_path());
    expect_the_definition();
}

TEST_F(DriverTssCollation, IndexHoldsTheTextsInTheDefinedOrder) {
    ASSERT_EQ(TSSsetlocale("ISO-8859-1", quiet), 0);
    ASSERT_EQ(sqlite3_exec(db_, "CREATE TABLE k (s TEXT); CREATE INDEX k_s ON k(s COLLATE TSS)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::vector<std::string> all = texts();
    sqlite3_stmt *insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT INTO k VALUES (?1)", -1, &insert, nullptr),
              SQLITE_OK);
    for (const std::string &t : all) {
        sqlite3_reset(insert);
        sqlite3_bind_text(insert, 1, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    }
    sqlite3_finalize(insert);
    // The index read in its order gives the texts sorted by the definition; equal texts (by
    // their padded bytes) may stand in any order among themselves.
    std::stable_sort(all.begin(), all.end(), [](const std::string &a, const std::string &b) {
        return defined_order(a, b) < 0;
    });
    std::vector<std::string> read;
    sqlite3_stmt *scan = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, "SELECT s FROM k INDEXED BY k_s ORDER BY s COLLATE TSS", -1,
                                 &scan, nullptr),
              SQLITE_OK);
    while (sqlite3_step(scan) == SQLITE_ROW)
        read.emplace_back(static_cast<const char *>(sqlite3_column_blob(scan, 0)),
                          static_cast<size_t>(sqlite3_column_bytes(scan, 0)));
    sqlite3_finalize(scan);
    ASSERT_EQ(read.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(defined_order(read[i], all[i]), 0) << "position " << i;
}

}  // namespace
