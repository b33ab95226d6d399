// Exploding logical file names into paths, one path per call, and the lookups built on it.
#include "platform/al_fname.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/al_fname_internal.h"
#include "platform/al_log.h"
#include "platform/al_resource_general.h"
#include "platform/al_stream.h"
#include "platform/al_stream_internal.h"

namespace {

// Turns a logical name, a list of alternatives separated by semicolons, into candidate paths
// handed out one per call. The caller's explode_state carries the iteration: the first call reads
// the leading options, and each call then runs steps until one yields a path or the alternatives
// run out. A step expands variables, recognizes a prefix, fits the name to its kind, looks it up
// in a definition file and walks the directories found there. Callers start with a zeroed state,
// pass the same name on every call, and make a finish call to stop early. The lookups at the end
// take the first path or the first one that opens.
constexpr const char *kSource = "al_fpath";
// A longer host part is not split off; the prefix behind it then goes unrecognized and the text is
// handed out as it stands.
constexpr size_t kHostMax = 31;
// Bounds the copy of a {package=} value into the state; a longer value makes the option malformed.
constexpr size_t kPackageMax = 9;
// Room for one expanded alternative; what it yields must still fit EXPLODE_PATH_MAX.
constexpr size_t kExpandedMax = 4096;

struct Prefix {
    const char *name;
    int kind;
    // Length of the name without its colon, so step tests the colon at this index and the given
    // name starts one further on.
    size_t length;
};

constexpr Prefix kPrefixes[] = {
    {"F_OBJ", FNAME_F_OBJ, 5},   {"F_FORM", FNAME_F_FORM, 6}, {"F_MENU", FNAME_F_MENU, 6},
    {"F_BRDD", FNAME_F_BRDD, 6}, {"F_SRC", FNAME_F_SRC, 5},   {"F_AUD", FNAME_F_AUD, 5},
    {"F_TABL", FNAME_F_TABL, 6}, {"F_ADDF", FNAME_F_ADDF, 6},
};

// Chooses the kind of definition file. Tables and audit files are looked up by company as well;
// step passes company -1 for the package group.
int group_of(int kind) {
    if (kind == FNAME_F_TABL) return FD_ISAMDEF;
    if (kind == FNAME_F_AUD) return FD_AUDITDEF;
    return FD_PACKAGE;
}

// `text` from character `from` on ("" when shorter).
std::string from(const std::string &text, size_t at) {
    // substr throws when the start lies beyond the end, and names shorter than the fixed offsets
    // used in build_path are allowed.
    return at < text.size() ? text.substr(at) : std::string();
}

// A name made ready for its kind: the name looked up and put in the path, its version character,
// type character and debug suffix.
struct Shaped {
    std::string name;
    std::string version;
    std::string debug;
};

// Fits a name to its kind; false when it does not fit (it is then its own result).
bool shape_name(int kind, const char *given, Shaped *out) {
    std::string n = given;
    out->version.clear();
    out->debug.clear();
    switch (kind) {
        case FNAME_F_OBJ: {
            // The suffix comes off first, so that the last character left is the version character
            // of a release object.
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".dbg") == 0) {
                out->debug = ".dbg";
                n.resize(n.size() - 4);
            }
            if (n.empty()) return false;
            if (n[0] == 'r') {
                // A release object: an "o" name followed by its version character.
                if (n.size() < 2) return false;
                out->version = n.substr(n.size() - 1);
                // The leading "r" and the final version character are replaced by a leading "o":
                // "rabcde2" becomes name "oabcde" with version "2".
                n = "o" + n.substr(1, n.size() - 2);
            } else if (n[0] != 'o') {
                // Any other first letter is no object name; step then hands out the given name as
                // the path.
                return false;
            }
            break;
        }
        case FNAME_F_FORM:
        case FNAME_F_MENU:
            // A form or menu name may be blank-padded to 15 characters with its version as the
            // 16th: "fabc", 11 blanks and "2" give name "fabc" and version "2". Later characters
            // are ignored. Shorter names take the session language, when set, as their version.
            if (n.size() >= 16) {
                out->version = n.substr(15, 1);
                n.resize(15);
                while (!n.empty() && n.back() == ' ') n.pop_back();
            } else if (al_res_language != '\0') {
                out->version.assign(1, al_res_language);
            }
            if (n.empty()) return false;
            break;
        case FNAME_F_AUD:
        case FNAME_F_TABL:
            if (n.size() == 9) n.erase(0, 1);  // the long form carries a leading type letter
            if (n.empty()) return false;
            break;
        default:
            if (n.empty()) return false;
            break;
    }
    out->name = n;
    return true;
}

