// A user whose roles restrict a table, on every record-level road to its rows against our driver:
// reads by key (plain, locked, delayed, batched), the current row read again, scans (plain,
// locked, delayed, batched), writes (plain, delayed, batched, counter changes), the cascades and
// nullifies that a parent's delete or key change starts (to the grandchildren), the rule-4 check,
// and clearing the parent's table, with parent and children on one driver and on two. Three kinds
// of role on the children: a row condition that hides some rows, read-only, and no access. A
// hidden row is never returned, locked or changed, whichever road is taken and whoever (the
// library or our driver) does the work; a write the roles forbid fails with 208 and changes
// nothing. What the record API shows is checked beside what SQL shows the same user. Each program
// runs in a child process of its own. RoleReadings puts role conditions of every reading (reals
// at their boundaries, texts with blanks, whole numbers against fractions, wrapping, a zero
// divisor, a multi-language column) on every road of one program, one table per condition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "dbclient/c_commands.h"
#include "dbclient/c_reference_sql.h"
#include "dbclient/c_update_buffer.h"
#include "platform/al_env.h"
#include "platform/al_user.h"
#include "support/build_tree.h"
#include "support/dd_fixture.h"
#include "support/driver_database.h"
#include "support/driver_installation.h"
#include "support/row_table.h"
#include "support/sql_e2e_fixture.h"
#include "zdb_api.h"
#include "zdb_dd.h"
#include "zdb_numbers.h"

using namespace zdbtest;

namespace {

constexpr int kFirst = 1, kFirstLocked = 2, kLast = 3, kLastLocked = 4, kNext = 5, kNextLocked = 6,
              kPrevious = 7, kPreviousLocked = 8, kEq = 13, kEqLocked = 14, kCurrent = 15,
              kCurrentLocked = 16, kDelete = 21, kInsert = 22, kUpdate = 23, kFirstDelayed = 31,
              kLastDelayed = 32, kNextDelayed = 33, kPreviousDelayed = 34, kEqDelayed = 37,
              kCurrentDelayed = 38, kDeleteDelayed = 41, kUpdateDelayed = 42, kCheckChanged = 43,
              kFirstBatched = 51, kLastBatched = 52, kNextBatched = 53, kPreviousBatched = 54,
              kEqBatched = 57, kBatchedDelete = 61, kBatchedInsert = 62, kBatchedUpdate = 63,
              kCounters = 64;

// The walks: first and next, last and previous; plain, locked, delayed and batched.
const std::pair<int, int> kWalks[] = {{kFirst, kNext},
                                      {kLast, kPrevious},
                                      {kFirstLocked, kNextLocked},
                                      {kLastLocked, kPreviousLocked},
                                      {kFirstDelayed, kNextDelayed},
                                      {kLastDelayed, kPreviousDelayed},
                                      {kFirstBatched, kNextBatched},
                                      {kLastBatched, kPreviousBatched}};

enum class Role { RowCondition, ReadOnly, NoAccess };

// The parent rfpar001 (code) and its children: rfsec003 (its rows cascade: deleted with their
// parent, given its new code), rfsec004 (its rows are nullified), rfmid001 (cascading) with the
// grandchildren rfsec005 (cascading from rfmid001, with a multi-language description), and
// rfsec006 (its rows refuse their parent's delete and key change: rule 4). Child rows have an id
// (key 1), their parent's key and a quantity; rfsec003 and rfsec004 a delete counter too.
void write_tables(KhuRoot &khu) {
    DdFixture dd(khu);
    DdTableDump parent("rfpar001");
    parent.column("code", "tccode")
        .column("name", "tcname")
        .key(1, {"code"})
        .referrer("rfsec003.pa", "0cc")
        .referrer("rfsec004.pa", "0nn")
        .referrer("rfmid001.pa", "0cc")
        .referrer("rfsec006.pa", "0tt");
    dd.write(parent);
    for (const char *rule : {"0cc", "0nn"}) {
        DdTableDump child(rule[1] == 'c' ? "rfsec003" : "rfsec004");
        child.column("id", "tclong")
            .column("pa", "tccode")
            .ref("rfpar001.code", rule)
            .column("qty", "tclong")
            .column("Refcntd", "tclong")
            .key(1, {"id"})
            .key(2, {"qty", "id"});
        dd.write(child);
    }
    DdTableDump middle("rfmid001");
    middle.column("id", "tclong")
        .column("pa", "tccode")
        .ref("rfpar001.code", "0cc")
        .key(1, {"id"})
        .referrer("rfsec005.mid", "0cc");
    dd.write(middle);
    DdTableDump grandchild("rfsec005");
    grandchild.column("id", "tclong")
        .column("mid", "tclong")
        .ref("rfmid001.id", "0cc")
        .column("qty", "tclong")
        .column("descr", "tcdesc")
        .multilang()
        .key(1, {"id"});
    dd.write(grandchild);
    DdTableDump checked("rfsec006");
    checked.column("id", "tclong")
        .column("pa", "tccode")
        .ref("rfpar001.code", "0tt")
        .column("qty", "tclong")
        .key(1, {"id"});
    dd.write(checked);
}

// The rows of rfsec003 and rfsec004, as (id, parent, qty): P1 and Q1 have a child of quantity 5
// (hidden by the row condition), P2 and Q2 only children of larger quantities, P3, Q3 and W1 none
// but the row 9 of W1 that the plain writes use. N1 has one nullified child only, hidden.
const struct ChildRow {
    int id;
    const char *parent;
    int qty;
    bool cascading;  // a row of rfsec003 as well as of rfsec004
} kChildRows[] = {{1, "P1", 20, true}, {2, "P1", 5, true},  {3, "P2", 30, true},
                  {4, "Q1", 20, true}, {5, "Q1", 5, true},  {6, "Q2", 30, true},
                  {9, "W1", 20, true}, {10, "N1", 5, false}};
// G1 and G2 have a child in rfmid001 each (ids 1 and 2), whose child in rfsec005 has the
// quantity 5 (hidden) under G1 and 20 under G2; T1 has a hidden row in rfsec006.
const char *const kParents[] = {"P1", "P2", "P3", "Q1", "Q2", "Q3", "W1", "N1", "G1", "G2", "T1"};

// A table of a session at company 1 over a raw row buffer.
struct Table : RowTable {
    int exec(int command) { return zdb_exec_row(cursor, command, 0, 1); }
    int32_t integer(const char *column_name) const {
        const unsigned char *p = row.data() + column(column_name)->offset;
        return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 |
                                    p[3]);
    }
    // "<result> <zdb_errno>", and " id=<id> qty=<qty>" after a read that answered a row.
    std::string answer(int result, bool read) const {
        std::string text = std::to_string(result) + " " + std::to_string(zdb_errno);
        if (read && result == 0)
            text +=
                " id=" + std::to_string(integer("id")) + " qty=" + std::to_string(integer("qty"));
        return text;
    }
};

class RoleRoads : public DriverInstallationTest,
                  public ::testing::WithParamInterface<std::tuple<Role, bool, bool>> {
  protected:
    void SetUp() override {
        // The roads over two drivers run their library code in the plain build; the sanitized one
        // runs them on one driver and the readings over two (RoleReadings).
        DriverInstallationTest::SetUp();
        if (zdbtest::sanitized() && split() && !old_tools())
            GTEST_SKIP() << "two drivers: run in the plain build";
        write_tables(khu);
        tabledef(std::string("tccom:*:informix1\nrfpar:*:informix1\nrfmid:*:informix1\nrfsec:*:") +
                 (split() ? "informix2\n" : "informix1\n"));
        // Development tools older than 7.3: the scans and the library's own statements run on the
        // classic engine.
        if (old_tools()) {
            khu.write("lib/fd6.2.tools", "odtrel:${KHU}/none:${KHU}/dt/7.2\n*:${KHU}/dict\n");
            khu.write("dt/7.2/odtrel/orelease", "");
        }
        // Filled by the super user.
        expect_ok(program([] {
            init_and_logon("c_role_roads_test");
            const int session = zdb_start_session("fill");
            Table parent, cascading, nullified, middle, grandchild, checked;
            parent.open("rfpar001", session);
            cascading.open("rfsec003", session);
            nullified.open("rfsec004", session);
            middle.open("rfmid001", session);
            grandchild.open("rfsec005", session);
            checked.open("rfsec006", session);
            for (const char *code : kParents) {
                parent.set("code", code);
                parent.set("name", code);
                REQUIRE(parent.exec(kInsert) == 0);
            }
            for (const ChildRow &c : kChildRows) {
                for (Table *child : {&cascading, &nullified}) {
                    if (child == &cascading && !c.cascading) continue;
                    child->set("id", c.id);
                    child->set("pa", c.parent);
                    child->set("qty", c.qty);
                    REQUIRE(child->exec(kInsert) == 0);
                }
            }
            for (int id : {1, 2}) {
                middle.set("id", id);
                middle.set("pa", id == 1 ? "G1" : "G2");
                REQUIRE(middle.exec(kInsert) == 0);
                grandchild.set("id", id);
                grandchild.set("mid", id);
                grandchild.set("qty", id == 1 ? 5 : 20);
                REQUIRE(grandchild.exec(kInsert) == 0);
            }
            checked.set("id", 1);
            checked.set("pa", "T1");
            checked.set("qty", 5);
            REQUIRE(checked.exec(kInsert) == 0);
            REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
            std::_Exit(0);
        }));
        forget_requests();
        // From now on user1 is a clerk without a data language: may delete the parents and the
        // rows of rfmid001, and has the role of the test on the tables rfsec003 to rfsec006.
        khu.write("lib/user/u/uuser1", "usertype: U\npacc: tools\nroles: clerk\n");
        const char *children = role() == Role::RowCondition ? "001:D:qty > 10"
                               : role() == Role::ReadOnly   ? "*:R"
                                                            : "*:-";
        std::string roles = "clerk\nrfpar001:*:D\nrfmid001:*:D\n";
        for (const char *table : {"rfsec003", "rfsec004", "rfsec005", "rfsec006"})
            roles += std::string(table) + ":" + children + "\n";
        khu.write("lib/roles/db/c/clerk", roles);
    }
    static Role role() { return std::get<0>(GetParam()); }
    static bool split() { return std::get<1>(GetParam()); }
    static bool old_tools() { return std::get<2>(GetParam()); }
    static int child_server() { return split() ? 2 : 1; }
    std::string query(int server, const std::string &sql) const {
        Database db(khu.at("db/informix" + std::to_string(server) + ".sqlite"));
        return db.query(sql);
    }
    // The ids of the child rows the clerk may see.
    static std::vector<int> visible() {
        switch (role()) {
            case Role::RowCondition:
                return {1, 3, 4, 6, 9};
            case Role::ReadOnly:
                return {1, 2, 3, 4, 5, 6, 9};
            case Role::NoAccess:
                break;
        }
        return {};
    }
};

