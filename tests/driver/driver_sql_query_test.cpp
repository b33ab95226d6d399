// Statements of one table as the library pushes them down: filters, projections, sorts and hints
// over a table scan, their conditions and expressions written by the library's own encoders
// (createTokenString) and framed with its token-string writers, sent through the database client
// to our driver. The rows that come back are read with this file's own reader by the value types
// that the library's column descriptors give, so that a type the driver got wrong does not read;
// they are compared with a table of the rows the library computes over the same data.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/NetWork/SQLTokenCodes.h"
#include "db/lib/sql/NetWork/SQLTokenString.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCCase.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCFunction.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCOperators.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCTextContent.h"
#include "db/lib/sql/RowSource/SQLRSGroup.h"
#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"
#include "db/lib/sql/RowSource/SQLRowSource.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "dbclient/c_commands.h"
#include "dbclient/c_cursor.h"
#include "dbclient/c_dispatch.h"
#include "dbclient/c_state.h"
#include "dbclient/c_update_buffer.h"
#include "platform/al_log.h"
#include "support/build_tree.h"
#include "support/driver_database.h"
#include "support/driver_exchange.h"
#include "support/driver_installation.h"
#include "support/hex_bytes.h"
#include "support/row_table.h"
#include "zdb_api.h"
#include "zdb_dd.h"
#include "zdb_log.h"
#include "zdb_tss.h"

using namespace zdbtest;

namespace {

constexpr int kInsert = 22;

// The table: its SQL columns are 0 code, 1 qty, 2 amount, 3 day, 4 raw, 5 memo, 6 pair (an
// array of two), 7 descr (multi-language, two data languages), 8 trio (an array of three) and 9
// rcd_utc (appended, always NULL).
DdTableDump query_table() {
    DdTableDump t("tcsql001");
    t.column("code", "tccode")
        .column("qty", "tclong")
        .column("amount", "tcamnt")
        .column("day", "tcdate")
        .column("raw", "tcraw")
        .column("memo", "tcmemo")
        .column("pair", "tclong")
        .depth(2)
        .column("descr", "tcdesc")
        .multilang()
        .column("trio", "tclong")
        .depth(3)
        .key(1, {"code"});
    return t;
}

class DriverSqlQuery : public DriverInstallationTest {
  public:
    // program(), for the helpers that run a test's programs.
    ChildResult RunProgram(const std::function<void()> &body) { return program(body); }

  protected:
    void SetUp() override {
        DriverInstallationTest::SetUp();
        DdFixture dd(khu);
        // Two data languages need the text layer's Unicode mode.
        dd.write_data_languages({"eng", "deu"});
        khu.write("lib/tss_mbstore6.2", "UTF-T:0\n");
        dd.write(query_table());
        tabledef("tccom:*:informix1\ntcsql:*:informix1\n");
    }
};

// ---- the library's side: trees and their token strings ----

// The value types of the columns; an array's is its elements' type plus 1000 times their count.
constexpr int kArray2 = 2000;
const int kTypes[10] = {ZSQL_STRING,
                        ZSQL_INTEGER,
                        ZSQL_REAL,
                        ZSQL_DATE,
                        ZSQL_RAW,
                        ZSQL_STRING,
                        ZSQL_INTEGER + kArray2,
                        ZSQL_ML_STRING + kArray2,
                        ZSQL_INTEGER + 3000,
                        ZSQL_TIMESTAMP};

SQLRSSCValueExpr *Col(int column) {
    return new SQLRSSCColumnRef(
        SQLColumnDescriptor(nullptr, kTypes[column] % 1000, 8, 0, 1, 1,
                            kTypes[column] / 1000 + (kTypes[column] < 1000)),
        0, column);
}
SQLRSSCValueExpr *Int(int32_t v) {
    return new SQLRSSCIntegerConst(v);
}
SQLRSSCValueExpr *Real(double v) {
    return new SQLRSSCRealConst(v);
}
SQLRSSCValueExpr *Str(const char *s) {
    return new SQLRSSCStringConst(static_cast<int>(std::strlen(s)), s);
}
SQLRSSCValueExpr *Raw(const std::string &bytes) {
    return new SQLRSSCRawConst(static_cast<int>(bytes.size()), bytes.data());
}
pSQLRSSCValueExprList *Exprs(std::initializer_list<SQLRSSCValueExpr *> es) {
    auto *l = new pSQLRSSCValueExprList();
    for (SQLRSSCValueExpr *e : es) l->Append(e);
    return l;
}
SQLRSSCSearchCond *Cmp(std::initializer_list<SQLRSSCValueExpr *> l, int oper,
                       std::initializer_list<SQLRSSCValueExpr *> r) {
    return new SQLRSSCComparison(Exprs(l), oper, Exprs(r));
}
enum { kEq = 0, kNe = 1, kLt = 2, kGt = 3, kLe = 4, kGe = 5 };

std::string Bytes(const SQLTokenString &t) {
    return std::string(reinterpret_cast<const char *>(t.Bytes()), static_cast<size_t>(t.Length()));
}

std::string Encode(SQLRSSCSearchCond *c) {
    SQLTokenString t;
    pSQLOuterCRef2ParamList outer;
    c->createTokenString(&t, 0, &outer);
    delete c;
    return Bytes(t);
}

// An expression's token string; its library type goes to *types.
std::string Encode(SQLRSSCValueExpr *e, std::vector<int> *types) {
    SQLTokenString t;
    pSQLOuterCRef2ParamList outer;
    e->createTokenString(&t, 0, &outer);
    SQLColumnDescriptor d;
    e->GetColumnDescriptor(&d);
    types->push_back(d.GetType() + (d.GetDepth() > 1 ? 1000 * d.GetDepth() : 0));
    delete e;
    return Bytes(t);
}

// The row sources, framed with the token string's writers as the fetch prepends them.
std::string Scan() {
    SQLTokenString t;
    t.AppendToken(SQLNWTRSTable);
    t.AppendMemory(8, "tcsql001");
    t.AppendBs2(1);
    t.AppendToken(SQLNWTNoIndexHints);
    return Bytes(t);
}
std::string Filter(SQLRSSCSearchCond *c, const std::string &input) {
    SQLTokenString t;
    t.AppendToken(SQLNWTRSFilter);
    return Bytes(t) + Encode(c) + input;
}
// A projection; the library's types of its expressions go to *types.
std::string Project(bool distinct, std::initializer_list<SQLRSSCValueExpr *> es,
                    const std::string &input, std::vector<int> *types) {
    SQLTokenString t;
    t.AppendToken(SQLNWTRSProject);
    t.AppendToken(distinct ? SQLNWTDistinct : SQLNWTAll);
    t.AppendBs2(static_cast<int>(es.size()));
    std::string out = Bytes(t);
    for (SQLRSSCValueExpr *e : es) out += Encode(e, types);
    return out + input;
}
struct Key {
    int column;
    bool descending;
    int language = -1;  // the element of an array column; -1 none
};
std::string Sort(std::initializer_list<Key> keys, const std::string &input) {
    SQLTokenString t;
    t.AppendToken(SQLNWTRSSort);
    t.AppendBs2(static_cast<int>(keys.size()));
    for (const Key &k : keys) {
        t.AppendBs2(k.column);
        t.AppendBs2(k.language);
        t.AppendToken(k.descending ? SQLNWTDescending : SQLNWTAscending);
    }
    return Bytes(t) + input;
}
// A prepared set of `input`'s rows.
std::string Prepared(const std::string &input) {
    SQLTokenString t;
    t.AppendToken(SQLNWTRSPrepare);
    return Bytes(t) + input;
}
std::string Hints(uint32_t array_size, const std::string &input) {
    SQLTokenString t;
    t.AppendToken(SQLNWTRSHints);
    t.AppendToken(SQLNWTHintsArrayFetchingEnabled);
    t.AppendToken(SQLNWTHintsArrayFetchingSize);
    t.AppendBs4(static_cast<int>(array_size));
    t.AppendToken(SQLNWTHintsStringHint);
    t.AppendMemory(4, "abc");
    t.AppendToken(SQLNWTTerminator);
    return Bytes(t) + input;
}

// A message of statement packets, each framed by its bs4 length.
std::string Framed(const SQLTokenString &packet) {
    SQLTokenString t;
    t.AppendBs4(packet.Length());
    return Bytes(t) + Bytes(packet);
}
SQLTokenString StmtPacket(int id, int command) {
    SQLTokenString t;
    t.AppendToken(SQLNWTPacketForStmt);
    t.AppendBs4(id);
    t.AppendToken(command);
    return t;
}
// Prepare of `query`, Attach to session 1, optionally parameters, Exec, Fetch 10 rows.
std::string Statement(int id, const std::string &query, const std::string &params = "") {
    SQLTokenString prepare = StmtPacket(id, SQLNWTPacketPrepare);
    prepare.AppendBs4(0);
    std::string out = Framed(prepare);
    out.insert(out.size(), query);
    // The frame's length item counts the query too.
    SQLTokenString length;
    length.AppendBs4(prepare.Length() + static_cast<int>(query.size()));
    out.replace(0, 5, Bytes(length));
    SQLTokenString attach = StmtPacket(id, SQLNWTPacketAttach);
    attach.AppendBs4(1);
    out += Framed(attach);
    if (!params.empty()) {
        SQLTokenString bind = StmtPacket(id, SQLNWTPacketBindParams);
        std::string packet = Bytes(bind) + params;
        SQLTokenString framed;
        framed.AppendBs4(static_cast<int>(packet.size()));
        out += Bytes(framed) + packet;
    }
    out += Framed(StmtPacket(id, SQLNWTPacketExec));
    SQLTokenString fetch = StmtPacket(id, SQLNWTPacketFetch);
    fetch.AppendBs4(10);
    return out + Framed(fetch);
}

// ---- the reply, read with this file's own reader ----

uint64_t le(const std::string &b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The statements that the DiagRecs of a reply name, in order.
[[maybe_unused]] std::vector<uint32_t> DiagStatements(const std::string &reply) {
    std::vector<uint32_t> out;
    for (size_t at = 0; at + 5 <= reply.size();) {
        const size_t length = le(reply, at + 1, 4);
        const std::string b = reply.substr(at + 5, length);
        at += 5 + length;
        if (b.size() >= 8 && le(b, 1, 2) == 29) out.push_back(static_cast<uint32_t>(le(b, 4, 4)));
    }
    return out;
}

// Reads the items of a reply: packets of rows become lines "v|v|..." by `types`, a DiagRec
// "diag <SQLSTATE> <native> <text>", MissingDDs "missing", EndOfSet "end"; a value whose item is
// not of its type gives "(type <item type> for <value type>)".
std::vector<std::string> Read(const std::string &reply, const std::vector<int> &types) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at + 5 <= reply.size()) {
        const size_t length = le(reply, at + 1, 4);
        const std::string b = reply.substr(at + 5, length);
        at += 5 + length;
        const unsigned token = static_cast<unsigned>(le(b, 1, 2));
        if (token == 29) {
            const size_t n = le(b, 12, 2);
            out.push_back("diag " + b.substr(14, n) + " " + std::to_string(le(b, 15 + n, 4)) + " " +
                          b.substr(22 + n, le(b, 20 + n, 2)));
            continue;
        }
        if (token == 27) out.push_back("missing");
        if (token == 201) out.push_back("end");
        if (token != 200) continue;
        const uint32_t rows = static_cast<uint32_t>(le(b, 9, 4));
        size_t p = 13;
        for (uint32_t r = 0; r < rows && p < b.size(); ++r) {
            const size_t nc = le(b, p + 1, 2);
            const std::string codes = b.substr(p + 3, nc);
            p += 3 + nc;
            std::string line;
            for (size_t c = 0; c < types.size(); ++c) {
                if (c > 0) line += "|";
                const unsigned code =
                    (static_cast<unsigned char>(codes[c / 4]) >> (6 - 2 * (c % 4))) & 3;
                if (code == 1) {
                    line += "NULL";
                    continue;
                }
                const int t = types[c] % 1000;
                const int elements = types[c] < 1000 ? 1 : types[c] / 1000;
                for (int e = 0; e < elements; ++e) {
                    if (e > 0) line += ",";
                    if (t == ZSQL_ML_STRING) {  // the language, then the text
                        const size_t n = le(b, p + 1, 2);
                        line += b.substr(p + 3, n) + ":";
                        p += 3 + n;
                        const size_t m = le(b, p + 1, 2);
                        line += b.substr(p + 3, m);
                        p += 3 + m;
                        continue;
                    }
                    const int want = t == ZSQL_REAL                                      ? 5
                                     : t == ZSQL_TIMESTAMP || t == ZSQL_INTERVAL_SECONDS ? 4
                                     : t == ZSQL_STRING || t == ZSQL_RAW                 ? 6
                                                                                         : 3;
                    if (b[p] != want) {
                        line += "(type " + std::to_string(b[p]) + " for " + std::to_string(t) + ")";
                        p = b.size();
                        break;
                    }
                    char text[64];
                    if (want == 3) {
                        std::snprintf(text, sizeof text, "%d",
                                      static_cast<int32_t>(le(b, p + 1, 4)));
                        p += 5;
                    } else if (want == 4) {
                        std::snprintf(text, sizeof text, "%lld",
                                      static_cast<long long>(le(b, p + 1, 8)));
                        p += 9;
                    } else if (want == 5) {
                        const uint64_t bits = le(b, p + 1, 8);
                        double d;
                        std::memcpy(&d, &bits, 8);
                        std::snprintf(text, sizeof text, "%g", d);
                        p += 9;
                    } else {
                        const size_t n = le(b, p + 1, 2);
                        std::string v = b.substr(p + 3, n);
                        p += 3 + n;
                        if (t == ZSQL_RAW) {
                            std::string h = "x";
                            for (unsigned char ch : v) {
                                std::snprintf(text, sizeof text, "%02x", ch);
                                h += text;
                            }
                            v = h;
                        }
                        line += v;  // every byte, NULs included
                        continue;
                    }
                    line += text;
                }
            }
            out.push_back(line);
        }
    }
    return out;
}

