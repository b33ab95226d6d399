// The SQL engine's text string: an owned, NUL-terminated byte buffer with its capacity and length.
//
// Every construction allocates exactly the length it needs plus kSlack bytes, so that short
// appends (a quote, a parenthesis, a few digits) happen in place; growth reallocates to the exact
// new length plus kSlack, never by doubling. Allocation failure raises std::bad_alloc through the
// engine's out-of-memory handling; a String whose construction fails owns nothing.
#pragma once

#include <cstdint>

class String {
  public:
    static constexpr int kSlack = 10;

    // "" with capacity 10.
    String();
    // "" with room for `reserve` bytes of text (capacity reserve + 10); a negative size counts as
    // 0.
    explicit String(int reserve);
    // A copy of a NUL-terminated text; null counts as "".
    String(const char *text);
    // A copy of `count` bytes followed by a NUL; a negative count or null bytes count as 0 bytes.
    // The bytes are expected to hold no NUL (the engine's texts never do).
    String(const char *bytes, int count);
    // A copy with capacity other.Length() + 10, whatever other's capacity.
    String(const String &other);
    // Takes other's buffer; other is left empty and owns nothing.
    String(String &&other) noexcept;
    ~String();

    // Takes b's text. The current buffer is kept when b's text fits in it, whatever its size.
    String &operator=(const String &b);
    // Takes a NUL-terminated text (null counts as ""), keeping the current buffer when the text
    // fits in it; may point into this String's own text.
    String &Assign(const char *text);
    // Appends b's text, reallocating to the exact new length + 10 when it does not fit.
    String &operator+=(const String &b);
    String &operator+=(const char *text);

    // The text, always NUL-terminated.
    const char *Text() const { return text_; }
    int Length() const { return length_; }
    // Bytes allocated for the text (0 when the String owns no buffer).
    int Capacity() const { return capacity_; }
    // CRC-32 of the Length() bytes of the text.
    uint32_t Hash() const;

    friend String operator+(const String &a, const String &b);
    // Same length and the same bytes.
    friend bool operator==(const String &a, const String &b);
    friend bool operator!=(const String &a, const String &b) { return !(a == b); }

  private:
    void Append(const char *bytes, int count);

    char *text_;
    int32_t capacity_;
    int32_t length_;
};
