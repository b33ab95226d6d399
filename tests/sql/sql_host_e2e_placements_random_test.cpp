// Randomly generated queries over four small tables give the same rows wherever their work is
// done: pushed whole to our driver with every table on one driver, evaluated by the library
// itself (ZDB_SQL_NO_PUSHDOWN=1), and pushed with the tables spread over two drivers (so that
// joins, subqueries and groupings are split between the drivers and the library).
//
// The queries: one to three tables joined (INNER, LEFT, RIGHT, FULL, or listed in FROM), ON and
// WHERE conditions of comparisons, BETWEEN, LIKE, IN lists, IS NULL, AND, OR and NOT, with IN,
// NOT IN, EXISTS and scalar subqueries that read the rows around them (two levels deep at most,
// a subquery's own select list holding scalar subqueries), CASE without ELSE and COALESCE (NULLs
// beside those of the null-extended rows), grouping with COUNT, MIN, MAX and SUM and HAVING,
// DISTINCT, and ORDER BY every column. The rows hold duplicates, texts that differ only in their
// trailing blanks, case or a leading blank, and a row of company 2.
//
// The generator is seeded: every run sends the same statements. ZDB_TEST_RANDOM_SEED and
// ZDB_TEST_RANDOM_STATEMENTS choose other ones (the seed is printed); a disagreement names the
// statement and what each placement gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "support/build_tree.h"

using namespace sqlhost;

namespace {

// ------------------------------------------------------------------ the tables

const char *const kTables[] = {"tccom005", "tccom006", "tccom007", "tccom008"};

// A row of code, name, qty and cnt; the other columns hold the row's number.
Row Fixture(int company, const char *code, const char *name, int32_t qty, int32_t cnt) {
    return Row{company, code, name, qty, cnt, 1.0, 1.0f, 738001, 1, 0x01u, {1, 2, 3}};
}

// The rows of each table: names equal but for case or a leading blank, codes, numbers and names
// repeated within and across the tables, values of no partner.
const std::vector<Row> &TableRows(int table) {
    static const std::vector<Row> rows[4] = {
        {Fixture(1, "A1", "b", 3, 100), Fixture(1, "A2", "a", -2, 200),
         Fixture(1, "B1", "ab", 7, 300), Fixture(1, "B2", "a", 5, 400),
         Fixture(1, "C1", "", 0, 500), Fixture(2, "Z9", "z", 1, 600)},
        {Fixture(1, "A1", "b", 3, 10), Fixture(1, "X2", "z", 3, 20), Fixture(1, "B1", "a", 3, 30),
         Fixture(1, "X4", "ab", 7, 40), Fixture(1, "C1", "q", 9, 100),
         Fixture(1, "X6", "A", 0, 40)},
        {Fixture(1, "T1", "z", 1, 1), Fixture(1, "B2", "ab", 2, 300), Fixture(1, "T3", "b", 3, 30),
         Fixture(1, "A1", "a", 5, 400)},
        {Fixture(1, "U1", "a", 3, 10), Fixture(1, "A2", "a", 3, 10),
         Fixture(1, "U3", " a", -2, 100), Fixture(1, "B1", "B", 7, 300),
         Fixture(1, "X4", "ab", 0, 0)},
    };
    return rows[table];
}

// ------------------------------------------------------------------ the generator

enum class Kind { Int, Text };

// A table in FROM at some query level: its alias and whether its columns may be NULL there (the
// null-extended side of an outer join).
struct Source {
    std::string alias;
    bool nullable = false;
};

// One level of the query being generated: the tables it reads and, when it is grouped, the
// grouping columns (then only those and set functions may be read at this level).
struct Level {
    std::vector<Source> sources;
    bool grouped = false;
    std::vector<std::string> groupColumns;
};

class QueryGenerator {
  public:
    explicit QueryGenerator(uint32_t seed) : random_(seed) {}

    // A statement.
    std::string Statement() {
        aliases_ = 0;
        levels_.clear();
        return Query();
    }

