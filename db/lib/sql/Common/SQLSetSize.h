// The row limit of a statement (the number of rows an AS SET WITH ... ROWS clause gives): a
// constant, or the value of a parameter at the time it is read.
#pragma once

#include <cstdint>

class SQLParameter;

class SQLSetSize {
  public:
    enum { kConstant = 0, kParameter = 1 };

    // A constant limit.
    explicit SQLSetSize(int32_t constant)
        : kind_(kConstant), parameter_(nullptr), constant_(constant) {}
    // The limit held by `parameter`, borrowed from the parse info that owns it.
    explicit SQLSetSize(const SQLParameter *parameter)
        : kind_(kParameter), parameter_(parameter), constant_(0) {}

    int GetKind() const { return kind_; }
    const SQLParameter *Parameter() const { return parameter_; }

    // The constant, or the parameter's current INTEGER value (0 while the parameter holds no
    // INTEGER value, or holds NULL, so that the caller's check for a limit below 1 rejects it).
    // Another kind is a fatal internal error "Unexpected set size type: %d".
    int32_t GetSize() const;

  private:
    int32_t kind_;
    const SQLParameter *parameter_;
    int32_t constant_;
};
