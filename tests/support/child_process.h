// Running code or programs in a child process and collecting what they did.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zdbtest {

struct ChildResult {
    bool exited = false;  // ended through exit (else through a signal)
    int exit_code = -1;   // exit status when exited
    int signal = 0;       // terminating signal otherwise
    std::string out;      // everything written to standard output
    std::string err;      // everything written to standard error
};

// Forks, runs `body` in the child with stdout/stderr captured, and exits the child with 0 when the
// body returns. The parent waits (at most `timeout_s` seconds, five times as long under the
// sanitizers, then kills the child).
ChildResult run_in_child(const std::function<void()> &body, int timeout_s = 60);

// A child that start_in_child forked, for finish_child to collect.
struct StartedChild {
    int pid = -1;
    int out_fd = -1;  // the parent's ends of the child's output pipes
    int err_fd = -1;
};

// run_in_child in two steps, for children that run at the same time: forks now, collects later
// (the deadline counts from finish_child's call). Fork them from one thread while no other thread
// of the test runs: a lock that another thread holds at the fork (the allocator's, under the
// sanitizers) stays held in the child for ever.
StartedChild start_in_child(const std::function<void()> &body);
ChildResult finish_child(const StartedChild &child, int timeout_s = 60);

// In a build with the leak sanitizer: looks for leaked memory now, reports it on standard error
// and ends the process with exit code 23 when there is some. Does nothing in other builds. For
// child processes, which end with _exit and so skip the sanitizer's own check at exit.
void check_leaks_now();

// In a child that is to end through a fatal stop of the library (which raises SIGSEGV so that the
// process's crash handling writes its report): the signal ends it at once instead, without the
// reports of the sanitizers and of the library, which take long under the sanitizers. For tests
// that check the stop's text and end, not the crash report.
void end_stops_without_crash_report();

// Starts a program with arguments (argv[0] is the path) and extra environment settings, waits for
// it and returns what it did. `stdin_text` is written to its standard input.
ChildResult run_program(const std::vector<std::string> &argv,
                        const std::map<std::string, std::string> &env = {},
                        const std::string &stdin_text = "", int timeout_s = 60);

}  // namespace zdbtest
