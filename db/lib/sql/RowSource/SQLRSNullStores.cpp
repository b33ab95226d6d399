#include "db/lib/sql/RowSource/SQLRSNullStores.h"

#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

void SQLRSMakeNullStore(const SQLColumnDescriptor &d, SQLValueStore *store) {
    if (d.GetDepth() >= 2) {
        store->SetArray(d.GetDepth());
        for (int e = 0; e < d.GetDepth(); ++e) store->GetElement(e).SetType(d.GetType());
    } else {
        store->SetType(d.GetType());
    }
    SQLRSSetNullStore(store);
}

void SQLRSSetNullStore(SQLValueStore *store) {
    if (store->IsArray()) {
        for (int e = 0; e < store->GetCount(); ++e) store->GetElement(e).SetNull();
    } else {
        store->SetNull();
    }
}