std::string hex_text(const std::string &bytes) {
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// ---- the program's side ----

std::vector<std::string> g_replies;
int keep_reply(c_request *r) {
    g_replies.emplace_back(reinterpret_cast<const char *>(r->sql_message.reply),
                           r->sql_message.reply_length);
    return 0;
}

void put_be(unsigned char *p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
}

struct Program : RowTable {
    int session = 0;

    void open(bool create) {
        init_and_logon("driver_sql_query_test");
        session = zdb_start_session("s");
        RowTable::open("tcsql001", session, create);
    }
    // The three rows (with the texts of descr and the trio {1, -1, 7}, {2, 0, 0}, {3, -3, 0}):
    // A1 2147483647 0.5 738001 01020000 "a" {1, -1}; B2 -7 -2.25 738002
    // 00000000 "ab" {2, -2}; C3 5 4 738003 ff00ff00 "a<tab>b" {3, -3}.
    void store_rows() {
        static const char *const codes[] = {"A1", "B2", "C3"};
        static const int32_t qty[] = {2147483647, -7, 5};
        static const double amount[] = {0.5, -2.25, 4.0};
        static const char raws[][4] = {{1, 2, 0, 0}, {0, 0, 0, 0}, {'\xff', 0, '\xff', 0}};
        static const char *const memo[] = {"a", "ab", "a\tb"};
        for (int n = 0; n < 3; ++n) {
            text("code", codes[n], 6);
            put_be(at("qty"), static_cast<uint32_t>(qty[n]), 4);
            std::memcpy(at("amount"), &amount[n], 8);
            put_be(at("day"), 738001u + static_cast<uint32_t>(n), 4);
            std::memcpy(at("raw"), raws[n], 4);
            text("memo", memo[n], 8);
            put_be(at("pair"), static_cast<uint32_t>(n + 1), 4);
            put_be(at("pair") + 4, static_cast<uint32_t>(-(n + 1)), 4);
            static const int32_t trio[][3] = {{1, -1, 7}, {2, 0, 0}, {3, -3, 0}};
            for (int e = 0; e < 3; ++e) put_be(at("trio", e), static_cast<uint32_t>(trio[n][e]), 4);
            // Each language's text (10 bytes) and its status byte.
            static const char *const descr[][2] = {{"Hello", "Hallo"}, {"Hi", ""}, {"", ""}};
            for (int e = 0; e < 2; ++e) {
                text("descr", descr[n][e], 11, e);
                at("descr", e)[10] = static_cast<unsigned char>('A' + e + n);
            }
            REQUIRE(zdb_exec_row(cursor, kInsert, 0, 1) == 0);
        }
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
    }
    c_server_session *server_session() {
        c_company_cursor *cc = nullptr;
        REQUIRE(get_company_cursor(1, cursor, &cc) == 0);
        return cc->attachment->server_session;
    }
    // Sends `message`; its reply is kept last in g_replies and, with `print`, written out.
    void send(const std::string &message, bool print = true) {
        c_server_session *ss = server_session();
        dbc_set_sql_receiver(keep_reply);
        const size_t before = g_replies.size();
        REQUIRE(send_sql_message(message.data(), static_cast<uint32_t>(message.size()),
                                 ss->server) == 0);
        REQUIRE(g_replies.size() == before + 1);
        if (!print) return;
        std::printf("reply %s\n", hex_text(g_replies.back()).c_str());
        std::fflush(stdout);
    }
};

std::vector<std::string> replies(const ChildResult &r) {
    std::vector<std::string> out;
    for (const std::string &line : text_lines(r.out))
        if (line.compare(0, 6, "reply ") == 0) out.push_back(hex(line.substr(6).c_str()));
    return out;
}

const std::vector<int> kTableTypes(kTypes, kTypes + 10);
const char kRowA[] = "A1|2147483647|0.5|738001|x01020000|a|1,-1|eng:Hello,deu:Hallo|1,-1,7|NULL";
const char kRowB[] = "B2|-7|-2.25|738002|x00000000|ab|2,-2|eng:Hi,deu:|2,0,0|NULL";
const char kRowC[] = "C3|5|4|738003|xff00ff00|a\tb|3,-3|eng:,deu:|3,-3,0|NULL";

// A statement of the corpus: its query, the library's types of its result columns, and the
// reply read by them.
struct Case {
    const char *what;
    std::string query;
    std::vector<int> types;
    std::vector<std::string> want;
    std::string params;
};

// A function of one argument.
SQLRSSCValueExpr *Fn(SQLRSSCFunction *f, SQLRSSCValueExpr *argument) {
    f->AddArgument(argument);
    return f;
}

// CAST(argument AS type).
SQLRSSCValueExpr *Cast(SQLCastType type, SQLRSSCValueExpr *argument) {
    return Fn(new SQLRSSCCast(type), argument);
}

SQLRSSCSearchCond *Not(SQLRSSCSearchCond *c) {
    return new SQLRSSCNot(c);
}

}  // namespace

