// A token string that cannot grow keeps what it had: this program replaces operator new with one
// that fails the n-th allocation on demand, and makes every growth of a string fail in turn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "db/lib/sql/NetWork/SQLTokenString.h"
#include "support/replaced_new.h"

namespace {

long g_countdown = -1;  // allocations left before the one that fails; -1 never fails

}  // namespace

void *operator new(std::size_t size) {
    for (;;) {
        if (g_countdown != 0) {
            if (g_countdown > 0) --g_countdown;
            if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
        }
        g_countdown = -1;  // one failure per arming
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

namespace {

std::string Content(const SQLTokenString &tokens) {
    return std::string(reinterpret_cast<const char *>(tokens.Bytes()),
                       static_cast<size_t>(tokens.Length()));
}

TEST(SqlTokenStringAllocation, FailedGrowthKeepsBlockAndContent) {
    // Each append that must grow is made with its allocation failing: it throws, and the string
    // is as before; the same append then succeeds.
    SQLTokenString tokens;
    int failures = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string before = Content(tokens);
        const int capacity = tokens.Capacity();
        const bool grows = capacity - 9 < tokens.Length();
        if (grows) {
            g_countdown = 0;
            bool threw = false;
            try {
                tokens.AppendBs8(i);
            } catch (...) {
                threw = true;
            }
            g_countdown = -1;
            ASSERT_TRUE(threw) << i;
            ++failures;
            EXPECT_EQ(tokens.Capacity(), capacity);
            EXPECT_EQ(Content(tokens), before);
        }
        tokens.AppendBs8(i);
    }
    EXPECT_GE(failures, 8);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(tokens.ReadBs8(), i);

    // Prepending and assigning that cannot allocate leave the string alone too.
    SQLTokenString head;
    for (int i = 0; i < 10; ++i) head.AppendBs4(i);
    SQLTokenString tail;
    tail.AppendToken(308);
    g_countdown = 0;
    EXPECT_ANY_THROW(tail.PrependTokenString(head));
    g_countdown = -1;
    EXPECT_EQ(Content(tail), std::string("\x07\x34\x01", 3));
    g_countdown = 0;
    EXPECT_ANY_THROW(tail.AssignBytes(head.Length(), head.Bytes()));
    g_countdown = -1;
    EXPECT_EQ(Content(tail), std::string("\x07\x34\x01", 3));
}

}  // namespace