// In the clerk's program: a session with the cascading child open.
struct ClerkSession {
    int id = 0;
    Table parent, child;
    ClerkSession() {
        init_and_logon("c_role_roads_test");
        id = zdb_start_session("clerk");
        parent.open("rfpar001", id, false);
        child.open("rfsec003", id, false);
        sqle2e::InstallHost();
    }
};

// Ends the program with what it printed.
[[noreturn]] void done() {
    std::fflush(stdout);
    std::_Exit(0);
}

// In the clerk's program: logs on, starts the session "clerk" in the first data language and
// installs the SQL host callbacks. The session.
int start_clerk() {
    init_and_logon("c_role_roads_test");
    const int session = zdb_start_session("clerk");
    REQUIRE(set_data_language_index(0) == 0);
    sqle2e::InstallHost();
    return session;
}

// A query's answer on one line: its lines joined by blanks.
std::string one_line(std::string text) {
    for (char &ch : text)
        if (ch == '\n') ch = ' ';
    return text;
}

std::string joined(const std::vector<int> &ids) {
    std::string text;
    for (int id : ids) text += std::to_string(id) + " ";
    return text;
}

}  // namespace

// Reads by key (plain, locked, delayed and batched) answer a row the roles hide as a missing
// row, and the scans walk exactly the rows SQL shows the same user, forwards and backwards, plain,
// locked, delayed and batched; the table's count of rows counts those rows. A read by key of a
// table with a multi-language column needs no data language, whether the roles restrict the
// table's rows or not; the scans of the SQL engine do.
TEST_P(RoleRoads, ReadsShowTheRowsSqlShows) {
    const ChildResult r = program([] {
        ClerkSession s;
        Table &c = s.child;
        const std::string sql = one_line(
            sqle2e::Query(s.id, "SELECT rfsec003.id FROM rfsec003 ORDER BY rfsec003.id", 1));
        std::printf("sql: %s|\n", sql.c_str());
        int32_t count = -1;
        const int counted = zdb_exec_table(c.cursor, C_TBL_NR_ROWS, &count, 1);
        std::printf("count: %d %d %d\n", counted, zdb_errno, count);
        for (int command : {kEq, kEqLocked, kEqDelayed, kEqBatched}) {
            for (int id = 1; id <= 9; ++id) {
                if (id == 7 || id == 8) continue;
                c.set("id", id);
                std::printf("eq %d of %d: %s\n", command, id,
                            c.answer(c.exec(command), true).c_str());
            }
        }
        for (const auto &[start, step] : kWalks) {
            std::string walk;
            int result = c.exec(start);
            for (; result == 0; result = c.exec(step))
                walk += std::to_string(c.integer("id")) + " ";
            std::printf("walk %d: %s| %d %d\n", start, walk.c_str(), result, zdb_errno);
        }
        Table described;
        described.open("rfsec005", s.id, false);
        described.set("id", 2);
        for (int command : {kEq, kEqLocked, kFirst})
            std::printf("multi-language %d: %s\n", command,
                        described.answer(described.exec(command), true).c_str());
        REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
        done();
    });
    expect_ok(r);
    const std::vector<int> ids = visible();
    const std::set<int> shown(ids.begin(), ids.end());
    // The count of rows is that of the rows SQL shows, 0 without access.
    std::string expected =
        "sql: " + joined(ids) + "|\ncount: 0 0 " + std::to_string(ids.size()) + "\n";
    const std::map<int, int> qty = {{1, 20}, {2, 5}, {3, 30}, {4, 20}, {5, 5}, {6, 30}, {9, 20}};
    for (int command : {kEq, kEqLocked, kEqDelayed, kEqBatched})
        for (const auto &[id, q] : qty)
            expected +=
                "eq " + std::to_string(command) + " of " + std::to_string(id) + ": " +
                (shown.count(id) ? "0 0 id=" + std::to_string(id) + " qty=" + std::to_string(q)
                 : command == kEqBatched ? std::string("1 111")
                                         : std::string("-1 111")) +
                "\n";
    std::vector<int> backwards(ids.rbegin(), ids.rend());
    for (const auto &[start, step] : kWalks) {
        const bool forward = start == kFirst || start == kFirstLocked || start == kFirstDelayed ||
                             start == kFirstBatched;
        expected += "walk " + std::to_string(start) + ": " + joined(forward ? ids : backwards) +
                    "| 1 110\n";
    }
    // Without a data language the SQL engine reads no multi-language column: its scans fail. A
    // read by key, plain or locked, is the driver's, which needs no data language, whether the
    // library judges its row for the roles or not; with no access it answers as a missing row.
    // The classic engine reads such a column whole.
    const char *const by_key[3] = {"0 0 id=2 qty=20", "0 0 id=2 qty=20", "-1 111"};
    const char *const walked[2][3] = {{"1 318", "1 318", "1 318"},
                                      {"0 0 id=2 qty=20", "0 0 id=1 qty=5", "1 110"}};
    const char *const read = by_key[static_cast<int>(role())];
    expected += std::string("multi-language 13: ") + read + "\nmulti-language 14: " + read +
                "\nmulti-language 1: " + walked[old_tools() ? 1 : 0][static_cast<int>(role())] +
                "\n";
    EXPECT_EQ(r.out, expected) << r.err;
    // A locked walk reached the driver only for the rows the clerk may see, once in each walk. A
    // locked read by key locks by key whichever row it names (our driver's lock is its write
    // transaction, which a locked read of a missing key takes as well) and judges the image: one
    // request for each of the 7 keys read and for the multi-language table's, none when the roles
    // show no row of the table.
    size_t locked = 0;
    for (const std::string &line : requests(child_server(), "EXE_ROW_CNTR"))
        if (line.find("locked") != std::string::npos) ++locked;
    EXPECT_EQ(locked, 2 * ids.size() + (role() == Role::NoAccess ? 0 : qty.size() + 1));
}

// A locked read by key of a table whose rows the roles restrict is one request to the driver,
// as on a table they leave alone: the lock by key, whose image the library judges. No statement
// reads the row first, and the request trace shows no values of the row received.
TEST_P(RoleRoads, ALockedReadByKeyIsOneRequest) {
    if (zdbtest::sanitized()) GTEST_SKIP() << "a count of requests: run in the plain build";
    // The requests are traced.
    khu.write("lib/defaults/db_resource", "zdb_debug: 2\n");
    const ChildResult r = program([] {
        ClerkSession s;
        Table &c = s.child;
        for (int id : {1, 2, 3}) {
            c.set("id", id);
            std::printf("%d: %s\n", id, c.answer(c.exec(kEqLocked), true).c_str());
        }
        REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
        done();
    });
    expect_ok(r);
    const char *const answers[] = {"1: 0 0 id=1 qty=20\n2: -1 111\n3: 0 0 id=3 qty=30\n",
                                   "1: 0 0 id=1 qty=20\n2: 0 0 id=2 qty=5\n3: 0 0 id=3 qty=30\n",
                                   "1: -1 111\n2: -1 111\n3: -1 111\n"};
    EXPECT_EQ(r.out, answers[static_cast<int>(role())]) << r.err;
    // The trace of a row received keeps its values back where the roles restrict the rows: the
    // row may be one they hide.
    EXPECT_EQ(r.err.find("Rcvd row : id=") == std::string::npos, role() != Role::ReadOnly) << r.err;
    // (The first read of the table is answered 513 and sent again with the dictionary.)
    std::vector<std::string> rows;
    for (const std::string &line : requests(child_server()))
        if ((line.compare(0, 4, "SQL_") == 0 || line.compare(0, 12, "EXE_ROW_CNTR") == 0) &&
            line.find(" 513 ") == std::string::npos)
            rows.push_back(line.substr(0, line.find(' ')) +
                           (line.find("locked") != std::string::npos ? " locked" : ""));
    const std::vector<std::string> locks(role() == Role::NoAccess ? 0 : 3, "EXE_ROW_CNTR locked");
    EXPECT_EQ(rows, locks);
}

