// The exported SQL functions over statement handles.
//
// Each function validates its handle, forwards to the classic engine when the handle carries a
// classic query, and otherwise drives the handle's SQLStatement, turning its return codes, its
// diagnostic records and the exceptions it lets through into zdb_errno, the handle's message and
// a call of the host's error callback.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/Legacy/SQLClassicEngine.h"
#include "db/lib/sql/Legacy/SQLClassicHandle.h"
#include "db/lib/sql/Legacy/SQLClientStatements.h"
#include "db/lib/sql/Legacy/SQLFieldImage.h"
#include "db/lib/sql/Legacy/SQLHostCallbacks.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLStatement.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "platform/al_errno.h"
#include "zdb_sql.h"

namespace {

constexpr int kInvalidHandle = 314;
// The native error of the failures of this interface itself (HYL01 to HYL05, a failed prepare).
constexpr int kCallError = 301;
constexpr int kParseError = 302;
// The native error of an exception from outside the engine.
constexpr int kForeignError = 215;
constexpr int kOutOfMemory = 501;
constexpr int kNoRows = 111;
constexpr int kEndOfData = 110;
constexpr int kStatementTrace = 0x400 | 0x800;
// The preparation mode every statement of this interface gets.
constexpr int kBaseMode = 0x4 | 0x200;

// ---------------------------------------------------------------- messages and reports

// A malloc'ed formatted text, or null when memory runs out.
char *FormatMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *FormatMessage(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const int length = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    if (length < 0) return nullptr;
    auto *text = static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1));
    if (text == nullptr) return nullptr;
    va_start(ap, format);
    std::vsnprintf(text, static_cast<size_t>(length) + 1, format, ap);
    va_end(ap);
    return text;
}

void ClearMessage(SQLClassicHandle *h) {
    std::free(h->message);
    h->message = nullptr;
}

// Reports the first diagnostic record of the handle's statement (after a method returned
// non-zero); with `callback` the message goes to the host's error callback too.
void ReportFromDiagnostics(SQLClassicHandle *h, bool callback) {
    ClearMessage(h);
    char sqlState[6] = "";
    int native = 0;
    int line = 0;
    int16_t textLength = 0;
    char text[pSQLDiagRecList::kMessageBufferSize];
    text[0] = '\0';
    const int rc = h->statement->GetDiagRec(sqlState, &native, text, &textLength, &line);
    if (rc == 100) {
        // A failure that left no record still fails, and says so.
        h->nativeError = kCallError;
        h->message =
            FormatMessage("SQLState HY000: %s (error %d)", zdb_error_text(kCallError), kCallError);
    } else if (rc == -1) {
        SQL_INTERNAL_ERROR("Unexpected SQL_ERROR returned by GetDiagRec");
    } else if (rc != 0) {
        SQL_INTERNAL_ERROR("Unexpected return code %d", rc);
    } else {
        // A failure the engine gives no number of is this interface's own.
        h->nativeError = native != 0 ? native : kCallError;
        const char *shown = text[0] != '\0' ? text : zdb_error_text(native);
        h->message = native != 0
                         ? FormatMessage("SQLState %s: %s (error %d)", sqlState, shown, native)
                         : FormatMessage("SQLState %s: %s", sqlState, shown);
    }
    zdb_errno = h->nativeError;
    if (callback && h->message != nullptr) SQLHost::ReportError(line, h->message);
}

// Reports a caught exception with the native error `native` (301 when that is 0).
void ReportException(SQLClassicHandle *h, const SQLException &e, int native, bool callback) {
    if (native == 0) native = kCallError;
    ClearMessage(h);
    h->nativeError = native;
    zdb_errno = native;
    h->message =
        FormatMessage("SQLState %s: %s (%d)", e.SqlState(), e.MessageText().Text(), native);
    if (callback && h->message != nullptr) SQLHost::ReportError(0, h->message);
}

// Reports an exception from outside the engine: "QP999", 215, with `what` as its text.
void ReportForeign(SQLClassicHandle *h, const char *what, bool callback) {
    ReportException(h, SQLException("QP999", kForeignError, String(what)), kForeignError, callback);
}

