/* The vode trace: a binary performance trace of timing and event records.
 *
 * Each record of the trace file is a 12-byte big-endian header followed by its data:
 *
 *   offset 0  4 bytes  IPv4 address of the local host (network byte order)
 *   offset 4  4 bytes  process id
 *   offset 8  2 bytes  trace class (VODE_PROC .. VODE_SQL, or a class of another module)
 *   offset 10 2 bytes  data length, at most VODE_MAX_DATA
 *
 * The data begins with a 16-bit record type and a 16-bit subtype; known fields are turned into
 * network byte order by the byte-order converter before they are written and back after they are
 * read. Records go to the file named by the resource blatlog (default "<tmp>/vode.<pid>"; empty
 * means the standard output), appended one write per record.
 *
 * What is traced is set by the resource vode in a small language (see vode_parse_settings): per
 * class a level (a bit mask whose bits the recording modules interpret) and a time threshold in
 * microseconds (VODE_THRESHOLD_OFF = off). Like the rest of the library this module is
 * single-threaded and keeps its state in process-wide variables. */
#ifndef PLATFORM_AL_VODE_H
#define PLATFORM_AL_VODE_H

#include <stdint.h>

#include "platform/al_chkpnt.h"
#include "zdb_export.h"
#include "zdb_vode.h"

/* Trace classes. */
#define VODE_PROC 0
#define VODE_SESS 1
#define VODE_RETRY 2
#define VODE_TRANS 3 /* also the class of timed operations (vode_timer_stop) */
#define VODE_SQL 4
#define VODE_CLASSES 5
#define VODE_ALL_CLASSES (-5) /* every class, for the operators */

#define VODE_HEADER_SIZE 12
#define VODE_MAX_DATA 0xFFFD

/* Thresholds in microseconds; VODE_THRESHOLD_OFF switches timing of a class off. The operators
 * take seconds, where any negative value means off and VODE_SECONDS_DEFAULT the class's threshold
 * of the named setting "default". */
#define VODE_THRESHOLD_OFF (-1)
#define VODE_SECONDS_DEFAULT (-2.0)

/* Record types of class 0, and the type that marks an extended (timed) header. */
#define VODE_REC_PROCESS 0
#define VODE_REC_END 1
#define VODE_REC_NAME 2
#define VODE_REC_TEXT 3
#define VODE_REC_LOCATION 4
#define VODE_REC_EXTENDED 0x7FFF
#define VODE_EXTENDED_SIZE 8 /* type, subtype, 32-bit elapsed microseconds */

/* States of the trace file. */
#define VODE_FILE_CLOSED 0
#define VODE_FILE_READING 1
#define VODE_FILE_WRITING 2
#define VODE_FILE_FAILED 3

ZDB_BEGIN_DECLS

/* Receives the trace file's path just before it is opened for writing. */
typedef void (*vode_path_fn)(const char *path);
/* Receives the normalised settings text after the settings changed. */
typedef void (*vode_settings_fn)(const char *settings);
/* Receives the text of every location record written from the settings. */
typedef void (*vode_text_fn)(const char *text);

/* --- Set-up and settings ------------------------------------------------------------------- */

/* The first call registers the resources blatlog, vode and vode_html, gives blatlog its default
 * path when none is set, then with flag 0 writes (or, while tracing is off, queues) the process
 * record, or with flag 1 removes the change callback of vode (later changes are then applied only
 * by vode_apply_settings); applies the settings and reopens the trace file when it is open.
 * Every call returns the number of calls so far. */
int vode_init(int flag);

/* Applies the text of the resource vode: parses it (vode_parse_settings); the first time any
 * class has a non-zero level, tracing is on from then on, the class proc gets level 1 when its
 * level is 0, and an exit handler is registered that writes the end record and closes the file.
 * When a level or threshold changed since the last application, writes a text record (once
 * tracing is on) and calls the settings hook. The resource vode then holds the normalised text.
 * 0, or -1 after a syntax error (the statements before it stay applied). */
int vode_apply_settings(void);

