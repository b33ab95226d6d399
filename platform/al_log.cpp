// The logger: messages to the log file (as locked blocks framed by banners), standard error,
// standard output, a hook and an external command.
#include "platform/al_log.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/al_crash.h"
#include "platform/al_env.h"
#include "platform/al_errno.h"
#include "platform/al_evlog.h"
#include "platform/al_init.h"
#include "platform/al_msgtext.h"
#include "platform/al_resource.h"
#include "platform/al_resource_general.h"
#include "platform/al_stream.h"
#include "platform/al_text_services.h"
#include "platform/al_user.h"
#include "zdb_errno.h"

namespace {

constexpr unsigned char kTssLead = 0x9b;  // starts a 4-byte TSS character
constexpr char kPercentStandIn = 0x01;    // a '%' inside a TSS character while formatting
constexpr int kLockAttempts = 5;
constexpr int kLockAttemptMs = 1000;
constexpr int kLockTypeUnlock = 0;
constexpr int kLockTypeExclusive = 2;
constexpr int kSettings = 16;

// The text of a run-time errno value.
const char *errno_text(int error) {
    const int saved = errno;
    errno = error;
    const char *text = al_errno_text();
    errno = saved;
    return text;
}

// The last system error beside errno. Linux has only errno; the emulation layer that keeps a
// separate last error will report it here.
int last_system_error() {
    return 0;
}
const char *last_system_error_text(int) {
    return "";
}

// Hands the text mode to the text layer.
void store_text_mode(int mode) {
    al_get_text_services()->store_text_mode(mode);
}

// Loads the message texts once: the text file of the language takes over the defaults.
void load_message_texts_once() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    al_msgtext_install();
    al_text_language(al_res_language);
}

void flush_log_file(int);

// Registers the logger's exit handler with the crash handling, once.
void register_exit_handler_once() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    al_atexit(flush_log_file);
}

// Whether the environment asks for event-log mode (USE_LOGFILE beginning with '0').
bool event_log_requested() {
    const char *value = std::getenv("USE_LOGFILE");
    return value != nullptr && value[0] == '0';
}

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------

int g_mask = 0;
int g_block_flags = 0;
int g_state = 0;    // 0 normal, 1 switched off, -1 forced on
int g_busy = 0;     // a message or block is being written
int g_dropped = 0;  // nested blocks being ignored
bool g_block_open = false;
bool g_public_block = false;  // a block opened by log_message_start is in progress
bool g_block_locked = false;
bool g_event_log_mode = false;  // blocks go to the event log instead of the log file
// The log file was asked for but could not be opened: messages meant for it alone go to standard
// error when the mask has it.
bool g_file_unopened = false;
unsigned long g_message_count = 0;

std::string g_log_name;
std::string g_second_name;
al_stream *g_log_file = nullptr;
bool g_raw = false;  // a crash block: written with write(2), nothing allocated or converted
pid_t g_log_pid = 0;
const char *g_progname_ptr = "UNKNOWN";
bool g_line_start = true;

al_log_hook g_hook = nullptr;
al_log_extra_fn g_extra = nullptr;
al_log_notify_fn g_before = nullptr;
al_log_notify_fn g_after = nullptr;
al_debug_fn g_debug_fn = nullptr;

int g_settings[kSettings];
int g_level_settings[kSettings];

int g_stderr_saved = -1;

// A fatal stop's reason is being logged (log_fatal_mesg): a stop raised meanwhile is written
// straight to standard error.
bool g_stopping = false;
// The reason of the stop being logged, formatted but not converted, until it has reached a reader;
// null once it has.
const char *g_stop_pending = nullptr;

// ---------------------------------------------------------------------------------------------
// Formatting
// ---------------------------------------------------------------------------------------------

// Flips '%' and the stand-in byte inside 4-byte TSS characters (from -> to).
void swap_in_tss_chars(char *text, char from, char to) {
    for (size_t i = 0; text[i] != '\0';) {
        if (static_cast<unsigned char>(text[i]) != kTssLead) {
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k < 4 && text[i + k] != '\0'; ++k)
            if (text[i + k] == from) text[i + k] = to;
        i += k;
    }
}

