// The role and permission store: permission keys per lookup level, the role list and the
// permission tables of its roles.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "dbclient/c_role.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_resource.h"
#include "platform/al_roles.h"
#include "support/log_capture.h"

using namespace zdbtest;

namespace {

// These tests pin down how a name and a number become a permission key, how the list of roles is
// built, walked and unlinked, and how a permission is found in a role's table by key or by lookup
// level. The store is shared state that outlives a single test, so the fixture resets it before
// and after each one. A test creates the store first, then adds roles, then permissions to a role.
// Traces are collected in a string through a replaceable function and compared as whole text.
class RoleStore : public ::testing::Test {
  protected:
    void SetUp() override { role_store_reset(); }
    void TearDown() override {
        role_store_reset();
        log_set_log_hook(nullptr);
    }
};

// Builds a zeroed heap entry with its own heap copy of the key. Once add_role_perm returns 1 the
// tests leave the entry to the role; after -1 the caller still has to free it.
c_perm_entry *entry(const char *key, int level) {
    auto *e = static_cast<c_perm_entry *>(
        al_alloc(sizeof(c_perm_entry), AL_DEFAULT | AL_FREEABLE | AL_ZERO, 0, nullptr));
    e->key = al_strdup(key, AL_DEFAULT | AL_FREEABLE, 0);
    e->level = static_cast<int8_t>(level);
    return e;
}

// With number 5 the part after the colon is 005 or *, and levels 1, 2 and 5 add a c. The name part
// gets wider as levels rise: abxyz123 whole, abxyz without its digits at 9, ab at 11, * at 13.
TEST(RoleKeys, EachLevelBuildsItsKey) {
    const struct {
        int level;
        const char *key;
    } cases[] = {
        {1, "abxyz123:005c"}, {2, "abxyz123:*c"}, {3, "abxyz123:005"}, {4, "abxyz123:*"},
        {5, "abxyz123:005c"}, {8, "abxyz123:*"},  {9, "abxyz:005"},    {10, "abxyz:*"},
        {11, "ab:005"},       {12, "ab:*"},       {13, "*:005"},       {14, "*:*"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(convert_name_for_level("abxyz123", c.level, 5), c.key) << c.level;
}

TEST(RoleKeys, WrongLevelLogsAndGivesTheName) {
    captured_log().clear();
    log_set_log_hook(capture_log_message);
    EXPECT_STREQ(convert_name_for_level("abxyz123", 15, 5), "abxyz123");
    EXPECT_STREQ(convert_name_for_level("abxyz123", 0, 5), "abxyz123");
    log_set_log_hook(nullptr);
    EXPECT_NE(captured_log().find("Wrong level ('15') specified"), std::string::npos)
        << captured_log();
    EXPECT_NE(captured_log().find("Wrong level ('0') specified"), std::string::npos);
}

// One byte of the buffer goes to the terminator, so an overlong name fills the rest and the :007
// suffix is lost entirely.
TEST(RoleKeys, LongNamesAreCutToTheBuffer) {
    const std::string name(2 * ROLE_KEY_MAX, 'x');
    const std::string key = convert_name_for_level(name.c_str(), 3, 7);
    EXPECT_EQ(key.size(), static_cast<size_t>(ROLE_KEY_MAX - 1));
    EXPECT_EQ(key, name.substr(0, ROLE_KEY_MAX - 1));
}

TEST_F(RoleStore, StoreIsCreatedOnce) {
    EXPECT_EQ(init_role_store(), 1);
    EXPECT_EQ(init_role_store(), 0);
}

TEST_F(RoleStore, RolesKeepLoadOrderAndGetRoleWalksThem) {
    EXPECT_EQ(get_role(2), nullptr);  // no current role yet
    c_role *r = nullptr;
    EXPECT_EQ(new_role("a", &r), 0);  // no store
    ASSERT_EQ(init_role_store(), 1);
    EXPECT_EQ(get_role(2), nullptr);
    EXPECT_EQ(get_role(1), nullptr);
    c_role *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(new_role("clerk", &a), 1);
    ASSERT_EQ(new_role("boss", &b), 1);
    ASSERT_EQ(new_role("audit", &c), 1);
    EXPECT_EQ(a->type, ROLE_TYPE_TABLE);
    EXPECT_STREQ(a->name, "clerk");

    // A name already loaded: -1, nothing changes.
    c_role *dup = a;
    // dup starts out non-null so that the check below proves a refusal clears the output pointer.
    EXPECT_EQ(new_role("boss", &dup), -1);
    EXPECT_EQ(dup, nullptr);
    EXPECT_EQ(get_role(1), a);
    EXPECT_EQ(get_role(2), b);
    EXPECT_EQ(get_role(2), c);
    EXPECT_EQ(get_role(2), nullptr);
    // A second call past the end still gives null: the walk doesn't wrap round to the first role.
    EXPECT_EQ(get_role(2), nullptr);

    // Freeing a role unlinks it and frees its name for a new role of that name.
    get_role(1);
    get_role(2);  // current: boss
    free_role(b);
    EXPECT_EQ(get_role(2), nullptr);  // the current role went away
    EXPECT_EQ(get_role(1), a);
    EXPECT_EQ(get_role(2), c);
    c_role *again = nullptr;
    EXPECT_EQ(new_role("boss", &again), 1);
    // The reused name goes to the tail, not to its old place: clerk, audit, boss.
    EXPECT_EQ(c->next, again);
}

TEST_F(RoleStore, PermissionsAreFoundByKeyAndLevel) {
    ASSERT_EQ(init_role_store(), 1);
    c_role *r = nullptr;
    ASSERT_EQ(new_role("clerk", &r), 1);
    c_perm_entry *table = entry("tccom001:*", PERM_WRITE);
    c_perm_entry *module = entry("tccom:005", PERM_READ);
    EXPECT_EQ(add_role_perm("tccom001:*", r, table), 1);
    EXPECT_EQ(add_role_perm("tccom:005", r, module), 1);
    c_perm_entry *extra = entry("tccom001:*", PERM_DELETE);
    EXPECT_EQ(add_role_perm("tccom001:*", r, extra), -1);  // the key is there already
    EXPECT_EQ(find_role_perm(r, "tccom001:*"), table);
    EXPECT_EQ(find_role_perm(r, "tccom001:005"), nullptr);
    // Level 8 turns tccom001 into tccom001:*, and level 9 with 5 gives tccom:005. With 6 the key
    // is tccom:006, which nobody added.
    EXPECT_EQ(look_for_perm(5, "tccom001", 8, r), table);
    EXPECT_EQ(look_for_perm(5, "tccom001", 9, r), module);
    EXPECT_EQ(look_for_perm(6, "tccom001", 9, r), nullptr);
    EXPECT_EQ(look_for_perm(5, "tccom001", 7, r), nullptr);
    c_perm_element holder{nullptr, al_strdup("x", AL_DEFAULT | AL_FREEABLE, 0), extra};
    free_perm_entry(&holder);  // the refused entry is the caller's to free
}

std::string &traced() {
    static std::string text;
    return text;
}

// The text is cut to 511 characters, but the returned count is the full formatted length, as with
// printf.
int collect_trace(FILE *, const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    traced() += line;
    return n;
}

TEST_F(RoleStore, TracesGoThroughTheTraceFunctionUnderTheRoleBit) {
    traced().clear();
    set_role_trace_function(collect_trace);
    const int saved = al_debug_level;
    al_debug_level = static_cast<int>(ROLES_DB_TRACE_BIT);
    ASSERT_EQ(init_role_store(), 1);
    c_role *r = nullptr;
    ASSERT_EQ(new_role("clerk", &r), 1);
    find_role_perm(r, "tccom001:*");
    trace_perm("check_action_allowed", "tccom001");
    al_debug_level = 0;
    // With the bit off this role must leave no line in the text compared below.
    new_role("quiet", &r);
    al_debug_level = saved;
    set_role_trace_function(nullptr);
    EXPECT_EQ(traced(),
              "ROLE: role name clerk      type Table  : New Role          :   \n"
              "ROLE: role name clerk      type Table  : Look for Perm     : 'tccom001:*'\n"
              "PERM: check_action_allowed                          for    : 'tccom001'\n");
}

}  // namespace
