// The classic statement interface's parse side through the exported SQL functions with the
// classic flag, over the sample dictionary (tccom001 customers, tccom002 orders).
#include "classic_test_support.h"
#include "classic/qc_stmt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "classic/syntax/qc_parse.h"
#include "classic/run/qp_dump.h"
#include "rowstore/qp_trace.h"
#include "db/lib/sql/Legacy/SQLClassicHandle.h"
#include "dbclient/c_dbres.h"
#include "support/child_process.h"
#include "support/dd_fixture.h"
#include "zdb_sql.h"

namespace {

using classictest::record;
using classictest::report_texts;
using classictest::reports;

// Gives each test the sample dictionary, traces switched off and an empty report list that
// `record` fills. Handles made by parse() are closed in TearDown, which gtest also runs after a
// failed ASSERT.
class StmtTest : public ::testing::Test {
  protected:
    void SetUp() override {
        zdbtest::dd_sample_dictionary();
        qp_trace_flags = 0;
        reports().clear();
        previous_ = sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(record));
        zdb_errno = 0;
    }
    void TearDown() override {
        // The handles are closed while `record` is still installed, so a report made by closing
        // does not reach the previous handler.
        for (SQLClassicHandle *h : open_) sql_close(h);
        sql_init_func(SQL_FUNC_ERROR, previous_);
        qp_trace_flags = 0;
    }
    // A classic handle of `text` that the test closes at its end, or null.
    SQLClassicHandle *parse(const char *text, int flags = 0) {
        SQLClassicHandle *h = sql_parse(text, 0, SQL_PARSE_CLASSIC | flags);
        if (h != nullptr) open_.push_back(h);
        return h;
    }
    // Walks the query's linked list of host variables and compares names without their colon, so
    // ":n" in the statement is found as "n". Returns null when the name is not there.
    static QpcHostvarEntry *host_variable(SQLClassicHandle *h, const char *name) {
        for (QpcHostvarEntry *v = h->classicQuery->host_variables; v != nullptr; v = v->next)
            if (std::strcmp(v->name, name) == 0) return v;
        return nullptr;
    }
    // Joins number and text into one string, such as "0|" when no error is stored, so that a test
    // can check both at once.
    static std::string error_of(SQLClassicHandle *h) {
        int number = -1;
        const char *text = nullptr;
        if (sql_get_error(h, &number, &text) != 0) return "<failed>";
        return std::to_string(number) + "|" + text;
    }

    // A test that closes a handle itself must take it out of this list first, or TearDown closes
    // it a second time.
    std::vector<SQLClassicHandle *> open_;

  private:
    sql_func previous_ = nullptr;
};

