// Reads other than by key with development tools older than 7.3, against our driver: the scan
// statements run through the classic query engine. The rows they read are compared with the rows
// as stored, with the same reads through the SQL engine (tools 7.6, a program of its own over the
// same database) and with the rows read by key; the program's host callbacks of both engines are
// its own again after every read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "classic/model/qc_query.h"
#include "db/lib/sql/Legacy/SQLClassicEngine.h"
#include "platform/al_mem.h"
#include "support/driver_installation.h"
#include "support/scan_table.h"
#include "zdb_api.h"
#include "zdb_sql.h"

using namespace zdbtest;

namespace {

constexpr int kFirst = 1, kLast = 3, kNext = 5, kPrev = 7, kGt = 9, kGe = 11, kEq = 13, kCurr = 15,
              kLt = 17, kLe = 19;
constexpr int kInsert = 22, kBatchedInsert = 62;

class ClassicScanTest : public DriverInstallationTest {
  protected:
    void SetUp() override {
        DriverInstallationTest::SetUp();
        DdFixture(khu).write(scan_table_dump());
        tabledef("tccom:*:informix1\ntcscn:*:informix1\n");
        tools("7.2");
    }
    // The development tools of the programs started from now on.
    void tools(const std::string &release) {
        khu.write("lib/fd6.2.tools",
                  "odtrel:${KHU}/none:${KHU}/dt/" + release + "\n*:${KHU}/dict\n");
        khu.write("dt/" + release + "/odtrel/orelease", "");
    }
};

// The memory groups of the live classic queries.
std::vector<int32_t> query_groups() {
    std::vector<int32_t> groups;
    for (const QpcQuery *q = qc_query_list; q != nullptr; q = q->next) {
        groups.push_back(q->compile_group);
        if (q->runtime_group != q->compile_group) groups.push_back(q->runtime_group);
    }
    return groups;
}

// After the log-off: whether every classic query of the scans (their memory groups `groups`) is
// closed.
void print_queries_closed(const std::vector<int32_t> &groups) {
    int left = 0;
    for (int32_t g : groups)
        if (al_group_record(g) != nullptr) ++left;
    std::printf("%s, %d of the groups left\n", qc_query_list == nullptr ? "no query" : "queries",
                left);
}

bool key1_less(const ScanRow &a, const ScanRow &b) {
    return std::tie(a.grp, a.seq) < std::tie(b.grp, b.seq);
}

// One walk: a start read (from `position` for the range reads) and the read that goes on, on a
// key of a company.
struct Walk {
    const char *name;
    int company, key, start, step;
    ScanRow position;
};
const Walk kWalks[] = {
    {"company 1 forward", 1, 1, kFirst, kNext, {}},
    {"company 1 backward", 1, 1, kLast, kPrev, {}},
    {"company 2 forward", 2, 1, kFirst, kNext, {}},
    {"company 2 backward", 2, 1, kLast, kPrev, {}},
    {"greater-or-equal between rows", 1, 1, kGe, kNext, {37, -200}},
    {"greater than a row", 1, 1, kGt, kNext, {50, -170}},
    {"less-or-equal between rows", 1, 1, kLe, kPrev, {60, 12}},
    {"less than a row", 2, 1, kLt, kPrev, {-20, -300}},
    {"key 2 forward", 2, 2, kFirst, kNext, {}},
    {"key 2 backward", 1, 2, kLast, kPrev, {}},
    {"key 2 from an equal read", 1, 2, kEq, kNext, {0, 0, "n17"}},
    {"key 3 forward", 1, 3, kFirst, kNext, {}},
    {"key 3 backward", 2, 3, kLast, kPrev, {}},
};

// The rows a walk reads, from the rows as stored.
std::vector<ScanRow> expected(const Walk &w) {
    std::vector<ScanRow> rows = many_scan_rows(w.company);
    sort_by_key(rows, w.key);
    auto from = rows.begin(), to = rows.end();
    if (w.start == kGe) from = std::lower_bound(rows.begin(), rows.end(), w.position, key1_less);
    if (w.start == kGt) from = std::upper_bound(rows.begin(), rows.end(), w.position, key1_less);
    if (w.start == kLe) to = std::upper_bound(rows.begin(), rows.end(), w.position, key1_less);
    if (w.start == kLt) to = std::lower_bound(rows.begin(), rows.end(), w.position, key1_less);
    if (w.start == kEq)
        from = std::find_if(rows.begin(), rows.end(),
                            [&](const ScanRow &r) { return r.name == w.position.name; });
    std::vector<ScanRow> out(from, to);
    if (w.step == kPrev) std::reverse(out.begin(), out.end());
    return out;
}

// A program that (with `store`) creates tcscn001 and stores the rows of both companies, then runs
// every walk: it prints for each whether it read the rows as stored, up to the end of file, and
// writes the rows it read to `file`.
void run_walks(bool store, const std::string &file) {
    init_and_logon("scan");
    const int id = zdb_start_session("s");
    ScanTable t;
    t.open(id, store);
    if (store) {
        for (int company : {1, 2}) {
            for (const ScanRow &r : many_scan_rows(company)) {
                t.put(r);
                REQUIRE(t.exec(kBatchedInsert, company) == 0);
            }
            REQUIRE(zdb_exec_db(1, id) == 0);
        }
    }
    FILE *out = std::fopen(file.c_str(), "w");
    REQUIRE(out != nullptr);
    for (const Walk &w : kWalks) {
        t.order(w.key, w.company);
        if (w.start != kFirst && w.start != kLast) t.put(w.position);
        int end = 0;
        const std::vector<ScanRow> got = t.walk(w.start, w.step, &end, w.company);
        const std::vector<ScanRow> want = expected(w);
        size_t i = 0;
        while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
        if (i == got.size() && i == want.size() && end == 110)
            std::printf("%s: %zu rows\n", w.name, got.size());
        else
            std::printf("%s: row %zu of %zu/%zu differs: %s, end %d\n", w.name, i, got.size(),
                        want.size(), i < got.size() ? got[i].text().c_str() : "-", end);
        std::fprintf(out, "%s\n%s", w.name, texts(got).c_str());
    }
    std::fclose(out);
    const std::vector<int32_t> groups = query_groups();
    std::printf("%s\n", groups.empty() ? "no classic query" : "classic queries");
    zdb_logoff();
    print_queries_closed(groups);
}

std::string walks_as_stored(bool classic) {
    std::string out;
    for (const Walk &w : kWalks)
        out += std::string(w.name) + ": " + std::to_string(expected(w).size()) + " rows\n";
    return out + (classic ? "classic queries\n" : "no classic query\n") +
           "no query, 0 of the groups left\n";
}

TEST_F(ClassicScanTest, TenThousandRowsWalkAsStoredAndAsTheSqlEngineWalksThem) {
    const std::string classic_rows = khu.at("classic.rows"), sql_rows = khu.at("sql.rows");
    const ChildResult classic = program([&] { run_walks(true, classic_rows); });
    expect_ok(classic);
    EXPECT_EQ(classic.out, walks_as_stored(true)) << classic.err;
    // The scans went to the driver as classic views, none as an SQL message.
    EXPECT_FALSE(requests(1, "SQL_VIEW").empty());
    EXPECT_EQ(requests(1, "SQL_MESSAGE").size(), 0u);

    forget_requests();
    tools("7.6");
    const ChildResult sql = program([&] { run_walks(false, sql_rows); });
    expect_ok(sql);
    EXPECT_EQ(sql.out, walks_as_stored(false)) << sql.err;
    EXPECT_FALSE(requests(1, "SQL_MESSAGE").empty());
    EXPECT_TRUE(requests(1, "SQL_VIEW").empty());
    const std::string a = khu.read("classic.rows"), b = khu.read("sql.rows");
    EXPECT_GT(a.size(), 100000u);
    EXPECT_TRUE(a == b) << "the engines read different rows";
}

// Reads from a position on each key, and current reads, through both engines: the same row or the
// same failure. The flag 200 lies above every signed byte.
TEST_F(ClassicScanTest, PositionedReadsAgreeWithTheSqlEngine) {
    struct Case {
        int key, command;
        ScanRow position;
        const char *row;
    };
    const Case cases[] = {
        {1, kGe, {1, 3}, "1/3 c 3.500000 0"},
        {1, kCurr, {}, "1/3 c 3.500000 0"},
        {1, kGt, {1, 3}, "2/1 a 4.500000 200"},
        {1, kGt, {3, 1}, "error 111"},
        {1, kLe, {2, 0}, "1/3 c 3.500000 0"},
        {1, kLt, {1, 1}, "error 111"},
        {1, kEq, {2, 2}, "2/2 b 5.500000 1"},
        {1, kEq, {2, 4}, "error 111"},
        {2, kEq, {0, 0, "a"}, "1/2 a 2.500000 1"},
        {2, kNext, {}, "2/1 a 4.500000 200"},
        {2, kCurr, {}, "2/1 a 4.500000 200"},
        {2, kPrev, {}, "1/2 a 2.500000 1"},
        {2, kEq, {0, 0, "e"}, "error 111"},
        {2, kLe, {0, 0, "b"}, "2/2 b 5.500000 1"},
        {2, kLt, {0, 0, "b"}, "2/3 a 6.500000 0"},
        {3, kEq, {0, 0, "", 0, 1}, "1/2 a 2.500000 1"},
        {3, kGt, {0, 0, "", 0, 1}, "2/1 a 4.500000 200"},
        {3, kLast, {}, "2/1 a 4.500000 200"},
        {3, kLt, {0, 0, "", 0, 200}, "3/1 d 7.500000 1"},
    };
    std::string expected;
    for (const Case &c : cases) expected += std::string(c.row) + "\n";
    for (const char *release : {"7.2", "7.6"}) {
        SCOPED_TRACE(release);
        tools(release);
        const bool create = std::string(release) == "7.2";
        const ChildResult r = program([&] {
            init_and_logon("scan");
            const int id = zdb_start_session("s");
            ScanTable t;
            t.open(id, create);
            if (create) {
                for (const ScanRow &row : std::vector<ScanRow>{{1, 1, "b", 1.5, 0},
                                                               {1, 2, "a", 2.5, 1},
                                                               {1, 3, "c", 3.5, 0},
                                                               {2, 1, "a", 4.5, 200},
                                                               {2, 2, "b", 5.5, 1},
                                                               {2, 3, "a", 6.5, 0},
                                                               {3, 1, "d", 7.5, 1}}) {
                    t.put(row);
                    REQUIRE(t.exec(kBatchedInsert) == 0);
                }
                REQUIRE(zdb_exec_db(1, id) == 0);
            }
            int key = 0;
            for (const Case &c : cases) {
                if (c.key != key) t.order(key = c.key);
                const bool positioned = c.command != kCurr && c.command != kNext &&
                                        c.command != kPrev && c.command != kLast;
                const int rc = positioned ? t.exec(c.command, c.position) : t.exec(c.command);
                std::printf("%s\n", rc != 0 ? ("error " + std::to_string(rc)).c_str()
                                            : t.get().text().c_str());
            }
            zdb_logoff();
        });
        expect_ok(r);
        EXPECT_EQ(r.out, expected) << r.err;
    }
}

// The program's create, put-value and error callbacks, installed through sql_init_func, and
// callbacks of its own in the classic engine's table. A scan calls none of them.
int g_program_calls = 0;
sql_extvar ProgramCreate(const char *, unsigned char *, void **, int, int) {
    ++g_program_calls;
    return 1;
}
int ProgramPut(sql_extvar, const void *, int, int, int32_t *) {
    ++g_program_calls;
    return 0;
}
int ProgramError(int, const char *) {
    ++g_program_calls;
    return 0;
}
sql_extvar ClassicCreate(const char *, unsigned char *, void **, int, int) {
    ++g_program_calls;
    return 2;
}
int ClassicPut(sql_extvar, const void *, int, int, int32_t *) {
    ++g_program_calls;
    return 1;
}
int ClassicError(int32_t, const char *) {
    ++g_program_calls;
    return 0;
}

TEST_F(ClassicScanTest, TheCallbacksArePutBackAfterEveryRead) {
    const ChildResult r = program([] {
        init_and_logon("scan");
        const int id = zdb_start_session("s");
        ScanTable t;
        t.open(id, true);
        for (int i = 0; i < 4; ++i) {
            t.put({1, static_cast<int16_t>(i), "n" + std::to_string(i)});
            REQUIRE(t.exec(kBatchedInsert) == 0);
        }
        REQUIRE(zdb_exec_db(1, id) == 0);
        const auto create = reinterpret_cast<sql_func>(ProgramCreate);
        const auto put = reinterpret_cast<sql_func>(ProgramPut);
        const auto error = reinterpret_cast<sql_func>(ProgramError);
        const auto classic_create = reinterpret_cast<sql_func>(ClassicCreate);
        const auto classic_put = reinterpret_cast<sql_func>(ClassicPut);
        const auto classic_error = reinterpret_cast<sql_func>(ClassicError);
        // sql_init_func hands its callbacks to the classic engine's table too: the classic ones
        // are installed after it.
        const auto install = [&] {
            sql_init_func(SQL_FUNC_CRT_EXTVAR, create);
            sql_init_func(SQL_FUNC_PUT_EXTVAR, put);
            sql_init_func(SQL_FUNC_ERROR, error);
            SQLClassicEngine().initFunc(classic_create, SQL_FUNC_CRT_EXTVAR);
            SQLClassicEngine().initFunc(classic_put, SQL_FUNC_PUT_EXTVAR);
            SQLClassicEngine().initFunc(classic_error, SQL_FUNC_ERROR);
        };
        install();
        const auto read = [&](const char *what, int command, int company) {
            const int rc = t.exec(command, company);
            const bool classic =
                SQLClassicEngine().initFunc(classic_create, SQL_FUNC_CRT_EXTVAR) ==
                    classic_create &&
                SQLClassicEngine().initFunc(classic_put, SQL_FUNC_PUT_EXTVAR) == classic_put &&
                SQLClassicEngine().initFunc(classic_error, SQL_FUNC_ERROR) == classic_error;
            const bool engine = sql_init_func(SQL_FUNC_CRT_EXTVAR, create) == create &&
                                sql_init_func(SQL_FUNC_PUT_EXTVAR, put) == put &&
                                sql_init_func(SQL_FUNC_ERROR, error) == error;
            install();
            const std::string result = rc == 0 ? t.get().text() : "error " + std::to_string(rc);
            std::printf("%s: %s, %s %s, %d calls\n", what, result.c_str(), engine ? "engine" : "-",
                        classic ? "classic" : "-", g_program_calls);
        };
        t.order(1);
        read("first", kFirst, 1);
        read("next", kNext, 1);
        read("last", kLast, 1);
        read("end of file", kNext, 1);
        t.put({2, 0});
        read("not found", kGe, 1);
        // Company 3 has no table tcscn001: the driver refuses the statement with the number the
        // SQL engine's scan gives (506, the table does not exist).
        t.put({1, 0});
        read("no table", kGe, 3);
        read("after the failure", kFirst, 1);
        const std::vector<int32_t> groups = query_groups();
        zdb_logoff();
        print_queries_closed(groups);
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "first: 1/0 n0 0.000000 0, engine classic, 0 calls\n"
              "next: 1/1 n1 0.000000 0, engine classic, 0 calls\n"
              "last: 1/3 n3 0.000000 0, engine classic, 0 calls\n"
              "end of file: error 110, engine classic, 0 calls\n"
              "not found: error 111, engine classic, 0 calls\n"
              "no table: error 506, engine classic, 0 calls\n"
              "after the failure: 1/0 n0 0.000000 0, engine classic, 0 calls\n"
              "no query, 0 of the groups left\n")
        << r.err;
}

// A row read by a classic scan is the row read by key, every kind of column, and the reference
// counter bytes of the row buffer stay as they were.
TEST_F(ClassicScanTest, AScannedRowIsTheRowReadByKey) {
    DdFixture(khu).write(all_kinds_table_dump(true));
    const ChildResult r = program([] {
        init_and_logon("scan");
        const int id = zdb_start_session("s");
        dd_table *table = ddtable("tcscn002");
        REQUIRE(table != nullptr && table->refcnt_delete_column != nullptr);
        const size_t length = static_cast<size_t>(table->real_length);
        std::vector<unsigned char> row(table->default_row,
                                       table->default_row + table->internal_length);
        row.resize(static_cast<size_t>(table->internal_length) + 2, 0);
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tcscn002", 1, row.data(), 0, id) == 0);
        int32_t argument = 0;
        REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, 1) == 0);
        const auto column = [&](const char *name) {
            return row.data() + ddcolumn((std::string("tcscn002.") + name).c_str())->offset;
        };
        for (int i = 1; i <= 3; ++i) {
            fill_all_kinds_row(column, i, i * -1.25);
            REQUIRE(zdb_exec_row(cursor, kInsert, 0, 1) == 0);
        }
        REQUIRE(zdb_exec_db(1, id) == 0);
        const size_t counter = column("Refcntd") - row.data();
        std::vector<std::vector<unsigned char>> scanned;
        for (int command = kFirst;; command = kNext) {
            std::memset(row.data(), 0xEE, length);
            if (zdb_exec_row(cursor, command, 0, 1) != 0) break;
            std::printf("counter %02x\n", row[counter]);
            scanned.emplace_back(row.begin(), row.begin() + static_cast<long>(length));
        }
        std::printf("%zu rows, end %d\n", scanned.size(), zdb_errno);
        for (const auto &image : scanned) {
            std::memcpy(row.data(), image.data(), length);
            std::memset(column("name"), 'x', 10);
            std::memset(column("nums"), 0xEE, 12);
            REQUIRE(zdb_exec_row(cursor, kEq, 0, 1) == 0);
            size_t same = 0;
            while (same < length &&
                   (row[same] == image[same] || (same >= counter && same < counter + 4)))
                ++same;
            std::printf("%.6s %s\n", image.data(),
                        same == length ? "same" : ("differs at " + std::to_string(same)).c_str());
        }
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "counter ee\ncounter ee\ncounter ee\n3 rows, end 110\n000001 same\n000002 "
              "same\n000003 same\n")
        << r.err;
}

}  // namespace
