// The user set-up: operating-system and application users, the user file, the working window,
// and the conversions of the general resource table.
#include "platform/al_user.h"

#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_resource_general.h"
#include "platform/al_text_services.h"
#include "platform/al_tz.h"
#include "zdb_khu.h"

namespace {

// Finds out who runs the process and builds the environment it works in. initUserEnvironment
// drives the sequence: it copies environment variables into the statics below, sets the
// file-creation mask, resolves the two user names, loads the default resources and then the user
// file, and ends with the data language, the formats and the operating-system user check. The
// al_convert_ functions fill the rights map and the version-path list from resource text, and the
// query functions near the end read them. The order matters, because later steps rely on values
// that earlier ones leave in these statics and in the al_res_ resources.
constexpr const char *kSource = "al_user";
constexpr int kDefaultVrcPaths = 20;
constexpr int kMaxUnixUsers = 255;
constexpr size_t kMaxUnixUserList = 1032;

// Empty means not yet known, which is what initOSUserName tests before it looks up the account.
char g_os_user[AL_OS_USER_NAME_MAX + 1];
char g_vorn_user[AL_USER_NAME_MAX + 1] = "vorn";
char g_display_user[AL_USER_NAME_MAX + 1];
// Set once initVornUserName succeeds, so initUserEnvironment does not resolve the names a second
// time.
bool g_vorn_user_set = false;

// The user record: the application user named by "lib/user/c/c<os user>".
char g_vornuser[21];
al_resource g_user_table[] = {
    {"vornuser", g_vornuser, AL_RES_ARRAY | AL_RES_RAW, sizeof g_vornuser, nullptr, nullptr,
     nullptr, nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

char g_terminal[16] = "CON:";
char g_getcwd[256];
char g_package_comb[16];
// Room for three digits and the terminator; a longer KHU_COMPNR leaves this empty and sets
// g_khu_compnr_invalid, so that load_user_file can still report the error.
char g_khu_compnr[4];
bool g_khu_compnr_invalid = false;  // longer than three characters
long g_khu_compnr_value = 0;
unsigned g_bmask = 0;
unsigned g_bmask_absolute = 0;
bool g_environment_done = false;
bool g_defaults_loaded = false;  // the default resource files were read

// One bit per company number 0-999: company 812 is bit 4 of byte 101. Bits are set by
// al_convert_compauth and read by al_user_right.
unsigned char g_compauth[1000 / 8 + 1];
// Allocated when the first version path arrives, with one zeroed slot beyond the capacity so that
// the list stays null-terminated even when full.
char **g_vrc_paths = nullptr;
int g_vrc_capacity = 0;
int g_vrc_count = 0;
bool g_n_vrc_set = false;

char g_date_patterns[3][16];
int (*g_unicode_query)(void) = nullptr;

// Copies an environment variable into a fixed buffer; an over-long value is refused with a
// warning and leaves the buffer empty.
void copy_env(const char *name, char *buffer, size_t size) {
    buffer[0] = '\0';
    const char *v = std::getenv(name);
    if (v == nullptr) return;
    // The terminator needs a place too, so a value of exactly `size` characters is already
    // refused.
    if (std::strlen(v) >= size) {
        Log_mesg(kSource, __LINE__, "user", LOG_TO_FILE | LOG_WARNING,
                 "%s is longer than %zu characters (ignored)", name, size - 1);
        return;
    }
    std::strcpy(buffer, v);
}

// Follows symbolic links and accepts regular files only, so a directory of that name counts as
// missing.
bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Puts a permanent copy of NAME=value into the environment.
int put_env_pair(const char *name, const char *value) {
    std::string text = std::string(name) + "=" + value;
    return vorn_putenv(text.c_str());
}

// Works from the first letter of each pair in dateformat. With "DDMMYY" and the separator "-" the
// three patterns become "DDMMYYYY", "DD-MM-YYYY" and "DD-MM-YY". A dateformat that is not six
// characters long leaves all three empty.
void derive_date_patterns() {
    for (auto &p : g_date_patterns) p[0] = '\0';
    const char *f = al_res_dateformat;
    if (std::strlen(f) != 6) {
        Log_mesg(kSource, __LINE__, "user", LOG_TO_FILE | LOG_WARNING,
                 "dateformat '%s' is not three two-letter fields", f);
        return;
    }
    std::string wide, sep, eight;
    for (int i = 0; i < 3; ++i) {
        char c = f[2 * i];
        std::string field(2, c);
        // Only the first two patterns use the widened year; the third is built from the plain pair
        // so that it keeps to eight characters.
        if (c == 'Y') field = "YYYY";
        if (i > 0) {
            sep += al_res_datesep;
            eight += al_res_datesep;
        }
        wide += field;
        sep += field;
        eight += std::string(2, c);
    }
    std::snprintf(g_date_patterns[0], sizeof g_date_patterns[0], "%s", wide.c_str());
    std::snprintf(g_date_patterns[1], sizeof g_date_patterns[1], "%s", sep.c_str());
    std::snprintf(g_date_patterns[2], sizeof g_date_patterns[2], "%s", eight.c_str());
}

// The current local time (the user's zone) as hhmm.
int local_hhmm() {
    // Hours times 100 plus minutes, so 14:05 gives 1405, the same scale as starttime and endtime.
    const struct tm *now = al_getdate();
    return now->tm_hour * 100 + now->tm_min;
}

// Loads the user file and checks the user's window and terminal; one of the AL_USER_ results.
int load_user_file() {
    // The name held in the resource variable wins over g_vorn_user, cut to eight characters to fit
    // the buffer; the file name below is built from the result.
    if (g_vornuser[0] != '\0') std::snprintf(g_vorn_user, sizeof g_vorn_user, "%.8s", g_vornuser);
    std::string relative = std::string("lib/user/u/u") + g_vorn_user;
    std::string path = std::string(get_khu()) + "/" + relative;
    if (!file_exists(path)) {
        // Second place to look: for user "abc", "lib/user/u/uabc" is tried first and then
        // "lib/user/uabc".
        relative = std::string("lib/user/u") + g_vorn_user;
        path = std::string(get_khu()) + "/" + relative;
    }
    if (!file_exists(path)) {
        Log_mesg(kSource, __LINE__, "user", LOG_TO_FILE,
                 "User file for user '%s' does not exist. Last searched location '%s'", g_vorn_user,
                 path.c_str());
        return AL_USER_NOT_ALLOWED;
    }
    if (al_load_resources_insert(relative.c_str()) < 0) return AL_USER_NOT_ALLOWED;
    derive_date_patterns();
    // The zone comes from the user file and must be set before local_hhmm, or the working window
    // would be compared with the time of another zone.
    vorn_timezone_set(al_res_timezone);
    int now = local_hhmm();
    // Users of type 'S' skip both the terminal check and the working window.
    if (al_res_usertype != 'S') {
        if (al_res_termauth == 0) return AL_USER_NO_TERMINAL;
        if (!al_user_time_allowed(al_res_starttime, al_res_endtime, now))
            return AL_USER_OUT_OF_TIME;
    }
    // Drops a table read earlier, so that al_load_datecurr at the end of the set-up reads the file
    // again instead of returning at once.
    al_user_clear_datecurr();
    // Comes after the user file is loaded, so that PACKAGE_COMB overrides the package named there.
    if (g_package_comb[0] != '\0')
        std::snprintf(al_res_pacc, sizeof al_res_pacc, "%.8s", g_package_comb);
    if (g_khu_compnr_invalid) {
        Log_mesg(kSource, __LINE__, "user", LOG_TO_FILE, "Invalid KHU_COMPNR = %ld",
                 g_khu_compnr_value);
        return AL_USER_LANG_OR_COMPANY;
    }
    if (g_khu_compnr[0] != '\0') {
        char *end = nullptr;
        long n = std::strtol(g_khu_compnr, &end, 10);
        // The whole text must be a number from 0 to 999: "12a" stops at the "a" and is refused,
        // and so is "-5". An accepted number replaces the company from the user file.
        if (*end != '\0' || n < 0 || n > 999) {
            Log_mesg(kSource, __LINE__, "user", LOG_TO_FILE, "Invalid KHU_COMPNR = %ld", n);
            return AL_USER_LANG_OR_COMPANY;
        }
        al_res_compnr = static_cast<int16_t>(n);
    }
    return AL_USER_OK;
}

// Checks the operating-system user against the list in the resource unixuser.
int check_unixuser() {
    // A missing list is treated as an empty one. It yields no names, so the loop finds no match
    // and the user is refused.
    const char *list = al_res_unixuser != nullptr ? al_res_unixuser : "";
    if (std::strlen(list) >= kMaxUnixUserList) {
        Log_mesg(kSource, __LINE__, "user", LOG_TO_FILE, "unixuser list is too long");
        return AL_USER_NOT_ALLOWED;
    }
    // The split gets its own copy, so the text of the resource stays as it was loaded.
    char copy[kMaxUnixUserList];
    std::strcpy(copy, list);
    char *names[kMaxUnixUsers + 1];
    int n = 0;
    if (split_fields(copy, nullptr, names, kMaxUnixUsers + 1, 0, ":;,", " \t", AL_SPLIT_SKIP_EMPTY,
                     &n) == nullptr) {
        Log_mesg(kSource, __LINE__, "user", LOG_TO_FILE, "unixuser list holds too many names");
        return AL_USER_NOT_ALLOWED;
    }
    for (int i = 0; i < n; ++i) {
        if (strcasecmp(names[i], g_os_user) == 0) {
            // When only the case differs, the stored operating-system name is lower-cased.
            // USERNAME and LOGNAME were exported earlier in the set-up and keep the former
            // spelling.
            if (std::strcmp(names[i], g_os_user) != 0) al_latin1_lower(g_os_user);
            return AL_USER_OK;
        }
    }
    return AL_USER_NOT_ALLOWED;
}

}  // namespace

extern "C" {

char *al_latin1_lower(char *text) {
    return al_get_text_services()->lower(text);
}

// A name set here before initOSUserName is called stays in force, because that function returns at
// once when g_os_user is filled. Over-long names are refused, not cut.
int al_set_os_user_name(const char *name) {
    if (name == nullptr || *name == '\0' || std::strlen(name) > AL_OS_USER_NAME_MAX) return 0;
    std::strcpy(g_os_user, name);
    return 1;
}

int initOSUserName(int complain) {
    if (g_os_user[0] != '\0') return 1;
    struct passwd pw {};
    struct passwd *found = nullptr;
    char buf[4096];
    // Uses the effective user id, so a set-user-id program gets the name of the account whose
    // rights it runs with. The name is copied into g_os_user before `buf`, which holds the strings
    // of the entry, goes out of scope.
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) != 0 || found == nullptr ||
        !al_set_os_user_name(found->pw_name)) {
        if (complain)
            Log_mesg(kSource, __LINE__, "initOSUserName", LOG_TO_FILE, "Getting OS user failed");
        return 0;
    }
    // The account lookup may leave errno set even when it succeeds; clearing it keeps a later
    // errno test from seeing a stale value.
    errno = 0;
    return 1;
}

// Tries the sources in turn and stops at the first that gives a name. Nothing is stored until the
// name has passed the length check, so a failure leaves g_vorn_user as it was.
int initVornUserName(int complain) {
    char name[AL_OS_USER_NAME_MAX + 1] = "";
    const char *v = std::getenv("KHU_USER");
    if (v == nullptr || *v == '\0') v = std::getenv("USER");
    if (v != nullptr && *v != '\0') {
        std::snprintf(name, sizeof name, "%s", v);
        // A value too long even for `name` is cut to nine characters. That is still one more than
        // allowed, so the check below refuses it while the logged name stays short.
        if (std::strlen(v) > AL_OS_USER_NAME_MAX) name[AL_USER_NAME_MAX + 1] = '\0';
    } else {
        // The result is not tested here: on failure g_os_user stays empty, the user record is
        // skipped, and IPC_BOOT_USER can still supply a name.
        initOSUserName(complain);
        std::string relative = std::string("lib/user/c/c") + g_os_user;
        // Looked for on the local root only: "@" opens the path as it stands.
        std::string local = std::string(get_khu()) + "/" + relative;
        if (g_os_user[0] != '\0' && file_exists(local)) {
            al_register_resource_table(g_user_table);
            // Emptied first, so that a non-empty value after the load can only have come from this
            // file.
            g_vornuser[0] = '\0';
            al_load_resources(("@" + local).c_str(), g_user_table);
            if (g_vornuser[0] != '\0') {
                std::snprintf(name, sizeof name, "%s", g_vornuser);
            } else if (complain) {
                Log_mesg(kSource, __LINE__, "user", LOG_TO_FILE,
                         "vornuser resource not found in resource file '%s'", relative.c_str());
            }
        }
        if (name[0] == '\0') {
            const char *boot = std::getenv("IPC_BOOT_USER");
            std::snprintf(name, sizeof name, "%s",
                          boot != nullptr && *boot != '\0' ? boot : g_os_user);
            // Only names from this last step are lower-cased; those from KHU_USER, USER or the
            // user record keep their case.
            al_latin1_lower(name);
        }
    }
    if (name[0] == '\0') return 0;
    // An over-long name is refused rather than cut, since a shortened name could match the user
    // file of somebody else.
    if (std::strlen(name) > AL_USER_NAME_MAX) {
        if (complain)
            Log_mesg(kSource, __LINE__, "user", LOG_TO_FILE,
                     "Current user '%s' is not a valid Vorn user: name is too long (exceeds %d "
                     "characters)",
                     name, AL_USER_NAME_MAX);
        return 0;
    }
    std::memcpy(g_vorn_user, name, std::strlen(name) + 1);
    // The resource variable gets the same name, because load_user_file copies a non-empty
    // g_vornuser back over g_vorn_user.
    std::memcpy(g_vornuser, name, std::strlen(name) + 1);
    g_vorn_user_set = true;
    return 1;
}

int al_init_user(int complain) {
    // The application user is resolved only after the operating-system user is known, so a failed
    // account lookup ends the set-up even when KHU_USER is set.
    if (!initOSUserName(complain) || !initVornUserName(complain)) return 0;
    std::snprintf(g_display_user, sizeof g_display_user, "%.8s", g_vorn_user);
    return 1;
}

const char *al_os_user_name(void) {
    return g_os_user;
}
const char *al_vorn_user_name(void) {
    return g_vorn_user;
}

int vorn_putenv(const char *text) {
    // Refuses text without "=" and text with an empty name, such as "=x", before any memory is
    // taken.
    if (text == nullptr || std::strchr(text, '=') == nullptr || text[0] == '=') {
        errno = EINVAL;
        return -1;
    }
    // putenv stores the pointer itself, not a copy, so the text must outlive this call.
    // put_env_pair relies on this, as it passes a local string.
    char *copy = al_strdup(text, AL_PERM, 0);
    if (copy == nullptr) return -1;
    return putenv(copy);
}

int al_load_default_resources(void) {
    // Loading again would put the files' values back over what the program set since.
    if (g_defaults_loaded) return 0;
    const char *program = al_get_progname();
    if (program[0] == '\0') {
        Log_mesg(kSource, __LINE__, "user", LOG_TO_FILE, "Program error: progname unknown");
        return -1;
    }
    // Set before the files are read, so a nested call during the load returns at once; set after
    // the program-name check, so a call that failed there can be repeated.
    g_defaults_loaded = true;
    al_register_resource_table(al_general_resources());
    std::string all = std::string("@") + get_khu() + "/lib/defaults/all";
    std::string own = std::string("@") + get_khu() + "/lib/defaults/" + program;
    al_load_resources_insert(all.c_str());
    al_load_resources_insert(own.c_str());
    if (al_res_enable_all_logs > 0) al_log_force_on();
    return 0;
}

// Both limits are inclusive. For 2200 to 600, 2330 and 500 are allowed and 1200 is not; for 800 to
// 1700, 1700 still is and 1701 is not.
int al_user_time_allowed(int start, int end, int now) {
    if (start <= end) return now >= start && now <= end;
    return now >= start || now <= end;  // over midnight
}

int initUserEnvironment(int flags) {
    // Later calls return AL_USER_OK whatever the first one returned, so a caller has to act on the
    // result of the first call.
    if (g_environment_done) return AL_USER_OK;
    g_environment_done = true;

    // 1. Environment copies.
    const char *bmask = std::getenv("BMASK");
    const char *absolute = std::getenv("USE_BMASK_AS_ABSOLUTE");
    g_bmask = 0;
    g_bmask_absolute = 0;
    // Both variables are read as octal; text that is not a number leaves the value at 0.
    if (bmask != nullptr) std::sscanf(bmask, "%o", &g_bmask);
    if (absolute != nullptr) std::sscanf(absolute, "%o", &g_bmask_absolute);
    copy_env("GETCWD", g_getcwd, sizeof g_getcwd);
    copy_env("PACKAGE_COMB", g_package_comb, sizeof g_package_comb);
    const char *compnr = std::getenv("KHU_COMPNR");
    // Must be noted here, because copy_env refuses the long value and leaves an empty buffer that
    // looks like an unset variable. "1000" has four characters and is flagged; its number is kept
    // for the log message.
    g_khu_compnr_invalid = compnr != nullptr && std::strlen(compnr) >= sizeof g_khu_compnr;
    g_khu_compnr_value = compnr != nullptr ? std::strtol(compnr, nullptr, 10) : 0;
    copy_env("KHU_COMPNR", g_khu_compnr, sizeof g_khu_compnr);

    // 2.-4. Terminal, file-creation mask, user names in the environment.
    std::strcpy(g_terminal, "CON:");
    // With a non-zero USE_BMASK_AS_ABSOLUTE, BMASK alone is the mask. Otherwise its bits are added
    // to the inherited mask together with 006, so 022 without BMASK becomes 026.
    if (g_bmask_absolute != 0) {
        umask(static_cast<mode_t>(g_bmask & 0777));
    } else {
        // umask can only report the current mask by replacing it, so it is set to 0 for a moment
        // and set properly on the next line.
        mode_t current = umask(0);
        umask(static_cast<mode_t>((current | g_bmask | 006) & 0777));
    }
    if (!g_vorn_user_set && !al_init_user(1)) {
        Log_mesg(kSource, __LINE__, "user", LOG_TO_FILE,
                 "Current user is not a valid Vorn user.\n");
        return AL_USER_NOT_ALLOWED;
    }
    put_env_pair("USERNAME", g_os_user);
    put_env_pair("LOGNAME", g_os_user);

    // 5.-7. Default resources, the source-control group, data languages.
    if (al_load_default_resources() != 0) return AL_USER_NOT_ALLOWED;
    // A group already given in the environment is kept; the user name is only the fallback.
    if (std::getenv("VORN_SCM_GRP") == nullptr) put_env_pair("VORN_SCM_GRP", g_vorn_user);
    // Has to run before set_data_language below, which looks the code up in the loaded table.
    if (flags & AL_USER_DATA_LANGS) al_load_data_languages();

    // 8. The user file.
    int result = load_user_file();
    if (result != AL_USER_OK) {
        if (result == AL_USER_NOT_ALLOWED && (flags & AL_USER_SKIP_UNIXUSER))
            Log_mesg(kSource, __LINE__, "user", LOG_TO_FILE,
                     "Current user is not a valid Vorn user.\n");
        return result;
    }

    // 9.-10. The data language.
    if ((flags & AL_USER_DATA_LANGS) && al_res_datalang[0] != '\0') {
        al_latin1_lower(al_res_datalang);
        // Finds only the base language, 'a' languages and "und"; a '+' or '-' language is reported
        // here as not available.
        if (set_data_language(al_res_datalang) != 0) {
            Log_mesg(kSource, __LINE__, "user", LOG_TO_FILE,
                     "data language [%s] not found or not fully available", al_res_datalang);
            // The error is kept and the set-up goes on, so USER and the formats are still handled.
            // The final user check may replace it with AL_USER_NOT_ALLOWED.
            result = AL_USER_LANG_OR_COMPANY;
        }
    }
    // The count is -1 without a table and 1 with a base language alone, so neither needs Unicode
    // mode. Without an installed query the mode counts as off.
    if (data_language_active_count() > 1 && (g_unicode_query == nullptr || !g_unicode_query())) {
        Log_mesg(kSource, __LINE__, "user", LOG_TO_FILE,
                 "Using multiple data languages requires Unicode mode");
        result = AL_USER_LANG_OR_COMPANY;
    }

    // 11. User export, formats, and the operating-system user check.
    if (flags & AL_USER_EXPORT_USER) put_env_pair("USER", g_vorn_user);
    al_load_datecurr();
    if (!(flags & AL_USER_SKIP_UNIXUSER) && check_unixuser() == AL_USER_NOT_ALLOWED)
        return AL_USER_NOT_ALLOWED;
    return result;
}

int initUserEnvironment6(void) {
    // 6 is AL_USER_SKIP_UNIXUSER plus AL_USER_DATA_LANGS.
    return initUserEnvironment(6);
}
int initUserEnvironment5(void) {
    // 5 is AL_USER_EXPORT_USER plus AL_USER_DATA_LANGS, so the unixuser check runs.
    return initUserEnvironment(5);
}
int initUserEnvironment2(void) {
    // 2 is AL_USER_SKIP_UNIXUSER alone; no data languages are loaded.
    return initUserEnvironment(2);
}

const char *al_date_pattern(int which) {
    // An index outside 0-2 gives an empty string, as does a pattern that could not be derived.
    return which >= 0 && which < 3 ? g_date_patterns[which] : "";
}

const char *al_pacc(void) {
    return al_res_pacc;
}
int al_package_comb_set(void) {
    return g_package_comb[0] != '\0';
}
void al_print_all_resources(void) {
    al_print_resources();
}
void al_user_set_unicode_mode_query(int (*query)(void)) {
    g_unicode_query = query;
}

// "211" gives 2 + 4 + 8 = 14, and "011" gives 12. Each position is read only after the ones before
// it are known not to be the terminator, so short text such as "1" is accepted.
int al_convert_exec_perms(al_resource *record, const char *text) {
    unsigned char v = 0;
    if (text[0] == '1') v = 1;
    if (text[0] == '2') v = 2;
    if (text[0] != '\0' && text[1] == '1') v |= 4;
    if (text[0] != '\0' && text[1] != '\0' && text[2] == '1') v |= 8;
    if (record->variable != nullptr) *static_cast<unsigned char *>(record->variable) = v;
    return 0;
}

// Bits are only ever added, so several calls build up one map. "001812" sets companies 1 and 812.
int al_convert_compauth(al_resource *, const char *text) {
    for (const char *p = text; *p != '\0'; p += 3) {
        // The tests run left to right and stop at the first non-digit. A last group of one or two
        // digits therefore fails at the terminator, and nothing beyond it is read.
        if (!std::isdigit(static_cast<unsigned char>(p[0])) ||
            !std::isdigit(static_cast<unsigned char>(p[1])) ||
            !std::isdigit(static_cast<unsigned char>(p[2]))) {
            Log_mesg(kSource, __LINE__, "compauth", LOG_TO_FILE | LOG_WARNING,
                     "Invalid company number in compauth '%s'", text);
            return -1;
        }
        int n = (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
        g_compauth[n / 8] |= static_cast<unsigned char>(1u << (n % 8));
    }
    return 0;
}

int al_convert_termauth(al_resource *record, const char *text) {
    int16_t allowed = 0;
    size_t len = std::strlen(text);
    while (len > 0 && text[len - 1] == ' ') --len;
    // An empty or blank list means no restriction.
    if (len == 0) {
        allowed = 1;
    } else {
        size_t tl = std::strlen(g_terminal);
        for (size_t i = 0; i < len;) {
            while (i < len && (text[i] == ' ' || text[i] == '\t')) ++i;
            size_t start = i;
            while (i < len && text[i] != ' ' && text[i] != '\t') ++i;
            // Compares whole words with regard to case: "TTY1 CON:" allows "CON:", while "CON:1"
            // does not because its length differs.
            if (i - start == tl && tl > 0 && std::strncmp(text + start, g_terminal, tl) == 0)
                allowed = 1;
        }
    }
    if (record->variable != nullptr) *static_cast<int16_t *>(record->variable) = allowed;
    return 0;
}

int al_convert_vrc_path(al_resource *, const char *text) {
    if (g_package_comb[0] != '\0') return 0;
    // Duplicates are looked for before the capacity is tested, so repeating a known path succeeds
    // even when the list is full.
    for (int i = 0; i < g_vrc_count; ++i)
        if (std::strcmp(g_vrc_paths[i], text) == 0) return 0;
    if (g_vrc_paths == nullptr) {
        // The capacity is fixed here for good, so n_vrc_path has to be converted before the first
        // path; afterwards al_convert_n_vrc_path ignores it.
        g_vrc_capacity = al_res_n_vrc_path > 0 ? al_res_n_vrc_path : kDefaultVrcPaths;
        if (al_res_n_vrc_path <= 0)
            Log_mesg(kSource, __LINE__, "vrc_path", LOG_TO_FILE | LOG_INFO,
                     "n_vrc_path is 0: room is made for %d version paths", kDefaultVrcPaths);
        g_vrc_paths = static_cast<char **>(
            al_alloc(static_cast<int32_t>((g_vrc_capacity + 1) * sizeof(char *)), AL_PERM | AL_ZERO,
                     0, nullptr));
        if (g_vrc_paths == nullptr) return -1;
    }
    if (g_vrc_count >= g_vrc_capacity) {
        Log_mesg(kSource, __LINE__, "vrc_path", LOG_TO_FILE,
                 "Version path '%s' not added: the list of %d version paths is full", text,
                 g_vrc_capacity);
        return -1;
    }
    char *copy = al_strdup(text, AL_PERM, 0);
    if (copy == nullptr) return -1;
    g_vrc_paths[g_vrc_count++] = copy;
    return 0;
}

int al_convert_n_vrc_path(al_resource *record, const char *text) {
    // The first accepted value wins. A refused one does not set g_n_vrc_set, so a later value can
    // still be taken.
    if (g_n_vrc_set || g_package_comb[0] != '\0' || g_vrc_paths != nullptr) return 0;
    long n = std::strtol(text, nullptr, 10);
    if (n < 0 || n > 10000) return -1;
    if (record->variable != nullptr)
        *static_cast<int16_t *>(record->variable) = static_cast<int16_t>(n);
    g_n_vrc_set = true;
    return 0;
}

int al_user_right(int bit) {
    // Type 'S' is tested before the range, so such a user gets 1 for any number; for others a
    // number outside 0-999 gives 0 and never reaches the map.
    if (al_res_usertype == 'S') return 1;
    if (bit < 0 || bit > 999) return 0;
    return (g_compauth[bit / 8] >> (bit % 8)) & 1;
}

const char *const *al_vrc_paths(int *count) {
    if (count != nullptr) *count = g_vrc_count;
    // Gives callers a list to walk even when no path was added, so they need no null test.
    static const char *const kEmpty[] = {nullptr};
    return g_vrc_paths != nullptr ? g_vrc_paths : kEmpty;
}

const char *al_terminal_name(void) {
    return g_terminal;
}
}
