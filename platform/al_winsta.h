/* Window station, desktop and message windows.
 *
 * Processes of one host talk to each other through small message endpoints named after their
 * process ids ("VornWnd%d"): each process may create one, with a callback that receives every
 * message, and any process may send a message to another by its process id and wait for the
 * callback's result. An endpoint is a Unix-domain datagram socket "VornWnd<pid>" in the folder
 * "msgwin" of the installation's temporary folder, a folder of mode 0700 (only processes of the
 * installation's user can reach it); a socket left by a process that ended is replaced by the
 * next process of its id. The sender a callback is told is the process the kernel names for the
 * datagram, never what the datagram says. The process that owns an endpoint serves it
 * from its own loop: al_msgwin_fd gives the descriptor to wait on, al_msgwin_dispatch handles
 * what has arrived. A sender handles the messages that reach its own endpoint while it waits, so
 * two processes may send to each other at once.
 *
 * The private window station "VornWinstation" with its desktop "VornDesktop" has no counterpart
 * here: the station and desktop calls succeed and only keep the state the callers ask about
 * (which station the process is on, and the names of the station and desktop). */
#ifndef PLATFORM_AL_WINSTA_H
#define PLATFORM_AL_WINSTA_H

#include <stdint.h>
#include "zdb_export.h"

/* Station states. */
#define AL_WINSTA_PRIVATE 1     /* on "VornWinstation" */
#define AL_WINSTA_INTERACTIVE 2 /* on "WinSta0" */
#define AL_WINSTA_OTHER 3       /* on another station */

/* Size of the station and desktop name buffers. */
#define AL_WINSTA_NAME_SIZE 64
/* Most bytes of data one message carries. */
#define AL_MSGWIN_MAX_DATA 65536

ZDB_BEGIN_DECLS

/* Receives one message: the sender's process id, the code, the data (a copy that lives until
 * the callback returns; null when the length is 0) and its length. Its result is what the
 * sender's SendMessageToPid returns. */
typedef int (*al_msgwin_callback)(int sender_pid, uint32_t code, void *data, uint32_t length);

/* A message window of this process. */
typedef struct al_msgwin al_msgwin;

/* Makes sure the private station and its desktop exist. 1. */
int CreateVornWinStation(void);

/* Moves the process to the private station (1) or back to its home station (2, 3). On the first
 * call the process's current station becomes its home one. Returns the state before the call, or
 * 0 for a target outside 1-3. */
int SwitchWinStation(int target);

/* Copies the names of the process's station and desktop into two buffers of
 * AL_WINSTA_NAME_SIZE bytes. 1, or 0 when a buffer is null. */
int GetWinStationNames(char *station, char *desktop);

/* Creates this process's message window "VornWnd<pid>" with `callback` (may be null: every
 * message is then answered with 0). Returns the window; the existing one (its callback
 * unchanged) when there is one; null when the resource no_ipc_msg_window switches message
 * windows off, or after logging under the keyword "wutil" when the endpoint cannot be made. */
al_msgwin *CreateMessageWindow(al_msgwin_callback callback);

/* Sends code and data (`length` bytes at `data`; at most AL_MSGWIN_MAX_DATA) to the message
 * window of process `pid` and waits until its callback has handled them. Runs on the private
 * station and goes back to the previous one afterwards. Returns the callback's result, or -1:
 * logged under the keyword "wutil" with "SendMessageToPid disabled by resource
 * 'no_ipc_msg_window:1'\n" when message windows are switched off, "FindWindow() for process %d
 * failed\n" when the process has no window, and with a message of its own when the data is too
 * long or null with a length, or the process ends before it answers. */
int SendMessageToPid(int pid, uint32_t code, uint32_t length, const void *data);

/* The descriptor of this process's message window to wait on for input, or -1 without one. */
int al_msgwin_fd(void);

/* Waits at most `timeout_ms` milliseconds (-1: without limit, 0: not at all) for messages to
 * this process's window and hands every one that has arrived to the callback. Returns the number
 * handled, or -1 without a window. */
int al_msgwin_dispatch(int timeout_ms);

/* Closes this process's message window (senders then no longer find it). */
void al_msgwin_destroy(void);

/* Forgets the station state and closes the message window, as at start (for tests). */
void al_winsta_reset(void);

ZDB_END_DECLS

#endif
