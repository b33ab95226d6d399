// Randomly generated statements over a table whose rows sit on the edges of their types give the
// same rows whether the library hands filters, projections and sorts to our driver or evaluates
// them itself (ZDB_SQL_NO_PUSHDOWN=1), and the rows a small evaluator in this test computes from
// the fixture's rows; also with the table kept on two drivers. The generator is seeded, so every
// run sends the same statements; a failure names the statement's number, text and parameters.
//
// The statements: comparisons (= <> < <= > >=) of values and of row values, AND, OR, NOT,
// BETWEEN, INRANGE, IN lists, IS NULL, over columns, constants and bound parameters of every type
// of the table (integers, reals, texts, dates, times, raw bytes, array elements); arithmetic
// (+ - * / and the remainder), interval arithmetic, TRIM, UPPER, LOWER, substrings, ||, CAST to
// texts and EXTRACT; computed columns; sorts by columns and by computed columns in either
// direction with the code last; row limits and fetches of a few rows at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "support/sql_trace_capture.h"
#include "zdb_date.h"

using namespace sqlhost;

namespace {

// Rows on the edges: zero and empty values, negatives, the largest and smallest values, equal
// values in different rows, texts that differ only in case, leading blanks or a character below
// the blank, a text beyond ASCII (Latin-1, the installation's code set), arrays of zeroes. Company
// 2 repeats a code of company 1, so that a query that reads the wrong company shows it.
constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;

const std::vector<Row> &EdgeRows() {
    static const std::vector<Row> rows = {
        {1, "R01", "a", 0, 0, 0.0, 0.0f, 0, 0, 0x00000000u, {0, 0, 0}},
        {1, "R02", "A", -1, -1, -1.5, -0.5f, 738001, 1000000, 0x01020304u, {1, 2, 3}},
        {1, "R03", "ab", 32767, kMax, 1e300, 3.4e38f, 3652059, kMax, 0xffffffffu, {kMax, kMin, 0}},
        {1, "R04", "aB", -32768, kMin, -1e300, -3.4e38f, 1, 1, 0x80000000u, {-1, -1, -1}},
        {1, "R05", "b", 5, 5, 5.0, 5.0f, 738001, 1000000, 0x01020304u, {1, 2, 3}},
        {1, "R06", "", 5, 100, 0.1, 0.1f, 738002, -1, 0x01020000u, {0, 0, 7}},
        {1, "R07", "a\t", 2, 7, 2.5, 2.5f, 738003, 86400, 0x0a0b0c0du, {5, -5, 5}},
        {1, "R08", " a", 3, -7, -0.0, 0.001f, 738004, 1500000, 0x01020300u, {3, 2, 1}},
        {1, "R09", "B", 7, 3, 7.0, 7.0f, 738001, 999999, 0x01020305u, {2, 2, 2}},
        {1, "R10", "a b", -5, 5, 2.5, 0.25f, 738000, 1000001, 0x7f000000u, {0, 0, -1}},
        {1, "R11", "\xe9t\xe9", 1, 1, 1.0, 1.0f, 738001, 1, 0x01020304u, {1, 1, 1}},
        {2, "R01", "zz", 1, 1, 1.0, 1.0f, 738001, 1, 0x01020304u, {1, 1, 1}},
    };
    return rows;
}

// ------------------------------------------------------------------ values and the evaluator

enum class Type { Int, Real, Text, Date, Stamp, Raw };

// A value as the library holds it: INTEGER and DATE in 32 bits, TIMESTAMP in 64, REAL a double,
// STRING and RAW bytes.
struct ModelValue {
    Type type = Type::Int;
    int64_t i = 0;
    double r = 0;
    std::string s;
};

// What an expression or condition gives for a row; empty when the test does not judge it.
using Eval = std::function<std::optional<ModelValue>(const Row &)>;
using Truth = std::function<std::optional<int>(const Row &)>;  // 1 FALSE, 2 TRUE

constexpr int kFalse = 1, kTrue = 2;

bool Numeric(Type t) {
    return t == Type::Int || t == Type::Real;
}

// Texts compare blank-padded, byte by byte (the Latin-1 order of the installation); raw values
// byte by byte with a prefix first; numbers as doubles when one is REAL.
int Order(const ModelValue &a, const ModelValue &b) {
    if (a.type == Type::Text) {
        const size_t n = std::max(a.s.size(), b.s.size());
        for (size_t k = 0; k < n; ++k) {
            const unsigned char x = k < a.s.size() ? a.s[k] : ' ';
            const unsigned char y = k < b.s.size() ? b.s[k] : ' ';
            if (x != y) return x < y ? -1 : 1;
        }
        return 0;
    }
    if (a.type == Type::Raw) return a.s < b.s ? -1 : a.s == b.s ? 0 : 1;
    if (a.type == Type::Real || b.type == Type::Real) {
        const double x = a.type == Type::Real ? a.r : static_cast<double>(a.i);
        const double y = b.type == Type::Real ? b.r : static_cast<double>(b.i);
        return x < y ? -1 : x == y ? 0 : 1;
    }
    return a.i < b.i ? -1 : a.i == b.i ? 0 : 1;
}

// The truth of `order` (the result of Order) under a comparison operator.
int Holds(const std::string &op, int order) {
    bool t = false;
    if (op == "=") t = order == 0;
    if (op == "<>") t = order != 0;
    if (op == "<") t = order < 0;
    if (op == "<=") t = order <= 0;
    if (op == ">") t = order > 0;
    if (op == ">=") t = order >= 0;
    return t ? kTrue : kFalse;
}

// The Latin-1 case mapping of one byte: ASCII letters and the accented letters 0xC0 to 0xDE
// (but 0xD7) with their small forms 0xE0 to 0xFE (but 0xF7).
unsigned char Fold(bool upper, char c) {
    const auto b = static_cast<unsigned char>(c);
    if (upper && ((b >= 'a' && b <= 'z') || (b >= 0xe0 && b <= 0xfe && b != 0xf7))) return b - 32;
    if (!upper && ((b >= 'A' && b <= 'Z') || (b >= 0xc0 && b <= 0xde && b != 0xd7))) return b + 32;
    return b;
}

// SUBSTRING(t FROM start FOR length) by bytes: positions from 1, empty out of range.
std::string Substring(const std::string &t, int start, int length) {
    const int c = static_cast<int>(t.size()), e = start + length;
    if (start > c || e <= 0) return std::string();
    const int from = std::max(start, 1), to = std::min(e, c + 1);
    return t.substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from));
}