// The current row read again after another program changed it: a row that the change hid is no
// current row any more (112) in every form of the read.
TEST_P(RoleRoads, TheCurrentRowReadAgainKeepsToTheRoles) {
    const std::string db = khu.at("db/informix" + std::to_string(child_server()) + ".sqlite");
    const ChildResult r = program([&db] {
        ClerkSession s;
        Table &c = s.child;
        c.set("id", 1);
        for (int command : {kCurrent, kCurrentLocked, kCurrentDelayed}) {
            const int first = c.exec(kEq);
            REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
            // Another writer gives the row a small quantity.
            Database other(db);
            other.query("UPDATE rfsec003_001 SET qty = 5 WHERE id = 1");
            const int again = c.exec(command);
            std::printf("%d: %d then %s\n", command, first, c.answer(again, true).c_str());
            REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
            other.query("UPDATE rfsec003_001 SET qty = 20 WHERE id = 1");
        }
        done();
    });
    expect_ok(r);
    const std::string answers[] = {
        "15: 0 then 1 112\n16: 0 then 1 112\n38: 0 then 1 112\n",
        "15: 0 then 0 0 id=1 qty=5\n16: 0 then 0 0 id=1 qty=5\n38: 0 then 0 0 id=1 qty=5\n",
        "15: -1 then -1 112\n16: -1 then -1 112\n38: -1 then -1 112\n"};
    EXPECT_EQ(r.out, answers[static_cast<int>(role())]) << r.err;
}

// A locked walk locks each row it returns by reading it again by key: a row that another program
// changed into one the roles hide after the walk fetched it is passed over, not returned. The
// walk begins with a plain and with a locked first read; the first read's transaction ends before
// the change, so that the other program may write.
TEST_P(RoleRoads, ALockedWalkPassesOverARowHiddenSinceItsFetch) {
    const std::string db = khu.at("db/informix" + std::to_string(child_server()) + ".sqlite");
    const ChildResult r = program([&db] {
        ClerkSession s;
        Table &c = s.child;
        for (int first : {kFirst, kFirstLocked}) {
            std::string walk;
            int result = c.exec(first);
            int error = zdb_errno;
            if (result == 0) walk += std::to_string(c.integer("id")) + " ";
            REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
            Database other(db);
            other.query("UPDATE rfsec003_001 SET qty = 5 WHERE id = 3");
            while (result == 0 && (result = c.exec(kNextLocked)) == 0)
                walk += std::to_string(c.integer("id")) + " ";
            if (result != 0 && error == 0) error = zdb_errno;
            std::printf("%d: %s| %d\n", first, walk.c_str(), error);
            REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
            other.query("UPDATE rfsec003_001 SET qty = 30 WHERE id = 3");
        }
        done();
    });
    expect_ok(r);
    const std::string walks[] = {"1 4 6 9 ", "1 2 3 4 5 6 9 ", ""};
    const std::string walk = walks[static_cast<int>(role())];
    EXPECT_EQ(r.out, "1: " + walk + "| 110\n2: " + walk + "| 110\n") << r.err;
}

