// Locked reads of a table whose rows the user's roles restrict, beside the same reads of a table
// they leave alone, through the record-level API and our driver.
//
// Two tables of the layout of tcfet001 (a long id as key 1, a code, a quantity, an amount and a
// date) hold the same rows in company 1: tcfet001, which a role condition restricts (a "-" entry
// whose condition holds for no row, so that every row is shown), and tcfet002, which the roles
// leave alone. A read by key of the restricted table is one request to the driver, as on the
// other table: the read (with the lock for a locked one), whose image the library judges for the
// roles. A locked walk (db_first locked, then db_next locked to the end) locks each row it
// fetches by key on both tables; the restricted walk's statement keeps to the roles. Each pair is
// printed with its ratio: the restricted read's cost over the unrestricted one's should stay
// within twice (a ratio of 0.5 or more). The tables are made and filled by the
// installation's super user in a child process, since the user may not create a table whose rows
// the roles restrict.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_driver.h"
#include "bench_support.h"
#include "dbclient/c_commands.h"
#include "zdb_api.h"
#include "zdb_dd.h"

namespace {

constexpr int kRowFirstLocked = 2, kRowNextLocked = 6, kRowEqual = 13, kRowEqualLocked = 14;
constexpr int kEndOfData = 110;
// Locked reads by key between two commits.
constexpr int kReadsPerTransaction = 64;

int rows() {
    return zdbbench::workload(1000, 40);
}

// The unrestricted twin of tcfet001, the user's role and the super user "admin".
void install_roles(const std::string &root) {
    const auto write = [&root](const std::string &path, const std::string &text) {
        zdbbench::write_file(root, path, text);
    };
    zdbbench::install_fet_twin(root);
    write("lib/user/u/ubench", "usertype: U\npacc: tools\nroles: locks\n");
    write("lib/roles/db/l/locks", "locks\n*:*:D\ntcfet001:*:-:qty < 0\n");
}

// Creates both tables in company 1 and stores the rows (id i, quantity i) as the super user.
// "" or the reason.
std::string fill_tables() {
    return zdbbench::as_super_user("zdb_role_lock_bench", "filling the tables", [](int session) {
        bool ok = true;
        for (const char *name : {"tcfet001", "tcfet002"}) {
            zdbbench::RawTable t;
            ok = ok && t.open(name, session) && t.create(1);
            for (int i = 0; ok && i < rows(); ++i) {
                t.number("id", i);
                t.text("code", "CODE");
                t.number("qty", i);
                ok = t.exec(62, 1);
            }
            ok = ok && zdb_exec_db(C_DB_COMMIT, session) == 0;
        }
        return ok;
    });
}

struct Ours {
    std::string error;
    int session = 0;
    zdbbench::RawTable restricted, unrestricted;

    Ours() {
        std::string filled;
        error = zdbbench::start_driver_session("zdb_role_lock_bench", session, [&filled] {
            install_roles(zdbbench::root());
            filled = fill_tables();
        });
        if (error.empty()) error = filled;
        if (!error.empty()) return;
        if (!restricted.open("tcfet001", session) || !unrestricted.open("tcfet002", session))
            error = zdbbench::failed("the tables");
    }
    ~Ours() {
        if (session != 0) zdb_stop_session(session);
        zdb_logoff();
    }
    Ours(const Ours &) = delete;
    Ours &operator=(const Ours &) = delete;
};

// Reads by key (`command`: plain or locked) of every row in turn, committing every
// kReadsPerTransaction reads.
void read_by_key(benchmark::State &state, bool restricted, int command) {
    Ours *o = zdbbench::made_once<Ours>(state);
    if (o == nullptr) return;
    zdbbench::RawTable &t = restricted ? o->restricted : o->unrestricted;
    int i = 0;
    for (auto _ : state) {
        t.number("id", (i * 7) % rows());
        if (zdb_exec_row(t.cursor, command, 0, 1) != 0) {
            state.SkipWithError(zdbbench::failed("read by key").c_str());
            return;
        }
        if (++i % kReadsPerTransaction == 0 && zdb_exec_db(C_DB_COMMIT, o->session) != 0) {
            state.SkipWithError(zdbbench::failed("commit").c_str());
            return;
        }
    }
    if (zdb_exec_db(C_DB_COMMIT, o->session) != 0) state.SkipWithError("commit failed");
}

// A locked walk over the whole table, then a commit.
void locked_walk(benchmark::State &state, bool restricted) {
    Ours *o = zdbbench::made_once<Ours>(state);
    if (o == nullptr) return;
    zdbbench::RawTable &t = restricted ? o->restricted : o->unrestricted;
    for (auto _ : state) {
        int n = 0;
        for (int command = kRowFirstLocked; zdb_exec_row(t.cursor, command, 0, 1) == 0;
             command = kRowNextLocked)
            ++n;
        if (zdb_errno != kEndOfData || n != rows()) {
            state.SkipWithError(zdbbench::failed("locked walk").c_str());
            return;
        }
        if (zdb_exec_db(C_DB_COMMIT, o->session) != 0) {
            state.SkipWithError(zdbbench::failed("commit").c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * rows());
}

void BM_locked_read_restricted(benchmark::State &state) {
    read_by_key(state, true, kRowEqualLocked);
}
void BM_locked_read_unrestricted(benchmark::State &state) {
    read_by_key(state, false, kRowEqualLocked);
}
void BM_plain_read_restricted(benchmark::State &state) {
    read_by_key(state, true, kRowEqual);
}
void BM_plain_read_unrestricted(benchmark::State &state) {
    read_by_key(state, false, kRowEqual);
}
void BM_locked_walk_restricted(benchmark::State &state) {
    locked_walk(state, true);
}
void BM_locked_walk_unrestricted(benchmark::State &state) {
    locked_walk(state, false);
}

BENCHMARK(BM_locked_read_restricted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_locked_read_unrestricted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plain_read_restricted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_plain_read_unrestricted)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_locked_walk_restricted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_locked_walk_unrestricted)->Unit(benchmark::kMillisecond);

}  // namespace

ZDB_BENCH_MAIN({"BM_locked_read_restricted", "BM_locked_read_unrestricted"},
               {"BM_plain_read_restricted", "BM_plain_read_unrestricted"},
               {"BM_locked_walk_restricted", "BM_locked_walk_unrestricted"})
