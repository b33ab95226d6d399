// EXISTS, IN and scalar subqueries from SQL text through analysis: the trees the grammar's actions
// build, name resolution in a scope level of the subquery's own (removed again afterwards), the
// type and array checks with their errors, and the runtime conditions they become.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLPrepareSteps.h"
#include "db/lib/sql/Statement/SQLVTHints.h"
#include "db/lib/sql/VTNode/SQLVTProject.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTNode/SQLVTSelectItem.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTSC/SQLVTSCExists.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCInSubquery.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "sql_grammar_support.h"
#include "sql_vtsc_condition_support.h"
#include "sql_vtsc_support.h"

namespace {

using sqlparse::Outcome;

// Parses `text`; with `analyse` also resolves the names and checks the tree. The printed tree
// (after the last step), or the error.
Outcome Analysed(const std::string &text, bool analyse, int flags = SQL_PARSE_CLEAR_UNREF) {
    Outcome outcome;
    sqlparse::Catching(outcome, [&] {
        SQLParseInfo info;
        std::unique_ptr<SQLVTNode> root(ParseSQLStatement(text.c_str(), flags, &info));
        if (analyse) {
            const SQLPrepareSteps &steps = SQLCurrentPrepareSteps();
            ASSERT_EQ(steps.resolveNames(root.get(), &info, 0, nullptr), root.get());
            steps.checkTree(root.get());
        }
        outcome.tree = sqlparse::MaskIds(sqlparse::Printed(*root));
    });
    return outcome;
}

// The tree with the lines' leading blanks removed.
std::string Flat(const std::string &tree) {
    return std::regex_replace(tree, std::regex("\n *"), "\n");
}

class SqlSubqueryAnalysis : public sqlparse::GrammarTest {};

// What the actions build: EXISTS and IN own their subquery, NOT is a Not over them, a scalar
// subquery is a value; each subquery's hint clause stays with the subquery.
TEST_F(SqlSubqueryAnalysis, TheActionsBuildThePredicatesAndTheScalarSubquery) {
    const struct {
        const char *where;
        const char *part;  // in the flattened tree after parse
    } cases[] = {
        {"EXISTS (SELECT cust FROM tccom002)", "Exists(\nsubquery: "},
        {"NOT EXISTS (SELECT cust FROM tccom002)", "Not(\nExists(\nsubquery: "},
        {"code IN (SELECT cust FROM tccom002)", "InSubquery(\nexpr: Identifier(code)\nsubquery: "},
        {"code NOT IN (SELECT cust FROM tccom002)", "Not(\nInSubquery(\nexpr: Identifier(code)"},
        {"amount > (SELECT MAX(qty[1]) FROM tccom002)", "ScalarSubquery(\n"},
        {"EXISTS (SELECT cust FROM tccom002 HINT FIRST ROWS)", "Exists(\nsubquery: "},
    };
    for (const auto &c : cases) {
        const std::string text = std::string("SELECT code FROM tccom001 WHERE ") + c.where;
        SCOPED_TRACE(text);
        const Outcome parsed = Analysed(text, false);
        ASSERT_EQ(parsed.state, "") << parsed.message;
        EXPECT_NE(Flat(parsed.tree).find(c.part), std::string::npos) << parsed.tree;
        const Outcome checked = Analysed(text, true);
        EXPECT_EQ(checked.state, "") << checked.message;
    }
}

// A subquery's hint clause belongs to the subquery: its index hints go to its tables, its record
// to its node, whose row source carries the hints inside the predicate.
TEST_F(SqlSubqueryAnalysis, ASubquerysHintsStayWithTheSubquery) {
    SQLParseInfo info;
    std::unique_ptr<SQLVTNode> root(ParseSQLStatement(
        "SELECT code FROM tccom001 WHERE EXISTS (SELECT cust FROM tccom002 HINT USE INDEX 2 ON "
        "tccom002 AND FIRST ROWS)",
        SQL_PARSE_CLEAR_UNREF, &info));
    for (int more = info.GetTables().First(); more; more = info.GetTables().Next()) {
        const SQLVTTable *table = *info.GetTables().Current();
        const SQLIndexSpec *spec = table->GetIndexHint();
        SCOPED_TRACE(table->GetTableName());
        if (std::string(table->GetTableName()) == "tccom001") {
            EXPECT_EQ(spec, nullptr);
        } else {
            ASSERT_NE(spec, nullptr);
            EXPECT_EQ(spec->count, 1);
            EXPECT_EQ(spec->numbers[0], 2);
        }
    }
    const SQLPrepareSteps &steps = SQLCurrentPrepareSteps();
    ASSERT_EQ(steps.resolveNames(root.get(), &info, 0, nullptr), root.get());
    steps.checkTree(root.get());
    std::unique_ptr<SQLRowSource> rs(root->CreateRS());
    const std::string printed = sqlparse::Printed(*rs);
    const size_t exists = printed.find("Exists(");
    ASSERT_NE(exists, std::string::npos) << printed;
    EXPECT_EQ(printed.find("SQLRSHints"), printed.find("SQLRSHints", exists)) << printed;
    EXPECT_NE(printed.find("SQLRSHints", exists), std::string::npos) << printed;
}

// Name resolution leaves the scope as deep as it found it, so that names after the predicate
// resolve in the outer query's level again.
TEST_F(SqlSubqueryAnalysis, ResolutionLeavesTheScopeAsDeepAsBefore) {
    auto query = [](const char *column) {
        auto *list = new SQLVTSelectList();
        list->Append(new SQLVTSelectItem(SQLVTSelectItem::kColumn, sqlcond::Ident(column), nullptr,
                                         nullptr));
        auto *q = new SQLVTProject(new SQLVTTable(SQLStrDup("tccom003"), nullptr), list, 0);
        q->lineNumber = 7;
        return q;
    };
    {
        SQLVTSCExists exists(query("note"));
        SQLVTScope scope;
        SQLParseInfo info;
        exists.MapColumnNamesToIds(&scope, &info, 0, nullptr);
        EXPECT_EQ(scope.GetCount(), 0);
    }
    {
        SQLVTSCInSubquery in(new SQLVTSCIntegerConst(1), query("line"));
        SQLVTScope scope;
        SQLParseInfo info;
        in.MapColumnNamesToIds(&scope, &info, 0, nullptr);
        EXPECT_EQ(scope.GetCount(), 0);
    }
    // The same in a statement: after the subqueries, "line" is the outer table's (tccom002 has
    // line as its second column, tccom003 as its second too, but the outer filter reads the outer
    // row, so the statement analyses and builds).
    const Outcome o = Analysed(
        "SELECT cust FROM tccom002 WHERE EXISTS (SELECT note FROM tccom003) AND line IN (SELECT "
        "line FROM tccom003) AND line = 1",
        true);
    EXPECT_EQ(o.state, "") << o.message;
}

// The operand takes the comparison type of its type set and the column's: a parameter compared
// with a REAL column becomes REAL, with a STRING column STRING; the column is not cast.
TEST_F(SqlSubqueryAnalysis, TheOperandTakesTheComparisonType) {
    for (const auto &c : {std::pair<const char *, int>{"amount FROM tccom001", ZSQL_REAL},
                          std::pair<const char *, int>{"cust FROM tccom002", ZSQL_STRING}}) {
        const std::string text =
            std::string("SELECT cust FROM tccom002 WHERE :p IN (SELECT ") + c.first + ")";
        SCOPED_TRACE(text);
        SQLParseInfo info;
        std::unique_ptr<SQLVTNode> root(
            ParseSQLStatement(text.c_str(), SQL_PARSE_CLEAR_UNREF, &info));
        const SQLPrepareSteps &steps = SQLCurrentPrepareSteps();
        ASSERT_EQ(steps.resolveNames(root.get(), &info, 0, nullptr), root.get());
        steps.checkTree(root.get());
        SQLParameter *p = info.GetNamedParameter(SQLStrDup("p"));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetType(), c.second);
    }
}

