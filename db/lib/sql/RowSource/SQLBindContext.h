// What Prepare hands down a row-source tree: the statement's mode flags and the bind stack, on
// whose levels the row sources put the value stores of the row they produce, so that the column
// references of the expressions above can bind to them (level 0 the row source's own input,
// lower levels the rows of the enclosing queries).
#pragma once

#include <cstdint>

class SQLRowSource;
class SQLValueStore;

class SQLRSBindStack {
  public:
    static constexpr int kMaxLevels = 10;

    struct Level {
        SQLRowSource *rowSource;  // the row source that pushed the level
        int32_t count;            // stores in the array
        SQLValueStore **stores;   // new[] array of store addresses, owned by the stack
    };

    SQLRSBindStack() : top_(-1) {}
    // Copies duplicate every level's address array (std::bad_alloc leaves the target as it was
    // before).
    SQLRSBindStack(const SQLRSBindStack &other);
    SQLRSBindStack &operator=(const SQLRSBindStack &other);
    // Frees the arrays of the levels still on the stack.
    ~SQLRSBindStack();

    // Adopts `stores` (new[]) as the new top level. On a full stack the array is freed and
    // StackExOverflow is thrown.
    void Push(SQLRowSource *rowSource, SQLValueStore **stores, int count);
    // Frees the top level's array and removes the level; StackExUnderflow on an empty stack.
    void Pop();
    // Index of the top level; -1 when empty.
    int TopIndex() const { return top_; }
    // Level i (0 <= i <= TopIndex(); not checked).
    const Level &GetLevel(int i) const { return levels_[i]; }

  private:
    void FreeLevels();

    Level levels_[kMaxLevels];
    int32_t top_;
};

class SQLBindContext {
  public:
    explicit SQLBindContext(int modeFlags = 0) : modeFlags(modeFlags) {}

    // A new context with the same mode flags and a deep copy of the bind stack; the caller owns
    // it. std::bad_alloc leaves nothing allocated.
    static SQLBindContext *Clone(const SQLBindContext &context);

    int32_t modeFlags;  // 0x10 in the ansi mode, else 0
    SQLRSBindStack bindStack;
};

typedef SQLBindContext SQLRSPrepareContext;
