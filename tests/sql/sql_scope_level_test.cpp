// The five kinds of scope level over tables of the sample dictionary: table levels (qualifiers,
// combined columns, ANSI mode, column ranges), pair levels (id shifts), derived-table levels
// (hidden combined columns), grouping levels (grouping columns and set functions in either order)
// and column levels (duplicate entries, combined columns of the source), and the stops of the
// operations a level does not support.
//
// Orders (tccom002): order 0, line 1, cust 2, raw 3, memo 4, opts 5, qty 6, rcd_utc 7; combined
// ordln = (order, line), _index1 = (order, line), _index2 = (cust, order).
// Customers (tccom001): code 0, name 1, nums 2, descr 3, created 4, rcd_utc 5, amount 6,
// status 7; _index1 = (code), _index2 = (name, code).
// Order notes (tccom003): order 0, line 1, note 2, cust 3, rcd_utc 4; ordref and _index1 =
// (order, line).
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/VTNode/SQLVTColumnScopeLevel.h"
#include "db/lib/sql/VTNode/SQLVTDerivedTableScopeLevel.h"
#include "db/lib/sql/VTNode/SQLVTGroupScopeLevel.h"
#include "db/lib/sql/VTNode/SQLVTPairScopeLevel.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTNode/SQLVTTableScopeLevel.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "sql_value_support.h"
#include "support/dd_fixture.h"

namespace {

// The defaults describe a body that threw nothing: empty strings and position -1. Position 0 is a
// real value that a test below expects, so it could not serve as the mark for "none".
struct Raised {
    bool thrown = false;
    std::string state, text;
    int position = -1;
};

// Runs the body and turns a syntax error into a plain record that can be compared field by field.
// Another exception type is not caught here and leaves through the calling test, which then fails.
template <class Body>
Raised Catch(Body body) {
    Raised r;
    try {
        body();
    } catch (const SQLExSyntaxError &e) {
        // The braces fill the members in their declaration order, so state and text, both strings,
        // must not be swapped in the struct.
        r = {true, e.SqlState(), e.MessageText().Text(), e.Position()};
    }
    return r;
}

// The body is captured by reference, so it can use the test's own levels and info records. The
// error position is not compared; a test that cares about it calls Catch itself. If nothing is
// thrown, state and text stay empty and those comparisons fail as well, while the test continues.
#define EXPECT_RAISES(body, sqlState, message) \
    do {                                       \
        Raised raised_ = Catch([&] { body; }); \
        EXPECT_TRUE(raised_.thrown) << #body;  \
        EXPECT_EQ(raised_.state, sqlState);    \
        EXPECT_EQ(raised_.text, message);      \
    } while (0)

// Gives the null argument reference that stands for COUNT(*) in these tests. The object is created
// on the first call and kept on the heap for the rest of the process, so the returned reference
// stays valid wherever it is held.
const SQLVTSCValueExprRefPtr &NoArgument() {
    static SQLVTSCValueExprRefPtr *none = new SQLVTSCValueExprRefPtr();
    return *none;
}

// Copies the part ids in part order, so comparing the vectors also checks the order: (cust, order)
// must give {2, 0} and not {0, 2}.
std::vector<int> Parts(const SQLVTColumnInfo &info) {
    std::vector<int> parts;
    for (int i = 0; i < info.PartCount(); ++i) parts.push_back(info.PartId(i));
    return parts;
}

// A grouping node as the grouping level sees it: grouping columns by input id, output columns in
// registration order (equal registrations share one), a descriptor per output column.
class FakeGroup : public SQLVTGroupRegistry {
  public:
    // The ids are column ids of the input level. With both defaults the object acts for a query
    // without GROUP BY, which becomes grouped only when a level calls SetGrouped().
    explicit FakeGroup(std::vector<int> groupColumns = {}, int grouped = 0)
        : grouped_(grouped), groupColumns_(std::move(groupColumns)) {}

    int IsGrouped() override { return grouped_; }
    void SetGrouped() override { grouped_ = 1; }
    int HasGroupColumn(int columnId) override {
        for (int c : groupColumns_)
            if (c == columnId) return 1;
        return 0;
    }
    int AddGroupColumnSpec(int columnId) override { return Add(0, columnId, "g"); }
    // Registers under 2 without an argument and under 1 with one, while 0 is left for grouping
    // columns. The argument itself is not part of the key, so two functions of one kind over
    // different arguments would share an output column. Kind 4 without argument becomes the pair
    // (2, 4) with the descriptor name "f4".
    int AddSetFunctionSpec(const SQLVTSCValueExprRefPtr &argument, int kind) override {
        return Add(argument.IsNull() ? 2 : 1, kind, "f");
    }
    // The position is not checked: it must be one that an Add call has returned, from 0 to
    // GetNumCols() - 1.
    const SQLColumnDescriptor *GetColumnDescriptor(int position) override {
        return &descriptors_[static_cast<size_t>(position)];
    }
    int GetNumCols() override { return static_cast<int>(specs_.size()); }

  private:
    // Returns the position of an equal registration or appends a new one. Registering grouping
    // columns 2, 0 and 2 again gives positions 0, 1 and 0, with descriptors named "g2" and "g0".
    // The name carries the input id, which lets a test tell which input column an output position
    // stands for.
    int Add(int kind, int value, const char *prefix) {
        for (size_t i = 0; i < specs_.size(); ++i)
            if (specs_[i].first == kind && specs_[i].second == value) return static_cast<int>(i);
        // Both containers grow together, so one index addresses the registration and its
        // descriptor. Appending to only one of them would make GetColumnDescriptor answer for the
        // wrong column.
        specs_.emplace_back(kind, value);
        std::string name = prefix + std::to_string(value);
        // The descriptor gets a duplicate of the name because the local string ends with this
        // call.
        descriptors_.emplace_back(SQLStrDup(name.c_str()), ZSQL_INTEGER, 4, 0, 1, 1, 1, true);
        return static_cast<int>(specs_.size()) - 1;
    }

    int grouped_;
    std::vector<int> groupColumns_;
    // Pairs of registration kind and value, where the value is an input column id for kind 0 and a
    // set function kind otherwise.
    std::vector<std::pair<int, int>> specs_;
    // A deque keeps its elements in place when it grows at the end. Levels may therefore hold a
    // descriptor pointer across later registrations, which a vector would not allow.
    std::deque<SQLColumnDescriptor> descriptors_;
};

class SqlScopeLevel : public ::testing::Test {
  protected:
    // Runs before each test body, so the sample dictionary call comes before any table is
    // constructed from it.
    void SetUp() override { zdbtest::dd_sample_dictionary(); }

