// The loader of the shared-memory service: places read-only objects in the installation's region
// and registers them in its object directory, so that other processes find them there instead of
// reading the files.
//
//   zdb_shmload [-pacc <package combination>] [-sizefile <file>] [-locales] [-compnr]
//               [<dump name> ...]
//
// It attaches to the running service's region, installs the directory's allocator, creates the
// directory (its bucket arrays sized after -sizefile) and places: the locale table (-locales), the
// company-number map (-compnr), and dictionary dumps by logical name ("dtc.pd" a domain dump,
// "dtccom001" a table dump; domain dumps are placed first). It detaches again; the objects stay.
// The exit status is 0 when everything was placed, 1 otherwise (each failure is reported).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbclient/c_compnr.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_log.h"
#include "platform/al_shm.h"
#include "platform/al_shm_objects.h"
#include "platform/al_stream.h"
#include "platform/al_user.h"
#include "text/tss_locale.h"

namespace {

int usage(const char *program) {
    std::fprintf(stderr,
                 "usage: %s [-pacc <package combination>] [-sizefile <file>] [-locales] "
                 "[-compnr] [<dump name> ...]\n",
                 program);
    return 2;
}

bool ends_with(const std::string &text, const char *suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    const char *program = argc > 0 ? argv[0] : "zdb_shmload";
    const char *pacc = nullptr, *size_file = nullptr;
    bool locales = false, compnr = false;
    std::vector<std::string> domains, tables;
    for (int i = 1; i < argc; ++i) {
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(argv[i], "-pacc") == 0 && value != nullptr) {
            pacc = argv[++i];
        } else if (std::strcmp(argv[i], "-sizefile") == 0 && value != nullptr) {
            size_file = argv[++i];
        } else if (std::strcmp(argv[i], "-locales") == 0) {
            locales = true;
        } else if (std::strcmp(argv[i], "-compnr") == 0) {
            compnr = true;
        } else if (argv[i][0] != '-') {
            (ends_with(argv[i], ".pd") ? domains : tables).push_back(argv[i]);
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
    if (rc != 0) {
        std::fprintf(stderr, "%s: the object directory cannot be created\n", program);
        unlink_shm();
        return 1;
    }

    int failures = 0;
    auto report = [&](bool ok, const std::string &what) {
        std::printf("%s %s\n", ok ? "placed" : "FAILED", what.c_str());
        if (!ok) ++failures;
    };
    if (locales) report(TSSload_locales_into_shm(0) == 0, "locales");
    if (!domains.empty() || !tables.empty()) {
        al_load_data_languages();
        if (init_local_dd() != 0) {
            report(false, "dictionary");
        } else {
            for (const std::string &d : domains) report(publish_domain_dump(d.c_str()) == 0, d);
            for (const std::string &t : tables) report(publish_table_dump(t.c_str()) == 0, t);
        }
    }
    if (compnr) {
        // Loaded twice: the second load must find what the first one placed.
        bool ok = load_compnr_map() == 0;
        compnr_map_forget();
        ok = ok && load_compnr_map() == 0 && compnr_map_in_shared_memory() != 0;
        report(ok, "company numbers");
    }
    std::fflush(stdout);
    unlink_shm();
    return failures == 0 ? 0 : 1;
}
