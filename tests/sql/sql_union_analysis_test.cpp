// UNION and UNION ALL, AS PREPARED SET, SUBHINT and company-number IN lists from the grammar's
// actions through name resolution and the check to their row-source trees: the union's result
// column rule, its errors, the operands' name-resolution flags, the prepared-set and
// multi-company nodes, and the hints of each query specification.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLPrepareSteps.h"
#include "db/lib/sql/Statement/SQLRSLookupColDescsVisitor.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/VTNode/SQLVTUnion.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "sql_analysis_support.h"
#include "sql_grammar_support.h"
#include "sql_tree_support.h"

namespace {

constexpr int kAnsi = SQL_PARSE_ANSI;

struct Outcome : sqlparse::Outcome {
    std::string parsed;    // the tree after parse
    std::string resolved;  // the tree after name resolution
    std::string rowSources;
    std::string optimized;                     // the row-source dump after Optimize
    std::vector<SQLColumnDescriptor> columns;  // the result columns after the check
    int targets = -1;                          // the select targets recorded
};

using sqlanalysis::Plain;

// Prepares `text` as a statement does (parse, name resolution with the statement's flags, the
// parse info's company-number checks, the check pass) and builds its row sources.
Outcome Analyse(const std::string &text, int mode = 0) {
    SQLParseInfo info;
    Outcome o;
    sqlparse::Catching(o, [&] {
        std::unique_ptr<SQLVTNode> root(ParseSQLStatement(text.c_str(), mode, &info));
        o.parsed = Plain(sqlparse::Printed(*root));
        const SQLPrepareSteps &steps = SQLCurrentPrepareSteps();
        const int flags = 0x1 | 0x200 | (mode & kAnsi);
        SQLVTNode *resolved = steps.resolveNames(root.get(), &info, flags, nullptr);
        root.release();
        root.reset(resolved);
        info.CheckCompnrRestrictions();
        if (mode & kAnsi) info.CheckAnsiCompnrRestrictions();
        o.resolved = Plain(sqlparse::Printed(*root));
        steps.checkTree(root.get());
        for (int i = 0; i < root->GetNumCols(); ++i)
            o.columns.push_back(*root->GetColumnDescriptor(i));
        const SQLSelectTargetArray *targets = info.GetSelectTargets().Ptr();
        o.targets = targets != nullptr ? targets->Count() : 0;
        std::unique_ptr<SQLRowSource> rs(root->CreateRS());
        SQLRSLookupColDescsVisitor lookup;
        rs->Accept(&lookup);
        o.rowSources = Plain(sqlparse::Printed(*rs));
        SQLRowSource *optimized = rs.release()->Optimize();
        rs.reset(optimized);
        o.optimized = Plain(sqlparse::Printed(*rs));
    });
    return o;
}

class SqlUnionAnalysis : public sqlparse::GrammarTest {};

// The result column of each position: the type table, the depth rule, the name, the length (as
// unsigned numbers, so an unknown -1 wins), multibyte, kind, nullability and depth.
TEST(SqlUnionColumn, TypeTableAndAttributes) {
    using D = SQLColumnDescriptor;
    struct Case {
        D left, right;
        int type;           // expected type, or 0 for an error
        const char *state;  // the error's SQLSTATE
    };
    const Case cases[] = {
        {D("a", ZSQL_INTEGER, 4, 0, 1, 1, 1), D("a", ZSQL_INTEGER, 4, 0, 1, 1, 1), ZSQL_INTEGER,
         ""},
        {D("a", ZSQL_INTEGER, 4, 0, 1, 1, 1), D("b", ZSQL_REAL, 8, 0, 1, 1, 1), ZSQL_REAL, ""},
        {D("a", ZSQL_REAL, 8, 0, 1, 1, 1), D("b", ZSQL_INTEGER, 4, 0, 1, 1, 1), ZSQL_REAL, ""},
        {D("a", ZSQL_STRING, 3, 0, 1, 1, 1), D("b", ZSQL_ML_STRING, 10, 0, 1, 1, 3), ZSQL_ML_STRING,
         ""},
        {D("a", ZSQL_ML_STRING, 10, 0, 1, 1, 3), D("b", ZSQL_STRING, 3, 0, 1, 1, 1), ZSQL_ML_STRING,
         ""},
        // A string array with a multi-language column: its depth does not fit.
        {D("a", ZSQL_STRING, 3, 0, 1, 1, 2), D("b", ZSQL_ML_STRING, 10, 0, 1, 1, 3), 0, "42T22"},
        {D("a", ZSQL_INTEGER, 4, 0, 1, 1, 3), D("b", ZSQL_INTEGER, 4, 0, 1, 1, 1), 0, "42T22"},
        {D("a", ZSQL_STRING, 3, 0, 1, 1, 1), D("b", ZSQL_DATE, 4, 0, 1, 1, 1), 0, "42T21"},
        {D("a", ZSQL_INTEGER, 4, 0, 1, 1, 1), D("b", ZSQL_STRING, 4, 0, 1, 1, 1), 0, "42T21"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.left.GetType()) + " with " +
                     std::to_string(c.right.GetType()));
        try {
            const D d = SQLVTUnionColumn(c.left, c.right, 2, 7);
            EXPECT_EQ(d.GetType(), c.type);
            EXPECT_STREQ(c.state, "");
        } catch (const SQLExSyntaxError &e) {
            EXPECT_EQ(c.type, 0);
            EXPECT_STREQ(e.SqlState(), c.state);
            EXPECT_EQ(e.Position(), 7);
            EXPECT_EQ(std::string(e.MessageText().Text()),
                      std::string(c.state) == "42T21"
                          ? "Incompatible types for UNION column 2"
                          : "Incompatible array depth for UNION column 2");
        }
    }
    // Equal names stay, others give a nameless column; -1 wins the length; multibyte when either
    // is; the larger kind; nullable wins over unknown, unknown over not nullable; the left depth.
    const D named = SQLVTUnionColumn(D("x", ZSQL_STRING, 3, 0, 1, 1, 1),
                                     D("x", ZSQL_STRING, -1, 1, 3, 4, 1), 1, 1);
    EXPECT_STREQ(named.GetName(), "x");
    EXPECT_EQ(named.GetLength(), -1);
    EXPECT_EQ(named.IsMultibyte(), 1);
    EXPECT_EQ(named.GetKind(), 3);
    EXPECT_EQ(named.GetNullability(), 4);
    const D nameless = SQLVTUnionColumn(D("x", ZSQL_STRING, 10, 0, 2, 2, 1),
                                        D("y", ZSQL_STRING, 3, 0, 1, 4, 1), 1, 1);
    EXPECT_STREQ(nameless.GetName(), "");
    EXPECT_EQ(nameless.GetLength(), 10);
    EXPECT_EQ(nameless.GetNullability(), 2);
    EXPECT_EQ(SQLVTUnionColumn(D("m", ZSQL_ML_STRING, 10, 0, 1, 1, 3),
                               D("s", ZSQL_STRING, 3, 0, 1, 1, 1), 1, 1)
                  .GetDepth(),
              3);
}

