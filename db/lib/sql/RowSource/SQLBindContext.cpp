#include "db/lib/sql/RowSource/SQLBindContext.h"

#include <cstring>

#include "db/lib/sql/Common/SQLMarkerExceptions.h"

SQLRSBindStack::SQLRSBindStack(const SQLRSBindStack &other) : top_(-1) {
    *this = other;
}

SQLRSBindStack &SQLRSBindStack::operator=(const SQLRSBindStack &other) {
    if (this == &other) return *this;
    Level copies[kMaxLevels];
    int made = 0;
    try {
        for (; made <= other.top_; ++made) {
            const Level &level = other.levels_[made];
            SQLValueStore **stores = nullptr;
            if (level.stores != nullptr) {
                stores = new SQLValueStore *[level.count > 0 ? level.count : 1];
                if (level.count > 0)
                    std::memcpy(stores, level.stores,
                                static_cast<size_t>(level.count) * sizeof *stores);
            }
            copies[made] = Level{level.rowSource, level.count, stores};
        }
    } catch (...) {
        for (int i = 0; i < made; ++i) delete[] copies[i].stores;
        throw;
    }
    FreeLevels();
    for (int i = 0; i < made; ++i) levels_[i] = copies[i];
    top_ = other.top_;
    return *this;
}

SQLRSBindStack::~SQLRSBindStack() {
    FreeLevels();
}

void SQLRSBindStack::FreeLevels() {
    for (int i = 0; i <= top_; ++i) delete[] levels_[i].stores;
    top_ = -1;
}

void SQLRSBindStack::Push(SQLRowSource *rowSource, SQLValueStore **stores, int count) {
    if (top_ + 1 >= kMaxLevels) {
        delete[] stores;
        throw StackExOverflow();
    }
    ++top_;
    levels_[top_] = Level{rowSource, count, stores};
}

void SQLRSBindStack::Pop() {
    if (top_ < 0) throw StackExUnderflow();
    delete[] levels_[top_].stores;
    --top_;
}

SQLBindContext *SQLBindContext::Clone(const SQLBindContext &context) {
    SQLBindContext *copy = new SQLBindContext(context.modeFlags);
    try {
        copy->bindStack = context.bindStack;
    } catch (...) {
        delete copy;
        throw;
    }
    return copy;
}
