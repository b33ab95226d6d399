/*
 * Writes trace pieces to one shared stream, gated by a flag word computed from two database
 * resource settings. Each writer first calls BeginPiece, which refuses output while the flags are
 * 0 and otherwise puts out any pending indentation, then hands its formatted piece to Print.
 * EndLine only marks the indentation as pending, so a depth change made between two lines still
 * applies to the second.
 */
#include "db/lib/sql/Common/SQLTraceStream.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdlib>

#include "db/lib/sql/Common/SQLUtil.h"
#include "dbclient/c_dbres.h"

namespace {

FILE *g_sink = nullptr;

// The two trace settings of the database resource table (environment overrides included).
int ReadVornSqlTrace() {
    return static_cast<int>(db_resource_vorn_sql_trace());
}
long ReadZtSqlTrace() {
    return db_resource_zt_sql_trace();
}

struct FlagMapping {
    long ztBit;
    int engineBits;
};

// zt_sql_trace classes and the engine bits they add; ends with a pair of zeros.
constexpr FlagMapping kFlagMap[] = {{0x10, 0x3C}, {0x800, 0x103}, {0x4000, 0x80}, {0, 0}};

}  // namespace

// The line-start mark begins at 0, so the first line of the process gets no indentation even if
// the depth was raised before it.
SQLTraceStream::SQLTraceStream() : flags_(ComputeFlags()), depth_(0), lineStart_(0) {}

SQLTraceStream &SQLTraceStream::Instance() {
    // Never destroyed: traces may be written by static destructors at exit.
    static SQLTraceStream *stream = new SQLTraceStream();
    return *stream;
}

// With vornSqlTrace 0x400 and ztSqlTrace 0x810, the loop adds 0x3C and 0x103, giving 0x53F.
// Negative ztSqlTrace values are left out because their sign bits would match mapped classes: -1
// would switch on all three.
int SQLTraceStream::CombineFlags(int vornSqlTrace, long ztSqlTrace) {
    int flags = vornSqlTrace;
    if (ztSqlTrace > 0)
        for (const FlagMapping *m = kFlagMap; m->ztBit != 0 || m->engineBits != 0; ++m)
            if (ztSqlTrace & m->ztBit) flags |= m->engineBits;
    return flags;
}

int SQLTraceStream::ComputeFlags() {
    return CombineFlags(ReadVornSqlTrace(), ReadZtSqlTrace());
}

// Only the flags change; depth and line-start mark stay, so a refresh in the middle of a line does
// not disturb the layout.
int SQLTraceStream::RefreshFlags() {
    Instance().flags_ = ComputeFlags();
    return 0;
}

// The sink must stay open for as long as it is set, since Print uses it on each write. The
// previous sink is neither flushed nor closed here.
void SQLTraceStream::SetSink(FILE *sink) {
    g_sink = sink;
}

void SQLTraceStream::Print(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(g_sink != nullptr ? g_sink : stderr, format, ap);
    va_end(ap);
}

bool SQLTraceStream::BeginPiece() {
    if (flags_ == 0) return false;
    if (lineStart_) {
        // Pads an empty string to the given width: depth 2 gives six blanks, depth 0 gives none.
        Print("%*s", depth_ * 3, "");
        lineStart_ = 0;
    }
    return true;
}

SQLTraceStream &SQLTraceStream::WriteString(const String &text) {
    if (BeginPiece()) Print("%s", text.Text());
    return *this;
}

SQLTraceStream &SQLTraceStream::WriteString(const char *text) {
    if (BeginPiece()) Print("%s", text != nullptr ? text : "NULL");
    return *this;
}

SQLTraceStream &SQLTraceStream::WriteInt(int value) {
    if (BeginPiece()) Print("%d", value);
    return *this;
}

SQLTraceStream &SQLTraceStream::WriteLong(long value) {
    if (BeginPiece()) Print("%ld", value);
    return *this;
}

SQLTraceStream &SQLTraceStream::WriteInt64(int64_t value) {
    if (BeginPiece()) Print("%s", SQLUtil::Int64ToText(value));
    return *this;
}

SQLTraceStream &SQLTraceStream::WriteDouble(double value) {
    if (BeginPiece()) Print("%lf", value);
    return *this;
}

SQLTraceStream &SQLTraceStream::WritePointer(const void *address) {
    if (BeginPiece()) Print("%016" PRIxPTR, reinterpret_cast<uintptr_t>(address));
    return *this;
}

SQLTraceStream &SQLTraceStream::WriteBool(int value) {
    if (BeginPiece()) Print("%s", value == 1 ? "True" : "False");
    return *this;
}

SQLTraceStream &SQLTraceStream::WriteTruthValue(int value) {
    if (BeginPiece()) Print("%s", SQLUtil::TruthValueName(value));
    return *this;
}

// Returns null for an unnamed code instead of stopping the process as SQLUtil::TypeName does, so a
// damaged type code can still be traced.
const char *SQLTraceStream::ValueTypeName(int type) {
    switch (type) {
        case 0:
            return "ZSQL_UNDEFINED";
        case 1:
            return "ZSQL_INTEGER";
        case 2:
            return "ZSQL_STRING";
        case 4:
            return "ZSQL_REAL";
        case 8:
            return "ZSQL_DATE";
        case 16:
            return "ZSQL_TIMESTAMP";
        case 32:
            return "ZSQL_INTERVAL_DAYS";
        case 64:
            return "ZSQL_INTERVAL_SECONDS";
        case 128:
            return "ZSQL_ARRAY";
        case 256:
            return "ZSQL_RAW";
        case 512:
            return "ZSQL_ML_STRING";
        default:
            return nullptr;
    }
}

SQLTraceStream &SQLTraceStream::WriteValueType(int type) {
    if (BeginPiece()) {
        const char *name = ValueTypeName(type);
        if (name != nullptr)
            Print("%s", name);
        else
            Print("Unknown type %d", type);
    }
    return *this;
}

SQLTraceStream &SQLTraceStream::EndLine() {
    // An empty line also passes through BeginPiece, so at depth 2 it holds six blanks before its
    // line end.
    if (BeginPiece()) {
        Print("\n");
        lineStart_ = 1;
    }
    return *this;
}

SQLTraceStream &SQLTraceStream::Indent() {
    // The depth moves even while the flags are 0, so nesting is right when tracing is switched on
    // later.
    ++depth_;
    return *this;
}

SQLTraceStream &SQLTraceStream::Unindent() {
    // A depth of -1 would give Print a width of -3, which printf takes as left alignment in three
    // columns, so the line would be indented again.
    if (depth_ > 0) --depth_;
    return *this;
}

SQLTraceStream &SQLTraceStream::ResetDepth() {
    depth_ = 0;
    return *this;
}

SQLTraceStream &SQLEndLine(SQLTraceStream &trace) {
    return trace.EndLine();
}
SQLTraceStream &SQLIndent(SQLTraceStream &trace) {
    return trace.Indent();
}
SQLTraceStream &SQLUnindent(SQLTraceStream &trace) {
    return trace.Unindent();
}
SQLTraceStream &SQLResetDepth(SQLTraceStream &trace) {
    return trace.ResetDepth();
}
