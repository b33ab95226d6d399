// Column descriptors: name ownership through copies, assignment and truncation, and the trace
// form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "sql_value_support.h"

using namespace sqlvalue;

namespace {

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
        SQLColumnDescriptor d(borrowed, ZSQL_INTEGER, 4, 0, 1, 1, 1);
        SQLColumnDescriptor copy(d);
        EXPECT_EQ(copy.GetName(), borrowed);
    }
    EXPECT_STREQ(borrowed, "item");  // destroying the copies left the name alone

    SQLColumnDescriptor a(SQLStrDup("first"), ZSQL_STRING, 10, 1, 2, 2, 1, true);
    SQLColumnDescriptor b(SQLStrDup("second"), ZSQL_REAL, 8, 0, 1, 1, 3, true);
    SQLColumnDescriptor c(a);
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
    b = b;
    EXPECT_STREQ(b.GetName(), "first");

    // An owned name over a borrowed one, and back.
    SQLColumnDescriptor d(borrowed, ZSQL_INTEGER, SQLColumnDescriptor::kNotNullable);
    d = a;
    EXPECT_EQ(d.OwnsName(), 1);
    d = SQLColumnDescriptor(borrowed, ZSQL_INTEGER, SQLColumnDescriptor::kNotNullable);
    EXPECT_EQ(d.GetName(), borrowed);
    EXPECT_EQ(d.OwnsName(), 0);
}

TEST(SqlColumnDescriptor, TruncationDestroysTheTail) {
    Array<SQLColumnDescriptor> columns;
    const char *names[] = {"c0", "c1", "c2", "c3", "c4"};
    for (const char *name : names)
        columns.Append(SQLColumnDescriptor(SQLStrDup(name), ZSQL_INTEGER, 4, 0, 1, 1, 1, true));
    const char *first = columns[0].GetName();
    TruncateColumnDescriptors(columns, 5);
    EXPECT_EQ(columns.Count(), 5);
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
    const Case cases[] = {
        {SQLColumnDescriptor("qty", ZSQL_INTEGER, 4, 0, 1, 1, 1),
         "ColumnDescriptor(\"qty\",ZSQL_INTEGER,length=4,depth=1)"},
        {SQLColumnDescriptor("dsca", ZSQL_STRING, 30, 1, 2, 2, 1),
         "ColumnDescriptor(\"dsca\",ZSQL_STRING(MB)(Exec fixed),length=30,depth=1,nullable)"},
        {SQLColumnDescriptor("desc", ZSQL_ML_STRING, 30, 0, 3, 1, 3),
         "ColumnDescriptor(\"desc\",ZSQL_ML_STRING(VAR),length=30,depth=3)"},
    };
    for (const Case &c : cases) {
        TraceCapture capture;
        c.descriptor.Print();
        SQLTraceStream::Instance() << c.descriptor;
        EXPECT_EQ(capture.Text(), std::string(c.text) + c.text);
    }
}

}  // namespace
