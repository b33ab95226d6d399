// The driver's side of the socket starts. A local start passes
//   <identity> <client pid> <flags> <client host> <client port> [args...]
// and the driver connects back to the client's port on the loopback address. A remote start runs
// the driver through the boot program with its standard input and output on the client's socket
// and passes
//   <server> <client pid> <flags> <root> <user> <remote user> <option 1> <option 2> <client>
//   [args...]
// the driver answers "server oke" and reads the connection path before the first request.
#pragma once

namespace driver {

// True when the flags argument (the third) is a number with the socket bit set.
bool is_socket_start(int argc, char **argv);

// Sets up logging and reaches the client as the flags say. The socket to serve the requests on,
// or -1 after logging (malformed arguments, no connection, a handshake that fails).
int socket_start(int argc, char **argv);

}  // namespace driver