// The longest prefix of `text` not longer than `limit` bytes that does not end inside a TSS
// character.
size_t tss_safe_cut(const char *text, size_t limit) {
    size_t i = 0;
    while (i < limit && text[i] != '\0') {
        size_t step = static_cast<unsigned char>(text[i]) == kTssLead ? 4 : 1;
        if (i + step > limit) break;
        i += step;
    }
    return i;
}

constexpr size_t kMarkLength = sizeof(LOG_TRUNCATION_MARK) - 1;

// Ends a text that was cut to fit `size` bytes with the truncation mark, cutting further (at a
// character boundary) to make room for it. A buffer too small for the mark keeps the plain cut.
void mark_cut(char *text, size_t size) {
    if (size <= kMarkLength) return;
    const size_t cut = tss_safe_cut(text, size - 1 - kMarkLength);
    std::memcpy(text + cut, LOG_TRUNCATION_MARK, kMarkLength + 1);
}

// vsnprintf into `out` (size bytes, size > 0); a text that does not fit ends with the mark.
void format_cut(char *out, size_t size, const char *format, va_list ap) {
    const int n = std::vsnprintf(out, size, format, ap);
    if (n < 0)
        out[0] = '\0';
    else if (static_cast<size_t>(n) >= size)
        mark_cut(out, size);
}

// Drops a conversion that a cut of the format left unfinished, so that what remains is a whole
// format.
void drop_unfinished_conversion(char *format) {
    for (size_t i = 0; format[i] != '\0';) {
        if (format[i] != '%') {
            ++i;
            continue;
        }
        if (format[i + 1] == '%') {
            i += 2;
            continue;
        }
        size_t j = i + 1;
        while (format[j] != '\0' && std::strchr("#0- +'I123456789.*$hlLqjzt", format[j]) != nullptr)
            ++j;
        if (format[j] == '\0') {
            format[i] = '\0';
            return;
        }
        i = j + 1;
    }
}

locale_t c_locale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// Formats into `out` (size bytes) under the "C" character-type locale, with '%' inside TSS
// characters taken as text. A result that does not fit is cut at a character boundary and ends
// with the truncation mark. Allocates nothing, so that it works when memory is exhausted.
void format_message(char *out, size_t size, const char *format, va_list ap) {
    out[0] = '\0';
    if (format == nullptr) return;
    const char *fmt = format;
    if (std::strchr(format, static_cast<char>(kTssLead)) != nullptr) {
        // The '%' bytes inside TSS characters are hidden in a copy of the format (at most a
        // message's size of it).
        static char copy[LOG_MESSAGE_MAX];
        size_t n = std::strlen(format);
        if (n >= sizeof copy) n = tss_safe_cut(format, sizeof copy - 1);
        std::memcpy(copy, format, n);
        copy[n] = '\0';
        swap_in_tss_chars(copy, '%', kPercentStandIn);
        drop_unfinished_conversion(copy);
        fmt = copy;
    }
    locale_t loc = c_locale();
    locale_t old = loc != static_cast<locale_t>(0) ? uselocale(loc) : static_cast<locale_t>(0);
    format_cut(out, size, fmt, ap);
    if (old != static_cast<locale_t>(0)) uselocale(old);
    swap_in_tss_chars(out, kPercentStandIn, '%');
}

// Quotes a text for a POSIX shell: nothing inside single quotes is special except the quote.
std::string shell_quote(const char *text) {
    std::string q = "'";
    for (const char *p = text != nullptr ? text : ""; *p; ++p) {
        if (*p == '\'')
            q += "'\\''";
        else
            q += *p;
    }
    q += "'";
    return q;
}

// ---------------------------------------------------------------------------------------------
// The log file: lock, line writer, blocks
// ---------------------------------------------------------------------------------------------

// Opens the log file for appending, creating it readable and writable by everyone (the
// file-creation mask is 0 during the open) and keeping it from child processes. A failure to open
// is not logged. Null when it cannot be opened.
al_stream *log_file_open(const std::string &path) {
    const std::string name = "{nolog}" + path;
    const mode_t old = umask(0);
    al_stream *s = sopen(name.c_str(), "at+", -1);
    umask(old);
    if (s != nullptr) fd_make_not_inheritable(sfileno(s));
    return s;
}

void log_file_close() {
    if (g_log_file != nullptr) sclose(g_log_file);
    g_log_file = nullptr;
}