/* Parses settings and applies each statement to the current levels and thresholds at once:
 *   [op] named-setting          op '=' (default), '+' or '-'; "off", "default" or any identifier
 *   [op] target assignment...   target "all", a class name, or "type"/"t" with a class number;
 *                               assignment: a level (an integer, optionally after "state"/"s")
 *                               or "th"/"threshold" with seconds (integer or real), "off" or
 *                               "default"
 *   log word | log "text"       sets blatlog ("logfile" too)
 *   "text"                      writes a location record with the text
 * Integers are read with base detection (0x.. hexadecimal, a leading 0 octal). White space and
 * the first character of BLATSEP (a blank when unset or empty) separate the tokens. Levels: '='
 * sets, '+' adds bits, '-' removes bits; thresholds as vode_op_threshold. Named settings apply
 * their entries with the operator; with '=' every class is first set to level 0 and threshold
 * off; an identifier changes nothing. 0, or -1 at the first syntax error (logged as a warning
 * under the keyword "vode"); what came before it stays applied. Null is an empty text. */
int vode_parse_settings(const char *text);

/* The settings as text: "all 0" and, for every class with a non-zero level,
 * " <class> <level as %#o> th <threshold>" with the threshold in seconds ("%f" without trailing
 * zeros and '.') or "off". Copied into `buffer` of `size` bytes (cut to fit, always terminated
 * when size > 0); returns the full length. */
int vode_normalised_text(char *buffer, int size);

/* Level and threshold (microseconds) of a class; 0 and VODE_THRESHOLD_OFF outside 0-4. */
uint32_t vode_level(int vclass);
int32_t vode_threshold(int vclass);
/* Whether tracing has been switched on by a non-zero level. */
int vode_tracing_on(void);
/* The name of a class ("proc" ... "sql"), or null outside 0-4. */
const char *vode_class_name(int vclass);

/* The operator character that vode_op_mask and vode_op_threshold apply ('=', '+' or '-'; set by
 * the settings parser for each statement). */
char vode_operator(void);
void vode_set_operator(char op);
/* Applies the operator to the level of a class (0-4, or VODE_ALL_CLASSES): '+' sets the bits of
 * `value`, '-' clears them, '=' replaces the level. Any other operator prints
 * "Current OPER = %c (%d)\n" on standard output and changes nothing. 0, or -1 for another kind. */
int vode_op_mask(int kind, uint32_t value);
/* Applies the operator to the threshold of a class, `seconds` turned into microseconds (at most
 * INT32_MAX); a negative value means off, VODE_SECONDS_DEFAULT the class's default threshold.
 * '+' lowers the threshold to the value (sets it when it was off; off changes nothing), '-'
 * raises it to the value (off switches it off), '=' sets it. Another operator prints the message
 * of vode_op_mask. 0, or -1 for another kind. */
int vode_op_threshold(int kind, double seconds);

/* --- Trace file and records ---------------------------------------------------------------- */

/* Appends one record of class `vclass` (0 to 0xFFFF) with `length` bytes of `data`. Opens the file
 * for writing on first use (calling the path hook first): blatlog, or the standard output when it
 * is empty; a file that cannot be opened puts the writer in the failed state for good. Writes one
 * queued record first, if any; then, with data and a non-zero length, writes header and data (a
 * copy turned into network byte order) in one write. The caller's data is not changed. 0, or -1
 * for a length above VODE_MAX_DATA or below 0, null data with a length, a class out of range, a
 * file that is not open for writing, or a failed write (errno set). */
int vode_write_record(int vclass, const void *data, int length);

/* Keeps a copy of a class-0 record to be written before the next record (queued records go out
 * last in, first out, one per write). 0, or -1 for a length out of 1 to VODE_MAX_DATA, null
 * data, or no memory. */
int vode_queue_record(const void *data, int length);

/* Reads the next record whose class is enabled for reading (vode_set_read_classes), opening the
 * file for reading on first use (the standard input when blatlog is empty). Returns the number of
 * data bytes and sets the outputs: class, process id, data (host byte order, in a buffer of the
 * module that is valid until the next read), length and the host address (network byte order).
 * Returns 0 at the end of the file; a negative value when the file is not open for reading or a
 * record is cut short or longer than VODE_MAX_DATA, the outputs then being class 0xFFFF, process
 * id -1, no data and length 0. Any output may be null. */
int vode_read_record(int *vclass, int32_t *pid, const unsigned char **data, int *length,
                     uint32_t *host);
/* Classes that vode_read_record returns: bit c for class c (classes above 31 are always read).
 * All are on at start. */
void vode_set_read_classes(uint32_t mask);

/* Closes the trace file (the standard streams are left open); its state becomes closed, so the
 * next write or read opens it again. */
void vode_close_file(void);
/* The state of the trace file (VODE_FILE_...). */
int vode_file_state(void);

