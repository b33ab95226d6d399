/*
 * Holds one SQL value whose type is known only at run time, and copies, casts, compares, hashes,
 * joins and traces such values. type_ says which part of value_ is live: numbers and dates sit
 * inline, while text, RAW and arrays own a heap block that is released according to type_. A
 * setter first goes through ChangeType, which releases or resets storage, and then reuses the
 * block if its capacity suffices. Input may point into the very store being written, so setters
 * and copies test for that with Owns or Overlaps and work from a copy. The null flag stands beside
 * the value and is ignored on an array, whose elements carry their own.
 */
#include "db/lib/sql/ValueStore/SQLValueStore.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLOutOfMemory.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/Common/String.h"
#include "db/lib/sql/ValueStore/SQLValueText.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "zdb_date.h"

namespace {

constexpr int kMLTextStart = 4;  // language code, NUL, then the text

// Both text types, like RAW, keep their bytes in value_.s, but only these two have a NUL after the
// text.
bool IsText(int type) {
    return type == ZSQL_STRING || type == ZSQL_ML_STRING;
}

// A length handed to a setter or modifier; a negative one is a broken caller.
void CheckLength(int length) {
    if (length < 0) SQL_INTERNAL_ERROR("Invalid length %d", length);
}

// A buffer size as an int; sizes beyond 32 bits count as exhaustion.
int32_t CheckedSize(int64_t size) {
    // Callers compute sizes in 64 bits, so a length of INT_MAX plus a terminator arrives here as
    // 2147483648 and is refused instead of wrapping to a negative int.
    if (size > INT_MAX) SQLOutOfMemory();
    return static_cast<int32_t>(size);
}

// 1 when `p` points into the `size` bytes at `block`.
bool PointsInto(const void *p, const char *block, size_t size) {
    if (p == nullptr || block == nullptr) return false;
    // The std function objects give a total order even for pointers into unrelated blocks, where
    // the built-in operators promise no result. The range is half open: a pointer just past the
    // block is outside it.
    std::less_equal<const char *> le;
    std::less<const char *> lt;
    const char *c = static_cast<const char *>(p);
    return le(block, c) && lt(c, block + size);
}

// Turns a three-way result into the truth value of one operator. Only the sign of `s` counts, so a
// raw memcmp or collation result can be passed: s = -7 gives TRUE for LT, LE and NE.
int MapSign(int s, int op) {
    switch (op) {
        case SQL_COMP_EQ:
            return s == 0 ? SQL_TRUE : SQL_FALSE;
        case SQL_COMP_NE:
            return s != 0 ? SQL_TRUE : SQL_FALSE;
        case SQL_COMP_LT:
            return s < 0 ? SQL_TRUE : SQL_FALSE;
        case SQL_COMP_GT:
            return s > 0 ? SQL_TRUE : SQL_FALSE;
        case SQL_COMP_LE:
            return s <= 0 ? SQL_TRUE : SQL_FALSE;
        case SQL_COMP_GE:
            return s >= 0 ? SQL_TRUE : SQL_FALSE;
        default:
            SQL_INTERNAL_ERROR("Unexpected compOper %d", op);
    }
}

// Three-valued AND.
int And3(int x, int y) {
    // FALSE is tested before UNKNOWN because one false operand settles the result: FALSE and
    // UNKNOWN is FALSE, TRUE and UNKNOWN is UNKNOWN.
    if (x == SQL_FALSE || y == SQL_FALSE) return SQL_FALSE;
    if (x == SQL_UNKNOWN || y == SQL_UNKNOWN) return SQL_UNKNOWN;
    return SQL_TRUE;
}

int Sign64(int64_t a, int64_t b) {
    // Compares rather than subtracts, since a difference of two distant values could overflow and
    // flip the sign.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// True for n = 0 without reading `p`, so a RAW of length 0 that has no buffer can be passed.
bool AllBytesAre(const char *p, int n, char byte) {
    for (int i = 0; i < n; ++i)
        if (p[i] != byte) return false;
    return true;
}

// Does not return: callers go on to use a negative result as an index if this ever came back.
// Codes without a case of their own are reported as an illegal sequence.
[[noreturn]] void ConversionFailed(int result) {
    String message("Conversion to TSS failed");
    switch (result) {
        case SQL_TEXT_REPLACEMENT_USED:
            message += "; Replacement character used";
            break;
        case SQL_TEXT_BUFFER_OVERFLOW:
            message += "; Buffer overflow";
            break;
        default:
            message += "; Illegal sequence";
            break;
    }
    throw SQLException("22001", 205, message);
}

// Stands in for the text of a store without a buffer, so that GetString hands out a terminated
// string and not a null pointer.
const char kNoText[1] = {0};

// A copy of `length` bytes (none for length 0), for bytes that lie in storage a setter is about
// to release or rewrite. Exhaustion raises std::bad_alloc before anything has changed.
std::unique_ptr<char[]> CopyAside(const void *bytes, int length) {
    // At least one byte is allocated, so the result is a non-null pointer even for a length of 0
    // or less; a negative length is left for the setter's own check.
    std::unique_ptr<char[]> copy(new char[length > 0 ? static_cast<size_t>(length) : 1]);
    if (length > 0) std::memcpy(copy.get(), bytes, static_cast<size_t>(length));
    return copy;
}

}  // namespace

// A new store is not null but has no type; operations such as IsEmpty raise an error on it until a
// setter has run.
SQLValueStore::SQLValueStore() : null_(0), type_(ZSQL_UNDEFINED) {
    std::memset(static_cast<void *>(&value_), 0, sizeof value_);
}

// type_ alone decides what is freed, so it must match the live part of value_ whenever an
// exception can leave a method.
SQLValueStore::~SQLValueStore() {
    if (IsText(type_) || type_ == ZSQL_RAW)
        ReleaseBuffer();
    else if (type_ == ZSQL_ARRAY)
        ReleaseElements();
}

// Resets the fields as well as freeing, so that a failing allocation afterwards leaves an empty
// store and no pointer to be freed twice.
void SQLValueStore::ReleaseBuffer() {
    delete[] value_.s.buffer;
    value_.s.buffer = nullptr;
    value_.s.capacity = 0;
    value_.s.length = 0;
}

void SQLValueStore::ReleaseElements() {
    // delete[] runs the destructor of the elements, which releases their buffers and nested arrays
    // in turn, including those beyond `count`.
    delete[] value_.a.elements;
    value_.a.elements = nullptr;
    value_.a.capacity = 0;
    value_.a.count = 0;
}

// For callers that rewrite the whole content: the old bytes are lost and the length becomes 0. The
// size is checked before the release, so an oversized request leaves the value as it was, whereas
// a failing new leaves it empty.
void SQLValueStore::ReplaceBuffer(int64_t size) {
    int32_t checked = CheckedSize(size);
    ReleaseBuffer();
    value_.s.buffer = new char[checked];
    value_.s.capacity = checked;
}

// Unlike ReplaceBuffer, this carries over the first `keep` bytes and allocates before freeing, so
// exhaustion leaves the old value whole. `keep` includes the language prefix of an ML STRING; the
// length field is not touched.
void SQLValueStore::GrowBuffer(int64_t size, int keep) {
    int32_t checked = CheckedSize(size);
    char *fresh = new char[checked];
    if (value_.s.buffer != nullptr && keep > 0)
        std::memcpy(fresh, value_.s.buffer, static_cast<size_t>(keep));
    delete[] value_.s.buffer;
    value_.s.buffer = fresh;
    value_.s.capacity = checked;
}

// Converts the content only between the two text types, whose layouts differ by the language
// prefix. Elsewhere ChangeType applies, which carries no value over into or out of heap storage.
// The null flag stays as it is.
void SQLValueStore::SetType(int type) {
    if (type_ == ZSQL_STRING && type == ZSQL_ML_STRING)
        StringToMLLayout();
    else if (type_ == ZSQL_ML_STRING && type == ZSQL_STRING)
        MLToStringLayout();
    else
        ChangeType(type);
}

void SQLValueStore::StringToMLLayout() {
    char *old = value_.s.buffer;
    int length = value_.s.length;
    if (old != nullptr) {
        // Four bytes of prefix, the text and its NUL: a text of length 3 needs 8 bytes.
        int64_t needed = int64_t(length) + 5;
        if (value_.s.capacity < needed) {
            // The new buffer exists before anything changes, so exhaustion leaves a STRING.
            char *fresh = new char[CheckedSize(needed)];
            std::memcpy(fresh + kMLTextStart, old, static_cast<size_t>(length));
            delete[] old;
            value_.s.buffer = fresh;
            value_.s.capacity = static_cast<int32_t>(needed);
        } else {
            // The text has to move before the prefix is written, or "und" and its NUL would
            // overwrite its first four bytes. The two ranges can overlap, hence memmove.
            std::memmove(old + kMLTextStart, old, static_cast<size_t>(length));
        }
        std::memcpy(value_.s.buffer, "und", 4);
        value_.s.buffer[kMLTextStart + length] = 0;
    }
    type_ = ZSQL_ML_STRING;
}

// Drops the language code by moving the text four bytes to the front. The result is shorter, so
// the buffer always suffices and its capacity is kept.
void SQLValueStore::MLToStringLayout() {
    char *buffer = value_.s.buffer;
    if (buffer != nullptr) {
        std::memmove(buffer, buffer + kMLTextStart, static_cast<size_t>(value_.s.length));
        buffer[value_.s.length] = 0;
    }
    type_ = ZSQL_STRING;
}

// Switches the type and puts value_ in a state that fits it, but converts nothing. Between STRING
// and ML STRING the buffer stays with its old bytes and length, for the Prepare methods to reuse;
// they must rewrite the content, since the layouts differ.
void SQLValueStore::ChangeType(int type) {
    if (type_ == type) return;
    bool oldText = IsText(type_), newText = IsText(type);
    if ((oldText && !newText) || (type_ == ZSQL_RAW && type != ZSQL_RAW)) ReleaseBuffer();
    if (type_ == ZSQL_ARRAY && type != ZSQL_ARRAY) ReleaseElements();
    bool oldStorage = oldText || type_ == ZSQL_RAW || type_ == ZSQL_ARRAY;
    if ((newText && !oldText) || (type == ZSQL_RAW && type_ != ZSQL_RAW)) {
        // A scalar's bits must not be read as a pointer: the fields are set to "no buffer" before
        // type_ makes the destructor and the release methods look at them.
        value_.s.length = value_.s.capacity = 0;
        value_.s.buffer = nullptr;
    } else if (type == ZSQL_ARRAY) {
        value_.a.count = value_.a.capacity = 0;
        value_.a.elements = nullptr;
    } else if (oldStorage && !newText) {
        // A scalar type after a released buffer or block: no stale pointer bits stay behind.
        std::memset(static_cast<void *>(&value_), 0, sizeof value_);
    }
    type_ = type;
}

// Tells whether `p` lies in storage that a setter on this store could free or overwrite. It looks
// at capacity rather than length, because spare bytes go with the block as well.
bool SQLValueStore::Owns(const void *p) const {
    if (IsText(type_) || type_ == ZSQL_RAW)
        return PointsInto(p, value_.s.buffer, static_cast<size_t>(value_.s.capacity));
    if (type_ != ZSQL_ARRAY || value_.a.elements == nullptr) return false;
    size_t capacity = static_cast<size_t>(value_.a.capacity);
    if (PointsInto(p, reinterpret_cast<const char *>(value_.a.elements),
                   capacity * sizeof(SQLValueStore)))
        return true;
    // Runs over the capacity, not the count: elements beyond the count still own buffers, and a
    // pointer into a nested array is found by the recursion.
    for (size_t i = 0; i < capacity; ++i)
        if (value_.a.elements[i].Owns(p)) return true;
    return false;
}

void SQLValueStore::SetInteger(int32_t value) {
    // The type is changed before the value is stored, because leaving a heap type zeroes value_.
    // The argument is passed by value, so it may come from this store. The other scalar setters
    // follow the same order.
    ChangeType(ZSQL_INTEGER);
    null_ = 0;
    value_.i = value;
}

void SQLValueStore::SetReal(double value) {
    ChangeType(ZSQL_REAL);
    null_ = 0;
    value_.r = value;
}

void SQLValueStore::SetDate(int32_t dayNumber) {
    ChangeType(ZSQL_DATE);
    null_ = 0;
    value_.i = dayNumber;
}

void SQLValueStore::SetTimestamp(int64_t seconds) {
    ChangeType(ZSQL_TIMESTAMP);
    null_ = 0;
    value_.l = seconds;
}

void SQLValueStore::SetIntervalDays(int32_t days) {
    ChangeType(ZSQL_INTERVAL_DAYS);
    null_ = 0;
    value_.i = days;
}

void SQLValueStore::SetIntervalSeconds(int64_t seconds) {
    ChangeType(ZSQL_INTERVAL_SECONDS);
    null_ = 0;
    value_.l = seconds;
}

// Makes the store a non-null STRING of `length` bytes and returns the buffer for the caller to
// fill. The terminator is already in place; the other bytes are whatever the buffer held.
char *SQLValueStore::PrepareString(int length) {
    CheckLength(length);
    ChangeType(ZSQL_STRING);
    null_ = 0;
    // Capacity has to exceed the length by one for the NUL: a length of 7 fits a buffer of 8, a
    // length of 8 gets a new one of 9. Even length 0 allocates one byte when there is no buffer.
    if (length >= value_.s.capacity) ReplaceBuffer(int64_t(length) + 1);
    value_.s.length = length;
    value_.s.buffer[length] = 0;
    return value_.s.buffer;
}

void SQLValueStore::SetString(int length, const char *text) {
    if (length > 0 && Owns(text)) {
        // Text out of this store's own storage, which may be replaced: take a copy first.
        std::unique_ptr<char[]> copy = CopyAside(text, length);
        // The copy lies outside this store, so the second call takes the direct path.
        SetString(length, copy.get());
        return;
    }
    char *buffer = PrepareString(length);
    if (length > 0) std::memcpy(buffer, text, static_cast<size_t>(length));
}

void SQLValueStore::SetStringFill(int length, char fill) {
    char *buffer = PrepareString(length);
    std::memset(buffer, fill, static_cast<size_t>(length));
}

// Lays out language code, NUL, text and NUL, and returns the start of the text for the caller to
// fill. `language` must have three readable bytes or be null, which stands for "und".
char *SQLValueStore::PrepareMLString(const char *language, int length) {
    CheckLength(length);
    char code[3] = {'u', 'n', 'd'};
    // Read before the type or buffer changes, as either step could release the bytes `language`
    // points to.
    if (language != nullptr) std::memcpy(code, language, sizeof code);
    ChangeType(ZSQL_ML_STRING);
    null_ = 0;
    if (value_.s.capacity < int64_t(length) + 5) ReplaceBuffer(int64_t(length) + 5);
    char *buffer = value_.s.buffer;
    std::memcpy(buffer, code, sizeof code);
    buffer[3] = 0;
    buffer[kMLTextStart + length] = 0;
    value_.s.length = length;
    return buffer + kMLTextStart;
}

void SQLValueStore::SetMLString(const char *language, const char *text, int length) {
    // The language is checked even for an empty text, since it too may lie in the storage about to
    // be replaced. If either one does, both are copied.
    if ((length > 0 && Owns(text)) || Owns(language)) {
        std::unique_ptr<char[]> copy = CopyAside(text, length);
        char code[4] = {0};
        if (language != nullptr) std::memcpy(code, language, 3);
        SetMLString(language != nullptr ? code : nullptr, copy.get(), length);
        return;
    }
    char *target = PrepareMLString(language, length);
    if (length > 0) std::memcpy(target, text, static_cast<size_t>(length));
}

void SQLValueStore::SetMLStringFill(char fill, int length) {
    char *target = PrepareMLString("und", length);
    std::memset(target, fill, static_cast<size_t>(length));
}

// RAW bytes have no terminator, so capacity equal to the length is enough. For length 0 without a
// buffer the result is null, which is why callers guard their memcpy and memset.
char *SQLValueStore::PrepareRaw(int length) {
    CheckLength(length);
    ChangeType(ZSQL_RAW);
    null_ = 0;
    if (value_.s.capacity < length) ReplaceBuffer(length);
    value_.s.length = length;
    return value_.s.buffer;
}

void SQLValueStore::SetRaw(int length, const void *bytes) {
    if (length > 0 && Owns(bytes)) {
        if (type_ == ZSQL_RAW) {
            // Only a shorter or equal length fits the old buffer, which is then kept.
            std::memmove(value_.s.buffer, bytes, static_cast<size_t>(length));
            null_ = 0;
            value_.s.length = length;
            return;
        }
        // Bytes out of storage that the change of type releases: take a copy first.
        std::unique_ptr<char[]> copy = CopyAside(bytes, length);
        SetRaw(length, copy.get());
        return;
    }
    char *buffer = PrepareRaw(length);
    if (length > 0) std::memcpy(buffer, bytes, static_cast<size_t>(length));
}

void SQLValueStore::SetRawZeros(int length) {
    char *buffer = PrepareRaw(length);
    if (length > 0) std::memset(buffer, 0, static_cast<size_t>(length));
}

// Sets the number of elements and reuses the block if it is large enough. Reused elements keep
// their earlier values and buffers, so the caller has to assign them; a grown array starts with
// new, undefined elements.
void SQLValueStore::SetArray(int count) {
    CheckLength(count);
    ChangeType(ZSQL_ARRAY);
    if (value_.a.capacity < count) {
        ReleaseElements();
        // Bounds the byte size of the block before new[] computes it, so the multiplication cannot
        // wrap.
        if (static_cast<uint64_t>(count) > SIZE_MAX / 2 / sizeof(SQLValueStore)) SQLOutOfMemory();
        value_.a.elements = new SQLValueStore[count];
        value_.a.capacity = count;
    }
    value_.a.count = count;
}

// The modifiers below call this because they read value_.s directly and depend on one layout; with
// another type they would treat foreign bits as a buffer.
void SQLValueStore::RequireType(int type, const char *operation) const {
    if (type_ != type) SQL_INTERNAL_ERROR("%s: Unexpected type %d", operation, type_);
}

void SQLValueStore::PadString(int count) {
    RequireType(ZSQL_STRING, "SQLValueStore::PadString");
    CheckLength(count);
    int length = value_.s.length;
    // Computed in 64 bits, with room for the NUL: length 5 plus 2 blanks in a buffer of 6 gives 7
    // >= 6, so it grows to 8. A store without a buffer gets one even for a count of 0.
    if (int64_t(length) + count >= value_.s.capacity)
        GrowBuffer(int64_t(length) + count + 1, length);
    std::memset(value_.s.buffer + length, ' ', static_cast<size_t>(count));
    value_.s.length = length + count;
    value_.s.buffer[length + count] = 0;
}

// Adds bytes behind the text of either text type; `bytes` may point into the same buffer. The null
// flag is left alone.
void SQLValueStore::AppendBytes(const char *bytes, int count) {
    if (!IsText(type_)) SQL_INTERNAL_ERROR("SQLValueStore::AppendBytes: Unexpected type %d", type_);
    CheckLength(count);
    int start = type_ == ZSQL_ML_STRING ? kMLTextStart : 0;
    int length = value_.s.length;
    // An ML STRING of length 3 that gains 2 bytes needs 4 + 3 + 2 + 1 = 10. The sum is at least 1,
    // so a store without a buffer takes the allocating branch.
    int64_t needed = int64_t(start) + length + count + 1;
    char *old = value_.s.buffer;
    if (value_.s.capacity < needed) {
        // The bytes may come from the old buffer: it is released only after they are copied.
        char *fresh = new char[CheckedSize(needed)];
        if (old != nullptr)
            std::memcpy(fresh, old, static_cast<size_t>(start + length));
        else if (start > 0)
            std::memcpy(fresh, "und", 4);
        if (count > 0) std::memcpy(fresh + start + length, bytes, static_cast<size_t>(count));
        delete[] old;
        value_.s.buffer = fresh;
        value_.s.capacity = static_cast<int32_t>(needed);
    } else if (count > 0) {
        // `bytes` may overlap the target inside the same buffer, hence memmove.
        std::memmove(old + start + length, bytes, static_cast<size_t>(count));
    }
    // Set only after the copying, so a failed allocation leaves text and length as they were.
    value_.s.length = length + count;
    value_.s.buffer[start + length + count] = 0;
}

void SQLValueStore::TrimTrailingBlanks() {
    RequireType(ZSQL_STRING, "SQLValueStore::TrimTrailingBlanks");
    int length = value_.s.length;
    while (length > 0 && value_.s.buffer[length - 1] == ' ') --length;
    value_.s.length = length;
    if (value_.s.buffer != nullptr) value_.s.buffer[length] = 0;
}

void SQLValueStore::PadMLString(int count) {
    RequireType(ZSQL_ML_STRING, "SQLValueStore::PadMLString");
    CheckLength(count);
    int length = value_.s.length;
    int64_t needed = int64_t(length) + count + 5;
    if (value_.s.capacity < needed) {
        // Noted before growing: a fresh buffer that received no old bytes has no language code yet
        // and needs the default one.
        bool hadBuffer = value_.s.buffer != nullptr;
        GrowBuffer(needed, kMLTextStart + length);
        if (!hadBuffer) std::memcpy(value_.s.buffer, "und", 4);
    }
    std::memset(value_.s.buffer + kMLTextStart + length, ' ', static_cast<size_t>(count));
    value_.s.length = length + count;
    value_.s.buffer[kMLTextStart + length + count] = 0;
}

void SQLValueStore::PadRaw(int count) {
    RequireType(ZSQL_RAW, "SQLValueStore::PadRaw");
    CheckLength(count);
    int length = value_.s.length;
    // No room for a terminator is added: RAW of length 4 padded by 4 needs exactly 8 bytes.
    if (value_.s.capacity < int64_t(length) + count) GrowBuffer(int64_t(length) + count, length);
    if (count > 0) std::memset(value_.s.buffer + length, 0, static_cast<size_t>(count));
    value_.s.length = length + count;
}

void SQLValueStore::ToUpper() {
    RequireType(ZSQL_STRING, "SQLValueStore::ToUpper");
    if (value_.s.buffer != nullptr) SQLTextConvertCase(value_.s.buffer, value_.s.length, 1);
}

void SQLValueStore::ToLower() {
    RequireType(ZSQL_STRING, "SQLValueStore::ToLower");
    if (value_.s.buffer != nullptr) SQLTextConvertCase(value_.s.buffer, value_.s.length, 0);
}

// Skips the language prefix of an ML STRING. The type is not checked, so callers must know that
// value_.s is the live part.
const char *SQLValueStore::GetString() const {
    if (value_.s.buffer == nullptr) return kNoText;
    return type_ == ZSQL_ML_STRING ? value_.s.buffer + kMLTextStart : value_.s.buffer;
}

const char *SQLValueStore::GetLanguage() const {
    // The buffer of an ML STRING begins with the three-byte code and a NUL, so it can be returned
    // as a string of its own.
    if (value_.s.buffer != nullptr) return value_.s.buffer;
    // An ML STRING without a buffer is an empty text of no language, as it grows.
    return type_ == ZSQL_ML_STRING ? "und" : kNoText;
}

int SQLValueStore::IsPrintableAscii() const {
    RequireType(ZSQL_STRING, "SQLValueStore::IsPrintableAscii");
    const unsigned char *p = reinterpret_cast<const unsigned char *>(GetString());
    for (int i = 0; i < value_.s.length; ++i)
        if (p[i] < 32 || p[i] > 127) return 0;
    return 1;
}

// An array counts as empty once one element does, so [5, 0] gives 1, while an array without
// elements gives 0. For single values null, zero, blank text and all-zero RAW are empty; a text or
// RAW of length 0 is too.
int SQLValueStore::IsEmpty() const {
    if (type_ == ZSQL_ARRAY) {
        for (int i = 0; i < value_.a.count; ++i)
            if (value_.a.elements[i].IsEmpty()) return 1;
        return 0;
    }
    if (null_) return 1;
    switch (type_) {
        case ZSQL_INTEGER:
        case ZSQL_DATE:
        case ZSQL_INTERVAL_DAYS:
            return value_.i == 0;
        case ZSQL_REAL:
            return value_.r == 0.0;
        case ZSQL_TIMESTAMP:
        case ZSQL_INTERVAL_SECONDS:
            return value_.l == 0;
        case ZSQL_STRING:
        case ZSQL_ML_STRING:
            return AllBytesAre(GetString(), value_.s.length, ' ');
        case ZSQL_RAW:
            return AllBytesAre(value_.s.buffer, value_.s.length, 0);
        default:
            SQL_INTERNAL_ERROR("Unexpected type %d", type_);
    }
}

// Takes over type and value through the setters, which clear the null flag and reuse this store's
// buffer where it is large enough.
void SQLValueStore::Copy(const SQLValueStore &source) {
    if (&source == this) return;
    if (source.type_ != ZSQL_ARRAY && source.null_) {
        // A null source sets only the flag: this store keeps its own type, value and buffer until
        // a setter runs.
        null_ = 1;
        return;
    }
    if (Overlaps(source)) {
        // The copy would release or rewrite storage the source lies in (or that holds it): the
        // source's value is taken aside first.
        SQLValueStore aside;
        // `aside` is a new store that shares no storage with either side, so the second Copy does
        // not come back to this branch.
        aside.Copy(source);
        Copy(aside);
        return;
    }
    switch (source.type_) {
        case ZSQL_INTEGER:
            SetInteger(source.value_.i);
            break;
        case ZSQL_REAL:
            SetReal(source.value_.r);
            break;
        case ZSQL_DATE:
            SetDate(source.value_.i);
            break;
        case ZSQL_TIMESTAMP:
            SetTimestamp(source.value_.l);
            break;
        case ZSQL_INTERVAL_DAYS:
            SetIntervalDays(source.value_.i);
            break;
        case ZSQL_INTERVAL_SECONDS:
            SetIntervalSeconds(source.value_.l);
            break;
        case ZSQL_STRING:
            SetString(source.value_.s.length, source.GetString());
            break;
        case ZSQL_ML_STRING:
            SetMLString(source.GetLanguage(), source.GetString(), source.value_.s.length);
            break;
        case ZSQL_RAW:
            SetRaw(source.value_.s.length, source.value_.s.buffer);
            break;
        case ZSQL_ARRAY: {
            int count = source.value_.a.count;
            SetArray(count);
            // Copies element by element, so nested arrays recurse and reused elements can keep
            // their buffers.
            for (int i = 0; i < count; ++i) value_.a.elements[i].Copy(source.value_.a.elements[i]);
            break;
        }
        default:
            SQL_INTERNAL_ERROR("Unexpected type %d", source.type_);
    }
}

void SQLValueStore::CopyAndCast(const SQLValueStore &source, int type) {
    // An undefined source skips the copy aside: below it can only set the null flag or end in an
    // error, so its storage is not read after a change.
    if (&source != this && source.type_ != ZSQL_UNDEFINED && Overlaps(source)) {
        // As in Copy: the source's value is taken aside before the store changes.
        SQLValueStore aside;
        aside.Copy(source);
        CopyAndCast(aside, type);
        return;
    }
    if (source.type_ == ZSQL_ARRAY) {
        int count = source.value_.a.count;
        // If the source is this store, the count is unchanged, so the block stays and the elements
        // are cast in place.
        SetArray(count);
        for (int i = 0; i < count; ++i)
            value_.a.elements[i].CopyAndCast(source.value_.a.elements[i], type);
        return;
    }
    if (source.null_) {
        null_ = 1;
        return;
    }
    if (source.type_ == type) {
        Copy(source);
    } else if (source.type_ == ZSQL_INTEGER && type == ZSQL_REAL) {
        SetReal(static_cast<double>(source.value_.i));
    } else if (source.type_ == ZSQL_STRING && type == ZSQL_ML_STRING) {
        // The source text is taken before the store becomes an array (it may be the source).
        String text(source.GetString(), source.value_.s.length);
        int languages = SQLDataLanguageCount();
        // Casting a STRING to ML STRING yields an array with one entry per data language, each
        // holding the same text under "und". With three languages, 'abc' becomes three entries of
        // 'abc'.
        SetArray(languages);
        for (int i = 0; i < languages; ++i)
            value_.a.elements[i].SetMLString("und", text.Text(), text.Length());
    } else {
        SQL_INTERNAL_ERROR("SQLValueStore::CopyAndCast: Cannot cast type %s to type %s",
                           SQLUtil::TypeName(source.type_), SQLUtil::TypeName(type));
    }
}

// Gives the type in which two values are compared. Only INTEGER with REAL may mix; other unequal
// pairs, STRING with ML STRING among them, raise an error.
int SQLValueStore::PromoteTypes(int a, int b) {
    if (a == b) return a;
    if ((a == ZSQL_INTEGER && b == ZSQL_REAL) || (a == ZSQL_REAL && b == ZSQL_INTEGER))
        return ZSQL_REAL;
    SQL_INTERNAL_ERROR("Unexpected types %d and %d", a, b);
}

namespace {

// FNV-1a over `length` bytes, continuing from `hash`.
uint64_t HashBytes(uint64_t hash, const void *bytes, size_t length) {
    const auto *p = static_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < length; ++i) hash = (hash ^ p[i]) * 0x100000001b3ULL;
    return hash;
}

// An empty text and an empty RAW hash to this value, as HashBytes adds nothing for a length of 0.
constexpr uint64_t kHashSeed = 0xcbf29ce484222325ULL;

}  // namespace

