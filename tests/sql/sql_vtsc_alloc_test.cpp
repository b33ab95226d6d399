// Running out of memory while value expressions are resolved, copied, cast and turned into runtime
// expressions: whatever the step made is freed, nothing is freed twice, and the expression stays
// whole with its owner. The program replaces operator new with one that counts the blocks it
// hands out and fails the n-th allocation; each case is swept over n until it succeeds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "db/lib/sql/RowSource/SC/SQLRSSCValueExpr.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/VTNode/SQLVTScope.h"
#include "db/lib/sql/VTNode/SQLVTTable.h"
#include "db/lib/sql/VTNode/SQLVTTableScopeLevel.h"
#include "db/lib/sql/VTSC/SQLVTSCCast.h"
#include "db/lib/sql/VTSC/SQLVTSCCompnrSet.h"
#include "db/lib/sql/VTSC/SQLVTSCDateConst.h"
#include "db/lib/sql/VTSC/SQLVTSCDyadicOperator.h"
#include "db/lib/sql/VTSC/SQLVTSCFunction.h"
#include "db/lib/sql/VTSC/SQLVTSCIdentifier.h"
#include "db/lib/sql/VTSC/SQLVTSCIndexing.h"
#include "db/lib/sql/VTSC/SQLVTSCIntegerConst.h"
#include "db/lib/sql/VTSC/SQLVTSCParameterRef.h"
#include "db/lib/sql/VTSC/SQLVTSCRawConst.h"
#include "db/lib/sql/VTSC/SQLVTSCRealConst.h"
#include "db/lib/sql/VTSC/SQLVTSCReinterpretCast.h"
#include "db/lib/sql/VTSC/SQLVTSCStringConst.h"
#include "db/lib/sql/VTSC/SQLVTSCSubstr.h"
#include "db/lib/sql/VTSC/SQLVTSCSubstrOrIndexing.h"
#include "db/lib/sql/VTSC/SQLVTSCTimestampConst.h"
#include "db/lib/sql/VTSC/SQLVTSCTrim.h"
#include "db/lib/sql/ValueStore/SQLParameter.h"
#include "db/lib/sql/ValueStore/SQLValueStore.h"
#include "db/lib/sql/include/SQLHelpers.h"
#include "support/counting_new.h"
#include "support/dd_fixture.h"
#include "support/sql_trace_capture.h"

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

// Runs `step` on a tree made by `make` (with no allocation failing) with the n-th allocation
// failing, for n = 0, 1, ... until it succeeds. `step` takes the tree and returns what stands in
// its place; after a failure the tree is still the caller's, and deleting it gives back every
// block made since it was made. Returns the number of failures seen.
int SweepStep(const std::function<SQLVTSCValueExpr *()> &make,
              const std::function<SQLVTSCValueExpr *(SQLVTSCValueExpr *)> &step) {
    for (long n = 0; n < 10000; ++n) {
        const long before = g_liveBlocks;
        SQLVTSCValueExpr *tree = make();
        g_countdown = n;
        try {
            SQLVTSCValueExpr *result = step(tree);
            g_countdown = -1;
            delete result;
            EXPECT_EQ(g_liveBlocks, before) << "after success";
            return static_cast<int>(n);
        } catch (const std::bad_alloc &) {
            g_countdown = -1;
            delete tree;
            EXPECT_EQ(g_liveBlocks, before) << "blocks left by failure " << n;
        }
    }
    ADD_FAILURE() << "never succeeded";
    return 0;
}

SQLVTSCValueExpr *Str(const char *text) {
    return new SQLVTSCStringConst(static_cast<int>(std::string(text).size()), text);
}
SQLVTSCValueExpr *Int(int value) {
    return new SQLVTSCIntegerConst(value);
}

// One tree per class of expression, each with operands of its own.
std::vector<std::function<SQLVTSCValueExpr *()>> Trees(SQLParameter *parameter) {
    return {
        [] { return new SQLVTSCAdd(Int(1), new SQLVTSCRealConst(2.5)); },
        [] { return new SQLVTSCConcatenate(Str("ab"), Str("cd")); },
        [] { return new SQLVTSCSubstr(Str("abc"), Int(2), Int(1)); },
        [] { return new SQLVTSCSubstr(new SQLVTSCRawConst(2, "\x01\x02"), Int(1), nullptr); },
        [] { return new SQLVTSCIndexing(Str("abc"), Int(2)); },
        [] { return new SQLVTSCSubstrOrIndexing(Str("abc"), Int(2)); },
        [] { return new SQLVTSCTrim(2, Str(" "), Str(" x ")); },
        [] { return new SQLVTSCTrim(0, nullptr, Str(" x ")); },
        [] { return new SQLVTSCCast(Int(7), ZSQL_STRING, 10, 1); },
        [] { return new SQLVTSCReinterpretCast(ZSQL_DATE, Int(7)); },
        [] {
            return new SQLVTSCConvertTZ(new SQLVTSCTimestampConst(5, 0), Str("CET"), Str("UTC"));
        },
        [] { return new SQLVTSCExtract(0, new SQLVTSCDateConst(730000)); },
        [] { return new SQLVTSCFold(1, Str("x")); },
        [parameter] { return new SQLVTSCMLLangOf(Str("x"), new SQLVTSCParameterRef(parameter)); },
        [parameter] { return new SQLVTSCMLOneLang(Str("x"), new SQLVTSCParameterRef(parameter)); },
    };
}

