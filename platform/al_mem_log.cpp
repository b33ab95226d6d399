// Memory errors: the memory error log, the dump of every group, fatal stops and the low-memory
// warning. Everything here works from fixed buffers and plain system calls, so that reporting a
// damaged heap does not depend on the heap.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/al_env.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_mem_internal.h"
#include "zdb_khu.h"

namespace almem {
namespace {

char g_log_path[260];
al_memlog_hook_fn g_hook = nullptr;
bool g_in_error = false;

// The program name for the log's file name; the process's own name until one is announced.
const char *log_progname(char *buf, size_t size) {
    const char *name = al_get_progname();
    if (name == nullptr || *name == '\0') name = program_invocation_short_name;
    if (name == nullptr || *name == '\0') name = "zdb";
    std::snprintf(buf, size, "%s", name);
    if (char *dot = std::strchr(buf, '.'); dot != nullptr && dot != buf) *dot = '\0';
    return buf;
}

// Fills g_log_path: "<root>/log/<name>.mlog" when that directory is usable, else "<name>.mlog"
// in the current directory.
const char *make_log_path() {
    char name[128];
    log_progname(name, sizeof name);
    // The raw root: neither copied nor cached, so finding it allocates nothing.
    const char *root = std::getenv("KHU");
    if (root == nullptr || *root == '\0') root = get_khu_ex(KHU_RAW_FORM);
    char dir[260];
    struct stat st;
    if (root != nullptr && *root != '\0') {
        int n = std::snprintf(dir, sizeof dir, "%s/log", root);
        if (n > 0 && static_cast<size_t>(n) < sizeof dir && stat(dir, &st) == 0 &&
            S_ISDIR(st.st_mode) && access(dir, R_OK | W_OK) == 0) {
            n = std::snprintf(g_log_path, sizeof g_log_path, "%s/%s.mlog", dir, name);
            if (n > 0 && static_cast<size_t>(n) < sizeof g_log_path) return g_log_path;
        }
    }
    std::snprintf(g_log_path, sizeof g_log_path, "%s.mlog", name);
    return g_log_path;
}

// Writes one formatted line to the log (standard error when the log cannot be opened) and to the
// hook.
void log_linef(int fd, const char *format, ...) ZDB_PRINTF(2, 3);
void log_linef(int fd, const char *format, ...) {
    char line[1100];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    size_t len = std::strlen(line);
    int out = fd >= 0 ? fd : 2;
    for (size_t done = 0; done < len;) {
        ssize_t n = write(out, line + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (g_hook != nullptr) g_hook(line);
}

// Opens the log for appending and writes the opening line (program name, local date and time).
int log_open() {
    make_log_path();
    int fd = open(g_log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    char name[128];
    char when[64] = "";
    time_t now = std::time(nullptr);
    struct tm tm;
    if (localtime_r(&now, &tm) != nullptr)
        std::strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y", &tm);
    log_linef(fd, "%s %.*s:\n", log_progname(name, sizeof name), 24, when);
    return fd;
}

void log_close(int fd) {
    if (fd >= 0) close(fd);
}

// Walks a block list, stopping at the first link that cannot be a header.
template <typename F>
void walk_blocks(uint32_t head, F f) {
    size_t limit = S.committed / sizeof(BlockHdr);
    for (uint32_t cur = head; cur != 0 && limit-- > 0; cur = blk(cur)->next) {
        if (!valid_off(cur, sizeof(BlockHdr)) || !readable(blk(cur), sizeof(BlockHdr))) break;
        f(blk(cur));
    }
}

void dump(const char *from, const char *source, int line, int flags) {
    settle_pending();  // the free counter then shows every free piece
    int fd = log_open();
    log_linef(fd, "*** m_help called from '%s', pid %d, %s:%d with flags 0%o\n", from,
              static_cast<int>(getpid()), source, line, static_cast<unsigned>(flags));
    log_linef(fd, "total %3luK current %3luK free %3luK\n",
              static_cast<unsigned long>(S.peak / 1024),
              static_cast<unsigned long>(S.current / 1024),
              static_cast<unsigned long>(S.free_bytes / 1024));
    int groups = 0;
    for (al_mem_group *g = &g_perm; g != nullptr && groups < 1000000; g = g->next, ++groups) {
        uint64_t free_total = 0, used_total = 0;
        walk_blocks(g->free, [&](BlockHdr *b) { free_total += b->size; });
        walk_blocks(g->used, [&](BlockHdr *b) { used_total += b->size; });
        log_linef(fd,
                  "Details of group %lu (%3luK): free_list (%s:%6d:%3luK) free_base (%s:%6d:%3luK) "
                  "used_list (%s:%6d:%3luK)\n",
                  static_cast<unsigned long>(static_cast<uint32_t>(g->id)),
                  static_cast<unsigned long>(g->chunk_size / 1024), AddrText(at(g->free)).text,
                  static_cast<int>(free_total), static_cast<unsigned long>(free_total / 1024),
                  AddrText(g->fb).text, static_cast<int>(g->fb_remaining),
                  static_cast<unsigned long>(g->fb_remaining / 1024), AddrText(at(g->used)).text,
                  static_cast<int>(used_total), static_cast<unsigned long>(used_total / 1024));
        walk_blocks(g->free, [&](BlockHdr *b) {
            char *s = reinterpret_cast<char *>(b);
            log_linef(fd, "free (%s-%s:%6d:%3luK) adrs (%s) next (%s) prev (%s)\n",
                      AddrText(s).text, AddrText(s + b->size).text, static_cast<int>(b->size),
                      static_cast<unsigned long>(b->size / 1024), AddrText(b + 1).text,
                      AddrText(at(b->next)).text, AddrText(at(b->prev)).text);
        });
        walk_blocks(g->used, [&](BlockHdr *b) {
            char *s = reinterpret_cast<char *>(b);
            log_linef(fd, "used (%s-%s:%6d:%4d Kb) adrs (%s) next (%s) prev (%s)\n",
                      AddrText(s).text, AddrText(s + b->size).text, static_cast<int>(b->size),
                      static_cast<int>(b->size / 1024), AddrText(b + 1).text,
                      AddrText(at(b->next)).text, AddrText(at(b->prev)).text);
        });
    }
    log_close(fd);
}

[[noreturn]] void end_process() {
    std::fflush(nullptr);
    _exit(1);
}

}  // namespace

void fatal_stop(const char *message) {
    static bool stopping = false;
    if (stopping) {  // reporting the first stop ran into another one
        log_linef(-1, "al_alloc: %s\n", message);
        end_process();
    }
    stopping = true;
    al_fatal("al_alloc", __LINE__, "%s", message);
    end_process();
}

void low_memory_check() {
    if (S.ceiling == nullptr || S.low_mb <= 0 || S.in_low_warning) return;
    size_t left = static_cast<size_t>(S.ceiling - (S.base + S.committed));
    if (left >= (static_cast<size_t>(S.low_mb) << 20)) return;
    // Logging may allocate; a nested check must not warn again.
    S.in_low_warning = true;
    Log_mesg("al_alloc", __LINE__, "malloc", LOG_HOOK, "WARNING: Running low on memory\n");
    if (S.low_once != nullptr) {
        al_low_memory_fn fn = S.low_once;
        S.low_once = nullptr;
        fn();
    } else if (S.low_handler != nullptr) {
        S.ceiling = nullptr;
        S.low_handler();
    }
    S.in_low_warning = false;
}

}  // namespace almem

using namespace almem;

extern "C" {

void al_mem_error(const char *source, int line, int flags, const char *format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (g_in_error) {
        // A memory error while reporting one: the heap cannot be trusted any further.
        log_linef(-1, "%s:%d ERROR:%s", source, line, text);
        end_process();
    }
    g_in_error = true;
    int fd = log_open();
    log_linef(fd, "%s:%d ERROR:%s", source, line, text);
    log_close(fd);
    if (flags & AL_MEM_DUMP) dump("al_mem_error", source, line, flags);
    if (flags & AL_MEM_FATAL) {
        char path[sizeof g_log_path];
        std::memcpy(path, g_log_path, sizeof path);
        al_fatal(source, line, "Memory error - more information is in file \"%s\"", path);
        end_process();
    }
    g_in_error = false;
}

void m_help(const char *source) {
    dump(source != nullptr ? source : "", source != nullptr ? source : "", 0, 0);
}

const char *al_memlog_path(void) {
    return make_log_path();
}

al_memlog_hook_fn al_set_memlog_hook(al_memlog_hook_fn fn) {
    al_memlog_hook_fn old = g_hook;
    g_hook = fn;
    return old;
}

al_low_memory_fn al_set_low_memory_handler(al_low_memory_fn fn) {
    al_low_memory_fn old = S.low_handler;
    S.low_handler = fn;
    return old;
}

al_low_memory_fn al_set_low_memory_once(al_low_memory_fn fn) {
    al_low_memory_fn old = S.low_once;
    S.low_once = fn;
    return old;
}

int32_t al_set_low_memory_threshold(int32_t megabytes) {
    int32_t old = S.low_mb;
    S.low_mb = megabytes < 0 ? 0 : megabytes;
    return old;
}

}  // extern "C"
