// Domain checks of rows: each rule with its exact message, the resource "domaincheck", combined,
// array and multi-language columns, the "Check dd" log and bounded reads and messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dbclient/c_domain_check.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_log.h"
#include "platform/al_mlv.h"
#include "platform/al_resource_general.h"
#include "support/child_process.h"
#include "support/dd_fixture.h"
#include "text/tss_error.h"
#include "text/tss_init.h"
#include "zdb_dd.h"
#include "zdb_domain.h"

using namespace zdbtest;

namespace {

// Most domains carry a single rule, so a bad value can be blamed on that rule alone. dcmbset has
// both LECH and ILCH: its "#" is missing from the legal set as well, and the case "ab#" expects
// ILCH, which fixes the order of the two checks. dclong is long enough to overflow the message
// buffer.
DdDomainDump check_domains() {
    DdDomainDump d("dc");
    d.domain("dcqty", "l")
        .domain("dcrng", "l")
        .attr("RANG", "$$ in [1, 100]")
        .domain("dcsmall", "i")
        .attr("RANG", "$$ in [-5, 5]")
        .domain("dcbyte", "b")
        .domain("dcstat", "e2")
        .constant(1, "on", {"On"})
        .domain("dcamt", "d")
        .attr("DIGV", "2")
        .domain("dcrate", "f")
        .attr("DIGV", "2")
        .domain("dcpct", "d")
        .attr("RANG", "$$ in [0, 1]")
        .domain("dcname", "s", 6)
        .domain("dcup", "s", 6)
        .attr("CONV", "u")
        .domain("dclow", "s", 6)
        .attr("CONV", "l")
        .domain("dcill", "s", 6)
        .attr("ILCH", "#$")
        .domain("dcleg", "s", 6)
        .attr("LECH", "0123456789")
        .domain("dcrtx", "s", 6)
        .attr("RANG", "$$ in \"^A\"")
        .domain("dcmb", "m", 8)
        .attr("CONV", "u")
        .domain("dcmbset", "m", 8)
        .attr("LECH", "ab\x9B\xBC\x81\xAA")
        .attr("ILCH", "#")
        .domain("dcdate", "t")
        .domain("dcraw", "r", 4)
        .domain("dcml", "s", 6)
        .attr("CONV", "u")
        .domain("dclong", "s", 600)
        .attr("LECH", "a");
    return d;
}

// The columns with marked() are the ones for which the cases expect FILL to reject 0 or blanks;
// the same zero in the unmarked rng passes. comb has the parts qty and rng, so a bad part is met
// through it as well. Changing a domain, depth or mark here changes the expected messages below.
DdTableDump check_table() {
    DdTableDump t("dcchk001");
    t.column("qty", "dcqty")
        .marked()
        .column("rng", "dcrng")
        .column("arr", "dcrng")
        .depth(3)
        .column("small", "dcsmall")
        .column("flag", "dcbyte")
        .marked()
        .column("status", "dcstat")
        .marked()
        .column("amt", "dcamt")
        .column("rate", "dcrate")
        .marked()
        .column("pct", "dcpct")
        .column("name", "dcname")
        .marked()
        .column("up", "dcup")
        .column("low", "dclow")
        .column("ill", "dcill")
        .column("leg", "dcleg")
        .column("txt", "dcname")
        .column("rtx", "dcrtx")
        .column("mb", "dcmb")
        .column("mbset", "dcmbset")
        .column("day", "dcdate")
        .marked()
        .column("raw", "dcraw")
        .marked()
        .column("mula", "dcml")
        .multilang()
        .combined("comb", {"qty", "rng"})
        .column("inact", "dcname")
        .inactive()
        .key(1, {"qty"});
    return t;
}

// A table whose one text column may hold high characters, and one with a long multi-language
// text.
DdTableDump exempt_table() {
    // Both columns share one domain, so a different result for the same kind of bytes can come
    // only from the column's name.
    DdTableDump t("zttxt010");
    t.column("text", "dcname").column("other", "dcname");
    return t;
}
DdTableDump long_table() {
    // A value of 600 characters in several languages, used to test the cut of an overlong message.
    DdTableDump t("dclng001");
    t.column("long", "dclong").multilang();
    return t;
}

// The row writers are public: the cases of a table call them.
class DomainCheck : public ::testing::Test {
  public:
    // The dumps are written before the first ddtable call, because that lookup depends on them.
    static void SetUpTestSuite() {
        const DdFixture &dd = dd_sample_dictionary();
        dd.write(check_domains());
        dd.write(check_table());
        dd.write(exempt_table());
        dd.write(long_table());
        ASSERT_NE(ddtable("dcchk001"), nullptr);
    }
    void SetUp() override {
        // The resource and the tolerance are process-wide settings that tests change; they are
        // saved here and put back in TearDown so that no test affects the next.
        saved_check_ = al_res_domaincheck;
        saved_tolerance_ = TSSget_high_ascii_tolerance();
        // Tolerance 1 lets high characters through, so the cases with such bytes reach the rule
        // they are meant for and do not stop at NOHI.
        TSSset_high_ascii_tolerance(1);
        table_ = ddtable("dcchk001");
        ASSERT_NE(table_, nullptr);
        // table_ has to be set before this call, because the writers that good_row uses look their
        // columns up in it.
        row_ = good_row(table_);
    }
    void TearDown() override {
        al_res_domaincheck = saved_check_;
        TSSset_high_ascii_tolerance(saved_tolerance_);
    }

