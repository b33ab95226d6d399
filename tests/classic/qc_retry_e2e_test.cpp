// Retry points of classic SELECTs through the exported SQL functions against our driver: fetch
// some rows, save the point on the row last fetched (sql_save_rpoint), fetch on, sql_retry and
// sql_exec: the rows after the saved one come again (at it with REPEAT LAST ROW).
//
// tccom005 holds HostRows (company 1: A1 name 'b' qty 3 cnt 100, A2 'a' -2 200, B1 'ab' 7 300,
// B2 'a' 5 400, C1 '' 0 500).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "classic/classic_e2e_support.h"
#include "classic/model/qc_query.h"
#include "db/lib/sql/Legacy/SQLClassicHandle.h"
#include "platform/al_mem.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;
using namespace classice2e;

// The program's allocation functions: plain ones from malloc; a nothrow array allocation fails
// once while g_fail_nothrow_array is set (and clears it), for the copy a retry makes of what the
// plan it replaces kept.
namespace {
bool g_fail_nothrow_array = false;
}  // namespace
// The compiler cannot see that the replacements pair malloc with free once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size) {
    void *p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void *operator new[](std::size_t size) {
    return ::operator new(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return std::malloc(size != 0 ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    if (g_fail_nothrow_array) {
        g_fail_nothrow_array = false;
        return nullptr;
    }
    return std::malloc(size != 0 ? size : 1);
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}

namespace {

// One run: the query, the steps of he_steps and what they must write.
struct Script {
    const char *text;
    const char *steps;
    const char *out;
};

class ClassicRetry : public HostE2E {
  protected:
    // Every query is closed by the end of a program: nothing the retries built may be left.
    void SetUp() override {
        HostE2E::SetUp();
        check_leaks = true;
    }
    // Runs every script in company 1 in the classic mode; what each wrote, each followed by "--".
    std::string RunScripts(const std::vector<Script> &scripts) {
        const ChildResult r = program([&] {
            const int s = StoreHostRows("qc_retry_e2e");
            he_install(2);
            he_set_parse_mode(SQL_PARSE_CLASSIC);
            for (const Script &script : scripts)
                std::printf("%s--\n", Steps(s, script.text, script.steps).c_str());
            zdb_logoff();
        });
        expect_ok(r);
        return r.out;
    }
};

std::string Expected(const std::vector<Script> &scripts) {
    std::string out;
    for (const Script &s : scripts) out += std::string(s.out) + "--\n";
    return out;
}

constexpr const char *kByQty = "select code, qty from tccom005 order by qty with retry";

TEST_F(ClassicRetry, RowsResumeAfterTheSavedRow) {
    const std::vector<Script> scripts = {
        // Ascending: A2 -2, C1 0, A1 3 | B2 5, B1 7.
        {kByQty, "q fff s ff r e *",
         "rpoint 1\n'A2    '|-2\n'C1    '|0\n'A1    '|3\nsave\n'B2    '|5\n'B1    '|7\n"
         "retry\nexec\n'B2    '|5\n'B1    '|7\nend 110\n"},
        // Descending.
        {"select code, cnt from tccom005 order by cnt desc with retry", "fff s ff r e *",
         "'C1    '|500\n'B2    '|400\n'B1    '|300\nsave\n'A2    '|200\n'A1    '|100\n"
         "retry\nexec\n'A2    '|200\n'A1    '|100\nend 110\n"},
        // Two keys, the saved row's first key equal to the next row's: (a, A2) then (a, B2).
        {"select code, name from tccom005 order by name desc, code with retry", "fff s ff r e *",
         "'A1    '|'b         '\n'B1    '|'ab        '\n'A2    '|'a         '\nsave\n"
         "'B2    '|'a         '\n'C1    '|'          '\nretry\nexec\n'B2    '|'a         '\n"
         "'C1    '|'          '\nend 110\n"},
        // Three keys: the third term compares the first two keys together.
        {"select code, name, qty from tccom005 order by name, qty, code with retry",
         "ff s ff r e *",
         "'C1    '|'          '|0\n'A2    '|'a         '|-2\nsave\n'B2    '|'a         '|5\n"
         "'B1    '|'ab        '|7\nretry\nexec\n'B2    '|'a         '|5\n"
         "'B1    '|'ab        '|7\n'A1    '|'b         '|3\nend 110\n"},
        // REPEAT LAST ROW: the saved row comes again.
        {"select code, qty from tccom005 order by qty with retry repeat last row", "fff s ff r e *",
         "'A2    '|-2\n'C1    '|0\n'A1    '|3\nsave\n'B2    '|5\n'B1    '|7\nretry\nexec\n"
         "'A1    '|3\n'B2    '|5\n'B1    '|7\nend 110\n"},
        // The rows go on at once after sql_retry, without a new execution.
        {kByQty, "fff s f r *",
         "'A2    '|-2\n'C1    '|0\n'A1    '|3\nsave\n'B2    '|5\nretry\n'B2    '|5\n"
         "'B1    '|7\nend 110\n"},
        // A row limit holds for the retried run too.
        {"select code, qty from tccom005 order by qty with retry as set with 2 rows",
         "ff s f r e *",
         "'A2    '|-2\n'C1    '|0\nsave\nend 110\nretry\nexec\n'A1    '|3\n'B2    '|5\nend 110\n"},
    };
    EXPECT_EQ(RunScripts(scripts), Expected(scripts));
}

// The WHERE condition stays whole beside the retry condition: an OR retried after (or at) the
// saved row does not give back the row its other member holds.
TEST_F(ClassicRetry, AnOrInTheWhereConditionIsRetriedWhole) {
    const std::vector<Script> scripts = {
        {"select code, qty from tccom005 where qty > 4 or name = 'b' order by qty with retry",
         "f s f r e *",
         "'A1    '|3\nsave\n'B2    '|5\nretry\nexec\n'B2    '|5\n'B1    '|7\nend 110\n"},
        {"select code, qty from tccom005 where qty > 4 or name = 'b' order by qty with retry "
         "repeat last row",
         "ff s f r e *",
         "'A1    '|3\n'B2    '|5\nsave\n'B1    '|7\nretry\nexec\n'B2    '|5\n'B1    '|7\n"
         "end 110\n"},
    };
    EXPECT_EQ(RunScripts(scripts), Expected(scripts));
}

// Where no row was saved the retry runs the query whole; a later plain execution runs it whole
// again; a retry without a new point starts again at the point applied last; a query without a
// retry clause is refused.
TEST_F(ClassicRetry, RetriesWithoutASavedRowAndPlainExecutions) {
    const std::vector<Script> scripts = {
        {kByQty, "ff r e *",
         "'A2    '|-2\n'C1    '|0\nretry\nexec\n'A2    '|-2\n'C1    '|0\n'A1    '|3\n'B2    '|5\n"
         "'B1    '|7\nend 110\n"},
        {kByQty, "s ff r e *",
         "save\n'A2    '|-2\n'C1    '|0\nretry\nexec\n'A2    '|-2\n'C1    '|0\n'A1    '|3\n"
         "'B2    '|5\n'B1    '|7\nend 110\n"},
        {kByQty, "ff s r e f e *",
         "'A2    '|-2\n'C1    '|0\nsave\nretry\nexec\n'A1    '|3\nexec\n'A2    '|-2\n'C1    '|0\n"
         "'A1    '|3\n'B2    '|5\n'B1    '|7\nend 110\n"},
        {kByQty, "fff s f r e f r e *",
         "'A2    '|-2\n'C1    '|0\n'A1    '|3\nsave\n'B2    '|5\nretry\nexec\n'B2    '|5\n"
         "retry\nexec\n'B2    '|5\n'B1    '|7\nend 110\n"},
        {"select code from tccom005 order by code", "q f r",
         "rpoint 0\n'A1    '\nretry 301: Not a RetryPoint query\n"},
    };
    EXPECT_EQ(RunScripts(scripts), Expected(scripts));
}

std::string g_calls;
int put_record(sql_extvar var, const void *image, int, int mode, int32_t *depth) {
    if (depth != nullptr || var != 7 || image != HostRecord()) return 0;
    const dd_column *code = ddcolumn("tccom005.code");
    char line[64];
    std::snprintf(line, sizeof line, "%.*s mode %d\n", code->size,
                  static_cast<const char *>(image) + code->offset, mode);
    g_calls += line;
    return 0;
}

// A FOR UPDATE row gets a second host call whose mode tells whether the retry point is inclusive
// (2) or not (1); the host's record is filled again after the retry rebuilt the plan. (ORDER BY
// names a select item: the code beside the row.)
TEST_F(ClassicRetry, AForUpdateRowTellsTheHostWhetherThePointIsInclusive) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_retry_e2e");
        he_install(2);
        sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(CreateRecord));
        sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(put_record));
        for (const char *repeat : {"", " repeat last row"}) {
            const std::string text =
                std::string(
                    "select for update tccom005.*, code from tccom005 where qty > 4 "
                    "order by code with retry") +
                repeat;
            SQLClassicHandle *h = sql_parse(text.c_str(), s, SQL_PARSE_CLASSIC);
            REQUIRE(h != nullptr && sql_exec(h, 1) == 0 && sql_fetch(h) == 0);
            REQUIRE(sql_save_rpoint(h) == 0 && sql_retry(h) == 0 && sql_exec(h, 1) == 0);
            while (sql_fetch(h) == 0) {
            }
            std::printf("%send %d\n", g_calls.c_str(), zdb_errno);
            g_calls.clear();
            sql_close(h);
        }
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "B1     mode 0\nB1     mode 1\nB2     mode 0\nB2     mode 1\nend 110\n"
              "B1     mode 0\nB1     mode 2\nB1     mode 0\nB1     mode 2\nB2     mode 0\n"
              "B2     mode 2\nend 110\n");
}

