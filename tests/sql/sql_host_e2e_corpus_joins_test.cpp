// Joins of many tables shaped like a public corpus of SQL logic tests (sql_join_corpus.h): nine
// tables of 100 rows joined by equalities, IN lists, ranges and ORs, and chains of up to 16
// ten-row tables, listed in FROM in random order. Every statement must answer and give SQLite's
// rows (as a multiset) on the same rows: pushed to our driver with every table on it, with the
// tables of odd numbers on a second driver (the library joins the two drivers' inputs), and kept
// in the library (ZDB_SQL_NO_PUSHDOWN=1, which evaluates the tree as built: FROM's tables as
// nested loops under the whole WHERE condition, so only statements whose tables make at most
// 10^4 combinations run there).
//
// The run prints its seed, each placement's slowest statement and every statement that took
// over a second (a slow plan to look at, not a failure). ZDB_TEST_RANDOM_SEED chooses another
// seed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "sql/sql_join_corpus.h"
#include "support/build_tree.h"
#include "support/driver_database.h"
#include "support/sql_trace_capture.h"

using namespace sqlhost;
using namespace sqlcorpus;

namespace {

constexpr uint32_t kSeed = 4119;
constexpr int kChainTables = 16;
constexpr int kWideStatements = 120;
constexpr int kChainStatements = 120;
// The most combinations of FROM's rows a statement kept in the library may make.
constexpr double kLibraryCombinations = 1e4;

uint32_t Seed() {
    const char *text = std::getenv("ZDB_TEST_RANDOM_SEED");
    return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : kSeed;
}

// A sixth of each under the sanitizers, whose driver and library are about ten times slower (the
// sanitized run looks for memory faults on the same paths).
const std::vector<CorpusStatement> &Statements() {
    static const std::vector<CorpusStatement> all = [] {
        std::vector<CorpusStatement> s;
        CorpusGenerator generator(Seed(), kChainTables);
        const int part = zdbtest::sanitized() ? 6 : 1;
        for (int k = 0; k < kWideStatements / part; ++k) s.push_back(generator.Wide());
        for (int k = 0; k < kChainStatements / part; ++k) s.push_back(generator.Chain());
        return s;
    }();
    return all;
}

bool IsWide(const CorpusStatement &s) {
    return s.text.find("tcsfa") != std::string::npos;
}

double Combinations(const CorpusStatement &s) {
    double n = 1;
    for (int k = 0; k < s.tables; ++k) n *= IsWide(s) ? kWideRows : kChainRows;
    return n;
}

// The tables, each with its rows; `odd` keeps the tables of odd numbers only.
struct CorpusTable {
    std::string name;
    bool wide;
    std::vector<CorpusRow> rows;
};
std::vector<CorpusTable> Tables(bool oddOnly, int wideTables = kWideTables,
                                int chainTables = kChainTables) {
    std::vector<CorpusTable> tables;
    for (int t = 1; t <= wideTables; ++t)
        if (!oddOnly || t % 2 == 1) tables.push_back({WideTable(t), true, WideRows(Seed(), t)});
    for (int t = 1; t <= chainTables; ++t)
        if (!oddOnly || t % 2 == 1) tables.push_back({ChainTable(t), false, ChainRows(Seed(), t)});
    return tables;
}

// In the program: stores the tables' rows in company 1.
void StoreCorpus(int session, const std::vector<CorpusTable> &tables) {
    for (const CorpusTable &t : tables) {
        std::vector<std::vector<Field>> rows;
        for (const CorpusRow &r : t.rows) {
            std::vector<Field> fields;
            for (size_t c = 0; c < r.numbers.size(); ++c)
                fields.push_back(
                    Field{t.wide ? kWideColumns[c] : kChainColumns[c], nullptr, r.numbers[c]});
            fields.push_back(Field{"tx", r.x.c_str(), 0});
            rows.push_back(fields);
        }
        StoreFields(session, t.name.c_str(), 1, rows);
    }
}

class CorpusJoins : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        for (int t = 1; t <= kWideTables; ++t) {
            DdTableDump table(WideTable(t));
            for (const char *c : kWideColumns) table.column(c, "tcint");
            table.column("tx", "tccode").key(1, {"tx"}).key(2, {"vb"}, true);
            dd.write(table);
        }
        for (int t = 1; t <= kChainTables; ++t)
            dd.write(DdTableDump(ChainTable(t))
                         .column("ka", "tcint")
                         .column("kb", "tcint")
                         .column("tx", "tccode")
                         .key(1, {"ka"}));
        tabledef("tcsfa:*:informix1\ntcsfb:*:informix1\ntccom:*:informix1\n");
        program_limit_s = 600;
    }

    // The tables of odd numbers on a second driver.
    void OddTablesApart() {
        std::string lines;
        for (const CorpusTable &t : Tables(true)) lines += t.name + ":*:informix2\n";
        tabledef(lines + "tcsfa:*:informix1\ntcsfb:*:informix1\ntccom:*:informix1\n");
    }

    // Runs the statements that `chosen` picks, pushed down or not, after storing `store`; gives
    // each statement's rows as a multiset ("" for one not run) and its milliseconds.
    std::vector<std::string> Run(bool pushDown, const std::vector<CorpusTable> &store,
                                 bool (*chosen)(const CorpusStatement &),
                                 std::vector<double> *milliseconds) {
        const std::vector<CorpusStatement> &all = Statements();
        const StatementsRun run = RunStatements(
            pushDown, "sql_host_e2e_corpus", nullptr, all.size(), [&](size_t i, int session) {
                if (i == 0) StoreCorpus(session, store);
                if (!chosen(all[i])) return StatementOutcome{"", "-"};
                std::vector<char> out(1 << 22);
                const auto start = std::chrono::steady_clock::now();
                he_query(all[i].text.c_str(), session, 1, nullptr, 0, out.data(), out.size());
                const std::chrono::duration<double, std::milli> took =
                    std::chrono::steady_clock::now() - start;
                return StatementOutcome{out.data(), std::to_string(took.count())};
            });
        const std::vector<StatementOutcome> outcomes = CorpusOutcomes(run, all.size());
        std::vector<std::string> rows;
        for (const StatementOutcome &o : outcomes) {
            std::vector<std::string> lines;
            for (size_t at = 0, end; at < o.rows.size(); at = end + 1) {
                end = o.rows.find('\n', at);
                lines.push_back(o.rows.substr(at, end - at));
            }
            rows.push_back(o.note == "-" ? "" : RowMultiset(lines));
            milliseconds->push_back(o.note == "-" ? 0 : std::atof(o.note.c_str()));
        }
        return rows;
    }

    // SQLite's rows of every statement on the rows of our driver's database file.
    std::vector<std::string> Oracle() {
        sqlite3 *db = nullptr;
        std::vector<std::string> rows;
        EXPECT_EQ(sqlite3_open_v2(khu.at("db/informix1.sqlite").c_str(), &db, SQLITE_OPEN_READONLY,
                                  nullptr),
                  SQLITE_OK);
        zdbtest::AddDriverCollation(db);
        // The driver may still be gathering statistics after its session ended.
        sqlite3_busy_timeout(db, 120000);
        for (const CorpusStatement &s : Statements())
            rows.push_back(RowMultiset(zdbtest::SqliteRowTexts(db, SqliteText(s.text, 1))));
        sqlite3_close(db);
        return rows;
    }

    // Compares a placement's rows with SQLite's and prints its slowest statements.
    void Check(const char *placement, const std::vector<std::string> &ours,
               const std::vector<double> &milliseconds, const std::vector<std::string> &oracle,
               bool (*chosen)(const CorpusStatement &)) {
        ASSERT_EQ(ours.size(), oracle.size());
        int ran = 0, agreeing = 0;
        size_t slowest = 0;
        for (size_t k = 0; k < ours.size(); ++k) {
            const CorpusStatement &s = Statements()[k];
            if (!chosen(s)) continue;
            ++ran;
            if (milliseconds[k] > milliseconds[slowest]) slowest = k;
            if (milliseconds[k] > 1000)
                std::printf("%s: over 1 s (%.0f ms): %s\n", placement, milliseconds[k],
                            s.text.c_str());
            if (ours[k] == oracle[k]) {
                ++agreeing;
                continue;
            }
            ADD_FAILURE() << placement << ", statement " << k << " (seed " << Seed()
                          << "): " << s.text << "\nours:\n"
                          << ours[k].substr(0, 2000) << "SQLite:\n"
                          << oracle[k].substr(0, 2000);
        }
        std::printf("%s: %d statements, %d agreeing with SQLite; slowest %.1f ms: %s\n", placement,
                    ran, agreeing, milliseconds[slowest], Statements()[slowest].text.c_str());
    }
};

