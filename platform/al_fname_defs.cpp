// The definition files of the logical file names: loading, the per-user lines, lookup of a name
// for a company, and the DYN_PATH_ELEMS expansion of directory lists.
#include "platform/al_fname_internal.h"

#include <errno.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/al_env.h"
#include "platform/al_fname.h"
#include "platform/al_log.h"
#include "platform/al_stream.h"
#include "platform/al_stream_internal.h"
#include "platform/al_user.h"

namespace {

// Turns definition files into sorted key tables and answers which directories belong to a name.
// The first request for a group and package reads the file: lines are expanded, filtered by user,
// split into one entry per key and then sorted, which the binary search of the lookup relies on.
// The tables stay in a process-wide list, so callers may hold pointers to files and entries until
// the list is cleared. Directory lists that depend on DYN_PATH_ELEMS are expanded late, when they
// are asked for, because that value can change after loading.
constexpr const char *kSource = "al_fpath";
constexpr char kDynRef[] = "${DYN_PATH_ELEMS}";

// Every definition file read so far; kept for the life of the process (the entries are handed
// out by pointer, so files are never moved).
std::vector<std::unique_ptr<FdFile>> g_files;
al_dyn_path_fn g_dyn_hook = nullptr;

// The release goes into the name but not into the lookup of files already read, so after a change
// of release the old table is served until the definitions are forgotten.
std::string file_name(int group, const char *package) {
    std::string name = "lib/";
    switch (group) {
        case FD_PACKAGE:
            name += "fd";
            name += release_string();
            name += ".";
            name += package;
            break;
        case FD_ISAMDEF:
            name += "isamdef";
            name += release_string();
            break;
        default:
            name += "auditdef";
            name += release_string();
            break;
    }
    return name;
}

std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// A company field: "*" or one to three digits.
bool is_company_field(const char *p, size_t n) {
    if (n == 1 && p[0] == '*') return true;
    if (n == 0 || n > 3) return false;
    for (size_t i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

// Adds the entries of one definition line.
void parse_line(FdFile &file, const char *line, const char *user, const std::string &path,
                int number) {
    // The whole line is expanded before it is split, so a variable may supply users, keys or
    // several ':'-separated directories. A result longer than 4095 characters fails like an unset
    // variable and costs only this line.
    char expanded[FNAME_DEF_LINE_MAX + 1];
    int rc = expand_path_vars_n(expanded, sizeof expanded, line);
    if (rc == 0) {
        al_debug(0x400, "%s line %d: cannot expand (%s)\n", path.c_str(), number, line);
        return;
    }
    const char *p = expanded;
    std::string user_prefix;
    if (*p == '{') {
        const char *close = std::strchr(p, '}');
        if (close == nullptr) return;
        bool applies = false;
        std::string users(p + 1, close);
        size_t at = 0;
        while (at <= users.size()) {
            size_t comma = users.find(',', at);
            if (comma == std::string::npos) comma = users.size();
            std::string u = trim(users.substr(at, comma - at));
            // The comparison ignores case, and an empty user name matches no list, so lines with a
            // user list are then dropped.
            if (!u.empty() && user[0] != '\0' && strcasecmp(u.c_str(), user) == 0) applies = true;
            at = comma + 1;
        }
        if (!applies) return;
        // The prefix takes the spelling of the current user, not that of the file, because the
        // lookup compares exactly: for user "dev" the line "{ops, Dev}oabc:/d1" gives the key
        // "{dev}oabc".
        user_prefix = std::string("{") + user + "}";
        p = close + 1;
    }
    const char *colon = std::strchr(p, ':');
    if (colon == nullptr) return;
    std::string keys(p, colon);
    const char *rest = colon + 1;
    std::string field;
    if (file.group != FD_PACKAGE) {
        const char *end = std::strchr(rest, ':');
        // The first field counts as a company only if another ':' follows and it has the right
        // form. "tabc:100:/a:/b" gives the key "tabc|100" with "/a:/b", while in "tabc:/a:/b" the
        // "/a" stays a directory.
        if (end != nullptr && is_company_field(rest, static_cast<size_t>(end - rest))) {
            field.assign(rest, end);
            rest = end + 1;
        }
    }
    size_t at = 0;
    while (at <= keys.size()) {
        size_t comma = keys.find(',', at);
        if (comma == std::string::npos) comma = keys.size();
        std::string key = trim(keys.substr(at, comma - at));
        at = comma + 1;
        if (key.empty()) continue;
        FdEntry e;
        e.key = user_prefix + key;
        if (!field.empty()) e.key += "|" + field;
        e.dirs = rest;
        // The flag belongs to the line, so each of its keys gets its own entry and its own cached
        // expansion.
        e.dyn = rc == 2;
        file.entries.push_back(std::move(e));
    }
}

void load(FdFile &file) {
    std::string name = file_name(file.group, file.package.c_str());
    al_stream *s = sopen_khu("rt", 0, "%s", name.c_str());
    char path[AL_STREAM_PATH_MAX];
    // Fetched before the check for failure, since the message below names the path too.
    get_last_sopen_path(sizeof path, path);
    if (s == nullptr) {
        Log_mesg(kSource, __LINE__, "init filedev", 0, "Can not open '%s' error %d", path, errno);
        return;
    }
    if (stream_name_is_remote(path)) {
        // Every name of this kind is then resolved by that machine.
        file.remote = true;
        // The host is the part before the '!'. No entries are read, so callers have to look at the
        // remote flag before they take an empty table for a missing definition.
        file.host.assign(path, std::strchr(path, '!'));
        sclose(s);
        return;
    }
    const char *user = al_vorn_user_name();
    // One byte more than a line may have, so an over-long line shows itself.
    std::vector<char> line(FNAME_DEF_LINE_MAX + 2);
    const int size = static_cast<int>(line.size());
    for (int number = 1; sgets(size, s, line.data(), 1) != nullptr; ++number) {
        size_t len = std::strlen(line.data());
        if (len > FNAME_DEF_LINE_MAX) {
            Log_mesg(kSource, __LINE__, "init filedev", 0,
                     "Line %d of '%s' is longer than %d characters: ignored", number, path,
                     FNAME_DEF_LINE_MAX);
            // Discards the rest of the long line up to a piece of at most 4095 characters, which
            // is taken as its end; otherwise the tail would be parsed as a definition.
            while (sgets(size, s, line.data(), 1) != nullptr &&
                   std::strlen(line.data()) > FNAME_DEF_LINE_MAX) {
            }
            continue;
        }
        // Trailing blanks or the carriage return of a DOS line end would otherwise become part of
        // the last directory.
        while (len > 0 && (line[len - 1] == ' ' || line[len - 1] == '\t' || line[len - 1] == '\r'))
            line[--len] = '\0';
        if (len == 0 || line[0] == '#') continue;
        parse_line(file, line.data(), user, path, number);
    }
    sclose(s);
    // Sorted by key (unsigned bytes); equal keys keep the order of the file, the first wins.
    std::stable_sort(file.entries.begin(), file.entries.end(),
                     [](const FdEntry &a, const FdEntry &b) { return a.key < b.key; });
    al_debug(0x400, "%s: %zu definitions\n", path, file.entries.size());
}

FdEntry *find(FdFile &file, const std::string &key) {
    // The lower bound is the first of several equal keys, which is what makes the earliest line of
    // the file win.
    auto it = std::lower_bound(file.entries.begin(), file.entries.end(), key,
                               [](const FdEntry &e, const std::string &k) { return e.key < k; });
    return it != file.entries.end() && it->key == key ? &*it : nullptr;
}

// The non-empty parts of a ':'-separated list.
std::vector<std::string> split_list(const std::string &list) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= list.size()) {
        size_t colon = list.find(':', at);
        if (colon == std::string::npos) colon = list.size();
        // Empty parts are skipped: "a::b:" gives "a" and "b".
        if (colon > at) parts.push_back(list.substr(at, colon - at));
        at = colon + 1;
    }
    return parts;
}

// Replaces every DYN_PATH_ELEMS reference of `text` by `element`.
std::string substitute(const std::string &text, const std::string &element) {
    std::string out;
    size_t at = 0;
    for (size_t ref; (ref = text.find(kDynRef, at)) != std::string::npos;) {
        out.append(text, at, ref - at);
        out += element;
        // The search goes on behind the reference and never looks into the inserted element, so an
        // element that holds the reference itself cannot cause an endless loop.
        at = ref + sizeof kDynRef - 1;
    }
    out.append(text, at, std::string::npos);
    return out;
}

}  // namespace

