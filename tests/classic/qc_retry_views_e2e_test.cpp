// Retry points of classic SELECTs over tables of two drivers, end to end through the exported SQL
// functions in the classic mode: tccom005 lives with informix1, tccom007 with informix2, and
// tccom008 (tccom007's twin) with informix1, so that a join across the drivers can be run beside
// the same join on one driver. Fetch some rows, save the point (sql_save_rpoint), fetch on,
// sql_retry, sql_exec: the rows after the saved one come again (at it with REPEAT LAST ROW), as
// they do on one driver.
//
// The join on name of tccom005 (A1 'b' qty 3, A2 'a' -2, B1 'ab' 7, B2 'a' 5, C1 '' 0) with the
// third table (T1 'z' 1, T2 'ab' 2, T3 'a' 3, T4 'a' 9, T5 'none' 7, T6 'b' 6): A1-T6, A2-T3,
// A2-T4, B1-T2, B2-T3, B2-T4; A2 and B2 have two partners each, T3 and T4 two each.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "classic/model/qc_query.h"
#include "classic/qc_stmt.h"
#include "rowstore/qp_trace.h"
#include "classic_e2e_support.h"
#include "platform/al_mem.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "support/driver_database.h"

using namespace sqlhost;

namespace {

using classice2e::PlanOf;
using classice2e::ShowAgainstOne;
using classice2e::Steps;
using classice2e::ThirdRows;

// `text` with its table "C c" replaced by `table`.
std::string WithTable(const std::string &text, const char *table) {
    std::string out = text;
    for (size_t at = out.find(" C c"); at != std::string::npos; at = out.find(" C c", at))
        out.replace(at, 4, std::string(" ") + table + " c");
    return out;
}

// `text` with each run of blanks and line ends made one blank (none at the start), and without
// the search notes of the columns ("[key 1 mode 1 eq 1]") the costing of the tables leaves.
std::string Compact(const std::string &text) {
    std::string out;
    bool blank = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (text.compare(i, 5, "[key ") == 0 && text.find(']', i) != std::string::npos) {
            i = text.find(']', i);
            blank = true;
            continue;
        }
        if (ch == ' ' || ch == '\n') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += ch;
    }
    return out;
}

// One run: the query ("C c" the third table), the steps of he_steps and what they must write
// (null: only the same as on one driver).
struct Script {
    const char *text;
    const char *steps;
    const char *out;
};

class ClassicRetryViews : public classice2e::TwinDriversWithPartners {
  protected:
    // A program that stores the rows and runs `text` by `steps` in company 1 (he_steps), the plan
    // and view traces on from the step hook ("h") to the end, between "<plan>" and "</plan>" on
    // the standard error stream; it prints what the steps wrote.
    ChildResult PlanRun(const char *text, const char *steps) {
        return program([text, steps] {
            const int s = classice2e::StoreWithTwins("qc_retry_views_e2e");
            he_set_step_hook([] {
                qp_trace_flags = QC_TRACE_PLAN | 0x800;
                std::fprintf(stderr, "<plan>");
            });
            const std::string out = Steps(s, text, steps);
            qp_trace_flags = 0;
            std::fprintf(stderr, "</plan>");
            std::printf("%s", out.c_str());
            zdb_logoff();
        });
    }

    // Runs every script in company 1 over tccom007 (two drivers) and over tccom008 (one): per
    // script "[n]", what the run over two drivers wrote and, when the run on one driver wrote
    // something else, "one driver gives:" and that.
    // `update` (when given) runs on tccom005's database after the rows are stored.
    std::string RunScripts(const std::vector<Script> &scripts, const char *update = nullptr) {
        const std::string database = khu.at("db/informix1.sqlite");
        const ChildResult r = program([&] {
            const int s = classice2e::StoreWithTwins("qc_retry_views_e2e");
            if (update != nullptr) {
                Database db(database);
                REQUIRE(db.open());
                const std::string result = db.query(update);
                REQUIRE(result.find("<error") == std::string::npos);
            }
            for (size_t i = 0; i < scripts.size(); ++i) {
                // The run over two drivers goes first.
                const std::string several =
                    Steps(s, WithTable(scripts[i].text, "tccom007").c_str(), scripts[i].steps);
                ShowAgainstOne(
                    std::to_string(i),
                    Steps(s, WithTable(scripts[i].text, "tccom008").c_str(), scripts[i].steps),
                    several);
            }
            zdb_logoff();
        });
        expect_ok(r);
        return r.out;
    }
};

