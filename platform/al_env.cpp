// Installation root, temporary directory, environment lookup with the registry fallback, the
// release number and the program path under the root.
#include "platform/al_env.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_registry.h"
#include "platform/al_stream.h"

namespace {

constexpr const char *kSource = "al_gtenv";
// Copies made with these flags can be handed to al_free, which the failure paths below do.
constexpr uint32_t kDefaultFreeable = AL_DEFAULT | AL_FREEABLE;

// Raw root: what set_khu was given, else $KHU taken on first use ("" when unset or refused).
char g_raw_root[KHU_ROOT_MAX + 1];
// Records that $KHU has been looked at, not that a root was found: after an unset or refused $KHU
// the raw root stays "" until set_khu gives one.
bool g_raw_loaded = false;

// Cached forms of the root and of the temporary directory. Replaced copies are not freed: callers
// keep these pointers, and a replaced root costs a few bytes once.
const char *g_root_slash = nullptr;
const char *g_root_native = nullptr;
// The slash and native forms are resolved separately, so finding one leaves the other unset.
// set_khu clears the root forms but not these two, so a temporary directory already found stays in
// use.
const char *g_tmp_slash = nullptr;
const char *g_tmp_native = nullptr;

// One registry answer, with its own copies of name and value. Entries are only ever appended, so a
// value returned by al_getenv stays valid.
struct RegistryEntry {
    char *name;
    char *value;
    RegistryEntry *next;
};
RegistryEntry *g_registry_cache = nullptr;

int g_release_number = 62;
char g_release_text[16];

// Stores a root candidate into the raw buffer; an over-long text is refused with a warning.
bool store_raw_root(const char *text, const char *who) {
    size_t len = std::strlen(text);
    // The buffer has one byte more than the limit, so a text of exactly KHU_ROOT_MAX characters
    // still fits with its terminator. A refused text leaves the former contents in place.
    if (len > KHU_ROOT_MAX) {
        Log_mesg(kSource, __LINE__, who, LOG_WARNING,
                 "installation root of %zu characters refused (at most %d allowed)", len,
                 KHU_ROOT_MAX);
        return false;
    }
    std::memcpy(g_raw_root, text, len + 1);
    return true;
}

const char *raw_root() {
    if (!g_raw_loaded) {
        g_raw_loaded = true;
        g_raw_root[0] = '\0';
        const char *env = std::getenv("KHU");
        if (env != nullptr) store_raw_root(env, "get_khu");
    }
    return g_raw_root;
}

// A freeable copy of the raw root in the requested form; null when memory runs out.
char *make_root_form(bool slashes) {
    char *copy = al_strdup(raw_root(), kDefaultFreeable, 0);
    if (copy == nullptr) return nullptr;
    if (slashes) al_backslash_to_slash(copy);
    size_t len = std::strlen(copy);
    // The length test keeps a root of "/" from becoming empty. One trailing slash is removed, so
    // that appending "/tmp" or "/bin/" does not double it.
    if (len > 1 && copy[len - 1] == '/') copy[len - 1] = '\0';
    return copy;
}

}  // namespace

