// What the host sees of a classic statement's failure, run end to end through the exported SQL
// functions against our driver: the step that failed, the statement's error number and text
// (sql_get_error), zdb_errno, and each message its error function received. A failure the engine
// finds is reported to the error function once; one that a lower layer found and told (the
// driver's error reply, a driver that cannot be reached, the session's buffered writes that the
// driver refused) is passed on with its number and text and not reported again.
//
// tccom005 holds A1 (qty 1) and A2 in company 1 (informix1), B1 in company 2 (informix2) and C1 in
// company 3; company 4 names a driver that is not installed, company 5 none at all, company 6 has
// a driver but the table was never made there. tccom006 holds P1 to P4 in company 1 (informix2).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "classic/classic_e2e_support.h"
#include "sql/sql_host_e2e_program.h"
#include "sql/sql_host_e2e_support.h"

using namespace sqlhost;
using namespace classice2e;

namespace {

class ClassicFailureRoute : public HostE2E {
  protected:
    void SetUp() override {
        HostE2E::SetUp();
        DdFixture dd(khu);
        dd.write(HostTable("tccom006"));
        tabledef(
            "tccom005:001:informix1\ntccom005:002:informix2\ntccom005:003:informix1\n"
            "tccom005:004:nosuchdriver\ntccom005:006:informix1\ntccom006:*:informix2\n");
    }
};

// The messages the error function received since the list was last emptied, one a line.
std::string &Reports() {
    static std::string reports;
    return reports;
}
int CollectReport(int, const char *text) {
    Reports() += std::string("report: ") + text +
                 (text[0] != '\0' && text[std::strlen(text) - 1] == '\n' ? "" : "\n");
    return 0;
}

// A statement and what the host sees: "<step> <error number> <zdb_errno>: <error text>" for the
// step that failed (parse, exec or fetch), or "done" when none did, then the reports.
struct Case {
    const char *label;
    const char *text;
    int company;
    bool pending_duplicate;  // a buffered insert of a row the company has already waits to go
};

// In the program: runs the case (parse, execute, fetch to the end) and prints what the host saw
// under its label.
void RunCase(int session, const Case &c) {
    std::vector<unsigned char> row;
    c_cursor *cursor = c.pending_duplicate ? BufferDuplicate(session, "A1", &row) : nullptr;
    Reports().clear();
    std::string seen = "done\n";
    const auto failed = [&](const char *step, SQLClassicHandle *h) {
        const int now = zdb_errno;
        int number = 0;
        const char *text = nullptr;
        if (h != nullptr) sql_get_error(h, &number, &text);
        char line[1400];
        std::snprintf(line, sizeof line, "%s %d %d: %s\n", step, number, now,
                      text != nullptr ? text : "");
        seen = line;
    };
    SQLClassicHandle *h = sql_parse(c.text, session, SQL_PARSE_CLASSIC);
    if (h == nullptr) {
        failed("parse", nullptr);
    } else if (sql_exec(h, c.company) != 0) {
        failed("exec", h);
    } else if (sql_action_type(h) == 1) {
        while (sql_fetch(h) == 0) {
        }
        if (zdb_errno != 110 && zdb_errno != 111) failed("fetch", h);
    }
    if (h != nullptr) sql_close(h);
    if (cursor != nullptr) (void)zdb_close(cursor);
    std::printf("[%s]\n%s%s", c.label, seen.c_str(), Reports().c_str());
}

// Each failure's number, text, zdb_errno and reports, for the failures the engine finds and those
// it passes on from the driver and the database client; after each, the next statement runs.
TEST_F(ClassicFailureRoute, EachFailureReachesTheHostOnce) {
    const std::vector<Case> cases = {
        {"driver error reply, select", "select code from tccom005", 6, false},
        {"driver error reply, update", "update tccom005 set qty = 1 where code = 'A1'", 6, false},
        {"no driver for the company", "select code from tccom005", 5, false},
        {"driver not installed, select", "select code from tccom005", 4, false},
        {"driver not installed, update", "update tccom005 set qty = 1 where code = 'A1'", 4, false},
        {"buffered writes refused, select", "select code from tccom005", 1, true},
        {"buffered writes refused, update", "update tccom005 set qty = 1 where code = 'A1'", 1,
         true},
        {"cross dependency",
         "select a.code, b.code from tccom005 a, tccom006 b "
         "where b._compnr = a.cnt and a._compnr = b.qty",
         1, false},
        {"refused", "select a.code from tccom005 a where a._compnr = a.cnt", 1, false},
        // The rows to change are chosen by a select of the library (the subquery is correlated
        // and on the other driver), which the driver answers with an error.
        {"rows to change not chosen",
         "update tccom005 a set cnt = 0 where exists (select * from tccom006 b where b.qty = "
         "a.qty)",
         6, false},
        {"next", "select code from tccom005", 1, false},
    };
    const ChildResult r = program([&] {
        const int s = StoreRows("qc_failure_route_e2e", ThreeCompanyRows("a", "b"));
        StoreTableRows(s, "tccom006", CompanyPartnerRows());
        he_install(2);
        sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(CollectReport));
        for (const Case &c : cases) RunCase(s, c);
        zdb_logoff();
    });
    expect_ok(r);
    const std::string missing = "506 506: table tccom005_006 does not exist\n";
    const std::string no_database =
        "exec 301 301: No database specified for 'tccom005' (company 00%d)\n"
        "report: No database specified for 'tccom005' (company 00%d)\n";
    const auto company = [&](int c) {
        char text[256];
        std::snprintf(text, sizeof text, no_database.c_str(), c, c);
        return std::string(text);
    };
    const std::string refused_writes =
        "exec 520 520: Error during buffered updates: Duplicate value in tccom005 company 001: "
        "entry 1 (kind 1) of tccom005: duplicate key\n";
    const std::string refused =
        "A company number can only come from tables read before its own; table: 'a'\n";
    EXPECT_EQ(
        r.out,
        "[driver error reply, select]\nfetch " + missing + "[driver error reply, update]\nexec " +
            missing + "[no driver for the company]\n" + company(5) +
            "[driver not installed, select]\n" + company(4) + "[driver not installed, update]\n" +
            company(4) + "[buffered writes refused, select]\n" + refused_writes +
            "[buffered writes refused, update]\n" + refused_writes +
            "[cross dependency]\n"
            "exec 301 301: Unsupported cross dependency detected in query\n"
            "report: Unsupported cross dependency detected in query:\n"
            "select a.code, b.code from tccom005 a, tccom006 b where b._compnr = a.cnt and "
            "a._compnr = b.qty\n"
            "report: Table b depends on table a (Compnr)\n"
            "report: Table a depends on table b (Compnr)\n"
            "[refused]\nexec 215 215: " +
            refused + "report: " + refused + "[rows to change not chosen]\nexec " + missing +
            "[next]\ndone\n")
        << r.err;
}

// A driver that refuses the attach (its database folder cannot be made under a file): the query
// and the change fail at their execution with the attach's number (the driver's 4) and the
// database client's reason, which names the driver, passed on without a report.
TEST_F(ClassicFailureRoute, ADriverThatRefusesTheAttachIsPassedOnWithItsReason) {
    khu.write("not_a_folder", "");
    khu.write("lib/defaults/all", "driver_data_dir: " + khu.at("not_a_folder/db") + "\n");
    const ChildResult r = program([&] {
        zdbtest::init_and_logon("qc_failure_route_e2e");
        const int s = zdb_start_session("s");
        he_install(2);
        sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(CollectReport));
        RunCase(s, {"select", "select code from tccom005", 1, false});
        RunCase(s, {"update", "update tccom005 set qty = 1 where code = 'A1'", 1, false});
        zdb_logoff();
    });
    expect_ok(r);
    const std::string refusal =
        "exec 1004 1004: Server informix1 refused ATT_SERVER (1004): Database of server informix1 "
        "cannot be opened: folder " +
        khu.at("not_a_folder/db") + " cannot be made: Not a directory\n";
    EXPECT_EQ(r.out, "[select]\n" + refusal + "[update]\n" + refusal) << r.err;
}

}  // namespace
