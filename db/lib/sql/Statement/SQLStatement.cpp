/*
 * Runs the life of one SQL statement: prepare, bind, execute, fetch, then break, soft close or
 * close. Calls such as Exec and Fetch hand RunMethod a frame constant and lambdas that trace the
 * call and do its work. DoPrepare obtains the parsed form from the statement cache or by parsing,
 * and Release gives it back together with the execution tree. The members state_, cursorOpen_ and
 * position_ record what the statement may do next and where its cursor stands. A soft close keeps
 * the text and the parameter slots, so that Exec can prepare the same text again.
 */
#include "db/lib/sql/Statement/SQLStatement.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Common/SQLUtil.h"
#include "db/lib/sql/Common/String.h"
#include "db/lib/sql/NetWork/SQLTokenString.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParsedStatement.h"
#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Statement/SQLPrepareSteps.h"
#include "db/lib/sql/Statement/SQLStatementCache.h"
#include "db/lib/sql/Statement/SQLStatementParameter.h"
#include "db/lib/sql/Statement/SQLStatementRegistry.h"
#include "dbclient/c_statement_timing.h"
#include "db/lib/sql/RowSource/SQLExecTree.h"
#include "db/lib/sql/Schema/SQLColumnDescriptor.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"

namespace {

// A long-running process may create more statements than ids: they wrap to 1 below the classic
// engine's timing ids, which share the timing's records.
int32_t g_nextStatementId = 1;

// Hands out the current id and moves the counter on. The ids run from 1 to
// SQL_TIMING_CLASSIC_FIRST_ID - 1: if that constant were 1000, the id after 999 would be 1.
int32_t take_statement_id() {
    const int32_t id = g_nextStatementId;
    g_nextStatementId = id + 1 < SQL_TIMING_CLASSIC_FIRST_ID ? id + 1 : 1;
    return id;
}

// Either bit turns on the lines of the statement methods, but the metadata queries need 0x800.
// With 0x400 alone the trace shows Exec and Fetch and leaves out NumParameters.
constexpr int kStatementTrace = 0x400 | 0x800;
constexpr int kMetadataTrace = 0x800;

// State sets with one member each; the frames below join them with | to list the states in which a
// method may be called.
constexpr int kPrepared = SQLInState(SQL_STMT_PREPARED);
constexpr int kExecuted = SQLInState(SQL_STMT_EXECUTED);
constexpr int kSoftClosed = SQLInState(SQL_STMT_SOFT_CLOSED);

// A frame traced with the statement methods (0x400 or 0x800).
constexpr SQLMethodFrame StatementFrame(const char *name, int timing, int states, int checks,
                                        int guard, int clears = 1) {
    // The arguments are not in the order of the record: `clears` comes last here so that it can
    // default to 1, but it is the fourth field. The final nullptr means that the frame has no
    // separate name for the sequence error.
    return {name, kStatementTrace, timing, clears, states, checks, guard, nullptr};
}
// A metadata query's frame: traced with 0x800 only, not timed, no further checks, no guard.
constexpr SQLMethodFrame MetadataFrame(const char *name, int states,
                                       const char *sequenceErrorName = nullptr) {
    return {name, kMetadataTrace, SQL_TIMING_NONE, 1, states, 0, SQL_GUARD_NONE, sequenceErrorName};
}

// A soft-closed statement still has its parameter slots, so values can be bound to it before the
// Exec that prepares it again.
constexpr int kBindStates = kPrepared | kExecuted | kSoftClosed;

// The core (DoPrepare) refuses an open cursor itself, so that Prepare still reports the statement's
// location to the timing.
constexpr SQLMethodFrame kPrepareFrame =
    StatementFrame("Prepare", SQL_TIMING_PREPARE, kSQLAnyState, 0, SQL_GUARD_FULL);
// Exec calls SoftPrepare while the statement is soft-closed, so this frame must admit that state.
// It is not timed on its own account.
constexpr SQLMethodFrame kSoftPrepareFrame =
    StatementFrame("SoftPrepare", SQL_TIMING_NONE, kSQLAnyState, 0, SQL_GUARD_FULL);
// The Bind methods catch the type errors of their setters themselves.
constexpr SQLMethodFrame kBindNullFrame =
    StatementFrame("BindNull", SQL_TIMING_NONE, kBindStates, 0, SQL_GUARD_NONE);
constexpr SQLMethodFrame kBindDateFrame =
    StatementFrame("BindDate", SQL_TIMING_NONE, kBindStates, 0, SQL_GUARD_NONE);
constexpr SQLMethodFrame kBindIntegerFrame =
    StatementFrame("BindInteger", SQL_TIMING_NONE, kBindStates, 0, SQL_GUARD_NONE);
constexpr SQLMethodFrame kBindRealFrame =
    StatementFrame("BindReal", SQL_TIMING_NONE, kBindStates, 0, SQL_GUARD_NONE);
constexpr SQLMethodFrame kBindRawFrame =
    StatementFrame("BindRaw", SQL_TIMING_NONE, kBindStates, 0, SQL_GUARD_NONE);
constexpr SQLMethodFrame kBindStringFrame =
    StatementFrame("BindString", SQL_TIMING_NONE, kBindStates, 0, SQL_GUARD_NONE);
constexpr SQLMethodFrame kBindTimestampFrame =
    StatementFrame("BindTimestamp", SQL_TIMING_NONE, kBindStates, 0, SQL_GUARD_NONE);
// The body sweeps idle statements before it looks at the state, so it makes the state and
// cursor checks itself; a soft-closed statement is prepared again there.
constexpr SQLMethodFrame kExecFrame =
    StatementFrame("Exec", SQL_TIMING_EXEC, kSQLAnyState, 0, SQL_GUARD_FULL);
// Fetch and SkipRows use execTree_ without testing it, so they depend on this frame to admit them
// only after an execution with the cursor still open.
constexpr SQLMethodFrame kFetchFrame =
    StatementFrame("Fetch", SQL_TIMING_FETCH, kExecuted, SQL_CHECK_OPEN_CURSOR, SQL_GUARD_FULL);
constexpr SQLMethodFrame kSkipRowsFrame =
    StatementFrame("SkipRows", SQL_TIMING_FETCH, kExecuted, SQL_CHECK_OPEN_CURSOR, SQL_GUARD_FULL);
constexpr SQLMethodFrame kBreakFrame =
    StatementFrame("Break", SQL_TIMING_BREAK, kExecuted, SQL_CHECK_OPEN_CURSOR, SQL_GUARD_NONE);
// A statement in the state SQL_STMT_NEW is not admitted, so a second Close in a row is a sequence
// error: the first one leaves that state behind.
constexpr SQLMethodFrame kCloseFrame = StatementFrame(
    "Close", SQL_TIMING_CLOSE, kPrepared | kExecuted | kSoftClosed, 0, SQL_GUARD_NONE);
// Traced only: no clearing and no state check.
constexpr SQLMethodFrame kSoftCloseFrame =
    StatementFrame("SoftClose", SQL_TIMING_NONE, kSQLAnyState, 0, SQL_GUARD_NONE, 0);
// The body follows retrySpecs_ and dataLanguageParameter_ without a null test, so the retry-clause
// check has to stay in this frame.
constexpr SQLMethodFrame kSaveRetryValuesFrame =
    StatementFrame("SaveRetryValues", SQL_TIMING_NONE, kExecuted,
                   SQL_CHECK_OPEN_CURSOR | SQL_CHECK_RETRY_CLAUSE, SQL_GUARD_NONE);
constexpr SQLMethodFrame kRetryFrame = StatementFrame("Retry", SQL_TIMING_RETRY, kExecuted,
                                                      SQL_CHECK_RETRY_CLAUSE_FIRST, SQL_GUARD_FULL);
constexpr SQLMethodFrame kSetBufferSizeFrame =
    StatementFrame("SetBufferSize", SQL_TIMING_NONE, kPrepared, 0, SQL_GUARD_NONE);
constexpr SQLMethodFrame kSetTimeOutFrame =
    StatementFrame("SetTimeOut", SQL_TIMING_NONE, kSQLAnyState, 0, SQL_GUARD_NONE);
// Never clears; any exception is -1.
constexpr SQLMethodFrame kGetDiagRecFrame =
    StatementFrame("GetDiagRec", SQL_TIMING_NONE, kSQLAnyState, 0, SQL_GUARD_ANY, 0);

constexpr SQLMethodFrame kGetColumnDescriptorFrame =
    MetadataFrame("GetColumnDescriptor", kPrepared | kExecuted);
constexpr SQLMethodFrame kGetResultColParameterNameFrame =
    MetadataFrame("GetResultColParameterName", kPrepared | kExecuted);
constexpr SQLMethodFrame kGetValueStoreAddrFrame = MetadataFrame("GetValueStoreAddr", kExecuted);
constexpr SQLMethodFrame kGetParameterNameFrame =
    MetadataFrame("GetParameterName", kPrepared | kExecuted | kSoftClosed);
constexpr SQLMethodFrame kGetStatementTypeFrame =
    MetadataFrame("GetStatementType", kPrepared | kExecuted);
// The system has always reported this one with two blanks before "called".
constexpr SQLMethodFrame kGetSelectStarTablesFrame =
    MetadataFrame("GetSelectStarTables", kPrepared | kExecuted, "GetSelectStarTables ");
constexpr SQLMethodFrame kNumParametersFrame =
    MetadataFrame("NumParameters", kPrepared | kExecuted);
constexpr SQLMethodFrame kNumResultColsFrame =
    MetadataFrame("NumResultCols", kPrepared | kExecuted);

// Writes "SQLStatement::" name "( ParameterNumber=" n, the start of every Bind entry line.
void WriteBindEntry(SQLTraceStream &trace, const char *name, int parameterNumber) {
    trace << "SQLStatement::" << name << "( ParameterNumber=" << parameterNumber;
}

// Turns a typed pointer into const void *, so that the trace prints an address. Without it the
// char * arguments of GetDiagRec would be written as text, reading buffers that the caller may not
// have filled yet.
const void *Address(const void *pointer) {
    return pointer;
}

constexpr int kTreeTrace = 0x1;

// A new[] copy of a NUL-terminated text.
char *CopyText(const char *text) {
    // The size includes the terminating NUL, so memcpy brings it along. `text` must not be null;
    // DoPrepare passes "" in that case. The caller owns the copy and frees it with delete[].
    const size_t size = std::strlen(text) + 1;
    char *copy = new char[size];
    std::memcpy(copy, text, size);
    return copy;
}

// The name-resolution flags of a parse-mode word.
int NameResolutionFlags(int mode) {
    // Bit 0x1 is set in every result, and mode bit 0x200 works in reverse: its absence sets flag
    // 0x200. Mode 0 therefore gives 0x201, while mode 0x230 gives 5 | 0x10 = 0x15.
    int flags = (mode & 0x20) ? 5 : 1;
    if (mode & 0x10) flags |= 0x10;
    if (mode & 0x40) flags |= 0x8;
    if (mode & 0x80) flags |= 0x100;
    if (!(mode & 0x200)) flags |= 0x200;
    return flags;
}

// The trace of a resolved tree with its select targets and select-star tables (flag 0x1).
void TraceResolvedTree(SQLTraceStream &trace, SQLVTNode *root, SQLParseInfo &info) {
    trace << "SQL validated tree after resolving column names:" << SQLEndLine;
    root->Print();
    // Print may leave its last line open; ending it only then avoids an empty line in the trace.
    if (!trace.AtLineStart()) trace.EndLine();
    SQLSelectTargetArrayPtr targets = info.GetSelectTargets();
    if (!targets.IsNull() && targets->Count() > 0) {
        trace << "SQL Select targets:" << SQLEndLine;
        trace.Indent();
        info.PrintSelectTargets();
        trace.Unindent();
    }
    SQLSelectStarTableListPtr tables = info.GetSelectStarTables();
    if (!tables.IsNull() && tables->Count() > 0) {
        trace << "SQL Select star tables:" << SQLEndLine;
        trace.Indent();
        // First and Next move the list's own position, which is what Current reads, so the body
        // must not start another walk over the same list.
        for (int more = tables->First(); more; more = tables->Next()) {
            trace << " Name: " << tables->Current()->tableName << " ForUpdate: ";
            trace.WriteBool(tables->Current()->value);
            trace.EndLine();
        }
        trace.Unindent();
    }
}

}  // namespace