// Writes `length` bytes to the descriptor with write(2), as many calls as it takes; stops at the
// first failure.
void write_fd(int fd, const char *data, size_t length) {
    while (length > 0) {
        const ssize_t w = write(fd, data, length);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        data += w;
        length -= static_cast<size_t>(w);
    }
}

// Puts bytes into the log file's buffer (a crash block: straight into the file).
void log_file_put(const char *data, size_t length) {
    if (!g_raw) {
        swrite(g_log_file, data, static_cast<long>(length));
        return;
    }
    write_fd(sfileno(g_log_file), data, length);
}

// Flushes the log file and commits it to disk.
void log_file_commit() {
    if (!g_raw) sflush(g_log_file);
    fdatasync(sfileno(g_log_file));
}

// The logger's exit handler: whatever the log file holds unwritten reaches the disk.
void flush_log_file(int) {
    if (g_log_file != nullptr && g_log_pid == getpid()) log_file_commit();
}

// After a fork the child shares the parent's open file description, and with it the file lock;
// the child opens the file afresh so that its blocks are locked against the parent's.
void reopen_after_fork() {
    if (g_log_file == nullptr || g_log_pid == getpid()) return;
    log_file_close();
    g_log_file = log_file_open(g_log_name);
    g_log_pid = getpid();
}

bool set_file_lock(int type) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = static_cast<short>(type == kLockTypeUnlock ? F_UNLCK : F_WRLCK);
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // the whole file, however far it grows
    return fcntl(sfileno(g_log_file), F_OFD_SETLK, &fl) == 0;
}

void report_lock_problem(int type) {
    const int error = errno;
    std::fprintf(stderr, "\a\rlock problem; lock type %d errno %d: ", type, error);
    errno = error;
    std::perror("lock_handling");
    std::fprintf(stderr, "WARNING: log file may be in disarray\n");
    std::fflush(stderr);
}

// Locks (type 2) or unlocks (type 0) the whole log file. A busy lock is tried for 5 attempts of
// one second each, polled in short steps so that a lock released early is taken at once; after
// that the block is written without the lock. Other failures are reported on standard error.
// True when the lock is held.
bool lock_handling(int type) {
    if (type == kLockTypeUnlock) {
        if (!set_file_lock(type)) report_lock_problem(type);
        return false;
    }
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        int waited = 0;
        int step = 1;
        while (true) {
            if (set_file_lock(type)) return true;
            if (errno != EACCES && errno != EAGAIN) {
                report_lock_problem(type);
                return false;
            }
            if (waited >= kLockAttemptMs) break;
            const int pause = step < kLockAttemptMs - waited ? step : kLockAttemptMs - waited;
            al_sleep_ms(pause);
            waited += pause;
            if (step < 32) step *= 2;
        }
    }
    return false;
}

char block_letter(int flags) {
    if (flags & LOG_WARNING) return 'W';
    if (flags & LOG_INFO) return 'I';
    return 'E';
}

const char *block_kind(int flags) {
    if (flags & LOG_WARNING) return "Warning";
    if (flags & LOG_INFO) return "Information";
    return "Error";
}

// The line prefix into `prefix` of `size` bytes.
void line_prefix(char *prefix, size_t size) {
    // The local time and its offset both come from the library's own zone rules; a crash block
    // may not read them (they may need loading), so it takes the offset seen last.
    static long last_gmtoff = 0;
    struct tm *now = nullptr;
    if (g_raw) {
        now = al_getdate_at(al_current_seconds() + last_gmtoff, 1);
        if (now != nullptr) now->tm_gmtoff = last_gmtoff;
    } else {
        now = al_getdate();
        if (now != nullptr) last_gmtoff = now->tm_gmtoff;
    }
    if (now == nullptr) {
        std::snprintf(prefix, size, ":%c:%s: ", block_letter(g_block_flags), al_vorn_user_name());
        return;
    }
    const int offset = static_cast<int>(now->tm_gmtoff / 60);
    const int magnitude = offset < 0 ? -offset : offset;
    // The sign is written apart from the hours so that an offset of less than an hour west of
    // UTC still shows as negative.
    std::snprintf(
        prefix, size, "%04d-%02d-%02d[%02d:%02d:%02d(UTC%c%02d:%02d)]:%c:%s: ", now->tm_year + 1900,
        now->tm_mon, now->tm_mday, now->tm_hour, now->tm_min, now->tm_sec, offset < 0 ? '-' : '+',
        magnitude / 60, magnitude % 60, block_letter(g_block_flags), al_vorn_user_name());
}

