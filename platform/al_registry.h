/* The installation registry: names the installation, finds its root directory, and reads and
 * writes values under its key.
 *
 * Keys live in a file-backed store under ${KHU_REGISTRY} (default /etc/khu-registry): a key path
 * such as "SOFTWARE\Vorn\Khu\Environment" is the directory SOFTWARE/Vorn/Khu/Environment below
 * the store root, and each value is one file in its key's directory, named by the value name.
 * A value file starts with a type line ("REG_SZ", "REG_EXPAND_SZ", "REG_DWORD", "REG_MULTI_SZ"
 * or "REG_BINARY" and '\n') followed by the data: the text (REG_SZ, REG_EXPAND_SZ), decimal or
 * 0x-hex text (REG_DWORD), NUL-separated texts with a final NUL (REG_MULTI_SZ), raw bytes
 * (REG_BINARY). A file without a type line is a plain text value (one trailing newline ignored),
 * so a store can be written by hand. Key and value names are matched exactly first and then
 * without regard to case; names holding '/' or being "." or ".." are refused.
 *
 * Every registry operation returns 0 on failure and never logs; only the installation name
 * warns, once, about a refused KHU_NAME. */
#ifndef PLATFORM_AL_REGISTRY_H
#define PLATFORM_AL_REGISTRY_H

#include <stdint.h>
#include "zdb_export.h"

/* Value types (the numbers are the stored type codes). */
#define AL_REG_SZ 1
#define AL_REG_EXPAND_SZ 2
#define AL_REG_BINARY 3
#define AL_REG_DWORD 4
#define AL_REG_MULTI_SZ 7

/* The key below which every installation has its subkey. */
#define AL_REG_PRODUCT_KEY "SOFTWARE\\Vorn"
/* Longest installation name and root directory kept (texts of 256 bytes). */
#define AL_REG_NAME_MAX 255

ZDB_BEGIN_DECLS

/* The store root directory: ${KHU_REGISTRY} when set and not empty, else /etc/khu-registry. */
const char *al_registry_store_root(void);

/* The installation name: KHU_NAME when set and not empty, else "Khu"; in service mode the
 * installation whose "KHU" value is the root directory ("Khu" when none). Cached for the life of
 * the process. Never null. A KHU_NAME of more than 255 characters is refused with a logged
 * warning: the name is then "" for the life of the process, so every registry operation on this
 * installation fails (0) and the environment lookup falls back to the process environment -
 * never to the keys of another installation. */
const char *GetInstallationName(void);
/* The installation root directory from KHU (cached once found; "" while KHU is unset or longer
 * than 255 characters). In service mode it is derived from the library's own file name (the part
 * before "/bin/"), else the product directory, else the current directory. Never null. */
const char *GetInstallationDirectory(void);
/* Sets service mode; `module` (a dlopen handle, or null for this library) names the module file
 * used by GetInstallationDirectory and by the library search. */
void EnableServiceMode(void *module);
/* 1 in service mode, else 0. */
int al_registry_service_mode(void);
/* The file name of the module that service mode works from (the handle given to
 * EnableServiceMode, else this library's own file) into `out` of `size` bytes; 1, or 0 when it
 * is not known or does not fit. */
int al_registry_module_file_name(char *out, int size);
/* The root directory for a module file name: the part before the first "/bin/" (or "\bin\").
 * 1 and the text in `out` when found and it fits `size`; 0 otherwise. */
int al_registry_root_from_module_path(const char *module_path, char *out, int size);

/* Reads value `value_name` of key "SOFTWARE\Vorn[\installation][\subkey]" into `buffer` of `size`
 * bytes. A text is cut at size - 1 and, when it holds '%', expanded from the process environment
 * (a result that needs more than `size` bytes fails); a number becomes decimal text; other types
 * are copied as stored (failing when they do not fit). 1 when read, 0 otherwise (size below 1
 * fails before any file is touched). */
int RegReadInstallationValue(const char *installation, const char *subkey, char *buffer,
                             const char *value_name, int size);
/* Reads a number value (or binary value of up to 4 bytes, little-endian); 1 or 0. */
int RegReadInstallationDword(const char *installation, uint32_t *number, const char *subkey,
                             const char *value_name);
/* Sets a number value, creating the key when missing; 1 or 0. */
int RegWriteInstallationDword(const char *value_name, uint32_t number, const char *installation,
                              const char *subkey);
/* Sets a text value (null text deletes the value); 1 or 0. */
int RegWriteInstallationString(const char *value_name, const char *text, const char *installation,
                               const char *subkey);