// A new statement has an id but no text, parsed form or tree. The value -1 in bufferSize_ and
// timeOut_ marks them as not set, since SetBufferSize and SetTimeOut accept only values from 0
// upwards.
SQLStatement::SQLStatement()
    : position_(0),
      id_(take_statement_id()),
      state_(SQL_STMT_NEW),
      lastBreakTime_(0),
      text_(nullptr),
      textHash_(0),
      parsed_(nullptr),
      cursorOpen_(0),
      sessionId_(0),
      mode_(0),
      parameters_(nullptr),
      parameterCount_(0),
      compnrParameter_(nullptr),
      dataLanguageParameter_(nullptr),
      resultColumnCount_(0),
      tableCompnrParameters_(nullptr),
      execTreeKey_(nullptr),
      bufferSize_(-1),
      timeOut_(-1),
      execTree_(nullptr),
      attached_(0),
      whereUsedCallback_(nullptr),
      retryPointKind_(0),
      retrySpecs_(nullptr),
      hasRetryClause_(0),
      retrySwitch_(nullptr),
      sessionEnded_(0) {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() & kStatementTrace) {
        WritePrefix(trace);
        trace << "SQLStatement::Constructor" << SQLEndLine;
    }
}

// Does a full release, so that a statement destroyed while still open gives its tree and parsed
// form back as Close would. No exception may leave a destructor, hence the catch around Release.
SQLStatement::~SQLStatement() {
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (trace.Flags() & kStatementTrace) {
        WritePrefix(trace);
        trace << "SQLStatement::Destructor" << SQLEndLine;
    }
    try {
        Release(0);
    } catch (...) {
        // The tree failed to stop; Release finished everything else before it passed this on.
    }
    // A statement freed without Close (as sql_close frees it) would otherwise leave its timing
    // record behind for the rest of the process.
    SQLStatementTimingForget(id_);
    // The holders and the diagnostics go with the members.
}