    // The fixture owns the table and hands out a plain pointer. Growth of the vector moves only
    // the owning pointers, and the fixture outlives the levels declared in a test body, so the
    // tables are still there when those levels are destroyed. A null alias leaves the table known
    // by its own name.
    SQLVTTable *Table(const char *name, const char *alias) {
        tables_.push_back(std::make_unique<SQLVTTable>(SQLStrDup(name), SQLStrDup(alias)));
        return tables_.back().get();
    }
    // Builds a table level whose column ids run on from table to table. For orders and order notes
    // the first ids are 0 and 8, so note, column 2 of its table, becomes 10. The caller takes the
    // new level over, either in a smart pointer or by passing it to an enclosing level.
    static SQLVTTableScopeLevel *Level(const std::vector<SQLVTTable *> &tables,
                                       int combinedAllowed = 1) {
        auto *level = new SQLVTTableScopeLevel(combinedAllowed);
        int first = 0;
        for (SQLVTTable *t : tables) {
            // Action 0 and a null reference mean that the table has no treatment for unreferenced
            // rows.
            level->AddTable(SQLVTTableInfo(t, first, 0, SQLVTUnrefSpecRefPtr()));
            first += t->GetNumCols();
        }
        return level;
    }
    // A select-list entry projecting column `name` of `table` from source position `source`.
    static SQLVTColumnScopeEntry Projected(SQLVTTable *table, const char *name, int source) {
        int index = table->GetSchema()->FindColumn(name);
        // A misspelled column name in a test ends here with a clear message, before the negative
        // index reaches the descriptor lookup below.
        if (index < 0) throw std::logic_error(std::string("no column ") + name);
        return SQLVTColumnScopeEntry(
            table->GetCorrelationName(), *table->GetColumnDescriptor(index), source,
            &table->GetCompnrSet(), table, table->GetColumnDescriptor(index)->GetName(), 0,
            SQLVTUnrefSpecRefPtr());
    }
    static SQLVTColumnScopeEntry Computed(const char *name) {
        // A computed item has no table and an empty correlation name, so a qualified lookup does
        // not find it. Source position -1 keeps it out of the id map.
        return SQLVTColumnScopeEntry("", SQLColumnDescriptor(name, ZSQL_INTEGER, 2), -1, nullptr,
                                     nullptr, nullptr, 0, SQLVTUnrefSpecRefPtr());
    }
    // A column level over `source` (owned) with the entries; idMap from their source positions.
    static SQLVTColumnScopeLevel *Columns(const std::vector<SQLVTColumnScopeEntry> &entries,
                                          SQLVTScopeLevel *source = nullptr) {
        auto *columns = new Array<SQLVTColumnScopeEntry>();
        for (const SQLVTColumnScopeEntry &e : entries) columns->Append(e);
        // The map goes from a source position to a select-list position. Without a source it stays
        // null, and the column level then has no combined columns to offer.
        Array<int32_t> *idMap = nullptr;
        if (source != nullptr) {
            idMap = new Array<int32_t>();
            // Every source column starts as not projected. The array must have its full length
            // before the next loop sets single elements by index. For the entries line (1), x (-1)
            // and order (0), element 0 becomes 2, element 1 becomes 0 and the rest stay -1. If a
            // source column is projected twice, the later entry stays in the map.
            for (int i = 0; i < source->GetNumCols(); ++i) idMap->Append(-1);
            for (int i = 0; i < columns->Count(); ++i)
                if ((*columns)[i].sourcePosition >= 0) idMap->Set((*columns)[i].sourcePosition, i);
        }
        return new SQLVTColumnScopeLevel(columns, source, idMap);
    }

