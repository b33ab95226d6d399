// The retry filter of ORDER BY ... WITH RETRY over the sample tables: the grammar's retry mode,
// the retry condition the projection builds below itself (its comparisons per key, direction and
// mode, a multi-language key read in the data language), the refusals of keys that are no plain
// column and of a UNION, and the row sources: the filter is there only while the retry variant is
// built.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <string>

#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLPrepareSteps.h"
#include "db/lib/sql/Statement/SQLRetrySpec.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/VTNode/SQLVTRetryFilter.h"
#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"
#include "sql_allocation_sweep.h"
#include "sql_grammar_support.h"
#include "sql_tree_support.h"
#include "support/counting_new.h"

namespace {

constexpr int kTopLevel = 0x1;
constexpr int kWholeML = 0x200;

// A statement parsed, resolved and checked: its tree and parse info, or the error.
struct Analysed {
    SQLParseInfo info;
    std::unique_ptr<SQLVTNode> root;
    sqlparse::Outcome outcome;

    // The retry filter's trace, or "<none>".
    std::string Filter() {
        SQLVTNode *filter = info.GetRetryFilter();
        return filter != nullptr ? sqlparse::Printed(*filter) : "<none>";
    }
    // The retry condition's trace, or "<none>".
    std::string Condition() {
        auto *filter = dynamic_cast<SQLVTRetryFilter *>(info.GetRetryFilter());
        if (filter == nullptr || filter->GetCondition() == nullptr) return "<none>";
        return sqlparse::Printed(*filter->GetCondition());
    }
    // The row-source tree built with the retry switch at `activated`.
    std::string RowSources(int activated) {
        info.retrySwitch.activated = activated;
        std::unique_ptr<SQLRowSource> rs(root->CreateRS());
        return sqlparse::Printed(*rs);
    }
};

// Parses `text` under `parseFlags` (and clear/unref on top, as the statement interface asks),
// resolves its names with `flags` and checks the tree.
std::unique_ptr<Analysed> Analyse(const std::string &text, int flags = kTopLevel,
                                  int parseFlags = 0) {
    auto a = std::make_unique<Analysed>();
    sqlparse::Catching(a->outcome, [&] {
        a->root.reset(
            ParseSQLStatement(text.c_str(), SQL_PARSE_CLEAR_UNREF | parseFlags, &a->info));
        const SQLPrepareSteps &steps = SQLCurrentPrepareSteps();
        SQLVTNode *resolved = steps.resolveNames(a->root.get(), &a->info, flags, nullptr);
        if (resolved != a->root.get()) {
            a->root.release();
            a->root.reset(resolved);
        }
        steps.checkTree(a->root.get());
    });
    return a;
}

// `trace` on one line, each parameter reference written p1, p2 ... in the order its parameter
// first appears (parameter ids are drawn process-wide).
std::string Compact(const std::string &trace) {
    std::string text = std::regex_replace(trace, std::regex("\n *"), "");
    std::map<std::string, std::string> names;
    std::string out;
    const std::regex reference("ParameterRef\\(Parameter\\(id=([0-9]+),[^)]*\\)\\)");
    auto from = text.cbegin();
    for (std::sregex_iterator i(text.begin(), text.end(), reference), end; i != end; ++i) {
        out.append(from, (*i)[0].first);
        auto [at, added] = names.emplace((*i)[1].str(), "");
        if (added) at->second = "p" + std::to_string(names.size());
        out += at->second;
        from = (*i)[0].second;
    }
    out.append(from, text.cend());
    return out;
}

// The class names of a row-source tree's trace, in print order.
std::string Shape(const std::string &trace) {
    std::string out;
    static const std::regex node("\\[[0-9]+\\](SQLRS[A-Za-z]+) ?\\(");
    for (std::sregex_iterator i(trace.begin(), trace.end(), node), end; i != end; ++i)
        out += (out.empty() ? "" : " ") + (*i)[1].str();
    return out;
}

class SqlRetryFilter : public sqlparse::GrammarTest {};

}  // namespace

