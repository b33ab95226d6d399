// The name explosion the streams use until the logical file names take over: leading options in
// braces, ';'-separated alternatives and ${VAR} references. Logical prefixes and definition files
// are not known here; a name is its own path once its variables are expanded.
#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/al_env.h"
#include "platform/al_log.h"
#include "platform/al_stream.h"
#include "platform/al_stream_internal.h"

namespace {

struct Option {
    const char *text;
    int flag;
    bool takes_value;  // "{name=value}"
};

constexpr Option kOptions[] = {
    {"{nolog}", STREAM_EXPLODE_NOLOG, false},
    {"{nosyslog}", STREAM_EXPLODE_NOSYSLOG, false},
    {"{nofdlog}", STREAM_EXPLODE_NOFDLOG, false},
    {"{package=", 0, true},
    {"{cnum=", 0, true},
};

// Reads the leading options; returns the offset of the first alternative.
int read_options(const char *name, int *flags) {
    int at = 0;
    for (;;) {
        bool found = false;
        for (const Option &o : kOptions) {
            size_t len = std::strlen(o.text);
            if (std::strncmp(name + at, o.text, len) != 0) continue;
            if (o.takes_value) {
                const char *close = std::strchr(name + at + len, '}');
                if (close == nullptr) return at;  // unclosed: left in the name
                at = static_cast<int>(close - name) + 1;
            } else {
                at += static_cast<int>(len);
            }
            *flags |= o.flag;
            found = true;
            break;
        }
        if (!found) return at;
    }
}

// Expands ${VAR} references of one alternative. After a '!' the text up to the next ':' is the
// file server's and is copied as it is. False when a variable is not set, a reference is not
// closed, or the result is longer than 255 characters.
bool expand(const std::string &alt, std::string &out) {
    out.clear();
    errno = 0;
    bool verbatim = false;
    for (size_t i = 0; i < alt.size();) {
        char c = alt[i];
        if (c == '!') verbatim = true;
        if (c == ':') verbatim = false;
        if (!verbatim && c == '$' && i + 1 < alt.size() && alt[i + 1] == '{') {
            size_t close = alt.find('}', i + 2);
            if (close == std::string::npos) return false;
            std::string var = alt.substr(i + 2, close - i - 2);
            const char *value = al_getenv(var.c_str(), 0);
            if (value == nullptr) return false;
            out += value;
            i = close + 1;
            continue;
        }
        out += c;
        ++i;
    }
    if (out.size() >= AL_STREAM_PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

bool is_directory(const char *path) {
    struct stat st;
    return path[0] != '\0' && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The report at the end of an iteration: missing files are normal, other failures are not.
void report_end(const char *name, const char *context, const stream_explode_state *state) {
    int e = errno;
    if (state->options & (STREAM_EXPLODE_NOLOG | STREAM_EXPLODE_NOSYSLOG)) return;
    bool quiet = e == 0 || e == ENOENT || e == ESRCH || e == EEXIST ||
                 (e == EACCES && is_directory(state->last));
    if (!quiet)
        Log_mesg("al_fpath", __LINE__, context, 0, "\nError during %s(%s, %s)", context, name,
                 state->last);
    errno = e;
}

}  // namespace

extern "C" {

int stream_explode_minimal(char *out, const char *name, const char *context, int finish,
                           stream_explode_state *state) {
    if (finish) return 0;
    out[0] = '\0';
    if (!state->started) {
        state->started = 1;
        state->next = read_options(name, &state->options);
        al_debug(0x400, "_explode_fname: context '%s' (%s)\n", context, name);
    }
    size_t len = std::strlen(name);
    std::string path;
    while (state->next >= 0 && static_cast<size_t>(state->next) <= len) {
        const char *alt = name + state->next;
        const char *semi = std::strchr(alt, ';');
        size_t alen = semi != nullptr ? static_cast<size_t>(semi - alt) : std::strlen(alt);
        state->next = semi != nullptr ? static_cast<int>(semi - name) + 1 : -1;
        if (alen == 0) continue;
        int e = errno;
        if (!expand(std::string(alt, alen), path)) {
            // An earlier failure says more than a skipped alternative.
            if (e == 0) e = errno == ENAMETOOLONG ? ENAMETOOLONG : ENOENT;
            errno = e;
            continue;
        }
        std::memcpy(out, path.c_str(), path.size() + 1);
        std::memcpy(state->last, path.c_str(), path.size() + 1);
        state->tried++;
        stream_set_last_path(out);
        errno = 0;
        al_debug(0x400, "    _explode :(%s)\n", out);
        return 1;
    }
    report_end(name, context, state);
    return 0;
}

}  // extern "C"
