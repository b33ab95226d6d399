// ENUM_DESCRIPTION and TEXT_CONTENT through the exported SQL functions against our driver: the
// same rows whether the library evaluates them (ZDB_SQL_NO_PUSHDOWN=1) or the driver does (a
// text content read from the driver's own "zttxt010"); and CAST's edge cases in the library.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;

namespace {

// tccom007: code, a text number, an enumeration with texts in languages 2 and 3. zttxt010: the
// lines of the texts (number, language, sequence, line).
void WriteDumps(const KhuRoot &khu) {
    DdFixture dd(khu);
    DdDomainDump tx("tx");
    tx.domain("txtext", "u")
        .domain("txlang", "s", 1)
        .domain("txstat", "e23")
        .constant(1, "open", {"Open", "Offen"})
        .constant(2, "closed", {"Closed", "Zu"});
    dd.write(tx);
    DdTableDump t("tccom007");
    t.column("code", "tccode").column("tnum", "txtext").column("st", "txstat").key(1, {"code"});
    dd.write(t);
    DdTableDump texts("zttxt010");
    texts.column("ctxt", "txtext")
        .column("clan", "txlang")
        .column("seqe", "tcint")
        .column("text", "tcname")
        .key(1, {"ctxt", "clan", "seqe"});
    dd.write(texts);
}

void StoreRows(int session) {
    StoreFields(session, "tccom007", 1,
                {{{"code", "A", 0}, {"tnum", nullptr, 10}, {"st", nullptr, 1}},
                 {{"code", "B", 0}, {"tnum", nullptr, 11}, {"st", nullptr, 2}},
                 {{"code", "C", 0}, {"tnum", nullptr, 12}, {"st", nullptr, 1}},
                 {{"code", "D", 0}, {"tnum", nullptr, 13}, {"st", nullptr, 2}}});
    // Text 10: "ab" + "cd" in language 2 (stored out of order), "de" in language 3; text 11 a
    // line with trailing blanks; text 12 has no lines; text 13 has lines numbered -1, 2, 9 and 10
    // stored in neither their order nor that of their texts.
    StoreFields(
        session, "zttxt010", 1,
        {{{"ctxt", nullptr, 10}, {"clan", "2", 0}, {"seqe", nullptr, 2}, {"text", "cd", 0}},
         {{"ctxt", nullptr, 10}, {"clan", "2", 0}, {"seqe", nullptr, 1}, {"text", "ab", 0}},
         {{"ctxt", nullptr, 10}, {"clan", "3", 0}, {"seqe", nullptr, 1}, {"text", "de", 0}},
         {{"ctxt", nullptr, 11}, {"clan", "2", 0}, {"seqe", nullptr, 1}, {"text", "x y  ", 0}},
         {{"ctxt", nullptr, 13}, {"clan", "2", 0}, {"seqe", nullptr, 10}, {"text", "1", 0}},
         {{"ctxt", nullptr, 13}, {"clan", "2", 0}, {"seqe", nullptr, 2}, {"text", " 3", 0}},
         {{"ctxt", nullptr, 13}, {"clan", "2", 0}, {"seqe", nullptr, -1}, {"text", "4", 0}},
         {{"ctxt", nullptr, 13}, {"clan", "2", 0}, {"seqe", nullptr, 9}, {"text", "2", 0}}});
}

struct Statement {
    const char *text;
    const char *rows;  // without the end line
};

const std::vector<Statement> &Corpus() {
    static const std::vector<Statement> corpus = {
        {"SELECT code, ENUM_DESCRIPTION(st, '2') u FROM tccom007 ORDER BY code",
         "'A     '|'Open'\n'B     '|'Closed'\n'C     '|'Open'\n'D     '|'Closed'\n"},
        {"SELECT code, ENUM_DESCRIPTION(st, '3') u FROM tccom007 ORDER BY code",
         "'A     '|'Offen'\n'B     '|'Zu'\n'C     '|'Offen'\n'D     '|'Zu'\n"},
        // A language without texts falls back to language 2.
        {"SELECT code, ENUM_DESCRIPTION(st, '7') u FROM tccom007 WHERE code = 'B'",
         "'B     '|'Closed'\n"},
        {"SELECT code, TEXT_CONTENT(tnum, '2') & '|' u FROM tccom007 WHERE code < 'C' "
         "ORDER BY code",
         "'A     '|'abcd|'\n'B     '|'x y|'\n"},
        {"SELECT code, TEXT_CONTENT(tnum, '3') u FROM tccom007 WHERE code = 'A'",
         "'A     '|'de'\n"},
        {"SELECT code FROM tccom007 WHERE TEXT_CONTENT(tnum) IS NULL ORDER BY code", "'C     '\n"},
        // The lines join in the order of their numbers.
        {"SELECT TEXT_CONTENT(tnum, '2') u FROM tccom007 WHERE code = 'D'", "'4 321'\n"},
    };
    return corpus;
}

class TextsE2E : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        WriteDumps(khu);
        tabledef("tccom:*:informix1\nzttxt:*:informix1\n");
    }

    std::vector<StatementOutcome> RunCorpus(bool pushDown, bool store) {
        const StatementsRun run =
            RunStatements(pushDown, "sql_host_e2e_texts", nullptr, Corpus().size(),
                          [store](size_t i, int session) {
                              if (store && i == 0) StoreRows(session);
                              const auto [rows, trace] = TracedQuery(Corpus()[i].text, session);
                              return StatementOutcome{rows, RunningTokenString(trace)};
                          });
        return CorpusOutcomes(run, Corpus().size());
    }
};

