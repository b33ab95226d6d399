// Loading the dictionary from its dumps: the records of the sample tables, domains, the
// dictionary modes, the links between referencing tables, and refused dumps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbclient/qpd_dict.h"
#include "dbclient/qpd_load.h"
#include "platform/al_resource.h"
#include "platform/al_resource_general.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "support/build_tree.h"
#include "support/child_process.h"
#include "support/dd_fixture.h"
#include "zdb_dd.h"
#include "zdb_errno.h"
#include "zdb_numbers.h"

using namespace zdbtest;

namespace {

// The sample dictionary is built once per suite and then shared, both on disk and in this process.
// What one test loads stays cached for the next, so tests that write dumps use table names or
// packages of their own, or do their loading in a child process.
class DdLoad : public ::testing::Test {
  protected:
    // Builds the sample dumps before the first test body runs, because several tests look up
    // tables and domains without calling dd() themselves.
    static void SetUpTestSuite() { dd_sample_dictionary(); }
    const DdFixture &dd() { return dd_sample_dictionary(); }
};

// Walks a null-terminated pointer list. A null list gives an empty vector, so a list that was not
// built fails the comparison instead of crashing the test.
std::vector<std::string> names(dd_column *const *list) {
    std::vector<std::string> out;
    for (; list != nullptr && *list != nullptr; ++list) out.push_back((*list)->full_name);
    return out;
}

// The length is explicit because row data contains zero bytes. Expected values with zeros need a
// length too, since a plain literal would stop at the first one.
std::string bytes(const unsigned char *p, int n) {
    return std::string(p, p + n);
}

// Runs `body` in a child with the logger writing to standard error; returns what it wrote.
ChildResult logged(const std::function<void()> &body) {
    // The logger is redirected inside the child, so the setting and whatever `body` loads into the
    // dictionary are gone when the child ends.
    return run_in_child([&] {
        log_set_progname("ddtest", LOG_TO_STDERR, 0, 1);
        body();
    });
}

}  // namespace

TEST_F(DdLoad, CustomersRecordLayout) {
    dd_table *t = ddtable("tccom001");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, "tccom001");
    EXPECT_STREQ(t->header_text_u, "CUST-U");
    EXPECT_STREQ(t->header_text_d, "CUST-D");
    EXPECT_EQ(t->mode_flags, DD_MODE_NORMAL | DD_TABLE_MULTILANG);
    // 9 dump columns, _dlock, _compnr and one key column per key; sorted by the column part.
    ASSERT_EQ(t->column_count, 13);
    // Each key adds one column of its own: 9 + 2 + 2 = 13 columns for two keys.
    EXPECT_EQ(t->key_count, 2);
    std::vector<std::string> order;
    // Skips the eight characters of "tccom001" and the dot. The order is plain byte order, so
    // "Refcntd" comes before the names with an underscore, and those before the lower-case names.
    for (int i = 0; i < t->column_count; ++i) order.push_back(t->columns[i].full_name + 9);
    EXPECT_EQ(order, (std::vector<std::string>{"Refcntd", "_compnr", "_dlock", "_index1", "_index2",
                                               "amount", "code", "created", "descr", "name", "nums",
                                               "rcd_utc", "status"}));
    // The stored part ends with Refcntd at 78 + 4 = 82. The internal length adds _dlock (4 bytes)
    // and _compnr (2 bytes) behind it, which gives 88.
    EXPECT_EQ(t->real_length, 82);
    EXPECT_EQ(t->internal_length, 88);

    struct Expect {
        const char *name;
        int offset, size, depth, type, flags;
    };
    // Columns are packed without alignment, so each plain column starts where the previous one
    // ends: code 0 + 6, name 6 + 10, nums at 16. The size covers the whole array, 3 * 4 = 12 for
    // nums. The two index columns own no bytes: they start at offset 0 and their size is the sum
    // of their parts, 10 + 6 = 16 for _index2.
    const Expect cases[] = {
        {"code", 0, 6, 1, DD_TYPE_STRING, 0},
        {"name", 6, 10, 1, DD_TYPE_STRING, 0},
        {"nums", 16, 12, 3, DD_TYPE_LONG, DD_COL_ARRAY},
        {"descr", 28, 33, 3, DD_TYPE_STRING, DD_COL_MULTILANG},  // 3 languages of 10 + status
        {"created", 61, 4, 1, DD_TYPE_DATE, 0},
        {"rcd_utc", 65, 4, 1, DD_TYPE_UTC, 0},
        {"amount", 69, 8, 1, DD_TYPE_DOUBLE, 0},
        {"status", 77, 1, 1, DD_TYPE_ENUM, DD_COL_MARKED},
        {"Refcntd", 78, 4, 1, DD_TYPE_LONG, 0},
        {"_dlock", 82, 4, 1, DD_TYPE_LONG, DD_COL_INACTIVE},
        {"_compnr", 86, 2, 1, DD_TYPE_SHORT, DD_COL_INACTIVE},
        {"_index1", 0, 6, 1, DD_TYPE_COMBINED, DD_COL_KEY},
        {"_index2", 0, 16, 1, DD_TYPE_COMBINED, DD_COL_KEY},
    };
    for (const Expect &e : cases) {
        SCOPED_TRACE(e.name);
        // The lookup takes the column part alone, without the table prefix that full_name carries.
        dd_column *c = find_dd_column(t, e.name);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->offset, e.offset);
        EXPECT_EQ(c->size, e.size);
        EXPECT_EQ(c->depth, e.depth);
        EXPECT_EQ(c->type, e.type);
        EXPECT_EQ(c->flags, e.flags);
        // flags_low repeats the low byte of flags, so the two have to be changed together.
        EXPECT_EQ(c->flags_low, e.flags & 0xFF);
    }
    // _dlock and _compnr are not in the dump. The loader adds them with built-in domains, whose
    // package is "__" rather than that of the table.
    EXPECT_STREQ(find_dd_column(t, "_dlock")->domain->name, "Dom.dlock");
    EXPECT_EQ(std::string(find_dd_column(t, "_compnr")->domain->package, 2), "__");
    EXPECT_EQ(find_dd_column(t, "_compnr")->domain->digits_before, 6);
    // The children keep the order of the key definition, name before code, and not the sorted
    // order of the column array. Key comparison and packing depend on this.
    EXPECT_EQ(names(find_dd_column(t, "_index2")->children),
              (std::vector<std::string>{"tccom001.name", "tccom001.code"}));
    EXPECT_EQ(t->key_column, find_dd_column(t, "code"));
    EXPECT_EQ(t->rcd_utc_column, find_dd_column(t, "rcd_utc"));
    EXPECT_EQ(t->refcnt_delete_column, find_dd_column(t, "Refcntd"));
    // A special column that the table does not have leaves its pointer null, so code using these
    // pointers has to test them first.
    EXPECT_EQ(t->refcnt_update_column, nullptr);
    EXPECT_EQ(t->column_groups, nullptr);
    EXPECT_EQ(t->s_columns, nullptr);
    // Without an "A" section the runs cover the active columns except the reference counter.
    EXPECT_EQ(t->column_runs[0], 0);
    // The runs are pairs of offset and length. The first pair is 0 and 78, which ends just before
    // Refcntd at offset 78, and a pair with length 0 closes the list.
    EXPECT_EQ(t->column_runs[1], 78);
    EXPECT_EQ(t->column_runs[3], 0);

    ASSERT_EQ(t->key_count, 2);
    // Key numbers count from 1 while the array counts from 0, so key 1 is keys[0].
    EXPECT_EQ(t->keys[0].number, 1);
    EXPECT_EQ(t->keys[0].active, 1);
    EXPECT_EQ(t->keys[0].duplicates, 0);
    EXPECT_EQ(t->keys[1].duplicates, 1);
    EXPECT_EQ(names(t->keys[1].parts),
              (std::vector<std::string>{"tccom001.name", "tccom001.code"}));

    // Default row: every default in place, the company number 0xFFFF.
    const unsigned char *row = t->default_row;
    // Short string defaults are padded with blanks to the column size: six letters and four blanks
    // make 10 bytes.
    EXPECT_EQ(bytes(row + 6, 10), "nobody    ");
    // One default fills the whole array: 7 is stored three times as a four-byte number with the
    // most significant byte first.
    EXPECT_EQ(bytes(row + 16, 12), std::string("\0\0\0\7\0\0\0\7\0\0\0\7", 12));
    // Each language takes 11 bytes, 10 of text and one status byte. The first starts at 28 and the
    // third at 28 + 2 * 11 = 50, and both hold the same default.
    EXPECT_EQ(bytes(row + 28, 11), "x         \x7f");
    EXPECT_EQ(bytes(row + 50, 11), "x         \x7f");
    // The value at offset 69 is not aligned and is in row format, so it is read through double_out
    // and not through a pointer cast.
    EXPECT_DOUBLE_EQ(double_out(row + 69), 1.5);
    EXPECT_EQ(row[77], 1);
    // The company number occupies the two bytes at 86, behind the stored part that ends at 82.
    EXPECT_EQ(row[86], 0xFF);
    EXPECT_EQ(row[87], 0xFF);

    ASSERT_EQ(t->referrer_count, 2);
    EXPECT_STREQ(t->referrers[0].referrer_name, "tccom002.cust");
    // 0x2A is 2 | (2 << 2) | (1 << 5), the coding of "1cr". The same value is expected in the
    // matching reference of tccom002.
    EXPECT_EQ(t->referrers[0].flags, 0x2A);
    EXPECT_STREQ(t->referrers[1].referrer_name, "tccom003.cust");
    EXPECT_EQ(t->referrers[1].flags, 2 | (2 << 2) | (3 << 5));  // "1cn"
}

