// The same SQL text gives the same rows whether the library hands its filters, projections and
// sorts to our driver (the optimiser pushes them into the fetch) or evaluates them itself
// (ZDB_SQL_NO_PUSHDOWN=1 keeps the execution tree as built); and what the fetch carries to the
// driver when they are pushed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "support/sql_trace_capture.h"

using namespace sqlhost;

namespace {

// One statement of the corpus with the values bound to it.
struct Statement {
    const char *text;
    std::vector<he_value> values;
    const char *codes;  // the code of each row, in order
};

// Every comparison, connective, predicate, expression and sort key of the driver's that the
// statements reach. Each one orders its rows completely (code is the primary key).
const std::vector<Statement> &Corpus() {
    static const std::vector<Statement> corpus = {
        {"SELECT code FROM tccom005 WHERE qty = 5 ORDER BY code", {}, "B2"},
        {"SELECT code FROM tccom005 WHERE qty <> 5 ORDER BY code", {}, "A1 A2 B1 C1"},
        {"SELECT code FROM tccom005 WHERE qty < 3 ORDER BY code", {}, "A2 C1"},
        {"SELECT code FROM tccom005 WHERE qty <= 3 ORDER BY code", {}, "A1 A2 C1"},
        {"SELECT code FROM tccom005 WHERE qty > 3 ORDER BY code", {}, "B1 B2"},
        {"SELECT code FROM tccom005 WHERE qty >= 3 ORDER BY code", {}, "A1 B1 B2"},
        {"SELECT code FROM tccom005 WHERE name = 'a' ORDER BY code", {}, "A2 B2"},
        {"SELECT code FROM tccom005 WHERE name < 'ab' ORDER BY code", {}, "A2 B2 C1"},
        {"SELECT code FROM tccom005 WHERE {name, code} > {'a', 'A2'} ORDER BY code",
         {},
         "A1 B1 B2"},
        {"SELECT code FROM tccom005 WHERE {name, code} <= {:n, :c} ORDER BY code",
         {Text("n", "ab"), Text("c", "B1")},
         "A2 B1 B2 C1"},
        {"SELECT code FROM tccom005 WHERE qty > 0 AND cnt < 400 ORDER BY code", {}, "A1 B1"},
        {"SELECT code FROM tccom005 WHERE qty < 0 OR name = 'b' ORDER BY code", {}, "A1 A2"},
        {"SELECT code FROM tccom005 WHERE NOT qty > 3 ORDER BY code", {}, "A1 A2 C1"},
        {"SELECT code FROM tccom005 WHERE qty BETWEEN 0 AND 5 ORDER BY code", {}, "A1 B2 C1"},
        {"SELECT code FROM tccom005 WHERE qty NOT BETWEEN 0 AND 5 ORDER BY code", {}, "A2 B1"},
        {"SELECT code FROM tccom005 WHERE code IN ('A1', 'B2', 'X') ORDER BY code", {}, "A1 B2"},
        {"SELECT code FROM tccom005 WHERE qty NOT IN (3, 5) ORDER BY code", {}, "A2 B1 C1"},
        {"SELECT code FROM tccom005 WHERE name IS NULL ORDER BY code", {}, ""},
        {"SELECT code FROM tccom005 WHERE name IS NOT NULL ORDER BY code", {}, "A1 A2 B1 B2 C1"},
        {"SELECT code FROM tccom005 WHERE qty > :lo AND name <> :nm ORDER BY code",
         {Int("lo", 0), Text("nm", "b")},
         "B1 B2"},
        {"SELECT code FROM tccom005 WHERE amount > :r ORDER BY code", {Real("r", 1.0)}, "A1 B1 C1"},
        {"SELECT code FROM tccom005 WHERE bytes = :b ORDER BY code",
         {Raw("b", "\x01\x02\x03\x04", 4)},
         "A1"},
        {"SELECT code, name FROM tccom005 WHERE tccom005._index2 > {:1, :2} ORDER BY name, code",
         {Text("1", "a"), Text("2", "A2")},
         "B2 B1 A1"},
        {"SELECT code FROM tccom005 WHERE qty * 2 > cnt / 100 ORDER BY code", {}, "A1 B1 B2"},
        {"SELECT code FROM tccom005 WHERE amount * 2 > rate + 1 ORDER BY code", {}, "A1 B1 C1"},
        {"SELECT code FROM tccom005 WHERE amount - rate < 1 ORDER BY code", {}, "A2 B2"},
        {"SELECT code FROM tccom005 WHERE qty + :p > 10 ORDER BY code", {Int("p", 6)}, "B1 B2"},
        {"SELECT code FROM tccom005 WHERE cnt / 100 = qty - 1 ORDER BY code", {}, "B2"},
        {"SELECT code, nums, bytes, day, stamp FROM tccom005 ORDER BY code", {}, "A1 A2 B1 B2 C1"},
        {"SELECT code, name FROM tccom005 ORDER BY name, code", {}, "C1 A2 B2 B1 A1"},
        {"SELECT code, name FROM tccom005 ORDER BY name DESC, code DESC", {}, "A1 B1 B2 A2 C1"},
        {"SELECT code, amount FROM tccom005 ORDER BY amount DESC", {}, "C1 B1 A1 B2 A2"},
        {"SELECT code, rate FROM tccom005 ORDER BY rate", {}, "A1 B2 A2 B1 C1"},
        {"SELECT code, day FROM tccom005 ORDER BY day DESC", {}, "B2 C1 A2 B1 A1"},
        {"SELECT code, stamp FROM tccom005 ORDER BY stamp", {}, "C1 A1 B2 A2 B1"},
        {"SELECT code, bytes FROM tccom005 ORDER BY bytes DESC", {}, "B1 C1 B2 A1 A2"},
        {"SELECT code FROM tccom005 ORDER BY 1 DESC AS SET WITH 2 ROWS", {}, "C1 B2"},
        {"SELECT code FROM tccom005 WHERE name(1; 1) = 'a' ORDER BY code", {}, "A2 B1 B2"},
        {"SELECT code FROM tccom005 WHERE TRIM(name) = 'ab' ORDER BY code", {}, "B1"},
        {"SELECT code FROM tccom005 WHERE nums[2] > 3 ORDER BY code", {}, "A2 B1"},
        {"SELECT code FROM tccom005 WHERE qty \\ 2 = 1 ORDER BY code", {}, "A1 B1 B2"},
        {"SELECT code FROM tccom005 WHERE amount > 1.25 ORDER BY code", {}, "A1 B1 C1"},
        {"SELECT code FROM tccom005 WHERE qty INRANGE 0 AND 5 ORDER BY code", {}, "A1 B2 C1"},
        {"SELECT code FROM tccom005 ORDER BY code HINT BUFFER 2 ROWS", {}, "A1 A2 B1 B2 C1"},
        {"SELECT code, _compnr FROM tccom005 ORDER BY _compnr DESC, code DESC",
         {},
         "C1 B2 B1 A2 A1"},
        // A parameter typed REAL by its numeric context keeps an integer bound to it: the
        // arithmetic over it stays 32-bit and wraps.
        {"SELECT code FROM tccom005 WHERE (2147483647 + :p) > 0.5 ORDER BY code",
         {Int("p", 1)},
         ""},
        {"SELECT code FROM tccom005 WHERE qty * :p < 0.5 ORDER BY code",
         {Int("p", INT32_MIN)},
         "A1 A2 B1 B2 C1"},
        {"SELECT code FROM tccom005 WHERE (2147483647 + :p) / 2 < 0 ORDER BY code",
         {Int("p", 1)},
         "A1 A2 B1 B2 C1"},
        {"SELECT code FROM tccom005 WHERE (:p - :q) * qty > 2147483648.5 ORDER BY code",
         {Real("p", 1.5), Int("q", 1)},
         ""},
        {"SELECT code FROM tccom005 WHERE (:p + qty) - :q > 0.5 ORDER BY code",
         {Int("p", 2147483647), Int("q", 1)},
         "A2 C1"},
        // A computed text keeps its trailing blanks; only stored texts come without them.
        {"SELECT code, 'x  ' u FROM tccom005 WHERE qty = 5 ORDER BY code", {}, "B2"},
        // Sorting by a constant column changes no order.
        {"SELECT code, name, 1 u FROM tccom005 ORDER BY 3, name DESC, code", {}, "A1 B1 A2 B2 C1"},
        {"SELECT code, -7 u FROM tccom005 ORDER BY 2 DESC, code", {}, "A1 A2 B1 B2 C1"},
        // A REAL result that is no number (an infinity times 0; qty is 0 only on C1) is NULL:
        // no comparison with it holds, from either side, and it sorts as NULLs do (after the
        // data, so first in descending order).
        {"SELECT code FROM tccom005 WHERE qty * :b * :b * 0 > 1 ORDER BY code",
         {Real("b", 1e300)},
         ""},
        {"SELECT code FROM tccom005 WHERE 1 > qty * :b * :b * 0 ORDER BY code",
         {Real("b", 1e300)},
         "C1"},
        {"SELECT code FROM tccom005 WHERE NOT qty * :b * :b * 0 <> 0 ORDER BY code",
         {Real("b", 1e300)},
         "C1"},
        {"SELECT code, qty * (amount * 0 + :b) * :b * 0 u FROM tccom005 ORDER BY 2 DESC, code",
         {Real("b", 1e300)},
         "A1 A2 B1 B2 C1"},
        {"SELECT code, 3 + 4 u, 2.5 v, 'b' w FROM tccom005 ORDER BY 2, 3, 4 DESC, code DESC",
         {},
         "C1 B2 B1 A2 A1"},
        // A row that fails in the middle of a block: the rows before it, then the failure.
        {"SELECT code, 10 / (qty - 5) u FROM tccom005 WHERE code > 'A' HINT BUFFER 5 ROWS",
         {},
         "A1 A2 B1 fetch 306"},
    };
    return corpus;
}

// From the trace of an execution tree's build: the row sources of the optimised tree that are
// not the fetch, then "|" and the fetch's token string, without the item type names.
std::string Summary(const std::string &trace) {
    size_t at = trace.find("SQL execution tree after optimization:");
    if (at == std::string::npos) at = trace.find("SQL execution tree before optimization:");
    if (at == std::string::npos) return "<no tree>";
    const std::string tree = trace.substr(at);
    std::string out;
    static const std::regex node("\\[[0-9]+\\](SQLRS[A-Za-z]+)\\(");
    for (std::sregex_iterator i(tree.begin(), tree.end(), node), end; i != end; ++i)
        if ((*i)[1] != "SQLRSNetFetch") out += (*i)[1].str() + " ";
    const size_t tokens = tree.find("TokenString: \"");
    if (tokens == std::string::npos) return out + "| <no fetch>";
    std::string text = tree.substr(tokens + 14, tree.find('"', tokens + 14) - tokens - 14);
    text = std::regex_replace(text, std::regex("SQLNWT(token|bs2|bs4|memory|double) "), "");
    text = std::regex_replace(text, std::regex("SQLNWT"), "");
    return out + "| " + text;
}

class PushDown : public HostE2E {
  protected:
    // Runs the corpus in a program, with the optimiser or without; per statement its rows and
    // its tree summary. With `store` the program stores the rows first.
    StatementsRun RunCorpus(bool pushDown, bool store) {
        return RunStatements(pushDown, "sql_host_e2e_pushdown", store ? &HostRows() : nullptr,
                             Corpus().size(), [](size_t i, int session) {
                                 const Statement &s = Corpus()[i];
                                 char out[8192];
                                 std::string pushed;
                                 {
                                     zdbtest::SqlTraceCapture trace("2");
                                     he_query(s.text, session, 1, s.values.data(),
                                              static_cast<int>(s.values.size()), out, sizeof out);
                                     pushed = trace.Text();
                                 }
                                 return StatementOutcome{out, Summary(pushed)};
                             });
    }
};

// The first column of each row (a code), blank-separated, and "fetch <code>" of a failed fetch
// after them; the end line as it is otherwise.
std::string Codes(const std::string &rows) {
    std::istringstream in(rows);
    std::string codes;
    for (std::string line; std::getline(in, line);) {
        if (line == "end 110" || line == "end 111") continue;
        const size_t colon = line.find(':');
        if (line.compare(0, 6, "fetch ") == 0 && colon != std::string::npos)
            return codes + (codes.empty() ? "" : " ") + line.substr(0, colon);
        if (line[0] != '\'') return line;
        codes += (codes.empty() ? "" : " ") + line.substr(1, line.find(' ') - 1);
    }
    return codes;
}

// The rows as he_query wrote them, a failed fetch's line cut after its SQLSTATE (the driver
// words its diagnostics in its own way).
std::string Comparable(const std::string &rows) {
    static const std::regex failure("(fetch [0-9]+: SQLState [0-9A-Z]{5}):.*");
    std::istringstream in(rows);
    std::string out;
    for (std::string line; std::getline(in, line);)
        out += std::regex_replace(line, failure, "$1") + "\n";
    return out;
}

TEST_F(PushDown, TheSameRowsWhetherPushedToTheDriverOrEvaluatedInTheLibrary) {
    const StatementsRun pushed = RunCorpus(true, true);
    expect_ok(pushed.child);
    const StatementsRun local = RunCorpus(false, false);
    expect_ok(local.child);
    const std::vector<StatementOutcome> &p = pushed.outcomes, &l = local.outcomes;
    ASSERT_EQ(p.size(), Corpus().size()) << pushed.child.out << pushed.child.err;
    ASSERT_EQ(l.size(), Corpus().size()) << local.child.out << local.child.err;
    for (size_t i = 0; i < Corpus().size(); ++i) {
        SCOPED_TRACE(Corpus()[i].text);
        EXPECT_EQ(Comparable(p[i].rows), Comparable(l[i].rows));
        EXPECT_EQ(Codes(l[i].rows), Corpus()[i].codes);
        // Pushed, the fetch takes the whole query but the clear/unref step; kept in the library,
        // it reads the table as it is.
        EXPECT_EQ(p[i].note.substr(0, 17), "SQLRSClearUnref |");
        const std::string scan = "RSTable 8 'tccom005' 1 NoIndexHints ";
        EXPECT_EQ(l[i].note.substr(l[i].note.find('|')), "| " + scan);
    }
    // What some of them hand to the driver: filter, projection and sort in one token string.
    const struct {
        size_t statement;
        const char *tokens;
    } sent[] = {
        {8,
         "RSSort 1 0 -1 Ascending RSProject All 1 VEColRef 0 0 RSFilter SCGreaterThan 2 VEColRef "
         "0 1 VEColRef 0 0 VEStringConst 1 'a' VEStringConst 2 'A2' "},
        {11,
         "RSSort 1 0 -1 Ascending RSProject All 1 VEColRef 0 0 RSFilter SCOr 2 SCLessThan 1 "
         "VEColRef 0 2 VEIntegerConst 0 SCEquals 1 VEColRef 0 1 VEStringConst 1 'b' "},
        {14,
         "RSSort 1 0 -1 Ascending RSProject All 1 VEColRef 0 0 RSFilter SCNot SCBetween 1 "
         "VEColRef 0 2 VEIntegerConst 0 VEIntegerConst 5 "},
        {16,
         "RSSort 1 0 -1 Ascending RSProject All 1 VEColRef 0 0 RSFilter SCNot SCInSet VEColRef 0 2 "
         "2 VEIntegerConst 3 VEIntegerConst 5 "},
        {18,
         "RSSort 1 0 -1 Ascending RSProject All 1 VEColRef 0 0 RSFilter SCNot SCIsNull VEColRef 0 "
         "1 "},
        {23,
         "RSSort 1 0 -1 Ascending RSProject All 1 VEColRef 0 0 RSFilter SCGreaterThan 1 VEMultiply "
         "VEColRef 0 2 VEIntegerConst 2 VEDivide VEColRef 0 3 VEIntegerConst 100 "},
        {30, "RSSort 2 1 -1 Descending 0 -1 Descending RSProject All 2 VEColRef 0 0 VEColRef 0 1 "},
        {33, "RSSort 1 1 -1 Descending RSProject All 2 VEColRef 0 0 VEColRef 0 6 "},
    };
    for (const auto &s : sent) {
        SCOPED_TRACE(Corpus()[s.statement].text);
        EXPECT_EQ(p[s.statement].note, std::string("SQLRSClearUnref | ") + s.tokens +
                                           "RSTable 8 'tccom005' 1 NoIndexHints ");
    }
}

}  // namespace
