#include "db/lib/sql/RowSource/SQLRSPrepareContext.h"

#include <memory>

#include "db/lib/sql/RowSource/SQLRowSource.h"

SQLRSPrepareContext *SQLRSPrepareContext::Clone(const SQLRSPrepareContext &context) {
    std::unique_ptr<SQLRSPrepareContext> copy(new SQLRSPrepareContext(context.modeFlags));
    copy->bindStack = context.bindStack;
    return copy.release();
}

void SQLRSPrepareContext::PushLevel(SQLRowSource *rowSource, SQLValueStore **stores, int count) {
    bindStack.Push(stores, count);
    try {
        bindStack.PushRowSource(rowSource);
    } catch (...) {
        bindStack.Pop();
        throw;
    }
}

void SQLRSPrepareContext::PopLevel() {
    bindStack.Pop();
    bindStack.PopRowSource();
}

void SQLRSPrepareContext::BindOverInput(SQLRowSource *input,
                                        SQLCallRef<void(SQLRSPrepareContext *)> bind) {
    input->Prepare(this);
    const int count = input->GetNumCols();
    std::unique_ptr<SQLValueStore *[]> stores(new SQLValueStore *[count > 0 ? count : 1]);
    for (int i = 0; i < count; ++i) stores[i] = input->GetValueStoreAddr(i);
    BindOverStores(input, stores.release(), count, bind);
}

void SQLRSPrepareContext::BindOverStores(SQLRowSource *rowSource, SQLValueStore **stores, int count,
                                         SQLCallRef<void(SQLRSPrepareContext *)> bind) {
    PushLevel(rowSource, stores, count);
    try {
        bind(this);
    } catch (...) {
        PopLevel();
        throw;
    }
    PopLevel();
}
