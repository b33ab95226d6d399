// Clocks, process times and the checkpoint log.
#include "platform/al_chkpnt.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/al_env.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_tz.h"
#include "zdb_khu.h"

namespace {

al_clock_fn g_clock_source = nullptr;

int g_chkpnt_enabled = -1;  // -1 until first asked
int g_chkpnt_fd = -1;
int32_t g_chkpnt_level = 0;

bool g_elapsed_started = false;
int64_t g_elapsed_start_ms = 0;

int64_t monotonic_ms() {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return -1;
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Fills a sample with the clock, the CPU times and the current level.
void take_sample(al_chkpnt_sample *sample) {
    al_clock_time now{0, 0};
    al_clock_gettime(&now);
    al_process_times times{0, 0, 0, 0};
    process_times(&times);
    sample->seconds = now.seconds;
    sample->nanoseconds = now.nanoseconds;
    sample->user_ms = times.user_ms;
    sample->system_ms = times.system_ms;
    sample->level = g_chkpnt_level;
}

// Writes one line about the step from `start` to `end`; the message is already formatted.
void write_line(const al_chkpnt_sample *start, const al_chkpnt_sample *end, const char *tag,
                std::string message) {
    while (!message.empty() && message.back() == '\n') message.pop_back();
    struct tm local;
    tz_localtime64(end->seconds, &local);
    const double wall = static_cast<double>(end->seconds - start->seconds) +
                        (static_cast<double>(end->nanoseconds) - start->nanoseconds) / 1e9;
    const double user = static_cast<double>(end->user_ms - start->user_ms) / 1000.0;
    const double system = static_cast<double>(end->system_ms - start->system_ms) / 1000.0;
    char fields[256];
    std::snprintf(fields, sizeof fields,
                  "%02d%02d%02d:%02d%02d%02d.%03d:%03d:%08.3f:%08.3f:%08.3f:%08.3f:%08.3f:",
                  (local.tm_year + 1900) % 100, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<int>(end->nanoseconds / 1000000),
                  start->level + 1, wall, user, system, static_cast<double>(end->user_ms) / 1000.0,
                  static_cast<double>(end->system_ms) / 1000.0);
    std::string line = fields;
    line += tag != nullptr ? tag : "";
    line += ':';
    line += message;
    line += '\n';
    // Not checked: a checkpoint log that cannot be written must not disturb the process.
    ssize_t ignored = write(g_chkpnt_fd, line.data(), line.size());
    (void)ignored;
    fsync(g_chkpnt_fd);
}

std::string format_message(const char *format, va_list args) {
    if (format == nullptr) return "";
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return "";
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.pop_back();
    return text;
}

// Decides once whether the checkpoint log is on and opens it.
bool chkpnt_on() {
    if (g_chkpnt_enabled >= 0) return g_chkpnt_enabled == 1;
    g_chkpnt_enabled = 0;
    const char *flag = al_getenv("CHKPNT", 0);
    if (flag == nullptr || flag[0] != '1') return false;

    std::string path;
    const char *file = al_getenv("CHKPNT_FILE", 0);
    if (file != nullptr && *file != '\0') {
        path = file;
    } else {
        char name[1024];
        std::snprintf(name, sizeof name, "%s/log/chkpnt%d.log", get_khu(),
                      static_cast<int>(getpid()));
        path = name;
    }
    g_chkpnt_fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (g_chkpnt_fd < 0) {
        Log_mesg("al_chkpnt", __LINE__, "Chkpnt", LOG_WARNING, "Failed to open file '%s'",
                 path.c_str());
        return false;
    }
    g_chkpnt_enabled = 1;
    static const char kHeader[] = CHKPNT_HEADER;
    ssize_t ignored = write(g_chkpnt_fd, kHeader, sizeof kHeader - 1);
    (void)ignored;

    al_chkpnt_sample now;
    take_sample(&now);
    char message[AL_PROGNAME_MAX + 64];
    std::snprintf(message, sizeof message, "progname=%s, pid=%d", al_get_progname(),
                  static_cast<int>(getpid()));
    write_line(&now, &now, "Start", message);
    return true;
}

}  // namespace

extern "C" {

int al_clock_gettime(al_clock_time *now) {
    if (now == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (g_clock_source != nullptr) return g_clock_source(now) < 0 ? -1 : 0;
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
    now->seconds = ts.tv_sec;
    now->nanoseconds = static_cast<int32_t>(ts.tv_nsec / 1000000 * 1000000);
    return 0;
}

al_clock_fn al_set_clock_source(al_clock_fn fn) {
    const al_clock_fn old = g_clock_source;
    g_clock_source = fn;
    return old;
}

int al_clock_precise(al_clock_time *now) {
    if (now == nullptr) {
        errno = EINVAL;
        return -1;
    }
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return al_clock_gettime(now);
    now->seconds = ts.tv_sec;
    now->nanoseconds = static_cast<int32_t>(ts.tv_nsec);
    return 0;
}

int64_t al_elapsed_ms(void) {
    const int64_t now = monotonic_ms();
    if (!g_elapsed_started) {
        g_elapsed_started = true;
        g_elapsed_start_ms = now;
        return 0;
    }
    return now - g_elapsed_start_ms;
}

int64_t process_times(al_process_times *times) {
    if (times == nullptr) {
        errno = EINVAL;
        return -1;
    }
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return -1;
    times->user_ms =
        static_cast<int64_t>(usage.ru_utime.tv_sec) * 1000 + usage.ru_utime.tv_usec / 1000;
    times->system_ms =
        static_cast<int64_t>(usage.ru_stime.tv_sec) * 1000 + usage.ru_stime.tv_usec / 1000;
    times->children_user_ms = 0;
    times->children_system_ms = 0;
    return monotonic_ms();
}

void chkpnt_sample(al_chkpnt_sample *sample) {
    if (!chkpnt_on() || sample == nullptr) return;
    take_sample(sample);
    ++g_chkpnt_level;
}

int chkpnt_log(const al_chkpnt_sample *start, const char *tag, const char *format, ...) {
    if (!chkpnt_on() || start == nullptr) return 0;
    al_chkpnt_sample now;
    take_sample(&now);
    va_list args;
    va_start(args, format);
    std::string message = format_message(format, args);
    va_end(args);
    write_line(start, &now, tag, std::move(message));
    g_chkpnt_level = start->level;
    return start->level;
}

}  // extern "C"