TEST_F(DriverSqlQuery, CorpusOfPushedStatementsGivesTheLibrarysRows) {
    std::vector<Case> cases;
    const auto add = [&](const char *what, const std::string &query, std::vector<int> types,
                         std::vector<std::string> want, std::string params = "") {
        cases.push_back({what, query, std::move(types), std::move(want), std::move(params)});
    };
    const auto scan_rows = [&](const char *what, SQLRSSCSearchCond *c,
                               std::vector<std::string> want) {
        want.push_back("end");
        add(what, Sort({{0, false}}, Filter(c, Scan())), kTableTypes, std::move(want));
    };
    // Conditions, over the table's own columns.
    scan_rows("a text compared with trailing blanks", Cmp({Col(5)}, kEq, {Str("ab   ")}), {kRowB});
    scan_rows("NOT of an ordering", Not(Cmp({Col(1)}, kLt, {Int(0)})), {kRowA, kRowC});
    // (5, "a<tab>b") > (5, "a") is FALSE: padded with a blank, "a" sorts after "a<tab>b".
    scan_rows("row values: the first unequal pair decides",
              Cmp({Col(1), Col(5)}, kGt, {Int(5), Str("a")}), {kRowA});
    // The texts order by the text layer's collation (Unicode here), which ignores the control
    // character \x01 and puts the tab before the blank: "a<tab>b" sorts before "a\x01".
    scan_rows("row values: a later pair decides",
              Cmp({Col(1), Col(5)}, kGt, {Int(5), Str("a\x01")}), {kRowA});
    scan_rows("row values: a later pair decides, by the collation",
              Cmp({Col(1), Col(5)}, kLt, {Int(5), Str("a\x01")}), {kRowB, kRowC});
    scan_rows("row values: <= of equal rows", Cmp({Col(1), Col(5)}, kLe, {Int(5), Str("a\tb  ")}),
              {kRowB, kRowC});
    scan_rows("row values: a NULL pair leaves UNKNOWN unless another pair is FALSE",
              Not(Cmp({Col(1), Col(9)}, kEq, {Int(5), new SQLRSSCTimestampConst(0)})),
              {kRowA, kRowB});
    scan_rows("row values: <> by any pair", Cmp({Col(1), Col(0)}, kNe, {Int(5), Str("C3")}),
              {kRowA, kRowB});
    scan_rows("BETWEEN a REAL column and mixed bounds",
              new SQLRSSCBetween(Exprs({Col(2)}), Exprs({Int(0)}), Exprs({Real(4.0)})),
              {kRowA, kRowC});
    scan_rows("IN with trailing blanks", new SQLRSSCInSet(Col(0), Exprs({Str("B2 "), Str("C3")})),
              {kRowB, kRowC});
    scan_rows("an empty IN list is FALSE, even for NULL", Not(new SQLRSSCInSet(Col(9), Exprs({}))),
              {kRowA, kRowB, kRowC});
    scan_rows(
        "IS NULL, AND, OR; a RAW compared with its zero bytes",
        new SQLRSSCAnd(new SQLRSSCIsNull(Col(9)),
                       new SQLRSSCOr(Cmp({Col(3)}, kEq, {new SQLRSSCDateConst(738002)}),
                                     Cmp({Col(4)}, kEq, {Raw(std::string("\xff\0\xff\0", 4))}))),
        {kRowB, kRowC});
    scan_rows("IS NULL of a value", new SQLRSSCIsNull(Col(1)), {});
    // Whole arrays: equality over the left one's elements, so the pair {1, -1} equals the trio
    // {1, -1, 7} (a prefix of it) while the trio does not equal the pair.
    scan_rows("an array equal to a longer one it begins", Cmp({Col(6)}, kEq, {Col(8)}),
              {kRowA, kRowC});
    scan_rows("an array longer than the other is unequal", Cmp({Col(8)}, kNe, {Col(6)}),
              {kRowA, kRowB, kRowC});
    scan_rows("an array equal to itself", Cmp({Col(8)}, kEq, {Col(8)}), {kRowA, kRowB, kRowC});
    // An ordering of arrays answers their equality.
    scan_rows("< of equal arrays is FALSE", Cmp({Col(6)}, kLt, {Col(8)}), {});
    scan_rows("<= of arrays is their equality", Cmp({Col(6)}, kLe, {Col(8)}), {kRowA, kRowC});
    scan_rows(">= of unequal arrays is FALSE", Cmp({Col(8)}, kGe, {Col(6)}), {});
    scan_rows("row values: equal arrays hand over to the next pair",
              Cmp({Col(6), Col(1)}, kLt, {Col(8), Int(6)}), {kRowC});
    scan_rows("row values: unequal arrays decide", Cmp({Col(8), Col(1)}, kLe, {Col(6), Int(9)}),
              {});
    scan_rows("row values: unequal arrays after an equal pair",
              Cmp({Col(1), Col(8)}, kGe, {Int(5), Col(6)}), {kRowA});
    add("whole multi-language values are not compared",
        Sort({{0, false}}, Filter(Cmp({Col(7)}, kEq, {Col(7)}), Scan())), kTableTypes,
        {"diag HYC00 1002 a multi-language value as the operand of = (token 410) is not served "
         "by this driver"});
    scan_rows("BETWEEN of arrays is their equality with both bounds",
              new SQLRSSCBetween(Exprs({Col(6)}), Exprs({Col(8)}), Exprs({Col(6)})),
              {kRowA, kRowC});
    scan_rows("an array IN a list of arrays", new SQLRSSCInSet(Col(6), Exprs({Col(8)})),
              {kRowA, kRowC});

    // Projections: every literal type and a parameter.
    SQLParameter param(ZSQL_INTEGER);
    param.SetCount(1);
    SQLTokenString bind;
    bind.AppendBs4(1);
    bind.AppendBs4(param.GetId());
    bind.AppendToken(SQLNWTTypeInteger);
    bind.AppendBs4(9);
    {
        std::vector<int> types;
        const std::string q =
            Project(false,
                    {Str("x  "), Int(42), Real(1.5), new SQLRSSCDateConst(738000),
                     new SQLRSSCTimestampConst(1234567890123LL), Raw(std::string("\0\1", 2)),
                     new SQLRSSCParameterRef(&param)},
                    Filter(Cmp({Col(0)}, kEq, {Str("A1")}), Scan()), &types);
        add("literals of every type and a parameter", q, types,
            {"x  |42|1.5|738000|1234567890123|x0001|9", "end"}, Bytes(bind));
    }
    const auto project = [&](const char *what, bool distinct,
                             std::initializer_list<SQLRSSCValueExpr *> es,
                             const std::function<std::string(const std::string &)> &above,
                             std::vector<std::string> want) {
        std::vector<int> types;
        const std::string q = above(Project(distinct, es, Scan(), &types));
        // A statement that fails ends with its DiagRec, the others with EndOfSet.
        if (want.empty() || want.front().compare(0, 5, "diag ") != 0) want.push_back("end");
        add(what, q, types, std::move(want));
    };
    const auto by_first = [](const std::string &input) { return Sort({{0, false}}, input); };
    project("arithmetic: 32-bit wrap, / always REAL, % with the left operand's sign", false,
            {Col(0), new SQLRSSCAdd(Col(1), Int(1)), new SQLRSSCMultiply(Col(1), Int(2)),
             new SQLRSSCSubtract(Col(3), Col(3)), new SQLRSSCDivide(Col(1), Int(2)),
             new SQLRSSCModulo(Col(1), Int(3)), new SQLRSSCAdd(Col(2), Col(1)),
             new SQLRSSCSubtract(Int(-2147483647), new SQLRSSCMultiply(Int(2), Int(2)))},
            by_first,
            {"A1|-2147483648|-2|0|1.07374e+09|1|2.14748e+09|2147483645",
             "B2|-6|-14|0|-3.5|-1|-9.25|2147483645", "C3|6|10|0|2.5|2|9|2147483645"});
    project("concatenation of texts and of raw values", false,
            {Col(0), new SQLRSSCConcatenate(Col(5), Str(" |")),
             new SQLRSSCConcatenate(Col(4), Raw("\x07"))},
            by_first, {"A1|a ||x0102000007", "B2|ab ||x0000000007", "C3|a\tb ||xff00ff0007"});
    // Texts sort as if the shorter were padded with blanks: a tab sorts before the end of "a".
    project("texts sort with the shorter padded with blanks", false, {Col(5), Col(0)}, by_first,
            {"a\tb|C3", "a|A1", "ab|B2"});
    // A computed text keeps its trailing blanks (only stored texts travel without them).
    project("texts with trailing blanks sort as without them", false,
            {new SQLRSSCConcatenate(Col(5), Str("  ")), Col(0)}, by_first,
            {"a\tb  |C3", "a  |A1", "ab  |B2"});
    project("descending", false, {Col(5), Col(0)},
            [](const std::string &input) {
                return Sort({{0, true}}, input);
            },
            {"ab|B2", "a|A1", "a\tb|C3"});
    scan_rows("texts ordered as padded with blanks", Cmp({Col(5)}, kLt, {Str("a")}), {kRowC});
    project("DISTINCT, then sorted", true, {new SQLRSSCModulo(Col(1), Int(2))}, by_first,
            {"-1", "1"});
    project("a filter above the projection sees its values", false,
            {Col(0), new SQLRSSCAdd(Col(1), Int(1))},
            [](const std::string &input) { return Filter(Cmp({Col(1)}, kGt, {Int(0)}), input); },
            {"C3|6"});
    project(
        "SUBSTRING by bytes of texts and raw values", false,
        {Col(0), new SQLRSSCSubstr(Col(5), Int(2), Int(2)),
         new SQLRSSCSubstr(Col(4), Int(2), nullptr), new SQLRSSCSubstr(Col(0), Int(-1), Real(3.5))},
        by_first, {"A1||x020000|A", "B2|b|x000000|B", "C3|\tb|x00ff00|C"});
    project("TRIM of a character, of blanks", false,
            {Col(0), new SQLRSSCTrim(2, Str("a"), Col(5)), new SQLRSSCTrim(0, nullptr, Str("  x")),
             new SQLRSSCTrim(1, Str("b"), new SQLRSSCConcatenate(Col(5), Str("bb")))},
            by_first, {"A1||x|a", "B2|b|x|a", "C3|\tb|x|a\t"});
    project("an array's elements", false,
            {Col(0), new SQLRSSCIndexing(Col(6), Int(2)), new SQLRSSCIndexing(Col(6), Real(1.9)),
             Col(6)},
            by_first, {"A1|-1|1|1,-1", "B2|-2|2|2,-2", "C3|-3|3|3,-3"});
    project(
        "reinterpretation", false,
        {Col(0), new SQLRSSCAdd(Col(3), new SQLRSSCReinterpretCast(Int(10), ZSQL_INTERVAL_DAYS)),
         new SQLRSSCReinterpretCast(Real(-5.9), ZSQL_TIMESTAMP),
         new SQLRSSCReinterpretCast(Col(1), ZSQL_INTERVAL_SECONDS)},
        by_first, {"A1|738011|-5|2147483647", "B2|738012|-5|-7", "C3|738013|-5|5"});
    {
        std::vector<int> types;
        const std::string q = Project(
            false,
            {new SQLRSSCAdd(new SQLRSSCTimestampConst(INT64_MAX),
                            new SQLRSSCReinterpretCast(Int(1), ZSQL_INTERVAL_SECONDS)),
             new SQLRSSCSubtract(new SQLRSSCTimestampConst(INT64_MIN),
                                 new SQLRSSCTimestampConst(1)),
             new SQLRSSCMultiply(Int(2), new SQLRSSCReinterpretCast(Real(4611686018427387904.0),
                                                                    ZSQL_INTERVAL_SECONDS)),
             new SQLRSSCSubtract(new SQLRSSCTimestampConst(INT64_MIN),
                                 new SQLRSSCReinterpretCast(Int(1), ZSQL_INTERVAL_SECONDS))},
            Filter(Cmp({Col(0)}, kEq, {Str("A1")}), Scan()), &types);
        add("seconds wrap at 64 bits", q, types,
            {"-9223372036854775808|9223372036854775807|-9223372036854775808|9223372036854775807",
             "end"});
    }
    // The texts of deu are "Hallo", "" and "": the two empty ones tie, whatever the status bytes
    // that follow the texts in the rows, and the next key orders them.
    add("a multi-language column sorted by one language's text",
        Sort({{7, false, 1}, {0, true}}, Scan()), kTableTypes, {kRowC, kRowB, kRowA, "end"});
    add("hints over a sort", Hints(2, Sort({{2, true}}, Scan())), kTableTypes,
        {kRowC, kRowA, kRowB, "end"});
    project("1/0", false, {new SQLRSSCDivide(Col(1), Int(0))}, by_first,
            {"diag 22012 306 division by zero"});
    project("5 % 0", false, {new SQLRSSCModulo(Col(1), Int(0))}, by_first,
            {"diag 22012 306 division by zero"});
    project("the functions of one data language", false,
            {Col(0), Fn(new SQLRSSCMLOneLang(1), Col(7)), Fn(new SQLRSSCMLOneLang(0), Col(7)),
             Fn(new SQLRSSCMLOneLang(1), Col(5)), Fn(new SQLRSSCMLLangOf(1), Col(7)),
             Fn(new SQLRSSCMLLangOf(0), Col(5)), Fn(new SQLRSSCMLCheckInLang(0), Col(7)),
             Fn(new SQLRSSCMLCheckInLang(1), Col(5))},
            by_first,
            {"A1|Hallo|Hello|a|deu|und|0|0", "B2||Hi|ab|deu|und|0|0", "C3|||a\tb|deu|und|0|0"});
    project("EXTRACT of dates and timestamps, UPPER and LOWER", false,
            {Col(0), Fn(new SQLRSSCExtract(0), Col(3)), Fn(new SQLRSSCExtract(1), Col(3)),
             Fn(new SQLRSSCExtract(2), Col(3)),
             Fn(new SQLRSSCExtract(3), new SQLRSSCTimestampConst(1234567890)),
             Fn(new SQLRSSCExtract(4), new SQLRSSCTimestampConst(1234567890)),
             Fn(new SQLRSSCExtract(5), new SQLRSSCTimestampConst(1234567890)),
             Fn(new SQLRSSCExtract(2), new SQLRSSCDateConst(0)),
             Fn(new SQLRSSCFold(1), new SQLRSSCConcatenate(Col(5), Str("x-Y"))),
             Fn(new SQLRSSCFold(0), Col(0))},
            by_first,
            {"A1|2021|7|30|23|31|30|0|AX-Y|a1", "B2|2021|7|31|23|31|30|0|ABX-Y|b2",
             "C3|2021|8|1|23|31|30|0|A\tBX-Y|c3"});
    {
        const auto zone = [](const char *from, const char *to, SQLRSSCValueExpr *t) {
            auto *f = new SQLRSSCConvertTZ();
            f->AddArgument(t);
            f->AddArgument(Str(from));
            f->AddArgument(Str(to));
            return f;
        };
        // 1234567890 is 2009-02-13 23:31:30 UTC (no daylight saving in CET), 1245000000 is
        // 2009-06-14 17:20:00 UTC (daylight saving).
        project(
            "CONVERT_TZ between zones of TZ rules", false,
            {Col(0), zone("UTC0", "CET-1", new SQLRSSCTimestampConst(1234567890)),
             zone("UTC0", "CET-1CEST,M3.5.0,M10.5.0/3   ", new SQLRSSCTimestampConst(1245000000)),
             zone("CET-1", "UTC0", new SQLRSSCTimestampConst(1234567890)),
             zone("CET-1", "CET-1", new SQLRSSCTimestampConst(1234567890)),
             zone("UTC0", "CET-1", Col(9))},
            by_first,
            {"A1|1234571490|1245007200|1234564290|1234567890|NULL",
             "B2|1234571490|1245007200|1234564290|1234567890|NULL",
             "C3|1234571490|1245007200|1234564290|1234567890|NULL"});
        project("CONVERT_TZ of an unknown zone", false,
                {zone("UTC0", "No/Such_Zone", new SQLRSSCTimestampConst(0))}, by_first,
                {"diag 42I91 318 convert_tz(): Timezone name 'No/Such_Zone' is invalid"});
        project("CONVERT_TZ before 1970", false,
                {zone("UTC0", "CET-1", new SQLRSSCTimestampConst(-1))}, by_first,
                {"diag 42I91 318 convert_tz(): Time conversion error"});
    }
    {
        // The code's digit as INTEGER; qty as VARCHAR(0) (no limit) and, modulo 100, as CHAR(3)
        // (followed by a bar: a row carries a text without its trailing blanks);
        // the day at midnight UTC, back to its day; the NULL timestamp as DATE.
        const auto digit = new SQLRSSCSubstr(Col(0), Int(2), Int(1));
        project("CAST between texts, numbers, dates and timestamps", false,
                {Col(0), Cast({ZSQL_INTEGER, 0, 1}, digit), Cast({ZSQL_STRING, 0, 0}, Col(1)),
                 new SQLRSSCConcatenate(
                     Cast({ZSQL_STRING, 3, 1}, new SQLRSSCModulo(Col(1), Int(100))), Str("|")),
                 Cast({ZSQL_TIMESTAMP, 0, 1}, Col(3)),
                 Cast({ZSQL_DATE, 0, 1}, Cast({ZSQL_TIMESTAMP, 0, 1}, Col(3))),
                 Cast({ZSQL_DATE, 0, 1}, Col(9))},
                by_first,
                {"A1|1|2147483647|47 ||1627603200|738001|NULL",
                 "B2|2|-7|-7 ||1627689600|738002|NULL", "C3|3|5|5  ||1627776000|738003|NULL"});
        project("CAST of a text that is no number", false, {Cast({ZSQL_INTEGER, 0, 1}, Col(0))},
                by_first,
                {"diag 42I91 318 cast() as integer: Invalid string or value out of range"});
        project("a CAST the library does not build: REAL as INTEGER", false,
                {Cast({ZSQL_INTEGER, 0, 1}, Col(2))}, by_first,
                {"diag HY000 1100 CAST (token 571) from the value type 4 to the type token 102"});
        project("CAST AS CHAR shorter than the number", false, {Cast({ZSQL_STRING, 4, 1}, Col(1))},
                by_first, {"diag 42I91 318 cast(): Cast as CHAR(4) : target string too short"});
    }
    project("EXTRACT of a timestamp before 1970", false,
            {Fn(new SQLRSSCExtract(0), new SQLRSSCTimestampConst(-1))}, by_first,
            {"diag 42I91 318 extract(): Timestamp is out of range"});
    project("a DATE beyond 3652059", false, {new SQLRSSCReinterpretCast(Int(3652060), ZSQL_DATE)},
            by_first, {"diag 22008 205 datetime field overflow"});
    project("SUBSTRING of a negative length", false, {new SQLRSSCSubstr(Col(5), Int(1), Int(-1))},
            by_first, {"diag 22011 309 substring error"});
    project("TRIM of two characters", false, {new SQLRSSCTrim(2, Str("ab"), Col(5))}, by_first,
            {"diag 22027 317 trim error"});
    project("an element beyond the array", false, {new SQLRSSCIndexing(Col(6), Int(3))}, by_first,
            {"diag QP999 308 array index out of range"});
    {
        // CASE, COALESCE and pass-through functions: every value of the library's result type
        // (a REAL CASE gives its INTEGER branch as a REAL), a NULL where no branch gives one.
        using Clause = SQLRSSCCase::WhenClause;
        const auto clauses = [](std::initializer_list<Clause *> cs) {
            auto *list = new SQLRSSCCase::WhenClauseList();
            for (Clause *c : cs) list->Append(c);
            return list;
        };
        project("CASE and COALESCE give the library's types", false,
                {Col(0),
                 new SQLRSSCSimpleCase(Col(1), clauses({new Clause(Int(5), nullptr, Int(1))}),
                                       Real(2.5)),
                 new SQLRSSCSearchedCase(
                     clauses({new Clause(nullptr, Cmp({Col(1)}, kLt, {Int(0)}), Str("neg")),
                              new Clause(nullptr, Cmp({Col(1)}, kGt, {Int(100)}), nullptr)}),
                     Col(5)),
                 new SQLRSSCSearchedCase(
                     clauses({new Clause(nullptr, Cmp({Col(1)}, kEq, {Int(5)}), Int(7))}), nullptr),
                 new SQLRSSCCoalesce(clauses(
                     {new Clause(
                          nullptr, nullptr,
                          new SQLRSSCSearchedCase(
                              clauses({new Clause(nullptr, Cmp({Col(1)}, kGt, {Int(0)}), Col(2))}),
                              nullptr)),
                      new Clause(nullptr, nullptr, Int(3)),
                      new Clause(nullptr, nullptr, new SQLRSSCDivide(Int(1), Int(0)))})),
                 new SQLRSSCCoalesce(clauses({new Clause(nullptr, nullptr, Col(5))}))},
                by_first, {"A1|2.5|NULL|NULL|0.5|a", "B2|2.5|neg|NULL|3|ab", "C3|1|a\tb|7|4|a\tb"});
        project("a pass-through function the driver has", false,
                {Col(0), new SQLRSSCPTFunc("reverse_text", Exprs({Col(5)}))}, by_first,
                {"A1|a", "B2|ba", "C3|b\ta"});
        project("a pass-through function the driver does not have", false,
                {new SQLRSSCPTFunc("nosuch", Exprs({Col(5)}))}, by_first,
                {"diag HYC00 1002 pass-through function 'nosuch' is not known to this driver"});
    }

    const ChildResult r = program([&] {
        Program p;
        p.open(true);
        p.store_rows();
        int id = 1;
        for (const Case &c : cases) p.send(Statement(id++, c.query, c.params));
        std::_Exit(0);
    });
    expect_ok(r);
    const std::vector<std::string> got = replies(r);
    ASSERT_EQ(got.size(), cases.size()) << r.out << r.err;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(Read(got[i], cases[i].types), cases[i].want) << hex_text(got[i]);
    }
}

