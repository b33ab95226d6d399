// The SQL parser proved whole over the sample tables: statements at the limits of the grammar's
// actions and builders (bounds, repeats, modes, precedence, literals, parameters, statement kinds)
// give their tree after name resolution, with what the parse records beside it, or their error
// (SQLSTATE, text, line); every prefix of one statement per construct ends in a tree or a clean
// error; and a grammar-aware fuzz run (statements generated from a production table that mirrors
// the grammar, then mutated token by token and byte by byte, prepared step by step and through the
// exported sql_parse) finds no crash, no "not supported" refusal and nothing left on the delete
// stack. A leak or a bad access on any of these paths fails the sanitizer build.
//
// The fuzz run is bounded for CI (SQL_GRAMMAR_FUZZ_RUNS statements, by default 2000, 200 under the
// sanitizers). Its seed is printed; a failure is replayed with SQL_GRAMMAR_FUZZ_SEED=<seed>. A
// longer run by hand:
//   SQL_GRAMMAR_FUZZ_RUNS=200000 SQL_GRAMMAR_FUZZ_SEED=$RANDOM
//   build-asan/tests/sql_parser_sweep_test_program --gtest_filter='*Fuzz*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLSetSize.h"
#include "db/lib/sql/RowSource/SQLExecTree.h"
#include "db/lib/sql/Statement/SQLGrammar.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLVTHints.h"
#include "db/lib/sql/VTNode/SQLVTFilter.h"
#include "db/lib/sql/VTNode/SQLVTProject.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTSC/SQLVTSCConnectives.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "sql_analysis_support.h"
#include "sql_grammar_fuzz.h"
#include "sql_grammar_support.h"
#include "sql_parser_sweep_statements.h"
#include "platform/al_resource.h"
#include "support/fuzz_runs.h"
#include "zdb_api.h"
#include "zdb_sql.h"

namespace {

using namespace sqlfuzz;

constexpr int kAnsi = SQL_PARSE_ANSI;

// The printed tree after name resolution on one line: each line's indentation and its line break
// dropped, so that a case names the part of the tree it is about in one string.
std::string Compact(const std::string &printed) {
    return std::regex_replace(printed, std::regex("\\n *"), "");
}

// What a statement gave: its printed tree after parse and after name resolution, or its error,
// and what the parse recorded beside the tree.
struct Outcome : sqlparse::Outcome {
    std::string parsed;
    std::string resolved;
    // After the parse: "kind=<statement kind> tables=<FROM tables, alias:name>
    // index=<index numbers of the hints> setSize=<constant, or :<type> of its parameter>
    // compnrParameters=<count> levelFlags=<set function seen><MIN/MAX/SUM/AVG seen>
    // dataLanguageUsed=<0|1>".
    std::string facts;
};

// The facts of the parse into `info` (see Outcome).
std::string Facts(SQLParseInfo &info) {
    std::string facts = "kind=" + std::to_string(info.statementKind) + " tables=";
    std::string index;
    bool first = true;
    for (int more = info.GetTables().First(); more; more = info.GetTables().Next()) {
        const SQLVTTable *table = *info.GetTables().Current();
        facts += std::string(first ? "" : ",") +
                 (table->GetAlias() != nullptr ? std::string(table->GetAlias()) + ":" : "") +
                 table->GetTableName();
        first = false;
        if (const SQLIndexSpec *hint = table->GetIndexHint())
            for (int i = 0; i < hint->count; ++i)
                index += (index.empty() ? "" : ",") + std::to_string(hint->numbers[i]);
    }
    facts += " index=" + index + " setSize=";
    if (const SQLSetSize *size = info.GetSetSize()) {
        if (size->GetKind() == SQLSetSize::kConstant)
            facts += std::to_string(size->GetSize());
        else
            facts += size->Parameter()->GetType() == ZSQL_INTEGER
                         ? ":INTEGER"
                         : ":" + std::to_string(size->Parameter()->GetType());
    }
    const SQLGrammarLevelFlags &flags = sqlGrammar.levelFlags[1];
    facts += " compnrParameters=" + std::to_string(info.GetCompnrParameters().Count()) +
             " levelFlags=" + std::to_string(flags.setFunctionSeen) +
             std::to_string(flags.minMaxSumAvgSeen) +
             " dataLanguageUsed=" + std::to_string(info.dataLanguageUsed);
    return facts;
}

// Prepares `text` under the parse mode `mode` as a statement does: parse, name resolution with
// the statement's flags, the parse info's company-number checks, the check pass, and the row
// sources of a query (with its result columns' descriptors) or the execution tree of a DELETE or
// UPDATE. A failing step's error is caught into the outcome.
Outcome Prepare(const std::string &text, int mode = 0) {
    SQLParseInfo info;
    Outcome o;
    sqlparse::Catching(o, [&] {
        std::unique_ptr<SQLVTNode> root(ParseSQLStatement(text.c_str(), mode, &info));
        o.parsed = sqlanalysis::Plain(sqlparse::Printed(*root));
        o.facts = Facts(info);
        const SQLPrepareSteps &steps = SQLCurrentPrepareSteps();
        // The name-resolution flags a statement maps these parse flags to: ansi names, name(n)
        // as an array element with flag 0x40, multi-language values whole.
        const int flags = 0x1 | 0x200 | (mode & SQL_PARSE_ANSI) |
                          (mode & SQL_PARSE_ARRAY_ELEMENT_ITEMS ? kSQLVTMapIndexSuffix : 0);
        SQLVTNode *resolved = steps.resolveNames(root.get(), &info, flags, nullptr);
        root.release();
        root.reset(resolved);
        info.CheckCompnrRestrictions();
        if (mode & SQL_PARSE_ANSI) info.CheckAnsiCompnrRestrictions();
        o.resolved = sqlanalysis::Plain(sqlparse::Printed(*root));
        steps.checkTree(root.get());
        if (info.statementKind == SQL_KIND_QUERY) {
            // The result columns a statement describes to its caller.
            const int columns = root->GetNumCols();
            for (int i = 0; i < columns; ++i)
                if (root->GetColumnDescriptor(i) == nullptr)
                    ADD_FAILURE() << text << ": no descriptor of result column " << i;
            std::unique_ptr<SQLRowSource> rs(root->CreateRS());
        } else {
            std::unique_ptr<SQLExecTree> tree(root->CreateExecTree());
        }
    });
    return o;
}

// The development tools count as newest, so that sql_parse runs statements on the SQL engine.
class NewestTools : public ::testing::Environment {
    void SetUp() override {
        al_register_resource_table(al_general_resources());
        ASSERT_EQ(al_set_resource("pacc", "Install", 0), 0);
    }
};
::testing::Environment *const g_tools = ::testing::AddGlobalTestEnvironment(new NewestTools);

// The messages the library's error callback was given, one a line.
std::string g_reported;

int Reported(int, const char *text) {
    g_reported += std::string(text != nullptr ? text : "") + "\n";
    return 0;
}

// Runs `text` through the exported sql_parse for a session of no company with the sql_parse
// flags `flags`, and closes the handle it gives: "" when it gave one, else the message the error
// callback was given (or the zdb_errno left when there was none), one a line.
std::string ParsedByTheLibrary(const std::string &text, int flags) {
    g_reported.clear();
    zdb_errno = 0;
    SQLClassicHandle *h = sql_parse(text.c_str(), 1, flags);
    if (h != nullptr) {
        EXPECT_EQ(sql_close(h), 0) << text;
        return "";
    }
    return !g_reported.empty() ? g_reported : "zdb_errno " + std::to_string(zdb_errno);
}

// The sample dictionary, and the error callback of the library set to record its message.
class SqlParserSweep : public sqlparse::GrammarTest {
  protected:
    void SetUp() override {
        sqlparse::GrammarTest::SetUp();
        saved_ = sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(&Reported));
    }
    void TearDown() override {
        sql_init_func(SQL_FUNC_ERROR, saved_);
        sqlparse::GrammarTest::TearDown();
    }

