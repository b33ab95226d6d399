// The driver's translation of a join (306): the token form read into a tree (join type, condition
// or token 40, two inputs; cut-off and unknown forms refused as malformed), and the SQL it becomes
// giving the rows of each join type on an SQLite database with the driver's functions, the
// columns the left input's followed by the right input's with their types.
#include <gtest/gtest.h>
#include <sqlite3.h>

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

}  // namespace