  private:
    int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    bool Chance(int percent) { return Pick(100) < percent; }
    template <typename T>
    T PickOf(std::initializer_list<T> items) {
        return items.begin()[Pick(static_cast<int>(items.size()))];
    }

    std::string NewAlias() { return "t" + std::to_string(++aliases_); }

    static const char *ColumnOf(Kind kind, int which) {
        if (kind == Kind::Int) return which == 0 ? "qty" : "cnt";
        return which == 0 ? "name" : "code";
    }

    // The top query: a select list over one to three tables, a condition, a grouping or not, and
    // an order of every column or none (the rows are then compared in any order).
    std::string Query() {
        levels_.emplace_back();
        const std::string from = From(PickOf({1, 1, 2, 2, 3}));
        const std::string where = Chance(70) ? " WHERE " + Condition(2) : "";
        std::string text;
        int columns = 0;
        if (Chance(30)) {
            // Grouped: its columns, then set functions; HAVING over them.
            Level &level = levels_.back();
            const int count = 1 + Pick(2);
            std::string select, group;
            for (int k = 0; k < count; ++k) {
                const std::string c = PlainColumn(Chance(50) ? Kind::Int : Kind::Text);
                if (std::find(level.groupColumns.begin(), level.groupColumns.end(), c) !=
                    level.groupColumns.end())
                    continue;
                level.groupColumns.push_back(c);
                select += (select.empty() ? "" : ", ") + c;
                group += (group.empty() ? "" : ", ") + c;
                ++columns;
            }
            for (int k = 0, n = 1 + Pick(2); k < n; ++k, ++columns)
                select += ", " + SetFunction() + " f" + std::to_string(k + 1);
            level.grouped = true;
            text = "SELECT " + select + " FROM " + from + where + " GROUP BY " + group;
            if (Chance(40)) text += " HAVING " + Condition(2);
        } else {
            std::string select;
            for (int k = 0, n = 1 + Pick(4); k < n; ++k, ++columns) {
                const Kind kind = Chance(50) ? Kind::Int : Kind::Text;
                const std::string v = Chance(70) ? PlainColumn(kind) : Value(kind, 2);
                select += (k == 0 ? "" : ", ") + v + " v" + std::to_string(k + 1);
            }
            text = std::string("SELECT ") + (Chance(15) ? "DISTINCT " : "") + select + " FROM " +
                   from + where;
        }
        if (Chance(40)) {
            text += " ORDER BY ";
            for (int k = 1; k <= columns; ++k)
                text += (k > 1 ? ", " : "") + std::to_string(k) + (Chance(30) ? " DESC" : "");
        }
        levels_.pop_back();
        return text;
    }

    // `count` tables of the current level: listed, or joined with conditions (which may read the
    // joined tables and every outer level).
    std::string From(int count) {
        // By index: the conditions' subqueries add levels.
        const size_t me = levels_.size() - 1;
        std::string from;
        const bool listed = Chance(25);
        for (int k = 0; k < count; ++k) {
            const std::string table = kTables[Pick(4)];
            const std::string alias = NewAlias();
            levels_[me].sources.push_back(Source{alias, false});
            if (k == 0) {
                from = table + " " + alias;
                continue;
            }
            if (listed) {
                from += ", " + table + " " + alias;
                continue;
            }
            const int type = PickOf({0, 0, 1, 1, 2, 3});
            static const char *const kJoins[] = {" JOIN ", " LEFT JOIN ", " RIGHT JOIN ",
                                                 " FULL JOIN "};
            // The condition sees the tables joined so far and the new one.
            const size_t last = levels_[me].sources.size() - 1;
            const Kind kind = Chance(50) ? Kind::Int : Kind::Text;
            // Mostly the same column on both sides, whose values the tables share.
            const std::string left = Column(kind, last, last);
            std::string right = Column(kind, 0, last - 1);
            if (Chance(70)) right = right.substr(0, right.find('.')) + left.substr(left.find('.'));
            std::string on = left + " = " + right;
            if (Chance(45)) on += (Chance(80) ? " AND " : " OR ") + Predicate(1);
            from += kJoins[type] + table + " " + alias + " ON " + on;
            // Null-extended sides.
            std::vector<Source> &sources = levels_[me].sources;
            if (type == 1 || type == 3) sources.back().nullable = true;
            if (type == 2 || type == 3)
                for (size_t i = 0; i + 1 < sources.size(); ++i) sources[i].nullable = true;
        }
        return from;
    }

