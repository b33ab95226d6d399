// The statement scanner: token dumps over the dialect's awkward corners in both parse modes, the
// keyword and operator tables, long tokens, the texts' lifetime, and random texts checked against
// a slow reference built from the rule table with regular expressions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Statement/SQLGrammar.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLScanner.h"
#include "support/build_tree.h"

namespace {

// The two modes are the values Install stores in sqlParser.flags, so every table below can name
// its mode by one letter.
constexpr int D = 0;     // default parse mode
constexpr int A = 0x10;  // ansi parse mode

// One scanned token as the tables state it. The line defaults to 1, so a table spells it out only
// for tokens past the first line, and operator== compares it too: a token with the right code and
// text on the wrong line fails.
struct Tok {
    int code;
    std::string text;  // the value's text for tokens that carry one, else the token text
    int line = 1;
    bool operator==(const Tok &o) const {
        return code == o.code && text == o.text && line == o.line;
    }
};

// GoogleTest finds this by argument-dependent lookup and calls it when a comparison fails, so a
// mismatch shows as code, text and line instead of raw memory.
void PrintTo(const Tok &t, std::ostream *os) {
    *os << t.code << " \"";
    // The unsigned type matters for bytes from 0x80 on: with a signed char, 0x9B would convert to
    // a negative int and print as ffffff9b. The switch back to std::dec keeps the line number
    // after the text decimal.
    for (unsigned char c : t.text) {
        if (c >= 0x20 && c < 0x7F)
            *os << c;
        else
            *os << "\\x" << std::hex << static_cast<int>(c) << std::dec;
    }
    *os << "\"@" << t.line;
}

// Installs a text the way ParseSQLStatement does, without a grammar.
void Install(const char *text, int flags) {
    SQLScannerReset();
    // The pointer is stored, not the bytes, so the caller must keep the text alive until scanning
    // is over and then clear the pointer, as Scan and ScanExact do.
    sqlParser.text = text;
    // The length comes from strlen, so a text with a NUL inside would be cut there. The tables and
    // random texts below therefore hold no zero byte.
    sqlParser.textLength = static_cast<int32_t>(std::strlen(text));
    sqlParser.readOffset = 0;
    sqlParser.lineNumber = 1;
    sqlParser.flags = flags;
}

// Scans the installed text to its end. The values' texts are read only after the whole text is
// scanned, so each must have stayed valid whatever was scanned after it.
std::vector<Tok> ScanInstalled() {
    // What is kept of a token during the scan. The value's text stays a bare pointer, so that
    // reading it at the end shows whether it survived the later tokens, while the token text is
    // copied at once because the next sql_yylex call replaces it.
    struct Raw {
        int code, line;
        const char *valueText;
        std::string tokenText;
    };
    std::vector<Raw> raw;
    for (;;) {
        SQLTokenValue value{};
        // Cleared before each call, since a token without a value leaves the field untouched. A
        // null afterwards means that the token carries no text of its own.
        value.text = nullptr;
        const int code = sql_yylex(&value);
        if (code == 0) break;
        raw.push_back({code, sqlParser.lineNumber, value.text,
                       std::string(SQLScannerTokenText(), SQLScannerTokenLength())});
    }
    std::vector<Tok> out;
    // The value's text wins where there is one: the word TRUE comes out as the integer literal
    // "1", while SELECT has no value and shows its token text.
    for (const Raw &r : raw)
        out.push_back({r.code, r.valueText ? r.valueText : r.tokenText, r.line});
    return out;
}

// Scans one text from a clean start. The tokens own their strings by the time the scanner is
// reset, and the global text pointer is cleared because it would dangle once the caller's string
// is gone.
std::vector<Tok> Scan(const std::string &text, int flags) {
    Install(text.c_str(), flags);
    std::vector<Tok> tokens = ScanInstalled();
    SQLScannerReset();
    sqlParser.text = nullptr;
    return tokens;
}

// The scanner's state, sqlParser and the grammar routine are globals shared by all tests, so each
// test resets them both before and after itself. A test that ends early on a failed ASSERT thus
// leaves nothing behind for the next one.
class Scanner : public ::testing::Test {
  protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        SQLScannerReset();
        SQLSetGrammarRoutine(nullptr);
        // The whole structure is assigned at once, so fields that Install doesn't touch can't
        // carry a value over from an earlier test.
        sqlParser = SQLParserState{nullptr, 0, 0, 1, 0, nullptr, nullptr, 1, nullptr};
    }
};

// Short names for the dump tables.
constexpr int ID = SQL_TOKEN_IDENTIFIER, QID = SQL_TOKEN_QUALIFIED_IDENTIFIER,
              STR = SQL_TOKEN_STRING_LITERAL, QSTR = SQL_TOKEN_QUOTED_IDENTIFIER,
              INT = SQL_TOKEN_INTEGER_LITERAL, NUM = SQL_TOKEN_NUMERIC_LITERAL,
              NAMED = SQL_TOKEN_NAMED_PARAMETER, ASB = SQL_TOKEN_AS_BEFORE_SET;

struct DumpCase {
    int mode;
    std::string text;
    std::vector<Tok> tokens;
};

// Scans each case and compares the complete token list, so a surplus or missing token fails as
// well. EXPECT lets the remaining cases run after a failure, and PrintToString shows newlines and
// high bytes of the text as escapes.
void CheckDumps(const std::vector<DumpCase> &cases) {
    for (const DumpCase &c : cases)
        EXPECT_EQ(Scan(c.text, c.mode), c.tokens)
            << (c.mode == A ? "ansi: " : "default: ") << ::testing::PrintToString(c.text);
}

