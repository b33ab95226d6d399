// The login peers of remote starts for tests on this host: our remote-execution server and login
// daemon as real processes on loopback ports, and a remote installation below a test root whose
// boot program starts our driver (and file server).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zdbtest {

// Paths of the programs and libraries in the build tree.
std::string rexecd_program();
std::string logind_program();
std::string boot_program();
std::string driver_program();
std::string file_server_program();
std::string test_package_library();
std::string port_library();

// One peer program: started with `arguments`, its port read from its first output line (at
// most 30 seconds), ended when the object goes away (its standard input is closed; a peer that
// does not end within 30 seconds is killed). Its error output goes to `error_file` when given.
class LoginPeer {
  public:
    LoginPeer(const std::string &program, const std::vector<std::string> &arguments,
              const std::string &error_file = "");
    ~LoginPeer();
    LoginPeer(const LoginPeer &) = delete;
    LoginPeer &operator=(const LoginPeer &) = delete;

    // The loopback port it listens on; 0 when it did not start.
    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int port_ = 0;
};

// Makes a remote installation at `root`: bin/zdb_driver and bin/zdb_fs (our programs), the boot
// program as bin/ipc_boot and bin/ipc_boot6.2, and lib/ipc_info naming db1 (the driver) and
// fs6.2 (the file server) as socket servers, followed by `more_ipc_info`.
void make_remote_installation(const std::string &root, const std::string &more_ipc_info = "");

// A password field of the remote-user file or colon form for `password`: its scrambled form,
// chosen without quotes or blanks so that it stays one word.
std::string password_field(const std::string &password);

// Waits (at most 30 seconds) until the file holds at least `lines` lines; its content then.
std::string wait_for_lines(const std::string &path, size_t lines);

}  // namespace zdbtest
