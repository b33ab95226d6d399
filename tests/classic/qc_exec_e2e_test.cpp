// Classic statements run end to end through the exported SQL functions against our driver: a host
// program in C parses them in the classic mode, binds, executes, fetches into its variables and
// closes, over the rows of tccom005 stored with zdb_exec_row in two companies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "classic/classic_e2e_support.h"
#include "sql/sql_host_e2e_program.h"
#include "classic/model/qc_dbview.h"
#include "classic/plan/qc_plan.h"
#include "classic/model/qc_query.h"
#include "rowstore/qp_rds.h"
#include "platform/al_mem.h"
#include "rowstore/qp_trace.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;
using namespace classice2e;

namespace {

class ClassicExec : public HostE2E {};

TEST_F(ClassicExec, OneTableQueriesGiveTheirRowsInTheHostsVariables) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_e2e");
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        Show("scan", Query(s, "select code, name from tccom005 order by code", 1));
        Show("where", Query(s,
                            "select code, qty from tccom005 where qty > :lo and name <> :nm "
                            "order by code desc",
                            1, {Int("lo", 0), Text("nm", "b")}));
        Show("from the host", Query(s, "select code from tccom005 where qty > :extlo", 1));
        Show("types", Query(s,
                            "select cnt, amount, rate, day, stamp, bytes, nums from tccom005 "
                            "where code = 'A1'",
                            1));
        Show("company 2", Query(s, "select code, name from tccom005", 2));
        Show("no rows", Query(s, "select code from tccom005 where qty > 100", 1));
        Show("3 rows", Query(s, "select code from tccom005 order by code as set with 3 rows", 1));
        Show("n rows", Query(s, "select code from tccom005 order by code as set with :n rows", 1,
                             {Int("n", 2)}));
        Show("text rows", Query(s, "select code from tccom005 order by code as set with :n rows", 1,
                                {Text("n", "x")}));
        Show("group", Query(s,
                            "select name, count(*):n, sum(qty):s, max(code):m from tccom005 "
                            "group by name having count(*) > 1",
                            1));
        Show("count unbound", Query(s, "select count(*) from tccom005", 1));
        Show("compnr", Query(s, "select _compnr, code from tccom005 where code = 'A1'", 2 - 1));
        Show("record", Query(s, "select tccom005.* from tccom005 where qty > 4", 1));
        // A condition without a table holds for every row or for none.
        Show("no table 1",
             Query(s, "select code from tccom005 where :a = 1 and qty > 4", 1, {Int("a", 1)}));
        Show("no table 2",
             Query(s, "select code from tccom005 where :a = 1 and qty > 4", 1, {Int("a", 2)}));
        Show("rerun",
             Rerun(s, "select code from tccom005 where qty > :lo order by code", "lo", {4, 0, 6}));
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(
        r.out,
        "[scan]\n'A1    '|'b         '\n'A2    '|'a         '\n'B1    '|'ab        '\n"
        "'B2    '|'a         '\n'C1    '|'          '\nend 110\n"
        "[where]\n'B2    '|5\n'B1    '|7\nend 110\n"
        "[from the host]\n'A1    '\n'B1    '\n'B2    '\nend 110\n"
        "[types]\n100|1.5|0.25|738001|1000000|x01020304|1,2,3\nend 110\n"
        "[company 2]\n'Z9    '|'z         '\nend 110\n"
        "[no rows]\nend 111\n"
        "[3 rows]\n'A1    '\n'A2    '\n'B1    '\nend 110\n"
        "[n rows]\n'A1    '\n'A2    '\nend 110\n"
        "[text rows]\nexec 301: AS SET WITH x ROWS expects numeric value\n"
        "[group]\n'a         '|2|3|'B2    '\nend 110\n"
        "[count unbound]\nexec 301: COUNT() field must be bound explicitly\n"
        "[compnr]\n1|'A1    '\nend 110\n[record]\n\n\nend 110\n"
        "[no table 1]\n'B1    '\n'B2    '\nend 110\n[no table 2]\nend 111\n"
        "[rerun]\nrun 1\n'B1    '\n'B2    '\nend 110\nrun 2\n'A1    '\n'B1    '\n'B2    '\nend "
        "110\nrun 3\n'B1    '\nend 110\n");
}

}  // namespace

namespace {

// tccom006 beside tccom005: the partners of HostRows by qty.
class ClassicExecTwoTables : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        dd.write(HostTable("tccom006"));
    }
};

TEST_F(ClassicExecTwoTables, AJoinOfOneDriverRunsAsOneViewAndItsPlanIsReused) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_e2e");
        StoreTableRows(s, "tccom006", JoinPartnerRows());
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        Show("join", Query(s,
                           "select a.code, b.code from tccom005 a, tccom006 b "
                           "where a.qty = b.qty and b.cnt > :c order by a.code, b.code",
                           1, {Int("c", 10)}));
        // The plan dump of every execution; the drivers are settled once.
        qp_trace_flags = 0x10000 | 0x800 | 0x4 | 0x2;
        const std::string out = Rerun(s,
                                      "select code, count(*):n from tccom005 where qty > :lo "
                                      "group by code order by code desc",
                                      "lo", {4, 6});
        qp_trace_flags = 0;
        Show("rerun", out);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[join]\n'A1    '|'X2    '\n'A1    '|'X3    '\n'B1    '|'X4    '\nend 110\n"
              "[rerun]\nrun 1\n'B2    '|1\n'B1    '|1\nend 110\nrun 2\n'B1    '|1\nend 110\n");
    // The plan is built at the first execution only, with grouping and ordering by the view.
    size_t builds = 0;
    for (size_t at = r.err.find("-> GroupBy done by db_view"); at != std::string::npos;
         at = r.err.find("-> GroupBy done by db_view", at + 1))
        ++builds;
    EXPECT_EQ(builds, 1u) << r.err;
    EXPECT_NE(r.err.find("-> OrderBy done by db_view"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Query Distribution Plan (QID : "), std::string::npos) << r.err;
    // The plan's dumps: the steps with the database view, the plan and the final dump.
    for (const char *part :
         {"Expression Tree (QID : ", "Database View - Tables:\n", "Database View - Group By:\n",
          "Database View - Order By:\n", "-- End of Tree --\n",
          "Query: select code, count(*):n from tccom005 where qty > :lo group by code order by "
          "code desc\n   Driver: dr_type 'informix1' specs ''",
          "   Tables:\n      tccom005 (DD: tccom005)\n", "Operator: DBView",
          "Final dump:\nDump of Query - Id : "})
        EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
}

TEST_F(ClassicExecTwoTables, ATableWithoutADriverIsNamed) {
    tabledef("tccom005:*:informix1\ntccom006:2:informix1\n");
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_e2e");
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        Show("none", Query(s, "select code from tccom006", 1));
        // The message names the table, not its alias.
        Show("alias", Query(s, "select x.code from tccom006 x", 1));
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[none]\nexec 301: No database specified for 'tccom006' (company 001)\n"
              "[alias]\nexec 301: No database specified for 'tccom006' (company 001)\n");
}

}  // namespace

