#include "servers/driver/driver_core.h"

#include <cerrno>

#include "platform/al_log.h"

namespace driver {

namespace {
const char *const kSource = "driver_core";
}

ServeEnd serve_requests(Wire &wire, Server &server) {
    for (;;) {
        uint8_t type = 0;
        if (!wire.get_u8(&type)) {
            if (wire.eof()) return ServeEnd::kInputEnd;
            Log_mesg(kSource, __LINE__, "driver", 0, "Error %d reading a request", errno);
            return ServeEnd::kLost;
        }
        if (server.handle(type)) continue;
        if (!wire.refused().empty()) {
            Log_mesg(kSource, __LINE__, "driver", 0,
                     "Request type %d cannot be read in step (%s); connection closed", type,
                     wire.refused().c_str());
            return ServeEnd::kOutOfStep;
        }
        Log_mesg(kSource, __LINE__, "driver", 0,
                 "Connection to client lost in request type %d (errno %d)", type, errno);
        return ServeEnd::kLost;
    }
}

}  // namespace driver
