// The SQL parser proved whole over the sample tables: every edge case of the grammar's actions and
// builders gives its tree after name resolution or its error (SQLSTATE, text, line); every prefix
// of one statement per construct ends in a tree or a clean error; and a grammar-aware fuzz run
// (statements generated from a production table that mirrors the grammar, then mutated) finds no
// crash, no "not supported" refusal and nothing left on the delete stack. A leak or a bad access
// on any of these paths fails the sanitizer build.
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

#include "db/lib/sql/RowSource/SQLExecTree.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "sql_analysis_support.h"
#include "sql_grammar_support.h"
#include "sql_parser_sweep_statements.h"
#include "support/fuzz_runs.h"

namespace {

constexpr int kAnsi = SQL_PARSE_ANSI;

// The printed tree after name resolution on one line: each line's indentation and its line break
// dropped, so that a case names the part of the tree it is about in one string.
std::string Compact(const std::string &printed) {
    return std::regex_replace(printed, std::regex("\\n *"), "");
}

// What a statement gave: its printed tree after parse and after name resolution, or its error.
struct Outcome : sqlparse::Outcome {
    std::string parsed;
    std::string resolved;
    bool parsedWhole = false;  // the parse gave a tree (a failure came from a later step)
};

// Prepares `text` under the parse mode `mode` as a statement does: parse, name resolution with
// the statement's flags, the parse info's company-number checks, the check pass, and the row
// sources of a query or the execution tree of a DELETE or UPDATE. A failing step's error is
// caught into the outcome.
Outcome Prepare(const std::string &text, int mode = 0) {
    SQLParseInfo info;
    Outcome o;
    sqlparse::Catching(o, [&] {
        std::unique_ptr<SQLVTNode> root(ParseSQLStatement(text.c_str(), mode, &info));
        o.parsed = sqlanalysis::Plain(sqlparse::Printed(*root));
        o.parsedWhole = true;
        const SQLPrepareSteps &steps = SQLCurrentPrepareSteps();
        const int flags = 0x1 | 0x200 | (mode & SQL_PARSE_ANSI);
        SQLVTNode *resolved = steps.resolveNames(root.get(), &info, flags, nullptr);
        root.release();
        root.reset(resolved);
        info.CheckCompnrRestrictions();
        if (mode & SQL_PARSE_ANSI) info.CheckAnsiCompnrRestrictions();
        o.resolved = sqlanalysis::Plain(sqlparse::Printed(*root));
        steps.checkTree(root.get());
        if (info.statementKind == SQL_KIND_QUERY) {
            std::unique_ptr<SQLRowSource> rs(root->CreateRS());
        } else {
            std::unique_ptr<SQLExecTree> tree(root->CreateExecTree());
        }
    });
    return o;
}

class SqlParserSweep : public sqlparse::GrammarTest {};

// ---------------------------------------------------------------- errors

struct Failing {
    const char *text;
    const char *state;
    const char *message;
    int line;  // -1: no line checked (an error raised after the parse)
    int flags = 0;
};

// Every statement of the edge-case lists that must fail, with its SQLSTATE, text and line. Used
// by the sanitizer check too: none of them may leak.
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
        {"SELECT code\nWHERE name = 'a'", "42I60",
         "FROM clause not found where expected. Found 'WHERE' instead.", 2},
        {"SELECT code", "42I60", "FROM clause not found where expected.", 1},
        {"SELECT 1", "42I60", "FROM clause is missing", -1, SQL_PARSE_FROM_OPTIONAL},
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
         "Multiple _compnr IN predicates defined within a query specification", -1, kAnsi},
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
        {"SELECT nums(1, 2, 3) FROM tccom001", "42I00", "", 1},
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
        {"SELECT DATE.TO.NUM(2024, 2, 30) FROM tccom001", "42I24", "", 1},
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
        if (*c.message != 0) {
            EXPECT_EQ(o.message, c.message);
        }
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
    const char *part;         // a part of the compact tree after name resolution
    bool parsedOnly = false;  // the part is one of the tree as parsed (types not yet derived)
    const char *state = "";   // the error of a later step the case is not about (the check)
};