// A locked walk in the order of key 2 (quantity, id) whose set ends with a row hidden since its
// fetch goes on after the row as fetched, not from its new image: row 9 (20) becomes 5 after the
// set 1, 4, 9 was fetched, and the walk goes on with 3 and 6 rather than from the quantity 5.
TEST_P(RoleRoads, ALockedWalkGoesOnAfterTheFetchedImageOfARowItPassedOver) {
    if (role() != Role::RowCondition) GTEST_SKIP() << "only a row condition hides a changed row";
    const std::string db = khu.at("db/informix" + std::to_string(child_server()) + ".sqlite");
    const ChildResult r = program([&db] {
        ClerkSession s;
        Table &c = s.child;
        int32_t key = 2;
        REQUIRE(zdb_exec_table(c.cursor, C_TBL_CHANGE_ORDER, &key, 1) == 0);
        std::string walk;
        int result = c.exec(kFirst);
        if (result == 0) walk += std::to_string(c.integer("id")) + " ";
        REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
        Database(db).query("UPDATE rfsec003_001 SET qty = 5 WHERE id = 9");
        while (result == 0 && (result = c.exec(kNextLocked)) == 0)
            walk += std::to_string(c.integer("id")) + " ";
        std::printf("%s| %d\n", walk.c_str(), zdb_errno);
        done();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "1 4 3 6 | 110\n") << r.err;
}

// Inserts, updates and deletes of the child's own rows, plain, delayed and batched: each is
// allowed by the row it writes (its new image too) and refused with 208 otherwise, changing
// nothing. A locked read of a hidden row leaves no current row: a delete after it fails with 112.
TEST_P(RoleRoads, WritesKeepToTheRoles) {
    struct Change {
        const char *what;
        int id, read, write, qty;  // read 0: none; qty -1: as read
        bool always;               // written after a failed read too
        const char *answers[3];    // of the write, by role
    };
    static const Change kChanges[] = {
        {"insert 50", 7, 0, kInsert, 50, false, {"0 0", "-1 208", "-1 208"}},
        {"insert 5", 8, 0, kInsert, 5, false, {"-1 208", "-1 208", "-1 208"}},
        {"batched insert 60", 11, 0, kBatchedInsert, 60, false, {"0 0", "-1 208", "-1 208"}},
        {"batched insert 5", 12, 0, kBatchedInsert, 5, false, {"-1 208", "-1 208", "-1 208"}},
        {"update 40", 9, kEqLocked, kUpdate, 40, false, {"0 0", "-1 208", "-"}},
        {"update 5", 9, kEqLocked, kUpdate, 5, false, {"-1 208", "-1 208", "-"}},
        {"delayed update 5", 9, kEqDelayed, kUpdateDelayed, 5, false, {"-1 208", "-1 208", "-"}},
        {"batched update 5", 9, kEqLocked, kBatchedUpdate, 5, false, {"-1 208", "-1 208", "-"}},
        {"batched update 45", 9, kEqLocked, kBatchedUpdate, 45, false, {"0 0", "-1 208", "-"}},
        {"unchanged check", 9, kEqDelayed, kCheckChanged, -1, false, {"0 0", "-1 208", "-"}},
        {"delete after a hidden locked read",
         2,
         kEqLocked,
         kDelete,
         -1,
         true,
         {"-1 112", "-1 208", "-1 112"}},
        {"delete", 9, kEqLocked, kDelete, -1, false, {"0 0", "-1 208", "-"}},
        {"delayed delete", 1, kEqDelayed, kDeleteDelayed, -1, false, {"0 0", "-1 208", "-"}},
        {"batched delete", 3, kEqLocked, kBatchedDelete, -1, false, {"0 0", "-1 208", "-"}}};
    const ChildResult r = program([] {
        ClerkSession s;
        Table &c = s.child;
        for (const Change &change : kChanges) {
            c.set("id", change.id);
            int read = 0;
            if (change.read != 0) read = c.exec(change.read);
            std::string written = "-";
            if (read == 0 || change.always) {
                if (change.read == 0) c.set("pa", "W1");
                if (change.qty >= 0) c.set("qty", change.qty);
                written = c.answer(c.exec(change.write), false);
            }
            std::printf("%s: %s\n", change.what, written.c_str());
            REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
        }
        done();
    });
    expect_ok(r);
    std::string expected;
    for (const Change &change : kChanges)
        expected +=
            std::string(change.what) + ": " + change.answers[static_cast<int>(role())] + "\n";
    EXPECT_EQ(r.out, expected) << r.err;
    EXPECT_EQ(query(child_server(), "SELECT id, qty FROM rfsec003_001 ORDER BY 1"),
              role() == Role::RowCondition ? "2|5;4|20;5|5;6|30;7|50;11|60"
                                           : "1|20;2|5;3|30;4|20;5|5;6|30;9|20");
}

// A program's counter change names its row by key 1: the row the roles check is the stored one,
// whatever values the program puts beside the key. The change of a hidden row answers as one of a
// missing row; on a table the roles keep from every update (read-only, no access) it is refused
// with 208 before the row is read.
TEST_P(RoleRoads, ACounterChangeIsCheckedOnTheStoredRow) {
    const ChildResult r = program([] {
        ClerkSession s;
        Table &c = s.child;
        for (int id : {2, 1}) {
            c.set("id", id);
            c.set("qty", 50);
            c.set("Refcntd", 1);
            const int result =
                zdb_exec_row(c.cursor, kCounters, ROW_COUNT_DELETE | ROW_COUNT_INCREASE, 1);
            std::printf("%d: %s\n", id, c.answer(result, false).c_str());
            REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
        }
        done();
    });
    expect_ok(r);
    const std::string answers[] = {"2: -1 111\n1: 0 0\n", "2: -1 208\n1: -1 208\n",
                                   "2: -1 208\n1: -1 208\n"};
    EXPECT_EQ(r.out, answers[static_cast<int>(role())]) << r.err;
    EXPECT_EQ(query(child_server(), "SELECT id, qty, Refcntd FROM rfsec003_001 WHERE id < 3"),
              role() == Role::RowCondition ? "1|20|1;2|5|0" : "1|20|0;2|5|0");
}

// Two locked or delayed reads by key, then a batched write of the row image the first read
// saved: each read keeps its own delayed lock, so the write reaches the first row only.
TEST_P(RoleRoads, EachReadByKeyKeepsItsOwnDelayedLock) {
    const ChildResult r = program([] {
        ClerkSession s;
        Table &c = s.child;
        const struct {
            int read, write, first, second;
        } cases[] = {{kEqDelayed, kBatchedDelete, 1, 3},
                     {kEqLocked, kBatchedDelete, 4, 6},
                     {kEqDelayed, kBatchedUpdate, 3, 9},
                     {kEqLocked, kBatchedUpdate, 6, 9}};
        for (const auto &k : cases) {
            c.set("id", k.first);
            const int first = c.exec(k.read);
            const std::vector<unsigned char> saved = c.row;
            c.set("id", k.second);
            const int second = c.exec(k.read);
            c.row = saved;
            if (k.write == kBatchedUpdate) c.set("qty", 40);
            std::string written = "-";
            if (first == 0 && second == 0) written = c.answer(c.exec(k.write), false);
            std::printf("%d %d: %d %d %s\n", k.read, k.write, first, second, written.c_str());
            REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
        }
        done();
    });
    expect_ok(r);
    const std::string answers[] = {
        "37 61: 0 0 0 0\n14 61: 0 0 0 0\n37 63: 0 0 0 0\n14 63: 0 0 0 0\n",
        "37 61: 0 0 -1 208\n14 61: 0 0 -1 208\n37 63: 0 0 -1 208\n"
        "14 63: 0 0 -1 208\n",
        "37 61: -1 -1 -\n14 61: -1 -1 -\n37 63: -1 -1 -\n14 63: -1 -1 -\n"};
    EXPECT_EQ(r.out, answers[static_cast<int>(role())]) << r.err;
    EXPECT_EQ(query(child_server(), "SELECT id, qty FROM rfsec003_001 ORDER BY 1"),
              role() == Role::RowCondition ? "2|5;3|40;5|5;6|40;9|20"
                                           : "1|20;2|5;3|30;4|20;5|5;6|30;9|20");
}

// A parent's delete and key change reach its children by their rules: each child row the
// cascade deletes, or the nullify or key change updates, to any depth, must be one the clerk may
// change, else the parent's write fails with 208 and nothing changes, on one driver as on two.
// The parents: P1 and Q1 with a hidden row in both children, P2 and Q2 with visible ones, P3 and
// Q3 without children, N1 with a hidden row only where it is nullified, G1 and G2 with a child
// the clerk may change, whose own child is hidden under G1 and visible under G2. T1's only child
// refuses its delete (rule 4): the check sees it though it is hidden.
TEST_P(RoleRoads, CascadesKeepToTheRoles) {
    const ChildResult r = program([] {
        ClerkSession s;
        Table &p = s.parent;
        for (const char *code : {"P1", "P2", "P3", "N1", "G1", "G2", "T1"}) {
            p.set("code", code);
            REQUIRE(p.exec(kEqLocked) == 0);
            std::printf("delete %s: %s\n", code, p.answer(p.exec(kDelete), false).c_str());
            REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
        }
        for (const char *code : {"Q1", "Q2", "Q3", "N1"}) {
            p.set("code", code);
            REQUIRE(p.exec(kEqLocked) == 0);
            const std::string renamed = std::string("R") + code;
            p.set("code", renamed.c_str());
            std::printf("rename %s: %s\n", code, p.answer(p.exec(kUpdate), false).c_str());
            REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
        }
        // The program's own statement of the text of the library's statement that found the
        // children sees the rows the roles let it see, whatever the library read with it.
        dd_column *leaves[] = {ddcolumn("rfsec003.pa"), nullptr};
        char text[512];
        REQUIRE(reference_statement_text(text, sizeof text, ddtable("rfsec003"), leaves,
                                         REF_RUN_DELETE) > 0);
        const std::string children = sqle2e::Query(s.id, text, 1, {sqle2e::Text("1", "P1", 6)},
                                                   SQL_PARSE_QUIET | SQL_PARSE_MODE_1);
        std::printf("children of P1: %s|\n", children.c_str());
        done();
    });
    expect_ok(r);
    const bool conditional = role() == Role::RowCondition;
    // With the row condition the parents without a hidden row below them are changed.
    const std::string children[] = {"1\n", "1\n2\n", ""};
    const std::string changed = conditional ? "0 0" : "-1 208";
    EXPECT_EQ(r.out, "delete P1: -1 208\ndelete P2: " + changed +
                         "\ndelete P3: 0 0\ndelete N1: -1 208\ndelete G1: -1 208\ndelete G2: " +
                         changed + "\ndelete T1: -1 605\nrename Q1: -1 208\nrename Q2: " + changed +
                         "\nrename Q3: 0 0\nrename N1: -1 208\nchildren of P1: " +
                         children[static_cast<int>(role())] + "|\n")
        << r.err;
    EXPECT_EQ(query(1, "SELECT trim(code) FROM rfpar001_001 ORDER BY 1"),
              conditional ? "G1;N1;P1;Q1;RQ2;RQ3;T1;W1" : "G1;G2;N1;P1;P2;Q1;Q2;RQ3;T1;W1");
    EXPECT_EQ(query(child_server(), "SELECT id, trim(pa), qty FROM rfsec003_001 ORDER BY 1"),
              conditional ? "1|P1|20;2|P1|5;4|Q1|20;5|Q1|5;6|RQ2|30;9|W1|20"
                          : "1|P1|20;2|P1|5;3|P2|30;4|Q1|20;5|Q1|5;6|Q2|30;9|W1|20");
    EXPECT_EQ(query(child_server(), "SELECT id, trim(pa), qty FROM rfsec004_001 ORDER BY 1"),
              conditional ? "1|P1|20;2|P1|5;3||30;4|Q1|20;5|Q1|5;6||30;9|W1|20;10|N1|5"
                          : "1|P1|20;2|P1|5;3|P2|30;4|Q1|20;5|Q1|5;6|Q2|30;9|W1|20;10|N1|5");
    EXPECT_EQ(query(1, "SELECT id, trim(pa) FROM rfmid001_001 ORDER BY 1"),
              conditional ? "1|G1" : "1|G1;2|G2");
    EXPECT_EQ(query(child_server(), "SELECT id, mid, qty FROM rfsec005_001 ORDER BY 1"),
              conditional ? "1|1|5" : "1|1|5;2|2|20");
    EXPECT_EQ(query(child_server(), "SELECT id, trim(pa) FROM rfsec006_001"), "1|T1");
}

// Clearing or dropping the parent deletes its rows one by one, each with its cascade and
// nullify: when one of them reaches a row the clerk may not change, the command fails with 208
// before any row is deleted (with the commit switch or not), and the rows the clerk's program
// commits afterwards are all still there. Once the hidden children are gone, the clerk with the
// row condition clears the table.
TEST_P(RoleRoads, AClearTheRolesRefuseDeletesNothing) {
    const std::string db = khu.at("db/informix" + std::to_string(child_server()) + ".sqlite");
    const std::string parents = khu.at("db/informix1.sqlite");
    const ChildResult r = program([&db, &parents] {
        ClerkSession s;
        Table &p = s.parent;
        // A parent without children, read first by the clear.
        p.set("code", "A0");
        p.set("name", "A0");
        REQUIRE(p.exec(kInsert) == 0);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
        const auto command = [&](const char *what, int code, int32_t argument) {
            const int result = zdb_exec_table(p.cursor, code, &argument, 1);
            std::printf("%s: %s\n", what, p.answer(result, false).c_str());
            REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
        };
        command("clear", C_TBL_CLEAR_TABLE, 0);
        command("clear committing", C_TBL_CLEAR_TABLE, 1);
        command("drop", C_TBL_DROP_TABLE, 0);
        std::printf("parents: %s\n",
                    Database(parents).query("SELECT count(*) FROM rfpar001_001").c_str());
        Database other(db);
        for (const char *child : {"rfsec003_001", "rfsec004_001", "rfsec005_001", "rfsec006_001"})
            other.query(std::string("DELETE FROM ") + child + " WHERE qty = 5");
        command("clear without hidden rows", C_TBL_CLEAR_TABLE, 1);
        done();
    });
    expect_ok(r);
    const bool conditional = role() == Role::RowCondition;
    EXPECT_EQ(r.out, std::string("clear: -1 208\nclear committing: -1 208\ndrop: -1 208\n"
                                 "parents: 12\n") +
                         (conditional ? "clear without hidden rows: 0 0\n"
                                      : "clear without hidden rows: -1 208\n"))
        << r.err;
    EXPECT_EQ(query(1, "SELECT trim(code) FROM rfpar001_001 ORDER BY 1"),
              conditional ? "" : "A0;G1;G2;N1;P1;P2;P3;Q1;Q2;Q3;T1;W1");
    EXPECT_EQ(query(child_server(), "SELECT id, trim(pa) FROM rfsec003_001 ORDER BY 1"),
              conditional ? "" : "1|P1;3|P2;4|Q1;6|Q2;9|W1");
    EXPECT_EQ(query(child_server(), "SELECT id, trim(pa) FROM rfsec004_001 ORDER BY 1"),
              conditional ? "1|;3|;4|;6|;9|" : "1|P1;3|P2;4|Q1;6|Q2;9|W1");
    EXPECT_EQ(query(1, "SELECT id FROM rfmid001_001 ORDER BY 1"), conditional ? "" : "1;2");
    EXPECT_EQ(query(child_server(), "SELECT id FROM rfsec005_001"), conditional ? "" : "2");
}

// ---- one reading of a role condition on every road ----

namespace {

// A role condition that grants the clerk the rows of a table of its own, the rows that test it
// (the values of the one column it reads: row i + 1 holds value i) and the ids of the rows the
// clerk's SQL shows, or the zdb_errno with which every SQL read of the table fails.
struct Reading {
    const char *condition;
    const char *column;               // qty, price (4-byte real), amount (8-byte real), name, descr
    std::vector<double> numbers;      // the values of a number column
    std::vector<const char *> texts;  // the values of a text column
    std::vector<int> shown;           // the ids SQL shows
    int error = 0;                    // the zdb_errno of every SQL read, or 0
    const char *failure = "";         // and the SQL read's answer then
};

// The readings. A 4-byte real holds 0.699999988 for 0.7: each real condition has the constant
// itself, the next representable value up, and values 0.85e-6 and 0.95e-6 away on either side
// (the expression evaluator of the platform calls reals closer than 0.9e-6 equal). Every table
// has a multi-language column: the first reading runs without a data language, in which the SQL
// engine reads no such column, the others in the first data language.
const std::vector<Reading> &readings() {
    static const std::vector<Reading> k = {
        {"descr = \"x\"",
         "descr",
         {},
         {"x", "y"},
         {},
         318,
         "exec 318: SQLState 42I91: No data language is set for the user: multi-language columns "
         "cannot be read (error 318) "},
        {"price >= 0.7",
         "price",
         {0.7, std::nextafter(0.7f, 1.0f), 0.7 - 8.5e-7, 0.7 + 8.5e-7, 0.7 - 9.5e-7, 0.7 + 9.5e-7},
         {},
         {2, 4, 6}},
        {"price = 0.7", "price", {0.7, std::nextafter(0.7f, 1.0f)}, {}, {}},
        {"price > 0.1", "price", {0.1, 0.2}, {}, {1, 2}},
        {"amount > 0.7",
         "amount",
         {0.7, std::nextafter(0.7, 1.0), 0.7 - 8.5e-7, 0.7 + 8.5e-7, 0.7 + 9.5e-7},
         {},
         {2, 4, 5}},
        {"amount = 0.7",
         "amount",
         {0.7, std::nextafter(0.7, 1.0), 0.7 - 8.5e-7, 0.7 + 8.5e-7},
         {},
         {1}},
        {"qty >= 10.0000005", "qty", {10, 11, 9}, {}, {2}},
        {"qty / 10000000 > 0", "qty", {5, 0, -5, 10}, {}, {1, 4}},
        {"qty * 1000000000 > 0", "qty", {1, 3, 5}, {}, {1, 3}},  // 32 bits: 3e9 wraps below 0
        {"name <> \"a \"", "name", {}, {"a", "b", " a"}, {2, 3}},
        {"name = \"a \"", "name", {}, {"a", "b"}, {1}},
        {"name & \"x\" <> \"ax\"", "name", {}, {"a", "b"}, {2}},
        {"qty / 0 = 0",
         "qty",
         {1, 2},
         {},
         {},
         306,
         "fetch 306: SQLState 22012: division by zero (error 306) "},
        {"descr = \"x \"", "descr", {}, {"x", "y"}, {1}},
    };
    return k;
}

size_t row_count(const Reading &g) {
    return g.numbers.empty() ? g.texts.size() : g.numbers.size();
}

// The table of reading k: rfqcs001, rfqcs002, ...
std::string reading_table(size_t k) {
    char name[16];
    std::snprintf(name, sizeof name, "rfqcs%03zu", k + 1);
    return name;
}

// The parent of row `id` of reading k whose delete cascades to it ('C') or nullifies it ('N').
std::string reading_parent(char kind, size_t k, int id) {
    char code[16];
    std::snprintf(code, sizeof code, "%c%02zu%02d", kind, k + 1, id);
    return code;
}

// The parent rfqpa001 and the tables of the readings: an id (key 1), the parent whose delete
// cascades to the row (pa) and the one whose delete nullifies it (pn), a whole number, a 4- and
// an 8-byte real, a text, a multi-language text and a delete counter.
void write_reading_tables(KhuRoot &khu) {
    DdFixture dd(khu);
    DdTableDump parent("rfqpa001");
    parent.column("code", "tccode").key(1, {"code"});
    for (size_t k = 0; k < readings().size(); ++k)
        parent.referrer(reading_table(k) + ".pa", "0cc").referrer(reading_table(k) + ".pn", "0nn");
    dd.write(parent);
    for (size_t k = 0; k < readings().size(); ++k) {
        DdTableDump child(reading_table(k));
        child.column("id", "tclong")
            .column("pa", "tccode")
            .ref("rfqpa001.code", "0cc")
            .column("pn", "tccode")
            .ref("rfqpa001.code", "0nn")
            .column("qty", "tclong")
            .column("price", "tcrate")
            .column("amount", "tcamnt")
            .column("name", "tcname")
            .column("descr", "tcdesc")
            .multilang()
            .column("Refcntd", "tclong")
            .key(1, {"id"});
        dd.write(child);
    }
}

// Puts value i of the reading into the row of its table.
void put_reading_value(Table &t, const Reading &g, size_t i) {
    const std::string column = g.column;
    if (column == "qty") {
        t.set("qty", static_cast<int32_t>(g.numbers[i]));
    } else if (column == "price") {
        float_in(static_cast<float>(g.numbers[i]), t.at("price"));
    } else if (column == "amount") {
        double_in(g.numbers[i], t.at("amount"));
    } else if (column == "name") {
        t.set("name", g.texts[i]);
    } else {
        const dd_column *c = t.column("descr");
        t.text("descr", g.texts[i], static_cast<size_t>(c->size / c->depth - 1));
    }
}

// A fresh row of the reading's table: id, its parents and value i.
void fresh_reading_row(Table &t, const Reading &g, size_t k, size_t i, int id) {
    t.row.assign(t.table->default_row, t.table->default_row + t.table->internal_length);
    t.row.resize(static_cast<size_t>(t.table->internal_length) + 2, 0);
    t.set("id", id);
    t.set("pa", reading_parent('C', k, static_cast<int>(i) + 1).c_str());
    t.set("pn", reading_parent('N', k, static_cast<int>(i) + 1).c_str());
    put_reading_value(t, g, i);
}

// "<result> <zdb_errno>", and " id=<id>" after a read that answered a row.
std::string read_answer(const Table &t, int result) {
    return std::to_string(result) + " " + std::to_string(zdb_errno) +
           (result == 0 ? " id=" + std::to_string(t.integer("id")) : "");
}

}  // namespace

// The readings' tables filled by the super user (on the second driver when `second_driver`), the
// parents the clerk may delete, and the clerk's further roles `roles`.
class ReadingTables : public DriverInstallationTest {
  protected:
    void Fill(bool second_driver, const std::string &roles) {
        write_reading_tables(khu);
        tabledef(std::string("rfqpa:*:informix1\nrfqcs:*:") +
                 (second_driver ? "informix2\n" : "informix1\n"));
        expect_ok(program([] {
            init_and_logon("c_role_roads_test");
            const int session = zdb_start_session("fill");
            Table parent;
            parent.open("rfqpa001", session);
            for (size_t k = 0; k < readings().size(); ++k) {
                const Reading &g = readings()[k];
                Table t;
                t.open(reading_table(k).c_str(), session);
                for (size_t i = 0; i < row_count(g); ++i) {
                    for (char kind : {'C', 'N'}) {
                        parent.set("code",
                                   reading_parent(kind, k, static_cast<int>(i) + 1).c_str());
                        REQUIRE(parent.exec(kInsert) == 0);
                    }
                    fresh_reading_row(t, g, k, i, static_cast<int>(i) + 1);
                    REQUIRE(t.exec(kInsert) == 0);
                }
            }
            REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
            std::_Exit(0);
        }));
        khu.write("lib/user/u/uuser1", "usertype: U\npacc: tools\nroles: clerk\n");
        khu.write("lib/roles/db/c/clerk", "clerk\nrfqpa001:*:D\n" + roles);
    }
};

// Every table of the readings is granted by its condition alone; the clerk may delete the
// parents. The tables of the readings lie on the second driver when the parameter says so.
class RoleReadings : public ReadingTables, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        ReadingTables::SetUp();
        std::string roles;
        for (size_t k = 0; k < readings().size(); ++k)
            roles += reading_table(k) + ":*:D:" + readings()[k].condition + "\n";
        Fill(GetParam(), roles);
    }
};

