// Library start-up and process identity, the fatal report, date and time, PATH set-up and the
// small sleep and floating-point services.
#include "platform/al_init.h"

#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/al_hostname.h"
#include "platform/al_crash.h"
#include "platform/al_log.h"
#include "platform/al_shm.h"
#include "platform/al_path.h"
#include "platform/al_resource.h"
#include "platform/al_tz.h"
#include "platform/al_user.h"
#include "platform/al_wutil.h"

namespace {

constexpr size_t kEnvValueMax = 2048;

char g_progname[AL_PROGNAME_MAX + 1];
char g_progpath[AL_PROGNAME_MAX + 1];
char g_process_id[AL_PROCESS_ID_MAX + 1];
bool g_initialised = false;
al_fatal_hook_fn g_fatal_hook = nullptr;
struct tm g_date;

// Copies at most `size - 1` bytes of `text` and terminates the copy.
void copy_bounded(char *out, size_t size, const char *text) {
    bounded_strcpy(out, text, size - 1);
}

// Installs the crash handler: a crashing process leaves its report in the log and a dump file.
void install_crash_handler_hook() {
    al_install_crash_handler();
}

// The host name made canonical through the host database, or "unknown_host".
std::string canonical_host_name() {
    char host[256];
    if (ipc_hostname(host, sizeof host) != 0 || host[0] == '\0') return "unknown_host";
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo *res = nullptr;
    std::string name = host;
    if (getaddrinfo(host, nullptr, &hints, &res) == 0 && res != nullptr) {
        if (res->ai_canonname != nullptr && res->ai_canonname[0] != '\0') name = res->ai_canonname;
        freeaddrinfo(res);
    }
    return name;
}

// An identity written in the program text as '<' ... ('@' or ':') ... '>': its text between the
// brackets when it fits the identity buffer. False when there is none.
bool identity_from_text(const char *text) {
    const char *lt = std::strchr(text, '<');
    if (lt == nullptr) return false;
    const char *sep = std::strpbrk(lt + 1, "@:");
    if (sep == nullptr) return false;
    const char *gt = std::strchr(sep + 1, '>');
    if (gt == nullptr) return false;
    const size_t len = static_cast<size_t>(gt - (lt + 1));
    if (len > AL_PROCESS_ID_MAX) return false;  // too long to keep whole: build one instead
    std::memcpy(g_process_id, lt + 1, len);
    g_process_id[len] = '\0';
    return true;
}

// "user@host:pid", or "host:pid" without a user name; cut to the identity buffer.
void build_identity() {
    const int saved = errno;
    initOSUserName(0);  // the user set-up's operating-system user, found once
    errno = saved;
    std::string id = al_os_user_name();
    if (!id.empty()) id += "@";
    id += canonical_host_name() + ":" + std::to_string(getpid());
    copy_bounded(g_process_id, sizeof g_process_id, id.c_str());
}

// A program path is kept only for a plain local path: longer than 2 characters, no '@', and no
// ':' after an optional drive letter. The test applies to the whole program text.
bool is_plain_local_path(const char *text) {
    if (std::strlen(text) <= 2) return false;
    if (std::strchr(text, '@') != nullptr) return false;
    return std::strchr(text + 2, ':') == nullptr;
}

// Breaks a time down with the library's own zone rules (local) or GMT. False when the year does
// not fit the record (the time-zone module then leaves it zeroed, day 0).
bool break_down_time(int64_t seconds, bool utc, struct tm *out) {
    if (utc)
        tz_gmtime64(seconds, out);
    else
        tz_localtime64(seconds, out);
    return out->tm_mday != 0;
}

// The current time; a clock that cannot be read stops the process.
int64_t now_or_die() {
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
        log_fatal_mesg("al_gtdat", __LINE__, "al_getdate", 0,
                       "Fatal error getting current time (error %d)", errno);
        std::exit(1);
    }
    return static_cast<int64_t>(ts.tv_sec);
}

struct tm *getdate_now(bool utc) {
    const int64_t now = now_or_die();
    if (!break_down_time(now, utc, &g_date)) {
        log_fatal_mesg("al_gtdat", __LINE__, "al_getdate", 0,
                       "Fatal error getting current time (error %d)", errno);
        std::exit(1);
    }
    g_date.tm_mon += 1;
    return &g_date;
}

// Hands NAME=value to putenv as a permanent copy (the environment keeps the pointer).
int put_env_permanent(const char *name, const std::string &value) {
    return vorn_putenv((std::string(name) + "=" + value).c_str());
}

