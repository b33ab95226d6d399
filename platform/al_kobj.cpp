// Names of host-wide kernel objects (the rule is in al_kobj.h). This file is also compiled into
// the system's own libraries outside the library, so it uses nothing but the C library.
#include "platform/al_kobj.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {

int al_kobj_posix_name(const char *name, char *out, int size) {
    if (out != nullptr && size > 0) out[0] = '\0';
    if (name == nullptr || *name == '\0' || out == nullptr || size <= 0) return 0;
    std::string posix = "/";
    const char *ns = std::getenv(AL_KOBJ_NAMESPACE_ENV);
    if (ns != nullptr && *ns != '\0') {
        if (std::strchr(ns, '/') != nullptr) return 0;
        posix += ns;
        posix += '.';
    }
    for (const char *p = name; *p != '\0'; ++p) posix += (*p == '\\' || *p == '/') ? '.' : *p;
    if (posix.size() > AL_KOBJ_NAME_MAX || posix.size() >= static_cast<size_t>(size)) return 0;
    std::memcpy(out, posix.c_str(), posix.size() + 1);
    return 1;
}
}