    // Keeps every table made by Table() alive until the fixture is destroyed, after the test body
    // and its local levels have gone.
    std::vector<std::unique_ptr<SQLVTTable>> tables_;
};

// ---- table level -------------------------------------------------------------------------------

TEST_F(SqlScopeLevel, TableLevelQualifiersAliasesAndCombinedColumns) {
    // Orders occupy ids 0 to 7 and order notes 8 to 12, which gives the 13 columns expected below.
    // The second table has no alias and so answers to its dictionary name.
    SQLVTTable *o = Table("tccom002", "o");
    SQLVTTable *n = Table("tccom003", nullptr);
    std::unique_ptr<SQLVTTableScopeLevel> level(Level({o, n}));
    EXPECT_EQ(level->GetNumCols(), 13);
    EXPECT_EQ(level->GetNumTables(), 2);

    // An empty parts list marks an expected plain column, compared by columnId. For a combined
    // column the parts are compared, and the columnId of 0 in its row is only a filler.
    struct Case {
        const char *qualifier, *name;
        int found;
        SQLVTTable *table;
        int columnId;
        std::vector<int> parts;
    } cases[] = {
        {nullptr, "raw", 1, o, 3, {}},
        {nullptr, "note", 1, n, 10, {}},
        {"o", "cust", 1, o, 2, {}},
        {"tccom003", "cust", 1, n, 11, {}},
        {"tccom002", "cust", 0, nullptr, 0, {}},  // the alias hides the table's name
        {nullptr, "ordln", 1, o, 0, {0, 1}},
        {nullptr, "ordref", 1, n, 0, {8, 9}},
        {"o", "_index2", 1, o, 0, {2, 0}},
        {"tccom003", "_index1", 1, n, 0, {8, 9}},
        {nullptr, "Raw", 0, nullptr, 0, {}},  // exact comparison
        {"o", "note", 0, nullptr, 0, {}},
    };
    for (const Case &k : cases) {
        // The qualifier may be null, which must not be used to construct a string, so the trace
        // shows "-" in its place.
        SCOPED_TRACE(std::string(k.qualifier ? k.qualifier : "-") + "." + k.name);
        SQLVTColumnInfo info;
        ASSERT_EQ(level->GetColumnInfo(k.qualifier, k.name, &info), k.found);
        // After a failed lookup only the return value is checked; the row's table and ids are
        // fillers.
        if (!k.found) continue;
        EXPECT_EQ(info.table, k.table);
        EXPECT_EQ(info.isTableColumn, 1);
        EXPECT_EQ(info.isCombined, k.parts.empty() ? 0 : 1);
        if (k.parts.empty()) {
            EXPECT_EQ(info.columnId, k.columnId);
        } else {
            EXPECT_EQ(Parts(info), k.parts);
        }
    }

    // Unqualified names two tables answer.
    SQLVTColumnInfo info;
    // Both tables have cust, with ids 2 and 11. Without a qualifier the level raises an error
    // where it could have taken the first match.
    EXPECT_RAISES(level->GetColumnInfo(nullptr, "cust", &info), "42I02",
                  "Ambiguous column reference 'cust'");
    EXPECT_RAISES(level->GetColumnInfo(nullptr, "_index1", &info), "42I02",
                  "Ambiguous column reference '_index1'");
    EXPECT_RAISES(level->GetCombinedColumnInfo(nullptr, "_index1", &info), "42I02",
                  "Ambiguous column reference '_index1'");
    // The combined lookup does not consider plain columns, so cust, ambiguous a moment ago, is
    // simply not found here.
    EXPECT_EQ(level->GetCombinedColumnInfo(nullptr, "cust", &info), 0);
    ASSERT_EQ(level->GetCombinedColumnInfo("o", "_index1", &info), 1);
    EXPECT_EQ(Parts(info), std::vector<int>({0, 1}));

    // A set function over a column of the level.
    EXPECT_RAISES(level->GetSetFuncColumnInfo("o", "qty", &info), "42I21",
                  "Aggregate function applied to column 'o.qty', which is not a column of a "
                  "grouped table.");
    // An unknown name returns 0 without an error; the error above needs a column that the level
    // really has.
    EXPECT_EQ(level->GetSetFuncColumnInfo(nullptr, "unknown", &info), 0);
}

// With a qualifier the tables are tried in order and the first one that has the column answers.
// The search does not end at the first table of that name: note is missing in orders, so the
// second table gives 8 + 2 = 10. Without a qualifier, order is in both tables and is ambiguous.
TEST_F(SqlScopeLevel, TwoTablesOfOneCorrelationNameStopAtTheFirst) {
    SQLVTTable *first = Table("tccom002", "t");
    SQLVTTable *second = Table("tccom003", "t");
    std::unique_ptr<SQLVTTableScopeLevel> level(Level({first, second}));
    SQLVTColumnInfo info;
    ASSERT_EQ(level->GetColumnInfo("t", "order", &info), 1);
    EXPECT_EQ(info.table, first);
    EXPECT_EQ(info.columnId, 0);
    ASSERT_EQ(level->GetColumnInfo("t", "note", &info), 1);
    EXPECT_EQ(info.table, second);
    EXPECT_EQ(info.columnId, 10);
    EXPECT_RAISES(level->GetColumnInfo(nullptr, "order", &info), "42I02",
                  "Ambiguous column reference 'order'");
}

// With combined columns switched off, ordln is unknown to both lookups, while its part order is
// still found as a plain column.
TEST_F(SqlScopeLevel, AnsiTableLevelHasNoCombinedColumns) {
    std::unique_ptr<SQLVTTableScopeLevel> level(Level({Table("tccom002", nullptr)}, 0));
    SQLVTColumnInfo info;
    EXPECT_EQ(level->GetColumnInfo(nullptr, "ordln", &info), 0);
    EXPECT_EQ(level->GetCombinedColumnInfo(nullptr, "ordln", &info), 0);
    EXPECT_EQ(level->GetColumnInfo(nullptr, "order", &info), 1);
}

TEST_F(SqlScopeLevel, TableLevelDescriptorsTablesAndUnreferencedRows) {
    SQLVTTable *c = Table("tccom001", "c");
    SQLVTTable *o = Table("tccom002", "o");
    SQLVTUnrefSpecRefPtr spec;
    spec.New(new SQLVTUnrefSpec(0, nullptr));
    SQLVTTableScopeLevel level(1);
    // The short constructor starts at column 0, so the orders added next must start at 8, the
    // number of customer columns. The level takes these starts as given by the caller.
    level.AddTable(SQLVTTableInfo(c));
    level.AddTable(SQLVTTableInfo(o, 8, SQLVTTableInfo::ActionOfMode(3), spec));
    // One reference is held by the test and one by the level's table entry. The temporary table
    // info has already released its own.
    EXPECT_EQ(spec.RefCount(), 2);

    EXPECT_STREQ(level.GetColumnDescriptor(0)->GetName(), "code");
    EXPECT_STREQ(level.GetColumnDescriptor(7)->GetName(), "status");
    // Id 10 lies in the second table: 10 - 8 = 2, which is cust.
    EXPECT_STREQ(level.GetColumnDescriptor(10)->GetName(), "cust");
    EXPECT_STREQ(level.GetColumnDescriptor(15)->GetName(), "rcd_utc");
    // Ids run from 0 to 15. The first id past the end and a negative id both yield null.
    EXPECT_EQ(level.GetColumnDescriptor(16), nullptr);
    EXPECT_EQ(level.GetColumnDescriptor(-1), nullptr);

    SQLVTColumnInfo info;
    ASSERT_EQ(level.GetColumnInfo(nullptr, "memo", &info), 1);
    EXPECT_EQ(info.columnId, 12);
    EXPECT_EQ(info.unrefAction, 3);
    EXPECT_EQ(info.unrefSpec.Ptr(), spec.Ptr());
    EXPECT_EQ(info.IsForUpdate(), 0);
    // The flag is set after the lookup, and the record filled earlier reports it. The record
    // therefore asks the table at the time of the call and holds no copy of the flag.
    o->SetForUpdate(1);
    EXPECT_EQ(info.IsForUpdate(), 1);
    // The same record is used again, so the lookup has to replace the action and the specification
    // left by memo with 0 and null.
    ASSERT_EQ(level.GetColumnInfo(nullptr, "code", &info), 1);
    EXPECT_EQ(info.unrefAction, 0);
    EXPECT_TRUE(info.unrefSpec.IsNull());

    SQLVTTableLookupInfo t;
    ASSERT_EQ(level.GetTableInfo("o", &t), 1);
    EXPECT_EQ(t.table, o);
    EXPECT_EQ(t.derivedLevel, nullptr);
    EXPECT_EQ(t.firstColumn, 8);
    EXPECT_EQ(t.unrefAction, 3);
    EXPECT_EQ(t.unrefSpec.Ptr(), spec.Ptr());
    // The alias hides the dictionary name for table lookups too.
    EXPECT_EQ(level.GetTableInfo("tccom002", &t), 0);
    level.GetTableInfoByPos(0, &t);
    EXPECT_EQ(t.table, c);
    EXPECT_EQ(t.firstColumn, 0);
    EXPECT_TRUE(t.unrefSpec.IsNull());

    // The actions of the REFERS TO unreferenced modes.
    const int actions[] = {0, 0, 1, 3, 2, 0};
    // Mode 3 gives action 3, but modes 2 and 4 give 1 and 2, so a mode must not be used directly
    // as an action. Modes 0, 1 and 5 give no action.
    for (int mode = 0; mode < 6; ++mode)
        EXPECT_EQ(SQLVTTableInfo::ActionOfMode(mode), actions[mode]) << mode;
}

// A record keeps its own copy of a combined column's part ids, whatever lookups follow.
TEST_F(SqlScopeLevel, ColumnRecordsOwnTheirPartIds) {
    std::unique_ptr<SQLVTTableScopeLevel> level(Level({Table("tccom002", "o")}));
    // Two records are filled one after the other from the same level, and the first is read only
    // after the second lookup. Part ids kept in a buffer of the level would by then be those of
    // _index2.
    SQLVTColumnInfo first, second;
    ASSERT_EQ(level->GetColumnInfo(nullptr, "ordln", &first), 1);
    ASSERT_EQ(level->GetCombinedColumnInfo(nullptr, "_index2", &second), 1);
    EXPECT_EQ(Parts(first), std::vector<int>({0, 1}));
    EXPECT_EQ(Parts(second), std::vector<int>({2, 0}));
    // Clearing the original afterwards shows that the copy has part ids of its own and does not
    // share those of the source record.
    SQLVTColumnInfo copy(first);
    first.Clear();
    EXPECT_EQ(first.PartCount(), 0);
    EXPECT_EQ(Parts(copy), std::vector<int>({0, 1}));
}

// ---- pair level --------------------------------------------------------------------------------

TEST_F(SqlScopeLevel, PairLevelShiftsTheRightSide) {
    // Each side is built by its own Level() call and numbers its columns from 0. The pair adds the
    // left side's 8 columns to every id coming from the right, so cust moves from 2 to 10 and
    // rcd_utc from 7 to 15.
    SQLVTTable *c = Table("tccom001", "c");
    SQLVTTable *o = Table("tccom002", "o");
    SQLVTPairScopeLevel pair(Level({c}), Level({o}));
    EXPECT_EQ(pair.GetNumCols(), 16);
    EXPECT_EQ(pair.GetNumTables(), 2);

    // Part ids are shifted like plain ids: _index2 of orders is (2, 0) on its own and (10, 8)
    // here, while _index2 of customers stays (1, 0).
    struct Case {
        const char *qualifier, *name;
        SQLVTTable *table;
        int columnId;
        std::vector<int> parts;
    } cases[] = {
        {nullptr, "code", c, 0, {}},      {nullptr, "cust", o, 10, {}},
        {"o", "rcd_utc", o, 15, {}},      {"c", "rcd_utc", c, 5, {}},
        {nullptr, "ordln", o, 0, {8, 9}}, {"o", "_index2", o, 0, {10, 8}},
        {"c", "_index2", c, 0, {1, 0}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        SQLVTColumnInfo info;
        ASSERT_EQ(pair.GetColumnInfo(k.qualifier, k.name, &info), 1);
        EXPECT_EQ(info.table, k.table);
        if (k.parts.empty()) {
            EXPECT_EQ(info.columnId, k.columnId);
        } else {
            EXPECT_EQ(Parts(info), k.parts);
        }
    }
    EXPECT_STREQ(pair.GetColumnDescriptor(0)->GetName(), "code");
    EXPECT_STREQ(pair.GetColumnDescriptor(7)->GetName(), "status");
    EXPECT_STREQ(pair.GetColumnDescriptor(10)->GetName(), "cust");
    EXPECT_STREQ(pair.GetColumnDescriptor(15)->GetName(), "rcd_utc");
    EXPECT_EQ(pair.GetColumnDescriptor(16), nullptr);
    SQLVTColumnInfo info;
    // Both sides have rcd_utc, with ids 5 and 15, and neither takes precedence without a
    // qualifier.
    EXPECT_RAISES(pair.GetColumnInfo(nullptr, "rcd_utc", &info), "42I02",
                  "Ambiguous column reference 'rcd_utc'");

    // Combined lookups: a qualifier picks a side; without one both sides are ambiguous, named
    // without qualifier.
    ASSERT_EQ(pair.GetCombinedColumnInfo("o", "_index1", &info), 1);
    EXPECT_EQ(Parts(info), std::vector<int>({8, 9}));
    ASSERT_EQ(pair.GetCombinedColumnInfo("c", "_index1", &info), 1);
    // A combined column may have a single part. It is still answered by the combined lookup, with
    // a list of one id.
    EXPECT_EQ(Parts(info), std::vector<int>({0}));
    EXPECT_RAISES(pair.GetCombinedColumnInfo(nullptr, "_index1", &info), "42I02",
                  "Ambiguous column reference '_index1'");

    SQLVTTableLookupInfo t;
    ASSERT_EQ(pair.GetTableInfo("o", &t), 1);
    EXPECT_EQ(t.table, o);
    EXPECT_EQ(t.firstColumn, 8);
    // Table positions count the left side's tables first, so position 1 is the right side's only
    // table. Its first column is shifted from 0 to 8 in the same way as the column ids.
    pair.GetTableInfoByPos(1, &t);
    EXPECT_EQ(t.table, o);
    EXPECT_EQ(t.firstColumn, 8);
    pair.GetTableInfoByPos(0, &t);
    EXPECT_EQ(t.table, c);
    EXPECT_EQ(t.firstColumn, 0);

    // Set-function lookups go to both sides and never answer.
    EXPECT_EQ(pair.GetSetFuncColumnInfo(nullptr, "nothing", &info), 0);
    // Only the right side has cust, and the error raised there comes out through the pair.
    EXPECT_RAISES(pair.GetSetFuncColumnInfo(nullptr, "cust", &info), "42I21",
                  "Aggregate function applied to column 'cust', which is not a column of a "
                  "grouped table.");
}

// The right side's failed lookup leaves the left side's answer as it was: a derived table's
// column stays a column of no base table.
TEST_F(SqlScopeLevel, PairLevelKeepsTheLeftAnswer) {
    SQLVTTable *o = Table("tccom002", "o");
    // The derived table stands on the left, so its ids are not shifted and memo keeps 4. Its
    // column has no base-table status, which a lookup on the customer side must not change.
    SQLVTPairScopeLevel pair(new SQLVTDerivedTableScopeLevel("d", Level({o})),
                             Level({Table("tccom001", "c")}));
    SQLVTColumnInfo info;
    // The cast gives both list elements the type const char *, without which the type of the
    // braced list could not be deduced.
    for (const char *qualifier : {static_cast<const char *>(nullptr), "d"}) {
        ASSERT_EQ(pair.GetColumnInfo(qualifier, "memo", &info), 1);
        EXPECT_EQ(info.columnId, 4);
        EXPECT_STREQ(info.correlationName.Text(), "d");
        EXPECT_EQ(info.isTableColumn, 0);
    }
    EXPECT_RAISES(pair.GetColumnInfo(nullptr, "rcd_utc", &info), "42I02",
                  "Ambiguous column reference 'rcd_utc'");
}

// Lookups by position work over select lists and use the same shift as lookups by name: with two
// columns on the left, position 3 is entry 1 of the right side, and the returned id is again 3 in
// the numbering of the pair.
TEST_F(SqlScopeLevel, PairLevelPositionsOfSelectLists) {
    SQLVTUnrefSpecRefPtr spec;
    spec.New(new SQLVTUnrefSpec(4, nullptr));
    SQLVTColumnScopeEntry withSpec = Computed("z");
    withSpec.unrefAction = 2;
    withSpec.unrefSpec = spec;
    SQLVTPairScopeLevel pair(Columns({Computed("a"), Computed("b")}),
                             Columns({Computed("x"), Computed("y"), withSpec}));
    EXPECT_EQ(pair.GetNumCols(), 5);
    EXPECT_EQ(pair.GetNumTables(), 0);
    SQLVTColumnInfo info;
    pair.GetColumnInfoByPos(3, &info);
    EXPECT_STREQ(info.descriptor.GetName(), "y");
    EXPECT_EQ(info.columnId, 3);
    pair.GetColumnInfoByPos(1, &info);
    EXPECT_STREQ(info.descriptor.GetName(), "b");
    EXPECT_EQ(info.columnId, 1);
    // A start value that no action uses shows that the call really writes the action, and does not
    // just leave what was there.
    int32_t action = -1;
    SQLVTUnrefSpecRefPtr got;
    pair.GetColumnNullSpec(4, &action, &got);
    EXPECT_EQ(action, 2);
    EXPECT_EQ(got.Ptr(), spec.Ptr());
    // The references are reused, so a column without a specification must reset the one received
    // for position 4 to null.
    pair.GetColumnNullSpec(0, &action, &got);
    EXPECT_EQ(action, 0);
    EXPECT_TRUE(got.IsNull());
    ASSERT_EQ(pair.GetColumnInfo(nullptr, "z", &info), 1);
    EXPECT_EQ(info.columnId, 4);
    EXPECT_EQ(info.isTableColumn, 0);
}

// ---- derived-table level -----------------------------------------------------------------------

TEST_F(SqlScopeLevel, DerivedLevelShowsPlainColumnsUnderItsName) {
    SQLVTTable *o = Table("tccom002", "o");
    SQLVTDerivedTableScopeLevel derived("d", Level({o}));
    EXPECT_EQ(derived.GetNumCols(), 8);
    // To the outside the derived table counts as a single table, and its columns keep the
    // numbering of the subquery.
    EXPECT_EQ(derived.GetNumTables(), 1);
    SQLVTColumnInfo info;
    ASSERT_EQ(derived.GetColumnInfo("d", "cust", &info), 1);
    EXPECT_STREQ(info.correlationName.Text(), "d");
    EXPECT_EQ(info.isTableColumn, 0);
    EXPECT_EQ(info.columnId, 2);
    ASSERT_EQ(derived.GetColumnInfo(nullptr, "qty", &info), 1);
    EXPECT_EQ(info.columnId, 6);
    EXPECT_EQ(derived.GetColumnInfo("o", "cust", &info), 0);  // the inner names are gone
    EXPECT_STREQ(derived.GetColumnDescriptor(3)->GetName(), "raw");

    // The subquery's combined columns are hidden.
    EXPECT_EQ(derived.GetColumnInfo(nullptr, "ordln", &info), 0);
    EXPECT_EQ(derived.GetColumnInfo("d", "ordln", &info), 0);
    EXPECT_EQ(derived.GetCombinedColumnInfo(nullptr, "ordln", &info), 0);

    EXPECT_RAISES(derived.GetSetFuncColumnInfo("d", "qty", &info), "42I21",
                  "Aggregate function applied to column 'd.qty', which is not a column of a "
                  "grouped table.");
    // A qualifier other than the derived table's name finds nothing and raises nothing, although
    // the column qty exists.
    EXPECT_EQ(derived.GetSetFuncColumnInfo("e", "qty", &info), 0);
    EXPECT_EQ(derived.GetSetFuncColumnInfo(nullptr, "nothing", &info), 0);

    SQLVTTableLookupInfo t;
    EXPECT_EQ(derived.GetTableInfo("o", &t), 0);
    ASSERT_EQ(derived.GetTableInfo("d", &t), 1);
    // A derived table has no base table to report. The lookup gives a null table and points to the
    // level itself, so callers must look at derivedLevel before they use table.
    EXPECT_EQ(t.table, nullptr);
    EXPECT_EQ(t.derivedLevel, &derived);
    EXPECT_EQ(t.firstColumn, 0);
    derived.GetTableInfoByPos(0, &t);
    EXPECT_EQ(t.derivedLevel, &derived);
}

TEST_F(SqlScopeLevel, DerivedLevelOverASelectList) {
    SQLVTTable *o = Table("tccom002", "o");
    // The select list projects order and line: ordln stays visible in the select list, not
    // through the derived table.
    SQLVTColumnScopeLevel *select =
        Columns({Projected(o, "line", 1), Projected(o, "order", 0)}, Level({o}));
    SQLVTColumnInfo info;
    ASSERT_EQ(select->GetCombinedColumnInfo(nullptr, "ordln", &info), 1);
    // In the source ordln is (0, 1). The select list holds order at 1 and line at 0, so the parts
    // become {1, 0}, in the order of the combined column and not of the select list.
    EXPECT_EQ(Parts(info), std::vector<int>({1, 0}));
    SQLVTDerivedTableScopeLevel derived("d", select);
    EXPECT_EQ(derived.GetCombinedColumnInfo(nullptr, "ordln", &info), 0);
    EXPECT_EQ(derived.GetColumnInfo(nullptr, "ordln", &info), 0);
    derived.GetColumnInfoByPos(1, &info);
    EXPECT_STREQ(info.correlationName.Text(), "d");
    EXPECT_STREQ(info.descriptor.GetName(), "order");
    // The table of the projected column is still given although isTableColumn is 0, so a table
    // pointer alone does not mean that the column belongs to a base table at this level.
    EXPECT_EQ(info.table, o);
    EXPECT_EQ(info.isTableColumn, 0);
}

// ---- group level -------------------------------------------------------------------------------

// SELECT cust, COUNT(*) and SELECT COUNT(*), cust without GROUP BY: whichever comes first, the
// plain column is no grouping column.
TEST_F(SqlScopeLevel, APlainColumnAndASetFunctionNeedGroupBy) {
    SQLVTTable *o = Table("tccom002", "o");
    {
        // The registry is declared before the scope that receives the group level, so it is
        // destroyed after it. The level works through this pointer as long as it exists.
        FakeGroup group;
        SQLVTScope scope;
        scope.Push(new SQLVTGroupScopeLevel(&group, Level({o})));
        SQLVTColumnInfo info;
        ASSERT_EQ(scope.GetColumnInfo(nullptr, "cust", "cust", 1, 3, &info, 0), 1);
        EXPECT_EQ(info.columnId, 2);  // the input's id while the query is not grouped
        EXPECT_EQ(info.isTableColumn, 0);
        // The plain column was accepted because nothing yet showed that the query is grouped. The
        // set function settles that, and the error names the column seen earlier. Its position is
        // 0, not the 3 given with the column.
        Raised r = Catch([&] { scope.AddSetFunction(NoArgument(), 4, 0, &info); });
        EXPECT_EQ(r.state, "42I19");
        EXPECT_EQ(r.text, "Column 'cust' is not a grouping column");
        EXPECT_EQ(r.position, 0);
    }
    {
        FakeGroup group;
        SQLVTScope scope;
        auto *level = new SQLVTGroupScopeLevel(&group, Level({o}));
        scope.Push(level);
        // Before any set function the level shows the 8 columns of its input. After the
        // registration below it shows the output of the group, which is one column.
        EXPECT_EQ(level->GetNumCols(), 8);
        SQLVTColumnInfo info;
        scope.AddSetFunction(NoArgument(), 4, 0, &info);
        EXPECT_EQ(info.columnId, 0);
        EXPECT_EQ(info.depth, 0);
        EXPECT_EQ(info.unrefAction, 1);
        EXPECT_EQ(info.table, nullptr);
        EXPECT_STREQ(info.descriptor.GetName(), "f4");
        EXPECT_EQ(group.IsGrouped(), 1);
        EXPECT_EQ(level->GetNumCols(), 1);
        // With the query already grouped the column is refused at once, under the text passed as
        // the third argument and at the position 9 passed with it.
        Raised r = Catch([&] { scope.GetColumnInfo("o", "cust", "o.cust", 1, 9, &info, 0); });
        EXPECT_EQ(r.state, "42I19");
        EXPECT_EQ(r.text, "Column 'o.cust' is not a grouping column");
        EXPECT_EQ(r.position, 9);
    }
}

// An argument is evaluated on the input rows, so its id belongs to the input, while the result of
// the function belongs to the group's output. The lookup of the argument alone makes the query
// grouped but adds no output column.
TEST_F(SqlScopeLevel, SetFunctionArgumentsThroughTheGroupLevel) {
    SQLVTTable *o = Table("tccom002", "o");
    {
        // COUNT(qty), then COUNT(ordln), then a second COUNT(*): the argument keeps the input's
        // id, a combined argument is refused, registrations are shared.
        FakeGroup group;
        SQLVTGroupScopeLevel level(&group, Level({o}));
        SQLVTColumnInfo info;
        // qty is found as id 6 of the input. The level then reports 0 columns, because from here
        // on it counts registrations and there are none yet.
        ASSERT_EQ(level.GetSetFuncColumnInfo(nullptr, "qty", &info), 1);
        EXPECT_EQ(info.columnId, 6);
        EXPECT_EQ(group.IsGrouped(), 1);
        EXPECT_EQ(level.GetNumCols(), 0);
        EXPECT_RAISES(level.GetSetFuncColumnInfo(nullptr, "ordln", &info), "42I20",
                      "Aggregate function on combined column 'ordln'");
        EXPECT_RAISES(level.GetSetFuncColumnInfo("o", "ordln", &info), "42I20",
                      "Aggregate function on combined column 'o.ordln'");
        EXPECT_EQ(level.GetSetFuncColumnInfo(nullptr, "nothing", &info), 0);
        level.AddSetFunction(NoArgument(), 4, 0, &info);
        level.AddSetFunction(NoArgument(), 4, 0, &info);
        // The second call finds the equal registration and returns position 0 again, so the output
        // still has one column.
        EXPECT_EQ(info.columnId, 0);
        EXPECT_EQ(level.GetNumCols(), 1);
    }
    {
        // A plain column, then a set-function argument: the remembered name is the error.
        FakeGroup group;
        SQLVTGroupScopeLevel level(&group, Level({o}));
        SQLVTColumnInfo info;
        ASSERT_EQ(level.GetColumnInfo("o", "memo", &info), 1);
        // The level remembers the plain column with the qualifier it was written with, and the
        // later error quotes it in this form.
        EXPECT_STREQ(level.GetUngroupedName(), "o.memo");
        // The lookup of qty reports memo, the column that cannot stand beside a set function. It
        // fails before the group is marked as grouped.
        EXPECT_RAISES(level.GetSetFuncColumnInfo(nullptr, "qty", &info), "42I19",
                      "Column 'o.memo' is not a grouping column");
        EXPECT_EQ(group.IsGrouped(), 0);
    }
}

TEST_F(SqlScopeLevel, GroupedColumnsStandForTheGroupOutput) {
    SQLVTTable *o = Table("tccom002", "o");
    SQLVTUnrefSpecRefPtr spec;
    spec.New(new SQLVTUnrefSpec(1, nullptr));
    auto *input = new SQLVTTableScopeLevel(1);
    input->AddTable(SQLVTTableInfo(o, 0, 3, spec));
    // GROUP BY order, line, cust.
    FakeGroup group({0, 1, 2}, 1);
    SQLVTGroupScopeLevel level(&group, input);
    // The list and its strings are allocated for the level that receives them and are not released
    // by the test.
    auto *names = new List<char *>();
    names->Append(SQLStrDup("o"));
    level.SetNameList(names);
    EXPECT_EQ(level.GetNumCols(), 0);

    SQLVTColumnInfo info;
    // Before ordln is used its parts have no output column: its combined lookup finds nothing.
    EXPECT_EQ(level.GetCombinedColumnInfo(nullptr, "ordln", &info), 0);

    ASSERT_EQ(level.GetColumnInfo(nullptr, "cust", &info), 1);
    EXPECT_EQ(info.columnId, 0);
    // Position 0 has the descriptor "g2" because the column registered first is input column 2,
    // cust.
    EXPECT_STREQ(info.descriptor.GetName(), "g2");
    EXPECT_EQ(info.unrefAction, 1);  // 3 becomes 1
    EXPECT_EQ(info.unrefSpec.Ptr(), spec.Ptr());
    EXPECT_EQ(level.GetNumCols(), 1);
    ASSERT_EQ(level.GetColumnInfo(nullptr, "ordln", &info), 1);
    EXPECT_EQ(Parts(info), std::vector<int>({1, 2}));
    ASSERT_EQ(level.GetColumnInfo("o", "cust", &info), 1);
    EXPECT_EQ(info.columnId, 0);
    // Three columns and not four: the second use of cust returned its existing position. Position
    // 2 is line, input id 1, hence "g1".
    EXPECT_EQ(level.GetNumCols(), 3);
    EXPECT_STREQ(level.GetColumnDescriptor(2)->GetName(), "g1");

    // Now every part of ordln and _index1 is mapped; _index2 = (cust, order) as well.
    ASSERT_EQ(level.GetCombinedColumnInfo(nullptr, "_index2", &info), 1);
    EXPECT_EQ(Parts(info), std::vector<int>({0, 1}));
    EXPECT_EQ(info.unrefAction, 1);

    // Columns and combined columns outside GROUP BY.
    EXPECT_RAISES(level.GetColumnInfo(nullptr, "qty", &info), "42I19",
                  "Column 'qty' is not a grouping column");
    EXPECT_RAISES(level.GetColumnInfo("o", "raw", &info), "42I19",
                  "Column 'o.raw' is not a grouping column");

    SQLVTTableLookupInfo t;
    ASSERT_EQ(level.GetTableInfo("o", &t), 1);
    EXPECT_EQ(t.isGrouped, 1);
    EXPECT_EQ(t.inGroupList, 1);
    // The table lookup changes the input's action 3 to 1 just as the column lookup does.
    EXPECT_EQ(t.unrefAction, 1);
    level.GetTableInfoByPos(0, &t);
    EXPECT_EQ(t.isGrouped, 1);
    EXPECT_EQ(t.inGroupList, 1);
    EXPECT_EQ(level.GetNumTables(), 1);
    // Without a name list no table counts as listed, though the query remains grouped.
    level.SetNameList(nullptr);
    level.GetTableInfoByPos(0, &t);
    EXPECT_EQ(t.inGroupList, 0);
}

// The whole list is searched, so a match after the unrelated name "x" counts, and a derived table
// is matched by its own name and not by that of the table inside it.
TEST_F(SqlScopeLevel, GroupLevelNamesDerivedTablesInItsList) {
    SQLVTTable *o = Table("tccom002", "o");
    FakeGroup group({}, 1);
    SQLVTGroupScopeLevel level(&group, new SQLVTDerivedTableScopeLevel("d", Level({o})));
    auto *names = new List<char *>();
    names->Append(SQLStrDup("x"));
    names->Append(SQLStrDup("d"));
    level.SetNameList(names);
    SQLVTTableLookupInfo t;
    level.GetTableInfoByPos(0, &t);
    EXPECT_EQ(t.inGroupList, 1);
    EXPECT_EQ(t.derivedLevel, level.GetInput());
}

// While the query is not grouped the level's columns are its input's, and so are their
// descriptors: a combined column's parts carry input ids.
TEST_F(SqlScopeLevel, AnUngroupedLevelDescribesItsInputColumns) {
    SQLVTTable *o = Table("tccom002", "o");
    FakeGroup group;
    SQLVTScope scope;
    scope.Push(new SQLVTGroupScopeLevel(&group, Level({o})));
    SQLVTColumnInfo info;
    ASSERT_EQ(scope.GetColumnInfo(nullptr, "ordln", "ordln", 1, 1, &info, 0), 1);
    ASSERT_EQ(Parts(info), std::vector<int>({0, 1}));
    // Part 1 of ordln is input id 1, line. No output column is registered at this point, so the
    // descriptor has to come from the input.
    EXPECT_STREQ(scope.GetColumnDescriptor(0, info.PartId(1))->GetName(), "line");
    EXPECT_EQ(scope.GetNumCols(), 8);
}

// ---- column level ------------------------------------------------------------------------------

TEST_F(SqlScopeLevel, ColumnLevelMatchesAndDuplicates) {
    SQLVTTable *o = Table("tccom002", "o");
    SQLVTTable *n = Table("tccom003", "n");
    SQLVTTable *o2 = Table("tccom002", "o");  // a second table under the same correlation name
    // There is no source level here, so names can match only the entries. Repeated entries are one
    // column if correlation name, table name and column agree, and then the last entry is
    // returned; otherwise an unqualified match of several entries is an error.
    std::unique_ptr<SQLVTColumnScopeLevel> level(Columns({
        Projected(o, "cust", 2),    // 0
        Computed("total"),          // 1
        Computed("total"),          // 2
        Projected(o, "cust", 2),    // 3: the same column again
        Projected(o, "line", 1),    // 4
        Projected(n, "line", -1),   // 5: line of another table
        Projected(o2, "memo", -1),  // 6
        Projected(o, "memo", 4),    // 7: same correlation, table and column: the same column
    }));
    EXPECT_EQ(level->GetNumCols(), 8);
    EXPECT_EQ(level->GetNumTables(), 0);

    // For cust the entries 0 and 3 are equal and 3 is returned. The two computed totals have no
    // table column that could make them equal, so they are ambiguous. Both line columns come from
    // different tables, so only a qualifier tells them apart.
    struct Case {
        const char *qualifier, *name;
        const char *error;  // null: found, "": not found, else the 42I02 text
        int columnId;
    } cases[] = {
        {nullptr, "cust", nullptr, 3}, {"o", "cust", nullptr, 3},
        {"n", "cust", "", 0},          {nullptr, "total", "Ambiguous column reference 'total'", 0},
        {"o", "total", "", 0},         {nullptr, "line", "Ambiguous column reference 'line'", 0},
        {"n", "line", nullptr, 5},     {"o", "line", nullptr, 4},
        {"o", "memo", nullptr, 7},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.qualifier ? k.qualifier : "-") + "." + k.name);
        SQLVTColumnInfo info;
        // The null case must be tested first, since the next condition reads the first character
        // of the text.
        if (k.error == nullptr) {
            ASSERT_EQ(level->GetColumnInfo(k.qualifier, k.name, &info), 1);
            EXPECT_EQ(info.columnId, k.columnId);
            EXPECT_EQ(info.isTableColumn, 0);
            EXPECT_EQ(info.isCombined, 0);
        } else if (*k.error == 0) {
            EXPECT_EQ(level->GetColumnInfo(k.qualifier, k.name, &info), 0);
        } else {
            EXPECT_RAISES(level->GetColumnInfo(k.qualifier, k.name, &info), "42I02", k.error);
        }
    }

