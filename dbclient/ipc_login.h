/* Logins of a remote driver start that leave a socket running the boot program on the remote
 * host: remote execution (the BSD remote-execution protocol) and the system's login daemon (a
 * small binary protocol of big-endian 16-bit integers and NUL-terminated texts), with the wire
 * primitives that the daemon's security exchange (ipc_sspi.h) shares.
 *
 * Every receive and send of a login is bounded by the login time-out when one is set
 * (ipc_login_timeout), else by the connection-level bound (ipc_reply_wait_seconds): a peer that
 * stays silent past it fails the login like one that closed the connection.
 *
 * Nothing is received past the last byte of the peer's final reply: after a login the socket's
 * byte stream belongs to the boot program whole.
 *
 * Single-threaded; a login connection is local to one login. */
#ifndef DBCLIENT_IPC_LOGIN_H
#define DBCLIENT_IPC_LOGIN_H

#include <stdint.h>

#include "zdb_export.h"

#define LOGIN_BUFFER_SIZE 512 /* the receive buffer of a login connection */
#define LOGIN_TEXT_SIZE 256   /* error and response texts, with their NUL */
#define LOGIN_CRYPT_SIZE 2048 /* an enciphered user name or password, with its NUL */
#define LOGIN_REQUEST_MAGIC "RudARerer"
#define LOGIN_PROTOCOL_VERSION 1
#define LOGIN_CRYPT_METHOD 1 /* the method this client sends */
#define LOGIN_ACTION_RUN 1   /* run the command */
#define LOGIN_DAEMON_SERVICE "RudaRerer"
#define LOGIN_DAEMON_DEFAULT_PORT 7150
#define LOGIN_KIND_DAEMON 2 /* daemon_port kinds */
#define LOGIN_KIND_SSPI 3
#define LOGIN_PORT_LIBRARY "librexeccfg.so" /* in the installation's bin directory */
#define LOGIN_PORT_FUNCTION "GetDaemonPortFromRegistry"

ZDB_BEGIN_DECLS

/* One login's connection: the socket and the bytes received and not yet consumed. Lives on the
 * caller's stack; a zero-filled record with its socket set (or login_conn_init) is ready. */
typedef struct login_conn {
    int32_t socket;
    unsigned char buffer[LOGIN_BUFFER_SIZE];
    unsigned char *read_pos; /* next unconsumed byte (null: the buffer's start) */
    int32_t buffered;        /* unconsumed bytes from read_pos on */
    int32_t timeout_s;       /* the seconds the login may wait in all; 0 none */
    int64_t deadline_ms;     /* monotonic milliseconds at which waiting ends; 0 none */
} login_conn;

/* The login time-out in seconds: the database resource "ipc_login_timeout" when a resource table
 * holds it, else the environment variable IPC_LOGIN_TIMEOUT; 0 (none) when neither is a number
 * above 0. At most one day. */
int ipc_login_timeout(void);

/* Zero-fills `c` for `socket` with a deadline `timeout_s` seconds from now (0 or below: the
 * connection-level bound, ipc_reply_wait_seconds). */
void login_conn_init(login_conn *c, int socket, int timeout_s);

/* ---- Wire primitives: 0, or -1 after logging ---- */

/* Sends `length` bytes whole. A failing send logs "send() failed, %s (%d)" under "RudaRerer" with
 * the time-out ("no timeout" when none) and the error. */
int login_send(login_conn *c, const void *bytes, int length);
/* Receives at most min(`wanted`, free buffer) bytes in one receive after the unconsumed ones
 * (moving those to the buffer's start when the room behind them is short). A receive of nothing
 * (peer gone), an error or the deadline logs "Failed to recieve data, %s (error=%d)" under
 * "RecvBytes", empties the buffer and fails. `wanted` of 0 or less receives nothing. */
int RecvBytes(login_conn *c, int wanted);
/* Sends a 16-bit value, high byte first. */
int login_put_short(login_conn *c, int value);
/* Reads a signed 16-bit big-endian value, however its bytes arrive. */
int login_get_short(login_conn *c, int *value);
/* Sends a text and its NUL. */
int login_put_string(login_conn *c, const char *text);
/* Reads a text up to and including its NUL into `buffer` of `capacity` bytes; fails (the buffer
 * empty) when the text and its NUL do not fit. Receives nothing past the NUL. */
int login_get_string(login_conn *c, char *buffer, int capacity);
/* Reads exactly `count` bytes into `buffer`. */
int login_get_bytes(login_conn *c, int count, void *buffer);
/* Reads and drops exactly `count` bytes. */
int login_skip(login_conn *c, int count);
/* Sends a block: a 16-bit length (0 to 65535, else it fails unsent) and the bytes. */
int login_put_block(login_conn *c, int length, const void *bytes);
/* Reads a typed block: a signed 16-bit type, a 16-bit length (0 to 65535) and that many bytes
 * into a new freeable block (al_free) of length + 1 bytes whose last byte is a NUL. On failure
 * `*block` is null. */
int login_get_block(login_conn *c, int *type, int *length, unsigned char **block);

/* Enciphers `text` by a crypt method of the login protocol into `out` of `size` bytes: 1
 * vorn_encrypt, 2 every byte plus one, 3 the hex-text encryption under the login key. 0, or -1
 * (out empty when it has room) for an unknown method, a text the method cannot take or an output
 * that does not fit. */
int login_encipher(int method, const char *text, char *out, int size);

/* ---- The login daemon ---- */

/* Sends the login request: "RudARerer", version 1, the length of what follows, crypt method 1,
 * user and password enciphered by it, `action`, `command` and the release text. A request whose
 * length would pass 65535 is not sent. 0, or -1 after logging ("Encryption failure" under
 * "RudaRerer" when a text cannot be enciphered). */
int login_send_request(const char *user, const char *password, login_conn *c, int action,
                       const char *command);
/* Reads the response: version, length, code and message (into `message` of `capacity` bytes).
 * A version other than 1 logs "Protocol mismatch (client: %d, daemon %d)" under "RudaRerer",
 * skips `length` bytes and fails. 0 with `*code` set, or -1. */
int login_read_response(login_conn *c, int *code, char *message, int capacity);

/* The port of the login daemon for a remote-user `port` and a kind (LOGIN_KIND_...): the port
 * when above 0; else the answer above 0 of GetDaemonPortFromRegistry in the installation's
 * bin/librexeccfg.so; else the TCP service "RudaRerer"; else 7150. */
int daemon_port(int port, int kind);

/* Logs in at the login daemon of `host` (the remote-user `port`, see daemon_port) as `user` and
 * has it run `command` on the connection. The connected socket (close-on-exec), or -1 with
 * `*code` and `text` (LOGIN_TEXT_SIZE bytes, always terminated) set: 7 and "Could not setup
 * socket connection to port: %d", "Could not send request block" or "Could not recv response
 * block" for the client's own failures, else the daemon's code and message. */
int login_daemon_start(const char *user, const char *password, const char *host, int port,
                       const char *command, int *code, char *text);

/* ---- Remote execution ---- */

/* Runs `command` as `user` on `host` (a buffer of IPC_NAME_SIZE bytes, which may be replaced by
 * the host's official short name) through the remote-execution service on `port` (network byte
 * order). The connected socket on which the command runs, or -1 after logging under "VornRexec";
 * a refusal of the service is logged with its text as it arrived. */
int ipc_rexec(int port, char *host, const char *user, const char *password, const char *command);

ZDB_END_DECLS

#endif
