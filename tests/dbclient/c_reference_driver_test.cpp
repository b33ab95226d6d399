// Which reference work the writers hand to the table's read driver, through the answers that
// logging on installs: a write leaves its parents to the driver when every parent is on it, and
// its children too (going out as a delete or update the driver does the reference work of) when
// every table a check or cascade reaches is there as well; otherwise the client does the work.
// Both paths store the same rows. Each program runs in a child process against our drivers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbclient/c_commands.h"
#include "dbclient/c_cursor.h"
#include "dbclient/c_update_buffer.h"
#include "dbclient/c_used_tables.h"
#include "support/dd_fixture.h"
#include "support/driver_database.h"
#include "support/driver_installation.h"
#include "support/row_table.h"
#include "zdb_api.h"
#include "zdb_dd.h"

using namespace zdbtest;

namespace {

constexpr int kEqLocked = 14, kDelete = 21, kInsert = 22, kUpdate = 23;

// tcrdw001 is counted by tcrdw002 (restricted rules) and has no parents; tcrdw002 checks and
// counts its parent; tcrdw003 has no references; tcrdw004 cascades from tcrdw005.
void write_tables(KhuRoot &khu) {
    DdFixture dd(khu);
    DdTableDump counted("tcrdw001");
    counted.column("code", "tccode")
        .column("Refcntu", "tclong")
        .column("Refcntd", "tclong")
        .key(1, {"code"})
        .referrer("tcrdw002.pa", "0rr");
    DdTableDump child("tcrdw002");
    child.column("id", "tclong").column("pa", "tccode").ref("tcrdw001.code", "0rr").key(1, {"id"});
    DdTableDump lone("tcrdw003");
    lone.column("id", "tclong").column("name", "tccode").key(1, {"id"});
    DdTableDump follower("tcrdw004");
    follower.column("id", "tclong")
        .column("pa", "tccode")
        .ref("tcrdw005.code", "0cc")
        .key(1, {"id"});
    DdTableDump leader("tcrdw005");
    leader.column("code", "tccode").key(1, {"code"}).referrer("tcrdw004.pa", "0cc");
    for (const DdTableDump *t : {&counted, &child, &lone, &follower, &leader}) dd.write(*t);
}

class ReferenceDriver : public DriverInstallationTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        DriverInstallationTest::SetUp();
        write_tables(khu);
        // Split: the children (tcrdw002, tcrdw004) on informix2.
        tabledef(GetParam() ? "tccom:*:informix1\ntcrdw002:*:informix2\ntcrdw004:*:informix2\n"
                              "tcrdw:*:informix1\n"
                            : "tccom:*:informix1\ntcrdw:*:informix1\n");
    }
    static int child_server() { return GetParam() ? 2 : 1; }
    std::string query(int server, const std::string &sql) const {
        Database db(khu.at("db/informix" + std::to_string(server) + ".sqlite"));
        return db.query(sql);
    }
};

// In the program: the tables' dictionaries loaded, so that every parent knows its children.
void load_all() {
    for (const char *name : {"tcrdw001", "tcrdw002", "tcrdw003", "tcrdw004", "tcrdw005"})
        REQUIRE(ddtable(name) != nullptr);
}

// A table of a session at company 1 over a raw row buffer, created on its driver.
struct Table : RowTable {
    int exec(int command) { return zdb_exec_row(cursor, command, 0, 1); }
    c_company_cursor *company_cursor() {
        c_company_cursor *cc = nullptr;
        REQUIRE(get_company_cursor(1, cursor, &cc) == 0);
        return cc;
    }
};

// "<parents> <children delete> <children update> <driver delete> <driver update> | used
// <parents_same_driver>" of the installed answers for a table.
std::string answers(c_company_cursor *cc) {
    const c_reference_work *w = update_reference_work();
    REQUIRE(w != nullptr);
    char text[96];
    std::snprintf(text, sizeof text, "%d %d %d %d %d | used %d", w->parents_same_driver(cc),
                  w->children_same_driver(cc, 102), w->children_same_driver(cc, 103),
                  w->cascade_same_driver(cc, 102), w->cascade_same_driver(cc, 103),
                  parents_same_driver(cc));
    return text;
}

