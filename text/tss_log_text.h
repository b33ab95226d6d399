/* The output form of a message text for the log destinations: TSS text becomes text of the
 * current code set, or UTF-8 when the text layer stores Unicode. The logger reaches it through
 * the platform's text services (platform/al_text_services.h), which the text layer fills in. */
#ifndef TEXT_TSS_LOG_TEXT_H
#define TEXT_TSS_LOG_TEXT_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* The output form of a message text: copies `text` into `out` (of `size` bytes) in the form the
 * log destinations take; returns the output length. An output form longer than size - 1 bytes is
 * cut before a whole character and ends with LOG_TRUNCATION_MARK (when the buffer can hold it);
 * a character the output cannot show is written as its bytes in hexadecimal. */
int ConvertTssLogString(const char *text, char *out, int size);

ZDB_END_DECLS

#endif
