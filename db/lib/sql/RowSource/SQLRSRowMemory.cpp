#include "db/lib/sql/RowSource/SQLRSRowMemory.h"

#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

int64_t g_budget = int64_t(256) << 20;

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
    SQLValueStore *row = new SQLValueStore[n1 + n2 > 0 ? n1 + n2 : 1];
    try {
        for (int i = 0; i < n1; ++i) row[i].Copy(*first[i]);
        for (int i = 0; i < n2; ++i) row[n1 + i].Copy(*second[i]);
        rows_.push_back(row);
    } catch (...) {
        delete[] row;
        throw;
    }
    used_ += bytes;
    lastBytes_ = bytes;
    return row;
}

void SQLRSRowMemory::DropLast() {
    if (rows_.empty()) return;
    delete[] rows_.back();
    rows_.pop_back();
    used_ -= lastBytes_;
    lastBytes_ = 0;
}

void SQLRSRowMemory::Clear() {
    for (SQLValueStore *row : rows_) delete[] row;
    rows_.clear();
    used_ = 0;
}
