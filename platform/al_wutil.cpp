// Processor affinity, command-line splitting, string resources and the logon user name (see
// al_wutil.h).
#include "platform/al_wutil.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sched.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_registry.h"

namespace {

constexpr const char *kSource = "al_wutil";
// Also sizes the arrays indexed by insert number, so parse_text must not produce a number above
// it.
constexpr int kMaxInserts = 99;
// Bounds the search of a table that lacks its null end mark; a string beyond this many entries is
// not found.
constexpr int kMaxTableEntries = 65536;

// The configured mask `value_name`; a value that cannot be read is created with 0.
uint32_t affinity_value(const char *installation, const char *value_name) {
    uint32_t mask = 0;
    // A stored 0 and a value that cannot be read both come back as 0, so the caller treats them
    // alike as "no mask". The result of the write below is not checked.
    if (RegReadInstallationDword(installation, &mask, AL_AFFINITY_SUBKEY, value_name)) return mask;
    RegWriteInstallationDword(value_name, 0, installation, AL_AFFINITY_SUBKEY);
    return 0;
}

// ---- FormatMessage-style inserts ----

enum class ArgKind { kString, kInt, kLong, kLongLong, kDouble, kPointer };

struct Insert {
    ArgKind kind = ArgKind::kPointer;  // an index the text never names is passed over as a word
    bool named = false;
};

// Holds one fetched argument. The kind in the Insert of the same number tells which member was
// set, and only that one may be read.
union ArgValue {
    const char *s;
    int i;
    long l;
    long long ll;
    double d;
    void *p;
};

// Whether `spec` (the text between the '!'s) is a printf conversion the inserts support, and
// which argument kind it takes. "I64" (a 64-bit size) is read as "ll".
bool parse_spec(std::string &spec, ArgKind *kind) {
    // The text is changed in place because the caller builds the printf format from it: "I64d"
    // becomes "lld" and counts as two longs below.
    const size_t i64 = spec.find("I64");
    if (i64 != std::string::npos) spec.replace(i64, 3, "ll");
    if (spec.empty()) return false;
    // Skips flags, width and precision. '*' is not among them, so a spec such as "*d" is refused;
    // it would make printf take an argument that format_message never fetched.
    size_t pos = spec.find_first_not_of("-+ #0123456789.");
    if (pos == std::string::npos) return false;
    int longs = 0;
    // An 'h' is stepped over without changing the kind, since a short passed through "..." arrives
    // as an int.
    while (pos < spec.size() && (spec[pos] == 'l' || spec[pos] == 'h')) {
        if (spec[pos] == 'l') ++longs;
        ++pos;
    }
    // Exactly one conversion character must remain, so "dx" or "5l" is refused, and no text can
    // slip into the format behind the conversion.
    if (pos + 1 != spec.size() || longs > 2) return false;
    switch (spec[pos]) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'c':
            *kind = longs == 0 ? ArgKind::kInt : longs == 1 ? ArgKind::kLong : ArgKind::kLongLong;
            if (spec[pos] == 'c' && longs > 0) return false;
            return true;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            *kind = ArgKind::kDouble;
            return longs == 0;
        case 's':
        case 'S':
            // printf's own 'S' expects a wide string, while the argument is fetched as const char
            // *.
            spec[pos] = 's';
            *kind = ArgKind::kString;
            return longs == 0;
        case 'p':
            *kind = ArgKind::kPointer;
            return longs == 0;
        default:
            return false;
    }
}

// One piece of the text: literal text, or insert `number` with its printf format.
struct Piece {
    // Literal text is copied to the output without passing through printf, so a '%' in it stays as
    // it is. For an insert this is the complete format, such as "%5.2f".
    std::string text;
    // 0 marks literal text; inserts count from 1.
    int number = 0;
};

