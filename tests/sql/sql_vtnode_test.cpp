// The logical tree base: row sources built with and without hints, the check pass, the default
// stop, the shared trace layout; the hints record and the parser's hint clause; the company-number
// restriction sets of the logical tables.
#include <gtest/gtest.h>

#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SQLRSHints.h"
#include "db/lib/sql/Statement/SQLHints.h"
#include "db/lib/sql/Statement/SQLVTHints.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSet.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifierString.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "sql_tree_support.h"
#include "sql_value_support.h"

using namespace sqltree;

namespace {

// Builds logical nodes, hint records, hint clauses and company-number sets by hand and compares
// their answers with exact values and trace texts. A hint starts in an SQLHints record; a node
// that has one puts an SQLRSHints with its own copy above the row source, while the parser's
// SQLVTHints clause gives its record and index specifications away through Take calls. Two things
// are shared beyond a single object: the LiveObjects counter, and sqlCollectedIndexNumbers, which
// must be filled before AddIndexHint. A Trace has to exist before Print is called, as it captures
// what is written.
TEST(SqlVTNode, RowSourceIsWrappedOnlyWhenTheNodeHasHints) {
    // The counter is shared, so it starts from zero here; otherwise objects counted earlier would
    // upset the final count of 2.
    LiveObjects() = 0;
    TestNode plain;
    SQLRowSource *rs = plain.CreateRS();
    EXPECT_STREQ(rs->ClassName(), "TestRowSource");
    delete rs;

    TestNode hinted;
    hinted.hints = new SQLHints();
    hinted.hints->SetString("driver text");
    hinted.hints->SetBufferSize(50);
    SQLExecTree *tree = hinted.CreateExecTree();
    // The cast gives null unless the top of the tree is the hints wrapper, and the assertion then
    // ends the test before null is used.
    SQLRSHints *top = dynamic_cast<SQLRSHints *>(tree);
    ASSERT_NE(top, nullptr);
    EXPECT_STREQ(top->GetChild()->ClassName(), "TestRowSource");
    const char *text = nullptr;
    ASSERT_TRUE(top->GetHints().GetString(&text));
    EXPECT_STREQ(text, "driver text");
    const char *original = nullptr;
    hinted.hints->GetString(&original);
    EXPECT_NE(text, original);  // the row source has its own copy
    int rows = 0;
    EXPECT_TRUE(top->GetHints().GetBufferSize(&rows));
    EXPECT_EQ(rows, 50);
    EXPECT_EQ(top->GetNumCols(), 1);
    // Only the top is deleted here, so freeing the row source below it is left to the wrapper.
    delete tree;
    EXPECT_EQ(LiveObjects(), 2);  // the two nodes
}

TEST(SqlVTNode, CheckRunsArraysThenTypesThenStatement) {
    TestNode node;
    node.Check();
    EXPECT_EQ(node.calls, "CheckArrays;DeriveTypes;CheckStatement;");

    TestNode failing;
    // Makes the first step throw, so the recorded calls show where the check pass stopped.
    failing.failArrays = true;
    EXPECT_THROW(failing.Check(), SQLExSyntaxError);
    EXPECT_EQ(failing.calls, "CheckArrays;");  // no type is derived after a failed array check
}

TEST(SqlVTNode, IsGroupByQueryOfTheBaseStops) {
    sqlvalue::ExpectInternalError(
        [] {
            TestNode node;
            node.IsGroupByQuery();
        },
        "SQLVTNode::IsGroupByQuery() called");
}

TEST(SqlVTNode, PrintFramesFieldsAndChildren) {
    TestNode parent("VTTest");
    // The child belongs to the parent from here on; nothing in the test deletes it.
    parent.Adopt(new TestNode("VTChild"));
    {
        Trace trace;
        parent.Print();
        // Each depth adds three blanks, so the child's fields stand at six. The child closes its
        // bracket on its last field line, while the parent, having printed a child after its
        // fields, closes on a line of its own.
        EXPECT_EQ(trace.Text(),
                  "VTTest(\n"
                  "   Id: 3\n"
                  "   TableName: tccom001\n"
                  "   Alias: NULL\n"
                  "   ForUpdate: True\n"
                  "   VTChild(\n"
                  "      Id: 3\n"
                  "      TableName: tccom001\n"
                  "      Alias: NULL\n"
                  "      ForUpdate: True)\n"
                  ")\n");
        EXPECT_EQ(SQLTraceStream::Instance().Depth(), 0);
    }
    // With tracing off nothing is written, yet the depth must still come back to 0, or later
    // prints would be indented wrongly.
    Trace off("0");
    parent.Print();
    EXPECT_EQ(off.Text(), "");
    EXPECT_EQ(SQLTraceStream::Instance().Depth(), 0);
}

TEST(SqlHints, GettersAnswerOnlySetHints) {
    SQLHints none;
    // Start values that no getter would produce by itself, so an output written without a set hint
    // shows up below.
    int value = -7;
    const char *text = "unchanged";
    EXPECT_EQ(none.GetArrayFetching(&value), 0);
    EXPECT_EQ(none.GetArrayFetchingSize(&value), 0);
    EXPECT_EQ(none.GetBufferSize(&value), 0);
    EXPECT_EQ(none.GetRowMode(&value), 0);
    EXPECT_EQ(none.GetString(&text), 0);
    EXPECT_EQ(value, -7);
    EXPECT_STREQ(text, "unchanged");
    EXPECT_EQ(none.IsOrdered(), 0);
    EXPECT_EQ(none.IsNoHints(), 0);

    SQLHints hints;
    hints.SetRowMode(0);
    EXPECT_EQ(hints.GetRowMode(&value), 1);  // "all rows" is a set hint with value 0
    EXPECT_EQ(value, 0);
    hints.SetString("first");
    // A second string replaces the first; the hint holds one text, not a list.
    hints.SetString("second");
    ASSERT_EQ(hints.GetString(&text), 1);
    EXPECT_STREQ(text, "second");

    SQLHints copy(hints);
    const char *copied = nullptr;
    copy.GetString(&copied);
    EXPECT_STREQ(copied, "second");
    EXPECT_NE(copied, text);
    SQLHints assigned;
    // The target already holds a string, so the assignment has to replace a value and not just
    // fill an empty record.
    assigned.SetString("old");
    assigned = copy;
    assigned.GetString(&copied);
    EXPECT_STREQ(copied, "second");
    // Row mode was set to 0 on the first record, and its flag survives both the copy and the
    // assignment.
    EXPECT_EQ(assigned.GetFlags(), uint32_t{SQL_HINT_ROW_MODE | SQL_HINT_STRING});
}

TEST(SqlHints, PrintListsTheSetHintsInOrder) {
    Trace trace;
    SQLHints none;
    none.Print();
    EXPECT_EQ(trace.Text(), "SQLHints(\n)\n");

    Trace all;
    SQLHints hints;
    // The hints are set in exactly the reverse of the printed order, which shows that the order
    // comes from Print and not from the calls.
    hints.SetNoHints();
    hints.SetRowMode(1);
    hints.SetString("idx");
    hints.SetOrdered();
    hints.SetBufferSize(5);
    hints.SetArrayFetchingSize(20);
    hints.SetArrayFetching(1);
    hints.Print();
    EXPECT_EQ(all.Text(),
              "SQLHints(\n"
              "   Array fetching: True\n"
              "   Array fetching size: 20\n"
              "   Buffer size: 5\n"
              "   Ordered\n"
              "   String: \"idx\"\n"
              "   Row mode: first\n"
              "   No hints hint\n"
              ")\n");

    Trace partial;
    SQLHints some;
    // Both hints have value 0 and are still printed, as False and all: being set is kept apart
    // from the value.
    some.SetArrayFetching(0);
    some.SetRowMode(0);
    some.Print();
    EXPECT_EQ(partial.Text(), "SQLHints(\n   Array fetching: False\n   Row mode: all\n)\n");
}

TEST(SqlVTHints, IndexHintsTakeTheCollectedNumbers) {
    SQLVTHints clause;
    clause.SetOrdered();
    EXPECT_EQ(clause.IsOrdered(), 1);

    // The count comes first: two numbers, 3 and 1, are in use and the other two slots are only
    // filler.
    sqlCollectedIndexNumbers = {2, {3, 1, 0, 0}};
    SQLVTSCIdentifierString *name = new SQLVTSCIdentifierString("tccom001");
    name->lineNumber = 4;
    clause.AddIndexHint(name, 2);
    // The collected numbers are overwritten before the first hint is read. It must still answer 3
    // and 1 below, so it took a copy when it was added.
    sqlCollectedIndexNumbers = {0, {0, 0, 0, 0}};
    clause.AddIndexHint(new SQLVTSCIdentifierString("tccom002"), 0);

    SQLVTIndexHintList &list = clause.GetIndexHints();
    ASSERT_EQ(list.Count(), 2);
    // First places the list on its first hint; Current then reads that place.
    list.First();
    SQLVTIndexHint *hint = list.Current();
    EXPECT_STREQ(hint->GetTableName()->Text(), "tccom001");
    EXPECT_EQ(hint->lineNumber, 4);
    const SQLIndexSpec *spec = hint->GetIndexSpec();
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->count, 2);
    EXPECT_EQ(spec->numbers[0], 3);
    EXPECT_EQ(spec->numbers[1], 1);
    EXPECT_EQ(spec->direction, 2);

