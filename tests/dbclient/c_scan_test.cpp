// Reads other than by key through SQL against our driver: a program stores rows of tcscn001 and
// reads them with first, last, next, previous, the range reads and current, on key 1 (two
// columns), on a text key and on a byte key that allow duplicates. Each program runs in a child
// process of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "db/lib/sql/Legacy/SQLClassicEngine.h"
#include "dbclient/c_dbres.h"
#include "support/driver_database.h"
#include "support/driver_installation.h"
#include "support/scan_table.h"
#include "support/sql_trace_capture.h"
#include "zdb_api.h"
#include "zdb_numbers.h"
#include "zdb_sql.h"

using namespace zdbtest;

namespace {

constexpr int kFirst = 1, kLast = 3, kNext = 5, kPrev = 7, kGt = 9, kGe = 11, kEq = 13, kCurr = 15,
              kLt = 17, kLe = 19;
constexpr int kNextLocked = 6, kNextDelayed = 33;
constexpr int kInsert = 22, kBatchedInsert = 62, kEqLocked = 14, kDelete = 21;

class ScanTest : public DriverInstallationTest {
  protected:
    void SetUp() override {
        DriverInstallationTest::SetUp();
        DdFixture(khu).write(scan_table_dump());
        tabledef("tccom:*:informix1\ntcscn:*:informix1\n");
    }
};

// Stores the rows (batched) in a company and commits.
void store(ScanTable &t, int session, const std::vector<ScanRow> &rows, int company = 1) {
    for (const ScanRow &r : rows) {
        t.put(r);
        REQUIRE(t.exec(kBatchedInsert, company) == 0);
    }
    REQUIRE(zdb_exec_db(1, session) == 0);
}

// Seven rows of three groups; names and flags repeat. The flag 200 lies above every signed byte.
std::vector<ScanRow> seven_rows() {
    return {{1, 1, "b", 1.5, 0}, {1, 2, "a", 2.5, 1}, {1, 3, "c", 3.5, 0}, {2, 1, "a", 4.5, 200},
            {2, 2, "b", 5.5, 1}, {2, 3, "a", 6.5, 0}, {3, 1, "d", 7.5, 1}};
}

// A program that logs on, opens tcscn001 in a new session and stores `rows` in company 1.
struct Program {
    int session = 0;
    ScanTable table;
    explicit Program(const std::vector<ScanRow> &rows) {
        init_and_logon("scan");
        session = zdb_start_session("s");
        table.open(session, true);
        store(table, session, rows);
    }
};

// "grp/seq name amount flag" of the row read, or "error <code>".
std::string read(ScanTable &t, int command, const ScanRow &position) {
    const int rc = t.exec(command, position);
    return rc != 0 ? "error " + std::to_string(rc) : t.get().text();
}
std::string read(ScanTable &t, int command) {
    const int rc = t.exec(command);
    return rc != 0 ? "error " + std::to_string(rc) : t.get().text();
}

TEST_F(ScanTest, WalksEveryKeyBothWaysInKeyOrder) {
    const ChildResult r = program([] {
        std::vector<ScanRow> rows = seven_rows();
        Program p(rows);
        for (int key : {1, 2, 3, 1}) {
            p.table.order(key);
            sort_by_key(rows, key);
            const std::vector<ScanRow> back(rows.rbegin(), rows.rend());
            int end = 0;
            const bool forward = texts(p.table.walk(kFirst, kNext, &end)) == texts(rows);
            std::printf("key %d forward%s, end %d\n", key, forward ? "" : " wrong", end);
            const bool backward = texts(p.table.walk(kLast, kPrev, &end)) == texts(back);
            std::printf("key %d backward%s, end %d\n", key, backward ? "" : " wrong", end);
        }
        zdb_logoff();
    });
    expect_ok(r);
    std::string expected;
    for (int key : {1, 2, 3, 1})
        for (const char *way : {"forward", "backward"})
            expected += "key " + std::to_string(key) + " " + way + ", end 110\n";
    EXPECT_EQ(r.out, expected) << r.err;
}

TEST_F(ScanTest, PositionedReadsFindTheirRow) {
    struct Case {
        int key, command;
        ScanRow position;
        const char *row;
    };
    const Case cases[] = {
        {1, kGe, {1, 3}, "1/3 c 3.500000 0"},
        {1, kGe, {1, 4}, "2/1 a 4.500000 200"},
        {1, kGt, {1, 3}, "2/1 a 4.500000 200"},
        {1, kGt, {3, 1}, "error 111"},
        {1, kLe, {2, 0}, "1/3 c 3.500000 0"},
        {1, kLt, {2, 1}, "1/3 c 3.500000 0"},
        {1, kLt, {1, 1}, "error 111"},
        {1, kEq, {2, 2}, "2/2 b 5.500000 1"},
        {1, kEq, {2, 4}, "error 111"},
        // Key 2 holds duplicates: key 1 orders the rows of one name.
        {2, kEq, {0, 0, "a"}, "1/2 a 2.500000 1"},
        {2, kEq, {0, 0, "e"}, "error 111"},
        {2, kGe, {0, 0, "b"}, "1/1 b 1.500000 0"},
        {2, kGt, {0, 0, "b"}, "1/3 c 3.500000 0"},
        {2, kLe, {0, 0, "b"}, "2/2 b 5.500000 1"},
        {2, kLt, {0, 0, "a"}, "error 111"},
        {2, kLt, {0, 0, "b"}, "2/3 a 6.500000 0"},
        {3, kEq, {0, 0, "", 0, 1}, "1/2 a 2.500000 1"},
        {3, kGt, {0, 0, "", 0, 1}, "2/1 a 4.500000 200"},
    };
    const ChildResult r = program([&] {
        Program p(seven_rows());
        for (const Case &c : cases) {
            p.table.order(c.key);
            std::printf("%s\n", read(p.table, c.command, c.position).c_str());
        }
        zdb_logoff();
    });
    expect_ok(r);
    std::string expected;
    for (const Case &c : cases) expected += std::string(c.row) + "\n";
    EXPECT_EQ(r.out, expected) << r.err;
}

TEST_F(ScanTest, NextAndPreviousGoOnFromAnyRead) {
    const ChildResult r = program([] {
        Program p(seven_rows());
        ScanTable &t = p.table;
        t.order(2);
        // From an equal read through the names that repeat, then back. The first next goes on
        // from the equal read's row by key 2, its duplicates told apart by key 1.
        std::printf("%s\n", read(t, kEq, {0, 0, "a"}).c_str());
        {
            SqlTraceCapture trace("2000");
            std::printf("%s\n", read(t, kNext).c_str());
            const std::string text = trace.Take();
            const size_t select = text.find("SELECT");
            std::printf("%s\n",
                        select == std::string::npos
                            ? text.c_str()
                            : text.substr(select, text.find('\n', select) - select).c_str());
        }
        for (int i = 0; i < 2; ++i) std::printf("%s\n", read(t, kNext).c_str());
        std::printf("%s\n", read(t, kPrev).c_str());
        std::printf("%s\n", read(t, kCurr).c_str());
        // From a range read on key 1.
        t.order(1);
        std::printf("%s\n", read(t, kGt, {1, 2}).c_str());
        std::printf("%s\n", read(t, kPrev).c_str());
        std::printf("%s\n", read(t, kPrev).c_str());
        std::printf("%s\n", read(t, kPrev).c_str());
        std::printf("%s\n", read(t, kFirst).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "1/2 a 2.500000 1\n2/1 a 4.500000 200\n"
              "SELECT tcscn001.* FROM tcscn001 WHERE tcscn001._index2 > { :1 } OR ( "
              "tcscn001._index2 = { :1 } AND tcscn001._index1 > {:2, :3 } ) ORDER BY  "
              "tcscn001.name ASC,  tcscn001.grp ASC,  tcscn001.seq ASC AS SET WITH 3 ROWS\n"
              "2/3 a 6.500000 0\n1/1 b 1.500000 0\n"
              "2/3 a 6.500000 0\n2/3 a 6.500000 0\n"
              "1/3 c 3.500000 0\n1/2 a 2.500000 1\n1/1 b 1.500000 0\nerror 110\n"
              "1/1 b 1.500000 0\n")
        << r.err;
}

// With the set size 3, first and two next take the rows of one execution; the third next
// executes the statement of next from the saved position.
TEST_F(ScanTest, ASetOfThreeRowsServesThreeReads) {
    const ChildResult r = program([] {
        Program p(seven_rows());
        SqlTraceCapture trace("2000");
        const auto reads = [&](const char *name, int command) {
            trace.Take();
            const std::string row = read(p.table, command);
            const std::string text = trace.Take();
            const bool executed = text.find("Exec") != std::string::npos;
            const bool parsed = text.find("Prepare") != std::string::npos;
            std::printf("%s %s%s%s\n", name, row.c_str(), parsed ? " parsed" : "",
                        executed ? " executed" : "");
            if (executed) {
                const size_t where = text.find("WHERE");
                if (where != std::string::npos)
                    std::printf("  %s\n",
                                text.substr(where, text.find('\n', where) - where).c_str());
            }
        };
        reads("first", kFirst);
        reads("next", kNext);
        reads("next", kNext);
        reads("next", kNext);
        reads("next", kNext);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "first 1/1 b 1.500000 0 parsed executed\n"
              "  WHERE tcscn001._index1 >= { :1, :2 } ORDER BY  tcscn001.grp ASC,  tcscn001.seq "
              "ASC AS SET WITH 3 ROWS\n"
              "next 1/2 a 2.500000 1\n"
              "next 1/3 c 3.500000 0\n"
              "next 2/1 a 4.500000 200 parsed executed\n"
              "  WHERE tcscn001._index1 > { :1, :2 } ORDER BY  tcscn001.grp ASC,  tcscn001.seq "
              "ASC AS SET WITH 3 ROWS\n"
              "next 2/2 b 5.500000 1\n")
        << r.err;
}

// The current row read again after another session deleted it: 112; next after the last row and
// previous before the first: 110.
TEST_F(ScanTest, ReadsPastTheEndAndOfAGoneRowFail) {
    const ChildResult r = program([] {
        Program p(seven_rows());
        ScanTable &t = p.table;
        t.order(2);
        std::printf("%s\n", read(t, kEq, {0, 0, "c"}).c_str());
        std::printf("%s\n", read(t, kCurr).c_str());
        {
            const int other = zdb_start_session("o");
            ScanTable o;
            o.open(other, false);
            REQUIRE(o.exec(kEqLocked, {1, 3}) == 0);
            REQUIRE(o.exec(kDelete) == 0);
            REQUIRE(zdb_exec_db(1, other) == 0);
        }
        std::printf("%s\n", read(t, kCurr).c_str());
        std::printf("%s\n", read(t, kLast).c_str());
        std::printf("%s\n", read(t, kNext).c_str());
        std::printf("%s\n", read(t, kFirst).c_str());
        std::printf("%s\n", read(t, kPrev).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "1/3 c 3.500000 0\n1/3 c 3.500000 0\nerror 112\n3/1 d 7.500000 1\nerror 110\n"
              "1/2 a 2.500000 1\nerror 110\n")
        << r.err;
}

// A current read whose row another session deleted returns 1 with 112 on every key: on key 1
// it is answered by a read by key, on the others by a scan statement, and either way it is a
// read of a scan, whose failure is 1, not -1.
TEST_F(ScanTest, ACurrentReadOfAGoneRowReturnsOne) {
    const ChildResult r = program([] {
        Program p(seven_rows());
        ScanTable &t = p.table;
        const int other = zdb_start_session("o");
        ScanTable o;
        o.open(other, false);
        const struct {
            int key;
            ScanRow position;
        } cases[] = {{1, {1, 3}}, {2, {0, 0, "d"}}, {3, {0, 0, "", 0, 200}}};
        for (const auto &c : cases) {
            t.order(c.key);
            t.put(c.position);
            REQUIRE(zdb_exec_row(t.cursor(), c.key == 1 ? kEq : kGe, 0, 1) == 0);
            const ScanRow gone = t.get();
            REQUIRE(o.exec(kEqLocked, gone) == 0);
            REQUIRE(o.exec(kDelete) == 0);
            REQUIRE(zdb_exec_db(1, other) == 0);
            const int rc = zdb_exec_row(t.cursor(), kCurr, 0, 1);
            std::printf("key %d: %d %d\n", c.key, rc, zdb_errno);
        }
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "key 1: 1 112\nkey 2: 1 112\nkey 3: 1 112\n") << r.err;
}

// A write of the session breaks the running execution: the next read sees the new row.
TEST_F(ScanTest, AWriteBetweenReadsIsSeenByTheNextRead) {
    const ChildResult r = program([] {
        Program p({{1, 1, "a"}, {1, 3, "c"}, {1, 5, "e"}});
        ScanTable &t = p.table;
        std::printf("%s\n", read(t, kFirst).c_str());
        ScanRow added{1, 2, "b"};
        t.put(added);
        REQUIRE(t.exec(kInsert) == 0);
        std::printf("%s\n", read(t, kNext).c_str());
        std::printf("%s\n", read(t, kNext).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "1/1 a 0.000000 0\n1/2 b 0.000000 0\n1/3 c 0.000000 0\n") << r.err;
}

// A locked next locks the row it fetched by reading it again by key; a row deleted by another
// program after the fetch is passed over.
TEST_F(ScanTest, ALockedNextSkipsARowDeletedBetweenFetchAndLock) {
    const std::string database = khu.at("db/informix1.sqlite");
    const ChildResult r = program([&] {
        Program p(seven_rows());
        ScanTable &t = p.table;
        std::printf("%s\n", read(t, kFirst).c_str());
        // The running execution has delivered its rows (1/1, 1/2, 1/3) when 1/2 goes.
        REQUIRE(Database(database).query("DELETE FROM tcscn001_001 WHERE grp = 1 AND seq = 2") ==
                "");
        SqlTraceCapture trace("2000");
        std::printf("%s\n", read(t, kNextLocked).c_str());
        const bool executed = trace.Take().find("Exec") != std::string::npos;
        std::printf("lock %s%s\n", t.dlock_id() > 0 ? "kept" : "missing",
                    executed ? ", executed again" : "");
        REQUIRE(zdb_exec_db(3, p.session) == 0);
        int end = 0;
        std::printf("%zu rows\n", t.walk(kFirst, kNext, &end).size());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "1/1 b 1.500000 0\n1/3 c 3.500000 0\nlock kept\n6 rows\n") << r.err;
}

// The program's create and put-value callbacks, in the SQL engine and in the classic engine's
// own table, are its own again after every scan read, whether the read failed or not.
sql_extvar ProgramCreate(const char *, unsigned char *, void **, int, int) {
    return 1;
}
int ProgramPut(sql_extvar, const void *, int, int, int32_t *) {
    return 0;
}
sql_extvar ClassicCreate(const char *, unsigned char *, void **, int, int) {
    return 2;
}
int ClassicPut(sql_extvar, const void *, int, int, int32_t *) {
    return 1;
}
std::map<int, sql_func> g_classic_slots;
sql_func ClassicInit(sql_func func, int code) {
    const sql_func previous = g_classic_slots[code];
    g_classic_slots[code] = func;
    return previous;
}

TEST_F(ScanTest, TheCallbacksOfBothEnginesArePutBack) {
    const ChildResult r = program([] {
        Program p(seven_rows());
        static SQLClassicEntryPoints classic = SQLClassicEngine();
        classic.initFunc = ClassicInit;
        SQLSetClassicEngine(&classic);
        const auto create = reinterpret_cast<sql_func>(ProgramCreate);
        const auto put = reinterpret_cast<sql_func>(ProgramPut);
        sql_init_func(SQL_FUNC_CRT_EXTVAR, create);
        sql_init_func(SQL_FUNC_PUT_EXTVAR, put);
        // The classic engine's table holds callbacks of its own.
        const auto classic_create = reinterpret_cast<sql_func>(ClassicCreate);
        const auto classic_put = reinterpret_cast<sql_func>(ClassicPut);
        ClassicInit(classic_create, SQL_FUNC_CRT_EXTVAR);
        ClassicInit(classic_put, SQL_FUNC_PUT_EXTVAR);
        const auto check = [&](const char *what) {
            const bool classic_engine = g_classic_slots[SQL_FUNC_CRT_EXTVAR] == classic_create &&
                                        g_classic_slots[SQL_FUNC_PUT_EXTVAR] == classic_put;
            const bool engine = sql_init_func(SQL_FUNC_CRT_EXTVAR, create) == create &&
                                sql_init_func(SQL_FUNC_PUT_EXTVAR, put) == put;
            ClassicInit(classic_create, SQL_FUNC_CRT_EXTVAR);
            ClassicInit(classic_put, SQL_FUNC_PUT_EXTVAR);
            std::printf("%s: %s %s\n", what, engine ? "engine" : "-",
                        classic_engine ? "classic" : "-");
        };
        p.table.order(2);
        std::printf("%s\n", read(p.table, kLast).c_str());
        check("found");
        std::printf("%s\n", read(p.table, kNext).c_str());
        check("end of file");
        std::printf("%s\n", read(p.table, kEq, {0, 0, "x"}).c_str());
        check("not found");
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "3/1 d 7.500000 1\nfound: engine classic\nerror 110\nend of file: engine "
              "classic\nerror 111\nnot found: engine classic\n")
        << r.err;
}

// The resource ssts_set_rows sets the rows one execution asks for.
TEST_F(ScanTest, TheSetSizeComesFromItsResource) {
    const ChildResult r = program([] {
        setenv("SSTS_SET_ROWS", "5", 1);
        Program p(seven_rows());
        SqlTraceCapture trace("2000");
        int executions = 0;
        for (int command = kFirst; p.table.exec(command) == 0; command = kNext) {
            const std::string text = trace.Take();
            if (text.find("Exec") != std::string::npos) ++executions;
            if (executions == 1 && command == kFirst)
                std::printf("%s\n", text.find("AS SET WITH 5 ROWS") != std::string::npos
                                        ? "set of 5"
                                        : text.c_str());
        }
        std::printf("%d executions\n", executions);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "set of 5\n2 executions\n") << r.err;
}

// The set size is taken once, at the first scan read or buffered write of the process: a store
// (a buffered write) made while ssts_set_rows is 2 fixes it at 2, so a later value of 5 leaves the
// scans asking for sets of 2; a process whose first scan read comes after the change asks for 5.
// Walking seven rows takes four executions of 2 and two of 5, with the push-down or without.
TEST_F(ScanTest, TheSetSizeIsTakenAtTheFirstScanReadOrBufferedWrite) {
    khu.write("lib/defaults/db_resource", "ssts_set_rows: 2\n");
    expect_ok(program([] {
        Program p(seven_rows());
        zdb_logoff();
    }));
    for (bool pushDown : {true, false})
        for (bool writeFirst : {true, false}) {
            SCOPED_TRACE(std::string(writeFirst ? "write first" : "read first") +
                         (pushDown ? ", pushed" : ", kept in the library"));
            const ChildResult r = program([writeFirst, pushDown] {
                if (!pushDown) setenv("ZDB_SQL_NO_PUSHDOWN", "1", 1);
                init_and_logon("scan");
                const int session = zdb_start_session("s");
                ScanTable table;
                table.open(session, false);
                if (writeFirst) {
                    table.put({9, 9, "z", 9.5, 0});
                    REQUIRE(table.exec(kBatchedInsert, 1) == 0);
                    REQUIRE(zdb_exec_db(C_DB_ABORT, session) == 0);  // the row is not kept
                }
                dbres_ssts_set_rows =
                    5;  // a later value of the resource (it has no run-time update)
                SqlTraceCapture trace("2000");
                int executions = 0;
                std::string sets;
                for (int command = kFirst; table.exec(command) == 0; command = kNext) {
                    const std::string text = trace.Take();
                    if (text.find("Exec") != std::string::npos) ++executions;
                    for (const char *set : {"AS SET WITH 2 ROWS", "AS SET WITH 5 ROWS"})
                        if (text.find(set) != std::string::npos &&
                            sets.find(set) == std::string::npos)
                            sets += std::string(sets.empty() ? "" : ", ") + set;
                }
                std::printf("%s; %d executions\n", sets.c_str(), executions);
                zdb_logoff();
            });
            expect_ok(r);
            EXPECT_EQ(r.out, writeFirst ? "AS SET WITH 2 ROWS; 4 executions\n"
                                        : "AS SET WITH 5 ROWS; 2 executions\n")
                << r.err;
        }
}

// A set is fetched whole: each request for rows asks the driver for the set size, not for the
// SQL fetch's default block, so a walk of two sets of 20 rows takes one request for the rows of
// each set.
TEST_F(ScanTest, EachSetIsFetchedInOneRequest) {
    const ChildResult r = program([] {
        setenv("SSTS_SET_ROWS", "20", 1);
        std::vector<ScanRow> rows;
        for (int i = 0; i < 40; ++i) rows.push_back({i / 10, static_cast<int16_t>(i % 10), "n"});
        Program p(rows);
        int end = 0;
        std::printf("%zu rows\n", p.table.walk(kFirst, kNext, &end).size());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "40 rows\n") << r.err;
    // Three executions (two sets, then the one that finds the end), each one request to open
    // and one for its rows.
    EXPECT_EQ(requests(1, "SQL_MESSAGE").size(), 6u);
}

// 10,000 rows in two companies: whole walks both ways, ranges from greater-or-equal and
// less-or-equal, and the duplicates of key 2, each compared with the rows as stored.
TEST_F(ScanTest, TenThousandRowsInTwoCompanies) {
    const ChildResult r = program([] {
        init_and_logon("scan");
        const int id = zdb_start_session("s");
        ScanTable t;
        t.open(id, true);
        std::vector<ScanRow> stored[3] = {{}, many_scan_rows(1), many_scan_rows(2)};
        for (int company : {1, 2}) store(t, id, stored[company], company);
        int end = 0;
        // Compares the rows of a walk (taken first, with its end code) with the rows wanted.
        const auto same = [&end](const char *what, const std::vector<ScanRow> &got,
                                 const std::vector<ScanRow> &want, int want_end) {
            size_t i = 0;
            while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
            if (i == got.size() && i == want.size() && end == want_end)
                std::printf("%s: %zu rows\n", what, got.size());
            else
                std::printf("%s: row %zu of %zu/%zu differs: %s, end %d\n", what, i, got.size(),
                            want.size(), i < got.size() ? got[i].text().c_str() : "-", end);
        };
        for (int company : {1, 2}) {
            std::vector<ScanRow> rows = stored[company];
            sort_by_key(rows, 1);
            t.order(1, company);
            same("forward", t.walk(kFirst, kNext, &end, company), rows, 110);
            same("backward", t.walk(kLast, kPrev, &end, company),
                 std::vector<ScanRow>(rows.rbegin(), rows.rend()), 110);
        }
        std::vector<ScanRow> rows = stored[1];
        sort_by_key(rows, 1);
        // From greater-or-equal (between two rows) forward, from less-or-equal backward.
        t.put({37, -200});
        const auto ge = std::lower_bound(rows.begin(), rows.end(), ScanRow{37, -200},
                                         [](const ScanRow &a, const ScanRow &b) {
                                             return std::tie(a.grp, a.seq) < std::tie(b.grp, b.seq);
                                         });
        std::vector<ScanRow> range = t.walk(kGe, kNext, &end);
        same("greater-or-equal", range, std::vector<ScanRow>(ge, rows.end()), 110);
        t.put({60, 12});
        const auto le = std::upper_bound(rows.begin(), rows.end(), ScanRow{60, 12},
                                         [](const ScanRow &a, const ScanRow &b) {
                                             return std::tie(a.grp, a.seq) < std::tie(b.grp, b.seq);
                                         });
        std::vector<ScanRow> down(std::make_reverse_iterator(le), rows.rend());
        same("less-or-equal", t.walk(kLe, kPrev, &end), down, 110);
        // Key 2: every name repeats; key 1 orders the rows of one name.
        sort_by_key(rows, 2);
        t.order(2);
        same("key 2", t.walk(kFirst, kNext, &end), rows, 110);
        same("key 2 backward", t.walk(kLast, kPrev, &end),
             std::vector<ScanRow>(rows.rbegin(), rows.rend()), 110);
        std::vector<ScanRow> named;
        for (const ScanRow &row : rows)
            if (row.name == "n17") named.push_back(row);
        t.put({0, 0, "n17"});
        std::vector<ScanRow> equal;
        for (int command = kEq; t.exec(command) == 0 && t.get().name == "n17"; command = kNext)
            equal.push_back(t.get());
        end = 0;
        same("key 2 equal", equal, named, 0);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "forward: 5000 rows\nbackward: 5000 rows\nforward: 5000 rows\nbackward: 5000 "
              "rows\ngreater-or-equal: 3142 rows\nless-or-equal: 3025 rows\nkey 2: 5000 "
              "rows\nkey 2 backward: 5000 rows\nkey 2 equal: 125 rows\n")
        << r.err;
}

// When the row that went was the last of its set, the locked next goes on from it with a new
// execution: on a key with duplicates the rows of its value that came before are not read again.
TEST_F(ScanTest, ALockedNextGoesOnFromAGoneRowAtTheEndOfItsSet) {
    const std::string database = khu.at("db/informix1.sqlite");
    const ChildResult r = program([&] {
        Program p(seven_rows());
        ScanTable &t = p.table;
        t.order(2);
        std::printf("%s\n", read(t, kFirst).c_str());
        std::printf("%s\n", read(t, kNext).c_str());
        // The execution's third row (2/3 a) and the first row after its set (1/1 b) go.
        REQUIRE(Database(database).query("DELETE FROM tcscn001_001 WHERE (grp = 2 AND seq = 3) "
                                         "OR (grp = 1 AND seq = 1)") == "");
        std::printf("%s\n", read(t, kNextLocked).c_str());
        std::printf("%s\n", read(t, kNext).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "1/2 a 2.500000 1\n2/1 a 4.500000 200\n2/2 b 5.500000 1\n1/3 c 3.500000 0\n")
        << r.err;
}

// A scan delivers every column as a read by key does: texts of both forms, an array, a short, a
// float, a double, a date, a UTC time, an enumeration, a set and raw bytes.
TEST_F(ScanTest, AScannedRowIsTheRowReadByKey) {
    DdFixture(khu).write(all_kinds_table_dump(false));
    const ChildResult r = program([] {
        init_and_logon("scan");
        const int id = zdb_start_session("s");
        dd_table *table = ddtable("tcscn002");
        REQUIRE(table != nullptr);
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
            fill_all_kinds_row(column, i, i * 1.25);
            REQUIRE(zdb_exec_row(cursor, kInsert, 0, 1) == 0);
        }
        REQUIRE(zdb_exec_db(1, id) == 0);
        std::vector<std::vector<unsigned char>> scanned;
        for (int command = kFirst; zdb_exec_row(cursor, command, 0, 1) == 0; command = kNext)
            scanned.emplace_back(row.begin(), row.begin() + static_cast<long>(length));
        std::printf("%zu rows, end %d\n", scanned.size(), zdb_errno);
        for (const auto &image : scanned) {
            std::memcpy(row.data(), image.data(), length);
            std::memset(column("name"), 'x', 10);
            std::memset(column("nums"), 0xEE, 12);
            REQUIRE(zdb_exec_row(cursor, kEq, 0, 1) == 0);
            size_t same = 0;
            while (same < length && row[same] == image[same]) ++same;
            std::printf("%.6s %s\n", image.data(),
                        same == length ? "same" : ("differs at " + std::to_string(same)).c_str());
        }
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "3 rows, end 110\n000001 same\n000002 same\n000003 same\n") << r.err;
}

}  // namespace

namespace {

// The reference counters are no columns of a table's SQL view: a scan delivers every other column
// of the row and leaves the counter bytes of the row buffer as they were.
TEST_F(ScanTest, AScannedRowLeavesTheCounterBytesOfTheBuffer) {
    DdTableDump t("tcscn003");
    t.column("code", "tccode")
        .column("Refcntu", "tclong")
        .column("name", "tcname")
        .column("Refcntd", "tclong")
        .key(1, {"code"});
    DdFixture(khu).write(t);
    const ChildResult r = program([] {
        init_and_logon("scan");
        const int id = zdb_start_session("s");
        dd_table *table = ddtable("tcscn003");
        REQUIRE(table != nullptr && table->refcnt_update_column != nullptr &&
                table->refcnt_delete_column != nullptr);
        std::vector<unsigned char> row(table->default_row,
                                       table->default_row + table->internal_length);
        row.resize(static_cast<size_t>(table->internal_length) + 2, 0);
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tcscn003", 1, row.data(), 0, id) == 0);
        int32_t argument = 0;
        REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, 1) == 0);
        const auto column = [&](const char *name) {
            char full[64];
            std::snprintf(full, sizeof full, "tcscn003.%s", name);
            return row.data() + ddcolumn(full)->offset;
        };
        for (const char *code : {"000001", "000002"}) {
            std::memcpy(column("code"), code, 6);
            std::memcpy(column("name"), "name ", 5);
            column("name")[5] = code[5];
            REQUIRE(zdb_exec_row(cursor, kInsert, 0, 1) == 0);
        }
        REQUIRE(zdb_exec_db(1, id) == 0);
        for (int command = kFirst; command != 0; command = command == kFirst ? kNext : 0) {
            std::memset(column("Refcntu"), 0x5A, 4);
            std::memset(column("Refcntd"), 0xA5, 4);
            std::memset(column("name"), 'x', 10);
            REQUIRE(zdb_exec_row(cursor, command, 0, 1) == 0);
            const auto hex = [](const unsigned char *p) {
                char out[9];
                std::snprintf(out, sizeof out, "%02x%02x%02x%02x", p[0], p[1], p[2], p[3]);
                return std::string(out);
            };
            std::printf("%.6s %.10s %s %s\n", column("code"), column("name"),
                        hex(column("Refcntu")).c_str(), hex(column("Refcntd")).c_str());
        }
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "000001 name 1     5a5a5a5a a5a5a5a5\n"
              "000002 name 2     5a5a5a5a a5a5a5a5\n")
        << r.err;
}

}  // namespace
