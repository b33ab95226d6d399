// Host helpers of the classic end-to-end tests: a classic (or SQL-engine) statement run through
// the host program of the SQL end-to-end tests, its rows printed under a label, and the counting
// of a part in a trace; a statement's error text, a number read from a host's row image, a whole
// run whose rows a put callback collects, and a corpus run in both dialects.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "db/lib/sql/Legacy/SQLClassicHandle.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

namespace classice2e {

// In the program: runs `text` in `session` for `company` with `values` bound, in the parse mode
// set by he_set_parse_mode: its rows, one a line ('|' between columns), then "end <zdb_errno>",
// or the step that failed with its error.
inline std::string Query(int session, const char *text, int company = 1,
                         std::vector<he_value> values = {}) {
    char out[16384];
    he_query(text, session, company, values.data(), static_cast<int>(values.size()), out,
             sizeof out);
    return out;
}

// In the program: prints "[label]" and the text.
inline void Show(const char *label, const std::string &text) {
    std::printf("[%s]\n%s", label, text.c_str());
}

// How often `part` occurs in `text`.
inline size_t Count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// In the program: runs `text` step by step (he_steps) in `session` for `company`; what the steps
// wrote.
inline std::string Steps(int session, const char *text, const char *steps, int company = 1) {
    char out[8192] = "";
    he_steps(text, session, company, steps, out, sizeof out);
    return out;
}

// In the program: runs `text` once for each value of `lo` bound to `name` (he_rerun) in company
// 1; what the runs wrote.
inline std::string Rerun(int session, const char *text, const char *name,
                         const std::vector<int32_t> &lo) {
    char out[8192] = "";
    he_rerun(text, session, 1, name, lo.data(), static_cast<int>(lo.size()), out, sizeof out);
    return out;
}

// The error text of `h` (sql_get_error), "" when it has none.
inline std::string ErrorText(SQLClassicHandle *h) {
    int native = 0;
    const char *message = nullptr;
    sql_get_error(h, &native, &message);
    return message != nullptr ? message : "";
}

// In the program: buffers, in `session`, an insert into tccom005 of company 1 of a row coded `code`
// (a code the company has already: the next flush of the session's writes fails at the driver);
// `row` keeps the row image the open cursor, which is returned, reads.
inline c_cursor *BufferDuplicate(int session, const char *code, std::vector<unsigned char> *row) {
    dd_table *t = ddtable("tccom005");
    REQUIRE(t != nullptr);
    row->assign(t->default_row, t->default_row + t->internal_length);
    row->resize(static_cast<size_t>(t->internal_length) + 2, 0);
    const dd_column *column = ddcolumn("tccom005.code");
    std::memset(row->data() + column->offset, ' ', static_cast<size_t>(column->size));
    std::memcpy(row->data() + column->offset, code, std::strlen(code));
    c_cursor *cursor = nullptr;
    REQUIRE(zdb_open(&cursor, "tccom005", 1, row->data(), 0, session) == 0);
    REQUIRE(zdb_exec_row(cursor, 62, 0, 1) == 0);  // the buffered insert
    return cursor;
}

// The big-endian integer that a row image `image` holds at the place of the column `name`
// ("table.column"); the column must exist.
inline int32_t ColumnNumber(const void *image, const char *name) {
    const dd_column *c = ddcolumn(name);
    REQUIRE(c != nullptr);
    const auto *p = static_cast<const unsigned char *>(image) + c->offset;
    uint32_t number = 0;
    for (int b = 0; b < c->size; ++b) number = (number << 8) | p[b];
    return c->size >= 4 ? static_cast<int32_t>(number)
                        : static_cast<int32_t>(number << (32 - 8 * c->size)) >> (32 - 8 * c->size);
}

// The host's record of tccom005 for a whole-table item, and the host's create callback that hands
// it out: a record (kind 2) gets HostRecord(); tccom005's variable is 7, any other 8.
inline unsigned char *HostRecord() {
    static unsigned char record[512];
    return record;
}
inline sql_extvar CreateRecord(const char *name, unsigned char *kind, void **record, int, int) {
    if (*kind == 2 && record != nullptr) *record = HostRecord();
    return std::string(name) == "tccom005" ? 7 : 8;
}

// The host's cells: what PutCell appended since the caller last emptied them.
inline std::string &Cells() {
    static std::string text;
    return text;
}
// The host's put callback that renders each value it receives (he_render) into Cells(), '|'
// between the columns of a row; the caller ends each row with a line end.
inline int PutCell(sql_extvar, const void *image, int host_type, int length, int32_t *depth) {
    if (depth == nullptr) return 0;
    char text[256];
    he_render(static_cast<const unsigned char *>(image), host_type, length, depth[0], text,
              sizeof text);
    Cells() += std::string(Cells().empty() || Cells().back() == '\n' ? "" : "|") + text;
    return 0;
}

// The host's whole rows: what PutCodeAndCompany appended since the caller last emptied them.
inline std::string &WholeRows() {
    static std::string text;
    return text;
}
// The host's put callback for the whole rows of tccom005 (variable 7, in HostRecord, as
// CreateRecord hands them out): appends the row's code and company as "<code> c<company>" and a
// line end to WholeRows(); any other item it passes over.
inline int PutCodeAndCompany(sql_extvar var, const void *image, int, int, int32_t *depth) {
    if (depth != nullptr || var != 7 || image != HostRecord()) return 0;
    const dd_column *code = ddcolumn("tccom005.code");
    char line[64];
    std::snprintf(line, sizeof line, "%.*s c%d\n", code->size, HostRecord() + code->offset,
                  ColumnNumber(HostRecord(), "tccom005._compnr"));
    WholeRows() += line;
    return 0;
}

// In the program: parses `text` in the classic mode in `session`, executes it for `company` and
// fetches to the end, while the host's put callback appends its lines to `rows` (emptied first);
// "[text]" then the rows and "end <zdb_errno>", or "failed <zdb_errno>: <message>" when the parse
// or the execution failed.
inline std::string RunToEnd(int session, const char *text, int company, std::string &rows) {
    rows.clear();
    SQLClassicHandle *h = sql_parse(text, session, SQL_PARSE_CLASSIC);
    std::string out = std::string("[") + text + "]\n";
    if (h == nullptr || sql_exec(h, company) != 0) {
        out += "failed " + std::to_string(zdb_errno) + ": " + ErrorText(h) + "\n";
        if (h != nullptr) sql_close(h);
        return out;
    }
    while (sql_fetch(h) == 0) {
    }
    out += rows + "end " + std::to_string(zdb_errno) + "\n";
    sql_close(h);
    return out;
}

// In the program: runs each twin of `corpus` (Twin records, below) in `session` (company 1) in
// both dialects and prints the SQL engine's rows under "[<index>]", followed by "classic
// differs:" and the classic rows when those differ. ExpectTwinsAgree checks what it printed.
template <typename Corpus>
void RunTwins(int session, const Corpus &corpus) {
    for (size_t i = 0; i < corpus.size(); ++i) {
        he_set_parse_mode(0);
        const std::string sql = Query(session, corpus[i].sql);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        const std::string classic = Query(session, corpus[i].classic);
        std::printf("[%zu]\n%s", i, sql.c_str());
        if (classic != sql) std::printf("classic differs:\n%s", classic.c_str());
    }
}

// What RunTwins printed for `count` twins: no classic rows differ and every query of both
// dialects ran to its end, `empty` of the twins without a row (their end is 111) and the others
// after at least one.
inline void ExpectTwinsAgree(const std::string &out, size_t count, size_t empty = 0) {
    EXPECT_EQ(out.find("classic differs"), std::string::npos) << out;
    EXPECT_EQ(Count(out, "end 110\n"), count - empty) << out;
    EXPECT_EQ(Count(out, "end 111\n"), empty) << out;
}

// The same query in the SQL engine's dialect and in the classic one.
struct Twin {
    const char *sql;
    const char *classic;
};

// The third table of the tests over two drivers (tccom007 with one driver, its twin tccom008
// with the other): the partners of tccom006's rows by name (two of "a"), one of no partner; six
// rows, more than the driver's batch of five.
inline const std::vector<sqlhost::Row> &ThirdRows() {
    static const std::vector<sqlhost::Row> rows = {
        {1, "T1", "z", 1, 1, 1.0, 1.0f, 738001, 1, 0x01u, {7, 7, 7}},
        {1, "T2", "ab", 2, 2, 2.0, 2.0f, 738002, 2, 0x02u, {8, 8, 8}},
        {1, "T3", "a", 3, 3, 3.0, 3.0f, 738003, 3, 0x03u, {9, 9, 9}},
        {1, "T4", "a", 9, 4, 4.0, 4.0f, 738004, 4, 0x04u, {1, 1, 1}},
        {1, "T5", "none", 7, 5, 5.0, 5.0f, 738005, 5, 0x05u, {2, 2, 2}},
        {1, "T6", "b", 6, 6, 6.0, 6.0f, 738006, 6, 0x06u, {3, 3, 3}},
    };
    return rows;
}

// The part of `err` from its first "<plan>" up to the next "</plan>" (the rest of `err` without
// one), the plan trace that a program wrote between the two; "" when `err` holds no "<plan>".
inline std::string PlanOf(const std::string &err) {
    const size_t from = err.find("<plan>");
    if (from == std::string::npos) return "";
    const size_t end = err.find("</plan>", from);
    return err.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// `text` with every placeholder table `placeholder` (a word of its own, as "P" in "from P p")
// written as `table`.
inline std::string Named(const char *text, const char *placeholder, const char *table) {
    std::string out = text;
    const std::string from = std::string(" ") + placeholder + " ";
    for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + 1))
        out.replace(at + 1, from.size() - 2, table);
    return out;
}