// AS becomes the special token only when SET or PREPARED follows after at least one separator and
// is itself followed by one. The lookahead is given back: only the two letters are consumed, and
// what was looked past is scanned again as ordinary tokens.
TEST_F(Scanner, AsBeforeSetLooksPastSeparatorsAndConsumesOnlyAs) {
    // In "t AS|| c\nPrepared " the two readings differ: the lookahead takes "|| c\n" as a comment
    // that separates, yet once AS is consumed the ansi mode scans the same bytes as the
    // concatenation operator and the name c.
    CheckDumps({
        {D,
         "SELECT a FROM t AS SET WITH 10 ROWS",
         {{SQL_TOKEN_SELECT, "SELECT"},
          {ID, "a"},
          {SQL_TOKEN_FROM, "FROM"},
          {ID, "t"},
          {ASB, "AS"},
          {SQL_TOKEN_SET, "SET"},
          {SQL_TOKEN_WITH, "WITH"},
          {INT, "10"},
          {SQL_TOKEN_ROWS, "ROWS"}}},
        {A,
         "t as\tset\r\nWITH",
         {{ID, "t"}, {ASB, "as"}, {SQL_TOKEN_SET, "set"}, {SQL_TOKEN_WITH, "WITH", 2}}},
        // Newlines between are counted once, when they are scanned after AS.
        {D,
         "t AS\n\nSET\nWITH",
         {{ID, "t"}, {ASB, "AS"}, {SQL_TOKEN_SET, "SET", 3}, {SQL_TOKEN_WITH, "WITH", 4}}},
        // '|' comments with their newline separate, before and after the word.
        {D,
         "t AS |c\n SET |x\nWITH",
         {{ID, "t"}, {ASB, "AS"}, {SQL_TOKEN_SET, "SET", 2}, {SQL_TOKEN_WITH, "WITH", 3}}},
        {A,
         "t AS|| c\nPrepared ",
         {{ID, "t"},
          {ASB, "AS"},
          {SQL_TOKEN_CONCAT, "||"},
          {ID, "c"},
          {SQL_TOKEN_PREPARED, "Prepared", 2}}},
        // No separator after SET: the end of the text, a comment without its newline, a letter.
        {D, "t AS SET", {{ID, "t"}, {SQL_TOKEN_AS, "AS"}, {SQL_TOKEN_SET, "SET"}}},
        {D, "t AS SET|c", {{ID, "t"}, {SQL_TOKEN_AS, "AS"}, {SQL_TOKEN_SET, "SET"}}},
        {D,
         "t AS SETUNREF x",
         {{ID, "t"}, {SQL_TOKEN_AS, "AS"}, {SQL_TOKEN_SETUNREF, "SETUNREF"}, {ID, "x"}}},
        {D,
         "t AS(SET )",
         {{ID, "t"},
          {SQL_TOKEN_AS, "AS"},
          {SQL_TOKEN_LPAREN, "("},
          {SQL_TOKEN_SET, "SET"},
          {SQL_TOKEN_RPAREN, ")"}}},
        {D, "t AS$ SET ", {{ID, "t"}, {ID, "AS$"}, {SQL_TOKEN_SET, "SET"}}},
    });
}

// Up to nine digits give an integer literal. Ten digits are compared with 2147483647, so
// 0000000001 is still an integer, and eleven or more are numeric whatever their value, so
// 00000000001 is numeric although it is 1.
TEST_F(Scanner, NumbersByDigitCountAndForm) {
    // An exponent needs a decimal point before it and a digit after it: "1e5" splits into 1 and
    // the name e5, and "1.5e+" falls back to 1.5, e and +. In "1..2" the first point belongs to
    // "1." and the second to ".2". TRUE and FALSE are integers 1 and 0.
    CheckDumps({
        {D,
         "2147483647 2147483648 9999999999 12345678901 0000000001 00000000001",
         {{INT, "2147483647"},
          {NUM, "2147483648"},
          {NUM, "9999999999"},
          {NUM, "12345678901"},
          {INT, "0000000001"},
          {NUM, "00000000001"}}},
        {A,
         "1.5E-3 .5 1e5 1. 1.e5 1.5e+ -7 5.a 1..2",
         {{NUM, "1.5E-3"},
          {NUM, ".5"},
          {INT, "1"},
          {ID, "e5"},
          {NUM, "1."},
          {NUM, "1.e5"},
          {NUM, "1.5"},
          {ID, "e"},
          {SQL_TOKEN_PLUS, "+"},
          {SQL_TOKEN_MINUS, "-"},
          {INT, "7"},
          {NUM, "5."},
          {ID, "a"},
          {NUM, "1."},
          {NUM, ".2"}}},
        {D, "TRUE false True$", {{INT, "1"}, {INT, "0"}, {ID, "True$"}}},
    });
}

// A name takes at most one trailing dollar, so "a$$" is "a$" and a dollar sign. A qualified name
// may hold a keyword or an empty part ("select.x", "a..b") but can't end in a dot, so "a. " gives
// the name and a separate dot.
TEST_F(Scanner, NamesDollarsAndTheDateWords) {
    // DATE.NUM is one token only when written without blanks and when no longer name matches:
    // "DATE.NUMX" and "DATE.NUM$" are qualified names, while in "DATE.NUM." the last dot stands
    // alone. ":12a" stops after the digits, because a named parameter is either all digits or a
    // name.
    CheckDumps({
        {D,
         "a$ a$$ $a _x1 select SELECTx select.x",
         {{ID, "a$"},
          {ID, "a$"},
          {SQL_TOKEN_DOLLAR, "$"},
          {SQL_TOKEN_DOLLAR, "$"},
          {ID, "a"},
          {ID, "_x1"},
          {SQL_TOKEN_SELECT, "select"},
          {ID, "SELECTx"},
          {QID, "select.x"}}},
        {D,
         "a.b.c$ a..b a. _x.y",
         {{QID, "a.b.c$"}, {QID, "a..b"}, {ID, "a"}, {SQL_TOKEN_DOT, "."}, {QID, "_x.y"}}},
        {D,
         "DATE.NUM date.to.num DATE . NUM DATE.NUMX DATE.NUM$ DATE.TO DATE.NUM.",
         {{SQL_TOKEN_DATE_NUM, "DATE.NUM"},
          {SQL_TOKEN_DATE_TO_NUM, "date.to.num"},
          {SQL_TOKEN_DATE, "DATE"},
          {SQL_TOKEN_DOT, "."},
          {ID, "NUM"},
          {QID, "DATE.NUMX"},
          {QID, "DATE.NUM$"},
          {QID, "DATE.TO"},
          {SQL_TOKEN_DATE_NUM, "DATE.NUM"},
          {SQL_TOKEN_DOT, "."}}},
        {A,
         ":12 :a.b :a$ : :12a ? :_x.",
         {{NAMED, ":12"},
          {NAMED, ":a.b"},
          {NAMED, ":a$"},
          {SQL_TOKEN_COLON, ":"},
          {NAMED, ":12"},
          {ID, "a"},
          {SQL_TOKEN_PARAMETER_MARKER, "?"},
          {NAMED, ":_x"},
          {SQL_TOKEN_DOT, "."}}},
    });
}

