/* Domains of the data dictionary: their texts and names, and the named constants of enumeration
 * and set domains with their descriptions per language.
 *
 * A domain's language code is a character of its dump's type line; where none is given, the
 * user's language (the first character of the resource "language", "2" when unset) is meant.
 * Everything here reads loaded records and changes none of them. */
#ifndef DBCLIENT_C_DOMAIN_H
#define DBCLIENT_C_DOMAIN_H

#include <stdint.h>

#include "zdb_dd.h"
#include "zdb_export.h"

/* Bytes of a full domain name: package code (2), name (at most 12) and a terminator. */
#define DOMAIN_FULL_NAME_SIZE 15
/* Longest dotted constant text that find_enum_constant looks at, terminator not counted. */
#define ENUM_CONSTANT_TEXT_MAX 255
/* Bytes of the case-folded copies that enum_text_value compares last, terminator included. */
#define ENUM_FOLDED_COPY_SIZE 128

ZDB_BEGIN_DECLS

/* The five texts of a domain, each NUL-terminated and empty when absent. */
typedef struct dd_domain_texts {
    const char *legal;         /* "lechar": the characters a value may hold */
    const char *illegal;       /* "ilchar": the characters a value may not hold */
    const char *output_format; /* "oformat" */
    const char *input_format;  /* "iformat" */
    const char *error;         /* "dom_err": the domain's error text */
} dd_domain_texts;

/* Sets the five pointers of `out` to the domain's texts (into the domain's record). A domain
 * without texts, or a null domain, gives five empty texts. Nothing when `out` is null. */
void domain_texts(const dd_domain *domain, dd_domain_texts *out);

/* Writes the domain's full name, package code and name, into `buffer` of `size` bytes (cut to
 * fit, always terminated when size is above 0) and returns the buffer. A null buffer uses a
 * static one of DOMAIN_FULL_NAME_SIZE bytes that the next such call overwrites (size is then
 * ignored). A null domain gives the empty text. */
char *domain_full_name(char *buffer, int size, const dd_domain *domain);

/* The user's language code: the first character of the resource "language", or '2' when unset. */
char user_language_code(void);

/* The constants of an enumeration or set domain in language `code`. When the domain has none in
 * that language (or is no enumeration or set) logs "Language %c error in domain '%s'" under the
 * keyword "get_enum_def" and returns NULL. NULL without logging for a null domain. */
const dd_enum_language *get_enum_def(const dd_domain *domain, int code);

/* Resolves "<domain name>.<constant name>", where the domain name may hold points itself: from
 * the last point leftwards, the text before the point is looked up among the domain dumps
 * already cached (none is loaded); the first domain found decides. NULL when no prefix is a
 * domain, when that domain is no enumeration or set, or for a text of more than
 * ENUM_CONSTANT_TEXT_MAX bytes. With `value` given, the constant after the point is looked up
 * by exact name among the domain's first language: found with a value other than 0, the value
 * goes to *value and the domain is returned; else NULL and *value untouched. Without `value` the
 * domain is returned once found. */
const dd_domain *find_enum_constant(const char *text, uint32_t *value);

/* The description of `value` in language `language` (-1: the user's language). An enumeration
 * value is looked up among the language's entries (binary search when they ascend by value,
 * else in order); a set value must consist of member bits only and gives the descriptions of
 * its bits in entry order joined by "/" (the empty text for 0). 1 when the value is valid, else
 * 0; also 0 for a domain without that language (logged by get_enum_def) and for one that is no
 * enumeration or set. The text goes to `buffer` of `size` bytes when the buffer is given: cut to
 * fit without splitting a four-byte character, always terminated, empty when the result is 0. */
int enum_value_text(int language, const dd_domain *domain, uint32_t value, char *buffer, int size);

/* The value that a user's input designates among the descriptions of the user's language; 0 when
 * nothing matches. `allowed`, when given, restricts the values: value v is admissible only when
 * a character of `allowed` has the code v. A set input is split at "/"; each non-empty part adds
 * the bits of every admissible entry whose description begins with it. An enumeration input
 * matches, in exact case and then ignoring case, an entry whose description equals it (at once)
 * or else the first whose description begins with it; then the first entry whose description
 * holds it at its start or right after a blank, first as written and then on case-folded copies
 * (ENUM_FOLDED_COPY_SIZE bytes). An empty input only matches an empty description. */
uint32_t enum_text_value(const char *allowed, const dd_domain *domain, const char *input);

/* The bounds of an enumeration or set domain: for an enumeration the lowest and the highest
 * constant number of its first language, for a set 0 and the OR of all member bits. 0 with the
 * bounds stored (0 and 0 without constants); -1 with both set to 0 for a domain that is no
 * enumeration or set. Null outputs are skipped. */
int enum_value_bounds(const dd_domain *domain, uint32_t *minimum, uint32_t *maximum);

/* The text of a domain's range expression when this process read it from the domain dump, else
 * NULL (a domain taken from shared memory, or one without a range). */
const char *domain_range_text(const dd_domain *domain);
/* Remembers the range text of a loaded domain; `text` must live as long as the domain. 0, or -1
 * when memory runs out. */
int dd_keep_range_text(const dd_domain *domain, const char *text);

ZDB_END_DECLS

#endif
