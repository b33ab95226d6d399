// The dictionary description: what it writes for cached tables and domain dumps, column groups
// on standard error, bounded texts, and an empty cache.
//
// Every dump runs in a child process so that each test sees exactly the tables it loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dbclient/c_dd_describe.h"
#include "dbclient/qpd_dict.h"
#include "dbclient/qpd_load.h"
#include "support/child_process.h"
#include "support/dd_fixture.h"
#include "zdb_dd.h"

using namespace zdbtest;

namespace {

constexpr char kSeparator = '\x1e';

std::vector<std::string> g_texts;

void collect(const char *text) {
    g_texts.emplace_back(text);
}

struct Description {
    std::vector<std::string> texts;  // one per call of the output function
    std::string all;                 // the texts joined
    std::string err;                 // standard error of the child
};

// Runs `load` in a child, then the description into a collecting output function.
Description describe_after(const std::function<void()> &load) {
    ChildResult r = run_in_child([&] {
        load();
        g_texts.clear();
        dd_description_dump(collect);
        for (const std::string &t : g_texts) {
            std::fwrite(t.data(), 1, t.size(), stdout);
            std::fputc(kSeparator, stdout);
        }
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
    Description d;
    d.err = r.err;
    size_t from = 0;
    for (size_t at; (at = r.out.find(kSeparator, from)) != std::string::npos; from = at + 1)
        d.texts.push_back(r.out.substr(from, at - from));
    for (const std::string &t : d.texts) d.all += t;
    return d;
}

// The part of `text` from `start` up to (not including) the first `end` after it; "" when
// `start` is missing.
std::string between(const std::string &text, const std::string &start, const std::string &end) {
    size_t a = text.find(start);
    if (a == std::string::npos) return "";
    size_t b = text.find(end, a + start.size());
    return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

std::string octal(unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%o", value);
    return buf;
}

class DdDescribe : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { dd_sample_dictionary(); }
};

}  // namespace

TEST_F(DdDescribe, CustomersTableWithKeysReferrersAndColumns) {
    // Orders are loaded after customers, so their reference reaches customers by the later
    // link; order notes stay unloaded and their referrer stays unresolved.
    Description d = describe_after([] {
        ddtable("tccom001");
        ddtable("tccom002");
    });
    ASSERT_GE(d.texts.size(), 3u);
    EXPECT_EQ(d.texts[0], "DD description\n");
    EXPECT_EQ(d.texts[1], "TABLES local description\n");
    for (const std::string &t : d.texts) EXPECT_EQ(t.back(), '\n') << t;

    const std::string cust = between(d.all, "file (tccom001)", "file (");
    ASSERT_FALSE(cust.empty()) << d.all;
    EXPECT_EQ(d.all.find("file (tccom003)"), std::string::npos);

    // The lengths come first; the internal length adds the record's 6 trailing bytes.
    const std::string first_line = cust.substr(0, cust.find('\n') + 1);
    int real = 0, internal = 0;
    ASSERT_EQ(std::sscanf(first_line.c_str(), "file (tccom001) real_len %d int_len %d\n", &real,
                          &internal),
              2)
        << first_line;
    EXPECT_EQ(internal, real + 6);

    EXPECT_NE(cust.find("print key description:\n"
                        "\tnr (1) active (1) dupl (0)\n"
                        "\t\tpart [0] (tccom001.code)\n"
                        "\tnr (2) active (1) dupl (1)\n"
                        "\t\tpart [0] (tccom001.name)\n"
                        "\t\tpart [1] (tccom001.code)\n"
                        "end of key description\n"
                        "print all from referencies of (tccom001)\n"
                        "end of from referencies\n"
                        "print all to referencies of (tccom001)\n"
                        "ref from (tccom002.cust) to (tccom001.code) err (nocust) flag " +
                        octal(dd_reference_flags("1cr")) +
                        "\n"
                        "ref to_prim f_name (tccom003.cust) flag " +
                        octal(dd_reference_flags("1cn")) +
                        "\n"
                        "end of to referencies\n"
                        "print all columns of (tccom001)\n"),
              std::string::npos)
        << cust;

    // A text column without a default is blank, one with a default shows it padded; a key
    // column lists the leaves of its key.
    EXPECT_NE(cust.find("\tname (tccom001.code) offset 0 type 6 size 6 dept 1 flags 0\n"
                        "\tdomain: (tccode) type 6\n"
                        "\tdefault: all space\n"),
              std::string::npos)
        << cust;
    EXPECT_NE(cust.find("\tdomain: (tcname) type 6\n\tdefault: (nobody    )\n"), std::string::npos)
        << cust;
    EXPECT_NE(cust.find("\tdomain: (tcstat) type 13\n\tdefault: (1)\n"), std::string::npos) << cust;
    EXPECT_NE(cust.find("\tname (tccom001._index2) "), std::string::npos) << cust;
    EXPECT_NE(cust.find("\tCombined\n"
                        "\tchildren: \n"
                        "\t\t[0] (tccom001.name)\n"
                        "\t\t[1] (tccom001.code)\n"),
              std::string::npos)
        << cust;

    // A combined column of the dump and the orders' own reference.
    const std::string orders = between(d.all, "file (tccom002)", "file (");
    EXPECT_NE(orders.find("\tCombined\n"
                          "\tchildren: \n"
                          "\t\t[0] (tccom002.order)\n"
                          "\t\t[1] (tccom002.line)\n"),
              std::string::npos)
        << orders;
    EXPECT_NE(orders.find("print all from referencies of (tccom002)\n"
                          "ref from (tccom002.cust) to (tccom001.code) err (nocust) flag "),
              std::string::npos)
        << orders;

    // Only the orders have column groups (the stored columns of no group in one each); they
    // go to standard error.
    EXPECT_EQ(d.err,
              "Nr rela 5\n"
              "Relation (2 elts): 'tccom002.order' 'tccom002.line' (end)\n"
              "Relation (2 elts): 'tccom002.cust' 'tccom002.raw' (end)\n"
              "Relation (1 elts): 'tccom002.memo' (end)\n"
              "Relation (1 elts): 'tccom002.opts' (end)\n"
              "Relation (1 elts): 'tccom002.qty' (end)\n");
}

TEST_F(DdDescribe, DomainDumpWithEnumerationsSetsAndDigits) {
    Description d = describe_after([] { ddtable("tccom001"); });
    const std::string domains = d.all.substr(std::min(d.all.find("DOMAIN local"), d.all.size()));
    ASSERT_FALSE(domains.empty()) << d.all;
    EXPECT_EQ(d.all.find("DOMAIN local description\n"), d.all.rfind("DOMAIN local"));
    EXPECT_NE(domains.find("\tdomain list: (tc)\n"), std::string::npos) << domains;

    EXPECT_NE(domains.find("\t\tname (tcamnt) type 5\n"
                           "\t\tdigv 9\n"
                           "\t\tdiga 2\n"
                           "\t\tclen 8\n"
                           "\t\tname "),
              std::string::npos)
        << domains;
    // Constants per language in dump order, with escaped characters as the dump meant them.
    EXPECT_NE(domains.find("\t\tname (tcstat) type 13\n"
                           "\t\tclen 1\n"
                           "\t\tenums language (2)\n"
                           "\t\tcount (4)\n"
                           "\t\t\tenum (open) (Open) (1)\n"
                           "\t\t\tenum (closed) (Closed) (2)\n"
                           "\t\t\tenum (hold) (On~hold) (3)\n"
                           "\t\t\tenum (void) () (4)\n"
                           "\t\tenums language (3)\n"
                           "\t\tcount (4)\n"
                           "\t\t\tenum (open) (Offen) (1)\n"
                           "\t\t\tenum (closed) (Zu) (2)\n"
                           "\t\t\tenum (hold) (Halt\\) (3)\n"
                           "\t\t\tenum (void) () (4)\n"),
              std::string::npos)
        << domains;
    // A set's values are its bits.
    EXPECT_NE(domains.find("\t\t\tenum (alpha) (Alpha) (1)\n"
                           "\t\t\tenum (beta) (Beta) (2)\n"
                           "\t\t\tenum (gamma) (Gamma) (4)\n"),
              std::string::npos)
        << domains;
    // The boolean marker of a byte domain is no adjust character.
    EXPECT_NE(domains.find("\t\tname (tcbool) type 1\n\t\tclen 1\n"), std::string::npos) << domains;
}

TEST_F(DdDescribe, OverlongTextsAreCutToTheTextLimit) {
    const std::string legal(6000, 'a');
    DdDomainDump wide("tx");
    wide.domain("txwide", "s", 4).attr("LECH", legal).attr("OFMT", "%4s");
    dd_sample_dictionary().write(wide);

    Description d = describe_after([] { find_domain("txwide"); });
    size_t at = 0;
    while (at < d.texts.size() && d.texts[at].rfind("\t\tlechar (", 0) != 0) ++at;
    ASSERT_LT(at, d.texts.size()) << d.all;
    EXPECT_EQ(d.texts[at].size(), DD_DESCRIBE_TEXT_MAX - 1u);
    EXPECT_EQ(d.texts[at], "\t\tlechar (" + legal.substr(0, DD_DESCRIBE_TEXT_MAX - 11));
    // The description goes on after the cut text.
    ASSERT_LT(at + 1, d.texts.size());
    EXPECT_EQ(d.texts[at + 1], "\t\toformat (%4s)\n");
}

TEST_F(DdDescribe, EmptyCachesAndNoOutputFunctionWriteTheFrameToStandardError) {
    ChildResult r = run_in_child([] { dd_description_dump(nullptr); });
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "DD description\nTABLES local description\nDOMAIN local description\n");
}
