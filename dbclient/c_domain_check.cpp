// Domain checks of rows: each column value of a row image against the rules of its domain.
#include "dbclient/c_domain_check.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "dbclient/c_domain.h"
#include "dbclient/dd_value_kinds.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_expr.h"
#include "platform/al_hex_bytes.h"
#include "platform/al_log.h"
#include "platform/al_mlv.h"
#include "platform/al_resource_general.h"
#include "platform/al_user.h"
#include "text/tss_case.h"
#include "text/tss_error.h"
#include "text/tss_init.h"
#include "text/tss_string.h"

// Checks column values of a row image against their domains and reports the first violation, with
// its text in this one shared buffer. The entry points for columns and tables go through
// check_values, which breaks combined columns, arrays and multi-language values into single
// elements; check_domain_value then picks the checker for the column's type and words the message.
// Each checker returns at the first broken rule, so the order of its tests decides which code is
// reported. The next check overwrites the message, so it must be read or logged before that.
char domain_check_message[DOMAIN_CHECK_MESSAGE_SIZE];

namespace {

constexpr const char *kSource = "c_dd_chk.c";
constexpr const char *kKeyword = "Check dd";

// Indexed by the check code, so the order has to follow the numbers of the DOMAIN_CHECK_
// constants.
const char *const kCodeNames[] = {"No domain errors", "FILL", "RANG", "ILCH", "LECH", "CONV:u",
                                  "CONV:l",           "DIGV", "PLEN", "NOHI", "MULA"};

// Columns whose single-byte texts may hold high characters whatever the text layer tolerates.
const char *const kHighCharacterColumns[] = {"ztadv304.layo", "ztadv335.layo", "ztadv364.layo",
                                             "ztscm304.layo", "ztscm335.layo", "ztscm364.layo",
                                             "ztaad503.rcrd", "ztadv980.rcrd", "ztadv990.rcrd",
                                             "ztdsk400.rcrd", "ztadv992.qbfc", "zttxt010.text"};

// 10^d for the digits before the point, d from 1 to 15.
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Decides in all checkers whether an empty value is a FILL error or passes.
bool mandatory(const dd_column *column) {
    return (column->flags & DD_COL_MARKED) != 0;
}

// The bytes of a single-byte set text as a bit set.
struct ByteSet {
    // One bit per byte value, spread over four words: the byte 0x41 (65) is bit 1 of word 1.
    uint64_t bits[4] = {0, 0, 0, 0};
    void fill(const char *text) {
        // Cleared first, because a cache slot is filled again when another domain takes it over.
        bits[0] = bits[1] = bits[2] = bits[3] = 0;
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p)
            bits[*p >> 6] |= uint64_t{1} << (*p & 63);
    }
    bool has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
};

// The legal and illegal characters of a domain as bit sets, made once per domain texts: a small
// direct-mapped cache keyed by the texts, which live as long as the process and never change.
struct CharacterSets {
    // Null marks a slot not yet used. No lookup ever has a null key, since domains without texts
    // share the address of kNoTexts.
    const char *texts = nullptr;
    bool any_legal = false, any_illegal = false;
    ByteSet legal, illegal;
};

// The reference stays good until a domain with other texts falls into the same slot, so use it up
// before asking for the next domain.
const CharacterSets &character_sets(const dd_domain *domain) {
    static CharacterSets cache[256];
    // Two terminators, because the illegal characters are read from behind the end of the legal
    // ones.
    static const char kNoTexts[2] = {'\0', '\0'};
    const char *texts = domain->texts != nullptr ? domain->texts : kNoTexts;
    const uint64_t key = reinterpret_cast<uintptr_t>(texts);
    // The top 8 bits of the product give an index from 0 to 255; the shift and the size of the
    // cache must change together.
    CharacterSets &entry = cache[(key * 0x9E3779B97F4A7C15u) >> 56];
    // Comparing the address is enough, as the texts behind it do not change. On a collision the
    // newer domain simply replaces the older one, which costs a rebuild but no wrong answer.
    if (entry.texts != texts) {
        const char *illegal = texts + std::strlen(texts) + 1;
        entry.any_legal = *texts != '\0';
        entry.any_illegal = *illegal != '\0';
        entry.legal.fill(texts);
        entry.illegal.fill(illegal);
        entry.texts = texts;
    }
    return entry;
}

