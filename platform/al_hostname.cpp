// The local host name: gethostname, else the kernel's node name.
#include "platform/al_hostname.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/al_log.h"

extern "C" {

int ipc_hostname(char *buffer, int size) {
    if (buffer == nullptr || size < 1) {
        errno = EINVAL;
        return -1;
    }
    const size_t room = static_cast<size_t>(size);
    // gethostname may leave the buffer unterminated when the name is cut; a cut name is a failure.
    if (gethostname(buffer, room) == 0 && std::memchr(buffer, '\0', room) != nullptr) return 0;
    int error = errno;
    struct utsname names;
    if (uname(&names) == 0) {
        const size_t n = std::strlen(names.nodename);
        if (n < room) {
            std::memcpy(buffer, names.nodename, n + 1);
            return 0;
        }
        error = ENAMETOOLONG;
    } else {
        error = errno;
    }
    buffer[0] = '\0';
    Log_mesg("ipc_host", __LINE__, "ipc", 0,
             "gethostname() and GetComputerName() failed (error %d)", error);
    return -1;
}
}
