// Field writers and readers of the request wire formats, shared by the encoders and decoders of
// c_wire.cpp and c_wire_dd.cpp. Big-endian integers over the buffered stream's inline byte paths;
// every failure is remembered, so a coder checks once at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/al_stream.h"

namespace dbc_wire {

class Out {
  public:
    explicit Out(al_stream *s) : s_(s) {}
    void u8(unsigned v) {
        if (sputc(static_cast<int>(v & 0xff), s_) < 0) ok_ = false;
    }
    void u16(unsigned v) {
        u8(v >> 8);
        u8(v);
    }
    void u32(uint32_t v) {
        u8(v >> 24);
        u8(v >> 16);
        u8(v >> 8);
        u8(v);
    }
    void bytes(const void *p, size_t n) {
        if (n > 0 && swrite(s_, p, static_cast<long>(n)) != static_cast<long>(n)) ok_ = false;
    }
    // The text and its NUL.
    void str(const char *t) { bytes(t, std::strlen(t) + 1); }
    bool ok() const { return ok_; }
    al_stream *stream() const { return s_; }

  private:
    al_stream *s_;
    bool ok_ = true;
};

class In {
  public:
    explicit In(al_stream *s) : s_(s) {}
    uint8_t u8() {
        const int c = sgetc(s_);
        if (c < 0) {
            ok_ = false;
            return 0;
        }
        return static_cast<uint8_t>(c);
    }
    uint16_t u16() {
        const unsigned hi = u8();
        return static_cast<uint16_t>((hi << 8) | u8());
    }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | u8();
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    // Exactly n bytes into p.
    void bytes(void *p, size_t n) {
        if (n > 0 && ok_ && sread(s_, static_cast<long>(n), p) != static_cast<long>(n)) ok_ = false;
    }
    // Reads and drops n bytes.
    void skip(size_t n) {
        unsigned char scratch[512];
        while (n > 0 && ok_) {
            const size_t take = n < sizeof scratch ? n : sizeof scratch;
            bytes(scratch, take);
            n -= take;
        }
    }
    // A NUL-terminated text into `buffer` of `size` bytes. False when it does not fit (the
    // reader is then out of step) or the input ends.
    bool str(char *buffer, size_t size) {
        for (size_t i = 0;; ++i) {
            const uint8_t c = u8();
            if (!ok_ || i >= size) return false;
            buffer[i] = static_cast<char>(c);
            if (c == 0) return true;
        }
    }
    bool ok() const { return ok_; }

  private:
    al_stream *s_;
    bool ok_ = true;
};

}  // namespace dbc_wire
