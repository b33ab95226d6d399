// The process-wide statement cache: statement text -> SQLParsedStatement, a Recycler whose
// capacity comes from the setting vorn_sql_stmt_cache_size, decided once per process by the first
// Prepare that needs the cache: negative -> 330 (the default "-1"), 0 -> no statement cache,
// otherwise the value. SQLStatement::DestroyStatementCache ends it at unload.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/al_crc32.h"
#include "db/lib/sql/Statement/Recycler.h"

class SQLParsedStatement;

// Capacity for a negative setting.
constexpr int kSQLDefaultStatementCacheSize = 330;

// Text keys (NUL-terminated, new[] copies owned by the cache) hash to the CRC-32 of their bytes
// without the NUL and compare byte-wise.
struct SQLStatementCacheTraits {
    static uint32_t Hash(char *text) { return al_crc32(text, std::strlen(text)); }
    static bool Equal(char *probe, char *stored) { return std::strcmp(probe, stored) == 0; }
    static void DestroyKey(char *text) { delete[] text; }
    static void DestroyValue(SQLParsedStatement *parsed);
};

typedef Recycler<char *, SQLParsedStatement *, SQLStatementCacheTraits> SQLStatementCache;

// The statement cache, or null when it does not exist (not needed yet, or switched off).
SQLStatementCache *SQLCurrentStatementCache();

// The largest statement cache capacity; a larger vorn_sql_stmt_cache_size is cut to it.
constexpr int32_t kSQLMaxStatementCacheSize = 65536;

// The statement cache, made on the first call of the process that finds none and whose capacity
// is not decided yet: reads vorn_sql_stmt_cache_size once and writes "SQL Statement cache
// disabled" or "SQL Statement cache size: " capacity (trace flag 0x40). A setting above
// kSQLMaxStatementCacheSize gives that capacity and a log line (keyword "SQL"). Null when the
// setting switched the cache off. std::bad_alloc when the cache cannot be made (tried again next
// time).
SQLStatementCache *SQLStatementCacheForPrepare();
