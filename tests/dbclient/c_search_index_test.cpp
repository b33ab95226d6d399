// Choice of the key for a search, over tables loaded from dictionary dumps.
#include "dbclient/c_search_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbclient/qpd_dict.h"
#include "support/dd_fixture.h"
#include "zdb_dd.h"

using namespace zdbtest;

namespace {

// These tests pin down how choose_search_index picks a key for a list of columns. The fixture
// writes eight small table dumps to the sample dictionary once, and each test loads its tables
// from there with ddtable and passes a null-terminated column list. Three outputs are checked
// together: the chosen key, its rank (lower is better) and a count of columns. Keys are compared
// by pointer with what find_table_key returns for the expected number.
struct KeyDef {
    int number;
    std::vector<std::string> parts;
    bool duplicates;
};

// A table of the columns aa, bb, cc, dd, qq, rr and the combined column ab_c = (aa, bb), with these
// keys in this order.
DdTableDump table(const std::string &name, const std::vector<KeyDef> &keys) {
    DdTableDump t(name);
    for (const char *c : {"aa", "bb", "cc", "dd", "qq", "rr"}) t.column(c, "tclong");
    // A key part may name ab_c, which then stands for the two leaf columns aa and bb.
    t.combined("ab_c", {"aa", "bb"});
    // Keys are added in the order given, not sorted by number, because ties between keys are
    // settled by that order.
    for (const KeyDef &k : keys) t.key(k.number, k.parts, k.duplicates);
    return t;
}

class SearchIndex : public ::testing::Test {
  protected:
    // Runs once for the whole suite, so the tests share these tables and must not rewrite them.
    static void SetUpTestSuite() {
        const DdFixture &dd = dd_sample_dictionary();
        dd.write(table("tcsix001", {{1, {"aa"}, false}, {2, {"bb", "cc"}, true}}));
        dd.write(table("tcsix002", {{1, {"aa", "bb"}, false}}));
        // Has no key 1, so a search without a match has nothing to fall back on and must yield a
        // null key.
        dd.write(table("tcsix003", {{2, {"aa"}, true}, {3, {"bb"}, true}}));
        dd.write(table("tcsix004", {{1, {"dd"}, false},
                                    {2, {"aa", "bb", "qq"}, false},
                                    {3, {"aa", "bb", "cc", "qq"}, false},
                                    {4, {"aa", "bb", "cc", "rr"}, true}}));
        dd.write(
            table("tcsix005",
                  {{2, {"aa"}, true}, {3, {"aa", "bb"}, false}, {4, {"aa", "bb", "cc"}, false}}));
        dd.write(table("tcsix006", {{1, {"ab_c", "cc"}, false}, {2, {"qq", "rr"}, false}}));
        // Key 3 is placed before key 2 on purpose: it shows that a tie goes to the first key in
        // the table, not to the lowest number.
        dd.write(table("tcsix007",
                       {{1, {"dd"}, false}, {3, {"aa", "qq"}, true}, {2, {"aa", "rr"}, true}}));
        dd.write(table("tcsix008", {{1, {"aa", "bb"}, false}, {2, {"aa", "cc"}, true}}));
    }
};

TEST_F(SearchIndex, RanksKeysAndCounts) {
    struct Case {
        const char *what;
        const char *table;
        std::vector<std::string> list;
        int rank;
        int key;  // the key's number, 0 for NULL
        // For a key that is covered, or led by the whole list, this equals the length of the list:
        // bb, cc, dd on key (bb, cc) gives 3. At rank 4 it is the number of leading key columns
        // found: aa, bb, cc, dd on key (aa, bb, cc, qq) also gives 3. With no match it is 0.
        int count;
    };
    // Only an unbroken run from the first key column counts. On tcsix004 the list aa, rr matches
    // one column of keys 2, 3 and 4, although rr is also the last part of key 4, so key 2 wins as
    // the earliest. On tcsix005 the search stops at unique key 3 (aa, bb), even though key 4 (aa,
    // bb, cc) would fit the list exactly.
    const Case cases[] = {
        {"key column of a key with duplicates", "tcsix001", {"_index2"}, 2, 2, 2},
        {"key column of a unique key", "tcsix001", {"_index1"}, 1, 1, 1},
        {"key column counts the leaves", "tcsix006", {"_index1"}, 1, 1, 3},
        {"unique key covered by the list", "tcsix001", {"aa", "bb"}, 1, 1, 2},
        {"key with duplicates covered", "tcsix001", {"bb", "cc", "dd"}, 2, 2, 3},
        {"list leads a longer key", "tcsix002", {"aa"}, 3, 1, 1},
        {"list partly leads the key", "tcsix002", {"aa", "cc"}, 4, 1, 1},
        {"no key starts with the list", "tcsix001", {"cc"}, 5, 1, 0},
        {"no match and no key 1", "tcsix003", {"cc"}, 5, 0, 0},
        {"rank 4: more matched columns win", "tcsix004", {"aa", "bb", "cc", "dd"}, 4, 3, 3},
        {"rank 4: equal counts keep the earlier key", "tcsix004", {"aa", "rr"}, 4, 2, 1},
        {"rank 4 ties go by the table's key order", "tcsix007", {"aa", "bb"}, 4, 3, 1},
        {"rank 3 ties keep the earlier key", "tcsix008", {"aa"}, 3, 1, 1},
        {"covered duplicates beat a partial unique key", "tcsix008", {"aa", "cc"}, 2, 2, 2},
        {"covered unique key ends the search", "tcsix005", {"aa", "bb", "cc"}, 1, 3, 3},
        {"combined parts are expanded", "tcsix006", {"aa", "bb", "cc"}, 1, 1, 3},
        {"a combined column is no leaf", "tcsix006", {"ab_c", "cc"}, 5, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dd_table *t = ddtable(c.table);
        ASSERT_NE(t, nullptr);
        std::vector<dd_column *> list;
        for (const std::string &name : c.list) {
            list.push_back(find_dd_column(t, name.c_str()));
            // A null entry would end the list early and quietly test a shorter one, so an unknown
            // column name stops the test here.
            ASSERT_NE(list.back(), nullptr) << name;
        }
        list.push_back(nullptr);
        // A non-null start value proves that the call itself stores the null expected for
        // tcsix003.
        dd_key *key = reinterpret_cast<dd_key *>(1);
        int rank = -1, count = -1;
        choose_search_index(t, &key, list.data(), &rank, &count);
        EXPECT_EQ(rank, c.rank);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(key, c.key != 0 ? find_table_key(t, c.key) : nullptr);
    }
}

TEST_F(SearchIndex, NothingToSearchGivesNoKey) {
    dd_table *t = ddtable("tcsix001");
    ASSERT_NE(t, nullptr);
    // A list holding just its terminator, as distinct from the null list pointer passed further
    // down.
    dd_column *none[] = {nullptr};
    dd_key *key = nullptr;
    // Both start values differ from the expected results, so the first call must write them.
    int rank = 0, count = -1;
    choose_search_index(nullptr, &key, none, &rank, &count);
    EXPECT_EQ(rank, SEARCH_RANK_NONE);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(key, nullptr);
    choose_search_index(t, &key, nullptr, &rank, &count);
    EXPECT_EQ(key, nullptr);
    // An empty list starts no key: key 1 stands in.
    choose_search_index(t, &key, none, &rank, &count);
    EXPECT_EQ(rank, SEARCH_RANK_NONE);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(key, find_table_key(t, 1));
    choose_search_index(t, nullptr, none, nullptr, nullptr);  // null outputs are skipped
}

}  // namespace
