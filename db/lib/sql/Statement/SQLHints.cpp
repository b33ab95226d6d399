/*
 * Records which hints a statement carries as bits in one flag word, next to the values of those
 * that have one. A setter stores its value and turns its bit on, and a getter looks at the bit
 * before it hands the value out, so a stored zero differs from a hint that was not written. No
 * setter clears a bit; only assignment replaces the whole word. The string is the one heap member,
 * and each record owns its own copy.
 */
#include "db/lib/sql/Statement/SQLHints.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/include/SQLHelpers.h"

SQLHints::SQLHints()
    : flags_(0),
      bufferSize_(0),
      arrayFetchingSize_(0),
      arrayFetching_(0),
      rowMode_(0),
      string_(nullptr) {}

SQLHints::SQLHints(const SQLHints &other)
    : flags_(other.flags_),
      bufferSize_(other.bufferSize_),
      arrayFetchingSize_(other.arrayFetchingSize_),
      arrayFetching_(other.arrayFetching_),
      rowMode_(other.rowMode_),
      string_(SQLStrDup(other.string_)) {}

SQLHints &SQLHints::operator=(const SQLHints &other) {
    if (this != &other) {
        // The copy is made before anything changes, so when the allocation throws, this record
        // still has its old string, flags and values.
        char *copy = SQLStrDup(other.string_);
        delete[] string_;
        string_ = copy;
        flags_ = other.flags_;
        bufferSize_ = other.bufferSize_;
        arrayFetchingSize_ = other.arrayFetchingSize_;
        arrayFetching_ = other.arrayFetching_;
        rowMode_ = other.rowMode_;
    }
    return *this;
}

SQLHints::~SQLHints() {
    delete[] string_;
}

// Turning the hint off still counts as writing it: after SetArrayFetching(0) the bit 0x01 is set,
// and GetArrayFetching returns 1 with 0 in `out`.
void SQLHints::SetArrayFetching(int on) {
    flags_ |= SQL_HINT_ARRAY_FETCHING;
    arrayFetching_ = on;
}

void SQLHints::SetArrayFetchingSize(int size) {
    flags_ |= SQL_HINT_ARRAY_FETCHING_SIZE;
    arrayFetchingSize_ = size;
}

void SQLHints::SetBufferSize(int rows) {
    flags_ |= SQL_HINT_BUFFER_SIZE;
    bufferSize_ = rows;
}

void SQLHints::SetOrdered() {
    flags_ |= SQL_HINT_ORDERED;
}

void SQLHints::SetString(const char *text) {
    // Copying before the delete also lets `text` point into the string held now.
    char *copy = SQLStrDup(text);
    delete[] string_;
    string_ = copy;
    flags_ |= SQL_HINT_STRING;
}

void SQLHints::SetRowMode(int firstRows) {
    flags_ |= SQL_HINT_ROW_MODE;
    rowMode_ = firstRows;
}

// Adds its bit and leaves other hints in place: a buffer size followed by this gives 0x04 | 0x40 =
// 0x44, and GetBufferSize still reports the size.
void SQLHints::SetNoHints() {
    flags_ |= SQL_HINT_NO_HINTS;
}

int SQLHints::GetArrayFetching(int *out) const {
    if (!(flags_ & SQL_HINT_ARRAY_FETCHING)) return 0;
    *out = arrayFetching_;
    return 1;
}

int SQLHints::GetArrayFetchingSize(int *out) const {
    if (!(flags_ & SQL_HINT_ARRAY_FETCHING_SIZE)) return 0;
    *out = arrayFetchingSize_;
    return 1;
}

int SQLHints::GetBufferSize(int *out) const {
    if (!(flags_ & SQL_HINT_BUFFER_SIZE)) return 0;
    *out = bufferSize_;
    return 1;
}

// The pointer handed out is valid until the next SetString, an assignment to this record or its
// destruction.
int SQLHints::GetString(const char **out) const {
    if (!(flags_ & SQL_HINT_STRING)) return 0;
    *out = string_;
    return 1;
}

int SQLHints::GetRowMode(int *out) const {
    if (!(flags_ & SQL_HINT_ROW_MODE)) return 0;
    *out = rowMode_;
    return 1;
}

void SQLHints::Print() const {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() == 0) return;
    trace << "SQLHints(";
    trace.EndLine();
    trace.Indent();
    if (flags_ & SQL_HINT_ARRAY_FETCHING) {
        trace << "Array fetching: ";
        trace.WriteBool(arrayFetching_);
        trace.EndLine();
    }
    if (flags_ & SQL_HINT_ARRAY_FETCHING_SIZE) {
        trace << "Array fetching size: " << arrayFetchingSize_;
        trace.EndLine();
    }
    if (flags_ & SQL_HINT_BUFFER_SIZE) {
        trace << "Buffer size: " << bufferSize_;
        trace.EndLine();
    }
    if (flags_ & SQL_HINT_ORDERED) {
        trace << "Ordered";
        trace.EndLine();
    }
    if (flags_ & SQL_HINT_STRING) {
        trace << "String: \"" << string_ << "\"";
        trace.EndLine();
    }
    if (flags_ & SQL_HINT_ROW_MODE) {
        trace << (rowMode_ != 0 ? "Row mode: first" : "Row mode: all");
        trace.EndLine();
    }
    if (flags_ & SQL_HINT_NO_HINTS) {
        trace << "No hints hint";
        trace.EndLine();
    }
    trace.Unindent();
    trace << ")";
    trace.EndLine();
}
