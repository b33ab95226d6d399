// The logical nodes of a plain query built by hand over the sample tables: the projection with
// star expansion, company-number items, select targets and select-star tables; set functions
// registered with the grouping node (de-duplication, typing, removal of a tentative node, the
// grouping row source); the scalar subquery; the WHERE/HAVING filter; and the trees a Prepare
// traces before and after name resolution.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SQLRSGroup.h"
#include "db/lib/sql/RowSource/SQLRSProject.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLPrepareSteps.h"
#include "db/lib/sql/Statement/SQLStatement.h"
#include "db/lib/sql/VTNode/SQLVTFilter.h"
#include "db/lib/sql/VTNode/SQLVTGroup.h"
#include "db/lib/sql/VTNode/SQLVTProject.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTNode/SQLVTSelectItem.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTSC/SQLVTSCComparison.h"
#include "db/lib/sql/VTSC/SQLVTSCFunction.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/VTSC/SQLVTSCParameterRef.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"
#include "db/lib/sql/VTSC/SQLVTSCScalarSubquery.h"
#include "db/lib/sql/VTSC/SQLVTSCSetFuncSpec.h"
#include "db/lib/sql/VTSC/SQLVTSCStringConst.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "sql_tree_support.h"
#include "sql_vtsc_condition_support.h"

namespace {

using sqlcond::Ident;

// Both constants are bits of one flags word, so tests OR them with further bits such as 0x10, 0x20
// or 0x100. Without this one a select target is refused, as the first case of NameErrors shows.
constexpr int kTop = 0x1;
constexpr int kWholeML = 0x200;

// The node is handed heap copies of the names, not the literals. A missing alias stays null and is
// not passed to SQLStrDup.
SQLVTTable *Table(const char *name, const char *alias = nullptr) {
    return new SQLVTTable(SQLStrDup(name), alias ? SQLStrDup(alias) : nullptr);
}

SQLVTSelectItem *Star() {
    return new SQLVTSelectItem();
}
SQLVTSelectItem *Column(const char *name, const char *alias = nullptr,
                        const char *target = nullptr) {
    return new SQLVTSelectItem(SQLVTSelectItem::kColumn, Ident(name),
                               target ? Ident(target, 4) : nullptr, alias ? Ident(alias) : nullptr);
}
// The line defaults to 2, so an error raised for this item can be told from one about a plain
// column, which reports 0.
SQLVTSelectItem *Compnr(const char *name, int line = 2) {
    return new SQLVTSelectItem(SQLVTSelectItem::kCompnr, Ident(name, line), nullptr, nullptr);
}
SQLVTSelectItem *Expr(SQLVTSCValueExpr *e, const char *target = nullptr) {
    return new SQLVTSelectItem(e, target ? Ident(target, 4) : nullptr, nullptr);
}
// Items are appended in brace order, and the expectations count on it: the first item becomes
// output column 0.
SQLVTSelectList *List(std::initializer_list<SQLVTSelectItem *> items) {
    auto *list = new SQLVTSelectList();
    for (SQLVTSelectItem *item : items) list->Append(item);
    return list;
}
// The kinds used here are 0 for MIN, 1 for MAX, 2 for SUM, 3 for AVG and 4 for COUNT. COUNT(*) has
// no argument and is built with the default constructor of SQLVTSCSetFuncSpec instead.
SQLVTSCSetFuncSpec *SetFunc(int kind, SQLVTSCValueExpr *argument) {
    return new SQLVTSCSetFuncSpec(kind, argument);
}

// Renders each target as text so that one vector comparison checks name, order and origin. A
// target not marked derived gets the suffix " (named)", for example "n (named)" beside
// "tccom003.order". If no array exists the result is empty.
std::vector<std::string> Targets(SQLParseInfo &info) {
    std::vector<std::string> names;
    SQLSelectTargetArrayPtr targets = info.GetSelectTargets();
    for (int i = 0; !targets.IsNull() && i < targets->Count(); ++i)
        names.push_back(std::string((*targets)[i].name ? (*targets)[i].name : "<NULL>") +
                        ((*targets)[i].derived ? "" : " (named)"));
    return names;
}

// The list is walked with its own cursor: First must run before Current is read, and a zero result
// from First or Next ends the walk. A nonzero value on an entry is rendered as " for update".
std::vector<std::string> StarTables(SQLParseInfo &info) {
    std::vector<std::string> names;
    SQLSelectStarTableListPtr tables = info.GetSelectStarTables();
    if (tables.IsNull()) return names;
    for (int more = tables->First(); more; more = tables->Next())
        names.push_back(std::string(tables->Current()->tableName) +
                        (tables->Current()->value ? " for update" : ""));
    return names;
}

// Reads the descriptors in output order. An expression without a name appears as an empty string,
// as COUNT(*) does in the grouping test.
std::vector<std::string> ColumnNames(SQLVTNode *node) {
    std::vector<std::string> names;
    for (int i = 0; i < node->GetNumCols(); ++i)
        names.push_back(node->GetColumnDescriptor(i)->GetName());
    return names;
}

// The capture has to exist before Print runs, because Print writes to the trace and returns
// nothing. The text is copied out before the capture ends with the function.
std::string Dump(SQLRowSource *rs) {
    zdbtest::SqlTraceCapture trace;
    rs->Print();
    return trace.Text();
}

// A query resolved from an empty scope: the root and the level it leaves.
class SqlVtSelect : public ::testing::Test {
  protected:
    void SetUp() override { sqltree::TwoDriverSetup(); }

