// The hints of a statement: a flag word telling which hints were written and the values of the
// valued ones. Built by the parser, carried by the logical node that the hint clause belongs to,
// and handed by the hints row source to the database drivers. A value counts only while its flag
// is set; an unset hint has no default here (its consumer decides).
#pragma once

#include <cstdint>

enum SQLHintFlag {
    SQL_HINT_ARRAY_FETCHING = 0x01,
    SQL_HINT_ARRAY_FETCHING_SIZE = 0x02,
    SQL_HINT_BUFFER_SIZE = 0x04,
    SQL_HINT_ORDERED = 0x08,
    SQL_HINT_STRING = 0x10,
    SQL_HINT_ROW_MODE = 0x20,
    SQL_HINT_NO_HINTS = 0x40
};

class SQLHints {
  public:
    // No hints, no string.
    SQLHints();
    // Copies the flags and values and duplicates the string (std::bad_alloc leaves nothing
    // allocated).
    SQLHints(const SQLHints &other);
    SQLHints &operator=(const SQLHints &other);
    ~SQLHints();

    // Setters: each sets its flag and its value.
    void SetArrayFetching(int on);  // 1 on, 0 off
    void SetArrayFetchingSize(int size);
    void SetBufferSize(int rows);
    void SetOrdered();
    // Keeps a copy of the text (freeing a previous one); std::bad_alloc leaves the record as it
    // was.
    void SetString(const char *text);
    void SetRowMode(int firstRows);  // non-zero first rows, 0 all rows
    void SetNoHints();

    // Getters of the valued hints: 1 with the value stored through `out` when the hint is set,
    // else 0 with `out` left alone. The string stays owned by the record.
    int GetArrayFetching(int *out) const;
    int GetArrayFetchingSize(int *out) const;
    int GetBufferSize(int *out) const;
    int GetString(const char **out) const;
    int GetRowMode(int *out) const;
    int IsOrdered() const { return (flags_ & SQL_HINT_ORDERED) != 0; }
    int IsNoHints() const { return (flags_ & SQL_HINT_NO_HINTS) != 0; }
    uint32_t GetFlags() const { return flags_; }

    // Trace dump while a trace flag is set:
    //   SQLHints(
    //      Array fetching: True          each set hint on a line of its own, in this order:
    //      Array fetching size: 20       Array fetching, Array fetching size, Buffer size,
    //      ...                           Ordered, String: "text", Row mode: first|all,
    //   )                                No hints hint
    void Print() const;

  private:
    uint32_t flags_;
    int32_t bufferSize_;
    int32_t arrayFetchingSize_;
    int32_t arrayFetching_;
    int32_t rowMode_;
    char *string_;
};
