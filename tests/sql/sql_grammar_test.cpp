// The SQL grammar: a corpus that reaches every rule in both parse modes (checked through the
// parser's trace, which also pins each rule's number to its left side), rejected texts with their
// code, token and line, the grouping of operators, the parser's stack limits, the subquery limit,
// the grammar state the rules keep, and random token sequences.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Statement/SQLGrammar.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/Statement/SQLVTHints.h"
#include "platform/al_mem.h"
#include "sql_grammar_corpus.h"
#include "sql_tree_support.h"

using sqltree::LiveObjects;
using sqltree::TestNode;

namespace {

using sqlgrammar::A;
using sqlgrammar::Corpus;
using sqlgrammar::D;
using sqlgrammar::Text;

// The grammar as ParseSQLStatement runs it, building no tree, so a root is left for the
// entry to return once the text is accepted.
int GrammarWithRoot() {
    // A syntax error leaves the recogniser as an exception, so the push below is reached just for
    // accepted text and a rejected one gets no root.
    SQLGrammarRecognize();
    SQLParsePush(new TestNode());
    return 0;
}

struct Outcome {
    bool accepted = false;
    std::string state;  // SQLSTATE of the syntax error
    std::string message;
    int line = 0;
};

std::ostream &operator<<(std::ostream &os, const Outcome &o) {
    if (o.accepted) return os << "accepted";
    return os << o.state << " \"" << o.message << "\" at line " << o.line;
}

// Parses `text` under `flags` through ParseSQLStatement. Any exception other than a syntax error
// fails the test.
Outcome Parse(const std::string &text, int flags) {
    SQLParseInfo info;
    Outcome outcome;
    try {
        // The entry hands the root over to the caller, so it is deleted here and the live object
        // count can return to zero. The flag is set after that, so a throw leaves it false.
        delete ParseSQLStatement(text.c_str(), flags, &info);
        outcome.accepted = true;
    } catch (const SQLExSyntaxError &e) {
        // The texts are copied into the outcome's own strings, since the exception object is gone
        // once the handler ends.
        outcome.state = e.SqlState();
        outcome.message = e.MessageText().Text();
        // For a syntax error the position is a line number, counted from 1.
        outcome.line = e.Position();
    } catch (...) {
        // ADD_FAILURE does not stop the test: the caller still gets an outcome, neither accepted
        // nor carrying a state.
        ADD_FAILURE() << "unexpected exception for: " << text;
    }
    return outcome;
}

// Installs the tree-free routine around each test and checks afterwards that the parse gave back
// its objects, whichever way it ended.
class Grammar : public ::testing::Test {
  protected:
    void SetUp() override {
        // Reset first, so that objects left by an earlier test are not counted against this one.
        LiveObjects() = 0;
        SQLSetGrammarRoutine(GrammarWithRoot);
    }
    void TearDown() override {
        // Trace and grammar routine are process-wide settings, so they are taken back here to keep
        // them from reaching tests outside this fixture.
        SQLGrammarSetTrace(nullptr);
        SQLSetGrammarRoutine(nullptr);
        EXPECT_EQ(LiveObjects(), 0);
        // A null delete stack means that the parser holds no more objects waiting to be freed,
        // after a syntax error as well.
        EXPECT_EQ(sqlParser.deleteStack, nullptr);
    }
};

// ---- The parser's trace ------------------------------------------------------------------------

std::vector<std::string> &TraceLines() {
    // The trace hook is a plain function pointer without a context argument, so the lines have to
    // be collected in static storage.
    static std::vector<std::string> lines;
    return lines;
}

// The hook for SQLGrammarSetTrace. It copies the text into a string, so nothing depends on how
// long the passed pointer stays valid.
void CollectTrace(const char *line) {
    TraceLines().push_back(line);
}

// Parses with the trace on and returns its lines.
std::vector<std::string> Traced(const std::string &text, int flags, Outcome *outcome = nullptr) {
    // Lines of the previous parse must go first, or Reductions and Grouping would read two
    // statements as one.
    TraceLines().clear();
    SQLGrammarSetTrace(CollectTrace);
    Outcome o = Parse(text, flags);
    // This is reached for rejected texts too, because Parse catches what the parser throws.
    SQLGrammarSetTrace(nullptr);
    if (outcome != nullptr) *outcome = o;
    // Returns a copy, so a later traced parse does not change lines a caller still holds.
    return TraceLines();
}

// A string shorter than the prefix compares unequal, so short trace lines need no length check.
bool StartsWith(const std::string &s, const char *prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// One reduction of a trace: the rule in the numbering of the grammar's own rules (the augmented
// start rule is 1) and the left side.
struct Reduction {
    int rule;
    std::string left;
};

// Pairs each line that announces a reduction with the result line that follows it. Trace number 1
// becomes rule 2, for example, whose left side is "statement".
std::vector<Reduction> Reductions(const std::vector<std::string> &trace) {
    std::vector<Reduction> out;
    // -1 means that no reduction is pending. It is set again after each pair, so a result line
    // without an announcement is not counted.
    int rule = -1;
    for (const std::string &line : trace) {
        if (StartsWith(line, "Reducing stack by rule ")) {
            // The trace counts from 0 for the augmented start rule.
            rule = std::atoi(line.c_str() + std::strlen("Reducing stack by rule ")) + 1;
        } else if (StartsWith(line, "-> $$ = nterm ") && rule >= 0) {
            // The symbol's name ends at the first blank; what the trace prints after it is
            // dropped.
            std::string left = line.substr(std::strlen("-> $$ = nterm "));
            out.push_back({rule, left.substr(0, left.find(' '))});
            rule = -1;
        }
    }
    return out;
}

// Renders the statement from the trace, grouping what the rules group: the operator and
// connective rules put their operands in parentheses, parenthesised forms keep only their
// content, every other rule joins its parts with blanks.
std::string Grouping(const std::vector<std::string> &trace) {
    // These numbers belong to the having, join and search conditions and the value expressions in
    // ExpectedLeftSide. A rule inserted earlier in the grammar shifts them, so both sets must be
    // renumbered together with that table.
    static const std::set<int> wrapped = {127, 128, 129, 132, 133, 134, 138, 139,
                                          140, 204, 205, 206, 207, 208, 209, 210};
    static const std::set<int> parenthesised = {130, 135, 141, 211};
    // Mirrors the parser's stack with one text per symbol: a shift pushes the token's text, a
    // reduction replaces the texts of its right side by the joined one.
    std::vector<std::string> stack;
    int rule = -1, length = 0;
    for (const std::string &line : trace) {
        if (StartsWith(line, "Shifting token ")) {
            // "Shifting token NAME (text)"
            std::string rest = line.substr(std::strlen("Shifting token "));
            // The token's text lies between the first " (" and the closing parenthesis. For "NAME
            // (a)" the length is 8 and open is 4, so the text has 8 - 4 - 3 = 1 character.
            const size_t open = rest.find(" (");
            std::string name = rest.substr(0, open);
            std::string text = rest.substr(open + 2, rest.size() - open - 3);
            // The end marker has no text in the statement, so it is kept off the stack.
            if (name == "$end") continue;
            if (text.empty()) {
                // An operator's name is its text in C quotes ("\\" for a backslash).
                text = name;
                // Keyword names carry no quotes and stay as they are. A quoted name such as "+"
                // loses its first and last character; the backslash is singled out because its
                // name holds it twice.
                if (name[0] == '"')
                    text = name == "\"\\\\\"" ? "\\" : name.substr(1, name.size() - 2);
            }
            stack.push_back(text);
        } else if (StartsWith(line, "Reducing stack by rule ")) {
            // The line gives the rule, and the lines up to the result give its right side, so the
            // length starts again at zero.
            rule = std::atoi(line.c_str() + std::strlen("Reducing stack by rule ")) + 1;
            length = 0;
        } else if (StartsWith(line, "   $")) {
            // One such line is printed for each symbol on the right side, so counting them gives
            // the number of texts to take off the stack.
            ++length;
        } else if (StartsWith(line, "-> $$ = ")) {
            // An empty rule has length 0: it takes nothing and pushes an empty text, which keeps
            // this stack in step with the parser's.
            std::vector<std::string> parts(stack.end() - length, stack.end());
            stack.resize(stack.size() - length);
            std::string joined;
            // Empty texts come from optional clauses that are absent; skipping them avoids double
            // blanks in the result.
            for (const std::string &p : parts)
                if (!p.empty()) joined += (joined.empty() ? "" : " ") + p;
            // Wrapping makes the grouping visible: a + b * c first gives (b * c), then (a + (b *
            // c)). A parenthesised form has the parts "(", content and ")", so parts[1] is its
            // content, and (a - b) does not get a second pair.
            if (wrapped.count(rule))
                joined = "(" + joined + ")";
            else if (parenthesised.count(rule))
                joined = parts[1];
            stack.push_back(joined);
        }
    }
    // After an accepted text the bottom entry is the whole statement. An empty trace gives an
    // empty text.
    return stack.empty() ? "" : stack.front();
}

// ---- Statements the grammar accepts ------------------------------------------------------------

TEST_F(Grammar, AcceptsAStatementForEveryProductionFamily) {
    // Each corpus text brings the flags of the parse mode it is written for, as some forms belong
    // to one mode.
    for (const Text &t : Corpus()) EXPECT_TRUE(Parse(t.sql, t.flags).accepted) << t.sql;
}

// The left side of every rule, by the rules' numbers.
const char *ExpectedLeftSide(int rule) {
    // Inclusive ranges that follow one another without a gap from 2 to 339. A new rule in the
    // grammar moves the ranges after it. A left side may occur more than once: case_expression has
    // rules 262, 264 and 266, with the start rules between them.
    static const struct {
        int first, last;
        const char *left;
    } kRules[] = {
        {2, 4, "statement"},
        {5, 5, "query_statement"},
        {6, 6, "delete_statement"},
        {7, 7, "update_statement"},
        {8, 9, "order_by_clause"},
        {10, 11, "sort_spec_list"},
        {12, 14, "sort_spec"},
        {15, 17, "ordering"},
        {18, 19, "retry_clause"},
        {20, 21, "repeat_last_row"},
        {22, 24, "as_set_clause"},
        {25, 26, "prepared_set_size"},
        {27, 28, "set_size"},
        {29, 30, "set_clause_list"},
        {31, 31, "set_clause"},
        {32, 41, "set_value"},
        {42, 42, "subhint_start"},
        {43, 44, "subhint_clause"},
        {45, 45, "hint_start"},
        {46, 47, "hint_clause"},
        {48, 49, "hint_list"},
        {50, 50, "index_hint_start"},
        {51, 60, "hint"},
        {61, 62, "index_number_list"},
        {63, 63, "index_number"},
        {64, 66, "index_order"},
        {67, 68, "query_expression"},
        {69, 69, "select_start"},
        {70, 70, "select_list_end"},
        {71, 71, "query_specification"},
        {72, 73, "union_all"},
        {74, 76, "set_quantifier"},
        {77, 78, "for_update"},
        {79, 80, "select_list"},
        {81, 84, "select_item"},
        {85, 86, "result_parameter"},
        {87, 90, "set_function_name"},
        {91, 92, "from_clause"},
        {93, 94, "table_reference_list"},
        {95, 97, "table_reference"},
        {98, 98, "derived_table"},
        {99, 100, "joined_table"},
        {101, 104, "join_type"},
        {105, 106, "outer_opt"},
        {107, 108, "inner_opt"},
        {109, 109, "table_spec"},
        {110, 111, "correlation_opt"},
        {112, 114, "compnr_alias_opt"},
        {115, 116, "as_opt"},
        {117, 118, "where_clause"},
        {119, 120, "group_by_clause"},
        {121, 122, "grouping_column_list"},
        {123, 124, "grouping_column"},
        {125, 126, "having_clause"},
        {127, 131, "having_condition"},
        {132, 137, "join_condition"},
        {138, 144, "search_condition"},
        {145, 155, "predicate"},
        {156, 160, "where_predicate"},
        {161, 162, "compnr_list"},
        {163, 164, "compnr_join_predicate"},
        {165, 166, "escape_value"},
        {167, 168, "escape_clause"},
        {169, 169, "subquery_start"},
        {170, 170, "subquery"},
        {171, 171, "scalar_subquery"},
        {172, 177, "comp_op"},
        {178, 181, "hash_comp_op"},
        {182, 183, "not_opt"},
        {184, 185, "refers_from_opt"},
        {186, 187, "path_clause"},
        {188, 189, "path_list"},
        {190, 190, "path_element"},
        {191, 195, "unref_clause"},
        {196, 197, "in_value_list"},
        {198, 199, "like_pattern"},
        {200, 201, "row_value_constructor"},
        {202, 203, "row_value_list"},
        {204, 242, "value_expression"},
        {243, 244, "argument_list"},
        {245, 247, "trim_operands"},
        {248, 253, "extract_field"},
        {254, 256, "trim_specification"},
        {257, 258, "trim_character_opt"},
        {259, 260, "fold_function"},
        {261, 261, "simple_case_start"},
        {262, 262, "case_expression"},
        {263, 263, "searched_case_start"},
        {264, 264, "case_expression"},
        {265, 265, "coalesce_start"},
        {266, 266, "case_expression"},
        {267, 268, "simple_when_list"},
        {269, 269, "simple_when_clause"},
        {270, 271, "coalesce_argument_list"},
        {272, 273, "searched_when_list"},
        {274, 274, "searched_when_clause"},
        {275, 276, "case_result"},
        {277, 278, "else_clause"},
        {279, 279, "enum_description_start"},
        {280, 280, "enum_description"},
        {281, 281, "text_content_start"},
        {282, 282, "text_content"},
        {283, 284, "language_opt"},
        {285, 286, "ml_language_opt"},
        {287, 287, "substring_from"},
        {288, 289, "substring_for_opt"},
        {290, 290, "substring_start"},
        {291, 292, "substring_length_opt"},
        {293, 296, "date_function"},
        {297, 299, "set_function"},
        {300, 301, "parameter"},
        {302, 302, "enum_constant"},
        {303, 303, "empty_literal"},
        {304, 312, "cast_target"},
        {313, 313, "named_parameter"},
        {314, 317, "column_identifier"},
        {318, 318, "qualified_name"},
        {319, 319, "table_identifier"},
        {320, 320, "dotted_name"},
        {321, 322, "simple_name"},
        {323, 323, "date_literal"},
        {324, 324, "timestamp_literal"},
        {325, 326, "string_literal"},
        {327, 327, "raw_literal"},
        {328, 330, "compnr_identifier"},
        {331, 332, "compnr_column"},
        {333, 334, "sign_opt"},
        {335, 335, "signed_integer"},
        {336, 336, "interval_days_literal"},
        {337, 337, "interval_seconds_literal"},
        {338, 338, "unsigned_integer"},
        {339, 339, "signed_real"},
    };
    for (const auto &r : kRules)
        if (rule >= r.first && rule <= r.last) return r.left;
    // No left side has this name, so a number outside the table fails the comparison in the corpus
    // test.
    return "?";
}

// The corpus reduces by every rule, and each rule number reduces to the left side it has in the
// grammar's numbering.
TEST_F(Grammar, CorpusReachesEveryRuleUnderItsNumber) {
    std::set<int> reached;
    for (const Text &t : Corpus()) {
        // Parses the text again with the trace on; that it is accepted is checked by the test
        // before.
        for (const Reduction &r : Reductions(Traced(t.sql, t.flags))) {
            EXPECT_EQ(r.left, ExpectedLeftSide(r.rule)) << "rule " << r.rule << " in " << t.sql;
            reached.insert(r.rule);
        }
    }
    // The unreached numbers are gathered into one text, so a single failure names them together.
    std::string missing;
    // Starts at 2 because rule 1 is the augmented start rule, which the table leaves out. The
    // upper end has to follow the grammar's last rule.
    for (int rule = 2; rule <= 339; ++rule)
        if (!reached.count(rule)) missing += " " + std::to_string(rule);
    EXPECT_EQ(missing, "");
}

TEST_F(Grammar, TraceGroupsOperatorsByTheirPrecedence) {
    const struct {
        const char *sql;
        const char *grouped;
    } cases[] = {
        {"SELECT x FROM t WHERE a = 1 OR b = 2 AND c = 3",
         "SELECT x FROM t WHERE (a = 1 OR (b = 2 AND c = 3))"},
        {"SELECT x FROM t WHERE NOT a = 1 AND b = 2",
         "SELECT x FROM t WHERE ((NOT a = 1) AND b = 2)"},
        {"SELECT x FROM t WHERE a = 1 AND b = 2 OR NOT c = 3 OR d = 4",
         "SELECT x FROM t WHERE (((a = 1 AND b = 2) OR (NOT c = 3)) OR d = 4)"},
        {"SELECT a - b - c FROM t", "SELECT ((a - b) - c) FROM t"},
        {"SELECT a + b * c FROM t", "SELECT (a + (b * c)) FROM t"},
        {"SELECT a & b * c FROM t", "SELECT (a & (b * c)) FROM t"},
        {"SELECT a / b \\ c * d + e & f - g FROM t",
         "SELECT ((((((a / b) \\ c) * d) + e) & f) - g) FROM t"},
        {"SELECT (a - b) * c FROM t", "SELECT ((a - b) * c) FROM t"},
        {"SELECT x FROM t JOIN u ON NOT (a = 1 OR b = 2) AND c = 3",
         "SELECT x FROM t JOIN u ON ((NOT (a = 1 OR b = 2)) AND c = 3)"},
        {"SELECT x FROM t GROUP BY x HAVING a = 1 OR b = 2 AND c = 3",
         "SELECT x FROM t GROUP BY x HAVING (a = 1 OR (b = 2 AND c = 3))"},
    };
    for (const auto &c : cases) EXPECT_EQ(Grouping(Traced(c.sql, D)), c.grouped);
    // A name longer than any line buffer of the trace.
    const std::string name(3000, 'n');
    // If the trace cut its lines, the name would come back shorter than 3000 characters and the
    // rendered text would differ.
    EXPECT_EQ(Grouping(Traced("SELECT " + name + " * b + c FROM t", D)),
              "SELECT ((" + name + " * b) + c) FROM t");
    // The ansi concatenation shares the level of + and -.
    EXPECT_EQ(Grouping(Traced("SELECT a || b - c * d FROM t", A)),
              "SELECT ((a || b) - (c * d)) FROM t");
}

// ---- Rejected texts ----------------------------------------------------------------------------

TEST_F(Grammar, RejectsWithTheTokenAndLineWhereItStopped) {
    const struct {
        const char *sql;
        int flags;
        const char *state;
        const char *message;
        int line;
    } cases[] = {
        {"SELECT a FROM t ORDER a", D, "42I00", "Unexpected token 'a'", 1},
        {"SELECT a FROM", D, "42I46", "Unexpected end of statement", 1},
        {"", D, "42I46", "Unexpected end of statement", 1},
        {"  | only a comment", D, "42I46", "Unexpected end of statement", 1},
        {"SELECT a\nFROM t\nWHERE a = = 1", D, "42I00", "Unexpected token '='", 3},
        {"SELECT a\nFROM t\nWHERE a =\n", D, "42I46", "Unexpected end of statement", 4},
        {"UPDATE t SET a = b + 1", D, "42I00", "Unexpected token 'b'", 1},
        {"UPDATE t SET a = t.b + 1", D, "42I00", "Unexpected token '+'", 1},
        {"SELECT a FROM t AS SET WITH ? ROWS", D, "42I00", "Unexpected token '?'", 1},
        {"SELECT -a FROM t", D, "42I00", "Unexpected token 'a'", 1},
        {"SELECT a FROM t WHERE b = -c", D, "42I00", "Unexpected token 'c'", 1},
        {"SELECT a FROM t GROUP BY a HAVING a REFERS TO u", D, "42I00", "Unexpected token 'REFERS'",
         1},
        {"SELECT a FROM t GROUP BY a HAVING _compnr = 1", D, "42I00", "Unexpected token '_compnr'",
         1},
        {"SELECT a FROM t GROUP BY a HAVING company_nr IN (1)", A, "42I00",
         "Unexpected token 'company_nr'", 1},
        {"SELECT a FROM t JOIN u ON t.a REFERS TO u", D, "42I00", "Unexpected token 'REFERS'", 1},
        {"SELECT a FROM t JOIN u ON _compnr = :c", D, "42I00", "Unexpected token ':c'", 1},
        {"SELECT a FROM t CROSS JOIN u", D, "42I00", "Unexpected token 'CROSS'", 1},
        {"SELECT a : FROM t", D, "42I00", "Unexpected token ':'", 1},
        {"SELECT $ FROM t", D, "42I00", "Unexpected token '$'", 1},
        {"SELECT a % b FROM t", D, "42I00", "Unexpected token '%'", 1},
        {"SELECT 'abc FROM t", D, "42I00", "Unexpected token '''", 1},
        {"SELECT a\n FROM t\xE9", D, "42I00", "Unexpected token '\xE9'", 2},
        {"SELECT a FROM t;", D, "42I00", "Unexpected token ';'", 1},
        {"SELECT a FROM t SELECT", D, "42I00", "Unexpected token 'SELECT'", 1},
        {"SELECT a, FROM t", D, "42I00", "Unexpected token 'FROM'", 1},
        {"SELECT a FROM t WHERE a IN ()", D, "42I00", "Unexpected token ')'", 1},
        {"SELECT a FROM t WHERE a", D, "42I46", "Unexpected end of statement", 1},
        {"DELETE t", D, "42I00", "Unexpected token 't'", 1},
        {"SELECT UPPER(a) FROM t ORDER BY UPPER(a)", D, "42I00", "Unexpected token '('", 1},
        {"SELECT a FROM t HINT USE INDEX ON t", D, "42I00", "Unexpected token 'ON'", 1},
        {"SELECT a FROM t WHERE (SELECT b FROM u) IN (SELECT c FROM v) ORDER BY", D, "42I46",
         "Unexpected end of statement", 1},
        {"SELECT INTERVAL '1' DAY FROM t", D, "42I00", "Unexpected token ''1''", 1},
        {"SELECT INTERVAL '1' HOUR FROM t", A, "42I00", "Unexpected token 'HOUR'", 1},
        {"SELECT a FROM t WHERE a = 1 || b = 2", A, "42I00", "Unexpected token '='", 1},
    };
    for (const auto &c : cases) {
        Outcome o = Parse(c.sql, c.flags);
        // An accepted outcome has an empty state and message, so the checks that follow fail with
        // it and show what was expected.
        EXPECT_FALSE(o.accepted) << c.sql;
        EXPECT_EQ(o.state, c.state) << c.sql;
        EXPECT_EQ(o.message, c.message) << c.sql;
        EXPECT_EQ(o.line, c.line) << c.sql;
    }
}

// ---- The parser's stacks -----------------------------------------------------------------------

std::string Nested(int depth, const char *inner) {
    // Puts depth parentheses on both sides: Nested(2, "a") is "SELECT ((a)) FROM t".
    return "SELECT " + std::string(depth, '(') + inner + std::string(depth, ')') + " FROM t";
}

// Bytes the enlarged stacks could leave behind in the platform allocator's default group.
int32_t DefaultGroupInUse() {
    return al_group_used_size(0);
}

TEST_F(Grammar, DeepNestingIsAcceptedUpToTheStackLimit) {
    // The tests compare with this figure and not with zero, since the group may already hold
    // memory of other code.
    const int32_t before = DefaultGroupInUse();
    EXPECT_TRUE(Parse(Nested(4000, "a"), D).accepted);
    // The same depth around a condition, which is reduced by other rules than a parenthesised
    // value.
    const std::string condition =
        "SELECT a FROM t WHERE " + std::string(4000, '(') + "a = 1" + std::string(4000, ')');
    EXPECT_TRUE(Parse(condition, D).accepted);

    // 10,001 opening parentheses are more than the stacks hold by themselves, so the parse stops
    // while still reading them and the message names "(".
    Outcome o = Parse(Nested(10001, "a"), D);
    EXPECT_EQ(o.state, "42I00");
    EXPECT_EQ(o.message, "Unexpected token '('");
    EXPECT_EQ(o.line, 1);
    // The enlarged stacks are freed however the parse ends.
    EXPECT_EQ(DefaultGroupInUse(), before);
}

// The stacks hold 10,000 entries: a text that needs exactly that many is accepted, one more
// parenthesis fails through the error routine at the token being read.
TEST_F(Grammar, StackLimitIsTenThousandEntries) {
    // Gives the greatest number of entries the parser's stack had while reading a text with this
    // many parentheses, taken from the trace.
    auto deepest = [](int depth) {
        size_t most = 0;
        for (const std::string &line : Traced(Nested(depth, "a"), D)) {
            if (!StartsWith(line, "Stack now")) continue;
            // After the label the line lists the states on the stack as numbers, so counting the
            // numbers gives the depth.
            std::istringstream in(line.substr(std::strlen("Stack now")));
            size_t n = 0;
            for (int state; in >> state;) ++n;
            most = std::max(most, n);
        }
        return static_cast<int>(most);
    };
    // Measures the entries needed besides the parentheses, so the test does not depend on how many
    // states the rest of the statement takes.
    const int base = deepest(20) - 20;
    ASSERT_EQ(deepest(21) - 21, base);  // one entry per parenthesis

    // If the base were 6, for example, 9,994 parentheses would fill the 10,000 entries exactly.
    const int fits = kSQLGrammarMaxDepth - base;
    EXPECT_TRUE(Parse(Nested(fits, "a"), D).accepted);
    // The deepest point is the shift of the first ")" after the innermost operand.
    Outcome o = Parse(Nested(fits + 1, "a"), D);
    EXPECT_EQ(o.state, "42I00");
    // With one parenthesis too many the opening ones still fit, unlike with 10,001 of them, so the
    // token named here is the closing one.
    EXPECT_EQ(o.message, "Unexpected token ')'");
}

TEST_F(Grammar, EnlargedStacksAreFreedWhenAnActionOrTheErrorRoutineThrows) {
    const int32_t before = DefaultGroupInUse();
    // 42I58 thrown by an action, with stacks already enlarged by 300 parentheses.
    std::string text = "SELECT a FROM t WHERE " + std::string(300, '(') + "a = 1";
    // Ten subqueries, each inside the one before. None is closed, but the limit of nine stops the
    // parse at the tenth, before the missing parentheses could matter.
    for (int i = 0; i < 10; ++i) text += " AND a IN (SELECT a FROM t WHERE a = 1";
    Outcome o = Parse(text, D);
    EXPECT_EQ(o.state, "42I58");
    EXPECT_EQ(DefaultGroupInUse(), before);
    // A syntax error deep inside.
    o = Parse(Nested(3000, "a +"), D);
    EXPECT_EQ(o.message, "Unexpected token ')'");
    EXPECT_EQ(DefaultGroupInUse(), before);
}

// ---- Subqueries and the grammar state ----------------------------------------------------------

// The statement's query with `levels` subqueries nested inside it, each on a line of its own.
std::string NestedSubqueries(int levels) {
    std::string text = "SELECT a FROM t WHERE a IN (";
    for (int i = 1; i < levels; ++i) text += "\nSELECT a FROM t WHERE a IN (";
    text += "\nSELECT b FROM u";
    return text + std::string(levels, ')');
}

TEST_F(Grammar, NineSubqueryLevelsNestAndATenthFails) {
    EXPECT_TRUE(Parse(NestedSubqueries(9), D).accepted);
    // Back at 1, the level of the statement's own query: each of the nine subqueries has given its
    // level back.
    EXPECT_EQ(sqlParser.queryNestingLevel, 1);

    Outcome o = Parse(NestedSubqueries(10), D);
    EXPECT_EQ(o.state, "42I58");
    EXPECT_EQ(o.message, "Statement exceeds maximum number of subqueries: 9");
    EXPECT_EQ(o.line, 11);  // the line of the tenth subquery's SELECT

    // The level returns after every subquery: many side by side nest no deeper.
    std::string beside = "SELECT a FROM t WHERE a = 1";
    // 30 rounds of three subqueries make 90, nested two deep at most. A level that was not given
    // back would soon run into the limit of nine.
    for (int i = 0; i < 30; ++i)
        beside +=
            " AND EXISTS (SELECT b FROM u WHERE b IN (SELECT c FROM v)) AND x = (SELECT "
            "MAX(y) FROM w)";
    EXPECT_TRUE(Parse(beside, D).accepted);
    // Derived tables stay on the level of their query.
    std::string derived = "t";
    // Wraps the table once per round, starting with "(SELECT a FROM t) d0". Twelve are more than
    // the subquery limit, so the text would fail if derived tables counted as levels.
    for (int i = 0; i < 12; ++i) derived = "(SELECT a FROM " + derived + ") d" + std::to_string(i);
    EXPECT_TRUE(Parse("SELECT a FROM " + derived, D).accepted) << derived;
}

// COUNT sets one flag of its level, while SUM, MIN, MAX and AVG set both. A set function in a
// subquery leaves the flags of the outer query alone.
TEST_F(Grammar, SelectListLevelFlags) {
    // Level 2 keeps its stale flags unless a subquery's SELECT clears them.
    const struct {
        const char *sql;
        SQLGrammarLevelFlags level1, level2;
    } cases[] = {
        {"SELECT SUM(a) FROM t", {1, 1}, {1, 1}},
        {"SELECT COUNT(a), COUNT(*) FROM t", {1, 0}, {1, 1}},
        {"SELECT a FROM t", {0, 0}, {1, 1}},
        {"SELECT a FROM t WHERE a IN (SELECT MAX(b) FROM u)", {0, 0}, {1, 1}},
        {"SELECT a FROM t WHERE a IN (SELECT b FROM u)", {0, 0}, {0, 0}},
        {"SELECT a + AVG(b) FROM t WHERE EXISTS (SELECT COUNT(*) FROM u)", {1, 1}, {1, 0}},
        {"SELECT (SELECT MIN(b) FROM u), a FROM t", {0, 0}, {1, 1}},
    };
    for (const auto &c : cases) {
        // Starting from set flags makes clearing visible: a zero afterwards was written by the
        // parse, and {1, 1} on level 2 of a statement without subqueries shows that the level was
        // not touched.
        for (SQLGrammarLevelFlags &f : sqlGrammar.levelFlags) f = {1, 1};
        // The flags of a rejected text would mean nothing, so the test ends here if the parse
        // fails.
        ASSERT_TRUE(Parse(c.sql, D).accepted) << c.sql;
        // Levels index the array directly: 1 is the statement's own query, 2 a subquery in it.
        EXPECT_EQ(sqlGrammar.levelFlags[1].setFunctionSeen, c.level1.setFunctionSeen) << c.sql;
        EXPECT_EQ(sqlGrammar.levelFlags[1].minMaxSumAvgSeen, c.level1.minMaxSumAvgSeen) << c.sql;
        EXPECT_EQ(sqlGrammar.levelFlags[2].setFunctionSeen, c.level2.setFunctionSeen) << c.sql;
        EXPECT_EQ(sqlGrammar.levelFlags[2].minMaxSumAvgSeen, c.level2.minMaxSumAvgSeen) << c.sql;
    }
}

TEST_F(Grammar, SavedLineOfTheMostRecentStart) {
    const struct {
        const char *sql;
        int flags;
        int line;
    } cases[] = {
        {"\n\nSELECT\na FROM t", D, 3},                          // the SELECT keyword's line
        {"SELECT CASE\n\nWHEN a = 1 THEN 2 END\nFROM t", D, 3},  // the token after CASE
        {"SELECT CASE\na WHEN 1 THEN 2 END FROM t", D, 2},
        {"SELECT a,\nCOALESCE\n(a, b) FROM t", A, 2},  // the keyword's line
        {"SELECT a,\nENUM_DESCRIPTION\n(a) FROM t", D, 2},
        {"SELECT a,\nTEXT_CONTENT\n(a) FROM t", D, 2},
        {"SELECT a FROM t WHERE a IN (\n\nSELECT b FROM u)", D, 3},
    };
    for (const auto &c : cases) {
        // Lines count from 1, so a zero left here shows that no rule saved a line.
        sqlGrammar.savedLine = 0;
        ASSERT_TRUE(Parse(c.sql, c.flags).accepted) << c.sql;
        EXPECT_EQ(sqlGrammar.savedLine, c.line) << c.sql;
    }
}

TEST_F(Grammar, AtMostFourIndexNumbersPerIndexHint) {
    sqlCollectedIndexNumbers.count = 3;  // left over: every USE INDEX starts afresh
    EXPECT_TRUE(
        Parse("SELECT a FROM t HINT USE INDEX 1, 2, 3, 4 ON t AND USE INDEX 5, 6, 7, 8 ON u", D)
            .accepted);
    // The count is 4 and not 8, so the second USE INDEX did not add to the numbers of the first.
    EXPECT_EQ(sqlCollectedIndexNumbers.count, 4);

    // The fifth number exceeds the limit and is reported with a state of its own, on the line of
    // the hint and not that of the SELECT.
    Outcome o = Parse("SELECT a FROM t\nSUBHINT USE INDEX 1, 2, 3, 4, 5 ON t", D);
    EXPECT_EQ(o.state, "42I43");
    EXPECT_EQ(o.message, "Maximum number of index hints per table (4) exceeded");
    EXPECT_EQ(o.line, 2);
}

// ---- Random token sequences --------------------------------------------------------------------

// Texts of random token sequences and of corpus statements with words dropped, repeated or
// swapped: each parse is accepted or ends with a syntax error, never anything else, and leaves
// no object and no parser state behind.
TEST_F(Grammar, RandomTokenSequencesEndInAcceptOrSyntaxError) {
    static const char *const kTokens[] = {
        "SELECT", "FROM",  "WHERE", "AND",     "OR",     "NOT",   "(",        ")",       ",",
        "=",      "<>",    "#<",    "+",       "-",      "*",     "/",        "\\",      "&",
        "||",     "a",     "t.b",   "\"q\"",   "'s'",    "1",     "2.5",      "?",       ":p",
        "IN",     "IS",    "NULL",  "LIKE",    "ESCAPE", "CASE",  "WHEN",     "THEN",    "ELSE",
        "END",    "UNION", "ALL",   "ORDER",   "BY",     "GROUP", "HAVING",   "JOIN",    "ON",
        "LEFT",   "AS",    "SET",   "WITH",    "ROWS",   "HINT",  "SUBHINT",  "USE",     "INDEX",
        "EXISTS", "COUNT", "SUM",   "CAST",    "CHAR",   "DATE",  "EMPTY",    "_compnr", "REFERS",
        "TO",     "{",     "}",     "[",       "]",      ";",     "INTERVAL", "DAY",     "DELETE",
        "UPDATE", "TRIM",  "FOR",   "BETWEEN", "\n",     "%",     "$",        ":",       "CROSS",
    };
    // The fixed seed and the plain remainders below give the same texts on each run, so a failure
    // can be repeated. The distributions of the standard library may differ between
    // implementations.
    std::mt19937 random(20240229);
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) {
        // About half of the texts start with SELECT and so get past the first token more often.
        std::string text = random() % 2 ? "SELECT " : "";
        // Between 1 and 24 tokens.
        const int n = 1 + static_cast<int>(random() % 24);
        for (int k = 0; k < n; ++k)
            text += std::string(kTokens[random() % std::size(kTokens)]) + " ";
        texts.push_back(text);
    }
    for (int i = 0; i < 3000; ++i) {
        // Splitting at white space loses the line breaks of a corpus text and may cut a quoted
        // string in two, which adds further variation.
        std::istringstream in(Corpus()[random() % Corpus().size()].sql);
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        // Needs at least one word: a blank corpus text would make this a remainder by zero.
        const size_t at = random() % words.size();
        switch (random() % 3) {
            case 0:
                words.erase(words.begin() + at);
                break;
            case 1:
                // The inserted word may be an element of the same vector; insert has to cope with
                // that by the standard.
                words.insert(words.begin() + at, words[random() % words.size()]);
                break;
            default:
                // Both positions can be the same, which leaves the statement as it was.
                std::swap(words[at], words[random() % words.size()]);
                break;
        }
        std::string text;
        for (const std::string &w : words) text += w + " ";
        texts.push_back(text);
    }
    int accepted = 0;
    for (const std::string &text : texts) {
        // Runs each text in both parse modes whatever mode its statement came from, which makes
        // 12,000 parses of 6,000 texts.
        for (int flags : {D, A}) {
            Outcome o = Parse(text, flags);
            if (o.accepted) {
                ++accepted;
            } else {
                // The states the syntax errors here may have: unexpected token, early end, too
                // many subqueries, too many index numbers. Another exception leaves the state
                // empty and fails here as well.
                EXPECT_TRUE(o.state == "42I00" || o.state == "42I46" || o.state == "42I58" ||
                            o.state == "42I43")
                    << o << " for " << text;
                EXPECT_GE(o.line, 1);
            }
            // Checked after each parse, since a leftover would otherwise be carried into the next
            // text.
            EXPECT_EQ(sqlParser.deleteStack, nullptr);
        }
    }
    // Guards against a run in which nothing but rejections is exercised.
    EXPECT_GT(accepted, 0);
    EXPECT_EQ(LiveObjects(), 0);
}

}  // namespace
