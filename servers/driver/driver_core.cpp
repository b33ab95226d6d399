#include "servers/driver/driver_core.h"

#include <cerrno>
#include <exception>
#include <string>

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
        // Server::handle answers a request that fails with an exception itself; one that still
        // escapes it (its own answer failed too) may have been read or answered in part: the
        // connection cannot be followed any more and ends here, in order, instead of ending the
        // process.
        bool handled = false;
        try {
            handled = server.handle(type);
        } catch (const std::exception &e) {
            Log_mesg(kSource, __LINE__, "driver", 0, "Request type %d failed: %s", type, e.what());
            // The reason's text may not be allocated either: then the short one, which needs no
            // memory of its own.
            try {
                wire.refuse(std::string("request failed: ") + e.what());
            } catch (...) {
                wire.refuse("request failed");
            }
        } catch (...) {
            // Not a std::exception: ended the same way, never the process.
            Log_mesg(kSource, __LINE__, "driver", 0, "Request type %d failed", type);
            wire.refuse("request failed");
        }
        if (handled) continue;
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
