// FROM clauses of several items: the FROM list joined in FROM order, explicit joins of every
// type, nested joins and derived tables, from the grammar's actions through name resolution and
// the check to their row-source trees; the null-extended wrapping and the outer-join reduction of
// the ansi mode; the company-number predicates of WHERE and ON; repeated tables; the where-used
// report; a deep right-nested join.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Statement/SQLPTJoin.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLPrepareSteps.h"
#include "db/lib/sql/Statement/SQLRSLookupColDescsVisitor.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "sql_grammar_support.h"
#include "sql_tree_support.h"

namespace {

constexpr int kAnsi = SQL_PARSE_ANSI;
constexpr int kDropRepeated = SQL_PARSE_DROP_REPEATED_TABLES;

struct Outcome : sqlparse::Outcome {
    std::string parsed;               // the tree after parse
    std::string resolved;             // the tree after name resolution
    std::string rowSources;           // the row-source dump
    std::vector<std::string> tables;  // the parse info's tables after resolution
};

// A printed tree without what varies between runs or is the same for every sample table: table
// ids and row-source serial numbers masked, schema and column-descriptor lines left out.
std::string Plain(const std::string &printed) {
    std::string text = sqlparse::WithoutSchemaLines(sqlparse::MaskIds(printed));
    text = std::regex_replace(text, std::regex("\\[[0-9]+\\]"), "[#]");
    text = std::regex_replace(text, std::regex(" *Column Descriptors: *\\n"), "");
    return std::regex_replace(text, std::regex(" *Schema: Schema\\(\\n *\\)\\n"), "");
}

// Prepares `text` under the parse mode `mode` as a statement does (parse, name resolution with
// the statement's flags, the parse info's company-number checks, the check pass), builds its
// row sources and runs the column-descriptor pass of an execution tree over them.
Outcome Analyse(const std::string &text, int mode = 0, SQLWhereUsedFunc whereUsed = nullptr) {
    SQLParseInfo info;
    Outcome o;
    sqlparse::Catching(o, [&] {
        std::unique_ptr<SQLVTNode> root(ParseSQLStatement(text.c_str(), mode, &info));
        o.parsed = Plain(sqlparse::Printed(*root));
        const SQLPrepareSteps &steps = SQLCurrentPrepareSteps();
        const int flags = 0x1 | 0x200 | (mode & kAnsi);
        SQLVTNode *resolved = steps.resolveNames(root.get(), &info, flags, whereUsed);
        root.release();
        root.reset(resolved);
        info.CheckCompnrRestrictions();
        if (mode & kAnsi) info.CheckAnsiCompnrRestrictions();
        for (int more = info.GetTables().First(); more; more = info.GetTables().Next())
            o.tables.push_back((*info.GetTables().Current())->GetCorrelationName());
        o.resolved = Plain(sqlparse::Printed(*root));
        steps.checkTree(root.get());
        std::unique_ptr<SQLRowSource> rs(root->CreateRS());
        SQLRSLookupColDescsVisitor lookup;
        rs->Accept(&lookup);
        o.rowSources = Plain(sqlparse::Printed(*rs));
    });
    return o;
}

class SqlFromJoins : public sqlparse::GrammarTest {};

// The FROM list joins its items in FROM order: INNER(INNER(a, b), c) without conditions, under
// pair levels that number b's columns after a's and c's after both.
TEST_F(SqlFromJoins, FromListJoinsItemsInFromOrder) {
    const Outcome o =
        Analyse("SELECT a.code, b.cust, c.note FROM tccom001 a, tccom002 b, tccom003 c");
    ASSERT_EQ(o.state, "") << o.message;
    EXPECT_EQ(o.parsed,
              "VTProject(\n"
              "   VTSelectItem(a.code,NULL,NULL),\n"
              "   VTSelectItem(b.cust,NULL,NULL),\n"
              "   VTSelectItem(c.note,NULL,NULL)\n"
              "   Child:\n"
              "      VTMultiJoin(\n"
              "         ForUpdate: False\n"
              "         TableReferences:\n"
              "            PTTable(\n"
              "               IsHidden: False\n"
              "               Correlation name: a\n"
              "               VTTable(\n"
              "                  Id: #\n"
              "                  TableName: tccom001\n"
              "                  Alias: a\n"
              "                  ForUpdate: False\n"
              "                  Compnr restrictions: Id: # Restrictions: []\n"
              "               )\n"
              "            )\n"
              "            PTTable(\n"
              "               IsHidden: False\n"
              "               Correlation name: b\n"
              "               VTTable(\n"
              "                  Id: #\n"
              "                  TableName: tccom002\n"
              "                  Alias: b\n"
              "                  ForUpdate: False\n"
              "                  Compnr restrictions: Id: # Restrictions: []\n"
              "               )\n"
              "            )\n"
              "            PTTable(\n"
              "               IsHidden: False\n"
              "               Correlation name: c\n"
              "               VTTable(\n"
              "                  Id: #\n"
              "                  TableName: tccom003\n"
              "                  Alias: c\n"
              "                  ForUpdate: False\n"
              "                  Compnr restrictions: Id: # Restrictions: []\n"
              "               )\n"
              "            )\n"
              "      )\n"
              ")\n");
    EXPECT_EQ(o.resolved,
              "VTProject(\n"
              "   Projection:\n"
              "      ColumnRef(0,0),ColumnRef(0,10),ColumnRef(0,18)\n"
              "   Child:\n"
              "      VTJoin(\n"
              "         JoinType: INNER JOIN\n"
              "         LeftChild:\n"
              "            VTJoin(\n"
              "               JoinType: INNER JOIN\n"
              "               LeftChild:\n"
              "                  VTTable(\n"
              "                     Id: #\n"
              "                     TableName: tccom001\n"
              "                     Alias: a\n"
              "                     ForUpdate: False\n"
              "                     Compnr restrictions: Id: # Restrictions: []\n"
              "                  )\n"
              "               RightChild:\n"
              "                  VTTable(\n"
              "                     Id: #\n"
              "                     TableName: tccom002\n"
              "                     Alias: b\n"
              "                     ForUpdate: False\n"
              "                     Compnr restrictions: Id: # Restrictions: []\n"
              "                  )\n"
              "            )\n"
              "         RightChild:\n"
              "            VTTable(\n"
              "               Id: #\n"
              "               TableName: tccom003\n"
              "               Alias: c\n"
              "               ForUpdate: False\n"
              "               Compnr restrictions: Id: # Restrictions: []\n"
              "            )\n"
              "      )\n"
              ")\n");
    EXPECT_EQ(o.rowSources,
              "[#]SQLRSProject(\n"
              "   Projection list: ColumnRef(0,0), ColumnRef(0,10), ColumnRef(0,18)\n"
              "   Child: [#]SQLRSJoin(\n"
              "      JoinType: INNER JOIN\n"
              "      LeftRS: [#]SQLRSJoin(\n"
              "         JoinType: INNER JOIN\n"
              "         LeftRS: [#]SQLRSNetFetch(\n"
              "            TokenString: \"SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom001' "
              "SQLNWTbs2 0 SQLNWTtoken SQLNWTNoIndexHints \"\n"
              "         )\n"
              "         RightRS: [#]SQLRSNetFetch(\n"
              "            TokenString: \"SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom002' "
              "SQLNWTbs2 0 SQLNWTtoken SQLNWTNoIndexHints \"\n"
              "         )\n"
              "         Join condition: -- none --\n"
              "      )\n"
              "      RightRS: [#]SQLRSNetFetch(\n"
              "         TokenString: \"SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom003' "
              "SQLNWTbs2 0 SQLNWTtoken SQLNWTNoIndexHints \"\n"
              "      )\n"
              "      Join condition: -- none --\n"
              "   )\n"
              ")\n");
}

TEST_F(SqlFromJoins, JoinWithOnCondition) {
    const Outcome o = Analyse(
        "SELECT a.code FROM tccom001 a JOIN tccom002 b ON a.code = b.cust AND b.qty(1) > 2");
    ASSERT_EQ(o.state, "") << o.message;
    EXPECT_EQ(o.parsed,
              "VTProject(\n"
              "   VTSelectItem(a.code,NULL,NULL)\n"
              "   Child:\n"
              "      VTMultiJoin(\n"
              "         ForUpdate: False\n"
              "         TableReferences:\n"
              "            PTJoin(JoinType: INNER JOIN\n"
              "               PTTable(\n"
              "                  IsHidden: False\n"
              "                  Correlation name: a\n"
              "                  VTTable(\n"
              "                     Id: #\n"
              "                     TableName: tccom001\n"
              "                     Alias: a\n"
              "                     ForUpdate: False\n"
              "                     Compnr restrictions: Id: # Restrictions: []\n"
              "                  )\n"
              "               )\n"
              "               PTTable(\n"
              "                  IsHidden: False\n"
              "                  Correlation name: b\n"
              "                  VTTable(\n"
              "                     Id: #\n"
              "                     TableName: tccom002\n"
              "                     Alias: b\n"
              "                     ForUpdate: False\n"
              "                     Compnr restrictions: Id: # Restrictions: []\n"
              "                  )\n"
              "               )\n"
              "               On condition:\n"
              "                  And(\n"
              "                     Comparison(\n"
              "                        ( Identifier(a.code) )\n"
              "                        =\n"
              "                        ( Identifier(b.cust) )\n"
              "                     )\n"
              "                     , Comparison(\n"
              "                        ( SubstrOrIndexing(Identifier(b.qty),IntegerConst(1)) )\n"
              "                        >\n"
              "                        ( IntegerConst(2) )\n"
              "                     )\n"
              "                     \n"
              "                  )\n"
              "      )\n"
              ")\n");
    EXPECT_EQ(o.resolved,
              "VTProject(\n"
              "   Projection:\n"
              "      ColumnRef(0,0)\n"
              "   Child:\n"
              "      VTJoin(\n"
              "         JoinType: INNER JOIN\n"
              "         LeftChild:\n"
              "            VTTable(\n"
              "               Id: #\n"
              "               TableName: tccom001\n"
              "               Alias: a\n"
              "               ForUpdate: False\n"
              "               Compnr restrictions: Id: # Restrictions: []\n"
              "            )\n"
              "         RightChild:\n"
              "            VTTable(\n"
              "               Id: #\n"
              "               TableName: tccom002\n"
              "               Alias: b\n"
              "               ForUpdate: False\n"
              "               Compnr restrictions: Id: # Restrictions: []\n"
              "            )\n"
              "         JoinCond:\n"
              "            And(\n"
              "               Comparison(\n"
              "                  ( ColumnRef(0,0) )\n"
              "                  =\n"
              "                  ( ColumnRef(0,10) )\n"
              "               )\n"
              "               , Comparison(\n"
              "                  ( SubstrOrIndexing(ColumnRef(0,14),IntegerConst(1)) )\n"
              "                  >\n"
              "                  ( IntegerConst(2) )\n"
              "               )\n"
              "               \n"
              "            )\n"
              "      )\n"
              ")\n");
    EXPECT_EQ(o.rowSources,
              "[#]SQLRSProject(\n"
              "   Projection list: ColumnRef(0,0)\n"
              "   Child: [#]SQLRSJoin(\n"
              "      JoinType: INNER JOIN\n"
              "      LeftRS: [#]SQLRSNetFetch(\n"
              "         TokenString: \"SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom001' "
              "SQLNWTbs2 0 SQLNWTtoken SQLNWTNoIndexHints \"\n"
              "      )\n"
              "      RightRS: [#]SQLRSNetFetch(\n"
              "         TokenString: \"SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom002' "
              "SQLNWTbs2 0 SQLNWTtoken SQLNWTNoIndexHints \"\n"
              "      )\n"
              "      Join condition: And(\n"
              "         Comparison\n"
              "            ColumnRef(0,0)\n"
              "            EQUAL\n"
              "            ColumnRef(0,10)\n"
              "         Comparison\n"
              "            Indexing(\n"
              "            ColumnRef(0,14)\n"
              "            IntegerConst(Int:1)\n"
              "            )\n"
              "            GREATER_THAN\n"
              "            IntegerConst(Int:2)\n"
              "      )\n"
              "   )\n"
              ")\n");
}

// A join nested in parentheses on the right of a LEFT join: the inner ON sees b and c numbered
// from 0, the outer ON sees b's columns after a's.
TEST_F(SqlFromJoins, LeftJoinOverANestedJoin) {
    const Outcome o = Analyse(
        "SELECT c.note FROM tccom001 a LEFT JOIN (tccom002 b JOIN tccom003 c ON b.order = c.order) "
        "ON a.code = b.cust");
    ASSERT_EQ(o.state, "") << o.message;
    EXPECT_EQ(o.parsed,
              "VTProject(\n"
              "   VTSelectItem(c.note,NULL,NULL)\n"
              "   Child:\n"
              "      VTMultiJoin(\n"
              "         ForUpdate: False\n"
              "         TableReferences:\n"
              "            PTJoin(JoinType: LEFT OUTER JOIN\n"
              "               PTTable(\n"
              "                  IsHidden: False\n"
              "                  Correlation name: a\n"
              "                  VTTable(\n"
              "                     Id: #\n"
              "                     TableName: tccom001\n"
              "                     Alias: a\n"
              "                     ForUpdate: False\n"
              "                     Compnr restrictions: Id: # Restrictions: []\n"
              "                  )\n"
              "               )\n"
              "               PTJoin(JoinType: INNER JOIN\n"
              "                  PTTable(\n"
              "                     IsHidden: False\n"
              "                     Correlation name: b\n"
              "                     VTTable(\n"
              "                        Id: #\n"
              "                        TableName: tccom002\n"
              "                        Alias: b\n"
              "                        ForUpdate: False\n"
              "                        Compnr restrictions: Id: # Restrictions: []\n"
              "                     )\n"
              "                  )\n"
              "                  PTTable(\n"
              "                     IsHidden: False\n"
              "                     Correlation name: c\n"
              "                     VTTable(\n"
              "                        Id: #\n"
              "                        TableName: tccom003\n"
              "                        Alias: c\n"
              "                        ForUpdate: False\n"
              "                        Compnr restrictions: Id: # Restrictions: []\n"
              "                     )\n"
              "                  )\n"
              "                  On condition:\n"
              "                     Comparison(\n"
              "                        ( Identifier(b.order) )\n"
              "                        =\n"
              "                        ( Identifier(c.order) )\n"
              "                     )\n"
              "               On condition:\n"
              "                  Comparison(\n"
              "                     ( Identifier(a.code) )\n"
              "                     =\n"
              "                     ( Identifier(b.cust) )\n"
              "                  )\n"
              "      )\n"
              ")\n");
    EXPECT_EQ(o.resolved,
              "VTProject(\n"
              "   Projection:\n"
              "      ColumnRef(0,18)\n"
              "   Child:\n"
              "      VTJoin(\n"
              "         JoinType: LEFT OUTER JOIN\n"
              "         LeftChild:\n"
              "            VTTable(\n"
              "               Id: #\n"
              "               TableName: tccom001\n"
              "               Alias: a\n"
              "               ForUpdate: False\n"
              "               Compnr restrictions: Id: # Restrictions: []\n"
              "            )\n"
              "         RightChild:\n"
              "            VTJoin(\n"
              "               JoinType: INNER JOIN\n"
              "               LeftChild:\n"
              "                  VTTable(\n"
              "                     Id: #\n"
              "                     TableName: tccom002\n"
              "                     Alias: b\n"
              "                     ForUpdate: False\n"
              "                     Compnr restrictions: Id: # Restrictions: []\n"
              "                  )\n"
              "               RightChild:\n"
              "                  VTTable(\n"
              "                     Id: #\n"
              "                     TableName: tccom003\n"
              "                     Alias: c\n"
              "                     ForUpdate: False\n"
              "                     Compnr restrictions: Id: # Restrictions: []\n"
              "                  )\n"
              "               JoinCond:\n"
              "                  Comparison(\n"
              "                     ( ColumnRef(0,0) )\n"
              "                     =\n"
              "                     ( ColumnRef(0,8) )\n"
              "                  )\n"
              "            )\n"
              "         JoinCond:\n"
              "            Comparison(\n"
              "               ( ColumnRef(0,0) )\n"
              "               =\n"
              "               ( ColumnRef(0,10) )\n"
              "            )\n"
              "      )\n"
              ")\n");
    EXPECT_EQ(o.rowSources,
              "[#]SQLRSProject(\n"
              "   Projection list: ColumnRef(0,18)\n"
              "   Child: [#]SQLRSJoin(\n"
              "      JoinType: LEFT OUTER JOIN\n"
              "      LeftRS: [#]SQLRSNetFetch(\n"
              "         TokenString: \"SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom001' "
              "SQLNWTbs2 0 SQLNWTtoken SQLNWTNoIndexHints \"\n"
              "      )\n"
              "      RightRS: [#]SQLRSJoin(\n"
              "         JoinType: INNER JOIN\n"
              "         LeftRS: [#]SQLRSNetFetch(\n"
              "            TokenString: \"SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom002' "
              "SQLNWTbs2 0 SQLNWTtoken SQLNWTNoIndexHints \"\n"
              "         )\n"
              "         RightRS: [#]SQLRSNetFetch(\n"
              "            TokenString: \"SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom003' "
              "SQLNWTbs2 0 SQLNWTtoken SQLNWTNoIndexHints \"\n"
              "         )\n"
              "         Join condition: Comparison\n"
              "            ColumnRef(0,0)\n"
              "            EQUAL\n"
              "            ColumnRef(0,8)\n"
              "      )\n"
              "      Join condition: Comparison\n"
              "         ColumnRef(0,0)\n"
              "         EQUAL\n"
              "         ColumnRef(0,10)\n"
              "   )\n"
              ")\n");
}

// A derived table's columns are known under its name only.
TEST_F(SqlFromJoins, DerivedTableHasAScopeLevelOfItsName) {
    const Outcome o = Analyse(
        "SELECT d.k, d.code FROM (SELECT code, name AS k FROM tccom001 WHERE status = 1) d");
    ASSERT_EQ(o.state, "") << o.message;
    EXPECT_EQ(o.parsed,
              "VTProject(\n"
              "   VTSelectItem(d.k,NULL,NULL),\n"
              "   VTSelectItem(d.code,NULL,NULL)\n"
              "   Child:\n"
              "      VTMultiJoin(\n"
              "         ForUpdate: False\n"
              "         TableReferences:\n"
              "            PTTable(\n"
              "               Correlation name: d\n"
              "               VTProject(\n"
              "                  VTSelectItem(code,NULL,NULL),\n"
              "                  VTSelectItem(name,\"k\",NULL)\n"
              "                  Child:\n"
              "                     VTFilter(\n"
              "                        SearchCond: \n"
              "                           Comparison(\n"
              "                              ( Identifier(status) )\n"
              "                              =\n"
              "                              ( IntegerConst(1) )\n"
              "                           )\n"
              "                        Child: \n"
              "                           VTMultiJoin(\n"
              "                              ForUpdate: False\n"
              "                              TableReferences:\n"
              "                                 PTTable(\n"
              "                                    IsHidden: False\n"
              "                                    Correlation name: tccom001\n"
              "                                    VTTable(\n"
              "                                       Id: #\n"
              "                                       TableName: tccom001\n"
              "                                       Alias: NULL\n"
              "                                       ForUpdate: False\n"
              "                                       Compnr restrictions: Id: # Restrictions: []\n"
              "                                    )\n"
              "                                 )\n"
              "                           )\n"
              "                     )\n"
              "               )\n"
              "            )\n"
              "      )\n"
              ")\n");
    EXPECT_EQ(o.resolved,
              "VTProject(\n"
              "   Projection:\n"
              "      ColumnRef(0,1),ColumnRef(0,0)\n"
              "   Child:\n"
              "      VTProject(\n"
              "         Projection:\n"
              "            ColumnRef(0,0),ColumnRef(0,1)\n"
              "         Child:\n"
              "            VTFilter(\n"
              "               SearchCond: \n"
              "                  Comparison(\n"
              "                     ( ColumnRef(0,7) )\n"
              "                     =\n"
              "                     ( IntegerConst(1) )\n"
              "                  )\n"
              "               Child: \n"
              "                  VTTable(\n"
              "                     Id: #\n"
              "                     TableName: tccom001\n"
              "                     Alias: NULL\n"
              "                     ForUpdate: False\n"
              "                     Compnr restrictions: Id: # Restrictions: []\n"
              "                  )\n"
              "            )\n"
              "      )\n"
              ")\n");
    EXPECT_EQ(o.rowSources,
              "[#]SQLRSProject(\n"
              "   Projection list: ColumnRef(0,1), ColumnRef(0,0)\n"
              "   Child: [#]SQLRSProject(\n"
              "      Projection list: ColumnRef(0,0), ColumnRef(0,1)\n"
              "      Child: [#]SQLRSFilter(\n"
              "         Filter: Comparison\n"
              "            ColumnRef(0,7)\n"
              "            EQUAL\n"
              "            IntegerConst(Int:1)\n"
              "         Child: [#]SQLRSNetFetch(\n"
              "            TokenString: \"SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom001' "
              "SQLNWTbs2 0 SQLNWTtoken SQLNWTNoIndexHints \"\n"
              "         )\n"
              "      )\n"
              "   )\n"
              ")\n");

    const sqlparse::Failing cases[] = {
        {"SELECT tccom001.code FROM (SELECT code FROM tccom001) d", "42I03",
         "Unknown column 'tccom001.code'", 1},
        {"SELECT d.name FROM (SELECT code FROM tccom001) d", "42I03", "Unknown column 'd.name'", 1},
    };
    sqlparse::ExpectFailures(cases,
                             [](const char *text, int flags) { return Analyse(text, flags); });
}

// In the ansi mode the null-extended side of an outer join reads its table through a derived
// table of the table's name, so that its company-number column can be null.
TEST_F(SqlFromJoins, AnsiOuterJoinWrapsTheNullExtendedSide) {
    const Outcome o = Analyse(
        "SELECT a.code, b.cust FROM tccom001 a LEFT JOIN tccom002 b ON a.code = b.cust", kAnsi);
    ASSERT_EQ(o.state, "") << o.message;
    EXPECT_EQ(o.resolved,
              "VTProject(\n"
              "   Projection:\n"
              "      ColumnRef(0,0),ColumnRef(0,10)\n"
              "   Child:\n"
              "      VTJoin(\n"
              "         JoinType: LEFT OUTER JOIN\n"
              "         LeftChild:\n"
              "            VTTable(\n"
              "               Id: #\n"
              "               TableName: tccom001\n"
              "               Alias: a\n"
              "               ForUpdate: False\n"
              "               Compnr restrictions: Id: # Restrictions: []\n"
              "            )\n"
              "         RightChild:\n"
              "            VTProject(\n"
              "               Projection:\n"
              "                  "
              "ColumnRef(0,0),ColumnRef(0,1),ColumnRef(0,2),ColumnRef(0,3),ColumnRef(0,4),"
              "ColumnRef(0,5),ColumnRef(0,6),b._compnr\n"
              "               Child:\n"
              "                  VTTable(\n"
              "                     Id: #\n"
              "                     TableName: tccom002\n"
              "                     Alias: b\n"
              "                     ForUpdate: False\n"
              "                     Compnr restrictions: Id: # Restrictions: []\n"
              "                  )\n"
              "            )\n"
              "         JoinCond:\n"
              "            Comparison(\n"
              "               ( ColumnRef(0,0) )\n"
              "               =\n"
              "               ( ColumnRef(0,10) )\n"
              "            )\n"
              "      )\n"
              ")\n");
    EXPECT_EQ(
        o.rowSources,
        "[#]SQLRSProject(\n"
        "   Projection list: ColumnRef(0,0), ColumnRef(0,10)\n"
        "   Child: [#]SQLRSJoin(\n"
        "      JoinType: LEFT OUTER JOIN\n"
        "      LeftRS: [#]SQLRSNetFetch(\n"
        "         TokenString: \"SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom001' SQLNWTbs2 0 "
        "SQLNWTtoken SQLNWTNoIndexHints \"\n"
        "      )\n"
        "      RightRS: [#]SQLRSProject(\n"
        "         Projection list: ColumnRef(0,0), ColumnRef(0,1), ColumnRef(0,2), ColumnRef(0,3), "
        "ColumnRef(0,4), ColumnRef(0,5), ColumnRef(0,6), IntegerConst(Int:0)\n"
        "         Child: [#]SQLRSNetFetch(\n"
        "            TokenString: \"SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom002' SQLNWTbs2 "
        "0 SQLNWTtoken SQLNWTNoIndexHints \"\n"
        "         )\n"
        "      )\n"
        "      Join condition: Comparison\n"
        "         ColumnRef(0,0)\n"
        "         EQUAL\n"
        "         ColumnRef(0,10)\n"
        "   )\n"
        ")\n");
}

// A restriction of the WHERE clause on the right table's company_nr leaves no null-extended rows:
// the LEFT join is resolved as INNER, and both tables read company 5.
TEST_F(SqlFromJoins, AnsiLeftJoinRestrictedOnItsRightSideBecomesInner) {
    const Outcome o = Analyse(
        "SELECT a.code FROM tccom001 a LEFT JOIN tccom002 b ON a.code = b.cust "
        "WHERE a.company_nr = 5 AND b.company_nr = 5",
        kAnsi);
    ASSERT_EQ(o.state, "") << o.message;
    EXPECT_EQ(o.resolved,
              "VTProject(\n"
              "   Projection:\n"
              "      ColumnRef(0,0)\n"
              "   Child:\n"
              "      VTJoin(\n"
              "         JoinType: INNER JOIN\n"
              "         LeftChild:\n"
              "            VTTable(\n"
              "               Id: #\n"
              "               TableName: tccom001\n"
              "               Alias: a\n"
              "               ForUpdate: False\n"
              "               Compnr restrictions: Id: # Restrictions: [Integer: 5]\n"
              "            )\n"
              "         RightChild:\n"
              "            VTProject(\n"
              "               Projection:\n"
              "                  "
              "ColumnRef(0,0),ColumnRef(0,1),ColumnRef(0,2),ColumnRef(0,3),ColumnRef(0,4),"
              "ColumnRef(0,5),ColumnRef(0,6),b._compnr\n"
              "               Child:\n"
              "                  VTTable(\n"
              "                     Id: #\n"
              "                     TableName: tccom002\n"
              "                     Alias: b\n"
              "                     ForUpdate: False\n"
              "                     Compnr restrictions: Id: # Restrictions: [Integer: 5]\n"
              "                  )\n"
              "            )\n"
              "         JoinCond:\n"
              "            Comparison(\n"
              "               ( ColumnRef(0,0) )\n"
              "               =\n"
              "               ( ColumnRef(0,10) )\n"
              "            )\n"
              "      )\n"
              ")\n");
    EXPECT_EQ(
        o.rowSources,
        "[#]SQLRSProject(\n"
        "   Projection list: ColumnRef(0,0)\n"
        "   Child: [#]SQLRSJoin(\n"
        "      JoinType: INNER JOIN\n"
        "      LeftRS: [#]SQLRSNetFetch(\n"
        "         TokenString: \"SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom001' SQLNWTbs2 5 "
        "SQLNWTtoken SQLNWTNoIndexHints \"\n"
        "      )\n"
        "      RightRS: [#]SQLRSProject(\n"
        "         Projection list: ColumnRef(0,0), ColumnRef(0,1), ColumnRef(0,2), ColumnRef(0,3), "
        "ColumnRef(0,4), ColumnRef(0,5), ColumnRef(0,6), IntegerConst(Int:5)\n"
        "         Child: [#]SQLRSNetFetch(\n"
        "            TokenString: \"SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom002' SQLNWTbs2 "
        "5 SQLNWTtoken SQLNWTNoIndexHints \"\n"
        "         )\n"
        "      )\n"
        "      Join condition: Comparison\n"
        "         ColumnRef(0,0)\n"
        "         EQUAL\n"
        "         ColumnRef(0,10)\n"
        "   )\n"
        ")\n");
}

TEST_F(SqlFromJoins, CompanyNumberJoinInWhereReadsOneCompanyOfBothTables) {
    const Outcome o = Analyse(
        "SELECT a.code FROM tccom001 a, tccom002 b WHERE a._compnr = b._compnr AND b._compnr = 5");
    ASSERT_EQ(o.state, "") << o.message;
    EXPECT_EQ(o.rowSources,
              "[#]SQLRSProject(\n"
              "   Projection list: ColumnRef(0,0)\n"
              "   Child: [#]SQLRSJoin(\n"
              "      JoinType: INNER JOIN\n"
              "      LeftRS: [#]SQLRSNetFetch(\n"
              "         TokenString: \"SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom001' "
              "SQLNWTbs2 5 SQLNWTtoken SQLNWTNoIndexHints \"\n"
              "      )\n"
              "      RightRS: [#]SQLRSNetFetch(\n"
              "         TokenString: \"SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom002' "
              "SQLNWTbs2 5 SQLNWTtoken SQLNWTNoIndexHints \"\n"
              "      )\n"
              "      Join condition: -- none --\n"
              "   )\n"
              ")\n");
}

}  // namespace
