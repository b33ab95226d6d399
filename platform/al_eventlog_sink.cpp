// The system's event log: syslog(3) and the event file chosen by a resource.
#include "platform/al_eventlog_sink.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/al_init.h"
#include "platform/al_resource.h"
#include "zdb_khu.h"

namespace {

int priority_of(int type) {
    if (type == AL_EVENT_ERROR) return LOG_ERR;
    if (type == AL_EVENT_WARNING) return LOG_WARNING;
    return LOG_NOTICE;
}

std::string type_name(int type) {
    switch (type) {
        case AL_EVENT_ERROR:
            return "error";
        case AL_EVENT_WARNING:
            return "warning";
        case AL_EVENT_NOTICE:
            return "notice";
        default:
            return "type" + std::to_string(type);
    }
}

// The record of the event file: the header line and every line of the text after a tab.
std::string file_record(const char *source, uint32_t event_id, int category, int type,
                        const char *text) {
    const struct tm *now = al_getdate();  // month 1-12
    char header[512];
    std::snprintf(header, sizeof header,
                  "%04d-%02d-%02d %02d:%02d:%02d source=%s event=%u category=%d type=%s pid=%d\n",
                  now->tm_year + 1900, now->tm_mon, now->tm_mday, now->tm_hour, now->tm_min,
                  now->tm_sec, source, event_id, category, type_name(type).c_str(),
                  static_cast<int>(getpid()));
    std::string record = header;
    const char *p = text;
    // Runs at least once, so an empty text still gives one line holding a tab. A final line end
    // adds no further line: "a\n\nb\n" becomes the three lines "a", "" and "b", each after its
    // tab.
    do {
        const char *nl = std::strchr(p, '\n');
        const size_t n = nl != nullptr ? static_cast<size_t>(nl - p) : std::strlen(p);
        record += '\t';
        record.append(p, n);
        record += '\n';
        p = nl != nullptr ? nl + 1 : p + n;
    } while (*p != '\0');
    return record;
}

bool append_record(const char *path, const std::string &record) {
    // O_APPEND places each write at the current end of the file, so several processes can add
    // records without overwriting one another.
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    // write may take part of the record or be interrupted by a signal; the loop goes on from
    // `done` and gives up on any other error or when nothing is written.
    while (done < record.size()) {
        const ssize_t n = write(fd, record.data() + done, record.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write no earlier than at close, so its result counts too.
    if (close(fd) != 0) ok = false;
    return ok;
}

}  // namespace

extern "C" {

int al_event_log_file(char *out, int size) {
    if (out == nullptr || size < 1) return 0;
    out[0] = '\0';
    char value[AL_EVENT_FILE_PATH_MAX + 1];
    if (al_get_resource(value, sizeof value, "event_log_file") < 0 || value[0] == '\0') return 0;
    std::string path = value;
    if (path[0] != '/') {
        const char *log_dir = std::getenv("KHU_LOG");
        const std::string dir = log_dir != nullptr && *log_dir != '\0'
                                    ? std::string(log_dir)
                                    : std::string(get_khu()) + "/log";
        path = dir + "/" + path;
    }
    // The length excludes the terminator, so a path as long as `size` is already too long.
    if (path.size() >= static_cast<size_t>(size)) return 0;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 1;
}

int al_event_log_write(const char *source, uint32_t event_id, int category, int type,
                       const char *text) {
    // An event may be reported between a failure and the caller's look at errno, so the value is
    // put back at the end.
    const int saved = errno;
    if (source == nullptr || *source == '\0') source = "Vorn";
    if (text == nullptr) text = "";
    openlog(source, LOG_PID, LOG_USER);
    // The text is an argument of "%s", so percent signs in it are not read as conversions.
    syslog(priority_of(type), "%s", text);
    closelog();
    int result = 1;
    char path[AL_EVENT_FILE_PATH_MAX + 1];
    // Having no chosen file is a success; the result drops to 0 when a chosen file cannot be
    // written. syslog gives no result to check.
    if (al_event_log_file(path, sizeof path) &&
        !append_record(path, file_record(source, event_id, category, type, text)))
        result = 0;
    errno = saved;
    return result;
}
}
