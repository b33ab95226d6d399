// Statements and rows shaped like the select4 and select5 files of the public sqllogictest
// corpus, for runs through the exported SQL functions beside SQLite as the oracle (the test
// suite's small run and the corpus benchmark's full one).
//
// Wide tables (select4): nine tables tcsfa001 .. tcsfa009 of 100 rows, columns va, vb, vc, vd,
// ve (integers) and tx (a text unique in its table, key 1); key 2 on vb. The integers are random
// in 1 .. 1000 (va, vd), 1 .. 200 (vb), 1 .. 100 (vc) and 1 .. 50 (ve), so that equalities between
// tables keep some rows. A statement reads 2 to 8 of them under aliases t1 .. t9, listed in FROM
// in random order: `SELECT <columns> FROM ... WHERE <terms>`, whose terms (in random order) are
// equalities that connect every table read, IN lists, ranges and comparisons with constants,
// comparisons of columns of two tables, and ORs of such terms.
//
// Chain tables (select5): up to 64 tables tcsfb001 .. tcsfb064 of ten rows, columns ka = 1 .. 10
// (key 1), kb (a permutation of 1 .. 10 of its own) and tx (a text unique in its table). A
// statement joins k of them, listed in random order, by a chain of equalities of ka and kb between
// neighbours of the chain (which keeps ten rows), with at times a constant term on one table.
//
// Everything is drawn from a seeded generator: a seed gives the same rows and statements on
// every run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace sqlcorpus {

constexpr int kWideTables = 9;
constexpr int kWideRows = 100;
constexpr int kChainRows = 10;
constexpr int kChainTablesMax = 64;

inline const char *const kWideColumns[] = {"va", "vb", "vc", "vd", "ve"};
inline const char *const kChainColumns[] = {"ka", "kb"};

// "tcsfa00<t>" (t from 1) and "tcsfb0<tt>".
inline std::string WideTable(int t) {
    char name[16];
    std::snprintf(name, sizeof name, "tcsfa%03d", t);
    return name;
}
inline std::string ChainTable(int t) {
    char name[16];
    std::snprintf(name, sizeof name, "tcsfb%03d", t);
    return name;
}

// One row: the integers in column order, then tx.
struct CorpusRow {
    std::vector<int32_t> numbers;
    std::string x;
};

// The rows of wide table `t` (1 .. 9) for `seed`.
inline std::vector<CorpusRow> WideRows(uint32_t seed, int t) {
    std::mt19937 random(seed * 31u + static_cast<uint32_t>(t));
    static const int kRange[] = {1000, 200, 100, 1000, 50};
    std::vector<CorpusRow> rows;
    for (int r = 0; r < kWideRows; ++r) {
        CorpusRow row;
        for (int c = 0; c < 5; ++c)
            row.numbers.push_back(1 + static_cast<int32_t>(random() % kRange[c]));
        char x[16];
        std::snprintf(x, sizeof x, "w%d_%03d", t, r);
        row.x = x;
        rows.push_back(row);
    }
    return rows;
}

// The rows of chain table `t` (1 .. 64) for `seed`: ka, kb, then tx.
inline std::vector<CorpusRow> ChainRows(uint32_t seed, int t) {
    std::mt19937 random(seed * 37u + static_cast<uint32_t>(t));
    std::vector<int32_t> b;
    for (int r = 1; r <= kChainRows; ++r) b.push_back(r);
    std::shuffle(b.begin(), b.end(), random);
    std::vector<CorpusRow> rows;
    for (int r = 0; r < kChainRows; ++r) {
        char x[16];
        std::snprintf(x, sizeof x, "c%d_%d", t, r);
        rows.push_back(CorpusRow{{r + 1, b[static_cast<size_t>(r)]}, x});
    }
    return rows;
}

// A statement as our library takes it; SqliteText gives SQLite's form over the driver's file.
struct CorpusStatement {
    std::string text;
    int tables = 0;
};

// SQLite's form of `text`: each table name followed by the company's suffix ("_001").
inline std::string SqliteText(const std::string &text, int company) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "_%03d", company);
    static const std::regex table("(tcsf[ab][0-9]{3}) ");
    return std::regex_replace(text, table, std::string("$1") + suffix + " ");
}

class CorpusGenerator {
  public:
    CorpusGenerator(uint32_t seed, int chainTables) : random_(seed), chainTables_(chainTables) {}

    // A select4-shaped statement over 2 .. 8 wide tables.
    CorpusStatement Wide() {
        const int count = 2 + Pick(7);
        std::vector<int> tables = Shuffled(kWideTables, count);
        // Connect the tables: each one after the first to one drawn before it.
        std::vector<std::string> terms;
        for (int k = 1; k < count; ++k) {
            const int other = tables[static_cast<size_t>(Pick(k))];
            std::string edge =
                WideColumn(tables[static_cast<size_t>(k)]) + " = " + WideColumn(other);
            if (Chance(15))
                edge = "(" + edge + " OR " + WideColumn(tables[static_cast<size_t>(k)]) + " = " +
                       WideColumn(other) + ")";
            terms.push_back(edge);
        }
        for (int k = 0, n = Pick(4); k < n; ++k) terms.push_back(WideTerm(tables));
        std::shuffle(terms.begin(), terms.end(), random_);
        std::string select;
        for (int k = 0, n = 1 + Pick(4); k < n; ++k) {
            const int t = tables[static_cast<size_t>(Pick(count))];
            select += (k > 0 ? ", " : "") +
                      (Chance(30) ? "t" + std::to_string(t) + ".tx" : WideColumn(t));
        }
        return {Render(select, tables, WideTable, terms), count};
    }

