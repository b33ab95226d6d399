// A classic scan with a filter: 10^5 rows of tcfet001 in our driver, of which the driver keeps
// those with qty > 0 (about half), fetched through the exported SQL functions in the classic mode
// into host variables, against the same statement run by the SQL engine.
//
//   BM_ClassicScan/500, /5  the classic engine, 500 or 5 rows per driver round trip
//                           (sql_set_rds_full)
//   BM_SqlScan/500, /5      the anchor: the SQL engine with the same rows per round trip
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench_driver.h"
#include "bench_support.h"
#include "zdb_api.h"
#include "zdb_sql.h"

namespace {

const int kRows = zdbbench::workload(100000, 2000);

const char kText[] = "select id, code, qty, amount, day from tcfet001 where qty > 0";

// Rows that pass the filter: qty = row % 1000 - 500 > 0.
int64_t Passing() {
    int64_t n = 0;
    for (int r = 0; r < kRows; ++r)
        if (r % 1000 - 500 > 0) ++n;
    return n;
}

struct Table {
    int session = 0;
    std::string error;

    Table() {
        error = zdbbench::start_driver_session("qc_exec_bench", session);
        if (!error.empty()) return;
        error = zdbbench::fill_fet_table(session, kRows, [](int r) {
            zdbbench::FetVariables v{};
            v.id = r;
            char text[16];
            std::snprintf(text, sizeof text, "%06d", r % 999983);
            std::memcpy(v.code, text, 6);
            v.qty = r % 1000 - 500;
            v.amount = r * 0.25;
            v.day = 730000 + r % 3000;
            return v;
        });
    }
};

Table &TheTable() {
    static Table table;
    return table;
}

void Scan(benchmark::State &state, int flags) {
    Table &table = TheTable();
    if (!table.error.empty()) {
        state.SkipWithError(table.error.c_str());
        return;
    }
    zdbbench::install_fet_host_callbacks();
    SQLClassicHandle *h = sql_parse(kText, table.session, flags);
    if (h == nullptr) {
        state.SkipWithError("sql_parse failed");
        return;
    }
    if (sql_set_rds_full(h, static_cast<int>(state.range(0))) != 0) {
        state.SkipWithError("sql_set_rds_full failed");
        sql_close(h);
        return;
    }
    const int64_t rows = zdbbench::time_sql_fetch(state, h, zdbbench::fet_vars);
    sql_close(h);
    if (rows != static_cast<int64_t>(state.iterations()) * Passing())
        state.SkipWithError("rows lost");
    state.SetItemsProcessed(rows);
}

void BM_ClassicScan(benchmark::State &state) {
    Scan(state, SQL_PARSE_CLASSIC);
}

void BM_SqlScan(benchmark::State &state) {
    Scan(state, 0);
}

}  // namespace

BENCHMARK(BM_ClassicScan)->Arg(500)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlScan)->Arg(500)->Arg(5)->Unit(benchmark::kMillisecond);

ZDB_BENCH_MAIN({"BM_ClassicScan", "BM_SqlScan"})
