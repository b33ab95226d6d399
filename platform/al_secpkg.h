/* Security packages: the layer through which a login authenticates to a peer by exchanging
 * tokens, without a user name or password on the wire.
 *
 * A package is a shared library that the layer loads by name. Which packages this host has is
 * told by the installation's file "<root>/lib/security_packages": one line per package,
 *   <package name> <library name> [settings ...]
 * ('#' starts a comment). The library ("X" is the file libX.so, found by the library loader)
 * exports secpkg_open (secpkg_open_fn), which the layer calls once per package name with the rest
 * of the line as settings; the provider it returns serves every handle of that package until
 * secpkg_forget. A name that no line lists does not exist.
 *
 * Every operation returns a status: 0 (SECPKG_OK), an informational value (0x0009xxxx) or a
 * failure (0x8009xxxx, negative as a signed 32-bit value). Handles are small records owned by the
 * caller; an empty handle (zero-filled) holds nothing.
 *
 * Single-threaded: the table of opened packages is process-wide and unlocked. */
#ifndef PLATFORM_AL_SECPKG_H
#define PLATFORM_AL_SECPKG_H

#include <stdint.h>

#include "zdb_export.h"

typedef uint32_t secpkg_status;

/* Status values. */
#define SECPKG_OK 0x00000000u
#define SECPKG_I_CONTINUE_NEEDED 0x00090312u       /* send the token, wait for the peer's */
#define SECPKG_I_COMPLETE_NEEDED 0x00090313u       /* complete the token, then done */
#define SECPKG_I_COMPLETE_AND_CONTINUE 0x00090314u /* complete the token, send it, wait */
#define SECPKG_E_INSUFFICIENT_MEMORY 0x80090300u
#define SECPKG_E_INVALID_HANDLE 0x80090301u
#define SECPKG_E_UNSUPPORTED_FUNCTION 0x80090302u
#define SECPKG_E_INTERNAL_ERROR 0x80090304u
#define SECPKG_E_PACKAGE_NOT_FOUND 0x80090305u
#define SECPKG_E_INVALID_TOKEN 0x80090308u
#define SECPKG_E_LOGON_DENIED 0x8009030Cu
#define SECPKG_E_NO_CREDENTIALS 0x8009030Eu
#define SECPKG_E_MESSAGE_ALTERED 0x8009030Fu
#define SECPKG_E_OUT_OF_SEQUENCE 0x80090310u
#define SECPKG_E_BUFFER_TOO_SMALL 0x80090321u

/* A failure status (negative as a signed 32-bit value). */
#define SECPKG_FAILED(status) (((status)&0x80000000u) != 0)

/* Credential directions. */
#define SECPKG_CRED_INBOUND 1  /* accepting contexts (the server) */
#define SECPKG_CRED_OUTBOUND 2 /* initiating contexts (the client) */

/* The package's own data representation of tokens; the only one there is. */
#define SECPKG_NATIVE_DREP 16

/* Longest package name, and the file listing the packages below the installation root. */
#define SECPKG_NAME_MAX 63
#define SECPKG_LIST_FILE "lib/security_packages"

ZDB_BEGIN_DECLS

/* What secpkg_query_package tells of a package. Owned by the caller: secpkg_free_info. */
typedef struct secpkg_info {
    char name[SECPKG_NAME_MAX + 1];
    uint32_t max_token; /* the longest token the package produces */
    uint32_t capabilities;
} secpkg_info;

/* A credentials or context handle: the package it belongs to and the package's object. */
typedef struct secpkg_handle {
    const struct secpkg_package *package;
    void *object;
} secpkg_handle;

/* ---- Operations ---- */

/* Looks the package up (loading it on first use) and hands out a new record of its details in
 * `*info`. SECPKG_OK; SECPKG_E_PACKAGE_NOT_FOUND when no line of the list names it or its library
 * cannot be loaded or opened (logged); SECPKG_E_INSUFFICIENT_MEMORY. */
secpkg_status secpkg_query_package(const char *package, secpkg_info **info);
/* Frees a record of secpkg_query_package; null is ignored. */
void secpkg_free_info(secpkg_info *info);

/* Acquires credentials of the calling process for `package` in a direction (SECPKG_CRED_...).
 * On SECPKG_OK `*credentials` holds them until secpkg_free_credentials; otherwise it is empty. */
