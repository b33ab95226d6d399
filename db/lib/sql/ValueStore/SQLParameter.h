// One parameter of a statement: a typed slot for a parameter marker or a pseudo parameter
// (company number, data language, dates and times) that the query analysis types, the statement
// interface fills with the bound value and the execution tree reads.
//
// The setters take a host value of one kind and store it as the parameter's type asks. A type the
// setter does not accept raises SQLExInvalidParameterType (and a RAW value of length 0
// SQLExZeroLengthRawBound) by value before anything changes; the statement's bind methods turn
// them into diagnostic records.
#pragma once

#include <cstdint>

#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/include/List.h"

class SQLParameter {
  public:
    // Untyped (type 0), loose numeric type, not bound, an empty value; count 1, string length 0.
    // The id is taken from a process-wide counter that starts at 0 and is never reset.
    SQLParameter();
    // The same, typed with `type` (an INTEGER for the data-language parameter, DATE and TIMESTAMP
    // for the date and time pseudo parameters).
    explicit SQLParameter(int type);
    SQLParameter(const SQLParameter &) = delete;
    SQLParameter &operator=(const SQLParameter &) = delete;
    virtual ~SQLParameter() {}

    // Typing by the query analysis.
    void SetType(int type) { type_ = type; }
    // 1 while the type was derived from a context that accepts INTEGER or REAL.
    void SetLooseNumericType(int loose) { looseNumeric_ = loose; }
    // Elements: 1 for a scalar parameter, the array size for an array parameter.
    void SetCount(int count) { count_ = count; }
    void SetStringLength(int length) { stringLength_ = length; }

    // INTEGER: INTEGER. REAL: REAL, or INTEGER while the type is loose. DATE, INTERVAL DAYS: the
    // value. TIMESTAMP, INTERVAL SECONDS: the value sign-extended.
    void SetInteger(int32_t value);
    // REAL: the value. DATE, INTERVAL DAYS, TIMESTAMP, INTERVAL SECONDS: the value cut toward zero
    // to 32 or 64 bits; a value that does not fit (or is not a number) raises
    // SQLExDEDatetimeFieldOverflow. INTEGER parameters do not take a REAL.
    void SetReal(double value);
    // STRING only; the string length becomes `length`.
    void SetString(const char *text, int length);
    // RAW only; length 0 raises SQLExZeroLengthRawBound (after the type check).
    void SetRaw(const void *bytes, int length);
    void SetDate(int32_t dayNumber);           // DATE only
    void SetTimestamp(int64_t seconds);        // TIMESTAMP only
    void SetIntervalDays(int32_t days);        // INTERVAL DAYS only
    void SetIntervalSeconds(int64_t seconds);  // INTERVAL SECONDS only

    // From a value store (bound values, external variables, retry points). The probe is the store,
    // or its first element for an ARRAY. Unless the probe is a NULL (non-array) store, its type
    // must equal the parameter's type (or be INTEGER for REAL, STRING for ML STRING) and the
    // element count the parameter's count, else SQLExInvalidParameterType. The value is copied
    // without a cast; the string length becomes the probe's length for STRING and RAW, else 0;
    // the parameter is bound unless the probe is NULL.
    void SetValue(const SQLValueStore &value);
    // The value becomes NULL and the parameter unbound.
    void SetNull();

    int GetType() const { return type_; }
    int GetId() const { return id_; }
    int GetCount() const { return count_; }
    int GetStringLength() const { return stringLength_; }
    int IsLooseNumericType() const { return looseNumeric_; }
    int IsBound() const { return bound_; }
    // 0 when the value is an ARRAY, else its NULL flag.
    int IsNull() const { return value_.IsNull(); }
    const SQLValueStore &GetValue() const { return value_; }
    SQLValueStore &GetValue() { return value_; }
    int32_t GetInteger() const { return value_.GetInteger(); }
    int32_t GetDate() const { return value_.GetDate(); }
    int64_t GetTimestamp() const { return value_.GetTimestamp(); }
    // The value as a double; an INTEGER value is widened.
    double GetReal() const;

    // Trace form when the trace flags are not 0: "Parameter(id=<id>,<value>,<type name>" with
    // ",strLength=<n>" for a STRING, then ")".
    void Print() const;

  private:
    // SQLExInvalidParameterType unless the parameter has the type.
    void Require(int type) const;

    int32_t type_;
    int32_t looseNumeric_;
    int32_t bound_;
    int32_t stringLength_;
    int32_t count_;
    SQLValueStore value_;
    int32_t id_;
};

typedef List<SQLParameter *> pSQLParameterList;
typedef List<const SQLParameter *> pconstSQLParameterList;
