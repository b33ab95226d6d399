// How the analysis of long statements and role conditions grows with their length: each size is
// timed, and after the run the growth exponent between consecutive sizes is printed
// (log(t2 / t1) / log(n2 / n1); 1 is linear). Each benchmark is paired with SQLite preparing a
// statement of as many terms.
//
//   BM_Ours_JoinChain/N       sql_parse + sql_close of "SELECT t0.id FROM tcfet001 t0 JOIN
//                             tcfet001 t1 ON t1.id = t0.id JOIN ... WHERE t0.id > k": N joins,
//                             each text new (k counts up); N = 250, 500, 1,000, 2,000
//   BM_Sqlite_JoinChain/N     sqlite3_prepare_v2 + sqlite3_finalize of "SELECT id FROM t WHERE id
//                             IN (0, 1, ..., N - 1)" (SQLite joins at most 64 tables)
//   BM_Ours_RoleTree/N        the role-condition parser over N comparisons joined by AND as a
//                             balanced tree of parentheses (accepted whole, one AND of N operands);
//                             N = 1,000 to 8,000
//   BM_Sqlite_RoleTree/N      sqlite3_prepare_v2 + sqlite3_finalize of "SELECT id FROM t WHERE "
//                             and the same condition
//   BM_Ours_RoleChain/N       the role-condition parser over N comparisons in one flat AND chain:
//                             past 1,001 terms the parse stops at the 1,000-operator bound
//   BM_Sqlite_RoleChain/N     SQLite preparing the same flat chain (its own depth limit is 1,000
//                             terms deep for a left-deep chain, so it too refuses past it)
//
//   build/bench/sql_chain_growth_bench --benchmark_repetitions=3
//       --benchmark_report_aggregates_only=true
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_driver.h"
#include "bench_sqlite.h"
#include "bench_support.h"
#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Statement/SQLRoleCondition.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "zdb_sql.h"

namespace {

// The FROM clause and ON conditions of a chain of `joins` joins.
std::string JoinChain(int joins) {
    std::string text = "SELECT t0.id FROM tcfet001 t0";
    for (int i = 1; i <= joins; ++i) {
        const std::string t = "t" + std::to_string(i);
        text += " JOIN tcfet001 " + t + " ON " + t + ".id = t" + std::to_string(i - 1) + ".id";
    }
    return text;
}

// `terms` comparisons "qty = <i>" joined by AND: as a balanced tree of parentheses, or flat.
std::string Terms(int from, int count, bool balanced) {
    if (count == 1) return "qty = " + std::to_string(from);
    if (!balanced) {
        std::string text = "qty = " + std::to_string(from);
        for (int i = 1; i < count; ++i) text += " AND qty = " + std::to_string(from + i);
        return text;
    }
    const int half = count / 2;
    return "(" + Terms(from, half, true) + " AND " + Terms(from + half, count - half, true) + ")";
}

// The driver installation with its session: sql_parse reads the dictionary through it.
struct Session {
    std::string error;
    int session = 0;
    Session() {
        error = zdbbench::start_driver_session("sql_chain_growth_bench", session);
        if (error.empty()) zdbbench::install_fet_host_callbacks();
    }
};

void BM_Ours_JoinChain(benchmark::State &state) {
    Session *s = zdbbench::made_once<Session>(state);
    if (s == nullptr) return;
    const std::string chain = JoinChain(static_cast<int>(state.range(0)));
    static long k = 0;
    for (auto _ : state) {
        const std::string text = chain + " WHERE t0.id > " + std::to_string(++k);
        SQLClassicHandle *h = sql_parse(text.c_str(), s->session, 0);
        if (h == nullptr) {
            state.SkipWithError(zdbbench::failed("sql_parse").c_str());
            return;
        }
        sql_close(h);
    }
}

void SqlitePrepare(benchmark::State &state, const std::string &text) {
    static sqlite3 *db = zdbbench::open_sqlite_memory("CREATE TABLE t(id INTEGER, qty INTEGER)");
    for (auto _ : state) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &st, nullptr);
        sqlite3_finalize(st);
    }
}

void BM_Sqlite_JoinChain(benchmark::State &state) {
    std::string text = "SELECT id FROM t WHERE id IN (0";
    for (int i = 1; i < state.range(0); ++i) text += ", " + std::to_string(i);
    SqlitePrepare(state, text + ")");
}

