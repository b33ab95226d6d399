// Statement preparation as a host program does it: through the exported functions only, with the
// values written into the text as literals, so that every statement is a text the library has not
// seen before. Each benchmark is paired with SQLite in the same run.
//
//   BM_Ours_ParseClose/0      sql_parse + sql_close, a point select by key, each text new
//   BM_Ours_ParseClose/1      the same, a one-table query with five conditions (key range,
//                             integer, real, date)
//   BM_Ours_ParseClose/2, /3  the texts of /0 and /1, a pool of 16 repeated: the statement cache
//                             answers
//   BM_Sqlite_Prepare/0..3    sqlite3_prepare_v2 + sqlite3_finalize of the same texts over a
//                             table of the same columns
//
//   BM_Ours_PointSelect       sql_parse + sql_exec + sql_fetch (its one row) + sql_close of a point
//                             select against our driver, each text new (the keys cycle over more
//                             rows than the statement cache holds)
//   BM_Sqlite_PointSelect     one small message to another process and back over a Unix socket,
//                             then sqlite3_prepare_v2 + sqlite3_step + sqlite3_finalize of the same
//                             select on the driver's own database file
//   BM_Part_RoundTrip, BM_Part_SqlitePrepareStep
//                             the anchor's two parts alone, for the record
//
// The machine may be shared: run with repetitions in random interleaving, so that ours and the
// anchor see the same load, and compare the medians:
//
//   build/bench/sql_api_prepare_bench --benchmark_repetitions=10
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_driver.h"
#include "bench_sqlite.h"
#include "bench_support.h"
#include "dbclient/c_commands.h"
#include "platform/al_errno.h"
#include "platform/al_log.h"
#include "platform/al_user.h"
#include "zdb_api.h"
#include "zdb_dd.h"
#include "zdb_sql.h"

namespace {

// Rows in the driver's table: more than the statement cache holds (330), so that the point select
// of the end-to-end benchmark is a new text every time.
const int kRows = zdbbench::workload(2000, 400);
// Texts repeated by the cache-hit benchmarks.
constexpr int kPool = 16;

// The statement `kind` (0 point select, 1 five conditions) for the number `n`, written into `out`
// in the form our parser reads (`sqlite` false) or SQLite reads.
void Text(int kind, uint32_t n, bool sqlite, char *out, size_t size) {
    if (kind == 0) {
        std::snprintf(out, size, "SELECT id, code, qty, amount, day FROM %s WHERE id = %u",
                      sqlite ? "t" : "tcfet001", n);
        return;
    }
    std::snprintf(out, size,
                  "SELECT code, qty, amount FROM %s WHERE id >= %u AND id <= %u AND qty > 5 AND "
                  "amount <> 0.25 AND day >= %s",
                  sqlite ? "t" : "tcfet001", n, n + 100,
                  sqlite ? "'2024-01-02'" : "DATE '2024-01-02'");
}

// The texts of a parse benchmark: formatted once, then stepped to the next literal in place, so
// that the host's own formatting costs next to nothing in either column.
class Texts {
  public:
    // Texts of `kind` for the literals 1000000007, 1000000008, ... (ten digits for a billion
    // steps); `repeated` cycles over kPool of them.
    Texts(int kind, bool sqlite, bool repeated) : repeated_(repeated) {
        for (int i = 0; i < kPool; ++i)
            Text(kind, 1000000007u + i, sqlite, pool_[i], sizeof pool_[i]);
        text_ = pool_[0];
        // The literals' last digits: the first literal, and the second (n + 100) when there is one.
        const char *first = std::strstr(text_, "1000000007");
        digits_[0] = first != nullptr ? first - text_ + 9 : -1;
        const char *second = std::strstr(text_, "1000000107");
        digits_[1] = second != nullptr ? second - text_ + 9 : -1;
    }
    Texts(const Texts &) = delete;
    Texts &operator=(const Texts &) = delete;

    // The next text.
    const char *Next() {
        if (repeated_) return pool_[next_++ % kPool];
        for (int d : digits_) {
            if (d < 0) continue;
            int at = d;
            while (text_[at] == '9') text_[at--] = '0';
            ++text_[at];
        }
        return text_;
    }

