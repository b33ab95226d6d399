// Events: records, formatting, the report through the event-message library, the logger's
// event-log blocks, and the event filters of the event configuration file.
#include "platform/al_evlog.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/al_env.h"
#include "platform/al_errno.h"
#include "platform/al_eventlog_sink.h"
#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_msgtext.h"
#include "platform/al_registry.h"
#include "platform/al_resource_general.h"
#include "platform/al_shlib.h"
#include "platform/al_user.h"
#include "platform/al_value_format.h"
#include "zdb_errno.h"
#include "zdb_khu.h"

namespace {

// EvFormat starts at depth 0, so the outer event and eight levels below it are written, and a
// deeper event adds nothing. The limit also ends the recursion when events contain each other.
constexpr int kMaxNesting = 8;  // nested events deeper than this are not formatted

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

ev_event g_events[EV_MAX_EVENTS];
// EvNew hands out this record in place of null when the table is full. Its type stays
// EV_PT_NOEVENT, so EvAdd releases what is added to it, EvFree leaves it alone and EvFormat writes
// the "No free event" text.
ev_event g_overflow = {{EV_PT_NOEVENT}, 0, 0, {}, {}};
// A slot is free while its type is EV_PT_FREE. The table starts out zeroed and free_param clears a
// slot with zeros, so EV_PT_FREE has to be 0.
ev_param g_params[EV_MAX_PARAMS];
// One buffer serves all formatting. A pointer returned by EvFormat is overwritten by the next
// EvFormat and becomes invalid once EvText or EvReport frees the buffer.
char *g_text = nullptr;  // the text buffer
// The event that the block functions are building. It is owned here: al_ev_set_current frees the
// one it replaces, and EvReport takes it over and frees it by formatting it.
ev_event *g_current = nullptr;
// True while EvReport runs, so that a report started from inside another one is dropped and does
// not recurse.
bool g_reporting = false;

// Whether `item` lies within the records [first, last] (compared as addresses, since it may
// point anywhere).
bool within(const void *item, const void *first, const void *last) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(item);
    return at >= reinterpret_cast<uintptr_t>(first) && at <= reinterpret_cast<uintptr_t>(last);
}

// The overflow record counts as an event too, which sends it from release_item to EvFree, where
// its type keeps it from being freed.
bool is_event_record(const ev_item *item) {
    return item == &g_overflow.head ||
           within(item, &g_events[0].head, &g_events[EV_MAX_EVENTS - 1].head);
}

bool is_param_record(const ev_item *item) {
    return within(item, &g_params[0].head, &g_params[EV_MAX_PARAMS - 1].head);
}

// Valid because `head` is the first member of the record, so both share one address; the same
// holds for as_param. The caller has to check the type first.
ev_event *as_event(ev_item *item) {
    return reinterpret_cast<ev_event *>(item);
}

ev_param *as_param(ev_item *item) {
    return reinterpret_cast<ev_param *>(item);
}

// May return null when memory runs out; the next call then tries again. EvFormat is the caller
// that has to cope with null.
char *text_buffer() {
    if (g_text == nullptr)
        g_text = static_cast<char *>(
            al_alloc(EV_TEXT_BUFFER_SIZE, AL_DEFAULT | AL_FREEABLE, 0, nullptr));
    return g_text;
}

void release_text_buffer() {
    if (g_text != nullptr) al_free(g_text);
    g_text = nullptr;
}

// The slot comes back zeroed and therefore still marked free. The caller must set its type before
// anyone takes another parameter, or the same slot is handed out twice. Null when all slots are
// taken.
ev_param *take_param() {
    for (ev_param &p : g_params) {
        if (p.head.type == EV_PT_FREE) {
            std::memset(&p, 0, sizeof p);
            return &p;
        }
    }
    return nullptr;
}

// Strings are the one kind of value copied into memory of its own; pointers and data belong to the
// caller and are not freed. Zeroing the slot is what makes it free again.
void free_param(ev_param *p) {
    if (p->head.type == EV_PT_STRING && p->value.text != nullptr) al_free(p->value.text);
    std::memset(p, 0, sizeof *p);
}

// A string parameter owning a copy of `text` (cut at the buffer size), or null.
ev_param *string_param(const char *text) {
    ev_param *p = take_param();
    if (p == nullptr) return nullptr;
    p->head.type = EV_PT_STRING;
    // A null text keeps its null value and is later shown as "(NULLSTR)", which tells it apart
    // from an empty string.
    if (text == nullptr) return p;
    size_t n = std::strlen(text);
    if (n > EV_TEXT_BUFFER_SIZE - 1) n = EV_TEXT_BUFFER_SIZE - 1;
    p->value.text = static_cast<char *>(
        al_alloc(static_cast<int32_t>(n + 1), AL_DEFAULT | AL_FREEABLE, 0, nullptr));
    if (p->value.text == nullptr) {
        // The type is already EV_PT_STRING but the text is null, so this frees no memory and just
        // gives the slot back.
        free_param(p);
        return nullptr;
    }
    std::memcpy(p->value.text, text, n);
    p->value.text[n] = '\0';
    return p;
}

// Releases a parameter or an event that was handed over; anything else is left alone.
void release_item(void *item) {
    ev_item *it = static_cast<ev_item *>(item);
    if (it == nullptr) return;
    if (is_param_record(it)) {
        // A slot that is already free is skipped, so handing over the same parameter twice does
        // not free its text twice.
        if (it->type != EV_PT_FREE) free_param(as_param(it));
    } else if (is_event_record(it)) {
        EvFree(as_event(it));
    }
}

// ---------------------------------------------------------------------------------------------
// Formatting
// ---------------------------------------------------------------------------------------------