// Gives a hash that agrees with Compare for SQL_COMP_EQ: values that compare equal hash alike.
// `hashable` is 0 for nulls, arrays, ML STRING and undefined values, and the returned 0 then means
// nothing. The type is not part of the hash, so INTEGER 5 and DATE 5 share one; a match still
// needs a comparison.
uint64_t SQLValueStore::HashForEquality(const SQLValueStore &v, int *hashable) {
    *hashable = 0;
    if (v.type_ == ZSQL_ARRAY || v.type_ == ZSQL_ML_STRING || v.null_) return 0;
    uint64_t hash = kHashSeed;
    switch (v.type_) {
        case ZSQL_INTEGER:
        case ZSQL_DATE:
        case ZSQL_INTERVAL_DAYS:
        case ZSQL_REAL: {
            // Compare promotes INTEGER to REAL against a REAL: every 32-bit value is exact as a
            // double, so numbers hash by their double (0.0 for -0.0, which compares equal).
            double d = v.type_ == ZSQL_REAL ? v.value_.r : static_cast<double>(v.value_.i);
            // Looks idle but turns -0.0 into 0.0. The two compare equal yet differ in their bytes,
            // which is what gets hashed.
            if (d == 0) d = 0;
            hash = HashBytes(hash, &d, sizeof d);
            break;
        }
        case ZSQL_TIMESTAMP:
        case ZSQL_INTERVAL_SECONDS:
            hash = HashBytes(hash, &v.value_.l, sizeof v.value_.l);
            break;
        case ZSQL_STRING: {
            // Equality ignores trailing blanks.
            int length = v.value_.s.length;
            const char *text = v.GetString();
            while (length > 0 && text[length - 1] == ' ') --length;
            hash = HashBytes(hash, text, static_cast<size_t>(length));
            break;
        }
        case ZSQL_RAW:
            if (v.value_.s.length > 0)
                hash = HashBytes(hash, v.value_.s.buffer, static_cast<size_t>(v.value_.s.length));
            break;
        default:
            return 0;
    }
    *hashable = 1;
    return hash;
}