TEST_F(SqlSubqueryAnalysis, ErrorsWithTheirTextsAndLines) {
    const sqlparse::Failing cases[] = {
        {"SELECT code FROM tccom001 WHERE code IN (\nSELECT cust, line FROM tccom002)", "42I25",
         "Select clause of subquery in IN predicate contains more than 1 item", 2},
        {"SELECT code FROM tccom001 WHERE\n{code, name} IN (SELECT cust FROM tccom002)", "42I26",
         "Combined expression in IN predicate", 2},
        {"SELECT cust FROM tccom002 WHERE\nordln IN (SELECT line FROM tccom003)", "42I26",
         "Combined expression in IN predicate", 2},
        {"SELECT code FROM tccom001 WHERE\ncreated IN (SELECT cust FROM tccom002)", "42T04",
         "Incompatible types for IN operator", 2},
        {"SELECT code FROM tccom001 WHERE\nnums IN (SELECT line FROM tccom002)", "42I48",
         "Cannot compare array values with non-array values or array values of different depth", 2},
        {"SELECT SUM(CASE WHEN EXISTS (\nSELECT cust FROM tccom002) THEN 1 ELSE 0 END) FROM "
         "tccom001",
         "42I90", "Subquery used in set function specification", 2},
        {"SELECT SUM(CASE WHEN amount IN (\nSELECT qty[1] FROM tccom002) THEN 1 ELSE 0 END) FROM "
         "tccom001",
         "42I90", "Subquery used in set function specification", 2},
        {"SELECT code FROM tccom001 WHERE code IN (SELECT FOR UPDATE cust FROM tccom002)", "42I56",
         "Subquery table selected for update", 1},
    };
    sqlparse::ExpectFailures(cases, [](const char *text, int) { return Analysed(text, true); });
}

// The nesting limit holds for subqueries that build trees: nine levels inside the statement's
// query analyse, a tenth fails at its line.
TEST_F(SqlSubqueryAnalysis, NineNestedSubqueriesAnalyseAndATenthFails) {
    auto nested = [](int levels) {
        std::string text = "SELECT code FROM tccom001 WHERE code IN (";
        for (int i = 1; i < levels; ++i) text += "\nSELECT code FROM tccom001 WHERE code IN (";
        return text + "\nSELECT cust FROM tccom002" + std::string(levels, ')');
    };
    EXPECT_EQ(Analysed(nested(9), true).state, "");
    sqlparse::ExpectFailure(Analysed(nested(10), true), "42I58",
                            "Statement exceeds maximum number of subqueries: 9", 11);
}

}  // namespace

namespace {

// An INTEGER column IN a subquery over a REAL column is compared as REAL: the column reference
// takes REAL as it is (a column's cast to REAL is itself, the values unify when compared), and
// the subquery's column stays as it is.
TEST_F(SqlSubqueryAnalysis, AnIntegerColumnInARealSubqueryIsComparedAsItIs) {
    const Outcome o =
        Analysed("SELECT cust FROM tccom002 WHERE line IN (SELECT amount FROM tccom001)", true);
    ASSERT_EQ(o.state, "") << o.message;
    EXPECT_NE(Flat(o.tree).find("InSubquery(\nexpr: ColumnRef(0,1)\nsubquery: VTProject(\n"
                                "Projection:\nColumnRef(0,6)\n"),
              std::string::npos)
        << o.tree;
}

}  // namespace
