// The grammar's value expressions and literals: the expression each form builds (its printed
// form as a select item), the errors of the literals and functions with their lines, the trees
// that go on through name resolution, the check pass and the row sources, and the delete-stack
// discipline over every prefix of statements that use them.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLPrepareSteps.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "sql_grammar_support.h"
#include "sql_tree_support.h"

namespace {

// Extends the shared outcome, whose state, message, line and tree the tests below also read, with
// two values that only an accepted text sets. After a rejected text item is empty and
// dataLanguageUsed is 0.
struct Outcome : sqlparse::Outcome {
    std::string item;  // the first select item's expression when the text was accepted
    int dataLanguageUsed = 0;
};

// Parses `text` under `flags`; answers the printed tree and its first select item.
Outcome Parse(const std::string &text, int flags = 0) {
    // Declared outside the lambda so that it outlives the tree, which is freed when the lambda
    // ends.
    SQLParseInfo info;
    Outcome outcome;
    // The steps run in order inside the lambda, so a parse that throws skips all the assignments
    // and leaves the defaults in place.
    sqlparse::Catching(outcome, [&] {
        std::unique_ptr<SQLVTNode> root(ParseSQLStatement(text.c_str(), flags, &info));
        outcome.tree = sqlparse::Printed(*root);
        std::smatch m;
        // The first group is greedy, so it runs to the last ",...,NULL)" on the line. An
        // expression that itself ends in NULL, such as Substr(Identifier(a),IntegerConst(2),NULL),
        // is therefore captured whole and not cut at its inner NULL. For the same reason the text
        // should hold a single select item: several items printed on one line would be captured
        // together.
        if (std::regex_search(outcome.tree, m, std::regex("VTSelectItem\\((.*),[^,]*,NULL\\)")))
            outcome.item = m[1];
        outcome.dataLanguageUsed = info.dataLanguageUsed;
    });
    return outcome;
}

// The expression that `expression` builds as the select item of a query over tccom001.
std::string Item(const std::string &expression, int flags = 0) {
    Outcome o = Parse("SELECT " + expression + " FROM tccom001", flags);
    // A rejected expression answers its state and message in place of the tree, so a failed
    // comparison shows the error itself, for example "42I00 Unexpected token 'a'".
    return o.state.empty() ? o.item : o.state + " " + o.message;
}

class SqlGrammarExpressions : public sqlparse::GrammarTest {};

// One row of a test table: an expression as written in SQL and the exact printed form of the node
// it must build. The printed form is compared as a whole string, so a change in how a node prints
// breaks these rows too.
struct Built {
    const char *expression;
    const char *tree;
};

// The nesting of the printed nodes shows the binding. In 1 + 2 * 3 - 4 the product is built first,
// then the sum, and the subtraction ends up outermost because operators of equal rank group from
// the left. The & operator concatenates and binds more loosely than *, and the backslash is
// modulo. A minus directly before a number belongs to the constant, so a - -5 subtracts
// IntegerConst(-5).
TEST_F(SqlGrammarExpressions, OperatorsGroupAsTheyBind) {
    const Built cases[] = {
        {"1 + 2 * 3 - 4",
         "Subtract(Add(IntegerConst(1),Multiply(IntegerConst(2),IntegerConst(3))),IntegerConst(4)"
         ")"},
        {"a - b - c", "Subtract(Subtract(Identifier(a),Identifier(b)),Identifier(c))"},
        {"a & b * c", "Concatenate(Identifier(a),Multiply(Identifier(b),Identifier(c)))"},
        {"(a + b) \\ c", "Modulo(Add(Identifier(a),Identifier(b)),Identifier(c))"},
        {"a / -5", "Divide(Identifier(a),IntegerConst(-5))"},
        {"a - -5", "Subtract(Identifier(a),IntegerConst(-5))"},
    };
    for (const Built &c : cases) EXPECT_EQ(Item(c.expression), c.tree) << c.expression;
    // There is no unary minus before a name.
    Outcome o = Parse("SELECT -a FROM tccom001");
    // The minus itself is accepted, since a number could still follow it. The error therefore
    // names the token after it, 'a', and not the minus.
    EXPECT_EQ(o.state, "42I00");
    EXPECT_EQ(o.message, "Unexpected token 'a'");
}

// Rows that sit on a boundary matter most here: 2147483647 is still an integer and 2147483648 is
// already a real. An odd number of hex digits is filled up with a zero on the right, so X'ABC'
// holds the bytes AB C0. Dates are day numbers counted from 0001-01-01 as day 1; 2024-02-03 is
// 738919, and 2024-02-29, 26 days later, is 738945.
TEST_F(SqlGrammarExpressions, LiteralsBuildTheirConstants) {
    const Built cases[] = {
        {"2147483647", "IntegerConst(2147483647)"},
        {"-2147483647", "IntegerConst(-2147483647)"},
        // An integer beyond 32 bits is read as a real.
        {"2147483648", "RealConst(2147483648.000000)"},
        {"- 2.5", "RealConst(-2.500000)"},
        {"1.5e3", "RealConst(1500.000000)"},
        {".5", "RealConst(0.500000)"},
        {"'it''s'", "StringConst(it's)"},
        {"X'ABC'", "RawConst(ABC0)"},
        {"x'0f'", "RawConst(0F)"},
        {"EMPTY", "IntegerConst(0)"},
        {"TRUE", "IntegerConst(1)"},
        {"DATE '2024-2-3'", "DateConst(738919)"},
        {"DATE '0001-01-01'", "DateConst(1)"},
        {"TIMESTAMP '1970-01-01 00:00:00'", "TimestampConst(0)"},
        {"TIMESTAMP '2024-01-02 03:04:05'", "TimestampConst(1704164645)"},
        // Beyond 2038 a timestamp is a time like any other.
        {"TIMESTAMP '2100-01-01 00:00:00'", "TimestampConst(4102444800)"},
        {"DATE.TO.NUM(2024, 2, 29)", "DateConst(738945)"},
    };
    // Timestamps are expected as seconds since 1970 in UTC, so the rows pass the UTC flag to get
    // the same numbers in whatever time zone the test runs. For example 2024-01-02 00:00:00 is
    // 1704153600, and 03:04:05 adds 11045 seconds to give 1704164645.
    for (const Built &c : cases)
        EXPECT_EQ(Item(c.expression, SQL_PARSE_UTC_TIMESTAMPS), c.tree) << c.expression;
    // Interval literals are words of the ansi mode; they print as the integers they hold.
    EXPECT_EQ(Item("INTERVAL '5' DAY", SQL_PARSE_ANSI), "IntegerConst(5)");
    // The sign stands between the word INTERVAL and the quoted number. The printed form carries no
    // unit, so these three checks would not notice DAY and SECOND being mixed up.
    EXPECT_EQ(Item("INTERVAL - '30' SECOND", SQL_PARSE_ANSI), "IntegerConst(-30)");
    EXPECT_EQ(Item("d - INTERVAL '1' DAY", SQL_PARSE_ANSI),
              "Subtract(Identifier(d),IntegerConst(1))");
}

// The C++ source doubles each backslash, so the first row is the SQL text C'a\x41\n'. Only \x
// followed by two hex digits, in either case, becomes a byte; before anything else the backslash
// is dropped and the character kept, so \n gives the letter n and \x4g gives x4g. An escaped
// backslash is consumed as a pair, which leaves the x41 after it as plain text.
TEST_F(SqlGrammarExpressions, CStringLiteralsDecodeTheirEscapes) {
    const Built cases[] = {
        {"C'a\\x41\\n'", "StringConst(aAn)"},
        {"C'\\x4'", "StringConst(x4)"},
        {"C'\\x4g'", "StringConst(x4g)"},
        {"C'\\\\x41'", "StringConst(\\x41)"},
        {"C'x\\x7e\\x7E'", "StringConst(x~~)"},
        // A NUL byte ends the text.
        {"C'ab\\x00cd'", "StringConst(ab)"},
        {"C'it''s'", "StringConst(it's)"},
    };
    for (const Built &c : cases) EXPECT_EQ(Item(c.expression), c.tree) << c.expression;
}

// In the ansi mode, where SUBSTRING, UPPER, LOWER and EXTRACT are words of the language.
TEST_F(SqlGrammarExpressions, FunctionsAndElementAccessBuildTheirNodes) {
    // With a column, a(1) stays open as SubstrOrIndexing because the parser cannot tell an array
    // from a string. A semicolon or a second argument settles it: in a(1, 2; 3) the 2 picks the
    // element, the 1 is the start and the 3 is the length. A literal such as X'AB'(1) becomes a
    // Substr at once. CHAR without a length means CHAR(1), and TRIM without a side means BOTH,
    // which prints with no comma before the trim character.
    const Built cases[] = {
        {"CAST(a AS CHAR)", "CAST(Identifier(a) AS CHAR(1))"},
        {"CAST(a AS CHAR(5))", "CAST(Identifier(a) AS CHAR(5))"},
        {"CAST(a AS VARCHAR(5))", "CAST(Identifier(a) AS VARCHAR(5))"},
        {"CAST(a AS INTEGER)", "CAST(Identifier(a) AS INTEGER)"},
        {"CAST(a AS REAL)", "CAST(Identifier(a) AS REAL)"},
        {"CAST(a AS DATE)", "CAST(Identifier(a) AS DATE)"},
        {"CAST(a AS TIMESTAMP)", "CAST(Identifier(a) AS TIMESTAMP)"},
        {"CAST(a AS RAW)", "CAST(Identifier(a) AS RAW)"},
        {"SUBSTRING(a FROM 2)", "Substr(Identifier(a),IntegerConst(2),NULL)"},
        {"SUBSTRING(a FROM 2 FOR 3)", "Substr(Identifier(a),IntegerConst(2),IntegerConst(3))"},
        {"'abc'(2; 1)", "Substr(StringConst(abc),IntegerConst(2),IntegerConst(1))"},
        {"X'AB'(1)", "Substr(RawConst(AB),IntegerConst(1),NULL)"},
        {"a[2]", "Indexing(Identifier(a),IntegerConst(2))"},
        {"a(1)", "SubstrOrIndexing(Identifier(a),IntegerConst(1))"},
        {"a(1; 3)", "Substr(Identifier(a),IntegerConst(1),IntegerConst(3))"},
        {"a(1, 2)", "Substr(Indexing(Identifier(a),IntegerConst(2)),IntegerConst(1),NULL)"},
        {"a(1, 2; 3)",
         "Substr(Indexing(Identifier(a),IntegerConst(2)),IntegerConst(1),IntegerConst(3))"},
        {"TRIM(a)", "Trim(BOTHNULL,Identifier(a))"},
        {"TRIM('x' FROM a)", "Trim(BOTHStringConst(x),Identifier(a))"},
        {"TRIM(LEADING FROM a)", "Trim(LEADINGNULL,Identifier(a))"},
        {"TRIM(TRAILING 'x' FROM a)", "Trim(TRAILINGStringConst(x),Identifier(a))"},
        {"TRIM(BOTH FROM a)", "Trim(BOTHNULL,Identifier(a))"},
        {"UPPER(a)", "UPPER(Identifier(a))"},
        {"LOWER(a || 'X')", "LOWER(Concatenate(Identifier(a),StringConst(X)))"},
        {"EXTRACT(YEAR FROM d)", "EXTRACT(YEAR FROM Identifier(d))"},
        {"EXTRACT(SECOND FROM d)", "EXTRACT(SECOND FROM Identifier(d))"},
        {"CONVERT_TZ(a, 'UTC', 'CET')",
         "CONVERT_TZ(Identifier(a),StringConst(UTC),StringConst(CET))"},
        {"ML_LANG_OF(t.c, 'de')", "MLLangOf(StringConst(de),Identifier(t.c))"},
    };
    for (const Built &c : cases)
        EXPECT_EQ(Item(c.expression, SQL_PARSE_ANSI), c.tree) << c.expression;
    // Outside the ansi mode UPPER is a name: upper(a) is the substring or element of a column.
    EXPECT_EQ(Item("UPPER(a)"), "SubstrOrIndexing(Identifier(upper),Identifier(a))");
}

TEST_F(SqlGrammarExpressions, ParametersAndTheCurrentDateAndTime) {
    // :P and :p are one parameter; ? is a new one each time.
    SQLParseInfo info;
    std::unique_ptr<SQLVTNode> root(
        ParseSQLStatement("SELECT :P, :p, ?, ?(2; 1), CURRENT_DATE, DATE.NUM(), "
                          "CURRENT_TIMESTAMP, CAST(? AS STRING) FROM tccom001",
                          0, &info));
    // The four are the shared :P and :p, the plain ?, the ? of ?(2; 1) and the ? inside CAST. The
    // parameters for the current date and timestamp do not add to this count and are reached
    // through their own getters.
    int named = 0;
    // The parameter collection keeps its own position: First starts the walk and Next moves it on,
    // and zero from either one ends the loop.
    for (int more = info.GetNamedParameters()->First(); more;
         more = info.GetNamedParameters()->Next())
        ++named;
    EXPECT_EQ(named, 4);
    // The statement writes no parameter for these; CURRENT_DATE, DATE.NUM() and CURRENT_TIMESTAMP
    // bring them in. The pointers are asserted before the tree is searched for the casts around
    // them.
    ASSERT_NE(info.GetCurrentDateParameter(), nullptr);
    ASSERT_NE(info.GetCurrentTimestampParameter(), nullptr);
    const std::string tree = sqlparse::Printed(*root);
    // Only fragments are searched for, so the test does not depend on how a ParameterRef prints
    // its contents.
    EXPECT_NE(tree.find("CAST(ParameterRef("), std::string::npos) << tree;
    EXPECT_NE(tree.find(") AS DATE)"), std::string::npos) << tree;
    EXPECT_NE(tree.find(") AS TIMESTAMP)"), std::string::npos) << tree;
    // CAST(? AS STRING) is accepted and prints with length 0, although a written VARCHAR(0) is an
    // error and so is STRING on a column.
    EXPECT_NE(tree.find(") AS VARCHAR(0))"), std::string::npos) << tree;
    EXPECT_EQ(info.dataLanguageUsed, 0);

    // A multi-language function without a language reads the statement's data language.
    Outcome o = Parse("SELECT ML_ONE_LANG(t.c) FROM tccom001 t");
    EXPECT_EQ(o.state, "") << o.message;
    // rfind with position 0 matches only at the very start, so this is a test for a prefix; what
    // follows inside ParameterRef is left open.
    EXPECT_EQ(o.item.rfind("MLOneLang(ParameterRef(", 0), 0u) << o.item;
    EXPECT_EQ(o.dataLanguageUsed, 1);
    // The language given as 'de' takes the place of the parameter, so the statement no longer
    // depends on the data language and the mark stays 0.
    o = Parse("SELECT ML_CHECK_IN_LANG(t.c, 'de') FROM tccom001 t");
    EXPECT_EQ(o.item, "MLCheckInLang(StringConst(de),Identifier(t.c))");
    EXPECT_EQ(o.dataLanguageUsed, 0);
}

// Each row gives the text, the state, the message, the line counted from 1 and, where needed, the
// flags. Malformed text and impossible values have separate states: '2024/02/03' is 42I84, while
// the well-formed '2024-02-30' is 42I24, and timestamps split the same way into 42I78 and 42I77. A
// year too large to hold is reported as no valid date instead of wrapping round. Reals fail at
// both ends, so 1.0e-999 is an error and not zero.
TEST_F(SqlGrammarExpressions, ErrorsOfLiteralsAndFunctions) {
    const sqlparse::Failing cases[] = {
        {"SELECT CAST(a AS STRING) FROM tccom001", "42I00", "STRING type not allowed in CAST", 1},
        {"SELECT CAST(\n  a AS VARCHAR(0)) FROM tccom001", "42I00",
         "Illegal target string length 0 in CAST specification", 2},
        {"SELECT CAST(a AS CHAR(0)) FROM tccom001", "42I00",
         "Illegal target string length 0 in CAST specification", 1},
        {"SELECT a(1, 2, 3) FROM tccom001", "42I00",
         "Incorrect number of arguments (3) for substring operator", 1},
        {"SELECT\n DATE '2024-02-30' FROM tccom001", "42I24",
         "Date string '2024-02-30' does not represent a valid date", 2},
        {"SELECT DATE '2024/02/03' FROM tccom001", "42I84", "Invalid date string '2024/02/03'", 1},
        {"SELECT DATE '2024-02-03 ' FROM tccom001", "42I84", "Invalid date string '2024-02-03 '",
         1},
        {"SELECT DATE '' FROM tccom001", "42I84", "Invalid date string ''", 1},
        {"SELECT DATE '99999999999-1-1' FROM tccom001", "42I24",
         "Date string '99999999999-1-1' does not represent a valid date", 1},
        {"SELECT TIMESTAMP '2024-01-01 24:00:00' FROM tccom001", "42I77",
         "Timestamp string '2024-01-01 24:00:00' does not represent a valid timestamp", 1},
        {"SELECT TIMESTAMP '2024-01-01 23:60:00' FROM tccom001", "42I77",
         "Timestamp string '2024-01-01 23:60:00' does not represent a valid timestamp", 1},
        {"SELECT TIMESTAMP '2023-02-29 00:00:00' FROM tccom001", "42I77",
         "Timestamp string '2023-02-29 00:00:00' does not represent a valid timestamp", 1},
        {"SELECT TIMESTAMP '2024-01-01  1:00:00' FROM tccom001", "42I78",
         "Invalid timestamp string '2024-01-01  1:00:00'", 1},
        {"SELECT TIMESTAMP '2024-01-01 1:00' FROM tccom001", "42I78",
         "Invalid timestamp string '2024-01-01 1:00'", 1},
        {"SELECT TIMESTAMP '1969-12-31 23:00:00' FROM tccom001", "22501",
         "Timestamp '1969-12-31 23:00:00' is out of range. Its UTC value should be at least "
         "1970-1-1 0:0:0",
         1, SQL_PARSE_UTC_TIMESTAMPS},
        {"SELECT DATE.TO.NUM(2024, 2, 30) FROM tccom001", "42I24",
         "DATE.TO.NUM(2024,2,30) does not represent a valid date", 1},
        {"SELECT DATE.TO.NUM(0, 1, 1) FROM tccom001", "42I24",
         "DATE.TO.NUM(0,1,1) does not represent a valid date", 1},
        {"SELECT INTERVAL '1x' DAY FROM tccom001", "42I92", "Invalid interval string '1x'", 1,
         SQL_PARSE_ANSI},
        {"SELECT INTERVAL '99999999999' SECOND FROM tccom001", "42I92",
         "The value of the interval literal ''99999999999'' is out of range", 1, SQL_PARSE_ANSI},
        {"SELECT 1.0e999 FROM tccom001", "42I05",
         "The value of the numeric literal '1.0e999' is out of range", 1},
        {"SELECT a FROM tccom001 WHERE\n b = 1.0e-999", "42I05",
         "The value of the numeric literal '1.0e-999' is out of range", 2},
    };
    sqlparse::ExpectFailures(cases, [](const char *text, int flags) { return Parse(text, flags); });
}

// A domain constant is looked up while the statement is read: an unknown one fails there, a known
// one lets the statement go on.
TEST_F(SqlGrammarExpressions, DomainConstantsAreLookedUpAsTheyAreRead) {
    Outcome o = Parse("UPDATE tccom001 SET status =\n tcstat.nosuch");
    EXPECT_EQ(o.state, "42I28");
    EXPECT_EQ(o.message, "Unknown enum value 'tcstat.nosuch'");
    EXPECT_EQ(o.line, 2);
    // The lookup also accepts the domain in capitals and the constant in mixed case.
    o = Parse("UPDATE tccom001 SET status = TCSTAT.Closed");
    EXPECT_EQ(o.state, "") << o.message;
}

// The prepare steps after the parse: each form resolves its names, passes the check and builds
// its row sources.
TEST_F(SqlGrammarExpressions, ExpressionsResolveCheckAndBuildTheirRowSources) {
    // Names are resolved here, so the items must use real columns of tccom001, unlike the invented
    // a and b of the parse tests. nums(3) and name(2) have the same form on purpose: resolution
    // has to turn one into an element of an array and the other into a substring.
    const char *items[] = {
        "CAST(code AS INTEGER)",
        "CAST(nums[1] AS CHAR(3))",
        "CAST(created AS TIMESTAMP)",
        "CAST(? AS STRING)",
        "SUBSTRING(name FROM 2 FOR 3)",
        "name(2; 3)",
        "nums[2]",
        "nums(3)",
        "name(2)",
        "TRIM(TRAILING FROM name)",
        "UPPER(name) & LOWER(code)",
        "EXTRACT(YEAR FROM created)",
        "EXTRACT(HOUR FROM rcd_utc)",
        "CONVERT_TZ(rcd_utc, 'UTC', 'CET')",
        "created + 1",
        "DATE '2024-01-02'",
        "TIMESTAMP '2024-01-02 03:04:05'",
        "CURRENT_DATE",
        "CURRENT_TIMESTAMP",
        "amount * 2.5",
        "X'0F'",
        "C'a\\x41'",
        "ML_LANG_OF(descr)",
        "EMPTY",
    };
    const SQLPrepareSteps &steps = SQLCurrentPrepareSteps();
    // The order of the steps is fixed: parse, resolve names, check, then create the row source,
    // each working on the tree the earlier step left behind.
    for (const char *item : items) {
        SCOPED_TRACE(item);
        const std::string text = std::string("SELECT ") + item + " FROM tccom001";
        SQLParseInfo info;
        try {
            std::unique_ptr<SQLVTNode> root(
                ParseSQLStatement(text.c_str(), SQL_PARSE_CLEAR_UNREF | SQL_PARSE_ANSI, &info));
            SQLVTNode *resolved = steps.resolveNames(root.get(), &info, 0, nullptr);
            // The root must come back as the same node, because the unique_ptr owns that one and
            // the later steps use it. A failure here leaves the whole test, so the remaining items
            // are not tried.
            ASSERT_EQ(resolved, root.get());
            steps.checkTree(root.get());
            // Declared after the tree, so it is destroyed first, while the tree and the parse info
            // still exist.
            std::unique_ptr<SQLRowSource> rs(root->CreateRS());
            EXPECT_NE(rs, nullptr);
        } catch (const SQLException &e) {
            // An exception is recorded as a failure and the loop goes on with the next item; the
            // scoped trace tells which item it was.
            ADD_FAILURE() << e.SqlState() << " " << e.MessageText().Text();
        }
    }
}

TEST_F(SqlGrammarExpressions, EveryPrefixEndsInATreeOrACleanError) {
    const char *statements[] = {
        "SELECT CAST(a AS VARCHAR(5)), SUBSTRING(b FROM 1 FOR 2), c(1, 2; 3), d[1], "
        "TRIM(LEADING 'x' FROM e) FROM tccom001",
        "SELECT 'abc'(2; 1), ?(1), X'AB'(1; 1), UPPER(a), EXTRACT(DAY FROM b), "
        "CONVERT_TZ(c, 'UTC', 'CET'), ML_ONE_LANG(d), ML_LANG_OF(d, 'de') FROM tccom001",
        "SELECT DATE '2024-01-02', TIMESTAMP '2024-01-02 03:04:05', INTERVAL - '5' DAY, "
        "- 2.5, C'a\\x41', EMPTY, DATE.TO.NUM(2024, 2, 29), CURRENT_TIMESTAMP FROM tccom001 "
        "WHERE a = DATE.NUM()",
    };
    // The empty state stands for a prefix that is accepted, as the whole statement is. 42I84,
    // 42I78 and 42I92 are the states of malformed date, timestamp and interval strings tested
    // above. 42I24 and 42I77, for impossible dates and times, are left out, so no prefix is
    // expected to end in them.
    const std::set<std::string> clean = {"",      "42I00", "42I04", "42I46", "42I60",
                                         "42I84", "42I78", "42I92", "QP999"};
    for (const char *text : statements)
        sqlparse::ExpectEveryPrefixClean(text, clean, [](const std::string &prefix) {
            // The ansi flag makes SUBSTRING, UPPER, EXTRACT and INTERVAL words of the language;
            // without it the prefixes would take other paths through the grammar. Parse frees an
            // accepted tree before it returns, so nothing is carried from one prefix to the next
            // through the tree.
            return Parse(prefix, SQL_PARSE_UTC_TIMESTAMPS | SQL_PARSE_ANSI);
        });
}

}  // namespace
