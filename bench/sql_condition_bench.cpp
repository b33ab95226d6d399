// The per-row evaluation of a condition in the library, a comparison AND a comparison over two
// INTEGER columns held in value stores, beside SQLite evaluating the same predicate row by row
// (sqlite3_step over an in-memory table of the same 10^6 rows, counting the rows that pass).
#include <sqlite3.h>

#include <memory>
#include <random>
#include <vector>

#include "bench_support.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

struct Rows {
    std::vector<int> a, b;
};

const Rows &TheRows() {
    static Rows rows;
    if (rows.a.empty()) {
        const int n = zdbbench::workload(1000000, 10000);
        std::mt19937 random(21);
        for (int i = 0; i < n; ++i) {
            rows.a.push_back(static_cast<int>(random() % 10));
            rows.b.push_back(static_cast<int>(random() % 1000));
        }
    }
    return rows;
}

pSQLRSSCValueExprList *One(SQLRSSCValueExpr *e) {
    auto *list = new pSQLRSSCValueExprList();
    list->Append(e);
    return list;
}

// a = 3 AND b > 500, bound to the two stores of the row.
void BM_Condition_Zdb(benchmark::State &state) {
    const Rows &rows = TheRows();
    const SQLColumnDescriptor integer(nullptr, ZSQL_INTEGER, 0, 0, 1, 2, 1);
    auto *operands = new pSQLRSSCSearchCondList();
    operands->Append(new SQLRSSCComparison(One(new SQLRSSCColumnRef(integer, 0, 0)), 0,
                                           One(new SQLRSSCIntegerConst(3))));
    operands->Append(new SQLRSSCComparison(One(new SQLRSSCColumnRef(integer, 0, 1)), 3,
                                           One(new SQLRSSCIntegerConst(500))));
    std::unique_ptr<SQLRSSCSearchCond> condition(new SQLRSSCAnd(operands));
    SQLValueStore a, b;
    SQLRSPrepareContext context;
    context.bindStack.Push(
        new SQLValueStore *[2] { &a, &b }, 2);
    condition->Bind(&context);
    int64_t passed = 0;
    for (auto _ : state) {
        passed = 0;
        for (size_t i = 0; i < rows.a.size(); ++i) {
            a.SetInteger(rows.a[i]);
            b.SetInteger(rows.b[i]);
            if (condition->Evaluate() == SQL_TRUE) ++passed;
        }
        benchmark::DoNotOptimize(passed);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.a.size()));
    state.counters["passed"] = static_cast<double>(passed);
}

void BM_Condition_Sqlite(benchmark::State &state) {
    const Rows &rows = TheRows();
    sqlite3 *raw = nullptr;
    sqlite3_open(":memory:", &raw);
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> db(raw, sqlite3_close);
    sqlite3_exec(raw, "CREATE TABLE t(a INTEGER, b INTEGER); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(raw, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
    for (size_t i = 0; i < rows.a.size(); ++i) {
        sqlite3_bind_int(insert, 1, rows.a[i]);
        sqlite3_bind_int(insert, 2, rows.b[i]);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt *query = nullptr;
    if (sqlite3_prepare_v2(raw, "SELECT count(*) FROM t WHERE a = 3 AND b > 500", -1, &query,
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
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.a.size()));
    state.counters["passed"] = static_cast<double>(passed);
}

}  // namespace

BENCHMARK(BM_Condition_Zdb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Condition_Sqlite)->Unit(benchmark::kMillisecond);

ZDB_BENCH_MAIN({"BM_Condition_Zdb", "BM_Condition_Sqlite"})