    // A select5-shaped statement over 2 .. `chainTables` chain tables.
    CorpusStatement Chain() {
        const int count = 2 + Pick(chainTables_ - 1);
        std::vector<int> chain = Shuffled(chainTables_, count);
        std::vector<std::string> terms;
        for (int k = 1; k < count; ++k) {
            const std::string a = "t" + std::to_string(chain[static_cast<size_t>(k - 1)]);
            const std::string b = "t" + std::to_string(chain[static_cast<size_t>(k)]);
            terms.push_back(Chance(50) ? a + ".ka = " + b + ".kb" : b + ".ka = " + a + ".kb");
        }
        if (Chance(40)) {
            const std::string t = "t" + std::to_string(chain[static_cast<size_t>(Pick(count))]);
            terms.push_back(Chance(50) ? t + ".ka IN (" + std::to_string(1 + Pick(10)) + ", " +
                                             std::to_string(1 + Pick(10)) + ")"
                                       : t + ".kb > " + std::to_string(Pick(10)));
        }
        std::shuffle(terms.begin(), terms.end(), random_);
        std::string select;
        for (int k = 0, n = 1 + Pick(std::min(count, 6)); k < n; ++k)
            select += (k > 0 ? ", " : "") + std::string("t") +
                      std::to_string(chain[static_cast<size_t>(Pick(count))]) + ".tx";
        return {Render(select, chain, ChainTable, terms), count};
    }

  private:
    int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    bool Chance(int percent) { return Pick(100) < percent; }

    // `count` distinct numbers of 1 .. n in random order.
    std::vector<int> Shuffled(int n, int count) {
        std::vector<int> all;
        for (int k = 1; k <= n; ++k) all.push_back(k);
        std::shuffle(all.begin(), all.end(), random_);
        all.resize(static_cast<size_t>(count));
        return all;
    }

    // "SELECT <select> FROM <tables in random order, each as table(t) t<t>> WHERE <terms joined
    // by AND>".
    std::string Render(const std::string &select, std::vector<int> tables,
                       std::string (*table)(int), const std::vector<std::string> &terms) {
        std::shuffle(tables.begin(), tables.end(), random_);
        std::string from, where;
        for (int t : tables)
            from += (from.empty() ? "" : ", ") + table(t) + " t" + std::to_string(t);
        for (const std::string &t : terms) where += (where.empty() ? "" : " AND ") + t;
        return "SELECT " + select + " FROM " + from + " WHERE " + where;
    }

    std::string WideColumn(int t) { return "t" + std::to_string(t) + "." + kWideColumns[Pick(5)]; }

    // A term that is not an equality between tables: an IN list, a range, a comparison with a
    // constant or of two tables' columns, or an OR of two of those.
    std::string WideTerm(const std::vector<int> &tables) {
        const auto table = [&] {
            return tables[static_cast<size_t>(Pick(static_cast<int>(tables.size())))];
        };
        const auto number = [&] { return std::to_string(1 + Pick(Chance(50) ? 100 : 1000)); };
        switch (Pick(6)) {
            case 0: {
                std::string list;
                for (int k = 0, n = 1 + Pick(6); k < n; ++k) list += (k > 0 ? ", " : "") + number();
                return WideColumn(table()) + (Chance(20) ? " NOT IN (" : " IN (") + list + ")";
            }
            case 1:
                return WideColumn(table()) + " BETWEEN " + number() + " AND " +
                       std::to_string(100 + Pick(900));
            case 2: {
                static const char *const kOps[] = {" < ", " <= ", " > ", " >= ", " <> "};
                return WideColumn(table()) + kOps[Pick(5)] + number();
            }
            case 3: {
                static const char *const kOps[] = {" < ", " > ", " <> "};
                return WideColumn(table()) + kOps[Pick(3)] + WideColumn(table());
            }
            case 4:
                return "(" + WideColumn(table()) + " = " + number() + " OR " + WideColumn(table()) +
                       " < " + number() + ")";
            default:
                return "(" + WideColumn(table()) + " > " + number() + " OR " + WideColumn(table()) +
                       " IN (" + number() + ", " + number() + "))";
        }
    }

    std::mt19937 random_;
    int chainTables_;
};

// A row of our output or SQLite's as the run compares it: the values separated by "|", a text
// without its quotes and trailing blanks.
inline std::string PlainRow(const std::string &row) {
    std::string out, field;
    const auto flush = [&] {
        if (field.size() >= 2 && field.front() == '\'' && field.back() == '\'')
            field = field.substr(1, field.size() - 2);
        while (!field.empty() && field.back() == ' ') field.pop_back();
        out += field;
        field.clear();
    };
    for (char c : row) {
        if (c == '|') {
            flush();
            out += '|';
        } else {
            field += c;
        }
    }
    flush();
    return out;
}

// The rows as a sorted list (a multiset), one PlainRow a line.
inline std::string RowMultiset(std::vector<std::string> rows) {
    for (std::string &r : rows) r = PlainRow(r);
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string &r : rows) out += r + "\n";
    return out;
}

}  // namespace sqlcorpus