// In the default mode _compnr is the special word and company_nr an ordinary name; in the ansi
// mode it is the other way round. The same text is scanned in both modes so that each word shows
// both results.
TEST_F(Scanner, CompanyNumberWordsSwapWithTheMode) {
    const std::string text =
        "t._compnr t.company_nr _x._compnr _compnr company_nr \"_compnr\" \"company_nr\" "
        "T1._COMPNR t._compnr$ a.b._compnr _compnr1";
    // The qualified special token needs a single qualifier that starts with a letter, so
    // "_x._compnr" and "a.b._compnr" stay qualified names, and a trailing dollar or digit makes a
    // longer ordinary name win. The quoted form is special in the ansi mode only, where a doubled
    // quote after the word again gives a longer, ordinary token.
    CheckDumps({
        {D,
         text,
         {{SQL_TOKEN_QUALIFIED_COMPNR, "t._compnr"},
          {QID, "t.company_nr"},
          {QID, "_x._compnr"},
          {SQL_TOKEN_COMPNR_COLUMN, "_compnr"},
          {ID, "company_nr"},
          {STR, "\"_compnr\""},
          {STR, "\"company_nr\""},
          {SQL_TOKEN_QUALIFIED_COMPNR, "T1._COMPNR"},
          {QID, "t._compnr$"},
          {QID, "a.b._compnr"},
          {ID, "_compnr1"}}},
        {A,
         text,
         {{QID, "t._compnr"},
          {SQL_TOKEN_QUALIFIED_COMPNR, "t.company_nr"},
          {QID, "_x._compnr"},
          {ID, "_compnr"},
          {SQL_TOKEN_COMPNR_COLUMN, "company_nr"},
          {ID, "\"_compnr\""},
          {SQL_TOKEN_QUOTED_COMPNR, "\"company_nr\""},
          {QID, "T1._COMPNR"},
          {QID, "t._compnr$"},
          {QID, "a.b._compnr"},
          {ID, "_compnr1"}}},
        {A,
         "_x.company_nr \"company_nr\"\"\"",
         {{QID, "_x.company_nr"}, {QSTR, "\"company_nr\"\"\""}}},
    });
}

// Double quotes make a string in the default mode and a quoted identifier in the ansi mode; the
// text keeps its quotes and doubled quotes as written. Hex literals accept either quote but need a
// digit and a matching close, and the C prefix takes single quotes only.
TEST_F(Scanner, QuotedTextAndMultibyteCharacters) {
    // In "'\x9B'xy'" the three bytes after 0x9B are the quote, x and y, so the last quote closes
    // the literal. In "'a''\x9B'" too few bytes follow, and the scanner falls back to 'a'. One C++
    // literal is split after \xE9 because the b would otherwise be read as a further hex digit.
    CheckDumps({
        {D, "\"ab\"\"c\" 'it''s' ''", {{STR, "\"ab\"\"c\""}, {STR, "'it''s'"}, {STR, "''"}}},
        {A, "\"ab\"\"c\" 'it''s'", {{QSTR, "\"ab\"\"c\""}, {STR, "'it''s'"}}},
        // A quote that runs into a newline is a token of its own byte.
        {D, "'ab\ncd'", {{'\'', "'"}, {ID, "ab"}, {ID, "cd", 2}, {'\'', "'", 2}}},
        // ... unless a doubled quote before it could close the literal.
        {A, "\"ab\"\"c\nx", {{QSTR, "\"ab\""}, {'"', "\""}, {ID, "c"}, {ID, "x", 2}}},
        // 0x9B takes three bytes, quotes and newlines included; outside quotes it is a byte.
        {D, "'\x9B'xy' \x9B", {{STR, "'\x9B'xy'"}, {0x9B, "\x9B"}}},
        {A, "\"a\x9B\"\n\"\" b", {{QSTR, "\"a\x9B\"\n\"\""}, {ID, "b"}}},
        // A character cut off by the end of the text leaves the literal open.
        {D, "'\x9B'x", {{'\'', "'"}, {0x9B, "\x9B"}, {'\'', "'"}, {ID, "x"}}},
        {D, "'a''\x9B'", {{STR, "'a'"}, {'\'', "'"}, {0x9B, "\x9B"}, {'\'', "'"}}},
        {D,
         "a\xE9"
         "b \x80",
         {{ID, "a"}, {0xE9, "\xE9"}, {ID, "b"}, {0x80, "\x80"}}},
        {D,
         "X'ABC' X'' x\"0f\" X'AG' C'it''s' c'' C 'x' C\"y\"",
         {{SQL_TOKEN_HEX_LITERAL, "X'ABC'"},
          {ID, "X"},
          {STR, "''"},
          {SQL_TOKEN_HEX_LITERAL, "x\"0f\""},
          {ID, "X"},
          {STR, "'AG'"},
          {SQL_TOKEN_C_STRING_LITERAL, "C'it''s'"},
          {SQL_TOKEN_C_STRING_LITERAL, "c''"},
          {ID, "C"},
          {STR, "'x'"},
          {ID, "C"},
          {STR, "\"y\""}}},
        {A,
         "X\"0A\" X'1\"",
         {{SQL_TOKEN_HEX_LITERAL, "X\"0A\""}, {ID, "X"}, {'\'', "'"}, {INT, "1"}, {'"', "\""}}},
    });
}

// In the default mode "||" is an operator only directly before a newline or the end of the text;
// anything after it, even a carriage return, makes a longer match as a comment. In the ansi mode
// "||" is the operator everywhere, a single bar still starts a comment, and "--" starts one too.
TEST_F(Scanner, CommentsAndConcatenationDifferByMode) {
    CheckDumps({
        {D, "a || b", {{ID, "a"}}},
        {A, "a || b", {{ID, "a"}, {SQL_TOKEN_CONCAT, "||"}, {ID, "b"}}},
        {D,
         "a ||\nb ||",
         {{ID, "a"}, {SQL_TOKEN_CONCAT, "||"}, {ID, "b", 2}, {SQL_TOKEN_CONCAT, "||", 2}}},
        {D, "a ||\r\nb", {{ID, "a"}, {ID, "b", 2}}},
        {A, "a |c\nb |", {{ID, "a"}, {ID, "b", 2}}},
        {D, "a & b", {{ID, "a"}, {SQL_TOKEN_AMPERSAND, "&"}, {ID, "b"}}},
        {D,
         "a --b\nc",
         {{ID, "a"}, {SQL_TOKEN_MINUS, "-"}, {SQL_TOKEN_MINUS, "-"}, {ID, "b"}, {ID, "c", 2}}},
        {A, "a --b\nc -", {{ID, "a"}, {ID, "c", 2}, {SQL_TOKEN_MINUS, "-", 2}}},
        {D, "\t a\r\n\n b\n", {{ID, "a"}, {ID, "b", 3}}},
        {D,
         "SELECT a\nFROM t\nWHERE @",
         {{SQL_TOKEN_SELECT, "SELECT"},
          {ID, "a"},
          {SQL_TOKEN_FROM, "FROM", 2},
          {ID, "t", 2},
          {SQL_TOKEN_WHERE, "WHERE", 3},
          {'@', "@", 3}}},
    });
}

