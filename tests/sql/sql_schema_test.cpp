// Column descriptors (name ownership through copies, assignment and truncation, the trace form)
// and table schemas built from the sample dictionary: SQL column numbering, pseudo columns, the
// shared record-time column, the schema cache and the trace dump.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLMarkerExceptions.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/Schema/SQLSchema.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "sql_value_support.h"
#include "support/dd_fixture.h"
#include "zdb_dd.h"

using namespace sqlvalue;

namespace {

// The three-argument constructor takes only name, type and nullability, so these checks pin what
// it fills in itself: length 0, depth 1, not multibyte, kind 1, and a name that is borrowed, not
// owned.
TEST(SqlColumnDescriptor, ConstructionDefaults) {
    SQLColumnDescriptor d("cust", ZSQL_STRING, SQLColumnDescriptor::kNullable);
    EXPECT_STREQ(d.GetName(), "cust");
    EXPECT_EQ(d.GetLength(), 0);
    EXPECT_EQ(d.GetDepth(), 1);
    EXPECT_EQ(d.IsMultibyte(), 0);
    EXPECT_EQ(d.GetKind(), 1);
    EXPECT_EQ(d.IsNullable(), 1);
    EXPECT_EQ(d.OwnsName(), 0);
}

TEST(SqlColumnDescriptor, BorrowedNamesAreSharedAndOwnedOnesDuplicated) {
    char borrowed[] = "item";
    {
        // The ownership argument is left out here, so the descriptor keeps the caller's pointer.
        // The array must therefore outlive both descriptors, which is why they sit in an inner
        // block.
        SQLColumnDescriptor d(borrowed, ZSQL_INTEGER, 4, 0, 1, 1, 1);
        SQLColumnDescriptor copy(d);
        // Both sides are character pointers, so this compares addresses and not text: a copy of a
        // borrowing descriptor must point at the same array.
        EXPECT_EQ(copy.GetName(), borrowed);
    }
    EXPECT_STREQ(borrowed, "item");  // destroying the copies left the name alone

    SQLColumnDescriptor a(SQLStrDup("first"), ZSQL_STRING, 10, 1, 2, 2, 1, true);
    // Every property of this descriptor that is checked after the assignment differs from the
    // source: the type is ZSQL_REAL and the depth, the last number, is 3. Reading ZSQL_STRING and
    // 1 later proves that more than the name was copied.
    SQLColumnDescriptor b(SQLStrDup("second"), ZSQL_REAL, 8, 0, 1, 1, 3, true);
    SQLColumnDescriptor c(a);
    // Two owners of one buffer would both free it, so the copy needs its own address with equal
    // text.
    EXPECT_NE(c.GetName(), a.GetName());
    EXPECT_STREQ(c.GetName(), "first");
    EXPECT_EQ(c.OwnsName(), 1);

    // Assignment frees the old owned name (the sanitizer build sees a leak otherwise) and
    // duplicates the new one.
    b = a;
    EXPECT_NE(b.GetName(), a.GetName());
    EXPECT_STREQ(b.GetName(), "first");
    EXPECT_EQ(b.GetType(), ZSQL_STRING);
    EXPECT_EQ(b.GetDepth(), 1);
    // Self-assignment must not free the owned name before duplicating it, or the duplicate would
    // be read from released memory.
    b = b;
    EXPECT_STREQ(b.GetName(), "first");

    // An owned name over a borrowed one, and back.
    SQLColumnDescriptor d(borrowed, ZSQL_INTEGER, SQLColumnDescriptor::kNotNullable);
    // Ownership follows the source: the borrowed pointer is dropped without being freed, and the
    // descriptor now owns a duplicate of "first".
    d = a;
    EXPECT_EQ(d.OwnsName(), 1);
    // In the other direction the owned duplicate has to be freed, and the flag must go back to 0.
    // A stale 1 would make the destructor free a stack array.
    d = SQLColumnDescriptor(borrowed, ZSQL_INTEGER, SQLColumnDescriptor::kNotNullable);
    EXPECT_EQ(d.GetName(), borrowed);
    EXPECT_EQ(d.OwnsName(), 0);
}

TEST(SqlColumnDescriptor, TruncationDestroysTheTail) {
    Array<SQLColumnDescriptor> columns;
    const char *names[] = {"c0", "c1", "c2", "c3", "c4"};
    // Each temporary owns a fresh duplicate and dies at the end of its statement, so the array
    // element must hold a duplicate of its own.
    for (const char *name : names)
        columns.Append(SQLColumnDescriptor(SQLStrDup(name), ZSQL_INTEGER, 4, 0, 1, 1, 1, true));
    // The address is kept to show that truncation leaves surviving elements alone instead of
    // duplicating their names again.
    const char *first = columns[0].GetName();
    // Truncating to the current count is the boundary case and must remove nothing.
    TruncateColumnDescriptors(columns, 5);
    EXPECT_EQ(columns.Count(), 5);
    // From five elements to two: c2, c3 and c4 go, while c1 is the last survivor and is checked
    // below for an off-by-one.
    TruncateColumnDescriptors(columns, 2);
    EXPECT_EQ(columns.Count(), 2);
    EXPECT_EQ(columns[0].GetName(), first);
    EXPECT_STREQ(columns[1].GetName(), "c1");
}

TEST(SqlColumnDescriptor, TraceForm) {
    struct Case {
        SQLColumnDescriptor descriptor;
        const char *text;
    };
    // Kind, the fifth argument, selects the suffix: 1 prints none, 2 prints (Exec fixed) and 3
    // prints (VAR). The (MB) and nullable marks appear only when set, and depth comes from the
    // last argument, as the 3 in the final case shows.
    const Case cases[] = {
        {SQLColumnDescriptor("qty", ZSQL_INTEGER, 4, 0, 1, 1, 1),
         "ColumnDescriptor(\"qty\",ZSQL_INTEGER,length=4,depth=1)"},
        {SQLColumnDescriptor("dsca", ZSQL_STRING, 30, 1, 2, 2, 1),
         "ColumnDescriptor(\"dsca\",ZSQL_STRING(MB)(Exec fixed),length=30,depth=1,nullable)"},
        {SQLColumnDescriptor("desc", ZSQL_ML_STRING, 30, 0, 3, 1, 3),
         "ColumnDescriptor(\"desc\",ZSQL_ML_STRING(VAR),length=30,depth=3)"},
    };
    for (const Case &c : cases) {
        // A fresh capture for each case keeps the text of earlier cases out of the comparison.
        TraceCapture capture;
        c.descriptor.Print();
        // Print and the stream operator must write identical text with no separator or newline, so
        // the capture holds the expected string exactly twice.
        SQLTraceStream::Instance() << c.descriptor;
        EXPECT_EQ(capture.Text(), std::string(c.text) + c.text);
    }
}

// ---- table schemas -----------------------------------------------------------------------------

struct ColumnExpectation {
    const char *name;
    int type;
    // Length of a single element, not of the whole column: "nums" with length 4 and depth 3
    // describes three elements of 4 each.
    int length;
    int depth;
    int multibyte;
};

// The count is asserted first because the loop indexes the expected vector by schema position. A
// failed ASSERT leaves only this helper; the calling test carries on.
void ExpectColumns(const SQLSchema &schema, const std::vector<ColumnExpectation> &expected) {
    ASSERT_EQ(schema.GetColumnCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < schema.GetColumnCount(); ++i) {
        const SQLColumnDescriptor &d = schema.GetColumnDescriptor(i);
        const ColumnExpectation &e = expected[static_cast<size_t>(i)];
        EXPECT_STREQ(d.GetName(), e.name) << i;
        EXPECT_EQ(d.GetType(), e.type) << e.name;
        EXPECT_EQ(d.GetLength(), e.length) << e.name;
        EXPECT_EQ(d.GetDepth(), e.depth) << e.name;
        EXPECT_EQ(d.IsMultibyte(), e.multibyte) << e.name;
        EXPECT_EQ(d.GetKind(), 1) << e.name;
        EXPECT_EQ(d.IsNullable(), 0) << e.name;
        // Looking the name up must lead back to the same number, which also shows that no earlier
        // column carries the same name.
        EXPECT_EQ(schema.FindColumn(e.name), i) << e.name;
    }
}

// Flattens a member list into a vector so that it can be compared in order. A null list gives an
// empty vector, so a missing pseudo column shows up as a failed comparison and not as a crash.
std::vector<int> Members(intList *list) {
    std::vector<int> members;
    if (list == nullptr) return members;
    // The position is kept in the list itself, so this walk moves it; First and Next return zero
    // once there is no current element.
    for (int more = list->First(); more; more = list->Next()) members.push_back(*list->Current());
    return members;
}

class SqlSchema : public ::testing::Test {
  protected:
    // Runs before each test of the fixture, so the sample dictionary is in place before any
    // Lookup.
    void SetUp() override { zdbtest::dd_sample_dictionary(); }
};

TEST_F(SqlSchema, ColumnsInRowOrderWithoutKeysCountersAndHiddenColumns) {
    SQLSchemaPtr schema = SQLSchema::Lookup("tccom001");
    // The multi-language text has one element per data language (eng, deu, fra), each without
    // its status byte; the table's own rcd_utc stays where it is stored.
    ExpectColumns(*schema, {{"code", ZSQL_STRING, 6, 1, 0},
                            {"name", ZSQL_STRING, 10, 1, 0},
                            {"nums", ZSQL_INTEGER, 4, 3, 0},
                            {"descr", ZSQL_ML_STRING, 10, 3, 0},
                            {"created", ZSQL_DATE, 4, 1, 0},
                            {"rcd_utc", ZSQL_TIMESTAMP, 4, 1, 0},
                            {"amount", ZSQL_REAL, 8, 1, 0},
                            {"status", ZSQL_INTEGER, 1, 1, 0}});
    EXPECT_EQ(schema->HasOwnRecordTime(), 1);
    // Pseudo column names are not found among the ordinary columns, and matching is exact: a
    // different case, a prefix and the empty string all give -1.
    for (const char *hidden : {"Refcntd", "_compnr", "_dlock", "_index1", "CODE", "cod", ""})
        EXPECT_EQ(schema->FindColumn(hidden), -1) << hidden;
    // Dictionary columns use the same numbering as the descriptors, so 0 is "code" and 5 is the
    // table's own rcd_utc.
    EXPECT_EQ(schema->GetDDColumn(0), ddcolumn("tccom001.code"));
    EXPECT_EQ(schema->GetDDColumn(5), ddtable("tccom001")->rcd_utc_column);

    ASSERT_EQ(schema->GetPseudoColumnCount(), 2);
    EXPECT_STREQ(schema->GetPseudoColumnName(0), "_index1");
    EXPECT_EQ(Members(schema->GetPseudoColumnMembers(0)), std::vector<int>({0}));
    EXPECT_STREQ(schema->GetPseudoColumnName(1), "_index2");
    // Members are column numbers in key order, not sorted: 1 then 0 means "name" followed by
    // "code".
    EXPECT_EQ(Members(schema->GetPseudoColumnMembers(1)), std::vector<int>({1, 0}));
}

TEST_F(SqlSchema, ATableWithoutRecordTimeGetsTheSharedOneLast) {
    SQLSchemaPtr schema = SQLSchema::Lookup("tccom002");
    // "inact" is not stored by the drivers; "ordln" is combined.
    ExpectColumns(*schema, {{"order", ZSQL_INTEGER, 4, 1, 0},
                            {"line", ZSQL_INTEGER, 2, 1, 0},
                            {"cust", ZSQL_STRING, 6, 1, 0},
                            {"raw", ZSQL_RAW, 4, 1, 0},
                            {"memo", ZSQL_STRING, 8, 1, 1},
                            {"opts", ZSQL_INTEGER, 4, 1, 0},
                            {"qty", ZSQL_INTEGER, 2, 3, 0},
                            {"rcd_utc", ZSQL_TIMESTAMP, 4, 1, 0}});
    EXPECT_EQ(schema->HasOwnRecordTime(), 0);
    // Seven stored columns take numbers 0 to 6, so the appended record time is number 7. Its full
    // name carries a table prefix other than tccom002.
    const dd_column *time = schema->GetDDColumn(7);
    EXPECT_STREQ(time->full_name, "abxyz123.rcd_utc");
    EXPECT_EQ(time->type, DD_TYPE_UTC);
    EXPECT_EQ(time->size, 4);
    EXPECT_EQ(schema->FindColumn("inact"), -1);
    EXPECT_EQ(schema->FindColumn("ordln"), -1);

    // Key members in key order; combined columns by their children.
    EXPECT_EQ(Members(schema->FindPseudoColumn("_index1")), std::vector<int>({0, 1}));
    // The key starts with "cust" (2) and continues with "order" (0), so sorting the members would
    // break this.
    EXPECT_EQ(Members(schema->FindPseudoColumn("_index2")), std::vector<int>({2, 0}));
    EXPECT_EQ(Members(schema->FindPseudoColumn("ordln")), std::vector<int>({0, 1}));
    EXPECT_EQ(schema->FindPseudoColumn("ORDLN"), nullptr);
    // The two name spaces are separate: "order" is an ordinary column and gives null here, just as
    // "ordln" gives -1 from FindColumn.
    EXPECT_EQ(schema->FindPseudoColumn("order"), nullptr);

    // Two tables without their own record time share one column record.
    SQLSchemaPtr notes = SQLSchema::Lookup("tccom003");
    ASSERT_EQ(notes->GetColumnCount(), 5);
    // A pointer comparison: both schemas must refer to the same record, not to equal copies.
    EXPECT_EQ(notes->GetDDColumn(4), time);
    EXPECT_EQ(Members(notes->FindPseudoColumn("ordref")), std::vector<int>({0, 1}));
}

TEST_F(SqlSchema, TheCacheSharesOneSchemaPerTable) {
    SQLSchemaPtr first = SQLSchema::Lookup("tccom003");
    // The starting count is measured and not assumed, since holders other than this test may
    // exist. Only the change of one is checked.
    int holders = first.RefCount();
    SQLSchemaPtr second = SQLSchema::Lookup(String("tccom003"));
    EXPECT_EQ(first.Ptr(), second.Ptr());
    EXPECT_EQ(first.RefCount(), holders + 1);
    // Gives the reference up before the end of the scope, so the drop in the count can be seen
    // through the first pointer.
    second.ReleaseRef();
    EXPECT_EQ(first.RefCount(), holders);
}

TEST_F(SqlSchema, UnknownTablesAreReportedAndNotCached) {
    for (const char *name : {"tccom999", "tccom01", "tccom.01", ""}) {
        EXPECT_THROW(SQLSchema::Lookup(name), SQLSchemaExNotExists) << name;
        // The repeat is deliberate: if the first failure had left an entry behind, this second
        // lookup would return it instead of throwing.
        EXPECT_THROW(SQLSchema::Lookup(name), SQLSchemaExNotExists) << name;
    }
}

TEST_F(SqlSchema, TraceDump) {
    SQLSchemaPtr schema = SQLSchema::Lookup("tccom003");
    TraceCapture capture;
    schema->Print();
    // The comparison is exact, including the space before each closing parenthesis. ColIds refer
    // to the numbers printed above them, so "ordref" with 0 1 stands for "order" and "line".
    EXPECT_EQ(capture.Text(),
              "Schema(\n"
              "   0: ColumnDescriptor(\"order\",ZSQL_INTEGER,length=4,depth=1)\n"
              "   1: ColumnDescriptor(\"line\",ZSQL_INTEGER,length=2,depth=1)\n"
              "   2: ColumnDescriptor(\"note\",ZSQL_STRING,length=10,depth=1)\n"
              "   3: ColumnDescriptor(\"cust\",ZSQL_STRING,length=6,depth=1)\n"
              "   4: ColumnDescriptor(\"rcd_utc\",ZSQL_TIMESTAMP,length=4,depth=1)\n"
              "   PseudoCol(\"_index1\", ColIds: 0 1 )\n"
              "   PseudoCol(\"ordref\", ColIds: 0 1 )\n"
              ")\n");
}

// Each call must stop with an internal error carrying exactly the given message. The last two
// first obtain a valid schema through Lookup, so the error comes from the method and not from a
// missing table.
TEST_F(SqlSchema, ServerOnlyOperationsStop) {
    ExpectInternalError([] { SQLSchema schema("tccom001", 1); },
                        "SQLSchema::SQLSchema(TableName,Compnr) not implemented in client code");
    ExpectInternalError([] { SQLSchema::Lookup("tccom001")->GetDBSBaseColumn(); },
                        "SQLSchema::GetDBSBaseColumn not implemented in client code");
    ExpectInternalError([] { SQLSchema::Lookup("tccom001")->GetDBSDD(); },
                        "SQLSchema::GetDBSDD not implemented in client code");
}

}  // namespace