// Splits the text into pieces and records the kind of every insert named.
std::vector<Piece> parse_text(const std::string &text, Insert *inserts, int *highest) {
    std::vector<Piece> pieces;
    // Extends the last piece when that is literal too, so a run of plain characters becomes one
    // piece.
    auto literal = [&](const std::string &t) {
        if (pieces.empty() || pieces.back().number != 0) pieces.push_back(Piece{});
        pieces.back().text += t;
    };
    *highest = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' that is the last character has nothing to introduce and is kept as text.
        if (text[i] != '%' || i + 1 == text.size()) {
            literal(std::string(1, text[i]));
            continue;
        }
        const char c = text[++i];
        // Tested before the digits, so "%05" also ends the text here and no insert can get the
        // number 0.
        if (c == '0') break;
        if (c == 'n') {
            literal("\r\n");
        } else if (c == 'r') {
            literal("\r");
        } else if (c == 't') {
            literal("\t");
        } else if (!std::isdigit(static_cast<unsigned char>(c))) {
            literal(std::string(1, c));  // %%, "% ", %., %! and anything else: the character
        } else {
            // Digits are taken only while the number stays within kMaxInserts: "%100" is insert 10
            // followed by the text "0".
            size_t end = i;
            int number = 0;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) &&
                   number * 10 + (text[end] - '0') <= kMaxInserts)
                number = number * 10 + (text[end++] - '0');
            std::string spec = "s";
            ArgKind kind = ArgKind::kString;
            if (end < text.size() && text[end] == '!') {
                const size_t close = text.find('!', end + 1);
                std::string given =
                    close == std::string::npos ? "" : text.substr(end + 1, close - end - 1);
                if (close == std::string::npos || !parse_spec(given, &kind)) {
                    // Only the '%' and the number are added here. The loop goes on at the '!', so
                    // "%1!q!" comes out unchanged.
                    literal(text.substr(i - 1, end - i + 1));  // not an insert: kept as text
                    i = end - 1;
                    continue;
                }
                spec = given;
                end = close + 1;
            }
            // A number named twice with different kinds keeps the first kind.
            if (!inserts[number].named) inserts[number] = Insert{kind, true};
            Piece piece;
            piece.text = "%" + spec;
            piece.number = number;
            pieces.push_back(piece);
            if (number > *highest) *highest = number;
            // The loop's ++i then lands on the first character after the insert.
            i = end - 1;
        }
    }
    return pieces;
}

// Formats one insert with the union member that `kind` names. The result is cut to 1023
// characters, whatever width or string length was asked for.
std::string format_value(const std::string &format, ArgKind kind, const ArgValue &v) {
    char out[1024];
    switch (kind) {
        case ArgKind::kString:
            std::snprintf(out, sizeof out, format.c_str(), v.s != nullptr ? v.s : "(null)");
            break;
        case ArgKind::kInt:
            std::snprintf(out, sizeof out, format.c_str(), v.i);
            break;
        case ArgKind::kLong:
            std::snprintf(out, sizeof out, format.c_str(), v.l);
            break;
        case ArgKind::kLongLong:
            std::snprintf(out, sizeof out, format.c_str(), v.ll);
            break;
        case ArgKind::kDouble:
            std::snprintf(out, sizeof out, format.c_str(), v.d);
            break;
        case ArgKind::kPointer:
            std::snprintf(out, sizeof out, format.c_str(), v.p);
            break;
    }
    return out;
}

// Works in two passes because the text may name inserts in any order, while a va_list can only be
// read forwards: parse_text finds the kinds, then the arguments are fetched from 1 up to the
// highest number and the pieces are joined. With "%2 %1!d!" the int is fetched first, though it is
// printed last.
std::string format_message(const std::string &text, va_list ap) {
    Insert inserts[kMaxInserts + 1];
    int highest = 0;
    const std::vector<Piece> pieces = parse_text(text, inserts, &highest);
    ArgValue values[kMaxInserts + 1];
    // A number the text skips must still be fetched, or the later arguments would shift: "%1 %3"
    // reads argument 2 as a pointer and drops it.
    for (int n = 1; n <= highest; ++n) {
        switch (inserts[n].kind) {
            case ArgKind::kString:
                values[n].s = va_arg(ap, const char *);
                break;
            case ArgKind::kInt:
                values[n].i = va_arg(ap, int);
                break;
            case ArgKind::kLong:
                values[n].l = va_arg(ap, long);
                break;
            case ArgKind::kLongLong:
                values[n].ll = va_arg(ap, long long);
                break;
            case ArgKind::kDouble:
                values[n].d = va_arg(ap, double);
                break;
            case ArgKind::kPointer:
                values[n].p = va_arg(ap, void *);
                break;
        }
    }
    std::string out;
    for (const Piece &p : pieces)
        out +=
            p.number == 0 ? p.text : format_value(p.text, inserts[p.number].kind, values[p.number]);
    return out;
}

