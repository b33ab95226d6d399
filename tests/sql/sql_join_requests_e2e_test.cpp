// What a statement asks of its drivers, counted in the drivers' request logs: the last block of a
// set brings the set's end, so that reading to the end costs no request for the end alone (on
// one driver and for the outer input of a join across two); a join across two drivers whose inner
// table fits the build input's first block reads it before its first outer row's partners are
// found, so that one outer row or forty cost the inner driver the same requests. The rows are
// those of the library's own evaluation (ZDB_SQL_NO_PUSHDOWN=1) and of one driver joining in one
// fetch.
//
// tccom005 (informix1) holds the outer rows, tccom006 (informix2, or informix1 for one driver) the
// inner rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;

namespace {

// Rows per block that the statements ask of the drivers.
constexpr int kBlockRows = 5;

// `count` rows "<prefix>NN" in company 1: qty i % 7, cnt i % 50.
std::vector<Row> NumberedRows(const char *prefix, int count) {
    static std::deque<std::string> codes;  // the texts outlive the rows and never move
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i) {
        codes.push_back(prefix + std::string(i < 10 ? "0" : "") + std::to_string(i));
        const int32_t qty = i % 7, cnt = i % 50;
        rows.push_back(GeneratedRow(codes.back().c_str(), "a", qty, cnt, i));
    }
    return rows;
}

class JoinRequestsE2E : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        dd.write(HostTable("tccom006"));
    }

    // tccom006 on informix`inner`, the rest of tccom on informix1.
    void Place(int inner) {
        tabledef("tccom006:*:informix" + std::to_string(inner) + "\ntccom:*:informix1\n");
    }

    // Stores `outer` in tccom005 (unless null) and `inner` in tccom006, in a program of its own.
    void Store(const std::vector<Row> *outer, const std::vector<Row> &inner) {
        const ChildResult r = program([&] {
            int session;
            if (outer != nullptr) {
                session = StoreRows("sql_join_requests_store", *outer);
            } else {
                init_and_logon("sql_join_requests_store");
                session = zdb_start_session("s");
            }
            StoreTableRows(session, "tccom006", inner);
            zdb_logoff();
        });
        ASSERT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
    }

    // What one run of a statement gave: its rows and the SQL messages each driver answered.
    struct Counted {
        std::string rows;
        size_t first = 0, second = 0;
    };

    // Runs `text` in a program of its own, pushed or kept in the library, asking kBlockRows rows a
    // block.
    Counted Count(const std::string &text, bool pushDown = true) {
        forget_requests();
        const StatementsRun run =
            RunStatements(pushDown, "sql_join_requests", nullptr, 1, [&](size_t, int session) {
                he_set_rows_per_batch(kBlockRows);
                char out[65536];
                he_query(text.c_str(), session, 1, nullptr, 0, out, sizeof out);
                return StatementOutcome{out, ""};
            });
        expect_ok(run.child);
        Counted counted;
        if (!run.outcomes.empty()) counted.rows = run.outcomes[0].rows;
        counted.first = requests(1, "SQL_MESSAGE").size();
        counted.second = requests(2, "SQL_MESSAGE").size();
        return counted;
    }
};