namespace {

// Every row of `h` after an execution for company 1, then "end <zdb_errno>".
std::string Rows(SQLClassicHandle *h) {
    Cells().clear();
    if (sql_exec(h, 1) != 0) return "exec " + std::to_string(zdb_errno) + "\n";
    while (sql_fetch(h) == 0) Cells() += "\n";
    return Cells() + "end " + std::to_string(zdb_errno) + "\n";
}

TEST_F(ClassicExec, BatchSizesBreaksClosesAndFetchTimes) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_e2e");
        he_install(2);
        sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(PutCell));
        // Each batch size gives the same rows; the replies that carry rows are counted.
        for (int batch : {1, 5, 500}) {
            SQLClassicHandle *h =
                sql_parse("select code from tccom005 order by code", s, SQL_PARSE_CLASSIC);
            REQUIRE(h != nullptr && sql_set_rds_full(h, batch) == 0);
            qp_trace_flags = 0x4000;
            std::fprintf(stderr, "<batch %d>", batch);
            std::printf("batch %d\n%s", batch, Rows(h).c_str());
            qp_trace_flags = 0;
            std::fprintf(stderr, "</batch>");
            sql_close(h);
        }
        // A time-out goes to the driver with the first fetch.
        SQLClassicHandle *limited =
            sql_parse("select code from tccom005 where qty > 4", s, SQL_PARSE_CLASSIC);
        REQUIRE(limited != nullptr && sql_set_timeout(limited, 5) == 0);
        qp_trace_flags = 0x4000;
        std::fprintf(stderr, "<timeout>");
        std::printf("timeout\n%s", Rows(limited).c_str());
        std::fprintf(stderr, "</timeout>");
        qp_trace_flags = 0;
        sql_close(limited);
        // A condition without a table that does not hold ends the query before any message.
        SQLClassicHandle *none =
            sql_parse("select code from tccom005 where :a = 1 and qty > 0", s, SQL_PARSE_CLASSIC);
        int32_t two = 2;
        REQUIRE(none != nullptr && sql_bind_input(none, "a", 3, 4, &two) == 0);
        qp_trace_flags = 0x4000;
        std::fprintf(stderr, "<tableless>");
        std::printf("tableless\n%s", Rows(none).c_str());
        std::fprintf(stderr, "</tableless>");
        qp_trace_flags = 0;
        sql_close(none);
        // Fetch times are reported at the break and at the close.
        qp_trace_flags = 0x80;
        SQLClassicHandle *t = sql_parse("select code from tccom005", s, SQL_PARSE_CLASSIC);
        REQUIRE(t != nullptr);
        REQUIRE(sql_exec(t, 1) == 0 && sql_fetch(t) == 0 && sql_fetch(t) == 0);
        sql_break(t);
        REQUIRE(sql_exec(t, 1) == 0 && sql_fetch(t) == 0);
        sql_close(t);
        qp_trace_flags = 0;
        // 128 closed queries leave in one message.
        std::vector<SQLClassicHandle *> handles;
        for (int i = 0; i < 128; ++i) {
            SQLClassicHandle *h = sql_parse("select code from tccom005", s, SQL_PARSE_CLASSIC);
            REQUIRE(h != nullptr && sql_exec(h, 1) == 0 && sql_fetch(h) == 0);
            handles.push_back(h);
        }
        qp_trace_flags = 0x4000;
        std::fprintf(stderr, "<close>");
        for (SQLClassicHandle *h : handles) sql_close(h);
        std::fprintf(stderr, "</close>");
        qp_trace_flags = 0;
        zdb_logoff();
    });
    expect_ok(r);
    const std::string rows = "'A1    '\n'A2    '\n'B1    '\n'B2    '\n'C1    '\nend 110\n";
    EXPECT_EQ(r.out, "batch 1\n" + rows + "batch 5\n" + rows + "batch 500\n" + rows +
                         "timeout\n'B1    '\n'B2    '\nend 110\ntableless\nend 111\n");
    const size_t tableless = r.err.find("<tableless>");
    ASSERT_NE(tableless, std::string::npos);
    EXPECT_EQ(r.err.substr(tableless, r.err.find("</tableless>") - tableless), "<tableless>");
    const size_t limited = r.err.find("<timeout>");
    ASSERT_NE(limited, std::string::npos);
    const size_t timeout = r.err.find("(t215)", limited);
    ASSERT_NE(timeout, std::string::npos) << r.err;
    EXPECT_EQ(r.err.compare(timeout, 29, "(t215)DBV_SEND_TIMEOUT (bu4)5"), 0)
        << r.err.substr(timeout, 40);
    std::vector<size_t> replies;
    for (size_t at = r.err.find("<batch "); at != std::string::npos;
         at = r.err.find("<batch ", at + 1)) {
        const std::string part = r.err.substr(at, r.err.find("</batch>", at) - at);
        replies.push_back(Count(part, "(T221)") + Count(part, "(T222)"));
    }
    EXPECT_EQ(replies, (std::vector<size_t>{5, 1, 1})) << r.err;
    EXPECT_EQ(Count(r.err, "Fetch times of Query (QID : "), 2u) << r.err;
    EXPECT_NE(r.err.find("in SqlBreak :"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("in SqlClose :"), std::string::npos) << r.err;
    const size_t from = r.err.find("<close>");
    ASSERT_NE(from, std::string::npos);
    const std::string close = r.err.substr(from, r.err.find("</close>") - from);
    EXPECT_EQ(Count(close, "(t205)"), 1u) << close;
    const size_t code = close.find("(t205)");
    ASSERT_NE(code, std::string::npos) << close;
    EXPECT_NE(close.find(" (bu4)128 ", code), std::string::npos) << close;
}

}  // namespace

