// One parameter slot of a statement: the value a caller bound to one parameter marker.
//
// A statement has one slot per marker, in the order of its parse info's marker list. The slot
// keeps the bound value in an SQLParameter of its own, so that the value outlives the parsed form:
// a soft-closed statement gives its parsed form back to the statement cache, keeps its slots,
// and on the next (soft) prepare only points them at the new parsed form's parameters. Exec copies
// each slot's value into its definition before it runs.
#pragma once

#include <cstdint>

#include "db/lib/sql/ValueStore/SQLParameter.h"

struct SQLStatementParameter {
    // No definition, an untyped value, no name, not bound.
    SQLStatementParameter() : definition(nullptr), name(nullptr), bound(0) {}
    SQLStatementParameter(const SQLStatementParameter &) = delete;
    SQLStatementParameter &operator=(const SQLStatementParameter &) = delete;
    // Frees the name (the value goes with the member).
    ~SQLStatementParameter() { delete[] name; }

    // Points the slot at the parse info's parameter `parameter` of the marker named `markerName`
    // (null for an unnamed marker): the name is kept when it equals the marker's, else replaced
    // by a copy of it; the value takes the parameter's type and loose-numeric flag, string length
    // 0 and count 1. The bound value and the bound flag stay. std::bad_alloc when the name cannot
    // be copied, before anything changes.
    void Define(SQLParameter *parameter, const char *markerName);

    SQLParameter *definition;  // the parse info's parameter (borrowed); null while soft-closed
    SQLParameter value;        // the bound value, typed like the definition
    char *name;                // new[] copy of the marker's name; null for an unnamed marker
    int32_t bound;             // 1 once a bind succeeded; never cleared while the slot exists
};
