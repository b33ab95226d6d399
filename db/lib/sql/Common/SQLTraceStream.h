// The SQL engine's trace output: one process-wide stream on the standard error stream.
//
// The flags select trace classes (0x400/0x800 statement methods and failing SQL functions, 0x40
// statement cache, 0x4 row sources, 0x80 driver packets, 0x1/0x2/0x100/0x1000 preparation,
// optimisation and evaluation detail). Callers test the flags before building trace text; the
// writers also write nothing while the flags are 0. Each line is indented by three blanks per
// depth level; the indentation is written before the first piece after a line end.
//
// Writers chain: trace << "Fetch(" << n << ")"; trace.EndLine();
// A column descriptor is written by the operator<< that comes with SQLColumnDescriptor.
#pragma once

#include <cstdint>
#include <cstdio>

#include "db/lib/sql/Common/String.h"

class SQLTraceStream {
  public:
    // The stream, created on the first call with the flags computed from the settings; it lives
    // until the process ends.
    static SQLTraceStream &Instance();

    // Recomputes the flags from the settings into the stream; 0. Attached as the change callback
    // of the setting vorn_sql_trace and called again at the end of logon.
    static int RefreshFlags();
    // The flags the settings give now, without touching the stream.
    static int ComputeFlags();
    // The flags for given setting values: vorn_sql_trace as it is, plus for a positive
    // zt_sql_trace the engine bits of its classes (0x10 -> 0x3C, 0x800 -> 0x103, 0x4000 -> 0x80).
    static int CombineFlags(int vornSqlTrace, long ztSqlTrace);

    int Flags() const { return flags_; }
    int Depth() const { return depth_; }
    // 1 after a line end: the next piece is preceded by the indentation.
    int AtLineStart() const { return lineStart_; }

    SQLTraceStream &WriteString(const String &text);
    SQLTraceStream &WriteString(const char *text);
    SQLTraceStream &WriteInt(int value);
    SQLTraceStream &WriteLong(long value);
    SQLTraceStream &WriteInt64(int64_t value);
    SQLTraceStream &WriteDouble(double value);
    // The address as 16 lower-case hexadecimal digits.
    SQLTraceStream &WritePointer(const void *address);
    // "True" for 1, otherwise "False".
    SQLTraceStream &WriteBool(int value);
    // "FALSE" for 1, "TRUE" for 2, "UNKNOWN" for 4, otherwise "<?>".
    SQLTraceStream &WriteTruthValue(int value);
    // The name of a value type code ("ZSQL_INTEGER" ...; "Unknown type %d" for other codes).
    SQLTraceStream &WriteValueType(int type);
    // "\n"; the next piece starts a new line.
    SQLTraceStream &EndLine();
    SQLTraceStream &Indent();
    // Lowers the depth by one, never below 0.
    SQLTraceStream &Unindent();
    SQLTraceStream &ResetDepth();

    // The name WriteValueType writes for a type code; null for a code without a name.
    static const char *ValueTypeName(int type);

    SQLTraceStream &operator<<(const String &text) { return WriteString(text); }
    SQLTraceStream &operator<<(const char *text) { return WriteString(text); }
    SQLTraceStream &operator<<(short value) { return WriteInt(value); }
    SQLTraceStream &operator<<(int value) { return WriteInt(value); }
    SQLTraceStream &operator<<(int64_t value) { return WriteInt64(value); }
    SQLTraceStream &operator<<(double value) { return WriteDouble(value); }
    SQLTraceStream &operator<<(const void *address) { return WritePointer(address); }
    SQLTraceStream &operator<<(SQLTraceStream &(*manipulator)(SQLTraceStream &)) {
        return manipulator(*this);
    }

    // Where the output goes: null (the default) means the standard error stream as it is at the
    // time of each write (it may be redirected for traces). Tests capture the output here.
    static void SetSink(FILE *sink);

  private:
    SQLTraceStream();
    SQLTraceStream(const SQLTraceStream &) = delete;
    SQLTraceStream &operator=(const SQLTraceStream &) = delete;

    // Indentation when at the start of a line; false when nothing may be written (flags 0).
    bool BeginPiece();
    void Print(const char *format, ...) __attribute__((format(printf, 2, 3)));

    int32_t flags_;
    int32_t depth_;
    int32_t lineStart_;
};

// Manipulators: trace << "x" << SQLEndLine;
SQLTraceStream &SQLEndLine(SQLTraceStream &trace);
SQLTraceStream &SQLIndent(SQLTraceStream &trace);
SQLTraceStream &SQLUnindent(SQLTraceStream &trace);
SQLTraceStream &SQLResetDepth(SQLTraceStream &trace);
