// Rows that the sort and the DISTINCT projection keep in memory while a process-wide budget
// allows, before they fall back to their SQLVSBuffers (which keep a few row blocks cached and
// spill the rest to a temporary file). A kept row is an array of value stores that an
// SQLVSBufferId of kind 1 refers to, so the row sources' indexes and comparators treat both
// kinds of rows alike; comparing in-memory rows costs no file reads. The rows lie one after
// another in large blocks (no allocation per row), in the order they were kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class SQLValueStore;

class SQLRSRowMemory {
  public:
    // The budget in bytes (estimated: the stores and the bytes of their texts) for each row
    // memory; 256 MiB unless SetBudget changed it.
    static int64_t Budget();
    // Sets the budget (0: every row goes to the buffers); returns the previous one.
    static int64_t SetBudget(int64_t bytes);

    SQLRSRowMemory() = default;
    SQLRSRowMemory(const SQLRSRowMemory &) = delete;
    SQLRSRowMemory &operator=(const SQLRSRowMemory &) = delete;
    // Frees every kept row and the blocks.
    ~SQLRSRowMemory();

    // A new in-memory row of the n1 values of `first` followed by the n2 values of `second`
    // (copies), or null when the budget is used up. std::bad_alloc leaves the memory as it was.
    SQLValueStore *Keep(SQLValueStore *const *first, int n1, SQLValueStore *const *second, int n2);
    // Frees the row Keep returned last (a row found to be a duplicate after all).
    void DropLast();
    // Frees every kept row; the budget is available again (the first block stays for the next
    // rows).
    void Clear();
    int64_t Used() const { return used_; }

  private:
    struct Row {
        SQLValueStore *stores;
        int count;
    };
    struct Block {
        char *base;
        size_t size;
    };
    // Room for `count` stores at the end of the last block, or in a new block; std::bad_alloc
    // leaves the blocks as they were.
    SQLValueStore *Place(int count);
    // Gives back the room of the `count` stores at `stores` when they end the last block.
    void Unplace(SQLValueStore *stores, int count);

    std::vector<Row> rows_;
    std::vector<Block> blocks_;
    size_t blockUsed_ = 0;  // the bytes of the last block that hold rows
    int64_t used_ = 0;
    int64_t lastBytes_ = 0;
};