  private:
    sql_func saved_ = nullptr;
};

// ---------------------------------------------------------------- errors

struct Failing {
    const char *text;
    const char *state;
    const char *message;
    int line;  // -1: no line checked (an error raised after the parse)
    int flags = 0;
};

// Statements at the limits of the grammar's actions and builders that must fail, each with its
// SQLSTATE, text and line. Used by the sanitizer check too: none of them may leak.
const std::vector<Failing> &FailingCases() {
    static const std::vector<Failing> cases = {
        // Statements, AS SET, UNION, FOR UPDATE, subqueries.
        {"SELECT code FROM tccom001 AS SET WITH 0 ROWS", "QP050", "Invalid maximum rows value: 0",
         1},
        {"SELECT code FROM tccom001 AS SET WITH ? ROWS", "42I00", "Unexpected token '?'", 1},
        {"SELECT code FROM tccom001 UNION\nSELECT FOR UPDATE cust FROM tccom002", "42I72",
         "A query in a UNION cannot be a FOR UPDATE query", 2},
        {"SELECT code FROM tccom001 WHERE code IN\n(SELECT FOR UPDATE cust FROM tccom002)", "42I56",
         "Subquery table selected for update", 2},
        {"SELECT code FROM tccom001 WHERE code IN (SELECT cust FROM\ntccom002 FOR UPDATE)", "42I56",
         "Subquery table 'tccom002' selected for update", 2},
        {"SELECT code FROM (SELECT FOR UPDATE cust\nFROM tccom002) d", "42I56",
         "Subquery table selected for update", 1},
        {"SELECT code FROM tccom001 x,\ntccom002 x", "42I01",
         "Duplicate table name or alias name 'x'", 2},
        {"SELECT x.code FROM tccom001 x,\n(SELECT cust FROM tccom002) x", "42I01",
         "Duplicate table name or alias name 'x'", 2},
        {"SELECT code\nWHERE name = 'a'", "42I60",
         "FROM clause not found where expected. Found 'WHERE' instead.", 2},
        {"SELECT code", "42I60", "FROM clause not found where expected.", 1},
        {"SELECT 1", "42I60", "FROM clause is missing", 0, SQL_PARSE_FROM_OPTIONAL},
        {"SELECT code FROM\nnosuch", "42I04", "Unknown table 'nosuch'", 2},
        {"UPDATE tccom001 SET name = code + 1", "42I00", "Unexpected token 'code'", 1},
        // Hints.
        {"SELECT code FROM tccom001 HINT ALL ROWS AND FIRST ROWS", "42I34",
         "Multiple row mode hints specified", 1},
        {"SELECT code FROM tccom001 SUBHINT ARRAY FETCHING AND NO ARRAY FETCHING", "42I35",
         "Multiple array fetching hints specified", 1},
        {"SELECT code FROM tccom001 HINT ARRAY SIZE 2 AND ARRAY SIZE 3", "42I36",
         "Multiple array size hints specified", 1},
        {"SELECT code FROM tccom001 HINT\nARRAY SIZE 0", "42I37",
         "Invalid array size 0. Size must be greater than or equal to 1", 2},
        {"SELECT code FROM tccom001 HINT BUFFER 1 ROWS AND BUFFER 2 ROWS", "42I38",
         "Multiple buffer size hints specified", 1},
        {"SELECT code FROM tccom001 HINT BUFFER 0 ROWS", "42I39",
         "Invalid buffer size 0. Size must be greater than or equal to 1", 1},
        {"SELECT code FROM tccom001 HINT 'a' AND 'b'", "42I40", "Multiple string hints specified",
         1},
        {"SELECT code FROM tccom001 HINT ORDERED AND\nORDERED", "42I41",
         "Multiple ordered hints specified", 2},
        {"SELECT code FROM tccom001 HINT NO HINTS AND NO HINTS", "42I42",
         "Multiple 'no hints' hints specified", 1},
        {"SELECT code FROM tccom001 HINT USE INDEX 1, 2, 3, 4, 5 ON tccom001", "42I43",
         "Maximum number of index hints per table (4) exceeded", 1},
        // Conditions: LIKE forms and their parse modes, company numbers, REFERS TO.
        {"SELECT code FROM tccom001 WHERE name LIKE 'a%' ESCAPE '!'", "42I82",
         "ANSI syntax for LIKE predicate requires parse mode 'ansi'.", 1},
        {"SELECT code FROM tccom001 WHERE name ALIKE 'a%' ESCAPE '!'", "42I82",
         "ALIKE predicate is not allowed in parse mode 'ansi'.", 1, kAnsi},
        {"SELECT code FROM tccom001 WHERE name LIKE 'a%' ESCAPE 'ab'", "22019",
         "Invalid escape character 'ab'", 1, kAnsi},
        {"SELECT code FROM tccom001 WHERE _compnr = 1000", "42I79", "Invalid company number 1000",
         1},
        {"SELECT code FROM tccom001 WHERE company_nr IN (1, 1000)", "42I79",
         "Invalid company number 1000", 1, kAnsi},
        {"SELECT code FROM tccom001 WHERE _compnr IN (1, 2)", "42I82",
         "_compnr IN predicate is only allowed in parse mode 'ansi'", 1},
        {"SELECT code FROM tccom002 WHERE cust REFERS TO tccom001 PATH tccom001.code,\ncode",
         "42I14", "Invalid reference path element 'code'", 2},
        {"SELECT code FROM tccom002 WHERE cust REFERS TO tccom001", "42I82",
         "REFERS TO predicate is not allowed in parse mode 'ansi'.", 1, kAnsi},
        {"SELECT cust FROM tccom002 GROUP BY cust HAVING cust REFERS TO tccom001", "42I00",
         "Unexpected token 'REFERS'", 1},
        {"SELECT cust FROM tccom002 JOIN tccom001 ON cust REFERS TO tccom001", "42I00",
         "Unexpected token 'REFERS'", 1},
        {"SELECT cust FROM tccom002 GROUP BY cust HAVING _compnr = 1", "42I00",
         "Unexpected token '_compnr'", 1},
        {"SELECT code FROM tccom001 WHERE company_nr IN (1, 2) AND company_nr IN (3)", "42I89",
         "Multiple _compnr IN predicates defined within a query specification", 1, kAnsi},
        // Company-number joins of a company that varies per row, which no join parameter feeds.
        {"SELECT a.code FROM tccom002 b JOIN tccom001 a ON a._compnr = b.order\nRIGHT JOIN "
         "tccom003 c ON a._compnr = c._compnr",
         "42I89",
         "Unsupported multi _compnr join; the company of 'a._compnr' varies per row and cannot be "
         "joined with 'c._compnr'",
         2},
        {"SELECT a.code FROM tccom002 b JOIN tccom001 a ON a._compnr = b.order AND a._compnr = "
         "b._compnr",
         "42I89",
         "Unsupported multi _compnr join; the company of 'a._compnr' varies per row and cannot be "
         "joined with 'b._compnr'",
         1},
        {"SELECT a.code FROM tccom002 b JOIN tccom001 a ON a.company_nr = b.order AND\n"
         "b.company_nr = a.company_nr",
         "42I89",
         "Unsupported multi company_nr join; the company of 'a.company_nr' varies per row and "
         "cannot be joined with 'b.company_nr'",
         2, kAnsi},
        // Grouped queries.
        {"SELECT FOR UPDATE code FROM tccom001 GROUP BY code", "42I57",
         "Table 'tccom001' selected for update in grouped query", 1},
        // Operand rows of more than one value.
        {"SELECT code FROM tccom001 WHERE {code, name} IN (SELECT cust FROM tccom002)", "42I26",
         "Combined expression in IN predicate", 1},
        {"SELECT code FROM tccom001 WHERE {code, name} IN ('a', 'b')", "42I26",
         "Combined expression in IN predicate", 1},
        {"SELECT code FROM tccom001 WHERE {code, name} LIKE 'a%'", "42I08",
         "Combined expression in LIKE predicate", 1},
        {"SELECT code FROM tccom001 WHERE {code, name} IS NULL", "42I81",
         "Row value constructor in IS NULL predicate", 1},
        // Value expressions and literals.
        {"SELECT -code FROM tccom001", "42I00", "Unexpected token 'code'", 1},
        {"SELECT CAST(code AS STRING) FROM tccom001", "42I00", "STRING type not allowed in CAST",
         1},
        {"SELECT CAST(code AS VARCHAR(0)) FROM tccom001", "42I00",
         "Illegal target string length 0 in CAST specification", 1},
        {"SELECT nums(1, 2, 3) FROM tccom001", "42I00",
         "Incorrect number of arguments (3) for substring operator", 1},
        {"SELECT DATE '2024-02-30' FROM tccom001", "42I24",
         "Date string '2024-02-30' does not represent a valid date", 1},
        {"SELECT DATE '2024/02/03' FROM tccom001", "42I84", "Invalid date string '2024/02/03'", 1},
        {"SELECT TIMESTAMP '2024-01-01 24:00:00' FROM tccom001", "42I77",
         "Timestamp string '2024-01-01 24:00:00' does not represent a valid timestamp", 1},
        {"SELECT TIMESTAMP '2024-01-01 10:00' FROM tccom001", "42I78",
         "Invalid timestamp string '2024-01-01 10:00'", 1},
        {"SELECT TIMESTAMP '1969-12-31 23:00:00' FROM tccom001", "22501",
         "Timestamp '1969-12-31 23:00:00' is out of range. Its UTC value should be at least "
         "1970-1-1 0:0:0",
         1, SQL_PARSE_UTC_TIMESTAMPS},
        {"SELECT DATE.TO.NUM(2024, 2, 30) FROM tccom001", "42I24",
         "DATE.TO.NUM(2024,2,30) does not represent a valid date", 1},
        // X'' is no raw literal: the name X followed by an empty string.
        {"SELECT X'' FROM tccom001", "42I60",
         "FROM clause not found where expected. Found '''' instead.", 1},
        {"SELECT 1.0e999 FROM tccom001", "42I05",
         "The value of the numeric literal '1.0e999' is out of range", 1},
        {"UPDATE tccom001 SET status = tcstat.nosuch", "42I28",
         "Unknown enum value 'tcstat.nosuch'", 1},
        {"SELECT CASE WHEN code = 'a' THEN NULL END FROM tccom001", "42I85",
         "At least one of the result expressions of a CASE expression must specify a value "
         "expression",
         1},
        // The engine's error routine.
        {"SELECT code FROM tccom001 ORDER\ncode", "42I00", "Unexpected token 'code'", 2},
        {"SELECT code FROM", "42I46", "Unexpected end of statement", 1},
        {"SELECT code FROM tccom001 ORDER BY 2147483648", "42I00", "Unexpected token '2147483648'",
         1},
        // DELETE and UPDATE.
        {"DELETE FROM tccom002 WHERE cust REFERS TO tccom001", "42I61",
         "REFERS TO predicate in WHERE clause of DELETE statement", 1},
        {"UPDATE tccom002 SET qty = 1 WHERE\ncust REFERS TO tccom001", "42I62",
         "REFERS TO predicate in WHERE clause of UPDATE statement", 2},
        {"UPDATE tccom001 SET rcd_utc = 0", "QP060", "Update on column 'rcd_utc' is not allowed",
         1},
        {"UPDATE tccom001 SET name = 'a',\nnosuch = 1", "42I03", "Unknown column 'nosuch'", 2},
        {"UPDATE tccom003 SET note = 'a',\nrcd_utc = 0", "QP060", "Unknown column 'rcd_utc'", 2},
        {"UPDATE tccom002 SET qty = 1,\nordln = 1", "42I63",
         "Combined column 'ordln' used in SET clause", 2},
        {"UPDATE tccom001 SET name = 'a',\ndescr = ?", "42I64",
         "Multi-language column 'descr' used in SET clause", 2},
        // A company that varies per row: grouped by, or read in a subquery, outside the join
        // that feeds it.
        {"SELECT b._compnr, COUNT(*) FROM tccom002 a JOIN tccom001 b ON b._compnr = a.order GROUP "
         "BY\nb._compnr",
         "42I89", "GROUP BY on the company number of table 'b', which varies per row", 2},
        {"SELECT a.cust FROM tccom002 a JOIN tccom001 b ON b._compnr = a.order WHERE a.cust IN "
         "(SELECT c.cust FROM\n tccom003 c WHERE c._compnr = b._compnr)",
         "42I89",
         "Company number of table 'c' varies per row outside the company-number join that "
         "feeds it",
         2},
    };
    return cases;
}