// Both operands are resolved in scopes of their own; the union's column level is what an ORDER
// BY above it sees (a number, since the names differ); the row sources follow the tree.
TEST_F(SqlUnionAnalysis, UnionOfTwoQueriesUnderAnOrderBy) {
    const Outcome o =
        Analyse("SELECT code FROM tccom001 UNION SELECT name FROM tccom001 ORDER BY 1", kAnsi);
    ASSERT_EQ(o.state, "") << o.message;
    const char *table =
        "                  VTTable(\n"
        "                     Id: #\n"
        "                     TableName: tccom001\n"
        "                     Alias: NULL\n"
        "                     ForUpdate: False\n"
        "                     Compnr restrictions: Id: # Restrictions: []\n"
        "                  )\n";
    EXPECT_EQ(o.resolved, std::string("VTSort(\n"
                                      "   SortSpecs:\n"
                                      "      SortSpec(0, ASCENDING)\n"
                                      "   Child:\n"
                                      "      VTUnion(\n"
                                      "         All: 0\n"
                                      "         LeftChild:\n"
                                      "            VTProject(\n"
                                      "               Projection:\n"
                                      "                  ColumnRef(0,0)\n"
                                      "               Child:\n") +
                              table +
                              "            )\n"
                              "         RightChild:\n"
                              "            VTProject(\n"
                              "               Projection:\n"
                              "                  ColumnRef(0,1)\n"
                              "               Child:\n" +
                              table +
                              "            )\n"
                              "      )\n"
                              ")\n");
    const char *fetch =
        "         Child: [#]SQLRSNetFetch(\n"
        "            TokenString: \"SQLNWTtoken SQLNWTRSTable SQLNWTmemory 8 'tccom001' "
        "SQLNWTbs2 0 SQLNWTtoken SQLNWTNoIndexHints \"\n"
        "         )\n";
    EXPECT_EQ(o.rowSources, std::string("[#]SQLRSSort(\n"
                                        "   SortSpec(0,ASCENDING)\n"
                                        "   Sorts NULLs after data: True\n"
                                        "   Child: [#]SQLRSUnion (\n"
                                        "      All: False\n"
                                        "      Merge sort: False\n"
                                        "      Prepares result: False\n"
                                        "      LeftRS: [#]SQLRSProject(\n"
                                        "         Projection list: ColumnRef(0,0)\n") +
                                fetch +
                                "      )\n"
                                "      RightRS: [#]SQLRSProject(\n"
                                "         Projection list: ColumnRef(0,1)\n" +
                                fetch +
                                "      )\n"
                                "   )\n"
                                ")\n");
    // Both inputs on one driver: the optimiser hands the union and the sort to it.
    EXPECT_EQ(o.optimized.find("SQLRSUnion"), std::string::npos) << o.optimized;
    EXPECT_NE(o.optimized.find("SQLNWTRSSort SQLNWTbs2 1 SQLNWTbs2 0 SQLNWTbs2 -1 SQLNWTtoken "
                               "SQLNWTAscending SQLNWTtoken SQLNWTRSUnion SQLNWTbs2 0"),
              std::string::npos)
        << o.optimized;
}

