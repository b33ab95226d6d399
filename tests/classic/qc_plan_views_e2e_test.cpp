// Classic queries over tables of two drivers, run end to end through the exported SQL functions
// in the classic mode: tccom005 and tccom006 live with informix1, tccom007 with informix2, and
// tccom008 (tccom007's twin) with informix1, so that a join across the drivers can be compared
// with the same join on one driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "classic/model/qc_query.h"
#include "classic/model/qp_tree.h"
#include "classic/qc_stmt.h"
#include "rowstore/qp_trace.h"
#include "platform/al_mem.h"
#include "classic_e2e_support.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "support/driver_database.h"

using namespace sqlhost;
using namespace classice2e;

namespace {

// `text` with its table "C c" replaced by `table`.
std::string WithTable(const char *text, const char *table) {
    std::string out = text;
    const size_t at = out.find(" C c");
    if (at != std::string::npos) out.replace(at, 4, std::string(" ") + table + " c");
    return out;
}

class ClassicViews : public TwinDriversWithPartners {};

// In the program: the rows of the four tables (`third` in tccom007 and tccom008).
int StoreAll(const char *program, const std::vector<Row> &third = ThirdRows()) {
    return StoreWithTwins(program, third);
}

// Each query over tccom007 (informix2) gives the rows of the same query over tccom008
// (informix1, one view); the rows of a few are pinned too.
TEST_F(ClassicViews, AJoinAcrossDriversGivesTheRowsOfTheSameTablesOnOneDriver) {
    struct Case {
        const char *text;  // "C" stands for the third table
        const char *rows;  // the pinned rows, or null
    };
    static const std::vector<Case> corpus = {
        // An input column on each side of the comparison, and a third table on the other driver.
        {"select a.code, b.code, c.code from tccom005 a, tccom006 b, C c "
         "where a.qty = b.qty and b.name = c.name order by a.code, b.code, c.code",
         "'A1    '|'X1    '|'T6    '\n'A1    '|'X2    '|'T1    '\n'A1    '|'X3    '|'T3    '\n"
         "'A1    '|'X3    '|'T4    '\n'B1    '|'X4    '|'T2    '\n"},
        {"select a.code, c.code from tccom005 a, C c where c.name = a.name order by c.code desc, "
         "a.code",
         "'A1    '|'T6    '\n'A2    '|'T4    '\n'B2    '|'T4    '\n'A2    '|'T3    '\n"
         "'B2    '|'T3    '\n'B1    '|'T2    '\n"},
        {"select a.code, c.code from tccom005 a, C c where a.qty < c.qty and c.code = 'T4' "
         "order by a.code",
         nullptr},
        // No condition joins the views: every row of the one with every row of the other.
        {"select a.code, c.code from tccom005 a, C c where a.qty > 4 and c.qty > 8 "
         "order by a.code",
         "'B1    '|'T4    '\n'B2    '|'T4    '\n"},
        // Every row of the inner view (more than one batch) for each outer row.
        {"select a.code, c.code from tccom005 a, C c where a.qty > 4 order by a.code, c.code",
         "'B1    '|'T1    '\n'B1    '|'T2    '\n'B1    '|'T3    '\n'B1    '|'T4    '\n"
         "'B1    '|'T5    '\n'B1    '|'T6    '\n'B2    '|'T1    '\n'B2    '|'T2    '\n"
         "'B2    '|'T3    '\n'B2    '|'T4    '\n'B2    '|'T5    '\n'B2    '|'T6    '\n"},
        // Conditions between the views that the library evaluates once both rows are read.
        {"select a.code, c.code from tccom005 a, C c where a.qty + c.qty = 10 order by a.code",
         "'A1    '|'T5    '\n'B1    '|'T3    '\n"},
        {"select a.code, c.code from tccom005 a, C c where a.qty * 2 < c.qty and a.qty > -5 "
         "order by a.code, c.code",
         nullptr},
        // ORDER BY on the first view's table only: the driver orders, the rows stream.
        {"select a.code, c.code from tccom005 a, C c where a.name = c.name order by a.code desc",
         nullptr},
        {"select a.code, c.code from tccom005 a, C c where a.qty = c.qty "
         "order by c.code as set with 2 rows",
         nullptr},
        // Views of informix1, informix2 and informix1 again: the third takes input from both.
        {"select a.code, c.code, b.code from tccom005 a, C c, tccom006 b "
         "where a.code = 'A1' and c.qty = a.qty and b.name = c.name order by b.code",
         nullptr},
        // No row.
        {"select a.code, c.code from tccom005 a, C c where a.code = c.code", ""},
    };
    const ChildResult r = program([] {
        const int s = StoreAll("qc_plan_views_e2e");
        for (size_t i = 0; i < corpus.size(); ++i)
            CompareRuns(std::to_string(i), WithTable(corpus[i].text, "tccom008"),
                        WithTable(corpus[i].text, "tccom007"),
                        [s](const char *t) { return Query(s, t); });
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out.find("one driver gives"), std::string::npos) << r.out;
    for (size_t i = 0; i < corpus.size(); ++i) {
        if (corpus[i].rows == nullptr) continue;
        const std::string head = "[" + std::to_string(i) + "]\n";
        const size_t at = r.out.find(head);
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string end = std::string(corpus[i].rows).empty() ? "end 111\n" : "end 110\n";
        EXPECT_EQ(r.out.compare(at + head.size(), std::strlen(corpus[i].rows) + end.size(),
                                std::string(corpus[i].rows) + end),
                  0)
            << i << "\n"
            << r.out.substr(at);
    }
}

// Conditions over host variables only, as a group beside a join across the drivers or as the
// whole WHERE (an OR at the top), hold or fail for every row as they do on one driver; a query's
// runs with other values keep its conditions whole.
TEST_F(ClassicViews, AGroupOverHostVariablesOnlyFiltersAJoinAcrossDrivers) {
    struct Case {
        const char *text;
        std::vector<he_value> values;
        const char *rows;  // the pinned rows, or null
    };
    static const char *const group =
        "select a.code, c.code from tccom005 a, C c where a.name = c.name "
        "and (:p = 1 or :q = 2) order by a.code, c.code";
    static const char *const top =
        "select a.code, c.code from tccom005 a, C c where :p = 1 or :q = 2 "
        "order by a.code, c.code";
    static const std::string joined =
        "'A1    '|'T6    '\n'A2    '|'T3    '\n'A2    '|'T4    '\n'B1    '|'T2    '\n"
        "'B2    '|'T3    '\n'B2    '|'T4    '\nend 110\n";
    static const std::vector<Case> corpus = {
        {group, {Int("p", 1), Int("q", 0)}, joined.c_str()},
        {group, {Int("p", 0), Int("q", 2)}, joined.c_str()},
        {group, {Int("p", 0), Int("q", 0)}, "end 111\n"},
        {group, {Int("p", 1), Int("q", 2)}, joined.c_str()},
        {top, {Int("p", 0), Int("q", 0)}, "end 111\n"},
        {top, {Int("p", 0), Int("q", 2)}, nullptr},
    };
    const ChildResult r = program([] {
        const int s = StoreAll("qc_plan_views_e2e");
        for (size_t i = 0; i < corpus.size(); ++i) {
            const std::string single =
                Query(s, WithTable(corpus[i].text, "tccom008").c_str(), 1, corpus[i].values);
            const std::string several =
                Query(s, WithTable(corpus[i].text, "tccom007").c_str(), 1, corpus[i].values);
            ShowAgainstOne(std::to_string(i), single + "[/]\n", several + "[/]\n");
        }
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out.find("one driver gives"), std::string::npos) << r.out;
    for (size_t i = 0; i < corpus.size(); ++i) {
        const std::string head = "[" + std::to_string(i) + "]\n";
        const size_t at = r.out.find(head);
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string rows =
            r.out.substr(at + head.size(), r.out.find("[/]", at) - at - head.size());
        if (corpus[i].rows != nullptr) {
            EXPECT_EQ(rows, corpus[i].rows) << i;
        } else {
            // Every row of the one table with every row of the other.
            EXPECT_EQ(Count(rows, "\n"), 5u * 6u + 1u) << rows;
            EXPECT_NE(rows.find("end 110\n"), std::string::npos) << rows;
        }
    }
}

// A NULL in the outer view's row (C1's name, set in the driver's database: the library stores no
// NULLs) is an input value that no comparison holds for, "=" or "<>", whether the inner view's
// driver compares it (an input column) or the library does (an expression over it), as on one
// driver; T5's blank name does not equal it either.
TEST_F(ClassicViews, ANullOuterValueMatchesNoInnerRow) {
    const std::string database = khu.at("db/informix1.sqlite");
    const ChildResult r = program([&database] {
        const int s = StoreHostRows("qc_plan_views_e2e");
        std::vector<Row> third = ThirdRows();
        third[4].name = "";
        StoreTableRows(s, "tccom006", JoinPartnerRows());
        StoreTableRows(s, "tccom007", third);
        StoreTableRows(s, "tccom008", third);
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        Database db(database);
        REQUIRE(db.open());
        const std::string update =
            db.query("UPDATE tccom005_001 SET name = NULL WHERE code LIKE 'C1%'");
        std::printf("update '%s' %s\n", update.c_str(),
                    db.query("SELECT count(*) FROM tccom005_001 WHERE name IS NULL").c_str());
        for (const char *text : {
                 "select a.code, c.code from tccom005 a, C c where a.code = 'C1' and c.name = "
                 "a.name",
                 "select a.code, c.code from tccom005 a, C c where a.code = 'C1' and c.name <> "
                 "a.name",
                 "select a.code, c.code from tccom005 a, C c where a.code = 'C1' and c.name = "
                 "a.name & ''",
                 "select a.code, c.code from tccom005 a, C c where a.code = 'C1' and c.name <> "
                 "a.name & ''",
             }) {
            CompareRuns("", WithTable(text, "tccom008"), WithTable(text, "tccom007"),
                        [s](const char *t) { return Query(s, t); });
        }
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "update '' 1\nend 111\nend 111\nend 111\nend 111\n");
}

// A row limit on streamed rows (no ORDER BY) counts the rows of every run of the inner view: a
// limited query gives the first rows of the same query without a limit, in its order, across the
// restarts of the inner view for each outer row, and stops there.
TEST_F(ClassicViews, AStreamedRowLimitCountsRowsAcrossRestartsOfTheInnerView) {
    const ChildResult r = program([] {
        const int s = StoreAll("qc_plan_views_e2e");
        const std::string text =
            "select a.code, c.code from tccom005 a, tccom007 c where c.name = a.name";
        std::printf("[all]\n%s", Query(s, text.c_str()).c_str());
        for (const char *limit : {"3", "1", "6", "7"})
            std::printf("[%s]\n%s", limit,
                        Query(s, (text + " as set with " + limit + " rows").c_str()).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    // Every joined row once, in some order.
    const size_t at = r.out.find("[all]\n");
    ASSERT_EQ(at, 0u) << r.out;
    const std::string all = r.out.substr(6, r.out.find("end 110\n") - 6);
    std::vector<std::string> rows;
    for (size_t from = 0; from < all.size(); from = all.find('\n', from) + 1)
        rows.push_back(all.substr(from, all.find('\n', from) + 1 - from));
    std::vector<std::string> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"'A1    '|'T6    '\n", "'A2    '|'T3    '\n",
                                                "'A2    '|'T4    '\n", "'B1    '|'T2    '\n",
                                                "'B2    '|'T3    '\n", "'B2    '|'T4    '\n"}))
        << r.out;
    ASSERT_EQ(rows.size(), 6u);
    // No outer row has three partners: whichever table is the outer view, its column changes
    // within the first three rows, so that three rows need the inner view run again.
    for (size_t column : {0u, 9u})
        EXPECT_FALSE(rows[0].substr(column, 8) == rows[1].substr(column, 8) &&
                     rows[1].substr(column, 8) == rows[2].substr(column, 8))
            << column << "\n"
            << r.out;
    const auto first = [&](size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += rows[i];
        return out + "end 110\n";
    };
    EXPECT_EQ(r.out.substr(6 + all.size() + 8),
              "[3]\n" + first(3) + "[1]\n" + first(1) + "[6]\n" + first(6) + "[7]\n" + first(6))
        << r.out;
}

// A plan that fails after it marked its tables and made records (a correlated subquery on the
// other driver, inside an OR or beside a join across the drivers, whose table would take its
// company from its own row) leaves its tables' flags and the query's lists as they were and keeps
// nothing in the query's run-time memory; a second execution of the handle fails alike.
TEST_F(ClassicViews, APlanThatFailsPartwayLeavesTheQueryAsItWas) {
    const ChildResult r = program([] {
        const int s = StoreAll("qc_plan_views_e2e");
        for (const char *text : {
                 "select a.code from tccom005 a where a.qty > 0 and (exists (select c.code from "
                 "tccom007 c where c.qty = a.qty and c._compnr = c.cnt) or a.qty = 1)",
                 "select a.code from tccom005 a, tccom007 c where a.qty = c.qty and exists "
                 "(select d.code from tccom006 d where d.qty = c.qty and d._compnr = d.cnt)",
             }) {
            SQLClassicHandle *h = sql_parse(text, s, SQL_PARSE_CLASSIC);
            REQUIRE(h != nullptr);
            for (int run = 1; run <= 2; ++run) {
                const int rc = sql_exec(h, 1);
                const int error = zdb_errno;
                const QpcQuery *q = nullptr;
                for (const QpcQuery *x = qc_query_list; x != nullptr; x = x->next)
                    if (x->statement_text != nullptr && std::strcmp(x->statement_text, text) == 0)
                        q = x;
                REQUIRE(q != nullptr);
                int flagged = 0;
                for (const QpcTable *t = q->select_parts->tables; t != nullptr; t = t->next)
                    if (t->flags & QPC_TBL_IN_DBVIEW) ++flagged;
                std::printf("run %d: %d %d; in a view %d; plan %d; run-time bytes %d\n", run, rc,
                            error, flagged,
                            q->select_parts->evaluation != nullptr ||
                                q->database_views != nullptr || q->evaluation_records != nullptr,
                            q->runtime_group != q->compile_group
                                ? al_group_used_size(q->runtime_group)
                                : 0);
            }
            sql_close(h);
        }
        zdb_logoff();
    });
    expect_ok(r);
    const std::string runs =
        "run 1: -1 215; in a view 0; plan 0; run-time bytes 0\n"
        "run 2: -1 215; in a view 0; plan 0; run-time bytes 0\n";
    EXPECT_EQ(r.out, runs + runs);
}

// The plan dumps: tccom005 and tccom006 at levels 1 and 2 share a view of informix1, tccom007 on
// informix2 gets a view of its own whose input groups take the values of the first view's rows;
// the ORDER BY over tccom007's column is done in the library.
TEST_F(ClassicViews, ThePlanPutsTheTablesOfOneDriverInOneViewAndTheOtherInAViewWithInputs) {
    const ChildResult r = program([] {
        const int s = StoreAll("qc_plan_views_e2e");
        qp_trace_flags = QC_TRACE_PLAN | 0x800 | 0x2;
        std::fprintf(stderr, "<plan>");
        const std::string rows = Query(s,
                                       "select a.code, b.code, c.code "
                                       "from tccom005 a, tccom006 b, tccom007 c "
                                       "where a.code = 'A1' and a.qty = b.qty and b.name = c.name "
                                       "order by c.code desc");
        std::fprintf(stderr, "</plan>");
        qp_trace_flags = 0;
        std::printf("%s", rows.c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "'A1    '|'X1    '|'T6    '\n'A1    '|'X3    '|'T4    '\n"
              "'A1    '|'X3    '|'T3    '\n'A1    '|'X2    '|'T1    '\nend 110\n");
    const std::string plan = PlanOf(r.err);
    ASSERT_FALSE(plan.empty()) << r.err;
    EXPECT_NE(plan.find("-> OrderBy at client level\n"), std::string::npos) << plan;
    const size_t dump = plan.find("Query Distribution Plan (QID : ");
    ASSERT_NE(dump, std::string::npos) << plan;
    const std::string views = plan.substr(dump);
    const size_t first = views.find("   Driver: dr_type 'informix1' specs ''");
    const size_t second = views.find("   Driver: dr_type 'informix2' specs ''");
    ASSERT_NE(first, std::string::npos) << views;
    ASSERT_NE(second, std::string::npos) << views;
    EXPECT_LT(first, second) << views;
    EXPECT_NE(views.find("   Tables:\n      a (DD: tccom005)\n      b (DD: tccom006)\n", first),
              std::string::npos)
        << views;
    EXPECT_NE(views.find("   Tables:\n      c (DD: tccom007)\n", second), std::string::npos)
        << views;
    EXPECT_EQ(views.find("Input"), std::string::npos) << views;
    // The steps: the view of a and b, the view of c, the end.
    const size_t tree = plan.find("Expression Tree (QID : ");
    ASSERT_NE(tree, std::string::npos) << plan;
    const size_t ab = plan.find("         a (dd: tccom005) flag 1005", tree);
    const size_t c = plan.find("         c (dd: tccom007) flag 1005", tree);
    const size_t end = plan.find("End of Query", tree);
    EXPECT_TRUE(ab < c && c < end && end < dump) << plan;
    // c's view takes b's name from the first view's output column 2 (the group's running number
    // in RDS In column 0, the name in column 1), after its GROUP BY place and before its outputs.
    EXPECT_NE(plan.find("      Database View - Input Columns:\n"
                        "         View Id 0 RdsIn 0 RdsOut 1\n"
                        "            Flag 0 RdsIdx 1 b.name\n"
                        "      Database View - Output Columns:\n",
                        c),
              std::string::npos)
        << plan.substr(tree);
    EXPECT_NE(plan.find("      Database View - RDS In:\nDump Info on RDS:", c), std::string::npos)
        << plan.substr(tree);
    EXPECT_EQ(plan.find("Input Columns", tree), plan.find("Input Columns", c)) << plan;
}

// Tables of informix1 at levels 1 and 3 around one of informix2 at level 2 make three views; the
// third takes the name of the second's row and, from the first, the reference-count column of its
// table (its primary key here), and runs again for every row of the two before it.
TEST_F(ClassicViews, AViewAfterTwoOthersTakesAnInputGroupFromEach) {
    const ChildResult r = program([] {
        const int s = StoreAll("qc_plan_views_e2e");
        qp_trace_flags = QC_TRACE_PLAN | 0x800;
        std::fprintf(stderr, "<plan>");
        const std::string rows = Query(s,
                                       "select a.code, c.code, b.code "
                                       "from tccom005 a, tccom007 c, tccom006 b "
                                       "where a.code = 'A1' and c.qty = a.qty and b.name = c.name");
        std::fprintf(stderr, "</plan>");
        qp_trace_flags = 0;
        std::printf("%s", rows.c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "'A1    '|'T3    '|'X3    '\nend 110\n");
    std::string plan = PlanOf(r.err);
    ASSERT_FALSE(plan.empty()) << r.err;
    // Without the drivers' addresses.
    for (size_t at = plan.find(" (type 020 addr "); at != std::string::npos;
         at = plan.find(" (type 020 addr ", at))
        plan.erase(at, plan.find('\n', at) - at);
    EXPECT_NE(plan.find("   Driver: dr_type 'informix1' specs ''\n"
                        "   Tables:\n      a (DD: tccom005)\n"
                        "   Driver: dr_type 'informix2' specs ''\n"
                        "   Tables:\n      c (DD: tccom007)\n"
                        "   Driver: dr_type 'informix1' specs ''\n"
                        "   Tables:\n      b (DD: tccom006)\n"),
              std::string::npos)
        << plan;
    // The view dumps of the steps: c's view takes a's qty; b's view takes a's code (the first
    // table's reference-count column) and c's name.
    const size_t tree = plan.find("Expression Tree (QID : ");
    ASSERT_NE(tree, std::string::npos) << plan;
    EXPECT_NE(plan.find("      Database View - Input Columns:\n"
                        "         View Id 0 RdsIn 0 RdsOut 2\n"
                        "            Flag 0 RdsIdx 1 a.qty\n"
                        "      Database View - Output Columns:\n",
                        plan.find("c (dd: tccom007)", tree)),
              std::string::npos)
        << plan.substr(tree);
    EXPECT_NE(plan.find("      Database View - Input Columns:\n"
                        "         View Id 0 RdsIn 0 RdsOut 1\n"
                        "            Flag 0 RdsIdx 1 a.code\n"
                        "         View Id 0 RdsIn 2 RdsOut 2\n"
                        "            Flag 0 RdsIdx 3 c.name\n"
                        "      Database View - Output Columns:\n",
                        plan.find("b (dd: tccom006)", tree)),
              std::string::npos)
        << plan.substr(tree);
}

// The view of tccom007 runs again for every row of tccom005's view, its condition reading the
// outer row's value as an input column (INCOL and its RDS In position), each message sending the
// one input row of that outer row; the condition that no view can take is evaluated in the
// library after both rows are read.
TEST_F(ClassicViews, TheInnerViewRunsAgainWithEachOuterRowsInputValues) {
    const ChildResult r = program([] {
        const int s = StoreAll("qc_plan_views_e2e");
        qp_trace_flags = QP_TRACE_DBV | 0x800;
        std::fprintf(stderr, "<join>");
        const std::string rows = Query(s,
                                       "select a.code, c.code from tccom005 a, tccom007 c "
                                       "where a.qty > 4 and c.name = a.name "
                                       "and a.qty + c.qty > 8 order by a.code desc");
        std::fprintf(stderr, "</join>");
        qp_trace_flags = 0;
        std::printf("%s", rows.c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "'B2    '|'T4    '\n'B1    '|'T2    '\nend 110\n");
    const size_t from = r.err.find("<join>");
    ASSERT_NE(from, std::string::npos) << r.err;
    const std::string trace = r.err.substr(from, r.err.find("</join>") - from);
    // The statement of c's view compares its name with input column 1.
    EXPECT_NE(trace.find("(t1)= \n(t40)QpcCol (bu1)0 (s)name \n(t165)INCOL (bu2)1 \n"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("(t172)DBV_INCOLS (bu2)1 (bu2)1 (bu1)7 (bu2)10 (bu2)1 \n"
                         "(t181)DBV_MAP_IN_OUT (bu2)1 (bu2)0 (bu2)2 \n"),
              std::string::npos)
        << trace;
    // Each input row carries its outer row's name: "a" of B2, then "ab" of B1.
    const size_t b2 = trace.find("[1] 1:[lng]1  2:[vstr(1)]a\n");
    const size_t b1 = trace.find("[1] 1:[lng]1  2:[vstr(2)]ab\n");
    EXPECT_TRUE(b2 != std::string::npos && b1 != std::string::npos && b2 < b1) << trace;
    // Two outer rows (B2 and B1), two input rows, each with its outer row's name.
    EXPECT_EQ(Count(trace, "RdsIn:\n"), 2u) << trace;
    EXPECT_EQ(
        Count(trace, "RdsIn:\n   Table c stat 2\n   Table: a rds_idx in 0 out 2\n      a.name\n"),
        2u)
        << trace;
    EXPECT_EQ(Count(trace, "(t202)DBV_SEND_INCOLS"), 2u) << trace;
    // The library's condition step follows the view of c.
    const size_t tree = trace.find("Expression Tree (QID : ");
    ASSERT_NE(tree, std::string::npos) << trace;
    const size_t c = trace.find("c (dd: tccom007)", tree);
    const size_t sum = trace.find("Operator: >", c);
    const size_t end = trace.find("End of Query", c);
    EXPECT_TRUE(c != std::string::npos && sum < end) << trace.substr(tree);
    std::string log;
    for (const std::string &line : requests(2, "SQL_VIEW")) log += line + "\n";
    EXPECT_EQ(Count(log, " input=1"), 2u) << log;
    EXPECT_EQ(Count(log, " statement=200"), 1u) << log;
    // The second outer row stopped the view's first run before its new input.
    EXPECT_EQ(Count(trace, "(t204)DBV_SEND_BREAK (bu4)1 "), 1u) << trace;
    // The query's close reached both drivers when the session ended.
    for (int server : {1, 2}) {
        const std::vector<std::string> views = requests(server, "SQL_VIEW");
        ASSERT_FALSE(views.empty()) << server;
        EXPECT_NE(views.back().find(" closes=1"), std::string::npos) << server << " " << log;
    }
}

// A second and third execution of one handle reuse the plan; each run's host variable reaches the
// outer view and the inner view runs again for the new outer rows.
TEST_F(ClassicViews, ExecutionsOfOneHandleReuseThePlanOfSeveralViews) {
    const ChildResult r = program([] {
        const int s = StoreAll("qc_plan_views_e2e");
        char out[8192];
        const int32_t lo[] = {4, 0, 10, 4};
        qp_trace_flags = 0x800;
        he_rerun(
            "select a.code, c.code from tccom005 a, tccom007 c "
            "where a.qty > :lo and c.name = a.name order by c.code, a.code",
            s, 1, "lo", lo, 4, out, sizeof out);
        qp_trace_flags = 0;
        std::printf("%s", out);
        zdb_logoff();
    });
    expect_ok(r);
    const std::string four = "'B1    '|'T2    '\n'B2    '|'T3    '\n'B2    '|'T4    '\nend 110\n";
    EXPECT_EQ(r.out, "run 1\n" + four +
                         "run 2\n'B1    '|'T2    '\n'B2    '|'T3    '\n'B2    '|'T4    '\n"
                         "'A1    '|'T6    '\nend 110\nrun 3\nend 111\nrun 4\n" +
                         four);
    EXPECT_EQ(Count(r.err, "Expression Tree (QID : "), 1u) << r.err;
}

// The SQLite statements our driver prepared for the views it answered, as its request log says
// (" prepared=<n>" on the SQL_VIEW lines of `lines`).
size_t Prepared(const std::vector<std::string> &lines) {
    size_t n = 0;
    for (const std::string &line : lines) {
        const size_t at = line.find(" prepared=");
        if (at != std::string::npos) n += std::stoul(line.substr(at + 10));
    }
    return n;
}

// The inner view runs again for every outer row, for every execution of the handle and after a
// break in the middle of its rows: our driver prepares its statement once and binds each run's
// input values to it; the outer view too is prepared once. A second handle of the same text is a
// view of its own, prepared once more.
TEST_F(ClassicViews, EachViewIsPreparedOnceForAllItsRunsAndExecutions) {
    const ChildResult r = program([this] {
        const int s = StoreAll("qc_plan_views_e2e");
        const char *text =
            "select a.code, c.code from tccom005 a, tccom007 c where a.qty > :lo and "
            "c.name = a.name order by a.code, c.code";
        std::printf("%s", Rerun(s, text, "lo", {-5, 0, 4, -5}).c_str());
        std::printf("prepared %zu %zu\n", Prepared(requests(1, "SQL_VIEW")),
                    Prepared(requests(2, "SQL_VIEW")));
        std::printf("%s", Steps(s,
                                "select a.code, c.code from tccom005 a, tccom007 c where a.qty > "
                                "-5 and c.name = a.name order by a.code, c.code",
                                "f b e f f", 1)
                              .c_str());
        std::printf("prepared %zu %zu\n", Prepared(requests(1, "SQL_VIEW")),
                    Prepared(requests(2, "SQL_VIEW")));
        size_t statements = 0, inputs = 0;
        for (const std::string &line : requests(2, "SQL_VIEW")) {
            if (line.find(" statement=200") != std::string::npos) ++statements;
            if (line.find(" input=1") != std::string::npos) ++inputs;
        }
        // Every run of the inner view sent its outer row (five, three, two and five outer rows
        // of the four executions, three runs after the break, and the rows read one ahead).
        std::printf("inner statements %zu, runs %s\n", statements, inputs >= 18 ? "all" : "few");
        zdb_logoff();
    });
    expect_ok(r);
    const std::string all =
        "'A1    '|'T6    '\n'A2    '|'T3    '\n'A2    '|'T4    '\n'B1    '|'T2    '\n"
        "'B2    '|'T3    '\n'B2    '|'T4    '\n";
    EXPECT_EQ(r.out,
              "run 1\n" + all +
                  "end 110\nrun 2\n'A1    '|'T6    '\n'B1    '|'T2    '\n"
                  "'B2    '|'T3    '\n'B2    '|'T4    '\nend 110\nrun 3\n'B1    '|'T2    '\n"
                  "'B2    '|'T3    '\n'B2    '|'T4    '\nend 110\nrun 4\n" +
                  all +
                  "end 110\nprepared 1 1\n'A1    '|'T6    '\nbreak\nexec\n'A1    '|'T6    '\n"
                  "'A2    '|'T3    '\nprepared 2 2\ninner statements 2, runs all\n");
}

// A grouping over several drivers, which no one view can do, runs in the library.
TEST_F(ClassicViews, AGroupingOverSeveralDriversRunsInTheLibrary) {
    const ChildResult r = program([] {
        const int s = StoreAll("qc_plan_views_e2e");
        for (const char *text : {
                 "select a.name, count(*):n from tccom005 a, tccom007 c where a.name = c.name "
                 "group by a.name",
                 "select count(*):n from tccom005 a, tccom007 c",
             })
            std::printf("%s", Query(s, text).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    // Grouping over the two drivers runs in the library's store: the groups of the join (four
    // rows of "a", one of "ab" and of "b"), and the 30 rows of the product.
    const std::string grouping =
        "'a         '|4\n'ab        '|1\n'b         '|1\nend 110\n30\nend 110\n";
    EXPECT_EQ(r.out, grouping);
}

}  // namespace

// A GROUP BY over tables of the two drivers is done in the library's store: the select items are
// the grouping column and aggregates of both tables, AVG is divided by the group's row count, and
// HAVING drops groups before ORDER BY orders the rest. The groups of the join on name: "a" (a.qty
// -2, -2, 5, 5; c.qty 3, 9, 3, 9), "ab" (7; 2) and "b" (3; 6).
TEST_F(ClassicViews, AGroupByOverTwoDriversIsDoneInTheStore) {
    const ChildResult r = program([] {
        const int s = StoreAll("qc_plan_views_e2e");
        const char *base =
            "select a.name, count(*):n, sum(a.qty):sa, min(c.qty):lo, max(c.qty):hi, "
            "avg(c.qty):av from tccom005 a, tccom007 c where a.name = c.name group by a.name";
        std::printf("%s", Query(s, base).c_str());
        // HAVING drops "ab" (its SUM is not above 2) before the rest are ordered by their MIN.
        const std::string having = std::string(base) + " having sum(c.qty) > 2 order by 4 desc";
        qp_trace_flags = 0x2;
        std::fprintf(stderr, "<plan>");
        std::printf("%s", Query(s, having.c_str()).c_str());
        std::fprintf(stderr, "</plan>");
        qp_trace_flags = 0;
        zdb_logoff();
    });
    expect_ok(r);
    // The plan traces that the library groups; the ORDER BY after the groups is then the
    // library's too, without an attempt to leave it to a view.
    const std::string plan = PlanOf(r.err);
    ASSERT_FALSE(plan.empty()) << r.err;
    EXPECT_NE(plan.find("Try to eliminatie GroupBy:\n-> GroupBy done at client level\n"),
              std::string::npos)
        << plan;
    EXPECT_EQ(plan.find("OrderBy"), std::string::npos) << plan;
    EXPECT_EQ(r.out,
              "'a         '|4|6|3|9|6\n'ab        '|1|7|2|2|2\n'b         '|1|3|6|6|6\nend 110\n"
              "'b         '|1|3|6|6|6\n'a         '|4|6|3|9|6\nend 110\n");
}

// Grouped views over the two drivers at their edges: a view of COUNTs only over no row gives one
// row of zeros (any other grouping over no row gives none); AVG over integers divides with the
// integer result of its type (7 and 8 give 7, 1.0 and 2.5 give 1.75); a row limit of 3 over a
// grouped view delivers the first three groups.
TEST_F(ClassicViews, GroupedViewsOverNoRowsIntegerAveragesAndARowLimit) {
    const ChildResult r = program([] {
        const std::vector<Row> third = {
            {1, "T1", "a", 7, 1, 1.0, 1.0f, 738001, 1, 0x01u, {7, 7, 7}},
            {1, "T2", "a", 8, 2, 2.5, 2.0f, 738002, 2, 0x02u, {8, 8, 8}},
            {1, "T3", "z", 1, 3, 3.0, 3.0f, 738003, 3, 0x03u, {9, 9, 9}},
        };
        const int s = StoreAll("qc_plan_views_e2e", third);
        for (const char *text : {
                 "select count(*):n from tccom005 a, tccom007 c where a.qty > 100",
                 "select count(*):n, sum(c.qty):s from tccom005 a, tccom007 c where a.qty > 100",
                 "select a.name, count(*):n from tccom005 a, tccom007 c where a.qty > 100 "
                 "group by a.name",
                 "select avg(c.qty):av, avg(c.amount):am from tccom005 a, tccom007 c "
                 "where a.code = 'A1' and c.name = 'a'",
                 "select c.name, avg(c.qty):av, count(*):n from tccom005 a, tccom007 c "
                 "where a.code = 'A1' group by c.name",
                 "select a.name, c.name, count(*):n from tccom005 a, tccom007 c "
                 "group by a.name, c.name order by a.name, c.name as set with 3 rows",
             })
            classice2e::Show(text, Query(s, text));
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(
        r.out,
        "[select count(*):n from tccom005 a, tccom007 c where a.qty > 100]\n0\nend 110\n"
        "[select count(*):n, sum(c.qty):s from tccom005 a, tccom007 c where a.qty > 100]\n"
        "end 111\n"
        "[select a.name, count(*):n from tccom005 a, tccom007 c where a.qty > 100 group by "
        "a.name]\nend 111\n"
        "[select avg(c.qty):av, avg(c.amount):am from tccom005 a, tccom007 c where a.code = "
        "'A1' and c.name = 'a']\n7|1.75\nend 110\n"
        "[select c.name, avg(c.qty):av, count(*):n from tccom005 a, tccom007 c where a.code = "
        "'A1' group by c.name]\n'a         '|7|2\n'z         '|1|1\nend 110\n"
        "[select a.name, c.name, count(*):n from tccom005 a, tccom007 c group by a.name, "
        "c.name order by a.name, c.name as set with 3 rows]\n"
        "'          '|'a         '|2\n'          '|'z         '|1\n'a         '|'a         '|4\n"
        "end 110\n");
}

// Unique rows (AS PREPARED SET) over two views: equal result rows come once, compared as they are
// delivered (the columns the plan reads for the join are no part of them), in the order of the
// ORDER BY when there is one.
TEST_F(ClassicViews, UniqueRowsOverTwoViewsComeOnce) {
    const ChildResult r = program([] {
        const int s = StoreAll("qc_plan_views_e2e");
        for (const char *text : {
                 "select a.name from tccom005 a, tccom007 c where a.name = c.name",
                 "select a.name from tccom005 a, tccom007 c where a.name = c.name as prepared set",
                 "select a.name, c.code from tccom005 a, tccom007 c where a.name = c.name "
                 "order by a.name desc as prepared set",
                 "select a.name from tccom005 a, tccom007 c where a.name = c.name "
                 "as prepared set with 2 rows",
             })
            classice2e::Show(text, Query(s, text));
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[select a.name from tccom005 a, tccom007 c where a.name = c.name]\n'a         '\n"
              "'a         '\n'a         '\n'a         '\n'ab        '\n'b         '\nend 110\n"
              "[select a.name from tccom005 a, tccom007 c where a.name = c.name as prepared set]\n"
              "'a         '\n'ab        '\n'b         '\nend 110\n"
              "[select a.name, c.code from tccom005 a, tccom007 c where a.name = c.name order by "
              "a.name desc as prepared set]\n'b         '|'T6    '\n'ab        '|'T2    '\n"
              "'a         '|'T3    '\n'a         '|'T4    '\nend 110\n"
              "[select a.name from tccom005 a, tccom007 c where a.name = c.name as prepared set "
              "with 2 rows]\n'a         '\n'ab        '\nend 110\n");
}

// Grouped statements over the two drivers give the rows of the same statements in the SQL
// engine's dialect, over no row too: COUNTs only give one row of zeros in both, a COUNT beside
// another set function or a GROUP BY gives no row in both (the last two twins).
TEST_F(ClassicViews, GroupedViewsOverTwoDriversGiveTheRowsOfTheSqlEngine) {
    static const std::vector<classice2e::Twin> corpus = {
        {"SELECT a.name, COUNT(*) u1 FROM tccom005 a, tccom007 c WHERE a.name = c.name "
         "GROUP BY a.name ORDER BY a.name",
         "select a.name, count(*):n from tccom005 a, tccom007 c where a.name = c.name "
         "group by a.name order by a.name"},
        {"SELECT a.name, SUM(a.qty) u1, MIN(c.qty) u2, MAX(c.qty) u3 FROM tccom005 a, tccom007 c "
         "WHERE a.name = c.name GROUP BY a.name HAVING SUM(c.qty) > 2 ORDER BY a.name DESC",
         "select a.name, sum(a.qty):s, min(c.qty):lo, max(c.qty):hi from tccom005 a, tccom007 c "
         "where a.name = c.name group by a.name having sum(c.qty) > 2 order by a.name desc"},
        // An AVG of HAVING alone, divided by a COUNT the plan adds.
        {"SELECT a.name, SUM(c.qty) u1 FROM tccom005 a, tccom007 c WHERE a.name = c.name "
         "GROUP BY a.name HAVING AVG(c.qty) > 5 ORDER BY a.name",
         "select a.name, sum(c.qty):s from tccom005 a, tccom007 c where a.name = c.name "
         "group by a.name having avg(c.qty) > 5 order by a.name"},
        {"SELECT COUNT(*) u1 FROM tccom005 a, tccom007 c",
         "select count(*):n from tccom005 a, tccom007 c"},
        // Over no row.
        {"SELECT COUNT(*) u1 FROM tccom005 a, tccom007 c WHERE a.qty > 100",
         "select count(*):n from tccom005 a, tccom007 c where a.qty > 100"},
        {"SELECT COUNT(*) u1, COUNT(c.qty) u2 FROM tccom005 a, tccom007 c WHERE a.qty + c.qty > "
         "100",
         "select count(*):n, count(c.qty):m from tccom005 a, tccom007 c where a.qty + c.qty > 100"},
        {"SELECT c.name, SUM(a.qty) u1, COUNT(*) u2 FROM tccom005 a, tccom007 c WHERE a.qty < "
         "c.qty "
         "GROUP BY c.name ORDER BY c.name",
         "select c.name, sum(a.qty):s, count(*):n from tccom005 a, tccom007 c "
         "where a.qty < c.qty group by c.name order by c.name"},
        {"SELECT c.name, MIN(a.qty) u1, MAX(c.qty) u2, MAX(a.amount) u3 FROM tccom005 a, tccom007 "
         "c "
         "WHERE a.qty > 0 GROUP BY c.name HAVING COUNT(*) > 3 ORDER BY c.name",
         "select c.name, min(a.qty):lo, max(c.qty):hi, max(a.amount):am from tccom005 a, "
         "tccom007 c where a.qty > 0 group by c.name having count(*) > 3 order by c.name"},
        {"SELECT a.name, c.name, COUNT(*) u1 FROM tccom005 a, tccom007 c WHERE a.qty + c.qty > 9 "
         "GROUP BY a.name, c.name ORDER BY a.name, c.name",
         "select a.name, c.name, count(*):n from tccom005 a, tccom007 c "
         "where a.qty + c.qty > 9 group by a.name, c.name order by a.name, c.name"},
        // Over no row, without a row.
        {"SELECT COUNT(*) u1, SUM(c.qty) u2 FROM tccom005 a, tccom007 c WHERE a.qty > 100",
         "select count(*):n, sum(c.qty):s from tccom005 a, tccom007 c where a.qty > 100"},
        {"SELECT a.name, COUNT(*) u1 FROM tccom005 a, tccom007 c WHERE a.qty > 100 GROUP BY a.name",
         "select a.name, count(*):n from tccom005 a, tccom007 c where a.qty > 100 "
         "group by a.name"},
    };
    const ChildResult r = program([] {
        const int s = StoreAll("qc_plan_views_e2e");
        RunTwins(s, corpus);
        zdb_logoff();
    });
    expect_ok(r);
    ExpectTwinsAgree(r.out, corpus.size(), 2);
}

// A combined column selected without an aggregate stands for its element columns: the query
// gives the rows of the one that selects them, over the twin tables on one driver and over two
// drivers (ordered by the combined column too).
TEST_F(ClassicViews, ACombinedSelectItemStandsForItsElementColumns) {
    {
        DdFixture dd(khu);
        for (const char *table : {"tccom007", "tccom008"})
            dd.write(HostTable(table).combined("cn", {"code", "name"}));
    }
    const ChildResult r = program([] {
        const int s = StoreAll("qc_plan_views_e2e");
        const std::vector<std::pair<const char *, const char *>> twins = {
            {"select a.code, c.cn from tccom005 a, C c where a.name = c.name "
             "order by a.code, c.cn",
             "select a.code, c.code, c.name from tccom005 a, C c where a.name = c.name "
             "order by a.code, c.code, c.name"},
            {"select c.cn, a.qty from tccom005 a, C c where c.name = a.name and c.qty > 2 "
             "order by c.cn desc, a.qty",
             "select c.code, c.name, a.qty from tccom005 a, C c where c.name = a.name and "
             "c.qty > 2 order by c.code desc, c.name desc, a.qty"},
            {"select c.cn from C c where c.qty > 2 order by c.cn",
             "select c.code, c.name from C c where c.qty > 2 order by c.code, c.name"},
        };
        for (size_t i = 0; i < twins.size(); ++i) {
            const std::string written = Query(s, WithTable(twins[i].second, "tccom008").c_str());
            CompareRuns(std::to_string(i), WithTable(twins[i].first, "tccom008"),
                        WithTable(twins[i].first, "tccom007"),
                        [s](const char *t) { return Query(s, t); });
            std::printf("%s\n", Query(s, WithTable(twins[i].first, "tccom008").c_str()) == written
                                    ? "as written out"
                                    : ("written out gives:\n" + written).c_str());
        }
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out.find("one driver gives"), std::string::npos) << r.out;
    EXPECT_EQ(Count(r.out, "as written out\n"), 3u) << r.out;
    EXPECT_EQ(Count(r.out, "end 110\n"), 3u) << r.out;
    EXPECT_EQ(r.err.find("Illegal condition"), std::string::npos) << r.err;
}

namespace {

// An AVG divides by the count of the values it summed, wherever its tables live: over two drivers
// the library groups in its store (main queries and subqueries) and must give the rows the driver
// gives over the twin tables on one driver. With the qty of T1, T3 and T6 and the amount of T2
// NULL (set in the drivers' databases: the library stores no NULLs), AVG(qty) is 18 / 3 = 6 and
// AVG(amount) 19 / 5 = 3.8, not a division by the six rows; an AVG or SUM over NULLs only is NULL,
// and a set of it has no member, so NOT IN holds for every row.
TEST_F(ClassicViews, AveragesOverNullsDivideByTheValuesOnEveryPlacement) {
    const std::string one = khu.at("db/informix1.sqlite"), two = khu.at("db/informix2.sqlite");
    const ChildResult r = program([&one, &two] {
        const int s = StoreAll("qc_plan_views_e2e");
        for (const auto &[path, table] :
             {std::pair{one, "tccom008_001"}, std::pair{two, "tccom007_001"}}) {
            Database db(path);
            REQUIRE(db.open());
            db.query(std::string("UPDATE ") + table +
                     " SET qty = NULL WHERE code LIKE 'T1%' OR code LIKE 'T3%' OR code LIKE 'T6%'");
            db.query(std::string("UPDATE ") + table + " SET amount = NULL WHERE code LIKE 'T2%'");
        }
        for (const char *text : {
                 "select avg(c.qty):av, avg(c.amount):am, count(*):n from tccom005 a, C c "
                 "where a.code = 'A1'",
                 "select c.name, avg(c.qty):av, count(*):n from tccom005 a, C c "
                 "where a.code = 'A1' group by c.name",
                 "select c.name, avg(c.qty):av from tccom005 a, C c where a.code = 'A1' "
                 "group by c.name having avg(c.qty) > 5",
                 "select a.code from tccom005 a where a.qty < (select avg(c.qty) from "
                 "tccom005 b, C c where b.code = 'A1') order by a.code",
                 "select a.code from tccom005 a where a.code = 'A1' or a.qty <> (select "
                 "avg(c.qty) from tccom005 b, C c where b.code = 'A1' and c.code = 'T1') "
                 "order by a.code",
                 "select a.code from tccom005 a where a.qty not in (select sum(c.qty) from "
                 "tccom005 b, C c where b.code = 'A1' and c.code = 'T1') order by a.code",
                 "select a.code from tccom005 a where a.qty not in (select avg(c.qty) from "
                 "tccom005 b, C c where b.code = 'A1' and c.code = 'T3') order by a.code",
             }) {
            const std::string single = Query(s, WithTable(text, "tccom008").c_str());
            const std::string several = Query(s, WithTable(text, "tccom007").c_str());
            std::printf("%s", several.c_str());
            if (single != several) std::printf("one driver gives:\n%s", single.c_str());
        }
        zdb_logoff();
    });
    expect_ok(r);
    // A NULL average reaches the program as 0 ('b' and 'z'), on one driver as on two.
    EXPECT_EQ(r.out,
              "6|3.8|6\nend 110\n"
              "'a         '|9|2\n'ab        '|2|1\n'b         '|0|1\n'none      '|7|1\n"
              "'z         '|0|1\nend 110\n"
              "'a         '|9\n'none      '|7\nend 110\n"
              "'A1    '\n'A2    '\n'B2    '\n'C1    '\nend 110\n"
              "'A1    '\nend 110\n"
              "'A1    '\n'A2    '\n'B1    '\n'B2    '\n'C1    '\nend 110\n"
              "'A1    '\n'A2    '\n'B1    '\n'B2    '\n'C1    '\nend 110\n");
}

}  // namespace
