// sql_fetch of rows held in memory into a host whose put-value callback copies each image into
// its variable, against sqlite3_step with sqlite3_column_* copying the same rows out of an
// in-memory table into the same variables. Both read 10^6 rows per iteration: ten passes over
// 10^5 rows (the fake execution tree of tests/support keeps its rows as values in memory).
//
//   /0     five columns: INTEGER, STRING(20), REAL, DATE, TIMESTAMP
//   /1../5 one column of each of these types alone
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLPrepareSteps.h"
#include "platform/al_resource.h"
#include "support/sql_fake_tree.h"
#include "zdb_sql.h"

namespace {

// An iteration covers kPasses * kRows rows, 10 * 100000 = 10^6, while only kRows of them are held
// in memory. The row-count checks of both benchmarks multiply by the same two constants.
constexpr int kPasses = 10;
const int kRows = zdbbench::workload(100000, 100);

struct ColumnKind {
    const char *name;
    int type;
    int length;
    const char *sqliteType;
};
// The order is a contract: ColumnsOf yields indexes into this table, Create returns index + 1, Put
// switches on that number and BM_SqliteStep switches on the plain index. Moving or inserting an
// entry means changing all of them, and the 5 in Create's loop.
const ColumnKind kKinds[] = {
    {"i", ZSQL_INTEGER, 0, "INTEGER"},   {"s", ZSQL_STRING, 20, "TEXT"},
    {"r", ZSQL_REAL, 0, "REAL"},         {"d", ZSQL_DATE, 0, "INTEGER"},
    {"t", ZSQL_TIMESTAMP, 0, "INTEGER"},
};

// The columns of benchmark argument `arg`.
std::vector<int> ColumnsOf(int arg) {
    // Argument 0 takes every kind; argument 3 gives {2}, the REAL column alone. An argument
    // outside 0..5 would index past kKinds, which the DenseRange(0, 5) registrations rule out.
    if (arg == 0) return {0, 1, 2, 3, 4};
    return {arg - 1};
}

// The value of column kind `k` in row `row`.
sqlfake::Value ValueOf(int k, int row) {
    // Define and Database both draw their rows from here, so the two engines deliver identical
    // data.
    switch (kKinds[k].type) {
        case ZSQL_STRING:
            // The text runs from "item 0" to "item 9972", so it has at most 9 characters and fits
            // the 20 of the column.
            return sqlfake::Value::Str("item " + std::to_string(row % 9973));
        case ZSQL_REAL:
            // Multiples of 0.25 of this size are exact in a double, so no rounding enters the
            // data.
            return sqlfake::Value::Real(row * 0.25);
        case ZSQL_DATE:
            return sqlfake::Value::Date(730000 + row % 3000);
        case ZSQL_TIMESTAMP:
            // The sum must stay within int32_t, the type of the host variable: with 100000 rows
            // the last value is 1700099999, below 2147483647.
            return sqlfake::Value::Timestamp(1700000000 + row);
        default:
            return sqlfake::Value(row);
    }
}

// ---------------------------------------------------------------- the host

// Host variables 1..5, one per column kind, as a program keeps them.
struct HostVariables {
    int32_t integer;
    // Writers fill at most the first 20 bytes. The last one keeps the zero that g_vars gets as a
    // static object and so ends the text.
    char text[21];
    double real;
    int32_t date;
    int32_t timestamp;
};
// Both benchmarks write here, and both pass it to DoNotOptimize so that the compiler cannot drop
// the copies being measured.
HostVariables g_vars;

sql_extvar Create(const char *name, unsigned char *, void **, int, int) {
    // The number returned is the index plus one, which leaves 0 for a name that matches no kind:
    // ":r" is found at index 2 and becomes variable 3, the case in Put that copies a double.
    for (int k = 0; k < 5; ++k)
        if (name[0] == ':' && std::strcmp(name + 1, kKinds[k].name) == 0) return k + 1;
    return 0;
}

// Copies each image into its variable.
int Put(sql_extvar var, const void *image, int, int length, int32_t *) {
    // `var` is the number Create returned for the target's name. The images are copied with memcpy
    // because that asks nothing of the alignment of `image`.
    switch (var) {
        case 1:
            std::memcpy(&g_vars.integer, image, 4);
            break;
        case 2:
            // The cap of 20 keeps a longer image from running past the text field.
            std::memcpy(g_vars.text, image, length < 20 ? length : 20);
            break;
        case 3:
            std::memcpy(&g_vars.real, image, 8);
            break;
        case 4:
            std::memcpy(&g_vars.date, image, 4);
            break;
        case 5:
            std::memcpy(&g_vars.timestamp, image, 4);
            break;
    }
    return 0;
}

// The fake parser's statements with one output variable ":" + name per column.
SQLVTNode *Parse(const char *text, int mode, SQLParseInfo *info) {
    // The tree comes from the fake parser unchanged; only the select targets are added here, in
    // ColumnsOf order, which is also the order in which Define lays out the columns.
    SQLVTNode *root = sqlfake::kPrepareSteps.parse(text, mode, info);
    info->NewSelectTargets();
    // atoi stops at the first character that is no digit, so "3 rows" gives back argument 3. This
    // is why Define must begin the text with the argument.
    for (int k : ColumnsOf(std::atoi(text))) {
        const std::string name = std::string(":") + kKinds[k].name;
        // `name` dies at the end of each pass, so the target is handed a heap copy of its own,
        // terminator included. Nothing in this function frees it.
        char *copy = new char[name.size() + 1];
        std::memcpy(copy, name.c_str(), name.size() + 1);
        info->AddSelectTarget(0, copy);
    }
    return root;
}
// Only the parse step is replaced; name resolution and tree checking stay those of the fake.
const SQLPrepareSteps kSteps = {Parse, sqlfake::kPrepareSteps.resolveNames,
                                sqlfake::kPrepareSteps.checkTree};

void SetUpHost() {
    // The initialiser of a static local runs once per process, however often the benchmark library
    // calls BM_SqlFetch for its arguments and trial runs.
    static bool done = [] {
        al_register_resource_table(al_general_resources());
        al_set_resource("pacc", "Install", 0);  // run on the SQL engine
        // The casts drop the signatures, so the compiler no longer checks Create and Put against
        // what the library calls; a change to their parameters must be matched by hand.
        sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(Create));
        sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(Put));
        SQLSetPrepareSteps(&kSteps);
        sqlfake::Log().record = false;
        return true;
    }();
    (void)done;
}

