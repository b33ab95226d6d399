// An allocation-failure sweep over a step of the SQL layer, for the test programs that replace
// the global allocation functions (support/counting_new.h, included here).
#pragma once

#include <gtest/gtest.h>

#include <new>

#include "sql_grammar_support.h"
#include "support/counting_new.h"

namespace sqlparse {

// Runs `step` with the n-th allocation failing (std::bad_alloc), for n = 0, 1, ... until a run
// gets through without a failure (at most 100000 runs). Every run must leave the blocks alive
// that were alive before it and nothing on the parser's delete stack; the sweep must end, after
// more than `minFailures` failed runs (a sweep that fails less often has missed the step). The
// caller runs the step once before, so that what stays for the process (schemas, caches) is
// loaded and not counted.
template <class Step>
void SweepAllocationFailures(Step &&step, long minFailures) {
    bool done = false;
    long failures = 0;
    for (long n = 0; n < 100000 && !done; ++n) {
        const long before = g_liveBlocks;
        g_countdown = n;
        try {
            step();
            done = true;
        } catch (const std::bad_alloc &) {
            ++failures;
        }
        g_countdown = -1;
        EXPECT_EQ(sqlParser.deleteStack, nullptr);
        EXPECT_EQ(g_liveBlocks, before) << "allocation " << n;
    }
    EXPECT_TRUE(done);
    EXPECT_GT(failures, minFailures);
}

}  // namespace sqlparse
