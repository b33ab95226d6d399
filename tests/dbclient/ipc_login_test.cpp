// Logins of remote starts: the wire primitives of the login daemon protocol, the login daemon and
// remote execution against our peers on loopback ports, the daemon's port, and remote starts of
// our driver through each login method and the boot program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dbclient/ipc_conn.h"
#include "dbclient/ipc_login.h"
#include "dbclient/ipc_socket.h"
#include "platform/al_env.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_registry.h"
#include "platform/al_scramble.h"
#include "platform/al_secpkg.h"
#include "platform/al_user.h"
#include "servers/driver/driver_codes.h"
#include "support/khu_root.h"
#include "support/log_capture.h"
#include "support/login_peers.h"
#include "zdb_scramble.h"

using namespace zdbtest;

namespace {

// A connected loopback TCP pair: `client` for the login connection, `peer` for the test.
struct TcpPair {
    int client = -1;
    int peer = -1;
    TcpPair() {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(listener, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<struct sockaddr *>(&a), &length) != 0)
            return;
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Room for a whole request of 64 KiB before the test reads it.
        const int room = 1 << 20;
        setsockopt(client, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        if (connect(client, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0)
            peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        close(listener);
    }
    ~TcpPair() {
        if (client >= 0) close(client);
        if (peer >= 0) close(peer);
    }
    void send(const std::string &bytes) const {
        ASSERT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // What the peer has received so far, without waiting.
    std::string pending() const {
        std::string out;
        char buffer[4096];
        ssize_t n;
        while ((n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            out.append(buffer, static_cast<size_t>(n));
        return out;
    }
};

// One EXE_SYSTEM exchange with a driver through the connection's streams; the answer's text.
std::string driver_echo(al_stream **s, const std::string &message) {
    sputc(DRV_EXE_SYSTEM, s[1]);
    sput_long(static_cast<int32_t>(DRV_SYS_ECHO), s[1]);
    sput_short(static_cast<int>(message.size()), s[1]);
    swrite(s[1], message.data(), static_cast<long>(message.size()));
    sflush(s[1]);
    const int length = sget_short(s[0]);
    if (length < 0) return "<no answer>";
    std::string answer(static_cast<size_t>(length), '\0');
    if (length > 0 && sread(s[0], length, answer.data()) != length) return "<short answer>";
    if (sget_long(s[0]) != 0) return "<error>";
    return answer;
}

class Login : public KhuTest {
  protected:
    void SetUp() override {
        al_init("ipc_login_test");
        set_khu(khu.path().c_str());
        set_khu_tmp((khu.path() + "/tmp").c_str());
        setenv("KHU_USER", "user1", 1);
        initVornUserName(0);
        for (const char *name : {"IPC_BOOT", "IPC_BOOT_DEBUG"}) unsetenv(name);
        setenv("IPC_LOGIN_TIMEOUT", "30", 1);
        set_release_number(62);
        ipc_info_forget();
        remote_user_forget();
        sock_service_forget();
        remote = khu.at("remote");
        make_remote_installation(remote);
        captured_log().clear();
        log_set_log_hook(capture_log_message);
    }
    void TearDown() override {
        log_set_log_hook(nullptr);
        ipc_info_forget();
        remote_user_forget();
        sock_service_forget();
        secpkg_forget();
        unsetenv("IPC_LOGIN_TIMEOUT");
        unsetenv("KHU_SHLIB");
    }
    bool logged(const std::string &text) const {
        return captured_log().find(text) != std::string::npos;
    }
    std::vector<std::string> daemon_args(const std::vector<std::string> &more = {}) const {
        std::vector<std::string> a = {"-root",     remote, "-user",   "user2",
                                      "-password", "pw7",  "-record", khu.at("daemon.rec")};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    std::vector<std::string> rexecd_args(const std::vector<std::string> &more = {}) const {
        return daemon_args(more);
    }
    std::string errors(const char *name) const { return khu.at(std::string("log/") + name); }

    std::string remote;
};

}  // namespace

// A 16-bit value whose bytes arrive in two segments reads right, also when the one byte left over
// sits at the very end of the receive buffer; texts are read up to their NUL and not a byte
// further, so what follows stays on the socket.
TEST_F(Login, PrimitivesReadAcrossSegmentsAndNoFurtherThanAsked) {
    TcpPair pair;
    ASSERT_GE(pair.peer, 0);
    login_conn c;
    login_conn_init(&c, pair.client, 30);

    pair.send(std::string("\x12", 1));
    ASSERT_EQ(RecvBytes(&c, 2), 0);
    EXPECT_EQ(c.buffered, 1);
    pair.send(std::string("\x34", 1));
    int value = 0;
    ASSERT_EQ(login_get_short(&c, &value), 0);
    EXPECT_EQ(value, 0x1234);

    // 512 bytes buffered, 511 consumed: the last one and the next byte make the value.
    pair.send(std::string(511, 'x') + "\xff");
    while (c.buffered < LOGIN_BUFFER_SIZE) ASSERT_EQ(RecvBytes(&c, LOGIN_BUFFER_SIZE), 0);
    ASSERT_EQ(login_skip(&c, LOGIN_BUFFER_SIZE - 1), 0);
    pair.send(std::string("\xfe", 1));
    ASSERT_EQ(login_get_short(&c, &value), 0);
    EXPECT_EQ(value, -2);

    pair.send(std::string("abc\0rest", 8));
    char text[4];
    ASSERT_EQ(login_get_string(&c, text, sizeof text), 0);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(c.buffered, 0);
    char rest[4] = "";
    EXPECT_EQ(recv(pair.client, rest, 4, MSG_DONTWAIT), 4);
    EXPECT_EQ(std::string(rest, 4), "rest");

    // A text that does not fit with its NUL fails.
    pair.send(std::string("abcd\0", 5));
    EXPECT_EQ(login_get_string(&c, text, sizeof text), -1);
    EXPECT_STREQ(text, "");
}

// Blocks carry lengths up to 65535 both ways; a longer one is not sent at all.
TEST_F(Login, BlocksUpTo65535Bytes) {
    TcpPair pair;
    ASSERT_GE(pair.peer, 0);
    login_conn c;
    login_conn_init(&c, pair.client, 30);
    for (const int length : {0, 3, 40000, 65535}) {
        SCOPED_TRACE(length);
        std::string data(static_cast<size_t>(length), '\0');
        for (int i = 0; i < length; ++i) data[static_cast<size_t>(i)] = static_cast<char>(i * 7);
        std::string wire = {'\0', '\2', static_cast<char>(length >> 8),
                            static_cast<char>(length & 0xFF)};
        pair.send(wire + data);
        int type = -1, got = -1;
        unsigned char *block = nullptr;
        ASSERT_EQ(login_get_block(&c, &type, &got, &block), 0);
        EXPECT_EQ(type, 2);
        ASSERT_EQ(got, length);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(block), static_cast<size_t>(got)), data);
        al_free(block);

        ASSERT_EQ(login_put_block(&c, length, data.data()), 0);
        std::string sent;
        while (sent.size() < static_cast<size_t>(length) + 2) sent += pair.pending();
        EXPECT_EQ(sent, wire.substr(2) + data);
    }
    const std::string big(65536, 'b');
    EXPECT_EQ(login_put_block(&c, 65536, big.data()), -1);
    EXPECT_EQ(login_put_block(&c, -1, big.data()), -1);
    EXPECT_EQ(pair.pending(), "");
}

// A request that cannot be made is not sent: a user the cipher cannot take, or a length that
// does not fit 16 bits.
TEST_F(Login, RequestThatCannotBeMadeIsNotSent) {
    TcpPair pair;
    ASSERT_GE(pair.peer, 0);
    login_conn c;
    login_conn_init(&c, pair.client, 30);
    EXPECT_EQ(login_send_request(std::string(40, 'u').c_str(), "p", &c, 1, "/r/bin/ipc_boot"), -1);
    EXPECT_TRUE(logged("Encryption failure")) << captured_log();
    const std::string command(65535 - 32 - 32 - 3 - 8 + 1, 'c');
    EXPECT_EQ(login_send_request("u", "p", &c, 1, command.c_str()), -1);
    EXPECT_EQ(pair.pending(), "");
    // One character less fits exactly.
    ASSERT_EQ(login_send_request("u", "p", &c, 1, command.substr(1).c_str()), 0);
    std::string sent;
    while (sent.size() < 14) sent += pair.pending();
    EXPECT_EQ(sent.substr(0, 14), std::string("RudARerer\0\0\1\xff\xff", 14));
}

// The daemon records the request: length a + b + 15 + 3 + 8 for enciphered user and password of
// lengths a and b, the command /r/bin/ipc_boot and the release 6.2; it deciphers both.
TEST_F(Login, DaemonReceivesTheRequestAsSpecified) {
    LoginPeer daemon(logind_program(), daemon_args(), errors("logind.err"));
    ASSERT_GT(daemon.port(), 0);
    int code = 0;
    char text[LOGIN_TEXT_SIZE] = "";
    EXPECT_EQ(
        login_daemon_start("u", "p", "127.0.0.1", daemon.port(), "/r/bin/ipc_boot", &code, text),
        -1);
    EXPECT_EQ(code, 3);  // not the daemon's user
    EXPECT_STREQ(text, "Login incorrect");
    const std::string record = read_file(khu.at("daemon.rec"));
    char scrambled[33];
    ASSERT_EQ(vorn_encrypt("u", scrambled), 0);
    const size_t a = std::strlen(scrambled);
    const size_t b = a;  // every scrambled form has the same length
    EXPECT_NE(record.find("request version=1 length=" + std::to_string(a + b + 15 + 3 + 8) +
                          " crypt=1 user_length=" + std::to_string(a) +
                          " password_length=" + std::to_string(b) + " action=1\n"),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("login user=u password=p command=/r/bin/ipc_boot release=6.2\n"),
              std::string::npos)
        << record;
}

// The daemon's answers: another version is logged, its bytes skipped (not one more: nothing
// waits for a further byte) and the login fails with 7; a refusal passes its code and text on.
TEST_F(Login, DaemonAnswers) {
    struct Case {
        std::vector<std::string> script;
        const char *password;
        int code;
        const char *text;
        const char *log;
    } cases[] = {
        {{"-version", "2"},
         "pw7",
         7,
         "Could not recv response block",
         "Protocol mismatch (client: 1, daemon 2)"},
        {{"-code", "12", "-text", "no such user, 100% sure"},
         "pw7",
         12,
         "no such user, 100% sure",
         nullptr},
        {{}, "wrong", 3, "Login incorrect", nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        LoginPeer daemon(logind_program(), daemon_args(k.script), errors("logind.err"));
        ASSERT_GT(daemon.port(), 0);
        captured_log().clear();
        int code = 0;
        char text[LOGIN_TEXT_SIZE] = "";
        const std::string command = remote + "/bin/ipc_boot";
        EXPECT_EQ(login_daemon_start("user2", k.password, "127.0.0.1", daemon.port(),
                                     command.c_str(), &code, text),
                  -1);
        EXPECT_EQ(code, k.code);
        EXPECT_STREQ(text, k.text);
        if (k.log != nullptr) {
            EXPECT_TRUE(logged(k.log)) << captured_log();
        }
        EXPECT_FALSE(logged("Failed to recieve data")) << captured_log();
    }
    // A port that does not fit 16 bits is not tried.
    int code = 0;
    char text[LOGIN_TEXT_SIZE] = "";
    EXPECT_EQ(login_daemon_start("user2", "pw7", "127.0.0.1", 65536 + 22, "/bin/true", &code, text),
              -1);
    EXPECT_EQ(code, 7);
    EXPECT_STREQ(text, "Could not setup socket connection to port: 65558");
}

// The port of the login daemon: the remote-user port, else the port library's answer, else the
// "RudaRerer" service, else 7150.
TEST_F(Login, DaemonPortChoice) {
    const std::string library = khu.at("bin/" LOGIN_PORT_LIBRARY);
    make_dirs(khu.at("bin"));
    std::filesystem::copy_file(port_library(), library);
    ASSERT_EQ(RegWriteInstallationDword("Port", 7321, nullptr, "LoginDaemon"), 1);
    khu.write("lib/services", "RudaRerer 7400/tcp\n");
    EXPECT_EQ(daemon_port(7001, LOGIN_KIND_DAEMON), 7001);
    EXPECT_EQ(daemon_port(0, LOGIN_KIND_SSPI), 7321);
    EXPECT_EQ(daemon_port(-5, LOGIN_KIND_DAEMON), 7321);
    // The library without a port in the registry has nothing usable.
    ASSERT_EQ(RegWriteInstallationString("Port", nullptr, nullptr, "LoginDaemon"), 1);
    EXPECT_EQ(daemon_port(0, LOGIN_KIND_DAEMON), 7400);
    std::filesystem::remove(library);
    EXPECT_EQ(daemon_port(0, LOGIN_KIND_DAEMON), 7400);
    khu.write("lib/services", "# nothing\n");
    sock_service_forget();
    EXPECT_EQ(daemon_port(0, LOGIN_KIND_DAEMON), LOGIN_DAEMON_DEFAULT_PORT);
    EXPECT_EQ(captured_log(), "");
}

// A remote-execution server that answers status 1 and a text fails the start; the text is logged
// as it arrived, percent sign and newline included.
TEST_F(Login, RemoteExecutionRefusalFailsTheStartWithItsTextAsItCame) {
    LoginPeer rexecd(rexecd_program(), rexecd_args({"-answer", "50% full"}), errors("rexecd.err"));
    ASSERT_GT(rexecd.port(), 0);
    const std::string port = std::to_string(rexecd.port());
    khu.write("lib/services", "VornRexec " + port + "/tcp\n");
    khu.write("lib/user/r/ruser1",
              "localhost " + remote + " user2 " + password_field("pw7") + " no no\n");
    al_stream *s[2] = {nullptr, nullptr};
    EXPECT_EQ(ipc_start_driver("localhost!db1", nullptr, 0, nullptr, s), -1);
    EXPECT_NE(captured_log().find("50% full\n"), std::string::npos) << captured_log();
    EXPECT_TRUE(logged("rexec failed on host 'localhost' port " + port +
                       ", username 'user2'. Failure executing ipc_boot binary in '" + remote +
                       "'\n"))
        << captured_log();
    EXPECT_EQ(read_file(khu.at("daemon.rec")),
              "rexec port= user=user2 password=pw7 command=" + remote + "/bin/ipc_boot6.2\n");
}

// Each login method starts our driver on a loopback host through the boot program, from a
// remote-user line or the colon form; the driver then answers requests on the login socket.
TEST_F(Login, EveryMethodStartsTheDriverThroughTheBootProgram) {
    LoginPeer rexecd(rexecd_program(), rexecd_args(), errors("rexecd.err"));
    LoginPeer daemon(logind_program(), daemon_args(), errors("logind.err"));
    ASSERT_GT(rexecd.port(), 0);
    ASSERT_GT(daemon.port(), 0);
    khu.write("lib/services", "VornRexec " + std::to_string(rexecd.port()) + "/tcp\n");
    khu.write("lib/security_packages", "negotiate zdb_testpkg\n");
    khu.write("lib/testpkg.key", std::string(64, 'a') + "\n");
    make_dirs(khu.at("shlib"));
    std::filesystem::create_symlink(test_package_library(), khu.at("shlib/libzdb_testpkg.so"));
    setenv("KHU_SHLIB", khu.at("shlib").c_str(), 1);
    const std::string pw = password_field("pw7");
    ASSERT_FALSE(pw.empty());
    const std::string daemon_port = std::to_string(daemon.port());
    struct Case {
        std::string line;  // the remote-user line; empty: the colon form
        std::string name;
        std::string host;
        std::string command;
    } cases[] = {
        {"localhost " + remote + " user2 " + pw + " no no", "localhost!db1", "localhost",
         "rexec port= user=user2 password=pw7 command=" + remote + "/bin/ipc_boot6.2"},
        {"", ":user2:" + pw + "/" + remote + "@127.0.0.1!db1", "127.0.0.1",
         "rexec port= user=user2 password=pw7 command=" + remote + "/bin/ipc_boot6.2"},
        {"localhost VORN:" + daemon_port + "!" + remote + " user2 " + pw + " no no",
         "localhost!db1", "localhost",
         "login user=user2 password=pw7 command=" + remote + "/bin/ipc_boot release=6.2"},
        {"127.0.0.1 SSPI:" + daemon_port + "!" + remote, "127.0.0.1!db1", "127.0.0.1",
         "command " + remote + "/bin/ipc_boot"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name + " " + k.line);
        remote_user_forget();
        khu.write("lib/user/r/ruser1", k.line + "\n");
        std::filesystem::remove(khu.at("daemon.rec"));
        captured_log().clear();
        al_stream *s[2] = {nullptr, nullptr};
        uint32_t flags = 0;
        ASSERT_EQ(ipc_start_driver(k.name.c_str(), &flags, 0, nullptr, s), 0) << captured_log();
        EXPECT_EQ(flags, 0x221u);
        EXPECT_EQ(driver_echo(s, "through " + k.name), "through " + k.name);
        char peer[IPC_PEER_HOST_SIZE];
        ASSERT_EQ(ipc_control(s[0], IPC_CTL_PEER_HOST, peer, sizeof peer), 0);
        EXPECT_EQ(std::string(peer), k.host);
        EXPECT_NE(read_file(khu.at("daemon.rec")).find(k.command + "\n"), std::string::npos)
            << read_file(khu.at("daemon.rec"));
        EXPECT_EQ(sclose(s[0]), 0);
        EXPECT_EQ(sclose(s[1]), 0);
    }
}

// A failed login of each method fails the start with its own log line.
TEST_F(Login, FailedLoginsLogTheirLines) {
    LoginPeer rexecd(rexecd_program(), rexecd_args(), errors("rexecd.err"));
    LoginPeer daemon(logind_program(), daemon_args({"-deny", "You may not"}), errors("logind.err"));
    ASSERT_GT(rexecd.port(), 0);
    ASSERT_GT(daemon.port(), 0);
    khu.write("lib/services", "VornRexec " + std::to_string(rexecd.port()) + "/tcp\n");
    khu.write("lib/security_packages", "ntlm zdb_testpkg\n");
    khu.write("lib/testpkg.key", std::string(64, 'b'));
    make_dirs(khu.at("shlib"));
    std::filesystem::create_symlink(test_package_library(), khu.at("shlib/libzdb_testpkg.so"));
    setenv("KHU_SHLIB", khu.at("shlib").c_str(), 1);
    const std::string wrong = password_field("wrong");
    const std::string port = std::to_string(daemon.port());
    struct Case {
        std::string line;
        std::string message;
    } cases[] = {
        {"localhost " + remote + " user2 " + wrong + " no no",
         "rexec failed on host 'localhost' port " + std::to_string(rexecd.port()) +
             ", username 'user2'. Failure executing ipc_boot binary in '" + remote + "'\n"},
        {"localhost VORN:" + port + "!" + remote + " user2 " + wrong + " no no",
         "Error 3 (Login incorrect): vornlogin failed on host 'localhost' username 'user2'. "
         "Failure executing ipc_boot binary in '" +
             remote + "'.\n"},
        {"localhost SSPI:" + port + "!" + remote,
         "Error 2 (You may not): sspilogin failed on host 'localhost'. Failure executing ipc_boot "
         "binary in '" +
             remote + "'.\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.line);
        remote_user_forget();
        khu.write("lib/user/r/ruser1", k.line + "\n");
        captured_log().clear();
        al_stream *s[2] = {nullptr, nullptr};
        EXPECT_EQ(ipc_start_driver("localhost!db1", nullptr, 0, nullptr, s), -1);
        EXPECT_TRUE(logged(k.message)) << captured_log();
        EXPECT_EQ(s[0], nullptr);
    }
}

// With the login time-out set, a peer that accepts the connection and never answers fails every
// method.
TEST_F(Login, SilentPeerFailsEveryMethodWithinTheTimeOut) {
    setenv("IPC_LOGIN_TIMEOUT", "1", 1);
    LoginPeer rexecd(rexecd_program(), rexecd_args({"-silent"}), errors("rexecd.err"));
    LoginPeer daemon(logind_program(), daemon_args({"-silent"}), errors("logind.err"));
    ASSERT_GT(rexecd.port(), 0);
    ASSERT_GT(daemon.port(), 0);
    khu.write("lib/services", "VornRexec " + std::to_string(rexecd.port()) + "/tcp\n");
    khu.write("lib/security_packages", "negotiate zdb_testpkg\n");
    khu.write("lib/testpkg.key", std::string(64, 'c'));
    make_dirs(khu.at("shlib"));
    std::filesystem::create_symlink(test_package_library(), khu.at("shlib/libzdb_testpkg.so"));
    setenv("KHU_SHLIB", khu.at("shlib").c_str(), 1);
    const std::string pw = password_field("pw7");
    const std::string port = std::to_string(daemon.port());
    struct Case {
        std::string line;
        std::string message;
    } cases[] = {
        {"localhost " + remote + " user2 " + pw + " no no",
         "recv() failed: error " + std::to_string(ETIMEDOUT)},
        {"localhost VORN:" + port + "!" + remote + " user2 " + pw + " no no",
         "Error 7 (Could not recv response block): vornlogin failed"},
        {"localhost SSPI:" + port + "!" + remote,
         "Error 7 (Server does not respond): sspilogin failed"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.line);
        remote_user_forget();
        khu.write("lib/user/r/ruser1", k.line + "\n");
        captured_log().clear();
        al_stream *s[2] = {nullptr, nullptr};
        EXPECT_EQ(ipc_start_driver("localhost!db1", nullptr, 0, nullptr, s), -1);
        EXPECT_TRUE(logged(k.message)) << captured_log();
    }
}

TEST_F(Login, LoginTimeOutComesFromTheResourceOrTheEnvironment) {
    struct Case {
        const char *value;
        int seconds;
    } cases[] = {{"30", 30}, {"0", 0}, {"-1", 0}, {"abc", 0}, {"99999999", 86400}};
    for (const Case &k : cases) {
        setenv("IPC_LOGIN_TIMEOUT", k.value, 1);
        EXPECT_EQ(ipc_login_timeout(), k.seconds) << k.value;
    }
    unsetenv("IPC_LOGIN_TIMEOUT");
    EXPECT_EQ(ipc_login_timeout(), 0);
}

TEST_F(Login, CryptMethods) {
    char out[LOGIN_CRYPT_SIZE];
    ASSERT_EQ(login_encipher(1, "secret", out, sizeof out), 0);
    char plain[33];
    ASSERT_EQ(vorn_decrypt(out, plain), 0);
    EXPECT_STREQ(plain, "secret");
    ASSERT_EQ(login_encipher(2, "abc", out, sizeof out), 0);
    EXPECT_STREQ(out, "bcd");
    ASSERT_EQ(login_encipher(3, "abc", out, sizeof out), 0);
    EXPECT_EQ(std::strlen(out), 32u);
    EXPECT_EQ(login_encipher(4, "abc", out, sizeof out), -1);
    EXPECT_EQ(login_encipher(2, "abc", out, 3), -1);
    EXPECT_STREQ(out, "");
}
