// The installation of the host-program tests: our driver serves the table tccom005, whose rows
// a program stores with zdb_exec_row in companies 1 and 2 before it runs SQL text against them.
//
// tccom005: code (text 6, key 1), name (text 10), qty (int), cnt (long), amount (double), rate
// (float), day (date), stamp (utc time), bytes (4 raw bytes), nums (3 longs); key 2 is {name,
// code}.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dbclient/c_commands.h"
#include "sql/sql_host_e2e_program.h"
#include "support/driver_installation.h"
#include "support/sql_trace_capture.h"
#include "zdb_api.h"
#include "zdb_dd.h"

namespace sqlhost {

using namespace zdbtest;

// The table's dictionary; `name` gives a table of the same columns and keys under another name.
inline DdTableDump HostTable(const char *name = "tccom005") {
    DdTableDump t(name);
    t.column("code", "tccode")
        .column("name", "tcname")
        .column("qty", "tcint")
        .column("cnt", "tclong")
        .column("amount", "tcamnt")
        .column("rate", "tcrate")
        .column("day", "tcdate")
        .column("stamp", "tcutc")
        .column("bytes", "tcraw")
        .column("nums", "tclong")
        .depth(3)
        .key(1, {"code"})
        .key(2, {"name", "code"});
    return t;
}

// One stored row.
struct Row {
    int company;
    const char *code;
    const char *name;
    int32_t qty;
    int32_t cnt;
    double amount;
    float rate;
    int32_t day;    // day number
    int32_t stamp;  // seconds since 1970 (UTC)
    uint32_t raw;   // the four bytes, big-endian
    int32_t nums[3];
};

// A generated row of company 1 (the `i`-th of its set) whose other columns follow from qty and
// cnt: amount qty * 1.5, day 738001 + qty, stamp cnt, nums {qty, cnt, i}.
inline Row GeneratedRow(const char *code, const char *name, int32_t qty, int32_t cnt, int32_t i) {
    return Row{1,    code,         name, qty,         cnt,          qty * 1.5,
               1.0f, 738001 + qty, cnt,  0x01020304u, {qty, cnt, i}};
}

// Five rows in company 1 (names "b", "a", "ab", "a" and blank, so that texts with trailing
// blanks sort by their words) and one in company 2.
inline const std::vector<Row> &HostRows() {
    static const std::vector<Row> rows = {
        {1, "A1", "b", 3, 100, 1.5, 0.25f, 738001, 1000000, 0x01020304u, {1, 2, 3}},
        {1, "A2", "a", -2, 200, -2.25, 1.0f, 738003, 2000000, 0x00000000u, {4, 5, 6}},
        {1, "B1", "ab", 7, 300, 4.0, 2.5f, 738002, 3000000, 0xff00ff00u, {7, 8, 9}},
        {1, "B2", "a", 5, 400, 0.5, 0.5f, 738005, 1500000, 0x0a0b0c0du, {-1, -2, -3}},
        {1, "C1", "", 0, 500, 10.0, 3.0f, 738004, 500000, 0x11111111u, {0, 0, 0}},
        {2, "Z9", "z", 1, 600, 6.0, 6.0f, 738009, 9000000, 0x99999999u, {9, 9, 9}},
    };
    return rows;
}

// In the program: stores `rows` in `table` (a table of HostTable's columns) in `session`,
// creating the table in companies 1 and 2 and in every other company of the rows first, and
// commits.
inline void StoreTableRows(int session, const char *table, const std::vector<Row> &rows) {
    const std::string prefix = std::string(table) + ".";
    dd_table *t = ddtable(table);
    REQUIRE(t != nullptr);
    std::vector<unsigned char> row(t->default_row, t->default_row + t->internal_length);
    row.resize(static_cast<size_t>(t->internal_length) + 2, 0);
    c_cursor *cursor = nullptr;
    REQUIRE(zdb_open(&cursor, table, 1, row.data(), 0, session) == 0);
    std::vector<int> companies = {1, 2};
    for (const Row &r : rows)
        if (std::find(companies.begin(), companies.end(), r.company) == companies.end())
            companies.push_back(r.company);
    for (int company : companies) {
        int32_t argument = 0;
        REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, company) == 0);
    }
    auto at = [&](const char *column, int element = 0) {
        const dd_column *c = ddcolumn((prefix + column).c_str());
        REQUIRE(c != nullptr);
        return row.data() + c->offset + element * (c->size / c->depth);
    };
    auto width = [&](const char *column) {
        const dd_column *c = ddcolumn((prefix + column).c_str());
        return static_cast<int>(c->size / c->depth);
    };
    auto integer = [&](const char *column, uint32_t v, int element = 0) {
        const int n = width(column);
        unsigned char *p = at(column, element);
        for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v >> (8 * (n - 1 - i)));
    };
    auto text = [&](const char *column, const char *v) {
        std::memset(at(column), ' ', static_cast<size_t>(width(column)));
        std::memcpy(at(column), v, std::strlen(v));
    };
    for (const Row &r : rows) {
        text("code", r.code);
        text("name", r.name);
        integer("qty", static_cast<uint32_t>(r.qty));
        integer("cnt", static_cast<uint32_t>(r.cnt));
        std::memcpy(at("amount"), &r.amount, sizeof r.amount);
        if (width("rate") == 4) {
            std::memcpy(at("rate"), &r.rate, sizeof r.rate);
        } else {
            const double rate = r.rate;
            std::memcpy(at("rate"), &rate, sizeof rate);
        }
        integer("day", static_cast<uint32_t>(r.day));
        integer("stamp", static_cast<uint32_t>(r.stamp));
        integer("bytes", r.raw);
        for (int e = 0; e < 3; ++e) integer("nums", static_cast<uint32_t>(r.nums[e]), e);
        REQUIRE(zdb_exec_row(cursor, 22, 0, r.company) == 0);
    }
    REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
    REQUIRE(zdb_close(cursor) == 0);
}

