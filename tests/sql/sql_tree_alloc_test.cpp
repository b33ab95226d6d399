// Running out of memory while trees are built: the parser's entry, the parse-info record, the row
// source of a node with hints and the AND construction free what they built and leave their
// records consistent. The program replaces operator new with one that fails the n-th allocation
// (and calls the new-handler, as the run-time library's does); each case is swept over n until
// it succeeds. The sanitizer build checks that nothing leaks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "db/lib/sql/RowSource/SC/SQLRSSCConditions.h"
#include "db/lib/sql/RowSource/SC/SQLRSSCLeaves.h"
#include "db/lib/sql/Statement/SQLHints.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "sql_tree_support.h"
#include "support/khu_root.h"

namespace {

long g_countdown = -1;  // the allocation that fails: 0 the next one; -1 none

}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(std::size_t size) {
    if (g_countdown >= 0 && g_countdown-- == 0) {
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
    if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) {
    return ::operator new(size);
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}

using namespace sqltree;

namespace {

class SqlTreeAllocation : public zdbtest::KhuTest {
  protected:
    void SetUp() override { LiveObjects() = 0; }
    void TearDown() override {
        g_countdown = -1;
        SQLSetGrammarRoutine(nullptr);
    }

    // Runs `body` with the n-th allocation failing, for n = 0, 1, ... until it succeeds; after
    // every failure `check` looks at what is left. Returns the number of failures seen.
    template <class Body, class Check>
    static int Sweep(Body body, Check check) {
        for (long n = 0; n < 10000; ++n) {
            g_countdown = n;
            try {
                body();
                g_countdown = -1;
                return static_cast<int>(n);
            } catch (const std::bad_alloc &) {
                g_countdown = -1;
                check();
            }
        }
        ADD_FAILURE() << "never succeeded";
        return 0;
    }
};

TEST_F(SqlTreeAllocation, CreateRSLeaksNothingWhenTheHintsCopyFails) {
    TestNode node;
    node.hints = new SQLHints();
    node.hints->SetString("a hint text");
    const int failures = Sweep(
        [&] {
            SQLRowSource *rs = node.CreateRS();
            delete rs;
        },
        [] { EXPECT_EQ(LiveObjects(), 1); });  // only the node: no row source survived
    EXPECT_GE(failures, 3);                    // the child, the hints node and its string copy
}

int GrammarBuildingTwoLevels() {
    SQLParsePush(new CountedObject());
    SQLParsePush(new CountedObject());
    TestNode *owner = new TestNode();
    owner->Adopt(SQLParsePop());
    owner->Adopt(SQLParsePop());
    SQLParsePush(owner);
    return 0;
}

TEST_F(SqlTreeAllocation, FailedParseLeavesNoObjectBehind) {
    SQLParseInfo info;
    SQLSetGrammarRoutine(GrammarBuildingTwoLevels);
    Sweep(
        [&] {
            SQLVTNode *root = ParseSQLStatement("select", 0, &info);
            delete root;
        },
        [] { EXPECT_EQ(LiveObjects(), 0); });
    EXPECT_EQ(LiveObjects(), 0);
}

TEST_F(SqlTreeAllocation, ParseInfoCountsOnlyStoredElements) {
    // Each kind of element counts exactly the calls that completed, and a marker's name, once
    // stored, finds its own parameter again.
    SQLParseInfo info;
    int unnamed = 0, targets = 0, joins = 0;
    const auto check = [&] {
        int named = 0, markers = 0;
        SQLParameter *a = nullptr;
        if (pSQLNamedParameterList *list = info.GetNamedParameters()) {
            for (int more = list->First(); more; more = list->Next()) {
                const SQLNamedParameter *entry = *list->Current();
                ++markers;
                if (entry->name != nullptr) ++named, a = entry->parameter;
            }
        }
        EXPECT_LE(named, 1);
        EXPECT_EQ(markers - named, unnamed);
        const SQLSelectTargetArrayPtr stored = info.GetSelectTargets();
        EXPECT_EQ(stored.IsNull() ? 0 : stored->Count(), targets);
        EXPECT_EQ(info.GetJoinParameters().Count(), joins);
        if (a != nullptr) {
            EXPECT_EQ(info.GetNamedParameter(SQLStrDup("a")), a);
        }
    };
    Sweep(
        [&] {
            info.GetNamedParameter(SQLStrDup("a"));
            info.GetNamedParameter(nullptr);
            ++unnamed;
            info.AddSelectTarget(0, SQLStrDup("t"));
            ++targets;
            info.AddJoinParameter(new SQLParameter());
            ++joins;
        },
        check);
    check();
}

TEST_F(SqlTreeAllocation, AndConstructionOwnsItsOperandsWhenItFails) {
    SQLColumnDescriptor descriptor("c", ZSQL_INTEGER, 1);
    Sweep(
        [&] {
            // The operands are built with no allocation failing; the AND itself is swept.
            const long armed = g_countdown;
            g_countdown = -1;
            SQLRSSCSearchCond *inner =
                new SQLRSSCAnd(new SQLRSSCIsNull(new SQLRSSCColumnRef(descriptor, 0, 0)),
                               new SQLRSSCIsNull(new SQLRSSCIntegerConst(1)));
            SQLRSSCSearchCond *third = new SQLRSSCIsNull(new SQLRSSCColumnRef(descriptor, 0, 2));
            g_countdown = armed;
            SQLRSSCAnd outer(inner, third);
            EXPECT_EQ(outer.GetOperands()->Count(), 3);
        },
        [] {});
}

}  // namespace
