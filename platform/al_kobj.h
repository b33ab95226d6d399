/* Names of host-wide kernel objects. The system names its shared objects the Windows way
 * ("Global\NAME"); here they are POSIX shared-memory objects and named semaphores, whose names
 * are one path component after a '/'. The rule is shared by the library and the programs and
 * libraries of the system that meet it in these objects, so it depends on nothing else.
 *
 * The POSIX name is "/" + [namespace + "."] + the object name with every '\' and '/' turned into
 * '.': "Global\VORN_PERFORMANCE_DATA" becomes "/Global.VORN_PERFORMANCE_DATA". The namespace is
 * the environment variable KHU_OBJECT_NAMESPACE when it is set and not empty; it keeps the
 * objects of one group of processes (a test, a second system on one host) apart from the host's
 * own. */
#ifndef PLATFORM_AL_KOBJ_H
#define PLATFORM_AL_KOBJ_H

#include "zdb_export.h"

/* The environment variable that selects the namespace of host-wide objects. */
#define AL_KOBJ_NAMESPACE_ENV "KHU_OBJECT_NAMESPACE"
/* Longest POSIX object name produced (without the terminator; the leading '/' included). */
#define AL_KOBJ_NAME_MAX 250

ZDB_BEGIN_DECLS

/* Writes the POSIX name of the object `name` into `out` of `size` bytes. Returns 1, or 0 (and
 * `out` empty when it has room) when `name` is null or empty, the namespace holds a '/', or the
 * result is longer than AL_KOBJ_NAME_MAX or does not fit `size`. */
int al_kobj_posix_name(const char *name, char *out, int size);

ZDB_END_DECLS

#endif
