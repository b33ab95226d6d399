// Remote names on a loopback host reach our file server through the real remote start: a login
// at our login daemon or remote-execution server, the boot program, and the file server on the
// login socket. No start routine of the tests is involved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbclient/ipc_conn.h"
#include "dbclient/ipc_socket.h"
#include "platform/al_env.h"
#include "platform/al_init.h"
#include "platform/al_stream.h"
#include "platform/al_stream_remote.h"
#include "platform/al_user.h"
#include "support/khu_root.h"
#include "support/login_peers.h"
#include "zdb_remote.h"

using namespace zdbtest;

namespace {

class RemoteFilesByLogin : public KhuTest {
  protected:
    void SetUp() override {
        al_init("al_stream_remote_login_test");
        set_khu(khu.path().c_str());
        setenv("KHU_USER", "user1", 1);
        setenv("IPC_LOGIN_TIMEOUT", "30", 1);
        unsetenv("FS_SERVER");
        initVornUserName(0);
        set_release_number(62);
        remote_user_forget();
        sock_service_forget();
        fs_set_start_routine(nullptr);
        remote = khu.at("remote");
        make_remote_installation(remote);
    }
    void TearDown() override {
        close_stream_servers();
        remote_user_forget();
        sock_service_forget();
        unsetenv("IPC_LOGIN_TIMEOUT");
    }
    std::string remote;
};

std::string slurp(al_stream *s) {
    std::string out;
    char piece[512];
    for (long n; (n = sread(s, sizeof piece, piece)) > 0;) out.append(piece, n);
    return out;
}

}  // namespace

TEST_F(RemoteFilesByLogin, RemoteNameReachesTheFileServerThroughTheLogin) {
    const std::vector<std::string> peer_args = {"-root", remote,      "-user",
                                                "user2", "-password", "pw7"};
    LoginPeer daemon(logind_program(), peer_args, khu.at("log/logind.err"));
    LoginPeer rexecd(rexecd_program(), peer_args, khu.at("log/rexecd.err"));
    ASSERT_GT(daemon.port(), 0);
    ASSERT_GT(rexecd.port(), 0);
    const std::string pw = password_field("pw7");
    khu.write("lib/user/r/ruser1", "localhost VORN:" + std::to_string(daemon.port()) + "!" +
                                       remote + " user2 " + pw + " no no\n");
    khu.write("lib/services", "VornRexec " + std::to_string(rexecd.port()) + "/tcp\n");

    // By the remote-user file: the login daemon.
    const std::string name = "localhost!" + khu.at("by_daemon");
    al_stream *w = sopen(name.c_str(), "w", -1);
    ASSERT_NE(w, nullptr) << khu.read("log/al_stream_remote_login_test.log");
    EXPECT_EQ(sputs(w, "written through the daemon\n"), 27);
    EXPECT_EQ(sclose(w), 0);
    EXPECT_EQ(khu.read("by_daemon"), "written through the daemon\n");

    // By a logon name: remote execution with the name's user and password.
    khu.write("by_rexec", "read through remote execution");
    const std::string logon = ":user2:" + pw + ":" + remote + "@127.0.0.1!" + khu.at("by_rexec");
    al_stream *r = sopen(logon.c_str(), "r", -1);
    ASSERT_NE(r, nullptr) << khu.read("log/al_stream_remote_login_test.log");
    EXPECT_EQ(slurp(r), "read through remote execution");
    EXPECT_STREQ(r->remote->host, "127.0.0.1");
    EXPECT_STREQ(r->remote->user, "user2");
    EXPECT_EQ(sclose(r), 0);

    int servers = 0;
    for (al_file_server *fs = fs_server_list(); fs != nullptr; fs = fs->next) ++servers;
    EXPECT_EQ(servers, 2);
}
