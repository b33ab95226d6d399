// Message texts and their files, the event context and the variables of event messages, message
// codes and the settings of the event configuration file.
#include "platform/al_msgtext.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/al_env.h"
#include "platform/al_errno.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_numtext.h"
#include "platform/al_profile.h"
#include "platform/al_resource.h"
#include "platform/al_resource_general.h"
#include "platform/al_stream.h"
#include "platform/al_text_services.h"
#include "platform/al_tz.h"
#include "platform/al_user.h"
#include "platform/al_value_format.h"
#include "platform/al_version.h"
#include "zdb_errno.h"
#include "zdb_khu.h"

namespace {

// First byte of a character that parse_line copies as four bytes, so that a quote or backslash
// value among the other three is not taken for syntax.
constexpr unsigned char kTssLead = 0x9b;
// Counted in escaped bytes: dump_entry cuts after escaping.
constexpr size_t kDumpTextMax = 110;
// Longest source or keyword, in bytes, that set_event_context keeps.
constexpr size_t kContextTextMax = 255;

// ---------------------------------------------------------------------------------------------
// The platform's texts
// ---------------------------------------------------------------------------------------------

al_text g_texts[] = {
    {"AL_CANTOPEN", nullptr, "Can't open %s: error %d\\n"},
    {"AL_UNEXEOL", nullptr, "Unexpected end of line at line %d in file %s\\n"},
    {"AL_BADSETNO", nullptr, "Bad character set number at line %d of %s\\n"},
    {"AL_DISCARD", nullptr, "%s sequences: \\\"%s\\\" discarded\\n"},
    {"AL_IDENTICAL", nullptr, "Identical key: '%s'"},
    {"AL_OVERLAP", nullptr, "Overlapping key: '%s'"},
    {"AL_UNEXPEOF", nullptr, "Unexpected end of file at line %d in file %s"},
    {"AL_EMPTYSTR", nullptr, "Empty string at line %d in file %s"},
    {"AL_UNKENT", nullptr, "Unknown entry at line %d in file %s (%s)"},
    {"AL_RESNOTFND", nullptr, "Resource '%s' not found\\n"},
    {"AL_BADRESTYPE", nullptr, "Bad resource type for '%s'\\n"},
    {"AL_VRCN", nullptr, "resource n_vrc_path should be defined before vrc_path\\n"},
    {"AL_MAXVRC", nullptr,
     "Too many or changed vrc_path entries, maximum %d according to n_vrc_path\\n"},
    {"AL_MAXRES", nullptr, "Can't add more resources. Limit is %d arrays\\n"},
    {nullptr, nullptr, nullptr},
};
// Leaves out the closing row of nulls. That row has to stay last, because al_text_dump walks a
// table until it meets a null key.
constexpr size_t kTextCount = sizeof g_texts / sizeof g_texts[0] - 1;
char *g_owned[kTextCount];  // the copies the table owns (null: the text is the default itself)
// Raised by al_text_init and lowered by al_text_reset. While it is up, later init calls leave
// texts loaded from a language file alone.
bool g_texts_initialised = false;

// Makes `text` the current text of entry i, owning a copy when it is not the default itself.
void set_text(size_t i, const char *text) {
    // The entry's own copy was passed back in; going on would only replace it with an identical
    // one.
    if (g_owned[i] != nullptr && g_owned[i] == text) return;
    char *copy = nullptr;
    // Compares pointers, not contents: only the default's own address avoids a copy.
    if (text != g_texts[i].default_text) {
        copy = al_strdup(text, AL_DEFAULT | AL_FREEABLE, 0);
        if (copy == nullptr) return;  // out of memory: the old text stays
    }
    // Released only after the new copy exists, so a failed allocation loses nothing and `text` may
    // even point into the old copy.
    if (g_owned[i] != nullptr) al_free(g_owned[i]);
    g_owned[i] = copy;
    g_texts[i].text = copy != nullptr ? copy : g_texts[i].default_text;
}

// ---------------------------------------------------------------------------------------------
// Text files
// ---------------------------------------------------------------------------------------------

// Opens "<root>/<name>" for reading without logging a failure; null when it cannot be opened.
al_stream *open_text_file(const char *name) {
    // Receives the search list that sopen_khu_list builds for `name`; a negative result means no
    // list and counts as a failed open.
    char list[1024];
    if (sopen_khu_list(list, sizeof list, 0, name) < 0) return nullptr;
    const std::string quiet = std::string("{nolog}") + list;
    return sopen_default(quiet.c_str(), "rt");
}

// The next line (without its line end), at most `limit` bytes of it; the rest of a longer line is
// dropped. False at the end of the file.
bool next_line(al_stream *s, size_t limit, std::string &line) {
    // The caller's string is reused for every line, so it is emptied even when the file has ended.
    line.clear();
    int c = sgetc(s);
    // Only an end of file before any byte gives false. A last line without a newline is still
    // delivered, and the following call reports the end.
    if (c < 0) return false;
    // Bytes beyond the limit are read but not stored, which leaves the stream at the start of the
    // next line.
    for (; c >= 0 && c != '\n'; c = sgetc(s))
        if (line.size() < limit) line += static_cast<char>(c);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Outcomes of parse_line: only kEntry fills both key and raw for use. kNothing is silently skipped
// by read_entries, and the two quote faults are logged.
enum class LineKind { kEntry, kNothing, kNoQuote, kNoClosingQuote };

// A newline is missing from the set because next_line has already removed it.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Splits a line into its key and its quoted text (still escaped).
LineKind parse_line(const std::string &line, std::string &key, std::string &raw) {
    // A line is a key, blanks and a quoted text: KEY "a\"b" tail gives the key KEY and the raw
    // text a\"b. Whatever follows the closing quote is ignored.
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    // A '#' starts a comment only as the first non-blank character; inside a key or a text it is
    // ordinary.
    if (i == line.size() || line[i] == '#') return LineKind::kNothing;
    const size_t key_start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    // The key runs to the next blank, so a quote written directly against it becomes part of the
    // key and the line ends up as kNoQuote.
    key.assign(line, key_start, i - key_start);
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size() || line[i] != '"') return LineKind::kNoQuote;
    // The string still holds the previous line's text, because read_entries reuses it.
    raw.clear();
    // Steps over the opening quote, then copies one unit per round; only a quote at the start of a
    // unit ends the text.
    for (++i; i < line.size();) {
        const char c = line[i];
        if (c == '"') return LineKind::kEntry;
        size_t take = 1;
        if (static_cast<unsigned char>(c) == kTssLead)
            take = 4;  // a 4-byte character is copied whole
        else if (c == '\\')
            take = 2;  // an escaped character never ends the text
        // A lead byte or backslash near the end of the line may announce more bytes than are left.
        if (take > line.size() - i) take = line.size() - i;
        raw.append(line, i, take);
        i += take;
    }
    // Also reached when the line limit cut off the closing quote.
    return LineKind::kNoClosingQuote;
}

// The unescaped form of a raw text.
std::string unescaped(const std::string &raw) {
    // One byte more than the raw text, for the terminator. This relies on unescaping never making
    // a text longer.
    std::string out(raw.size() + 1, '\0');
    const int n = unescape_string(raw.c_str(), out.data(), 0);
    // Trims the buffer to the length reported; zero or a negative result gives an empty string.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// What differs between the callers of read_entries when a faulty line is logged.
struct FileFaults {
    const char *source;
    // A printf format that must take the line number as an int and then the file name, in that
    // order.
    const char *no_quote;
};

// Reads every entry of an open text file and hands it to `entry` until that returns non-zero;
// returns that result or 0. Faulty lines are logged with `faults` and skipped.
template <typename Entry>
int read_entries(al_stream *s, size_t limit, const char *file_name, const FileFaults &faults,
                 Entry entry) {
    // Declared outside the loop so that their storage is reused from line to line.
    std::string line, key, raw;
    int number = 0;
    while (next_line(s, limit, line)) {
        // Counts blank, comment and faulty lines too, so the logged number is the position in the
        // file, starting at 1.
        ++number;
        // Within this switch `continue` goes on to the next line, while `break` leads to the
        // callback below.
        switch (parse_line(line, key, raw)) {
            case LineKind::kNothing:
                continue;
            case LineKind::kNoQuote:
                Log_mesg(faults.source, __LINE__, "hashtext", 0, faults.no_quote, number,
                         file_name);
                continue;
            case LineKind::kNoClosingQuote:
                Log_mesg(faults.source, __LINE__, "hashtext", 0, "Unexpected eof at %d of %s\n",
                         number, file_name);
                continue;
            case LineKind::kEntry:
                break;
        }
        // The text is unescaped only here, after the closing quote has been found; doing it
        // earlier would turn \" into a quote that ends the text.
        const int result = entry(key, unescaped(raw));
        // A non-zero result ends the reading early. The stream is left open for the caller to
        // close.
        if (result != 0) return result;
    }
    return 0;
}

// Prints one entry as the dumps show it.
void dump_entry(const char *key, const char *text) {
    // Static, so the function is not reentrant and must not be used by two threads at once.
    static char escaped[ESCAPE_STRING_MAX + 1];
    escape_string(escaped, text != nullptr ? text : "", 10 + 100 + 200 + 300);
    if (std::strlen(escaped) > kDumpTextMax) escaped[kDumpTextMax] = '\0';
    std::printf("%-15s \"%s\"\n", key, escaped);
}

// ---------------------------------------------------------------------------------------------
// The event context and the variables
// ---------------------------------------------------------------------------------------------

struct EventContext {
    // Source and keyword are copies, so the caller's strings need not outlive set_event_context.
    std::string source;
    int line = 0;
    int level = 0;
    // Category times 10000 plus the number within the category: 10910042 is number 42 of category
    // 1091.
    uint32_t message_number = 0;
    std::string keyword;
    // The keyword is shown only when this is -1; with other values the variable gives "<Unknown>".
    int keyword_flag = 0;
    // The errno found on entry to set_event_context, not the one current at expansion.
    int error = 0;
    // Seconds since the epoch; the date and time variables format this moment rather than the time
    // of expansion.
    int64_t time = 0;
    // Tells a recorded event from the initial state, in which source and keyword read "<Unknown>".
    bool set = false;
};
// One context for the whole process: set_event_context overwrites it and the expansion of
// variables reads it, so an event has to be recorded before its message is expanded.
EventContext g_context;
// Only the path is kept; the file is opened each time the stacktrace variable is expanded.
std::string g_stacktrace_file;
al_session_hook_fn g_session_hook = nullptr;

// Indexed by the event level, 0 to 4. put_level repeats that range as a literal, so a change here
// needs one there.
const char *const kLevelNames[] = {"DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};

// Selects the case in expand_variable. Rows of kVariables carry their id explicitly, so the two
// orders need not match.
enum VarId {
    kWin,
    kWinNt,
    kProg,
    kPortSet,
    kPortNo,
    kPortDate,
    kMachineId,
    kOsRel,
    kDbmsRel,
    kSession,
    kKeyword,
    kSource,
    kLine,
    kLevel,
    kEvent,
    kCategory,
    kEvNum,
    kDate,
    kTime,
    kPid,
    kUser,
    kUType,
    kLang,
    kTty,
    kLocale,
    kTss,
    kNls,
    kUid,
    kEuid,
    kGid,
    kEgid,
    kErrno,
    kErrnoStr,
    kZdbError,
    kZdbErrStr,
    kWinError,
    kWsaError,
    kStackTrace,
    kCwd,
    kMsg,
    kData,
    kFilter,
    kFile,
    kOldFile,
};

// Ties the name written in a message to the code that produces its value; an unlisted name is
// looked up in the environment instead.
struct Variable {
    const char *name;
    int scope;  // 0 the process and the build, 1 the event, 2 not available here
    VarId id;
};

// Searched from the top by exact, case-sensitive name.
constexpr Variable kVariables[] = {
    {"win", 0, kWin},
    {"winnt", 0, kWinNt},
    {"prog", 0, kProg},
    {"portset", 0, kPortSet},
    {"portno", 0, kPortNo},
    {"portdate", 0, kPortDate},
    {"machineid", 0, kMachineId},
    {"osrel", 0, kOsRel},
    {"dbmsrel", 0, kDbmsRel},
    {"session", 1, kSession},
    {"keyword", 1, kKeyword},
    {"source", 1, kSource},
    {"line", 1, kLine},
    {"level", 1, kLevel},
    {"event", 1, kEvent},
    {"category", 1, kCategory},
    {"evnum", 1, kEvNum},
    {"date", 1, kDate},
    {"time", 1, kTime},
    {"pid", 1, kPid},
    {"user", 1, kUser},
    {"utype", 1, kUType},
    {"lang", 1, kLang},
    {"tty", 1, kTty},
    {"locale", 1, kLocale},
    {"tss", 1, kTss},
    {"nls", 1, kNls},
    {"uid", 1, kUid},
    {"euid", 1, kEuid},
    {"gid", 1, kGid},
    {"egid", 1, kEgid},
    {"errno", 1, kErrno},
    {"errnostr", 1, kErrnoStr},
    {"zdberror", 1, kZdbError},
    {"zdberrstr", 1, kZdbErrStr},
    {"winerror", 1, kWinError},
    {"wsaerror", 1, kWsaError},
    {"stacktrace", 1, kStackTrace},
    {"cwd", 1, kCwd},
    {"msg", 1, kMsg},
    {"data", 1, kData},
    {"filter", 2, kFilter},
    {"file", 2, kFile},
    {"oldfile", 2, kOldFile},
};

// Copies a text into out (size bytes), cut to fit; its length.
int put_text(char *out, int size, const char *text) {
    // Size must be at least 1, since size - 1 is converted to an unsigned length below;
    // expand_message_var_n ensures it. "hello" with size 4 is stored as "hel" and gives 3, the
    // length after the cut.
    if (text == nullptr) text = "";
    size_t n = std::strlen(text);
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
    return static_cast<int>(n);
}

int put_number(char *out, int size, long long value) {
    // Enough for any 64-bit number with its sign and terminator. The cut to the caller's size
    // happens in put_text, which may drop digits.
    char text[32];
    std::snprintf(text, sizeof text, "%lld", value);
    return put_text(out, size, text);
}

// The text of a run-time error number.
std::string errno_text(int error) {
    // The text function works from errno, so the wanted number is put there for the duration of
    // the call. The result is copied into a string before errno is restored.
    const int saved = errno;
    errno = error;
    std::string text = al_errno_text();
    errno = saved;
    return text;
}

// The last system error beside errno: Linux keeps none apart from errno, as in the logger.
int last_system_error() {
    return 0;
}

// The level variable: a format ending in 'c' prints the name's first letter, in 'd' the number,
// in 's' (and without a format) the name.
int put_level(char *out, int size, const char *format) {
    // For level 2 the name is WARNING; a format ending in 'c' is given the code of 'W', one ending
    // in 'd' the number 2, and others the whole name.
    const int level = g_context.level;
    // A level outside the table gives "<Unknown>", so a 'c' format then prints '<'.
    const char *name = level >= 0 && level <= 4 ? kLevelNames[level] : "<Unknown>";
    al_value value{};
    const size_t n = format != nullptr ? std::strlen(format) : 0;
    const char last = n > 0 ? format[n - 1] : 's';
    if (last == 'c') {
        value.type = AL_VALUE_SIGNED;
        value.s = static_cast<unsigned char>(name[0]);
    } else if (last == 'd') {
        value.type = AL_VALUE_SIGNED;
        value.s = level;
    } else {
        value.type = AL_VALUE_TEXT;
        value.text = name;
    }
    // The length is tested first, so a null format never reaches al_format_value. A format it
    // rejects falls back to the plain name.
    if (n == 0 || al_format_value(out, static_cast<size_t>(size), format, &value) < 0)
        return put_text(out, size, name);
    return static_cast<int>(std::strlen(out));
}

int put_time(char *out, int size, const char *format, const char *default_format) {
    struct tm tm;
    // Uses the recorded event time, so date and time agree however late the message is expanded.
    // Before any event is recorded this is time 0.
    tz_localtime64(g_context.time, &tm);
    char text[1024];
    // A null or empty format selects the default. When formatting yields nothing, the buffer is
    // emptied explicitly instead of being trusted.
    if (al_strftime(text, sizeof text, format != nullptr && *format ? format : default_format,
                    &tm) <= 0)
        text[0] = '\0';
    return put_text(out, size, text);
}

int put_stacktrace(char *out, int size) {
    // Cleared first, so having no path or a file that cannot be opened gives an empty text with
    // length 0.
    out[0] = '\0';
    if (g_stacktrace_file.empty()) return 0;
    FILE *f = std::fopen(g_stacktrace_file.c_str(), "r");
    if (f == nullptr) return 0;
    std::string all;
    char line[256];
    // Stops as soon as enough has been read to fill the output, so a huge file is not loaded
    // whole; put_text makes the exact cut.
    while (all.size() < static_cast<size_t>(size) && std::fgets(line, sizeof line, f) != nullptr)
        all += line;
    std::fclose(f);
    return put_text(out, size, all.c_str());
}

// "tss/nls" of the text layer's locale, or one of the two names alone.
int put_locale(char *out, int size, VarId id) {
    const char *tss = al_get_text_services()->locale_name();
    // Without a locale all three variables are empty, and the second name is not asked for.
    if (tss == nullptr || *tss == '\0') return put_text(out, size, "");
    const char *nls = al_get_text_services()->nls_locale_name(tss);
    if (nls == nullptr) nls = "";
    if (id == kTss) return put_text(out, size, tss);
    if (id == kNls) return put_text(out, size, nls);
    // The slash is written even when the second name is empty, giving "tss/" with nothing after
    // it.
    return put_text(out, size, (std::string(tss) + "/" + nls).c_str());
}

// Writes the value of one variable to out and returns its length after cutting. It may change
// errno on the way; the caller puts that back.
int expand_variable(const Variable &v, const char *format, char *out, int size) {
    char text[512];
    switch (v.id) {
        case kWin:
        case kWinNt:
        case kMsg:
        case kData:
            return put_text(out, size, "");
        case kProg:
            return put_text(out, size, al_get_progname());
        case kPortSet:
            return put_text(out, size, get_quillon_version_string("unknown", 8, 8));
        case kPortNo:
            return put_text(out, size, get_quillon_version_string("unknown", 0, 0));
        case kPortDate:
            return put_text(out, size, get_quillon_version_string("unknown", 1, 1));
        case kMachineId:
            return put_text(out, size, get_quillon_version_string("unknown", 3, 3));
        case kOsRel:
            return put_text(out, size, get_quillon_version_string("unknown", 4, 4));
        case kDbmsRel:
            return put_text(out, size, get_quillon_version_string("unknown", 7, 7));
        case kSession:
            // The hook receives whatever followed the colon in the variable, which is null when
            // nothing did.
            return put_text(out, size, g_session_hook != nullptr ? g_session_hook(format) : "");
        case kKeyword:
            return put_text(out, size,
                            g_context.set && g_context.keyword_flag == -1
                                ? g_context.keyword.c_str()
                                : "<Unknown>");
        case kSource:
            return put_text(out, size,
                            g_context.set && !g_context.source.empty() ? g_context.source.c_str()
                                                                       : "<Unknown>");
        case kLine:
            return put_number(out, size, g_context.line);
        case kLevel:
            return put_level(out, size, format);
        case kEvent:
            return put_text(out, size, message_code(g_context.message_number, text));
        case kCategory:
            return put_text(
                out, size,
                message_category_letters(static_cast<int>(g_context.message_number / 10000), text));
        case kEvNum:
            // Keeps leading zeros: 10910042 gives "0042", matching the digits in message_code.
            std::snprintf(text, sizeof text, "%04u", g_context.message_number % 10000);
            return put_text(out, size, text);
        case kDate:
            return put_time(out, size, format, "%y-%m-%d");
        case kTime:
            return put_time(out, size, format, "%H:%M:%S");
        case kPid:
            return put_number(out, size, getpid());
        case kUser:
            return put_text(out, size, al_vorn_user_name());
        case kUType:
            std::snprintf(text, sizeof text, "%c", al_res_usertype);
            return put_text(out, size, text);
        case kLang:
            std::snprintf(text, sizeof text, "%c", al_res_language);
            return put_text(out, size, text);
        case kTty:
            return put_text(out, size, al_terminal_name());
        case kLocale:
        case kTss:
        case kNls:
            return put_locale(out, size, v.id);
        case kUid:
        case kEuid:
        case kGid:
        case kEgid:
            return put_text(out, size, "0");
        case kErrno:
            return put_number(out, size, g_context.error);
        case kErrnoStr:
            std::snprintf(text, sizeof text, "Errno %d", g_context.error);
            // The description is added only for a real error: 0 gives plain "Errno 0", others
            // "Errno N (description)".
            if (g_context.error != 0)
                return put_text(
                    out, size,
                    (std::string(text) + " (" + errno_text(g_context.error) + ")").c_str());
            return put_text(out, size, text);
        case kZdbError:
            // Read at expansion time, unlike errno, which comes from the recorded event.
            return put_number(out, size, zdb_errno);
        case kZdbErrStr: {
            // Read once, so the number and the description refer to the same error even if a call
            // in between changes zdb_errno.
            const int code = zdb_errno;
            std::snprintf(text, sizeof text, "zdb_errno %d", code);
            if (code != 0)
                return put_text(out, size,
                                (std::string(text) + " (" + zdb_error_text(code) + ")").c_str());
            return put_text(out, size, text);
        }
        case kWinError:
        case kWsaError:
            return put_number(out, size, last_system_error());
        case kStackTrace:
            return put_stacktrace(out, size);
        case kCwd: {
            std::string dir(4096, '\0');
            // A directory that is gone, or whose path does not fit in the buffer, gives an empty
            // text rather than an error.
            if (getcwd(dir.data(), dir.size()) == nullptr) return put_text(out, size, "");
            return put_text(out, size, dir.c_str());
        }
        case kFilter:
        case kFile:
        case kOldFile:
            break;  // scope 2: answered before the switch
    }
    std::snprintf(text, sizeof text, "Unknown varId %d", static_cast<int>(v.id));
    return put_text(out, size, text);
}

}  // namespace

extern "C" {

// Hands out the live table. Its texts are null until al_text_init has run, and loading a language
// or resetting may free them, so callers should fetch a text again rather than keep its pointer.
al_text *al_text_table(void) {
    return g_texts;
}

void al_text_init(void) {
    if (g_texts_initialised) return;
    g_texts_initialised = true;
    for (size_t i = 0; i < kTextCount; ++i) {
        // Defaults are stored in escaped form, as in the text files: the two characters \n in the
        // table become one newline here.
        const std::string text = unescaped(g_texts[i].default_text);
        // A default without escapes is passed by its own address, so set_text uses it directly and
        // allocates nothing.
        if (text == g_texts[i].default_text)
            set_text(i, g_texts[i].default_text);
        else
            set_text(i, text.c_str());
    }
}

// Invalidates every text pointer taken from the table. The texts stay null until al_text_init, or
// a function that calls it, runs again.
void al_text_reset(void) {
    for (size_t i = 0; i < kTextCount; ++i) {
        if (g_owned[i] != nullptr) al_free(g_owned[i]);
        g_owned[i] = nullptr;
        g_texts[i].text = nullptr;
    }
    g_texts_initialised = false;
}

// Registers hashtext as the function that loads the texts of a language; the built-in texts are in
// place before that can happen.
void al_msgtext_install(void) {
    al_text_init();
    al_text_set_language_loader(hashtext);
}

// Only the first character of the environment variable counts, and it overrides any language
// passed in. An unset or empty variable leaves the argument as it is.
char al_text_file_language(char language) {
    const char *env = std::getenv("AL_TEXT_LANG");
    return env != nullptr && *env != '\0' ? *env : language;
}

// Compares the whole key with case and returns a pointer into g_texts, from which hashtext
// computes the entry's index.
al_text *al_text_find(const char *key) {
    if (key == nullptr) return nullptr;
    for (size_t i = 0; i < kTextCount; ++i)
        if (std::strcmp(g_texts[i].key, key) == 0) return &g_texts[i];
    return nullptr;
}

// Replaces texts of the table with those from a language file. Entries the file does not name keep
// their current text, and keys the table does not know are ignored. Returns -1 when the file
// cannot be opened, leaving the built-in or earlier texts in use.
int hashtext(char language) {
    // Must come first: the comparison below needs existing texts, and a later first initialisation
    // would overwrite what was loaded.
    al_text_init();
    char name[64];
    // The language character ends the name, so language '2' opens lib/textinf/altext02 unless the
    // environment selects another one.
    std::snprintf(name, sizeof name, "lib/textinf/%2.2stext0%c", "al",
                  al_text_file_language(language));
    stream_caller_state caller;
    // Saved before the open and restored on both ways out, so loading texts leaves no trace in the
    // stream state the caller sees.
    stream_save_caller_state(&caller);
    al_stream *s = open_text_file(name);
    if (s == nullptr) {
        stream_restore_caller_state(&caller);
        return -1;
    }
    char path[AL_STREAM_PATH_MAX];
    // Asked for right after the open, before another open can replace the last path. It is used
    // only to name the file in fault messages.
    get_last_sopen_path(sizeof path, path);
    read_entries(s, AL_TEXT_LINE_MAX, path, {"al_nwtxt", "Unexpected char at %d of %s\n"},
                 [](const std::string &key, const std::string &text) {
                     al_text *entry = al_text_find(key.c_str());
                     // An unchanged text is skipped, which avoids a needless allocation and keeps
                     // pointers to it valid.
                     if (entry != nullptr && text != entry->text)
                         set_text(static_cast<size_t>(entry - g_texts), text.c_str());
                     return 0;
                 });
    // Closed before the state is restored, so that changes made by closing are undone as well.
    sclose(s);
    stream_restore_caller_state(&caller);
    return 0;
}

// Null selects the platform's own table, initialised if necessary. A table passed in must end with
// a row whose key is null.
void al_text_dump(const al_text *table) {
    if (table == nullptr) {
        al_text_init();
        table = g_texts;
    }
    for (const al_text *t = table; t->key != nullptr; ++t) dump_entry(t->key, t->text);
}

// Hands each entry to the callback until it returns non-zero, and passes that result on. A
// callback should avoid -1, which also reports bad arguments or a file that cannot be opened. The
// language is used as given, without the environment override of hashtext.
int al_textfile_read(void *user, al_textfile_fn callback, const char *name, char language) {
    if (callback == nullptr || name == nullptr) return -1;
    char file[512];
    const int n = std::snprintf(file, sizeof file, "lib/textinf/%s0%c", name, language);
    // A name that does not fit is refused, since a shortened one could open a different file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof file) return -1;
    stream_caller_state caller;
    stream_save_caller_state(&caller);
    al_stream *s = open_text_file(file);
    if (s == nullptr) {
        stream_restore_caller_state(&caller);
        return -1;
    }
    char path[AL_STREAM_PATH_MAX];
    get_last_sopen_path(sizeof path, path);
    const int result = read_entries(s, AL_TEXTFILE_LINE_MAX, path,
                                    {"al_txtfl", "Unexpected char at %d of %s, \" expected.\n"},
                                    [&](const std::string &key, const std::string &text) {
                                        // Both pointers refer to strings of the reading loop and
                                        // are valid only during the call; a callback has to copy
                                        // what it wants to keep.
                                        return callback(key.c_str(), text.c_str(), user);
                                    });
    sclose(s);
    stream_restore_caller_state(&caller);
    return result;
}

void al_textfile_dump(const char *name, char language) {
    if (name == nullptr) return;
    // Printed before the file is opened, so an unreadable file shows as a heading without entries.
    std::printf("Contents of textfile %s0%c\n\n", name, language);
    al_textfile_read(
        nullptr,
        [](const char *key, const char *text, void *) {
            dump_entry(key, text);
            return 0;
        },
        name, language);
}

void set_event_context(const char *source, int line, int level, uint32_t message_number,
                       const char *keyword, int keyword_flag) {
    // Captured before anything else, because the string copies and other calls below may change
    // errno.
    const int error = errno;
    g_context.source.assign(source != nullptr ? source : "");
    if (g_context.source.size() > kContextTextMax) g_context.source.resize(kContextTextMax);
    g_context.keyword.assign(keyword != nullptr ? keyword : "");
    if (g_context.keyword.size() > kContextTextMax) g_context.keyword.resize(kContextTextMax);
    g_context.line = line;
    g_context.level = level;
    g_context.message_number = message_number;
    g_context.keyword_flag = keyword_flag;
    g_context.error = error;
    g_context.time = static_cast<int64_t>(std::time(nullptr));
    g_context.set = true;
    // Lets a caller record an event and still examine the error that led to it.
    errno = error;
}

// Also forgets the stack trace path and the session hook, so both must be set again afterwards.
void al_event_context_reset(void) {
    g_context = EventContext();
    g_stacktrace_file.clear();
    g_session_hook = nullptr;
}

// Null or an empty path switches the stacktrace variable off; it then expands to nothing.
void set_event_stacktrace_file(const char *path) {
    g_stacktrace_file.assign(path != nullptr ? path : "");
}

void set_session_hook(al_session_hook_fn hook) {
    g_session_hook = hook;
}

// Writes up to AL_MSGVAR_MAX bytes, so `out` must be at least that large; for smaller buffers use
// expand_message_var_n.
char *expand_message_var(const char *spec, char *out) {
    if (out == nullptr) return out;
    expand_message_var_n(spec, out, AL_MSGVAR_MAX);
    return out;
}

// Expands one variable, given as a name with an optional ":format", and returns the length stored.
// Names are tried in kVariables first and then in the environment, so a built-in name hides an
// environment variable of the same name.
int expand_message_var_n(const char *spec, char *out, int size) {
    if (out == nullptr || size < 1) return 0;
    out[0] = '\0';
    if (spec == nullptr) return 0;
    // Splits at the first colon only, so a format may contain more of them: "time:%H:%M" gives the
    // name "time" and the format "%H:%M".
    const char *colon = std::strchr(spec, ':');
    const std::string name = colon != nullptr ? std::string(spec, colon) : std::string(spec);
    // A colon with nothing behind it counts as no format at all.
    const char *format = colon != nullptr && colon[1] != '\0' ? colon + 1 : nullptr;
    for (const Variable &v : kVariables) {
        if (name != v.name) continue;
        if (v.scope == 2) {
            char text[128];
            // The result stands visibly in the message, for example "${file: invalid scope}".
            std::snprintf(text, sizeof text, "${%s: invalid scope}", v.name);
            return put_text(out, size, text);
        }
        // Expansion makes system and library calls; restoring errno lets several variables be
        // expanded in a row without disturbing the caller's error.
        const int saved = errno;
        const int n = expand_variable(v, format, out, size);
        errno = saved;
        return n;
    }
    // An empty name skips the environment lookup and gives an empty text.
    return put_text(out, size, name.empty() ? nullptr : al_getenv(name.c_str(), 1));
}

char *message_code(uint32_t number, char *out) {
    if (out == nullptr) return out;
    // The divisors are 10000 times 1024, 32 and 1, which splits the category into three base-32
    // digits, each offset from '@' (64). For 10910042 the digits are 1, 2 and 3, giving "ABC0042".
    std::snprintf(out, AL_MESSAGE_CODE_SIZE, "%c%c%c%04u",
                  static_cast<char>(64 + (number / 10240000u) % 32),
                  static_cast<char>(64 + (number / 320000u) % 32),
                  static_cast<char>(64 + (number / 10000u) % 32), number % 10000u);
    return out;
}

char *message_category_letters(int number, char *out) {
    if (out == nullptr) return out;
    // Unsigned, so the remainders cannot be negative and every result lies between 64 and 95. Only
    // the low 15 bits count: 32768 gives "@@@", as 0 does.
    const unsigned n = static_cast<unsigned>(number);
    out[0] = static_cast<char>(64 + (n / 1024) % 32);
    out[1] = static_cast<char>(64 + (n / 32) % 32);
    out[2] = static_cast<char>(64 + n % 32);
    // `out` needs room for four bytes, three letters and this terminator.
    out[3] = '\0';
    return out;
}

char *evconf_file_name(char *out, int size) {
    if (out == nullptr || size < 1) return out;
    std::string file = "evconf";
    const std::string ending = ".ini";
    // The length is tested first, as the subtraction in compare would wrap for a name shorter than
    // the ending. The name here lacks the ending, so it becomes "evconf.ini".
    if (file.size() < ending.size() ||
        file.compare(file.size() - ending.size(), ending.size(), ending) != 0)
        file += ending;
    // A path longer than `size` is cut without notice.
    std::snprintf(out, static_cast<size_t>(size), "%s/lib/%s", get_khu(), file.c_str());
    return out;
}

// Takes the key before the section, the reverse of al_profile_string. The empty string passed on
// is the default for a setting that is not found, and the return value is that function's own.
int evconf_read_setting(const char *key, const char *section, char *out, int size) {
    if (out == nullptr || size < 1) return 0;
    char path[1024];
    evconf_file_name(path, sizeof path);
    return al_profile_string(path, section, key, "", out, size);
}
}
