// Subqueries that read a table through a reference that keeps the referring rows whose referenced
// row is missing (REF CLEAR, SETUNREF, CLEARUNREF), against our driver, in every placement: the
// query and its subquery on one driver (the driver evaluates the subquery in the query's view),
// the subquery's two tables on two drivers (the library joins the subquery's views), the subquery
// on a driver of its own (the library runs its view for each row of the query), and both. A use
// whose part is missing stays a row of the subquery; so does one whose part the user's roles hide
// (a hidden row is a missing one). The rows expected are worked out from the stored rows by the
// meaning of the reference, not taken from a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "classic_e2e_support.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;
using classice2e::Named;
using classice2e::Query;

namespace {

// A use of a part (tccom011): its code, the part it refers to by p1 and its number.
struct Use {
    const char *code;
    const char *part;
    int num;
};

// A part (tccom010 and its twin tccom012): its code and quantity.
struct Part {
    const char *code;
    int qty;
};

// The stored uses (classice2e::UseFields: U2 refers to the missing XX, U3 to none) and parts
// (classice2e::PartFields).
const std::vector<Use> kUses = {{"U1", "P1", 1}, {"U2", "XX", 2}, {"U3", "", 3}, {"U4", "P2", 4}};
const std::vector<Part> kParts = {{"P1", 5}, {"P2", 7}, {"P3", 0}};

// The outer rows (tccom007 on informix2 and its twin tccom008 on informix1: TwinRows), by code
// and cnt: T1 .. T5 of cnt 1 .. 5.
const std::vector<std::pair<const char *, int>> kOuter = {
    {"T1", 1}, {"T2", 2}, {"T3", 3}, {"T4", 4}, {"T5", 5}};

// A row of the subquery "tccom011 u, P p where u.p1 refers to p.part": the use and its part
// (null: missing, or hidden from the user).
struct Joined {
    const Use *use;
    const Part *part;
};

// The subquery's rows for a user that sees the parts `visible` lets through: every use with its
// part when `keep` (a reference that keeps the rows without their referenced row), else only the
// uses whose part it finds.
std::vector<Joined> SubqueryRows(bool keep, const std::function<bool(const Part &)> &visible) {
    std::vector<Joined> rows;
    for (const Use &u : kUses) {
        const Part *found = nullptr;
        for (const Part &p : kParts)
            if (std::string(p.code) == u.part && visible(p)) found = &p;
        if (found != nullptr || keep) rows.push_back({&u, found});
    }
    return rows;
}

// The lines "'<code>    '" of the outer rows (by cnt) that `holds` lets through, then "end 110",
// or "end 111" when none.
std::string OuterRows(const std::function<bool(int cnt)> &holds) {
    std::string out;
    for (const auto &[code, cnt] : kOuter)
        if (holds(cnt)) out += std::string("'") + code + "    '\n";
    return out + (out.empty() ? "end 111\n" : "end 110\n");
}

// A query over the outer table X and the subquery's parts P, and its rows worked out from the
// subquery's rows with a reference that keeps rows (`kept`) and from those of one that does not
// (`inner`).
struct Case {
    const char *text;
    std::function<std::string(const std::vector<Joined> &kept, const std::vector<Joined> &inner)>
        rows;
};

// Whether some row of `rows` is of a use numbered `num` whose part (null: missing) `part` lets
// through.
bool AnyOf(
    const std::vector<Joined> &rows, int num,
    const std::function<bool(const Part *)> &part = [](const Part *) { return true; }) {
    for (const Joined &j : rows)
        if (j.use->num == num && part(j.part)) return true;
    return false;
}

const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        // Each kind of kept reference keeps U2 and U3 (T2, T3); SKIP keeps no such row.
        {"select t.code from X t where exists (select u.code from tccom011 u, P p where u.p1 "
         "refers to p.part unref clear and u.num = t.cnt) order by t.code",
         [](auto &kept, auto &) { return OuterRows([&](int c) { return AnyOf(kept, c); }); }},
        {"select t.code from X t where exists (select u.code from tccom011 u, P p where u.p1 "
         "refers to p.part unref setunref and u.num = t.cnt) order by t.code",
         [](auto &kept, auto &) { return OuterRows([&](int c) { return AnyOf(kept, c); }); }},
        {"select t.code from X t where exists (select u.code from tccom011 u, P p where u.num = "
         "t.cnt and u.p1 refers to p.part unref clearunref) order by t.code",
         [](auto &kept, auto &) { return OuterRows([&](int c) { return AnyOf(kept, c); }); }},
        {"select t.code from X t where exists (select u.code from tccom011 u, P p where u.p1 "
         "refers to p.part unref skip and u.num = t.cnt) order by t.code",
         [](auto &, auto &inner) { return OuterRows([&](int c) { return AnyOf(inner, c); }); }},
        // A condition on the part filters the rows the reference gives, after it (not the parts
        // it may find): a missing part has no quantity.
        {"select t.code from X t where exists (select u.code from tccom011 u, P p where u.p1 "
         "refers to p.part unref clear and u.num = t.cnt and p.qty > 0) order by t.code",
         [](auto &kept, auto &) {
             return OuterRows([&](int c) {
                 return AnyOf(kept, c, [](const Part *p) { return p != nullptr && p->qty > 0; });
             });
         }},
        {"select t.code from X t where exists (select u.code from tccom011 u, P p where u.p1 "
         "refers to p.part unref setunref and p.qty < 6 and u.num = t.cnt) order by t.code",
         [](auto &kept, auto &) {
             return OuterRows([&](int c) {
                 return AnyOf(kept, c, [](const Part *p) { return p != nullptr && p->qty < 6; });
             });
         }},
        // The set of an IN and the count of an uncorrelated subquery.
        {"select t.code from X t where t.cnt in (select u.num from tccom011 u, P p where u.p1 "
         "refers to p.part unref clear) order by t.code",
         [](auto &kept, auto &) { return OuterRows([&](int c) { return AnyOf(kept, c); }); }},
        {"select t.code from X t where t.cnt = (select count(*) from tccom011 u, P p where u.p1 "
         "refers to p.part unref setunref) order by t.code",
         [](auto &kept, auto &) {
             return OuterRows([&](int c) { return c == static_cast<int>(kept.size()); });
         }},
        // ... and of a correlated one, beside a condition on the use.
        {"select t.code from X t where t.cnt - 2 < (select count(*) from tccom011 u, P p where "
         "u.p1 refers to p.part unref clear and u.num <= t.cnt) order by t.code",
         [](auto &kept, auto &) {
             return OuterRows([&](int c) {
                 int n = 0;
                 for (const Joined &j : kept) n += j.use->num <= c;
                 return c - 2 < n;
             });
         }},
    };
    return cases;
}