    // A column of a table of the current level, [first, last] of its sources.
    std::string Column(Kind kind, size_t first, size_t last) {
        const Level &level = levels_.back();
        const size_t at = first + static_cast<size_t>(Pick(static_cast<int>(last - first + 1)));
        return level.sources[at].alias + "." + ColumnOf(kind, Pick(2));
    }

    // A column of the current level (not grouped).
    std::string PlainColumn(Kind kind) {
        return Column(kind, 0, levels_.back().sources.size() - 1);
    }

    // A column that the current level may read: of the current level (a grouping column when it
    // is grouped), or of an outer level (a correlated reference), when there is one.
    std::string Readable(Kind kind) {
        const int depth = static_cast<int>(levels_.size());
        int at = depth - 1;
        if (depth > 1 && Chance(40)) at = Pick(depth - 1);
        const Level &level = levels_[static_cast<size_t>(at)];
        if (level.grouped && at == depth - 1 && Chance(30)) {
            if (kind == Kind::Text)
                return PickOf<const char *>({"MIN(", "MAX("}) + PlainColumn(kind) + ")";
            return SetFunction(Kind::Int);
        }
        if (level.grouped) {
            std::vector<std::string> fitting;
            for (const std::string &c : level.groupColumns) {
                const std::string column = c.substr(c.find('.') + 1);
                const bool isInt = column == "qty" || column == "cnt";
                if (isInt == (kind == Kind::Int)) fitting.push_back(c);
            }
            if (fitting.empty()) return Literal(kind);
            return fitting[static_cast<size_t>(Pick(static_cast<int>(fitting.size())))];
        }
        // Half the time a null-extended side, when there is one: NULLs that an outer join made
        // are where conditions and subqueries are placed wrongly most easily.
        std::vector<const Source *> nullable;
        for (const Source &s : level.sources)
            if (s.nullable) nullable.push_back(&s);
        const Source &s =
            !nullable.empty() && Chance(50)
                ? *nullable[static_cast<size_t>(Pick(static_cast<int>(nullable.size())))]
                : level.sources[static_cast<size_t>(Pick(static_cast<int>(level.sources.size())))];
        return s.alias + "." + ColumnOf(kind, Pick(2));
    }

    std::string Literal(Kind kind) {
        if (kind == Kind::Int)
            return PickOf<const char *>({"-2", "0", "1", "3", "5", "7", "10", "100", "300"});
        return PickOf<const char *>(
            {"'a'", "'ab'", "'b'", "''", "'a  '", "' a'", "'A'", "'z'", "'X4'", "'A1   '", "'B1'"});
    }

    // A set function over the current (grouped) level's tables; of an integer with `kind` Int.
    std::string SetFunction(std::optional<Kind> kind = std::nullopt) {
        const Kind argument = kind.value_or(Chance(50) ? Kind::Int : Kind::Text);
        switch (Pick(kind ? 4 : 5)) {
            case 0:
                return "COUNT(*)";
            case 1:
                return "SUM(" + PlainColumn(Kind::Int) + ")";
            case 2:
                return "MAX(" + PlainColumn(Kind::Int) + ")";
            case 3:
                return "COUNT(" + PlainColumn(argument) + ")";
            default:
                return PickOf<const char *>({"MIN(", "MAX("}) + PlainColumn(argument) + ")";
        }
    }