// Token strings cut at every byte, with counts that do not match their lists and with tokens
// outside the vocabulary: each statement gets one DiagRec (malformed, or not served naming the
// token) and the driver keeps serving: the whole statement then answers its rows.
TEST_F(DriverSqlQuery, BadTokenStringsGetADiagRecAndTheDriverKeepsServing) {
    std::vector<int> types;
    const std::string whole =
        Sort({{1, false}},
             Filter(new SQLRSSCAnd(Cmp({Col(1)}, kGt, {Int(0)}), new SQLRSSCIsNull(Col(2))),
                    Project(false,
                            {Col(0), new SQLRSSCAdd(Col(1), Int(1)), Col(9),
                             Cast({ZSQL_STRING, 4, 1}, Col(1))},
                            Hints(5, Scan()), &types)));
    std::vector<std::string> bad;
    for (size_t cut = 0; cut < whole.size(); ++cut) bad.push_back(whole.substr(0, cut));
    // Wrong counts: the sort's keys, the projection's expressions and the AND's conditions one
    // more or one less than there are (the sort's count is at byte 4, the projection's after the
    // filter's condition).
    for (int delta : {-1, 1}) {
        std::string q = whole;
        q[4] = static_cast<char>(q[4] + delta);
        bad.push_back(q);
    }
    const size_t and_count = whole.find(std::string("\x07\x90\x01\x02", 4)) + 4;
    for (int delta : {-1, 1}) {
        std::string q = whole;
        q[and_count] = static_cast<char>(q[and_count] + delta);
        bad.push_back(q);
    }
    const size_t project_count = whole.find(std::string("\x07\x2c\x01\x07\x50\x00\x02", 7)) + 7;
    for (int delta : {-1, 1}) {
        std::string q = whole;
        q[project_count] = static_cast<char>(q[project_count] + delta);
        bad.push_back(q);
    }
    // Tokens outside the vocabulary in place of a row source, a condition and an expression,
    // and an item of another type in place of a token.
    bad.push_back(std::string("\x07\xc8\x00", 3) + Scan());
    {
        std::string q = whole;
        q.replace(whole.find(std::string("\x07\x90\x01", 3)), 3, std::string("\x07\xaf\x01", 3));
        bad.push_back(q);
        q = whole;
        q.replace(whole.find(std::string("\x07\x1c\x02", 3)), 3, std::string("\x07\x1d\x02", 3));
        bad.push_back(q);
        q = whole;
        q[0] = 2;
        bad.push_back(q);
        // A cast to a token that is no type.
        const size_t cast = whole.find(std::string("\x07\x3b\x02\x07\x65\x00", 6));
        ASSERT_NE(cast, std::string::npos);
        q = whole;
        q[cast + 4] = 0x6d;
        bad.push_back(q);
    }
    bad.push_back(whole + std::string("\x07\x28\x00", 3));  // bytes after the end

    const ChildResult r = program([&] {
        Program p;
        p.open(true);
        p.store_rows();
        for (const std::string &q : bad) p.send(Statement(3, q));
        p.send(Statement(3, whole));
        std::_Exit(0);
    });
    expect_ok(r);
    const std::vector<std::string> got = replies(r);
    ASSERT_EQ(got.size(), bad.size() + 1) << r.out << r.err;
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE("bad statement " + std::to_string(i) + ": " + hex_text(bad[i]));
        const std::vector<std::string> lines = Read(got[i], types);
        ASSERT_EQ(lines.size(), 1u) << hex_text(got[i]);
        EXPECT_TRUE(lines[0].compare(0, 15, "diag HY000 1100") == 0 ||
                    lines[0].compare(0, 15, "diag HYC00 1002") == 0)
            << lines[0];
    }
    EXPECT_EQ(Read(got.back(), types), (std::vector<std::string>{"C3|6|NULL|5   ", "end"}));
}

