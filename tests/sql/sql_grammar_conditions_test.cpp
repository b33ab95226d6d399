// The grammar's actions for hint clauses, the row limit of AS SET, the base tables of the parse
// info, the company-number restrictions of WHERE and the INRANGE and LIKE predicates: what the
// parse builds, the errors with their texts and lines, and the way restrictions and index hints
// reach the tables through name resolution and the row sources.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLSetSize.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Statement/SQLHints.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLPrepareSteps.h"
#include "db/lib/sql/Statement/SQLVTHints.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "sql_grammar_support.h"
#include "sql_tree_support.h"

namespace {

using sqlparse::Outcome;

// Case tables pass 0 for the default parse mode and kAnsi for the ansi mode. The same words can be
// legal in one and refused in the other, so a case has to carry its flags.
constexpr int kAnsi = SQL_PARSE_ANSI;

// Parses `text` into `info` and prints the tree (table ids as "Id: #").
Outcome Parse(const std::string &text, int flags, SQLParseInfo *info) {
    Outcome outcome;
    // A parse error doesn't leave this function: it ends up in the outcome, where an empty state
    // means the parse succeeded. Tests therefore check `state` before they look at `tree`.
    sqlparse::Catching(outcome, [&] {
        // The tree is destroyed at the end of the lambda and only its printed text survives. A
        // test that needs live nodes, such as the tables listed in `info`, has to call
        // ParseSQLStatement itself and hold on to the root.
        std::unique_ptr<SQLVTNode> root(ParseSQLStatement(text.c_str(), flags, info));
        outcome.tree = sqlparse::MaskIds(sqlparse::Printed(*root));
    });
    return outcome;
}

// For tests that look only at the printed tree or the error. The parse info ends with the call, so
// nothing recorded in it can be examined afterwards.
Outcome Parse(const std::string &text, int flags = 0) {
    SQLParseInfo info;
    return Parse(text, flags, &info);
}

// The tree with its lines' leading blanks removed, so that parts can be found whatever their
// depth.
std::string Flat(const std::string &tree) {
    // "Not(\n    InRange(" becomes "Not(\nInRange(". Only blanks after a line break go; those at
    // the end of a line stay, which is why expected texts contain "mode: regexp \n" with a blank
    // before the break.
    return std::regex_replace(tree, std::regex("\n *"), "\n");
}

class SqlGrammarConditions : public sqlparse::GrammarTest {};

// A statement that must fail to parse. Line breaks are placed in the texts so that the expected
// line shows where the error is reported: for "ARRAY SIZE\n0" it is 2, the line of the number, not
// the line where the hint starts.
struct ErrorCase {
    const char *text;
    int flags;
    const char *state;
    const char *message;
    int line;  // -1: not a syntax error
};

// The array decays to a pointer, so the caller passes its length. Each case is parsed with a parse
// info of its own, so no case depends on what an earlier one left behind.
void ExpectErrors(const ErrorCase *cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const ErrorCase &c = cases[i];
        SCOPED_TRACE(c.text);
        sqlparse::ExpectFailure(Parse(c.text, c.flags), c.state, c.message, c.line);
    }
}

// ---- Hints --------------------------------------------------------------------------------------