namespace {

TEST_F(ClassicExecTwoTables, OneViewQueriesGiveTheRowsOfTheSqlEngine) {
    static const std::vector<Twin> corpus = {
        {"SELECT code, name FROM tccom005 ORDER BY code",
         "select code, name from tccom005 order by code"},
        {"SELECT code, qty FROM tccom005 WHERE qty > 0 AND name <> 'b' ORDER BY code DESC",
         "select code, qty from tccom005 where qty > 0 and name <> 'b' order by code desc"},
        {"SELECT code FROM tccom005 WHERE qty >= -2 AND qty <= 5 ORDER BY code",
         "select code from tccom005 where qty >= -2 and qty <= 5 order by code"},
        {"SELECT code, amount FROM tccom005 WHERE amount > 0.75 OR code = 'A2' ORDER BY amount",
         "select code, amount from tccom005 where amount > 0.75 or code = 'A2' order by amount"},
        {"SELECT code, day, stamp FROM tccom005 WHERE day >= 738003 ORDER BY day DESC",
         "select code, day, stamp from tccom005 where day >= 738003 order by day desc"},
        // (MIN of a text: the SQL engine delivers the text without its trailing blanks, the
        // classic engine in the column's width; a number is delivered alike.)
        {"SELECT name, COUNT(*) u1, SUM(qty) u2, MIN(qty) u3 FROM tccom005 GROUP BY name "
         "ORDER BY name",
         "select name, count(*):u1, sum(qty):u2, min(qty):u3 from tccom005 group by name "
         "order by name"},
        {"SELECT COUNT(*) u1, SUM(cnt) u2, MAX(day) u3 FROM tccom005 WHERE qty > 0",
         "select count(*):u1, sum(cnt):u2, max(day):u3 from tccom005 where qty > 0"},
        {"SELECT name, SUM(amount) u1 FROM tccom005 GROUP BY name HAVING COUNT(*) > 1",
         "select name, sum(amount):u1 from tccom005 group by name having count(*) > 1"},
        {"SELECT a.code, b.code, b.cnt FROM tccom005 a, tccom006 b WHERE a.qty = b.qty "
         "ORDER BY a.code, b.code",
         "select a.code, b.code, b.cnt from tccom005 a, tccom006 b where a.qty = b.qty "
         "order by a.code, b.code"},
        {"SELECT b.name, COUNT(*) u1 FROM tccom005 a, tccom006 b WHERE a.qty = b.qty "
         "AND a.code <> 'B1' GROUP BY b.name ORDER BY b.name",
         "select b.name, count(*):u1 from tccom005 a, tccom006 b where a.qty = b.qty "
         "and a.code <> 'B1' group by b.name order by b.name"},
    };
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_e2e");
        StoreTableRows(s, "tccom006", JoinPartnerRows());
        he_install(2);
        RunTwins(s, corpus);
        zdb_logoff();
    });
    expect_ok(r);
    ExpectTwinsAgree(r.out, corpus.size());
}

}  // namespace

namespace {

std::string GoldenText(const std::string &name) {
    std::ifstream in(ZDB_SOURCE_DIR "/tests/classic/golden/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The statement message of a two-table view, as the DBV trace writes its bytes: a WHERE over
// columns of both tables, a company-number condition, a host variable and a HAVING over a column;
// the COUNT names the table it counts (the first, not the newest) and that table's counter column.
TEST_F(ClassicExecTwoTables, TheStatementMessageOfATwoTableViewMatchesItsGolden) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_e2e");
        StoreTableRows(s, "tccom006", JoinPartnerRows());
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        qp_trace_flags = 0x4000;
        std::fprintf(stderr, "<message>");
        const std::string rows = Query(s,
                                       "select a.code, count(*):n, sum(b.cnt):m "
                                       "from tccom005 a, tccom006 b "
                                       "where a.qty = b.qty and b._compnr = 1 and a.name > :h "
                                       "group by a.code having sum(b.cnt) > 10 order by a.code",
                                       1, {Text("h", "")});
        qp_trace_flags = 0;
        std::fprintf(stderr, "</message>");
        Show("rows", rows);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "[rows]\n'A1    '|3|60\n'B1    '|1|40\nend 110\n");
    const size_t from = r.err.find("(t200)");
    ASSERT_NE(from, std::string::npos) << r.err;
    const size_t to = r.err.find("(t206)", from);
    ASSERT_NE(to, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(from, to - from), GoldenText("dbv_exec_two_tables.trace")) << r.err;
}

}  // namespace

