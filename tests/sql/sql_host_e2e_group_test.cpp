// Grouped statements through the exported SQL functions against our driver: GROUP BY, HAVING and
// the set functions give the same rows whether the library groups (ZDB_SQL_NO_PUSHDOWN=1 keeps
// the execution tree as built) or the optimiser hands the grouping to the driver; what the fetch
// carries to the driver when it does; and what a starred select list of a grouped query gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/al_user.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"
#include "zdb_tss.h"

using namespace sqlhost;

namespace {

// Company 1: names b, a, a, e, 0xE9 (e acute in Latin-1), f; qty 3, 1, 2, 4, 4, 4; cnt with the
// largest INTEGER on A1 so that a sum over it wraps (and qty + cnt, 3 + 2147483647, too).
// Company 2 has one row.
const std::vector<Row> &GroupRows() {
    static const std::vector<Row> rows = {
        {1, "A1", "b", 3, 2147483647, 1.5, 0.25f, 738001, 1000000, 0x01020304u, {1, 2, 3}},
        {1, "A2", "a", 1, 1, -2.25, 1.0f, 738003, 2000000, 0x00000000u, {4, 5, 6}},
        {1, "B1", "a", 2, 300, 4.0, 2.5f, 738002, 3000000, 0xff00ff00u, {7, 8, 9}},
        {1, "B2", "e", 4, 400, 0.5, 0.5f, 738005, 1500000, 0x0a0b0c0du, {-1, -2, -3}},
        {1, "C1", "\xe9", 4, 500, 10.0, 3.0f, 738004, 500000, 0x11111111u, {0, 0, 0}},
        {1, "C2", "f", 4, -7, 6.0, 6.0f, 738009, 9000000, 0x99999999u, {9, 9, 9}},
        {2, "Z9", "z", 1, 600, 6.0, 6.0f, 738009, 9000000, 0x99999999u, {9, 9, 9}},
    };
    return rows;
}

// The TSS text of a UTF-16 text, by the text layer's conversion.
std::string Tss(const std::u16string &text) {
    std::string utf16;
    for (char16_t c : text) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    unsigned char out[64] = {};
    const int n = TSSunicode_n2tssmbs_n(out, reinterpret_cast<const unsigned char *>(utf16.data()),
                                        sizeof out - 1, static_cast<int>(utf16.size()), 0);
    REQUIRE(n >= 0);
    return std::string(reinterpret_cast<const char *>(out), static_cast<size_t>(n));
}

// In the program: stores customers in tccom001 (company 1) with a name, a multi-language
// description in the one data language, English, a creation day and an amount: names "b", a
// Greek capital omega (beyond Latin-1), "a", "z"; descriptions "first", "second", "first", blank;
// days 738001, none (0), 738001, none; amounts 2.5, NaN, 2.5, NaN.
void StoreCustomers(int session) {
    char code[6], name[10], descr[10];
    int32_t created;
    double amount;
    zdb_column_desc d[5] = {};
    const struct {
        void *variable;
        uint16_t size;
        const char *column;
        uint8_t type;
    } bindings[] = {{code, 6, "tccom001.code", 6},
                    {name, 10, "tccom001.name", 6},
                    {descr, 10, "tccom001.descr", 6},
                    {&created, 4, "tccom001.created", 3},
                    {&amount, 8, "tccom001.amount", 5}};
    for (int i = 0; i < 5; ++i) {
        d[i].variable = bindings[i].variable;
        d[i].size = bindings[i].size;
        d[i].depth = 1;
        std::strcpy(d[i].column, bindings[i].column);
        d[i].type = bindings[i].type;
    }
    c_cursor *cursor = nullptr;
    REQUIRE(zdb_open(&cursor, "tccom001", 1, d, 5, session) == 0);
    int32_t argument = 0;
    REQUIRE(zdb_exec_table(cursor, C_TBL_CREATE_TABLE, &argument, 1) == 0);
    const std::string omega = Tss(u"\u03a9");
    const struct {
        const char *code;
        std::string name;
        const char *descr;
        int32_t created;
        double amount;
    } rows[] = {{"000001", "b", "first", 738001, 2.5},
                {"000002", omega, "second", 0, std::nan("")},
                {"000003", "a", "first", 738001, 2.5},
                {"000004", "z", "", 0, std::nan("")}};
    for (const auto &row : rows) {
        std::memset(code, ' ', sizeof code);
        std::memcpy(code, row.code, 6);
        std::memset(name, ' ', sizeof name);
        std::memcpy(name, row.name.data(), row.name.size());
        std::memset(descr, ' ', sizeof descr);
        std::memcpy(descr, row.descr, std::strlen(row.descr));
        created = row.created;
        amount = row.amount;
        REQUIRE(zdb_exec_row(cursor, 22, 0, 1) == 0);
    }
    REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
    REQUIRE(zdb_close(cursor) == 0);
}

struct Statement {
    const char *text;
    bool ansi;                 // parsed in the ansi mode
    const char *rows;          // the rows he_query writes, without the end line
    bool libraryOnly = false;  // the driver does not compute it: the library groups when pushed
};

const std::vector<Statement> &Corpus() {
    static const std::vector<Statement> corpus = {
        // An empty input without GROUP BY: one row in the ansi mode, none in the default mode
        // (its implicit HAVING COUNT(*) > 0).
        {"SELECT COUNT(*) u1, SUM(qty) u2, MIN(qty) u3, AVG(qty) u4 FROM tccom005 WHERE qty > 100",
         true, "0|NULL|NULL|NULL\n"},
        {"SELECT COUNT(*) u1, SUM(qty) u2, MIN(qty) u3, AVG(qty) u4 FROM tccom005 WHERE qty > 100",
         false, ""},
        {"SELECT name, COUNT(*) u1, SUM(qty) u2 FROM tccom005 WHERE qty > 100 GROUP BY name", true,
         ""},
        // COUNTs only add no such condition: one row of zeros in either mode.
        {"SELECT COUNT(*) u1 FROM tccom005 WHERE qty > 100", false, "0\n"},
        {"SELECT COUNT(*) u1, COUNT(qty) u2 FROM tccom005 WHERE qty > 100", true, "0|0\n"},
        {"SELECT COUNT(amount) u1, COUNT(*) u2 FROM tccom005 WHERE qty > 100", false, "0|0\n"},
        {"SELECT AVG(qty) u1 FROM tccom005 WHERE code IN ('A2', 'B1')", false, "1.5\n"},
        {"SELECT SUM(cnt) u1, COUNT(cnt) u2 FROM tccom005 WHERE code IN ('A1', 'A2')", false,
         "-2147483648|2\n"},
        // Texts compare as the library compares them: in the Latin-1 locale by their bytes.
        {"SELECT MAX(name) u1, MIN(name) u2 FROM tccom005 WHERE code > 'B'", false, "'\xe9'|'a'\n"},
        {"SELECT MAX(name) u1 FROM tccom005 WHERE code IN ('B2', 'C2')", false, "'f'\n"},
        {"SELECT name, COUNT(*) u1, SUM(qty) u2, MIN(amount) u3, MAX(amount) u4 FROM tccom005 "
         "GROUP BY name",
         false,
         "'a         '|2|3|-2.25|4\n'b         '|1|3|1.5|1.5\n'e         '|1|4|0.5|0.5\n"
         "'f         '|1|4|6|6\n'\xe9         '|1|4|10|10\n"},
        {"SELECT qty, COUNT(*) u1, AVG(amount) u2 FROM tccom005 GROUP BY qty ORDER BY qty DESC",
         false, "4|3|5.5\n3|1|1.5\n2|1|4\n1|1|-2.25\n"},
        {"SELECT qty, name, COUNT(*) u1 FROM tccom005 GROUP BY qty, name ORDER BY name DESC", false,
         "4|'\xe9         '|1\n4|'f         '|1\n4|'e         '|1\n3|'b         '|1\n"
         "1|'a         '|1\n2|'a         '|1\n"},
        {"SELECT name, COUNT(*) u1 FROM tccom005 GROUP BY name ORDER BY 2 DESC, name", false,
         "'a         '|2\n'b         '|1\n'e         '|1\n'f         '|1\n'\xe9         '|1\n"},
        {"SELECT _compnr, COUNT(*) u1, SUM(qty) u2 FROM tccom005 GROUP BY _compnr", false,
         "1|6|18\n"},
        {"SELECT name, COUNT(*) u1 FROM tccom005 GROUP BY name HAVING COUNT(*) > 1", false,
         "'a         '|2\n"},
        {"SELECT name, SUM(qty) u1 FROM tccom005 GROUP BY name HAVING name > 'b' AND SUM(qty) > 3",
         false, "'e         '|4\n'f         '|4\n'\xe9         '|4\n"},
        {"SELECT COUNT(*) u1 FROM tccom005 GROUP BY qty HAVING qty < 3", false, "1\n1\n"},
        {"SELECT SUM(qty * 2) u1, MAX(qty + cnt) u2 FROM tccom005 WHERE code < 'B'", false,
         "8|2\n"},
        // A sum of date differences (day 738000 is 2021-07-29): days 1 and 3. The driver sums
        // numbers only, so the grouping stays in the library.
        {"SELECT SUM(day - DATE '2021-07-29') u1 FROM tccom005 WHERE code < 'B'", false, "4\n",
         true},
    };
    return corpus;
}

// Statements over the customers of StoreCustomers, in the text layer's Unicode mode, where the
// omega is the four bytes 9B BC 87 A9: it sorts after the Latin letters.
const std::vector<Statement> &CustomerCorpus() {
    static const std::vector<Statement> corpus = {
        // A multi-language column by the text of the one data language.
        {"SELECT descr, COUNT(*) u1 FROM tccom001 GROUP BY descr", false,
         "'          '|1\n'first     '|2\n'second    '|1\n"},
        {"SELECT MAX(name) u1, MIN(name) u2 FROM tccom001", false, "'\x9B\xBC\x87\xA9'|'a'\n"},
        {"SELECT name, COUNT(*) u1 FROM tccom001 GROUP BY name ORDER BY name DESC", false,
         "'\x9B\xBC\x87\xA9      '|1\n'z         '|1\n'b         '|1\n'a         '|1\n"},
        // The amounts stored as NaN are NULL: their group comes after the data.
        {"SELECT amount, COUNT(*) u1, MIN(code) u2 FROM tccom001 GROUP BY amount", false,
         "2.5|2|'000001'\nNULL|2|'000002'\n"},
    };
    return corpus;
}

// The row sources of the optimised tree that are not the fetch, then "|" and the fetch's token
// string without the item type names.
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

class GroupE2E : public HostE2E {
  protected:
    // Runs `corpus` in a program, with the optimiser or without; per statement its rows without
    // the end line and its tree summary. With `store` the program stores the rows first (and the
    // customers, with `customers`).
    std::vector<StatementOutcome> RunCorpus(const std::vector<Statement> &corpus, bool pushDown,
                                            bool store, bool customers = false) {
        const StatementsRun run =
            RunStatements(pushDown, "sql_host_e2e_group", store ? &GroupRows() : nullptr,
                          corpus.size(), [&corpus, store, customers](size_t i, int session) {
                              const Statement &s = corpus[i];
                              if (i == 0 && customers) {
                                  // Multi-language texts in the base language, English.
                                  REQUIRE(set_data_language("eng") == 0);
                                  if (store) StoreCustomers(session);
                              }
                              he_set_parse_mode(s.ansi ? SQL_PARSE_MODE_10 : 0);
                              const auto [rows, trace] = TracedQuery(s.text, session);
                              return StatementOutcome{rows, Summary(trace)};
                          });
        return CorpusOutcomes(run, corpus.size());
    }

