// The value rules of classic conditions, where our driver evaluates them (a query over tccom005
// and tccom008, one driver) and where the library does (the same over tccom007, another driver:
// a condition over both tables is the library's): today's date, doubles compared at the smaller
// number of decimals, reals in an IN list over an integer column, INRANGE over combined values,
// LIKE and ALIKE over a text column's whole width, COUNT over no row, a SUM its column cannot
// hold, and array elements in conditions; and UPDATE and DELETE whose condition holds a subquery,
// over one driver and over two.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "classic_e2e_support.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "zdb_date.h"

using namespace sqlhost;
using classice2e::PinnedCase;
using classice2e::Query;

namespace {

// tccom005 (HostRows: A1 b 3/100 1.5 {1,2,3}, A2 a -2/200 -2.25 {4,5,6}, B1 ab 7/300 4.0
// {7,8,9}, B2 a 5/400 0.5 {-1,-2,-3}, C1 blank 0/500 10.0 {0,0,0}: name qty/cnt amount nums) and
// tccom008 with informix1, tccom007 with informix2; both twins hold TwinRows (T1 z 1/1, T2 ab
// 2/2, T3 a 3/3, T4 a 9/4, T5 b 7/5).
class ClassicValueRules : public classice2e::TwinDrivers {
  protected:
    // In a program over the stored rows: runs `cases` with the placeholder "X" as tccom008 and as
    // tccom007 and checks that both give each case's rows; then `after` (in the session) prints
    // what it checks itself, after the line "after:".
    std::string ExpectRows(const std::vector<PinnedCase> &cases,
                           const std::function<void(int)> &after = nullptr) {
        const ChildResult r = program([&] {
            const int s = Store();
            classice2e::RunPinned(s, cases, "X", "tccom008", "tccom007");
            std::printf("after:\n");
            if (after) after(s);
            zdb_logoff();
        });
        expect_ok(r);
        classice2e::ExpectPinned(r.out.substr(0, r.out.find("after:\n")), cases);
        if (HasFailure()) ADD_FAILURE() << "the program's standard error:\n" << r.err;
        const size_t at = r.out.find("after:\n");
        return at == std::string::npos ? "" : r.out.substr(at + 7);
    }

