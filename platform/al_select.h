/* The descriptor sets of the select loop and the one wait on them.
 *
 * The input multiplexer registers the sockets it reads (and those whose exceptional conditions it
 * watches) in a set record, asks al_select to wait on them with a time-out, and afterwards finds
 * the ready ones in the record's ready sets. Each set holds at most AL_SOCKET_SET_SIZE sockets; a
 * registration beyond that is ignored. Any descriptor that poll(2) accepts may be registered (the
 * wait is a poll, so there is no upper bound on the descriptor's value).
 *
 * All calls work on the current set record: the process-wide one, or a record a caller has made
 * current with al_select_use_sets. Single-threaded: the records are plain globals. */
#ifndef PLATFORM_AL_SELECT_H
#define PLATFORM_AL_SELECT_H

#include <stdint.h>

#include "zdb_export.h"

/* Most sockets in one set. */
#define AL_SOCKET_SET_SIZE 64

ZDB_BEGIN_DECLS

/* A set of sockets: `count` entries in the order they were added, no duplicates. */
typedef struct al_socket_set {
    uint32_t count;
    int32_t fd[AL_SOCKET_SET_SIZE];
} al_socket_set;

/* One set record. */
typedef struct al_select_sets {
    al_socket_set ready_read;        /* readable after the last al_select */
    al_socket_set registered_read;   /* watched for reading */
    al_socket_set ready_except;      /* with an exceptional condition after the last al_select */
    al_socket_set registered_except; /* watched for exceptional conditions */
    int32_t read_limit;              /* highest registered read socket + 1; 0 when none */
    int32_t except_limit;            /* highest registered exception socket + 1; 0 when none */
} al_select_sets;

/* Makes `record` the current set record (null: the process-wide one); returns the previous
 * current record. The caller keeps ownership of its record and must restore the previous one
 * before the record goes away. */
al_select_sets *al_select_use_sets(al_select_sets *record);
/* The current set record. */
al_select_sets *al_select_current_sets(void);

/* Clears every set and both limits of the current record. */
void al_select_reset(void);

/* Registers a socket for reading and raises the read limit when needed. 0 when it is registered
 * (also when it already was); -1 with EINVAL for a negative descriptor, -1 with ENOSPC when the
 * set is full (the registration is ignored). */
int al_select_add_fd(int fd);
/* Unregisters a socket for reading, closing the gap in the set, and recomputes the read limit
 * from the sockets still registered. 0, or -1 when it was not registered. */
int al_select_remove_fd(int fd);
/* The same for the exceptional-condition set and its limit. */
int al_select_add_except_fd(int fd);
int al_select_remove_except_fd(int fd);

/* Takes a socket out of the ready read set (once its input has been consumed). */
void al_select_clear_ready(int fd);
/* Whether a socket is in the ready read set / the ready exception set. */
int al_select_is_ready(int fd);
int al_select_is_except_ready(int fd);
/* Adds a socket to the ready exception set (0, or -1 as al_select_add_fd), and clears that set. */
int al_select_add_ready_except(int fd);
void al_select_clear_ready_except(void);

/* Operations on a caller's socket set: empty it; add a socket (0, or -1 as al_select_add_fd);
 * remove one (0, or -1 when it was not there); whether it holds a socket. */
void al_socket_set_clear(al_socket_set *set);
int al_socket_set_add(al_socket_set *set, int fd);
int al_socket_set_remove(al_socket_set *set, int fd);
int al_socket_set_has(const al_socket_set *set, int fd);

/* Waits until a registered socket is readable or has an exceptional condition, or the time-out
 * (microseconds; -1 no limit, 0 only looks) has passed. The registered read set is copied into the
 * ready read set and, when exception sockets are registered, the registered exception set into the
 * ready exception set; afterwards the ready sets hold only the sockets found ready (a socket at
 * end of input or with an error counts as readable). Returns the number of entries in both ready
 * sets, 0 on time-out, or -1 with errno set and both ready sets empty: EINTR when a signal ended
 * the wait (not logged), EINVAL for a time-out below -1, EBADF when a watched descriptor is not
 * open; other failures than EINTR are logged under the keyword "al_select" as "The select() call
 * returned with error. The error number is: %d". */
int al_select(int64_t timeout_us);

ZDB_END_DECLS

#endif