TEST_F(SqlGrammarConditions, StatementHintsReachTheTopNode) {
    SQLParseInfo info;
    // Seven hints of seven different kinds in one clause. A second hint of any of these kinds
    // would be an error, as HintErrors shows, so a new hint can be added here only if its kind
    // isn't present yet.
    std::unique_ptr<SQLVTNode> root(ParseSQLStatement(
        "SELECT code FROM tccom001 ORDER BY code HINT BUFFER 500 ROWS AND ARRAY SIZE 20 AND "
        "FIRST ROWS AND ORDERED AND 'Free Text' AND NO HINTS AND NO ARRAY FETCHING",
        SQL_PARSE_CLEAR_UNREF, &info));
    ASSERT_NE(root->hints, nullptr);
    const SQLHints &h = *root->hints;
    // Shared by the four numeric getters below. The expected values 500, 20, 1 and 0 follow one
    // another without a repeat, so a getter that returned 1 but stored nothing would be noticed.
    int value = -1;
    EXPECT_EQ(h.GetBufferSize(&value), 1);
    EXPECT_EQ(value, 500);
    EXPECT_EQ(h.GetArrayFetchingSize(&value), 1);
    EXPECT_EQ(value, 20);
    EXPECT_EQ(h.GetRowMode(&value), 1);
    EXPECT_EQ(value, 1);
    // The return value says that the hint was given, and the stored value says which form it had:
    // NO ARRAY FETCHING returns 1 and stores 0.
    EXPECT_EQ(h.GetArrayFetching(&value), 1);
    EXPECT_EQ(value, 0);
    const char *text = nullptr;
    EXPECT_EQ(h.GetString(&text), 1);
    EXPECT_STREQ(text, "Free Text");
    EXPECT_EQ(h.IsOrdered(), 1);
    EXPECT_EQ(h.IsNoHints(), 1);

    // ALL ROWS is row mode 0; a statement without a hint clause carries no record.
    std::unique_ptr<SQLVTNode> all(
        ParseSQLStatement("SELECT code FROM tccom001 HINT ALL ROWS AND ARRAY FETCHING", 0, &info));
    ASSERT_NE(all->hints, nullptr);
    // The whole flag word is compared rather than single bits, so a flag set for a hint that
    // wasn't written would fail the test too.
    EXPECT_EQ(all->hints->GetFlags(),
              static_cast<uint32_t>(SQL_HINT_ROW_MODE | SQL_HINT_ARRAY_FETCHING));
    EXPECT_EQ(all->hints->GetRowMode(&value), 1);
    EXPECT_EQ(value, 0);
    std::unique_ptr<SQLVTNode> none(ParseSQLStatement("SELECT code FROM tccom001", 0, &info));
    EXPECT_EQ(none->hints, nullptr);

    // A C string literal as the hint string has its escapes decoded.
    std::unique_ptr<SQLVTNode> c(
        ParseSQLStatement("SELECT code FROM tccom001 HINT C'F\\x41\\x42\\q'", 0, &info));
    ASSERT_NE(c->hints, nullptr);
    EXPECT_EQ(c->hints->GetString(&text), 1);
    // C++ halves the backslashes, so the parser reads C'F\x41\x42\q'. F stays, \x41 gives A, \x42
    // gives B, and \q, which has no special meaning, gives a plain q.
    EXPECT_STREQ(text, "FABq");
}