    // Runs `corpus` locally and pushed: both give each statement's rows; the local run groups in
    // the library, the pushed one in the driver unless the statement is for the library only.
    void ExpectTheSameGroups(const std::vector<Statement> &corpus, bool customers) {
        const std::vector<StatementOutcome> local = RunCorpus(corpus, false, true, customers);
        const std::vector<StatementOutcome> pushed = RunCorpus(corpus, true, false, customers);
        for (size_t i = 0; i < corpus.size(); ++i) {
            SCOPED_TRACE(corpus[i].text);
            EXPECT_EQ(local[i].rows, corpus[i].rows);
            EXPECT_EQ(pushed[i].rows, corpus[i].rows);
            // Kept in the library, the group reads the table as it is; pushed, the whole grouping
            // goes to the driver and only the clear/unref step stays (unless the driver cannot
            // compute it: then the fetch carries no grouping).
            EXPECT_NE(local[i].note.find("SQLRSGroup"), std::string::npos) << local[i].note;
            const bool inDriver = !corpus[i].libraryOnly;
            EXPECT_EQ(pushed[i].note.find("SQLRSGroup") == std::string::npos, inDriver)
                << pushed[i].note;
            const std::string tokens =
                pushed[i].note.substr(std::min(pushed[i].note.find('|'), pushed[i].note.size()));
            EXPECT_EQ(tokens.find("RSGroup ") != std::string::npos, inDriver) << pushed[i].note;
        }
    }
};

TEST_F(GroupE2E, TheSameGroupsWhetherTheDriverOrTheLibraryGroups) {
    ExpectTheSameGroups(Corpus(), false);
}

// In the text layer's Unicode mode: a text beyond Latin-1, one data language's text of a
// multi-language column, and a NULL group.
class GroupE2EUnicode : public GroupE2E {
  protected:
    void SetUp() override {
        GroupE2E::SetUp();
        khu.write("lib/tss_mbstore6.2", "UTF-T:0\n");
    }
};

TEST_F(GroupE2EUnicode, TheSameGroupsWhetherTheDriverOrTheLibraryGroups) {
    ExpectTheSameGroups(CustomerCorpus(), true);
}

// A starred select list in a grouped query: over a list of companies it answers as over the one
// company the statement runs for, and a star over a derived table delivers the grouped columns.
//
// tccom020 (code, qty) holds A1 3, A2 3, B1 7 in company 1 and Z9 1, A1 5 in company 2.
class StarredGroupE2E : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        DdTableDump t("tccom020");
        t.column("code", "tccode").column("qty", "tcint").key(1, {"code"});
        dd.write(t);
    }

    // Runs `texts` in one program for company 1, in the ansi mode or not, pushed or kept in the
    // library, storing the rows first in the test's first run; each text's lines without the end
    // line. A statement that stops the program fails the test (CorpusOutcomes).
    std::vector<StatementOutcome> Run(const std::vector<std::string> &texts, bool ansi,
                                      bool pushDown) {
        const bool store = !stored_;
        stored_ = true;
        const StatementsRun run = RunStatements(
            pushDown, "sql_host_e2e_starred", store ? &HostRows() : nullptr, texts.size(),
            [&](size_t i, int session) {
                if (i == 0 && store) {
                    StoreFields(session, "tccom020", 1,
                                {{{"code", "A1", 0}, {"qty", nullptr, 3}},
                                 {{"code", "A2", 0}, {"qty", nullptr, 3}},
                                 {{"code", "B1", 0}, {"qty", nullptr, 7}}});
                    StoreFields(session, "tccom020", 2,
                                {{{"code", "Z9", 0}, {"qty", nullptr, 1}},
                                 {{"code", "A1", 0}, {"qty", nullptr, 5}}});
                }
                he_set_parse_mode(ansi ? SQL_PARSE_MODE_10 : 0);
                std::vector<char> out(1 << 14);
                he_query(texts[i].c_str(), session, 1, nullptr, 0, out.data(), out.size());
                return StatementOutcome{out.data(), ""};
            });
        return CorpusOutcomes(run, texts.size());
    }

  private:
    bool stored_ = false;
};