// For each reading, the clerk's program asks every road of the record-level API: the count of
// rows, the reads by key (plain, locked, delayed, batched) and the walks of the table, a counter
// change and the insert of each row's values, the update of a row SQL shows to each row's values,
// and the delete of each row's parents, whose cascade deletes and nullifies the row (each write
// undone again). Every answer is the one the rows SQL shows give: a row SQL hides is never
// counted, read, locked, written or reached by a cascade, a row it shows is, and where every SQL
// read fails, every road fails with the same error.
TEST_P(RoleReadings, EveryRoadKeepsToTheRowsSqlShows) {
    const ChildResult r = program([] {
        init_and_logon("c_role_roads_test");
        const int session = zdb_start_session("clerk");
        sqle2e::InstallHost();
        Table parent;
        parent.open("rfqpa001", session, false);
        for (size_t k = 0; k < readings().size(); ++k) {
            const Reading &g = readings()[k];
            if (k == 1) REQUIRE(set_data_language_index(0) == 0);
            const std::string name = reading_table(k);
            const auto say = [&name](const std::string &road, const std::string &answer) {
                std::printf("%s %s: %s\n", name.c_str(), road.c_str(), answer.c_str());
            };
            Table t;
            t.open(name.c_str(), session, false);
            const std::string sql = one_line(sqle2e::Query(
                session,
                ("SELECT " + name + ".id FROM " + name + " ORDER BY " + name + ".id").c_str(), 1));
            say("sql", sql);
            // (The SQL engine's UPDATE and DELETE of the rows, and the classic engine's reads, are
            // roads of their own that answer beside this one.)
            int32_t count = -1;
            const int counted = zdb_exec_table(t.cursor, C_TBL_NR_ROWS, &count, 1);
            say("count", std::to_string(counted) + " " + std::to_string(zdb_errno) +
                             (counted == 0 ? " rows=" + std::to_string(count) : ""));
            const size_t n = row_count(g);
            for (int command : {kEq, kEqLocked, kEqDelayed, kEqBatched})
                for (size_t i = 0; i < n; ++i) {
                    t.set("id", static_cast<int32_t>(i + 1));
                    say("read " + std::to_string(command) + " of " + std::to_string(i + 1),
                        read_answer(t, t.exec(command)));
                }
            for (const auto &[start, step] : kWalks) {
                std::string walk;
                int result = t.exec(start);
                for (; result == 0; result = t.exec(step))
                    walk += std::to_string(t.integer("id")) + " ";
                say("walk " + std::to_string(start),
                    walk + "| " + std::to_string(result) + " " + std::to_string(zdb_errno));
            }
            REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
            // Each write is undone before the next one.
            const auto undone = [&](const std::string &road, int result) {
                say(road, std::to_string(result) + " " + std::to_string(zdb_errno));
                REQUIRE(zdb_exec_db(C_DB_ABORT, session) == 0);
            };
            const int base = g.shown.empty() ? 0 : g.shown[0];
            for (size_t i = 0; i < n; ++i) {
                const int id = static_cast<int>(i) + 1;
                const std::string of = " of " + std::to_string(id);
                fresh_reading_row(t, g, k, i, id);
                t.set("Refcntd", 1);
                undone("counter" + of,
                       zdb_exec_row(t.cursor, kCounters, ROW_COUNT_DELETE | ROW_COUNT_INCREASE, 1));
                fresh_reading_row(t, g, k, i, 100 + id);
                undone("insert" + of, t.exec(kInsert));
                if (base != 0) {
                    t.set("id", base);
                    int result = t.exec(kEqLocked);
                    if (result == 0) {
                        put_reading_value(t, g, i);
                        result = t.exec(kUpdate);
                    }
                    undone("update to" + of, result);
                }
                for (char kind : {'C', 'N'}) {
                    parent.set("code", reading_parent(kind, k, id).c_str());
                    REQUIRE(parent.exec(kEqLocked) == 0);
                    undone(std::string(kind == 'C' ? "cascade" : "nullify") + of,
                           parent.exec(kDelete));
                }
            }
        }
        done();
    });
    expect_ok(r);
    std::string expected;
    for (size_t k = 0; k < readings().size(); ++k) {
        const Reading &g = readings()[k];
        const std::string name = reading_table(k);
        const auto line = [&](const std::string &road, const std::string &answer) {
            expected += name + " " + road + ": " + answer + "\n";
        };
        const std::set<int> shown(g.shown.begin(), g.shown.end());
        const std::string failed = std::to_string(g.error);
        line("sql", g.error != 0 ? g.failure : joined(g.shown));
        line("count", g.error != 0 ? "-1 " + failed : "0 0 rows=" + std::to_string(g.shown.size()));
        const size_t n = row_count(g);
        for (int command : {kEq, kEqLocked, kEqDelayed, kEqBatched})
            for (int id = 1; id <= static_cast<int>(n); ++id) {
                const std::string missing = command == kEqBatched ? "1 " : "-1 ";
                line("read " + std::to_string(command) + " of " + std::to_string(id),
                     g.error != 0           ? missing + failed
                     : shown.count(id) != 0 ? "0 0 id=" + std::to_string(id)
                                            : missing + "111");
            }
        const std::vector<int> backwards(g.shown.rbegin(), g.shown.rend());
        for (const auto &[start, step] : kWalks) {
            const bool forward = start == kFirst || start == kFirstLocked ||
                                 start == kFirstDelayed || start == kFirstBatched;
            line(
                "walk " + std::to_string(start),
                g.error != 0 ? "| 1 " + failed : joined(forward ? g.shown : backwards) + "| 1 110");
        }
        for (int id = 1; id <= static_cast<int>(n); ++id) {
            const std::string of = " of " + std::to_string(id);
            const bool visible = shown.count(id) != 0;
            const std::string refused = g.error != 0 ? "-1 " + failed : "-1 208";
            line("counter" + of, visible ? "0 0" : g.error != 0 ? "-1 " + failed : "-1 111");
            line("insert" + of, visible ? "0 0" : refused);
            if (!g.shown.empty()) line("update to" + of, visible ? "0 0" : refused);
            line("cascade" + of, visible ? "0 0" : refused);
            line("nullify" + of, visible ? "0 0" : refused);
        }
    }
    EXPECT_EQ(r.out, expected) << r.err;
    // A write the roles' condition cannot be decided for is reported as the reads report it:
    // with the message of the SQL engine, logged. (Our driver words the zero divisor of a read it
    // was sent in its own way: "division by zero", with the same SQLSTATE and code.)
    std::set<std::string> messages;
    std::istringstream log(khu.read("log/c_role_roads_test.log"));
    bool checked = false;  // in a block logged by the permission check
    for (std::string line; std::getline(log, line);) {
        if (line.find("keyword: ") != std::string::npos)
            checked = line.find("keyword: check_perm") != std::string::npos;
        const size_t text = line.find("Log_mesg: ");
        if (checked && text != std::string::npos) messages.insert(line.substr(text + 10));
    }
    EXPECT_EQ(messages,
              (std::set<std::string>{"SQLState 22012: SQL: Division by zero (error 306)",
                                     "SQLState 42I91: No data language is set for the user: "
                                     "multi-language columns cannot be read (error 318)"}));
}

