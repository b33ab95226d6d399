// The per-row evaluation of name LIKE 'a%b_' in the library (a constant pattern, compiled once at
// Bind) over 10^6 texts held in a value store, beside SQLite evaluating the same predicate row by
// row (sqlite3_step over an in-memory table of the same texts, counting the rows that pass, with
// its own LIKE made case-sensitive so that its rules equal ours on these texts).
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_sqlite.h"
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
    zdbbench::time_sqlite_count(
        state, "PRAGMA case_sensitive_like = ON; CREATE TABLE t(name TEXT)",
        "INSERT INTO t VALUES(?)", names.size(),
        [&](sqlite3_stmt *insert, size_t i) {
            sqlite3_bind_text(insert, 1, names[i].data(), static_cast<int>(names[i].size()),
                              SQLITE_STATIC);
        },
        "SELECT count(*) FROM t WHERE name LIKE 'a%b_'");
}

}  // namespace

BENCHMARK(BM_Like_Zdb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Like_Sqlite)->Unit(benchmark::kMillisecond);

ZDB_BENCH_MAIN({"BM_Like_Zdb", "BM_Like_Sqlite"})
