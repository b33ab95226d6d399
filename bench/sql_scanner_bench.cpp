// The statement scanner against SQLite's lexical pass (sqlite3_complete, which runs its tokenizer
// over the whole text) on the same texts: the generated scan statements of the record-level API,
// a 200-column select list, a 1,000-value IN list and statements with long comments. Prints
// tokens per second for both and their ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "db/lib/sql/Statement/SQLGrammar.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLScanner.h"

namespace {

struct Text {
    std::string sql;
    int flags;  // the parse mode it is scanned in
};

// The positioned reads' statements on a table with keys of one to four parts.
void AddScanStatements(std::vector<Text> *corpus) {
    static const char *tables[] = {"tccom001", "tdsls400", "tiitm001", "tfgld106"};
    static const char *ops[] = {">=", "<=", ">", "<", "="};
    static const char *orders[] = {"ASC", "DESC", "ASC", "DESC", "ASC"};
    char buf[4096];
    for (const char *t : tables) {
        for (int parts = 1; parts <= 4; ++parts) {
            for (int o = 0; o < 5; ++o) {
                std::string sql = std::string("SELECT ") + t + ".* FROM " + t + " ";
                std::snprintf(buf, sizeof buf, "WHERE %s._index%d %s { ", t, parts, ops[o]);
                sql += buf;
                for (int i = 1; i <= parts; ++i) sql += ":" + std::to_string(i) + ", ";
                sql.resize(sql.size() - 2);
                sql += " } ";
                if (o == 2 || o == 3) {
                    // The continuation of next and previous on a key with duplicates.
                    std::snprintf(buf, sizeof buf, "OR ( %s._index%d = { ", t, parts);
                    sql += buf;
                    for (int i = 1; i <= parts; ++i) sql += ":" + std::to_string(i) + ", ";
                    sql.resize(sql.size() - 2);
                    std::snprintf(buf, sizeof buf, " } AND %s._index1 %s {:%d } ) ", t, ops[o],
                                  parts + 1);
                    sql += buf;
                }
                if (o != 4) {
                    sql += "ORDER BY ";
                    for (int i = 1; i <= parts; ++i) {
                        std::snprintf(buf, sizeof buf, " %s.t_col%d %s, ", t, i, orders[o]);
                        sql += buf;
                    }
                    sql.resize(sql.size() - 2);
                }
                sql += " AS SET WITH 3 ROWS";
                corpus->push_back({sql, 0x204});
            }
        }
    }
}

std::vector<Text> MakeCorpus() {
    std::vector<Text> corpus;
    AddScanStatements(&corpus);

    std::string select = "SELECT ";
    char buf[64];
    for (int i = 1; i <= 200; ++i) {
        std::snprintf(buf, sizeof buf, "%st.t_column%03d", i > 1 ? ", " : "", i);
        select += buf;
    }
    select += " FROM tdsls400 t WHERE t.t_orno = :orno AND t._compnr = 100";
    corpus.push_back({select, 0x204});

    std::string in = "SELECT t.t_item, t.t_dsca FROM tiitm001 t WHERE t.t_item IN (";
    for (int i = 1; i <= 1000; ++i) {
        std::snprintf(buf, sizeof buf, i % 2 ? "%s%d" : "%s'ITEM%06d'", i > 1 ? ", " : "", i);
        in += buf;
    }
    in += ") ORDER BY t.t_item";
    corpus.push_back({in, 0x204});

    // Comments of both dialects, 40 lines of 200 bytes each.
    const std::string words =
        "the reads of this report take the open orders of the current company and sort them by "
        "customer and delivery date so that the planner sees the oldest lines first ";
    std::string line = words + words.substr(0, 200 - words.size() % 200);
    line.resize(200);
    std::string plain = "SELECT a.t_orno, a.t_pono\n";
    std::string ansi = "SELECT a.t_orno, a.t_pono\n";
    for (int i = 0; i < 40; ++i) {
        plain += "|" + line + "\n";
        ansi += "--" + line + "\n";
    }
    plain += "FROM tdsls401 a WHERE a.t_orno > 1000";
    ansi += "FROM tdsls401 a WHERE a.t_orno > 1000";
    corpus.push_back({plain, 0x204});
    corpus.push_back({ansi, 0x214});
    return corpus;
}

const std::vector<Text> &Corpus() {
    static const std::vector<Text> corpus = MakeCorpus();
    return corpus;
}

// Scans one text to its end the way a parse does; returns the number of tokens.
long ScanText(const Text &t) {
    SQLScannerReset();
    sqlParser.text = t.sql.c_str();
    sqlParser.textLength = static_cast<int32_t>(t.sql.size());
    sqlParser.readOffset = 0;
    sqlParser.lineNumber = 1;
    sqlParser.flags = t.flags;
    SQLTokenValue value{};
    long tokens = 0;
    while (sql_yylex(&value) != 0) ++tokens;
    return tokens;
}

long CorpusTokens() {
    long tokens = 0;
    for (const Text &t : Corpus()) tokens += ScanText(t);
    return tokens;
}

double g_ours = 0;  // best seconds per pass over the corpus
double g_peer = 0;

template <typename F>
void Timed(benchmark::State &state, double *best, F &&pass) {
    const long tokens = CorpusTokens();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(pass());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (*best == 0 || seconds < *best) *best = seconds;
    }
    state.SetItemsProcessed(state.iterations() * tokens);
}

void BM_OursScan(benchmark::State &state) {
    Timed(state, &g_ours, [] {
        long tokens = 0;
        for (const Text &t : Corpus()) tokens += ScanText(t);
        return tokens;
    });
}

void BM_SqliteComplete(benchmark::State &state) {
    Timed(state, &g_peer, [] {
        long complete = 0;
        for (const Text &t : Corpus()) complete += sqlite3_complete(t.sql.c_str());
        return complete;
    });
}

BENCHMARK(BM_OursScan);
BENCHMARK(BM_SqliteComplete);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    const long tokens = CorpusTokens();
    if (g_ours > 0 && g_peer > 0)
        std::printf(
            "scan %ld tokens: ours %.1f M tokens/s, sqlite3_complete %.1f M tokens/s: ours is "
            "%.2f times as fast\n",
            tokens, tokens / g_ours / 1e6, tokens / g_peer / 1e6, g_peer / g_ours);
    benchmark::Shutdown();
    return 0;
}
