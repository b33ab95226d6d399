// Dictionary lookups: tables and columns by name, keys and column lists, row images and packed
// keys, comparison, default values, reference paths and the dictionary identity.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "dbclient/qpd_dict.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_user.h"
#include "support/child_process.h"
#include "support/dd_fixture.h"
#include "zdb_dd.h"
#include "zdb_errno.h"
#include "zdb_khu.h"
#include "zdb_numbers.h"

using namespace zdbtest;

namespace {

// Shares one sample dictionary among the tests that need a started dictionary; the suite set-up
// asks for it once, before the first of them runs. Tables that a test writes through dd() go into
// that same dictionary, so each such test uses a table name of its own.
class DdLookup : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { dd_sample_dictionary(); }
    const DdFixture &dd() { return dd_sample_dictionary(); }
};

// Walks a list of column pointers up to its null end. A null list gives an empty vector, so a
// caller that must tell null from empty checks the pointer itself.
std::vector<std::string> names(dd_column *const *list) {
    std::vector<std::string> out;
    for (; list != nullptr && *list != nullptr; ++list) out.push_back((*list)->full_name);
    return out;
}

// Writes the most significant byte first, the order in which row images hold whole numbers. Each
// store keeps just the low eight bits of the shifted value, so 5 becomes 00 00 00 05.
void put_be32(unsigned char *p, uint32_t v) {
    p[0] = v >> 24;
    p[1] = v >> 16;
    p[2] = v >> 8;
    p[3] = v;
}

// Sends the log to the child's standard error, so a test finds the messages in the result's err
// and whatever the body prints in its out. The log setting is made in the child and so stays out
// of the test program itself.
ChildResult logged(const std::function<void()> &body) {
    return run_in_child([&] {
        log_set_progname("ddtest", LOG_TO_STDERR, 0, 1);
        body();
    });
}

}  // namespace

// In a child that forgets the dictionary an earlier test of this program may have started.
TEST(DdBeforeStart, LookupsBeforeStartUpAreRefused) {
    ChildResult r = run_in_child([] {
        dd_forget_loaded();
        std::printf("%s", ddtable("tccom001") == nullptr ? "null" : "table");
    });
    EXPECT_EQ(r.out, "null");
    // The whole of standard error is compared, so this message must come out exactly once and
    // without a program name or other prefix.
    EXPECT_EQ(r.err, "local_DD uninitialized (call init_local_dd)\n");
}

TEST_F(DdLookup, TableNamesOfTheWrongFormAreRefusedWithoutTouchingTheErrorNumber) {
    // A table name has eight characters. These are empty, begin with a blank, are one too short,
    // are one too long, or have a dot inside.
    for (const char *name : {"", " ccom001", "tccom01", "tccom0011", "tcc.m001"}) {
        // An arbitrary marker: any write to the error number during the lookup would replace it.
        zdb_errno = 4242;
        EXPECT_EQ(ddtable(name), nullptr) << name;
        EXPECT_EQ(zdb_errno, 4242) << name;
    }
    EXPECT_EQ(ddtable(nullptr), nullptr);
    // Cleared first, so that the 513 below can only come from this lookup. A well-formed name
    // without a table does set the error number, unlike the malformed names above.
    zdb_errno = 0;
    EXPECT_EQ(ddtable("tccom009"), nullptr);  // well formed, no dump
    EXPECT_EQ(zdb_errno, 513);
    EXPECT_NE(ddtable("tccom001"), nullptr);
}