    // A value of `kind`: mostly a column or a literal; a sum, CASE without ELSE, COALESCE or a
    // scalar subquery at `depth` above 0.
    std::string Value(Kind kind, int depth) {
        const int choice = depth <= 0 ? Pick(3) : Pick(10);
        if (choice <= 1) return Readable(kind);
        if (choice == 2) return Literal(kind);
        if (choice == 3 && kind == Kind::Int)
            return Readable(Kind::Int) + PickOf<const char *>({" + ", " - "}) + Literal(Kind::Int);
        if (choice == 4)
            return "CASE WHEN " + Predicate(depth - 1) + " THEN " + Value(kind, depth - 1) + " END";
        if (choice == 5) return "COALESCE(" + Value(kind, depth - 1) + ", " + Literal(kind) + ")";
        if ((choice == 6 || choice == 7) && levels_.size() < 3) return ScalarSubquery(kind);
        return Readable(kind);
    }

    // A scalar subquery: a set function over a table, or a value of one row picked by its code
    // (several rows fail the statement alike in every placement).
    std::string ScalarSubquery(Kind kind) {
        levels_.emplace_back();
        const std::string from = From(1);
        const std::string alias = levels_.back().sources[0].alias;
        std::string select;
        if (Chance(80)) {
            select = PickOf<const char *>({"MAX(", "MIN(", "COUNT("}) + alias + "." +
                     ColumnOf(kind, Pick(2)) + ")";
            // COUNT is an integer.
            if (select.compare(0, 5, "COUNT") == 0 && kind == Kind::Text)
                select = "MAX(" + alias + ".name)";
        } else {
            select = alias + "." + ColumnOf(kind, Pick(2));
        }
        std::string where = Chance(85) ? " WHERE " + Condition(1) : "";
        // One row at most, mostly: a value picked by its code.
        if (select.find('(') == std::string::npos)
            where = " WHERE " + alias +
                    ".code = " + PickOf<const char *>({"'X4'", "'A1'", "'T3'", "'U1'", "'B2'"}) +
                    (where.empty() ? "" : " AND " + where.substr(7));
        levels_.pop_back();
        return "(SELECT " + select + " FROM " + from + where + ")";
    }

    // The subquery of IN or EXISTS: one column of `kind` (a column, a value with scalar
    // subqueries of its own, or a grouping column), DISTINCT or grouped at times.
    std::string ListSubquery(Kind kind) {
        levels_.emplace_back();
        const std::string from = From(Chance(15) ? 2 : 1);
        std::string select;
        const bool grouped = Chance(15);
        const std::string column = PlainColumn(kind);
        const std::string where = Chance(80) ? " WHERE " + Condition(1) : "";
        std::string text;
        if (grouped) {
            Level &level = levels_.back();
            level.groupColumns.push_back(column);
            level.grouped = true;
            text = "SELECT " + column + " FROM " + from + where + " GROUP BY " + column +
                   " HAVING COUNT(*) " + PickOf<const char *>({"> 1", "= 1", ">= 1"});
        } else {
            select = Chance(75) ? column : Value(kind, 2) + " w";
            text = std::string("SELECT ") + (Chance(15) ? "DISTINCT " : "") + select + " FROM " +
                   from + where;
        }
        levels_.pop_back();
        return "(" + text + ")";
    }

    // The tested value of a predicate: mostly a column that the level may read.
    std::string Tested(Kind kind, int depth) {
        return Chance(70) ? Readable(kind) : Value(kind, depth);
    }