    // A table that takes the specification owns it; the clause frees what was left.
    SQLIndexSpec *taken = hint->TakeIndexSpec();
    EXPECT_EQ(hint->GetIndexSpec(), nullptr);
    delete taken;

    // The record moves to the node that carries the clause.
    SQLHints *record = clause.TakeSQLHints();
    EXPECT_EQ(record->IsOrdered(), 1);
    EXPECT_EQ(clause.GetSQLHints(), nullptr);
    delete record;
}

TEST(SqlVTSCIdentifierString, ValidatesPrintableNames) {
    SQLVTSCIdentifierString good("tccom001");
    good.Validate();
    SQLVTSCIdentifierString empty("");
    empty.lineNumber = 2;
    try {
        empty.Validate();
        ADD_FAILURE();
    } catch (const SQLExSyntaxError &e) {
        EXPECT_STREQ(e.MessageText().Text(), "Empty identifier");
        // The position reported is the line number given to the identifier above.
        EXPECT_EQ(e.Position(), 2);
    }
    // 0x9B is 9 * 16 + 11 = 155. The message must show 155 even where char is signed and the same
    // byte reads as -101.
    SQLVTSCIdentifierString odd("a\x9B");
    try {
        odd.Validate();
        ADD_FAILURE();
    } catch (const SQLExSyntaxError &e) {
        EXPECT_STREQ(e.MessageText().Text(), "Illegal character 155 in identifier");
    }
    // Detach hands the character array to the caller, who frees it with delete[].
    char *text = (new SQLVTSCIdentifierString("abc"))->Detach();
    EXPECT_STREQ(text, "abc");
    delete[] text;
}

