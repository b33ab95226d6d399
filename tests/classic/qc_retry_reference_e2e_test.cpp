// Retry points on the keys of a referenced table whose row is missing, end to end through the
// exported SQL functions in the classic mode, over the parts in tccom010 (informix2, so that the
// reference joins two drivers) and over its twin tccom012 (informix1, one driver). A use without
// its part has no value for the part's columns: unreferenced (UNREF CLEARUNREF for a referring
// value that is filled, SETUNREF always) or cleared (CLEARUNREF for an empty one). Ascending, the
// rows sort by value first, then unreferenced, then cleared; descending the reverse. A run from a
// point saved on such a row gives the rows after it as the query gives them from there.
//
// The uses: U1 (P1 alpha), U2 (the missing XX), U3 (empty), U4 (P2 beta), U5 (the missing "0").
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "classic/qc_stmt.h"
#include "classic_e2e_support.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;

namespace {

// A query whose text names the parts by the placeholder " P ", the steps of he_steps and what
// they write.
struct Script {
    const char *text;
    const char *steps;
    const char *out;
};

class ClassicRetryReference : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        dd.write(DdFixture::parts_like("tccom012"));
        tabledef("tccom010:*:informix2\ntccom:*:informix1\n");
    }

    // Runs every script over tccom010 and over tccom012 and checks that both write its `out`.
    void ExpectScripts(const std::vector<Script> &scripts) {
        const ChildResult r = program([&] {
            init_and_logon("qc_retry_reference_e2e");
            const int s = zdb_start_session("s");
            StoreFields(s, "tccom010", 1, classice2e::PartFields());
            StoreFields(s, "tccom012", 1, classice2e::PartFields());
            StoreFields(s, "tccom011", 1, classice2e::FirstPartUses());
            he_install(2);
            he_set_parse_mode(SQL_PARSE_CLASSIC);
            for (size_t i = 0; i < scripts.size(); ++i) {
                const std::string two = classice2e::Steps(
                    s, classice2e::Named(scripts[i].text, "P", "tccom010").c_str(),
                    scripts[i].steps);
                const std::string one = classice2e::Steps(
                    s, classice2e::Named(scripts[i].text, "P", "tccom012").c_str(),
                    scripts[i].steps);
                std::printf("[%zu]\n%sone:\n%s", i, two.c_str(), one.c_str());
            }
            zdb_logoff();
        });
        expect_ok(r);
        for (size_t i = 0; i < scripts.size(); ++i)
            EXPECT_EQ(classice2e::RowsOf(r.out, i),
                      std::string(scripts[i].out) + "one:\n" + scripts[i].out)
                << scripts[i].text << "\n"
                << r.out;
    }
};

TEST_F(ClassicRetryReference, APointWithoutTheReferencedRowResumesAfterIt) {
    const std::vector<Script> scripts = {
        // Saved on the first unreferenced row: the other one and the cleared row follow.
        {"select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clearunref "
         "order by p.pname, u.code with retry",
         "fff s f r e *",
         "'U1    '|'alpha'\n'U4    '|'beta '\n'U2    '|'*****'\nsave\n'U5    '|'*****'\n"
         "retry\nexec\n'U5    '|'*****'\n'U3    '|'     '\nend 110\n"},
        // Descending: the cleared row first, then the unreferenced ones, then the values.
        {"select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clearunref "
         "order by p.pname desc, u.code with retry",
         "f s f r e *",
         "'U3    '|'     '\nsave\n'U2    '|'*****'\nretry\nexec\n'U2    '|'*****'\n"
         "'U5    '|'*****'\n'U4    '|'beta '\n'U1    '|'alpha'\nend 110\n"},
        // REPEAT LAST ROW on an unreferenced row.
        {"select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clearunref "
         "order by p.pname, u.code with retry repeat last row",
         "fff s f r e *",
         "'U1    '|'alpha'\n'U4    '|'beta '\n'U2    '|'*****'\nsave\n'U5    '|'*****'\n"
         "retry\nexec\n'U2    '|'*****'\n'U5    '|'*****'\n'U3    '|'     '\nend 110\n"},
        // Saved on a value: the rows without their part come after the values.
        {"select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clearunref "
         "order by p.pname, u.code with retry",
         "f s f r e *",
         "'U1    '|'alpha'\nsave\n'U4    '|'beta '\nretry\nexec\n'U4    '|'beta '\n"
         "'U2    '|'*****'\n'U5    '|'*****'\n'U3    '|'     '\nend 110\n"},
        // Descending they came before the values.
        {"select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clearunref "
         "order by p.pname desc, u.code with retry",
         "ffff s f r e *",
         "'U3    '|'     '\n'U2    '|'*****'\n'U5    '|'*****'\n'U4    '|'beta '\nsave\n"
         "'U1    '|'alpha'\nretry\nexec\n'U1    '|'alpha'\nend 110\n"},
        // Every row without its part unreferenced: told apart by the next key.
        {"select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part "
         "unref setunref order by p.pname, u.code with retry",
         "ffff s f r e *",
         "'U1    '|'alpha'\n'U4    '|'beta '\n'U2    '|'*****'\n'U3    '|'*****'\nsave\n"
         "'U5    '|'*****'\nretry\nexec\n'U5    '|'*****'\nend 110\n"},
    };
    ExpectScripts(scripts);
}

}  // namespace
