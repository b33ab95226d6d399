// The version strings of the build: one table of texts for the exported get_quillon_version and
// for the message-text variables.
#include "platform/al_version.h"

#include <cstdio>

#include "zdb_build_info.h"

namespace {

constexpr const char *kUnknown = "unknown";
constexpr uint32_t kLastIndex = 14;

// The constant texts by index; null where the text is formatted or the build has no value.
constexpr const char *kConstantTexts[kLastIndex + 1] = {
    ZDB_BUILD_PORTING_NUMBER,  // 0
    nullptr,                   // 1
    nullptr,                   // 2
    "Intel",                   // 3
    "Win32",                   // 4
    nullptr,                   // 5
    nullptr,                   // 6
    nullptr,                   // 7
    ZDB_BUILD_RELEASE,         // 8
    nullptr,                   // 9 formatted
    ZDB_BUILD_LEGAL_NOTICE,    // 10
    nullptr,                   // 11 formatted
    nullptr,                   // 12 formatted
    nullptr,                   // 13 formatted
    ZDB_BUILD_TIME_TEXT,       // 14
};

char g_formatted[128];

// The text of an index, or null when the build has no value for it.
const char *version_text(uint32_t index) {
    switch (index) {
        case 9:
            std::snprintf(g_formatted, sizeof g_formatted, "%1d.%1d", ZDB_BUILD_INTERFACE_MAJOR,
                          ZDB_BUILD_INTERFACE_MINOR);
            return g_formatted;
        case 11:
            std::snprintf(g_formatted, sizeof g_formatted, "%s", ZDB_BUILD_PRODUCT_NAME);
            return g_formatted;
        case 12:
        case 13:
            std::snprintf(g_formatted, sizeof g_formatted, "%d.%d.%d.%d", ZDB_BUILD_FILE_VERSION_1,
                          ZDB_BUILD_FILE_VERSION_2, ZDB_BUILD_FILE_VERSION_3,
                          ZDB_BUILD_FILE_VERSION_4);
            return g_formatted;
        default:
            return index <= kLastIndex ? kConstantTexts[index] : nullptr;
    }
}

}  // namespace

extern "C" {

const char *get_quillon_version(uint32_t index) {
    const char *text = version_text(index);
    return text != nullptr ? text : kUnknown;
}

const char *get_quillon_version_string(const char *default_text, int item, int index) {
    const char *text = item >= 0 ? version_text(static_cast<uint32_t>(item)) : nullptr;
    return text != nullptr ? text : default_text;
}
}
