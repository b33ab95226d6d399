/* Socket connections of the driver connection layer: the socket start of a driver on this host
 * (the driver connects back to a loopback port on which the client listens) and on a remote host
 * (a login method runs the boot program there on a socket, and a short handshake tells it which
 * driver to start), and the TCP operations beneath them: listening, accepting, connecting with
 * retries and a time-out, socket options and the cached look-up of service names.
 *
 * Service names are looked up in the installation's services file "<root>/lib/services" (the
 * syntax of services(5)) before the system's.
 *
 * Socket errors are errno values; the logged "error %d" texts carry them.
 *
 * Single-threaded: the service cache, the login methods, the test hooks and the once-per-process
 * recording of the local host name are process-wide and unlocked. */
#ifndef DBCLIENT_IPC_SOCKET_H
#define DBCLIENT_IPC_SOCKET_H

#include <netinet/in.h>
#include <stdint.h>

#include "dbclient/ipc_conn.h"
#include "zdb_export.h"

struct servent;

/* Options of sock_connect and sock_set_options. */
#define SOCK_OPT_CONNECT 0x1    /* set by callers that connect */
#define SOCK_OPT_RETRY 0x2      /* sock_connect: retry a refused connect, once a second, 11 times */
#define SOCK_OPT_LINGER 0x4     /* linger on close for 5 seconds */
#define SOCK_OPT_NODELAY 0x8    /* no send delay */
#define SOCK_OPT_BLOCKING 0x10  /* make the socket blocking */
#define SOCK_OPT_NONBLOCK 0x20  /* make it non-blocking; wins over SOCK_OPT_BLOCKING */
#define SOCK_OPT_KEEPALIVE 0x80 /* keep-alive */

#define SOCK_CONNECT_RETRIES 11 /* further connects after a refusal with SOCK_OPT_RETRY */
#define SOCK_LINGER_SECONDS 5
#define SOCK_SERVICE_CACHE 64   /* service names remembered */
#define SOCK_HOST_SIZE 256      /* the host name buffer of ListenUnique */
#define IPC_BOOT_TEXT_SIZE 256  /* the longest handshake text read, with its NUL */
#define IPC_LOGIN_TEXT_SIZE 256 /* the error text buffer of a login method */

/* Login methods of a remote start (the method field of the remote-user file). */
#define IPC_LOGIN_REXEC 0
#define IPC_LOGIN_DAEMON 1
#define IPC_LOGIN_SSPI 2

ZDB_BEGIN_DECLS

/* ---- The socket start ---- */

/* The socket start of `entry` (IPC_SOCKET set; IPC_REGISTRY for a driver on this host, IPC_REMOTE
 * for one on entry->host), called by ipc_start_driver. `mode` is 1, the only mode there is. The
 * `argc` texts of `argv` follow the fixed driver arguments. On success streams[0] is the input and
 * streams[1] the output stream of the new connection and the result is 0; otherwise -1 after
 * logging, with the sockets closed and a started local driver ended and collected.
 *
 * A local start listens on a loopback port, starts the entry's program in a new session and waits
 * until it connects or ends, or until the start time-out passes (ipc_start_wait_seconds). A
 * remote start logs in by the entry's login method and runs the boot handshake, whose answers
 * are waited for as any read on a connection (ipc_conn.h, Bounded waits: an answer that does not
 * come fails the start); a connection lost during the handshake ends the process
 * (ipc_boot_failed). A start
 * that fails after logging in closes the login socket. The entry's password may be changed (the
 * host may be replaced by its official short name). */
int ls_attach(ipc_entry *entry, int mode, int argc, char **argv, al_stream **streams);

/* The lost-connection routine of the boot handshake. `argument` is the start's login data: logs
 * what arrived of a text being read (when anything did) and "boot failed of user ..." under
 * "ipc", runs the exit handlers and ends the process with exit code 1. Does not return. */
void ipc_boot_failed(al_stream *input, void *argument);

/* Records the local host name (ipc_control operation 128 on `input`), once per process. */
void ipc_note_local_host(al_stream *input);

/* ---- Login methods ---- */

/* Remote execution: connects to `host` (a buffer of IPC_NAME_SIZE bytes, which may be replaced by
 * the host's official short name) on `port` (network byte order) and runs `command` for `user`;
 * the connected socket, or -1 after logging. */
typedef int (*ipc_rexec_fn)(int port, char *host, const char *user, const char *password,
                            const char *command);
/* The login daemon: the connected socket running `command`, or -1 with `*code` and `text` (of
 * IPC_LOGIN_TEXT_SIZE bytes) set. */
