/* The record-level database API: the error number of the last call, the detail of a failed
 * buffered update and the client's message text. */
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

/* The client's message text: the messages of the last row or table operation, one after another
 * (null before the first message). The text belongs to the library. */
ZDB_API char *get_zdb_msg(void);
/* Empties the message text and returns it (null before the first message). */
ZDB_API char *reset_zdb_msg(void);

ZDB_END_DECLS

#endif