TEST_F(SqlGrammarConditions, IndexHintsGoToTheirTables) {
    // `numbers` has room for four entries, the most index numbers a table accepts, and only the
    // first `count` are compared. `direction` is 0 when none is written, 1 for ASC and 2 for DESC.
    struct Case {
        const char *text;
        int count;
        int numbers[4];
        int direction;
    } cases[] = {
        {"SELECT code FROM tccom001 HINT USE INDEX 1 ON tccom001", 1, {1}, 0},
        {"SELECT code FROM tccom001 HINT USE INDEX 2, 1 ON TCCOM001 DESC", 2, {2, 1}, 2},
        // The table is named by its alias; an index number keeps its low byte (257 is key 1).
        {"SELECT code FROM tccom001 x HINT ORDERED AND USE INDEX 257, 2, 1, 2 ON x ASC",
         4,
         {1, 2, 1, 2},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        SQLParseInfo info;
        // The root stays in scope for the whole loop body because the hint is read from a table
        // node of this tree.
        std::unique_ptr<SQLVTNode> root(ParseSQLStatement(c.text, 0, &info));
        ASSERT_EQ(info.GetTables().Count(), 1);
        // The list keeps a current position, so First has to come before Current. Current returns
        // a pointer to the element, and the element is itself a table pointer, hence the extra
        // dereference.
        info.GetTables().First();
        const SQLIndexSpec *spec = (*info.GetTables().Current())->GetIndexHint();
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(spec->count, c.count);
        // Order and repeats are kept as written: 257, 2, 1, 2 is stored as 1, 2, 1, 2, without
        // sorting or merging.
        for (int i = 0; i < c.count; ++i) EXPECT_EQ(spec->numbers[i], c.numbers[i]) << i;
        EXPECT_EQ(spec->direction, c.direction);
    }
}

TEST_F(SqlGrammarConditions, HintErrors) {
    // FIRST ROWS and ALL ROWS count as one kind, and so do ARRAY FETCHING and its NO form, so
    // opposites clash just as repeats do. The limit of four counts entries, not distinct indexes:
    // 1, 2, 1, 2, 1 names two indexes and is still refused. Once a table has an alias, a hint must
    // use the alias.
    const ErrorCase cases[] = {
        {"SELECT a FROM tccom001 HINT FIRST ROWS AND ALL ROWS", 0, "42I34",
         "Multiple row mode hints specified", 1},
        {"SELECT a FROM tccom001 HINT ARRAY FETCHING AND\nNO ARRAY FETCHING", 0, "42I35",
         "Multiple array fetching hints specified", 2},
        {"SELECT a FROM tccom001 HINT ARRAY SIZE 2 AND ARRAY SIZE 3", 0, "42I36",
         "Multiple array size hints specified", 1},
        {"SELECT a FROM tccom001 HINT ARRAY SIZE\n0", 0, "42I37",
         "Invalid array size 0. Size must be greater than or equal to 1", 2},
        {"SELECT a FROM tccom001 HINT BUFFER 5 ROWS AND BUFFER 5 ROWS", 0, "42I38",
         "Multiple buffer size hints specified", 1},
        {"SELECT a FROM tccom001 HINT BUFFER\n\n0 ROWS", 0, "42I39",
         "Invalid buffer size 0. Size must be greater than or equal to 1", 3},
        {"SELECT a FROM tccom001 HINT 'a' AND 'b'", 0, "42I40", "Multiple string hints specified",
         1},
        {"SELECT a FROM tccom001 HINT ORDERED AND ORDERED", 0, "42I41",
         "Multiple ordered hints specified", 1},
        {"SELECT a FROM tccom001 HINT NO HINTS AND NO HINTS", 0, "42I42",
         "Multiple 'no hints' hints specified", 1},
        {"SELECT a FROM tccom001 HINT USE INDEX 1, 2, 1, 2, 1 ON tccom001", 0, "42I43",
         "Maximum number of index hints per table (4) exceeded", 1},
        {"SELECT a FROM tccom001 HINT USE INDEX 1 ON\nnosuch", 0, "42I04", "Unknown table 'nosuch'",
         2},
        {"SELECT a FROM tccom001 x HINT USE INDEX 1 ON tccom001", 0, "42I04",
         "Unknown table 'tccom001'", 1},
        {"SELECT a FROM tccom001 HINT USE INDEX 3 ON\ntccom001", 0, "42I44",
         "Invalid index number 3 for table 'tccom001'", 2},
        {"SELECT a FROM tccom001 HINT USE INDEX 1 ON tccom001 AND USE INDEX 2 ON tccom001", 0,
         "42I45", "Multiple index hints specified on table 'tccom001'", 1},
        // Hints of a query specification are checked as a statement's are.
        {"SELECT a FROM tccom001 SUBHINT ORDERED AND ORDERED", 0, "42I41",
         "Multiple ordered hints specified", 1},
    };
    ExpectErrors(cases, std::size(cases));
}

// ---- AS SET WITH n ROWS and the table list ------------------------------------------------------

TEST_F(SqlGrammarConditions, RowLimitFromALiteralOrANamedParameter) {
    SQLParseInfo info;
    // The marker is written :N in the condition and :n in the limit, so the test also covers
    // matching names without regard to case. The tree is already gone when Parse returns; the
    // limit and its parameter are reached through `info` alone.
    Outcome o = Parse("SELECT code FROM tccom001 WHERE code = :N AS SET WITH :n ROWS", 0, &info);
    ASSERT_EQ(o.state, "") << o.message;
    const SQLSetSize *size = info.GetSetSize();
    ASSERT_NE(size, nullptr);
    ASSERT_EQ(size->GetKind(), SQLSetSize::kParameter);
    // The limit is the marker's own parameter (one name, one parameter), typed INTEGER.
    pSQLNamedParameterList *named = info.GetNamedParameters();
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->Count(), 1);
    named->First();
    // The pointers are compared, not the names: both places must share one parameter object, so
    // that a single value serves the condition and the limit.
    EXPECT_EQ(size->Parameter(), (*named->Current())->parameter);
    EXPECT_EQ(size->Parameter()->GetType(), ZSQL_INTEGER);
    EXPECT_EQ(size->Parameter()->GetCount(), 1);
    // The value is stored after the parse and GetSize still returns 7, so the limit is read from
    // the parameter when asked for and not fixed while parsing. Parameter() gives a const pointer,
    // hence the cast.
    const_cast<SQLParameter *>(size->Parameter())->SetInteger(7);
    EXPECT_EQ(size->GetSize(), 7);

    SQLParseInfo literal;
    o = Parse("SELECT code FROM tccom001 AS SET WITH 1 ROWS", 0, &literal);
    ASSERT_EQ(o.state, "") << o.message;
    ASSERT_NE(literal.GetSetSize(), nullptr);
    EXPECT_EQ(literal.GetSetSize()->GetKind(), SQLSetSize::kConstant);
    // 1 is the smallest literal accepted; 0 is refused in the cases below.
    EXPECT_EQ(literal.GetSetSize()->GetSize(), 1);

    // Only a named marker can give the limit, so ? is an unexpected token here. A literal 0 is
    // refused in the AS PREPARED SET form as well.
    const ErrorCase cases[] = {
        {"SELECT a FROM tccom001 AS SET WITH\n0 ROWS", 0, "QP050", "Invalid maximum rows value: 0",
         2},
        {"SELECT a FROM tccom001 AS SET WITH ? ROWS", 0, "42I00", "Unexpected token '?'", 1},
        {"SELECT a FROM tccom001 AS PREPARED SET WITH 0 ROWS", 0, "QP050",
         "Invalid maximum rows value: 0", 1},
    };
    ExpectErrors(cases, std::size(cases));
}

