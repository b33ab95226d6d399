/*
 * Keeps a two-level hash, from session id to a per-session table and from there to the statements.
 * Register builds the inner table on first use, Unregister takes out one entry but leaves an
 * emptied table in place, and CloseSession drains the table and deletes it. Walks use a cursor
 * held in the table itself, so two walks over one table cannot be nested.
 */
#include "db/lib/sql/Statement/SQLStatementRegistry.h"

#include <cstdint>
#include <exception>
#include <new>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Statement/SQLStatement.h"
#include "db/lib/sql/include/Hash.h"
#include "platform/al_log.h"

namespace {

// A session table's key: the statement id, hashed and chained by its own value, plus the
// statement itself, so that equality is identity.
struct RegistryKey {
    int32_t id;
    SQLStatement *statement;
};

struct RegistryKeyTraits {
    // The pointer is left out of the hash, so statements sharing an id have equal hashes and Equal
    // tells them apart. A negative id wraps: -1 hashes as 4294967295.
    static uint32_t Hash(const RegistryKey &key) { return static_cast<uint32_t>(key.id); }
    static bool Equal(const RegistryKey &a, const RegistryKey &b) {
        return a.id == b.id && a.statement == b.statement;
    }
};

typedef Hash<RegistryKey, SQLStatement *, RegistryKeyTraits> SessionTable;
typedef Hash<int, SessionTable *> SessionTables;

// Requested minimums, not final sizes: the header gives 13 and 769 buckets.
constexpr int kSessionTablesMinimum = 10;
constexpr int kSessionTableMinimum = 400;

// Made when the library is loaded and never destroyed, so that statements destroyed by other
// static destructors can still unregister.
SessionTables *const g_sessions = new SessionTables(kSessionTablesMinimum);

// Find reports a missing key by throwing; this turns that into null, which callers can test.
SessionTable *FindSession(int sessionId) {
    try {
        return *g_sessions->Find(sessionId);
    } catch (const HashExNotExists &) {
        return nullptr;
    }
}

}  // namespace

void SQLStatementRegistry::Register(SQLStatement *statement) {
    const int sessionId = statement->sessionId_;
    if (sessionId == 0) return;
    SessionTable *table = FindSession(sessionId);
    if (table == nullptr) {
        table = new SessionTable(kSessionTableMinimum);
        // Until the outer insert succeeds nothing else points at the new table, so a failure must
        // delete it here.
        try {
            g_sessions->Insert(sessionId, table);
        } catch (...) {
            delete table;
            throw;
        }
    }
    table->Insert(RegistryKey{statement->id_, statement}, statement);
}

void SQLStatementRegistry::Unregister(SQLStatement *statement) {
    if (statement->sessionId_ == 0) return;
    if (SessionTable *table = FindSession(statement->sessionId_)) {
        try {
            table->Remove(RegistryKey{statement->id_, statement});
        } catch (const HashExNotExists &) {
        }
    }
    // Zero marks the statement as registered nowhere, so a second Unregister returns at its first
    // test.
    statement->sessionId_ = 0;
}

void SQLStatementRegistry::CloseSession(int sessionId) {
    SessionTable *table = FindSession(sessionId);
    if (table == nullptr) return;
    // Close removes the statement from the table being walked: start again after each one.
    while (table->First()) {
        SQLStatement *statement = *table->Current();
        // Set before Close, so that the mark is already in place while Close runs.
        statement->sessionEnded_ = 1;
        try {
            statement->Close();
        } catch (...) {
            SQLLogStatementFailure(statement->id_, "Close at the end of its session");
        }
        // A statement that Close left registered would be met again forever.
        if (statement->sessionId_ == sessionId) Unregister(statement);
    }
    // The map entry goes before the table is deleted, so the map never holds a dangling pointer.
    g_sessions->Remove(sessionId);
    delete table;
}

// Both loops depend on the tables' own cursors, so a visitor must not call Count for the session
// being walked: that would move the inner cursor.
void SQLStatementRegistry::ForEach(void (*visit)(SQLStatement *, void *), void *context) {
    for (int more = g_sessions->First(); more; more = g_sessions->Next()) {
        SessionTable *table = *g_sessions->Current();
        for (int inner = table->First(); inner; inner = table->Next())
            visit(*table->Current(), context);
    }
}

// Counts by walking the whole table. A session whose statements have all unregistered gives 0, not
// -1, because its table stays until CloseSession.
int SQLStatementRegistry::Count(int sessionId) {
    SessionTable *table = FindSession(sessionId);
    if (table == nullptr) return -1;
    int count = 0;
    for (int more = table->First(); more; more = table->Next()) ++count;
    return count;
}

void SQLLogStatementFailure(int statementId, const char *what) noexcept {
    try {
        // Rethrows the exception in flight to sort it by type; with none in flight this would call
        // std::terminate. The bad_alloc handler must stay ahead of the one for its base,
        // std::exception.
        throw;
    } catch (const SQLException &e) {
        Log_mesg(__FILE__, __LINE__, "SQL", 0, "Statement %d: %s failed: SQLState %s: %s (%d)",
                 statementId, what, e.SqlState(), e.MessageText().Text(), e.NativeError());
    } catch (const std::bad_alloc &) {
        Log_mesg(__FILE__, __LINE__, "SQL", 0, "Statement %d: %s failed: out of memory",
                 statementId, what);
    } catch (const std::exception &e) {
        Log_mesg(__FILE__, __LINE__, "SQL", 0, "Statement %d: %s failed: %s", statementId, what,
                 e.what());
    } catch (...) {
        Log_mesg(__FILE__, __LINE__, "SQL", 0, "Statement %d: %s failed: unexpected exception",
                 statementId, what);
    }
}
