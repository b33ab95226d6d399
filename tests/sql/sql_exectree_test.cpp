// The execution-tree framework and its skeleton classes: serial ids and wrapper traces, the row
// limit, the deadline and skipping of the public wrappers, the trace dump of a hand-built tree,
// independent clones and the classes that refuse cloning, the runtime expressions' equality and
// the AND and OR constructions, and the network DELETE and UPDATE trees.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <memory>
#include <string>

#include "db/lib/sql/Common/SQLClock.h"
#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/ExecTree/SQLETNetStatement.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCCase.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCFunction.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCOperators.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCTextContent.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/RowSource/SQLRSClearUnref.h"
#include "db/lib/sql/RowSource/SQLRSCloner.h"
#include "db/lib/sql/RowSource/SQLRSFilter.h"
#include "db/lib/sql/RowSource/SQLRSGroup.h"
#include "db/lib/sql/RowSource/SQLRSHints.h"
#include "db/lib/sql/RowSource/SQLRSJoin.h"
#include "db/lib/sql/RowSource/SQLRSNetFetch.h"
#include "db/lib/sql/RowSource/SQLRSPrepare.h"
#include "db/lib/sql/RowSource/SQLRSProject.h"
#include "db/lib/sql/RowSource/SQLRSSort.h"
#include "db/lib/sql/RowSource/SQLRSUnion.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "sql_tree_support.h"
#include "sql_value_support.h"
#include "support/child_process.h"

using namespace sqltree;

namespace {

// Shared by all columns that Column builds, so that two such references differ in their numbers
// alone.
SQLColumnDescriptor Descriptor() {
    return SQLColumnDescriptor("c", ZSQL_INTEGER, 1);
}
// The 0 is the first number of the printed form: Column(1) appears in the dumps as ColumnRef(0,1).
SQLRSSCValueExpr *Column(int column) {
    return new SQLRSSCColumnRef(Descriptor(), 0, column);
}
// Returns a list on the heap; the tests hand it to the node being built, or free it with
// SQLRSSCDeleteList where no node takes it.
pSQLRSSCValueExprList *ListOf(SQLRSSCValueExpr *expression) {
    pSQLRSSCValueExprList *list = new pSQLRSSCValueExprList();
    list->Append(expression);
    return list;
}
// Operator 0 is equality, printed as EQUAL. Comparisons take lists on both sides, so a single pair
// becomes two lists of one.
SQLRSSCSearchCond *Equal(SQLRSSCValueExpr *left, SQLRSSCValueExpr *right) {
    return new SQLRSSCComparison(ListOf(left), 0, ListOf(right));
}
SQLRSSCValueExprRefPtrList *Projection(SQLRSSCValueExpr *expression) {
    SQLRSSCValueExprRefPtrList *list = new SQLRSSCValueExprRefPtrList();
    SQLRSSCValueExprRefPtr reference;
    reference.New(expression);
    list->Append(reference);
    return list;
}
// The trace text with every serial id replaced by "#".
std::string WithoutIds(const std::string &text) {
    // Turns [12]SQLRSFilter( into [#]SQLRSFilter(. Numbers in round brackets, as in
    // ColumnRef(0,1), are left alone.
    return std::regex_replace(text, std::regex("\\[[0-9]+\\]"), "[#]");
}

// Serial ids count from the start of the process, so the probe runs in a freshly started copy of
// this program (a forked child would inherit the counter of the tests before it).
TEST(SqlRowSource, FirstRowSourceOfTheProcessTracesSerialOne) {
    // This test plays two parts. With the variable set it is the probe: it prints its trace and
    // returns before the code that starts a process, which is what ends the recursion. Without it,
    // the test starts the probe and checks the output.
    if (std::getenv("ZDB_SERIAL_PROBE") != nullptr) {
        Trace trace("4");
        TestRowSource *first = new TestRowSource();
        // The inner source is constructed first and takes serial 2, the wrapper 3. On deletion the
        // wrapper destroys its child before its own base part reports, so 2 is traced before 3.
        SQLRowSource *second = new SQLRSPrepare(new TestRowSource());
        delete first;
        delete second;
        printf("<<%s>>\n", trace.Text().c_str());
        return;
    }
    // The filter keeps the new process to this one test, so no other test can create a row source
    // first and use up serial 1.
    zdbtest::ChildResult r = zdbtest::run_program(
        {"/proc/self/exe", "--gtest_filter=SqlRowSource.FirstRowSourceOfTheProcessTracesSerialOne"},
        {{"ZDB_SERIAL_PROBE", "1"}});
    ASSERT_TRUE(r.exited) << r.err;
    const size_t begin = r.out.find("<<"), end = r.out.find(">>");
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(begin + 2, end - begin - 2),
              "[1]SQLRowSource constructor\n"
              "[2]SQLRowSource constructor\n"
              "[3]SQLRowSource constructor\n"
              "[1]SQLRowSource destructor\n"
              "[2]SQLRowSource destructor\n"  // the child, made before its parent
              "[3]SQLRowSource destructor\n");
}