// The pinned output of each script; a script without one keeps what it wrote in `out` (it is
// checked against the run on one driver only).
std::string Expected(const std::vector<Script> &scripts, const std::string &out) {
    std::string expected;
    for (size_t i = 0; i < scripts.size(); ++i) {
        const std::string head = "[" + std::to_string(i) + "]\n";
        expected += head;
        if (scripts[i].out != nullptr) {
            expected += scripts[i].out;
            continue;
        }
        const size_t at = out.find(head);
        if (at == std::string::npos) continue;
        const size_t end = out.find("\n[", at + head.size());
        expected += out.substr(
            at + head.size(), (end == std::string::npos ? out.size() : end + 1) - at - head.size());
    }
    return expected;
}

TEST_F(ClassicRetryViews, RowsResumeAfterTheSavedRowAsOnOneDriver) {
    const std::vector<Script> scripts = {
        // a's key, then c's: A2 has two partners, the saved row is the first of them.
        {"select a.code, c.code from tccom005 a, C c where a.name = c.name "
         "order by a.code, c.code with retry",
         "q ff s f r e *",
         "rpoint 1\n'A1    '|'T6    '\n'A2    '|'T3    '\nsave\n'A2    '|'T4    '\nretry\nexec\n"
         "'A2    '|'T4    '\n'B1    '|'T2    '\n'B2    '|'T3    '\n'B2    '|'T4    '\nend 110\n"},
        // Both keys descending.
        {"select a.code, c.code from tccom005 a, C c where a.name = c.name "
         "order by a.code desc, c.code desc with retry",
         "f s f r e *",
         "'B2    '|'T4    '\nsave\n'B2    '|'T3    '\nretry\nexec\n'B2    '|'T3    '\n"
         "'B1    '|'T2    '\n'A2    '|'T4    '\n'A2    '|'T3    '\n'A1    '|'T6    '\nend 110\n"},
        // c's key, then a's: T3 has two partners.
        {"select a.code, c.code from tccom005 a, C c where a.name = c.name "
         "order by c.code, a.code with retry",
         "ff s f r e *",
         "'B1    '|'T2    '\n'A2    '|'T3    '\nsave\n'B2    '|'T3    '\nretry\nexec\n"
         "'B2    '|'T3    '\n'A2    '|'T4    '\n'B2    '|'T4    '\n'A1    '|'T6    '\n"
         "end 110\n"},
        // Three keys, the tables taking turns: the third term compares the first two together.
        {"select a.name, c.code, a.code from tccom005 a, C c where a.name = c.name "
         "order by a.name, c.code, a.code with retry",
         "f s f r e *",
         "'a         '|'T3    '|'A2    '\nsave\n'a         '|'T3    '|'B2    '\nretry\nexec\n"
         "'a         '|'T3    '|'B2    '\n'a         '|'T4    '|'A2    '\n"
         "'a         '|'T4    '|'B2    '\n'ab        '|'T2    '|'B1    '\n"
         "'b         '|'T6    '|'A1    '\nend 110\n"},
        // Keys by their places in the select list.
        {"select a.code, c.code from tccom005 a, C c where a.name = c.name "
         "order by 2 desc, 1 with retry",
         "fff s f r e *",
         "'A1    '|'T6    '\n'A2    '|'T4    '\n'B2    '|'T4    '\nsave\n'A2    '|'T3    '\n"
         "retry\nexec\n'A2    '|'T3    '\n'B2    '|'T3    '\n'B1    '|'T2    '\nend 110\n"},
        // Directions mixed.
        {"select a.name, c.code from tccom005 a, C c where a.name = c.name "
         "order by a.name desc, c.code with retry",
         "ff s f r e *",
         "'b         '|'T6    '\n'ab        '|'T2    '\nsave\n'a         '|'T3    '\nretry\nexec\n"
         "'a         '|'T3    '\n'a         '|'T3    '\n'a         '|'T4    '\n"
         "'a         '|'T4    '\nend 110\n"},
        // REPEAT LAST ROW: the saved row comes again.
        {"select a.code, c.code from tccom005 a, C c where a.name = c.name "
         "order by a.code, c.code with retry repeat last row",
         "ff s f r e *",
         "'A1    '|'T6    '\n'A2    '|'T3    '\nsave\n'A2    '|'T4    '\nretry\nexec\n"
         "'A2    '|'T3    '\n'A2    '|'T4    '\n'B1    '|'T2    '\n'B2    '|'T3    '\n"
         "'B2    '|'T4    '\nend 110\n"},
        {"select a.code, c.code from tccom005 a, C c where a.name = c.name "
         "order by c.code desc, a.code with retry repeat last row",
         "fff s f r e *",
         "'A1    '|'T6    '\n'A2    '|'T4    '\n'B2    '|'T4    '\nsave\n'A2    '|'T3    '\n"
         "retry\nexec\n'B2    '|'T4    '\n'A2    '|'T3    '\n'B2    '|'T3    '\n"
         "'B1    '|'T2    '\nend 110\n"},
        // A key of floating values; the saved row ties with the next in it (T4 joins A2 and B2).
        {"select a.code, c.amount from tccom005 a, C c where a.name = c.name "
         "order by c.amount desc, a.code with retry",
         "ff s f r e *",
         "'A1    '|6\n'A2    '|4\nsave\n'B2    '|4\nretry\nexec\n'B2    '|4\n'A2    '|3\n"
         "'B2    '|3\n'B1    '|2\nend 110\n"},
        // Fractions in the first view's key, the second view's key descending: A2 -2.25,
        // B2 0.5, A1 1.5, B1 4.0.
        {"select a.code, a.amount, c.code from tccom005 a, C c where a.name = c.name "
         "order by a.amount, c.code desc with retry",
         "fff s f r e *",
         "'A2    '|-2.25|'T4    '\n'A2    '|-2.25|'T3    '\n'B2    '|0.5|'T4    '\nsave\n"
         "'B2    '|0.5|'T3    '\nretry\nexec\n'B2    '|0.5|'T3    '\n'A1    '|1.5|'T6    '\n"
         "'B1    '|4|'T2    '\nend 110\n"},
        // Two tables in one view beside the other: A1 X1 T6, A1 X2 T1, A1 X3 T3, A1 X3 T4,
        // B1 X4 T2.
        {"select a.code, c.code, b.code from tccom005 a, tccom006 b, C c "
         "where b.qty = a.qty and c.name = b.name order by a.code, c.code desc with retry",
         "ff s f r e *",
         "'A1    '|'T6    '|'X1    '\n'A1    '|'T4    '|'X3    '\nsave\n"
         "'A1    '|'T3    '|'X3    '\nretry\nexec\n'A1    '|'T3    '|'X3    '\n"
         "'A1    '|'T1    '|'X2    '\n'B1    '|'T2    '|'X4    '\nend 110\n"},
        // Tables of the two drivers in turn (three views a, c, b, in the run from the point too):
        // X1 T6 B2, X3 T4 B1, X3 T4 B2.
        {"select b.code, c.code, a.code from tccom005 a, C c, tccom006 b "
         "where a.qty > 4 and c.qty > a.qty and b.name = c.name "
         "order by b.code, c.code, a.code with retry",
         "ff s f r e *",
         "'X1    '|'T6    '|'B2    '\n'X3    '|'T4    '|'B1    '\nsave\n"
         "'X3    '|'T4    '|'B2    '\nretry\nexec\n'X3    '|'T4    '|'B2    '\nend 110\n"},
    };
    const std::string out = RunScripts(scripts);
    EXPECT_EQ(out.find("one driver gives"), std::string::npos) << out;
    EXPECT_EQ(out, Expected(scripts, out));
}