void write_message(const char *format, ...) ZDB_PRINTF(1, 2);
void write_message(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(domain_check_message, sizeof domain_check_message, format, args);
    va_end(args);
}

// Appends to the message within its size.
void append_message(const char *format, ...) ZDB_PRINTF(1, 2);
void append_message(const char *format, ...) {
    const size_t used = std::strlen(domain_check_message);
    // With no room for even one more character the message stays as it is.
    if (used + 1 >= sizeof domain_check_message) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(domain_check_message + used, sizeof domain_check_message - used, format, args);
    va_end(args);
}

void log_failure() {
    // The message goes in as an argument, not as the format, since it quotes row data that may
    // hold percent signs.
    Log_mesg(kSource, __LINE__, kKeyword, 0, "%s\n", domain_check_message);
}

// Built from the highest byte down, so neither the byte order of the machine nor the alignment of
// the row matters. The bytes 00 00 80 3F become 0x3F800000, which is 1.0 as a float. Any width
// other than 4 is read as a double, so 8 bytes must be there.
double little_endian_real(const unsigned char *p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    if (bytes == 4) {
        const uint32_t w = static_cast<uint32_t>(v);
        float f;
        std::memcpy(&f, &w, sizeof f);
        return f;
    }
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

// Bytes of a text up to its first NUL within `length`.
int text_length(const unsigned char *text, int length) {
    const void *nul = std::memchr(text, 0, static_cast<size_t>(length));
    return nul != nullptr ? static_cast<int>(static_cast<const unsigned char *>(nul) - text)
                          : length;
}

// True for n = 0 as well: a text that begins with NUL counts as blank.
bool all_blank(const unsigned char *text, int n) {
    for (int i = 0; i < n; ++i)
        if (text[i] != ' ') return false;
    return true;
}

// The range expression on a NUL-terminated copy of the text; false when it fails.
bool text_in_range(const void *range, const unsigned char *text, int n) {
    char small[512];
    std::string large;
    char *copy = small;
    // Up to 511 bytes fit on the stack with their terminator; from 512 on the copy goes to the
    // heap.
    if (n >= static_cast<int>(sizeof small)) {
        large.assign(reinterpret_cast<const char *>(text), static_cast<size_t>(n));
        copy = large.data();
    } else {
        std::memcpy(small, text, static_cast<size_t>(n));
        small[n] = '\0';
    }
    return expr_evaluate(range, EXPR_STRING, expr_input_text(copy)) != 0;
}

bool high_characters_exempt(const char *full_name) {
    if (full_name[0] != 'z' || full_name[1] != 't') return false;  // the prefix of them all
    for (const char *name : kHighCharacterColumns)
        if (std::strcmp(full_name, name) == 0) return true;
    return false;
}

// Case of one single byte of a single-byte text: ASCII as the text layer classifies it, other
// bytes asked of the text layer on a terminated copy (a byte 0x9B is one character here, not the
// start of a four-byte one).
bool byte_is_lower(unsigned char c) {
    if (c < 0x80) return std::islower(c) != 0;
    const tssmbs one[5] = {c, 0, 0, 0, 0};
    return TssIsLower(one) > 0;
}
bool byte_is_upper(unsigned char c) {
    if (c < 0x80) return std::isupper(c) != 0;
    const tssmbs one[5] = {c, 0, 0, 0, 0};
    return TssIsUpper(one) > 0;
}

// The characters of a multibyte text of n bytes (no NUL among them), one at a time. A four-byte
// character cut by the end of the text is reported and ends the walk.
class CharacterWalk {
  public:
    CharacterWalk(const unsigned char *text, int n) : p_(text), end_(text + n) {}
    // The next character and its width, or NULL at the end.
    const tssmbs *next(int *width) {
        // Stays at NULL once the end is reached. The width is written only together with a
        // character, so callers may read it only after a result that is not NULL.
        if (p_ >= end_) return nullptr;
        const tssmbs *c = p_;
        if (*c == TSS_LEAD) {
            if (end_ - p_ < 4) {
                tss_error(TSS_SEV_WARNING, "TSSmbs2wc", TSS_MSG_INCOMPLETE);
                // Ends the walk for good, so one walk warns at most once; check_multibyte_text
                // makes a new walk per rule and may therefore warn again.
                p_ = end_;
                return nullptr;
            }
            *width = 4;
        } else {
            *width = 1;
        }
        p_ += *width;
        return c;
    }

  private:
    const unsigned char *p_;
    const unsigned char *end_;
};

// Characters that a domain with conversion 'u' accepts whatever the text layer says about their
// case. check_single_byte_text makes the same exception for the bytes AA and BA, so the two places
// must be kept alike.
bool lower_case_exception(const tssmbs *c, int width) {
    if (width == 1) return *c == 0xAA || *c == 0xBA;
    return c[1] == 0xBC && c[2] == 0x81 && (c[3] == 0xAA || c[3] == 0xBA);
}

// The element check with its failure flag for the combined columns' parts, which log their own
// failures: *logged tells the caller not to log it again.
int check_values(const dd_column *column, const unsigned char *row, bool *logged) {
    *logged = false;
    if (column->type == DD_TYPE_COMBINED) {
        // The list of parts ends with a null pointer, and a missing list passes like an empty one.
        // Parts may be combined themselves, hence the recursion.
        for (dd_column *const *part = column->children; part != nullptr && *part != nullptr;
             ++part) {
            bool inner = false;
            if (check_values(*part, row, &inner) == 0) {
                // Logged at the innermost combined column and only there: each level above sees
                // the flag set and passes it on, so nesting does not repeat the line.
                if (!inner) log_failure();
                *logged = true;
                return 0;
            }
        }
        return 1;
    }
    const dd_domain *domain = column->domain;
    // Without a domain there is no rule, and without a place in the row there is no value at the
    // offset used below.
    if (domain == nullptr || !dd_column_in_row(column)) return 1;
    const bool multilang = (column->flags & DD_COL_MULTILANG) != 0;
    const int elements =
        (column->flags & (DD_COL_ARRAY | DD_COL_MULTILANG)) != 0 ? column->depth : 1;
    // Also keeps the division by the number of elements below from meeting a zero.
    if (elements < 1) return 1;
    const unsigned char *value = row + column->offset;
    const int size = column->size;
    if (multilang) {
        // Each element of a multi-language value ends in one status byte, which is not part of the
        // text: 63 bytes for 3 languages are 21 each, so the width is 20.
        const int width = size / elements - 1;
        // The structure comes before the contents, because the language named in a later message
        // is taken from these status bytes.
        const int rc = mlv_check_languages(value, width, elements, 0);
        if (rc != 0) {
            write_message(" %s is not a correct MLV: %s", column->full_name,
                          mlv_status_text(static_cast<unsigned>(rc)));
            return 0;
        }
    }
    const int length = domain->length > 0 ? domain->length : 0;
    // With a domain length of 20, array elements start at 0, 20, 40 and multi-language ones at 0,
    // 21, 42.
    const int stride = length + (multilang ? 1 : 0);
    for (int i = 0; i < elements; ++i) {
        const int start = i * stride;
        // Ends when the column has no bytes left, whatever its depth says. A stride of 0 would put
        // every element on the same bytes, so only the first is checked then.
        if (start >= size || (stride == 0 && i > 0)) break;
        const int available = size - start;
        // Keeps the status byte out of a multi-language text. Other elements get everything up to
        // the end of the column, and check_domain_value takes from it only what one value needs.
        const int bytes = multilang && available > length ? length : available;
        if (check_domain_value(column, value + start, bytes) == DOMAIN_CHECK_OK) continue;
        if (multilang) {
            // The status byte stands right behind the text; where the column ends before it, the
            // element's index serves instead. This must happen before another check, which would
            // clear the message being added to.
            const int status = start + length < size ? value[start + length] : i;
            append_message(" language: %s", data_language_code(status & MLV_INDICATOR));
        }
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" {

const char *domain_check_code_name(int code) {
    if (code < 0 || code >= static_cast<int>(sizeof kCodeNames / sizeof kCodeNames[0])) return "?";
    return kCodeNames[code];
}

// Zero counts as empty and never reaches the range: it passes for an optional column even when the
// range excludes it, and is FILL for a mandatory one. The column must have a domain.
int check_integer_value(const dd_column *column, int32_t value) {
    if (value != 0) {
        const void *range = column->domain->range;
        if (range != nullptr && expr_evaluate(range, EXPR_INT, expr_input_int(value)) == 0)
            return DOMAIN_CHECK_RANG;
        return DOMAIN_CHECK_OK;
    }
    return mandatory(column) ? DOMAIN_CHECK_FILL : DOMAIN_CHECK_OK;
}

int check_real_value(const dd_column *column, double value) {
    const dd_domain *domain = column->domain;
    // Most of the work is saved when there is no range, no duty to fill and no digit limit, as no
    // rule below could then fail.
    if (domain->range == nullptr && !mandatory(column) && domain->digits_before == 0)
        return DOMAIN_CHECK_OK;
    if (value == 0.0) return mandatory(column) ? DOMAIN_CHECK_FILL : DOMAIN_CHECK_OK;
    const int digits = domain->digits_before;
    // A value that is no number (NaN, an infinity) is within no range and has no digits to count.
    if (!std::isfinite(value)) {
        // Decided here, so that neither the range expression nor the digit comparison ever sees
        // such a value.
        if (domain->range != nullptr) return DOMAIN_CHECK_RANG;
        if (digits >= 1 && digits <= 15) return DOMAIN_CHECK_DIGV;
        return DOMAIN_CHECK_OK;
    }
    if (domain->range != nullptr &&
        expr_evaluate(domain->range, EXPR_REAL, expr_input_real(value)) == 0)
        return DOMAIN_CHECK_RANG;
    // With 3 digits 999.9 passes and 1000 is DIGV. The limits 1 and 15 also keep the index inside
    // the table; any other digit count sets no limit.
    if (digits >= 1 && digits <= 15 && value >= kPowersOfTen[digits]) return DOMAIN_CHECK_DIGV;
    return DOMAIN_CHECK_OK;
}

// A raw value is empty when all its bytes are zero, which includes a length of 0. No other rule
// applies to raw columns.
int check_raw_value(const dd_column *column, const unsigned char *value, int length) {
    if (!mandatory(column)) return DOMAIN_CHECK_OK;
    for (int i = 0; i < length; ++i)
        if (value[i] != 0) return DOMAIN_CHECK_OK;
    return DOMAIN_CHECK_FILL;
}

int check_single_byte_text(const dd_column *column, const unsigned char *text, int length) {
    const dd_domain *domain = column->domain;
    const int n = text_length(text, length);
    // A blank text is finished here, so neither the range nor the character rules apply to it.
    if (all_blank(text, n)) return mandatory(column) ? DOMAIN_CHECK_FILL : DOMAIN_CHECK_OK;
    if (domain->range != nullptr && !text_in_range(domain->range, text, n))
        return DOMAIN_CHECK_RANG;
    if (!high_characters_exempt(column->full_name)) {
        // Without tolerance the first byte from 0x80 up ends the check, so the case tests further
        // down ask the text layer about high bytes only in exempt columns or with tolerance on.
        if (!TSSget_high_ascii_tolerance()) {
            for (int i = 0; i < n; ++i)
                if (text[i] >= 0x80) return DOMAIN_CHECK_NOHI;
        } else {
            // Makes the call below happen once per process, at the first text that gets here with
            // tolerance on.
            static bool storage_read = false;
            if (!storage_read) {
                TSSread_mbstore();
                storage_read = true;
            }
        }
    }
    const CharacterSets &sets = character_sets(domain);
    // Tested before the legal set, so a character listed in both is reported as ILCH.
    if (sets.any_illegal)
        for (int i = 0; i < n; ++i)
            if (sets.illegal.has(text[i])) return DOMAIN_CHECK_ILCH;
    // Blanks pass without being listed: with the legal characters "0123" the text "12 3" is
    // accepted and "12A" gives LECH. A blank listed as illegal was already refused above.
    if (sets.any_legal)
        for (int i = 0; i < n; ++i)
            if (text[i] != ' ' && !sets.legal.has(text[i])) return DOMAIN_CHECK_LECH;
    const char conversion = domain->conversion;
    if (conversion == 'u') {
        for (int i = 0; i < n; ++i)
            if (text[i] != 0xAA && text[i] != 0xBA && byte_is_lower(text[i]))
                return DOMAIN_CHECK_CONV_U;
    } else if (conversion != '\0') {
        for (int i = 0; i < n; ++i)
            if (byte_is_upper(text[i])) return DOMAIN_CHECK_CONV_L;
    }
    return DOMAIN_CHECK_OK;
}

// Follows the order of check_single_byte_text but has no test for high characters. The listed
// characters are searched in the domain's texts directly, as a set of single bytes cannot hold
// four-byte characters.
int check_multibyte_text(const dd_column *column, const unsigned char *text, int length) {
    const dd_domain *domain = column->domain;
    const int n = text_length(text, length);
    if (all_blank(text, n)) return mandatory(column) ? DOMAIN_CHECK_FILL : DOMAIN_CHECK_OK;
    if (domain->range != nullptr && !text_in_range(domain->range, text, n))
        return DOMAIN_CHECK_RANG;
    dd_domain_texts texts;
    domain_texts(domain, &texts);
    const auto *illegal = reinterpret_cast<const tssmbs *>(texts.illegal);
    const auto *legal = reinterpret_cast<const tssmbs *>(texts.legal);
    int width = 0;
    if (*illegal != 0) {
        // A walk only moves forward, so every rule starts a new one.
        CharacterWalk walk(text, n);
        while (const tssmbs *c = walk.next(&width))
            if (TSSmbschr(illegal, c) != nullptr) return DOMAIN_CHECK_ILCH;
    }
    if (*legal != 0) {
        CharacterWalk walk(text, n);
        while (const tssmbs *c = walk.next(&width))
            if (!(width == 1 && *c == ' ') && TSSmbschr(legal, c) == nullptr)
                return DOMAIN_CHECK_LECH;
    }
    const char conversion = domain->conversion;
    if (conversion == 'u') {
        CharacterWalk walk(text, n);
        // Only a positive answer counts as lower case; zero or a negative one lets the character
        // pass.
        while (const tssmbs *c = walk.next(&width))
            if (!lower_case_exception(c, width) && TssIsLower(c) > 0) return DOMAIN_CHECK_CONV_U;
    } else if (conversion != '\0') {
        CharacterWalk walk(text, n);
        while (const tssmbs *c = walk.next(&width))
            if (TssIsUpper(c) > 0) return DOMAIN_CHECK_CONV_L;
    }
    return DOMAIN_CHECK_OK;
}

int check_domain_value(const dd_column *column, const unsigned char *value, int length) {
    // Cleared before anything else, so an OK result leaves an empty message and no text from an
    // earlier value.
    domain_check_message[0] = '\0';
    const dd_domain *domain = column->domain;
    if (domain == nullptr || value == nullptr || length < 0) return DOMAIN_CHECK_OK;
    const char *name = column->full_name;
    // Bytes of one value: numbers by their type, texts and raw bytes by the domain's length.
    const int text_bytes =
        domain->length < length ? (domain->length > 0 ? domain->length : 0) : length;
    // Stays OK for column types without a case of their own, which pass unchecked.
    int code = DOMAIN_CHECK_OK;
    switch (column->type) {
        case DD_TYPE_BYTE:
        case DD_TYPE_ENUM:
        case DD_TYPE_SHORT:
        case DD_TYPE_LONG:
        case DD_TYPE_DATE:
        case DD_TYPE_UTC: {
            const int bytes = dd_type_info(column->type).width;
            // Fewer bytes than the type needs are not read at all, which keeps the access inside
            // the column.
            if (length < bytes) return DOMAIN_CHECK_OK;
            const int32_t v = dd_whole_number_at(value, bytes);
            // Dates and time stamps know only the mandatory rule; a range in their domain is not
            // evaluated.
            if (column->type == DD_TYPE_DATE || column->type == DD_TYPE_UTC)
                code = v == 0 && mandatory(column) ? DOMAIN_CHECK_FILL : DOMAIN_CHECK_OK;
            else
                code = check_integer_value(column, v);
            if (code != DOMAIN_CHECK_OK)
                write_message("%s not according to %s (value %d)", name,
                              domain_check_code_name(code), v);
            break;
        }
        case DD_TYPE_FLOAT:
        case DD_TYPE_DOUBLE: {
            const int bytes = dd_type_info(column->type).width;
            if (length < bytes) return DOMAIN_CHECK_OK;
            const double v = little_endian_real(value, bytes);
            code = check_real_value(column, v);
            if (code != DOMAIN_CHECK_OK)
                write_message("%s not according to %s (value %f)", name,
                              domain_check_code_name(code), v);
            break;
        }
        case DD_TYPE_STRING:
        case DD_TYPE_MBSTRING:
            code = column->type == DD_TYPE_STRING
                       ? check_single_byte_text(column, value, text_bytes)
                       : check_multibyte_text(column, value, text_bytes);
            // The length limits the quoted text, because a value that fills its column has no
            // terminator.
            if (code != DOMAIN_CHECK_OK)
                write_message("%s not according to %s (value '%.*s')", name,
                              domain_check_code_name(code), text_bytes,
                              reinterpret_cast<const char *>(value));
            break;
        case DD_TYPE_RAW: {
            code = check_raw_value(column, value, text_bytes);
            if (code != DOMAIN_CHECK_OK) {
                // The message cannot show more than its size anyway.
                char hex[DOMAIN_CHECK_MESSAGE_SIZE];
                // Each byte becomes two digits, so half the buffer's size is the most that fits.
                // The number of digits then comes from the end pointer that bytes_to_hex returns,
                // and it bounds the printing.
                const int shown = text_bytes < static_cast<int>(sizeof hex / 2)
                                      ? text_bytes
                                      : static_cast<int>(sizeof hex / 2);
                const int digits = static_cast<int>(bytes_to_hex(hex, shown, value) - hex);
                write_message("%s not according to %s (value '%.*s')", name,
                              domain_check_code_name(code), digits, hex);
            }
            break;
        }
        default:
            break;
    }
    return code;
}

// Leaves the message to the caller, except that a failing part of a combined column has already
// been logged by check_values. Does not look at al_res_domaincheck.
int check_dd_column_values(const dd_column *column, const unsigned char *row) {
    if (column == nullptr || row == nullptr) {
        write_message("domain check without a column or a row");
        return 0;
    }
    bool logged = false;
    return check_values(column, row, &logged);
}

int check_dd_column(const dd_column *column, const unsigned char *row) {
    // The switch comes first: when it is off, even a missing column or row passes.
    if (al_res_domaincheck == 0) return 1;
    if (column == nullptr || row == nullptr) {
        write_message("domain check without a column or a row");
        log_failure();
        return 0;
    }
    bool logged = false;
    if (check_values(column, row, &logged) != 0) return 1;
    // Skipped for a combined column, whose failing part has already written the line.
    if (!logged) log_failure();
    return 0;
}

int check_dd_columns(int count, const dd_column *columns, const unsigned char *row) {
    // An empty list passes before the pointers are tested, so they may be null then.
    if (count <= 0) return 1;
    if (columns == nullptr || row == nullptr) {
        write_message("domain check without columns or a row");
        log_failure();
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        bool logged = false;
        // The first failing column ends the loop, so the message left behind belongs to it and
        // later columns remain unchecked.
        if (check_values(&columns[i], row, &logged) != 0) continue;
        if (!logged) log_failure();
        return 0;
    }
    return 1;
}

// NULL means that the row passed, so callers must test for NULL and not for an empty text, which
// stands for a missing table or row. Otherwise the result is the name held in the failing column's
// record, and the reason is in the message.
const char *zdb_domain_check(const dd_table *table, const unsigned char *row) {
    if (table == nullptr || row == nullptr) {
        write_message("domain check without a table or a row");
        return "";
    }
    for (int i = 0; i < table->column_count; ++i) {
        const dd_column *column = &table->columns[i];
        // Passing over combined columns means that the name returned belongs to a column with a
        // value of its own, and that nothing is logged on this path.
        if (column->type == DD_TYPE_COMBINED) continue;
        bool logged = false;
        if (check_values(column, row, &logged) == 0) return column->full_name;
    }
    return nullptr;
}

}  // extern "C"
