/* Small services of the system's programs: the processor affinity from the installation's
 * registry, splitting a command text into arguments, string resources of a module, and the
 * name of the logged-on user. */
#ifndef PLATFORM_AL_WUTIL_H
#define PLATFORM_AL_WUTIL_H

#include <stdint.h>
#include "zdb_export.h"

/* The installation subkey of the affinity masks, and the value used by programs without one. */
#define AL_AFFINITY_SUBKEY "ProcessAffinity"
#define AL_AFFINITY_DEFAULT "default"

/* SplitCommandLine: bytes per argument slot (the longest argument is one less), and the most
 * arguments (argument 0 included). The buffer holds AL_SPLIT_MAX_ARGS slots, the argument array
 * AL_SPLIT_MAX_ARGS + 1 entries. */
#define AL_SPLIT_SLOT 60
#define AL_SPLIT_MAX_ARGS 64

/* Longest string resource (characters). */
#define AL_RC_STRING_MAX 256
/* The symbol under which a module keeps its string table. */
#define AL_RC_STRING_TABLE "vorn_string_resources"

/* Size of a logon user name buffer (the name and its terminator). */
#define AL_LOGON_NAME_SIZE 257

ZDB_BEGIN_DECLS

/* One string resource. A module's table is an array of them ending with a null text, exported
 * under the symbol AL_RC_STRING_TABLE. */
typedef struct al_string_resource {
    int32_t id;
    const char *text;
} al_string_resource;

/* Binds the process to the processors of its configured mask: the 32-bit value named after the
 * program in the installation's "ProcessAffinity" key, else the value "default" (each created
 * with 0 when it cannot be read). Bit n stands for processor n. With both 0 nothing changes and
 * the result is 1; otherwise the mask is ANDed with the processors of the system and, when any
 * remain, set for the process: 1 when that worked, else 0 (also when none remain). */
int SetProcessAffinityFromRegistry(void);

/* Splits `text` (null: no arguments) at blanks and tabs outside quotes into arguments 1, 2, ...;
 * argument 0 is the process's module file name (its first 59 characters). Double and single
 * quotes group and are removed (inside one kind of quote the other is an ordinary character; an
 * unclosed quote runs to the end; "" is an empty argument). Each argument is stored in its own
 * slot of AL_SPLIT_SLOT bytes of `buffer`, and `argv` points at the slots and ends with null.
 * Returns the number of arguments (argument 0 included), or -1 with argv[0] null after logging
 * when an argument of the text is longer than AL_SPLIT_SLOT - 1 characters, there are more than
 * AL_SPLIT_MAX_ARGS arguments, or `buffer` or `argv` is null. */
int SplitCommandLine(const char *text, char *buffer, char **argv);

/* Looks up string resource `id` in the string table of `module` (a dlopen handle; null: the
 * program and the libraries loaded with it) and formats it into `buffer` of `size` bytes with
 * the arguments after `size`, which are referred to in the text by number: %1 ... %99, each
 * optionally followed by a printf conversion between '!' (%1!d!, %2!5.2f!; default !s!). %% is
 * '%', %n a line end ("\r\n"), %r a carriage return, %t a tab, "% ", "%." and "%!" the character
 * itself, and %0 ends the text. The text is taken to at most AL_RC_STRING_MAX characters, the
 * result cut to fit the buffer. Returns the length of the result; 0 with "RC string id %d not
 * found" in the buffer when the module has no such string. */
int LoadResourceString(char *buffer, int id, void *module, int size, ...);

/* The name of the user the process runs as: into `buffer` (AL_LOGON_NAME_SIZE bytes), or into a
 * static buffer when it is null. Returns the buffer; its text is empty when the name cannot be
 * found. */
char *al_logon_user_name(char *buffer);

/* The same user as "HOST\user" (the host's short name in capitals) into `buffer` of `size`
 * bytes. 0, or the error: EINVAL for a null buffer, ERANGE when it does not fit, ENOENT when the
 * user has no name. */
int al_logon_user_name_sam(char *buffer, int size);

ZDB_END_DECLS

#endif