    SQLVTColumnInfo info;
    level->GetColumnInfoByPos(5, &info);
    EXPECT_EQ(info.table, n);
    EXPECT_STREQ(info.columnName, "line");
    EXPECT_STREQ(info.correlationName.Text(), "n");
    // The entry points to the company number set of its table and not to a copy.
    EXPECT_EQ(info.compnrSet, &n->GetCompnrSet());
    EXPECT_STREQ(level->GetColumnDescriptor(1)->GetName(), "total");
    EXPECT_EQ(level->GetColumnDescriptor(8), nullptr);
    EXPECT_EQ(level->GetSetFuncColumnInfo(nullptr, "cust", &info), 0);
    EXPECT_EQ(level->GetCombinedColumnInfo(nullptr, "ordln", &info), 0);  // no source
    // It has no tables, not even under its columns' correlation names. (Asked in a child: the
    // question once stopped the process.)
    const zdbtest::ChildResult r = zdbtest::run_in_child([&] {
        zdbtest::end_stops_without_crash_report();
        SQLVTTableLookupInfo table;
        // The answer leaves the child process through its standard output, where the parent
        // compares it as text.
        std::printf("%d", level->GetTableInfo("o", &table));
    });
    // A normal exit with code 0 is checked apart from the answer, and the child's error output is
    // shown if the process was stopped.
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
    EXPECT_EQ(r.out, "0");
}