INSTANTIATE_TEST_SUITE_P(Placements, RoleReadings, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "TwoDrivers" : "OneDriver");
                         });

// "RowConditionOneDriver" ... "NoAccessTwoDrivers".
std::string case_name(const ::testing::TestParamInfo<std::tuple<Role, bool, bool>> &info) {
    static const char *const kNames[] = {"RowCondition", "ReadOnly", "NoAccess"};
    return std::string(kNames[static_cast<int>(std::get<0>(info.param))]) +
           (std::get<1>(info.param) ? "TwoDrivers" : "OneDriver") +
           (std::get<2>(info.param) ? "OldTools" : "");
}

INSTANTIATE_TEST_SUITE_P(Roles, RoleRoads,
                         ::testing::Combine(::testing::Values(Role::RowCondition, Role::ReadOnly,
                                                              Role::NoAccess),
                                            ::testing::Bool(), ::testing::Values(false)),
                         case_name);
// The classic engine behind the scans and the library's statements: one placement is enough, the
// library does the same work on both when the roles restrict a table.
INSTANTIATE_TEST_SUITE_P(RolesClassic, RoleRoads,
                         ::testing::Combine(::testing::Values(Role::RowCondition, Role::ReadOnly,
                                                              Role::NoAccess),
                                            ::testing::Values(true), ::testing::Values(true)),
                         case_name);

