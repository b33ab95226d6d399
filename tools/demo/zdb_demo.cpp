// The library's demo: starts the library under a program name and writes a log entry.
#include <cstdio>

#include "platform/al_init.h"
#include "platform/al_log.h"
#include "zdb_khu.h"

int main(int argc, char **argv) {
    const char *program = argc > 1 ? argv[1] : "zdb_demo";
    log_set_progname(program, LOG_TO_FILE | LOG_TO_STDERR, 0, 1);
    Log_mesg("zdb_demo", __LINE__, "demo", LOG_TO_FILE | LOG_INFO, "demo started as %s", program);
    std::printf("program %s, installation root %s\n", al_get_progname(), get_khu());
    return 0;
}
