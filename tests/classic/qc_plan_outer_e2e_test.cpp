// Classic queries over tables of two drivers whose conditions the library evaluates between the
// database views: references that keep the referring rows whose referenced row is missing (an
// outer join from the part uses in tccom011, informix1, to the parts in tccom010, informix2), and
// AND/OR chains over the tables of both views. Each query gives the rows of the same query over
// tables of one driver (tccom012, the parts' twin, and tccom008, tccom007's twin, on informix1).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "classic/qc_stmt.h"
#include "rowstore/qp_trace.h"
#include "classic_e2e_support.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;
using classice2e::CompareRuns;
using classice2e::Count;
using classice2e::Named;
using classice2e::PlanOf;
using classice2e::Query;
using classice2e::Rerun;
using classice2e::RowsOf;
using classice2e::Steps;

namespace {

// In the program: runs each query of `texts` with its placeholder table on one driver (`one`) and
// on the other (`two`), and prints them as CompareRuns does under "[i]".
void RunTwins(int s, const std::vector<const char *> &texts, const char *placeholder,
              const char *one, const char *two) {
    for (size_t i = 0; i < texts.size(); ++i)
        CompareRuns(std::to_string(i), Named(texts[i], placeholder, one),
                    Named(texts[i], placeholder, two),
                    [s](const char *text) { return Query(s, text, 1); });
}

// A script of steps (he_steps) over a query with a placeholder table, and what the steps write.
struct Script {
    const char *text;
    const char *steps;
    const char *out;
};

// In the program: runs the steps of each script as RunTwins runs its queries.
void RunScripts(int s, const std::vector<Script> &scripts, const char *placeholder, const char *one,
                const char *two) {
    for (size_t i = 0; i < scripts.size(); ++i)
        CompareRuns(std::to_string(i), Named(scripts[i].text, placeholder, one),
                    Named(scripts[i].text, placeholder, two),
                    [&](const char *text) { return Steps(s, text, scripts[i].steps); });
}

// Checks what RunScripts printed: both ways, each script wrote its output.
void ExpectScripts(const std::string &out, const std::vector<Script> &scripts) {
    EXPECT_EQ(out.find("one driver gives"), std::string::npos) << out;
    for (size_t i = 0; i < scripts.size(); ++i) EXPECT_EQ(RowsOf(out, i), scripts[i].out) << i;
}

// A fixture `Base` (of HostE2E) with the runs of RunTwins and RunScripts in a program whose tables
// `store` fills (returning the session).
template <typename Base>
class Twinned : public Base {
  protected:
    // Runs `corpus` as RunTwins does; checks that the program ended well and that every query gave
    // the rows of one driver. What the program printed, for RowsOf.
    std::string TwinRuns(int (*store)(), const std::vector<const char *> &corpus,
                         const char *placeholder, const char *one, const char *two) {
        const ChildResult r = this->program([&] {
            RunTwins(store(), corpus, placeholder, one, two);
            zdb_logoff();
        });
        expect_ok(r);
        EXPECT_EQ(r.out.find("one driver gives"), std::string::npos) << r.out;
        return r.out;
    }
    // Runs `scripts` as RunScripts does and checks them as ExpectScripts does.
    void ExpectTwinScripts(int (*store)(), const std::vector<Script> &scripts,
                           const char *placeholder, const char *one, const char *two) {
        const ChildResult r = this->program([&] {
            RunScripts(store(), scripts, placeholder, one, two);
            zdb_logoff();
        });
        expect_ok(r);
        ExpectScripts(r.out, scripts);
    }
};

// The parts (P1 alpha 5, P2 beta 7, P3 gamma 0) and the uses: U1 refers to P1 (and by p2 to P2),
// U2 to the missing XX (by p2 to nothing), U3 to nothing (by p2 to P3), U4 to P2 (and by p2 to
// the missing P9); tccom010 lives with informix2, its twin tccom012 and the uses with informix1.
class OuterReferences : public Twinned<classice2e::PartsAndUses> {
  protected:
    // In the program: the parts in both tables and the uses; the classic mode.
    static int StoreParts() {
        return StorePartsAndUses("qc_plan_outer_e2e", classice2e::UseFields());
    }
    // TwinRuns over the parts: " P " as tccom012, then as tccom010.
    std::string PartsTwins(const std::vector<const char *> &corpus) {
        return TwinRuns(StoreParts, corpus, "P", "tccom012", "tccom010");
    }
};

// Each use comes with its part, or once without one: the part's columns cleared (blanks and
// zeros) or unreferenced (the noref character in texts) as the reference says, CLEARUNREF by
// whether the referring value is empty; the dictionary's mode of p1 is SetUnref. Conditions over
// the part's table see a use without its part as NULLs, whichever view or the library evaluates
// them; a condition over the uses alone filters them first.
TEST_F(OuterReferences, AUseWithoutItsPartComesOnceAsOnOneDriver) {
    static const std::vector<const char *> corpus = {
        "select u.code, p.pname, p.qty from tccom011 u, P p where u.p1 refers to p.part "
        "unref clear order by u.code",
        "select u.code, p.pname, p.qty from tccom011 u, P p where u.p1 refers to p.part "
        "unref setunref order by u.code",
        "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part "
        "unref clearunref order by u.code",
        "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part order by u.code",
        // The part's own condition drops the uses without a part and the part that fails it.
        "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clear "
        "and p.qty > 5 order by u.code",
        "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clear "
        "and u.num > 1 order by u.code",
        // A chain over both tables: U2's NULL qty fails the comparison, its code holds.
        "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clear "
        "and (p.qty < u.num or u.code = 'U2') order by u.code",
        // Two references, each to a view of its own.
        "select u.code, p.pname, q.pname from tccom011 u, P p, P q where u.p1 refers to p.part "
        "unref clear and u.p2 refers to q.part unref clearunref order by u.code",
        // A cleared quantity is no 0 for a condition, nor is a cleared name matched by LIKE.
        "select u.code, p.qty from tccom011 u, P p where u.p1 refers to p.part unref clear "
        "and (p.qty = 0 or p.pname like 'al.*') order by u.code",
        // The part's whole row.
        "select u.code, p.* from tccom011 u, P p where u.p1 refers to p.part unref setunref "
        "order by u.code",
        // An inner reference keeps only the uses with a part.
        "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref skip "
        "order by u.code",
        // The company the parts are read in is the join's: a use without a part stays.
        "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clear "
        "and p._compnr = 1 order by u.code",
    };
    const std::string out = PartsTwins(corpus);
    EXPECT_EQ(RowsOf(out, 0),
              "'U1    '|'alpha'|5\n'U2    '|'     '|0\n'U3    '|'     '|0\n'U4    '|'beta '|7\n"
              "end 110\n");
    EXPECT_EQ(RowsOf(out, 1),
              "'U1    '|'alpha'|5\n'U2    '|'*****'|0\n'U3    '|'*****'|0\n'U4    '|'beta '|7\n"
              "end 110\n");
    EXPECT_EQ(RowsOf(out, 2),
              "'U1    '|'alpha'\n'U2    '|'*****'\n'U3    '|'     '\n'U4    '|'beta '\nend 110\n");
    EXPECT_EQ(RowsOf(out, 3),
              "'U1    '|'alpha'\n'U2    '|'*****'\n'U3    '|'*****'\n'U4    '|'beta '\nend 110\n");
    EXPECT_EQ(RowsOf(out, 4), "'U4    '|'beta '\nend 110\n");
    EXPECT_EQ(RowsOf(out, 5), "'U2    '|'     '\n'U3    '|'     '\n'U4    '|'beta '\nend 110\n");
    EXPECT_EQ(RowsOf(out, 6), "'U2    '|'     '\nend 110\n");
    EXPECT_EQ(RowsOf(out, 7),
              "'U1    '|'alpha'|'beta '\n'U2    '|'     '|'     '\n'U3    '|'     '|'gamma'\n"
              "'U4    '|'beta '|'*****'\nend 110\n");
    EXPECT_EQ(RowsOf(out, 8), "'U1    '|5\nend 110\n");
    EXPECT_EQ(RowsOf(out, 10), "'U1    '|'alpha'\n'U4    '|'beta '\nend 110\n");
    EXPECT_EQ(RowsOf(out, 11),
              "'U1    '|'alpha'\n'U2    '|'     '\n'U3    '|'     '\n'U4    '|'beta '\nend 110\n");
}

// The twins tccom007 (informix2) and tccom008 (informix1) beside tccom005, both holding TwinRows.
class ChainsAcrossViews : public Twinned<classice2e::TwinDrivers> {
  protected:
    // In the program: tccom005's rows and TwinRows in both twins; the classic mode.
    static int StoreAll() {
        const int s = StoreHostRows("qc_plan_outer_e2e");
        StoreTableRows(s, "tccom007", classice2e::TwinRows());
        StoreTableRows(s, "tccom008", classice2e::TwinRows());
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        return s;
    }
};

// AND/OR chains whose members read both views are evaluated in the library after the second
// view's row: an OR at the top, an OR beside a condition of one view, an OR whose first member
// the outer row decides alone (its rows come once, not again through the second member), nested
// groups, and comparisons of values combined from both views.
TEST_F(ChainsAcrossViews, ChainsOverTwoViewsGiveTheRowsOfOneView) {
    static const std::vector<const char *> corpus = {
        "select a.code, c.code from tccom005 a, C c where a.qty = c.qty or a.code = 'A1' "
        "order by a.code, c.code",
        "select a.code, c.code from tccom005 a, C c where (a.qty = c.qty or c.qty = 1) "
        "and a.qty > 0 order by a.code, c.code",
        "select a.code, c.code from tccom005 a, C c where a.code = 'B1' or a.qty = c.qty "
        "order by c.code, a.code",
        "select a.code, c.code from tccom005 a, C c where (a.qty < c.qty and (c.name = 'a' or "
        "a.name = 'b')) or (a.code = 'B2' and c.code = 'T1') order by a.code, c.code",
        "select a.code, c.code from tccom005 a, C c where (a.qty * 2 > c.qty and a.name <> "
        "c.name) or a.qty + c.qty = 4 order by a.code, c.code",
        "select a.code, c.code from tccom005 a, C c where a.qty + c.qty = 10 or "
        "{a.qty, a.name} < {c.qty - 6, c.name} order by a.code, c.code",
        "select a.code, c.code from tccom005 a, C c where (a.qty = c.qty or a.name = c.name) "
        "and (c.qty > 5 or a.qty < 0) order by a.code, c.code",
        "select a.code, c.code from tccom005 a, C c where a.qty = c.qty + 100 or a.code = 'none'",
        // Combined columns (the keys {name, code} of both tables), compared element by element.
        "select a.code, c.code from tccom005 a, C c where {a.name, a.code} < {c.name, c.code} "
        "or a.qty = 1 order by a.code, c.code",
        "select a.code, c.code from tccom005 a, C c where {a.name, a.code} >= {c.name, c.code} "
        "order by a.code, c.code",
    };
    const std::string out = TwinRuns(StoreAll, corpus, "C", "tccom008", "tccom007");
    EXPECT_EQ(RowsOf(out, 0),
              "'A1    '|'T1    '\n'A1    '|'T2    '\n'A1    '|'T3    '\n'A1    '|'T4    '\n"
              "'A1    '|'T5    '\n'B1    '|'T5    '\nend 110\n");
    EXPECT_EQ(RowsOf(out, 2),
              "'B1    '|'T1    '\n'B1    '|'T2    '\n'A1    '|'T3    '\n'B1    '|'T3    '\n"
              "'B1    '|'T4    '\n'B1    '|'T5    '\nend 110\n");
    EXPECT_EQ(RowsOf(out, 5),
              "'A1    '|'T5    '\n'A2    '|'T4    '\n'A2    '|'T5    '\n'B1    '|'T3    '\n"
              "'C1    '|'T4    '\n'C1    '|'T5    '\nend 110\n");
    EXPECT_EQ(RowsOf(out, 7), "end 111\n");
    for (size_t i = 0; i < corpus.size(); ++i) {
        const std::string rows = RowsOf(out, i);
        if (i != 7 && rows.size() >= 8) {
            EXPECT_EQ(rows.substr(rows.size() - 8), "end 110\n") << i << "\n" << rows;
        }
    }
}

// A retry point over the join of the two views whose WHERE is an AND/OR chain over both: the
// comparison with the saved row goes to the views of its keys, the chain stays the library's.
TEST_F(ChainsAcrossViews, RetriedChainsOverTwoViewsResumeAsOnOneView) {
    static const std::vector<Script> scripts = {
        {"select a.code, c.code from tccom005 a, C c where a.qty = c.qty or a.code = 'A1' "
         "order by a.code, c.code with retry",
         "ff s f r e *",
         "'A1    '|'T1    '\n'A1    '|'T2    '\nsave\n'A1    '|'T3    '\nretry\nexec\n"
         "'A1    '|'T3    '\n'A1    '|'T4    '\n'A1    '|'T5    '\n'B1    '|'T5    '\nend 110\n"},
        {"select a.code, c.code from tccom005 a, C c where (a.qty = c.qty or c.qty = 1) "
         "and a.qty > 0 order by c.code, a.code with retry",
         "f s f r e *",
         "'A1    '|'T1    '\nsave\n'B1    '|'T1    '\nretry\nexec\n'B1    '|'T1    '\n"
         "'B2    '|'T1    '\n'A1    '|'T3    '\n'B1    '|'T5    '\nend 110\n"},
        {"select a.code, c.code from tccom005 a, C c where a.code = 'B1' or a.qty = c.qty "
         "order by c.code desc, a.code desc with retry repeat last row",
         "ff s f r e *",
         "'B1    '|'T5    '\n'B1    '|'T4    '\nsave\n'B1    '|'T3    '\nretry\nexec\n"
         "'B1    '|'T4    '\n'B1    '|'T3    '\n'A1    '|'T3    '\n'B1    '|'T2    '\n"
         "'B1    '|'T1    '\nend 110\n"},
        // Keys of the first view only: the rows after the saved key, none here.
        {"select a.code, c.code from tccom005 a, C c where a.code = 'B1' or a.qty = c.qty "
         "order by a.code with retry",
         "ff s f r e *",
         "'A1    '|'T3    '\n'B1    '|'T1    '\nsave\n'B1    '|'T2    '\nretry\nexec\n"
         "end 111\n"},
        {"select a.code, c.code from tccom005 a, C c where (a.qty < c.qty and (c.name = 'a' or "
         "a.name = 'b')) or (a.code = 'B2' and c.code = 'T1') order by a.code, c.code with retry",
         "fff s f r e *",
         "'A1    '|'T4    '\n'A1    '|'T5    '\n'A2    '|'T3    '\nsave\n'A2    '|'T4    '\n"
         "retry\nexec\n'A2    '|'T4    '\n'B1    '|'T4    '\n'B2    '|'T1    '\n"
         "'B2    '|'T4    '\n'C1    '|'T3    '\n'C1    '|'T4    '\nend 110\n"},
    };
    ExpectTwinScripts(StoreAll, scripts, "C", "tccom008", "tccom007");
}

// The plan: the uses' view first, then the parts' view of its own, which takes the reference as
// "=" with the use's p1 as its input column and shows its outer reference; the chain over both
// tables is a group step of the library after the parts' view. U2 refers to the missing XX, a
// value that is not empty: its part's columns are unreferenced.
TEST_F(OuterReferences, ThePlanShowsTheOuterViewAndTheChainAfterIt) {
    const ChildResult r = program([] {
        const int s = StoreParts();
        qp_trace_flags = QC_TRACE_PLAN | 0x800;
        std::fprintf(stderr, "<plan>");
        std::printf("%s", Query(s,
                                "select u.code, p.pname from tccom011 u, tccom010 p where u.p1 "
                                "refers to p.part unref clearunref and (p.qty < u.num or u.code = "
                                "'U2') order by u.code",
                                1)
                              .c_str());
        std::fprintf(stderr, "</plan>");
        qp_trace_flags = 0;
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "'U2    '|'*****'\nend 110\n");
    const std::string plan = PlanOf(r.err);
    ASSERT_FALSE(plan.empty()) << r.err;
    const size_t tree = plan.find("Expression Tree (QID : ");
    const size_t uses = plan.find("         u (dd: tccom011) flag 1005", tree);
    const size_t parts = plan.find("         p (dd: tccom010) flag 1005", tree);
    const size_t chain = plan.find("   OR (012)\n", tree);
    const size_t end = plan.find("End of Query", tree);
    EXPECT_TRUE(tree < uses && uses < parts && parts < chain && chain < end &&
                end != std::string::npos)
        << plan;
    EXPECT_NE(plan.find("      Database View - Expression:\n"
                        "         [",
                        parts),
              std::string::npos)
        << plan.substr(parts);
    EXPECT_NE(plan.find("            Operand1:                u.p1 [key 1 mode 5 eq 0]\n"
                        "            Operator: =\n"
                        "            Operand2:                p.part",
                        parts),
              std::string::npos)
        << plan.substr(parts);
    EXPECT_NE(plan.find("      Database View - Input Columns:\n"
                        "         View Id 0 RdsIn 0 RdsOut 2\n"
                        "            Flag 0 RdsIdx 1 u.p1\n"
                        "      Database View - Outer Reference:\n"
                        "         REF (clrunref) u.p1\n",
                        parts),
              std::string::npos)
        << plan.substr(parts);
    EXPECT_EQ(Count(plan.substr(tree), "Outer Reference"), 1u) << plan;
}

// A use without its part in the library's store: ORDER BY over the part's column sorts it by its
// state after the values (the store's order of states: value, unref, clear); unique rows keep one
// row of cleared columns for U2 and U3; a row limit counts it like any row.
TEST_F(OuterReferences, RowsWithoutAPartInTheStoreAndUnderARowLimit) {
    const ChildResult r = program([] {
        const int s = StoreParts();
        for (const char *text : {
                 "select u.code, p.pname from tccom011 u, tccom010 p where u.p1 refers to p.part "
                 "unref clearunref order by p.pname, u.code",
                 "select p.pname from tccom011 u, tccom010 p where u.p1 refers to p.part "
                 "unref clear order by p.pname as prepared set",
                 "select u.code, p.pname from tccom011 u, tccom010 p where u.p1 refers to p.part "
                 "unref clear order by u.code as set with 3 rows",
             })
            classice2e::Show(text, Query(s, text, 1));
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(
        r.out,
        "[select u.code, p.pname from tccom011 u, tccom010 p where u.p1 refers to p.part "
        "unref clearunref order by p.pname, u.code]\n"
        "'U1    '|'alpha'\n'U4    '|'beta '\n'U2    '|'*****'\n'U3    '|'     '\nend 110\n"
        "[select p.pname from tccom011 u, tccom010 p where u.p1 refers to p.part unref clear "
        "order by p.pname as prepared set]\n'alpha'\n'beta '\n'     '\nend 110\n"
        "[select u.code, p.pname from tccom011 u, tccom010 p where u.p1 refers to p.part "
        "unref clear order by u.code as set with 3 rows]\n'U1    '|'alpha'\n'U2    '|'     '\n"
        "'U3    '|'     '\nend 110\n");
}

// Executions of one handle with other host values: each run of the parts' view for a new use
// starts afresh, so that every use without a part comes once in every execution.
TEST_F(OuterReferences, EachExecutionGivesTheUsesWithoutAPartAgain) {
    const ChildResult r = program([] {
        const int s = StoreParts();
        char out[8192];
        const int32_t lo[] = {0, 2, 9, 1};
        he_rerun(
            "select u.code, p.pname from tccom011 u, tccom010 p where u.num > :lo and u.p1 "
            "refers to p.part unref setunref order by u.code",
            s, 1, "lo", lo, 4, out, sizeof out);
        std::printf("%s", out);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "run 1\n'U1    '|'alpha'\n'U2    '|'*****'\n'U3    '|'*****'\n'U4    '|'beta '\n"
              "end 110\nrun 2\n'U3    '|'*****'\n'U4    '|'beta '\nend 110\nrun 3\nend 111\n"
              "run 4\n'U2    '|'*****'\n'U3    '|'*****'\n'U4    '|'beta '\nend 110\n");
}

// A retry point whose ORDER BY keys lie in the uses and in the parts: the comparison with the
// saved row is the library's after the parts' view, never that view's join condition, so that a
// use whose part fails it is dropped (not given again with its part's columns cleared), and a use
// without a part passes or fails it as its part's NULLs do on one driver.
TEST_F(OuterReferences, ARetryPointOnAKeyOfThePartsResumesAsOnOneDriver) {
    static const std::vector<Script> scripts = {
        {"select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clear "
         "order by u.code, p.pname with retry",
         "f s f r e *",
         "'U1    '|'alpha'\nsave\n'U2    '|'     '\nretry\nexec\n'U2    '|'     '\n"
         "'U3    '|'     '\n'U4    '|'beta '\nend 110\n"},
        {"select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clear "
         "order by u.code desc, p.pname desc with retry",
         "f s f r e *",
         "'U4    '|'beta '\nsave\n'U3    '|'     '\nretry\nexec\n'U3    '|'     '\n"
         "'U2    '|'     '\n'U1    '|'alpha'\nend 110\n"},
        {"select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref setunref "
         "order by u.code, p.pname with retry repeat last row",
         "f s f r e *",
         "'U1    '|'alpha'\nsave\n'U2    '|'*****'\nretry\nexec\n'U1    '|'alpha'\n"
         "'U2    '|'*****'\n'U3    '|'*****'\n'U4    '|'beta '\nend 110\n"},
        // Two references: the later parts' view completes the keys.
        {"select u.code, p.pname, q.pname from tccom011 u, P p, P q where u.p1 refers to p.part "
         "unref clear and u.p2 refers to q.part unref clear order by u.code, p.pname, q.pname "
         "with retry",
         "f s f r e *",
         "'U1    '|'alpha'|'beta '\nsave\n'U2    '|'     '|'     '\nretry\nexec\n"
         "'U2    '|'     '|'     '\n'U3    '|'     '|'gamma'\n'U4    '|'beta '|'     '\n"
         "end 110\n"},
    };
    ExpectTwinScripts(StoreParts, scripts, "P", "tccom012", "tccom010");
}

// Subqueries in conditions over the parts: each is evaluated after the parts' view, where a use
// without its part reads the part's columns as NULLs, whether the subquery's driver is the parts'
// (it would join the parts' view) or another (a run value, or a correlated subquery run per row).
TEST_F(OuterReferences, SubqueriesOverThePartsSeeAUseWithoutItsPartAsNulls) {
    static const std::vector<const char *> corpus = {
        // Uncorrelated, on the parts' driver.
        "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clear "
        "and p.qty in (select q.qty from P q where q.qty > 5) order by u.code",
        // Uncorrelated, on the uses' driver.
        "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clear "
        "and p.qty in (select qty from tccom012 where qty > 5) order by u.code",
        // Correlated with the part, on the parts' driver.
        "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clear "
        "and exists (select * from P q where q.part = p.part and q.qty > 5) order by u.code",
        // Correlated with the part, on the uses' driver: a NULL finds no row.
        "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clear "
        "and not exists (select * from tccom012 q where q.qty = p.qty) order by u.code",
        // Without the part's columns, inside an OR with one of them.
        "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref setunref "
        "and (p.qty = 5 or exists (select * from P q where q.part = p.part and q.qty > 5)) "
        "order by u.code",
        // Without a table of the query, on the parts' driver: it holds for every use or for none.
        "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clear "
        "and exists (select * from P q where q.qty = 9) order by u.code",
        "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clear "
        "and exists (select * from P q where q.qty = 7) order by u.code",
    };
    const std::string out = PartsTwins(corpus);
    const std::string u4 = "'U4    '|'beta '\nend 110\n";
    EXPECT_EQ(RowsOf(out, 0), u4);
    EXPECT_EQ(RowsOf(out, 1), u4);
    EXPECT_EQ(RowsOf(out, 2), u4);
    EXPECT_EQ(RowsOf(out, 3), "'U2    '|'     '\n'U3    '|'     '\nend 110\n");
    EXPECT_EQ(RowsOf(out, 4), "'U1    '|'alpha'\n'U4    '|'beta '\nend 110\n");
    EXPECT_EQ(RowsOf(out, 5), "end 111\n");
    EXPECT_EQ(RowsOf(out, 6),
              "'U1    '|'alpha'\n'U2    '|'     '\n'U3    '|'     '\n'U4    '|'beta '\nend 110\n");
}

// Conditions over the uses alone beside the outer reference, a chain among them: the uses'
// view takes them, before the parts' view runs, whichever order they are written in; with a retry
// point on a key of the parts they filter the uses as before.
TEST_F(OuterReferences, ChainsOverTheUsesAloneFilterTheUsesFirst) {
    static const std::vector<const char *> corpus = {
        "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clear "
        "and (u.num = 1 or u.code = 'U3') order by u.code",
        "select u.code, p.pname from tccom011 u, P p where (u.num > 2 or u.code = 'U2') and "
        "u.p1 refers to p.part unref setunref order by u.code",
        "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clearunref "
        "and ((u.num = 1 and u.p2 = 'P2') or (u.num > 1 and u.p1 <> '')) order by u.code",
        "select u.code, p.pname, q.pname from tccom011 u, P p, P q where u.p1 refers to p.part "
        "unref clear and (u.code = 'U2' or u.code = 'U4') and u.p2 refers to q.part unref clear "
        "order by u.code",
    };
    const ChildResult r = program([] {
        const int s = StoreParts();
        RunTwins(s, corpus, "P", "tccom012", "tccom010");
        static const char *const retried =
            "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clear "
            "and (u.num < 2 or u.num > 2) order by u.code, p.pname with retry";
        CompareRuns("retried", Named(retried, "P", "tccom012"), Named(retried, "P", "tccom010"),
                    [s](const char *text) { return Steps(s, text, "f s f r e *"); });
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out.find("one driver gives"), std::string::npos) << r.out;
    EXPECT_EQ(RowsOf(r.out, 0), "'U1    '|'alpha'\n'U3    '|'     '\nend 110\n");
    EXPECT_EQ(RowsOf(r.out, 1), "'U2    '|'*****'\n'U3    '|'*****'\n'U4    '|'beta '\nend 110\n");
    EXPECT_EQ(RowsOf(r.out, 2), "'U1    '|'alpha'\n'U2    '|'*****'\n'U4    '|'beta '\nend 110\n");
    EXPECT_EQ(RowsOf(r.out, 3), "'U2    '|'     '|'     '\n'U4    '|'beta '|'     '\nend 110\n");
    EXPECT_NE(r.out.find("[retried]\n'U1    '|'alpha'\nsave\n'U3    '|'     '\nretry\nexec\n"
                         "'U3    '|'     '\n'U4    '|'beta '\nend 110\n"),
              std::string::npos)
        << r.out;
}

// Executions of one handle with other host values whose subqueries read the parts: each
// execution materialises its uncorrelated subquery afresh and runs its correlated one with the
// value bound now, after the parts' view, a use without its part reading NULLs.
TEST_F(OuterReferences, EachExecutionFiltersTheUsesByItsSubqueries) {
    static const char *const texts[] = {
        "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clear and "
        "p.qty in (select q.qty from P q where q.qty > :lo) order by u.code",
        "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clear and "
        "not exists (select * from tccom012 q where q.qty = p.qty and q.qty > :lo) "
        "order by u.code",
    };
    const ChildResult r = program([] {
        const int s = StoreParts();
        const std::vector<int32_t> lo = {0, 6, 9, 4};
        for (const char *text : texts)
            CompareRuns("", Named(text, "P", "tccom012"), Named(text, "P", "tccom010"),
                        [&](const char *named) { return Rerun(s, named, "lo", lo); });
        zdb_logoff();
    });
    expect_ok(r);
    const std::string u1 = "'U1    '|'alpha'\n", u4 = "'U4    '|'beta '\n",
                      without = "'U2    '|'     '\n'U3    '|'     '\n", end = "end 110\n";
    EXPECT_EQ(r.out, "run 1\n" + u1 + u4 + end + "run 2\n" + u4 + end + "run 3\nend 111\n" +
                         "run 4\n" + u1 + u4 + end +  // the parts' quantities above :lo
                         "run 1\n" + without + end + "run 2\n" + u1 + without + end + "run 3\n" +
                         u1 + without + u4 + end + "run 4\n" + without + end);  // no twin above
}

// A reference inside an OR compares like "=" (its rows without a referenced row are not kept), as
// the library evaluates it and as one driver's statement has it; references from a combined value
// to a combined key, and two references of one kind into one table (a use without a part that
// meets both comes once), join the parts' view over two drivers as one driver joins them.
TEST_F(OuterReferences, ReferencesInOrsFromCombinedValuesAndTwiceIntoATableAsOnOneDriver) {
    static const std::vector<const char *> corpus = {
        "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clear "
        "or u.code = 'U1' order by u.code, p.pname",
        "select u.code, p.pname from tccom011 u, P p where (u.p1 refers to p.part unref "
        "setunref and p.qty > 5) or u.num = 3 order by u.code, p.pname",
        "select u.code, p.pname from tccom011 u, P p where {u.p1, u.num} refers to p.partln "
        "unref clear order by u.code",
        "select u.code, p.pname from tccom011 u, P p where u.p1 refers to p.part unref clear "
        "and u.p2 refers to p.part unref clear order by u.code",
    };
    const std::string out = PartsTwins(corpus);
    EXPECT_EQ(RowsOf(out, 0),
              "'U1    '|'alpha'\n'U1    '|'beta '\n'U1    '|'gamma'\n"
              "'U4    '|'beta '\nend 110\n");
    EXPECT_EQ(RowsOf(out, 1),
              "'U3    '|'alpha'\n'U3    '|'beta '\n'U3    '|'gamma'\n"
              "'U4    '|'beta '\nend 110\n");
    // U1 refers to P1 of line 1; U4 to P2 of line 4, which does not exist.
    EXPECT_EQ(RowsOf(out, 2),
              "'U1    '|'alpha'\n'U2    '|'     '\n'U3    '|'     '\n"
              "'U4    '|'     '\nend 110\n");
    EXPECT_EQ(RowsOf(out, 3),
              "'U1    '|'     '\n'U2    '|'     '\n'U3    '|'     '\n"
              "'U4    '|'     '\nend 110\n");
}

// The forms without one meaning over several drivers are refused with 215 and a message before
// either driver runs a view: a referring value of one column to a key of two, two references of
// different kinds (which would give a use without its part two states) into one table.
TEST_F(OuterReferences, FormsWithoutOneMeaningAreRefusedBeforeAnyViewRuns) {
    const ChildResult r = program([this] {
        const int s = StoreParts();
        for (const char *text : {
                 "select u.code from tccom011 u, tccom010 p where u.p1 refers to p.partln unref "
                 "clear",
                 "select u.code from tccom011 u, tccom010 p where u.p1 refers to p.part unref "
                 "clear and u.p2 refers to p.part unref setunref",
             })
            std::printf("%s", Query(s, text, 1).c_str());
        std::printf("views %zu %zu\n", requests(1, "SQL_VIEW").size(),
                    requests(2, "SQL_VIEW").size());
        zdb_logoff();
    });
    expect_ok(r);
    const std::string what =
        "exec 215: A reference that keeps the rows whose referenced row is missing between tables "
        "of several drivers ";
    EXPECT_EQ(r.out, what + "compares a referring value of 1 columns with a referenced key of 2\n" +
                         what +
                         "into one table must be of one kind (REF CLEAR, SETUNREF or CLEARUNREF), "
                         "which gives the state of a row without it: 'p'\nviews 0 0\n");
}

}  // namespace
