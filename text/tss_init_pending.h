/* Conversion entry points of the engine that the start-up module needs before they exist: TSS to
 * the current code set, UTF-16 bytes to TSS and TSS to UTF-16 bytes. Until they are built these
 * refuse with TSS_CONV_BAD_DATA and write nothing; their callers keep working on every other
 * path. */
#ifndef TEXT_TSS_INIT_PENDING_H
#define TEXT_TSS_INIT_PENDING_H

#include "text/tss_convert.h"

ZDB_BEGIN_DECLS

int tss_pending_tss_to_native(const tssmbs *source, unsigned char *target,
                              TssConvertRequest *request);
int tss_pending_utf16_bytes_to_tss(const unsigned char *source, tssmbs *target,
                                   TssConvertRequest *request);
int tss_pending_tss_to_utf16_bytes(const tssmbs *source, unsigned char *target,
                                   TssConvertRequest *request);

ZDB_END_DECLS

#endif