// The whole trace of the filter for two ascending keys: code > p1 OR (code = p1 AND name > p2),
// over the table the projection read from.
TEST_F(SqlRetryFilter, TheFilterOfTwoAscendingKeysSitsBelowTheProjection) {
    auto a = Analyse("SELECT code, name FROM tccom001 ORDER BY code ASC, name ASC WITH RETRY");
    ASSERT_EQ(a->outcome.state, "") << a->outcome.message;
    EXPECT_EQ(a->info.GetRetryMode(), 1);
    const std::string printed = sqlparse::WithoutSchemaLines(sqlparse::MaskIds(a->Filter()));
    EXPECT_EQ(
        std::regex_replace(printed, std::regex("id=[0-9]+"), "id=#"),
        "VTRetryFilter(\n"
        "   Filter is deactivated\n"
        "   SearchCond: \n"
        "      Or(\n"
        "         Comparison(\n"
        "            ( ColumnRef(0,0) )\n"
        "            >\n"
        "            ( ParameterRef(Parameter(id=#,<Undefined>,ZSQL_STRING,strLength=0)) )\n"
        "         )\n"
        "         , And(\n"
        "            Comparison(\n"
        "               ( ColumnRef(0,0) )\n"
        "               =\n"
        "               ( ParameterRef(Parameter(id=#,<Undefined>,ZSQL_STRING,strLength=0)) )\n"
        "            )\n"
        "            , Comparison(\n"
        "               ( ColumnRef(0,1) )\n"
        "               >\n"
        "               ( ParameterRef(Parameter(id=#,<Undefined>,ZSQL_STRING,strLength=0)) )\n"
        "            )\n"
        "            \n"
        "         )\n"
        "         \n"
        "      )\n"
        "   Child: \n"
        "      VTTable(\n"
        "         Id: #\n"
        "         TableName: tccom001\n"
        "         Alias: NULL\n"
        "         ForUpdate: False\n"
        "         Compnr restrictions: Id: # Restrictions: []\n"
        "         Schema: Schema(\n"
        "         )\n"
        "      )\n"
        ")\n");
    // The comparisons of a key share its parameter; each key has its own.
    EXPECT_EQ(
        Compact(a->Condition()),
        "Or(Comparison(( ColumnRef(0,0) )>( p1 )), And(Comparison(( ColumnRef(0,0) )=( p1 )), "
        "Comparison(( ColumnRef(0,1) )>( p2 ))))");
}

// One comparison per key and, before the last key, an equality that hands on to the next: the
// direction of each key picks > or <, mode 2 makes only the last comparison inclusive, and each
// key is the projection's child column that the sort's output column delivers.
TEST_F(SqlRetryFilter, TheConditionFollowsTheKeysTheirDirectionsAndTheMode) {
    const struct {
        const char *orderBy;
        int mode;
        const char *condition;
    } cases[] = {
        {"ORDER BY code WITH RETRY", 1, "Comparison(( ColumnRef(0,0) )>( p1 ))"},
        {"ORDER BY code DESC WITH RETRY", 1, "Comparison(( ColumnRef(0,0) )<( p1 ))"},
        {"ORDER BY code WITH RETRY REPEAT LAST ROW", 2, "Comparison(( ColumnRef(0,0) )>=( p1 ))"},
        {"ORDER BY code DESC WITH RETRY REPEAT LAST ROW", 2,
         "Comparison(( ColumnRef(0,0) )<=( p1 ))"},
        {"ORDER BY code, name WITH RETRY REPEAT LAST ROW", 2,
         "Or(Comparison(( ColumnRef(0,0) )>( p1 )), And(Comparison(( ColumnRef(0,0) )=( p1 )), "
         "Comparison(( ColumnRef(0,1) )>=( p2 ))))"},
        // k1 ascending, k2 descending: k1 > p1 OR (k1 = p1 AND k2 < p2).
        {"ORDER BY code, name DESC WITH RETRY", 1,
         "Or(Comparison(( ColumnRef(0,0) )>( p1 )), And(Comparison(( ColumnRef(0,0) )=( p1 )), "
         "Comparison(( ColumnRef(0,1) )<( p2 ))))"},
        {"ORDER BY name DESC, code WITH RETRY REPEAT LAST ROW", 2,
         "Or(Comparison(( ColumnRef(0,1) )<( p1 )), And(Comparison(( ColumnRef(0,1) )=( p1 )), "
         "Comparison(( ColumnRef(0,0) )>=( p2 ))))"},
        // Three keys nest: the strict comparison of the middle key is inside the first AND.
        {"ORDER BY amount, name, code WITH RETRY", 1,
         "Or(Comparison(( ColumnRef(0,6) )>( p1 )), And(Comparison(( ColumnRef(0,6) )=( p1 )), "
         "Or(Comparison(( ColumnRef(0,1) )>( p2 )), And(Comparison(( ColumnRef(0,1) )=( p2 )), "
         "Comparison(( ColumnRef(0,0) )>( p3 ))))))"},
        // Keys by number over a select list in another order than the table's.
        {"ORDER BY 3 DESC, 1 WITH RETRY", 1,
         "Or(Comparison(( ColumnRef(0,4) )<( p1 )), And(Comparison(( ColumnRef(0,4) )=( p1 )), "
         "Comparison(( ColumnRef(0,1) )>( p2 ))))"},
        // A combined column whose parts are all selected is a key per part (name, code).
        {"ORDER BY tccom001._index2 WITH RETRY", 1,
         "Or(Comparison(( ColumnRef(0,1) )>( p1 )), And(Comparison(( ColumnRef(0,1) )=( p1 )), "
         "Comparison(( ColumnRef(0,0) )>( p2 ))))"},
    };
    for (const auto &c : cases) {
        const std::string text =
            std::string("SELECT name, code, created, amount FROM tccom001 ") + c.orderBy;
        SCOPED_TRACE(text);
        auto a = Analyse(text);
        ASSERT_EQ(a->outcome.state, "") << a->outcome.message;
        EXPECT_EQ(a->info.GetRetryMode(), c.mode);
        EXPECT_EQ(Compact(a->Condition()), c.condition);
    }
    // Without a RETRY clause there is no retry data at all.
    auto plain = Analyse("SELECT code FROM tccom001 ORDER BY code");
    ASSERT_EQ(plain->outcome.state, "") << plain->outcome.message;
    EXPECT_EQ(plain->info.GetRetrySpecs(), nullptr);
    EXPECT_EQ(plain->info.GetRetryFilter(), nullptr);
    EXPECT_EQ(plain->info.GetRetryMode(), 0);
}