// TRIM of `c` (a blank when 0) from the start (`leading`) and the end (`trailing`) of `t`.
std::string Trimmed(std::string t, char c, bool leading, bool trailing) {
    if (c == 0) c = ' ';
    if (trailing)
        while (!t.empty() && t.back() == c) t.pop_back();
    if (leading)
        t.erase(0, t.find_first_not_of(c) == std::string::npos ? t.size() : t.find_first_not_of(c));
    return t;
}

int32_t Wrap32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

std::string RawOf(uint32_t v) {
    std::string s;
    for (int k = 3; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xff);
    return s;
}

// An INTEGER, or a DATE or TIMESTAMP by its number.
ModelValue IntV(int64_t v, Type type = Type::Int) {
    ModelValue x;
    x.type = type;
    x.i = v;
    return x;
}
// Whether an evaluation made a REAL that is not a number (an infinity times 0, or less an
// infinity).
bool g_nan = false;

ModelValue RealV(double v) {
    if (std::isnan(v)) g_nan = true;
    ModelValue x;
    x.type = Type::Real;
    x.r = v;
    return x;
}
ModelValue TextV(std::string s) {
    ModelValue x;
    x.type = Type::Text;
    x.s = std::move(s);
    return x;
}

// A generated value expression: its SQL text, its type and how to compute it.
struct Expr {
    std::string sql;
    Type type;
    Eval eval;
    bool open = false;  // a parameter, or made of parameters only: its type is the context's
};

// A generated condition.
struct Cond {
    std::string sql;
    Truth eval;
};

// ------------------------------------------------------------------ the generator

// One generated statement: its text, the values bound to its parameters, and whether the
// evaluator can tell the rows it must give (in order).
struct Generated {
    std::string text;
    std::vector<std::pair<std::string, ModelValue>> parameters;  // by name
    std::optional<std::string> expected;                    // the codes, blank-separated

    // The text with the parameters' values after it, for a failure's message.
    std::string Described() const {
        std::string out = text;
        for (const auto &[name, v] : parameters) {
            out += " :" + name + "=";
            if (v.type == Type::Int || v.type == Type::Date || v.type == Type::Stamp)
                out += std::to_string(v.i);
            if (v.type == Type::Real) out += std::to_string(v.r);
            if (v.type == Type::Text && v.s.size() <= 40) out += "'" + v.s + "'";
            if (v.type == Type::Text && v.s.size() > 40)
                out += "'" + v.s.substr(0, 20) + "...' (" + std::to_string(v.s.size()) + " bytes)";
            if (v.type == Type::Raw)
                for (unsigned char c : v.s)
                    out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
        }
        return out;
    }

    // The values for he_query; they point into this statement.
    std::vector<he_value> Values() const {
        std::vector<he_value> values;
        for (const auto &[name, v] : parameters) {
            switch (v.type) {
                case Type::Int:
                case Type::Date:
                case Type::Stamp:
                    values.push_back(Int(name.c_str(), static_cast<int32_t>(v.i)));
                    break;
                case Type::Real:
                    values.push_back(Real(name.c_str(), v.r));
                    break;
                case Type::Text:
                    values.push_back(Text(name.c_str(), v.s.c_str(),
                                          std::max(12, static_cast<int>(v.s.size()))));
                    break;
                default:
                    values.push_back(Raw(name.c_str(), v.s.data(), static_cast<int>(v.s.size())));
                    break;
            }
        }
        return values;
    }
};

class Generator {
  public:
    explicit Generator(uint32_t seed) : random_(seed) {}

    // A statement. One in which a REAL value is no number on a row of the table (an infinity
    // times 0, or less an infinity) is only compared between the two runs: both make that value
    // NULL, which the evaluator here does not model.
    Generated Statement() {
        g_nan = false;
        Generated g = Attempt();
        if (g_nan) g.expected.reset();
        return g;
    }

  private:
    Generated Attempt() {
        params_.clear();
        Generated g;
        // Sort keys: up to three columns in either direction, then the code.
        struct Key {
            std::string sql;
            Eval eval;
            bool descending;
        };
        std::vector<Key> keys;
        const int count = Pick(4);
        static const char *const kSortable[] = {"name", "qty", "cnt",   "amount",
                                                "rate", "day", "stamp", "bytes"};
        const auto column = [&](const std::string &name, bool descending) {
            return Key{Sql(name),
                       [name](const Row &r) -> std::optional<ModelValue> { return Column(name, r); },
                       descending};
        };
        for (int k = 0; k < count; ++k) keys.push_back(column(kSortable[Pick(8)], Pick(2) == 1));
        // The select list: code, the other sort keys (a sort key must be selected), then up to
        // two computed columns, whose type would be open with a bare parameter.
        std::string select = "code";
        int columns = 1;
        for (const Key &k : keys)
            if (select.find(k.sql) == std::string::npos) {
                select += ", " + k.sql;
                ++columns;
            }
        //
        // Only a computed column of a statement without a row limit divides by a column, which
        // may be 0: whether such a failure happens is the evaluation order's to say, and the
        // two sides choose theirs. The library computes the columns for every row before it
        // sorts, our driver only for the rows it delivers (a failure in a row past the limit);
        // both stop AND and OR at the first deciding operand, in orders of their own (a failure
        // in an operand that the other side never needs).
        const int limit = Pick(5) == 0 ? 1 + Pick(4) : 0;
        parameters_ = false;
        divisors_ = limit == 0;
        const int computed = Pick(3);
        std::vector<Eval> items;
        for (int k = 0; k < computed; ++k) {
            const Expr e = Operand(PickType(), 2);
            select += ", " + e.sql + " u" + std::to_string(k + 1);
            items.push_back(e.eval);
            // A computed column may be a sort key too, named by its position.
            if (Pick(2) == 0) {
                const size_t at = static_cast<size_t>(Pick(static_cast<int>(keys.size()) + 1));
                keys.insert(keys.begin() + static_cast<long>(at),
                            Key{std::to_string(columns + k + 1), e.eval, Pick(2) == 1});
            }
        }
        keys.push_back(column("code", Pick(3) == 0));
        parameters_ = true;
        divisors_ = false;
        const bool filtered = Pick(8) != 0;
        const Cond where = filtered ? Condition(3) : Cond{"", nullptr};
        std::string order;
        for (const Key &k : keys)
            order += (order.empty() ? "" : ", ") + k.sql + (k.descending ? " DESC" : "");
        g.text = "SELECT " + select + " FROM tccom005" + (filtered ? " WHERE " + where.sql : "") +
                 " ORDER BY " + order +
                 (limit > 0 ? " AS SET WITH " + std::to_string(limit) + " ROWS" : "");
        // Rows fetched a few at a time.
        if (Pick(5) == 0) g.text += " HINT BUFFER " + std::to_string(1 + Pick(3)) + " ROWS";

        // The expected rows: those of company 1 the condition holds for, sorted by the keys.
        std::vector<const Row *> rows;
        bool judged = true;
        for (const Row &r : EdgeRows()) {
            if (r.company != 1) continue;
            if (!filtered) {
                rows.push_back(&r);
                continue;
            }
            const std::optional<int> t = where.eval(r);
            if (!t) judged = false;
            if (t == kTrue) rows.push_back(&r);
        }
        // A computed column that the evaluator cannot tell (or that fails) on a row of the
        // result leaves the statement unjudged; so does a timestamp beyond the 32 bits of its
        // host form, which fails the fetch of its row (22003).
        for (const Row *r : rows)
            for (const Eval &e : items) {
                const std::optional<ModelValue> v = e(*r);
                if (!v || (v->type == Type::Stamp && (v->i < kMin || v->i > kMax))) judged = false;
            }
        for (const Row *r : rows)
            for (const Key &k : keys)
                if (!k.eval(*r)) judged = false;
        std::stable_sort(rows.begin(), rows.end(), [&](const Row *a, const Row *b) {
            for (const Key &k : keys) {
                const auto x = k.eval(*a), y = k.eval(*b);
                if (!x || !y) continue;
                const int o = Order(*x, *y);
                if (o != 0) return k.descending ? o > 0 : o < 0;
            }
            return false;
        });
        if (limit > 0 && rows.size() > static_cast<size_t>(limit)) rows.resize(limit);
        if (judged) {
            std::string codes;
            for (const Row *r : rows) codes += (codes.empty() ? "" : " ") + std::string(r->code);
            g.expected = codes;
        }

        for (const Param &p : params_) g.parameters.push_back({p.name, p.value});
        return g;
    }