// The time in seconds that the fixture's clock returns. Tests change it and nothing sets it back,
// so a test that depends on the time must assign it first.
int64_t g_now = 1000;
int64_t FixedClock() {
    return g_now;
}

// Replaces the library's clock with FixedClock around each test and puts back the function that
// the setter returned, so deadlines are tested without waiting.
class SqlRowSourceWrappers : public ::testing::Test {
  protected:
    void SetUp() override { previous_ = SQLSetWallClock(FixedClock); }
    void TearDown() override { SQLSetWallClock(previous_); }
    SQLWallClockFunc previous_;
};

TEST_F(SqlRowSourceWrappers, RowLimitStopsFetchingWithoutAskingTheClass) {
    TestRowSource rs({7, 8, 9});
    SQLRSPrepareContext context;
    rs.Prepare(&context);
    EXPECT_EQ(rs.GetState(), SQL_RS_PREPARED);
    // The limit is kept by the public Fetch: with 0 it reports no row at once, and the class's own
    // counter of fetches stays at 0.
    rs.SetMaxRows(0);
    EXPECT_EQ(rs.Exec(), 0);
    EXPECT_EQ(rs.GetState(), SQL_RS_EXECUTED);
    EXPECT_EQ(rs.Fetch(), 0);
    EXPECT_EQ(rs.fetches, 0);

    // Exec starts the row count again. Of three stored rows two are delivered; the third call is
    // answered by the limit, so the class has been asked twice.
    rs.SetMaxRows(2);
    rs.Exec();
    EXPECT_EQ(rs.Fetch(), 1);
    EXPECT_EQ(rs.GetValueStoreAddr(0)->GetInteger(), 7);
    EXPECT_EQ(rs.Fetch(), 1);
    EXPECT_EQ(rs.Fetch(), 0);
    EXPECT_EQ(rs.fetches, 2);

    // Without a limit the counter keeps counting after the data ends.
    rs.SetMaxRows(-1);
    // The count starts at 0 again and reaches 5 although three rows exist, because it follows the
    // fetch calls and not the rows found.
    rs.Exec();
    for (int i = 0; i < 5; ++i) rs.Fetch();
    EXPECT_EQ(rs.GetRowCounter(), 5);
    EXPECT_EQ(rs.Break(), 0);
    EXPECT_EQ(rs.GetState(), SQL_RS_ATTACHED);
}

// The deadline itself still counts as in time: with deadline 1000 a fetch at 1000 works and one at
// 1001 fails.
TEST_F(SqlRowSourceWrappers, DeadlinePassesOnlyAfterItsSecond) {
    TestRowSource rs({1, 2, 3});
    rs.Exec();
    rs.SetDeadline(1000);
    g_now = 1000;
    EXPECT_EQ(rs.Fetch(), 1);
    g_now = 1001;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            rs.Fetch();
            ADD_FAILURE() << "no time-out";
        } catch (const SQLExZDBError &e) {
            EXPECT_EQ(e.NativeError(), 313);
            EXPECT_STREQ(e.SqlState(), "QP999");
        }
    }
    EXPECT_THROW(rs.SkipRows(1), SQLExZDBError);
    // Beyond 2038: deadlines are 64-bit seconds.
    rs.SetDeadline(int64_t{4102444800});
    // 4102444800 does not fit in 32 bits; cut to a signed 32-bit value it would be -192522496, a
    // time long past, and the fetch below would fail.
    g_now = int64_t{4102444800};
    EXPECT_EQ(rs.Fetch(), 1);
}

// SkipRows lets the class skip by itself and falls back on fetching when it cannot. With three
// rows, a request for 5 returns 3; with skipAnswer set to 2, that answer is returned as it is and
// no fetch is made.
TEST_F(SqlRowSourceWrappers, SkipRowsFetchesWhenTheClassCannotSkip) {
    TestRowSource rs({1, 2, 3});
    rs.Exec();
    EXPECT_EQ(rs.SkipRows(0), 0);
    EXPECT_EQ(rs.fetches, 0);
    EXPECT_EQ(rs.SkipRows(5), 3);
    EXPECT_EQ(rs.fetches, 4);  // the fourth found no row

    TestRowSource skipping({1, 2, 3});
    skipping.skipAnswer = 2;
    skipping.Exec();
    EXPECT_EQ(skipping.SkipRows(2), 2);
    EXPECT_EQ(skipping.fetches, 0);
}