// Keys of one view take the retry condition as it was made (the other view's rows come for each
// row of it as before); a condition over both views stays the library's beside the comparison.
TEST_F(ClassicRetryViews, KeysOfOneViewAndALibraryCondition) {
    const std::vector<Script> scripts = {
        // Keys of the later view only.
        {"select a.code, c.code from tccom005 a, C c where a.code = 'A1' "
         "order by c.code with retry",
         "ff s f r e *",
         "'A1    '|'T1    '\n'A1    '|'T2    '\nsave\n'A1    '|'T3    '\nretry\nexec\n"
         "'A1    '|'T3    '\n'A1    '|'T4    '\n'A1    '|'T5    '\n'A1    '|'T6    '\nend 110\n"},
        // Keys of the first view only: its driver orders.
        {"select a.code, c.code from tccom005 a, C c where c.code = 'T1' "
         "order by a.code desc with retry",
         "ff s f r e *",
         "'C1    '|'T1    '\n'B2    '|'T1    '\nsave\n'B1    '|'T1    '\nretry\nexec\n"
         "'B1    '|'T1    '\n'A2    '|'T1    '\n'A1    '|'T1    '\nend 110\n"},
        // A WHERE condition that is an OR of two ANDs beside the comparison: A1-T1 comes by the
        // second, the rest by the first.
        {"select a.code, c.code from tccom005 a, C c "
         "where a.name = c.name and a.qty > 4 or a.code = 'A1' and c.code = 'T1' "
         "order by a.code, c.code with retry",
         "ff s f r e *",
         "'A1    '|'T1    '\n'B1    '|'T2    '\nsave\n'B2    '|'T3    '\nretry\nexec\n"
         "'B2    '|'T3    '\n'B2    '|'T4    '\nend 110\n"},
        // A condition over both views that the library evaluates beside the retry condition.
        {"select a.code, c.code from tccom005 a, C c where a.qty + c.qty > 8 "
         "order by a.code, c.code with retry",
         "fff s f r e *", nullptr},
    };
    const std::string out = RunScripts(scripts);
    EXPECT_EQ(out.find("one driver gives"), std::string::npos) << out;
    EXPECT_EQ(out, Expected(scripts, out));
}

