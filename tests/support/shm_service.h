// The shared-memory service of a test's installation root: started as the real program, stopped
// and its kernel objects removed when the object goes away.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zdbtest {

// Where the test programs find the service and its loader.
std::string shm_service_program();
std::string shm_loader_program();

class ShmService {
  public:
    // Starts "zdb_shmserv -verbose" with `arguments` for the root that KHU names now and waits
    // until it reports "ready". Throws when it does not start.
    explicit ShmService(const std::vector<std::string> &arguments = {});
    ~ShmService();
    ShmService(const ShmService &) = delete;
    ShmService &operator=(const ShmService &) = delete;

    pid_t pid() const { return pid_; }
    // Reads the service's output up to and including the next line that starts with `prefix`;
    // returns that line ("" when the service ended first). Lines read on the way are kept in
    // lines().
    std::string wait_for_line(const std::string &prefix);
    const std::vector<std::string> &lines() const { return lines_; }
    // Stops the service (SIGTERM) and waits for it; the exit status.
    int stop();

  private:
    bool read_line(std::string &line);
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
};

}  // namespace zdbtest
