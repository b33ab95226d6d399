/*
 * Moves bytes between callers and a subclass's transport through an input window and a reply
 * buffer. Reads drain the window and call fill() when it is empty; writes collect in out_ and call
 * flush() when it is full. The integer methods build on read and put, so a value may straddle two
 * fills or flushes. The last buffered bytes leave only when flush() is called.
 */
#include "servers/common/peer_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace peer {

bool BufferedWire::read(void *out, size_t n) {
    auto *dst = static_cast<unsigned char *>(out);
    while (n > 0) {
        if (in_pos_ == in_len_ && !fill()) return false;
        // With 3 bytes left in the window and n = 10, this pass copies 3 and the next one refills
        // for the other 7.
        const size_t take = n < in_len_ - in_pos_ ? n : in_len_ - in_pos_;
        std::memcpy(dst, in_data_ + in_pos_, take);
        in_pos_ += take;
        dst += take;
        n -= take;
    }
    return true;
}

bool BufferedWire::get_u16(uint16_t *v) {
    unsigned char b[2];
    if (!read(b, 2)) return false;
    *v = static_cast<uint16_t>((b[0] << 8) | b[1]);
    return true;
}

bool BufferedWire::get_u32(uint32_t *v) {
    unsigned char b[4];
    if (!read(b, 4)) return false;
    *v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    return true;
}

bool BufferedWire::put(const void *data, size_t n) {
    const auto *src = static_cast<const unsigned char *>(data);
    while (n > 0) {
        if (out_len_ == out_size_ && !flush()) return false;
        const size_t take = n < out_size_ - out_len_ ? n : out_size_ - out_len_;
        std::memcpy(out_.get() + out_len_, src, take);
        out_len_ += take;
        src += take;
        n -= take;
    }
    return true;
}

bool BufferedWire::put_u16(uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    return put(b, 2);
}

bool BufferedWire::put_u32(uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    return put(b, 4);
}

bool BufferedWire::fill_from(int fd, unsigned char *buffer, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n > 0) {
            in_data_ = buffer;
            in_pos_ = 0;
            in_len_ = static_cast<size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        // A reset by the other side counts as end of input, like an orderly close; other errors
        // leave eof_ false.
        eof_ = n == 0 || errno == ECONNRESET;
        return false;
    }
}

bool BufferedWire::send_to(int fd) {
    size_t done = 0;
    while (done < out_len_) {
        // MSG_NOSIGNAL makes a closed connection an error return instead of a SIGPIPE; after a
        // partial send the loop resumes at done.
        const ssize_t n = ::send(fd, out_.get() + done, out_len_ - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    out_len_ = 0;
    return true;
}

}  // namespace peer
