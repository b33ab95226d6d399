/* The input multiplexer: the one place where a process of the library waits for input.
 *
 * Callers register the inputs they read: streams (their socket is watched, and bytes already
 * buffered in the stream or its connection count as input at once) and raw sockets, each with a
 * callback. A wait fills the descriptor sets of the select loop afresh with the registered
 * sockets, waits with al_select, and calls the callback of every input found ready. The timers of
 * the select loop run from the same wait: it is cut short at the first timer's expiry, and the
 * expired timers are handled after it.
 *
 * A host program that watches sockets of its own may supply the set record for each wait (with
 * its own sockets registered) and is handed the record after a wait that found sockets ready;
 * the multiplexer's sockets are taken out of the record again before that.
 *
 * Event objects of other platforms are descriptors here (eventfd, pipes) and are registered as
 * raw sockets. At most AL_SOCKET_SET_SIZE inputs are registered at a time. Single-threaded: the
 * registrations are plain process-wide globals. */
#ifndef DBCLIENT_IPC_INPUT_H
#define DBCLIENT_IPC_INPUT_H

#include <stdint.h>

#include "platform/al_select.h"
#include "platform/al_stream.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Called when an input has data: the registered stream (null for a raw socket), the socket, and
 * the argument given at registration. The callback may register and unregister inputs. */
typedef void (*ipc_input_fn)(al_stream *stream, int fd, void *argument);

/* The host's part of a wait: `record` gives the set record to wait with (null: the process-wide
 * one, cleared for the wait); `ready` receives it after a wait that found sockets ready. */
typedef al_select_sets *(*ipc_host_record_fn)(void);
typedef void (*ipc_host_ready_fn)(al_select_sets *record);

/* Registers a stream (watched through its socket, sfileno) or a raw socket with its callback;
 * registering one again replaces its callback and argument. 0, or -1 with errno: EINVAL for a
 * null stream or callback or a negative socket, ENOSPC when AL_SOCKET_SET_SIZE inputs are
 * registered already. */
int ipc_input_add_stream(al_stream *stream, ipc_input_fn callback, void *argument);
int ipc_input_add_socket(int fd, ipc_input_fn callback, void *argument);
/* Unregisters a stream or raw socket; 0, or -1 when it was not registered. A stream must be
 * unregistered before it is closed. */
int ipc_input_remove_stream(al_stream *stream);
int ipc_input_remove_socket(int fd);
/* Unregisters every input and the host functions. */
void ipc_input_reset(void);

/* Sets the host functions (either may be null). */
void ipc_input_set_host(ipc_host_record_fn record, ipc_host_ready_fn ready);

/* Whether a stream has input: bytes buffered in the stream or in its connection count at once;
 * otherwise its socket in the ready read set of the last wait counts, and is taken out of that
 * set (al_select_clear_ready) so that the input is reported once. */
int ipc_input_ready(al_stream *stream);

/* The time-out a wait uses in place of `timeout_us` (microseconds, -1 for no limit): when timers
 * are pending, the time until the first timer expires (0 when it is overdue) if that is shorter
 * or there is no limit; else `timeout_us` unchanged. */
int64_t ipc_wait_timeout(int64_t timeout_us);

/* One wait of the multiplexer (time-out in microseconds, -1 for no limit). The callbacks of
 * registered streams that already hold buffered input are called first, and their number is
 * returned when there are any. Otherwise the time-out is cut to the first timer (ipc_wait_timeout),
 * IpcDispatchInput waits and calls the ready inputs' callbacks, and the expired timers are
 * handled when timers are pending. Returns IpcDispatchInput's result. */
int IpcWaitInput(int64_t timeout_us);

/* Fills the set record afresh (the host's, or the process-wide one cleared) with the socket of
 * every registered input, waits with al_select, and then calls the callback of every input whose
 * socket is ready for reading. A failure other than an interrupted wait is logged under the
 * keyword "IPC" as "al_select() failed: error %d". Returns al_select's result: the number of
 * ready sockets, 0 on time-out, -1 with errno set. */
int IpcDispatchInput(int64_t timeout_us);

ZDB_END_DECLS

#endif
