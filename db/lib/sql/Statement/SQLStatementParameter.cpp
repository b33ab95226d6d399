/*
 * Repoints a statement's parameter slot at a parameter of the parse info, reusing the stored name
 * when it matches.
 */
#include "db/lib/sql/Statement/SQLStatementParameter.h"

#include <cstring>

void SQLStatementParameter::Define(SQLParameter *parameter, const char *markerName) {
    const bool sameName =
        name != nullptr && markerName != nullptr && !std::strcmp(name, markerName);
    if (!sameName) {
        // Copy first, free second: a throwing new[] leaves name intact, and markerName may even
        // point into the old buffer.
        char *copy = nullptr;
        if (markerName != nullptr) {
            const size_t size = std::strlen(markerName) + 1;
            copy = new char[size];
            std::memcpy(copy, markerName, size);
        }
        delete[] name;
        name = copy;
    }
    definition = parameter;
    value.SetType(parameter->GetType());
    value.SetLooseNumericType(parameter->IsLooseNumericType());
    value.SetStringLength(0);
    value.SetCount(1);
}
