// Variable references in path texts and the creation of missing directories.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/al_env.h"
#include "platform/al_fname.h"
#include "platform/al_stream_internal.h"
#include "platform/al_stream_remote.h"

namespace {

constexpr char kDynName[] = "DYN_PATH_ELEMS";

// The value of one referenced variable, or null when it is not set. An installation root that is
// not known counts as not set: "${KHU}/bin" must not become "/bin".
const char *variable_value(const std::string &name) {
    if (name == "KHU") {
        const char *root = get_khu_ex(KHU_SLASH_FORM);
        return root != nullptr && root[0] != '\0' ? root : nullptr;
    }
    if (name == "KHU_TMP") return get_khu_tmp(KHU_SLASH_FORM);
    return al_getenv(name.c_str(), 0);
}

}  // namespace

extern "C" {

int expand_path_vars_n(char *out, size_t size, const char *text) {
    if (out == nullptr || size == 0 || text == nullptr) {
        if (out != nullptr && size > 0) out[0] = '\0';
        errno = EINVAL;
        return 0;
    }
    size_t used = 0;
    int result = 1;
    // Appends n bytes when they fit with the terminator; on overflow the output is emptied.
    auto put = [&](const char *bytes, size_t n) {
        if (n >= size - used) {
            out[0] = '\0';
            errno = ENAMETOOLONG;
            return false;
        }
        std::memcpy(out + used, bytes, n);
        used += n;
        return true;
    };
    bool host_part = false;  // between '!' and the next ':' the text belongs to the remote host
    for (size_t i = 0; text[i] != '\0';) {
        char c = text[i];
        if (c == '!') host_part = true;
        if (c == ':') host_part = false;
        if (!host_part && c == '$' && text[i + 1] == '{') {
            const char *close = std::strchr(text + i + 2, '}');
            if (close == nullptr) {
                out[used] = '\0';
                errno = EINVAL;
                return 0;
            }
            std::string name(text + i + 2, close);
            size_t end = static_cast<size_t>(close - text) + 1;
            if (name == kDynName) {
                // Expanded only when a definition entry is used: its value may change.
                if (!put(text + i, end - i)) return 0;
                result = 2;
            } else {
                const char *value = variable_value(name);
                if (value == nullptr) {
                    out[used] = '\0';
                    errno = ENOENT;
                    return 0;
                }
                if (!put(value, std::strlen(value))) return 0;
            }
            i = end;
            continue;
        }
        if (!put(&c, 1)) return 0;
        ++i;
    }
    out[used] = '\0';
    return result;
}

int expand_path_vars(char *out, const char *text) {
    return expand_path_vars_n(out, EXPAND_PATH_MAX, text);
}

int make_path_dirs(const char *path) {
    if (path == nullptr || path[0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    if (stream_name_is_remote(path)) return r_mkdirs(path);
    struct stat st;
    if (stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return 0;
        errno = ENOTDIR;
        return -1;
    }
    std::string p = path[0] == '/' ? std::string(path) : "./" + std::string(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // Cut components from the end until a prefix exists.
    std::vector<std::string> missing;
    std::string cur = p;
    for (;;) {
        if (stat(cur.c_str(), &st) == 0) break;
        if (errno != ENOENT) return -1;
        missing.push_back(cur);
        size_t slash = cur.find_last_of('/');
        if (slash == std::string::npos) return -1;
        cur = slash == 0 ? "/" : cur.substr(0, slash);
        while (cur.size() > 1 && cur.back() == '/') cur.pop_back();
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    if (access(cur.c_str(), R_OK | W_OK) != 0) return -1;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) return -1;
    return 1;
}

}  // extern "C"