TEST_F(SqlUnionAnalysis, Errors) {
    const sqlparse::Failing cases[] = {
        {"SELECT code FROM tccom001\nUNION SELECT code, name FROM tccom001", "42I71",
         "Queries in UNION have different number of result columns", 1},
        {"SELECT code FROM tccom001 UNION SELECT code FROM tccom001 UNION\nSELECT created FROM "
         "tccom001",
         "42T21", "Incompatible types for UNION column 1", 1},
        {"SELECT code, nums FROM tccom001 UNION ALL SELECT cust, line FROM tccom002", "42T22",
         "Incompatible array depth for UNION column 2", 1},
        {"SELECT code FROM tccom001 UNION SELECT code FROM tccom001 HINT USE INDEX 1 ON\ntccom001",
         "42I76", "Index hint specified on UNION query", 2},
        // The select targets are the left operand's: the right one may not name any.
        {"SELECT code FROM tccom001 UNION SELECT name :b FROM tccom001", "42I73",
         "Unexpected select target 'b'", 1},
        {"SELECT a FROM tccom001 UNION\nSELECT FOR UPDATE a FROM tccom001", "42I72",
         "A query in a UNION cannot be a FOR UPDATE query", 2},
        // A table that the missing FROM clause takes from the select list has its restrictions
        // checked as a named table's are.
        {"SELECT t.code FROM tccom001 t WHERE t._compnr = 1 AND t._compnr = 2", "42I89",
         "Conflict or unsupported combination in compnr restrictions on table 't'", -2},
        {"SELECT tccom001.code WHERE tccom001._compnr = 1 AND tccom001._compnr = 2", "42I89",
         "Conflict or unsupported combination in compnr restrictions on table 'tccom001'", -2,
         SQL_PARSE_FROM_OPTIONAL},
    };
    sqlparse::ExpectFailures(cases,
                             [](const char *text, int flags) { return Analyse(text, flags); });
}

