// The driver's translation of a constant left outer join (305): the token form (condition, one
// input; cut-off forms refused as malformed) and the SQL it becomes, FROM (SELECT 1) LEFT JOIN the
// input ON the condition: every input row that satisfies the condition, or one row of NULLs when
// none does, also as the inner input of a join.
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

namespace {

using driver::RsNode;
using driver::SqlNode;
using driver::TokenWriter;
using zdbtest::Binary;
using zdbtest::ColumnRef;
using zdbtest::IntegerConst;
using zdbtest::TableScan;
using Strings = std::vector<std::string>;

std::unique_ptr<RsNode> ConstJoin(std::unique_ptr<RsNode> input,
                                  std::unique_ptr<SqlNode> condition) {
    auto j = std::make_unique<RsNode>();
    j->token = driver::kTokRsConstLeftOuterJoin;
    j->condition = std::move(condition);
    j->inputs.push_back(std::move(input));
    return j;
}

class DriverSqlConstJoin : public zdbtest::DriverSqlTableTest {};

// Table t holds (-7, a), (5, b), (3, c).
TEST_F(DriverSqlConstJoin, GivesTheMatchingRowsOrOneRowOfNulls) {
    const struct {
        int op;
        int value;
        Strings rows;
    } cases[] = {
        {driver::kTokScEquals, 5, {"5|b"}},
        {driver::kTokScEquals, 99, {"NULL|NULL"}},
        {driver::kTokScGreaterThan, 0, {"3|c", "5|b"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const auto node = ConstJoin(
            TableScan(), Binary(static_cast<uint16_t>(c.op), ColumnRef(0), IntegerConst(c.value)));
        const driver::Translation t = Translate(*node);
        EXPECT_EQ(SortedRows(t.sql), c.rows) << t.sql;
        ASSERT_EQ(t.columns.size(), 2u);
        EXPECT_EQ(t.columns[0].type, driver::kValInteger);
        EXPECT_EQ(t.columns[1].type, driver::kValString);
    }
    // As the inner input of a join: each outer row meets the one row of NULLs.
    auto join = std::make_unique<RsNode>();
    join->token = driver::kTokRsJoin;
    join->inputs.push_back(TableScan());
    join->inputs.push_back(
        ConstJoin(TableScan(), Binary(driver::kTokScEquals, ColumnRef(0), IntegerConst(99))));
    EXPECT_EQ(SortedRows(Translate(*join).sql),
              (Strings{"-7|a|NULL|NULL", "3|c|NULL|NULL", "5|b|NULL|NULL"}));
    // The left input a scan over a subquery of its own, the right a constant join over another:
    // each reads its own rows.
    auto sorted = std::make_unique<RsNode>();
    sorted->token = driver::kTokRsFilter;
    sorted->condition = Binary(driver::kTokScGreaterThan, ColumnRef(0), IntegerConst(0));
    sorted->inputs.push_back(TableScan());
    auto twice = std::make_unique<RsNode>();
    twice->token = driver::kTokRsJoin;
    twice->inputs.push_back(std::move(sorted));
    twice->inputs.push_back(
        ConstJoin(TableScan(), Binary(driver::kTokScEquals, ColumnRef(0), IntegerConst(-7))));
    EXPECT_EQ(SortedRows(Translate(*twice).sql), (Strings{"3|c|-7|a", "5|b|-7|a"}));
}

// The token form: 305, the condition, the input; every shorter prefix is malformed.
TEST_F(DriverSqlConstJoin, TheTokenFormIsReadWhole) {
    const std::string tokens = TokenWriter()
                                   .token(driver::kTokRsConstLeftOuterJoin)
                                   .token(driver::kTokScEquals)
                                   .bs2(1)
                                   .token(driver::kTokVeColRef)
                                   .bs2(0)
                                   .bs2(0)
                                   .token(driver::kTokVeIntegerConst)
                                   .bs4(5)
                                   .token(driver::kTokRsTable)
                                   .memory(std::string("t       "))
                                   .bs2(1)
                                   .token(driver::kTokNoIndexHints)
                                   .bytes();
    std::unique_ptr<RsNode> root;
    std::string why;
    ASSERT_EQ(driver::read_query_tree(tokens, &root, &why), driver::TreeError::kNone) << why;
    EXPECT_EQ(root->token, driver::kTokRsConstLeftOuterJoin);
    ASSERT_NE(root->condition, nullptr);
    ASSERT_EQ(root->inputs.size(), 1u);
    EXPECT_EQ(SortedRows(Translate(*root).sql), (Strings{"5|b"}));
    for (size_t cut = 1; cut < tokens.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(driver::read_query_tree(tokens.substr(0, cut), &root, &why),
                  driver::TreeError::kMalformed);
    }
}

}  // namespace