TEST_F(SqlParserSweep, EveryAcceptedEdgeCaseBuildsItsTree) {
    const Accepted cases[] = {
        // Conditions: precedence, rows, the LIKE forms and their modes, NOT, IN lists, IS NULL.
        {"SELECT code FROM tccom001 WHERE code = 'a' OR name = 'b' AND NOT amount = 3", 0,
         "SearchCond: Or(Comparison(( ColumnRef(0,0) )=( StringConst(a) )), And(Comparison(( "
         "ColumnRef(0,1) )=( StringConst(b) )), Not(Comparison(( ColumnRef(0,6) )=( "
         "IntegerConst(3) )))))"},
        {"SELECT code FROM tccom001 WHERE {code, name} = {'a', 'b'}", 0,
         "SearchCond: Comparison(( ColumnRef(0,0), ColumnRef(0,1) )=( StringConst(a), "
         "StringConst(b) ))"},
        {"SELECT code FROM tccom001 WHERE name LIKE 'a%' ESCAPE '!'", kAnsi,
         "Like(mode: ansi string: ColumnRef(0,1)pattern: StringConst(a%)escape: StringConst(!))"},
        {"SELECT code FROM tccom001 WHERE name ALIKE 'a%' ESCAPE '!'", 0,
         "Like(mode: ansi string: ColumnRef(0,1)pattern: StringConst(a%)escape: StringConst(!))"},
        {"SELECT code FROM tccom001 WHERE name REGEXP_LIKE '^a'", kAnsi,
         "SearchCond: Like(mode: regexp string: ColumnRef(0,1)pattern: StringConst(^a))Child"},
        {"SELECT code FROM tccom001 WHERE name NOT LIKE 'a%'", 0,
         "SearchCond: Not(Like(mode: regexp string: ColumnRef(0,1)pattern: StringConst(a%)))"},
        {"SELECT code FROM tccom001 WHERE code IN ('a', 'b')", 0,
         "SearchCond: InSet(expr: ColumnRef(0,0)set: ( StringConst(a), StringConst(b) ))"},
        {"SELECT code FROM tccom001 WHERE name IS NOT NULL", 0,
         "SearchCond: Not(IsNull(ColumnRef(0,1)))"},
        // Company numbers: a restriction of the table; IN lists make a union over companies.
        {"SELECT code FROM tccom001 WHERE _compnr = 999", 0,
         "VTProject(Projection:ColumnRef(0,0)Child:VTTable(Id: #TableName: tccom001Alias: "
         "NULLForUpdate: FalseCompnr restrictions: Id: # Restrictions: [Integer: 999]))"},
        {"SELECT code FROM tccom001 WHERE company_nr IN (1, 2) AND name = 'b'", kAnsi,
         "VTProject(Projection:ColumnRef(0,0)Child:VTMultiCompnrUnion(CompnrParam: "
         "Parameter(id=@,<Undefined>,ZSQL_INTEGER)CompnrList: 1 2 Child: "
         "VTProject(Projection:ColumnRef(0,0),ColumnRef(0,1),ColumnRef(0,2),ColumnRef(0,3),"
         "ColumnRef(0,4),ColumnRef(0,5),ColumnRef(0,6),ColumnRef(0,7),tccom001._compnrChild:"
         "VTFilter(SearchCond: Comparison(( ColumnRef(0,1) )=( StringConst(b) ))Child: "
         "VTTable("},
        // REFERS TO: the target joins as the inner side of a left outer join.
        {"SELECT b.order FROM tccom002 b, tccom001 a WHERE b.cust REFERS TO a", 0,
         "VTJoin(JoinType: LEFT OUTER JOINLeftChild:VTTable(Id: #TableName: tccom002Alias: b"},
        // Value expressions and literals.
        {"SELECT 1 + 2 * 3 - 4, 'a' & 'b', -5, 2147483648, - 2.5, amount - -5 FROM tccom001", 0,
         "Projection:Subtract(Add(IntegerConst(1),Multiply(IntegerConst(2),IntegerConst(3))),"
         "IntegerConst(4)),Concatenate(StringConst(a),StringConst(b)),IntegerConst(-5),"
         "RealConst(2147483648.000000),RealConst(-2.500000),Subtract(ColumnRef(0,6),"
         "IntegerConst(-5))Child"},
        {"SELECT 'a' || 'b' FROM tccom001", kAnsi,
         "Projection:Concatenate(StringConst(a),StringConst(b))Child"},
        {"SELECT CAST(code AS CHAR), CAST(? AS STRING) FROM tccom001", 0,
         "CAST(Identifier(code) AS CHAR(1)),NULL,NULL),VTSelectItem(CAST(ParameterRef(Parameter("
         "id=@,<Undefined>,ZSQL_UNDEFINED)) AS VARCHAR(0))",
         true},
        {"SELECT nums[2], 'abc'(2; 1), nums(1, 2), name(1, 2; 3) FROM tccom001", 0,
         "VTSelectItem(Indexing(Identifier(nums),IntegerConst(2)),NULL,NULL),VTSelectItem(Substr("
         "StringConst(abc),IntegerConst(2),IntegerConst(1)),NULL,NULL),VTSelectItem(Substr("
         "Indexing(Identifier(nums),IntegerConst(2)),IntegerConst(1),NULL),NULL,NULL),"
         "VTSelectItem(Substr(Indexing(Identifier(name),IntegerConst(2)),IntegerConst(1),"
         "IntegerConst(3)),NULL,NULL)",
         true},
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
         "Or(Comparison(( ColumnRef(0,1) )=( ParameterRef(Parameter(id=@,<Undefined>,"
         "ZSQL_UNDEFINED)) )), Comparison(( ColumnRef(0,0) )=( ParameterRef(Parameter(id=@,"
         "<Undefined>,ZSQL_UNDEFINED)) )))"},
        // Set functions: MIN, MAX, SUM and AVG outside the ansi mode get HAVING COUNT(*) > 0.
        {"SELECT SUM(amount) FROM tccom001", 0,
         "VTProject(Projection:ColumnRef(0,1)Child:VTFilter(SearchCond: Comparison(( "
         "ColumnRef(0,0) )>( IntegerConst(0) ))Child: VTGroup(GroupColumns:GroupSpec:GroupSpec("
         "COUNT(*))GroupSpec(SUM(ColumnRef(0,6)))Child:VTTable("},
        {"SELECT SUM(amount) FROM tccom001", kAnsi,
         "VTProject(Projection:ColumnRef(0,0)Child:VTGroup(GroupColumns:GroupSpec:GroupSpec(SUM("
         "ColumnRef(0,6)))Child:VTTable("},
        {"SELECT COUNT(*) FROM tccom001", 0,
         "VTProject(Projection:ColumnRef(0,0)Child:VTGroup(GroupColumns:GroupSpec:GroupSpec("
         "COUNT(*))Child:VTTable("},
        // Statement nodes.
        {"SELECT code FROM tccom001 ORDER BY code AS PREPARED SET", SQL_PARSE_CLEAR_UNREF,
         "VTClearUnref(Child:VTPrepare(Child:VTSort(SortSpecs:SortSpec(0, ASCENDING)Child:"
         "VTProject(Projection:ColumnRef(0,0)Child:VTTable("},
        {"SELECT code FROM tccom001 FOR UPDATE", 0,
         "TableName: tccom001Alias: NULLForUpdate: True"},
        {"DELETE FROM tccom003 WHERE _compnr = 5 AND note = 'a'", 0,
         "Restrictions: [Integer: 5])CompnrSpecs:CompnrSpec(CompnrName: _compnrCompnr: "
         "5)SearchCond: Comparison(( ColumnRef(0,2) )=( StringConst(a) )))",
         false, "42I66"},
        {"UPDATE tccom001 SET name = 'a' WHERE code = 'b'", 0,
         "VTUpdate(SetClauseList:SetClauseList(SetClause(1,StringConst(a)))Table: VTTable(Id: "
         "#TableName: tccom001"},
    };
    for (const Accepted &c : cases) {
        SCOPED_TRACE(c.text);
        const Outcome o = Prepare(c.text, c.flags);
        const std::string tree = std::regex_replace(Compact(c.parsedOnly ? o.parsed : o.resolved),
                                                    std::regex("id=[0-9]+"), "id=@");
        if (!c.parsedOnly) {
            EXPECT_EQ(o.state, c.state) << o.message;
        }
        EXPECT_NE(tree.find(c.part), std::string::npos) << tree;
    }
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

