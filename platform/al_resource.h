/* Resources: typed configuration records bound to variables of the modules that own them.
 *
 * Modules register tables of records; resource files under the installation root, environment
 * variables and run-time update commands then set the variables, converting text to each
 * variable's type. Later files overwrite earlier ones ("lib/defaults/all",
 * "lib/defaults/<program>", then the user's file); an environment variable wins for the records
 * flagged for it. */
#ifndef PLATFORM_AL_RESOURCE_H
#define PLATFORM_AL_RESOURCE_H

#include <stddef.h>
#include <stdint.h>
#include "zdb_export.h"

/* Record flags: the type (flags & AL_RES_TYPE_MASK) ... */
#define AL_RES_CHAR 0x001   /* char: the first character of the text */
#define AL_RES_SHORT 0x002  /* int16_t */
#define AL_RES_INT 0x004    /* int32_t */
#define AL_RES_LONG 0x008   /* int32_t as well */
#define AL_RES_FLOAT 0x010  /* float */
#define AL_RES_DOUBLE 0x020 /* double */
#define AL_RES_ARRAY 0x040  /* char[size]: at most size - 1 characters */
#define AL_RES_TEXT 0x080   /* char *: a freeable copy in the default memory group */
#define AL_RES_BYTE 0x200   /* unsigned char: a small decimal number */
#define AL_RES_TYPE_MASK 0x2ff
/* ... and how it is set. */
#define AL_RES_CONV 0x100       /* set through the record's conversion function */
#define AL_RES_OCTAL 0x400      /* bit mask written in octal; updates may use '+' and '-' */
#define AL_RES_HEX 0x800        /* bit mask written in hexadecimal; '+' and '-' allowed */
#define AL_RES_RAW 0x1000       /* backslash escapes are not expanded */
#define AL_RES_ENV 0x2000       /* the environment overrides the value */
#define AL_RES_CHANGED 0x4000   /* state: set from something other than its default text */
#define AL_RES_RUNTIME 0x8000   /* state: may be changed at run time (has a change callback) */
#define AL_RES_RESERVED 0x10000 /* an empty slot for al_add_resource; skipped by lookups */
#define AL_RES_EXPORT 0x20000   /* every value set is put into the environment */
#define AL_RES_EXPORT_CHANGED 0x40000 /* put into the environment once it differs from default */
#define AL_RES_ENV_DONE 0x80000       /* state: the default went into the environment */

#define AL_RES_MAX_TABLES 5
#define AL_RES_ENV_NAME_MAX 1023 /* longest environment name of a record */
#define AL_RES_LINE_MAX 1023     /* longest line of a resource file */

ZDB_BEGIN_DECLS

typedef struct al_resource al_resource;
/* Sets the record's variable from a text; a negative result is a failure. */
typedef int (*al_resource_convert_fn)(al_resource *record, const char *text);
/* Runs after a run-time update; a negative result makes the update fail. */
typedef int (*al_resource_change_fn)(void);

/* One record; a table is an array of them ended by a record whose name is empty (or null). */
struct al_resource {
    const char *name;
    void *variable;
    uint32_t flags;
    int size; /* capacity of a character array, terminator included */
    const char *default_text;
    al_resource_convert_fn convert;
    const char *env_name; /* null: the name upper-cased; "": no environment for this record */
    al_resource_change_fn on_change;
};

/* Registers a table (once) in the first of 5 places and sets every record that has a default
 * text and was not set yet. 0, or -1 with an error logged when all places are taken. */
int al_register_resource_table(al_resource *table);
/* Loads a resource file: "@path" as it stands, else a path under the installation root. With a
 * table, only that table is searched for this load. Returns the number of resources set, or -1
 * when the program name is unknown or the file cannot be opened. */
int al_load_resources(const char *path, al_resource *table);
/* al_load_resources(path, null) with undefined resources created for unknown names. */
int al_load_resources_insert(const char *path);
/* Sets a resource from a text (through its conversion function when `use_conversion`); 0, or -1
 * when the name is unknown (and insertion is off) or the text cannot be set. */
int al_set_resource(const char *name, const char *text, int use_conversion);
/* The value of a resource as text into `buffer` of `size` bytes: a character as one character,
 * integers and small numbers with "%d", floating types with "%f", texts copied. 1, or -1 when no
 * table holds the name or the text does not fit (the buffer is then empty). */
