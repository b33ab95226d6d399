// A reference to one row kept for a row source: either a row of an SQLVSBuffer, by its byte
// offset in the buffer's address space (which stays valid whether the row is in memory or in the
// spill file), or an array of value stores held elsewhere, by its address. Ids are small values,
// copied freely.
#pragma once

#include <cstdint>

#include "db/lib/sql/include/List.h"

class SQLValueStore;

class SQLVSBufferId {
  public:
    enum { kBufferRow = 0, kValueArray = 1 };

    // Kind 1 with a null address.
    SQLVSBufferId() : kind_(kValueArray), word_(0) {}
    // A row of a buffer at `offset`.
    static SQLVSBufferId Row(int64_t offset) { return SQLVSBufferId(kBufferRow, offset); }
    // An array of value stores held by its owner.
    static SQLVSBufferId Values(SQLValueStore *values) {
        return SQLVSBufferId(kValueArray, static_cast<int64_t>(reinterpret_cast<intptr_t>(values)));
    }
    SQLVSBufferId(int32_t kind, int64_t word) : kind_(kind), word_(word) {}

    int32_t GetKind() const { return kind_; }
    // Kind 0: the row's byte offset.
    int64_t GetOffset() const { return word_; }
    // Kind 1: the address of the values.
    SQLValueStore *GetValues() const {
        return reinterpret_cast<SQLValueStore *>(static_cast<intptr_t>(word_));
    }

    friend bool operator==(const SQLVSBufferId &a, const SQLVSBufferId &b) {
        return a.kind_ == b.kind_ && a.word_ == b.word_;
    }
    friend bool operator!=(const SQLVSBufferId &a, const SQLVSBufferId &b) { return !(a == b); }

  private:
    int32_t kind_;
    int64_t word_;
};

typedef List<SQLVSBufferId> SQLVSBufferIdList;