    // A predicate; subqueries only while the nesting allows.
    std::string Predicate(int depth) {
        const bool subqueries = depth > 0 && levels_.size() < 3;
        const int choice = Pick(subqueries ? 12 : 7);
        const Kind kind = Chance(50) ? Kind::Int : Kind::Text;
        switch (choice) {
            case 0:
            case 1:
            case 2: {
                const char *op =
                    PickOf<const char *>({" = ", " <> ", " < ", " <= ", " > ", " >= "});
                return Tested(kind, depth) + op + (Chance(50) ? Literal(kind) : Value(kind, depth));
            }
            case 3:
                return Tested(kind, depth) + (Chance(50) ? " IS NULL" : " IS NOT NULL");
            case 4: {
                std::string list;
                for (int k = 0, n = 1 + Pick(3); k < n; ++k)
                    list += (k > 0 ? ", " : "") + Literal(kind);
                return Tested(kind, depth) + (Chance(30) ? " NOT IN (" : " IN (") + list + ")";
            }
            case 5:
                return Tested(kind, depth) + (Chance(20) ? " NOT BETWEEN " : " BETWEEN ") +
                       Literal(kind) + " AND " + Literal(kind);
            case 6:
                if (kind == Kind::Text)
                    return Readable(Kind::Text) + (Chance(20) ? " NOT LIKE " : " LIKE ") +
                           PickOf<const char *>({"'a%'", "'%b'", "'_'", "'a'", "'%'"});
                return Readable(Kind::Int) + " = " + Readable(Kind::Int);
            case 7:
            case 8:
            case 9:
                return Tested(kind, 0) + (Chance(40) ? " NOT IN " : " IN ") + ListSubquery(kind);
            default:
                return std::string(Chance(30) ? "NOT EXISTS " : "EXISTS ") +
                       ListSubquery(Chance(50) ? Kind::Int : Kind::Text);
        }
    }

    // A condition of at most `depth` levels of AND, OR and NOT.
    std::string Condition(int depth) {
        if (depth <= 0 || Chance(40)) return Predicate(depth);
        switch (Pick(5)) {
            case 0:
                return "NOT (" + Condition(depth - 1) + ")";
            case 1:
            case 2:
                return "(" + Condition(depth - 1) + " OR " + Condition(depth - 1) + ")";
            default:
                return "(" + Condition(depth - 1) + " AND " + Condition(depth - 1) + ")";
        }
    }

    std::mt19937 random_;
    int aliases_ = 0;
    std::vector<Level> levels_;
};

// ------------------------------------------------------------------ running them

constexpr uint32_t kSeed = 20270119;
constexpr int kStatements = 3000;
// Statements of one program: each placement runs them in programs of this many.
constexpr int kBatch = 500;

uint32_t Seed() {
    const char *text = std::getenv("ZDB_TEST_RANDOM_SEED");
    return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : kSeed;
}

// The number of statements: a twelfth under the sanitizers, whose driver and library are about
// ten times slower (the sanitized run looks for memory faults on the same paths).
int StatementCount() {
    const char *text = std::getenv("ZDB_TEST_RANDOM_STATEMENTS");
    if (text != nullptr) return std::atoi(text);
    return zdbtest::sanitized() ? kStatements / 12 : kStatements;
}

const std::vector<std::string> &Statements() {
    static const std::vector<std::string> statements = [] {
        std::vector<std::string> all;
        QueryGenerator generator(Seed());
        for (int k = 0, n = StatementCount(); k < n; ++k) all.push_back(generator.Statement());
        return all;
    }();
    return statements;
}

// What a statement gave, comparable between placements: a failure as its step, error number and
// SQLSTATE alone (how many rows come before it depends on where the work is done); otherwise the
// rows in any order and, when the statement orders them, their order, in which texts that differ
// only in trailing blanks are ties (they compare equal, and equal rows may come in any order).
std::string Comparable(const std::string &statement, const std::string &output) {
    std::istringstream in(output);
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);) {
        const size_t state = line.find(": SQLState ");
        if (state != std::string::npos) return line.substr(0, line.find(':', state + 2)) + "\n";
        if (line.compare(0, 4, "end ") == 0 || line.find(' ') == std::string::npos ||
            line[0] == '\'' || line[0] == 'N' || line[0] == '-' ||
            (line[0] >= '0' && line[0] <= '9'))
            rows.push_back(line);
        else
            return line;
    }
    std::string out;
    if (statement.find(" ORDER BY ") != std::string::npos) {
        static const std::regex blanks(" +'");
        for (const std::string &r : rows) out += std::regex_replace(r, blanks, "'") + "\n";
        out += "in any order:\n";
    }
    std::sort(rows.begin(), rows.end());
    for (const std::string &r : rows) out += r + "\n";
    return out;
}

