// SQL messages answered by our driver, started by the library's connection layer: programs store
// rows with zdb_exec_row, then send SQL-message requests through the database client with packets
// spelled out here byte by byte (not with the library's encoders), and read the reply's packets
// with a reader of this file's own. The scan of a table with its columns answers rows in blocks
// whose bytes are pinned by a golden file; a table whose dictionary the connection lacks is asked
// for with MissingDDs and the statement waits for HandlePendingPackets; the statement protocol
// (blocks, skips, break, close, destroy, statements never prepared) answers as it must; a driver
// killed in the middle of the fetches loses nothing it had stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <random>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dbclient/c_attach.h"
#include "dbclient/c_commands.h"
#include "dbclient/c_cursor.h"
#include "dbclient/c_dispatch.h"
#include "dbclient/c_state.h"
#include "platform/al_log.h"
#include "support/driver_database.h"
#include "support/driver_exchange.h"
#include "support/driver_installation.h"
#include "support/sql_scan_table.h"
#include "support/fuzz_runs.h"
#include "support/hex_bytes.h"
#include "support/row_table.h"
#include "zdb_api.h"
#include "zdb_dd.h"
#include "zdb_log.h"

using namespace zdbtest;
using namespace std::string_literals;

namespace {

constexpr int kInsert = 22;

class DriverSql : public DriverInstallationTest {
  protected:
    void SetUp() override {
        DriverInstallationTest::SetUp();
        DdFixture dd(khu);
        // Two data languages need the text layer's Unicode mode.
        dd.write_data_languages({"eng", "deu"});
        khu.write("lib/tss_mbstore6.2", "UTF-T:0\n");
        dd.write(sql_scan_table(true));
        tabledef("tccom:*:informix1\ntcsql:*:informix1\n");
    }
};

// ---- the messages, spelled out: packets framed by a bs4 length item ----

// LanguageLevel 1 for the driver.
const std::string kLanguageLevel = hex("03 0b000000 070300 070700 0301000000");

// A packet of `body`: its bs4 length item, then the body.
std::string framed(const std::string &body) {
    return hex("03") + std::string(1, static_cast<char>(body.size())) + std::string(3, '\0') + body;
}

// Statement `id` (one hex byte): Prepare of a scan of tcsql001 company 1 with `hints` (token 1003,
// or 1002 with its count, numbers and order), Attach to session 1, Exec, Fetch `rows`.
std::string scan_message(const char *id, const std::string &hints, const char *rows) {
    const std::string stmt = "070100 03"s + id + "000000";
    const std::string prepare = hex((stmt + "070b00 0300000000 073401 060800").c_str()) +
                                "tcsql001" + hex("020100") + hex(hints.c_str());
    return framed(prepare) + hex(("03 10000000" + stmt + "070c00 0301000000").c_str()) +
           hex(("03 0b000000" + stmt + "071000").c_str()) +
           hex(("03 10000000" + stmt + "071100 03"s + rows + "000000").c_str());
}
const std::string kNoHints = "07eb03";
// Where the bs2 company of the scan's table lies in a scan message: the packet's length item, the
// statement header, token 308 and the table name, the bs2 item's type byte.
constexpr size_t kScanCompany = 5 + 16 + 3 + 11 + 1;
const std::string kKeyOneAscending = "07ea03 0101 0101 073200";

// A statement packet of `id` with a command and its operands (hex).
std::string stmt_packet(const char *id, const std::string &command) {
    const std::string body = hex(("070100 03"s + id + "000000" + command).c_str());
    return framed(body);
}

// ---- the reply, read with this file's own reader ----

uint32_t le(const std::string &b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// One packet of a reply: its token, statement id and, by token, the row count (200), the rows
// processed (210), the state token, SQLSTATE, native code and text (29), the entries (27).
struct Packet {
    unsigned token = 0;
    uint32_t id = 0, count = 0, state = 0, native = 0;
    std::string sqlstate, text;
    std::string bytes;  // the whole packet
};

// Reads the items of a packet from its start; "" when an item is not what the layout says.
std::vector<Packet> packets(const std::string &reply) {
    std::vector<Packet> out;
    size_t at = 0;
    while (at < reply.size()) {
        Packet p;
        EXPECT_EQ(reply[at], 3) << "packet length item at " << at;
        const uint32_t length = le(reply, at + 1, 4);
        EXPECT_LE(at + 5 + length, reply.size());
        if (reply[at] != 3 || at + 5 + length > reply.size()) return out;
        p.bytes = reply.substr(at + 5, length);
        at += 5 + length;
        const std::string &b = p.bytes;
        EXPECT_EQ(b[0], 7);
        p.token = le(b, 1, 2);
        if (p.token == 29 || p.token == 200 || p.token == 201 || p.token == 210) p.id = le(b, 4, 4);
        if (p.token == 200 || p.token == 210) p.count = le(b, 9, 4);
        if (p.token == 27) p.count = le(b, 4, 2);
        if (p.token == 29) {
            p.state = le(b, 9, 2);
            const uint32_t n = le(b, 12, 2);
            p.sqlstate = b.substr(14, n);
            p.native = le(b, 15 + n, 4);
            p.text = b.substr(22 + n, le(b, 20 + n, 2));
        }
        out.push_back(p);
    }
    return out;
}

std::string hex_text(const std::string &bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// The replies of the messages sent, in order.
std::vector<std::string> g_replies;
int keep_reply(c_request *r) {
    g_replies.emplace_back(reinterpret_cast<const char *>(r->sql_message.reply),
                           r->sql_message.reply_length);
    return 0;
}

// ---- the program's side ----

void put_be(unsigned char *p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
}
template <typename T>
void put_le(unsigned char *p, T value) {
    unsigned char b[sizeof value];
    std::memcpy(b, &value, sizeof value);
    std::memcpy(p, b, sizeof value);  // the host is little-endian, as row images are
}

// A session with a cursor on tcsql001 for company 1 over a raw row buffer.
struct Program : RowTable {
    int session = 0;

    void open(bool create) {
        init_and_logon("driver_sql_test");
        session = zdb_start_session("s");
        RowTable::open("tcsql001", session, create);
    }
    // Inserts a row of the values of `n` (1 to 3) through `on` (null: the program's cursor).
    void insert(int n, c_cursor *on = nullptr) {
        static const char *const codes[] = {"C3", "A1", "B2"};
        text("code", codes[n - 1], 6);
        put_be(at("qty", 0), n == 2 ? 0x7fffffffu : static_cast<uint32_t>(n), 4);
        put_be(at("qty", 1), static_cast<uint32_t>(-n), 4);
        put_le(at("rate"), n * 0.5f);
        put_le(at("amount"), n == 3 ? -1e10 : n + 0.25);
        put_be(at("day"), 738000u + static_cast<uint32_t>(n), 4);
        static const char raws[][4] = {{1, 2, 0, 0}, {0, 0, 0, 0}, {'\xff', 0, '\xff', 0}};
        std::memcpy(at("raw"), raws[n - 1], 4);
        text("memo", n == 1 ? "memo one" : "", 8);
        // Each language's text (10 bytes) and its status byte.
        text("descr", n == 3 ? "" : "Hello", 11, 0);
        text("descr", n == 3 ? "" : "Hallo", 11, 1);
        at("descr", 0)[10] = 'A';
        at("descr", 1)[10] = 'B';
        put_be(at("small"), static_cast<uint32_t>(-7 * n), 2);
        put_be(at("Refcntd"), 0, 4);
        REQUIRE(zdb_exec_row(on != nullptr ? on : cursor, kInsert, 0, 1) == 0);
    }
    void store_rows() {
        for (int n = 1; n <= 3; ++n) insert(n);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
    }
    // Sends the dictionary of tcsql001 at `company` on the program's connection.
    void send_dictionary(unsigned char company) {
        const unsigned char entry[10] = {'t', 'c', 's', 'q', 'l', '0', '0', '1', 0, company};
        REQUIRE(send_dd_info_tables(entry, server_session(), 1, -1) == 0);
    }
    // Reads the row of `code` by key 1, which must find it.
    void read_by_key(const char *code) {
        text("code", code, 6);
        REQUIRE(zdb_exec_row(cursor, 13, 0, 1) == 0);
    }
    c_server_session *server_session() {
        c_company_cursor *cc = nullptr;
        REQUIRE(get_company_cursor(1, cursor, &cc) == 0);
        return cc->attachment->server_session;
    }
    // Sends one message; prints its reply as a line "reply <hex>".
    void send(const std::string &message) {
        c_server_session *ss = server_session();
        REQUIRE(ss->server_session_id == 1);  // the session the messages attach to
        dbc_set_sql_receiver(keep_reply);
        const size_t before = g_replies.size();
        REQUIRE(send_sql_message(message.data(), static_cast<uint32_t>(message.size()),
                                 ss->server) == 0);
        REQUIRE(g_replies.size() == before + 1);
        std::printf("reply %s\n", hex_text(g_replies.back()).c_str());
        std::fflush(stdout);
    }
};

// The replies a program printed.
std::vector<std::string> replies(const ChildResult &r) {
    std::vector<std::string> out;
    for (const std::string &line : text_lines(r.out))
        if (line.compare(0, 6, "reply ") == 0) out.push_back(hex(line.substr(6).c_str()));
    return out;
}

// A golden file: hex digits, blanks and line ends between them, '#' comment lines.
std::string golden(const std::string &name) {
    std::string digits;
    for (const std::string &line :
         text_lines(read_file(ZDB_SOURCE_DIR "/tests/driver/golden/" + name))) {
        if (line.empty() || line[0] == '#') continue;
        digits += line + " ";
    }
    return hex(digits.c_str());
}

// What a reply packet is expected to be: its token, statement id and count (rows of 200, rows
// processed of 210, entries of 27) or, for 29, its state token.
struct Want {
    unsigned token;
    uint32_t id = 0;
    uint32_t count = 0;
};

void expect_packets(const std::string &reply, const std::vector<Want> &want, const char *what) {
    SCOPED_TRACE(what);
    const std::vector<Packet> got = packets(reply);
    ASSERT_EQ(got.size(), want.size()) << hex_text(reply);
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].token, want[i].token) << "packet " << i;
        EXPECT_EQ(got[i].id, want[i].id) << "packet " << i;
        EXPECT_EQ(got[i].token == 29 ? got[i].state : got[i].count, want[i].count)
            << "packet " << i << " " << got[i].sqlstate << " " << got[i].text;
    }
}

