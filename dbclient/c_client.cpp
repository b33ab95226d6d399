/*
 * Logs a lost driver connection as fatal and ends the process.
 */
#include "dbclient/c_client.h"

#include <cstdlib>

#include "platform/al_log.h"

extern "C" void server_death(al_stream *, void *) {
    log_fatal_mesg("c_client.c", __LINE__, "server_death", 0, "Detected server disconnection");
    std::exit(1);
}
