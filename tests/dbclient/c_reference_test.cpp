// References between tables through zdb_exec_row and zdb_exec_table against our driver: parent
// checks and counters, child checks, cascades and nullifies, and the clearing of tables whose
// rows take part in references. Each test runs twice: with the parent tables on one driver and
// the child tables on another (informix1 and informix2), and with every table on informix1; the
// stored rows, the errors and the counters are the same either way. Each program runs in a child
// process; the drivers' databases show what was stored.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "dbclient/c_commands.h"
#include "dbclient/c_cursor.h"
#include "dbclient/c_reference.h"
#include "dbclient/c_reference_clear.h"
#include "dbclient/c_row_actions.h"
#include "dbclient/c_state.h"
#include "dbclient/c_update_buffer.h"
#include "platform/al_env.h"
#include "support/dd_fixture.h"
#include "support/driver_database.h"
#include "support/driver_installation.h"
#include "support/row_table.h"
#include "zdb_api.h"
#include "zdb_dd.h"

using namespace zdbtest;

namespace {

constexpr int kEqLocked = 14, kDelete = 21, kInsert = 22, kUpdate = 23;
constexpr int kBatchedDelete = 61, kBatchedInsert = 62;

// A table of a session and company 1 over a raw row buffer.
struct Table : RowTable {
    int exec(int command, int flags = 0) { return zdb_exec_row(cursor, command, flags, 1); }
    // Reads the row of key value `key` (column `key_column`) locked; 0 or -1.
    template <typename K>
    int lock(const char *key_column, K key) {
        set(key_column, key);
        return exec(kEqLocked);
    }
};

// Prints the client's message text for the parent to read.
void print_message(const char *label) {
    std::printf("%s: %s\n", label, get_zdb_msg());
    std::fflush(stdout);
}

class References : public DriverInstallationTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        DriverInstallationTest::SetUp();
        DdFixture dd(khu);
        // Customers, counted by restricted references and reached by the others.
        DdTableDump parent("tcref001");
        parent.column("code", "tccode")
            .column("name", "tcname")
            .column("Refcntu", "tclong")
            .column("Refcntd", "tclong")
            .key(1, {"code"})
            .referrer("tcref002.cust", "0rr")
            .referrer("tcref003.cust", "0cc")
            .referrer("tcref004.cust", "0tt")
            .referrer("tcref005.cust", "0nn")
            .referrer("tcref007.filled", "1rr")
            .referrer("tcref007.never", "2rr")
            .referrer("tcref008.cust", "0rr0")
            .referrer("tcref012.cust", "2nr")
            .referrer("tcref013.cust", "0nr")
            .referrer("tcref014.cust", "0-c")
            .referrer("tcref014.owner", "0r-")
            .referrer("tcref022.cust", "0rr11")
            .referrer("tcref021.cust", "0cc0");
        dd.write(parent);
        // Numbered parents for a nullified number, without reference counters.
        DdTableDump numbers("tcref006");
        numbers.column("num", "tclong")
            .key(1, {"num"})
            .referrer("tcref005.num", "0nn")
            .referrer("tcref015.num", "0rr");
        dd.write(numbers);
        const auto child = [&](const char *name, const char *key, const char *mode) {
            DdTableDump t(name);
            t.column(key, "tclong").column("cust", "tccode").ref("tcref001.code", mode);
            return t;
        };
        // Restricted, cascade and rule-4 children.
        DdTableDump orders = child("tcref002", "order", "0rr");
        dd.write(orders.key(1, {"order"}));
        DdTableDump notes = child("tcref003", "note", "0cc");
        dd.write(notes.key(1, {"note"}).referrer("tcref009.note", "0tt"));
        DdTableDump items = child("tcref004", "item", "0tt");
        dd.write(items.key(1, {"item"}));
        // Nullified: a text and a number.
        DdTableDump lines = child("tcref005", "line", "0nn");
        lines.column("num", "tclong").ref("tcref006.num", "0nn").key(1, {"line"});
        dd.write(lines);
        // Check modes 2 (only a filled key) and 3 (never), and an inactive reference.
        DdTableDump modes("tcref007");
        modes.column("id", "tclong")
            .column("filled", "tccode")
            .ref("tcref001.code", "1rr")
            .column("never", "tccode")
            .ref("tcref001.code", "2rr")
            .key(1, {"id"});
        dd.write(modes);
        DdTableDump inactive = child("tcref008", "id", "0rr0");
        dd.write(inactive.key(1, {"id"}));
        // Never checked nor counted, nullified by a key change, restricted on delete.
        DdTableDump uncounted = child("tcref012", "id", "2nr");
        dd.write(uncounted.key(1, {"id"}));
        // Counted on delete, nullified by a key change.
        DdTableDump counted = child("tcref013", "id", "0nr");
        dd.write(counted.key(1, {"id"}));
        // A rule-4 grandchild of the cascade children.
        DdTableDump guards("tcref009");
        guards.column("id", "tclong")
            .column("note", "tclong")
            .ref("tcref003.note", "0tt")
            .key(1, {"id"});
        dd.write(guards);
        // Two references to the customers: deleted with one, counted on the other's key changes.
        DdTableDump shared("tcref014");
        shared.column("id", "tclong")
            .column("cust", "tccode")
            .ref("tcref001.code", "0-c")
            .column("owner", "tccode")
            .ref("tcref001.code", "0r-")
            .key(1, {"id"});
        dd.write(shared);
        // Restricted on a parent that keeps no counters.
        DdTableDump uncountable("tcref015");
        uncountable.column("id", "tclong").column("num", "tclong").ref("tcref006.num", "0rr");
        dd.write(uncountable.key(1, {"id"}));
        // A parent whose cascade child counts on a second parent's update counter; the tables
        // are split so that the second parent alone is on another driver.
        DdTableDump owners("tcref017");
        owners.column("code", "tccode")
            .column("Refcntu", "tclong")
            .column("Refcntd", "tclong")
            .key(1, {"code"})
            .referrer("tcref016.owner", "0r-");
        dd.write(owners);
        DdTableDump heads("tcref018");
        heads.column("code", "tccode").key(1, {"code"}).referrer("tcref016.head", "0-c");
        dd.write(heads);
        DdTableDump owned("tcref016");
        owned.column("id", "tclong")
            .column("head", "tccode")
            .ref("tcref018.code", "0-c")
            .column("owner", "tccode")
            .ref("tcref017.code", "0r-")
            .key(1, {"id"});
        dd.write(owned);
        // Parents keyed by a combined column (a number and a code) and their children, who follow
        // a key change and lose both parts with the parent.
        DdTableDump pairs("tcref019");
        pairs.column("yr", "tclong")
            .column("cd", "tccode")
            .combined("pk", {"yr", "cd"})
            .key(1, {"pk"})
            .referrer("tcref020.pref", "0cn");
        dd.write(pairs);
        DdTableDump pair_children("tcref020");
        pair_children.column("id", "tclong")
            .column("py", "tclong")
            .column("pc", "tccode")
            .combined("pref", {"py", "pc"})
            .ref("tcref019.pk", "0cn")
            .key(1, {"id"});
        dd.write(pair_children);
        // An inactive cascade.
        DdTableDump sleepy = child("tcref021", "id", "0cc0");
        dd.write(sleepy.key(1, {"id"}));
        // Company-dependent: the customer is read at the child's physical company.
        DdTableDump dependent = child("tcref022", "id", "0rr11");
        dd.write(dependent.key(1, {"id"}));
        // A parent without key 1, and its child.
        DdTableDump keyless("tcref010");
        keyless.column("code", "tccode").referrer("tcref011.code", "0rr");
        dd.write(keyless);
        DdTableDump orphan("tcref011");
        orphan.column("id", "tclong").column("code", "tccode").ref("tcref010.code", "0rr");
        dd.write(orphan.key(1, {"id"}));
        // Referencing columns wider (a 10-byte text) and narrower (4 raw bytes) than the
        // customers' 6-byte key.
        DdTableDump wide("tcref023");
        wide.column("id", "tclong").column("cust", "tcname").ref("tcref001.code", "0rr");
        dd.write(wide.key(1, {"id"}));
        DdTableDump narrow("tcref024");
        narrow.column("id", "tclong").column("cust", "tcraw").ref("tcref001.code", "0rr");
        dd.write(narrow.key(1, {"id"}));
        tabledef(GetParam() ? "tccom:*:informix1\ntcref001:*:informix1\ntcref006:*:informix1\n"
                              "tcref016:*:informix1\ntcref018:*:informix1\ntcref019:*:informix1\n"
                              "tcref:*:informix2\n"
                            : "tccom:*:informix1\ntcref:*:informix1\n");
    }
    // The server of the child tables: informix2 when the tables are split, else informix1.
    static int child_server() { return GetParam() ? 2 : 1; }

    // Runs `body` in the test's program with a started Session (see below), then ends the
    // program with success; a failed step in `body` ends it with the step's line.
    template <typename Body>
    ChildResult in_session(Body body);

    // A query on a server's database.
    std::string query(int server, const std::string &sql) const {
        Database db(khu.at("db/informix" + std::to_string(server) + ".sqlite"));
        return db.query(sql);
    }
    // The SQL statements the drivers ran: the client's reference work finds child rows by SQL,
    // the driver's does not need any.
    size_t sql_messages() const {
        return requests(1, "SQL_MESSAGE").size() + requests(2, "SQL_MESSAGE").size();
    }
    // code|Refcntu|Refcntd of every customer.
    std::string customers() const {
        return query(1, "SELECT trim(code), Refcntu, Refcntd FROM tcref001_001 ORDER BY code");
    }
    // The commits and table drops a server answered after the first statement of the program
    // (the rows were inserted before it), as "commit" and "drop" in order.
    std::string commands_after_inserts(int server) const {
        return commands_after(server, "SQL_MESSAGE");
    }
    // The same after the first request that begins with `first` (with `last`, after the last
    // one).
    std::string commands_after(int server, const std::string &first, bool last = false) const {
        std::string out;
        bool started = false;
        for (const std::string &line : requests(server)) {
            if (line.compare(0, first.size(), first) == 0) {
                if (last) out.clear();
                started = true;
            }
            if (!started) continue;
            const char *word = line == "EXE_DB_CNTR 0 s=1 word=1"              ? "commit"
                               : line.find("word=0xc006") != std::string::npos ? "drop"
                                                                               : nullptr;
            if (word == nullptr) continue;
            if (!out.empty()) out += ' ';
            out += word;
        }
        return out;
    }
};