// The grammar's productions by left side: each alternative is a list of symbols, a symbol that
// is a left side of the table being a nonterminal and any other a terminal. Terminals in upper
// case without quotes are the scanner's token classes (names split into the sample dictionary's
// TABLE, ALIAS and COLUMN; date and timestamp strings into DATE_STRING and TIMESTAMP_STRING),
// which Terminal() writes out; the empty helper rules of the grammar (select_start and the like)
// are left out, their productions written inline.
using Productions = std::map<std::string, std::vector<std::vector<std::string>>>;

std::vector<std::string> Words(const std::string &text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find(' ', at);
        const size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > at) words.push_back(text.substr(at, stop - at));
        at = stop + 1;
    }
    return words;
}

const Productions &Grammar() {
    static const Productions grammar = [] {
        const std::vector<std::pair<const char *, std::vector<const char *>>> rules = {
            {"statement", {"query_statement", "delete_statement", "update_statement"}},
            {"query_statement", {"query_expression order_by_clause as_set_clause hint_clause"}},
            {"delete_statement", {"DELETE FROM table_spec where_clause"}},
            {"update_statement", {"UPDATE table_spec SET set_clause_list where_clause"}},
            {"order_by_clause", {"ORDER BY sort_spec_list retry_clause", ""}},
            {"sort_spec_list", {"sort_spec", "sort_spec_list , sort_spec"}},
            {"sort_spec",
             {"column_identifier ordering", "compnr_identifier ordering",
              "unsigned_integer ordering"}},
            {"ordering", {"ASC", "DESC", ""}},
            {"retry_clause", {"WITH RETRY repeat_last_row", ""}},
            {"repeat_last_row", {"REPEAT LAST ROW", ""}},
            {"as_set_clause",
             {"AS SET WITH set_size ROWS", "AS PREPARED SET prepared_set_size", ""}},
            {"prepared_set_size", {"WITH set_size ROWS", ""}},
            {"set_size", {"unsigned_integer", "NAMED_PARAMETER"}},
            {"set_clause_list", {"set_clause", "set_clause_list , set_clause"}},
            {"set_clause", {"column_identifier = set_value"}},
            {"set_value",
             {"parameter", "date_function", "date_literal", "timestamp_literal", "signed_integer",
              "signed_real", "string_literal", "HEX_LITERAL", "EMPTY", "QUALIFIED_IDENTIFIER"}},
            {"subhint_clause", {"SUBHINT hint_list", ""}},
            {"hint_clause", {"HINT hint_list", ""}},
            {"hint_list", {"hint", "hint AND hint_list"}},
            {"hint",
             {"USE INDEX index_number_list ON simple_name index_order", "ALL ROWS", "FIRST ROWS",
              "ARRAY FETCHING", "NO ARRAY FETCHING", "ARRAY SIZE unsigned_integer",
              "BUFFER unsigned_integer ROWS", "string_literal", "ORDERED", "NO HINTS"}},
            {"index_number_list", {"unsigned_integer", "unsigned_integer , index_number_list"}},
            {"index_order", {"ASC", "DESC", ""}},
            {"query_expression",
             {"query_specification", "query_expression UNION union_all query_specification"}},
            {"query_specification",
             {"SELECT set_quantifier for_update select_list from_clause where_clause "
              "group_by_clause having_clause subhint_clause"}},
            {"union_all", {"ALL", ""}},
            {"set_quantifier", {"DISTINCT", "ALL", ""}},
            {"for_update", {"FOR UPDATE", ""}},
            {"select_list", {"select_item", "select_list , select_item"}},
            {"select_item",
             {"*", "simple_name . *", "value_expression correlation_opt result_parameter",
              "compnr_identifier compnr_alias_opt result_parameter"}},
            {"result_parameter", {"NAMED_PARAMETER", ""}},
            // A query without FROM is the error of most statements (its own case above).
            {"from_clause", {"FROM table_reference_list"}},
            {"table_reference_list", {"table_reference", "table_reference_list , table_reference"}},
            {"table_reference", {"table_spec for_update", "derived_table", "joined_table"}},
            {"derived_table", {"( query_expression ) as_opt simple_name"}},
            {"joined_table",
             {"table_reference join_type JOIN table_reference ON join_condition",
              "( joined_table )"}},
            {"join_type", {"LEFT outer_opt", "RIGHT outer_opt", "FULL outer_opt", "inner_opt"}},
            {"outer_opt", {"OUTER", ""}},
            {"inner_opt", {"INNER", ""}},
            {"table_spec", {"TABLE correlation_opt"}},
            {"correlation_opt", {"as_opt simple_name", ""}},
            {"compnr_alias_opt", {"as_opt simple_name", "as_opt COMPNR_COLUMN", ""}},
            {"as_opt", {"AS", ""}},
            {"where_clause", {"WHERE search_condition", ""}},
            {"group_by_clause", {"GROUP BY grouping_column_list", ""}},
            {"grouping_column_list", {"grouping_column", "grouping_column_list , grouping_column"}},
            {"grouping_column", {"column_identifier", "compnr_identifier"}},
            {"having_clause", {"HAVING having_condition", ""}},
            {"having_condition",
             {"predicate", "having_condition AND having_condition",
              "having_condition OR having_condition", "NOT having_condition",
              "( having_condition )"}},
            {"join_condition",
             {"predicate", "compnr_join_predicate", "join_condition AND join_condition",
              "join_condition OR join_condition", "NOT join_condition", "( join_condition )"}},
            {"search_condition",
             {"predicate", "compnr_join_predicate", "where_predicate",
              "search_condition AND search_condition", "search_condition OR search_condition",
              "NOT search_condition", "( search_condition )"}},
            {"predicate",
             {"row_value_constructor comp_op row_value_constructor",
              "row_value_constructor hash_comp_op row_value_constructor",
              "row_value_constructor not_opt BETWEEN row_value_constructor AND "
              "row_value_constructor",
              "row_value_constructor not_opt INRANGE row_value_constructor AND "
              "row_value_constructor",
              "row_value_constructor not_opt ALIKE like_pattern escape_clause",
              "row_value_constructor not_opt REGEXP_LIKE like_pattern",
              "row_value_constructor not_opt LIKE like_pattern escape_clause",
              "EXISTS ( query_expression hint_clause )",
              "row_value_constructor not_opt IN ( query_expression hint_clause )",
              "row_value_constructor not_opt IN ( in_value_list )",
              "row_value_constructor IS not_opt NULL"}},
            {"where_predicate",
             {"row_value_constructor refers_from_opt REFERS TO column_identifier path_clause "
              "unref_clause",
              "compnr_identifier = NAMED_PARAMETER", "compnr_identifier = ?",
              "compnr_identifier = unsigned_integer", "compnr_identifier IN ( compnr_list )"}},
            {"compnr_list", {"unsigned_integer", "compnr_list , unsigned_integer"}},
            {"compnr_join_predicate",
             {"compnr_identifier = compnr_identifier", "compnr_identifier = column_identifier"}},
            {"escape_clause", {"ESCAPE string_literal", "ESCAPE parameter", ""}},
            {"comp_op", {"=", "<>", "<", ">", "<=", ">=", "!="}},
            {"hash_comp_op", {"#<", "#>", "#<=", "#>="}},
            {"not_opt", {"NOT", ""}},
            {"refers_from_opt", {"FROM column_identifier", ""}},
            {"path_clause", {"PATH path_list", ""}},
            {"path_list", {"column_identifier", "path_list , column_identifier"}},
            {"unref_clause",
             {"UNREF CLEAR", "UNREF CLEARUNREF", "UNREF SETUNREF", "UNREF SKIP", ""}},
            {"in_value_list", {"value_expression", "in_value_list , value_expression"}},
            {"like_pattern", {"string_literal", "parameter"}},
            {"row_value_constructor", {"value_expression", "{ row_value_list }"}},
            {"row_value_list", {"value_expression", "row_value_list , value_expression"}},
            {"value_expression",
             {"column_identifier",
              "parameter",
              "signed_integer",
              "signed_real",
              "string_literal",
              "HEX_LITERAL",
              "EMPTY",
              "date_literal",
              "timestamp_literal",
              "date_function",
              "value_expression + value_expression",
              "value_expression - value_expression",
              "value_expression * value_expression",
              "value_expression / value_expression",
              "value_expression \\ value_expression",
              "value_expression & value_expression",
              "value_expression || value_expression",
              "( value_expression )",
              "( query_expression hint_clause )",
              "case_expression",
              "ENUM_DESCRIPTION ( column_identifier language_opt )",
              "TEXT_CONTENT ( column_identifier language_opt )",
              "CAST ( value_expression AS cast_target )",
              "EXTRACT ( extract_field FROM value_expression )",
              "ML_ONE_LANG ( column_identifier language_opt )",
              "ML_LANG_OF ( column_identifier language_opt )",
              "ML_CHECK_IN_LANG ( column_identifier language_opt )",
              "string_literal ( value_expression substring_length_opt )",
              "HEX_LITERAL ( value_expression substring_length_opt )",
              "parameter ( value_expression substring_length_opt )",
              "SUBSTRING ( value_expression FROM value_expression substring_for_opt )",
              "column_identifier [ value_expression ]",
              "column_identifier ( argument_list substring_length_opt )",
              "TRIM ( trim_operands )",
              "UPPER ( value_expression )",
              "LOWER ( value_expression )",
              "CONVERT_TZ ( value_expression , value_expression , value_expression )",
              "set_function",
              "INTERVAL sign_opt STRING_LITERAL DAY",
              "INTERVAL sign_opt STRING_LITERAL SECOND"}},
            {"argument_list", {"value_expression", "value_expression , argument_list"}},
            {"trim_operands",
             {"value_expression", "value_expression FROM value_expression",
              "trim_specification trim_character_opt FROM value_expression"}},
            {"extract_field", {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"}},
            {"trim_specification", {"BOTH", "TRAILING", "LEADING"}},
            {"trim_character_opt", {"value_expression", ""}},
            {"case_expression",
             {"CASE value_expression simple_when_list else_clause END",
              "CASE searched_when_list else_clause END",
              "COALESCE ( value_expression , coalesce_argument_list )"}},
            {"simple_when_list", {"simple_when_clause", "simple_when_list simple_when_clause"}},
            {"simple_when_clause", {"WHEN value_expression THEN case_result"}},
            {"coalesce_argument_list",
             {"value_expression", "coalesce_argument_list , value_expression"}},
            {"searched_when_list",
             {"searched_when_clause", "searched_when_list searched_when_clause"}},
            {"searched_when_clause", {"WHEN having_condition THEN case_result"}},
            {"case_result", {"value_expression", "NULL"}},
            {"else_clause", {"ELSE case_result", ""}},
            {"language_opt", {", string_literal", ""}},
            {"substring_for_opt", {"FOR value_expression", ""}},
            {"substring_length_opt", {"; value_expression", ""}},
            {"date_function",
             {"DATE.TO.NUM ( unsigned_integer , unsigned_integer , unsigned_integer )",
              "DATE.NUM ( )", "CURRENT_DATE", "CURRENT_TIMESTAMP"}},
            {"set_function",
             {"COUNT ( * )", "COUNT ( value_expression )", "AVG ( value_expression )",
              "MAX ( value_expression )", "MIN ( value_expression )", "SUM ( value_expression )"}},
            {"parameter", {"?", "NAMED_PARAMETER"}},
            {"cast_target",
             {"CHAR", "CHAR ( unsigned_integer )", "DATE", "INTEGER", "REAL", "RAW", "STRING",
              "TIMESTAMP", "VARCHAR ( unsigned_integer )"}},
            {"column_identifier",
             {"COLUMN", "QUALIFIED_IDENTIFIER", "simple_name . COLUMN",
              "simple_name . QUALIFIED_IDENTIFIER"}},
            {"simple_name", {"TABLE", "ALIAS", "QUOTED_IDENTIFIER"}},
            {"date_literal", {"DATE DATE_STRING"}},
            {"timestamp_literal", {"TIMESTAMP TIMESTAMP_STRING"}},
            {"string_literal", {"STRING_LITERAL", "C_STRING_LITERAL"}},
            {"compnr_identifier",
             {"COMPNR_COLUMN", "QUALIFIED_COMPNR", "simple_name . COMPNR_COLUMN"}},
            {"sign_opt", {"-", ""}},
            {"signed_integer", {"sign_opt unsigned_integer"}},
            {"signed_real", {"sign_opt NUMERIC_LITERAL"}},
            {"unsigned_integer", {"INTEGER_LITERAL"}},
        };
        Productions productions;
        for (const auto &[left, alternatives] : rules)
            for (const char *alternative : alternatives)
                productions[left].push_back(Words(alternative));
        return productions;
    }();
    return grammar;
}

// Writes statements from the productions and mutates them, from one seed.
class Generator {
  public:
    Generator(unsigned seed, bool ansi) : random_(seed), ansi_(ansi) {
        // The depth of each symbol's shallowest derivation, to close the tree off when deep.
        bool changed = true;
        while (changed) {
            changed = false;
            for (const auto &[left, alternatives] : Grammar()) {
                for (const std::vector<std::string> &alternative : alternatives) {
                    int depth = 0;
                    for (const std::string &symbol : alternative)
                        depth = std::max(depth, Depth(symbol));
                    if (depth < 1000 &&
                        (!shallowest_.count(left) || depth + 1 < shallowest_[left])) {
                        shallowest_[left] = depth + 1;
                        changed = true;
                    }
                }
            }
        }
    }

    // A statement of the grammar as tokens, its derivation at most about `depth` deep.
    std::vector<std::string> Statement(int depth) {
        table_ = OneOf({"tccom001", "tccom011"});
        std::vector<std::string> tokens;
        Expand("statement", depth, tokens);
        return tokens;
    }

    // `tokens` with one to three mutations: a token dropped, repeated, swapped with its
    // neighbour, replaced by a token of the dialect, or the statement cut short.
    std::vector<std::string> Mutate(std::vector<std::string> tokens) {
        const int count = 1 + Pick(3);
        for (int i = 0; i < count && !tokens.empty(); ++i) {
            const size_t at = Pick(static_cast<int>(tokens.size()));
            switch (Pick(5)) {
                case 0:
                    tokens.erase(tokens.begin() + at);
                    break;
                case 1:
                    tokens.insert(tokens.begin() + at, tokens[at]);
                    break;
                case 2:
                    if (at + 1 < tokens.size()) std::swap(tokens[at], tokens[at + 1]);
                    break;
                case 3:
                    tokens[at] = AnyToken();
                    break;
                default:
                    tokens.resize(at);
                    break;
            }
        }
        return tokens;
    }

  private:
    int Pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

    int Depth(const std::string &symbol) {
        if (!Grammar().count(symbol)) return 0;
        const auto found = shallowest_.find(symbol);
        return found == shallowest_.end() ? 1000 : found->second;
    }

    void Expand(const std::string &symbol, int depth, std::vector<std::string> &tokens) {
        const auto found = Grammar().find(symbol);
        if (found == Grammar().end()) {
            tokens.push_back(Terminal(symbol));
            return;
        }
        const std::vector<std::vector<std::string>> &alternatives = found->second;
        std::vector<size_t> usable;
        for (size_t i = 0; i < alternatives.size(); ++i) {
            int need = 0;
            for (const std::string &s : alternatives[i]) need = std::max(need, Depth(s));
            if (need < depth) usable.push_back(i);
        }
        if (usable.empty()) {
            // Too deep: the shallowest alternative closes the derivation.
            size_t best = 0;
            int bestNeed = 1 << 30;
            for (size_t i = 0; i < alternatives.size(); ++i) {
                int need = 0;
                for (const std::string &s : alternatives[i]) need = std::max(need, Depth(s));
                if (need < bestNeed) bestNeed = need, best = i;
            }
            usable.push_back(best);
        }
        for (const std::string &s : alternatives[usable[Pick(static_cast<int>(usable.size()))]])
            Expand(s, depth - 1, tokens);
    }

    std::string OneOf(std::initializer_list<const char *> texts) {
        return *(texts.begin() + Pick(static_cast<int>(texts.size())));
    }

    // A text of the scanner's token class `symbol`, or `symbol` itself (a keyword or operator).
    std::string Terminal(const std::string &symbol) {
        // Names mostly of the statement's own table, so that many statements resolve whole.
        const bool own = Pick(10) != 0;
        if (symbol == "TABLE")
            return own ? table_ : OneOf({"tccom001", "tccom002", "tccom003", "nosuch"});
        if (symbol == "ALIAS") return OneOf({"a", "b", "x"});
        if (symbol == "COLUMN") {
            if (own && table_ == "tccom011") return OneOf({"code", "p1", "p2", "num"});
            if (own) return OneOf({"code", "name", "amount", "status", "created", "nums"});
            return OneOf({"cust", "qty", "order", "note", "descr", "rcd_utc", "nosuch"});
        }
        if (symbol == "QUALIFIED_IDENTIFIER")
            return OneOf(
                {"tccom001.code", "tccom002.cust", "a.code", "b.qty", "tcstat.open", "x.y.z"});
        if (symbol == "QUOTED_IDENTIFIER" && !ansi_) return OneOf({"tccom001", "code"});
        if (symbol == "QUOTED_IDENTIFIER") return OneOf({"\"code\"", "\"tccom001\"", "\"a.b\""});
        if (symbol == "NAMED_PARAMETER") return OneOf({":p", ":n", ":P"});
        if (symbol == "STRING_LITERAL") return OneOf({"'a%'", "'5'", "'ab'", "''", "'x''y'"});
        if (symbol == "C_STRING_LITERAL") return OneOf({"C'a\\x41'", "C'\\x4'", "C'\\'"});
        if (symbol == "HEX_LITERAL") return OneOf({"X'0F'", "X'ABC'"});
        if (symbol == "INTEGER_LITERAL")
            return OneOf({"0", "1", "2", "3", "255", "257", "999", "1000", "2147483647"});
        if (symbol == "NUMERIC_LITERAL") return OneOf({"2.5", "2147483648", "1.0e999", "0.0"});
        if (symbol == "DATE_STRING") return OneOf({"'2024-02-29'", "'2024-02-30'", "'2024/1/1'"});
        if (symbol == "TIMESTAMP_STRING")
            return OneOf(
                {"'2024-01-01 10:00:00'", "'2024-01-01 24:00:00'", "'1969-12-31 23:00:00'"});
        if (symbol == "COMPNR_COLUMN") return ansi_ ? "company_nr" : "_compnr";
        if (symbol == "QUALIFIED_COMPNR") return ansi_ ? "tccom001.company_nr" : "a._compnr";
        return symbol;
    }

    // Any token of the dialect: a terminal of some production, written out.
    std::string AnyToken() {
        const auto &grammar = Grammar();
        auto rule = grammar.begin();
        std::advance(rule, Pick(static_cast<int>(grammar.size())));
        const auto &alternative = rule->second[Pick(static_cast<int>(rule->second.size()))];
        for (const std::string &symbol : alternative)
            if (!grammar.count(symbol)) return Terminal(symbol);
        return OneOf({"(", ")", ",", "SELECT", "FROM", "WHERE", "'a'", "1"});
    }

    std::mt19937 random_;
    bool ansi_;
    std::string table_;  // the table most names of the statement belong to
    std::map<std::string, int> shallowest_;
};

// The refusals of the analysis of a parsed statement, for what the statement's execution has no
// form for: they are not refusals of the grammar.
bool AnalysisRefusal(const std::string &message) {
    static const std::regex refusals(
        "SET of multi-language column '.*' not supported|Company number varying per row on "
        "table .*|GROUP BY on the company number of table .*");
    return std::regex_match(message, refusals);
}

std::string Joined(const std::vector<std::string> &tokens) {
    std::string text;
    for (const std::string &token : tokens) text += (text.empty() ? "" : " ") + token;
    return text;
}

// Statements generated from the productions, each as written and mutated, in the default and the
// ansi parse mode: each ends in a tree or an error other than a refusal of its form, and leaves
// nothing on the delete stack.
TEST_F(SqlParserSweep, FuzzedStatementsEndInATreeOrACleanError) {
    const char *seedText = std::getenv("SQL_GRAMMAR_FUZZ_SEED");
    const unsigned seed = seedText != nullptr && *seedText != 0
                              ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                              : std::random_device()();
    const long runs = zdbtest::fuzz_runs("SQL_GRAMMAR_FUZZ_RUNS", 2000, 200);
    std::printf("grammar fuzz: SQL_GRAMMAR_FUZZ_SEED=%u SQL_GRAMMAR_FUZZ_RUNS=%ld\n", seed, runs);
    RecordProperty("seed", std::to_string(seed));
    Generator plain(seed, false);
    Generator ansi(seed, true);
    std::mt19937 choose(seed);
    long accepted = 0;
    for (long i = 0; i < runs; ++i) {
        const bool inAnsi = i % 2 == 1;
        Generator &generator = inAnsi ? ansi : plain;
        const int depth = 3 + static_cast<int>(choose() % 8);
        std::vector<std::string> tokens = generator.Statement(depth);
        for (int round = 0; round < 2; ++round) {
            const std::string text = Joined(tokens);
            const Outcome o = Prepare(text, inAnsi ? kAnsi : 0);
            accepted += o.state.empty();
            EXPECT_TRUE(o.state != "QP999" || (o.parsedWhole && AnalysisRefusal(o.message)))
                << "seed " << seed << " statement " << i << ": " << text << "\n"
                << o.message;
            ASSERT_EQ(sqlParser.deleteStack, nullptr)
                << "seed " << seed << " statement " << i << ": " << text;
            tokens = generator.Mutate(tokens);
        }
    }
    std::printf("grammar fuzz: %ld of %ld texts prepared whole\n", accepted, 2 * runs);
}

}  // namespace