// A statement on a table whose dictionary the connection lacks: MissingDDs, the dictionary is
// sent, HandlePendingPackets answers the rows of the whole statement.
TEST_F(DriverSqlQuery, MissingDictionaryThenTheStatementsRows) {
    expect_ok(program([] {
        Program p;
        p.open(true);
        p.store_rows();
        std::_Exit(0);
    }));
    std::vector<int> types;
    const std::string q =
        Sort({{0, true}}, Project(false, {Col(0), new SQLRSSCModulo(Col(1), Int(4))},
                                  Filter(Cmp({Col(1)}, kNe, {Int(5)}), Scan()), &types));
    const ChildResult r = program([&] {
        Program p;
        p.open(false);  // a new connection: no dictionary sent yet
        p.send(Statement(4, q));
        static const char entry[] = "tcsql001\x00\x01";
        REQUIRE(send_dd_info_tables(reinterpret_cast<const unsigned char *>(entry),
                                    p.server_session(), 1, -1) == 0);
        p.send(hex("03 06000000 070300 071c00"));
        std::_Exit(0);
    });
    expect_ok(r);
    const std::vector<std::string> got = replies(r);
    ASSERT_EQ(got.size(), 2u) << r.out << r.err;
    EXPECT_EQ(Read(got[0], types), (std::vector<std::string>{"missing"}));
    EXPECT_EQ(Read(got[1], types), (std::vector<std::string>{"B2|-3", "A1|3", "end"}));
}

namespace {

// The library's own value of an expression over constants, as Read writes a value of `type`: an
// INTEGER, DATE or TIMESTAMP in decimal, a STRING as its bytes, NULL, or the error "diag SSSSS NNN
// text".
std::string LibraryValue(SQLRSSCValueExpr *e, int type) {
    std::unique_ptr<SQLRSSCValueExpr> owned(e);
    SQLRSPrepareContext context;
    SQLValueStore *store = e->Bind(&context);
    try {
        e->Evaluate();
    } catch (const SQLException &x) {
        return std::string("diag ") + x.SqlState() + " " + std::to_string(x.NativeError()) + " " +
               x.MessageText().Text();
    }
    if (store->IsNull()) return "NULL";
    if (type == ZSQL_TIMESTAMP) return std::to_string(store->GetTimestamp());
    if (type == ZSQL_INTEGER || type == ZSQL_DATE) return std::to_string(store->GetInteger());
    return std::string(store->GetString(), static_cast<size_t>(store->GetLength()));
}

// TSS text of a UTF-16 text, by the text layer's conversion.
std::string Tss(const std::u16string &text) {
    std::string utf16;
    for (char16_t c : text) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    unsigned char out[256] = {};
    const int n = TSSunicode_n2tssmbs_n(out, reinterpret_cast<const unsigned char *>(utf16.data()),
                                        sizeof out - 1, static_cast<int>(utf16.size()), 0);
    REQUIRE(n >= 0);
    return std::string(reinterpret_cast<const char *>(out), static_cast<size_t>(n));
}

SQLRSSCValueExpr *ConvertTz(SQLRSSCValueExpr *t, const std::string &from, const std::string &to) {
    auto *f = new SQLRSSCConvertTZ();
    f->AddArgument(t);
    f->AddArgument(new SQLRSSCStringConst(static_cast<int>(from.size()), from.data()));
    f->AddArgument(new SQLRSSCStringConst(static_cast<int>(to.size()), to.data()));
    return f;
}

SQLRSSCValueExpr *Fold(bool upper, const std::string &text) {
    return Fn(new SQLRSSCFold(upper ? 1 : 0),
              new SQLRSSCStringConst(static_cast<int>(text.size()), text.data()));
}

}  // namespace

// CONVERT_TZ, UPPER and LOWER computed by the driver give what the library computes itself for
// the same expression in the same installation: zones from TZ rules with and without daylight
// saving (times in their gaps and overlaps included), invalid and over-long names, timestamps at
// the ends of the convertible range; texts beyond ASCII whose case mapping changes their length.
TEST_F(DriverSqlQuery, TimeZonesAndCaseMappingGiveTheLibrarysValues) {
    const std::string cet = "CET-1CEST,M3.5.0,M10.5.0/3", us = "EST5EDT,M3.2.0,M11.1.0";
    const ChildResult r = program([&] {
        Program p;
        p.open(true);
        p.store_rows();
        // Each case: a factory of the expression (built once for the driver, once for the
        // library) and its value type.
        std::vector<std::pair<std::function<SQLRSSCValueExpr *()>, int>> cases;
        const auto tz = [&](int64_t t, std::string from, std::string to) {
            cases.emplace_back([=] { return ConvertTz(new SQLRSSCTimestampConst(t), from, to); },
                               ZSQL_TIMESTAMP);
        };
        for (int64_t t : {int64_t{0}, int64_t{1234567890}, int64_t{1245000000},
                          int64_t{1238293800},  // 2009-03-29 02:30, in the CET gap
                          int64_t{1256437800},  // 2009-10-25 02:30, in the CET overlap
                          int64_t{1236479400},  // 2009-03-08 02:30, in the US gap
                          int64_t{2147483647}, int64_t{-1}, int64_t{2147483648}}) {
            tz(t, "UTC0", "CET-1");
            tz(t, cet, "UTC0");
            tz(t, "UTC0", cet);
            tz(t, us, cet);
            tz(t, cet, cet);
            tz(t, "", us);
        }
        tz(1234567890, "CET-1   ", "UTC0");
        tz(1234567890, "No/Such_Zone", "UTC0");
        tz(1234567890, "UTC0", "No/Such_Zone");
        tz(-1, "No/Such_Zone", "UTC0");
        tz(1234567890, std::string(51, 'A'), "UTC0");
        tz(1234567890, "UTC0", std::string(50, ' '));
        for (const std::u16string &text :
             {std::u16string(u"Stra\u00dfe \u00e4\u00f6\u00fc \u00c4\u00d6\u00dc"),
              std::u16string(u"\u03a9\u03bc\u03ad\u03b3\u03b1 \u0436\u0416 \u01c5"),
              std::u16string(u"\ufb00 \u0130 x\u0131"), std::u16string(u"plain ASCII 09"),
              std::u16string(u"\ufb01x a\ufb01 "), std::u16string(u"\u0130  "),
              std::u16string(u"A\u0130 "), std::u16string(u"\u0436\u0416\u044f\u042f")}) {
            const std::string tss = Tss(text);
            for (bool upper : {true, false})
                cases.emplace_back([=] { return Fold(upper, tss); }, ZSQL_STRING);
        }
        // What the cases are checked against: letters beyond ASCII change their case.
        const std::string mixed = Tss(u"\u00e4\u00d6 \u0436\u0416 \u03a9x");
        const std::string upper = Tss(u"\u00c4\u00d6 \u0416\u0416 \u03a9X");
        const std::string lower = Tss(u"\u00e4\u00f6 \u0436\u0436 \u03c9x");
        REQUIRE(LibraryValue(Fold(true, mixed), ZSQL_STRING) == upper);
        REQUIRE(LibraryValue(Fold(false, mixed), ZSQL_STRING) == lower);
        for (bool to_upper : {true, false})
            cases.emplace_back([=] { return Fold(to_upper, mixed); }, ZSQL_STRING);
        // Case forms of another length: the value is as long as the folded text, with no NULs in
        // place of the bytes a shorter form saves; a longer form gives up trailing blanks only.
        REQUIRE(LibraryValue(Fold(true, Tss(u"Stra\u00dfe")), ZSQL_STRING) == "STRASSE");
        REQUIRE(LibraryValue(Fold(true, Tss(u"\ufb01x a\ufb01 ")), ZSQL_STRING) == "FIX AFI ");
        REQUIRE(LibraryValue(Fold(false, Tss(u"\ufb01X")), ZSQL_STRING) == Tss(u"\ufb01x"));
        REQUIRE(LibraryValue(Fold(false, Tss(u"\u0130  ")), ZSQL_STRING) == Tss(u"i\u0307 "));
        REQUIRE(LibraryValue(Fold(false, Tss(u"A\u0130 ")), ZSQL_STRING) == Tss(u"ai\u0307"));
        REQUIRE(LibraryValue(Fold(false, Tss(u"\u0130")), ZSQL_STRING) ==
                "diag 22502 330 LOWER() failed");
        cases.emplace_back([=] { return Fold(false, Tss(u"\u0130")); }, ZSQL_STRING);
        int id = 10;
        for (const auto &c : cases) {
            std::vector<int> types;
            p.send(
                Statement(id++, Project(false, {c.first()},
                                        Filter(Cmp({Col(0)}, kEq, {Str("A1")}), Scan()), &types)));
            const std::string want = LibraryValue(c.first(), c.second);
            std::printf("library %d %s\n", c.second, hex_text(want).c_str());
        }
        std::fflush(stdout);
        std::_Exit(0);
    });
    expect_ok(r);
    const std::vector<std::string> got = replies(r);
    std::vector<std::pair<int, std::string>> library;
    for (const std::string &line : text_lines(r.out)) {
        int type = 0;
        char digits[1024] = "";
        if (std::sscanf(line.c_str(), "library %d %1023s", &type, digits) >= 1)
            library.emplace_back(type, hex(digits));
    }
    ASSERT_EQ(got.size(), library.size()) << r.out << r.err;
    ASSERT_GT(got.size(), 60u);
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i) + ", the library's value: " + library[i].second);
        std::vector<std::string> want{library[i].second};
        // A computed text travels with its trailing blanks, as the library holds it.
        if (want[0].compare(0, 5, "diag ") != 0) want.push_back("end");
        EXPECT_EQ(Read(got[i], {library[i].first}), want) << hex_text(got[i]);
    }
}

