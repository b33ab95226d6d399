/* The record-level database API: the error number of the last call and the detail of a failed
 * buffered update. */
#ifndef ZDB_API_H
#define ZDB_API_H

#include <stdint.h>

#include "zdb_errno.h"
#include "zdb_export.h"

ZDB_BEGIN_DECLS

/* The current value of zdb_errno. */
ZDB_API int zdb_get_zdb_errno(void);

/* The detail of the last failed buffered update of a session (the error a driver reported with
 * reply code 520). When the session has a detail, its table name (8 characters), its company and
 * its extra text (or null) are stored into the outputs that are not null and the detail code is
 * returned; the texts belong to the session and stay valid until its next update reply. Without a
 * detail, null, -1 and null are stored and 0 is returned. -1 when the session id is not valid
 * (zdb_errno 518, logged) or its record cannot be made (zdb_errno 501). */
ZDB_API int zdb_get_detail_error(char **table, int16_t *company, char **extra, int session_id);

ZDB_END_DECLS

#endif