// Reports a call on a handle whose statement was closed when its session ended: "HY010", 301.
int ReportSessionEnded(SQLClassicHandle *h, const char *function) {
    ClearMessage(h);
    h->nativeError = kCallError;
    zdb_errno = kCallError;
    h->message = FormatMessage(
        "SQLState HY010: Function sequence error - %s called after the session of the statement "
        "ended",
        function);
    if (h->message != nullptr) SQLHost::ReportError(0, h->message);
    return -1;
}

// Reports an end-of-data code.
void ReportCode(SQLClassicHandle *h, int code) {
    ClearMessage(h);
    h->nativeError = code;
    zdb_errno = code;
}

// Reports a DELETE or UPDATE that changed no row: the code 111 with "SQLState 02000: No record
// found (error 111)", so that the failed sql_exec says why (the host's error callback is not
// called: no row to change is no error of the statement).
void ReportNothingChanged(SQLClassicHandle *h) {
    ReportCode(h, kNoRows);
    h->message = FormatMessage("SQLState 02000: %s (error %d)", zdb_error_text(kNoRows), kNoRows);
}

// Reports memory that ran out: 501 with "SQLState HY001: Memory error (error 501)" when even
// that text can be had (the host's error callback is not called).
void ReportOutOfMemory(SQLClassicHandle *h) {
    ClearMessage(h);
    h->nativeError = kOutOfMemory;
    zdb_errno = kOutOfMemory;
    h->message =
        FormatMessage("SQLState HY001: %s (error %d)", zdb_error_text(kOutOfMemory), kOutOfMemory);
}

// The trace of a function that failed with an exception: "[" id "] " line, then the message one
// level deeper.
void TraceFailure(const SQLClassicHandle *h, const char *line) {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if ((trace.Flags() & kStatementTrace) == 0) return;
    if (h->statement != nullptr) trace << "[" << h->statement->Id() << "] ";
    trace << line << SQLEndLine;
    trace.Indent();
    trace << (h->message != nullptr ? h->message : "") << SQLEndLine;
    trace.Unindent();
}

// Closes the classic query of a handle, if any, and frees the handle; returns the classic close's
// result (0 for an SQL-engine handle). An exception of the classic engine gives -1 with 215.
int CloseHandle(SQLClassicHandle *h) {
    int result = 0;
    if (h->classicQuery != nullptr) {
        try {
            result = SQLClassicEngine().close(h->classicQuery);
        } catch (...) {
            zdb_errno = kForeignError;
            result = -1;
        }
    }
    SQLDestroyHandle(h);
    return result;
}

// One exported call on a live handle: while any call on the handle runs (a host callback may call
// the interface again), sql_close only retires the handle, and the outermost call frees it when it
// returns, so that no call reads a freed handle.
class HandleCall {
  public:
    explicit HandleCall(SQLClassicHandle *h) : h_(h) { ++h_->busy; }
    ~HandleCall() {
        if (--h_->busy == 0 && h_->closePending) CloseHandle(h_);
    }
    HandleCall(const HandleCall &) = delete;
    HandleCall &operator=(const HandleCall &) = delete;

  private:
    SQLClassicHandle *h_;
};

// 1 when the host closed the handle from a callback of the running call: the call stops reading
// the statement and returns.
bool ClosedMeanwhile(const SQLClassicHandle *h) {
    return h->closePending != 0;
}

// Validates a handle; an invalid one is reported to the error callback only.
bool Valid(SQLClassicHandle *h) {
    if (SQLIsLiveHandle(h)) return true;
    zdb_errno = kInvalidHandle;
    char text[64];
    std::snprintf(text, sizeof text, "SQLState HYL00: Invalid Sql id: %s",
                  SQLUtil::PointerToHex(h));
    SQLHost::ReportError(0, text);
    return false;
}