// A query written with "{w}" where its WHERE clause goes: without one it reads company 1, the
// company the statement runs for; with "WHERE company_nr IN (1)" it must give the same, and with
// "WHERE company_nr IN (1, 2)" `both` (the same error when it fails).
struct StarredForm {
    const char *text;
    std::string one;
    std::string both;
};

std::string NotGrouping(const char *column) {
    return std::string("parse 302: SQLState 42I19: Column '") + column +
           "' is not a grouping column (error 302)\n";
}

TEST_F(StarredGroupE2E, OverACompanyListAsOverOneCompany) {
    const std::string compnr = NotGrouping("t.company_nr");
    const std::vector<StarredForm> forms = {
        // A set function beside the star: the query is grouped without grouping columns.
        {"SELECT MAX(code) m, * FROM tccom020 t {w}", compnr, compnr},
        {"SELECT *, MAX(qty) m FROM tccom020 t {w}", compnr, compnr},
        // A qualified star beside its grouping column, with and without HAVING.
        {"SELECT code, t.* FROM tccom020 t {w} GROUP BY code", compnr, compnr},
        {"SELECT code, t.* FROM tccom020 t {w} GROUP BY code HAVING COUNT(*) > 0", compnr, compnr},
        {"SELECT t.* FROM tccom020 t {w} HAVING COUNT(*) > 1", compnr, compnr},
        // The company number grouped, a column not.
        {"SELECT t.* FROM tccom020 t {w} GROUP BY code, company_nr ORDER BY code",
         NotGrouping("t.qty"), NotGrouping("t.qty")},
        {"SELECT COUNT(*) n FROM (SELECT MAX(qty) m, t.* FROM tccom020 t {w}) d", compnr, compnr},
        {"SELECT x.* FROM tccom020 t {w} GROUP BY code",
         "parse 302: SQLState 42I04: Unknown table 'x' (error 302)\n",
         "parse 302: SQLState 42I04: Unknown table 'x' (error 302)\n"},
        // A subquery of HAVING that names the grouped query's table as its own.
        {"SELECT code FROM tccom020 t {w} GROUP BY code HAVING EXISTS (SELECT t.* FROM tccom005 "
         "u)",
         "parse 302: SQLState 42I04: Unknown table 't' (error 302)\n",
         "parse 302: SQLState 42I04: Unknown table 't' (error 302)\n"},
        // Every column grouped: the rows, named as the table's columns.
        {"SELECT * FROM tccom020 {w} GROUP BY code, qty, company_nr ORDER BY 1, 3",
         "'A1    '|3|1\n'A2    '|3|1\n'B1    '|7|1\n",
         "'A1    '|3|1\n'A1    '|5|2\n'A2    '|3|1\n'B1    '|7|1\n'Z9    '|1|2\n"},
        {"SELECT DISTINCT COUNT(*) n, t.* FROM tccom020 t {w} GROUP BY qty, company_nr, code "
         "HAVING COUNT(*) > 0 ORDER BY 4, 2",
         "1|'A1    '|3|1\n1|'A2    '|3|1\n1|'B1    '|7|1\n",
         "1|'A1    '|3|1\n1|'A2    '|3|1\n1|'B1    '|7|1\n1|'A1    '|5|2\n1|'Z9    '|1|2\n"},
        {"SELECT COUNT(*) n FROM (SELECT t.* FROM tccom020 t {w} GROUP BY code, qty, company_nr) "
         "d",
         "3\n", "5\n"},
        {"SELECT * FROM tccom020 t {w} GROUP BY t.code, t.qty, t.company_nr UNION SELECT * FROM "
         "tccom020 t {w} GROUP BY code, qty, company_nr ORDER BY 2, 1",
         "'A1    '|3|1\n'A2    '|3|1\n'B1    '|7|1\n",
         "'Z9    '|1|2\n'A1    '|3|1\n'A2    '|3|1\n'A1    '|5|2\n'B1    '|7|1\n"},
    };
    const std::vector<std::string> clauses = {"", "WHERE company_nr IN (1)",
                                              "WHERE company_nr IN (1, 2)"};
    std::vector<std::string> texts;
    for (const StarredForm &f : forms) {
        for (const std::string &clause : clauses) {
            std::string text = f.text;
            for (size_t at; (at = text.find("{w}")) != std::string::npos;)
                text.replace(at, 3, clause);
            texts.push_back(text);
        }
    }
    for (bool pushDown : {true, false}) {
        const std::vector<StatementOutcome> o = Run(texts, true, pushDown);
        for (size_t i = 0; i < texts.size(); ++i) {
            const StarredForm &f = forms[i / clauses.size()];
            EXPECT_EQ(o[i].rows, i % clauses.size() == 2 ? f.both : f.one)
                << texts[i] << (pushDown ? " (pushed)" : " (in the library)");
        }
    }
}

