// Allocation failures in the life of classic statements, run end to end through the exported SQL
// functions against our driver: for each statement and each step of its life (parse, the first
// execution that plans it on one driver or on two, a second execution, the fetches, a retry, the
// close), the step runs with the n-th allocation of the memory groups failing, for n = 1, 2, ...
// until the step runs through without reaching the n-th. Each such run must end cleanly: the step
// either absorbs the failure and the statement gives all its rows, or it fails with 501 after a
// whole prefix of them; the close lets every memory group of the statement go; and the statement
// then gives its rows again. Every step but the close meets at least one allocation; a close takes
// no memory (it only gives it back), so that no allocation failure can make it fail.
//
// tccom005 holds HostRows (company 1: A1 name 'b' qty 3, A2 'a' -2, B1 'ab' 7, B2 'a' 5, C1 ''
// 0) with informix1, tccom007 ThirdRows (T1 'z', T2 'ab', T3 'a', T4 'a', T5 'none', T6 'b') with
// informix2.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "classic/classic_e2e_support.h"
#include "db/lib/sql/Legacy/SQLClassicHandle.h"
#include "platform/al_mem.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;
using namespace classice2e;

namespace {

// The step of a statement's life that runs with an allocation failing.
enum class Step { parse, exec, reexec, fetch, retry, close };

const char *StepName(Step step) {
    switch (step) {
        case Step::parse:
            return "parse";
        case Step::exec:
            return "exec";
        case Step::reexec:
            return "reexec";
        case Step::fetch:
            return "fetch";
        case Step::retry:
            return "retry";
        case Step::close:
            return "close";
    }
    return "?";
}

// What the step of a shape meets of the memory groups: allocations (the sweep must make at least
// one fail), or none at all (a close).
enum class Meets { allocations, nothing };

// A statement, the step that runs with the failure, and what the whole run gives: one line per row
// ('|' between the columns), then "end <zdb_errno>"; "done" for a statement that is no SELECT.
struct Shape {
    const char *label;
    const char *text;
    Step step;
    const char *rows;
    Meets meets = Meets::allocations;
};

constexpr const char *kOneDriver =
    "select code, qty from tccom005 where qty > :extlo order by code";
constexpr const char *kOneDriverRows = "'A1    '|3\n'B1    '|7\n'B2    '|5\nend 110\n";
// Sets A1's cnt to what it is: each run leaves the rows as they were.
constexpr const char *kUpdate = "update tccom005 set cnt = 100 where code = 'A1'";
constexpr const char *kTwoDrivers =
    "select a.code, c.code from tccom005 a, tccom007 c where c.name = a.name order by a.code, "
    "c.code";
constexpr const char *kTwoDriversRows =
    "'A1    '|'T6    '\n'A2    '|'T3    '\n'A2    '|'T4    '\n'B1    '|'T2    '\n"
    "'B2    '|'T3    '\n'B2    '|'T4    '\nend 110\n";
// The same statements with a text host variable whose value (one no row has) changes at every
// execution: a second execution keeps the plan and takes the new value into the statement.
constexpr const char *kOneDriverNamed =
    "select code, qty from tccom005 where qty > :extlo and name <> :extname order by code";
constexpr const char *kTwoDriversNamed =
    "select a.code, c.code from tccom005 a, tccom007 c where c.name = a.name and a.name <> "
    ":extname order by a.code, c.code";

// The host's handle of :extname, and the value it gives at the n-th read.
constexpr sql_extvar kNameVariable = 0x7e57;
sql_func g_create_before = nullptr;
sql_func g_get_before = nullptr;
int64_t g_name_reads = 0;

// The host's create and get callbacks: :extname is the test's own, any other variable the host
// program's.
sql_extvar CreateVariable(const char *name, unsigned char *kind, void **record, int length,
                          int group) {
    if (std::strcmp(name, "extname") == 0) return kNameVariable;
    return reinterpret_cast<sql_crt_extvar_func>(g_create_before)(name, kind, record, length,
                                                                  group);
}
int GetVariable(sql_extvar var, void *value, unsigned char *host_type, int32_t *length) {
    if (var != kNameVariable)
        return reinterpret_cast<sql_get_extvar_func>(g_get_before)(var, value, host_type, length);
    static const char *const kNames[] = {"no name 1", "no name 2"};
    const char *text = kNames[g_name_reads++ % 2];
    std::memcpy(value, &text, sizeof text);
    *host_type = 6;
    *length = static_cast<int32_t>(std::strlen(text));
    return 0;
}

// Fetches three rows (A2, C1, A1), saves the retry point on A1, fetches the two others, then
// retries and executes again: the rows after A1 come again.
constexpr const char *kRetry = "select code, qty from tccom005 order by qty with retry";
constexpr const char *kRetryRows =
    "'A2    '|-2\n'C1    '|0\n'A1    '|3\n'B2    '|5\n'B1    '|7\nretry\n'B2    '|5\n"
    "'B1    '|7\nend 110\n";

// One run of a shape with allocation `n` of its step failing (0: none).
struct Outcome {
    std::string out;        // the rows and "end <zdb_errno>", or "<step> <zdb_errno>" at a failure
    bool injected = false;  // the n-th allocation was reached (and failed)
    int64_t counted = 0;    // the allocations the step met
};

// Runs `shape` in `session` for company 1, with the n-th allocation of its step failing.
Outcome RunShape(const Shape &shape, int session, int64_t n) {
    Outcome o;
    auto arm = [&](Step step) {
        if (step == shape.step && n > 0) al_mem_fail_nth(n);
    };
    auto disarm = [&](Step step) {
        if (step != shape.step || n <= 0) return;
        o.injected = al_mem_fail_happened() != 0;
        o.counted = al_mem_fail_counted();
        al_mem_fail_nth(0);
    };
    auto failed = [&](const char *step) {
        o.out += std::string(step) + " " + std::to_string(zdb_errno) + "\n";
    };
    Cells().clear();
    arm(Step::parse);
    SQLClassicHandle *h = sql_parse(shape.text, session, SQL_PARSE_CLASSIC);
    disarm(Step::parse);
    if (h == nullptr) {
        failed("parse");
        return o;
    }
    // Fetches rows until `count` are delivered (-1: to the end); false after a failure.
    auto fetch = [&](int count) {
        for (int i = 0; count < 0 || i < count; ++i) {
            Cells().clear();
            if (sql_fetch(h) != 0) {
                if (zdb_errno == 110 || zdb_errno == 111) {
                    o.out += "end " + std::to_string(zdb_errno) + "\n";
                    return true;
                }
                failed("fetch");
                return false;
            }
            o.out += Cells() + "\n";
        }
        return true;
    };
    auto close = [&] {
        arm(Step::close);
        const int rc = sql_close(h);
        disarm(Step::close);
        if (rc != 0) failed("close");
    };
    arm(Step::exec);
    const int exec = sql_exec(h, 1);
    disarm(Step::exec);
    if (exec != 0) {
        failed("exec");
        close();
        return o;
    }
    bool ok = true;
    if (std::string(shape.rows) == "done\n") {
        o.out += "done\n";
        close();
        return o;
    }
    if (shape.step == Step::reexec) {
        // A first execution fetches one row; the second runs the statement again.
        ok = fetch(1);
        o.out.clear();
        arm(Step::reexec);
        const int again = sql_exec(h, 1);
        disarm(Step::reexec);
        if (ok && again != 0) {
            failed("reexec");
            ok = false;
        }
    }
    if (ok && shape.step == Step::retry) {
        ok = fetch(3) && sql_save_rpoint(h) == 0 && fetch(2);
        if (ok) {
            arm(Step::retry);
            if (sql_retry(h) != 0) {
                failed("retry");
                ok = false;
            } else if (sql_exec(h, 1) != 0) {
                failed("retry");
                ok = false;
            } else {
                o.out += "retry\n";
                ok = fetch(-1);
            }
            disarm(Step::retry);
        }
    } else if (ok) {
        arm(Step::fetch);
        ok = fetch(-1);
        disarm(Step::fetch);
    }
    close();
    return o;
}

// Whether `out`, from a run whose step met a failing allocation, is a clean end: all of the
// shape's rows, or whole lines of them followed by "<step> 501" (a fetch inside a retry step
// names the fetch).
bool CleanEnd(const std::string &out, const Shape &shape) {
    const std::string rows = shape.rows;
    if (out == rows) return true;
    const size_t last = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
    const size_t from = last == std::string::npos ? 0 : last + 1;
    const std::string failure = out.substr(from);
    if (failure != std::string(StepName(shape.step)) + " 501\n" && failure != "fetch 501\n")
        return false;
    return rows.compare(0, from, out, 0, from) == 0;
}

// In the program: sweeps every shape in `session`: a clean run first, then n = 1, 2, ... Prints a
// line "FAULT <label> n=<n>: ..." for each run that did not end cleanly, for a memory group left
// behind or grown, for a statement that did not give its rows afterwards, and for a step that met
// allocations when it should meet none, then "<label>: n 1..<last>" with the first n that the
// step did not reach.
void Sweep(int session, const std::vector<Shape> &shapes) {
    for (const Shape &shape : shapes) {
        const Outcome first = RunShape(shape, session, 0);
        if (first.out != shape.rows) {
            std::printf("FAULT %s clean run:\n%s", shape.label, first.out.c_str());
            continue;
        }
        const int32_t groups = al_group_count();
        const int32_t used = al_group_used_size(0);
        int64_t n = 1;
        for (;; ++n) {
            const Outcome o = RunShape(shape, session, n);
            if (al_group_count() != groups || al_group_used_size(0) != used)
                std::printf("FAULT %s n=%lld: groups %d -> %d, default group %d -> %d bytes\n",
                            shape.label, static_cast<long long>(n), groups, al_group_count(), used,
                            al_group_used_size(0));
            if (shape.meets == Meets::nothing && o.counted != 0)
                std::printf("FAULT %s n=%lld: the step met %lld allocations\n", shape.label,
                            static_cast<long long>(n), static_cast<long long>(o.counted));
            if (!o.injected) {
                if (o.out != shape.rows)
                    std::printf("FAULT %s n=%lld unreached:\n%s", shape.label,
                                static_cast<long long>(n), o.out.c_str());
                break;
            }
            if (!CleanEnd(o.out, shape))
                std::printf("FAULT %s n=%lld:\n%s", shape.label, static_cast<long long>(n),
                            o.out.c_str());
            const Outcome after = RunShape(shape, session, 0);
            if (after.out != shape.rows)
                std::printf("FAULT %s n=%lld afterwards:\n%s", shape.label,
                            static_cast<long long>(n), after.out.c_str());
        }
        std::printf("%s: n 1..%lld\n", shape.label, static_cast<long long>(n));
    }
}

class ClassicAllocFailure : public TwinDriversWithPartners {
  protected:
    // Sweeps `shapes` in a program; what it printed, after checking that it ended well and found no
    // fault, that the step of every shape that meets allocations met at least one (the sweep made
    // it fail) and that the step of one that meets none ended the sweep at its first run.
    std::string SweepInProgram(const std::vector<Shape> &shapes) {
        const ChildResult r = program([&] {
            const int s = StoreWithTwins("qc_alloc_failure_e2e");
            sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(PutCell));
            g_create_before =
                sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(CreateVariable));
            g_get_before =
                sql_init_func(SQL_FUNC_GET_EXTVAR, reinterpret_cast<sql_func>(GetVariable));
            Sweep(s, shapes);
            zdb_logoff();
        });
        expect_ok(r);
        EXPECT_EQ(r.out.find("FAULT"), std::string::npos) << r.out;
        for (const Shape &shape : shapes) {
            EXPECT_NE(r.out.find(std::string(shape.label) + ": n 1.."), std::string::npos)
                << shape.label << "\n"
                << r.out;
            const bool first_only =
                r.out.find(std::string(shape.label) + ": n 1..1\n") != std::string::npos;
            EXPECT_EQ(first_only, shape.meets == Meets::nothing)
                << shape.label << (first_only ? " met no allocation\n" : " met allocations\n")
                << r.out;
        }
        return r.out;
    }
};