TEST_F(DdLookup, ColumnNames) {
    struct Case {
        const char *name;
        bool found;
    };
    // An accepted name is an eight-character table name, a dot and the full column name. A prefix
    // such as "c" does not find "code", a colon does not stand in for the dot, and nothing may
    // follow the column name. The underscore columns are found like the others.
    const Case cases[] = {
        {"tccom001.code", true},       {"tccom001.nums", true},    {"tccom002.ordln", true},
        {"tccom001._index2", true},    {"tccom001._dlock", true},  {"tccom001._compnr", true},
        {"tccom001.Refcntd", true},    {"tccom001.rcd_utc", true}, {"tccom00", false},
        {"tccom001", false},           {"tccom001x", false},       {"tccom001.c", false},
        {"tccom001.abcdefghi", false}, {"tcco1001.code", false},   {"tccomx01.code", false},
        {"tccom001.1abc", false},      {"tccom001.co-de", false},  {"tccom001.nosuch", false},
        {"tccom001:code", false},      {"tccom001.code.x", false},
    };
    for (const Case &c : cases) {
        // A column lookup leaves the error number alone even when it fails on a well-formed name
        // such as "tccom001.nosuch".
        zdb_errno = 4242;
        dd_column *col = ddcolumn(c.name);
        EXPECT_EQ(col != nullptr, c.found) << c.name;
        if (col != nullptr) {
            EXPECT_STREQ(col->full_name, c.name);
        }
        EXPECT_EQ(zdb_errno, 4242) << c.name;
    }
    EXPECT_EQ(ddcolumn(nullptr), nullptr);
    dd_column *nums = ddcolumn("tccom001.nums");
    EXPECT_EQ(nums->depth, 3);
    // The size covers the whole array: 12 bytes over 3 elements is 4 bytes an element. Code that
    // steps through the elements has to divide first.
    EXPECT_EQ(nums->size / nums->depth, 4);
    dd_column *ordln = ddcolumn("tccom002.ordln");
    EXPECT_EQ(names(ordln->children),
              (std::vector<std::string>{"tccom002.order", "tccom002.line"}));
    // lookup_ddtable takes a column's full name too and goes by the table part in front of the
    // dot.
    EXPECT_EQ(lookup_ddtable("tccom002.ordln"), ddtable("tccom002"));
    // Eight characters of table name and the terminator.
    char buffer[9];
    EXPECT_STREQ(table_name_of(buffer, "tccom002.ordln"), "tccom002");
    // With a null buffer the result lies in storage the caller did not supply.
    EXPECT_STREQ(table_name_of(nullptr, "tccom003.x"), "tccom003");
}

// Every column of every sample table, found through the last-hit path (same table again and
// again) and through the hash (the last hit forgotten before each lookup), agrees with a plain
// scan of the table's columns.
TEST_F(DdLookup, LastHitAndHashPathsGiveTheSameAnswers) {
    const char *tables[] = {"tccom001", "tccom002", "tccom003"};
    for (const char *tn : tables) {
        dd_table *t = ddtable(tn);
        ASSERT_NE(t, nullptr);
        for (int i = 0; i < t->column_count; ++i) {
            const char *full = t->columns[i].full_name;
            dd_column *scan = nullptr;
            // Compares from offset 9, past the eight characters of the table name and the dot.
            for (int j = 0; j < t->column_count; ++j)
                if (std::strcmp(t->columns[j].full_name + 9, full + 9) == 0) scan = &t->columns[j];
            // The table was the last one looked up, either by ddtable above or by the previous
            // round's final ddcolumn, so this call can take the short path.
            dd_column *last_hit = ddcolumn(full);
            init_dd_mode(1);  // forgets the last table
            dd_column *hashed = ddcolumn(full);
            // These compare pointers, not names: both paths must hand out the very entry in the
            // table's own column array, not an equal copy.
            EXPECT_EQ(last_hit, scan) << full;
            EXPECT_EQ(hashed, scan) << full;
        }
    }
    // Alternating tables never use a stale last hit.
    for (int round = 0; round < 3; ++round)
        for (const char *tn : tables) EXPECT_STREQ(ddtable(tn)->name, tn);
}

