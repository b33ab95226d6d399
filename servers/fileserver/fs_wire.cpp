#include "servers/fileserver/fs_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fileserver {

bool Wire::fill() {
    for (;;) {
        const ssize_t n = ::read(fd_, in_, sizeof in_);
        if (n > 0) {
            in_pos_ = 0;
            in_len_ = static_cast<size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        eof_ = n == 0 || errno == ECONNRESET;
        return false;
    }
}

bool Wire::read(void *out, size_t n) {
    auto *dst = static_cast<unsigned char *>(out);
    while (n > 0) {
        if (in_pos_ == in_len_ && !fill()) return false;
        const size_t take = n < in_len_ - in_pos_ ? n : in_len_ - in_pos_;
        std::memcpy(dst, in_ + in_pos_, take);
        in_pos_ += take;
        dst += take;
        n -= take;
    }
    return true;
}

bool Wire::get_u16(uint16_t *v) {
    unsigned char b[2];
    if (!read(b, 2)) return false;
    *v = static_cast<uint16_t>((b[0] << 8) | b[1]);
    return true;
}

bool Wire::get_u32(uint32_t *v) {
    unsigned char b[4];
    if (!read(b, 4)) return false;
    *v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    return true;
}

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
        const unsigned char *start = in_ + in_pos_;
        const size_t available = in_len_ - in_pos_;
        const void *nul = std::memchr(start, 0, available);
        const size_t take =
            nul != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - start)
                           : available;
        const size_t room = max > out->size() ? max - out->size() : 0;
        if (take > room) *too_long = true;
        out->append(reinterpret_cast<const char *>(start), take < room ? take : room);
        in_pos_ += take;
        if (nul != nullptr) {
            ++in_pos_;
            return true;
        }
    }
}

bool Wire::put(const void *data, size_t n) {
    const auto *src = static_cast<const unsigned char *>(data);
    while (n > 0) {
        if (out_len_ == sizeof out_ && !flush()) return false;
        const size_t take = n < sizeof out_ - out_len_ ? n : sizeof out_ - out_len_;
        std::memcpy(out_ + out_len_, src, take);
        out_len_ += take;
        src += take;
        n -= take;
    }
    return true;
}

bool Wire::put_u16(uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    return put(b, 2);
}

bool Wire::put_u32(uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    return put(b, 4);
}

bool Wire::flush() {
    size_t done = 0;
    while (done < out_len_) {
        const ssize_t n = ::send(fd_, out_ + done, out_len_ - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    out_len_ = 0;
    return true;
}

}  // namespace fileserver
