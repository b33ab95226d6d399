// The file server's side of the wire: a buffered reader and writer over the connection's socket,
// with big-endian integers and NUL-terminated texts. Every read says whether the bytes were there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fileserver {

class Wire {
  public:
    explicit Wire(int fd) : fd_(fd) {}

    // Reads exactly n bytes; false at end of input or on an error (eof() tells which).
    bool read(void *out, size_t n);
    bool get_u16(uint16_t *v);
    bool get_u32(uint32_t *v);
    bool get_i32(int32_t *v);
    // Reads a text up to its NUL. At most `max` bytes are kept; a longer text is read to its end
    // all the same and sets `*too_long`. False at end of input or on an error.
    bool get_text(std::string *out, size_t max, bool *too_long);
    // True when the last failed read met the end of input.
    bool eof() const { return eof_; }

    // Buffers bytes of the reply; flush() sends them. False when the reply cannot be sent.
    bool put(const void *data, size_t n);
    bool put_u16(uint16_t v);
    bool put_u32(uint32_t v);
    bool put_i32(int32_t v) { return put_u32(static_cast<uint32_t>(v)); }
    // The bytes of a text and its NUL.
    bool put_text(const std::string &text) { return put(text.c_str(), text.size() + 1); }
    bool flush();

  private:
    bool fill();

    int fd_;
    bool eof_ = false;
    unsigned char in_[8192];
    size_t in_pos_ = 0;
    size_t in_len_ = 0;
    unsigned char out_[8192];
    size_t out_len_ = 0;
};

}  // namespace fileserver