    struct Param {
        std::string name;
        ModelValue value;
    };

    // A column's name in the text: "day" is a word of the ansi mode.
    static std::string Sql(const std::string &column) {
        return column == "day" ? "\"day\"" : column;
    }

    int Pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    template <typename T, size_t N>
    const T &PickOf(const T (&items)[N]) {
        return items[Pick(static_cast<int>(N))];
    }
    template <typename T>
    T PickOf(std::initializer_list<T> items) {
        return items.begin()[Pick(static_cast<int>(items.size()))];
    }

    Type PickType() {
        static const Type kTypes[] = {Type::Int,  Type::Int,  Type::Real,  Type::Text,
                                      Type::Text, Type::Date, Type::Stamp, Type::Raw};
        return PickOf(kTypes);
    }

    // The stored value of a column of a row (texts with their blanks).
    static ModelValue Column(const std::string &column, const Row &r) {
        ModelValue v;
        // Stored texts are read without their trailing blanks.
        if (column == "code") return TextV(r.code);
        if (column == "name") return TextV(r.name);
        if (column == "qty") return IntV(r.qty);
        if (column == "cnt") return IntV(r.cnt);
        if (column == "amount") return RealV(r.amount);
        if (column == "rate") return RealV(static_cast<double>(r.rate));
        if (column == "day") return IntV(r.day, Type::Date);
        if (column == "stamp") return IntV(r.stamp, Type::Stamp);
        if (column == "bytes") {
            v.type = Type::Raw;
            v.s = RawOf(r.raw);
        }
        return v;
    }

    Expr ColumnRef(const std::string &column, Type type) {
        return {Sql(column), type,
                [column](const Row &r) -> std::optional<ModelValue> { return Column(column, r); }};
    }

    // A bound parameter holding `v`.
    Expr Parameter(const ModelValue &v) {
        const std::string name = "p" + std::to_string(params_.size());
        params_.push_back({name, v});
        return {":" + name, v.type, [v](const Row &) -> std::optional<ModelValue> { return v; }, true};
    }

    static Expr Constant(const std::string &sql, const ModelValue &v) {
        return {sql, v.type, [v](const Row &) -> std::optional<ModelValue> { return v; }};
    }

    // An integer column, constant or parameter; with `any` false a column.
    Expr IntLeaf(bool any = true) {
        static const char *const kColumns[] = {"qty", "cnt", "nums[1]", "nums[2]", "nums[3]"};
        static const int64_t kConstants[] = {0, 1, -1, 2, 3, 5, 7, 100, 32767, 2147483647};
        static const int64_t kBound[] = {0, -1, 5, INT32_MIN, INT32_MAX, -32768, 3};
        if (any && Pick(10) == 0) {
            // A field of the day: 0 for the empty day 0.
            const int field = Pick(3);
            static const char *const kFields[] = {"YEAR", "MONTH", "DAY"};
            return {std::string("EXTRACT(") + kFields[field] + " FROM \"day\")", Type::Int,
                    [field](const Row &r) -> std::optional<ModelValue> {
                        int y = 0, m = 0, d = 0;
                        if (r.day != 0 && num_to_date(r.day, &y, &m, &d) != 0) return std::nullopt;
                        return IntV(field == 0 ? y : field == 1 ? m : d);
                    }};
        }
        switch (any ? Pick(4) : 0) {
            case 0:
            case 1: {
                const std::string c = PickOf(kColumns);
                if (c.rfind("nums", 0) == 0) {
                    const int e = c[5] - '1';
                    return {c, Type::Int, [e](const Row &r) -> std::optional<ModelValue> {
                                return IntV(r.nums[e]);
                            }};
                }
                return ColumnRef(c, Type::Int);
            }
            case 2: {
                const int64_t v = PickOf(kConstants);
                return Constant(std::to_string(v), IntV(v));
            }
            default:
                if (!parameters_) return Constant("3", IntV(3));
                return Parameter(IntV(PickOf(kBound)));
        }
    }

    // A real column, constant or parameter; with `any` false a column.
    Expr RealLeaf(bool any = true) {
        static const struct {
            const char *sql;
            double value;
        } kConstants[] = {{"0.0", 0.0},       {"0.1", 0.1},   {"-1.5", -1.5}, {"2.5", 2.5},
                          {"1.0E300", 1e300}, {"0.25", 0.25}, {"5.0", 5.0}};
        static const double kBound[] = {0.0, -0.5, 0.1, 7.0, -1e300};
        switch (any ? Pick(4) : Pick(2)) {
            case 0:
                return ColumnRef("amount", Type::Real);
            case 1:
                return ColumnRef("rate", Type::Real);
            case 2: {
                const auto &c = PickOf(kConstants);
                return Constant(c.sql, RealV(c.value));
            }
            default:
                if (!parameters_) return Constant("0.5", RealV(0.5));
                return Parameter(RealV(PickOf(kBound)));
        }
    }