// The DiagRec of a reply of one packet: "<SQLSTATE> <native> <text>".
std::string diagnostic(const std::string &reply) {
    const std::vector<Packet> got = packets(reply);
    if (got.size() != 1 || got[0].token != 29) return "(no single DiagRec) " + hex_text(reply);
    return got[0].sqlstate + " " + std::to_string(got[0].native) + " " + got[0].text;
}

std::vector<unsigned> tokens(const std::vector<Packet> &ps) {
    std::vector<unsigned> out;
    for (const Packet &p : ps) out.push_back(p.token);
    return out;
}

}  // namespace

TEST_F(DriverSql, ScanOfATableAnswersItsRowsAsGoldenBytes) {
    const ChildResult r = program([] {
        Program p;
        p.open(true);
        p.store_rows();
        p.send(kLanguageLevel);
        p.send(scan_message("01", kKeyOneAscending, "05"));
        std::_Exit(0);
    });
    expect_ok(r);
    const std::vector<std::string> got = replies(r);
    ASSERT_EQ(got.size(), 2u) << r.out << r.err;
    // The driver's LanguageLevel: token 7, level 1.
    EXPECT_EQ(got[0], hex("03 08000000 070700 0301000000"));
    // Three rows in key order in one ResultSet, then EndOfSet.
    EXPECT_EQ(tokens(packets(got[1])), (std::vector<unsigned>{200, 201}));
    EXPECT_EQ(hex_text(got[1]), hex_text(golden("driver_sql_scan.hex")));
}