TEST_F(SqlGrammarConditions, ParseInfoListsTheBaseTablesOfTheLastParse) {
    SQLParseInfo info;
    // The helper destroys this tree before it returns, so `info` enters the second parse after its
    // first table has ceased to exist.
    Outcome o = Parse("SELECT code FROM tccom001 x", 0, &info);
    ASSERT_EQ(o.state, "") << o.message;
    ASSERT_EQ(info.GetTables().Count(), 1);
    // A second parse into the same record (a statement parsed again after its tree went) lists
    // only the tables of the new tree: the old ones are gone.
    std::unique_ptr<SQLVTNode> root(ParseSQLStatement("SELECT code FROM tccom001 y", 0, &info));
    // A count of 2 would mean that the entry of the destroyed tree had been kept, and the walk
    // below would then touch freed memory.
    ASSERT_EQ(info.GetTables().Count(), 1);
    info.GetTables().First();
    EXPECT_STREQ((*info.GetTables().Current())->GetAlias(), "y");
    // The check of the company-number restrictions walks them.
    info.CheckCompnrRestrictions();
}

// ---- Company-number restrictions ----------------------------------------------------------------

TEST_F(SqlGrammarConditions, CompnrRestrictionsLeaveTheConditionForTheFromList) {
    // Restrictions are taken out of WHERE, so a filter node remains only if something else was
    // asked: code = 'x' in the first case, nothing in the others. The numbers 0 and 999 are the
    // two ends of the accepted range. Blanks around the dot don't matter: "t . _compnr" prints as
    // "t._compnr".
    struct Case {
        const char *text;
        int flags;
        std::string specs;  // the restrictions as printed in the FROM list
        bool filter;        // a condition is left
    } cases[] = {
        {"SELECT code FROM tccom001 WHERE _compnr = 5 AND code = 'x'", 0,
         "CompnrSpec(\nCompnrName: _compnr\nCompnr: 5\n)", true},
        {"SELECT code FROM tccom001 t WHERE t._compnr = 999", 0,
         "CompnrSpec(\nCompnrName: t._compnr\nCompnr: 999\n)", false},
        {"SELECT code FROM tccom001 t WHERE t . _compnr = 0", 0,
         "CompnrSpec(\nCompnrName: t._compnr\nCompnr: 0\n)", false},
        {"SELECT code FROM tccom001 WHERE company_nr = 7", kAnsi,
         "CompnrSpec(\nCompnrName: company_nr\nCompnr: 7\n)", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Outcome o = Parse(c.text, c.flags);
        ASSERT_EQ(o.state, "") << o.message;
        const std::string tree = Flat(o.tree);
        // The specification must follow the heading "CompnrSpecs:" directly, so a match also shows
        // that it is the first in the list.
        EXPECT_NE(tree.find("CompnrSpecs:\n" + c.specs), std::string::npos) << tree;
        // Checked both ways: a missing filter fails where a condition should be left, and a
        // leftover filter fails where the restriction was all there was.
        EXPECT_EQ(tree.find("VTFilter(") != std::string::npos, c.filter) << tree;
    }
}

TEST_F(SqlGrammarConditions, CompnrMarkersAreIntegerParametersListedOnce) {
    SQLParseInfo info;
    Outcome o = Parse(
        "SELECT code FROM tccom001 WHERE _compnr = :C AND code = 'x' AND _compnr = :c", 0, &info);
    ASSERT_EQ(o.state, "") << o.message;
    // :C and :c are one parameter although two restrictions use it, so it must not be listed
    // twice.
    ASSERT_EQ(info.GetCompnrParameters().Count(), 1);
    SQLParameter *p = info.GetCompnrParameters()[0];
    EXPECT_EQ(p->GetType(), ZSQL_INTEGER);
    EXPECT_EQ(p->GetStringLength(), 0);
    EXPECT_EQ(p->GetCount(), 1);
    // Both restrictions name it (ids print as "#").
    const std::string spec = "CompnrSpec(\nCompnrName: _compnr\nParameterId: #\n)";
    const std::string tree = Flat(o.tree);
    const size_t first = tree.find(spec);
    ASSERT_NE(first, std::string::npos) << o.tree;
    // The search resumes one character after the first match, so it succeeds only if a second
    // restriction was printed. Masked ids can't show that both name the same parameter; the count
    // of 1 above does that.
    EXPECT_NE(tree.find(spec, first + 1), std::string::npos) << o.tree;

    // Every ? is a parameter of its own.
    SQLParseInfo unnamed;
    o = Parse("SELECT code FROM tccom001 WHERE _compnr = ? AND _compnr = ?", 0, &unnamed);
    ASSERT_EQ(o.state, "") << o.message;
    ASSERT_EQ(unnamed.GetCompnrParameters().Count(), 2);
    // Two question marks have no name to be matched by, so they must be separate objects that can
    // take different values.
    EXPECT_NE(unnamed.GetCompnrParameters()[0], unnamed.GetCompnrParameters()[1]);
}

TEST_F(SqlGrammarConditions, CompnrRestrictionErrors) {
    const ErrorCase cases[] = {
        {"SELECT a FROM tccom001 WHERE _compnr =\n1000", 0, "42I79", "Invalid company number 1000",
         2},
        {"SELECT a FROM tccom001 WHERE _compnr = 2147483647", 0, "42I79",
         "Invalid company number 2147483647", 1},
        // Outside the ansi mode the IN list is refused (the range is checked first).
        {"SELECT a FROM tccom001 WHERE _compnr IN (1, 2)", 0, "42I82",
         "_compnr IN predicate is only allowed in parse mode 'ansi'", 1},
        {"SELECT a FROM tccom001 WHERE\n_compnr IN (1, 1000, 2000)", 0, "42I79",
         "Invalid company number 1000", 2},
        {"SELECT a FROM tccom001 WHERE\ncompany_nr IN (1,\n5000)", kAnsi, "42I79",
         "Invalid company number 5000", 2},
        // One IN list per query specification.
        {"SELECT a FROM tccom001 WHERE company_nr IN (1, 2) AND\ncompany_nr IN (3, 4)", kAnsi,
         "42I89", "Multiple _compnr IN predicates defined within a query specification", 2},
        {"SELECT a FROM tccom001 WHERE _compnr = 1 OR a = 2", 0, "42I30",
         "Compnr specification in OR condition", 1},
        {"SELECT a FROM tccom001 WHERE NOT _compnr = 1", 0, "42I29",
         "Compnr specification in NOT condition", 1},
        // A column that gives the company belongs in the ON clause of a join.
        {"SELECT a FROM tccom001 WHERE\n_compnr = a", 0, "42I89",
         "Multi _compnr join used in the WHERE clause", 2},
        // Restrictions belong to WHERE: HAVING does not read them.
        {"SELECT a FROM tccom001 GROUP BY a HAVING\n_compnr = 1", 0, "42I00",
         "Unexpected token '_compnr'", 2},
    };
    ExpectErrors(cases, std::size(cases));
}

// The restriction chooses the company the table is read in: name resolution applies it to the
// table, the parse info's check reduces it, and the fetch reads that company.
TEST_F(SqlGrammarConditions, CompnrRestrictionChoosesTheFetchedCompany) {
    const SQLPrepareSteps &steps = SQLCurrentPrepareSteps();
    // `company` is -1 in the cases that fail and isn't read for them, as the loop moves on once a
    // state is set.
    struct Case {
        const char *text;
        const char *state;  // of the company-number check
        int company;
    } cases[] = {
        {"SELECT code FROM tccom001 WHERE _compnr = 5", "", 5},
        {"SELECT code FROM tccom001 t WHERE code = 'x' AND t._compnr = 7", "", 7},
        {"SELECT code FROM tccom001 WHERE _compnr = 5 AND _compnr = 5", "", 5},
        {"SELECT code FROM tccom001 WHERE _compnr = 5 AND\n_compnr = 6", "42I89", -1},
        {"SELECT code FROM tccom001 WHERE nosuch._compnr = 5", "42I03", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        SQLParseInfo info;
        // The parse is outside the try block, so it must accept every statement here. Even the
        // contradiction of 5 and 6 is well formed to the grammar, and the expected states can come
        // only from name resolution or the check after it.
        std::unique_ptr<SQLVTNode> root(ParseSQLStatement(c.text, SQL_PARSE_CLEAR_UNREF, &info));
        std::string state;
        try {
            SQLVTNode *resolved = steps.resolveNames(root.get(), &info, 0, nullptr);
            // Resolution must hand back the same top node, because `root` goes on owning the tree
            // and the steps below use it.
            ASSERT_EQ(resolved, root.get());
            // Has to follow name resolution, which is what attaches the restrictions to the
            // tables. Equal restrictions such as 5 and 5 reduce to one number, while 5 and 6 raise
            // 42I89.
            info.CheckCompnrRestrictions();
        } catch (const SQLException &e) {
            state = e.SqlState();
        }
        EXPECT_EQ(state, c.state);
        if (!state.empty()) continue;
        ASSERT_EQ(info.GetTables().Count(), 1);
        info.GetTables().First();
        SQLVTTable *table = *info.GetTables().Current();
        int number = -1;
        SQLParameter *variable = nullptr;
        // Returns 1 when a company is set for the table. These cases use literals, so the result
        // is expected in `number`.
        EXPECT_EQ(table->GetCompnr(&number, &variable), 1);
        EXPECT_EQ(number, c.company);
        steps.checkTree(root.get());
        // Row sources are built last, from a tree that has been resolved and checked. `rs` is
        // declared after `root` and is therefore destroyed before it.
        std::unique_ptr<SQLRowSource> rs(root->CreateRS());
        const std::string dump = sqlparse::Printed(*rs);
        EXPECT_NE(dump.find("SQLRSNetFetch("), std::string::npos) << dump;
    }
}

// ---- INRANGE and LIKE ---------------------------------------------------------------------------

TEST_F(SqlGrammarConditions, InRangeAndLikePredicates) {
    // `part` is a fragment searched for anywhere in the tree. It stops at "ParameterRef(" because
    // what follows depends on the parameter. ALIKE gives the standard LIKE outside the ansi mode,
    // and REGEXP_LIKE gives the regular expression inside it. Escapes are decoded before the node
    // is built: C'a\x25' prints as a%, and C'x\x21%' as x!%.
    struct Case {
        const char *text;
        int flags;
        const char *part;  // in the flattened tree
    } cases[] = {
        {"WHERE a INRANGE 1 AND 5", 0, "InRange("},
        {"WHERE a NOT INRANGE 1 AND 5", 0, "Not(\nInRange("},
        // LIKE is a regular expression outside the ansi mode and the standard LIKE in it.
        {"WHERE a LIKE 'x%'", 0,
         "Like(\nmode: regexp \nstring: Identifier(a)\npattern: "
         "StringConst(x%)"},
        {"WHERE a LIKE 'x!%' ESCAPE '!'", kAnsi,
         "Like(\nmode: ansi \nstring: Identifier(a)\n"
         "pattern: StringConst(x!%)\nescape: "
         "StringConst(!)"},
        {"WHERE a NOT LIKE ?", 0,
         "Not(\nLike(\nmode: regexp \nstring: Identifier(a)\npattern: "
         "ParameterRef("},
        {"WHERE a ALIKE 'x%' ESCAPE :e", 0,
         "Like(\nmode: ansi \nstring: Identifier(a)\n"
         "pattern: StringConst(x%)\nescape: ParameterRef("},
        {"WHERE a REGEXP_LIKE '^x'", kAnsi,
         "Like(\nmode: regexp \nstring: Identifier(a)\n"
         "pattern: StringConst(^x)"},
        // C string literals as patterns and escapes, decoded as in expressions.
        {"WHERE a LIKE C'a\\x25'", kAnsi,
         "Like(\nmode: ansi \nstring: Identifier(a)\npattern: StringConst(a%)"},
        {"WHERE a ALIKE C'x\\x21%' ESCAPE C'\\x21'", 0,
         "Like(\nmode: ansi \nstring: Identifier(a)\n"
         "pattern: StringConst(x!%)\nescape: StringConst(!)"},
    };
    for (const Case &c : cases) {
        const std::string text = std::string("SELECT a FROM tccom001 ") + c.text;
        SCOPED_TRACE(text);
        Outcome o = Parse(text, c.flags);
        ASSERT_EQ(o.state, "") << o.message;
        EXPECT_NE(Flat(o.tree).find(c.part), std::string::npos) << o.tree;
    }

    // An escape must be exactly one character, counted after decoding: C'\x21\x21' is refused as
    // '!!', and C'\x00' counts as empty. Outside the ansi mode plain LIKE takes no ESCAPE, while
    // ALIKE is refused inside it.
    const ErrorCase errors[] = {
        {"SELECT a FROM tccom001 WHERE a ALIKE 'x'", kAnsi, "42I82",
         "ALIKE predicate is not allowed in parse mode 'ansi'.", 1},
        {"SELECT a FROM tccom001 WHERE a LIKE 'x' ESCAPE\n'!'", 0, "42I82",
         "ANSI syntax for LIKE predicate requires parse mode 'ansi'.", 2},
        {"SELECT a FROM tccom001 WHERE a ALIKE 'x' ESCAPE\n'!!'", 0, "22019",
         "Invalid escape character '!!'", 2},
        {"SELECT a FROM tccom001 WHERE a ALIKE 'x' ESCAPE ''", 0, "22019",
         "Invalid escape character ''", 1},
        {"SELECT a FROM tccom001 WHERE\n{a, b} LIKE 'x'", 0, "42I08",
         "Combined expression in LIKE predicate", 2},
        {"SELECT a FROM tccom001 WHERE a ALIKE 'x' ESCAPE C'\\x21\\x21'", 0, "22019",
         "Invalid escape character '!!'", 1},
        {"SELECT a FROM tccom001 WHERE a ALIKE 'x' ESCAPE C'\\x00'", 0, "22019",
         "Invalid escape character ''", 1},
    };
    ExpectErrors(errors, std::size(errors));
}

// The forms built here analyse: names resolve, the check passes and the row sources build.
TEST_F(SqlGrammarConditions, PredicatesResolveCheckAndBuildRowSources) {
    const SQLPrepareSteps &steps = SQLCurrentPrepareSteps();
    // The statements mix both negated forms, a parameter as pattern, an escaped % and an index
    // hint. Nothing is caught in this loop, so an exception from any step fails the test.
    for (const char *text :
         {"SELECT code FROM tccom001 WHERE amount INRANGE 1 AND 5 AND name NOT INRANGE 'a' AND 'b'",
          "SELECT code FROM tccom001 WHERE name LIKE 'a.*' AND NOT name REGEXP_LIKE :p",
          "SELECT code FROM tccom001 WHERE name ALIKE 'a!%' ESCAPE '!' HINT USE INDEX 2 ON "
          "tccom001"}) {
        SCOPED_TRACE(text);
        SQLParseInfo info;
        std::unique_ptr<SQLVTNode> root(ParseSQLStatement(text, SQL_PARSE_CLEAR_UNREF, &info));
        SQLVTNode *resolved = steps.resolveNames(root.get(), &info, 0, nullptr);
        ASSERT_EQ(resolved, root.get());
        info.CheckCompnrRestrictions();
        steps.checkTree(root.get());
        // The row sources are only built, not run, so :p needs no value.
        std::unique_ptr<SQLRowSource> rs(root->CreateRS());
        ASSERT_NE(rs, nullptr);
    }
}

// A LIKE built by the grammar's actions can be analysed and evaluated in the library.
TEST_F(SqlGrammarConditions, LikeLeftInTheLibraryEvaluates) {
    // The standard LIKE lets % stand for no characters at all, so 'a' matches 'a%'. As a regular
    // expression the % would be an ordinary character and the match would fail. The null pointer
    // is the absent escape.
    SQLRSSCLike like(new SQLRSSCStringConst(1, "a"), new SQLRSSCStringConst(2, "a%"), nullptr, 1);
    pSQLRSSCColumnRefList refs;
    like.GetColumnRefs(0, 0, &refs);
    // Both operands are constants, so there is no column to collect.
    EXPECT_EQ(refs.Count(), 0);
    // Optimize may answer with a different node in general, so the test makes sure that `like`
    // itself is still the one to bind and evaluate.
    EXPECT_EQ(like.Optimize(), &like);
    SQLRSPrepareContext context;
    like.Bind(&context);
    EXPECT_EQ(like.Evaluate(), SQL_TRUE);
}

// ---- The delete stack ---------------------------------------------------------------------------

TEST_F(SqlGrammarConditions, EveryPrefixEndsInATreeOrACleanError) {
    // Each text packs many constructs together so that cutting it at successive points stops the
    // parser in the middle of each of them, with a different set of half-built nodes to release.
    struct Text {
        const char *sql;
        int flags;
    } statements[] = {
        {"SELECT a FROM tccom001 t WHERE t._compnr = :c AND a NOT INRANGE 1 AND 2 AND b LIKE ? "
         "AND _compnr = 5 HINT BUFFER 10 ROWS AND USE INDEX 1, 2 ON t DESC AND 'x'",
         0},
        {"SELECT a FROM tccom001 WHERE company_nr IN (1, 2, 3) AND a LIKE 'x' ESCAPE '!' AS SET "
         "WITH :n ROWS HINT ORDERED",
         kAnsi},
        {"SELECT a FROM tccom001 WHERE a ALIKE 'x' ESCAPE ? OR b REGEXP_LIKE :r AND _compnr = ? "
         "SUBHINT ARRAY SIZE 5 HINT NO ARRAY FETCHING",
         0},
    };
    // The states a cut text may end in; the empty one stands for a prefix that is a whole
    // statement, such as "SELECT a FROM tccom001". 42I30 is needed because AND binds tighter than
    // OR, which puts the last _compnr of the third text under the OR. A grammar change that brings
    // in a new error for some prefix needs its state added here.
    const std::set<std::string> clean = {"",      "42I00", "42I46", "42I04", "42I60",
                                         "QP050", "QP999", "42I82", "42I30", "22019"};
    // Every prefix is parsed with the flags of its own statement, since company_nr with an IN list
    // is accepted only in the ansi mode.
    for (const Text &t : statements)
        sqlparse::ExpectEveryPrefixClean(
            t.sql, clean, [&t](const std::string &prefix) { return Parse(prefix, t.flags); });
}

}  // namespace