// A byte that no rule takes is returned with its own value as the code, as '#' and '!' are when
// nothing completes an operator. The form feed is in the table because it is not among the blanks
// that are skipped.
TEST_F(Scanner, OperatorTableAndUnmatchedBytes) {
    const std::vector<Tok> tokens = {
        {SQL_TOKEN_AMPERSAND, "&"},
        {SQL_TOKEN_STAR, "*"},
        {SQL_TOKEN_BACKSLASH, "\\"},
        {SQL_TOKEN_COLON, ":"},
        {SQL_TOKEN_HASH_GT, "#>"},
        {SQL_TOKEN_HASH_GE, "#>="},
        {SQL_TOKEN_HASH_LT, "#<"},
        {SQL_TOKEN_HASH_LE, "#<="},
        {SQL_TOKEN_COMMA, ","},
        {SQL_TOKEN_DOLLAR, "$"},
        {SQL_TOKEN_EQ, "="},
        {SQL_TOKEN_GT, ">"},
        {SQL_TOKEN_GE, ">="},
        {SQL_TOKEN_LBRACE, "{"},
        {SQL_TOKEN_LBRACKET, "["},
        {SQL_TOKEN_LPAREN, "("},
        {SQL_TOKEN_LT, "<"},
        {SQL_TOKEN_LE, "<="},
        {SQL_TOKEN_MINUS, "-"},
        {SQL_TOKEN_NE, "<>"},
        {SQL_TOKEN_NE, "!="},
        {SQL_TOKEN_DOT, "."},
        {SQL_TOKEN_PLUS, "+"},
        {SQL_TOKEN_RBRACE, "}"},
        {SQL_TOKEN_RBRACKET, "]"},
        {SQL_TOKEN_RPAREN, ")"},
        {SQL_TOKEN_SEMICOLON, ";"},
        {SQL_TOKEN_SLASH, "/"},
        {SQL_TOKEN_PARAMETER_MARKER, "?"},
        {'#', "#"},
        {'!', "!"},
        {'%', "%"},
        {'\x01', "\x01"},
        {'\f', "\f"},
        {SQL_TOKEN_CONCAT, "||"},
    };
    // The blank after each token keeps neighbours apart; without it "<" followed by "<=" would be
    // read as other operators.
    std::string text;
    for (const Tok &t : tokens) text += t.text + " ";
    // The ansi mode is needed here: in the default mode the closing "|| " would be a comment,
    // since a blank follows the bars.
    EXPECT_EQ(Scan(text, A), tokens);
    // Written without blanks, the longest operator wins.
    EXPECT_EQ(Scan("#>=<=<>>=!==", D), (std::vector<Tok>{{SQL_TOKEN_HASH_GE, "#>="},
                                                         {SQL_TOKEN_LE, "<="},
                                                         {SQL_TOKEN_NE, "<>"},
                                                         {SQL_TOKEN_GE, ">="},
                                                         {SQL_TOKEN_NE, "!="},
                                                         {SQL_TOKEN_EQ, "="}}));
}

// The keyword table, with the words that are keywords only in the ansi parse mode.
struct KeywordCase {
    // Written in upper case. The reference scanner converts its match to upper case before it
    // searches for the word, so a lower-case entry would not be found.
    const char *word;
    int code;
    // When set, the word scans as a plain identifier in the default mode and gives its code in the
    // ansi mode.
    bool ansiOnly;
};

