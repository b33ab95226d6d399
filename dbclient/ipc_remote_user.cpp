// The remote-user file: per host, how this installation's user logs in on that host (method,
// port, remote root, user, domain, scrambled password). One file per user of the installation;
// its text is cached and read again when its modification time changes.
#include <sys/stat.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dbclient/ipc_conn.h"
#include "dbclient/ipc_text.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_resource.h"
#include "platform/al_scramble.h"
#include "platform/al_user.h"
#include "zdb_khu.h"

namespace {

// Finds how the current user logs in on a given host by searching that user's text file.
// remote_user_lookup picks the path and stats it, refresh_cache loads the text when needed, and
// walk_lines hands over one line at a time to the take function, which compares the host and
// passes a match to take_line. A matching line that is malformed is logged and the search goes on,
// so the first well-formed match wins. The cache is shared by all look-ups, without a lock, and
// lasts until remote_user_forget.
constexpr int kLineSize = 768;   // longest line kept, with the terminator
constexpr int kWordVector = 32;  // at most 31 words and the vector's end
// A three-word line's last word is read as a scrambled password only at exactly this length.
constexpr int kPasswordField = 32;

// After a successful read, text, path and mtime_ns describe the same file; -1 as the time makes
// the next look-up read again. The block grows as needed and is not shrunk.
struct Cache {
    char *text = nullptr;  // the file's text, NUL-terminated
    int32_t capacity = 0;  // bytes allocated for it
    char path[512] = {};
    int64_t mtime_ns = -1;
};
Cache g_cache;

using ipc_text::copy_text;

int login_method(const char *method) {
    if (strcasecmp(method, "VORN") == 0) return 1;
    if (strcasecmp(method, "SSPI") == 0) return 2;
    if (strcasecmp(method, "UNILOG") == 0) return 3;
    return 0;
}

// Reads the file into the cache unless the cached text is that of the same file and time. 0, or
// -1 after logging when the file cannot be opened or read.
int refresh_cache(const char *path, const struct stat &st) {
    // Nanoseconds tell apart two changes within one second: 5 s and 7 ns give 5000000007. The cast
    // makes the product 64-bit.
    const int64_t mtime_ns =
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (g_cache.text != nullptr && g_cache.mtime_ns == mtime_ns &&
        std::strcmp(g_cache.path, path) == 0)
        return 0;
    al_stream *s = sopen(path, "r", -1);
    // The 16 MiB limit keeps size + 1 within the 32-bit count below; a larger file is logged as
    // EFBIG.
    if (s == nullptr || st.st_size > 16 * 1024 * 1024) {
        const int error = s == nullptr ? errno : EFBIG;
        if (s != nullptr) sclose(s);
        Log_mesg("ipc_ruser", __LINE__, "remote info", 0, "Error %d: cannot open '%s'.\n", error,
                 path);
        return -1;
    }
    const auto size = static_cast<int32_t>(st.st_size);
    // One byte more than the file, for the terminator: 100 bytes need a block of 101.
    if (size + 1 > g_cache.capacity) {
        auto *block = static_cast<char *>(al_realloc(g_cache.text, size + 1));
        if (block == nullptr) {
            sclose(s);
            Log_mesg("ipc_ruser", __LINE__, "remote info", 0, "Error %d: cannot open '%s'.\n",
                     ENOMEM, path);
            return -1;
        }
        g_cache.text = block;
        g_cache.capacity = size + 1;
    }
    const long got = sread(s, size, g_cache.text);
    const bool failed = got < 0 || serror(s);
    const int error = errno;
    sclose(s);
    if (failed) {
        // Nothing of a file that could not be read is kept: the next look-up reads it again.
        g_cache.text[0] = '\0';
        g_cache.mtime_ns = -1;
        Log_mesg("ipc_ruser", __LINE__, "remote info", 0, "Error %d: cannot open '%s'.\n", error,
                 path);
        return -1;
    }
    // The file may have shrunk since the stat, so the terminator follows the bytes that arrived,
    // not the expected size.
    g_cache.text[got] = '\0';
    g_cache.mtime_ns = mtime_ns;
    copy_text(g_cache.path, sizeof g_cache.path, path);
    return 0;
}

enum class LineResult { kFound, kNext };

void log_unexpected_count(const char *file, int line, const char *tag, int count) {
    Log_mesg("ipc_ruser", __LINE__, "remote info", 0,
             "File %s, line %d, tag \"%s\" - Unexpected number of entries (%d).\n", file, line, tag,
             count);
}

void log_too_long(const char *file, int line, const char *tag) {
    Log_mesg("ipc_ruser", __LINE__, "remote info", 0,
             "File %s, line %d, tag \"%.127s\" - Entry too long; line ignored.\n", file, line, tag);
}

// Fills the record from the words of a line whose host matched.
LineResult take_line(ipc_remote_user *r, char **words, int count, const char *file, int line) {
    const char *local_user = al_vorn_user_name();
    // Clears what an earlier rejected line for the same host left behind. The user starts as the
    // local one; the six-word form replaces it.
    std::memset(r, 0, sizeof *r);
    if (!copy_text(r->user, sizeof r->user, local_user) ||
        !copy_text(r->host_tag, sizeof r->host_tag, words[0])) {
        log_too_long(file, line, words[0]);
        return LineResult::kNext;
    }
    // Word 2: [method[:port]!]root
    char *second = words[1];
    // "VORN:3000!/opt/x" is cut into method VORN, port 3000 and root /opt/x; "/opt/x" alone leaves
    // the method 0 and the port empty. The colon is sought only left of the '!', so a colon in the
    // root is kept.
    char *bang = std::strchr(second, '!');
    const char *root = second;
    if (bang != nullptr) {
        *bang = '\0';
        root = bang + 1;
        char *colon = std::strchr(second, ':');
        if (colon != nullptr) {
            *colon = '\0';
            if (!copy_text(r->port, sizeof r->port, colon + 1)) {
                log_too_long(file, line, words[0]);
                return LineResult::kNext;
            }
        }
        r->login_method = login_method(second);
    }
    if (!copy_text(r->remote_root, sizeof r->remote_root, root)) {
        log_too_long(file, line, words[0]);
        return LineResult::kNext;
    }
    // The word count selects the form: 2 is host and root, 3 adds a password or a protocol, 4 adds
    // a domain user and a password, 6 adds a user, a password and two options. A break leads to
    // the count message below.
    switch (count) {
        case 2:
            if (r->login_method == 2) return LineResult::kFound;
            break;
        case 3:
            // Either word turns the line into SSPI on port 512, whatever method or port word 2
            // gave.
            if (strcasecmp(words[2], "NP") == 0 || std::strcmp(words[2], "*") == 0) {
                r->login_method = 2;
                std::strcpy(r->port, "512");
                Log_mesg("ipc_ruser", __LINE__, "remote info", LOG_WARNING, "File %s: %s%s%s", file,
                         "\nThe used protocol is Unified Logon. This protocol is obsolete\n",
                         "and is automatically converted to the SPPI protocol.\n",
                         "To avoid this warning, please change the protocol to SSPI.\n");
                return LineResult::kFound;
            }
            if (std::strlen(words[2]) != static_cast<size_t>(kPasswordField)) {
                Log_mesg("ipc_ruser", __LINE__, "remote info", 0,
                         "File %s, line %d: Unexpected protocol '%s'.\n", file, line, words[2]);
                return LineResult::kNext;
            }
            if (al_unscramble(words[2], r->password, sizeof r->password) < 0) break;
            return LineResult::kFound;
        case 4: {
            // With local user joe, the word DOM gives DOM\joe; DOM\ann already names its user and
            // is kept. The result goes to domain_user, and user stays the local name.
            const bool has_domain = std::strchr(words[2], '\\') != nullptr;
            const int n = has_domain
                              ? std::snprintf(r->domain_user, sizeof r->domain_user, "%s", words[2])
                              : std::snprintf(r->domain_user, sizeof r->domain_user, "%s\\%s",
                                              words[2], local_user);
            if (n < 0 || static_cast<size_t>(n) >= sizeof r->domain_user ||
                al_unscramble(words[3], r->password, sizeof r->password) < 0) {
                log_too_long(file, line, words[0]);
                return LineResult::kNext;
            }
            return LineResult::kFound;
        }
        case 6:
            if (!copy_text(r->user, sizeof r->user, words[2]) ||
                al_unscramble(words[3], r->password, sizeof r->password) < 0) {
                log_too_long(file, line, words[0]);
                return LineResult::kNext;
            }
            // For the local user's own name the options stay 0 from the memset, whatever the last
            // two words say.
            if (std::strcmp(words[2], local_user) != 0) {
                r->option1 = strcasecmp(words[4], "yes") == 0 ? 1 : 0;
                r->option2 = strcasecmp(words[5], "yes") == 0 ? 1 : 0;
            }
            return LineResult::kFound;
        default:
            break;
    }
    log_unexpected_count(file, line, words[0], count);
    return LineResult::kNext;
}

}  // namespace

