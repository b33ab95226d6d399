// Domains: their texts and full names, and the constants of enumeration and set domains.
#include "dbclient/c_domain.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

#include "dbclient/qpd_dict.h"
#include "platform/al_log.h"
#include "platform/al_resource_general.h"
#include "text/tss_case.h"

namespace {

// Translates between the values of enumeration and set domains and the texts users see, and hands
// out a domain's own texts and names. Both directions between value and description get their
// entry list from get_enum_def, which walks the domain's linked list of languages; constant names
// and bounds look at the first language of that list only. The domain records are only read. State
// kept between calls is the static name buffer of domain_full_name and the map of range texts,
// where domain_range_text finds only what dd_keep_range_text stored before.
constexpr const char *kSource = "qpd_cdic.c";

// Covers the null domain as well, so callers need no test of their own before reading the type.
bool is_enumerated(const dd_domain *domain) {
    return domain != nullptr && (domain->type == DD_TYPE_ENUM || domain->type == DD_TYPE_SET);
}

// Bytes of the character at `p`: 4 for a four-byte character whose bytes are all there (none of
// them NUL), else 1.
size_t char_bytes(const char *p) {
    if (static_cast<unsigned char>(*p) != 0x9B) return 1;
    // The tests stop at the first NUL, so nothing behind the terminator is read. The bytes 9B 41
    // 00 give 1, and the lead byte then counts as a character of its own.
    return p[1] != '\0' && p[2] != '\0' && p[3] != '\0' ? 4 : 1;
}

// Appends to a bounded output, whole characters only; once a character did not fit nothing more
// is taken, so a cut text is a prefix of the full one.
class BoundedText {
  public:
    // A null buffer or a size below 1 leaves buffer_ null, which turns each append into a no-op.
    // Otherwise the output is terminated at once, so a caller that returns early leaves an empty
    // text.
    BoundedText(char *buffer, int size) : buffer_(size > 0 ? buffer : nullptr), size_(size) {
        if (buffer_ != nullptr) buffer_[0] = '\0';
    }
    void append(const char *text) {
        if (buffer_ == nullptr || full_) return;
        while (*text != '\0') {
            const size_t n = char_bytes(text);
            // One byte stays reserved for the terminator. With size 8 and 5 bytes used, a
            // four-byte character would need 9 of the 7 usable bytes and is refused.
            if (used_ + n > static_cast<size_t>(size_ - 1)) {
                // Must outlast this call: without it a short later piece, such as a "/", could
                // still fit behind a description that was cut.
                full_ = true;
                break;
            }
            std::memcpy(buffer_ + used_, text, n);
            used_ += n;
            text += n;
        }
        buffer_[used_] = '\0';
    }
    void clear() {
        if (buffer_ != nullptr) buffer_[0] = '\0';
    }

