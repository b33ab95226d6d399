#include "db/lib/sql/Schema/SQLRolesCache.h"

#include <cstring>
#include <memory>
#include <new>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Common/SQLMarkerExceptions.h"
#include "db/lib/sql/Common/SQLOutOfMemory.h"
#include "db/lib/sql/Statement/SQLRoleCondition.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTSC/SQLVTSCComparison.h"
#include "db/lib/sql/VTSC/SQLVTSCConnectives.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/VTSC/SQLVTSCRowValueConstr.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/include/Hash.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "dbclient/c_compnr.h"
#include "dbclient/c_perm.h"
#include "dbclient/c_role.h"

namespace {

// The key of a cached element: the first 8 bytes of the table name (NUL-padded) and the company.
struct RolesKey {
    char name[8];
    int32_t compnr;
};

// b0 + 2 b1 + ... + 8 b7 + 9 c over the name bytes as signed bytes, in 32-bit arithmetic.
struct RolesKeyTraits {
    static uint32_t Hash(const RolesKey &key) {
        uint32_t h = 0;
        for (int i = 0; i < 8; ++i)
            h += static_cast<uint32_t>(i + 1) *
                 static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(key.name[i])));
        return h + 9u * static_cast<uint32_t>(key.compnr);
    }
    static bool Equal(const RolesKey &a, const RolesKey &b) {
        return std::memcmp(a.name, b.name, sizeof a.name) == 0 && a.compnr == b.compnr;
    }
};

typedef Hash<RolesKey, SQLRolesCachedElement *, RolesKeyTraits> RolesHash;

// At least 2000 entries' worth of buckets (3067).
constexpr int32_t kMinimumSize = 2000;

RolesHash *g_cache = nullptr;

// The data language the cached conditions read: a cached condition outlives the statement that
// first asked for it, so it refers to this parameter, which takes the asking statement's value
// before each runtime condition is made.
SQLParameter *g_dataLanguage = nullptr;

// Deletes every cached element; the table keeps its nodes.
void DeleteElements() {
    for (int more = g_cache->First(); more; more = g_cache->Next()) delete *g_cache->Current();
}

void DestroyCache() {
    if (g_cache != nullptr) DeleteElements();
    delete g_cache;
    g_cache = nullptr;
    delete g_dataLanguage;
    g_dataLanguage = nullptr;
}

RolesHash &Cache() {
    if (g_cache == nullptr) {
        std::unique_ptr<SQLParameter> language(new SQLParameter(ZSQL_INTEGER));
        g_cache = new RolesHash(kMinimumSize);
        g_dataLanguage = language.release();
        SQLRegisterUnloadStep(SQL_UNLOAD_ROLES_CACHE, DestroyCache);
    }
    return *g_cache;
}

RolesKey MakeKey(const char *tableName, int compnr) {
    RolesKey key;
    std::memset(key.name, 0, sizeof key.name);
    std::memcpy(key.name, tableName, strnlen(tableName, sizeof key.name));
    key.compnr = compnr;
    return key;
}

typedef std::unique_ptr<SQLVTSCSearchCond> Cond;

// A role's restriction: the condition (null = the rows are not restricted by it) and its level
// (1: the role gives no access, 2: it gives access to the rows of the condition).
struct Restriction {
    Cond condition;
    int level = 1;
};

// What one build needs besides the table and company.
struct BuildContext {
    const char *tableName;
    int32_t dataLanguageUsed = 0;
};

Cond And(Cond x, Cond y) {
    return Cond(AndConditions(x.release(), y.release()));
}

Cond Or(Cond x, Cond y) {
    return Cond(OrConditions(x.release(), y.release()));
}

Cond Not(Cond x) {
    if (x == nullptr) return x;
    Cond result(new SQLVTSCNot(x.get()));
    x.release();
    return result;
}

// One condition text parsed and checked for the table, in the scope of a table node made for it.
Cond ParseCondition(BuildContext &build, const char *text) {
    char *name = SQLStrDup(build.tableName);
    std::unique_ptr<SQLVTTable> table;
    try {
        table.reset(new SQLVTTable(name, nullptr));
    } catch (const SQLSchemaExNotExists &) {
        delete[] name;
        throw SQLException("QR000", 217,
                           String("Syntax error in role for table ") + build.tableName);
    } catch (...) {
        delete[] name;
        throw;
    }
    Cond condition(ParseRoleCondition(g_dataLanguage, text, table.get(), &build.dataLanguageUsed));
    if (condition == nullptr)
        throw SQLException("QR000", 217,
                           String("Syntax error in role for table ") + build.tableName);
    try {
        condition->CheckArrays();
        condition->CheckTypes();
    } catch (const SQLException &e) {
        throw SQLException("QR003", 217, e.MessageText());
    }
    return condition;
}