// A query of `levels` query levels, each level but the last holding the next as an IN subquery.
std::string Nested(int levels) {
    std::string text = "SELECT code FROM tccom001";
    for (int i = 1; i < levels; ++i)
        text = "SELECT code FROM tccom001 WHERE code IN (" + text + ")";
    return text;
}

TEST_F(SqlParserSweep, EveryFailingEdgeCaseGivesItsStateTextAndLine) {
    for (const Failing &c : FailingCases()) {
        SCOPED_TRACE(c.text);
        const Outcome o = Prepare(c.text, c.flags);
        EXPECT_EQ(o.state, c.state) << o.message << "\n" << o.resolved;
        EXPECT_EQ(o.message, c.message);
        if (c.line != -1) {
            EXPECT_EQ(o.line, c.line);
        }
        EXPECT_EQ(sqlParser.deleteStack, nullptr);
    }
}

// Subquery levels: the eleventh query level fails, the tenth and many side by side do not; a
// nesting that needs more parser stack than there is ends in the error routine.
TEST_F(SqlParserSweep, NestingLimitsEndInTheirErrors) {
    EXPECT_EQ(Prepare(Nested(10)).state, "");
    const Outcome deep = Prepare(Nested(11));
    EXPECT_EQ(deep.state, "42I58");
    EXPECT_EQ(deep.message, "Statement exceeds maximum number of subqueries: 9");
    EXPECT_EQ(deep.line, 1);
    std::string wide = "SELECT code FROM tccom001 WHERE code IN (SELECT cust FROM tccom002)";
    for (int i = 0; i < 12; ++i) wide += " AND code IN (SELECT cust FROM tccom002)";
    EXPECT_EQ(Prepare(wide).state, "") << Prepare(wide).message;
    const std::string parens =
        "SELECT " + std::string(12000, '(') + "1" + std::string(12000, ')') + " FROM tccom001";
    const Outcome stack = Prepare(parens);
    EXPECT_EQ(stack.state, "42I00");
    EXPECT_EQ(stack.message, "Unexpected token '('");
}