// In the program: prints "[head]" (nothing when `head` is empty) and `several`, what a run over
// tables of two drivers wrote; then "one driver gives:" and `single`, what the same run over the
// twin tables of one driver wrote, when that differs.
inline void ShowAgainstOne(const std::string &head, const std::string &single,
                           const std::string &several) {
    if (!head.empty()) std::printf("[%s]\n", head.c_str());
    std::printf("%s", several.c_str());
    if (single != several) std::printf("one driver gives:\n%s", single.c_str());
}

// In the program: `run` (a text in, what its run wrote out) over `one`, a text over tables of one
// driver, then over `two`, the same over tables of two drivers; prints both as ShowAgainstOne does.
template <typename Run>
void CompareRuns(const std::string &head, const std::string &one, const std::string &two, Run run) {
    const std::string single = run(one.c_str());
    const std::string several = run(two.c_str());
    ShowAgainstOne(head, single, several);
}

// What `out` holds under the line "[i]" up to the next line that starts with "[", or "(none)"
// when it has no such line.
inline std::string RowsOf(const std::string &out, size_t i) {
    const std::string head = "[" + std::to_string(i) + "]\n";
    const size_t at = out.find(head);
    if (at == std::string::npos) return "(none)";
    const size_t from = at + head.size();
    const size_t end = out.find("\n[", from);
    return out.substr(from, end == std::string::npos ? std::string::npos : end + 1 - from);
}