// The path of a shaped name in directory `dir`; false when it does not fit `size` bytes.
bool build_path(int kind, const std::string &dir, const Shaped &s, int company, char *out,
                size_t size) {
    const std::string &n = s.name;
    const char *d = dir.c_str();
    const char *v = s.version.c_str();
    int r;
    switch (kind) {
        case FNAME_F_OBJ:
            // Name "oabcde" with version "2" in directory d gives d/oabcde2/ocde2: six characters
            // and the version name the subdirectory, and the file name drops the second and third
            // characters.
            r = std::snprintf(out, size, "%s/%.6s%s/o%s%s%s", d, n.c_str(), v, from(n, 3).c_str(),
                              v, s.debug.c_str());
            break;
        case FNAME_F_FORM:
        case FNAME_F_MENU:
            // Like an object, but the file keeps the first letter of the name. n[0] is valid
            // because shape_name refuses empty names.
            r = std::snprintf(out, size, "%s/%.6s%s/%c%s%s", d, n.c_str(), v, n[0],
                              from(n, 3).c_str(), v);
            break;
        case FNAME_F_BRDD:
            r = std::snprintf(out, size, "%s/%.6s/%s", d, n.c_str(), n.c_str());
            break;
        case FNAME_F_SRC:
            // "pabcdef" gives d/pabcde/pcdef.
            r = std::snprintf(out, size, "%s/%.6s/%c%s", d, n.c_str(), n[0], from(n, 3).c_str());
            break;
        case FNAME_F_AUD:
            // The name carries no type letter here, so "a" is put in front of both parts.
            // "xyabc123" for company 7 gives d/axyabc/aabc123007.inf.
            r = std::snprintf(out, size, "%s/a%.5s/a%s%03d.inf", d, n.c_str(), from(n, 2).c_str(),
                              company);
            break;
        case FNAME_F_TABL:
            r = std::snprintf(out, size, "%s/t%.5s/t%s%03d", d, n.c_str(), from(n, 2).c_str(),
                              company);
            break;
        default:  // F_ADDF
            r = std::snprintf(out, size, "%s/%.6s%s/b%s", d, n.c_str(), v, from(n, 3).c_str());
            break;
    }
    // snprintf returns the length it wanted to write, so a result equal to size already means the
    // path was cut.
    return r >= 0 && static_cast<size_t>(r) < size;
}

// The name as the machine that holds the definition file must be asked for it.
std::string remote_form(const Prefix &p, const FdFile &file, const char *given, const Shaped &s,
                        int company) {
    // Tables and audit files carry the company, other kinds the package. Forms and menus are
    // padded to 15 characters so that the version, possibly taken from the session language, lands
    // in 16th place, where shape_name looks for it. The other kinds pass the given name on
    // unshaped.
    char buf[kExpandedMax];
    if (p.kind == FNAME_F_AUD || p.kind == FNAME_F_TABL)
        std::snprintf(buf, sizeof buf, "%s!{cnum=%d}%s:%s", file.host.c_str(), company, p.name,
                      given);
    else if (p.kind == FNAME_F_FORM || p.kind == FNAME_F_MENU)
        std::snprintf(buf, sizeof buf, "%s!{package=%s}%s:%-*s%s", file.host.c_str(),
                      file.package.c_str(), p.name, 15, s.name.c_str(), s.version.c_str());
    else
        std::snprintf(buf, sizeof buf, "%s!{package=%s}%s:%s", file.host.c_str(),
                      file.package.c_str(), p.name, given);
    return buf;
}