// The codes are written as numbers, so a token that is renumbered in the scanner fails here.
// Synonyms share a code, as CHAR and CHARACTER share 272. TRUE and FALSE are absent because they
// give integer literals. The table also feeds the reference scanner, so a new keyword has to be
// added here for both checks.
const std::vector<KeywordCase> &Keywords() {
    static const std::vector<KeywordCase> table = {
        {"ALIKE", 258, false},
        {"ALL", 259, false},
        {"AND", 260, false},
        {"ARRAY", 261, false},
        {"AS", 262, false},
        {"ASC", 263, false},
        {"AVG", 265, false},
        {"BETWEEN", 266, false},
        {"BOTH", 267, false},
        {"BUFFER", 268, false},
        {"BY", 269, false},
        {"CASE", 270, false},
        {"CAST", 271, false},
        {"CHAR", 272, false},
        {"CHARACTER", 272, true},
        {"CLEAR", 273, false},
        {"CLEARUNREF", 274, false},
        {"COALESCE", 275, true},
        {"CONVERT_TZ", 276, false},
        {"COUNT", 277, false},
        {"CROSS", 278, false},
        {"CURRENT_DATE", 279, false},
        {"CURRENT_TIMESTAMP", 280, false},
        {"DATE", 281, false},
        {"DAY", 284, true},
        {"DELETE", 285, false},
        {"DESC", 286, false},
        {"DISTINCT", 287, false},
        {"ELSE", 288, false},
        {"EMPTY", 289, false},
        {"END", 290, false},
        {"ENUM_DESCRIPTION", 291, false},
        {"ESCAPE", 292, false},
        {"EXISTS", 293, false},
        {"EXTRACT", 294, true},
        {"FETCHING", 295, false},
        {"FIRST", 296, false},
        {"FOR", 297, false},
        {"FROM", 298, false},
        {"FULL", 299, false},
        {"GROUP", 300, false},
        {"HAVING", 301, false},
        {"HINT", 302, false},
        {"HINTS", 303, false},
        {"HOUR", 304, true},
        {"IN", 305, false},
        {"INDEX", 306, false},
        {"INNER", 307, false},
        {"INRANGE", 308, false},
        {"INTEGER", 309, false},
        {"INT", 309, true},
        {"INTERVAL", 310, true},
        {"IS", 311, false},
        {"JOIN", 312, false},
        {"LAST", 313, false},
        {"LEADING", 314, false},
        {"LEFT", 315, false},
        {"LIKE", 316, false},
        {"LOWER", 317, true},
        {"MAX", 318, false},
        {"MIN", 319, false},
        {"ML_CHECK_IN_LANG", 320, false},
        {"ML_LANG_OF", 321, false},
        {"ML_ONE_LANG", 322, false},
        {"MINUTE", 323, true},
        {"MONTH", 324, true},
        {"NO", 325, false},
        {"NOT", 326, false},
        {"NULL", 327, false},
        {"ON", 328, false},
        {"OR", 329, false},
        {"ORDER", 330, false},
        {"ORDERED", 331, false},
        {"OUTER", 332, false},
        {"PATH", 333, false},
        {"PREPARED", 334, false},
        {"RAW", 335, false},
        {"REAL", 336, false},
        {"REFERS", 337, false},
        {"REPEAT", 338, false},
        {"RETRY", 339, false},
        {"RIGHT", 340, false},
        {"REGEXP_LIKE", 341, false},
        {"ROW", 342, false},
        {"ROWS", 343, false},
        {"SECOND", 344, true},
        {"SELECT", 345, false},
        {"SET", 346, false},
        {"SETUNREF", 347, false},
        {"SKIP", 348, false},
        {"SIZE", 349, false},
        {"STRING", 350, false},
        {"SUBHINT", 351, false},
        {"SUM", 352, false},
        {"SUBSTRING", 353, true},
        {"TEXT_CONTENT", 354, false},
        {"THEN", 355, false},
        {"TIMESTAMP", 356, false},
        {"TO", 357, false},
        {"TRAILING", 358, false},
        {"TRIM", 359, false},
        {"UNION", 360, false},
        {"UNREF", 361, false},
        {"UPDATE", 362, false},
        {"UPPER", 363, true},
        {"USE", 364, false},
        {"VARCHAR", 365, false},
        {"VARCHARACTER", 365, true},
        {"WHEN", 366, false},
        {"WHERE", 367, false},
        {"WITH", 368, false},
        {"YEAR", 369, true},
    };
    return table;
}

std::string Lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// Each word is scanned as written, in lower case and with "_1" appended. The last form has to come
// out as a name, which shows that a keyword is recognised only when no longer name matches at that
// place.
TEST_F(Scanner, KeywordTableInBothModes) {
    for (int mode : {D, A}) {
        std::string text;
        std::vector<Tok> expected;
        for (const KeywordCase &k : Keywords()) {
            // Every keyword in upper and lower case, and as the start of a longer name.
            for (const std::string &w : {std::string(k.word), Lower(k.word)}) {
                text += w + " ";
                // The expected text is the word as it was written: keywords match in either case,
                // but the token keeps its spelling.
                if (k.ansiOnly && mode == D)
                    expected.push_back({ID, w});
                else
                    expected.push_back({k.code, w});
            }
            text += std::string(k.word) + "_1 ";
            expected.push_back({ID, std::string(k.word) + "_1"});
        }
        EXPECT_EQ(Scan(text, mode), expected) << mode;
    }
}

TEST_F(Scanner, LongTokensCommentsAndBlanks) {
    const std::string literal = "'" + std::string(20000, 'x') + "'";
    const std::string name(70000, 'n');
    const std::string text = "a " + literal + " |" + std::string(100000, 'c') + "\n" +
                             std::string(100000, ' ') + name + "\n-- " + std::string(100000, '-') +
                             "\nb";
    std::vector<Tok> expected = {{ID, "a"}, {STR, literal}, {ID, name, 2}};
    // In the default mode "--" is no comment: line 3 is minus signs.
    expected.insert(expected.end(), 100002, Tok{SQL_TOKEN_MINUS, "-", 3});
    expected.push_back({ID, "b", 4});
    EXPECT_EQ(Scan(text, D), expected);
    EXPECT_EQ(Scan(text, A),
              (std::vector<Tok>{{ID, "a"}, {STR, literal}, {ID, name, 2}, {ID, "b", 4}}));
}

TEST_F(Scanner, EndOfTextRepeatsAndResetForgetsTheToken) {
    Install("a 'b'", D);
    SQLTokenValue value{};
    EXPECT_EQ(sql_yylex(&value), ID);
    // readOffset stands just behind the token, with the following blank not yet consumed: 1 after
    // "a", and 5, the length of the text, after the literal and at every report of the end.
    EXPECT_EQ(sqlParser.readOffset, 1);
    EXPECT_EQ(sql_yylex(&value), STR);
    EXPECT_STREQ(value.text, "'b'");
    EXPECT_STREQ(SQLScannerTokenText(), "'b'");
    // The end is reported with an empty token text, as often as asked.
    EXPECT_EQ(sql_yylex(&value), 0);
    EXPECT_EQ(sql_yylex(&value), 0);
    EXPECT_STREQ(SQLScannerTokenText(), "");
    EXPECT_EQ(SQLScannerTokenLength(), 0);
    EXPECT_EQ(sqlParser.readOffset, 5);
    // A keyword leaves the value as it was.
    Install("SELECT", A);
    // A marker that would be lost if the scanner cleared or set the value for a keyword. Scan and
    // ScanExact rely on this when they take a null text as "no value".
    value.text = "kept";
    EXPECT_EQ(sql_yylex(&value), SQL_TOKEN_SELECT);
    EXPECT_STREQ(value.text, "kept");
    EXPECT_STREQ(SQLScannerTokenText(), "SELECT");
    SQLScannerReset();
    EXPECT_STREQ(SQLScannerTokenText(), "");
    // Nothing installed: the end.
    sqlParser.text = nullptr;
    EXPECT_EQ(sql_yylex(&value), 0);
}

// A grammar that takes every token until an unmatched byte, which it reports the way the
// grammar's error routine does.
std::vector<Tok> g_seen;
// How many tokens the grammar below takes before it gives up. Each parse sets it and clears g_seen
// first, as both are globals.
int g_limit = 0;

