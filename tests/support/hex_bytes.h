// Byte fixtures written as hex digits in tests.
#pragma once

#include <string>

namespace zdbtest {

// Bytes from hex digits, two a byte; blanks are ignored (they only group the digits).
inline std::string hex(const char *text) {
    std::string out;
    int high = -1;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == ' ') continue;
        const int v = *p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    return out;
}

}  // namespace zdbtest
