// One run of a query through a statement: Exec for a company, Fetch of its 100 rows and Break,
// alternating between two companies (so that every run takes the other company's execution tree
// from the parsed statement's cache), over the fake execution tree of the test support. Beside it
// SQLite runs the same rows from an in-memory table: bind of the company, step through the rows
// and reset of a statement it keeps prepared.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>

#include "bench_support.h"
#include "db/lib/sql/Statement/SQLStatement.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "support/sql_fake_tree.h"

namespace {

constexpr int kRows = 100;
const int kCompanies[2] = {100, 200};

void BM_ExecFetchBreak_Statement(benchmark::State &state) {
    sqlfake::Installed steps;
    sqlfake::Reset();
    sqlfake::Log().record = false;
    sqlfake::Statement query;
    query.usesCompnr = true;
    for (int i = 0; i < kRows; ++i) query.rows.push_back({i});
    sqlfake::Define("SELECT n FROM t", query);
    SQLStatement statement;
    if (statement.Prepare("SELECT n FROM t", 1, 0) != 0) std::abort();
    int run = 0;
    int64_t sum = 0;
    for (auto _ : state) {
        if (statement.Exec(kCompanies[run++ & 1], nullptr) != 0) std::abort();
        SQLValueStore *store = nullptr;
        statement.GetValueStoreAddr(0, &store);
        while (statement.Fetch() == 0) sum += store->GetInteger();
        statement.Break();
    }
    benchmark::DoNotOptimize(sum);
    // Two trees at most (none when an earlier round left them in the caches).
    if (sqlfake::Log().builds > 2) state.SkipWithError("the cached trees were not used");
    statement.Close();
    state.SetItemsProcessed(state.iterations() * kRows);
}

sqlite3 *Database() {
    static sqlite3 *db = [] {
        sqlite3 *d = nullptr;
        sqlite3_open(":memory:", &d);
        sqlite3_exec(d, "CREATE TABLE t(compnr INTEGER, n INTEGER)", nullptr, nullptr, nullptr);
        sqlite3_exec(d, "CREATE INDEX t_compnr ON t(compnr)", nullptr, nullptr, nullptr);
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(d, "INSERT INTO t VALUES(?1, ?2)", -1, &insert, nullptr);
        for (int compnr : kCompanies) {
            for (int i = 0; i < kRows; ++i) {
                sqlite3_bind_int(insert, 1, compnr);
                sqlite3_bind_int(insert, 2, i);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
        }
        sqlite3_finalize(insert);
        return d;
    }();
    return db;
}

void BM_BindStepReset_Sqlite(benchmark::State &state) {
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(Database(), "SELECT n FROM t WHERE compnr = ?1", -1, &stmt, nullptr) !=
        SQLITE_OK)
        std::abort();
    int run = 0;
    int64_t sum = 0;
    int rows = 0;
    for (auto _ : state) {
        sqlite3_bind_int(stmt, 1, kCompanies[run++ & 1]);
        rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            sum += sqlite3_column_int(stmt, 0);
            ++rows;
        }
        sqlite3_reset(stmt);
    }
    benchmark::DoNotOptimize(sum);
    if (rows != kRows) state.SkipWithError("SQLite did not give every row");
    sqlite3_finalize(stmt);
    state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_ExecFetchBreak_Statement);
BENCHMARK(BM_BindStepReset_Sqlite);

ZDB_BENCH_MAIN({"BM_ExecFetchBreak_Statement", "BM_BindStepReset_Sqlite"})
