/* Security attributes of the named objects the library creates. Objects made with the
 * attributes of WinSecurityAllowAll carry a descriptor with a null access list: every user of
 * the host may open them, so services and user sessions share them. Here that means the
 * permission bits 0666 on the POSIX object, whatever the process's umask. */
#ifndef PLATFORM_AL_WINSEC_H
#define PLATFORM_AL_WINSEC_H

#include <stdint.h>
#include "zdb_export.h"

/* Permission bits of an object with a null access list, and of one without attributes. */
#define AL_SECURITY_MODE_ALL 0666
#define AL_SECURITY_MODE_OWNER 0600

ZDB_BEGIN_DECLS

/* A security descriptor: initialised (revision 1) with an access list or none. */
typedef struct al_security_descriptor {
    uint32_t revision;     /* 0 before initialisation, then 1 */
    uint32_t dacl_present; /* 1 once an access list is set (a null list included) */
    const void *dacl;      /* the access list; null: access for everyone */
} al_security_descriptor;

/* The attributes handed to the creation of a named object. */
typedef struct al_security_attributes {
    uint32_t length;                    /* sizeof(al_security_attributes) */
    al_security_descriptor *descriptor; /* the caller's descriptor; not owned */
    int32_t inherit_handle;             /* 1: children inherit the handle */
} al_security_attributes;

/* Initialises `descriptor` with a null access list and fills `attributes` (its length, the
 * descriptor, not inheritable). Both records belong to the caller and must outlive the objects
 * created with them. 1; 0 when either is null, after logging "InitializeSecurityDescriptor
 * failed: error 22" under the file "al_winsec" and the keyword "ipc" (errno EINVAL). */
int WinSecurityAllowAll(al_security_attributes *attributes, al_security_descriptor *descriptor);

/* The permission bits for an object created with `attributes`: AL_SECURITY_MODE_ALL when they
 * hold an initialised descriptor with a null access list, else AL_SECURITY_MODE_OWNER (also for
 * null attributes). */
unsigned al_security_mode(const al_security_attributes *attributes);

ZDB_END_DECLS

#endif
