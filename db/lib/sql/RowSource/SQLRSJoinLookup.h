// The runtime of a join that looks its partners up by hash (SQLRSJoin.h): the key stores of both
// sides, the rows of the build input kept in memory and their index. Only the join's own files
// include it.
#pragma once

#include <cstdint>
#include <vector>

#include "db/lib/sql/RowSource/SQLRSHashIndex.h"
#include "db/lib/sql/RowSource/SQLRSJoin.h"
#include "db/lib/sql/RowSource/SQLRSRowMemory.h"

struct SQLRSJoin::HashState {
    // The key values of the current outer row (the outer input's stores), and of the build
    // input's current row (its stores), in the same order.
    std::vector<SQLValueStore *> outerKeys;
    std::vector<SQLValueStore *> buildKeys;
    // Every store of the build input's current row.
    std::vector<SQLValueStore *> buildStores;
    // The kept rows and their index by the hash of their keys (by address: a kept row does not
    // move); the index counts the rows kept.
    SQLRSRowMemory memory;
    SQLRSHashIndexOf<const SQLValueStore *> index;
    // In this execution: not read yet; being read (the build input executed); read and indexed;
    // given up (over the budget).
    enum State { kNotRead, kReading, kIndexed, kGivenUp };
    State state = kNotRead;
    // The rows the next outer row reads of the build input.
    int64_t block = 0;
    // The rows the build input's fetches ask of their driver per request (SetBufferSize).
    int requestRows = 0;
    // The current outer row's lookup: its key's hash and the next candidate (`more` false: none).
    uint64_t hash = 0;
    uint32_t cursor = 0;
    const SQLValueStore *row = nullptr;
    bool more = false;
};
