// The security exchange with our login daemon, with the test package listed under the package
// names the case needs: the choice of package, the daemon's replies, the status texts and the
// completion of tokens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dbclient/ipc_login.h"
#include "dbclient/ipc_sspi.h"
#include "platform/al_env.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_secpkg.h"
#include "platform/al_user.h"
#include "support/khu_root.h"
#include "support/log_capture.h"
#include "support/login_peers.h"

using namespace zdbtest;

namespace {

class Sspi : public KhuTest {
  protected:
    void SetUp() override {
        al_init("ipc_sspi_test");
        set_khu(khu.path().c_str());
        setenv("KHU_USER", "user1", 1);
        initVornUserName(0);
        setenv("IPC_LOGIN_TIMEOUT", "30", 1);
        secpkg_forget();
        remote = khu.at("remote");
        make_remote_installation(remote);
        khu.write("lib/testpkg.key",
                  "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff\n");
        make_dirs(khu.at("shlib"));
        std::filesystem::create_symlink(test_package_library(), khu.at("shlib/libzdb_testpkg.so"));
        // The package library is found in this root's shlib (the process keeps its first root).
        setenv("KHU_SHLIB", khu.at("shlib").c_str(), 1);
        captured_log().clear();
        log_set_log_hook(capture_log_message);
    }
    void TearDown() override {
        log_set_log_hook(nullptr);
        secpkg_forget();
        unsetenv("KHU_SHLIB");
        unsetenv("IPC_LOGIN_TIMEOUT");
    }
    // Lists the packages, for this process and the daemon alike.
    void packages(const std::string &lines) {
        secpkg_forget();
        khu.write("lib/security_packages", lines);
    }
    std::vector<std::string> daemon_args(const std::vector<std::string> &more = {}) const {
        std::vector<std::string> a = {"-root", remote, "-record", khu.at("daemon.rec")};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    // Logs in at a daemon run with `script`; the socket (closed here) or -1, with code and text.
    int login(const std::vector<std::string> &script, int *code, std::string *text) {
        LoginPeer daemon(logind_program(), daemon_args(script), khu.at("log/logind.err"));
        if (daemon.port() <= 0) return -2;
        char buffer[LOGIN_TEXT_SIZE] = "x";
        const std::string command = remote + "/bin/ipc_boot";
        const int fd = sspi_login(command.c_str(), code, "127.0.0.1", daemon.port(), buffer);
        *text = buffer;
        if (fd >= 0) close(fd);  // the boot program ends at the end of its input
        return fd;
    }
    // The daemon's record lines that begin with `prefix`.
    std::vector<std::string> recorded(const std::string &prefix) const {
        std::vector<std::string> out;
        const std::string text = read_file(khu.at("daemon.rec"));
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            if (text.compare(start, prefix.size(), prefix) == 0)
                out.push_back(text.substr(start, nl - start));
        return out;
    }

    std::string remote;
};

}  // namespace

// Without "negotiate" the client offers "kerberos", and without a working "kerberos" "ntlm",
// before it contacts the daemon: the daemon sees one connection with an ntlm token.
TEST_F(Sspi, OffersTheNextPackageBeforeContactingTheDaemon) {
    struct Case {
        const char *list;
        const char *chosen;
    } cases[] = {
        {"kerberos zdb_testpkg\nntlm zdb_testpkg\n", "kerberos"},
        {"ntlm zdb_testpkg\n", "ntlm"},
        {"kerberos zdb_testpkg client1=0x8009030C\nntlm zdb_testpkg\n", "ntlm"},
        // A first step that completes at once does not do for a client.
        {"negotiate zdb_testpkg rounds=1\nntlm zdb_testpkg\n", "ntlm"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.list);
        packages(k.list);
        sspi_context *c = nullptr;
        unsigned char *token = nullptr;
        uint32_t length = 0;
        int complete = -1;
        char text[LOGIN_TEXT_SIZE];
        ASSERT_EQ(sspi_client_begin(nullptr, &c, &token, &length, &complete, text, sizeof text), 1);
        EXPECT_STREQ(c->package, k.chosen);
        EXPECT_EQ(complete, 0);
        EXPECT_EQ(c->first_step, 0);
        EXPECT_EQ(c->context_held, 1);
        EXPECT_GT(length, 0u);
        al_free(token);
        sspi_context_free(&c);
        EXPECT_EQ(c, nullptr);
    }

    std::filesystem::remove(khu.at("daemon.rec"));
    packages("kerberos zdb_testpkg client1=0x80090304\nntlm zdb_testpkg\n");
    int code = -1;
    std::string text;
    EXPECT_GE(login({}, &code, &text), 0) << text;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(recorded("magic").size(), 1u);
    const std::vector<std::string> tokens = recorded("token");
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].find("token package=ntlm length=55 "), 0u) << tokens[0];
    EXPECT_EQ(recorded("command"), std::vector<std::string>{"command " + remote + "/bin/ipc_boot"});

    packages("");
    EXPECT_EQ(login({}, &code, &text), -1);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(text, "Could not initialize SSPI");
}

