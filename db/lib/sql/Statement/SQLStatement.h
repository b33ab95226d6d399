// One SQL statement as the exported SQL functions see it: the object behind a statement handle.
//
// A statement holds its text, the parsed form taken from the statement cache, the parameter slots
// with their bound values, the current execution tree with its key, the cursor and retry-point
// state and the diagnostic records of the last call. Every public method returns 0 for success,
// -1 for an error and 100 when there is no (more) data, and leaves the details of an error in the
// diagnostic records, which the next public call clears (GetDiagRec excepted). Inside the engine
// failures are exceptions; the method frame (SQLMethodFrame.h) turns them into records.
//
// Each statement has an id from a process-wide counter that starts at 1 and is never reused; it
// prefixes every trace line of the statement ("[" id "] ") and keys the statement registry.
//
// Single-threaded: the id counter is an unlocked global, and a statement is used by one thread.
#pragma once

#include <cstdint>

#include "db/lib/sql/Statement/SQLDiagRec.h"
#include "db/lib/sql/Statement/SQLMethodFrame.h"
#include "db/lib/sql/Statement/SQLRetrySpec.h"
#include "db/lib/sql/Statement/SQLSelectTarget.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "db/lib/sql/include/Array.h"

class SQLColumnDescriptor;
class SQLExecTree;
class SQLExecTreeKey;
class SQLParameter;
class SQLParsedStatement;
class SQLValueStore;
struct SQLNamedParameter;
struct SQLRetrySwitch;
struct SQLStatementParameter;

class SQLStatement {
  public:
    // Takes the next id; state 1 with nothing held, no buffer size and no time-out set (-1).
    // Writes "[" id "] SQLStatement::Constructor" when trace flag 0x400 or 0x800 is set.
    // std::bad_alloc when the diagnostics cannot be made (the id is used up then).
    SQLStatement();
    SQLStatement(const SQLStatement &) = delete;
    SQLStatement &operator=(const SQLStatement &) = delete;
    // Writes "[" id "] SQLStatement::Destructor" (flags 0x400 or 0x800), releases everything
    // (unregisters, gives the execution tree and the parsed form back to their caches, frees text
    // and parameters), then drops the select-target and select-star holders and the diagnostics.
    virtual ~SQLStatement();

    int Id() const { return id_; }
    // SQLStatementState.
    int State() const { return state_; }
    // Nonzero when the statement has a RETRY clause.
    int HasRetryClause() const { return hasRetryClause_; }
    // The saved retry point: 1 before the first row, 2 values saved from a row, 3 after the last
    // row.
    int RetryPointKind() const { return retryPointKind_; }
    // The session the statement is registered under; 0 when unregistered.
    int SessionId() const { return sessionId_; }
    // 1 once the statement was closed because its session ended (SQLStatementRegistry::
    // CloseSession), until a Prepare succeeds for a session again.
    int SessionEnded() const { return sessionEnded_; }
    // -2 from a Prepare until the first Break, -1 after that Break soft-closed the statement,
    // otherwise the time (engine wall clock, seconds) of the last Break.
    int64_t LastBreakTime() const { return lastBreakTime_; }

    // The parameter slots, one per marker (see SQLStatementParameter): their count, and slot
    // `parameterNumber`, or null outside 0 .. count - 1.
    int ParameterCount() const { return parameterCount_; }
    const SQLStatementParameter *ParameterSlot(int parameterNumber) const;

    // The host's where-used callback (null for none), handed to name resolution by Prepare.
    void SetWhereUsedCallback(SQLWhereUsedFunc callback) { whereUsedCallback_ = callback; }

    // ---- public methods; each runs in its frame (states, checks, guard: see the .cpp) ----

    int Prepare(const char *text, int sessionId, int mode);
    int SoftPrepare(const char *text, int sessionId, int mode);