// Doesn't return normally: it throws 42I00 at an unmatched byte and 42I46 at the end of the text
// or at the limit. The tests therefore need no parse tree and read the tokens from g_seen after
// catching the exception.
int GrammarReadingTokens() {
    for (int n = 0; n < g_limit; ++n) {
        SQLTokenValue value{};
        const int code = sql_yylex(&value);
        if (code == 0) break;
        // Unmatched bytes come back as their own value, below 256, while the named tokens start at
        // 258.
        if (code < 256)
            throw SQLExSyntaxError("42I00",
                                   String("Unexpected token '") + SQLScannerTokenText() + "'",
                                   sqlParser.lineNumber);
        g_seen.push_back({code, SQLScannerTokenText(), sqlParser.lineNumber});
    }
    throw SQLExSyntaxError("42I46", "Unexpected end of statement", sqlParser.lineNumber);
}

TEST_F(Scanner, EachParseReadsOnlyItsOwnText) {
    SQLSetGrammarRoutine(GrammarReadingTokens);
    SQLParseInfo *info = nullptr;
    // The first parse stops after two tokens of its text.
    g_seen.clear();
    // With a limit of two, "FROM t" is still unread when the exception leaves the parse. The next
    // parse would find it if the scanner kept anything of the old text.
    g_limit = 2;
    EXPECT_THROW(ParseSQLStatement("SELECT a FROM t", D, info), SQLExSyntaxError);
    EXPECT_EQ(g_seen, (std::vector<Tok>{{SQL_TOKEN_SELECT, "SELECT"}, {ID, "a"}}));
    // Whatever the parse ends with, the scanner is left empty.
    EXPECT_EQ(SQLScannerTokenLength(), 0);

    g_seen.clear();
    g_limit = 100;
    EXPECT_THROW(ParseSQLStatement("b", D, info), SQLExSyntaxError);
    // Just the one token of the new text, although the limit of 100 would have let through
    // leftovers of the first.
    EXPECT_EQ(g_seen, (std::vector<Tok>{{ID, "b"}}));

    // An unmatched byte on the third line is reported there.
    g_seen.clear();
    try {
        ParseSQLStatement("SELECT a\nFROM t\nWHERE a = #", A, info);
        ADD_FAILURE() << "no exception";
    } catch (const SQLExSyntaxError &e) {
        EXPECT_STREQ(e.SqlState(), "42I00");
        EXPECT_STREQ(e.MessageText().Text(), "Unexpected token '#'");
        EXPECT_EQ(e.Position(), 3);
    }
}

// ---- Random texts ------------------------------------------------------------------------------

// The scanner's rules as regular expressions, matched the way the automaton does: at each
// position every rule's accepting lengths are found, the longest match wins with ties to the
// earlier rule, and a rejected match falls back to the next candidate.
class ReferenceScanner {
  public:
    ReferenceScanner() {
        std::string keywords;
        // IN stands before INT and INTEGER in this alternation, which does no harm: regex_match
        // must cover the whole candidate, so a shorter word can't hide a longer one.
        for (const KeywordCase &k : Keywords()) keywords += std::string(k.word) + "|";
        keywords += "TRUE|FALSE";
        // One separator: a blank, tab, carriage return or newline, or a bar comment together with
        // its newline. A comment that the end of the text cuts off doesn't count.
        const std::string sep = R"((?:[ \t\r\n]|\|[^\n]*\n))";
        const std::string simple = R"([A-Za-z_][A-Za-z0-9_]*\$?)";
        const std::string dotted = R"([A-Za-z_][A-Za-z0-9_]*\.[A-Za-z0-9_.]*[A-Za-z0-9_]\$?)";
        // Inside the quotes stands any byte but a quote, a newline or 0x9B, or a doubled quote, or
        // 0x9B with three bytes of any kind. The class [\s\S] is needed there because a dot would
        // not match a newline.
        const std::string single = "'(?:[^'\\n\\x9B]|''|\\x9B[\\s\\S]{3})*'";
        const auto icase = std::regex::ECMAScript | std::regex::icase;
        const auto plain = std::regex::ECMAScript;
        // The order carries meaning. A rule's number is its index plus 1 and is used by MayMatch,
        // Action and Scan, so a rule inserted here shifts all three. It also settles ties: SELECT
        // matches rules 3 and 9 at the same length and becomes the keyword. The last rule takes
        // any single byte, so there is a match at every position.
        rules_ = {
            std::regex(R"(&|\*|\\|:|#>=?|#<=?|,|\$|=|>=?|\{|\[|\(|<[=>]?|-|!=|\.|\+|\}|\]|\)|;|/)",
                       plain),
            std::regex(R"(\|\|)", plain),
            std::regex(keywords, icase),
            std::regex("AS" + sep + "+(?:SET|PREPARED)" + sep, icase),
            std::regex(R"(DATE\.NUM|DATE\.TO\.NUM)", icase),
            std::regex(R"([A-Za-z][A-Za-z0-9_]*\.(?:_compnr|company_nr))", icase),
            std::regex("_compnr|company_nr", icase),
            std::regex("\"(?:_compnr|company_nr)\"", icase),
            std::regex(simple, plain),
            std::regex(dotted, plain),
            std::regex(R"(\?)", plain),
            std::regex(":[0-9]+", plain),
            std::regex(":(?:" + simple + "|" + dotted + ")", plain),
            std::regex("\"(?:[^\"\\n\\x9B]|\"\"|\\x9B[\\s\\S]{3})*\"", plain),
            std::regex(single, plain),
            std::regex(R"([Xx](?:'[0-9A-Fa-f]+'|"[0-9A-Fa-f]+"))", plain),
            std::regex("[Cc]" + single, plain),
            std::regex("[0-9]{1,9}", plain),
            std::regex("[0-9]{10}", plain),
            std::regex("[0-9]{11,}", plain),
            std::regex(R"((?:[0-9]+\.[0-9]*|\.[0-9]+)(?:[Ee][+-]?[0-9]+)?)", plain),
            std::regex(R"(\|[^\n]*)", plain),
            std::regex("--[^\\n]*", plain),
            std::regex("[ \\t\\r]+", plain),
            std::regex("\\n", plain),
            std::regex("[\\s\\S]", plain),
        };
    }

