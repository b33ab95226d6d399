// Texts of the classic statement interface that its callers see, through the exported SQL
// functions with the classic flag over the sample dictionary (tccom001 customers, tccom002
// orders): the reports handed to the host's error function and the traces of the warning and
// error-bookkeeping trace bits. None of these cases reaches a driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/run/qp_dump.h"
#include "classic_test_support.h"
#include "db/lib/sql/Legacy/SQLClassicHandle.h"
#include "rowstore/qp_trace.h"
#include "support/dd_fixture.h"
#include "zdb_sql.h"

namespace {

using classictest::record;
using classictest::report_texts;
using classictest::reports;

class StmtTexts : public ::testing::Test {
  protected:
    void SetUp() override {
        zdbtest::dd_sample_dictionary();
        qp_trace_flags = 0;
        reports().clear();
        previous_ = sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(record));
        zdb_errno = 0;
    }
    void TearDown() override {
        for (SQLClassicHandle *h : open_) sql_close(h);
        sql_init_func(SQL_FUNC_ERROR, previous_);
        qp_trace_flags = 0;
    }
    // A classic handle of `text` that the test closes at its end, or null.
    SQLClassicHandle *parse(const char *text) {
        SQLClassicHandle *h = sql_parse(text, 0, SQL_PARSE_CLASSIC);
        if (h != nullptr) open_.push_back(h);
        return h;
    }

    std::vector<SQLClassicHandle *> open_;

  private:
    sql_func previous_ = nullptr;
};

// Statements the grammar takes but the checks of their clauses refuse: the first report names the
// fault, the last one counts the errors.
TEST_F(StmtTexts, ClauseChecksReportTheirFault) {
    const struct {
        const char *text;
        const char *report;
    } cases[] = {
        {"select tccom001.* from tccom001 order by 1", "Illegal type of ORDER BY argument: 1"},
        {"update tccom001 set nums = 1 where code = 'a'",
         "Array columns are not supported in the SET clause"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        reports().clear();
        EXPECT_EQ(parse(c.text), nullptr);
        const std::vector<std::string> texts = report_texts();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), c.report);
        EXPECT_EQ(texts.back(), "Found 1 errors during scanning/parsing .. Stopped.");
    }
}

// An execution that cannot read its host variables fails before any driver is asked, with the
// variable's name in its text; a fetch of an UPDATE is refused.
TEST_F(StmtTexts, ExecutionsAndFetchesRefusedBeforeAnyDriver) {
    const struct {
        const char *text;
        const char *report;
    } cases[] = {
        {"select code from tccom001 where name = :1",
         "Pseudo var '1' not binded before sql_exec()"},
        {"select code from tccom001 where name = :who", "Extern var 'who' not found"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        SQLClassicHandle *h = parse(c.text);
        ASSERT_NE(h, nullptr) << (report_texts().empty() ? "" : report_texts()[0]);
        reports().clear();
        EXPECT_EQ(sql_exec(h, 1), -1);
        ASSERT_FALSE(report_texts().empty());
        EXPECT_EQ(report_texts().front(), c.report);
    }
    SQLClassicHandle *u = parse("update tccom001 set name = 'b' where code = 'a'");
    ASSERT_NE(u, nullptr);
    reports().clear();
    EXPECT_EQ(sql_fetch(u), -1);
    ASSERT_EQ(report_texts().size(), 1u);
    EXPECT_EQ(report_texts()[0], "Query is not a SELECT statement; fetch not possible");
}

// The warning bit (0x2) names a bound name the query does not use and a select part it does not
// have; the error-bookkeeping bit (0x40) traces each error number and text a query receives.
TEST_F(StmtTexts, WarningAndErrorBookkeepingTraces) {
    SQLClassicHandle *h = parse("select code from tccom001 where name = :who");
    ASSERT_NE(h, nullptr);
    qp_trace_flags = 0x2;
    testing::internal::CaptureStderr();
    int32_t value = 5;
    EXPECT_EQ(sql_wh_bind(h, "nobody", 3, 4, &value), 0);
    EXPECT_EQ(sql_sel_bind(h, "nopart", 1), 0);
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_NE(warnings.find("Host variable 'nobody' not used in query"), std::string::npos)
        << warnings;
    EXPECT_NE(warnings.find("Select part nopart not existing"), std::string::npos) << warnings;

    qp_trace_flags = 0x40;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sql_set_rds_full(h, 0), -1);
    const std::string errors = testing::internal::GetCapturedStderr();
    qp_trace_flags = 0;
    const std::string qid = std::to_string(h->classicQuery->qid);
    EXPECT_NE(errors.find("Errmsg 'RDS_FULL should be at least 1' for query QID : " + qid),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Errno "), std::string::npos) << errors;
}

}  // namespace
