// The memory groups' allocation-failure hook of the tests: the n-th allocation from the call on
// fails as if memory had run out, once, whichever entry point makes it; the others are served.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/al_mem.h"

namespace {

class AlMemFail : public ::testing::Test {
  protected:
    void SetUp() override { group_ = al_group_create(4096, 0); }
    void TearDown() override {
        al_mem_fail_nth(0);
        al_group_destroy(group_);
    }
    int32_t group_ = 0;
};

// Each entry point, with the third allocation failing: the first two and the fourth are served,
// the third gives the entry point's failure, and the count of refusals grows by one.
TEST_F(AlMemFail, TheNthAllocationFailsOnceAtEveryEntryPoint) {
    struct Entry {
        const char *name;
        std::function<bool()> allocates;  // true when it was served
    };
    const int32_t g = group_;
    const std::vector<Entry> entries = {
        {"al_alloc", [g] { return al_alloc(24, AL_BY_ID, g, nullptr) != nullptr; }},
        {"al_alloc freeable",
         [g] { return al_alloc(24, AL_BY_ID | AL_FREEABLE, g, nullptr) != nullptr; }},
        {"al_alloc default",
         [] {
             void *p = al_alloc(8, AL_DEFAULT | AL_FREEABLE, 0, nullptr);
             al_free(p);
             return p != nullptr;
         }},
        {"al_strdup into the string area",
         [g] {
             const char *copy = al_strdup("text", AL_BY_ID, g);
             return copy != nullptr && std::strcmp(copy, "text") == 0;
         }},
        {"al_strdup freeable",
         [g] { return al_strdup("text", AL_BY_ID | AL_FREEABLE, g) != nullptr; }},
        {"al_memdup", [g] { return al_memdup("ab", 2, AL_BY_ID, g) != nullptr; }},
        {"al_realloc that grows",
         [g] {
             void *p = al_alloc(8, AL_BY_ID | AL_FREEABLE, g, nullptr);
             if (p == nullptr) return false;
             void *q = al_realloc(p, 4096);
             al_free(q != nullptr ? q : p);
             return q != nullptr;
         }},
        {"al_group_create",
         [] {
             const int32_t id = al_group_create(1024, 0);
             if (id != 0) al_group_destroy(id);
             return id != 0;
         }},
    };
    for (const Entry &e : entries) {
        SCOPED_TRACE(e.name);
        const uint64_t refused = al_mem_refusals();
        const int32_t groups = al_group_count();
        al_mem_fail_nth(3);
        std::vector<bool> served;
        for (int i = 0; i < 4 && al_mem_fail_happened() == 0; ++i) served.push_back(e.allocates());
        EXPECT_EQ(al_mem_fail_happened(), 1);
        ASSERT_FALSE(served.empty());
        EXPECT_FALSE(served.back());
        EXPECT_EQ(al_mem_fail_counted(), 3);
        EXPECT_EQ(al_mem_refusals(), refused + 1);
        EXPECT_TRUE(e.allocates()) << "the failure is injected once";
        EXPECT_EQ(al_group_count(), groups);
        al_mem_fail_nth(0);
    }
}

// Switched off (0) nothing fails and nothing is counted; a new call starts the count again.
TEST_F(AlMemFail, ZeroSwitchesTheHookOffAndEachCallCountsAfresh) {
    al_mem_fail_nth(0);
    for (int i = 0; i < 10; ++i) ASSERT_NE(al_alloc(16, AL_BY_ID, group_, nullptr), nullptr);
    EXPECT_EQ(al_mem_fail_counted(), 0);
    EXPECT_EQ(al_mem_fail_happened(), 0);
    al_mem_fail_nth(2);
    EXPECT_NE(al_alloc(16, AL_BY_ID, group_, nullptr), nullptr);
    al_mem_fail_nth(2);
    EXPECT_NE(al_alloc(16, AL_BY_ID, group_, nullptr), nullptr);
    EXPECT_EQ(al_alloc(16, AL_BY_ID, group_, nullptr), nullptr);
    EXPECT_EQ(al_mem_fail_counted(), 2);
}

}  // namespace
