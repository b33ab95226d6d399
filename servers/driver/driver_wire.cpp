#include "servers/driver/driver_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace driver {

bool Wire::fill() {
    if (channel_.read != nullptr) {
        eof_ = true;  // everything of this step was taken by take_waiting
        return false;
    }
    for (;;) {
        const ssize_t n = ::read(fd_, in_, sizeof in_);
        if (n > 0) {
            in_data_ = in_;
            in_pos_ = 0;
            in_len_ = static_cast<size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        eof_ = n == 0 || errno == ECONNRESET;
        return false;
    }
}

bool Wire::take_waiting() {
    constexpr size_t kPiece = 16 * 1024;   // room asked of the channel at least per read
    constexpr size_t kKeep = 1024 * 1024;  // input kept allocated between steps
    if (channel_.read == nullptr) return false;
    // The bytes not read yet move to the front; channel_in_'s size is its room, in_len_ the bytes
    // in it.
    size_t used = 0;
    if (in_data_ == channel_in_.data() && in_pos_ < in_len_) {
        used = in_len_ - in_pos_;
        std::memmove(channel_in_.data(), channel_in_.data() + in_pos_, used);
    }
    if (used == 0 && channel_in_.size() > kKeep) {
        channel_in_.clear();
        channel_in_.shrink_to_fit();
    }
    long n = 0;
    for (;;) {
        if (channel_in_.size() - used < kPiece)
            channel_in_.resize(std::max(channel_in_.size() * 2, used + kPiece));
        errno = 0;
        n = channel_.read(channel_.descriptor, channel_in_.data() + used,
                          static_cast<long>(channel_in_.size() - used));
        if (n <= 0) break;
        used += static_cast<size_t>(n);
    }
    in_data_ = channel_in_.data();
    in_pos_ = 0;
    in_len_ = used;
    return n == 0;
}

bool Wire::read(void *out, size_t n) {
    auto *dst = static_cast<unsigned char *>(out);
    while (n > 0) {
        if (in_pos_ == in_len_ && !fill()) return false;
        const size_t take = n < in_len_ - in_pos_ ? n : in_len_ - in_pos_;
        std::memcpy(dst, in_data_ + in_pos_, take);
        in_pos_ += take;
        dst += take;
        n -= take;
    }
    return true;
}

bool Wire::get_u8(uint8_t *v) {
    return read(v, 1);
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

bool Wire::skip(size_t n) {
    unsigned char scratch[512];
    while (n > 0) {
        const size_t take = n < sizeof scratch ? n : sizeof scratch;
        if (!read(scratch, take)) return false;
        n -= take;
    }
    return true;
}

bool Wire::get_str(std::string *out, size_t max) {
    out->clear();
    for (;;) {
        uint8_t c = 0;
        if (!get_u8(&c)) return false;
        if (c == 0) return true;
        if (out->size() >= max) return refuse("text longer than " + std::to_string(max));
        out->push_back(static_cast<char>(c));
    }
}

bool Wire::refuse(const std::string &why) {
    if (refused_.empty()) refused_ = why;
    return false;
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
    if (channel_.write != nullptr) {
        const auto length = static_cast<long>(out_len_);
        if (length > 0 && channel_.write(channel_.descriptor, out_, length) != length) return false;
        out_len_ = 0;
        return true;
    }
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

}  // namespace driver