    // Returns the tokens in the form of the Scan function above: values for TRUE and FALSE, the
    // matched text otherwise. Since it tries every length at every position, it suits short texts
    // only.
    std::vector<Tok> Scan(const std::string &text, int mode) const {
        const bool ansi = mode == A;
        std::vector<Tok> out;
        int line = 1;
        size_t pos = 0;
        while (pos < text.size()) {
            // Candidates by length (longest first), then by rule.
            std::vector<std::pair<size_t, int>> candidates;
            // On the last line find returns npos, and the minimum turns that into the end of the
            // text.
            const size_t lineEnd = std::min(text.find('\n', pos), text.size());
            // Lengths run downwards and rules upwards, so the candidates are collected in order of
            // preference and need no sorting.
            for (size_t len = text.size() - pos; len > 0; --len)
                for (int r = 0; r < static_cast<int>(rules_.size()); ++r)
                    if (MayMatch(r + 1, text[pos], len, lineEnd - pos) &&
                        std::regex_match(text.begin() + pos, text.begin() + pos + len, rules_[r]))
                        candidates.push_back({len, r + 1});
            bool done = false;
            // The first candidate that isn't rejected wins. For "|| b" in the ansi mode the
            // comment matches of 4 and 3 bytes are rejected, then the operator rule matches with 2
            // bytes and comes before the comment rule of that length.
            for (const auto &[len, rule] : candidates) {
                const std::string m = text.substr(pos, len);
                const int action = Action(rule, m, ansi);
                if (action == kReject) continue;
                // The match reaches past SET or PREPARED, but only AS is taken. Its newlines are
                // not counted here, because the following rounds scan them again and would count
                // them twice.
                if (rule == 4) {
                    out.push_back({ASB, m.substr(0, 2), line});
                    pos += 2;
                } else {
                    // Newlines count only as matches of their own. One that lies inside quoted
                    // text, as part of a 0x9B character, leaves the line number alone, which is
                    // what the scanner does too.
                    if (rule == 25) ++line;
                    if (action != kDiscard) {
                        std::string t = m;
                        if (rule == 3 && Upper(m) == "TRUE") t = "1";
                        if (rule == 3 && Upper(m) == "FALSE") t = "0";
                        out.push_back({action, t, line});
                    }
                    pos += len;
                }
                done = true;
                break;
            }
            if (!done) ADD_FAILURE() << "no rule matched";
        }
        return out;
    }

  private:
    // Both are negative so that they can't be mistaken for a token code or a byte value.
    static constexpr int kReject = -1, kDiscard = -2;

    // A quick filter that spares the regular expressions: whether rule `rule` can match `len`
    // bytes starting with `first` when the line ends `toLineEnd` bytes on. It may say yes too
    // often, never too seldom.
    static bool MayMatch(int rule, char first, size_t len, size_t toLineEnd) {
        static const char *const letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
        // The possible first bytes of rules 1 to 25, at index rule - 1. Rule 26 has no entry and
        // must be answered before the table is read. A rule that gains a new first byte needs it
        // here as well, or its matches are silently left out.
        static const char *const starts[] = {"&*\\:#,$=>{[(<-!.+}]);/",
                                             "|",
                                             letters,
                                             "Aa",
                                             "Dd",
                                             letters,
                                             letters,
                                             "\"",
                                             letters,
                                             letters,
                                             "?",
                                             ":",
                                             ":",
                                             "\"",
                                             "'",
                                             "Xx",
                                             "Cc",
                                             "0123456789",
                                             "0123456789",
                                             "0123456789",
                                             "0123456789.",
                                             "|",
                                             "-",
                                             " \t\r",
                                             "\n"};
        if (rule == 26) return len == 1;
        // strchr also finds the terminating NUL, so without the test for 0 a zero byte would seem
        // to start every rule.
        if (first == 0 || std::strchr(starts[rule - 1], first) == nullptr) return false;
        // Only AS before SET and quoted text reach past the end of their line.
        const bool multiline = rule == 4 || rule == 14 || rule == 15 || rule == 17 || rule == 25;
        // Rule 25 is among the exceptions because at a newline toLineEnd is 0, and its single byte
        // would otherwise be refused.
        return multiline || len <= toLineEnd;
    }

    static std::string Upper(std::string s) {
        for (char &c : s)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return s;
    }

    // What rule `rule` does with the match `m`: a token code, kDiscard or kReject.
    static int Action(int rule, const std::string &m, bool ansi) {
        const std::string u = Upper(m);
        switch (rule) {
            case 1: {
                static const char *ops[] = {
                    "&", "*", "\\", ":",  "#>", "#>=", "#<", "#<=", ",", "$", "=", ">", ">=", "{",
                    "[", "(", "<",  "<=", "-",  "<>",  "!=", ".",   "+", "}", "]", ")", ";",  "/"};
                // Runs parallel to ops: the code at an index belongs to the operator at the same
                // index, so both lists must be changed together. The two spellings of "not equal"
                // share 396.
                static const int codes[] = {370, 371, 372, 373, 374, 375, 376, 377, 378, 381,
                                            383, 384, 385, 390, 391, 392, 393, 394, 395, 396,
                                            396, 398, 399, 402, 403, 404, 405, 406};
                for (size_t i = 0; i < sizeof(codes) / sizeof(codes[0]); ++i)
                    if (m == ops[i]) return codes[i];
                ADD_FAILURE() << "operator " << m;
                return kDiscard;
            }
            case 2:
                return 382;
            case 3:
                if (u == "TRUE" || u == "FALSE") return INT;
                // A word reserved for the ansi mode gives an identifier in the default mode, the
                // same result that the name rule would give for this length.
                for (const KeywordCase &k : Keywords())
                    if (u == k.word) return k.ansiOnly && !ansi ? ID : k.code;
                ADD_FAILURE() << "keyword " << m;
                return kDiscard;
            case 5:
                return u == "DATE.NUM" ? 282 : 283;
            case 6:
                // The comparison with ansi acts as an exclusive or. "t._compnr" gives true !=
                // false in the default mode and so the special code, but true != true in the ansi
                // mode and so a qualified name; for "t.company_nr" both results swap.
                return (u.substr(u.find('.') + 1) == "_COMPNR") != ansi ? 408 : QID;
            case 7:
                return (u == "_COMPNR") != ansi ? 379 : ID;
            case 8:
                // By default this is a string like any other double-quoted text. In the ansi mode
                // the rule matches just two words, so whatever isn't "_compnr" is the quoted
                // company_nr.
                return !ansi ? STR : u == "\"_COMPNR\"" ? ID : 400;
            case 9:
                return ID;
            case 10:
                return QID;
            case 11:
                return 397;
            case 12:
            case 13:
                return NAMED;
            case 14:
                return ansi ? QSTR : STR;
            case 15:
                return STR;
            case 16:
                return 386;
            case 17:
                return 380;
            case 18:
                return INT;
            case 19:
                // Comparing as strings gives the numeric order because both sides have exactly ten
                // digits: "2147483648" is greater and numeric, "0000000001" is smaller and an
                // integer.
                return m > "2147483647" ? NUM : INT;
            case 20:
            case 21:
                return NUM;
            case 22:
                // Rejecting a comment that starts with two bars makes Scan go on to shorter
                // candidates, down to the operator "||". A single bar before anything else remains
                // a comment.
                return ansi && m.size() > 1 && m[1] == '|' ? kReject : kDiscard;
            case 23:
                // Outside the ansi mode all lengths of this rule are rejected, so the one-byte
                // operator "-" is reached and each dash becomes a token.
                return ansi ? kDiscard : kReject;
            case 24:
            case 25:
                return kDiscard;
            default:
                // Without the cast, 0xFF and 0xFE would become -1 and -2 where char is signed,
                // which are kReject and kDiscard. Rule 4 ends here as well, but Scan merely needs
                // its result not to be kReject.
                return static_cast<unsigned char>(m[0]);
        }
    }