// Writes text of the current block, cut at line feeds; every line begins with the prefix.
void line_write(const char *text) {
    if (g_event_log_mode) {
        if (g_block_open && text != nullptr && *text != '\0') al_evlog_block_text(text);
        return;
    }
    if (!(g_block_flags & LOG_TO_FILE) || g_log_file == nullptr || text == nullptr || *text == '\0')
        return;
    char prefix[160];
    prefix[0] = '\0';
    for (const char *p = text; *p;) {
        if (g_line_start) {
            if (prefix[0] == '\0') line_prefix(prefix, sizeof prefix);
            log_file_put(prefix, std::strlen(prefix));
            g_line_start = false;
        }
        const char *nl = std::strchr(p, '\n');
        const size_t n = nl != nullptr ? static_cast<size_t>(nl - p) + 1 : std::strlen(p);
        log_file_put(p, n);
        if (nl != nullptr) g_line_start = true;
        p += n;
    }
    // Every call reaches the file at once.
    if (!g_raw) sflush(g_log_file);
}

void line_writef(const char *format, ...) ZDB_PRINTF(1, 2);
// Writes a formatted header or banner line; one that is too long is cut with the mark and still
// ends its line.
void line_writef(const char *format, ...) {
    static char text[LOG_MESSAGE_MAX];
    va_list ap;
    va_start(ap, format);
    format_cut(text, sizeof text - 1, format, ap);  // room for the line feed of a cut line
    va_end(ap);
    const size_t n = std::strlen(text);
    const size_t f = std::strlen(format);
    if (f > 0 && format[f - 1] == '\n' && (n == 0 || text[n - 1] != '\n')) {
        text[n] = '\n';
        text[n + 1] = '\0';
    }
    line_write(text);
}

// Opens a block with effective flags `flags`: locks the log file and writes the header lines.
// `error` is the errno of the message.
void block_start(const char *keyword, int flags, const char *source, int line, int error) {
    g_block_flags = flags;
    g_block_open = false;
    g_block_locked = false;
    if (g_event_log_mode) {
        if (flags & LOG_TO_FILE) g_block_open = al_evlog_block_start(keyword, source, line, error);
        return;
    }
    if (!(flags & (LOG_TO_FILE | LOG_TO_SECOND))) return;
    if (!g_raw) reopen_after_fork();
    if ((flags & LOG_TO_FILE) && g_log_file == nullptr) return;
    if (flags & LOG_TO_SECOND) return;  // the second file is never open
    g_block_open = true;
    g_block_locked = lock_handling(kLockTypeExclusive);

    line_writef("\n******* S T A R T of %s message *******\n", block_kind(flags));
    line_writef("Log message called from %s: #%d keyword: %s\n", source ? source : "", line,
                keyword ? keyword : "");
    line_writef("Pid %d Pset %s\n", static_cast<int>(getpid()), al_get_process_id());
    line_writef("user_type %c language %c user_name %s tty %ss\n", al_res_usertype, al_res_language,
                al_vorn_user_name(), al_terminal_name());
    if (al_res_use_extra_logging != 0 && g_extra != nullptr && !g_raw) {
        static char extra[LOG_MESSAGE_MAX];
        extra[0] = '\0';
        try {
            g_extra(extra, static_cast<int>(sizeof extra));
        } catch (...) {
            extra[0] = '\0';  // the details are lost, the block goes on
        }
        extra[sizeof extra - 1] = '\0';
        if (extra[0] != '\0') {
            line_write(extra);
            if (!g_line_start) line_write("\n");
        }
    }
    const char *ztext = zdb_error_text(zdb_errno);
    line_writef("Errno %d%s%s%s zdb_errno %d%s%s%s\n", error, error ? " (" : "",
                error ? errno_text(error) : "", error ? ")" : "", zdb_errno, ztext[0] ? " (" : "",
                ztext, ztext[0] ? ")" : "");
    const int last = last_system_error();
    line_writef("Windows error %d (%s)\n", last, last_system_error_text(last));
}

