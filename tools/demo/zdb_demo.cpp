// The library's demo: starts the library under a program name, announces it, writes an
// information block into the log file and shows where the log file is and the block written.
#include <cstdio>
#include <string>

#include "platform/al_init.h"
#include "platform/al_log.h"
#include "zdb_khu.h"

namespace {

std::string read_whole_file(const char *path) {
    std::string text;
    FILE *f = std::fopen(path, "r");
    if (f == nullptr) return text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    const char *program = argc > 1 ? argv[1] : "zdb_demo";
    log_set_progname(program, LOG_TO_FILE | LOG_TO_STDERR, 0, 1);
    std::printf("program name: %s\n", al_get_progname());
    std::printf("process identity: %s\n", al_get_process_id());
    std::printf("installation root: %s\n", get_khu());

    const size_t before = read_whole_file(al_log_file_name()).size();
    Log_mesg("zdb_demo", __LINE__, "demo", LOG_TO_FILE | LOG_INFO, "%s started (program text '%s')",
             al_get_progname(), program);
    if ((al_log_get_mask() & LOG_TO_FILE) == 0) {
        std::fprintf(stderr, "zdb_demo: the log file %s could not be opened\n", al_log_file_name());
        return 1;
    }
    std::printf("log file: %s\n", al_log_file_name());
    const std::string text = read_whole_file(al_log_file_name());
    std::printf("%s", text.c_str() + (before < text.size() ? before : text.size()));
    return 0;
}
