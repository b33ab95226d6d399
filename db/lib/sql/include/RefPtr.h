// Counted reference: holders copied from one another share one block {count, object}; the object
// and the block are deleted together when the last holder lets go. Counts are plain integers (the
// library is single-threaded). A null holder refers to nothing.
#pragma once

#include <cstdint>

template <class T>
class RefPtr {
  public:
    RefPtr() : block_(nullptr) {}
    RefPtr(const RefPtr &other) : block_(other.block_) {
        if (block_ != nullptr) ++block_->count;
    }
    RefPtr(RefPtr &&other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    ~RefPtr() { ReleaseRef(); }

    // Takes the source's block: its count is raised before the old block is released, so
    // assigning a holder to itself or to a holder of the same block frees nothing.
    RefPtr &operator=(const RefPtr &other) {
        Block *block = other.block_;
        if (block != nullptr) ++block->count;
        ReleaseRef();
        block_ = block;
        return *this;
    }

    // Makes this holder the first reference to `object` (count 1), releasing what it held. The
    // holder owns the object from here on: if the block cannot be allocated the object is
    // deleted and std::bad_alloc passes on.
    void New(T *object) {
        Block *block;
        try {
            block = new Block{1, object};
        } catch (...) {
            delete object;
            throw;
        }
        ReleaseRef();
        block_ = block;
    }

    // Drops this holder's reference; the last one deletes the object (through its virtual
    // destructor where it has one) and the block. The holder is null afterwards.
    void ReleaseRef() {
        Block *block = block_;
        block_ = nullptr;
        if (block != nullptr && --block->count == 0) {
            delete block->object;
            delete block;
        }
    }

    // Every holder of the block refers to `object` from now on; the block's old object must be
    // gone already (an expression that replaced itself has deleted itself). The holder must not
    // be null.
    void Reseat(T *object) { block_->object = object; }

    // The object; the holder must not be null.
    T *operator->() const { return block_->object; }
    T &operator*() const { return *block_->object; }
    // The object, or null for a null holder.
    T *Ptr() const { return block_ != nullptr ? block_->object : nullptr; }
    bool IsNull() const { return block_ == nullptr; }
    // The number of holders sharing the block (0 for a null holder).
    int RefCount() const { return block_ != nullptr ? block_->count : 0; }

  private:
    struct Block {
        int32_t count;
        T *object;
    };
    Block *block_;
};
