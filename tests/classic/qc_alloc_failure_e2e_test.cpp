// Allocation failures in the life of classic statements, run end to end through the exported SQL
// functions against our driver: for each statement and each step of its life (parse, the first
// execution that plans it on one driver or on two, a second execution, the fetches, a retry, the
// close), the step runs with the n-th allocation of the memory groups failing, for n = 1, 2, ...
// until the step runs through without reaching the n-th. Each such run must end cleanly: the step
// either absorbs the failure and the statement gives all its rows, or it fails with 501 after a
// whole prefix of them; the close lets every memory group of the statement go; and the statement
// then gives its rows again.
//
// tccom005 holds HostRows (company 1: A1 name 'b' qty 3, A2 'a' -2, B1 'ab' 7, B2 'a' 5, C1 ''
// 0) with informix1, tccom007 ThirdRows (T1 'z', T2 'ab', T3 'a', T4 'a', T5 'none', T6 'b') with
// informix2.
#include <gtest/gtest.h>

#include <cstdio>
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

// A statement, the step that runs with the failure, and what the whole run gives: one line per row
// ('|' between the columns), then "end <zdb_errno>"; "done" for a statement that is no SELECT.
// With `allocates` the step must meet at least one allocation, so that the sweep tries something.
struct Shape {
    const char *label;
    const char *text;
    Step step;
    const char *rows;
    bool allocates = true;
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
// behind or grown, and for a statement that did not give its rows afterwards, then "<label>: n
// 1..<last>" with the first n that the step did not reach.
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
    // Sweeps `shapes` in a program; what it printed, after checking that it ended well, found no
    // fault, and that the step of every shape that `allocates` met at least one allocation.
    std::string SweepInProgram(const std::vector<Shape> &shapes) {
        const ChildResult r = program([&] {
            const int s = StoreWithTwins("qc_alloc_failure_e2e");
            sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(PutCell));
            Sweep(s, shapes);
            zdb_logoff();
        });
        expect_ok(r);
        EXPECT_EQ(r.out.find("FAULT"), std::string::npos) << r.out;
        for (const Shape &shape : shapes) {
            EXPECT_NE(r.out.find(std::string(shape.label) + ": n 1.."), std::string::npos)
                << shape.label << "\n"
                << r.out;
            if (shape.allocates) {
                EXPECT_EQ(r.out.find(std::string(shape.label) + ": n 1..1\n"), std::string::npos)
                    << shape.label << " met no allocation\n"
                    << r.out;
            }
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
// execution runs the plan it keeps.
TEST_F(ClassicAllocFailure, PlanAndExecutionFailCleanly) {
    SweepInProgram({
        {"plan one driver", kOneDriver, Step::exec, kOneDriverRows},
        {"plan two drivers", kTwoDrivers, Step::exec, kTwoDriversRows},
        {"execute an update", kUpdate, Step::exec, "done\n"},
        {"execute again one driver", kOneDriver, Step::reexec, kOneDriverRows, false},
        {"execute again two drivers", kTwoDrivers, Step::reexec, kTwoDriversRows, false},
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

TEST_F(ClassicAllocFailure, CloseFailsCleanly) {
    SweepInProgram({
        {"close one driver", kOneDriver, Step::close, kOneDriverRows, false},
        {"close two drivers", kTwoDrivers, Step::close, kTwoDriversRows, false},
    });
}

}  // namespace
