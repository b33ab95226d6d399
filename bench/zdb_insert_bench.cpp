// Records through the record-level API and our database driver, beside SQLite:
// - buffered inserts, beside the same rows inserted straight into SQLite in one transaction with a
//   prepared statement;
// - reads by key, beside what such a read cannot do without: one raw round trip of a small
//   message over a Unix socket to another process, plus a cached SQLite point select.
//
// Ours: the installation of the demo (a user, the development tools release, the dictionary of
// table tcdem001 with a code and a quantity keyed by the code, our driver under the logical name
// "informix1", a table definition that puts every table on it) is written into the program's
// root; the library is initialised, logged on and a session started once, since it keeps one
// logon per process. Each measured pass creates the table for a company of its own, stores the
// rows with the batched insert (kept in the session's update buffer, sent at the commit) and
// commits. The anchor: a table with the same two columns keyed by the code in a WAL database file
// in the same root, BEGIN, one prepared INSERT per row, COMMIT.
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench_driver.h"
#include "bench_support.h"
#include "dbclient/c_commands.h"
#include "zdb_api.h"

namespace {

// Row commands of zdb_exec_row: insert kept in the update buffer until the next flush or commit;
// equality read on key 1.
constexpr int kRowInsertBatched = 62;
constexpr int kRowEqual = 13;

int rows() {
    return zdbbench::workload(100000, 500);
}

// The key of row i: six characters, as the code column.
void key_of(int i, char (&code)[6]) {
    char text[8];
    std::snprintf(text, sizeof text, "K%05d", i % 100000);
    std::memcpy(code, text, sizeof code);
}

// The installation and the library's logon, session and open cursor, made once.
struct Ours : zdbbench::DemoCursor {
    int next_company = 1;

    Ours() : DemoCursor("zdb_insert_bench") {}
};

Ours &ours() {
    static Ours o;
    return o;
}

// A fresh company's table, the rows stored batched and one commit; the commit is measured.
void BM_ours_insert(benchmark::State &state) {
    Ours &o = ours();
    if (!o.error.empty()) {
        state.SkipWithError(o.error.c_str());
        return;
    }
    const int n = rows();
    for (auto _ : state) {
        const int company = o.next_company++;
        int32_t argument = 0;
        if (company > 999 ||
            zdb_exec_table(o.cursor, C_TBL_CREATE_TABLE, &argument, company) != 0) {
            o.fail("create_table");
            state.SkipWithError(o.error.c_str());
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) {
            key_of(i, o.code);
            o.quantity = i;
            if (zdb_exec_row(o.cursor, kRowInsertBatched, 0, company) != 0) {
                o.fail("batched insert");
                state.SkipWithError(o.error.c_str());
                return;
            }
        }
        if (zdb_exec_db(C_DB_COMMIT, o.session) != 0) {
            o.fail("commit");
            state.SkipWithError(o.error.c_str());
            return;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        // Every row reached the driver's table.
        argument = 0;
        if (zdb_exec_table(o.cursor, C_TBL_NR_ROWS, &argument, company) != 0 || argument != n) {
            o.error =
                "the table holds " + std::to_string(argument) + " rows, not " + std::to_string(n);
            state.SkipWithError(o.error.c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The same rows into a fresh SQLite table of the same shape in one transaction.
void BM_anchor_insert(benchmark::State &state) {
    static int next_table = 1;
    const std::string path = zdbbench::root() + "/anchor.sqlite";
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
        state.SkipWithError("sqlite3_open");
        sqlite3_close(db);
        return;
    }
    const int n = rows();
    for (auto _ : state) {
        const std::string table = "t" + std::to_string(next_table++);
        const std::string create =
            "CREATE TABLE " + table + " (code TEXT NOT NULL PRIMARY KEY, qty INTEGER NOT NULL)";
        const std::string insert = "INSERT INTO " + table + " (code, qty) VALUES (?, ?)";
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, insert.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
        bool ok = true;
        const auto start = std::chrono::steady_clock::now();
        ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
        char code[6];
        for (int i = 0; ok && i < n; ++i) {
            key_of(i, code);
            sqlite3_bind_text(stmt, 1, code, sizeof code, SQLITE_STATIC);
            sqlite3_bind_int(stmt, 2, i);
            ok = sqlite3_step(stmt) == SQLITE_DONE && sqlite3_reset(stmt) == SQLITE_OK;
        }
        ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        sqlite3_finalize(stmt);
        if (!ok) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
        state.SetIterationTime(elapsed.count());
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * n);
}

// Reads by key of the rows the first insert pass stored for company 1.
void BM_ours_read_by_key(benchmark::State &state) {
    Ours &o = ours();
    if (!o.error.empty() || o.next_company == 1) {
        state.SkipWithError(o.error.empty() ? "no rows stored" : o.error.c_str());
        return;
    }
    const int n = rows();
    int i = 0;
    for (auto _ : state) {
        key_of(i++ % n, o.code);
        if (zdb_exec_row(o.cursor, kRowEqual, 0, 1) != 0) {
            o.fail("read by key");
            state.SkipWithError(o.error.c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// A small message to another process and back over a Unix socket, then a point select on the
// anchor table of the first insert pass with a cached prepared statement.
void BM_anchor_read_by_key(benchmark::State &state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    const pid_t echo = fork();
    if (echo == 0) {
        close(fds[0]);
        char buffer[64];
        for (ssize_t got; (got = read(fds[1], buffer, sizeof buffer)) > 0;)
            if (write(fds[1], buffer, static_cast<size_t>(got)) != got) break;
        _exit(0);
    }
    close(fds[1]);
    sqlite3 *db = nullptr;
    sqlite3_stmt *stmt = nullptr;
    const std::string path = zdbbench::root() + "/anchor.sqlite";
    // Opened as the driver opens its connections: no mutexes, the connection serves one thread.
    if (echo < 0 ||
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT qty FROM t1 WHERE code = ?", -1, &stmt, nullptr) !=
            SQLITE_OK) {
        state.SkipWithError("anchor set-up");
    } else {
        const int n = rows();
        int i = 0;
        char message[16] = "read by key";
        char code[6];
        for (auto _ : state) {
            if (write(fds[0], message, sizeof message) != sizeof message ||
                read(fds[0], message, sizeof message) != sizeof message) {
                state.SkipWithError("socket round trip");
                break;
            }
            key_of(i++ % n, code);
            sqlite3_bind_text(stmt, 1, code, sizeof code, SQLITE_STATIC);
            if (sqlite3_step(stmt) != SQLITE_ROW) {
                state.SkipWithError("point select found nothing");
                break;
            }
            benchmark::DoNotOptimize(sqlite3_column_int(stmt, 0));
            sqlite3_reset(stmt);
        }
        state.SetItemsProcessed(state.iterations());
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    close(fds[0]);
    if (echo > 0) waitpid(echo, nullptr, 0);
}

BENCHMARK(BM_ours_insert)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_anchor_insert)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ours_read_by_key)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_anchor_read_by_key)->Unit(benchmark::kMicrosecond);

}  // namespace

ZDB_BENCH_MAIN({"BM_ours_insert", "BM_anchor_insert"},
               {"BM_ours_read_by_key", "BM_anchor_read_by_key"})
