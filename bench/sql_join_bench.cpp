// Joins of tcdem001 (code, qty) and tcfet001 (id, code, qty, amount, day), 10^3 rows each, on
// the quantity (every row of one has exactly one partner in the other):
//
//   BM_Join_Pushed    both tables with one driver: the join is combined into one fetch
//   BM_Join_Sqlite    the anchor: SQLite's join of the same tables on the driver's database file
//   BM_Join_Nested    tcfet001 read from another driver (company 2 on informix2): a join in the
//                     library, whose first outer row runs the inner fetch with the outer quantity
//                     bound as a parameter and whose later ones find their partners among the
//                     inner table's rows, read once per execution; its counter
//                     "ns_per_outer_row" is the cost of one outer row
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_driver.h"
#include "platform/al_bytes.h"
#include "bench_support.h"
#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRSJoin.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"

namespace {

int Rows() {
    return zdbbench::workload(1000, 100);
}

// Stores Rows() rows of `table` in `company`: row r has quantity r (tcdem001: code r; tcfet001:
// id r, code r). "" or the step that failed.
std::string Fill(int session, const char *table, int company) {
    const auto at = [table](unsigned char *row, const char *column) {
        return row + ddcolumn((std::string(table) + "." + column).c_str())->offset;
    };
    const bool fet = std::strcmp(table, "tcfet001") == 0;
    return zdbbench::fill_driver_table(
        session, table, Rows(),
        [&](unsigned char *row, int r) {
            char code[8];
            std::snprintf(code, sizeof code, "%06d", r);
            std::memcpy(at(row, "code"), code, 6);
            al_put_be32(at(row, "qty"), static_cast<uint32_t>(r));
            if (fet) al_put_be32(at(row, "id"), static_cast<uint32_t>(r));
        },
        company);
}

// The installation with a second logical driver serving tcfet001 in company 2, the logon and
// the three filled tables, made once.
struct Tables {
    int session = 0;
    std::string error;

    Tables() {
        error = zdbbench::start_driver_session("sql_join_bench", session, [] {
            const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
            const std::string driver =
                (self.parent_path().parent_path() / "servers/driver/zdb_driver").string();
            std::ofstream(zdbbench::root() + "/lib/ipc_info")
                << "informix1 p " << driver << "\ninformix2 p " << driver << "\n";
            std::ofstream(zdbbench::root() + "/lib/tabledef6.2")
                << "tcfet001:002:informix2\n*:*:informix1\n";
        });
        if (!error.empty()) return;
        error = Fill(session, "tcdem001", 1);
        if (error.empty()) error = Fill(session, "tcfet001", 1);
        if (error.empty()) error = Fill(session, "tcfet001", 2);
    }
};

// The join of tcdem001 (company 1) and tcfet001 (company `company`) ON d.qty = f.qty, optimised,
// prepared and attached; null with the state skipped when a step fails or the tree is not of
// the expected shape (`combined`: one fetch; otherwise a join in the library).
std::unique_ptr<SQLRowSource> Tree(benchmark::State &state, int session, int company,
                                   bool combined) {
    try {
        auto *left = new SQLRSNetFetch("tcdem001", 1, nullptr);
        auto *right = new SQLRSNetFetch("tcfet001", company, nullptr);
        const int l = left->GetNumCols();
        auto *a = new pSQLRSSCValueExprList(), *b = new pSQLRSSCValueExprList();
        a->Append(new SQLRSSCColumnRef(*left->GetColumnDescriptor(1), 0, 1));
        b->Append(new SQLRSSCColumnRef(*right->GetColumnDescriptor(2), 0, l + 2));
        std::unique_ptr<SQLRowSource> tree(
            new SQLRSJoin(0, left, right, new SQLRSSCComparison(a, SQL_COMP_EQ, b)));
        tree.reset(tree.release()->Optimize());
        const bool isFetch = std::strcmp(tree->ClassName(), "SQLRSNetFetch") == 0;
        if (isFetch != combined) {
            state.SkipWithError(combined ? "the join was not combined" : "the join was combined");
            return nullptr;
        }
        SQLRSPrepareContext context;
        tree->Prepare(&context);
        tree->Attach(session);
        tree->SetBufferSize(500);
        return tree;
    } catch (const SQLException &e) {
        state.SkipWithError((std::string("statement: ") + e.SqlState()).c_str());
        return nullptr;
    }
}

// Runs the tree once per iteration; every row of tcdem001 must meet its one partner.
void Run(benchmark::State &state, int company, bool combined) {
    Tables *t = zdbbench::made_once<Tables>(state);
    if (t == nullptr) return;
    std::unique_ptr<SQLRowSource> tree = Tree(state, t->session, company, combined);
    if (tree == nullptr) return;
    for (auto _ : state) {
        int64_t rows = 0;
        try {
            tree->Exec();
            while (tree->Fetch()) ++rows;
            tree->Break();
        } catch (const SQLException &e) {
            state.SkipWithError((std::string("fetch: ") + e.SqlState()).c_str());
            return;
        }
        if (rows != Rows()) {
            state.SkipWithError("rows lost");
            return;
        }
    }
    tree->Close();
    state.SetItemsProcessed(state.iterations() * Rows());
}

void BM_Join_Pushed(benchmark::State &state) {
    Run(state, 1, true);
}

void BM_Join_Nested(benchmark::State &state) {
    Run(state, 2, false);
    state.counters["ns_per_outer_row"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * Rows(),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Join_Sqlite(benchmark::State &state) {
    if (zdbbench::made_once<Tables>(state) == nullptr) return;
    const std::string path = zdbbench::root() + "/db/informix1.sqlite";
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "SELECT d.code, d.qty, f.id, f.code, f.qty, f.amount, f.day FROM "
                           "tcdem001_001 d JOIN tcfet001_001 f ON d.qty = f.qty",
                           -1, &st, nullptr) != SQLITE_OK) {
        state.SkipWithError(db != nullptr ? sqlite3_errmsg(db) : "sqlite3_open");
        sqlite3_close(db);
        return;
    }
    for (auto _ : state) {
        int64_t rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
            ++rows;
        }
        sqlite3_reset(st);
        if (rows != Rows()) {
            state.SkipWithError("SQLite rows lost");
            break;
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * Rows());
}

}  // namespace

BENCHMARK(BM_Join_Pushed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Join_Sqlite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Join_Nested)->Unit(benchmark::kMillisecond)->UseRealTime();

ZDB_BENCH_MAIN({"BM_Join_Pushed", "BM_Join_Sqlite"}, {"BM_Join_Nested", "BM_Join_Sqlite"})