// A module without the table symbol gives a null table and so the same null result as an unknown
// id. When an id occurs twice, the first entry wins.
const char *find_string(void *module, int id) {
    void *symbol = dlsym(module != nullptr ? module : RTLD_DEFAULT, AL_RC_STRING_TABLE);
    const auto *table = static_cast<const al_string_resource *>(symbol);
    for (int i = 0; table != nullptr && i < kMaxTableEntries && table[i].text != nullptr; ++i)
        if (table[i].id == id) return table[i].text;
    return nullptr;
}

// Copies `text` into `buffer` of `size` bytes, cut to fit; the length copied.
int copy_out(char *buffer, int size, const std::string &text) {
    // Needs `size` of at least 1, which LoadResourceString checks. With size 5, "abcdef" is stored
    // as "abcd" and 4 is returned.
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

extern "C" {

int SetProcessAffinityFromRegistry(void) {
    const char *installation = GetInstallationName();
    const char *program = al_get_progname();
    const uint32_t own =
        program != nullptr && *program != '\0' ? affinity_value(installation, program) : 0;
    // Read even when the program has its own mask, so the "default" value is created in the
    // registry either way.
    const uint32_t fallback = affinity_value(installation, AL_AFFINITY_DEFAULT);
    const uint32_t mask = own != 0 ? own : fallback;
    if (mask == 0) return 1;

    // The processors of the system: every one configured, as far as the 32-bit mask reaches.
    const int processors = get_nprocs_conf();
    // Shifting a 32-bit value by 32 is undefined, hence the separate case. Four processors give
    // 0xF; a mask of 0x14 then leaves 0x4, processor 2 alone.
    const uint32_t system = processors >= 32 ? 0xFFFFFFFFu : (1u << processors) - 1u;
    const uint32_t chosen = mask & system;
    // An empty set cannot be applied. A mask of 0x30 on four processors ends here, and the
    // affinity stays as it was.
    if (chosen == 0) return 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = 0; cpu < 32; ++cpu)
        if ((chosen >> cpu) & 1u) CPU_SET(cpu, &set);
    // Set on the calling thread, which at start-up is the process's only one; threads made
    // later inherit the mask.
    return sched_setaffinity(0, sizeof set, &set) == 0 ? 1 : 0;
}

int SplitCommandLine(const char *text, char *buffer, char **argv) {
    if (buffer == nullptr || argv == nullptr) {
        Log_mesg(kSource, __LINE__, "wutil", 0, "SplitCommandLine: no buffer for the arguments");
        if (argv != nullptr) argv[0] = nullptr;
        return -1;
    }
    std::vector<std::string> args;
    char module[4096];
    // readlink adds no terminator, so one byte is kept free for it. On failure argument 0 is an
    // empty string.
    const ssize_t n = readlink("/proc/self/exe", module, sizeof module - 1);
    module[n > 0 ? n : 0] = '\0';
    // Cut to the slot size here, because the length check below starts at argument 1.
    args.emplace_back(module, std::min(std::strlen(module), size_t{AL_SPLIT_SLOT - 1}));

    const char *p = text != nullptr ? text : "";
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        // Tested after the blanks are skipped, so trailing blanks add no argument.
        if (*p == '\0') break;
        std::string arg;
        char quote = '\0';
        // A quote may open or close in the middle of an argument without ending it: a"b c"d gives
        // the single argument ab cd. A pair of quotes alone still enters the loop and yields an
        // empty argument.
        for (; *p != '\0' && (quote != '\0' || (*p != ' ' && *p != '\t')); ++p) {
            if (quote != '\0' && *p == quote)
                quote = '\0';
            else if (quote == '\0' && (*p == '"' || *p == '\''))
                quote = *p;
            else
                arg += *p;
        }
        args.push_back(arg);
    }
    // Both limits are checked before anything is copied, so on failure `buffer` is untouched and
    // only argv[0] is written.
    if (args.size() > AL_SPLIT_MAX_ARGS) {
        Log_mesg(kSource, __LINE__, "wutil", 0, "SplitCommandLine: more than %d arguments",
                 AL_SPLIT_MAX_ARGS);
        argv[0] = nullptr;
        return -1;
    }
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i].size() > AL_SPLIT_SLOT - 1) {
            Log_mesg(kSource, __LINE__, "wutil", 0,
                     "SplitCommandLine: argument %d is longer than %d characters",
                     static_cast<int>(i), AL_SPLIT_SLOT - 1);
            argv[0] = nullptr;
            return -1;
        }
    }
    for (size_t i = 0; i < args.size(); ++i) {
        // Slots lie at fixed distances whatever the argument lengths: argument 2 starts at byte
        // 120.
        char *slot = buffer + i * AL_SPLIT_SLOT;
        std::memcpy(slot, args[i].c_str(), args[i].size() + 1);
        argv[i] = slot;
    }
    // With the full 64 arguments this writes entry 64, which is why the array needs one entry more
    // than the maximum.
    argv[args.size()] = nullptr;
    return static_cast<int>(args.size());
}

