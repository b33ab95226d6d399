// Result rows whose encoding leaves the common small case, read pushed to our driver and
// evaluated in the library (ZDB_SQL_NO_PUSHDOWN=1) with one outcome: a row of more than 64
// columns, and rows whose computed texts of 65,000 bytes make one block of rows larger than the
// driver sends in one write, with a column after each long text that must still read right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;

namespace {

constexpr int kWideExtra = 69;  // columns after code: qty + 0 .. qty + 68
const std::string kLong(65000, 'x');

struct Statement {
    std::string text;
    std::vector<he_value> values;
};

const std::vector<Statement> &Corpus() {
    static const std::vector<Statement> corpus = [] {
        std::string wide = "SELECT code";
        for (int k = 0; k < kWideExtra; ++k)
            wide += ", qty + " + std::to_string(k) + " q" + std::to_string(k);
        wide += " FROM tccom005 ORDER BY code";
        return std::vector<Statement>{
            {wide, {}},
            {"SELECT code, name || :a u, qty FROM tccom005 ORDER BY code",
             {Text("a", kLong.c_str(), static_cast<int>(kLong.size()))}},
        };
    }();
    return corpus;
}

// The company-1 rows of HostRows in code order.
std::vector<Row> RowsInCodeOrder() {
    std::vector<Row> rows;
    for (const Row &r : HostRows())
        if (r.company == 1) rows.push_back(r);
    std::sort(rows.begin(), rows.end(),
              [](const Row &a, const Row &b) { return std::string(a.code) < b.code; });
    return rows;
}

// The image of a code as he_query writes it: quoted, blank-padded to 6.
std::string Code(const char *code) {
    std::string c(code);
    c.resize(6, ' ');
    return "'" + c + "'";
}

class WideRows : public HostE2E {
  protected:
    StatementsRun RunCorpus(bool pushDown, bool store) {
        return RunStatements(pushDown, "sql_host_e2e_wide_rows", store ? &HostRows() : nullptr,
                             Corpus().size(), [](size_t i, int session) {
                                 const Statement &s = Corpus()[i];
                                 he_set_parse_mode(SQL_PARSE_MODE_10);
                                 std::vector<char> out(1 << 20);
                                 he_query(s.text.c_str(), session, 1, s.values.data(),
                                          static_cast<int>(s.values.size()), out.data(),
                                          out.size());
                                 return StatementOutcome{out.data(), ""};
                             });
    }
};

TEST_F(WideRows, OneOutcomePushedAndLocal) {
    const StatementsRun pushed = RunCorpus(true, true);
    const StatementsRun local = RunCorpus(false, false);
    const std::vector<StatementOutcome> p = CorpusOutcomes(pushed, Corpus().size());
    const std::vector<StatementOutcome> l = CorpusOutcomes(local, Corpus().size());
    const std::vector<Row> rows = RowsInCodeOrder();

    // Every column of the wide rows.
    std::string wide;
    for (const Row &r : rows) {
        wide += Code(r.code);
        for (int k = 0; k < kWideExtra; ++k) wide += "|" + std::to_string(r.qty + k);
        wide += "\n";
    }
    EXPECT_EQ(p[0].rows, wide) << "pushed";
    EXPECT_EQ(l[0].rows, wide) << "local";

    // The long texts (the host's variable shows their first bytes, unquoted at the cut), each
    // followed by its row's quantity: the same rows both ways, in code order, the quantity read
    // after the long text.
    EXPECT_EQ(p[1].rows, l[1].rows);
    std::istringstream in(p[1].rows);
    size_t n = 0;
    for (std::string line; std::getline(in, line); ++n) {
        ASSERT_LT(n, rows.size()) << line.substr(0, 80);
        const Row &r = rows[n];
        EXPECT_EQ(line.substr(0, 10), Code(r.code) + "|'") << n;
        EXPECT_EQ(line.substr(10, std::strlen(r.name)), r.name) << n;
        EXPECT_NE(line.find("xxxxxxxx", 10), std::string::npos) << n;
        const std::string tail = "x|" + std::to_string(r.qty);
        ASSERT_GE(line.size(), tail.size());
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << n;
    }
    EXPECT_EQ(n, rows.size());
}

}  // namespace