    // An integer as the text of CHAR(n) (padded with blanks) or VARCHAR(n); longer than n
    // fails, and the evaluator does not judge it.
    Expr Cast() {
        const Expr a = IntLeaf(false);
        // In a condition a failure's evaluation order is the side's own (see Statement).
        const int n = divisors_ ? PickOf({3, 6, 11}) : 11;
        const bool fixed = Pick(2) == 0;
        const Eval ea = a.eval;
        return {"CAST(" + a.sql + (fixed ? " AS CHAR(" : " AS VARCHAR(") + std::to_string(n) + "))",
                Type::Text, [ea, n, fixed](const Row &r) -> std::optional<ModelValue> {
                    const auto x = ea(r);
                    if (!x) return std::nullopt;
                    std::string t = std::to_string(x->i);
                    if (static_cast<int>(t.size()) > n) return std::nullopt;
                    if (fixed) t.resize(static_cast<size_t>(n), ' ');
                    return TextV(t);
                }};
    }

    Expr TextLeaf() {
        if (Pick(8) == 0) return Cast();
        static const struct {
            const char *sql;
            const char *value;
        } kConstants[] = {{"'a'", "a"},        {"'A'", "A"},     {"'a  '", "a  "},
                          {"''", ""},          {"' a'", " a"},   {"'ab'", "ab"},
                          {"'aB'", "aB"},      {"'b'", "b"},     {"'B'", "B"},
                          {"'a b'", "a b"},    {"'R05'", "R05"}, {"C'\\xe9t\\xe9'", "\xe9t\xe9"},
                          {"C'\\xc9'", "\xc9"}};
        static const char *const kBound[] = {"a", "a   ", "", "ab", "B", " a", "R03"};
        switch (Pick(5)) {
            case 0:
            case 1:
                return ColumnRef("name", Type::Text);
            case 2:
                return ColumnRef("code", Type::Text);
            case 3: {
                const auto &c = PickOf(kConstants);
                return Constant(c.sql, TextV(c.value));
            }
            default:
                if (!parameters_) return Constant("'b '", TextV("b "));
                return Parameter(TextV(PickOf(kBound)));
        }
    }

    Expr DateLeaf() {
        static const int kDays[] = {738000, 738001, 738002, 738004, 1, 3652059};
        if (Pick(3) == 0) {
            // A day moved by an interval; day numbers wrap at 32 bits.
            static const int64_t kIntervals[] = {1, 738001, 2147483647};
            const int64_t n = PickOf(kIntervals);
            const bool plus = Pick(2) == 0;
            return {"(\"day\" " + std::string(plus ? "+" : "-") + " INTERVAL '" +
                        std::to_string(n) + "' DAY)",
                    Type::Date, [n, plus](const Row &r) -> std::optional<ModelValue> {
                        return IntV(Wrap32(plus ? int64_t{r.day} + n : int64_t{r.day} - n),
                                    Type::Date);
                    }};
        }
        if (Pick(2) == 0) return ColumnRef("day", Type::Date);
        const int day = PickOf(kDays);
        if (parameters_ && Pick(3) == 0) {
            // A day number bound as an integer.
            return Parameter(IntV(day, Type::Date));
        }
        int y = 0, m = 0, d = 0;
        num_to_date(day, &y, &m, &d);
        char sql[32];
        std::snprintf(sql, sizeof sql, "DATE '%04d-%02d-%02d'", y, m, d);
        return Constant(sql, IntV(day, Type::Date));
    }

    Expr StampLeaf() {
        // A timestamp constant is read in the process's zone: the evaluator does not judge it.
        static const char *const kConstants[] = {"TIMESTAMP '1970-01-12 13:46:40'",
                                                 "TIMESTAMP '1970-01-01 00:00:00'",
                                                 "TIMESTAMP '2038-01-19 03:14:07'"};
        if (Pick(3) == 0) {
            // A time moved by an interval, in 64 bits.
            static const int64_t kIntervals[] = {1, 86400, 2147483647};
            const int64_t n = PickOf(kIntervals);
            const bool plus = Pick(2) == 0;
            return {"(stamp " + std::string(plus ? "+" : "-") + " INTERVAL '" + std::to_string(n) +
                        "' SECOND)",
                    Type::Stamp, [n, plus](const Row &r) -> std::optional<ModelValue> {
                        return IntV(plus ? int64_t{r.stamp} + n : int64_t{r.stamp} - n,
                                    Type::Stamp);
                    }};
        }
        if (Pick(2) == 0) return ColumnRef("stamp", Type::Stamp);
        if (parameters_ && Pick(3) == 0) {
            // Seconds since 1970 bound as an integer.
            return Parameter(IntV(PickOf({0, 1000000, -1, 2147483647}), Type::Stamp));
        }
        return {PickOf(kConstants), Type::Stamp,
                [](const Row &) -> std::optional<ModelValue> { return std::nullopt; }};
    }

    Expr RawLeaf() {
        static const struct {
            const char *sql;
            const char *bytes;
            size_t length;
        } kConstants[] = {
            {"X'01020304'", "\x01\x02\x03\x04", 4},       {"X'01'", "\x01", 1},
            {"X'0102030400'", "\x01\x02\x03\x04\x00", 5}, {"X'FFFFFFFF'", "\xff\xff\xff\xff", 4},
            {"X'00000000'", "\x00\x00\x00\x00", 4},       {"X'80'", "\x80", 1}};
        if (Pick(2) == 0) return ColumnRef("bytes", Type::Raw);
        const auto &c = PickOf(kConstants);
        ModelValue v;
        v.type = Type::Raw;
        v.s.assign(c.bytes, c.length);
        if (Pick(2) == 0 || !parameters_) return Constant(c.sql, v);
        return Parameter(v);
    }

    // Operand, with `closed` without parameters: the partner of an open operand must give the
    // type.
    Expr Operand(Type type, int depth, bool closed) {
        const bool saved = parameters_;
        if (closed) parameters_ = false;
        Expr e = Operand(type, depth);
        parameters_ = saved;
        return e;
    }

    // A value expression of `type`, at most `depth` operators deep.
    Expr Operand(Type type, int depth) {
        const bool leaf = depth == 0 || Pick(3) == 0;
        switch (type) {
            case Type::Int:
                return leaf ? IntLeaf() : IntOperation(depth);
            case Type::Real:
                return leaf ? RealLeaf() : RealOperation(depth);
            case Type::Text:
                return leaf ? TextLeaf() : TextOperation(depth);
            case Type::Date:
                return DateLeaf();
            case Type::Stamp:
                return StampLeaf();
            default:
                return leaf ? RawLeaf() : RawOperation(depth);
        }
    }