// Covers a failed Exec, which leaves the state as constructed, then a good one under a limit of 1:
// the first Fetch traces its row, the second the reason why there is none. The trace object is
// made after the source, so no constructor line appears in it.
TEST_F(SqlRowSourceWrappers, TracesNameTheNodeAndTheEvent) {
    TestRowSource rs({4});
    rs.failExec = true;
    Trace trace("4");
    EXPECT_THROW(rs.Exec(), SQLException);
    EXPECT_EQ(rs.GetState(), SQL_RS_CONSTRUCTED);
    rs.failExec = false;
    rs.SetMaxRows(1);
    rs.Exec();
    rs.Fetch();
    rs.Fetch();
    const std::string id = "[" + std::to_string(rs.GetSerialId()) + "]";
    EXPECT_EQ(trace.Text(), id + "SQLRowSource::Exec()\n" + id +
                                "SQLRowSource::Exec() failed 213 'exec failed' QP999\n" + id +
                                "SQLRowSource::SetMaxRows(1)\n" + id + "SQLRowSource::Exec()\n" +
                                id + "SQLRowSource::Exec() succeeded\n" + id +
                                "SQLRowSource::Fetch()\n" + id + "Row: \n   0:Int:4\n" + id +
                                "SQLRowSource::Fetch()\n" + id +
                                "Reached MaxRows value 1: no row\n");
}

// A hand-built tree over a table of the sample dictionary.
class SqlExecTreeDump : public ::testing::Test {
  protected:
    // The sample tables must exist before a tree is built: the remote fetch prints the column
    // descriptors of its table, which come from the dictionary.
    static void SetUpTestSuite() { TwoDriverSetup(); }
    static SQLRowSource *BuildTree() {
        // Built from the leaf upwards: fetch, filter, project, hints. Each node receives its
        // child, and the tests delete just the root. Company 7 returns in the token string of the
        // dump, and the 1 given to the project node as the word distinct.
        SQLRowSource *filter = new SQLRSFilter(new SQLRSNetFetch("tccom003", 7, nullptr),
                                               Equal(Column(1), new SQLRSSCIntegerConst(5)));
        SQLHints hints;
        hints.SetOrdered();
        return new SQLRSHints(hints, new SQLRSProject(filter, Projection(Column(0)), 1));
    }
};

// Shared by the printing test and the cloning test. Each level adds three blanks of indentation.
// Serial ids are masked but nothing else is, so a change to a node's layout or to the columns of
// tccom003 must be repeated here.
const char kTreeDump[] =
    "[#]SQLRSHints(\n"
    "   Hints: SQLHints(\n"
    "      Ordered\n"
    "   )\n"
    "   Child: [#]SQLRSProject(\n"
    "      distinct\n"
    "      Projection list: ColumnRef(0,0)\n"
    "      Child: [#]SQLRSFilter(\n"
    "         Filter: Comparison\n"
    "            ColumnRef(0,1)\n"
    "            EQUAL\n"
    "            IntegerConst(Int:5)\n"
    "         Child: [#]SQLRSNetFetch(\n"
    "            Column Descriptors: \n"
    "               0: ColumnDescriptor(\"order\",ZSQL_INTEGER,length=4,depth=1)\n"
    "               1: ColumnDescriptor(\"line\",ZSQL_INTEGER,length=2,depth=1)\n"
    "               2: ColumnDescriptor(\"note\",ZSQL_STRING,length=10,depth=1)\n"
    "               3: ColumnDescriptor(\"cust\",ZSQL_STRING,length=6,depth=1)\n"
    "               4: ColumnDescriptor(\"rcd_utc\",ZSQL_TIMESTAMP,length=4,depth=1)\n"
    "            TokenString: \"SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom003' SQLNWTbs2 7 "
    "SQLNWTtoken SQLNWTNoIndexHints \"\n"
    "         )\n"
    "      )\n"
    "   )\n"
    ")\n";

TEST_F(SqlExecTreeDump, HandBuiltTreePrintsEveryNodeInItsLayout) {
    SQLRowSource *tree = BuildTree();
    Trace trace;
    tree->Print();
    EXPECT_EQ(WithoutIds(trace.Text()), kTreeDump);
    // Each node that indents has to undo it; a depth left over would shift the dumps that follow.
    EXPECT_EQ(SQLTraceStream::Instance().Depth(), 0);
    delete tree;
}