// Gives back what the statement holds, in dependent order: the cursor is broken, the tree closed
// and put into the parsed form, and then the parsed form goes to the cache under its text. With
// `soft` set, a copy of the text, the parameter slots and the select targets stay. A failure of
// the tree is kept until the end and thrown only when the members are consistent again. The state
// is SQL_STMT_NEW afterwards in both cases; SoftClose sets its own state after that.
void SQLStatement::Release(int soft) {
    std::exception_ptr failure;
    // A soft release leaves the statement registered. DoPrepare takes it out of the registry when
    // it prepares the text again.
    if (!soft) SQLStatementRegistry::Unregister(this);
    if (parsed_ != nullptr) {
        // The copy first: a soft release that cannot keep its text gives nothing back.
        char *kept = soft && text_ != nullptr ? CopyText(text_) : nullptr;
        if (execTree_ != nullptr) {
            try {
                // Each step is marked done before it runs: a step that throws is not tried again.
                if (state_ == SQL_STMT_EXECUTED && cursorOpen_) {
                    // The cursor is marked closed before Break runs, so neither the destructor nor
                    // a later Release breaks the same tree twice.
                    state_ = SQL_STMT_PREPARED;
                    cursorOpen_ = 0;
                    execTree_->Break();
                }
                // Closing is separate from breaking: a tree can still be attached when its cursor
                // is already closed, for instance after Break.
                if (attached_) {
                    attached_ = 0;
                    execTree_->Close();
                }
            } catch (...) {
                // A tree that failed to stop is not given back to the cache; the release goes on.
                failure = std::current_exception();
                // The key goes with its tree. Clearing both members makes the block below skip
                // PutExecTree, while the parsed form can still go back to the cache.
                delete execTree_;
                delete execTreeKey_;
                execTree_ = nullptr;
                execTreeKey_ = nullptr;
            }
        }
        if (execTree_ != nullptr) {
            SQLExecTree *tree = execTree_;
            SQLExecTreeKey *key = execTreeKey_;
            // The members are cleared before the hand-over, because the deletes further down would
            // otherwise free a tree that now belongs to the parsed form.
            execTree_ = nullptr;
            execTreeKey_ = nullptr;
            parsed_->PutExecTree(tree, key);
        }
        // Put takes over both the text and the parsed form, so neither may be used or freed here
        // after it. With no cache, or no text to file the form under, they are freed instead.
        SQLStatementCache *cache = SQLCurrentStatementCache();
        if (cache != nullptr && text_ != nullptr) {
            cache->Put(text_, textHash_, parsed_);
        } else {
            delete[] text_;
            delete parsed_;
        }
        // The old text has been given away or freed by now. `kept` is the copy made for a soft
        // release, and null for a full one.
        text_ = kept;
        parsed_ = nullptr;
        // The slots keep their values; their definitions went with the parsed form.
        for (int i = 0; i < parameterCount_; ++i) parameters_[i].definition = nullptr;
    }
    // Without a parsed form there is no cache to give a tree back to.
    delete execTree_;
    delete execTreeKey_;
    execTree_ = nullptr;
    execTreeKey_ = nullptr;
    // Only a full release drops what a later Exec would need. The time-out is not reset here,
    // unlike the buffer size, so it carries over to the next text prepared on this statement.
    if (!soft) {
        DestroyParameters();
        delete[] text_;
        text_ = nullptr;
        selectTargets_.ReleaseRef();
        selectStarTables_.ReleaseRef();
        bufferSize_ = -1;
    }
    state_ = SQL_STMT_NEW;
    attached_ = 0;
    // Thrown last, so a caller that catches it finds a statement that has already been released.
    if (failure) std::rethrow_exception(failure);
}

// Undoes a prepare that failed part of the way. The parsed form is deleted and not cached, because
// it may be half built, and every pointer into it is cleared with it. The state tells the two
// callers apart: after a failed SoftPrepare of a soft-closed statement the slots keep their bound
// values, while in other cases the slots and the text go too.
void SQLStatement::AbandonPrepare() {
    delete parsed_;
    parsed_ = nullptr;
    compnrParameter_ = nullptr;
    dataLanguageParameter_ = nullptr;
    tableCompnrParameters_ = nullptr;
    resultColumnCount_ = 0;
    retrySwitch_ = nullptr;
    retrySpecs_ = nullptr;
    hasRetryClause_ = 0;
    if (state_ != SQL_STMT_SOFT_CLOSED) {
        DestroyParameters();
        delete[] text_;
        text_ = nullptr;
        state_ = SQL_STMT_NEW;
    } else {
        // The definitions belonged to the parsed form deleted above; the names and values in the
        // slots stay.
        for (int i = 0; i < parameterCount_; ++i) parameters_[i].definition = nullptr;
    }
}

// Adds the diagnostic and returns -1, so a caller can report and leave in one statement.
// SequenceError("Exec") gives "Function sequence error - Exec called out of sequence".
int SQLStatement::SequenceError(const char *name) {
    String message("Function sequence error - ");
    message += name;
    message += " called out of sequence";
    diagnostics_.Add("HY010", 0, message, 0);
    return -1;
}

// `rangeText` must end with a blank, since the number is appended directly: "Invalid column number
// " and 7 give "Invalid column number 7".
void SQLStatement::ReportColumnNumber(const char *rangeText, int columnNumber) {
    String message(rangeText);
    message += SQLUtil::IntToText(columnNumber);
    diagnostics_.Add("HYS01", 0, message, 0);
}

// Result columns count from 0: with three columns, 0 to 2 pass, while -1 and 3 are reported. The
// statement kind is tested first because any other kind has a column count of 0, and its callers
// would get a range error in place of 07005. It reads parsed_, so the caller's frame must have
// excluded the soft-closed state.
int SQLStatement::CheckResultColumn(int columnNumber, const char *name, const char *rangeText) {
    if (parsed_->parseInfo.statementKind != SQL_KIND_QUERY) {
        String message("Prepared statement is not a cursor specification - invalid call to ");
        message += name;
        diagnostics_.Add("07005", 0, message, 0);
        return -1;
    }
    if (columnNumber < 0 || columnNumber >= resultColumnCount_) {
        ReportColumnNumber(rangeText, columnNumber);
        return -1;
    }
    return 0;
}

// Returns null for a number out of range and adds no diagnostic, unlike BindValue. The pointer is
// good until the slots are destroyed or replaced.
const SQLStatementParameter *SQLStatement::ParameterSlot(int parameterNumber) const {
    if (parameterNumber < 0 || parameterNumber >= parameterCount_) return nullptr;
    return &parameters_[parameterNumber];
}

// The count goes to 0 together with the array, so the range checks of the Bind methods and
// GetParameterName refuse every number afterwards.
void SQLStatement::DestroyParameters() {
    delete[] parameters_;
    parameters_ = nullptr;
    parameterCount_ = 0;
}

// Matches the slots to the markers of the parsed form, in marker order. After a soft close the
// existing slots are used again, and this is how bound values survive the new prepare. A text
// without markers ends with no slots at all.
void SQLStatement::SetParameters(List<SQLNamedParameter *> *markers) {
    if (markers == nullptr || markers->Count() == 0) {
        DestroyParameters();
        return;
    }
    // The same text has the same markers; a different count cannot keep its slots.
    if (parameters_ != nullptr && parameterCount_ != markers->Count()) DestroyParameters();
    // The count is stored only after the allocation has succeeded, so a failing new leaves no
    // count without an array.
    if (parameters_ == nullptr) {
        parameters_ = new SQLStatementParameter[markers->Count()];
        parameterCount_ = markers->Count();
    }
    int i = 0;
    // Kept slots are defined again as well: their definition pointers were cleared when the former
    // parsed form went.
    for (int more = markers->First(); more; more = markers->Next(), ++i) {
        const SQLNamedParameter *marker = *markers->Current();
        parameters_[i].Define(marker->parameter, marker->name);
    }
}

// Writes the QP010 diagnostic for a value of the wrong kind. When the slot has a type, the message
// names the wanted and the given type; when its type is undefined, it says that no type could be
// derived. The number must already be checked, as BindValue does.
void SQLStatement::ReportParameterTypeError(int parameterNumber, int kind) {
    const SQLStatementParameter &slot = parameters_[parameterNumber];
    String reference;
    if (slot.name != nullptr) {
        reference += "'";
        reference += slot.name;
        reference += "'";
    } else {
        reference += "number ";
        // Unnamed parameters are counted from 1 in the message and from 0 in the calls, so slot 0
        // is reported as "number 1".
        reference += SQLUtil::IntToText(parameterNumber + 1);
    }
    String message;
    const int type = slot.value.GetType();
    if (type != ZSQL_UNDEFINED) {
        message += "Parameter ";
        message += reference;
        message += " should be of type ";
        message += SQLUtil::TypeName(type);
        message += " instead of type ";
        message += SQLUtil::TypeName(kind);
    } else {
        message += "No appropriate type could be derived for parameter ";
        message += reference;
    }
    diagnostics_.Add("QP010", 0, message, 0);
}

