// The per-row evaluation of a condition in the library, a comparison AND a comparison over two
// INTEGER columns held in value stores, beside SQLite evaluating the same predicate row by row
// (sqlite3_step over an in-memory table of the same 10^6 rows, counting the rows that pass).
#include <sqlite3.h>

#include <memory>
#include <random>
#include <vector>

#include "bench_sqlite.h"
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
    zdbbench::time_sqlite_count(
        state, "CREATE TABLE t(a INTEGER, b INTEGER)", "INSERT INTO t VALUES(?, ?)", rows.a.size(),
        [&](sqlite3_stmt *insert, size_t i) {
            sqlite3_bind_int(insert, 1, rows.a[i]);
            sqlite3_bind_int(insert, 2, rows.b[i]);
        },
        "SELECT count(*) FROM t WHERE a = 3 AND b > 500");
}

}  // namespace

BENCHMARK(BM_Condition_Zdb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Condition_Sqlite)->Unit(benchmark::kMillisecond);

ZDB_BENCH_MAIN({"BM_Condition_Zdb", "BM_Condition_Sqlite"})
