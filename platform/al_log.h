/* The logger of the plain-function subsystems. */
#ifndef PLATFORM_AL_LOG_H
#define PLATFORM_AL_LOG_H

#include "zdb_export.h"
#include "zdb_log.h"

/* Flag bits of a message: the destinations LOG_TO_FILE, LOG_TO_STDERR and LOG_TO_STDOUT
 * (zdb_log.h), and these. */
#define LOG_TO_SECOND 0x08 /* second log file (never open) */
#define LOG_FLUSH 0x10     /* flush the log file after each write */
#define LOG_ERRNO 0x20     /* append errno and its text on stderr/stdout */
#define LOG_HOOK 0x40      /* call the log hook */
#define LOG_WARNING 0x80   /* the block is a warning */
#define LOG_INFO 0x100     /* the block is information; otherwise an error */

/* The flag bits that describe a message rather than choose a destination. */
#define LOG_KIND_BITS 0x1e0

/* Size of the message buffer: a longer message is cut and ends with LOG_TRUNCATION_MARK. */
#define LOG_MESSAGE_MAX 16384
#define LOG_TRUNCATION_MARK "...[truncated]"

ZDB_BEGIN_DECLS

/* Fills a buffer of `size` bytes with extra details for an error block (may leave it empty). */
typedef void (*al_log_extra_fn)(char *buffer, int size);
/* Called before and after every message. */
typedef void (*al_log_notify_fn)(void);
/* Receives trace text from al_debug. */
typedef void (*al_debug_fn)(const char *text);

/* Writes one message from `source`:`line` under `keyword` to the destinations the flags select
 * (ANDed with the process mask; flags without destination bits use the whole mask). The format is
 * printf's; a '%' inside a 4-byte TSS character is text, not a conversion. A message longer than
 * the buffer is cut (never inside a TSS character) and ends with LOG_TRUNCATION_MARK. A message
 * logged while another is being written is dropped. errno is the same after the call. Never throws
 * and never leaves the logger busy or the log file locked: when memory runs out while a message is
 * written (or a hook, notification or extra-details callback throws), what is left of that part is
 * lost and the logger goes on. */
void Log_mesg(const char *source, int line, const char *keyword, int flags, const char *format, ...)
    ZDB_PRINTF(5, 6);

/* Log_mesg for the reason of a fatal stop (the caller ends the process after it): logged as
 * Log_mesg logs it and, when that reaches neither a standard stream nor the log file (or the
 * event log) - the logger not set up yet, its log file not opened, logging switched off, or
 * another message being written - written to standard error as well, as "<program>: <message>",
 * so that the reason is never lost. A call made while another is in progress (a stop raised by a
 * hook or by the conversion of the first reason's text) runs nothing of the logger: it writes to
 * standard error with write(2), as "<program>: <message>" formatted but not converted, first the
 * reason in progress when that has reached none of those yet, then its own. errno is the same
 * after the call. Never throws. */
void log_fatal_mesg(const char *source, int line, const char *keyword, int flags,
                    const char *format, ...) ZDB_PRINTF(5, 6);

/* Open a block, add printf-formatted text to it, close it. The block holds the log file's lock
 * from start to end. Text outside a block, and a block opened while another message is being
 * written, are dropped. None of them throws; log_message_end always closes the block and releases
 * the lock. */
void log_message_start(const char *keyword, int flags, const char *source, int line);
void log_message_text(const char *format, ...) ZDB_PRINTF(1, 2);
void log_message_end(void);

/* A block written from a fatal signal's handler: the same header, lines and end as a block of
 * log_message_start, but written with write(2) straight into the open log file, with nothing
 * allocated, converted or buffered (the library's date rules must have been read once before).
 * log_crash_block_start returns 1 when the block is open; 0, and nothing written, while another
 * message is being written, in event-log mode, or when blocks do not go to an open log file (the
 * caller then writes to standard error). The texts are written as they are. */
int log_crash_block_start(const char *keyword, const char *source, int line);
void log_crash_block_text(const char *text);
void log_crash_block_end(void);

/* Sets up the logger and the process: starts the library (al_init) with the program text, takes
 * `mask` as the destination mask, names the log files "<log dir>/<program>.log" and ".olg" (when
 * none exist yet or `rebuild` is set) and, with LOG_TO_FILE in the mask, opens the log file (a
 * file that cannot be opened only removes LOG_TO_FILE from the mask). The log directory is KHU_LOG
 * when set and not empty, else "<root>/log". Then loads the default resources (when the program
 * has a name) and finds the operating-system and application users. With `text_mode` 0 a missing
 * application user is complained about and ends the process: "Could not find Vorn user name;
 * exiting." is logged and the exit code is 1. */
void log_set_progname(const char *program, int mask, int rebuild, int text_mode);
/* The environment variable USE_LOGFILE beginning with '0' puts log_set_progname into event-log
 * mode: no log file is named or opened, and every block with LOG_TO_FILE becomes an event of the
 * event log (al_evlog.h) instead. Unset, or any other value, keeps the log files. */
/* 1 in event-log mode, else 0. */
int al_log_event_mode(void);

/* 1 while a message or block is being written (a message logged now would be dropped), else 0.
 * For code that runs inside the logger's own calls, such as an out-of-memory handler. */
int al_log_in_progress(void);

/* The logging state: 0 normal, 1 switched off, -1 forced on; and putting a saved state back. */
int al_log_state(void);
void al_log_set_state(int state);

/* Switch logging off and on again (no effect while logging is forced on). */
void log_enable(void);
void log_disable(void);
/* Forces logging on: log_disable has no effect from then on. */
void al_log_force_on(void);
/* 1 unless logging is switched off (log_disable). */
int al_log_is_enabled(void);

/* Sets the hook without touching the mask. */
void al_log_set_hook_only(al_log_hook hook);
/* Replaces the destination mask; returns the old one. */
int al_log_set_mask(int mask);
/* The destination mask. */
int al_log_get_mask(void);
/* Sets the extra-details callback of error blocks (null removes it). */
void al_log_set_extra_details(al_log_extra_fn fn);
/* Sets the functions called before and after every message (null removes them). */
void al_log_set_notify(al_log_notify_fn before, al_log_notify_fn after);

/* The program name as the logger writes it ("UNKNOWN" until set up), the process identity, and the
 * log file's name ("" before set-up). */
const char *al_log_progname(void);
const char *al_log_process_id(void);
const char *al_log_file_name(void);
/* The separator text "-+-+-". */
const char *al_log_separator(void);
/* Two small tables of integer settings (16 entries each): read (0 outside the table) and write
 * (ignored outside the table); the second table stores any negative value as -1. */
int al_log_setting(int index);
void al_log_set_setting(int index, int value);
int al_log_level_setting(int index);
void al_log_set_level_setting(int index, int value);
/* Writes a printf-formatted text of at most 127 bytes to the debugging channel (standard error);
 * a longer text is cut and ends with LOG_TRUNCATION_MARK. */
void al_debug_output(const char *format, ...) ZDB_PRINTF(1, 2);

/* Trace output on stderr when every bit of `class_bits` is set in the resource debug_level; a
 * text longer than 2047 bytes is cut and ends with LOG_TRUNCATION_MARK. */
void al_debug(unsigned class_bits, const char *format, ...) ZDB_PRINTF(2, 3);
/* Sets the callback that receives al_debug's text in place of standard error (null removes it). */
void al_set_debug_callback(al_debug_fn fn);

ZDB_END_DECLS

#endif