TEST_F(DdLoad, OrdersCombinedColumnsGroupsAndSections) {
    dd_table *t = ddtable("tccom002");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->mode_flags, DD_MODE_NORMAL);
    EXPECT_EQ(t->real_length, 44);  // "inact" is not stored; "qty" after it is
    dd_column *ordln = find_dd_column(t, "ordln");
    ASSERT_NE(ordln, nullptr);
    EXPECT_EQ(ordln->type, DD_TYPE_COMBINED);
    // A combined column has no storage of its own. It starts at its first child and its size is
    // the sum of its children.
    EXPECT_EQ(ordln->offset, 0);
    EXPECT_EQ(ordln->size, 6);
    EXPECT_EQ(names(ordln->children),
              (std::vector<std::string>{"tccom002.order", "tccom002.line"}));
    // Being part of a combined column and being listed in the "A" section are separate flags, and
    // one column can carry both.
    EXPECT_EQ(find_dd_column(t, "order")->flags, DD_COL_CHILD | DD_COL_IN_A);
    EXPECT_EQ(find_dd_column(t, "inact")->flags, DD_COL_INACTIVE);
    EXPECT_EQ(find_dd_column(t, "cust")->flags, DD_COL_REFERENCING | DD_COL_IN_A);
    EXPECT_EQ(find_dd_column(t, "opts")->type, DD_TYPE_SET);
    EXPECT_EQ(find_dd_column(t, "memo")->type, DD_TYPE_MBSTRING);

    // Key 1 is the combined column: its key column lists the leaves.
    dd_column *k1 = find_dd_column(t, "_index1");
    EXPECT_EQ(names(k1->children), (std::vector<std::string>{"tccom002.order", "tccom002.line"}));
    EXPECT_EQ(k1->size, 6);
    EXPECT_EQ(t->key_column, ordln);
    EXPECT_EQ(find_dd_column(t, "_index2")->size, 10);

    // Groups: the two of the dump, then each other active stored column on its own.
    auto index = [&](const char *n) { return find_dd_column(t, n) - t->columns; };
    // The array is a flat list of counts and column indexes. The first number is the count of
    // groups, and each group follows as its own count and then its columns, given as positions in
    // the sorted column array.
    ASSERT_NE(t->column_groups, nullptr);
    // Thirteen numbers in total: one for the group count, 3 + 3 for the two groups of two columns,
    // and 2 + 2 + 2 for the three single ones.
    std::vector<int> groups(t->column_groups, t->column_groups + 13);
    EXPECT_EQ(groups,
              (std::vector<int>{5, 2, (int)index("order"), (int)index("line"), 2,
                                (int)index("cust"), (int)index("raw"), 1, (int)index("memo"), 1,
                                (int)index("opts"), 1, (int)index("qty")}));
    // The "A" section gives one run of 12 bytes.
    EXPECT_EQ(std::vector<int>(t->column_runs, t->column_runs + 4),
              (std::vector<int>{0, 12, 0, 0}));
    EXPECT_EQ(names(t->s_columns), (std::vector<std::string>{"tccom002.cust", "tccom002.qty"}));

    ASSERT_EQ(t->reference_count, 1);
    const dd_reference &r = t->references[0];
    // A reference points back into its own table: `column` is an element of that table's column
    // array and `table` is the referencing table, while the referenced side is kept by name in
    // to_name.
    EXPECT_EQ(r.column, find_dd_column(t, "cust"));
    EXPECT_EQ(r.table, t);
    EXPECT_STREQ(r.from_name, "tccom002.cust");
    EXPECT_STREQ(r.to_name, "tccom001.code");
    EXPECT_STREQ(r.error_text, "nocust");
    EXPECT_EQ(r.flags, 0x2A);  // "1cr": 2 | (2 << 2) | (1 << 5)

    // Raw default from hex digits, short array default.
    EXPECT_EQ(bytes(t->default_row + 12, 4), std::string("\xAB\xCD\xEF\0", 4));
    // The short array at offset 38 holds 7 in three two-byte elements, most significant byte
    // first, and ends at 44, the real length of the record.
    EXPECT_EQ(bytes(t->default_row + 38, 6), std::string("\0\7\0\7\0\7", 6));
}

