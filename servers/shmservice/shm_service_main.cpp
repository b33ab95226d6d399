// The shared-memory service of an installation (called SHMSERV in messages).
//
//   zdb_shmserv [-size <bytes>] [-pieces <n>] [-address <hex>] [-flags <n>] [-verbose]
//       creates the region of the installation named by KHU, prints "ready <key>" and serves the
//       mailbox until SIGTERM, SIGINT or a stop command; then removes the region's objects.
//   zdb_shmserv -clear | -stop | -dump
//       asks the running service to clear the region or to stop, or prints the anchor slots.
//
// The mailbox commands: 1 a process attached (its id), 2 a process detached (its id), 3 a request
// of these tools (1 clear, 2 stop). The service keeps the attach count of the header from them;
// a process that ended without detaching is dropped from the count before a clear. Whether a
// clear may go ahead is judged from the table of attached processes that the library keeps
// beside mutex 0, which also tells a restarted service who is attached.
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/al_log.h"
#include "platform/al_shm.h"

namespace {

constexpr const char *kSource = "shm_service";

volatile sig_atomic_t g_stop = 0;
// The semaphore the service waits on, once open: a stop signal posts it, so that a signal that
// comes between the check of g_stop and the wait still ends the wait.
sem_t *volatile g_waiting = nullptr;

void on_signal(int) {
    g_stop = 1;
    if (g_waiting != nullptr) sem_post(g_waiting);
}

bool parse_long(const char *text, long long low, long long high, long long *out) {
    if (text == nullptr) return false;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    *out = v;
    return true;
}

int usage(const char *program) {
    std::fprintf(stderr,
                 "usage: %s [-size <bytes>] [-pieces <1-3>] [-address <hex>] [-flags <n>] "
                 "[-verbose]\n"
                 "       %s -clear | -stop | -dump\n",
                 program, program);
    return 2;
}

int print_to_stdout(void *, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vprintf(format, args);
    va_end(args);
    return n;
}

// Processes that told the service they attached, with the number of their attaches.
std::map<int32_t, int> g_attached;

// Drops processes that ended without detaching, so that they do not hold up a clear.
void forget_dead_processes() {
    for (auto it = g_attached.begin(); it != g_attached.end();) {
        if (kill(it->first, 0) != 0 && errno == ESRCH) {
            for (int i = 0; i < it->second; ++i) shm_attach_count_down();
            it = g_attached.erase(it);
        } else {
            ++it;
        }
    }
}

// A service that takes over a region (after a service that ended without removing it) learns
// who is attached from the table of attached processes, and the header's count follows.
void adopt_attached_processes() {
    static int32_t pids[4096];
    const int n = shm_attached_processes(pids, 4096);
    if (n < 0) return;
    for (int i = 0; i < n && i < 4096; ++i) g_attached[pids[i]] = 1;
    const int count = static_cast<int>(g_attached.size());
    while (shm_attach_count() > count) shm_attach_count_down();
    while (shm_attach_count() < count) shm_attach_count_up();
}

int serve(long long size, long long pieces, long long address, long long flags, bool verbose) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    if (const int running = shm_service_pid()) {
        std::fprintf(stderr, "SHMSERV: the shared memory service already runs (process %d)\n",
                     running);
        return 1;
    }
    if (shm_create(static_cast<int32_t>(size), static_cast<int32_t>(pieces),
                   static_cast<uint32_t>(address), static_cast<int32_t>(flags)) != 1) {
        std::fprintf(stderr, "SHMSERV: the shared memory could not be created\n");
        return 1;
    }
    adopt_attached_processes();
    shm_counters_open();
    al_shm_object_names names;
    al_shm_object_names_get(&names);
    std::printf("ready %d\n", names.key);
    std::fflush(stdout);

