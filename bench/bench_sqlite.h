// The SQLite side that several benchmarks share: an in-memory database made from a schema, and
// the timing of a counting query over rows loaded into it.
#ifndef BENCH_BENCH_SQLITE_H
#define BENCH_BENCH_SQLITE_H

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace zdbbench {

// An in-memory database with `schema` (any SQL) run in it; the caller closes it with
// sqlite3_close. An error of the schema is not reported: the statements that need it fail later.
inline sqlite3 *open_sqlite_memory(const char *schema) {
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
    return db;
}

// Times `query` (one row, a count in column 0) once per iteration over a fresh in-memory database
// made with `schema` and filled in one transaction by `insert` run `rows` times, with
// `bind(statement, i)` binding row i's values before each step. Records `rows` items per
// iteration and the last count as the counter "passed"; skips with SQLite's message when the
// query does not prepare.
inline void time_sqlite_count(benchmark::State &state, const char *schema, const char *insert,
                              size_t rows, const std::function<void(sqlite3_stmt *, size_t)> &bind,
                              const char *query) {
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> db(open_sqlite_memory(schema), sqlite3_close);
    sqlite3 *raw = db.get();
    sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *add = nullptr;
    sqlite3_prepare_v2(raw, insert, -1, &add, nullptr);
    for (size_t i = 0; i < rows; ++i) {
        bind(add, i);
        sqlite3_step(add);
        sqlite3_reset(add);
    }
    sqlite3_finalize(add);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt *count = nullptr;
    if (sqlite3_prepare_v2(raw, query, -1, &count, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(raw));
        return;
    }
    int64_t passed = 0;
    for (auto _ : state) {
        if (sqlite3_step(count) == SQLITE_ROW) passed = sqlite3_column_int64(count, 0);
        sqlite3_reset(count);
        benchmark::DoNotOptimize(passed);
    }
    sqlite3_finalize(count);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows));
    state.counters["passed"] = static_cast<double>(passed);
}

}  // namespace zdbbench

#endif
