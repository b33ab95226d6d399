// The typed value cell of the SQL engine.
//
// Constants, parameter values, fetched column values, expression results and the values of sort
// and group buffers are all value stores. A store holds a type code, a NULL flag and the value in
// the representation of its type, and owns the memory of its text, raw bytes or array elements.
// The type codes are single bits (sets of types are masks of them) and travel unchanged on the
// wire to the database drivers.
//
// Representation by type:
//   INTEGER, DATE, INTERVAL DAYS  32-bit signed integer (a DATE is a day number, 1 = 1 Jan 1)
//   REAL                          64-bit double
//   TIMESTAMP, INTERVAL SECONDS   64-bit signed integer (a TIMESTAMP is UTC seconds)
//   STRING                        text in the internal multibyte form: length, capacity, buffer
//                                 of the text and one NUL
//   ML STRING                     one language's text of a multi-language value: buffer bytes 0-2
//                                 the language code, byte 3 a NUL, then the text and a NUL
//   RAW                           length, capacity, buffer of the bytes (no terminator)
//   ARRAY                         count, capacity, block of element stores
//
// STRING and ML STRING share their buffer: a change between the two keeps it (SetType moves the
// text into the other layout, growing the buffer only when the language code does not fit); any
// other change of type releases what the new type does not use. Capacities only grow, so refilling
// a store with values of similar size does not allocate.
//
// NULL: a store other than an ARRAY is NULL when its flag is 1. An ARRAY is never NULL itself (its
// elements are), whatever its flag says.
//
// A multi-language value is an ARRAY with one ML STRING per configured data language, in the order
// of the data languages. The language code "und" marks text that was given no language.
//
// Failures: allocation failure raises std::bad_alloc through the engine's out-of-memory handling
// (a setter that fails while replacing a buffer leaves the store of its new type with no buffer
// and length 0). Lengths that cannot be represented count as exhaustion. States that valid,
// type-checked statements never reach (an unexpected type, operator or cast) are fatal internal
// errors.
#pragma once

#include <cstdint>

enum SQLValueType {
    ZSQL_UNDEFINED = 0,
    ZSQL_INTEGER = 1,
    ZSQL_STRING = 2,
    ZSQL_REAL = 4,
    ZSQL_DATE = 8,
    ZSQL_TIMESTAMP = 16,
    ZSQL_INTERVAL_DAYS = 32,
    ZSQL_INTERVAL_SECONDS = 64,
    ZSQL_ARRAY = 128,
    ZSQL_RAW = 256,
    ZSQL_ML_STRING = 512
};

// Comparison operator codes (a compared with b).
enum SQLCompOper {
    SQL_COMP_EQ = 0,
    SQL_COMP_NE = 1,
    SQL_COMP_LT = 2,
    SQL_COMP_GT = 3,
    SQL_COMP_LE = 4,
    SQL_COMP_GE = 5
};

// Three-valued truth values.
enum SQLTruthValue { SQL_FALSE = 1, SQL_TRUE = 2, SQL_UNKNOWN = 4 };

class SQLValueStore {
  public:
    // Type UNDEFINED, not NULL, no storage.
    SQLValueStore();
    // Releases the buffer, or destroys the elements and their block.
    virtual ~SQLValueStore();
    // Stores are copied with Copy or CopyAndCast, never implicitly.
    SQLValueStore(const SQLValueStore &) = delete;
    SQLValueStore &operator=(const SQLValueStore &) = delete;

    // Changes the type, releasing the storage the new type does not use; storage the new type
    // takes up newly starts empty (length, capacity, count 0). Nothing when the type is unchanged.
    // The NULL flag and a value of the other types are left as they are.
    // Between STRING and ML STRING the text stays and the buffer is rebuilt in the layout of the
    // new type: to ML STRING the text moves behind the code "und" (a buffer smaller than
    // length + 5 is replaced by one of exactly length + 5 bytes; on exhaustion the store is left a
    // STRING as it was); to STRING the code is dropped and the text moves to the front.
    void SetType(int type);

    // Setters: the store becomes of the named type and not NULL.
    void SetInteger(int32_t value);
    void SetReal(double value);
    void SetDate(int32_t dayNumber);
    void SetTimestamp(int64_t seconds);
    void SetIntervalDays(int32_t days);
    void SetIntervalSeconds(int64_t seconds);
    // Setters that take bytes accept bytes out of the store's own storage (its buffer, or the
    // storage of its elements): such bytes are copied aside before the store changes.
    //
    // STRING of `length` bytes of `text` (null bytes only with length 0). A buffer whose capacity
    // is not above the length is replaced by one of exactly length + 1 bytes.
    void SetString(int length, const char *text);
    // STRING of `length` copies of `fill`.
    void SetStringFill(int length, char fill);
    // ML STRING of the 3-byte language code and `length` bytes of `text`. A buffer smaller than
    // length + 5 is replaced by one of exactly length + 5 bytes.
    void SetMLString(const char *language, const char *text, int length);
    // ML STRING with the code "und" and `length` copies of `fill`.
    void SetMLStringFill(char fill, int length);
    // RAW of `length` bytes. A buffer smaller than the length is replaced by one of exactly that
    // size.
    void SetRaw(int length, const void *bytes);
    // RAW of `length` zero bytes.
    void SetRawZeros(int length);
    // ARRAY of `count` elements. When the block is too small it is replaced by one of exactly
    // `count` new stores (UNDEFINED, not NULL); otherwise the block and the old contents of its
    // elements stay. The NULL flag is left as it is.
    void SetArray(int count);
    // NULL flag = 1; type and storage unchanged.
    void SetNull() { null_ = 1; }