void block_end() {
    if (g_block_open && g_event_log_mode) {
        g_block_open = false;
        al_evlog_block_end(g_block_flags);
    } else if (g_block_open) {
        if (g_state != 1)
            line_writef("\n******* E N D of %s message *******\n", block_kind(g_block_flags));
        if (g_block_flags & LOG_TO_FILE) {
            log_file_commit();
            if (g_block_locked) lock_handling(kLockTypeUnlock);
        }
    }
    g_block_open = false;
    g_block_locked = false;
    g_block_flags = g_mask;
}

// Closes the block in progress, if any, whatever happens: a block whose closing lines cannot be
// written still gives up the file's lock.
void close_block_quietly() noexcept {
    try {
        block_end();
    } catch (...) {
        if (g_block_open && g_block_locked) lock_handling(kLockTypeUnlock);
        g_block_open = false;
        g_block_locked = false;
        g_block_flags = g_mask;
    }
}

// Runs a caller's function (hook, notification, error-hook command) so that its failure, out of
// memory included, costs only its own part of the message.
template <typename Call>
void call_quietly(Call call) noexcept {
    try {
        call();
    } catch (...) {
    }
}

// Marks the logger busy for the life of one message and, on every way out of it (a thrown
// exception included), closes a block left open, drops the mark and puts errno back.
class MessageInProgress {
  public:
    explicit MessageInProgress(int saved_errno) : saved_(saved_errno) { ++g_busy; }
    ~MessageInProgress() {
        close_block_quietly();
        --g_busy;
        errno = saved_;
    }
    MessageInProgress(const MessageInProgress &) = delete;
    MessageInProgress &operator=(const MessageInProgress &) = delete;

  private:
    int saved_;
};

int effective_flags(int flags) {
    const int dest = flags & ~LOG_KIND_BITS;
    int eff = (dest != 0 ? dest & g_mask : g_mask) | (flags & LOG_KIND_BITS);
    // A message for the log file alone is not lost when the file could not be opened and the
    // caller asked for standard error too.
    if (g_file_unopened && (g_mask & LOG_TO_STDERR) && (dest & LOG_TO_FILE) &&
        !(eff & (LOG_TO_STDERR | LOG_TO_STDOUT)))
        eff |= LOG_TO_STDERR;
    return eff;
}

// Whether a message of effective flags `eff` reaches a place where someone reads it: a standard
// stream, or the log file (the event log in event-log mode) when it is open.
bool reaches_a_reader(int eff) {
    if (eff & (LOG_TO_STDERR | LOG_TO_STDOUT)) return true;
    return (eff & LOG_TO_FILE) && (g_event_log_mode || g_log_file != nullptr);
}

void write_std(FILE *stream, const char *text, int flags, int error) {
    std::fprintf(stream, "%s: %s", g_progname_ptr, text);
    if ((flags & LOG_ERRNO) && error != 0)
        std::fprintf(stream, " - error %d (%s)\n", error, errno_text(error));
    else
        std::fputc('\n', stream);
    std::fflush(stream);
}

void run_error_hook(const char *command, const char *source, int line, const char *keyword,
                    int error, const char *text) {
    std::string cmd = command;
    cmd += " " + shell_quote(g_progname_ptr);
    cmd += " " + shell_quote(source);
    cmd += " " + std::to_string(line);
    cmd += " " + shell_quote(keyword);
    cmd += " " + shell_quote(al_vorn_user_name());
    cmd += " 0 " + std::to_string(getpid());
    cmd += " " + shell_quote(al_get_process_id());
    cmd += " " + std::to_string(error);
    cmd += " " + std::to_string(zdb_errno);
    cmd += " " + shell_quote(text);
    std::fflush(nullptr);
    (void)std::system(cmd.c_str());
}

