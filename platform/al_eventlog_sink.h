/* The system's event log on Linux: every event goes to syslog(3) under its source name and, when
 * the resource event_log_file names a file, is appended to that file as well, so that operators
 * (and tests) can read what was reported without the system log.
 *
 * A record of the file is one header line and the text, each line of the text after a tab:
 *   "%04d-%02d-%02d %02d:%02d:%02d source=%s event=%u category=%d type=%s pid=%d\n"
 *   "\t<line of the text>\n" ...
 * with the type written as "error" (1), "warning" (2), "notice" (4) or "type%d". */
#ifndef PLATFORM_AL_EVENTLOG_SINK_H
#define PLATFORM_AL_EVENTLOG_SINK_H

#include <stdint.h>

#include "zdb_export.h"

/* Event types of the event log. */
#define AL_EVENT_ERROR 1
#define AL_EVENT_WARNING 2
#define AL_EVENT_NOTICE 4

/* Longest path of the event file. */
#define AL_EVENT_FILE_PATH_MAX 1023

ZDB_BEGIN_DECLS

/* Reports one event: source name (null or "": "Vorn"), event id, category, type (AL_EVENT_...)
 * and text (null: ""). syslog gets it with the priority of the type (error LOG_ERR, warning
 * LOG_WARNING, otherwise LOG_NOTICE); the event file, when one is chosen, gets the record above
 * in one append. Returns 1 when the report was made, 0 when the event file was chosen and could
 * not be written. Logs nothing (the logger may be the caller). */
ZDB_API int al_event_log_write(const char *source, uint32_t event_id, int category, int type,
                               const char *text);

/* The path of the event file into `out` (`size` bytes): the resource event_log_file, taken as it
 * is when it begins with '/', else under the log directory (KHU_LOG when set and not empty, else
 * "<root>/log"). Returns 1, or 0 with `out` empty when no event file is chosen or the path does
 * not fit. */
int al_event_log_file(char *out, int size);

ZDB_END_DECLS

#endif
