// Running out of memory while the grammar builds value expressions and literals: a statement
// parsed with its n-th allocation failing ends in std::bad_alloc (or the grammar's record of a
// delete stack that could not grow) with every block it took given back, for every n until the
// parse succeeds. The program replaces operator new with one that counts the blocks it hands out
// and fails the n-th allocation. The statements hold no condition: only the expressions of their
// select lists are built.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

#include "db/lib/sql/Common/SQLException.h"
#include "db/lib/sql/Statement/SQLParseEntry.h"
#include "db/lib/sql/Statement/SQLParseInfo.h"
#include "db/lib/sql/VTNode/SQLVTNode.h"
#include "sql_tree_support.h"
#include "support/counting_new.h"

namespace {

class SqlGrammarExpressionsAllocation : public ::testing::Test {
  protected:
    void SetUp() override { sqltree::TwoDriverSetup(); }

    // Parses `text` with the n-th allocation failing, for n = 0, 1, ... until it succeeds.
    // Every failed parse leaves the blocks alive that were alive before it. Returns the number of
    // failures seen.
    int Sweep(const std::string &text, int flags) {
        Parse(text, flags);  // caches of the dictionary and the scanner are filled once
        int failures = 0;
        for (long n = 0; n < 100000; ++n) {
            const long before = g_liveBlocks;
            bool done = false;
            {
                SQLParseInfo info;
                g_countdown = n;
                try {
                    std::unique_ptr<SQLVTNode> root(ParseSQLStatement(text.c_str(), flags, &info));
                    g_countdown = -1;
                    done = true;
                } catch (const std::bad_alloc &) {
                    ++failures;
                } catch (const SQLException &e) {
                    // Only the record of a stack that could not grow may stand for the failure.
                    EXPECT_EQ(std::string(e.SqlState()), "42I00") << e.MessageText().Text();
                    ++failures;
                }
                g_countdown = -1;
            }
            EXPECT_EQ(g_liveBlocks, before) << text << " failing allocation " << n;
            EXPECT_EQ(sqlParser.deleteStack, nullptr);
            if (done) return failures;
        }
        ADD_FAILURE() << "never succeeded: " << text;
        return failures;
    }

    static void Parse(const std::string &text, int flags) {
        SQLParseInfo info;
        std::unique_ptr<SQLVTNode> root(ParseSQLStatement(text.c_str(), flags, &info));
    }
};

TEST_F(SqlGrammarExpressionsAllocation, EveryFailureGivesBackWhatTheParseTook) {
    const struct {
        const char *text;
        int flags;
    } statements[] = {
        {"SELECT CAST(a AS VARCHAR(5)), CAST(? AS STRING), a[1], a(1), a(1; 2), a(1, 2; 3), "
         "'abc'(2; 1), X'0AFF'(1), :p(1; 1) FROM tccom001",
         0},
        {"SELECT SUBSTRING(a FROM 1 FOR 2), TRIM(LEADING 'x' FROM a), TRIM(a), TRIM(' ' FROM a), "
         "UPPER(a), LOWER(a), EXTRACT(DAY FROM b), CONVERT_TZ(c, 'UTC', 'CET'), ML_ONE_LANG(d), "
         "ML_LANG_OF(d, 'eng'), ML_CHECK_IN_LANG(d) FROM tccom001",
         SQL_PARSE_ANSI},
        {"SELECT DATE '2024-01-02', TIMESTAMP '2024-01-02 03:04:05', INTERVAL - '5' DAY, - 2.5, "
         "C'a\\x41', EMPTY, DATE.TO.NUM(2024, 2, 29), CURRENT_DATE, CURRENT_TIMESTAMP, DATE.NUM(), "
         "tcstat.open FROM tccom001",
         SQL_PARSE_ANSI | SQL_PARSE_UTC_TIMESTAMPS},
    };
    for (const auto &s : statements) EXPECT_GT(Sweep(s.text, s.flags), 0) << s.text;
}

}  // namespace
