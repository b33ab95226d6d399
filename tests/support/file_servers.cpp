/*
 * Redirects the library's file-server starts to a local program through a static start routine,
 * which finds its object by one process-wide pointer. A start is recorded, then refused or given
 * extra arguments from the per-host tables, and passed to the connection layer under its bare
 * program name. The tables are read at that moment, so a setting affects only later starts.
 */
#include "support/build_tree.h"
#include "support/file_servers.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "dbclient/ipc_conn.h"
#include "platform/al_env.h"
#include "zdb_remote.h"

namespace zdbtest {
namespace {

LocalFileServers *g_active = nullptr;

// The host of a connection name "host!program" or ":user:passwd:khu@host!program".
std::string host_of(const std::string &name) {
    // After a leading colon, everything up to the last '@' is dropped: ":u:p:k@h1!fs6.2" becomes
    // "h1!fs6.2", then "h1".
    std::string rest = name;
    if (!rest.empty() && rest[0] == ':') rest = rest.substr(rest.rfind('@') + 1);
    return rest.substr(0, rest.find('!'));
}

}  // namespace

LocalFileServers::LocalFileServers(const KhuRoot &khu) {
    if (g_active != nullptr) throw std::logic_error("one LocalFileServers at a time");
    const std::string binary = zdbtest::binary_dir() + "/servers/fileserver/zdb_fs";
    make_dirs(khu.at("bin"));
    std::error_code ec;
    // create_symlink throws when the name exists, so a link already in this root goes first.
    std::filesystem::remove(khu.at("bin/zdb_fs"), ec);
    std::filesystem::create_symlink(binary, khu.at("bin/zdb_fs"));
    const std::string release = release_string();
    khu.write("lib/ipc_info",
              "fs" + release + " p ${KHU}/bin/zdb_fs\nother" + release + " p ${KHU}/bin/zdb_fs\n");
    set_khu_tmp(khu.at("tmp").c_str());
    ipc_info_forget();
    // Set before the routine is installed, because start() dereferences it unchecked.
    g_active = this;
    fs_set_start_routine(start);
}

LocalFileServers::~LocalFileServers() {
    // The servers are closed first, and the routine is withdrawn before the pointer it uses is
    // cleared.
    close_stream_servers();
    fs_set_start_routine(nullptr);
    ipc_info_forget();
    g_active = nullptr;
}

int LocalFileServers::start(const char *name, uint32_t *flags_out, int argc, char **argv,
                            al_stream **streams) {
    LocalFileServers &self = *g_active;
    FileServerStart record{name, {}};
    for (int i = 0; i < argc; ++i) record.args.emplace_back(argv[i]);
    // Recorded before the down check, so starts() also lists refused attempts, without the words
    // added below.
    self.starts_.push_back(record);
    const std::string host = host_of(name);
    if (self.down_.count(host) != 0) return -1;
    std::vector<std::string> words = record.args;
    if (auto r = self.roots_.find(host); r != self.roots_.end())
        words.insert(words.end(), {"-set", "KHU=" + r->second});
    if (auto f = self.faults_.find(host); f != self.faults_.end())
        words.insert(words.end(), {"-fault", f->second});
    std::vector<char *> vector;
    // These pointers refer into words, which must not change after this.
    for (std::string &w : words) vector.push_back(w.data());
    const std::string program = std::string(name).substr(std::string(name).rfind('!') + 1);
    return ipc_start_driver(program.c_str(), flags_out, static_cast<int>(vector.size()),
                            vector.data(), streams);
}

pid_t LocalFileServers::pid_of(const al_file_server *fs) {
    const ipc_connection *c = ipc_stream_connection(fs->reply);
    return c != nullptr ? c->driver_pid : -1;
}

bool LocalFileServers::wait_ended(pid_t pid) {
    const int fd = ipc_open_process_fd(pid);
    // ESRCH means the process is already gone, which counts as ended.
    if (fd < 0) return errno == ESRCH;
    struct pollfd p = {fd, POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, 30000);
    } while (rc < 0 && errno == EINTR);
    close(fd);
    return rc == 1;
}

}  // namespace zdbtest