// Compares under SQL rules: a null on either side gives UNKNOWN for whatever operator. For single
// values the types are promoted, a sign is computed, and MapSign applies `op` to it.
int SQLValueStore::Compare(const SQLValueStore &a, const SQLValueStore &b, int op) {
    if ((a.type_ != ZSQL_ARRAY && a.null_) || (b.type_ != ZSQL_ARRAY && b.null_))
        return SQL_UNKNOWN;

    if (a.type_ == ZSQL_ARRAY) {
        if (b.type_ != ZSQL_ARRAY)
            SQL_INTERNAL_ERROR("Unexpected types %d and %d", a.type_, b.type_);
        // Element by element for equality over a's elements, so a prefix of b compares equal to
        // it. b is never read past its end: an a longer than b is unequal.
        int count = a.value_.a.count;
        int result = count <= b.value_.a.count ? SQL_TRUE : SQL_FALSE;
        // Goes on after UNKNOWN, since a later mismatch still makes the result FALSE: [NULL, 1]
        // against [5, 2] is FALSE, [NULL, 1] against [5, 1] is UNKNOWN.
        for (int i = 0; i < count && result != SQL_FALSE; ++i)
            result =
                And3(result, Compare(a.value_.a.elements[i], b.value_.a.elements[i], SQL_COMP_EQ));
        // NE is the negation of the equality result, and UNKNOWN stays UNKNOWN. [1, 2] NE [1, 2,
        // 3] is FALSE because the prefix counts as equal.
        if (op == SQL_COMP_NE && result != SQL_UNKNOWN)
            result = result == SQL_TRUE ? SQL_FALSE : SQL_TRUE;
        return result;
    }

    int type = PromoteTypes(a.type_, b.type_);
    int s;
    switch (type) {
        case ZSQL_INTEGER:
        case ZSQL_DATE:
        case ZSQL_INTERVAL_DAYS:
            s = Sign64(a.value_.i, b.value_.i);
            break;
        case ZSQL_REAL: {
            // At this point an operand is either INTEGER or REAL, and its own type decides which
            // member of value_ may be read.
            double x = a.type_ == ZSQL_INTEGER ? a.value_.i : a.value_.r;
            double y = b.type_ == ZSQL_INTEGER ? b.value_.i : b.value_.r;
            s = x < y ? -1 : (x == y ? 0 : 1);
            break;
        }
        case ZSQL_TIMESTAMP:
        case ZSQL_INTERVAL_SECONDS:
            s = Sign64(a.value_.l, b.value_.l);
            break;
        case ZSQL_STRING:
            if (op == SQL_COMP_EQ)
                s = SQLTextEqual(a.GetString(), a.value_.s.length, b.GetString(), b.value_.s.length)
                        ? 0
                        : 1;
            else
                s = SQLTextCollate(a.GetString(), a.value_.s.length, b.GetString(),
                                   b.value_.s.length);
            break;
        case ZSQL_RAW: {
            int la = a.value_.s.length, lb = b.value_.s.length;
            int common = la < lb ? la : lb;
            int c = common > 0 ? std::memcmp(a.value_.s.buffer, b.value_.s.buffer,
                                             static_cast<size_t>(common))
                               : 0;
            // If the common bytes agree, the shorter value sorts first: 01 02 comes before 01 02
            // 00.
            s = c != 0 ? c : Sign64(la, lb);
            break;
        }
        default:
            SQL_INTERNAL_ERROR("Unexpected type %d", type);
    }
    return MapSign(s, op);
}