TEST_F(DdLookup, KeysAndColumnLists) {
    dd_table *cust = ddtable("tccom001");
    dd_table *ord = ddtable("tccom002");
    ASSERT_NE(cust, nullptr);
    ASSERT_NE(ord, nullptr);
    // Keys are found by their number, which starts at 1, not by a position in an array. An unknown
    // number gives null.
    EXPECT_EQ(find_table_key(cust, 2)->number, 2);
    EXPECT_EQ(find_table_key(cust, 3), nullptr);
    EXPECT_EQ(max_key_length(cust), 16);
    // Key 1 is "order" with 4 bytes and "line" with 2, together 6. Key 2 is "cust" with 6 bytes
    // and "order" with 4, so the longest key of the table is 10.
    EXPECT_EQ(key_size(find_table_key(ord, 1)->parts), 6);
    EXPECT_EQ(max_key_length(ord), 10);

    // The lists are written into this array with a closing null, so it needs room for one pointer
    // more than the columns listed.
    dd_column *cols[64];
    EXPECT_EQ(names(primary_key_columns(cols, ord)),
              (std::vector<std::string>{"tccom002.order", "tccom002.line"}));
    // The combined column "ordln" is not in the list; its children stand there themselves.
    EXPECT_EQ(names(dd_sorted_columns(cols, ord)),
              (std::vector<std::string>{"tccom002.order", "tccom002.line", "tccom002.cust",
                                        "tccom002.raw", "tccom002.memo", "tccom002.opts",
                                        "tccom002.qty"}));
    // A null first argument makes the function allocate the list, which the caller then releases
    // with al_free.
    dd_column **fresh = dd_sorted_columns(nullptr, ord);  // a block of the caller's
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(names(fresh).size(), 7u);
    al_free(fresh);

    // A combined column whose second child is not active in the database.
    DdTableDump t("tckpc001");
    // inactive() applies to the column added just before it, here "bb".
    t.column("aa", "tccode")
        .column("bb", "tccode")
        .inactive()
        .column("cc", "tccode")
        .combined("abc", {"aa", "bb", "cc"})
        .combined("ca", {"cc", "aa"})
        .key(1, {"abc"});
    // The dump has to be written before the first lookup of its table, which would otherwise find
    // nothing.
    dd().write(t);
    dd_column *abc = ddcolumn("tckpc001.abc");
    ASSERT_NE(abc, nullptr);
    dd_column *list[] = {abc, nullptr};
    // Replaces the combined column by its children and drops the inactive "bb". The list is
    // allocated here as well, because the first argument is null.
    dd_column **leaves = key_part_columns(nullptr, list);
    EXPECT_EQ(names(leaves), (std::vector<std::string>{"tckpc001.aa", "tckpc001.cc"}));
    al_free(leaves);
    EXPECT_EQ(names(ddcolumn("tckpc001._index1")->children),
              (std::vector<std::string>{"tckpc001.aa", "tckpc001.cc"}));
    // The combined column counts the bytes of its children in the row image: not those of bb.
    EXPECT_EQ(key_size(list), 12);
    EXPECT_EQ(abc->size, 12);
    EXPECT_EQ(abc->offset, 0);
    dd_column *ca = ddcolumn("tckpc001.ca");  // placed at its first child
    // "aa" lies at 0, "bb" leaves a gap at 6, and "cc" lies at 12. The first child of "ca" is
    // "cc", hence offset 12, yet its second child "aa" lies in front of that. The offset and size
    // of a combined column therefore do not describe one block of the row, and its bytes must be
    // reached through its children.
    EXPECT_EQ(ca->offset, 12);
    EXPECT_EQ(ca->size, 12);
    DdTableDump nokey("tcnok001");
    nokey.column("aa", "tccode");
    dd().write(nokey);
    // A table without keys gives null rather than an empty list, even though a buffer was passed.
    EXPECT_EQ(primary_key_columns(cols, ddtable("tcnok001")), nullptr);
}

