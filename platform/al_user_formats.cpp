// Data languages ("lib/data_langs") and the date and currency table ("lib/datecurr").
#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_resource_general.h"
#include "platform/al_stream.h"
#include "platform/al_user.h"
#include "zdb_khu.h"

namespace {

// Holds two tables read from files below the installation root: the data languages and the date
// and currency formats. Each loader reads its file once and leaves static state that the query
// functions search; the clear functions reset that state so that the next load reads again.
// Languages are copied into an array with the selectable ones first. The format file stays in
// memory as text, and lookups walk its lines from the first line of each tag. A company's format
// takes two lookups: tag A gives a code, and that code is the key under the other tag.
constexpr const char *kSource = "al_user";
constexpr int kMaxLanguages = AL_DATA_LANG_UND;  // indexes 0-62; 63 is "und"

// Filled in the order base, 'a', then '+' and '-', so indexes below g_active are the languages
// that can be chosen by code.
al_data_language g_langs[kMaxLanguages];
// -1 means no table, which the query functions tell apart from a count of 0.
int g_active = -1;   // base and 'a' languages
int g_further = -1;  // '+' and '-' languages
// Index of the chosen language, AL_DATA_LANG_UND for "und", or -1 while none is chosen; loading
// the table does not choose one.
int g_current = -1;
bool g_langs_loaded = false;

// The date and currency file in permanent memory: each tag's section runs from its first line
// up to the next section (its line end became a terminator).
char *g_datecurr = nullptr;
char *g_slot_first[5];
// The line that answered the last successful search of each slot. It points into g_datecurr, so it
// must be dropped together with that block.
const char *g_slot_last_match[5];
bool g_datecurr_loaded = false;

// Reads a whole file below the root (locally, or on the host named by KHU_REM); false when it
// cannot be opened or read.
bool read_khu_file(const char *relative, std::string &out) {
    al_stream *s = sopen_khu_text("%s", relative);
    if (s == nullptr) return false;
    out.clear();
    char buf[4096];
    long n;
    while ((n = sread(s, sizeof buf, buf)) > 0) out.append(buf, static_cast<size_t>(n));
    // The error state is asked for before the stream is closed. After a read error the result is
    // false, although `out` may already hold part of the file.
    const bool ok = !serror(s);
    sclose(s);
    return ok;
}

[[noreturn]] void data_langs_fatal(const char *format, ...) ZDB_PRINTF(1, 2);
void data_langs_fatal(const char *format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_fatal_mesg(kSource, __LINE__, "user", LOG_TO_FILE | LOG_TO_STDERR, "%s", text);
    // Keeps the promise of [[noreturn]] even if the logging call comes back; the loader relies on
    // not continuing after a configuration error.
    std::abort();
}

int total_languages() {
    // The counts are -1 without a table, so they must not simply be added.
    return g_active < 0 ? 0 : g_active + g_further;
}

int tag_slot(char tag) {
    const char *p = std::strchr(AL_FORMAT_SLOTS, tag);
    // strchr also finds the terminator, so without the test a '\0' tag would give slot 5, one past
    // the five-element arrays.
    return tag != '\0' && p != nullptr ? static_cast<int>(p - AL_FORMAT_SLOTS) : -1;
}

// The field `entry` after the key in a line "T|key|f0|f1...", when the line has the key.
bool line_field(const char *line, const char *key, int entry, std::string &field, bool &matched) {
    matched = false;
    size_t kl = std::strlen(key);
    if (line[0] == '\0' || line[1] != '|' || std::strncmp(line + 2, key, kl) != 0 ||
        line[2 + kl] != '|')
        return false;
    matched = true;
    const char *p = line + 3 + kl;
    for (int i = 0; i < entry; ++i) {
        // A section holds many lines, so the search also stops at a line end; a line with too few
        // fields must not borrow from the next one.
        const char *bar = std::strpbrk(p, "|\n");
        if (bar == nullptr || *bar == '\n') return false;
        p = bar + 1;
    }
    size_t n = std::strcspn(p, "|\r\n");
    field.assign(p, n);
    return n > 0;
}

}  // namespace