// A point whose key has no value (A2's and B1's cnt are NULL) or is of raw bytes: the retry
// condition cannot compare it, so the run from it reads the rows of the WHERE condition and the
// library passes over those up to the point in the order of the ORDER BY list (NULLs after the
// values ascending, before them descending; raw bytes as unsigned bytes). The rows after the
// point come as the query gives them from there, on two drivers as on one. The join by name with
// cnt: A1-T6 100, A2-T3 and A2-T4 NULL, B1-T2 NULL, B2-T3 and B2-T4 400; bytes: A2 00000000,
// A1 01020304, B2 0a0b0c0d, B1 ff00ff00.
TEST_F(ClassicRetryViews, KeysWithoutAValueOrOfRawBytesResumeAsOnOneDriver) {
    static const char *const by_cnt =
        "select a.code, c.code, a.cnt from tccom005 a, C c where a.name = c.name "
        "order by a.cnt, a.code, c.code with retry";
    static const char *const by_cnt_desc =
        "select a.code, c.code, a.cnt from tccom005 a, C c where a.name = c.name "
        "order by a.cnt desc, a.code, c.code with retry";
    const std::vector<Script> scripts = {
        // The NULLs come last: the point is the first of them.
        {by_cnt, "ffff s f r e *",
         "'A1    '|'T6    '|100\n'B2    '|'T3    '|400\n'B2    '|'T4    '|400\n"
         "'A2    '|'T3    '|0\nsave\n'A2    '|'T4    '|0\nretry\nexec\n'A2    '|'T4    '|0\n"
         "'B1    '|'T2    '|0\nend 110\n"},
        // The NULLs come first; a point on a value saved after the run from a NULL one.
        {by_cnt_desc, "ff s f r e ff s f r e *",
         "'A2    '|'T3    '|0\n'A2    '|'T4    '|0\nsave\n'B1    '|'T2    '|0\nretry\nexec\n"
         "'B1    '|'T2    '|0\n'B2    '|'T3    '|400\nsave\n'B2    '|'T4    '|400\nretry\nexec\n"
         "'B2    '|'T4    '|400\n'A1    '|'T6    '|100\nend 110\n"},
        // REPEAT LAST ROW: the saved NULL row comes again, the one before it does not.
        {"select a.code, c.code, a.cnt from tccom005 a, C c where a.name = c.name "
         "order by a.cnt, a.code, c.code with retry repeat last row",
         "fffff s f r e *",
         "'A1    '|'T6    '|100\n'B2    '|'T3    '|400\n'B2    '|'T4    '|400\n"
         "'A2    '|'T3    '|0\n'A2    '|'T4    '|0\nsave\n'B1    '|'T2    '|0\nretry\nexec\n"
         "'A2    '|'T4    '|0\n'B1    '|'T2    '|0\nend 110\n"},
        // The NULL key between two keys with values: the rows that share it are told apart by the
        // next key.
        {"select a.code, c.code, a.cnt from tccom005 a, C c where a.name = c.name "
         "order by a.code, a.cnt, c.code with retry",
         "ff s f r e *",
         "'A1    '|'T6    '|100\n'A2    '|'T3    '|0\nsave\n'A2    '|'T4    '|0\nretry\nexec\n"
         "'A2    '|'T4    '|0\n'B1    '|'T2    '|0\n'B2    '|'T3    '|400\n"
         "'B2    '|'T4    '|400\nend 110\n"},
        // The first key in the later view, so that the library orders over two drivers.
        {"select a.code, c.code, a.cnt from tccom005 a, C c where a.name = c.name "
         "order by c.code, a.cnt, a.code with retry",
         "fff s f r e *",
         "'B1    '|'T2    '|0\n'B2    '|'T3    '|400\n'A2    '|'T3    '|0\nsave\n"
         "'B2    '|'T4    '|400\nretry\nexec\n'B2    '|'T4    '|400\n'A2    '|'T4    '|0\n"
         "'A1    '|'T6    '|100\nend 110\n"},
        // A row limit counts the rows after the point only.
        {"select a.code, c.code, a.cnt from tccom005 a, C c where a.name = c.name "
         "order by a.cnt desc, a.code, c.code with retry as set with 2 rows",
         "f s f r e *",
         "'A2    '|'T3    '|0\nsave\n'A2    '|'T4    '|0\nretry\nexec\n'A2    '|'T4    '|0\n"
         "'B1    '|'T2    '|0\nend 110\n"},
        // A condition over both views that the library evaluates beside the point.
        {"select a.code, c.code, a.cnt from tccom005 a, C c where a.qty + c.qty > 8 "
         "order by a.cnt desc, a.code, c.code with retry",
         "fff s f r e *",
         "'B1    '|'T2    '|0\n'B1    '|'T3    '|0\n'B1    '|'T4    '|0\nsave\n"
         "'B1    '|'T5    '|0\nretry\nexec\n'B1    '|'T5    '|0\n'B1    '|'T6    '|0\n"
         "'C1    '|'T4    '|500\n'B2    '|'T4    '|400\n'B2    '|'T5    '|400\n"
         "'B2    '|'T6    '|400\n'A1    '|'T4    '|100\n'A1    '|'T5    '|100\n"
         "'A1    '|'T6    '|100\nend 110\n"},
        // Raw bytes, ascending and descending.
        {"select a.code, c.code, a.bytes from tccom005 a, C c where a.name = c.name "
         "order by a.bytes, c.code with retry",
         "fff s f r e *",
         "'A2    '|'T3    '|x00000000\n'A2    '|'T4    '|x00000000\n'A1    '|'T6    '|x01020304\n"
         "save\n'B2    '|'T3    '|x0a0b0c0d\nretry\nexec\n'B2    '|'T3    '|x0a0b0c0d\n"
         "'B2    '|'T4    '|x0a0b0c0d\n'B1    '|'T2    '|xff00ff00\nend 110\n"},
        {"select a.code, c.code, a.bytes from tccom005 a, C c where a.name = c.name "
         "order by a.bytes desc, c.code desc with retry",
         "ff s f r e *",
         "'B1    '|'T2    '|xff00ff00\n'B2    '|'T4    '|x0a0b0c0d\nsave\n"
         "'B2    '|'T3    '|x0a0b0c0d\nretry\nexec\n'B2    '|'T3    '|x0a0b0c0d\n"
         "'A1    '|'T6    '|x01020304\n'A2    '|'T4    '|x00000000\n"
         "'A2    '|'T3    '|x00000000\nend 110\n"},
    };
    const std::string out = RunScripts(
        scripts, "UPDATE tccom005_001 SET cnt = NULL WHERE code LIKE 'A2%' OR code LIKE 'B1%'");
    EXPECT_EQ(out.find("one driver gives"), std::string::npos) << out;
    EXPECT_EQ(out, Expected(scripts, out));
}

