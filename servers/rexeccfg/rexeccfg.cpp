// The login daemon's port library: GetDaemonPortFromRegistry reads the port on which this host's
// login daemon listens from the registry value "Port" of the key "SOFTWARE\Vorn\LoginDaemon".
#include <climits>
#include <cstdint>

#include "platform/al_registry.h"

extern "C" __attribute__((visibility("default"))) int GetDaemonPortFromRegistry(void) {
    uint32_t port = 0;
    if (RegReadInstallationDword(nullptr, &port, "LoginDaemon", "Port") != 1) return 0;
    return port <= INT_MAX ? static_cast<int>(port) : 0;
}