// A star over a derived table of a grouped query delivers the grouping node's columns, whatever
// the order of the select list and of GROUP BY, in either parse mode.
TEST_F(StarredGroupE2E, AStarOverADerivedTableDeliversTheGroupedColumns) {
    const std::string rows = "'A1    '|3|7\n'A2    '|3|7\n'B1    '|7|7\n";
    const std::vector<std::string> texts = {
        "SELECT e.c c1, e.q q1, e.m m1 FROM (SELECT MAX(t.qty) m, d.* FROM (SELECT code c, qty q "
        "FROM tccom020) d, tccom020 t GROUP BY d.c, d.q) e ORDER BY 1",
        "SELECT e.c c1, e.q q1, e.m m1 FROM (SELECT MAX(t.qty) m, d.* FROM (SELECT code c, qty q "
        "FROM tccom020) d, tccom020 t GROUP BY d.q, d.c) e ORDER BY 1",
        "SELECT e.c c1, e.q q1, e.m m1 FROM (SELECT d.*, MAX(t.qty) m FROM (SELECT code c, qty q "
        "FROM tccom020) d, tccom020 t GROUP BY d.c, d.q) e ORDER BY 1",
    };
    for (bool ansi : {true, false}) {
        const std::vector<StatementOutcome> o = Run(texts, ansi, true);
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(o[i].rows, rows) << texts[i] << (ansi ? " (ansi)" : "");
    }
}

}  // namespace