// Whether the ':'-separated list holds `dir` as one whole element.
bool list_has_element(const std::string &list, const std::string &dir) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        if (list.compare(start, end - start, dir) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" {

void al_init(const char *program_text) {
    if (g_initialised) return;
    if (std::getenv("CORE") == nullptr) install_crash_handler_hook();
    if (program_text != nullptr) {
        char text[AL_PROGNAME_MAX + 1];
        copy_bounded(text, sizeof text, program_text);
        if (!identity_from_text(text)) build_identity();
        const bool plain = is_plain_local_path(text);
        char *plus = std::strchr(text, '+');
        if (plus != nullptr) *plus = '\0';
        copy_bounded(g_progname, sizeof g_progname, path_basename(text));
        if (plain) copy_bounded(g_progpath, sizeof g_progpath, text);
        char *dot = std::strchr(g_progname, '.');
        if (dot != nullptr) *dot = '\0';
    }
    // Critical-error dialogs and the socket library's start-up have no counterpart here.
    SetProcessAffinityFromRegistry();
    g_initialised = true;
}

int al_is_initialised(void) {
    return g_initialised ? 1 : 0;
}
const char *al_get_progname(void) {
    return g_progname;
}
const char *al_get_progpath(void) {
    return g_progpath;
}
const char *al_get_process_id(void) {
    return g_process_id;
}

char *al_set_progpath(const char *text) {
    if (text == nullptr) return nullptr;
    copy_bounded(g_progpath, sizeof g_progpath, text);
    return g_progpath + std::strlen(g_progpath) + 1;
}

void al_fatal(const char *source, int line, const char *format, ...) {
    char text[1028];
    text[0] = '\0';
    if (format != nullptr) {
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
    }
    log_fatal_mesg(source, line, "Fatal", 0, "%s", text);
    if (g_fatal_hook != nullptr) g_fatal_hook(source, line, text);
}

void al_set_fatal_hook(al_fatal_hook_fn hook) {
    g_fatal_hook = hook;
}

struct tm *al_getdate(void) {
    return getdate_now(false);
}
struct tm *al_getdate_utc(void) {
    return getdate_now(true);
}

struct tm *al_getdate_at(int64_t seconds, int utc) {
    if (!break_down_time(seconds, utc != 0, &g_date)) return nullptr;
    g_date.tm_mon += 1;
    return &g_date;
}

// The clock kept in shared memory when the region carries one that is switched on, else the
// system clock.
int64_t al_time(void) {
    int64_t shared = 0;
    if (shm_clock_read(&shared)) return shared;
    return al_current_seconds();
}

int64_t al_current_seconds(void) {
    return now_or_die();
}

int setSystemVars(const char *directory, int prepend) {
    int rc = 0;
    const char *home = std::getenv("VORNHOME");
    if (home != nullptr) {
        std::string value = home;
        if (value.size() > kEnvValueMax) {
            value.resize(kEnvValueMax);
            Log_mesg("al_init", __LINE__, "setSystemVars", LOG_WARNING,
                     "Environment variable VORNHOME exceeds maximum of %d characters, and is "
                     "truncated to this maximum.",
                     static_cast<int>(kEnvValueMax));
        }
        rc = put_env_permanent("VORNHOME", value);
    }
    const char *current = std::getenv("PATH");
    if (directory == nullptr || *directory == '\0') {
        if (current != nullptr) rc = put_env_permanent("PATH", current);
        return rc;
    }
    std::string path;
    if (current == nullptr || *current == '\0')
        path = directory;
    else if (list_has_element(current, directory))
        path = current;
    else if (prepend == 1)
        path = std::string(directory) + ":" + current;
    else
        path = std::string(current) + ":" + directory;
    if (path.size() > kEnvValueMax) {
        path.resize(kEnvValueMax);
        Log_mesg("al_init", __LINE__, "setSystemVars", LOG_WARNING,
                 "Value of environment variable %s exceeds maximum of %d characters, and is "
                 "truncated to '%s'.",
                 "PATH", static_cast<int>(kEnvValueMax), path.c_str());
    }
    return put_env_permanent("PATH", path);
}

void al_sleep_ms(int64_t milliseconds) {
    if (milliseconds <= 0) return;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(milliseconds / 1000);
    ts.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000);
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void al_sleep_us(int64_t microseconds) {
    if (microseconds <= 0) return;
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(microseconds / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(microseconds % 1000000);
    select(0, nullptr, nullptr, nullptr, &tv);
}

void al_fpe_trap_div_overflow(void) {
    std::feclearexcept(FE_ALL_EXCEPT);
    fedisableexcept(FE_ALL_EXCEPT & ~(FE_DIVBYZERO | FE_OVERFLOW));
    feenableexcept(FE_DIVBYZERO | FE_OVERFLOW);
}
}