secpkg_status secpkg_acquire_credentials(const char *package, int direction,
                                         secpkg_handle *credentials);

/* One step of the initiating side. `context` is null in the first step (a new context is then
 * made in `*new_context`), else the context of the earlier steps (`new_context` may be the same
 * handle). `input` (`input_length` bytes) is the peer's last token (none in the first step).
 * `output` receives the next token: `*output_length` holds its capacity on entry and its length on
 * return (0: nothing to send). `target` may be null. `data_rep` must be SECPKG_NATIVE_DREP.
 * `*attributes` (may be null) receives the attributes the context has. SECPKG_OK when the context
 * is complete; SECPKG_I_CONTINUE_NEEDED, SECPKG_I_COMPLETE_NEEDED, SECPKG_I_COMPLETE_AND_CONTINUE;
 * or a failure, after which a context made in this step does not exist. */
secpkg_status secpkg_init_context(secpkg_handle *credentials, secpkg_handle *context,
                                  const char *target, uint32_t requirements, uint32_t data_rep,
                                  const void *input, uint32_t input_length,
                                  secpkg_handle *new_context, void *output, uint32_t *output_length,
                                  uint32_t *attributes);

/* One step of the accepting side, as secpkg_init_context (the input is required). */
secpkg_status secpkg_accept_context(secpkg_handle *credentials, secpkg_handle *context,
                                    const void *input, uint32_t input_length, uint32_t requirements,
                                    uint32_t data_rep, secpkg_handle *new_context, void *output,
                                    uint32_t *output_length, uint32_t *attributes);

/* Completes a token that a step returned with SECPKG_I_COMPLETE_NEEDED or
 * SECPKG_I_COMPLETE_AND_CONTINUE, in place. SECPKG_OK or a failure. */
secpkg_status secpkg_complete_token(secpkg_handle *context, void *token, uint32_t length);

/* Deletes a context and empties the handle. SECPKG_OK, or SECPKG_E_INVALID_HANDLE for an empty
 * one. */
secpkg_status secpkg_delete_context(secpkg_handle *context);
/* Frees credentials and empties the handle. SECPKG_OK, or SECPKG_E_INVALID_HANDLE. */
secpkg_status secpkg_free_credentials(secpkg_handle *credentials);

/* Closes every opened package and unloads its library; handles still held become invalid. For
 * tests that change the list. */
void secpkg_forget(void);

/* ---- The package side ---- */

#define SECPKG_PROVIDER_VERSION 1

/* What a package library provides for one package name. Every call gets the provider's `state`.
 * Objects (credentials, contexts) are the package's own. A step with `*context` null makes a new
 * context there; a step that fails leaves a context it made deleted and `*context` as it was. */
typedef struct secpkg_provider {
    int32_t version; /* SECPKG_PROVIDER_VERSION */
    uint32_t max_token;
    uint32_t capabilities;
    void *state;
    secpkg_status (*acquire)(void *state, int direction, void **credentials);
    secpkg_status (*initialize)(void *state, void *credentials, void **context, const char *target,
                                uint32_t requirements, const void *input, uint32_t input_length,
                                void *output, uint32_t *output_length, uint32_t *attributes);
    secpkg_status (*accept)(void *state, void *credentials, void **context, const void *input,
                            uint32_t input_length, uint32_t requirements, void *output,
                            uint32_t *output_length, uint32_t *attributes);
    secpkg_status (*complete)(void *state, void *context, void *token, uint32_t length);
    void (*delete_context)(void *state, void *context);
    void (*free_credentials)(void *state, void *credentials);
    void (*close)(void *state); /* the provider is not used any more */
} secpkg_provider;

/* The entry point of a package library, exported as SECPKG_OPEN_SYMBOL: opens the package `name`
 * with the `settings` text of its line (may be empty) for the installation at `root`. The
 * provider (owned by the library until its close), or null with a reason in `error` (`error_size`
 * bytes). */
typedef const secpkg_provider *(*secpkg_open_fn)(const char *name, const char *settings,
                                                 const char *root, char *error, int error_size);
#define SECPKG_OPEN_SYMBOL "secpkg_open"

ZDB_END_DECLS

#endif
