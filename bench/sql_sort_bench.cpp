// The library's local sort and local DISTINCT (the sort and projection row sources evaluating
// inside the library) beside SQLite's ORDER BY and SELECT DISTINCT over an in-memory table of the
// same rows: one INTEGER and one text column, 10^5 and 10^6 rows.
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/RowSource/SQLRSProject.h"
#include "db/lib/sql/RowSource/SQLRSSort.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/Common/SQLVisitor.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

// The rows: a (INTEGER) and b (text of up to 12 bytes). For the sort, a is random and b unique;
// for DISTINCT, every row appears twice in a random order.
struct Rows {
    std::vector<int> a;
    std::vector<std::string> b;
};

// The rows for each n are built on the first call and kept in a static map, so our sort and
// SQLite's read the very same data, and row building stays out of the timed loops. References into
// a std::map survive later insertions, so a caller may hold the result while another size is
// added.
const Rows &SortRows(int n) {
    static std::map<int, Rows> made;
    Rows &rows = made[n];
    if (rows.a.empty()) {
        std::mt19937 random(11);
        for (int i = 0; i < n; ++i) {
            // The fixed seed 11 repeats the same sequence in each run. Keys fall in 0 to n - 1, so
            // some values of a come up more than once and others not at all.
            rows.a.push_back(static_cast<int>(random() % static_cast<unsigned>(n)));
            rows.b.push_back("row" + std::to_string(random() % 1000000));
        }
    }
    return rows;
}

const Rows &DistinctRows(int n) {
    static std::map<int, Rows> made;
    Rows &rows = made[n];
    if (rows.a.empty()) {
        std::vector<int> order;
        // i / 2 gives each value twice: n = 6 yields 0, 0, 1, 1, 2, 2 before the shuffle. An even
        // n therefore leaves n / 2 distinct rows, 50000 out of 100000.
        for (int i = 0; i < n; ++i) order.push_back(i / 2);
        std::shuffle(order.begin(), order.end(), std::mt19937(12));
        for (int v : order) {
            rows.a.push_back(v);
            // b depends on v alone, so both copies of a value agree in both columns and collapse
            // into one. Values 7919 apart share a text (0 and 7919 both give "val0") but still
            // differ in a, so they stay distinct rows.
            rows.b.push_back("val" + std::to_string(v % 7919));
        }
    }
    return rows;
}

// Hands out the rows of a Rows table.
class Source : public SQLRowSource {
  public:
    // Keeps a reference to the rows and copies nothing, so they must outlive the source; the
    // static maps above see to that.
    explicit Source(const Rows &rows)
        : rows_(rows), a_("a", ZSQL_INTEGER, 4, 0, 1, 2, 1), b_("b", ZSQL_STRING, 12, 0, 3, 2, 1) {}
    const char *ClassName() const override { return "Source"; }
    SQLRowSource *Simplify(SQLRSSimplifyInfo *) override { return this; }
    SQLRowSource *PushDown(const SQLHints *, pSQLRSSCSearchCondList *) override { return this; }
    void OptimizeNode() override {}
    int PushSort(SQLSortSpecList *, int *) override { return 0; }
    SQLRowSource *PushProject(SQLRSSCValueExprRefPtrList *list, int *exact) override {
        *exact = 0;  // delivers its own columns, as the list already names them
        return this;
    }
    void DoPrepare(SQLRSPrepareContext *) override {}
    int DoGetNumCols() override { return 2; }
    const SQLColumnDescriptor *DoGetColumnDescriptor(int c) override { return c ? &b_ : &a_; }
    // The address stays the same for the life of the source while the contents change with each
    // fetch. A consumer that needs a row after the next fetch has to copy its values.
    SQLValueStore *DoGetValueStoreAddr(int c) override { return &values_[c]; }
    int DoSetMaxRows(int) override { return 0; }
    // Rewinds to the first row. Without it a second pass over the same source would deliver
    // nothing, since next_ stays at the end after a full scan.
    void DoExec() override { next_ = 0; }
    // Returns 1 with both value stores filled from the current row, or 0 once the rows are used
    // up. At the end the stores still hold the last row, and further calls go on returning 0.
    int DoFetch() override {
        if (next_ >= rows_.a.size()) return 0;
        values_[0].SetInteger(rows_.a[next_]);
        const std::string &b = rows_.b[next_];
        values_[1].SetString(static_cast<int>(b.size()), b.c_str());
        ++next_;
        return 1;
    }
    int DoSkipRows(int) override { return -1; }
    int DoBreak() override { return 0; }
    void DoPrint() override {}
    void DoAccept(SQLVisitor *visitor) override { visitor->PushRowSource(this); }

  private:
    const Rows &rows_;
    SQLColumnDescriptor a_, b_;
    SQLValueStore values_[2];
    size_t next_ = 0;
};

// The row count of a benchmark is its registered argument, cut to 2000 in a smoke run whatever the
// argument is.
int Size(benchmark::State &state) {
    return zdbbench::workload(static_cast<int>(state.range(0)), 2000);
}

