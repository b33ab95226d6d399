// File servers on this host for the remote names ("host!path") of a test: every host name is served
// by our file-server program, started through the library's connection layer from the test
// installation's lib/ipc_info as a pipe connection, so the whole path of a remote access is real
// except the login on another machine.
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/al_stream_remote.h"
#include "support/khu_root.h"

namespace zdbtest {

// One start the library asked for.
struct FileServerStart {
    std::string name;               // the connection name, e.g. "localhost!fs6.2"
    std::vector<std::string> args;  // the arguments the library passed
};

// Installed for the life of the object (one at a time): writes "fs<release>" and
// "other<release>" lines into lib/ipc_info, points the pipe directory into the root and routes
// the library's server starts to them. On destruction every server is ended and the connection
// layer's own start is put back.
class LocalFileServers {
  public:
    explicit LocalFileServers(const KhuRoot &khu);
    ~LocalFileServers();
    LocalFileServers(const LocalFileServers &) = delete;
    LocalFileServers &operator=(const LocalFileServers &) = delete;

    // Starts for this host fail, as for a host that cannot be reached.
    void set_down(const std::string &host) { down_.insert(host); }
    // The server of this host runs with KHU=root (that host's installation root).
    void set_root(const std::string &host, const std::string &root) { roots_[host] = root; }
    // The server of this host misbehaves on purpose ("-fault name").
    void set_fault(const std::string &host, const std::string &fault) { faults_[host] = fault; }

    const std::vector<FileServerStart> &starts() const { return starts_; }

    // The process id of a server's program.
    static pid_t pid_of(const al_file_server *fs);
    // Waits until the process has ended; false when it is still running after 30 seconds.
    static bool wait_ended(pid_t pid);

  private:
    static int start(const char *name, uint32_t *flags_out, int argc, char **argv,
                     al_stream **streams);

    std::set<std::string> down_;
    std::map<std::string, std::string> roots_;
    std::map<std::string, std::string> faults_;
    std::vector<FileServerStart> starts_;
};

}  // namespace zdbtest