namespace {

// A driver that has not seen the table's dictionary yet asks for it (220) and, once sent, gives
// the rows.
TEST_F(ClassicExec, ATableTheDriverDoesNotKnowIsSentAndGivesItsRows) {
    const ChildResult stored = program([] {
        StoreHostRows("qc_exec_e2e");
        zdb_logoff();
    });
    expect_ok(stored);
    const ChildResult r = program([] {
        init_and_logon("qc_exec_e2e");
        const int s = zdb_start_session("s");
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        qp_trace_flags = 0x4000;
        const std::string rows = Query(s, "select code from tccom005 where qty > 4", 1);
        qp_trace_flags = 0;
        Show("rows", rows);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "[rows]\n'B1    '\n'B2    '\nend 110\n");
    EXPECT_NE(r.err.find("(T220)DBV_RCV_DD_MISSING"), std::string::npos) << r.err;
}

}  // namespace

namespace {

std::string g_record_rows;
int put_record(sql_extvar var, const void *image, int, int mode, int32_t *depth) {
    if (depth != nullptr || var != 7 || image != HostRecord()) return 0;
    const dd_column *code = ddcolumn("tccom005.code");
    char line[64];
    std::snprintf(line, sizeof line, "%.*s %d c%d mode %d\n", code->size,
                  static_cast<const char *>(image) + code->offset,
                  ColumnNumber(image, "tccom005.qty"), ColumnNumber(image, "tccom005._compnr"),
                  mode);
    g_record_rows += line;
    return 0;
}

// A whole-table item fills the host's record with the row's columns, however the statement names
// the table: t.*, the table alone, "*", an alias, beside a column, or the table marked FOR UPDATE
// (whose record is handed over a second time for the lock).
TEST_F(ClassicExec, AWholeTableItemFillsTheHostsRecord) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_e2e");
        he_install(2);
        sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(CreateRecord));
        sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(put_record));
        const std::pair<const char *, int> cases[] = {
            {"select tccom005.* from tccom005 where qty > 4", 1},
            {"select tccom005 from tccom005 where qty > 4", 1},
            {"select * from tccom005 where qty > 4 order by code desc", 1},
            {"select t.* from tccom005 t where t.qty > 4", 1},
            {"select code, tccom005.* from tccom005 where qty > 4", 1},
            {"select code from tccom005 for update where qty > 4 order by code", 1},
            {"select * from tccom005", 2},
        };
        for (const auto &[text, company] : cases)
            std::printf("%s", RunToEnd(s, text, company, g_record_rows).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(
        r.out,
        "[select tccom005.* from tccom005 where qty > 4]\n"
        "B1     7 c1 mode 0\nB2     5 c1 mode 0\nend 110\n"
        "[select tccom005 from tccom005 where qty > 4]\n"
        "B1     7 c1 mode 0\nB2     5 c1 mode 0\nend 110\n"
        "[select * from tccom005 where qty > 4 order by code desc]\n"
        "B2     5 c1 mode 0\nB1     7 c1 mode 0\nend 110\n"
        "[select t.* from tccom005 t where t.qty > 4]\n"
        "B1     7 c1 mode 0\nB2     5 c1 mode 0\nend 110\n"
        "[select code, tccom005.* from tccom005 where qty > 4]\n"
        "B1     7 c1 mode 0\nB2     5 c1 mode 0\nend 110\n"
        "[select code from tccom005 for update where qty > 4 order by code]\n"
        "B1     7 c1 mode 0\nB1     7 c1 mode 1\nB2     5 c1 mode 0\nB2     5 c1 mode 1\nend 110\n"
        "[select * from tccom005]\nZ9     1 c2 mode 0\nend 110\n");
}

}  // namespace

namespace {

// tccom008: an ordinary column whose name starts with "_" and a hidden column (no bytes of a row
// are its own: it shares its place with the number after it), beside a code and that number.
class ClassicExecHiddenColumns : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        DdTableDump t("tccom008");
        t.column("code", "tccode")
            .column("_note", "tcname")
            .column("inact", "tcname")
            .inactive()
            .column("qty", "tcint")
            .key(1, {"code"});
        dd.write(t);
    }
};

// The host keeps no record of its own: the library's row buffer of the table is handed over.
std::string g_hidden_rows;
sql_extvar create_hidden_record(const char *, unsigned char *, void **, int, int) {
    return 9;
}
int put_hidden_record(sql_extvar var, const void *image, int, int, int32_t *depth) {
    if (depth != nullptr || var != 9 || image == nullptr) return 0;
    const auto *p = static_cast<const unsigned char *>(image);
    std::string line;
    for (const char *name : {"code", "_note"}) {
        const dd_column *c = ddcolumn((std::string("tccom008.") + name).c_str());
        std::string bytes(reinterpret_cast<const char *>(p + c->offset), c->size);
        for (char &b : bytes)
            if (b == '\0') b = '.';
        line += "'" + bytes + "' ";
    }
    g_hidden_rows += line + std::to_string(ColumnNumber(image, "tccom008.qty")) + "\n";
    return 0;
}

// A whole-table item fills the record with every column of the table but its hidden ones and its
// two system columns; a column whose name merely starts with "_" is one of the table's own.
TEST_F(ClassicExecHiddenColumns, AWholeTableItemLeavesOutOnlyHiddenAndSystemColumns) {
    const ChildResult r = program([] {
        init_and_logon("qc_exec_e2e");
        const int s = zdb_start_session("s");
        StoreFields(s, "tccom008", 1,
                    {{{"code", "K1", 0}, {"_note", "first", 0}, {"qty", nullptr, 3}},
                     {{"code", "K2", 0}, {"_note", "second", 0}, {"qty", nullptr, 4}}});
        he_install(2);
        sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(create_hidden_record));
        sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(put_hidden_record));
        for (const char *text : {"select tccom008.* from tccom008 order by code",
                                 "select * from tccom008 where qty > 3"})
            std::printf("%s", RunToEnd(s, text, 1, g_hidden_rows).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[select tccom008.* from tccom008 order by code]\n"
              "'K1    ' 'first     ' 3\n"
              "'K2    ' 'second    ' 4\n"
              "end 110\n"
              "[select * from tccom008 where qty > 3]\n"
              "'K2    ' 'second    ' 4\n"
              "end 110\n");
}

}  // namespace

namespace {

// Set functions other than COUNT over no row give no row where our driver groups the view, as
// the library's store does; a run after one with rows and one without gets its own values, never
// the bytes an earlier run left in the row buffer.
TEST_F(ClassicExec, SetFunctionsOverNoRowGiveNoRowAndRerunsTheirOwnValues) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_e2e");
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        Show("fresh", Query(s,
                            "select max(code):m, min(name):x, sum(amount):a from tccom005 "
                            "where qty > 100",
                            1));
        Show("rerun", Rerun(s,
                            "select count(*):n, sum(qty):s, max(code):m, sum(amount):a "
                            "from tccom005 where qty > :lo",
                            "lo", {0, 100, 4}));
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[fresh]\nend 111\n"
              "[rerun]\nrun 1\n3|15|'B2    '|6\nend 110\nrun 2\nend 111\n"
              "run 3\n2|12|'B2    '|4.5\nend 110\n");
}

}  // namespace