    const dd_column *col(const char *name) const {
        const dd_column *c = find_dd_column(table_, name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    // Stores the lowest byte last, as the row format holds integers. With -6 in 2 bytes, p[1] gets
    // 0xFA, the shift leaves -1, and p[0] gets 0xFF. Array elements follow each other without a
    // gap, so element 1 of a 4-byte column starts 4 bytes after the column's offset.
    void put_be(const char *name, int64_t v, int bytes, int element = 0) {
        unsigned char *p = &row_[col(name)->offset + element * bytes];
        for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
    }
    // Copied byte by byte because a column's offset need not be aligned for a double; unlike the
    // integers, the value keeps the byte order of the host.
    void put_double(const char *name, double v) {
        std::memcpy(&row_[col(name)->offset], &v, sizeof v);  // little-endian host
    }
    void put_float(const char *name, float v) {
        std::memcpy(&row_[col(name)->offset], &v, sizeof v);
    }
    // A blank-padded text into element `element` of `width` bytes (the domain length), followed
    // by `status` when the column is multi-language.
    void put_text(const char *name, const std::string &text, int element = 0, int status = -1) {
        const dd_column *c = col(name);
        const bool ml = (c->flags & DD_COL_MULTILANG) != 0;
        const int width = c->domain->length;
        // A multi-language element has one status byte after its text, so with width 6 element 2
        // starts at 2 * 7 = 14; a plain array has a stride of 6.
        unsigned char *p = &row_[c->offset + element * (width + (ml ? 1 : 0))];
        std::memset(p, ' ', static_cast<size_t>(width));
        // Text longer than the domain is cut to its width, and shorter text keeps the blanks set
        // above.
        std::memcpy(p, text.data(), std::min<size_t>(text.size(), static_cast<size_t>(width)));
        // The default status is 0x40 plus the element number, for example 0x41 for element 1; a
        // test passes its own status to make the value unsound.
        if (ml) p[width] = static_cast<unsigned char>(status >= 0 ? status : 0x40 + element);
    }

    // A row that passes every check.
    std::vector<unsigned char> good_row(const dd_table *t) {
        // Works on row_ itself, since the put functions write there; the returned copy serves
        // SetUp, and a caller that merely wants the row reset can ignore it. The buffer has
        // internal_length bytes, which must reach at least 4 bytes past real_length for the memset
        // below.
        row_.assign(t->default_row, t->default_row + t->internal_length);
        put_be("qty", 5, 4);
        // Inside the range 1 to 100 of dcrng, as are the array elements 1, 2 and 3 written next.
        put_be("rng", 50, 4);
        for (int i = 0; i < 3; ++i) put_be("arr", 1 + i, 4, i);
        put_be("flag", 1, 1);
        put_be("status", 1, 1);
        put_float("rate", 1.5f);
        put_text("name", "anna");
        put_text("rtx", "Apple");
        put_text("mb", "ABC");
        put_text("mbset", "ab");
        put_be("day", 730000, 4);
        put_be("raw", 0x01020304, 4);
        // All three languages are filled in upper case, as CONV:u demands, so a case can spoil one
        // language and expect its name in the message.
        for (int i = 0; i < 3; ++i) put_text("mula", "NAME" + std::to_string(i), i);
        // The delayed-lock and company bytes, where the inactive column lies.
        std::memset(&row_[t->real_length], 0xE9, 4);
        return row_;
    }

    const dd_table *table_ = nullptr;
    std::vector<unsigned char> row_;

  private:
    int16_t saved_check_ = 0;
    int saved_tolerance_ = 1;
};

// Copies the shared buffer into a string, so comparisons go by content and a later check cannot
// change a value already taken.
std::string message() {
    return domain_check_message;
}

}  // namespace

// The baseline for the other tests: they spoil one column of this row, so a failure can be traced
// to that column.
TEST_F(DomainCheck, AGoodRowPasses) {
    EXPECT_EQ(zdb_domain_check(table_, row_.data()), nullptr) << message();
    // The success values differ: this check returns 1 for a sound row, while zdb_domain_check
    // returns null.
    EXPECT_EQ(check_dd_columns(table_->column_count, table_->columns, row_.data()), 1) << message();
    // Even where high characters are not tolerated: the inactive column at the end has no bytes
    // of its own and is not read.
    TSSset_high_ascii_tolerance(0);
    EXPECT_EQ(zdb_domain_check(table_, row_.data()), nullptr) << message();
}

TEST_F(DomainCheck, EachRuleWithItsMessage) {
    // The setter receives the fixture as an argument, so the lambdas need no capture and the table
    // can be built apart from a particular object.
    struct Case {
        const char *column;
        std::function<void(DomainCheck &)> set;
        const char *message;  // "" for a value that passes
    };
    // Values sit close to the limits where possible: -5 passes and -6 fails for [-5, 5], and with
    // DIGV 2 the value 99.99 passes while 100.0 fails. The digit check lets the finite -1000.0
    // through but rejects nan and both infinities. Expected text values include the padding
    // blanks, so "abc" in a 6-byte column appears as 'abc   '. For mula, elements 1 and 2 are
    // reported as deu and fra.
    const Case cases[] = {
        {"qty", [](DomainCheck &t) { t.put_be("qty", 0, 4); },
         "dcchk001.qty not according to FILL (value 0)"},
        {"qty", [](DomainCheck &t) { t.put_be("qty", -7, 4); }, ""},
        {"rng", [](DomainCheck &t) { t.put_be("rng", 150, 4); },
         "dcchk001.rng not according to RANG (value 150)"},
        {"rng", [](DomainCheck &t) { t.put_be("rng", -3, 4); },
         "dcchk001.rng not according to RANG (value -3)"},
        {"rng", [](DomainCheck &t) { t.put_be("rng", 0, 4); }, ""},  // 0 is not ranged
        {"arr", [](DomainCheck &t) { t.put_be("arr", 200, 4, 1); },
         "dcchk001.arr not according to RANG (value 200)"},
        {"small", [](DomainCheck &t) { t.put_be("small", -6, 2); },
         "dcchk001.small not according to RANG (value -6)"},
        {"small", [](DomainCheck &t) { t.put_be("small", -5, 2); }, ""},
        {"flag", [](DomainCheck &t) { t.put_be("flag", 0, 1); },
         "dcchk001.flag not according to FILL (value 0)"},
        {"flag", [](DomainCheck &t) { t.put_be("flag", 200, 1); }, ""},
        {"status", [](DomainCheck &t) { t.put_be("status", 0, 1); },
         "dcchk001.status not according to FILL (value 0)"},
        {"amt", [](DomainCheck &t) { t.put_double("amt", 99.99); }, ""},
        {"amt", [](DomainCheck &t) { t.put_double("amt", -1000.0); }, ""},
        {"amt", [](DomainCheck &t) { t.put_double("amt", 100.0); },
         "dcchk001.amt not according to DIGV (value 100.000000)"},
        {"rate", [](DomainCheck &t) { t.put_float("rate", 0.0f); },
         "dcchk001.rate not according to FILL (value 0.000000)"},
        {"rate", [](DomainCheck &t) { t.put_float("rate", 99.99f); }, ""},
        {"rate", [](DomainCheck &t) { t.put_float("rate", 150.5f); },
         "dcchk001.rate not according to DIGV (value 150.500000)"},
        {"pct", [](DomainCheck &t) { t.put_double("pct", 1.5); },
         "dcchk001.pct not according to RANG (value 1.500000)"},
        {"pct", [](DomainCheck &t) { t.put_double("pct", 0.25); }, ""},
        // A value that is no number fails the digit and the range check.
        {"amt", [](DomainCheck &t) { t.put_double("amt", std::nan("")); },
         "dcchk001.amt not according to DIGV (value nan)"},
        {"amt", [](DomainCheck &t) { t.put_double("amt", -HUGE_VAL); },
         "dcchk001.amt not according to DIGV (value -inf)"},
        {"rate", [](DomainCheck &t) { t.put_float("rate", HUGE_VALF); },
         "dcchk001.rate not according to DIGV (value inf)"},
        {"pct", [](DomainCheck &t) { t.put_double("pct", std::nan("")); },
         "dcchk001.pct not according to RANG (value nan)"},
        {"name", [](DomainCheck &t) { t.put_text("name", ""); },
         "dcchk001.name not according to FILL (value '      ')"},
        {"up", [](DomainCheck &t) { t.put_text("up", "abc"); },
         "dcchk001.up not according to CONV:u (value 'abc   ')"},
        {"up", [](DomainCheck &t) { t.put_text("up", "A\xAA\xBA"); }, ""},
        {"up", [](DomainCheck &t) { t.put_text("up", "A\xE9"); },
         "dcchk001.up not according to CONV:u (value 'A\xE9    ')"},
        {"low", [](DomainCheck &t) { t.put_text("low", "aBc"); },
         "dcchk001.low not according to CONV:l (value 'aBc   ')"},
        {"low", [](DomainCheck &t) { t.put_text("low", "abc"); }, ""},
        {"ill", [](DomainCheck &t) { t.put_text("ill", "a#b"); },
         "dcchk001.ill not according to ILCH (value 'a#b   ')"},
        {"leg", [](DomainCheck &t) { t.put_text("leg", "12a"); },
         "dcchk001.leg not according to LECH (value '12a   ')"},
        {"leg", [](DomainCheck &t) { t.put_text("leg", "12 3"); }, ""},
        {"rtx", [](DomainCheck &t) { t.put_text("rtx", "Banana"); },
         "dcchk001.rtx not according to RANG (value 'Banana')"},
        {"mb", [](DomainCheck &t) { t.put_text("mb", "abc"); },
         "dcchk001.mb not according to CONV:u (value 'abc     ')"},
        {"mb", [](DomainCheck &t) { t.put_text("mb", "\xAA\xBA\x9B\xBC\x81\xAA"); }, ""},
        {"mb", [](DomainCheck &t) { t.put_text("mb", "X\x9B\xBC\x81\xBA"); }, ""},
        {"mbset",
         [](DomainCheck &t) {
             // The literal is split because a hex escape takes in all hex digits that follow:
             // "\xAAb" would be read as one escape and not as the byte 0xAA followed by the letter
             // b.
             t.put_text("mbset",
                        "a\x9B\xBC\x81\xAA"
                        "b");
         },
         ""},
        {"mbset", [](DomainCheck &t) { t.put_text("mbset", "a\x9B\xBC\x81\xBA"); },
         "dcchk001.mbset not according to LECH (value 'a\x9B\xBC\x81\xBA   ')"},
        {"mbset", [](DomainCheck &t) { t.put_text("mbset", "ab#"); },
         "dcchk001.mbset not according to ILCH (value 'ab#     ')"},
        {"day", [](DomainCheck &t) { t.put_be("day", 0, 4); },
         "dcchk001.day not according to FILL (value 0)"},
        {"raw", [](DomainCheck &t) { t.put_be("raw", 0, 4); },
         "dcchk001.raw not according to FILL (value '00000000')"},
        {"raw", [](DomainCheck &t) { t.put_be("raw", 0xAB, 4); }, ""},
        {"mula", [](DomainCheck &t) { t.put_text("mula", "abc", 1); },
         "dcchk001.mula not according to CONV:u (value 'abc   ') language: deu"},
        {"mula", [](DomainCheck &t) { t.put_text("mula", "xyz", 2); },
         "dcchk001.mula not according to CONV:u (value 'xyz   ') language: fra"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message[0] != '\0' ? c.message : c.column);
        // Rebuilds row_ in place, so the value spoiled by the previous case does not carry over.
        good_row(table_);
        c.set(*this);
        const bool pass = c.message[0] == '\0';
        // The column is checked alone first and then as part of the row; both ways must give the
        // same message, and a passing check must leave the message empty.
        EXPECT_EQ(check_dd_column_values(col(c.column), row_.data()), pass ? 1 : 0);
        EXPECT_EQ(message(), c.message);
        const char *failing = zdb_domain_check(table_, row_.data());
        // A null result means that the row passed, and EXPECT_STREQ tells null from "", so null is
        // mapped to "" first. For a bad qty or rng the name is that of the part itself, not of the
        // combined column comb.
        EXPECT_STREQ(failing != nullptr ? failing : "",
                     pass ? "" : (std::string("dcchk001.") + c.column).c_str());
        EXPECT_EQ(message(), c.message);
    }
}

TEST_F(DomainCheck, HighCharactersInSingleByteTexts) {
    // NOHI applies only while the tolerance is 0; the same bytes pass further down once it is 1
    // again.
    TSSset_high_ascii_tolerance(0);
    put_text("txt", "\xE9t\xE9");
    EXPECT_EQ(check_dd_column_values(col("txt"), row_.data()), 0);
    EXPECT_EQ(message(), "dcchk001.txt not according to NOHI (value '\xE9t\xE9   ')");
    TSSset_high_ascii_tolerance(1);
    EXPECT_EQ(check_dd_column_values(col("txt"), row_.data()), 1);

    // Of the columns that are exempt, only the exempt name takes them.
    TSSset_high_ascii_tolerance(0);
    const dd_table *t = ddtable("zttxt010");
    ASSERT_NE(t, nullptr);
    std::vector<unsigned char> row(t->default_row, t->default_row + t->internal_length);
    const dd_column *text = find_dd_column(t, "text");
    const dd_column *other = find_dd_column(t, "other");
    // Six bytes fill the column exactly, as dcname has length 6; four of them are high characters,
    // which this column accepts even at tolerance 0.
    std::memcpy(&row[text->offset], "\xC4\xD6\xDC\xFF  ", 6);
    EXPECT_EQ(check_dd_column_values(text, row.data()), 1);
    std::memcpy(&row[other->offset], "\xC4x    ", 6);
    EXPECT_EQ(check_dd_column_values(other, row.data()), 0);
    EXPECT_EQ(message(), "zttxt010.other not according to NOHI (value '\xC4x    ')");
}

TEST_F(DomainCheck, MultiLanguageValueMustBeSoundFirst) {
    // The text "abc" would also break CONV:u. Getting the message about the status byte instead
    // shows that the structure of the value is checked before its characters.
    put_text("mula", "abc", 1, 0x01);  // a status byte without 0x40
    EXPECT_EQ(check_dd_column_values(col("mula"), row_.data()), 0);
    // The blank in front of the table name is part of the expected message.
    EXPECT_EQ(message(), std::string(" dcchk001.mula is not a correct MLV: ") +
                             mlv_status_text(MLV_ERR_STATUS));
}

TEST_F(DomainCheck, DomaincheckResourceGatesOnlyCheckDdColumn) {
    put_be("qty", 0, 4);
    al_res_domaincheck = 0;
    // A marker text: with the resource at 0 the check must return 1 without even clearing the
    // buffer, whereas a check that runs and passes empties it.
    std::strcpy(domain_check_message, "untouched");
    EXPECT_EQ(check_dd_column(col("qty"), row_.data()), 1);
    EXPECT_EQ(message(), "untouched");
    // The exported check and the check of a row's columns do not ask the resource.
    EXPECT_STREQ(zdb_domain_check(table_, row_.data()), "dcchk001.qty");
    EXPECT_EQ(message(), "dcchk001.qty not according to FILL (value 0)");
    // The resource is still 0 here, yet the bad qty is found.
    EXPECT_EQ(check_dd_columns(table_->column_count, table_->columns, row_.data()), 0);
    al_res_domaincheck = 1;
    EXPECT_EQ(check_dd_column(col("qty"), row_.data()), 0);
    EXPECT_EQ(message(), "dcchk001.qty not according to FILL (value 0)");
    // The resource switches the check on but does not make it fail by itself: rng still holds 50
    // and passes.
    EXPECT_EQ(check_dd_column(col("rng"), row_.data()), 1);
}

TEST_F(DomainCheck, MissingInputsAreRefused) {
    // Refusal is reported as an empty name, because null would mean that the row passed.
    EXPECT_STREQ(zdb_domain_check(nullptr, row_.data()), "");
    EXPECT_STREQ(zdb_domain_check(table_, nullptr), "");
    EXPECT_NE(message(), "");
    EXPECT_EQ(check_dd_column_values(nullptr, row_.data()), 0);
    EXPECT_EQ(check_dd_column_values(col("qty"), nullptr), 0);
    // With a count of 0 there is nothing to check, so the result is 1 and the null pointers do not
    // matter; with a count of 2 a null column list is refused.
    EXPECT_EQ(check_dd_columns(0, nullptr, nullptr), 1);
    al_res_domaincheck = 1;
    EXPECT_EQ(check_dd_columns(2, nullptr, row_.data()), 0);
}

// Failures are logged under "Check dd", once each, also when a combined column's part fails.
TEST_F(DomainCheck, FailuresAreLogged) {
    // Written before the child is started, so all five checks there see the same bad value, 500
    // against an upper limit of 100.
    put_be("rng", 500, 4);
    // Run in a child so that the program name, the log target and the resource set there do not
    // stay behind in this process; the results come back through its standard output.
    ChildResult r = run_in_child([this] {
        log_set_progname("domchk", LOG_TO_FILE, 1, 1);
        al_res_domaincheck = 1;
        std::printf("%d", check_dd_column(col("rng"), row_.data()));
        std::printf(" %d", check_dd_column(col("comb"), row_.data()));
        std::printf(" %d", check_dd_columns(table_->column_count, table_->columns, row_.data()));
        std::printf(" %d", check_dd_column_values(col("comb"), row_.data()));
        // A plain column checked by value fails like the others but writes no log line, so five
        // failing calls leave four entries.
        std::printf(" %d\n", check_dd_column_values(col("rng"), row_.data()));
    });
    EXPECT_EQ(r.out, "0 0 0 0 0\n") << r.err;
    const std::string log = read_file(std::string(std::getenv("KHU")) + "/log/domchk.log");
    // Removed before the expectations, so that a failed run does not leave lines that the next run
    // would count.
    std::remove((std::string(std::getenv("KHU")) + "/log/domchk.log").c_str());
    const std::string line = "dcchk001.rng not according to RANG (value 500)\n";
    size_t count = 0, keywords = 0;
    for (size_t at = 0; (at = log.find(line, at)) != std::string::npos; at += line.size()) ++count;
    // Counted apart from the messages, so that a message logged without its keyword, or a keyword
    // logged twice, would show up as a difference.
    for (size_t at = 0; (at = log.find("Check dd", at)) != std::string::npos; ++at) ++keywords;
    // check_dd_column, the combined column, the row (which meets the combined column and its
    // key column first), and the combined column's parts once more without any caller logging.
    EXPECT_EQ(count, 4u) << log;
    EXPECT_EQ(keywords, 4u) << log;
}

TEST_F(DomainCheck, CutFourByteCharacterIsReported) {
    // Static because a lambda used as a plain function pointer cannot capture; it is cleared on
    // the next line since it keeps its content between runs of this test.
    static std::string reports;
    reports.clear();
    const tss_error_handler previous = TSSget_error_handler();
    TSSset_error_handler([](int, const char *text) {
        reports += text;
        return 0;
    });
    // Six letters and two bytes fill the 8-byte column exactly, so the four-byte character ends at
    // the column's edge and the check must not read on into the next column.
    put_text("mb", "ABCDEF\x9B\xBC");  // the last character lacks its last two bytes
    const int rc = check_dd_column_values(col("mb"), row_.data());
    // Put back before the expectations, so the collecting handler is gone whatever their outcome.
    TSSset_error_handler(previous);
    // The cut character is reported through the error handler but does not make the column fail
    // its domain check.
    EXPECT_EQ(rc, 1);
    EXPECT_NE(reports.find("TSSmbs2wc"), std::string::npos) << reports;
    EXPECT_NE(reports.find("Incomplete multibyte character"), std::string::npos) << reports;
}

TEST_F(DomainCheck, MessagesStayWithinTheirSize) {
    const dd_table *t = ddtable("dclng001");
    ASSERT_NE(t, nullptr);
    const dd_column *c = find_dd_column(t, "long");
    ASSERT_NE(c, nullptr);
    std::vector<unsigned char> row(t->default_row, t->default_row + t->internal_length);
    for (int i = 0; i < c->depth; ++i) {
        // The stride is 601: 600 bytes of text and the status byte, which is written at p[600].
        unsigned char *p = &row[c->offset + i * 601];
        std::memset(p, 'a', 600);
        p[600] = static_cast<unsigned char>(0x40 + i);
    }
    // 601 skips the first language and 599 is the last text byte of the second. Everything else is
    // the legal "a", so the check fails only if it reads a language through to its end.
    row[c->offset + 601 + 599] = 'b';  // the last byte of the second language
    EXPECT_EQ(check_dd_column_values(c, row.data()), 0);
    // The 600-character value does not fit, so the message must fill the buffer and still leave
    // room for the terminating zero.
    EXPECT_EQ(std::strlen(domain_check_message), DOMAIN_CHECK_MESSAGE_SIZE - 1u);
    // rfind with position 0 can match only at the very start, so this tests that the message
    // begins with the usual text and lost just its tail.
    EXPECT_EQ(message().rfind("dclng001.long not according to LECH (value 'aaa", 0), 0u);
}