// A bounded text under construction.
class Out {
  public:
    // Writes the terminator at once, so `size` must be at least 1. From here on len_ stays below
    // size_ and the text is terminated after each put.
    Out(char *buffer, size_t size) : buf_(buffer), size_(size) { buf_[0] = '\0'; }
    void put(const char *text, size_t n) {
        if (len_ + 1 >= size_) return;
        // Text that does not fit is cut without notice: with a size of 64 and 60 characters
        // present, 3 more are taken and the last byte stays for the terminator.
        if (n > size_ - 1 - len_) n = size_ - 1 - len_;
        std::memcpy(buf_ + len_, text, n);
        len_ += n;
        buf_[len_] = '\0';
    }
    void put(const char *text) { put(text, std::strlen(text)); }
    void put(char c) { put(&c, 1); }
    size_t length() const { return len_; }
    char last() const { return len_ > 0 ? buf_[len_ - 1] : '\0'; }
    // Room left for a text (terminator included).
    size_t room() const { return size_ - len_; }
    // For functions that write straight into the buffer: they get end() and room(), and the caller
    // then passes the number of characters written to grew(). grew() does not check that number,
    // so it must be less than room().
    char *end() { return buf_ + len_; }
    void grew(size_t n) { len_ += n; }

  private:
    char *buf_;
    size_t size_;
    size_t len_ = 0;
};

// Declared ahead because format_event and format_item call each other for nested events.
void format_event(ev_event *event, Out &out, int depth);

// The value of a parameter for the checked formats.
al_value value_of(const ev_param *p) {
    // Meant for the types that format_item lets through, EV_PT_POINTER to EV_PT_STRING without
    // EV_PT_DATA; any other type would be read as text here. The text is borrowed from the
    // parameter, so the value must not outlive it.
    al_value v{};
    switch (p->head.type) {
        case EV_PT_POINTER:
            v.type = AL_VALUE_POINTER;
            v.pointer = p->value.pointer;
            break;
        case EV_PT_DOUBLE:
            v.type = AL_VALUE_DOUBLE;
            v.d = p->value.d;
            break;
        case EV_PT_LONG:
            v.type = AL_VALUE_SIGNED;
            v.s = p->value.l;
            break;
        case EV_PT_ULONG:
            v.type = AL_VALUE_UNSIGNED;
            v.u = p->value.ul;
            break;
        case EV_PT_INT:
            v.type = AL_VALUE_SIGNED;
            v.s = p->value.i;
            break;
        case EV_PT_UNSIGNED:
            v.type = AL_VALUE_UNSIGNED;
            v.u = p->value.u;
            break;
        default:
            v.type = AL_VALUE_TEXT;
            v.text = p->value.text != nullptr ? p->value.text : "(NULLSTR)";
            break;
    }
    return v;
}

// These formats match the value kinds set in value_of, so they can stand in when a message text
// gives no format or one that al_format_value refuses.
const char *default_format(int type) {
    switch (type) {
        case EV_PT_POINTER:
            return "%p";
        case EV_PT_DOUBLE:
            return "%f";
        case EV_PT_LONG:
            return "%ld";
        case EV_PT_ULONG:
            return "%lu";
        case EV_PT_INT:
            return "%d";
        case EV_PT_UNSIGNED:
            return "%u";
        default:
            return "%s";
    }
}

void put_unknown_type(Out &out, int type) {
    char text[64];
    std::snprintf(text, sizeof text, "Unknown param type %d", type);
    out.put(text);
}

void put_overflow(Out &out) {
    char text[64];
    std::snprintf(text, sizeof text, "No free event (%d used)", EV_MAX_EVENTS);
    out.put(text);
}

// Puts one item in `format` (null: the default format of its type).
void format_item(ev_item *item, const char *format, Out &out, int depth) {
    const int type = item->type;
    if (type == EV_PT_EVENT) {
        if (depth < kMaxNesting) format_event(as_event(item), out, depth + 1);
        return;
    }
    if (type == EV_PT_NOEVENT) return put_overflow(out);
    if (type == EV_PT_DATA) {
        out.put(as_param(item)->value.data != nullptr ? "Data not implemented" : "(NULLDATA)");
        return;
    }
    // Events, the overflow record and data have returned by now, so the range test leaves the
    // types value_of can read. Anything else is written as an error text and its value is not
    // touched.
    if (type < EV_PT_POINTER || type > EV_PT_STRING) return put_unknown_type(out, type);
    const al_value v = value_of(as_param(item));
    // A negative result means the format did not suit the value; the default format then writes at
    // the same place, since the length has not been advanced yet.
    if (format == nullptr || al_format_value(out.end(), out.room(), format, &v) < 0)
        al_format_value(out.end(), out.room(), default_format(type), &v);
    out.grew(std::strlen(out.end()));
}

// The message text of a code from the event text file of its category, into `text`.
struct TextLookup {
    // Carries the wanted code and the place for the result through the callback's user pointer.
    // Both point at locals of message_text, so they are valid during the read alone.
    const char *code;
    std::string *text;
};

std::string message_text(uint32_t number) {
    char code[AL_MESSAGE_CODE_SIZE];
    message_code(number, code);
    std::string text;
    TextLookup lookup{code, &text};
    char name[16];
    // The file name is "EV_" plus the first three characters of the code, which are its category:
    // code ABC0042 is looked up in EV_ABC.
    std::snprintf(name, sizeof name, "EV_%3.3s", code);
    // The callback returns 0 to go on and 1 at the matching key. Any result other than 1, whatever
    // the cause, gives the "Message not found" text, so the reader still sees the code.
    const int found = al_textfile_read(
        &lookup,
        [](const char *key, const char *value, void *user) {
            TextLookup *l = static_cast<TextLookup *>(user);
            if (std::strcmp(key, l->code) != 0) return 0;
            *l->text = value;
            return 1;
        },
        name, al_text_file_language(al_res_language));
    if (found != 1) text = std::string(code) + ": Message not found.";
    return text;
}