namespace {

// AS SET WITH :n ROWS read again at every execution of one handle: 0 and a negative count mean no
// limit, also after a run that had one.
TEST_F(ClassicExec, ARowLimitChangedToNoneOnALaterRunDeliversEveryRow) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_e2e");
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        Show("rerun", Rerun(s, "select code from tccom005 order by code as set with :n rows", "n",
                            {2, 0, 1, -1, 3}));
        zdb_logoff();
    });
    expect_ok(r);
    const std::string all = "'A1    '\n'A2    '\n'B1    '\n'B2    '\n'C1    '\nend 110\n";
    EXPECT_EQ(r.out, "[rerun]\nrun 1\n'A1    '\n'A2    '\nend 110\nrun 2\n" + all +
                         "run 3\n'A1    '\nend 110\nrun 4\n" + all +
                         "run 5\n'A1    '\n'A2    '\n'B1    '\nend 110\n");
}

}  // namespace

namespace {

// A fetch that fails without the driver's or the engine's error number (an inconsistency of the
// plan, here a view left without its driver connection) fails with 215.
TEST_F(ClassicExec, AFetchFailureWithoutAnErrorNumberGives215) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_e2e");
        he_install(2);
        SQLClassicHandle *h = sql_parse("select code from tccom005", s, SQL_PARSE_CLASSIC);
        REQUIRE(h != nullptr && sql_exec(h, 1) == 0);
        QpcDbView *v = Qpc_top->database_views;
        REQUIRE(v != nullptr);
        DbvConnection *connection = v->connection;
        v->connection = nullptr;
        const int result = sql_fetch(h);
        std::printf("fetch %d errno %d\n", result, zdb_errno);
        v->connection = connection;
        sql_close(h);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "fetch -1 errno 215\n");
}

}  // namespace

namespace {

// Bytes the query of the last classic call holds in its memory groups, and its stores.
std::string Footprint() {
    const QpcQuery *q = Qpc_top;
    int32_t bytes = al_group_used_size(q->compile_group);
    if (q->runtime_group != q->compile_group) bytes += al_group_used_size(q->runtime_group);
    int stores = 0;
    for (const QpRds *s = q->stores; s != nullptr; s = s->next) ++stores;
    return std::to_string(bytes) + " bytes " + std::to_string(stores) + " stores";
}

// One handle executed for a sequence of companies: the rows of each run; the query's footprint
// after each run on standard error.
std::string CompanyRuns(SQLClassicHandle *h, const std::vector<int> &companies) {
    std::string out;
    for (int company : companies) {
        Cells().clear();
        if (sql_exec(h, company) != 0) return out + "exec " + std::to_string(zdb_errno) + "\n";
        while (sql_fetch(h) == 0) Cells() += "\n";
        out += "company " + std::to_string(company) + "\n" + Cells() + "end " +
               std::to_string(zdb_errno) + "\n";
        std::fprintf(stderr, "<footprint %s>\n", Footprint().c_str());
    }
    return out;
}

std::vector<std::string> Footprints(const std::string &err) {
    std::vector<std::string> out;
    for (size_t at = err.find("<footprint "); at != std::string::npos;
         at = err.find("<footprint ", at + 1))
        out.push_back(err.substr(at, err.find('>', at) - at));
    return out;
}

const std::vector<int> kAlternating = {1, 2, 1, 2, 1, 2};
const std::string kAlternatingRows =
    "company 1\n'A1    '\n'A2    '\n'B1    '\n'B2    '\n'C1    '\nend 110\n"
    "company 2\n'Z9    '\nend 110\n";

// One handle of "select code ... order by code" run for the companies of kAlternating, with the
// plan trace (0x800) on.
class ClassicExecCompanies : public ClassicExec {
  protected:
    ChildResult AlternatingCompanies() {
        return program([] {
            const int s = StoreHostRows("qc_exec_e2e");
            he_install(2);
            sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(PutCell));
            SQLClassicHandle *h =
                sql_parse("select code from tccom005 order by code", s, SQL_PARSE_CLASSIC);
            REQUIRE(h != nullptr);
            qp_trace_flags = 0x800;
            std::printf("%s", CompanyRuns(h, kAlternating).c_str());
            qp_trace_flags = 0;
            sql_close(h);
            zdb_logoff();
        });
    }
};

// A company of the same driver keeps the plan of the first execution.
TEST_F(ClassicExecCompanies, AnotherCompanyOfTheSameDriverReusesThePlan) {
    const ChildResult r = AlternatingCompanies();
    expect_ok(r);
    EXPECT_EQ(r.out, kAlternatingRows + kAlternatingRows + kAlternatingRows);
    EXPECT_EQ(Count(r.err, "Expression Tree (QID : "), 1u) << r.err;
    const std::vector<std::string> footprints = Footprints(r.err);
    ASSERT_EQ(footprints.size(), kAlternating.size()) << r.err;
    for (size_t i = 2; i < footprints.size(); ++i) EXPECT_EQ(footprints[i], footprints[1]) << i;
}

// A company whose table lives with another driver rebuilds the plan at every switch; the old
// plan's stores and records go with it, so the query does not grow from run to run.
TEST_F(ClassicExecCompanies, SwitchingDriversWithTheCompanyRebuildsThePlanWithoutGrowing) {
    tabledef("tccom005:002:informix2\ntccom:*:informix1\n");
    const ChildResult r = AlternatingCompanies();
    expect_ok(r);
    EXPECT_EQ(r.out, kAlternatingRows + kAlternatingRows + kAlternatingRows);
    EXPECT_EQ(Count(r.err, "Expression Tree (QID : "), kAlternating.size()) << r.err;
    const std::vector<std::string> footprints = Footprints(r.err);
    ASSERT_EQ(footprints.size(), kAlternating.size()) << r.err;
    for (size_t i = 2; i < footprints.size(); i += 2) EXPECT_EQ(footprints[i], footprints[0]) << i;
    for (size_t i = 3; i < footprints.size(); i += 2) EXPECT_EQ(footprints[i], footprints[1]) << i;
}

}  // namespace

