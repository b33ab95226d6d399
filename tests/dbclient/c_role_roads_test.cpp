// A user whose roles restrict a table, on every record-level road to its rows against our driver:
// reads by key (plain, locked, delayed), the current row read again, scans, writes, and the
// cascades and nullifies that a parent's delete or key change starts, with parent and children on
// one driver and on two. Three kinds of role on the children: a row condition that hides some
// rows, read-only, and no access. A hidden row is never returned, locked or changed, whichever
// road is taken and whoever (the library or our driver) does the work; a write the roles forbid
// fails with 208 and changes nothing. What the record API shows is checked beside what SQL shows
// the same user. Each program runs in a child process of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dbclient/c_commands.h"
#include "dbclient/c_reference_sql.h"
#include "dbclient/c_update_buffer.h"
#include "support/dd_fixture.h"
#include "support/driver_database.h"
#include "support/driver_installation.h"
#include "support/row_table.h"
#include "support/sql_e2e_fixture.h"
#include "zdb_api.h"
#include "zdb_dd.h"

using namespace zdbtest;

namespace {

constexpr int kFirst = 1, kFirstLocked = 2, kLast = 3, kNext = 5, kNextLocked = 6, kPrevious = 7,
              kEq = 13, kEqLocked = 14, kCurrent = 15, kCurrentLocked = 16, kDelete = 21,
              kInsert = 22, kUpdate = 23, kEqDelayed = 37, kCurrentDelayed = 38,
              kUpdateDelayed = 42, kBatchedDelete = 61, kBatchedUpdate = 63, kCounters = 64;

enum class Role { RowCondition, ReadOnly, NoAccess };

// The parent rfpar001 (code) and its children rfsec003 (its rows cascade: deleted with their
// parent, given its new code) and rfsec004 (its rows are nullified), each child row with an id
// (key 1), its parent's code, a quantity and a delete counter.
void write_tables(KhuRoot &khu) {
    DdFixture dd(khu);
    DdTableDump parent("rfpar001");
    parent.column("code", "tccode")
        .column("name", "tcname")
        .key(1, {"code"})
        .referrer("rfsec003.pa", "0cc")
        .referrer("rfsec004.pa", "0nn");
    dd.write(parent);
    for (const char *rule : {"0cc", "0nn"}) {
        DdTableDump child(rule[1] == 'c' ? "rfsec003" : "rfsec004");
        child.column("id", "tclong")
            .column("pa", "tccode")
            .ref("rfpar001.code", rule)
            .column("qty", "tclong")
            .column("Refcntd", "tclong")
            .key(1, {"id"});
        dd.write(child);
    }
}

// The rows of both children, as (id, parent, qty): P1 and Q1 have a child of quantity 5 (hidden
// by the row condition), P2 and Q2 only children of larger quantities, P3, Q3 and W1 none but the
// row 9 of W1 that the plain writes use.
const struct ChildRow {
    int id;
    const char *parent;
    int qty;
} kChildRows[] = {{1, "P1", 20}, {2, "P1", 5},  {3, "P2", 30}, {4, "Q1", 20},
                  {5, "Q1", 5},  {6, "Q2", 30}, {9, "W1", 20}};
const char *const kParents[] = {"P1", "P2", "P3", "Q1", "Q2", "Q3", "W1"};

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
        DriverInstallationTest::SetUp();
        write_tables(khu);
        tabledef(split() ? "tccom:*:informix1\nrfpar001:*:informix1\nrfsec003:*:informix2\n"
                           "rfsec004:*:informix2\n"
                         : "tccom:*:informix1\nrfpar:*:informix1\nrfsec:*:informix1\n");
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
            Table parent, cascading, nullified;
            parent.open("rfpar001", session);
            cascading.open("rfsec003", session);
            nullified.open("rfsec004", session);
            for (const char *code : kParents) {
                parent.set("code", code);
                parent.set("name", code);
                REQUIRE(parent.exec(kInsert) == 0);
            }
            for (const ChildRow &c : kChildRows) {
                for (Table *child : {&cascading, &nullified}) {
                    child->set("id", c.id);
                    child->set("pa", c.parent);
                    child->set("qty", c.qty);
                    REQUIRE(child->exec(kInsert) == 0);
                }
            }
            REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
            std::_Exit(0);
        }));
        forget_requests();
        // From now on user1 is a clerk: may delete the parents, and has the role of the test on
        // both children.
        khu.write("lib/user/u/uuser1", "usertype: U\npacc: tools\nroles: clerk\n");
        const char *children = role() == Role::RowCondition ? "001:D:qty > 10"
                               : role() == Role::ReadOnly   ? "*:R"
                                                            : "*:-";
        khu.write("lib/roles/db/c/clerk", std::string("clerk\nrfpar001:*:D\nrfsec003:") + children +
                                              "\nrfsec004:" + children + "\n");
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