TEST_F(ClassicAllocFailure, ParseFailsCleanly) {
    SweepInProgram({
        {"parse one driver", kOneDriver, Step::parse, kOneDriverRows},
        {"parse two drivers", kTwoDrivers, Step::parse, kTwoDriversRows},
    });
}

// The first execution plans the statement and sends it; an UPDATE runs whole in it. A second
// execution runs the plan it keeps with a host variable's new value.
TEST_F(ClassicAllocFailure, PlanAndExecutionFailCleanly) {
    SweepInProgram({
        {"plan one driver", kOneDriver, Step::exec, kOneDriverRows},
        {"plan two drivers", kTwoDrivers, Step::exec, kTwoDriversRows},
        {"execute an update", kUpdate, Step::exec, "done\n"},
        {"execute again one driver", kOneDriverNamed, Step::reexec, kOneDriverRows},
        {"execute again two drivers", kTwoDriversNamed, Step::reexec, kTwoDriversRows},
    });
}

TEST_F(ClassicAllocFailure, FetchFailsCleanly) {
    SweepInProgram({
        {"fetch one driver", kOneDriver, Step::fetch, kOneDriverRows},
        {"fetch two drivers", kTwoDrivers, Step::fetch, kTwoDriversRows},
    });
}

TEST_F(ClassicAllocFailure, RetryFailsCleanly) {
    SweepInProgram({{"retry", kRetry, Step::retry, kRetryRows}});
}

// A close gives memory back and takes none: no allocation failure can make it fail, it lets every
// group of the statement go, and the statement runs again afterwards.
TEST_F(ClassicAllocFailure, CloseTakesNoMemory) {
    SweepInProgram({
        {"close one driver", kOneDriver, Step::close, kOneDriverRows, Meets::nothing},
        {"close two drivers", kTwoDrivers, Step::close, kTwoDriversRows, Meets::nothing},
    });
}

}  // namespace
