/*
 * Items must be appended before the other two passes, which walk the list, change a copy of each
 * record and store it back.
 */
#include "db/lib/sql/Statement/SQLRetrySpec.h"

#include <memory>

#include "db/lib/sql/RowSource/SQLExecTree.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

void SQLRetrySpecList::AddOrderItem(int column, int ordering) {
    Append(SQLRetrySpec{column, -1, ordering, nullptr, nullptr, nullptr});
}

void SQLRetrySpecList::CreateSavedValues() {
    for (int more = First(); more; more = Next()) {
        SQLRetrySpec spec = *Current();
        std::unique_ptr<SQLValueStore> saved(new SQLValueStore());
        std::unique_ptr<SQLParameter> parameter(new SQLParameter());
        // Both objects exist before either is released, so a failed second allocation frees the
        // first and leaves this entry unchanged.
        spec.retryValue = saved.release();
        spec.parameter = parameter.release();
        SetCurrent(spec);
    }
}

void SQLRetrySpecList::Connect(SQLExecTree *tree) {
    for (int more = First(); more; more = Next()) {
        SQLRetrySpec spec = *Current();
        // Overwrites the pointer from an earlier tree, so a repeated call moves the list to the
        // new tree's stores.
        spec.sourceValue = tree->GetValueStoreAddr(spec.column);
        SetCurrent(spec);
    }
}
