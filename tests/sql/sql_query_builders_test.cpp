// The parse aid's builders: the IN, LIKE and IS NULL predicates over a row value constructor
// operand, element access (array element, substring, undecided), and the nodes of a query
// statement above its query.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Statement/SQLPTTable.h"
#include "db/lib/sql/Statement/SQLParseAid.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLPrepareSteps.h"
#include "db/lib/sql/Statement/SQLVTHints.h"
#include "db/lib/sql/VTNode/SQLVTClearUnref.h"
#include "db/lib/sql/VTNode/SQLVTGroup.h"
#include "db/lib/sql/VTNode/SQLVTMultiJoin.h"
#include "db/lib/sql/VTNode/SQLVTPrepare.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTNode/SQLVTSelectItem.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTNode/SQLVTSort.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSpec.h"
#include "db/lib/sql/VTSC/SQLVTSCConnectives.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCInSet.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/VTSC/SQLVTSCIsNull.h"
#include "db/lib/sql/VTSC/SQLVTSCLike.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"
#include "db/lib/sql/VTSC/SQLVTSCStringConst.h"
#include "sql_tree_support.h"

namespace {

using sqltree::Trace;

// The line is set by hand because there is no parser here to do it. Giving each part of an
// expression a different line lets a test tell whose line a builder copied into its node or error.
SQLVTSCValueExpr *Int(int value, int line) {
    auto *e = new SQLVTSCIntegerConst(value);
    e->lineNumber = line;
    return e;
}

// Wraps a single value without braces, the operand form that the predicate builders accept. The
// row and the value inside it share one line, so a check on that line holds whichever of the two a
// builder reads.
SQLVTSCRowValueConstr *Implicit(int value, int line) {
    auto *row = new SQLVTSCImplicitRowValueConstr(Int(value, line));
    row->lineNumber = line;
    return row;
}

// The row is the generic kind even when only one value is given, so Braced({1}, 6) still counts as
// a combined expression and not as a plain operand.
SQLVTSCRowValueConstr *Braced(std::initializer_list<int> values, int line) {
    auto *row = new SQLVTSCGenericRowValueConstr();
    row->lineNumber = line;
    for (int v : values) row->AppendValue(Int(v, line));
    return row;
}

std::string Printed(SQLVTObject *object, std::function<void()> print) {
    (void)object;
    // The trace has to exist before print() runs and be read before it goes out of scope, because
    // Print() returns nothing and its text is available only through Text().
    Trace trace;
    print();
    return trace.Text();
}

// Flat copy of what an exception said, so that a table row can hold the expected error and be
// compared field by field. A line of -1 means that no position is known.
struct Raised {
    std::string state, text;
    int line = -1;
};
template <typename F>
Raised Catch(F body) {
    // The state "none" survives only when the body returns normally, so a case that should have
    // failed shows up as a mismatch against its expected SQL state.
    Raised r{"none", "", -1};
    try {
        body();
    } catch (const SQLExSyntaxError &e) {
        // This handler stays ahead of the general one because only here is the position kept. A
        // syntax error reported through the handler below would come out with line -1.
        r = {e.SqlState(), e.MessageText().Text(), e.Position()};
    } catch (const SQLException &e) {
        r = {e.SqlState(), e.MessageText().Text(), -1};
    }
    return r;
}

TEST(SqlQueryBuilders, PredicatesTakeTheOneValueOfTheirOperand) {
    // a IN (1, 2): the list stays as it is.
    SQLVTSCRowValueConstr *list = Braced({1, 2}, 4);
    std::unique_ptr<SQLVTSCSearchCond> in(BuildInListPredicate(Implicit(7, 3), list, 0));
    auto *set = dynamic_cast<SQLVTSCInSet *>(in.get());
    ASSERT_NE(set, nullptr);
    // Compares pointers, not contents: the builder must put the very list it was given into the
    // node, without rebuilding it.
    EXPECT_EQ(set->GetSet(), list);
    EXPECT_EQ(set->lineNumber, 3);
    EXPECT_EQ(set->GetOperand()->lineNumber, 3);

    // x NOT LIKE 'a%': the NOT sits on the operand's line.
    auto *pattern = new SQLVTSCStringConst(2, "a%");
    // The pattern was given no line of its own, so the 5 checked on both nodes can only come from
    // the operand. The null argument means there is no ESCAPE text, and the 1 after it asks for
    // the NOT.
    std::unique_ptr<SQLVTSCSearchCond> like(
        BuildLikePredicate(Implicit(1, 5), pattern, nullptr, 1, 0));
    auto *negation = dynamic_cast<SQLVTSCNot *>(like.get());
    ASSERT_NE(negation, nullptr);
    EXPECT_EQ(negation->lineNumber, 5);
    auto *inner = dynamic_cast<SQLVTSCLike *>(negation->GetOperand());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->lineNumber, 5);
    EXPECT_EQ(inner->GetMode(), 0);