// Sameness in place of SQL equality: two nulls are the same, the answer is 1 or 0 and never
// unknown, and arrays need equal counts, so a prefix does not match.
int SQLValueStore::IsSame(const SQLValueStore &a, const SQLValueStore &b) {
    bool arrayA = a.type_ == ZSQL_ARRAY, arrayB = b.type_ == ZSQL_ARRAY;
    if (!arrayA && !arrayB) {
        if (a.null_ && b.null_) return 1;
        if (a.null_ || b.null_) return 0;
    }
    if (arrayA || arrayB) {
        if (!arrayA || !arrayB || a.value_.a.count != b.value_.a.count) return 0;
        for (int i = 0; i < a.value_.a.count; ++i)
            if (!IsSame(a.value_.a.elements[i], b.value_.a.elements[i])) return 0;
        return 1;
    }
    // Handled here because Compare has no case for ML STRING and raises an error. Texts that are
    // equal under different language codes are not the same.
    if (a.type_ == ZSQL_ML_STRING && b.type_ == ZSQL_ML_STRING)
        return std::memcmp(a.GetLanguage(), b.GetLanguage(), 3) == 0 &&
               SQLTextEqual(a.GetString(), a.value_.s.length, b.GetString(), b.value_.s.length);
    return Compare(a, b, SQL_COMP_EQ) == SQL_TRUE;
}

