// Programs that log on with database roles: the PERMISSION body our driver records after a real
// logon, a role file that fails the logon, what a logoff leaves of the roles, and the VODE
// settings sent to every attached driver. Each program runs in a child process of its own (logon
// holds for the life of a process).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/Schema/SQLRolesCache.h"
#include "dbclient/c_attach.h"
#include "dbclient/c_requests.h"
#include "dbclient/c_state.h"
#include "dbclient/c_tabledef.h"
#include "platform/al_log.h"
#include "platform/al_resource.h"
#include "platform/al_vode.h"
#include "servers/driver/driver_codes.h"
#include "support/build_tree.h"
#include "support/child_process.h"
#include "support/dd_fixture.h"
#include "support/khu_root.h"
#include "support/sql_trace_capture.h"
#include "zdb_api.h"

using namespace zdbtest;

namespace {

std::string hex(const std::string &bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

const std::string kEnd("\x00\x01\x00", 3);

// A program of its own with a user of type "U" and role files; the driver keeps what it got.
class RoleLogon : public KhuTest {
  protected:
    void SetUp() override {
        khu.write("lib/user/u/uuser1",
                  "usertype: U\ntermauth: CON:\npacc: tools\n"
                  "roles: clerk\n");
        khu.write("lib/roles/db/c/clerk", "clerk\ntccom001:*:W\n");
        khu.write("lib/tss_locale6.2", "ISO-8859-1: ISO88591, C\n");
        khu.write("lib/fd6.2.tools", "odtrel:${KHU}/none:${KHU}/dt/7.6\n");
        khu.write("dt/7.6/odtrel/orelease", "");
        make_dirs(khu.at("bin"));
        std::filesystem::create_symlink(zdbtest::binary_dir() + "/servers/driver/zdb_driver",
                                        khu.at("bin/zdb_driver"));
        khu.write("lib/ipc_info",
                  "informix1 p ${KHU}/bin/zdb_driver\n"
                  "informix2 p ${KHU}/bin/zdb_driver\n");
        khu.write("lib/tabledef6.2", "tccom:*:informix1\ntcone:*:informix2\n");
        khu.write("lib/defaults/all", "driver_request_log: " + khu.at("log/requests") + "\n");
    }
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
};

#define REQUIRE(condition)                                                                       \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            std::printf("line %d: %s failed (zdb_errno %d)\n", __LINE__, #condition, zdb_errno); \
            std::fflush(stdout);                                                                 \
            std::_Exit(1);                                                                       \
        }                                                                                        \
    } while (0)

c_server *attach(int session_id, const char *table) {
    td_server_list list{};
    REQUIRE(table_server_list(&list, table, 1) == 0);
    c_server_session *ss = nullptr;
    c_server *server = nullptr;
    REQUIRE(get_session_server(session_id, list.element[0], &ss, &server) == 0);
    return server;
}

// What the driver of `server` received, the lines beginning with `prefix`.
std::string received(c_server *server, const std::string &prefix) {
    int length = static_cast<int>(prefix.size());
    const char *message = prefix.c_str();
    REQUIRE(send_exe_system(DRV_SYS_DESCRIBE, server, &length, &message) == 0);
    return std::string(message, static_cast<size_t>(length));
}

// The "permission" line the driver describes for a logon with the role "clerk" (all of tccom001
// writable).
std::string ClerkPermission() {
    return "permission " +
           hex(std::string("\x00\x06"
                           "clerk\x00"
                           "tccom001:*\x00\x00\x08\x00\x00\x00\x00",
                           25) +
               kEnd) +
           "\n";
}