// The run from the point goes on at once after sql_retry; a row limit holds for it too; a retry
// without a saved row runs the query whole, and so does a plain execution after a run from the
// point; a retry without a new point starts at the point applied last; a second point saved after
// a retry moves it on.
TEST_F(ClassicRetryViews, RetriesWithoutExecutionWithALimitAndAgain) {
    static const char *const joined =
        "select a.code, c.code from tccom005 a, C c where a.name = c.name "
        "order by a.code, c.code with retry";
    const std::vector<Script> scripts = {
        {joined, "ff s f r *",
         "'A1    '|'T6    '\n'A2    '|'T3    '\nsave\n'A2    '|'T4    '\nretry\n"
         "'A2    '|'T4    '\n'B1    '|'T2    '\n'B2    '|'T3    '\n'B2    '|'T4    '\nend 110\n"},
        {"select a.code, c.code from tccom005 a, C c where a.name = c.name "
         "order by a.code, c.code with retry as set with 2 rows",
         "f s f r e *",
         "'A1    '|'T6    '\nsave\n'A2    '|'T3    '\nretry\nexec\n'A2    '|'T3    '\n"
         "'A2    '|'T4    '\nend 110\n"},
        {joined, "ff r e *", nullptr},
        // A plain execution after a run from the point runs the query whole again.
        {joined, "ff s r e f e *",
         "'A1    '|'T6    '\n'A2    '|'T3    '\nsave\nretry\nexec\n'A2    '|'T4    '\nexec\n"
         "'A1    '|'T6    '\n'A2    '|'T3    '\n'A2    '|'T4    '\n'B1    '|'T2    '\n"
         "'B2    '|'T3    '\n'B2    '|'T4    '\nend 110\n"},
        // A retry without a new point starts again at the point applied last.
        {joined, "ff s f r e f r e *",
         "'A1    '|'T6    '\n'A2    '|'T3    '\nsave\n'A2    '|'T4    '\nretry\nexec\n"
         "'A2    '|'T4    '\nretry\nexec\n'A2    '|'T4    '\n'B1    '|'T2    '\n"
         "'B2    '|'T3    '\n'B2    '|'T4    '\nend 110\n"},
        {joined, "ff s f r e f s f r e *",
         "'A1    '|'T6    '\n'A2    '|'T3    '\nsave\n'A2    '|'T4    '\nretry\nexec\n"
         "'A2    '|'T4    '\nsave\n'B1    '|'T2    '\nretry\nexec\n'B1    '|'T2    '\n"
         "'B2    '|'T3    '\n'B2    '|'T4    '\nend 110\n"},
    };
    const std::string out = RunScripts(scripts);
    EXPECT_EQ(out.find("one driver gives"), std::string::npos) << out;
    EXPECT_EQ(out, Expected(scripts, out));
}

