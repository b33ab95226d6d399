// From SQL text to a prepared execution tree, as a statement does it the first time: parse,
// name resolution, the company-number checks, the check pass, the execution tree for one company
// with its column descriptors, optimisation and the prepare pass; then everything is deleted.
// Against sqlite3_prepare_v2 with sqlite3_finalize of the same text over a table of the same
// columns.
//
//   /0  a point select by key
//   /1  a one-table query with five conditions
//   /2  a one-table query with a chain of 900 conditions joined by AND
//   /3  a one-table query whose condition adds 900 terms
//
// BM_SqlRefuseChain is the refusal of a chain of 100,000 AND terms (the parse stops at the
// 1,001st operator with the grammar's stack-exhaustion record), against SQLite's refusal of the
// same text (its expression depth limit).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "bench_driver.h"
#include "bench_sqlite.h"
#include "bench_support.h"
#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SQLExecTree.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLPrepareSteps.h"
#include "db/lib/sql/Statement/SQLRSLookupColDescsVisitor.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "platform/al_log.h"
#include "platform/al_user.h"
#include "zdb_api.h"

namespace {

// The query over tcfet001 with `terms` conditions qty <> 1 AND qty <> 2 ...
std::string Chain(int terms) {
    std::string text = "SELECT code, qty, amount FROM tcfet001 WHERE qty <> 1";
    for (int k = 2; k <= terms; ++k) text += " AND qty <> " + std::to_string(k);
    return text;
}

// Read alike by our parser (statement mode 0x204) and by SQLite.
const std::string kTexts[] = {
    "SELECT code, qty, amount FROM tcfet001 WHERE id = :id",
    "SELECT code, qty, amount FROM tcfet001 WHERE code >= :lo AND code <= :hi AND qty > 5 AND "
    "qty < :most AND amount <> 0",
    Chain(900),
    [] {
        std::string text = "SELECT code, qty, amount FROM tcfet001 WHERE qty";
        for (int k = 1; k <= 900; ++k) text += " + " + std::to_string(k);
        return text + " > 0";
    }(),
};

// Refused by both.
const std::string kRefused = Chain(100000);

// The library initialised and logged on, once per process; "" or what failed.
const std::string &LoggedOn() {
    static const std::string error = []() -> std::string {
        zdbbench::install_driver_bench(zdbbench::root());
        if (zdb_init_api(LOG_TO_FILE, "sql_e2e_prepare_bench", 0, nullptr) != 0)
            return "zdb_init_api failed";
        if (zdb_logon(al_vorn_user_name()) != 0) return "zdb_logon failed";
        return "";
    }();
    return error;
}

// One statement from text to prepared execution tree for company 1, all deleted again. "" or
// the failure.
std::string PrepareOnce(const char *text) {
    const SQLPrepareSteps &steps = SQLCurrentPrepareSteps();
    SQLParseInfo info;
    SQLVTNode *root = nullptr;
    SQLExecTree *tree = nullptr;
    std::string failure;
    try {
        root = steps.parse(text, 0x204, &info);
        root = steps.resolveNames(root, &info, 1, nullptr);
        info.CheckCompnrRestrictions();
        steps.checkTree(root);
        if (info.GetCompnrUseCount() >= 1) info.GetCompnrParameter()->SetInteger(1);
        info.GetDataLanguageParameter()->SetInteger(0);
        tree = root->CreateExecTree();
        SQLRSLookupColDescsVisitor lookup;
        tree->Accept(&lookup);
        tree = tree->Optimize();
        SQLRSPrepareContext context(0);
        tree->Prepare(&context);
    } catch (const SQLException &e) {
        failure = std::string(e.SqlState()) + " " + e.MessageText().Text();
    }
    delete tree;
    delete root;
    return failure;
}

void BM_SqlPrepareTree(benchmark::State &state) {
    if (!LoggedOn().empty()) {
        state.SkipWithError(LoggedOn().c_str());
        return;
    }
    const char *text = kTexts[state.range(0)].c_str();
    for (auto _ : state) {
        const std::string failure = PrepareOnce(text);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SqlRefuseChain(benchmark::State &state) {
    if (!LoggedOn().empty()) {
        state.SkipWithError(LoggedOn().c_str());
        return;
    }
    for (auto _ : state) {
        const std::string failure = PrepareOnce(kRefused.c_str());
        if (failure.compare(0, 6, "42I00 ") != 0) {
            state.SkipWithError(("not refused at parse: " + failure).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The table of the texts in an in-memory database.
sqlite3 *OpenSqlite() {
    return zdbbench::open_sqlite_memory(
        "CREATE TABLE tcfet001(id INTEGER PRIMARY KEY, code TEXT, qty INTEGER, amount REAL, "
        "day INTEGER)");
}

void BM_SqlitePrepare(benchmark::State &state) {
    sqlite3 *db = OpenSqlite();
    const char *text = kTexts[state.range(0)].c_str();
    for (auto _ : state) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, text, -1, &stmt, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}

void BM_SqliteRefuseChain(benchmark::State &state) {
    sqlite3 *db = OpenSqlite();
    for (auto _ : state) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, kRefused.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_finalize(stmt);
            state.SkipWithError("SQLite accepted the chain");
            break;
        }
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_SqlPrepareTree)->DenseRange(0, 3);
BENCHMARK(BM_SqlitePrepare)->DenseRange(0, 3);
BENCHMARK(BM_SqlRefuseChain);
BENCHMARK(BM_SqliteRefuseChain);

ZDB_BENCH_MAIN({"BM_SqlPrepareTree", "BM_SqlitePrepare"},
               {"BM_SqlRefuseChain", "BM_SqliteRefuseChain"})