TEST(SqlVtscValueAllocation, CopiesAreDeepOrNothing) {
    SQLParameter parameter(ZSQL_INTEGER);
    for (const auto &make : Trees(&parameter))
        EXPECT_GE(SweepStep(make,
                            [](SQLVTSCValueExpr *tree) {
                                SQLVTSCValueExpr *copy = tree->Clone();
                                delete tree;
                                return copy;
                            }),
                  2);
}

TEST(SqlVtscValueAllocation, RuntimeExpressionsAreAllOrNothing) {
    // The multi-language functions read in data language 0, which must be configured.
    zdbtest::dd_sample_dictionary();
    SQLParameter parameter(ZSQL_INTEGER);
    parameter.SetInteger(0);
    for (const auto &make : Trees(&parameter))
        EXPECT_GE(SweepStep(make,
                            [](SQLVTSCValueExpr *tree) {
                                delete tree->CreateRSSC();
                                return tree;
                            }),
                  2);
}

// Casts that put a new node in place of the old one.
TEST(SqlVtscValueAllocation, ReplacingCastsLeaveTheExpressionWholeWhenTheyFail) {
    SQLParameter language(ZSQL_INTEGER);
    SQLParameter a, b;
    struct Case {
        const char *what;
        std::function<SQLVTSCValueExpr *()> make;
        int type, allowConversion;
    } cases[] = {
        {"integer as real", [] { return Int(5); }, ZSQL_REAL, 0},
        {"integer as date", [] { return Int(5); }, ZSQL_DATE, 1},
        {"real as interval", [] { return new SQLVTSCRealConst(1.5); }, ZSQL_INTERVAL_DAYS, 1},
        {"two parameters as a date",
         [&] {
             a.SetType(ZSQL_UNDEFINED);
             b.SetType(ZSQL_UNDEFINED);
             return new SQLVTSCAdd(new SQLVTSCParameterRef(&a), new SQLVTSCParameterRef(&b));
         },
         ZSQL_DATE, 1},
        {"hour of a date", [] { return new SQLVTSCExtract(3, new SQLVTSCDateConst(730000)); },
         ZSQL_INTEGER, 1},
        {"language of a plain string",
         [&] { return new SQLVTSCMLLangOf(Str("x"), new SQLVTSCParameterRef(&language)); },
         ZSQL_STRING, 1},
        {"check of a plain string",
         [&] { return new SQLVTSCMLCheckInLang(Str("x"), new SQLVTSCParameterRef(&language)); },
         ZSQL_INTEGER, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_GE(SweepStep(k.make,
                            [&](SQLVTSCValueExpr *tree) {
                                return tree->Cast(k.type, k.allowConversion);
                            }),
                  1);
    }
}

// Reducing a set copies its one value: when that fails the restrictions stay as they were (an
// emptied set would read every company).
TEST(SqlVtscValueAllocation, AFailedReductionKeepsTheRestrictions) {
    SQLVTSCCompnrSet other;
    other.AddInteger(5);
    for (long n = 0; n < 100; ++n) {
        SQLVTSCCompnrSet set;
        set.AddInteger(5);
        set.AddSetRef(&other);
        const long before = g_liveBlocks;
        g_countdown = n;
        try {
            EXPECT_EQ(set.Reduce(), 1);
            g_countdown = -1;
            EXPECT_EQ(set.Count(), 1);
            EXPECT_EQ(set.IsResolved(), 1);
            int number = -1;
            SQLParameter *parameter = nullptr;
            EXPECT_EQ(set.GetCompnr(&number, &parameter), 0);
            EXPECT_EQ(number, 5);
            EXPECT_GE(n, 1);
            return;
        } catch (const std::bad_alloc &) {
            g_countdown = -1;
            EXPECT_EQ(g_liveBlocks, before) << "blocks left by failure " << n;
            EXPECT_EQ(set.Count(), 2) << "failure " << n;
            EXPECT_EQ(set.IsResolved(), 0);
        }
    }
    ADD_FAILURE() << "never succeeded";
}

}  // namespace