// The plan from the retry point: c's view runs first and holds the first key, so it skips the
// rows before the saved one's c.code (at or after it: a later row may share it); a's view takes
// the whole comparison, reading c.code as an input column, and runs again for each row of c's.
TEST_F(ClassicRetryViews, EachViewTakesTheComparisonOfTheKeysItCompletes) {
    const ChildResult r = PlanRun(
        "select a.code, c.code from tccom005 a, tccom007 c where a.name = c.name "
        "order by c.code, a.code with retry",
        "ff s h r *");
    expect_ok(r);
    EXPECT_EQ(r.out,
              "'B1    '|'T2    '\n'A2    '|'T3    '\nsave\nhook\nretry\n'B2    '|'T3    '\n"
              "'A2    '|'T4    '\n'B2    '|'T4    '\n'A1    '|'T6    '\nend 110\n");
    const std::string plan = PlanOf(r.err);
    ASSERT_FALSE(plan.empty()) << r.err;
    const size_t tree = plan.find("Expression Tree (QID : ");
    ASSERT_NE(tree, std::string::npos) << plan;
    // The two views' dumps, in the order of their steps.
    const size_t first = plan.find("Database View Id", tree);
    const size_t second = plan.find("Database View Id", first + 1);
    const size_t end = plan.find("End of Query", tree);
    ASSERT_TRUE(first < second && second < end) << plan;
    const std::string c_view = plan.substr(first, second - first);
    const std::string a_view = plan.substr(second, end - second);
    ASSERT_NE(c_view.find("c (dd: tccom007)"), std::string::npos) << plan;
    ASSERT_NE(a_view.find("a (dd: tccom005)"), std::string::npos) << plan;
    // c's view: c.code >= 'T3', a leaf of its own.
    const auto compact = Compact;
    EXPECT_NE(compact(c_view).find("Expression: ["), std::string::npos) << c_view;
    EXPECT_NE(compact(c_view).find("Operand1: c.code Operator: >= Operand2: 'T3 '"),
              std::string::npos)
        << c_view;
    EXPECT_EQ(c_view.find("a.code"), std::string::npos) << c_view;
    EXPECT_EQ(c_view.find("Input Columns"), std::string::npos) << c_view;
    // a's view: (a.code > 'A2' and c.code = 'T3') or c.code > 'T3', c.code an input column.
    const std::string a = compact(a_view);
    EXPECT_NE(a.find("Operand1: a.code Operator: > Operand2: 'A2 ' AND (011) ["), std::string::npos)
        << a_view;
    EXPECT_NE(a.find("Operand1: c.code Operator: = Operand2: 'T3 '"), std::string::npos) << a_view;
    EXPECT_NE(a.find("OR (02)"), std::string::npos) << a_view;
    EXPECT_NE(a.find("Operand1: c.code Operator: > Operand2: 'T3 '"), std::string::npos) << a_view;
    const size_t inputs = a.find("Input Columns: View Id 0 RdsIn 0 ");
    EXPECT_NE(inputs, std::string::npos) << a_view;
    EXPECT_LT(a.find("Flag 0 RdsIdx 1 c.code", inputs), a.find("Output Columns:")) << a_view;
}