extern "C" {

const char *get_khu(void) {
    // When the copy fails the cache stays null, so this call gives "" and the next one tries
    // again.
    if (g_root_slash == nullptr) g_root_slash = make_root_form(true);
    return g_root_slash != nullptr ? g_root_slash : "";
}

const char *get_khu_ex(int options) {
    if (options == KHU_RAW_FORM) return raw_root();
    if (options != KHU_NATIVE_FORM) return get_khu();
    if (g_root_native == nullptr) g_root_native = make_root_form(false);
    return g_root_native != nullptr ? g_root_native : "";
}

void set_khu(const char *text) {
    if (text == nullptr || *text == '\0') return;
    raw_root();  // a later first use must not read $KHU over the given root
    if (!store_raw_root(text, "set_khu")) return;
    // Reached only once the new text is stored, so a refused root leaves the old cached forms in
    // force. Null makes the next getter rebuild its form from the raw root.
    g_root_slash = nullptr;
    g_root_native = nullptr;
}

// Makes the directory the cached one for its form and returns that same cached pointer. A null
// warning_format skips the access check as well as the message; otherwise the format must take
// exactly one string, the directory.
const char *try_khu_tmp(const char *directory, int native, const char *warning_format) {
    if (directory == nullptr) return nullptr;
    char *copy = al_strdup(directory, kDefaultFreeable, 0);
    if (copy == nullptr) return nullptr;
    if (!native) al_backslash_to_slash(copy);
    if (warning_format != nullptr && stream_access(copy) != 0) {
        Log_mesg(kSource, __LINE__, "try_khu_tmp", LOG_TO_FILE | LOG_WARNING, warning_format, copy);
        al_free(copy);
        return nullptr;
    }
    if (native)
        g_tmp_native = copy;
    else
        g_tmp_slash = copy;
    return copy;
}

// The first candidate that passes try_khu_tmp is cached there and ends the search for later calls.
// If all of them fail the result is null and nothing is cached, so the next call searches again.
const char *get_khu_tmp(int options) {
    int native = options == KHU_NATIVE_FORM ? 1 : 0;
    const char *cached = native ? g_tmp_native : g_tmp_slash;
    if (cached != nullptr) return cached;

    const char *env = al_getenv("KHU_TMP", 0);
    if (env != nullptr && *env != '\0') {
        const char *dir =
            try_khu_tmp(env, native, "%s: not accessible/writable; defaulting to $KHU/tmp");
        if (dir != nullptr) return dir;
    }

    const char *root = native ? get_khu_ex(KHU_NATIVE_FORM) : get_khu();
    // Eight spare bytes cover "/tmp" and the terminator even for a root of KHU_ROOT_MAX
    // characters. With no root set the candidate is simply "/tmp".
    char candidate[KHU_ROOT_MAX + 8];
    std::snprintf(candidate, sizeof candidate, "%s/tmp", root);
    const char *dir =
        try_khu_tmp(candidate, native, "%s: not accessible/writable; defaulting to TEMP directory");
    if (dir != nullptr) return dir;

    // The system's temporary directory. Linux paths are case-sensitive, so it is taken as spelled.
    const char *system_tmp = std::getenv("TMPDIR");
    if (system_tmp == nullptr || *system_tmp == '\0') system_tmp = "/tmp";
    return try_khu_tmp(system_tmp, native, "%s: not accessible/writable");
}

// Follows the order of get_khu_tmp but works in the caller's buffer and fills no cache: a root
// form not built yet is passed over, not built. On 0 the buffer may still hold a rejected
// candidate.
int khu_tmp_without_allocating(char *out, size_t size) {
    if (out == nullptr || size == 0) return 0;
    const auto put = [&](const char *a, const char *b) {
        const int n = std::snprintf(out, size, "%s%s", a, b);
        // A cut-off path counts as a failure: "/tmp" needs size 5, since with size 4 snprintf
        // returns 4.
        if (n < 0 || static_cast<size_t>(n) >= size) return false;
        for (char *p = out; *p != '\0'; ++p)
            if (*p == '\\') *p = '/';
        return true;
    };
    if (g_tmp_slash != nullptr) return put(g_tmp_slash, "") ? 1 : 0;
    const char *env = std::getenv("KHU_TMP");
    if (env != nullptr && *env != '\0' && put(env, "") && access(out, W_OK) == 0) return 1;
    if (g_root_slash != nullptr && put(g_root_slash, "/tmp") && access(out, W_OK) == 0) return 1;
    const char *system_tmp = std::getenv("TMPDIR");
    if (system_tmp == nullptr || *system_tmp == '\0') system_tmp = "/tmp";
    return put(system_tmp, "") && access(out, W_OK) == 0 ? 1 : 0;
}

// Replaces the slash form only, without an access check; if the copy fails the former directory
// stays.
void set_khu_tmp(const char *directory) {
    if (directory == nullptr || *directory == '\0') return;
    char *copy = al_strdup(directory, kDefaultFreeable, 0);
    if (copy != nullptr) g_tmp_slash = copy;
}

const char *al_getenv(const char *name, int registry) {
    if (name == nullptr) return nullptr;
    if (registry != 1) return std::getenv(name);

    // Only registry hits are cached, so a later registry change to such a name goes unseen, while
    // a name answered by the environment is looked up afresh each time.
    for (RegistryEntry *e = g_registry_cache; e != nullptr; e = e->next)
        if (std::strcmp(e->name, name) == 0) return e->value;

    char value[512];
    if (!al_registry_env_value(name, value, sizeof value)) return std::getenv(name);
    value[sizeof value - 1] = '\0';

    // "%KHU%\sub" is rebased on the installation's own root when that can be read.
    char rebased[1024];
    const char *result = value;
    static const char kKhuRef[] = "%KHU%\\";
    if (std::strncmp(value, kKhuRef, sizeof kKhuRef - 1) == 0) {
        char root[512];
        if (al_registry_khu_value(root, sizeof root)) {
            root[sizeof root - 1] = '\0';
            // Skipping 5 characters drops "%KHU%" but keeps the backslash: root "/opt/khu" and
            // "%KHU%\sub" give "/opt/khu\sub". The longest case, 511 + 506 characters, fits in the
            // 1024 bytes.
            int n = std::snprintf(rebased, sizeof rebased, "%s%s", root, value + 5);
            if (n > 0 && static_cast<size_t>(n) < sizeof rebased) result = rebased;
        }
    }

    // AL_ZERO matters: next is never assigned, so the end of the list depends on the block being
    // cleared.
    auto *entry = static_cast<RegistryEntry *>(
        al_alloc(sizeof(RegistryEntry), kDefaultFreeable | AL_ZERO, 0, nullptr));
    if (entry == nullptr) return std::getenv(name);
    entry->name = al_strdup(name, kDefaultFreeable, 0);
    entry->value = al_strdup(result, kDefaultFreeable, 0);
    // The registry value sits in a local array and cannot be returned without a lasting copy,
    // hence the fall back to the environment.
    if (entry->name == nullptr || entry->value == nullptr) {
        al_free(entry->name);
        al_free(entry->value);
        al_free(entry);
        return std::getenv(name);
    }
    RegistryEntry **tail = &g_registry_cache;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = entry;
    return entry->value;
}

// setenv copies name and value; the variable-holding block that putenv would keep is not needed.
int al_setenv(const char *name, const char *value) {
    if (name == nullptr || *name == '\0' || std::strchr(name, '=') != nullptr) {
        errno = EINVAL;
        return -1;
    }
    // An empty value removes the variable, so a later getenv gives null, not "".
    if (value == nullptr || *value == '\0') return unsetenv(name);
    return setenv(name, value, 1);
}

const char *release_string(void) {
    int n = g_release_number < 0 ? -g_release_number : g_release_number;
    // Only the last two digits count and the sign is dropped: 62 and -62 both give "6.2", 105
    // gives "0.5". The static buffer is rewritten by each call.
    std::snprintf(g_release_text, sizeof g_release_text, "%1d.%1d", (n / 10) % 10, n % 10);
    return g_release_text;
}

void set_release_number(int number) {
    g_release_number = number;
}

// The buffer must hold KHU_PATH_MAX bytes. The release is appended directly to the name, so "prog"
// becomes "prog6.2". When the file under the root does not exist, the result is 0 but its path
// stays in the buffer.
int khu_bin_path(char *out, const char *program) {
    if (out == nullptr) return 0;
    out[0] = '\0';
    if (program == nullptr) return 0;
    const char *release = release_string();
    struct stat st;

    const char *bin = al_getenv("KHU_BIN", 0);
    if (bin != nullptr && *bin != '\0') {
        int n = std::snprintf(out, KHU_PATH_MAX, "%s/%s%s", bin, program, release);
        if (n < 0 || n >= KHU_PATH_MAX) {
            out[0] = '\0';
            errno = ENAMETOOLONG;
        } else if (stat(out, &st) == 0) {
            return 1;
        }
    }
    int n = std::snprintf(out, KHU_PATH_MAX, "%s/bin/%s%s", get_khu(), program, release);
    if (n < 0 || n >= KHU_PATH_MAX) {
        out[0] = '\0';
        errno = ENAMETOOLONG;
        return 0;
    }
    return stat(out, &st) == 0 ? 1 : 0;
}

// Saves the pointers, not the strings; they can be put back later because replaced copies are not
// freed. The registry cache and release number are not included.
void al_env_cache_take(al_env_cache *out) {
    std::memcpy(out->raw_root, g_raw_root, sizeof out->raw_root);
    out->raw_loaded = g_raw_loaded ? 1 : 0;
    out->root_slash = g_root_slash;
    out->root_native = g_root_native;
    out->tmp_slash = g_tmp_slash;
    out->tmp_native = g_tmp_native;
}

void al_env_cache_put_back(const al_env_cache *saved) {
    // Each copy is sized by its destination, so the saved array and g_raw_root must have the same
    // length.
    std::memcpy(g_raw_root, saved->raw_root, sizeof g_raw_root);
    g_raw_loaded = saved->raw_loaded != 0;
    g_root_slash = saved->root_slash;
    g_root_native = saved->root_native;
    g_tmp_slash = saved->tmp_slash;
    g_tmp_native = saved->tmp_native;
}
}
