// Prepare and Close of one cached text, and the cache's Take and Put alone, against SQLite's
// prepare-and-finalize of a similar SELECT and the reset of a statement it keeps prepared.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

#include "bench_support.h"
#include "db/lib/sql/Statement/SQLParsedStatement.h"
#include "db/lib/sql/Statement/SQLPrepareSteps.h"
#include "db/lib/sql/Statement/SQLStatement.h"
#include "db/lib/sql/Statement/SQLStatementCache.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"

namespace {

// The two texts differ only in how the parameter is written, :item here and ?1 for SQLite.
const char kText[] = "SELECT t_item, t_dsca FROM tcibd001 WHERE t_item = :item";
const char kSqliteText[] = "SELECT t_item, t_dsca FROM tcibd001 WHERE t_item = ?1";

// A root that the statement only keeps and deletes.
class BenchNode : public SQLVTNode {
  public:
    SQLVTNode *BuildRetryFilter(SQLParseInfo *, int, List<SQLRetrySpec> *) override { return this; }
    // No row source is needed, since the benchmarks only prepare and close statements and never
    // execute one.
    SQLRowSource *DoCreateRS() override { return nullptr; }
    const SQLColumnDescriptor *GetColumnDescriptor(int) override { return nullptr; }
    int GetNumCols() override { return 0; }
    int IsForUpdate() override { return 0; }
    void Print() override {}
    SQLVTNode *MapColumnNamesToIds(SQLVTScope *, SQLParseInfo *, int, List<const char *> *,
                                   SQLWhereUsedFunc) override {
        return this;
    }
    void DeriveTypes() override {}
    void CheckArrays() override {}
    void SetIndexHintsOnTables(List<SQLVTIndexHint> *) override {}
};

// Counts the parses of the whole process, not of one benchmark, and is never set back to zero.
int g_parses = 0;

// An update statement without result columns.
SQLVTNode *Parse(const char *, int, SQLParseInfo *info) {
    ++g_parses;
    info->statementKind = SQL_KIND_UPDATE;
    // Each parse allocates a new root and passes it on to the caller; nothing here deletes it.
    return new BenchNode;
}
SQLVTNode *Resolve(SQLVTNode *root, SQLParseInfo *, int, SQLWhereUsedFunc) {
    return root;
}
void Check(SQLVTNode *) {}
const SQLPrepareSteps kSteps = {Parse, Resolve, Check};

// Parses kText once and leaves its parsed form in the statement cache.
void SeedCache() {
    // The steps must be installed before Prepare, which reaches Parse through them. kSteps has
    // static storage, so the address handed over stays valid.
    SQLSetPrepareSteps(&kSteps);
    SQLStatement statement;
    if (statement.Prepare(kText, 1, 0) != 0) std::abort();
    statement.Close();
}

void BM_PrepareClose_Cached(benchmark::State &state) {
    SeedCache();
    SQLStatement statement;
    for (auto _ : state) {
        if (statement.Prepare(kText, 1, 0) != 0) std::abort();
        statement.Close();
    }
    // Every round took the cached form.
    if (g_parses != 1) state.SkipWithError("the cached form was not used");
}

void BM_TakePut_Cached(benchmark::State &state) {
    SeedCache();
    SQLStatementCache *cache = SQLCurrentStatementCache();
    // A copy at another address than kText, so the lookup has to match the characters rather than
    // the pointer.
    char probe[sizeof kText];
    std::memcpy(probe, kText, sizeof kText);
    for (auto _ : state) {
        SQLParsedStatement *parsed = cache->Take(probe);
        // Put gets a newly allocated key in each round, and the loop never frees it, leaving it to
        // the cache. The allocation and the copy, terminating zero included, are part of the
        // measured time.
        char *key = new char[sizeof kText];
        std::memcpy(key, kText, sizeof kText);
        // Returning the parsed form is what lets the next round take it again.
        cache->Put(key, parsed);
    }
}

sqlite3 *Database() {
    // Opened on the first call and shared by both SQLite benchmarks for the rest of the process.
    // The table has to exist because preparing the SELECT resolves its names; it stays empty, as
    // no query is stepped.
    static sqlite3 *db = [] {
        sqlite3 *d = nullptr;
        sqlite3_open(":memory:", &d);
        sqlite3_exec(d, "CREATE TABLE tcibd001(t_item TEXT PRIMARY KEY, t_dsca TEXT)", nullptr,
                     nullptr, nullptr);
        return d;
    }();
    return db;
}

void BM_PrepareClose_Sqlite(benchmark::State &state) {
    sqlite3 *db = Database();
    for (auto _ : state) {
        sqlite3_stmt *stmt = nullptr;
        // SQLite keeps no statement cache of its own behind this call, so every round parses and
        // plans the text anew.
        if (sqlite3_prepare_v2(db, kSqliteText, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
        sqlite3_finalize(stmt);
    }
}

void BM_TakePut_Sqlite(benchmark::State &state) {
    sqlite3_stmt *stmt = nullptr;
    // Prepared once before the loop, so a round consists of the reset alone.
    if (sqlite3_prepare_v2(Database(), kSqliteText, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    for (auto _ : state) {
        sqlite3_reset(stmt);
        benchmark::DoNotOptimize(stmt);
    }
    sqlite3_finalize(stmt);
}

}  // namespace

BENCHMARK(BM_PrepareClose_Cached);
BENCHMARK(BM_PrepareClose_Sqlite);
BENCHMARK(BM_TakePut_Cached);
BENCHMARK(BM_TakePut_Sqlite);

// Each pair names our benchmark first and its SQLite counterpart second.
ZDB_BENCH_MAIN({"BM_PrepareClose_Cached", "BM_PrepareClose_Sqlite"},
               {"BM_TakePut_Cached", "BM_TakePut_Sqlite"})
