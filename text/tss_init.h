/* Start-up and process-wide settings of the text layer: the storage (mbstore) mode of the
 * installation, the current locale and code set, the Latin-1 fast path, the high-ascii
 * tolerance, the ultimate characters and the hooks of the conversion engine.
 *
 * The mbstore mode is read once from "lib/tss_mbstore6.2" under the installation root:
 * 1 code-set mode (also when the file is missing), 2 UTF-T mode. All state is process-wide and
 * unlocked, like the rest of the text layer. */
#ifndef TEXT_TSS_INIT_H
#define TEXT_TSS_INIT_H

#include <stdint.h>

#include "text/tss_error.h"
#include "text/tss_string.h"
#include "zdb_tss.h"

/* The layout version printed into the names of the locale and mbstore files ("6.2"). */
#define TSS_LAYOUT_VERSION 62

ZDB_BEGIN_DECLS

/* Stores `handler` as the error handler; the first time also sets the maximally collating points
 * of the ISO 8859 sets from the resources, installs the conversion hooks and loads the locale
 * file. 0, or -1 when the locale file cannot be read (the layer then stays uninitialised). */
int TSSinitialize(tss_error_handler handler);
/* 1 once TSSinitialize has run to its end. */
int TSSis_initialized(void);
/* The part of TSSsetlocale after start-up: reads the locale's NLS tables, sets the fast path,
 * takes the locale (or the default) and sets the runtime's process locale. 0 or -1. */
int TSSsetlocale_body(const char *name);

/* The built-in default locale: 1 when it was taken now, 0 when it was already in force. The
 * "use" variant also makes its code set current. Clear: 0 after leaving the defaulted state
 * (fast path off), -1 when the locale was not defaulted. */
int TSSset_default_locale(void);
int TSSuse_default_locale(void);
int TSSclear_default_locale(void);
int TSSlocale_is_defaulted(void);
/* The name of the current locale ("" before any). */
const char *TSScurrent_locale_name(void);
/* The code-set index of the current locale (before any: the current code set). */
int TSScurrent_locale_codeset(void);

/* Makes registry entry `index` current (above 28: 0), notes a single-byte converter and sets the
 * ultimate characters. */
void TSSselect_codeset_index(int index);

/* The mbstore file. TSSread_mbstore reads it on the first call and on every call publishes the
 * level and the default code-set name; returns the mode. */
int TSSread_mbstore(void);
int TSSget_mbstore_mode(void);
/* Sets the mode (1 or 2; the conversion engine follows it); returns the previous one. */
int TSSset_mbstore_mode(int mode);
int TSSget_mbstore_level(void);
/* Forgets what was read, so the next query reads the file again (for tests and re-rooting). */
void TSSreset_mbstore(void);
/* Puts the whole layer back to its state before start-up: mbstore, locale table, current locale,
 * flags, cached settings and the case tables (for tests and re-rooting). */
void TSSreset_state(void);

/* The locale name whose code set is the default code set (from the mbstore file). */
const char *TSSget_default_codeset_name(void);
const char *TSSset_default_codeset_name(const char *name);
int TSSget_default_codeset_index(void);

/* 4 x level + 4 (the factors of UTF-T mode). */
int TSSget_internal_factor(void);
int TSSget_database_factor(void);

/* The high-ascii tolerance: the resource high_ascii_tolerance "0" or "1", else 1 in code-set
 * mode and 0 in UTF-T mode; cached. */
int TSSget_high_ascii_tolerance(void);
int TSSset_high_ascii_tolerance(int value);
/* Whether bytes 0x80..0xFF may be treated as single characters of the current code set. */
int TSShigh_ascii_allowed(void);

/* The Latin-1 fast path (code-set mode with the locale ISO88591 / ISO-8859-1) and the flag that a
 * single-byte code set was made current at least once. */
int TSSlatin1_fast_path(void);
int TSSsingle_byte_seen(void);

/* Sets the ultimate characters for the mode and code set; the native ones are read here. */
void TSSset_ultimates(void);
uint16_t TSSget_native_ultimate(int type);

/* Blanks the characters of TSS text (`length` bytes) that the current code set cannot show;
 * the 1-based position of the first one, 0 when none or length <= 0. */
int TSSblank_unconvertible(tssmbs *text, int length);

/* The logger's and the user set-up's link to the text layer: stores a non-zero text mode as the
 * mbstore mode and installs the mode query of the user set-up. */
void TSSstore_text_mode(int mode);
/* 1 when the text layer runs in UTF-T mode (the user set-up's query). */
int TSSunicode_mode(void);

/* Puts the default UTF-T hook of the conversion engine back (the other hooks stay). */
void TSSreset_utf_t_hook(void);

/* The extra callback kept for callers (stored, never used by the library). */
typedef int (*TSSextra_callback)(void *, void *, void *, void *);
TSSextra_callback TSSset_extra_callback(TSSextra_callback fn);
TSSextra_callback TSSget_extra_callback(void);

ZDB_END_DECLS

#ifdef __cplusplus
namespace tssinit {
/* The mbstore mode (0 until known) and the Latin-1 fast path, read by the accessors below. */
extern int g_mode __attribute__((visibility("hidden")));
extern bool g_fast_path __attribute__((visibility("hidden")));
}  // namespace tssinit

/* TSSget_mbstore_mode and TSSlatin1_fast_path for the library's hot paths: the same answers,
 * without a call once the mode is known. */
inline int tss_mbstore_mode(void) {
    const int mode = tssinit::g_mode;
    return mode != 0 ? mode : TSSget_mbstore_mode();
}
inline bool tss_latin1_fast_path(void) {
    return tssinit::g_fast_path;
}
#endif

#endif
