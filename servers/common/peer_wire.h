// The buffered side of a peer program's wire: big-endian integers and raw bytes read from and
// written to a byte transport that a subclass supplies (a socket, or an in-process channel).
// Every read says whether the bytes were there; replies are buffered until flush().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace peer {

class BufferedWire {
  public:
    // `reply_buffer`: the bytes of a reply buffered before flush() must send some of them (a
    // reply that fits goes in one write).
    explicit BufferedWire(size_t reply_buffer = 8192)
        : out_(new unsigned char[reply_buffer]), out_size_(reply_buffer) {}
    virtual ~BufferedWire() = default;
    BufferedWire(const BufferedWire &) = delete;
    BufferedWire &operator=(const BufferedWire &) = delete;

    // Reads exactly n bytes; false at end of input or on an error (eof() tells which).
    bool read(void *out, size_t n);
    bool get_u8(uint8_t *v) { return read(v, 1); }
    bool get_u16(uint16_t *v);
    bool get_u32(uint32_t *v);
    // True when the last failed read met the end of input.
    bool eof() const { return eof_; }

    // Buffers bytes of the reply; flush() sends them. False when the reply cannot be sent.
    bool put(const void *data, size_t n);
    bool put_u8(uint8_t v) { return put(&v, 1); }
    bool put_u16(uint16_t v);
    bool put_u32(uint32_t v);
    bool put_i32(int32_t v) { return put_u32(static_cast<uint32_t>(v)); }
    // Sends the buffered bytes; false when they cannot all be sent.
    virtual bool flush() = 0;

  protected:
    // Makes unread input available (in_data_[in_pos_ .. in_len_)), or false at end of input or on
    // an error, with eof_ telling which.
    virtual bool fill() = 0;
    // fill() from a socket or pipe into `buffer` of `size` bytes.
    bool fill_from(int fd, unsigned char *buffer, size_t size);
    // flush() to a socket or pipe.
    bool send_to(int fd);

    bool eof_ = false;
    const unsigned char *in_data_ = nullptr;
    size_t in_pos_ = 0;
    size_t in_len_ = 0;
    std::unique_ptr<unsigned char[]> out_;
    size_t out_size_;
    size_t out_len_ = 0;
};

}  // namespace peer