// The plan of a run from the point over three views, the middle one on the other driver: the
// tables keep their order a, c, b (c.qty > a.qty, b.name = c.name). a's view takes a.code at or
// after its saved value; c's the first two keys at or after theirs, a.code an input column; b's the
// whole comparison, a.code and c.code input columns. b's rows tie in the first two keys (T3, T4
// for c.name 'a').
TEST_F(ClassicRetryViews, AThreeViewRetryPlanKeepsItsTableOrder) {
    const ChildResult r = PlanRun(
        "select a.code, c.code, b.code from tccom005 a, tccom007 c, tccom008 b "
        "where a.qty > 2 and c.qty > a.qty and b.name = c.name "
        "order by a.code, c.code, b.code with retry",
        "ff s f h r *");
    expect_ok(r);
    EXPECT_EQ(r.out,
              "'A1    '|'T4    '|'T3    '\n'A1    '|'T4    '|'T4    '\nsave\n"
              "'A1    '|'T5    '|'T5    '\nhook\nretry\n'A1    '|'T5    '|'T5    '\n"
              "'A1    '|'T6    '|'T6    '\n'B1    '|'T4    '|'T3    '\n'B1    '|'T4    '|'T4    '\n"
              "'B2    '|'T4    '|'T3    '\n'B2    '|'T4    '|'T4    '\n'B2    '|'T5    '|'T5    '\n"
              "'B2    '|'T6    '|'T6    '\nend 110\n");
    const std::string plan = PlanOf(r.err);
    ASSERT_FALSE(plan.empty()) << r.err;
    const size_t tree = plan.find("Expression Tree (QID : ");
    ASSERT_NE(tree, std::string::npos) << plan;
    std::vector<size_t> at;
    for (size_t p = plan.find("Database View Id", tree); p != std::string::npos;
         p = plan.find("Database View Id", p + 1))
        at.push_back(p);
    const size_t end = plan.find("End of Query", tree);
    ASSERT_EQ(at.size(), 3u) << plan;
    ASSERT_LT(at[2], end) << plan;
    const std::string a_view = Compact(plan.substr(at[0], at[1] - at[0]));
    const std::string c_view = Compact(plan.substr(at[1], at[2] - at[1]));
    const std::string b_view = Compact(plan.substr(at[2], end - at[2]));
    ASSERT_NE(a_view.find("a (dd: tccom005)"), std::string::npos) << plan;
    ASSERT_NE(c_view.find("c (dd: tccom007)"), std::string::npos) << plan;
    ASSERT_NE(b_view.find("b (dd: tccom008)"), std::string::npos) << plan;
    EXPECT_NE(a_view.find("Operand1: a.code Operator: >= Operand2: 'A1 '"), std::string::npos)
        << a_view;
    EXPECT_EQ(a_view.find("Input Columns"), std::string::npos) << a_view;
    // c's view: (c.code >= 'T4' and a.code = 'A1') or a.code > 'A1', a.code read from a's view.
    EXPECT_NE(c_view.find("Operand1: c.code Operator: >= Operand2: 'T4 '"), std::string::npos)
        << c_view;
    EXPECT_NE(c_view.find("Operand1: a.code Operator: = Operand2: 'A1 '"), std::string::npos)
        << c_view;
    EXPECT_NE(c_view.find("Operand1: a.code Operator: > Operand2: 'A1 '"), std::string::npos)
        << c_view;
    EXPECT_EQ(c_view.find("b.code"), std::string::npos) << c_view;
    const size_t c_inputs = c_view.find("Input Columns:");
    ASSERT_NE(c_inputs, std::string::npos) << c_view;
    EXPECT_LT(c_view.find("a.code", c_inputs), c_view.find("Output Columns:")) << c_view;
    // b's view: the whole comparison, b.code after its saved value.
    EXPECT_NE(b_view.find("Operand1: b.code Operator: > Operand2: 'T4 '"), std::string::npos)
        << b_view;
    const size_t b_inputs = b_view.find("Input Columns:");
    ASSERT_NE(b_inputs, std::string::npos) << b_view;
    EXPECT_LT(b_view.find("a.code", b_inputs), b_view.find("Output Columns:")) << b_view;
    EXPECT_LT(b_view.find("c.code", b_inputs), b_view.find("Output Columns:")) << b_view;
}

// The company number is a key like any column: each view compares its rows' company (the pass's,
// or the query's) with the saved one, the one that completes the keys reads the earlier views'
// companies as input columns. Runs from a point on it resume as on one driver.
TEST_F(ClassicRetryViews, ARetryPointOnTheCompanyNumberResumesAsOnOneDriver) {
    const std::vector<Script> scripts = {
        {"select a._compnr, a.code, c.code from tccom005 a, C c where a.name = c.name "
         "order by a._compnr, a.code, c.code with retry",
         "f s f r f e *",
         "1|'A1    '|'T6    '\nsave\n1|'A2    '|'T3    '\nretry\n1|'A2    '|'T3    '\nexec\n"
         "1|'A2    '|'T3    '\n1|'A2    '|'T4    '\n1|'B1    '|'T2    '\n1|'B2    '|'T3    '\n"
         "1|'B2    '|'T4    '\nend 110\n"},
        {"select a.code, c._compnr from tccom005 a, C c where a.name = c.name "
         "order by a.code, c._compnr with retry repeat last row",
         "f f s r e *",
         "'A1    '|1\n'A2    '|1\nsave\nretry\nexec\n'A2    '|1\n'A2    '|1\n'B1    '|1\n"
         "'B2    '|1\n'B2    '|1\nend 110\n"},
    };
    const std::string out = RunScripts(scripts);
    EXPECT_EQ(out.find("one driver gives"), std::string::npos) << out;
    EXPECT_EQ(out, Expected(scripts, out));
}

// A point saved on an aggregate (its value made in the store after the views ran): the run from
// it compares the aggregate's column with the saved value, as the generated condition of one view
// does on one driver, and gives the rows one driver gives: the smallest qty of the joined rows is
// -2 (A2), after it 3 (A1). A retry without a new point runs from the point applied last; an
// execution after a break runs the query whole.
TEST_F(ClassicRetryViews, ARetryAfterAnAggregateResumesAsOnOneDriver) {
    const std::vector<Script> scripts = {
        {"select min(a.qty):m from tccom005 a, C c where a.name = c.name order by 1 with retry",
         "f s r * e * r e f b e *",
         "-2\nsave\nretry\n3\nend 110\nexec\n3\nend 110\nretry\nexec\n3\nbreak\nexec\n-2\n"
         "end 110\n"},
        {"select max(a.qty):m, count(*):n from tccom005 a, C c where a.name = c.name order by 1 "
         "with retry repeat last row",
         "f s r *", nullptr},
    };
    const std::string out = RunScripts(scripts);
    EXPECT_EQ(out.find("one driver gives"), std::string::npos) << out;
    EXPECT_EQ(out, Expected(scripts, out));
}

