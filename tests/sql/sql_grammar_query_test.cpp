// The grammar's actions for the parts of a query specification beside a plain column list:
// DISTINCT, set functions, GROUP BY, HAVING (with the implicit HAVING of MIN, MAX, SUM and AVG
// outside the ansi mode), table.*, the company-number column and the aliases and result
// parameters of select items. The trees they build, their name resolution, check and row
// sources, the errors of grouped queries with their lines, and the delete-stack discipline:
// every prefix of such a statement ends in a tree or a clean error (a leak fails the sanitizer
// build), and a parse with an allocation failure at every allocation in turn frees everything it
// made.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SQLRSGroup.h"
#include "db/lib/sql/RowSource/SQLRSProject.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/Statement/SQLGrammarQuery.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLPrepareSteps.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/VTNode/SQLVTSelectItem.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "sql_grammar_support.h"
#include "sql_tree_support.h"
#include "support/counting_new.h"

namespace {

constexpr int kAnsi = SQL_PARSE_ANSI;

struct Outcome : sqlparse::Outcome {
    int columns = -1;
    std::vector<std::string> targets;  // the select targets after name resolution
    std::string rowSources;            // the row-source dump after CreateRS
};

enum Steps { kParse, kAnalyse };

// Parses `text` under `flags` and, with kAnalyse, resolves names, checks the tree and builds its
// row sources. Table ids print as "Id: #" and the schema lines of the sample table are left out.
Outcome RunSql(const std::string &text, int flags = 0, Steps steps = kParse) {
    SQLParseInfo info;
    Outcome outcome;
    sqlparse::Catching(outcome, [&] {
        std::unique_ptr<SQLVTNode> root(ParseSQLStatement(text.c_str(), flags, &info));
        if (steps == kAnalyse) {
            const SQLPrepareSteps &prepare = SQLCurrentPrepareSteps();
            // The statement's own select list, in the parse mode of the text.
            const int resolveFlags = 0x1 | (flags & SQL_PARSE_ANSI);
            SQLVTNode *resolved = prepare.resolveNames(root.get(), &info, resolveFlags, nullptr);
            if (resolved != root.get()) root.reset(resolved);
            prepare.checkTree(root.get());
            outcome.columns = root->GetNumCols();
            if (info.GetSelectTargets().Ptr() != nullptr) {
                for (int i = 0; i < info.GetSelectTargets()->Count(); ++i) {
                    const char *name = (*info.GetSelectTargets())[i].name;
                    outcome.targets.push_back(name != nullptr ? name : "<NULL>");
                }
            }
            std::unique_ptr<SQLRowSource> rs(root->CreateRS());
            outcome.rowSources = sqlparse::Printed(*rs);
        }
        outcome.tree = sqlparse::WithoutSchemaLines(sqlparse::MaskIds(sqlparse::Printed(*root)));
    });
    return outcome;
}

class SqlGrammarQuery : public sqlparse::GrammarTest {};

// The parts of each text appear in the printed tree in this order.
void ExpectInOrder(const std::string &tree, const std::vector<std::string> &parts) {
    size_t at = 0;
    for (const std::string &part : parts) {
        const size_t found = tree.find(part, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << tree;
        if (found != std::string::npos) at = found + part.size();
    }
}

TEST_F(SqlGrammarQuery, GroupedQueryBuildsGroupFilterAndDistinctProjection) {
    const Outcome o = RunSql(
        "SELECT DISTINCT code, COUNT(*), SUM(amount) s :tot FROM tccom001 t\n"
        "GROUP BY code, _compnr HAVING COUNT(*) > 1 AND NOT MIN(amount) = 0");
    EXPECT_EQ(o.state, "") << o.message;
    EXPECT_EQ(o.tree,
              "VTProject(\n"
              "   distinct\n"
              "   VTSelectItem(code,NULL,NULL),\n"
              "   VTSelectItem(SetFuncSpec(COUNT(*)),NULL,NULL),\n"
              "   VTSelectItem(SetFuncSpec(SUM(Identifier(amount))),\"s\",:tot)\n"
              "   Child:\n"
              "      VTFilter(\n"
              "         SearchCond: \n"
              "            And(\n"
              "               Comparison(\n"
              "                  ( SetFuncSpec(COUNT(*)) )\n"
              "                  >\n"
              "                  ( IntegerConst(1) )\n"
              "               )\n"
              "               , Not(\n"
              "                  Comparison(\n"
              "                     ( SetFuncSpec(MIN(Identifier(amount))) )\n"
              "                     =\n"
              "                     ( IntegerConst(0) )\n"
              "                  )\n"
              "               \n"
              "               )\n"
              "               \n"
              "            )\n"
              "         Child: \n"
              "            VTGroup(\n"
              "               GroupColumns:\n"
              "                  Identifier(code)\n"
              "                  Identifier(_compnr)\n"
              "               GroupSpec:\n"
              "               Child:\n"
              "                  VTMultiJoin(\n"
              "                     ForUpdate: False\n"
              "                     TableReferences:\n"
              "                        PTTable(\n"
              "                           IsHidden: False\n"
              "                           Correlation name: t\n"
              "                           VTTable(\n"
              "                              Id: #\n"
              "                              TableName: tccom001\n"
              "                              Alias: t\n"
              "                              ForUpdate: False\n"
              "                              Compnr restrictions: Id: # Restrictions: []\n"
              "                              Schema: Schema(\n"
              "                              )\n"
              "                           )\n"
              "                        )\n"
              "                  )\n"
              "            )\n"
              "      )\n"
              ")\n");
}

TEST_F(SqlGrammarQuery, SetFunctionsOfTheSelectListDecideTheGrouping) {
    // MIN, MAX, SUM and AVG at the outermost level add HAVING COUNT(*) > 0 outside the ansi
    // mode, so that an empty table gives no row; COUNT does not. Set functions of the HAVING
    // clause do not count as set functions of the select list.
    const char kImplicit[] = "( SetFuncSpec(COUNT(*)) )\n";
    struct Case {
        const char *text;
        int flags;
        bool group;
        bool implicitHaving;
        bool filter;
    } cases[] = {
        {"SELECT code FROM tccom001", 0, false, false, false},
        {"SELECT SUM(amount) :s FROM tccom001", 0, true, true, true},
        {"SELECT AVG(amount) :s FROM tccom001", 0, true, true, true},
        {"SELECT MIN(amount) :s, MAX(amount) :t FROM tccom001", 0, true, true, true},
        {"SELECT SUM(amount) :s FROM tccom001", kAnsi, true, false, false},
        {"SELECT COUNT(*) :n FROM tccom001", 0, true, false, false},
        {"SELECT COUNT(code) :n FROM tccom001", 0, true, false, false},
        {"SELECT code FROM tccom001 GROUP BY code", 0, true, false, false},
        {"SELECT 1 :one FROM tccom001 HAVING MAX(amount) > 1", 0, true, false, true},
        {"SELECT code FROM tccom001 WHERE code = 'x' GROUP BY code HAVING SUM(amount) > 1", 0, true,
         false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const Outcome o = RunSql(c.text, c.flags);
        ASSERT_EQ(o.state, "") << o.message;
        EXPECT_EQ(o.tree.find("VTGroup(") != std::string::npos, c.group) << o.tree;
        EXPECT_EQ(o.tree.find(kImplicit) != std::string::npos, c.implicitHaving) << o.tree;
        // The HAVING filter sits right above the group node.
        EXPECT_EQ(o.tree.find("VTFilter(") != std::string::npos &&
                      o.tree.find("VTFilter(") < o.tree.find("VTGroup("),
                  c.filter)
            << o.tree;
    }
    // The implicit condition goes before a written HAVING condition.
    const Outcome o = RunSql("SELECT SUM(amount) :s FROM tccom001 HAVING MAX(amount) > 1");
    ExpectInOrder(o.tree, {"And(", kImplicit, ">", "IntegerConst(0)", "MAX(Identifier(amount))",
                           "IntegerConst(1)", "VTGroup("});
}

TEST_F(SqlGrammarQuery, SelectItemsWithAliasesResultParametersAndCompanyNumbers) {
    struct Case {
        const char *text;
        int flags;
        std::vector<std::string> items;
    } cases[] = {
        {"SELECT t.*, T.* FROM tccom001 t",
         0,
         {"VTSelectItem(t.*,NULL,NULL)", "VTSelectItem(t.*,NULL,NULL)"}},
        {"SELECT code :Code, name n, name AS n2 :p FROM tccom001",
         0,
         {"VTSelectItem(code,NULL,:code)", "VTSelectItem(name,\"n\",NULL)",
          "VTSelectItem(name,\"n2\",:p)"}},
        {"SELECT code + 1 :c, 'x' AS s FROM tccom001",
         0,
         {"VTSelectItem(Add(Identifier(code),IntegerConst(1)),NULL,:c)",
          "VTSelectItem(StringConst(x),\"s\",NULL)"}},
        {"SELECT _compnr, t._compnr AS c :r, t . _compnr _compnr, _compnr k FROM tccom001 t",
         0,
         {"VTSelectItem(_compnr,NULL,NULL)", "VTSelectItem(t._compnr,\"c\",:r)",
          "VTSelectItem(t._compnr,\"_compnr\",NULL)", "VTSelectItem(_compnr,\"k\",NULL)"}},
        {"SELECT company_nr, \"company_nr\" x, t.company_nr AS \"company_nr\" FROM tccom001 t",
         kAnsi,
         {"VTSelectItem(company_nr,NULL,NULL)", "VTSelectItem(company_nr,\"x\",NULL)",
          "VTSelectItem(t.company_nr,\"company_nr\",NULL)"}},
        {"SELECT COUNT(*), COUNT(code), MIN(amount), MAX(amount), SUM(amount), AVG(amount) "
         "FROM tccom001",
         0,
         {"VTSelectItem(SetFuncSpec(COUNT(*)),NULL,NULL)",
          "VTSelectItem(SetFuncSpec(COUNT(Identifier(code))),NULL,NULL)",
          "VTSelectItem(SetFuncSpec(MIN(Identifier(amount))),NULL,NULL)",
          "VTSelectItem(SetFuncSpec(MAX(Identifier(amount))),NULL,NULL)",
          "VTSelectItem(SetFuncSpec(SUM(Identifier(amount))),NULL,NULL)",
          "VTSelectItem(SetFuncSpec(AVG(Identifier(amount))),NULL,NULL)"}},
        {"SELECT SUM(amount * 2 + 1), COUNT(code) FROM tccom001",
         0,
         {"SUM(Add(Multiply(Identifier(amount),IntegerConst(2)),IntegerConst(1)))",
          "COUNT(Identifier(code))"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const Outcome o = RunSql(c.text, c.flags);
        ASSERT_EQ(o.state, "") << o.message;
        ExpectInOrder(o.tree, c.items);
    }
}

TEST_F(SqlGrammarQuery, AnalysedFormsResolveCheckAndBuildTheirRowSources) {
    // t.* is the table's columns as * gives them.
    const Outcome star = RunSql("SELECT * FROM tccom001", 0, kAnalyse);
    ASSERT_EQ(star.state, "") << star.message;
    const Outcome qualified = RunSql("SELECT t.* FROM tccom001 t", 0, kAnalyse);
    ASSERT_EQ(qualified.state, "") << qualified.message;
    EXPECT_GT(star.columns, 0);
    EXPECT_EQ(qualified.columns, star.columns);

    // Aliases and result parameters name the select targets; the company number is a column.
    Outcome o =
        RunSql("SELECT code :c, name AS n, t._compnr k, _compnr FROM tccom001 t", 0, kAnalyse);
    ASSERT_EQ(o.state, "") << o.message;
    EXPECT_EQ(o.columns, 4);
    EXPECT_EQ(o.targets, (std::vector<std::string>{"c", "n", "k", "tccom001._compnr"})) << o.tree;
    ExpectInOrder(o.rowSources, {"SQLRSProject(", "SQLRSNetFetch("});

    struct Case {
        const char *text;
        int columns;
        std::vector<std::string> rowSources;
    } cases[] = {
        {"SELECT DISTINCT name FROM tccom001", 1, {"SQLRSProject(", "SQLRSNetFetch("}},
        {"SELECT code, COUNT(*) :n, SUM(amount) :s FROM tccom001 GROUP BY code HAVING COUNT(*) > 1",
         3,
         // HAVING is resolved first, so its COUNT(*) is the group's first output column.
         {"SQLRSProject(", "Projection list: ColumnRef(0,1), ColumnRef(0,0), ColumnRef(0,2)",
          "SQLRSFilter(", "ColumnRef(0,0)", "GREATER_THAN", "IntegerConst(Int:1)", "SQLRSGroup(",
          "GroupCol(0)", "GroupSpec(COUNT(*))", "GroupSpec(0)", "GroupSpec(SUM(ColumnRef(0,6)))",
          "SQLRSNetFetch("}},
        {"SELECT SUM(amount) :s, AVG(amount) :a FROM tccom001",
         2,
         // The implicit HAVING COUNT(*) > 0.
         {"SQLRSProject(", "Projection list: ColumnRef(0,1), ColumnRef(0,2)", "SQLRSFilter(",
          "ColumnRef(0,0)", "GREATER_THAN", "IntegerConst(Int:0)", "SQLRSGroup(",
          "GroupSpec(COUNT(*))", "GroupSpec(SUM(ColumnRef(0,6)))", "GroupSpec(AVG(ColumnRef(0,6)))",
          "SQLRSNetFetch("}},
        {"SELECT COUNT(*) :n FROM tccom001 WHERE code > 'a'",
         1,
         {"SQLRSProject(", "SQLRSGroup(", "COUNT(*)", "SQLRSNetFetch("}},
        {"SELECT _compnr, COUNT(*) :n FROM tccom001 GROUP BY _compnr",
         2,
         {"SQLRSProject(", "SQLRSGroup(", "SQLRSNetFetch("}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        o = RunSql(c.text, 0, kAnalyse);
        ASSERT_EQ(o.state, "") << o.message;
        EXPECT_EQ(o.columns, c.columns);
        ExpectInOrder(o.rowSources, c.rowSources);
        EXPECT_EQ(o.tree.find("Identifier("), std::string::npos) << o.tree;
        EXPECT_EQ(o.tree.find("SetFuncSpec("), std::string::npos) << o.tree;
    }
}

// A name written like an array element, name(digits), is an expression item when the parse mode
// reads such names as array elements, else a column item; a plain name is always a column item.
TEST_F(SqlGrammarQuery, ArrayElementNamesBecomeExpressionItemsInTheirParseMode) {
    struct Case {
        const char *name;
        int flags;
        int kind;
    } cases[] = {
        {"nums(2)", SQL_PARSE_ARRAY_ELEMENT_ITEMS, SQLVTSelectItem::kExpression},
        {"nums(2)", 0, SQLVTSelectItem::kColumn},
        {"nums", SQL_PARSE_ARRAY_ELEMENT_ITEMS, SQLVTSelectItem::kColumn},
        {"(2)", SQL_PARSE_ARRAY_ELEMENT_ITEMS, SQLVTSelectItem::kColumn},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto *token = new SQLVTSCIdentifier::String(c.name);
        token->lineNumber = 7;
        auto *name = new SQLVTSCIdentifier(token, nullptr);
        std::unique_ptr<SQLVTSelectItem> item(BuildValueSelectItem(
            name, BuildItemName("a", 0, 0, 7), BuildItemName(":r", 0, 1, 7), c.flags));
        EXPECT_EQ(item->GetKind(), c.kind);
        EXPECT_EQ(item->lineNumber, 7);
        std::unique_ptr<char[]> alias(item->TakeAlias());
        std::unique_ptr<char[]> result(item->TakeResultParameter());
        EXPECT_STREQ(alias.get(), "a");
        EXPECT_STREQ(result.get(), "r");
    }
}

// The grouping row source under the projection of `text` (a grouped query without HAVING) and
// its descriptors: type, length, nullability, depth and whether it has a name.
std::vector<std::string> GroupDescriptors(const char *text) {
    SQLParseInfo info;
    std::unique_ptr<SQLVTNode> root(ParseSQLStatement(text, 0, &info));
    const SQLPrepareSteps &prepare = SQLCurrentPrepareSteps();
    SQLVTNode *resolved = prepare.resolveNames(root.get(), &info, 0x1, nullptr);
    if (resolved != root.get()) root.reset(resolved);
    prepare.checkTree(root.get());
    std::unique_ptr<SQLRowSource> rs(root->CreateRS());
    auto *project = dynamic_cast<SQLRSProject *>(rs.get());
    if (project == nullptr) return {"no projection"};
    auto *group = dynamic_cast<SQLRSGroup *>(project->GetChild());
    if (group == nullptr) return {"no group"};
    std::vector<std::string> out;
    for (int i = 0; i <= group->GetNumCols(); ++i) {
        const SQLColumnDescriptor *d = group->GetColumnDescriptor(i);
        if (d == nullptr) {
            out.push_back("none");
            continue;
        }
        out.push_back(std::string(d->GetName() != nullptr ? d->GetName() : "-") + " " +
                      std::to_string(d->GetType()) + " " + std::to_string(d->GetLength()) + " " +
                      std::to_string(d->GetNullability()) + " " + std::to_string(d->GetDepth()));
    }
    return out;
}

TEST_F(SqlGrammarQuery, MissingFromClauseTakesTheTablesTheSelectListNames) {
    // Without a FROM clause (where the parse allows that) the tables come from the qualifiers
    // of the select items, including the name inside a set function or an array element.
    const char *named[] = {"SELECT tccom001.code", "SELECT tccom001.*",
                           "SELECT COUNT(tccom001.code)", "SELECT MAX(tccom001.amount)",
                           "SELECT tccom001.nums(2)"};
    for (const char *text : named) {
        SCOPED_TRACE(text);
        const Outcome o = RunSql(text, SQL_PARSE_FROM_OPTIONAL);
        EXPECT_EQ(o.state, "") << o.message;
        EXPECT_NE(o.tree.find("Correlation name: tccom001\n"), std::string::npos) << o.tree;
    }
    const Outcome analysed =
        RunSql("SELECT COUNT(tccom001.code)", SQL_PARSE_FROM_OPTIONAL, kAnalyse);
    EXPECT_EQ(analysed.state, "") << analysed.message;
    EXPECT_EQ(analysed.columns, 1);
    // Any other expression names no table, nor does a qualifier that is no table.
    const char *unnamed[] = {"SELECT UPPER(tccom001.code)", "SELECT COUNT(nosuch.code)",
                             "SELECT COUNT(*)"};
    for (const char *text : unnamed) {
        SCOPED_TRACE(text);
        const Outcome o = RunSql(text, SQL_PARSE_FROM_OPTIONAL);
        EXPECT_EQ(o.state, "42I60");
        EXPECT_EQ(o.message, "FROM clause is missing");
    }
}

TEST_F(SqlGrammarQuery, OrderByTheCompanyNumberColumn) {
    // The company-number column is an ORDER BY item like any other output column, under its
    // name of the parse mode, plain or qualified.
    struct Case {
        const char *text;
        int flags;
        std::vector<std::string> specs;
    } cases[] = {
        {"SELECT code, _compnr FROM tccom001 ORDER BY _compnr DESC, code",
         0,
         {"SortSpec(1, DESCENDING)", "SortSpec(0, ASCENDING)"}},
        {"SELECT code, company_nr FROM tccom001 ORDER BY company_nr",
         kAnsi,
         {"SortSpec(1, ASCENDING)"}},
        {"SELECT _compnr, code FROM tccom001 t ORDER BY t._compnr DESC",
         0,
         {"SortSpec(0, DESCENDING)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const Outcome o = RunSql(c.text, c.flags, kAnalyse);
        EXPECT_EQ(o.state, "") << o.message;
        ExpectInOrder(o.tree, c.specs);
        EXPECT_NE(o.rowSources.find("SQLRSSort("), std::string::npos) << o.rowSources;
    }
    const Outcome missing = RunSql("SELECT code FROM tccom001 ORDER BY\n  _compnr", 0, kAnalyse);
    EXPECT_EQ(missing.state, "42I23");
    EXPECT_EQ(missing.message, "ORDER BY column '_compnr' is not in SELECT clause");
    EXPECT_EQ(missing.line, 2);
}

TEST_F(SqlGrammarQuery, GroupRowSourceDescribesItsOutputColumns) {
    // Name, type (1 INTEGER, 2 STRING, 4 REAL), length, nullability (1 not, 2 nullable), depth;
    // one past the last column has none.
    EXPECT_EQ(GroupDescriptors("SELECT code, COUNT(*) :n, SUM(amount) :s, AVG(status) :a, "
                               "MIN(name) :m, COUNT(name) :c FROM tccom001 GROUP BY code"),
              (std::vector<std::string>{"code 2 6 1 1", "- 1 0 1 1", "- 4 8 2 1", "- 4 0 2 1",
                                        "- 2 10 2 1", "- 1 0 1 1", "none"}));
    // A multi-language column is grouped by its text in the data language: a STRING of depth 1.
    EXPECT_EQ(GroupDescriptors("SELECT descr, COUNT(*) :n FROM tccom001 GROUP BY descr"),
              (std::vector<std::string>{"descr 2 10 1 1", "- 1 0 1 1", "none"}));
}

TEST_F(SqlGrammarQuery, ErrorsOfGroupedQueriesAndSelectItems) {
    const sqlparse::Failing cases[] = {
        {"SELECT code,\n name FROM tccom001 GROUP BY code", "42I19",
         "Column 'name' is not a grouping column", 2},
        {"SELECT code FROM tccom001\nGROUP BY\nnosuch", "42I03", "Unknown column 'nosuch'", 3},
        {"SELECT FOR UPDATE code FROM tccom001 GROUP BY code", "42I57",
         "Table 'tccom001' selected for update in grouped query", 1},
        {"SELECT code FROM tccom001 t FOR UPDATE\nWHERE code = 'a' HAVING COUNT(*) > 0", "42I57",
         "Table 't' selected for update in grouped query", 1},
        {"SELECT x.* FROM tccom001 t", "42I04", "Unknown table 'x'", 1},
        {"SELECT code\nFROM tccom001 t WHERE u._compnr = 1", "42I03", "Unknown column 'u._compnr'",
         2},
        {"SELECT u._compnr FROM tccom001 t", "42I04", "Unknown table 'u'", 1},
        {"SELECT SUM(\nMAX(amount)) :s FROM tccom001", "42I90",
         "Set function specification used in set function specification", 2},
        {"SELECT SUM(name) :s FROM tccom001", "42T20", "Invalid argument type for SUM function", 1},
        {"SELECT AVG(name) :s FROM tccom001", "42T20", "Invalid argument type for AVG function", 1},
        {"SELECT code FROM tccom001 WHERE COUNT(*) > 1", "42I21", "", -2},
        {"SELECT code FROM tccom001 HAVING _compnr = 1", "42I00", "Unexpected token '_compnr'", 1},
        {"SELECT code FROM tccom001 GROUP BY", "42I46", "Unexpected end of statement", 1},
        {"SELECT t.* AS x FROM tccom001 t", "42I60",
         "FROM clause not found where expected. Found 'AS' instead.", 1},
        {"SELECT COUNT(DISTINCT code) FROM tccom001", "42I00", "Unexpected token 'DISTINCT'", 1},
    };
    sqlparse::ExpectFailures(
        cases, [](const char *text, int flags) { return RunSql(text, flags, kAnalyse); });
}

// In the ansi mode a quoted name is one name, whatever it holds: a point in it separates no table
// from its column.
TEST_F(SqlGrammarQuery, AQuotedNameWithAPointIsOneColumnName) {
    const sqlparse::Failing cases[] = {
        {"SELECT \"tccom001.code\" FROM tccom001", "42I03", "Unknown column 'tccom001.code'", 1,
         kAnsi},
        {"SELECT code FROM tccom001 t\nWHERE \"t.code\" = 'a'", "42I03", "Unknown column 't.code'",
         2, kAnsi},
        {"SELECT t.\"t.code\" FROM tccom001 t", "42I03", "Unknown column 't.t.code'", 1, kAnsi},
    };
    sqlparse::ExpectFailures(
        cases, [](const char *text, int flags) { return RunSql(text, flags, kAnalyse); });
    // Quoted names without a point, and the unquoted qualified name, still find their columns.
    for (const char *text :
         {"SELECT \"code\", t.\"name\" FROM tccom001 t", "SELECT tccom001.code FROM tccom001"}) {
        SCOPED_TRACE(text);
        const Outcome o = RunSql(text, kAnsi, kAnalyse);
        EXPECT_EQ(o.state, "") << o.message;
        EXPECT_EQ(o.columns, text[7] == '"' ? 2 : 1);
    }
}

TEST_F(SqlGrammarQuery, EveryPrefixEndsInATreeOrACleanError) {
    const char *statements[] = {
        "SELECT DISTINCT code, COUNT(*) n :n, SUM(amount) FROM tccom001 t GROUP BY code, "
        "t._compnr HAVING NOT (COUNT(*) > 1 OR MIN(amount) < 0) AND MAX(amount) >= 2",
        "SELECT ALL t.*, _compnr AS c :r, t._compnr k, AVG(amount * 2) :a FROM tccom001 t "
        "HAVING (COUNT(code) = 1)",
    };
    const std::set<std::string> clean = {"", "42I00", "42I46", "42I04", "42I60", "QP999"};
    for (const char *text : statements)
        sqlparse::ExpectEveryPrefixClean(text, clean,
                                         [](const std::string &prefix) { return RunSql(prefix); });
}

// Each allocation of the parse fails in turn; every failure leaves no block and no delete stack
// behind, and the statement parses once memory suffices.
TEST_F(SqlGrammarQuery, AllocationFailureAtEveryStepFreesWhatTheParseMade) {
    struct Statement {
        const char *text;
        int mode;
    };
    const Statement statements[] = {
        {"SELECT DISTINCT code, COUNT(*) n :n, SUM(amount * 2) FROM tccom001 t GROUP BY code, "
         "t._compnr",
         0},
        {"SELECT t.*, _compnr AS c :r, t._compnr k, AVG(amount) :a, COUNT(code) FROM tccom001 t",
         0},
        {"SELECT MIN(amount), MAX(code) FROM tccom001", 0},
        {"SELECT code, COUNT(*) n :n FROM tccom001 WHERE amount > 1 AND NOT code IN ('a', 'b') "
         "GROUP BY code HAVING COUNT(*) > 1 OR code = 'x'",
         0},
        {"SELECT code FROM tccom001 SUBHINT ORDERED UNION ALL SELECT name FROM tccom001 WHERE "
         "code > 'a' UNION SELECT code FROM tccom001 ORDER BY 1 AS PREPARED SET",
         0},
        {"SELECT code FROM tccom001 WHERE company_nr IN (3, 1, 3) AND code > 'a'", SQL_PARSE_ANSI},
    };
    for (const Statement &s : statements) {
        const char *text = s.text;
        SCOPED_TRACE(text);
        ASSERT_EQ(RunSql(text, s.mode).state, "");  // loads what stays for the process (the schema)
        bool parsed = false;
        long failures = 0;
        for (long n = 0; n < 100000 && !parsed; ++n) {
            const long before = g_liveBlocks;
            {
                SQLParseInfo info;
                g_countdown = n;
                try {
                    delete ParseSQLStatement(text, s.mode, &info);
                    parsed = true;
                } catch (...) {
                    ++failures;
                }
                g_countdown = -1;
            }
            EXPECT_EQ(sqlParser.deleteStack, nullptr);
            EXPECT_EQ(g_liveBlocks, before) << "allocation " << n;
        }
        EXPECT_TRUE(parsed);
        EXPECT_GT(failures, 20);
    }
}

}  // namespace