    // Binding by parameter number (from 0), in states 2, 3 and 4. A bound value is kept until the
    // next bind of the slot or a full release, also through a soft close; after Exec it takes
    // effect at the next Exec. Failures ("HYS02" for a number outside 0 .. count - 1, "QP010" for
    // a value of the wrong kind, see ReportParameterTypeError) change nothing. BindRaw and
    // BindString also turn every other SQLException into a record; the other methods let it pass.
    //
    // BindNull makes the value NULL: the slot counts as bound, its SQLParameter as unbound.
    int BindNull(int parameterNumber);
    int BindDate(int parameterNumber, int32_t dayNumber);
    int BindInteger(int parameterNumber, int32_t value);
    // A NaN binds NULL (no comparison with it holds, pushed to a driver or not).
    int BindReal(int parameterNumber, double value);
    // A zero length is "QP011" (316). BindRaw and BindString refuse a value longer than a token
    // string item carries (65535 bytes) with "22001" "String data, right truncation", so that
    // a statement never runs with it, wherever its conditions are evaluated.
    int BindRaw(int parameterNumber, const void *bytes, int length);
    // `length` bytes of text, not NUL-terminated.
    int BindString(int parameterNumber, const char *text, int length);
    // A value below 0 is "22501" "Timestamp " value " is out of range. It should be at least 0".
    int BindTimestamp(int parameterNumber, int64_t value);

    // Runs the statement for a company number; `nrows` (may be null) receives the row count, 0
    // when the statement did not run.
    int Exec(int compnr, int *nrows);

    int Fetch();
    // `skipped` (may be null) is set to 0 before anything else, then to the rows skipped.
    int SkipRows(int rowCount, int *skipped);
    int Break();
    int Close();
    // Gives the parsed form and the execution tree back to their caches; no clearing of the
    // diagnostics and no state check.
    int SoftClose();
    int SaveRetryValues();
    int Retry();
    int SetBufferSize(int bufferSize);
    int SetTimeOut(int seconds);

    // Metadata queries. An output is written only when the call succeeds and its pointer is not
    // null.
    int GetColumnDescriptor(int columnNumber, const SQLColumnDescriptor **columnDescriptor);
    int GetResultColParameterName(int columnNumber, const char **parameterName, int *derived);
    // GetResultColParameterName and then, when it succeeds with a name that is not empty,
    // GetColumnDescriptor of one column, as one call: the same results, records and trace lines
    // as those calls (*columnDescriptor is left alone for a column without a name). While trace
    // class 0x800 is off the two method frames are not entered, only their clearing and checks
    // made.
    int DescribeResultColumn(int columnNumber, const char **parameterName, int *derived,
                             const SQLColumnDescriptor **columnDescriptor);
    int GetValueStoreAddr(int columnNumber, SQLValueStore **valueStore);
    int GetParameterName(int parameterNumber, const char **parameterName, int *type);
    int GetStatementType(int *statementType);
    int GetSelectStarTables(SQLSelectStarTableList **selectStarTables);
    int NumParameters(int *parameterCount);
    int NumResultCols(int *columnCount);

    // The first diagnostic record of the last call (see pSQLDiagRecList::GetFirst; every output
    // may be null, the message buffer holds pSQLDiagRecList::kMessageBufferSize bytes): 0, or
    // 100 with "00000" when there is none, -1 when the query itself fails. Accepted in every
    // state and the one method that leaves the diagnostics as they are.
    int GetDiagRec(char *sqlState, int *nativeError, char *messageText, int16_t *textLength,
                   int *lineNumber);

    // Soft-closes every registered statement in state 2 whose last Break lies more than the
    // soft-close delay back (trace 0x40: "Statement " id " timed out"); it stays registered.
    // Walks the registry only when soft closing is on with a delay above 0 and the earliest Break
    // time recorded since the last walk is older than the delay. Writes "[*] SQLStatement::Sweep()"
    // on entry and, after a walk only, "[*] SQLStatement::Sweep() done" (trace 0x40). Returns 0.
    static int Sweep();
    // Derives the soft-close settings from vorn_sql_soft_close_delay: "-1" switches soft closing
    // off; any other value switches it on with that delay (0 for a value below 1). Forgets the
    // earliest Break time. Run by the first Prepare of the process.
    static void InitSweepSettings();
    // At unload: writes "SQL Statement cache efficiency: " and the cache's efficiency (trace 0x40),
    // then destroys the statement cache with every parsed statement in it and forgets it and its
    // capacity, so that a later Prepare reads vorn_sql_stmt_cache_size again.
    static void DestroyStatementCache();

  protected:
    // Runs one public method's call through its frame (SQLMethodFrame.h) and returns its result.
    // `writeEntry` writes the entry text after the prefix (empty: "SQLStatement::" name "()");
    // `writeExit` the exit text (empty: "SQLStatement::" name "() returns " result). The frame
    // owns nothing of the callables; exceptions of the body are handled as frame.guard says,
    // exceptions of the trace writers pass to the caller.
    int RunMethod(const SQLMethodFrame &frame, SQLEntryTraceWriter writeEntry, SQLMethodBody body,
                  SQLExitTraceWriter writeExit = SQLExitTraceWriter());

