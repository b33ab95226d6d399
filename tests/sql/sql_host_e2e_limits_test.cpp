// Values at the edges of what a token string carries, and operands the analysis leaves untyped,
// give one outcome whether the library hands the statement to our driver or evaluates it itself
// (ZDB_SQL_NO_PUSHDOWN=1): a computed text of 65,535 bytes is delivered whole, one of 65,536
// bytes fails with 22001 "String data, right truncation" (never a shortened value), in the select
// list and in a condition; EXTRACT of an integer constant counts seconds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;

namespace {

const std::string kHalf(32767, 'x');
const std::string kHalfLess(32766, 'x');
const std::string kHalfAndOne(32768, 'y');
// 'ab' and the two texts above: 65,535 bytes.
const std::string kWhole = "ab" + kHalfLess + kHalf;

struct Statement {
    const char *text;
    std::vector<he_value> values;
    const char *want;  // the rows as Summary gives them
};

const std::vector<Statement> &Corpus() {
    static const std::vector<Statement> corpus = {
        // Names of up to 2 bytes and texts of 32,766 and 32,767 bytes: up to 65,535 bytes,
        // delivered (the host's variable takes the first 1,024) and compared whole.
        {"SELECT code, name || :a || :b u FROM tccom005 WHERE code = 'B1'",
         {Text("a", kHalfLess.c_str(), 32766), Text("b", kHalf.c_str(), 32767)},
         "'B1    '|'abxxxx...' (1032 bytes)\nend 110\n"},
        {"SELECT code FROM tccom005 WHERE name || :a || :b = :c ORDER BY code",
         {Text("a", kHalfLess.c_str(), 32766), Text("b", kHalf.c_str(), 32767),
          Text("c", kWhole.c_str(), 65535)},
         "'B1    '\nend 110\n"},
        // One byte more fails, whether the text is selected or compared.
        {"SELECT code, name || :a || :b u FROM tccom005 WHERE code = 'A1'",
         {Text("a", kHalf.c_str(), 32767), Text("b", kHalfAndOne.c_str(), 32768)},
         "fetch 307: SQLState 22001\n"},
        {"SELECT code FROM tccom005 WHERE name || :a || :b <> '' ORDER BY code",
         {Text("a", kHalf.c_str(), 32767), Text("b", kHalfAndOne.c_str(), 32768)},
         "fetch 307: SQLState 22001\n"},
        // 738001 seconds after 1970 began: 1970-01-09 13:00:01.
        {"SELECT code, EXTRACT(YEAR FROM 738001) y, EXTRACT(HOUR FROM 738001) h FROM tccom005 "
         "WHERE code = 'B1'",
         {},
         "'B1    '|1970|13\nend 110\n"},
    };
    return corpus;
}

// The rows as he_query wrote them: a line longer than 40 bytes cut after 16 with its length; a
// failed step's line cut after its SQLSTATE (the driver words its diagnostics in its own way).
std::string Summary(const std::string &rows) {
    std::istringstream in(rows);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        const size_t state = line.find("SQLState ");
        if (line.compare(0, 6, "fetch ") == 0 && state != std::string::npos)
            line = line.substr(0, state + 14);
        if (line.size() > 40)
            line = line.substr(0, 16) + "...' (" + std::to_string(line.size()) + " bytes)";
        out += line + "\n";
    }
    return out;
}

class EdgeValues : public HostE2E {
  protected:
    // Runs the corpus with the optimiser or without; per statement its rows as Summary gives
    // them. With `store` the program stores the rows first.
    StatementsRun RunCorpus(bool pushDown, bool store) {
        return RunStatements(pushDown, "sql_host_e2e_limits", store ? &HostRows() : nullptr,
                             Corpus().size(), [](size_t i, int session) {
                                 const Statement &s = Corpus()[i];
                                 he_set_parse_mode(SQL_PARSE_MODE_10);
                                 std::vector<char> out(1 << 20);
                                 he_query(s.text, session, 1, s.values.data(),
                                          static_cast<int>(s.values.size()), out.data(),
                                          out.size());
                                 return StatementOutcome{Summary(out.data()), ""};
                             });
    }
};

TEST_F(EdgeValues, OneOutcomePushedAndLocal) {
    const StatementsRun pushed = RunCorpus(true, true);
    expect_ok(pushed.child);
    const StatementsRun local = RunCorpus(false, false);
    expect_ok(local.child);
    const std::vector<StatementOutcome> &p = pushed.outcomes, &l = local.outcomes;
    ASSERT_EQ(p.size(), Corpus().size()) << pushed.child.out << pushed.child.err;
    ASSERT_EQ(l.size(), Corpus().size()) << local.child.out << local.child.err;
    for (size_t i = 0; i < Corpus().size(); ++i) {
        SCOPED_TRACE(Corpus()[i].text);
        EXPECT_EQ(p[i].rows, Corpus()[i].want) << "pushed";
        EXPECT_EQ(l[i].rows, Corpus()[i].want) << "local";
    }
}

}  // namespace