// After sql_retry the rows go on at once on the plan built from the retry point: a whole-table
// item's record (with its company number) is filled from that plan too.
TEST_F(ClassicRetry, AWholeTableRowGoesOnAtOnceAfterARetry) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_retry_e2e");
        he_install(2);
        sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(CreateRecord));
        sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(put_record));
        SQLClassicHandle *h = sql_parse(
            "select tccom005.*, code from tccom005 where qty > 2 order by code with retry", s,
            SQL_PARSE_CLASSIC);
        REQUIRE(h != nullptr && sql_exec(h, 1) == 0 && sql_fetch(h) == 0);
        REQUIRE(sql_save_rpoint(h) == 0 && sql_retry(h) == 0);
        while (sql_fetch(h) == 0) {
        }
        const dd_column *compnr = ddcolumn("tccom005._compnr");
        REQUIRE(compnr != nullptr);
        std::printf("%send %d company %d\n", g_calls.c_str(), zdb_errno,
                    HostRecord()[compnr->offset + compnr->size - 1]);
        g_calls.clear();
        sql_close(h);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "A1     mode 0\nB1     mode 0\nB2     mode 0\nend 110 company 1\n");
}

// Without memory for the copy of what the replaced plan kept (the host's whole-table record), a
// retry fails with 501 and says why; the next execution still runs from the saved point.
TEST_F(ClassicRetry, ARetryWithoutMemoryForItsCarryOverFailsWithAMessage) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_retry_e2e");
        he_install(2);
        sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(CreateRecord));
        sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(put_record));
        SQLClassicHandle *h = sql_parse(
            "select tccom005.*, code from tccom005 where qty > 2 order by code with retry", s,
            SQL_PARSE_CLASSIC);
        REQUIRE(h != nullptr && sql_exec(h, 1) == 0 && sql_fetch(h) == 0);
        REQUIRE(sql_save_rpoint(h) == 0);
        g_fail_nothrow_array = true;
        const int retried = sql_retry(h);
        const int errno_after = zdb_errno;
        g_fail_nothrow_array = false;
        std::printf("retry %d %d %s\n", retried, errno_after, ErrorText(h).c_str());
        g_calls.clear();
        REQUIRE(sql_exec(h, 1) == 0);
        while (sql_fetch(h) == 0) {
        }
        std::printf("%send %d\n", g_calls.c_str(), zdb_errno);
        sql_close(h);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "retry -1 501 No more memory\nB1     mode 0\nB2     mode 0\nend 110\n");
}

