/*
 * Implements a growable byte string that stores its length and keeps a NUL after its text. An
 * owned buffer always has capacity_ greater than length_, which leaves room for that NUL, while a
 * capacity_ of 0 marks a String that owns nothing and points to the shared kNoText. Assignment and
 * appending reuse the buffer when the new text fits and otherwise move to a new one with kSlack
 * spare bytes.
 */
#include "db/lib/sql/Common/String.h"

#include <climits>
#include <cstring>

#include "platform/al_crc32.h"
#include "db/lib/sql/Common/SQLOutOfMemory.h"

namespace {

// The text of a String that owns no buffer (after a move).
char kNoText[1] = {0};

// A buffer for `length` text bytes plus the slack; lengths that cannot be represented are
// treated as exhaustion.
char *AllocateFor(size_t length) {
    // The test is made on size_t before anything is narrowed, so the sum below cannot overflow and
    // the capacity still fits an int.
    if (length > static_cast<size_t>(INT_MAX - String::kSlack)) SQLOutOfMemory();
    return new char[length + String::kSlack];
}

// Uses the same limit as AllocateFor, so a length that passes can have kSlack added to it as an
// int.
int CheckedLength(size_t length) {
    if (length > static_cast<size_t>(INT_MAX - String::kSlack)) SQLOutOfMemory();
    return static_cast<int>(length);
}

}  // namespace

String::String() : text_(new char[kSlack]), capacity_(kSlack), length_(0) {
    text_[0] = 0;
}

// Reserves room only; the length stays 0 until the caller fills the text and sets it, as operator+
// does.
String::String(int reserve) : text_(nullptr), capacity_(0), length_(0) {
    if (reserve < 0) reserve = 0;
    text_ = AllocateFor(static_cast<size_t>(reserve));
    capacity_ = reserve + kSlack;
    text_[0] = 0;
}

String::String(const char *text) : text_(nullptr), capacity_(0), length_(0) {
    if (text == nullptr) text = "";
    int length = CheckedLength(std::strlen(text));
    text_ = AllocateFor(length);
    std::memcpy(text_, text, static_cast<size_t>(length) + 1);
    capacity_ = length + kSlack;
    length_ = length;
}

String::String(const char *bytes, int count) : text_(nullptr), capacity_(0), length_(0) {
    if (bytes == nullptr || count < 0) count = 0;
    text_ = AllocateFor(static_cast<size_t>(count));
    // The bytes may be null when the count is 0, and memcpy must not be given a null pointer.
    if (count > 0) std::memcpy(text_, bytes, static_cast<size_t>(count));
    text_[count] = 0;
    capacity_ = count + kSlack;
    length_ = count;
}

String::String(const String &other) : text_(nullptr), capacity_(0), length_(0) {
    text_ = AllocateFor(static_cast<size_t>(other.length_));
    std::memcpy(text_, other.text_, static_cast<size_t>(other.length_) + 1);
    capacity_ = other.length_ + kSlack;
    length_ = other.length_;
}

String::String(String &&other) noexcept
    : text_(other.text_), capacity_(other.capacity_), length_(other.length_) {
    // With capacity 0 the moved-from String stays usable: any later assignment or append, even of
    // an empty text, finds length >= capacity and allocates, so the shared kNoText is never
    // written.
    other.text_ = kNoText;
    other.capacity_ = 0;
    other.length_ = 0;
}

String::~String() {
    if (capacity_ != 0) delete[] text_;
}

String &String::operator=(const String &b) {
    if (this == &b) return *this;
    // Equality counts as too small because the NUL needs a byte: a text of 20 bytes does not fit a
    // capacity of 20.
    if (b.length_ >= capacity_) {
        // Allocate before releasing, so that a failure leaves this String as it was.
        char *buffer = AllocateFor(static_cast<size_t>(b.length_));
        if (capacity_ != 0) delete[] text_;
        text_ = buffer;
        capacity_ = b.length_ + kSlack;
    }
    std::memcpy(text_, b.text_, static_cast<size_t>(b.length_) + 1);
    length_ = b.length_;
    return *this;
}

String &String::Assign(const char *text) {
    if (text == nullptr) text = "";
    const int length = CheckedLength(std::strlen(text));
    if (length >= capacity_) {
        // A text that does not fit cannot lie in the current buffer.
        char *buffer = AllocateFor(static_cast<size_t>(length));
        if (capacity_ != 0) delete[] text_;
        text_ = buffer;
        capacity_ = length + kSlack;
    }
    // The text may be a tail of this String's own buffer, so source and target can overlap and
    // memcpy would not do.
    std::memmove(text_, text, static_cast<size_t>(length) + 1);
    length_ = length;
    return *this;
}

// The count must not be negative and the bytes must hold that many; both += operators see to that.
// With length 5, capacity 8 and count 3, the new length 8 leaves no room for the NUL, so the
// buffer is replaced.
void String::Append(const char *bytes, int count) {
    size_t total = static_cast<size_t>(length_) + static_cast<size_t>(count);
    int newLength = CheckedLength(total);
    if (newLength >= capacity_) {
        char *buffer = AllocateFor(total);
        std::memcpy(buffer, text_, static_cast<size_t>(length_) + 1);
        // `bytes` may lie in the old buffer (appending a String to itself): copy it first.
        std::memcpy(buffer + length_, bytes, static_cast<size_t>(count));
        buffer[newLength] = 0;
        if (capacity_ != 0) delete[] text_;
        text_ = buffer;
        capacity_ = newLength + kSlack;
    } else {
        std::memmove(text_ + length_, bytes, static_cast<size_t>(count));
        text_[newLength] = 0;
    }
    length_ = newLength;
}

String &String::operator+=(const String &b) {
    Append(b.text_, b.length_);
    return *this;
}

String &String::operator+=(const char *text) {
    if (text != nullptr) Append(text, CheckedLength(std::strlen(text)));
    return *this;
}

uint32_t String::Hash() const {
    // Hashes length_ bytes, including any NUL inside the text, so Strings that compare equal have
    // equal hashes.
    return al_crc32(text_, static_cast<size_t>(length_));
}

String operator+(const String &a, const String &b) {
    size_t total = static_cast<size_t>(a.length_) + static_cast<size_t>(b.length_);
    String result(CheckedLength(total));
    std::memcpy(result.text_, a.text_, static_cast<size_t>(a.length_));
    // The extra byte brings the NUL of b along, which ends the joined text.
    std::memcpy(result.text_ + a.length_, b.text_, static_cast<size_t>(b.length_) + 1);
    result.length_ = static_cast<int>(total);
    return result;
}

bool operator==(const String &a, const String &b) {
    // Comparing lengths first keeps memcmp within both texts, and bytes after an embedded NUL
    // still count.
    return a.length_ == b.length_ &&
           std::memcmp(a.text_, b.text_, static_cast<size_t>(a.length_)) == 0;
}
