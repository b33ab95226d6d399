// A zeroed scratch buffer of a run-time size for one row (or its state bytes), kept in the object
// itself up to a fixed size and taken from the heap only beyond it, so that per-row work over
// ordinary rows allocates nothing.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

namespace qprow {

template <size_t Inline = 256>
class RowBuffer {
  public:
    // `size` zeroed bytes (a size of 0 gives a valid, empty buffer). Allocation failure beyond
    // the inline bytes throws std::bad_alloc, as a vector would.
    explicit RowBuffer(size_t size) : size_(size) {
        if (size > Inline) {
            heap_.reset(new unsigned char[size]());
        } else {
            std::memset(inline_, 0, size);
        }
    }
    // A copy of `size` bytes at `bytes`.
    RowBuffer(const unsigned char *bytes, size_t size) : RowBuffer(size) {
        if (size > 0) std::memcpy(data(), bytes, size);
    }
    RowBuffer(const RowBuffer &) = delete;
    RowBuffer &operator=(const RowBuffer &) = delete;

    unsigned char *data() { return heap_ != nullptr ? heap_.get() : inline_; }
    const unsigned char *data() const { return heap_ != nullptr ? heap_.get() : inline_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

  private:
    size_t size_;
    std::unique_ptr<unsigned char[]> heap_;
    alignas(16) unsigned char inline_[Inline];
};

}  // namespace qprow
