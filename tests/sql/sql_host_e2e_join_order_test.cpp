// The order in which the library joins tables of two drivers: the table that the keys of its
// dictionary read best goes first (a unique key equated to constants: one row), a table whose
// index serves the join's lookups goes after its partner, and FROM's order stands when neither
// decides. The optimised tree shows the order (its first fetch is the outer input); every order
// gives the rows of one driver joining in one fetch and of the library's own evaluation
// (ZDB_SQL_NO_PUSHDOWN=1, the tree as built).
//
// tccom005 holds HostRows (company 1: A1 qty 3, A2 -2, B1 7, B2 5, C1 0; names b, a, ab, a and
// blank); tccom006 holds JoinPartnerRows (X1 .. X3 qty 3, X4 qty 7, X5 qty 9; names b, z, a, ab,
// q) and has a third key, over qty (with duplicates). Both tables have key 1 {code} (unique) and
// key 2 {name, code}.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;

namespace {

class JoinOrderE2E : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        dd.write(HostTable("tccom006").key(3, {"qty"}, true));
    }

    // tccom006 on informix`partner`, tccom005 on informix1.
    void Place(int partner) {
        tabledef("tccom006:*:informix" + std::to_string(partner) + "\ntccom:*:informix1\n");
    }

    enum Store { kNothing, kPartners, kBoth };
    // Per statement its rows and, as its note, the token strings of the optimised tree's fetches
    // in tree order (TreeShape without the row sources), pushed or kept in the library. Stores
    // first (kBoth) HostRows in tccom005 and (kBoth, kPartners) JoinPartnerRows in tccom006.
    std::vector<StatementOutcome> Run(const std::vector<std::string> &statements, bool pushDown,
                                      Store store) {
        const StatementsRun run = RunStatements(
            pushDown, "sql_host_e2e_join_order", store == kBoth ? &HostRows() : nullptr,
            statements.size(), [&](size_t i, int session) {
                if (i == 0 && store != kNothing)
                    StoreTableRows(session, "tccom006", JoinPartnerRows());
                const auto [rows, trace] = TracedQuery(statements[i], session);
                return StatementOutcome{rows, Fetches(TreeShape(trace))};
            });
        return CorpusOutcomes(run, statements.size());
    }

    // The fetches' token strings of a tree shape, each followed by " ; ".
    static std::string Fetches(const std::string &shape) {
        std::string out;
        for (size_t at = shape.find('{'); at != std::string::npos; at = shape.find('{', at + 1))
            out += shape.substr(at + 1, shape.find('}', at) - at - 1) + " ; ";
        return out;
    }
};

// Each statement's first fetch (the outer input of the join in the library) reads the table and
// the condition that mark it, and a join looks its partners up by hash (a build input: one fetch
// more) unless its outer input gives one row; the rows are those of one driver and of the
// library.
TEST_F(JoinOrderE2E, TheTableThatItsKeysReadBestGoesFirst) {
    const struct {
        const char *text;
        std::vector<std::vector<const char *>> rows;  // the codes of each row
        const char *first;                            // a text of the first fetch's token string
        size_t fetches;                               // the fetches of the optimised tree
    } cases[] = {
        // Key 1 of tccom006 equated to a constant: one row, read first though FROM lists it last,
        // and its partners found by one lookup.
        {"SELECT a.code, b.code FROM tccom005 a, tccom006 b WHERE a.qty = b.qty AND b.code = 'X2' "
         "ORDER BY 1, 2",
         {{"A1", "X2"}},
         "'X2'",
         2},
        {"SELECT a.code, b.code FROM tccom006 b, tccom005 a WHERE a.qty = b.qty AND b.code = 'X2' "
         "ORDER BY 1, 2",
         {{"A1", "X2"}},
         "'X2'",
         2},
        // tccom006's key 3 serves the lookups by qty, tccom005 has no index over qty: tccom005
        // goes first whichever FROM lists first.
        {"SELECT a.code, b.code FROM tccom006 b, tccom005 a WHERE a.qty = b.qty ORDER BY 1, 2",
         {{"A1", "X1"}, {"A1", "X2"}, {"A1", "X3"}, {"B1", "X4"}},
         "'tccom005'",
         3},
        {"SELECT a.code, b.code FROM tccom005 a, tccom006 b WHERE a.qty = b.qty ORDER BY 1, 2",
         {{"A1", "X1"}, {"A1", "X2"}, {"A1", "X3"}, {"B1", "X4"}},
         "'tccom005'",
         3},
        // Key 2 serves the lookups by name in both tables, and a condition of one table of two
        // tells nothing of its rows: FROM's order stands.
        {"SELECT a.code, b.code FROM tccom006 b, tccom005 a WHERE a.name = b.name AND a.qty > 0 "
         "ORDER BY 1, 2",
         {{"A1", "X1"}, {"B1", "X4"}, {"B2", "X3"}},
         "'tccom006'",
         3},
        // Three tables: c is one row by its key (FROM's first, a, has as many conditions of its
        // own), then b, whose key 2 serves the lookups by c's name, then a.
        {"SELECT a.code, b.code, c.code FROM tccom005 a, tccom006 b, tccom005 c WHERE a.qty = "
         "b.qty AND b.name = c.name AND a.cnt > 100 AND c.code = 'B1' ORDER BY 1, 2, 3",
         {{"B1", "X4", "B1"}},
         "'B1'",
         4},
    };
    std::vector<std::string> statements;
    for (const auto &c : cases) statements.push_back(c.text);
    Place(2);
    const std::vector<StatementOutcome> apart = Run(statements, true, kBoth);
    Place(1);
    const std::vector<StatementOutcome> together = Run(statements, true, kPartners);
    const std::vector<StatementOutcome> local = Run(statements, false, kNothing);
    for (size_t i = 0; i < statements.size(); ++i) {
        SCOPED_TRACE(statements[i]);
        std::string rows;
        for (const std::vector<const char *> &row : cases[i].rows) {
            for (size_t k = 0; k < row.size(); ++k) {
                std::string padded = row[k];
                padded.resize(6, ' ');
                rows += (k == 0 ? "'" : "|'") + padded + "'";
            }
            rows += "\n";
        }
        EXPECT_EQ(apart[i].rows, rows);
        EXPECT_EQ(together[i].rows, rows);
        EXPECT_EQ(local[i].rows, rows);
        const std::string &fetches = apart[i].note;
        // Every fetch gives the columns the statement needs, not every column of its table.
        EXPECT_EQ((" ; " + fetches).find(" ; RSProject All 11 "), std::string::npos) << fetches;
        EXPECT_NE(fetches.find(cases[i].first), std::string::npos) << fetches;
        EXPECT_LT(fetches.find(cases[i].first), fetches.find(" ; ")) << fetches;
        size_t count = 0;
        for (size_t at = fetches.find(" ; "); at != std::string::npos;
             at = fetches.find(" ; ", at + 1))
            ++count;
        EXPECT_EQ(count, cases[i].fetches) << fetches;
        // One driver joins in one fetch.
        EXPECT_EQ(together[i].note.find(" ; "), together[i].note.size() - 3) << together[i].note;
    }
}

}  // namespace