// The fixture of the tests over two drivers: tccom005 (HostRows) and tccom008 with informix1,
// tccom008's twin tccom007 with informix2.
class TwinDrivers : public sqlhost::HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        sqlhost::DdFixture dd(khu);
        for (const char *t : {"tccom007", "tccom008"}) dd.write(sqlhost::HostTable(t));
        tabledef("tccom007:*:informix2\ntccom:*:informix1\n");
    }
};

// tccom006 beside tccom005 (the partners of HostRows by qty: 3, 3, 3, 7 and 9), both with one
// driver until SecondDriver.
class PartnersBeside : public sqlhost::HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        sqlhost::DdFixture dd(khu);
        dd.write(sqlhost::HostTable("tccom006"));
    }
    // tccom006 on informix2, the rest of the module on informix1.
    void SecondDriver() { tabledef("tccom006:*:informix2\ntccom:*:informix1\n"); }
};

// TwinDrivers with tccom006 beside tccom005 (informix1), for the partners of JoinPartnerRows.
class TwinDriversWithPartners : public TwinDrivers {
  protected:
    void SetUp() override {
        TwinDrivers::SetUp();
        sqlhost::DdFixture dd(khu);
        dd.write(sqlhost::HostTable("tccom006"));
    }
};

// In the program: HostRows in tccom005 (StoreHostRows as `program`), JoinPartnerRows in tccom006
// and `twins` in tccom007 and tccom008 (the tables of TwinDriversWithPartners); the host
// functions in the classic mode. Returns the session.
inline int StoreWithTwins(const char *program,
                          const std::vector<sqlhost::Row> &twins = ThirdRows()) {
    const int s = sqlhost::StoreHostRows(program);
    sqlhost::StoreTableRows(s, "tccom006", sqlhost::JoinPartnerRows());
    sqlhost::StoreTableRows(s, "tccom007", twins);
    sqlhost::StoreTableRows(s, "tccom008", twins);
    he_install(2);
    he_set_parse_mode(SQL_PARSE_CLASSIC);
    return s;
}