// Expands a message text: "$$", "$n", "$n(format)" and "${variable}".
void expand_message(ev_event *event, const std::string &message, Out &out, int depth) {
    char code[AL_MESSAGE_CODE_SIZE];
    message_code(event->message_number, code);
    const char *p = message.c_str();
    while (*p != '\0') {
        // Copies the run up to the next '$' in one piece; each later branch therefore starts at a
        // '$'.
        if (*p != '$') {
            const char *dollar = std::strchr(p, '$');
            const size_t n = dollar != nullptr ? static_cast<size_t>(dollar - p) : std::strlen(p);
            out.put(p, n);
            p += n;
            continue;
        }
        if (p[1] == '$') {
            out.put('$');
            p += 2;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(p[1]))) {
            const char *q = p + 1;
            long n = 0;
            while (std::isdigit(static_cast<unsigned char>(*q))) {
                // Stops adding digits once n has reached 100000, which keeps it below 1000000,
                // while the loop still skips the remaining digits. Such a number ends as a missing
                // parameter.
                if (n < 100000) n = n * 10 + (*q - '0');
                ++q;
            }
            std::string format;
            bool has_format = false;
            if (*q == '(') {
                // The format ends at the first ')', so it cannot contain one. Without a ')' the
                // reference counts as having no format and the '(' is copied as ordinary text.
                const char *close = std::strchr(q + 1, ')');
                if (close != nullptr) {
                    format.assign(q + 1, close);
                    has_format = true;
                    q = close + 1;
                }
            }
            p = q;
            // The format "-" writes nothing but still marks the parameter as used: "$2(-)" keeps
            // the second parameter from being appended after the message by format_event.
            const bool silent = has_format && format == "-";
            // "$0" is the event's own code, as text, and is handled apart because parameters count
            // from 1.
            if (n == 0) {
                if (silent) continue;
                al_value v{};
                v.type = AL_VALUE_TEXT;
                v.text = code;
                if (!has_format || al_format_value(out.end(), out.room(), format.c_str(), &v) < 0)
                    al_format_value(out.end(), out.room(), "%s", &v);
                out.grew(std::strlen(out.end()));
                continue;
            }
            // A reference beyond the added items shows up in the text: with two items, "$5" is
            // written as "$5?".
            if (n > event->count) {
                if (!silent) {
                    char text[32];
                    std::snprintf(text, sizeof text, "$%ld?", n);
                    out.put(text);
                }
                continue;
            }
            // The mark does not stop a second reference to the same number in this text; it tells
            // format_event not to append the item.
            event->used[n - 1] = 1;
            if (!silent)
                format_item(event->items[n - 1], has_format ? format.c_str() : nullptr, out, depth);
            continue;
        }
        if (p[1] == '{') {
            const char *close = std::strchr(p + 2, '}');
            if (close != nullptr) {
                const std::string spec(p + 2, close);
                // Unlike the formatting calls above, the length comes from the function's return
                // value, not from measuring the text.
                out.grew(static_cast<size_t>(
                    expand_message_var_n(spec.c_str(), out.end(), static_cast<int>(out.room()))));
                p = close + 1;
                continue;
            }
        }
        // A '$' that starts none of the forms above, including "${" without a '}', is written as
        // it is and scanning goes on after it.
        out.put('$');
        ++p;
    }
}

// Writes the message text first and then the items it did not mention. With the message "$2
// failed" and the items 5 and "x", the result is "x failed 5". With message number 0 there is no
// message text and the items follow one another.
void format_event(ev_event *event, Out &out, int depth) {
    // A nested event's text begins here: its first parameter follows its own text, if any.
    const size_t start = out.length();
    if (event->message_number != 0)
        expand_message(event, message_text(event->message_number), out, depth);
    for (int i = 0; i < event->count; ++i) {
        if (event->used[i]) continue;
        // Marked before formatting, so an event that contains itself through others does not
        // append this item a second time.
        event->used[i] = 1;
        // One blank separates it from what precedes in this event's text, unless that ends a line
        // (a text that ends in a blank still gets its own).
        if (out.length() > start && out.last() != '\n') out.put(' ');
        format_item(event->items[i], nullptr, out, depth);
    }
}

// ---------------------------------------------------------------------------------------------
// Reporting
// ---------------------------------------------------------------------------------------------

typedef int (*find_category_fn)(const char *program);
// The symbols of the library are cast to these types without a check, so a library has to export
// functions with exactly these parameters.
typedef int (*report_event_fn)(int category, int type, const char *text);

int builtin_report(int category, int type, const char *text) {
    return al_event_log_write("Vorn", EV_BUILTIN_EVENT_ID, category, type, text);
}

// One attempt is made until al_ev_reset clears the flag, so a library that cannot be loaded does
// not cost a search for every report.
bool g_library_tried = false;
void *g_library = nullptr;
// g_category and g_report belong together: the number is passed to that function, and
// load_message_library replaces both or neither.
int g_category = EV_BUILTIN_CATEGORY;
report_event_fn g_report = builtin_report;