/* Sets a multi-text value of `count` texts; the packed list (texts, NULs, final NUL) may hold at
 * most 2047 bytes, else nothing is written. 1 or 0. */
int RegWriteInstallationMultiString(const char *value_name, const char *const *texts, int count,
                                    const char *installation, const char *subkey);
/* Reads a multi-text value into `buffer` and points `texts[0..]` at its texts. Returns the number
 * of texts, 0 when the value is missing, does not fit `size`, or has more than `max_texts`. */
int RegReadInstallationMultiString(const char *installation, const char *subkey,
                                   const char *value_name, char *buffer, int size, char **texts,
                                   int max_texts);
/* The installation's "KHU" value; 1 or 0. */
int RegReadInstallationRoot(const char *installation, char *buffer, int size);
/* The first installation whose "KHU" value names `directory` ('/' and '\' alike, case ignored)
 * into `name`; 1 when found, else 0 and `name` empty. */
int FindInstallationByDirectory(const char *directory, char *name, int size);

/* Key-path operations on a store root directory (null: the machine store). A key path is a
 * '\'-separated list of key names.
 * With a value name: creates the key when missing and sets the value of `type` from `length`
 * bytes of `data` (null data deletes the value). Without one: deletes the last key of the path
 * (with everything below it). 1 or 0. */
int RegSetValueByPath(const char *root, const char *key_path, const char *value_name,
                      const void *data, int length, int type);
/* Copies a key with its subkeys and values; 0 at the first failure. */
int RegCopyKeyTree(const char *from_root, const char *from_path, const char *to_root,
                   const char *to_path);
/* Deletes a key and everything below it; 1 or 0 (a missing key fails). */
int RegDeleteKeyTree(const char *root, const char *key_path);
/* Deletes the installation's key (or its subkey). */
int RegDeleteInstallationKey(const char *installation, const char *subkey);

/* The product directory for files of the system outside any installation:
 * "/opt/vorn". 1, or 0 with a message when it does not fit. */
int GetWindowsProductDirectory(char *buffer, int size, char *message, int message_size);
/* Another host's registry cannot be reached from here: always 0, with the connection failure
 * message (naming the host) when a message buffer is given. */
int GetGenericVornDirectoryOnRemoteHost(char *message, const char *host, char *buffer, int size,
                                        int message_size);

/* Environment blocks: entries "NAME=value" each with its NUL, ended by an empty text; kept sorted
 * by name as unsigned bytes. Names are compared exactly, as the process environment does: "Path"
 * and "PATH" are two variables. Blocks are freeable blocks of the default memory group. */
/* The value of `name` in a block, pointing into the block; null when absent. */
const char *EnvBlockGet(const char *block, const char *name);
/* A new block with NAME=value inserted in order (replacing an entry of the same name); the old
 * block is freed. Null (and the old block kept) when memory runs out. */
char *EnvBlockSet(char *block, const char *name, const char *value);
/* A sorted copy of the process environment. */
char *EnvBlockFromProcess(void);
/* The environment for `installation` (null: this one) rooted at `root_directory` (null: the
 * installation's "KHU" value, else this installation's root): the process environment with
 * KHU_NAME and KHU set and every value of the installation's "Environment" key added. Text values
 * have their %NAME% references replaced (KHU_NAME and KHU by the installation's, other names from
 * the block; unresolved ones stay); a "PATH" value without a %PATH% reference is joined in front
 * of the process's PATH with ':'. `status` (may be null) receives 0, 2 when the key is missing
 * (the block is still returned), 3 when a value could not be expanded (null is returned) or 1
 * when no installation is named (an empty name, or this process's refused KHU_NAME; null). */
char *BuildInstallationEnvironment(const char *installation, const char *root_directory,
                                   int *status);

/* Text helpers. */
char *al_backslash_to_slash(char *text);
char *al_slash_to_backslash(char *text);
char *al_replace_char(char *text, char from, char to);
/* Writes `text` in double quotes into `buffer` unless it starts with one (then as is); 0 when the
 * buffer cannot hold it, else 1. */
int al_quote_text(char *buffer, int size, const char *text);

/* What the environment lookup needs: the installation's "Environment" value `name`, and the
 * installation key's own "KHU" value; 1 with the text in `buffer`, else 0. */
int al_registry_env_value(const char *name, char *buffer, int size);
int al_registry_khu_value(char *buffer, int size);

/* Forgets the cached installation name, root directory and service mode (for tests). */
void al_registry_reset(void);

ZDB_END_DECLS

#endif
