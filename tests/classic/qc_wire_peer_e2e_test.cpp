// Classic views under a faulty peer: the wire peer stands between the library and our driver and
// hands a view message or its reply (a batch of rows) on in pieces, cut, slowly, twice, damaged,
// naming another view or not at all. Messages in pieces give the rows of the messages sent whole
// (also one of 10,000 condition terms in pieces of 4,096 bytes, 300 ms apart); a reply that does
// not come whole within the wait bound fails the fetch with 313 and a message naming the driver;
// an unasked reply (a batch sent twice, a reply naming another view) or a reply whose code was
// damaged, or a batch whose rows do not read, fails it with 215 and a message naming the driver;
// a batch the row store cannot read back (its overflow file) fails it with 215 and the store's
// message instead of ending the rows early. The host goes on, and the next statement runs on a
// new connection.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "classic/classic_e2e_support.h"
#include "sql/sql_wire_peer_support.h"
#include "zdb_sql.h"

using namespace sqlhost;
using namespace classice2e;

namespace {

const char *const kQuery = "select code, qty from tccom005 where qty >= 0 order by code";
const char *const kRows = "'A1    '|3\n'B1    '|7\n'B2    '|5\n'C1    '|0\nend 110\n";
const char *const kFirstBatch = "'A1    '|3\n'B1    '|7\n";

// The failure of `call` (fetch or exec) when informix1's reply to `request` did not come within 2
// seconds.
std::string Late(const char *request = "SQL_MESSAGE", const char *call = "fetch") {
    return std::string(call) + " 313: No reply from driver informix1 (process N) to request " +
           request + " within 2 seconds; connection given up\n";
}

// The fetch's failure when informix1's reply is out of step: it holds more than its reader took
// (a reply sent twice, a damaged code), its reader cannot go on, or it names another view.
const char *const kOutOfStep =
    "fetch 215: Reply to request SQL_MESSAGE out of step with driver informix1 (process N); "
    "connection given up\n";

class ClassicWirePeer : public WirePeerE2E {
  protected:
    std::string Classic(const std::string &rule, const std::string &text, int timeout = 0) {
        return Twice(rule, text, SQL_PARSE_CLASSIC, true, timeout);
    }
};

// On a new connection view message 1 brings the statement and asks for the first batch; the
// driver answers with the dictionaries it misses. Message 2 asks again and brings the first batch
// (two rows), message 3 the second.
TEST_F(ClassicWirePeer, ViewMessagesAndBatchesInPiecesGiveTheRowsOfTheWholeOnes) {
    Store();
    // Nothing here is late: the bound only has to outlast pieces slowed by a busy machine.
    set_reply_waits(khu, 60, 1);
    std::string whole = "[1]\n";
    whole.append(kRows).append("[2]\n").append(kRows);
    for (const char *rule : {"split-request:17:1:7:20", "split-request:17:2:1:2",
                             "split-reply:17:2:5:20", "split-reply:17:3:1:5"})
        EXPECT_EQ(Classic(rule, kQuery), whole) << rule;
}

// 100 OR chains of 100 terms under one AND: a view message of about 130,000 bytes, handed on in
// pieces of 4,096 bytes 300 ms apart (10 seconds, within the bound of 60 seconds here), gives the
// rows it gives sent whole. (Plain build only.)
TEST_F(ClassicWirePeer, AViewOfTenThousandConditionTermsInPiecesGivesItsRows) {
    Store();
    set_reply_waits(khu, 60, 1);
    std::string text = "select code, qty from tccom005 where ";
    for (int g = 0; g < 100; ++g) {
        text += g > 0 ? " and (qty = 3 or qty = 7" : "(qty = 3 or qty = 7";
        for (int k = 0; k < 98; ++k) text += " or qty = " + std::to_string(1000 + 100 * g + k);
        text += ")";
    }
    text += " order by code";
    const std::string rows = "'A1    '|3\n'B1    '|7\nend 110\n";
    EXPECT_EQ(Classic("", text), "[1]\n" + rows + "[2]\n" + rows);
    EXPECT_EQ(Classic("split-request:17:1:4096:300", text), "[1]\n" + rows + "[2]\n" + rows);
}

TEST_F(ClassicWirePeer, ABatchThatDoesNotArriveWholeFailsWithinTheBoundAndTheNextStatementRuns) {
    Store();
    struct Case {
        const char *rule;
        const char *first;  // the first run's rows before its failure
        const char *request = "SQL_MESSAGE";
        const char *call = "fetch";
    } cases[] = {
        // The attach of the session, when the statement runs.
        {"silent-reply:2:1", "", "ATT_SESSION", "exec"},
        // The missing dictionaries, and a dictionary sent when they were asked for.
        {"silent-reply:17:1", ""},
        {"silent-reply:8:1", "", "DD_INFO_TABLE"},
        // The first batch.
        {"cut-reply:17:2:-1", ""},
        {"cut-reply:17:2:3", ""},
        {"silent-reply:17:2", ""},
        {"trickle-reply:17:2:700", ""},
        {"huge-reply:17:2", ""},
        // The second batch: the rows of the first, then the failure.
        {"cut-reply:17:3:-1", kFirstBatch},
        {"silent-reply:17:3", kFirstBatch},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Classic(c.rule, kQuery),
                  std::string("[1]\n") + c.first + Late(c.request, c.call) + "[2]\n" + kRows)
            << c.rule;
}

// With a statement time-out the wait for its batches is that time-out plus the grace: 1 + 1
// seconds here, where the bound without one is 60 seconds.
TEST_F(ClassicWirePeer, AStatementTimeOutBoundsTheWaitForItsBatches) {
    Store();
    set_reply_waits(khu, 60, 1);
    EXPECT_EQ(Classic("silent-reply:17:3", kQuery, 1),
              std::string("[1]\n") + kFirstBatch + Late() + "[2]\n" + kRows);
}

// The first batch twice gave its rows twice, reported as success; a reply naming another view was
// read as the view's. A reply sent twice is found as soon as the first copy is read, before any
// of its rows is delivered or a dictionary it asks for goes.
TEST_F(ClassicWirePeer, AnUnaskedReplyFailsTheStatementAndTheNextStatementRuns) {
    Store();
    EXPECT_EQ(Classic("dup-reply:17:2", kQuery),
              std::string("[1]\n") + kOutOfStep + "[2]\n" + kRows);
    // The reply that asks for dictionaries, twice.
    EXPECT_EQ(Classic("dup-reply:17:1", kQuery),
              std::string("[1]\n") + kOutOfStep + "[2]\n" + kRows);
    EXPECT_EQ(Classic("rename-reply:17:3", kQuery),
              std::string("[1]\n") + kFirstBatch + kOutOfStep + "[2]\n" + kRows);
}

// A view's reply whose code (reply byte 4, after the view id) was damaged: the missing list (220,
// count 1, then the table's name) read as an error reply (229) gave error 1 with the table's name,
// the first batch (221) read as one gave its byte count as the error number without a text, and
// the rest of the reply failed the next statement; a code that is none and a missing list whose
// count became 0 (read as no rows and 111, as success) alike. The fetch fails with 215 naming the
// driver, whose connection is given up at once, and the next statement runs on a new one.
TEST_F(ClassicWirePeer, ADamagedReplyFailsTheFetchNamingTheDriverAndTheNextStatementRuns) {
    Store();
    for (const char *rule : {"garble-reply:17:1:4:0x39", "garble-reply:17:2:4:0x38",
                             "garble-reply:17:2:4:0x80", "garble-reply:17:1:8:1"})
        EXPECT_EQ(Classic(rule, kQuery), std::string("[1]\n") + kOutOfStep + "[2]\n" + kRows)
            << rule;
}

// A view's reply whose code (reply byte 4) or missing list was damaged, its first bytes handed on
// at once and the rest half a second later, when the reader has taken what the damaged reply
// seems to hold: no bytes are left over to tell. A batch read as a success gave no rows (or no
// more rows) as success; read as an error, its byte count as the number without a text; the
// missing list read as an error gave error 1 with the table's name, with a count of 0 no rows as
// success; the rest failed the next statement. A reply is judged by what it says: a success to a
// fetch, an error number no driver answers, an error without a text, an empty missing list or an
// entry that names no table or no company (0 to 999; sent for company 32769, or refused as an
// unknown table without naming the driver) fail the fetch with 215 naming the driver, whose
// connection is given up at once, and the next statement runs on a new one.
TEST_F(ClassicWirePeer, ADamagedReplyIsJudgedByWhatItSaysNotByTheBytesLeftOver) {
    Store();
    const struct {
        const char *rule;
        const char *first;  // the first run's rows before its failure
    } cases[] = {
        {"garble-split-reply:17:2:4:0x02:5:500", ""},
        {"garble-split-reply:17:3:4:0x01:5:500", kFirstBatch},
        {"garble-split-reply:17:2:4:0x38:10:500", ""},
        {"garble-split-reply:17:1:4:0x39:18:500", ""},
        {"garble-split-reply:17:1:8:1:9:500", ""},
        // The table name's first byte, and the company's high byte.
        {"garble-reply:17:1:9:0x80", ""},
        {"garble-reply:17:1:17:0x80", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Classic(c.rule, kQuery),
                  std::string("[1]\n") + c.first + kOutOfStep + "[2]\n" + kRows)
            << c.rule;
}

// The second batch (B2 and C1) with the column number of an entry spoilt: of B2's first entry
// (reply byte 17: after the view id, the reply code, the store's byte and row counts and B2's row
// number), which ended the rows with 110 after A1 and B1 as if they were all, and of C1's first
// entry (byte 35), which delivered B2 first and then failed with the store's message, keeping the
// connection. Every row of a batch is read on receipt: nothing of the batch is delivered, the
// fetch fails with 215 naming the driver, whose connection is given up, and the next statement
// runs on a new one.
TEST_F(ClassicWirePeer, ADamagedBatchFailsTheFetchNamingTheDriverBeforeAnyOfItsRows) {
    Store();
    for (const char *rule : {"garble-reply:17:3:17:0xff", "garble-reply:17:3:35:0xff"})
        EXPECT_EQ(Classic(rule, kQuery),
                  std::string("[1]\n") + kFirstBatch + kOutOfStep + "[2]\n" + kRows)
            << rule;
}

// Rows enough for a batch beyond the row store's memory (its overflow file), in company 3, and the
// file emptied between two fetches: the next fetch fails with the store's message instead of
// ending the rows.
TEST_F(ClassicWirePeer, ABatchWhoseOverflowFileCannotBeReadFailsTheFetch) {
    Store([](int session) {
        std::vector<std::vector<Field>> rows;
        static std::vector<std::string> texts;
        texts.reserve(6000);
        for (int i = 0; i < 3000; ++i) {
            texts.push_back("R" + std::to_string(10000 + i));
            texts.push_back("n" + std::to_string(10000 + i));
            rows.push_back({{"code", texts[2 * i].c_str(), 0},
                            {"name", texts[2 * i + 1].c_str(), 0},
                            {"qty", nullptr, i},
                            {"cnt", nullptr, 7 * i},
                            {"day", nullptr, 738001 + i},
                            {"stamp", nullptr, 1000 * i},
                            {"nums", nullptr, 3 * i}});
        }
        StoreFields(session, "tccom005", 3, rows);
    });
    const std::string tmp = khu.at("tmp");
    const ChildResult r = program([&] {
        init_and_logon("wire_peer");
        const int session = zdb_start_session("s");
        he_install(0);
        he_set_parse_mode(SQL_PARSE_CLASSIC);
        he_set_rows_per_batch(5000);
        // Empties this process's overflow files ("qp<pid>.<n>" in the temporary folder).
        static std::string folder;
        folder = tmp;
        he_set_step_hook([] {
            char prefix[32];
            std::snprintf(prefix, sizeof prefix, "qp%06d.", static_cast<int>(getpid()));
            DIR *d = opendir(folder.c_str());
            for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;)
                if (std::string(e->d_name).rfind(prefix, 0) == 0)
                    truncate((folder + "/" + e->d_name).c_str(), 0);
            if (d != nullptr) closedir(d);
        });
        // 3000 rows: more than Steps takes.
        static char out[1 << 20];
        he_steps("select code, name, qty, cnt, day, stamp, nums from tccom005 order by code",
                 session, 3, "f h *", out, sizeof out);
        Show("spilt", out);
        Show("again", Steps(session, "select count(*):n from tccom005", "*", 3));
        zdb_logoff();
    });
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.err << r.out;
    EXPECT_EQ(r.out.rfind("[spilt]\n'R10000'|'n10000    '|0|0|738001|0|0,0,0\nhook\n'R10001'|", 0),
              0u)
        << r.out.substr(0, 200);
    // The rows the store holds in memory, then the failure, not the end of the rows.
    const size_t failed = r.out.find("\nfetch 215: sread error ");
    ASSERT_NE(failed, std::string::npos) << r.out.substr(r.out.size() - 200);
    EXPECT_EQ(r.out.find("end 110"), r.out.find("[again]\n3000\nend 110\n") + 13);
    EXPECT_LT(std::count(r.out.begin(), r.out.begin() + static_cast<long>(failed), '\n'), 3000);
}

// tccom006 on a second driver: a join of both fails when the connection of one is given up, and
// runs on a new connection next; the other driver's connection goes on.
TEST_F(ClassicWirePeer, AJoinOverTwoDriversFailsWithTheConnectionGivenUpAndRunsAgain) {
    UseTwoDrivers();
    Store([](int session) { StoreTableRows(session, "tccom006", JoinPartnerRows()); });
    const char *join =
        "select a.code, b.code from tccom005 a, tccom006 b where a.qty = b.qty "
        "order by a.code, b.code";
    const std::string rows =
        "'A1    '|'X1    '\n'A1    '|'X2    '\n'A1    '|'X3    '\n'B1    '|'X4    '\nend 110\n";
    EXPECT_EQ(Classic("silent-reply:17:2", join), "[1]\n" + Late() + "[2]\n" + rows);
    // Nothing late: the long bound, which a busy machine does not outlast.
    set_reply_waits(khu, 60, 1);
    EXPECT_EQ(Classic("split-reply:17:2:3:10", join), "[1]\n" + rows + "[2]\n" + rows);
}

}  // namespace