// ---- rows whose role condition is neither true nor false, and the classic engine's reading ----

// The readings' tables on our first driver, with the clerk's roles `roles` (and the parents to
// delete).
class RoleReadingEdges : public ReadingTables {
  protected:
    void Fill(const std::string &roles) { ReadingTables::Fill(false, roles); }
};

// A "-" entry whose condition is UNKNOWN for every row (a table without a record time of its own
// reads rcd_utc as NULL): every SQL read hides every row of rfqcs007, so no record road may count,
// insert, raise the counter of, or cascade into one. A 4-byte real holding no number is NULL to
// our driver and to the classic engine: under "price > 0.1" the row so inserted is hidden from
// every read, so the insert must be refused as well.
TEST_F(RoleReadingEdges, AConditionNeitherTrueNorFalseHidesTheRowOnEveryRoad) {
    Fill("rfqcs004:*:D:price > 0.1\nrfqcs007:*:D\nrfqcs007:*:-:rcd_utc > 0\n");
    const ChildResult r = program([] {
        const int session = start_clerk();
        const auto say = [](const char *what, int rc) {
            const int code = zdb_errno;
            std::printf("%s: %d %d\n", what, rc, code);
        };
        Table qty, price, parent;
        qty.open("rfqcs007", session, false);
        price.open("rfqcs004", session, false);
        parent.open("rfqpa001", session, false);
        std::printf("sql: %s|\n",
                    sqle2e::Query(session, "SELECT id FROM rfqcs007 ORDER BY id", 1).c_str());
        int32_t count = -1;
        const int counted = zdb_exec_table(qty.cursor, C_TBL_NR_ROWS, &count, 1);
        std::printf("count: %d rows=%d\n", counted, count);
        const Reading &q = readings()[6];
        fresh_reading_row(qty, q, 6, 0, 1);
        qty.set("Refcntd", 1);
        say("counter",
            zdb_exec_row(qty.cursor, kCounters, ROW_COUNT_DELETE | ROW_COUNT_INCREASE, 1));
        REQUIRE(zdb_exec_db(C_DB_ABORT, session) == 0);
        fresh_reading_row(qty, q, 6, 0, 30);
        say("insert", qty.exec(kInsert));
        REQUIRE(zdb_exec_db(C_DB_ABORT, session) == 0);
        for (char kind : {'C', 'N'}) {
            parent.set("code", reading_parent(kind, 6, 1).c_str());
            REQUIRE(parent.exec(kEqLocked) == 0);
            say(kind == 'C' ? "cascade" : "nullify", parent.exec(kDelete));
            REQUIRE(zdb_exec_db(C_DB_ABORT, session) == 0);
        }
        fresh_reading_row(price, readings()[3], 3, 1, 10);
        float_in(std::nanf(""), price.at("price"));
        say("insert of a real that is no number", price.exec(kInsert));
        std::printf("its sql: %s|\n",
                    sqle2e::Query(session, "SELECT id FROM rfqcs004 WHERE id = 10", 1).c_str());
        REQUIRE(zdb_exec_db(C_DB_ABORT, session) == 0);
        done();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "sql: |\ncount: 0 rows=0\ncounter: -1 111\ninsert: -1 208\ncascade: -1 208\n"
              "nullify: -1 208\ninsert of a real that is no number: -1 208\nits sql: |\n")
        << r.err;
}

// A multi-language column of one element (one data language): the classic engine reads it as the
// SQL engine does, without the element's status byte and trailing blanks. With development tools
// older than 7.3 the record scans take the classic engine, so their reads must show the row the
// record writes (which read the condition the SQL way) let the user write.
TEST_F(RoleReadingEdges, AMultiLanguageColumnOfOneLanguageReadsAlikeInBothEngines) {
    Fill("rfqcs014:*:D:descr = \"x \"\nrfqcs001:*:D:descr <> \"x\"\n");
    const ChildResult r = program([] {
        const int session = start_clerk();
        REQUIRE(ddcolumn("rfqcs014.descr") != nullptr && ddcolumn("rfqcs014.descr")->depth == 1);
        for (const char *name : {"rfqcs014", "rfqcs001"}) {
            const std::string sql = one_line(sqle2e::Query(
                session, (std::string("SELECT id FROM ") + name + " ORDER BY id").c_str(), 1));
            const std::string classic = one_line(
                sqle2e::Query(session, (std::string("select ") + name + ".id from " + name).c_str(),
                              1, {}, SQL_PARSE_CLASSIC));
            std::printf("%s sql: %s| classic: %s|\n", name, sql.c_str(), classic.c_str());
        }
        done();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "rfqcs014 sql: 1 | classic: 1 |\nrfqcs001 sql: 2 | classic: 2 |\n") << r.err;
}

// Reads by key answer as SQL reads for roles whose restriction leaves an entry out: a "-" entry
// for every company under a role with no access but its conditional grant is no part of the
// restriction, so its zero divisor fails no read (rfqcs007 shows qty 10 and 11); an entry whose
// text does not parse fails every read with 217, even one the restriction leaves out (rfqcs008,
// whose only entry is such a "-"), as SQL parses every entry.
TEST_F(RoleReadingEdges, ReadsByKeyAnswerAsSqlForEntriesTheRestrictionLeavesOut) {
    Fill("rfqcs007:*:D:qty > 9\nrfqcs007:*:-:qty / 0 = 0\nrfqcs008:*:-:qty >> 1\n");
    const ChildResult r = program([] {
        const int session = start_clerk();
        for (const char *name : {"rfqcs007", "rfqcs008"}) {
            Table t;
            t.open(name, session, false);
            std::string answers;
            for (int command : {kEq, kEqLocked, kEqDelayed})
                for (int id = 1; id <= 3; ++id) {
                    t.set("id", id);
                    answers += read_answer(t, t.exec(command)) + ", ";
                }
            answers += "first " + read_answer(t, t.exec(kFirst));
            std::printf("%s: %s\n", name, answers.c_str());
            REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
        }
        done();
    });
    expect_ok(r);
    const std::string shown = "0 0 id=1, 0 0 id=2, -1 111, ";
    const std::string failed = "-1 217, -1 217, -1 217, ";
    EXPECT_EQ(r.out, "rfqcs007: " + shown + shown + shown + "first 0 0 id=1\n" +
                         "rfqcs008: " + failed + failed + failed + "first 1 217\n")
        << r.err;
}

// A grant to read and a conditional grant to change whose condition cannot be decided (a zero
// divisor): the record API and SQL fail the change with 306, as every read of such a condition
// fails; the classic engine's UPDATE must not report it as a refusal (208).
TEST_F(RoleReadingEdges, AnUndecidableConditionFailsAClassicUpdateWithItsCode) {
    Fill("rfqcs008:*:R\nrfqcs008:*:D:qty / 0 = 0\n");
    const ChildResult r = program([] {
        const int session = start_clerk();
        Table t;
        t.open("rfqcs008", session, false);
        t.set("id", 1);
        int rc = t.exec(kEqLocked);
        if (rc == 0) rc = t.exec(kUpdate);
        std::printf("record %d %d\n", rc, zdb_errno);
        REQUIRE(zdb_exec_db(C_DB_ABORT, session) == 0);
        for (int flags : {0, SQL_PARSE_CLASSIC}) {
            SQLClassicHandle *h =
                sql_parse("UPDATE rfqcs008 SET name = 'q' WHERE id = 1", session, flags);
            REQUIRE(h != nullptr);
            rc = sql_exec(h, 1);
            std::printf("%s %d %d\n", flags == 0 ? "sql" : "classic", rc, rc == 0 ? 0 : zdb_errno);
            sql_close(h);
            REQUIRE(zdb_exec_db(C_DB_ABORT, session) == 0);
        }
        done();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "record -1 306\nsql -1 306\nclassic -1 306\n") << r.err;
}

// Two roles: one lets the clerk read the whole table, the other delete and update it but withholds
// the rows its "-" entry's condition is not false for. A row for which that condition is neither
// true nor false is shown (by the first role) and is none of the second role's rows, so the record
// API neither deletes nor updates it. (SQL and the classic engine refuse either statement at once
// with 301, the first role granting the table to read only.)
TEST_F(RoleReadingEdges, ARoleChangesNoRowItsOwnConditionKeepsOut) {
    Fill("rfqcs007:*:D\nrfqcs007:*:-:rcd_utc > 0\n");
    khu.write("lib/user/u/uuser1", "usertype: U\npacc: tools\nroles: clerk:reader\n");
    khu.write("lib/roles/db/r/reader", "reader\nrfqcs007:*:R\n");
    const ChildResult r = program([] {
        const int session = start_clerk();
        const std::string sql =
            one_line(sqle2e::Query(session, "SELECT id FROM rfqcs007 ORDER BY id", 1));
        std::printf("sql: %s|\n", sql.c_str());
        Table t;
        t.open("rfqcs007", session, false);
        for (bool remove : {true, false}) {
            t.set("id", 1);
            int rc = t.exec(kEqLocked);
            if (rc == 0 && !remove) t.set("qty", 12);
            if (rc == 0) rc = t.exec(remove ? kDelete : kUpdate);
            std::printf("record %s: %d %d\n", remove ? "delete" : "update", rc, zdb_errno);
            REQUIRE(zdb_exec_db(C_DB_ABORT, session) == 0);
        }
        done();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "sql: 1 2 3 |\nrecord delete: -1 208\nrecord update: -1 208\n") << r.err;
}

// Logical company 7 of rfqcs007, rfqcs008 and the parents keeps its rows in physical company 1.
// One role grants rfqcs007 for company 1 and rfqcs008 for company 1 on a condition, another both
// for company 7: no role grants either table in both companies, so the clerk's reads at company 7
// show no row, and no write may reach one: the insert of a row the first role's condition holds
// for, a counter change (refused before the row is read, as for a table without access) and
// clearing the table fail with 208. At company 1 the first role alone decides: the same insert
// is allowed.
TEST_F(RoleReadingEdges, AMappedCompanyNeedsOneRoleGrantingBothCompanies) {
    Fill("rfqcs007:001:D\nrfqcs008:001:D:qty > 10\n");
    khu.write("lib/user/u/uuser1", "usertype: U\npacc: tools\nroles: clerk:other\n");
    khu.write("lib/roles/db/o/other", "other\nrfqcs007:007:D\nrfqcs008:007:D\n");
    khu.write(std::string("lib/compnr") + release_string(),
              "rfqcs007:001:7\nrfqcs008:001:7\nrfqpa001:001:7\n");
    const ChildResult r = program([] {
        init_and_logon("c_role_roads_test");
        const int session = zdb_start_session("clerk");
        REQUIRE(set_data_language_index(0) == 0);
        const auto say = [](const char *what, int rc) {
            const int code = zdb_errno;
            std::printf(" %s: %d %d", what, rc, code);
        };
        constexpr int kMapped = 7;
        for (size_t k : {6, 7}) {
            const Reading &g = readings()[k];
            Table t;
            t.open(reading_table(k).c_str(), session, false);
            std::printf("%s", reading_table(k).c_str());
            int32_t count = -1;
            say("count", zdb_exec_table(t.cursor, C_TBL_NR_ROWS, &count, kMapped));
            std::printf(" rows=%d", count);
            for (int company : {kMapped, 1}) {
                fresh_reading_row(t, g, k, 1, 30);
                t.set("qty", 20);
                say(company == 1 ? "insert at 1" : "insert",
                    zdb_exec_row(t.cursor, kInsert, 0, company));
                REQUIRE(zdb_exec_db(C_DB_ABORT, session) == 0);
            }
            fresh_reading_row(t, g, k, 1, 2);
            t.set("Refcntd", 1);
            say("counter",
                zdb_exec_row(t.cursor, kCounters, ROW_COUNT_DELETE | ROW_COUNT_INCREASE, kMapped));
            REQUIRE(zdb_exec_db(C_DB_ABORT, session) == 0);
            int32_t argument = 0;
            say("clear", zdb_exec_table(t.cursor, C_TBL_CLEAR_TABLE, &argument, kMapped));
            REQUIRE(zdb_exec_db(C_DB_ABORT, session) == 0);
            std::printf("\n");
        }
        done();
    });
    expect_ok(r);
    const std::string refused =
        " count: 0 0 rows=0 insert: -1 208 insert at 1: 0 0 counter: -1 208 clear: -1 208\n";
    EXPECT_EQ(r.out, "rfqcs007" + refused + "rfqcs008" + refused) << r.err;
    Database db(khu.at("db/informix1.sqlite"));
    EXPECT_EQ(db.query("SELECT id, qty, Refcntd FROM rfqcs007_001 ORDER BY 1"),
              "1|10|0;2|11|0;3|9|0");
    EXPECT_EQ(db.query("SELECT id, qty, Refcntd FROM rfqcs008_001 ORDER BY 1"),
              "1|5|0;2|0|0;3|-5|0;4|10|0");
}

// A company map keeps company 7 of the parent and of the child in company 1, and the clerk's role
// gives the child's rows of company 1 whole but those read in company 7 only where qty > 10. A
// parent deleted in company 7 cascades to (or nullifies) children that the clerk's reads in
// company 7 show only where qty > 10: a child they hide refuses the delete (208) as a direct
// write of it in company 7 would, with nothing written; in company 1 the same delete passes. The
// other readings' tables, whose company 7 the map leaves alone and which keep no rows there, have
// no children to check or write. On one driver (which would do the cascade itself) and across
// two. Each change is read back (in company 1, which shows every row) before it is taken back.
class MappedCascades : public ReadingTables, public ::testing::WithParamInterface<bool> {};

TEST_P(MappedCascades, AChildIsJudgedInTheCompanyWhoseReadsReachIt) {
    // Either way the library checks and writes the cascade the roles restrict.
    if (zdbtest::sanitized() && GetParam()) GTEST_SKIP() << "two drivers: run in the plain build";
    Fill(GetParam(), "rfqcs007:001:D\nrfqcs007:007:D:qty > 10\n");
    khu.write(std::string("lib/compnr") + release_string(), "rfqcs007:001:7\nrfqpa001:001:7\n");
    const ChildResult r = program([] {
        const int session = start_clerk();
        constexpr size_t kReading = 6;  // rfqcs007: ids 1, 2, 3 with qty 10, 11, 9
        const std::string sql = one_line(sqle2e::Query(
            session, "SELECT rfqcs007.id FROM rfqcs007 WHERE rfqcs007._compnr = 7", 7));
        std::printf("sql at 7: %s\n", sql.c_str());
        Table parent, child;
        parent.open("rfqpa001", session, false);
        child.open("rfqcs007", session, false);
        for (int company : {7, 1})
            for (char kind : {'C', 'N'})
                for (int id : {1, 2}) {
                    parent.set("code", reading_parent(kind, kReading, id).c_str());
                    int result = zdb_exec_row(parent.cursor, kEqLocked, 0, company);
                    if (result == 0) result = zdb_exec_row(parent.cursor, kDelete, 0, company);
                    const int code = result == 0 ? 0 : zdb_errno;
                    // The child as company 1 reads it before the abort: gone, or its parents.
                    child.set("id", id);
                    std::string seen = "gone";
                    if (zdb_exec_row(child.cursor, kEq, 0, 1) == 0) {
                        const auto code_of = [&child](const char *column) {
                            std::string text(reinterpret_cast<const char *>(child.at(column)),
                                             static_cast<size_t>(child.column(column)->size));
                            return text.substr(0, text.find(' '));
                        };
                        seen = code_of("pa") + "/" + code_of("pn");
                    }
                    std::printf("%c%d at %d: %d %d %s\n", kind, id, company, result, code,
                                seen.c_str());
                    REQUIRE(zdb_exec_db(C_DB_ABORT, session) == 0);
                }
        done();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "sql at 7: 2 \n"
              "C1 at 7: -1 208 C0701/N0701\nC2 at 7: 0 0 gone\n"
              "N1 at 7: -1 208 C0701/N0701\nN2 at 7: 0 0 C0702/\n"
              "C1 at 1: 0 0 gone\nC2 at 1: 0 0 gone\nN1 at 1: 0 0 C0701/\nN2 at 1: 0 0 C0702/\n")
        << r.err;
    Database db(khu.at(std::string("db/informix") + (GetParam() ? "2" : "1") + ".sqlite"));
    EXPECT_EQ(db.query("SELECT id, pa, pn, qty FROM rfqcs007_001 ORDER BY 1"),
              "1|C0701|N0701|10;2|C0702|N0702|11;3|C0703|N0703|9");
}

INSTANTIATE_TEST_SUITE_P(Placements, MappedCascades, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "TwoDrivers" : "OneDriver");
                         });
