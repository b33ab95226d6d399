// Programs that initialise the API, log on, start sessions, attach them to our driver and log off.
// Each program runs in a child process of its own (logon holds for the life of a process); the
// driver writes every request it answers to a request log, which shows the conversation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "dbclient/c_attach.h"
#include "dbclient/c_dbres.h"
#include "dbclient/c_dispatch.h"
#include "dbclient/c_logon.h"
#include "dbclient/c_state.h"
#include "dbclient/c_tabledef.h"
#include "dbclient/ipc_conn.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_stream.h"
#include "platform/al_vode.h"
#include "servers/driver/driver_codes.h"
#include "support/build_tree.h"
#include "support/child_process.h"
#include "support/driver_installation.h"
#include "support/khu_root.h"
#include "support/program_steps.h"
#include "text/tss_init.h"
#include "zdb_api.h"
#include "zdb_khu.h"

using namespace zdbtest;

namespace {

const std::string kDriver = zdbtest::binary_dir() + "/servers/driver/zdb_driver";

// The installation of the programs: a user, the development tools 7.6, our driver under two
// logical names ("informix1" is told to take many sessions, "informix2" takes one session per
// process) and a table definition that puts the tables of module tccom on informix1 and those of
// tcone on informix2.
class Logon : public KhuTest {
  protected:
    void SetUp() override {
        khu.write("lib/user/u/uuser1", "usertype: S\npacc: tools\n");
        khu.write("lib/tss_locale6.2", "ISO-8859-1: ISO88591, C\n");
        khu.write("lib/fd6.2.tools", "odtrel:${KHU}/none:${KHU}/dt/7.6\n");
        khu.write("dt/7.6/odtrel/orelease", "");
        make_dirs(khu.at("bin"));
        std::filesystem::create_symlink(kDriver, khu.at("bin/zdb_driver"));
        khu.write("lib/ipc_info",
                  "informix1 p ${KHU}/bin/zdb_driver\n"
                  "informix2 p ${KHU}/bin/zdb_driver\n");
        khu.write("lib/tabledef6.2",
                  "tccom:*:informix1(-max_sessions=255)\n"
                  "tcone:*:informix2(-max_sessions=1)\n");
        khu.write("lib/defaults/all", "driver_request_log: " + khu.at("log/requests") + "\n");
    }

    // Runs a program: the environment of a user of the installation, then `body`.
    ChildResult program(const std::function<void()> &body) {
        const std::string tmp = khu.at("tmp");
        return run_in_child(
            [&] {
                setenv("KHU_USER", "user1", 1);
                setenv("KHU_TMP", tmp.c_str(), 1);
                body();
            },
            60);
    }

