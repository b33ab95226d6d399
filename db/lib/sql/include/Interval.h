// A closed range of values, both ends included: the columns b .. b + n - 1 are (b, b + n - 1).
#pragma once

template <class T>
class Interval {
  public:
    Interval(T lo, T hi) : lo_(lo), hi_(hi) {}
    Interval(const Interval &) = default;
    Interval &operator=(const Interval &) = default;
    virtual ~Interval() {}

    T Lo() const { return lo_; }
    T Hi() const { return hi_; }
    bool Contains(T value) const { return lo_ <= value && value <= hi_; }

  private:
    T lo_;
    T hi_;
};