    // SUBSTRING of raw bytes (by bytes, an empty value out of range) and their concatenation.
    Expr RawOperation(int depth) {
        const Expr a = Operand(Type::Raw, depth - 1);
        const Eval ea = a.eval;
        if (Pick(2) == 0) {
            static const int kStarts[] = {-1, 0, 1, 2, 4, 5};
            static const int kLengths[] = {0, 1, 2, 5};
            const int start = PickOf(kStarts), length = PickOf(kLengths);
            return {"SUBSTRING(" + a.sql + " FROM " + std::to_string(start) + " FOR " +
                        std::to_string(length) + ")",
                    Type::Raw,
                    [ea, start, length](const Row &r) -> std::optional<ModelValue> {
                        auto x = ea(r);
                        if (!x) return std::nullopt;
                        x->s = Substring(x->s, start, length);
                        return x;
                    },
                    a.open};
        }
        const Expr b = Operand(Type::Raw, depth - 1, a.open);
        const Eval eb = b.eval;
        return {"(" + a.sql + " || " + b.sql + ")", Type::Raw,
                [ea, eb](const Row &r) -> std::optional<ModelValue> {
                    auto x = ea(r);
                    const auto y = eb(r);
                    if (!x || !y) return std::nullopt;
                    x->s += y->s;
                    return x;
                }};
    }

    // +, -, * of integers (wrapping at 32 bits) and the remainder by a constant.
    Expr IntOperation(int depth) {
        const Expr a = Operand(Type::Int, depth - 1);
        const int op = Pick(4);
        if (op == 3) {
            // The remainder by a constant (the smallest INTEGER by -1 gives 0) or by a column,
            // which may be 0: the statement then fails, and the evaluator does not judge it.
            static const int64_t kDivisors[] = {2, 3, -3, 7, 100, -1};
            const Expr d = divisors_ && Pick(3) == 0 ? IntLeaf(false) : [&] {
                const int64_t v = PickOf(kDivisors);
                return Constant(std::to_string(v), IntV(v));
            }();
            const Eval ea = a.eval, ed = d.eval;
            return {"(" + a.sql + " \\ " + d.sql + ")", Type::Int,
                    [ea, ed](const Row &r) -> std::optional<ModelValue> {
                        const auto x = ea(r), y = ed(r);
                        if (!x || !y || y->i == 0) return std::nullopt;
                        if (y->i == -1) return IntV(0);
                        return IntV(static_cast<int32_t>(x->i) % static_cast<int32_t>(y->i));
                    },
                    a.open};
        }
        const Expr b = Operand(Type::Int, depth - 1, a.open);
        static const char *const kOps[] = {" + ", " - ", " * "};
        const Eval ea = a.eval, eb = b.eval;
        return {"(" + a.sql + kOps[op] + b.sql + ")", Type::Int,
                [ea, eb, op](const Row &r) -> std::optional<ModelValue> {
                    const auto x = ea(r), y = eb(r);
                    if (!x || !y) return std::nullopt;
                    const int64_t v = op == 0 ? x->i + y->i : op == 1 ? x->i - y->i : x->i * y->i;
                    return IntV(Wrap32(v));
                }};
    }

    // +, -, * with a REAL on either side, and / of numbers by a constant that is not 0.
    Expr RealOperation(int depth) {
        const int op = Pick(4);
        const auto number = [](const ModelValue &v) {
            return v.type == Type::Real ? v.r : static_cast<double>(v.i);
        };
        if (op == 3) {
            // Division by a constant or by a number column, which may be 0 (see above).
            const Expr a = Operand(Pick(2) == 0 ? Type::Int : Type::Real, depth - 1);
            static const char *const kDivisors[] = {"2", "4", "0.5", "-8"};
            const Expr d = divisors_ && Pick(3) == 0
                               ? (Pick(2) == 0 ? IntLeaf(false) : RealLeaf(false))
                               : [&] {
                                     const std::string c = PickOf(kDivisors);
                                     return Constant(c, RealV(std::stod(c)));
                                 }();
            const Eval ea = a.eval, ed = d.eval;
            return {"(" + a.sql + " / " + d.sql + ")", Type::Real,
                    [ea, ed, number](const Row &r) -> std::optional<ModelValue> {
                        const auto x = ea(r), y = ed(r);
                        if (!x || !y || number(*y) == 0) return std::nullopt;
                        return RealV(number(*x) / number(*y));
                    },
                    a.open};
        }
        const bool realLeft = Pick(2) == 0;
        const Expr a = Operand(realLeft ? Type::Real : Type::Int, depth - 1);
        const Expr b =
            Operand(realLeft && Pick(2) == 0 ? Type::Int : Type::Real, depth - 1, a.open);
        static const char *const kOps[] = {" + ", " - ", " * "};
        const Eval ea = a.eval, eb = b.eval;
        return {"(" + a.sql + kOps[op] + b.sql + ")", Type::Real,
                [ea, eb, op, number](const Row &r) -> std::optional<ModelValue> {
                    const auto x = ea(r), y = eb(r);
                    if (!x || !y) return std::nullopt;
                    const double p = number(*x), q = number(*y);
                    return RealV(op == 0 ? p + q : op == 1 ? p - q : p * q);
                }};
    }

