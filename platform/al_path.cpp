// Separators, base and directory names and absolute, normalised paths.
#include "platform/al_path.h"

#include <errno.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The longest current directory taken as a base.
constexpr size_t kCwdMax = 991;

// Shared by every path_dirname call without an output, so such a result lasts only until the next
// one.
char g_dirname[PATH_DIRNAME_STATIC];

// The -1 lets absolute_path_n empty the output, set errno and return in one statement.
int fail(char *out, int size, int error) {
    if (out != nullptr && size > 0) out[0] = '\0';
    errno = error;
    return -1;
}

}  // namespace

extern "C" {

char *last_path_separator(const char *path) {
    if (path == nullptr) return nullptr;
    const char *last = nullptr;
    for (const char *p = path; *p != '\0'; ++p)
        if (is_separator(*p)) last = p;
    return const_cast<char *>(last);
}

// The "!" search stops at the first separator: "host!a/b" gives "b", but "dir/a!b" gives "a!b". A
// trailing separator gives an empty string.
char *path_basename(char *path) {
    if (path == nullptr) return nullptr;
    char *start = path;
    // A remote name "machine!path": the machine part ends before any separator.
    for (char *p = path; *p != '\0' && !is_separator(*p); ++p)
        if (*p == '!') {
            start = p + 1;
            break;
        }
    char *sep = last_path_separator(start);
    return sep != nullptr ? sep + 1 : start;
}

char *path_dirname(int size, const char *path, char *out) {
    if (out == nullptr) {
        out = g_dirname;
        if (size > PATH_DIRNAME_STATIC) size = PATH_DIRNAME_STATIC;
    }
    if (path == nullptr || size < 1) {
        if (size > 0) out[0] = '\0';
        errno = EINVAL;
        return nullptr;
    }
    const char *sep = last_path_separator(path);
    const char *result = ".";
    size_t len = 1;
    if (sep == path) {
        result = "/";
    } else if (sep != nullptr) {
        // Runs of separators count as one: "a//b" starts with a length of 2 and is trimmed to 1,
        // giving "a".
        len = static_cast<size_t>(sep - path);
        while (len > 0 && is_separator(path[len - 1])) --len;
        if (len == 0) {
            result = "/";  // only separators before the last one: the root
            len = 1;
        } else {
            result = path;
        }
    }
    if (len + 1 > static_cast<size_t>(size)) {
        out[0] = '\0';
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // memmove, because out may be the buffer that holds path.
    std::memmove(out, result, len);
    out[len] = '\0';
    return out;
}

// Works on the text alone: nothing but the current directory is looked up, so the path need not
// exist, and ".." after a symbolic link drops the link's name.
int absolute_path_n(const char *path, char *out, int size) {
    // The shortest result, "/", needs two bytes.
    if (out == nullptr || size < 2) return fail(out, size, ENAMETOOLONG);
    if (path == nullptr) return fail(out, size, EINVAL);

    std::string root;  // "" or a drive "X:"
    std::string whole;
    if (is_separator(path[0])) {
        whole = path;
    } else if (std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
               is_separator(path[2])) {
        // The drive stays out of `whole`, so ".." can never remove it.
        root.assign(path, 2);
        whole = path + 2;
    } else {
        char cwd[kCwdMax + 1];
        if (getcwd(cwd, sizeof cwd) == nullptr) return fail(out, size, errno);
        whole = std::string(cwd) + "/" + path;
    }

    // Components onto a stack held in `result` after the root.
    std::string result = root;
    // A result of this length holds no components.
    const size_t base = result.size();
    size_t i = 0;
    // "/a/./b//../c" grows as "/a", "/a/b", back to "/a", then "/a/c".
    while (i < whole.size()) {
        while (i < whole.size() && is_separator(whole[i])) ++i;
        size_t j = i;
        while (j < whole.size() && !is_separator(whole[j])) ++j;
        std::string part = whole.substr(i, j - i);
        i = j;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (result.size() == base) return fail(out, size, EINVAL);
            // Each component was added with its own leading '/', so the last '/' marks where the
            // previous one starts.
            result.resize(result.rfind('/'));
            continue;
        }
        result += "/" + part;
    }
    // With no components left the root still needs its separator: "/" or "C:/".
    if (result.size() == base) result += "/";
    if (result.size() + 1 > static_cast<size_t>(size)) return fail(out, size, ENAMETOOLONG);
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 0;
}

int absolute_path(const char *path, char *out) {
    return absolute_path_n(path, out, AL_PATH_MAX);
}
}
