#include "db/lib/sql/RowSource/SQLRSRowMemory.h"

#include <algorithm>
#include <new>

#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

int64_t g_budget = int64_t(256) << 20;

// The bytes of the first block and of the largest (each next block is twice the last one; a row
// larger than a block gets a block of its own), and the alignment of a block's start: a cache
// line, so that a row of two stores lies in one line.
constexpr size_t kFirstBlockBytes = size_t(4) << 10;
constexpr size_t kBlockBytes = size_t(64) << 10;
constexpr std::align_val_t kBlockAlignment{64};

// Ends the lifetime of the first `count` stores at `stores`.
void Destroy(SQLValueStore *stores, int count) {
    for (int i = 0; i < count; ++i) stores[i].~SQLValueStore();
}

int64_t ValueBytes(const SQLValueStore &value) {
    int64_t bytes = static_cast<int64_t>(sizeof(SQLValueStore));
    if (value.IsArray()) {
        for (int i = 0; i < value.GetCount(); ++i) bytes += ValueBytes(value.GetElement(i));
        return bytes;
    }
    if (!value.IsNull() && (value.GetType() == ZSQL_STRING || value.GetType() == ZSQL_RAW ||
                            value.GetType() == ZSQL_ML_STRING))
        bytes += value.GetLength() + 16;
    return bytes;
}

}  // namespace

int64_t SQLRSRowMemory::Budget() {
    return g_budget;
}

int64_t SQLRSRowMemory::SetBudget(int64_t bytes) {
    const int64_t previous = g_budget;
    g_budget = bytes > 0 ? bytes : 0;
    return previous;
}

SQLValueStore *SQLRSRowMemory::Keep(SQLValueStore *const *first, int n1,
                                    SQLValueStore *const *second, int n2) {
    if (used_ >= g_budget) return nullptr;
    int64_t bytes = 16;
    for (int i = 0; i < n1; ++i) bytes += ValueBytes(*first[i]);
    for (int i = 0; i < n2; ++i) bytes += ValueBytes(*second[i]);
    if (used_ + bytes > g_budget) {
        used_ = g_budget;  // full from now on: later rows go to the buffers in arrival order
        return nullptr;
    }
    const int count = n1 + n2 > 0 ? n1 + n2 : 1;
    if (rows_.size() == rows_.capacity()) rows_.reserve(std::max<size_t>(64, rows_.size() * 2));
    SQLValueStore *row = Place(count);
    int made = 0;
    try {
        for (; made < count; ++made) new (row + made) SQLValueStore();
        for (int i = 0; i < n1; ++i) row[i].Copy(*first[i]);
        for (int i = 0; i < n2; ++i) row[n1 + i].Copy(*second[i]);
    } catch (...) {
        Destroy(row, made);
        Unplace(row, count);
        throw;
    }
    rows_.push_back(Row{row, count});
    used_ += bytes;
    lastBytes_ = bytes;
    return row;
}

void SQLRSRowMemory::DropLast() {
    if (rows_.empty()) return;
    const Row last = rows_.back();
    rows_.pop_back();
    Destroy(last.stores, last.count);
    Unplace(last.stores, last.count);
    used_ -= lastBytes_;
    lastBytes_ = 0;
}

void SQLRSRowMemory::Clear() {
    for (const Row &row : rows_) Destroy(row.stores, row.count);
    rows_.clear();
    for (size_t i = 1; i < blocks_.size(); ++i) ::operator delete(blocks_[i].base, kBlockAlignment);
    if (!blocks_.empty()) blocks_.resize(1);
    blockUsed_ = 0;
    used_ = 0;
}

SQLRSRowMemory::~SQLRSRowMemory() {
    Clear();
    if (!blocks_.empty()) ::operator delete(blocks_[0].base, kBlockAlignment);
}

SQLValueStore *SQLRSRowMemory::Place(int count) {
    const size_t bytes = static_cast<size_t>(count) * sizeof(SQLValueStore);
    if (blocks_.empty() || blockUsed_ + bytes > blocks_.back().size) {
        if (blocks_.size() == blocks_.capacity()) blocks_.reserve(blocks_.size() * 2 + 4);
        const size_t next =
            blocks_.empty() ? kFirstBlockBytes : std::min(kBlockBytes, blocks_.back().size * 2);
        const size_t size = std::max(next, bytes);
        char *base = static_cast<char *>(::operator new(size, kBlockAlignment));
        blocks_.push_back(Block{base, size});
        blockUsed_ = 0;
    }
    auto *stores = reinterpret_cast<SQLValueStore *>(blocks_.back().base + blockUsed_);
    blockUsed_ += bytes;
    return stores;
}

void SQLRSRowMemory::Unplace(SQLValueStore *stores, int count) {
    const size_t bytes = static_cast<size_t>(count) * sizeof(SQLValueStore);
    if (!blocks_.empty() &&
        reinterpret_cast<char *>(stores) + bytes == blocks_.back().base + blockUsed_)
        blockUsed_ -= bytes;
}