// The common path of the Bind methods: it checks the number, lets `store` put the value into the
// slot and turns a type error into a diagnostic. A `store` that returns nonzero has already added
// its own diagnostic. `catchAll` is set for raw and string values; it also turns other SQL
// exceptions into diagnostics, which otherwise pass on to the caller.
int SQLStatement::BindValue(int parameterNumber, int kind, int catchAll,
                            SQLCallRef<int(SQLParameter &)> store) {
    if (parameterNumber < 0 || parameterNumber >= parameterCount_) {
        String message("Invalid parameter number ");
        message += SQLUtil::IntToText(parameterNumber);
        diagnostics_.Add("HYS02", 0, message, 0);
        return -1;
    }
    SQLStatementParameter &slot = parameters_[parameterNumber];
    try {
        if (store(slot.value) != 0) return -1;
    } catch (const SQLExInvalidParameterType &) {
        ReportParameterTypeError(parameterNumber, kind);
        return -1;
    } catch (const SQLException &e) {
        if (!catchAll) throw;
        diagnostics_.Add(e.SqlState(), e.NativeError(), e.MessageText(), 0);
        return -1;
    }
    // Reached only when the value was stored. A failed bind leaves the flag as it was, so an
    // earlier successful bind still counts.
    slot.bound = 1;
    return 0;
}

// The core of Prepare (isPrepare 1) and SoftPrepare (isPrepare 0). It takes a parsed form from the
// cache or builds one, then fills the members that point into it, sets up the slots and registers
// the statement. Up to the release of the old contents a refusal changes nothing but the
// diagnostics. After that, any exception goes through AbandonPrepare and is thrown again.
int SQLStatement::DoPrepare(const char *text, int sessionId, int mode, int isPrepare) {
    diagnostics_.Clear();
    if (cursorOpen_) {
        diagnostics_.Add("24000", 0, "An open cursor is associated with the current statement", 0);
        return -1;
    }
    // Refused before it is copied: the parser counts in 32 bits.
    SQLCheckStatementTextLength(text);
    // Copied before anything is released: the text may be the statement's own.
    std::unique_ptr<char[]> copy(CopyText(text != nullptr ? text : ""));
    // Hashed once: the cache's lookup here and its Put at the release share it.
    const uint32_t hash = SQLStatementCacheTraits::Hash(copy.get());
    // A SoftPrepare of a soft-closed statement must not release it, because that would destroy the
    // bound values. It only leaves the registry, since it is registered again below. A new
    // statement has nothing to release.
    if (state_ == SQL_STMT_SOFT_CLOSED && !isPrepare)
        SQLStatementRegistry::Unregister(this);
    else if (state_ != SQL_STMT_NEW)
        Release(0);

    try {
        if (parsed_ == nullptr) {
            if (SQLStatementCache *cache = SQLCurrentStatementCache()) {
                SQLParsedStatement *cached = nullptr;
                // A Prepare that reports the names it uses parses the text itself: the cached form
                // cannot tell them again.
                const int reportsNames = isPrepare && whereUsedCallback_ != nullptr;
                if (!reportsNames) cache->TryTake(copy.get(), hash, &cached);
                // The cache finds a form by its text alone, but the mode also shapes the parse and
                // the name resolution. A form made under another mode is therefore thrown away and
                // the text parsed again.
                if (cached != nullptr && cached->mode != mode) {
                    delete cached;
                    cached = nullptr;
                }
                if (cached != nullptr) {
                    parsed_ = cached;
                    // Prepare takes the select targets from the cached form. SoftPrepare goes the
                    // other way and installs those the statement kept, so names and lists that
                    // callers obtained before the soft close stay in use.
                    if (isPrepare) {
                        selectTargets_ = parsed_->parseInfo.GetSelectTargets();
                        selectStarTables_ = parsed_->parseInfo.GetSelectStarTables();
                    } else {
                        parsed_->parseInfo.SetSelectTargets(selectTargets_);
                        parsed_->parseInfo.SetSelectStarTables(selectStarTables_);
                    }
                }
            } else {
                SQLStatementCacheForPrepare();
            }
        }

        // A cached form can come without its tree. It is then filled again in place, and `created`
        // stays 0 so that the parts it still has are not built a second time.
        if (parsed_ == nullptr || parsed_->tree == nullptr) {
            int created = 0;
            if (parsed_ == nullptr) {
                parsed_ = new SQLParsedStatement(id_, mode);
                created = 1;
            }
            SQLParseInfo &info = parsed_->parseInfo;
            const SQLPrepareSteps &steps = SQLCurrentPrepareSteps();
            SQLTraceStream &trace = SQLTraceStream::Instance();
            // Cleared before the parse and read after the name resolution, so multiLanguage
            // reflects this text only.
            info.dataLanguageUsed = 0;
            // A parsed statement that lost its tree keeps its markers: its execution trees and
            // the parameter slots refer to them.
            if (!created) info.BeginReparse();
            // EndReparse runs whether the parse returns or throws, and also for a newly created
            // form for which BeginReparse was not called.
            try {
                parsed_->tree = steps.parse(copy.get(), mode, &info);
            } catch (...) {
                info.EndReparse();
                throw;
            }
            info.EndReparse();
            if (trace.Flags() & kTreeTrace) {
                trace << "SQL validated tree after parse:" << SQLEndLine;
                parsed_->tree->Print();
                if (!trace.AtLineStart()) trace.EndLine();
            }
            // The resolver may return another root than the one it was given, so its result must
            // replace the tree before anything else uses it.
            parsed_->tree = steps.resolveNames(parsed_->tree, &info, NameResolutionFlags(mode),
                                               whereUsedCallback_);
            parsed_->multiLanguage = info.dataLanguageUsed;
            info.CheckCompnrRestrictions();
            if (mode & 0x10) info.CheckAnsiCompnrRestrictions();
            // Only a newly built form on a Prepare supplies the targets. Otherwise the statement
            // already has its own, taken from the cached form above or kept through a soft close,
            // and the parse info is made to share them.
            if (isPrepare && created) {
                selectTargets_ = info.GetSelectTargets();
                selectStarTables_ = info.GetSelectStarTables();
            } else {
                info.SetSelectTargets(selectTargets_);
                info.SetSelectStarTables(selectStarTables_);
            }
            if (trace.Flags() & kTreeTrace) TraceResolvedTree(trace, parsed_->tree, info);
            steps.checkTree(parsed_->tree);
            if (info.statementKind == SQL_KIND_QUERY && created) {
                // The descriptors are copied out of the tree into the parse info, which lets a
                // form that later loses its tree still describe its columns. The unique_ptr frees
                // the array if a copy throws.
                const int n = parsed_->tree->GetNumCols();
                std::unique_ptr<Array<SQLColumnDescriptor>> columns(
                    new Array<SQLColumnDescriptor>(10));
                for (int i = 0; i < n; ++i) columns->Append(*parsed_->tree->GetColumnDescriptor(i));
                info.SetResultColumns(columns.release());
            }
        }

        // From here the statement owns the new copy, together with the hash under which Release
        // will file it. Exec moves its text out of text_ before it calls SoftPrepare, so this
        // delete does not free the text being prepared.
        delete[] text_;
        text_ = copy.release();
        textHash_ = hash;

        SQLParseInfo &info = parsed_->parseInfo;
        // The pointers set here lead into the parsed form and are valid only while the statement
        // holds it. The company-number parameter is taken only when the text uses it at least
        // once.
        compnrParameter_ = info.GetCompnrUseCount() >= 1 ? info.GetCompnrParameter() : nullptr;
        dataLanguageParameter_ = info.GetDataLanguageParameter();
        tableCompnrParameters_ = &info.GetCompnrParameters();
        // Statements other than queries get 0, which is what NumResultCols then reports for them.
        resultColumnCount_ = info.statementKind == SQL_KIND_QUERY ? info.GetNumResultColumns() : 0;
        retrySpecs_ = info.GetRetrySpecs();
        hasRetryClause_ = retrySpecs_ != nullptr;
        retrySwitch_ = hasRetryClause_ ? &info.retrySwitch : nullptr;
        SetParameters(info.GetNamedParameters());

        // The session is set before Register runs, and taken back if the registry cannot allocate
        // its entry.
        sessionId_ = sessionId;
        try {
            SQLStatementRegistry::Register(this);
        } catch (const std::bad_alloc &) {
            sessionId_ = 0;
            throw;
        }
    } catch (...) {
        AbandonPrepare();
        throw;
    }
    // The state changes only now, after the last step that can fail: AbandonPrepare looks at the
    // old state to decide whether the slots survive.
    mode_ = mode;
    state_ = SQL_STMT_PREPARED;
    // Only an explicit Prepare resets these two. A SoftPrepare from Exec continues the same
    // statement and leaves them as they are.
    if (isPrepare) {
        lastBreakTime_ = -2;
        sessionEnded_ = 0;
    }
    return 0;
}