// In the program: logs on, starts a session and stores `rows` in tccom005 (tables created in
// companies 1 and 2 and in every other company of the rows). Returns the session id.
inline int StoreRows(const char *program, const std::vector<Row> &rows) {
    init_and_logon(program);
    const int session = zdb_start_session("s");
    StoreTableRows(session, "tccom005", rows);
    return session;
}

// StoreRows with HostRows.
inline int StoreHostRows(const char *program) {
    return StoreRows(program, HostRows());
}

// Values for he_query: an integer (host type 3), a text of at most `length` bytes (6), a double
// (5) and `length` raw bytes (15).
inline he_value Int(const char *name, int32_t v) {
    return he_value{name, 3, 4, v, 0, nullptr};
}
inline he_value Text(const char *name, const char *v, int length = 20) {
    return he_value{name, 6, length, 0, 0, v};
}
inline he_value Real(const char *name, double v) {
    return he_value{name, 5, 8, 0, v, nullptr};
}
inline he_value Raw(const char *name, const char *v, int length) {
    return he_value{name, 15, length, 0, 0, v};
}

// One field of a row: column name -> text (texts, padded with blanks) or number (numbers,
// stored big-endian in the column's size).
struct Field {
    const char *column;
    const char *text;
    int64_t number;
};

// In the program: stores `rows` in `table` of `company` (created first) in `session` and commits;
// a table, column or call that fails ends the program (REQUIRE).
inline void StoreFields(int session, const char *table, int company,
                        const std::vector<std::vector<Field>> &rows) {
    dd_table *t = ddtable(table);
    REQUIRE(t != nullptr);
    std::vector<unsigned char> row(t->default_row, t->default_row + t->internal_length);
    row.resize(static_cast<size_t>(t->internal_length) + 2, 0);
    c_cursor *cursor = nullptr;
    REQUIRE(zdb_open(&cursor, table, company, row.data(), 0, session) == 0);
    int32_t argument = 0;
    REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, company) == 0);
    for (const std::vector<Field> &values : rows) {
        for (const Field &v : values) {
            const dd_column *c = ddcolumn((std::string(table) + "." + v.column).c_str());
            REQUIRE(c != nullptr);
            unsigned char *p = row.data() + c->offset;
            if (v.text != nullptr) {
                std::memset(p, ' ', c->size);
                std::memcpy(p, v.text, std::strlen(v.text));
            } else {
                for (int i = 0; i < c->size; ++i)
                    p[i] = static_cast<unsigned char>(static_cast<uint64_t>(v.number) >>
                                                      (8 * (c->size - 1 - i)));
            }
        }
        REQUIRE(zdb_exec_row(cursor, 22, 0, company) == 0);
    }
    REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
    REQUIRE(zdb_close(cursor) == 0);
}

// The partners of HostRows by qty, for tccom006: three of A1 (qty 3), one of B1 (qty 7), one
// that matches nothing (qty 9).
inline const std::vector<Row> &JoinPartnerRows() {
    static const std::vector<Row> rows = {
        {1, "X1", "b", 3, 10, 1.0, 1.0f, 738001, 1, 0x01u, {1, 1, 1}},
        {1, "X2", "z", 3, 20, 2.0, 2.0f, 738002, 2, 0x02u, {2, 2, 2}},
        {1, "X3", "a", 3, 30, 3.0, 3.0f, 738003, 3, 0x03u, {3, 3, 3}},
        {1, "X4", "ab", 7, 40, 4.0, 4.0f, 738004, 4, 0x04u, {4, 4, 4}},
        {1, "X5", "q", 9, 50, 5.0, 5.0f, 738005, 5, 0x05u, {5, 5, 5}},
    };
    return rows;
}

