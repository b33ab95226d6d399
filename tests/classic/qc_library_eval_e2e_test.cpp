// Conditions that join the rows of two database views, so that the library evaluates them in a
// step after the second view, compared with the same query over a twin table of the first driver,
// whose driver evaluates them: both give the rows worked out by hand. NULLs of a use without its
// part, combined columns and combined values, "/" and "\" between columns of both views, ALIKE
// and LIKE over a column's text, IN over a long constant set and over a subquery's set, a chain
// over both views, a hundred nested groups and an OR of a hundred members.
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
using classice2e::Query;

namespace {

// A query whose text names the twin table by the placeholder " X " (one letter), and its rows;
// with `step`, how often that line occurs in the library's steps after the second view.
struct Case {
    std::string text;
    std::string rows;
    const char *step = nullptr;
    size_t steps = 0;
};

// `text` with every " <placeholder> " written as " <table> ".
std::string Named(const std::string &text, char placeholder, const char *table) {
    std::string out = text;
    const std::string from = std::string(" ") + placeholder + " ";
    for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + 1))
        out.replace(at + 1, 1, table);
    return out;
}

// In the program: runs each case with its placeholder as `two` (a table of the other driver) with
// its plan traced between "<plan i>" and "</plan>" on the standard error, then as `one` (the first
// driver's twin); prints "[i]", the rows of the former, "one:", the rows of the latter and "[/i]".
void RunTwins(int s, const std::vector<Case> &cases, char placeholder, const char *one,
              const char *two) {
    for (size_t i = 0; i < cases.size(); ++i) {
        std::fprintf(stderr, "<plan %zu>\n", i);
        qp_trace_flags = QC_TRACE_PLAN | 0x800;
        const std::string several = Query(s, Named(cases[i].text, placeholder, two).c_str(), 1);
        qp_trace_flags = 0;
        std::fprintf(stderr, "</plan>\n");
        const std::string single = Query(s, Named(cases[i].text, placeholder, one).c_str(), 1);
        std::printf("[%zu]\n%sone:\n%s[/%zu]\n", i, several.c_str(), single.c_str(), i);
    }
}

// The part of `out` after "<open>" up to `close`; empty when it has none.
std::string Between(const std::string &out, const std::string &open, const std::string &close) {
    const size_t at = out.find(open);
    if (at == std::string::npos) return "";
    const size_t from = at + open.size();
    const size_t end = out.find(close, from);
    return out.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Checks what RunTwins wrote (`out`, `err`): both ways give each case's rows; in the plan over two
// drivers a step after the DBView step of the second view (`view`, as the plan names it) and before
// the end of the query holds an operator: the condition is the library's, not a driver's.
void ExpectRows(const std::string &out, const std::string &err, const std::vector<Case> &cases,
                const std::string &view) {
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(Between(out, "[" + n + "]\n", "[/" + n + "]\n"),
                  cases[i].rows + "one:\n" + cases[i].rows)
            << cases[i].text;
        const std::string plan = Between(err, "<plan " + n + ">\n", "</plan>\n");
        const size_t second = plan.find(view, plan.find("Expression Tree (QID : "));
        const size_t after = plan.find("   Operator: DBView\n", second);
        const size_t end = plan.find("End of Query", after);
        const size_t step = plan.find("Operator: ", after + 1);
        EXPECT_TRUE(second != std::string::npos && after != std::string::npos &&
                    end != std::string::npos && step < end)
            << cases[i].text << "\n"
            << plan;
        if (cases[i].step != nullptr && after != std::string::npos) {
            EXPECT_EQ(classice2e::Count(plan.substr(after), cases[i].step), cases[i].steps)
                << cases[i].text << "\n"
                << plan;
        }
    }
}

