// Company-number restrictions and REFERS TO predicates: their four forms and accessors, the IN
// list handed out with a new parameter, their traces, their way out of the WHERE condition, and
// the statements that fail while an IN list is being built or taken: every one of them frees the
// list exactly once. The program counts the blocks that operator new hands out, so that the plain
// build shows a leak as well as the sanitizer build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSet.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSpec.h"
#include "db/lib/sql/VTSC/SQLVTSCConnectives.h"
#include "db/lib/sql/VTSC/SQLVTSCReference.h"
#include "db/lib/sql/VTSC/SQLVTSCRefers.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "sql_tree_support.h"
#include "sql_vtsc_condition_support.h"
#include "support/child_process.h"
#include "support/khu_root.h"

// The leak checker's entry, there when the program runs under the sanitizers.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

// Initialised with a constant, so it is zero before the first constructor of a static object can
// allocate. Tests compare two readings of it; the absolute value means nothing.
long g_liveBlocks = 0;  // blocks handed out by operator new and not yet deleted

}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(std::size_t size) {
    // malloc(0) may return null, which would look like running out of memory, so an empty request
    // asks for one byte. The count goes up only once a block exists.
    if (void *p = std::malloc(size == 0 ? 1 : size)) {
        ++g_liveBlocks;
        return p;
    }
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) {
    // Goes through the plain form, so an array block is counted once, in the same place as the
    // others.
    return ::operator new(size);
}
void operator delete(void *p) noexcept {
    // Deleting null is allowed and was never counted by new, so it must not lower the count.
    if (p != nullptr) --g_liveBlocks;
    std::free(p);
}
void operator delete[](void *p) noexcept {
    ::operator delete(p);
}
// The compiler may choose the sized forms when it knows the type. They end in the same function,
// so a block lowers the count once whichever form is used.
void operator delete(void *p, std::size_t) noexcept {
    ::operator delete(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    ::operator delete(p);
}

using namespace sqlcond;

namespace {

// The caller owns the list until it is given to a restriction, which then frees it unless
// ConvertListToParameter has handed it out.
SQLVTSCCompnrList *Companies(std::initializer_list<int> numbers) {
    SQLVTSCCompnrList *list = new SQLVTSCCompnrList();
    for (int n : numbers) list->Append(n);
    return list;
}

// Walks the list with the list's own cursor, so the position of that cursor is changed. The
// numbers 3, 1, 2 give "3;1;2;".
std::string Numbers(List<int> *list) {
    std::string text;
    for (int more = list->First(); more; more = list->Next())
        text += std::to_string(*list->Current()) + ";";
    return text;
}

template <class T>
void DeleteAll(Array<T *> &array) {
    // The array holds bare pointers. Clearing it after the deletes leaves no dangling ones, so the
    // same array can be filled again, as a later test does.
    for (int i = 0; i < array.Count(); ++i) delete array[i];
    array.Clear();
}

TEST(SqlVTSCCompnrSpec, EachFormAnswersItsOwnAccessor) {
    SQLParameter parameter;
    SQLVTSCCompnrSpec byParameter(Ident("t._compnr"), &parameter);
    SQLVTSCCompnrSpec byNumber(Ident("_compnr"), 5);
    SQLVTSCCompnrSpec byJoin(Ident("t1._compnr"), Ident("t2._compnr"));
    // The join class for a company column with another name, here t2.comp, answers the same
    // accessor as the join form above it.
    SQLVTSCCompnrJoinSpec byColumn(Ident("t1._compnr"), Ident("t2.comp"));
    SQLVTSCCompnrSpec byList(Ident("_compnr"), Companies({1, 2}));

    int32_t number = -1;
    SQLParameter *found = nullptr;
    SQLVTSCIdentifier *other = nullptr;
    EXPECT_TRUE(byParameter.GetParameter(&found));
    EXPECT_EQ(found, &parameter);
    EXPECT_FALSE(byParameter.GetCompnr(&number));
    EXPECT_FALSE(byParameter.GetJoinIdentifier(&other));
    EXPECT_TRUE(byNumber.GetCompnr(&number));
    EXPECT_EQ(number, 5);
    EXPECT_FALSE(byNumber.GetParameter(&found));
    EXPECT_TRUE(byJoin.GetJoinIdentifier(&other));
    EXPECT_STREQ(other->GetFullName(), "t2._compnr");
    EXPECT_TRUE(byColumn.GetJoinIdentifier(&other));
    // As long as the list is inside, this form answers neither number nor parameter; the next test
    // shows that it becomes the parameter form once the list is taken.
    EXPECT_FALSE(byList.GetCompnr(&number));
    EXPECT_FALSE(byList.GetParameter(&found));

    // Company number 0 is a number, not "no number".
    SQLVTSCCompnrSpec zero(Ident("_compnr"), 0);
    // The accessor's result tells whether there is a number, not the number itself. The variable
    // still held 5, so reading 0 proves that it was written.
    EXPECT_TRUE(zero.GetCompnr(&number));
    EXPECT_EQ(number, 0);

    // The company value a restriction contributes to a restriction set.
    SQLVTSCCompnrSet set;
    byNumber.AddCompnrValue(&set);
    byParameter.AddCompnrValue(&set);
    ASSERT_EQ(set.Count(), 2);
    set.First();
    // The cast to the integer class relies on the order of adding: the number went in first, the
    // parameter second.
    EXPECT_EQ(static_cast<SQLVTSCCompnrInteger *>(*set.Current())->GetNumber(), 5);
    set.Next();
    EXPECT_EQ(static_cast<SQLVTSCCompnrParameter *>(*set.Current())->GetParameter(), &parameter);
}

// Taking the list turns the restriction into its parameter form: the list leaves with its order
// kept, a new INTEGER parameter takes its place, and both then belong to the caller.
TEST(SqlVTSCCompnrSpec, AnInListIsHandedOutWithANewIntegerParameter) {
    SQLVTSCCompnrSpec spec(Ident("_compnr"), Companies({3, 1, 2}));
    List<int> *list = nullptr;
    SQLParameter *parameter = spec.ConvertListToParameter(&list);
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(parameter->GetType(), ZSQL_INTEGER);
    EXPECT_EQ(parameter->GetStringLength(), 0);
    // One parameter stands for the whole list, so the count is 1 although the list has three
    // numbers.
    EXPECT_EQ(parameter->GetCount(), 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Numbers(list), "3;1;2;");
    EXPECT_EQ(spec.GetList(), nullptr);
    SQLParameter *now = nullptr;
    EXPECT_TRUE(spec.GetParameter(&now));
    EXPECT_EQ(now, parameter);
    // A second call, and any other form, hand out nothing.
    List<int> *again = nullptr;
    // With the list gone there is nothing to hand out: the call returns null and leaves the output
    // pointer as it was.
    EXPECT_EQ(spec.ConvertListToParameter(&again), nullptr);
    EXPECT_EQ(again, nullptr);
    SQLVTSCCompnrSpec number(Ident("_compnr"), 4);
    EXPECT_EQ(number.ConvertListToParameter(&again), nullptr);
    EXPECT_EQ(again, nullptr);
    int32_t n = -1;
    EXPECT_TRUE(number.GetCompnr(&n));
    EXPECT_EQ(n, 4);
    delete list;  // the caller owns list and parameter
    delete parameter;
}

TEST(SqlVTSCCompnrSpec, TracesNameTheForm) {
    SQLParameter parameter;
    SQLVTSCCompnrSpec byParameter(Ident("t._compnr"), &parameter);
    // The id is read from the parameter, so the expected text does not depend on how many
    // parameters were made earlier.
    EXPECT_EQ(PrintText(&byParameter), "CompnrSpec(\n   CompnrName: t._compnr\n   ParameterId: " +
                                           std::to_string(parameter.GetId()) + "\n)\n");
    SQLVTSCCompnrSpec byNumber(Ident("_compnr"), 5);
    EXPECT_EQ(PrintText(&byNumber), "CompnrSpec(\n   CompnrName: _compnr\n   Compnr: 5\n)\n");
    SQLVTSCCompnrSpec byJoin(Ident("T1._compnr"), Ident("t2._compnr"));
    // The name was given as T1 and is printed as t1, so the trace shows identifiers in lower case.
    EXPECT_EQ(PrintText(&byJoin),
              "CompnrSpec(\n   CompnrName: t1._compnr\n   CompnrName: t2._compnr\n)\n");
    SQLVTSCCompnrSpec byList(Ident("_compnr"), Companies({1, 20, 300}));
    EXPECT_EQ(PrintText(&byList),
              "CompnrSpec(\n   CompnrName: _compnr\n   CompnrList: 1,20,300\n)\n");
}

TEST(SqlVTSCCompnrSpec, RestrictionsLeaveTheConditionTree) {
    // WHERE _compnr = 5 AND x = 1 leaves x = 1 and one integer restriction.
    FakeCond *x = new FakeCond(1);
    SQLVTSCSearchCond *where = new SQLVTSCAnd(new SQLVTSCCompnrSpec(Ident("_compnr"), 5), x);
    SQLVTSCCompnrSpecArray specs;
    where = where->ExtractCompnrSpecs(&specs);
    // With the restriction gone the AND has one member left, and that member replaces it. The
    // result is x itself, not an AND around x.
    EXPECT_EQ(where, x);
    ASSERT_EQ(specs.Count(), 1);
    int32_t number = -1;
    EXPECT_TRUE(specs[0]->GetCompnr(&number));
    EXPECT_EQ(number, 5);
    // Condition and restriction are now separate trees, and each needs its own delete.
    delete where;
    DeleteAll(specs);
    // A restriction alone leaves nothing; it is no REFERS TO predicate.
    SQLVTSCCompnrSpec *alone = new SQLVTSCCompnrSpec(Ident("_compnr"), 1);
    SQLVTSCRefersArray refers;
    EXPECT_EQ(alone->ExtractRefers(&refers), alone);
    // Null means that no condition remains. The node now belongs to the array, so it is freed
    // through specs and not through alone.
    EXPECT_EQ(alone->ExtractCompnrSpecs(&specs), nullptr);
    EXPECT_EQ(specs.Count(), 1);
    DeleteAll(specs);
}

TEST(SqlVTSCCompnrSpecDeathTest, NamesAreResolvedOnlyAfterExtraction) {
    SQLVTSCCompnrSpec spec(Ident("_compnr"), 1);
    // Each death check runs in a child process, so the restriction in the parent is untouched and
    // serves for the second check too.
    EXPECT_DEATH((zdbtest::end_stops_without_crash_report(),
                  spec.MapColumnNamesToIds(nullptr, nullptr, 0, nullptr)),
                 "SQLVTSCCompnrSpec::MapColumnNamesToIds\\(\\) called");
    EXPECT_DEATH((zdbtest::end_stops_without_crash_report(), spec.MapColumnIds(0, nullptr)),
                 "SQLVTSCCompnrSpec::MapColumnIds\\(\\) called");
}

// ---- REFERS TO ----

TEST(SqlVTSCRefers, LeavesTheWhereConditionAndPrintsOnlyWhatIsGiven) {
    // WHERE a.x = 1 AND a REFERS TO b: a.x = 1 remains, the predicate is in the array.
    FakeCond *kept = new FakeCond(1);
    SQLVTSCRefers *refers =
        new SQLVTSCRefers(One(Ident("a")), nullptr, Ident("b"), nullptr, SQL_UNREF_AUTO);
    SQLVTSCSearchCond *where = new SQLVTSCAnd(kept, refers);
    SQLVTSCRefersArray array;
    EXPECT_EQ(where->ExtractRefers(&array), kept);
    ASSERT_EQ(array.Count(), 1);
    EXPECT_EQ(array[0], refers);
    SQLVTSCCompnrSpecArray specs;
    EXPECT_EQ(refers->ExtractCompnrSpecs(&specs), refers);
    // The predicate has no runtime condition. Code that creates one from a tree must have
    // extracted the predicates first or be ready for null.
    EXPECT_EQ(refers->CreateRSSC(), nullptr);
    refers->MapColumnNamesToIds(nullptr, nullptr, 0, nullptr);  // does nothing
    refers->CheckArrays();
    refers->CheckTypes();
    EXPECT_EQ(PrintText(refers),
              "Refers(\n"
              "   from: ( Identifier(a) )\n"
              "   to: Identifier(b)\n"
              "   unrefMode: Auto\n"
              ")\n");
    delete kept;
    DeleteAll(array);

    pSQLVTSCIdentifierDelArray *path = new pSQLVTSCIdentifierDelArray();
    path->Append(Ident("u.b"));
    path->Append(Ident("v.c"));
    SQLVTSCRefers full(Row({Ident("a.x"), Ident("a.y")}), Ident("a.fk"), Ident("t"), path,
                       SQL_UNREF_CLEAR_UNREF);
    // The multi-join node reads the referring row's identifiers.
    EXPECT_FALSE(full.GetFrom()->IsSingleIdentifier());
    ASSERT_NE(full.GetFrom()->FirstAsIdentifier(), nullptr);
    EXPECT_STREQ(full.GetFrom()->FirstAsIdentifier()->GetFullName(), "a.x");
    SQLVTSCImplicitRowValueConstr single(Ident("a"));
    EXPECT_TRUE(single.IsSingleIdentifier());
    SQLVTSCImplicitRowValueConstr constant(Int(1));
    EXPECT_FALSE(constant.IsSingleIdentifier());
    EXPECT_EQ(constant.FirstAsIdentifier(), nullptr);
    EXPECT_EQ(PrintText(&full),
              "Refers(\n"
              "   from: ( Identifier(a.x), Identifier(a.y) )\n"
              "   fromForeignKey: Identifier(a.fk)\n"
              "   to: Identifier(t)\n"
              "   path: u.b, v.c\n"
              "   unrefMode: ClearUnref\n"
              ")\n");
    // Indexed by the mode's number, 0 to 5, so this order has to follow the numbering of the
    // modes.
    const char *names[] = {"None", "Skip", "Clear", "ClearUnref", "SetUnref", "Auto"};
    for (int mode = 0; mode <= 5; ++mode)
        EXPECT_STREQ(SQLVTSCRefers::UnrefModeName(mode), names[mode]);
}

TEST(SqlVTSCRefers, AResolvedReferenceHandsOutItsJoinCondition) {
    SQLVTSCReference reference(1, 2, new FakeCond(9), 0);
    EXPECT_EQ(PrintText(&reference),
              "Reference(\n"
              "   FromTableId: 1\n"
              "   ToTableId: 2\n"
              "   JoinCondition: P(\n"
              "      9\n"
              "   )\n"
              ")\n");
    SQLVTSCRefersArray refers;
    EXPECT_EQ(reference.ExtractRefers(&refers), &reference);
    EXPECT_EQ(reference.CreateRSSC(), nullptr);
    SQLVTSCSearchCond *join = reference.TakeJoinCondition();
    EXPECT_NE(join, nullptr);
    // Taking the condition gives up ownership. The second call returns null, so the reference and
    // the caller cannot both free it.
    EXPECT_EQ(reference.TakeJoinCondition(), nullptr);
    delete join;
}

// ---- statements that fail around an IN list ----

// The grammar run by the parse entry: the script of the current case. It follows the grammar's
// discipline: every tree object is on the delete stack until an owner takes it.
std::function<void()> g_script;
// The result 0 is reached only when the script returns. An exception passes through to the parse
// entry, which has to free whatever the script left on the delete stack.
int ScriptedGrammar() {
    g_script();
    return 0;
}

// compnr_identifier: pushed on the delete stack.
void PushCompnrIdentifier() {
    SQLParsePush(Ident("_compnr", 1));
}
// compnr_list -> unsigned_integer, compnr_list ',' unsigned_integer
void PushCompnrList(std::initializer_list<int> numbers) {
    SQLVTSCCompnrList *list = new SQLVTSCCompnrList();
    // Pushed while still empty, so that a failing Append leaves the list on the stack to be freed.
    SQLParsePush(list);
    for (int n : numbers) list->Append(n);
}
// where_predicate -> compnr_identifier IN '(' compnr_list ')'
void ReduceCompnrIn(bool ansi) {
    // Once popped, the list belongs to this function, so each throw below is preceded by a delete.
    // The identifier is still on the stack at that point and is freed from there.
    SQLVTSCCompnrList *list = static_cast<SQLVTSCCompnrList *>(SQLParsePop());
    for (int more = list->First(); more; more = list->Next()) {
        // The largest number accepted is 999. The check comes before the one on the parse mode, so
        // a list with 1000 gives 42I79 in either mode.
        if (*list->Current() >= 1000) {
            String text("Invalid company number ");
            // The text has to be finished before the list is deleted, because it reads the number
            // out of the list.
            text += std::to_string(*list->Current()).c_str();
            delete list;
            throw SQLExSyntaxError("42I79", text, 1);
        }
    }
    if (!ansi) {
        delete list;
        throw SQLExSyntaxError("42I82", "_compnr IN predicate is only allowed in parse mode 'ansi'",
                               1);
    }
    SQLVTSCIdentifier *name = static_cast<SQLVTSCIdentifier *>(SQLParsePop());
    // The restriction takes over both name and list, and pushing it puts all three under one stack
    // entry.
    SQLParsePush(new SQLVTSCCompnrSpec(name, list));
}
void ReduceBinary(bool isAnd) {
    // The right operand was pushed last, so it comes off first.
    SQLVTSCSearchCond *right = static_cast<SQLVTSCSearchCond *>(SQLParsePop());
    SQLVTSCSearchCond *left = static_cast<SQLVTSCSearchCond *>(SQLParsePop());
    SQLVTSCSearchCond *condition;
    if (isAnd)
        condition = new SQLVTSCAnd(left, right);
    else
        condition = new SQLVTSCOr(left, right);
    SQLParsePush(condition);
}
// The query specification's handling of the WHERE condition: restrictions out, one IN list taken.
// On failure it deletes what it was given and what it made.
void BuildWhere() {
    // From here on the condition is off the stack and this function alone must free it. If the
    // extraction below throws, as for OR and NOT, the assignment does not happen, and the handler
    // deletes the tree through the old pointer.
    SQLVTSCSearchCond *where = static_cast<SQLVTSCSearchCond *>(SQLParsePop());
    SQLVTSCCompnrSpecArray specs;
    List<int> *taken = nullptr;
    SQLParameter *parameter = nullptr;
    try {
        where = where->ExtractCompnrSpecs(&specs);
        for (int i = 0; i < specs.Count(); ++i) {
            List<int> *list = nullptr;
            SQLParameter *made = specs[i]->ConvertListToParameter(&list);
            // A restriction that is no IN list gives null and is passed over; it stays in specs
            // and is freed there.
            if (made == nullptr) continue;
            if (taken != nullptr) {
                // This second pair has not been stored in taken and parameter yet, so the handler
                // would miss it. The handler frees the first pair.
                delete list;
                delete made;
                throw SQLExSyntaxError(
                    "42I89", "Multiple _compnr IN predicates defined within a query specification",
                    specs[i]->lineNumber);
            }
            taken = list;
            parameter = made;
        }
    } catch (...) {
        // The condition may be null when it held nothing but restrictions; deleting null does
        // nothing.
        delete where;
        DeleteAll(specs);
        delete taken;
        delete parameter;
        throw;
    }
    delete where;
    DeleteAll(specs);
    delete taken;
    delete parameter;
    // Stands for the finished statement, which the parse entry returns and the test deletes.
    SQLParsePush(new sqltree::TestNode());
}

class SqlVTSCCompnrList : public zdbtest::KhuTest {
  protected:
    void SetUp() override { SQLSetGrammarRoutine(ScriptedGrammar); }
    // Takes the scripted grammar out again, so that it does not stay installed after the test.
    void TearDown() override { SQLSetGrammarRoutine(nullptr); }
};

// Each script stops at another point of the list's life: on the stack, popped, inside a
// restriction, inside a larger condition, or taken out. The same count of blocks before and after
// shows that it was freed, and freed once.
TEST_F(SqlVTSCCompnrList, FailingStatementsFreeTheListOnce) {
    struct Case {
        // Only a label for the test output. The parse entry is given "select" each time, and the
        // script decides what happens.
        const char *statement;
        std::function<void()> script;
        const char *state;
    } cases[] = {
        {"... WHERE _compnr IN (1, 2",
         [] {
             PushCompnrIdentifier();
             PushCompnrList({1, 2});
             // Identifier and list are two separate stack entries here, and both must be freed
             // from the stack.
             throw SQLExSyntaxError("42I00", "Syntax error", 1);
         },
         "42I00"},
        {"... WHERE _compnr IN (1, 1000)",
         [] {
             PushCompnrIdentifier();
             PushCompnrList({1, 1000});
             ReduceCompnrIn(true);
         },
         "42I79"},
        {"... WHERE _compnr IN (1, 2) outside the ansi mode",
         [] {
             PushCompnrIdentifier();
             PushCompnrList({1, 2});
             ReduceCompnrIn(false);
         },
         "42I82"},
        {"... WHERE _compnr IN (1, 2) AND x = 1 )",
         [] {
             PushCompnrIdentifier();
             PushCompnrList({1, 2});
             ReduceCompnrIn(true);
             SQLParsePush(new FakeCond(1));
             ReduceBinary(true);
             // By now a single entry, the AND, owns the restriction and, through it, the list.
             throw SQLExSyntaxError("42I00", "Syntax error", 1);
         },
         "42I00"},
        {"... WHERE _compnr IN (1, 2) OR x = 1",
         [] {
             PushCompnrIdentifier();
             PushCompnrList({1, 2});
             ReduceCompnrIn(true);
             SQLParsePush(new FakeCond(1));
             ReduceBinary(false);
             // The OR is built without complaint; the error comes from extracting the restriction
             // out of it.
             BuildWhere();
         },
         "42I30"},
        {"... WHERE NOT _compnr IN (1, 2)",
         [] {
             PushCompnrIdentifier();
             PushCompnrList({1, 2});
             ReduceCompnrIn(true);
             SQLParsePush(new SQLVTSCNot(static_cast<SQLVTSCSearchCond *>(SQLParsePop())));
             BuildWhere();
         },
         "42I29"},
        {"... WHERE _compnr IN (1, 2) AND _compnr IN (3, 4)",
         [] {
             PushCompnrIdentifier();
             PushCompnrList({1, 2});
             ReduceCompnrIn(true);
             PushCompnrIdentifier();
             PushCompnrList({3, 4});
             ReduceCompnrIn(true);
             ReduceBinary(true);
             // The first list, 1 and 2, has already been taken when the second is refused, so two
             // lists and two parameters have to be freed.
             BuildWhere();
         },
         "42I89"},
    };
    {
        // Whatever the parse entry keeps from one statement to the next is made now.
        SQLParseInfo info;
        // Without this run, the first case measured would count such lasting blocks as left
        // behind.
        g_script = [] { SQLParsePush(new sqltree::TestNode()); };
        delete ParseSQLStatement("select", SQL_PARSE_ANSI, &info);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        SQLParseInfo info;
        g_script = c.script;
        // Read after info and g_script are set up, because copying the script may allocate and
        // those blocks outlive the comparison.
        const long before = g_liveBlocks;
        std::string state;
        try {
            delete ParseSQLStatement("select", SQL_PARSE_ANSI, &info);
        } catch (const SQLExSyntaxError &e) {
            // The exception object is gone when the handler ends, so its own memory is not in the
            // count compared below.
            state = e.SqlState();
        }
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(g_liveBlocks, before) << "blocks left behind";
    }
    // The statement that succeeds frees everything too.
    SQLParseInfo info;
    g_script = [] {
        PushCompnrIdentifier();
        PushCompnrList({1, 2});
        ReduceCompnrIn(true);
        BuildWhere();
    };
    const long before = g_liveBlocks;
    delete ParseSQLStatement("select", SQL_PARSE_ANSI, &info);
    EXPECT_EQ(g_liveBlocks, before);
    g_script = nullptr;
    // The symbol is weak, so its address is null in a build without the sanitizer's runtime, and
    // the call has to be skipped there.
    if (__lsan_do_recoverable_leak_check != nullptr) {
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    }
}

TEST(SqlVTSCCompnrSpec, ASpecFreesAListItStillHolds) {
    const long before = g_liveBlocks;
    // Everything is made and freed within the measured stretch, so the identifier and the three
    // numbers must go together with the restriction.
    delete new SQLVTSCCompnrSpec(Ident("_compnr"), Companies({1, 2, 3}));
    EXPECT_EQ(g_liveBlocks, before);
}

}  // namespace
