/*
 * Gives names to the engine's numeric codes, converts numbers and bytes to and from text, and
 * stops the process when an internal invariant is broken. Unknown type, join and trim codes lead
 * to that fatal stop, while unknown date-time fields and truth values give a placeholder text.
 * Each conversion to text has its own static buffer, so an IntToText result survives a call of
 * Int64ToText although both use the same digit loop.
 */
#include "db/lib/sql/Common/SQLUtil.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/al_hex_bytes.h"
#include "platform/al_hexcrypt.h"
#include "platform/al_log.h"

// The message is formatted once into a stack buffer, because both the log and the standard error
// stream need it and an argument list can be walked only once.
void SQLUtil::InternalError(const char *file, int line, const char *format, ...) {
    char message[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    if (file == nullptr) file = "";

    log_message_start("SQL", 0, file, line);
    log_message_text("%s\n", "SQL processor stopped. Internal error:");
    log_message_text("%s\n", message);
    log_message_end();

    std::fprintf(stderr, "SQL processor stopped in file %s, line %d.\nInternal error:\n%s\n", file,
                 line, message);
    // The flush must come before the signal: a process that ends by a signal or abort need not
    // write out buffered output.
    std::fflush(stderr);

    // A memory-access fault lets the crash handling of the process write its report; should the
    // signal be ignored or handled and return, abort.
    std::raise(SIGSEGV);
    std::abort();
}

const char *SQLUtil::TypeName(int type) {
    switch (type) {
        case 1:
            return "INTEGER";
        case 2:
            return "STRING";
        case 4:
            return "REAL";
        case 8:
            return "DATE";
        case 16:
            return "TIMESTAMP";
        case 32:
            return "INTERVAL DAYS";
        case 64:
            return "INTERVAL SECONDS";
        case 256:
            return "RAW";
        case 512:
            return "ML STRING";
        default:
            // Codes 0 and 128, which SQLTraceStream::ValueTypeName does name, end here too. No
            // return is needed after the switch because InternalError never returns.
            SQL_INTERNAL_ERROR("Unexpected type %d", type);
    }
}

const char *SQLUtil::JoinTypeName(int joinType) {
    switch (joinType) {
        case 0:
            return "INNER JOIN";
        case 1:
            return "LEFT OUTER JOIN";
        case 2:
            return "RIGHT OUTER JOIN";
        case 3:
            return "FULL OUTER JOIN";
        default:
            SQL_INTERNAL_ERROR("Unexpected JoinType %d", joinType);
    }
}

const char *SQLUtil::TrimSpecName(int trimSpec) {
    switch (trimSpec) {
        case 0:
            return "LEADING";
        case 1:
            return "TRAILING";
        case 2:
            return "BOTH";
        default:
            SQL_INTERNAL_ERROR("Unknown trim spec %d", trimSpec);
    }
}

const char *SQLUtil::DateTimeFieldName(int field) {
    static const char *const kNames[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
    return field >= 0 && field < 6 ? kNames[field] : "<?>";
}

const char *SQLUtil::TruthValueName(int truthValue) {
    switch (truthValue) {
        case 1:
            return "FALSE";
        case 2:
            return "TRUE";
        case 4:
            return "UNKNOWN";
        default:
            return "<?>";
    }
}

namespace {

// Digits from the least significant end on the magnitude (taken unsigned, so the most negative
// value has a magnitude too), then the sign.
const char *DecimalText(int64_t value, char *buffer, size_t size) {
    // The text is built backwards from the buffer's end, so the result usually points inside the
    // buffer. For -42 in 16 bytes the NUL goes to index 15, then 2, 4 and the sign to 14, 13 and
    // 12, and the result points to index 12.
    char *p = buffer + size - 1;
    *p = 0;
    uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // The test comes after the first digit so that zero still yields "0".
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--p = '-';
    return p;
}

}  // namespace

const char *SQLUtil::IntToText(int value) {
    // The longest value, -2147483648, needs 11 characters and the NUL.
    static char buffer[16];
    return DecimalText(value, buffer, sizeof buffer);
}

const char *SQLUtil::Int64ToText(int64_t value) {
    // The longest value, -9223372036854775808, needs 20 characters and the NUL.
    static char buffer[24];
    return DecimalText(value, buffer, sizeof buffer);
}

const char *SQLUtil::PointerToHex(const void *address) {
    static const char kDigits[] = "0123456789abcdef";
    static char buffer[2 * sizeof(void *) + 1];
    unsigned char bytes[sizeof(void *)];
    // Copying the bytes keeps their memory order, so on a little-endian machine address 0x1234
    // starts with "3412", unlike the text of SQLTraceStream::WritePointer.
    std::memcpy(bytes, &address, sizeof bytes);
    for (size_t i = 0; i < sizeof bytes; ++i) {
        buffer[2 * i] = kDigits[bytes[i] >> 4];
        buffer[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    buffer[2 * sizeof bytes] = 0;
    return buffer;
}

const char *SQLUtil::RawToHex(int count, const void *bytes) {
    static char buffer[2 * kMaxRawHexBytes + 1];
    if (bytes == nullptr || count < 0) count = 0;
    // The buffer holds two digits for each of 5000 bytes plus the NUL, so the count must be cut
    // before converting; the caller gets no sign that a longer value was shortened.
    if (count > kMaxRawHexBytes) count = kMaxRawHexBytes;
    *bytes_to_hex(buffer, count, static_cast<const unsigned char *>(bytes)) = '\0';
    return buffer;
}

// For example, "A1F" with 3 digits gives the bytes A1 F0, while "A1" with 4 digits fails at the
// NUL at index 2 and returns 0.
int SQLUtil::HexToRaw(const char *text, int digits, unsigned char *out) {
    if (text == nullptr || digits < 0) return 0;
    // Check every digit first (stopping at the first bad one, so a text shorter than the count
    // is never read past its NUL), then convert.
    for (int i = 0; i < digits; ++i)
        if (hex_digit_value(text[i]) < 0) return 0;
    return hex_to_bytes(text, out, digits);
}