namespace {

// The view takes its tables level by level as the table order decided them: the table a key
// search makes cheap first, whatever the FROM order.
TEST_F(ClassicExecTwoTables, TheViewTakesItsTablesInTheOrderOfTheirLevels) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_e2e");
        StoreTableRows(s, "tccom006", JoinPartnerRows());
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        qp_trace_flags = 0x800;
        const std::string rows = Query(s,
                                       "select a.code from tccom006 b, tccom005 a "
                                       "where a.qty = b.qty and b.code = 'X4' order by a.code",
                                       1);
        qp_trace_flags = 0;
        Show("rows", rows);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "[rows]\n'B1    '\nend 110\n");
    EXPECT_NE(r.err.find("Database View - Tables:\n         b (dd: tccom006) flag 1004 cost 3\n"
                         "         a (dd: tccom005) flag 1005 cost 6\n"),
              std::string::npos)
        << r.err;
}

}  // namespace

namespace {

int64_t after_2038() {
    return int64_t{1} << 32;  // the year 2106
}

// A time-out counts from the first fetch on a 64-bit clock and reaches the driver, which stops a
// statement that runs past it and answers with its error.
TEST_F(ClassicExec, ATimeOutReachesTheDriverAndRunsOutThere) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_e2e");
        he_install(2);
        sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(PutCell));
        // Past 2038 the driver still gets the seconds that are left.
        const dbv_clock_fn wall = dbv_set_clock(after_2038);
        SQLClassicHandle *h =
            sql_parse("select code from tccom005 where qty > 4", s, SQL_PARSE_CLASSIC);
        REQUIRE(h != nullptr && sql_set_timeout(h, 5) == 0);
        qp_trace_flags = 0x4000;
        std::fprintf(stderr, "<later>");
        std::printf("later\n%s", Rows(h).c_str());
        std::fprintf(stderr, "</later>");
        qp_trace_flags = 0;
        sql_close(h);
        dbv_set_clock(wall);
        // Twelve copies of the table and a condition only all of them together decide: far more
        // work than the one second the driver is given.
        std::string text = "select a0.code from tccom005 a0";
        std::string sum = "a0.qty";
        for (int i = 1; i < 12; ++i) {
            text += ", tccom005 a" + std::to_string(i);
            sum += " + a" + std::to_string(i) + ".qty";
        }
        text += " where " + sum + " > 1000";
        SQLClassicHandle *slow = sql_parse(text.c_str(), s, SQL_PARSE_CLASSIC);
        REQUIRE(slow != nullptr && sql_set_timeout(slow, 1) == 0);
        REQUIRE(sql_exec(slow, 1) == 0);
        const int result = sql_fetch(slow);
        const int number = zdb_errno;
        std::printf("slow %d errno %d: %s\n", result, number, ErrorText(slow).c_str());
        sql_close(slow);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "later\n'B1    '\n'B2    '\nend 110\nslow -1 errno 313: time-out\n");
    const size_t later = r.err.find("<later>");
    ASSERT_NE(later, std::string::npos);
    const size_t timeout = r.err.find("(t215)", later);
    ASSERT_NE(timeout, std::string::npos) << r.err;
    EXPECT_EQ(r.err.compare(timeout, 29, "(t215)DBV_SEND_TIMEOUT (bu4)5"), 0)
        << r.err.substr(timeout, 40);
}

}  // namespace

namespace {

std::string g_puts;
std::vector<std::string> g_created;
int32_t g_limit = 0;

sql_extvar create_named(const char *name, unsigned char *, void **, int, int) {
    g_created.push_back(name);
    return static_cast<sql_extvar>(50 + g_created.size());
}
int put_named(sql_extvar var, const void *image, int host_type, int length, int32_t *depth) {
    if (depth == nullptr) return 0;
    char text[256];
    he_render(static_cast<const unsigned char *>(image), host_type, length, depth[0], text,
              sizeof text);
    g_puts +=
        (g_puts.empty() || g_puts.back() == '\n' ? "" : " ") + std::to_string(var) + "=" + text;
    return 0;
}
int get_limit(sql_extvar, void *value, unsigned char *host_type, int32_t *length) {
    *host_type = 3;
    *length = 4;
    std::memcpy(value, &g_limit, sizeof g_limit);
    return 0;
}

// Every row of `h` after an execution for company 1, each a line of "<variable>=<value>"s.
std::string Puts(SQLClassicHandle *h) {
    g_puts.clear();
    if (sql_exec(h, 1) != 0) return "exec " + std::to_string(zdb_errno) + "\n";
    while (sql_fetch(h) == 0) g_puts += "\n";
    return g_puts + "end " + std::to_string(zdb_errno) + "\n";
}

// Targets bound with sql_sel_bind receive their columns; the others are made through the host.
TEST_F(ClassicExec, SelectTargetsBoundByTheHostReceiveTheRows) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_e2e");
        he_install(2);
        sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(create_named));
        sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(put_named));
        const char *text =
            "select code:1, qty:total, name from tccom005 where qty > 4 order by code";
        SQLClassicHandle *unbound = sql_parse(text, s, SQL_PARSE_CLASSIC);
        REQUIRE(unbound != nullptr);
        std::printf("unbound: %s", Puts(unbound).c_str());
        sql_close(unbound);
        g_created.clear();
        SQLClassicHandle *h = sql_parse(text, s, SQL_PARSE_CLASSIC);
        REQUIRE(h != nullptr && sql_sel_bind(h, "1", 7) == 0 && sql_sel_bind(h, "total", 8) == 0);
        std::printf("bound:\n%s", Puts(h).c_str());
        // A second execution delivers into the same targets.
        std::printf("again:\n%s", Puts(h).c_str());
        std::string created;
        for (const std::string &name : g_created) created += " " + name;
        std::printf("created:%s\n", created.c_str());
        sql_close(h);
        zdb_logoff();
    });
    expect_ok(r);
    const std::string rows =
        "7='B1    ' 8=7 51='ab        '\n7='B2    ' 8=5 51='a         '\nend 110\n";
    EXPECT_EQ(r.out, "unbound: exec 301\nbound:\n" + rows + "again:\n" + rows +
                         "created: tccom005.name\n");
}

