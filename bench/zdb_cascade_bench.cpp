// A cascade delete whose children live on a second driver, beside SQLite's ON DELETE CASCADE.
//
// Ours: customers (tccas001, keyed by a code) on our driver "informix1", their notes (tccas002,
// keyed by a long, a cascade reference to the customer) on a second driver "informix2". Each
// measured pass stores one customer with `children` notes and commits (not measured), then locks
// the customer, deletes it and commits: the library finds the notes with SQL on the second
// driver, locks and deletes each. The anchor: the same two tables in one SQLite database file in
// WAL mode, the note's customer a foreign key with ON DELETE CASCADE (foreign keys on), one
// DELETE of the customer in a transaction.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_driver.h"
#include "bench_support.h"
#include "dbclient/c_commands.h"
#include "zdb_api.h"
#include "zdb_dd.h"

namespace {

constexpr int kRowEqualLocked = 14, kRowDelete = 21, kRowInsertBatched = 62;

int children() {
    return zdbbench::workload(2000, 20);
}

// The two tables' dictionaries and the second driver, added to the benchmarks' installation.
void install_cascade(const std::string &root) {
    const auto write = [&root](const std::string &path, const std::string &text) {
        const std::filesystem::path p = root + "/" + path;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    };
    std::string referrer = "tccas002.cust";
    referrer.resize(17, ' ');
    write("dict/dtccas/dtccas001",
          ":HVER 62\n:RHDU CAS-U\n:RHDD CAS-D\nD\n:DESC table tccas001\n"
          "F\n:NAME tccas001.code\n:DOMA tccode\nF\n:NAME tccas001.Refcntu\n:DOMA tcqty\n"
          "F\n:NAME tccas001.Refcntd\n:DOMA tcqty\n"
          "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF tccas001.code\n"
          "R\n:REFC " +
              referrer + "0cc\n");
    write("dict/dtccas/dtccas002",
          ":HVER 62\n:RHDU NOTE-U\n:RHDD NOTE-D\nD\n:DESC table tccas002\n"
          "F\n:NAME tccas002.note\n:DOMA tcqty\n"
          "F\n:NAME tccas002.cust\n:DOMA tccode\n:REFR tccas001.code\n:REFM 0cc\n"
          "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF tccas002.note\n");
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string driver =
        (self.parent_path().parent_path() / "servers/driver/zdb_driver").string();
    write("lib/ipc_info", "informix1 p " + driver + "\ninformix2 p " + driver + "\n");
    write("lib/tabledef6.2", "tccas002:*:informix2\n*:*:informix1\n");
}

struct Ours {
    std::string error;
    int session = 0;
    zdbbench::RawTable customers, notes;
    int next = 0;

    Ours() {
        error = zdbbench::start_driver_session("zdb_cascade_bench", session,
                                               [] { install_cascade(zdbbench::root()); });
        if (!error.empty()) return;
        if (!customers.open("tccas001", session) || !customers.create(1) ||
            !notes.open("tccas002", session) || !notes.create(1) ||
            zdb_exec_db(C_DB_COMMIT, session) != 0)
            error = zdbbench::failed("the tables");
    }
    ~Ours() {
        if (session != 0) zdb_stop_session(session);
        zdb_logoff();
    }
    Ours(const Ours &) = delete;
    Ours &operator=(const Ours &) = delete;

    // Stores customer `code` with `n` notes and commits.
    bool store(const char *code, int n) {
        customers.text("code", code);
        customers.number("Refcntu", 0);
        customers.number("Refcntd", 0);
        if (zdb_exec_row(customers.cursor, 22, 0, 1) != 0) return false;
        notes.text("cust", code);
        for (int i = 0; i < n; ++i) {
            notes.number("note", ++next);
            if (zdb_exec_row(notes.cursor, kRowInsertBatched, 0, 1) != 0) return false;
        }
        return zdb_exec_db(C_DB_COMMIT, session) == 0;
    }
    // Locks and deletes customer `code` and commits.
    bool remove(const char *code) {
        customers.text("code", code);
        return zdb_exec_row(customers.cursor, kRowEqualLocked, 0, 1) == 0 &&
               zdb_exec_row(customers.cursor, kRowDelete, 0, 1) == 0 &&
               zdb_exec_db(C_DB_COMMIT, session) == 0;
    }
};

void BM_ours_cascade(benchmark::State &state) {
    Ours *o = zdbbench::made_once<Ours>(state);
    if (o == nullptr) return;
    const int n = children();
    int pass = 0;
    for (auto _ : state) {
        char code[8];
        std::snprintf(code, sizeof code, "C%05d", ++pass % 100000);
        if (!o->store(code, n)) {
            state.SkipWithError(zdbbench::failed("store").c_str());
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        if (!o->remove(code)) {
            state.SkipWithError(zdbbench::failed("cascade delete").c_str());
            return;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        // Every note went with its customer.
        int32_t left = -1;
        if (zdb_exec_table(o->notes.cursor, C_TBL_NR_ROWS, &left, 1) != 0 || left != 0) {
            state.SkipWithError(("notes left: " + std::to_string(left)).c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_anchor_cascade(benchmark::State &state) {
    std::string error;
    sqlite3 *db =
        zdbbench::open_cascade_anchor(zdbbench::root() + "/anchor_cascade.sqlite", "TEXT", &error);
    if (db == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto exec = [db](const std::string &sql) {
        return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    const int n = children();
    int pass = 0, next = 0;
    sqlite3_stmt *note = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO children VALUES (?, ?)", -1, &note, nullptr);
    for (auto _ : state) {
        const std::string code = "C" + std::to_string(++pass);
        exec("BEGIN");
        exec("INSERT INTO parents VALUES ('" + code + "', 0, 0)");
        for (int i = 0; i < n; ++i) {
            sqlite3_bind_int(note, 1, ++next);
            sqlite3_bind_text(note, 2, code.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(note);
            sqlite3_reset(note);
        }
        exec("COMMIT");
        const auto start = std::chrono::steady_clock::now();
        const bool done = exec("BEGIN") &&
                          exec("DELETE FROM parents WHERE code = '" + code + "'") && exec("COMMIT");
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (!done) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
        state.SetIterationTime(elapsed.count());
    }
    sqlite3_finalize(note);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_ours_cascade)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_anchor_cascade)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

ZDB_BENCH_MAIN({"BM_ours_cascade", "BM_anchor_cascade"})
