// A set of value-type bits (1 integer, 2 string, 4 real, 8 date, 16 timestamp, 32 interval in
// days, 64 interval in seconds, 256 raw, 512 multi-language string), used while expression types
// are derived. Two promotions hold: an integer may serve as a real, a string as a
// multi-language string.
#pragma once

#include <cstdint>

class SQLTypeSet {
  public:
    static constexpr int32_t kAll = 895;  // every type but the array bit 128
    static constexpr int32_t kInteger = 1, kString = 2, kReal = 4, kMLString = 512;
    static constexpr int32_t kDateTimeKinds = 120;  // date, timestamp and both interval types

    SQLTypeSet() : set_(kAll) {}
    explicit SQLTypeSet(int32_t bits) : set_(bits) {}

    int32_t Bits() const { return set_; }
    void Add(int32_t bits) { set_ |= bits; }
    int Intersects(int32_t bits) const { return (set_ & bits) != 0; }
    int IsEmpty() const { return set_ == 0; }

    // 1 when t is in the set or reachable through a promotion.
    int Accepts(int32_t t) const {
        return (set_ & t) != 0 || (t == kReal && (set_ & kInteger)) ||
               (t == kMLString && (set_ & kString));
    }
    // 1 only when t is not in the set but reachable through a promotion.
    int NeedsPromotion(int32_t t) const { return (set_ & t) == 0 && Accepts(t); }

    // The common types of both sets, plus real when one holds real and the other integer, plus
    // multi-language string when one holds it and the other string.
    void IntersectWithPromotion(const SQLTypeSet &other) {
        int32_t a = set_, b = other.set_;
        int32_t result = a & b;
        if (((a & kReal) && (b & kInteger)) || ((b & kReal) && (a & kInteger))) result |= kReal;
        if (((a & kMLString) && (b & kString)) || ((b & kMLString) && (a & kString)))
            result |= kMLString;
        set_ = result;
    }

    // With a numeric type present, dates, timestamps and intervals are dropped.
    void PreferNumeric() {
        if (set_ & (kInteger | kReal)) set_ &= ~kDateTimeKinds;
    }

    // Integer gives way to real and string to multi-language string; when exactly one type is
    // left it is stored in t and 1 returned, else 0.
    int SingleTypeWithPromotion(int32_t &t) const {
        int32_t bits = set_;
        if (bits & kReal) bits &= ~kInteger;
        if (bits & kMLString) bits &= ~kString;
        if (bits == 0 || (bits & (bits - 1)) != 0) return 0;
        t = bits;
        return 1;
    }

    // When bits has at most one bit set (0 included) it is stored in t and 1 returned, else 0.
    static int GetSingleType(int32_t bits, int32_t &t) {
        if ((bits & (bits - 1)) != 0) return 0;
        t = bits;
        return 1;
    }

  private:
    int32_t set_;
};