// The statement text of argument `arg` ("<arg> rows"), defined once.
std::string Define(int arg) {
    const std::string text = std::to_string(arg) + " rows";
    sqlfake::Statement q;
    // Makes the columns pushed below the only ones, whatever a new Statement starts with.
    q.columns.clear();
    for (int k : ColumnsOf(arg))
        q.columns.push_back({kKinds[k].name, kKinds[k].type, kKinds[k].length});
    q.rows.reserve(kRows);
    for (int row = 0; row < kRows; ++row) {
        std::vector<sqlfake::Value> values;
        // Walks the same ColumnsOf list as the column definitions above, so value i of a row
        // belongs to column i.
        for (int k : ColumnsOf(arg)) values.push_back(ValueOf(k, row));
        q.rows.push_back(std::move(values));
    }
    sqlfake::Define(text, q);
    return text;
}

void BM_SqlFetch(benchmark::State &state) {
    // Has to come before sql_parse, which depends on the callbacks and prepare steps installed
    // here. Set-up, row building and parsing all stay outside the timed loop.
    SetUpHost();
    const std::string text = Define(static_cast<int>(state.range(0)));
    SQLClassicHandle *h = sql_parse(text.c_str(), 1, 0);
    if (h == nullptr) {
        state.SkipWithError("sql_parse failed");
        return;
    }
    int64_t rows = 0;
    for (auto _ : state) {
        for (int pass = 0; pass < kPasses; ++pass) {
            // Each pass executes the same handle again and reads its rows from the start, so
            // parsing is not part of the measurement.
            if (sql_exec(h, 0) != 0) std::abort();
            while (sql_fetch(h) == 0) ++rows;
            // sql_fetch ends the loop above with any nonzero result. Only error number 110 is
            // accepted as the regular end; anything else aborts instead of being timed as a short
            // pass.
            if (zdb_errno != 110) std::abort();
        }
        benchmark::DoNotOptimize(g_vars);
    }
    sql_close(h);
    // The cast makes the whole product 64 bits wide. At 10^6 rows per iteration a 32-bit count
    // would overflow after 2147 iterations.
    if (rows != static_cast<int64_t>(state.iterations()) * kPasses * kRows)
        state.SkipWithError("rows lost");
    state.SetItemsProcessed(rows);
}

