// Classic UPDATE and DELETE through the exported SQL functions against our driver: programs that
// log on, store part uses (tccom011: code, num) through the record-level API, run statements with
// the classic flag and read the rows back; the drivers' request logs show what was sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "classic/plan/qc_modify.h"
#include "classic/plan/qc_plan.h"
#include "rowstore/qp_trace.h"
#include "db/lib/sql/Legacy/SQLClassicHandle.h"
#include "dbclient/c_commands.h"
#include "dbclient/c_reference.h"
#include "platform/al_resource_general.h"
#include "support/dd_fixture.h"
#include "support/driver_installation.h"
#include "support/sql_e2e_fixture.h"
#include "zdb_api.h"
#include "zdb_sql.h"

using namespace zdbtest;

namespace {

constexpr int kFirst = 1;
constexpr int kNext = 5;
constexpr int kInsert = 22;          // sent at once
constexpr int kBufferedInsert = 62;  // kept in the session's update buffer

// The host: variables made by name, integer values the get callback hands out, error reports.
struct Host {
    std::map<std::string, sql_extvar> vars;
    std::map<sql_extvar, int32_t> values;
    std::string errors;
};
Host &host() {
    static Host h;
    return h;
}
sql_extvar create_var(const char *name, unsigned char *, void **, int, int) {
    if (name == nullptr) name = "";
    auto found = host().vars.find(name);
    if (found != host().vars.end()) return found->second;
    const auto v = static_cast<sql_extvar>(host().vars.size() + 1);
    host().vars[name] = v;
    return v;
}
int get_var(sql_extvar var, void *value, unsigned char *type, int32_t *length) {
    const auto found = host().values.find(var);
    if (found == host().values.end()) return -1;
    std::memcpy(value, &found->second, 4);
    *type = 3;
    *length = 4;
    return 0;
}
int report(int, const char *text) {
    host().errors += std::string(text) + "\n";
    return 0;
}
// The first column of each fetched row, as text ("A1" of a padded code).
std::string &fetched() {
    static std::string text;
    return text;
}
int put_var(sql_extvar, const void *image, int, int length, int32_t *depth) {
    if (depth == nullptr) return 0;
    std::string value(static_cast<const char *>(image), static_cast<size_t>(length));
    value.erase(value.find_last_not_of(' ') + 1);
    fetched() += (fetched().empty() ? "" : " ") + value;
    return 0;
}
void install_host() {
    sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(create_var));
    sql_init_func(SQL_FUNC_GET_EXTVAR, reinterpret_cast<sql_func>(get_var));
    sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(put_var));
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(report));
}

// The bindings of tccom011's code and num; they must outlive every cursor opened with them.
char g_code[6];
int16_t g_num;
zdb_column_desc g_desc[2];

c_cursor *open_uses(int session) {
    g_desc[0] = sqle2e::TextColumn(g_code, 6, "tccom011.code");
    g_desc[1] = zdb_column_desc{};
    g_desc[1].variable = &g_num;
    g_desc[1].size = 2;
    g_desc[1].depth = 1;
    g_desc[1].type = 2;
    std::snprintf(g_desc[1].column, sizeof g_desc[1].column, "tccom011.num");
    c_cursor *cursor = nullptr;
    REQUIRE(zdb_open(&cursor, "tccom011", 1, g_desc, 2, session) == 0);
    return cursor;
}

// Inserts a row of part uses with `command`.
void write_use(c_cursor *cursor, int company, const char *code, int16_t num,
               int command = kInsert) {
    std::memset(g_code, ' ', 6);
    std::memcpy(g_code, code, std::strlen(code));
    g_num = num;
    REQUIRE(zdb_exec_row(cursor, command, 0, company) == 0);
}

// Creates tccom011 in `company` with the rows A1 = 1, B2 = 2, C3 = 3, committed.
void store_uses(int session, int company) {
    c_cursor *cursor = open_uses(session);
    int32_t argument = 0;
    REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, company) == 0);
    write_use(cursor, company, "A1", 1);
    write_use(cursor, company, "B2", 2);
    write_use(cursor, company, "C3", 3);
    REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
    REQUIRE(zdb_close(cursor) == 0);
}