// Rows of tccom005 in three companies: A1 (name a, qty 1) and A2 (b, 2) in company 1, B1 (named
// `b1`, qty 3) in company 2 and C1 (`c1`, qty 4) in company 3.
inline std::vector<sqlhost::Row> ThreeCompanyRows(const char *b1, const char *c1) {
    return {
        {1, "A1", "a", 1, 100, 1.0, 1.0f, 738001, 1, 0x01u, {1, 1, 1}},
        {1, "A2", "b", 2, 200, 2.0, 2.0f, 738002, 2, 0x02u, {2, 2, 2}},
        {2, "B1", b1, 3, 300, 3.0, 3.0f, 738003, 3, 0x03u, {3, 3, 3}},
        {3, "C1", c1, 4, 400, 4.0, 4.0f, 738004, 4, 0x04u, {4, 4, 4}},
    };
}

// ThreeCompanyRows with B1 named "a" and C1 "b", made once.
inline const std::vector<sqlhost::Row> &ThreeCompanies() {
    static const std::vector<sqlhost::Row> rows = ThreeCompanyRows("a", "b");
    return rows;
}

// Rows of tccom006 in company 1 beside ThreeCompanyRows: each cnt names a company of tccom005 (P1
// and P4 company 2, P2 company 1, P3 company 3); qty 1, 3, 4 and 3.
inline const std::vector<sqlhost::Row> &CompanyPartnerRows() {
    static const std::vector<sqlhost::Row> rows = {
        {1, "P1", "x", 1, 2, 1.0, 1.0f, 738001, 1, 0x01u, {1, 1, 1}},
        {1, "P2", "y", 3, 1, 2.0, 2.0f, 738002, 2, 0x02u, {2, 2, 2}},
        {1, "P3", "z", 4, 3, 3.0, 3.0f, 738003, 3, 0x03u, {3, 3, 3}},
        {1, "P4", "w", 3, 2, 4.0, 4.0f, 738004, 4, 0x04u, {4, 4, 4}},
    };
    return rows;
}

// Rows of tccom007 and its twin tccom008 for joins with tccom005 (HostRows) by qty and name: T1 ..
// T5 (name/qty z/1, ab/2, a/3, a/9, b/7).
inline std::vector<sqlhost::Row> TwinRows() {
    return {
        {1, "T1", "z", 1, 1, 1.0, 1.0f, 738001, 1, 0x01u, {7, 7, 7}},
        {1, "T2", "ab", 2, 2, 2.0, 2.0f, 738002, 2, 0x02u, {8, 8, 8}},
        {1, "T3", "a", 3, 3, 3.0, 3.0f, 738003, 3, 0x03u, {9, 9, 9}},
        {1, "T4", "a", 9, 4, 4.0, 4.0f, 738004, 4, 0x04u, {1, 1, 1}},
        {1, "T5", "b", 7, 5, 5.0, 5.0f, 738005, 5, 0x05u, {2, 2, 2}},
    };
}

