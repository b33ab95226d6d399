// The parse-info record: parameter markers and the engine's pseudo parameters, the row limit,
// select targets and select-star tables shared with the statement, the base tables with their
// company-number checks, and the release of everything it owns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLSetSize.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "sql_tree_support.h"

using namespace sqltree;

namespace {

// A marker's name decides its identity: a repeated name gives back the parameter already made,
// while a null name, used for "?", makes a new parameter on each call.
TEST(SqlParseInfo, MarkersWithOneNameShareTheirParameter) {
    SQLParseInfo info;
    // ":a, :a, ?, ?"
    SQLParameter *a1 = info.GetNamedParameter(SQLStrDup("a"));
    // This is a second heap copy of the name, so a1 and a2 can be equal only if the lookup
    // compares the text and not the pointer. The test frees neither copy, as both are handed over
    // with the call.
    SQLParameter *a2 = info.GetNamedParameter(SQLStrDup("a"));
    SQLParameter *q1 = info.GetNamedParameter(nullptr);
    SQLParameter *q2 = info.GetNamedParameter(nullptr);
    EXPECT_EQ(a1, a2);
    EXPECT_NE(q1, q2);
    EXPECT_NE(a1, q1);
    EXPECT_EQ(a1->GetType(), ZSQL_UNDEFINED);
    EXPECT_EQ(a1->IsBound(), 0);

    pSQLNamedParameterList *entries = info.GetNamedParameters();
    ASSERT_NE(entries, nullptr);
    // Four calls leave three entries: one for both uses of "a" and one for each "?".
    ASSERT_EQ(entries->Count(), 3);
    std::string names;
    // Current() points at the list's element, which is itself a pointer, hence the double
    // dereference. An unnamed marker has a null name and must be tested before it is appended.
    for (int more = entries->First(); more; more = entries->Next())
        names += (*entries->Current())->name ? (*entries->Current())->name : "?";
    EXPECT_EQ(names, "a??");

    // Company-number markers are listed once, by parameter id.
    info.AddParameter(a1);
    info.AddParameter(q1);
    // a2 is the same parameter as a1, so this third call adds nothing and the count stays at 2.
    info.AddParameter(a2);
    EXPECT_EQ(info.GetCompnrParameters().Count(), 2);
}

TEST(SqlParseInfo, PseudoParametersAreMadeOnFirstUse) {
    SQLParseInfo info;
    EXPECT_EQ(info.GetCurrentDateParameter(), nullptr);
    EXPECT_EQ(info.GetCompnrParameter(), nullptr);  // no table asked for it: nothing to bind
    EXPECT_FALSE(info.IsCompnrParameterUsed());

    // The value-store getters create the parameter when it is missing; the two plain getters
    // checked above only report null until that has happened.
    SQLParameter *date = info.GetCurrentDateValueStore();
    EXPECT_EQ(info.GetCurrentDateValueStore(), date);
    EXPECT_EQ(date->GetType(), ZSQL_DATE);
    EXPECT_EQ(date->GetStringLength(), 0);
    EXPECT_EQ(date->GetCount(), 1);
    EXPECT_EQ(info.GetCurrentTimestampValueStore()->GetType(), ZSQL_TIMESTAMP);
    EXPECT_EQ(info.GetCurrentTimestampValueStore(), info.GetCurrentTimestampParameter());
    EXPECT_EQ(info.GetUpdateTimeValueStore()->GetType(), ZSQL_TIMESTAMP);
    // Both parameters are timestamps, yet they must stay separate so that each can hold its own
    // value.
    EXPECT_NE(info.GetUpdateTimeValueStore(), info.GetCurrentTimestampValueStore());
    // No value-store call precedes this one, so this getter has to supply the parameter itself.
    EXPECT_EQ(info.GetDataLanguageParameter()->GetType(), ZSQL_INTEGER);

    SQLParameter *compnr = info.GetCompnrValueStore();
    // Asking again returns the same parameter but also counts as a use. With the call before it
    // the count is 2, so the first release leaves 1, still used, and the second leaves 0.
    EXPECT_EQ(info.GetCompnrValueStore(), compnr);
    EXPECT_EQ(compnr->GetType(), ZSQL_INTEGER);
    EXPECT_EQ(info.GetCompnrUseCount(), 2);
    info.ReleaseCompnrValueStore();
    EXPECT_TRUE(info.IsCompnrParameterUsed());
    info.ReleaseCompnrValueStore();
    EXPECT_FALSE(info.IsCompnrParameterUsed());
}

TEST(SqlParseInfo, RowLimitIsReplacedByTheLastClause) {
    SQLParseInfo info;
    EXPECT_EQ(info.GetSetSize(), nullptr);
    info.SetMaxRows(20);
    EXPECT_EQ(info.GetSetSize()->GetSize(), 20);
    SQLParameter *limit = info.GetNamedParameter(SQLStrDup("n"));
    limit->SetType(ZSQL_INTEGER);
    // The limit's size is read from the parameter, so it needs its integer value before GetSize()
    // can answer 7.
    limit->SetInteger(7);
    info.SetMaxRowsParameter(limit);
    EXPECT_EQ(info.GetSetSize()->GetKind(), SQLSetSize::kParameter);
    EXPECT_EQ(info.GetSetSize()->GetSize(), 7);
}

TEST(SqlParseInfo, SelectTargetsAreSharedWithTheStatement) {
    SQLParseInfo info;
    info.NewSelectTargets();
    info.AddSelectTarget(0, SQLStrDup("total"));
    // A null name marks a target without a column name of its own, printed below as derived.
    info.AddSelectTarget(1, nullptr);
    SQLSelectTargetArrayPtr shared = info.GetSelectTargets();
    // One reference is held by the record and one by the local variable.
    EXPECT_EQ(shared.RefCount(), 2);
    ASSERT_EQ(shared->Count(), 2);
    EXPECT_STREQ((*shared)[0].name, "total");

    {
        Trace trace;
        info.PrintSelectTargets();
        EXPECT_EQ(trace.Text(), "[0] total\n[1] <NULL> (derived)\n");
    }

    // A new array for the next select list leaves the statement's copy alone.
    info.NewSelectTargets();
    EXPECT_EQ(shared.RefCount(), 1);
    EXPECT_EQ(shared->Count(), 2);
    // Handing the array back raises the count from 1 to 2 and displaces the empty array made
    // above.
    info.SetSelectTargets(shared);
    EXPECT_EQ(shared.RefCount(), 2);
    EXPECT_EQ(info.GetSelectTargets()->Count(), 2);

    EXPECT_FALSE(info.HasSelectStarTable(1));
    char name[] = "tccom001";
    info.AddSelectStarTable(1, name, 0);
    name[0] = 'x';  // the list keeps its own copy
    EXPECT_TRUE(info.HasSelectStarTable(1));
    EXPECT_FALSE(info.HasSelectStarTable(2));
    SQLSelectStarTableListPtr stars = info.GetSelectStarTables();
    // The list is read through a cursor, which must be placed on the first entry before Current()
    // is used.
    stars->First();
    EXPECT_STREQ(stars->Current()->tableName, "tccom001");
    info.NewSelectStarTables();
    EXPECT_FALSE(info.HasSelectStarTable(1));
}

TEST(SqlParseInfo, OwnedPartsAreReleasedWithTheRecord) {
    // Run under the sanitizers: every owned part must be freed, nothing twice.
    SQLParseInfo info;
    info.GetNamedParameter(SQLStrDup("p"));
    info.AddJoinParameter(new SQLParameter(ZSQL_INTEGER));
    SQLRetrySpecList *specs = new SQLRetrySpecList();
    specs->Append(SQLRetrySpec{0, -1, 1, nullptr, new SQLValueStore(), new SQLParameter()});
    info.SetRetryData(nullptr, specs, 1);
    Array<SQLColumnDescriptor> *columns = new Array<SQLColumnDescriptor>();
    // The temporary descriptor dies at the end of this statement, so the stored element must end
    // up with a valid name that is freed exactly once.
    columns->Append(SQLColumnDescriptor(SQLStrDup("a"), ZSQL_INTEGER, 0, 0, 1, 1, 1, true));
    info.SetResultColumns(columns);
    EXPECT_EQ(info.GetNumResultColumns(), 1);
    info.SetMaxRows(3);
    info.NewSelectTargets();
    info.AddSelectTarget(0, SQLStrDup("a"));
    // A literal is allowed here because the list copies the name, whereas the select target above
    // takes over a heap string.
    info.AddSelectStarTable(0, "t", 1);
}

// Base tables of the sample dictionary with company-number restrictions.
class SqlParseInfoTables : public ::testing::Test {
  protected:
    // The SQLVTTable constructor looks its name up in the dictionary and throws for an unknown
    // table, so the dictionary must be loaded before any test builds one.
    static void SetUpTestSuite() { zdbtest::dd_sample_dictionary(); }
    static SQLVTTable *Table(const char *name, const char *alias, int line) {
        SQLVTTable *table = new SQLVTTable(SQLStrDup(name), SQLStrDup(alias));
        // No parser runs here to set the line, and the company-number errors report it as their
        // position.
        table->lineNumber = line;
        return table;
    }
};

TEST_F(SqlParseInfoTables, TableListRemovesByPositionAndByIdentity) {
    SQLParseInfo info;
    SQLVTTable *a = Table("tccom001", nullptr, 1);
    SQLVTTable *b = Table("tccom002", nullptr, 1);
    SQLVTTable *c = Table("tccom001", "c", 1);
    // Ids are handed out in order of construction, so no other table may be built between a and b.
    EXPECT_EQ(b->GetId(), a->GetId() + 1);
    info.RemoveLastTable();  // nothing to remove
    info.AddTable(a);
    info.AddTable(b);
    info.AddTable(c);
    info.RemoveTable(b);
    info.RemoveTable(b);  // not listed any more
    ASSERT_EQ(info.GetTables().Count(), 2);
    // After b is gone the list is a, c, so this drops c and leaves a.
    info.RemoveLastTable();
    ASSERT_EQ(info.GetTables().Count(), 1);
    info.GetTables().First();
    EXPECT_EQ(*info.GetTables().Current(), a);
    // The record lists tables without owning them, so the test deletes all three. Since a is still
    // listed at this point, the record's destructor must not touch its tables.
    delete a;
    delete b;
    delete c;
}

TEST_F(SqlParseInfoTables, CompanyRestrictionsAreResolvedPerTable) {
    SQLParseInfo info;
    SQLVTTable *t1 = Table("tccom001", "c", 3);
    SQLVTTable *t2 = Table("tccom002", nullptr, 5);
    info.AddTable(t1);
    info.AddTable(t2);
    t1->GetCompnrSet().AddInteger(100);
    // Repeating the same company is no conflict: 100 and 100 resolve to the single restriction
    // 100.
    t1->GetCompnrSet().AddInteger(100);

    // One restricted and one unrestricted table pass in the default mode.
    info.CheckCompnrRestrictions();
    EXPECT_EQ(t1->GetCompnrSet().Count(), 1);
    EXPECT_TRUE(t1->GetCompnrSet().IsResolved());

    // ... and are refused in the ansi mode, at the restricted table's line.
    try {
        info.CheckAnsiCompnrRestrictions();
        ADD_FAILURE() << "no exception";
    } catch (const SQLExSyntaxError &e) {
        EXPECT_STREQ(e.SqlState(), "42I89");
        // The message names a table by its alias when it has one, here 'c', and otherwise by its
        // table name.
        EXPECT_STREQ(e.MessageText().Text(),
                     "The company_nr column of 'c' is restricted, while the company_nr column of "
                     "'tccom002' is not restricted, which is not allowed in ANSI parse mode");
        EXPECT_EQ(e.Position(), 3);
    }
    // The tables may be restricted to different companies, 100 and 200; the ansi check only
    // refuses a mix of restricted and unrestricted tables.
    t2->GetCompnrSet().AddInteger(200);
    info.CheckAnsiCompnrRestrictions();  // all restricted

    // Two different companies on one table conflict.
    t2->GetCompnrSet().AddInteger(201);
    try {
        info.CheckCompnrRestrictions();
        ADD_FAILURE() << "no exception";
    } catch (const SQLExSyntaxError &e) {
        EXPECT_STREQ(e.SqlState(), "42I89");
        EXPECT_STREQ(e.MessageText().Text(),
                     "Conflict or unsupported combination in compnr restrictions on table "
                     "'tccom002'");
        EXPECT_EQ(e.Position(), 5);
    }
    delete t1;
    delete t2;

    // No tables restricted at all also passes the ansi check.
    SQLParseInfo none;
    // A new record is needed because the first one still lists the two deleted tables, and
    // checking it again would read freed memory.
    SQLVTTable *t3 = Table("tccom001", nullptr, 1);
    none.AddTable(t3);
    none.CheckAnsiCompnrRestrictions();
    delete t3;
}

TEST_F(SqlParseInfoTables, UnknownTableLeavesTheNamesWithTheCaller) {
    char *name = SQLStrDup("nosuch01");
    // The table takes over its names only when construction succeeds. When it throws, no
    // destructor runs for it, so the caller must still free the name.
    EXPECT_THROW(SQLVTTable(name, nullptr), SQLSchemaExNotExists);
    EXPECT_STREQ(name, "nosuch01");
    delete[] name;
}

}  // namespace
