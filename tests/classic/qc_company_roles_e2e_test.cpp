// Classic queries over the rows of several companies, end to end through the exported SQL
// functions against our driver: ordered, grouped and joined by a subquery's tables over the rows
// the company passes read, and read by a user whose roles restrict the table differently per
// company in the companies that columns of another table's rows name. tccom005 keeps companies 1
// and 3 with informix1 and company 2 with informix2; its twin tccom008 keeps every company with
// informix1, so that each query runs over two drivers and over one; a condition over both tables
// that only the library evaluates gives the library's own joins.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "classic_e2e_support.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;
using classice2e::ExpectPinned;
using classice2e::PinnedCase;
using classice2e::RunPinned;

namespace {

// The rows of tccom005 and of its twin: A1 (name a, qty 1) and A2 (b, 2) in company 1, B1 (a, 3)
// in company 2, C1 (b, 4) in company 3.
const std::vector<Row> &CompanyRows() {
    static const std::vector<Row> rows = classice2e::ThreeCompanyRows("a", "b");
    return rows;
}

class ClassicCompanyRows : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        for (const char *t : {"tccom006", "tccom008"}) dd.write(HostTable(t));
        tabledef("tccom005:002:informix2\ntccom:*:informix1\n");
    }

    // In a program of the super user: the rows of both tables and the partners, stored.
    void Store() {
        expect_ok(program([] {
            const int s = StoreRows("qc_company_roles_e2e", CompanyRows());
            StoreTableRows(s, "tccom008", CompanyRows());
            StoreTableRows(s, "tccom006", classice2e::CompanyPartnerRows());
            zdb_logoff();
        }));
    }

    // The user becomes a user of the role "clerk" with the lines `lines`.
    void Restrict(const char *lines) {
        khu.write("lib/user/u/uuser1", "usertype: U\npacc: tools\nroles: clerk\n");
        khu.write("lib/roles/db/c/clerk", lines);
    }

    // In a program: runs `cases` with the placeholder "X" as tccom008 (one driver) and as
    // tccom005 (two), and checks that both give each case's rows.
    void ExpectRows(const std::vector<PinnedCase> &cases) {
        const ChildResult r = program([&] {
            zdbtest::init_and_logon("qc_company_roles_e2e");
            const int s = zdb_start_session("s");
            he_install(2);
            he_set_parse_mode(SQL_PARSE_CLASSIC);
            RunPinned(s, cases, "X", "tccom008", "tccom005");
            zdb_logoff();
        });
        expect_ok(r);
        ExpectPinned(r.out, cases);
        if (HasFailure()) ADD_FAILURE() << "the program's standard error:\n" << r.err;
    }
};

// The rows of several companies are ordered, grouped and counted as one set, whichever pass read
// them: an ORDER BY over all of them (also on a column the passes do not order by), groups that
// gather rows of both drivers (name a: A1 and B1; b: A2 and C1), aggregates over every company,
// HAVING over such groups, and unique rows over companies that hold the same values.
TEST_F(ClassicCompanyRows, RowsOfSeveralCompaniesAreOrderedAndGroupedAsOneSet) {
    Store();
    ExpectRows({
        {"select _compnr, code, qty from X where _compnr in (2, 3, 1) order by qty desc",
         "3|'C1    '|4\n2|'B1    '|3\n1|'A2    '|2\n1|'A1    '|1\nend 110\n"},
        {"select name, code from X where _compnr in (1, 2) order by name, code desc",
         "'a         '|'B1    '\n'a         '|'A1    '\n'b         '|'A2    '\nend 110\n"},
        {"select name, count(*) :n, sum(qty) :s from X where _compnr in (1, 2, 3) "
         "group by name order by name",
         "'a         '|2|4\n'b         '|2|6\nend 110\n"},
        {"select name, max(qty) :m from X where _compnr in (1, 2, 3) group by name "
         "having count(*) > 1 and min(qty) > 1",
         "'b         '|4\nend 110\n"},
        {"select count(*) :n, min(qty) :lo, max(qty) :hi from X where _compnr in (3, 2)",
         "2|3|4\nend 110\n"},
        {"select name from X where _compnr in (1, 2, 3) order by name as prepared set",
         "'a         '\n'b         '\nend 110\n"},
        // The company passes' rows grouped, with a condition that the library evaluates.
        {"select c.name, count(*) :n from tccom006 p, X c where c._compnr in (1, 2, 3) and "
         "c.qty * 1 = p.qty + 0 group by c.name order by c.name",
         "'a         '|3\n'b         '|1\nend 110\n"},
    });
}