    // a IS NOT NULL; a NOT flag other than 1 adds no NOT.
    std::unique_ptr<SQLVTSCSearchCond> notNull(BuildIsNullPredicate(Implicit(1, 2), 1));
    auto *outer = dynamic_cast<SQLVTSCNot *>(notNull.get());
    ASSERT_NE(outer, nullptr);
    EXPECT_NE(dynamic_cast<SQLVTSCIsNull *>(outer->GetOperand()), nullptr);
    std::unique_ptr<SQLVTSCSearchCond> isNull(BuildIsNullPredicate(Implicit(1, 2), 0));
    // With a NOT on top this cast would give null, so the check also shows that the flag 0 returns
    // the bare predicate.
    EXPECT_NE(dynamic_cast<SQLVTSCIsNull *>(isNull.get()), nullptr);
}

TEST(SqlQueryBuilders, OperandsOfSeveralValuesAreRefused) {
    struct Case {
        const char *name;
        std::function<SQLVTSCSearchCond *(SQLVTSCRowValueConstr *)> build;
        Raised expected;
    } cases[] = {
        {"IN list",
         [](SQLVTSCRowValueConstr *op) { return BuildInListPredicate(op, Braced({1}, 9), 0); },
         {"42I26", "Combined expression in IN predicate", 6}},
        {"LIKE",
         [](SQLVTSCRowValueConstr *op) {
             // The number before each text is its length. The escape literal is written with two
             // characters in the source but holds one backslash, hence 1.
             return BuildLikePredicate(op, new SQLVTSCStringConst(1, "a"),
                                       new SQLVTSCStringConst(1, "\\"), 1, 1);
         },
         {"42I08", "Combined expression in LIKE predicate", 6}},
        {"IS NULL",
         [](SQLVTSCRowValueConstr *op) { return BuildIsNullPredicate(op, 1); },
         {"42I81", "Row value constructor in IS NULL predicate", 6}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // A braced list, even of one value, and a combined column's expansion alike.
        SQLVTSCRowValueConstr *operands[] = {Braced({1, 2}, 6), Braced({1}, 6),
                                             new SQLVTSCPseudoColRowValueConstr("ordln")};
        // The constructor takes only a name, so the line is set afterwards to let all three
        // operands share the expected position 6.
        operands[2]->lineNumber = 6;
        for (SQLVTSCRowValueConstr *operand : operands) {
            // When the builder throws, the delete is never reached. When it wrongly accepts the
            // operand, the result is freed and Catch reports "none".
            Raised r = Catch([&] { delete k.build(operand); });
            EXPECT_EQ(r.state, k.expected.state);
            EXPECT_EQ(r.text, k.expected.text);
            EXPECT_EQ(r.line, k.expected.line);
        }
    }
}

TEST(SqlQueryBuilders, ElementAccess) {
    struct Case {
        const char *name;
        bool index, length;
        const char *expected;  // printed form
    } cases[] = {
        {"name(1)", false, false, nullptr},
        {"name(1, 2)", false, true, nullptr},
        {"name[3](1)", true, false, nullptr},
        {"name[3](1, 2)", true, true, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<SQLVTSCValueExpr> e(BuildElementAccess(
            Int(100, 7), Int(1, 8), k.index ? Int(3, 8) : nullptr, k.length ? Int(2, 8) : nullptr));
        EXPECT_EQ(e->lineNumber, 7);
        std::string printed = Printed(e.get(), [&] { e->Print(); });
        // Without index or length, name resolution decides; otherwise a substring, of the
        // element when there is an index.
        const bool undecided = !k.index && !k.length;
        EXPECT_EQ(printed.find("SubstrOrIndexing") != std::string::npos, undecided) << printed;
        // "SubstrOrIndexing" ends in "Indexing", so a search for the shorter name alone could also
        // match the undecided node. The second condition rules that out.
        EXPECT_EQ(printed.find("Indexing(") != std::string::npos &&
                      printed.find("SubstrOrIndexing") == std::string::npos,
                  k.index)
            << printed;
    }
}

TEST(SqlQueryBuilders, QueryStatementStacksSortAndClearUnref) {
    auto *query = new sqltree::TestNode("VTQuery");
    query->lineNumber = 2;
    auto *specs = new SQLVTSortSpecList;
    // The cast selects the constructor overload that takes a parameter pointer. The 1 is the
    // position of the sort column and the 0 means not descending; the query test further down uses
    // 2, 1 for ORDER BY 2 DESC.
    specs->Append(new SQLVTSortSpec(static_cast<SQLParameter *>(nullptr), 1, 0));
    auto *hints = new SQLVTHints;
    hints->SetBufferSize(500);
    std::unique_ptr<SQLVTNode> top(BuildQueryStatement(query, specs, 0, hints, 0x04));
    auto *clear = dynamic_cast<SQLVTClearUnref *>(top.get());
    ASSERT_NE(clear, nullptr);
    auto *sort = dynamic_cast<SQLVTSort *>(clear->GetChild());
    ASSERT_NE(sort, nullptr);
    EXPECT_EQ(sort->GetChild(), query);
    EXPECT_EQ(sort->lineNumber, 2);
    EXPECT_EQ(clear->lineNumber, 2);
    // The hint record belongs to the top node.
    ASSERT_NE(clear->hints, nullptr);
    int rows = 0;
    // The getter returns 1 when a buffer size is set and writes the value through the pointer, so
    // both the result and the 500 need checking.
    EXPECT_EQ(clear->hints->GetBufferSize(&rows), 1);
    EXPECT_EQ(rows, 500);

    // Without the flag and a sort list the query stands alone.
    auto *alone = new sqltree::TestNode("VTQuery");
    std::unique_ptr<SQLVTNode> same(BuildQueryStatement(alone, nullptr, 0, nullptr, 0));
    // The same pointer comes back with no wrapper around it, so the unique_ptr owns the query node
    // itself.
    EXPECT_EQ(same.get(), alone);

    // A prepared set stands between the sort and the clear/unref node.
    auto *prepared = new sqltree::TestNode("VTQuery");
    // The list passed here is empty but not null, and a sort node is still expected: the presence
    // of the list decides, not its length. The 1 after it asks for the prepared set.
    std::unique_ptr<SQLVTNode> stacked(
        BuildQueryStatement(prepared, new SQLVTSortSpecList, 1, nullptr, 0x04));
    auto *over = dynamic_cast<SQLVTClearUnref *>(stacked.get());
    ASSERT_NE(over, nullptr);
    auto *prepare = dynamic_cast<SQLVTPrepare *>(over->GetChild());
    ASSERT_NE(prepare, nullptr);
    auto *sorted = dynamic_cast<SQLVTSort *>(prepare->GetChild());
    ASSERT_NE(sorted, nullptr);
    EXPECT_EQ(sorted->GetChild(), prepared);
}

}  // namespace

namespace {

// The token and the identifier around it both get the line, so an error reports the same position
// from either one.
SQLVTSCIdentifier *Id(const char *text, int line) {
    auto *token = new SQLVTSCIdentifier::String(text);
    token->lineNumber = line;
    auto *id = new SQLVTSCIdentifier(token);
    id->lineNumber = line;
    return id;
}

// Returns the pointer with its own type, so a line can be set on a node in the middle of a builder
// call.
template <typename T>
T *AtLine(T *object, int line) {
    object->lineNumber = line;
    return object;
}

// Where-used reports of the current test.
std::vector<std::string> &Reports() {
    // The list lives as long as the program and is shared by all tests, so SetUp must empty it or
    // a test would see the reports of the one before.
    static std::vector<std::string> reports;
    return reports;
}
// Passed as a plain function pointer, so it cannot capture anything and goes through Reports()
// instead. Kind 2 with the name tccom001 is stored as "2:tccom001".
int Record(const char *name, int kind) {
    Reports().push_back(std::to_string(kind) + ":" + name);
    return 0;
}

// The parser state a grammar action sees while building the outermost query.
struct ParserStateScope {
    // The copy is taken in the initializer list, before the body changes the global parser state.
    // The info object is only pointed to, so it must be declared before the scope and thereby
    // outlive it.
    ParserStateScope(int flags, SQLParseInfo *info) : saved(sqlParser) {
        sqlParser.flags = flags;
        sqlParser.parseInfo = info;
        sqlParser.queryNestingLevel = 1;
    }
    // Puts back the whole state, including when a test leaves early through a failed ASSERT.
    ~ParserStateScope() { sqlParser = saved; }
    SQLParserState saved;
};

class SqlQuerySpecification : public ::testing::Test {
  protected:
    void SetUp() override {
        sqltree::TwoDriverSetup();
        Reports().clear();
    }

    // FROM tccom001 [alias], FOR UPDATE when asked.
    static SQLVTMultiJoin *From(const char *alias = nullptr) {
        auto *from = new SQLVTMultiJoin;
        // Eight letters plus the terminating zero; a longer table name needs a larger buffer.
        char *name = new char[9];
        std::strcpy(name, "tccom001");
        char *aliasCopy = nullptr;
        if (alias != nullptr) {
            aliasCopy = new char[std::strlen(alias) + 1];
            std::strcpy(aliasCopy, alias);
        }
        auto *table = new SQLVTTable(name, aliasCopy);
        // This is the line that the FOR UPDATE error is expected to report.
        table->lineNumber = 2;
        from->AddTableReference(new SQLPTTable(table, 0), 0);
        return from;
    }
    static SQLVTSelectList *Columns(std::initializer_list<const char *> names) {
        auto *list = new SQLVTSelectList;
        for (const char *n : names)
            list->Append(new SQLVTSelectItem(2, Id(n, 1), nullptr, nullptr));
        return list;
    }
};

TEST_F(SqlQuerySpecification, SingleTableQueryBecomesTheRowSourceChain) {
    SQLParseInfo parseInfo;
    ParserStateScope state(SQL_PARSE_CLEAR_UNREF, &parseInfo);
    // SELECT code, name FROM tccom001 WHERE _compnr = 5 AND name IS NULL ORDER BY 2 DESC
    pSQLVTSCSearchCondList *operands = new pSQLVTSCSearchCondList;
    operands->Append(new SQLVTSCCompnrSpec(Id("_compnr", 3), 5));
    operands->Append(BuildIsNullPredicate(new SQLVTSCImplicitRowValueConstr(Id("name", 3)), 0));
    SQLVTSCSearchCond *where = new SQLVTSCAnd(operands);
    SQLVTNode *query = BuildQuerySpecification(0, 0, Columns({"code", "name"}), From(), where,
                                               nullptr, nullptr, nullptr);
    auto *specs = new SQLVTSortSpecList;
    // Sorts by the second select column, name, in descending order.
    specs->Append(new SQLVTSortSpec(static_cast<SQLParameter *>(nullptr), 2, 1));
    std::unique_ptr<SQLVTNode> root(
        BuildQueryStatement(query, specs, 0, nullptr, SQL_PARSE_CLEAR_UNREF));
    // Resolved as the statement's prepare step does it, from an empty scope.
    SQLVTNode *resolved = SQLCurrentPrepareSteps().resolveNames(root.get(), &parseInfo, 0, &Record);
    // The tree must be resolved in place. Had another node been returned, root would no longer own
    // the tree used below, so the test stops here.
    ASSERT_EQ(resolved, root.get());
    // The table and its restricted company number, the WHERE condition's column, then the
    // select list's columns.
    EXPECT_EQ(Reports(),
              (std::vector<std::string>{"2:tccom001", "3:tccom001._compnr", "3:tccom001.name",
                                        "3:tccom001.code", "3:tccom001.name"}));
    EXPECT_EQ(root->GetNumCols(), 2);
    root->Check();
    // Declared after root, so the row sources are destroyed before the tree they were created
    // from.
    std::unique_ptr<SQLRowSource> rs(root->CreateRS());
    Trace trace;
    rs->Print();
    const std::string dump = trace.Text();
    // Clear/unref over the sort over the projection over the filter over the table's fetch of
    // company 5; the company-number restriction left the condition.
    const char *order[] = {"SQLRSClearUnref(",       "SQLRSSort(",       "SQLRSProject(",
                           "SQLRSFilter(",           "Filter: Is Null:", "SQLRSNetFetch(",
                           "'tccom001' SQLNWTbs2 5 "};
    size_t at = 0;
    for (const char *name : order) {
        // Each search starts where the last match was found, so the names must appear in this
        // order, outermost first. A missing name leaves the start where it was, and the remaining
        // names are still checked.
        size_t found = dump.find(name, at);
        EXPECT_NE(found, std::string::npos) << name << "\n" << dump;
        if (found != std::string::npos) at = found;
    }
}

TEST_F(SqlQuerySpecification, Errors) {
    struct Case {
        const char *name;
        int flags;
        std::function<SQLVTNode *()> build;
        Raised expected;
    } cases[] = {
        {"no FROM clause",
         SQL_PARSE_FROM_OPTIONAL,
         [] {
             // The flag that makes FROM optional is set, yet this select list without a FROM
             // clause must still be refused.
             auto *list = new SQLVTSelectList;
             list->Append(new SQLVTSelectItem());
             return BuildQuerySpecification(0, 0, list, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
         },
         {"42I60", "FROM clause is missing", 0}},
        {"FOR UPDATE with GROUP BY",
         0,
         [] {
             auto *group = new SQLVTGroupByList;
             group->Append(Id("code", 4));
             return BuildQuerySpecification(0, 1, Columns({"code"}), From("c"), nullptr, group,
                                            nullptr, nullptr);
         },
         {"42I57", "Table 'c' selected for update in grouped query", 2}},
        {"company number in HAVING",
         0,
         [] {
             return BuildQuerySpecification(
                 0, 0, Columns({"code"}), From(), nullptr, new SQLVTGroupByList,
                 AtLine(new SQLVTSCCompnrSpec(Id("_compnr", 6), 5), 6), nullptr);
         },
         {"42I32", "Compnr specification in HAVING clause", 6}},
        {"join of a company number with another column",
         0,
         [] {
             // The right side is an identifier here, where the accepted query above uses the
             // constant 5; that turns the restriction into a join.
             return BuildQuerySpecification(
                 0, 0, Columns({"code"}), From(),
                 AtLine(new SQLVTSCCompnrSpec(Id("_compnr", 7), Id("x.code", 7)), 7), nullptr,
                 nullptr, nullptr);
         },
         {"42I89", "Multi _compnr join used in the WHERE clause", 7}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Built anew for each case, so nothing recorded by one failing query reaches the next, and
        // the parser state is restored at the end of each pass.
        SQLParseInfo parseInfo;
        ParserStateScope state(k.flags, &parseInfo);
        Raised r = Catch([&] { delete k.build(); });
        EXPECT_EQ(r.state, k.expected.state);
        EXPECT_EQ(r.text, k.expected.text);
        EXPECT_EQ(r.line, k.expected.line);
    }
}

}  // namespace