// The placements: the outer table X and the parts P, each with informix1 or informix2.
struct Placement {
    const char *label;
    const char *outer;
    const char *parts;
};
const std::vector<Placement> kPlacements = {
    {"one driver", "tccom008", "tccom012"},
    {"subquery over two drivers", "tccom008", "tccom010"},
    {"subquery on a driver of its own", "tccom007", "tccom012"},
    {"every table apart", "tccom007", "tccom010"},
};

// The rows each case gives in each placement, under "[<case> <placement>]".
std::string RunPlacements(int s) {
    std::string out;
    for (size_t i = 0; i < Cases().size(); ++i)
        for (const Placement &p : kPlacements) {
            const std::string text =
                Named(Named(Cases()[i].text, "X", p.outer).c_str(), "P", p.parts);
            out += "[" + std::to_string(i) + " " + p.label + "]\n" + Query(s, text.c_str());
        }
    return out;
}

// What RunPlacements gives when the user sees the parts `visible` lets through.
std::string Expected(const std::function<bool(const Part &)> &visible) {
    const std::vector<Joined> kept = SubqueryRows(true, visible);
    const std::vector<Joined> inner = SubqueryRows(false, visible);
    std::string out;
    for (size_t i = 0; i < Cases().size(); ++i)
        for (const Placement &p : kPlacements)
            out += "[" + std::to_string(i) + " " + p.label + "]\n" + Cases()[i].rows(kept, inner);
    return out;
}

// A subquery over the parts alone whose reference refers from the enclosing use: it gives one
// row for each use, the use's part or, when the part is missing, the row without it. A query
// over the uses and the parts P, and whether a use (with its part, null when missing) is a row
// of it.
struct EnclosingCase {
    const char *text;
    std::function<bool(const Use &, const Part *)> holds;
};

