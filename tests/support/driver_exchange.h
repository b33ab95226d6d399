// The simplest conversation with a started driver, written by hand (not with the library's
// encoders): one EXE_SYSTEM request and its reply over the connection's two streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/al_stream.h"
#include "servers/driver/driver_codes.h"

namespace zdbtest {

struct DriverReply {
    int32_t code = -2;  // -2: no complete reply arrived
    std::string answer;
};

// Sends EXE_SYSTEM `code` with `message` on s[1] and reads the answer text and code from s[0].
inline DriverReply exe_system(al_stream **s, uint32_t code, const std::string &message) {
    sputc(DRV_EXE_SYSTEM, s[1]);
    sput_long(static_cast<int32_t>(code), s[1]);
    sput_short(static_cast<int>(message.size()), s[1]);
    swrite(s[1], message.data(), static_cast<long>(message.size()));
    sflush(s[1]);
    DriverReply r;
    const int len = sget_short(s[0]);
    if (len < 0) return r;
    r.answer.assign(static_cast<size_t>(len), '\0');
    if (len > 0 && sread(s[0], len, r.answer.data()) != len) return r;
    r.code = sget_long(s[0]);
    return r;
}

// The lines of a text (the last one without its line end).
inline std::vector<std::string> text_lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    out.push_back(text.substr(start));
    return out;
}

// The driver's process id and arguments, one a line, from its DRV_SYS_INFO answer.
inline std::vector<std::string> driver_info(al_stream **s) {
    return text_lines(exe_system(s, DRV_SYS_INFO, "").answer);
}

}  // namespace zdbtest
