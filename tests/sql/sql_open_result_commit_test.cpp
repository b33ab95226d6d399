// A query whose result a session has not read to its end, against our driver: the statements the
// session starts afterwards (queries, reads by key, writes) see what other sessions committed
// meanwhile, and what the session wrote itself, while the rows of the started result stay those
// of its start. Two sessions of one program share the driver process (one connection each to the
// database): "w" writes and commits rows of tccom001, "r" leaves a query open and goes on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dbclient/c_commands.h"
#include "support/driver_installation.h"
#include "support/sql_e2e_fixture.h"
#include "zdb_api.h"
#include "zdb_sql.h"

using namespace zdbtest;
using namespace zdbtest::sqle2e;

namespace {

constexpr int kEqual = 13, kInsert = 22;

// tccom001 opened in a session with the code and name bound to its own buffers.
class CodeCursor {
  public:
    explicit CodeCursor(int session) {
        zdb_column_desc d[2] = {TextColumn(code_, 6, "tccom001.code"),
                                TextColumn(name_, 10, "tccom001.name")};
        REQUIRE(zdb_open(&cursor_, "tccom001", 1, d, 2, session) == 0);
    }
    void create(int company) {
        int32_t argument = 0;
        REQUIRE(zdb_exec_table(cursor_, C_TBL_CREATE_TABLE, &argument, company) == 0);
    }
    // Inserts a row (its name "n<code>"): 0 or zdb_errno.
    int insert(int company, const char *code) {
        put(code);
        std::snprintf(name_, sizeof name_ + 1, "n%-9s", code);
        return zdb_exec_row(cursor_, kInsert, 0, company) == 0 ? 0 : zdb_errno;
    }
    // Reads the row of a code by key 1: "found <code>", or "error <zdb_errno>".
    std::string find(int company, const char *code) {
        put(code);
        if (zdb_exec_row(cursor_, kEqual, 0, company) != 0)
            return "error " + std::to_string(zdb_errno);
        return "found " + std::string(code_, 6);
    }

