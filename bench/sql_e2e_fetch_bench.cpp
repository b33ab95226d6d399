// sql_fetch of 10^6 narrow rows (five columns: a long key, a 6-character code, a long quantity,
// a double amount and a date) from our driver into host variables, against sqlite3_step with
// sqlite3_column_* copying the same rows out of a SQLite table into the same variables.
//
//   BM_SqlFetchDriver/500  blocks of 500 rows per driver round trip, the block size that
//                          "HINT BUFFER 500 ROWS" gives the fetch
//   BM_SqlFetchDriver/5    the default block of 5 rows
//   BM_SqliteStep/500, /5  the anchor (the argument only pairs it)
//
// Until the grammar reads the hint, the block size is set through sql_set_rds_full, which hands
// the same rows-per-block to every fetch of the execution tree as the hint does (kHintText
// below is tried first and used when it parses).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_driver.h"
#include "bench_support.h"
#include "dbclient/c_commands.h"
#include "platform/al_log.h"
#include "platform/al_user.h"
#include "zdb_api.h"
#include "zdb_dd.h"
#include "zdb_sql.h"

namespace {

const int kRows = zdbbench::workload(1000000, 2000);

const char kText[] = "SELECT id, code, qty, amount, day FROM tcfet001";
const char kHintText[] = "SELECT id, code, qty, amount, day FROM tcfet001 HINT BUFFER 500 ROWS";

// The values of row `row`.
int32_t Quantity(int row) {
    return row % 1000 - 500;
}
double Amount(int row) {
    return row * 0.25;
}
int32_t Day(int row) {
    return 730000 + row % 3000;
}
void Code(int row, char out[6]) {
    char text[8];
    std::snprintf(text, sizeof text, "%06d", row % 999983);
    std::memcpy(out, text, 6);
}

// The library logged on with a session whose driver holds kRows rows in tcfet001 (company 1);
// made once per process. A failing step leaves its name in `error`.
struct Table {
    int session = 0;
    std::string error;

    Table() { error = Setup(); }

    // Stores the rows; "" or what failed.
    std::string Setup() {
        std::string failure = zdbbench::start_driver_session("sql_e2e_fetch_bench", session);
        if (!failure.empty()) return failure;
        return zdbbench::fill_fet_table(session, kRows, [](int r) {
            zdbbench::FetVariables v{};
            v.id = r;
            Code(r, v.code);
            v.qty = Quantity(r);
            v.amount = Amount(r);
            v.day = Day(r);
            return v;
        });
    }
};

Table &TheTable() {
    static Table table;
    return table;
}

void BM_SqlFetchDriver(benchmark::State &state) {
    Table &table = TheTable();
    if (!table.error.empty()) {
        state.SkipWithError(table.error.c_str());
        return;
    }
    zdbbench::install_fet_host_callbacks();
    const int block = static_cast<int>(state.range(0));
    SQLClassicHandle *h = nullptr;
    if (block == 500) h = sql_parse(kHintText, table.session, 0x1);
    if (h == nullptr) {
        // The stand-in for the hint: the same rows per block through the statement.
        h = sql_parse(kText, table.session, 0);
        if (h != nullptr && block != 5 && sql_set_rds_full(h, block) != 0) {
            state.SkipWithError("sql_set_rds_full failed");
            return;
        }
    }
    if (h == nullptr) {
        state.SkipWithError("sql_parse failed");
        return;
    }
    const int64_t rows = zdbbench::time_sql_fetch(state, h, zdbbench::fet_vars);
    sql_close(h);
    if (rows != static_cast<int64_t>(state.iterations()) * kRows) state.SkipWithError("rows lost");
    state.SetItemsProcessed(rows);
}

// ---------------------------------------------------------------- SQLite

sqlite3 *Database() {
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "CREATE TABLE t(id INTEGER PRIMARY KEY, code TEXT, qty INTEGER, amount REAL, "
                 "day INTEGER)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?, ?)", -1, &stmt, nullptr);
    for (int r = 0; r < kRows; ++r) {
        char code[6];
        Code(r, code);
        sqlite3_bind_int(stmt, 1, r);
        sqlite3_bind_text(stmt, 2, code, 6, SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 3, Quantity(r));
        sqlite3_bind_double(stmt, 4, Amount(r));
        sqlite3_bind_int(stmt, 5, Day(r));
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return db;
}

void BM_SqliteStep(benchmark::State &state) {
    static sqlite3 *db = Database();
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id, code, qty, amount, day FROM t", -1, &stmt, nullptr) !=
        SQLITE_OK) {
        state.SkipWithError("prepare failed");
        return;
    }
    int64_t rows = 0;
    for (auto _ : state) {
        sqlite3_reset(stmt);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            zdbbench::fet_vars.id = sqlite3_column_int(stmt, 0);
            const unsigned char *t = sqlite3_column_text(stmt, 1);
            const int n = sqlite3_column_bytes(stmt, 1);
            std::memcpy(zdbbench::fet_vars.code, t, n < 6 ? n : 6);
            if (n < 6) std::memset(zdbbench::fet_vars.code + n, ' ', 6 - n);
            zdbbench::fet_vars.qty = sqlite3_column_int(stmt, 2);
            zdbbench::fet_vars.amount = sqlite3_column_double(stmt, 3);
            zdbbench::fet_vars.day = sqlite3_column_int(stmt, 4);
            ++rows;
        }
        benchmark::DoNotOptimize(zdbbench::fet_vars);
    }
    sqlite3_finalize(stmt);
    if (rows != static_cast<int64_t>(state.iterations()) * kRows) state.SkipWithError("rows lost");
    state.SetItemsProcessed(rows);
}

}  // namespace

BENCHMARK(BM_SqlFetchDriver)->Arg(500)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteStep)->Arg(500)->Arg(5)->Unit(benchmark::kMillisecond);

ZDB_BENCH_MAIN({"BM_SqlFetchDriver", "BM_SqliteStep"})