// The first lambda writes the trace entry and the second does the work, an order shared by the
// other calls of RunMethod; some add a third lambda for the result line. An open cursor is refused
// by DoPrepare, not by the frame.
int SQLStatement::Prepare(const char *text, int sessionId, int mode) {
    return RunMethod(
        kPrepareFrame,
        [&](SQLTraceStream &trace) {
            trace << "SQLStatement::Prepare( SessionId=" << sessionId << " Mode=" << mode << " )"
                  << SQLEndLine << "StatementText:" << SQLEndLine << text;
        },
        [&] {
            // The sweep settings are filled in by the first Prepare that still finds the switch at
            // -1.
            if (SQLStatementSoftCloseSwitch() == -1) InitSweepSettings();
            // The timing learns where the statement was prepared whatever the core's outcome.
            int result;
            try {
                result = DoPrepare(text, sessionId, mode, 1);
            } catch (...) {
                SQLStatementTimingLocation(id_, sessionId, text);
                throw;
            }
            SQLStatementTimingLocation(id_, sessionId, text);
            return result;
        });
}

// Prepares without giving up what a soft close kept: bound values and select targets stay. Unlike
// Prepare it reports no location to the timing, and it does not pass on the names it uses when a
// cached form is found.
int SQLStatement::SoftPrepare(const char *text, int sessionId, int mode) {
    return RunMethod(
        kSoftPrepareFrame,
        [&](SQLTraceStream &trace) {
            trace << "SQLStatement::SoftPrepare( SessionId=" << sessionId << " Mode=" << mode
                  << " )" << SQLEndLine << "StatementText:" << SQLEndLine << text;
        },
        [&] { return DoPrepare(text, sessionId, mode, 0); });
}

// Returns 1 after reporting a value that is too long and 0 when it may be stored. A length equal
// to kMaxMemoryLength is still accepted.
int SQLStatement::RefuseLongValue(int length) {
    if (length <= SQLTokenString::kMaxMemoryLength) return 0;
    diagnostics_.Add("22001", 0, "String data, right truncation", 0);
    return 1;
}

// NULL has no type of its own, so ZSQL_UNDEFINED is passed as the kind to name in a type error.
int SQLStatement::BindNull(int parameterNumber) {
    return RunMethod(
        kBindNullFrame,
        [&](SQLTraceStream &trace) {
            WriteBindEntry(trace, "BindNull", parameterNumber);
            trace << ")";
        },
        [&] {
            return BindValue(parameterNumber, ZSQL_UNDEFINED, 0, [](SQLParameter &p) {
                p.SetNull();
                return 0;
            });
        });
}

// The setter decides whether a date fits the slot. If it throws the type error, BindValue reports
// ZSQL_DATE as the given kind.
int SQLStatement::BindDate(int parameterNumber, int32_t dayNumber) {
    return RunMethod(
        kBindDateFrame,
        [&](SQLTraceStream &trace) {
            WriteBindEntry(trace, "BindDate", parameterNumber);
            trace << " Date=" << dayNumber << ")";
        },
        [&] {
            return BindValue(parameterNumber, ZSQL_DATE, 0, [&](SQLParameter &p) {
                p.SetDate(dayNumber);
                return 0;
            });
        });
}

// Parameter numbers start at 0 here as in the other Bind methods: with two slots, 0 and 1 are
// accepted and 2 gives HYS02.
int SQLStatement::BindInteger(int parameterNumber, int32_t value) {
    return RunMethod(
        kBindIntegerFrame,
        [&](SQLTraceStream &trace) {
            WriteBindEntry(trace, "BindInteger", parameterNumber);
            trace << " Integer=" << value << ")";
        },
        [&] {
            return BindValue(parameterNumber, ZSQL_INTEGER, 0, [&](SQLParameter &p) {
                p.SetInteger(value);
                return 0;
            });
        });
}

// Any NaN is stored through SetNull, so it also succeeds with 0 and marks the slot as bound.
int SQLStatement::BindReal(int parameterNumber, double value) {
    return RunMethod(
        kBindRealFrame,
        [&](SQLTraceStream &trace) {
            WriteBindEntry(trace, "BindReal", parameterNumber);
            trace << " Real=" << value << ")";
        },
        [&] {
            return BindValue(parameterNumber, ZSQL_REAL, 0, [&](SQLParameter &p) {
                // A NaN is no number: NULL, as the NaN results of expressions are.
                if (std::isnan(value))
                    p.SetNull();
                else
                    p.SetReal(value);
                return 0;
            });
        });
}

// The value reaches the trace in hexadecimal before its length is checked, so a refused value is
// still traced.
int SQLStatement::BindRaw(int parameterNumber, const void *bytes, int length) {
    return RunMethod(
        kBindRawFrame,
        [&](SQLTraceStream &trace) {
            WriteBindEntry(trace, "BindRaw", parameterNumber);
            trace << " Raw=X'" << SQLUtil::RawToHex(length, bytes) << "' Length=" << length << ")";
        },
        [&] {
            return BindValue(parameterNumber, ZSQL_RAW, 1, [&](SQLParameter &p) {
                // Tested before the setter runs, so a value that is too long leaves the previous
                // one in the slot. The -1 tells BindValue that the diagnostic has been added.
                if (RefuseLongValue(length)) return -1;
                p.SetRaw(bytes, length);
                return 0;
            });
        });
}

// Takes an explicit length as BindRaw does, with the same length limit and the same conversion of
// SQL exceptions into diagnostics.
int SQLStatement::BindString(int parameterNumber, const char *text, int length) {
    return RunMethod(
        kBindStringFrame,
        [&](SQLTraceStream &trace) {
            WriteBindEntry(trace, "BindString", parameterNumber);
            trace << " Str='" << String(text, length) << "' Length=" << length << ")";
        },
        [&] {
            return BindValue(parameterNumber, ZSQL_STRING, 1, [&](SQLParameter &p) {
                if (RefuseLongValue(length)) return -1;
                p.SetString(text, length);
                return 0;
            });
        });
}

int SQLStatement::BindTimestamp(int parameterNumber, int64_t value) {
    return RunMethod(
        kBindTimestampFrame,
        [&](SQLTraceStream &trace) {
            WriteBindEntry(trace, "BindTimestamp", parameterNumber);
            trace << " Timestamp=" << value << ")";
        },
        [&] {
            return BindValue(parameterNumber, ZSQL_TIMESTAMP, 0, [&](SQLParameter &p) {
                // Zero is the lowest value accepted. Binding -1 adds 22501 with "Timestamp -1 is
                // out of range. It should be at least 0" and leaves the slot unchanged.
                if (value < 0) {
                    String message("Timestamp ");
                    message += SQLUtil::Int64ToText(value);
                    message += " is out of range. It should be at least 0";
                    diagnostics_.Add("22501", 0, message, 0);
                    return -1;
                }
                p.SetTimestamp(value);
                return 0;
            });
        });
}