// The tables of the dictionary loaded, so that every parent knows its children.
void load_all() {
    for (const char *name :
         {"tcref001", "tcref002", "tcref003", "tcref004", "tcref005", "tcref006", "tcref007",
          "tcref008", "tcref009", "tcref012", "tcref013", "tcref014", "tcref015", "tcref016",
          "tcref017", "tcref018", "tcref019", "tcref020", "tcref021", "tcref022"})
        REQUIRE(ddtable(name) != nullptr);
}

// A session with the customers A and B and the numbers 1 and 2, committed.
struct Session {
    int id = 0;
    Table customers, numbers;
    void start() {
        init_and_logon("c_reference_test");
        load_all();
        id = zdb_start_session("s");
        customers.open("tcref001", id);
        numbers.open("tcref006", id);
        for (const char *code : {"A", "B"}) {
            customers.set("code", code);
            customers.set("name", code);
            customers.set("Refcntu", 0);
            customers.set("Refcntd", 0);
            REQUIRE(customers.exec(kInsert) == 0);
        }
        for (int n : {1, 2}) {
            numbers.set("num", n);
            REQUIRE(numbers.exec(kInsert) == 0);
        }
        commit();
    }
    // Commits the session's work; ends the program when that fails.
    void commit() const { REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == 0); }
    // Inserts child rows (key, customer) into an opened child table.
    void add(Table &t, const char *key_column,
             const std::vector<std::pair<int, const char *>> &rows, int command = kInsert) {
        for (const auto &[key, cust] : rows) {
            t.set(key_column, key);
            t.set("cust", cust);
            REQUIRE(t.exec(command) == 0);
        }
    }
};

template <typename Body>
ChildResult References::in_session(Body body) {
    return program([&] {
        Session s;
        s.start();
        body(s);
        std::_Exit(0);
    });
}

}  // namespace

// An insert whose parent is missing is refused with 606 and names the reference and the key; the
// parents' counters follow inserts, deletes and changes of the referencing key.
TEST_P(References, ParentsAreCheckedAndCounted) {
    const ChildResult r = in_session([](Session &s) {
        Table orders;
        orders.open("tcref002", s.id);
        orders.set("order", 9);
        orders.set("cust", "X");
        REQUIRE(orders.exec(kInsert) == -1);
        REQUIRE(zdb_errno == E_ZDB_REF_MISSING);
        print_message("missing");
        // A batched insert is checked when the session is flushed.
        s.add(orders, "order", {{1, "A"}, {2, "A"}, {3, "B"}, {4, "B"}}, kBatchedInsert);
        s.commit();
        REQUIRE(orders.lock("order", 4) == 0);
        REQUIRE(orders.exec(kDelete) == 0);
        REQUIRE(orders.lock("order", 2) == 0);
        orders.set("cust", "B");
        REQUIRE(orders.exec(kUpdate) == 0);
        s.commit();
    });
    expect_ok(r);
    EXPECT_NE(
        r.out.find("missing: Reference does not exist: tcref002.cust->tcref001.code ['X     ' ]"),
        std::string::npos)
        << r.out;
    EXPECT_EQ(query(child_server(), "SELECT \"order\", trim(cust) FROM tcref002_001 ORDER BY 1"),
              "1|A;2|B;3|B");
    EXPECT_EQ(customers(), "A|1|1;B|2|2");
}

// A batched child whose parent was batched before it in the same session finds the parent,
// whichever table the batch carries first, and counts on it.
TEST_P(References, ABatchedChildFindsItsParentBatchedBeforeIt) {
    const ChildResult r = in_session([](Session &s) {
        Table orders;
        orders.open("tcref002", s.id);
        s.commit();
        s.customers.set("code", "C");
        s.customers.set("name", "C");
        REQUIRE(s.customers.exec(kBatchedInsert) == 0);
        s.add(orders, "order", {{1, "C"}}, kBatchedInsert);
        s.commit();
    });
    expect_ok(r);
    EXPECT_EQ(query(child_server(), "SELECT \"order\", trim(cust) FROM tcref002_001"), "1|C");
    EXPECT_EQ(customers(), "A|0|0;B|0|0;C|1|1");
}