// A daemon that asks for "ntlm" gets the name "ntlm" and a fresh first token of that package.
TEST_F(Sspi, OtherPackageGetsAFreshFirstToken) {
    packages("negotiate zdb_testpkg\nntlm zdb_testpkg\n");
    int code = -1;
    std::string text;
    EXPECT_GE(login({"-package", "ntlm"}, &code, &text), 0) << text;
    EXPECT_EQ(code, 0);
    const std::vector<std::string> tokens = recorded("token");
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0].find("token package=negotiate length=55 bytes=54504b314301"), 0u);
    EXPECT_EQ(tokens[1].find("token package=ntlm length=55 bytes=54504b314301"), 0u);
    EXPECT_EQ(tokens[2].find("token package=ntlm length=55 bytes=54504b314302"), 0u);
    EXPECT_NE(tokens[0].substr(tokens[0].find("bytes=")),
              tokens[1].substr(tokens[1].find("bytes=")));
}

// The daemon's replies and the package's statuses decide the result.
TEST_F(Sspi, RepliesAndStatuses) {
    struct Case {
        const char *list;
        std::vector<std::string> script;
        int code;
        std::string text;
    } cases[] = {
        {"negotiate zdb_testpkg", {"-deny", "Not you, 50% sure"}, 2, "Not you, 50% sure"},
        {"negotiate zdb_testpkg", {"-final", "No boot here"}, 7, "No boot here"},
        {"negotiate zdb_testpkg", {"-reply-type", "5"}, 7, "Unknown reply from server"},
        {"negotiate zdb_testpkg",
         {"-package", "kerberos"},
         7,
         "Could not process other security package"},
        // A status the table does not list: the text of the status is empty.
        {"negotiate zdb_testpkg client2=0x80091234", {}, 2, "client: "},
        {"negotiate zdb_testpkg client2=0x8009030C", {}, 2, "client: The logon failed."},
        // The daemon's package refuses the token: its text comes back.
        {"negotiate zdb_testpkg server1=0x8009030C", {}, 2, "server: status 0x8009030C"},
        {"negotiate zdb_testpkg", {"-final", std::string(300, 'f')}, 7, std::string(255, 'f')},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.list) + " " + (k.script.empty() ? "" : k.script[0]));
        packages(std::string(k.list) + "\n");
        int code = -1;
        std::string text;
        EXPECT_EQ(login(k.script, &code, &text), -1);
        EXPECT_EQ(code, k.code);
        EXPECT_EQ(text, k.text);
    }
}

// Tokens that the package asks to complete are completed before they are sent: the daemon takes
// only completed tokens.
TEST_F(Sspi, CompletionRunsForBothStatuses) {
    for (const char *status : {"client2=0x00090313", "client1=0x00090314"}) {
        SCOPED_TRACE(status);
        packages(std::string("negotiate zdb_testpkg ") + status + "\n");
        int code = -1;
        std::string text;
        EXPECT_GE(login({}, &code, &text), 0) << text;
        EXPECT_EQ(code, 0);
        EXPECT_EQ(text, "");
    }
}

// An exchange that does not complete ends after 64 blocks from the daemon.
TEST_F(Sspi, ExchangeEndsAfter64Rounds) {
    packages("negotiate zdb_testpkg rounds=100\n");
    std::filesystem::remove(khu.at("daemon.rec"));
    int code = -1;
    std::string text;
    EXPECT_EQ(login({}, &code, &text), -1);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(text, "Unknown reply from server");
    // The first token and one answer to each of the 64 blocks.
    wait_for_lines(khu.at("daemon.rec"), 66);
    EXPECT_EQ(recorded("token").size(), 65u);
}

// A context step of the client writes the status text; a failure is logged.
TEST_F(Sspi, ProcessSecurityContextTexts) {
    packages("ntlm zdb_testpkg\n");
    sspi_context *c = nullptr;
    ASSERT_EQ(sspi_context_create("ntlm", &c, 0), 1);
    EXPECT_EQ(c->max_token, 128u);
    EXPECT_STREQ(c->target, "");
    unsigned char token[128];
    uint32_t length = sizeof token;
    int complete = -1;
    char text[LOGIN_TEXT_SIZE];
    ASSERT_EQ(ProcessSecurityContext(text, c, nullptr, 0, token, &length, &complete, sizeof text),
              1);
    EXPECT_STREQ(text, (std::string("client: ") + sspi_status_text(0x00090312)).c_str());
    EXPECT_EQ(complete, 0);
    // A token that is not the daemon's: the package refuses it, the step fails and is logged.
    uint32_t out = sizeof token;
    EXPECT_EQ(ProcessSecurityContext(text, c, token, length, token, &out, &complete, 20), 0);
    EXPECT_STREQ(text, "client: The message");  // cut to the text size
    EXPECT_TRUE(captured_log().find("client: The message supplied for verification is out of "
                                    "sequence") != std::string::npos)
        << captured_log();
    EXPECT_EQ(c->credentials_held, 0);
    sspi_context_free(&c);

    EXPECT_EQ(sspi_context_create("negotiate", &c, 0), 0);
    EXPECT_EQ(c, nullptr);
    EXPECT_STREQ(sspi_status_text(0x80090316), sspi_status_text(0x80090305));
    EXPECT_STREQ(sspi_status_text(0x80091234), "");
}