int LoadResourceString(char *buffer, int id, void *module, int size, ...) {
    if (buffer == nullptr || size <= 0) return 0;
    const char *found = find_string(module, id);
    if (found == nullptr) {
        std::snprintf(buffer, static_cast<size_t>(size), "RC string id %d not found", id);
        return 0;
    }
    // The limit applies to the raw text before the inserts are filled in, so the formatted result
    // may be longer. An insert whose closing '!' is cut off stays as text.
    const std::string text(found, strnlen(found, AL_RC_STRING_MAX));
    va_list ap;
    va_start(ap, size);
    const std::string result = format_message(text, ap);
    va_end(ap);
    return copy_out(buffer, size, result);
}

char *al_logon_user_name(char *buffer) {
    // Shared by all calls that pass null: each overwrites the name an earlier one returned.
    static char own[AL_LOGON_NAME_SIZE];
    char *out = buffer != nullptr ? buffer : own;
    out[0] = '\0';
    struct passwd pw, *found = nullptr;
    char scratch[4096];
    // An unknown user id is reported as success with `found` null, so both are tested. The name
    // points into `scratch` and must be copied before returning.
    if (getpwuid_r(geteuid(), &pw, scratch, sizeof scratch, &found) == 0 && found != nullptr)
        std::snprintf(out, AL_LOGON_NAME_SIZE, "%s", found->pw_name);
    return out;
}

int al_logon_user_name_sam(char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return EINVAL;
    buffer[0] = '\0';
    char user[AL_LOGON_NAME_SIZE];
    // The buffer already holds an empty string, so this error and ERANGE below leave it empty.
    if (al_logon_user_name(user)[0] == '\0') return ENOENT;
    char host[256];
    if (gethostname(host, sizeof host) != 0) host[0] = '\0';
    // A host name that was cut to fit may come back without a terminator.
    host[sizeof host - 1] = '\0';
    // Keeps what precedes the first dot: "web01.example.org" becomes "WEB01" after the loop below.
    // If the host name cannot be read, the result starts with the backslash.
    std::string domain(host, std::strcspn(host, "."));
    for (char &c : domain) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string name = domain + "\\" + user;
    // Equality fails too, as the terminator needs a byte: "WEB01\ann" has 9 characters and needs a
    // size of 10.
    if (name.size() >= static_cast<size_t>(size)) return ERANGE;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return 0;
}
}
