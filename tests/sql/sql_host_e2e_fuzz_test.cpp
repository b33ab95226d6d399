// The grammar-aware fuzz run carried through execution: statements written from the grammar's
// productions (a seed corpus of one statement per production alternative, then statements at
// random), each as written, with its tokens mutated and with its bytes mutated, under each parse
// mode, go through sql_parse, sql_exec and sql_fetch against our driver over the sample tables,
// once with the work pushed to the driver and once kept in the library (ZDB_SQL_NO_PUSHDOWN=1).
// Every statement ends in rows or in a failure that carries an SQLSTATE and a message other than
// an internal one; the program runs to its end without a crash, a leak or (in the sanitized build)
// a bad access.
//
// The run is bounded for CI (SQL_EXEC_FUZZ_RUNS statements per program beyond the seed corpus,
// see kRuns). Its seed is printed; a failure is replayed with SQL_GRAMMAR_FUZZ_SEED=<seed>. A
// longer run by hand (SQL_EXEC_FUZZ_SHOW=1 prints every statement with its outcome):
//   SQL_EXEC_FUZZ_RUNS=100000 SQL_GRAMMAR_FUZZ_SEED=$RANDOM
//   build-asan/tests/sql_host_e2e_fuzz_test_program
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "sql/sql_grammar_fuzz.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "support/fuzz_runs.h"

using namespace sqlhost;

namespace {

// Statements per program beyond the seed corpus: plain and sanitized build. Each is run as
// written, token-mutated and byte-mutated, pushed and in the library: with the seed corpus about
// 200,000 statements in the plain build and 3,600 in the sanitized one, within about 20 seconds
// of processor time for the plain run and 10 for the sanitized one.
constexpr long kPlainRuns = 33000;
constexpr long kSanitizedRuns = 300;

// What a failing step must not say: the texts of the library's internal failures.
const char *const kInternal[] = {"Illegal state", "Internal error", "internal error",
                                 "Unexpected exception"};

// A step's outcome that breaks the rules: a failure without an SQLSTATE and a message, or with
// an internal one. Empty when the outcome is sound. `out` is what he_query wrote.
std::string Unsound(const std::string &out) {
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        // "<step> <zdb_errno>: <message>" of a failing step; rows and "end <n>" are fine.
        const size_t colon = line.find(": ");
        const bool failure = line.rfind("parse ", 0) == 0 || line.rfind("bind ", 0) == 0 ||
                             line.rfind("exec ", 0) == 0 || line.rfind("fetch ", 0) == 0;
        if (!failure || colon == std::string::npos) continue;
        const std::string message = line.substr(colon + 2);
        if (message.rfind("SQLState ", 0) != 0 || message.size() < 18) return line;
        for (const char *internal : kInternal)
            if (message.find(internal) != std::string::npos) return line;
    }
    return "";
}

