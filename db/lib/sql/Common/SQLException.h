// The exceptions of the SQL engine. Every error inside the engine is one of these, thrown by value
// and caught by reference; the statement methods turn them into diagnostic records and the
// exported SQL functions into zdb_errno and a message text.
//
// An SQLException carries a five-character SQLSTATE, the system's native error number and a
// message. The classes have no virtual operations: a subclass only fixes its codes at
// construction, so catching by the base type loses nothing.
#pragma once

#include "db/lib/sql/Common/SQLMarkerExceptions.h"
#include "db/lib/sql/Common/String.h"

class SQLException {
  public:
    // SQLSTATE (its first five characters), native code and message; an empty message is replaced
    // by the system's error text of the native code ("" for 0).
    SQLException(const char *sqlState, int nativeError, const String &message);
    // SQLSTATE "QP999", the native code and an empty message (no text lookup).
    explicit SQLException(int nativeError);
    // The SQLSTATE with native code 205 and the error text of 205.
    explicit SQLException(const char *sqlState);

    // The SQLSTATE as NUL-terminated text.
    const char *SqlState() const { return sqlState_; }
    int NativeError() const { return nativeError_; }
    const String &MessageText() const { return messageText_; }

  protected:
    // Subclasses start from the native-code form and fix their own codes (and message).
    void SetCodes(const char *sqlState, int nativeError);
    void SetMessage(const String &message) { messageText_ = message; }

  private:
    char sqlState_[6];
    int nativeError_;
    String messageText_;
};

// Statement errors of the parser, the name scopes and the tree checks (42I.., 42T..); native 302.
class SQLExSyntaxError : public SQLException {
  public:
    SQLExSyntaxError(const char *sqlState, const String &message, int position);
    // The offending element's position (reported as the diagnostic record's line number).
    int Position() const { return position_; }

  private:
    int position_;
};

// A failed database-client request; the SQLSTATE follows from the native code.
class SQLExZDBError : public SQLException {
  public:
    // An empty message; for a code of a driver's own that came with a reason
    // (dbc_refusal_reason), the code's text, ": " and the reason.
    explicit SQLExZDBError(int nativeError);
    // The same codes with `message`, or the system's error text of the code when it is empty.
    SQLExZDBError(int nativeError, const String &message);
    // The SQLSTATE of a native code: 306 "22012", 307 "22001", 309 "22011", 310 "21000",
    // 317 "22027", 319 "22019", 325 "22025", any other "QP999".
    static const char *SqlStateOf(int nativeError);
};

// Engine-internal errors: "QP000", native 215, and the classes below.
class SQLExVorn : public SQLException {
  public:
    SQLExVorn();
};

// A value of the wrong type offered for a parameter: "QP010", 312.
class SQLExInvalidParameterType : public SQLExVorn {
  public:
    SQLExInvalidParameterType();
};

// A raw value of length 0 bound to a parameter: "QP011", 316.
class SQLExZeroLengthRawBound : public SQLExVorn {
  public:
    SQLExZeroLengthRawBound();
};

// A read or write failure of a value-buffer spill file: "QP020", 311.
class SQLExFileIOError : public SQLExVorn {
  public:
    SQLExFileIOError();
};

// An operation the engine does not support: "QP999", 215, the reason as message. With trace
// bit 0x2 or 0x100 set the construction writes one trace line with the reason.
class SQLExUnsupported : public SQLException {
  public:
    explicit SQLExUnsupported(const String &reason);
};

// Run-time data exceptions: "22000", 215, and the classes below.
class SQLExDataException : public SQLException {
  public:
    SQLExDataException();
};

// "22008", 205.
class SQLExDEDatetimeFieldOverflow : public SQLExDataException {
  public:
    SQLExDEDatetimeFieldOverflow();
};

// "22012", 306.
class SQLExDEDivisionByZero : public SQLExDataException {
  public:
    SQLExDEDivisionByZero();
};

// "22011", 309.
class SQLExDESubstringError : public SQLExDataException {
  public:
    SQLExDESubstringError();
};

// "22027", 317.
class SQLExDETrimError : public SQLExDataException {
  public:
    SQLExDETrimError();
};

// A scalar subquery that returns more than one row: "21000", 310.
class SQLExCardinalityViolation : public SQLException {
  public:
    SQLExCardinalityViolation();
};
