// The driver's translation of a join (306): the token form read into a tree (join type, condition
// or token 40, two inputs; cut-off and unknown forms refused as malformed), and the SQL it becomes
// giving the rows of each join type on an SQLite database with the driver's functions, the
// columns the left input's followed by the right input's with their types.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "servers/driver/driver_sql_functions.h"
#include "servers/driver/driver_sql_tokens.h"
#include "servers/driver/driver_sql_tree.h"
#include "servers/driver/driver_sql_writer.h"
#include "support/driver_sql_nodes.h"
#include "support/khu_root.h"
#include "text/tss_init.h"
#include "zdb_khu.h"
#include "zdb_tss.h"

namespace {

using driver::RsNode;
using driver::SqlNode;
using driver::TokenWriter;
using zdbtest::Binary;
using zdbtest::ColumnRef;
using zdbtest::IntegerConst;
using zdbtest::TableScan;
using Strings = std::vector<std::string>;

// A join of `type` over `left` and `right` with `condition` (null: ON 1).
std::unique_ptr<RsNode> Join(int type, std::unique_ptr<RsNode> left, std::unique_ptr<RsNode> right,
                             std::unique_ptr<SqlNode> condition) {
    auto j = std::make_unique<RsNode>();
    j->token = driver::kTokRsJoin;
    j->join_type = static_cast<uint8_t>(type);
    j->condition = std::move(condition);
    j->inputs.push_back(std::move(left));
    j->inputs.push_back(std::move(right));
    return j;
}

// The scan of table "t" in the token form.
std::string ScanTokens() {
    TokenWriter w;
    w.token(driver::kTokRsTable)
        .memory(std::string("t       "))
        .bs2(1)
        .token(driver::kTokNoIndexHints);
    return w.take();
}

class DriverSqlJoin : public zdbtest::DriverSqlTableTest {};

// a.n = b.n + 2 pairs a 5 with b 3 only: each join type adds its unmatched rows with NULLs; the
// columns are the left input's, then the right one's, with their types.
TEST_F(DriverSqlJoin, EachJoinTypeGivesItsRows) {
    const struct {
        int type;
        Strings rows;
    } cases[] = {
        {0, {"5|b|3|c"}},
        {1, {"-7|a|NULL|NULL", "3|c|NULL|NULL", "5|b|3|c"}},
        {2, {"5|b|3|c", "NULL|NULL|-7|a", "NULL|NULL|5|b"}},
        {3, {"-7|a|NULL|NULL", "3|c|NULL|NULL", "5|b|3|c", "NULL|NULL|-7|a", "NULL|NULL|5|b"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.type);
        const auto join = Join(k.type, TableScan(), TableScan(),
                               Binary(driver::kTokScEquals, ColumnRef(0),
                                      Binary(driver::kTokVeAdd, ColumnRef(2), IntegerConst(2))));
        const driver::Translation t = Translate(*join);
        EXPECT_EQ(SortedRows(t.sql), k.rows);
        ASSERT_EQ(t.columns.size(), 4u);
        const uint16_t types[] = {driver::kValInteger, driver::kValString, driver::kValInteger,
                                  driver::kValString};
        for (size_t c = 0; c < 4; ++c) {
            EXPECT_EQ(t.columns[c].type, types[c]) << c;
            EXPECT_EQ(t.columns[c].depth, 1) << c;
        }
    }
}

// Without a condition every row meets every row; a join as the input of another joins its
// columns on.
TEST_F(DriverSqlJoin, JoinsWithoutConditionAndNestedJoins) {
    EXPECT_EQ(SortedRows(Translate(*Join(0, TableScan(), TableScan(), nullptr)).sql).size(), 9u);
    // (t a LEFT JOIN t b ON a.n = b.n + 2) JOIN t c ON b.n = c.n: only the pair (5, 3) has a b.
    const auto nested = Join(0,
                             Join(1, TableScan(), TableScan(),
                                  Binary(driver::kTokScEquals, ColumnRef(0),
                                         Binary(driver::kTokVeAdd, ColumnRef(2), IntegerConst(2)))),
                             TableScan(), Binary(driver::kTokScEquals, ColumnRef(2), ColumnRef(4)));
    const driver::Translation t = Translate(*nested);
    EXPECT_EQ(t.columns.size(), 6u);
    EXPECT_EQ(SortedRows(t.sql), (Strings{"5|b|3|c|3|c"}));
}

// Texts joined on equality meet the partners the collation calls equal to them, also where SQLite
// searches the inner input through an index it makes for the join (and filters the search
// first): 'a' meets 'a' and 'a  ', whose bytes differ.
TEST_F(DriverSqlJoin, TextsMeetThePartnersTheCollationCallsEqual) {
    ASSERT_EQ(sqlite3_exec(db_, "INSERT INTO t VALUES (9, 'a  ')", nullptr, nullptr, nullptr),
              SQLITE_OK);
    const auto join =
        Join(0, TableScan(), TableScan(), Binary(driver::kTokScEquals, ColumnRef(1), ColumnRef(3)));
    EXPECT_EQ(SortedRows(Translate(*join).sql), (Strings{"-7|a|-7|a", "-7|a|9|a  ", "3|c|3|c",
                                                         "5|b|5|b", "9|a  |-7|a", "9|a  |9|a  "}));
}

// A chain of joins is one join of all its tables, whose order SQLite chooses: under conditions
// that link t1 to t3, t3 to t4 and t4 to t2, the plan reads one table whole and finds each other
// one through the conditions (none is read whole inside the others, as the written order t1, t2,
// ... would make it for t2), and the chain is no subquery of its own.
TEST_F(DriverSqlJoin, AChainOfJoinsIsOneJoinInAnOrderSqliteChooses) {
    // Columns: t1 (0, 1), t2 (2, 3), t3 (4, 5), t4 (6, 7).
    auto chain = Join(0, Join(0, Join(0, TableScan(), TableScan(), nullptr), TableScan(), nullptr),
                      TableScan(), nullptr);
    auto filter = std::make_unique<RsNode>();
    filter->token = driver::kTokRsFilter;
    filter->condition =
        Binary(driver::kTokScAnd, Binary(driver::kTokScEquals, ColumnRef(0), ColumnRef(4)),
               Binary(driver::kTokScAnd, Binary(driver::kTokScEquals, ColumnRef(5), ColumnRef(7)),
                      Binary(driver::kTokScEquals, ColumnRef(7), ColumnRef(3))));
    filter->inputs.push_back(std::move(chain));
    const driver::Translation t = Translate(*filter);
    EXPECT_EQ(SortedRows(t.sql),
              (Strings{"-7|a|-7|a|-7|a|-7|a", "3|c|3|c|3|c|3|c", "5|b|5|b|5|b|5|b"}));
    EXPECT_EQ(t.sql.find("OFFSET"), std::string::npos) << t.sql;
    std::vector<std::string> plan = zdbtest::SqliteRowTexts(db_, "EXPLAIN QUERY PLAN " + t.sql);
    int scans = 0;
    for (const std::string &row : plan) scans += row.find("|SCAN ") != std::string::npos;
    EXPECT_EQ(scans, 1) << t.sql;
}

// The token form: type, condition or 40, left, right; a type outside 120..123 and a join cut off
// before its right input are malformed.
TEST_F(DriverSqlJoin, TheTokenFormIsReadWhole) {
    std::unique_ptr<RsNode> root;
    std::string why;
    TokenWriter w;
    w.token(driver::kTokRsJoin).token(driver::kTokJoinFull).token(driver::kTokNull);
    const std::string joined = w.take() + ScanTokens() + ScanTokens();
    ASSERT_EQ(driver::read_query_tree(joined, &root, &why), driver::TreeError::kNone) << why;
    EXPECT_EQ(root->join_type, 3);
    EXPECT_EQ(root->condition, nullptr);
    ASSERT_EQ(root->inputs.size(), 2u);

    for (size_t cut = 1; cut < joined.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(driver::read_query_tree(joined.substr(0, cut), &root, &why),
                  driver::TreeError::kMalformed);
    }
    TokenWriter bad;
    bad.token(driver::kTokRsJoin).token(124).token(driver::kTokNull);
    EXPECT_EQ(driver::read_query_tree(bad.take() + ScanTokens() + ScanTokens(), &root, &why),
              driver::TreeError::kMalformed);
}

// SQLite's plan of `sql` on `db`: the details of its EXPLAIN QUERY PLAN lines, joined by "; ".
std::string Plan(sqlite3 *db, const std::string &sql) {
    std::string plan;
    for (const std::string &line : zdbtest::SqliteRowTexts(db, "EXPLAIN QUERY PLAN " + sql))
        plan += line.substr(line.rfind('|') + 1) + "; ";
    return plan;
}

// The rows of `sql` on `db`, sorted, each "v|v|..." with a blob in hexadecimal digits and
// "NULL" for a NULL.
Strings RowsWithBlobsInHex(sqlite3 *db, const std::string &sql) {
    Strings rows;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return {std::string("<error ") + sqlite3_errmsg(db) + ">"};
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            if (i > 0) row += '|';
            const int type = sqlite3_column_type(st, i);
            if (type == SQLITE_NULL) {
                row += "NULL";
            } else if (type == SQLITE_BLOB) {
                const auto *b = static_cast<const unsigned char *>(sqlite3_column_blob(st, i));
                for (int j = 0; j < sqlite3_column_bytes(st, i); ++j) {
                    char hex[3];
                    std::snprintf(hex, sizeof hex, "%02X", b[j]);
                    row += hex;
                }
            } else {
                row += reinterpret_cast<const char *>(sqlite3_column_text(st, i));
            }
        }
        rows.push_back(row);
    }
    sqlite3_finalize(st);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The message of the step of `sql` on `db` that fails, "" when every row comes.
std::string StepFailure(sqlite3 *db, const std::string &sql) {
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return std::string("prepare: ") + sqlite3_errmsg(db);
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    const std::string message = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return message;
}

// An inner or left join of two tables read as stored joins the tables themselves: SQLite makes
// no copy of an input at each execution (it searches the inner table through an index, its own
// or one it makes for the join), and the rows are those of the join of the copies. A raw column
// (padded with zero bytes) and a column the table does not store read the same on both sides,
// and as NULLs on the null-extended side.
TEST_F(DriverSqlJoin, JoinsOfStoredColumnsJoinTheTablesThemselves) {
    ASSERT_EQ(
        sqlite3_exec(db_, "ALTER TABLE t ADD COLUMN r BLOB; UPDATE t SET r = x'41' WHERE n = 3",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    table_.columns.push_back({"r", driver::kValRaw, 1, 3, 2, {"r"}});
    table_.columns.push_back({"u", driver::kValInteger, 1, 4, 3, {}});
    const struct {
        int type;
        Strings rows;
    } cases[] = {
        {0, {"5|b|NULL|NULL|3|c|410000|NULL"}},
        {1,
         {"-7|a|NULL|NULL|NULL|NULL|NULL|NULL", "3|c|410000|NULL|NULL|NULL|NULL|NULL",
          "5|b|NULL|NULL|3|c|410000|NULL"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.type);
        // a.n = b.n + 2
        const auto join = Join(k.type, TableScan(), TableScan(),
                               Binary(driver::kTokScEquals, ColumnRef(0),
                                      Binary(driver::kTokVeAdd, ColumnRef(4), IntegerConst(2))));
        const driver::Translation t = Translate(*join);
        EXPECT_EQ(Plan(db_, t.sql).find("MATERIALIZE"), std::string::npos) << Plan(db_, t.sql);
        EXPECT_EQ(RowsWithBlobsInHex(db_, t.sql), k.rows) << t.sql;
    }
}

// An input that computes a value computes it for each of its rows before the join, as the
// library's own projection below a join does: 100 / n fails on the row whose n is 0, though the
// join's condition rejects that row before its value would be used.
TEST_F(DriverSqlJoin, AnInputThatComputesAValueComputesItForEveryRow) {
    ASSERT_EQ(sqlite3_exec(db_, "INSERT INTO t VALUES (0, 'z')", nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        // t a JOIN (SELECT 100 / n, n FROM t) b ON a.n = b.n AND a.n <> 0
        auto quotient = std::make_unique<RsNode>();
        quotient->token = driver::kTokRsProject;
        quotient->exprs.push_back(Binary(driver::kTokVeDivide, IntegerConst(100), ColumnRef(0)));
        quotient->exprs.push_back(ColumnRef(0));
        quotient->inputs.push_back(TableScan());
        const auto join =
            Join(type, TableScan(), std::move(quotient),
                 Binary(driver::kTokScAnd, Binary(driver::kTokScEquals, ColumnRef(0), ColumnRef(3)),
                        Binary(driver::kTokScNotEquals, ColumnRef(0), IntegerConst(0))));
        EXPECT_NE(StepFailure(db_, Translate(*join).sql).find("division by zero"),
                  std::string::npos);
    }
}

// A join as the right input of another keeps the subqueries of the left input before it:
// u JOIN (t JOIN t ON t.n = t.n) ON 1 reads u on the left, and each of its rows meets the three
// pairs of t.
TEST_F(DriverSqlJoin, AJoinOnTheRightKeepsTheLeftInputsSubquery) {
    ASSERT_EQ(sqlite3_exec(db_, "CREATE TABLE u (n INTEGER, s TEXT); INSERT INTO u VALUES (1, 'x')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    driver::ScanTable u = table_;
    u.sqlite_name = "u";
    auto left = TableScan();
    left->table = "u";
    const auto join = Join(
        0, std::move(left),
        Join(0, TableScan(), TableScan(), Binary(driver::kTokScEquals, ColumnRef(0), ColumnRef(2))),
        nullptr);
    driver::Translation t;
    std::string why;
    const auto resolve = [&](const RsNode &scan) { return scan.table == "u" ? &u : &table_; };
    ASSERT_EQ(driver::translate_query(*join, resolve, {}, &t, &why), driver::TreeError::kNone)
        << why;
    EXPECT_EQ(SortedRows(t.sql), (Strings{"1|x|-7|a|-7|a", "1|x|3|c|3|c", "1|x|5|b|5|b"})) << t.sql;
}

}  // namespace
