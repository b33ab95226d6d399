// The SQL texts of scans over the sample dictionary: the comparison, continuation and order of
// each kind of read, combined key columns by their parts, and the failures.
#include <gtest/gtest.h>

#include <string>

#include "dbclient/c_scan_sql.h"
#include "support/dd_fixture.h"
#include "support/log_capture.h"
#include "zdb_api.h"
#include "zdb_dd.h"
#include "zdb_log.h"

using namespace zdbtest;

namespace {

// Fixture whose tests each start with the sample dictionary loaded, because build_scan_sql works
// on a table description from ddtable. The helper below reduces a built statement to the part that
// differs between reads, so one string comparison checks comparison, order and set clause
// together.
class ScanSqlTest : public ::testing::Test {
  protected:
    void SetUp() override { dd_sample_dictionary(); }
    // The text after the select list, or "error <zdb_errno>".
    static std::string where(const char *table, int key, int kind, int continuation,
                             int set_size = 3) {
        std::string text;
        // Cleared first, so that the code in an "error" result was set by this call and not left
        // by an earlier one.
        zdb_errno = 0;
        // The " with text" suffix makes a failed build that still left something in the output
        // differ from a plain "error 215", so the failure tests also check that the text stays
        // empty.
        if (build_scan_sql(ddtable(table), key, kind, continuation, set_size, &text) != 0)
            return "error " + std::to_string(zdb_errno) + (text.empty() ? "" : " with text");
        const size_t at = text.find(" WHERE ");
        // The search starts at the blank before WHERE, hence the + 1. A statement without WHERE
        // comes back whole, which is why some expected texts begin with SELECT.
        return at == std::string::npos ? text : text.substr(at + 1);
    }
};

// Placeholders are numbered by key part: both comparisons on the read's own key share :1 and :2,
// and the parts of key 1 follow. For key 2 of tccom002 these are :3 and :4, as its key 1 has two
// parts; tccom001 needs only :3.
TEST_F(ScanSqlTest, EachReadComparesAndOrdersOnItsKey) {
    struct Case {
        const char *table;
        int key, kind, continuation;
        // Compared character by character, so blanks count: two follow ORDER BY, and two stand
        // before AS where an equal read has no order.
        const char *text;
    };
    const Case cases[] = {
        // Key 2 of the customers (name, code) allows duplicates: key 1 (code) orders the rows of
        // one value and, going on from a position, tells them apart.
        {"tccom001", 2, C_SCAN_NEXT, 1,
         "WHERE tccom001._index2 > { :1, :2 } OR ( tccom001._index2 = { :1, :2 } AND "
         "tccom001._index1 > {:3 } ) ORDER BY  tccom001.name ASC,  tccom001.code ASC,  "
         "tccom001.code ASC AS SET WITH 3 ROWS"},
        {"tccom001", 2, C_SCAN_PREVIOUS, 1,
         "WHERE tccom001._index2 < { :1, :2 } OR ( tccom001._index2 = { :1, :2 } AND "
         "tccom001._index1 < {:3 } ) ORDER BY  tccom001.name DESC,  tccom001.code DESC,  "
         "tccom001.code DESC AS SET WITH 3 ROWS"},
        {"tccom001", 2, C_SCAN_CURRENT, 1,
         "WHERE tccom001._index2 = { :1, :2 } AND tccom001._index1 = { :3 } ORDER BY  "
         "tccom001.name ASC,  tccom001.code ASC,  tccom001.code ASC AS SET WITH 3 ROWS"},
        // First and last on a key with a text part read from the ends of the key's order.
        {"tccom001", 2, C_SCAN_FIRST, 0,
         "SELECT tccom001.* FROM tccom001 ORDER BY  tccom001.name ASC,  tccom001.code ASC,  "
         "tccom001.code ASC AS SET WITH 3 ROWS"},
        {"tccom001", 1, C_SCAN_LAST, 0,
         "SELECT tccom001.* FROM tccom001 ORDER BY  tccom001.code DESC AS SET WITH 3 ROWS"},
        {"tccom001", 2, C_SCAN_GREATER, 0,
         "WHERE tccom001._index2 > { :1, :2 } ORDER BY  tccom001.name ASC,  tccom001.code ASC,  "
         "tccom001.code ASC AS SET WITH 3 ROWS"},
        // Key 1 is unique: an equal read has no order, next no continuation.
        {"tccom001", 1, C_SCAN_EQUAL_READ, 0,
         "WHERE tccom001._index1 = { :1 }  AS SET WITH 3 ROWS"},
        {"tccom001", 1, C_SCAN_NEXT, 1,
         "WHERE tccom001._index1 > { :1 } ORDER BY  tccom001.code ASC AS SET WITH 3 ROWS"},
        {"tccom001", 1, C_SCAN_LESS_EQUAL, 0,
         "WHERE tccom001._index1 <= { :1 } ORDER BY  tccom001.code DESC AS SET WITH 3 ROWS"},
        {"tccom001", 1, C_SCAN_LESS, 0,
         "WHERE tccom001._index1 < { :1 } ORDER BY  tccom001.code DESC AS SET WITH 3 ROWS"},
        // A combined key column counts by its parts.
        {"tccom002", 1, C_SCAN_LAST, 0,
         "WHERE tccom002._index1 <= { :1, :2 } ORDER BY  tccom002.order DESC,  tccom002.line "
         "DESC AS SET WITH 3 ROWS"},
        {"tccom002", 2, C_SCAN_NEXT, 1,
         "WHERE tccom002._index2 > { :1, :2 } OR ( tccom002._index2 = { :1, :2 } AND "
         "tccom002._index1 > {:3, :4 } ) ORDER BY  tccom002.cust ASC,  tccom002.order ASC,  "
         "tccom002.order ASC,  tccom002.line ASC AS SET WITH 3 ROWS"},
        {"tccom002", 1, C_SCAN_GREATER_EQUAL, 0,
         "WHERE tccom002._index1 >= { :1, :2 } ORDER BY  tccom002.order ASC,  tccom002.line ASC "
         "AS SET WITH 3 ROWS"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(where(c.table, c.key, c.kind, c.continuation), c.text)
            << c.table << " key " << c.key << " kind " << c.kind;
}

TEST_F(ScanSqlTest, EveryColumnIsSelectedByTheTablesStar) {
    std::string text;
    // A set size other than the helper's default of 3 shows that the number in the text comes from
    // the argument.
    ASSERT_EQ(build_scan_sql(ddtable("tccom002"), 1, C_SCAN_FIRST, 0, 100, &text), 0);
    EXPECT_EQ(text.substr(0, text.find(" WHERE ")), "SELECT tccom002.* FROM tccom002");
    EXPECT_NE(text.find("AS SET WITH 100 ROWS"), std::string::npos);
}

TEST_F(ScanSqlTest, UnknownKeysAndReadsFail) {
    // Emptied before the hook is set, so the searches at the end find only messages logged by the
    // calls in this test.
    captured_log().clear();
    log_set_log_hook(capture_log_message);
    EXPECT_EQ(where("tccom001", 3, C_SCAN_FIRST, 0), "error 215");
    EXPECT_EQ(where("tccom001", 1, C_SCAN_NOT_A_READ, 0), "error 215");
    EXPECT_EQ(where("tccom001", 1, 11, 0), "error 215");
    // tccom003 has no key 2.
    EXPECT_EQ(where("tccom003", 2, C_SCAN_NEXT, 1), "error 215");
    // The hook outlives the test unless it is removed here. The checks above are EXPECT, not
    // ASSERT, so a failing one still reaches this line.
    log_set_log_hook(nullptr);
    EXPECT_NE(captured_log().find("Get key desription failed"), std::string::npos);
    EXPECT_NE(captured_log().find("Error : q_type 13"), std::string::npos) << captured_log();
}

TEST_F(ScanSqlTest, CommandsNameTheirReadAndMode) {
    struct Case {
        int command, kind, mode;
    };
    // Plain and locked commands alternate, two numbers to a kind, while delayed ones take one
    // number each from 31: current, seven kinds after first, is 1 + 2 * 7 = 15 plain and 31 + 7 =
    // 38 delayed. Adding 256 to a command changes neither result, and 21 and 41, just past the two
    // ranges, are no reads but still give the plain mode.
    const Case cases[] = {
        {1, C_SCAN_FIRST, C_SCAN_PLAIN},        {2, C_SCAN_FIRST, C_SCAN_LOCKED},
        {6, C_SCAN_NEXT, C_SCAN_LOCKED},        {15, C_SCAN_CURRENT, C_SCAN_PLAIN},
        {20, C_SCAN_LESS_EQUAL, C_SCAN_LOCKED}, {31, C_SCAN_FIRST, C_SCAN_DELAYED},
        {38, C_SCAN_CURRENT, C_SCAN_DELAYED},   {40, C_SCAN_LESS_EQUAL, C_SCAN_DELAYED},
        {54, C_SCAN_PREVIOUS, C_SCAN_PLAIN},    {256 + 5, C_SCAN_NEXT, C_SCAN_PLAIN},
        {21, C_SCAN_NOT_A_READ, C_SCAN_PLAIN},  {41, C_SCAN_NOT_A_READ, C_SCAN_PLAIN},
    };
    for (const Case &c : cases) {
        // The command is printed on failure because the kind and mode alone would not tell which
        // case went wrong.
        EXPECT_EQ(scan_read_kind(c.command), c.kind) << c.command;
        EXPECT_EQ(scan_read_mode(c.command), c.mode) << c.command;
    }
}

}  // namespace
