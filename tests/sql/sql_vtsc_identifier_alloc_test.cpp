// Running out of memory while a name is resolved: whatever resolution made is freed, nothing is
// freed twice, and the identifier stays with its owner. The program replaces operator new with
// one that counts the blocks it hands out and fails the n-th allocation; each case is swept over
// n until it succeeds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTNode/SQLVTTableScopeLevel.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "support/dd_fixture.h"
#include "support/sql_trace_capture.h"

namespace {

long g_liveBlocks = 0;  // blocks handed out by operator new and not yet deleted
long g_countdown = -1;  // the allocation that fails: 0 the next one; -1 none

}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(std::size_t size) {
    if (g_countdown >= 0 && g_countdown-- == 0) throw std::bad_alloc();
    if (void *p = std::malloc(size == 0 ? 1 : size)) {
        ++g_liveBlocks;
        return p;
    }
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) {
    return ::operator new(size);
}
void operator delete(void *p) noexcept {
    if (p != nullptr) --g_liveBlocks;
    std::free(p);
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

namespace {

int g_reports = 0;
// A where-used callback that allocates nothing itself.
int CountUse(const char *, int) {
    ++g_reports;
    return 0;
}

// Orders (o) and customers (c) of the sample dictionary in one level.
class SqlVtscIdentifierAllocation : public ::testing::Test {
  protected:
    void SetUp() override {
        zdbtest::dd_sample_dictionary();
        o_.reset(new SQLVTTable(SQLStrDup("tccom002"), SQLStrDup("o")));
        c_.reset(new SQLVTTable(SQLStrDup("tccom001"), SQLStrDup("c")));
        auto *level = new SQLVTTableScopeLevel(1);
        level->AddTable(SQLVTTableInfo(o_.get()));
        level->AddTable(SQLVTTableInfo(c_.get(), o_->GetNumCols(), 0, SQLVTUnrefSpecRefPtr()));
        scope_.Push(level);
        parseInfo_.GetDataLanguageParameter();  // made once, before the blocks are counted
    }

    // Resolves `text` with the n-th allocation failing, for n = 0, 1, ... until it succeeds;
    // after every failure the identifier is still the caller's and the blocks alive are those
    // alive before. Returns the number of failures seen.
    int Sweep(const std::string &text, int flags, SQLWhereUsedFunc whereUsed) {
        for (long n = 0; n < 10000; ++n) {
            SQLVTSCIdentifier *id =
                new SQLVTSCIdentifier(new SQLVTSCIdentifier::String(text.c_str()));
            const long before = g_liveBlocks;
            g_countdown = n;
            try {
                SQLVTSCValueExpr *result =
                    id->MapColumnNamesToIds(&scope_, &parseInfo_, flags, whereUsed, 0);
                g_countdown = -1;
                delete result;
                return static_cast<int>(n);
            } catch (const std::bad_alloc &) {
                g_countdown = -1;
                EXPECT_EQ(g_liveBlocks, before) << text << ": blocks left by failure " << n;
                delete id;
            }
        }
        ADD_FAILURE() << text << ": never succeeded";
        return 0;
    }

    SQLParseInfo parseInfo_;
    SQLVTScope scope_;
    std::unique_ptr<SQLVTTable> o_, c_;
};

TEST_F(SqlVtscIdentifierAllocation, EveryResolutionFreesWhatItMadeOnce) {
    struct Case {
        const char *written;
        int flags;
        SQLWhereUsedFunc whereUsed;
    } cases[] = {
        {"c.descr", 0, nullptr},        // a multi-language column wrapped in the data language
        {"c.descr", 0, CountUse},       // ... and reported
        {"o.order", 0, CountUse},       // a plain column, reported
        {"ordln", 0, CountUse},         // a combined column: its parts and its name reported
        {"nums(3)", 0x08, CountUse},    // an array element: a new name and an indexing node
        {"tcstat.closed", 0, nullptr},  // an enumeration constant
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.written);
        EXPECT_GE(Sweep(k.written, k.flags, k.whereUsed), 1);
    }
}

}  // namespace