  private:
    char *buffer_;
    int size_;
    size_t used_ = 0;
    bool full_ = false;
};

// The entry of an enumeration value: by binary search when the entries ascend by value (the
// first of equal values), else the first in dump order.
const dd_enum_entry *entry_of_value(const dd_enum_language *language, uint32_t value) {
    const dd_enum_entry *begin = language->entries;
    const dd_enum_entry *end = begin + language->entry_count;
    if (begin == nullptr) return nullptr;
    // Tested on each call, because a binary search over unordered entries could miss a value that
    // is there. Equal neighbours still count as ascending.
    const bool ascending = std::is_sorted(
        begin, end,
        [](const dd_enum_entry &a, const dd_enum_entry &b) { return a.value < b.value; });
    if (ascending) {
        // Finds the first entry not below the value. Among 1, 3, 3, 7 the value 3 gives the second
        // entry, 5 lands on 7 and is rejected by the comparison, and 9 ends behind the last entry.
        const dd_enum_entry *e = std::lower_bound(
            begin, end, value, [](const dd_enum_entry &a, uint32_t v) { return a.value < v; });
        return e != end && e->value == value ? e : nullptr;
    }
    for (const dd_enum_entry *e = begin; e != end; ++e)
        if (e->value == value) return e;
    return nullptr;
}

bool admissible(const char *allowed, uint32_t value) {
    if (allowed == nullptr) return true;
    // Both limits guard the strchr below: it would find 0 at the terminator, and it narrows its
    // argument to a char, so 0x141 would pass as 0x41.
    if (value == 0 || value > 0xFF) return false;
    return std::strchr(allowed, static_cast<int>(value)) != nullptr;
}

// Case-blind comparison of one character each: single bytes through the case table, four-byte
// characters byte for byte. Advances both and returns false at a difference.
bool same_char_ignoring_case(const char *&a, const char *&b) {
    // Characters of different width never match. At any difference both pointers stay where they
    // were.
    const size_t na = char_bytes(a), nb = char_bytes(b);
    if (na != nb) return false;
    if (na == 4) {
        if (std::memcmp(a, b, 4) != 0) return false;
    } else if (TSStolower_c(static_cast<unsigned char>(*a)) !=
               TSStolower_c(static_cast<unsigned char>(*b))) {
        return false;
    }
    a += na;
    b += nb;
    return true;
}

// 1 when `text` equals `input`, 2 when it only begins with it, else 0; ignoring case or not.
int compare_description(const char *text, const char *input, bool ignore_case) {
    if (!ignore_case) {
        // Reading text[n] is allowed because the n bytes before it matched and so hold no NUL. For
        // the text "Yellow" the input "Yell" gives 2 and "Yellow" gives 1; an empty input gives 2
        // for any text that is not empty.
        const size_t n = std::strlen(input);
        if (std::strncmp(text, input, n) != 0) return 0;
        return text[n] == '\0' ? 1 : 2;
    }
    while (*input != '\0') {
        if (*text == '\0' || !same_char_ignoring_case(text, input)) return 0;
    }
    return *text == '\0' ? 1 : 2;
}

// Whether `input` occurs in `text` at its start or right after a blank (whole characters).
bool holds_at_word_start(const char *text, const char *input) {
    // An empty input would match every text that is not empty, so callers rule it out first.
    // "Order" is found in "Sales Order", "rder" is not. Stepping by whole characters keeps a blank
    // byte inside a four-byte character from starting a word.
    const size_t n = std::strlen(input);
    bool word_start = true;
    for (const char *p = text; *p != '\0'; p += char_bytes(p)) {
        if (word_start && std::strncmp(p, input, n) == 0) return true;
        word_start = *p == ' ';
    }
    return false;
}

// A lower-cased copy of at most ENUM_FOLDED_COPY_SIZE - 1 bytes, cut before a character that
// would not fit whole.
void folded_copy(char (&out)[ENUM_FOLDED_COPY_SIZE], const char *text) {
    size_t used = 0;
    while (*text != '\0') {
        const size_t n = char_bytes(text);
        // At most 127 bytes are used: after 126, a single byte still fits but a four-byte
        // character ends the copy.
        if (used + n > sizeof out - 1) break;
        std::memcpy(out + used, text, n);
        used += n;
        text += n;
    }
    out[used] = '\0';
    TssStringConvertCase(reinterpret_cast<tssmbs *>(out), static_cast<int>(used), 0);
}

// Expects an entry array that is not null, which enum_text_value ensures. A part adds all entries
// it begins: with "Read" = 1, "Run" = 4 and "Write" = 2, the input "R/W" gives 1 | 4 | 2 = 7. A
// part that matches nothing is passed over without spoiling the others.
uint32_t set_text_value(const char *allowed, const dd_enum_language *language, const char *input) {
    uint32_t result = 0;
    const char *part = input;
    for (;;) {
        const char *slash = std::strchr(part, '/');
        const size_t n = slash != nullptr ? static_cast<size_t>(slash - part) : std::strlen(part);
        // An empty part designates nothing (it would otherwise begin every description).
        if (n > 0) {
            for (int i = 0; i < language->entry_count; ++i) {
                const dd_enum_entry &e = language->entries[i];
                if (admissible(allowed, e.value) && std::strncmp(e.description, part, n) == 0)
                    result |= e.value;
            }
        }
        if (slash == nullptr) break;
        part = slash + 1;
    }
    return result;
}

// Runs from the strictest comparison to the loosest, and each pass sees all entries before the
// next one starts. So a prefix in exact case beats a full match that ignores case: with "OPEN
// ITEM" = 1 and "Open" = 2, the input "OPEN" gives 1.
uint32_t enumeration_text_value(const char *allowed, const dd_enum_language *language,
                                const char *input) {
    const int count = language->entry_count;
    const bool empty_input = *input == '\0';
    for (const bool ignore_case : {false, true}) {
        const dd_enum_entry *first_prefix = nullptr;
        for (int i = 0; i < count; ++i) {
            const dd_enum_entry &e = language->entries[i];
            if (!admissible(allowed, e.value)) continue;
            const int match = compare_description(e.description, input, ignore_case);
            if (match == 1) return e.value;
            // Only remembered, since a later entry may match in full: with "Open item" = 1 before
            // "Open" = 2, the input "Open" gives 2.
            if (match == 2 && !empty_input && first_prefix == nullptr) first_prefix = &e;
        }
        if (first_prefix != nullptr) return first_prefix->value;
    }
    // The word search below would accept an empty input for any description that is not empty.
    if (empty_input) return 0;
    for (int i = 0; i < count; ++i) {
        const dd_enum_entry &e = language->entries[i];
        if (admissible(allowed, e.value) && holds_at_word_start(e.description, input))
            return e.value;
    }
    char folded_input[ENUM_FOLDED_COPY_SIZE];
    folded_copy(folded_input, input);
    // Same guard as for the raw input, now for the folded copy that is really compared.
    if (folded_input[0] == '\0') return 0;
    for (int i = 0; i < count; ++i) {
        const dd_enum_entry &e = language->entries[i];
        if (!admissible(allowed, e.value)) continue;
        char folded_text[ENUM_FOLDED_COPY_SIZE];
        // Descriptions are cut like the input, so a word beginning behind the copied bytes is not
        // found in this pass.
        folded_copy(folded_text, e.description);
        if (holds_at_word_start(folded_text, folded_input)) return e.value;
    }
    return 0;
}

// Range texts of the domains this process parsed, by domain. Never destroyed, like the domains.
std::unordered_map<const dd_domain *, const char *> &range_texts() {
    static auto *map = new std::unordered_map<const dd_domain *, const char *>();
    return *map;
}

}  // namespace