// Converts native text into this store as a STRING and returns its length in bytes. A negative
// `maximum` means no limit. Bad input or a failed conversion raises an exception.
int SQLValueStore::SetFromNative(const char *text, int length, int maximum) {
    if (length > 0 && Owns(text)) {
        // The conversion writes the buffer it would read: take the text aside first.
        std::unique_ptr<char[]> copy = CopyAside(text, length);
        return SetFromNative(copy.get(), length, maximum);
    }
    // Done before the input is checked, so that a failure leaves a non-null STRING of length 0.
    // The length is set only once the conversion and the limit check have passed.
    SetString(0, nullptr);
    if (length < 0 || (text == nullptr && length > 0)) ConversionFailed(SQL_TEXT_ILLEGAL_SEQUENCE);
    // Reserves four output bytes per input byte and one for the NUL: 10 bytes of input reserve 41.
    int64_t needed = 4 * int64_t(length) + 1;
    if (value_.s.capacity < needed) ReplaceBuffer(needed);
    value_.s.length = 0;
    value_.s.buffer[0] = 0;
    // The converter is given one byte less than the capacity, which keeps buffer[n] free for the
    // terminator.
    int n = SQLTextNativeToTss(text, length, value_.s.buffer, value_.s.capacity - 1);
    if (n < 0) ConversionFailed(n);
    if (maximum >= 0 && n > maximum) {
        // Only blanks may be cut off: with a maximum of 3, 'abc' followed by two blanks is stored
        // as 'abc', while 'abcd' raises the overflow error.
        if (!AllBytesAre(value_.s.buffer + maximum, n - maximum, ' '))
            ConversionFailed(SQL_TEXT_BUFFER_OVERFLOW);
        n = maximum;
    }
    value_.s.buffer[n] = 0;
    value_.s.length = n;
    return n;
}