extern "C" {

void al_load_data_languages(void) {
    if (g_langs_loaded) return;
    // Set before reading, so a file that cannot be read is not tried again until
    // al_user_clear_data_languages is called.
    g_langs_loaded = true;
    std::string text;
    if (!read_khu_file("lib/data_langs", text)) return;
    // Collected in separate lists, so the base language may stand on any line of the file and
    // still get index 0.
    al_data_language base{}, active[kMaxLanguages], further[kMaxLanguages];
    int n_base = 0, n_active = 0, n_further = 0, line_no = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ' ' || line[0] == '\t' || line[0] == '#') continue;
        // The size test comes first, so that the indexes up to 4 exist. "eng:b" is the shortest
        // valid form, and anything after the status character is ignored.
        if (line.size() < 5 || line[3] != ':' ||
            std::isspace(static_cast<unsigned char>(line[4])) ||
            !std::isalpha(static_cast<unsigned char>(line[0])) ||
            !std::isalpha(static_cast<unsigned char>(line[1])) ||
            !std::isalpha(static_cast<unsigned char>(line[2])))
            data_langs_fatal("Invalid line in data_langs (format=lll:s) line# %d:[%s]", line_no,
                             line.c_str());
        al_data_language l{};
        for (int i = 0; i < 3; ++i)
            l.code[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
        l.status = line[4];
        if (std::strcmp(l.code, "und") == 0) data_langs_fatal("Data Language 'und' not allowed");
        // Codes are lower-cased before this comparison, so "ENG" and "eng" count as duplicates.
        auto seen = [&](const al_data_language *list, int n) {
            for (int i = 0; i < n; ++i)
                if (std::strcmp(list[i].code, l.code) == 0) return true;
            return false;
        };
        if ((n_base > 0 && std::strcmp(base.code, l.code) == 0) || seen(active, n_active) ||
            seen(further, n_further))
            data_langs_fatal("duplicate data language [%s]", l.code);
        // The check comes before the line is stored, so the lists hold at most 63 entries and
        // index 63 stays free for "und". Lines with an unknown status take no place and are not
        // counted.
        if (n_base + n_active + n_further >= kMaxLanguages &&
            (l.status == 'b' || l.status == 'a' || l.status == '+' || l.status == '-'))
            data_langs_fatal("More than %d data languages defined in data_langs", kMaxLanguages);
        switch (l.status) {
            case 'b':
                if (n_base > 0)
                    data_langs_fatal("Multiple base data languages defined in data_langs");
                base = l;
                n_base = 1;
                break;
            case 'a':
                active[n_active++] = l;
                break;
            case '+':
            case '-':
                further[n_further++] = l;
                break;
            default:
                // An unknown status is only logged and the language is left out, unlike the other
                // errors here, which end the process.
                Log_mesg(kSource, __LINE__, "user", LOG_TO_FILE,
                         "Invalid status %c at language %s in data_langs", l.status, l.code);
        }
    }
    if (n_base + n_active + n_further == 0) return;  // an empty file: no table
    if (n_base == 0) data_langs_fatal("no base data language defined");
    // With eng:b, deu:a and fra:+ the table is eng 0, deu 1, fra 2, g_active is 2 and g_further is
    // 1.
    int k = 0;
    g_langs[k++] = base;
    for (int i = 0; i < n_active; ++i) g_langs[k++] = active[i];
    for (int i = 0; i < n_further; ++i) g_langs[k++] = further[i];
    g_active = 1 + n_active;
    g_further = n_further;
}

int get_data_language(void) {
    return g_active < 0 ? -1 : g_current;
}

const char *data_language_code(int index) {
    if (index == AL_DATA_LANG_UND) return "und";
    // A bad index gives a readable text instead of null, so the result can go straight into a
    // message.
    if (index < 0 || index >= total_languages()) return "<erroneous language index>";
    return g_langs[index].code;
}