TEST_F(RoleLogon, DriverReceivesTheRolesOfTheLogon) {
    const ChildResult r = program([] {
        REQUIRE(zdb_init_api(LOG_TO_FILE, "role_test", 0, nullptr) == 0);
        REQUIRE(zdb_logon("user1") == 0);
        c_server *server = attach(zdb_start_session("s"), "tccom001");
        std::printf("%s\n", received(server, "permission").c_str());
        REQUIRE(zdb_logoff() == 0);
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
    EXPECT_EQ(r.out, ClerkPermission());
}

// A role file whose first line is not its role's name fails the logon; once the file is
// mended, a later logon in the same process loads the roles and reaches the driver with them.
TEST_F(RoleLogon, BadFirstLineFailsTheLogonAndALaterLogonLoadsTheRoles) {
    khu.write("lib/roles/db/c/clerk", "other\ntccom001:*:W\n");
    const std::string role_file = khu.at("lib/roles/db/c/clerk");
    const ChildResult r = program([role_file] {
        REQUIRE(zdb_init_api(LOG_TO_FILE, "role_test", 0, nullptr) == 0);
        // Both failures give the number of a corrupt role file.
        REQUIRE(zdb_logon("user1") == -1);
        std::printf("failed %d\n", zdb_errno);
        zdb_errno = 0;
        REQUIRE(zdb_logon("user1") == -1);
        std::printf("failed %d\n", zdb_errno);
        std::FILE *f = std::fopen(role_file.c_str(), "w");
        REQUIRE(f != nullptr);
        std::fputs("clerk\ntccom001:*:W\n", f);
        std::fclose(f);
        REQUIRE(zdb_logon("user1") == 0);
        c_server *server = attach(zdb_start_session("s"), "tccom001");
        std::printf("%s\n", received(server, "permission").c_str());
        REQUIRE(zdb_logoff() == 0);
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
    EXPECT_EQ(r.out, "failed 217\nfailed 217\n" + ClerkPermission());
}

// A logoff drops the user's roles and the SQL row restrictions built from them, and keeps the
// logon: a second logon fails with 502 and loads nothing, so that the table built into the cache
// before the logoff is not handed out again; without roles no row is granted.
TEST_F(RoleLogon, LogoffDropsTheRolesAndTheirRowRestrictionsAndASecondLogonIsRefused) {
    DdFixture dd(khu);
    dd.write_data_languages({"eng"});
    dd.write_sample();
    khu.write("lib/fd6.2.tools", "odtrel:${KHU}/none:${KHU}/dt/7.6\n*:${KHU}/dict\n");
    khu.write("lib/roles/db/c/clerk", "clerk\ntccom001:*:R:code > \"B\"\n");
    const ChildResult r = program([] {
        // The restriction's comparison as traced: GREATER for the role's, EQUAL for the 0 = 1 of
        // a table no role grants.
        auto restriction = [] {
            SQLRSSCSearchCond *c = SQLRolesCache::GetSearchCond("tccom001", nullptr, nullptr, 1);
            if (c == nullptr) return std::string("none");
            std::string text;
            {
                SqlTraceCapture trace;
                c->Print();
                text = trace.Text();
            }
            delete c;
            if (text.find("GREATER") != std::string::npos) return std::string("code > B");
            if (text.find("EQUAL") != std::string::npos) return std::string("0 = 1");
            return text;
        };
        REQUIRE(zdb_init_api(LOG_TO_FILE, "role_test", 0, nullptr) == 0);
        REQUIRE(zdb_logon("user1") == 0);
        std::printf("logged on: %s\n", restriction().c_str());
        REQUIRE(zdb_logoff() == 0);
        std::printf("logged off: %s\n", restriction().c_str());
        const int again = zdb_logon("user1");
        std::printf("second logon %d %d: %s\n", again, zdb_errno, restriction().c_str());
        REQUIRE(zdb_logoff() == 0);
    });
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
    EXPECT_EQ(r.out, "logged on: code > B\nlogged off: 0 = 1\nsecond logon -1 502: 0 = 1\n")
        << r.err;
}

TEST_F(RoleLogon, VodeSettingsReachEveryAttachedDriver) {
    const std::string trace = khu.at("log/roles.vode");
    const ChildResult r = program([trace] {
        setenv("VODE", "sess 1", 1);
        setenv("BLATLOG", trace.c_str(), 1);
        REQUIRE(zdb_init_api(LOG_TO_FILE, "role_test", 0, nullptr) == 0);
        REQUIRE(zdb_logon("user1") == 0);
        const int id = zdb_start_session("s");
        c_server *one = attach(id, "tccom001");
        char settings[256];
        vode_normalised_text(settings, sizeof settings);
        std::printf("%s\n", settings);
        std::printf("%s\n", received(one, "vode").c_str());
        c_server *two = attach(id, "tcone001");
        REQUIRE(one != two);
        setenv("VODE", "sess 3", 1);
        REQUIRE(al_set_resource("vode", "sess 3", 1) == 0 && vode_apply_settings() == 0);
        std::printf("%s\n", received(one, "vode").c_str());
        std::printf("%s\n", received(two, "vode").c_str());
        std::printf("%u %u\n", one->driver_pid, two->driver_pid);
        REQUIRE(zdb_logoff() == 0);
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
    std::istringstream out(r.out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 7u) << r.out;
    const std::string attached = "vode VODE='log \"" + trace + "\" " + lines[0] + "'";
    const std::string changed = "vode VODE='all 0 proc 01 th 0 sess 03 th 0'";
    EXPECT_EQ(lines[1], attached);
    EXPECT_EQ(lines[2], attached);  // the first driver, after the change
    EXPECT_EQ(lines[3], changed);
    EXPECT_EQ(lines[4], attached);  // the second driver
    EXPECT_EQ(lines[5], changed);
    // The change goes to the servers in list order: the newest server first.
    const std::string pid_one = lines[6].substr(0, lines[6].find(' '));
    const std::string pid_two = lines[6].substr(lines[6].find(' ') + 1);
    std::istringstream log(khu.read("log/requests"));
    std::vector<std::string> vode_pids;
    for (std::string l; std::getline(log, l);)
        if (l.find("EXE_SYSTEM 0 code=1") != std::string::npos)
            vode_pids.push_back(l.substr(0, l.find(' ')));
    EXPECT_EQ(vode_pids, (std::vector<std::string>{pid_one, pid_two, pid_two, pid_one}));
}

}  // namespace