// The installation's locale changes the case tables (its NLS file pairs q with Z): the driver
// program maps case with the same tables as the library.
TEST_F(DriverSqlQuery, CaseMappingFollowsTheLocalesTables) {
    khu.write("lib/nlsinf/xx_XX", "(shift)\nq Z\n(end)\n");
    khu.write("lib/defaults/all", "locale:xx_XX\n");
    std::vector<int> types;
    const std::string q = Project(false, {Fold(true, "aq"), Fold(false, "ZQ")},
                                  Filter(Cmp({Col(0)}, kEq, {Str("A1")}), Scan()), &types);
    const ChildResult r = program([&] {
        Program p;
        p.open(true);
        p.store_rows();
        REQUIRE(LibraryValue(Fold(true, "aq"), ZSQL_STRING) == "AZ");
        REQUIRE(LibraryValue(Fold(false, "ZQ"), ZSQL_STRING) == "qq");
        p.send(Statement(5, q));
        std::_Exit(0);
    });
    expect_ok(r);
    const std::vector<std::string> got = replies(r);
    ASSERT_EQ(got.size(), 1u) << r.out << r.err;
    EXPECT_EQ(Read(got[0], types), (std::vector<std::string>{"AZ|qq", "end"}));
}

// CAST computed by the driver gives what the library computes itself: every conversion the
// library builds, at the ends of its ranges, with the texts that read as numbers and those that
// do not, and the lengths that fit a number's text and those that do not.
TEST_F(DriverSqlQuery, CastsGiveTheLibrarysValues) {
    const ChildResult r = program([&] {
        Program p;
        p.open(true);
        p.store_rows();
        struct Cast {
            SQLCastType type;
            std::function<SQLRSSCValueExpr *()> operand;
        };
        std::vector<Cast> cases;
        for (const char *text : {" 42 ",        "42",
                                 "+7",          "-0",
                                 "\t\n 5",      "0042   ",
                                 "-2147483648", "2147483647",
                                 "2147483648",  "-2147483649",
                                 "12345678901", "99999999999999999999999",
                                 "42x",         "",
                                 "   ",         "-",
                                 "+ 1",         "4 2",
                                 "5\t",         "0x10",
                                 "1.5"})
            cases.push_back({{ZSQL_INTEGER, 0, 1}, [=] { return Str(text); }});
        for (int32_t number : {1234, -5, 0, INT32_MIN, INT32_MAX})
            for (SQLCastType type : {SQLCastType{ZSQL_STRING, 6, 1}, SQLCastType{ZSQL_STRING, 6, 0},
                                     SQLCastType{ZSQL_STRING, 3, 1}, SQLCastType{ZSQL_STRING, 2, 0},
                                     SQLCastType{ZSQL_STRING, 0, 1}, SQLCastType{ZSQL_STRING, 0, 0},
                                     SQLCastType{ZSQL_STRING, 11, 1}})
                cases.push_back({type, [=] { return Int(number); }});
        for (int64_t t : {int64_t{0}, int64_t{86399}, int64_t{86400}, int64_t{1234567890},
                          int64_t{2147483647}, int64_t{-1}, int64_t{2147483648}, INT64_MIN})
            cases.push_back({{ZSQL_DATE, 0, 1}, [=] { return new SQLRSSCTimestampConst(t); }});
        // 719163 is 1970-01-01, 744018 2038-01-19; 0 lies outside the calendar.
        for (int32_t day : {719163, 719162, 744018, 744019, 738001, 1, 0, 3652059, -5})
            cases.push_back({{ZSQL_TIMESTAMP, 0, 1}, [=] { return new SQLRSSCDateConst(day); }});
        // A text is followed by a bar, so that the blanks a CHAR target pads with show (a row
        // carries a text without its trailing blanks).
        const auto expression = [](const Cast &c) {
            SQLRSSCValueExpr *e = Fn(new SQLRSSCCast(c.type), c.operand());
            return c.type.type == ZSQL_STRING ? new SQLRSSCConcatenate(e, Str("|")) : e;
        };
        int id = 10;
        for (const Cast &c : cases) {
            std::vector<int> types;
            p.send(
                Statement(id++, Project(false, {expression(c)},
                                        Filter(Cmp({Col(0)}, kEq, {Str("A1")}), Scan()), &types)));
            const std::string want = LibraryValue(expression(c), c.type.type);
            std::printf("library %d %s\n", c.type.type, hex_text(want).c_str());
        }
        std::fflush(stdout);
        std::_Exit(0);
    });
    expect_ok(r);
    const std::vector<std::string> got = replies(r);
    std::vector<std::pair<int, std::string>> library;
    for (const std::string &line : text_lines(r.out)) {
        int type = 0;
        char digits[1024] = "";
        if (std::sscanf(line.c_str(), "library %d %1023s", &type, digits) >= 1)
            library.emplace_back(type, hex(digits));
    }
    ASSERT_EQ(got.size(), library.size()) << r.out << r.err;
    ASSERT_GT(got.size(), 70u);
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i) + ", the library's value: " + library[i].second);
        std::vector<std::string> want{library[i].second};
        if (want[0].compare(0, 5, "diag ") != 0) want.push_back("end");
        EXPECT_EQ(Read(got[i], {library[i].first}), want) << hex_text(got[i]);
    }
}

namespace {

// The table's columns as a row source that the library's grouping reads: their descriptors,
// and the table scan as its token form.
class ScanSource : public SQLRowSource {
  public:
    ScanSource() {
        for (int c = 0; c < 10; ++c)
            columns_.push_back(SQLColumnDescriptor(nullptr, kTypes[c] % 1000, 8, 0, 1, 2,
                                                   kTypes[c] / 1000 + (kTypes[c] < 1000)));
    }
    const char *ClassName() const override { return "ScanSource"; }
    int DoGetNumCols() override { return 10; }
    const SQLColumnDescriptor *DoGetColumnDescriptor(int c) override {
        return &columns_[static_cast<size_t>(c)];
    }
    void createTokenString(SQLTokenString *t, int, pSQLOuterCRef2ParamList *) override {
        t->AppendToken(SQLNWTRSTable);
        t->AppendMemory(8, "tcsql001");
        t->AppendBs2(1);
        t->AppendToken(SQLNWTNoIndexHints);
    }
    std::vector<SQLColumnDescriptor> columns_;
};

// A filter row source over the scan, written as the fetch writes a pushed filter.
class FilteredScan : public ScanSource {
  public:
    explicit FilteredScan(SQLRSSCSearchCond *c) : condition_(c) {}
    ~FilteredScan() override { delete condition_; }
    void createTokenString(SQLTokenString *t, int depth, pSQLOuterCRef2ParamList *o) override {
        t->AppendToken(SQLNWTRSFilter);
        condition_->createTokenString(t, depth, o);
        ScanSource::createTokenString(t, depth, o);
    }

  private:
    SQLRSSCSearchCond *condition_;
};

// A projection over the scan (its expressions become the columns), written as the fetch writes a
// pushed projection.
class ProjectedScan : public ScanSource {
  public:
    explicit ProjectedScan(std::vector<SQLRSSCValueExpr *> expressions)
        : expressions_(std::move(expressions)) {
        columns_.clear();
        for (SQLRSSCValueExpr *e : expressions_) {
            SQLColumnDescriptor d;
            e->GetColumnDescriptor(&d);
            columns_.push_back(d);
        }
    }
    ~ProjectedScan() override {
        for (SQLRSSCValueExpr *e : expressions_) delete e;
    }
    int DoGetNumCols() override { return static_cast<int>(columns_.size()); }
    void createTokenString(SQLTokenString *t, int depth, pSQLOuterCRef2ParamList *o) override {
        t->AppendToken(SQLNWTRSProject);
        t->AppendToken(SQLNWTAll);
        t->AppendBs2(static_cast<int>(expressions_.size()));
        for (SQLRSSCValueExpr *e : expressions_) e->createTokenString(t, depth, o);
        ScanSource::createTokenString(t, depth, o);
    }

  private:
    std::vector<SQLRSSCValueExpr *> expressions_;
};

}  // namespace