// A multi-language key delivered whole is compared in the statement's data language; where the
// select list reads it in the data language already (the statement interface's mode) it is an
// expression, which a RETRY clause refuses.
TEST_F(SqlRetryFilter, AMultiLanguageKeyIsComparedInTheDataLanguage) {
    auto a =
        Analyse("SELECT code, descr FROM tccom001 ORDER BY descr WITH RETRY", kTopLevel | kWholeML);
    ASSERT_EQ(a->outcome.state, "") << a->outcome.message;
    EXPECT_EQ(a->info.dataLanguageUsed, 1);
    const int language = a->info.GetDataLanguageParameter()->GetId();
    std::string condition = a->Condition();
    condition = std::regex_replace(
        condition, std::regex("Parameter\\(id=" + std::to_string(language) + ","), "Language(");
    EXPECT_EQ(Compact(condition),
              "Comparison(( MLOneLang(ParameterRef(Language(<Undefined>,ZSQL_INTEGER)),"
              "ColumnRef(0,3)) )>( p1 ))");

    auto read = Analyse("SELECT code, descr FROM tccom001 ORDER BY descr WITH RETRY");
    EXPECT_EQ(read->outcome.state, "42I75");
    EXPECT_EQ(read->outcome.message,
              "RETRY clause cannot be used in an ORDER BY clause that references a generic value "
              "expression");
}

TEST_F(SqlRetryFilter, KeysThatAreNoPlainColumnAndUnionsAreRefused) {
    const sqlparse::Failing cases[] = {
        {"SELECT code, _compnr FROM tccom001 ORDER BY 2 WITH RETRY", "42I75",
         "RETRY clause cannot be used in an ORDER BY clause that references a _compnr", 0},
        {"SELECT code, _compnr FROM tccom001 ORDER BY code, _compnr WITH RETRY", "42I75",
         "RETRY clause cannot be used in an ORDER BY clause that references a _compnr", 0},
        {"SELECT amount + 1 FROM tccom001 ORDER BY 1 WITH RETRY", "42I75",
         "RETRY clause cannot be used in an ORDER BY clause that references a generic value "
         "expression",
         0},
        {"SELECT code FROM tccom001 UNION SELECT cust FROM tccom003 ORDER BY 1 WITH RETRY", "42I74",
         "A RETRY clause cannot be used in a UNION query", 0},
        {"SELECT name, COUNT(*) FROM tccom001 GROUP BY name ORDER BY 1 WITH RETRY", "42I83",
         "RETRY clause not allowed in grouped query", 0},
    };
    for (const sqlparse::Failing &c : cases) {
        SCOPED_TRACE(c.text);
        auto a = Analyse(c.text);
        sqlparse::ExpectFailure(a->outcome, c.state, c.message, c.line);
        // The projection keeps its child: no filter went into the tree.
        EXPECT_EQ(a->info.GetRetryFilter(), nullptr);
    }
}