    // TRIM, UPPER, LOWER, substrings in both forms and concatenation.
    Expr TextOperation(int depth) {
        const int kind = Pick(6);
        static const int kStarts[] = {-1, 0, 1, 2, 3, 11};
        static const int kLengths[] = {0, 1, 2, 5};
        const int start = PickOf(kStarts), length = PickOf(kLengths);
        // The short form of a substring, x(start; length), takes a column.
        const bool shortForm = (kind == 3 || kind == 4) && start >= 1 && Pick(2) == 0;
        const Expr a = shortForm ? ColumnRef(Pick(2) == 0 ? "name" : "code", Type::Text)
                                 : Operand(Type::Text, depth - 1);
        const Eval ea = a.eval;
        const auto over = [ea](std::function<std::string(const std::string &)> f) {
            return [ea, f](const Row &r) -> std::optional<ModelValue> {
                const auto x = ea(r);
                if (!x) return std::nullopt;
                return TextV(f(x->s));
            };
        };
        switch (kind) {
            case 0: {
                // TRIM of blanks or of 'a', from either end or both.
                static const char *const kSpecs[] = {"", "LEADING ", "TRAILING ", "BOTH "};
                const int spec = Pick(4);
                const char c = spec == 0 ? 0 : PickOf({'\0', ' ', 'a'});
                const std::string character = c == 0 ? "" : std::string("'") + c + "' ";
                const std::string sql = spec == 0 ? "TRIM(" + a.sql + ")"
                                                  : "TRIM(" + std::string(kSpecs[spec]) +
                                                        character + "FROM " + a.sql + ")";
                const bool leading = spec != 2, trailing = spec != 1;
                return {sql, Type::Text, over([c, leading, trailing](const std::string &t) {
                            return Trimmed(t, c, leading, trailing);
                        }),
                        a.open};
            }
            case 1:
            case 2: {
                const bool upper = kind == 1;
                return {std::string(upper ? "UPPER(" : "LOWER(") + a.sql + ")", Type::Text,
                        over([upper](std::string s) {
                            for (char &c : s) c = static_cast<char>(Fold(upper, c));
                            return s;
                        }),
                        a.open};
            }
            case 3:
            case 4: {
                const int s = start, n = length;
                const std::string sql =
                    shortForm ? a.sql + "(" + std::to_string(s) + "; " + std::to_string(n) + ")"
                              : "SUBSTRING(" + a.sql + " FROM " + (s < 0 ? "-" : "") +
                                    std::to_string(std::abs(s)) + " FOR " + std::to_string(n) + ")";
                return {sql, Type::Text,
                        over([s, n](const std::string &t) { return Substring(t, s, n); }), a.open};
            }
            default: {
                const Expr b = Operand(Type::Text, depth - 1, a.open);
                const Eval eb = b.eval;
                return {"(" + a.sql + " || " + b.sql + ")", Type::Text,
                        [ea, eb](const Row &r) -> std::optional<ModelValue> {
                            const auto x = ea(r), y = eb(r);
                            if (!x || !y) return std::nullopt;
                            return TextV(x->s + y->s);
                        }};
            }
        }
    }

    static const char *Operator(int k) {
        static const char *const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
        return kOps[k];
    }

    // The type of the other side of a comparison with a value of `type`.
    Type Partner(Type type) {
        if (Numeric(type)) return Pick(2) == 0 ? Type::Int : Type::Real;
        return type;
    }

    // A row value: its text, its elements' types and evaluations.
    struct RowValues {
        std::string sql;
        std::vector<Type> types;
        std::vector<Eval> evals;
        std::vector<bool> open;
    };

    // A row value of `n` elements; with `partner` one that compares with it.
    RowValues Rows(int n, const RowValues *partner) {
        RowValues v;
        for (int k = 0; k < n; ++k) {
            const Type t =
                partner != nullptr ? Partner(partner->types[static_cast<size_t>(k)]) : PickType();
            const Expr e =
                Operand(t, 1, partner != nullptr && partner->open[static_cast<size_t>(k)]);
            v.sql += (k > 0 ? ", " : "{") + e.sql;
            v.types.push_back(t);
            v.evals.push_back(e.eval);
            v.open.push_back(e.open);
        }
        v.sql += "}";
        return v;
    }

    // The order of two row values: the first pair that is not equal decides.
    static std::optional<int> RowOrder(const RowValues &a, const RowValues &b, const Row &r) {
        for (size_t k = 0; k < a.evals.size(); ++k) {
            const auto x = a.evals[k](r), y = b.evals[k](r);
            if (!x || !y) return std::nullopt;
            const int o = Order(*x, *y);
            if (o != 0) return o;
        }
        return 0;
    }

    Cond Comparison() {
        const std::string op = Operator(Pick(6));
        if (Pick(5) == 0) {
            // Row values of two or three elements compare pair by pair.
            const RowValues left = Rows(2 + Pick(2), nullptr);
            const RowValues right = Rows(static_cast<int>(left.evals.size()), &left);
            return {left.sql + " " + op + " " + right.sql, [=](const Row &r) -> std::optional<int> {
                        const auto o = RowOrder(left, right, r);
                        if (!o) return std::nullopt;
                        return Holds(op, *o);
                    }};
        }
        const Type t = PickType();
        const Expr a = Operand(t, 2);
        const Expr b = Operand(Partner(t), 2, a.open);
        const Eval ea = a.eval, eb = b.eval;
        return {a.sql + " " + op + " " + b.sql, [=](const Row &r) -> std::optional<int> {
                    const auto p = ea(r), q = eb(r);
                    if (!p || !q) return std::nullopt;
                    return Holds(op, Order(*p, *q));
                }};
    }

    Cond Predicate() {
        const int kind = Pick(8);
        const Type t = PickType();
        if (kind == 0 && Pick(4) == 0) {
            // Row values between row values (BETWEEN orders the whole rows, INRANGE tests each
            // element against its own bounds).
            const bool negated = Pick(2) == 0, inRange = Pick(2) == 0;
            const bool saved = parameters_;
            parameters_ = false;
            const RowValues v = Rows(2 + Pick(2), nullptr);
            parameters_ = saved;
            const RowValues lo = Rows(static_cast<int>(v.evals.size()), &v);
            const RowValues hi = Rows(static_cast<int>(v.evals.size()), &v);
            const std::string word = inRange ? "INRANGE " : "BETWEEN ";
            return {v.sql + (negated ? " NOT " : " ") + word + lo.sql + " AND " + hi.sql,
                    [=](const Row &r) -> std::optional<int> {
                        bool in = true;
                        if (inRange) {
                            for (size_t k = 0; k < v.evals.size(); ++k) {
                                const auto x = v.evals[k](r), l = lo.evals[k](r),
                                           h = hi.evals[k](r);
                                if (!x || !l || !h) return std::nullopt;
                                in = in && Order(*x, *l) >= 0 && Order(*x, *h) <= 0;
                            }
                        } else {
                            const auto l = RowOrder(v, lo, r), h = RowOrder(v, hi, r);
                            if (!l || !h) return std::nullopt;
                            in = *l >= 0 && *h <= 0;
                        }
                        return in != negated ? kTrue : kFalse;
                    }};
        }
        if (kind == 0) {
            const bool negated = Pick(2) == 0;
            const Expr a = Operand(t, 2, true), lo = Operand(Partner(t), 1),
                       hi = Operand(Partner(t), 1);
            const Eval ea = a.eval, el = lo.eval, eh = hi.eval;
            const std::string word = Pick(4) == 0 ? "INRANGE " : "BETWEEN ";
            return {a.sql + (negated ? " NOT " : " ") + word + lo.sql + " AND " + hi.sql,
                    [=](const Row &r) -> std::optional<int> {
                        const auto v = ea(r), l = el(r), h = eh(r);
                        if (!v || !l || !h) return std::nullopt;
                        const bool in = Order(*v, *l) >= 0 && Order(*v, *h) <= 0;
                        return in != negated ? kTrue : kFalse;
                    }};
        }
        if (kind == 1) {
            const bool negated = Pick(2) == 0;
            const Expr a = Operand(t, 2, true);
            std::vector<Eval> members;
            std::string list;
            for (int k = 0, n = 1 + Pick(4); k < n; ++k) {
                const Expr m = Operand(Partner(t), 0);
                list += (k > 0 ? ", " : "") + m.sql;
                members.push_back(m.eval);
            }
            const Eval ea = a.eval;
            return {a.sql + (negated ? " NOT IN (" : " IN (") + list + ")",
                    [=](const Row &r) -> std::optional<int> {
                        const auto v = ea(r);
                        if (!v) return std::nullopt;
                        bool in = false;
                        for (const Eval &m : members) {
                            const auto x = m(r);
                            if (!x) return std::nullopt;
                            in = in || Order(*v, *x) == 0;
                        }
                        return in != negated ? kTrue : kFalse;
                    }};
        }
        if (kind == 2) {
            // No column of the table holds NULL.
            // The operand's type would be open with a parameter.
            const bool negated = Pick(2) == 0;
            const Expr a = Operand(t, 1, true);
            return {a.sql + (negated ? " IS NOT NULL" : " IS NULL"),
                    [negated, ea = a.eval](const Row &r) -> std::optional<int> {
                        if (!ea(r)) return std::nullopt;  // not judged, or failing
                        return negated ? kTrue : kFalse;
                    }};
        }
        return Comparison();
    }