// Throws an SQLException with a formatted message (cut at 1023 bytes).
[[noreturn]] void Throw(const char *sqlState, int native, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
[[noreturn]] void Throw(const char *sqlState, int native, const char *format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    throw SQLException(sqlState, native, String(text));
}

// ---------------------------------------------------------------- binding

// Binds parameter `i` from a host value (`value` holds the integer, the double or the address of
// the text or bytes); returns the bind's result. `unsupported` is the message for another host
// type.
int BindHostValue(SQLClassicHandle *h, int i, int hostType, int32_t length, const void *value,
                  const char *unsupported) {
    SQLStatement &st = *h->statement;
    const bool raw = h->parameters[i].valueType == ZSQL_RAW;
    switch (hostType) {
        case 3: {
            int32_t v;
            std::memcpy(&v, value, sizeof v);
            return st.BindInteger(i, v);
        }
        case 5: {
            double v;
            std::memcpy(&v, value, sizeof v);
            return st.BindReal(i, v);
        }
        case 6:
        case 15: {
            const char *bytes;
            std::memcpy(&bytes, value, sizeof bytes);
            if (hostType == 15 || raw) {
                if (length < 0)
                    Throw("HY090", kCallError, "Invalid length %d for parameter '%s'", length,
                          h->parameters[i].name);
                return st.BindRaw(i, bytes, length);
            }
            const size_t limit = length < 0 ? SIZE_MAX : static_cast<size_t>(length);
            return st.BindString(i, bytes, static_cast<int>(strnlen(bytes, limit)));
        }
        default:
            Throw("HYL01", kCallError, "%s", unsupported);
    }
}

// The host type and length of a result column of descriptor `cd` (select item `item`, from 1).
void HostForm(const SQLColumnDescriptor &cd, int item, SQLHostColumn &column) {
    switch (cd.GetType()) {
        case ZSQL_INTEGER:
        case ZSQL_INTERVAL_DAYS:
            column.hostType = 3;
            column.hostLength = 4;
            break;
        case ZSQL_STRING:
            column.hostType = 6;
            column.hostLength = cd.GetLength();
            break;
        case ZSQL_REAL:
        case ZSQL_INTERVAL_SECONDS:
            column.hostType = 5;
            column.hostLength = 8;
            break;
        case ZSQL_DATE:
            column.hostType = 7;
            column.hostLength = 4;
            break;
        case ZSQL_TIMESTAMP:
            column.hostType = 8;
            column.hostLength = 4;
            break;
        case ZSQL_RAW:
            column.hostType = 15;
            column.hostLength = cd.GetLength();
            break;
        case ZSQL_ML_STRING:
            column.hostType = 17;
            column.hostLength = cd.GetLength();
            break;
        default:
            Throw("HYC00", kParseError, "select item %d has no host type", item);
    }
    column.depth = cd.GetDepth();
}

// A malloc'ed copy of `text` (null for null). std::bad_alloc.
char *CopyName(const char *text) {
    if (text == nullptr) return nullptr;
    char *copy = strdup(text);
    if (copy == nullptr) throw std::bad_alloc();
    return copy;
}

// ---------------------------------------------------------------- sql_parse

// Makes the handle's statement and prepares `text`, in a mode that reads every row when
// `allRows` is set; leaves zdb_errno nonzero on failure.
void PrepareStatement(SQLClassicHandle *h, const char *text, int session, int flags, bool allRows) {
    const bool callback = (flags & SQL_PARSE_QUIET) == 0;
    // A metadata query that fails after a successful Prepare is reported like Prepare itself.
    auto failed = [&](int rc) {
        if (rc == 0) return false;
        ReportFromDiagnostics(h, callback);
        if (zdb_errno == 0) zdb_errno = kCallError;
        return true;
    };
    try {
        h->statement = new SQLStatement();
        SQLStatement &st = *h->statement;
        if (flags & SQL_PARSE_WHERE_USED) st.SetWhereUsedCallback(SQLHost::WhereUsedForwarder);
        const int mode = kBaseMode | (flags & SQL_PARSE_MODE_1 ? 0x1 : 0) |
                         (flags & SQL_PARSE_MODE_2 ? 0x2 : 0) | (flags & 0x30) |
                         (allRows ? SQL_PARSE_ALL_ROWS : 0);
        if (failed(st.Prepare(text, session, mode))) return;

        int type = -1;
        if (failed(st.GetStatementType(&type))) return;
        switch (type) {
            case 0:
                h->statementType = 1;
                break;
            case 1:
                h->statementType = 2;
                break;
            case 2:
                h->statementType = 4;
                break;
            default:
                SQL_INTERNAL_ERROR("Unexpected statement type %d", type);
        }

        SQLSelectStarTableList *stars = nullptr;
        if (failed(st.GetSelectStarTables(&stars))) return;
        if (stars != nullptr && stars->Count() > 0) {
            h->selectStarRecords = new SQLSelectStarRecord[stars->Count()]();
            for (int more = stars->First(); more; more = stars->Next()) {
                SQLSelectStarRecord &r = h->selectStarRecords[h->selectStarCount++];
                r.tableName = CopyName(stars->Current()->tableName);
                r.forUpdate = stars->Current()->value;
            }
        }

        int count = 0;
        if (failed(st.NumParameters(&count))) return;
        if (count > 0) {
            h->parameters = new SQLHandleVariable[count]();
            h->parameterCount = count;
            for (int i = 0; i < count; ++i) {
                int valueType = 0;
                const char *name = nullptr;
                if (failed(st.GetParameterName(i, &name, &valueType))) return;
                h->parameters[i].name = CopyName(name);
                h->parameters[i].valueType = valueType;
            }
        }

        if (h->statementType != 1) return;
        int columns = 0;
        if (failed(st.NumResultCols(&columns))) return;
        if (columns > 0) {
            h->hostColumns = new SQLHostColumn[columns]();
            h->selectTargets = new SQLHandleVariable[columns]();
            h->selectTargetCount = columns;
        }
        for (int i = 0; i < columns && zdb_errno == 0; ++i) {
            const char *name = nullptr;
            int derived = 0;
            const SQLColumnDescriptor *cd = nullptr;
            if (failed(st.DescribeResultColumn(i, &name, &derived, &cd))) return;
            if (name == nullptr || name[0] == '\0')
                Throw("HYL06", kParseError, "select item %d must be bound explicitly", i + 1);
            h->selectTargets[i].name = CopyName(name);
            HostForm(*cd, i + 1, h->hostColumns[i]);
        }
    } catch (const SQLException &e) {
        ReportException(h, e, kParseError, callback);
        TraceFailure(h, "sql_parse() returns NULL");
        zdb_errno = kParseError;
    } catch (const std::bad_alloc &) {
        zdb_errno = kOutOfMemory;
    } catch (const std::exception &e) {
        ReportForeign(h, e.what(), callback);
        TraceFailure(h, "sql_parse() returns NULL");
    } catch (...) {
        ReportForeign(h, "Unexpected exception", callback);
        TraceFailure(h, "sql_parse() returns NULL");
    }
}

// ---------------------------------------------------------------- sql_exec

// Fills the unbound parameters from their external variables, creates the missing output and
// record variables and runs the statement.
int Execute(SQLClassicHandle *h, int compnr) {
    SQLStatement &st = *h->statement;
    for (int i = 0; i < h->parameterCount; ++i) {
        SQLHandleVariable &p = h->parameters[i];
        if (p.bound) continue;
        if (p.name == nullptr)
            Throw("HYL03", kCallError, "Parameter number %d not bound before sql_exec", i + 1);
        if (std::isdigit(static_cast<unsigned char>(p.name[0])))
            Throw("HYL03", kCallError, "Pseudo variable '%s' not bound before sql_exec", p.name);
        if (p.extvar == 0) {
            p.extvar = SQLHost::CreateExtVar(p.name, SQL_EXTVAR_VARIABLE, nullptr);
            if (ClosedMeanwhile(h)) return -1;
            if (p.extvar == 0)
                Throw("HYL04", kCallError, "External variable '%s' not found", p.name);
        }
        alignas(double) unsigned char value[8] = {};
        unsigned char hostType = 0;
        int32_t length = 0;
        const void *text = nullptr;
        const int got = SQLHost::GetExtVar(p.extvar, value, &hostType, &length);
        if (ClosedMeanwhile(h)) return -1;
        if (got != 0 ||
            (hostType == 6 && (std::memcpy(&text, value, sizeof text), text == nullptr)))
            Throw("HYL05", kCallError, "Get value of external variable '%s' failed", p.name);
        if (hostType != 3 && hostType != 5 && hostType != 6)
            Throw("HYL01", kCallError, "Invalid bind type");
        if (BindHostValue(h, i, hostType, length, value, "Invalid bind type") != 0) {
            ReportFromDiagnostics(h, true);
            return -1;
        }
    }
    for (int i = 0; i < h->selectTargetCount; ++i) {
        SQLHandleVariable &t = h->selectTargets[i];
        if (t.bound) continue;
        if (std::isdigit(static_cast<unsigned char>(t.name[0])))
            Throw("HYL03", kCallError, "Pseudo variable '%s' not bound before sql_exec", t.name);
        if (t.extvar == 0) {
            t.extvar = SQLHost::CreateExtVar(t.name, SQL_EXTVAR_VARIABLE, nullptr);
            if (ClosedMeanwhile(h)) return -1;
            if (t.extvar == 0)
                Throw("HYL04", kCallError, "External variable '%s' not found", t.name);
        }
    }
    for (int n = 0; n < h->selectStarCount; ++n) {
        SQLSelectStarRecord &r = h->selectStarRecords[n];
        if (r.extvar != 0) continue;
        r.extvar = SQLHost::CreateExtVar(r.tableName, SQL_EXTVAR_RECORD, &r.record);
        if (ClosedMeanwhile(h)) return -1;
    }

    int rows = 0;
    const int rc = st.Exec(static_cast<int16_t>(compnr), &rows);
    if (rc == 100) {
        ReportNothingChanged(h);
        return -1;
    }
    if (rc != 0) {
        ReportFromDiagnostics(h, true);
        return -1;
    }
    for (int i = 0; i < h->selectTargetCount; ++i) {
        if (st.GetValueStoreAddr(i, &h->hostColumns[i].valueStore) != 0) {
            ReportFromDiagnostics(h, true);
            return -1;
        }
    }
    h->cursorOpen = 1;
    h->firstFetch = 1;
    return 0;
}

// Runs a statement method that gives 0 for success; any other result is reported.
int Simple(SQLClassicHandle *h, int rc) {
    if (rc == 0) return 0;
    ReportFromDiagnostics(h, true);
    return -1;
}

// Which handles a function refuses once the session of its statement ended.
enum SessionUse { kAnySession, kLiveSession };

// Runs the exported function `function` on handle `h`: validates the handle (-1, 314 for an
// invalid one), keeps it alive for the call (HandleCall), refuses an SQL-engine handle whose
// session ended ("HY010", 301) unless `use` is kAnySession, and runs `body`. No exception leaves:
// an SQLException is reported with its own native error and the error callback, memory exhaustion
// sets zdb_errno to 501, and any other exception is reported as "QP999" 215 with its text; each
// gives -1.
template <typename Body>
int Run(SQLClassicHandle *h, const char *function, SessionUse use, Body body) {
    if (!Valid(h)) return -1;
    HandleCall call(h);
    // Formatted only when a failure is traced: the fetch of every row comes through here.
    auto traceFailure = [&] {
        char traceLine[64];
        std::snprintf(traceLine, sizeof traceLine, "%s() returns -1", function);
        TraceFailure(h, traceLine);
    };
    try {
        if (use == kLiveSession && h->statement != nullptr && h->statement->SessionEnded())
            return ReportSessionEnded(h, function);
        return body();
    } catch (const SQLException &e) {
        ReportException(h, e, e.NativeError(), true);
        traceFailure();
    } catch (const std::bad_alloc &) {
        ReportOutOfMemory(h);
    } catch (const std::exception &e) {
        ReportForeign(h, e.what(), true);
        traceFailure();
    } catch (...) {
        ReportForeign(h, "Unexpected exception", true);
        traceFailure();
    }
    return -1;
}

// sql_parse, for a statement that reads every row (whatever the user's roles hide) when `allRows`
// is set.
SQLClassicHandle *ParseHandle(const char *text, int session, int flags, bool allRows) {
    zdb_errno = 0;
    SQLClassicHandle *h;
    try {
        h = SQLNewHandle();
    } catch (const std::bad_alloc &) {
        zdb_errno = kOutOfMemory;
        return nullptr;
    }
    if ((flags & SQL_PARSE_CLASSIC) || !DT_at_least_7_3()) {
        const int classicFlags = (flags & SQL_PARSE_QUIET ? 0x1 : 0) |
                                 (flags & SQL_PARSE_CLASSIC_2 ? 0x2 : 0) | (allRows ? 0x4 : 0);
        try {
            h->classicQuery = SQLClassicEngine().parse(text, session, classicFlags);
        } catch (...) {
            h->classicQuery = nullptr;
            zdb_errno = kForeignError;
        }
        if (h->classicQuery == nullptr && zdb_errno == 0) zdb_errno = kCallError;
        if (h->classicQuery != nullptr && zdb_errno != 0) {
            const int saved = zdb_errno;
            SQLClassicEngine().close(h->classicQuery);
            zdb_errno = saved;
        }
    } else {
        PrepareStatement(h, text, session, flags, allRows);
    }
    if (zdb_errno != 0) {
        SQLDestroyHandle(h);
        return nullptr;
    }
    return h;
}

}  // namespace