// tccom005 (HostRows: A1 b 3/100, A2 a -2/200, B1 ab 7/300, B2 a 5/400, C1 blank 0/500) with
// informix1; tccom007 with informix2 and its twin tccom008 with informix1, both holding T1 z 1/1,
// T2 ab 2/2, T3 a 3/3, T4 abc 9/4, T5 b 7/5, T6 axc 5/450 (code, name, qty/cnt). The parts P1
// (qty 5), P2 (7), P3 (0) in tccom010 (informix2) and its twin tccom012; the uses U1 (P1, num 1),
// U2 (the missing XX, 2), U3 (none, 3), U4 (P2, 4), U5 (the missing P5, 5) in tccom011; the
// parts P1 (line 5), P2 (line 0), P3 (line 1) in tccom013 (informix1).
class LibraryEval : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        for (const char *t : {"tccom007", "tccom008"}) dd.write(HostTable(t));
        dd.write(DdFixture::parts_like("tccom012"));
        dd.write(DdFixture::parts_like("tccom013"));
        tabledef("tccom007:*:informix2\ntccom010:*:informix2\ntccom:*:informix1\n");
    }

    static int StoreAll() {
        // TwinRows with T4 named "abc", and T6.
        std::vector<Row> third = classice2e::TwinRows();
        third[3].name = "abc";
        third.push_back({1, "T6", "axc", 5, 450, 5.0, 5.0f, 738005, 5, 0x05u, {2, 2, 2}});
        const int s = StoreHostRows("qc_library_eval_e2e");
        StoreTableRows(s, "tccom007", third);
        StoreTableRows(s, "tccom008", third);
        StoreFields(s, "tccom010", 1, classice2e::PartFields());
        StoreFields(s, "tccom012", 1, classice2e::PartFields());
        StoreFields(s, "tccom013", 1,
                    {{{"part", "P1", 0}, {"line", nullptr, 5}},
                     {{"part", "P2", 0}, {"line", nullptr, 0}},
                     {{"part", "P3", 0}, {"line", nullptr, 1}}});
        StoreFields(s, "tccom011", 1,
                    {{{"code", "U1", 0}, {"p1", "P1", 0}, {"num", nullptr, 1}},
                     {{"code", "U2", 0}, {"p1", "XX", 0}, {"num", nullptr, 2}},
                     {{"code", "U3", 0}, {"p1", "", 0}, {"num", nullptr, 3}},
                     {{"code", "U4", 0}, {"p1", "P2", 0}, {"num", nullptr, 4}},
                     {{"code", "U5", 0}, {"p1", "P5", 0}, {"num", nullptr, 5}}});
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        return s;
    }

    // Runs `cases` as RunTwins does (`placeholder` as `one`, then as `two`) in a program over
    // StoreAll's tables, and checks them as ExpectRows does with the second view `view`.
    void ExpectTwins(const std::vector<Case> &cases, char placeholder, const char *one,
                     const char *two, const std::string &view) {
        const ChildResult r = program([&] {
            RunTwins(StoreAll(), cases, placeholder, one, two);
            zdb_logoff();
        });
        expect_ok(r);
        ExpectRows(r.out, r.err, cases, view);
    }
};

// "a = NULL" never holds, nor "a <> NULL": a use without its part (U2, U3, U5) has NULL columns of
// the part, so that neither comparison with it holds, whichever side the NULL stands on.
TEST_F(LibraryEval, AComparisonWithTheNullOfAMissingPartDoesNotHold) {
    static const std::vector<Case> cases = {
        {"select u.code from tccom011 u, P p where u.p1 refers to p.part unref clear "
         "and p.qty = u.num + 4 order by u.code",
         "'U1    '\nend 110\n"},
        {"select u.code from tccom011 u, P p where u.p1 refers to p.part unref clear "
         "and p.qty <> u.num + 4 order by u.code",
         "'U4    '\nend 110\n"},
        {"select u.code from tccom011 u, P p where u.p1 refers to p.part unref clear "
         "and (u.num = p.qty or p.qty = 7) order by u.code",
         "'U4    '\nend 110\n"},
    };
    ExpectTwins(cases, 'P', "tccom012", "tccom010", "p (dd: tccom010) flag ");
}