// An update the caller lets pass on a duplicate key changes no counter: the key change into a
// key that exists passes, and the row and its parents' counters stay as they were.
TEST_P(References, AnUpdatePassedOnADuplicateKeyMovesNoCounter) {
    const ChildResult r = in_session([](Session &s) {
        Table orders;
        orders.open("tcref002", s.id);
        s.add(orders, "order", {{1, "A"}, {2, "B"}});
        s.commit();
        REQUIRE(orders.lock("order", 1) == 0);
        orders.set("order", 2);
        orders.set("cust", "B");
        REQUIRE(orders.exec(kUpdate, ROW_IGNORE_DUPLICATE) == 0);
        s.commit();
    });
    expect_ok(r);
    EXPECT_EQ(query(child_server(), "SELECT \"order\", trim(cust) FROM tcref002_001 ORDER BY 1"),
              "1|A;2|B");
    EXPECT_EQ(customers(), "A|1|1;B|1|1");
}

// A delayed delete the caller lets pass on a row changed since it was read changes no counter:
// the row stays, and so do its parents' counters.
TEST_P(References, ADeletePassedOnAChangedRowMovesNoCounter) {
    constexpr int kEqDelayed = 37, kDeleteDelayed = 41;
    const ChildResult r = in_session([this](Session &s) {
        Table orders;
        orders.open("tcref002", s.id);
        s.add(orders, "order", {{1, "A"}});
        s.commit();
        orders.set("order", 1);
        REQUIRE(orders.exec(kEqDelayed) == 0);
        // Someone else changes the row after it was read.
        REQUIRE(query(child_server(), "UPDATE tcref002_001 SET cust = 'B'") == "");
        REQUIRE(orders.exec(kDeleteDelayed, ROW_IGNORE_CHANGED) == 0);
        s.commit();
    });
    expect_ok(r);
    EXPECT_EQ(query(child_server(), "SELECT \"order\", trim(cust) FROM tcref002_001"), "1|B");
    EXPECT_EQ(customers(), "A|1|1;B|0|0");
}

// Inserts that a check mode or an inactive reference leaves unchecked are neither checked nor
// counted; a filled key of check mode 2 is, and a write that asks for inactive references too
// checks them.
TEST_P(References, CheckModesAndInactiveReferences) {
    const ChildResult r = in_session([](Session &s) {
        Table modes, inactive;
        modes.open("tcref007", s.id);
        inactive.open("tcref008", s.id);
        struct Case {
            int id;
            const char *filled, *never;
            int result;
        } cases[] = {{1, "", "ZZ", 0}, {2, "A", "ZZ", 0}, {3, "ZZ", "A", -1}};
        for (const Case &c : cases) {
            modes.set("id", c.id);
            modes.set("filled", c.filled);
            modes.set("never", c.never);
            REQUIRE(modes.exec(kInsert) == c.result);
            if (c.result != 0) REQUIRE(zdb_errno == E_ZDB_REF_MISSING);
        }
        s.add(inactive, "id", {{1, "ZZ"}});
        inactive.set("id", 2);
        REQUIRE(inactive.exec(kInsert, ROW_INACTIVE_REFS) == -1);
        REQUIRE(zdb_errno == E_ZDB_REF_MISSING);
        s.commit();
    });
    expect_ok(r);
    EXPECT_EQ(
        query(child_server(), "SELECT id, trim(filled), trim(never) FROM tcref007_001 ORDER BY 1"),
        "1||ZZ;2|A|ZZ");
    EXPECT_EQ(query(child_server(), "SELECT id FROM tcref008_001"), "1");
    EXPECT_EQ(customers(), "A|1|1;B|0|0");
}

