// GROUP BY in the library and in our driver, each beside SQLite.
//
// Local: the grouping row source over 10^6 in-memory rows (a INTEGER, x INTEGER) into 10, 10^3
// and 10^5 groups, SUM(x) and COUNT(*) per group, beside SQLite's GROUP BY over an in-memory
// table of the same rows.
//
// Pushed: a grouping over a fetch of table tcdem001 (code, qty; qty = row number modulo 1000),
// optimised so that the whole grouping goes to our driver (GROUP BY qty with SUM(qty) and
// COUNT(*), 1000 groups), beside SQLite running the plain SQL on the driver's database file.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_driver.h"
#include "bench_support.h"
#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRSGroup.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/Common/SQLVisitor.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "dbclient/c_commands.h"
#include "zdb_api.h"

namespace {

// ---- local ----

int Rows() {
    return zdbbench::workload(1000000, 2000);
}

// The rows (a, x) for `groups` groups: a takes every group's number equally often, in a random
// order.
struct Rows2 {
    // Parallel vectors: row i is a[i] with x[i], so both must keep the same length.
    std::vector<int> a, x;
};
const Rows2 &GroupRows(int groups) {
    // The table for each group count is built on first use and then kept, so both engines read the
    // same rows. References into a std::map survive later insertions, which lets a Source hold on
    // to its table while others are added.
    static std::map<int, Rows2> made;
    Rows2 &rows = made[groups];
    if (rows.a.empty()) {
        const int n = Rows();
        // Fixed seeds make the data the same in every run.
        std::mt19937 random(21);
        for (int i = 0; i < n; ++i) {
            // With 10^6 rows and 1000 groups each number occurs 1000 times. The shuffle below then
            // scatters the members of a group, so that the input does not arrive in any order of
            // its key.
            rows.a.push_back(i % groups);
            rows.x.push_back(static_cast<int>(random() % 1000));
        }
        std::shuffle(rows.a.begin(), rows.a.end(), std::mt19937(22));
    }
    return rows;
}

// Hands out the rows of a Rows2 table.
class Source : public SQLRowSource {
  public:
    // Keeps a reference only, so the table must outlive the source; the tables of GroupRows live
    // until the program ends.
    explicit Source(const Rows2 &rows)
        : rows_(rows), a_("a", ZSQL_INTEGER, 4, 0, 1, 2, 1), x_("x", ZSQL_INTEGER, 4, 0, 1, 2, 1) {}
    const char *ClassName() const override { return "Source"; }
    void DoPrepare(SQLRSPrepareContext *) override {}
    int DoGetNumCols() override { return 2; }
    const SQLColumnDescriptor *DoGetColumnDescriptor(int c) override { return c ? &x_ : &a_; }
    // The address stays the same for the life of the source while DoFetch overwrites the value in
    // place, so a value is good only until the next fetch.
    SQLValueStore *DoGetValueStoreAddr(int c) override { return &values_[c]; }
    int DoSetMaxRows(int) override { return 0; }
    // Going back to row 0 is what allows one prepared tree to be executed again in each iteration.
    void DoExec() override { next_ = 0; }
    int DoFetch() override {
        // 0 reports the end of the rows and leaves the last values standing; 1 reports a row.
        if (next_ >= rows_.a.size()) return 0;
        values_[0].SetInteger(rows_.a[next_]);
        values_[1].SetInteger(rows_.x[next_]);
        ++next_;
        return 1;
    }
    int DoSkipRows(int) override { return -1; }
    int DoBreak() override { return 0; }
    void DoPrint() override {}
    void DoAccept(SQLVisitor *visitor) override { visitor->PushRowSource(this); }

