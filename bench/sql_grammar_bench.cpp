// Statements per second through the SQL grammar (scan and parse, the grammar's own state only, no
// tree built) against SQLite's sqlite3_prepare_v2 with sqlite3_finalize on the same texts: a
// one-table point select by key and a three-table join with BETWEEN, LIKE, GROUP BY, HAVING and
// ORDER BY. The grammar's test corpus, which reaches every rule, is parsed as a third workload of
// ours alone (SQLite does not read the dialect). Prints the ratio per pair.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Statement/SQLGrammar.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "tests/sql/sql_grammar_corpus.h"

namespace {

// Both texts are read alike by the grammar (default mode) and by SQLite.
const char kPointSelect[] =
    "SELECT c.t_name, c.t_city, c.t_balance FROM tccom100 c WHERE c.t_cust = :cust";
const char kJoin[] =
    "SELECT c.t_cust, c.t_name, SUM(l.t_amnt), COUNT(*) FROM tccom100 c, tdsls400 o, tdsls401 l "
    "WHERE o.t_cust = c.t_cust AND l.t_orno = o.t_orno AND o.t_odat BETWEEN :d1 AND :d2 AND "
    "c.t_name LIKE 'A%' GROUP BY c.t_cust, c.t_name HAVING SUM(l.t_amnt) > 1000 ORDER BY c.t_name";

// Installs the text as ParseSQLStatement does and runs the grammar over it, recognising the
// statement without building its tree. False when the text is refused.
bool ParseText(const char *text, int flags) {
    sqlParser.flags = flags;
    sqlParser.queryNestingLevel = 1;
    SQLScannerReset();
    sqlParser.text = text;
    sqlParser.textLength = static_cast<int32_t>(std::strlen(text));
    sqlParser.readOffset = 0;
    sqlParser.lineNumber = 1;
    try {
        return SQLGrammarRecognize() == 0;
    } catch (const SQLException &) {
        return false;
    }
}

void BM_Ours(benchmark::State &state, const char *text) {
    for (auto _ : state) {
        if (!ParseText(text, sqlgrammar::D)) {
            state.SkipWithError("the grammar refused the text");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_OursCorpus(benchmark::State &state) {
    const auto &corpus = sqlgrammar::Corpus();
    for (auto _ : state) {
        for (const sqlgrammar::Text &t : corpus) {
            if (!ParseText(t.sql, t.flags)) {
                state.SkipWithError(t.sql);
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.size()));
}

// A database holding the three tables, so that both statements prepare.
sqlite3 *Database() {
    static sqlite3 *db = [] {
        sqlite3 *d = nullptr;
        sqlite3_open(":memory:", &d);
        sqlite3_exec(d,
                     "CREATE TABLE tccom100 (t_cust INTEGER PRIMARY KEY, t_name TEXT, t_city "
                     "TEXT, t_balance REAL);"
                     "CREATE TABLE tdsls400 (t_orno INTEGER PRIMARY KEY, t_cust INTEGER, t_odat "
                     "INTEGER);"
                     "CREATE TABLE tdsls401 (t_orno INTEGER, t_pono INTEGER, t_amnt REAL, "
                     "PRIMARY KEY (t_orno, t_pono));",
                     nullptr, nullptr, nullptr);
        return d;
    }();
    return db;
}

void BM_Sqlite(benchmark::State &state, const char *text) {
    sqlite3 *db = Database();
    for (auto _ : state) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, text, -1, &stmt, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
        sqlite3_finalize(stmt);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_Ours, point, kPointSelect);
BENCHMARK_CAPTURE(BM_Sqlite, point, kPointSelect);
BENCHMARK_CAPTURE(BM_Ours, join, kJoin);
BENCHMARK_CAPTURE(BM_Sqlite, join, kJoin);
BENCHMARK(BM_OursCorpus);

}  // namespace

ZDB_BENCH_MAIN({"BM_Ours/", "BM_Sqlite/"})