// In a process of its own (the death test re-runs the program), where no query was made before.
TEST(StmtQids, CountFrom1001InTheProcess) {
    // The threadsafe style starts the program afresh for the child, where a plain fork would
    // inherit a query counter already moved by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The numbers run a = 1001, b = 1002, c = 1003 although a was closed before, 1004 for the
    // failed parse and d = 1005. Each check leaves with an exit code of its own, so the code tells
    // which one failed.
    EXPECT_EXIT(
        {
            zdbtest::dd_sample_dictionary();
            SQLClassicHandle *a = sql_parse("select code from tccom001", 0, SQL_PARSE_CLASSIC);
            SQLClassicHandle *b = sql_parse("select name from tccom001", 0, SQL_PARSE_CLASSIC);
            if (a == nullptr || b == nullptr) std::_Exit(1);
            if (a->classicQuery->qid != 1001 || b->classicQuery->qid != 1002) std::_Exit(2);
            sql_close(a);
            SQLClassicHandle *c = sql_parse("select name from tccom001", 0, SQL_PARSE_CLASSIC);
            if (c == nullptr || c->classicQuery->qid != 1003) std::_Exit(3);
            // A failed parse takes a number too, and hands out no query.
            if (sql_parse("select nope from tccom001", 0, SQL_PARSE_CLASSIC) != nullptr)
                std::_Exit(4);
            SQLClassicHandle *d = sql_parse("select name from tccom001", 0, SQL_PARSE_CLASSIC);
            if (d == nullptr || d->classicQuery->qid != 1005) std::_Exit(5);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StmtTest, ActionTypesAndTheirNames) {
    const struct {
        const char *text;
        int type;
        const char *name;
    } cases[] = {
        {"select code from tccom001 where name = 'a'", 1, "select"},
        {"update tccom001 set name = 'b' where code = 'a'", 2, "update"},
        {"delete from tccom011 where code = 'a'", 4, "delete"},  // tccom001 is referenced
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        SQLClassicHandle *h = parse(c.text);
        ASSERT_NE(h, nullptr) << (report_texts().empty() ? "" : report_texts()[0]);
        EXPECT_EQ(Qpc_top, nullptr);  // only mode 2 keeps the query current
        EXPECT_EQ(sql_action_type(h), c.type);
        EXPECT_STREQ(sql_action(c.type), c.name);
        EXPECT_EQ(h->classicQuery->status, QPC_PARSED);
    }
    // sql_action needs no handle and maps the bare number. 3 lies between known types and still
    // has no name, so the numbers are not a dense range.
    EXPECT_STREQ(sql_action(3), "unknown sql statement");
    EXPECT_STREQ(sql_action(0), "unknown sql statement");
    EXPECT_TRUE(report_texts().empty());
}

TEST_F(StmtTest, FailedParsesReportCountAndLeaveNothingBehind) {
    // The head of the live query list before any failure. Finding the same head after each parse
    // shows that the failed query was taken off the list again.
    QpcQuery *const live = qc_query_list;
    // A syntax error gives 302, an unknown name 301. The last report counts the ones before it:
    // the unknown table tccom009 also leaves its column unresolved, which makes 2.
    const struct {
        const char *text;
        int errno_expected;
        std::vector<std::string> reports;
    } cases[] = {
        {"select code from tccom001 where",
         302,
         {"End of Query not expected", "Found 1 errors during scanning/parsing .. Stopped."}},
        {"select nope, nix from tccom001",
         301,
         {"Unknown column 'nope'", "Unknown column 'nix'",
          "Found 2 errors during scanning/parsing .. Stopped."}},
        {"select code from tccom009",
         301,
         {"Unknown table 'tccom009'", "Unknown column 'code'",
          "Found 2 errors during scanning/parsing .. Stopped."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        reports().clear();
        EXPECT_EQ(parse(c.text), nullptr);
        EXPECT_EQ(zdb_errno, c.errno_expected);
        EXPECT_EQ(report_texts(), c.reports);
        // Quietly: the same failure without a single report.
        reports().clear();
        // Only the reports are silenced; the null result and zdb_errno are the same as in the loud
        // parse.
        EXPECT_EQ(parse(c.text, SQL_PARSE_QUIET), nullptr);
        EXPECT_EQ(zdb_errno, c.errno_expected);
        EXPECT_TRUE(report_texts().empty());
        EXPECT_EQ(qc_query_list, live);
        EXPECT_EQ(Qpc_top, nullptr);
    }
    // A quietly parsed statement reports later failures again.
    SQLClassicHandle *h = parse("select code from tccom001 where code = :k", SQL_PARSE_QUIET);
    ASSERT_NE(h, nullptr);
    const char *text = "x";
    // k is compared with the string column code, so a value of type 3 is refused. The single
    // report shows that SQL_PARSE_QUIET covers the parse and not the later calls on the handle.
    EXPECT_EQ(sql_bind_input(h, "k", 3, 0, &text), -1);
    EXPECT_EQ(report_texts().size(), 1u);
}

TEST_F(StmtTest, ModeTwoWritesTheHostVariableNamesOverTheText) {
    // The text must be a writable array, because mode 2 stores its list over it; a string literal
    // must not be written to.
    char text[] = "select code :c, name from tccom001 where name = :nm and code = :1 or code = :nm";
    SQLClassicHandle *h = parse(text, SQL_PARSE_CLASSIC_2);
    ASSERT_NE(h, nullptr) << report_texts()[0];
    // There is one entry per use, in statement order: c once and nm twice, while the numbered :1
    // gets none. The select target's entry starts with 1, those of the conditions with 2.
    const char expected[] =
        "\1\0\1c\0"
        "\2\0\2nm\0"
        "\2\0\2nm\0";  // and the list's own end
    // The lengths come from sizeof because the list contains zero bytes, at which a C string
    // comparison would stop. sizeof also counts the literal's own terminator, which serves as the
    // end of the list.
    EXPECT_EQ(std::string(text, sizeof expected), std::string(expected, sizeof expected));
    EXPECT_EQ(Qpc_top, h->classicQuery);  // mode 2 keeps the query current

    // A list longer than the text fails the parse and leaves the text alone.
    std::string many = "select code from tccom001 where nums = :a";
    // The statement now uses :a 21 times. At 5 bytes an entry, as for c above, plus the end byte,
    // the list needs 106 bytes, while the text has 41 + 20 * 3 = 101 characters.
    for (int i = 0; i < 20; ++i) many += "+:a";
    std::vector<char> buffer(many.begin(), many.end());
    buffer.push_back('\0');
    EXPECT_EQ(parse(buffer.data(), SQL_PARSE_CLASSIC_2), nullptr);
    EXPECT_EQ(zdb_errno, 301);
    EXPECT_EQ(std::string(buffer.data()), many);
    EXPECT_EQ(report_texts().front(), "Host variable list does not fit in the statement text");

    // A name without a length byte of its own.
    reports().clear();
    // Here the room is not the problem: the list would take about 305 bytes and the text has 340
    // characters. The name's length of 300 is over 255 and so cannot be stored in one byte.
    std::string long_name = "select code from tccom001 where name = :" + std::string(300, 'h');
    buffer.assign(long_name.begin(), long_name.end());
    buffer.push_back('\0');
    EXPECT_EQ(parse(buffer.data(), SQL_PARSE_CLASSIC_2), nullptr);
    EXPECT_EQ(std::string(buffer.data()), long_name);
    // front() on an empty vector is undefined, so the test has to stop here if nothing was
    // reported.
    ASSERT_FALSE(report_texts().empty());
    EXPECT_EQ(report_texts().front(), "Host variable list does not fit in the statement text");
}

// The handler is a plain function without a context argument, so it needs a list it can reach by
// itself. The list outlives a test and must be cleared before use.
std::vector<std::string> &used_names() {
    static std::vector<std::string> list;
    return list;
}

// Stores kind and name as one string; the calls arrive with kind 2 for a table and 3 for a column.
int note_used(const char *name, int kind) {
    used_names().push_back(std::to_string(kind) + " " + name);
    return 0;
}

TEST_F(StmtTest, ModeTwoTellsTheHostEveryTableAndColumnUsed) {
    used_names().clear();
    sql_func previous = sql_init_func(SQL_WHERE_USED, reinterpret_cast<sql_func>(note_used));
    char text[] = "select c.code, name from tccom001 c where amount = 3";
    SQLClassicHandle *h = parse(text, SQL_PARSE_CLASSIC_2);
    char plain[] = "select cust from tccom002 where cust = 'a'";
    SQLClassicHandle *without = parse(plain);  // not collecting: nothing told
    // The previous handler goes back before the ASSERTs, because a failing one leaves the test at
    // once and would keep note_used installed.
    sql_init_func(SQL_WHERE_USED, previous);
    ASSERT_NE(h, nullptr) << report_texts()[0];
    ASSERT_NE(without, nullptr);
    // The alias c is resolved to its table, and so are the columns written without one. The table
    // comes first, then the columns of the select list, then those of the condition.
    EXPECT_EQ(used_names(), (std::vector<std::string>{"2 tccom001", "3 tccom001.code",
                                                      "3 tccom001.name", "3 tccom001.amount"}));
}

TEST_F(StmtTest, BindingMarksChangesAndChecksTypes) {
    SQLClassicHandle *h =
        parse("select code from tccom001 where amount = :n and name = :s or code = :s");
    ASSERT_NE(h, nullptr) << report_texts()[0];
    QpcHostvarEntry *n = host_variable(h, "n");
    QpcHostvarEntry *s = host_variable(h, "s");
    ASSERT_NE(n, nullptr);
    ASSERT_NE(s, nullptr);

    int32_t seven = 7;
    // A name the query does not use is accepted with 0, and the variables it does use stay as they
    // were.
    EXPECT_EQ(sql_bind_input(h, "unused", 3, 0, &seven), 0);
    EXPECT_EQ(n->flags, 0);

    EXPECT_EQ(sql_bind_input(h, "n", 3, 0, &seven), 0);
    EXPECT_EQ(n->flags & 0x5, 0x5);  // changed, bound explicitly
    EXPECT_EQ(n->value_kind, QP_LONG);
    EXPECT_EQ(n->value.lng, 7);
    n->flags &= static_cast<uint8_t>(~0x1);  // sent
    // Binding the same 7 again must leave the changed bit clear, so that bit follows the value and
    // not the call.
    EXPECT_EQ(sql_bind_input(h, "n", 3, 0, &seven), 0);
    EXPECT_EQ(n->flags & 0x1, 0);
    double half = 0.5;
    // Types 3 and 5 are both numbers to n, so a double may replace an integer; the new value sets
    // the changed bit and switches the stored kind.
    EXPECT_EQ(sql_bind_input(h, "n", 5, 0, &half), 0);
    EXPECT_EQ(n->flags & 0x1, 0x1);
    EXPECT_EQ(n->value_kind, QP_DOUBLE);

    const char *text = "abcdef";
    // For type 6 the argument is the address of the text pointer, and the length cuts the text: 3
    // characters of "abcdef" are kept.
    EXPECT_EQ(sql_wh_bind(h, "s", 6, 3, &text), 0);
    EXPECT_STREQ(s->value.text, "abc");
    s->flags &= static_cast<uint8_t>(~0x1);
    const char *same = "abc";
    // The length is only an upper bound: "abc" with length 10 equals the stored "abc", so nothing
    // counts as changed, even though the first value came in through sql_wh_bind.
    EXPECT_EQ(sql_bind_input(h, "s", 6, 10, &same), 0);
    EXPECT_EQ(s->flags & 0x1, 0);

    // A string where a number was bound, and the other way round.
    EXPECT_EQ(sql_bind_input(h, "n", 6, 3, &text), -1);
    EXPECT_EQ(report_texts().back(), "Illegal type assigned to n, expected [NUMBER]");
    EXPECT_EQ(error_of(h), "301|Illegal type assigned to n, expected [NUMBER]");
    EXPECT_EQ(error_of(h), "301|Illegal type assigned to n, expected [NUMBER]");  // kept
    EXPECT_EQ(sql_bind_input(h, "s", 3, 0, &seven), -1);
    EXPECT_EQ(report_texts().back(), "Illegal type assigned to s, expected [STRING]");
    // Type 15 fails for a reason of its own: it is not handled at all, so the text names the type
    // and not the expected kind.
    EXPECT_EQ(sql_bind_input(h, "s", 15, 3, &text), -1);
    EXPECT_EQ(report_texts().back(), "Type 15 not implemented in fill_where_var");
    EXPECT_EQ(zdb_errno, 301);
    // Any other operation clears the error.
    EXPECT_EQ(sql_action_type(h), 1);
    EXPECT_EQ(error_of(h), "0|");
    const char *none = nullptr;
    // A null text pointer is refused as well; it does not bind an empty string.
    EXPECT_EQ(sql_bind_input(h, "s", 6, 3, &none), -1);
}

TEST_F(StmtTest, SelectTargetsTakeTheHostsVariables) {
    SQLClassicHandle *h = parse("select code :c, name :n, amount :c from tccom001");
    ASSERT_NE(h, nullptr) << report_texts()[0];
    // The number goes to every select item with that name: both c items take 42 and n stays 0. A
    // name with no item is not an error, so 43 ends up nowhere.
    EXPECT_EQ(sql_sel_bind(h, "c", 42), 0);
    EXPECT_EQ(sql_sel_bind(h, "nothing", 43), 0);
    std::vector<uint32_t> bound;
    for (auto *item = static_cast<QpcSelItem *>(h->classicQuery->select_parts->items);
         item != nullptr; item = item->next)
        bound.push_back(item->extvar);
    EXPECT_EQ(bound, (std::vector<uint32_t>{42, 0, 42}));
}

TEST_F(StmtTest, ClosedAndUnknownIdsAreRefused) {
    SQLClassicHandle *h = parse("select code from tccom001");
    ASSERT_NE(h, nullptr);
    QpcQuery *query = h->classicQuery;
    // Emptied before the close, so that TearDown does not close the same handle again.
    open_.clear();
    EXPECT_EQ(sql_close(h), 0);
    EXPECT_EQ(sql_action_type(h), -1);
    EXPECT_EQ(zdb_errno, 314);
    // The engine itself recognises the released query without reading it.
    reports().clear();
    // These calls take the query pointer itself, which the handle no longer protects once the
    // query is released.
    EXPECT_EQ(SqlActionType(query), -1);
    EXPECT_EQ(SqlClose(query), -1);
    int32_t v = 1;
    EXPECT_EQ(SqlBind(nullptr, "x", 3, 0, &v), -1);
    // One report for each of the three refused calls: two on the released query and one on the
    // null one.
    ASSERT_EQ(report_texts().size(), 3u);
    // The part in parentheses is not compared; only the words before and after it are fixed.
    EXPECT_EQ(report_texts()[0].rfind("Undefined SqlId (", 0), 0u);
    EXPECT_NE(report_texts()[0].find(") .. can't continue"), std::string::npos);
}

// Saving a point before any row saves nothing; only a query with a retry clause can be retried.
TEST_F(StmtTest, RetryPointsNeedARetryClause) {
    SQLClassicHandle *h = parse("select code from tccom001 order by code with retry");
    ASSERT_NE(h, nullptr) << report_texts()[0];
    EXPECT_EQ(sql_query_with_rpoint(h), 1);
    // The call succeeds with or without a retry clause when there is no row to save; only
    // sql_retry below insists on the clause.
    EXPECT_EQ(sql_save_rpoint(h), 0);
    SQLClassicHandle *plain = parse("select code from tccom001 order by code");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(sql_query_with_rpoint(plain), 0);
    EXPECT_EQ(sql_save_rpoint(plain), 0);
    reports().clear();
    EXPECT_EQ(sql_retry(plain), -1);
    EXPECT_EQ(zdb_errno, 301);
    ASSERT_EQ(report_texts().size(), 1u);
    // The report ends in a newline, but the text that sql_get_error hands out for the same error
    // does not.
    EXPECT_EQ(report_texts()[0], "Not a RetryPoint query\n");
    int number = 0;
    const char *text = nullptr;
    EXPECT_EQ(sql_get_error(plain, &number, &text), 0);
    EXPECT_EQ(number, 301);
    EXPECT_STREQ(text, "Not a RetryPoint query");
}

TEST_F(StmtTest, FetchBeforeExecBatchSizeAndTimeOutAreChecked) {
    SQLClassicHandle *h = parse("select code from tccom001");
    ASSERT_NE(h, nullptr);
    reports().clear();
    // The query has only been parsed, and a fetch needs an execution first.
    EXPECT_EQ(sql_fetch(h), -1);
    EXPECT_EQ(zdb_errno, 301);
    EXPECT_EQ(sql_set_rds_full(h, 0), -1);
    int native = 0;
    const char *text = nullptr;
    ASSERT_EQ(sql_get_error(h, &native, &text), 0);
    // The handle keeps its latest error, so this text has replaced the one left by the fetch.
    EXPECT_STREQ(text, "RDS_FULL should be at least 1");
    EXPECT_EQ(sql_set_rds_full(h, 5), 0);
    EXPECT_EQ(h->classicQuery->rows_per_batch, 5);
    EXPECT_EQ(sql_set_timeout(h, 7), 0);
    EXPECT_EQ(h->classicQuery->timeout, 7);
    // Breaking a query that never ran succeeds, and it moves the status on to QPC_BROKEN.
    EXPECT_EQ(sql_break(h), 0);
    EXPECT_EQ(h->classicQuery->status, QPC_BROKEN);
    // Only the fetch and the batch size of 0 are reported; the valid settings and the break add
    // nothing.
    ASSERT_EQ(report_texts().size(), 2u);
    EXPECT_EQ(report_texts()[0], "Query should be in Exec Status or Eval Status");
}

TEST_F(StmtTest, HostFunctionsHaveDefaults) {
    // The child keeps the handler changes out of this process and lets its stderr be compared as a
    // whole. Each check has an exit code of its own.
    zdbtest::ChildResult r = zdbtest::run_in_child([] {
        unsigned char kind = 1;
        void *record = nullptr;
        // The defaults differ in their result: creating a variable prints its message and
        // succeeds, getting one prints and fails with -1.
        if (qc_host_create_extvar("x", &kind, &record, 0, 0) != 0) std::_Exit(1);
        unsigned char type = 0;
        int32_t length = 0;
        char area[8];
        if (qc_host_get_extvar(1, area, &type, &length) != -1) std::_Exit(2);
        qc_host_put_extvar(1, "", 3, 0, nullptr);
        qc_host_where_used("t", 2);
        if (SqlInitFunc(2, nullptr) != nullptr) std::_Exit(3);
        // An installed handler is returned when replaced, and null puts the default back.
        auto get = [](sql_extvar, void *, unsigned char *, int32_t *) { return 0; };
        // The unary plus turns the lambda without captures into a plain function pointer, which
        // reinterpret_cast can then convert.
        sql_func fn = reinterpret_cast<sql_func>(+get);
        SqlInitFunc(SQL_FUNC_GET_EXTVAR, fn);
        if (qc_host_get_extvar(1, area, &type, &length) != 0) std::_Exit(4);
        if (SqlInitFunc(SQL_FUNC_GET_EXTVAR, nullptr) != fn) std::_Exit(5);
        if (qc_host_get_extvar(1, area, &type, &length) != -1) std::_Exit(6);
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code;
    // The messages stand in call order. SQL_GET_EXTVAR appears twice and not three times, because
    // the call made while the handler was installed prints nothing.
    EXPECT_EQ(r.err,
              "Function SQL_CRT_EXTVAR not defined\n"
              "Function SQL_GET_EXTVAR not defined\n"
              "Function SQL_PUT_EXTVAR not defined\n"
              "Function SQL_WHERE_USED not defined\n"
              "Unknown function code 2 in sql_init_func\n"
              "Function SQL_GET_EXTVAR not defined\n");
}

TEST_F(StmtTest, CallTracesFollowTheResource) {
    zdbtest::ChildResult r = zdbtest::run_in_child([] {
        zdbtest::dd_sample_dictionary();
        // A setting inherited from the shell would otherwise decide which traces the child prints.
        unsetenv("ZT_SQL_TRACE");
        dbres_dbcinit = -1;  // statement texts are kept only for the traces that print them
        // 0x100 alone is never in effect.
        if (update_db_resources("zt_sql_trace=400") != 1) std::_Exit(1);
        // The resource value is octal: 400 is the bit 0x100, and 2000 further down is 0x400.
        if (init_qpc_debug() != 0 || qp_trace_flags != 0) std::_Exit(2);
        std::fprintf(stderr, "-- quiet parse\n");
        SQLClassicHandle *a = sql_parse("select code from tccom001", 0, SQL_PARSE_CLASSIC);
        if (a == nullptr) std::_Exit(3);
        // Turning 0x400 on dumps the live queries; then every call is traced.
        if (update_db_resources("zt_sql_trace=2000") != 1) std::_Exit(4);
        if (qp_trace_flags != 0x400) std::_Exit(5);
        // The trailing blanks are there to show that the traced text is printed without them.
        SQLClassicHandle *b = sql_parse("select name from tccom001   ", 0, SQL_PARSE_CLASSIC);
        if (b == nullptr) std::_Exit(6);
        sql_close(b);
        std::fprintf(stderr, "-- env %s\n", std::getenv("ZT_SQL_TRACE"));
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code << r.err;
    // Addresses and QIDs differ from run to run: compare the lines without them.
    std::string err = r.err;
    // The value after each field name, up to the next blank, becomes X. The search goes on one
    // character further, so every occurrence in the output is covered.
    for (const char *field : {"SqlId : ", "QID : "})
        for (size_t at = err.find(field); at != std::string::npos; at = err.find(field, at + 1)) {
            const size_t from = at + std::strlen(field);
            err.replace(from, err.find(' ', from) - from, "X");
        }
    // The first query was parsed before the trace was on, so its text was not kept and the dump
    // says "< unknown >". The second one, parsed afterwards, shows its text and its status going
    // from 0 to 2.
    EXPECT_EQ(err,
              "-- quiet parse\n"
              "---- start of query dump\n"
              "[SqlParse: before parsed] SqlId : X - QID : X - Status : 2\n"
              "Trans 0 (< unknown >) Query:\n< unknown >\n"
              "[SqlParse: after parsed] SqlId : X - QID : X - Status : 2\n"
              "---- end of query dump\n"
              "\n---- ZT_SQL_TRACE set to 02000\n"
              "[SqlParse: before parse] SqlId : X - QID : X - Status : 0\n"
              "Trans 0 (< unknown >) Mode 0 Query:\nselect name from tccom001\n"
              "[SqlParse: after parse (e = 0)] SqlId : X - QID : X - Status : 2\n"
              "[SqlClose] SqlId : X - QID : X - Status : 2\n"
              "-- env 02000\n");
}

TEST_F(StmtTest, EvaluatedQueryTraceKeepsTheText) {
    testing::internal::CaptureStderr();
    qp_trace_flags = QC_TRACE_EVALUATED;
    SQLClassicHandle *h = parse("select code from tccom001  ");
    // The flag goes off before capturing ends and before the ASSERT, so only this parse is traced.
    qp_trace_flags = 0;
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(err, "Evaluated Query (QID : " + std::to_string(h->classicQuery->qid) +
                       ")\nselect code from tccom001\n");
    // The query keeps the text without its trailing blanks, the same form the trace printed.
    EXPECT_STREQ(h->classicQuery->statement_text, "select code from tccom001");
}

TEST_F(StmtTest, QueryDumpShowsTheRetryConditionAheadOfTheWhere) {
    SQLClassicHandle *h = parse(
        "select code :c, name from tccom001 where amount = :a order by code, name desc with "
        "retry repeat last row");
    ASSERT_NE(h, nullptr) << report_texts()[0];
    QpcQuery *q = h->classicQuery;
    // A retry is pending: the walks and the dump of the current query take the retry condition.
    q->flags |= QPC_RETRY;
    Qpc_top = q;
    testing::internal::CaptureStderr();
    qp_dump_query(q);
    std::string dump = testing::internal::GetCapturedStderr();
    // Both settings are undone before the checks, because a failing ASSERT would otherwise hand a
    // query still marked for retry to TearDown.
    q->flags &= ~QPC_RETRY;
    Qpc_top = nullptr;
    // The address and the node ids (from a process-wide counter) differ from run to run.
    const size_t at = dump.find("Select list of ");
    ASSERT_NE(at, std::string::npos);
    // 15 is the length of "Select list of "; everything from there to the colon is the address.
    dump.replace(at + 15, dump.find(':', at) - at - 15, "P");
    dump = std::regex_replace(dump, std::regex(R"(\[\d+\])"), "[N]");
    // The pattern takes digits only, so "next -1" stays as it is and the ends of the chains are
    // still compared.
    dump = std::regex_replace(dump, std::regex(R"(next \d+)"), "next N");
    // The first line holds the compile group and the select flags in octal. They are taken from
    // the query itself, so this line is checked apart from the fixed text below.
    EXPECT_EQ(
        dump.substr(0, dump.find('\n') + 1),
        "Dump of Query - Id : " + std::to_string(q->compile_group) + " - Flag 0" +
            [&] {
                char octal[16];
                std::snprintf(octal, sizeof octal, "%o", q->select_parts->flags);
                return std::string(octal);
            }() +
            "\n");
    // The retry condition follows the sort order: a greater code, or the same code with a name at
    // or below the saved one, since name sorts descending. With "<=" the saved row itself
    // qualifies again. The statement's own condition on amount is joined to it by the outer AND.
    EXPECT_EQ(dump.substr(dump.find('\n') + 1), R"(Select list of P:
   Name code Col tccom001.code [type 6 size 6] Extern c 
   Name name Col tccom001.name [type 6 size 10] 

Table list
   tccom001 (dd: tccom001) flag 1 cost 0
   Columns
      tccom001.amount
      tccom001.name
      tccom001.code

Where Expression
[N]  flag 01 cost 0 next_eval -1 next N
   [N]  flag 02 cost 0 next_eval -1 next N
      [N]  flag 011 cost 0 next_eval -1 next N
         Operand1:             tccom001.name
         Operator: <=
         Operand2:             ''
      AND (011)
      [N]  flag 011 cost 0 next_eval -1 next -1
         Operand1:             tccom001.code
         Operator: =
         Operand2:             ''
   OR (02)
   [N]  flag 012 cost 0 next_eval -1 next -1
      Operand1:          tccom001.code
      Operator: >
      Operand2:          ''
AND (01)
[N]  flag 011 cost 0 next_eval -1 next -1
   Operand1:       tccom001.amount
   Operator: =
   Operand2:       Host var: 'a' = (NIL)
Having Expression
Order By
ASC Name code Col tccom001.code [type 6 size 6] Extern c 
DESC Name name Col tccom001.name [type 6 size 10] 
Group By

Host variables:
   Host var: 'a' = (NIL)
)");
}

TEST_F(StmtTest, QueryDumpListsTheGroupByItems) {
    SQLClassicHandle *h =
        parse("select code, name, count(*) from tccom001 where amount > 1 group by name, code");
    ASSERT_NE(h, nullptr) << report_texts()[0];
    testing::internal::CaptureStderr();
    qp_dump_query(h->classicQuery);
    const std::string dump = testing::internal::GetCapturedStderr();
    const size_t at = dump.find("Group By\n");
    ASSERT_NE(at, std::string::npos) << dump;
    // In the order written, each the select item it groups by.
    EXPECT_EQ(dump.substr(at, dump.find("\n\n", at) + 1 - at),
              "Group By\n"
              "   Name name Col tccom001.name [type 6 size 10] \n"
              "   Name code Col tccom001.code [type 6 size 6] \n");
}

// Statements the grammar takes but the checks of their clauses refuse: the first report names the
// fault, the last one counts the errors.
TEST_F(StmtTest, ClauseChecksReportTheirFault) {
    const struct {
        const char *text;
        const char *report;
    } cases[] = {
        {"select tccom001.* from tccom001 order by 1", "Illegal type of ORDER BY argument: 1"},
        {"update tccom001 set nums = 1 where code = 'a'",
         "Array columns are not supported in the SET clause"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        reports().clear();
        EXPECT_EQ(parse(c.text), nullptr);
        const std::vector<std::string> texts = report_texts();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), c.report);
        // The count of 1 shows that the refused clause brought no follow-up errors with it.
        EXPECT_EQ(texts.back(), "Found 1 errors during scanning/parsing .. Stopped.");
    }
}

// An execution that cannot read its host variables fails before any driver is asked, with the
// variable's name in its text; a fetch of an UPDATE is refused.
TEST_F(StmtTest, ExecutionsAndFetchesRefusedBeforeAnyDriver) {
    // An unbound variable made of digits can only come from a bind call, while a named one is
    // looked up as an extern variable; hence the two different texts.
    const struct {
        const char *text;
        const char *report;
    } cases[] = {
        {"select code from tccom001 where name = :1",
         "Pseudo var '1' not binded before sql_exec()"},
        {"select code from tccom001 where name = :who", "Extern var 'who' not found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        SQLClassicHandle *h = parse(c.text);
        ASSERT_NE(h, nullptr) << (report_texts().empty() ? "" : report_texts()[0]);
        reports().clear();
        EXPECT_EQ(sql_exec(h, 1), -1);
        ASSERT_FALSE(report_texts().empty());
        // Only the first report is fixed, as it names the cause; others may follow it.
        EXPECT_EQ(report_texts().front(), c.report);
    }
    SQLClassicHandle *u = parse("update tccom001 set name = 'b' where code = 'a'");
    ASSERT_NE(u, nullptr);
    reports().clear();
    // This query has not been executed either, yet the report is about the kind of statement, so
    // that check comes ahead of the one on the status.
    EXPECT_EQ(sql_fetch(u), -1);
    ASSERT_EQ(report_texts().size(), 1u);
    EXPECT_EQ(report_texts()[0], "Query is not a SELECT statement; fetch not possible");
}

// The warning bit (0x2) names a bound name the query does not use and a select part it does not
// have; the error-bookkeeping bit (0x40) traces each error number and text a query receives.
TEST_F(StmtTest, WarningAndErrorBookkeepingTraces) {
    SQLClassicHandle *h = parse("select code from tccom001 where name = :who");
    ASSERT_NE(h, nullptr);
    // Set after the parse, so the captured output comes from the two bind calls alone.
    qp_trace_flags = 0x2;
    testing::internal::CaptureStderr();
    int32_t value = 5;
    // An unused name is worth a warning but is no error: both calls still return 0.
    EXPECT_EQ(sql_wh_bind(h, "nobody", 3, 4, &value), 0);
    EXPECT_EQ(sql_sel_bind(h, "nopart", 1), 0);
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("Host variable 'nobody' not used in query"), std::string::npos)
        << warnings;
    EXPECT_NE(warnings.find("Select part nopart not existing"), std::string::npos) << warnings;

    qp_trace_flags = 0x40;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sql_set_rds_full(h, 0), -1);
    const std::string errors = testing::internal::GetCapturedStderr();
    qp_trace_flags = 0;
    const std::string qid = std::to_string(h->classicQuery->qid);
    // Only pieces of the output are searched for, so the order of the error number and text lines
    // is left open.
    EXPECT_NE(errors.find("Errmsg 'RDS_FULL should be at least 1' for query QID : " + qid),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Errno "), std::string::npos) << errors;
}

}  // namespace
