// Security attributes with a null access list (see al_winsec.h).
#include "platform/al_winsec.h"

#include <cerrno>

#include "platform/al_log.h"

extern "C" {

int WinSecurityAllowAll(al_security_attributes *attributes, al_security_descriptor *descriptor) {
    // Both pointers are checked before anything is written, so a failed call leaves the other
    // record unchanged.
    if (attributes == nullptr || descriptor == nullptr) {
        errno = EINVAL;
        Log_mesg("al_winsec", __LINE__, "ipc", 0, "InitializeSecurityDescriptor failed: error %d",
                 EINVAL);
        return 0;
    }
    descriptor->revision = 1;
    // The flag tells a null list that was set from a list never set.
    descriptor->dacl_present = 1;
    descriptor->dacl = nullptr;
    attributes->length = sizeof(al_security_attributes);
    attributes->descriptor = descriptor;
    attributes->inherit_handle = 0;
    return 1;
}

unsigned al_security_mode(const al_security_attributes *attributes) {
    if (attributes == nullptr || attributes->descriptor == nullptr) return AL_SECURITY_MODE_OWNER;
    const al_security_descriptor *d = attributes->descriptor;
    // A zeroed descriptor also has a null dacl, but its revision and dacl_present of 0 send it to
    // the owner's mode.
    if (d->revision == 1 && d->dacl_present != 0 && d->dacl == nullptr) return AL_SECURITY_MODE_ALL;
    return AL_SECURITY_MODE_OWNER;
}
}