int data_language_index(const char *code) {
    if (code == nullptr) return -1;
    if (strcasecmp(code, "und") == 0) return AL_DATA_LANG_UND;
    // Searches only the base and 'a' languages, so a '+' or '-' code gives -1 although it is in
    // the table.
    for (int i = 0; i < (g_active < 0 ? 0 : g_active); ++i)
        if (strcasecmp(g_langs[i].code, code) == 0) return i;
    return -1;
}

int set_data_language(const char *code) {
    int i = data_language_index(code);
    if (i < 0) return 1;
    g_current = i;
    return 0;
}

int set_data_language_index(int index) {
    // Unlike set_data_language, this accepts the index of a '+' or '-' language too; "und" is
    // accepted even without a table.
    if (index != AL_DATA_LANG_UND && (index < 0 || index >= total_languages())) return 1;
    g_current = index;
    return 0;
}

int next_data_language(int *position, const char **code, char *status) {
    if (g_active < 0) return -1;
    if (position == nullptr || *position < 0 || *position >= total_languages()) return 0;
    // Takes the entry and moves the position on. The code handed out points into g_langs and is
    // not a copy.
    const al_data_language &l = g_langs[(*position)++];
    if (code != nullptr) *code = l.code;
    if (status != nullptr) *status = l.status;
    return 1;
}

int data_language_active_count(void) {
    return g_active;
}
int data_language_further_count(void) {
    return g_further;
}

const al_data_language *data_language_current(void) {
    // Null for "und" as well: its index 63 is never below the total, which is at most 63.
    return g_current >= 0 && g_current < total_languages() ? &g_langs[g_current] : nullptr;
}

const al_data_language *data_language_table(int *count) {
    if (count != nullptr) *count = total_languages();
    return g_active < 0 ? nullptr : g_langs;
}

void al_load_datecurr(void) {
    if (g_datecurr_loaded) return;
    g_datecurr_loaded = true;
    std::string text;
    // The size limit keeps the 32-bit length passed to al_alloc from overflowing once two bytes
    // are added.
    if (!read_khu_file("lib/datecurr", text) || text.size() > INT32_MAX - 2) return;
    // The extra zeroed bytes terminate the text, so the string searches below stop at its end.
    g_datecurr = static_cast<char *>(
        al_alloc(static_cast<int32_t>(text.size() + 2), AL_PERM | AL_ZERO, 0, nullptr));
    if (g_datecurr == nullptr) return;
    std::memcpy(g_datecurr, text.data(), text.size());
    char *line = g_datecurr;
    while (*line != '\0') {
        char *nl = std::strchr(line, '\n');
        // Worked out before a line end may be overwritten, so the walk itself is not cut short.
        char *next = nl != nullptr ? nl + 1 : line + std::strlen(line);
        // Lines that begin with a blank or a tab, and empty lines, are ignored.
        if (*line != '\n' && *line != '\r' && *line != ' ' && *line != '\t') {
            int slot = line[1] == '|' ? tag_slot(line[0]) : -1;
            if (slot < 0) {
                Log_mesg(kSource, __LINE__, "currency", LOG_TO_FILE, "Invalid tag in datecurr (%c)",
                         line[0]);
            } else if (g_slot_first[slot] == nullptr) {
                // Only the first line of a tag is noted, and its section ends where the next new
                // tag begins. The lines of one tag must therefore stand together: an A line after
                // the first C line belongs to the C section and is not reached from slot A.
                g_slot_first[slot] = line;
                if (line > g_datecurr) line[-1] = '\0';  // ends the section before it
            }
        }
        line = next;
    }
}