extern "C" {

void domain_texts(const dd_domain *domain, dd_domain_texts *out) {
    if (out == nullptr) return;
    const char *texts[5] = {"", "", "", "", ""};
    if (domain != nullptr && domain->texts != nullptr) {
        const char *p = domain->texts;
        // The texts lie one behind the other, each with its terminator, so an absent one still
        // takes one NUL. The bytes "AB", NUL, NUL, "X", NUL, NUL, NUL give "AB" as legal, "X" as
        // output format and three empty texts.
        for (const char *&t : texts) {
            t = p;
            p += std::strlen(p) + 1;
        }
    }
    out->legal = texts[0];
    out->illegal = texts[1];
    out->output_format = texts[2];
    out->input_format = texts[3];
    out->error = texts[4];
}

char *domain_full_name(char *buffer, int size, const dd_domain *domain) {
    static char own[DOMAIN_FULL_NAME_SIZE];
    if (buffer == nullptr) {
        buffer = own;
        size = sizeof own;
    }
    if (size <= 0) return buffer;
    if (domain == nullptr)
        buffer[0] = '\0';
    else
        std::snprintf(buffer, static_cast<size_t>(size), "%.2s%.12s", domain->package,
                      domain->name);
    return buffer;
}

char user_language_code(void) {
    return al_res_language != '\0' ? al_res_language : '2';
}

const dd_enum_language *get_enum_def(const dd_domain *domain, int code) {
    if (domain == nullptr) return nullptr;
    if (is_enumerated(domain))
        for (const dd_enum_language *l = domain->enum_languages; l != nullptr; l = l->next)
            if (l->language == static_cast<char>(code)) return l;
    // A local buffer, so that logging does not overwrite a name some caller still holds from the
    // static one.
    char name[DOMAIN_FULL_NAME_SIZE];
    Log_mesg(kSource, __LINE__, "get_enum_def", 0, "Language %c error in domain '%s'", code,
             domain_full_name(name, sizeof name, domain));
    return nullptr;
}

const dd_domain *find_enum_constant(const char *text, uint32_t *value) {
    if (text == nullptr) return nullptr;
    // Reads at most 256 bytes of the text, so an overlong one is refused without being measured to
    // its end.
    const size_t length = strnlen(text, ENUM_CONSTANT_TEXT_MAX + 1);
    if (length > ENUM_CONSTANT_TEXT_MAX) return nullptr;
    char work[ENUM_CONSTANT_TEXT_MAX + 1];
    std::memcpy(work, text, length + 1);
    // Each round cuts the copy at its last point, and the next search then finds the point before
    // it. "a.b.C" is tried as domain "a.b" with constant "C", then as domain "a" with constant
    // "b.C".
    for (char *dot = std::strrchr(work, '.'); dot != nullptr; dot = std::strrchr(work, '.')) {
        *dot = '\0';
        const dd_domain *domain = find_cached_domain(work);
        if (domain == nullptr) continue;
        if (!is_enumerated(domain)) return nullptr;
        if (value == nullptr) return domain;
        // Taken from the caller's text at the same offset, because the copy has been cut at this
        // point and perhaps at later ones.
        const char *constant = text + (dot - work) + 1;
        const dd_enum_language *first = domain->enum_languages;
        const int count = first != nullptr ? first->entry_count : 0;
        for (int i = 0; i < count; ++i) {
            const dd_enum_entry &e = first->entries[i];
            if (std::strcmp(e.constant, constant) != 0) continue;
            if (e.value == 0) return nullptr;
            *value = e.value;
            return domain;
        }
        return nullptr;
    }
    return nullptr;
}

int enum_value_text(int language, const dd_domain *domain, uint32_t value, char *buffer, int size) {
    // Set up before any test, so that each return of 0 leaves an empty, terminated buffer.
    BoundedText out(buffer, size);
    if (!is_enumerated(domain)) return 0;
    const dd_enum_language *l =
        get_enum_def(domain, language == -1 ? user_language_code() : language);
    if (l == nullptr) return 0;
    if (domain->type == DD_TYPE_ENUM) {
        const dd_enum_entry *e = entry_of_value(l, value);
        if (e == nullptr) return 0;
        out.append(e->description);
        return 1;
    }
    uint32_t rest = value;
    // Strikes out the bits of every member; what is left belongs to none. With members 1, 2 and 4,
    // the value 5 leaves 0 and is valid, while 9 leaves 8 and is refused.
    for (int i = 0; i < l->entry_count; ++i) rest &= ~l->entries[i].value;
    if (rest != 0) return 0;
    bool first = true;
    for (int i = 0; i < l->entry_count; ++i) {
        const dd_enum_entry &e = l->entries[i];
        // A member of value 0 would be contained in every value and is skipped. A member of
        // several bits is named only when all of them are set.
        if (e.value == 0 || (value & e.value) != e.value) continue;
        if (!first) out.append("/");
        out.append(e.description);
        first = false;
    }
    return 1;
}

uint32_t enum_text_value(const char *allowed, const dd_domain *domain, const char *input) {
    if (!is_enumerated(domain) || input == nullptr) return 0;
    const dd_enum_language *l = get_enum_def(domain, user_language_code());
    // The helpers index the entries without a test of their own, so a missing array has to be
    // caught here.
    if (l == nullptr || l->entries == nullptr) return 0;
    return domain->type == DD_TYPE_SET ? set_text_value(allowed, l, input)
                                       : enumeration_text_value(allowed, l, input);
}

int enum_value_bounds(const dd_domain *domain, uint32_t *minimum, uint32_t *maximum) {
    uint32_t low = 0, high = 0;
    const int rc = is_enumerated(domain) ? 0 : -1;
    const dd_enum_language *first = rc == 0 ? domain->enum_languages : nullptr;
    if (first != nullptr && first->entries != nullptr && first->entry_count > 0) {
        if (domain->type == DD_TYPE_SET) {
            // Members 1, 2 and 8 give the bounds 0 and 11; the lower one stays 0 because the empty
            // set is a value too.
            for (int i = 0; i < first->entry_count; ++i) high |= first->entries[i].value;
        } else {
            low = high = first->entries[0].value;
            for (int i = 1; i < first->entry_count; ++i) {
                low = std::min(low, first->entries[i].value);
                high = std::max(high, first->entries[i].value);
            }
        }
    }
    if (minimum != nullptr) *minimum = low;
    if (maximum != nullptr) *maximum = high;
    return rc;
}

const char *domain_range_text(const dd_domain *domain) {
    const auto &map = range_texts();
    const auto it = map.find(domain);
    return it != map.end() ? it->second : nullptr;
}

// Keeps the pointer, not a copy, under the domain's address; a second call for the same domain
// replaces the text. The catch keeps an allocation failure from leaving a function with C linkage
// as an exception.
int dd_keep_range_text(const dd_domain *domain, const char *text) {
    try {
        range_texts()[domain] = text;
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

}  // extern "C"