// The combined column partln {part, line} of the parts (all of line 1) compared with that of
// tccom013: "<" compares element by element, the first that differs decides ((P1, 5) < (P2, 1)
// holds, (P1, 5) < (P1, 1) does not); "#<" holds only when every element is less ((P2, 0) #<
// (P3, 1)); ">=" of equal values holds.
TEST_F(LibraryEval, CombinedColumnsOfTwoViewsCompareElementByElement) {
    static const std::vector<Case> cases = {
        {"select x.part, p.part from tccom013 x, P p where x.partln < p.partln "
         "order by x.part, p.part",
         "'P1   '|'P2   '\n'P1   '|'P3   '\n'P2   '|'P2   '\n'P2   '|'P3   '\nend 110\n"},
        {"select x.part, p.part from tccom013 x, P p where x.partln #< p.partln "
         "order by x.part, p.part",
         "'P2   '|'P3   '\nend 110\n"},
        {"select x.part, p.part from tccom013 x, P p where x.partln >= p.partln "
         "and x.part = 'P3' order by x.part, p.part",
         "'P3   '|'P1   '\n'P3   '|'P2   '\n'P3   '|'P3   '\nend 110\n"},
    };
    ExpectTwins(cases, 'P', "tccom012", "tccom010", "p (dd: tccom010) flag ");
}

// The nested condition of `depth` groups around `inner`, AND and OR by turns, each with a member
// that does not change the result (a.qty > -100 in an AND, a.qty = 1000 in an OR).
std::string Nested(int depth, const std::string &inner) {
    std::string text = inner;
    for (int i = 0; i < depth; ++i)
        text =
            i % 2 == 0 ? "(a.qty > -100 and (" + text + "))" : "(a.qty = 1000 or (" + text + "))";
    return text;
}

// An OR chain of `members` comparisons a.qty * 1000 + c.qty = 5001, 5003, ...: B2 (qty 5) with
// the rows of odd qty below 2 * members.
std::string OrChain(int members) {
    std::string text;
    for (int i = 0; i < members; ++i)
        text += (i == 0 ? "" : " or ") + std::string("a.qty * 1000 + c.qty = ") +
                std::to_string(5001 + 2 * i);
    return text;
}

// A long constant set: the counts of A2 and C1 (200, 500) among forty that no row has.
std::string LongSet() {
    std::string text = "200, 500";
    for (int i = 0; i < 40; ++i) text += ", " + std::to_string(10000 + i);
    return text;
}

const char *const kOrder = " order by a.code, c.code";

