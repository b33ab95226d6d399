// Diagnostic records of a statement's last method call.
//
// A statement clears its list when a method starts and adds one record per error the method
// meets; the caller then asks for the first record. The list never needs memory to report that
// memory ran out: when a record cannot be made, a spare record held inside the list takes the
// failing record's codes (with an empty message) and is reported from then on until the list is
// cleared.
#pragma once

#include <cstdint>

#include "db/lib/sql/Common/String.h"
#include "db/lib/sql/include/List.h"

// One diagnostic record: the five-character SQLSTATE, the native error, the message (possibly
// empty) and a line number (the position of a syntax error, else 0).
struct SQLDiagRec {
    // Copies of all four. The SQLSTATE is cut to five characters; null counts as "".
    // std::bad_alloc when the message cannot be copied.
    SQLDiagRec(const char *sqlState, int nativeError, const String &messageText, int lineNumber);
    SQLDiagRec(const char *sqlState, int nativeError, const char *messageText, int lineNumber);

    // Replaces the codes and the line number; the message is left as it is (allocates nothing).
    void SetCodes(const char *sqlState, int nativeError, int lineNumber);

    char sqlState[6];  // NUL-terminated
    int32_t nativeError;
    String messageText;
    int32_t lineNumber;
};

// The records of one statement, in the order they were added; the list owns them.
class pSQLDiagRecList : public List<SQLDiagRec *> {
  public:
    // Size of the message buffer that GetFirst fills (the text is cut to one byte less).
    static constexpr int kMessageBufferSize = 1024;

    // Empty; the spare record has an empty message; no overflow.
    pSQLDiagRecList();
    pSQLDiagRecList(const pSQLDiagRecList &) = delete;
    pSQLDiagRecList &operator=(const pSQLDiagRecList &) = delete;
    // Frees every record.
    ~pSQLDiagRecList() override;

    // Appends a record holding copies of the arguments. Never throws: when the record cannot be
    // made (std::bad_alloc while allocating or copying), whatever was made is freed, the spare
    // record takes the SQLSTATE, native error and line number, and the list is marked overflowed.
    // While it is marked, every further Add is ignored, so the spare keeps the first failure.
    void Add(const char *sqlState, int nativeError, const String &messageText,
             int lineNumber) noexcept;
    // The same for a NUL-terminated message (null counts as ""); the message String is made
    // inside the protected region, so a message that cannot be copied overflows as above.
    void Add(const char *sqlState, int nativeError, const char *messageText,
             int lineNumber) noexcept;

    // Reports the first record: the spare when the list overflowed, else the first one added.
    // Writes to every output given (each may be null): the line number, the SQLSTATE (6 bytes),
    // the message length as a 16-bit value, the native error, and the message cut to 1023 bytes
    // and NUL-terminated (kMessageBufferSize bytes). Returns 0; with no record it writes "00000",
    // an empty message and zeros and returns 100. Allocates nothing and never throws; moves the
    // list's cursor.
    int GetFirst(int *lineNumber, char *sqlState, int16_t *textLength, int *nativeError,
                 char *messageText);

    // Frees every record and clears the overflow mark (the spare keeps its contents).
    void Clear();

    // 1 after an Add that found no memory, until Clear.
    int Overflowed() const { return overflow_; }

  private:
    void Overflow(const char *sqlState, int nativeError, int lineNumber);

    SQLDiagRec spare_;
    int32_t overflow_;
};