    // Modifiers of the current value; each needs the store to have the named type already (a
    // fatal internal error otherwise).
    // STRING: appends `count` blanks.
    void PadString(int count);
    // STRING or ML STRING: appends `count` bytes to the text.
    void AppendBytes(const char *bytes, int count);
    // STRING: removes the blanks at the end of the text.
    void TrimTrailingBlanks();
    // ML STRING: appends `count` blanks to the text.
    void PadMLString(int count);
    // RAW: appends `count` zero bytes.
    void PadRaw(int count);
    // STRING: the text in upper or lower case, in place.
    void ToUpper();
    void ToLower();

    // Queries.
    // 0 for an ARRAY, else the NULL flag.
    int IsNull() const { return type_ == ZSQL_ARRAY ? 0 : null_; }
    int IsArray() const { return type_ == ZSQL_ARRAY; }
    // The flag as stored (also for an ARRAY).
    int NullFlag() const { return null_; }
    int GetType() const { return type_; }
    int GetInteger() const { return value_.i; }
    int GetDate() const { return value_.i; }
    int GetIntervalDays() const { return value_.i; }
    double GetReal() const { return value_.r; }
    int64_t GetTimestamp() const { return value_.l; }
    int64_t GetIntervalSeconds() const { return value_.l; }
    // STRING, ML STRING or RAW: bytes of the text or value (the language code not counted).
    int GetLength() const { return value_.s.length; }
    // STRING, ML STRING or RAW: bytes allocated.
    int GetCapacity() const { return value_.s.capacity; }
    // STRING: the NUL-terminated text; ML STRING: its text; "" while there is no buffer.
    const char *GetString() const;
    // ML STRING: the 3-character language code, NUL-terminated; "und" while there is no buffer.
    const char *GetLanguage() const;
    // RAW: the bytes (null while there is no buffer).
    const unsigned char *GetRaw() const {
        return reinterpret_cast<unsigned char *>(value_.s.buffer);
    }
    // ARRAY: elements in use and allocated, and element i (0 <= i < count; not checked).
    int GetCount() const { return value_.a.count; }
    int GetArrayCapacity() const { return value_.a.capacity; }
    SQLValueStore &GetElement(int i) { return value_.a.elements[i]; }
    const SQLValueStore &GetElement(int i) const { return value_.a.elements[i]; }
    // STRING: 1 when every byte of the text is in 32..127 (also for an empty text).
    int IsPrintableAscii() const;
    // 1 when the value counts as empty: NULL; zero numbers; texts of only blanks (the language
    // code of an ML STRING does not count); RAW of only zero bytes; an ARRAY with at least one
    // empty element (an ARRAY of count 0 is not empty).
    int IsEmpty() const;

    // The store takes the source's value and type; a NULL source (not an ARRAY) only sets the
    // NULL flag and leaves type and storage. The source may be the store itself, one of its
    // elements (at any depth) or an array that holds the store: the store then takes the value
    // the source had before the copy.
    void Copy(const SQLValueStore &source);
    // Copy converted to `type`: the same type copies; INTEGER to REAL; STRING to ML STRING gives
    // an ARRAY of one "und" element per configured data language; an ARRAY casts element by
    // element. Any other pair is a fatal internal error naming both types. The source may lie
    // inside the store or hold it, as for Copy.
    void CopyAndCast(const SQLValueStore &source, int type);

    // The common type for comparing a and b: equal types give that type, INTEGER with REAL gives
    // REAL; any other pair is a fatal internal error.
    static int PromoteTypes(int a, int b);
    // The three-valued truth of a `op` b (SQLCompOper codes, SQLTruthValue result). NULL gives
    // UNKNOWN. Arrays are compared element by element for equality whatever op asks, negated for
    // op 1: the walk covers a's elements, so an a that is a prefix of b is equal to it, and an a
    // longer than b is unequal (b is not read past its end). STRING equality ignores trailing
    // blanks and compares bytes; STRING ordering (and op 1) uses the text collation with blank
    // padding.
    static int Compare(const SQLValueStore &a, const SQLValueStore &b, int op);
    // Identity for grouping (1 or 0): NULL equals NULL; arrays element by element (arrays of
    // different counts differ); ML STRINGs by language code and text; others as Compare by op 0.
    static int IsSame(const SQLValueStore &a, const SQLValueStore &b);
    // A hash of the value for looking up values that Compare calls equal (op 0): two values of
    // which Compare(a, b, 0) is TRUE have the same hash (INTEGER and REAL hash by their numeric
    // value, a STRING without its trailing blanks). 0 with *hashable 0 for the values Compare
    // never calls equal by a hash's rules: NULL, ARRAY and ML STRING; otherwise *hashable 1.
    static uint64_t HashForEquality(const SQLValueStore &v, int *hashable);