TEST_F(TextsE2E, DescriptionsAndTextsGiveTheSameRowsPushedAndLocal) {
    const std::vector<StatementOutcome> local = RunCorpus(false, true);
    const std::vector<StatementOutcome> pushed = RunCorpus(true, false);
    for (size_t i = 0; i < Corpus().size(); ++i) {
        SCOPED_TRACE(Corpus()[i].text);
        EXPECT_EQ(local[i].rows, Corpus()[i].rows);
        EXPECT_EQ(pushed[i].rows, Corpus()[i].rows);
    }
    // The text contents go to the driver in the fetch when pushed.
    EXPECT_NE(pushed[3].note.find("SQLNWTVETextContent"), std::string::npos) << pushed[3].note;
    EXPECT_EQ(local[3].note.find("TextContent"), std::string::npos) << local[3].note;
}

// A text content's column reaches the host in the same form (host type, length, depth) and with
// the same value whether the driver reads the lines or the library does: the driver's value
// fits the column that the library describes.
TEST_F(TextsE2E, ATextContentHasTheSameColumnFormPushedAndLocal) {
    const char *const texts[] = {
        "SELECT TEXT_CONTENT(tnum, '2') u FROM tccom007 WHERE code = 'A'",
        "SELECT TEXT_CONTENT(tnum, '2') u FROM tccom007 WHERE code = 'B'",
        "SELECT CASE WHEN code = 'A' THEN TEXT_CONTENT(tnum, '2') ELSE 'none' END u FROM "
        "tccom007 WHERE code = 'A'",
    };
    const size_t n = std::size(texts);
    std::vector<StatementOutcome> outcomes[2];
    for (bool pushDown : {false, true}) {
        const StatementsRun run =
            RunStatements(pushDown, "sql_host_e2e_texts_forms", nullptr, n,
                          [pushDown, &texts](size_t i, int session) {
                              if (!pushDown && i == 0) StoreRows(session);
                              char out[4096];
                              he_query(texts[i], session, 1, nullptr, 0, out, sizeof out);
                              return StatementOutcome{out, he_last_forms()};
                          });
        expect_ok(run.child);
        ASSERT_EQ(run.outcomes.size(), n) << run.child.out;
        outcomes[pushDown] = run.outcomes;
    }
    const char *const rows[] = {"'abcd'\n", "'x y'\n", "'abcd'\n"};
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(outcomes[0][i].rows, std::string(rows[i]) + "end 110\n");
        EXPECT_EQ(outcomes[1][i].rows, outcomes[0][i].rows);
        EXPECT_EQ(outcomes[1][i].note, outcomes[0][i].note);
    }
}