    auto *waiting = static_cast<sem_t *>(shm_command_semaphore());
    g_waiting = waiting;
    while (!g_stop) {
        if (sem_wait(waiting) != 0) {
            if (errno == EINTR) continue;
            Log_mesg(kSource, __LINE__, "SHMSERV", LOG_ERRNO, "Waiting for a command failed");
            break;
        }
        if (g_stop) break;  // woken by the signal, not by a command
        // Processes that ended are dropped from the count before a clear is read from the mailbox.
        const al_shm_header *mailbox = shm_header();
        if (__atomic_load_n(&mailbox->command_code, __ATOMIC_ACQUIRE) == AL_SHM_CMD_SERVICE &&
            __atomic_load_n(&mailbox->command_argument, __ATOMIC_ACQUIRE) == AL_SHM_SERVICE_CLEAR)
            forget_dead_processes();
        int command = 0;
        int32_t argument = 0;
        if (shm_get_command(&command, &argument) != 0) break;
        switch (command) {
            case AL_SHM_CMD_ATTACHED:
                ++g_attached[argument];
                shm_attach_count_up();
                break;
            case AL_SHM_CMD_DETACHED: {
                auto it = g_attached.find(argument);
                if (it != g_attached.end()) {
                    if (--it->second == 0) g_attached.erase(it);
                    shm_attach_count_down();
                }
                break;
            }
            case AL_SHM_CMD_SERVICE:
                if (argument == AL_SHM_SERVICE_CLEAR) {
                    const int rc = shm_clear();
                    if (verbose) {
                        std::printf("clear %s\n", rc == 0 ? "done" : "refused");
                        std::fflush(stdout);
                    }
                } else if (argument == AL_SHM_SERVICE_STOP) {
                    g_stop = 1;
                }
                break;
            default:
                Log_mesg(kSource, __LINE__, "SHMSERV", 0, "Unknown command %d (argument %d)",
                         command, argument);
        }
        // Reported once done, so that a reader of the report sees its effect.
        if (verbose) {
            std::printf("command %d %d\n", command, argument);
            std::fflush(stdout);
        }
    }
    // Processes still attached keep their mapping; nobody can attach from now on.
    shm_counters_close();
    destroy_shm();
    al_shm_remove_objects();
    if (verbose) {
        std::printf("stopped\n");
        std::fflush(stdout);
    }
    return 0;
}

// Sends a request of the tools to the running service, without attaching: a clear is judged
// without this process.
int request(int argument) {
    if (shm_service_pid() == 0 || shm_request_service(argument) != 0) {
        std::fprintf(stderr, "SHMSERV is not running or the shared memory cannot be attached\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const char *program = argc > 0 ? argv[0] : "zdb_shmserv";
    long long size = AL_SHM_DEFAULT_SIZE, pieces = 1, address = 0, flags = 0;
    bool verbose = false;
    const char *tool = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(a, "-size") == 0 && parse_long(value, 1, 0x7FFFFFFF, &size)) {
            ++i;
        } else if (std::strcmp(a, "-pieces") == 0 && parse_long(value, 1, 3, &pieces)) {
            ++i;
        } else if (std::strcmp(a, "-address") == 0 &&
                   parse_long(value, 0, AL_SHM_ADDRESS_LIMIT, &address)) {
            ++i;
        } else if (std::strcmp(a, "-flags") == 0 &&
                   parse_long(value, INT32_MIN, INT32_MAX, &flags)) {
            ++i;
        } else if (std::strcmp(a, "-verbose") == 0) {
            verbose = true;
        } else if (std::strcmp(a, "-clear") == 0 || std::strcmp(a, "-stop") == 0 ||
                   std::strcmp(a, "-dump") == 0) {
            tool = a;
        } else {
            return usage(program);
        }
    }
    log_set_progname(program, LOG_TO_FILE | LOG_TO_STDERR, 0, 1);
    if (tool == nullptr) return serve(size, pieces, address, flags, verbose);
    if (std::strcmp(tool, "-clear") == 0) return request(AL_SHM_SERVICE_CLEAR);
    if (std::strcmp(tool, "-stop") == 0) return request(AL_SHM_SERVICE_STOP);
    return shm_dump(print_to_stdout, nullptr);
}
