// The statement registry: every prepared statement is registered under its database session, so
// that the end of a session closes the session's statements and Sweep can find idle ones.
//
// A process-wide table (13 buckets) maps a session id to the session's table (769 buckets), made
// when the session's first statement registers and destroyed when the session is closed. A
// session table maps statement ids to statements; an entry is found by id and removed by
// identity, so two statements that share an id (the id counter wraps after 2^32 statements) never
// remove each other. A statement with a nonzero session id is in its session's table exactly
// once; one with session id 0 is in none.
//
// Single-threaded; the tables are unlocked globals.
#pragma once

#include <cstdint>

class SQLStatement;

class SQLStatementRegistry {
  public:
    // Enters the statement under its session id, making the session's table when it has none.
    // Nothing for session id 0. std::bad_alloc leaves the registry as it was.
    static void Register(SQLStatement *statement);
    // Removes the statement's own entry from its session's table and sets its session id to 0;
    // nothing when the session id is 0.
    static void Unregister(SQLStatement *statement);
    // Closes every statement of the session (each Close unregisters it) and marks it as one whose
    // session ended, then destroys the session's table and removes its entry. An unknown session
    // id does nothing. Never throws: a statement whose Close fails (its tree failed to stop) is
    // logged (keyword "SQL") and left unregistered and released as far as it went; the walk goes
    // on.
    static void CloseSession(int sessionId);

    // Calls `visit` for every registered statement (sessions and statements in table order).
    // `visit` must not register or unregister statements.
    static void ForEach(void (*visit)(SQLStatement *statement, void *context), void *context);
    // The number of statements registered for the session; -1 when the session has no table.
    static int Count(int sessionId);
};

// Logs the exception being handled (call only inside a catch block) under the keyword "SQL":
// "Statement <id>: <what> failed: SQLState <state>: <text> (<native>)", or the text of a foreign
// exception. Never throws.
void SQLLogStatementFailure(int statementId, const char *what) noexcept;

// The soft-close switch: -1 before the first Prepare of the process, then 0 (off) or 1 (on).
int SQLStatementSoftCloseSwitch();
// The earliest Break time recorded since the last Sweep walk; -1 when none.
int64_t SQLStatementEarliestBreakTime();