TEST(SqlVTSCCompnrSet, ReducesAgreeingValuesAndRefusesConflicts) {
    SQLParameter five(ZSQL_INTEGER);
    five.SetInteger(5);
    int number = -1;
    SQLParameter *parameter = nullptr;

    SQLVTSCCompnrSet empty;
    EXPECT_EQ(empty.GetCompnr(&number, &parameter), SQL_COMPNR_NONE);
    const SQLVTSCCompnrValue *single = nullptr;
    // No value at all counts as agreement, so the answer is 1 with a null value; a caller has to
    // test the pointer as well.
    EXPECT_EQ(empty.GetSingleValue(&single), 1);
    EXPECT_EQ(single, nullptr);
    EXPECT_EQ(empty.Reduce(), 1);
    EXPECT_FALSE(empty.HasValues());
    EXPECT_TRUE(empty.IsResolved());

    SQLVTSCCompnrSet twice;
    twice.AddInteger(5);
    twice.AddInteger(5);
    EXPECT_EQ(twice.Reduce(), 1);
    EXPECT_EQ(twice.Count(), 1);
    EXPECT_EQ(twice.GetCompnr(&number, &parameter), SQL_COMPNR_KNOWN);
    EXPECT_EQ(number, 5);

    SQLVTSCCompnrSet conflict;
    conflict.AddInteger(5);
    conflict.AddInteger(6);
    EXPECT_EQ(conflict.GetCompnr(&number, &parameter), SQL_COMPNR_CONFLICT);
    // A refused reduction returns 0 and leaves both integers in the set.
    EXPECT_EQ(conflict.Reduce(), 0);
    EXPECT_EQ(conflict.Count(), 2);

    // The same company by two kinds of value: one company, but not one value.
    SQLVTSCCompnrSet mixed;
    mixed.AddInteger(5);
    mixed.AddParameter(&five);
    // The parameter holds 5 now, so both restrictions name company 5; Reduce still refuses,
    // because an integer and a parameter are not the same value.
    EXPECT_EQ(mixed.GetCompnr(&number, &parameter), SQL_COMPNR_KNOWN);
    EXPECT_EQ(mixed.Reduce(), 0);

    // Sets referring to each other end their walks; a reference to an empty set restricts
    // nothing.
    SQLVTSCCompnrSet a, b;
    a.AddSetRef(&b);
    b.AddSetRef(&a);
    EXPECT_EQ(a.GetCompnr(&number, &parameter), SQL_COMPNR_NONE);
    EXPECT_EQ(a.IsVariable(), 0);
    EXPECT_EQ(a.Reduce(), 1);
    // The reduction dropped the reference to b, since it led to no value, so the count goes from 1
    // to 0.
    EXPECT_EQ(a.Count(), 0);

    SQLVTSCCompnrSet perRow;
    perRow.AddVariable(&five);
    EXPECT_EQ(perRow.IsVariable(), 1);
    // The company can differ from row to row, so the answer is the parameter to read and not a
    // number.
    EXPECT_EQ(perRow.GetCompnr(&number, &parameter), SQL_COMPNR_PER_ROW);
    EXPECT_EQ(parameter, &five);

    SQLVTSCCompnrSet hundred;
    hundred.AddInteger(100);
    Trace trace;
    hundred.Print();
    EXPECT_EQ(trace.Text(),
              "Id: " + std::to_string(hundred.GetId()) + " Restrictions: [Integer: 100]");
}

}  // namespace
