// What the prepare pass hands down a row-source tree: the statement's mode flags and the bind
// stack on whose levels the row sources put the value stores of the rows they produce, so that
// the column references of the expressions above them can bind to those stores.
//
// Exec makes one context per prepare pass and destroys it afterwards; the row-source cloner keeps
// a deep copy for the trees it clones later.
#pragma once

#include <cstdint>

#include "db/lib/sql/RowSource/SQLRSBindStack.h"
#include "db/lib/sql/Statement/SQLMethodFrame.h"

class SQLRowSource;

class SQLRSPrepareContext {
  public:
    // Mode flag: the statement was prepared in the ansi company-number mode.
    static constexpr int kAnsiCompnrMode = 0x10;

    // An empty bind stack; `modeFlags` is kAnsiCompnrMode or 0.
    explicit SQLRSPrepareContext(int modeFlags = 0) : modeFlags(modeFlags) {}
    // The bind stack frees the levels still pushed.
    ~SQLRSPrepareContext() = default;

    // A new context with the same mode flags and a deep copy of the bind stack; the caller owns
    // it. std::bad_alloc leaves nothing allocated.
    static SQLRSPrepareContext *Clone(const SQLRSPrepareContext &context);

    // Pushes a level of `count` stores (the stack takes over `stores`, new[]) together with the
    // row source that produces them; on std::bad_alloc nothing stays pushed and `stores` is freed.
    void PushLevel(SQLRowSource *rowSource, SQLValueStore **stores, int count);
    // Pops the top value-store level (freeing its array) and the top row-source level.
    void PopLevel();

    // The binding of a row source's expressions over its input: prepares `input` with this
    // context, pushes a level with the addresses of the input's column stores and the input as
    // its row source, runs `bind` (which binds the expressions with this context), and pops both
    // again, also when `bind` throws. Exceptions pass on; nothing stays pushed.
    void BindOverInput(SQLRowSource *input, SQLCallRef<void(SQLRSPrepareContext *)> bind);
    // The same over a level the caller makes: pushes `count` stores (taken as PushLevel takes
    // them) produced by `rowSource`, runs `bind` and pops the level again, also when `bind`
    // throws.
    void BindOverStores(SQLRowSource *rowSource, SQLValueStore **stores, int count,
                        SQLCallRef<void(SQLRSPrepareContext *)> bind);

    int32_t modeFlags;
    SQLRSBindStack bindStack;
};
