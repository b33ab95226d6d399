/* The security exchange of a remote driver start: the client authenticates to the login daemon
 * with a security package (platform/al_secpkg.h) instead of a user name and password, then has
 * the daemon run the boot command. Over the daemon's port, with the wire primitives of
 * ipc_login.h:
 *   to the daemon    "DerERIZU", the package name, a block with the first token;
 *   from the daemon  typed blocks until the context is complete: 0 failure (its text), 1 use the
 *                    package it names (the client starts again with that package), 2 a token
 *                    (the client answers with its package name and next token unless complete
 *                    with nothing to send);
 *   to the daemon    the boot command;
 *   from the daemon  a typed block: type 0 with an empty text when the command runs.
 * The exchange gives up after SSPI_MAX_ROUNDS blocks without completion; every receive is
 * bounded by the login time-out when one is set.
 *
 * Single-threaded; a context lives for one login. */
#ifndef DBCLIENT_IPC_SSPI_H
#define DBCLIENT_IPC_SSPI_H

#include <stdint.h>

#include "platform/al_secpkg.h"
#include "zdb_export.h"

#define SSPI_MAGIC "DerERIZU"
#define SSPI_MAX_ROUNDS 64 /* daemon blocks read before the exchange is given up */
#define SSPI_REQUIREMENTS                                                             \
    0x4803u                  /* delegate, mutual authentication, connection, extended \
                              * error */
#define SSPI_BLOCK_FAILURE 0 /* typed blocks from the daemon */
#define SSPI_BLOCK_OTHER_PACKAGE 1
#define SSPI_BLOCK_TOKEN 2

ZDB_BEGIN_DECLS

/* One security context. Freeable (sspi_context_free). */
typedef struct sspi_context {
    int32_t first_step;  /* 1 until the first step has succeeded */
    int32_t server_side; /* 0 for the client */
    char *package;       /* owned */
    char *target;        /* owned; empty for the client */
    secpkg_handle credentials;
    secpkg_handle context;
    int32_t credentials_held;
    int32_t context_held;
    uint32_t max_token;  /* the package's longest token */
    uint32_t attributes; /* what the package granted */
} sspi_context;

/* The packages offered when none is named, in order. */
extern const char *const sspi_packages[3];

/* The text of a package status: the table's text, or "" for a status it does not list. */
const char *sspi_status_text(uint32_t status);

/* Logs in at the login daemon of `host` (the remote-user `port`, see daemon_port) by the security
 * exchange and has it run `command`. The connected socket (close-on-exec), or -1 with `*code` and
 * `text` (256 bytes, always terminated) set: 2 for a security failure (the daemon's text or the
 * package's status text), 7 for a communication failure ("Could not initialize SSPI" is 2;
 * "Initial communication failed", "Server does not respond", "Could not process other security
 * package", "Could not send processed security context", "Unknown reply from server", "Command
 * could not be sent" (two blanks), the daemon's final refusal). */
int sspi_login(const char *command, int *code, const char *host, int port, char *text);

/* Creates a client context for `package`, or (null package) for the first offered package that
 * works, and takes its first step. 1 with the context in `*context`, its first token in `*token`
 * (a new freeable block of the package's maximum token size, al_free) of `*token_length` bytes
 * and `*complete` set; 0 (nothing handed out) with the last failure in `text` (`text_size`). */
int sspi_client_begin(const char *package, sspi_context **context, unsigned char **token,
                      uint32_t *token_length, int *complete, char *text, int text_size);

/* Creates a context record for `package`: looks the package up, records its name and maximum
 * token size and frees the package record. 1 with `*context` set, or 0 after logging. */
int sspi_context_create(const char *package, sspi_context **context, int server_side);

/* One step of a client context: acquires credentials in the first step, passes `input` (none in
 * the first step) to the package and receives the next token into `output` (capacity in
 * `*output_length`, its length on return). Writes "client: <status text>" into `text` (cut to
 * `text_size`). 1 with `*complete` set (unless the package asks for another token), or 0 after
 * logging when the status is a failure, is 0 in the first step, or the completion of the token
 * fails. A server-side context is not served here (0). */
int ProcessSecurityContext(char *text, sspi_context *context, const void *input,
                           uint32_t input_length, void *output, uint32_t *output_length,
                           int *complete, int text_size);

/* Deletes the context and frees the credentials when held, frees the texts and the record, and
 * empties `*context`. A null reference or record is ignored. */
void sspi_context_free(sspi_context **context);

ZDB_END_DECLS

#endif
