/*
 * Keeps two separate stacks in tables that double when full: levels of value-store addresses,
 * whose arrays the stack owns, and row sources, which it only points to. Pushes and pops move a
 * top index that starts at -1, and the getters count down from that top, so the same offset names
 * a different level after a push. Growing and copying are ordered so that a failed allocation
 * neither leaks an address array nor frees one twice.
 */
#include "db/lib/sql/RowSource/SQLRSBindStack.h"

#include <cstring>
#include <memory>
#include <utility>

#include "db/lib/sql/Common/SQLMarkerExceptions.h"
#include "db/lib/sql/Common/SQLUtil.h"

namespace {

// A table of `capacity` entries holding the first `used` entries of `table`.
template <class T>
T *Grown(const T *table, int used, int capacity) {
    // The copy is bitwise, so a grown level table points to the same address arrays as the old
    // one. The caller must delete only the old table, not the arrays its levels hold.
    T *grown = new T[capacity];
    if (used > 0) std::memcpy(static_cast<void *>(grown), table, sizeof(T) * used);
    return grown;
}

int NextCapacity(int capacity) {
    // Capacity 0 becomes 10, then 20, 40 and so on.
    return capacity < SQLRSBindStack::kInitialDepth ? SQLRSBindStack::kInitialDepth : capacity * 2;
}

}  // namespace

SQLRSBindStack::SQLRSBindStack()
    : levels_(nullptr),
      levelCapacity_(0),
      top_(-1),
      rowSources_(nullptr),
      rowSourceCapacity_(0),
      rowSourceTop_(-1) {}

SQLRSBindStack::SQLRSBindStack(const SQLRSBindStack &other) : SQLRSBindStack() {
    try {
        if (other.top_ >= 0) {
            levels_ = new Level[other.levelCapacity_];
            levelCapacity_ = other.levelCapacity_;
            for (int i = 0; i <= other.top_; ++i) {
                const Level &level = other.levels_[i];
                SQLValueStore **stores = nullptr;
                if (level.stores != nullptr) {
                    stores = new SQLValueStore *[level.count > 0 ? level.count : 1];
                    if (level.count > 0)
                        std::memcpy(stores, level.stores, sizeof *stores * level.count);
                }
                levels_[i] = Level{stores, level.count};
                // The top moves only once the level is stored, so FreeAll frees just the levels
                // copied so far if a later allocation fails.
                top_ = i;
            }
        }
        if (other.rowSourceTop_ >= 0) {
            rowSources_ =
                Grown(other.rowSources_, other.rowSourceTop_ + 1, other.rowSourceCapacity_);
            rowSourceCapacity_ = other.rowSourceCapacity_;
            rowSourceTop_ = other.rowSourceTop_;
        }
    } catch (...) {
        // The delegated constructor has already finished, so the throw also runs the destructor.
        // FreeAll resets the fields, which makes that second call do nothing.
        FreeAll();
        throw;
    }
}

SQLRSBindStack &SQLRSBindStack::operator=(const SQLRSBindStack &other) {
    if (this != &other) {
        // The copy is made before this object changes; after the swap the old arrays are freed
        // along with the local.
        SQLRSBindStack copy(other);
        Swap(copy);
    }
    return *this;
}

SQLRSBindStack::~SQLRSBindStack() {
    FreeAll();
}

SQLRSBindStack *SQLRSBindStack::Clone(const SQLRSBindStack &other) {
    return new SQLRSBindStack(other);
}

void SQLRSBindStack::Swap(SQLRSBindStack &other) noexcept {
    std::swap(levels_, other.levels_);
    std::swap(levelCapacity_, other.levelCapacity_);
    std::swap(top_, other.top_);
    std::swap(rowSources_, other.rowSources_);
    std::swap(rowSourceCapacity_, other.rowSourceCapacity_);
    std::swap(rowSourceTop_, other.rowSourceTop_);
}

void SQLRSBindStack::FreeAll() noexcept {
    for (int i = 0; i <= top_; ++i) delete[] levels_[i].stores;
    delete[] levels_;
    delete[] rowSources_;
    levels_ = nullptr;
    rowSources_ = nullptr;
    levelCapacity_ = 0;
    rowSourceCapacity_ = 0;
    top_ = -1;
    rowSourceTop_ = -1;
}

void SQLRSBindStack::Push(SQLValueStore **stores, int count) {
    if (top_ + 1 >= levelCapacity_) {
        const int capacity = NextCapacity(levelCapacity_);
        Level *grown;
        try {
            grown = Grown(levels_, top_ + 1, capacity);
        } catch (...) {
            delete[] stores;
            throw;
        }
        delete[] levels_;
        levels_ = grown;
        levelCapacity_ = capacity;
    }
    ++top_;
    levels_[top_] = Level{stores, count};
}

void SQLRSBindStack::Pop() {
    if (top_ < 0) throw StackExUnderflow();
    delete[] levels_[top_].stores;
    levels_[top_].stores = nullptr;
    --top_;
}

void SQLRSBindStack::PushRowSource(SQLRowSource *rowSource) {
    if (rowSourceTop_ + 1 >= rowSourceCapacity_) {
        const int capacity = NextCapacity(rowSourceCapacity_);
        SQLRowSource **grown = Grown(rowSources_, rowSourceTop_ + 1, capacity);
        delete[] rowSources_;
        rowSources_ = grown;
        rowSourceCapacity_ = capacity;
    }
    rowSources_[++rowSourceTop_] = rowSource;
}

void SQLRSBindStack::PopRowSource() {
    if (rowSourceTop_ < 0) throw StackExUnderflow();
    --rowSourceTop_;
}

SQLValueStore *SQLRSBindStack::GetValueStore(int levelOffset, int index) const {
    const int level = top_ + levelOffset;
    // The level is tested before levels_ is indexed. With top 2, offset -1 reads level 1 and
    // offset -3 gives level -1, which is refused.
    if (levelOffset > 0 || level < 0 || index < 0 || index >= levels_[level].count)
        SQL_INTERNAL_ERROR("Bind stack has no value store at level %d, index %d (top %d)",
                           levelOffset, index, top_);
    return levels_[level].stores[index];
}

SQLRowSource *SQLRSBindStack::GetRowSource(int levelOffset) const {
    const int level = rowSourceTop_ + levelOffset;
    if (levelOffset > 0 || level < 0)
        SQL_INTERNAL_ERROR("Bind stack has no row source at level %d (top %d)", levelOffset,
                           rowSourceTop_);
    return rowSources_[level];
}