    static int Store(const std::vector<Row> &host = HostRows()) {
        const int s = StoreRows("qc_value_rules_e2e", host);
        StoreTableRows(s, "tccom007", classice2e::TwinRows());
        StoreTableRows(s, "tccom008", classice2e::TwinRows());
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        return s;
    }
};

// current_date is today's day number: every row's day lies before it, one driver and two alike,
// and it equals the day number of today's date as the C library gives it.
TEST_F(ClassicValueRules, CurrentDateIsToday) {
    const std::string today = ExpectRows(
        {
            {"select count(*) :n from tccom005 where day < current_date", "5\nend 110\n"},
            {"select a.code from tccom005 a, X t where t.code = 'T1' and a.day < current_date - "
             "t.qty order by a.code",
             "'A1    '\n'A2    '\n'B1    '\n'B2    '\n'C1    '\nend 110\n"},
        },
        [](int s) {
            const std::time_t now = std::time(nullptr);
            std::tm day{};
            localtime_r(&now, &day);
            const int32_t number = date_to_num(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
            std::printf("%s", Query(s,
                                    "select code from tccom005 where code = 'A1' and "
                                    "current_date = :d",
                                    1, {{"d", 3, 4, number, 0, nullptr}})
                                  .c_str());
        });
    EXPECT_EQ(today, "'A1    '\nend 110\n");
}

// A long and a double compare at the long's 6 decimals: 7 / 3 equals 2.333333 and is not above
// it, but differs from 2.33333 at 6 decimals; two doubles of unknown decimals compare as they
// are. Our driver gives the library's answers.
TEST_F(ClassicValueRules, DoublesCompareAtTheSmallerNumberOfDecimals) {
    ExpectRows({
        {"select code from tccom005 where qty / 3 = 2.333333", "'B1    '\nend 110\n"},
        {"select code from tccom005 where qty / 3 = 2.33333", "end 111\n"},
        {"select code from tccom005 where qty / 3 > 2.333333", "end 111\n"},
        {"select code from tccom005 where qty / 3 between 2.333333 and 2.4", "'B1    '\nend 110\n"},
        {"select code from tccom005 where amount / 3 = 0.166667", "'B2    '\nend 110\n"},
        {"select code from tccom005 where amount = 1.5", "'A1    '\nend 110\n"},
        {"select a.code from tccom005 a, X t where t.code = 'T3' and a.qty / t.qty = 2.333333",
         "'B1    '\nend 110\n"},
        {"select a.code from tccom005 a, X t where t.code = 'T3' and a.qty / t.qty > 2.333333",
         "end 111\n"},
    });
}

// A real in the IN list of an integer column is its whole part: 3.9 is 3, 0.5 is 0.
TEST_F(ClassicValueRules, ARealInTheInListOfAnIntegerColumnIsItsWholePart) {
    ExpectRows({
        {"select code from tccom005 where qty in (3.9, 5) order by code",
         "'A1    '\n'B2    '\nend 110\n"},
        {"select code from tccom005 where qty in (7.2, 0.5) order by code",
         "'B1    '\n'C1    '\nend 110\n"},
        {"select a.code from tccom005 a, X t where t.code = 'T1' and (a.qty in (3.9, 5) or t.qty "
         "= 99) order by a.code",
         "'A1    '\n'B2    '\nend 110\n"},
    });
}

// INRANGE over a combined value asks every element to lie between its bounds, NOT INRANGE holds
// when one does not; BETWEEN compares the combined values element by element up to the first that
// differs. (3, 100) is between {2, 150} and {6, 450} but not in their range.
TEST_F(ClassicValueRules, InrangeOverACombinedValueAsksEveryElement) {
    ExpectRows({
        {"select code from tccom005 where {qty, cnt} inrange {2, 150} and {6, 450}",
         "'B2    '\nend 110\n"},
        {"select code from tccom005 where {qty, cnt} not inrange {2, 150} and {6, 450} "
         "order by code",
         "'A1    '\n'A2    '\n'B1    '\n'C1    '\nend 110\n"},
        {"select code from tccom005 where {qty, cnt} between {2, 150} and {6, 450} "
         "order by code",
         "'A1    '\n'B2    '\nend 110\n"},
        {"select code from tccom005 where _index2 inrange {'a', 'A'} and {'ab', 'B1'} "
         "order by code",
         "'A2    '\n'B1    '\nend 110\n"},
        {"select a.code from tccom005 a, X t where t.code = 'T1' and {a.qty, t.cnt} inrange "
         "{2, 1} and {6, 5} order by a.code",
         "'A1    '\n'B2    '\nend 110\n"},
        {"select a.code from tccom005 a, X t where t.code = 'T1' and {a.qty, t.cnt} inrange "
         "{2, 2} and {6, 5}",
         "end 111\n"},
        {"select a.code from tccom005 a, X t where t.code = 'T1' and {a.qty, t.cnt} not "
         "inrange {2, 1} and {6, 5} order by a.code",
         "'A2    '\n'B1    '\n'C1    '\nend 110\n"},
    });
}

// LIKE matches its regular expression (anchored at both ends) and ALIKE its pattern with the
// column's whole width, trailing blanks included (name is 10 bytes wide, code 6).
TEST_F(ClassicValueRules, LikeAndAlikeSeeTheColumnsWholeWidth) {
    ExpectRows({
        {"select code from tccom005 where name like 'b'", "end 111\n"},
        {"select code from tccom005 where name like 'b *'", "'A1    '\nend 110\n"},
        {"select code from tccom005 where name like '.*b *' order by code",
         "'A1    '\n'B1    '\nend 110\n"},
        {"select code from tccom005 where name alike 'b'", "end 111\n"},
        {"select code from tccom005 where name alike 'b%'", "'A1    '\nend 110\n"},
        {"select code from tccom005 where code alike 'A_' order by code", "end 111\n"},
        {"select code from tccom005 where code alike 'A_    ' order by code",
         "'A1    '\n'A2    '\nend 110\n"},
        {"select a.code from tccom005 a, X t where t.code = 'T1' and (a.name alike 'a' or t.qty "
         "= 99)",
         "end 111\n"},
        {"select a.code from tccom005 a, X t where t.code = 'T1' and (a.name alike 'a%' or "
         "t.qty = 99) order by a.code",
         "'A2    '\n'B1    '\n'B2    '\nend 110\n"},
        {"select a.code from tccom005 a, X t where t.code = 'T1' and (a.name like 'a' or t.qty "
         "= 99)",
         "end 111\n"},
        {"select a.code from tccom005 a, X t where t.code = 'T1' and (a.name like 'a *' or "
         "t.qty = 99) order by a.code",
         "'A2    '\n'B2    '\nend 110\n"},
    });
}

// COUNT over no row gives one row of zeros, whether a condition over the rows or a constant false
// condition leaves none.
TEST_F(ClassicValueRules, CountOverNoRowGivesOneRowOfZeros) {
    ExpectRows({
        {"select count(*) :n from tccom005 where 1 = 2", "0\nend 110\n"},
        {"select count(*) :n from tccom005 where qty < -100", "0\nend 110\n"},
        {"select count(*) :n from tccom005 where 1 = 2 and qty > 0", "0\nend 110\n"},
        {"select count(*) :n from tccom005 a, X t where 1 = 2 and a.qty = t.qty", "0\nend 110\n"},
        {"select count(*) :n from tccom005 a, X t where a.qty * 1 = t.qty + 100", "0\nend 110\n"},
    });
}

// A SUM beyond 32 bits fails the fetch with the same error where our driver sums (over one table
// and over a join of one driver) and where the library does (a join of two drivers); within them
// it is delivered.
TEST_F(ClassicValueRules, ASumItsColumnCannotHoldFails) {
    // A1 (qty 3) and B1 (qty 7), which the join pairs with T3 and T5, sum beyond 2147483647.
    std::vector<Row> rows = HostRows();
    rows[0].cnt = 2147483000;
    rows[2].cnt = 2000;
    const ChildResult r = program([&] {
        const int s = Store(rows);
        for (const char *text : {
                 "select sum(cnt) :s from tccom005",
                 "select sum(a.cnt) :s from tccom005 a, tccom008 t where t.qty = a.qty * 1 + 0",
                 "select sum(a.cnt) :s from tccom005 a, tccom007 t where t.qty = a.qty * 1 + 0",
                 "select sum(cnt) :s from tccom005 where code <> 'A1'",
             })
            std::printf("%s", Query(s, text).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    const std::string overflow = "fetch 301: Overflow of SUM(long) in upd_group (column 1)\n";
    EXPECT_EQ(r.out, overflow + overflow + overflow + "3100\nend 110\n") << r.err;
}

// An array element is a value of conditions: nums(2) is the second of the three longs, an index
// outside the array names no value; a text column's subscript is its part from that position
// (name(2) of "ab" is "b"), with ";" a part of that many bytes.
TEST_F(ClassicValueRules, AnArrayElementIsAValueOfConditions) {
    ExpectRows({
        {"select code from tccom005 where nums(2) > 4 order by code",
         "'A2    '\n'B1    '\nend 110\n"},
        {"select code from tccom005 where nums(3) = -3", "'B2    '\nend 110\n"},
        {"select a.code from tccom005 a, X t where t.code = 'T1' and a.nums(2) > t.qty + 3 "
         "order by a.code",
         "'A2    '\n'B1    '\nend 110\n"},
        {"select a.code from tccom005 a, X t where t.code = 'T3' and a.nums(t.qty) = 9",
         "'B1    '\nend 110\n"},
        {"select code from tccom005 where nums(4) = 0 or nums(0) = 0", "end 111\n"},
        {"select code from tccom005 where name(2) = 'b'", "'B1    '\nend 110\n"},
        {"select code from tccom005 where name(1;1) = 'a' order by code",
         "'A2    '\n'B1    '\n'B2    '\nend 110\n"},
        {"select a.code from tccom005 a, X t where t.code = 'T2' and a.name(1;t.qty) = 'ab'",
         "'B1    '\nend 110\n"},
    });
}

// DELETE and UPDATE whose condition asks a subquery: over one driver (tccom008 with tccom005) and
// over two (tccom007 with tccom005): IN over the subquery's set, EXISTS over its rows; and a
// DELETE of two conditions, which removes only the rows that meet both (T2 and T3, not T1 nor
// T4).
TEST_F(ClassicValueRules, ModifyStatementsWithSubqueries) {
    const ChildResult r = program([] {
        const int s = Store();
        for (const char *twin : {"tccom008", "tccom007"}) {
            std::printf("[%s]\n", twin);
            const std::string del = std::string("delete from ") + twin +
                                    " where qty in (select qty from tccom005 where qty > 4)";
            const std::string upd = std::string("update ") + twin +
                                    " set cnt = 0 where exists (select code from tccom005 "
                                    "where qty > 6)";
            const std::string none = std::string("delete from ") + twin +
                                     " where exists (select code from tccom005 where qty > 100)";
            const std::string both =
                std::string("delete from ") + twin + " where qty > 1 and qty < 9";
            for (const std::string &text : {del, upd, none, both}) {
                SQLClassicHandle *h = sql_parse(text.c_str(), s, SQL_PARSE_CLASSIC);
                if (h == nullptr) {
                    std::printf("parse %d\n", zdb_errno);
                    continue;
                }
                if (sql_exec(h, 1) != 0)
                    std::printf("exec %d: %s\n", zdb_errno, classice2e::ErrorText(h).c_str());
                else
                    std::printf("0\n");
                sql_close(h);
            }
            std::printf(
                "%s",
                Query(s, (std::string("select code, cnt from ") + twin + " order by code").c_str())
                    .c_str());
        }
        zdb_logoff();
    });
    expect_ok(r);
    const std::string rows = "0\n0\n0\n0\n'T1    '|0\n'T4    '|0\nend 110\n";
    EXPECT_EQ(r.out, "[tccom008]\n" + rows + "[tccom007]\n" + rows) << r.err;
}

}  // namespace
