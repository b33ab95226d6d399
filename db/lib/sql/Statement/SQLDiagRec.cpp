#include "db/lib/sql/Statement/SQLDiagRec.h"

#include <cstring>
#include <new>

namespace {

// The first five characters of `from` (null counts as ""), NUL-terminated in six bytes.
void CopySqlState(char *to, const char *from) {
    int n = 0;
    if (from != nullptr)
        for (; n < 5 && from[n] != 0; ++n) to[n] = from[n];
    for (; n < 6; ++n) to[n] = 0;
}

}  // namespace

SQLDiagRec::SQLDiagRec(const char *state, int native, const String &message, int line)
    : nativeError(native), messageText(message), lineNumber(line) {
    CopySqlState(sqlState, state);
}

SQLDiagRec::SQLDiagRec(const char *state, int native, const char *message, int line)
    : nativeError(native), messageText(message), lineNumber(line) {
    CopySqlState(sqlState, state);
}

void SQLDiagRec::SetCodes(const char *state, int native, int line) {
    CopySqlState(sqlState, state);
    nativeError = native;
    lineNumber = line;
}

pSQLDiagRecList::pSQLDiagRecList() : spare_("", 0, "", 0), overflow_(0) {}

pSQLDiagRecList::~pSQLDiagRecList() {
    Clear();
}

void pSQLDiagRecList::Add(const char *sqlState, int nativeError, const String &messageText,
                          int lineNumber) noexcept {
    if (overflow_) return;
    SQLDiagRec *record = nullptr;
    try {
        record = new SQLDiagRec(sqlState, nativeError, messageText, lineNumber);
        Append(record);
    } catch (const std::bad_alloc &) {
        delete record;
        Overflow(sqlState, nativeError, lineNumber);
    }
}

void pSQLDiagRecList::Add(const char *sqlState, int nativeError, const char *messageText,
                          int lineNumber) noexcept {
    if (overflow_) return;
    SQLDiagRec *record = nullptr;
    try {
        record = new SQLDiagRec(sqlState, nativeError, messageText, lineNumber);
        Append(record);
    } catch (const std::bad_alloc &) {
        delete record;
        Overflow(sqlState, nativeError, lineNumber);
    }
}

void pSQLDiagRecList::Overflow(const char *sqlState, int nativeError, int lineNumber) {
    spare_.SetCodes(sqlState, nativeError, lineNumber);
    overflow_ = 1;
}

int pSQLDiagRecList::GetFirst(int *lineNumber, char *sqlState, int16_t *textLength,
                              int *nativeError, char *messageText) {
    const SQLDiagRec *record = nullptr;
    if (overflow_)
        record = &spare_;
    else if (First())
        record = *Current();

    if (record == nullptr) {
        if (sqlState != nullptr) std::memcpy(sqlState, "00000", 6);
        if (messageText != nullptr) messageText[0] = 0;
        if (textLength != nullptr) *textLength = 0;
        if (nativeError != nullptr) *nativeError = 0;
        if (lineNumber != nullptr) *lineNumber = 0;
        return 100;
    }
    if (sqlState != nullptr) std::memcpy(sqlState, record->sqlState, 6);
    if (nativeError != nullptr) *nativeError = record->nativeError;
    if (messageText != nullptr) {
        int length = record->messageText.Length();
        if (length > kMessageBufferSize - 1) length = kMessageBufferSize - 1;
        std::memcpy(messageText, record->messageText.Text(), static_cast<size_t>(length));
        messageText[length] = 0;
    }
    // The length field as it is, taken as 16 bits (the text itself is cut above).
    if (textLength != nullptr) *textLength = static_cast<int16_t>(record->messageText.Length());
    if (lineNumber != nullptr) *lineNumber = record->lineNumber;
    return 0;
}

void pSQLDiagRecList::Clear() {
    // Every method of a statement clears its diagnostics (each row's Fetch among them), which
    // are nearly always empty.
    if (Count() == 0 && !overflow_) return;
    for (int more = First(); more; more = Next()) {
        delete *Current();
        RemoveCurrent();
    }
    overflow_ = 0;
}