SQLClassicHandle *SQLParseAllRows(const char *text, int session, int flags) {
    return ParseHandle(text, session, flags, true);
}

extern "C" {

SQLClassicHandle *sql_parse(const char *text, int session, int flags) {
    return ParseHandle(text, session, flags, false);
}

int sql_bind_input(SQLClassicHandle *h, const char *name, int host_type, int length, void *value) {
    return Run(h, "sql_bind_input", kLiveSession, [&] {
        if (h->classicQuery != nullptr)
            return SQLClassicEngine().bind(h->classicQuery, name, host_type, length, value);
        const int i = name != nullptr ? SQLFindParameter(h, name) : -1;
        if (i < 0) Throw("HYL02", kCallError, "Unknown input parameter '%s'", name ? name : "");
        if (host_type != 3 && host_type != 5 && host_type != 6 && host_type != 15)
            Throw("HYL01", kCallError, "Unsupported type for sql_bind_input");
        if (value == nullptr ||
            ((host_type == 6 || host_type == 15) && *static_cast<void **>(value) == nullptr))
            Throw("HY009", kCallError, "Invalid null pointer for input parameter '%s'", name);
        const int rc =
            BindHostValue(h, i, host_type, length, value, "Unsupported type for sql_bind_input");
        h->parameters[i].bound = 1;
        return Simple(h, rc);
    });
}

int sql_wh_bind(SQLClassicHandle *h, const char *name, int host_type, int length, void *value) {
    return sql_bind_input(h, name, host_type, length, value);
}

int sql_sel_bind(SQLClassicHandle *h, const char *name, sql_extvar var) {
    return Run(h, "sql_sel_bind", kLiveSession, [&] {
        if (h->classicQuery != nullptr)
            return SQLClassicEngine().selectBind(h->classicQuery, name, var);
        if (name == nullptr) return 0;
        for (int i = SQLFindSelectTarget(h, name); i >= 0; i = SQLNextSelectTarget(h, i)) {
            h->selectTargets[i].bound = 1;
            h->selectTargets[i].extvar = var;
        }
        return 0;
    });
}

int sql_exec(SQLClassicHandle *h, int compnr) {
    return Run(h, "sql_exec", kLiveSession, [&] {
        if (h->classicQuery != nullptr) return SQLClassicEngine().exec(h->classicQuery, compnr);
        if (h->cursorOpen) {
            sql_break(h);
            if (ClosedMeanwhile(h)) return -1;
        }
        return Execute(h, compnr);
    });
}

int sql_fetch(SQLClassicHandle *h) {
    return Run(h, "sql_fetch", kLiveSession, [&] {
        if (h->classicQuery != nullptr) return SQLClassicEngine().fetch(h->classicQuery);
        zdb_errno = 0;
        SQLStatement &st = *h->statement;
        const int rc = st.Fetch();
        if (rc == -1) {
            ReportFromDiagnostics(h, true);
            return -1;
        }
        if (rc == 100) {
            ReportCode(h, h->firstFetch ? kNoRows : kEndOfData);
            return -1;
        }
        if (rc != 0) SQL_INTERNAL_ERROR("Unexpected return code %d", rc);

        for (int i = 0; i < h->selectTargetCount; ++i) {
            const SQLHostColumn &c = h->hostColumns[i];
            unsigned char *image = nullptr;
            int length = 0;
            // Errors of the conversion leave through Run, which reports them.
            ValueStoreToFieldImage(c.hostType, c.hostLength, c.depth, *c.valueStore, 0, &image,
                                   &length);
            int32_t depth[3] = {c.depth, 0, 0};
            SQLHost::PutExtVar(h->selectTargets[i].extvar, image, c.hostType, length, depth);
            // Closed by the host from its callback: the row has been delivered as far as it
            // wanted it.
            if (ClosedMeanwhile(h)) return 0;
        }
        for (int n = 0; n < h->selectStarCount; ++n) {
            const SQLSelectStarRecord &r = h->selectStarRecords[n];
            int mode = SQL_RECORD_READ;
            if (r.forUpdate == 1)
                mode = st.RetryPointKind() == 2 ? SQL_RECORD_UPDATE_RETRY : SQL_RECORD_UPDATE;
            SQLHost::PutRecord(r.extvar, r.record, mode);
            if (ClosedMeanwhile(h)) return 0;
        }
        h->firstFetch = 0;
        return 0;
    });
}

int sql_break(SQLClassicHandle *h) {
    return Run(h, "sql_break", kLiveSession, [&] {
        if (h->classicQuery != nullptr) return SQLClassicEngine().breakCursor(h->classicQuery);
        zdb_errno = 0;
        if (!h->cursorOpen) return 0;
        // The handle's cursor counts as closed whatever the statement's Break gives.
        h->cursorOpen = 0;
        if (h->statementType != 1) return 0;
        return Simple(h, h->statement->Break());
    });
}

int sql_close(SQLClassicHandle *h) {
    if (!Valid(h)) return -1;
    if (h->busy > 0) {
        // Closed from a callback of one of its own calls: that call frees it when it returns.
        SQLRetireHandle(h);
        h->closePending = 1;
        return 0;
    }
    return CloseHandle(h);
}

int sql_get_error(SQLClassicHandle *h, int *native_error, const char **message) {
    return Run(h, "sql_get_error", kAnySession, [&] {
        if (h->classicQuery != nullptr)
            return SQLClassicEngine().getError(h->classicQuery, native_error, message);
        if (native_error != nullptr) *native_error = h->nativeError;
        if (message != nullptr) *message = h->message != nullptr ? h->message : "";
        return 0;
    });
}

int sql_action_type(SQLClassicHandle *h) {
    return Run(h, "sql_action_type", kLiveSession, [&] {
        if (h->classicQuery != nullptr) return SQLClassicEngine().actionType(h->classicQuery);
        return static_cast<int>(h->statementType);
    });
}

int sql_query_with_rpoint(SQLClassicHandle *h) {
    return Run(h, "sql_query_with_rpoint", kLiveSession, [&] {
        if (h->classicQuery != nullptr) return SQLClassicEngine().withRpoint(h->classicQuery);
        return h->statement->HasRetryClause() ? 1 : 0;
    });
}

int sql_save_rpoint(SQLClassicHandle *h) {
    return Run(h, "sql_save_rpoint", kLiveSession, [&] {
        if (h->classicQuery != nullptr) return SQLClassicEngine().saveRpoint(h->classicQuery);
        return Simple(h, h->statement->SaveRetryValues());
    });
}

int sql_retry(SQLClassicHandle *h) {
    return Run(h, "sql_retry", kLiveSession, [&] {
        if (h->classicQuery != nullptr) return SQLClassicEngine().retry(h->classicQuery);
        SQLStatement &st = *h->statement;
        if (Simple(h, st.Retry()) != 0) return -1;
        for (int i = 0; i < h->selectTargetCount; ++i)
            if (Simple(h, st.GetValueStoreAddr(i, &h->hostColumns[i].valueStore)) != 0) return -1;
        return 0;
    });
}

int sql_set_timeout(SQLClassicHandle *h, int timeout) {
    return Run(h, "sql_set_timeout", kLiveSession, [&] {
        if (h->classicQuery != nullptr)
            return SQLClassicEngine().setTimeout(h->classicQuery, timeout);
        return Simple(h, h->statement->SetTimeOut(timeout));
    });
}

int sql_set_rds_full(SQLClassicHandle *h, int size) {
    return Run(h, "sql_set_rds_full", kLiveSession, [&] {
        if (h->classicQuery != nullptr) return SQLClassicEngine().setRdsFull(h->classicQuery, size);
        return Simple(h, h->statement->SetBufferSize(size));
    });
}

// Whether select target `target` (counting from 0) of the row the last sql_fetch delivered is
// NULL, which its host image cannot show: 1 NULL, 0 a value, -1 for a handle of the classic
// engine, a target it does not have or a handle that is not valid. Not part of the exported
// interface (libzdb.so does not export it): the test programs' hosts print NULL by it.
int sql_fetched_null(SQLClassicHandle *h, int target) {
    if (!Valid(h) || h->classicQuery != nullptr || target < 0 || target >= h->selectTargetCount)
        return -1;
    const SQLValueStore *v = h->hostColumns[target].valueStore;
    return v != nullptr && v->IsNull() ? 1 : 0;
}

}  // extern "C"
