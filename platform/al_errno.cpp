// The process-wide error number, its message table, texts of run-time and system errors, and the
// development-tools release flags that choose between the query engines.
#include "platform/al_errno.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/al_fname.h"
#include "platform/al_log.h"
#include "platform/al_resource_general.h"

extern "C" {
int zdb_errno = 0;
}

namespace {

struct ErrorRow {
    int code;
    const char *text;
};

// Scanned from the top; the first row with a code wins, so the range markers for 600 and 850
// stand before the ordinary rows of the same code. Ends with code 0.
const ErrorRow kErrorTable[] = {
    {100, "Duplicate value"},
    {101, "Table is not open"},
    {102, "Illegal argument"},
    {103, "Illegal key description"},
    {106, "Table is not exclusively locked"},
    {107, "Record is locked"},
    {108, "Key already exists"},
    {110, "End of file reached"},
    {111, "No record found"},
    {112, "No current record"},
    {113, "Table is locked"},
    {201, "Record changed after delayed lock"},
    {202, "Database is locked"},
    {203, "Action not allowed within transaction"},
    {204, "Transaction is read only"},
    {205, "Out of range"},
    {206, "Record is not locked"},
    {207, "Error of audit trailer"},
    {208, "Permission denied"},
    {209, "Error on mirroring databases"},
    {210, "Record is locked in mirrored database"},
    {213, "Transaction is started but not updated"},
    {214, "Unallowed operation for mapping company numbers"},
    {215, "Illegal state"},
    {251, "The audit server setup is not correct"},
    {252, "An audit file is corrupt"},
    {253, "Audit file is locked by another user"},
    {254, "Commit transaction has failed in the audit server"},
    {301, "Query not correct"},
    {302, "SQL syntax not correct"},
    {303, "Reference in query not found"},
    {304, "General SQL error"},
    {305, "Wrong row returned"},
    {401, "A configuration file is corrupt"},
    {402, "Configuration error detected"},
    {306, "SQL: Division by zero"},
    {307, "SQL: String truncation"},
    {308, "SQL: Index outside dimensions of array"},
    {309, "SQL: Substring error"},
    {317, "SQL: Trim error"},
    {310, "SQL: Cardinality violation"},
    {311, "SQL: File IO error"},
    {312, "SQL: Invalid parameter type"},
    {313, "Query time out error"},
    {315, "String data, length mismatch"},
    {316, "Bound RAW value of zero length"},
    {319, "SQL: Invalid escape character"},
    {325, "SQL: Invalid escape sequence"},
    {501, "Memory error"},
    {502, "Already logged on"},
    {503, "Illegal address"},
    {504, "Undefined column"},
    {505, "No server specified in tabledef or server cannot be started"},
    {506, "Table does not exist"},
    {507, "Table already exists"},
    {508, "Not logged on to a database"},
    {509, "Bad memory cursor; bad table pointer specified"},
    {510, "Database not on"},
    {511, "Version of client versus server not correct"},
    {512, "Corrupted data dictionary"},
    {217, "Role file corrupt"},
    {513, "Data dictionary not found"},
    {514, "Security error; probably no permission"},
    {525, "No resource available"},
    {516, "Error during making/filling rollback segments; probably disk full"},
    {517, "General error for delayed locking"},
    {518, "Invalid session code specified"},
    {519, "No company number specified or illegal company number"},
    {520, "Error during buffered updates"},
    {521, "Shared memory not loaded"},
    {522, "Database driver lost connection to the database"},
    {523, "Database full, please contact your system administrator"},
    {526, "Table row too wide for the update buffer"},
    {540, "Database logon denied, please contact your system administrator"},
    {600, "E_ZDB_REFERENCE_START"},
    {600, "General reference error"},
    {601, "Reference table is locked"},
    {602, "Reference is not defined"},
    {604, "Cannot update reference"},
    {605, "Cannot delete record, because reference exists"},
    {606, "Reference does not exist"},
    {607, "Reference table not found"},
    {608, "No reference counter present"},
    {609, "Error when updating reference counter"},
    {649, "E_ZDB_REFERENCE_END"},
    {700, "Error when setting locale"},
    {850, "E_ZDB_FATAL_START"},
    {850, "Current transaction is aborted"},
    {899, "E_ZDB_FATAL_END"},
    {0, nullptr},
};

// Each text function has its own buffer, so a text from zdb_error_text stays intact while
// al_errno_text runs; al_evlog_block_start depends on that.
char g_error_text[64];
char g_errno_text[256];
char g_system_text[512];

// ---- development-tools release ----

// The tools' object, looked up as a logical object name. Its path has the form
// "<dir>/odtrel/orelease", where the package file names <dir> ".../<release directory>", so the
// release directory is the name that ends 16 characters before the end of the path.
constexpr const char kToolsObjectName[] = "F_OBJ:odtrelease";
// Releases compared against (the first 8 bytes, unsigned, NUL-padded).
constexpr const char kRelease71[8] = "7.1";
constexpr const char kRelease73[8] = "7.3";
constexpr const char kRelease76[8] = "7.6";
// The older release family names its directories "Rel4_..."; they would compare above the
// numbered releases but predate them all.
constexpr const char kOlderFamilyPrefix[] = "Rel4_";
constexpr int kVrcDirSize = 260;

// Set once g_dt_flags are valid and not cleared again here, so after a success the queries do no
// further lookup.
bool g_dt_determined = false;
int g_dt_flags[3];  // at least 7.1, 7.3, 7.6
char g_vrc_dir[kVrcDirSize];

// The first bytes of the configuration resource "pacc" into `out` (NUL-padded).
void read_pacc_resource(char out[8]) {
    // The caller compares all 8 bytes: "Install" is seven letters plus a NUL, so "Installed" does
    // not match. A resource of 8 or more characters fills `out` without a terminator.
    std::memset(out, 0, 8);
    std::memcpy(out, al_res_pacc, strnlen(al_res_pacc, 8));
}

}  // namespace