// The rows of tccom011 in `company` as "code=num ..." through the record-level API.
std::string uses(int session, int company) {
    c_cursor *cursor = open_uses(session);
    std::string out;
    for (int command = kFirst; zdb_exec_row(cursor, command, 0, company) == 0; command = kNext) {
        std::string code(g_code, 6);
        code.erase(code.find_last_not_of(' ') + 1);
        out += (out.empty() ? "" : " ") + code + "=" + std::to_string(g_num);
    }
    REQUIRE(zdb_close(cursor) == 0);
    return out;
}

// "0", or "-1 <zdb_errno> <error number>|<error text>" of an execution.
std::string exec(SQLClassicHandle *h, int company) {
    if (sql_exec(h, company) == 0) return "0";
    const int errno_now = zdb_errno;
    int number = 0;
    const char *text = nullptr;
    sql_get_error(h, &number, &text);
    return "-1 " + std::to_string(errno_now) + " " + std::to_string(number) + "|" +
           (text != nullptr ? text : "");
}

// Parses `text` (classic), binds integer inputs and executes it once for `company`.
std::string run(int session, const char *text, int company,
                std::vector<std::pair<const char *, int32_t>> inputs = {}) {
    SQLClassicHandle *h = sql_parse(text, session, SQL_PARSE_CLASSIC);
    if (h == nullptr) return "parse " + std::to_string(zdb_errno);
    for (auto &input : inputs) REQUIRE(sql_bind_input(h, input.first, 3, 4, &input.second) == 0);
    std::string out = exec(h, company);
    sql_close(h);
    return out;
}

int start(const char *program) {
    init_and_logon(program);
    install_host();
    return zdb_start_session("t");
}

class ModifyDriver : public DriverInstallationTest {
  protected:
    // The classic view messages a server's driver answered, as logged: "SQL_VIEW <reply code>
    // reply=<view reply> [statement=<kind>] [compnr=<n>] [hvars=<n>] [action=<code>] [closes=<n>]".
    std::vector<std::string> messages(int server) const {
        std::vector<std::string> out;
        for (const std::string &line : requests(server, "SQL_VIEW"))
            if (line.find(" reply=") != std::string::npos) out.push_back(line);
        return out;
    }
};