// Executes the prepared text, preparing it again first if it was soft-closed. A statement that was
// executed before may run again once its cursor is closed. When RunMethod returns, *nrows is
// written whatever the result, and it is 0 if the call did not get as far as DoExec.
int SQLStatement::Exec(int compnr, int *nrows) {
    int rows = 0;
    const int result = RunMethod(
        kExecFrame,
        [&](SQLTraceStream &trace) { trace << "SQLStatement::Exec( Compnr=" << compnr << " )"; },
        [&] {
            // Comes before the state tests, so that they see the state as the sweep leaves it.
            Sweep();
            if (state_ == SQL_STMT_SOFT_CLOSED) {
                // A failed re-prepare took the text: only Close or Prepare can help now.
                if (text_ == nullptr) return SequenceError("Exec");
                // The text is moved out of the member because DoPrepare frees text_ when it
                // installs its own copy. If the prepare fails before that point, text_ stays null,
                // and the test above answers the next Exec with a sequence error.
                char *taken = text_;
                text_ = nullptr;
                const int reprepared = SoftPrepare(taken, sessionId_, mode_);
                delete[] taken;
                if (reprepared != 0) return reprepared;
            } else if (state_ != SQL_STMT_PREPARED && state_ != SQL_STMT_EXECUTED) {
                return SequenceError("Exec");
            }
            if (cursorOpen_) {
                diagnostics_.Add("24000", 0,
                                 "An open cursor is associated with the current statement", 0);
                return -1;
            }
            // The values are loaded after a possible new prepare, since that replaces the parsed
            // form and the parameter definitions in the slots.
            if (LoadExecValues(compnr) != 0) return -1;
            return DoExec(1, &rows);
        },
        [&](SQLTraceStream &trace, int r) {
            trace << "SQLStatement::Exec() returns " << r << " nrows " << rows;
        });
    if (nrows != nullptr) *nrows = rows;
    return result;
}

// Moves to the next row and returns 0, or 100 when there is none. While the trace is on, each
// value of the row is written with its column number, counted from 0.
int SQLStatement::Fetch() {
    return RunMethod(kFetchFrame, {}, [&] {
        // Position 3 means that the rows are used up. Further calls answer 100 without asking the
        // tree again.
        if (position_ == 3) return 100;
        if (!execTree_->Fetch()) {
            position_ = 3;
            return 100;
        }
        // Position 2 means that the cursor is on a row; SaveRetryValues reads values only then.
        position_ = 2;
        SQLTraceStream &trace = SQLTraceStream::Instance();
        if (trace.Flags() & kStatementTrace) {
            trace.Indent();
            const int columns = execTree_->GetNumCols();
            for (int i = 0; i < columns; ++i) {
                trace << "[" << i << "] ";
                execTree_->GetValueStoreAddr(i)->Print();
                trace.EndLine();
            }
            trace.Unindent();
        }
        return 0;
    });
}

// Skips up to `rowCount` rows and tells how many were passed. With four rows left, SkipRows(10)
// sets *skipped to 4 and returns 100. With exactly ten left it returns 0, and the end shows only
// at the next Fetch.
int SQLStatement::SkipRows(int rowCount, int *skipped) {
    // Set before the call as well, so the caller has a defined count even if an exception leaves
    // RunMethod.
    if (skipped != nullptr) *skipped = 0;
    int count = 0;
    const int result = RunMethod(
        kSkipRowsFrame,
        [&](SQLTraceStream &trace) { trace << "SQLStatement::SkipRows(" << rowCount << ")"; },
        [&] {
            if (position_ == 3) return 100;
            count = execTree_->SkipRows(rowCount);
            int result = 0;
            if (count < rowCount) {
                position_ = 3;
                result = 100;
            } else {
                position_ = 2;
            }
            SQLTraceStream &trace = SQLTraceStream::Instance();
            if (trace.Flags() & kStatementTrace) {
                trace.Indent();
                trace << "Skipped " << count << " rows " << SQLEndLine;
                trace.Unindent();
            }
            return result;
        });
    if (skipped != nullptr) *skipped = count;
    return result;
}

// Destroys the tree and its key without giving them back to the parsed form, for a tree that
// failed to stop. An error from Close is dropped, because BreakTree is about to pass on the
// failure that led here.
void SQLStatement::DiscardTree() {
    SQLExecTree *tree = execTree_;
    SQLExecTreeKey *key = execTreeKey_;
    execTree_ = nullptr;
    execTreeKey_ = nullptr;
    if (tree != nullptr && attached_) {
        attached_ = 0;
        try {
            tree->Close();
        } catch (...) {
        }
    }
    attached_ = 0;
    delete tree;
    delete key;
}

// Stops the running tree and returns the statement to the prepared state. Both members change
// before Break is called, so a failure cannot leave the cursor marked as open. A tree that fails
// is discarded and the exception passed on; one that stops stays attached for the next execution.
// It needs a tree to be present.
void SQLStatement::BreakTree() {
    cursorOpen_ = 0;
    state_ = SQL_STMT_PREPARED;
    try {
        execTree_->Break();
    } catch (...) {
        DiscardTree();
        throw;
    }
}

int SQLStatement::Break() {
    return RunMethod(kBreakFrame, {}, [&] {
        BreakTree();
        // Applied only after the tree has stopped. If BreakTree throws, this step is skipped.
        ApplySoftClosePolicy();
        return 0;
    });
}

