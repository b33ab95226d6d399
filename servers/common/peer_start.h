// Start-up pieces shared by the programs the library starts as peers (the driver, the file
// server): their fixed arguments and the connection to the client's pipe socket.
#pragma once

namespace peer {

// A decimal argument; false unless the whole text is a number in [low, high].
bool parse_number(const char *text, long low, long high, long *value);

// Connects to the client's pipe socket "<KHU_TMP>/pipes/VornX<client pid hex>.<counter>" (close on
// exec). The socket, or -1 after logging the failure under `source` and `keyword`.
int connect_pipe(long client_pid, long counter, const char *source, const char *keyword);

}  // namespace peer