// A set of a whole number of blocks costs the requests of one row less: its last block says that
// it is the last, pushed to one driver and as the outer input of a join across two.
TEST_F(JoinRequestsE2E, TheLastBlockOfASetBringsItsEnd) {
    Place(2);
    const std::vector<Row> outer = NumberedRows("P", 4 * kBlockRows);
    Store(&outer, NumberedRows("Q", 7));
    const struct {
        const char *whole, *less;  // all the outer rows; one less
    } cases[] = {
        {"SELECT code, qty FROM tccom005", "SELECT code, qty FROM tccom005 WHERE code <> 'P00'"},
        {"SELECT a.code, b.code FROM tccom005 a JOIN tccom006 b ON a.qty = b.qty ORDER BY 1, 2",
         "SELECT a.code, b.code FROM tccom005 a JOIN tccom006 b ON a.qty = b.qty WHERE a.code <> "
         "'P00' ORDER BY 1, 2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.whole);
        const Counted whole = Count(c.whole), less = Count(c.less);
        EXPECT_EQ(whole.first, less.first);
        EXPECT_NE(whole.rows.find("end 110"), std::string::npos) << whole.rows;
        EXPECT_EQ(Count(c.whole, /*pushDown=*/false).rows, whole.rows);
    }
}

// The inner table fits the build input's first block: the join reads it before the first outer
// row's partners are found and asks the inner driver nothing per outer row, so one outer row and
// forty cost the inner driver the same requests. Inner, left and right joins give the rows of one
// driver and of the library.
TEST_F(JoinRequestsE2E, AnInnerTableOfOneBlockIsReadBeforeTheFirstLookup) {
    const struct {
        const char *forty, *one;  // every outer row; the first alone
    } cases[] = {
        // The first outer row alone by a condition that no key of the table reads (a row of a
        // unique key is looked up without a build input).
        {"SELECT a.code, b.code FROM tccom005 a JOIN tccom006 b ON a.qty = b.qty ORDER BY 1, 2",
         "SELECT a.code, b.code FROM tccom005 a JOIN tccom006 b ON a.qty = b.qty WHERE a.cnt = 0 "
         "ORDER BY 1, 2"},
        {"SELECT a.code, b.code FROM tccom005 a LEFT JOIN tccom006 b ON a.qty = b.qty AND b.cnt > "
         "40 ORDER BY 1, 2",
         "SELECT a.code, b.code FROM tccom005 a LEFT JOIN tccom006 b ON a.qty = b.qty AND b.cnt > "
         "40 WHERE a.code = 'P00' ORDER BY 1, 2"},
        {"SELECT a.code, b.code FROM tccom006 b RIGHT JOIN tccom005 a ON a.cnt = b.cnt ORDER BY 1, "
         "2",
         "SELECT a.code, b.code FROM tccom006 b RIGHT JOIN tccom005 a ON a.cnt = b.cnt WHERE "
         "a.code = 'P00' ORDER BY 1, 2"},
    };
    const std::vector<Row> outer = NumberedRows("P", 40), inner = NumberedRows("Q", 60);
    Place(2);
    Store(&outer, inner);
    std::vector<std::string> apart;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.forty);
        const Counted one = Count(c.one), forty = Count(c.forty);
        EXPECT_EQ(one.second, forty.second);
        EXPECT_NE(forty.rows.find("end 110"), std::string::npos) << forty.rows;
        EXPECT_GT(forty.rows.size(), one.rows.size());
        EXPECT_EQ(Count(c.forty, /*pushDown=*/false).rows, forty.rows);
        apart.push_back(forty.rows);
    }
    Place(1);
    Store(nullptr, inner);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Count(cases[i].forty).rows, apart[i]) << cases[i].forty;
}

// The sum of the "kept=<n>" of a driver's request log lines: the executions that took a SELECT
// that an earlier statement had prepared.
size_t KeptTaken(const std::vector<std::string> &lines) {
    size_t kept = 0;
    for (const std::string &line : lines)
        if (const size_t at = line.find("kept="); at != std::string::npos)
            kept += std::stoul(line.substr(at + 5));
    return kept;
}

// A statement run again in the session takes the SELECT that its first run had its driver prepare
// (once that statement was closed), on one driver and on each of two, pushed or kept in the
// library: the driver does not prepare again a SELECT of a text it holds on the connection, and
// the rows are the first run's. A statement of another text in between prepares its own.
TEST_F(JoinRequestsE2E, AStatementRunAgainTakesTheSelectItsDriverPrepared) {
    const std::vector<Row> outer = NumberedRows("P", 12), inner = NumberedRows("Q", 9);
    const std::string join =
        "SELECT a.code, b.code FROM tccom005 a JOIN tccom006 b ON a.qty = b.qty ORDER BY 1, 2";
    const std::vector<std::string> texts = {
        join, "SELECT code FROM tccom005 WHERE qty > 3 ORDER BY code", join};
    // Pushed, each driver's part of the statement is one SELECT. In the library each table is a
    // fetch of its own, and a session whose connection a fetch left running reads on another
    // connection (whose SELECTs are its own): each driver takes one SELECT again at least.
    const struct {
        int inner;  // the driver of tccom006
        bool pushDown;
        size_t first, second;  // the SELECTs each driver takes again (at least, in the library)
    } cases[] = {
        {1, true, 1, 0},   // the join in one SELECT
        {1, false, 1, 0},  // two table scans on one driver
        {2, true, 1, 1},   // one fetch on each driver
        {2, false, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.inner) + (c.pushDown ? " pushed" : " in the library"));
        // The outer rows once on informix1; the inner rows on each driver as it comes.
        if (c.pushDown) {
            Place(c.inner);
            Store(c.inner == 1 ? &outer : nullptr, inner);
        }
        forget_requests();
        const StatementsRun run = RunStatements(
            c.pushDown, "sql_join_requests", nullptr, texts.size(), [&](size_t i, int session) {
                he_set_rows_per_batch(kBlockRows);
                char out[65536];
                he_query(texts[i].c_str(), session, 1, nullptr, 0, out, sizeof out);
                return StatementOutcome{out, ""};
            });
        expect_ok(run.child);
        ASSERT_EQ(run.outcomes.size(), texts.size());
        EXPECT_EQ(run.outcomes[2].rows, run.outcomes[0].rows);
        EXPECT_NE(run.outcomes[0].rows.find("end 110"), std::string::npos) << run.outcomes[0].rows;
        const size_t first = KeptTaken(requests(1, "SQL_MESSAGE"));
        const size_t second = KeptTaken(requests(2, "SQL_MESSAGE"));
        if (c.pushDown) {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(second, c.second);
        } else {
            EXPECT_GE(first, c.first);
            EXPECT_GE(second, c.second);
        }
    }
}

}  // namespace
