// The bind stack of a prepare pass: the value stores that the column references of the
// expressions being bound can see.
//
// A row source that evaluates expressions over its input pushes one level with the addresses of
// its input's column stores, and the input itself as a row-source level, binds its expressions and
// pops both again. A column reference names a level relative to the top (0 the innermost, -1 the
// next outer one, ...) and a column of that level. The value-store levels and the row-source levels
// have their own tops; the row sources push and pop them together.
//
// The stack starts with room for 10 levels and grows as deeper nesting asks for it.
#pragma once

#include <cstdint>

class SQLRowSource;
class SQLValueStore;

class SQLRSBindStack {
  public:
    static constexpr int kInitialDepth = 10;

    // Empty: both tops -1. Allocates nothing.
    SQLRSBindStack();
    // Copies every level: each level's address array is duplicated, the row sources (not owned)
    // are shared. std::bad_alloc leaves nothing allocated (assignment: the target unchanged).
    SQLRSBindStack(const SQLRSBindStack &other);
    SQLRSBindStack &operator=(const SQLRSBindStack &other);
    // Frees the address arrays of the levels still pushed.
    ~SQLRSBindStack();

    // A new stack (the caller owns it) copied from `other` as by the copy constructor.
    static SQLRSBindStack *Clone(const SQLRSBindStack &other);

    // Pushes a value-store level: the stack takes over `stores` (new[], `count` addresses; null
    // with count 0 for a level without columns). When the stack cannot grow, `stores` is freed
    // and std::bad_alloc passes on.
    void Push(SQLValueStore **stores, int count);
    // Frees the top level's array and removes the level; StackExUnderflow when there is none.
    void Pop();
    // Pushes a row-source level (not owned); std::bad_alloc when the stack cannot grow.
    void PushRowSource(SQLRowSource *rowSource);
    // Removes the top row-source level; StackExUnderflow when there is none.
    void PopRowSource();

    // The store at `index` of the level `levelOffset` (0 or below) from the top. A level or index
    // outside the stack is an internal error (fatal stop).
    SQLValueStore *GetValueStore(int levelOffset, int index) const;
    // The row source of the row-source level `levelOffset` (0 or below) from the top; outside the
    // stack an internal error.
    SQLRowSource *GetRowSource(int levelOffset) const;

    // Index of the top value-store level, of the top row-source level; -1 when empty.
    int Top() const { return top_; }
    int RowSourceTop() const { return rowSourceTop_; }
    // The address array and its entry count of level `level` (0 .. Top(); not checked).
    SQLValueStore *const *LevelStores(int level) const { return levels_[level].stores; }
    int LevelCount(int level) const { return levels_[level].count; }

  private:
    struct Level {
        SQLValueStore **stores;
        int32_t count;
    };

    void Swap(SQLRSBindStack &other) noexcept;
    // Frees the arrays of levels 0 .. top and both level tables.
    void FreeAll() noexcept;

    Level *levels_;  // new[], levelCapacity_ entries; null until the first push
    int32_t levelCapacity_;
    int32_t top_;
    SQLRowSource **rowSources_;  // new[], rowSourceCapacity_ entries; null until the first push
    int32_t rowSourceCapacity_;
    int32_t rowSourceTop_;
};