// Groupings written by the library's own encoder (303 with every grouping item) over the table:
// the driver delivers each item in the type the library's grouping describes it with (a value
// of another type would not read), with the library's values: counts, a 32-bit INTEGER sum,
// averages, texts compared in the collation (a text beyond Latin-1 among them), and a
// multi-language column grouped by the text of one data language. A fourth row D4 copies C3 but
// for its memo, a Greek capital omega.
TEST_F(DriverSqlQuery, GroupingItemsHaveTheTypesOfTheLibrarysGrouping) {
    struct Out {
        int kind;  // 0 group column, 1 set function, 2 COUNT(*)
        int column;
        int function = 0;
        int language = -1;
    };
    struct GroupCase {
        const char *what;
        SQLRSSCSearchCond *filter;  // below the grouping, or null
        std::vector<SQLRSGroupCol> by;
        std::vector<Out> outs;
        std::vector<std::string> want;
        std::vector<SQLRSSCValueExpr *> projected = {};  // a projection below, when not empty
    };
    std::vector<GroupCase> groups;
    groups.push_back({"every set function without group columns, the sum wrapping",
                      Cmp({Col(1)}, kGt, {Int(0)}),
                      {},
                      {{2, -1},
                       {1, 1, SQL_SET_COUNT},
                       {1, 1, SQL_SET_MIN},
                       {1, 1, SQL_SET_MAX},
                       {1, 1, SQL_SET_SUM},
                       {1, 1, SQL_SET_AVG},
                       {1, 2, SQL_SET_SUM}},
                      {"3|3|5|2147483647|-2147483639|7.15828e+08|8.5", "end"}});
    // The collation puts the tab before the blank that pads "a", so "a<tab>b" sorts first, and
    // the Greek letter after the Latin ones ("@" stands for its bytes).
    groups.push_back({"MIN and MAX of texts by the collation",
                      nullptr,
                      {},
                      {{1, 5, SQL_SET_MIN}, {1, 5, SQL_SET_MAX}, {1, 0, SQL_SET_MAX}},
                      {"a\tb|@|D4", "end"}});
    groups.push_back({"an empty input without group columns gives one row",
                      Cmp({Col(1)}, kGt, {Int(2147483647)}),
                      {},
                      {{2, -1}, {1, 1, SQL_SET_SUM}, {1, 2, SQL_SET_AVG}, {1, 5, SQL_SET_MIN}},
                      {"0|NULL|NULL|NULL", "end"}});
    groups.push_back({"an empty input with group columns gives none",
                      Cmp({Col(1)}, kGt, {Int(2147483647)}),
                      {{0, -1}},
                      {{0, 0}, {2, -1}},
                      {"end"}});
    groups.push_back({"a multi-language column grouped by its German text",
                      nullptr,
                      {{7, 1}},
                      {{0, 7, 0, 1}, {2, -1}, {1, 1, SQL_SET_SUM}},
                      {"|3|3", "Hallo|1|2147483647", "end"}});
    groups.push_back({"a multi-language column grouped by its English text",
                      nullptr,
                      {{7, 0}},
                      {{2, -1}, {0, 7, 0, 0}},
                      {"2|", "1|Hello", "1|Hi", "end"}});
    groups.push_back(
        {"REAL, DATE and RAW group columns",
         nullptr,
         {{2, -1}, {3, -1}, {4, -1}},
         {{0, 4}, {0, 3}, {0, 2}, {1, 5, SQL_SET_COUNT}},
         {"x00000000|738002|-2.25|1", "x01020000|738001|0.5|1", "xff00ff00|738003|4|2", "end"}});

    // (amount - 0.5) * 1e300 * 1e300 * 0 is 0 for A1 and no number, that is NULL, for the others:
    // the NULL group comes after the data.
    const auto nan_unless_a1 = [] {
        return new SQLRSSCMultiply(
            new SQLRSSCMultiply(
                new SQLRSSCMultiply(new SQLRSSCSubtract(Col(2), Real(0.5)), Real(1e300)),
                Real(1e300)),
            Real(0));
    };
    groups.push_back({"a NULL group after the data",
                      nullptr,
                      {{1, -1}},
                      {{0, 1}, {2, -1}, {1, 0, SQL_SET_MIN}},
                      {"0|1|A1", "NULL|3|B2", "end"},
                      {Col(0), nan_unless_a1()}});

    // "a   " cut to 2 + n % 3 characters: "a  " (A1), "a" (B2), "a   " (C3, D4): one group,
    // which shows the text of its first row as the library's grouping does, also beside a MIN
    // whose row is another.
    groups.push_back({"texts that differ by trailing blanks show the first row's",
                      nullptr,
                      {{0, -1}},
                      {{0, 0}, {1, 1, SQL_SET_MIN}, {2, -1}},
                      {"a  |-7|4", "end"},
                      {new SQLRSSCSubstr(Str("a   "), Int(1),
                                         new SQLRSSCAdd(new SQLRSSCModulo(Col(1), Int(3)), Int(2))),
                       Col(1)}});

    std::vector<Case> cases;
    for (GroupCase &g : groups) {
        SQLRowSource *child = !g.projected.empty()  ? new ProjectedScan(g.projected)
                              : g.filter != nullptr ? new FilteredScan(g.filter)
                                                    : new ScanSource();
        auto *columns = new List<SQLRSGroupCol>();
        for (const SQLRSGroupCol &c : g.by) columns->Append(c);
        auto *specs = new List<SQLRSGroupSpec>();
        for (const Out &o : g.outs) {
            if (o.kind == 0)
                specs->Append(SQLRSGroupSpec(o.language, o.column));
            else if (o.kind == 1)
                specs->Append(SQLRSGroupSpec(o.function, Col(o.column)));
            else
                specs->Append(SQLRSGroupSpec());
        }
        SQLRSGroup group(child, columns, specs);
        std::vector<int> types;
        for (int k = 0; k < group.GetNumCols(); ++k) {
            const SQLColumnDescriptor *d = group.GetColumnDescriptor(k);
            types.push_back(d->GetType() + (d->GetDepth() > 1 ? 1000 * d->GetDepth() : 0));
        }
        SQLTokenString t;
        pSQLOuterCRef2ParamList outer;
        group.createTokenString(&t, 0, &outer);
        cases.push_back({g.what, Bytes(t), types, g.want, ""});
    }

    // The multi-language grouping cut at every byte: each prefix is refused as malformed.
    const std::string whole = cases[4].query;
    std::vector<std::string> cut;
    for (size_t n = 0; n < whole.size(); ++n) cut.push_back(whole.substr(0, n));

    const ChildResult r = program([&] {
        Program p;
        p.open(true);
        p.store_rows();
        const std::string omega = Tss(u"\u03a9");
        p.text("code", "D4", 6);
        p.text("memo", omega.c_str(), 8);
        REQUIRE(zdb_exec_row(p.cursor, kInsert, 0, 1) == 0);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, p.session) == 0);
        std::printf("omega %s\n", hex_text(omega).c_str());
        int id = 1;
        for (const Case &c : cases) p.send(Statement(id++, c.query, c.params));
        for (const std::string &q : cut) p.send(Statement(id, q));
        std::_Exit(0);
    });
    expect_ok(r);
    const std::vector<std::string> got = replies(r);
    ASSERT_EQ(got.size(), cases.size() + cut.size()) << r.out << r.err;
    const size_t at = r.out.find("omega ");
    ASSERT_NE(at, std::string::npos);
    const std::string omega = hex(r.out.substr(at + 6, r.out.find('\n', at) - at - 6).c_str());
    ASSERT_FALSE(omega.empty());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        std::vector<std::string> want = cases[i].want;
        for (std::string &line : want)
            if (line.find('@') != std::string::npos) line.replace(line.find('@'), 1, omega);
        EXPECT_EQ(Read(got[i], cases[i].types), want) << hex_text(got[i]);
    }
    for (size_t i = 0; i < cut.size(); ++i) {
        const std::vector<std::string> lines = Read(got[cases.size() + i], cases[4].types);
        ASSERT_EQ(lines.size(), 1u) << i;
        EXPECT_EQ(lines[0].compare(0, 15, "diag HY000 1100"), 0) << i << ": " << lines[0];
    }
}

namespace {

// A column reference of `type` to column `column` of the input.
SQLRSSCValueExpr *Ref(int type, int column) {
    return new SQLRSSCColumnRef(SQLColumnDescriptor(nullptr, type, 8, 0, 1, 1, 1), 0, column);
}

// Limits the address space of the driver that serves the program's connection (the process
// named by the first request-log line of informix1) to what it uses now plus `bytes`. Nothing
// under the address sanitizer, whose shadow memory needs more.
void LimitDriverMemory(rlim_t bytes) {
    if (zdbtest::sanitized()) return;
    FILE *log = std::fopen((std::string(std::getenv("KHU")) + "/log/informix1").c_str(), "r");
    REQUIRE(log != nullptr);
    int pid = 0;
    const int read = std::fscanf(log, "%d", &pid);
    std::fclose(log);
    REQUIRE(read == 1 && pid > 0);
    FILE *status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    REQUIRE(status != nullptr);
    unsigned long size_kb = 0;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmSize: %lu kB", &size_kb) == 1) break;
    std::fclose(status);
    REQUIRE(size_kb > 0);
    rlimit limit{};
    REQUIRE(prlimit(pid, RLIMIT_AS, nullptr, &limit) == 0);
    limit.rlim_cur = size_kb * 1024 + bytes;
    REQUIRE(prlimit(pid, RLIMIT_AS, &limit, nullptr) == 0);
}

}  // namespace

// The driver serves under a limit of its memory (96 MB more than it uses when it begins): 40
// stacked projections that each use a value twice translate in memory linear in their number
// (copying the value would take 2^40 copies), a Prepare of 256 texts of 64 KB whose translation
// does not fit is answered with a DiagRec of its statement (whichever allocation fails first, the
// driver's or SQLite's), and the driver goes on serving the next statement.
TEST_F(DriverSqlQuery, HostilePreparesUnderAMemoryLimitAndTheDriverServesOn) {
    std::vector<int> types;
    std::string nested = Sort({{1, false}}, Scan());
    nested = Project(false, {new SQLRSSCAdd(Col(1), Col(1)), Col(0)}, nested, &types);
    for (int level = 1; level < 40; ++level) {
        types.clear();
        nested = Project(
            false,
            {new SQLRSSCAdd(Ref(ZSQL_INTEGER, 0), Ref(ZSQL_INTEGER, 0)), Ref(ZSQL_STRING, 1)},
            nested, &types);
    }
    ASSERT_LT(nested.size(), 4000u);
    std::vector<int> big_types;
    std::string big;
    {
        const std::string text(65535, 'x');
        SQLTokenString t;
        t.AppendToken(SQLNWTRSProject);
        t.AppendToken(SQLNWTAll);
        t.AppendBs2(256);
        big = Bytes(t);
        for (int i = 0; i < 256; ++i)
            big += Encode(new SQLRSSCStringConst(static_cast<int>(text.size()), text.data()),
                          &big_types);
        big += Scan();
    }
    std::vector<int> plain_types;
    const std::string plain =
        Project(false, {Col(0)}, Filter(Cmp({Col(1)}, kEq, {Int(5)}), Scan()), &plain_types);
    const ChildResult r = program([&] {
        Program p;
        p.open(true);
        p.store_rows();
        LimitDriverMemory(rlim_t{96} << 20);
        p.send(Statement(3, nested));
        if (!zdbtest::sanitized()) p.send(Statement(4, big));
        p.send(Statement(5, plain));
        std::_Exit(0);
    });
    expect_ok(r);
    const std::vector<std::string> got = replies(r);
    if (!zdbtest::sanitized()) {
        ASSERT_EQ(got.size(), 3u) << r.out << r.err;
        // Where the memory runs out depends on the allocators of the run (HY001 when the driver's
        // own allocation fails, SQLite's out-of-memory failure when its allocator does): either
        // way the statement gets a DiagRec and no rows, and the connection stays.
        const std::vector<std::string> refused = Read(got[1], big_types);
        ASSERT_FALSE(refused.empty());
        for (const std::string &item : refused) EXPECT_EQ(item.compare(0, 5, "diag "), 0) << item;
        EXPECT_EQ(DiagStatements(got[1]), std::vector<uint32_t>(refused.size(), 4u));
    } else {
        ASSERT_EQ(got.size(), 2u) << r.out << r.err;
    }
    // qty * 2^40 wraps to 0; the rows keep the order of the sort by qty below the projections.
    EXPECT_EQ(Read(got.front(), types), (std::vector<std::string>{"0|B2", "0|C3", "0|A1", "end"}));
    EXPECT_EQ(Read(got.back(), plain_types), (std::vector<std::string>{"C3", "end"}));
}

