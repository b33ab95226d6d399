// Shared between the sources of the logical file names only.
#ifndef PLATFORM_AL_FNAME_INTERNAL_H
#define PLATFORM_AL_FNAME_INTERNAL_H

#include <string>
#include <vector>

// Which definition file a kind of logical name reads.
enum FdGroup { FD_PACKAGE = 0, FD_ISAMDEF = 1, FD_AUDITDEF = 2 };

// One key of a definition line.
struct FdEntry {
    std::string key;   // the key, "key|company" in isamdef and auditdef, "{user}" in front for
                       // the lines of the application user
    std::string dirs;  // ':'-separated directories, variables expanded
    bool dyn = false;  // dirs still hold ${DYN_PATH_ELEMS}
    // The DYN_PATH_ELEMS expansion and the value it was made for.
    bool dyn_ready = false;
    std::string dyn_value;
    std::string dyn_dirs;
};

struct FdFile {
    int group = FD_PACKAGE;
    std::string package;           // package files only
    bool remote = false;           // the file lies on another machine: names resolve there
    std::string host;              // that machine
    std::vector<FdEntry> entries;  // sorted by key
};

// The definition file of a group (and package), read on first use and kept; never null (a file
// that cannot be read has no entries, which was logged once).
FdFile *fd_definition_file(int group, const char *package);

// The entry for name `n`: with a company (not -1) by "n|ccc", "n|*", then the first 5 and first
// 2 characters, then "*"; without a company by n, its first 6 and 3 characters, "?" with its
// characters 2-6 and 2-3, its first character and "*". Each key is tried first in the
// application user's form. Null when none matches.
FdEntry *fd_lookup(FdFile *file, const char *n, int company);

// The directories of an entry, with DYN_PATH_ELEMS expanded for its current value (the expansion
// is cached until the value changes). Valid until the next call for the same entry.
const std::string &fd_entry_dirs(FdEntry *entry);

#endif
