// Domain lookups: texts and full names, enumeration and set constants by name and by value,
// descriptions back to values, bounds, and ranges compiled at load time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dbclient/c_dd_describe.h"
#include "dbclient/c_domain.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_expr.h"
#include "platform/al_log.h"
#include "platform/al_resource_general.h"
#include "support/child_process.h"
#include "support/dd_fixture.h"
#include "support/log_capture.h"
#include "zdb_dd.h"
#include "zdb_log.h"

using namespace zdbtest;

namespace {

// Package "dk": enumerations and sets in languages 2 and 3, a dotted domain name, constants out
// of value order, a constant 0, a text domain with all five texts and a range.
DdDomainDump lookup_domains() {
    DdDomainDump d("dk");
    d.domain("dkset", "p23")
        .constant(1, "one", {"desc1", "eins"})
        .constant(3, "three", {"desc3", "drei"})
        .domain("dkunord", "e23")
        .constant(3, "c3", {"Third", "Dritte"})
        .constant(1, "c1", {"First", "Erste"})
        .constant(7, "c7", {"Seventh", "Siebte"})
        .constant(2, "c2", {"Second", "Zweite"})
        .domain("dkzero", "e2")
        .constant(0, "none", {"Nothing"})
        .constant(1, "some", {"Something"})
        .domain("dkord.st", "e2")
        .constant(4, "open", {"Open order"})
        .domain("dkstat", "e2")
        .constant(1, "open", {"Open"})
        .constant(2, "v.2", {"Opening soon"})
        .constant(3, "closed", {"Closed"})
        .constant(4, "hold", {"On hold"})
        .constant(5, "misc", {"misc \x9B\xBC\x81\xAA Held"})
        .constant(6, "empty", {""})
        .domain("dkname", "s", 10)
        .attr("LECH", "abc")
        .attr("ILCH", "#")
        .attr("OFMT", "%10s")
        .attr("IFMT", "%s")
        .attr("DMER", "bad name")
        .attr("RANG", "$$ in [1, 100]")
        .domain("dkempty", "e2");
    return d;
}

class DomainLookups : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const DdFixture &dd = dd_sample_dictionary();
        dd.write(lookup_domains());
        ASSERT_NE(load_domain_dump("dk"), nullptr);
    }
    void SetUp() override {
        saved_language_ = al_res_language;
        al_res_language = '2';
    }
    void TearDown() override { al_res_language = saved_language_; }

    static const dd_domain *domain(const char *name) {
        const dd_domain *d = find_domain(name);
        EXPECT_NE(d, nullptr) << name;
        return d;
    }
    // enum_value_text into a string; "<0>" when the result is 0.
    static std::string text_of(const char *name, uint32_t value, int language = -1, int size = 64) {
        char buffer[64];
        const int rc = enum_value_text(language, domain(name), value, buffer, size);
        return rc == 1 ? std::string(buffer) : "<0>";
    }

  private:
    char saved_language_ = 0;
};

}  // namespace

TEST_F(DomainLookups, TextsAndFullNames) {
    dd_domain_texts t;
    domain_texts(domain("dkname"), &t);
    EXPECT_STREQ(t.legal, "abc");
    EXPECT_STREQ(t.illegal, "#");
    EXPECT_STREQ(t.output_format, "%10s");
    EXPECT_STREQ(t.input_format, "%s");
    EXPECT_STREQ(t.error, "bad name");
    domain_texts(domain("dkset"), &t);
    for (const char *text : {t.legal, t.illegal, t.output_format, t.input_format, t.error})
        EXPECT_STREQ(text, "");

    char buffer[DOMAIN_FULL_NAME_SIZE];
    EXPECT_STREQ(domain_full_name(buffer, sizeof buffer, domain("dkord.st")), "dkord.st");
    EXPECT_STREQ(domain_full_name(buffer, 4, domain("dkunord")), "dku");  // cut to its buffer
    EXPECT_STREQ(domain_full_name(nullptr, 0, domain("dkunord")), "dkunord");
    EXPECT_STREQ(domain_full_name(buffer, sizeof buffer, nullptr), "");
}

