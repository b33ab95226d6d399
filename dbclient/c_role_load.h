/* The user's database roles: loaded at logon from the role files into the role store (c_role.h),
 * sent to every driver the client attaches as the body of the PERMISSION request, and the VODE
 * trace settings passed on to the attached drivers.
 *
 * PERMISSION body, per role in list order: 16-bit big-endian length of the name plus 1, the name
 * and its NUL; per table permission key (field keys are not sent) every entry of its chain as the
 * key and its NUL, 16-bit level, 16-bit condition length (0 without) and the condition with its
 * NUL when there is one, then a NUL ending the key; a NUL ending the role. The body ends with a
 * role name of length 0: 16-bit 1 and one NUL. */
#ifndef DBCLIENT_C_ROLE_LOAD_H
#define DBCLIENT_C_ROLE_LOAD_H

#include "dbclient/c_role.h"
#include "dbclient/c_state.h"
#include "platform/al_roles.h"
#include "platform/al_stream.h"
#include "zdb_export.h"

/* zdb_errno of a bad permission line or role file ("Role file corrupt"). */
#define E_ZDB_PERM_LINE 217
/* zdb_errno of a user who needs roles and has none ("Security error; probably no permission"). */
#define E_ZDB_SECURITY 514
/* Longest role name or condition text the PERMISSION body can carry. */
#define ROLE_TEXT_MAX 65534

ZDB_BEGIN_DECLS

/* Creates the store and loads the roles of the resource roles (":"-separated). 0; 0 with no roles
 * for the super user; -1 with zdb_errno when the store exists already (502), memory fails (501),
 * no roles are configured (514; logged "Error: There are no roles specified in your userfile"),
 * or a role file's name or first line is bad (217). */
int load_db_roles(void);
/* Loads each role of the ":"-separated list in order. 1, or 0 with zdb_errno (217, 501) when a
 * failure stops loading. */
int load_role_list(const char *list);
/* Loads one role with the roles its first line includes. 1 loaded or skipped (no file, already
 * loaded, a bad entry: the role is dropped), 0 with zdb_errno a failure that stops loading (217 a
 * name too long or a bad first line, 501 memory). */
int load_role(const char *name);
/* Reads the role file's entries into the role. 1, or 0 for a bad entry (logged). */
int load_role_entries(c_role *role, const char *name);
/* Checks one entry: key with ":", a known column for a field of a known table, company "*" or
 * three digits, one permission letter of "DWMR-", a condition that compiles. 1 or 0 (logged). */
int validate_role_entry(const al_role_entry *fields);
/* Makes the permission entry of a checked line into *out. 1, or 0 with zdb_errno 217 or 501. */
int parse_role_entry(const al_role_entry *fields, c_perm_entry **out);
/* The level of a permission letter: D 16, W 8, M 4, R 2, anything else 1. */
int perm_level_of_letter(const char *text);

/* Writes the PERMISSION body of the loaded roles. 0, or -1 when the stream fails. */
int dbc_send_roles(al_stream *output);

/* The VODE step of a newly attached server: with VODE tracing on, sends it the settings
 * "VODE='log \"<path>\" <settings>'"; installs the VODE change hooks (once) that send later
 * changes to every attached server. */
void init_server_vode(c_server *server);
/* Sends `length` bytes of `text` as EXE_SYSTEM code 1 to every server of the server list in list
 * order. The last result (0 without servers); -1 with 102 for a length outside 0 to 65535. */
int send_vode_setting(const char *text, int length);

ZDB_END_DECLS

#endif