    std::vector<std::regex> rules_;
};

// Scans a text held in a block of exactly its size, so that the sanitizers see any read beyond
// its NUL; checks what holds for every text and returns the tokens.
std::vector<Tok> ScanExact(const std::string &text, int mode) {
    std::unique_ptr<char[]> block(new char[text.size() + 1]);
    std::memcpy(block.get(), text.c_str(), text.size() + 1);
    Install(block.get(), mode);
    std::vector<Tok> tokens;
    int32_t previousEnd = 0;
    for (;;) {
        SQLTokenValue value{};
        value.text = nullptr;
        const int code = sql_yylex(&value);
        if (code == 0) break;
        // 0 is the end and has left the loop already, 1 to 255 are unmatched bytes and 258 to 410
        // the tokens of the grammar. The values 256 and 257 belong to neither.
        EXPECT_TRUE((code >= 1 && code <= 255) || (code >= 258 && code <= 410)) << code;
        const int32_t length = SQLScannerTokenLength();
        // The offset lies behind the token, so the start follows from its length: after "b" in "a
        // b" the offset is 3, the length 1 and the start 2.
        const int32_t start = sqlParser.readOffset - length;
        EXPECT_GT(length, 0);
        // Tokens come in the order of the text and don't overlap. A gap between two of them is
        // allowed, as skipped blanks and comments leave one.
        EXPECT_GE(start, previousEnd);
        EXPECT_EQ(std::string(SQLScannerTokenText(), length), text.substr(start, length));
        previousEnd = sqlParser.readOffset;
        tokens.push_back({code, value.text != nullptr ? value.text : SQLScannerTokenText(),
                          sqlParser.lineNumber});
        // Each token takes at least one byte, so more tokens than bytes means that the scanner no
        // longer advances. The break turns an endless loop into a failed test.
        if (tokens.size() > text.size()) {
            ADD_FAILURE() << "more tokens than bytes";
            break;
        }
    }
    SQLTokenValue untouched{};
    untouched.text = "kept";
    EXPECT_EQ(sql_yylex(&untouched), 0);  // the end again, with the value left alone
    EXPECT_STREQ(untouched.text, "kept");
    // An upper bound and not an equality, because a newline inside a quoted 0x9B character is not
    // counted.
    EXPECT_LE(sqlParser.lineNumber, 1 + std::count(text.begin(), text.end(), '\n'));
    SQLScannerReset();
    // The block is freed on return, so the global must not keep pointing to it.
    sqlParser.text = nullptr;
    return tokens;
}

// Runs the scanner and the reference over the same short texts in both modes. The pieces are
// joined without blanks so that tokens form across their borders, as "AS", "\n", "SET" and " "
// together make the special AS.
TEST_F(Scanner, RandomPiecesMatchTheReference) {
    // Pieces that meet at the rules' borders.
    static const char *pieces[] = {
        "AS",         "as", " ", "\n",   "SET", "PREPARED", "|",     "||",   "|x\n",
        "-",          "--", "'", "''",   "\"",  "\"\"",     "\x9B",  "\xE9", "_compnr",
        "company_nr", "t",  ".", "DATE", "NUM", "TO",       "1",     "0",    "2147483648",
        "9",          "e",  "E", "+",    "X",   "C",        "A",     "$",    ":",
        "#",          ">",  "=", "<",    "!",   "TRUE",     "upper", "Int",  "\r",
        "\t",         "_",  "?", "f",
    };
    // Built once for all rounds, since compiling its regular expressions is slow.
    const ReferenceScanner reference;
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 random(20240611);
    const int rounds = zdbtest::sanitized() ? 100 : 800;
    for (int round = 0; round < rounds; ++round) {
        std::string text;
        // One to seven pieces keep the text short enough for the reference, which tries every
        // length at every position.
        const int n = 1 + static_cast<int>(random() % 7);
        for (int i = 0; i < n; ++i) text += pieces[random() % (sizeof(pieces) / sizeof(*pieces))];
        for (int mode : {D, A}) {
            const std::vector<Tok> ours = ScanExact(text, mode);
            // ASSERT stops at the first difference, and the message names the mode and the text,
            // which can then be added to a dump table.
            ASSERT_EQ(ours, reference.Scan(text, mode))
                << (mode == A ? "ansi: " : "default: ") << ::testing::PrintToString(text);
        }
    }
}

// No reference is consulted here, as it would be too slow for texts of this length. What counts
// are the checks in ScanExact: valid codes, steady progress, token texts equal to the source bytes
// and no read beyond the NUL.
TEST_F(Scanner, RandomBytesScanToTheEnd) {
    std::mt19937 random(4711);
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 0 to 199, so the empty text is covered too.
        std::string text(random() % 200, ' ');
        // Bytes 1 to 255, half of the time from a small set that reaches more rules.
        static const char common[] = "aA_.:'\"\x9B|-\n 1$X";
        // The - 1 leaves out the array's closing NUL, which would cut the text short when Install
        // measures it with strlen.
        for (char &c : text)
            c = random() % 2 ? common[random() % (sizeof(common) - 1)]
                             : static_cast<char>(1 + random() % 255);
        ScanExact(text, round % 2 ? A : D);
    }
}

}  // namespace