class RandomPlacements : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        for (const char *t : kTables)
            if (std::string(t) != "tccom005") dd.write(HostTable(t));
    }

    // Runs every statement in programs of kBatch, pushed down or not; the first program stores
    // the rows of `store` (indexes into kTables) first. Gives each statement's output as
    // he_query writes it.
    std::vector<std::string> Run(bool pushDown, const std::vector<int> &store) {
        const std::vector<std::string> &all = Statements();
        std::vector<std::string> outputs;
        for (size_t from = 0; from < all.size() || from == 0; from += kBatch) {
            const size_t count = std::min(all.size() - from, static_cast<size_t>(kBatch));
            const zdbtest::ChildResult r = finish_child(
                start_program([&] {
                    if (!pushDown) setenv("ZDB_SQL_NO_PUSHDOWN", "1", 1);
                    init_and_logon("sql_host_e2e_placements");
                    const int session = zdb_start_session("s");
                    if (from == 0)
                        for (int t : store) StoreTableRows(session, kTables[t], TableRows(t));
                    he_install(0);
                    he_set_parse_mode(SQL_PARSE_MODE_10);
                    std::vector<char> out(1 << 16);
                    for (size_t i = from; i < from + count; ++i) {
                        he_query(all[i].c_str(), session, 1, nullptr, 0, out.data(), out.size());
                        std::printf("[%zu]\n%s", i, out.data());
                    }
                    zdb_logoff();
                }),
                600);
            expect_ok(r);
            const std::vector<StatementOutcome> o = ParseOutcomes(r.out);
            EXPECT_EQ(o.size(), count) << r.err;
            for (size_t i = 0; i < count; ++i)
                outputs.push_back(i < o.size() ? o[i].rows : "<none>");
            if (count == 0) break;
        }
        return outputs;
    }
};

TEST_F(RandomPlacements, EveryPlacementGivesTheSameRows) {
    std::printf("seed %u, %zu statements\n", Seed(), Statements().size());
    const std::vector<std::string> one = Run(true, {0, 1, 2, 3});
    const std::vector<std::string> library = Run(false, {});
    // tccom006 and tccom008 on a second driver; they are stored again there.
    tabledef("tccom006:*:informix2\ntccom008:*:informix2\ntccom:*:informix1\n");
    const std::vector<std::string> two = Run(true, {1, 3});
    ASSERT_EQ(one.size(), Statements().size());
    ASSERT_EQ(library.size(), one.size());
    ASSERT_EQ(two.size(), one.size());
    int failing = 0, empty = 0, disagreeing = 0;
    for (size_t k = 0; k < one.size(); ++k) {
        const std::string &text = Statements()[k];
        const std::string a = Comparable(text, one[k]), b = Comparable(text, library[k]),
                          c = Comparable(text, two[k]);
        if (a.find("SQLState") != std::string::npos) ++failing;
        if (one[k] == "end 111\n") ++empty;
        if (a == b && a == c) continue;
        ++disagreeing;
        ADD_FAILURE() << "statement " << k << " (seed " << Seed() << "): " << text
                      << "\none driver:\n"
                      << one[k] << "library:\n"
                      << library[k] << "two drivers:\n"
                      << two[k];
    }
    std::printf("%zu statements: %d failing alike, %d without rows, %d disagreeing\n", one.size(),
                failing, empty, disagreeing);
    // Agreement says little when most statements fail or give nothing alike in every placement:
    // the generator must keep making statements that run and give rows.
    const int total = static_cast<int>(one.size());
    EXPECT_LE(failing * 10, total)
        << "over a tenth of the statements fail alike: the generator drifted";
    EXPECT_GE((total - failing - empty) * 3, total) << "under a third of the statements give rows";
}

}  // namespace