TEST_F(SqlExecTreeDump, CloneIsIndependentOfItsOriginal) {
    SQLRowSource *tree = BuildTree();
    SQLRowSource *clone = tree->Clone(nullptr);
    EXPECT_NE(clone->GetSerialId(), tree->GetSerialId());
    EXPECT_EQ(clone->GetState(), SQL_RS_CONSTRUCTED);
    delete tree;  // the clone shares nothing that goes with it
    Trace trace;
    clone->Print();
    EXPECT_EQ(WithoutIds(trace.Text()), kTreeDump);
    delete clone;
}

TEST_F(SqlExecTreeDump, ClonesOfEveryCloneableClassPrintLikeTheirOriginals) {
    // The tree refers to the parameters by address. They are locals of this test, so they outlive
    // both the tree and its clone, which are deleted before it returns.
    SQLParameter compnr(ZSQL_INTEGER), closing(ZSQL_INTEGER);
    List<SQLParameter *> parameters;
    parameters.Append(&compnr);
    List<SQLRSGroupSpec> *specs = new List<SQLRSGroupSpec>();
    // Three kinds of group specification, as printed: a plain column as GroupSpec(0), an aggregate
    // as GroupSpec(MAX(ColumnRef(0,1))), and the default one as GroupSpec(COUNT(*)).
    specs->Append(SQLRSGroupSpec(-1, 0));
    specs->Append(SQLRSGroupSpec(SQL_SET_MAX, Column(1)));
    specs->Append(SQLRSGroupSpec());
    List<SQLRSGroupCol> *groupColumns = new List<SQLRSGroupCol>();
    groupColumns->Append(SQLRSGroupCol(0, -1));
    SQLRowSource *group =
        new SQLRSGroup(new SQLRSNetFetch("tccom001", 0, nullptr), groupColumns, specs);
    // The join condition numbers the columns of both inputs in one sequence. The group delivers
    // three, 0 to 2, so column 3 is the first one of the right input.
    SQLRowSource *join = new SQLRSJoin(
        1, group, new SQLRSCloner(&parameters, new SQLRSNetFetch("tccom001", 0, nullptr), &closing),
        Equal(Column(0), Column(3)));
    SQLRowSource *tree =
        new SQLRSUnion(new SQLRSConstLeftOuterJoin(new SQLRSPrepare(join), nullptr),
                       new SQLRSNetFetch("tccom003", 1, nullptr), 0);
    Trace trace;
    tree->Print();
    const std::string original = WithoutIds(trace.Text());
    SQLRowSource *clone = tree->Clone(nullptr);
    delete tree;
    Trace again;
    clone->Print();
    EXPECT_EQ(WithoutIds(again.Text()), original);
    delete clone;
    // Comparing the two dumps alone would also pass if a part were missing from both, so the
    // original is searched for pieces that the nodes should print.
    for (const char *part :
         {"SQLRSUnion (\n   All: False\n   Merge sort: False\n   Prepares result: False\n",
          "LeftRS: [#]SQLRSConstLeftOuterJoin(\n      ChildRS: [#]SQLRSPrepare(\n",
          "JoinType: LEFT OUTER JOIN\n", "Join condition: -- none --\n", "Group Columns:\n",
          "GroupCol(0)\n", "Group Specifications:\n", "GroupSpec(0)\n",
          "GroupSpec(MAX(ColumnRef(0,1)))\n", "GroupSpec(COUNT(*))\n", "RightRS: [#]SQLRSCloner(\n",
          "CompnrParameters: Parameter(id="})
        EXPECT_NE(original.find(part), std::string::npos) << part << "\n" << original;
}