TEST_P(ReferenceDriver, TheDriverGetsTheWorkOfTablesItHoldsAll) {
    const ChildResult r = program([] {
        init_and_logon("c_reference_driver_test");
        load_all();
        const int session = zdb_start_session("s");
        for (const char *name : {"tcrdw001", "tcrdw002", "tcrdw003", "tcrdw004", "tcrdw005"}) {
            Table t;
            t.open(name, session);
            std::printf("%s %s\n", name, answers(t.company_cursor()).c_str());
        }
        zdb_logoff();
    });
    expect_ok(r);
    // On one driver every table's work goes to it. Split, a child whose parent is elsewhere keeps
    // all its work, and a parent whose cascade reaches the other driver keeps its children's.
    const std::string expected = GetParam() ? "tcrdw001 1 1 1 1 1 | used 1\n"
                                              "tcrdw002 0 0 0 0 0 | used 0\n"
                                              "tcrdw003 1 1 1 1 1 | used 1\n"
                                              "tcrdw004 0 0 0 0 0 | used 0\n"
                                              "tcrdw005 1 0 0 0 0 | used 1\n"
                                            : "tcrdw001 1 1 1 1 1 | used 1\n"
                                              "tcrdw002 1 1 1 1 1 | used 1\n"
                                              "tcrdw003 1 1 1 1 1 | used 1\n"
                                              "tcrdw004 1 1 1 1 1 | used 1\n"
                                              "tcrdw005 1 1 1 1 1 | used 1\n";
    EXPECT_EQ(r.out, expected) << r.err;
}

// The writes of either path store the same rows and fail the same way: the counted parent's
// delete is refused by its counter (605), its other changes go through,
// a missing parent is refused (606) and a cascade follows its parent.
TEST_P(ReferenceDriver, BothPathsStoreTheSameRows) {
    const ChildResult r = program([] {
        init_and_logon("c_reference_driver_test");
        load_all();
        const int session = zdb_start_session("s");
        Table counted, child, lone, follower, leader;
        counted.open("tcrdw001", session);
        child.open("tcrdw002", session);
        lone.open("tcrdw003", session);
        follower.open("tcrdw004", session);
        leader.open("tcrdw005", session);
        for (const char *code : {"A", "B"}) {
            counted.set("code", code);
            counted.set("Refcntu", 0);
            counted.set("Refcntd", 0);
            REQUIRE(counted.exec(kInsert) == 0);
            leader.set("code", code);
            REQUIRE(leader.exec(kInsert) == 0);
        }
        for (int id : {1, 2, 3}) {
            lone.set("id", id);
            lone.set("name", "n");
            REQUIRE(lone.exec(kInsert) == 0);
            follower.set("id", id);
            follower.set("pa", id == 3 ? "B" : "A");
            REQUIRE(follower.exec(kInsert) == 0);
        }
        child.set("id", 1);
        child.set("pa", "A");
        REQUIRE(child.exec(kInsert) == 0);
        child.set("id", 2);
        child.set("pa", "X");
        REQUIRE(child.exec(kInsert) == -1);
        std::printf("missing parent %d\n", zdb_errno);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);

        // The referenced parent's delete fails; B's goes through, and so does a key change of
        // the table without references and the delete of one of its rows.
        counted.set("code", "A");
        REQUIRE(counted.exec(kEqLocked) == 0);
        REQUIRE(counted.exec(kDelete) == -1);
        std::printf("referenced delete %d\n", zdb_errno);
        REQUIRE(zdb_exec_db(C_DB_ABORT, session) == 0);
        counted.set("code", "B");
        REQUIRE(counted.exec(kEqLocked) == 0);
        REQUIRE(counted.exec(kDelete) == 0);
        lone.set("id", 1);
        REQUIRE(lone.exec(kEqLocked) == 0);
        lone.set("id", 7);
        REQUIRE(lone.exec(kUpdate) == 0);
        lone.set("id", 2);
        REQUIRE(lone.exec(kEqLocked) == 0);
        REQUIRE(lone.exec(kDelete) == 0);
        leader.set("code", "A");
        REQUIRE(leader.exec(kEqLocked) == 0);
        REQUIRE(leader.exec(kDelete) == 0);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, session) == 0);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "missing parent 606\nreferenced delete 605\n") << r.err;
    EXPECT_EQ(query(1, "SELECT trim(code), Refcntu, Refcntd FROM tcrdw001_001 ORDER BY 1"),
              "A|1|1");
    EXPECT_EQ(query(child_server(), "SELECT id, trim(pa) FROM tcrdw002_001"), "1|A");
    EXPECT_EQ(query(1, "SELECT id FROM tcrdw003_001 ORDER BY 1"), "3;7");
    EXPECT_EQ(query(child_server(), "SELECT id, trim(pa) FROM tcrdw004_001"), "3|B");
    EXPECT_EQ(query(1, "SELECT trim(code) FROM tcrdw005_001"), "B");
}

INSTANTIATE_TEST_SUITE_P(Drivers, ReferenceDriver, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("ChildrenElsewhere")
                                               : std::string("OneDriver");
                         });

}  // namespace