namespace {

// A constant grouping key (a derived table's company number, a number, a negative number, a day,
// a text, a real number, a computed constant) groups as any key does, and the groups come in the
// order of their keys, in both parse modes: grouped by the driver, by the library, or with the
// work split between two drivers and the library; so does a constant sort key. The driver must
// never take such a key for the number of a result column.
class ConstantKeysE2E : public GroupE2E {
  protected:
    void SetUp() override {
        GroupE2E::SetUp();
        DdFixture dd(khu);
        dd.write(HostTable("tccom006"));
    }
};

TEST_F(ConstantKeysE2E, AConstantKeyGroupsAndOrdersAsAnyKeyInEveryPlacement) {
    struct Case {
        const char *text;
        bool ansi;
        const char *rows;
    };
    // Company 1 of HostRows: A1 "b" 3, A2 "a" -2, B1 "ab" 7, B2 "a" 5, C1 "" 0; the partners in
    // tccom006 by qty: three of A1, one of B1.
    const std::string byName =
        "'C1    '|'          '|1\n'A2    '|'a         '|1\n"
        "'B2    '|'a         '|1\n'B1    '|'ab        '|1\n"
        "'A1    '|'b         '|1\n";
    const char *byQty = "200|-2|1\n500|0|1\n100|3|1\n400|5|1\n300|7|1\n";
    const std::vector<Case> cases = {
        {"SELECT COUNT(*) u1 FROM (SELECT code, qty, _compnr FROM tccom005) t GROUP BY t.code, "
         "t._compnr",
         false, "1\n1\n1\n1\n1\n"},
        {"SELECT COUNT(*) u1 FROM (SELECT code, qty, company_nr FROM tccom005) t GROUP BY t.code, "
         "t.company_nr",
         true, "1\n1\n1\n1\n1\n"},
        // The groups in the order of their keys, not by the first column.
        {"SELECT t.code, t.name, COUNT(*) u1 FROM (SELECT code, name, _compnr FROM tccom005) t "
         "GROUP BY t._compnr, t.name, t.code",
         false, byName.c_str()},
        {"SELECT t.code, t.name, COUNT(*) u1 FROM (SELECT code, name, company_nr FROM tccom005) t "
         "GROUP BY t.company_nr, t.name, t.code",
         true, byName.c_str()},
        {"SELECT t.cnt, t.qty, COUNT(*) u1 FROM (SELECT qty, cnt, _compnr FROM tccom005) t "
         "GROUP BY t._compnr, t.qty, t.cnt",
         false, byQty},
        {"SELECT t.cnt, t.qty, COUNT(*) u1 FROM (SELECT qty, cnt, 1 k FROM tccom005) t "
         "GROUP BY t.k, t.qty, t.cnt",
         true, byQty},
        {"SELECT SUM(t.qty) u1 FROM (SELECT qty, name, 2 k FROM tccom005) t GROUP BY t.k, t.name",
         false, "0\n3\n7\n3\n"},
        {"SELECT t.k u1, MAX(t.code) u2 FROM (SELECT code, -1 k FROM tccom005) t GROUP BY t.k",
         true, "-1|'C1'\n"},
        {"SELECT COUNT(*) u1 FROM (SELECT name, DATE '2021-07-29' d FROM tccom005) t GROUP BY t.d, "
         "t.name",
         false, "1\n2\n1\n1\n"},
        {"SELECT COUNT(*) u1 FROM (SELECT name, 'k' k FROM tccom005) t GROUP BY t.k, t.name", true,
         "1\n2\n1\n1\n"},
        {"SELECT COUNT(*) u1 FROM (SELECT name, 1.5 k FROM tccom005) t GROUP BY t.k, t.name", true,
         "1\n2\n1\n1\n"},
        {"SELECT COUNT(*) u1 FROM (SELECT name, 2 + 3 k FROM tccom005) t GROUP BY t.k, t.name",
         false, "1\n2\n1\n1\n"},
        // A sort by a constant key, and by the groups' company number.
        {"SELECT t._compnr u1, t.code FROM (SELECT code, _compnr FROM tccom005) t ORDER BY 1, 2 "
         "DESC",
         false, "1|'C1    '\n1|'B2    '\n1|'B1    '\n1|'A2    '\n1|'A1    '\n"},
        {"SELECT t.company_nr u1, t.name, COUNT(*) u2 FROM (SELECT name, company_nr FROM tccom005) "
         "t GROUP BY t.company_nr, t.name ORDER BY 1, 3 DESC, 2",
         true, "1|'a         '|2\n1|'          '|1\n1|'ab        '|1\n1|'b         '|1\n"},
        // Over a join: across two drivers the join and the grouping stay in the library.
        {"SELECT COUNT(*) u1 FROM (SELECT a.code, a._compnr FROM tccom005 a, tccom006 b WHERE "
         "a.qty = b.qty) t GROUP BY t.code, t._compnr",
         false, "3\n1\n"},
        {"SELECT t.code, COUNT(*) u1 FROM (SELECT a.code, b.company_nr FROM tccom005 a, tccom006 b "
         "WHERE a.qty = b.qty) t GROUP BY t.company_nr, t.code",
         true, "'A1    '|3\n'B1    '|1\n"},
    };
    const Placements p =
        RunInEveryPlacement("sql_host_e2e_group_constant", "tccom006", HostRows(),
                            JoinPartnerRows(), cases.size(), [&cases](size_t i, int session) {
                                const Case &c = cases[i];
                                he_set_parse_mode(c.ansi ? SQL_PARSE_MODE_10 : 0);
                                const auto [rows, trace] = TracedQuery(c.text, session);
                                return StatementOutcome{rows, Summary(trace)};
                            });
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].text);
        const std::string rows = std::string(cases[i].rows) + "end 110\n";
        EXPECT_EQ(p.one[i].rows, rows) << "one driver";
        EXPECT_EQ(p.library[i].rows, rows) << "in the library";
        EXPECT_EQ(p.two[i].rows, rows) << "two drivers";
        // On one driver the grouping and the sort are the driver's.
        EXPECT_EQ(p.one[i].note.substr(0, p.one[i].note.find('|')), "SQLRSClearUnref ")
            << p.one[i].note;
    }
}

}  // namespace
