// UPDATE and DELETE whose condition asks a correlated subquery, against our driver: over a twin
// table of the changed table's driver (tccom008: the driver evaluates the whole statement), over
// one of another driver (tccom007: the library chooses the rows, the driver changes them by key),
// and over both (the library joins the subquery's views). Each way changes the same rows, checked
// by reading the table afterwards, in the statement's company only.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "classic_e2e_support.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;
using classice2e::Named;
using classice2e::Query;

namespace {

// tccom005 (HostRows: A1 b 3/100, A2 a -2/200, B1 ab 7/300, B2 a 5/400, C1 blank 0/500 in company
// 1, Z9 z 1/600 in company 2: name qty/cnt) and tccom008 with informix1, tccom007 with informix2;
// both twins hold TwinRows (T1 z 1, T2 ab 2, T3 a 3, T4 a 9, T5 b 7: name qty).
class ClassicModifyChosen : public classice2e::TwinDrivers {
  protected:
    static int Store() {
        const int s = StoreRows("qc_modify_chosen_e2e", HostRows());
        StoreTableRows(s, "tccom007", classice2e::TwinRows());
        StoreTableRows(s, "tccom008", classice2e::TwinRows());
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        return s;
    }
};

// In the program: executes the parsed `h` for company 1 after binding `values`: "0", or the
// failing step with zdb_errno and the statement's error text.
std::string Execute(SQLClassicHandle *h, const std::vector<he_value> &values) {
    for (const he_value &v : values) {
        int32_t integer = v.integer;
        const char *text = v.text;
        const int rc = v.host_type == 3 ? sql_bind_input(h, v.name, 3, 4, &integer)
                                        : sql_bind_input(h, v.name, 6, v.length, &text);
        if (rc != 0) return "bind " + std::to_string(zdb_errno) + "\n";
    }
    if (sql_exec(h, 1) != 0)
        return "exec " + std::to_string(zdb_errno) + ": " + classice2e::ErrorText(h) + "\n";
    return "0\n";
}

// In the program: tccom005's rows (code, name and cnt) of company 1, then those of company 2.
std::string Table(int s) {
    const char *text = "select code, name, cnt from tccom005 order by code";
    return Query(s, text, 1) + Query(s, text, 2);
}

// A statement over the twin named " X ", its bound values, and the rows of tccom005 of company 1
// after it ran (those of company 2 never change).
struct Case {
    const char *text;
    std::vector<he_value> values;
    std::vector<const char *> rows;
};

const char *const kA1 = "'A1    '|'b         '|100";
const char *const kA2 = "'A2    '|'a         '|200";
const char *const kB1 = "'B1    '|'ab        '|300";
const char *const kB2 = "'B2    '|'a         '|400";
const char *const kC1 = "'C1    '|'          '|500";

std::string Expected(const std::vector<const char *> &rows) {
    std::string out;
    for (const char *row : rows) out += std::string(row) + "\n";
    return "0\n" + out + "end 110\n'Z9    '|'z         '|600\nend 110\n";
}

const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        // EXISTS by the quantity (A1 3 and B1 7 have partners), the table named without alias.
        {"delete from tccom005 where exists (select * from X b where b.qty = tccom005.qty)",
         {},
         {kA2, kB2, kC1}},
        // A count per row's name (b 1, a 2, ab 1, blank 0): only A2's quantity lies below it.
        {"update tccom005 a set cnt = 0 where a.qty < (select count(*) from X b where b.name = "
         "a.name)",
         {},
         {kA1, "'A2    '|'a         '|0", kB1, kB2, kC1}},
        // IN over the quantities of the partners of the row's name, an expression on the left;
        // the new value is the statement's host variable.
        {"update tccom005 a set cnt = :c where a.qty + 4 in (select b.qty from X b where b.name = "
         "a.name)",
         {{"c", 3, 4, 7, 0, nullptr}},
         {"'A1    '|'b         '|7", kA2, kB1, "'B2    '|'a         '|7", kC1}},
        // No row is chosen (the largest quantity of a name never equals the row's): nothing
        // changes.
        {"delete from tccom005 a where a.qty = (select max(b.qty) from X b where b.name = a.name)",
         {},
         {kA1, kA2, kB1, kB2, kC1}},
        // An uncorrelated subquery beside the correlated one, and a text set from a host
        // variable.
        {"update tccom005 a set name = :n where a.qty in (select b.qty from X b) and exists "
         "(select * from X c where c.name = a.name)",
         {{"n", 6, 1, 0, 0, "x"}},
         {"'A1    '|'x         '|100", kA2, "'B1    '|'x         '|300", kB2, kC1}},
        // Inside an OR; the row without partner (C1) and A1 by its code.
        {"delete from tccom005 a where a.code = 'A1' or not exists (select * from X b where "
         "b.name = a.name)",
         {},
         {kA2, kB1, kB2}},
        // The row's combined column {name, code} in the subquery's condition: B1 (ab) has a
        // partner of its quantity above it, T5 (b).
        {"delete from tccom005 a where exists (select * from X b where b._index2 > a._index2 and "
         "b.qty = a.qty)",
         {},
         {kA1, kA2, kB2, kC1}},
        // The subquery joins the twin with tccom008 (the library joins them when the twin is
        // tccom007): the partners of quantity + 4 (A1 7, A2 2, B2 9).
        {"delete from tccom005 a where exists (select * from X b, tccom008 c where b.code = "
         "c.code and c.qty = a.qty + 4)",
         {},
         {kB1, kC1}},
    };
    return cases;
}

