// Locale files, the locale table, and the NLS case and class files.
#include "text/tss_locale.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/al_hash.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_numtext.h"
#include "platform/al_resource.h"
#include "platform/al_shm.h"
#include "platform/al_shm_objects.h"
#include "platform/al_stream.h"
#include "text/tss_case.h"
#include "text/tss_codeset.h"
#include "text/tss_error.h"
#include "text/tss_init.h"

namespace {

constexpr unsigned kTssTrace = 0x100000;
constexpr int kBuckets = 19;
constexpr int kLineSize = 256;  // a line holds at most 255 bytes
constexpr int kMaxFields = 50;
constexpr int kFieldBytes = 512;
// In the order TSSprint_locale shows them: database minimum and maximum, forms minimum and
// maximum. A bound of 0 counts as not given and is replaced by the entry here.
constexpr uint32_t kDefaultBounds[4] = {1, 255, 32, 122};

// Either a table of this process or the one in the shared-memory region; the lookups and walks do
// not distinguish them. NULL until the first load and after TSSforget_locales.
al_hash_table *g_table = nullptr;
int g_shm_flags = 0;
bool g_shm_allocator = false;  // locale records and texts come from the shared-memory region

// Given to hash_create, so that the table's own memory comes from the same source as its records:
// the process or the region.
void *locale_alloc(size_t size) {
    return TSSlocale_alloc(size);
}

TssLocale g_default_record{};
bool g_default_ready = false;

// Fills only bounds that are still 0, so given values stay. A record without any bounds gets 1,
// 255, 32 and 122 in all four groups.
void fill_default_bounds(TssLocale *l) {
    for (int i = 0; i < 4; ++i) {
        if (l->tss_bounds_mb[i] == 0) l->tss_bounds_mb[i] = kDefaultBounds[i];
        if (l->tss_bounds_sb[i] == 0) l->tss_bounds_sb[i] = kDefaultBounds[i];
        if (l->ext_bounds_mb[i] == 0)
            l->ext_bounds_mb[i] = static_cast<uint16_t>(kDefaultBounds[i]);
        if (l->ext_bounds_sb[i] == 0)
            l->ext_bounds_sb[i] = static_cast<uint16_t>(kDefaultBounds[i]);
    }
}

// Whether the process is linked to the shared-memory region.
bool shm_linked() {
    return shm_link_count() > 0 && shm_header() != nullptr;
}

// The locale table that the region's directory holds for the locale file, or NULL. The table
// must lie in the region and find its keys without a function of some process.
al_hash_table *shm_search_locale_table(const char *file, al_stream *s) {
    struct stat st {};
    auto *t = static_cast<al_hash_table *>(ShmSearchTssObject(&st, file, s));
    // The order of the tests matters: the table must be known to lie in the region before its
    // fields are read, and the bucket count must be positive before it serves to size the bucket
    // array.
    if (t == nullptr || !shm_contains(t, sizeof *t) || (t->flags & AL_HASH_KEY_FUNC) != 0 ||
        t->bucket_count < 1 || !shm_contains(t->buckets, sizeof(void *) * t->bucket_count))
        return nullptr;
    return t;
}

// Places the locale table in the region's directory under the locale file (a file object).
void publish_locale_table(const char *file, al_stream *s) {
    struct stat st {};
    // Without the file's status the table cannot be registered for it. It stays in use in this
    // process all the same.
    if (stream_fstat(s, &st) != 0) return;
    const int rc =
        ShmAddOrReplaceObject(&st, file, ShmGetPacComb(), nullptr, SHM_KIND_FILE, g_table);
    // A failed registration is only logged; the load itself still counts as successful.
    if (rc < 0)
        Log_mesg(__FILE__, __LINE__, "TSSread_locales", 0,
                 "The locales of %s could not be registered in shared memory", file);
}

// Reads the next line of a locale or NLS file into `line` (kLineSize + 1 bytes): at most 255
// bytes, the line feed (or carriage return and line feed) removed. Of a longer line the first
// 255 bytes are kept and the rest is read and dropped, so that it cannot pass for a line of its
// own; *cut tells. False at the end of the file.
bool read_line(al_stream *s, char *line, bool *cut) {
    // The buffer has room for one character more than a line may hold. A length of 256 therefore
    // proves that the line is too long, while a full line of 255 passes uncut.
    if (sgets(kLineSize + 1, s, line, 1) == nullptr) return false;
    *cut = std::strlen(line) > kLineSize - 1;
    if (*cut) {
        line[kLineSize - 1] = '\0';
        int c;
        // A negative result ends the loop too, so an overlong last line without a line feed does
        // not hang it.
        do c = sgetc(s);
        while (c >= 0 && c != '\n');
    }
    return true;
}

// Logs that line `number` of `file` was longer than a line may be.
void report_long_line(const char *routine, int number, const char *file) {
    Log_mesg(__FILE__, __LINE__, routine, 0,
             "Line %d of %s is longer than %d bytes: the rest of it is ignored", number, file,
             kLineSize - 1);
}

// The text of a line after its leading blanks, with trailing white space removed.
char *trim(char *line) {
    while (*line == ' ' || *line == '\t') ++line;
    // Works in place and may return a pointer past the start of the buffer, so the result lives
    // only as long as the caller's buffer. The cast keeps bytes above 0x7F from reaching isspace
    // as negative numbers.
    size_t n = std::strlen(line);
    while (n > 0 && std::isspace(static_cast<unsigned char>(line[n - 1]))) line[--n] = '\0';
    return line;
}

// A value that does not fit 16 bits, such as 70000, becomes 0 and so counts as a bound not given;
// fill_default_bounds then supplies the default. Text that is no number ends the same way.
uint16_t bound_value(const char *text) {
    long v = std::strtol(text, nullptr, 10);
    return v < 0 || v > 0xFFFF ? 0 : static_cast<uint16_t>(v);
}

// Values beyond 32 bits are clamped instead of wrapping around, so a huge number cannot turn into
// a small or negative factor. Text that is no number gives 0, which load_line refuses.
int32_t factor_value(const char *text) {
    long v = std::strtol(text, nullptr, 10);
    if (v < -0x7FFFFFFFL) v = -0x7FFFFFFFL;
    if (v > 0x7FFFFFFFL) v = 0x7FFFFFFFL;
    return static_cast<int32_t>(v);
}

// One line of the locale file. 0 to go on, -1 to stop the load.
int load_line(char *raw, const char *file, int verbose) {
    char *line = trim(raw);
    // Empty lines and comment lines, which begin with "!" or "#", are skipped without a report.
    if (line[0] == '\0' || line[0] == '!' || line[0] == '#') return 0;
    char *colon = std::strchr(line, ':');
    char name_buf[kLineSize];
    char *rest = nullptr;
    if (colon != nullptr) {
        size_t len = static_cast<size_t>(colon - line);
        // The copy fits: read_line hands over at most 255 characters and name_buf has 256.
        std::memcpy(name_buf, line, len);
        name_buf[len] = '\0';
        rest = colon + 1;
    } else {
        std::snprintf(name_buf, sizeof name_buf, "%s", line);
    }
    const char *name = trim(name_buf);
    al_debug(kTssTrace, "%s ... ", name);
    // The first line for a name wins. This also lets the file be loaded again over an existing
    // table: known records stay untouched and only new names are added.
    if (TSSfind_locale(name) != nullptr) {
        al_debug(kTssTrace, "already loaded.\n");
        return 0;
    }
    // The fields after the name: 0 the character set, 1 the NLS locale, 2 to 5 the multi-byte
    // bounds, 6 to 9 the single-byte bounds, 10 the BIDI flag, 11 and 12 the internal and database
    // factors. Only the first two are required.
    char *fields[kMaxFields + 1] = {};
    char copy[kFieldBytes];
    int count = 0;
    if (rest == nullptr ||
        split_fields(rest, copy, fields, kMaxFields + 1, sizeof copy, ",:;", " \t", 0, &count) ==
            nullptr ||
        count < 2) {
        // A malformed line costs just that line; returning 0 lets the load go on with the next
        // one.
        tss_error(TSS_SEV_WARNING, "TSSread_locales", TSS_MSG_BAD_LINE, file, line);
        return 0;
    }
    const int index = tss_codeset_lookup(fields[0]);
    // The lookup answers with an index past the registry for an unknown character set. The locale
    // is then left out and the load continues.
    if (index >= TSS_CODESET_COUNT) {
        tss_error(TSS_SEV_WARNING, "TSSread_locales", TSS_MSG_NO_CHARSET, fields[0], name);
        return 0;
    }
    al_debug(kTssTrace, "set %d (%s: %s) ...", index, tss_codeset_name(index),
             tss_codeset_description(index));

    // Built on the stack first, so that a line refused further down has not yet allocated
    // anything.
    TssLocale rec{};
    rec.codeset_index = static_cast<uint8_t>(index);
    // A group of four bounds is taken only when all of it is present: with 5 fields the bounds in
    // 2 to 4 are ignored, with 6 fields 2 to 5 are used.
    if (count > 5)
        for (int i = 0; i < 4; ++i) rec.ext_bounds_mb[i] = bound_value(fields[2 + i]);
    if (count > 9)
        for (int i = 0; i < 4; ++i) rec.ext_bounds_sb[i] = bound_value(fields[6 + i]);
    if (count > 10 && fields[10][0] == '1') rec.flags |= TSS_LOCALE_BIDI;
    // In UTF-T mode the factors in the file are ignored, since the mbstore level decides them for
    // all locales alike.
    if (TSSget_mbstore_mode() == 2) {
        rec.internal_factor = rec.database_factor = TSSget_internal_factor();
    } else if (count >= 13) {
        rec.internal_factor = factor_value(fields[11]);
        rec.database_factor = factor_value(fields[12]);
        // A factor below 1 stops the whole load, unlike a malformed line, which is merely skipped.
        if (rec.internal_factor < 1) {
            tss_error(TSS_SEV_ERROR, "TSSread_locales", TSS_MSG_INTERNAL_FACTOR,
                      rec.internal_factor);
            return -1;
        }
        if (rec.database_factor < 1) {
            tss_error(TSS_SEV_ERROR, "TSSread_locales", TSS_MSG_EXTERNAL_FACTOR,
                      rec.database_factor);
            return -1;
        }
    } else {
        rec.internal_factor = rec.database_factor = 1;
    }

    auto *stored = static_cast<TssLocale *>(TSSlocale_alloc(sizeof(TssLocale)));
    if (stored == nullptr) return -1;
    *stored = rec;
    // The names still sit in buffers of this call and need copies that live as long as the record,
    // from the same allocator.
    stored->name = TSSlocale_strdup(name);
    stored->tss_charset = TSSlocale_strdup(fields[0]);
    stored->nls_locale = TSSlocale_strdup(fields[1]);
    // A record with a missing text is not entered in the table, whose key is the name.
    if (stored->name == nullptr || stored->tss_charset == nullptr || stored->nls_locale == nullptr)
        return -1;
    // Done before the insertion, so that a record found in the table already has its bounds worked
    // out.
    TSSlocale_complete(stored);
    hash_insert(g_table, stored);
    al_debug(kTssTrace, "stored.\n");
    if (al_debug_level & 0x100000) TSSprint_locale(stored);
    (void)verbose;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// NLS tables
// ---------------------------------------------------------------------------------------------

bool g_nls_first = true;

// A character number: a character, a backslash escape, or an octal, decimal or 0x hexadecimal
// number naming one byte. -1 when the text names no single byte.
int char_number(const char *text) {
    // Tried first, so a single character stands for itself: "7" gives 55, the code of that digit,
    // not 7. Longer texts go on to the number, where "65", "0x41" and "0101" all give 65.
    char out[kLineSize];
    if (unescape_string_n(text, out, sizeof out, 0) == 1) return static_cast<unsigned char>(out[0]);
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 0);
    // The number must use up the whole text. errno was cleared beforehand so that an overflow in
    // strtol shows here.
    if (end == text || *end != '\0' || errno != 0 || v < 0 || v > 255) return -1;
    return static_cast<int>(v);
}

// The table that the lines of an NLS file currently feed; with kNone they are passed over.
enum Section { kNone, kShift, kSpace, kDigit };

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------------------------
// Allocation and the table
// ---------------------------------------------------------------------------------------------

void *TSSlocale_alloc(size_t size) {
    // al_alloc takes a signed 32-bit size, so a larger request is refused before the cast could
    // make it negative.
    if (size > 0x7FFFFFFF) return nullptr;
    if (g_shm_allocator) return shm_brk(size);
    return al_alloc(static_cast<int32_t>(size), AL_PERM | AL_ZERO, 0, nullptr);
}

char *TSSlocale_strdup(const char *text) {
    // NULL in gives NULL out, the same result as a failed allocation; load_line treats either as a
    // failure.
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(TSSlocale_alloc(n));
    if (copy != nullptr) std::memcpy(copy, text, n);
    return copy;
}

// From here on records and texts come from the region. TSSread_locales switches this back off when
// its shared load ends.
void TSSuse_shm_allocator(void) {
    g_shm_allocator = true;
}

int TSSshm_flags(void) {
    return g_shm_flags;
}

// Nothing here clears the bit again, not even TSSforget_locales.
void TSSmark_locales_in_shm(void) {
    g_shm_flags |= 2;
}

// `buffer` needs at least 18 bytes: version 62 is split into 6 and 2, giving "lib/tss_locale6.2"
// and its terminator.
char *TSSlocale_file_name(char *buffer) {
    std::sprintf(buffer, "lib/tss_locale%1d.%1d", TSS_LAYOUT_VERSION / 10, TSS_LAYOUT_VERSION % 10);
    return buffer;
}

// Returns the record in the table, not a copy. Before the first load every name is unknown.
TssLocale *TSSfind_locale(const char *name) {
    if (g_table == nullptr || name == nullptr) return nullptr;
    return static_cast<TssLocale *>(hash_lookup(g_table, name, 0));
}

// Only the pointer is dropped and no memory is released, so records obtained earlier can still be
// read. The next TSSread_locales uses the shared table or builds a new one.
void TSSforget_locales(void) {
    g_table = nullptr;
}

namespace {
// hash_walk passes its callback a plain data pointer, to which a function pointer cannot portably
// be converted, so the function travels inside a struct. The struct lives on the caller's stack
// for the length of the walk.
struct WalkFn {
    int (*fn)(TssLocale *);
};
int walk_plain(void *element, void *arg) {
    return static_cast<WalkFn *>(arg)->fn(static_cast<TssLocale *>(element));
}
struct WalkArg {
    int (*fn)(TssLocale *, void *);
    void *arg;
};
// Unpacks both the function and its argument. What the function returns goes straight back to
// hash_walk.
int walk_arg(void *element, void *arg) {
    auto *w = static_cast<WalkArg *>(arg);
    return w->fn(static_cast<TssLocale *>(element), w->arg);
}
}  // namespace

void TSSforeach_locale(int (*fn)(TssLocale *locale)) {
    if (g_table == nullptr || fn == nullptr) return;
    WalkFn w{fn};
    hash_walk(walk_plain, g_table, &w);
}

void TSSforeach_locale_arg(int (*fn)(TssLocale *locale, void *arg), void *arg) {
    if (g_table == nullptr || fn == nullptr) return;
    WalkArg w{fn, arg};
    hash_walk(walk_arg, g_table, &w);
}

// A table already in the region is taken as it is. Otherwise the file is read line by line into
// the existing table or a new one, in process memory or, with `to_shm`, in the region. Every exit
// after the open closes the stream.
int TSSread_locales(int to_shm, int verbose) {
    char file[32];
    TSSlocale_file_name(file);
    al_stream *s = sopen_khu_text("%s", file);
    if (s == nullptr) {
        tss_error(TSS_SEV_WARNING, "TSSread_locales", TSS_MSG_CANT_OPEN, file);
        return -1;
    }
    if (shm_linked()) {
        al_hash_table *shared = shm_search_locale_table(file, s);
        if (shared != nullptr) {
            // Replaces a table of the process's own, whose memory is not released.
            g_table = shared;
            TSSmark_locales_in_shm();
            al_debug(kTssTrace, "Found locales in shared memory\n");
            if (verbose) std::fprintf(stderr, "TSS: locales already loaded\n");
            sclose(s);
            return 0;
        }
    }
    // A load into the region cannot fall back to process memory and therefore fails here.
    if (to_shm && !shm_linked()) {
        if (verbose) std::fprintf(stderr, "TSS: no shared memory\n");
        sclose(s);
        return -1;
    }
    if (verbose) std::fprintf(stderr, "TSS: loading locales...\n");
    if (to_shm) {
        // Switched on before hash_create, so that the table as well as its records end up in the
        // region.
        TSSuse_shm_allocator();
        al_debug(kTssTrace, "Loading locales in shared memory\n");
        // The table placed in the region holds nothing of the process's memory.
        if (g_table != nullptr && !shm_contains(g_table, sizeof *g_table)) g_table = nullptr;
    }
    if (g_table == nullptr) {
        // The sample is never stored: the addresses of its link and name, given together with its
        // own, show where these lie in a record.
        TssLocale sample{};
        g_table = hash_create(AL_HASH_KEY_PTR | AL_HASH_OWN_ALLOC, &sample.link, &sample.name,
                              &sample, kBuckets, locale_alloc);
        if (g_table == nullptr) {
            // The allocator has to be switched off on this way out as well, or later process
            // allocations would be taken from the region.
            g_shm_allocator = false;
            sclose(s);
            return -1;
        }
    }
    char line[kLineSize + 1];
    int result = 0;
    bool cut = false;
    for (int number = 1; read_line(s, line, &cut); ++number) {
        if (cut) report_long_line("TSSread_locales", number, file);
        if (load_line(line, file, verbose) != 0) {
            // Records stored before the failing line stay in the table and can still be found,
            // although the result is -1.
            result = -1;
            break;
        }
    }
    if (to_shm) {
        // Only a completely loaded table is published, so that other processes do not pick up a
        // partial one.
        if (result == 0) publish_locale_table(file, s);
        g_shm_allocator = false;
    }
    sclose(s);
    // Completing the records named each of them in the reports: name the locale in force again.
    const char *current = TSScurrent_locale_name();
    TSSset_message_locale(current[0] != '\0' ? current : nullptr);
    return result;
}

int TSSload_locales_into_shm(int verbose) {
    TSSreset_utf_t_hook();
    // The first pass makes sure the file can be read and gives the process a usable table. If the
    // region already holds the locales, it finds them and so does the second pass.
    if (TSSread_locales(0, verbose) != 0) return -1;
    // The process's own table stays in use until the shared one is complete.
    al_hash_table *own = g_table;
    // Without a table TSSread_locales must find or create one. On failure the old one is put back;
    // on success it is not released, so pointers into it stay valid.
    g_table = nullptr;
    if (TSSread_locales(1, verbose) != 0) {
        g_table = own;
        return -1;
    }
    return 0;
}

// Filled once and then shared by all callers. Its texts are string constants, so they must not be
// written to or freed. TSSset_default_locale later adjusts the factors in place.
TssLocale *TSSdefault_locale_record(void) {
    if (!g_default_ready) {
        g_default_ready = true;
        g_default_record.name = const_cast<char *>("ISO-8859-1");
        g_default_record.nls_locale = const_cast<char *>("NULL");
        g_default_record.tss_charset = const_cast<char *>("ISO88591");
        g_default_record.codeset_index = 0;
        g_default_record.internal_factor = 1;
        g_default_record.database_factor = 1;
        fill_default_bounds(&g_default_record);
    }
    return &g_default_record;
}

// TSSnative2wc converts according to the current code set, so the record's set is selected for the
// conversions and the caller's restored afterwards. The message locale is left on this record;
// TSSread_locales sets it back once the file is done.
void TSSlocale_complete(TssLocale *locale) {
    const int previous = tss_codeset_current();
    tss_codeset_select(locale->codeset_index);
    TSSfatal_errors(1);
    TSSset_message_locale(locale->name);
    for (int i = 0; i < 4; ++i) {
        if (locale->ext_bounds_mb[i] != 0)
            locale->tss_bounds_mb[i] = TSSnative2wc(locale->ext_bounds_mb[i]);
        if (locale->ext_bounds_sb[i] != 0)
            locale->tss_bounds_sb[i] = TSSnative2wc(locale->ext_bounds_sb[i]);
    }
    TSSfatal_errors(0);
    tss_codeset_select(previous);
    // Comes last: bounds of 0 are skipped above and get their defaults here, already as TSS
    // values. Filled earlier, the external defaults would go through the conversion too.
    fill_default_bounds(locale);
}

void TSSprint_locale(const TssLocale *l) {
    // Generic because the external bounds are 16-bit while the TSS ones have another type; the
    // cast gives printf one type for both.
    auto bounds = [](const char *title, const auto *b) {
        std::fprintf(stderr, "%s", title);
        std::fprintf(stderr, " Database min.     : 0x%x\n", static_cast<unsigned>(b[0]));
        std::fprintf(stderr, " Database max.     : 0x%x\n", static_cast<unsigned>(b[1]));
        std::fprintf(stderr, " Forms min.        : 0x%x\n", static_cast<unsigned>(b[2]));
        std::fprintf(stderr, " Forms max.        : 0x%x\n", static_cast<unsigned>(b[3]));
    };
    std::fprintf(stderr, "TSS locale         : %s\n", l->name);
    std::fprintf(stderr, "TSS characterset   : %s\n", l->tss_charset);
    std::fprintf(stderr, "NLS locale         : %s\n", l->nls_locale);
    std::fprintf(stderr, "Internal Factor    : %d\n", l->internal_factor);
    std::fprintf(stderr, "Database Factor    : %d\n", l->database_factor);
    bounds("Multi byte strings (external):\n", l->ext_bounds_mb);
    bounds("Single byte strings (external):\n", l->ext_bounds_sb);
    bounds("Multi byte strings (tss):\n", l->tss_bounds_mb);
    bounds("Single byte strings (tss):\n", l->tss_bounds_sb);
    std::fprintf(stderr, " BIDI              : %d\n", (l->flags & TSS_LOCALE_BIDI) ? 1 : 0);
    std::fprintf(stderr, "-------------------------------------\n");
}

// ---------------------------------------------------------------------------------------------
// NLS tables
// ---------------------------------------------------------------------------------------------

void TSSread_nls_tables(const char *name) {
    // The default classes are marked on the first call only. Later files build on what the tables
    // hold by then, unless they clear a section.
    if (g_nls_first) {
        g_nls_first = false;
        TSSmark_default_classes();
    }
    bool debug = false;
    Section section = kNone;
    char file[kLineSize];
    std::snprintf(file, sizeof file, "lib/nlsinf/%s", name != nullptr ? name : "");
    // An empty name or one with a slash is not looked up as a file and goes straight to the shift
    // table.
    al_stream *s = name != nullptr && name[0] != '\0' && std::strchr(name, '/') == nullptr
                       ? sopen_khu_text("%s", file)
                       : nullptr;
    if (s == nullptr) {
        // SH_TABLE may name another shift table. With the value "abc" the name passed on is
        // "lib/nlsinf/abc;lib/nlsinf/shift.tab".
        const char *sh_table = std::getenv("SH_TABLE");
        if (sh_table != nullptr && sh_table[0] != '\0' && std::strchr(sh_table, '/') == nullptr)
            std::snprintf(file, sizeof file, "lib/nlsinf/%s;lib/nlsinf/shift.tab", sh_table);
        else
            std::snprintf(file, sizeof file, "lib/nlsinf/shift.tab");
        s = sopen_khu_text("%s", file);
        // A shift table may start with its pairs straight away. A locale's own file starts outside
        // any section, and its lines are ignored until a heading.
        section = kShift;
    }
    if (s == nullptr) {
        // Without any file the tables stay as they are, which is no error; they are still printed
        // when tracing is on.
        TSSprint_nls_tables();
        return;
    }
    char raw[kLineSize + 1];
    int line_number = 0;
    bool cut = false;
    while (read_line(s, raw, &cut)) {
        ++line_number;
        if (cut) report_long_line("read_iso_tables", line_number, file);
        char *line = trim(raw);
        if (line[0] == '\0' || line[0] == '#') continue;
        // A line with an opening parenthesis that matches none of the directives falls through and
        // is read as data, so "(" itself can be an entry.
        if (line[0] == '(') {
            if (std::strcmp(line, "(shift)") == 0 || std::strcmp(line, "(space)") == 0 ||
                std::strcmp(line, "(digit)") == 0) {
                // The third character tells the headings apart: "h" in (shift), "p" in (space),
                // "i" in (digit).
                section = line[2] == 'h' ? kShift : line[2] == 'p' ? kSpace : kDigit;
                if (debug)
                    std::fprintf(stderr, "Reading %s table...\n",
                                 section == kShift   ? "shift"
                                 : section == kSpace ? "space"
                                                     : "digit");
                continue;
            }
            if (std::strcmp(line, "(clear)") == 0) {
                if (debug) std::fprintf(stderr, "Clearing...\n");
                // Clears only the table of the section being read; outside a section the directive
                // has no effect.
                if (section == kShift) TSSclear_case_tables();
                if (section == kSpace) TSSclear_space_bits();
                if (section == kDigit) TSSclear_digit_bits();
                continue;
            }
            if (std::strcmp(line, "(end)") == 0) {
                section = kNone;
                continue;
            }
            if (std::strcmp(line, "(debug on)") == 0) {
                if (!debug) std::fprintf(stderr, "Debug set on for %s\n", file);
                debug = true;
                continue;
            }
            if (std::strcmp(line, "(debug off)") == 0) {
                if (debug) std::fprintf(stderr, "Debug set off for %s\n", file);
                debug = false;
                continue;
            }
        }
        if (section == kNone) continue;
        char *words[4] = {};
        int count = 0;
        split_words(words, line, AL_SPLIT_SKIP_EMPTY, 4, &count);
        bool ok = false;
        // The word count must match exactly, two for a shift pair and one for a space or digit
        // entry. Otherwise `ok` stays false and the line is reported.
        if (section == kShift && count == 2) {
            const int l = char_number(words[0]), u = char_number(words[1]);
            // Refuses both the -1 of an unreadable text and character 0, so the entry for 0 cannot
            // be changed from a file.
            if (l > 0 && u > 0) {
                ok = true;
                // A pair of equal characters removes the entry: both directions are set to 0.
                if (l == u) {
                    TSSset_toupper(l, 0);
                    TSSset_tolower(l, 0);
                    if (debug) std::fprintf(stderr, "L=%3d, U=%3d (clearing entry)\n", l, u);
                } else {
                    // For the pair "a A", l is 97 and u is 65: 97 goes up to 65 and 65 down to 97.
                    // The last two calls map each character to itself in its own direction, so an
                    // upper-case letter raised again stays 65.
                    TSSset_toupper(l, u);
                    TSSset_tolower(u, l);
                    TSSset_toupper(u, u);
                    TSSset_tolower(l, l);
                    if (debug) std::fprintf(stderr, "L=%3d, U=%3d\n", l, u);
                }
            }
        } else if ((section == kSpace || section == kDigit) && count == 1) {
            const int c = char_number(words[0]);
            if (c > 0) {
                ok = true;
                if (section == kSpace) {
                    TSSset_space(c);
                    if (debug) std::fprintf(stderr, "S=%3d\n", c);
                } else {
                    TSSset_digit(c);
                    if (debug) std::fprintf(stderr, "D=%3d\n", c);
                }
            }
        }
        // A bad line is reported with its number and skipped; the rest of the file still counts.
        if (!ok) tss_error(TSS_SEV_WARNING, "read_iso_tables", TSS_MSG_NLS_LINE, line_number, file);
    }
    sclose(s);
    TSSprint_nls_tables();
}

void TSSprint_nls_tables(void) {
    // The same bit as kTssTrace, so the calls at the end of each load print nothing unless this
    // trace class is on.
    if (!(al_debug_level & 0x100000)) return;
    std::fprintf(stderr, "Final result after loading the tables:\n");
    std::fprintf(stderr, "----+---------+--------+---\n");
    std::fprintf(stderr, "CH# | LOWER   | UPPER  + SD\n");
    std::fprintf(stderr, "----+---------+--------+---\n");
    for (int c = 0; c < 256; ++c) {
        // Entries are shown as numbers, with the character beside them only from 0x20 to 0x7E;
        // others get a blank so that control bytes do not disturb the output.
        const int lo = TSSget_tolower_entry(c), up = TSSget_toupper_entry(c);
        std::fprintf(stderr, "%3d | %3d (%c) | %3d (%c) | %c%c\n", c, lo,
                     lo >= 0x20 && lo < 0x7F ? lo : ' ', up, up >= 0x20 && up < 0x7F ? up : ' ',
                     TSSisspace_c(c) ? 's' : ' ', TSSisdigit_c(c) ? 'd' : ' ');
    }
}

}  // extern "C"
