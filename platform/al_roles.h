/* Role files: the text file of one role of the database security, below the installation root at
 * "lib/roles/db/<first character>/<role>". Its first line is the role name, ':' and a header
 * text; every further line that does not begin with '#' is an entry F1:F2:F3 or F1:F2:F3:F4 (F4
 * the rest of the line, which may hold further ':'). Lines end with LF or CR LF; the last line
 * needs no line end.
 *
 * One role file is open at a time (process-wide, like the rest of the library: not thread-safe).
 * Also here: the growable byte buffer and the line reader the role files are read with. */
#ifndef PLATFORM_AL_ROLES_H
#define PLATFORM_AL_ROLES_H

#include <stdint.h>

#include "zdb_export.h"

/* Room roles_db_path needs in its output. */
#define ROLES_DB_PATH_MAX 512
/* The folder of the role files below the installation root. */
#define ROLES_DB_DIR "lib/roles/db"
/* Longest header line roles_db_read_head compares (characters). */
#define ROLES_DB_HEAD_MAX 4095
/* Initial capacity of the line buffer. */
#define ROLES_DB_LINE_CAPACITY 4096
/* The bit of the debug_level resource that traces every role line read. */
#define ROLES_DB_TRACE_BIT 0x20000000u

ZDB_BEGIN_DECLS

/* One entry of a role file. The texts are freeable copies in the memory group the caller named
 * and belong to the caller (al_free each, or drop the group). */
typedef struct al_role_entry {
    char *table_column; /* F1:F2 */
    char *rights;       /* F3 */
    char *condition;    /* F4, or null when the line has no fourth field */
} al_role_entry;

/* A growable byte buffer in a memory group. */
typedef struct byte_buffer {
    int32_t capacity;
    int32_t length;
    char *data;
    int32_t group;
} byte_buffer;

/* Writes "lib/roles/db/<first character>/<role>" into `out` (ROLES_DB_PATH_MAX bytes) and
 * returns out. A role that is null, empty, too long for out, holds '/', '\' or "..", or begins
 * with '.' names no file: out is left empty and the result is null. */
char *roles_db_path(const char *role, char *out);

/* Opens the role's file for reading (text) below the installation root. 1 when opened; 0 when a
 * role file is already open, the role names no file (see roles_db_path) or the file cannot be
 * opened. */
int roles_db_open(const char *role);

/* Closes the open role file; 1 when it closed without error, 0 when the close failed or no file
 * was open. The file is forgotten in any case. */
int roles_db_close(void);

/* Rewinds the open file and reads its first line (at most ROLES_DB_HEAD_MAX characters are
 * used). 1 when the text before the first ':' (the whole line when there is none) equals `role`
 * exactly; `*rest` (when rest is not null) then receives a freeable copy of the text after the
 * ':' in the default group, or null when the line has no ':'. 0 otherwise (no file open, no
 * line, another role), with *rest null. */
int roles_db_read_head(char **rest, const char *role);

/* Reads an entry of the open file into `out`, its texts allocated in memory group `group` (a
 * group id, 0 the default group). which 1 starts again at the first entry (the file is rewound,
 * the line counter set to 1 and the header line skipped), which 2 reads the next one (the line
 * counter goes up by one). Lines beginning with '#' are skipped.
 * Returns 1 with out filled; -1 at the end of the file or when reading fails; 0 for another
 * `which`, no open file, a header line that cannot be read, a line with fewer than two ':'
 * (logged as "Corrupt role" with the line counter and the line), or no memory for the texts.
 * `out` is zeroed on every result but 1. */
int roles_db_read_entry(int32_t group, int which, al_role_entry *out);

/* Reads the next line of the open role file into the line buffer: bytes up to LF, without the
 * LF; CR LF ends a line too, while a CR followed by anything else stays in the line. 0 with the
 * line in roles_db_line(); -1 when no file is open, when the stream has already reported its
 * end or an error, when it reports an error, at the end of the file before any byte of the line,
 * or when the buffer cannot grow. */
int read_text_line(void);

/* The line read last by read_text_line (NUL-terminated; "" before the first). */
const char *roles_db_line(void);

/* A new empty buffer of `capacity` bytes (at least 1) in memory group `group` (a group id, 0 the
 * default group); null when memory is short or the capacity is negative. */
byte_buffer *byte_buffer_create(int32_t group, int capacity);
/* Frees the data and the buffer; null is ignored. */
void byte_buffer_free(byte_buffer *buffer);
/* Appends one byte, growing the buffer first when it is full: the new capacity is
 * floor(1.3^(1 + 100 / (capacity + 10)) * capacity). 0, or -1 when growing fails (the buffer is
 * unchanged). */
int byte_buffer_append(byte_buffer *buffer, char c);
/* Empties the buffer (the capacity stays). */
void byte_buffer_clear(byte_buffer *buffer);
/* The number of bytes held. */
int byte_buffer_length(const byte_buffer *buffer);
/* The bytes held (not terminated unless a NUL was appended). */
char *byte_buffer_data(byte_buffer *buffer);
/* The capacity a full buffer of `capacity` bytes grows to; -1 when that passes INT32_MAX. */
int byte_buffer_next_capacity(int capacity);

ZDB_END_DECLS

#endif