// A host variable read through the host's callback is read again at every execution; the driver
// gets each run's value.
TEST_F(ClassicExec, AHostVariableIsReadAgainAtEveryExecution) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_e2e");
        he_install(2);
        sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(create_named));
        sql_init_func(SQL_FUNC_GET_EXTVAR, reinterpret_cast<sql_func>(get_limit));
        sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(put_named));
        SQLClassicHandle *h = sql_parse(
            "select code from tccom005 where qty > :limit order by code", s, SQL_PARSE_CLASSIC);
        REQUIRE(h != nullptr);
        for (int32_t limit : {4, 0, 6}) {
            g_limit = limit;
            std::printf("limit %d\n%s", limit, Puts(h).c_str());
        }
        sql_close(h);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "limit 4\n52='B1    '\n52='B2    '\nend 110\n"
              "limit 0\n52='A1    '\n52='B1    '\n52='B2    '\nend 110\n"
              "limit 6\n52='B1    '\nend 110\n");
    // Each execution's message carries the host variable.
    std::string log;
    for (const std::string &line : requests(1, "SQL_VIEW")) log += line + "\n";
    EXPECT_EQ(Count(log, "hvars=1"), 3u) << log;
}

}  // namespace

namespace {

// sql_break puts the view on its connection's break list, which leaves with the next message; the
// next execution starts the rows again from the first.
TEST_F(ClassicExec, ABreakListsTheViewAndTheNextExecutionStartsAgain) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_e2e");
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        qp_trace_flags = 0x4000;
        const std::string out = Steps(s, "select code from tccom005 order by code", "f f b e f f");
        qp_trace_flags = 0;
        Show("steps", out);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "[steps]\n'A1    '\n'A2    '\nbreak\nexec\n'A1    '\n'A2    '\n");
    // The break travels with the message of the next execution, naming the one view.
    const size_t listed = r.err.find("(t204)");
    ASSERT_NE(listed, std::string::npos) << r.err;
    EXPECT_EQ(Count(r.err, "(t204)"), 1u) << r.err;
    EXPECT_EQ(r.err.compare(listed, 17, "(t204)DBV_SEND_BR"), 0) << r.err.substr(listed, 60);
    EXPECT_EQ(r.err.find(" (bu4)1 ", listed), r.err.find(" (bu4)", listed))
        << r.err.substr(listed, 60);
}

}  // namespace

namespace {

// The flags of `table` in the first database view dumped in `trace` (octal), or -1.
long DumpedTableFlags(const std::string &trace, const std::string &table) {
    const std::string line = table + " (dd: " + table + ") flag ";
    const size_t at = trace.find(line, trace.find("Database View - Tables:\n"));
    return at == std::string::npos ? -1 : std::strtol(trace.c_str() + at + line.size(), nullptr, 8);
}

// A table with a company-number condition whose table definitions name one read server for every
// company takes that server without deciding it per company; when its companies' lines name
// different servers the companies decide it, as they do for a table without such a condition.
TEST_F(ClassicExec, ACompanyConditionOnATableWithOneServerForEveryCompany) {
    struct Case {
        const char *tabledef;
        bool common;
    };
    for (const Case &c : {Case{"tccom:*:informix1\n", true},
                          Case{"tccom005:002:informix2\ntccom:*:informix1\n", false}}) {
        SCOPED_TRACE(c.tabledef);
        tabledef(c.tabledef);
        // The rows are stored by the first run (company 1 lives with informix1 in both).
        const bool store = c.common;
        const ChildResult r = program([store] {
            int s = 0;
            if (store) {
                s = StoreHostRows("qc_exec_e2e");
            } else {
                init_and_logon("qc_exec_e2e");
                s = zdb_start_session("s");
            }
            he_install(2);
            he_set_parse_mode(SQL_PARSE_CLASSIC);
            qp_trace_flags = 0x800;
            Show("rows", Query(s, "select code from tccom005 where _compnr = 1 and qty > 4", 1));
            qp_trace_flags = 0;
            zdb_logoff();
        });
        expect_ok(r);
        EXPECT_EQ(r.out, "[rows]\n'B1    '\n'B2    '\nend 110\n");
        const long flags = DumpedTableFlags(r.err, "tccom005");
        ASSERT_GE(flags, 0) << r.err;
        EXPECT_NE(flags & QPC_TBL_DRIVER_SETTLED, 0);
        EXPECT_EQ((flags & QPC_TBL_NO_TABLEDEF) == 0, c.common);
        // The company path traces the driver it took.
        EXPECT_EQ(r.err.find("Driver of table 'tccom005' (company 001)") == std::string::npos,
                  c.common)
            << r.err;
    }
}

}  // namespace