FdFile *fd_definition_file(int group, const char *package) {
    std::string pkg = group == FD_PACKAGE && package != nullptr ? package : "";
    // A file that could not be opened is found here as well, with no entries, so it is neither
    // opened nor logged again.
    for (auto &f : g_files)
        if (f->group == group && f->package == pkg) return f.get();
    auto file = std::make_unique<FdFile>();
    file->group = group;
    file->package = pkg;
    // Reading the file is no business of the caller's: its errno and last resolved path stay.
    stream_caller_state caller;
    stream_save_caller_state(&caller);
    load(*file);
    stream_restore_caller_state(&caller);
    g_files.push_back(std::move(file));
    return g_files.back().get();
}

FdEntry *fd_lookup(FdFile *file, const char *n, int company) {
    std::string name = n;
    const char *user = al_vorn_user_name();
    // Lines of other users were dropped while loading, so after a change of user the new user's
    // lines are missing until the definitions are read again.
    std::string user_prefix = user[0] != '\0' ? std::string("{") + user + "}" : "";
    auto try_key = [&](const std::string &key) -> FdEntry * {
        FdEntry *e = nullptr;
        if (!user_prefix.empty()) e = find(*file, user_prefix + key);
        if (e == nullptr) e = find(*file, key);
        return e;
    };
    std::vector<std::string> keys;
    if (company != -1) {
        char ccc[16];
        std::snprintf(ccc, sizeof ccc, "%03d", company);
        // For "tabc123" and company 100 the order is "tabc123|100", "tabc123|*", "tabc1|100",
        // "tabc1|*", "ta|100", "ta|*", "*|100", "*|*". Short names only repeat keys.
        for (const std::string &base :
             {name, name.substr(0, 5), name.substr(0, 2), std::string("*")})
            for (const char *field : {static_cast<const char *>(ccc), "*"})
                keys.push_back(base + "|" + field);
    } else {
        // "oabcdef" tries "oabcdef", "oabcde", "oab", "?abcde", "?ab", "o" and "*". The min keeps
        // substr from throwing on an empty name.
        keys = {name,
                name.substr(0, 6),
                name.substr(0, 3),
                "?" + name.substr(std::min<size_t>(1, name.size()), 5),
                "?" + name.substr(std::min<size_t>(1, name.size()), 2),
                name.substr(0, 1),
                "*"};
    }
    // The more specific key wins over the user form: a plain "oabcdef" is taken before "{dev}*".
    for (const std::string &key : keys)
        if (FdEntry *e = try_key(key)) return e;
    return nullptr;
}

