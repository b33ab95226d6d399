// Zero-filled scratch bytes of a row or an update entry, for the update buffer and the stores
// that keep its rows. Single-threaded.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

// On the stack when they fit (the common row), else on the heap. Each holder has its own bytes,
// so nested writes never share them.
class RowScratch {
  public:
    explicit RowScratch(size_t size) : size_(size) {
        if (size > sizeof local_) heap_.resize(size);
        std::memset(data(), 0, size);
    }
    RowScratch(const RowScratch &) = delete;
    RowScratch &operator=(const RowScratch &) = delete;
    unsigned char *data() { return size_ > sizeof local_ ? heap_.data() : local_; }

  private:
    size_t size_;
    unsigned char local_[1024];
    std::vector<unsigned char> heap_;
};
