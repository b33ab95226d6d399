// Grouped classic queries over a reference that keeps the referring rows whose referenced row is
// missing (REF CLEAR, SETUNREF, CLEARUNREF): over tables of one driver (the uses in tccom011 and
// the parts' twin tccom012, informix1) and over tables of two drivers (the parts in tccom010,
// informix2), the same groups. A use without its part is a row like any other for COUNT(*) and
// for the columns of the uses; its part's columns bring no value to SUM, MIN, MAX or AVG, and as
// a GROUP BY column they make a group of the cleared or the unreferenced rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "classic/qc_stmt.h"
#include "classic_e2e_support.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;
using classice2e::Query;

namespace {

// A grouped query whose parts' table is the placeholder " P ", and the rows it gives.
using Case = classice2e::PinnedCase;

// The parts (P1 alpha 5, P2 beta 7, P3 gamma 0) in tccom010 (informix2) and its twin tccom012
// (informix1), and the uses (code, p1, p2, num): U1 P1 P2 1, U2 the missing XX (none) 2, U3
// none P3 3, U4 P2 the missing P9 4, U5 P1 (none) 1, U6 P1 P3 2.
class GroupedReferences : public classice2e::PartsAndUses {
  protected:
    // In the program: the parts in both tables and the uses; the classic mode.
    static int StoreParts() {
        std::vector<std::vector<Field>> uses = classice2e::UseFields();
        uses.push_back({{"code", "U5", 0}, {"p1", "P1", 0}, {"p2", "", 0}, {"num", nullptr, 1}});
        uses.push_back({{"code", "U6", 0}, {"p1", "P1", 0}, {"p2", "P3", 0}, {"num", nullptr, 2}});
        return StorePartsAndUses("qc_grouped_reference_e2e", uses);
    }
};

// The groups of the three references: by the part's name (the uses without a part one group,
// after the names; with CLEARUNREF U2's non-empty referring value unreferenced, U3's empty one
// cleared), by the uses' num with aggregates of the part's quantity (U2 brings none to its
// group of U6; U3's group has no quantity at all), without GROUP BY, with HAVING over a count and
// over the part's quantity, with a condition on the part that drops the uses without one, a sum
// of the uses' column per name, and two references.
TEST_F(GroupedReferences, OneDriverGroupsAsTwoDrivers) {
    static const std::vector<Case> cases = {
        {"select p.pname, count(*):n from tccom011 u, P p where u.p1 refers to p.part unref "
         "clear group by p.pname order by p.pname",
         "'alpha'|3\n'beta '|1\n'     '|2\nend 110\n"},
        {"select p.pname, count(*):n from tccom011 u, P p where u.p1 refers to p.part unref "
         "setunref group by p.pname order by p.pname",
         "'alpha'|3\n'beta '|1\n'*****'|2\nend 110\n"},
        {"select p.pname, count(*):n from tccom011 u, P p where u.p1 refers to p.part unref "
         "clearunref group by p.pname order by p.pname",
         "'alpha'|3\n'beta '|1\n'*****'|1\n'     '|1\nend 110\n"},
        {"select u.num, count(*):n, sum(p.qty):s, min(p.qty):lo, max(p.qty):hi, avg(p.qty):av "
         "from tccom011 u, P p where u.p1 refers to p.part unref clear group by u.num "
         "order by u.num",
         "1|2|10|5|5|5\n2|2|5|5|5|5\n3|1|0|0|0|0\n4|1|7|7|7|7\nend 110\n"},
        {"select count(*):n, sum(p.qty):s, min(p.qty):lo, max(p.qty):hi from tccom011 u, P p "
         "where u.p1 refers to p.part unref setunref",
         "6|22|5|7\nend 110\n"},
        {"select u.num, count(*):n from tccom011 u, P p where u.p1 refers to p.part unref "
         "clearunref group by u.num having count(*) > 1 order by u.num",
         "1|2\n2|2\nend 110\n"},
        // HAVING over the part's quantity: U3's group has no minimum (not the cleared 0).
        {"select u.num, count(*):n, min(p.qty):lo from tccom011 u, P p where u.p1 refers to "
         "p.part unref clear group by u.num having min(p.qty) < 6 order by u.num",
         "1|2|5\n2|2|5\nend 110\n"},
        {"select u.num, count(*):n from tccom011 u, P p where u.p1 refers to p.part unref clear "
         "and p.qty > 5 group by u.num order by u.num",
         "4|1\nend 110\n"},
        {"select p.pname, sum(u.num):s from tccom011 u, P p where u.p1 refers to p.part unref "
         "setunref group by p.pname order by p.pname",
         "'alpha'|4\n'beta '|4\n'*****'|5\nend 110\n"},
        // Two references, each to a view of its own over two drivers: grouped by the second
        // part's name, U4's missing P9 unreferenced, U2's and U5's empty p2 cleared.
        {"select q.pname, count(*):n, sum(p.qty):s from tccom011 u, P p, P q where u.p1 refers "
         "to p.part unref clear and u.p2 refers to q.part unref clearunref group by q.pname "
         "order by q.pname",
         "'beta '|1|5\n'gamma'|2|5\n'*****'|1|7\n'     '|2|5\nend 110\n"},
    };
    const ChildResult r = program([] {
        const int s = StoreParts();
        classice2e::RunPinned(s, cases, "P", "tccom012", "tccom010");
        zdb_logoff();
    });
    expect_ok(r);
    classice2e::ExpectPinned(r.out, cases);
}

// Over one driver the reference is joined in the driver's one view, whose rows the library
// groups: one view statement, none to the other driver.
TEST_F(GroupedReferences, OneDriverJoinsTheReferenceInItsOneView) {
    const ChildResult r = program([this] {
        const int s = StoreParts();
        std::printf("%s", Query(s,
                                "select u.num, count(*):n from tccom011 u, tccom012 p where u.p1 "
                                "refers to p.part unref clearunref group by u.num order by u.num",
                                1)
                              .c_str());
        // The statements of views (a later request of a view fetches more of its rows).
        size_t statements[3] = {0, 0, 0};
        for (int server : {1, 2})
            for (const std::string &q : requests(server, "SQL_VIEW"))
                statements[server] += q.find(" statement=") != std::string::npos ? 1 : 0;
        std::printf("views %zu %zu\n", statements[1], statements[2]);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "1|2\n2|2\n3|1\n4|1\nend 110\nviews 1 0\n");
}

}  // namespace
