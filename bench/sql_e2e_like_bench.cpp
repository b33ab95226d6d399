// Work pushed to our driver over 10^6 rows of a table (a long id and a 6-character name), fetched
// through the exported SQL functions into host variables with "HINT BUFFER 500 ROWS", beside
// SQLite running the same plain SQL on the driver's own database file (sqlite3_step, the values
// copied into the same variables):
//
//   BM_LikeDriver / BM_LikeSqlite   WHERE name LIKE 'a%b_' (the driver matches with the library's
//                                   pattern compilers; SQLite with its own LIKE, case-sensitive)
//   BM_OrderDriver / BM_OrderSqlite ORDER BY name (the driver sorts with its collation TSS;
//                                   SQLite by bytes)
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_driver.h"
#include "bench_support.h"
#include "dbclient/c_commands.h"
#include "platform/al_user.h"
#include "zdb_api.h"
#include "zdb_dd.h"
#include "zdb_sql.h"

namespace {

const int kRows = zdbbench::workload(1000000, 2000);

// The name of row `row`: 3 to 6 letters "a" to "j" (about one in 100 matches 'a%b_').
std::string Name(int row) {
    uint32_t x = static_cast<uint32_t>(row) * 2654435761u + 12345u;
    std::string s(3 + (x >> 28) % 4, 'a');
    for (char &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('a' + (x >> 24) % 10);
    }
    return s;
}

int Matches() {
    int n = 0;
    for (int r = 0; r < kRows; ++r) {
        const std::string s = Name(r);
        if (s[0] == 'a' && s.size() >= 3 && s[s.size() - 2] == 'b') ++n;
    }
    return n;
}

// The library logged on with a session whose driver holds kRows rows in tclik001 (company 1);
// made once per process. A failing step leaves its name in `error`.
struct Table {
    int session = 0;
    std::string error;

    Table() { error = Setup(); }

    std::string Setup() {
        const std::string root = zdbbench::root();
        const std::filesystem::path dict = root + "/dict/dtclik/dtclik001";
        std::filesystem::create_directories(dict.parent_path());
        std::ofstream(dict, std::ios::binary)
            << ":HVER 62\n:RHDU LIK-U\n:RHDD LIK-D\nD\n:DESC table tclik001\n"
               "F\n:NAME tclik001.id\n:DOMA tcqty\nF\n:NAME tclik001.name\n:DOMA tccode\n"
               "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF tclik001.id\n";
        std::string failure = zdbbench::start_driver_session("sql_e2e_like_bench", session);
        if (!failure.empty()) return failure;
        return zdbbench::fill_driver_table(
            session, "tclik001", kRows, [](unsigned char *row, int r) {
                unsigned char *id = row + ddcolumn("tclik001.id")->offset;
                unsigned char *name = row + ddcolumn("tclik001.name")->offset;
                for (int i = 0; i < 4; ++i) id[i] = static_cast<unsigned char>(r >> (24 - 8 * i));
                const std::string s = Name(r);
                std::memset(name, ' ', 6);
                std::memcpy(name, s.data(), s.size());
            });
    }
};

Table &TheTable() {
    static Table table;
    return table;
}

struct HostVariables {
    int32_t id;
    char name[7];
};
HostVariables g_vars;

sql_extvar Create(const char *name, unsigned char *, void **, int, int) {
    if (std::strcmp(name, "tclik001.id") == 0) return 1;
    if (std::strcmp(name, "tclik001.name") == 0) return 2;
    return 0;
}

int Put(sql_extvar var, const void *image, int, int length, int32_t *) {
    const auto *p = static_cast<const unsigned char *>(image);
    if (var == 1)
        g_vars.id =
            static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
    else if (var == 2)
        std::memcpy(g_vars.name, image, length < 6 ? length : 6);
    return 0;
}

int Quiet(int, const char *) {
    return 0;
}

// Runs `text` through the SQL functions per iteration; `expected` rows each time.
void RunDriver(benchmark::State &state, const char *text, int64_t expected) {
    Table &table = TheTable();
    if (!table.error.empty()) {
        state.SkipWithError(table.error.c_str());
        return;
    }
    sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(Create));
    sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(Put));
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(Quiet));
    SQLClassicHandle *h = sql_parse(text, table.session, 0x1);
    if (h == nullptr) {
        state.SkipWithError("sql_parse failed");
        return;
    }
    const int64_t rows = zdbbench::time_sql_fetch(state, h, g_vars);
    sql_close(h);
    if (rows != static_cast<int64_t>(state.iterations()) * expected)
        state.SkipWithError("rows lost");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

// Runs `text` with SQLite on the driver's database file; `expected` rows each time.
void RunSqlite(benchmark::State &state, const char *text, int64_t expected) {
    Table &table = TheTable();
    if (!table.error.empty()) {
        state.SkipWithError(table.error.c_str());
        return;
    }
    const std::string path = zdbbench::root() + "/db/informix1.sqlite";
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("sqlite3_open failed");
        sqlite3_close(db);
        return;
    }
    sqlite3_exec(db, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr);
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, text, -1, &stmt, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    int64_t rows = 0;
    for (auto _ : state) {
        sqlite3_reset(stmt);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            g_vars.id = sqlite3_column_int(stmt, 0);
            const unsigned char *t = sqlite3_column_text(stmt, 1);
            const int n = sqlite3_column_bytes(stmt, 1);
            std::memcpy(g_vars.name, t, n < 6 ? n : 6);
            if (n < 6) std::memset(g_vars.name + n, ' ', 6 - n);
            ++rows;
        }
        benchmark::DoNotOptimize(g_vars);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (rows != static_cast<int64_t>(state.iterations()) * expected)
        state.SkipWithError("rows lost");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

void BM_LikeDriver(benchmark::State &state) {
    RunDriver(state, "SELECT id, name FROM tclik001 WHERE name ALIKE 'a%b_' HINT BUFFER 500 ROWS",
              Matches());
}

void BM_LikeSqlite(benchmark::State &state) {
    RunSqlite(state, "SELECT id, name FROM tclik001_001 WHERE name LIKE 'a%b_'", Matches());
}

void BM_OrderDriver(benchmark::State &state) {
    RunDriver(state, "SELECT id, name FROM tclik001 ORDER BY name HINT BUFFER 500 ROWS", kRows);
}

void BM_OrderSqlite(benchmark::State &state) {
    RunSqlite(state, "SELECT id, name FROM tclik001_001 ORDER BY name", kRows);
}

}  // namespace

BENCHMARK(BM_LikeDriver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LikeSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderDriver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderSqlite)->Unit(benchmark::kMillisecond);

ZDB_BENCH_MAIN({"BM_LikeDriver", "BM_LikeSqlite"}, {"BM_OrderDriver", "BM_OrderSqlite"})
