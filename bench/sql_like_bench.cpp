// The per-row evaluation of name LIKE 'a%b_' in the library (a constant pattern, compiled once at
// Bind) over 10^6 texts held in a value store, beside SQLite evaluating the same predicate row by
// row (sqlite3_step over an in-memory table of the same texts, counting the rows that pass, with
// its own LIKE made case-sensitive so that its rules equal ours on these texts).
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

// Texts of 3 to 6 letters "a" to "j", drawn from a fixed sequence; about one in 100 matches.
const std::vector<std::string> &Names() {
    static std::vector<std::string> names;
    if (names.empty()) {
        const int n = zdbbench::workload(1000000, 10000);
        uint32_t x = 12345;
        for (int i = 0; i < n; ++i) {
            x = x * 1664525u + 1013904223u;
            std::string s(3 + (x >> 28) % 4, 'a');
            uint32_t y = x;
            for (char &c : s) {
                y = y * 1103515245u + 12345u;
                c = static_cast<char>('a' + (y >> 24) % 10);
            }
            names.push_back(s);
        }
    }
    return names;
}

const char kPattern[] = "a%b_";

void BM_Like_Zdb(benchmark::State &state) {
    const std::vector<std::string> &names = Names();
    const SQLColumnDescriptor text(nullptr, ZSQL_STRING, 6, 0, 3, 2, 1);
    SQLRSSCLike like(new SQLRSSCColumnRef(text, 0, 0),
                     new SQLRSSCStringConst(static_cast<int>(sizeof kPattern - 1), kPattern),
                     nullptr, 1);
    SQLValueStore name;
    SQLRSPrepareContext context;
    context.bindStack.Push(
        new SQLValueStore *[1] { &name }, 1);
    like.Bind(&context);
    int64_t passed = 0;
    for (auto _ : state) {
        passed = 0;
        for (const std::string &s : names) {
            name.SetString(static_cast<int>(s.size()), s.data());
            if (like.Evaluate() == SQL_TRUE) ++passed;
        }
        benchmark::DoNotOptimize(passed);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
    state.counters["passed"] = static_cast<double>(passed);
}

void BM_Like_Sqlite(benchmark::State &state) {
    const std::vector<std::string> &names = Names();
    sqlite3 *raw = nullptr;
    sqlite3_open(":memory:", &raw);
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> db(raw, sqlite3_close);
    sqlite3_exec(raw, "PRAGMA case_sensitive_like = ON; CREATE TABLE t(name TEXT); BEGIN", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(raw, "INSERT INTO t VALUES(?)", -1, &insert, nullptr);
    for (const std::string &s : names) {
        sqlite3_bind_text(insert, 1, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt *query = nullptr;
    if (sqlite3_prepare_v2(raw, "SELECT count(*) FROM t WHERE name LIKE 'a%b_'", -1, &query,
                           nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(raw));
        return;
    }
    int64_t passed = 0;
    for (auto _ : state) {
        if (sqlite3_step(query) == SQLITE_ROW) passed = sqlite3_column_int64(query, 0);
        sqlite3_reset(query);
        benchmark::DoNotOptimize(passed);
    }
    sqlite3_finalize(query);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
    state.counters["passed"] = static_cast<double>(passed);
}

}  // namespace

BENCHMARK(BM_Like_Zdb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Like_Sqlite)->Unit(benchmark::kMillisecond);

ZDB_BENCH_MAIN({"BM_Like_Zdb", "BM_Like_Sqlite"})
