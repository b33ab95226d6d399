/* What the parts of the vode trace share among themselves. */
#ifndef PLATFORM_AL_VODE_INTERNAL_H
#define PLATFORM_AL_VODE_INTERNAL_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* Hands a location text to the text hook, when one is set. */
void vode_run_text_hook(const char *text);

ZDB_END_DECLS

#endif