// Reads the leading options; the offset of the first alternative, or -1 for a malformed option.
int read_options(const char *name, explode_state *st) {
    static const struct {
        const char *text;
        int flag;
    } kFlags[] = {{"{nolog}", EXPLODE_NOLOG},
                  {"{nosyslog}", EXPLODE_NOSYSLOG},
                  {"{nofdlog}", EXPLODE_NOFDLOG}};
    // Options may come in any order and may repeat, a later value replacing an earlier one; the
    // loop ends at the first text that is no option.
    const char *p = name;
    for (;;) {
        bool found = false;
        for (const auto &f : kFlags) {
            size_t len = std::strlen(f.text);
            if (std::strncmp(p, f.text, len) == 0) {
                st->flags |= f.flag;
                p += len;
                found = true;
            }
        }
        if (found) continue;
        if (std::strncmp(p, "{package=", 9) == 0) {
            const char *value = p + 9;
            const char *close = std::strchr(value, '}');
            // A missing brace or a value over 9 characters is refused before the copy.
            if (close == nullptr || static_cast<size_t>(close - value) > kPackageMax) return -1;
            std::memcpy(st->package, value, static_cast<size_t>(close - value));
            st->package[close - value] = '\0';
            p = close + 1;
            continue;
        }
        if (std::strncmp(p, "{cnum=", 6) == 0) {
            char *end = nullptr;
            // strtol reports an out-of-range number only through errno, so it is cleared first;
            // _explode_fname_n restores the caller's value afterwards.
            errno = 0;
            long n = std::strtol(p + 6, &end, 10);
            // Company numbers are limited to the three digits the paths use. "{cnum=12}" selects
            // 12, and "{cnum=-1}" selects the session's company.
            if (end == p + 6 || *end != '}' || errno != 0 || n < -1 || n > 999) return -1;
            st->company = n == -1 ? al_res_compnr : static_cast<int>(n);
            p = end + 1;
            continue;
        }
        // An offset rather than a pointer, because the state stores positions relative to the name
        // passed on each call.
        return static_cast<int>(p - name);
    }
}

