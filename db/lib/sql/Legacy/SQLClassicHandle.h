// The statement handle behind the exported SQL functions (zdb_sql.h): the "Sql id" that
// sql_parse returns and sql_close frees. A handle runs either an SQLStatement or a query of the
// classic engine, and keeps what the functions need between calls: the parameters and output
// variables with their external variables, the host form of each result column, the cursor
// flags and the last error.
//
// A handle is valid while it is in the process-wide set of live handles: from its creation until
// it is closed. Validity is decided from the set alone, so a pointer that is not a live handle
// is never read.
//
// A handle owns copies of everything it reads between calls (parameter, output variable and table
// names), so that it stays safe to use after its statement was closed behind its back (the end of
// its session). A handle closed while one of its own calls is running (from a host callback) leaves
// the live set at once but is destroyed only when that outermost call returns.
//
// Single-threaded: the set of live handles is unlocked process-wide state.
#pragma once

#include <cstdint>

#include "zdb_sql.h"

class SQLStatement;
class SQLValueStore;
class SQLSelectStarTableList;
struct QpcQuery;

// A parameter or a select target of a handle.
struct SQLHandleVariable {
    char *name;  // owned (malloc) copy of the statement's name; null for an unnamed parameter
    int32_t valueType;  // parameters: the value type code of the parameter
    int32_t bound;      // 1 once bound by sql_bind_input or sql_sel_bind
    sql_extvar extvar;  // the external variable, once created or bound; 0 before
};

// The host form of a result column.
struct SQLHostColumn {
    int32_t hostType;
    int32_t hostLength;
    int32_t depth;
    SQLValueStore *valueStore;  // the execution tree's store of the column, set by sql_exec
};

// The host record of one table of a table.* select item.
struct SQLSelectStarRecord {
    sql_extvar extvar;  // the record variable, created at the first sql_exec
    void *record;       // the record address the host stored when the variable was created
    char *tableName;    // owned (malloc) copy of the table's name
    int32_t forUpdate;  // the table's FOR UPDATE flag (1: for update)
};

// A handle's parameters and select targets by name (SQLClassicHandle.cpp).
struct SQLHandleNames;

struct SQLClassicHandle {
    static constexpr uint32_t kMagicAlive = 0x1a2b3c4d;
    static constexpr uint32_t kMagicDestroyed = 0xdeadbeaf;

    SQLStatement *statement;                   // owned; null for a classic handle
    QpcQuery *classicQuery;                    // the classic engine's query, or null
    int32_t statementType;                     // 1 select, 2 update, 4 delete (SQL engine only)
    int32_t selectStarCount;                   // number of table.* items
    SQLSelectStarRecord *selectStarRecords;    // owned, one per select-star table
    int32_t parameterCount;
    SQLHandleVariable *parameters;     // owned, parameterCount entries
    SQLHandleVariable *selectTargets;  // owned, one per result column
    int32_t selectTargetCount;
    SQLHostColumn *hostColumns;  // owned, one per result column
    int32_t cursorOpen;          // 1 after a successful sql_exec until sql_break
    int32_t firstFetch;          // 1 after a successful sql_exec until a row is delivered
    int32_t nativeError;         // the last error reported for the handle
    char *message;               // owned (malloc) text of the last error, or null
    uint32_t magic;
    int32_t busy;          // exported calls on the handle now running (nested through callbacks)
    int32_t closePending;  // 1 when sql_close came while busy: destroyed when busy drops to 0
    // Owned; made by the first look-up by name (SQLFindParameter), null before.
    SQLHandleNames *names;
};

// A new handle in the set of live handles: every field 0 but the magic. std::bad_alloc.
SQLClassicHandle *SQLNewHandle();
// 1 when `handle` is a live handle (the pointer is only compared, never read otherwise).
int SQLIsLiveHandle(const SQLClassicHandle *handle);
// Takes the handle out of the live set and frees it with its statement (which ends its cursor)
// and everything it owns; the classic query is the caller's. Null is ignored.
void SQLDestroyHandle(SQLClassicHandle *handle);
// Takes the handle out of the live set without freeing it: later calls see an invalid handle,
// the call that is running may still read it. SQLDestroyHandle frees it afterwards.
void SQLRetireHandle(SQLClassicHandle *handle);

// The first parameter of the handle named `name` (bytes compared), or -1 when none is. The
// first look-up by name on a handle indexes its parameter and select-target names (time and
// memory linear in their number; std::bad_alloc, the handle unchanged); every look-up after it
// costs the same whatever their number. The names must not change afterwards.
int SQLFindParameter(SQLClassicHandle *handle, const char *name);
// The first select target named `name`, or -1; indexed as SQLFindParameter says.
int SQLFindSelectTarget(SQLClassicHandle *handle, const char *name);
// The select target after `target` (a target SQLFindSelectTarget or this function returned)
// that has its name, or -1.
int SQLNextSelectTarget(const SQLClassicHandle *handle, int target);

// Whether a select target of the last fetched row is NULL (SQLInterface.cpp): for test programs,
// not exported by libzdb.so.
extern "C" int sql_fetched_null(SQLClassicHandle *handle, int target);
