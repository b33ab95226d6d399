// The grammar's actions: the logical tree that ParseSQLStatement builds for a query over one table
// (its printed form), the errors of its parts, the forms refused until their trees are built, and
// the delete-stack discipline: every prefix of a statement fails cleanly (run under the sanitizer
// build, a leak fails the binary), deep conditions grow the delete stack, and past the grammar's
// limit the statement fails with the grammar's own diagnostic record.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLSetSize.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLPrepareSteps.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "sql_grammar_support.h"
#include "sql_tree_support.h"

namespace {

using sqlparse::Outcome;

// Parses `text` under `flags` and prints the tree. Table ids print as "Id: #"; the schema lines of
// the sample table are left out.
Outcome Parse(const std::string &text, int flags = 0) {
    SQLParseInfo info;
    Outcome outcome;
    sqlparse::Catching(outcome, [&] {
        std::unique_ptr<SQLVTNode> root(ParseSQLStatement(text.c_str(), flags, &info));
        outcome.tree = sqlparse::WithoutSchemaLines(sqlparse::MaskIds(sqlparse::Printed(*root)));
    });
    return outcome;
}

class SqlGrammarActions : public sqlparse::GrammarTest {};

const char kTable[] =
    "PTTable(\n"
    "   IsHidden: False\n"
    "   Correlation name: tccom001\n"
    "   VTTable(\n"
    "      Id: #\n"
    "      TableName: tccom001\n"
    "      Alias: NULL\n"
    "      ForUpdate: False\n"
    "      Compnr restrictions: Id: # Restrictions: []\n"
    "      Schema: Schema(\n"
    "      )\n"
    "   )\n"
    ")\n";

// The text of kTable indented by `depth` levels of three blanks.
std::string Table(int depth) {
    const std::string pad(static_cast<size_t>(depth) * 3, ' ');
    std::string out;
    std::string text = kTable;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        out += pad + text.substr(at, end - at + 1);
        at = end + 1;
    }
    return out;
}

TEST_F(SqlGrammarActions, SelectListFromOneTable) {
    Outcome o = Parse("select a, B from TCCOM001");
    EXPECT_EQ(o.state, "") << o.message;
    EXPECT_EQ(o.tree,
              "VTProject(\n"
              "   VTSelectItem(a,NULL,NULL),\n"
              "   VTSelectItem(b,NULL,NULL)\n"
              "   Child:\n"
              "      VTMultiJoin(\n"
              "         ForUpdate: False\n"
              "         TableReferences:\n" +
                  Table(4) + "      )\n)\n");

    // The SQL interface's flag puts the clear/unref node on top; a star and an alias.
    o = Parse("SELECT * FROM tccom001 X", SQL_PARSE_CLEAR_UNREF);
    EXPECT_EQ(o.state, "") << o.message;
    EXPECT_EQ(o.tree.rfind("VTClearUnref(\n   Child:\n      VTProject(\n"
                           "         VTSelectItem(*,NULL,NULL)\n",
                           0),
              0u)
        << o.tree;
    EXPECT_NE(o.tree.find("Correlation name: x\n"), std::string::npos) << o.tree;
    EXPECT_NE(o.tree.find("TableName: tccom001\n"), std::string::npos) << o.tree;
    EXPECT_NE(o.tree.find("Alias: x\n"), std::string::npos) << o.tree;

    // Aliases of select items, with and without AS.
    o = Parse("SELECT a AS Total, b + 1 Next FROM tccom001");
    EXPECT_EQ(o.state, "") << o.message;
    EXPECT_NE(o.tree.find("VTSelectItem(a,\"total\",NULL)"), std::string::npos) << o.tree;
    EXPECT_NE(o.tree.find("VTSelectItem(Add(Identifier(b),IntegerConst(1)),\"next\",NULL)"),
              std::string::npos)
        << o.tree;
}

