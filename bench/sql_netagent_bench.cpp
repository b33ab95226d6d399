// Rows of a table scan fetched through the network agent client from our driver process, with 5
// rows per block (the default of rds_full) and with 500, beside sqlite3_step over the same table
// in the driver's own database file.
//
// Ours: the installation of the demo (a user, the development tools release, the dictionary of
// table tcdem001 with a code and a quantity keyed by the code, our driver under the logical name
// "informix1", a table definition that puts every table on it) is written into the program's
// root; the library is initialised, logged on and a session started once, the table is created
// for company 1 and filled once. One remote statement scans it: each iteration breaks it,
// executes it and fetches every row into its value stores. The anchor: the driver's database
// file "<root>/db/informix1.sqlite" opened read-only, one prepared SELECT of every column of the
// table's SQLite table, reset and stepped through each iteration, reading every column.
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_driver.h"
#include "bench_support.h"
#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/NetWork/SQLNetAgentClient.h"
#include "db/lib/sql/RowSource/SQLDBInstance.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "dbclient/c_commands.h"
#include "zdb_api.h"

namespace {

int rows() {
    return zdbbench::workload(20000, 200);
}

// The installation, the logon, the filled table and the remote statement, made once.
struct Ours : zdbbench::DemoCursor {
    SQLRSNetFetch *fetch = nullptr;
    std::vector<SQLValueStore> stores;
    std::vector<SQLValueStore *> pointers;
    std::vector<SQLColumnDescriptor> descriptors;
    int id = 0;

    Ours() : DemoCursor("sql_netagent_bench") {
        if (!fill(rows(), [this](int i) {
                char text[8];
                std::snprintf(text, sizeof text, "K%05d", i);
                std::memcpy(code, text, sizeof code);
                quantity = i;
            }))
            return;
        try {
            fetch = new SQLRSNetFetch("tcdem001", 1, nullptr);
            const int n = fetch->DoGetNumCols();
            stores = std::vector<SQLValueStore>(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                pointers.push_back(&stores[static_cast<size_t>(i)]);
                descriptors.push_back(*fetch->DoGetColumnDescriptor(i));
            }
            SQLNetAgentClient &agent = SQLNetAgentClient::Instance();
            id = agent.Create(0, fetch->GetTokenString());
            agent.SetResultColumns(id, n, pointers.data(), descriptors.data());
            agent.Attach(id, session, fetch->GetDBInstance()->GetServerList());
        } catch (const SQLException &e) {
            error = std::string("statement: ") + e.SqlState() + " " + e.MessageText().Text();
        }
    }
    ~Ours() {
        if (id != 0) SQLNetAgentClient::Instance().Destroy(id);
        delete fetch;
    }
};

// One whole scan per iteration, `state.range(0)` rows per block.
void BM_agent_scan(benchmark::State &state) {
    Ours *o = zdbbench::made_once<Ours>(state);
    if (o == nullptr) return;
    SQLNetAgentClient &agent = SQLNetAgentClient::Instance();
    agent.SetBufferSize(o->id, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int n = 0;
        int64_t sum = 0;
        try {
            agent.Break(o->id);
            agent.Exec(o->id);
            while (agent.Fetch(o->id)) {
                sum += o->stores[1].GetInteger();
                ++n;
            }
        } catch (const SQLException &e) {
            o->error = std::string("fetch: ") + e.SqlState() + " " + e.MessageText().Text();
            state.SkipWithError(o->error.c_str());
            return;
        }
        if (n != rows()) {
            o->error = "the scan gave " + std::to_string(n) + " rows";
            state.SkipWithError(o->error.c_str());
            return;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * rows());
}

// The same rows read with sqlite3_step from the driver's database file; the argument only pairs
// the results by name.
void BM_sqlite_scan(benchmark::State &state) {
    Ours *o = zdbbench::made_once<Ours>(state);  // the table is made by our side
    if (o == nullptr) return;
    const std::string path = zdbbench::root() + "/db/informix1.sqlite";
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT * FROM tcdem001_001", -1, &st, nullptr) != SQLITE_OK) {
        state.SkipWithError(db != nullptr ? sqlite3_errmsg(db) : "sqlite3_open");
        sqlite3_close(db);
        return;
    }
    const int columns = sqlite3_column_count(st);
    for (auto _ : state) {
        int n = 0;
        int64_t sum = 0;
        sqlite3_reset(st);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                if (sqlite3_column_type(st, c) == SQLITE_INTEGER)
                    sum += sqlite3_column_int64(st, c);
                else
                    sum += sqlite3_column_bytes(st, c) + (sqlite3_column_text(st, c) != nullptr);
            }
            ++n;
        }
        if (n != rows()) {
            state.SkipWithError("the SQLite scan gave another row count");
            break;
        }
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * rows());
}

BENCHMARK(BM_agent_scan)->Arg(5)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_sqlite_scan)->Arg(5)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

ZDB_BENCH_MAIN({"BM_agent_scan", "BM_sqlite_scan"})
