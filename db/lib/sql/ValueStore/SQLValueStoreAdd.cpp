/*
 * Adds two typed values for the SQL engine, with the left operand's type choosing the rule and the
 * right operand's type checked within it. NULL is settled first, so the helpers that read and sum
 * the numbers see only non-NULL operands. Each sum is computed in full before the setter changes
 * the result store, which is why the result may be the left operand.
 */
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

// A whole number added to a date or a time value. The 64-bit types give their value (a date
// takes its low word); the 32-bit ones are sign-extended, so no stale high word is ever read.
int64_t WholeNumber(const SQLValueStore &v) {
    switch (v.GetType()) {
        case ZSQL_INTEGER:
        case ZSQL_DATE:
        case ZSQL_INTERVAL_DAYS:
            return v.GetInteger();
        case ZSQL_TIMESTAMP:
        case ZSQL_INTERVAL_SECONDS:
            return v.GetTimestamp();
        default:
            SQL_INTERNAL_ERROR("Unexpected type %d", v.GetType());
    }
}

// Two's-complement sums: overflow wraps, as the stored values always have.
int32_t Add32(int64_t a, int64_t b) {
    // Unsigned arithmetic keeps overflow defined: 2147483647 + 1 gives -2147483648. A 64-bit
    // operand loses its high word here, so 4294967297 adds 1.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int64_t Add64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

double AsReal(const SQLValueStore &v) {
    if (v.GetType() == ZSQL_INTEGER) return v.GetInteger();
    if (v.GetType() == ZSQL_REAL) return v.GetReal();
    SQL_INTERNAL_ERROR("Unexpected type %d", v.GetType());
}

}  // namespace

void AddValueStores(const SQLValueStore &a, const SQLValueStore &b, SQLValueStore &result) {
    // An ARRAY reports itself as not NULL, so it passes this test and ends in a fatal type error
    // below.
    if (a.IsNull() || b.IsNull()) {
        result.SetNull();
        return;
    }
    int typeA = a.GetType(), typeB = b.GetType();
    switch (typeA) {
        case ZSQL_INTEGER:
            // Operand order matters: DATE + INTEGER is accepted, but INTEGER + DATE is fatal.
            if (typeB == ZSQL_INTEGER)
                result.SetInteger(Add32(a.GetInteger(), b.GetInteger()));
            else if (typeB == ZSQL_REAL)
                result.SetReal(a.GetInteger() + b.GetReal());
            else
                SQL_INTERNAL_ERROR("Unexpected type %d", typeB);
            return;
        case ZSQL_REAL:
            // An INTEGER right operand is widened to double, so 1.5 + 2 gives 3.5.
            result.SetReal(a.GetReal() + AsReal(b));
            return;
        case ZSQL_DATE:
            result.SetDate(Add32(a.GetDate(), WholeNumber(b)));
            return;
        case ZSQL_TIMESTAMP:
            result.SetTimestamp(Add64(a.GetTimestamp(), WholeNumber(b)));
            return;
        case ZSQL_INTERVAL_DAYS:
            // The right operand decides the result type: a date gives a DATE, another day interval
            // stays an interval, and a plain INTEGER is refused.
            if (typeB == ZSQL_DATE)
                result.SetDate(Add32(a.GetIntervalDays(), b.GetDate()));
            else if (typeB == ZSQL_INTERVAL_DAYS)
                result.SetIntervalDays(Add32(a.GetIntervalDays(), b.GetIntervalDays()));
            else
                SQL_INTERNAL_ERROR("Unexpected type %d", typeB);
            return;
        case ZSQL_INTERVAL_SECONDS:
            if (typeB == ZSQL_TIMESTAMP)
                result.SetTimestamp(Add64(a.GetIntervalSeconds(), b.GetTimestamp()));
            else if (typeB == ZSQL_INTERVAL_SECONDS)
                result.SetIntervalSeconds(Add64(a.GetIntervalSeconds(), b.GetIntervalSeconds()));
            else
                SQL_INTERNAL_ERROR("Unexpected type %d", typeB);
            return;
        default:
            SQL_INTERNAL_ERROR("Unexpected type %d", typeA);
    }
}