// The row-source tree has a filter between the projection and the fetch only when it is built
// for a retry; the logical filter stays and reports which variant is being built.
TEST_F(SqlRetryFilter, OnlyTheRetryVariantOfTheTreeFilters) {
    auto a = Analyse("SELECT name, code FROM tccom001 ORDER BY 2 DESC WITH RETRY");
    ASSERT_EQ(a->outcome.state, "") << a->outcome.message;
    const std::string normal = a->RowSources(0);
    EXPECT_EQ(Shape(normal), "SQLRSClearUnref SQLRSSort SQLRSProject SQLRSNetFetch");
    EXPECT_EQ(normal.find("Filter:"), std::string::npos) << normal;
    EXPECT_NE(a->Filter().find("Filter is deactivated"), std::string::npos);

    const std::string retry = a->RowSources(1);
    EXPECT_EQ(Shape(retry), "SQLRSClearUnref SQLRSSort SQLRSProject SQLRSFilter SQLRSNetFetch");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(retry, m, std::regex("Filter: ([\\s\\S]*?)Child:")));
    EXPECT_EQ(Compact(m[1]), "ComparisonColumnRef(0,0)LESS_THANp1");
    EXPECT_NE(a->Filter().find("Filter is activated"), std::string::npos);
    // And back: a normal run after a retry builds the tree without the filter again.
    EXPECT_EQ(Shape(a->RowSources(0)), "SQLRSClearUnref SQLRSSort SQLRSProject SQLRSNetFetch");
}

// With an allocation failure at each allocation in turn, analysing a statement with a RETRY
// clause and building both variants of its row sources frees everything it made; a refused key
// frees the retry data made before the refusal.
TEST_F(SqlRetryFilter, AllocationFailureAtEveryStepFreesWhatWasBuilt) {
    const char *statements[] = {
        "SELECT code, descr, amount FROM tccom001 ORDER BY amount DESC, descr, code WITH RETRY "
        "REPEAT LAST ROW",
        "SELECT code, amount + 1 FROM tccom001 ORDER BY code, 2 WITH RETRY",
    };
    auto run = [](const char *text) {
        auto a = Analyse(text, kTopLevel | kWholeML);
        if (a->outcome.state.empty()) {
            a->RowSources(0);
            a->RowSources(1);
        }
        return a->outcome.state;
    };
    for (const char *text : statements) {
        SCOPED_TRACE(text);
        const std::string expected = run(text);  // loads what stays for the process (the schema)
        std::string state;                       // the state of the run that got through
        sqlparse::SweepAllocationFailures([&] { state = run(text); }, 20);
        EXPECT_EQ(state, expected);
    }
}
// An IN list of companies runs the query once per company below the projection: the retry
// filter sits above the union of the runs, and a grouped query is refused as without the list.
TEST_F(SqlRetryFilter, AListOfCompaniesIsFilteredAboveTheUnionOfItsRuns) {
    const int ansi = kTopLevel | 0x10;
    auto a =
        Analyse("SELECT code FROM tccom001 WHERE company_nr IN (1, 2) ORDER BY code WITH RETRY",
                ansi, SQL_PARSE_ANSI);
    ASSERT_EQ(a->outcome.state, "") << a->outcome.message;
    EXPECT_EQ(Compact(a->Condition()), "Comparison(( ColumnRef(0,0) )>( p1 ))");
    EXPECT_EQ(Shape(a->RowSources(1)),
              "SQLRSClearUnref SQLRSSort SQLRSProject SQLRSFilter SQLRSUnion SQLRSProject "
              "SQLRSNetFetch SQLRSProject SQLRSNetFetch");
    EXPECT_EQ(Shape(a->RowSources(0)),
              "SQLRSClearUnref SQLRSSort SQLRSProject SQLRSUnion SQLRSProject SQLRSNetFetch "
              "SQLRSProject SQLRSNetFetch");

    auto grouped = Analyse(
        "SELECT name, COUNT(*) FROM tccom001 WHERE company_nr IN (1, 2) GROUP BY name ORDER BY 1 "
        "WITH RETRY",
        ansi, SQL_PARSE_ANSI);
    sqlparse::ExpectFailure(grouped->outcome, "42I83", "RETRY clause not allowed in grouped query",
                            0);
}
