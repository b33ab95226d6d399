// Fixed stacks of pointers: the capacity is fixed at construction and never grows. Push on a full
// stack throws StackExOverflow, Pop and Top on an empty one StackExUnderflow; the stack is
// unchanged when either is thrown.
#pragma once

#include "db/lib/sql/Common/SQLMarkerExceptions.h"

template <class T>
class PtrStack {
  public:
    // Allocates room for `capacity` pointers (a negative capacity counts as 0).
    explicit PtrStack(int capacity)
        : capacity_(capacity > 0 ? capacity : 0),
          top_(0),
          items_(new T *[capacity_ > 0 ? capacity_ : 1]) {}
    PtrStack(const PtrStack &) = delete;
    PtrStack &operator=(const PtrStack &) = delete;
    // Frees the block only; what is still on the stack is left alone.
    virtual ~PtrStack() { delete[] items_; }

    void Push(T *item) {
        if (top_ >= capacity_) throw StackExOverflow();
        items_[top_++] = item;
    }
    T *Pop() {
        if (top_ == 0) throw StackExUnderflow();
        return items_[--top_];
    }
    T *Top() const {
        if (top_ == 0) throw StackExUnderflow();
        return items_[top_ - 1];
    }
    int Count() const { return top_; }
    int Capacity() const { return capacity_; }

  private:
    int capacity_;
    int top_;
    T **items_;
};

// A fixed stack that owns what is still on it when it is destroyed: those objects are deleted
// from the top down (through their virtual destructors).
template <class T>
class PtrDelStack : public PtrStack<T> {
  public:
    explicit PtrDelStack(int capacity) : PtrStack<T>(capacity) {}
    ~PtrDelStack() override {
        while (this->Count() > 0) delete this->Pop();
    }
};

// The parser's stacks of built objects not yet attached to a tree (capacity 100).
class SQLVTObject;
typedef PtrStack<SQLVTObject> pSQLVTObjectStack;
typedef PtrDelStack<SQLVTObject> pSQLVTObjectDelStack;
