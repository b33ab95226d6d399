// The file server's side of the wire: a buffered reader and writer over the connection's socket,
// with big-endian integers and NUL-terminated texts. Every read says whether the bytes were there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "servers/common/peer_wire.h"

namespace fileserver {

class Wire : public peer::BufferedWire {
  public:
    explicit Wire(int fd) : fd_(fd) {}

    bool get_i32(int32_t *v);
    // Reads a text up to its NUL. At most `max` bytes are kept; a longer text is read to its end
    // all the same and sets `*too_long`. False at end of input or on an error.
    bool get_text(std::string *out, size_t max, bool *too_long);

    // The bytes of a text and its NUL.
    bool put_text(const std::string &text) { return put(text.c_str(), text.size() + 1); }
    bool flush() override { return send_to(fd_); }

  private:
    bool fill() override { return fill_from(fd_, in_, sizeof in_); }

    int fd_;
    unsigned char in_[8192];
};

}  // namespace fileserver
