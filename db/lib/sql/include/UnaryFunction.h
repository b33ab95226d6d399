// Function objects handed to the containers, e.g. to renumber the keys of a skip list.
#pragma once

template <class A, class R>
class UnaryFunction {
  public:
    virtual ~UnaryFunction() = default;
    // The function's value for `argument`.
    virtual R operator()(A &argument) = 0;
};

// Adds a fixed offset: the simplification pass moves column ids by the width of a join's left
// input (or back by its negative).
class Increment : public UnaryFunction<int, int> {
  public:
    explicit Increment(int offset) : offset_(offset) {}
    int operator()(int &key) override { return key + offset_; }

  private:
    int offset_;
};