// A subquery joins another table to the rows a table reads in other companies: the subquery's
// tables are read in a plan of their own for each row of the company passes (or the passes for
// each of its rows), also when they live with the driver of some of those companies.
TEST_F(ClassicCompanyRows, ASubqueryJoinsOtherTablesToTheRowsOfOtherCompanies) {
    Store();
    ExpectRows({
        {"select _compnr, code from X a where a._compnr in (1, 2, 3) and exists "
         "(select p.code from tccom006 p where p.qty = a.qty and p.cnt = 2) order by code",
         "1|'A1    '\n2|'B1    '\nend 110\n"},
        {"select _compnr, code from X a where a._compnr in (1, 2, 3) and exists "
         "(select p.code from tccom006 p where p.qty = a.qty) order by code",
         "1|'A1    '\n2|'B1    '\n3|'C1    '\nend 110\n"},
        {"select code from X a where a._compnr in (1, 2) and a.qty in "
         "(select p.qty from tccom006 p, tccom006 q where q.cnt = p.cnt and q.code <> p.code) "
         "order by code",
         "'A1    '\n'B1    '\nend 110\n"},
        {"select p.code from tccom006 p where exists (select c.code from X c, tccom006 q "
         "where c._compnr in (2, 3) and c.qty = q.qty and q.code = p.code) order by p.code",
         "'P2    '\n'P3    '\n'P4    '\nend 110\n"},
        {"select p.code from tccom006 p where p.qty in (select c.qty from X c where "
         "c._compnr in (1, 2)) order by p.code",
         "'P1    '\n'P2    '\n'P4    '\nend 110\n"},
    });
}

// Under roles that restrict tccom005 per company (every company the rows of qty above 1, but
// company 3 none: C1 hidden; A1 hidden by its qty), the table read in the companies that
// tccom006's cnt names shows each company's rows under that company's restriction: P3 finds no
// row in company 3, P2 only A2 in company 1, P1 and P4 find B1 in company 2. The super user sees
// C1 and A1 too. Company 1's restriction over every row would show C1; a refusal shows nothing.
TEST_F(ClassicCompanyRows, ATableReadInTheCompaniesOfOtherRowsTakesEachCompanysRestriction) {
    Store();
    const std::vector<PinnedCase> super_rows = {
        {"select p.code, c.code from tccom006 p, X c where c._compnr = p.cnt "
         "order by p.code, c.code",
         "'P1    '|'B1    '\n'P2    '|'A1    '\n'P2    '|'A2    '\n'P3    '|'C1    '\n"
         "'P4    '|'B1    '\nend 110\n"},
    };
    ExpectRows(super_rows);
    Restrict(
        "clerk\ntccom005:*:R:qty > 1\ntccom005:003:-:qty > 1\ntccom008:*:R:qty > 1\n"
        "tccom008:003:-:qty > 1\ntccom006:*:R\n");
    ExpectRows({
        {super_rows[0].text, "'P1    '|'B1    '\n'P2    '|'A2    '\n'P4    '|'B1    '\nend 110\n"},
        {"select p.code, c._compnr, c.code from tccom006 p, X c where c._compnr = p.cnt and "
         "c.qty * 1 >= p.qty - 9 order by p.code",
         "'P1    '|2|'B1    '\n'P2    '|1|'A2    '\n'P4    '|2|'B1    '\nend 110\n"},
        {"select count(*) :n from tccom006 p, X c where c._compnr = p.cnt", "3\nend 110\n"},
        {"select c.name, count(*) :n from tccom006 p, X c where c._compnr = p.cnt "
         "group by c.name order by c.name",
         "'a         '|2\n'b         '|1\nend 110\n"},
    });
    // Company 2 withholds its rows instead: company 3 shows C1 again.
    Restrict(
        "clerk\ntccom005:*:R:qty > 1\ntccom005:002:-:qty > 1\ntccom008:*:R:qty > 1\n"
        "tccom008:002:-:qty > 1\ntccom006:*:R\n");
    ExpectRows({
        {super_rows[0].text, "'P2    '|'A2    '\n'P3    '|'C1    '\nend 110\n"},
    });
}