// The body of Log_mesg, run while the logger is marked busy: formats the message and hands it to
// every destination of the effective flags. `error` is the caller's errno.
void write_message(const char *source, int line, const char *keyword, int flags, const char *format,
                   va_list ap, int error) {
    if (g_before != nullptr) call_quietly([] { g_before(); });
    ++g_message_count;
    const int eff = effective_flags(flags);

    static char message[LOG_MESSAGE_MAX];
    static char output[LOG_MESSAGE_MAX];
    format_message(message, sizeof message, format, ap);
    const size_t len = std::strlen(message);
    if (len > 0 && message[len - 1] == '\n') message[len - 1] = '\0';
    al_get_text_services()->log_text(message, output, static_cast<int>(sizeof output));

    const char *hook_command = al_res_log_errorhook;
    if (hook_command != nullptr && *hook_command != '\0')
        call_quietly([&] { run_error_hook(hook_command, source, line, keyword, error, output); });
    if ((eff & LOG_HOOK) && g_hook != nullptr) call_quietly([] { g_hook(message); });
    if (eff & LOG_TO_STDERR) write_std(stderr, output, eff, error);
    if (eff & LOG_TO_STDOUT) write_std(stdout, output, eff, error);
    if (!g_event_log_mode && (eff & (LOG_TO_FILE | LOG_TO_SECOND))) {
        block_start(keyword, eff, source, line, error);
        line_write("Log_mesg: ");
        line_write(output);
        block_end();
    } else if (g_event_log_mode && (eff & LOG_TO_FILE)) {
        block_start(keyword, eff, source, line, error);
        line_write(output);
        block_end();
    }
    g_block_flags = g_mask;
}

// Log_mesg with its arguments in `ap`. `written`, when not null, is called once the message has
// been handed to its destinations, before the after-function.
void log_mesg_v(const char *source, int line, const char *keyword, int flags, const char *format,
                va_list ap, void (*written)() = nullptr) {
    const int saved = errno;
    if (g_busy > 0 || g_state == 1) return;
    {
        MessageInProgress in_progress(saved);
        try {
            write_message(source, line, keyword, flags, format, ap, saved);
        } catch (...) {
            // Whatever was not written yet of this message is lost; the logger itself goes on.
        }
    }
    if (written != nullptr) written();
    if (g_after != nullptr) call_quietly([] { g_after(); });
    errno = saved;
}

// Writes "<program>: <text>\n" to standard error with write(2): nothing allocated, converted or
// buffered.
void write_bare(const char *text) {
    write_fd(STDERR_FILENO, g_progname_ptr, std::strlen(g_progname_ptr));
    write_fd(STDERR_FILENO, ": ", 2);
    write_fd(STDERR_FILENO, text, std::strlen(text));
    write_fd(STDERR_FILENO, "\n", 1);
}

// Formats into `out` (size bytes) as format_message does and drops a trailing line feed.
void format_reason(char *out, size_t size, const char *format, va_list ap) {
    format_message(out, size, format, ap);
    const size_t len = std::strlen(out);
    if (len > 0 && out[len - 1] == '\n') out[len - 1] = '\0';
}

// The reason of the stop being logged has reached a reader.
void stop_reason_read() {
    g_stop_pending = nullptr;
}

// A fatal stop raised while another's reason is being logged: the reason in progress, when it has
// reached no reader yet, then this one, each written bare; nothing else of the logger runs.
void log_fatal_bare(const char *format, va_list ap) {
    char text[LOG_MESSAGE_MAX];
    format_reason(text, sizeof text, format, ap);
    if (g_stop_pending != nullptr) write_bare(g_stop_pending);
    g_stop_pending = nullptr;
    write_bare(text);
}

}  // namespace

