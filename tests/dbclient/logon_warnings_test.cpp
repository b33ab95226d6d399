// The warnings a logon writes about the user's files: a user file without a usertype line (the
// user is then a super user) and a remote-user file that other users can read (its passwords are
// only scrambled). Each logon runs in a program of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/al_log.h"
#include "support/driver_installation.h"
#include "support/log_capture.h"
#include "zdb_api.h"
#include "zdb_log.h"

using namespace zdbtest;

namespace {

class LogonWarnings : public DriverInstallationTest {
  protected:
    // What a logon of user1 logs.
    std::string logon_log() {
        const ChildResult r = program([] {
            REQUIRE(zdb_init_api(LOG_TO_FILE, "logon_warnings_test", 0, nullptr) == 0);
            log_set_log_hook(capture_log_message);
            REQUIRE(zdb_logon("user1") == 0);
            std::printf("%s", captured_log().c_str());
            std::fflush(stdout);
            std::_Exit(0);
        });
        expect_ok(r);
        return r.out;
    }
};

const char kNoUsertype[] = "has no usertype line; user 'user1' is a super user";
const char kReadable[] = "is readable by other users; its passwords are scrambled, not encrypted";

}  // namespace

TEST_F(LogonWarnings, AUserFileWithoutUsertypeMakesASuperUserWithAWarning) {
    EXPECT_EQ(logon_log().find(kNoUsertype), std::string::npos);
    khu.write("lib/user/u/uuser1", "pacc: tools\n");
    const std::string logged = logon_log();
    EXPECT_NE(
        logged.find("Warning: user file '" + khu.at("lib/user/u/uuser1") + "' " + kNoUsertype),
        std::string::npos)
        << logged;
    // Blanks around the name still set it.
    khu.write("lib/user/u/uuser1", "pacc: tools\n  usertype : S\n");
    EXPECT_EQ(logon_log().find(kNoUsertype), std::string::npos);
}

TEST_F(LogonWarnings, ARemoteUserFileOthersCanReadIsWarnedOf) {
    const std::string remote = khu.at("lib/user/r/ruser1");
    khu.write("lib/user/r/ruser1", "host1 rexec user1 secret\n");
    const struct {
        mode_t mode;
        bool warned;
    } cases[] = {{0600, false}, {0640, true}, {0604, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(chmod(remote.c_str(), c.mode), 0);
        const std::string logged = logon_log();
        EXPECT_EQ(logged.find("Warning: remote-user file '" + remote + "' " + kReadable) !=
                      std::string::npos,
                  c.warned)
            << logged;
    }
}