  public:
    // A condition of at most `depth` levels of AND, OR and NOT.
    Cond Condition(int depth) {
        if (depth == 0 || Pick(3) == 0) return Predicate();
        const int kind = Pick(5);
        if (kind == 0) {
            const Cond c = Condition(depth - 1);
            const Truth e = c.eval;
            return {"NOT (" + c.sql + ")", [e](const Row &r) -> std::optional<int> {
                        const auto t = e(r);
                        if (!t) return std::nullopt;
                        return *t == kTrue ? kFalse : kTrue;
                    }};
        }
        const bool conjunction = kind <= 2;
        const Cond a = Condition(depth - 1), b = Condition(depth - 1);
        const Truth ea = a.eval, eb = b.eval;
        return {"(" + a.sql + (conjunction ? " AND " : " OR ") + b.sql + ")",
                [=](const Row &r) -> std::optional<int> {
                    const auto x = ea(r), y = eb(r);
                    if (!x || !y) return std::nullopt;
                    const bool v =
                        conjunction ? (*x == kTrue && *y == kTrue) : (*x == kTrue || *y == kTrue);
                    return v ? kTrue : kFalse;
                }};
    }

  private:
    std::mt19937 random_;
    std::vector<Param> params_;
    bool parameters_ = true;  // whether leaves may be parameters
    bool divisors_ = false;   // whether a column may divide
};

constexpr uint32_t kSeed = 20261212;
constexpr int kStatements = 400;

// `part` `count` times, each with its number from 1 where it holds "#".
std::string Repeated(int count, const std::string &part) {
    std::string out;
    for (int k = 1; k <= count; ++k) {
        std::string one = part;
        const size_t at = one.find('#');
        if (at != std::string::npos) one.replace(at, 1, std::to_string(k));
        out += one;
    }
    return out;
}

// Statements at edges the generator does not reach, with the rows they must give: a NaN bound
// as a REAL is NULL (no comparison with it holds); a text of 65,535 bytes is compared whole and
// one of 65,536 is refused when it is bound; long chains and deep nests of operators, which our
// driver or its database cannot take and the library then evaluates itself. Every one gives its
// rows both pushed down and not: none may fail at fetch.
std::vector<Generated> EdgeStatements() {
    const double nan = std::nan("");
    const auto make = [](std::string text, std::vector<std::pair<std::string, ModelValue>> parameters,
                         std::string expected) {
        Generated g;
        g.text = std::move(text);
        g.parameters = std::move(parameters);
        g.expected = std::move(expected);
        return g;
    };
    const std::string from = "SELECT code FROM tccom005 WHERE ";
    std::vector<Generated> all = {
        make(from + "amount <> :r ORDER BY code", {{"r", RealV(nan)}}, ""),
        make(from + "rate = :r OR amount < :r ORDER BY code", {{"r", RealV(nan)}}, ""),
        make(from + "NOT (amount >= :r) ORDER BY code", {{"r", RealV(nan)}}, ""),
        make(from + "amount = :r OR qty = 5 ORDER BY code", {{"r", RealV(nan)}}, "R05 R06"),
        make(from + "name = :t ORDER BY code", {{"t", TextV("a" + std::string(65534, ' '))}},
             "R01"),
        make(from + "name = :t ORDER BY code", {{"t", TextV("a" + std::string(65535, ' '))}},
             "bind 301: SQLState 22001: String data, right truncation"),
        make(from + "name = 'a" + std::string(65534, ' ') + "' ORDER BY code", {}, "R01"),
        make(from + "name = 'a" + std::string(65535, ' ') + "' ORDER BY code", {},
             "parse 302: SQLState 22001: String data, right truncation (error 302)"),
        make(from + "qty" + Repeated(300, " + 1") + " > 305 ORDER BY code", {}, "R03 R09"),
        make(from + "qty <> 1" + Repeated(999, " AND qty <> # + 1") + " ORDER BY code", {},
             "R01 R02 R03 R04 R10"),
        make(from + Repeated(300, "qty = # OR (") + "qty = 301" + std::string(300, ')') +
                 " ORDER BY code",
             {}, "R05 R06 R07 R08 R09 R11"),
        make("SELECT code, qty" + Repeated(300, " + 1") + " u1 FROM tccom005 ORDER BY code", {},
             "R01 R02 R03 R04 R05 R06 R07 R08 R09 R10 R11"),
    };
    // Chains of additions whose SQL in our driver's database nests deeper than its parser takes
    // (each 32-bit addition is several parentheses deep), in a condition and a select item; a
    // right-nested sum just within what the library hands to the driver; folds of folds.
    for (int terms : {16, 18, 20, 50, 150}) {
        const std::string sum = "qty" + Repeated(terms - 1, " + 1");
        all.push_back(make(from + sum + " > " + std::to_string(terms + 1) + " ORDER BY code", {},
                           "R03 R05 R06 R08 R09"));
        all.push_back(make("SELECT code, " + sum + " u1 FROM tccom005 WHERE " + sum + " < " +
                               std::to_string(terms) + " ORDER BY code",
                           {}, "R01 R02 R04 R10"));
    }
    all.push_back(
        make(from + "qty < " + Repeated(8, "1 + (") + "1" + std::string(8, ')') + " ORDER BY code",
             {}, "R01 R02 R04 R05 R06 R07 R08 R09 R10 R11"));
    std::string folds = "name";
    for (int k = 0; k < 60; ++k) folds = (k % 2 == 0 ? "upper(" : "lower(") + folds + ")";
    all.push_back(make(from + folds + " = 'ab' ORDER BY code", {}, "R03 R04"));
    all.push_back(
        make("SELECT code, " + folds + " u1 FROM tccom005 WHERE " + folds + " = 'ab' ORDER BY code",
             {}, "R03 R04"));
    return all;
}