  private:
    bool repeated_;
    char pool_[kPool][256];
    char *text_ = nullptr;
    long digits_[2];
    unsigned next_ = 0;
};

// The library logged on with a session whose driver holds kRows rows in tcfet001 (company 1),
// ids 0 .. kRows-1; made once per process. A failing step leaves its name in `error`.
struct Table {
    int session = 0;
    std::string error;

    Table() { error = Setup(); }

    std::string Setup() {
        std::string failure = zdbbench::start_driver_session("sql_api_prepare_bench", session);
        if (!failure.empty()) return failure;
        return zdbbench::fill_fet_table(session, kRows, [](int r) {
            zdbbench::FetVariables v{};
            v.id = r;
            char code[16];
            std::snprintf(code, sizeof code, "%06d", r % 1000000);
            std::memcpy(v.code, code, 6);
            v.qty = r % 100;
            v.amount = r * 0.25;
            v.day = 730000 + r;
            return v;
        });
    }
};

Table &TheTable() {
    static Table table;
    return table;
}

// ---------------------------------------------------------------- parse and close

void BM_Ours_ParseClose(benchmark::State &state) {
    Table &table = TheTable();
    if (!table.error.empty()) {
        state.SkipWithError(table.error.c_str());
        return;
    }
    zdbbench::install_fet_host_callbacks();
    // Distinct texts stay distinct across repetitions.
    static Texts distinct[2] = {Texts(0, false, false), Texts(1, false, false)};
    Texts repeated(static_cast<int>(state.range(0) % 2), false, true);
    Texts &texts = state.range(0) >= 2 ? repeated : distinct[state.range(0)];
    for (auto _ : state) {
        SQLClassicHandle *h = sql_parse(texts.Next(), table.session, 0);
        if (h == nullptr) {
            state.SkipWithError(zdbbench::failed("sql_parse").c_str());
            break;
        }
        sql_close(h);
    }
    state.SetItemsProcessed(state.iterations());
}

sqlite3 *MemoryDatabase() {
    static sqlite3 *db = zdbbench::open_sqlite_memory(
        "CREATE TABLE t(id INTEGER, code TEXT, qty INTEGER, amount REAL, day INTEGER); "
        "CREATE UNIQUE INDEX t_k1 ON t(id)");
    return db;
}

void BM_Sqlite_Prepare(benchmark::State &state) {
    sqlite3 *db = MemoryDatabase();
    static Texts distinct[2] = {Texts(0, true, false), Texts(1, true, false)};
    Texts repeated(static_cast<int>(state.range(0) % 2), true, true);
    Texts &texts = state.range(0) >= 2 ? repeated : distinct[state.range(0)];
    for (auto _ : state) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, texts.Next(), -1, &stmt, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
        sqlite3_finalize(stmt);
    }
    state.SetItemsProcessed(state.iterations());
}

// ---------------------------------------------------------------- end to end

