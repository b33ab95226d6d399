// The security-package layer: packages come from the installation's list and their libraries,
// and a client and a server context of the test package run a whole exchange through the layer.
#include "platform/al_secpkg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/al_env.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "support/khu_root.h"
#include "support/log_capture.h"
#include "support/login_peers.h"

using namespace zdbtest;

namespace {

// Gives each test its own root with a package list, a key file and the test package's library, and
// captures the log so that the reasons for failures can be checked.
class SecPkg : public KhuTest {
  protected:
    void SetUp() override {
        al_init("al_secpkg_test");
        set_khu(khu.path().c_str());
        secpkg_forget();
        // The key for lists that name no other file with key=.
        khu.write("lib/testpkg.key", std::string(64, '7'));
        make_dirs(khu.at("shlib"));
        // A list line gives the library as zdb_testpkg; the file to be loaded has "lib" in front
        // and ".so" behind.
        std::filesystem::create_symlink(test_package_library(), khu.at("shlib/libzdb_testpkg.so"));
        // The package library is found in this root's shlib (the process keeps its first root).
        setenv("KHU_SHLIB", khu.at("shlib").c_str(), 1);
        captured_log().clear();
        log_set_log_hook(capture_log_message);
    }
    void TearDown() override {
        log_set_log_hook(nullptr);
        secpkg_forget();
        // The environment outlasts the test, and the variable would go on naming this test's
        // temporary folder.
        unsetenv("KHU_SHLIB");
    }
    void packages(const std::string &lines) {
        // Goes with every new list, so that packages opened under an earlier list do not answer
        // for it.
        secpkg_forget();
        khu.write(SECPKG_LIST_FILE, lines);
    }
};

// Runs a whole exchange between a client and a server context of `package`; the number of
// client tokens, or -1 when a step failed (`failure` then holds the status).
int exchange(const char *package, secpkg_status *failure, bool tamper = false) {
    // The handles start zeroed, so a null object after the loop means that no context was made on
    // that side.
    secpkg_handle client_cred{}, server_cred{}, client{}, server{};
    *failure = SECPKG_OK;
    if (secpkg_acquire_credentials(package, SECPKG_CRED_OUTBOUND, &client_cred) != SECPKG_OK ||
        secpkg_acquire_credentials(package, SECPKG_CRED_INBOUND, &server_cred) != SECPKG_OK)
        return -1;
    unsigned char to_server[128], to_client[128];
    uint32_t to_client_length = 0;
    int tokens = 0;
    bool client_done = false, server_done = false;
    // Each round passes one client token to the server and keeps the answer as input for the
    // client's next call. Both sides must finish in the same round, so rounds=3 returns 3.
    while (!client_done) {
        // Holds the buffer size going in and the token length coming out, so it has to be set
        // again in each round.
        uint32_t length = sizeof to_server;
        // The first call passes no existing context and has the handle filled in; later calls pass
        // that handle back to continue.
        secpkg_status s = secpkg_init_context(
            &client_cred, tokens == 0 ? nullptr : &client, nullptr, 0x4803, SECPKG_NATIVE_DREP,
            to_client, to_client_length, &client, to_server, &length, nullptr);
        if (SECPKG_FAILED(s)) {
            *failure = s;
            break;
        }
        ++tokens;
        // The client may be finished with this token, but the server still has to receive it below
        // before the loop ends.
        client_done = s == SECPKG_OK;
        // One flipped bit after the client has made its token, so that it is the server's call
        // that must notice the change.
        if (tamper) to_server[10] ^= 1;
        to_client_length = sizeof to_client;
        uint32_t attributes = 0;
        s = secpkg_accept_context(&server_cred, tokens == 1 ? nullptr : &server, to_server, length,
                                  0x4803, SECPKG_NATIVE_DREP, &server, to_client, &to_client_length,
                                  &attributes);
        if (SECPKG_FAILED(s)) {
            *failure = s;
            break;
        }
        EXPECT_EQ(attributes, 0x4803u);
        server_done = s == SECPKG_OK;
        EXPECT_EQ(server_done, client_done);
    }
    // A broken exchange may have left a context on one side only, so each is deleted only where it
    // exists.
    if (client.object != nullptr) {
        EXPECT_EQ(secpkg_delete_context(&client), SECPKG_OK);
    }
    if (server.object != nullptr) {
        EXPECT_EQ(secpkg_delete_context(&server), SECPKG_OK);
    }
    EXPECT_EQ(secpkg_free_credentials(&client_cred), SECPKG_OK);
    EXPECT_EQ(secpkg_free_credentials(&server_cred), SECPKG_OK);
    // The first free makes the handle invalid, and a second one is refused instead of freeing
    // twice.
    EXPECT_EQ(secpkg_free_credentials(&server_cred), SECPKG_E_INVALID_HANDLE);
    return *failure == SECPKG_OK ? tokens : -1;
}

}  // namespace

