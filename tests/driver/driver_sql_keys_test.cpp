// Queries over the key columns of a table ("_index" and the key's number) and over whole
// arrays, given as SQL text to the library and run by our driver: the library writes a key
// column as the row of the key's columns, cut to the shorter row when it is compared with a row
// of another length, and orders by a key as by its columns; the driver must give the rows the
// library's comparisons give (texts equal without their trailing blanks, a shorter text padded
// with blanks when ordered, arrays equal element by element).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/driver_installation.h"
#include "support/sql_e2e_fixture.h"
#include "zdb_api.h"
#include "zdb_sql.h"

using namespace zdbtest;
using namespace zdbtest::sqle2e;

namespace {

// The rows of `outcome`, each noted by the value of its first column, one line each, then its
// failure.
std::string FirstColumns(const Outcome &outcome) {
    std::string out;
    for (const auto &columns : outcome.rows)
        out += (columns.empty() ? std::string() : Typed(columns.front().image)) + "\n";
    return out + outcome.failure;
}

// The rows of a query of company 1 by their first column (the code); `code` binds :code when
// the query has it.
std::string Codes(int session, const std::string &text, const char *code) {
    std::vector<Input> inputs;
    if (text.find(":code") != std::string::npos) inputs.push_back(Text("code", code, 6));
    return FirstColumns(Run(session, text.c_str(), 1, inputs));
}

// The query with which a scan by key 2 goes on after the row ("ab", "000002"), with its values
// as parameters :1 to :3: its next three rows.
std::string Scan(int session) {
    return FirstColumns(
        Run(session,
            "SELECT code, name FROM tccom001 WHERE tccom001._index2 > { :1, :2 } OR "
            "( tccom001._index2 = { :1, :2 } AND tccom001._index1 > {:3 } ) "
            "ORDER BY  tccom001.name ASC,  tccom001.code ASC AS SET WITH 3 ROWS",
            1, {Text("1", "ab", 10), Text("2", "000002", 10), Text("3", "000002", 10)}));
}

class DriverSqlKeys : public DriverInstallationTest {};

}  // namespace

// tccom001 has key 1 (code) and key 2 (name, code, duplicates allowed). The names "a", "a<tab>",
// "ab" twice and "b": "a<tab>" orders before "a" (a shorter text is padded with blanks).
TEST_F(DriverSqlKeys, KeyColumnsAndArraysGiveTheLibrarysRows) {
    struct Case {
        const char *query;
        const char *rows;
    };
    const std::string select = "SELECT code, name FROM tccom001 WHERE ";
    const std::vector<Case> cases = {
        {"tccom001._index1 > {'000002'} ORDER BY _index1", "000003\n000004\n000006\n"},
        {"_index1 > {:code} ORDER BY _index1 DESC", "000006\n000004\n000003\n"},
        {"_index2 > {'ab', '000002'} ORDER BY _index2", "000004\n000003\n"},
        // A shorter row compares the key's first columns only.
        {"_index2 > {'ab'} ORDER BY _index2", "000003\n"},
        {"_index2 <= {'ab'} ORDER BY _index2 DESC", "000004\n000002\n000001\n000006\n"},
        // ... and a longer one is cut to the key's columns.
        {"_index2 < {'a', '000009', 'more'} ORDER BY _index2", "000006\n000001\n"},
        // Trailing blanks do not count; a tab sorts before the end of a text.
        {"_index2 >= {'ab   '} ORDER BY _index2", "000002\n000004\n000003\n"},
        {"_index2 < {'a'} ORDER BY _index2", "000006\n"},
        {"_index2 = {'ab ', '000004'}", "000004\n"},
        // The continuation of a scan after a row of key 2.
        {"_index2 > {'ab', '000002'} OR (_index2 = {'ab', '000002'} AND _index1 > {'000001'}) "
         "ORDER BY _index2, _index1",
         "000002\n000004\n000003\n"},
        {"_index2 > {'a'} ORDER BY _index2 DESC AS SET WITH 2 ROWS", "000003\n000004\n"},
        // Whole arrays are equal element by element.
        {"nums = nums ORDER BY code", "000001\n000002\n000003\n000004\n000006\n"},
        {"nums <> nums", ""},
    };
    const ChildResult r = program([&] {
        init_and_logon("driver_sql_keys");
        const int id = zdb_start_session("s");
        StoreCodeNames(id, {{1, "000003", "b         "},
                            {1, "000001", "a         "},
                            {1, "000004", "ab        "},
                            {1, "000002", "ab        "},
                            {1, "000006", "a\t        "}});
        InstallHost();
        for (const Case &c : cases)
            std::printf("[%s]\n%s", c.query, Codes(id, select + c.query, "000002").c_str());
        std::printf("[scan]\n%s", Scan(id).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    std::string want;
    for (const Case &c : cases) want += std::string("[") + c.query + "]\n" + c.rows;
    want += "[scan]\n000004\n000003\n";
    EXPECT_EQ(r.out, want) << r.err;
}