  private:
    void put(const char *code) {
        std::memset(code_, ' ', sizeof code_);
        std::memcpy(code_, code, std::strlen(code));
    }
    c_cursor *cursor_ = nullptr;
    char code_[6] = {}, name_[11] = {};
};

// The next row of an executed statement as "<code>", or "end" / "fetch <zdb_errno>".
std::string fetch(SQLClassicHandle *h) {
    Host().row.clear();
    if (sql_fetch(h) != 0) return zdb_errno == 110 ? "end" : "fetch " + std::to_string(zdb_errno);
    std::string line;
    for (const auto &column : Host().row) line += (line.empty() ? "" : "|") + Typed(column.second);
    return line;
}

// The rest of an executed statement's rows, one a line, then "end" (or the failure).
std::string rest(SQLClassicHandle *h) {
    std::string out;
    for (;;) {
        const std::string row = fetch(h);
        out += row + "\n";
        if (row == "end" || row.compare(0, 6, "fetch ") == 0) return out;
    }
}

// A query of `session` over tccom001 of `company`, executed; its first row is read.
SQLClassicHandle *open_query(int session, const char *text, int company) {
    SQLClassicHandle *h = sql_parse(text, session, 0);
    REQUIRE(h != nullptr);
    REQUIRE(sql_exec(h, company) == 0);
    std::printf("[first] %s\n", fetch(h).c_str());
    return h;
}

// What each program begins with: the sessions "w" and "r", each with tccom001 open, and the
// table of `company` with the rows 000001, 000003, 000005, 000007 and 000009 committed by "w".
struct Sessions {
    int w, r;
    CodeCursor cw, cr;
};
Sessions start(int company) {
    init_and_logon("sql_open_result");
    InstallHost();
    const int w = zdb_start_session("w"), r = zdb_start_session("r");
    Sessions s{w, r, CodeCursor(w), CodeCursor(r)};
    s.cw.create(company);
    for (const char *code : {"000001", "000003", "000005", "000007", "000009"})
        REQUIRE(s.cw.insert(company, code) == 0);
    REQUIRE(zdb_exec_db(C_DB_COMMIT, w) == 0);
    return s;
}

const char *const kAll = "SELECT code FROM tccom001 ORDER BY code";
// The same, fetched two rows at a time; and as a set of more rows than a block holds.
const char *const kAllInBlocks = "SELECT code FROM tccom001 ORDER BY code HINT BUFFER 2 ROWS";
const char *const kLargeSetInBlocks =
    "SELECT code FROM tccom001 ORDER BY code AS SET WITH 200000 ROWS HINT BUFFER 2 ROWS";

class SqlOpenResult : public DriverInstallationTest {
  protected:
    SqlOpenResult() { check_leaks = true; }
};

// How the query of "r" is left before "w" commits a row, and which statement of "r" comes first
// afterwards.
struct OpenCase {
    const char *name;
    const char *query;
    bool broken;          // sql_break before the commit (the break reaches the driver later)
    bool key_read_first;  // else a new query comes first
};

const OpenCase kOpenCases[] = {
    {"rows beyond the block, then a query", kAllInBlocks, false, false},
    {"rows beyond the block, then a read by key", kAllInBlocks, false, true},
    {"a set larger than a block, then a query", kLargeSetInBlocks, false, false},
    {"a set larger than a block, then a read by key", kLargeSetInBlocks, false, true},
    {"broken, then a read by key", kAllInBlocks, true, true},
};

TEST_F(SqlOpenResult, StatementsStartedLaterSeeOtherSessionsCommits) {
    int company = 0;
    for (const OpenCase &c : kOpenCases) {
        ++company;
        const ChildResult r = program([&c, company] {
            auto [w, rs, cw, cr] = start(company);
            SQLClassicHandle *h = open_query(rs, c.query, company);
            if (c.broken) REQUIRE(sql_break(h) == 0);
            REQUIRE(cw.insert(company, "000002") == 0);
            REQUIRE(zdb_exec_db(C_DB_COMMIT, w) == 0);
            if (c.key_read_first) std::printf("[by key] %s\n", cr.find(company, "000002").c_str());
            std::printf("[query]\n%s", Query(rs, kAll, company).c_str());
            if (!c.key_read_first) std::printf("[by key] %s\n", cr.find(company, "000002").c_str());
            // The started result goes on with the rows of its start.
            if (!c.broken) std::printf("[open]\n%s", rest(h).c_str());
            sql_close(h);
            zdb_logoff();
        });
        expect_ok(r);
        const std::string query = "[query]\n000001\n000002\n000003\n000005\n000007\n000009\n";
        const std::string key = "[by key] found 000002\n";
        EXPECT_EQ(r.out, "[first] 000001\n" + (c.key_read_first ? key + query : query + key) +
                             (c.broken ? "" : "[open]\n000003\n000005\n000007\n000009\nend\n"))
            << c.name << "\n"
            << r.err;
    }
}

// The session writes while its query is open, after another session committed: the write is
// not refused, the session's later statements see it and the other session's commit, the other
// session sees it once committed, and the open query keeps the rows of its start.
TEST_F(SqlOpenResult, TheSessionsOwnWritesWhileAQueryIsOpen) {
    const ChildResult r = program([] {
        auto [w, rs, cw, cr] = start(1);
        SQLClassicHandle *h = open_query(rs, kAllInBlocks, 1);
        REQUIRE(cw.insert(1, "000002") == 0);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, w) == 0);
        std::printf("[insert] %d\n", cr.insert(1, "000004"));
        std::printf("[by key] %s\n", cr.find(1, "000004").c_str());
        std::printf("[query r]\n%s", Query(rs, kAll, 1).c_str());
        std::printf("[query w]\n%s", Query(w, kAll, 1).c_str());
        std::printf("[commit] %d\n", zdb_exec_db(C_DB_COMMIT, rs) == 0 ? 0 : zdb_errno);
        std::printf("[open]\n%s", rest(h).c_str());
        sql_close(h);
        std::printf("[query w]\n%s", Query(w, kAll, 1).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[first] 000001\n"
              "[insert] 0\n"
              "[by key] found 000004\n"
              "[query r]\n000001\n000002\n000003\n000004\n000005\n000007\n000009\n"
              "[query w]\n000001\n000002\n000003\n000005\n000007\n000009\n"
              "[commit] 0\n"
              "[open]\n000003\n000005\n000007\n000009\nend\n"
              "[query w]\n000001\n000002\n000003\n000004\n000005\n000007\n000009\n")
        << r.err;
}

// A query started inside the session's transaction, which the session then commits or gives up:
// the open query keeps the rows of its start (without the rows given up), and the session's later
// statements see what another session commits after the end of its transaction.
TEST_F(SqlOpenResult, AQueryOpenedInsideTheTransactionOutlivesItsEnd) {
    const struct {
        int end;
        const char *expected;
    } cases[] = {
        {C_DB_COMMIT,
         "[first] 000001\n"
         "[by key 000002] found 000002\n"
         "[by key 000004] found 000004\n"
         "[query r]\n000001\n000002\n000003\n000004\n000005\n000007\n000009\n"
         "[open]\n000003\n000004\n000005\n000007\n000009\nend\n"},
        {C_DB_ABORT,
         "[first] 000001\n"
         "[by key 000002] found 000002\n"
         "[by key 000004] error 111\n"
         "[query r]\n000001\n000002\n000003\n000005\n000007\n000009\n"
         "[open]\n000003\n000005\n000007\n000009\nend\n"},
    };
    int company = 0;  // each case its own company's table
    for (const auto &c : cases) {
        SCOPED_TRACE(c.end == C_DB_COMMIT ? "commit" : "abort");
        ++company;
        const int end = c.end;
        const ChildResult r = program([end, company] {
            auto [w, rs, cw, cr] = start(company);
            REQUIRE(cr.insert(company, "000004") == 0);
            SQLClassicHandle *h = open_query(rs, kAllInBlocks, company);
            REQUIRE(zdb_exec_db(end, rs) == 0);
            REQUIRE(cw.insert(company, "000002") == 0);
            REQUIRE(zdb_exec_db(C_DB_COMMIT, w) == 0);
            for (const char *code : {"000002", "000004"})
                std::printf("[by key %s] %s\n", code, cr.find(company, code).c_str());
            std::printf("[query r]\n%s", Query(rs, kAll, company).c_str());
            std::printf("[open]\n%s", rest(h).c_str());
            sql_close(h);
            zdb_logoff();
        });
        expect_ok(r);
        EXPECT_EQ(r.out, c.expected) << r.err;
    }
}

}  // namespace