bool Every(const CorpusStatement &) {
    return true;
}
bool FewCombinations(const CorpusStatement &s) {
    return Combinations(s) <= kLibraryCombinations;
}

TEST_F(CorpusJoins, EveryStatementGivesSQLitesRowsInEveryPlacement) {
    std::printf("seed %u\n", Seed());
    std::vector<double> ms;
    const std::vector<std::string> pushed = Run(true, Tables(false), Every, &ms);
    const std::vector<std::string> oracle = Oracle();
    Check("one driver", pushed, ms, oracle, Every);

    std::vector<double> libraryMs;
    const std::vector<std::string> library = Run(false, {}, FewCombinations, &libraryMs);
    Check("in the library", library, libraryMs, oracle, FewCombinations);

    // The tables of odd numbers on a second driver, stored again there.
    OddTablesApart();
    std::vector<double> twoMs;
    const std::vector<std::string> two = Run(true, Tables(true), Every, &twoMs);
    Check("two drivers", two, twoMs, oracle, Every);
}

// Three ten-row tables joined t1.ka = t2.kb and t2.ka = t3.kb, listed in FROM in every order: each
// order gives the chain's ten rows in every placement. With t1 and t3 on a second driver the
// library makes both joins, and each one meets an equality of its two inputs (its partners are
// looked up by hash): FROM's order t1, t3, t2 would otherwise pair every row of t1 with every row
// of t3 before any condition applies.
TEST_F(CorpusJoins, EveryFromOrderOfAChainGivesItsRowsAndJoinsByEqualities) {
    const std::vector<int> tables = {1, 2, 3};
    std::vector<std::string> statements;
    std::vector<int> order = tables;
    do {
        std::string from;
        for (int t : order)
            from += (from.empty() ? "" : ", ") + ChainTable(t) + " t" + std::to_string(t);
        statements.push_back("SELECT t1.tx, t2.tx, t3.tx FROM " + from +
                             " WHERE t1.ka = t2.kb AND t2.ka = t3.kb");
    } while (std::next_permutation(order.begin(), order.end()));
    const auto run = [&](bool pushDown, const std::vector<CorpusTable> &store) {
        std::vector<std::string> trees;
        const StatementsRun r = RunStatements(
            pushDown, "sql_host_e2e_corpus", nullptr, statements.size(),
            [&](size_t i, int session) {
                if (i == 0) StoreCorpus(session, store);
                std::vector<char> out(1 << 16);
                std::string trace;
                {
                    zdbtest::SqlTraceCapture capture("2");
                    he_query(statements[i].c_str(), session, 1, nullptr, 0, out.data(), out.size());
                    trace = capture.Text();
                }
                const std::string tree = TraceTree(trace);
                const auto count = [&](const std::string &what) {
                    size_t n = 0;
                    for (size_t at = tree.find(what); at != std::string::npos;
                         at = tree.find(what, at + 1))
                        ++n;
                    return n;
                };
                return StatementOutcome{out.data(), std::to_string(count("SQLRSJoin(")) + " " +
                                                        std::to_string(count("Hash condition: "))};
            });
        return std::make_pair(CorpusOutcomes(r, statements.size()), r);
    };
    const auto rowsOf = [](const StatementOutcome &o) {
        std::vector<std::string> lines;
        for (size_t at = 0, end; at < o.rows.size(); at = end + 1) {
            end = o.rows.find('\n', at);
            lines.push_back(o.rows.substr(at, end - at));
        }
        return RowMultiset(lines);
    };
    const std::vector<CorpusTable> all = Tables(false, 0, 3);
    const auto pushed = run(true, all).first;
    const auto library = run(false, {}).first;
    OddTablesApart();
    const auto two = run(true, Tables(true, 0, 3)).first;
    const std::string expected = rowsOf(pushed[0]);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), kChainRows) << expected;
    for (size_t k = 0; k < statements.size(); ++k) {
        EXPECT_EQ(rowsOf(pushed[k]), expected) << "one driver: " << statements[k];
        EXPECT_EQ(rowsOf(library[k]), expected) << "in the library: " << statements[k];
        EXPECT_EQ(rowsOf(two[k]), expected) << "two drivers: " << statements[k];
        // Two joins in the library, each looking its partners up by an equality.
        EXPECT_EQ(two[k].note, "2 2") << "two drivers: " << statements[k];
    }
}

}  // namespace
