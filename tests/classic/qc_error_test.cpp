// The classic engine's failure route: what a failure sets (the report to the host's error function,
// the query's error number and text, zdb_errno) with and without a current query, for a query
// that already failed and one that parses quietly; refusals; and a failure passed on.
#include "classic_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "classic/model/qc_error.h"
#include "classic/model/qc_query.h"
#include "zdb_errno.h"

namespace {

using classictest::report_texts;

class FailureRoute : public classictest::ClassicTest {
  protected:
    void SetUp() override {
        ClassicTest::SetUp();
        saved_errno_ = zdb_errno;
        zdb_errno = 0;
    }
    void TearDown() override {
        qc_clear_error();
        query_.flags = 0;
        zdb_errno = saved_errno_;
        ClassicTest::TearDown();
    }
    std::string query_text() const { return query_.error_text != nullptr ? query_.error_text : ""; }

  private:
    int saved_errno_ = 0;
};

TEST_F(FailureRoute, TheFirstFailureIsTheQuerysAndZdbErrnoFollowsIt) {
    struct Case {
        const char *label;
        bool current;            // the query is current
        int32_t earlier_number;  // an error the query has already (0: none)
        const char *earlier_text;
        bool quiet;  // the query parses quietly
        int32_t code;
        const char *message;
        std::vector<std::string> reports;  // what the host's error function receives
        int32_t number;                    // the query's error number afterwards
        const char *text;                  // and its error text
        int zdb;                           // zdb_errno afterwards
    };
    const std::vector<Case> cases = {
        {"no query", false, 0, "", false, 215, "Refused", {"Refused"}, 0, "", 215},
        {"first failure",
         true,
         0,
         "",
         false,
         501,
         "No more memory",
         {"No more memory"},
         501,
         "No more memory",
         501},
        {"line end kept for the host only",
         true,
         0,
         "",
         false,
         301,
         "Not a RetryPoint query\n",
         {"Not a RetryPoint query\n"},
         301,
         "Not a RetryPoint query",
         301},
        {"an earlier failure stays the cause",
         true,
         303,
         "tccom005.cnt",
         false,
         215,
         "Later",
         {"Later"},
         303,
         "tccom005.cnt",
         303},
        {"quiet parse",
         true,
         0,
         "",
         true,
         205,
         "Value too large for column x",
         {},
         205,
         "Value too large for column x",
         205},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        qc_clear_error();
        classictest::reports().clear();
        query_.flags = c.quiet ? QPC_QUIET : 0;
        if (c.earlier_number != 0) {
            qc_set_errno(c.earlier_number);
            qc_append_error("%s", c.earlier_text);
        }
        Qpc_top = c.current ? &query_ : nullptr;
        zdb_errno = 0;
        EXPECT_EQ(qc_fail(c.code, "%s", c.message), -1);
        Qpc_top = &query_;
        EXPECT_EQ(report_texts(), c.reports);
        EXPECT_EQ(query_.error_number, c.number);
        EXPECT_EQ(query_text(), c.text);
        EXPECT_EQ(zdb_errno, c.zdb);
    }
}

// A refusal is 215 with its detail quoted after the message, in the report and in the query.
TEST_F(FailureRoute, RefusalsNameTheirDetailAlike) {
    EXPECT_EQ(qc_refuse("No driver for table", "tccom005"), -1);
    EXPECT_EQ(report_texts(), std::vector<std::string>{"No driver for table: 'tccom005'"});
    EXPECT_EQ(query_text(), "No driver for table: 'tccom005'");
    EXPECT_EQ(zdb_errno, 215);
    qc_clear_error();
    EXPECT_EQ(qc_refuse("Too many subqueries in database view"), -1);
    EXPECT_EQ(query_text(), "Too many subqueries in database view");
    EXPECT_EQ(query_.error_number, 215);
}

// A failure a lower layer found and told is passed on under the rule of qc_fail, without a report:
// its text taken as it is (a '%' in a driver's text is no format), the record API's text of its
// number when it brings none, its closing line end dropped; the first failure stays the cause.
TEST_F(FailureRoute, APassedOnFailureIsRecordedWithoutAReport) {
    struct Case {
        const char *label;
        bool current;
        int32_t earlier;  // an error the query has already (0: none), text "earlier"
        int32_t code;
        const char *text;
        int32_t number;  // the query's error number afterwards
        const char *query_text;
        int zdb;
    };
    const std::vector<Case> cases = {
        {"driver's text", true, 0, 1004, "100% refused\n", 1004, "100% refused", 1004},
        {"no text of its own", true, 0, 505, nullptr, 505,
         "No server specified in tabledef or server cannot be started", 505},
        {"empty text", true, 0, 520, "", 520, "Error during buffered updates", 520},
        {"no number", true, 0, 0, "lost", 301, "lost", 301},
        {"an earlier failure stays the cause", true, 303, 506, "table gone", 303, "earlier", 303},
        {"no query", false, 0, 506, "table gone", 0, "", 506},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Qpc_top = &query_;
        qc_clear_error();
        if (c.earlier != 0) {
            qc_set_errno(c.earlier);
            qc_append_error("earlier");
        }
        Qpc_top = c.current ? &query_ : nullptr;
        zdb_errno = 0;
        EXPECT_EQ(qc_pass_on(c.code, c.text), -1);
        Qpc_top = &query_;
        EXPECT_EQ(query_.error_number, c.number);
        EXPECT_EQ(query_text(), c.query_text);
        EXPECT_EQ(zdb_errno, c.zdb);
    }
    EXPECT_TRUE(report_texts().empty());
}

// A failure passed on takes zdb_errno as the query's number, else the fallback; a number the
// query has already stays.
TEST_F(FailureRoute, APassedOnFailureKeepsTheNumberItCameWith) {
    struct Case {
        int32_t earlier;
        int zdb;
        int32_t fallback;
        int32_t number;
    };
    for (const Case &c :
         std::vector<Case>{{0, 520, 301, 520}, {0, 0, 215, 215}, {303, 520, 301, 303}}) {
        qc_clear_error();
        if (c.earlier != 0) qc_set_errno(c.earlier);
        zdb_errno = c.zdb;
        EXPECT_EQ(qc_failed(&query_, c.fallback), -1);
        EXPECT_EQ(query_.error_number, c.number);
        EXPECT_EQ(zdb_errno, c.number);
    }
    EXPECT_TRUE(report_texts().empty());
}

}  // namespace