void BM_Ours_PointSelect(benchmark::State &state) {
    Table &table = TheTable();
    if (!table.error.empty()) {
        state.SkipWithError(table.error.c_str());
        return;
    }
    zdbbench::install_fet_host_callbacks();
    static uint64_t next = 0;
    char text[256];
    for (auto _ : state) {
        const uint32_t key = static_cast<uint32_t>(next++ % kRows);
        Text(0, key, false, text, sizeof text);
        SQLClassicHandle *h = sql_parse(text, table.session, 0);
        if (h == nullptr) {
            state.SkipWithError(zdbbench::failed("sql_parse").c_str());
            break;
        }
        if (sql_exec(h, 1) != 0 || sql_fetch(h) != 0) {
            const std::string failure = zdbbench::failed("sql_exec/sql_fetch");
            sql_close(h);
            state.SkipWithError(failure.c_str());
            break;
        }
        sql_close(h);
        if (zdbbench::fet_vars.id != static_cast<int32_t>(key)) {
            state.SkipWithError("the point select fetched another row");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// A child process that sends back what it reads; fds[0] is ours. False when none could be made.
struct Echo {
    int fds[2] = {-1, -1};
    pid_t child = -1;

    Echo() {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
        child = fork();
        if (child == 0) {
            close(fds[0]);
            char buffer[256];
            for (ssize_t got; (got = read(fds[1], buffer, sizeof buffer)) > 0;)
                if (write(fds[1], buffer, static_cast<size_t>(got)) != got) break;
            _exit(0);
        }
        close(fds[1]);
    }
    ~Echo() {
        if (fds[0] >= 0) close(fds[0]);
        if (child > 0) waitpid(child, nullptr, 0);
    }
    Echo(const Echo &) = delete;
    Echo &operator=(const Echo &) = delete;

    bool ok() const { return child > 0; }
    // One message of the size of a small request to the driver there and back.
    bool RoundTrip() {
        char message[64] = "select one row";
        return write(fds[0], message, sizeof message) == sizeof message &&
               read(fds[0], message, sizeof message) == sizeof message;
    }
};

// The driver's database file, read-only; null with `error` set when it cannot be opened.
sqlite3 *DriverFile(std::string *error) {
    if (!TheTable().error.empty()) {
        *error = TheTable().error;
        return nullptr;
    }
    const std::string path = zdbbench::root() + "/db/informix1.sqlite";
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK ||
        sqlite3_busy_timeout(db, 30000) != SQLITE_OK) {
        *error = db != nullptr ? sqlite3_errmsg(db) : "sqlite3_open";
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// Prepares, steps and finalizes the point select of `key` on the driver's file; false when it
// found no row or failed.
bool SqlitePointSelect(sqlite3 *db, uint32_t key) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "SELECT id, code, qty, amount, day FROM tcfet001_001 WHERE id = %u", key);
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, text, -1, &stmt, nullptr) != SQLITE_OK) return false;
    bool found = sqlite3_step(stmt) == SQLITE_ROW;
    if (found) {
        zdbbench::fet_vars.id = sqlite3_column_int(stmt, 0);
        const unsigned char *t = sqlite3_column_text(stmt, 1);
        const int n = sqlite3_column_bytes(stmt, 1);
        std::memcpy(zdbbench::fet_vars.code, t, n < 6 ? n : 6);
        zdbbench::fet_vars.qty = sqlite3_column_int(stmt, 2);
        zdbbench::fet_vars.amount = sqlite3_column_double(stmt, 3);
        zdbbench::fet_vars.day = sqlite3_column_int(stmt, 4);
        found = zdbbench::fet_vars.id == static_cast<int32_t>(key);
    }
    sqlite3_finalize(stmt);
    return found;
}

// `round_trip` and `select`: which parts of the anchor run.
void AnchorPointSelect(benchmark::State &state, bool round_trip, bool select) {
    std::string error;
    sqlite3 *db = DriverFile(&error);
    if (db == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    Echo echo;
    if (!echo.ok()) {
        sqlite3_close(db);
        state.SkipWithError("the echo process could not be started");
        return;
    }
    static uint64_t next = 0;
    for (auto _ : state) {
        const uint32_t key = static_cast<uint32_t>(next++ % kRows);
        if (round_trip && !echo.RoundTrip()) {
            state.SkipWithError("socket round trip");
            break;
        }
        if (select && !SqlitePointSelect(db, key)) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}

void BM_Sqlite_PointSelect(benchmark::State &state) {
    AnchorPointSelect(state, true, true);
}
void BM_Part_RoundTrip(benchmark::State &state) {
    AnchorPointSelect(state, true, false);
}
void BM_Part_SqlitePrepareStep(benchmark::State &state) {
    AnchorPointSelect(state, false, true);
}

}  // namespace

// Ours first: the first one stores the rows that the anchor reads.
BENCHMARK(BM_Ours_ParseClose)->DenseRange(0, 3);
BENCHMARK(BM_Sqlite_Prepare)->DenseRange(0, 3);
BENCHMARK(BM_Ours_PointSelect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sqlite_PointSelect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Part_RoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Part_SqlitePrepareStep)->Unit(benchmark::kMicrosecond);

ZDB_BENCH_MAIN({"BM_Ours_ParseClose", "BM_Sqlite_Prepare"},
               {"BM_Ours_PointSelect", "BM_Sqlite_PointSelect"})