namespace {

// The descriptors the driver that serves the program's connection holds open (the process named
// by the first request-log line of informix1).
int DriverFiles() {
    FILE *log = std::fopen((std::string(std::getenv("KHU")) + "/log/informix1").c_str(), "r");
    REQUIRE(log != nullptr);
    int pid = 0;
    const int read = std::fscanf(log, "%d", &pid);
    std::fclose(log);
    REQUIRE(read == 1 && pid > 0);
    int n = 0;
    for (const auto &entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

}  // namespace

namespace {

// A figure of /proc/<driver>/status in kB ("VmRSS", "VmHWM"), of the driver DriverFiles names.
long DriverMemory(const char *field) {
    FILE *log = std::fopen((std::string(std::getenv("KHU")) + "/log/informix1").c_str(), "r");
    REQUIRE(log != nullptr);
    int pid = 0;
    const int read = std::fscanf(log, "%d", &pid);
    std::fclose(log);
    REQUIRE(read == 1 && pid > 0);
    FILE *status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    REQUIRE(status != nullptr);
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::atol(line + n + 1);
    std::fclose(status);
    REQUIRE(kb >= 0);
    return kb;
}

// Sends `statements` statements of `rows` rows (code, qty, amount, day and memo, by code) one
// after the other in one session, each delivering one row and left running for the rest; every
// other one is a prepared set. Then fetches each one's rest: every statement must deliver each of
// its rows once, in order. Returns the driver's growth in kB while the statements were sent.
long RunStatementsLeftRunning(DriverSqlQuery *t, int rows, int statements) {
    std::vector<int> types;
    const std::string query = Project(false, {Col(0), Col(1), Col(2), Col(3), Col(5)},
                                      Sort({{0, false}}, Scan()), &types);
    std::vector<int> prepared_types;
    const std::string prepared = Prepared(Project(false, {Col(0), Col(1), Col(2), Col(3), Col(5)},
                                                  Sort({{0, false}}, Scan()), &prepared_types));
    const ChildResult r = t->RunProgram([&] {
        Program p;
        p.open(true);
        for (int n = 0; n < rows; ++n) {
            char code[16];
            std::snprintf(code, sizeof code, "%05d", n);
            p.text("code", code, 6);
            put_be(p.at("qty"), static_cast<uint32_t>(n), 4);
            REQUIRE(zdb_exec_row(p.cursor, kInsert, 0, 1) == 0);
        }
        REQUIRE(zdb_exec_db(C_DB_COMMIT, p.session) == 0);
        // Each statement delivers one row and keeps running for the rest.
        const long before = DriverMemory("VmRSS");
        for (int id = 1; id <= statements; ++id) {
            std::string m = Statement(id, id % 2 == 0 ? prepared : query);
            m[m.size() - 4] = 1;  // the Fetch's bs4 row count, little-endian at the end
            p.send(m, false);
        }
        std::printf("grew %ld kB\n", DriverMemory("VmHWM") - before);
        for (int id = 1; id <= statements; ++id) {
            SQLTokenString fetch = StmtPacket(id, SQLNWTPacketFetch);
            fetch.AppendBs4(static_cast<uint32_t>(rows));
            p.send(Framed(fetch) + Framed(StmtPacket(id, SQLNWTPacketDestroy)), false);
            const std::vector<std::string> got = Read(g_replies.back(), types);
            bool in_order = got.size() == static_cast<size_t>(rows) && got.back() == "end";
            for (int n = 1; in_order && n < rows; ++n) {
                char start[32];
                std::snprintf(start, sizeof start, "%05d|%d|", n, n);
                in_order = got[static_cast<size_t>(n - 1)].rfind(start, 0) == 0;
            }
            std::printf("statement %d: %zu rows%s\n", id, got.size(), in_order ? " in order" : "");
        }
        std::fflush(stdout);
        std::_Exit(0);
    });
    expect_ok(r);
    const std::vector<std::string> lines = text_lines(r.out);
    for (int id = 1; id <= statements; ++id)
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "statement " + std::to_string(id) + ": " + std::to_string(rows) +
                                " rows in order"),
                  lines.end())
            << id << "\n"
            << r.out;
    const auto grew = std::find_if(lines.begin(), lines.end(), [](const std::string &line) {
        return line.compare(0, 5, "grew ") == 0;
    });
    EXPECT_NE(grew, lines.end()) << r.out << r.err;
    return grew == lines.end() ? -1 : std::atol(grew->c_str() + 5);
}

}  // namespace

// Statements left running with large rests, one after the other in one session: the rows the
// driver reads ahead of their fetches, to let go of the connections they hold, stay bounded
// (40 rests of 20,000 rows of five columns would be some 60 MB), and every statement still delivers
// each of its rows once, in order. Every other statement is a prepared set, which the driver reads
// ahead at its first fetch: within the same bound.
TEST_F(DriverSqlQuery, RowsReadAheadOfStatementsLeftRunningStayBounded) {
    const long grew = RunStatementsLeftRunning(this, 20000, 40);
    // The read-ahead bound (8 MB), the page caches of the session's few connections and their
    // statements (about 30 MB in all; some 80 MB with every rest read ahead). Not under the
    // sanitizers, whose own memory would swamp the figure.
    if (!zdbtest::sanitized()) {
        EXPECT_LT(grew, 48 * 1024);
    }
}

// The same with the budget lowered to 4 kB, so that a few hundred rows spend it: the first rests
// are read ahead, the budget runs out inside one, and the statements after it keep their
// connections; each still delivers its rows once, in order.
TEST_F(DriverSqlQuery, StatementsLeftRunningBeyondALowReadAheadBudgetDeliverTheirRows) {
    khu.write("lib/defaults/informix1", "driver_request_log: " + khu.at("log/informix1") +
                                            "\ndriver_read_ahead_budget: 4096\n");
    RunStatementsLeftRunning(this, 300, 8);
}

// A prepared set larger than the rows the driver reads ahead at its first fetch (the budget
// lowered to one byte: one row ahead) keeps the rows it began with when its session writes
// records in the transaction the set runs in (the record writes go on the set's connection): the
// row inserted before the set is one of its rows, the one inserted after it is not.
TEST_F(DriverSqlQuery,
       APreparedSetBeyondTheReadAheadBudgetKeepsItsRowsWhenItsSessionWritesRecords) {
    khu.write("lib/defaults/informix1",
              "driver_request_log: " + khu.at("log/informix1") + "\ndriver_read_ahead_budget: 1\n");
    std::vector<int> types;
    const std::string prepared =
        Prepared(Project(false, {Col(0)}, Sort({{0, false}}, Scan()), &types));
    const ChildResult r = program([&] {
        Program p;
        p.open(true);
        p.store_rows();  // A1, B2, C3
        const auto insert = [&](const char *code) {
            p.text("code", code, 6);
            REQUIRE(zdb_exec_row(p.cursor, kInsert, 0, 1) == 0);
            REQUIRE(flush_buffered_updates(p.server_session()) == 0);
        };
        const auto show = [&](const char *what) {
            std::string line = what;
            for (const std::string &row : Read(g_replies.back(), types)) line += " " + row;
            std::printf("%s\n", line.c_str());
        };
        insert("D4");  // begins the session's transaction
        std::string m = Statement(1, prepared);
        m[m.size() - 4] = 1;  // the Fetch's bs4 row count, little-endian at the end
        p.send(m, false);
        show("first:");
        insert("B3");
        SQLTokenString fetch = StmtPacket(1, SQLNWTPacketFetch);
        fetch.AppendBs4(10);
        p.send(Framed(fetch), false);
        show("rest:");
        std::printf("abort %d\n", zdb_exec_db(C_DB_ABORT, p.session));
        std::fflush(stdout);
        std::_Exit(0);
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "first: A1\nrest: B2 C3 D4 end\nabort 0\n") << r.err;
}

// Statements left open in one session hold no connection each: under a limit of 256 files,
// 2,000 statements that each delivered one row of three all deliver the rest, and once they end
// the driver holds as many descriptors as before them.
TEST_F(DriverSqlQuery, TwoThousandStatementsLeftOpenUnderAFileLimit) {
    constexpr int kStatements = 2000;
    std::vector<int> types;
    const std::string query = Project(false, {Col(0)}, Scan(), &types);
    // Prepare, Attach, Exec and a Fetch of one row.
    const auto open = [&](int id) {
        std::string m = Statement(id, query);
        m[m.size() - 4] = 1;  // the Fetch's bs4 row count, little-endian at the end
        return m;
    };
    // A Fetch of the rest, then Destroy.
    const auto rest = [](int id) {
        SQLTokenString fetch = StmtPacket(id, SQLNWTPacketFetch);
        fetch.AppendBs4(10);
        return Framed(fetch) + Framed(StmtPacket(id, SQLNWTPacketDestroy));
    };
    const ChildResult r = program([&] {
        rlimit files{};
        REQUIRE(getrlimit(RLIMIT_NOFILE, &files) == 0);
        files.rlim_cur = 256;
        REQUIRE(setrlimit(RLIMIT_NOFILE, &files) == 0);
        Program p;
        p.open(true);
        p.store_rows();
        // A first round makes the driver's spare connections (and SQLite keeps the descriptors
        // of connections closed while others hold locks for its next ones); the second round
        // of 2,000 then ends with the descriptors it began with.
        for (int round = 0; round < 2; ++round) {
            const int n = round == 0 ? 10 : kStatements;
            const int before = DriverFiles();
            for (int id = 1; id <= n; ++id) p.send(open(id));
            for (int id = 1; id <= n; ++id) p.send(rest(id));
            std::printf("files %d %d\n", before, DriverFiles());
            std::fflush(stdout);
        }
        std::_Exit(0);
    });
    expect_ok(r);
    const std::vector<std::string> got = replies(r);
    ASSERT_EQ(got.size(), 2u * (10 + kStatements)) << r.err;
    for (size_t i = 20; i < got.size(); ++i) {
        const bool first = i < 20 + kStatements;
        SCOPED_TRACE("reply " + std::to_string(i));
        const std::vector<std::string> want =
            first ? std::vector<std::string>{"A1"} : std::vector<std::string>{"B2", "C3", "end"};
        ASSERT_EQ(Read(got[i], types), want);
    }
    const std::vector<std::string> lines = text_lines(r.out);
    const auto counts = std::find_if(lines.rbegin(), lines.rend(), [](const std::string &line) {
        return line.compare(0, 6, "files ") == 0;
    });
    ASSERT_NE(counts, lines.rend());
    int before = 0, after = 0;
    ASSERT_EQ(std::sscanf(counts->c_str(), "files %d %d", &before, &after), 2);
    EXPECT_EQ(after, before) << r.err;
}