extern "C" {

int remote_user_lookup(ipc_remote_user *r, const char *host) {
    if (r == nullptr || host == nullptr) return -1;
    char path[512];
    struct stat st;
    std::snprintf(path, sizeof path, "%s/lib/user/r/r%s", get_khu(), al_vorn_user_name());
    // The file in the r subdirectory takes precedence. st describes whichever path was found, and
    // refresh_cache relies on the two belonging together.
    if (stat(path, &st) != 0) {
        std::snprintf(path, sizeof path, "%s/lib/user/r%s", get_khu(), al_vorn_user_name());
        if (stat(path, &st) != 0) {
            Log_mesg("ipc_ruser", __LINE__, "remote info file", 0, "Error %d: cannot stat '%s'.\n",
                     errno, path);
            return -1;
        }
    }
    if (st.st_size == 0) {
        Log_mesg("ipc_ruser", __LINE__, "remote info file", 0, "Error: nothing in '%s'.\n", path);
        return -1;
    }
    if (refresh_cache(path, st) != 0) return -1;
    r->login_method = 0;
    r->port[0] = '\0';
    char line[kLineSize];
    auto take = [&](int line_number) {
        char *words[kWordVector];
        int count = 0;
        // Blank lines and lines for other hosts are passed over in silence. The count is tested
        // before words[0] is read, which is unset without a word.
        if (split_words(words, line, AL_SPLIT_SKIP_EMPTY | AL_SPLIT_QUOTES, kWordVector, &count) ==
                nullptr ||
            count < 1 || strcasecmp(words[0], host) != 0)
            return false;
        if (count < 2) {
            log_unexpected_count(path, line_number, words[0], count);
            return false;
        }
        return take_line(r, words, count, path, line_number) == LineResult::kFound;
    };
    auto too_long = [&](int line_number) {
        Log_mesg("ipc_ruser", __LINE__, "remote info", 0,
                 "File %s, line %d - Line longer than %d characters ignored.\n", path, line_number,
                 kLineSize - 1);
    };
    if (ipc_text::walk_lines(g_cache.text, line, sizeof line, take, too_long)) return 0;
    // A rejected line may have filled part of the record, so it is cleared. Failures before the
    // search leave the caller's record untouched.
    std::memset(r, 0, sizeof *r);
    Log_mesg("ipc_ruser", __LINE__, "ipc", 0,
             "Host '%s' not listed (or error in format line) in %s file.", host, path);
    return -1;
}

void remote_user_forget(void) {
    al_free(g_cache.text);
    g_cache = Cache{};
}

}  // extern "C"