// Every retry and every execution after one builds the plan anew in the query's run-time group: the
// old plan goes with the group's contents, so a query retried a thousand times keeps its size. A
// condition without a table gets a predicate of its own in each plan: its constant LIKE pattern,
// compiled at the first row of each plan, goes with that plan too.
TEST_F(ClassicRetry, AQueryRetriedManyTimesKeepsItsSize) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_retry_e2e");
        he_install(2);
        for (const char *text :
             {"select code, qty from tccom005 order by qty with retry repeat last row",
              "select code, qty from tccom005 where :h like 'ab.*' order by qty "
              "with retry repeat last row"}) {
            SQLClassicHandle *h = sql_parse(text, s, SQL_PARSE_CLASSIC);
            REQUIRE(h != nullptr && h->classicQuery != nullptr);
            const char *value = "abc";
            if (std::string(text).find(":h") != std::string::npos)
                REQUIRE(sql_bind_input(h, "h", 6, 3, &value) == 0);
            const QpcQuery *q = h->classicQuery;
            auto size = [q] {
                return static_cast<long>(al_group_used_size(q->compile_group)) +
                       (q->runtime_group != q->compile_group ? al_group_used_size(q->runtime_group)
                                                             : 0);
            };
            long early = 0;
            int failures = 0;
            for (int i = 1; i <= 1000; ++i) {
                // An execution (from the point applied last), a point saved on its first row, and
                // the run from there (which repeats that row).
                if (sql_exec(h, 1) != 0 || sql_fetch(h) != 0 || sql_save_rpoint(h) != 0 ||
                    sql_retry(h) != 0 || sql_fetch(h) != 0)
                    ++failures;
                if (i == 10) early = size();
            }
            const long late = size();
            std::printf("failures %d, %s\n", failures,
                        late == early
                            ? "flat"
                            : ("grew from " + std::to_string(early) + " to " + std::to_string(late))
                                  .c_str());
            sql_close(h);
        }
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "failures 0, flat\nfailures 0, flat\n");
}

}  // namespace
