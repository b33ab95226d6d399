// How the analysis of long statements and role conditions grows with their length: each size is
// timed, and after the run the growth exponent of each family is printed (between neighbouring
// sizes and between the smallest and the largest: log(t2 / t1) / log(n2 / n1); 1 is linear). Each
// benchmark is paired with SQLite preparing a statement of as many terms. Every pass is timed
// alone (the text is built outside it): wall-clock, or with ZDB_BENCH_CPU=1 the processor time
// of the program.
//
//   BM_Ours_JoinChain/N       sql_parse + sql_close of "SELECT t0.id FROM tcfet001 t0 JOIN
//                             tcfet001 t1 ON t1.id = t0.id JOIN ... WHERE t0.id > k": N joins,
//                             each text new (k counts up); N = 250, 500, 1,000, 2,000
//   BM_Sqlite_JoinChain/N     sqlite3_prepare_v2 + sqlite3_finalize of "SELECT id FROM t WHERE id
//                             IN (0, 1, ..., N - 1)" (SQLite joins at most 64 tables)
//   BM_Ours_CommaList/N       the same of "SELECT t0.id FROM tcfet001 t0, tcfet001 t1, ...,
//                             tcfet001 tN-1 WHERE t0.id > k"; N = 2,000 to 16,000
//   BM_Ours_SelectList/N      "SELECT id, qty, id, qty, ... FROM tcfet001 WHERE id > k", N items;
//                             N = 5,000 to 40,000
//   BM_Ours_SelectBound/N     the same select list through the statement interface, each item
//                             an expression with a parameter and an output variable ("SELECT id +
//                             CAST(:p0 AS INTEGER) :v0, qty + CAST(:p1 AS INTEGER) :v1, ... FROM
//                             tcfet001 WHERE id > k"): sql_parse, sql_bind_input of every
//                             parameter and sql_sel_bind of every output variable by name,
//                             sql_exec (which builds and optimises the execution tree) and
//                             sql_close; no fetch, since our driver's SQLite returns at most 2,000
//                             columns; N = 5,000 to 40,000
//   BM_Ours_OrderBy/N         "SELECT id c0, qty c1, ... FROM tcfet001 WHERE id > k ORDER BY c0,
//                             c1, ...": N items, each a key by its name; N = 2,500 to 20,000
//   BM_Sqlite_CommaList/N, BM_Sqlite_SelectList/N, BM_Sqlite_SelectBound/N, BM_Sqlite_OrderBy/N
//                             SQLite preparing the IN list of as many terms (2N for ORDER BY):
//                             it joins at most 64 tables and takes at most 2,000 result columns
//                             and ORDER BY terms
//   BM_Ours_Case/N            "SELECT CASE WHEN qty = 0 THEN 0 WHEN qty = 1 THEN 1 ... ELSE 0 END
//                             :tcfet001.qty FROM tcfet001 WHERE id > k", N WHEN parts; N = 5,000
//                             to 40,000
//   BM_Sqlite_Case/N          SQLite preparing the same CASE over a table t(id, qty)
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
//   ZDB_BENCH_CPU=1 build/bench/sql_chain_growth_bench --benchmark_repetitions=3
//       --benchmark_report_aggregates_only=true
#include <sqlite3.h>

#include <initializer_list>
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

// Runs `pass` once per iteration, each pass timed by a PassTimer.
template <typename Pass>
void Timed(benchmark::State &state, Pass pass) {
    for (auto _ : state) {
        zdbbench::PassTimer timer;
        pass();
        state.SetIterationTime(timer.seconds());
    }
}

// sql_parse + sql_close of `head` + `where` + k + `tail`, k counting up so that each text is new
// (the statement cache does not answer).
void OursParse(benchmark::State &state, const std::string &head, const std::string &where,
               const std::string &tail = "") {
    Session *s = zdbbench::made_once<Session>(state);
    if (s == nullptr) return;
    static long k = 0;
    std::string text;
    for (auto _ : state) {
        text = head + where + std::to_string(++k) + tail;
        zdbbench::PassTimer timer;
        SQLClassicHandle *h = sql_parse(text.c_str(), s->session, 0);
        if (h == nullptr) {
            state.SkipWithError(zdbbench::failed("sql_parse").c_str());
            return;
        }
        sql_close(h);
        state.SetIterationTime(timer.seconds());
    }
}

// `count` items item(0) .. item(count - 1) separated by ", ".
template <typename Item>
std::string Items(int count, Item item) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ", ";
        text += item(i);
    }
    return text;
}