void load_message_library() {
    if (g_library_tried) return;
    g_library_tried = true;
    void *library = sli_load_quiet(nullptr, "Ruvuvuz");
    if (library == nullptr) return;
    auto find =
        reinterpret_cast<find_category_fn>(sli_get_symbol_quiet(library, "RuvuVuzFindCategory"));
    auto report =
        reinterpret_cast<report_event_fn>(sli_get_symbol_quiet(library, "RuvuVuzReportEvent"));
    // A library with just one of the two functions is given back, and the built-in report stays in
    // use.
    if (find == nullptr || report == nullptr) {
        sli_unload(library);
        return;
    }
    // Kept so that al_ev_reset can unload it; it has to stay loaded as long as g_report points
    // into it.
    g_library = library;
    g_category = find(al_get_progname());
    g_report = report;
}

// Severities 0 and 1 are notices, 2 is a warning, and everything below 0 or above 2 is an error.
// al_evlog_block_end passes 1, 2 or 3.
int event_type_of(int severity) {
    if (severity < 0) return AL_EVENT_ERROR;
    if (severity <= 1) return AL_EVENT_NOTICE;
    if (severity == 2) return AL_EVENT_WARNING;
    return AL_EVENT_ERROR;
}

// ---------------------------------------------------------------------------------------------
// Filters
// ---------------------------------------------------------------------------------------------