  private:
    const Rows2 &rows_;
    SQLColumnDescriptor a_, x_;
    SQLValueStore values_[2];
    size_t next_ = 0;
};

// GROUP BY column 0 of `child` with the outputs: column 0, SUM(column `summed`), COUNT(*).
SQLRSGroup *GroupBy(SQLRowSource *child, int summed) {
    auto *columns = new List<SQLRSGroupCol>();
    columns->Append(SQLRSGroupCol(0, -1));
    // The order of the specs is the order of the output columns: BM_Group_Zdb reads the sum as
    // column 1 and the count as column 2.
    auto *specs = new List<SQLRSGroupSpec>();
    specs->Append(SQLRSGroupSpec(-1, 0));
    specs->Append(SQLRSGroupSpec(
        SQL_SET_SUM, new SQLRSSCColumnRef(*child->GetColumnDescriptor(summed), 0, summed)));
    specs->Append(SQLRSGroupSpec());
    return new SQLRSGroup(child, columns, specs);
}

void BM_Group_Zdb(benchmark::State &state) {
    const int groups = static_cast<int>(state.range(0));
    const Rows2 &rows = GroupRows(groups);
    // The unique_ptr holds only the root of the tree. Building and preparing it happen once,
    // outside the timed loop.
    std::unique_ptr<SQLRowSource> tree(GroupBy(new Source(rows), 1));
    SQLRSPrepareContext context;
    tree->Prepare(&context);
    int64_t delivered = 0;
    for (auto _ : state) {
        // Each iteration is a full cycle of Exec, Fetch until it returns 0, and Break, which ends
        // the execution before the next one begins.
        tree->Exec();
        int64_t check = 0;
        while (tree->Fetch()) {
            check +=
                tree->GetValueStoreAddr(1)->GetInteger() + tree->GetValueStoreAddr(2)->GetInteger();
            ++delivered;
        }
        benchmark::DoNotOptimize(check);
        tree->Break();
    }
    // Counts input rows, not groups, so the rates for different group counts can be compared.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.a.size()));
    // Groups per iteration: 50 delivered over 5 iterations shows 10.
    state.counters["groups"] = static_cast<double>(delivered / state.iterations());
}

void BM_Group_Sqlite(benchmark::State &state) {
    const Rows2 &rows = GroupRows(static_cast<int>(state.range(0)));
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    // Closes the connection on every way out, including the early return. The statements are
    // finalized by hand before that, as sqlite3_close requires.
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> guard(db, sqlite3_close);
    // The trailing BEGIN opens the transaction that holds all the inserts; the COMMIT below ends
    // it.
    sqlite3_exec(db, "CREATE TABLE t(a INTEGER, x INTEGER); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
    for (size_t i = 0; i < rows.a.size(); ++i) {
        sqlite3_bind_int(insert, 1, rows.a[i]);
        sqlite3_bind_int(insert, 2, rows.x[i]);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt *query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT a, SUM(x), COUNT(*) FROM t GROUP BY a", -1, &query,
                           nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        return;
    }
    int64_t delivered = 0;
    for (auto _ : state) {
        int64_t check = 0;
        while (sqlite3_step(query) == SQLITE_ROW) {
            // The 32-bit getter is wide enough: with 10 groups of 100000 rows and x at most 999, a
            // sum cannot exceed 99900000.
            check += sqlite3_column_int(query, 1) + sqlite3_column_int(query, 2);
            ++delivered;
        }
        benchmark::DoNotOptimize(check);
        // Rewinds the query, so that the next iteration computes the grouping afresh.
        sqlite3_reset(query);
    }
    sqlite3_finalize(query);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.a.size()));
    state.counters["groups"] = static_cast<double>(delivered / state.iterations());
}

// ---- pushed ----

constexpr int kPushedGroups = 1000;

int PushedRows() {
    return zdbbench::workload(200000, 500);
}

// The installation, the logon and the filled table, made once.
struct Ours : zdbbench::DemoCursor {
    Ours() : DemoCursor("sql_group_bench") {
        fill(PushedRows(), [this](int i) {
            // Room for six digits and the terminator, which covers row numbers up to 999999: row
            // 42 becomes "000042".
            char text[8];
            std::snprintf(text, sizeof text, "%06d", i);
            std::memcpy(code, text, sizeof code);
            // Rows 7, 1007, 2007 and so on share quantity 7. With 200000 rows each group has 200
            // members, and the sum for quantity 7 is 1400.
            quantity = i % kPushedGroups;
        });
    }
};

