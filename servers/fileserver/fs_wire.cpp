/*
 * Decodes signed integers and NUL-terminated texts from the buffered input, refilling it when a
 * text runs past its end.
 */
#include "servers/fileserver/fs_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fileserver {

bool Wire::get_i32(int32_t *v) {
    uint32_t u = 0;
    if (!get_u32(&u)) return false;
    *v = static_cast<int32_t>(u);
    return true;
}

bool Wire::get_text(std::string *out, size_t max, bool *too_long) {
    out->clear();
    for (;;) {
        if (in_pos_ == in_len_ && !fill()) return false;
        const unsigned char *start = in_data_ + in_pos_;
        const size_t available = in_len_ - in_pos_;
        const void *nul = std::memchr(start, 0, available);
        const size_t take =
            nul != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - start)
                           : available;
        // With max 4, "abcdef" in one buffer gives take 6 and room 4: "abcd" is kept, but all six
        // bytes are consumed.
        const size_t room = max > out->size() ? max - out->size() : 0;
        // The flag is set here but not cleared, so the caller must initialise it.
        if (take > room) *too_long = true;
        out->append(reinterpret_cast<const char *>(start), take < room ? take : room);
        in_pos_ += take;
        if (nul != nullptr) {
            ++in_pos_;
            return true;
        }
    }
}

}  // namespace fileserver