    pSQLDiagRecList &Diagnostics() { return diagnostics_; }

    // The core of Prepare (isPrepare 1) and SoftPrepare (0): takes the parsed form of the text
    // from the statement cache (same text and mode) or parses, resolves and checks the text,
    // keeps a copy of the text, takes the parse info's pointers and registers the statement under
    // `sessionId`; state 2, and for Prepare lastBreakTime -2. A soft-closed statement keeps its
    // select-target holders and parameters under SoftPrepare. Failures are exceptions (the frame
    // reports them); the statement then holds no parsed form and is unregistered, in state 1, or
    // still in state 4 after a SoftPrepare of a soft-closed statement. Returns 0, or -1 with
    // "24000" while a cursor is open.
    int DoPrepare(const char *text, int sessionId, int mode, int isPrepare);

    // Gives the statement one parameter slot per marker of `markers` (the parse info's list, in
    // order; null: no markers). Without markers the slots are destroyed. A statement without
    // slots, or with a different number of them, gets new unbound ones; then every slot is pointed
    // at its marker (SQLStatementParameter::Define), keeping its bound value and flag.
    // std::bad_alloc may leave some slots pointed at the new markers and others not.
    void SetParameters(List<SQLNamedParameter *> *markers);

    // Records "QP010" for a value of kind `kind` (a value type code) that slot `parameterNumber`
    // does not accept: "Parameter " ref " should be of type " (the slot's type) " instead of type "
    // (the kind), or "No appropriate type could be derived for parameter " ref while the slot is
    // untyped; ref is "'" name "'" for a named marker, else "number " and the 1-based number.
    void ReportParameterTypeError(int parameterNumber, int kind);

    // The execution core of Exec and Retry, run for the values already in the parse tree's
    // parameters. `kind` 1 runs the normal tree, 2 the retry variant (restarting after the saved
    // retry values). Reuses the current execution tree when its key equals the key of this run;
    // otherwise gives it back to the parsed form's execution-tree cache and takes the tree of
    // this key from there, or builds, optimises and prepares a new one (parsing the text again
    // first when the logical tree was deleted after an earlier build). Then attaches it once,
    // passes on the row limit, buffer size and deadline, makes the tree forget the rows it kept in
    // an earlier execution (SQLForgetKeptRowsVisitor), and executes it: a query opens its
    // cursor, an update or delete reports 100 when it changed no row. `nrows` (may be null)
    // receives the tree's row count. State 3 on success. Returns 0, 100 or -1 with a record;
    // engine exceptions pass to the caller's frame with state and position unchanged.
    int DoExec(int kind, int *nrows);
    // A new key (the caller owns it) of the execution tree that a run of `kind` (as DoExec) needs
    // for the current values of the company-number, per-table company-number and data-language
    // parameters. std::bad_alloc when it cannot be made.
    SQLExecTreeKey *MakeExecTreeKey(int kind);

    // What a Break that stopped the cursor does for soft closing: nothing while it is off; with a
    // delay of 0, SoftClose; on the first Break since Prepare, SoftClose and lastBreakTime -1;
    // otherwise lastBreakTime = now and the process-wide earliest Break time is kept up to date.
    void ApplySoftClosePolicy();

  private:
    friend class SQLStatementRegistry;