// Works like SetFromNative but without a limit. `length` counts bytes and not 16-bit units, as the
// copy aside shows by taking exactly that many.
int SQLValueStore::SetFromUtf16(const char *text, int length) {
    if (length > 0 && Owns(text)) {
        std::unique_ptr<char[]> copy = CopyAside(text, length);
        return SetFromUtf16(copy.get(), length);
    }
    SetString(0, nullptr);
    if (length < 0 || (text == nullptr && length > 0)) ConversionFailed(SQL_TEXT_ILLEGAL_SEQUENCE);
    // Two output bytes per input byte and the NUL: 10 bytes of input reserve 21.
    int64_t needed = 2 * int64_t(length) + 1;
    if (value_.s.capacity < needed) ReplaceBuffer(needed);
    value_.s.length = 0;
    value_.s.buffer[0] = 0;
    int n = SQLTextUtf16ToTss(text, length, value_.s.buffer, value_.s.capacity - 1);
    if (n < 0) ConversionFailed(n);
    value_.s.buffer[n] = 0;
    value_.s.length = n;
    return n;
}

void SQLValueStore::Print() const {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    // With no trace flag set, nothing is formatted, so calls cost little when tracing is off.
    if (trace.Flags() == 0) return;
    if (type_ != ZSQL_ARRAY && null_) {
        trace << "NULL";
        return;
    }
    char text[64];
    switch (type_) {
        case ZSQL_UNDEFINED:
            trace << "<Undefined>";
            break;
        case ZSQL_INTEGER:
            trace << "Int:" << value_.i;
            break;
        case ZSQL_STRING:
            trace << "Str(" << value_.s.length << "):'" << GetString() << "'";
            break;
        case ZSQL_REAL:
            trace << "Real:" << value_.r;
            break;
        case ZSQL_DATE: {
            int year, month, day;
            trace << "Date:" << value_.i << "<";
            // A return of 0 means the day number could be converted; otherwise the number is still
            // traced, marked as invalid.
            if (num_to_date(value_.i, &year, &month, &day) == 0) {
                std::snprintf(text, sizeof text, "%04d/%02d/%02d", year, month, day);
                trace << text;
            } else {
                trace << "Invalid";
            }
            trace << ">";
            break;
        }
        case ZSQL_TIMESTAMP: {
            int year, month, day, hour, minute, second;
            trace << "Time:" << value_.l << "<";
            if (al_unpack_utc(static_cast<int32_t>(value_.l), &year, &month, &day, &hour, &minute,
                              &second) == 0) {
                std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", year, month, day,
                              hour, minute, second);
                trace << text;
            } else {
                trace << "Invalid";
            }
            trace << ">";
            break;
        }
        case ZSQL_INTERVAL_DAYS:
            trace << "IntDays:" << value_.i;
            break;
        case ZSQL_INTERVAL_SECONDS:
            trace << "IntSecs:" << value_.l;
            break;
        case ZSQL_ARRAY:
            trace << "Arr:[";
            for (int i = 0; i < value_.a.count; ++i) {
                if (i > 0) trace << ",";
                trace << i << ":";
                // Elements print themselves, so nested arrays and null elements come out in place,
                // as in Arr:[0:Int:5,1:NULL].
                value_.a.elements[i].Print();
            }
            trace << "]";
            break;
        case ZSQL_RAW:
            trace << "Raw:" << SQLUtil::RawToHex(value_.s.length, value_.s.buffer);
            break;
        case ZSQL_ML_STRING:
            trace << "MLStr(" << value_.s.length << "):[" << GetLanguage() << "]'" << GetString()
                  << "'";
            break;
        default:
            trace << "?:???";
            break;
    }
}