bool is_directory(const char *path) {
    struct stat st;
    return path[0] != '\0' && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The message at the end of an iteration: missing files are normal, other failures are not.
void report_end(const char *name, const char *context, const explode_state *st) {
    // Saved because stat and the logging below may change it; the caller gets the original value
    // back.
    int e = errno;
    if (st->flags & EXPLODE_NOLOG) return;
    // A refused access counts as a system error unless the last path is a directory. Codes that
    // merely say a file is missing or already exists do not count.
    bool system_error = (e == EACCES && !is_directory(st->last)) ||
                        (e != 0 && e != ENOENT && e != ESRCH && e != EEXIST && e != EACCES);
    if (system_error) {
        if (!(st->flags & EXPLODE_NOSYSLOG))
            Log_mesg(kSource, __LINE__, context, 0, "\nError during %s(%s, %s)", context, name,
                     st->last);
    } else if (st->prefix_seen && !(st->flags & EXPLODE_NOFDLOG)) {
        Log_mesg(kSource, __LINE__, context, 0, "\nNo definition in definition file for %s(%s, %s)",
                 context, name, st->last);
    }
    errno = e;
}

// The directory count, entry and host belong to one alternative, so they are reset together. An
// offset of -1 ends the loop in _explode_fname_n.
void next_alternative(explode_state *st, int next) {
    st->alternative = next;
    st->tried = 0;
    st->node = nullptr;
    st->host[0] = '\0';
}

// Notes a failure of one alternative or directory; a failure the caller met before says more.
void note_failure(int earlier, int failure) {
    errno = earlier != 0 ? earlier : failure;
}

// Hands out one result: 1 when it fits `size` bytes, else 0 with ENAMETOOLONG noted.
int give(const std::string &result, char *out, size_t size, explode_state *st, int earlier) {
    // Equality is too long as well, since the terminator needs a byte. The copy into st->last
    // relies on the cap on size made in _explode_fname_n.
    if (result.size() >= size) {
        note_failure(earlier, ENAMETOOLONG);
        return 0;
    }
    std::memcpy(out, result.c_str(), result.size() + 1);
    std::memcpy(st->last, result.c_str(), result.size() + 1);
    stream_set_last_path(out);
    // Cleared so that an error seen at the start of the next step arose after this path was handed
    // out, for example when the caller failed to open it.
    errno = 0;
    al_debug(0x400, "    _explode :(%s)\n", out);
    return 1;
}

// One step in the current alternative: 1 with a result, 0 when the alternative gave nothing
// more (the state then points at the next one).
int step(char *out, size_t size, const char *name, explode_state *st) {
    const char *alt = name + st->alternative;
    const char *semi = std::strchr(alt, ';');
    size_t alen = semi != nullptr ? static_cast<size_t>(semi - alt) : std::strlen(alt);
    // For "a;b" the first piece has length 1 and the next offset is 2; the last piece yields -1.
    int next = semi != nullptr ? static_cast<int>(semi - name) + 1 : -1;
    // Empty pieces, as from a doubled or trailing semicolon, are skipped without noting a failure.
    if (alen == 0) {
        next_alternative(st, next);
        return 0;
    }
    // Read before anything here can overwrite it; note_failure prefers it to this step's own
    // errors.
    int earlier = errno;
    std::string piece(alt, alen);
    char text[kExpandedMax];
    if (expand_path_vars_n(text, sizeof text, piece.c_str()) == 0) {
        // Only an overlong expansion keeps its own code; every other failure counts as a missing
        // file, which report_end does not treat as a system error.
        note_failure(earlier, errno == ENAMETOOLONG ? ENAMETOOLONG : ENOENT);
        next_alternative(st, next);
        return 0;
    }

    // A logical prefix, perhaps behind a host part.
    const char *rest = text;
    std::string host;
    const Prefix *prefix = nullptr;
    if (const char *colon = std::strchr(text, ':')) {
        const char *bang = std::strchr(text, '!');
        // The "!" must stand before the first colon: "h1!F_OBJ:oabc" splits into host "h1" and
        // "F_OBJ:oabc".
        if (bang != nullptr && bang < colon && static_cast<size_t>(bang - text) <= kHostMax) {
            host.assign(text, static_cast<size_t>(bang - text));
            rest = bang + 1;
        }
        for (const Prefix &p : kPrefixes)
            if (std::strncmp(rest, p.name, p.length) == 0 && rest[p.length] == ':') prefix = &p;
    }
    if (prefix == nullptr) {
        // The state moves on before the result is given, because a plain path yields just one
        // result. The same order is used for the other single results below.
        next_alternative(st, next);
        return give(text, out, size, st, earlier);
    }
    std::snprintf(st->host, sizeof st->host, "%s", host.c_str());
    std::string host_part = host.empty() ? "" : host + "!";
    st->prefix_seen = 1;
    const char *given = rest + prefix->length + 1;

    Shaped shaped;
    // Names with a slash or backslash bypass the definition file altogether.
    if (std::strpbrk(given, "/\\") != nullptr || !shape_name(prefix->kind, given, &shaped)) {
        // A path in logical dress, or a name its kind cannot place: the name is the path.
        next_alternative(st, next);
        return give(host_part + given, out, size, st, earlier);
    }
    int group = group_of(prefix->kind);
    FdFile *file = fd_definition_file(group, st->package[0] != '\0' ? st->package : al_res_pacc);
    // A remote definition file is not searched here; one name addressed to its host is handed out
    // instead.
    if (file->remote) {
        next_alternative(st, next);
        return give(remote_form(*prefix, *file, given, shaped, st->company), out, size, st,
                    earlier);
    }
    FdEntry *entry = fd_lookup(file, shaped.name.c_str(), group == FD_PACKAGE ? -1 : st->company);
    st->node = entry;
    if (entry == nullptr) {
        al_debug(0x400, "    no definition for %s\n", shaped.name.c_str());
        next_alternative(st, next);
        return 0;
    }
    const std::string &dirs = fd_entry_dirs(entry);
    char company[16];
    std::snprintf(company, sizeof company, "%03d", st->company);
    // The directory after the ones already used.
    size_t at = 0;
    // Each call walks the list afresh and skips the entries already counted. With "/a:/b:/c" and
    // tried = 1, at becomes 3, the start of "/b". A position past the size means the list is used
    // up.
    for (int i = 0; i < st->tried && at <= dirs.size(); ++i) {
        size_t colon = dirs.find(':', at);
        at = colon == std::string::npos ? dirs.size() + 1 : colon + 1;
    }
    while (at <= dirs.size()) {
        size_t colon = dirs.find(':', at);
        if (colon == std::string::npos) colon = dirs.size();
        std::string dir = dirs.substr(at, colon - at);
        at = colon + 1;
        // Counted before any continue, since empty, skipped and overlong entries must also be
        // passed over on the next call.
        st->tried++;
        if (dir.empty()) continue;
        if (dir.find("__SKIPDIR__") != std::string::npos) {
            al_debug(0x400, "    file_path skipped (%s)\n", dir.c_str());
            continue;
        }
        // The company text normally consists of digits and never contains "#", so each replacement
        // removes one mark and the loop ends.
        for (size_t hash; (hash = dir.find('#')) != std::string::npos;)
            dir.replace(hash, 1, company);
        char path[kExpandedMax];
        // One overlong directory does not end the alternative; the failure is noted and the next
        // directory is tried.
        if (!build_path(prefix->kind, dir, shaped, st->company, path, sizeof path)) {
            note_failure(earlier, ENAMETOOLONG);
            continue;
        }
        // The alternative stays current after a result. The next call resumes at the following
        // directory and moves on when none is left.
        if (give(host_part + path, out, size, st, earlier)) return 1;
    }
    next_alternative(st, next);
    return 0;
}

// Holds the result of find_object_path; the next call overwrites it.
char g_object_path[EXPLODE_PATH_MAX];

}  // namespace

