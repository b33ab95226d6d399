// The permission check of a buffered insert: zdb_action_allowed over 1, 10 and 100 roles of 50
// permission keys each (some conditional, evaluated on the row), beside the same check for the
// super user, which grants everything without looking at a role.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <cstdio>
#include <string>
#include <vector>

#include "dbclient/c_perm.h"
#include "dbclient/c_role.h"
#include "platform/al_expr.h"
#include "platform/al_mem.h"
#include "platform/al_resource_general.h"

namespace {

constexpr int kKeys = 50;
const char *const kTable = "tcbnc001";

c_perm_entry *entry(const std::string &key, int level, const char *condition) {
    auto *e = static_cast<c_perm_entry *>(
        al_alloc(sizeof(c_perm_entry), AL_DEFAULT | AL_FREEABLE | AL_ZERO, 0, nullptr));
    if (condition != nullptr) {
        e->condition = al_strdup(condition, AL_DEFAULT | AL_FREEABLE, 0);
        e->program = expr_compile(0, condition, nullptr);
    }
    e->key = al_strdup(key.c_str(), AL_DEFAULT | AL_FREEABLE, 0);
    e->level = static_cast<int8_t>(level);
    return e;
}

// `roles` roles of 50 keys: keys of other tables, a conditional entry for the table whose
// condition does not hold (so the walk goes on to the next levels), and in the last role the
// module key that grants the insert.
void make_roles(int roles) {
    role_store_reset();
    init_role_store();
    for (int r = 0; r < roles; ++r) {
        char name[16];
        std::snprintf(name, sizeof name, "role%d", r);
        c_role *role = nullptr;
        new_role(name, &role);
        for (int k = 0; k < kKeys - 2; ++k) {
            char key[32];
            std::snprintf(key, sizeof key, "tcx%05d:*", r * kKeys + k);
            add_role_perm(key, role, entry(key, PERM_WRITE, nullptr));
        }
        add_role_perm("tcbnc001:*c", role, entry("tcbnc001:*c", PERM_DELETE, "$$ = 1"));
        const bool last = r == roles - 1;
        add_role_perm("tcbnc:*", role, entry("tcbnc:*", last ? PERM_WRITE : PERM_READ, nullptr));
    }
}

void BM_Allowed(benchmark::State &state) {
    make_roles(static_cast<int>(state.range(0)));
    al_res_usertype = 'U';
    std::vector<unsigned char> row(64, ' ');
    for (auto _ : state) {
        const int rc = perm_action_allowed(kTable, row.data(), PERM_ACTION_INSERT, 0, 0);
        if (rc != 0) {
            state.SkipWithError("insert refused");
            break;
        }
        benchmark::DoNotOptimize(rc);
    }
    role_store_reset();
}

void BM_SuperUser(benchmark::State &state) {
    make_roles(static_cast<int>(state.range(0)));
    al_res_usertype = 'S';
    std::vector<unsigned char> row(64, ' ');
    for (auto _ : state) {
        const int rc = perm_action_allowed(kTable, row.data(), PERM_ACTION_INSERT, 0, 0);
        benchmark::DoNotOptimize(rc);
    }
    al_res_usertype = 'U';
    role_store_reset();
}

BENCHMARK(BM_Allowed)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_SuperUser)->Arg(1)->Arg(10)->Arg(100);

}  // namespace

ZDB_BENCH_MAIN({"BM_Allowed", "BM_SuperUser"})
