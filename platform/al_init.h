/* Library start-up and process identity. */
#ifndef PLATFORM_AL_INIT_H
#define PLATFORM_AL_INIT_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Fixes program name, path and identity on the first call; later calls do nothing. */
void al_init(const char *program_text);
/* The program name ("" before al_init). */
const char *al_get_progname(void);
/* The process identity string. */
const char *al_get_process_id(void);
/* Logs the formatted message under the keyword "Fatal" and calls the fatal hook; returns. */
void al_fatal(const char *source, int line, const char *format, ...) ZDB_PRINTF(3, 4);

ZDB_END_DECLS

#endif
