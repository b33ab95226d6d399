// Our driver answers a request of any kind that fails with an exception with that kind's failure
// form and serves the next request on the same connection. The driver library runs in this
// process (protocol "D") and the program replaces the allocation functions, so that the n-th
// allocation of the driver's step fails, for n = 0, 1, ... until the request gets through: every
// failed run is answered 501 in the kind's reply layout, an echo on the same connection is
// answered after it, and nothing of a failed write is kept (the run that gets through finds the
// state the request began with). An SQL message's fetch that fails answers its statement's
// DiagRec without any of the rows it was writing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/build_tree.h"
#include "support/counting_new.h"
#include "support/driver_database.h"
#include "support/raw_driver.h"
#include "servers/driver/driver_sql_tokens.h"

using namespace zdbtest;

namespace {

constexpr uint32_t kInsert = 1;

// A record of kArticle: code (6 bytes, blank-padded), price, stock, sizes.
std::string article(const std::string &code, uint32_t stock) {
    std::string r = code;
    r.resize(6, ' ');
    r.append(8, '\0');
    r += Bytes().u32(stock).bytes();
    r.append(4, '\0');
    return r;
}

// EXE_UPDATE of inserts into tart001 of company 1.
std::string insert_request(uint32_t session, const std::vector<std::string> &records) {
    std::vector<Entry> entries;
    for (const std::string &r : records) entries.push_back({kInsert, 0, r});
    uint32_t rows = 0;
    const std::string store = row_store(kArticle, entries, &rows);
    return Bytes()
        .u8(DRV_EXE_UPDATE)
        .u32(session)
        .u16(1)
        .raw("tart001 ")
        .u16(1)
        .u32(static_cast<uint32_t>(store.size()))
        .u32(rows)
        .raw(store)
        .bytes();
}

int32_t code_only(RawDriver &d) {
    return d.code();
}
int32_t word_then_code(RawDriver &d) {
    d.u32();
    return d.code();
}
int32_t text_then_code(RawDriver &d) {
    const std::string length = d.read(2);
    d.read((static_cast<uint8_t>(length[0]) << 8) | static_cast<uint8_t>(length[1]));
    return d.code();
}

class DriverRequestGuard : public DriverStore {
  protected:
    void SetUp() override {
        DriverStore::SetUp();
        make_dirs(khu.at("shlib"));
        std::filesystem::create_symlink(zdbtest::product("driver_library"), khu.at("shlib/libzdb_driver.so"));
        setenv("KHU_SHLIB", khu.at("shlib").c_str(), 1);
        khu.write("lib/ipc_info", "informix1 D zdb_driver\n");
        khu.write("lib/tss_locale6.2", "ISO-8859-1: ISO88591, C\n");
        // The request log's lines are made of the requests' details: every kind allocates.
        setenv("DRIVER_REQUEST_LOG", khu.at("requests").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("DRIVER_REQUEST_LOG");
        unsetenv("KHU_SHLIB");
        DriverStore::TearDown();
    }

    // Sends `request` and lets the driver answer it with allocation n of its step failing (-1:
    // none); whether that allocation was reached.
    static bool send_failing(RawDriver &d, const std::string &request, long n) {
        swrite(d.output(), request.data(), static_cast<long>(request.size()));
        sflush(d.output());
        ipc_connection *c = ipc_stream_connection(d.output());
        g_countdown = n;
        c->driver_step();
        const bool reached = n >= 0 && g_countdown < 0;
        g_countdown = -1;
        return reached;
    }

    // Checks that `d` started and names its client informix1, the logical server name that names
    // the database file (a driver in this process would take the program's name); a fatal failure
    // when either fails.
    static void start_named(RawDriver &d) {
        ASSERT_TRUE(d.started());
        d.send(Bytes()
                   .u8(DRV_EXE_SYSTEM)
                   .u32(DRV_SYS_CLIENT_NAME)
                   .u16(10)
                   .raw("\x09informix1")
                   .bytes());
        ASSERT_EQ(text_then_code(d), DRV_REPLY_OK);
    }

    // start_named, then attaches `d` to its server and to the session "guard", whose id goes to
    // `s`; a fatal failure when any step is refused.
    static void start_session(RawDriver &d, uint32_t &s) {
        ASSERT_NO_FATAL_FAILURE(start_named(d));
        ASSERT_EQ(d.attach_server(""), DRV_REPLY_OK);
        int32_t rc = -1;
        s = d.attach_session("guard", &rc);
        ASSERT_EQ(rc, DRV_REPLY_OK);
    }

    // An echo is answered: the driver serves the connection.
    static void expect_serving(RawDriver &d, const std::string &what) {
        d.send(Bytes().u8(DRV_EXE_SYSTEM).u32(DRV_SYS_ECHO).u16(4).raw("ping").bytes());
        EXPECT_EQ(d.read(2), std::string("\0\4", 2)) << what;
        EXPECT_EQ(d.read(4), "ping") << what;
        EXPECT_EQ(d.code(), DRV_REPLY_OK) << what;
    }

    // One request kind: what to send, how its reply is read (its reply code), and the code of
    // the run that gets through.
    struct Case {
        std::string name;
        std::function<std::string()> request;
        std::function<int32_t(RawDriver &)> reply;
        int32_t success;
        // Whether its handler allocates (else no run fails before the request log's line).
        bool allocates = true;
    };

    // The sweep over the allocations of `c`'s request.
    void sweep(RawDriver &d, const Case &c) {
        long failures = 0;
        for (long n = 0;; ++n) {
            ASSERT_LT(n, 100000) << c.name;
            const bool failed = send_failing(d, c.request(), n);
            const int32_t code = c.reply(d);
            // Done (a failure after the reply was made only loses the request log's line).
            if (code == c.success) break;
            ASSERT_TRUE(failed) << c.name << ": the run that gets through answers " << code;
            ++failures;
            ASSERT_EQ(code, DRV_REPLY_MEMORY) << c.name << ": allocation " << n;
            expect_serving(d, c.name + ", allocation " + std::to_string(n));
            if (HasFailure()) return;
        }
        if (c.allocates) {
            EXPECT_GT(failures, 0) << c.name;
        }
    }
};

TEST_F(DriverRequestGuard, EveryRequestKindAnswersAFailedAllocationAndServesOn) {
    RawDriver d;
    uint32_t s = 0;
    ASSERT_NO_FATAL_FAILURE(start_session(d, s));
    // Warm the channel's buffers, so that the sweeps count the requests' own allocations.
    expect_serving(d, "start");

    const std::vector<Case> cases = {
        {"ATT_SESSION", [] { return Bytes().u8(DRV_ATT_SESSION).str("second").bytes(); },
         word_then_code, DRV_REPLY_OK},
        {"DD_INFO_TABLE", [s] { return dd_info(s, "tart001", 1, kArticle, kArticleKeys); },
         code_only, DRV_REPLY_OK},
        {"EXE_TBL_CNTR create_table",
         [s] {
             return Bytes()
                 .u8(DRV_EXE_TBL_CNTR)
                 .u32(s)
                 .str("tart001")
                 .u16(1)
                 .u32(kCreateTable)
                 .u32(0)
                 .u32(1)
                 .bytes();
         },
         word_then_code, DRV_REPLY_OK},
        {"EXE_UPDATE",
         [s] {
             return insert_request(s, {article("A1", 5), article("B2", 7)});
         },
         [](RawDriver &r) { return r.update_reply().code; }, DRV_REPLY_OK},
        {"EXE_ROW_CNTR",
         [s] {
             return Bytes()
                 .u8(DRV_EXE_ROW_CNTR)
                 .u32(s)
                 .str("tart001")
                 .u16(1)
                 .u32(0)
                 .u16(6)
                 .raw("B2    ")
                 .bytes();
         },
         [](RawDriver &r) {
             const std::string length = r.read(2);
             const std::string row =
                 r.read((static_cast<uint8_t>(length[0]) << 8) | static_cast<uint8_t>(length[1]));
             const int32_t code = r.code();
             if (code == DRV_REPLY_OK) {
                 EXPECT_EQ(row, article("B2", 7));
             }
             return code;
         },
         DRV_REPLY_OK},
    };
    const std::vector<Case> after_commit = {
        {"EXE_DB_CNTR commit",
         [s] {
             return Bytes()
                 .u8(DRV_EXE_DB_CNTR)
                 .u32(s)
                 .u32(DRV_DB_COMMIT)
                 .u32(0)
                 .u32(0)
                 .u32(0)
                 .bytes();
         },
         [](RawDriver &r) {
             const int32_t code = r.code();
             EXPECT_EQ(r.code(), -1);  // no notification
             return code;
         },
         DRV_REPLY_OK, false},
        {"EXE_SYSTEM describe",
         [] { return Bytes().u8(DRV_EXE_SYSTEM).u32(DRV_SYS_DESCRIBE).u16(3).raw("dd ").bytes(); },
         text_then_code, DRV_REPLY_OK},
        {"EXE_SESSION",
         [s] {
             return Bytes()
                 .u8(DRV_EXE_SESSION)
                 .u32(s)
                 .u32(2)
                 .u16(21)
                 .str("renamed by the guard")
                 .bytes();
         },
         [](RawDriver &r) {
             r.read(2);
             return r.code();
         },
         DRV_REPLY_OK},
        {"SEND_COMPNR",
         [] {
             return Bytes()
                 .u8(DRV_SEND_COMPNR)
                 .str("map")
                 .u32(1)
                 .str("tart001")
                 .u32(1)
                 .u16(1)
                 .u16(1)
                 .u16(1)
                 .bytes();
         },
         code_only, DRV_REPLY_OK},
        {"AUDITCOLS",
         [] { return Bytes().u8(DRV_AUDITCOLS).u32(7).str("tart001").u32(1).str("").bytes(); },
         code_only, DRV_REPLY_OK},
        {"ALTER_TABLE",
         [s] {
             return Bytes().u8(DRV_ALTER_TABLE).str("tart001").u32(1).u32(0).u32(s).u32(0).bytes();
         },
         [](RawDriver &r) {
             const int32_t code = r.code();
             r.read(4 + 20 + 4);
             return code;
         },
         DRV_REPLY_NOT_SERVED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sweep(d, c);
        if (HasFatalFailure()) return;
    }
    // The batch that got through is the only one kept: both rows, once each; the table was made
    // once. Committed, another connection reads them.
    EXPECT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    EXPECT_EQ(Database(database()).query("SELECT code, stock FROM tart001_001 ORDER BY code"),
              "A1|5;B2|7");
    for (const Case &c : after_commit) {
        SCOPED_TRACE(c.name);
        sweep(d, c);
        if (HasFatalFailure()) return;
    }
    const Case detach = {"DET_SESSION",
                         [s] { return Bytes().u8(DRV_DET_SESSION).u32(s).u8(0).bytes(); },
                         code_only, DRV_REPLY_OK, false};
    sweep(d, detach);
}

// A failed ATT_SESSION keeps no session: after the sweep the driver holds the first session and
// the one the run that got through attached, no other. A failed EXE_UPDATE whose batch stops at
// an entry that cannot be applied (a second insert of a key) keeps none of the entries before
// it unless its reply says UPDATE_FAILED: every run answered 501 leaves the first entry's row
// out of the session's transaction.
TEST_F(DriverRequestGuard, AFailedAttachOrUpdateKeepsNothingOfItsWork) {
    RawDriver d;
    uint32_t s = 0;
    ASSERT_NO_FATAL_FAILURE(start_session(d, s));
    expect_serving(d, "start");

    uint32_t second = 0;
    sweep(d,
          {"ATT_SESSION", [] { return Bytes().u8(DRV_ATT_SESSION).str("second sessions").bytes(); },
           [&second](RawDriver &r) {
               const uint32_t id = r.u32();
               const int32_t code = r.code();
               if (code == DRV_REPLY_OK) second = id;
               return code;
           },
           DRV_REPLY_OK});
    ASSERT_FALSE(HasFailure());
    d.send(Bytes().u8(DRV_EXE_SYSTEM).u32(DRV_SYS_DESCRIBE).u16(7).raw("session").bytes());
    const std::string length = d.read(2);
    EXPECT_EQ(d.read((static_cast<uint8_t>(length[0]) << 8) | static_cast<uint8_t>(length[1])),
              "session " + std::to_string(s) + " guard\nsession " + std::to_string(second) +
                  " second sessions");
    EXPECT_EQ(d.code(), DRV_REPLY_OK);

    d.send(dd_info(s, "tart001", 1, kArticle, kArticleKeys));
    ASSERT_EQ(d.code(), DRV_REPLY_OK);
    d.send(Bytes()
               .u8(DRV_EXE_TBL_CNTR)
               .u32(s)
               .str("tart001")
               .u16(1)
               .u32(kCreateTable)
               .u32(0)
               .u32(1)
               .bytes());
    d.u32();
    ASSERT_EQ(d.code(), DRV_REPLY_OK);
    d.send(insert_request(s, {article("B2", 7)}));
    ASSERT_EQ(d.update_reply().code, DRV_REPLY_OK);
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    // Whether the session reads row A1.
    auto has_a1 = [s](RawDriver &r) {
        r.send(Bytes()
                   .u8(DRV_EXE_ROW_CNTR)
                   .u32(s)
                   .str("tart001")
                   .u16(1)
                   .u32(0)
                   .u16(6)
                   .raw("A1    ")
                   .bytes());
        const std::string length = r.read(2);
        r.read((static_cast<uint8_t>(length[0]) << 8) | static_cast<uint8_t>(length[1]));
        return r.code() == DRV_REPLY_OK;
    };
    sweep(d, {"EXE_UPDATE stopped at an entry",
              [s] {
                  return insert_request(s, {article("A1", 5), article("B2", 9)});
              },
              [&has_a1](RawDriver &r) {
                  const int32_t code = r.update_reply().code;
                  if (code == DRV_REPLY_MEMORY) {
                      EXPECT_FALSE(has_a1(r));
                  }
                  return code;
              },
              DRV_REPLY_UPDATE_FAILED});
    // The reply that says UPDATE_FAILED keeps the entry before the failed one.
    EXPECT_TRUE(has_a1(d));
}

// The request kinds the sweep above does not reach: ATT_SERVER, PERMISSION, table commands inside
// an open transaction (a count that sees the transaction's rows, a clear that a failed run must
// not do in part) and DET_SERVER.
TEST_F(DriverRequestGuard, MoreRequestKindsAnswerAFailedAllocationAndServeOn) {
    RawDriver d;
    ASSERT_NO_FATAL_FAILURE(start_named(d));
    expect_serving(d, "start");
    const Case att_server = {"ATT_SERVER",
                             [] {
                                 return Bytes()
                                     .u8(DRV_ATT_SERVER)
                                     .u32(1)
                                     .u16(2)
                                     .u16(2)
                                     .u32(10)
                                     .str("user1")
                                     .str("7.6")
                                     .str("")
                                     .str("/khu@host x informix1 ")
                                     .u32(1)
                                     .str("eng")
                                     .u8('b')
                                     .bytes();
                             },
                             [](RawDriver &r) {
                                 r.read(4 * 4 + 1);
                                 return r.code();
                             },
                             DRV_REPLY_OK};
    sweep(d, att_server);
    ASSERT_FALSE(HasFailure());
    int32_t rc = -1;
    const uint32_t s = d.attach_session("guard", &rc);
    ASSERT_EQ(rc, DRV_REPLY_OK);
    const Case permission = {"PERMISSION",
                             [] {
                                 return Bytes()
                                     .u8(DRV_PERMISSION)
                                     .u16(6)
                                     .str("clerk")
                                     .str("tart001:*")
                                     .u16(8)
                                     .u16(0)
                                     .str("")
                                     .str("")
                                     .u16(1)
                                     .str("")
                                     .bytes();
                             },
                             code_only, DRV_REPLY_OK};
    sweep(d, permission);
    ASSERT_FALSE(HasFailure());

    d.send(dd_info(s, "tart001", 1, kArticle, kArticleKeys));
    ASSERT_EQ(d.code(), DRV_REPLY_OK);
    const auto table_command = [s](uint32_t command) {
        return Bytes()
            .u8(DRV_EXE_TBL_CNTR)
            .u32(s)
            .str("tart001")
            .u16(1)
            .u32(command)
            .u32(0)
            .u32(1)
            .bytes();
    };
    d.send(table_command(kCreateTable));
    d.u32();
    ASSERT_EQ(d.code(), DRV_REPLY_OK);
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    // Two rows in the session's open transaction.
    d.send(insert_request(s, {article("A1", 5), article("B2", 7)}));
    ASSERT_EQ(d.update_reply().code, DRV_REPLY_OK);
    const Case count = {"EXE_TBL_CNTR nr_rows in a transaction",
                        [table_command] { return table_command(kNrRows); },
                        [](RawDriver &r) {
                            const uint32_t rows = r.u32();
                            const int32_t code = r.code();
                            if (code == DRV_REPLY_OK) {
                                EXPECT_EQ(rows, 2u);
                            }
                            return code;
                        },
                        DRV_REPLY_OK};
    sweep(d, count);
    const Case clear = {"EXE_TBL_CNTR clear_table in a transaction",
                        [table_command] { return table_command(kClearTable); },
                        [&table_command](RawDriver &r) {
                            r.u32();
                            const int32_t code = r.code();
                            // A failed clear leaves both rows.
                            r.send(table_command(kNrRows));
                            const uint32_t rows = r.u32();
                            EXPECT_EQ(r.code(), DRV_REPLY_OK);
                            EXPECT_EQ(rows, code == DRV_REPLY_OK ? 0u : 2u);
                            return code;
                        },
                        DRV_REPLY_OK};
    sweep(d, clear);
    ASSERT_FALSE(HasFailure());
    const Case detach = {"DET_SERVER", [] { return Bytes().u8(DRV_DET_SERVER).bytes(); }, code_only,
                         DRV_REPLY_OK, false};
    sweep(d, detach);
}

// ---- SQL messages ----

// The items of an SQL message, least significant byte first: a token (type 7, 16 bits), bs2
// (type 2), bs4 (type 3), memory (type 6 with a 16-bit length).
class Items {
  public:
    Items &token(unsigned v) { return byte(7).le(v, 2); }
    Items &bs2(unsigned v) { return byte(2).le(v, 2); }
    Items &bs4(uint32_t v) { return byte(3).le(v, 4); }
    Items &memory(const std::string &t) {
        byte(6).le(static_cast<uint32_t>(t.size()), 2);
        s_ += t;
        return *this;
    }
    const std::string &bytes() const { return s_; }
    // The packet of statement `id` whose command and operands are `body`, framed by its length.
    static std::string stmt(uint32_t id, const Items &body) {
        Items p;
        p.token(1).bs4(id);
        p.s_ += body.s_;
        Items framed;
        framed.bs4(static_cast<uint32_t>(p.s_.size()));
        return framed.s_ + p.s_;
    }

  private:
    Items &byte(unsigned v) {
        s_ += static_cast<char>(v);
        return *this;
    }
    Items &le(uint32_t v, int n) {
        for (int i = 0; i < n; ++i) s_ += static_cast<char>((v >> (8 * i)) & 0xff);
        return *this;
    }
    std::string s_;
};

std::string sql_message(const std::string &packets) {
    return Bytes()
        .u8(DRV_SQL_MESSAGE)
        .u32(static_cast<uint32_t>(packets.size()))
        .raw(packets)
        .bytes();
}

// The packets of an SQL message's reply (its 32-bit length, then the packets): each packet's
// bytes after its length item; "<unframed>" ends a reply whose packets do not frame.
std::vector<std::string> sql_reply(RawDriver &d) {
    const uint32_t length = d.u32();
    const std::string reply = d.read(length);
    std::vector<std::string> out;
    for (size_t at = 0; at < reply.size();) {
        uint32_t n = 0;
        if (reply[at] != 3 || reply.size() - at < 5) {
            out.push_back("<unframed>");
            break;
        }
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<uint8_t>(reply[at + 1 + i]);
        if (reply.size() - at - 5 < n) {
            out.push_back("<unframed>");
            break;
        }
        out.push_back(reply.substr(at + 5, n));
        at += 5 + n;
    }
    return out;
}

// A packet's token.
unsigned token_of(const std::string &packet) {
    return packet.size() >= 3 && packet[0] == 7
               ? static_cast<uint8_t>(packet[1]) | (static_cast<uint8_t>(packet[2]) << 8)
               : 0;
}

// A fetch that fails at any allocation is answered with its statement's DiagRec "HY001" alone,
// nothing of the rows it was writing (no ResultSet head, no half row or packet), or, when the
// failure comes before or after the agent, with an empty reply or the whole answer. The driver
// serves the next request, and the statement prepared again fetches the same rows.
TEST_F(DriverRequestGuard, AFetchThatFailsAnAllocationAnswersItsDiagRecAndNoHalfRows) {
    RawDriver d;
    uint32_t s = 0;
    ASSERT_NO_FATAL_FAILURE(start_session(d, s));
    d.send(dd_info(s, "tart001", 1, kArticle, kArticleKeys));
    ASSERT_EQ(d.code(), DRV_REPLY_OK);
    ASSERT_EQ(d.table(s, "tart001", 1, kCreateTable, 0), DRV_REPLY_OK);
    // Rows enough that the reply grows several times while they are written.
    constexpr int kRows = 120;
    std::vector<std::string> records;
    for (int i = 0; i < kRows; ++i) {
        char code[8];
        std::snprintf(code, sizeof code, "C%04d", i);
        records.push_back(article(code, static_cast<uint32_t>(i)));
    }
    d.send(insert_request(s, records));
    ASSERT_EQ(d.update_reply().code, DRV_REPLY_OK);
    ASSERT_EQ(d.database(s, DRV_DB_COMMIT), DRV_REPLY_OK);
    expect_serving(d, "start");

    constexpr uint32_t kStmt = 5;
    // Prepare of a scan of tart001 company 1, Attach to the session, Exec.
    const std::string executed = Items::stmt(kStmt, Items()
                                                        .token(driver::kTokPrepare)
                                                        .bs4(0)
                                                        .token(driver::kTokRsTable)
                                                        .memory("tart001")
                                                        .bs2(1)
                                                        .token(driver::kTokNoIndexHints)) +
                                 Items::stmt(kStmt, Items().token(driver::kTokAttach).bs4(s)) +
                                 Items::stmt(kStmt, Items().token(driver::kTokExec));
    const std::string fetch =
        sql_message(Items::stmt(kStmt, Items().token(driver::kTokFetch).bs4(kRows + 1)));
    const auto execute = [&] {
        d.send(sql_message(executed));
        return sql_reply(d);
    };

    ASSERT_EQ(execute(), std::vector<std::string>{});
    d.send(fetch);
    const std::vector<std::string> whole = sql_reply(d);
    ASSERT_EQ(whole.size(), 2u);
    ASSERT_EQ(token_of(whole[0]), driver::kTokResultSet);
    ASSERT_EQ(token_of(whole[1]), driver::kTokEndOfSet);
    // A DiagRec's SQLSTATE and native code of a failed allocation.
    const std::string no_memory = Items().memory("HY001").bs4(1101).bytes();
    const std::string diag_head = Items().token(driver::kTokDiagRec).bs4(kStmt).bytes();

    long diagnosed = 0;  // failed runs answered with the DiagRec
    for (long n = 0;; ++n) {
        ASSERT_LT(n, 100000);
        ASSERT_EQ(execute(), std::vector<std::string>{}) << "allocation " << n;
        const bool failed = send_failing(d, fetch, n);
        const std::vector<std::string> got = sql_reply(d);
        if (!failed) {
            EXPECT_EQ(got, whole) << "the run that gets through, allocation " << n;
            break;
        }
        SCOPED_TRACE("allocation " + std::to_string(n));
        // The whole answer (the failure came after it was made: the request log's line), no
        // answer (the message failed as a whole), or the statement's DiagRec alone.
        if (!got.empty() && got != whole) {
            ASSERT_EQ(got.size(), 1u) << ::testing::PrintToString(got);
            const std::string &diag = got.back();
            EXPECT_EQ(diag.compare(0, diag_head.size(), diag_head), 0);
            EXPECT_NE(diag.find(no_memory), std::string::npos);
            ++diagnosed;
        }
        expect_serving(d, "after allocation " + std::to_string(n));
        if (HasFailure()) return;
    }
    EXPECT_GT(diagnosed, 0);
}

}  // namespace