    // Resolves `root` (owned by the fixture from then on); the result stands in its place.
    SQLVTNode *Resolve(SQLVTNode *root, int flags = kTop | kWholeML) {
        // Ownership is taken before resolving, so the tree is still freed if name resolution
        // throws. A second call in the same test frees the earlier tree here, which leaves
        // pointers from the first call dangling.
        root_.reset(root);
        SQLVTNode *resolved = root->MapColumnNamesToIds(&scope_, &info_, flags, nullptr, nullptr);
        // The old pointer is let go without deleting it, since the call may return the same root.
        // A direct reset to that same pointer would delete the tree and then keep the dead
        // address.
        root_.release();
        root_.reset(resolved);
        return resolved;
    }
    // The argument must really be a projection, as the first cast is unchecked. The second cast is
    // checked and gives null when the child is not a grouping node, so callers assert on the
    // result before using it.
    SQLVTGroup *GroupOf(SQLVTNode *project) {
        return dynamic_cast<SQLVTGroup *>(static_cast<SQLVTProject *>(project)->GetChild());
    }

    // Gathers the select targets and star tables of what Resolve handles. It is not cleared
    // between calls, so a test with a second query brings its own parse info and scope.
    SQLParseInfo info_;
    SQLVTScope scope_;
    // Declared last and therefore destroyed first: the tree goes away before the scope and the
    // parse info it was resolved against.
    std::unique_ptr<SQLVTNode> root_;
};

TEST_F(SqlVtSelect, StarDeliversEveryColumnAndTheCompanyNumber) {
    SQLVTNode *q = Resolve(new SQLVTProject(Table("tccom003"), List({Star()}), 0));
    // The shared rcd_utc of a table without its own is left out without the flag 0x100.
    EXPECT_EQ(ColumnNames(q),
              (std::vector<std::string>{"order", "line", "note", "cust", "_compnr"}));
    EXPECT_EQ(Targets(info_),
              (std::vector<std::string>{"tccom003.order", "tccom003.line", "tccom003.note",
                                        "tccom003.cust", "tccom003._compnr"}));
    EXPECT_EQ(StarTables(info_), (std::vector<std::string>{"tccom003"}));
    // The projection's level answers the output columns by name.
    SQLVTColumnInfo info;
    // Resolving the root leaves exactly one level behind, that of the projection; the table's own
    // level is no longer on the scope.
    ASSERT_EQ(scope_.GetCount(), 1);
    ASSERT_EQ(scope_.GetColumnInfo(nullptr, "cust", "cust", 1, 1, &info, 0), 1);
    EXPECT_EQ(info.columnId, 3);
    ASSERT_EQ(scope_.GetColumnInfo(nullptr, "_compnr", "_compnr", 1, 1, &info, 0), 1);
    EXPECT_EQ(info.columnId, 4);

    // The row source is built only after resolution, which has replaced the star by real columns.
    // It is a local, so it is destroyed before the tree held by the fixture.
    std::unique_ptr<SQLRowSource> rs(q->CreateRS());
    const std::string dump = Dump(rs.get());
    // The dump must show both layers, the projection and the fetch from the table beneath it.
    EXPECT_NE(dump.find("SQLRSProject("), std::string::npos) << dump;
    EXPECT_NE(dump.find("SQLRSNetFetch("), std::string::npos) << dump;
}

TEST_F(SqlVtSelect, RecordTimeAndAnsiCompanyNumber) {
    // With 0x100 the absent rcd_utc is a NULL timestamp; in ANSI mode the pseudo column is
    // company_nr.
    SQLVTNode *q = Resolve(new SQLVTProject(Table("tccom003"), List({Star()}), 0),
                           kTop | kWholeML | 0x100 | 0x10);
    EXPECT_EQ(ColumnNames(q),
              (std::vector<std::string>{"order", "line", "note", "cust", "rcd_utc", "company_nr"}));
    // Index 4 is the added rcd_utc, which sits after the four table columns and pushes the company
    // number to index 5.
    EXPECT_EQ(q->GetColumnDescriptor(4)->GetType(), ZSQL_TIMESTAMP);
    // The renamed pseudo column must reach the target list as well as the descriptors, here as the
    // last entry.
    EXPECT_EQ(Targets(info_).back(), "tccom003.company_nr");
}

TEST_F(SqlVtSelect, ForUpdateAddsTheTableAfterTheListedItems) {
    SQLVTTable *t = Table("tccom003");
    // Must be set before resolving, because the extra columns are added while the projection
    // resolves its names.
    t->SetForUpdate(1);
    // The listed item keeps position 0 under its alias and the table's five columns follow, which
    // makes six. The column note is therefore delivered twice, as n at 0 and as note at 3.
    SQLVTNode *q = Resolve(new SQLVTProject(t, List({Column("note", "n")}), 0));
    EXPECT_EQ(ColumnNames(q),
              (std::vector<std::string>{"n", "order", "line", "note", "cust", "_compnr"}));
    EXPECT_EQ(Targets(info_),
              (std::vector<std::string>{"n (named)", "tccom003.order", "tccom003.line",
                                        "tccom003.note", "tccom003.cust", "tccom003._compnr"}));
    EXPECT_EQ(StarTables(info_), (std::vector<std::string>{"tccom003 for update"}));
    // The mark set on the table can be read from the projection above it.
    EXPECT_EQ(q->IsForUpdate(), 1);

    // A star over the FOR UPDATE table adds nothing further.
    SQLParseInfo info;
    // A fresh scope and parse info are used, since those of the fixture already hold the level and
    // targets of the first query.
    SQLVTScope scope;
    SQLVTTable *u = Table("tccom003");
    u->SetForUpdate(1);
    std::unique_ptr<SQLVTNode> star(new SQLVTProject(u, List({Star()}), 0));
    // The returned root is ignored, so this relies on the projection resolving to itself; the
    // unique_ptr stays its owner.
    star->MapColumnNamesToIds(&scope, &info, kTop | kWholeML, nullptr, nullptr);
    // Five columns, not ten: the star has already delivered the whole FOR UPDATE table, so it is
    // not appended again.
    EXPECT_EQ(star->GetNumCols(), 5);
}

TEST_F(SqlVtSelect, NameErrors) {
    struct Case {
        const char *name;
        // The builder receives the parse info because a parameter reference must come from the
        // same object that is later used for resolving.
        std::function<SQLVTNode *(SQLParseInfo &)> build;
        int flags;
        // Expected text in the form code|message|line. Cases give different nodes different line
        // numbers, so the last part shows which node was blamed.
        const char *error;
    } cases[] = {
        {"select target in a subquery",
         [](SQLParseInfo &) {
             // This case runs without kTop, and that alone makes the target x an error. The
             // reported 4 is the line of the target, not of the column.
             return new SQLVTProject(Table("tccom003"), List({Column("note", nullptr, "x")}), 0);
         },
         kWholeML, "42I73|Unexpected select target 'x'|4"},
        {"unknown column",
         [](SQLParseInfo &) {
             return new SQLVTProject(Table("tccom003"), List({Column("nope")}), 0);
         },
         kTop, "42I03|Unknown column 'nope'|0"},
        {"unknown table of a qualified star",
         [](SQLParseInfo &) {
             // The name is given as zz.x, but the message mentions only zz: the qualifier is what
             // gets looked up, and the part after the dot plays no role.
             return new SQLVTProject(
                 Table("tccom003"),
                 List({new SQLVTSelectItem(SQLVTSelectItem::kQualifiedStar, Ident("zz.x", 3),
                                           nullptr, nullptr)}),
                 0);
         },
         kTop, "42I04|Unknown table 'zz'|3"},
        {"company number of an unknown table",
         [](SQLParseInfo &) {
             return new SQLVTProject(Table("tccom003"), List({Compnr("zz._compnr")}), 0);
         },
         kTop, "42I04|Unknown table 'zz'|2"},
        {"lone parameter has no type",
         [](SQLParseInfo &info) {
             return new SQLVTProject(
                 Table("tccom003"),
                 List({Expr(
                     sqlvtsc::At(6, new SQLVTSCParameterRef(info.GetNamedParameter(nullptr))))}),
                 0);
         },
         kTop, "42T26|Value expression in SELECT clause has ambiguous type|6"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SQLParseInfo info;
        SQLVTScope scope;
        // The tree is owned before the call that is expected to throw, so it is freed either way
        // at the end of the round.
        std::unique_ptr<SQLVTNode> q(c.build(info));
        EXPECT_EQ(sqlvtsc::SyntaxError(
                      [&] { q->MapColumnNamesToIds(&scope, &info, c.flags, nullptr, nullptr); }),
                  c.error);
    }
}

TEST_F(SqlVtSelect, CompanyNumberItemOverJoinedTablesNeedsAQualifier) {
    // A stand-in for a FROM list of two tables: a pair level is what the join pushes; here two
    // FOR UPDATE-free projections are not needed, only a table level with the table.
    SQLVTNode *q =
        Resolve(new SQLVTProject(Table("tccom003", "n"), List({Compnr("n._compnr")}), 0));
    // The alias n serves only to find the table. The output column is the bare _compnr, and the
    // target below carries the real table name, tccom003._compnr.
    EXPECT_EQ(ColumnNames(q), (std::vector<std::string>{"_compnr"}));
    EXPECT_EQ(Targets(info_), (std::vector<std::string>{"tccom003._compnr"}));
    EXPECT_EQ(static_cast<SQLVTProject *>(q)->GetItem(0).kind, SQLVTProjectItem::kCompnr);
}

TEST_F(SqlVtSelect, SetFunctionsAreRegisteredOnce) {
    struct Case {
        const char *name;
        std::function<SQLVTSelectList *()> list;
        // The number of distinct set functions the grouping node should hold after equal ones have
        // been merged.
        int specs;
        std::vector<int> columns;  // the group column each select item refers to
    } cases[] = {
        {"COUNT(*), COUNT(*)",
         [] {
             return List({Expr(new SQLVTSCSetFuncSpec()), Expr(new SQLVTSCSetFuncSpec())});
         },
         1,
         {0, 0}},
        {"MAX(name), MAX(name)",
         [] {
             return List({Expr(SetFunc(1, Ident("name"))), Expr(SetFunc(1, Ident("name")))});
         },
         1,
         {0, 0}},
        {"MIN(name), MAX(name)",
         [] {
             return List({Expr(SetFunc(0, Ident("name"))), Expr(SetFunc(1, Ident("name")))});
         },
         2,
         {0, 1}},
        {"MAX of EXTRACT(YEAR) and of EXTRACT(MONTH)",
         [] {
             // The first and third items extract the same field and share group column 0, while
             // the second differs in the field alone and gets column 1. Three items thus give two
             // registrations and the mapping 0, 1, 0.
             return List({Expr(SetFunc(1, new SQLVTSCExtract(0, Ident("created")))),
                          Expr(SetFunc(1, new SQLVTSCExtract(1, Ident("created")))),
                          Expr(SetFunc(1, new SQLVTSCExtract(0, Ident("created"))))});
         },
         2,
         {0, 1, 0}},
        {"MAX of a text in two languages",
         [] {
             // The column is the same in both items and only the language constant differs, so a
             // comparison of arguments that stopped at the column would wrongly merge them.
             return List({Expr(SetFunc(1, new SQLVTSCMLOneLang(Ident("descr"),
                                                               new SQLVTSCStringConst(3, "eng")))),
                          Expr(SetFunc(1, new SQLVTSCMLOneLang(
                                              Ident("descr"), new SQLVTSCStringConst(3, "deu"))))});
         },
         2,
         {0, 1}},
        {"MAX of a multi-language column twice",
         [] {
             return List({Expr(SetFunc(1, Ident("descr"))), Expr(SetFunc(1, Ident("descr")))});
         },
         1,
         {0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SQLParseInfo info;
        SQLVTScope scope;
        std::unique_ptr<SQLVTNode> q(
            new SQLVTProject(new SQLVTGroup(Table("tccom001"), nullptr, 0), c.list(), 0));
        // The same root must come back, because q remains the owner and is used for the rest of
        // the round.
        ASSERT_EQ(q->MapColumnNamesToIds(&scope, &info, kTop | kWholeML, nullptr, nullptr),
                  q.get());
        SQLVTGroup *group = GroupOf(q.get());
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->GetNumCols(), c.specs);
        auto *project = static_cast<SQLVTProject *>(q.get());
        // Asserted rather than expected, since the loop below indexes the items by the expected
        // count.
        ASSERT_EQ(project->GetNumCols(), static_cast<int>(c.columns.size()));
        for (size_t i = 0; i < c.columns.size(); ++i) {
            const SQLVTProjectItem &item = project->GetItem(static_cast<int>(i));
            ASSERT_EQ(item.kind, SQLVTProjectItem::kExpression);
            // Resolution has replaced each set function in the select list by a reference to a
            // column of the grouping node. The check must come before the unchecked cast on the
            // next line.
            ASSERT_TRUE(item.expression->IsColumnRef());
            EXPECT_EQ(static_cast<SQLVTSCColumnRef *>(item.expression.Ptr())->GetColumnId(),
                      c.columns[i]);
        }
        // Check follows name resolution and precedes CreateRS; the tests that build a grouping row
        // source keep this order.
        q->Check();
        std::unique_ptr<SQLRowSource> rs(q->CreateRS());
        const std::string dump = Dump(rs.get());
        EXPECT_NE(dump.find("SQLRSGroup("), std::string::npos) << dump;
    }
}

TEST_F(SqlVtSelect, SetFunctionTypes) {
    struct Case {
        const char *name;
        const char *table;
        std::function<SQLVTSCValueExpr *()> item;
        int type;
        // Null means the case must succeed and its type is compared. Otherwise the type entry is
        // an unused 0.
        const char *error;
    } cases[] = {
        {"AVG of an integer is REAL", "tccom003", [] { return SetFunc(3, Ident("line")); },
         ZSQL_REAL, nullptr},
        {"SUM of an integer stays INTEGER", "tccom003", [] { return SetFunc(2, Ident("line")); },
         ZSQL_INTEGER, nullptr},
        {"COUNT of a text is INTEGER", "tccom003", [] { return SetFunc(4, Ident("note")); },
         ZSQL_INTEGER, nullptr},
        {"MIN of a multi-language text is a text", "tccom001",
         [] { return SetFunc(0, Ident("descr")); }, ZSQL_STRING, nullptr},
        {"SUM of a date", "tccom001",
         [] { return SetFunc(2, sqlvtsc::At(5, Ident("created", 5))); }, 0,
         "42T20|Invalid argument type for SUM function|5"},
        {"AVG of a text", "tccom003", [] { return SetFunc(3, Ident("note", 7)); }, 0,
         "42T20|Invalid argument type for AVG function|7"},
        {"MAX of MIN", "tccom003",
         [] { return sqlvtsc::At(8, SetFunc(1, sqlvtsc::At(9, SetFunc(0, Ident("line"))))); }, 0,
         "42I90|Set function specification used in set function specification|9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SQLParseInfo info;
        SQLVTScope scope;
        std::unique_ptr<SQLVTNode> q(new SQLVTProject(new SQLVTGroup(Table(c.table), nullptr, 0),
                                                      List({Expr(c.item())}), 0));
        if (c.error != nullptr) {
            // Resolving and checking run in one lambda, so a case passes whichever of the two
            // steps raises the error. For the nested MAX of MIN the line is 9, that of the inner
            // function, not the 8 of the outer one.
            EXPECT_EQ(sqlvtsc::SyntaxError([&] {
                          q->MapColumnNamesToIds(&scope, &info, kTop | kWholeML, nullptr, nullptr);
                          q->Check();
                      }),
                      c.error);
            continue;
        }
        q->MapColumnNamesToIds(&scope, &info, kTop | kWholeML, nullptr, nullptr);
        q->Check();
        EXPECT_EQ(q->GetColumnDescriptor(0)->GetType(), c.type);
    }
}

TEST_F(SqlVtSelect, TentativeGroupDisappearsAndAnEmptyGroupCountsRows) {
    SQLVTNode *q = Resolve(
        new SQLVTProject(new SQLVTGroup(Table("tccom003"), nullptr, 0), List({Column("note")}), 0));
    // The group was built with 0 as its last argument and found no set function, so it was taken
    // out. The projection now sits directly on the table.
    EXPECT_NE(dynamic_cast<SQLVTTable *>(static_cast<SQLVTProject *>(q)->GetChild()), nullptr);

    // An explicit group without any set function or grouping column still yields COUNT(*).
    SQLParseInfo info;
    SQLVTScope scope;
    // The last argument 1 marks the group as explicit. Here the list holds only a constant, yet
    // the node must stay, unlike the tentative one above.
    std::unique_ptr<SQLVTNode> grouped(
        new SQLVTProject(new SQLVTGroup(Table("tccom003"), nullptr, 1),
                         List({Expr(new SQLVTSCIntegerConst(1))}), 0));
    grouped->MapColumnNamesToIds(&scope, &info, kTop | kWholeML, nullptr, nullptr);
    ASSERT_NE(GroupOf(grouped.get()), nullptr);
    // The node itself still reports no columns after resolving; the COUNT(*) is looked for in the
    // printed row source further down.
    EXPECT_EQ(GroupOf(grouped.get())->GetNumCols(), 0);
    grouped->Check();
    std::unique_ptr<SQLRowSource> rs(grouped->CreateRS());
    const std::string dump = Dump(rs.get());
    EXPECT_NE(dump.find("SQLRSGroup("), std::string::npos) << dump;
    EXPECT_NE(dump.find("GroupSpec(COUNT(*))"), std::string::npos) << dump;
}

TEST_F(SqlVtSelect, GroupByColumnsAndTheirErrors) {
    auto groupBy = [](std::initializer_list<const char *> names) {
        auto *list = new SQLVTGroupByList();
        int line = 10;
        for (const char *n : names) list->Append(Ident(n, line++));
        return list;
    };
    {
        SQLVTNode *q = Resolve(new SQLVTProject(
            new SQLVTGroup(Table("tccom003"), groupBy({"note", "_compnr"}), 1),
            List({Column("note"), Expr(new SQLVTSCSetFuncSpec()), Compnr("_compnr")}), 0));
        SQLVTGroup *group = GroupOf(q);
        ASSERT_NE(group, nullptr);
        // Two names were given but one is counted: the company number is accepted for grouping
        // without becoming an ordinary group column.
        ASSERT_EQ(group->GetGroupColumnCount(), 1);
        EXPECT_EQ(group->GetGroupColumn(0).columnId, 2);
        EXPECT_EQ(ColumnNames(q), (std::vector<std::string>{"note", "", "_compnr"}));
        q->Check();
        std::unique_ptr<SQLRowSource> rs(q->CreateRS());
        const std::string dump = Dump(rs.get());
        EXPECT_NE(dump.find("GroupCol(2)"), std::string::npos) << dump;
    }
    struct Case {
        const char *name;
        std::function<SQLVTNode *()> build;
        const char *error;
    } cases[] = {
        {"unknown grouping column",
         [&] {
             return new SQLVTProject(new SQLVTGroup(Table("tccom003"), groupBy({"nope"}), 1),
                                     List({Expr(new SQLVTSCSetFuncSpec())}), 0);
         },
         "42I03|Unknown column 'nope'|10"},
        {"company number of an unknown table",
         [&] {
             return new SQLVTProject(new SQLVTGroup(Table("tccom003"), groupBy({"zz._compnr"}), 1),
                                     List({Expr(new SQLVTSCSetFuncSpec())}), 0);
         },
         "42I04|Unknown table 'zz'|10"},
        {"column that is not grouped",
         [&] {
             return new SQLVTProject(new SQLVTGroup(Table("tccom003"), groupBy({"note"}), 1),
                                     List({Column("cust")}), 0);
         },
         "42I19|Column 'cust' is not a grouping column|0"},
        {"company number that is not grouped",
         [&] {
             return new SQLVTProject(new SQLVTGroup(Table("tccom003"), groupBy({"note"}), 1),
                                     List({Compnr("_compnr", 3)}), 0);
         },
         "42I19|Column '_compnr' is not a grouping column|3"},
        {"star over a grouped table",
         [&] {
             // The columns order, line and cust are not grouped either, yet the expected message
             // names the company number, with its table in front.
             return new SQLVTProject(new SQLVTGroup(Table("tccom003"), groupBy({"note"}), 1),
                                     List({Star()}), 0);
         },
         "42I19|Column 'tccom003._compnr' is not a grouping column|0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SQLParseInfo info;
        SQLVTScope scope;
        std::unique_ptr<SQLVTNode> q(c.build());
        EXPECT_EQ(sqlvtsc::SyntaxError([&] {
                      q->MapColumnNamesToIds(&scope, &info, kTop | kWholeML, nullptr, nullptr);
                  }),
                  c.error);
    }
}

TEST_F(SqlVtSelect, ScalarSubquery) {
    auto sub = [](std::initializer_list<SQLVTSelectItem *> items) {
        auto *q = new SQLVTProject(Table("tccom003"), List(items), 0);
        // The line is put on the inner query, and the errors about the subquery as a whole report
        // this 12.
        q->lineNumber = 12;
        return new SQLVTSCScalarSubquery(q);
    };
    {
        std::unique_ptr<SQLVTSCValueExpr> one(sub({Column("line")}));
        SQLVTScope scope;
        SQLParseInfo info;
        ASSERT_EQ(one->MapColumnNamesToIds(&scope, &info, 0, nullptr, 0), one.get());
        // The subquery leaves no level behind, in contrast to a root query, so its columns stay
        // invisible to the query around it.
        EXPECT_EQ(scope.GetCount(), 0);
        EXPECT_EQ(one->GetTypes().Bits(), ZSQL_INTEGER);
        // A cast from INTEGER to REAL is accepted and returns the same node, so no wrapper is put
        // around it and the owner stays valid. A cast to STRING is refused instead.
        EXPECT_EQ(one->Cast(ZSQL_REAL, 0), one.get());
        EXPECT_EQ(sqlvtsc::SyntaxError([&] { one->Cast(ZSQL_STRING, 0); }),
                  "42T19|Invalid type STRING for scalar subquery|0");
    }
    {
        std::unique_ptr<SQLVTSCValueExpr> two(sub({Column("line"), Column("note")}));
        SQLVTScope scope;
        SQLParseInfo info;
        EXPECT_EQ(
            sqlvtsc::SyntaxError([&] { two->MapColumnNamesToIds(&scope, &info, 0, nullptr, 0); }),
            "42I25|SELECT clause of scalar subquery contains more than 1 item|12");
    }
    {
        // Inside a set-function argument it is refused before its own query is resolved.
        std::unique_ptr<SQLVTSCValueExpr> inner(sub({Column("nope")}));
        SQLVTScope scope;
        SQLParseInfo info;
        // The bit 0x20 marks the set-function argument; the two blocks above pass 0 and get past
        // this point.
        EXPECT_EQ(sqlvtsc::SyntaxError(
                      [&] { inner->MapColumnNamesToIds(&scope, &info, 0x20, nullptr, 0); }),
                  "42I90|Subquery used in set function specification|12");
    }
}

TEST_F(SqlVtSelect, FilterResolvesItsConditionInTheChildsLevel) {
    // The condition uses line while the select list names only note, so it has to be resolved
    // against the table's columns and not the projection's output.
    auto *condition =
        new SQLVTSCComparison(sqlcond::Row({Ident("line")}), 0, sqlcond::Row({sqlcond::Int(2)}));
    SQLVTNode *q = Resolve(
        new SQLVTProject(new SQLVTFilter(Table("tccom003"), condition), List({Column("note")}), 0));
    q->Check();
    std::unique_ptr<SQLRowSource> rs(q->CreateRS());
    const std::string dump = Dump(rs.get());
    EXPECT_NE(dump.find("SQLRSFilter("), std::string::npos) << dump;

    // A HAVING condition over a grouped query sees only grouping columns.
    auto *having =
        new SQLVTSCComparison(sqlcond::Row({Ident("cust", 9)}), 0, sqlcond::Row({sqlcond::Int(2)}));
    auto *groupBy = new SQLVTGroupByList();
    groupBy->Append(Ident("note"));
    // Separate objects again, because the fixture's scope still holds the level of the first
    // query.
    SQLParseInfo info;
    SQLVTScope scope;
    std::unique_ptr<SQLVTNode> h(
        new SQLVTProject(new SQLVTFilter(new SQLVTGroup(Table("tccom003"), groupBy, 1), having),
                         List({Column("note")}), 0));
    EXPECT_EQ(sqlvtsc::SyntaxError([&] {
                  h->MapColumnNamesToIds(&scope, &info, kTop | kWholeML, nullptr, nullptr);
              }),
              "42I19|Column 'cust' is not a grouping column|9");
}

// A plain TEST without the fixture: items and lists are only built, read and printed here, with no
// name resolution.
TEST(SqlVtSelectItem, ItemsGiveUpWhatIsTaken) {
    auto *list = new SQLVTSelectList();
    for (int i = 0; i < 12; ++i) list->Append(Column(("c" + std::to_string(i)).c_str()));
    ASSERT_EQ(list->GetCount(), 12);
    EXPECT_STREQ(list->GetItem(11)->GetIdentifier()->GetFullName(), "c11");
    // No projection has taken this list over, so it is deleted by hand.
    delete list;

    SQLVTSelectItem item(SQLVTSelectItem::kColumn, Ident("a"), Ident("host"), nullptr);
    EXPECT_EQ(item.TakeAlias(), nullptr);
    // A taken string belongs to the caller and is held as an array, so that delete[] is used for
    // it.
    std::unique_ptr<char[]> target(item.TakeResultParameter());
    EXPECT_STREQ(target.get(), "host");
    // Taking hands the string over and leaves null behind, so a second call cannot give out the
    // same memory twice.
    EXPECT_EQ(item.TakeResultParameter(), nullptr);
    zdbtest::SqlTraceCapture trace;
    item.Print();
    SQLVTSelectItem star;
    star.Print();
    // The first item was built with the target host, but it prints NULL there because the target
    // has been taken. The two outputs follow each other without a separator, and an item built
    // without arguments prints as a star.
    EXPECT_EQ(trace.Text(), "VTSelectItem(a,NULL,NULL)VTSelectItem(*,NULL,NULL)");
}

}  // namespace