// Every run from a point builds the plan of both views anew in the query's run-time group: the old
// plan goes with the group's contents, so a query retried many times keeps its size, and every
// run resumes at the row it saved.
long g_sizes[2];
int g_hooks;
void note_size() {
    const QpcQuery *q = qc_query_list;  // the newest query: the one he_steps runs
    long size = al_group_used_size(q->compile_group);
    if (q->runtime_group != q->compile_group) size += al_group_used_size(q->runtime_group);
    if (g_hooks < 2) g_sizes[g_hooks] = size;
    ++g_hooks;
}

TEST_F(ClassicRetryViews, AQueryRetriedManyTimesKeepsItsSize) {
    const ChildResult r = program([] {
        const int s = classice2e::StoreWithTwins("qc_retry_views_e2e");
        // The point saved on the second row, A2-T3, then rounds of an execution (from the point
        // applied last), the point saved again on its first row (the same one) and the run from
        // there, which repeats that row.
        std::string steps = "ff s r f ";
        for (int i = 1; i <= 200; ++i) steps += i == 10 || i == 200 ? "e f s r f h " : "e f s r f ";
        he_set_step_hook(note_size);
        static char out[65536];
        he_steps(
            "select a.code, c.code from tccom005 a, tccom007 c where a.name = c.name "
            "order by a.code, c.code with retry repeat last row",
            s, 1, (steps + "*").c_str(), out, sizeof out);
        const std::string text = out;
        const std::string round = "exec\n'A2    '|'T3    '\nsave\nretry\n'A2    '|'T3    '\n";
        size_t rounds = 0;
        for (size_t at = text.find(round); at != std::string::npos; at = text.find(round, at + 1))
            ++rounds;
        const std::string sizes =
            g_sizes[0] == g_sizes[1]
                ? "flat"
                : "grew from " + std::to_string(g_sizes[0]) + " to " + std::to_string(g_sizes[1]);
        std::printf("rounds %zu, hooks %d %s\n%s", rounds, g_hooks, sizes.c_str(),
                    text.substr(text.rfind("hook\n") + 5).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "rounds 200, hooks 2 flat\n'A2    '|'T4    '\n'B1    '|'T2    '\n'B2    '|'T3    '\n"
              "'B2    '|'T4    '\nend 110\n");
}

// The size of `q`'s memory: its compile group and its run-time group.
long QuerySize(const QpcQuery *q) {
    long size = al_group_used_size(q->compile_group);
    if (q->runtime_group != q->compile_group) size += al_group_used_size(q->runtime_group);
    return size;
}

// Plans that group in the store, whose arrays were taken from the query's compile group at every
// plan built anew (a query grew by 64 bytes a retry): a main query of an aggregate over two
// drivers, and a subquery of an aggregate over two drivers. Each round executes, saves the point
// on the first row and runs from it; after the first rounds the query keeps its size.
TEST_F(ClassicRetryViews, PlansThatGroupInTheStoreKeepTheQuerysSizeOverManyRetries) {
    const ChildResult r = program([] {
        const int s = classice2e::StoreWithTwins("qc_retry_views_e2e");
        for (const char *text :
             {"select min(a.qty):m from tccom005 a, tccom007 c where a.name = c.name order by 1 "
              "with retry repeat last row",
              "select a.code from tccom005 a where a.qty in (select max(b.qty) from tccom006 b, "
              "tccom007 c where b.name = c.name) order by a.code with retry repeat last row"}) {
            SQLClassicHandle *h = sql_parse(text, s, SQL_PARSE_CLASSIC);
            REQUIRE(h != nullptr && h->classicQuery != nullptr);
            long early = 0;
            int failures = 0;
            for (int i = 1; i <= 300; ++i) {
                if (sql_exec(h, 1) != 0 || sql_fetch(h) != 0 || sql_save_rpoint(h) != 0 ||
                    sql_retry(h) != 0 || sql_fetch(h) != 0)
                    ++failures;
                if (i == 10) early = QuerySize(h->classicQuery);
            }
            const long late = QuerySize(h->classicQuery);
            std::printf(
                "failures %d, %s\n", failures,
                late == early ? "flat" : ("grew by " + std::to_string(late - early)).c_str());
            sql_close(h);
        }
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "failures 0, flat\nfailures 0, flat\n");
}

}  // namespace