// Conditions over columns of both views: "#<" holds when every element is less, "<" compares the
// combined values element by element ((0, 500) < (5, 450) holds, "#<" does not; (5, 400) <
// (5, 450) too); "/" divides as reals (7 / 2 = 3.5, never 3), "\" is the remainder (7 \ 2 = 1);
// ALIKE's "_" is one character of the column's text, whose blanks up to its width do not count
// (nor before the end that LIKE's "$" matches);
// IN over a long set of constants (its left side must be a column) and over a subquery's set; a
// chain applied once both rows are read; a hundred nested groups and an OR of a hundred members.
TEST_F(LibraryEval, ConditionsOverBothViewsGiveTheRowsOfOneDriver) {
    static const std::vector<Case> cases = {
        {std::string("select a.code, c.code from tccom005 a, C c where {a.qty, a.cnt} < "
                     "{c.qty, c.cnt} and c.code = 'T6'") +
             kOrder,
         "'A1    '|'T6    '\n'A2    '|'T6    '\n'B2    '|'T6    '\n'C1    '|'T6    '\nend 110\n"},
        {std::string("select a.code, c.code from tccom005 a, C c where {a.qty, a.cnt} #< "
                     "{c.qty, c.cnt} and c.code = 'T6'") +
             kOrder,
         "'A1    '|'T6    '\n'A2    '|'T6    '\nend 110\n"},
        {std::string("select a.code, c.code from tccom005 a, C c where a.qty / c.qty = 3.5") +
             kOrder,
         "'B1    '|'T2    '\nend 110\n"},
        {std::string("select a.code, c.code from tccom005 a, C c where a.qty / c.qty = 3") + kOrder,
         "'A1    '|'T1    '\nend 110\n"},
        {std::string("select a.code, c.code from tccom005 a, C c where a.qty \\ c.qty = 1") +
             kOrder,
         "'A1    '|'T2    '\n'B1    '|'T2    '\n'B1    '|'T3    '\n'B2    '|'T2    '\nend 110\n"},
        {std::string("select a.code, c.code from tccom005 a, C c where c.name alike 'a_c%' "
                     "or a.qty = c.qty") +
             kOrder,
         "'A1    '|'T3    '\n'A1    '|'T4    '\n'A1    '|'T6    '\n'A2    '|'T4    '\n"
         "'A2    '|'T6    '\n'B1    '|'T4    '\n'B1    '|'T5    '\n'B1    '|'T6    '\n"
         "'B2    '|'T4    '\n'B2    '|'T6    '\n'C1    '|'T4    '\n'C1    '|'T6    '\nend 110\n"},
        {std::string("select a.code, c.code from tccom005 a, C c where c.name like '^a.c *$' "
                     "or a.qty = c.qty") +
             kOrder,
         "'A1    '|'T3    '\n'A1    '|'T4    '\n'A1    '|'T6    '\n'A2    '|'T4    '\n"
         "'A2    '|'T6    '\n'B1    '|'T4    '\n'B1    '|'T5    '\n'B1    '|'T6    '\n"
         "'B2    '|'T4    '\n'B2    '|'T6    '\n'C1    '|'T4    '\n'C1    '|'T6    '\nend 110\n"},
        {"select a.code, c.code from tccom005 a, C c where a.cnt in (" + LongSet() +
             ") or a.qty = c.qty" + kOrder,
         "'A1    '|'T3    '\n'A2    '|'T1    '\n'A2    '|'T2    '\n'A2    '|'T3    '\n"
         "'A2    '|'T4    '\n'A2    '|'T5    '\n'A2    '|'T6    '\n'B1    '|'T5    '\n"
         "'B2    '|'T6    '\n'C1    '|'T1    '\n'C1    '|'T2    '\n'C1    '|'T3    '\n"
         "'C1    '|'T4    '\n'C1    '|'T5    '\n'C1    '|'T6    '\nend 110\n"},
        {std::string("select a.code, c.code from tccom005 a, C c where a.qty + c.qty in "
                     "(select b.cnt from C b)") +
             kOrder,
         "'A1    '|'T1    '\n'A1    '|'T2    '\n'A2    '|'T3    '\n'A2    '|'T5    '\n"
         "'A2    '|'T6    '\n'C1    '|'T1    '\n'C1    '|'T2    '\n'C1    '|'T3    '\n"
         "'C1    '|'T6    '\nend 110\n"},
        {std::string("select a.code, c.code from tccom005 a, C c where a.qty + c.qty = 10 "
                     "or a.name = c.name") +
             kOrder,
         "'A1    '|'T5    '\n'A2    '|'T3    '\n'B1    '|'T2    '\n'B1    '|'T3    '\n"
         "'B2    '|'T3    '\n'B2    '|'T6    '\nend 110\n"},
        {"select a.code, c.code from tccom005 a, C c where " + Nested(100, "a.qty + c.qty = 10") +
             kOrder,
         "'A1    '|'T5    '\n'B1    '|'T3    '\n'B2    '|'T6    '\nend 110\n", "OR (02)\n", 50},
        {"select a.code, c.code from tccom005 a, C c where " + OrChain(100) + kOrder,
         "'B2    '|'T1    '\n'B2    '|'T3    '\n'B2    '|'T4    '\n'B2    '|'T5    '\n"
         "'B2    '|'T6    '\nend 110\n",
         "Operator: =\n", 100},
    };
    ExpectTwins(cases, 'C', "tccom008", "tccom007", "c (dd: tccom007) flag ");
}

}  // namespace
