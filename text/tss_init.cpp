// Start-up and process-wide settings of the text layer.
#include "text/tss_init.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/al_log.h"
#include "platform/al_resource.h"
#include "platform/al_shm.h"
#include "platform/al_stream.h"
#include "platform/al_user.h"
#include "text/tss_case.h"
#include "text/tss_codeset.h"
#include "text/tss_convert.h"
#include "text/tss_icu.h"
#include "text/tss_locale.h"
#include "zdb_user.h"

namespace tssinit {
// set_mode stores the value here and hands it to the conversion engine in the same step;
// TSSreset_mbstore puts 0 back. The inline reader in the header trusts any value other than 0 and
// makes a real query for 0, so 0 must not be used as a mode.
int g_mode = 0;  // 0 until known
// Decided when a locale is taken, in TSSsetlocale_body or TSSset_default_locale, and dropped by
// leave_defaulted. set_mode does not touch it.
bool g_fast_path = false;
}  // namespace tssinit

using tssinit::g_fast_path;
using tssinit::g_mode;

namespace {

constexpr unsigned kTssTrace = 0x100000;  // trace class of the text layer
constexpr int kNlsLocaleMessage = 26;     // "Can't set NLS locale '%s'\n"
constexpr size_t kNameMax = 64;

// The mbstore file.
bool g_mbstore_read = false;
// What the file said is kept apart from the mode in force, because a mode set by a caller before
// the first read takes precedence over it.
int g_file_mode = 1;
int g_file_level = 0;
// The published copy of g_file_level, refreshed by every call of TSSread_mbstore.
int g_level = 0;
char g_mbstore_codeset[kNameMax] = "ISO-8859-1";
char g_default_codeset[kNameMax] = "ISO-8859-1";
int g_default_codeset_index = 255;  // 255: to be looked up

// The locale in force.
TssLocale g_current{};
// While this is false g_current is blank, and TSScurrent_locale_codeset answers with the selected
// code set instead.
bool g_have_current = false;
char g_current_name[kNameMax] = "";
// True while the built-in default is in force. It makes TSSset_default_locale do its full work
// once, until leave_defaulted clears it.
bool g_defaulted = false;
bool g_single_byte_seen = false;

int g_high_ascii = -1;  // -1: to be read
bool g_initialized = false;
// Indexed by type, 0 to 7. TSSset_ultimates fills entries 2 to 7 in UTF-T mode and only 2 and 3
// otherwise.
uint16_t g_native_ultimates[8] = {};
TSSextra_callback g_extra = nullptr;

// `dst` must have room for kNameMax bytes. A longer name is cut to 63 characters and still
// terminated; NULL is stored as an empty text.
void copy_name(char *dst, const char *src) {
    std::snprintf(dst, kNameMax, "%s", src != nullptr ? src : "");
}

// Changes of g_mode to a real mode go through here, so that the engine converts for the same mode
// that the queries report.
void set_mode(int mode) {
    g_mode = mode;
    TssConvertSetStorageMode(mode);
}

// The conversion engine asks for the byte of U+007F and the code of U+FFFD in the native form.
int native_del_hook() {
    return g_native_ultimates[2];
}
int native_fffd_hook() {
    return g_native_ultimates[0];
}

// The defaults go in first and the two hooks of this module after them; the other way round the
// defaults would replace them.
void install_hooks() {
    TssConvertInstallHooks();
    TssConvertNativeDelHook = native_del_hook;
    TssConvertNativeFffdHook = native_fffd_hook;
}

// Makes a code set current and notes what the rest of the layer derives from it.
void select_codeset(int index) {
    // An index outside the registry falls back to entry 0 instead of failing.
    if (index < 0 || index >= TSS_CODESET_COUNT) index = 0;
    tss_codeset_select(index);
    // Asked after the selection, because the answer is about the current code set. Once set, the
    // flag lasts until TSSreset_state.
    if (!tss_codeset_is_double_byte()) g_single_byte_seen = true;
}

// Reads the maximally collating points of the ISO 8859 sets from the resources.
void read_max_collating_points() {
    // The setter for the collating point takes no index and works on the selected code set, so the
    // loop has to switch sets. The caller's selection is put back at the end.
    const int remembered = tss_codeset_current();
    bool general_read = false;
    bool have_general = false;
    char general[32] = "";
    for (int i = TSS_CODESET_COUNT - 1; i >= 0; --i) {
        const char *name = tss_codeset_name(i);
        if (std::strncmp(name, "ISO8859", 7) != 0) continue;
        char resource[96];
        // The part of the name after "ISO8859" goes into the resource name: for ISO88591 it is
        // "1", which gives MaximallyCollatingIso88591Point.
        std::snprintf(resource, sizeof resource, "MaximallyCollatingIso8859%sPoint", name + 7);
        char value[32];
        const char *text = nullptr;
        if (al_get_resource(value, sizeof value, resource) == 1 && value[0] != '\0') {
            text = value;
        } else {
            // The general resource is a fallback for the sets without one of their own. It is read
            // when the first of them turns up, and at most once per call.
            if (!general_read) {
                general_read = true;
                have_general = al_get_resource(general, sizeof general,
                                               "MaximallyCollatingIso8859Point") == 1 &&
                               general[0] != '\0';
            }
            if (have_general) text = general;
        }
        // With neither resource present the set keeps the point it already has.
        if (text == nullptr) continue;
        tss_codeset_select(i);
        // Only the low byte counts: "255" stays 255, while "300" becomes 44. Text that is no
        // number gives 0.
        tss_codeset_set_max_collating(std::atoi(text) & 0xFF);
    }
    tss_codeset_select(remembered);
}

// Whether the process is linked to the shared-memory region (its locales may be found there).
bool shm_linked() {
    return shm_link_count() > 0 && shm_header() != nullptr;
}

// The fast path was switched on for the default locale and goes with it. A fast path set for a
// named locale survives, since nothing happens unless the default is in force. g_current and its
// name stay until another locale is taken.
void leave_defaulted() {
    if (g_defaulted) {
        g_defaulted = false;
        g_fast_path = false;
    }
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------------------------

int TSSinitialize(tss_error_handler handler) {
    // Stored before the early return, so a repeated call still exchanges the handler.
    TSSset_error_handler(handler);
    if (g_initialized) return 0;
    read_max_collating_points();
    install_hooks();
    // A mode known from an earlier query or set by a caller is passed on here; if it was still
    // unknown, the query itself reads the mbstore file first.
    TssConvertSetStorageMode(TSSget_mbstore_mode());
    al_user_set_unicode_mode_query(TSSunicode_mode);
    if (!shm_linked()) {
        al_debug(kTssTrace, "TSSinitialize: no shared memory available\n");
        al_debug(kTssTrace, "\tCharactersets and locales will be loaded in process memory\n");
    }
    // A default taken before start-up is given up, so that a later TSSset_default_locale does its
    // whole work again.
    leave_defaulted();
    // On failure g_initialized stays false, and the next call goes through the whole start-up
    // again.
    if (TSSread_locales(0, 0) != 0) return -1;
    g_initialized = true;
    return 0;
}

int TSSis_initialized(void) {
    return g_initialized ? 1 : 0;
}

// Whatever the result, the code set and ultimates are brought in line with the locale in force.
// The code set must be selected before TSSset_ultimates, which asks whether high ascii is allowed
// in the current set.
int TSSsetlocale(const char *name, int (*handler)(int severity, const char *text)) {
    int result = TSSinitialize(handler) != 0 ? -1 : TSSsetlocale_body(name);
    select_codeset(g_have_current ? g_current.codeset_index : 0);
    TSSset_ultimates();
    // Reports from now on name the locale in force.
    TSSset_message_locale(g_current_name[0] != '\0' ? g_current_name : nullptr);
    return result;
}

// A name missing from the locale table is no error: the default locale is taken and the result is
// 0. Only a runtime that refuses the NLS locale of a known record gives -1, and by then the record
// is already current.
int TSSsetlocale_body(const char *name) {
    leave_defaulted();
    if (name == nullptr) {
        TSSset_default_locale();
        return 0;
    }
    TSSread_nls_tables(name);
    g_fast_path = TSSget_mbstore_mode() != TSS_STORAGE_UTF_T &&
                  (std::strcmp(name, "ISO88591") == 0 || std::strcmp(name, "ISO-8859-1") == 0);
    TssLocale *found = TSSfind_locale(name);
    if (found != nullptr) {
        g_current = *found;
        // g_current is a copy, yet its texts still belong to the record in the table. The link is
        // the table's own chain and has no meaning outside it.
        g_current.link = nullptr;
        g_have_current = true;
        copy_name(g_current_name, found->name);
    } else {
        TSSset_default_locale();
    }
    TSSset_message_locale(g_current_name);
    // The default locale leaves the C runtime's process locale as it is.
    if (g_defaulted) return 0;

    // The text "NULL" in the record means that no NLS locale is named, just as a missing text
    // does; the environment then decides.
    const char *nls = g_current.nls_locale != nullptr ? g_current.nls_locale : "NULL";
    if (std::strcmp(nls, "NULL") != 0) {
        if (std::setlocale(LC_ALL, nls) == nullptr) {
            tss_error(TSS_SEV_ERROR, "TSSsetlocale", kNlsLocaleMessage, nls);
            return -1;
        }
        char text[260];
        // Reached only after setlocale accepted the name, so a refused name does not get into
        // LANG.
        std::snprintf(text, sizeof text, "LANG=%s", nls);
        // A failure here is only a warning, unlike a refused name from the record, and the result
        // remains 0.
        vorn_putenv(text);
    } else if (std::setlocale(LC_ALL, "") == nullptr) {
        const char *all = std::getenv("LC_ALL");
        const char *lang = std::getenv("LANG");
        char text[260];
        std::snprintf(text, sizeof text, "LC_ALL=%s, LANG=%s", all != nullptr ? all : "",
                      lang != nullptr ? lang : "");
        tss_error(TSS_SEV_WARNING, "TSSsetlocale", kNlsLocaleMessage, text);
    }
    // Has to follow the LC_ALL calls, which set this category too. It keeps the decimal point a
    // "." in printf and strtod whatever the locale.
    std::setlocale(LC_NUMERIC, "C");
    al_debug(kTssTrace, "Current locale = %s\n", g_current_name);
    return 0;
}

int TSSset_default_locale(void) {
    TssLocale *def = TSSdefault_locale_record();
    // In UTF-T mode level 2 gives 4 * 2 + 4 = 12; in the other mode the factor is 1. The shared
    // default record gets it even when the default is already in force, but g_current is not
    // copied again then.
    const int factor = TSSget_mbstore_mode() == TSS_STORAGE_UTF_T ? 4 * g_level + 4 : 1;
    def->internal_factor = factor;
    def->database_factor = factor;
    if (g_defaulted) return 0;
    g_defaulted = true;
    g_fast_path = TSSget_mbstore_mode() != TSS_STORAGE_UTF_T;
    al_set_resource("locale", "ISO-8859-1", 0);
    g_current = *def;
    g_have_current = true;
    copy_name(g_current_name, def->name);
    TSSmark_default_classes();
    return 1;
}

// The selection and the ultimates are renewed even when the default was already in force and the
// result is 0.
int TSSuse_default_locale(void) {
    const int taken = TSSset_default_locale();
    select_codeset(g_current.codeset_index);
    TSSset_ultimates();
    return taken;
}

int TSSclear_default_locale(void) {
    if (!g_defaulted) return -1;
    leave_defaulted();
    return 0;
}

int TSSlocale_is_defaulted(void) {
    return g_defaulted ? 1 : 0;
}

// Points at the module's own buffer, so the text changes when another locale is taken; copy it to
// keep the old name.
const char *TSScurrent_locale_name(void) {
    return g_current_name;
}

int TSScurrent_locale_codeset(void) {
    return g_have_current ? g_current.codeset_index : tss_codeset_current();
}

void TSSselect_codeset_index(int index) {
    select_codeset(index);
    TSSset_ultimates();
}

// ---------------------------------------------------------------------------------------------
// The mbstore file
// ---------------------------------------------------------------------------------------------

int TSSread_mbstore(void) {
    if (!g_mbstore_read) {
        // Set before the file is opened, so that a query arriving while the open is being reported
        // does not start a second read. Such a nested query finds the mode still 0 if nobody has
        // set it.
        g_mbstore_read = true;
        g_file_mode = 1;
        g_file_level = 0;
        // The mode may first be asked while the logger reports someone's failed open.
        stream_caller_state caller;
        stream_save_caller_state(&caller);
        al_stream *s = sopen_khu_text("lib/tss_mbstore%1d.%1d", TSS_LAYOUT_VERSION / 10,
                                      TSS_LAYOUT_VERSION % 10);
        if (s != nullptr) {
            char line[256] = "";
            if (sgets(sizeof line, s, line, 1) != nullptr) {
                if (std::strncmp(line, "UTF-T", 5) == 0) {
                    g_file_mode = 2;
                    // For "UTF-T:2:ISO-8859-1" the number after the first colon gives level 2, and
                    // the name starts three characters after that colon.
                    const char *colon = std::strchr(line, ':');
                    if (colon != nullptr) {
                        g_file_level = std::atoi(colon + 1);
                        // A one-digit level may be followed by ":" and the code-set name.
                        if (colon[1] != '\0' && colon[2] == ':')
                            copy_name(g_mbstore_codeset, colon + 3);
                    }
                } else if (line[0] == '*' && line[1] == ':') {
                    // A line such as "*:3" sets level 3 and leaves the file mode at 1.
                    g_file_level = std::atoi(line + 2);
                }
            }
            sclose(s);
        }
        stream_restore_caller_state(&caller);
        // Levels are held within 0 to 6, which keeps the factor 4 * level + 4 between 4 and 28.
        if (g_file_level < 0) g_file_level = 0;
        if (g_file_level > 6) g_file_level = 6;
        // A mode set by a caller beforehand wins; the file then supplies just the level and the
        // code-set name.
        if (g_mode == 0) set_mode(g_file_mode);
    }
    g_level = g_file_level;
    // Compared before the copy, since the cached index belongs to the old name. The copy also
    // replaces a name given to TSSset_default_codeset_name.
    if (std::strcmp(g_default_codeset, g_mbstore_codeset) != 0) g_default_codeset_index = 255;
    copy_name(g_default_codeset, g_mbstore_codeset);
    return g_mode;
}

int TSSget_mbstore_mode(void) {
    if (g_mode == 0) TSSread_mbstore();
    return g_mode;
}

// Does not read the file, so the previous mode is returned as 0 when it was not yet known.
int TSSset_mbstore_mode(int mode) {
    const int previous = g_mode;
    set_mode(mode);
    return previous;
}

int TSSget_mbstore_level(void) {
    // Tests the read flag and not the mode, because a mode can be set without the file having been
    // read.
    if (!g_mbstore_read) TSSread_mbstore();
    return g_level;
}

// The default code-set name and its index remain until the next TSSread_mbstore overwrites them.
void TSSreset_mbstore(void) {
    g_mbstore_read = false;
    g_mode = 0;
    g_level = 0;
    g_file_level = 0;
    copy_name(g_mbstore_codeset, "ISO-8859-1");
    TssConvertSetStorageMode(0);
}

void TSSreset_state(void) {
    TSSreset_mbstore();
    TSSforget_locales();
    TSSreset_case_tables();
    copy_name(g_default_codeset, "ISO-8859-1");
    g_default_codeset_index = 255;
    // The locale table has been dropped, so the copy with its pointers into the table's texts goes
    // as well.
    g_current = TssLocale{};
    g_have_current = false;
    g_current_name[0] = '\0';
    g_defaulted = false;
    g_fast_path = false;
    g_single_byte_seen = false;
    g_high_ascii = -1;
    g_initialized = false;
    for (uint16_t &u : g_native_ultimates) u = 0;
    for (int t = 0; t < 8; ++t) TssStringSetUltimValue(t, 0);
    // Calls the registry directly, since select_codeset could set g_single_byte_seen again.
    tss_codeset_select(0);
}

const char *TSSget_default_codeset_name(void) {
    return g_default_codeset;
}

const char *TSSset_default_codeset_name(const char *name) {
    // One static buffer serves all calls: the returned name lasts until the next call, and a
    // caller who needs it longer must copy it.
    static char previous[kNameMax];
    copy_name(previous, g_default_codeset);
    if (name != nullptr && std::strcmp(name, g_default_codeset) != 0) {
        g_default_codeset_index = 255;
        copy_name(g_default_codeset, name);
    }
    return previous;
}

int TSSget_default_codeset_index(void) {
    if (g_default_codeset_index == 255) {
        const TssLocale *l = TSSfind_locale(g_default_codeset);
        // An unknown name gives 0, and that answer is cached too until the name changes.
        g_default_codeset_index = l != nullptr ? l->codeset_index : 0;
    }
    return g_default_codeset_index;
}

int TSSget_internal_factor(void) {
    TSSget_mbstore_mode();
    return 4 * TSSget_mbstore_level() + 4;
}

int TSSget_database_factor(void) {
    return TSSget_internal_factor();
}

// ---------------------------------------------------------------------------------------------
// High ascii, ultimates, flags
// ---------------------------------------------------------------------------------------------

int TSSget_high_ascii_tolerance(void) {
    if (g_high_ascii < 0) {
        char value[32] = "";
        const bool have = al_get_resource(value, sizeof value, "high_ascii_tolerance") == 1;
        // Only the exact texts "0" and "1" count; anything else is treated like a missing
        // resource. The default taken from the mode is cached, so a later change of mode does not
        // alter it.
        if (have && std::strcmp(value, "0") == 0)
            g_high_ascii = 0;
        else if (have && std::strcmp(value, "1") == 0)
            g_high_ascii = 1;
        else
            g_high_ascii = TSSget_mbstore_mode() == TSS_STORAGE_CODESET ? 1 : 0;
    }
    return g_high_ascii;
}

// The previous value is -1 if the resource was not read yet. Storing a negative value makes the
// next query read it again.
int TSSset_high_ascii_tolerance(int value) {
    const int previous = g_high_ascii;
    g_high_ascii = value;
    return previous;
}

int TSShigh_ascii_allowed(void) {
    // In code-set mode the current code set must be single-byte. In UTF-T mode it is instead
    // compared with the default code set of the mbstore file.
    if (TSSget_mbstore_mode() != TSS_STORAGE_UTF_T)
        return !tss_codeset_is_double_byte() && TSSget_high_ascii_tolerance() == 1 ? 1 : 0;
    if (TSSget_high_ascii_tolerance() != 1) return 0;
    return tss_codeset_compatible(TSSget_default_codeset_index()) ? 1 : 0;
}

int TSSlatin1_fast_path(void) {
    return g_fast_path ? 1 : 0;
}

int TSSsingle_byte_seen(void) {
    return g_single_byte_seen ? 1 : 0;
}

// Depends on both the mode and the current code set, so it has to run again after either changes.
// Some types get a value in the engine alone, others also a native one for TSSget_native_ultimate.
void TSSset_ultimates(void) {
    if (TSSget_mbstore_mode() == TSS_STORAGE_UTF_T) {
        TssStringSetUltimValue(0, 0x9BBFFFF8u);
        TssStringSetUltimValue(1, 0x9BBFFFF8u);
        for (int t = 4; t < 8; ++t) {
            TssStringSetUltimValue(t, 0x20);
            g_native_ultimates[t] = 0x20;
        }
        for (int t = 2; t < 4; ++t) {
            TssStringSetUltimValue(t, 0x5A);
            g_native_ultimates[t] = 0x5A;
        }
        return;
    }
    // With high ascii allowed, the values in force are left as they are.
    if (TSShigh_ascii_allowed() == 1) return;
    for (int t = 2; t < 4; ++t) {
        TssStringSetUltimValue(t, 0x7E);
        g_native_ultimates[t] = 0x7E;
    }
}

uint16_t TSSget_native_ultimate(int type) {
    return type >= 0 && type < 8 ? g_native_ultimates[type] : 0;
}

void TSSstore_text_mode(int mode) {
    al_user_set_unicode_mode_query(TSSunicode_mode);
    if (mode != 0) TSSset_mbstore_mode(mode);
}

int TSSunicode_mode(void) {
    return TSSget_mbstore_mode() == TSS_STORAGE_UTF_T ? 1 : 0;
}

void TSSreset_utf_t_hook(void) {
    // The engine's default UTF-T hook is only reachable through installing all defaults.
    TssConvertErrorFn error = TssConvertErrorHook;
    TssConvertAnswerFn native_del = TssConvertNativeDelHook, native_fffd = TssConvertNativeFffdHook,
                       tss_del = TssConvertTssDelHook, tss_fffd = TssConvertTssFffdHook;
    TssConvertInstallHooks();
    TssConvertErrorHook = error;
    TssConvertNativeDelHook = native_del;
    TssConvertNativeFffdHook = native_fffd;
    TssConvertTssDelHook = tss_del;
    TssConvertTssFffdHook = tss_fffd;
}

TSSextra_callback TSSset_extra_callback(TSSextra_callback fn) {
    TSSextra_callback previous = g_extra;
    g_extra = fn;
    return previous;
}

TSSextra_callback TSSget_extra_callback(void) {
    return g_extra;
}

}  // extern "C"