// A union of a text content, whose width the library does not describe, with a column, or of a
// CASE or a concatenation over one: the union's column has no width either and pads nothing, so
// each text comes as its input gives it (the stored one without its trailing blanks), with or
// without ALL, pushed as in the library.
TEST_F(TextsE2E, AUnionWithATextOfNoWidthPadsNothing) {
    const struct {
        const char *text;
        const char *rows;
    } cases[] = {
        {"SELECT TEXT_CONTENT(tnum, '2') u FROM tccom007 WHERE code = 'B' UNION ALL SELECT code "
         "FROM tccom007 WHERE code < 'C'",
         "'x y'\n'A'\n'B'\n"},
        {"SELECT code FROM tccom007 WHERE code < 'C' UNION ALL SELECT CASE WHEN code = 'A' THEN "
         "TEXT_CONTENT(tnum, '2') ELSE code END u FROM tccom007 WHERE code < 'C'",
         "'A'\n'B'\n'abcd'\n'B'\n"},
        {"SELECT TEXT_CONTENT(tnum, '2') & code u FROM tccom007 WHERE code = 'B' UNION SELECT "
         "code FROM tccom007 WHERE code < 'C'",
         "'x yB'\n'A'\n'B'\n"},
    };
    const size_t n = std::size(cases);
    std::vector<StatementOutcome> outcomes[2];
    for (bool pushDown : {false, true}) {
        const StatementsRun run =
            RunStatements(pushDown, "sql_host_e2e_texts_union", nullptr, n,
                          [pushDown, &cases](size_t i, int session) {
                              if (!pushDown && i == 0) StoreRows(session);
                              const auto [rows, trace] = TracedQuery(cases[i].text, session);
                              return StatementOutcome{rows, RunningTokenString(trace)};
                          });
        expect_ok(run.child);
        ASSERT_EQ(run.outcomes.size(), n) << run.child.out;
        outcomes[pushDown] = run.outcomes;
    }
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].text);
        EXPECT_EQ(outcomes[0][i].rows, std::string(cases[i].rows) + "end 110\n");
        EXPECT_EQ(outcomes[1][i].rows, outcomes[0][i].rows);
        // Pushed, the driver unites.
        EXPECT_EQ(outcomes[1][i].note.rfind("SQLNWTtoken SQLNWTRSUnion", 0), 0u)
            << outcomes[1][i].note;
    }
}

}  // namespace

namespace {

// CAST evaluated in the library (the execution tree as built keeps the projection there): its
// edge cases, in the ansi mode.
TEST_F(HostE2E, CastEdgeCasesInTheLibrary) {
    const struct {
        const char *expression;
        const char *value;  // the item as he_query writes it, or the failure
    } cases[] = {
        {"CAST(' 42 ' AS INTEGER)", "42"},
        {"CAST('42x' AS INTEGER)",
         "fetch 318: SQLState 42I91: cast() as integer: Invalid string or value out of range "
         "(error 318)"},
        {"CAST(1234 AS CHAR(6)) || '|'", "'1234  |'"},
        {"CAST(1234 AS VARCHAR(6)) || '|'", "'1234|'"},
        {"CAST(-5 AS VARCHAR(2))", "'-5'"},
        {"CAST(1234 AS CHAR(3))",
         "fetch 318: SQLState 42I91: cast(): Cast as CHAR(3) : target string too short (error "
         "318)"},
        // Day numbers count from 0001-01-01 (1); 1970-01-01 is 719163.
        {"CAST(CAST(DATE '1970-01-01' AS TIMESTAMP) + INTERVAL '86399' SECOND AS DATE)", "719163"},
        {"CAST(CAST(DATE '1970-01-01' AS TIMESTAMP) + INTERVAL '86400' SECOND AS DATE)", "719164"},
        {"CAST(DATE '2038-01-19' AS TIMESTAMP)", "2147472000"},
        {"CAST(DATE '2038-01-20' AS TIMESTAMP)",
         "fetch 318: SQLState 42I91: cast(): Date '2038-01-20' is out of range in cast as "
         "timestamp (error 318)"},
        {"CAST(DATE '1969-12-31' AS TIMESTAMP)",
         "fetch 318: SQLState 42I91: cast(): Date '1969-12-31' is out of range in cast as "
         "timestamp (error 318)"},
    };
    const size_t count = sizeof cases / sizeof cases[0];
    const StatementsRun run =
        RunStatements(false, "sql_host_e2e_cast", &HostRows(), count, [&](size_t i, int session) {
            he_set_parse_mode(SQL_PARSE_MODE_10);
            const std::string text =
                std::string("SELECT ") + cases[i].expression + " u FROM tccom005 WHERE code = 'A1'";
            char out[4096];
            he_query(text.c_str(), session, 1, nullptr, 0, out, sizeof out);
            return StatementOutcome{out, ""};
        });
    expect_ok(run.child);
    ASSERT_EQ(run.outcomes.size(), count) << run.child.out << run.child.err;
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].expression);
        std::string rows = run.outcomes[i].rows;
        // One row, or the failure of its fetch.
        const std::string value = rows.substr(0, rows.find('\n'));
        EXPECT_EQ(value, cases[i].value) << rows;
    }
}

}  // namespace
