// Our driver's DELETE (330) and UPDATE (331): the token strings read whole (and nothing cut short
// or nested in a row source), the SQLite statements they become, and the SET values stored as
// the row writes store them: texts without trailing blanks, numbers within their column's width,
// NULL as the column's empty value.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "servers/driver/driver_codes.h"
#include "servers/driver/driver_sql_agent.h"
#include "servers/driver/driver_sql_functions.h"
#include "servers/driver/driver_sql_tokens.h"
#include "servers/driver/driver_sql_tree.h"
#include "servers/driver/driver_store.h"
#include "support/driver_database.h"
#include "support/khu_root.h"
#include "text/tss_init.h"
#include "zdb_khu.h"
#include "zdb_tss.h"

namespace {

using driver::RsNode;
using driver::TokenWriter;
using driver::TreeError;

// UPDATE tcmod001 (company 2) SET column 1 = column 1 + 1, column 2 = 'ab  ' WHERE column 0 >
// 'b', as the library writes it.
std::string UpdateTokens() {
    TokenWriter w;
    w.token(driver::kTokEtUpdate).memory("tcmod001").bs2(2).bs2(2);
    w.bs4(1).token(driver::kTokVeAdd);
    w.token(driver::kTokVeColRef).bs2(0).bs2(1);
    w.token(driver::kTokVeIntegerConst).bs4(1);
    w.bs4(2).token(driver::kTokVeStringConst).memory("ab  ");
    w.token(driver::kTokScGreaterThan).bs2(1);
    w.token(driver::kTokVeColRef).bs2(0).bs2(0);
    w.token(driver::kTokVeStringConst).memory("b");
    return w.bytes();
}

TEST(DriverSqlModifyTree, StatementsReadWholeAndNothingCutShort) {
    std::unique_ptr<RsNode> root;
    std::string why;
    const std::string update = UpdateTokens();
    ASSERT_EQ(driver::read_query_tree(update, &root, &why), TreeError::kNone) << why;
    EXPECT_EQ(root->token, driver::kTokEtUpdate);
    EXPECT_EQ(root->table, "tcmod001");
    EXPECT_EQ(root->company, 2);
    EXPECT_EQ(root->set_columns, (std::vector<uint32_t>{1, 2}));
    ASSERT_EQ(root->exprs.size(), 2u);
    ASSERT_NE(root->condition, nullptr);
    std::vector<const RsNode *> scans;
    driver::scanned_tables(*root, &scans);
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0], root.get());

    const std::string remove = TokenWriter()
                                   .token(driver::kTokEtDelete)
                                   .memory("tcmod001")
                                   .bs2(0)
                                   .token(driver::kTokNull)
                                   .bytes();
    ASSERT_EQ(driver::read_query_tree(remove, &root, &why), TreeError::kNone) << why;
    EXPECT_EQ(root->token, driver::kTokEtDelete);
    EXPECT_EQ(root->condition, nullptr);

    // Every shorter prefix is malformed, never read past its end.
    for (const std::string *whole : {&update, &remove}) {
        for (size_t n = 0; n < whole->size(); ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(driver::read_query_tree(whole->substr(0, n), &root, &why),
                      TreeError::kMalformed);
        }
        EXPECT_EQ(driver::read_query_tree(*whole + std::string("\x07\x28\x00", 3), &root, &why),
                  TreeError::kMalformed);
    }
    // A statement is no row source: inside a filter it is malformed.
    const std::string nested =
        TokenWriter().token(driver::kTokRsFilter).token(driver::kTokScIsNull).bytes() + remove;
    EXPECT_EQ(driver::read_query_tree(nested, &root, &why), TreeError::kMalformed);
}