TEST_F(SqlScopeLevel, ColumnLevelCombinedColumnsOfItsSource) {
    SQLVTTable *o = Table("tccom002", "o");
    // order and line projected, in reverse order; cust not.
    std::unique_ptr<SQLVTColumnScopeLevel> level(
        Columns({Projected(o, "line", 1), Computed("x"), Projected(o, "order", 0)}, Level({o})));
    SQLVTColumnInfo info;
    ASSERT_EQ(level->GetCombinedColumnInfo(nullptr, "ordln", &info), 1);
    // In the source ordln is (0, 1); order is entry 2 and line entry 0, so the parts are {2, 0}. A
    // combined column is available only when all its parts are projected.
    EXPECT_EQ(Parts(info), std::vector<int>({2, 0}));
    ASSERT_EQ(level->GetCombinedColumnInfo("o", "_index1", &info), 1);
    EXPECT_EQ(Parts(info), std::vector<int>({2, 0}));
    EXPECT_EQ(level->GetCombinedColumnInfo(nullptr, "_index2", &info), 0);  // cust missing
    EXPECT_EQ(level->GetCombinedColumnInfo("p", "ordln", &info), 0);

    // A select item named like a combined column of its source.
    std::unique_ptr<SQLVTColumnScopeLevel> named(Columns(
        {Projected(o, "order", 0), Projected(o, "line", 1), Computed("ordln")}, Level({o})));
    // The computed item matches by its name and the source's ordln matches through its projected
    // parts, so the reference has two meanings and is refused.
    EXPECT_RAISES(named->GetColumnInfo(nullptr, "ordln", &info), "42I02",
                  "Ambiguous column reference 'ordln'");
}

