/*
 * Stores bound values in a typed slot, converting a host value where the declared type calls for
 * it. Type, count and numeric looseness have to be set first, because the setters choose a
 * conversion or a refusal from them. Type and range tests run before value_ is touched, so a
 * refused value leaves the former one and its bound state in place. SetNull, and SetValue given a
 * NULL, store the NULL but leave the parameter unbound.
 */
#include "db/lib/sql/ValueStore/SQLParameter.h"

#include <cmath>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"

namespace {

// Counted unsigned: a long-running process may create more than 2^31 parameters, and the ids
// then wrap instead of overflowing a signed counter.
uint32_t g_nextParameterId = 0;

// The value cut toward zero, when it fits in [low, high]; a datetime field overflow otherwise.
double Truncated(double value, double low, double high) {
    // The fraction is dropped before the range test: for 32 bits, 2147483647.9 becomes 2147483647
    // and passes, while 2147483648.0 is refused.
    double cut = std::trunc(value);
    // The negated form also catches a NaN, for which both comparisons are false; casting one to an
    // integer would be undefined.
    if (!(cut >= low && cut <= high)) throw SQLExDEDatetimeFieldOverflow();
    return cut;
}

int32_t To32(double value) {
    return static_cast<int32_t>(Truncated(value, -2147483648.0, 2147483647.0));
}

// 2^63 itself does not fit; the largest double below it does.
int64_t To64(double value) {
    // An upper bound written as 9223372036854775807.0 would round up to 2^63 and admit a value the
    // cast cannot hold.
    return static_cast<int64_t>(Truncated(value, -9223372036854775808.0, 9223372036854774784.0));
}

}  // namespace

SQLParameter::SQLParameter()
    : type_(ZSQL_UNDEFINED),
      looseNumeric_(1),
      bound_(0),
      stringLength_(0),
      count_(1),
      id_(static_cast<int32_t>(g_nextParameterId++)) {}

SQLParameter::SQLParameter(int type) : SQLParameter() {
    type_ = type;
}

void SQLParameter::Require(int type) const {
    if (type_ != type) throw SQLExInvalidParameterType();
}

void SQLParameter::SetInteger(int32_t value) {
    switch (type_) {
        case ZSQL_INTEGER:
            value_.SetInteger(value);
            break;
        case ZSQL_REAL:
            // With a loose type the store holds an INTEGER although type_ says REAL, so readers
            // must look at the store's own type, as GetReal does.
            if (looseNumeric_)
                value_.SetInteger(value);
            else
                value_.SetReal(value);
            break;
        case ZSQL_DATE:
            value_.SetDate(value);
            break;
        case ZSQL_TIMESTAMP:
            value_.SetTimestamp(value);
            break;
        case ZSQL_INTERVAL_DAYS:
            value_.SetIntervalDays(value);
            break;
        case ZSQL_INTERVAL_SECONDS:
            value_.SetIntervalSeconds(value);
            break;
        default:
            throw SQLExInvalidParameterType();
    }
    bound_ = 1;
}

void SQLParameter::SetReal(double value) {
    switch (type_) {
        case ZSQL_REAL:
            value_.SetReal(value);
            break;
        case ZSQL_DATE:
            value_.SetDate(To32(value));
            break;
        case ZSQL_TIMESTAMP:
            value_.SetTimestamp(To64(value));
            break;
        case ZSQL_INTERVAL_DAYS:
            value_.SetIntervalDays(To32(value));
            break;
        case ZSQL_INTERVAL_SECONDS:
            value_.SetIntervalSeconds(To64(value));
            break;
        default:
            throw SQLExInvalidParameterType();
    }
    bound_ = 1;
}

void SQLParameter::SetString(const char *text, int length) {
    Require(ZSQL_STRING);
    value_.SetString(length, text);
    stringLength_ = length;
    bound_ = 1;
}

void SQLParameter::SetRaw(const void *bytes, int length) {
    Require(ZSQL_RAW);
    if (length == 0) throw SQLExZeroLengthRawBound();
    value_.SetRaw(length, bytes);
    stringLength_ = length;
    bound_ = 1;
}

void SQLParameter::SetDate(int32_t dayNumber) {
    Require(ZSQL_DATE);
    value_.SetDate(dayNumber);
    bound_ = 1;
}

void SQLParameter::SetTimestamp(int64_t seconds) {
    Require(ZSQL_TIMESTAMP);
    value_.SetTimestamp(seconds);
    bound_ = 1;
}

void SQLParameter::SetIntervalDays(int32_t days) {
    Require(ZSQL_INTERVAL_DAYS);
    value_.SetIntervalDays(days);
    bound_ = 1;
}

void SQLParameter::SetIntervalSeconds(int64_t seconds) {
    Require(ZSQL_INTERVAL_SECONDS);
    value_.SetIntervalSeconds(seconds);
    bound_ = 1;
}

void SQLParameter::SetValue(const SQLValueStore &value) {
    int count = value.IsArray() ? value.GetCount() : 1;
    // An array without elements has no probe: it cannot match a typed parameter.
    if (count == 0) throw SQLExInvalidParameterType();
    // Only the first element stands for an array; the types of later elements are not compared.
    // Three INTEGERs fit a REAL parameter whose count is 3, but raise the error when its count is
    // 1.
    const SQLValueStore &probe = value.IsArray() ? value.GetElement(0) : value;
    // A NULL probe skips the type and count tests and keeps the former string length.
    bool nullProbe = !probe.IsArray() && probe.NullFlag();
    if (!nullProbe) {
        int t = probe.GetType();
        bool typeFits = t == type_ || (t == ZSQL_INTEGER && type_ == ZSQL_REAL) ||
                        (t == ZSQL_STRING && type_ == ZSQL_ML_STRING);
        if (!typeFits || count != count_) throw SQLExInvalidParameterType();
        stringLength_ = t == ZSQL_STRING || t == ZSQL_RAW ? probe.GetLength() : 0;
    }
    value_.Copy(value);
    bound_ = nullProbe ? 0 : 1;
}

void SQLParameter::SetNull() {
    // Type, count and string length stay as they are, so the parameter can be bound again without
    // being typed anew.
    value_.SetNull();
    bound_ = 0;
}

double SQLParameter::GetReal() const {
    // The test follows the stored value and not type_, since SetInteger and SetValue can both
    // leave an INTEGER in a REAL parameter.
    return value_.GetType() == ZSQL_INTEGER ? value_.GetInteger() : value_.GetReal();
}

void SQLParameter::Print() const {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() == 0) return;
    trace << "Parameter("
          << "id=" << id_ << ",";
    value_.Print();
    trace << ",";
    trace.WriteValueType(type_);
    if (type_ == ZSQL_STRING) trace << ",strLength=" << stringLength_;
    trace << ")";
}