// The parts (P1 alpha qty 5, P2 beta 7, P3 gamma 0) in tccom010 (informix2) and its twin tccom012
// (informix1), their uses (U1 of P1 and P2, U2 of the missing XX, U3 of P3, U4 of P2 and the
// missing P9) in tccom011; the user sees the parts of qty above 5 (P2 alone).
class ClassicRolesReferences : public classice2e::PartsAndUses {
  protected:
    void SetUp() override {
        PartsAndUses::SetUp();
        expect_ok(program([] {
            StorePartsAndUses("qc_company_roles_e2e", classice2e::UseFields());
            zdb_logoff();
        }));
        khu.write("lib/user/u/uuser1", "usertype: U\npacc: tools\nroles: clerk\n");
        khu.write("lib/roles/db/c/clerk",
                  "clerk\ntccom010:*:R:qty > 5\ntccom012:*:R:qty > 5\ntccom011:*:R\n");
    }
};

// A reference that keeps the rows whose referenced row is missing, inside an OR, finds only the
// parts the user sees: there it compares as "=" (the super user gets U1 with alpha, U3 with every
// part), so the hidden parts pair with no use, on one driver (which evaluates the OR) and across
// two (the library evaluates it), also counted and under a grant of every row by num. In a
// subquery's top-level AND such a reference keeps the uses whose part the roles hide, as a
// missing part: every use.
TEST_F(ClassicRolesReferences, AReferenceInsideAnOrFindsOnlyTheRowsTheRolesShow) {
    const ChildResult r = program([] {
        zdbtest::init_and_logon("qc_company_roles_e2e");
        const int s = zdb_start_session("s");
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        RunPinned(s,
                  {
                      {"select u.code, p.pname from tccom011 u, P p where (u.p1 refers to p.part "
                       "unref clear or u.num = 3) order by u.code",
                       ""},
                      {"select u.code, p.pname from tccom011 u, P p where (u.p1 refers to p.part "
                       "unref clear or u.num = 9) order by u.code",
                       ""},
                      {"select u.code, p.pname from tccom011 u, P p where (u.p2 refers to p.part "
                       "unref setunref or u.num = 1) order by u.code, p.pname",
                       ""},
                      {"select count(*) :n from tccom011 u, P p where (u.p1 refers to p.part "
                       "unref clear or u.num * 1 = 3 + 0)",
                       ""},
                  },
                  "P", "tccom012", "tccom010");
        std::printf("[4]\n%s",
                    classice2e::Query(s,
                                      "select x.code from tccom011 x where exists (select u.code "
                                      "from tccom011 u, tccom012 p where u.p1 refers to p.part "
                                      "unref clear and u.code = x.code) order by x.code")
                        .c_str());
        zdb_logoff();
    });
    expect_ok(r);
    ExpectPinned(r.out, {
                            {"", "'U3    '|'beta '\n'U4    '|'beta '\nend 110\n"},
                            {"", "'U4    '|'beta '\nend 110\n"},
                            {"", "'U1    '|'beta '\nend 110\n"},
                            {"", "2\nend 110\n"},
                        });
    EXPECT_EQ(classice2e::RowsOf(r.out, 4), "'U1    '\n'U2    '\n'U3    '\n'U4    '\nend 110\n")
        << r.out << r.err;
}

}  // namespace