extern "C" {

const char *zdb_error_text(int code) {
    if (code == 0) return "";
    // Codes above 1000 carry a database error number on top of 1000: 1017 gives "database error
    // 17". 1000 itself goes on to the table and, having no row there, ends as "zdb_errno 1000".
    if (code > 1000) {
        std::snprintf(g_error_text, sizeof g_error_text, "database error %d", code - 1000);
        return g_error_text;
    }
    for (const ErrorRow *row = kErrorTable; row->code != 0; ++row)
        if (row->code == code) return row->text;
    std::snprintf(g_error_text, sizeof g_error_text, "zdb_errno %d", code);
    return g_error_text;
}

const char *al_errno_text(void) {
    // Taken before the library calls, which could change errno: the number is the input here and
    // the caller may still need it.
    int saved = errno;
    const char *text = strerrordesc_np(saved);
    if (text != nullptr)
        std::snprintf(g_errno_text, sizeof g_errno_text, "%s", text);
    else
        std::snprintf(g_errno_text, sizeof g_errno_text, "Error %d", saved);
    errno = saved;
    return g_errno_text;
}

const char *al_win_error_text(int code) {
    int saved = errno;
    const char *text = strerrordesc_np(code);
    // An unknown number becomes an empty text here, not a number as in al_errno_text, and a text
    // over 511 characters is cut.
    std::snprintf(g_system_text, sizeof g_system_text, "%s", text != nullptr ? text : "");
    size_t len = std::strlen(g_system_text);
    // Ending the text at the carriage return drops both characters. The length test keeps the
    // indexes in range and leaves a text that is just a line end as it is.
    if (len > 2 && g_system_text[len - 2] == '\r' && g_system_text[len - 1] == '\n')
        g_system_text[len - 2] = '\0';
    errno = saved;
    return g_system_text;
}

// Worked example: "/t/7.6a/odtrel/orelease" has 23 characters, so the separator is at index 7;
// going back from there stops after the '/' at index 2, and the 4 characters from index 3 give
// "7.6a".
int dt_release_from_path(const char *path, char *out, int size) {
    if (path == nullptr || out == nullptr || size <= 0) return -1;
    size_t len = std::strlen(path);
    if (len < 16) return -1;
    size_t sep = len - 16;
    // The separator is read from the path itself, so the same search works for '/' and for '\'.
    // That the character is one of these is not tested.
    char separator = path[sep];
    size_t start = sep;
    while (start > 0 && path[start - 1] != separator) --start;
    if (start == 0) return -1;  // no previous separator: no directory name
    size_t n = sep - start;
    if (n + 1 > static_cast<size_t>(size)) return -1;
    std::memcpy(out, path + start, n);
    out[n] = '\0';
    return 0;
}

void dt_flags_for_release(const char *release, int flags[3]) {
    // No release name and the installation state both count as the newest tools.
    if (release == nullptr || *release == '\0' || std::strcmp(release, "Install") == 0) {
        flags[0] = flags[1] = flags[2] = 1;
        return;
    }
    // This test has to come before the byte comparison, where 'R' (0x52) ranks above '7' (0x37)
    // and would set every flag.
    if (std::strncmp(release, kOlderFamilyPrefix, sizeof kOlderFamilyPrefix - 1) == 0) {
        flags[0] = flags[1] = flags[2] = 0;
        return;
    }
    // Zero padding makes a name equal to its own release and a suffixed one larger: "7.1" and
    // "7.1a" both reach 7.1, while "7.4" gives the flags 1, 1, 0. Characters after the eighth do
    // not count.
    unsigned char name[8] = {};
    std::memcpy(name, release, strnlen(release, 8));
    flags[0] = std::memcmp(name, kRelease71, 8) >= 0;
    flags[1] = std::memcmp(name, kRelease73, 8) >= 0;
    flags[2] = std::memcmp(name, kRelease76, 8) >= 0;
}

// Gets the release name from the resource or from the tools' object path and lets
// dt_flags_for_release turn it into flags. On failure the flags, the directory name and
// g_dt_determined keep their values.
int determine_DT_version(void) {
    char pacc[8];
    read_pacc_resource(pacc);
    const char *release;
    if (std::memcmp(pacc, "Install", 8) == 0) {
        release = "Install";
    } else {
        char path[1024];
        char name[kVrcDirSize];
        if (!_find_object(path, kToolsObjectName, sizeof path) ||
            dt_release_from_path(path, name, sizeof name) != 0) {
            Log_mesg("al_pscheck", __LINE__, "determine_DT_version", 0,
                     "Development Tools version could not be determined: cannot explode %s",
                     kToolsObjectName);
            return 0;
        }
        // Both arrays have kVrcDirSize bytes, which this whole-array copy requires. Copying after
        // success keeps a failed lookup from changing what get_DT_vrc_dir returns.
        std::memcpy(g_vrc_dir, name, sizeof g_vrc_dir);
        release = g_vrc_dir;
    }
    dt_flags_for_release(release, g_dt_flags);
    g_dt_determined = true;
    return 1;
}

// The first of the three queries pays for the lookup and the others reuse its flags; while the
// lookup fails, each call repeats it and its log entry.
int DT_at_least_7_1(void) {
    if (!g_dt_determined) determine_DT_version();
    return g_dt_determined && g_dt_flags[0];
}

int DT_at_least_7_3(void) {
    if (!g_dt_determined) determine_DT_version();
    return g_dt_determined && g_dt_flags[1];
}

int DT_at_least_7_6(void) {
    if (!g_dt_determined) determine_DT_version();
    return g_dt_determined && g_dt_flags[2];
}

// Starts no lookup itself, so it gives "" before the first release query, and also when the
// resource says "Install", where no path is taken apart.
const char *get_DT_vrc_dir(void) {
    return g_vrc_dir;
}
}
