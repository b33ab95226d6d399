// Small services shared by the whole SQL engine: SQL names of enumerations, decimal and
// hexadecimal texts, and the fatal stop for internal states that cannot occur.
//
// The text conversions return static buffers that the next call of the same conversion
// overwrites; callers copy the text at once (usually into a String).
#pragma once

#include <cstdint>

// Stops the process at an internal error, with the caller's file and line.
#define SQL_INTERNAL_ERROR(...) SQLUtil::InternalError(__FILE__, __LINE__, __VA_ARGS__)

class SQLUtil {
  public:
    // The fatal stop for broken internal invariants (never for user errors): formats the message
    // (at most 1023 bytes), logs it under the keyword "SQL", writes
    // "SQL processor stopped in file %s, line %d.\nInternal error:\n%s\n" to the standard error
    // stream and ends the process abnormally: first with a memory-access fault, so that the
    // process's crash handling records a report, then with abort(). Never returns.
    [[noreturn]] static void InternalError(const char *file, int line, const char *format, ...)
        __attribute__((format(printf, 3, 4)));

    // 1 "INTEGER", 2 "STRING", 4 "REAL", 8 "DATE", 16 "TIMESTAMP", 32 "INTERVAL DAYS",
    // 64 "INTERVAL SECONDS", 256 "RAW", 512 "ML STRING"; any other code is a fatal stop.
    static const char *TypeName(int type);
    // 0 "INNER JOIN", 1 "LEFT OUTER JOIN", 2 "RIGHT OUTER JOIN", 3 "FULL OUTER JOIN"; else fatal.
    static const char *JoinTypeName(int joinType);
    // 0 "LEADING", 1 "TRAILING", 2 "BOTH"; else fatal.
    static const char *TrimSpecName(int trimSpec);
    // 0 "YEAR" .. 5 "SECOND"; else "<?>".
    static const char *DateTimeFieldName(int field);
    // 1 "FALSE", 2 "TRUE", 4 "UNKNOWN"; else "<?>".
    static const char *TruthValueName(int truthValue);

    // Decimal text, "-" before negative values, "0" for zero.
    static const char *IntToText(int value);
    static const char *Int64ToText(int64_t value);
    // The address's eight bytes in memory order, each as two lower-case hexadecimal digits.
    static const char *PointerToHex(const void *address);
    // Upper-case hexadecimal text of the first `count` bytes (at most 5000 are converted;
    // a negative count or null bytes give "").
    static const char *RawToHex(int count, const void *bytes);
    // Converts `digits` hexadecimal digits (either case) into bytes: each pair becomes a byte, an
    // odd last digit the high half of a last byte whose low half is 0. Returns 0 and writes
    // nothing when one of the characters is not a hexadecimal digit (or the text is null or the
    // count negative); else 1. `out` needs (digits + 1) / 2 bytes.
    static int HexToRaw(const char *text, int digits, unsigned char *out);

    static constexpr int kMaxRawHexBytes = 5000;
};