// ---- operations a level does not support -------------------------------------------------------

TEST_F(SqlScopeLevel, UnsupportedOperationsStop) {
    // The output pointers passed here are null, so each operation has to stop before it writes a
    // result. The expected message names both the class and the method that was called.
    struct Case {
        std::function<void()> body;
        const char *message;
    } cases[] = {
        {[this] { Level({Table("tccom002", "o")})->GetColumnInfoByPos(0, nullptr); },
         "SQLVTTableScopeLevel::GetColumnInfoByPos() called"},
        {[this] { Level({Table("tccom002", "o")})->GetColumnNullSpec(0, nullptr, nullptr); },
         "SQLVTTableScopeLevel::GetColumnNullSpec() called"},
        {[] {
             FakeGroup group;
             // An empty select list is enough as input, because the call stops in the group level
             // itself.
             SQLVTGroupScopeLevel(&group, Columns({})).GetColumnInfoByPos(0, nullptr);
         },
         "SQLVTGroupScopeLevel::GetColumnInfoByPos() called"},
        {[] {
             FakeGroup group;
             SQLVTGroupScopeLevel(&group, Columns({})).GetColumnNullSpec(0, nullptr, nullptr);
         },
         "SQLVTGroupScopeLevel::GetColumnNullSpec() called"},
        {[] { Columns({})->GetTableInfoByPos(0, nullptr); },
         "SQLVTColumnScopeLevel::GetTableInfoByPos() called"},
    };
    for (const Case &k : cases) sqlvalue::ExpectInternalError(k.body, k.message);
}

}  // namespace