namespace {

// The final dump of an executed query shows its planned select part as an evaluation view: each
// select item with the output column that delivers it, the evaluation record's steps, no WHERE.
TEST_F(ClassicExec, TheFinalDumpShowsTheEvaluationView) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_e2e");
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        qp_trace_flags = QP_TRACE_DUMP;
        Show("rows", Query(s, "select code, qty from tccom005 where qty > 4 order by code", 1));
        qp_trace_flags = 0;
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "[rows]\n'B1    '|7\n'B2    '|5\nend 110\n");
    const size_t at = r.err.find("Final dump:\n");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string dump = std::regex_replace(r.err.substr(at), std::regex("0x[0-9a-f]+"), "P");
    // The items (each with its output column: size and type class), the tables, then the view.
    const std::string head =
        "Select list of P:\n"
        "   Name code Col tccom005.code [type 6 size 6] Outcol: size 6 type 2\n"
        "   Name qty Col tccom005.qty [type 2 size 2] Outcol: size 2 type 3\n"
        "\n"
        "Table list\n"
        "   tccom005 (dd: tccom005) flag 1001 cost 0\n"
        "   Columns\n"
        "      tccom005.qty\n"
        "      tccom005.code\n"
        "\n"
        "Evaluation View\n"
        "   [1]  flag 011 cost 0 next_eval 2 next 2\n"
        "      Operand1: \n";
    EXPECT_NE(dump.find(head), std::string::npos) << dump;
    EXPECT_NE(dump.find("      Operator: DBView\n      Operand2:  --\n"
                        "   [2]  flag 011 cost 0 next_eval -1 next -1\n"
                        "      [2] End of Query\n\n"),
              std::string::npos)
        << dump;
    EXPECT_EQ(dump.find("Where Expression"), std::string::npos) << dump;
    // The database view names its ORDER BY by select item and its output columns by column.
    EXPECT_NE(dump.find("         Database View - Order By:\n"
                        "            ASC Name code Col tccom005.code [type 6 size 6] Outcol: "
                        "size 6 type 2\n"
                        "         Database View - Output Columns:\n"
                        "            tccom005.code\n"
                        "            tccom005.qty\n"),
              std::string::npos)
        << dump;
}

// A grouped view names its GROUP BY by select item (a text column is of the string class, however
// it travels) and its aggregates by their functions.
TEST_F(ClassicExec, TheViewDumpNamesItsGroupByItemsAndFunctions) {
    const ChildResult r = program([] {
        const int s = StoreHostRows("qc_exec_e2e");
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        qp_trace_flags = QP_TRACE_DUMP;
        Show("rows", Query(s,
                           "select c.name, count(*):n, max(c.qty):m from tccom005 c group by "
                           "c.name having count(*) > 1",
                           1));
        qp_trace_flags = 0;
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "[rows]\n'a         '|2|5\nend 110\n");
    const size_t at = r.err.find("Final dump:\n");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string dump = r.err.substr(at);
    // Each item's output column by its type class and size: a count is a number of 4 bytes, a
    // maximum takes its column's form.
    EXPECT_NE(
        dump.find("   Name c.name Col c.name [type 6 size 10] Outcol: size 10 type 2\n"
                  "   Name Col c.code [type 3 size 4] Outcol: size 4 type 3COUNT() Extern n \n"
                  "   Name c.qty Col c.qty [type 2 size 2] Outcol: size 2 type 3MAX() Extern m "
                  "\n"),
        std::string::npos)
        << dump;
    EXPECT_NE(dump.find("         Database View - Group By:\n"
                        "            Name c.name Col c.name [type 6 size 10] Outcol: size 10 "
                        "type 2\n"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("         Database View - Output Columns:\n"
                        "            c.name\n"
                        "            COUNT()c.code\n"
                        "            MAX()c.qty\n"),
              std::string::npos)
        << dump;
}

}  // namespace

namespace {

// A reference to a missing row, through our driver's view: tccom011's uses refer to tccom010's
// parts by p1; U1 refers to P1, U2 to the missing XX, U3 has a blank reference. Under UNREF CLEAR
// the part's columns are blanks and zeros; under UNREF SETUNREF texts take the fill character
// ("*") and numbers zeros, and the row carries 303 with the names of the text columns so filled;
// UNREF CLEARUNREF clears a blank reference and fills a missing one; UNREF SKIP drops both.
TEST_F(ClassicExec, AMissingReferencedRowGivesTheFillOfItsReferenceMode) {
    const ChildResult r = program([] {
        init_and_logon("qc_exec_e2e");
        const int s = zdb_start_session("s");
        StoreFields(s, "tccom010", 1,
                    {{{"part", "P1", 0},
                      {"line", nullptr, 1},
                      {"pname", "alpha", 0},
                      {"qty", nullptr, 7}}});
        StoreFields(s, "tccom011", 1,
                    {{{"code", "U1", 0}, {"p1", "P1", 0}},
                     {{"code", "U2", 0}, {"p1", "XX", 0}},
                     {{"code", "U3", 0}, {"p1", "", 0}}});
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        for (const char *mode : {"clear", "setunref", "clearunref", "skip"}) {
            const std::string text =
                std::string(
                    "select u.code, p.pname, p.part, p.qty from tccom011 u, tccom010 p "
                    "where u.p1 refers to p unref ") +
                mode + " order by u.code";
            Show(mode, Query(s, text.c_str(), 1));
            // What each fetch leaves in zdb_errno and the error text.
            SQLClassicHandle *h = sql_parse(text.c_str(), s, SQL_PARSE_CLASSIC);
            REQUIRE(h != nullptr && sql_exec(h, 1) == 0);
            while (sql_fetch(h) == 0) {
                const std::string message = ErrorText(h);
                std::printf("fetch %d %s\n", zdb_errno, zdb_errno != 0 ? message.c_str() : "");
            }
            sql_close(h);
        }
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "[clear]\n'U1    '|'alpha'|'P1   '|7\n'U2    '|'     '|'     '|0\n"
              "'U3    '|'     '|'     '|0\nend 110\n"
              "fetch 0 \nfetch 0 \nfetch 0 \n"
              "[setunref]\n'U1    '|'alpha'|'P1   '|7\n'U2    '|'*****'|'*****'|0\n"
              "'U3    '|'*****'|'*****'|0\nend 110\n"
              "fetch 0 \nfetch 303 tccom010.pname,tccom010.part\n"
              "fetch 303 tccom010.pname,tccom010.part\n"
              "[clearunref]\n'U1    '|'alpha'|'P1   '|7\n'U2    '|'*****'|'*****'|0\n"
              "'U3    '|'     '|'     '|0\nend 110\n"
              "fetch 0 \nfetch 303 tccom010.pname,tccom010.part\nfetch 0 \n"
              "[skip]\n'U1    '|'alpha'|'P1   '|7\nend 110\nfetch 0 \n");
}

}  // namespace
