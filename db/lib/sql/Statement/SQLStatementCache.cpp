/*
 * Creates, hands out and destroys the one statement cache, held with its decided capacity in
 * file-level variables. SQLStatementCacheForPrepare returns the existing cache or builds one,
 * while SQLCurrentStatementCache only looks and may return null. DestroyStatementCache, which the
 * unload step registered here also calls, resets both the pointer and the decision, so a later
 * prepare would read the setting again.
 */
#include "db/lib/sql/Statement/SQLStatementCache.h"

#include "db/lib/sql/Common/SQLOutOfMemory.h"
#include "db/lib/sql/Common/SQLTraceStream.h"
#include "db/lib/sql/Statement/SQLParsedStatement.h"
#include "db/lib/sql/Statement/SQLStatement.h"
#include "dbclient/c_dbres.h"
#include "platform/al_log.h"

namespace {

constexpr int kCacheTrace = 0x40;

SQLStatementCache *g_cache = nullptr;
// 1 once the capacity has been read from the setting (the cache may still be off).
int g_capacityDecided = 0;
int g_capacity = 0;

void DestroyAtUnload() {
    SQLStatement::DestroyStatementCache();
}

// The cache goes at unload, before the network agent.
const int g_unloadStepRegistered =
    SQLRegisterUnloadStep(SQL_UNLOAD_STATEMENT_CACHE, DestroyAtUnload);

}  // namespace

void SQLStatementCacheTraits::DestroyValue(SQLParsedStatement *parsed) {
    delete parsed;
}

SQLStatementCache *SQLCurrentStatementCache() {
    return g_cache;
}

SQLStatementCache *SQLStatementCacheForPrepare() {
    if (g_cache != nullptr) return g_cache;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (!g_capacityDecided) {
        const int32_t setting = db_resource_stmt_cache_size();
        // For example, -1 becomes 330 and 0 stays 0, while 70000 passes here and is cut to 65536
        // below.
        g_capacity = setting < 0 ? kSQLDefaultStatementCacheSize : setting;
        if (g_capacity > kSQLMaxStatementCacheSize) {
            Log_mesg(__FILE__, __LINE__, "SQL", 0,
                     "vorn_sql_stmt_cache_size %d is too large: the statement cache holds %d "
                     "statements",
                     static_cast<int>(setting), static_cast<int>(kSQLMaxStatementCacheSize));
            g_capacity = kSQLMaxStatementCacheSize;
        }
        // Set before the cache is allocated: if new throws, the next call retries with the same
        // capacity and neither reads the setting nor logs again.
        g_capacityDecided = 1;
        if (g_capacity == 0 && (trace.Flags() & kCacheTrace))
            trace << "SQL Statement cache disabled" << SQLEndLine;
    }
    if (g_capacity == 0) return nullptr;
    g_cache = new SQLStatementCache(g_capacity);
    if (trace.Flags() & kCacheTrace)
        trace << "SQL Statement cache size: " << g_capacity << SQLEndLine;
    return g_cache;
}

void SQLStatement::DestroyStatementCache() {
    (void)g_unloadStepRegistered;
    SQLTraceStream &trace = SQLTraceStream::Instance();
    if (g_cache != nullptr && (trace.Flags() & kCacheTrace))
        trace << "SQL Statement cache efficiency: " << g_cache->Efficiency() << SQLEndLine;
    SQLStatementCache *cache = g_cache;
    // Cleared before the delete, so a lookup made while the cached statements are being destroyed
    // finds null and not a dying cache.
    g_cache = nullptr;
    g_capacityDecided = 0;
    delete cache;
}