// The connection lacks the table's dictionary: the Prepare is answered with MissingDDs and waits
// with the packets after it; HandlePendingPackets without the dictionary fails the statement
// rather than ask again; once the dictionary came, HandlePendingPackets answers the rows. A
// statement that waited behind another asks for its own dictionary when its turn comes.
TEST_F(DriverSql, MissingDictionaryHoldsTheStatementUntilHandlePendingPackets) {
    expect_ok(program([] {
        Program p;
        p.open(true);
        p.store_rows();
    }));
    const std::string handle_pending = hex("03 06000000 070300 071c00");
    const ChildResult r = program([&] {
        Program p;
        p.open(false);  // a new connection: no dictionary sent yet
        const std::string scan = scan_message("01", kKeyOneAscending, "05");
        p.send(scan);
        p.send(handle_pending);
        p.send(scan);
        p.send_dictionary(1);
        p.send(handle_pending);
        // Two statements on companies whose dictionaries are missing: the first waits with the
        // second behind it; once its dictionary came, the second asks for its own and waits.
        std::string company4 = scan_message("08", kNoHints, "05");
        std::string company3 = scan_message("07", kNoHints, "05");
        company4[kScanCompany] = 4;
        company3[kScanCompany] = 3;
        p.send(company4 + company3);
        p.send_dictionary(4);
        p.send(handle_pending);
        p.send_dictionary(3);
        p.send(handle_pending);
        std::_Exit(0);
    });
    expect_ok(r);
    const std::vector<std::string> got = replies(r);
    ASSERT_EQ(got.size(), 7u) << r.out << r.err;
    const std::string missing =
        hex("03 14000000 071b00 020100 060800") + "tcsql001" + hex("020100");
    EXPECT_EQ(hex_text(got[0]), hex_text(missing));
    EXPECT_EQ(diagnostic(got[1]), "42S02 513 table tcsql001001 has no dictionary");
    expect_packets(got[1], {{29, 1, 30}}, "the statement failed, nothing else answered");
    EXPECT_EQ(hex_text(got[2]), hex_text(missing));
    EXPECT_EQ(hex_text(got[3]), hex_text(golden("driver_sql_scan.hex")));
    expect_packets(got[4], {{27, 0, 1}}, "company 4 missing");
    // Company 4 has no table; statement 7 then asks for company 3.
    expect_packets(got[5], {{29, 8, 30}, {27, 0, 1}}, "company 4 runs, company 3 waits");
    EXPECT_EQ(hex_text(packets(got[5])[1].bytes),
              hex_text(hex("071b00 020100 060800") + "tcsql001" + hex("020300")));
    expect_packets(got[6], {{29, 7, 30}}, "company 3 runs");
    EXPECT_EQ(diagnostic(got[6]), "42S02 506 table tcsql001_003 does not exist");
}

