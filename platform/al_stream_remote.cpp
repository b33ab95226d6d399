// Stand-in for the remote file servers: names of the form machine!path and the logon form cannot be
// served yet, so every remote operation fails as for a host that cannot be reached.
#include <errno.h>

#include <cstring>

#include "platform/al_log.h"
#include "platform/al_stream_internal.h"

extern "C" {

int stream_remote_unavailable(const char *what, const char *name) {
    al_debug(0x400, "%s(%s): no file server reachable\n", what, name != nullptr ? name : "");
    errno = ENOENT;
    return -1;
}

int stream_name_is_remote(const char *name) {
    return std::strchr(name, '!') != nullptr;
}

}  // extern "C"