// Breaks an open cursor and then does a full release, even if the break failed. When both steps
// fail, the first exception is the one reported.
int SQLStatement::Close() {
    return RunMethod(kCloseFrame, {}, [&] {
        // The statement is released whatever its tree does; the tree's first failure is
        // reported afterwards.
        std::exception_ptr failure;
        if (state_ == SQL_STMT_EXECUTED) {
            if (cursorOpen_) {
                try {
                    BreakTree();
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            // Also covers an executed statement whose cursor is not open, so that Release finds
            // nothing left to break.
            state_ = SQL_STMT_PREPARED;
        }
        try {
            Release(0);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        if (failure) std::rethrow_exception(failure);
        return 0;
    });
}

// Gives the tree and the parsed form back but keeps the text, slots and select targets for the
// next Exec. Release leaves the state at SQL_STMT_NEW, so the soft-closed state has to be set
// after it. A statement that was never prepared can get here too; it has no text, and Exec then
// refuses it.
int SQLStatement::SoftClose() {
    return RunMethod(kSoftCloseFrame, {}, [&] {
        try {
            Release(1);
        } catch (...) {
            // The release went through; only the tree failed to stop, and it is gone.
            if (parsed_ == nullptr) state_ = SQL_STMT_SOFT_CLOSED;
            throw;
        }
        state_ = SQL_STMT_SOFT_CLOSED;
        return 0;
    });
}

// Records where Retry should resume. On a row it copies the source value of each retry spec; after
// the last row it only notes that fact. At any other position the earlier retry point stays and
// only the trace says so.
int SQLStatement::SaveRetryValues() {
    return RunMethod(kSaveRetryValuesFrame, {}, [&] {
        SQLTraceStream &trace = SQLTraceStream::Instance();
        const int traced = (trace.Flags() & kStatementTrace) != 0;
        if (position_ == 2) {
            // The language is an index into the elements of a multi-language value: with three
            // elements, 0 to 2 select a text, while 3 or a negative number stores NULL.
            const int language = dataLanguageParameter_->GetInteger();
            for (int more = retrySpecs_->First(); more; more = retrySpecs_->Next()) {
                const SQLRetrySpec &spec = *retrySpecs_->Current();
                const SQLValueStore *source = spec.sourceValue;
                if (source->IsArray()) {
                    // A multi-language value: its text in the current data language. A language
                    // the value has no element for counts as NULL.
                    if (language < 0 || language >= source->GetCount()) {
                        spec.retryValue->SetNull();
                        source = nullptr;
                    } else {
                        const SQLValueStore &element = source->GetElement(language);
                        if (!element.IsArray() && element.IsNull())
                            spec.retryValue->SetNull();
                        else
                            spec.retryValue->SetString(element.GetLength(), element.GetString());
                        // From here `source` serves only the trace, which shows the chosen element
                        // and not the whole array. It is null when the language has no element,
                        // and the line then ends after the equals sign.
                        source = &element;
                    }
                } else {
                    spec.retryValue->Copy(*source);
                }
                if (traced) {
                    trace << "Parameter " << spec.parameter->GetId() << " = ";
                    if (source != nullptr) source->Print();
                    trace.EndLine();
                }
            }
            // Set after all values are copied, so an exception on the way does not declare a new
            // retry point.
            retryPointKind_ = 2;
        } else if (position_ == 3) {
            retryPointKind_ = 3;
            if (traced) trace << "RetryPoint set after last row" << SQLEndLine;
        } else if (traced) {
            trace << (retryPointKind_ == 2 ? "Retry values unchanged since last SaveRetryValues"
                                           : "RetryPoint set before first row")
                  << SQLEndLine;
        }
        return 0;
    });
}

// Starts the query again, from the saved values if there are any. BreakTree is used in place of
// Break, so the soft-close policy is not applied between stopping and executing.
int SQLStatement::Retry() {
    return RunMethod(kRetryFrame, {}, [&] {
        // At position 1 the open cursor is left as it is and the call succeeds at once.
        if (position_ == 1) return 0;
        BreakTree();
        // Only retry point kind 2 has saved values to put back. With any other kind the query is
        // executed in the same mode as a plain Exec.
        if (retryPointKind_ != 2) return DoExec(1, nullptr);
        for (int more = retrySpecs_->First(); more; more = retrySpecs_->Next()) {
            const SQLRetrySpec &spec = *retrySpecs_->Current();
            // The saved values must be in the parameters before DoExec runs; mode 2 tells it that
            // this is a restart from them.
            spec.parameter->SetValue(*spec.retryValue);
        }
        return DoExec(2, nullptr);
    });
}

// Accepts 0 and upwards, for a prepared query only. A refused size leaves the earlier one in
// force, and a full release puts it back to -1.
int SQLStatement::SetBufferSize(int bufferSize) {
    return RunMethod(
        kSetBufferSizeFrame,
        [&](SQLTraceStream &trace) {
            trace << "SQLStatement::SetBufferSize( BufferSize = " << bufferSize << " )";
        },
        [&] {
            if (parsed_->parseInfo.statementKind != SQL_KIND_QUERY) {
                diagnostics_.Add("07005", 0,
                                 "Prepared statement is not a cursor specification - invalid "
                                 "call to SetBufferSize",
                                 0);
                return -1;
            }
            if (bufferSize < 0) {
                String message("Invalid buffer size ");
                message += SQLUtil::IntToText(bufferSize);
                diagnostics_.Add("HYS04", 0, message, 0);
                return -1;
            }
            bufferSize_ = bufferSize;
            return 0;
        });
}

// Allowed in any state, even before the first Prepare, since it touches only timeOut_. A refused
// value leaves the earlier one in place.
int SQLStatement::SetTimeOut(int seconds) {
    return RunMethod(
        kSetTimeOutFrame,
        [&](SQLTraceStream &trace) {
            trace << "SQLStatement::SetTimeOut( TimeOut = " << seconds << " )";
        },
        [&] {
            if (seconds < 0) {
                String message("Invalid time out value ");
                message += SQLUtil::IntToText(seconds);
                diagnostics_.Add("HYS04", 0, message, 0);
                return -1;
            }
            timeOut_ = seconds;
            return 0;
        });
}

// The caller's pointer is written only on success. The descriptor lies in the parsed form's column
// array, so it must not be used after the statement gives that form back.
int SQLStatement::GetColumnDescriptor(int columnNumber,
                                      const SQLColumnDescriptor **columnDescriptor) {
    const SQLColumnDescriptor *descriptor = nullptr;
    const int result = RunMethod(
        kGetColumnDescriptorFrame,
        [&](SQLTraceStream &trace) {
            trace << "SQLStatement::GetColumnDescriptor( ColumnNumber=" << columnNumber
                  << " pColumnDesc=" << Address(columnDescriptor) << " )";
        },
        [&] { return ColumnDescriptorBody(columnNumber, &descriptor); },
        [&](SQLTraceStream &trace, int r) {
            trace << "SQLStatement::GetColumnDescriptor( ColumnDesc=" << Address(descriptor)
                  << " ) returns " << r;
        });
    if (result == 0 && columnDescriptor != nullptr) *columnDescriptor = descriptor;
    return result;
}

// Both outputs are written only on success. The name belongs to selectTargets_, which outlives a
// soft close but not a Close or a new Prepare.
int SQLStatement::GetResultColParameterName(int columnNumber, const char **parameterName,
                                            int *derived) {
    const char *name = nullptr;
    int derivedFlag = 0;
    const int result = RunMethod(
        kGetResultColParameterNameFrame,
        [&](SQLTraceStream &trace) {
            trace << "SQLStatement::GetResultColParameterName( ColumnNumber=" << columnNumber
                  << " pParameterName=" << Address(parameterName) << " )";
        },
        [&] { return ResultColParameterNameBody(columnNumber, &name, &derivedFlag); },
        [&](SQLTraceStream &trace, int r) {
            trace << "SQLStatement::GetSelectTarget( ParameterName='" << name << "' ) returns "
                  << r;
        });
    if (result == 0) {
        if (parameterName != nullptr) *parameterName = name;
        if (derived != nullptr) *derived = derivedFlag;
    }
    return result;
}

// The work without frame and trace, shared by GetColumnDescriptor and DescribeResultColumn. The
// caller must have checked the state, because parsed_ is read here.
int SQLStatement::ColumnDescriptorBody(int columnNumber, const SQLColumnDescriptor **descriptor) {
    if (CheckResultColumn(columnNumber, "GetColumnDescriptor", "Invalid column numnber ") != 0)
        return -1;
    *descriptor = &(*parsed_->parseInfo.GetResultColumns())[columnNumber];
    return 0;
}

int SQLStatement::ResultColParameterNameBody(int columnNumber, const char **name, int *derived) {
    // Checks the number against the column count; the test below checks it against the targets,
    // which may be absent or fewer than the columns.
    if (CheckResultColumn(columnNumber, "DescribeResultCol", "Invalid column number ") != 0)
        return -1;
    const SQLSelectTargetArray *targets = selectTargets_.Ptr();
    if (targets == nullptr || columnNumber >= targets->Count()) {
        // A query whose select list left no target for the column: nothing to name.
        ReportColumnNumber("Invalid column number ", columnNumber);
        return -1;
    }
    *name = (*targets)[columnNumber].name;
    *derived = (*targets)[columnNumber].derived;
    return 0;
}

// Gives name, derived flag and descriptor in one call. With the metadata trace on it goes through
// the two public methods, so that their trace lines appear; without it the bodies are called
// directly to the same effect.
int SQLStatement::DescribeResultColumn(int columnNumber, const char **parameterName, int *derived,
                                       const SQLColumnDescriptor **columnDescriptor) {
    if (SQLTraceStream::Instance().Flags() & kMetadataTrace) {
        const char *name = nullptr;
        if (GetResultColParameterName(columnNumber, &name, derived) != 0) return -1;
        if (parameterName != nullptr) *parameterName = name;
        // A column without a name ends here with success, and *columnDescriptor keeps what it
        // held.
        if (name == nullptr || name[0] == '\0') return 0;
        return GetColumnDescriptor(columnNumber, columnDescriptor);
    }
    // What the two frames do without a trace: neither is timed nor guarded.
    const char *name = nullptr;
    int derivedFlag = 0;
    diagnostics_.Clear();
    if (!CheckFrame(kGetResultColParameterNameFrame) ||
        ResultColParameterNameBody(columnNumber, &name, &derivedFlag) != 0)
        return -1;
    if (parameterName != nullptr) *parameterName = name;
    if (derived != nullptr) *derived = derivedFlag;
    if (name == nullptr || name[0] == '\0') return 0;
    const SQLColumnDescriptor *descriptor = nullptr;
    // The second step clears the diagnostics just as the frame of GetColumnDescriptor would, so
    // both paths leave the same records behind.
    diagnostics_.Clear();
    if (!CheckFrame(kGetColumnDescriptorFrame) ||
        ColumnDescriptorBody(columnNumber, &descriptor) != 0)
        return -1;
    if (columnDescriptor != nullptr) *columnDescriptor = descriptor;
    return 0;
}

// Hands out the address of a column's value inside the execution tree, hence the executed state in
// its frame. The tree owns the store, so the pointer ends with the tree.
int SQLStatement::GetValueStoreAddr(int columnNumber, SQLValueStore **valueStore) {
    SQLValueStore *store = nullptr;
    const int result = RunMethod(
        kGetValueStoreAddrFrame,
        [&](SQLTraceStream &trace) {
            trace << "SQLStatement::GetValueStoreAddr( ColumnNumber=" << columnNumber
                  << " pValueStore=" << Address(valueStore) << " )";
        },
        [&] {
            if (CheckResultColumn(columnNumber, "GetValueStoreAddr", "Invalid column numnber ") !=
                0)
                return -1;
            store = execTree_->GetValueStoreAddr(columnNumber);
            return 0;
        },
        [&](SQLTraceStream &trace, int r) {
            trace << "SQLStatement::GetValueStoreAddr( ValueStore=" << Address(store)
                  << " ) returns " << r;
        });
    if (result == 0 && valueStore != nullptr) *valueStore = store;
    return result;
}

// Reads the slots and not the parsed form, which is why it also works on a soft-closed statement.
// The type is the one the slot's value has now.
int SQLStatement::GetParameterName(int parameterNumber, const char **parameterName, int *type) {
    const char *name = nullptr;
    int valueType = 0;
    const int result = RunMethod(
        kGetParameterNameFrame,
        [&](SQLTraceStream &trace) {
            trace << "SQLStatement::GetParameterName( ParameterNumber=" << parameterNumber
                  << " pParameterName=" << Address(parameterName) << " )";
        },
        [&] {
            if (parameterNumber < 0 || parameterNumber >= parameterCount_) {
                String message("Invalid parameter number ");
                message += SQLUtil::IntToText(parameterNumber);
                diagnostics_.Add("HYS02", 0, message, 0);
                return -1;
            }
            name = parameters_[parameterNumber].name;
            valueType = parameters_[parameterNumber].value.GetType();
            return 0;
        },
        [&](SQLTraceStream &trace, int r) {
            trace << "SQLStatement::GetParameterName(";
            if (r == 0) trace << "ParameterName='" << name << "'";
            trace << ") returns " << r;
        });
    if (result == 0) {
        if (parameterName != nullptr) *parameterName = name;
        if (type != nullptr) *type = valueType;
    }
    return result;
}

// Returns the statement kind as a number: 0 is Select, 1 Update and 2 Delete, as the trace names
// them.
int SQLStatement::GetStatementType(int *statementType) {
    int type = 0;
    const int result = RunMethod(
        kGetStatementTypeFrame,
        [&](SQLTraceStream &trace) {
            trace << "SQLStatement::GetStatementType( pStmtType=" << Address(statementType) << " )";
        },
        [&] {
            type = parsed_->parseInfo.statementKind;
            return 0;
        },
        [&](SQLTraceStream &trace, int r) {
            trace << "SQLStatement::GetStatementType(";
            if (r == 0) {
                static const char *const kTypeNames[] = {"Select", "Update", "Delete"};
                // Keeps a kind outside 0 to 2 from indexing past the three names.
                if (type < 0 || type > 2) SQL_INTERNAL_ERROR("Unexpected statement type %d", type);
                trace << "StmtType='" << kTypeNames[type] << "'";
            }
            trace << ") returns " << r;
        });
    if (result == 0 && statementType != nullptr) *statementType = type;
    return result;
}

// Lends the list without a counted reference for the caller, who must not free it. It may be null,
// and it stays valid until a Close or a new Prepare lets it go.
int SQLStatement::GetSelectStarTables(SQLSelectStarTableList **selectStarTables) {
    SQLSelectStarTableList *tables = nullptr;
    const int result = RunMethod(
        kGetSelectStarTablesFrame,
        [&](SQLTraceStream &trace) {
            trace << "SQLStatement::GetSelectStarTables( pSelectStarTableList="
                  << Address(selectStarTables) << " )";
        },
        [&] {
            tables = selectStarTables_.Ptr();
            return 0;
        },
        [&](SQLTraceStream &trace, int r) {
            trace << "SQLStatement::GetSelectStarTables( SelectStarTables='" << Address(tables)
                  << "' ) returns " << r;
        });
    if (result == 0 && selectStarTables != nullptr) *selectStarTables = tables;
    return result;
}

// Counts the slots made by SetParameters, so the valid numbers for the Bind methods are 0 to this
// count less one.
int SQLStatement::NumParameters(int *parameterCount) {
    int count = 0;
    const int result = RunMethod(
        kNumParametersFrame,
        [&](SQLTraceStream &trace) {
            trace << "SQLStatement::NumParameters( pParameterCount=" << Address(parameterCount)
                  << " )";
        },
        [&] {
            count = parameterCount_;
            return 0;
        },
        [&](SQLTraceStream &trace, int r) {
            trace << "SQLStatement::NumParameters( ParameterCount=" << count << " ) returns " << r;
        });
    if (result == 0 && parameterCount != nullptr) *parameterCount = count;
    return result;
}

// Gives the count stored by DoPrepare; an update or delete succeeds with 0 columns.
int SQLStatement::NumResultCols(int *columnCount) {
    int count = 0;
    const int result = RunMethod(
        kNumResultColsFrame,
        [&](SQLTraceStream &trace) {
            trace << "SQLStatement::NumResultCols( pColumnCount=" << Address(columnCount) << " )";
        },
        [&] {
            count = resultColumnCount_;
            return 0;
        },
        [&](SQLTraceStream &trace, int r) {
            trace << "SQLStatement::NumResultCols( ColumnCount=" << count << " ) returns " << r;
        });
    if (result == 0 && columnCount != nullptr) *columnCount = count;
    return result;
}

// Reads the first diagnostic record. Its frame does not clear the diagnostics, since that would
// remove the record being asked for. Every output pointer may be null. A messageText that is given
// must have room for kMessageBufferSize bytes, because no length is passed in.
int SQLStatement::GetDiagRec(char *sqlState, int *nativeError, char *messageText,
                             int16_t *textLength, int *lineNumber) {
    char state[6] = "";
    int native = 0;
    int16_t length = 0;
    int line = 0;
    // The message goes straight into the caller's buffer, or into this one for the trace.
    char ownText[pSQLDiagRecList::kMessageBufferSize];
    char *text = messageText != nullptr ? messageText : ownText;
    // Makes the text an empty string from the start, so the result line and the caller have a
    // terminated text when no message is written.
    text[0] = 0;
    return RunMethod(
        kGetDiagRecFrame,
        [&](SQLTraceStream &trace) {
            trace << "SQLStatement::GetDiagRec( RecordNumber=" << 1
                  << " SqlState=" << Address(sqlState) << " pNativeError=" << Address(nativeError)
                  << " MessageText=" << Address(messageText)
                  << " BufferLength=" << pSQLDiagRecList::kMessageBufferSize
                  << " pTextLength=" << Address(textLength)
                  << " pLineNumber=" << Address(lineNumber) << " )";
        },
        [&] {
            const int found = diagnostics_.GetFirst(&line, state, &length, &native, text);
            if (sqlState != nullptr) {
                // Copies five characters and the terminating NUL, so sqlState needs room for six
                // bytes. The outputs are filled whatever GetFirst returned, with the initial empty
                // values if it wrote nothing.
                for (int i = 0; i < 6; ++i) sqlState[i] = state[i];
            }
            if (nativeError != nullptr) *nativeError = native;
            if (textLength != nullptr) *textLength = length;
            if (lineNumber != nullptr) *lineNumber = line;
            return found;
        },
        [&](SQLTraceStream &trace, int r) {
            trace << "SQLStatement::GetDiagRec("
                  << " SqlState=" << state << " NativeError=" << native << " MessageText=\"" << text
                  << "\""
                  << " TextLength=" << length << " LineNumber=" << line << " ) returns " << r;
        });
}
