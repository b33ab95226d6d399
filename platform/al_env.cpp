// Interim environment lookup until the installation-root module lands.
#include "platform/al_env.h"

#include <cstdlib>
#include <string>

namespace {
std::string g_khu;
bool g_khu_set = false;
}  // namespace

extern "C" {

const char *al_getenv(const char *name, int) { return std::getenv(name); }

const char *get_khu(void) {
    if (!g_khu_set) {
        const char *k = std::getenv("KHU");
        g_khu = k != nullptr ? k : "";
        g_khu_set = true;
    }
    return g_khu.c_str();
}

void set_khu(const char *text) {
    if (text == nullptr || *text == '\0') return;
    g_khu = text;
    g_khu_set = true;
}
}