typedef int (*ipc_daemon_login_fn)(const char *user, const char *password, const char *host,
                                   int port, const char *command, int *code, char *text);
/* The security exchange: as ipc_daemon_login_fn, logged in as the calling user. */
typedef int (*ipc_sspi_login_fn)(const char *command, int *code, const char *host, int port,
                                 char *text);

typedef struct ipc_login_methods {
    ipc_rexec_fn rexec;
    ipc_daemon_login_fn daemon;
    ipc_sspi_login_fn sspi;
} ipc_login_methods;

/* Installs the login methods of remote starts (a null field or a null `methods` restores the
 * built-in one). The built-in methods are ipc_rexec, login_daemon_start (ipc_login.h) and
 * sspi_login (ipc_sspi.h). */
void ipc_set_login_methods(const ipc_login_methods *methods);

/* ---- TCP operations ---- */

/* A TCP socket listening on the loopback address at a port the system chose (backlog 1,
 * close-on-exec); `host` (SOCK_HOST_SIZE bytes) receives the local host name (empty when unknown)
 * and `port` the port. The socket, or -1 after logging the failing step with its error. */
int ListenUnique(char *host, int *port);

/* Accepts one connection on `listen_fd` (close-on-exec, blocking). A peer that belongs to another
 * user of this host, whose owner cannot be told, or that is closed already (the kernel lists a
 * closed socket as root's) is closed and logged; the result is then -1
 * with errno EACCES, and the caller may accept again. On a non-blocking listener with nothing to
 * accept: -1 with errno EAGAIN, unlogged. The socket, or -1 after logging. */
int SockAccept(int listen_fd);

/* The user id owning the TCP socket at the far end of the loopback connection `fd`, or -1 with
 * errno (ENOENT when it cannot be found or is no longer connected, as after its owner closed it;
 * EAFNOSUPPORT for other than IPv4 connections). */
int sock_peer_uid(int fd);

/* Connects to `host` (a buffer of IPC_NAME_SIZE bytes) on `port` (host byte order; a negative
 * port is used as its absolute value, 0 fails with "Unknown service \"<NULL>\" and port not
 * specified"). A dotted address is used as it stands; another name is resolved and replaced by
 * its official name cut at the first '.' (when that fits the buffer). Retries a refused connect
 * (SOCK_OPT_RETRY). The connected socket (close-on-exec), or -1 after logging. */
int sock_connect_host(int port, char *host);

/* Connects `fd` to `address`. With a time-out (`timeout_s` >= 0) the socket is non-blocking while
 * connecting and made blocking again afterwards unless `options` hold SOCK_OPT_NONBLOCK; a
 * connect that has not completed within the time-out sets `*timed_out` (when given) and fails.
 * SOCK_OPT_RETRY retries a connect refused at once, after a wait of a second each time, at most
 * SOCK_CONNECT_RETRIES times. On success the options are applied (sock_set_options). 0, or -1
 * with errno. */
int sock_connect(int fd, const struct sockaddr_in *address, int options, int timeout_s,
                 int *timed_out);

/* Applies the option bits in the order blocking/non-blocking, linger, no delay, keep-alive.
 * 0, or -1 after logging (a failing no-delay is not logged). */
int sock_set_options(int options, int fd);

/* The TCP service entry of `name` (port in network byte order), or null when the name is
 * unknown. The first 64 names asked for are remembered with their answer (also an unknown one);
 * further names are looked up each time. The entry belongs to the cache or to the resolver and
 * stays valid until the next look-up. */
struct servent *sock_service_lookup(const char *name);

/* ---- Hooks for tests ---- */

/* Waits before the `attempt`th retry of a refused connect (1 to SOCK_CONNECT_RETRIES). */
typedef void (*sock_retry_wait_fn)(int attempt);
/* Installs the wait (null: one second); returns the one installed before. */
sock_retry_wait_fn sock_set_retry_wait(sock_retry_wait_fn wait);

/* Looks up a service name for a protocol; the entry or null. */
typedef struct servent *(*sock_service_resolver_fn)(const char *name, const char *protocol);
/* Installs the resolver behind the service cache (null: sock_service_resolve); returns the one
 * installed before. */
sock_service_resolver_fn sock_set_service_resolver(sock_service_resolver_fn resolver);
/* The built-in resolver: the installation's services file, then the system's services. The entry
 * stays valid until the next call. */
struct servent *sock_service_resolve(const char *name, const char *protocol);
/* Forgets the remembered service names. */
void sock_service_forget(void);

ZDB_END_DECLS

#endif