TEST_F(SecPkg, PackagesComeFromTheList) {
    // A line gives the package name, its library and then settings as name=value. A "#" starts a
    // comment at the beginning of a line or after the settings.
    packages(
        "# packages of this host\n"
        "ntlm zdb_testpkg rounds=3 max_token=100   # three tokens\n"
        "kerberos no_such_package_library\n"
        "negotiate zdb_testpkg colour=blue\n"
        "other zdb_testpkg\n");
    secpkg_info *info = nullptr;
    ASSERT_EQ(secpkg_query_package("ntlm", &info), SECPKG_OK);
    EXPECT_STREQ(info->name, "ntlm");
    EXPECT_EQ(info->max_token, 100u);
    secpkg_free_info(info);

    // The log is the part that differs, since every one of these returns the same status. A null
    // log means that only the status is checked.
    struct Case {
        const char *name;
        const char *log;
    } missing[] = {
        {"kerberos", "Load of shared library failed 'no_such_package_library'"},
        {"negotiate",
         "Package 'negotiate' of 'zdb_testpkg' cannot be opened: unknown setting "
         "'colour=blue'"},
        {"other", "cannot be opened: the test package serves negotiate, kerberos and ntlm only"},
        {"unlisted", nullptr},
        {"", nullptr},
    };
    for (const Case &k : missing) {
        // Emptied for each name, so a message found below cannot come from the case before.
        captured_log().clear();
        // A non-null start value shows that a failed query resets the pointer.
        info = reinterpret_cast<secpkg_info *>(1);
        EXPECT_EQ(secpkg_query_package(k.name, &info), SECPKG_E_PACKAGE_NOT_FOUND) << k.name;
        EXPECT_EQ(info, nullptr);
        secpkg_handle h{};
        EXPECT_EQ(secpkg_acquire_credentials(k.name, SECPKG_CRED_OUTBOUND, &h),
                  SECPKG_E_PACKAGE_NOT_FOUND);
        if (k.log != nullptr) {
            EXPECT_NE(captured_log().find(k.log), std::string::npos) << captured_log();
        }
    }
}

TEST_F(SecPkg, ExchangeThroughTheLayer) {
    packages("ntlm zdb_testpkg rounds=3\nkerberos zdb_testpkg\n");
    secpkg_status failure = SECPKG_OK;
    EXPECT_EQ(exchange("ntlm", &failure), 3);
    // This list line sets no rounds, and the package then needs two tokens.
    EXPECT_EQ(exchange("kerberos", &failure), 2);
    EXPECT_EQ(exchange("ntlm", &failure, true), -1);
    EXPECT_EQ(failure, SECPKG_E_MESSAGE_ALTERED);

    // A token of one package is no token of another.
    secpkg_handle cred{}, server_cred{}, context{}, server{};
    ASSERT_EQ(secpkg_acquire_credentials("ntlm", SECPKG_CRED_OUTBOUND, &cred), SECPKG_OK);
    ASSERT_EQ(secpkg_acquire_credentials("kerberos", SECPKG_CRED_INBOUND, &server_cred), SECPKG_OK);
    unsigned char token[128], answer[128];
    uint32_t length = sizeof token, answer_length = sizeof answer;
    // Only the first token is made, so the client's context stays open for the checks further
    // down.
    ASSERT_EQ(secpkg_init_context(&cred, nullptr, nullptr, 0, SECPKG_NATIVE_DREP, nullptr, 0,
                                  &context, token, &length, nullptr),
              SECPKG_I_CONTINUE_NEEDED);
    EXPECT_EQ(secpkg_accept_context(&server_cred, nullptr, token, length, 0, SECPKG_NATIVE_DREP,
                                    &server, answer, &answer_length, nullptr),
              SECPKG_E_MESSAGE_ALTERED);
    // A refused first token leaves no server context behind that would need deleting.
    EXPECT_EQ(server.object, nullptr);
    // Handles of different packages do not mix; a foreign data representation is refused.
    length = sizeof token;
    // The credentials belong to kerberos and the context to ntlm.
    EXPECT_EQ(secpkg_init_context(&server_cred, &context, nullptr, 0, SECPKG_NATIVE_DREP, answer,
                                  answer_length, &context, token, &length, nullptr),
              SECPKG_E_INVALID_HANDLE);
    EXPECT_EQ(secpkg_init_context(&cred, nullptr, nullptr, 0, 0, nullptr, 0, &server, token,
                                  &length, nullptr),
              SECPKG_E_UNSUPPORTED_FUNCTION);
    // The refused call above has not harmed the context: it can still be deleted, once.
    EXPECT_EQ(secpkg_delete_context(&context), SECPKG_OK);
    EXPECT_EQ(secpkg_delete_context(&context), SECPKG_E_INVALID_HANDLE);
    EXPECT_EQ(secpkg_free_credentials(&cred), SECPKG_OK);
    EXPECT_EQ(secpkg_free_credentials(&server_cred), SECPKG_OK);
}

TEST_F(SecPkg, NoKeyNoCredentials) {
    packages("ntlm zdb_testpkg key=lib/missing.key\n");
    secpkg_handle h{};
    // The package itself opens, so a missing key has its own status here, unlike the
    // SECPKG_E_PACKAGE_NOT_FOUND of a list line that cannot be used.
    EXPECT_EQ(secpkg_acquire_credentials("ntlm", SECPKG_CRED_OUTBOUND, &h),
              SECPKG_E_NO_CREDENTIALS);
    // The handle stays empty after the failure, so there is nothing to free.
    EXPECT_EQ(h.object, nullptr);
}