// A searched CASE of `whens` WHEN parts comparing qty with 0, 1, ... and giving that number.
std::string CaseChain(int whens) {
    std::string text = "CASE";
    for (int i = 0; i < whens; ++i)
        text += " WHEN qty = " + std::to_string(i) + " THEN " + std::to_string(i);
    return text + " ELSE 0 END";
}

void BM_Ours_JoinChain(benchmark::State &state) {
    OursParse(state, JoinChain(static_cast<int>(state.range(0))), " WHERE t0.id > ");
}

void BM_Ours_CommaList(benchmark::State &state) {
    OursParse(state,
              "SELECT t0.id FROM " + Items(static_cast<int>(state.range(0)),
                                           [](int i) { return "tcfet001 t" + std::to_string(i); }),
              " WHERE t0.id > ");
}

void BM_Ours_SelectList(benchmark::State &state) {
    OursParse(state,
              "SELECT " +
                  Items(static_cast<int>(state.range(0)),
                        [](int i) { return std::string(i % 2 == 0 ? "id" : "qty"); }) +
                  " FROM tcfet001",
              " WHERE id > ");
}

void BM_Ours_SelectBound(benchmark::State &state) {
    Session *s = zdbbench::made_once<Session>(state);
    if (s == nullptr) return;
    const int n = static_cast<int>(state.range(0));
    std::vector<std::string> parameters, variables;
    for (int i = 0; i < n; ++i) {
        parameters.push_back("p" + std::to_string(i));
        variables.push_back("v" + std::to_string(i));
    }
    const std::string head = "SELECT " +
                             Items(n,
                                   [&](int i) {
                                       return std::string(i % 2 == 0 ? "id" : "qty") +
                                              " + CAST(:" + parameters[i] +
                                              " AS INTEGER) :" + variables[i];
                                   }) +
                             " FROM tcfet001 WHERE id > ";
    static long k = 0;
    for (auto _ : state) {
        const std::string text = head + std::to_string(++k);
        zdbbench::PassTimer timer;
        SQLClassicHandle *h = sql_parse(text.c_str(), s->session, 0);
        if (h == nullptr) {
            state.SkipWithError(zdbbench::failed("sql_parse").c_str());
            return;
        }
        const char *step = nullptr;  // the step that failed
        for (int i = 0; i < n && step == nullptr; ++i) {
            int32_t value = i;
            if (sql_bind_input(h, parameters[i].c_str(), 3, 4, &value) != 0)
                step = "sql_bind_input";
            else if (sql_sel_bind(h, variables[i].c_str(), static_cast<sql_extvar>(i + 1)) != 0)
                step = "sql_sel_bind";
        }
        if (step == nullptr && sql_exec(h, 1) != 0) step = "sql_exec";
        const std::string error = step != nullptr ? zdbbench::failed(step) : "";
        sql_close(h);
        state.SetIterationTime(timer.seconds());
        if (step != nullptr) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
}

void BM_Ours_OrderBy(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    OursParse(
        state,
        "SELECT " +
            Items(n,
                  [](int i) {
                      return std::string(i % 2 == 0 ? "id" : "qty") + " c" + std::to_string(i);
                  }) +
            " FROM tcfet001",
        " WHERE id > ", " ORDER BY " + Items(n, [](int i) { return "c" + std::to_string(i); }));
}

void BM_Ours_Case(benchmark::State &state) {
    OursParse(
        state,
        "SELECT " + CaseChain(static_cast<int>(state.range(0))) + " :tcfet001.qty FROM tcfet001",
        " WHERE id > ");
}

// SQLite preparing `text` once per iteration (a refusal counts as a prepare).
void SqlitePrepare(benchmark::State &state, const std::string &text) {
    static sqlite3 *db = zdbbench::open_sqlite_memory("CREATE TABLE t(id INTEGER, qty INTEGER)");
    Timed(state, [&] {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &st, nullptr);
        sqlite3_finalize(st);
    });
}

// SQLite preparing "SELECT id FROM t WHERE id IN (0, 1, ..., terms - 1)".
void SqliteInList(benchmark::State &state, int terms) {
    SqlitePrepare(state, "SELECT id FROM t WHERE id IN (" +
                             Items(terms, [](int i) { return std::to_string(i); }) + ")");
}