TEST_F(DdLookup, PackUnpackAndComparePackedKeys) {
    dd_table *ord = ddtable("tccom002");
    ASSERT_NE(ord, nullptr);
    std::vector<unsigned char> a(ord->internal_length, 0), b(ord->internal_length, 0);
    put_be32(a.data(), 5);
    // "line" is a two-byte number at offsets 4 and 5, so its low byte is the second one. "cust"
    // follows at offset 6.
    a[5] = 2;
    std::memcpy(a.data() + 6, "C1    ", 6);
    b = a;
    put_be32(b.data(), 6);
    const dd_key *k1 = find_table_key(ord, 1);
    const dd_key *k2 = find_table_key(ord, 2);
    unsigned char pa[64], pb[64];
    // pack_key returns the position just behind the last byte written, so the packed length is the
    // difference from the start.
    unsigned char *end = pack_key(k1, a.data(), pa);
    ASSERT_EQ(end - pa, 6);
    EXPECT_EQ(std::string(pa, pa + 6), std::string("\0\0\0\5\0\2", 6));
    EXPECT_EQ(pack_key(k2, a.data(), pa) - pa, 10);
    // Packed bytes follow the order of the key's parts, not that of the row: "cust" comes first
    // here although "order" lies in front of it in the row image.
    EXPECT_EQ(std::string(pa, pa + 10), std::string("C1    \0\0\0\5", 10));

    // The filler 0xEE makes a byte that unpacking leaves alone stand out from one that was set to
    // zero.
    std::vector<unsigned char> back(ord->internal_length, 0xEE);
    EXPECT_EQ(unpack_columns(back.data(), pa, k2->parts), pa + 10);
    EXPECT_EQ(std::memcmp(back.data() + 6, "C1    ", 6), 0);
    EXPECT_EQ(std::memcmp(back.data(), a.data(), 4), 0);
    EXPECT_EQ(back[4], 0xEE);  // "line" is not part of key 2

    // Packed again with key 1, because pa still holds key 2.
    pack_key(k1, a.data(), pa);
    pack_key(k1, b.data(), pb);
    // compare_packed moves the pointers it is given, so it works on copies and pa and pb keep
    // marking the starts.
    const unsigned char *ca = pa, *cb = pb;
    EXPECT_LT(compare_packed(&ca, &cb, k1->parts), 0);
    EXPECT_EQ(ca - pa, 4);  // stopped after "order"
    EXPECT_EQ(cb - pb, 4);
    // Both cursors stand on the same key, so no column decides early and the comparison runs
    // through all 6 bytes.
    ca = pa;
    cb = pa;
    EXPECT_EQ(compare_packed(&ca, &cb, k1->parts), 0);
    EXPECT_EQ(ca - pa, 6);
    // The same order taken straight from two row images, without packing. Order 6 in b against
    // order 5 in a gives a positive result.
    EXPECT_GT(compare_by_columns(k1->parts, b.data(), a.data()), 0);
    EXPECT_EQ(compare_by_columns(k2->parts, a.data(), a.data()), 0);
    // For a combined column such as "_index1", compare_column decides by the children.
    EXPECT_LT(compare_column(a.data(), b.data(), find_dd_column(ord, "_index1")), 0);
}