// The statement protocol after a scan's first block: further blocks, skips, a break and a new
// execution, a row limit, parameters, a time-out, close and destroy, and the refusals of
// statements that cannot run.
TEST_F(DriverSql, StatementPacketsAnswerInStepWithTheLibrary) {
    const ChildResult r = program([] {
        Program p;
        p.open(true);
        p.store_rows();
        p.send(scan_message("02", kNoHints, "02"));
        p.send(stmt_packet("02", "071100 0302000000"));
        p.send(stmt_packet("02", "071100 0302000000"));
        // Break, Exec, SkipRows(2, 5), Fetch(5).
        p.send(stmt_packet("02", "071200") + stmt_packet("02", "071000") +
               stmt_packet("02", "071500 0302000000 0305000000") +
               stmt_packet("02", "071100 0305000000"));
        // Break, SetMaxRows(2), Exec, Fetch(5).
        p.send(stmt_packet("02", "071200") + stmt_packet("02", "070f00 0302000000") +
               stmt_packet("02", "071000") + stmt_packet("02", "071100 0305000000"));
        // Break, Close, Fetch: prepared, not executed. Attach, Exec, Fetch: all rows again.
        p.send(stmt_packet("02", "071200") + stmt_packet("02", "071300") +
               stmt_packet("02", "071100 0305000000"));
        p.send(stmt_packet("02", "070c00 0301000000") + stmt_packet("02", "071000") +
               stmt_packet("02", "071100 0305000000"));
        // Break, BindParams of every value type (bound, though the scan uses none), SetTimeOut,
        // Exec, Fetch(5).
        p.send(stmt_packet("02", "071200") +
               stmt_packet("02",
                           "070d00 0307000000 0301000000 076600 03feffffff"
                           " 0302000000 076500 06030061 6263 0303000000 076700 05"
                           "000000000000f03f 0304000000 076900 04 0100000000000000"
                           " 0305000000 076c00 06020001ff 0306000000 072800"
                           " 0307000000 076e00 020200 076600 0301000000 072800") +
               stmt_packet("02", "070e00 0305000000") + stmt_packet("02", "071000") +
               stmt_packet("02", "071100 0305000000"));
        // Break, SetTimeOut(1), Exec; a Fetch once the second has passed meets the time-out.
        // Break forgets it: the rows come again.
        p.send(stmt_packet("02", "071200") + stmt_packet("02", "070e00 0301000000") +
               stmt_packet("02", "071000"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        p.send(stmt_packet("02", "071100 0305000000"));
        p.send(stmt_packet("02", "071200") + stmt_packet("02", "071000") +
               stmt_packet("02", "071100 0305000000"));
        // A BindParams whose count promises more pairs than it holds.
        p.send(stmt_packet("02", "070d00 0302000000 0301000000 076600 03feffffff"));
        // Destroy, Fetch; a Fetch of a statement never prepared.
        p.send(stmt_packet("02", "071400") + stmt_packet("02", "071100 0305000000"));
        p.send(stmt_packet("09", "071100 0305000000"));
        // Index hints of a key the table does not have; a prepared row set without its input.
        p.send(scan_message("03", "07ea03 0101 0107 073200", "05"));
        p.send(stmt_packet("04", "070b00 0300000000 072d01"));
        // Exec before Attach.
        const std::string prepare = hex("070100 0305000000 070b00 0300000000 073401 060800") +
                                    "tcsql001" + hex("020100 07eb03");
        p.send(hex("03 24000000") + prepare + stmt_packet("05", "071000") +
               stmt_packet("05", "071100 0305000000"));
        // Company 2 has a dictionary but no table.
        p.send_dictionary(2);
        std::string company2 = scan_message("06", kNoHints, "05");
        company2[kScanCompany] = 2;
        p.send(company2);
        std::_Exit(0);
    });
    expect_ok(r);
    const std::vector<std::string> got = replies(r);
    ASSERT_EQ(got.size(), 18u) << r.out << r.err;
    expect_packets(got[0], {{200, 2, 2}}, "first block, more may follow");
    expect_packets(got[1], {{200, 2, 1}, {201, 2}}, "the last row and the end");
    expect_packets(got[2], {{201, 2}}, "only the end, never an empty block");
    expect_packets(got[3], {{210, 2, 2}, {200, 2, 1}, {201, 2}}, "skip two, fetch the third");
    expect_packets(got[4], {{200, 2, 2}, {201, 2}}, "a limit of two rows");
    expect_packets(got[5], {{29, 2, 32}}, "closed: prepared, not executed");
    EXPECT_EQ(diagnostic(got[5]), "HY010 1002 statement 2 is not executed");
    expect_packets(got[6], {{200, 2, 3}, {201, 2}}, "attached and executed again");
    expect_packets(got[7], {{200, 2, 3}, {201, 2}}, "with parameters and a time-out");
    EXPECT_EQ(got[8], "") << "no answer to Exec";
    expect_packets(got[9], {{29, 2, 34}}, "the time-out");
    EXPECT_EQ(diagnostic(got[9]), "HYT00 313 the statement's time-out expired");
    expect_packets(got[10], {{200, 2, 3}, {201, 2}}, "no time-out after the break");
    expect_packets(got[11], {{29, 2, 34}}, "parameters cut short");
    EXPECT_EQ(diagnostic(got[11]), "HY000 1100 malformed packet: BindParams");
    expect_packets(got[12], {{29, 2, 30}}, "destroyed");
    EXPECT_EQ(diagnostic(got[12]), "HY010 1002 statement 2 is not prepared");
    expect_packets(got[13], {{29, 9, 30}}, "never prepared");
    expect_packets(got[14], {{29, 3, 30}}, "unknown key in the index hints");
    EXPECT_EQ(diagnostic(got[14]),
              "HY000 1100 index hint names key 7, which table tcsql001 does not have");
    EXPECT_EQ(diagnostic(got[15]),
              "HY000 1100 the token string is malformed at byte 3: a row source token is missing");
    expect_packets(got[16], {{29, 5, 32}}, "Exec before Attach, the Fetch not answered twice");
    EXPECT_EQ(diagnostic(got[17]), "42S02 506 table tcsql001_002 does not exist");
    expect_packets(got[17], {{29, 6, 30}}, "no table");
}

// The row bytes of a reply's ResultSets, joined (after each packet's token, id and count items).
std::string result_rows(const std::string &reply) {
    std::string out;
    for (const Packet &p : packets(reply))
        if (p.token == 200) out += p.bytes.substr(13);
    return out;
}

// A set with a row limit, fetched a row at a time: its last row comes with EndOfSet. The rows the
// driver read ahead of the fetches are the set's next rows for a fetch or a skip, and a break, a
// second execution or a close drops them: the rows answered are the set's rows in order
// whichever way they were fetched.
TEST_F(DriverSql, ARowLimitedSetAnswersItsRowsInOrderAcrossFetchesSkipsAndResets) {
    const ChildResult r = program([] {
        Program p;
        p.open(true);
        p.store_rows();
        const std::string limit3 = stmt_packet("02", "070f00 0303000000");
        const std::string exec = stmt_packet("02", "071000");
        const std::string fetch1 = stmt_packet("02", "071100 0301000000");
        const std::string fetch5 = stmt_packet("02", "071100 0305000000");
        const std::string brk = stmt_packet("02", "071200");
        // 0: the whole set in one fetch.
        p.send(scan_message("02", kKeyOneAscending, "05"));
        // 1-3: a limit of three rows fetched one by one.
        p.send(brk + limit3 + exec + fetch1);
        p.send(fetch1);
        p.send(fetch1);
        // 4: the end alone after it.
        p.send(fetch1);
        // 5: a skip over a row taken ahead, then the last row.
        p.send(brk + limit3 + exec + fetch1 + stmt_packet("02", "071500 0301000000 0305000000") +
               fetch5);
        // 6: a skip of more rows than were taken ahead; 7: the end.
        p.send(brk + limit3 + exec + fetch1 + stmt_packet("02", "071500 0305000000 0305000000"));
        p.send(fetch5);
        // 8: a break drops the rows taken ahead (and the limit): all rows again.
        p.send(brk + limit3 + exec + fetch1 + brk + exec + fetch5);
        // 9: an execution again, without a break, starts the set afresh.
        p.send(brk + limit3 + exec + fetch1 + exec + fetch5);
        // 10: a close drops them too; attached and executed again, all rows.
        p.send(brk + limit3 + exec + fetch1 + stmt_packet("02", "071300") +
               stmt_packet("02", "070c00 0301000000") + exec + fetch5);
        // 11: a limit of two, one fetched: the second row comes with the end.
        p.send(brk + stmt_packet("02", "070f00 0302000000") + exec + fetch1 + fetch5);
        std::_Exit(0);
    });
    expect_ok(r);
    const std::vector<std::string> got = replies(r);
    ASSERT_EQ(got.size(), 12u) << r.out << r.err;
    expect_packets(got[0], {{200, 2, 3}, {201, 2}}, "the whole set");
    const std::string all = result_rows(got[0]);
    expect_packets(got[1], {{200, 2, 1}}, "first row, two taken ahead");
    expect_packets(got[2], {{200, 2, 1}}, "second row");
    expect_packets(got[3], {{200, 2, 1}, {201, 2}}, "the last row with the end");
    const std::string first = result_rows(got[1]), second = result_rows(got[2]),
                      third = result_rows(got[3]);
    EXPECT_EQ(hex_text(first + second + third), hex_text(all));
    expect_packets(got[4], {{201, 2}}, "the end again");
    expect_packets(got[5], {{200, 2, 1}, {210, 2, 1}, {200, 2, 1}, {201, 2}}, "skip one");
    const std::vector<Packet> skip = packets(got[5]);
    ASSERT_EQ(skip.size(), 4u);
    EXPECT_EQ(hex_text(skip[0].bytes.substr(13)), hex_text(first));
    EXPECT_EQ(hex_text(skip[2].bytes.substr(13)), hex_text(third));
    expect_packets(got[6], {{200, 2, 1}, {210, 2, 2}}, "skip past the rows taken ahead");
    expect_packets(got[7], {{201, 2}}, "the end after the skip");
    for (size_t i : {8, 9, 10}) {
        expect_packets(got[i], {{200, 2, 1}, {200, 2, 3}, {201, 2}}, "set afresh");
        EXPECT_EQ(hex_text(result_rows(got[i])), hex_text(first + all)) << "reply " << i;
    }
    expect_packets(got[11], {{200, 2, 1}, {200, 2, 1}, {201, 2}}, "a limit of two");
    EXPECT_EQ(hex_text(result_rows(got[11])), hex_text(first + second));
}

// A row that fails in the middle of a block (1 / (small + 21) over the rows as stored: the last
// one divides by zero): a fetch answers the rows before it and the next fetch the failure;
// a skip over it answers the failure at once, for it has no rows to give.
TEST_F(DriverSql, ARowThatFailsComesAfterTheRowsBeforeIt) {
    const ChildResult r = program([] {
        Program p;
        p.open(true);
        p.store_rows();
        const std::string prepare =
            hex("070100 0307000000 070b00 0300000000 072c01 075000 020100 07f701 072802 0301000000"
                " 07f401 071c02 020000 020800 072802 0315000000 073401 060800") +
            "tcsql001" + hex("020100") + hex(kNoHints.c_str());
        const std::string fetch5 = stmt_packet("07", "071100 0305000000");
        const std::string again = stmt_packet("07", "071200") + stmt_packet("07", "071000");
        p.send(framed(prepare) + stmt_packet("07", "070c00 0301000000") +
               stmt_packet("07", "071000") + fetch5);
        p.send(fetch5);
        p.send(again + stmt_packet("07", "071500 0305000000 0305000000"));
        p.send(again + stmt_packet("07", "071100 0301000000") +
               stmt_packet("07", "071500 0305000000 0305000000"));
        std::_Exit(0);
    });
    expect_ok(r);
    const std::vector<std::string> got = replies(r);
    ASSERT_EQ(got.size(), 4u) << r.out << r.err;
    expect_packets(got[0], {{200, 7, 2}}, "the rows before the failing one");
    expect_packets(got[1], {{29, 7, 34}}, "the failure");
    EXPECT_EQ(diagnostic(got[1]), "22012 306 division by zero");
    expect_packets(got[2], {{29, 7, 34}}, "a skip over the failing row");
    expect_packets(got[3], {{200, 7, 1}, {29, 7, 34}}, "a skip after a row");
}

// Statements 3 and 4 are executed (their rows not fetched), statement 2 fetched in part, then
// another session commits a row, and, when `read_between`, the program reads a row by key. The
// first fetch of statement 3 reads the database as it is then; statement 2 keeps the rows of its
// start, ends, and runs again over the rows of now; statement 4, broken, delivers nothing.
class DriverSqlExecutions : public DriverSql {
  protected:
    ChildResult begin_after_commit(bool read_between) {
        return program([read_between] {
            Program p;
            p.open(true);
            p.insert(1);
            p.insert(2);
            REQUIRE(zdb_exec_db(C_DB_COMMIT, p.session) == 0);
            const int other = zdb_start_session("w");
            c_cursor *cw = nullptr;
            REQUIRE(zdb_open(&cw, "tcsql001", 1, p.row.data(), 0, other) == 0);
            // Statements 3 and 4 executed without their Fetch.
            const std::string exec3 = scan_message("03", kNoHints, "05");
            const std::string exec4 = scan_message("04", kNoHints, "05");
            p.send(exec3.substr(0, exec3.size() - 21) + exec4.substr(0, exec4.size() - 21));
            p.send(scan_message("02", kNoHints, "01"));
            p.insert(3, cw);
            REQUIRE(zdb_exec_db(C_DB_COMMIT, other) == 0);
            if (read_between) p.read_by_key("A1");
            p.send(stmt_packet("03", "071100 0305000000"));
            p.send(stmt_packet("02", "071100 0305000000"));
            p.send(stmt_packet("02", "071100 0305000000"));
            p.send(stmt_packet("02", "071200") + stmt_packet("02", "071000") +
                   stmt_packet("02", "071100 0305000000"));
            p.send(stmt_packet("04", "071200") + stmt_packet("04", "071100 0305000000"));
            std::_Exit(0);
        });
    }
    static void expect_replies(const ChildResult &r) {
        expect_ok(r);
        const std::vector<std::string> got = replies(r);
        ASSERT_EQ(got.size(), 7u) << r.out << r.err;
        EXPECT_EQ(got[0], "") << "no answer to Exec";
        expect_packets(got[1], {{200, 2, 1}}, "statement 2 begins");
        expect_packets(got[2], {{200, 3, 3}, {201, 3}}, "statement 3 sees the commit");
        expect_packets(got[3], {{200, 2, 1}, {201, 2}}, "statement 2 keeps its rows");
        expect_packets(got[4], {{201, 2}}, "statement 2 has ended");
        expect_packets(got[5], {{200, 2, 3}, {201, 2}}, "statement 2 again");
        expect_packets(got[6], {{29, 4, 33}}, "statement 4 broken before its rows began");
        EXPECT_EQ(diagnostic(got[6]), "HY010 1002 statement 4 is not executed");
    }
};

TEST_F(DriverSqlExecutions, AnExecutionBeginsItsRowsAfterTheCommitThatCameFirst) {
    expect_replies(begin_after_commit(false));
}

TEST_F(DriverSqlExecutions, AnExecutionBeginsItsRowsAfterTheCommitWhenTheSessionMovedOn) {
    expect_replies(begin_after_commit(true));
}

// Statement 5 projects small + :p1 over tcsql001 (bound 100 at its Exec); statement 2, a scan
// fetched in part, holds the snapshot of the session's connection, and a read by key may move the
// session on before statement 5's first fetch. The execution that statement 5 begins then is the
// one its Exec made: parameters bound after the Exec are for the next one, and a statement
// attached again is not executed.
class DriverSqlExecutionsMoved : public DriverSqlExecutions {
  protected:
    struct MoveCase {
        const char *name;
        bool scan_left;  // statement 2 fetched in part before statement 5's first fetch
        bool key_read;   // a read by key of the session after it
    };
    static constexpr MoveCase kMoves[] = {
        {"nothing left running", false, false},
        {"a scan left running", true, false},
        {"a scan left running, then a read by key", true, true},
    };

    static std::string bind_p1(const char *le_value) {
        return stmt_packet("05", "070d00 0301000000 0301000000 076600 03"s + le_value);
    }
    // Statement 5 prepared, attached to session 1, bound 100 and executed; then the move. A
    // program after the first sends the table's dictionary first.
    static void execute_then_move(Program &p, const MoveCase &c, bool first) {
        if (!first) p.send_dictionary(1);
        const std::string prepare =
            hex("070100 0305000000 070b00 0300000000 072c01 075000 020100 07f401 071c02 020000"
                " 020800 071d02 0301000000 076600 0304000000 0301000000 073401 060800") +
            "tcsql001" + hex("020100 07eb03");
        p.send(framed(prepare) + stmt_packet("05", "070c00 0301000000") + bind_p1("64000000") +
               stmt_packet("05", "071000"));
        if (c.scan_left) p.send(scan_message("02", kNoHints, "01"));
        if (c.key_read) p.read_by_key("A1");
    }
    // A program that executes and moves as `c` says, then runs `then`; the first case's program
    // makes the table and its rows.
    ChildResult after_move(const MoveCase &c, void (*then)(Program &)) {
        const bool first = &c == kMoves;
        return program([&c, first, then] {
            Program p;
            p.open(first);
            if (first) p.store_rows();
            execute_then_move(p, c, first);
            then(p);
            std::_Exit(0);
        });
    }
};

TEST_F(DriverSqlExecutionsMoved, ParametersBoundAfterTheExecWaitForTheNextExecution) {
    for (const MoveCase &c : kMoves) {
        SCOPED_TRACE(c.name);
        const ChildResult r = after_move(c, [](Program &p) {
            const std::string fetch5 = stmt_packet("05", "071100 0305000000");
            p.send(bind_p1("c8000000") + fetch5);
            // The same execution again, bound 100, for its rows.
            p.send(stmt_packet("05", "071200") + bind_p1("64000000") + stmt_packet("05", "071000") +
                   fetch5);
        });
        expect_ok(r);
        const std::vector<std::string> got = replies(r);
        ASSERT_EQ(got.size(), c.scan_left ? 4u : 3u) << r.out << r.err;
        const std::string &rows = got[got.size() - 2], &again = got.back();
        expect_packets(rows, {{200, 5, 3}, {201, 5}}, "the rows of the Exec");
        expect_packets(again, {{200, 5, 3}, {201, 5}}, "executed again, bound the same");
        EXPECT_EQ(hex_text(result_rows(rows)), hex_text(result_rows(again)));
    }
}

TEST_F(DriverSqlExecutionsMoved, AStatementAttachedAgainIsNotExecuted) {
    for (const MoveCase &c : kMoves) {
        SCOPED_TRACE(c.name);
        const ChildResult r = after_move(c, [](Program &p) {
            p.send(stmt_packet("05", "070c00 0301000000") + stmt_packet("05", "071100 0305000000"));
        });
        expect_ok(r);
        const std::vector<std::string> got = replies(r);
        ASSERT_EQ(got.size(), c.scan_left ? 3u : 2u) << r.out << r.err;
        EXPECT_EQ(diagnostic(got.back()), "HY010 1002 statement 5 is not executed");
    }
}

// The open files of a process.
size_t open_files(uint32_t pid) {
    size_t n = 0;
    for ([[maybe_unused]] const auto &entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++n;
    return n;
}

// A scan fetched in part, a read by key of its session (which moves to another connection while
// the scan keeps its own), then the rest of the scan, over and over: the connections the scans
// left are closed or used again, the driver's open files do not grow.
TEST_F(DriverSqlExecutions, ConnectionsLeftByFinishedScansAreNotKept) {
    const ChildResult r = program([] {
        Program p;
        p.open(true);
        p.store_rows();
        const uint32_t driver = p.server_session()->server->driver_pid;
        size_t before = 0;
        for (int round = 0; round < 40; ++round) {
            if (round == 10) before = open_files(driver);
            p.send(scan_message("02", kNoHints, "01"));
            p.read_by_key("A1");
            p.send(stmt_packet("02", "071100 0305000000"));
        }
        std::printf("open files %zu more\n", open_files(driver) - before);
        std::fflush(stdout);
        std::_Exit(0);
    });
    expect_ok(r);
    const std::vector<std::string> got = replies(r);
    ASSERT_EQ(got.size(), 80u) << r.out << r.err;
    for (size_t i = 0; i < got.size(); i += 2) {
        expect_packets(got[i], {{200, 2, 1}}, "the scan's first row");
        expect_packets(got[i + 1], {{200, 2, 2}, {201, 2}}, "the rest");
    }
    EXPECT_NE(r.out.find("open files 0 more\n"), std::string::npos) << r.out;
}

// Statement 2, a scan fetched in part, is left running on session 1's connection, or on one the
// session left for a read by key; then the driver's session ends (DET_SESSION) and another session
// commits a row. The driver keeps no snapshot of the ended session: a checkpoint beside it, which
// waits for no reader, copies every frame of the write-ahead log.
TEST_F(DriverSqlExecutions, ASessionThatEndsLeavesNoSnapshotBehind) {
    const struct {
        const char *name;
        bool key_read;
    } cases[] = {{"on the session's connection", false},
                 {"on a connection the session left", true}};
    const std::string path = khu.at("db/informix1.sqlite");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool first = &c == cases;
        const bool key_read = c.key_read;
        const ChildResult r = program([first, key_read, &path] {
            Program p;
            p.open(first);
            if (first) {
                p.store_rows();
            } else {
                p.send_dictionary(1);
            }
            const int other = zdb_start_session("o");
            c_cursor *co = nullptr;
            REQUIRE(zdb_open(&co, "tcsql001", 1, p.row.data(), 0, other) == 0);
            p.send(scan_message("02", kNoHints, "01"));
            if (key_read) p.read_by_key("A1");
            REQUIRE(detach_session(p.server_session()) == 0);
            p.text("code", first ? "Z1" : "Z2", 6);
            REQUIRE(zdb_exec_row(co, kInsert, 0, 1) == 0);
            REQUIRE(zdb_exec_db(C_DB_COMMIT, other) == 0);
            Database db(path);
            std::printf("checkpoint %s\n", db.query("PRAGMA wal_checkpoint(PASSIVE)").c_str());
            std::fflush(stdout);
            std::_Exit(0);
        });
        expect_ok(r);
        // busy|log|checkpointed: every frame of the log copied.
        unsigned busy = 1, log = 0, checkpointed = 0;
        const size_t at = r.out.find("checkpoint ");
        ASSERT_NE(at, std::string::npos) << r.out << r.err;
        ASSERT_EQ(
            std::sscanf(r.out.c_str() + at, "checkpoint %u|%u|%u", &busy, &log, &checkpointed), 3)
            << r.out;
        EXPECT_EQ(busy, 0u);
        EXPECT_GT(log, 0u);
        EXPECT_EQ(checkpointed, log) << "frames left behind a snapshot of the ended session";
    }
}

// A driver killed between two blocks of a scan: the next fetch meets the lost connection, which
// ends the client program as every lost connection does; the driver's file keeps the rows.
TEST_F(DriverSql, ADriverKilledBetweenFetchesLosesNothingStored) {
    const ChildResult r = program([] {
        Program p;
        p.open(true);
        p.store_rows();
        p.send(scan_message("01", kKeyOneAscending, "01"));
        const uint32_t driver = p.server_session()->server->driver_pid;
        REQUIRE(driver > 0);
        REQUIRE(kill(static_cast<pid_t>(driver), SIGKILL) == 0);
        p.send(stmt_packet("01", "071100 0301000000"));
        std::printf("still running\n");
        std::_Exit(0);
    });
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("still running"), std::string::npos) << r.out;
    const std::vector<std::string> got = replies(r);
    ASSERT_EQ(got.size(), 1u) << r.out;
    expect_packets(got[0], {{200, 1, 1}}, "the first block");
    Database db(khu.at("db/informix1.sqlite"));
    ASSERT_TRUE(db.open());
    EXPECT_EQ(db.query("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.query("SELECT code FROM tcsql001_001 ORDER BY code"), "A1;B2;C3");
}

// Messages cut at every byte, and messages with random bytes changed, inserted or dropped: every
// reply frames into packets, a cut message answers only the statement it names, the driver keeps
// serving, and its file keeps its rows.
TEST_F(DriverSql, CutAndSpoiledMessagesLeaveTheDriverServing) {
    const long runs = fuzz_runs("DRIVER_SQL_FUZZ_RUNS", 300, 100);
    const std::string scan = scan_message("01", kKeyOneAscending, "05");
    // Spoiled copies of the scan and of messages with every other packet: parameters of each
    // value type, time-out, row limit, skip, break, close, destroy, the driver's packets.
    const std::string others[] = {
        stmt_packet("01", "071200") +
            stmt_packet("01",
                        "070d00 0307000000 0301000000 076600 03feffffff"
                        " 0302000000 076500 06030061 6263 0303000000 076700 05"
                        "000000000000f03f 0304000000 076900 04 0100000000000000"
                        " 0305000000 076c00 06020001ff 0306000000 072800"
                        " 0307000000 076e00 020200 076600 0301000000 072800") +
            stmt_packet("01", "070e00 0305000000") + stmt_packet("01", "070f00 0302000000") +
            stmt_packet("01", "071000") + stmt_packet("01", "071500 0301000000 0302000000") +
            stmt_packet("01", "071100 0302000000"),
        kLanguageLevel + hex("03 06000000 070300 071c00") + stmt_packet("01", "071300") +
            stmt_packet("01", "071400") + stmt_packet("01", "071100 0301000000")};
    // A program (and its driver) for each chunk of runs, so that long runs by hand fit the time
    // a program is given; the first also sends the scan cut at every byte.
    constexpr long kChunk = 5000;
    for (long first = 0; first == 0 || first < runs; first += kChunk) {
        SCOPED_TRACE("runs from " + std::to_string(first));
        const long count = std::min(kChunk, runs - first);
        const ChildResult r = program([&] {
            Program p;
            p.open(first == 0);
            if (first == 0) {
                p.store_rows();
                for (size_t cut = 0; cut < scan.size(); ++cut) p.send(scan.substr(0, cut));
            } else {
                p.send_dictionary(1);
            }
            std::mt19937 random(static_cast<unsigned>(66 + first));
            for (long run = 0; run < count; ++run) {
                std::string m = run % 3 == 0 ? scan : scan + others[run % 3 - 1];
                const int changes = 1 + static_cast<int>(random() % 4);
                for (int c = 0; c < changes; ++c) {
                    const size_t at = random() % m.size();
                    switch (random() % 3) {
                        case 0:
                            m[at] = static_cast<char>(random());
                            break;
                        case 1:
                            m.insert(at, 1, static_cast<char>(random()));
                            break;
                        default:
                            m.erase(at, 1);
                            break;
                    }
                }
                p.send(m);
            }
            p.send(scan);
            std::_Exit(0);
        });
        expect_ok(r);
        const std::vector<std::string> got = replies(r);
        const size_t cuts = first == 0 ? scan.size() : 0;
        ASSERT_EQ(got.size(), cuts + static_cast<size_t>(count) + 1) << r.err;
        for (size_t i = 0; i + 1 < got.size(); ++i) {
            SCOPED_TRACE("message " + std::to_string(i));
            for (const Packet &p : packets(got[i])) {
                const bool known = p.token == 7 || p.token == 27 || p.token == 29 ||
                                   p.token == 200 || p.token == 201 || p.token == 210;
                EXPECT_TRUE(known) << p.token;
                if (i < cuts) {
                    EXPECT_EQ(p.id, 1u);
                    EXPECT_NE(p.token, 200u) << "a cut message has no complete Fetch";
                }
            }
        }
        // The last message, the scan whole, still answers its rows.
        EXPECT_EQ(hex_text(got.back()), hex_text(golden("driver_sql_scan.hex")));
        Database db(khu.at("db/informix1.sqlite"));
        EXPECT_EQ(db.query("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(db.query("SELECT count(*) FROM tcsql001_001"), "3");
    }
}