TEST(SqlExecTree, SortAndClearUnrefRefuseCloningWithAnError) {
    SQLSortSpecList *keys = new SQLSortSpecList();
    keys->Append(SQLSortSpec{2, -1, 0});
    keys->Append(SQLSortSpec{1, 0, 1});
    keys->Append(SQLSortSpec{2, 1, 1});  // a column already sorted on is dropped
    // The sort edits the list it is given: the caller's pointer sees two keys afterwards, the
    // second mention of column 2 being gone although its direction differed.
    SQLRSSort sort(new TestRowSource(), keys, 1);
    EXPECT_EQ(keys->Count(), 2);
    {
        Trace trace;
        sort.Print();
        EXPECT_EQ(WithoutIds(trace.Text()),
                  "[#]SQLRSSort(\n   SortSpec(2,ASCENDING)\n   SortSpec(1,language=0,DESCENDING)\n"
                  "   Sorts NULLs after data: True\n   Child: [#]TestRowSource(0)\n)\n");
    }
    // Cloning is refused with an exception that the caller can catch, not with the internal error
    // expected for the unsupported methods in the next test.
    try {
        sort.Clone(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const SQLException &e) {
        EXPECT_STREQ(e.SqlState(), "QP000");
        EXPECT_EQ(e.NativeError(), 215);
        EXPECT_STREQ(e.MessageText().Text(), "Unexpected message SQLRSSort::DoClone");
    }

    SQLRSClearUnref::OperationList *operations = new SQLRSClearUnref::OperationList();
    intList *ids = new intList();
    ids->Append(0);
    ids->Append(2);
    List<SQLRSSCValueExpr *> *keysFK = new List<SQLRSSCValueExpr *>();
    keysFK->Append(Column(1));
    operations->Append(new SQLRSClearUnref::SQLRSClearUnrefOp(ids, 2, keysFK));
    SQLRSClearUnref clear(new TestRowSource(), operations, '*');
    {
        Trace trace;
        clear.Print();
        EXPECT_EQ(WithoutIds(trace.Text()),
                  "[#]SQLRSClearUnref(\n   SQLRSClearUnrefOp(\n      ColIds:  0 2\n"
                  "      Mode: ClearUnref\n      Foreign Key: ColumnRef(0,1)\n   )\n"
                  "   Child:\n      [#]TestRowSource(0)\n)\n");
    }
    try {
        clear.Clone(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const SQLException &e) {
        EXPECT_STREQ(e.MessageText().Text(), "Unexpected message SQLRSClearUnref::DoClone");
    }
    // A union of inputs that are no remote fetches stays in the library.
    EXPECT_EQ(sort.CreateUnion(static_cast<SQLRowSource *>(&clear), 1), nullptr);
}

TEST(SqlExecTree, UnsupportedOperationsStopWithTheirClassAndName) {
    sqlvalue::ExpectInternalError([] { SQLRSPrepare(new TestRowSource()).createNatSubquery(); },
                                  "Method SQLRSPrepare::createNatSubquery not implemented");
    sqlvalue::ExpectInternalError(
        [] { SQLRSPrepare(new TestRowSource()).PushSort(nullptr, nullptr); },
        "Unexpected message SQLRSPrepare::PushSort");
    sqlvalue::ExpectInternalError([] { TestRowSource().CreateJoin(0, nullptr, nullptr, nullptr); },
                                  "Unexpected message CreateJoin(SQLRowSource*)");
    sqlvalue::ExpectInternalError([] { SQLRSSCIntegerConst(1).createNatValueExpr(); },
                                  "Method SQLRSSCIntegerConst::createNatValueExpr not implemented");
}

// A cast describes its target: a text's declared length, fixed (CHAR) or varying (VARCHAR);
// whether the value may be NULL is the operand's.
TEST(SqlRuntimeExpressions, CastDescribesItsTarget) {
    // The braced group describes the cast's target as type, length and fixed flag; the other two
    // values are what the descriptor must report. The flag selects the kind for the integer and
    // the timestamp as well as for the texts.
    const struct {
        SQLCastType type;
        int length, kind;
    } cases[] = {
        {{ZSQL_STRING, 10, 1}, 10, SQLColumnDescriptor::kSchemaKind},
        {{ZSQL_STRING, 10, 0}, 10, SQLColumnDescriptor::kVariableKind},
        {{ZSQL_INTEGER, 0, 1}, 0, SQLColumnDescriptor::kSchemaKind},
        {{ZSQL_TIMESTAMP, 0, 0}, 0, SQLColumnDescriptor::kVariableKind},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type.Text());
        for (int nullability : {0, 1}) {
            SQLRSSCCast cast(c.type);
            // The operand is a text of length 6, so a length of 10 or 0 in the result must come
            // from the target, while the nullability varies with the operand.
            cast.AddArgument(new SQLRSSCColumnRef(
                SQLColumnDescriptor("c", ZSQL_STRING, 6, 1, 1, nullability, 1), 0, 1));
            SQLColumnDescriptor d;
            cast.GetColumnDescriptor(&d);
            EXPECT_EQ(d.GetType(), c.type.type);
            EXPECT_EQ(d.GetLength(), c.length);
            EXPECT_EQ(d.GetKind(), c.kind);
            EXPECT_EQ(d.GetNullability(), nullability);
            EXPECT_EQ(d.GetDepth(), 1);
        }
    }
}

TEST(SqlRuntimeExpressions, EqualityFollowsClassAndValue) {
    struct Case {
        SQLRSSCValueExpr *a, *b;
        int equal;
    };
    auto cast = [](int type, int length, int fixed) {
        SQLRSSCCast *c = new SQLRSSCCast(SQLCastType{type, length, fixed});
        c->AddArgument(Column(1));
        return c;
    };
    auto fold = [](int upper) {
        SQLRSSCFold *f = new SQLRSSCFold(upper);
        f->AddArgument(Column(1));
        return f;
    };
    // Both parameters are built alike, yet references to p and q are unequal: a parameter is
    // compared by identity. They are locals, outliving the expressions that point to them.
    SQLParameter p, q;
    // Comparison is by structure, not by meaning: Column(1) + Column(2) differs from Column(2) +
    // Column(1), and A differs from A with a trailing blank. Two scalar subqueries are unequal
    // even when built alike, though the loop expects the left one to equal itself.
    Case cases[] = {
        {new SQLRSSCIntegerConst(1), new SQLRSSCRealConst(1.0), 0},
        {new SQLRSSCRealConst(1.0), new SQLRSSCRealConst(1.0), 1},
        {new SQLRSSCStringConst(1, "A"), new SQLRSSCStringConst(2, "A "), 0},
        {new SQLRSSCStringConst(2, "AB"), new SQLRSSCStringConst(2, "AB"), 1},
        {new SQLRSSCRawConst(2, "\x01\x02"), new SQLRSSCRawConst(2, "\x01\x02"), 1},
        {new SQLRSSCDateConst(5), new SQLRSSCIntegerConst(5), 0},
        {new SQLRSSCTimestampConst(int64_t{1} << 40), new SQLRSSCTimestampConst(int64_t{1} << 40),
         1},
        {Column(1), Column(1), 1},
        {Column(1), new SQLRSSCColumnRef(Descriptor(), -1, 1), 0},
        {new SQLRSSCParameterRef(&p), new SQLRSSCParameterRef(&p), 1},
        {new SQLRSSCParameterRef(&p), new SQLRSSCParameterRef(&q), 0},
        {new SQLRSSCAdd(Column(1), Column(2)), new SQLRSSCAdd(Column(1), Column(2)), 1},
        {new SQLRSSCAdd(Column(1), Column(2)), new SQLRSSCAdd(Column(2), Column(1)), 0},
        {new SQLRSSCAdd(Column(1), Column(2)), new SQLRSSCSubtract(Column(1), Column(2)), 0},
        {cast(ZSQL_STRING, 10, 1), cast(ZSQL_STRING, 10, 1), 1},
        {cast(ZSQL_STRING, 10, 1), cast(ZSQL_STRING, 10, 0), 0},
        {cast(ZSQL_STRING, 10, 1), cast(ZSQL_STRING, 11, 1), 0},
        {fold(1), fold(1), 1},
        {fold(1), fold(0), 0},
        {new SQLRSSCSubstr(Column(1), new SQLRSSCIntegerConst(2), nullptr),
         new SQLRSSCSubstr(Column(1), new SQLRSSCIntegerConst(2), nullptr), 1},
        {new SQLRSSCSubstr(Column(1), new SQLRSSCIntegerConst(2), nullptr),
         new SQLRSSCSubstr(Column(1), new SQLRSSCIntegerConst(2), new SQLRSSCIntegerConst(1)), 0},
        {new SQLRSSCReinterpretCast(Column(1), ZSQL_DATE),
         new SQLRSSCReinterpretCast(Column(1), ZSQL_DATE), 1},
        {new SQLRSSCScalarSubquery(new TestRowSource()),
         new SQLRSSCScalarSubquery(new TestRowSource()), 0},
    };
    // Equality has to be symmetric and reflexive, so each pair is tried both ways and the left
    // side against itself.
    for (Case &c : cases) {
        EXPECT_EQ(c.a->Equals(c.b), c.equal) << c.a->ClassName() << " " << c.b->ClassName();
        EXPECT_EQ(c.b->Equals(c.a), c.equal) << c.b->ClassName() << " " << c.a->ClassName();
        EXPECT_EQ(c.a->Equals(c.a), 1) << c.a->ClassName();
        delete c.a;
        delete c.b;
    }
}

TEST(SqlRuntimeExpressions, ListAndFunctionEstimates) {
    pSQLRSSCValueExprList *list = ListOf(new SQLRSSCIntegerConst(1));
    list->Append(Column(0));
    list->Append(new SQLRSSCStringConst(1, "a"));
    list->Append(new SQLRSSCIntegerConst(2));
    // The starting values of -1 show that both results are written, also the subquery cost of 0.
    // The expected sum, 1.8125, is exact in binary, so it can be compared without a tolerance.
    double subquery = -1, evaluation = -1;
    SQLRSSCEstimateList(list, 0.5, &subquery, &evaluation);
    EXPECT_EQ(subquery, 0);
    EXPECT_EQ(evaluation, 1 + 0.5 + 0.25 + 0.0625);
    SQLRSSCDeleteList(list);

    SQLRSSCConvertTZ convert;
    convert.AddArgument(Column(0));
    convert.AddArgument(new SQLRSSCStringConst(3, "UTC"));
    convert.AddArgument(nullptr);  // an empty reference
    EXPECT_EQ(convert.GetArgumentCount(), 3);
    convert.Estimate(&subquery, &evaluation);
    EXPECT_EQ(evaluation, 12);
    SQLRSSCValueExprRefPtr first = convert.GetArgument(0);
    EXPECT_EQ(first.RefCount(), 2);
    EXPECT_EQ(convert.GetTokenCode(), 570);
    // Here the refusal is a catchable exception, whereas the integer constant in an earlier test
    // raises an internal error for the same method.
    try {
        convert.createNatValueExpr();
        ADD_FAILURE() << "no exception";
    } catch (const SQLException &e) {
        EXPECT_STREQ(e.MessageText().Text(), "CONVERT_TZ not supported");
        EXPECT_EQ(e.NativeError(), 215);
    }
}

TEST(SqlRuntimeExpressions, ConnectivesFlattenOnlyAnd) {
    // The first AND contributes its two conditions and the IS NULL one more, which makes three
    // operands in one list. The pointer `inner` must not be used once `outer` has been
    // constructed.
    SQLRSSCAnd *inner = new SQLRSSCAnd(Equal(Column(0), Column(1)), Equal(Column(1), Column(2)));
    SQLRSSCAnd outer(inner, new SQLRSSCIsNull(Column(3)));  // `inner` is taken apart and deleted
    EXPECT_EQ(outer.GetOperands()->Count(), 3);
    outer.GetOperands()->First();
    EXPECT_STREQ((*outer.GetOperands()->Current())->ClassName(), "SQLRSSCComparison");
    EXPECT_EQ(outer.IsEquiJoin(2), 0);

    // An OR inside an OR stays a nested operand: the list has two entries, the first being the
    // very same object, which this test therefore does not delete.
    SQLRSSCOr *innerOr = new SQLRSSCOr(Equal(Column(0), Column(1)), new SQLRSSCIsNull(Column(3)));
    SQLRSSCOr outerOr(innerOr, new SQLRSSCIsNull(Column(2)));
    EXPECT_EQ(outerOr.GetOperands()->Count(), 2);
    outerOr.GetOperands()->First();
    EXPECT_EQ(*outerOr.GetOperands()->Current(), innerOr);

    pSQLRSSCSearchCondList conjuncts;
    SQLRSSCIsNull single(Column(0));
    single.AppendConjuncts(&conjuncts);
    EXPECT_EQ(conjuncts.Count(), 1);

    // The argument is the number of columns on the left side. With 2, both pairs (0,3) and (1,2)
    // cross the border; with 1, columns 1 and 2 both lie on the right, so it is no equi-join.
    SQLRSSCAnd equiJoin(Equal(Column(0), Column(3)), Equal(Column(1), Column(2)));
    EXPECT_EQ(equiJoin.IsEquiJoin(2), 1);
    EXPECT_EQ(equiJoin.IsEquiJoin(1), 0);
}

TEST(SqlRuntimeExpressions, ClonesAreDeepAndPrintAlike) {
    SQLParameter p(ZSQL_INTEGER);
    SQLRSSCCase::WhenClauseList *clauses = new SQLRSSCCase::WhenClauseList();
    clauses->Append(new SQLRSSCCase::WhenClause(new SQLRSSCIntegerConst(1), nullptr, Column(1)));
    SQLRSSCMLOneLang *one = new SQLRSSCMLOneLang(0);
    one->AddArgument(Column(2));
    pSQLRSSCValueExprList *between[3] = {ListOf(Column(0)), ListOf(new SQLRSSCIntegerConst(1)),
                                         ListOf(new SQLRSSCParameterRef(&p))};
    pSQLRSSCValueExprList *members = new pSQLRSSCValueExprList();
    members->Append(new SQLRSSCSimpleCase(Column(0), clauses, nullptr));
    members->Append(new SQLRSSCTrim(2, nullptr, one));
    members->Append(new SQLRSSCConcatenate(Column(1), new SQLRSSCStringConst(1, "x")));
    // Combines many expression classes in one tree, so that a class that forgets a part when
    // cloning shows up as a difference in one dump. No row source is involved, so there are no
    // serial ids to mask.
    SQLRSSCSearchCond *condition = new SQLRSSCOr(
        new SQLRSSCNot(new SQLRSSCBetween(between[0], between[1], between[2])),
        new SQLRSSCAnd(new SQLRSSCInSet(Column(4), members),
                       new SQLRSSCLike(Column(5), new SQLRSSCStringConst(2, "a%"), nullptr, 1)));
    Trace trace;
    condition->Print();
    const std::string original = trace.Text();
    SQLRSSCSearchCond *clone = condition->Clone(nullptr);
    // The original goes first, so a part still shared with the clone would be read after its
    // release.
    delete condition;
    Trace again;
    clone->Print();
    EXPECT_EQ(again.Text(), original);
    EXPECT_NE(original.find("SimpleCase("), std::string::npos) << original;
    EXPECT_NE(original.find("spec: BOTH"), std::string::npos) << original;
    delete clone;

    // A pass-through function clones its name and arguments.
    SQLRSSCPTFunc passThrough("f", ListOf(Column(0)));
    Trace ptOriginal;
    passThrough.Print();
    const std::string ptText = ptOriginal.Text();
    std::unique_ptr<SQLRSSCValueExpr> ptClone(passThrough.Clone(nullptr));
    ASSERT_NE(ptClone, nullptr);
    Trace ptAgain;
    ptClone->Print();
    EXPECT_EQ(ptAgain.Text(), ptText);
    EXPECT_NE(ptText.find("PTFunc(f("), std::string::npos) << ptText;
}

// The clone context lists the parameters whose values are to be fixed. Listing another parameter
// leaves the clone dependent on a variable company; once compnr is listed, the clone is a plain
// text content with the value 7 that compnr holds at that moment.
TEST(SqlRuntimeExpressions, CompanyVariableTextContentIsFixedByTheCloneContext) {
    SQLParameter compnr(ZSQL_INTEGER), other(ZSQL_INTEGER);
    compnr.SetInteger(7);
    SQLRSSCCompnrVariableTextContent text(Column(0), new SQLRSSCStringConst(1, "2"), &compnr);
    SQLCloneContext context;
    context.Append(&other);
    SQLRSSCValueExpr *still = text.Clone(&context);
    EXPECT_NE(dynamic_cast<SQLRSSCCompnrVariableTextContent *>(still), nullptr);
    delete still;
    context.Append(&compnr);
    SQLRSSCValueExpr *fixed = text.Clone(&context);
    ASSERT_EQ(dynamic_cast<SQLRSSCCompnrVariableTextContent *>(fixed), nullptr);
    EXPECT_EQ(static_cast<SQLRSSCTextContent *>(fixed)->GetCompany(), 7);
    delete fixed;
}

class SqlNetStatements : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { TwoDriverSetup(); }
};