const std::vector<EnclosingCase> &EnclosingCases() {
    static const std::vector<EnclosingCase> cases = {
        {"select u.code from tccom011 u where exists (select p.part from P p where u.p1 refers "
         "to p.part unref clear) order by u.code",
         [](const Use &, const Part *) { return true; }},
        {"select u.code from tccom011 u where exists (select p.part from P p where u.p1 refers "
         "to p.part unref setunref and p.qty < 6) order by u.code",
         [](const Use &, const Part *p) { return p != nullptr && p->qty < 6; }},
        {"select u.code from tccom011 u where u.num = (select count(*) from P p where u.p1 "
         "refers to p.part unref clearunref) order by u.code",
         [](const Use &u, const Part *) { return u.num == 1; }},
    };
    return cases;
}

// The parts of the uses' driver and of the other one.
const std::vector<const char *> kPartTables = {"tccom012", "tccom010"};

// The rows each enclosing case gives over each parts table, under "[<case> <table>]".
std::string RunEnclosing(int s) {
    std::string out;
    for (size_t i = 0; i < EnclosingCases().size(); ++i)
        for (const char *parts : kPartTables)
            out += "[" + std::to_string(i) + " " + parts + "]\n" +
                   Query(s, Named(EnclosingCases()[i].text, "P", parts).c_str());
    return out;
}

// What RunEnclosing gives when the user sees the parts `visible` lets through.
std::string ExpectedEnclosing(const std::function<bool(const Part &)> &visible) {
    std::string out;
    for (size_t i = 0; i < EnclosingCases().size(); ++i)
        for (const char *parts : kPartTables) {
            std::string rows;
            for (const Joined &j : SubqueryRows(true, visible))
                if (EnclosingCases()[i].holds(*j.use, j.part))
                    rows += std::string("'") + j.use->code + "    '\n";
            out += "[" + std::to_string(i) + " " + parts + "]\n" + rows +
                   (rows.empty() ? "end 111\n" : "end 110\n");
        }
    return out;
}

// The uses in tccom011 and the parts in tccom010 (informix2) and its twin tccom012 (informix1);
// the outer rows in tccom007 (informix2) and its twin tccom008 (informix1).
class KeptReferenceInSubquery : public classice2e::PartsAndUses {
  protected:
    void SetUp() override {
        PartsAndUses::SetUp();
        DdFixture dd(khu);
        for (const char *t : {"tccom007", "tccom008"}) dd.write(HostTable(t));
        tabledef("tccom007:*:informix2\ntccom010:*:informix2\ntccom:*:informix1\n");
        expect_ok(program([] {
            const int s =
                StorePartsAndUses("qc_subquery_kept_reference_e2e", classice2e::UseFields());
            StoreTableRows(s, "tccom007", classice2e::TwinRows());
            StoreTableRows(s, "tccom008", classice2e::TwinRows());
            zdb_logoff();
        }));
    }

    // In a program of the current user: RunPlacements' and RunEnclosing's rows, checked against
    // `expected`.
    void ExpectRows(const std::string &expected) {
        const ChildResult r = program([] {
            zdbtest::init_and_logon("qc_subquery_kept_reference_e2e");
            const int s = zdb_start_session("s");
            he_install(2);
            he_set_parse_mode(SQL_PARSE_CLASSIC);
            std::printf("%s%s", RunPlacements(s).c_str(), RunEnclosing(s).c_str());
            zdb_logoff();
        });
        expect_ok(r);
        EXPECT_EQ(r.out, expected) << r.err;
    }
};

// The super user sees every part: U2 and U3, whose parts are missing, stay rows of the subquery.
TEST_F(KeptReferenceInSubquery, AMissingReferencedRowKeepsTheUse) {
    const auto every = [](const Part &) { return true; };
    ExpectRows(Expected(every) + ExpectedEnclosing(every));
}

// A user whose roles hide the parts of qty 5 or less (P1, P3) sees U1 as a use whose part is
// missing: it stays a row of the subquery, with no quantity.
TEST_F(KeptReferenceInSubquery, AHiddenReferencedRowIsAMissingOne) {
    khu.write("lib/user/u/uuser1", "usertype: U\npacc: tools\nroles: clerk\n");
    khu.write("lib/roles/db/c/clerk",
              "clerk\ntccom010:*:R:qty > 5\ntccom012:*:R:qty > 5\ntccom011:*:R\ntccom007:*:R\n"
              "tccom008:*:R\n");
    const auto above5 = [](const Part &p) { return p.qty > 5; };
    ExpectRows(Expected(above5) + ExpectedEnclosing(above5));
}

}  // namespace
