// The hints row source (gone after optimisation, its hints handed down and pushed into the
// tables) and the clear/unref row source (NULLs of named columns replaced by empty values).
#include <gtest/gtest.h>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SQLRSClearUnref.h"
#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSHints.h"
#include "sql_rs_support.h"
#include "support/khu_root.h"

using namespace rstest;

namespace {

class SqlRsHints : public zdbtest::KhuTest {
  protected:
    Seen seen;
};

const Value NS = Value::Null(ZSQL_STRING);

}  // namespace

TEST_F(SqlRsHints, HintsReachTheTableAndTheNodeLeavesTheTree) {
    Table *table = new Table({IntColumn("a")}, {{1}, {2}}, Accepts(), &seen);
    SQLHints hints;
    hints.SetBufferSize(500);
    SQLRowSource *tree =
        new SQLRSHints(hints, new SQLRSFilter(table, Cmp(Col(table, 0), 3, Int(1))));
    EXPECT_EQ(Rows(tree), std::vector<std::string>{"2"});
    ASSERT_NE(dynamic_cast<SQLRSFilter *>(tree), nullptr);  // no SQLRSHints above the filter
    EXPECT_EQ(seen.bufferSize, 500);                        // through PushHints
    EXPECT_EQ(seen.pushedHintSizes, std::vector<int>{500});
    EXPECT_EQ(seen.pushDownBufferSize, 500);
    delete tree;
}

TEST_F(SqlRsHints, InnerHintsAddOrderedButNotTheirBufferSize) {
    Table *table = new Table({IntColumn("a")}, {{1}}, Accepts(), &seen);
    SQLHints outer, inner;
    outer.SetBufferSize(100);
    inner.SetBufferSize(500);
    inner.SetOrdered();
    SQLRowSource *tree = new SQLRSHints(outer, new SQLRSHints(inner, table));
    tree = tree->Optimize();
    EXPECT_EQ(tree, table);
    // PushDown below the inner node: the outer hints plus ordered; the buffer size stays 100.
    EXPECT_EQ(seen.pushDownHintFlags, SQL_HINT_BUFFER_SIZE | SQL_HINT_ORDERED);
    EXPECT_EQ(seen.pushDownBufferSize, 100);
    // Each node pushes its own hints: the inner ones first.
    EXPECT_EQ(seen.pushedHintSizes, (std::vector<int>{500, 100}));
    delete tree;
}

TEST_F(SqlRsHints, ClearUnrefWithoutOperationsPassesRowsUnchanged) {
    Table *table =
        new Table({IntColumn("a"), TextColumn("b", 3)},
                  {{1, Value::Str("x")}, {Value::Null(ZSQL_INTEGER), NS}}, Accepts(), &seen);
    SQLRowSource *tree = new SQLRSClearUnref(table, new SQLRSClearUnref::OperationList(), '*');
    EXPECT_EQ(Rows(tree), (std::vector<std::string>{"1,'x'", "NULL,NULL"}));
    EXPECT_NE(dynamic_cast<SQLRSClearUnref *>(tree), nullptr);  // it stays on top
    EXPECT_EQ(tree->GetValueStoreAddr(1), table->GetValueStoreAddr(1));
    delete tree;
}

TEST_F(SqlRsHints, ClearUnrefFillsNullsOfNamedColumns) {
    auto op = [](std::vector<int> ids, int mode, SQLRSSCValueExpr *fk = nullptr) {
        auto *list = new intList();
        for (int id : ids) list->Append(id);
        List<SQLRSSCValueExpr *> *keys = nullptr;
        if (fk != nullptr) {
            keys = new List<SQLRSSCValueExpr *>();
            keys->Append(fk);
        }
        return new SQLRSClearUnref::SQLRSClearUnrefOp(list, mode, keys);
    };
    struct Case {
        int mode;
        char fill;
        std::vector<std::string> rows;
    } cases[] = {
        // Columns: a INTEGER (named), b STRING(5) (named), c STRING(2) (not named), k the key.
        {0, '*', {"0,'     ',NULL,'  '", "7,'abc',NULL,'k1'"}},
        {1, '*', {"0,'*****',NULL,'  '", "7,'abc',NULL,'k1'"}},
        {1, '#', {"0,'#####',NULL,'  '", "7,'abc',NULL,'k1'"}},
        // A NUL fill character (an empty setting) fills with the default "*".
        {1, '\0', {"0,'*****',NULL,'  '", "7,'abc',NULL,'k1'"}},
        // ClearUnref: a blank key gives blanks, a key with a value the fill character.
        {2, '*', {"0,'     ',NULL,'  '", "7,'abc',NULL,'k1'"}},
    };
    for (const Case &c : cases) {
        Table *table =
            new Table({IntColumn("a"), TextColumn("b", 5), TextColumn("c", 2), TextColumn("k", 2)},
                      {{Value::Null(ZSQL_INTEGER), NS, NS, Value::Str("  ")},
                       {7, Value::Str("abc"), NS, Value::Str("k1")}},
                      Accepts(), &seen);
        auto *ops = new SQLRSClearUnref::OperationList();
        ops->Append(op({0, 1}, c.mode, c.mode == 2 ? Col(table, 3) : nullptr));
        SQLRowSource *tree = new SQLRSClearUnref(table, ops, c.fill);
        EXPECT_EQ(Rows(tree), c.rows) << c.mode << c.fill;
        delete tree;
    }

    // ClearUnref with a key that has a value but NULL referenced columns: the fill character.
    Table *table = new Table({TextColumn("b", 3), TextColumn("k", 2)},
                             {{NS, Value::Str("k1")}, {NS, Value::Str("  ")}}, Accepts(), &seen);
    auto *ops = new SQLRSClearUnref::OperationList();
    ops->Append(op({0}, 2, Col(table, 1)));
    SQLRowSource *tree = new SQLRSClearUnref(table, ops, '*');
    EXPECT_EQ(Rows(tree), (std::vector<std::string>{"'***','k1'", "'   ','  '"}));
    delete tree;
}

TEST_F(SqlRsHints, ClearUnrefCannotBeCloned) {
    Table *table = new Table({IntColumn("a")}, {}, Accepts(), &seen);
    SQLRowSource *tree = new SQLRSClearUnref(table, new SQLRSClearUnref::OperationList(), '*');
    try {
        tree->Clone(nullptr);
        FAIL() << "cloned";
    } catch (const SQLException &e) {
        EXPECT_STREQ(e.SqlState(), "QP000");
        EXPECT_EQ(e.NativeError(), 215);
        EXPECT_STREQ(e.MessageText().Text(), "Unexpected message SQLRSClearUnref::DoClone");
    }
    delete tree;
}
