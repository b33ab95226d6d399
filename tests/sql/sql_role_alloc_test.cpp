// Role conditions when memory runs out: this program replaces operator new with one that fails the
// n-th allocation on demand, and fails every allocation of a parse and of a restriction's build
// in turn. Each run ends in std::bad_alloc (the engine's "No more memory") or in the right
// result, never in a stopped process, and gives back all it took.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCSearchCond.h"
#include "db/lib/sql/Schema/SQLRolesCache.h"
#include "db/lib/sql/Statement/SQLRoleCondition.h"
#include "db/lib/sql/VTNode/SQLVTDelete.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/VTSC/SQLVTSCIsNull.h"
#include "db/lib/sql/VTSC/SQLVTSCSearchCond.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "dbclient/c_role.h"
#include "platform/al_mem.h"
#include "platform/al_resource_general.h"
#include "support/dd_fixture.h"

// The compiler cannot see that the replacements pair malloc with free once it inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

long g_countdown = -1;  // allocations left before the one that fails; -1 never fails
long g_live = 0;        // blocks of operator new not yet deleted

}  // namespace

// Every form of the allocation functions goes through these two, which count the blocks.
void *operator new(std::size_t size) {
    for (;;) {
        if (g_countdown != 0) {
            if (g_countdown > 0) --g_countdown;
            if (void *p = std::malloc(size == 0 ? 1 : size)) {
                ++g_live;
                return p;
            }
        }
        g_countdown = -1;  // one failure per arming
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void operator delete(void *p) noexcept {
    if (p == nullptr) return;
    --g_live;
    std::free(p);
}
void *operator new[](std::size_t size) {
    return ::operator new(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return ::operator new(size, std::nothrow);
}
void operator delete[](void *p) noexcept {
    ::operator delete(p);
}
void operator delete(void *p, std::size_t) noexcept {
    ::operator delete(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    ::operator delete(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    ::operator delete(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    ::operator delete(p);
}

namespace {

// Blocks of operator new not yet given back.
long InUse() {
    return g_live;
}

constexpr bool kCheckBalance = true;

// One failed allocation, so that whatever the out-of-memory report sets up once (the logger's
// state) is there before blocks are counted.
void ReportOutOfMemoryOnce() {
    g_countdown = 0;
    try {
        // A call of the allocation function itself: a new-expression whose block is unused may
        // be left out by the optimiser.
        ::operator delete(::operator new(1));
    } catch (const std::bad_alloc &) {
    }
    g_countdown = -1;
}

const char kCondition[] =
    "descr = 'O''Brien' AND (status + 1 * 2 >= -3 OR amount <> 1.5) OR name & code = \"x\"";

TEST(SqlRoleAllocation, EveryFailedAllocationOfAParseIsAnOutOfMemoryError) {
    zdbtest::dd_sample_dictionary();
    SQLParameter language(ZSQL_INTEGER);
    std::unique_ptr<SQLVTTable> table(new SQLVTTable(SQLStrDup("tccom001"), nullptr));
    delete ParseRoleCondition(&language, kCondition, table.get(), nullptr);
    ReportOutOfMemoryOnce();

    int failures = 0;
    for (long n = 0;; ++n) {
        const long before = InUse();
        int32_t used = 0;
        g_countdown = n;
        SQLVTSCSearchCond *condition = nullptr;
        bool failed = false;
        try {
            condition = ParseRoleCondition(&language, kCondition, table.get(), &used);
        } catch (const std::bad_alloc &) {
            failed = true;
        }
        g_countdown = -1;
        if (!failed) {
            ASSERT_NE(condition, nullptr);
            EXPECT_EQ(used, 1);
            delete condition;
            if (kCheckBalance) {
                EXPECT_EQ(InUse(), before);
            }
            break;
        }
        ++failures;
        if (kCheckBalance) {
            EXPECT_EQ(InUse(), before) << "allocation " << n;
        }
    }
    EXPECT_GE(failures, 20);
}

// A user of type 'U' whose one role restricts reading tccom001 by kCondition; the caller
// restores al_res_usertype and resets the role store.
void InstallRestrictedReader() {
    zdbtest::dd_sample_dictionary();
    al_res_usertype = 'U';
    role_store_reset();
    ASSERT_EQ(init_role_store(), 1);
    c_role *role = nullptr;
    ASSERT_EQ(new_role("clerk", &role), 1);
    auto *entry = static_cast<c_perm_entry *>(
        al_alloc(sizeof(c_perm_entry), AL_DEFAULT | AL_FREEABLE | AL_ZERO, 0, nullptr));
    entry->key = al_strdup("tccom001:*c", AL_DEFAULT | AL_FREEABLE, 0);
    entry->condition = al_strdup(kCondition, AL_DEFAULT | AL_FREEABLE, 0);
    entry->level = PERM_READ;
    ASSERT_EQ(add_role_perm("tccom001:*c", role, entry), 1);
}

TEST(SqlRoleAllocation, AFailedBuildIsCachedAndEveryOtherFailureLeavesTheCacheUsable) {
    const char savedType = al_res_usertype;
    InstallRestrictedReader();
    SQLParameter language(ZSQL_INTEGER);

    SQLRolesCache::Clear();
    delete SQLRolesCache::GetSearchCond("tccom001", &language, nullptr, 0);
    SQLRolesCache::Clear();
    ReportOutOfMemoryOnce();

    int cachedFailures = 0;
    for (long n = 0;; ++n) {
        const long before = InUse();
        g_countdown = n;
        SQLRSSCSearchCond *condition = nullptr;
        bool failed = false;
        try {
            condition = SQLRolesCache::GetSearchCond("tccom001", &language, nullptr, 0);
        } catch (const std::bad_alloc &) {
            failed = true;
        }
        g_countdown = -1;
        if (!failed) {
            ASSERT_NE(condition, nullptr);
            delete condition;
            SQLRolesCache::Clear();
            if (kCheckBalance) {
                EXPECT_EQ(InUse(), before);
            }
            break;
        }
        // Asked again: either the build's failure was cached, or what failed came after the
        // restriction was kept (or before it was built) and the right condition comes now.
        try {
            condition = SQLRolesCache::GetSearchCond("tccom001", &language, nullptr, 0);
            ASSERT_NE(condition, nullptr);
            delete condition;
        } catch (const std::bad_alloc &) {
            ++cachedFailures;
        }
        SQLRolesCache::Clear();
        if (kCheckBalance) {
            EXPECT_EQ(InUse(), before) << "allocation " << n;
        }
    }
    EXPECT_GE(cachedFailures, 20);
    role_store_reset();
    al_res_usertype = savedType;
}

// The runtime condition of a modifying statement joins the role restriction and the statement's
// condition with an AND: whichever allocation fails, both are freed and nothing is left behind.
TEST(SqlRoleAllocation, TheRoleAndTheConditionAreFreedWhenTheirAndCannotBeMade) {
    const char savedType = al_res_usertype;
    InstallRestrictedReader();
    SQLVTTable table(SQLStrDup("tccom001"), nullptr);
    SQLVTSCIsNull condition(new SQLVTSCIntegerConst(1));
    // The restriction is built and cached once; the sweep then reads it from the cache.
    SQLRolesCache::Clear();
    delete sqlvtmodify::RuntimeCondition(&table, &condition, nullptr, 0);
    ReportOutOfMemoryOnce();
    int failures = 0;
    for (long n = 0; n < 10000; ++n) {
        const long before = InUse();
        g_countdown = n;
        SQLRSSCSearchCond *runtime = nullptr;
        try {
            runtime = sqlvtmodify::RuntimeCondition(&table, &condition, nullptr, 0);
        } catch (const std::bad_alloc &) {
            ++failures;
        }
        g_countdown = -1;
        if (runtime != nullptr) {
            EXPECT_NE(dynamic_cast<SQLRSSCAnd *>(runtime), nullptr);
        }
        delete runtime;
        EXPECT_EQ(InUse(), before) << "allocation " << n;
        if (runtime != nullptr) break;
    }
    EXPECT_GE(failures, 3);  // the statement's condition, the restriction's copy, the AND
    SQLRolesCache::Clear();
    role_store_reset();
    al_res_usertype = savedType;
}

}  // namespace
