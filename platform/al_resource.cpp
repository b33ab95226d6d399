// Resource records: registration, setting from text, resource files and update commands.
#include "platform/al_resource.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/al_strip.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_numtext.h"
#include "platform/al_stream.h"
#include "zdb_khu.h"

namespace {

constexpr const char *kSource = "al_resource";
constexpr int kUndefinedChunk = 32;
constexpr unsigned kTraceClass = 0x800;

// Slot order is search order: when two tables hold the same name, the record in the lower slot is
// found and the later one stays hidden. The pointers refer to the modules' own arrays, which are
// changed in place, so a registered table must stay alive and must not move.
al_resource *g_tables[AL_RES_MAX_TABLES];
// Lets al_set_resource create a text record for an unknown name. It has an effect only while
// g_only_table is null.
bool g_insertion = false;

// Undefined resources: text records in chunks of 32 that never move, each chunk with the 32
// text pointers that serve as their variables.
struct UndefinedChunk {
    al_resource records[kUndefinedChunk];
    char *values[kUndefinedChunk];
    int used;
    // Chunks are appended at the tail, so a walk from g_undefined meets the records in the order
    // they were inserted.
    UndefinedChunk *next;
};
UndefinedChunk *g_undefined = nullptr;
UndefinedChunk *g_undefined_last = nullptr;

// While a load or update names a table, only that table is searched.
al_resource *g_only_table = nullptr;

// Every walk over a table relies on this end mark, so a reserved slot needs a non-empty name too,
// or the table would stop there.
bool at_end(const al_resource *r) {
    return r->name == nullptr || r->name[0] == '\0';
}

bool tracing() {
    return (static_cast<unsigned>(al_debug_level) & kTraceClass) != 0;
}

// Returns the first unreserved record that the predicate accepts. A null table counts as empty,
// which lets callers pass unused g_tables slots without a check.
template <typename Visit>
al_resource *find_in(al_resource *table, Visit match) {
    for (al_resource *r = table; r != nullptr && !at_end(r); ++r)
        if (!(r->flags & AL_RES_RESERVED) && match(r)) return r;
    return nullptr;
}

// With `only` given, neither the other tables nor the undefined resources are consulted. Otherwise
// the registered tables come first, so an undefined resource is hidden once a registered table
// brings a record of the same name.
template <typename Visit>
al_resource *find_record(Visit match, al_resource *only) {
    if (only != nullptr) return find_in(only, match);
    for (al_resource *t : g_tables)
        if (al_resource *r = find_in(t, match)) return r;
    // Only the first `used` entries of a chunk have a name. The predicates read r->name without a
    // check, so the walk must not go beyond them.
    for (UndefinedChunk *c = g_undefined; c != nullptr; c = c->next)
        for (int i = 0; i < c->used; ++i)
            if (match(&c->records[i])) return &c->records[i];
    return nullptr;
}

// The comparison is exact, with case significant.
al_resource *find_by_name(const char *name, al_resource *only) {
    return find_record([&](al_resource *r) { return std::strcmp(r->name, name) == 0; }, only);
}

// Appends a text record under a private copy of the name and returns it with its variable still
// null; al_set_resource then stores the value. The record has neither AL_RES_ENV nor
// AL_RES_RUNTIME, so the environment does not override it and al_update_resources refuses to
// change it.
al_resource *add_undefined(const char *name) {
    if (g_undefined_last == nullptr || g_undefined_last->used == kUndefinedChunk) {
        // AL_ZERO gives the chunk a `used` of 0, a null `next` and null text pointers, which the
        // code below and the lookups depend on.
        auto *c = static_cast<UndefinedChunk *>(
            al_alloc(sizeof(UndefinedChunk), AL_PERM | AL_ZERO, 0, nullptr));
        if (c == nullptr) return nullptr;
        if (g_undefined_last == nullptr)
            g_undefined = c;
        else
            g_undefined_last->next = c;
        g_undefined_last = c;
        if (tracing())
            al_debug(kTraceClass,
                     c == g_undefined ? "Created space for %d undefined resources\n"
                                      : "Created space for %d extra undefined resources\n",
                     kUndefinedChunk);
    }
    // The name is copied before the slot is claimed: if the copy fails, `used` is unchanged and no
    // record without a name becomes visible to lookups.
    char *copy = al_strdup(name, AL_PERM, 0);
    if (copy == nullptr) return nullptr;
    UndefinedChunk *c = g_undefined_last;
    int i = c->used++;
    c->records[i].name = copy;
    // Both the record and the pointer it refers to live inside the chunk, so moving or
    // reallocating a chunk would leave `variable` pointing at the old place.
    c->records[i].variable = &c->values[i];
    c->records[i].flags = AL_RES_TEXT;
    al_debug(kTraceClass, "Inserted undefined resource '%s'\n", name);
    return &c->records[i];
}

// Turns yes/true and no/false, in any case, into "1" and "0" for numeric and character types. The
// result is either `text` itself or a constant, so the caller has nothing to free.
const char *map_words(const al_resource *r, const char *text) {
    // The low type bits from 0x40 up are AL_RES_ARRAY and AL_RES_TEXT, whose words are kept
    // literally. AL_RES_BYTE is 0x200, which the 0xff mask drops, so a byte resource still accepts
    // "yes".
    if ((r->flags & 0xff) >= 0x40) return text;
    if (strcasecmp(text, "yes") == 0 || strcasecmp(text, "true") == 0) return "1";
    if (strcasecmp(text, "no") == 0 || strcasecmp(text, "false") == 0) return "0";
    return text;
}

// Octal takes precedence when both base flags are set. The text "17" gives 15 with AL_RES_OCTAL,
// 23 with AL_RES_HEX and 17 with neither; text that does not start with a number gives 0.
long parse_integer(const al_resource *r, const char *text) {
    int base = (r->flags & AL_RES_OCTAL) ? 8 : (r->flags & AL_RES_HEX) ? 16 : 10;
    return std::strtol(text, nullptr, base);
}

// The environment name used for overrides and exports: explicit, or the name upper-cased.
bool env_name_of(const al_resource *r, std::string &out) {
    if (r->env_name != nullptr) {
        if (r->env_name[0] == '\0') return false;
        out = r->env_name;
    } else {
        out = r->name;
        for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The limit lets al_resource_env_name copy the name into a buffer of AL_RES_ENV_NAME_MAX + 1
    // bytes without a further check. A longer name counts as having no environment name.
    return out.size() <= AL_RES_ENV_NAME_MAX;
}

// Stores a text into the record's variable by type. 0 or -1 (logged).
int store_by_type(al_resource *r, const char *text) {
    const uint32_t type = r->flags & AL_RES_TYPE_MASK;
    const bool unescape = !(r->flags & AL_RES_RAW);
    std::string expanded;
    if (unescape && (type == AL_RES_CHAR || type == AL_RES_ARRAY || type == AL_RES_TEXT)) {
        // The output is never longer than the text.
        expanded.resize(std::strlen(text) + 1);
        const int n = unescape_string(text, expanded.data(), 0);
        expanded.resize(static_cast<size_t>(n));
        // From here `text` points into `expanded`, which ends with this function, so the array and
        // text branches must store copies and not the pointer.
        text = expanded.c_str();
    }
    // Type 0 is let through so that it reaches the unknown-type message at the end of the switch.
    if (r->variable == nullptr && type != 0) {
        Log_mesg(kSource, __LINE__, "resource", LOG_TO_FILE, "Resource '%s' has no variable to set",
                 r->name);
        return -1;
    }
    switch (type) {
        case AL_RES_CHAR:
            *static_cast<char *>(r->variable) = text[0];
            return 0;
        case AL_RES_SHORT:
            *static_cast<int16_t *>(r->variable) = static_cast<int16_t>(parse_integer(r, text));
            return 0;
        // AL_RES_INT, AL_RES_LONG and both bits together are all stored as int32_t, so the owner's
        // variable must be of that type and not a 64-bit long.
        case AL_RES_INT:
        case AL_RES_LONG:
        case AL_RES_INT | AL_RES_LONG:
            *static_cast<int32_t *>(r->variable) = static_cast<int32_t>(parse_integer(r, text));
            return 0;
        case AL_RES_FLOAT:
            *static_cast<float *>(r->variable) = static_cast<float>(std::atof(text));
            return 0;
        case AL_RES_DOUBLE:
            *static_cast<double *>(r->variable) = std::atof(text);
            return 0;
        case AL_RES_ARRAY: {
            size_t n = std::strlen(text);
            // The size test comes first because a size of 0 minus 1 would become a huge size_t.
            // With size 8, a text of 7 characters fits with its terminator, while one of 8 is
            // refused and the old contents stay.
            if (r->size < 1 || n > static_cast<size_t>(r->size) - 1) {
                Log_mesg(kSource, __LINE__, "resource", LOG_TO_FILE | LOG_WARNING,
                         "Value of resource '%s' is longer than %d characters (ignored)", r->name,
                         r->size > 0 ? r->size - 1 : 0);
                return -1;
            }
            std::memcpy(r->variable, text, n + 1);
            return 0;
        }
        case AL_RES_TEXT: {
            // A copy of its own that the owner may free; the previous copy is left alone, since
            // callers may still hold it.
            char *copy = al_strdup(text, AL_DEFAULT | AL_FREEABLE, 0);
            if (copy == nullptr) return -1;
            *static_cast<char **>(r->variable) = copy;
            return 0;
        }
        case AL_RES_BYTE: {
            // Bytes are read as decimal here, so the octal and hexadecimal flags do not apply to
            // them. A value outside the range leaves the variable as it was.
            long v = std::atol(text);
            if (v < 0 || v > 255) {
                Log_mesg(kSource, __LINE__, "resource", LOG_TO_FILE | LOG_WARNING,
                         "Value %ld of resource '%s' does not fit 0 to 255 (ignored)", v, r->name);
                return -1;
            }
            *static_cast<unsigned char *>(r->variable) = static_cast<unsigned char>(v);
            return 0;
        }
        default:
            Log_mesg(kSource, __LINE__, "resource", LOG_TO_FILE,
                     "Resource '%s' has an unknown type (flags 0x%x)", r->name, r->flags);
            return -1;
    }
}

// Sets a record from a text: environment override, word mapping, conversion, export.
int set_record(al_resource *r, const char *text, bool use_conversion, bool env_override) {
    const char *original = text;
    if (env_override && (r->flags & AL_RES_ENV) && !(r->flags & AL_RES_ENV_DONE)) {
        const char *v = al_resource_getenv(r);
        if (v != nullptr && *v != '\0') text = v;
    }
    // This compares pointers, not contents. Only a call that passes r->default_text itself, with
    // no environment value taking its place, leaves the record unchanged; a resource file that
    // repeats the default text still marks it as changed.
    if (text != original || original != r->default_text) r->flags |= AL_RES_CHANGED;
    // Mapping comes before both the conversion function and the export, so for numeric types each
    // of them sees "1" where the file said "yes".
    text = map_words(r, text);
    if (tracing()) al_debug(kTraceClass, "Setting resource '%s' to '%s'\n", r->name, text);

    int rc;
    if ((r->flags & AL_RES_CONV) && r->convert != nullptr && use_conversion) {
        al_debug(kTraceClass, "Starting resource conversion function for resource '%s'\n", r->name);
        rc = r->convert(r, text) < 0 ? -1 : 0;
    } else {
        rc = store_by_type(r, text);
    }
    // Leaving here keeps a refused value out of the environment.
    if (rc != 0) return -1;

    // The export needs only a usable environment name, not AL_RES_ENV: that flag governs reading
    // an override, while these two govern writing.
    if ((r->flags & AL_RES_EXPORT) ||
        ((r->flags & AL_RES_EXPORT_CHANGED) && (r->flags & AL_RES_CHANGED))) {
        std::string env;
        if (env_name_of(r, env)) {
            if (setenv(env.c_str(), text, 1) != 0) {
                Log_mesg(kSource, __LINE__, "resource", LOG_TO_FILE,
                         "Variable %s could not be added to environment", env.c_str());
                return -1;
            }
            // Once a default has been exported, the variable in the environment is our own and no
            // longer an override by the user. Without this mark, a default "5" put there at
            // registration would be read back when a resource file later sets "7", and the "5"
            // would win.
            if (!(r->flags & AL_RES_CHANGED)) r->flags |= AL_RES_ENV_DONE;
        }
    }
    return 0;
}

// Gives a record its initial value. Records already marked as changed are skipped, so registering
// a table does not undo an earlier setting.
void set_from_default(al_resource *r) {
    if (r->flags & (AL_RES_RESERVED | AL_RES_CHANGED)) return;
    if (r->default_text != nullptr) {
        set_record(r, r->default_text, true, true);
    } else if (r->flags & AL_RES_ENV) {
        // No default: an environment value still applies.
        const char *v = al_resource_getenv(r);
        // The text already is the environment value, so the override is switched off. As it
        // differs from the null default, set_record marks the record as changed.
        if (v != nullptr && *v != '\0') set_record(r, v, true, false);
    }
}

// Opens a resource file: "@path" as it stands, else below the installation root (locally, or
// on the host named by KHU_REM). Null when it cannot be opened.
al_stream *open_resource_file(const char *path) {
    if (path[0] == '@') return sopen(path + 1, "rt", -1);
    return sopen_khu_text("%s", path);
}

// Reads one line of at most AL_RES_LINE_MAX bytes (LF or CR LF removed) into `line` of
// AL_RES_LINE_MAX + 2 bytes. 0 at the end of the file, -1 for a longer line (its rest is
// skipped), else 1.
int read_resource_line(al_stream *s, char *line) {
    // The two extra bytes hold the terminator and one character beyond the limit. A string length
    // of 1024 thus shows that the line was too long, while a line of exactly 1023 is accepted.
    constexpr int kSize = AL_RES_LINE_MAX + 2;
    if (sgets(kSize, s, line, 1) == nullptr) return 0;
    if (std::strlen(line) <= AL_RES_LINE_MAX) return 1;
    // The buffer filled up before the line ended: read on to its end.
    char rest[kSize];
    // A completely filled buffer means that the line goes on; a shorter piece is its end. A line
    // of 3000 characters arrives as 1024 here above, then 1024 and 952 in this loop, so the next
    // call starts on a fresh line.
    while (sgets(kSize, s, rest, 1) != nullptr && std::strlen(rest) == kSize - 1) {
    }
    return -1;
}

// Accepts "name: value", "*name: value", ".name: value" and "class.name: value" or "class*name:
// value", and returns how many were set. A line that is skipped or refused does not end the load.
int load_lines(al_stream *f, const char *path, const char *program_class) {
    char line[AL_RES_LINE_MAX + 2];
    int line_no = 0, count = 0;
    for (;;) {
        int got = read_resource_line(f, line);
        if (got == 0) break;
        // Counted before the length check, so the line numbers in later messages still match the
        // file after an overlong line.
        ++line_no;
        if (got < 0) {
            Log_mesg(kSource, __LINE__, "resource", LOG_TO_FILE,
                     "Line %d of %s is longer than %d characters (ignored)", line_no, path,
                     AL_RES_LINE_MAX);
            continue;
        }
        char *p = line;
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (*p == '\0' || *p == '!' || *p == '#') continue;
        // A leading separator means that the line applies to every program, so it is dropped
        // before the class is looked for.
        if (*p == '*' || *p == '.') ++p;
        // The line is cut at its first colon before separators are searched, so '.', '*' and
        // further colons in the value are left alone: "host: a.b:80" gives the name "host" and the
        // value "a.b:80".
        char *colon = std::strchr(p, ':');
        if (colon == nullptr) {
            Log_mesg(kSource, __LINE__, "resource", LOG_TO_FILE, "Missing ':' at line %d of %s\n",
                     line_no, path);
            continue;
        }
        *colon = '\0';
        char *name = p;
        char *sep = std::strpbrk(p, "*.");
        if (sep != nullptr) {
            *sep = '\0';
            // The class from al_resource_program_class is lower case, so the prefix is lowered to
            // match. The name after the separator keeps its case, because names are compared
            // exactly.
            for (char *c = p; *c != '\0'; ++c)
                *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
            if (std::strcmp(p, program_class) != 0) {
                al_debug(kTraceClass, "Skip %s.%s\n", p, sep + 1);
                continue;
            }
            name = sep + 1;
        }
        char *value = colon + 1;
        while (std::isspace(static_cast<unsigned char>(*value))) ++value;
        strip_trailing_blanks(value);
        if (*value == '\0') {
            Log_mesg(kSource, __LINE__, "resource", LOG_TO_FILE,
                     "Empty value for resource '%s' at line %d of %s", name, line_no, path);
            continue;
        }
        // Goes through the public setter, so g_only_table, the insertion switch and environment
        // overrides all apply to each line. Names that are not found are simply not counted.
        if (al_set_resource(name, value, 1) == 0) ++count;
    }
    return count;
}

}  // namespace

extern "C" {

int al_debug_level = 0;

void al_resource_program_class(char *buffer, int size) {
    if (buffer == nullptr || size < 1) return;
    int n = 0;
    // One byte is held back for the terminator, so a longer program name is cut to size - 1
    // characters. '.' and '*' are left out because load_lines takes them as the end of the class.
    for (const char *p = al_get_progname(); *p != '\0' && n < size - 1; ++p) {
        if (*p == '.' || *p == '*') continue;
        buffer[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    }
    buffer[n] = '\0';
}

int al_resource_set_insertion(int on) {
    // The earlier setting is returned so that a caller can restore it, as al_load_resources_insert
    // does, instead of simply switching insertion off.
    int was = g_insertion ? 1 : 0;
    g_insertion = on != 0;
    return was;
}

int al_register_resource_table(al_resource *table) {
    if (table == nullptr) return -1;
    int slot = -1;
    // The scan goes on after finding a free slot, so that a table already registered in a later
    // slot is still recognized and neither added twice nor set again.
    for (int i = 0; i < AL_RES_MAX_TABLES; ++i) {
        if (g_tables[i] == table) return 0;
        if (g_tables[i] == nullptr && slot < 0) slot = i;
    }
    if (slot < 0) {
        Log_mesg(kSource, __LINE__, "resource", LOG_TO_FILE,
                 "Cannot register resource table: the limit of %d tables is reached",
                 AL_RES_MAX_TABLES);
        return -1;
    }
    // The table is entered before its defaults are set, so a conversion function that looks up a
    // resource by name can already find this table.
    g_tables[slot] = table;
    for (al_resource *r = table; !at_end(r); ++r) set_from_default(r);
    return 0;
}

int al_load_resources(const char *path, al_resource *table) {
    // The class prefix in a resource file cannot be matched without a program name, so the load is
    // refused before the file is opened.
    if (al_get_progname()[0] == '\0') {
        Log_mesg(kSource, __LINE__, "user", LOG_TO_FILE, "Program error: progname unknown");
        return -1;
    }
    if (path == nullptr) return -1;
    char program_class[256];
    al_resource_program_class(program_class, sizeof program_class);
    if (table != nullptr) al_debug(kTraceClass, "Loading a specified resource\n");
    al_stream *f = open_resource_file(path);
    if (f == nullptr) return -1;
    char resolved[AL_STREAM_PATH_MAX];
    // Asked for right after the open, since it reports the last opened path and another open in
    // between would change the answer. The resolved path is used in the messages about bad lines.
    get_last_sopen_path(sizeof resolved, resolved);
    al_debug(kTraceClass, "Loading resource file %s (class = %s)\n", resolved, program_class);
    // Saved and restored instead of reset to null, so that a load started from within another one,
    // for example by a conversion function, leaves the outer restriction in place.
    al_resource *saved = g_only_table;
    g_only_table = table;
    int count = load_lines(f, resolved, program_class);
    g_only_table = saved;
    sclose(f);
    return count;
}

int al_load_resources_insert(const char *path) {
    int was = al_resource_set_insertion(1);
    int count = al_load_resources(path, nullptr);
    al_resource_set_insertion(was);
    return count;
}

int al_set_resource(const char *name, const char *text, int use_conversion) {
    if (name == nullptr || text == nullptr || *name == '\0') return -1;
    al_resource *r = find_by_name(name, g_only_table);
    if (r == nullptr) {
        // A load limited to one table does not create records even with insertion on: a name
        // missing from that table is an error there.
        if (!g_insertion || g_only_table != nullptr) return -1;
        r = add_undefined(name);
        if (r == nullptr) return -1;
    }
    // Overrides are on, so for a record with AL_RES_ENV a non-empty environment value is stored
    // instead of `text`, and the call still returns 0.
    return set_record(r, text, use_conversion != 0, true);
}

int al_get_resource(char *buffer, int size, const char *name) {
    if (buffer == nullptr || size < 1 || name == nullptr) return -1;
    buffer[0] = '\0';
    // Looks through all tables even during a load that is limited to one.
    al_resource *r = find_by_name(name, nullptr);
    if (r == nullptr || r->variable == nullptr) return -1;
    char num[64];
    const char *text = num;
    switch (r->flags & AL_RES_TYPE_MASK) {
        case AL_RES_CHAR:
            num[0] = *static_cast<char *>(r->variable);
            num[1] = '\0';
            break;
        case AL_RES_SHORT:
            std::snprintf(num, sizeof num, "%d", *static_cast<int16_t *>(r->variable));
            break;
        case AL_RES_INT:
        case AL_RES_LONG:
        case AL_RES_INT | AL_RES_LONG:
            std::snprintf(num, sizeof num, "%d", *static_cast<int32_t *>(r->variable));
            break;
        case AL_RES_FLOAT:
            std::snprintf(num, sizeof num, "%f", *static_cast<float *>(r->variable));
            break;
        case AL_RES_DOUBLE:
            std::snprintf(num, sizeof num, "%f", *static_cast<double *>(r->variable));
            break;
        case AL_RES_BYTE:
            std::snprintf(num, sizeof num, "%d", *static_cast<unsigned char *>(r->variable));
            break;
        case AL_RES_ARRAY:
            text = static_cast<const char *>(r->variable);
            break;
        case AL_RES_TEXT:
            text = *static_cast<char **>(r->variable);
            // The pointer is null until a text has been stored. That reads as an empty text with
            // result 1, not as a failure.
            if (text == nullptr) text = "";
            break;
        default:
            return -1;
    }
    size_t n = std::strlen(text);
    // The terminator counts: "1234" needs a size of 5. The buffer was emptied at the start, so a
    // refusal leaves an empty string and not a cut one.
    if (n + 1 > static_cast<size_t>(size)) return -1;
    std::memcpy(buffer, text, n + 1);
    return 1;
}

// Each command is a name of letters and underscores, one operator character and a value, which may
// be quoted to hold blanks. Commands run from left to right and take effect at once, so a later
// one sees what an earlier one stored, and a failure does not undo those before it.
int al_update_resources(const char *commands, al_resource *table) {
    if (commands == nullptr) return -1;
    al_debug(kTraceClass, "Updating resources with command '%s'\n", commands);
    int result = 0;
    const char *p = commands;
    for (;;) {
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (*p == '\0') break;
        std::string name, value;
        while (std::isalpha(static_cast<unsigned char>(*p)) || *p == '_') name += *p++;
        char op = *p;
        // A name followed by a blank or the end has no operator. Leaving `p` in place then keeps
        // it from stepping over the final terminator.
        bool have_op = op != '\0' && !std::isspace(static_cast<unsigned char>(op));
        bool closed = true;
        if (have_op) {
            ++p;
            if (*p == '"' || *p == '\'') {
                char mark = *p++;
                while (*p != '\0' && *p != mark) value += *p++;
                closed = *p == mark;
                if (closed) ++p;
            } else {
                while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) value += *p++;
            }
        }
        // Every pass has consumed at least one character by now: either part of a name or, when
        // the name is empty, the non-blank operator. The `continue` below therefore cannot loop on
        // the same spot.
        if (name.empty() || !have_op || value.empty() || !closed) {
            // Skip the rest of the malformed command.
            while (*p != '\0' && !std::isspace(static_cast<unsigned char>(*p))) value += *p++;
            Log_mesg(kSource, __LINE__, "resource update", LOG_TO_FILE,
                     "Command \"%s%c%s\" not correct. (ignored)", name.c_str(), have_op ? op : ' ',
                     value.c_str());
            al_debug(kTraceClass, "Command \"%s%c%s\" ignored.\n", name.c_str(), have_op ? op : ' ',
                     value.c_str());
            result = -1;
            continue;
        }
        al_debug(kTraceClass, "Updating resource '%s' ('%c''%s')\n", name.c_str(), op,
                 value.c_str());

        bool ok = false;
        // Without a table the undefined resources are searched too, but they fail the
        // AL_RES_RUNTIME test that follows.
        al_resource *r = table != nullptr
                             ? find_in(table, [&](al_resource *x) { return name == x->name; })
                             : find_by_name(name.c_str(), nullptr);
        if (r == nullptr) {
            Log_mesg(kSource, __LINE__, "resource update", LOG_TO_FILE | LOG_WARNING,
                     "WARNING: Resource '%s' was not found (ignored)\n", name.c_str());
        } else if (!(r->flags & AL_RES_RUNTIME)) {
            // AL_RES_RUNTIME is set by al_set_resource_callback, so a module has to opt in before
            // its resource can be changed by a command.
            Log_mesg(kSource, __LINE__, "resource update", LOG_TO_FILE | LOG_WARNING,
                     "WARNING: Resource '%s' cannot be changed at run time (ignored)\n",
                     name.c_str());
        } else {
            const char *v = map_words(r, value.c_str());
            const uint32_t type = r->flags & AL_RES_TYPE_MASK;
            if ((r->flags & AL_RES_CONV) && r->convert != nullptr) {
                ok = r->convert(r, v) >= 0;
            } else if (type == AL_RES_SHORT || type == AL_RES_INT || type == AL_RES_LONG ||
                       type == (AL_RES_INT | AL_RES_LONG)) {
                const bool mask = (r->flags & (AL_RES_OCTAL | AL_RES_HEX)) != 0;
                int32_t cur = type == AL_RES_SHORT ? *static_cast<int16_t *>(r->variable)
                                                   : *static_cast<int32_t *>(r->variable);
                // A mask still at its default is built up from nothing, not from the default bits:
                // with an octal default of 7, "+10" gives 8 and not 15. The CHANGED flag set below
                // makes the next command work on the stored value.
                if (mask && !(r->flags & AL_RES_CHANGED)) cur = 0;
                // The operators work on bits and not as arithmetic. For an octal mask, "=100"
                // stores 64, "+20" then gives 64 | 16 = 80, and "-100" leaves 16. On a decimal
                // resource holding 5, "+3" gives 7.
                int32_t n = static_cast<int32_t>(parse_integer(r, v));
                if (op == '=')
                    cur = n;
                else if (op == '+')
                    cur |= n;
                else if (op == '-')
                    cur &= ~n;
                if (type == AL_RES_SHORT)
                    *static_cast<int16_t *>(r->variable) = static_cast<int16_t>(cur);
                else
                    *static_cast<int32_t *>(r->variable) = cur;
                r->flags |= AL_RES_CHANGED;
                ok = true;
            } else {
                // The environment override is off, so an explicit run-time command wins over an
                // environment variable.
                ok = set_record(r, v, true, false) == 0;
            }
            // Runs only after a successful store, so the callback reads the new value in the
            // variable. A negative result reports the command as failed, but the value stays.
            if (ok && r->on_change != nullptr && r->on_change() < 0) ok = false;
        }
        if (!ok) {
            Log_mesg(kSource, __LINE__, "resource update", LOG_TO_FILE,
                     "Command \"%s%c%s\" failed. (ignored)", name.c_str(), op, value.c_str());
            al_debug(kTraceClass, "Command \"%s%c%s\" failed.\n", name.c_str(), op, value.c_str());
            result = -1;
        }
    }
    return result;
}

int al_set_resource_callback(const char *name, al_resource_change_fn callback, al_resource *table) {
    al_resource *r = nullptr;
    if (name != nullptr) {
        auto match = [&](al_resource *x) { return std::strcmp(x->name, name) == 0; };
        if (table != nullptr) {
            r = find_in(table, match);
        } else {
            // Only registered tables are searched here, not the undefined resources, and the first
            // match is kept.
            for (al_resource *t : g_tables)
                if (r == nullptr) r = find_in(t, match);
        }
    }
    if (r == nullptr) {
        Log_mesg(kSource, __LINE__, "change resource", LOG_TO_FILE, "Unknown resource '%s'",
                 name != nullptr ? name : "");
        return -1;
    }
    r->flags |= AL_RES_RUNTIME;
    // A null callback is allowed: the resource can then be changed at run time and nothing is
    // called afterwards.
    r->on_change = callback;
    return 0;
}

int al_add_resource(const al_resource *record, al_resource *table) {
    // A record with an empty name is refused because, copied into a slot, it would act as the end
    // mark and cut off the entries behind it.
    if (record == nullptr || at_end(record)) return -1;
    al_resource *only[1] = {table};
    al_resource **tables = table != nullptr ? only : g_tables;
    int n = table != nullptr ? 1 : AL_RES_MAX_TABLES;
    for (int t = 0; t < n; ++t) {
        // Whichever comes first decides: a reserved slot is filled at once, without checking for
        // the same name further on. A duplicate is reported only when it stands before the first
        // free slot.
        for (al_resource *r = tables[t]; r != nullptr && !at_end(r); ++r) {
            if (r->flags & AL_RES_RESERVED) {
                *r = *record;
                // The flag has to go before the default is set, since set_from_default and the
                // lookups skip reserved records. The copy is shallow, so the strings and the
                // variable named in `record` must outlive the table.
                r->flags &= ~AL_RES_RESERVED;
                set_from_default(r);
                return 0;
            }
            if (std::strcmp(r->name, record->name) == 0) {
                Log_mesg(kSource, __LINE__, "add resource", LOG_TO_FILE | LOG_WARNING,
                         "Resource '%s' already exists (ignored)", record->name);
                return 0;
            }
        }
    }
    Log_mesg(kSource, __LINE__, "add resource", LOG_TO_FILE,
             "Resource '%s' could not be added (no reserved entries available)", record->name);
    return -1;
}

al_resource *al_find_resource(const char *name, int by_env_name) {
    if (name == nullptr) return nullptr;
    if (!by_env_name) return find_by_name(name, nullptr);
    return find_record(
        [&](al_resource *r) {
            std::string env;
            // AL_RES_ENV is required, so a record that only exports its value is not found by its
            // environment name.
            return (r->flags & AL_RES_ENV) && env_name_of(r, env) && env == name;
        },
        nullptr);
}

void al_print_resources(void) {
    char program_class[256];
    al_resource_program_class(program_class, sizeof program_class);
    // Prints the default texts and not the current values, and leaves out undefined resources. The
    // full name is padded to 29 columns; a longer one pushes the colon to the right.
    for (al_resource *t : g_tables) {
        for (al_resource *r = t; r != nullptr && !at_end(r); ++r) {
            if (r->flags & AL_RES_RESERVED) continue;
            std::string full = std::string(program_class) + "." + r->name;
            std::printf("%-29s: %s\n", full.c_str(),
                        r->default_text != nullptr ? r->default_text : "");
        }
    }
}

int al_resource_env_name(const al_resource *record, char *buffer) {
    std::string env;
    if (record == nullptr || buffer == nullptr || !(record->flags & AL_RES_ENV) ||
        !env_name_of(record, env))
        return 0;
    // The bound kept by env_name_of makes this at most AL_RES_ENV_NAME_MAX + 1 bytes, terminator
    // included.
    std::memcpy(buffer, env.c_str(), env.size() + 1);
    return 1;
}

// The result belongs to the C library's environment: callers must not free it, and a later setenv
// of the same name may invalidate it.
const char *al_resource_getenv(const al_resource *record) {
    char name[AL_RES_ENV_NAME_MAX + 1];
    if (!al_resource_env_name(record, name)) return nullptr;
    return std::getenv(name);
}
}