TEST_F(DdLookup, CompareColumnByType) {
    DdTableDump t("tctyp001");
    t.column("bb", "tcbool")
        .column("ii", "tcint")
        .column("ll", "tclong")
        .column("ff", "tcrate")
        .column("dd", "tcamnt")
        .column("ss", "tcname")
        .column("tt", "tcdate")
        .column("kk", "tcutc")
        .column("vv", "tcnum")
        .column("ee", "tcstat")
        .column("pp", "tcopts")
        .column("mm", "tcmemo")
        .column("rr", "tcraw");
    dd().write(t);
    dd_table *tt = ddtable("tctyp001");
    ASSERT_NE(tt, nullptr);
    struct Case {
        const char *column;
        std::string first, second;
        int sign;
    };
    // Builds the stored form of a float with the library's own conversion, so the cases need not
    // spell out its bytes.
    auto f4 = [](double v) {
        unsigned char b[4];
        float_in(v, b);
        return std::string(b, b + 4);
    };
    auto d8 = [](double v) {
        unsigned char b[8];
        double_in(v, b);
        return std::string(b, b + 8);
    };
    const std::string be_minus1("\xff\xff\xff\xff", 4), be_1("\0\0\0\1", 4);
    // Each pair is checked both in a row image and in packed form. A byte is unsigned, so FF is
    // above 01, while the two-byte and four-byte numbers are signed, so FF FF is below 00 01. A
    // text of blanks only counts as empty and is lower even than one that starts with 01, although
    // a plain byte comparison would say the opposite.
    const Case cases[] = {
        {"bb", "\xff", "\x01", 1},  // unsigned byte
        {"ee", "\x02", "\x02", 0},
        {"ii", "\xff\xff", std::string("\0\1", 2), -1},  // signed short
        {"ll", be_minus1, be_1, -1},                     // signed long
        {"tt", be_1, be_minus1, 1},
        {"kk", be_1, be_1, 0},
        {"vv", std::string("\x80\0\0\0", 4), be_1, -1},
        {"pp", be_minus1, be_1, -1},
        {"ff", f4(-1.5), f4(2.0), -1},
        {"dd", d8(3.25), d8(3.0), 1},
        {"ss", "          ", "abc       ", -1},  // an empty first text is lower
        {"ss", "abd       ", "abc       ", 1},
        {"ss",
         std::string("\x01"
                     "bc       "),
         "          ", 1},  // blanks only: empty
        {"mm", "xyz     ", "xyz     ", 0},
        {"rr", std::string("\xff\0\0\0", 4), std::string("\x01\0\0\0", 4), 1},  // unsigned bytes
    };
    for (const Case &c : cases) {
        const dd_column *col = find_dd_column(tt, c.column);
        ASSERT_NE(col, nullptr) << c.column;
        // Guards the copies below, which read col->size bytes from each text. Only the first text
        // is checked, so a new case must give both the same length.
        ASSERT_EQ(c.first.size(), col->size) << c.column;
        std::vector<unsigned char> a(tt->internal_length, 0), b(tt->internal_length, 0);
        std::memcpy(a.data() + col->offset, c.first.data(), col->size);
        std::memcpy(b.data() + col->offset, c.second.data(), col->size);
        const int r = compare_column(a.data(), b.data(), col);
        // Reduces the result to -1, 0 or 1, since only its sign is compared.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.column;
        dd_column *list[] = {const_cast<dd_column *>(col), nullptr};
        unsigned char pa[16], pb[16];
        pack_columns(pa, a.data(), list, 1);
        pack_columns(pb, b.data(), list, 1);
        const unsigned char *ca = pa, *cb = pb;
        const int p = compare_packed(&ca, &cb, list);
        EXPECT_EQ((p > 0) - (p < 0), c.sign) << c.column;
        // With one column in the list the cursor ends behind that column whatever the result was,
        // so a caller can go on with the bytes that follow.
        EXPECT_EQ(ca - pa, col->size) << c.column;
    }
    // Unknown type codes are logged and compare equal.
    ChildResult r = logged([] {
        // Built by hand, as it belongs to no table. The two byte arrays differ, so a result of 0
        // comes from the type and not from equal data.
        dd_column odd{};
        std::strcpy(odd.full_name, "tctyp001.odd");
        odd.type = 0;
        dd_column *list[] = {&odd, nullptr};
        unsigned char x[4] = {1, 2, 3, 4}, y[4] = {4, 3, 2, 1};
        const unsigned char *cx = x, *cy = y;
        std::printf("%d %d %d", compare_column(x, y, &odd), compare_packed(&cx, &cy, list),
                    static_cast<int>(cx - x));
    });
    EXPECT_EQ(r.out, "0 0 0");
    EXPECT_NE(r.err.find("Unknown type in compare_column tctyp001.odd : 00"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("unknown type in compare cols 00"), std::string::npos);
}

TEST_F(DdLookup, DefaultValues) {
    dd_table *cust = ddtable("tccom001");
    dd_table *ord = ddtable("tccom002");
    ASSERT_NE(cust, nullptr);
    ASSERT_NE(ord, nullptr);
    struct Case {
        dd_table *table;
        const char *column;
        std::string text;
    };
    // An array such as "nums" gives the text of one element, not of all three. A combined column
    // has no default text of its own and gives an empty one.
    const Case cases[] = {
        {cust, "name", "nobody    "},
        {cust, "nums", "7"},
        {cust, "amount", "1.500000"},
        {cust, "status", "1"},
        {cust, "descr", "x         "},  // one language's text, without its status byte
        {cust, "created", "0"},
        {cust, "_index1", ""},
        {ord, "raw", std::string("\xAB\xCD\xEF\0", 4)},
        {ord, "qty", "7"},
    };
    for (const Case &c : cases) {
        char buffer[64];
        const int n =
            default_text(c.table, buffer, sizeof buffer, find_dd_column(c.table, c.column));
        // Uses the returned length and not the terminator, because the text of a raw column can
        // hold a zero byte, as AB CD EF 00 does.
        EXPECT_EQ(std::string(buffer, n), c.text) << c.column;
    }
    char small[4];
    // A buffer of 4 bytes takes 3 characters and the terminator. The result is the length stored,
    // not the 10 characters of the full default.
    EXPECT_EQ(default_text(cust, small, sizeof small, find_dd_column(cust, "name")), 3);
    EXPECT_STREQ(small, "nob");

    // fill_default into a row image.
    std::vector<unsigned char> row(cust->internal_length, 0xEE);
    // The column holds three texts of 10 bytes, each followed by a byte 7F, in all 33 bytes from
    // offset 28 up to 61. The 12 characters given are cut to 10 and repeated for each text.
    fill_default(row.data(), find_dd_column(cust, "descr"), "Hello world!");
    EXPECT_EQ(std::string(row.begin() + 28, row.begin() + 61),
              "Hello worl\x7f"
              "Hello worl\x7f"
              "Hello worl\x7f");
    fill_default(row.data(), find_dd_column(cust, "name"), "");
    EXPECT_EQ(std::string(row.begin() + 6, row.begin() + 16), std::string(10, ' '));
    // Leading blanks are skipped and reading stops at the "x", which leaves -2, or FF FF FF FE.
    // The value goes into each of the three elements.
    fill_default(row.data(), find_dd_column(cust, "nums"), "  -2x");
    EXPECT_EQ(std::string(row.begin() + 16, row.begin() + 28),
              std::string("\xff\xff\xff\xfe\xff\xff\xff\xfe\xff\xff\xff\xfe", 12));
    fill_default(row.data(), find_dd_column(cust, "created"), "abc");  // no digits: 0
    EXPECT_EQ(std::string(row.begin() + 61, row.begin() + 65), std::string(4, '\0'));
    std::vector<unsigned char> orow(ord->internal_length, 0xEE);
    fill_default(orow.data(), find_dd_column(ord, "raw"), "1");  // fewer digits than bytes
    EXPECT_EQ(std::string(orow.begin() + 12, orow.begin() + 16), std::string(4, '\0'));
    // Ten digits make five bytes, but the column has four: 05 is dropped and the byte behind the
    // column keeps its filler.
    fill_default(orow.data(), find_dd_column(ord, "raw"), "0102030405");  // more than fit
    EXPECT_EQ(std::string(orow.begin() + 12, orow.begin() + 17), std::string("\1\2\3\4\xEE", 5));

    // A single value of type 10 has no default: logged, nothing written.
    ChildResult r = logged([] {
        dd_column v{};
        v.type = DD_TYPE_V;
        v.size = 4;
        v.depth = 1;
        unsigned char buf[4] = {9, 9, 9, 9};
        fill_default(buf, &v, "5");
        std::printf("%d%d%d%d", buf[0], buf[1], buf[2], buf[3]);
    });
    EXPECT_EQ(r.out, "9999");
    // The log gives the type code in octal, where 012 is 10.
    EXPECT_NE(r.err.find("(2) unknown type in fill_default 012"), std::string::npos) << r.err;
}

// Columns not active in the database have no bytes of the row image: one in the middle leaves
// a gap, one at the end lies where the delayed-lock and company-number bytes are. Nothing copies
// their bytes into or out of a row, and their defaults come from their own default texts.
TEST_F(DdLookup, InactiveColumnsTakeNoBytesOfTheRowImage) {
    DdTableDump t("tcina001");
    t.column("code", "tccode")
        .column("mid", "tcint")
        .inactive()
        .def("9")
        .column("qty", "tclong")
        .def("5")
        .column("note", "tcname")
        .inactive()
        .def("gone")
        .key(1, {"code"})
        .key(2, {"code", "note", "qty"})
        .a_section({"code", "mid", "qty", "note"});
    dd().write(t);
    dd_table *tab = ddtable("tcina001");
    ASSERT_NE(tab, nullptr);
    // Active columns, _dlock and _compnr keep their places.
    EXPECT_EQ(tab->real_length, 12);
    // 12 bytes up to the end of "qty", 4 for "_dlock" and 2 for "_compnr" make 18. The inactive
    // "note" adds nothing.
    EXPECT_EQ(tab->internal_length, 18);
    // "code" ends at 6, and the two bytes that "mid" would take stay as a gap, so "qty" starts at
    // 8.
    EXPECT_EQ(find_dd_column(tab, "qty")->offset, 8);
    EXPECT_EQ(find_dd_column(tab, "_dlock")->offset, 12);
    EXPECT_EQ(find_dd_column(tab, "_compnr")->offset, 16);
    dd_column *note = find_dd_column(tab, "note");
    dd_column *mid = find_dd_column(tab, "mid");
    ASSERT_NE(note, nullptr);
    ASSERT_NE(mid, nullptr);

    // The default row: nothing of the inactive columns, the company number 0xFFFF.
    EXPECT_EQ(std::string(tab->default_row, tab->default_row + tab->internal_length),
              std::string("      \0\0\0\0\0\5\0\0\0\0\xff\xff", 18));
    struct Default {
        const dd_column *column;
        std::string text;
    };
    for (const Default &d : {Default{note, "gone      "}, Default{mid, "9"}}) {
        char buffer[32];
        const int n = default_text(tab, buffer, sizeof buffer, d.column);
        // A negative length would turn into a huge size in the string constructor, so it is taken
        // as 0 and shows up as a failed comparison.
        EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), d.text) << d.column->full_name;
    }
    // The runs of the "A" section leave them out.
    std::vector<int> runs;
    // The runs are pairs of offset and length, and a length of 0 ends them. Here they are 6 bytes
    // at 0 for "code" and 4 bytes at 8 for "qty".
    for (const uint16_t *r = tab->column_runs; r[1] != 0; r += 2) runs.insert(runs.end(), r, r + 2);
    EXPECT_EQ(runs, (std::vector<int>{0, 6, 8, 4}));

    // Keys count, pack, unpack and compare only the bytes of the row image.
    const dd_key *k2 = find_table_key(tab, 2);
    // 6 bytes of "code" and 4 of "qty". The 10 bytes of "note", the part between them, are not
    // counted.
    EXPECT_EQ(key_size(k2->parts), 10);
    EXPECT_EQ(max_key_length(tab), 10);
    EXPECT_EQ(find_dd_column(tab, "_index2")->size, 10);
    // "note" would reach from offset 12 to 22, past the 18 bytes of the row. The extra bytes catch
    // a copy that runs over the end.
    const size_t guard = 32;
    std::vector<unsigned char> a(tab->internal_length + guard, 0xAA);
    std::memcpy(a.data(), "K1    ", 6);
    put_be32(a.data() + 8, 77);
    unsigned char packed[64];
    ASSERT_EQ(pack_key(k2, a.data(), packed) - packed, 10);
    EXPECT_EQ(std::string(packed, packed + 10), std::string("K1    \0\0\0\x4d", 10));
    std::vector<unsigned char> back(tab->internal_length + guard, 0x55);
    EXPECT_EQ(unpack_columns(back.data(), packed, k2->parts), packed + 10);
    // Checks everything from offset 12 on, the guard included: unpacking has to step over "note"
    // without using up packed bytes or writing to the row.
    EXPECT_EQ(std::string(back.begin() + 12, back.end()),
              std::string(tab->internal_length + guard - 12, '\x55'));
    std::vector<unsigned char> b = a;
    b[12] = 0;  // differs only where the inactive last column would lie
    b[17] = 0;
    EXPECT_EQ(compare_column(a.data(), b.data(), note), 0);
    EXPECT_EQ(compare_by_columns(k2->parts, a.data(), b.data()), 0);
    unsigned char other[64];
    ASSERT_EQ(pack_key(k2, b.data(), other) - other, 10);
    const unsigned char *ca = packed, *cb = other;
    EXPECT_EQ(compare_packed(&ca, &cb, k2->parts), 0);
    EXPECT_EQ(ca - packed, 10);

    // fill_default writes nothing for them; _compnr keeps its bytes.
    std::vector<unsigned char> row(tab->internal_length + guard, 0xAA);
    fill_default(row.data(), note, "x");
    fill_default(row.data(), mid, "3");
    // Compares the whole buffer with its filler, so a write anywhere in the row or in the guard
    // would show.
    EXPECT_EQ(row, std::vector<unsigned char>(tab->internal_length + guard, 0xAA));
    fill_default(row.data(), find_dd_column(tab, "_compnr"), "7");
    EXPECT_EQ(row[16], 0);
    EXPECT_EQ(row[17], 7);
    dd_column *compnr[] = {find_dd_column(tab, "_compnr"), nullptr};
    // "_compnr" lies within the range that "note" would cover and is still filled and packed. What
    // is left out depends on the column being inactive, not on its offset.
    EXPECT_EQ(pack_columns(packed, row.data(), compnr, 1) - packed, 2);
}