// Runs the tree once per iteration (Exec, every Fetch reading both columns, Break).
void RunTree(benchmark::State &state, SQLRowSource *tree, int64_t rowsIn) {
    SQLRSPrepareContext context;
    // Preparation happens once, outside the timed loop; an iteration covers only execution,
    // fetching and the break.
    tree->Prepare(&context);
    int64_t delivered = 0;
    for (auto _ : state) {
        tree->Exec();
        while (tree->Fetch()) {
            benchmark::DoNotOptimize(tree->GetValueStoreAddr(0)->GetInteger());
            benchmark::DoNotOptimize(tree->GetValueStoreAddr(1)->GetLength());
            ++delivered;
        }
        tree->Break();
    }
    // Throughput counts the rows going in, not those coming out, so a DISTINCT that halves its
    // input is still rated on all the rows it had to examine.
    state.SetItemsProcessed(state.iterations() * rowsIn);
    // delivered adds up over all iterations, so the division gives the rows of one pass: three
    // passes of 50000 rows make 150000 / 3 = 50000. Compare it with the same counter of the SQLite
    // run to see that both sides return equally many rows.
    state.counters["rows_out"] = static_cast<double>(delivered / state.iterations());
    // The tree belongs to this function from the call on; callers pass a fresh one and must not
    // use or delete it afterwards.
    delete tree;
}

void BM_Sort_Zdb(benchmark::State &state) {
    const int n = Size(state);
    auto *keys = new SQLSortSpecList();
    // A single sort key, the counterpart of ORDER BY a in the SQLite query.
    keys->Append(SQLSortSpec{0, -1, 0});
    RunTree(state, new SQLRSSort(new Source(SortRows(n)), keys, 1), n);
}

void BM_Distinct_Zdb(benchmark::State &state) {
    const int n = Size(state);
    auto *source = new Source(DistinctRows(n));
    auto *items = new SQLRSSCValueExprRefPtrList();
    for (int c = 0; c < 2; ++c) {
        SQLRSSCValueExprRefPtr ref;
        // Each item refers to column c of the source and takes its descriptor from there, so the
        // source has to exist before the list is built. The list covers both columns, as SELECT
        // DISTINCT a, b does.
        ref.New(new SQLRSSCColumnRef(*source->GetColumnDescriptor(c), 0, c));
        items->Append(ref);
    }
    RunTree(state, new SQLRSProject(source, items, 1), n);
}

// An in-memory SQLite table t(a INTEGER, b TEXT) of the rows.
std::unique_ptr<sqlite3, int (*)(sqlite3 *)> SqliteTable(const Rows &rows) {
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    // One transaction spans all the inserts, which spares a commit for every row; the COMMIT
    // follows after the loop.
    sqlite3_exec(db, "CREATE TABLE t(a INTEGER, b TEXT); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
    for (size_t i = 0; i < rows.a.size(); ++i) {
        sqlite3_bind_int(insert, 1, rows.a[i]);
        // SQLITE_STATIC makes SQLite use the text in place instead of copying it. That holds
        // because rows.b is not changed while the statement is in use.
        sqlite3_bind_text(insert, 2, rows.b[i].c_str(), static_cast<int>(rows.b[i].size()),
                          SQLITE_STATIC);
        sqlite3_step(insert);
        // A stepped statement must be reset before new values can be bound to it for the next row.
        sqlite3_reset(insert);
    }
    // sqlite3_close refuses to close a connection that still has open statements, so the insert is
    // finalized before the handle is given out.
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return {db, sqlite3_close};
}

// Loads the table and prepares the query before timing starts, as RunTree does with its tree. The
// loop then steps through every row and reads both columns, so the two sides do matching work per
// row.
void RunSqlite(benchmark::State &state, const Rows &rows, const char *sql) {
    auto db = SqliteTable(rows);
    sqlite3_stmt *query = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql, -1, &query, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db.get()));
        return;
    }
    int64_t delivered = 0;
    for (auto _ : state) {
        while (sqlite3_step(query) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int(query, 0));
            benchmark::DoNotOptimize(sqlite3_column_bytes(query, 1));
            ++delivered;
        }
        sqlite3_reset(query);
    }
    // Must come before the function returns, because db closes the connection in its destructor.
    sqlite3_finalize(query);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.a.size()));
    state.counters["rows_out"] = static_cast<double>(delivered / state.iterations());
}

void BM_Sort_Sqlite(benchmark::State &state) {
    RunSqlite(state, SortRows(Size(state)), "SELECT a, b FROM t ORDER BY a");
}

void BM_Distinct_Sqlite(benchmark::State &state) {
    RunSqlite(state, DistinctRows(Size(state)), "SELECT DISTINCT a, b FROM t");
}

}  // namespace

// Both sides of a pair are registered with the same row counts, so results with equal arguments
// come from identical rows.
BENCHMARK(BM_Sort_Zdb)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sort_Sqlite)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Distinct_Zdb)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Distinct_Sqlite)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

ZDB_BENCH_MAIN({"BM_Sort_Zdb", "BM_Sort_Sqlite"}, {"BM_Distinct_Zdb", "BM_Distinct_Sqlite"})