// Collects the conditional entries of one chain: `granting` ORs the conditions of the entries
// above "-", `excluding` ANDs NOT (condition) of the "-" entries.
void CollectChain(BuildContext &build, const c_perm_entry *chain, Cond &granting, Cond &excluding) {
    for (const c_perm_entry *entry = chain; entry != nullptr; entry = entry->next) {
        if (entry->condition == nullptr) continue;
        Cond condition = ParseCondition(build, entry->condition);
        if (entry->level != PERM_NONE)
            granting = Or(std::move(granting), std::move(condition));
        else
            excluding = And(std::move(excluding), Not(std::move(condition)));
    }
}

// The level of the first entry under the unconditional keys (table and company, table, module,
// package, every table), or 1 when there is none.
int UnconditionalLevel(const c_role *role, const char *tableName, int compnr) {
    for (int level = 7; level <= 14; ++level) {
        const c_perm_entry *chain = look_for_perm(compnr, tableName, level, role);
        if (chain != nullptr) return chain->level;
    }
    return PERM_NONE;
}

// A role's restriction for one company.
Restriction ForCompany(BuildContext &build, const c_role *role, int compnr) {
    Cond p5, n5, p6, n6;
    CollectChain(build, look_for_perm(compnr, build.tableName, 5, role), p5, n5);
    CollectChain(build, look_for_perm(compnr, build.tableName, 6, role), p6, n6);
    Restriction r;
    if (UnconditionalLevel(role, build.tableName, compnr) == PERM_NONE) {
        // No access by default: the granting conditions give it; the "-" entries of this
        // company only limit what the entries of every company grant.
        if (p6 != nullptr)
            r.condition = Or(std::move(p5), And(std::move(n5), std::move(p6)));
        else
            r.condition = std::move(p5);
        r.level = r.condition != nullptr ? 2 : 1;
    } else {
        // Access by default: only "-" entries restrict, and granting entries widen that again.
        Cond t;
        if (n6 != nullptr) t = Or(std::move(n6), std::move(p6));
        r.condition = And(std::move(n5), std::move(t));
        if (r.condition != nullptr) r.condition = Or(std::move(p5), std::move(r.condition));
        r.level = 2;
    }
    return r;
}

// A role's restriction for the logical company k: that of its physical company, limited by that
// of k itself when the two differ.
Restriction ForTable(BuildContext &build, const c_role *role, int k) {
    const int p = map_compnr(k, find_compnr_map(build.tableName));
    Restriction physical = ForCompany(build, role, p);
    if (physical.level == PERM_NONE) return Restriction();
    if (p == k) return physical;
    Restriction logical = ForCompany(build, role, k);
    if (logical.level == PERM_NONE) return Restriction();
    Restriction r;
    r.level = physical.level < logical.level ? physical.level : logical.level;
    r.condition = And(std::move(logical.condition), std::move(physical.condition));
    return r;
}

// 0 = 1: the restriction of a table that no role grants.
Cond AlwaysFalse() {
    std::unique_ptr<SQLVTSCRowValueConstr> left(new SQLVTSCGenericRowValueConstr());
    std::unique_ptr<SQLVTSCValueExpr> zero(new SQLVTSCIntegerConst(0));
    left->AppendValue(zero.get());
    zero.release();
    std::unique_ptr<SQLVTSCRowValueConstr> right(new SQLVTSCGenericRowValueConstr());
    std::unique_ptr<SQLVTSCValueExpr> one(new SQLVTSCIntegerConst(1));
    right->AppendValue(one.get());
    one.release();
    Cond condition(new SQLVTSCComparison(left.get(), SQL_COMP_EQUAL, right.get()));
    left.release();
    right.release();
    condition->CheckArrays();
    condition->CheckTypes();
    return condition;
}

// The user's restriction on the table for the logical company k, over all roles.
Cond BuildRestriction(BuildContext &build, int k) {
    if (perm_super_user()) return nullptr;
    Cond result;
    int best = PERM_NONE;
    for (const c_role *role = get_role(1); role != nullptr; role = get_role(2)) {
        Restriction r;
        try {
            r = ForTable(build, role, k);
        } catch (const SQLException &e) {
            throw SQLException(
                e.SqlState(), e.NativeError(),
                String("Syntax error in role '") + role->name + "': " + e.MessageText());
        }
        if (r.level == PERM_NONE) continue;
        if (r.level > best) best = r.level;
        if (r.condition == nullptr) {
            // The role grants the whole table.
            result.reset();
            break;
        }
        result = Or(std::move(r.condition), std::move(result));
    }
    if (best == PERM_NONE) return AlwaysFalse();
    return result;
}

