// The connection layer's start of a remote file server, installed in the platform's remote
// streams (which sit below the connection layer) when the library is loaded.
#include "dbclient/ipc_conn.h"
#include "platform/al_stream_remote.h"

namespace {

const bool g_installed = [] {
    fs_set_default_start_routine(ipc_start_driver);
    return true;
}();

}  // namespace