// UNION ALL delivers a multi-language column whole (STRING with it is multi-language); UNION
// compares rows and takes it in the data language on both sides, which makes the column a STRING.
// The statement's select targets come from the left operand. A text united with a whole
// multi-language value stays in the library (the driver unites values of one type, or numbers).
TEST_F(SqlUnionAnalysis, OperandFlags) {
    struct Case {
        const char *text;
        int type;
        bool oneLanguage;  // the right operand reads descr through MLOneLang
        bool local;        // the optimised tree keeps the union
        int depth;         // the column's (a multi-language one's: its languages)
    };
    const Case cases[] = {
        {"SELECT name :n FROM tccom001 UNION ALL SELECT descr FROM tccom001", ZSQL_ML_STRING, false,
         true, 3},
        {"SELECT name :n FROM tccom001 UNION SELECT descr FROM tccom001", ZSQL_STRING, true, false,
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const Outcome o = Analyse(c.text);
        ASSERT_EQ(o.state, "") << o.message;
        ASSERT_EQ(o.columns.size(), 1u);
        EXPECT_EQ(o.columns[0].GetType(), c.type);
        EXPECT_EQ(o.columns[0].GetDepth(), c.depth);
        EXPECT_EQ(o.resolved.find("MLOneLang(") != std::string::npos, c.oneLanguage) << o.resolved;
        EXPECT_EQ(o.targets, 1);
        EXPECT_EQ(o.optimized.find("SQLRSUnion") != std::string::npos, c.local) << o.optimized;
    }
}

// A company-number IN list: one query per listed company, each once, in list order, chained by
// UNION ALL; one company builds no union.
TEST_F(SqlUnionAnalysis, CompanyListRunsTheQueryOncePerCompany) {
    const Outcome o =
        Analyse("SELECT code FROM tccom001 WHERE company_nr IN (3, 1, 3) AND code > 'a'", kAnsi);
    ASSERT_EQ(o.state, "") << o.message;
    const std::string parsed = std::regex_replace(o.parsed, std::regex("id=[0-9]+"), "id=#");
    EXPECT_NE(parsed.find("VTProject(\n"
                          "   VTSelectItem(code,NULL,NULL)\n"
                          "   Child:\n"
                          "      VTMultiCompnrUnion(\n"
                          "         CompnrParam: Parameter(id=#,<Undefined>,ZSQL_INTEGER)\n"
                          "         CompnrList: 3 1 \n"
                          "         Child: \n"
                          "            VTProject(\n"
                          "               VTSelectItem(*,NULL,NULL)\n"
                          "               Child:\n"
                          "                  VTFilter(\n"),
              std::string::npos)
        << parsed;
    // Company 3's query is the left input, company 1's the right one.
    const std::regex shape(
        "SQLRSProject\\(\\n   Projection list: ColumnRef\\(0,0\\)\\n   Child: \\[#\\]SQLRSUnion "
        "\\(\\n      All: True\\n[\\s\\S]*'tccom001' SQLNWTbs2 3[\\s\\S]*'tccom001' SQLNWTbs2 1 ");
    EXPECT_TRUE(std::regex_search(o.rowSources, shape)) << o.rowSources;

    const Outcome one = Analyse("SELECT code FROM tccom001 WHERE company_nr IN (5, 5)", kAnsi);
    ASSERT_EQ(one.state, "") << one.message;
    EXPECT_NE(one.parsed.find("CompnrList: 5 \n"), std::string::npos) << one.parsed;
    EXPECT_EQ(one.rowSources.find("SQLRSUnion"), std::string::npos) << one.rowSources;
    EXPECT_NE(one.rowSources.find("'tccom001' SQLNWTbs2 5 "), std::string::npos);
}

// AS PREPARED SET stands above the ORDER BY and below the clear/unref node; a fetch of a driver
// that prepares sets takes it over and the prepared row set disappears.
TEST_F(SqlUnionAnalysis, PreparedSetStandsBetweenSortAndClearUnref) {
    const Outcome o = Analyse("SELECT code FROM tccom001 ORDER BY code AS PREPARED SET", 0x04);
    ASSERT_EQ(o.state, "") << o.message;
    EXPECT_EQ(o.columns.size(), 1u);
    EXPECT_NE(o.resolved.find("VTClearUnref(\n   Child:\n      VTPrepare(\n         Child:\n"
                              "            VTSort("),
              std::string::npos)
        << o.resolved;
    EXPECT_NE(o.rowSources.find("[#]SQLRSPrepare(\n         Child: [#]SQLRSSort("),
              std::string::npos)
        << o.rowSources;
    EXPECT_EQ(o.optimized.find("SQLRSPrepare"), std::string::npos) << o.optimized;
    EXPECT_NE(
        o.optimized.find("TokenString: \"SQLNWTtoken SQLNWTRSPrepare SQLNWTtoken SQLNWTRSSort "),
        std::string::npos)
        << o.optimized;
}

// The hints of each query specification go to its own part of the fetch; no hints node is left.
TEST_F(SqlUnionAnalysis, SubhintsReachTheFetchOfTheirOwnQuery) {
    const Outcome o = Analyse(
        "SELECT code FROM tccom001 SUBHINT ORDERED UNION SELECT name FROM tccom001 SUBHINT ARRAY "
        "SIZE 5");
    ASSERT_EQ(o.state, "") << o.message;
    EXPECT_NE(o.rowSources.find("LeftRS: [#]SQLRSHints(\n      Hints: SQLHints(\n"
                                "         Ordered\n"),
              std::string::npos)
        << o.rowSources;
    EXPECT_EQ(o.optimized.find("SQLRSHints"), std::string::npos) << o.optimized;
    EXPECT_NE(o.optimized.find("SQLNWTRSUnion SQLNWTbs2 0 SQLNWTtoken SQLNWTRSHints SQLNWTtoken "
                               "SQLNWTHintsOrdered SQLNWTtoken SQLNWTTerminator SQLNWTtoken "
                               "SQLNWTRSProject"),
              std::string::npos)
        << o.optimized;
    EXPECT_NE(o.optimized.find("SQLNWTNoIndexHints SQLNWTtoken SQLNWTRSHints SQLNWTtoken "
                               "SQLNWTHintsArrayFetchingSize SQLNWTbs4 5 SQLNWTtoken "
                               "SQLNWTTerminator SQLNWTtoken SQLNWTRSProject"),
              std::string::npos)
        << o.optimized;
}

}  // namespace