/* Sets the resource blatlog to a copy of `text` (null is empty) and reopens the trace file in
 * its state (a file that failed to open is tried again at the next write). 0, or -1 when no
 * memory. */
int vode_set_logfile(const char *text);
/* The trace file's path ("" for the standard output; the default path before vode_init). */
const char *vode_logfile(void);

/* Hooks; each setter returns the previous hook. */
vode_path_fn vode_set_path_hook(vode_path_fn fn);
vode_settings_fn vode_set_settings_hook(vode_settings_fn fn);
vode_text_fn vode_set_text_hook(vode_text_fn fn);

/* The text of the location function of vode_set_loc_callback ("-+-+-" by default, and when the
 * function returns null). */
const char *vode_location_text(void);

/* --- Record producers (class 0) ------------------------------------------------------------ */

/* Process record: type 0, subtype 0, the offset of the program name in the texts (user name
 * length + 1) at 4, seconds at 8, nanoseconds at 12, then the application user name and the
 * program name, each NUL-terminated. Written when tracing is on, else queued. 0 or -1. */
int vode_process_record(void);
/* End record: type 1, seconds at 4, nanoseconds at 8. The write's result. */
int vode_end_record(void);
/* Name record: type 2, the IPv4 address of `host` (the local host for an empty name) at 4,
 * `value` at 8; queued. Not made (0) when the value is below 1 and the name is empty. 0 or -1. */
int vode_name_record(const char *host, int32_t value);
/* Text record: type 3 and the normalised settings text from byte 4. The write's result. */
int vode_text_record(void);
/* Location record: type 4, seconds at 4, nanoseconds at 8, 0 at 12, `text` from 16; then the
 * text hook receives the text. The write's result (-1 for a null text). */
int vode_location_record(const char *text);

/* --- Byte order ---------------------------------------------------------------------------- */

/* Converts the known fields of a record of class `vclass` and `length` bytes between host and
 * network byte order: `in_network` 0 for a record in host order about to be written, 1 for a
 * record in network order just read. Fields that do not lie wholly inside the record are left
 * alone; nothing changes on a big-endian host. */
void vode_convert_record(int vclass, unsigned char *record, int length, int in_network);
/* Where the payload of a record in host order begins (after an extended header, counted from the
 * start of the record), or -1 when the record has none or is too short. */
int vode_payload_offset(int vclass, const unsigned char *record, int length);

/* --- Operation timing ---------------------------------------------------------------------- */

/* Starts timing an operation in `slot` (0 or more): keeps the start time (now when null) and a
 * copy of its prepared record (replacing one left in the slot). 0, or -1 for a negative slot, no
 * record, a length out of 1 to VODE_MAX_DATA - VODE_EXTENDED_SIZE, or no memory. */
int vode_timer_start(int slot, const al_clock_time *start, const void *record, int length);
/* Stops timing in `slot`. Nothing (0) when the slot holds no record or the threshold of
 * VODE_TRANS is off (the slot keeps its record then). Otherwise, when the elapsed microseconds
 * reach the threshold, writes the record behind an extended header (type 0x7FFF, subtype 0, the
 * elapsed microseconds) as a record of class VODE_TRANS; then the slot is emptied. Returns the
 * write's result, or 0 when nothing was written. */
int vode_timer_stop(int slot);

/* --- Time and host helpers ----------------------------------------------------------------- */

/* Formats `time` (now when null) in local time with a strftime format (null: "%Y/%m/%d %T.%s"),
 * where "%s" with an optional width n (0-6, default 3) stands for the first n digits of the
 * microseconds. Returns a static 32-byte buffer, empty when the text does not fit. */
const char *vode_format_time(const al_clock_time *time, const char *format);
/* later - earlier in microseconds. */
int64_t vode_time_diff_us(const al_clock_time *later, const al_clock_time *earlier);
/* Microseconds as seconds; seconds as microseconds (-1 for a negative or not-a-number value). */
double vode_us_to_seconds(int64_t microseconds);
int64_t vode_seconds_to_us(double seconds);

/* The IPv4 address of a host in network byte order (the first one the host database gives), 0
 * when unknown; an empty or null name gives the local host's address (127.0.0.1 when the local
 * host name does not resolve). The last name looked up is remembered. */
uint32_t get_host_address(const char *name);
/* The host name of an address (network byte order) into `buffer` of `size` bytes; "unknown" when
 * it has none. 0, or -1 when the buffer is null or too small. */
int vode_host_name(uint32_t address, char *buffer, int size);

ZDB_END_DECLS

#endif
