// The frame that every public method of SQLStatement runs in, described per method.
//
// A call goes through these steps: the entry trace line, the start of the statement timing,
// clearing the diagnostics, the state check and the further checks of the statement's own
// state, the body inside the method's exception guard, the end of the timing and the exit trace
// line. A failed check adds its record, skips the body and makes the result -1; the timing end and
// the exit trace still follow. An exception that the guard lets through skips both.
#pragma once

#include <type_traits>

class SQLTraceStream;

// The states of a statement.
enum SQLStatementState {
    SQL_STMT_NEW = 1,          // no text, no parsed form, not registered
    SQL_STMT_PREPARED = 2,     // text, parsed form, parameters and registration present
    SQL_STMT_EXECUTED = 3,     // an execution tree has run (a query's cursor may be open)
    SQL_STMT_SOFT_CLOSED = 4,  // text, parameters and registration kept; parsed form given back
};

// Bits of SQLMethodFrame::acceptedStates.
constexpr int SQLInState(int state) {
    return 1 << state;
}
constexpr int kSQLAnyState = SQLInState(SQL_STMT_NEW) | SQLInState(SQL_STMT_PREPARED) |
                             SQLInState(SQL_STMT_EXECUTED) | SQLInState(SQL_STMT_SOFT_CLOSED);

// Further checks of the statement's own state, made after the state check unless said otherwise;
// the first failing check adds its record.
enum SQLMethodCheck {
    // "24000" "An open cursor is associated with the current statement" while a cursor is open.
    SQL_CHECK_NO_OPEN_CURSOR = 0x1,
    // "24000" "There is no open cursor associated with the current statement" without one.
    SQL_CHECK_OPEN_CURSOR = 0x2,
    // "HYS03" name " called on a statement without retry clause" without a RETRY clause.
    SQL_CHECK_RETRY_CLAUSE = 0x4,
    // The RETRY clause check is made before the state check.
    SQL_CHECK_RETRY_CLAUSE_FIRST = 0x8,
};

// What the frame does with an exception of the body.
enum SQLMethodGuard {
    // Nothing: every exception passes to the caller.
    SQL_GUARD_NONE = 0,
    // SQLException: a record with its SQLSTATE, native error and text (a syntax error's position
    // as the line number); std::bad_alloc: "QP501", 501, "No more memory"; anything else: no
    // record. The result is -1 in each case.
    SQL_GUARD_FULL = 1,
    // Any exception: result -1, no record.
    SQL_GUARD_ANY = 2,
};

// One public method's frame.
struct SQLMethodFrame {
    // The method's name as in its traces and its sequence error ("Fetch").
    const char *name;
    // Trace classes that select the entry and exit lines (0x400 | 0x800, or 0x800 for the
    // metadata queries).
    int traceFlags;
    // Statement timing operation (SQLTimingOperation), SQL_TIMING_NONE when not timed.
    int timingOperation;
    // 1 when the call clears the diagnostics of the previous call.
    int clearsDiagnostics;
    // SQLInState bits of the states the method accepts; any other state adds "HY010".
    int acceptedStates;
    // SQLMethodCheck bits.
    int checks;
    // SQLMethodGuard.
    int guard;
    // The name in the sequence error when it differs from `name`; null otherwise.
    const char *sequenceErrorName;
};

// A borrowed reference to a callable, for handing lambdas to the frame without copying them or
// allocating. It must not outlive the callable (a lambda written in the call is fine). An empty
// reference calls nothing; test it with IsSet.
template <class Signature>
class SQLCallRef;

template <class R, class... Args>
class SQLCallRef<R(Args...)> {
  public:
    SQLCallRef() : object_(nullptr), call_(nullptr) {}
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, SQLCallRef>) SQLCallRef(F &&function)
        : object_(const_cast<void *>(static_cast<const void *>(&function))),
          call_(&Call<std::remove_reference_t<F>>) {}

    bool IsSet() const { return call_ != nullptr; }
    R operator()(Args... args) const { return call_(object_, args...); }

  private:
    template <class F>
    static R Call(void *object, Args... args) {
        return (*static_cast<F *>(object))(args...);
    }

    void *object_;
    R (*call_)(void *, Args...);
};

// Writes the method's signature after the "[" id "] " prefix (the frame ends the line).
typedef SQLCallRef<void(SQLTraceStream &)> SQLEntryTraceWriter;
// The body; returns the method's result (0, -1 or 100).
typedef SQLCallRef<int()> SQLMethodBody;
// Writes the exit text after the prefix, given the result (the frame ends the line).
typedef SQLCallRef<void(SQLTraceStream &, int)> SQLExitTraceWriter;
