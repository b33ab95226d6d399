// The union and prepared-set row sources over in-memory tables: concatenation and duplicate
// removal, the row limit and skipping in each mode, the merge of sorted inputs with one NULL
// placement, the conversion of the inputs' values to the union's columns, re-execution, and the
// prepared set's skipping before and after its first Fetch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/lib/sql/RowSource/SQLRSPrepare.h"
#include "db/lib/sql/RowSource/SQLRSSort.h"
#include "db/lib/sql/RowSource/SQLRSUnion.h"
#include "db/lib/sql/VTNode/SQLVTUnion.h"
#include "sql_rs_support.h"

namespace {

using namespace rstest;
using sqlfake::Value;

Table *Ints(std::vector<Row> rows, Seen *seen, Accepts accepts = {}) {
    return new Table({IntColumn("a")}, std::move(rows), accepts, seen);
}

// Prepares and executes `tree`, then fetches rows as text after `skip` rows skipped; the limit
// is set before Exec.
std::vector<std::string> RunTree(SQLRowSource *tree, int maxRows = -1, int skip = 0) {
    SQLRSPrepareContext context;
    tree->Prepare(&context);
    tree->SetMaxRows(maxRows);
    tree->Exec();
    std::vector<std::string> rows;
    if (skip > 0) rows.push_back("skipped " + std::to_string(tree->SkipRows(skip)));
    while (tree->Fetch()) {
        std::string row;
        for (int c = 0; c < tree->GetNumCols(); ++c)
            row += (c ? "," : "") + Show(*tree->GetValueStoreAddr(c));
        rows.push_back(row);
    }
    tree->Break();
    return rows;
}

TEST(SqlRSUnion, ConcatenatesOrDropsDuplicatesAndSkips) {
    struct Case {
        int all;
        int maxRows;
        int skip;
        std::vector<std::string> rows;
    };
    // Left (1),(1),(3); right (1),(1),(2).
    const Case cases[] = {
        {1, -1, 0, {"1", "1", "3", "1", "1", "2"}},
        {0, -1, 0, {"1", "3", "2"}},
        // A limit counts delivered rows: a UNION must not stop the right input at its first two
        // rows, which are duplicates.
        {0, 3, 0, {"1", "3", "2"}},
        {0, 2, 0, {"1", "3"}},
        {1, 4, 0, {"1", "1", "3", "1"}},
        // Skipping: through the left input into the right one with ALL; by delivered rows
        // without it.
        {1, -1, 4, {"skipped 4", "1", "2"}},
        {1, -1, 9, {"skipped 6"}},
        {0, -1, 2, {"skipped 2", "2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("all " + std::to_string(c.all) + " limit " + std::to_string(c.maxRows) +
                     " skip " + std::to_string(c.skip));
        Seen seen;
        SQLRSUnion u(Ints({{1}, {1}, {3}}, &seen), Ints({{1}, {1}, {2}}, &seen), c.all);
        EXPECT_EQ(RunTree(&u, c.maxRows, c.skip), c.rows);
        // Executed again, the union delivers the same rows.
        EXPECT_EQ(RunTree(&u, c.maxRows, c.skip), c.rows);
    }
}

TEST(SqlRSUnion, MergesSortedInputsWithOneNullPlacement) {
    for (int descending : {0, 1}) {
        SCOPED_TRACE(descending ? "descending" : "ascending");
        Seen left, right;
        auto *u = new SQLRSUnion(
            Ints({{5}, {Value::Null(ZSQL_INTEGER)}, {1}}, &left, Accepts{false, true}),
            Ints({{4}, {2}, {Value::Null(ZSQL_INTEGER)}, {6}}, &right), 1);
        SQLRowSource *tree = new SQLRSSort(u, Keys({{0, -1, descending}}), 1);
        tree = tree->Optimize();
        // The sort went into the union, which merges.
        ASSERT_EQ(std::string(tree->ClassName()), "SQLRSUnion");
        EXPECT_TRUE(static_cast<SQLRSUnion *>(tree)->IsMerging());
        EXPECT_EQ(left.sortsTaken, 1);
        const std::vector<std::string> expected =
            descending ? std::vector<std::string>{"NULL", "NULL", "6", "5", "4", "2", "1"}
                       : std::vector<std::string>{"1", "2", "4", "5", "6", "NULL", "NULL"};
        EXPECT_EQ(RunTree(tree), expected);
        delete tree;
    }
}

// Merging on a data language's element: an array without that element (a one-language value
// against the key's second language) takes the NULL placement, as a NULL element does. One row
// per input, so that only the merge orders them.
TEST(SqlRSUnion, AnElementOutsideTheArrayMergesAsANull) {
    auto ml = [](std::vector<std::string> texts, int nullElement = -1) {
        return std::vector<Row>{{Value::ML(std::move(texts), nullElement)}};
    };
    struct Case {
        std::vector<Row> left, right;
        int descending;
        std::vector<std::string> rows;  // the union's column has two elements of four bytes
    } cases[] = {
        {ml({"a"}), ml({"c", "y"}), 0, {"['c   ','y   ']", "['a   ',NULL]"}},
        {ml({"a"}), ml({"c", "y"}), 1, {"['a   ',NULL]", "['c   ','y   ']"}},
        {ml({"c", "y"}), ml({"a"}), 0, {"['c   ','y   ']", "['a   ',NULL]"}},
        {ml({"c", "y"}), ml({"a"}), 1, {"['a   ',NULL]", "['c   ','y   ']"}},
        // Outside against NULL: equal, the left row first.
        {ml({"b"}), ml({"a", "x"}, 1), 0, {"['b   ',NULL]", "['a   ',NULL]"}},
        {ml({"a", "x"}, 1), ml({"b"}), 1, {"['a   ',NULL]", "['b   ',NULL]"}},
    };
    for (const Case &c : cases) {
        Seen left, right;
        auto column = [] { return SQLColumnDescriptor("m", ZSQL_ML_STRING, 4, 0, 3, 2, 2); };
        auto *u = new SQLRSUnion(new Table({column()}, c.left, Accepts{false, true}, &left),
                                 new Table({column()}, c.right, Accepts{false, true}, &right), 1);
        SQLRowSource *tree = new SQLRSSort(u, Keys({{0, 1, c.descending}}), 1);
        tree = tree->Optimize();
        ASSERT_EQ(std::string(tree->ClassName()), "SQLRSUnion");
        ASSERT_TRUE(static_cast<SQLRSUnion *>(tree)->IsMerging());
        EXPECT_EQ(RunTree(tree), c.rows) << c.rows[0] << " descending " << c.descending;
        delete tree;
    }
}

TEST(SqlRSUnion, ValuesTakeTheUnionsColumns) {
    Seen seen;
    SQLRSUnion u(
        new Table({IntColumn("n"), TextColumn("t", 3)}, {{1, Value::Str("ab")}}, {}, &seen),
        new Table({SQLColumnDescriptor("r", ZSQL_REAL, 8, 0, 1, 1, 1), TextColumn("u", 10)},
                  {{Value::Real(2.5), Value::Str("abcdefgh")}}, {}, &seen),
        1);
    EXPECT_EQ(u.GetColumnDescriptor(0)->GetType(), ZSQL_REAL);
    EXPECT_EQ(u.GetColumnDescriptor(1)->GetLength(), 10);
    EXPECT_EQ(u.GetColumnDescriptor(0)->GetNullability(), 2);
    // The INTEGER arrives as a REAL; the short text is padded to the longer column.
    EXPECT_EQ(RunTree(&u),
              (std::vector<std::string>{"1.000000,'ab        '", "2.500000,'abcdefgh  '"}));
}

// The analysis and the row source describe a union's column by one rule, whichever side brings
// what: a multi-language column keeps its languages (its depth) when it is united with a
// one-language text on either side, a text's multibyte flag and kind come from either side, an
// unknown length wins, nullability merges.
TEST(SqlRSUnion, TheAnalysisAndTheRowSourceDescribeTheColumnAlike) {
    const SQLColumnDescriptor text("t", ZSQL_STRING, 10, 0, 1, 1, 1);
    const SQLColumnDescriptor wideText("t", ZSQL_STRING, 20, 1, 3, 2, 1);
    const SQLColumnDescriptor unknownText("u", ZSQL_STRING, -1, 0, 1, 4, 1);
    const SQLColumnDescriptor languages("m", ZSQL_ML_STRING, 8, 0, 1, 1, 3);
    const SQLColumnDescriptor integer("n", ZSQL_INTEGER, 4, 0, 2, 1, 1);
    const SQLColumnDescriptor real("r", ZSQL_REAL, 8, 0, 1, 2, 1);
    const struct {
        const char *what;
        SQLColumnDescriptor left, right;
        int type, length, multibyte, kind, nullability, depth;
    } cases[] = {
        {"text with languages", text, languages, ZSQL_ML_STRING, 10, 0, 1, 1, 3},
        {"languages with text", languages, text, ZSQL_ML_STRING, 10, 0, 1, 1, 3},
        {"texts", text, wideText, ZSQL_STRING, 20, 1, 3, 2, 1},
        {"unknown length", wideText, unknownText, ZSQL_STRING, -1, 1, 3, 2, 1},
        {"numbers", integer, real, ZSQL_REAL, 8, 0, 1, 2, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const SQLColumnDescriptor analysed = SQLVTUnionColumn(c.left, c.right, 1, 1);
        Seen seen;
        SQLRSUnion u(new Table({c.left}, {}, {}, &seen), new Table({c.right}, {}, {}, &seen), 1);
        const SQLColumnDescriptor &run = *u.GetColumnDescriptor(0);
        for (const SQLColumnDescriptor *d : {&analysed, &run}) {
            EXPECT_EQ(d->GetType(), c.type);
            EXPECT_EQ(d->GetLength(), c.length);
            EXPECT_EQ(d->IsMultibyte(), c.multibyte);
            EXPECT_EQ(d->GetKind(), c.kind);
            EXPECT_EQ(d->GetNullability(), c.nullability);
            EXPECT_EQ(d->GetDepth(), c.depth);
        }
    }
}

TEST(SqlRSPrepare, StoresTheRowsAndSkipsBeforeOrAfterTheFirstFetch) {
    struct Case {
        int fetchFirst;  // rows fetched before SkipRows(2)
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        // Before the first Fetch the child skips; rows 3, 4 and 5 follow.
        {0, {"skipped 2", "3", "4", "5"}},
        // After it, the next two stored rows are dropped: the fourth row follows.
        {1, {"1", "skipped 2", "4", "5"}},
        {4, {"1", "2", "3", "4", "skipped 1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fetchFirst);
        Seen seen;
        Table *child = Ints({{1}, {2}, {3}, {4}, {5}}, &seen);
        SQLRSPrepare prepare(child);
        SQLRSPrepareContext context;
        prepare.Prepare(&context);
        for (int run = 0; run < 2; ++run) {
            prepare.Exec();
            std::vector<std::string> rows;
            for (int i = 0; i < c.fetchFirst && prepare.Fetch(); ++i)
                rows.push_back(Show(*prepare.GetValueStoreAddr(0)));
            rows.push_back("skipped " + std::to_string(prepare.SkipRows(2)));
            while (prepare.Fetch()) rows.push_back(Show(*prepare.GetValueStoreAddr(0)));
            EXPECT_EQ(rows, c.rows);
            prepare.Break();
        }
        EXPECT_EQ(child->execs, 2);
    }
    Seen seen;
    SQLRSPrepare empty(Ints({}, &seen));
    EXPECT_EQ(RunTree(&empty), std::vector<std::string>{});
}

}  // namespace