const std::string &fd_entry_dirs(FdEntry *entry) {
    if (!entry->dyn) return entry->dirs;
    const char *v = g_dyn_hook != nullptr ? g_dyn_hook() : al_getenv("DYN_PATH_ELEMS", 0);
    std::string value = v != nullptr ? v : "";
    // The ready flag tells an expansion made for an empty value from one never made, as both have
    // an empty dyn_value.
    if (entry->dyn_ready && value == entry->dyn_value) return entry->dyn_dirs;
    entry->dyn_value = value;
    entry->dyn_ready = true;
    entry->dyn_dirs.clear();
    std::vector<std::string> elements = split_list(value);
    if (elements.empty()) {
        // No elements: the directories that need one are left out.
        for (const std::string &dir : split_list(entry->dirs)) {
            if (dir.find(kDynRef) != std::string::npos) continue;
            if (!entry->dyn_dirs.empty()) entry->dyn_dirs += ':';
            entry->dyn_dirs += dir;
        }
    } else {
        for (const std::string &element : elements) {
            if (!entry->dyn_dirs.empty()) entry->dyn_dirs += ':';
            // The whole list is repeated for each element, keeping the order of the elements:
            // "${DYN_PATH_ELEMS}/x:/b" with "p:q" becomes "p/x:/b:q/x:/b".
            entry->dyn_dirs += substitute(entry->dirs, element);
        }
    }
    al_debug(0x400, "    %s: %s\n", kDynRef, entry->dyn_dirs.c_str());
    return entry->dyn_dirs;
}

extern "C" {

al_dyn_path_fn set_dyn_path_hook(al_dyn_path_fn hook) {
    al_dyn_path_fn old = g_dyn_hook;
    g_dyn_hook = hook;
    return old;
}

void fname_forget_definitions(void) {
    // Destroys the files and their entries, so no pointer or directory list obtained earlier may
    // be used afterwards, including the entry kept in an unfinished explode_state. The installed
    // hook stays.
    g_files.clear();
}

}  // extern "C"
