// The driver's serving loop, shared by the driver program (over its socket) and the driver
// library that runs inside the client's process (over the in-memory channel).
#pragma once

#include "servers/driver/driver_requests.h"
#include "servers/driver/driver_wire.h"

namespace driver {

// Why serve_requests stopped.
enum class ServeEnd {
    kInputEnd,  // no further request: the input ended (program) or nothing is waiting (channel)
    kLost,      // the connection failed, or a request ended before its layout did
    kOutOfStep  // a request could not be read in step (Wire::refused says why)
};

// Answers one request after the other from `wire` until no further request begins there. The
// reasons other than kInputEnd are logged: after them the connection cannot be followed.
ServeEnd serve_requests(Wire &wire, Server &server);

}  // namespace driver