void BM_Sqlite_JoinChain(benchmark::State &state) {
    SqliteInList(state, static_cast<int>(state.range(0)));
}
void BM_Sqlite_CommaList(benchmark::State &state) {
    SqliteInList(state, static_cast<int>(state.range(0)));
}
void BM_Sqlite_SelectList(benchmark::State &state) {
    SqliteInList(state, static_cast<int>(state.range(0)));
}
void BM_Sqlite_SelectBound(benchmark::State &state) {
    SqliteInList(state, static_cast<int>(state.range(0)));
}
void BM_Sqlite_OrderBy(benchmark::State &state) {
    SqliteInList(state, 2 * static_cast<int>(state.range(0)));
}
void BM_Sqlite_Case(benchmark::State &state) {
    SqlitePrepare(state, "SELECT " + CaseChain(static_cast<int>(state.range(0))) + " FROM t");
}

// Parses `text` as a role condition of tcfet001 once per iteration (a refusal counts as a parse).
void RoleParse(benchmark::State &state, const std::string &text) {
    Session *s = zdbbench::made_once<Session>(state);
    if (s == nullptr) return;
    SQLVTTable table(SQLStrDup("tcfet001"), nullptr);
    SQLParameter language(ZSQL_INTEGER);
    Timed(state, [&] {
        try {
            std::unique_ptr<SQLVTSCSearchCond> c(
                ParseRoleCondition(&language, text.c_str(), &table, nullptr));
            benchmark::DoNotOptimize(c.get());
        } catch (const SQLException &) {
        }
    });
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

// Each family's sizes; a smoke run takes the size divided by `smoke`.
void Sizes(benchmark::internal::Benchmark *b, std::initializer_list<int> sizes, int smoke) {
    for (int n : sizes) b->Arg(zdbbench::workload(n, n / smoke));
    b->Unit(benchmark::kMillisecond)->UseManualTime();
}
void JoinSizes(benchmark::internal::Benchmark *b) {
    Sizes(b, {250, 500, 1000, 2000}, 50);
}
void CommaSizes(benchmark::internal::Benchmark *b) {
    Sizes(b, {2000, 4000, 8000, 16000}, 200);
}
void ListSizes(benchmark::internal::Benchmark *b) {
    Sizes(b, {5000, 10000, 20000, 40000}, 500);
}
void OrderSizes(benchmark::internal::Benchmark *b) {
    Sizes(b, {2500, 5000, 10000, 20000}, 250);
}
void RoleSizes(benchmark::internal::Benchmark *b) {
    Sizes(b, {1000, 2000, 4000, 8000}, 100);
}

BENCHMARK(BM_Ours_JoinChain)->Apply(JoinSizes);
BENCHMARK(BM_Sqlite_JoinChain)->Apply(JoinSizes);
BENCHMARK(BM_Ours_CommaList)->Apply(CommaSizes);
BENCHMARK(BM_Sqlite_CommaList)->Apply(CommaSizes);
BENCHMARK(BM_Ours_SelectList)->Apply(ListSizes);
BENCHMARK(BM_Sqlite_SelectList)->Apply(ListSizes);
BENCHMARK(BM_Ours_SelectBound)->Apply(ListSizes);
BENCHMARK(BM_Sqlite_SelectBound)->Apply(ListSizes);
BENCHMARK(BM_Ours_OrderBy)->Apply(OrderSizes);
BENCHMARK(BM_Sqlite_OrderBy)->Apply(OrderSizes);
BENCHMARK(BM_Ours_Case)->Apply(ListSizes);
BENCHMARK(BM_Sqlite_Case)->Apply(ListSizes);
BENCHMARK(BM_Ours_RoleTree)->Apply(RoleSizes);
BENCHMARK(BM_Sqlite_RoleTree)->Apply(RoleSizes);
BENCHMARK(BM_Ours_RoleChain)->Apply(RoleSizes);
BENCHMARK(BM_Sqlite_RoleChain)->Apply(RoleSizes);

}  // namespace

int main(int argc, char **argv) {
    return zdbbench::run(argc, argv,
                         {{"BM_Ours_JoinChain", "BM_Sqlite_JoinChain"},
                          {"BM_Ours_CommaList", "BM_Sqlite_CommaList"},
                          {"BM_Ours_SelectList", "BM_Sqlite_SelectList"},
                          {"BM_Ours_SelectBound", "BM_Sqlite_SelectBound"},
                          {"BM_Ours_OrderBy", "BM_Sqlite_OrderBy"},
                          {"BM_Ours_Case", "BM_Sqlite_Case"},
                          {"BM_Ours_RoleTree", "BM_Sqlite_RoleTree"},
                          {"BM_Ours_RoleChain", "BM_Sqlite_RoleChain"}},
                         {"BM_Ours_", "BM_Sqlite_"});
}
