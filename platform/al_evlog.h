/* Events for the event log: an event is a message number and up to 16 typed items (parameters
 * or nested events); it is formatted into one text with the message text of its number, its
 * items put in by position ("$n", "$n(format)") and the variables of the message texts
 * ("${name}"), and reported through the system's event-message library "Ruvuvuz" (loaded on the
 * first report) or, without it, straight to the event log under the source "Vorn".
 *
 * The logger's blocks become events in event-log mode: the block start takes an event with a
 * header item, every text of the block adds an item, the block end reports the event.
 *
 * The event filters of the event configuration file ("<root>/lib/evconf.ini") select, for a level
 * and an event number, the filters whose destinations take the event; the check prints its
 * decisions on standard output.
 *
 * Records: 16 events in a process-wide table (a 17th request gets the overflow record), 256
 * parameters in a pool. Texts of string parameters are copies the parameter owns; the formatted
 * text lives in one buffer of EV_TEXT_BUFFER_SIZE bytes, allocated on first use and released after
 * every report. Every text is formatted with bounds: what does not fit is cut. */
#ifndef PLATFORM_AL_EVLOG_H
#define PLATFORM_AL_EVLOG_H

#include <stdint.h>

#include "zdb_export.h"

#define EV_MAX_EVENTS 16
#define EV_MAX_ITEMS 16
#define EV_MAX_PARAMS 256
#define EV_TEXT_BUFFER_SIZE 40960

/* Record types: parameters 0-8, events 9 (in use) and 10 (the overflow record); a free event
 * record has type 0. */
#define EV_PT_FREE 0
#define EV_PT_POINTER 1  /* default format "%p": 16 upper-case hexadecimal digits */
#define EV_PT_DOUBLE 2   /* "%f" */
#define EV_PT_LONG 3     /* "%ld" */
#define EV_PT_ULONG 4    /* "%lu" */
#define EV_PT_INT 5      /* "%d" */
#define EV_PT_UNSIGNED 6 /* "%u" */
#define EV_PT_STRING 7   /* "%s"; null prints "(NULLSTR)" */
#define EV_PT_DATA 8     /* "Data not implemented"; null "(NULLDATA)" */
#define EV_PT_EVENT 9    /* a nested event, formatted in place */
#define EV_PT_NOEVENT 10 /* the overflow record */

/* The category of the built-in report, and its event id. */
#define EV_BUILTIN_CATEGORY 50
#define EV_BUILTIN_EVENT_ID 1000

/* Levels of the filters: 0 DEBUG, 1 INFO, 2 WARNING, 3 ERROR, 4 FATAL. */
#define EV_LEVEL_DEFAULT 2

ZDB_BEGIN_DECLS

/* What every record begins with. */
typedef struct ev_item {
    int32_t type;
} ev_item;

typedef struct ev_param {
    ev_item head;
    union {
        const void *pointer;
        double d;
        long l;
        unsigned long ul;
        int i;
        unsigned u;
        char *text; /* owned copy; null for a null string */
        const void *data;
    } value;
    int32_t second; /* type 8: the length of the data */
} ev_param;

typedef struct ev_event {
    ev_item head;
    uint32_t message_number; /* 0: none */
    int32_t count;
    ev_item *items[EV_MAX_ITEMS];
    unsigned char used[EV_MAX_ITEMS];
} ev_event;

/* An event record of type 9 with no items, or the overflow record when all 16 are in use.
 * Allocates the text buffer on first use. */
ev_event *EvNew(uint32_t message_number);
/* A parameter from the pool (the first free of 256), or null when the pool is full. The value
 * follows the type: 1 a pointer, 2 a double, 3 a long, 4 an unsigned long, 5 an int, 6 an
 * unsigned, 7 a text (copied; null allowed), 8 a pointer and an int length. Type 0 gives a
 * string parameter "Unsupported paramType EV_PT_FREE" and any type other than 0-10 one of
 * "Unknown param type %d" (no value is read for them). Types 9 and 10 take an event record and
 * return it unchanged, so that an event can be an item of another. */
ev_param *EvParam(int type, ...);
/* A string parameter with the formatted text (cut at EV_TEXT_BUFFER_SIZE - 1 bytes), or null. */
ev_param *EvString(const char *format, ...) ZDB_PRINTF(1, 2);
/* Appends `item` (a parameter or an event) to `event`; the event then owns it. An item that
 * cannot be added (the event is full, null or not an event in use) is released at once. */
void EvAdd(ev_event *event, void *item);
/* EvNew and EvAdd of each item up to a null one. */
ev_event *EvCreate(uint32_t message_number, ...);
/* Frees the event and every item it holds; null, a free record and the overflow record are left
 * alone. */
void EvFree(ev_event *event);
/* The text of the event in the text buffer (valid until the buffer is released), then frees the
 * event with its items. Errors give the texts "NULL event", "Event already free", "No free
 * event (16 used)" and "Invalid event type %d". */
const char *EvFormat(ev_event *event);
/* EvFormat, cut at `position` characters when it is longer, copied to `out` (which holds
 * position + 1 bytes; a negative position gives ""); releases the text buffer. Returns `out`. */
char *EvText(ev_event *event, int position, char *out);
/* Reports the current event (see al_ev_set_current) with `parameter` (may be null) appended,
 * with the event type of `severity` (below 0 error, 0 and 1 notice, 2 warning, above 2 error),
 * then releases the text buffer. The first report loads the event-message library. A call made
 * while a report is running only frees the current event and the parameter. Returns the report
 * function's result (non-zero: reported), or -1 when nothing was reported. */
int EvReport(void *parameter, int severity);

/* The event the logger is filling (null: none). Setting one frees the previous current event. */
void al_ev_set_current(ev_event *event);
ev_event *al_ev_current(void);
/* Records in use: events of the table and parameters of the pool. */
int al_ev_events_in_use(void);
int al_ev_params_in_use(void);
/* Frees every event and parameter, releases the text buffer, unloads the event-message library
 * and forgets the filters (for tests). */
void al_ev_reset(void);

/* The logger's event-log mode: begins the block's event with its header item and makes it the
 * current event (the overflow record when the table is full, so that the report names the
 * problem). Returns 1. */
int al_evlog_block_start(const char *keyword, const char *source, int line, int error);
/* Adds a text of the block as an item. */
void al_evlog_block_text(const char *text);
/* Reports the block's event as a warning (flag 0x80), information (0x100) or error. */
int al_evlog_block_end(int flags);

/* Builds the default filter "DEFAULT" from section "defaults": its level (at most 2), every
 * event, destination "default" and the records of that section. */
void EvCnfInitDefaults(void);
/* Reads the filters that section "OUTPUT" lists (keys filter01 to filter99) for the running
 * program and application user, printing what it finds on standard output. */
void EvCnfInitFilters(void);
/* Selects the filters that take an event of `level` and `event_number` (building the filters on
 * first use), printing the decisions; returns their number (0 when a filter sends it to "null"). */
int EvCnfCheck(int level, uint32_t event_number);
/* Prints, for each filter that the last check selected, the filter, its destinations and the text
 * (without a final line end). */
void EvCnfSend(const char *text);

/* The level of a level text: a text beginning with a digit is its number limited to 0-4, any
 * other text upper-cased is matched as a prefix of a level name; no match or an empty text gives
 * `default_level`. */
int al_ev_level_of(const char *text, int default_level);

ZDB_END_DECLS

#endif
