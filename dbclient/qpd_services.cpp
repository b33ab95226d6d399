// Interim stand-ins for the services the dictionary needs before they exist (see the header).
#include "dbclient/qpd_services.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "zdb_khu.h"

namespace {

// Cuts the leading options in braces ("{nofdlog}", "{package=..}") off a name.
const char *skip_options(const char *name) {
    while (*name == '{') {
        const char *close = std::strchr(name, '}');
        if (close == nullptr) break;
        name = close + 1;
    }
    return name;
}

bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

extern "C" {

int dd_resolve_dump_name(const char *logical, char *out, int size) {
    if (logical == nullptr || out == nullptr || size < 1) return -1;
    const char *rest = skip_options(logical);
    static const char kPrefix[] = "F_BRDD:";
    while (*rest != '\0') {
        const char *semi = std::strchr(rest, ';');
        std::string alt = semi != nullptr ? std::string(rest, semi) : std::string(rest);
        rest = semi != nullptr ? semi + 1 : rest + std::strlen(rest);
        std::string path;
        if (alt.compare(0, sizeof kPrefix - 1, kPrefix) == 0) {
            std::string n = alt.substr(sizeof kPrefix - 1);
            if (n.empty()) continue;
            path = std::string(get_khu()) + "/" DD_DUMP_DIR "/" + n.substr(0, 6) + "/" + n;
        } else {
            path = alt;
        }
        if (path.empty() || !file_exists(path)) continue;
        if (path.size() + 1 > static_cast<size_t>(size)) return -1;
        std::memcpy(out, path.c_str(), path.size() + 1);
        return 0;
    }
    return -1;
}

int dd_shm_load_possible(void) {
    return 0;
}
dd_shm_table_candidate *dd_shm_table_candidates(const char *) {
    return nullptr;
}
dd_domain_dump *dd_shm_domain_dump(const char *) {
    return nullptr;
}
int dd_shm_type(void) {
    return 0;
}

int dd_text_compare(const unsigned char *a, const unsigned char *b, int length, int) {
    // An empty text (nothing but blanks) sorts before any other.
    auto empty = [length](const unsigned char *t) {
        for (int i = 0; i < length && t[i] != '\0'; ++i)
            if (t[i] != ' ') return false;
        return true;
    };
    const bool ea = empty(a), eb = empty(b);
    if (ea || eb) return ea == eb ? 0 : (ea ? -1 : 1);
    for (int i = 0; i < length; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == '\0') return 0;
    }
    return 0;
}

void dd_fold_case(char *text) {
    auto *p = reinterpret_cast<unsigned char *>(text);
    while (*p != '\0') {
        if (*p == 0x9B) {  // a four-byte character stays as it is
            int n = 1;
            while (n < 4 && p[n] != '\0') ++n;
            p += n;
            continue;
        }
        if ((*p >= 'A' && *p <= 'Z') || (*p >= 0xC0 && *p <= 0xDE && *p != 0xD7)) *p += 32;
        ++p;
    }
}

int dd_mbstore_mode(void) {
    return 1;
}
int dd_mbstore_level(void) {
    return 0;
}

void *dd_compile_range(const char *, int *error) {
    if (error != nullptr) *error = 0;
    return nullptr;
}

}  // extern "C"