    // Writes the prefix "[" id "] " (the caller has tested the flags).
    void WritePrefix(SQLTraceStream &trace) const;
    // The state check and the further checks of a frame; adds the record of the first failure.
    // Returns 1 when the body may run.
    int CheckFrame(const SQLMethodFrame &frame);
    // Runs the body under the frame's guard.
    int RunGuarded(const SQLMethodFrame &frame, SQLMethodBody body);
    // The bodies of GetColumnDescriptor and GetResultColParameterName: 0 with the outputs set,
    // or -1 with a record added.
    int ColumnDescriptorBody(int columnNumber, const SQLColumnDescriptor **descriptor);
    int ResultColParameterNameBody(int columnNumber, const char **name, int *derived);
    // Gives back what the statement holds: the execution tree and the parsed form go back to
    // their caches; a full release (soft 0) also unregisters the statement and frees its text,
    // parameters and select-target and select-star holders and forgets the buffer size. Ends in
    // state 1. A soft release keeps a copy of the text. std::bad_alloc (soft only) when the copy
    // cannot be made, before anything is given back. When the tree's Break or Close throws, the
    // tree is deleted instead of cached, the rest of the release is done, and the exception
    // passes on.
    void Release(int soft);
    // The body of the Bind methods: "HYS02" for a number outside the slots; else `store` is
    // applied to the slot's value and, when it returns 0, the slot is marked bound (a store that
    // refuses the value records why and returns -1). A SQLExInvalidParameterType is reported as a
    // type error of kind `kind`; with `catchAll` every other SQLException becomes a record too.
    // Returns 0 or -1.
    int BindValue(int parameterNumber, int kind, int catchAll,
                  SQLCallRef<int(SQLParameter &)> store);
    // 1 (with the "22001" record) when a bound text or raw value of `length` bytes is longer
    // than a token string item carries; else 0.
    int RefuseLongValue(int length);
    // Destroys the parameter slots.
    void DestroyParameters();
    // Stops the open cursor of an executed statement: the cursor is marked closed and the state
    // set to 2 before the tree's Break is called, so that a tree that fails to stop leaves no
    // cursor behind. Such a tree is discarded (DiscardTree) and its exception passes on.
    void BreakTree();
    // Gives up the current execution tree without caching it: it is closed when attached (an
    // exception of its Close is dropped: the tree is gone either way) and deleted with its key.
    void DiscardTree();
    // Steps of Exec before the run: every slot must be bound ("HYS05" per unbound slot), the
    // bound values go into the parse tree's parameters, the company number and the per-table
    // company numbers must lie in 0 .. 999 ("HYS00"), the pseudo-parameters get their values and
    // the cursor position and retry point start before the first row. Returns 0 or -1.
    int LoadExecValues(int compnr);
    // Builds the execution tree for `key` from the logical tree (the build sets key's tree
    // language), fills in its column references' descriptors, optimises and prepares it; the
    // caller owns the result. Returns null after a failed re-parse (its records are left).
    // Engine exceptions pass on after the partial tree is deleted.
    SQLExecTree *BuildExecTree(int kind, SQLExecTreeKey *key);
    // Passes the statement's row limit, buffer size and deadline to the current tree; the deadline
    // is 0 (none) when neither the statement nor its session sets a time-out. Returns 0, or -1
    // with "QP050" for a row limit below 1.
    int ApplyExecSettings();
    // Records "HY010" "Function sequence error - " name " called out of sequence"; returns -1.
    int SequenceError(const char *name);
    // The checks of the result-column queries after the state: a query ("07005" ... "invalid
    // call to " name otherwise) and a column number in 0 .. resultColumnCount - 1 ("HYS01"
    // `rangeText` and the number otherwise). Returns 0 or -1 with the record.
    int CheckResultColumn(int columnNumber, const char *name, const char *rangeText);
    // Records "HYS01" `rangeText` followed by the column number.
    void ReportColumnNumber(const char *rangeText, int columnNumber);
    // Undoes a failed DoPrepare: destroys the parsed form it holds and the pointers into it; a
    // statement that is not soft-closed also loses its text and ends in state 1.
    void AbandonPrepare();

    int32_t position_;
    int32_t id_;
    int32_t state_;
    int64_t lastBreakTime_;
    char *text_;
    uint32_t textHash_;  // the statement cache's hash of text_, computed once per Prepare
    SQLParsedStatement *parsed_;
    int32_t cursorOpen_;
    int32_t sessionId_;
    int32_t mode_;
    pSQLDiagRecList diagnostics_;
    SQLStatementParameter *parameters_;
    int32_t parameterCount_;
    SQLSelectTargetArrayRefPtr selectTargets_;
    SQLSelectStarTableListRefPtr selectStarTables_;
    SQLParameter *compnrParameter_;
    SQLParameter *dataLanguageParameter_;
    int32_t resultColumnCount_;
    Array<SQLParameter *> *tableCompnrParameters_;
    SQLExecTreeKey *execTreeKey_;
    int32_t bufferSize_;
    int32_t timeOut_;
    SQLExecTree *execTree_;
    int32_t attached_;
    SQLWhereUsedFunc whereUsedCallback_;
    int32_t retryPointKind_;
    SQLRetrySpecList *retrySpecs_;
    int32_t hasRetryClause_;
    SQLRetrySwitch *retrySwitch_;
    int32_t sessionEnded_;
};