// Keeps the element that `make` returns under `key`. A failure to make or keep it is not
// reported (the failure being cached is on its way already): the next request builds again.
template <class Make>
void Store(const RolesKey &key, Make make) {
    try {
        std::unique_ptr<SQLRolesCachedElement> element(make());
        Cache().Insert(key, element.get());
        element.release();
    } catch (const std::bad_alloc &) {
    }
}

// A role's verdict on the action for one company: 0 when it grants the table with a level that is
// above "-" and below `needed`.
int Verdict(const c_role *role, const char *tableName, int compnr, int needed) {
    const int u = UnconditionalLevel(role, tableName, compnr);
    if (u > PERM_NONE && u < needed) return 0;
    for (int level = 5; level <= 6; ++level)
        for (const c_perm_entry *entry = look_for_perm(compnr, tableName, level, role);
             entry != nullptr; entry = entry->next)
            if (entry->level > PERM_NONE && entry->level < needed) return 0;
    return 1;
}

}  // namespace

SQLRolesCachedSearchCond::~SQLRolesCachedSearchCond() {
    delete condition_;
}

SQLVTSCSearchCond *SQLRolesCachedSearchCond::Get(int32_t *dataLanguageUsed) {
    *dataLanguageUsed = dataLanguageUsed_;
    return condition_;
}

SQLRolesCachedException::SQLRolesCachedException(const char *sqlState, int nativeError,
                                                 const String &message)
    : nativeError_(nativeError), message_(message) {
    std::strncpy(sqlState_, sqlState, 5);
    sqlState_[5] = 0;
}

SQLVTSCSearchCond *SQLRolesCachedException::Get(int32_t *) {
    throw SQLException(sqlState_, nativeError_, message_);
}

SQLVTSCSearchCond *SQLRolesCachedBadAlloc::Get(int32_t *) {
    throw std::bad_alloc();
}

SQLRSSCSearchCond *SQLRolesCache::GetSearchCond(const char *tableName, SQLParameter *dataLanguage,
                                                int32_t *dataLanguageUsed, int compnr) {
    RolesHash &cache = Cache();
    const RolesKey key = MakeKey(tableName, compnr);
    SQLRolesCachedElement **found = nullptr;
    try {
        found = cache.Find(key);
    } catch (const HashExNotExists &) {
    }
    SQLVTSCSearchCond *condition = nullptr;
    int32_t usesLanguage = 0;
    if (found != nullptr) {
        condition = (*found)->Get(&usesLanguage);
    } else {
        BuildContext build;
        build.tableName = tableName;
        Cond built;
        try {
            built = BuildRestriction(build, compnr);
        } catch (const SQLException &e) {
            Store(key, [&]() {
                return new SQLRolesCachedException(e.SqlState(), e.NativeError(), e.MessageText());
            });
            throw;
        } catch (const std::bad_alloc &) {
            Store(key, []() { return new SQLRolesCachedBadAlloc(); });
            throw;
        }
        std::unique_ptr<SQLRolesCachedElement> element(
            new SQLRolesCachedSearchCond(built.get(), build.dataLanguageUsed));
        built.release();
        cache.Insert(key, element.get());
        condition = static_cast<SQLRolesCachedSearchCond *>(element.release())->Get(&usesLanguage);
    }
    if (usesLanguage && dataLanguageUsed != nullptr) *dataLanguageUsed = 1;
    if (condition == nullptr) return nullptr;
    g_dataLanguage->SetInteger(dataLanguage != nullptr ? dataLanguage->GetInteger() : 0);
    return condition->CreateRSSC();
}

void SQLRolesCache::Clear() {
    if (g_cache == nullptr) return;
    for (int more = g_cache->First(); more; more = g_cache->Next()) {
        delete *g_cache->Current();
        g_cache->Remove(g_cache->CurrentKey());
    }
}

int HasTablePermission(int mode, const char *tableName, int a, int b) {
    if (perm_super_user()) return 1;
    if (mode != SQL_ROLES_UPDATE && mode != SQL_ROLES_DELETE) return 0;
    const int needed = mode == SQL_ROLES_DELETE ? PERM_DELETE : PERM_MODIFY;
    int result = 1;
    const c_role *role = get_role(1);
    while (role != nullptr && result == 1) {
        result = Verdict(role, tableName, b, needed);
        if (a != b && result == 1) result = Verdict(role, tableName, a, needed);
        if (result == 1) role = get_role(2);
    }
    return result;
}

SQLVTSCSearchCond *AndConditions(SQLVTSCSearchCond *x, SQLVTSCSearchCond *y) {
    if (x == nullptr) return y;
    if (y == nullptr) return x;
    return SQLVTSCAnd::Create(x, y);
}

SQLVTSCSearchCond *OrConditions(SQLVTSCSearchCond *x, SQLVTSCSearchCond *y) {
    if (x == nullptr) return y;
    if (y == nullptr) return x;
    return SQLVTSCOr::Create(x, y);
}