int get_format_entry(int slot, int entry, const char *key, char *output, int size) {
    // Emptied before any check, so a failed lookup never leaves old text in the buffer.
    if (output != nullptr && size > 0) output[0] = '\0';
    if (output == nullptr || size < 1 || key == nullptr || entry < 0) return 1;
    if (slot < 0 || slot > 4 || g_slot_first[slot] == nullptr) {
        Log_mesg(kSource, __LINE__, "currency", LOG_TO_FILE, "default currency code not filled");
        return 1;
    }
    std::string field;
    bool matched;
    auto try_line = [&](const char *line) {
        if (line_field(line, key, entry, field, matched)) return true;
        return false;
    };
    const char *last = g_slot_last_match[slot];
    // Tries the last matching line first, which spares the walk when the same key is asked for
    // repeatedly, as for several entries of one company.
    bool found = last != nullptr && try_line(last);
    for (const char *line = g_slot_first[slot]; !found && line != nullptr && *line != '\0';) {
        // The tag is tested on each line, because a section may also contain ignored lines and
        // lines with an invalid tag.
        if (line[0] == AL_FORMAT_SLOTS[slot] && try_line(line)) {
            g_slot_last_match[slot] = line;
            found = true;
            break;
        }
        const char *nl = std::strchr(line, '\n');
        line = nl != nullptr ? nl + 1 : nullptr;
    }
    if (found) {
        // A field of three characters needs a size of 4. One that does not fit is refused, not
        // cut, and nothing is logged.
        if (field.size() + 1 > static_cast<size_t>(size)) return 1;
        std::memcpy(output, field.c_str(), field.size() + 1);
        return 0;
    }
    // With hide_format_errors set, a miss is logged only if the first three characters of the key
    // start no C line. A missing D entry for "EUR" stays silent when "C|EUR" exists.
    if (al_res_hide_format_errors != 0) {
        bool currency_known = false;
        if (g_slot_first[1] != nullptr) {
            for (const char *line = g_slot_first[1]; line != nullptr && *line != '\0';) {
                if (line[0] == 'C' && line[1] == '|' && std::strncmp(line + 2, key, 3) == 0)
                    currency_known = true;
                const char *nl = std::strchr(line, '\n');
                line = nl != nullptr ? nl + 1 : nullptr;
            }
        }
        if (!currency_known)
            Log_mesg(kSource, __LINE__, "currency", LOG_TO_FILE,
                     "get_format_entry pattern '%s' index %d entry %d, format code %.3s not "
                     "found\n",
                     key, slot, entry, key);
    } else {
        Log_mesg(kSource, __LINE__, "currency", LOG_TO_FILE,
                 "get_format_entry pattern '%s' index %d entry %d not found\n", key, slot, entry);
    }
    return 1;
}

int get_company_format_entry(int compnr, int entry, char *output, int size) {
    if (compnr < 0 || compnr > 999 || entry < 0 || entry > 3) {
        if (output != nullptr && size > 0) output[0] = '\0';
        return 1;
    }
    char key[8];
    // Company 7 becomes "007". The range check above limits the number to three digits, which also
    // fits the buffer.
    std::snprintf(key, sizeof key, "%03d", compnr);
    return get_format_entry(0, entry, key, output, size);
}

int get_company_format(int slot, int compnr, int entry, char *output, int size) {
    char code[64];
    if (slot < 1 || slot > 4 ||
        get_company_format_entry(compnr, slot - 1, code, sizeof code) != 0) {
        if (output != nullptr && size > 0) output[0] = '\0';
        return 1;
    }
    return get_format_entry(slot, entry, code, output, size);
}

// Forgets the table after a user file is loaded; it is read again by the set-up's last step.
void al_user_clear_data_languages(void) {
    // Entries stay in g_langs, but with the counts at -1 the query functions treat the table as
    // absent, and the chosen language is forgotten too.
    g_active = -1;
    g_further = -1;
    g_current = -1;
    g_langs_loaded = false;
}

void al_user_clear_datecurr(void) {
    // The block was taken as permanent memory and is not released here. The slot pointers lead
    // into it, so they are reset along with it.
    g_datecurr = nullptr;
    for (int i = 0; i < 5; ++i) {
        g_slot_first[i] = nullptr;
        g_slot_last_match[i] = nullptr;
    }
    g_datecurr_loaded = false;
}
}