// ---------------------------------------------------------------- SQLite

sqlite3 *Database(int arg) {
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    // Both texts are built without their closing parenthesis, which is appended on use. Argument 4
    // gives "CREATE TABLE t(d INTEGER" and "INSERT INTO t VALUES(?". The caller owns the returned
    // connection.
    std::string create = "CREATE TABLE t(";
    std::string insert = "INSERT INTO t VALUES(";
    const std::vector<int> columns = ColumnsOf(arg);
    for (size_t i = 0; i < columns.size(); ++i) {
        create += std::string(i ? ", " : "") + kKinds[columns[i]].name + " " +
                  kKinds[columns[i]].sqliteType;
        insert += i ? ", ?" : "?";
    }
    sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr);
    // One transaction around all inserts spares SQLite a commit per row.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &stmt, nullptr);
    for (int row = 0; row < kRows; ++row) {
        for (size_t i = 0; i < columns.size(); ++i) {
            const sqlfake::Value v = ValueOf(columns[i], row);
            // SQLite numbers parameters from 1, but result columns from 0, as BM_SqliteStep reads
            // them.
            const int at = static_cast<int>(i) + 1;
            // SQLITE_TRANSIENT makes SQLite take its own copy of the text, needed because `v` is
            // gone before the statement is stepped. Dates and timestamps take the integer branch.
            if (v.type == ZSQL_STRING)
                sqlite3_bind_text(stmt, at, v.text.c_str(), -1, SQLITE_TRANSIENT);
            else if (v.type == ZSQL_REAL)
                sqlite3_bind_double(stmt, at, v.real);
            else
                sqlite3_bind_int64(stmt, at, v.number);
        }
        sqlite3_step(stmt);
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return db;
}

void BM_SqliteStep(benchmark::State &state) {
    const int arg = static_cast<int>(state.range(0));
    sqlite3 *db = Database(arg);
    const std::vector<int> columns = ColumnsOf(arg);
    sqlite3_stmt *stmt = nullptr;
    // SELECT * returns the columns in the order of CREATE TABLE, so result column i is of kind
    // columns[i].
    if (sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    int64_t rows = 0;
    for (auto _ : state) {
        for (int pass = 0; pass < kPasses; ++pass) {
            // Rewinds the statement, so that every pass scans the table from its first row.
            sqlite3_reset(stmt);
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                for (size_t i = 0; i < columns.size(); ++i) {
                    const int at = static_cast<int>(i);
                    // The cases are indexes into kKinds, counted from 0, and so lie one below the
                    // variable numbers in Put.
                    switch (columns[i]) {
                        case 0:
                            g_vars.integer = sqlite3_column_int(stmt, at);
                            break;
                        case 1: {
                            // The text is asked for before its byte count, so that the count is
                            // that of the text form. The pointer holds only until the next step,
                            // hence the copy.
                            const unsigned char *t = sqlite3_column_text(stmt, at);
                            const int n = sqlite3_column_bytes(stmt, at);
                            std::memcpy(g_vars.text, t, n < 20 ? n : 20);
                            // Fills the rest of the field with blanks: "item 42" has 7 bytes and
                            // is followed by 13 blanks.
                            if (n < 20) std::memset(g_vars.text + n, ' ', 20 - n);
                            break;
                        }
                        case 2:
                            g_vars.real = sqlite3_column_double(stmt, at);
                            break;
                        case 3:
                            g_vars.date = sqlite3_column_int(stmt, at);
                            break;
                        case 4:
                            g_vars.timestamp = static_cast<int32_t>(sqlite3_column_int64(stmt, at));
                            break;
                    }
                }
                ++rows;
            }
        }
        benchmark::DoNotOptimize(g_vars);
    }
    // The statement has to go first, since sqlite3_close refuses a connection that still has one.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (rows != static_cast<int64_t>(state.iterations()) * kPasses * kRows)
        state.SkipWithError("rows lost");
    state.SetItemsProcessed(rows);
}

}  // namespace

// DenseRange includes both ends, giving six runs; the same arguments on both sides let each run be
// set beside its counterpart.
BENCHMARK(BM_SqlFetch)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteStep)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

ZDB_BENCH_MAIN({"BM_SqlFetch", "BM_SqliteStep"})
