// The vode trace: its resources, the trace file with its writer, queue and reader, applying the
// settings, the location function and hooks, and the time and host helpers.
#include "platform/al_vode.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/al_bytes.h"
#include "platform/al_hostname.h"
#include "platform/al_env.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_resource.h"
#include "platform/al_tz.h"
#include "platform/al_vode_internal.h"

namespace {

// Keeps a binary trace file of class-tagged records and the settings that decide what is traced.
// Two text resources, the file path and the settings, call back into the code when they change, so
// that the file is reopened or the levels are worked out again. The file is opened by the first
// read or write, in one direction at a time, and all of this goes through one descriptor and one
// state variable. Writers put a waiting queued record out ahead of their own; the reader undoes
// the byte order conversion and filters by class. Host lookups are cached, since each record
// written carries the local address.
constexpr const char *kSource = "al_vode";

// --- Resources -----------------------------------------------------------------------------

char *g_blatlog = nullptr;    // trace file path; "" = standard output
char *g_vode_text = nullptr;  // settings text
int32_t g_vode_html = 0;

void reopen_file();

// A new path takes effect at once when the file is open; a closed file stays closed until the next
// read or write.
int blatlog_changed() {
    reopen_file();
    return 0;
}

int vode_changed() {
    return vode_apply_settings() < 0 ? -1 : 0;
}

// Both texts are taken as they stand: backslashes in paths and quoted settings stay.
al_resource g_table[] = {
    {"blatlog", &g_blatlog, AL_RES_TEXT | AL_RES_RAW | AL_RES_ENV | AL_RES_RUNTIME, 0, nullptr,
     nullptr, nullptr, blatlog_changed},
    {"vode", &g_vode_text, AL_RES_TEXT | AL_RES_RAW | AL_RES_ENV | AL_RES_RUNTIME, 0, nullptr,
     nullptr, nullptr, vode_changed},
    {"vode_html", &g_vode_html, AL_RES_INT | AL_RES_ENV, 0, "1", nullptr, nullptr, nullptr},
    {nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// --- State ---------------------------------------------------------------------------------

int g_init_calls = 0;
int g_fd = -1;
// Moves from closed to reading, writing or failed in open_file, and back to closed only in
// vode_close_file.
int g_state = VODE_FILE_CLOSED;
std::vector<std::vector<unsigned char>> g_queue;  // class-0 records, last in first out
std::vector<unsigned char> g_read_buffer;
uint32_t g_read_classes = 0xFFFFFFFFu;

// Set by the first settings with a level other than 0 and not cleared again, even when later
// settings turn all levels off.
bool g_tracing = false;
bool g_exit_registered = false;
// The levels and thresholds last reported. They start at 0, so the first settings that differ from
// that count as a change.
uint32_t g_prev_level[VODE_CLASSES] = {0, 0, 0, 0, 0};
int32_t g_prev_threshold[VODE_CLASSES] = {0, 0, 0, 0, 0};

vode_path_fn g_path_hook = nullptr;
vode_settings_fn g_settings_hook = nullptr;
vode_text_fn g_text_hook = nullptr;

const char *default_location() {
    return al_log_separator();
}
// Not null at any time, because vode_set_loc_callback puts default_location in place of null;
// vode_location_text calls it without a check.
vode_loc_fn g_location = default_location;

bool g_have_local_address = false;
uint32_t g_local_address = 0;
std::string g_last_lookup_name;
uint32_t g_last_lookup_address = 0;
bool g_have_last_name = false;
uint32_t g_last_name_address = 0;
std::string g_last_name;

std::string g_default_path;

// The process id goes in at the first call and the text is then kept, so a child forked after that
// call still gets the path of its parent.
const std::string &default_path() {
    if (g_default_path.empty()) {
        const char *tmp = get_khu_tmp(KHU_SLASH_FORM);
        char path[1024];
        std::snprintf(path, sizeof path, "%s/vode.%d", tmp != nullptr ? tmp : "/tmp",
                      static_cast<int>(getpid()));
        g_default_path = path;
    }
    return g_default_path;
}

// --- Byte helpers --------------------------------------------------------------------------

// Writes every byte (one write unless the system splits it). 0, or -1 with errno.
int write_all(int fd, const unsigned char *bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // Without this exit a write that keeps taking 0 bytes would loop forever; errno is set
        // here because write reported no error.
        if (n == 0) {
            errno = EIO;
            return -1;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Reads up to `size` bytes, stopping only at the end of the file. The count, or -1 with errno.
ssize_t read_full(int fd, unsigned char *bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // A count below `size` therefore means the end of the file, while short reads, as from a
        // pipe, are joined by the loop.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// --- Trace file ----------------------------------------------------------------------------

void close_fd() {
    // An empty path makes g_fd standard input or output, which belong to the whole process and
    // must stay open.
    if (g_fd > STDERR_FILENO) close(g_fd);
    g_fd = -1;
}

bool open_file(int state) {
    if (g_state == state) return true;
    // Reading and writing exclude each other, and a failed open is not tried again on each record,
    // which would also log each time. vode_close_file must reset the state first.
    if (g_state != VODE_FILE_CLOSED) return false;
    const std::string path = vode_logfile();
    // The hook runs before the file is opened, and for standard output it gets the empty path.
    if (state == VODE_FILE_WRITING && g_path_hook != nullptr) g_path_hook(path.c_str());
    if (path.empty()) {
        g_fd = state == VODE_FILE_WRITING ? STDOUT_FILENO : STDIN_FILENO;
    } else {
        const int flags = state == VODE_FILE_WRITING ? O_WRONLY | O_APPEND | O_CREAT : O_RDONLY;
        g_fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
        if (g_fd < 0) {
            Log_mesg(kSource, __LINE__, "vode", LOG_WARNING | LOG_ERRNO,
                     "Cannot open vode trace file '%s' for %s", path.c_str(),
                     state == VODE_FILE_WRITING ? "writing" : "reading");
            g_state = VODE_FILE_FAILED;
            return false;
        }
    }
    g_state = state;
    return true;
}

// Closes the file and opens it again, with the current path, in the state it was in; a file
// that failed to open is tried again by the next write.
void reopen_file() {
    // The state has to be saved first, since vode_close_file resets it. A failed file ends up
    // closed, which is what allows the next attempt.
    const int state = g_state;
    vode_close_file();
    if (state == VODE_FILE_READING || state == VODE_FILE_WRITING) open_file(state);
}

// Writes header and data of one record (the data converted to network byte order in a copy).
int write_one(int vclass, const unsigned char *data, int length) {
    // Header and data share one buffer so that they go out in one write; with O_APPEND this keeps
    // a record together when several processes trace into the same file. The header holds the host
    // at offset 0, the process id at 4, the class at 8 and the data length at 10.
    std::vector<unsigned char> record(VODE_HEADER_SIZE + static_cast<size_t>(length));
    const uint32_t host = get_host_address("");  // already in network byte order
    std::memcpy(record.data(), &host, 4);
    al_put_be32(record.data() + 4, static_cast<uint32_t>(getpid()));
    al_put_be16(record.data() + 8, static_cast<uint16_t>(vclass));
    al_put_be16(record.data() + 10, static_cast<uint16_t>(length));
    std::memcpy(record.data() + VODE_HEADER_SIZE, data, static_cast<size_t>(length));
    // Converts the copy, so the data of the caller keeps its own byte order. The last argument is
    // 0 towards the file and 1 when reading back.
    vode_convert_record(vclass, record.data() + VODE_HEADER_SIZE, length, 0);
    return write_all(g_fd, record.data(), record.size());
}

// Gives the outputs fixed "no record" values and hands back `result`, so that the reader can leave
// with one statement: 0 for the end of the file, -1 for an error.
int read_failed(int *vclass, int32_t *pid, const unsigned char **data, int *length, int result) {
    if (vclass != nullptr) *vclass = 0xFFFF;
    if (pid != nullptr) *pid = -1;
    if (data != nullptr) *data = nullptr;
    if (length != nullptr) *length = 0;
    return result;
}

// The file is closed last, so that whatever ending the record writes still reaches it.
void exit_handler() {
    vode_end_record();
    vode_close_file();
}

// --- Host addresses ------------------------------------------------------------------------

// The first IPv4 address of a name in the host database (network byte order), 0 when none.
uint32_t resolve(const char *name) {
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    // One socket type is asked for so that an address is not listed once for each type.
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return 0;
    uint32_t address = 0;
    for (struct addrinfo *a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(struct sockaddr_in)) {
            struct sockaddr_in in;
            // Copied out rather than read through a cast pointer, which avoids alignment and
            // aliasing trouble.
            std::memcpy(&in, a->ai_addr, sizeof in);
            address = in.sin_addr.s_addr;
            break;
        }
    }
    freeaddrinfo(found);
    return address;
}

}  // namespace

extern "C" {

// --- Set-up and settings -------------------------------------------------------------------

int vode_init(int flag) {
    // Later calls only count; the set-up below runs once.
    if (++g_init_calls > 1) return g_init_calls;
    al_register_resource_table(g_table);
    // Only a path that is still null after the table is registered gets the default. An empty path
    // is kept, as it means standard output.
    if (g_blatlog == nullptr) g_blatlog = al_strdup(default_path().c_str(), AL_DEFAULT, 0);
    if (flag == 0)
        vode_process_record();
    else
        al_set_resource_callback("vode", nullptr, g_table);
    vode_apply_settings();
    reopen_file();
    return g_init_calls;
}

int vode_apply_settings(void) {
    const int rc = vode_parse_settings(g_vode_text);
    // Runs until tracing is first switched on; later settings go straight to the comparison below.
    if (!g_tracing) {
        bool any = false;
        for (int c = 0; c < VODE_CLASSES; ++c) any = any || vode_level(c) != 0;
        if (any) {
            g_tracing = true;
            // Once anything is traced, the VODE_PROC class is traced too, at level 1 unless the
            // settings gave it a level. The operator decides how vode_op_mask applies its value,
            // so it is set to '=' for this one call and then put back.
            if (vode_level(VODE_PROC) == 0) {
                const char op = vode_operator();
                vode_set_operator('=');
                vode_op_mask(VODE_PROC, 1);
                vode_set_operator(op);
            }
            // atexit would run the handler once for each registration, so it is registered a
            // single time.
            if (!g_exit_registered) {
                std::atexit(exit_handler);
                g_exit_registered = true;
            }
        }
    }
    bool changed = false;
    for (int c = 0; c < VODE_CLASSES; ++c) {
        changed =
            changed || vode_level(c) != g_prev_level[c] || vode_threshold(c) != g_prev_threshold[c];
    }
    // The first call, with a null buffer, only gives the length. The extra byte takes the
    // terminator and is dropped again below, so that text holds just the characters.
    std::string text(static_cast<size_t>(vode_normalised_text(nullptr, 0)) + 1, '\0');
    vode_normalised_text(text.data(), static_cast<int>(text.size()));
    text.pop_back();
    char *copy = al_strdup(text.c_str(), AL_DEFAULT, 0);
    // The resource now shows the normalised settings instead of the text as it was given. When the
    // copy fails the old text stays.
    if (copy != nullptr) g_vode_text = copy;
    if (changed) {
        // Stored before the record and the hook, so a hook that applies the same settings again
        // finds no change and does not call itself endlessly.
        for (int c = 0; c < VODE_CLASSES; ++c) {
            g_prev_level[c] = vode_level(c);
            g_prev_threshold[c] = vode_threshold(c);
        }
        if (g_tracing) vode_text_record();
        if (g_settings_hook != nullptr) g_settings_hook(text.c_str());
    }
    // The result of the parse is returned last: levels that did change are reported even when part
    // of the text was wrong.
    return rc;
}

int vode_tracing_on(void) {
    return g_tracing ? 1 : 0;
}

// --- Trace file and records ----------------------------------------------------------------

int vode_write_record(int vclass, const void *data, int length) {
    if (vclass < 0 || vclass > 0xFFFF || length < 0 || length > VODE_MAX_DATA ||
        (length > 0 && data == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    // Also fails while the file is open for reading; it must be closed before it can be written.
    if (!open_file(VODE_FILE_WRITING)) {
        errno = EBADF;
        return -1;
    }
    // At most one queued record goes out per call, the newest first, so three queued records need
    // three writes.
    if (!g_queue.empty()) {
        const std::vector<unsigned char> queued = std::move(g_queue.back());
        g_queue.pop_back();
        if (write_one(VODE_PROC, queued.data(), static_cast<int>(queued.size())) < 0) return -1;
    }
    // A call without data is valid and serves to write out a queued record, or just to open the
    // file.
    if (data == nullptr || length == 0) return 0;
    return write_one(vclass, static_cast<const unsigned char *>(data), length);
}

int vode_queue_record(const void *data, int length) {
    if (data == nullptr || length < 1 || length > VODE_MAX_DATA) {
        errno = EINVAL;
        return -1;
    }
    // An exception must not leave a function with C linkage, so running out of memory is turned
    // into an errno value.
    try {
        const auto *bytes = static_cast<const unsigned char *>(data);
        g_queue.emplace_back(bytes, bytes + length);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

int vode_read_record(int *vclass, int32_t *pid, const unsigned char **data, int *length,
                     uint32_t *host) {
    if (!open_file(VODE_FILE_READING)) return read_failed(vclass, pid, data, length, -1);
    for (;;) {
        unsigned char header[VODE_HEADER_SIZE];
        const ssize_t got = read_full(g_fd, header, sizeof header);
        // Nothing read at a record boundary is the normal end of the file; a partial header, like
        // data cut short below, is an error.
        if (got == 0) return read_failed(vclass, pid, data, length, 0);
        if (got != VODE_HEADER_SIZE) return read_failed(vclass, pid, data, length, -1);
        const int size = al_get_be16(header + 10);
        if (size > VODE_MAX_DATA) return read_failed(vclass, pid, data, length, -1);
        // The extra byte is for the zero set after the data. The buffer is reused, so the data
        // pointer given out holds only until the next read.
        g_read_buffer.resize(static_cast<size_t>(size) + 1);
        if (read_full(g_fd, g_read_buffer.data(), static_cast<size_t>(size)) != size)
            return read_failed(vclass, pid, data, length, -1);
        const int record_class = al_get_be16(header + 8);
        // Empty and unwanted records are skipped only after their data was read, which leaves the
        // file at the next header.
        if (size == 0) continue;
        // Bit n of the mask lets class n through: a mask of 5 passes classes 0 and 2. Classes from
        // 32 up have no bit and always pass; the test for 32 also keeps the shift within the word.
        if (record_class < 32 && (g_read_classes & (1u << record_class)) == 0) continue;
        vode_convert_record(record_class, g_read_buffer.data(), size, 1);
        g_read_buffer[static_cast<size_t>(size)] = 0;  // a text at the end stays terminated
        if (vclass != nullptr) *vclass = record_class;
        if (pid != nullptr) *pid = static_cast<int32_t>(al_get_be32(header + 4));
        if (data != nullptr) *data = g_read_buffer.data();
        if (length != nullptr) *length = size;
        // Left in network byte order, the form that vode_host_name takes.
        if (host != nullptr) std::memcpy(host, header, 4);
        return size;
    }
}

void vode_set_read_classes(uint32_t mask) {
    g_read_classes = mask;
}

void vode_close_file(void) {
    close_fd();
    g_state = VODE_FILE_CLOSED;
}

int vode_file_state(void) {
    return g_state;
}

int vode_set_logfile(const char *text) {
    // Null means the empty path, thus standard output, not the default path. The copy is made
    // first so that the old path survives a failure.
    char *copy = al_strdup(text != nullptr ? text : "", AL_DEFAULT, 0);
    if (copy == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    g_blatlog = copy;
    reopen_file();
    return 0;
}

const char *vode_logfile(void) {
    return g_blatlog != nullptr ? g_blatlog : default_path().c_str();
}

vode_path_fn vode_set_path_hook(vode_path_fn fn) {
    const vode_path_fn old = g_path_hook;
    g_path_hook = fn;
    return old;
}

vode_settings_fn vode_set_settings_hook(vode_settings_fn fn) {
    const vode_settings_fn old = g_settings_hook;
    g_settings_hook = fn;
    return old;
}

vode_text_fn vode_set_text_hook(vode_text_fn fn) {
    const vode_text_fn old = g_text_hook;
    g_text_hook = fn;
    return old;
}

vode_loc_fn vode_set_loc_callback(vode_loc_fn fn) {
    g_location = fn != nullptr ? fn : default_location;
    return fn;
}

const char *vode_location_text(void) {
    const char *text = g_location();
    return text != nullptr ? text : default_location();
}

void vode_run_text_hook(const char *text) {
    if (g_text_hook != nullptr) g_text_hook(text);
}

// --- Time and host helpers -----------------------------------------------------------------

const char *vode_format_time(const al_clock_time *time, const char *format) {
    static char buffer[32];
    al_clock_time now;
    if (time == nullptr) {
        if (al_clock_gettime(&now) != 0) now = al_clock_time{0, 0};
        time = &now;
    }
    if (format == nullptr) format = "%Y/%m/%d %T.%s";
    char micro[8];
    std::snprintf(micro, sizeof micro, "%06d",
                  static_cast<int>(time->nanoseconds / 1000 % 1000000));
    std::string expanded;
    for (const char *p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            expanded += *p;
            continue;
        }
        if (p[1] == '%') {
            // Kept doubled, because al_strftime still has to reduce it to one '%'.
            expanded += "%%";
            ++p;
            continue;
        }
        const char *q = p + 1;
        int width = 0;
        bool have_width = false;
        while (*q >= '0' && *q <= '9') {
            width = width * 10 + (*q - '0');
            // Capped inside the loop, so that a long row of digits cannot overflow the int and no
            // more than the six digits of micro are taken.
            if (width > 6) width = 6;
            have_width = true;
            ++q;
        }
        if (*q == 's') {
            // The digits are cut, not rounded: with micro "123987", "%s" gives "123" and "%6s"
            // gives all six.
            expanded.append(micro, static_cast<size_t>(have_width ? width : 3));
            p = q;
        } else {
            // Only the '%' is copied and p stays on it, so the loop copies the width and letter
            // that follow as plain text for al_strftime.
            expanded += '%';
        }
    }
    struct tm broken;
    tz_localtime64(time->seconds, &broken);
    al_strftime(buffer, sizeof buffer, expanded.c_str(), &broken);
    return buffer;
}

int64_t vode_time_diff_us(const al_clock_time *later, const al_clock_time *earlier) {
    if (later == nullptr || earlier == nullptr) return 0;
    // The nanosecond part may be negative: from 1 s 999999000 ns to 2 s 0 ns is 1000000 - 999999 =
    // 1 microsecond.
    return (later->seconds - earlier->seconds) * 1000000 +
           (static_cast<int64_t>(later->nanoseconds) - earlier->nanoseconds) / 1000;
}

double vode_us_to_seconds(int64_t microseconds) {
    return static_cast<double>(microseconds) / 1e6;
}

int64_t vode_seconds_to_us(double seconds) {
    // Written as a negated comparison so that NaN is refused along with negative values.
    if (!(seconds >= 0.0)) return -1;
    const double us = std::round(seconds * 1e6);
    // The limit lies a little below INT64_MAX, so the cast below stays in range; infinity ends
    // here too.
    if (us >= 9.2e18) return INT64_MAX;
    return static_cast<int64_t>(us);
}

uint32_t get_host_address(const char *name) {
    if (name == nullptr || *name == '\0') {
        if (!g_have_local_address) {
            char local[256];
            uint32_t address = 0;
            if (ipc_hostname(local, sizeof local) == 0) address = resolve(local);
            // Loopback stands in when the own name cannot be resolved. Either result is kept for
            // the life of the process, so later records need no lookup.
            g_local_address = address != 0 ? address : htonl(INADDR_LOOPBACK);
            g_have_local_address = true;
        }
        return g_local_address;
    }
    // Only the last name is remembered, with its failure as 0, so a name that did not resolve is
    // not tried again until another name was asked for.
    if (g_last_lookup_name != name) {
        g_last_lookup_address = resolve(name);
        g_last_lookup_name = name;
    }
    return g_last_lookup_address;
}

int vode_host_name(uint32_t address, char *buffer, int size) {
    if (buffer == nullptr || size < 1) return -1;
    // The flag is needed because 0 is a possible address and also the initial value of the cache.
    if (!g_have_last_name || g_last_name_address != address) {
        struct sockaddr_in in;
        std::memset(&in, 0, sizeof in);
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = address;
        char host[NI_MAXHOST];
        const int rc = getnameinfo(reinterpret_cast<const struct sockaddr *>(&in), sizeof in, host,
                                   sizeof host, nullptr, 0, NI_NAMEREQD);
        g_last_name = rc == 0 ? host : "unknown";
        g_last_name_address = address;
        g_have_last_name = true;
    }
    // The terminator needs room as well: "unknown" takes a buffer of 8. A name that does not fit
    // is not cut but refused, with an empty buffer.
    if (g_last_name.size() + 1 > static_cast<size_t>(size)) {
        buffer[0] = '\0';
        return -1;
    }
    std::memcpy(buffer, g_last_name.c_str(), g_last_name.size() + 1);
    return 0;
}

}  // extern "C"