TEST_F(SqlGrammarActions, ForUpdateMarksTheTable) {
    // FOR UPDATE after SELECT marks the FROM list (and so every table in it); after a FROM
    // table it marks that table.
    struct Case {
        const char *text;
        bool list;
    } cases[] = {{"SELECT FOR UPDATE a FROM tccom001", true},
                 {"SELECT a FROM tccom001 FOR UPDATE", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Outcome o = Parse(c.text);
        EXPECT_EQ(o.state, "") << o.message;
        EXPECT_EQ(o.tree.find("VTMultiJoin(\n         ForUpdate: True\n") != std::string::npos,
                  c.list)
            << o.tree;
        EXPECT_NE(o.tree.find("TableName: tccom001\n                  Alias: NULL\n"
                              "                  ForUpdate: True\n"),
                  std::string::npos)
            << o.tree;
    }
    Outcome o = Parse("SELECT a FROM tccom001");
    EXPECT_EQ(o.tree.find("ForUpdate: True"), std::string::npos) << o.tree;
}

TEST_F(SqlGrammarActions, WhereConditionGroupsAsTheOperatorsBind) {
    // AND binds tighter than OR, NOT takes the parenthesised OR, a doubled quote is one quote.
    Outcome o = Parse(
        "SELECT a FROM tccom001 WHERE c = 1 AND NOT (d > 'x''y' OR e IS NOT NULL) OR t.f <= -5");
    EXPECT_EQ(o.state, "") << o.message;
    EXPECT_EQ(o.tree,
              "VTProject(\n"
              "   VTSelectItem(a,NULL,NULL)\n"
              "   Child:\n"
              "      VTFilter(\n"
              "         SearchCond: \n"
              "            Or(\n"
              "               And(\n"
              "                  Comparison(\n"
              "                     ( Identifier(c) )\n"
              "                     =\n"
              "                     ( IntegerConst(1) )\n"
              "                  )\n"
              "                  , Not(\n"
              "                     Or(\n"
              "                        Comparison(\n"
              "                           ( Identifier(d) )\n"
              "                           >\n"
              "                           ( StringConst(x'y) )\n"
              "                        )\n"
              "                        , Not(\n"
              "                           IsNull(\n"
              "                              Identifier(e)\n"
              "                           )\n"
              "                        \n"
              "                        )\n"
              "                        \n"
              "                     )\n"
              "                  \n"
              "                  )\n"
              "                  \n"
              "               )\n"
              "               , Comparison(\n"
              "                  ( Identifier(t.f) )\n"
              "                  <=\n"
              "                  ( IntegerConst(-5) )\n"
              "               )\n"
              "               \n"
              "            )\n"
              "         Child: \n"
              "            VTMultiJoin(\n"
              "               ForUpdate: False\n"
              "               TableReferences:\n" +
                  Table(6) + "            )\n      )\n)\n");
}

TEST_F(SqlGrammarActions, ExpressionsParametersAndTheStatementClauses) {
    SQLParseInfo info;
    std::unique_ptr<SQLVTNode> root(ParseSQLStatement(
        "SELECT a, b + 1 FROM tccom001 WHERE c = ? AND d > 5 AS SET WITH 10 ROWS", 0, &info));
    const std::string tree = sqlparse::Printed(*root);
    // The select items, the condition with its parameter, and the set size in the parse info.
    for (const char *part :
         {"VTSelectItem(a,NULL,NULL)", "Add(", "Identifier(b)", "IntegerConst(1)", "And(",
          "Identifier(c)", "ParameterRef(", "Identifier(d)", "IntegerConst(5)"})
        EXPECT_NE(tree.find(part), std::string::npos) << part << "\n" << tree;
    ASSERT_NE(info.GetSetSize(), nullptr);
    EXPECT_EQ(info.GetSetSize()->GetSize(), 10);

    // Rows in braces, BETWEEN, IN lists, concatenation, numbered parameters, ORDER BY.
    Outcome o = Parse(
        "SELECT a & 'x' FROM tccom001 WHERE {a, b} >= {:1, :2} AND c NOT BETWEEN 1 AND 2 "
        "OR d IN (1, 2, 3) ORDER BY a DESC, 2");
    EXPECT_EQ(o.state, "") << o.message;
    for (const char *part : {"VTSort(", "SortSpec(a, DESCENDING)", "SortSpec(2, ASCENDING)",
                             "Concatenate(", "StringConst(x)", "Between(", "Not(", "InSet("})
        EXPECT_NE(o.tree.find(part), std::string::npos) << part << "\n" << o.tree;
    // In the ansi mode || is concatenation too.
    o = Parse("SELECT a || 'x' FROM tccom001", SQL_PARSE_ANSI);
    EXPECT_NE(o.tree.find("Concatenate("), std::string::npos) << o.state << o.message << o.tree;
}

// The statement's prepare steps after the parse: name resolution, the check pass and the row
// sources of the parsed tree.
TEST_F(SqlGrammarActions, ParsedQueryResolvesChecksAndBuildsItsRowSources) {
    SQLParseInfo info;
    std::unique_ptr<SQLVTNode> root(
        ParseSQLStatement("SELECT code, amount + 1 FROM tccom001 WHERE status = ? AND amount > 5 "
                          "AS SET WITH 10 ROWS",
                          SQL_PARSE_CLEAR_UNREF, &info));
    const SQLPrepareSteps &steps = SQLCurrentPrepareSteps();
    SQLVTNode *resolved = steps.resolveNames(root.get(), &info, 0, nullptr);
    ASSERT_EQ(resolved, root.get());
    {
        const std::string tree = sqlparse::Printed(*root);
        EXPECT_EQ(tree.find("Identifier("), std::string::npos) << tree;
        EXPECT_NE(tree.find("ColumnRef("), std::string::npos) << tree;
    }
    EXPECT_EQ(root->GetNumCols(), 2);
    steps.checkTree(root.get());
    {
        // code is column 0 of the table, amount 6 and status 7.
        const std::string tree = sqlparse::Printed(*root);
        for (const char *part : {"ColumnRef(0,0),Add(ColumnRef(0,6),IntegerConst(1))\n",
                                 "( ColumnRef(0,7) )\n                        =\n"
                                 "                        ( ParameterRef(",
                                 "( ColumnRef(0,6) )\n                        >\n"
                                 "                        ( IntegerConst(5) )\n"})
            EXPECT_NE(tree.find(part), std::string::npos) << part << "\n" << tree;
    }
    std::unique_ptr<SQLRowSource> rs(root->CreateRS());
    const std::string dump = sqlparse::Printed(*rs);
    size_t at = 0;
    for (const char *name :
         {"SQLRSClearUnref(", "SQLRSProject(", "SQLRSFilter(", "SQLRSNetFetch("}) {
        const size_t found = dump.find(name, at);
        EXPECT_NE(found, std::string::npos) << name << "\n" << dump;
        if (found != std::string::npos) at = found;
    }

    // An unknown column fails name resolution at its line.
    SQLParseInfo other;
    std::unique_ptr<SQLVTNode> bad(
        ParseSQLStatement("SELECT code\nFROM tccom001 WHERE\nnosuch = 1", 0, &other));
    try {
        SQLVTNode *r = steps.resolveNames(bad.get(), &other, 0, nullptr);
        if (r != bad.get()) bad.reset(r);
        ADD_FAILURE() << "resolved";
    } catch (const SQLExSyntaxError &e) {
        EXPECT_EQ(std::string(e.SqlState()), "42I03");
        EXPECT_EQ(std::string(e.MessageText().Text()), "Unknown column 'nosuch'");
        EXPECT_EQ(e.Position(), 3);
    }
}

// In the ansi mode a double-quoted name is the name between the quotes, a doubled quote standing
// for one: the statement builds the tree of the same statement written with plain names.
TEST_F(SqlGrammarActions, QuotedNamesAreTheNamesBetweenTheirQuotes) {
    const int ansi = 0x10;
    const Outcome plain = Parse("SELECT t.code c, name FROM tccom001 t WHERE t.code = 1", ansi);
    ASSERT_EQ(plain.state, "") << plain.message;
    const Outcome quoted = Parse(
        "SELECT \"t\".\"code\" \"c\", \"name\" FROM \"tccom001\" \"t\" WHERE \"t\".code = 1", ansi);
    EXPECT_EQ(quoted.state, "") << quoted.message;
    EXPECT_EQ(quoted.tree, plain.tree);
    const Outcome doubled = Parse("SELECT \"co\"\"de\" FROM tccom001", ansi);
    EXPECT_EQ(doubled.state, "") << doubled.message;
    EXPECT_NE(doubled.tree.find("VTSelectItem(co\"de,"), std::string::npos) << doubled.tree;
}

TEST_F(SqlGrammarActions, ErrorsAndFormsNotBuiltYet) {
    const sqlparse::Failing cases[] = {
        {"SELECT a\nFROM\n  nosuch", "42I04", "Unknown table 'nosuch'", 3},
        {"SELECT a FROM tccom001 WHERE", "42I46", "Unexpected end of statement", 1},
        {"SELECT a FROM tccom001\nWHERE c = = 1", "42I00", "Unexpected token '='", 2},
        {"SELECT a\nWHERE c = 1", "42I60",
         "FROM clause not found where expected. Found 'WHERE' instead.", 2},
        {"SELECT a", "42I60", "FROM clause not found where expected.", 1},
        {"SELECT a FROM tccom001 AS SET WITH 0 ROWS", "QP050", "Invalid maximum rows value: 0", 1},
        {"SELECT a FROM tccom001 WHERE a IN (1, 2) OR {a, b} IN (1)", "42I26",
         "Combined expression in IN predicate", 1},
        {"SELECT a FROM tccom001 WHERE {a, b} IS NULL", "42I81",
         "Row value constructor in IS NULL predicate", 1},
    };
    sqlparse::ExpectFailures(cases, [](const char *text, int flags) { return Parse(text, flags); });
}

TEST_F(SqlGrammarActions, ChecksOfFormsNotBuiltYetComeBeforeTheirRefusal) {
    // A subquery is refused for now, but what the grammar checks about it, REFERS TO and a UNION
    // is reported as it will be once they are built.
    const sqlparse::Failing cases[] = {
        {"SELECT a FROM tccom001 UNION\nSELECT FOR UPDATE a FROM tccom001", "42I72",
         "A query in a UNION cannot be a FOR UPDATE query", 2, 0},
        {"SELECT FOR UPDATE a FROM tccom001 UNION SELECT a FROM tccom001", "42I72",
         "A query in a UNION cannot be a FOR UPDATE query", 1, 0},
        {"SELECT a FROM tccom001\nWHERE a IN (\n  SELECT FOR UPDATE cust FROM tccom002)", "42I56",
         "Subquery table selected for update", 3, 0},
        {"SELECT a FROM tccom001 WHERE a = (SELECT FOR UPDATE cust FROM tccom002)", "42I56",
         "Subquery table selected for update", 1, 0},
        {"SELECT a FROM\n(SELECT a FROM tccom001 FOR UPDATE) x", "42I56",
         "Subquery table selected for update", 2, 0},
        {"SELECT a FROM tccom001 WHERE a REFERS TO tccom002", "42I82",
         "REFERS TO predicate is not allowed in parse mode 'ansi'.", 1, SQL_PARSE_ANSI},
        {"SELECT a FROM tccom001 WHERE a REFERS TO tccom002 PATH tccom002.cust,\n c", "42I14",
         "Invalid reference path element 'c'", 2, 0},
    };
    sqlparse::ExpectFailures(cases, [](const char *text, int flags) { return Parse(text, flags); });
}

TEST_F(SqlGrammarActions, RepeatedFromTables) {
    // A repeated correlation name is an error at the repeating table's line, unless the parse
    // asks for a repeated base table to be dropped.
    struct Case {
        const char *text;
        const char *message;
        int line;
    } cases[] = {
        {"SELECT a FROM tccom001,\n  tccom001", "Duplicate table name or alias name 'tccom001'", 2},
        {"SELECT a FROM tccom001 t, tccom002 t", "Duplicate table name or alias name 't'", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Outcome o = Parse(c.text);
        EXPECT_EQ(o.state, "42I01") << o.tree;
        EXPECT_EQ(o.message, c.message);
        EXPECT_EQ(o.line, c.line);
    }

    Outcome dropped = Parse("SELECT a FROM tccom001, tccom001", SQL_PARSE_DROP_REPEATED_TABLES);
    EXPECT_EQ(dropped.state, "") << dropped.message;
    EXPECT_EQ(dropped.tree, Parse("SELECT a FROM tccom001").tree);
    // The dropped table leaves the parse info's list of the statement's tables too.
    SQLParseInfo info;
    std::unique_ptr<SQLVTNode> root(ParseSQLStatement("SELECT a FROM tccom001 x, tccom001 x",
                                                      SQL_PARSE_DROP_REPEATED_TABLES, &info));
    ASSERT_EQ(info.GetTables().Count(), 1);
    info.GetTables().First();
    EXPECT_STREQ((*info.GetTables().Current())->GetAlias(), "x");
    // Another table under the same name is no repetition of the first: both stay.
    Outcome other = Parse("SELECT a FROM tccom001 t, tccom001", SQL_PARSE_DROP_REPEATED_TABLES);
    EXPECT_EQ(other.state, "") << other.message;
    EXPECT_NE(other.tree.find("Correlation name: t\n"), std::string::npos) << other.tree;
    EXPECT_NE(other.tree.find("Correlation name: tccom001\n"), std::string::npos) << other.tree;
}

TEST_F(SqlGrammarActions, EveryPrefixEndsInATreeOrACleanError) {
    const char *statements[] = {
        "SELECT a, b FROM tccom001 t WHERE NOT (t.c = 1 OR d <> 'x') AND e IS NULL",
        "SELECT * FROM tccom001 WHERE a >= -2 OR b < 3 AND c IS NOT NULL",
        "SELECT a, b + 1 FROM tccom001 WHERE c = ? AND d > 5 AS SET WITH 10 ROWS",
        "SELECT FOR UPDATE a AS x, b y FROM tccom001 t FOR UPDATE WHERE c = 1",
        "SELECT a & 'x' FROM tccom001 WHERE {a, b} >= {:1, :2} AND c NOT BETWEEN 1 AND 2 "
        "OR d IN (1, 2, 3) ORDER BY a DESC, 2",
    };
    const std::set<std::string> clean = {"", "42I00", "42I46", "42I04", "42I60", "QP050", "QP999"};
    for (const char *text : statements)
        sqlparse::ExpectEveryPrefixClean(text, clean,
                                         [](const std::string &prefix) { return Parse(prefix); });
}

// c = 1 OR (c = 1 OR (... )) keeps one comparison per level on the delete stack until the
// innermost condition is read.
std::string NestedConditions(int depth) {
    std::string text = "SELECT a FROM tccom001 WHERE ";
    for (int i = 0; i < depth; ++i) text += "c = 1 OR (";
    text += "c = 1";
    text += std::string(static_cast<size_t>(depth), ')');
    return text;
}

TEST_F(SqlGrammarActions, DeleteStackGrowsAndFailsPastTheGrammarsLimit) {
    Outcome o = Parse(NestedConditions(1000));
    EXPECT_EQ(o.state, "") << o.message;
    EXPECT_NE(o.tree.find("VTFilter("), std::string::npos);

    // Past the grammar's 10,000 entries: the grammar's record for the token it stopped at.
    o = Parse(NestedConditions(6000));
    EXPECT_EQ(o.state, "42I00") << o.message;
    EXPECT_EQ(o.line, 1);
}

// A statement whose condition or expression nests or chains `n` operators, in each form: chains
// of AND, OR and +, right-nested ORs and additions in parentheses, NOT before NOT, a chain of
// AND whose first comparison holds a chain of additions (the depths add up across the forms), and
// nests of casts, folds, trims, indexing and CASE.
std::vector<std::pair<std::string, std::string>> OperatorForms(int n) {
    const auto repeat = [](int count, const std::string &part) {
        std::string out;
        out.reserve(part.size() * static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) out += part;
        return out;
    };
    const std::string where = "SELECT a FROM tccom001 WHERE ";
    const int half = n / 2;
    return {
        {"AND chain", where + "c = 1" + repeat(n, " AND c = 1")},
        {"OR chain", where + "c = 1" + repeat(n, " OR c = 1")},
        {"+ chain", where + "c" + repeat(n, " + 1") + " = 1"},
        {"nested OR", where + repeat(n, "c = 1 OR (") + "c = 1" + std::string(n, ')')},
        {"nested +", where + "c = " + repeat(n, "1 + (") + "1" + std::string(n, ')')},
        {"NOT", where + repeat(n, "NOT ") + "c = 1"},
        {"+ under AND",
         where + "c" + repeat(half, " + 1") + " = 1" + repeat(n - half, " AND c = 1")},
        // A cast, a fold, a trim, an indexing and a CASE count one level each.
        {"nested CAST", where + "c = " + repeat(n, "CAST(") + "1" + repeat(n, " AS INTEGER)")},
        {"nested UPPER", where + "a = " + repeat(n, "UPPER(") + "'x'" + std::string(n, ')')},
        {"nested TRIM", where + "a = " + repeat(n, "TRIM(") + "'x'" + std::string(n, ')')},
        {"nested indexing", where + "c = " + repeat(n, "nums[") + "1" + std::string(n, ']')},
        {"nested CASE",
         where + "c = " + repeat(n, "CASE WHEN c = 1 THEN ") + "1" + repeat(n, " END")},
        {"CAST under +", where + "c = " + repeat(half, "CAST(") + "1" + repeat(n - half, " + 1") +
                             repeat(half, " AS INTEGER)")},
    };
}

// Parses `text` without printing its tree (deep trees print in quadratic size).
Outcome ParseQuietly(const std::string &text) {
    SQLParseInfo info;
    Outcome outcome;
    sqlparse::Catching(outcome, [&] {
        std::unique_ptr<SQLVTNode> root(ParseSQLStatement(text.c_str(), 0, &info));
        outcome.tree = "parsed";
    });
    return outcome;
}

TEST_F(SqlGrammarActions, AThousandOperatorsNestOrChainAndOneMoreFailsAtParse) {
    for (const auto &[form, text] : OperatorForms(kSQLMaxOperatorDepth)) {
        SCOPED_TRACE(form);
        const Outcome o = ParseQuietly(text);
        EXPECT_EQ(o.state, "") << o.message;
    }
    // One more operator: the grammar's record for the token at which it was reduced (the end of
    // the text, or the ")" or "=" after it).
    for (const auto &[form, text] : OperatorForms(kSQLMaxOperatorDepth + 1)) {
        SCOPED_TRACE(form);
        const Outcome o = ParseQuietly(text);
        EXPECT_TRUE(o.state == "42I00" || o.state == "42I46") << o.state << " " << o.message;
        EXPECT_EQ(o.line, 1);
    }
}

TEST_F(SqlGrammarActions, VeryLongChainsFailWithTheGrammarsRecord) {
    for (int terms : {100000, 200000}) {
        std::string text = "SELECT a FROM tccom001 WHERE c = 1";
        for (int i = 1; i < terms; ++i) text += " AND c = 1";
        Outcome o = ParseQuietly(text);
        EXPECT_EQ(o.state, "42I00");
        EXPECT_EQ(o.message, "Unexpected token 'AND'");
        EXPECT_EQ(o.line, 1);

        text = "SELECT a FROM tccom001 WHERE c";
        for (int i = 1; i < terms; ++i) text += "\n+ 1";
        o = ParseQuietly(text + " = 1");
        EXPECT_EQ(o.state, "42I00");
        EXPECT_EQ(o.message, "Unexpected token '+'");
        EXPECT_EQ(o.line, kSQLMaxOperatorDepth + 3);
    }
}

}  // namespace

// Shallow list items do not add up: each select item, IN value, GROUP BY and ORDER BY item counts
// its own operators, so long lists of `c + 1` parse, and so does an item of 999 operators after
// them (kSQLMaxOperatorDepth is still checked per item: one of 1,001 fails).
TEST_F(SqlGrammarActions, ListItemsCountTheirOperatorsEachOnTheirOwn) {
    const auto items = [](int count, const std::string &item) {
        std::string out = item;
        for (int i = 1; i < count; ++i) out += ", " + item;
        return out;
    };
    const auto chain = [](int operators) {
        std::string out = "c";
        for (int i = 0; i < operators; ++i) out += " + 1";
        return out;
    };
    const std::vector<std::pair<std::string, std::string>> parsing = {
        {"select items", "SELECT " + items(3000, "c + 1") + " FROM tccom001"},
        {"select items then a deep one", "SELECT " + items(599, "c + 1") + ", " +
                                             chain(kSQLMaxOperatorDepth - 1) + " FROM tccom001"},
        {"select items then a deep condition", "SELECT " + items(1002, "c + 1") +
                                                   " FROM tccom001 WHERE " +
                                                   chain(kSQLMaxOperatorDepth - 1) + " = 1"},
        {"IN values", "SELECT a FROM tccom001 WHERE c IN (" + items(3000, "c + 1") + ")"},
        {"ORDER BY then a deep condition", "SELECT a FROM tccom001 WHERE " +
                                               chain(kSQLMaxOperatorDepth - 1) + " = 1 ORDER BY " +
                                               items(1002, "c")},
        {"GROUP BY then a deep select item", "SELECT " + chain(kSQLMaxOperatorDepth - 1) +
                                                 " FROM tccom001 GROUP BY " + items(1002, "c")},
    };
    for (const auto &[form, text] : parsing) {
        SCOPED_TRACE(form);
        const Outcome o = ParseQuietly(text);
        EXPECT_EQ(o.state, "") << o.message;
    }
    const Outcome o = ParseQuietly("SELECT " + items(599, "c + 1") + ", " +
                                   chain(kSQLMaxOperatorDepth + 1) + " FROM tccom001");
    EXPECT_TRUE(o.state == "42I00" || o.state == "42I46") << o.state << " " << o.message;
}

// A string literal may hold as many bytes as a bound text (65,535), counted once its quotes and
// escapes are decoded; one byte more is refused at parse as a bound text is at binding.
TEST_F(SqlGrammarActions, StringLiteralsHoldAtMost65535Bytes) {
    const std::string max(65535, 'x');
    const struct {
        std::string literal;
        std::string state;
    } cases[] = {
        {"'" + max + "'", ""},
        {"'" + max + "x'", "22001"},
        {"'" + std::string(65533, 'x') + "'''", ""},  // a doubled quote is one byte
        {"'" + max + "'''", "22001"},
        {"C'" + std::string(65534, 'x') + "\\x41'", ""},  // an escape is one byte
        {"C'" + max + "\\x41'", "22001"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.literal.size());
        std::vector<std::string> texts = {"SELECT a FROM tccom001 WHERE a = " + c.literal};
        // A C literal is a comparison's operand only.
        if (c.literal[0] != 'C') {
            texts.push_back("SELECT a FROM tccom001 WHERE a LIKE " + c.literal);
            texts.push_back("SELECT " + c.literal + " FROM tccom001");
        }
        for (const std::string &text : texts) {
            const Outcome o = ParseQuietly(text);
            EXPECT_EQ(o.state, c.state) << o.message;
            if (!c.state.empty()) {
                EXPECT_EQ(o.message, "String data, right truncation");
            }
        }
    }
}