    // The request log: per line the pid and the rest ("<request> <reply code>[ <detail>]").
    struct Request {
        std::string pid, text;
    };
    std::vector<Request> requests() const {
        std::vector<Request> out;
        std::istringstream in(khu.read("log/requests"));
        for (std::string line; std::getline(in, line);) {
            const size_t blank = line.find(' ');
            out.push_back({line.substr(0, blank), line.substr(blank + 1)});
        }
        return out;
    }
    // The requests with their reply codes only, one text per request.
    std::vector<std::string> conversation() const {
        std::vector<std::string> out;
        for (const Request &r : requests()) {
            const size_t second = r.text.find(' ', r.text.find(' ') + 1);
            out.push_back(r.text.substr(0, second));
        }
        return out;
    }
};

// Initialise and log on, as every program does first.
void init_and_logon() {
    REQUIRE(zdb_init_api(LOG_TO_FILE, "logon_test", 0, nullptr) == 0);
    REQUIRE(zdb_logon("user1") == 0);
}

// Attaches a session to the driver of a table's servers; the server, or null with zdb_errno.
c_server *attach(int session_id, const char *table) {
    td_server_list list{};
    REQUIRE(table_server_list(&list, table, 1) == 0);
    c_server_session *ss = nullptr;
    c_server *server = nullptr;
    if (get_session_server(session_id, list.element[0], &ss, &server) != 0) return nullptr;
    return server;
}

TEST_F(Logon, ProgramLogsOnStartsASessionOnTheDriverAndLogsOff) {
    const auto run = [&] {
        return program([] {
            init_and_logon();
            const int id = zdb_start_session("first");
            REQUIRE(id == 1);
            c_server *server = attach(id, "tccom001");
            REQUIRE(server != nullptr);
            REQUIRE(server->sql_protocol == 10 && server->max_sessions == 255);
            REQUIRE(server->driver_pid > 0 && server->session_count == 1);
            REQUIRE(zdb_logoff() == 0);
            REQUIRE(c_servers == nullptr && c_sessions == nullptr);
        });
    };
    // The first program finds a new database without the company map of its stamp: the driver
    // asks for it, and the attach sends it.
    expect_ok(run());
    const std::vector<std::string> first = {"EXE_SYSTEM 0",   "EXE_SYSTEM 0",  "ATT_SERVER 519",
                                            "PERMISSION 519", "SEND_COMPNR 0", "ATT_SESSION 0",
                                            "DET_SESSION 0",  "DET_SERVER 0"};
    EXPECT_EQ(conversation(), first);
    const std::vector<Request> log = requests();
    ASSERT_EQ(log.size(), first.size());
    EXPECT_EQ(log[0].text, "EXE_SYSTEM 0 code=5");
    EXPECT_EQ(log[1].text, "EXE_SYSTEM 0 code=6 informix1");
    EXPECT_EQ(log[5].text, "ATT_SESSION 0 id=1 first");
    EXPECT_TRUE(khu.exists("db/informix1.sqlite"));

    // The next program finds the map in the database.
    std::filesystem::remove(khu.at("log/requests"));
    expect_ok(run());
    EXPECT_EQ(conversation(), (std::vector<std::string>{
                                  "EXE_SYSTEM 0", "EXE_SYSTEM 0", "ATT_SERVER 0", "PERMISSION 0",
                                  "ATT_SESSION 0", "DET_SESSION 0", "DET_SERVER 0"}));
}

TEST_F(Logon, AttachTracesTheHandshake) {
    khu.write("lib/defaults/db_resource", "zdb_debug: 2\n");
    const ChildResult r = program([] {
        init_and_logon();
        const int id = zdb_start_session("traced");
        REQUIRE(attach(id, "tccom001") != nullptr);
        REQUIRE(zdb_stop_session(id) == 0 && zdb_start_session("traced") == id);
        REQUIRE(zdb_logoff() == 0);
    });
    expect_ok(r);
    for (const char *line :
         {"-> ATT_SERVER: server_id 1 name 'informix1' type 16 fformat 2 tools VRC 7.6 SQL "
          "protocol 10\n",
          "<- ATT_SERVER ok: id ", " sessions 255 level 0 SQL protocol 10\n",
          "-> PERMISSION: send permissions to server ", "\n<- PERMISSION: sending done\n",
          "compnr map information missing\n-> SEND_COMPNR\n<- SEND_COMPNR ok\n",
          "-> ATT_SESSION trans_id 1 name 'traced' on server ", "<- ATT_SESSION ok s_id 1 on ",
          "START_SESSION trans_id 1  matching reuse for traced\n",
          "-> DET_SESSION t_id 1 s_id 1 server ", "<- DET_SESSION s_id 1 ok on server ",
          "-> DET_SERVER ", "\n<- DET_SERVER ok\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
}

TEST_F(Logon, DriverOfAnotherProtocolOrTextModeIsDetached) {
    khu.write("lib/defaults/db_resource", "zdb_debug: 2\n");
    struct Case {
        const char *what;
        const char *driver_settings;  // lib/defaults/informix1
        bool client_mode_2;           // the client switches to text mode 2 after logon
        bool store_unusable;          // the driver's database directory is a plain file
        int code;
        const char *trace;
    } cases[] = {
        {"SQL protocol 9", "driver_sql_protocol: 9\n", false, false, 511,
         "<- ATT_SERVER failed; incompatible SQL protocol => do detach\n"},
        {"text mode 2 against 1", "", true, false, 402, "<- ATT_SERVER incompatible TssMode: id "},
        // The driver refuses the attach with its own error: the client takes the reply code.
        {"database cannot be opened", "", false, true, 1004,
         "<- ATT_SERVER failed error 1004 => do detach\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        khu.write("lib/defaults/informix1", c.driver_settings);
        // The driver of the case before may still be closing its files (they vanish meanwhile).
        std::error_code gone;
        for (int tries = 0; tries < 1000; ++tries, usleep(1000))
            if (std::filesystem::remove_all(khu.at("db"), gone) != static_cast<std::uintmax_t>(-1))
                break;
        if (c.store_unusable) khu.write("db", "");
        std::filesystem::remove(khu.at("log/requests"));
        const bool mode_2 = c.client_mode_2;
        const int code = c.code;
        const ChildResult r = program([mode_2, code] {
            init_and_logon();
            if (mode_2) TSSset_mbstore_mode(2);
            const int id = zdb_start_session("s");
            REQUIRE(attach(id, "tccom001") == nullptr);
            REQUIRE(zdb_errno == code);
            REQUIRE(c_servers == nullptr);
            // The session is not attached anywhere; logoff has nothing to detach.
            REQUIRE(zdb_logoff() == 0);
        });
        expect_ok(r);
        const std::vector<std::string> talk = conversation();
        // A refusal with a code of the driver's own is followed by the question for its reason
        // (EXE_SYSTEM 0x7e04), before the detach.
        const size_t asked = code > 1000 ? 1 : 0;
        ASSERT_GE(talk.size(), 2u + asked);
        EXPECT_EQ(talk[talk.size() - 2 - asked].substr(0, 10), "ATT_SERVER");
        if (asked != 0) {
            EXPECT_EQ(talk[talk.size() - 2], "EXE_SYSTEM 0");
        }
        EXPECT_EQ(talk.back(), "DET_SERVER 0");
        EXPECT_NE(r.err.find(c.trace), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\n<- DET_SERVER ok\n"), std::string::npos) << r.err;
        if (code == 402) {
            EXPECT_NE(khu.read("log/logon_test.log")
                          .find("Incompatible TssMode for server "
                                "informix1"),
                      std::string::npos);
        }
    }
    std::filesystem::remove(khu.at("db"));
}

TEST_F(Logon, DriverOfTheConfiguredTextMode2Reports2) {
    khu.write("lib/tss_mbstore6.2", "UTF-T:0\n");
    const ChildResult r = program([] {
        init_and_logon();
        c_server *server = attach(zdb_start_session("utf"), "tccom001");
        REQUIRE(server != nullptr);
        REQUIRE(server->level & 0x200);
    });
    expect_ok(r);
    EXPECT_NE(khu.read("log/requests").find("ATT_SERVER 519 sql_protocol=10 level=512"),
              std::string::npos);
}

TEST_F(Logon, SessionAnswered519SendsTheCompanyMapAtOnce) {
    const ChildResult r = program([] {
        init_and_logon();
        const int id = zdb_start_session("late");
        // A server attached by hand with a stamp the driver has no map of: it keeps asking.
        c_server *server = new_server_record();
        REQUIRE(server != nullptr);
        al_stream *streams[2] = {nullptr, nullptr};
        REQUIRE(ipc_start_driver("informix1", nullptr, 0, nullptr, streams) == 0);
        server->input = streams[0];
        server->output = streams[1];
        std::memset(&c_request_block, 0, sizeof c_request_block);
        c_request_block.type = REQ_ATT_SERVER;
        c_request_block.att_server.compnr_stamp = "someone else's map";
        REQUIRE(dbc_request(server) == -1 && zdb_errno == 519);
        c_session *session = lookup_session(id);
        REQUIRE(session != nullptr);
        c_server_session *ss = new_server_session(session, server);
        REQUIRE(ss != nullptr && ss->server_session_id == 1);
        REQUIRE(detach_server(server) == 0);
    });
    expect_ok(r);
    EXPECT_EQ(conversation(), (std::vector<std::string>{"ATT_SERVER 519", "ATT_SESSION 519",
                                                        "SEND_COMPNR 0", "DET_SERVER 0"}));
}

TEST_F(Logon, DriverOfOneSessionGetsASecondProcessForTheSecondSession) {
    const ChildResult r = program([] {
        init_and_logon();
        const int a = zdb_start_session("a");
        const int b = zdb_start_session("b");
        c_server *first = attach(a, "tcone001");
        REQUIRE(first != nullptr && first->max_sessions == 1);
        // The same session gets its attachment again.
        REQUIRE(attach(a, "tcone001") == first);
        c_server *second = attach(b, "tcone001");
        REQUIRE(second != nullptr && second != first);
        REQUIRE(second->driver_pid != first->driver_pid);
        // A driver with room takes further sessions.
        c_server *many = attach(a, "tccom001");
        REQUIRE(many != nullptr && attach(b, "tccom001") == many && many->session_count == 2);
        REQUIRE(zdb_logoff() == 0);
    });
    expect_ok(r);
    std::vector<std::string> pids;
    for (const Request &req : requests())
        if (req.text.rfind("ATT_SESSION", 0) == 0) pids.push_back(req.pid);
    ASSERT_EQ(pids.size(), 4u);
    EXPECT_NE(pids[0], pids[1]);
    EXPECT_EQ(pids[2], pids[3]);
    // Logoff: every session leaves its drivers before any driver is detached.
    const std::vector<std::string> talk = conversation();
    size_t last_session = 0, first_server = talk.size();
    for (size_t i = 0; i < talk.size(); ++i) {
        if (talk[i] == "DET_SESSION 0") last_session = i;
        if (talk[i] == "DET_SERVER 0" && first_server == talk.size()) first_server = i;
    }
    EXPECT_LT(last_session, first_server);
    EXPECT_EQ(std::count(talk.begin(), talk.end(), "DET_SESSION 0"), 4);
    EXPECT_EQ(std::count(talk.begin(), talk.end(), "DET_SERVER 0"), 3);
}

TEST_F(Logon, ChooseServerSessionPrefersTheTableAttachment) {
    const ChildResult r = program([] {
        init_and_logon();
        td_server_list list{};
        REQUIRE(table_server_list(&list, "tccom001", 1) == 0);
        c_session *one = lookup_session(zdb_start_session("one"));
        c_session *two = lookup_session(zdb_start_session("two"));
        REQUIRE(one != nullptr && two != nullptr);
        c_table_company orders{}, notes{};
        c_table_attachment *ta = nullptr;
        c_server_session *first = choose_server_session(&orders, one, &list, 0, &ta);
        REQUIRE(first != nullptr && ta == nullptr && c_servers == first->server);
        // The caller attaches the table; the next choice for that pair finds it.
        c_table_attachment attachment{};
        attachment.key = &orders;
        first->table_attachments = &attachment;
        REQUIRE(choose_server_session(&orders, one, &list, 0, &ta) == first && ta == &attachment);
        REQUIRE(choose_server_session(&notes, one, &list, 0, &ta) == first && ta == nullptr);
        // Another session joins the server that has room.
        c_server_session *other = choose_server_session(&orders, two, &list, 0, &ta);
        REQUIRE(other != nullptr && other != first && other->server == first->server);
        REQUIRE(first->server->session_count == 2 && c_servers->next == nullptr);
        REQUIRE(choose_server_session(&orders, one, &list, 1, &ta) == nullptr && zdb_errno == 215);
        first->table_attachments = nullptr;
        REQUIRE(zdb_logoff() == 0);
    });
    expect_ok(r);
    const std::vector<std::string> talk = conversation();
    EXPECT_EQ(std::count(talk.begin(), talk.end(), "ATT_SESSION 0"), 2);
}

TEST_F(Logon, AuditServerIsNotConnectedUntilItIsNeeded) {
    const ChildResult r = program([] {
        init_and_logon();
        td_server audit{};
        audit.flags = TD_TYPE_AUDIT;
        audit.name = const_cast<char *>("audit");
        audit.specs = const_cast<char *>("");
        td_element entry{};
        entry.server = &audit;
        c_server_session *ss = open_server(&entry, lookup_session(zdb_start_session("a")));
        REQUIRE(ss != nullptr);
        c_server *server = ss->server;
        REQUIRE(server->input == nullptr && server->max_sessions == 255 &&
                server->idle_limit == 255 && server->session_count == 1);
        // Nothing to send while it is not connected.
        REQUIRE(detach_session(ss) == 0 && detach_server(server) == 0);
        // The registry names no driver "audit": it cannot be attached.
        REQUIRE(ensure_server_attached(server) == -1 && zdb_errno == 505);
        REQUIRE(zdb_logoff() == 0);
    });
    expect_ok(r);
    EXPECT_EQ(khu.read("log/requests"), "");
}

TEST_F(Logon, SessionIdsAreReusedByNameAndRunOutAt255) {
    const ChildResult r = program([] {
        init_and_logon();
        const int day = zdb_start_session("day");
        const int twin = zdb_start_session("day");
        REQUIRE(day == 1 && twin == 2);
        REQUIRE(zdb_stop_session(day) == 0);
        REQUIRE(zdb_start_session("day") == day);
        // An id stopped and started under another name sends the new name to its drivers.
        REQUIRE(attach(twin, "tccom001") != nullptr);
        REQUIRE(zdb_stop_session(twin) == 0);
        REQUIRE(zdb_start_session("night") == twin);
        REQUIRE(zdb_stop_session(twin) == 0);
        REQUIRE(zdb_start_session("night") == twin);  // same name: nothing sent
        REQUIRE(zdb_set_default_query_timeout(twin, 30) == 0);
        int timeout = -1;
        REQUIRE(get_default_query_timeout(twin, &timeout) == 0 && timeout == 30);
        REQUIRE(zdb_stop_session(twin) == 0);
        REQUIRE(zdb_start_session("night") == twin);
        REQUIRE(get_default_query_timeout(twin, &timeout) == 0 && timeout == 0);

        for (int i = 3; i <= 255; ++i) REQUIRE(zdb_start_session("many") == i);
        reset_zdb_msg();
        REQUIRE(zdb_start_session("one more") == 0 && zdb_errno == 525);
        REQUIRE(std::strcmp(get_zdb_msg(), "Maximum number of ZDB sessions (255) reached") == 0);
        // A stopped id is free again.
        REQUIRE(zdb_stop_session(200) == 0);
        REQUIRE(zdb_start_session("one more") == 200);
    });
    expect_ok(r);
    std::vector<std::string> names;
    for (const Request &req : requests())
        if (req.text.rfind("EXE_SESSION", 0) == 0) names.push_back(req.text);
    EXPECT_EQ(names, std::vector<std::string>{"EXE_SESSION 0 id=1 night"});
    EXPECT_NE(khu.read("log/logon_test.log").find("Maximum number of ZDB sessions (255) reached"),
              std::string::npos);
}

TEST_F(Logon, SessionsAndAttachmentsWriteVodeRecords) {
    const std::string trace = khu.at("log/session.vode");
    const ChildResult r = program([trace] {
        setenv("VODE", "sess 1", 1);
        setenv("BLATLOG", trace.c_str(), 1);
        init_and_logon();
        const int id = zdb_start_session("v");
        c_server *server = attach(id, "tccom001");
        REQUIRE(server != nullptr);
        const uint32_t pid = server->driver_pid;
        REQUIRE(zdb_stop_session(id) == 0);
        REQUIRE(zdb_start_session("v") == id);
        REQUIRE(zdb_logoff() == 0);
        vode_close_file();
        vode_set_read_classes(1u << VODE_SESS);
        for (;;) {
            int vclass = 0, length = 0;
            const unsigned char *data = nullptr;
            if (vode_read_record(&vclass, nullptr, &data, &length, nullptr) <= 0) break;
            auto u16 = [data](int at) { return data[at] | data[at + 1] << 8; };
            auto u32 = [&u16](int at) {
                return static_cast<uint32_t>(u16(at) | u16(at + 2) << 16);
            };
            std::printf("kind %d session %u", u16(0), u32(12));
            if (u16(0) <= 1)
                std::printf(" name %s location %s", reinterpret_cast<const char *>(data + 20),
                            reinterpret_cast<const char *>(data + 20 + u16(18)));
            if (u16(0) >= 3)
                std::printf(" driver %s s_id %u", u32(20) == pid ? "ok" : "?", u32(24));
            std::printf(" length %d\n", length);
        }
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "kind 0 session 1 name v location -+-+- length 28\n"
              "kind 3 session 1 driver ok s_id 1 length 28\n"
              "kind 2 session 1 length 16\n"
              "kind 1 session 1 name v location -+-+- length 28\n"
              "kind 4 session 1 driver ok s_id 1 length 28\n");
}

TEST_F(Logon, InvalidIdsAndCallsOutOfOrder) {
    const ChildResult r = program([] {
        REQUIRE(zdb_logoff() == -1 && zdb_errno == 508);
        init_and_logon();
        REQUIRE(zdb_logon("user1") == -1 && zdb_errno == 502);
        for (int bad : {0, 256, -1, 7}) {
            REQUIRE(zdb_stop_session(bad) == -1 && zdb_errno == 518);
            REQUIRE(zdb_set_default_query_timeout(bad, 5) == -1 && zdb_errno == 518);
            REQUIRE(get_session_time(bad) == -1 && zdb_errno == 518);
        }
        REQUIRE(zdb_start_session(nullptr) == 0 && zdb_errno == 102);
        // An id in use without a record stops all the same.
        c_session_in_use[9] = 1;
        REQUIRE(zdb_stop_session(9) == 0 && c_session_in_use[9] == 0);
        const int id = zdb_start_session("timed");
        const int time = get_session_time(id);
        REQUIRE(time > 0 && get_session_time(id) == time);
        REQUIRE(zdb_logoff() == 0);
        // Logoff keeps the logon: a second logon is refused, a second logoff finds nothing to
        // end.
        REQUIRE(zdb_logon("user1") == -1 && zdb_errno == 502);
        REQUIRE(zdb_logoff() == 0);
        REQUIRE(zdb_logon("user1") == -1 && zdb_errno == 502);
    });
    expect_ok(r);
    EXPECT_NE(khu.read("log/logon_test.log").find("Invalid transaction id 256 specified."),
              std::string::npos);
}

TEST_F(Logon, TraceSettingsTakeEffectThroughTheirCallbacks) {
    const ChildResult r = program([] {
        init_and_logon();
        REQUIRE(SQLTraceStream::Instance().Flags() == 0);
        REQUIRE(update_db_resources("vorn_sql_trace=4000") == 1);  // octal 04000: 0x800
        REQUIRE(SQLTraceStream::Instance().Flags() == 0x800);
        // zt_sql_trace has no change callback: its classes count from the next refresh.
        REQUIRE(update_db_resources("zt_sql_trace=20") == 1);  // octal 020: class 0x10
        REQUIRE(SQLTraceStream::Instance().Flags() == 0x800);
        REQUIRE(update_db_resources("vorn_sql_trace=4000") == 1);
        REQUIRE(SQLTraceStream::Instance().Flags() == 0x83C);
        REQUIRE(update_db_resources("zdb_debug=202") == 1);
        REQUIRE(c_debug_flags == 0202);
        REQUIRE(std::strcmp(std::getenv("ZDB_DEBUG"), "0202") == 0);
    });
    expect_ok(r);
    EXPECT_NE(r.err.find("---- ZDB_DEBUG set to 0202\n"), std::string::npos) << r.err;
}

TEST_F(Logon, LogonNeedsReadableAuditColumns) {
    make_dirs(khu.at("lib/audit_cols"));  // there, but no file that can be read
    const ChildResult r = program([] {
        REQUIRE(zdb_init_api(LOG_TO_FILE, "logon_test", 0, nullptr) == 0);
        REQUIRE(zdb_logon("user1") == -1 && zdb_errno == 251 && !c_logged_on);
    });
    expect_ok(r);
}

// A wrong installation root: zdb_init_api answers 4, and a caller that asked for standard error
// reads there why (the log file of the root cannot be opened, so its messages come there too).
TEST_F(Logon, WrongInstallationRootSaysWhyOnStandardError) {
    const std::string wrong = khu.at("no/such/root");
    const ChildResult r = program([&] {
        set_khu(wrong.c_str());
        REQUIRE(zdb_init_api(LOG_TO_FILE | LOG_TO_STDERR, "logon_test", 0, nullptr) == 4);
    });
    expect_ok(r);
    EXPECT_NE(r.err.find("Log file " + wrong + "/log/logon_test.log cannot be opened"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("not a valid Vorn user"), std::string::npos) << r.err;
}

TEST_F(Logon, LogonNeedsTheToolsVersion) {
    std::filesystem::remove(khu.at("lib/fd6.2.tools"));
    const ChildResult r = program([] {
        REQUIRE(zdb_init_api(LOG_TO_FILE, "logon_test", 0, nullptr) == 0);
        zdb_errno = 77;
        REQUIRE(zdb_logon("user1") == -1 && zdb_errno == 77 && !c_logged_on);
    });
    expect_ok(r);
    EXPECT_NE(khu.read("log/logon_test.log").find("Could not determine development tools version"),
              std::string::npos);
}

}  // namespace