int al_get_resource(char *buffer, int size, const char *name);
/* Applies update commands ("name=value name+bits name-bits ..."); 0, or -1 when a command was
 * not correct or failed (the others still run). With a table, only that table is searched. */
int al_update_resources(const char *commands, al_resource *table);
/* Marks a record changeable at run time with `callback`; 0, or -1 (logged) for an unknown name. */
int al_set_resource_callback(const char *name, al_resource_change_fn callback, al_resource *table);
/* Copies `record` into the first reserved entry (of `table`, else of the registered tables); 0 when
 * added or when a record of that name already exists before it (logged), -1 without a slot. */
int al_add_resource(const al_resource *record, al_resource *table);
/* The record named `name`, or with `by_env_name` the record with environment override whose
 * environment name is `name`; registered tables first, then the undefined resources. */
al_resource *al_find_resource(const char *name, int by_env_name);
/* Writes every registered record as "class.name: default" lines on standard output. */
void al_print_resources(void);
/* The environment name of a record with AL_RES_ENV into `buffer` (at least
 * AL_RES_ENV_NAME_MAX + 1 bytes); 1, or 0 when it has none. */
int al_resource_env_name(const al_resource *record, char *buffer);
/* The value of that environment variable, or null. */
const char *al_resource_getenv(const al_resource *record);

/* The program class: the program name lower-cased, without '.' and '*', into `buffer`. */
void al_resource_program_class(char *buffer, int size);
/* Turns creation of undefined resources on (1) or off (0); returns the previous setting. */
int al_resource_set_insertion(int on);

/* The resource debug_level (octal bit mask); bit 0x800 traces resource handling. */
extern int al_debug_level;

/* The general resource table of the platform (registered by al_load_default_resources). */
al_resource *al_general_resources(void);

/* Word splitting. Cuts `text` (in place, or in `copy` of `copy_size` bytes when given) into a
 * null-terminated vector of at most vector_size - 1 words at any of `separators`, dropping runs of
 * `blanks` around each field. Flag 1: empty fields are not produced; flag 2: a word in single or
 * double quotes keeps its separators (the quotes are removed). Returns `vector` and the count, or
 * null when the words or the copy do not fit. */
#define AL_SPLIT_SKIP_EMPTY 1
#define AL_SPLIT_QUOTES 2
char **split_fields(char *text, char *copy, char **vector, int vector_size, int copy_size,
                    const char *separators, const char *blanks, int flags, int *count);
/* split_fields in place with blank and tab as separators and blanks. */
char **split_words(char **vector, char *text, int flags, int vector_size, int *count);
/* Allocates the vector and a copy of the text in one zeroed freeable block of `group` (a group
 * id, 0 for the default group); null on failure. */
char **split_fields_alloc(const char *text, int32_t group, const char *separators,
                          const char *blanks, int flags);

/* Copies at most n characters and a terminator; returns the position after the terminator. */
char *bounded_strcpy(char *destination, const char *source, size_t n);
/* The local time as "MMDDYYhhmmss" (13 bytes with the terminator). */
char *al_timestamp_text(char *buffer);

/* Loads the message texts of one language (the letter names the text file); 0, or -1 when the
 * file cannot be opened. The message-text module installs its loader here. */
typedef int (*al_text_loader_fn)(char language);
/* Installs the loader that al_text_language calls (null removes it); returns the previous one. */
al_text_loader_fn al_text_set_language_loader(al_text_loader_fn loader);
/* Switches the message texts to the language `letter`, loading them only when the letter differs
 * from the one last asked for (the first call always loads). Returns the loader's result for a
 * change, 0 when the letter is already current or no loader is installed. A failed load still
 * makes the letter current, so that the same letter is not tried again and again. */
int al_text_language(char letter);

struct stat;
struct utimbuf;
/* stat(2) of a local path: 0 with `buffer` filled, or -1 with errno (EINVAL for a null path or
 * buffer). */
int al_stat(const char *path, struct stat *buffer);
/* Sets the access and modification times of a local path (null `times`: now); 0, or -1 with errno
 * (EINVAL for a null path). */
int al_utime(const char *path, const struct utimbuf *times);
/* al_free for a pointer that may be null: a freeable block of the memory groups is freed, null is
 * ignored. */
void al_free_not_null(void *p);

/* The name of the file that the compressor is working on, or null when it works on none. */
const char *al_compress_current_file(void);
/* Called by the compressor: makes `name` (copied) the current file; null when it is done. */
void al_compress_set_current_file(const char *name);

ZDB_END_DECLS

#endif