TEST_F(DdLookup, ReferencePaths) {
    dd_table *cust = ddtable("tccom001");
    dd_table *ord = ddtable("tccom002");
    dd_table *notes = ddtable("tccom003");
    ASSERT_NE(cust, nullptr);
    ASSERT_NE(ord, nullptr);
    ASSERT_NE(notes, nullptr);
    // Receives the references of the chain in order, starting at the column's own table. The
    // result says how many there are, so entries beyond that count are not part of the answer.
    dd_reference *out[16] = {};
    // A direct reference: notes.cust leads to customers.
    dd_column *ncust[] = {find_dd_column(notes, "cust"), nullptr};
    EXPECT_EQ(find_reference_path(notes, cust->key_column, ncust, out, 1), 1);
    EXPECT_STREQ(out[0]->from_name, "tccom003.cust");
    // notes.ordref leads to orders, whose cust leads to customers: taken as found with flag 0;
    // asked for the shortest chain, the table's other referencing column gets there directly.
    dd_column *nref[] = {find_dd_column(notes, "ordref"), nullptr};
    EXPECT_EQ(find_reference_path(notes, cust->key_column, nref, out, 0), 2);
    EXPECT_STREQ(out[0]->from_name, "tccom003.ordref");
    EXPECT_STREQ(out[1]->from_name, "tccom002.cust");
    // With flag 1 the chain may start at a column other than the one passed in: "ordref" was asked
    // for, yet the result leaves from "cust".
    EXPECT_EQ(find_reference_path(notes, cust->key_column, nref, out, 1), 1);
    EXPECT_STREQ(out[0]->from_name, "tccom003.cust");
    // A child of the referencing combined column starts from that combined column.
    dd_column *norder[] = {find_dd_column(notes, "order"), nullptr};
    EXPECT_EQ(find_reference_path(notes, ord->key_column, norder, out, 1), 1);
    EXPECT_STREQ(out[0]->from_name, "tccom003.ordref");
    // Nothing leads from customers to notes.
    dd_column *code[] = {find_dd_column(cust, "code"), nullptr};
    // No path is reported as -1, not as a chain of length 0.
    EXPECT_EQ(find_reference_path(cust, notes->key_column, code, out, 1), -1);
}