TEST_F(DomainLookups, SetValuesAndTheirDescriptions) {
    EXPECT_EQ(text_of("dkset", 5), "desc1/desc3");
    EXPECT_EQ(text_of("dkset", 5, '3'), "eins/drei");
    EXPECT_EQ(text_of("dkset", 4), "desc3");
    EXPECT_EQ(text_of("dkset", 0), "");
    EXPECT_EQ(text_of("dkset", 2), "<0>");  // a bit that no constant has
    EXPECT_EQ(text_of("dkset", 7), "<0>");
    EXPECT_EQ(text_of("dkset", 0x80000001u), "<0>");
    // A small buffer keeps what fits and stays terminated.
    EXPECT_EQ(text_of("dkset", 5, -1, 8), "desc1/d");
    // The result without a buffer.
    EXPECT_EQ(enum_value_text(-1, domain("dkset"), 5, nullptr, 0), 1);
}

TEST_F(DomainLookups, EnumerationValuesInDumpOrder) {
    // The dump lists 3, 1, 7, 2: every value is still found.
    EXPECT_EQ(text_of("dkunord", 1), "First");
    EXPECT_EQ(text_of("dkunord", 2), "Second");
    EXPECT_EQ(text_of("dkunord", 3), "Third");
    EXPECT_EQ(text_of("dkunord", 7), "Seventh");
    EXPECT_EQ(text_of("dkunord", 2, '3'), "Zweite");
    EXPECT_EQ(text_of("dkunord", 4), "<0>");
    EXPECT_EQ(text_of("dkunord", 0), "<0>");
    // Ascending entries (binary search) give the same answers.
    EXPECT_EQ(text_of("dkstat", 4), "On hold");
    EXPECT_EQ(text_of("dkstat", 6), "");
    EXPECT_EQ(text_of("dkstat", 9), "<0>");
    // A cut never splits a four-byte character.
    EXPECT_EQ(text_of("dkstat", 5, -1, 8), "misc ");
    EXPECT_EQ(text_of("dkstat", 5, -1, 10), "misc \x9B\xBC\x81\xAA");
    // A domain that is no enumeration or set.
    char buffer[8] = "x";
    EXPECT_EQ(enum_value_text(-1, domain("dkname"), 1, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(DomainLookups, BoundsOfEnumerationsAndSets) {
    uint32_t low = 99, high = 99;
    EXPECT_EQ(enum_value_bounds(domain("dkunord"), &low, &high), 0);
    EXPECT_EQ(low, 1u);
    EXPECT_EQ(high, 7u);
    EXPECT_EQ(enum_value_bounds(domain("dkset"), &low, &high), 0);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(high, 5u);
    EXPECT_EQ(enum_value_bounds(domain("dkzero"), &low, &high), 0);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(high, 1u);
    EXPECT_EQ(enum_value_bounds(domain("dkempty"), &low, &high), 0);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(enum_value_bounds(domain("dkname"), &low, &high), -1);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(high, 0u);
}

TEST_F(DomainLookups, ConstantsByName) {
    struct Case {
        std::string text;
        const char *domain;  // expected, or nullptr
        uint32_t value;
    };
    const Case cases[] = {
        {"dkstat.open", "dkstat", 1},
        {"dkstat.closed", "dkstat", 3},
        {"dkord.st.open", "dkord.st", 4},   // the domain name holds a point
        {"dkstat.v.2", "dkstat", 2},        // the constant holds one: the search moves left
        {"dkset.three", "dkset", 4},        // a set constant is its bit
        {"dkstat.Open", nullptr, 0},        // names are compared exactly
        {"dkstat.nothing", nullptr, 0},     // no such constant
        {"dkzero.none", nullptr, 0},        // the constant 0 is no constant
        {"dkzero.some", "dkzero", 1},       //
        {"dkname.abc", nullptr, 0},         // a domain that is no enumeration
        {"dkchk001.qty.open", nullptr, 0},  // a table and column: no prefix is a domain
        {"dkstat", nullptr, 0},             // no point
        {"", nullptr, 0},                   //
        {"dkstat." + std::string(300, 'x'), nullptr, 0},  // longer than any name
        {std::string(250, 'a') + ".dkstat.open", nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t value = 12345;
        const dd_domain *d = find_enum_constant(c.text.c_str(), &value);
        if (c.domain == nullptr) {
            EXPECT_EQ(d, nullptr);
            EXPECT_EQ(value, 12345u);
        } else {
            EXPECT_EQ(d, find_domain(c.domain));
            EXPECT_EQ(value, c.value);
        }
    }
    // Without an out value the domain is enough, whatever follows its point.
    EXPECT_EQ(find_enum_constant("dkstat.whatever", nullptr), find_domain("dkstat"));
    EXPECT_EQ(find_enum_constant("dkname.whatever", nullptr), nullptr);
    EXPECT_EQ(find_enum_constant(nullptr, nullptr), nullptr);
}

// Only dumps already loaded are searched; in a child, so the package is not cached yet.
TEST_F(DomainLookups, ConstantsOnlyFromLoadedDumps) {
    DdDomainDump dl("dl");
    dl.domain("dlstat", "e2").constant(1, "on", {"On"});
    dd_sample_dictionary().write(dl);
    ChildResult r = run_in_child([] {
        uint32_t value = 0;
        const bool before = find_enum_constant("dlstat.on", &value) != nullptr;
        const bool loaded = load_domain_dump("dl") != nullptr;
        const bool after = find_enum_constant("dlstat.on", &value) != nullptr;
        std::printf("%d %d %d %u\n", before, loaded, after, value);
    });
    EXPECT_EQ(r.out, "0 1 1 1\n") << r.err;
}

TEST_F(DomainLookups, MissingLanguageIsLogged) {
    captured_log().clear();
    log_set_log_hook(capture_log_message);
    const dd_enum_language *l = get_enum_def(domain("dkstat"), '9');
    const dd_enum_language *n = get_enum_def(domain("dkname"), '2');
    log_set_log_hook(nullptr);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(captured_log(),
              "Language 9 error in domain 'dkstat'\n"
              "Language 2 error in domain 'dkname'\n");
    const dd_enum_language *three = get_enum_def(domain("dkunord"), '3');
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->language, '3');
    // A value lookup in the missing language fails.
    captured_log().clear();
    log_set_log_hook(capture_log_message);
    EXPECT_EQ(text_of("dkstat", 1, '9'), "<0>");
    log_set_log_hook(nullptr);
    EXPECT_EQ(captured_log(), "Language 9 error in domain 'dkstat'\n");
}

TEST_F(DomainLookups, EnumerationValueOfAnInput) {
    struct Case {
        const char *allowed;
        const char *input;
        uint32_t value;
    };
    const Case cases[] = {
        {nullptr, "Open", 1},     // equal at once, though "Opening soon" begins with it
        {nullptr, "Openi", 2},    // the first that begins with it
        {nullptr, "Clo", 3},      //
        {nullptr, "OPEN", 1},     // equal ignoring case
        {nullptr, "closed", 3},   //
        {nullptr, "ON H", 4},     // begins with it, ignoring case
        {nullptr, "hold", 4},     // after a blank
        {nullptr, "Held", 5},     // after a blank, past a four-byte character
        {nullptr, "HOLD", 4},     // after a blank, on folded copies
        {nullptr, "soon", 2},     //
        {nullptr, "pen", 0},      // inside a word only
        {nullptr, "Closed!", 0},  //
        {nullptr, "", 6},         // only an empty description matches an empty input
        {"\x02\x03", "Open", 2},  // 1 is not admissible: the first admissible prefix
        {"\x03", "Open", 0},      //
        {"\x04", "hold", 4},      //
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.input) + (c.allowed != nullptr ? " (restricted)" : ""));
        EXPECT_EQ(enum_text_value(c.allowed, domain("dkstat"), c.input), c.value);
    }
    // Descriptions of the user's language: 3 here.
    al_res_language = '3';
    EXPECT_EQ(enum_text_value(nullptr, domain("dkunord"), "Zweite"), 2u);
    EXPECT_EQ(enum_text_value(nullptr, domain("dkunord"), "Second"), 0u);
    al_res_language = '2';
    EXPECT_EQ(enum_text_value(nullptr, domain("dkunord"), "Second"), 2u);
    EXPECT_EQ(enum_text_value(nullptr, domain("dkname"), "abc"), 0u);
    EXPECT_EQ(enum_text_value(nullptr, domain("dkstat"), nullptr), 0u);
}

TEST_F(DomainLookups, SetValueOfAnInput) {
    struct Case {
        const char *allowed;
        const char *input;
        uint32_t value;
    };
    const Case cases[] = {
        {nullptr, "desc1/desc3", 5}, {nullptr, "desc3", 4},      {nullptr, "desc", 5},
        {nullptr, "desc1/", 1},      {nullptr, "/desc3", 4},     {nullptr, "", 0},
        {nullptr, "/", 0},           {nullptr, "DESC1", 0},      {nullptr, "desc12", 0},
        {"\x01", "desc", 1},         {"\x04", "desc1/desc3", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(enum_text_value(c.allowed, domain("dkset"), c.input), c.value);
    }
}

TEST_F(DomainLookups, RangesAreCompiledAtLoad) {
    const dd_domain *d = domain("dkname");
    ASSERT_NE(d->range, nullptr);
    EXPECT_EQ(expr_evaluate(d->range, EXPR_INT, expr_input_int(50)), 1);
    EXPECT_EQ(expr_evaluate(d->range, EXPR_INT, expr_input_int(101)), 0);
    EXPECT_STREQ(domain_range_text(d), "$$ in [1, 100]");
    EXPECT_EQ(domain("dkstat")->range, nullptr);
    EXPECT_EQ(domain_range_text(domain("dkstat")), nullptr);
}

// A range that does not compile is logged and leaves the domain without one; the description
// shows the text of a range that did.
TEST_F(DomainLookups, RangeThatDoesNotCompile) {
    DdDomainDump dm("dm");
    dm.domain("dmbad", "s", 4)
        .attr("RANG", "$$ in \"a)\"")
        .domain("dmgood", "l")
        .attr("RANG", "$$ > 0")
        .attr("LECH", "12");
    dd_sample_dictionary().write(dm);
    ChildResult r = run_in_child([] {
        captured_log().clear();
        log_set_log_hook(capture_log_message);
        const dd_domain *bad = find_domain("dmbad");
        const dd_domain *good = find_domain("dmgood");
        std::printf("%d %d %d\n", bad != nullptr, bad != nullptr && bad->range == nullptr,
                    good != nullptr && good->range != nullptr);
        std::fputs(captured_log().c_str(), stdout);
        // The lines of package dm's domain list that show texts and ranges.
        static bool in_dm = false;
        dd_description_dump([](const char *text) {
            if (std::strstr(text, "domain list:") != nullptr)
                in_dm = std::strstr(text, "(dm)") != nullptr;
            else if (in_dm && (std::strstr(text, "range") != nullptr ||
                               std::strstr(text, "lechar") != nullptr))
                std::fputs(text, stdout);
        });
    });
    EXPECT_EQ(r.out,
              "1 1 1\n"
              "domain: dmbad, range expression: $$ in \"a)\", error 42\n"
              "\t\tlechar (12)\n"
              "\t\trange ($$ > 0)\n")
        << r.err;
}