TEST_F(SqlNetStatements, DeleteWithoutConditionEndsWithTheNullToken) {
    SQLETNetDelete statement("tccom001", 3, nullptr);
    const SQLTokenString &tokens = statement.GetTokenString();
    ASSERT_GE(tokens.Length(), 3);
    // The expected string is given its length, because it ends in a zero byte that would otherwise
    // cut it short.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(tokens.Bytes()) + tokens.Length() - 3, 3),
              std::string("\x07\x28\x00", 3));
    Trace trace;
    statement.Print();
    EXPECT_EQ(trace.Text(),
              "SQLETNetDelete(\n   TokenString: \"SQLNWTtoken SQLNWTETDelete SQLNWTmemory 8 "
              "'tccom001' SQLNWTbs2 3 SQLNWTtoken SQLNWTNull \"\n)\n");

    // Empty column and value lists are accepted here, as is the null condition; the token string
    // then comes to 23 bytes.
    SQLETNetUpdate update("tccom001", 3, new intList(), new pSQLRSSCValueExprList(), nullptr);
    EXPECT_EQ(update.GetTokenString().Length(), 3 + 11 + 3 + 3 + 3);
}

// The table in the condition is served by a different driver from the one being changed. The
// constructors refuse this themselves, so no statement object comes into being. The EXISTS
// subquery is what brings in the second table.
TEST_F(SqlNetStatements, ConditionOnAnotherDriverIsRefused) {
    try {
        SQLETNetDelete statement("tccom001", 0,
                                 new SQLRSSCExists(new SQLRSNetFetch("tccom002", 0, nullptr)));
        ADD_FAILURE() << "no exception";
    } catch (const SQLException &e) {
        EXPECT_STREQ(e.SqlState(), "QP060");
        EXPECT_EQ(e.NativeError(), 0);
        EXPECT_STREQ(e.MessageText().Text(),
                     "Search condition and delete are handled by different database drivers");
    }
    try {
        SQLETNetUpdate statement("tccom001", 0, new intList(), new pSQLRSSCValueExprList(),
                                 new SQLRSSCExists(new SQLRSNetFetch("tccom002", 0, nullptr)));
        ADD_FAILURE() << "no exception";
    } catch (const SQLException &e) {
        EXPECT_STREQ(e.MessageText().Text(),
                     "Search condition and update are handled by different database drivers");
    }
    EXPECT_THROW(SQLETNetDelete("tcnone01", 0, nullptr), SQLSchemaExNotExists);
}

}  // namespace