// ---------------------------------------------------------------- trees

struct Accepted {
    const char *text;
    int flags;
    const char *part;             // a part of the compact tree after name resolution ("": none)
    const char *parsedPart = "";  // a part of the compact tree as parsed
    const char *facts = "";       // a part of what the parse recorded beside the tree
    const char *state = "";       // the error of a later step the case is not about
};

// `tree` with each parameter id written by the order of its first appearance ("id=#1", "id=#2"
// ...): the same number is the same parameter.
std::string NumberedParameters(const std::string &tree) {
    static const std::regex id("id=([0-9]+)");
    std::map<std::string, int> numbers;
    std::string out;
    size_t at = 0;
    for (auto m = std::sregex_iterator(tree.begin(), tree.end(), id); m != std::sregex_iterator();
         ++m) {
        const auto found = numbers.emplace(m->str(1), static_cast<int>(numbers.size()) + 1).first;
        out += tree.substr(at, m->position() - at) + "id=#" + std::to_string(found->second);
        at = m->position() + m->length();
    }
    return out + tree.substr(at);
}

TEST_F(SqlParserSweep, EveryAcceptedEdgeCaseBuildsItsTree) {
    const Accepted cases[] = {
        // Statements: the maximum rows of AS SET, a repeated FROM table with flag 0x01, index
        // numbers keeping their low byte, qualified-star items, statement kinds.
        {"SELECT code FROM tccom001 AS SET WITH 1 ROWS", 0, "", "", "setSize=1 "},
        {"SELECT code FROM tccom001 AS SET WITH :n ROWS", 0, "", "", "setSize=:INTEGER "},
        {"SELECT code FROM tccom001, tccom001", SQL_PARSE_DROP_REPEATED_TABLES,
         "VTProject(Projection:ColumnRef(0,0)Child:VTTable(", "", "tables=tccom001 index"},
        {"SELECT code FROM tccom001 HINT USE INDEX 257, 2 ON tccom001", 0, "", "",
         "index=1,2 setSize"},
        {"SELECT t.* FROM tccom001 t", 0,
         "Projection:ColumnRef(0,0),ColumnRef(0,1),ColumnRef(0,2),ColumnRef(0,3),ColumnRef(0,4),"
         "ColumnRef(0,5),ColumnRef(0,6),ColumnRef(0,7),t._compnrChild",
         "VTProject(VTSelectItem(t.*,NULL,NULL)"},
        // With flag 0x40 a quoted name written as an array element is an expression item.
        {"SELECT \"nums(2)\" FROM tccom001", kAnsi | SQL_PARSE_ARRAY_ELEMENT_ITEMS,
         "Projection:Indexing(ColumnRef(0,2),IntegerConst(2))Child"},
        // Without FROM (flag 0x02) the tables come from the select list's qualifiers; a
        // qualifier that names no table adds none, and stays unknown.
        {"SELECT tccom001.code, tccom002.*", SQL_PARSE_FROM_OPTIONAL,
         "Child:VTJoin(JoinType: INNER JOINLeftChild:VTTable(Id: #TableName: tccom001", "",
         "tables=tccom001,tccom002 "},
        {"SELECT tccom001.code, nosuch.x", SQL_PARSE_FROM_OPTIONAL, "", "", "tables=tccom001 ",
         "42I03"},
        // Conditions: precedence, rows, the LIKE forms and their modes, NOT, IN lists, IS NULL.
        {"SELECT code FROM tccom001 WHERE code = 'a' OR name = 'b' AND NOT amount = 3", 0,
         "SearchCond: Or(Comparison(( ColumnRef(0,0) )=( StringConst(a) )), And(Comparison(( "
         "ColumnRef(0,1) )=( StringConst(b) )), Not(Comparison(( ColumnRef(0,6) )=( "
         "IntegerConst(3) )))))"},
        {"SELECT code FROM tccom001 WHERE NOT code = 'a' AND name = 'b'", 0,
         "SearchCond: And(Not(Comparison(( ColumnRef(0,0) )=( StringConst(a) ))), Comparison(( "
         "ColumnRef(0,1) )=( StringConst(b) )))"},
        {"SELECT code FROM tccom001 WHERE {code, name} = {'a', 'b'}", 0,
         "SearchCond: Comparison(( ColumnRef(0,0), ColumnRef(0,1) )=( StringConst(a), "
         "StringConst(b) ))"},
        {"SELECT code FROM tccom001 WHERE name LIKE 'a%' ESCAPE '!'", kAnsi,
         "Like(mode: ansi string: ColumnRef(0,1)pattern: StringConst(a%)escape: StringConst(!))"},
        {"SELECT code FROM tccom001 WHERE name ALIKE 'a%' ESCAPE '!'", 0,
         "Like(mode: ansi string: ColumnRef(0,1)pattern: StringConst(a%)escape: StringConst(!))"},
        {"SELECT code FROM tccom001 WHERE name REGEXP_LIKE '^a'", kAnsi,
         "SearchCond: Like(mode: regexp string: ColumnRef(0,1)pattern: StringConst(^a))Child"},
        {"SELECT code FROM tccom001 WHERE name REGEXP_LIKE '^a'", 0,
         "SearchCond: Like(mode: regexp string: ColumnRef(0,1)pattern: StringConst(^a))Child"},
        {"SELECT code FROM tccom001 WHERE name NOT LIKE 'a%'", 0,
         "SearchCond: Not(Like(mode: regexp string: ColumnRef(0,1)pattern: StringConst(a%)))"},
        {"SELECT code FROM tccom001 WHERE code IN ('a', 'b')", 0,
         "SearchCond: InSet(expr: ColumnRef(0,0)set: ( StringConst(a), StringConst(b) ))"},
        {"SELECT code FROM tccom001 WHERE name IS NOT NULL", 0,
         "SearchCond: Not(IsNull(ColumnRef(0,1)))"},
        // Company numbers: a restriction of the table; IN lists make a union over companies; a
        // named parameter is one parameter however often it restricts, ? a new one each time.
        {"SELECT code FROM tccom001 WHERE _compnr = 999", 0,
         "VTProject(Projection:ColumnRef(0,0)Child:VTTable(Id: #TableName: tccom001Alias: "
         "NULLForUpdate: FalseCompnr restrictions: Id: # Restrictions: [Integer: 999]))"},
        {"SELECT code FROM tccom001 WHERE company_nr IN (1, 2) AND name = 'b'", kAnsi,
         "VTProject(Projection:ColumnRef(0,0)Child:VTMultiCompnrUnion(CompnrParam: "
         "Parameter(id=#1,<Undefined>,ZSQL_INTEGER)CompnrList: 1 2 Child: "
         "VTProject(Projection:ColumnRef(0,0),ColumnRef(0,1),ColumnRef(0,2),ColumnRef(0,3),"
         "ColumnRef(0,4),ColumnRef(0,5),ColumnRef(0,6),ColumnRef(0,7),tccom001._compnrChild:"
         "VTFilter(SearchCond: Comparison(( ColumnRef(0,1) )=( StringConst(b) ))Child: "
         "VTTable("},
        {"SELECT code FROM tccom001 WHERE _compnr = :c AND code IN (SELECT cust FROM tccom002 "
         "WHERE _compnr = :c)",
         0,
         "TableName: tccom002Alias: NULLForUpdate: FalseCompnr restrictions: Id: # Restrictions: "
         "[Parameter: Parameter(id=#1,<Undefined>,ZSQL_INTEGER)])))Child: VTTable(Id: "
         "#TableName: tccom001Alias: NULLForUpdate: FalseCompnr restrictions: Id: # "
         "Restrictions: [Parameter: Parameter(id=#1,",
         "", "compnrParameters=1 "},
        {"SELECT code FROM tccom001 WHERE _compnr = ? AND code IN (SELECT cust FROM tccom002 "
         "WHERE _compnr = ?)",
         0,
         "TableName: tccom002Alias: NULLForUpdate: FalseCompnr restrictions: Id: # Restrictions: "
         "[Parameter: Parameter(id=#1,<Undefined>,ZSQL_INTEGER)])))Child: VTTable(Id: "
         "#TableName: tccom001Alias: NULLForUpdate: FalseCompnr restrictions: Id: # "
         "Restrictions: [Parameter: Parameter(id=#2,",
         "", "compnrParameters=2 "},
        // REFERS TO: the target joins as the inner side of a left outer join; without UNREF the
        // predicate's mode is Auto.
        {"SELECT b.order FROM tccom002 b, tccom001 a WHERE b.cust REFERS TO a", 0,
         "VTJoin(JoinType: LEFT OUTER JOINLeftChild:VTTable(Id: #TableName: tccom002Alias: b",
         "References:Refers(from: ( Identifier(b.cust) )to: Identifier(a)unrefMode: Auto)"},
        // Value expressions and literals.
        {"SELECT 1 + 2 * 3 - 4, 'a' & 'b', -5, 2147483648, - 2.5, amount - -5 FROM tccom001", 0,
         "Projection:Subtract(Add(IntegerConst(1),Multiply(IntegerConst(2),IntegerConst(3))),"
         "IntegerConst(4)),Concatenate(StringConst(a),StringConst(b)),IntegerConst(-5),"
         "RealConst(2147483648.000000),RealConst(-2.500000),Subtract(ColumnRef(0,6),"
         "IntegerConst(-5))Child"},
        // & binds looser than *: the product of two strings is then a type error.
        {"SELECT 'a' & 'b' * 'c' FROM tccom001", 0, "",
         "Concatenate(StringConst(a),Multiply(StringConst(b),StringConst(c)))", "", "42T08"},
        {"SELECT 'a' || 'b' FROM tccom001", kAnsi,
         "Projection:Concatenate(StringConst(a),StringConst(b))Child"},
        {"SELECT CAST(1 AS CHAR), CAST(? AS STRING) FROM tccom001", 0,
         "Projection:CAST(IntegerConst(1) AS CHAR(1)),CAST(ParameterRef(Parameter(id=#1,"
         "<Undefined>,ZSQL_UNDEFINED)) AS VARCHAR(0))Child"},
        // Element access: x[2] indexes, a literal's (2; 1) is a substring, x(1) is an element
        // or a substring as the column's type decides, x(1; 3) a substring.
        {"SELECT nums[2], 'abc'(2; 1), name(1), name(1; 3) FROM tccom001", 0,
         "Projection:Indexing(ColumnRef(0,2),IntegerConst(2)),Substr(StringConst(abc),"
         "IntegerConst(2),IntegerConst(1)),SubstrOrIndexing(ColumnRef(0,1),IntegerConst(1)),"
         "Substr(ColumnRef(0,1),IntegerConst(1),IntegerConst(3))Child"},
        // x(1, 2) and x(1, 2; 3) are a substring of element 2: of an INTEGER array a type
        // error, of a column that is no array an indexing error.
        {"SELECT nums(1, 2) FROM tccom001", 0, "",
         "VTSelectItem(Substr(Indexing(Identifier(nums),IntegerConst(2)),IntegerConst(1),NULL)", "",
         "42T06"},
        {"SELECT name(1, 2; 3) FROM tccom001", 0, "",
         "VTSelectItem(Substr(Indexing(Identifier(name),IntegerConst(2)),IntegerConst(1),"
         "IntegerConst(3))",
         "", "42I06"},
        // 2024-02-03 and 2024-02-29 are 26 days apart.
        {"SELECT DATE '2024-2-3', DATE.TO.NUM(2024, 2, 29) FROM tccom001", 0,
         "Projection:DateConst(738919),DateConst(738945)Child"},
        {"SELECT C'a\\x41\\n', C'\\x4', X'ABC' FROM tccom001", 0,
         "Projection:StringConst(aAn),StringConst(x4),RawConst(ABC0)Child"},
        {"SELECT CASE WHEN code = 'a' THEN NULL ELSE 2 END FROM tccom001", 0,
         "Projection:SearchedCase(CASE WHEN Comparison(( ColumnRef(0,0) )=( StringConst(a) ))THEN "
         "NULLELSE IntegerConst(2))Child"},
        // :P and :p are one parameter.
        {"SELECT code FROM tccom001 WHERE name = :P OR code = :p", 0,
         "Or(Comparison(( ColumnRef(0,1) )=( ParameterRef(Parameter(id=#1,<Undefined>,"
         "ZSQL_UNDEFINED)) )), Comparison(( ColumnRef(0,0) )=( ParameterRef(Parameter(id=#1,"
         "<Undefined>,ZSQL_UNDEFINED)) )))"},
        // ML_ONE_LANG without a language reads the data-language parameter; with one it does
        // not (and the sample installation has no data language 'de').
        {"SELECT ML_ONE_LANG(descr) FROM tccom001", 0,
         "Projection:MLOneLang(ParameterRef(Parameter(id=#1,<Undefined>,ZSQL_INTEGER)),"
         "ColumnRef(0,3))Child",
         "", "dataLanguageUsed=1"},
        {"SELECT ML_ONE_LANG(descr, 'de') FROM tccom001", 0,
         "Projection:MLOneLang(StringConst(de),ColumnRef(0,3))Child", "", "dataLanguageUsed=0",
         "42I91"},
        // Set functions: MIN, MAX, SUM and AVG outside the ansi mode and outside subqueries get
        // HAVING COUNT(*) > 0; COUNT marks only that a set function was seen.
        {"SELECT SUM(amount) FROM tccom001", 0,
         "VTProject(Projection:ColumnRef(0,1)Child:VTFilter(SearchCond: Comparison(( "
         "ColumnRef(0,0) )>( IntegerConst(0) ))Child: VTGroup(GroupColumns:GroupSpec:GroupSpec("
         "COUNT(*))GroupSpec(SUM(ColumnRef(0,6)))Child:VTTable(",
         "", "levelFlags=11 "},
        {"SELECT SUM(amount) FROM tccom001", kAnsi,
         "VTProject(Projection:ColumnRef(0,0)Child:VTGroup(GroupColumns:GroupSpec:GroupSpec(SUM("
         "ColumnRef(0,6)))Child:VTTable("},
        {"SELECT code FROM tccom001 WHERE amount IN (SELECT SUM(line) FROM tccom002)", 0,
         "subquery: VTProject(Projection:ColumnRef(0,0)Child:VTGroup(GroupColumns:GroupSpec:"
         "GroupSpec(SUM(ColumnRef(0,1)))Child:VTTable("},
        {"SELECT COUNT(*) FROM tccom001", 0,
         "VTProject(Projection:ColumnRef(0,0)Child:VTGroup(GroupColumns:GroupSpec:GroupSpec("
         "COUNT(*))Child:VTTable(",
         "", "levelFlags=10 "},
        {"SELECT COUNT(code) FROM tccom001", 0,
         "VTProject(Projection:ColumnRef(0,0)Child:VTGroup(GroupColumns:GroupSpec:GroupSpec("
         "COUNT(ColumnRef(0,0)))Child:VTTable(",
         "", "levelFlags=10 "},
        // Statement nodes.
        {"SELECT code FROM tccom001 ORDER BY code AS PREPARED SET", SQL_PARSE_CLEAR_UNREF,
         "VTClearUnref(Child:VTPrepare(Child:VTSort(SortSpecs:SortSpec(0, ASCENDING)Child:"
         "VTProject(Projection:ColumnRef(0,0)Child:VTTable(",
         "", "kind=0 "},
        {"SELECT code FROM tccom001 FOR UPDATE", 0,
         "TableName: tccom001Alias: NULLForUpdate: True"},
        {"DELETE FROM tccom011 WHERE _compnr = 5 AND code = 'a'", 0,
         "VTDelete(Table: VTTable(Id: #TableName: tccom011Alias: NULLForUpdate: FalseCompnr "
         "restrictions: Id: # Restrictions: [Integer: 5])CompnrSpecs:CompnrSpec(CompnrName: "
         "_compnrCompnr: 5)SearchCond: Comparison(( ColumnRef(0,0) )=( StringConst(a) )))",
         "", "kind=2 "},
        {"UPDATE tccom001 SET name = 'a' WHERE code = 'b'", 0,
         "VTUpdate(SetClauseList:SetClauseList(SetClause(1,StringConst(a)))Table: VTTable(Id: "
         "#TableName: tccom001",
         "", "kind=1 "},
        // A domain constant in SET is its number.
        {"UPDATE tccom001 SET status = tcstat.open", 0,
         "SetClauseList:SetClauseList(SetClause(7,IntegerConst(1)))"},
    };
    for (const Accepted &c : cases) {
        SCOPED_TRACE(c.text);
        const Outcome o = Prepare(c.text, c.flags);
        EXPECT_EQ(o.state, c.state) << o.message;
        const std::string resolved = NumberedParameters(Compact(o.resolved));
        EXPECT_NE(resolved.find(c.part), std::string::npos) << resolved;
        const std::string parsed = NumberedParameters(Compact(o.parsed));
        EXPECT_NE(parsed.find(c.parsedPart), std::string::npos) << parsed;
        EXPECT_NE(o.facts.find(c.facts), std::string::npos) << o.facts;
    }
}