// Joins STRING with either text type into a STRING, or RAW with RAW into a RAW. A language code of
// the second operand is dropped, and an ML STRING as the first operand is an error. A null operand
// makes the result null.
void ConcatValueStores(const SQLValueStore &first, const SQLValueStore &second,
                       SQLValueStore &result) {
    if ((!first.IsArray() && first.NullFlag()) || (!second.IsArray() && second.NullFlag())) {
        result.SetNull();
        return;
    }
    // PrepareString or PrepareRaw on the result would otherwise release or overwrite operand bytes
    // before they are copied.
    if (&result == &first || &result == &second || result.Overlaps(first) ||
        result.Overlaps(second)) {
        // Built aside, so that neither operand changes under the copy.
        SQLValueStore joined;
        ConcatValueStores(first, second, joined);
        result.Copy(joined);
        return;
    }
    int la = first.GetLength(), lb = second.GetLength();
    // Two lengths can add up to more than an int holds; CheckedSize then reports exhaustion before
    // the result is touched.
    int64_t total = int64_t(la) + lb;
    if (first.type_ == ZSQL_STRING && IsText(second.type_)) {
        // The result's buffer is kept when the text and its NUL fit.
        char *buffer = result.PrepareString(CheckedSize(total));
        if (la > 0) std::memcpy(buffer, first.GetString(), static_cast<size_t>(la));
        if (lb > 0) std::memcpy(buffer + la, second.GetString(), static_cast<size_t>(lb));
    } else if (first.type_ == ZSQL_RAW && second.type_ == ZSQL_RAW) {
        char *buffer = result.PrepareRaw(CheckedSize(total));
        if (la > 0) std::memcpy(buffer, first.value_.s.buffer, static_cast<size_t>(la));
        if (lb > 0) std::memcpy(buffer + la, second.value_.s.buffer, static_cast<size_t>(lb));
    } else {
        SQL_INTERNAL_ERROR("Unexpected types %d and %d", first.GetType(), second.GetType());
    }
}