TEST_F(DdLoad, NotesCombinedReferenceAndKeyColumnLine) {
    dd_table *t = ddtable("tccom003");
    ASSERT_NE(t, nullptr);
    // DD_COL_REFERENCING is set on the combined column that carries the reference. Its part
    // "order" gets DD_COL_REF_CHILD instead, so a search for references does not take the part for
    // a reference of its own.
    EXPECT_EQ(find_dd_column(t, "order")->flags, DD_COL_CHILD | DD_COL_REF_CHILD);
    EXPECT_EQ(find_dd_column(t, "ordref")->flags, DD_COL_REFERENCING);
    EXPECT_EQ(t->key_column, find_dd_column(t, "order"));
    ASSERT_EQ(t->reference_count, 2);
    EXPECT_STREQ(t->references[0].from_name, "tccom003.cust");  // sorted by column
    // The value is 0x6A, the same as in the second referrer entry of tccom001, so both ends of a
    // link can be compared by their flags.
    EXPECT_EQ(t->references[0].flags, 2 | (2 << 2) | (3 << 5));
    EXPECT_STREQ(t->references[1].from_name, "tccom003.ordref");
    // 1 | 4 | 32 = 0x25, which differs from "1cr" in the first two fields only.
    EXPECT_EQ(t->references[1].flags, 1 | (1 << 2) | (1 << 5));
    EXPECT_STREQ(t->references[1].error_text, "noord");
}

// The mode text is coded position by position. The first character gives bits 0 and 1: "0" is 1,
// "1" is 2, and "x" falls to 3. The second gives bits 2 to 4 and the third bits 5 to 7, with 5 for
// an unknown letter such as "z".
TEST_F(DdLoad, ReferenceFlagCoding) {
    struct Case {
        const char *mode;
        uint16_t flags;
    };
    // With one character the two action fields stay 0. Once the second is present, an absent third
    // one is coded as 5, so "1r" gives 2 | 4 | 160 = 0xA6. The trailing "01" of the last case adds
    // 0x1100 above the three fields.
    const Case cases[] = {
        {"1cr", 0x2A},
        {"0", 1},
        {"x", 3},
        {"1", 2},
        {"1r", 2 | 4 | (5 << 5)},
        {"0tn", 1 | (4 << 2) | (3 << 5)},
        {"1zz01", 2 | (5 << 2) | (5 << 5) | 0x100 | 0x1000},
    };
    for (const Case &c : cases) EXPECT_EQ(dd_reference_flags(c.mode), c.flags) << c.mode;
}

TEST_F(DdLoad, EnumerationSetAndPlainDomains) {
    dd_domain *st = find_domain("tcstat");
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->type, DD_TYPE_ENUM);
    EXPECT_EQ(st->length, 1);
    // The languages form a linked list in the order of the dump, one node per language, and the
    // language is kept as a character, '2' and not 2.
    const dd_enum_language *l2 = st->enum_languages;
    ASSERT_NE(l2, nullptr);
    const dd_enum_language *l3 = l2->next;
    ASSERT_NE(l3, nullptr);
    EXPECT_EQ(l3->next, nullptr);
    EXPECT_EQ(l2->language, '2');
    EXPECT_EQ(l3->language, '3');
    // Both languages have the same number of entries, so one index finds the same constant in
    // either list.
    ASSERT_EQ(l2->entry_count, 4);
    ASSERT_EQ(l3->entry_count, 4);
    EXPECT_STREQ(l2->entries[2].constant, "hold");
    // For an enumeration the value is the number of the constant, counted from 1, so the entry at
    // index 2 has value 3.
    EXPECT_EQ(l2->entries[2].value, 3u);
    EXPECT_STREQ(l2->entries[2].description, "On~hold");  // escaped "~" inside a field
    EXPECT_STREQ(l3->entries[2].description, "Halt\\");   // escaped backslash
    EXPECT_STREQ(l3->entries[0].constant, "open");
    // Two empty descriptions.
    EXPECT_STREQ(l3->entries[3].constant, "void");
    EXPECT_STREQ(l2->entries[3].description, "");
    EXPECT_STREQ(l3->entries[3].description, "");
    // The longest text is measured after the escapes are removed: "On~hold" has 7 characters, and
    // the text ending in one backslash has 5 in the other language.
    EXPECT_EQ(l2->max_text_length, 7);
    EXPECT_EQ(l3->max_text_length, 5);

    dd_domain *op = find_domain("tcopts");
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->type, DD_TYPE_SET);
    const dd_enum_language *o2 = op->enum_languages;
    ASSERT_NE(o2, nullptr);
    ASSERT_NE(o2->next, nullptr);
    ASSERT_EQ(o2->entry_count, 3);
    ASSERT_EQ(o2->next->entry_count, 3);
    // In a set, constant n becomes the bit 1 << (n - 1), so the values are 1, 2 and 4 and can be
    // combined in one number.
    EXPECT_EQ(o2->entries[0].value, 1u);
    EXPECT_EQ(o2->entries[1].value, 2u);
    EXPECT_EQ(o2->entries[2].value, 4u);  // constant 3 is bit 1 << 2
    // The same description in both languages.
    EXPECT_STREQ(o2->entries[1].description, "Beta");
    EXPECT_STREQ(o2->next->entries[1].description, "Beta");
    EXPECT_STREQ(o2->next->entries[2].description, "C");

    EXPECT_EQ(find_domain("tcbool")->adjust, 1);
    EXPECT_EQ(find_domain("tcbool")->type, DD_TYPE_BYTE);
    EXPECT_EQ(find_domain("tcamnt")->digits_before, 9);
    EXPECT_EQ(find_domain("tcamnt")->digits_after, 2);
    // char_length counts characters and length counts bytes: 2 characters in 8 bytes, four bytes
    // for each.
    EXPECT_EQ(find_domain("tcmemo")->char_length, 2);
    EXPECT_EQ(find_domain("tcmemo")->length, 8);
    EXPECT_EQ(std::string(find_domain("tcname")->package, 2), "tc");
    // Five empty texts for a domain without any.
    const char *texts = find_domain("tcname")->texts;
    // The texts lie one after another, each with its own terminator, so five empty ones are five
    // zero bytes in a row.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(texts[i], '\0');

    // Only the first two letters select the dump. "tcxyz" need not be a domain to get the dump of
    // package "tc".
    dd_domain_dump *dump = load_domain_dump("tcxyz");
    ASSERT_NE(dump, nullptr);
    EXPECT_STREQ(dump->package, "tc");
    EXPECT_EQ(dump->mode_flags, DD_MODE_NORMAL);
    // Strictly rising names mean that the array is sorted and also that no name occurs twice.
    for (int i = 1; i < dump->domain_count; ++i)
        EXPECT_LT(std::strcmp(dump->domains[i - 1].name, dump->domains[i].name), 0);
    EXPECT_EQ(find_domain("tcnone"), nullptr);
    // One letter is too short to name a package, so there is no dump to look for.
    EXPECT_EQ(load_domain_dump("t"), nullptr);
    EXPECT_EQ(load_domain_dump("qq"), nullptr);  // no dump: remembered as empty
    EXPECT_EQ(load_domain_dump("qqa"), nullptr);
}