// A table of a text key, a 2-byte integer, a text of 4 bytes, a float, raw bytes of 2, an array
// and a multi-language text, in an in-memory database with the driver's functions.
class DriverSqlModify : public zdbtest::KhuTest {
  protected:
    void SetUp() override {
        set_khu(khu.path().c_str());
        TSSreset_state();
        khu.write("lib/tss_locale6.2", "ISO-8859-1: ISO88591, C\n");
        ASSERT_EQ(TSSsetlocale("ISO-8859-1", nullptr), 0);
        ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        ASSERT_TRUE(driver::register_sql_functions(db_));
        ASSERT_TRUE(driver::register_modify_functions(db_));
        ASSERT_EQ(sqlite3_exec(db_,
                               "CREATE TABLE t (code TEXT, n INTEGER, s TEXT, f REAL, r BLOB, "
                               "\"a#1\" INTEGER, \"a#2\" INTEGER, m TEXT);"
                               "INSERT INTO t (code, n, s) VALUES ('a', 1, 'x'), ('b', 2, 'y'), "
                               "('c', 3, 'z')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        table_.sqlite_name = "t";
        table_.columns = {{"code", driver::kValString, 1, 6, 0, {"code"}},
                          {"n", driver::kValInteger, 1, 2, 1, {"n"}},
                          {"s", driver::kValString, 1, 4, 2, {"s"}},
                          {"f", driver::kValReal, 1, 4, 3, {"f"}},
                          {"r", driver::kValRaw, 1, 2, 4, {"r"}},
                          {"a", driver::kValInteger, 2, 4, 5, {"a#1", "a#2"}},
                          {"m", driver::kValMlString, 1, 5, 6, {"m"}}};
    }
    void TearDown() override { sqlite3_close(db_); }

    // Reads `tokens` and translates them; "" or the failure's reason.
    std::string Translate(const std::string &tokens, driver::Translation *t) {
        std::unique_ptr<RsNode> root;
        std::string why;
        TreeError e = driver::read_query_tree(tokens, &root, &why);
        if (e == TreeError::kNone) e = driver::translate_modify(*root, table_, {}, t, &why);
        return e == TreeError::kNone ? ""
                                     : (e == TreeError::kNotServed ? "not served: " : "") + why;
    }
    // Runs `sql`: "rows <n>" or SQLite's message.
    std::string Run(const std::string &sql) {
        char *message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string m = message != nullptr ? message : "?";
            sqlite3_free(message);
            return m;
        }
        return "rows " + std::to_string(sqlite3_changes(db_));
    }
    // The rows of `sql`, each "v|v|..." ("NULL" for a NULL) and a newline.
    std::string Rows(const char *sql) {
        std::string out;
        for (const std::string &row : zdbtest::SqliteRowTexts(db_, sql)) out += row + "\n";
        return out;
    }
    // UPDATE t SET <column> = <value tokens> (no condition).
    static std::string SetOne(uint32_t column, const std::string &value) {
        return TokenWriter()
                   .token(driver::kTokEtUpdate)
                   .memory("t")
                   .bs2(0)
                   .bs2(1)
                   .bs4(column)
                   .bytes() +
               value + TokenWriter().token(driver::kTokNull).bytes();
    }

    sqlite3 *db_ = nullptr;
    driver::ScanTable table_;
};

TEST_F(DriverSqlModify, UpdateComputesFromTheRowAndStoresLikeARowWrite) {
    table_.sqlite_name = "t";
    driver::Translation t;
    std::string tokens = UpdateTokens();
    ASSERT_EQ(Translate(tokens, &t), "");
    EXPECT_EQ(t.columns.size(), 0u);
    EXPECT_EQ(Run(t.sql), "rows 1");
    // Only c is above 'b'; its text lost its trailing blanks.
    EXPECT_EQ(Rows("SELECT code, n, s, length(s) FROM t ORDER BY code"),
              "a|1|x|1\nb|2|y|1\nc|4|ab|2\n");

    const std::string remove = TokenWriter()
                                   .token(driver::kTokEtDelete)
                                   .memory("t")
                                   .bs2(0)
                                   .token(driver::kTokScEquals)
                                   .bs2(1)
                                   .token(driver::kTokVeColRef)
                                   .bs2(0)
                                   .bs2(1)
                                   .token(driver::kTokVeIntegerConst)
                                   .bs4(2)
                                   .bytes();
    ASSERT_EQ(Translate(remove, &t), "");
    EXPECT_EQ(t.sql.compare(0, 15, "DELETE FROM \"t\""), 0) << t.sql;
    EXPECT_EQ(Run(t.sql), "rows 1");
    EXPECT_EQ(Rows("SELECT code FROM t ORDER BY code"), "a\nc\n");
}

// Values that do not fit their column fail the statement with the library's SQLSTATEs, whatever
// the rows; a NULL stores the column's empty value.
TEST_F(DriverSqlModify, ValuesMustFitTheirColumns) {
    const TokenWriter integer40000 = TokenWriter().token(driver::kTokVeIntegerConst).bs4(40000);
    const struct {
        const char *what;
        std::string tokens;
        const char *outcome;
    } cases[] = {
        {"2-byte integer", SetOne(1, integer40000.bytes()), "22003:205 Numeric value out of range"},
        {"long text",
         SetOne(2, TokenWriter().token(driver::kTokVeStringConst).memory("abcde").bytes()),
         "22001:205 String data, right truncation"},
        {"text with blanks",
         SetOne(2, TokenWriter().token(driver::kTokVeStringConst).memory("abcd   ").bytes()),
         "rows 3"},
        {"float", SetOne(3, TokenWriter().token(driver::kTokVeRealConst).real(1e33).bytes()),
         "22003:205 Numeric value out of range"},
        {"raw",
         SetOne(4, TokenWriter()
                       .token(driver::kTokVeRawConst)
                       .memory(std::string("\x01\x02\x00\x00", 4))
                       .bytes()),
         "rows 3"},
        // An unbound parameter is NULL.
        {"null",
         SetOne(1, TokenWriter()
                       .token(driver::kTokVeParameterRef)
                       .bs4(5)
                       .token(driver::kTokTypeInteger)
                       .bs4(0)
                       .bs4(1)
                       .bytes()),
         "rows 3"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        driver::Translation t;
        ASSERT_EQ(Translate(c.tokens, &t), "");
        EXPECT_EQ(Run(t.sql), c.outcome) << t.sql;
    }
    EXPECT_EQ(Rows("SELECT n, s, hex(r) FROM t WHERE code = 'a'"), "0|abcd|0102\n");
}

// The store function over every kind and width: a value inside what the column holds comes back
// as the column stores it (a fraction cut towards zero, as the library's own checks store it), a
// value outside fails; never a different value.
TEST_F(DriverSqlModify, TheStoreFunctionStoresAValueOrRefusesIt) {
    const struct {
        const char *value;
        int kind, width;  // 0 integer, 1 real, 2 text, 3 raw
        const char *outcome;
    } cases[] = {
        {"255", 0, 1, "255"},
        {"256", 0, 1, "22003:205 Numeric value out of range"},
        {"-1", 0, 1, "22003:205 Numeric value out of range"},
        {"-32768.9", 0, 2, "-32768"},
        {"32768", 0, 2, "22003:205 Numeric value out of range"},
        {"2147483647", 0, 4, "2147483647"},
        {"-2147483648", 0, 4, "-2147483648"},
        {"4294967301", 0, 4, "22003:205 Numeric value out of range"},
        {"2147483648", 0, 4, "22003:205 Numeric value out of range"},
        {"-2147483649", 0, 4, "22003:205 Numeric value out of range"},
        {"1e30", 0, 4, "22003:205 Numeric value out of range"},
        {"-1e30", 0, 4, "22003:205 Numeric value out of range"},
        {"1e30", 0, 1, "22003:205 Numeric value out of range"},
        {"3.7", 0, 4, "3"},
        {"-3.7", 0, 4, "-3"},
        {"'12'", 0, 2, "12"},
        {"'abc'", 0, 4, "22018:205 Invalid character value for cast specification"},
        {"NULL", 0, 4, "0"},
        {"1.5", 1, 4, "1.5"},
        {"1e33", 1, 4, "22003:205 Numeric value out of range"},
        {"1e308 * 10", 1, 4, "22003:205 Numeric value out of range"},
        {"-1e300", 1, 8, "-1.0e+300"},
        {"1e308 * 10", 1, 8, "22003:205 Numeric value out of range"},
        {"-1e308 * 10", 1, 8, "22003:205 Numeric value out of range"},
        {"'x'", 1, 8, "22018:205 Invalid character value for cast specification"},
        {"'abcde  '", 2, 5, "abcde"},
        {"'abcdef'", 2, 5, "22001:205 String data, right truncation"},
    };
    for (const auto &c : cases) {
        const std::string sql = std::string("SELECT zdb_store(") + c.value + ", " +
                                std::to_string(c.kind) + ", " + std::to_string(c.width) + ")";
        SCOPED_TRACE(sql);
        sqlite3_stmt *st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
        const int rc = sqlite3_step(st);
        const std::string outcome = rc == SQLITE_ROW
                                        ? reinterpret_cast<const char *>(sqlite3_column_text(st, 0))
                                        : sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        EXPECT_EQ(outcome, c.outcome);
    }
}

// A statement that fails on a later row inside a transaction leaves no row of its own changed
// and the transaction open with what it held before: the driver runs DELETE and UPDATE without a
// savepoint of its own.
TEST_F(DriverSqlModify, AFailureUndoesTheStatementAloneInsideATransaction) {
    ASSERT_EQ(sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(Run("UPDATE t SET s = 'w' WHERE code = 'a'"), "rows 1");
    // n * 15000 fits 2 bytes for the first two rows (15000, 30000), not for the third (45000).
    driver::Translation t;
    ASSERT_EQ(Translate(SetOne(1, TokenWriter()
                                      .token(driver::kTokVeMultiply)
                                      .token(driver::kTokVeColRef)
                                      .bs2(0)
                                      .bs2(1)
                                      .token(driver::kTokVeIntegerConst)
                                      .bs4(15000)
                                      .bytes()),
                        &t),
              "");
    EXPECT_EQ(Run(t.sql), "22003:205 Numeric value out of range");
    EXPECT_EQ(sqlite3_get_autocommit(db_), 0);
    EXPECT_EQ(Rows("SELECT code, n, s FROM t ORDER BY code"), "a|1|w\nb|2|y\nc|3|z\n");
    EXPECT_EQ(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
}

TEST_F(DriverSqlModify, ColumnsItCannotStoreAreRefused) {
    driver::Translation t;
    const std::string one = TokenWriter().token(driver::kTokVeIntegerConst).bs4(1).bytes();
    EXPECT_EQ(Translate(SetOne(5, one), &t),
              "not served: SET of column a is not served by this driver");
    EXPECT_EQ(
        Translate(SetOne(6, TokenWriter().token(driver::kTokVeStringConst).memory("x").bytes()),
                  &t),
        "not served: SET of column m is not served by this driver");
    EXPECT_EQ(Translate(SetOne(7, one), &t), "SET column 7 is beyond the 7 columns of table t");
}

// The agent over one session (1) whose connection is a database file with table t of company 1
// (a text code of 4 bytes and a 2-byte integer n): the messages a client sends, answered as the
// driver answers them.
class DriverSqlModifyAgent : public zdbtest::KhuTest, public driver::SqlHost {
  protected:
    void SetUp() override {
        set_khu(khu.path().c_str());
        TSSreset_state();
        khu.write("lib/tss_locale6.2", "ISO-8859-1: ISO88591, C\n");
        ASSERT_EQ(TSSsetlocale("ISO-8859-1", nullptr), 0);
        ASSERT_EQ(db_.open(khu.at("agent.sqlite"), 0), "");
        ASSERT_EQ(db_.exec("CREATE TABLE t (code TEXT, n INTEGER);"
                           "INSERT INTO t VALUES ('a', 1), ('b', 2), ('c', 3)"),
                  "");
        table_.name = "t";
        table_.company = 1;
        table_.columns = {{"code", 4, 0, 0, 6, 1, 0, 0}, {"n", 2, 4, 0, 2, 1, 0, 0}};
    }

    driver::Connection *session_connection(uint32_t session) override {
        return session == 1 ? &db_ : nullptr;
    }
    driver::Connection *connection_for_statement(uint32_t session) override {
        return session_connection(session);
    }
    const driver::DdTable *dictionary(const std::string &name, uint16_t company) override {
        return name == "t" && company == 1 ? &table_ : nullptr;
    }
    std::string sqlite_table(const std::string &, uint16_t, std::string *name) override {
        *name = "t";
        return "";
    }
    const std::vector<std::string> &data_languages() override { return languages_; }
    driver::Connection *write_connection(uint32_t session, int32_t *reply) override {
        *reply = 0;
        if (session != 1) return nullptr;
        if (!db_.in_transaction() && !db_.exec("BEGIN IMMEDIATE").empty()) {
            *reply = DRV_REPLY_STORE;
            return nullptr;
        }
        return &db_;
    }
    void end_write(uint32_t) override {
        ++ended_;
        if (db_.in_transaction()) db_.exec("ROLLBACK");
    }

    // Statement 7's packet of `command` with `rest` after it, framed.
    static std::string Packet(uint16_t command, const std::string &rest = "") {
        TokenWriter p;
        p.token(driver::kTokPacketForStmt).bs4(7).token(command);
        TokenWriter framed;
        framed.packet(p.bytes() + rest);
        return framed.bytes();
    }
    // BindParams of parameter 1, an integer.
    static std::string Bind(int32_t v) {
        return Packet(driver::kTokBindParams, TokenWriter()
                                                  .bs4(1)
                                                  .bs4(1)
                                                  .token(driver::kTokTypeInteger)
                                                  .bs4(static_cast<uint32_t>(v))
                                                  .bytes());
    }
    // The reply's packets: "rows <n>" for NrRowsProcessed, "diag <state token> <SQLSTATE>
    // <native>" for a DiagRec, each followed by a newline.
    std::string Answer(const std::string &message) {
        std::string problem;
        const std::string reply = agent_.answer(*this, message, &problem);
        EXPECT_EQ(problem, "");
        std::string out;
        driver::TokenReader frames(reply);
        uint32_t length = 0;
        const char *bytes = nullptr;
        while (frames.bs4(&length) && frames.raw(length, &bytes)) {
            driver::TokenReader r(bytes, length);
            uint16_t token = 0, state = 0;
            uint32_t id = 0, n = 0;
            std::string sqlstate;
            if (!r.token(&token) || !r.bs4(&id)) return out + "bad packet\n";
            if (token == driver::kTokNrRowsProcessed && r.bs4(&n))
                out += "rows " + std::to_string(n) + "\n";
            else if (token == driver::kTokDiagRec && r.token(&state) && r.memory(&sqlstate) &&
                     r.bs4(&n))
                out += "diag " + std::to_string(state) + " " + sqlstate + " " + std::to_string(n) +
                       "\n";
            else
                out += "packet " + std::to_string(token) + "\n";
        }
        return out;
    }
    std::string Rows() {
        std::string out;
        for (const std::string &row :
             zdbtest::SqliteRowTexts(db_.handle(), "SELECT code, n FROM t ORDER BY code"))
            out += row + "\n";
        return out;
    }

    driver::Connection db_;
    driver::DdTable table_;
    std::vector<std::string> languages_;
    driver::SqlAgent agent_;
    int ended_ = 0;
};

// An execution that fails leaves the statement prepared and attached (its DiagRec says state
// 33), so that the client sends only new values and Exec to run it again; the SQLite statement is
// prepared once for all executions, and a failure in a transaction it began ends that
// transaction.
TEST_F(DriverSqlModifyAgent, AFailedExecutionRunsAgainWithNewValuesOnly) {
    // UPDATE t (company 1) SET n = n * :p1 WHERE code > 'a'
    const std::string update = TokenWriter()
                                   .token(driver::kTokEtUpdate)
                                   .memory("t")
                                   .bs2(1)
                                   .bs2(1)
                                   .bs4(1)
                                   .token(driver::kTokVeMultiply)
                                   .token(driver::kTokVeColRef)
                                   .bs2(0)
                                   .bs2(1)
                                   .token(driver::kTokVeParameterRef)
                                   .bs4(1)
                                   .token(driver::kTokTypeInteger)
                                   .bs4(0)
                                   .bs4(1)
                                   .token(driver::kTokScGreaterThan)
                                   .bs2(1)
                                   .token(driver::kTokVeColRef)
                                   .bs2(0)
                                   .bs2(0)
                                   .token(driver::kTokVeStringConst)
                                   .memory("a")
                                   .bytes();
    EXPECT_EQ(Answer(Packet(driver::kTokPrepare, TokenWriter().bs4(0).bytes() + update) +
                     Packet(driver::kTokAttach, TokenWriter().bs4(1).bytes()) + Bind(20000) +
                     Packet(driver::kTokExec)),
              "diag " + std::to_string(driver::kTokStmtAttached) + " 22003 205\n");
    EXPECT_EQ(ended_, 1);
    EXPECT_FALSE(db_.in_transaction());
    EXPECT_EQ(Rows(), "a|1\nb|2\nc|3\n");
    sqlite3_stmt *prepared = sqlite3_next_stmt(db_.handle(), nullptr);
    EXPECT_NE(prepared, nullptr);
    for (int v : {10, 2}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(Answer(Bind(v) + Packet(driver::kTokExec)), "rows 2\n");
        EXPECT_EQ(sqlite3_next_stmt(db_.handle(), nullptr), prepared);
    }
    EXPECT_TRUE(db_.in_transaction());
    EXPECT_EQ(Rows(), "a|1\nb|40\nc|60\n");
}

// A table dropped between two executions of the prepared statement is answered as at its first
// prepare (42S02 506, the statement still attached), and the statement runs again once the table
// is back.
TEST_F(DriverSqlModifyAgent, ATableDroppedBetweenExecutionsIsAMissingTable) {
    // DELETE FROM t (company 1), no condition.
    const std::string remove = TokenWriter()
                                   .token(driver::kTokEtDelete)
                                   .memory("t")
                                   .bs2(1)
                                   .token(driver::kTokNull)
                                   .bytes();
    EXPECT_EQ(
        Answer(Packet(driver::kTokPrepare, TokenWriter().bs4(0).bytes() + remove) +
               Packet(driver::kTokAttach, TokenWriter().bs4(1).bytes()) + Packet(driver::kTokExec)),
        "rows 3\n");
    ASSERT_EQ(db_.exec("DROP TABLE t"), "");
    EXPECT_EQ(Answer(Packet(driver::kTokExec)),
              "diag " + std::to_string(driver::kTokStmtAttached) + " 42S02 506\n");
    EXPECT_TRUE(db_.in_transaction());
    ASSERT_EQ(db_.exec("CREATE TABLE t (code TEXT, n INTEGER); INSERT INTO t VALUES ('a', 1)"), "");
    EXPECT_EQ(Answer(Packet(driver::kTokExec)), "rows 1\n");
    EXPECT_EQ(Rows(), "");
}

// A block of rows ends once the reply holds the agent's bound of bytes, after one row at least;
// the fetches that follow give the rest in order and the end of the set. With the bound at one
// byte each fetch gives one row; with the default, the three rows come in one block.
TEST_F(DriverSqlModifyAgent, ABlockEndsOnceTheReplyPassesItsBoundOfBytes) {
    const std::string scan = TokenWriter()
                                 .bs4(0)
                                 .token(driver::kTokRsTable)
                                 .memory("t")
                                 .bs2(1)
                                 .token(driver::kTokNoIndexHints)
                                 .bytes();
    const std::string fetch = Packet(driver::kTokFetch, TokenWriter().bs4(10).bytes());
    // The answer's ResultSets as "<rows>" each, and "end" for EndOfSet; their rows' bytes
    // appended to *rows.
    const auto blocks = [&](const std::string &message, std::string *rows) {
        std::string problem;
        const std::string reply = agent_.answer(*this, message, &problem);
        EXPECT_EQ(problem, "");
        std::vector<std::string> out;
        driver::TokenReader frames(reply);
        uint32_t length = 0;
        const char *bytes = nullptr;
        while (frames.bs4(&length) && frames.raw(length, &bytes)) {
            driver::TokenReader r(bytes, length);
            uint16_t token = 0;
            uint32_t id = 0, n = 0;
            if (!r.token(&token) || !r.bs4(&id)) {
                out.push_back("bad packet");
            } else if (token == driver::kTokResultSet && r.bs4(&n)) {
                out.push_back(std::to_string(n));
                rows->append(r.rest());
            } else {
                out.push_back(token == driver::kTokEndOfSet ? "end" : std::to_string(token));
            }
        }
        return out;
    };
    const std::string start = Packet(driver::kTokPrepare, scan) +
                              Packet(driver::kTokAttach, TokenWriter().bs4(1).bytes()) +
                              Packet(driver::kTokExec) + fetch;
    std::string whole;
    EXPECT_EQ(blocks(start, &whole), (std::vector<std::string>{"3", "end"}));
    ASSERT_FALSE(whole.empty());

    agent_.set_block_bytes(1);
    std::string rows;
    EXPECT_EQ(blocks(start, &rows), std::vector<std::string>{"1"});
    EXPECT_EQ(blocks(fetch, &rows), std::vector<std::string>{"1"});
    EXPECT_EQ(blocks(fetch, &rows), std::vector<std::string>{"1"});
    EXPECT_EQ(blocks(fetch, &rows), std::vector<std::string>{"end"});
    EXPECT_EQ(rows, whole);
}

}  // namespace
