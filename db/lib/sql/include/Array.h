// The engine's growable array: a contiguous block of elements with an element count.
//
// Nothing is allocated until the first Append, which allocates the initial size (10 unless given).
// A full block grows by 1.3 (truncated) from 10 slots on, and doubles below 10; it never shrinks.
// Elements are moved between blocks by copying their bytes, without copy constructors or
// destructors, so every element type must stay valid when its bytes are moved (ints, pointers,
// String and counted references do). Element access makes no bounds test: callers keep indexes
// below Count().
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "db/lib/sql/Common/SQLOutOfMemory.h"

template <class T>
class Array {
  public:
    explicit Array(int initialSize = 10)
        : items_(nullptr),
          initialSize_(initialSize > 0 ? initialSize : 1),
          capacity_(0),
          count_(0) {}
    // A copy of every element; the block is sized to the count (at least the initial size).
    Array(const Array &other)
        : items_(nullptr), initialSize_(other.initialSize_), capacity_(0), count_(0) {
        for (int i = 0; i < other.count_; ++i) Append(other.items_[i]);
    }
    Array &operator=(const Array &other) {
        if (this != &other) {
            Array copy(other);
            Swap(copy);
        }
        return *this;
    }
    ~Array() {
        Clear();
        ::operator delete(static_cast<void *>(items_));
    }

    // Copies the element to position Count(), growing a full block first. On failure (no memory,
    // or the element's copy failing) the array is unchanged. Appending one of the array's own
    // elements is safe: the old block is released only after the copy.
    void Append(const T &element) {
        if (count_ < capacity_) {
            new (&items_[count_]) T(element);
            ++count_;
            return;
        }
        int capacity = GrownCapacity();
        T *block = static_cast<T *>(::operator new(static_cast<size_t>(capacity) * sizeof(T)));
        if (count_ > 0)
            std::memcpy(static_cast<void *>(block), static_cast<const void *>(items_),
                        static_cast<size_t>(count_) * sizeof(T));
        try {
            new (&block[count_]) T(element);
        } catch (...) {
            ::operator delete(static_cast<void *>(block));
            throw;
        }
        ::operator delete(static_cast<void *>(items_));
        items_ = block;
        capacity_ = capacity;
        ++count_;
    }

    T &operator[](int i) { return items_[i]; }
    const T &operator[](int i) const { return items_[i]; }
    void Set(int i, const T &element) { items_[i] = element; }

    int Count() const { return count_; }
    int Capacity() const { return capacity_; }
    // The element block (null before the first Append).
    T *Items() { return items_; }

    // Destroys the elements from the last to the first; the block stays allocated.
    void Clear() { Truncate(0); }

    // Destroys the elements from the last down to position n; count = n. A position at or above
    // the count changes nothing; a negative one counts as 0.
    void Truncate(int n) {
        if (n < 0) n = 0;
        while (count_ > n) {
            --count_;
            items_[count_].~T();
        }
    }

  private:
    int GrownCapacity() const {
        double grown;
        if (capacity_ >= 10)
            grown = static_cast<double>(capacity_) * 1.3;
        else if (capacity_ > 0)
            grown = static_cast<double>(capacity_) * 2;
        else
            grown = initialSize_;
        if (grown > static_cast<double>(INT_MAX) ||
            grown * static_cast<double>(sizeof(T)) > static_cast<double>(SIZE_MAX / 2))
            SQLOutOfMemory();
        return static_cast<int>(grown);
    }

    void Swap(Array &other) {
        T *items = items_;
        int initialSize = initialSize_, capacity = capacity_, count = count_;
        items_ = other.items_, initialSize_ = other.initialSize_;
        capacity_ = other.capacity_, count_ = other.count_;
        other.items_ = items, other.initialSize_ = initialSize;
        other.capacity_ = capacity, other.count_ = count;
    }

    T *items_;
    int initialSize_;
    int capacity_;
    int count_;
};
