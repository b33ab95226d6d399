/* Request types and codes the driver answers, shared with the programs that test it. */
#ifndef SERVERS_DRIVER_DRIVER_CODES_H
#define SERVERS_DRIVER_DRIVER_CODES_H

/* Request types (the first byte of every request). */
#define DRV_DET_SERVER 1
#define DRV_EXE_SYSTEM 7

/* EXE_SYSTEM codes. 5 and 6 carry the client's identity; the 0x7e00 range is the driver's own,
 * for checking a connection: */
#define DRV_SYS_CLIENT_VERSION 5
#define DRV_SYS_CLIENT_NAME 6
#define DRV_SYS_ECHO 0x7e01 /* the answer is the message itself */
#define DRV_SYS_INFO \
    0x7e02 /* the answer is the driver's process id and its arguments, one a line */

/* Reply codes of the driver's own. */
#define DRV_REPLY_OK 0
#define DRV_REPLY_UNKNOWN_CODE 1001 /* an EXE_SYSTEM code the driver does not know */

#endif
