#include "db/lib/sql/Common/SQLSetSize.h"

#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"

int32_t SQLSetSize::GetSize() const {
    switch (kind_) {
        case kConstant:
            return constant_;
        case kParameter: {
            const SQLValueStore &value = parameter_->GetValue();
            if (value.GetType() != ZSQL_INTEGER || value.IsNull()) return 0;
            return value.GetInteger();
        }
        default:
            SQL_INTERNAL_ERROR("Unexpected set size type: %d", kind_);
    }
}