// The partners of the tccom006 rows by name, for tccom007.
inline const std::vector<Row> &JoinThirdRows() {
    static const std::vector<Row> rows = {
        {1, "T1", "z", 1, 1, 1.0, 1.0f, 738001, 1, 0x01u, {7, 7, 7}},
        {1, "T2", "ab", 2, 2, 2.0, 2.0f, 738002, 2, 0x02u, {8, 8, 8}},
    };
    return rows;
}

// What one statement of a run gave: the lines he_query wrote (each ending in a newline) and a
// one-line note on it (a summary of its execution tree, or empty).
struct StatementOutcome {
    std::string rows;
    std::string note;
};

// A program's run of a statement list: the program's own result and, per statement, its
// StatementOutcome as read back from the program's output.
struct StatementsRun {
    ChildResult child;
    std::vector<StatementOutcome> outcomes;
};

// Reads back what RunStatements' program wrote: per statement a line "[<n>]", its rows, then a
// line "~<n> <note>". Text before the first "[<n>]" is dropped.
inline std::vector<StatementOutcome> ParseOutcomes(const std::string &out) {
    std::vector<StatementOutcome> outcomes;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.size() > 1 && line[0] == '[' && line.back() == ']')
            outcomes.emplace_back();
        else if (!outcomes.empty() && !line.empty() && line[0] == '~')
            outcomes.back().note = line.substr(line.find(' ') + 1);
        else if (!outcomes.empty())
            outcomes.back().rows += line + "\n";
    }
    return outcomes;
}

// In the program: runs `text` with `values` for its markers in `session` for company 1
// (he_query) under a trace of flag "2"; gives what he_query wrote and the trace.
inline std::pair<std::string, std::string> TracedQuery(const std::string &text, int session,
                                                       const std::vector<he_value> &values = {}) {
    std::vector<char> out(1 << 16);
    zdbtest::SqlTraceCapture capture("2");
    he_query(text.c_str(), session, 1, values.data(), static_cast<int>(values.size()), out.data(),
             out.size());
    return {out.data(), capture.Text()};
}

// The token string of the fetch that ran, from a trace of flag "2": the one after the optimiser
// when it ran, else the first; empty when the trace has none.
inline std::string RunningTokenString(const std::string &trace) {
    size_t from = trace.find("SQL execution tree after optimization:");
    if (from == std::string::npos) from = 0;
    const size_t at = trace.find("TokenString: \"", from);
    if (at == std::string::npos) return "";
    return trace.substr(at + 14, trace.find('"', at + 14) - at - 14);
}

// The execution tree in a trace of flag "2": from the tree after optimisation when the optimiser
// ran, else from the tree as built, to the end of the trace; empty when the trace has neither.
inline std::string TraceTree(const std::string &trace) {
    size_t at = trace.find("SQL execution tree after optimization:");
    if (at == std::string::npos) at = trace.find("SQL execution tree before optimization:");
    return at == std::string::npos ? "" : trace.substr(at);
}

// The row sources of a printed execution tree without the fetches, in print order, then the
// number of fetches: "SQLRSClearUnref SQLRSProject 1 fetch", "... 2 fetches".
inline std::string RowSourcesAndFetchCount(const std::string &tree) {
    std::string out;
    int fetches = 0;
    static const std::regex node("\\[[0-9]+\\](SQLRS[A-Za-z]+) ?\\(");
    for (std::sregex_iterator i(tree.begin(), tree.end(), node), end; i != end; ++i) {
        if ((*i)[1] == "SQLRSNetFetch")
            ++fetches;
        else
            out += (*i)[1].str() + " ";
    }
    return out + std::to_string(fetches) + (fetches == 1 ? " fetch" : " fetches");
}

// The row sources of the optimised tree and the token string of every fetch in it, in tree
// order: "SQLRSJoin SQLRSNetFetch{RSTable 8 'tccom005' ...} ...".
inline std::string TreeShape(const std::string &trace) {
    const size_t at = trace.find("SQL execution tree after optimization:");
    if (at == std::string::npos) return "<no tree>";
    const std::string tree = trace.substr(at);
    std::string out;
    static const std::regex node("\\[[0-9]+\\](SQLRS[A-Za-z]+)\\(|TokenString: \"([^\"]*)\"");
    for (std::sregex_iterator i(tree.begin(), tree.end(), node), end; i != end; ++i) {
        if ((*i)[1].matched) {
            out += (out.empty() ? "" : " ") + (*i)[1].str();
        } else {
            std::string text = (*i)[2].str();
            text = std::regex_replace(text, std::regex("SQLNWT(token|bs2|bs4|memory|double) "), "");
            text = std::regex_replace(text, std::regex("SQLNWT"), "");
            if (!text.empty() && text.back() == ' ') text.pop_back();
            out += "{" + text + "}";
        }
    }
    return out;
}

