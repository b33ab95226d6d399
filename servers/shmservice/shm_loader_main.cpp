// The loader of the shared-memory service: places read-only objects in the installation's region
// and registers them in its object directory, so that other processes find them there instead of
// reading the files.
//
//   zdb_shmload [-pacc <package combination>] [-sizefile <file>]
//
// It attaches to the running service's region, installs the directory's allocator, creates the
// directory (its bucket arrays sized after -sizefile) and detaches again; the objects stay.
#include <cstdio>
#include <cstring>

#include "platform/al_log.h"
#include "platform/al_shm.h"
#include "platform/al_shm_objects.h"
#include "platform/al_stream.h"
#include "platform/al_user.h"

namespace {

int usage(const char *program) {
    std::fprintf(stderr, "usage: %s [-pacc <package combination>] [-sizefile <file>]\n", program);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    const char *program = argc > 0 ? argv[0] : "zdb_shmload";
    const char *pacc = nullptr, *size_file = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(argv[i], "-pacc") == 0 && value != nullptr) {
            pacc = argv[++i];
        } else if (std::strcmp(argv[i], "-sizefile") == 0 && value != nullptr) {
            size_file = argv[++i];
        } else {
            return usage(program);
        }
    }
    log_set_progname(program, LOG_TO_FILE | LOG_TO_STDERR, 0, 1);
    if (link_shm() != 0) {
        std::fprintf(stderr, "%s: the shared memory cannot be attached\n", program);
        return 1;
    }
    ShmInstallAlloc(shm_brk);
    ShmSetPacComb(pacc != nullptr ? pacc : al_pacc());
    ShmInitGlobals();
    al_stream *sizes = size_file != nullptr ? sopen(size_file, "r", -1) : nullptr;
    if (size_file != nullptr && sizes == nullptr) {
        std::fprintf(stderr, "%s: cannot open %s\n", program, size_file);
        unlink_shm();
        return 1;
    }
    const int rc = ShmInitNodes(sizes);
    if (sizes != nullptr) sclose(sizes);
    unlink_shm();
    if (rc != 0) {
        std::fprintf(stderr, "%s: the object directory cannot be created\n", program);
        return 1;
    }
    return 0;
}