// Parses `text` as a role condition of tcfet001 once per iteration (a refusal counts as a parse).
void RoleParse(benchmark::State &state, const std::string &text) {
    Session *s = zdbbench::made_once<Session>(state);
    if (s == nullptr) return;
    SQLVTTable table(SQLStrDup("tcfet001"), nullptr);
    SQLParameter language(ZSQL_INTEGER);
    for (auto _ : state) {
        try {
            std::unique_ptr<SQLVTSCSearchCond> c(
                ParseRoleCondition(&language, text.c_str(), &table, nullptr));
            benchmark::DoNotOptimize(c.get());
        } catch (const SQLException &) {
        }
    }
}

void BM_Ours_RoleTree(benchmark::State &state) {
    RoleParse(state, Terms(0, static_cast<int>(state.range(0)), true));
}
void BM_Sqlite_RoleTree(benchmark::State &state) {
    SqlitePrepare(state,
                  "SELECT id FROM t WHERE " + Terms(0, static_cast<int>(state.range(0)), true));
}
void BM_Ours_RoleChain(benchmark::State &state) {
    RoleParse(state, Terms(0, static_cast<int>(state.range(0)), false));
}
void BM_Sqlite_RoleChain(benchmark::State &state) {
    SqlitePrepare(state,
                  "SELECT id FROM t WHERE " + Terms(0, static_cast<int>(state.range(0)), false));
}

const int kJoinSizes[] = {250, 500, 1000, 2000};
const int kRoleSizes[] = {1000, 2000, 4000, 8000};

void JoinSizes(benchmark::internal::Benchmark *b) {
    for (int n : kJoinSizes) b->Arg(zdbbench::workload(n, n / 50));
}
void RoleSizes(benchmark::internal::Benchmark *b) {
    for (int n : kRoleSizes) b->Arg(zdbbench::workload(n, n / 100));
}

BENCHMARK(BM_Ours_JoinChain)->Apply(JoinSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_JoinChain)->Apply(JoinSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_RoleTree)->Apply(RoleSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_RoleTree)->Apply(RoleSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_RoleChain)->Apply(RoleSizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_RoleChain)->Apply(RoleSizes)->Unit(benchmark::kMillisecond);

// The growth exponent between consecutive sizes of each of our benchmarks.
void PrintGrowth(const zdbbench::RatioReporter &r) {
    std::map<std::string, std::map<int, double>> series;
    for (const auto &entry : r.ns) {
        const std::string base = zdbbench::base_name(entry.first);
        const size_t slash = base.rfind('/');
        const double *ns = zdbbench::result_ns(r, base);  // the median over repetitions
        if (slash == std::string::npos || ns == nullptr) continue;
        series[base.substr(0, slash)][std::stoi(base.substr(slash + 1))] = *ns;
    }
    std::printf("\n%-22s %8s %14s %10s\n", "benchmark", "n", "ns", "exponent");
    for (const auto &[name, sizes] : series) {
        const std::pair<const int, double> *previous = nullptr;
        for (const auto &entry : sizes) {
            if (previous == nullptr || previous->second <= 0) {
                std::printf("%-22s %8d %14.0f %10s\n", name.c_str(), entry.first, entry.second, "");
            } else {
                const double exponent =
                    std::log(entry.second / previous->second) /
                    std::log(static_cast<double>(entry.first) / previous->first);
                std::printf("%-22s %8d %14.0f %10.2f\n", name.c_str(), entry.first, entry.second,
                            exponent);
            }
            previous = &entry;
        }
    }
    std::printf("(exponent: log(t2 / t1) / log(n2 / n1) against the size before; 1 is linear)\n");
}

}  // namespace

int main(int argc, char **argv) {
    const std::string dir = zdbbench::root();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    zdbbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    zdbbench::print_ratios(reporter, {{"BM_Ours_JoinChain", "BM_Sqlite_JoinChain"},
                                      {"BM_Ours_RoleTree", "BM_Sqlite_RoleTree"},
                                      {"BM_Ours_RoleChain", "BM_Sqlite_RoleChain"}});
    PrintGrowth(reporter);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return reporter.failed ? 1 : 0;
}