// Descriptions that repeat another language's text, in any pattern over three languages, load
// as written, and the tables over the package load too.
TEST_F(DdLoad, RepeatedDescriptionsAcrossLanguages) {
    // One row per constant and one column per language. The rows cover a text repeated in
    // neighbouring languages, in the first and last only, in none, and empty texts mixed with the
    // others.
    const std::vector<std::vector<std::string>> rows = {
        {"One", "One", "One"},   {"", "", ""},  {"Same", "Other", "Same"}, {"Same", "Same", "Last"},
        {"First", "Mid", "Mid"}, {"", "x", ""},
    };
    DdDomainDump tr("tr");
    // The type text is a letter followed by the languages: "e234" is an enumeration in languages
    // 2, 3 and 4, and "p23" below is a set in languages 2 and 3.
    tr.domain("trstat", "e234");
    for (size_t i = 0; i < rows.size(); ++i)
        tr.constant(static_cast<int>(i + 1), "c" + std::to_string(i + 1), rows[i]);
    tr.domain("trbits", "p23").constant(1, "both", {"Both", "Both"});
    dd().write(tr);
    DdTableDump t("trrep001");
    t.column("st", "trstat").column("bits", "trbits");
    dd().write(t);

    ChildResult r = logged([] {
        // Cleared first so that the printed 0 shows that a successful load leaves no error code
        // behind.
        zdb_errno = 0;
        std::printf("%s %d\n", ddtable("trrep001") != nullptr ? "loaded" : "refused", zdb_errno);
        for (const char *name : {"trstat", "trbits"}) {
            const dd_domain *d = find_domain(name);
            for (const dd_enum_language *l = d != nullptr ? d->enum_languages : nullptr;
                 l != nullptr; l = l->next) {
                std::printf("%c:", l->language);
                for (int e = 0; e < l->entry_count; ++e)
                    std::printf("[%s]", l->entries[e].description);
                // The maximum is kept per language: 5 for "First" and for "Other", but 4 for
                // language 4, where "Same" and "Last" are the longest.
                std::printf(" %d\n", l->max_text_length);
            }
        }
    });
    EXPECT_EQ(r.out,
              "loaded 0\n"
              "2:[One][][Same][Same][First][] 5\n"
              "3:[One][][Other][Same][Mid][x] 5\n"
              "4:[One][][Same][Last][Mid][] 4\n"
              "2:[Both] 4\n"
              "3:[Both] 4\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(DdLoad, SecondLookupReusesTheRecordWithoutReadingTheDumpAgain) {
    DdTableDump t("tcone001");
    t.column("code", "tccode").key(1, {"code"});
    dd().write(t);
    dd_table *first = ddtable("tcone001");
    ASSERT_NE(first, nullptr);
    // With the dump gone a second read could not succeed, so the same pointer below can only come
    // from the cache.
    ASSERT_EQ(unlink(dd().table_path("tcone001").c_str()), 0);
    ddtable("tccom001");  // another table in between: the hash finds it, not the last hit
    EXPECT_EQ(ddtable("tcone001"), first);
    // Asks again for the table that was looked up last, while the call before it came after a
    // different table.
    EXPECT_EQ(ddtable("tcone001"), first);
}

TEST_F(DdLoad, NewDictionaryModeAndReferrerLoading) {
    DdDomainDump tn("tn");
    // Package "tn" gets a normal and a new domain dump. That is what later makes tnnew003 visible
    // in new mode, although that table has no new dump of its own.
    tn.domain("tnplain", "s", 4);
    dd().write(tn);
    dd().write(tn, true);
    DdTableDump plain("tcnew001");
    plain.column("code", "tccode");
    dd().write(plain);
    DdTableDump both("tcnew002");
    both.column("code", "tccode");
    dd().write(both);
    // write() stores what the builder holds at that moment, so the normal dump has one column and
    // the new dump has two.
    both.column("extra", "tccode");
    dd().write(both, true);
    DdTableDump via_domain("tnnew003");
    via_domain.column("code", "tnplain");
    dd().write(via_domain);

    DdTableDump parent("tcref001");
    parent.column("code", "tccode")
        .key(1, {"code"})
        .referrer("tcref002.pcode", "1cr")
        .referrer("tcref003.pcode", "1cr");
    DdTableDump child("tcref002");
    child.column("pcode", "tccode").ref("tcref001.code", "1cr");
    dd().write(parent);
    dd().write(child);

    ChildResult r = logged([] {
        // Fetched before the mode changes, to be compared with the record of the new mode and
        // again after switching back.
        dd_table *normal2 = ddtable("tcnew002");
        init_dd_mode(3);
        std::printf("query %d\n", dd_mode_query());
        std::printf("plain %s\n", ddtable("tcnew001") == nullptr ? "absent" : "found");
        dd_table *n2 = ddtable("tcnew002");
        // Four columns are "code", "extra" and the added _dlock and _compnr. The record is
        // separate from the normal one, because the two modes keep their own records side by side.
        std::printf("new2 %d %d %s\n", n2 != nullptr ? n2->column_count : -1,
                    n2 != nullptr ? n2->mode_flags : -1, n2 != normal2 ? "own" : "shared");
        dd_table *n3 = ddtable("tnnew003");
        std::printf("new3 %s\n", n3 != nullptr ? "found" : "absent");
        // Returning to mode 1 must give the earlier normal record again and not a fresh copy,
        // since callers may still hold pointers to it.
        init_dd_mode(1);
        std::printf("query %d normal2 %s\n", dd_mode_query(),
                    ddtable("tcnew002") == normal2 ? "same" : "other");
        // An illegal mode is logged. The legal mode 4 set next makes the lookup of a table load
        // its referrers as well.
        init_dd_mode(7);
        init_dd_mode(4);
        dd_table *p = ddtable("tcref001");
        int count = 0;
        dd_reference **refs = referrer_pointers("tcref001", &count);
        // Nothing here asks ddtable for tcref002, so finding it cached and linked shows that
        // loading the parent brought it in. The failed tcref003 leaves its pointer null, and
        // zdb_errno is still 0.
        dd_table *c = dd_cached_table("tcref002");
        std::printf("referrers %d %s %s errno %d\n", count,
                    c != nullptr && refs[0] == &c->references[0] ? "linked" : "unlinked",
                    refs[1] == nullptr ? "null" : "set", zdb_errno);
        std::printf("parent %s\n", p != nullptr ? "found" : "absent");
    });
    EXPECT_EQ(r.out,
              "query 3\nplain absent\nnew2 4 4 own\nnew3 found\nquery 1 normal2 same\n"
              "referrers 2 linked null errno 0\nparent found\n")
        << r.err;
    EXPECT_NE(r.err.find("Illegal dd_mode 7 set."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("DD for tcref003 not found"), std::string::npos) << r.err;
}

// In new mode a table without new content is not found, and asking for it again and again
// leaves nothing behind in the dictionary's memory; once its ".new" dump appears it is found.
TEST_F(DdLoad, UnchangedTablesInNewModeTakeNoMemory) {
    DdTableDump t("tcunc001");
    t.column("code", "tccode")
        .column("name", "tcname")
        .def("someone")
        .column("st", "tcstat")
        .key(1, {"code"})
        .referrer("tcunc002.code", "1cr");
    dd().write(t);
    const std::string new_path = dd().table_path("tcunc001", true);
    unlink(new_path.c_str());  // left by an earlier run
    ChildResult r = run_in_child([&] {
        init_dd_mode(3);
        // A marker value. An unchanged table in new mode counts as an ordinary absence, so the
        // lookup has to leave the error code alone, unlike the 513 for a table without a dump in
        // normal mode.
        zdb_errno = 4242;
        std::printf("first %s %d\n", ddtable("tcunc001") == nullptr ? "absent" : "found",
                    zdb_errno);
        // Measured after the first lookup, so that memory taken once, such as for the domains of
        // the package, does not count as growth.
        const int32_t before = al_group_used_size(DD_MEM_GROUP);
        int found = 0;
        // Repeated 500 times so that even a few bytes left behind per lookup would show in the
        // difference.
        for (int i = 0; i < 500; ++i) found += ddtable("tcunc001") != nullptr;
        // The lookup by column name has to find the table first, so it must be just as free of
        // leftovers.
        found += ddcolumn("tcunc001.code") != nullptr;
        const int32_t after = al_group_used_size(DD_MEM_GROUP);
        std::printf("found %d grew %d errno %d\n", found, static_cast<int>(after - before),
                    zdb_errno);
        // The content equals the normal dump. The presence of the ".new" dump alone makes the
        // table visible, which also shows that the earlier absence was not remembered for good.
        write_file(new_path, t.text());
        dd_table *n = ddtable("tcunc001");
        std::printf("new %s\n", n != nullptr && n->mode_flags == DD_MODE_NEW ? "found" : "absent");
    });
    EXPECT_EQ(r.out, "first absent 4242\nfound 0 grew 0 errno 4242\nnew found\n") << r.err;
}

TEST_F(DdLoad, ReferencesAreLinkedWhicheverTableLoadsFirst) {
    // Tables of their own in every run: the dictionary keeps what an earlier run loaded.
    static int run = 0;
    std::string n[4];
    for (int i = 0; i < 4; ++i) {
        char name[24];
        // Run 0 uses tclnk001 to tclnk004, run 1 tclnk005 to tclnk008. The three digits keep the
        // name at eight characters and repeat after 250 runs.
        std::snprintf(name, sizeof name, "tclnk%03d", (4 * run + i + 1) % 1000);
        n[i] = name;
    }
    ++run;
    DdTableDump parent(n[0]);
    parent.column("code", "tccode").key(1, {"code"}).referrer(n[1] + ".pcode", "1cr");
    DdTableDump child(n[1]);
    child.column("pcode", "tccode").ref(n[0] + ".code", "1cr");
    DdTableDump parent2(n[2]);
    parent2.column("code", "tccode").key(1, {"code"}).referrer(n[3] + ".pcode", "0rr");
    DdTableDump child2(n[3]);
    child2.column("pcode", "tccode").ref(n[2] + ".code", "0rr");
    for (const DdTableDump *d : {&parent, &child, &parent2, &child2}) dd().write(*d);

    int count = -1;
    // Before the parent is loaded there is no pointer array at all. After loading, the array
    // exists and a referrer that is not loaded yet is a null slot in it.
    EXPECT_EQ(referrer_pointers((n[0] + ".code").c_str(), &count), nullptr);  // not cached yet
    // Parent first: its pointer fills in when the child loads.
    ASSERT_NE(ddtable(n[0].c_str()), nullptr);
    // The array is fetched once and read again after the child has loaded. The slot is filled in
    // place, so a caller may keep this pointer across loads.
    dd_reference **refs = referrer_pointers((n[0] + ".code").c_str(), &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(refs[0], nullptr);
    EXPECT_EQ(find_referring_reference(&ddtable(n[0].c_str())->referrers[0]), nullptr);
    dd_table *c = ddtable(n[1].c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(refs[0], &c->references[0]);
    // The search by referrer entry and the pointer array have to agree on the same reference
    // record.
    EXPECT_EQ(find_referring_reference(&ddtable(n[0].c_str())->referrers[0]), &c->references[0]);
    EXPECT_EQ(c->references[0].column, find_dd_column(c, "pcode"));
    // Child first: the parent finds it at once.
    dd_table *c2 = ddtable(n[3].c_str());
    ASSERT_NE(c2, nullptr);
    ASSERT_NE(ddtable(n[2].c_str()), nullptr);
    // The table name alone is accepted as well as the "table.column" form used above.
    refs = referrer_pointers(n[2].c_str(), &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(refs[0], &c2->references[0]);
}

// ---- refused dumps ----

TEST_F(DdLoad, InconsistentDumpsAreRefusedAndLogged) {
    DdDomainDump tw("tw");
    // The two lengths sit around the key limit: 250 + 250 = 500 still fits and 250 + 251 = 501
    // does not.
    tw.domain("tww250", "s", 250).domain("tww251", "s", 251);
    dd().write(tw);
    // An empty `text` means that no dump is written for the table, and a null `log` means that the
    // log is not checked.
    struct Case {
        const char *table;
        std::string text;
        int error;
        const char *log;
    };
    auto build = [](const char *name, const std::function<void(DdTableDump &)> &f) {
        DdTableDump t(name);
        f(t);
        return t.text();
    };
    // Cut up by case tcbad010. The search starts at ":KEYF" because the same column name also
    // occurs earlier, in the column section. Keeping 11 characters of "tcbad010.code" leaves
    // "tcbad010.co".
    const std::string good = build("tcbad010", [](DdTableDump &t) {
        t.column("code", "tccode").column("name", "tcname").key(1, {"name", "code"});
    });
    const std::vector<Case> cases = {
        {"tcbad001", dd_attr_line("HVER", "62") + "I\n" + dd_attr_line("INUM", "1"), 512,
         "the dump has no column section"},
        {"tcbad002", "", 513, nullptr},  // no file at all
        {"tcbad003",
         build("tcbad003", [](DdTableDump &t) { t.column("aa", "tccode").key(1, {"nope"}); }), 512,
         "column tcbad003.nope not found in DD"},
        {"tcbad004",
         build("tcbad004",
               [](DdTableDump &t) {
                   t.column("aa", "tww250").column("bb", "tww251").key(1, {"aa", "bb"});
               }),
         512, "table tcbad004 exceeds max indexlength (=500) for index 1 (length 501)"},
        {"tcbad005",
         build("tcbad005",
               [](DdTableDump &t) {
                   t.column("aa", "tccode").combined("cc", {"aa", "zz"});
               }),
         512, "Can't find child column - dictionary may contain conflicting versions"},
        {"tcbad006", build("tcbad006", [](DdTableDump &t) { t.column("rcd_utc", "tclong"); }), 512,
         "rcd_utc column must be of type ZDB_TIME"},
        {"tcbad007", build("tcbad007", [](DdTableDump &t) { t.column("aa", "tcnothing"); }), 512,
         "search domain 'tcnothing' failed"},
        {"tcbad008",
         build("tcbad008", [](DdTableDump &t) { t.column("nn", "tclong").multilang(); }), 512,
         "column tcbad008.tcbad008.nn has MULA set but is not a STRING type."},
        {"tcbad009",
         build("tcbad009",
               [](DdTableDump &t) {
                   // The two combined columns contain each other, so neither can be resolved to
                   // real columns. The loader has to stop with an error and not go round for ever.
                   t.column("aa", "tccode").combined("bb", {"cc"}).combined("cc", {"bb"});
               }),
         512, "Can't find child column"},
        // Cut inside the name list of the key: the part that is left names no column.
        {"tcbad010", good.substr(0, good.find("tcbad010.code", good.find(":KEYF")) + 11), 512,
         "column tcbad010.co not found in DD"},
        {"tcbad011",
         build("tcbad011",
               [](DdTableDump &t) {
                   t.column("aa", "tccode").attr("DOMA", "").column("bb", "tccode");
               }),
         512, "search domain '' failed"},
        {"tcbad012", "F\n" + dd_attr_line("NAME", "tcbad012.aa"), 512,
         "column tcbad012.aa has no domain"},
        {"tcbad013", build("tcbad013", [](DdTableDump &t) { t.column("aa", "tccode").depth(-3); }),
         512, "has an invalid depth '-3'"},
        {"tcbad014",
         build("tcbad014",
               [](DdTableDump &t) { t.column("aa", "tccode").key(1, {"aa"}).key(1, {"aa"}); }),
         512, "two keys have the same number"},
        {"tcbad015",
         build("tcbad015", [](DdTableDump &t) { t.column("aa", "tccode").column("aa", "tccode"); }),
         512, "a column name occurs twice"},
        {"tcbad016", build("tcbad016", [](DdTableDump &t) { t.column("tcbad099.aa", "tccode"); }),
         512, "invalid column name 'tcbad099.aa'"},
        {"tcbad017",
         "F\n" + dd_attr_line("NAME", "tcbad017.aa") + dd_attr_line("DOMA", "tccode") + ":" +
             std::string(DD_LINE_MAX, 'x') + "\n",
         512, "dump line longer than 8190 characters"},
    };
    // The dumps are written before the first load, so the children below find them on disk.
    for (const Case &c : cases)
        if (!c.text.empty()) dd().write_table_text(c.table, c.text);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        // One child per case gives each refused table a fresh dictionary and a log of its own, so
        // a message cannot come from another case.
        ChildResult r = logged([&] {
            zdb_errno = 0;
            dd_table *t = ddtable(c.table);
            std::printf("%s %d", t == nullptr ? "refused" : "loaded", zdb_errno);
        });
        EXPECT_EQ(r.out, "refused " + std::to_string(c.error));
        if (c.log != nullptr) {
            EXPECT_NE(r.err.find(c.log), std::string::npos) << r.err;
        }
    }
    // The same key at exactly 500 bytes loads.
    DdTableDump ok("tcbig001");
    ok.column("aa", "tww250").column("bb", "tww250").key(1, {"aa", "bb"});
    dd().write(ok);
    ASSERT_NE(ddtable("tcbig001"), nullptr);
    // Checks the limit from the accepting side: the maximum is inclusive.
    EXPECT_EQ(max_key_length(ddtable("tcbig001")), 500);
}

TEST_F(DdLoad, DamagedDomainDumpsAreRefusedAndRemembered) {
    DdDomainDump bad_set("tx");
    // A set value is one bit per constant, so constant number 40 has no place in it and the
    // package is refused.
    bad_set.domain("txopts", "p2").constant(40, "far", {"Far"});
    dd().write(bad_set);
    // The count promises 5 constants but only one line follows. Trusting the count would read past
    // the end of the dump.
    dd().write_domain_text("ty", "D\n" + dd_attr_line("NAME", "tystat") +
                                     dd_attr_line("TYPE", "e2") + dd_attr_line("BCNT", "5") +
                                     " 001one~One~\n");
    // The description lacks its closing "~", so the field would run on into whatever follows.
    dd().write_domain_text("tz", "D\n" + dd_attr_line("NAME", "tzstat") +
                                     dd_attr_line("TYPE", "e2") + dd_attr_line("BCNT", "1") +
                                     " 001one~One\n");
    // A zero string length draws a warning only. The domain still loads, in contrast to the three
    // damaged ones.
    dd().write_domain_text("tv", "D\n" + dd_attr_line("NAME", "tvlen") + dd_attr_line("TYPE", "s") +
                                     dd_attr_line("CLEN", "0"));
    ChildResult r = logged([] {
        for (const char *d : {"txopts", "tystat", "tzstat"}) {
            zdb_errno = 0;
            dd_domain *dom = find_domain(d);
            std::printf("%s %s %d\n", d, dom == nullptr ? "refused" : "loaded", zdb_errno);
        }
        zdb_errno = 0;
        // The refused package is remembered: the second lookup fails at once and reports nothing,
        // so zdb_errno stays 0. Callers that need the reason must look at it after the first
        // failure.
        std::printf("again %s %d\n", find_domain("txopts") == nullptr ? "refused" : "loaded",
                    zdb_errno);
        std::printf("tvlen %s\n", find_domain("tvlen") == nullptr ? "refused" : "loaded");
    });
    EXPECT_EQ(r.out,
              "txopts refused 512\ntystat refused 512\ntzstat refused 512\nagain refused 0\n"
              "tvlen loaded\n");
    EXPECT_NE(r.err.find("set constant number 40 out of range"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("constant count 5 exceeds the lines of the dump"), std::string::npos);
    EXPECT_NE(r.err.find("enumeration constant field without its end"), std::string::npos);
    EXPECT_NE(r.err.find("WARNING: invalid string len for tvlen (CLEN): 0"), std::string::npos);
}

// Truncates and corrupts dumps at every offset: each variant either loads into a consistent
// record or is refused with 512; nothing reads past the data (the sanitizer build watches).
TEST_F(DdLoad, TruncatedAndCorruptedDumpsNeverCrash) {
    // Makes an eight-character name from a number: "z", four letters for the thousands with the
    // lowest place first, and three digits. For 27005 the thousands are 27, which gives "bbaa", so
    // the name is "zbbaa005". The fixed length keeps the dump text equally long for every number.
    auto table_name = [](int k) {
        std::string n = "z";
        int letters = k / 1000;
        for (int i = 0; i < 4; ++i, letters /= 26) n += static_cast<char>('a' + letters % 26);
        char digits[12];
        std::snprintf(digits, sizeof digits, "%03d", k % 1000);
        return n + digits;
    };
    // The table name is part of the column names in the text, so the dump has to be built anew for
    // each variant. The columns, keys, groups and references are chosen so that the cuts hit many
    // kinds of lines.
    auto dump_of = [](const std::string &name) {
        DdTableDump t(name);
        t.column("order", "tclong")
            .column("line", "tcint")
            .depth(2)
            .def("3")
            .column("cust", "tccode")
            .ref("tccom001.code", "1cr", "nocust")
            .combined("ordln", {"order", "line"})
            .column("raw", "tcraw")
            .def("ABCDEF")
            .column("descr", "tcdesc")
            .multilang()
            .column("rcd_utc", "tcutc")
            .key(1, {"ordln"})
            .key(2, {"cust", "order"}, true, true, "cust")
            .group({"order", "ordln"})
            .referrer("tccom003.cust", "1cr")
            .a_section({"order", "line"})
            .s_section({"cust"});
        return t.text();
    };
    const char replacements[] = {'\n', 'F', ':', '9', '\xff', 'I'};
    // Names go on from run to run: the dictionary keeps what an earlier run loaded.
    static int k = 0;
    int refused = 0, loaded = 0;
    // Loads one variant and checks the outcome. A refusal must report 512, and an accepted record
    // must hold together, whatever was damaged in its text.
    auto attempt = [&](const std::string &name, const std::string &text) {
        dd().write_table_text(name, text);
        zdb_errno = 0;
        dd_table *t = ddtable(name.c_str());
        if (t == nullptr) {
            EXPECT_EQ(zdb_errno, 512) << name << "\n" << text;
            ++refused;
            return;
        }
        ++loaded;
        // The 6 bytes are _dlock (4) and _compnr (2), which follow the stored part in every
        // record.
        EXPECT_EQ(t->internal_length, t->real_length + 6);
        for (int i = 0; i < t->column_count; ++i) {
            const dd_column &c = t->columns[i];
            if (i > 0) {
                EXPECT_LT(std::strcmp(t->columns[i - 1].full_name, c.full_name), 0);
            }
            // Finds the column by its short name, past the eight letters and the dot. This fails
            // if sorting and lookup disagree on the order.
            EXPECT_EQ(find_dd_column(t, c.full_name + 9), &c);
            // Combined columns only cover the bytes of others and inactive ones are not stored, so
            // the limit is checked for plain stored columns.
            if (c.type != DD_TYPE_COMBINED && !(c.flags & DD_COL_INACTIVE)) {
                EXPECT_LE(c.offset + c.size, t->real_length);
            }
        }
        // Exercise the record: pack every key and compare it with itself.
        std::vector<unsigned char> packed(DD_MAX_KEY_LENGTH * 4);
        for (int i = 0; i < t->key_count; ++i) {
            unsigned char *end = pack_key(&t->keys[i], t->default_row, packed.data());
            EXPECT_LE(end - packed.data(), static_cast<long>(packed.size()));
            // The row is compared with itself, so a result other than 0 means that a key part
            // points at the wrong place or type.
            EXPECT_EQ(compare_by_columns(t->keys[i].parts, t->default_row, t->default_row), 0);
        }
    };
    {
        const std::string text = dump_of(table_name(k));
        // Every cut takes a new number and so a new table name. With a repeated name the lookup
        // would return the cached record and not read the damaged text.
        for (size_t cut = 0; cut < text.size(); ++cut, ++k) {
            std::string name = table_name(k);
            std::string t = dump_of(name);
            attempt(name, t.substr(0, cut));
        }
    }
    // Every byte replaced by each of the replacements; under the sanitizers (slower) by one of
    // them in turn.
    const size_t rounds = zdbtest::sanitized() ? 1 : sizeof replacements;
    for (size_t round = 0; round < rounds; ++round) {
        // The size from one name is valid for the whole round, since all generated names have
        // eight characters.
        const size_t size = dump_of(table_name(k)).size();
        for (size_t at = 0; at < size; ++at, ++k) {
            std::string name = table_name(k);
            std::string t = dump_of(name);
            // Shifting by the round gives every offset each of the six replacements over six
            // rounds. In a single round the offsets take them in turn: offset 0 a newline, offset
            // 1 an 'F', offset 6 a newline again.
            t[at] = replacements[(round + at) % sizeof replacements];
            attempt(name, t);
        }
    }
    // Guards the test itself: if the variants all fell on one side, the checks for the other
    // outcome would never run.
    EXPECT_GT(refused, 100);
    EXPECT_GT(loaded, 100);

    // Domain dumps, each under a package of its own, loaded in a child: the packages stay
    // unknown to this process, so a later run reads them afresh. The child reports violations.
    auto package = [](int n) {
        const char *chars = "abcdefghijklmnoprsuvwxy012345678";  // no "t" or "q" packages
        std::string p;
        p += chars[n / 32];
        p += chars[n % 32];
        return p;
    };
    const std::string domains = DdFixture::sample_domains().text();
    ChildResult r = run_in_child([&] {
        int p = 0;
        // The step is 1 from an even offset and 2 from an odd one, so the cuts are 0, 1, 3, 5 and
        // so on, which saves about half of the package names.
        for (size_t cut = 0; cut < domains.size() && p < 1024; cut += 1 + cut % 2, ++p) {
            dd().write_domain_text(package(p), domains.substr(0, cut));
            zdb_errno = 0;
            // The added "x" only completes a name, as the package is what selects the dump.
            // Loading may succeed or fail, but a failure has to report 512.
            if (load_domain_dump((package(p) + "x").c_str()) == nullptr && zdb_errno != 512)
                std::printf("%s cut %zu: errno %d\n", package(p).c_str(), cut, zdb_errno);
        }
        // `p` goes on counting from the first loop, because a package already loaded would be
        // answered from memory.
        for (size_t at = 0; at < domains.size() && p < 1024; at += 2, ++p) {
            std::string text = domains;
            text[at] = replacements[at % sizeof replacements];
            dd().write_domain_text(package(p), text);
            zdb_errno = 0;
            dd_domain_dump *dump = load_domain_dump((package(p) + "x").c_str());
            if (dump == nullptr && zdb_errno != 512)
                std::printf("%s at %zu: errno %d\n", package(p).c_str(), at, zdb_errno);
            for (int i = 0; dump != nullptr && i < dump->domain_count; ++i) {
                const dd_domain &d = dump->domains[i];
                if (d.type != DD_TYPE_ENUM && d.type != DD_TYPE_SET) continue;
                for (const dd_enum_language *l = d.enum_languages; l != nullptr; l = l->next)
                    for (int e = 0; e < l->entry_count; ++e)
                        if (std::strlen(l->entries[e].constant) > 16 ||
                            l->entries[e].description == nullptr)
                            std::printf("%s at %zu: bad constant %d\n", package(p).c_str(), at, e);
            }
        }
    });
    // The exit status is checked besides the output, because a child that crashed early could have
    // printed nothing and would look like a pass.
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(DdLoad, LoadTracesFollowTheDebugLevel) {
    DdDomainDump td("td");
    td.domain("tdstat", "e2").constant(1, "on", {"On"}).constant(2, "off", {"Off"});
    dd().write(td);
    DdTableDump t("tdtrc001");
    t.column("st", "tdstat");
    dd().write(t);
    ChildResult r = run_in_child([] {
        // The general resources have to be registered before a value can be set for one of them.
        al_register_resource_table(al_general_resources());
        al_set_resource("debug_level", "110000", 1);  // octal: 0x8000 loads, 0x1000 enumerations
        std::printf("%s", ddtable("tdtrc001") != nullptr ? "loaded" : "refused");
    });
    EXPECT_EQ(r.out, "loaded");
    // The expected order follows the nesting of the loads. The table needs its column's domain, so
    // the enumeration is traced first, then the domain dump that contains it, and the table dump
    // last, once it is complete.
    const std::string expect =
        "ENUM tdstat\n\tKeyword: stat                , lang 2\n\t1: On\n\t2: Off\n"
        "Domain dump " +
        dd().domain_path("td") + " load from disk\nTable dump " + dd().table_path("tdtrc001") +
        " load from disk\n";
    // Compared as a whole, so an additional trace line at this level fails the test as well.
    EXPECT_EQ(r.err, expect);
}
