/* Message texts: the platform's own texts with their built-in defaults and the per-language text
 * files that replace them (lib/textinf), a reader for such files, the context and variables that
 * event messages expand ("${name}" and "${name:format}"), message numbers written as codes, and
 * settings of the event configuration file.
 *
 * A text file line is blank, a comment (first non-blank character '#'), or a key, white space and
 * a text in double quotes; a '"' after a backslash does not end the text, 4-byte TSS characters
 * are copied whole, and the text is unescaped (backslash sequences such as \n). Lines longer than
 * the reader's limit are cut there and the rest of the line is dropped. */
#ifndef PLATFORM_AL_MSGTEXT_H
#define PLATFORM_AL_MSGTEXT_H

#include <stdint.h>

#include "zdb_export.h"

/* Longest line of a platform text file (hashtext) and of other text files (al_textfile_read). */
#define AL_TEXT_LINE_MAX 511
#define AL_TEXTFILE_LINE_MAX 255
/* Size of the output buffer that expand_message_var writes into (terminator included). */
#define AL_MSGVAR_MAX 4096
/* Sizes of the outputs of message_code and message_category_letters. */
#define AL_MESSAGE_CODE_SIZE 8
#define AL_MESSAGE_CATEGORY_SIZE 4

/* Levels of the event context. */
#define AL_EV_LEVEL_DEBUG 0
#define AL_EV_LEVEL_INFO 1
#define AL_EV_LEVEL_WARNING 2
#define AL_EV_LEVEL_ERROR 3
#define AL_EV_LEVEL_FATAL 4

ZDB_BEGIN_DECLS

/* One platform text: its key, the text in force and the built-in default. */
typedef struct al_text {
    const char *key;
    const char *text; /* null before al_text_init */
    const char *default_text;
} al_text;

/* The platform's table (AL_CANTOPEN ... AL_MAXRES), ended by an entry with a null key. */
al_text *al_text_table(void);

/* Makes every current text its unescaped default, once (later calls do nothing). */
void al_text_init(void);
/* Loads "lib/textinf/altext0<letter>" under the root; the first character of the environment
 * variable AL_TEXT_LANG, when set and not empty, replaces `language`. Runs al_text_init first.
 * Each entry whose key is in the table and whose unescaped text differs from the current one
 * replaces it (with a copy the table owns); unknown keys are skipped. A line without a quoted
 * text or without its closing quote is logged ("al_nwtxt", keyword "hashtext") and skipped.
 * Returns 0, or -1 when the file cannot be opened (nothing changes, nothing is logged). */
int hashtext(char language);
/* The entry of `key`, or null. */
al_text *al_text_find(const char *key);
/* Prints every entry of `table` (null: the platform's) as "%-15s \"%s\"\n", the text escaped
 * and cut at 110 characters. */
void al_text_dump(const al_text *table);
/* Puts every text back to null and frees the loaded copies, as before al_text_init (for tests). */
void al_text_reset(void);
/* Makes hashtext the loader of al_text_language and runs al_text_init. */
void al_msgtext_install(void);
/* The language letter of text files: AL_TEXT_LANG's first character when set and not empty, else
 * `language`. */
char al_text_file_language(char language);

/* Receives one entry of a text file: its key, its unescaped text and the caller's pointer. A
 * non-zero result stops the reading. */
typedef int (*al_textfile_fn)(const char *key, const char *text, void *user);
/* Reads "lib/textinf/<name>0<language>" under the root and calls `callback` for each entry until
 * it returns non-zero. Faulty lines are logged ("al_txtfl", keyword "hashtext") and skipped.
 * Returns the callback's non-zero result, 0 at the end of the file, -1 without a callback, a name
 * or the file. */
int al_textfile_read(void *user, al_textfile_fn callback, const char *name, char language);
/* Prints "Contents of textfile %s0%c\n\n" and every entry as al_text_dump does. */
void al_textfile_dump(const char *name, char language);

/* Stores what the variables of event messages report: source, line, level (AL_EV_LEVEL_...),
 * message number, keyword and keyword flag, with the current errno and the current time. Texts
 * are copied (at most 255 characters); null stores "nothing". */
void set_event_context(const char *source, int line, int level, uint32_t message_number,
                       const char *keyword, int keyword_flag);
/* Forgets the event context, the stack-trace file and the session hook (for tests). */
void al_event_context_reset(void);
/* The file whose contents the variable stacktrace gives (null: none); the path is copied. */
void set_event_stacktrace_file(const char *path);

/* Gives the text of the variable session for a format (may be null); null means empty. */
typedef const char *(*al_session_hook_fn)(const char *format);
/* Sets the provider of the variable session (null removes it). */
void set_session_hook(al_session_hook_fn hook);

/* Writes the value of the variable `spec` ("name" or "name:format") into `out`, which holds
 * AL_MSGVAR_MAX bytes; a longer value is cut. Returns `out`. */
char *expand_message_var(const char *spec, char *out);
/* The same into `size` bytes (at least 1). Returns the length written. */
int expand_message_var_n(const char *spec, char *out, int size);

/* The code of a message number: three letters 64 + ((n / 10240000) mod 32),
 * 64 + ((n / 320000) mod 32), 64 + ((n / 10000) mod 32) and "%04d" of n mod 10000, into `out` of
 * AL_MESSAGE_CODE_SIZE bytes. Returns `out`. */
char *message_code(uint32_t number, char *out);
/* The three letters of a category: 64 + ((n / 1024) mod 32), 64 + ((n / 32) mod 32),
 * 64 + (n mod 32), into `out` of AL_MESSAGE_CATEGORY_SIZE bytes. Returns `out`. */
char *message_category_letters(int number, char *out);

/* The value of `key` in `section` of the event configuration file "<root>/lib/evconf.ini" into
 * `out` (`size` bytes), "" when the file, section or key is missing. Returns its length. */
int evconf_read_setting(const char *key, const char *section, char *out, int size);
/* The path of the event configuration file into `out` (`size` bytes); `out`. */
char *evconf_file_name(char *out, int size);

ZDB_END_DECLS

#endif