class HostE2E : public DriverInstallationTest {
  protected:
    // The outcomes of `run`, a run of `count` statements, without their "end ..." lines. A program
    // that failed, or gave another number of outcomes, fails the test; the list keeps `count`.
    static std::vector<StatementOutcome> CorpusOutcomes(const StatementsRun &run, size_t count) {
        const ChildResult &r = run.child;
        EXPECT_TRUE(r.exited && r.exit_code == 0) << r.err;
        std::vector<StatementOutcome> outcomes = run.outcomes;
        for (StatementOutcome &o : outcomes) {
            std::istringstream in(o.rows);
            o.rows.clear();
            for (std::string line; std::getline(in, line);)
                if (line.compare(0, 4, "end ") != 0) o.rows += line + "\n";
        }
        EXPECT_EQ(outcomes.size(), count) << r.out << r.err;
        outcomes.resize(count);
        return outcomes;
    }

    HostE2E() { check_leaks = true; }
    void SetUp() override {
        DriverInstallationTest::SetUp();
        DdFixture dd(khu);
        dd.write(HostTable());
    }

    // The seconds RunStatements waits for its program before it kills it (a hang, not a measure
    // of speed).
    int program_limit_s = 60;

    // Runs `count` statements in a program called `name`, with the optimiser pushing work into
    // the fetch (`pushDown`) or with ZDB_SQL_NO_PUSHDOWN=1 keeping the execution tree as built.
    // With `rows` the program stores them first (StoreRows); without, it logs on and starts a
    // session on what an earlier run stored. After he_install, `run(i, session)` runs statement i
    // in the program and gives its StatementOutcome (a note without a newline). Never fails itself:
    // the caller checks the program's result and the number of outcomes.
    StatementsRun RunStatements(bool pushDown, const char *name, const std::vector<Row> *rows,
                                size_t count,
                                const std::function<StatementOutcome(size_t, int)> &run) {
        StatementsRun result;
        const StartedChild started = start_program([&] {
            if (!pushDown) setenv("ZDB_SQL_NO_PUSHDOWN", "1", 1);
            int session;
            if (rows != nullptr) {
                session = StoreRows(name, *rows);
            } else {
                init_and_logon(name);
                session = zdb_start_session("s");
            }
            he_install(0);
            for (size_t i = 0; i < count; ++i) {
                const StatementOutcome o = run(i, session);
                std::printf("[%zu]\n%s~%zu %s\n", i, o.rows.c_str(), i, o.note.c_str());
            }
            zdb_logoff();
        });
        result.child = finish_child(started, program_limit_s);
        result.outcomes = ParseOutcomes(result.child.out);
        return result;
    }

    // What `count` statements gave in each of the three placements of their work: pushed with
    // every table on one driver, evaluated by the library (ZDB_SQL_NO_PUSHDOWN=1), and pushed with
    // table `second` on a second driver ("informix2"), so that work over it and another table is
    // split between the drivers and the library.
    struct Placements {
        std::vector<StatementOutcome> one, library, two;
    };

    // Runs the statements in the three placements, in programs called `name`, `run(i, session)`
    // running statement i as for RunStatements. The first program stores `rows` in tccom005 and
    // `secondRows` in `second` (a table of HostTable's columns whose dictionary the caller wrote)
    // on the one driver; the last stores `secondRows` again on the second driver, whose table
    // definition it writes. A program that fails, or gives another number of outcomes, fails the
    // test; each list keeps `count` entries.
    Placements RunInEveryPlacement(const char *name, const char *second,
                                   const std::vector<Row> &rows, const std::vector<Row> &secondRows,
                                   size_t count,
                                   const std::function<StatementOutcome(size_t, int)> &run) {
        const auto storing = [&](bool first, bool other) {
            return [&, first, other](size_t i, int session) {
                if (i == 0 && first) StoreTableRows(session, "tccom005", rows);
                if (i == 0 && other) StoreTableRows(session, second, secondRows);
                return run(i, session);
            };
        };
        const auto outcomes = [count](const StatementsRun &r) {
            expect_ok(r.child);
            EXPECT_EQ(r.outcomes.size(), count) << r.child.out << r.child.err;
            std::vector<StatementOutcome> o = r.outcomes;
            o.resize(count);
            return o;
        };
        Placements p;
        p.one = outcomes(RunStatements(true, name, nullptr, count, storing(true, true)));
        p.library = outcomes(RunStatements(false, name, nullptr, count, storing(false, false)));
        tabledef(std::string(second) + ":*:informix2\ntccom:*:informix1\n");
        p.two = outcomes(RunStatements(true, name, nullptr, count, storing(false, true)));
        return p;
    }
};

}  // namespace sqlhost