// Each statement over the twin of the table's driver and over the twin of the other driver
// changes the rows worked out by hand, and only those; every run is rolled back before the next.
TEST_F(ClassicModifyChosen, BothDriversChangeTheSameRows) {
    const ChildResult r = program([] {
        const int s = Store();
        for (size_t i = 0; i < Cases().size(); ++i)
            for (const char *twin : {"tccom008", "tccom007"}) {
                const std::string text = Named(Cases()[i].text, "X", twin);
                SQLClassicHandle *h = sql_parse(text.c_str(), s, SQL_PARSE_CLASSIC);
                std::printf("[%zu %s]\n", i, twin);
                if (h == nullptr) {
                    std::printf("parse %d\n", zdb_errno);
                    continue;
                }
                const std::string result = Execute(h, Cases()[i].values);
                std::printf("%s%s", result.c_str(), Table(s).c_str());
                sql_close(h);
                REQUIRE(zdb_exec_db(C_DB_ABORT, s) == 0);
            }
        zdb_logoff();
    });
    expect_ok(r);
    for (size_t i = 0; i < Cases().size(); ++i)
        for (const char *twin : {"tccom008", "tccom007"}) {
            const std::string head = "[" + std::to_string(i) + " " + twin + "]\n";
            const size_t at = r.out.find(head);
            ASSERT_NE(at, std::string::npos) << r.out << r.err;
            const size_t from = at + head.size();
            const size_t end = r.out.find("\n[", from);
            EXPECT_EQ(r.out.substr(from, end == std::string::npos ? end : end + 1 - from),
                      Expected(Cases()[i].rows))
                << Cases()[i].text << " over " << twin << "\n"
                << r.err;
        }
    // The twin of the other driver was read where it lives.
    EXPECT_FALSE(requests(2, "SQL_VIEW").empty());
}

// The same statement executed again chooses its rows anew with the new values, on the rows as
// the first execution left them; a commit keeps both changes.
TEST_F(ClassicModifyChosen, AnotherExecutionChoosesAnew) {
    const ChildResult r = program([] {
        const int s = Store();
        SQLClassicHandle *h = sql_parse(
            "update tccom005 a set cnt = :c where a.cnt < :c and exists (select * from tccom007 b "
            "where b.name = a.name)",
            s, SQL_PARSE_CLASSIC);
        REQUIRE(h != nullptr);
        std::printf("%s", Execute(h, {{"c", 3, 4, 250, 0, nullptr}}).c_str());
        std::printf("%s", Execute(h, {{"c", 3, 4, 350, 0, nullptr}}).c_str());
        sql_close(h);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, s) == 0);
        std::printf("%s", Table(s).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    // A1 (b), A2 (a) and B1 (ab) have partners by name, B2 (a) too but its 400 is not below; C1
    // (blank) has none.
    EXPECT_EQ(r.out,
              "0\n0\n'A1    '|'b         '|350\n'A2    '|'a         '|350\n"
              "'B1    '|'ab        '|350\n" +
                  std::string(kB2) + "\n" + kC1 + "\nend 110\n'Z9    '|'z         '|600\nend 110\n")
        << r.err;
}

}  // namespace
