// Statement parameters: typed setters and their refusals, binding from value stores, ids, the
// trace form, and the row limit read from a parameter.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLSetSize.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "sql_value_support.h"

using namespace sqlvalue;

namespace {

// The loose flag defaults to 0 here although a new parameter starts with it at 1, so a case that
// does not mention it gets strict storage: SetInteger on a REAL parameter then stores a real. The
// caller owns the returned parameter and must delete it.
SQLParameter *Typed(int type, int loose = 0) {
    SQLParameter *p = new SQLParameter(type);
    p->SetLooseNumericType(loose);
    return p;
}

TEST(SqlParameter, ConstructionAndIds) {
    SQLParameter a;
    SQLParameter b(ZSQL_INTEGER);
    // This holds because nothing constructs another parameter between a and b; one created in
    // between would move b's id further on.
    EXPECT_EQ(b.GetId(), a.GetId() + 1);
    EXPECT_EQ(a.GetType(), ZSQL_UNDEFINED);
    EXPECT_EQ(a.IsLooseNumericType(), 1);
    EXPECT_EQ(a.IsBound(), 0);
    EXPECT_EQ(a.GetValue().GetType(), ZSQL_UNDEFINED);
    // Unbound and NULL are separate states. A new parameter is neither bound nor NULL, while
    // SetNull leaves it unbound and NULL.
    EXPECT_EQ(a.IsNull(), 0);
    EXPECT_EQ(b.GetType(), ZSQL_INTEGER);
    EXPECT_EQ(b.GetCount(), 1);
    EXPECT_EQ(b.GetStringLength(), 0);
}

// Each row makes one setter call and then checks the stored type and number. The expected numbers
// are kept as double so that one table serves every type; all of them are exactly representable,
// which is why the comparison can be exact.
TEST(SqlParameter, NumericSettersStoreByTheParametersType) {
    struct Case {
        const char *name;
        int type;
        int loose;
        std::function<void(SQLParameter &)> set;
        // Differs from the parameter's type in the loose REAL row alone: there the integer 3 stays
        // an INTEGER, while the strict row converts it to 3.0.
        int storedType;
        double stored;
    };
    // Reals stored as a date, timestamp or interval lose their fraction toward zero: -2.9 gives -2
    // and -0.5 gives 0, where rounding down would give -3 and -1. The value 8589934592.7 lies just
    // above 2^33, so it also shows that a timestamp keeps more than 32 bits.
    const Case cases[] = {
        {"int to int", ZSQL_INTEGER, 1, [](auto &p) { p.SetInteger(-4); }, ZSQL_INTEGER, -4},
        {"int to loose real", ZSQL_REAL, 1, [](auto &p) { p.SetInteger(3); }, ZSQL_INTEGER, 3},
        {"int to real", ZSQL_REAL, 0, [](auto &p) { p.SetInteger(3); }, ZSQL_REAL, 3.0},
        {"int to date", ZSQL_DATE, 0, [](auto &p) { p.SetInteger(7); }, ZSQL_DATE, 7},
        {"int to timestamp sign-extends", ZSQL_TIMESTAMP, 0, [](auto &p) { p.SetInteger(-1); },
         ZSQL_TIMESTAMP, -1},
        {"int to days", ZSQL_INTERVAL_DAYS, 0, [](auto &p) { p.SetInteger(2); }, ZSQL_INTERVAL_DAYS,
         2},
        {"int to seconds", ZSQL_INTERVAL_SECONDS, 0, [](auto &p) { p.SetInteger(-9); },
         ZSQL_INTERVAL_SECONDS, -9},
        {"real to real", ZSQL_REAL, 1, [](auto &p) { p.SetReal(0.25); }, ZSQL_REAL, 0.25},
        {"real to date cuts", ZSQL_DATE, 0, [](auto &p) { p.SetReal(2.9); }, ZSQL_DATE, 2},
        {"negative real to date cuts toward zero", ZSQL_DATE, 0, [](auto &p) { p.SetReal(-2.9); },
         ZSQL_DATE, -2},
        {"real to timestamp", ZSQL_TIMESTAMP, 0, [](auto &p) { p.SetReal(8589934592.7); },
         ZSQL_TIMESTAMP, 8589934592.0},
        {"real to days", ZSQL_INTERVAL_DAYS, 0, [](auto &p) { p.SetReal(-0.5); },
         ZSQL_INTERVAL_DAYS, 0},
        {"real to seconds", ZSQL_INTERVAL_SECONDS, 0, [](auto &p) { p.SetReal(1e12 + 0.5); },
         ZSQL_INTERVAL_SECONDS, 1e12},
        {"date", ZSQL_DATE, 0, [](auto &p) { p.SetDate(738000); }, ZSQL_DATE, 738000},
        {"timestamp", ZSQL_TIMESTAMP, 0, [](auto &p) { p.SetTimestamp(1LL << 40); }, ZSQL_TIMESTAMP,
         double(1LL << 40)},
        {"days", ZSQL_INTERVAL_DAYS, 0, [](auto &p) { p.SetIntervalDays(-3); }, ZSQL_INTERVAL_DAYS,
         -3},
        {"seconds", ZSQL_INTERVAL_SECONDS, 0, [](auto &p) { p.SetIntervalSeconds(5); },
         ZSQL_INTERVAL_SECONDS, 5},
    };
    for (const Case &c : cases) {
        SQLParameter *p = Typed(c.type, c.loose);
        c.set(*p);
        const SQLValueStore &v = p->GetValue();
        ASSERT_EQ(v.GetType(), c.storedType) << c.name;
        // The getter is chosen by what the store holds, not by the parameter's type, because the
        // loose REAL row holds an INTEGER. Dates and day intervals are read through GetInteger,
        // second intervals through GetTimestamp.
        double got = c.storedType == ZSQL_REAL ? v.GetReal()
                     : c.storedType == ZSQL_TIMESTAMP || c.storedType == ZSQL_INTERVAL_SECONDS
                         ? double(v.GetTimestamp())
                         : double(v.GetInteger());
        EXPECT_EQ(got, c.stored) << c.name;
        EXPECT_EQ(p->IsBound(), 1) << c.name;
        EXPECT_EQ(p->IsNull(), 0) << c.name;
        delete p;
    }
}

// A refused setter must throw and leave the parameter as constructed: unbound, with an undefined
// value. The rows cover three refusals: a type that does not fit (QP010), a RAW value of no bytes
// (QP011) and a real out of range (22008).
TEST(SqlParameter, RefusedValuesChangeNothing) {
    struct Case {
        const char *name;
        int type;
        std::function<void(SQLParameter &)> set;
        const char *sqlState;
        int native;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The type is checked before the length: an empty raw value gives QP011 on a RAW parameter but
    // QP010 on a STRING one. In the range rows, 3e9 exceeds the 32-bit maximum 2147483647 and 1e19
    // the 64-bit maximum of about 9.2e18. NaN needs its own row because every ordered comparison
    // with it is false.
    const Case cases[] = {
        {"real to int", ZSQL_INTEGER, [](auto &p) { p.SetReal(1.0); }, "QP010", 312},
        {"int to string", ZSQL_STRING, [](auto &p) { p.SetInteger(1); }, "QP010", 312},
        {"int to raw", ZSQL_RAW, [](auto &p) { p.SetInteger(1); }, "QP010", 312},
        {"string to ml", ZSQL_ML_STRING, [](auto &p) { p.SetString("a", 1); }, "QP010", 312},
        {"string to int", ZSQL_INTEGER, [](auto &p) { p.SetString("1", 1); }, "QP010", 312},
        {"zero raw", ZSQL_RAW, [](auto &p) { p.SetRaw("", 0); }, "QP011", 316},
        {"zero raw to string", ZSQL_STRING, [](auto &p) { p.SetRaw("", 0); }, "QP010", 312},
        {"date to timestamp", ZSQL_TIMESTAMP, [](auto &p) { p.SetDate(1); }, "QP010", 312},
        {"timestamp to date", ZSQL_DATE, [](auto &p) { p.SetTimestamp(1); }, "QP010", 312},
        {"days to seconds", ZSQL_INTERVAL_SECONDS, [](auto &p) { p.SetIntervalDays(1); }, "QP010",
         312},
        {"seconds to days", ZSQL_INTERVAL_DAYS, [](auto &p) { p.SetIntervalSeconds(1); }, "QP010",
         312},
        {"untyped", ZSQL_UNDEFINED, [](auto &p) { p.SetInteger(1); }, "QP010", 312},
        // A real that no date or interval can hold is refused instead of converted blindly.
        {"huge real to date", ZSQL_DATE, [](auto &p) { p.SetReal(3e9); }, "22008", 205},
        {"nan to seconds", ZSQL_INTERVAL_SECONDS, [nan](auto &p) { p.SetReal(nan); }, "22008", 205},
        {"huge real to timestamp", ZSQL_TIMESTAMP, [](auto &p) { p.SetReal(1e19); }, "22008", 205},
    };
    for (const Case &c : cases) {
        SQLParameter *p = Typed(c.type);
        try {
            c.set(*p);
            // Reached when the setter returns without throwing. The failure is recorded without
            // leaving the loop, so the state checks and the delete below still run.
            ADD_FAILURE() << c.name;
        } catch (const SQLException &e) {
            EXPECT_STREQ(e.SqlState(), c.sqlState) << c.name;
            EXPECT_EQ(e.NativeError(), c.native) << c.name;
        }
        EXPECT_EQ(p->IsBound(), 0) << c.name;
        EXPECT_EQ(p->GetValue().GetType(), ZSQL_UNDEFINED) << c.name;
        delete p;
    }
}

TEST(SqlParameter, StringAndRawSetTheStringLength) {
    SQLParameter s(ZSQL_STRING), r(ZSQL_RAW);
    s.SetString("abc", 3);
    EXPECT_EQ(s.GetStringLength(), 3);
    EXPECT_STREQ(s.GetValue().GetString(), "abc");
    r.SetRaw("\x01\x02", 2);
    EXPECT_EQ(r.GetStringLength(), 2);
    EXPECT_EQ(r.GetValue().GetLength(), 2);
    // Setting NULL takes back the binding made by SetString above.
    s.SetNull();
    EXPECT_EQ(s.IsBound(), 0);
    EXPECT_EQ(s.IsNull(), 1);
}

TEST(SqlParameter, SetValueChecksTypeAndCountAndCopiesWithoutCast) {
    struct Case {
        const char *name;
        int type;
        int count;
        Fill value;
        // Whether SetValue returned without SQLExInvalidParameterType. This is not the same as
        // being bound: an accepted NULL ends with bound 0.
        bool accepted;
        int bound;
        int storedType;
        int stringLength;
    };
    // A NULL skips the checks: a NULL integer passes on a DATE parameter, and an array of two
    // whose first element is NULL passes for count 3, which the same array without the NULL does
    // not. The string length of an array of strings is 4 here, the length of its first and longest
    // element.
    const Case cases[] = {
        {"same type", ZSQL_DATE, 1, Date(5), true, 1, ZSQL_DATE, 0},
        {"int for real stays int", ZSQL_REAL, 1, Int(3), true, 1, ZSQL_INTEGER, 0},
        {"string for ml stays string", ZSQL_ML_STRING, 1, Str("ab"), true, 1, ZSQL_STRING, 2},
        {"raw length", ZSQL_RAW, 1, Raw("xyz"), true, 1, ZSQL_RAW, 3},
        {"null int on date: no check", ZSQL_DATE, 1, Null(Int(1)), true, 0, ZSQL_UNDEFINED, 0},
        {"array of the count", ZSQL_INTEGER, 2, Arr({Int(1), Int(2)}), true, 1, ZSQL_ARRAY, 0},
        {"array with null probe", ZSQL_INTEGER, 3, Arr({Null(Int(0)), Int(2)}), true, 0, ZSQL_ARRAY,
         0},
        {"array of strings", ZSQL_STRING, 2, Arr({Str("abcd"), Str("x")}), true, 1, ZSQL_ARRAY, 4},
        {"wrong type", ZSQL_DATE, 1, Int(1), false, 0, ZSQL_UNDEFINED, 0},
        {"real for int", ZSQL_INTEGER, 1, Real(1.0), false, 0, ZSQL_UNDEFINED, 0},
        {"array of 2 for count 3", ZSQL_INTEGER, 3, Arr({Int(1), Int(2)}), false, 0, ZSQL_UNDEFINED,
         0},
        {"scalar for array", ZSQL_INTEGER, 2, Int(1), false, 0, ZSQL_UNDEFINED, 0},
        {"array of none", ZSQL_INTEGER, 1, Arr({}), false, 0, ZSQL_UNDEFINED, 0},
    };
    for (const Case &c : cases) {
        SQLParameter p(c.type);
        // Even with loose typing off, SetValue keeps an integer given to a REAL parameter as an
        // INTEGER, whereas SetInteger would convert it.
        p.SetLooseNumericType(0);
        p.SetCount(c.count);
        SQLValueStore v;
        c.value(v);
        bool accepted = true;
        try {
            p.SetValue(v);
        } catch (const SQLExInvalidParameterType &) {
            accepted = false;
        }
        EXPECT_EQ(accepted, c.accepted) << c.name;
        EXPECT_EQ(p.IsBound(), c.bound) << c.name;
        EXPECT_EQ(p.GetValue().GetType(), c.storedType) << c.name;
        EXPECT_EQ(p.GetStringLength(), c.stringLength) << c.name;
        // An accepted NULL scalar leaves the value NULL; an array is never NULL itself.
        EXPECT_EQ(p.IsNull(), c.accepted && !c.bound && c.storedType != ZSQL_ARRAY ? 1 : 0)
            << c.name;
        // A refused value leaves the store undefined and an accepted NULL scalar leaves it without
        // the source's value, so only a bound value can be compared with its source.
        if (c.accepted && c.bound) {
            EXPECT_EQ(SQLValueStore::IsSame(p.GetValue(), v), 1) << c.name;
        }
    }
}

// The flag acts when the value is set. The first SetInteger runs with the default loose flag and
// leaves an INTEGER, which GetReal converts on reading; the second runs with the flag at 0 and
// stores 4 as a REAL.
TEST(SqlParameter, GetRealWidensIntegers) {
    SQLParameter p(ZSQL_REAL);
    p.SetInteger(4);
    EXPECT_EQ(p.GetReal(), 4.0);
    p.SetLooseNumericType(0);
    p.SetInteger(4);
    EXPECT_EQ(p.GetReal(), 4.0);
    EXPECT_EQ(p.GetValue().GetType(), ZSQL_REAL);
}

TEST(SqlParameter, TraceForm) {
    SQLParameter s(ZSQL_STRING), d(ZSQL_DATE);
    s.SetString("ab", 2);
    d.SetDate(1);
    TraceCapture capture;
    s.Print();
    d.Print();
    // Print ends without a separator, so the two forms run together. The length part appears for
    // the string parameter but not for the date, and the ids are inserted at run time because they
    // depend on how many parameters were created before.
    EXPECT_EQ(capture.Text(), "Parameter(id=" + std::to_string(s.GetId()) +
                                  ",Str(2):'ab',ZSQL_STRING,strLength=2)Parameter(id=" +
                                  std::to_string(d.GetId()) + ",Date:1<0001/01/01>,ZSQL_DATE)");
}

TEST(SqlSetSize, ConstantOrTheParametersCurrentValue) {
    SQLSetSize constant(25);
    EXPECT_EQ(constant.GetKind(), SQLSetSize::kConstant);
    EXPECT_EQ(constant.GetSize(), 25);

    SQLParameter p(ZSQL_INTEGER);
    // The size object reads the parameter at each GetSize call instead of keeping a number, so p
    // must outlive it. The same object therefore gives 0, 40, -2 and 0 again as p changes.
    SQLSetSize fromParameter(&p);
    EXPECT_EQ(fromParameter.GetKind(), SQLSetSize::kParameter);
    EXPECT_EQ(fromParameter.GetSize(), 0);  // nothing bound yet
    p.SetInteger(40);
    EXPECT_EQ(fromParameter.GetSize(), 40);
    p.SetInteger(-2);
    // A negative value is passed on as it is, not raised to 0, so a user of the limit must handle
    // it.
    EXPECT_EQ(fromParameter.GetSize(), -2);
    p.SetNull();
    EXPECT_EQ(fromParameter.GetSize(), 0);
}

}  // namespace