TEST_F(DdLookup, DictionaryIdentity) {
    // Runs in a child because it changes the environment, which would otherwise carry over into
    // the tests that follow.
    ChildResult r = run_in_child([] {
        unsetenv("KHU_REM");
        std::printf("%s", dictionary_identity());
    });
    // Starts out empty, so the expected text is still well defined if the host name cannot be
    // read.
    char host[257] = "";
    gethostname(host, sizeof host);
    std::string expect = std::string(get_khu()) + "@" + host;
    // Only the user and host part is put in lower case; the al_pacc() text is added afterwards as
    // it stands. The cast is needed because tolower is undefined for negative character values.
    for (char &c : expect) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Without a value the identity still ends in the separating blank.
    const char *pacc = al_pacc();
    EXPECT_EQ(r.out, expect + " " + (pacc != nullptr ? pacc : ""));
    r = run_in_child([] {
        setenv("KHU_REM", "remhost!/khu", 1);
        // Both calls are made before anything is printed, so the second must neither spoil the
        // text returned by the first nor add to it. The value of KHU_REM takes the place of the
        // whole user and host part.
        std::printf("%s|%s", dictionary_identity(), dictionary_identity());
    });
    const std::string rem = std::string("remhost!/khu ") + (pacc != nullptr ? pacc : "");
    EXPECT_EQ(r.out, rem + "|" + rem);
}