class ExecutedFuzz : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        dd.write_sample();
    }

    // The statements of one program: the seed corpus, then `runs` at random, each as written,
    // token-mutated and byte-mutated, cycling through the parse modes. Each with its mode.
    static std::vector<std::pair<std::string, int>> Statements(unsigned seed, long runs) {
        using namespace sqlfuzz;
        constexpr size_t kModes = sizeof kFuzzModes / sizeof kFuzzModes[0];
        std::vector<Generator> generators;
        for (int mode : kFuzzModes)
            generators.emplace_back(seed, (mode & SQL_PARSE_ANSI) != 0,
                                    (mode & SQL_PARSE_FROM_OPTIONAL) != 0);
        std::vector<std::vector<std::string>> written = generators[0].EveryProduction(4);
        std::mt19937 choose(seed);
        for (long i = 0; i < runs; ++i)
            written.push_back(generators[i % kModes].Statement(3 + static_cast<int>(choose() % 8)));
        std::vector<std::pair<std::string, int>> out;
        for (size_t i = 0; i < written.size(); ++i) {
            Generator &generator = generators[i % kModes];
            const int mode = LibraryFlags(kFuzzModes[i % kModes]);
            out.emplace_back(Joined(written[i]), mode);
            const std::vector<std::string> mutated = generator.Mutate(written[i]);
            out.emplace_back(Joined(mutated), mode);
            out.emplace_back(generator.MutateBytes(Joined(mutated)), mode);
        }
        return out;
    }

    // Runs `statements` in one program against our driver (pushed, or in the library), after
    // storing two rows in each of tccom001 and tccom011 of companies 1 and 2 first when `store`.
    // Gives the program's result; the program writes a line "unsound <i>: <text> -> <line>" for
    // each statement whose outcome breaks the rules, and at its end "ran <n> statements, <m>
    // executed and fetched whole, <r> rows".
    ChildResult Run(const std::vector<std::pair<std::string, int>> &statements, bool pushDown,
                    bool store) {
        StartedChild child = start_program([&] {
            if (!pushDown) setenv("ZDB_SQL_NO_PUSHDOWN", "1", 1);
            init_and_logon("sql_host_e2e_fuzz");
            const int session = zdb_start_session("s");
            for (int company : {1, 2}) {
                if (!store) break;
                StoreFields(session, "tccom001", company,
                            {{{"code", "A1", 0}, {"amount", nullptr, 0}}, {{"code", "B2", 0}}});
                StoreFields(session, "tccom011", company,
                            {{{"code", "A1", 0}, {"num", nullptr, 3}}, {{"code", "C3", 0}}});
                for (const char *table : {"tccom002", "tccom003", "tccom010"})
                    StoreFields(session, table, company, {});
            }
            he_install(0);
            long rows = 0, whole = 0;
            std::vector<char> out(1 << 16);
            for (size_t i = 0; i < statements.size(); ++i) {
                const std::string &text = statements[i].first;
                he_set_parse_mode(statements[i].second);
                // The named parameters it holds get values; a question mark stays unbound (its
                // own failure at sql_exec).
                std::vector<he_value> values;
                if (text.find(":p") != std::string::npos || text.find(":P") != std::string::npos)
                    values.push_back(Int("p", 1));
                if (text.find(":n") != std::string::npos) values.push_back(Text("n", "A1"));
                he_query(text.c_str(), session, 1 + static_cast<int>(i % 2), values.data(),
                         static_cast<int>(values.size()), out.data(), out.size());
                const std::string result = out.data();
                // A query ends in "end <n>" after its rows; a DELETE or UPDATE that ran has no
                // cursor to fetch from (24000).
                const size_t end = result.rfind("end ");
                if (end != std::string::npos && (end == 0 || result[end - 1] == '\n')) {
                    ++whole;
                    for (size_t c = 0; c < end; ++c) rows += result[c] == '\n';
                } else if (result.rfind("fetch 301: SQLState 24000: ", 0) == 0) {
                    ++whole;
                }
                if (std::getenv("SQL_EXEC_FUZZ_SHOW"))
                    std::printf("%s\n=> %s", text.c_str(), result.c_str());
                const std::string bad = Unsound(result);
                if (!bad.empty())
                    std::printf("unsound %zu: %s -> %s\n", i, text.c_str(), bad.c_str());
                // Changes and locks go, so that every statement meets the same rows.
                zdb_exec_db(C_DB_ABORT, session);
            }
            std::printf("ran %zu statements, %ld executed and fetched whole, %ld rows\n",
                        statements.size(), whole, rows);
            zdb_logoff();
        });
        return finish_child(std::move(child), 900);
    }
};

TEST_F(ExecutedFuzz, EveryStatementEndsInRowsOrACleanFailure) {
    const char *seedText = std::getenv("SQL_GRAMMAR_FUZZ_SEED");
    const unsigned seed = seedText != nullptr && *seedText != 0
                              ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                              : std::random_device()();
    const long runs = zdbtest::fuzz_runs("SQL_EXEC_FUZZ_RUNS", kPlainRuns, kSanitizedRuns);
    std::printf("executed fuzz: SQL_GRAMMAR_FUZZ_SEED=%u SQL_EXEC_FUZZ_RUNS=%ld\n", seed, runs);
    RecordProperty("seed", std::to_string(seed));
    const std::vector<std::pair<std::string, int>> statements = Statements(seed, runs);
    for (bool pushDown : {true, false}) {
        SCOPED_TRACE(pushDown ? "pushed" : "in the library");
        const ChildResult r = Run(statements, pushDown, pushDown);
        EXPECT_TRUE(r.exited && r.exit_code == 0)
            << "seed " << seed << " signal " << r.signal << "\n"
            << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0) << r.err;
        EXPECT_EQ(r.out.find("unsound "), std::string::npos) << "seed " << seed << "\n" << r.out;
        EXPECT_NE(r.out.find("ran " + std::to_string(statements.size()) + " statements"),
                  std::string::npos)
            << r.out;
        if (std::getenv("SQL_EXEC_FUZZ_SHOW")) std::printf("%s", r.out.c_str());
        std::printf("%s",
                    r.out
                        .substr(r.out.rfind("ran ") == std::string::npos ? r.out.size()
                                                                         : r.out.rfind("ran "))
                        .c_str());
    }
}

}  // namespace
