// Classic statements at the edges of their values and failures, run end to end through the
// exported SQL functions against our driver over the rows of tccom005 in companies 1 and 2: the
// company number inside an expression, integers written beyond 32 bits, a failed flush of the
// session's buffered writes before a query, and a company whose table was never made.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "classic/classic_e2e_support.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;
using namespace classice2e;

namespace {

class ClassicEdges : public HostE2E {};

struct Case {
    const char *label;
    const char *text;
    int company;
};

// In the program: each case's rows under its label.
void ShowAll(int session, const std::vector<Case> &cases) {
    for (const Case &c : cases) Show(c.label, Query(session, c.text, c.company));
}

// "_compnr" inside an expression is the company number of the row's table, in the company of the
// execution and in each company pass. (qty: A1 3, B1 7 in company 1; Z9 1 in company 2.)
TEST_F(ClassicEdges, ACompanyNumberInAnExpressionIsTheCompanyOfTheRow) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_edges");
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        ShowAll(s,
                {
                    {"company 1", "select code from tccom005 where qty = _compnr + 2", 1},
                    {"company 2", "select code from tccom005 where qty = _compnr - 1", 2},
                    {"both sides", "select code from tccom005 where _compnr * 100 + qty = 107", 1},
                    {"each pass",
                     "select _compnr, code from tccom005 where _compnr in (1, 2) and cnt = "
                     "_compnr * 300",
                     1},
                });
        // A change whose condition computes with the company number.
        char out[512] = "";
        const int changed = he_steps("update tccom005 set name = 'two' where qty = _compnr - 1", s,
                                     2, "", out, sizeof out);
        std::printf("[update]\n%d %s\n", changed, out);
        Show("updated", Query(s, "select code, name from tccom005", 2));
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[company 1]\n'A1    '\nend 110\n"
              "[company 2]\n'Z9    '\nend 110\n"
              "[both sides]\n'B1    '\nend 110\n"
              "[each pass]\n1|'B1    '\n2|'Z9    '\nend 110\n"
              "[update]\n0 \n[updated]\n'Z9    '|'two       '\nend 110\n")
        << r.err;
}

// A written integer beyond 32 bits compares, counts and is stored by its value, never by its low
// 32 bits (4294967396 is 100 plus 2^32: A1's cnt). (cnt: 100 .. 500 in company 1.)
TEST_F(ClassicEdges, IntegersBeyond32BitsKeepTheirValue) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_edges");
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        ShowAll(s, {
                       {"above", "select code from tccom005 where cnt < 5000000000", 1},
                       {"below", "select code from tccom005 where cnt < -5000000000", 1},
                       {"2^31", "select code from tccom005 where cnt >= 2147483648", 1},
                       {"-2^31", "select code from tccom005 where cnt > -2147483648", 1},
                       {"beyond 64 bits",
                        "select code from tccom005 where cnt < 99999999999999999999999", 1},
                       {"equal to none", "select code from tccom005 where cnt = 4294967396", 1},
                       {"in a list", "select code from tccom005 where cnt in (4294967396, 200)", 1},
                       {"row count", "select code from tccom005 as set with 4294967298 rows", 1},
                       {"stored", "update tccom005 set cnt = 4294967396 where code = 'A1'", 1},
                       {"A1 kept", "select cnt from tccom005 where code = 'A1'", 1},
                   });
        zdb_logoff();
    });
    expect_ok(r);
    const std::string all = "'A1    '\n'A2    '\n'B1    '\n'B2    '\n'C1    '\nend 110\n";
    EXPECT_EQ(r.out, "[above]\n" + all + "[below]\nend 111\n[2^31]\nend 111\n[-2^31]\n" + all +
                         "[beyond 64 bits]\n" + all + "[equal to none]\nend 111\n" +
                         "[in a list]\n'A2    '\nend 110\n[row count]\n" + all +
                         "[stored]\nexec 205: Numeric value out of range\n"
                         "[A1 kept]\n100\nend 110\n")
        << r.err;
}

// A query whose session's buffered writes fail to go first fails with the number and text of
// that failure and the driver's detail (which write of which table, and why); the writes are
// dropped and the next query runs.
TEST_F(ClassicEdges, AFailedFlushBeforeAQueryIsItsErrorWithItsText) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_edges");
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        std::vector<unsigned char> row;
        c_cursor *cursor = BufferDuplicate(s, "B1", &row);
        ShowAll(s, {
                       {"flushed first", "select code from tccom005 where qty > 4", 1},
                       {"next", "select code from tccom005 where qty > 4", 1},
                   });
        (void)zdb_close(cursor);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[flushed first]\nexec 520: Error during buffered updates: Duplicate value in "
              "tccom005 company 001: entry 1 (kind 1) of tccom005: duplicate key\n"
              "[next]\n'B1    '\n'B2    '\nend 110\n")
        << r.err;
}

// A company whose table was never made answers 506 with the table it lacks, to a query and to a
// change alike, as the SQL engine's statements are answered.
TEST_F(ClassicEdges, ACompanyWithoutTheTableAnswersThatTheTableDoesNotExist) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_edges");
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        ShowAll(s, {
                       {"select", "select code from tccom005", 3},
                       {"update", "update tccom005 set qty = 1 where code = 'A1'", 3},
                       {"delete", "delete from tccom005 where code = 'A1'", 3},
                       {"company 2 still", "select code from tccom005", 2},
                   });
        zdb_logoff();
    });
    expect_ok(r);
    const std::string missing = "506: table tccom005_003 does not exist\n";
    EXPECT_EQ(r.out, "[select]\nfetch " + missing + "[update]\nexec " + missing +
                         "[delete]\nexec " + missing + "[company 2 still]\n'Z9    '\nend 110\n")
        << r.err;
}

// tccom007 with informix2, its twin tccom008 with informix1 beside tccom005.
class ClassicEdgesTwoDrivers : public TwinDrivers {};

// A company number inside a join condition between the drivers' views (of the later table, of
// the earlier one and of both) gives the rows of the same join on one driver (tccom008).
TEST_F(ClassicEdgesTwoDrivers, ACompanyNumberInAJoinGivesTheRowsOfOneDriver) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_edges");
        StoreTableRows(s, "tccom007", HostRows());
        StoreTableRows(s, "tccom008", HostRows());
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        for (const char *condition :
             {"a.qty = c.qty + c._compnr * 2", "a.qty + a._compnr * 2 = c.qty",
              "a.qty + a._compnr = c.qty + c._compnr"}) {
            for (const char *table : {"tccom007", "tccom008"}) {
                const std::string text = std::string("select a.code, c.code from tccom005 a, ") +
                                         table + " c where " + condition +
                                         " order by a.code, c.code";
                std::printf("%s\n", Query(s, text.c_str(), 1).c_str());
            }
        }
        zdb_logoff();
    });
    expect_ok(r);
    // qty: A1 3, A2 -2, B1 7, B2 5, C1 0; each join twice, across the drivers and on one.
    const std::string later =
        "'B1    '|'B2    '\n'B2    '|'A1    '\n'C1    '|'A2    '\nend 110\n\n";
    const std::string earlier =
        "'A1    '|'B2    '\n'A2    '|'C1    '\n'B2    '|'B1    '\nend 110\n\n";
    const std::string both =
        "'A1    '|'A1    '\n'A2    '|'A2    '\n'B1    '|'B1    '\n'B2    '|'B2    '\n"
        "'C1    '|'C1    '\nend 110\n\n";
    EXPECT_EQ(r.out, later + later + earlier + earlier + both + both) << r.err;
}

}  // namespace