const std::vector<Generated> &Statements() {
    static const std::vector<Generated> statements = [] {
        std::vector<Generated> all;
        all.reserve(kStatements);
        Generator generator(kSeed);
        for (int k = 0; k < kStatements; ++k) all.push_back(generator.Statement());
        for (Generated &g : EdgeStatements()) all.push_back(std::move(g));
        return all;
    }();
    return statements;
}

// ------------------------------------------------------------------ running them

// What one statement gave: its output lines and, when its tree was built (a statement whose
// text ran before reuses its tree untraced), whether the library kept a filter, sort or
// projection of its own above the fetch.
struct Outcome {
    std::string rows;
    bool traced = false;
    bool kept = false;
};

// The code of each row, blank-separated; an output that is no row as it is.
std::string Codes(const std::string &rows) {
    std::istringstream in(rows);
    std::string codes;
    for (std::string line; std::getline(in, line);) {
        if (line == "end 110" || line == "end 111") continue;
        if (line.empty() || line[0] != '\'') return line;
        std::string code = line.substr(1, line.find('\'', 1) - 1);
        code.erase(code.find_last_not_of(' ') + 1);
        codes += (codes.empty() ? "" : " ") + code;
    }
    return codes;
}

// The output of a statement that failed as its failure alone, cut after the SQLSTATE: how many
// rows come before the failure depends on where each side evaluates, and our driver words its
// own diagnostics ("division by zero" where the library says "SQL: Division by zero").
std::string Worded(const std::string &rows) {
    std::istringstream in(rows);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("fetch ", 0) != 0 && line.rfind("exec ", 0) != 0) continue;
        const size_t state = line.find("SQLState ");
        return state == std::string::npos ? line : line.substr(0, line.find(':', state));
    }
    return rows;
}

class RandomPushDown : public HostE2E {
  protected:
    // Runs every statement in one program, pushed down or not; with `store` the program stores
    // the rows first. Each statement's output follows a line "[<n>]"; a line "~<n> kept" or
    // "~<n> pushed" says whether the library kept work of its own.
    std::vector<Outcome> Run(bool pushDown, bool store) {
        const ChildResult r = program([&] {
            if (!pushDown) setenv("ZDB_SQL_NO_PUSHDOWN", "1", 1);
            int session;
            if (store) {
                session = StoreRows("sql_host_e2e_pushdown_random", EdgeRows());
            } else {
                init_and_logon("sql_host_e2e_pushdown_random");
                session = zdb_start_session("s");
            }
            he_install(0);
            he_set_parse_mode(SQL_PARSE_MODE_10);
            int n = 0;
            for (const Generated &g : Statements()) {
                char out[8192];
                std::string trace;
                {
                    zdbtest::SqlTraceCapture capture("2");
                    const std::vector<he_value> values = g.Values();
                    he_query(g.text.c_str(), session, 1, values.data(),
                             static_cast<int>(values.size()), out, sizeof out);
                    trace = capture.Text();
                }
                std::printf("[%d]\n%s", n, out);
                // The optimised tree, or the tree as built when it is kept.
                size_t tree = trace.find("SQL execution tree after optimization:");
                if (tree == std::string::npos)
                    tree = trace.find("SQL execution tree before optimization:");
                static const std::regex own("\\[[0-9]+\\]SQLRS(Filter|Sort|Project)\\(");
                const bool kept =
                    tree != std::string::npos &&
                    std::regex_search(trace.begin() + static_cast<long>(tree), trace.end(), own);
                if (tree != std::string::npos) std::printf("~%d %s\n", n, kept ? "kept" : "pushed");
                ++n;
            }
            zdb_logoff();
        });
        expect_ok(r);
        std::vector<Outcome> outcomes;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            if (line.size() > 1 && line[0] == '[' && line.back() == ']') {
                outcomes.emplace_back();
            } else if (!outcomes.empty() && line[0] == '~') {
                outcomes.back().traced = true;
                outcomes.back().kept = line.find(" kept") != std::string::npos;
            } else if (!outcomes.empty()) {
                outcomes.back().rows += line + "\n";
            }
        }
        EXPECT_EQ(outcomes.size(), Statements().size()) << r.out << r.err;
        return outcomes;
    }

    // Both ways, against each other and against the evaluator.
    void Compare() {
        const std::vector<Outcome> pushed = Run(true, true), local = Run(false, false);
        ASSERT_EQ(pushed.size(), Statements().size());
        ASSERT_EQ(local.size(), Statements().size());
        int kept = 0, judged = 0, failed = 0;
        for (size_t k = 0; k < Statements().size(); ++k) {
            const Generated &g = Statements()[k];
            SCOPED_TRACE("statement " + std::to_string(k) + ": " + g.Described());
            EXPECT_EQ(Worded(pushed[k].rows), Worded(local[k].rows));
            if (g.expected) {
                ++judged;
                EXPECT_EQ(Codes(local[k].rows), *g.expected);
            }
            // Kept as built, the library does the work itself.
            EXPECT_TRUE(local[k].kept || !local[k].traced);
            if (pushed[k].kept) ++kept;
            if (Worded(local[k].rows) != local[k].rows) ++failed;
        }
        std::printf(
            "%zu statements, %d judged by the evaluator, %d failing, %d with work kept in "
            "the library when pushed\n",
            Statements().size(), judged, failed, kept);
    }
};

TEST_F(RandomPushDown, StatementsGiveTheSameRowsBothWaysAndTheRowsTheEvaluatorExpects) {
    Compare();
}

// Company 1 kept on two drivers, the second serving its reads, and company 2 on the first only:
// the same rows again, none twice and none of the other company.
TEST_F(RandomPushDown, TheSameRowsWithTheTableOnTwoDrivers) {
    tabledef("tccom005:001:informix1&informix2+\ntccom005:002:informix1\ntccom:*:informix1\n");
    Compare();
    // The statements went to the driver that serves the reads.
    EXPECT_FALSE(requests(2, "SQL_MESSAGE").empty());
    EXPECT_TRUE(requests(1, "SQL_MESSAGE").empty());
}

}  // namespace
