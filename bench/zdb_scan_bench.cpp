// Reading a whole table in key order through the record-level API and our database driver
// (db_first, then db_next until the end), beside SQLite stepping through an ORDER BY of the same
// table in the driver's database file.
//
// Ours: the installation of the demo table tcdem001 (a code keyed by itself and a quantity) is
// written into the program's root and 10,000 rows are stored in company 1 once. The set size (the
// rows one SQL execution of a scan asks for) is taken once per process, so each measured walk
// runs in a child process of its own that logs on with the resource ssts_set_rows set as the
// benchmark says ("set_3", "set_100"); only the walk is timed. A further walk, not timed, counts
// the SQL requests the driver answered and prints them per set of rows ("requests_per_set").
// The anchor: SELECT code, qty FROM the driver's table ORDER BY code in the order of the table's
// key index (the collation TSS of the driver: a shorter text padded with blanks), stepped to the
// end with a prepared statement on its own connection to the same file.
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "bench_driver.h"
#include "bench_support.h"
#include "dbclient/c_commands.h"
#include "zdb_api.h"

namespace {

constexpr int kRowFirst = 1, kRowNext = 5, kRowInsertBatched = 62;
constexpr int kEndOfData = 110;

int rows() {
    return zdbbench::workload(10000, 300);
}

// What a child reports: the walk's seconds and rows and, when the driver kept a request log,
// the SQL requests it answered during the walk; or an error text.
struct Report {
    double seconds = 0;
    int rows = 0;
    int requests = 0;
    char error[120] = {};
};

// The SQL requests of a driver's request log (one line each).
int sql_requests(const std::string &log) {
    std::ifstream in(log);
    int n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(" SQL_MESSAGE ") != std::string::npos) ++n;
    return n;
}

// In a child: logs on with the set size (0: the resource not set), stores the rows on first use
// and walks them. With `log` the driver writes its request log there (a walk that counts
// requests, not timed with the others).
Report walk(int set_size, const std::string &log = "") {
    Report report;
    if (set_size > 0) setenv("SSTS_SET_ROWS", std::to_string(set_size).c_str(), 1);
    if (!log.empty()) setenv("DRIVER_REQUEST_LOG", log.c_str(), 1);
    zdbbench::DemoCursor o("zdb_scan_bench");
    const auto failed = [&](const std::string &what) {
        std::snprintf(report.error, sizeof report.error, "%s failed, zdb_errno %d", what.c_str(),
                      zdb_errno);
        return report;
    };
    if (!o.error.empty()) return failed(o.error);
    const std::string stored = zdbbench::root() + "/stored";
    if (access(stored.c_str(), F_OK) != 0) {
        int32_t argument = 0;
        if (zdb_exec_table(o.cursor, C_TBL_CREATE_TABLE, &argument, 1) != 0)
            return failed("create_table");
        for (int i = 0; i < rows(); ++i) {
            char text[8];
            std::snprintf(text, sizeof text, "K%05d", (i * 7919) % rows());
            std::memcpy(o.code, text, sizeof o.code);
            o.quantity = i;
            if (zdb_exec_row(o.cursor, kRowInsertBatched, 0, 1) != 0) return failed("insert");
        }
        if (zdb_exec_db(C_DB_COMMIT, o.session) != 0) return failed("commit");
        std::fclose(std::fopen(stored.c_str(), "w"));
    }
    const int before = log.empty() ? 0 : sql_requests(log);
    const auto start = std::chrono::steady_clock::now();
    int n = 0;
    for (int command = kRowFirst; zdb_exec_row(o.cursor, command, 0, 1) == 0; command = kRowNext)
        ++n;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (zdb_errno != kEndOfData) return failed("db_next");
    report.seconds = elapsed.count();
    report.rows = n;
    if (!log.empty()) report.requests = sql_requests(log) - before;
    return report;
}

// Runs a walk in a child process; false with *why when it failed or read another number of rows.
bool walk_in_child(int set_size, const std::string &log, Report *r, std::string *why) {
    int fds[2];
    if (pipe(fds) != 0) {
        *why = "pipe";
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const Report report = walk(set_size, log);
        const ssize_t written = write(fds[1], &report, sizeof report);
        _exit(written == sizeof report ? 0 : 1);
    }
    close(fds[1]);
    const bool got = child > 0 && read(fds[0], r, sizeof *r) == sizeof *r;
    close(fds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    if (got && r->error[0] == '\0' && r->rows == rows()) return true;
    *why = !got               ? std::string("no report from the child")
           : r->error[0] != 0 ? std::string(r->error)
                              : std::to_string(r->rows) + " rows read";
    return false;
}

void BM_ours_next(benchmark::State &state, int set_size) {
    std::string why;
    for (auto _ : state) {
        Report r;
        if (!walk_in_child(set_size, "", &r, &why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(r.seconds);
    }
    state.SetItemsProcessed(state.iterations() * rows());
    // The SQL requests of one set of rows, counted in a walk of its own with the driver's
    // request log (the timed walks keep none).
    Report counted;
    const std::string log = zdbbench::root() + "/requests." + std::to_string(set_size);
    std::remove(log.c_str());
    if (!walk_in_child(set_size, log, &counted, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const int set = set_size > 0 ? set_size : 3;
    const double sets = (static_cast<double>(rows()) + set - 1) / set;
    state.counters["requests_per_set"] = counted.requests / sets;
}

// The driver's order of texts, in which its key indexes are.
int compare_texts(void *, int n1, const void *p1, int n2, const void *p2) {
    const auto *a = static_cast<const unsigned char *>(p1);
    const auto *b = static_cast<const unsigned char *>(p2);
    for (int i = 0; i < n1 || i < n2; ++i) {
        const unsigned ca = i < n1 ? a[i] : ' ', cb = i < n2 ? b[i] : ' ';
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

// The same rows in the same order straight from the driver's database file.
void BM_anchor_step(benchmark::State &state, int) {
    const std::string path = zdbbench::root() + "/db/informix1.sqlite";
    sqlite3 *db = nullptr;
    sqlite3_stmt *stmt = nullptr;
    // The driver of the last walk may still be closing the file (its last connection folds the
    // write-ahead log back): the anchor waits for that.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_busy_timeout(db, 30000) != SQLITE_OK ||
        sqlite3_create_collation(db, "TSS", SQLITE_UTF8, nullptr, compare_texts) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT code, qty FROM tcdem001_001 ORDER BY code COLLATE TSS", -1,
                           &stmt, nullptr) != SQLITE_OK) {
        state.SkipWithError(db != nullptr ? sqlite3_errmsg(db) : "sqlite3_open");
        sqlite3_close(db);
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        int n = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
            benchmark::DoNotOptimize(sqlite3_column_int(stmt, 1));
            ++n;
        }
        sqlite3_reset(stmt);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (n != rows()) {
            state.SkipWithError("the anchor read another number of rows");
            break;
        }
        state.SetIterationTime(elapsed.count());
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * rows());
}

// The walks of ours come first: the first one stores the rows the anchor reads.
BENCHMARK_CAPTURE(BM_ours_next, set_3, 3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ours_next, set_100, 100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_anchor_step, set_3, 3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_anchor_step, set_100, 100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

ZDB_BENCH_MAIN({"BM_ours_next", "BM_anchor_step"})