// A NOT written before its operand sits on the operand's line.
TEST_F(SqlParserSweep, ANotTakesTheLineOfItsOperand) {
    SQLParseInfo info;
    std::unique_ptr<SQLVTNode> root(
        ParseSQLStatement("SELECT code FROM tccom001 WHERE NOT\n\nname LIKE 'a%'", 0, &info));
    auto *project = dynamic_cast<SQLVTProject *>(root.get());
    ASSERT_NE(project, nullptr);
    auto *filter = dynamic_cast<SQLVTFilter *>(project->GetChild());
    ASSERT_NE(filter, nullptr);
    auto *negation = dynamic_cast<SQLVTSCNot *>(filter->GetCondition());
    ASSERT_NE(negation, nullptr);
    EXPECT_EQ(negation->GetOperand()->lineNumber, 3);
    EXPECT_EQ(negation->lineNumber, 3);
}

// ---------------------------------------------------------------- prefixes

// Every prefix of each statement ends in a tree or in a clean error of the parse or the analysis,
// never in a refusal of a form the grammar accepts (QP999 "... not supported").
TEST_F(SqlParserSweep, EveryPrefixOfAStatementPerConstructEndsInATreeOrACleanError) {
    for (const auto &[text, mode] : sqlsweep::ConstructStatements()) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Prepare(text, mode).state, "") << Prepare(text, mode).message;
        for (size_t n = 0; n <= std::strlen(text); ++n) {
            const std::string prefix(text, n);
            const Outcome o = Prepare(prefix, mode);
            EXPECT_NE(o.state, "QP999") << prefix << ": " << o.message;
            EXPECT_EQ(sqlParser.deleteStack, nullptr) << prefix;
        }
    }
}