// The parts of the tables made by DdFixture::parts_like (tccom010 and its twins): P1 alpha 5,
// P2 beta 7, P3 gamma 0, each of line 1.
inline const std::vector<std::vector<sqlhost::Field>> &PartFields() {
    static const std::vector<std::vector<sqlhost::Field>> parts = {
        {{"part", "P1", 0}, {"line", nullptr, 1}, {"pname", "alpha", 0}, {"qty", nullptr, 5}},
        {{"part", "P2", 0}, {"line", nullptr, 1}, {"pname", "beta", 0}, {"qty", nullptr, 7}},
        {{"part", "P3", 0}, {"line", nullptr, 1}, {"pname", "gamma", 0}, {"qty", nullptr, 0}},
    };
    return parts;
}

// A query of a corpus whose text names a twin table by a placeholder (see Named), and the rows
// it gives both ways.
struct PinnedCase {
    const char *text;
    const char *rows;
};

// In the program: runs each case in `session` (company 1) with its placeholder as `one` (a table
// of one driver) and as `two` (of two drivers), and prints "[i]" with the rows of both, "one:"
// before the former's. ExpectPinned checks what it printed.
inline void RunPinned(int session, const std::vector<PinnedCase> &cases, const char *placeholder,
                      const char *one, const char *two) {
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string single = Query(session, Named(cases[i].text, placeholder, one).c_str());
        const std::string several = Query(session, Named(cases[i].text, placeholder, two).c_str());
        std::printf("[%zu]\n%sone:\n%s", i, several.c_str(), single.c_str());
    }
}

// Checks what RunPinned printed (`out`): both ways give each case's rows.
inline void ExpectPinned(const std::string &out, const std::vector<PinnedCase> &cases) {
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(RowsOf(out, i), std::string(cases[i].rows) + "one:\n" + cases[i].rows)
            << cases[i].text << "\n"
            << out;
}

// The uses of the parts (code, p1, p2, num): U1 P1 P2 1, U2 the missing XX (none) 2, U3 none P3
// 3, U4 P2 the missing P9 4.
inline std::vector<std::vector<sqlhost::Field>> UseFields() {
    return {{{"code", "U1", 0}, {"p1", "P1", 0}, {"p2", "P2", 0}, {"num", nullptr, 1}},
            {{"code", "U2", 0}, {"p1", "XX", 0}, {"p2", "", 0}, {"num", nullptr, 2}},
            {{"code", "U3", 0}, {"p1", "", 0}, {"p2", "P3", 0}, {"num", nullptr, 3}},
            {{"code", "U4", 0}, {"p1", "P2", 0}, {"p2", "P9", 0}, {"num", nullptr, 4}}};
}

// The uses of the parts by their first part only (code, p1, num): U1 P1 1, U2 the missing XX 2,
// U3 none 3, U4 P2 4, U5 the text "0" (a value that names no part) 5.
inline std::vector<std::vector<sqlhost::Field>> FirstPartUses() {
    return {{{"code", "U1", 0}, {"p1", "P1", 0}, {"num", nullptr, 1}},
            {{"code", "U2", 0}, {"p1", "XX", 0}, {"num", nullptr, 2}},
            {{"code", "U3", 0}, {"p1", "", 0}, {"num", nullptr, 3}},
            {{"code", "U4", 0}, {"p1", "P2", 0}, {"num", nullptr, 4}},
            {{"code", "U5", 0}, {"p1", "0", 0}, {"num", nullptr, 5}}};
}