const char *const kLevelNames[] = {"DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};

struct Destination {
    int number;
    const char *name;
};
// The first entry must stay "default": read_destinations and EvCnfInitDefaults take it by its
// position. The number identifies a destination when duplicates are sought, and 0 marks "null".
constexpr Destination kDestinations[] = {
    {1, "default"}, {2, "defscreen"}, {3, "deflog"},  {5, "screen"},
    {4, "log"},     {6, "file"},      {7, "command"}, {0, "null"},
};

// Both ends belong to the range; a single event has equal ends.
struct Range {
    uint32_t from;
    uint32_t to;
};

// One section of the configuration file that applies to the running program and user. An empty
// event list takes every event, and `exception` turns a filled list into the events left out.
struct Filter {
    std::string name;
    int level = EV_LEVEL_DEFAULT;
    bool exception = false;
    std::vector<Range> events;
    std::vector<Destination> destinations;
    std::vector<std::string> records;
};

// Filters without a level of their own start from this one, so the defaults have to be read before
// the filters, as EvCnfCheck does.
int g_default_level = EV_LEVEL_DEFAULT;
bool g_defaults_built = false;
bool g_filters_built = false;
Filter g_default_filter;
std::vector<Filter> g_filters;
// Points at elements of g_filters and at g_default_filter. Adding to or clearing g_filters makes
// the pointers invalid, so EvCnfInitFilters empties this list first.
std::vector<const Filter *> g_selected;

const char *level_name(int level) {
    return level >= 0 && level <= 4 ? kLevelNames[level] : "UNKNOWN";
}

std::string setting(const char *key, const std::string &section) {
    char value[1024];
    evconf_read_setting(key, section.c_str(), value, sizeof value);
    return value;
}

// Splits a list at tab, blank, ',', ';' and '.'; a leading '!' (after blanks) makes it a list of
// exceptions.
std::vector<std::string> list_items(const std::string &text, bool *exception) {
    std::string rest = text;
    const size_t first = rest.find_first_not_of(" \t");
    *exception = first != std::string::npos && rest[first] == '!';
    if (*exception) rest = rest.substr(first + 1);
    std::vector<std::string> items;
    size_t i = 0;
    while (i < rest.size()) {
        // Runs of separators are skipped together, so no empty item arises: "a, b;;c" gives a, b
        // and c. Since '.' separates too, "x.y" becomes two items.
        const size_t start = rest.find_first_not_of("\t ,;.", i);
        if (start == std::string::npos) break;
        size_t end = rest.find_first_of("\t ,;.", start);
        if (end == std::string::npos) end = rest.size();
        items.push_back(rest.substr(start, end - start));
        i = end;
    }
    return items;
}

// Whether a list of names takes `name`: an empty list takes every name, a plain list the names in
// it, a list of exceptions the names not in it.
bool list_takes(const std::string &list, const std::string &name) {
    bool exception = false;
    const std::vector<std::string> items = list_items(list, &exception);
    bool found = false;
    for (const std::string &item : items) found = found || item == name;
    // Tested after splitting, so a list that holds nothing but separators or a lone '!' also takes
    // every name.
    if (items.empty()) return true;
    return exception ? !found : found;
}

// The running program's name without trailing digits and dots.
std::string running_program() {
    std::string name = al_get_progname();
    // For example "abc7.6" becomes "abc", so a list can name a program without its release. A name
    // made up of digits and dots alone becomes empty.
    while (!name.empty() &&
           (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '.'))
        name.pop_back();
    return name;
}

bool is_category_letter(char c) {
    // The range runs from '@' to 'Z'. Less 64 that gives 0 to 26, which fits the factor 32 used in
    // category_of; small letters are refused.
    return c >= 0x40 && c <= 0x5a;
}

// The category number of three letters (which must be category letters).
uint32_t category_of(const std::string &letters) {
    // Each letter counts from 'A' as 1, in base 32: "ABC" is (1 * 32 + 2) * 32 + 3 = 1091. The
    // event code ABC0042 is then 1091 * 10000 + 42 = 10910042. The largest code, ZZZ9999, is
    // 274829999 and fits 32 bits.
    return ((static_cast<uint32_t>(letters[0] - 64) * 32 + static_cast<uint32_t>(letters[1] - 64)) *
                32 +
            static_cast<uint32_t>(letters[2] - 64));
}

// An event code of three category letters and four digits: its number.
bool parse_event_code(const std::string &token, uint32_t *number) {
    // The exact length and the character tests below ensure that the conversion gets four digits
    // and cannot throw. `number` is written on success alone.
    if (token.size() != 7) return false;
    for (int i = 0; i < 3; ++i)
        if (!is_category_letter(token[i])) return false;
    for (int i = 3; i < 7; ++i)
        if (!std::isdigit(static_cast<unsigned char>(token[i]))) return false;
    *number = category_of(token) * 10000 + static_cast<uint32_t>(std::stoul(token.substr(3)));
    return true;
}

// Accepts three forms: a range "ABC0010-ABC0020", a category "ABC" and a single code "ABC0010". A
// refused item is reported and skipped while the others still count. If none is left, the event
// list stays empty, which filter_takes reads as every event.
void read_events(Filter &f, const std::string &text) {
    const std::vector<std::string> items = list_items(text, &f.exception);
    const char *in_ex = f.exception ? "ex" : "in";
    for (const std::string &token : items) {
        const size_t dash = token.find('-');
        if (dash != std::string::npos) {
            const std::string low = token.substr(0, dash);
            const std::string high = token.substr(dash + 1);
            uint32_t from = 0, to = 0;
            if (!parse_event_code(low, &from)) {
                std::printf("[%s]: Invalid event id '%s' skipped.\n", f.name.c_str(), low.c_str());
                continue;
            }
            if (!parse_event_code(high, &to)) {
                std::printf("Invalid (to-)event id '%s' skipped.\n", high.c_str());
                continue;
            }
            // Dividing by 10000 leaves the category number, so a range cannot reach from one
            // category into another.
            if (from / 10000 != to / 10000) {
                std::printf("[%s]: 2nd category is %-3.3s, must also be %-3.3s\n", f.name.c_str(),
                            high.c_str(), low.c_str());
                continue;
            }
            // Equal ends pass this test and give a range of one event.
            if (to < from) {
                std::printf("[%s]: 2nd number (%d) must be higher than 1th (%d)\n", f.name.c_str(),
                            static_cast<int>(to % 10000), static_cast<int>(from % 10000));
                continue;
            }
            std::printf("%sclude event(s) '%s'\n", in_ex, token.c_str());
            f.events.push_back({from, to});
            continue;
        }
        if (token.size() == 3) {
            if (!is_category_letter(token[0]) || !is_category_letter(token[1]) ||
                !is_category_letter(token[2])) {
                std::printf("[%s]: Invalid category '%s' skipped.\n", f.name.c_str(),
                            token.c_str());
                continue;
            }
            const uint32_t category = category_of(token);
            std::printf("%sclude category '%s'\n", in_ex, token.c_str());
            // The whole category is the range of its four-digit numbers: for "ABC", 10910000 to
            // 10919999.
            f.events.push_back({category * 10000, category * 10000 + 9999});
            continue;
        }
        uint32_t number = 0;
        if (!parse_event_code(token, &number)) {
            std::printf("[%s]: Invalid event id '%s' skipped.\n", f.name.c_str(), token.c_str());
            continue;
        }
        std::printf("%sclude event(s) '%s'\n", in_ex, token.c_str());
        f.events.push_back({number, number});
    }
}

void read_destinations(Filter &f, const std::string &text) {
    // list_items needs a place for its exception flag, but a leading '!' has no effect on
    // destinations.
    bool ignored = false;
    for (const std::string &token : list_items(text, &ignored)) {
        const Destination *found = nullptr;
        for (const Destination &d : kDestinations)
            if (strcasecmp(d.name, token.c_str()) == 0) found = &d;
        if (found == nullptr) {
            std::printf("[%s]: Invalid destination '%s' (skipped)\n", f.name.c_str(),
                        token.c_str());
            continue;
        }
        // "null" is dropped when another destination precedes it. In the order "null,log" both
        // stay, and only_null then no longer applies to the filter.
        if (found->number == 0 && !f.destinations.empty()) {
            std::printf("[%s]: Destination 'null' ignored\n", f.name.c_str());
            continue;
        }
        bool duplicate = false;
        for (const Destination &d : f.destinations)
            duplicate = duplicate || d.number == found->number;
        if (duplicate) {
            std::printf("[%s]: Duplicate destination '%s' (skipped)\n", f.name.c_str(),
                        token.c_str());
            continue;
        }
        f.destinations.push_back(*found);
    }
    // A filter leaves here with at least one destination, also when its list was empty or wholly
    // refused.
    if (f.destinations.empty()) f.destinations.push_back(kDestinations[0]);
}

void read_records(Filter &f, const std::string &section) {
    // All nine keys are asked for, so a gap such as record1 and record3 without record2 does not
    // end the list.
    for (int i = 1; i <= 9; ++i) {
        char key[24];  // room for any int, so that no compiler sees a cut
        std::snprintf(key, sizeof key, "record%1d", i);
        const std::string record = setting(key, section);
        if (!record.empty()) f.records.push_back(record);
    }
}

// Checks the program and then the user before anything else is read, so a filter that is not for
// this process does not get into g_filters and costs nothing in EvCnfCheck.
void read_filter(const std::string &name) {
    const std::string program = running_program();
    if (!list_takes(setting("prog", name), program)) {
        std::printf("[%s] is not applicable for '%s'\n", name.c_str(), program.c_str());
        return;
    }
    const std::string user = al_vorn_user_name();
    if (!list_takes(setting("user", name), user)) {
        std::printf("[%s] is not applicable for '%s'\n", name.c_str(), user.c_str());
        return;
    }
    std::printf("%s: Now scanning filter [%s]:\n", "EvCnfInitFilters", name.c_str());
    Filter f;
    f.name = name;
    f.level = g_default_level;
    const std::string level = setting("level", name);
    if (!level.empty()) {
        std::printf("Found level %s:\n", level.c_str());
        // A level text that is not recognised gives the default level, the same as no text.
        f.level = al_ev_level_of(level.c_str(), g_default_level);
        std::printf("level %s translated to %s\n", level.c_str(), level_name(f.level));
    }
    read_events(f, setting("event", name));
    read_destinations(f, setting("dest", name));
    read_records(f, name);
    g_filters.push_back(f);
}

// With the exception list "!ABC" the range is 10910000 to 10919999, so event 10910042 is refused
// and an event of any other category is taken.
bool filter_takes(const Filter &f, uint32_t number) {
    if (f.events.empty()) return true;
    bool in = false;
    for (const Range &r : f.events) in = in || (number >= r.from && number <= r.to);
    return f.exception ? !in : in;
}

bool only_null(const Filter &f) {
    return f.destinations.size() == 1 && f.destinations[0].number == 0;
}

}  // namespace

