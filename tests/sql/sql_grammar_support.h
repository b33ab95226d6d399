// For the tests of the grammar's actions over the sample tables: what a parse gave (its printed
// tree, or the SQLSTATE, text and line of its error), the printed forms with the parts that vary
// between programs masked, the fixture that sets up the sample dictionary and checks that no parse
// leaves anything on the delete stack, and the check that every prefix of a statement ends in a
// tree or a clean error.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "sql_tree_support.h"

namespace sqlparse {

// What a parse gave.
struct Outcome {
    std::string tree;   // the printed tree when the text was accepted
    std::string state;  // else the SQLSTATE
    std::string message;
    int line = -1;  // the line of a syntax error
};

// Runs `parse`, which parses and fills `outcome` as it goes. A syntax error leaves its SQLSTATE,
// text and line in `outcome`, any other SQLException its SQLSTATE and text; other exceptions pass.
template <typename Parse>
void Catching(Outcome &outcome, Parse &&parse) {
    try {
        parse();
    } catch (const SQLExSyntaxError &e) {
        outcome.state = e.SqlState();
        outcome.message = e.MessageText().Text();
        outcome.line = e.Position();
    } catch (const SQLException &e) {
        outcome.state = e.SqlState();
        outcome.message = e.MessageText().Text();
    }
}

// What `node` (a logical node or a row source) prints to the trace.
template <typename Node>
std::string Printed(Node &node) {
    sqltree::Trace trace;
    node.Print();
    return trace.Text();
}

// `printed` with every table id written "Id: #": ids are drawn process-wide.
inline std::string MaskIds(const std::string &printed) {
    return std::regex_replace(printed, std::regex("Id: [0-9]+"), "Id: #");
}

// `printed` without the lines of the sample table's schema (its column descriptors and pseudo
// columns).
inline std::string WithoutSchemaLines(const std::string &printed) {
    return std::regex_replace(printed,
                              std::regex(" *(\\d+: ColumnDescriptor|PseudoCol)"
                                         "\\([^\\n]*\\n"),
                              "");
}

// Sets up the sample dictionary with its tables on two drivers before each test, and expects the
// delete stack empty after it.
class GrammarTest : public ::testing::Test {
  protected:
    void SetUp() override { sqltree::TwoDriverSetup(); }
    void TearDown() override { EXPECT_EQ(sqlParser.deleteStack, nullptr); }
};

// Expects `o` to have failed with `state`, `message` and `line` (-1: not a syntax error; -2: only
// the SQLSTATE is pinned).
inline void ExpectFailure(const Outcome &o, const char *state, const char *message, int line) {
    EXPECT_EQ(o.state, state) << o.tree;
    if (line == -2) return;
    EXPECT_EQ(o.message, message);
    EXPECT_EQ(o.line, line);
}

// A statement that must fail, parsed under `flags`, with what ExpectFailure expects of it.
struct Failing {
    const char *text;
    const char *state;
    const char *message;
    int line;  // -1: not a syntax error; -2: only the SQLSTATE is pinned
    int flags = 0;
};

// Parses the text of each of `cases` (Failing) with `parse` (which takes the text and the flags
// and answers an Outcome) and expects its failure.
template <typename Cases, typename Parse>
void ExpectFailures(const Cases &cases, Parse &&parse) {
    for (const Failing &c : cases) {
        SCOPED_TRACE(c.text);
        ExpectFailure(parse(c.text, c.flags), c.state, c.message, c.line);
    }
}

// Parses every prefix of `text`, from the empty one to the whole, with `parse` (which takes the
// prefix and answers an Outcome) and expects each to end in a tree or in an error whose SQLSTATE
// is in `clean`, with nothing left on the delete stack.
template <typename Parse>
void ExpectEveryPrefixClean(const std::string &text, const std::set<std::string> &clean,
                            Parse &&parse) {
    for (size_t n = 0; n <= text.size(); ++n) {
        const std::string prefix = text.substr(0, n);
        SCOPED_TRACE(prefix);
        const Outcome o = parse(prefix);
        EXPECT_TRUE(clean.count(o.state)) << o.state << " " << o.message;
        EXPECT_EQ(sqlParser.deleteStack, nullptr);
    }
}

}  // namespace sqlparse