extern "C" {

int _explode_fname_n(char *out, size_t size, const char *name, const char *context, int finish,
                     explode_state *state) {
    if (state == nullptr) {
        errno = EINVAL;
        return 0;
    }
    // Ends the iteration without any report. It comes before the other checks and leaves `out`
    // alone, so a path already received stays intact.
    if (finish) {
        state->flags |= EXPLODE_STARTED | EXPLODE_DONE;
        return 0;
    }
    if (out == nullptr || size == 0 || name == nullptr) {
        errno = EINVAL;
        return 0;
    }
    if (context == nullptr) context = "";
    // Cleared before the done test, so a call after the end leaves an empty string and not the
    // previous path.
    out[0] = '\0';
    if (state->flags & EXPLODE_DONE) return 0;
    if (!(state->flags & EXPLODE_STARTED)) {
        state->flags |= EXPLODE_STARTED;
        // Defaults are set before the options are read, so that {cnum=} and {package=} can
        // override them.
        state->company = al_res_compnr;
        state->package[0] = '\0';
        state->last[0] = '\0';
        int e = errno;
        int at = read_options(name, state);
        al_debug(0x400, "_explode_fname: context '%s' (%s)\n", context, name);
        if (at < 0) {
            // A package or company option that cannot be read would silently pick another file.
            errno = EINVAL;
            state->flags |= EXPLODE_DONE;
            report_end(name, context, state);
            return 0;
        }
        // Restored because read_options may have cleared it, and step treats errno as the earlier
        // failure.
        errno = e;
        state->alternative = at;
    }
    // Caps every result at the size promised by EXPLODE_PATH_MAX, even when the caller's buffer is
    // larger.
    if (size > EXPLODE_PATH_MAX) size = EXPLODE_PATH_MAX;
    while (state->alternative >= 0) {
        if (step(out, size, name, state)) return 1;
    }
    // Set before the report, so that the end is reported once and later calls return 0 silently.
    state->flags |= EXPLODE_DONE;
    report_end(name, context, state);
    return 0;
}

int _explode_fname(char *out, const char *name, const char *context, int finish,
                   explode_state *state) {
    // No size is passed in, so the caller's buffer must hold EXPLODE_PATH_MAX bytes.
    return _explode_fname_n(out, EXPLODE_PATH_MAX, name, context, finish, state);
}

int explode_audit(int company, char *out, const char *audit) {
    if (out == nullptr || audit == nullptr) {
        errno = EINVAL;
        return 0;
    }
    // Company 12 and "xyabc123" make "{cnum=12}F_AUD:xyabc123". A company outside -1 to 999 fails
    // as a malformed option with EINVAL.
    std::string name = "{cnum=" + std::to_string(company) + "}F_AUD:" + audit;
    explode_state st{};
    // Takes the first path only and does not check that the file exists.
    int found = _explode_fname(out, name.c_str(), "explode_audit", 0, &st);
    _explode_fname(out, name.c_str(), "explode_audit", 1, &st);
    if (!found) out[0] = '\0';
    return found;
}

int explode_table_path(const char *table, char *out) {
    if (out == nullptr || table == nullptr) {
        errno = EINVAL;
        return 0;
    }
    // Without a {cnum=} option the session's company is used.
    std::string name = std::string("F_TABL:") + table;
    explode_state st{};
    int found = _explode_fname(out, name.c_str(), "explode_table_path", 0, &st);
    _explode_fname(out, name.c_str(), "explode_table_path", 1, &st);
    if (!found) out[0] = '\0';
    return found;
}

int _find_object(char *out, const char *name, int size) {
    if (out == nullptr || size <= 0 || name == nullptr) {
        // The output is emptied even for bad arguments, whenever there is room for a terminator.
        if (out != nullptr && size > 0) out[0] = '\0';
        errno = EINVAL;
        return 0;
    }
    out[0] = '\0';
    explode_state st{};
    char path[EXPLODE_PATH_MAX];
    while (_explode_fname(path, name, "_find_object", 0, &st)) {
        // The path is opened as it stands; this iteration reports the failure, not the open.
        std::string quiet = std::string("{nolog}") + path;
        al_stream *s = sopen(quiet.c_str(), "r", 0);
        // errno from the failed open is carried into the next step as the earlier failure, and so
        // reaches the report at the end.
        if (s == nullptr) continue;
        sclose(s);
        // Stops the iteration at the first path that opens; `path` and st.last keep their
        // contents.
        _explode_fname(path, name, "_find_object", 1, &st);
        stream_set_last_path(st.last);
        // A cut path would name another file: the object found cannot be handed back.
        size_t length = std::strlen(st.last);
        if (length >= static_cast<size_t>(size)) {
            errno = ENAMETOOLONG;
            return 0;
        }
        std::memcpy(out, st.last, length + 1);
        return 1;
    }
    return 0;
}

const char *find_object_path(const char *object) {
    if (object == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    std::string name = std::string("F_OBJ:") + object;
    // The pointer refers to the static buffer, so callers copy the path if they need it beyond the
    // next call; null means nothing was found or the path did not fit.
    return _find_object(g_object_path, name.c_str(), sizeof g_object_path) ? g_object_path
                                                                           : nullptr;
}

}  // extern "C"