// ---------------------------------------------------------------- grammar-aware fuzzing

// Statements generated from the productions under each parse mode in turn, each as written, then
// with its tokens mutated, then with its bytes mutated: each ends in a tree or an error other than
// a refusal of its form, both prepared step by step here and through the exported sql_parse (and
// sql_close), and leaves nothing on the delete stack. A text the parse refuses here, sql_parse
// refuses with the same SQLSTATE and text. A generator that wrote mostly broken statements would
// prove little: a share of the statements as written must prepare whole.
TEST_F(SqlParserSweep, FuzzedStatementsEndInATreeOrACleanError) {
    const char *seedText = std::getenv("SQL_GRAMMAR_FUZZ_SEED");
    const unsigned seed = seedText != nullptr && *seedText != 0
                              ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                              : std::random_device()();
    const long runs = zdbtest::fuzz_runs("SQL_GRAMMAR_FUZZ_RUNS", 2000, 200);
    std::printf("grammar fuzz: SQL_GRAMMAR_FUZZ_SEED=%u SQL_GRAMMAR_FUZZ_RUNS=%ld\n", seed, runs);
    RecordProperty("seed", std::to_string(seed));
    std::vector<Generator> generators;
    for (int mode : kFuzzModes)
        generators.emplace_back(seed, (mode & kAnsi) != 0, (mode & SQL_PARSE_FROM_OPTIONAL) != 0);
    std::mt19937 choose(seed);
    constexpr size_t kModes = sizeof kFuzzModes / sizeof kFuzzModes[0];
    long written = 0, writtenWhole = 0, accepted = 0, texts = 0;
    for (long i = 0; i < runs; ++i) {
        const int mode = kFuzzModes[i % kModes];
        Generator &generator = generators[i % kModes];
        const int depth = 3 + static_cast<int>(choose() % 8);
        std::vector<std::string> tokens = generator.Statement(depth);
        std::string text = Joined(tokens);
        for (int round = 0; round < 3; ++round) {
            const std::string where = "seed " + std::to_string(seed) + " statement " +
                                      std::to_string(i) + " mode " + std::to_string(mode) + ": " +
                                      text;
            const Outcome o = Prepare(text, mode);
            ++texts;
            accepted += o.state.empty();
            if (round == 0) {
                ++written;
                writtenWhole += o.state.empty();
            }
            EXPECT_NE(o.state, "QP999") << where << "\n" << o.message;
            ASSERT_EQ(sqlParser.deleteStack, nullptr) << where;
            const std::string reported = ParsedByTheLibrary(text, LibraryFlags(mode));
            EXPECT_EQ(reported.find("QP999"), std::string::npos) << where << "\n" << reported;
            EXPECT_TRUE(reported.empty() || reported.rfind("SQLState ", 0) == 0) << where << "\n"
                                                                                 << reported;
            ASSERT_EQ(sqlParser.deleteStack, nullptr) << where;
            // A text the parse refused is refused by sql_parse alike (its preparation mode
            // differs from the parse flags here only in bits that take effect after the parse).
            if (!o.state.empty() && o.parsed.empty() &&
                (mode & (SQL_PARSE_UTC_TIMESTAMPS | SQL_PARSE_ARRAY_ELEMENT_ITEMS)) == 0) {
                EXPECT_EQ(reported.rfind("SQLState " + o.state + ": " + o.message + " (", 0), 0u)
                    << where << "\n"
                    << o.message << "\n"
                    << reported;
            }
            if (round == 0) {
                tokens = generator.Mutate(tokens);
                text = Joined(tokens);
            } else {
                text = generator.MutateBytes(text);
            }
        }
    }
    std::printf(
        "grammar fuzz: %ld of %ld statements as written and %ld of %ld texts prepared whole\n",
        writtenWhole, written, accepted, texts);
    EXPECT_GE(writtenWhole * 10, written) << "seed " << seed;
}

}  // namespace