// The fixture of the parts and their uses over two drivers: the parts (PartFields) in tccom010
// with informix2 and in its twin tccom012 with informix1, the uses in tccom011 with informix1.
class PartsAndUses : public sqlhost::HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        sqlhost::DdFixture dd(khu);
        dd.write(sqlhost::DdFixture::parts_like("tccom012"));
        tabledef("tccom010:*:informix2\ntccom:*:informix1\n");
    }

    // In the program `program`: the parts in both tables and `uses` in tccom011; the host
    // functions in the classic mode. Returns the session.
    static int StorePartsAndUses(const char *program,
                                 const std::vector<std::vector<sqlhost::Field>> &uses) {
        zdbtest::init_and_logon(program);
        const int s = zdb_start_session("s");
        sqlhost::StoreFields(s, "tccom010", 1, PartFields());
        sqlhost::StoreFields(s, "tccom012", 1, PartFields());
        sqlhost::StoreFields(s, "tccom011", 1, uses);
        he_install(2);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        return s;
    }
};

// The lines "'<code>    '" of the rows of `rows` that `holds` lets through, in their order, then
// "end 110", or "end 111" when none: what a query selecting their codes prints.
inline std::string CodeLines(const std::vector<sqlhost::Row> &rows,
                             const std::function<bool(const sqlhost::Row &)> &holds) {
    std::string out;
    for (const sqlhost::Row &r : rows)
        if (holds(r)) out += std::string("'") + r.code + "    '\n";
    return out + (out.empty() ? "end 111\n" : "end 110\n");
}

// A statement, the rows its meaning gives (worked out from the stored rows), and the company it
// runs for.
struct MeantCase {
    const char *text;
    std::function<std::string()> rows;
    int company = 1;
};

// In the program: runs each case in `session` and prints "[i]" and its rows.
inline void RunMeant(int session, const std::vector<MeantCase> &cases) {
    for (size_t i = 0; i < cases.size(); ++i)
        std::printf("[%zu]\n%s", i, Query(session, cases[i].text, cases[i].company).c_str());
}

// What RunMeant prints when every case gives the rows of its meaning.
inline std::string MeantRows(const std::vector<MeantCase> &cases) {
    std::string out;
    for (size_t i = 0; i < cases.size(); ++i)
        out += "[" + std::to_string(i) + "]\n" + cases[i].rows();
    return out;
}

// A placement of the tables over the drivers: a label for the test's name and the table
// definitions.
struct Placement {
    const char *label;
    const char *tabledef;
};

// Every table on one driver; tccom005's company 2 alone on a second driver.
inline Placement AllOnOneDriver() {
    return {"OneDriver", "tccom:*:informix1\n"};
}
inline Placement CompanyTwoApart() {
    return {"CompanyTwoApart",
            "tccom005:001:informix1\ntccom005:002:informix2\ntccom005:003:informix1\n"
            "tccom:*:informix1\n"};
}

// The name of a placement's test: its label.
inline std::string PlacementName(const ::testing::TestParamInfo<Placement> &info) {
    return info.param.label;
}

// The fixture of tests run over each placement of the tables: tccom006 beside tccom005, under
// the placement's table definitions.
class OverPlacements : public sqlhost::HostE2E, public ::testing::WithParamInterface<Placement> {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        sqlhost::DdFixture dd(khu);
        dd.write(sqlhost::HostTable("tccom006"));
        tabledef(GetParam().tabledef);
    }

    // In a program `name` over `rows` in tccom005 and `partners` in tccom006 (none when empty):
    // runs `cases` in the classic mode and checks that each gives the rows of its meaning.
    void ExpectMeant(const char *name, const std::vector<sqlhost::Row> &rows,
                     const std::vector<sqlhost::Row> &partners,
                     const std::vector<MeantCase> &cases) {
        const zdbtest::ChildResult r = program([&] {
            const int s = sqlhost::StoreRows(name, rows);
            if (!partners.empty()) sqlhost::StoreTableRows(s, "tccom006", partners);
            he_install(2);
            he_set_parse_mode(SQL_PARSE_CLASSIC);
            RunMeant(s, cases);
            zdb_logoff();
        });
        zdbtest::expect_ok(r);
        EXPECT_EQ(r.out, MeantRows(cases)) << r.err;
    }
};

}  // namespace classice2e