extern "C" {

ev_event *EvNew(uint32_t message_number) {
    // Gets the buffer ahead of formatting, while the event is being built. A failure is not an
    // error here, because EvFormat asks again and has a fallback.
    text_buffer();
    for (ev_event &e : g_events) {
        if (e.head.type == EV_PT_FREE) {
            // Clears the item count and the used marks left by the record's former use; EvFree
            // resets just the type and the count.
            std::memset(&e, 0, sizeof e);
            e.head.type = EV_PT_EVENT;
            e.message_number = message_number;
            return &e;
        }
    }
    return &g_overflow;
}

// The argument after `type` must have exactly the C type the constant stands for, since va_arg
// cannot check it: EV_PT_LONG needs 5L, not 5. The result belongs to the caller until it is passed
// to EvAdd, EvCreate or EvReport.
ev_param *EvParam(int type, ...) {
    va_list ap;
    va_start(ap, type);
    ev_param *p = nullptr;
    // Lets callers wrap an event like any other value. The returned pointer is the event itself,
    // and release_item and format_item recognise it as one.
    if (type == EV_PT_EVENT || type == EV_PT_NOEVENT) {
        p = static_cast<ev_param *>(va_arg(ap, void *));  // an event record, handed back
        va_end(ap);
        return p;
    }
    if (type == EV_PT_FREE) {
        va_end(ap);
        return string_param("Unsupported paramType EV_PT_FREE");
    }
    // Relies on EV_PT_FREE being the lowest and EV_PT_NOEVENT the highest type number. A wrong
    // type becomes a string parameter, so the mistake appears in the event's text.
    if (type < EV_PT_FREE || type > EV_PT_NOEVENT) {
        va_end(ap);
        char text[64];
        std::snprintf(text, sizeof text, "Unknown param type %d", type);
        return string_param(text);
    }
    if (type == EV_PT_STRING) {
        const char *text = va_arg(ap, const char *);
        va_end(ap);
        return string_param(text);
    }
    p = take_param();
    if (p == nullptr) {
        va_end(ap);
        return nullptr;
    }
    p->head.type = type;
    switch (type) {
        case EV_PT_POINTER:
            p->value.pointer = va_arg(ap, const void *);
            break;
        case EV_PT_DOUBLE:
            p->value.d = va_arg(ap, double);
            break;
        case EV_PT_LONG:
            p->value.l = va_arg(ap, long);
            break;
        case EV_PT_ULONG:
            p->value.ul = va_arg(ap, unsigned long);
            break;
        case EV_PT_INT:
            p->value.i = va_arg(ap, int);
            break;
        case EV_PT_UNSIGNED:
            p->value.u = va_arg(ap, unsigned);
            break;
        case EV_PT_DATA:
            p->value.data = va_arg(ap, const void *);
            p->second = va_arg(ap, int);
            break;
        default:
            break;
    }
    va_end(ap);
    return p;
}

// Formats twice: the first pass measures and the second writes. The copy `again` is needed because
// the first pass uses up `ap`. An empty result or a formatting error gives an empty string
// parameter.
ev_param *EvString(const char *format, ...) {
    if (format == nullptr) return string_param("");
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string text;
    if (n > 0) {
        const size_t length = static_cast<size_t>(n) < EV_TEXT_BUFFER_SIZE
                                  ? static_cast<size_t>(n)
                                  : EV_TEXT_BUFFER_SIZE - 1;
        // One character more than the text makes room for the terminator that vsnprintf writes;
        // the second resize takes it off again.
        text.resize(length + 1);
        std::vsnprintf(text.data(), length + 1, format, again);
        text.resize(length);
    }
    va_end(again);
    return string_param(text.c_str());
}

// The event owns the item from here on. An item it cannot take, because the event is missing, not
// in use or already holds EV_MAX_ITEMS, is released at once, so callers need no clean-up of their
// own.
void EvAdd(ev_event *event, void *item) {
    if (item == nullptr) return;
    ev_item *it = static_cast<ev_item *>(item);
    if (event == nullptr || event->head.type != EV_PT_EVENT || event->count >= EV_MAX_ITEMS ||
        it == &event->head) {
        release_item(item);
        return;
    }
    event->items[event->count] = it;
    event->used[event->count] = 0;
    ++event->count;
}

// The argument list ends at the first null pointer, so callers must close it with one. When the
// event table is full, EvAdd releases each item in turn and the overflow record is returned.
ev_event *EvCreate(uint32_t message_number, ...) {
    ev_event *event = EvNew(message_number);
    va_list ap;
    va_start(ap, message_number);
    for (void *item = va_arg(ap, void *); item != nullptr; item = va_arg(ap, void *))
        EvAdd(event, item);
    va_end(ap);
    return event;
}

void EvFree(ev_event *event) {
    // The type test makes a second EvFree of the same event harmless until EvNew reuses the
    // record, and records outside the table are ignored.
    if (event == nullptr || event->head.type != EV_PT_EVENT || !is_event_record(&event->head))
        return;
    event->head.type = EV_PT_FREE;  // first, so that a loop of nested events ends here
    // Without this the current event would point at a free record that EvNew may give to someone
    // else.
    if (g_current == event) g_current = nullptr;
    for (int i = 0; i < event->count && i < EV_MAX_ITEMS; ++i) release_item(event->items[i]);
    event->count = 0;
}

// Consumes the event: once its text is written, the event is freed with all its parameters and
// nested events, so it can be formatted once. The wrong kinds of event give an error text, so the
// result is not null.
const char *EvFormat(ev_event *event) {
    char *buffer = text_buffer();
    static char fallback[64];
    if (buffer == nullptr) {
        buffer = fallback;  // no memory for the text buffer: at least the error texts fit
    }
    const size_t size = buffer == fallback ? sizeof fallback : EV_TEXT_BUFFER_SIZE;
    Out out(buffer, size);
    if (event == nullptr) {
        out.put("NULL event");
    } else if (event->head.type == EV_PT_FREE) {
        out.put("Event already free");
    } else if (event->head.type == EV_PT_NOEVENT) {
        put_overflow(out);
    } else if (event->head.type != EV_PT_EVENT) {
        char text[64];
        std::snprintf(text, sizeof text, "Invalid event type %d", event->head.type);
        out.put(text);
    } else {
        format_event(event, out, 0);
        EvFree(event);
    }
    return buffer;
}

// Copies at most `position` characters, so `out` needs one byte more for the terminator; a
// negative position copies none. The event is consumed even when `out` is null.
char *EvText(ev_event *event, int position, char *out) {
    const char *text = EvFormat(event);
    if (out != nullptr) {
        size_t n = std::strlen(text);
        const size_t limit = position < 0 ? 0 : static_cast<size_t>(position);
        if (n > limit) n = limit;
        std::memcpy(out, text, n);
        out[n] = '\0';
    }
    release_text_buffer();
    return out;
}

int EvReport(void *parameter, int severity) {
    // Reached when something called during a report reports in turn. The current event and the
    // parameter are still released, so that the inner caller's records are not lost from the
    // tables.
    if (g_reporting) {
        EvFree(g_current);
        g_current = nullptr;
        release_item(parameter);
        return -1;
    }
    g_reporting = true;
    const int saved = errno;
    load_message_library();
    ev_event *event = g_current;
    // Detached before formatting, so that a block started in the meantime is not mixed up with
    // this one.
    g_current = nullptr;
    // Without a current event the parameter has nowhere to go, and EvFormat(nullptr) makes the
    // reported text "NULL event".
    if (event != nullptr)
        EvAdd(event, parameter);
    else
        release_item(parameter);
    const char *formatted = EvFormat(event);
    // A copy lets the final line end be removed without touching the shared buffer, which is
    // released below.
    std::string text = formatted;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const int result = g_report(g_category, event_type_of(severity), text.c_str());
    release_text_buffer();
    errno = saved;
    g_reporting = false;
    return result;
}

// Setting the same event again keeps it; setting null frees the current one.
void al_ev_set_current(ev_event *event) {
    if (g_current != nullptr && g_current != event) EvFree(g_current);
    g_current = event;
}

ev_event *al_ev_current(void) {
    return g_current;
}

int al_ev_events_in_use(void) {
    int n = 0;
    for (const ev_event &e : g_events) n += e.head.type == EV_PT_EVENT ? 1 : 0;
    return n;
}

int al_ev_params_in_use(void) {
    int n = 0;
    for (const ev_param &p : g_params) n += p.head.type != EV_PT_FREE ? 1 : 0;
    return n;
}

void al_ev_reset(void) {
    // Events go first, which also releases the parameters they hold; the next loop then finds
    // those that were created but not added to an event.
    for (ev_event &e : g_events) EvFree(&e);
    for (ev_param &p : g_params)
        if (p.head.type != EV_PT_FREE) free_param(&p);
    g_current = nullptr;
    g_reporting = false;
    release_text_buffer();
    // g_report may point into this library, so no report can be made until it is set back to
    // builtin_report below.
    if (g_library != nullptr) sli_unload(g_library);
    g_library = nullptr;
    g_library_tried = false;
    g_category = EV_BUILTIN_CATEGORY;
    g_report = builtin_report;
    g_default_level = EV_LEVEL_DEFAULT;
    g_defaults_built = false;
    g_filters_built = false;
    g_default_filter = Filter();
    g_filters.clear();
    g_selected.clear();
}

int al_evlog_block_start(const char *keyword, const char *source, int line, int error) {
    ev_event *event = EvNew(0);  // the overflow record when the table is full: reported as such
    const int width = 11;
    const char *ztext = zdb_error_text(zdb_errno);
    std::string error_text;
    if (error != 0) {
        const int saved = errno;
        // al_errno_text reads errno and takes no argument, so the wanted number is put there for
        // the call and the caller's value is restored.
        errno = error;
        error_text = std::string(" (") + al_errno_text() + ")";
        errno = saved;
    }
    const std::string zdb_text = ztext[0] != '\0' ? std::string(" (") + ztext + ")" : "";
    // Each "%-*s" takes the width and then the label, which pads the labels to 11 characters so
    // that the colons line up. The last label, "Message", has no line end, so that the texts added
    // by al_evlog_block_text follow on the same line.
    EvAdd(event, EvString("%-*s: %s (%s)\n%-*s: %s file %s # %d\n%-*s: %s\n%-*s: %s type:%c "
                          "language:%c\n%-*s: %d\n%-*s: %s\n%-*s: %d%s\n%-*s: %d%s\n%-*s: "
                          "%d%s\n%-*s: ",
                          width, "Env", GetInstallationName(), get_khu(), width, "Program",
                          al_get_progname(), source != nullptr ? source : "", line, width,
                          "Keyword", keyword != nullptr ? keyword : "", width, "Username",
                          al_vorn_user_name(), al_res_usertype, al_res_language, width, "Process",
                          static_cast<int>(getpid()), width, "ProcessSet", al_get_process_id(),
                          width, "Lasterror", 0, "", width, "Errno", error, error_text.c_str(),
                          width, "ZdbErrno", zdb_errno, zdb_text.c_str(), width, "Message"));
    al_ev_set_current(event);
    return 1;
}

// Adds one more item to the open block, and format_event sets it apart from the text before it.
// Without an open block the call does nothing.
void al_evlog_block_text(const char *text) {
    if (g_current != nullptr && text != nullptr) EvAdd(g_current, string_param(text));
}

int al_evlog_block_end(int flags) {
    // A warning flag wins over an information flag, and a block with neither is reported as an
    // error.
    const int severity = (flags & LOG_WARNING) ? 2 : (flags & LOG_INFO) ? 1 : 3;
    return EvReport(nullptr, severity);
}

int al_ev_level_of(const char *text, int default_level) {
    if (text == nullptr || *text == '\0') return default_level;
    if (std::isdigit(static_cast<unsigned char>(*text))) {
        // Numbers above 4 count as 4, and characters after the digits are ignored: "7" gives 4 and
        // "2x" gives 2.
        long n = std::strtol(text, nullptr, 10);
        return n < 0 ? 0 : n > 4 ? 4 : static_cast<int>(n);
    }
    // Any beginning of a level name is enough, in either case: "warn" gives 2 and "e" gives 3. A
    // longer text such as "errors" matches no name and gives the default.
    std::string upper;
    for (const char *p = text; *p != '\0'; ++p)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    for (int level = 0; level <= 4; ++level)
        if (std::strncmp(kLevelNames[level], upper.c_str(), upper.size()) == 0) return level;
    return default_level;
}

void EvCnfInitDefaults(void) {
    const std::string level = setting("level", "defaults");
    g_default_level = al_ev_level_of(level.c_str(), EV_LEVEL_DEFAULT);
    // The file can lower the default level but not raise it above EV_LEVEL_DEFAULT.
    if (g_default_level > EV_LEVEL_DEFAULT) g_default_level = EV_LEVEL_DEFAULT;
    g_default_filter = Filter();
    g_default_filter.name = "DEFAULT";
    g_default_filter.level = g_default_level;
    g_default_filter.destinations.push_back(kDestinations[0]);
    read_records(g_default_filter, "defaults");
    g_defaults_built = true;
}

void EvCnfInitFilters(void) {
    g_selected.clear();
    g_filters.clear();
    std::vector<std::string> seen;
    // The keys run from filter01 to filter99, and missing ones are passed over. The filters keep
    // this order in g_filters.
    for (int i = 1; i <= 99; ++i) {
        char key[24];  // room for any int, so that no compiler sees a cut
        std::snprintf(key, sizeof key, "filter%02d", i);
        const std::string name = setting(key, "OUTPUT");
        if (name.empty()) continue;
        bool duplicate = false;
        for (const std::string &s : seen) duplicate = duplicate || s == name;
        if (duplicate) {
            std::printf("[OUTPUT]-section contains duplicate filter '%s'\n", name.c_str());
            continue;
        }
        // Noted before read_filter decides whether the filter applies, so a repeated name is
        // reported as a duplicate either way.
        seen.push_back(name);
        read_filter(name);
    }
    g_filters_built = true;
}

// Returns the number of filters that take the event and leaves them in g_selected for EvCnfSend,
// so the two calls belong together; each new check replaces the former selection.
int EvCnfCheck(int level, uint32_t event_number) {
    if (!g_defaults_built) EvCnfInitDefaults();
    if (!g_filters_built) EvCnfInitFilters();
    g_selected.clear();
    char code[AL_MESSAGE_CODE_SIZE];
    std::printf("Current event %s, level %s:\n", message_code(event_number, code),
                level_name(level));
    for (const Filter &f : g_filters) {
        if (f.level > level || !filter_takes(f, event_number)) continue;
        if (only_null(f)) {
            std::printf("EvCnfCheck: [%s] to NULL!!!\n", f.name.c_str());
            // A filter whose sole destination is "null" suppresses the event: filters already
            // selected are dropped, and the early return keeps the default filter out too.
            g_selected.clear();
            return 0;
        }
        std::printf("EvCnfCheck: [%s] included\n", f.name.c_str());
        g_selected.push_back(&f);
    }
    // The default filter stands in when no other filter took the event, and then just its level
    // counts, since it has no event list.
    if (g_selected.empty() && level >= g_default_filter.level) {
        std::printf("EvCnfCheck: [DEFAULT] included\n");
        g_selected.push_back(&g_default_filter);
    }
    std::printf("EvCnfCheck: found %d filter(s)\n", static_cast<int>(g_selected.size()));
    return static_cast<int>(g_selected.size());
}

// Writes to standard output for the selection of the last EvCnfCheck and keeps that selection.
// After a check that returned 0 it prints nothing, and a null text is treated as an empty one.
void EvCnfSend(const char *text) {
    std::string body = text != nullptr ? text : "";
    if (!body.empty() && body.back() == '\n') body.pop_back();
    for (const Filter *f : g_selected) {
        std::printf("EvCnfCheck: Send message to filter [%s]:\n", f->name.c_str());
        for (const Destination &d : f->destinations) std::printf("destination <%s>:\n", d.name);
        std::printf("%s\n", body.c_str());
    }
}
}