TEST_F(ModifyDriver, ValuesOutOfTheirDomainsAreRefusedBeforeAnythingIsSent) {
    const ChildResult r = program([] {
        const int session = start("modify_test");
        store_uses(session, 1);
        al_res_domaincheck = 1;
        const char *const refused[] = {
            "UPDATE tccom011 SET num = 40000 WHERE code = 'A1'",
            "UPDATE tccom011 SET p1 = 'x', num = -40000",
            // A text longer than its column.
            "UPDATE tccom011 SET p1 = 'abcdef'",
        };
        for (const char *text : refused) std::printf("%s\n", run(session, text, 1).c_str());
        // A host variable's value is checked as a constant is; a double in a domain of 9 digits
        // before the point fails the dictionary's check.
        std::printf("%s\n",
                    run(session, "UPDATE tccom011 SET num = :n", 1, {{"n", 40000}}).c_str());
        std::printf("%s\n", run(session, "UPDATE tccom001 SET amount = 12345678901.5", 1).c_str());
        std::printf("%s\n", uses(session, 1).c_str());
        std::fflush(stdout);
        std::printf("%s\n",
                    run(session, "UPDATE tccom011 SET num = 7 WHERE code = 'A1'", 1).c_str());
        // Without the domain check no range is compared in the library: the statement goes to
        // the driver (where it matches no row).
        al_res_domaincheck = 0;
        std::printf("%s\n",
                    run(session, "UPDATE tccom011 SET num = 40000 WHERE code = 'Z9'", 1).c_str());
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
        std::printf("%s\n", uses(session, 1).c_str());
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "-1 205 205|Value too large for column tccom011.num\n"
              "-1 205 205|Value too small for column tccom011.num\n"
              "-1 205 205|Value too large for column tccom011.p1\n"
              "-1 205 205|Value too large for column tccom011.num\n"
              "-1 205 205|Value not in range\n"
              "A1=1 B2=2 C3=3\n"
              "0\n0\n"
              "A1=7 B2=2 C3=3\n")
        << r.err;
    // Only the two statements that passed reached the driver (the second dropping the view of
    // the statement closed before it).
    EXPECT_EQ(messages(1),
              (std::vector<std::string>{
                  "SQL_VIEW 0 reply=223 statement=213 compnr=1 action=214 prepared=1",
                  "SQL_VIEW 0 reply=223 statement=213 compnr=1 action=214 closes=1 prepared=1",
              }));
}

// Without the library's domain check the driver still refuses a value its column cannot store,
// whether it comes as a constant or a host variable: the statement fails with 205 and no row
// changes. Values inside the stored range go through.
TEST_F(ModifyDriver, WithoutTheDomainCheckTheDriverRefusesValuesItsColumnsCannotStore) {
    const ChildResult r = program([] {
        const int session = start("modify_test");
        store_uses(session, 1);
        al_res_domaincheck = 0;
        const char *const refused[] = {
            "UPDATE tccom011 SET num = 40000 WHERE code = 'A1'",
            "UPDATE tccom011 SET num = -32769",
            // A text longer than its column (p1 holds 5 characters).
            "UPDATE tccom011 SET p1 = 'abcdef'",
        };
        for (const char *text : refused) std::printf("%s\n", run(session, text, 1).c_str());
        std::printf("%s\n",
                    run(session, "UPDATE tccom011 SET num = :n", 1, {{"n", 40000}}).c_str());
        std::printf("%s\n", uses(session, 1).c_str());
        // The edges of the range are stored.
        std::printf("%s\n",
                    run(session, "UPDATE tccom011 SET num = 32767 WHERE code = 'A1'", 1).c_str());
        std::printf("%s\n",
                    run(session, "UPDATE tccom011 SET num = -32768 WHERE code = 'B2'", 1).c_str());
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
        std::printf("%s\n", uses(session, 1).c_str());
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "-1 205 205|Numeric value out of range\n"
              "-1 205 205|Numeric value out of range\n"
              "-1 205 205|String data, right truncation\n"
              "-1 205 205|Numeric value out of range\n"
              "A1=1 B2=2 C3=3\n"
              "0\n0\n"
              "A1=32767 B2=-32768 C3=3\n")
        << r.err;
}

// One column of tccom012, the table of every stored kind, as the record-level API reads it.
struct StoredColumn {
    const char *name;
    uint8_t type;
    uint16_t size;
};

// The value of `column` in tccom012's one row of company 1, as text.
std::string stored(int session, const StoredColumn &column) {
    unsigned char buffer[16] = {};
    zdb_column_desc d{};
    d.variable = buffer;
    d.size = column.size;
    d.depth = 1;
    d.type = column.type;
    std::snprintf(d.column, sizeof d.column, "tccom012.%s", column.name);
    c_cursor *cursor = nullptr;
    REQUIRE(zdb_open(&cursor, "tccom012", 1, &d, 1, session) == 0);
    REQUIRE(zdb_exec_row(cursor, kFirst, 0, 1) == 0);
    REQUIRE(zdb_close(cursor) == 0);
    char text[64];
    switch (column.type) {
        case 1:
            std::snprintf(text, sizeof text, "%u", buffer[0]);
            break;
        case 2: {
            int16_t v;
            std::memcpy(&v, buffer, 2);
            std::snprintf(text, sizeof text, "%d", v);
            break;
        }
        case 4: {
            float v;
            std::memcpy(&v, buffer, 4);
            std::snprintf(text, sizeof text, "%g", v);
            break;
        }
        case 5: {
            double v;
            std::memcpy(&v, buffer, 8);
            std::snprintf(text, sizeof text, "%g", v);
            break;
        }
        case 6:
            std::snprintf(text, sizeof text, "'%.*s'", column.size, buffer);
            break;
        default: {
            int32_t v;
            std::memcpy(&v, buffer, 4);
            std::snprintf(text, sizeof text, "%d", v);
            break;
        }
    }
    return text;
}

// Each kind of column the driver stores, without the library's domain check: a value outside
// what the column holds fails with 205 and leaves the column as it was; a value inside is stored
// as it is, a fraction cut towards zero (as the library's own checks store it).
TEST_F(ModifyDriver, EveryKindOfColumnStoresItsValueOrRefusesIt) {
    DdFixture dd(khu);
    DdTableDump t("tccom012");
    t.column("code", "tccode")
        .column("bt", "tcbool")
        .column("sh", "tcint")
        .column("lg", "tclong")
        .column("fl", "tcrate")
        .column("db", "tcamnt")
        .column("dt", "tcdate")
        .column("ut", "tcutc")
        .column("tx", "tcshort")
        .key(1, {"code"});
    dd.write(t);
    struct Case {
        const char *column;
        const char *value;
        const char *expected;  // the execution's result, then the column's value after it
    };
    const Case cases[] = {
        {"bt", "255", "0 255"},
        {"bt", "256", "-1 205 205|Numeric value out of range 255"},
        {"bt", "-1", "-1 205 205|Numeric value out of range 255"},
        {"bt", "2.9", "0 2"},
        {"sh", "-32768.9", "0 -32768"},
        {"sh", "32768", "-1 205 205|Numeric value out of range -32768"},
        {"sh", "1e30", "-1 205 205|Numeric value out of range -32768"},
        {"lg", "2147483647", "0 2147483647"},
        // A constant beyond 32 bits reaches the driver as a number with a fraction.
        {"lg", "4294967301.0", "-1 205 205|Numeric value out of range 2147483647"},
        {"lg", "2147483648.0", "-1 205 205|Numeric value out of range 2147483647"},
        {"lg", "-2147483649.0", "-1 205 205|Numeric value out of range 2147483647"},
        {"lg", "1e30", "-1 205 205|Numeric value out of range 2147483647"},
        {"lg", "-1e30", "-1 205 205|Numeric value out of range 2147483647"},
        {"lg", "3.7", "0 3"},
        {"lg", "-3.7", "0 -3"},
        {"fl", "1.5", "0 1.5"},
        {"fl", "1e32", "-1 205 205|Numeric value out of range 1.5"},
        {"fl", "-1e32", "-1 205 205|Numeric value out of range 1.5"},
        {"db", "2.5", "0 2.5"},
        {"db", "-1234.5", "0 -1234.5"},
        {"dt", "730000", "0 730000"},
        {"dt", "4294967301.0", "-1 205 205|Numeric value out of range 730000"},
        {"dt", "730000.5", "0 730000"},
        {"ut", "-2147483648", "0 -2147483648"},
        {"ut", "4294967296.0", "-1 205 205|Numeric value out of range -2147483648"},
        {"tx", "'abcde'", "0 'abcde'"},
        {"tx", "'abcdef'", "-1 205 205|String data, right truncation 'abcde'"},
        // A multi-language text (tccom001.descr) is checked against its text part (10
        // characters).
        {"descr", "'abcdefghij'", "0"},
        {"descr", "'abcdefghijk'", "-1 205 205|String data, right truncation"},
    };
    const StoredColumn columns[] = {{"bt", 1, 1}, {"sh", 2, 2}, {"lg", 3, 4}, {"fl", 4, 4},
                                    {"db", 5, 8}, {"dt", 7, 4}, {"ut", 8, 4}, {"tx", 6, 5}};
    const ChildResult r = program([&] {
        const int session = start("modify_test");
        static char code[6];
        zdb_column_desc d = sqle2e::TextColumn(code, 6, "tccom012.code");
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tccom012", 1, &d, 1, session) == 0);
        int32_t argument = 0;
        REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, 1) == 0);
        std::memcpy(code, "A1    ", 6);
        REQUIRE(zdb_exec_row(cursor, kInsert, 0, 1) == 0);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
        REQUIRE(zdb_close(cursor) == 0);
        sqle2e::StoreCodeNames(session, {{1, "A1    ", "name      "}});
        al_res_domaincheck = 0;
        for (const Case &c : cases) {
            const char *table = std::strcmp(c.column, "descr") == 0 ? "tccom001" : "tccom012";
            std::string text = "UPDATE ";
            text.append(table).append(" SET ").append(c.column).append(" = ").append(c.value);
            std::string line = run(session, text.c_str(), 1);
            REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
            for (const StoredColumn &column : columns)
                if (std::strcmp(column.name, c.column) == 0) line += " " + stored(session, column);
            std::printf("%s = %s: %s\n", c.column, c.value, line.c_str());
        }
    });
    expect_ok(r);
    std::string expected;
    for (const Case &c : cases)
        expected += std::string(c.column) + " = " + c.value + ": " + c.expected + "\n";
    EXPECT_EQ(r.out, expected) << r.err;
}

