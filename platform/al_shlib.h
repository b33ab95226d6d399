/* Shared-library loading: finds a library by name (or through an environment variable) on the
 * library's own search path, checks that the file is an ELF image for the running process (same
 * class, byte order and machine), loads it with dlopen and looks up its functions.
 *
 * Names: a library name "X" stands for the file "libX.so"; a name that already is a file name of
 * a shared object ("libX.so", "libX.so.72", anything ending in ".so" or holding ".so.") is taken
 * as it is. A name may carry a member after '!' ("X!member"): the member is cut off and only
 * traced. Lists of directories are ':'-separated.
 *
 * Search order for a file name (first readable candidate "<dir>/<file>" of the right image type
 * wins; candidates of another type are skipped):
 *   1. the primary search path (sli_set_search_path);
 *   2. the directory of the program file the process runs (/proc/self/exe); in service mode
 *      (EnableServiceMode) the directory of the module it names, by default this library's file;
 *   3. the library directories: KHU_SHLIB and KHU_LIB_PATH (environment lookup with the
 *      installation's registry), both when set and different, else the one set, else
 *      "<installation root>/shlib";
 *   4. "<directory of the program path>/../shlib" when a program path is known;
 *   5. PATH, preceded by the library directories unless it already begins with them;
 *   6. the extra search path (sli_add_search_dir);
 *   7. the current directory.
 * When no candidate matches, the bare file name is handed to dlopen (the system's own search).
 *
 * Failures are logged under the keyword "shl"; the quiet forms log nothing. Trace output (bit
 * 0x400 of the resource debug_level) follows every step of the search. */
#ifndef PLATFORM_AL_SHLIB_H
#define PLATFORM_AL_SHLIB_H

#include "zdb_export.h"

/* Trace class of the search (resource debug_level). */
#define SLI_TRACE_BIT 0x400
/* Longest library path handled by sli_get_version_function (characters). */
#define SLI_PATH_MAX 1023

ZDB_BEGIN_DECLS

/* A library's version function: the text of one version item (release, build, date ...). */
typedef const char *(*sli_version_function)(int index);

/* Loads a library. With `env_name` set and that environment variable set and not empty, its
 * value is used: a value holding '/' or '\' is a path (searched as a file name first, then
 * handed to dlopen unchanged), any other value a library name. Otherwise `lib_name` is used; a
 * library name holding '/' or '\' is refused without any load attempt. Returns the dlopen
 * handle, or null after logging "Load of shared library failed '%s','%s'; %s\n". */
void *sli_load(const char *env_name, const char *lib_name);
/* The same with all logging suppressed for its duration. */
void *sli_load_quiet(const char *env_name, const char *lib_name);
/* sli_load without an environment variable. */
void *sli_load_by_name(const char *lib_name);

/* Searches `file_name` along the search path and loads the first candidate of the right image
 * type, else hands the bare name to dlopen. `member` (may be null) is only traced. Stores the
 * handle (null when nothing was loaded) in *handle. Returns 0, or -1 when a matching candidate
 * was found and could not be loaded. */
int SearchAndLoad(void **handle, const char *member, const char *file_name);

/* The address of `name` in the library, or null after logging
 * "Load of function symbol failed '%s' (%s)\n". A null handle or name gives null. */
void *sli_get_function(void *handle, const char *name);
/* The same with the message "Load of symbol failed '%s' (%s)\n". */
void *sli_get_symbol(void *handle, const char *name);
/* The same without any logging. */
void *sli_get_symbol_quiet(void *handle, const char *name);

/* The version function of the library at `library_path`: from the file name (after the last
 * '!', '/' or '\'; at most SLI_PATH_MAX characters, else null) a leading "lib" is dropped, a
 * first "6.1" or "6.2" and everything after it are removed, then a final ".so" with any version
 * numbers after it (".so.1.2") or ".dll" (any case), and every '.' becomes '_'; the function
 * "get_<base>_version" is looked up, else "get_version". Nothing is logged. Null when neither
 * exists or an argument is null. */
sli_version_function sli_get_version_function(void *handle, const char *library_path);
/* The name sli_get_version_function looks up first for `library_path` ("get_<base>_version")
 * into `out` of `size` bytes; 1, or 0 when the path is too long or does not fit. */
int sli_version_function_name(const char *library_path, char *out, int size);

/* Unloads a library; null is ignored. */
void sli_unload(void *handle);

/* Replaces the primary search path (null or "" removes it). */
void sli_set_search_path(const char *path);
/* Forgets the primary and extra search paths and that the library directories were announced to
 * PATH, as at load (for tests). */
void sli_reset_search(void);
/* Appends a directory to the extra search path (null or "" is ignored). */
void sli_add_search_dir(const char *directory);
/* Prepends a directory to the process's PATH ("dir:PATH", or "dir" when PATH is empty).
 * 0, or -1 with errno set (EINVAL for a null or empty directory). */
int sli_prepend_path(const char *directory);

/* The ELF machine field (e_machine) of the file, or -1 when it cannot be read or is not a
 * well-formed ELF shared object or executable (see sli_image_matches). */
int sli_image_machine(const char *file_name);
/* 1 when the file is an ELF image of the running process's class, byte order and machine, 0
 * when it is an ELF image of another kind, -1 when it is no ELF image (or cannot be read). */
int sli_image_matches(const char *file_name);
/* The machine field of the running process's own image. */
int sli_current_machine(void);
/* The name of an ELF machine constant ("EM_X86_64" for 62 ...), "BAD_IMAGE_FILE_MACHINE" for a
 * value without a name. */
const char *sli_machine_name(int machine);

ZDB_END_DECLS

#endif