// The grouping pushed into the fetch (qty is the fetch's column 1, made column 0 of the group
// key by a group column on it): one whole grouped statement per iteration.
void BM_PushedGroup_Zdb(benchmark::State &state) {
    // The environment is shared with the SQLite counterpart. Null means it could not be had, and
    // there is nothing to time.
    Ours *o = zdbbench::made_once<Ours>(state);
    if (o == nullptr) return;
    std::unique_ptr<SQLRowSource> tree;
    try {
        auto *fetch = new SQLRSNetFetch("tcdem001", 1, nullptr);
        auto *columns = new List<SQLRSGroupCol>();
        columns->Append(SQLRSGroupCol(1, -1));
        auto *specs = new List<SQLRSGroupSpec>();
        specs->Append(SQLRSGroupSpec(-1, 1));
        specs->Append(SQLRSGroupSpec(SQL_SET_SUM,
                                     new SQLRSSCColumnRef(*fetch->GetColumnDescriptor(1), 0, 1)));
        specs->Append(SQLRSGroupSpec());
        // Optimize may return a different root, so the unique_ptr takes its result and not the
        // group node that was built.
        tree.reset((new SQLRSGroup(fetch, columns, specs))->Optimize());
        // A fetch as the root means that no group node is left above it. Without this check a
        // grouping done in the library would be timed under the name of the pushed one.
        if (std::strcmp(tree->ClassName(), "SQLRSNetFetch") != 0) {
            state.SkipWithError("the grouping was not pushed");
            return;
        }
        SQLRSPrepareContext context;
        // Prepare, Attach to the session and the buffer size all come before the first Exec and
        // are not timed.
        tree->Prepare(&context);
        tree->Attach(o->session);
        tree->SetBufferSize(500);
    } catch (const SQLException &e) {
        state.SkipWithError((std::string("statement: ") + e.SqlState()).c_str());
        return;
    }
    int64_t delivered = 0;
    for (auto _ : state) {
        int64_t check = 0;
        try {
            tree->Exec();
            while (tree->Fetch()) {
                // The pushed fetch still delivers the columns in the order of the specs, so the
                // count is column 2.
                check += tree->GetValueStoreAddr(2)->GetInteger();
                ++delivered;
            }
            tree->Break();
        } catch (const SQLException &e) {
            state.SkipWithError((std::string("fetch: ") + e.SqlState()).c_str());
            return;
        }
        // The counts of all groups must add up to the table: 1000 groups of 200 give 200000. A
        // lost group or row therefore ends the benchmark instead of making it look faster.
        if (check != PushedRows()) {
            state.SkipWithError("the groups do not count every row");
            return;
        }
    }
    tree->Close();
    state.SetItemsProcessed(state.iterations() * PushedRows());
    state.counters["groups"] = static_cast<double>(delivered / state.iterations());
}

// The same grouping as plain SQL on the driver's database file.
void BM_PushedGroup_Sqlite(benchmark::State &state) {
    // Makes sure that the driver's database file exists and is filled, even when this benchmark
    // runs alone.
    Ours *o = zdbbench::made_once<Ours>(state);
    if (o == nullptr) return;
    const std::string path = zdbbench::root() + "/db/informix1.sqlite";
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    // The statement is prepared only if the file could be opened. Read-only access keeps this side
    // from changing the driver's data.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT qty, SUM(qty), COUNT(*) FROM tcdem001_001 GROUP BY qty", -1,
                           &st, nullptr) != SQLITE_OK) {
        // SQLite can hand back a connection even when opening fails; the message is then read from
        // it and it still has to be closed. Closing a null one does nothing.
        state.SkipWithError(db != nullptr ? sqlite3_errmsg(db) : "sqlite3_open");
        sqlite3_close(db);
        return;
    }
    int64_t delivered = 0;
    for (auto _ : state) {
        int64_t check = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            check += sqlite3_column_int(st, 2);
            ++delivered;
        }
        sqlite3_reset(st);
        if (check != PushedRows()) {
            state.SkipWithError("the SQLite groups do not count every row");
            // Leaves by break and not by return, so that the statement and the connection are
            // still released below.
            break;
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * PushedRows());
    state.counters["groups"] = static_cast<double>(delivered / state.iterations());
}

}  // namespace

// Both engines get the same group counts, so each run has a partner with the same argument.
BENCHMARK(BM_Group_Zdb)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Group_Sqlite)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushedGroup_Zdb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushedGroup_Sqlite)->Unit(benchmark::kMillisecond);

ZDB_BENCH_MAIN({"BM_Group_Zdb", "BM_Group_Sqlite"}, {"BM_PushedGroup_Zdb", "BM_PushedGroup_Sqlite"})
