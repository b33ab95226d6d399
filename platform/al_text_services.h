/* The text layer's services that the platform's own modules use: the logger (the text mode and
 * the output form of a message), the message texts (the locale's names), the user set-up
 * (lower-casing a name) and the expression compiler (characters and their case).
 *
 * The text layer sits above the platform and uses it, so the platform reaches it only through
 * this table, which the text layer fills in when the library is loaded
 * (al_set_text_services). Until then, and in a program linked without the text layer, every
 * service takes its plain form, named beside it. Single-threaded, process-wide. */
#ifndef PLATFORM_AL_TEXT_SERVICES_H
#define PLATFORM_AL_TEXT_SERVICES_H

#include <stdint.h>

#include "zdb_export.h"

ZDB_BEGIN_DECLS

typedef struct al_text_services {
    /* Hands the text mode the program gives at start-up to the text layer. Plain: nothing. */
    void (*store_text_mode)(int mode);
    /* The output form of a message text for the log destinations, as ConvertTssLogString
     * (text/tss_log_text.h) writes it. Plain: the bytes as they are, cut to size - 1. */
    int (*log_text)(const char *text, char *out, int size);
    /* The current locale's name, and the NLS locale name of the locale `name` ("" or null when
     * there is none). Plain: "". */
    const char *(*locale_name)(void);
    const char *(*nls_locale_name)(const char *name);
    /* Lower-cases the NUL-terminated `text` in place; returns it. Plain: the Latin-1 letters. */
    char *(*lower)(char *text);
    /* At most `length` bytes of TSS text as wide characters into `out` of `slots` slots (at most
     * slots - 1 characters, then a 0), as TSSmbs2wcs_n; returns the count. Plain: one character
     * a byte, up to a NUL. */
    int (*to_wide)(int length, uint32_t *out, const unsigned char *text, int slots);
    /* The TSS bytes of wide character `wc` into `out` (room for 4); returns their count. Plain:
     * the low byte. */
    int (*from_wide)(uint32_t wc, unsigned char *out);
    /* Converts the case of `length` bytes of TSS text in place (upper when `upper` is nonzero);
     * returns 0. Plain: ASCII letters only. */
    int (*convert_case)(unsigned char *text, int length, int upper);
} al_text_services;

/* Installs `services` (copied; a member left null takes its plain form; null puts every plain
 * form back). */
void al_set_text_services(const al_text_services *services);
/* The services in use: every member is set (to the text layer's function or the plain form). */
const al_text_services *al_get_text_services(void);

ZDB_END_DECLS

#endif