std::string joined(const std::vector<int> &ids) {
    std::string text;
    for (int id : ids) text += std::to_string(id) + " ";
    return text;
}

}  // namespace

// Reads by key (plain, locked and delayed) answer a row the roles hide as a missing row, and the
// scans walk exactly the rows SQL shows the same user, forwards and backwards.
TEST_P(RoleRoads, ReadsShowTheRowsSqlShows) {
    const ChildResult r = program([] {
        ClerkSession s;
        Table &c = s.child;
        std::string sql = sqle2e::Query(s.id, "SELECT rfsec003.id FROM rfsec003", 1);
        for (char &ch : sql)
            if (ch == '\n') ch = ' ';
        std::printf("sql: %s|\n", sql.c_str());
        for (int command : {kEq, kEqLocked, kEqDelayed}) {
            for (int id = 1; id <= 9; ++id) {
                if (id == 7 || id == 8) continue;
                c.set("id", id);
                std::printf("eq %d of %d: %s\n", command, id,
                            c.answer(c.exec(command), true).c_str());
            }
        }
        for (const auto &[start, step] : {std::pair{kFirst, kNext}, std::pair{kLast, kPrevious}}) {
            std::string walk;
            for (int result = c.exec(start); result == 0; result = c.exec(step))
                walk += std::to_string(c.integer("id")) + " ";
            std::printf("walk %d: %s| %d\n", start, walk.c_str(), zdb_errno);
        }
        REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
        done();
    });
    expect_ok(r);
    const std::vector<int> ids = visible();
    const std::set<int> shown(ids.begin(), ids.end());
    std::string expected = "sql: " + joined(ids) + "|\n";
    const std::map<int, int> qty = {{1, 20}, {2, 5}, {3, 30}, {4, 20}, {5, 5}, {6, 30}, {9, 20}};
    for (int command : {kEq, kEqLocked, kEqDelayed})
        for (const auto &[id, q] : qty)
            expected +=
                "eq " + std::to_string(command) + " of " + std::to_string(id) + ": " +
                (shown.count(id) ? "0 0 id=" + std::to_string(id) + " qty=" + std::to_string(q)
                                 : std::string("-1 111")) +
                "\n";
    std::vector<int> backwards(ids.rbegin(), ids.rend());
    expected += "walk 1: " + joined(ids) + "| 110\n";
    expected += "walk 3: " + joined(backwards) + "| 110\n";
    EXPECT_EQ(r.out, expected) << r.err;
    // A locked read reached the driver only for the rows the clerk may see, each once.
    size_t locked = 0;
    for (const std::string &line : requests(child_server(), "EXE_ROW_CNTR"))
        if (line.find("locked") != std::string::npos) ++locked;
    EXPECT_EQ(locked, ids.size());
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

// Inserts, updates and deletes of the child's own rows: each is allowed by the row it writes
// (its new image too) and refused with 208 otherwise, changing nothing.
TEST_P(RoleRoads, WritesKeepToTheRoles) {
    const ChildResult r = program([] {
        ClerkSession s;
        Table &c = s.child;
        const auto step = [&](const char *what, int command, int id, int qty) {
            c.set("id", id);
            c.set("pa", "W1");
            if (qty >= 0) c.set("qty", qty);
            const int result = c.exec(command);
            std::printf("%s: %s\n", what, c.answer(result, false).c_str());
            REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
        };
        step("insert 50", kInsert, 7, 50);
        step("insert 5", kInsert, 8, 5);
        const struct {
            const char *what;
            int lock, write, qty;
        } changes[] = {{"update 40", kEqLocked, kUpdate, 40},
                       {"update 5", kEqLocked, kUpdate, 5},
                       {"delayed update 5", kEqDelayed, kUpdateDelayed, 5},
                       {"delete", kEqLocked, kDelete, -1}};
        for (const auto &change : changes) {
            c.set("id", 9);
            const int read = c.exec(change.lock);
            std::printf("%s read: %d\n", change.what, read);
            if (read == 0) step(change.what, change.write, 9, change.qty);
        }
        done();
    });
    expect_ok(r);
    const std::string answers[] = {
        "insert 50: 0 0\ninsert 5: -1 208\nupdate 40 read: 0\nupdate 40: 0 0\n"
        "update 5 read: 0\nupdate 5: -1 208\ndelayed update 5 read: 0\n"
        "delayed update 5: -1 208\ndelete read: 0\ndelete: 0 0\n",
        "insert 50: -1 208\ninsert 5: -1 208\nupdate 40 read: 0\nupdate 40: -1 208\n"
        "update 5 read: 0\nupdate 5: -1 208\ndelayed update 5 read: 0\n"
        "delayed update 5: -1 208\ndelete read: 0\ndelete: -1 208\n",
        "insert 50: -1 208\ninsert 5: -1 208\nupdate 40 read: -1\nupdate 5 read: -1\n"
        "delayed update 5 read: -1\ndelete read: -1\n"};
    EXPECT_EQ(r.out, answers[static_cast<int>(role())]) << r.err;
    const std::string rows[] = {"7|W1|50", "9|W1|20", "9|W1|20"};
    EXPECT_EQ(query(child_server(),
                    "SELECT id, trim(pa), qty FROM rfsec003_001 WHERE trim(pa) = 'W1' ORDER BY 1"),
              rows[static_cast<int>(role())]);
}

// A program's counter change names its row by key 1: the row the roles check is the stored one,
// whatever values the program puts beside the key. The change of a hidden row answers as one of a
// missing row.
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
                                   "2: -1 111\n1: -1 111\n"};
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
// cascade deletes, or the nullify or key change updates, must be one the clerk may change, else
// the parent's write fails with 208 and nothing changes, on one driver as on two.
TEST_P(RoleRoads, CascadesKeepToTheRoles) {
    const ChildResult r = program([] {
        ClerkSession s;
        Table &p = s.parent;
        for (const char *code : {"P1", "P2", "P3"}) {
            p.set("code", code);
            REQUIRE(p.exec(kEqLocked) == 0);
            std::printf("delete %s: %s\n", code, p.answer(p.exec(kDelete), false).c_str());
            REQUIRE(zdb_exec_db(C_DB_COMMIT, s.id) == 0);
        }
        for (const char *code : {"Q1", "Q2", "Q3"}) {
            p.set("code", code);
            REQUIRE(p.exec(kEqLocked) == 0);
            const std::string renamed = std::string("R") + (code + 1);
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
    // With the row condition the parents without a hidden child are changed.
    const std::string children[] = {"1\n", "1\n2\n", ""};
    EXPECT_EQ(r.out,
              std::string(conditional ? "delete P1: -1 208\ndelete P2: 0 0\ndelete P3: 0 0\n"
                                        "rename Q1: -1 208\nrename Q2: 0 0\nrename Q3: 0 0\n"
                                      : "delete P1: -1 208\ndelete P2: -1 208\ndelete P3: 0 0\n"
                                        "rename Q1: -1 208\nrename Q2: -1 208\nrename Q3: 0 0\n") +
                  "children of P1: " + children[static_cast<int>(role())] + "|\n")
        << r.err;
    EXPECT_EQ(query(1, "SELECT trim(code) FROM rfpar001_001 ORDER BY 1"),
              conditional ? "P1;Q1;R2;R3;W1" : "P1;P2;Q1;Q2;R3;W1");
    EXPECT_EQ(query(child_server(), "SELECT id, trim(pa), qty FROM rfsec003_001 ORDER BY 1"),
              conditional ? "1|P1|20;2|P1|5;4|Q1|20;5|Q1|5;6|R2|30;9|W1|20"
                          : "1|P1|20;2|P1|5;3|P2|30;4|Q1|20;5|Q1|5;6|Q2|30;9|W1|20");
    EXPECT_EQ(query(child_server(), "SELECT id, trim(pa), qty FROM rfsec004_001 ORDER BY 1"),
              conditional ? "1|P1|20;2|P1|5;3||30;4|Q1|20;5|Q1|5;6||30;9|W1|20"
                          : "1|P1|20;2|P1|5;3|P2|30;4|Q1|20;5|Q1|5;6|Q2|30;9|W1|20");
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
        for (const char *child : {"rfsec003_001", "rfsec004_001"})
            other.query(std::string("DELETE FROM ") + child + " WHERE qty = 5");
        command("clear without hidden rows", C_TBL_CLEAR_TABLE, 1);
        done();
    });
    expect_ok(r);
    const bool conditional = role() == Role::RowCondition;
    EXPECT_EQ(r.out, std::string("clear: -1 208\nclear committing: -1 208\ndrop: -1 208\n"
                                 "parents: 8\n") +
                         (conditional ? "clear without hidden rows: 0 0\n"
                                      : "clear without hidden rows: -1 208\n"))
        << r.err;
    EXPECT_EQ(query(1, "SELECT trim(code) FROM rfpar001_001 ORDER BY 1"),
              conditional ? "" : "A0;P1;P2;P3;Q1;Q2;Q3;W1");
    EXPECT_EQ(query(child_server(), "SELECT id, trim(pa) FROM rfsec003_001 ORDER BY 1"),
              conditional ? "" : "1|P1;3|P2;4|Q1;6|Q2;9|W1");
    EXPECT_EQ(query(child_server(), "SELECT id, trim(pa) FROM rfsec004_001 ORDER BY 1"),
              conditional ? "1|;3|;4|;6|;9|" : "1|P1;3|P2;4|Q1;6|Q2;9|W1");
}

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