    // Native text of `length` bytes into a non-NULL STRING. When the converted text is longer than
    // `maximum` (a negative maximum means none), the bytes beyond it must be blanks and are cut.
    // Returns the length. Raises SQLException "22001" (native 205) "Conversion to TSS failed"
    // with "; Replacement character used", "; Buffer overflow" or "; Illegal sequence" added.
    int SetFromNative(const char *text, int length, int maximum);
    // UTF-16 text of `length` bytes into a non-NULL STRING, as SetFromNative without a maximum.
    // Both accept text out of the store's own storage.
    int SetFromUtf16(const char *text, int length);

    // Writes the trace form to the trace stream when its flags are not 0; no line end.
    void Print() const;

  private:
    friend void ConcatValueStores(const SQLValueStore &, const SQLValueStore &, SQLValueStore &);

    // Text storage of STRING, ML STRING and RAW; the element block of an ARRAY.
    struct Bytes {
        int32_t length;
        int32_t capacity;
        char *buffer;
    };
    struct Elements {
        int32_t count;
        int32_t capacity;
        SQLValueStore *elements;
    };

    // The type step of the setters: as SetType, except that a change between STRING and ML
    // STRING keeps the buffer as it is (the setter rewrites it whole).
    void ChangeType(int type);
    // SetType from STRING to ML STRING and back: the text moved into the new layout.
    void StringToMLLayout();
    void MLToStringLayout();
    // 1 when `p` points into storage this store owns: its text or RAW buffer, its element block,
    // or (at any depth) the storage of the elements in the block, unused ones included.
    bool Owns(const void *p) const;
    // 1 when one of the two stores lies in the other's storage.
    bool Overlaps(const SQLValueStore &other) const { return Owns(&other) || other.Owns(this); }
    // The buffer replaced by one of exactly `size` bytes (content not kept).
    void ReplaceBuffer(int64_t size);
    // The buffer grown to exactly `size` bytes, keeping its first `keep` bytes.
    void GrowBuffer(int64_t size, int keep);
    void ReleaseBuffer();
    void ReleaseElements();
    // Shared work of SetString and SetStringFill: a STRING buffer for `length` bytes.
    char *PrepareString(int length);
    char *PrepareMLString(const char *language, int length);
    char *PrepareRaw(int length);
    // Fatal internal error unless the store has the type.
    void RequireType(int type, const char *operation) const;

    int32_t null_;
    int32_t type_;
    union {
        int32_t i;
        double r;
        int64_t l;
        Bytes s;
        Elements a;
    } value_;
};

// Comparison shortcuts: the three-valued result of SQLValueStore::Compare by the operator.
inline int operator==(const SQLValueStore &a, const SQLValueStore &b) {
    return SQLValueStore::Compare(a, b, SQL_COMP_EQ);
}
inline int operator!=(const SQLValueStore &a, const SQLValueStore &b) {
    return SQLValueStore::Compare(a, b, SQL_COMP_NE);
}
inline int operator<(const SQLValueStore &a, const SQLValueStore &b) {
    return SQLValueStore::Compare(a, b, SQL_COMP_LT);
}
inline int operator>(const SQLValueStore &a, const SQLValueStore &b) {
    return SQLValueStore::Compare(a, b, SQL_COMP_GT);
}
inline int operator<=(const SQLValueStore &a, const SQLValueStore &b) {
    return SQLValueStore::Compare(a, b, SQL_COMP_LE);
}
inline int operator>=(const SQLValueStore &a, const SQLValueStore &b) {
    return SQLValueStore::Compare(a, b, SQL_COMP_GE);
}

// result = first followed by second: two STRINGs (the second may be an ML STRING, whose text is
// taken) give a STRING, two RAWs a RAW. A NULL operand (not an ARRAY) only sets the result's NULL
// flag. The result may be one of the operands, or an array that holds one. Other types are a
// fatal internal error.
void ConcatValueStores(const SQLValueStore &first, const SQLValueStore &second,
                       SQLValueStore &result);

// result = a + b by the operand types: INTEGER + INTEGER (32-bit, wrapping), INTEGER or REAL with
// REAL or INTEGER (REAL), DATE + a whole number of days, TIMESTAMP + a whole number of seconds,
// INTERVAL DAYS + DATE or INTERVAL DAYS, INTERVAL SECONDS + TIMESTAMP or INTERVAL SECONDS (64-bit,
// wrapping). A NULL operand (not an ARRAY) only sets the result's NULL flag. The result may be a.
// Other types are a fatal internal error "Unexpected type %d".
void AddValueStores(const SQLValueStore &a, const SQLValueStore &b, SQLValueStore &result);