TEST_F(ModifyDriver, LaterExecutionsSendTheirValuesAndAnotherDriverGetsAViewOfItsOwn) {
    tabledef("tccom011:002:informix2\ntccom011:003:broken\ntccom:*:informix1\n");
    const ChildResult r = program([] {
        const int session = start("modify_test");
        store_uses(session, 1);
        store_uses(session, 2);
        SQLClassicHandle *h =
            sql_parse("UPDATE tccom011 SET num = :n WHERE code = :c", session, SQL_PARSE_CLASSIC);
        REQUIRE(h != nullptr);
        // :n is read from the host at every execution, :c is bound.
        auto set_n = [](int32_t value) {
            host().values[create_var("n", nullptr, nullptr, 0, 0)] = value;
        };
        const char *c = "A1";
        REQUIRE(sql_bind_input(h, "c", 6, 6, &c) == 0);
        set_n(10);
        std::printf("%s", exec(h, 1).c_str());
        set_n(20);
        c = "B2";
        REQUIRE(sql_bind_input(h, "c", 6, 6, &c) == 0);
        std::printf(" %s", exec(h, 1).c_str());
        // Company 2 lives with the second driver; company 1 again with the first.
        set_n(30);
        std::printf(" %s", exec(h, 2).c_str());
        set_n(40);
        c = "C3";
        REQUIRE(sql_bind_input(h, "c", 6, 6, &c) == 0);
        std::printf(" %s", exec(h, 1).c_str());
        // A company without a driver fails; the view stays with the first driver, which runs it
        // again for company 1 (traced).
        set_n(50);
        std::printf(" %s", exec(h, 3).c_str());
        qp_trace_flags = QP_TRACE_DUMP;
        std::printf(" %s\n", exec(h, 1).c_str());
        qp_trace_flags = 0;
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
        // Closing the statement drops its view with the next message to the driver.
        sql_close(h);
        REQUIRE(run(session, "DELETE FROM tccom011 WHERE code = 'Z9'", 1) == "0");
        std::printf("%s\n%s\n", uses(session, 1).c_str(), uses(session, 2).c_str());
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "0 0 0 0 -1 301 301|No database specified for 'tccom011' (company 003) 0\n"
              "A1=10 B2=20 C3=50\nA1=1 B2=30 C3=3\n")
        << r.err;
    EXPECT_NE(r.err.find("Update statement:\nSelect list of "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Update clause\n   tccom011.num\n   Host var: 'n' = '50'\n"),
              std::string::npos)
        << r.err;
    // The second execution sends only the values and the action; the fourth is a new view at
    // the first driver, whose message also drops the view the first driver kept.
    EXPECT_EQ(
        messages(1),
        (std::vector<std::string>{
            "SQL_VIEW 0 reply=223 statement=213 compnr=1 hvars=2 action=214 prepared=1",
            "SQL_VIEW 0 reply=223 hvars=2 action=214 prepared=1",
            "SQL_VIEW 0 reply=223 statement=213 compnr=1 hvars=2 action=214 closes=1 prepared=1",
            "SQL_VIEW 0 reply=223 hvars=2 action=214 prepared=1",
            "SQL_VIEW 0 reply=223 statement=212 compnr=1 action=214 closes=1 prepared=1",
        }));
    EXPECT_EQ(messages(2),
              (std::vector<std::string>{
                  "SQL_VIEW 0 reply=223 statement=213 compnr=2 hvars=2 action=214 prepared=1",
              }));
}

TEST_F(ModifyDriver, ChangesBelongToTheSessionsTransaction) {
    const ChildResult r = program([] {
        const int session = start("modify_test");
        store_uses(session, 1);
        const char *const statements[] = {
            "UPDATE tccom011 SET num = 9 WHERE code > 'A1'",
            "DELETE FROM tccom011 WHERE code = 'B2'",
        };
        for (const char *text : statements) {
            std::printf("%s", run(session, text, 1).c_str());
            REQUIRE(zdb_exec_db(C_DB_ABORT, session) == 0);
            std::printf(" aborted: %s", uses(session, 1).c_str());
            std::printf(" %s", run(session, text, 1).c_str());
            REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
            std::printf(" committed: %s\n", uses(session, 1).c_str());
        }
        // The driver's error (506, a company without the table) reaches the caller; the same
        // statement then runs for a company that has the table.
        SQLClassicHandle *h =
            sql_parse("UPDATE tccom011 SET num = 1 WHERE code = 'C3'", session, SQL_PARSE_CLASSIC);
        REQUIRE(h != nullptr);
        std::printf("%s", exec(h, 3).c_str());
        std::printf(" %s", exec(h, 1).c_str());
        sql_close(h);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
        std::printf(" %s\n", uses(session, 1).c_str());
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "0 aborted: A1=1 B2=2 C3=3 0 committed: A1=1 B2=9 C3=9\n"
              "0 aborted: A1=1 B2=9 C3=9 0 committed: A1=1 C3=9\n"
              "-1 506 506|table tccom011_003 does not exist 0 A1=1 C3=1\n")
        << r.err;
}

TEST_F(ModifyDriver, BufferedWritesGoFirstAndTheirFailureFailsTheStatement) {
    const ChildResult r = program([] {
        const int session = start("modify_test");
        store_uses(session, 1);
        c_cursor *cursor = open_uses(session);
        // Rows written before an execution are there for it to change, at the first execution
        // and at a later one.
        SQLClassicHandle *h =
            sql_parse("UPDATE tccom011 SET num = 44 WHERE code > 'C3'", session, SQL_PARSE_CLASSIC);
        REQUIRE(h != nullptr);
        write_use(cursor, 1, "D4", 4, kBufferedInsert);
        std::printf("%s", exec(h, 1).c_str());
        write_use(cursor, 1, "E5", 5, kBufferedInsert);
        std::printf(" %s", exec(h, 1).c_str());
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
        std::printf(" %s\n", uses(session, 1).c_str());
        // A buffered write the driver refuses (a duplicate key) fails the statement, which is
        // not sent; so does it for a new statement.
        write_use(cursor, 1, "A1", 5, kBufferedInsert);
        std::printf("%s\n", exec(h, 1).c_str());
        write_use(cursor, 1, "B2", 5, kBufferedInsert);
        std::printf("%s\n",
                    run(session, "UPDATE tccom011 SET num = 55 WHERE code = 'A1'", 1).c_str());
        REQUIRE(zdb_exec_db(C_DB_ABORT, session) == 0);
        std::printf("%s\n", uses(session, 1).c_str());
        sql_close(h);
        REQUIRE(zdb_close(cursor) == 0);
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "0 0 A1=1 B2=2 C3=3 D4=44 E5=44\n"
              "-1 520 520|Error during buffered updates: Duplicate value in tccom011 company 001: "
              "entry 1 (kind 1) of tccom011: duplicate key\n"
              "-1 520 520|Error during buffered updates: Duplicate value in tccom011 company 001: "
              "entry 1 (kind 1) of tccom011: duplicate key\n"
              "A1=1 B2=2 C3=3 D4=44 E5=44\n")
        << r.err;
    EXPECT_EQ(messages(1).size(), 2u);
}

// The handle's (first) database view.
QpcDbView *view_of(SQLClassicHandle *h) {
    return h->classicQuery->database_views;
}

// Executes a query for company 1 and fetches `rows` rows (all with -1) into fetched(); "exec <n>"
// or "fetch <n>" with zdb_errno when a call fails before the end.
std::string fetch_rows(SQLClassicHandle *h, int rows, bool execute = true) {
    fetched().clear();
    if (execute && sql_exec(h, 1) != 0) return "exec " + std::to_string(zdb_errno);
    for (int n = 0; rows < 0 || n < rows; ++n)
        if (sql_fetch(h) != 0) {
            if (zdb_errno != 110 && zdb_errno != 111) return "fetch " + std::to_string(zdb_errno);
            break;
        }
    return fetched();
}

TEST_F(ModifyDriver, QueriesAndModifyStatementsOfADriverSessionShareOneConnection) {
    const ChildResult r = program([] {
        const int session = start("modify_test");
        store_uses(session, 1);
        SQLClassicHandle *query =
            sql_parse("select code from tccom011 order by code", session, SQL_PARSE_CLASSIC);
        REQUIRE(query != nullptr);
        std::printf("%s\n", fetch_rows(query, 1).c_str());
        SQLClassicHandle *update =
            sql_parse("UPDATE tccom011 SET num = 5 WHERE code = 'A1'", session, SQL_PARSE_CLASSIC);
        REQUIRE(update != nullptr);
        // An execution clears the saved retry point only; a pending retry stays.
        update->classicQuery->flags |= QPC_RETRY | QPC_RPOINT;
        std::printf("%s\n", exec(update, 1).c_str());
        std::printf("retry flags: %d\n", update->classicQuery->flags & (QPC_RETRY | QPC_RPOINT));
        REQUIRE(view_of(query) != nullptr && view_of(update) != nullptr);
        std::printf("same connection: %d\n",
                    view_of(query)->connection == view_of(update)->connection ? 1 : 0);
        // The query's close waits on the one close list of the driver session and leaves with
        // the next message to the driver, whichever statement sends it.
        sql_close(query);
        std::printf("%s\n", exec(update, 1).c_str());
        sql_close(update);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "A1\n0\nretry flags: 4\nsame connection: 1\n0\n") << r.err;
    EXPECT_EQ(messages(1), (std::vector<std::string>{
                               "SQL_VIEW 0 reply=222 statement=200 compnr=1 action=203 prepared=1",
                               "SQL_VIEW 0 reply=223 statement=213 compnr=1 action=214 prepared=1",
                               "SQL_VIEW 0 reply=223 action=214 closes=1 prepared=1",
                           }));
}

TEST_F(ModifyDriver, ACompanyWithoutADriverIsNamedAsForAQuery) {
    tabledef("tccom:001:informix1\n");
    const ChildResult r = program([] {
        const int session = start("modify_test");
        store_uses(session, 1);
        const char *const statements[] = {
            "select code from tccom011",
            "UPDATE tccom011 SET num = 5 WHERE code = 'A1'",
            "DELETE FROM tccom011",
        };
        for (const char *text : statements) std::printf("%s\n", run(session, text, 4).c_str());
        // The statement runs for a company that has a driver.
        std::printf("%s\n",
                    run(session, "UPDATE tccom011 SET num = 5 WHERE code = 'A1'", 1).c_str());
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
    });
    expect_ok(r);
    const std::string none = "-1 301 301|No database specified for 'tccom011' (company 004)\n";
    EXPECT_EQ(r.out, none + none + none + "0\n") << r.err;
}

TEST_F(ModifyDriver, ADriverSwitchReusesTheClosedView) {
    tabledef("tccom011:002:informix2\ntccom:*:informix1\n");
    const ChildResult r = program([] {
        const int session = start("modify_test");
        store_uses(session, 1);
        store_uses(session, 2);
        SQLClassicHandle *h =
            sql_parse("UPDATE tccom011 SET num = 7 WHERE code = 'B2'", session, SQL_PARSE_CLASSIC);
        REQUIRE(h != nullptr);
        std::printf("%s", exec(h, 1).c_str());
        const QpcDbView *first = view_of(h);
        // Each switch of driver closes the view at the old driver; the record is the same and
        // the query keeps one view.
        for (int company : {2, 1, 2, 1}) {
            std::printf(" %s", exec(h, company).c_str());
            const QpcDbView *v = view_of(h);
            std::printf(" %s", v == first && v->next == nullptr ? "same" : "other");
        }
        std::printf("\n");
        sql_close(h);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
        std::printf("%s\n%s\n", uses(session, 1).c_str(), uses(session, 2).c_str());
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "0 0 same 0 same 0 same 0 same\n"
              "A1=1 B2=7 C3=3\nA1=1 B2=7 C3=3\n")
        << r.err;
    // Every view the first driver was given is closed with the first message after the switch.
    EXPECT_EQ(messages(1),
              (std::vector<std::string>{
                  "SQL_VIEW 0 reply=223 statement=213 compnr=1 action=214 prepared=1",
                  "SQL_VIEW 0 reply=223 statement=213 compnr=1 action=214 closes=1 prepared=1",
                  "SQL_VIEW 0 reply=223 statement=213 compnr=1 action=214 closes=1 prepared=1",
              }));
}

TEST_F(ModifyDriver, AnEndingDriverSessionSendsItsClosesAndALaterOneGetsNone) {
    const ChildResult r = program([] {
        int session = start("modify_test");
        store_uses(session, 1);
        SQLClassicHandle *query =
            sql_parse("select code from tccom011 order by code", session, SQL_PARSE_CLASSIC);
        REQUIRE(query != nullptr);
        std::printf("%s\n", fetch_rows(query, 1).c_str());
        sql_close(query);  // the close waits for the next message
        // Logging off ends the sessions and their driver sessions; a new session's driver
        // session (whose record may take the old one's place in memory) runs a query and a
        // statement.
        REQUIRE(zdb_logoff() == 0);
        session = zdb_start_session("t");
        REQUIRE(session > 0);
        query = sql_parse("select code from tccom011 order by code", session, SQL_PARSE_CLASSIC);
        REQUIRE(query != nullptr);
        std::printf("%s\n", fetch_rows(query, -1).c_str());
        sql_close(query);
        std::printf("%s\n",
                    run(session, "UPDATE tccom011 SET num = 5 WHERE code = 'A1'", 1).c_str());
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
        std::printf("%s\n", uses(session, 1).c_str());
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "A1\nA1 B2 C3\n0\nA1=5 B2=2 C3=3\n") << r.err;
    // The close of the ended driver session went alone before its end; the later session's
    // messages carry its own close only.
    EXPECT_EQ(requests(1, "SQL_VIEW"),
              (std::vector<std::string>{
                  "SQL_VIEW 0 reply=222 statement=200 compnr=1 action=203 prepared=1",
                  "SQL_VIEW 0  closes=1",
                  // The new driver process asks for the dictionary first.
                  "SQL_VIEW 0 reply=220 statement=200 compnr=1 action=203",
                  "SQL_VIEW 0 reply=222 action=203 prepared=1",
                  "SQL_VIEW 0 reply=223 statement=213 compnr=1 action=214 closes=1 prepared=1",
              }));
}

TEST_F(ModifyDriver, TheDriverIgnoresABreakOrCloseOfAnotherSessionsView) {
    // Both sessions are served by one driver process.
    khu.write("lib/defaults/informix1",
              "driver_request_log: " + khu.at("log/informix1") + "\ndriver_max_sessions: 2\n");
    const ChildResult r = program([] {
        const int first = start("modify_test");
        store_uses(first, 1);
        const int second = zdb_start_session("u");
        REQUIRE(second > 0);
        SQLClassicHandle *mine =
            sql_parse("select code from tccom011 order by code", first, SQL_PARSE_CLASSIC);
        SQLClassicHandle *other =
            sql_parse("select code from tccom011 order by code", second, SQL_PARSE_CLASSIC);
        REQUIRE(mine != nullptr && other != nullptr);
        REQUIRE(sql_set_rds_full(mine, 1) == 0);
        std::printf("%s\n", fetch_rows(mine, 1).c_str());
        std::printf("%s\n", fetch_rows(other, 1).c_str());
        // A list of the second session's driver session names the first session's view (as a
        // stale list would): the driver keeps the view.
        DbvConnection *c = view_of(other)->connection;
        REQUIRE(c != nullptr && c != view_of(mine)->connection && view_of(mine)->view_id != 0);
        REQUIRE(c->server == view_of(mine)->connection->server);
        c->break_ids[c->break_count++] = view_of(mine)->view_id;
        c->close_ids[c->close_count++] = view_of(mine)->view_id;
        std::printf("%s\n", fetch_rows(other, -1).c_str());
        std::printf("%s\n", fetch_rows(mine, -1, false).c_str());
        sql_close(mine);
        sql_close(other);
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "A1\nA1\nA1 B2 C3\nB2 C3\n") << r.err;
}

}  // namespace