extern "C" {

void Log_mesg(const char *source, int line, const char *keyword, int flags, const char *format,
              ...) {
    va_list ap;
    va_start(ap, format);
    log_mesg_v(source, line, keyword, flags, format, ap);
    va_end(ap);
}

void log_fatal_mesg(const char *source, int line, const char *keyword, int flags,
                    const char *format, ...) {
    const int saved = errno;
    va_list ap;
    va_start(ap, format);
    if (g_stopping) {
        log_fatal_bare(format, ap);
        va_end(ap);
        errno = saved;
        return;
    }
    g_stopping = true;
    const bool read = g_busy == 0 && g_state != 1 && reaches_a_reader(effective_flags(flags));
    static char message[LOG_MESSAGE_MAX];
    static char output[LOG_MESSAGE_MAX];
    va_list again;
    va_copy(again, ap);
    format_reason(message, sizeof message, format, again);
    va_end(again);
    g_stop_pending = message;
    log_mesg_v(source, line, keyword, flags, format, ap, read ? stop_reason_read : nullptr);
    va_end(ap);
    if (g_stop_pending != nullptr) {
        try {
            al_get_text_services()->log_text(message, output, static_cast<int>(sizeof output));
        } catch (...) {
            std::snprintf(output, sizeof output, "%s", message);  // the bytes as they are
        }
        if (g_stop_pending != nullptr) write_std(stderr, output, flags, saved);
    }
    g_stop_pending = nullptr;
    g_stopping = false;
    errno = saved;
}

void log_message_start(const char *keyword, int flags, const char *source, int line) {
    const int saved = errno;
    if (g_busy > 0 || g_state == 1) {
        ++g_dropped;
        return;
    }
    ++g_busy;
    g_public_block = true;
    try {
        block_start(keyword, effective_flags(flags), source, line, saved);
    } catch (...) {
        // The block holds what was written; log_message_end closes it.
    }
    errno = saved;
}

void log_message_text(const char *format, ...) {
    if (g_dropped > 0 || !g_public_block || !g_block_open) return;
    const int saved = errno;
    static char message[LOG_MESSAGE_MAX];
    static char output[LOG_MESSAGE_MAX];
    va_list ap;
    va_start(ap, format);
    try {
        format_message(message, sizeof message, format, ap);
        al_get_text_services()->log_text(message, output, static_cast<int>(sizeof output));
        line_write(output);
    } catch (...) {
        // This text is lost; the block goes on.
    }
    va_end(ap);
    errno = saved;
}

int log_crash_block_start(const char *keyword, const char *source, int line) {
    const int flags = effective_flags(0);
    if (g_busy > 0 || g_event_log_mode || g_log_file == nullptr || !(flags & LOG_TO_FILE) ||
        (flags & LOG_TO_SECOND))
        return 0;
    ++g_busy;
    g_raw = true;
    block_start(keyword, flags, source, line, 0);
    if (!g_block_open) {
        g_raw = false;
        --g_busy;
        return 0;
    }
    return 1;
}

void log_crash_block_text(const char *text) {
    if (g_raw && g_block_open) line_write(text);
}

void log_crash_block_end(void) {
    if (!g_raw) return;
    block_end();
    g_raw = false;
    --g_busy;
}

void log_message_end(void) {
    if (g_dropped > 0) {
        --g_dropped;
        return;
    }
    if (!g_public_block) return;
    const int saved = errno;
    close_block_quietly();
    g_public_block = false;
    --g_busy;
    errno = saved;
}

int al_log_in_progress(void) {
    return g_busy > 0 ? 1 : 0;
}

void log_set_progname(const char *program, int mask, int rebuild, int text_mode) {
    const int saved = errno;
    g_mask = mask;
    g_event_log_mode = event_log_requested();
    if (g_event_log_mode) {
        al_init(program);
        const char *name = al_get_progname();
        g_progname_ptr = name[0] != '\0' ? name : "UNKNOWN";
        load_message_texts_once();
    } else {
        al_init(program);
        const char *name = al_get_progname();
        g_progname_ptr = name[0] != '\0' ? name : "UNKNOWN";
        load_message_texts_once();
        register_exit_handler_once();

        std::string dir;
        const char *log_dir = std::getenv("KHU_LOG");
        if (log_dir != nullptr && *log_dir != '\0')
            dir = log_dir;
        else
            dir = std::string(get_khu()) + "/log";
        std::string old_name = g_log_name;
        if (g_log_name.empty() || rebuild) {
            g_log_name = dir + "/" + g_progname_ptr + ".log";
            g_second_name = dir + "/" + g_progname_ptr + ".olg";
        }
        if (g_mask & LOG_TO_FILE) {
            if (g_log_file != nullptr && (g_log_name != old_name || g_log_pid != getpid()))
                log_file_close();
            int open_error = 0;
            if (g_log_file == nullptr) {
                errno = 0;
                g_log_file = log_file_open(g_log_name);
                open_error = errno;
                g_log_pid = getpid();
                g_line_start = true;
            }
            g_file_unopened = g_log_file == nullptr;
            if (g_log_file == nullptr) {
                g_mask &= ~LOG_TO_FILE;
                if (g_mask & LOG_TO_STDERR) {
                    const std::string text =
                        "Log file " + g_log_name + " cannot be opened (" +
                        (open_error != 0 ? std::strerror(open_error) : "unknown error") +
                        "); its messages go to standard error";
                    write_std(stderr, text.c_str(), 0, 0);
                }
            }
        } else {
            g_file_unopened = false;
        }
        g_mask &= ~LOG_TO_SECOND;
    }
    g_block_flags = g_mask;
    // The resources the logger itself reads (log_errorhook, use_extra_logging, debug_level,
    // enable_all_logs ...) come from the default resource files; a program without a name has
    // none to load.
    if (al_get_progname()[0] != '\0') al_load_default_resources();
    // Who is working. Only a program that gives no text mode must have an application user.
    const int complain = text_mode == 0 ? 1 : 0;
    initOSUserName(complain);
    const bool have_user = initVornUserName(complain) != 0;
    if (text_mode != 0) store_text_mode(text_mode);
    if (text_mode == 0 && !have_user) {
        log_fatal_mesg("al_log", __LINE__, "log_set_progname", 0,
                       "Could not find Vorn user name; exiting.");
        std::exit(1);
    }
    errno = saved;
}

void log_set_log_hook(al_log_hook hook) {
    g_hook = hook;
    if (hook != nullptr)
        g_mask |= LOG_HOOK;
    else
        g_mask &= ~LOG_HOOK;
}

void al_log_set_hook_only(al_log_hook hook) {
    g_hook = hook;
}

int al_log_set_mask(int mask) {
    const int old = g_mask;
    g_mask = mask;
    return old;
}

int al_log_get_mask(void) {
    return g_mask;
}

int al_log_event_mode(void) {
    return g_event_log_mode ? 1 : 0;
}

int al_log_state(void) {
    return g_state;
}

void al_log_set_state(int state) {
    g_state = state < 0 ? -1 : state > 0 ? 1 : 0;
}

void log_enable(void) {
    if (g_state != -1) g_state = 0;
}

void log_disable(void) {
    if (g_state != -1) g_state = 1;
}

void al_log_force_on(void) {
    g_state = -1;
}

int al_log_is_enabled(void) {
    return g_state != 1 ? 1 : 0;
}

void al_log_set_extra_details(al_log_extra_fn fn) {
    g_extra = fn;
}

void al_log_set_notify(al_log_notify_fn before, al_log_notify_fn after) {
    g_before = before;
    g_after = after;
}

const char *al_log_progname(void) {
    return g_progname_ptr;
}
const char *al_log_process_id(void) {
    return al_get_process_id();
}
const char *al_log_file_name(void) {
    return g_log_name.c_str();
}
const char *al_log_separator(void) {
    return "-+-+-";
}

int al_log_setting(int index) {
    return index >= 0 && index < kSettings ? g_settings[index] : 0;
}

void al_log_set_setting(int index, int value) {
    if (index >= 0 && index < kSettings) g_settings[index] = value;
}

int al_log_level_setting(int index) {
    return index >= 0 && index < kSettings ? g_level_settings[index] : 0;
}

void al_log_set_level_setting(int index, int value) {
    if (index >= 0 && index < kSettings) g_level_settings[index] = value < 0 ? -1 : value;
}

void al_debug_output(const char *format, ...) {
    char text[128];
    va_list ap;
    va_start(ap, format);
    format_cut(text, sizeof text, format, ap);
    va_end(ap);
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void al_debug(unsigned class_bits, const char *format, ...) {
    const unsigned level = static_cast<unsigned>(al_debug_level);
    if ((level & class_bits) != class_bits || format == nullptr) return;
    const int saved = errno;
    char text[2048];
    va_list ap;
    va_start(ap, format);
    format_cut(text, sizeof text, format, ap);
    va_end(ap);
    if (g_debug_fn != nullptr)
        g_debug_fn(text);
    else
        std::fprintf(stderr, "%s", text);
    errno = saved;
}

void al_set_debug_callback(al_debug_fn fn) {
    g_debug_fn = fn;
}

int redirect_stderr_for_trace(const char *path, const char *mode) {
    std::fflush(stderr);
    if (path == nullptr) {
        if (g_stderr_saved >= 0) {
            dup2(g_stderr_saved, STDERR_FILENO);
            close(g_stderr_saved);
            g_stderr_saved = -1;
        }
        return 0;
    }
    FILE *f = std::fopen(path, mode != nullptr && *mode != '\0' ? mode : "w");
    if (f == nullptr) return errno;
    if (g_stderr_saved < 0) g_stderr_saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    dup2(fileno(f), STDERR_FILENO);  // stderr itself stays unbuffered
    std::fclose(f);
    return 0;
}
}
