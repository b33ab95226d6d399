#include "db/lib/sql/Common/SQLException.h"

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "dbclient/c_dispatch.h"
#include "zdb_errno.h"

namespace {

// Copies at most five characters of an SQLSTATE and terminates it; a shorter text is kept as it
// is, null gives "".
void CopySqlState(char *target, const char *sqlState) {
    int i = 0;
    if (sqlState != nullptr)
        for (; i < 5 && sqlState[i] != 0; ++i) target[i] = sqlState[i];
    for (; i < 6; ++i) target[i] = 0;
}

}  // namespace

SQLException::SQLException(const char *sqlState, int nativeError, const String &message)
    : nativeError_(nativeError),
      messageText_(message.Length() > 0 ? message : String(zdb_error_text(nativeError))) {
    CopySqlState(sqlState_, sqlState);
}

SQLException::SQLException(int nativeError) : nativeError_(nativeError), messageText_() {
    CopySqlState(sqlState_, "QP999");
}

SQLException::SQLException(const char *sqlState)
    : nativeError_(205), messageText_(zdb_error_text(205)) {
    CopySqlState(sqlState_, sqlState);
}

void SQLException::SetCodes(const char *sqlState, int nativeError) {
    CopySqlState(sqlState_, sqlState);
    nativeError_ = nativeError;
}

SQLExSyntaxError::SQLExSyntaxError(const char *sqlState, const String &message, int position)
    : SQLException(sqlState, 302, message), position_(position) {}

const char *SQLExZDBError::SqlStateOf(int nativeError) {
    switch (nativeError) {
        case 306:
            return "22012";
        case 307:
            return "22001";
        case 309:
            return "22011";
        case 310:
            return "21000";
        case 317:
            return "22027";
        case 319:
            return "22019";
        case 325:
            return "22025";
        default:
            return "QP999";
    }
}

SQLExZDBError::SQLExZDBError(int nativeError) : SQLException(nativeError) {
    SetCodes(SqlStateOf(nativeError), nativeError);
    if (const char *reason = dbc_refusal_reason(nativeError)) {
        String text(zdb_error_text(nativeError));
        text += ": ";
        text += reason;
        SetMessage(text);
    }
}

SQLExZDBError::SQLExZDBError(int nativeError, const String &message)
    : SQLException(SqlStateOf(nativeError), nativeError, message) {}

SQLExVorn::SQLExVorn() : SQLException(215) {
    SetCodes("QP000", 215);
}

SQLExInvalidParameterType::SQLExInvalidParameterType() {
    SetCodes("QP010", 312);
}

SQLExZeroLengthRawBound::SQLExZeroLengthRawBound() {
    SetCodes("QP011", 316);
}

SQLExFileIOError::SQLExFileIOError() {
    SetCodes("QP020", 311);
}

SQLExUnsupported::SQLExUnsupported(const String &reason) : SQLException("QP999", 215, reason) {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() & (0x2 | 0x100)) {
        trace << "SQLExUnsupported thrown with reason '" << reason << "'";
        trace.EndLine();
    }
}

SQLExDataException::SQLExDataException() : SQLException(215) {
    SetCodes("22000", 215);
}

SQLExDEDatetimeFieldOverflow::SQLExDEDatetimeFieldOverflow() {
    SetCodes("22008", 205);
}

SQLExDEDivisionByZero::SQLExDEDivisionByZero() {
    SetCodes("22012", 306);
}

SQLExDESubstringError::SQLExDESubstringError() {
    SetCodes("22011", 309);
}

SQLExDETrimError::SQLExDETrimError() {
    SetCodes("22027", 317);
}

SQLExCardinalityViolation::SQLExCardinalityViolation() : SQLException(310) {
    SetCodes("21000", 310);
}