// A child row under a rule-4 reference refuses the delete and the key change of its parent with
// 605; other changes of the parent go through.
TEST_P(References, RuleFourChildrenRefuseTheirParentsDeleteAndKeyChange) {
    const ChildResult r = in_session([](Session &s) {
        Table items;
        items.open("tcref004", s.id);
        s.add(items, "item", {{1, "A"}});
        s.commit();
        Table &c = s.customers;
        REQUIRE(c.lock("code", "A") == 0);
        REQUIRE(c.exec(kDelete) == -1);
        REQUIRE(zdb_errno == E_ZDB_REF_STILL_USED);
        print_message("delete");
        reset_zdb_msg();
        REQUIRE(c.lock("code", "A") == 0);
        c.set("code", "C");
        REQUIRE(c.exec(kUpdate) == -1);
        REQUIRE(zdb_errno == E_ZDB_REF_STILL_USED);
        REQUIRE(c.lock("code", "A") == 0);
        c.set("name", "renamed");
        REQUIRE(c.exec(kUpdate) == 0);
        REQUIRE(c.lock("code", "B") == 0);
        REQUIRE(c.exec(kDelete) == 0);
        s.commit();
    });
    expect_ok(r);
    EXPECT_NE(r.out.find("delete: There are still references for this table "
                         "(tcref004.cust->tcref001.code ; 'A     ' )"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(query(1, "SELECT trim(code), trim(name) FROM tcref001_001"), "A|renamed");
    EXPECT_EQ(query(child_server(), "SELECT item, trim(cust) FROM tcref004_001"), "1|A");
}

// Deleting a parent deletes its cascade children (each one) and nulls the referencing columns of
// its nullify children: blanks for text, zeros for numbers. A key change gives cascade children
// the new key.
TEST_P(References, CascadesAndNullifiesFollowTheParent) {
    const ChildResult r = in_session([](Session &s) {
        Table notes, lines;
        notes.open("tcref003", s.id);
        lines.open("tcref005", s.id);
        s.add(notes, "note", {{1, "A"}, {2, "A"}, {3, "A"}, {4, "B"}});
        lines.set("num", 1);
        s.add(lines, "line", {{1, "A"}});
        lines.set("num", 2);
        s.add(lines, "line", {{2, "B"}});
        s.commit();
        REQUIRE(s.customers.lock("code", "A") == 0);
        REQUIRE(s.customers.exec(kDelete) == 0);
        REQUIRE(s.numbers.lock("num", 2) == 0);
        REQUIRE(s.numbers.exec(kDelete) == 0);
        REQUIRE(s.customers.lock("code", "B") == 0);
        s.customers.set("code", "C");
        REQUIRE(s.customers.exec(kUpdate) == 0);
        s.commit();
    });
    expect_ok(r);
    // On one driver the driver did the cascades; split, the client found the children by SQL.
    EXPECT_EQ(sql_messages() > 0, GetParam());
    EXPECT_EQ(query(1, "SELECT trim(code) FROM tcref001_001"), "C");
    EXPECT_EQ(query(child_server(), "SELECT note, trim(cust) FROM tcref003_001 ORDER BY 1"), "4|C");
    // Line 1 lost its customer with A, line 2 its number with 2 and its customer with B's key.
    EXPECT_EQ(query(child_server(),
                    "SELECT line, '[' || trim(cust) || ']', num FROM tcref005_001 ORDER BY 1"),
              "1|[]|1;2|[]|0");
}

// A key change nullifies the children of a reference that is never checked. They were never
// counted, so the parent's counters stay as they were.
TEST_P(References, NullifiedChildrenThatWereNeverCountedLeaveTheCountersAlone) {
    const ChildResult r = in_session([](Session &s) {
        Table uncounted;
        uncounted.open("tcref012", s.id);
        s.add(uncounted, "id", {{1, "B"}, {2, "B"}});
        s.commit();
        REQUIRE(s.customers.lock("code", "B") == 0);
        s.customers.set("code", "C");
        REQUIRE(s.customers.exec(kUpdate) == 0);
        s.commit();
    });
    expect_ok(r);
    EXPECT_EQ(customers(), "A|0|0;C|0|0");
    EXPECT_EQ(
        query(child_server(), "SELECT id, '[' || trim(cust) || ']' FROM tcref012_001 ORDER BY 1"),
        "1|[];2|[]");
}

// A key change nullifies the children that counted on the parent's delete counter: the counter
// comes down by as many children.
TEST_P(References, NullifiedCountedChildrenLowerTheDeleteCounter) {
    const ChildResult r = in_session([](Session &s) {
        Table counted;
        counted.open("tcref013", s.id);
        s.add(counted, "id", {{1, "B"}, {2, "B"}, {3, "A"}});
        s.commit();
        REQUIRE(s.customers.lock("code", "B") == 0);
        s.customers.set("code", "C");
        REQUIRE(s.customers.exec(kUpdate) == 0);
        s.commit();
    });
    expect_ok(r);
    EXPECT_EQ(customers(), "A|0|1;C|0|0");
    EXPECT_EQ(
        query(child_server(), "SELECT id, '[' || trim(cust) || ']' FROM tcref013_001 ORDER BY 1"),
        "1|[];2|[];3|[A]");
}

// A cascade that fails in the middle (a rule-4 grandchild) fails the parent's delete with 605
// and leaves the session's transaction to the caller: after an abort every table is as before.
TEST_P(References, AFailedCascadeIsUndoneByTheAbort) {
    const ChildResult r = in_session([](Session &s) {
        Table notes, guards;
        notes.open("tcref003", s.id);
        guards.open("tcref009", s.id);
        s.add(notes, "note", {{1, "A"}, {2, "A"}});
        guards.set("id", 1);
        guards.set("note", 2);
        REQUIRE(guards.exec(kInsert) == 0);
        s.commit();
        REQUIRE(s.customers.lock("code", "A") == 0);
        REQUIRE(s.customers.exec(kDelete) == -1);
        REQUIRE(zdb_errno == E_ZDB_REF_STILL_USED);
        REQUIRE(zdb_exec_db(C_DB_ABORT, s.id) == 0);
        // Read back by key: the parent and both children are there.
        REQUIRE(s.customers.lock("code", "A") == 0);
        for (int note : {1, 2}) REQUIRE(notes.lock("note", note) == 0);
        s.commit();
    });
    expect_ok(r);
    EXPECT_EQ(query(child_server(), "SELECT note, trim(cust) FROM tcref003_001 ORDER BY 1"),
              "1|A;2|A");
    EXPECT_EQ(customers(), "A|0|0;B|0|0");
}

// On one driver a delete whose cascade fails is undone whole by the driver: a commit after the
// failure keeps the parent and every child (on the client's path the work done before the failure
// is the transaction's, for the caller's abort).
TEST_P(References, TheDriverUndoesAFailedCascadeWhole) {
    if (GetParam()) GTEST_SKIP() << "the client does this work when the children are elsewhere";
    const ChildResult r = in_session([](Session &s) {
        Table notes, guards, lines;
        notes.open("tcref003", s.id);
        guards.open("tcref009", s.id);
        lines.open("tcref005", s.id);
        s.add(notes, "note", {{1, "A"}, {2, "A"}});
        lines.set("num", 1);
        s.add(lines, "line", {{1, "A"}});
        guards.set("id", 1);
        guards.set("note", 2);
        REQUIRE(guards.exec(kInsert) == 0);
        s.commit();
        REQUIRE(s.customers.lock("code", "A") == 0);
        REQUIRE(s.customers.exec(kDelete) == -1);
        REQUIRE(zdb_errno == E_ZDB_REF_STILL_USED);
        print_message("guarded");
        s.commit();
    });
    expect_ok(r);
    EXPECT_NE(r.out.find("guarded: There are still references for this table "
                         "(tcref009.note->tcref003.note ; 2 )"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(query(1, "SELECT trim(code) FROM tcref001_001 ORDER BY 1"), "A;B");
    EXPECT_EQ(query(1, "SELECT note, trim(cust) FROM tcref003_001 ORDER BY 1"), "1|A;2|A");
    EXPECT_EQ(query(1, "SELECT line, trim(cust) FROM tcref005_001"), "1|A");
}

// A program that deletes a parent without ever writing its children: on one driver the driver
// asks the client for the dictionaries its cascades reach (and gets them), on either path the
// children follow.
TEST_P(References, TheDriverAsksForTheDictionariesItsWorkReaches) {
    expect_ok(in_session([](Session &s) {
        Table notes, lines;
        notes.open("tcref003", s.id);
        lines.open("tcref005", s.id);
        s.add(notes, "note", {{1, "A"}, {2, "B"}});
        lines.set("num", 1);
        s.add(lines, "line", {{1, "A"}});
        s.commit();
    }));
    forget_requests();
    const ChildResult r = program([] {
        init_and_logon("c_reference_test");
        load_all();
        const int id = zdb_start_session("s");
        Table customers;
        customers.open("tcref001", id, false);
        REQUIRE(customers.lock("code", "A") == 0);
        REQUIRE(customers.exec(kDelete) == 0);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == 0);
        std::_Exit(0);
    });
    expect_ok(r);
    const std::vector<std::string> sent = requests(1, "DD_INFO_TABLE");
    const auto sent_for = [&sent](const std::string &table) {
        for (const std::string &line : sent)
            if (line.find(table) != std::string::npos) return true;
        return false;
    };
    EXPECT_EQ(sent_for("tcref003"), !GetParam()) << testing::PrintToString(sent);
    EXPECT_EQ(sent_for("tcref005"), !GetParam()) << testing::PrintToString(sent);
    EXPECT_EQ(query(1, "SELECT trim(code) FROM tcref001_001"), "B");
    EXPECT_EQ(query(child_server(), "SELECT note, trim(cust) FROM tcref003_001"), "2|B");
    EXPECT_EQ(query(child_server(), "SELECT line, '[' || trim(cust) || ']' FROM tcref005_001"),
              "1|[]");
}

// drop_table of a table whose rows count on their parents brings the counters down: with its
// parents on another driver it deletes the rows one by one and commits after the 51st and the
// 102nd delete and once more at the end, then drops the table; with everything on one driver the
// driver drops it with that work in one update entry, and the argument comes back with 0x380000.
TEST_P(References, DropTableDeletesRowByRowAndCommitsAlongTheWay) {
    const ChildResult r = in_session([](Session &s) {
        Table orders;
        orders.open("tcref002", s.id);
        for (int k = 1; k <= 120; ++k)
            s.add(orders, "order", {{k, k % 2 ? "A" : "B"}}, kBatchedInsert);
        s.commit();
        std::printf("before drop\n");
        std::fflush(stdout);
        int32_t argument = 0;
        REQUIRE(zdb_exec_table(orders.cursor, C_TBL_DROP_TABLE, &argument, 1) == 0);
        std::printf("argument %#x\n", static_cast<unsigned>(argument));
        std::fflush(stdout);
        s.commit();
    });
    expect_ok(r);
    EXPECT_EQ(customers(), "A|0|0;B|0|0");
    if (GetParam()) {
        EXPECT_EQ(commands_after_inserts(child_server()), "commit commit commit drop commit");
        EXPECT_NE(r.out.find("argument 0\n"), std::string::npos) << r.out;
    } else {
        // The drop travels as the last update; the session's commit follows it.
        EXPECT_EQ(commands_after(child_server(), "EXE_UPDATE", true), "commit");
        EXPECT_NE(r.out.find("argument 0x380000\n"), std::string::npos) << r.out;
    }
    EXPECT_EQ(
        query(child_server(), "SELECT count(*) FROM sqlite_master WHERE name = 'tcref002_001'"),
        "0");
}

// Our driver makes an index over the referencing column of each reference with the child's table
// (two for two references, the leaves of a combined one), so that the rows of a parent's children
// are found through it: SQLite's plan for the children of a customer searches that index.
TEST_P(References, ChildrenAreFoundThroughAnIndexOfTheirReferencingColumn) {
    const ChildResult r = in_session([](Session &s) {
        Table notes, shared, pairs;
        notes.open("tcref003", s.id);
        shared.open("tcref014", s.id);
        pairs.open("tcref020", s.id);
        s.commit();
    });
    expect_ok(r);
    const int server = child_server();
    const auto columns = [&](const char *index) {
        return query(server, std::string("SELECT name FROM pragma_index_info('") + index +
                                 "') ORDER BY seqno");
    };
    EXPECT_EQ(columns("tcref003_001_r1"), "cust");
    EXPECT_EQ(columns("tcref014_001_r1"), "cust");
    EXPECT_EQ(columns("tcref014_001_r2"), "owner");
    EXPECT_EQ(columns("tcref020_001_r1"), "py;pc");
    const std::string plan = query(
        server, "EXPLAIN QUERY PLAN SELECT note FROM tcref003_001 WHERE cust COLLATE TSS = 'A'");
    EXPECT_NE(plan.find("USING INDEX tcref003_001_r1"), std::string::npos) << plan;
    // The customers, who reference nothing, have their key's index alone.
    EXPECT_EQ(query(1, "SELECT name FROM pragma_index_list('tcref001_001') ORDER BY name"),
              "tcref001_001_k1");
}

// clear_table with references deletes every row and sends no table command. On the row-by-row
// path (parents on another driver) it commits every 51 deletes when its argument has the commit
// switch, and at the end only for the argument 1; on one driver the driver clears the table with
// that work in one update entry and nothing commits before the session does.
TEST_P(References, ClearTableCommitsAsItsArgumentSays) {
    struct Case {
        int32_t argument;
        const char *commands;
    } cases[] = {{0, ""}, {1, "commit commit"}, {3, "commit"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argument);
        forget_requests();
        // Each case starts from empty databases.
        for (int server : {1, 2})
            for (const char *suffix : {"", "-wal", "-shm"})
                std::filesystem::remove(
                    khu.at("db/informix" + std::to_string(server) + ".sqlite" + suffix));
        const ChildResult r = in_session([&](Session &s) {
            Table orders;
            orders.open("tcref002", s.id);
            for (int k = 1; k <= 60; ++k) s.add(orders, "order", {{k, "A"}}, kBatchedInsert);
            s.commit();
            c_company_cursor *cc = nullptr;
            REQUIRE(get_company_cursor(1, orders.cursor, &cc) == 0);
            int32_t argument = c.argument;
            REQUIRE(clear_table_references(cc, C_TBL_CLEAR_TABLE, &argument) == 1);
            REQUIRE(argument == (GetParam() ? c.argument : c.argument | 0x380000));
            s.commit();
        });
        expect_ok(r);
        // The session's own commit at the end is the last one.
        std::string expected = GetParam() ? c.commands : "";
        expected += expected.empty() ? "commit" : " commit";
        EXPECT_EQ(GetParam() ? commands_after_inserts(child_server())
                             : commands_after(child_server(), "EXE_UPDATE", true),
                  expected);
        EXPECT_EQ(query(child_server(), "SELECT count(*) FROM tcref002_001"), "0");
        EXPECT_EQ(customers(), "A|0|0;B|0|0");
    }
}

// drop_table of an empty table whose rows would take part in references drops it and leaves the
// session's other buffered writes to its commit.
TEST_P(References, DroppingAnEmptyTableKeepsTheSessionsOtherWrites) {
    const ChildResult r = in_session([](Session &s) {
        Table orders, notes;
        orders.open("tcref002", s.id);
        notes.open("tcref003", s.id);
        s.commit();
        s.add(notes, "note", {{1, "A"}}, kBatchedInsert);
        int32_t argument = 0;
        REQUIRE(zdb_exec_table(orders.cursor, C_TBL_DROP_TABLE, &argument, 1) == 0);
        REQUIRE(zdb_errno == 0);
        s.commit();
    });
    expect_ok(r);
    EXPECT_EQ(query(child_server(), "SELECT note, trim(cust) FROM tcref003_001"), "1|A");
    EXPECT_EQ(
        query(child_server(), "SELECT count(*) FROM sqlite_master WHERE name = 'tcref002_001'"),
        "0");
}

// A parent table without key 1 cannot be checked: the write fails with 215, not with success.
TEST_P(References, AParentWithoutKeyOneFailsTheWrite) {
    const ChildResult r = in_session([](Session &s) {
        Table orphans;
        orphans.open("tcref011", s.id);
        s.commit();
        orphans.set("id", 1);
        orphans.set("code", "A");
        REQUIRE(orphans.exec(kInsert) == -1);
        REQUIRE(zdb_errno == E_ZDB_ILLEGAL_STATE);
    });
    expect_ok(r);
    EXPECT_EQ(query(child_server(), "SELECT count(*) FROM tcref011_001"), "0");
}

// A referencing column of another size than its parent's key cannot be looked up: the write is
// refused with 215 and a message naming both columns, and no counter moves, on either path.
TEST_P(References, AReferencingColumnOfAnotherSizeIsRefused) {
    const ChildResult r = in_session([](Session &s) {
        Table wide, narrow;
        wide.open("tcref023", s.id);
        narrow.open("tcref024", s.id);
        s.commit();
        // "ABCDEF" would be found if the wider value were cut to the key's size.
        for (const char *value : {"ABCDEFXYZ", "A"}) {
            wide.set("id", 1);
            wide.set("cust", value);
            REQUIRE(wide.exec(kInsert) == -1);
            std::printf("%d ", zdb_errno);
            print_message("wide");
        }
        narrow.set("id", 1);
        narrow.set("cust", "A");
        REQUIRE(narrow.exec(kInsert) == -1);
        std::printf("%d ", zdb_errno);
        print_message("narrow");
        s.commit();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "215 wide: Columns of different sizes: tcref023.cust (10 bytes) -> tcref001.code "
              "(6 bytes)\n"
              "215 wide: Columns of different sizes: tcref023.cust (10 bytes) -> tcref001.code "
              "(6 bytes)\n"
              "215 narrow: Columns of different sizes: tcref024.cust (4 bytes) -> tcref001.code "
              "(6 bytes)\n");
    EXPECT_EQ(query(child_server(), "SELECT count(*) FROM tcref023_001"), "0");
    EXPECT_EQ(query(child_server(), "SELECT count(*) FROM tcref024_001"), "0");
    EXPECT_EQ(customers(), "A|0|0;B|0|0");
}

// Waits until the file exists (a step of another program); ends the program after a minute.
void wait_for_file(const std::string &path) {
    for (int i = 0; i < 6000 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    REQUIRE(std::filesystem::exists(path));
}
void make_file(const std::string &path) {
    std::ofstream(path) << "";
}

// The servers whose drivers committed the session named `name`, in the order of a request log
// that all drivers write ("<pid> <request> ..." lines): each driver process is known by the
// server it was started for and the session it attached.
std::string commits_of(const std::string &log, const std::string &name) {
    std::map<std::string, std::string> server_of;
    std::set<std::string> of_session;
    std::string out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::string pid = line.substr(0, line.find(' '));
        const std::string rest = line.substr(pid.size() + 1);
        if (rest.rfind("EXE_SYSTEM 0 code=6 ", 0) == 0) server_of[pid] = rest.substr(20);
        if (rest == "ATT_SESSION 0 id=1 " + name) of_session.insert(pid);
        if (rest == "EXE_DB_CNTR 0 s=1 word=1" && of_session.count(pid) != 0)
            out += (out.empty() ? "" : " ") + server_of[pid];
    }
    return out;
}

// Two programs at once: B inserts a child (tcref014: cascade on its customer, counted on its
// owner's update counter) and holds its customer's check until it commits; meanwhile A deletes
// that customer and commits. Whichever driver B reached first, the child either goes with its
// customer or A waits for it: no child is left without its customer, and the owner's counter
// equals its children.
TEST_P(References, AChildInsertedWhileItsParentIsDeletedIsNotLeftAlone) {
    const std::string tmp = khu.at("tmp");
    // One request log for both drivers: its lines are in the order the requests were answered.
    for (const char *server : {"informix1", "informix2"})
        khu.write(std::string("lib/defaults/") + server,
                  "driver_request_log: " + khu.at("log/shared") + "\n");
    expect_ok(program([] {
        init_and_logon("c_reference_test");
        load_all();
        const int id = zdb_start_session("s");
        Table customers, shared;
        customers.open("tcref001", id);
        shared.open("tcref014", id);
        for (const char *code : {"P1", "P2", "O"}) {
            customers.set("code", code);
            customers.set("name", code);
            customers.set("Refcntu", 0);
            customers.set("Refcntd", 0);
            REQUIRE(customers.exec(kInsert) == 0);
        }
        REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == 0);
        std::_Exit(0);
    }));
    // B opens the child's table first (its driver is attached first), or the customers'.
    for (const bool child_first : {true, false}) {
        SCOPED_TRACE(child_first ? "child first" : "customers first");
        const std::string parent = child_first ? "P1" : "P2";
        std::filesystem::remove(khu.at("log/shared"));
        const std::string wrote = tmp + "/b_wrote_" + parent,
                          waiting = tmp + "/a_waiting_" + parent;
        // Both programs are forked from this thread (see start_in_child).
        const StartedChild b = start_program([&] {
            init_and_logon("c_reference_test");
            load_all();
            const int id = zdb_start_session("b");
            Table customers, shared;
            if (!child_first) {
                customers.open("tcref001", id, false);
                REQUIRE(customers.lock("code", "O") == 0);
            }
            shared.open("tcref014", id, false);
            shared.set("id", child_first ? 1 : 2);
            shared.set("cust", parent.c_str());
            shared.set("owner", "O");
            REQUIRE(shared.exec(kInsert) == 0);
            make_file(wrote);
            wait_for_file(waiting);
            // A is on its way to the customer's delete meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == 0);
            std::_Exit(0);
        });
        const StartedChild a = start_program([&] {
            init_and_logon("c_reference_test");
            load_all();
            const int id = zdb_start_session("a");
            Table customers;
            customers.open("tcref001", id, false);
            wait_for_file(wrote);
            make_file(waiting);
            REQUIRE(customers.lock("code", parent.c_str()) == 0);
            REQUIRE(customers.exec(kDelete) == 0);
            REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == 0);
            std::_Exit(0);
        });
        expect_ok(finish_child(b));
        expect_ok(finish_child(a));
        // B's drivers committed the child's before the customer's (there B held only a check
        // and a counter change).
        EXPECT_EQ(commits_of(khu.read("log/shared"), "b"),
                  GetParam() ? "informix2 informix1" : "informix1");
        EXPECT_EQ(query(1, "SELECT count(*) FROM tcref001_001 WHERE trim(code) = '" + parent + "'"),
                  "0");
        EXPECT_EQ(query(child_server(),
                        "SELECT count(*) FROM tcref014_001 WHERE trim(cust) = '" + parent + "'"),
                  "0");
    }
    EXPECT_EQ(query(1, "SELECT Refcntu FROM tcref001_001 WHERE trim(code) = 'O'"),
              query(child_server(), "SELECT count(*) FROM tcref014_001 WHERE trim(owner) = 'O'"));
}

// A parent with many children reaches every one of them: its delete removes all its cascade
// children and nulls all its nullify children, while the statement that finds them is fetched.
TEST_P(References, EveryChildOfAParentIsReached) {
    const ChildResult r = in_session([](Session &s) {
        Table notes, lines;
        notes.open("tcref003", s.id);
        lines.open("tcref005", s.id);
        lines.set("num", 1);
        for (int k = 1; k <= 150; ++k) {
            s.add(notes, "note", {{k, "A"}}, kBatchedInsert);
            s.add(lines, "line", {{k, "A"}}, kBatchedInsert);
        }
        s.commit();
        REQUIRE(s.customers.lock("code", "A") == 0);
        REQUIRE(s.customers.exec(kDelete) == 0);
        s.commit();
    });
    expect_ok(r);
    EXPECT_EQ(query(child_server(), "SELECT count(*) FROM tcref003_001"), "0");
    EXPECT_EQ(
        query(child_server(), "SELECT count(*), count(DISTINCT trim(cust)) FROM tcref005_001"),
        "150|1");
    EXPECT_EQ(query(child_server(), "SELECT count(*) FROM tcref005_001 WHERE trim(cust) = ''"),
              "150");
}

// The deletes of a parent's cascade children reach the children's driver together: with the
// children's driver apart, the 40 children (each counted on its owner, a customer of the parent
// driver) go in one batch, beside the one that inserted them: not a request per child. (A child
// that is itself a parent checks its own children one by one.)
TEST_P(References, ACascadeSendsItsChildrensDeletesTogether) {
    const ChildResult r = in_session([](Session &s) {
        Table shared;
        shared.open("tcref014", s.id);
        shared.set("owner", "B");
        for (int k = 1; k <= 40; ++k) s.add(shared, "id", {{k, "A"}}, kBatchedInsert);
        s.commit();
        REQUIRE(s.customers.lock("code", "A") == 0);
        REQUIRE(s.customers.exec(kDelete) == 0);
        s.commit();
    });
    expect_ok(r);
    EXPECT_EQ(query(child_server(), "SELECT count(*) FROM tcref014_001"), "0");
    EXPECT_EQ(customers(), "B|0|0");
    if (GetParam()) {
        EXPECT_EQ(requests(2, "EXE_UPDATE").size(), 2u);
    }
}

// Reference cursors end with the session and the logoff that end their company cursors, also
// while counter changes on them are still buffered; a new session starts afresh.
TEST_P(References, ReferenceCursorsEndWithTheirSession) {
    const ChildResult r = in_session([](Session &s) {
        Table orders;
        orders.open("tcref002", s.id);
        s.commit();
        s.add(orders, "order", {{1, "A"}}, kBatchedInsert);
        REQUIRE(zdb_stop_session(s.id) == 0);
        const int again = zdb_start_session("t");
        Table more;
        more.open("tcref002", again, false);
        more.set("order", 2);
        more.set("cust", "B");
        REQUIRE(more.exec(kInsert) == 0);
        REQUIRE(zdb_exec_db(C_DB_COMMIT, again) == 0);
        REQUIRE(zdb_logoff() == 0);
    });
    expect_ok(r);
    // The first session's unsent insert ended with it; only the second session's order is stored
    // and counted.
    EXPECT_EQ(query(child_server(), "SELECT \"order\", trim(cust) FROM tcref002_001"), "2|B");
    EXPECT_EQ(customers(), "A|0|0;B|1|1");
}

// A parent's delete cascades to children that also count on it through a second reference:
// lowering the counter of the parent being deleted is no error, plain or batched, and the other
// parents' counters come down.
TEST_P(References, ACascadeToChildrenCountedOnTheDeletedParentPasses) {
    const ChildResult r = in_session([](Session &s) {
        s.customers.set("code", "C");
        s.customers.set("name", "C");
        REQUIRE(s.customers.exec(kInsert) == 0);
        Table shared;
        shared.open("tcref014", s.id);
        struct Row {
            int id;
            const char *cust, *owner;
        } rows[] = {{1, "A", "A"}, {2, "A", "C"}, {3, "B", "B"}, {4, "B", "A"}, {5, "B", "C"}};
        for (const Row &row : rows) {
            shared.set("id", row.id);
            shared.set("cust", row.cust);
            shared.set("owner", row.owner);
            REQUIRE(shared.exec(kInsert) == 0);
        }
        s.commit();
        REQUIRE(s.customers.lock("code", "A") == 0);
        REQUIRE(s.customers.exec(kDelete) == 0);
        s.commit();
        REQUIRE(s.customers.lock("code", "B") == 0);
        REQUIRE(s.customers.exec(kBatchedDelete) == 0);
        s.commit();
    });
    expect_ok(r);
    EXPECT_EQ(customers(), "C|0|0");
    EXPECT_EQ(query(child_server(), "SELECT count(*) FROM tcref014_001"), "0");
}

// The argument of a table clear is no row flag: its bit 0x10000 does not make the clear count
// the inactive references its rows never counted.
TEST_P(References, AClearsArgumentDoesNotWakeInactiveReferences) {
    const ChildResult r = in_session([](Session &s) {
        Table inactive;
        inactive.open("tcref008", s.id);
        s.add(inactive, "id", {{1, "A"}, {2, "B"}});
        s.commit();
        c_company_cursor *cc = nullptr;
        REQUIRE(get_company_cursor(1, inactive.cursor, &cc) == 0);
        int32_t argument = 0x10000;
        REQUIRE(clear_table_references(cc, C_TBL_CLEAR_TABLE, &argument) == 1);
        s.commit();
    });
    expect_ok(r);
    EXPECT_EQ(query(child_server(), "SELECT count(*) FROM tcref008_001"), "0");
    EXPECT_EQ(customers(), "A|0|0;B|0|0");
}

// A restricted reference to a parent that keeps no counters checks the parent and counts nothing.
TEST_P(References, AParentWithoutCountersIsCheckedButNotCounted) {
    const ChildResult r = in_session([](Session &s) {
        Table uncountable;
        uncountable.open("tcref015", s.id);
        for (const auto &[id, num, command] : {std::tuple{1, 1, kInsert}, {2, 2, kBatchedInsert}}) {
            uncountable.set("id", id);
            uncountable.set("num", num);
            REQUIRE(uncountable.exec(command) == 0);
        }
        s.commit();
        uncountable.set("id", 3);
        uncountable.set("num", 9);
        REQUIRE(uncountable.exec(kInsert) == -1);
        REQUIRE(zdb_errno == E_ZDB_REF_MISSING);
        REQUIRE(uncountable.lock("id", 2) == 0);
        REQUIRE(uncountable.exec(kDelete) == 0);
        s.commit();
    });
    expect_ok(r);
    EXPECT_EQ(query(child_server(), "SELECT id, num FROM tcref015_001"), "1|1");
}

// Writes whose own failure the row flags forgive (a duplicate insert, the delete of a row that is
// gone) do no counter work.
TEST_P(References, ForgivenWritesDoNoCounterWork) {
    const ChildResult r = in_session([](Session &s) {
        Table first, second;
        first.open("tcref002", s.id);
        second.open("tcref002", s.id, false);
        s.add(first, "order", {{1, "A"}, {2, "A"}});
        s.commit();
        first.set("order", 1);
        first.set("cust", "B");
        REQUIRE(first.exec(kInsert, ROW_IGNORE_DUPLICATE) == 0);
        REQUIRE(first.lock("order", 2) == 0);
        REQUIRE(second.lock("order", 2) == 0);
        REQUIRE(first.exec(kDelete) == 0);
        REQUIRE(second.exec(kDelete, ROW_IGNORE_NO_ROW) == 0);
        s.commit();
    });
    expect_ok(r);
    EXPECT_EQ(query(child_server(), "SELECT \"order\", trim(cust) FROM tcref002_001"), "1|A");
    EXPECT_EQ(customers(), "A|1|1;B|0|0");
}

// A delete that cascades to a child counting on another parent's update counter lowers that
// counter, also when the other parent is on a driver of its own while the cascade stays on one.
TEST_P(References, ACascadedDeleteLowersTheUpdateCounterOfAParentElsewhere) {
    const ChildResult r = in_session([](Session &s) {
        Table heads, owners, owned;
        heads.open("tcref018", s.id);
        owners.open("tcref017", s.id);
        owned.open("tcref016", s.id);
        heads.set("code", "H");
        REQUIRE(heads.exec(kInsert) == 0);
        owners.set("code", "O");
        owners.set("Refcntu", 0);
        owners.set("Refcntd", 0);
        REQUIRE(owners.exec(kInsert) == 0);
        for (int id : {1, 2}) {
            owned.set("id", id);
            owned.set("head", "H");
            owned.set("owner", "O");
            REQUIRE(owned.exec(kInsert) == 0);
        }
        s.commit();
        REQUIRE(heads.lock("code", "H") == 0);
        REQUIRE(heads.exec(kDelete) == 0);
        s.commit();
    });
    expect_ok(r);
    EXPECT_EQ(query(1, "SELECT count(*) FROM tcref016_001"), "0");
    EXPECT_EQ(query(child_server(), "SELECT trim(code), Refcntu, Refcntd FROM tcref017_001"),
              "O|0|0");
}

// Clearing a table whose rows have children applies the children's delete rules to every row: a
// rule-4 child refuses the clear with 605 and its message, cascade children go and nullify
// children lose their key with the dropped parents; a restricted child never counted does not
// hold the drop back.
TEST_P(References, ClearingATableAppliesItsChildrensRules) {
    const ChildResult r = in_session([](Session &s) {
        Table notes, lines, uncounted, guards;
        notes.open("tcref003", s.id);
        lines.open("tcref005", s.id);
        uncounted.open("tcref012", s.id);
        guards.open("tcref009", s.id);
        s.add(notes, "note", {{1, "A"}, {2, "B"}});
        lines.set("num", 1);
        s.add(lines, "line", {{1, "A"}, {2, "B"}});
        s.add(uncounted, "id", {{1, "A"}});
        guards.set("id", 1);
        guards.set("note", 2);
        REQUIRE(guards.exec(kInsert) == 0);
        s.commit();
        int32_t argument = 0;
        REQUIRE(zdb_exec_table(notes.cursor, C_TBL_CLEAR_TABLE, &argument, 1) == -1);
        REQUIRE(zdb_errno == E_ZDB_REF_STILL_USED);
        print_message("guarded");
        REQUIRE(zdb_exec_db(C_DB_ABORT, s.id) == 0);
        REQUIRE(guards.lock("id", 1) == 0);
        REQUIRE(guards.exec(kDelete) == 0);
        s.add(notes, "note", {{3, "A"}});
        s.commit();
        argument = 0;
        REQUIRE(zdb_exec_table(s.customers.cursor, C_TBL_DROP_TABLE, &argument, 1) == 0);
        s.commit();
    });
    expect_ok(r);
    EXPECT_NE(r.out.find("guarded: There are still references for this table "
                         "(tcref009.note->tcref003.note ; 2 )"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(query(child_server(), "SELECT count(*) FROM tcref003_001"), "0");
    EXPECT_EQ(query(child_server(),
                    "SELECT line, '[' || trim(cust) || ']', num FROM tcref005_001 ORDER BY 1"),
              "1|[]|1;2|[]|1");
    EXPECT_EQ(query(child_server(), "SELECT id, trim(cust) FROM tcref012_001"), "1|A");
    EXPECT_EQ(query(1, "SELECT count(*) FROM sqlite_master WHERE name = 'tcref001_001'"), "0");
}

// The notes of companies 1 and 2 are one table, their guards are not: a rule-4 guard kept under
// company 2 refuses the delete of a customer whose cascade reaches the note it guards.
TEST_P(References, AGrandchildUnderAnotherCompanyGuardsTheCascade) {
    khu.write(std::string("lib/compnr") + release_string(), "tcref003:001:1,2\n");
    const ChildResult r = in_session([](Session &s) {
        Table notes, guards;
        notes.open("tcref003", s.id);
        guards.open("tcref009", s.id);
        int32_t argument = 0;
        REQUIRE(zdb_exec_table(guards.cursor, C_TBL_CREATE_TABLE, &argument, 2) == 0);
        s.add(notes, "note", {{1, "A"}});
        guards.set("id", 1);
        guards.set("note", 1);
        REQUIRE(zdb_exec_row(guards.cursor, kInsert, 0, 2) == 0);
        s.commit();
        REQUIRE(s.customers.lock("code", "A") == 0);
        REQUIRE(s.customers.exec(kDelete) == -1);
        REQUIRE(zdb_errno == E_ZDB_REF_STILL_USED);
        REQUIRE(zdb_exec_db(C_DB_ABORT, s.id) == 0);
    });
    expect_ok(r);
    EXPECT_EQ(query(1, "SELECT trim(code) FROM tcref001_001 ORDER BY 1"), "A;B");
    EXPECT_EQ(query(child_server(), "SELECT note, trim(cust) FROM tcref003_001"), "1|A");
}

// A company-dependent reference reads and counts its parent at the writer's physical company: a
// row written under company 2, kept in company 1's table, counts on company 1's customer.
TEST_P(References, ACompanyDependentReferenceCountsAtThePhysicalCompany) {
    khu.write(std::string("lib/compnr") + release_string(), "tcref022:001:1,2\n");
    const ChildResult r = in_session([](Session &s) {
        Table dependent;
        dependent.open("tcref022", s.id);
        s.commit();
        for (const auto &[id, cust] : {std::pair{1, "A"}, {2, "B"}}) {
            dependent.set("id", id);
            dependent.set("cust", cust);
            REQUIRE(zdb_exec_row(dependent.cursor, kInsert, 0, 2) == 0);
        }
        dependent.set("id", 3);
        dependent.set("cust", "Z");
        REQUIRE(zdb_exec_row(dependent.cursor, kInsert, 0, 2) == -1);
        REQUIRE(zdb_errno == E_ZDB_REF_MISSING);
        s.commit();
        dependent.set("id", 2);
        REQUIRE(zdb_exec_row(dependent.cursor, kEqLocked, 0, 2) == 0);
        REQUIRE(zdb_exec_row(dependent.cursor, kDelete, 0, 2) == 0);
        s.commit();
    });
    expect_ok(r);
    EXPECT_EQ(query(child_server(), "SELECT id, trim(cust) FROM tcref022_001"), "1|A");
    EXPECT_EQ(customers(), "A|1|1;B|0|0");
}

// An inactive cascade deletes the children only of a delete that asks for inactive references.
TEST_P(References, AnInactiveCascadeFollowsOnlyDeletesThatAskForIt) {
    const ChildResult r = in_session([](Session &s) {
        Table sleepy;
        sleepy.open("tcref021", s.id);
        s.add(sleepy, "id", {{1, "A"}, {2, "B"}});
        s.commit();
        REQUIRE(s.customers.lock("code", "A") == 0);
        REQUIRE(s.customers.exec(kDelete) == 0);
        REQUIRE(s.customers.lock("code", "B") == 0);
        REQUIRE(s.customers.exec(kDelete, ROW_INACTIVE_REFS) == 0);
        s.commit();
    });
    expect_ok(r);
    EXPECT_EQ(query(child_server(), "SELECT id, trim(cust) FROM tcref021_001"), "1|A");
}

// A reference through a combined column follows its parent part by part: a key change gives the
// children both new parts, the parent's delete nulls both (a zero and blanks).
TEST_P(References, CombinedReferencesFollowTheirParentPartByPart) {
    const ChildResult r = in_session([](Session &s) {
        Table pairs, children;
        pairs.open("tcref019", s.id);
        children.open("tcref020", s.id);
        for (int year : {2024, 2025}) {
            pairs.set("yr", year);
            pairs.set("cd", "X");
            REQUIRE(pairs.exec(kInsert) == 0);
        }
        for (const auto &[id, year] : {std::pair{1, 2024}, {2, 2024}, {3, 2025}}) {
            children.set("id", id);
            children.set("py", year);
            children.set("pc", "X");
            REQUIRE(children.exec(kInsert) == 0);
        }
        s.commit();
        pairs.set("yr", 2024);
        pairs.set("cd", "X");
        REQUIRE(pairs.exec(kEqLocked) == 0);
        pairs.set("yr", 2026);
        pairs.set("cd", "Y");
        REQUIRE(pairs.exec(kUpdate) == 0);
        s.commit();
        REQUIRE(pairs.exec(kEqLocked) == 0);
        REQUIRE(pairs.exec(kDelete) == 0);
        s.commit();
    });
    expect_ok(r);
    EXPECT_EQ(query(1, "SELECT yr, trim(cd) FROM tcref019_001"), "2025|X");
    EXPECT_EQ(
        query(child_server(), "SELECT id, py, '[' || trim(pc) || ']' FROM tcref020_001 ORDER BY 1"),
        "1|0|[];2|0|[];3|2025|[X]");
}

INSTANTIATE_TEST_SUITE_P(Drivers, References, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("ChildrenElsewhere")
                                               : std::string("OneDriver");
                         });
