// Used-table answers against our drivers: tables of one parent, its children and grandchildren
// placed on one or two drivers by the table definitions, their references taken from the
// dictionary, and the answers (computed and cached per table attachment) of a program that opens
// the parent. Each program runs in a child process of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dbclient/c_cursor.h"
#include "dbclient/c_used_tables.h"
#include "support/driver_installation.h"
#include "support/log_capture.h"
#include "zdb_api.h"
#include "zdb_dd.h"

using namespace zdbtest;

namespace {

// The reference lists of a company record from the dictionary: the table's own references, and
// for each referrer the referring table's reference; every other table opened under the
// record's logical company.
std::map<std::pair<const dd_table *, int>, std::vector<c_used_reference>> g_parents, g_children;

int does_work(c_company_cursor *) {
    return 1;
}
int parents(c_company_cursor *cc, const c_used_reference **entries, int *count) {
    const dd_table *t = cc->attachment->key->table;
    const int company = cc->record->logical_company;
    auto &list = g_parents[{t, company}];
    if (list.empty())
        for (int i = 0; i < t->reference_count; ++i)
            list.push_back({&t->references[i], static_cast<int16_t>(company)});
    *entries = list.data();
    *count = static_cast<int>(list.size());
    return 0;
}
int children(c_company_cursor *cc, const c_used_reference **entries, int *count) {
    const dd_table *t = cc->attachment->key->table;
    const int company = cc->record->logical_company;
    auto &list = g_children[{t, company}];
    if (list.empty())
        for (int i = 0; i < t->referrer_count; ++i) {
            const char *name = t->referrers[i].referrer_name;
            const dd_table *child = ddtable(std::string(name, DD_TABLE_NAME_LEN).c_str());
            if (child == nullptr) return -1;
            for (int k = 0; k < child->reference_count; ++k)
                if (std::strcmp(child->references[k].from_name, name) == 0)
                    list.push_back({&child->references[k], static_cast<int16_t>(company)});
        }
    *entries = list.data();
    *count = static_cast<int>(list.size());
    return 0;
}
const c_used_table_lists kLists = {does_work, parents, children};

// tcusa001 is the parent; tcusa002 follows it with cascading deletes and a restricted update,
// tcusa003 follows tcusa002 the same way and tcusa001 too (the walk reaches it twice); tcusa004
// follows tcusa001 with deletes and updates checked by the client; tcusa005 only restricts.
void write_tables(KhuRoot &khu) {
    DdFixture dd(khu);
    DdTableDump a("tcusa001");
    a.column("code", "tccode").key(1, {"code"});
    a.referrer("tcusa002.pa", "1rc").referrer("tcusa003.pa", "1rc").referrer("tcusa004.pa", "1tt");
    a.referrer("tcusa005.pa", "1rr");
    DdTableDump b("tcusa002");
    b.column("code", "tccode").column("pa", "tccode").ref("tcusa001.code", "1rc");
    b.key(1, {"code"}).referrer("tcusa003.pb", "1rc");
    DdTableDump c("tcusa003");
    c.column("code", "tccode").column("pb", "tccode").ref("tcusa002.code", "1rc");
    c.column("pa", "tccode").ref("tcusa001.code", "1rc").key(1, {"code"});
    DdTableDump d("tcusa004");
    d.column("code", "tccode").column("pa", "tccode").ref("tcusa001.code", "1tt").key(1, {"code"});
    DdTableDump e("tcusa005");
    e.column("code", "tccode").column("pa", "tccode").ref("tcusa001.code", "1rr").key(1, {"code"});
    for (const DdTableDump *t : {&a, &b, &c, &d, &e}) dd.write(*t);
}

class UsedTablesTest : public DriverInstallationTest {
  protected:
    void SetUp() override {
        DriverInstallationTest::SetUp();
        write_tables(khu);
    }
    // The table definitions: the tables named go to informix2, the others to informix1.
    void on_second_driver(const std::vector<std::string> &tables) {
        std::string lines;
        for (const std::string &t : tables) lines += t + ":*:informix2\n";
        tabledef(lines + "tccom:*:informix1\ntcusa:*:informix1\n");
    }
};

// In the program: the company cursor of `table` at company 1 in a new session.
c_company_cursor *open_company_cursor(const char *table) {
    static std::vector<unsigned char> rows[8];
    static int used = 0;
    const dd_table *t = ddtable(table);
    REQUIRE(t != nullptr);
    std::vector<unsigned char> &row = rows[used++ % 8];
    row.assign(static_cast<size_t>(t->internal_length) + 2, 0);
    const int session = zdb_start_session(table);
    c_cursor *cursor = nullptr;
    REQUIRE(zdb_open(&cursor, table, 1, row.data(), 0, session) == 0);
    c_company_cursor *cc = nullptr;
    REQUIRE(get_company_cursor(1, cursor, &cc) == 0);
    return cc;
}

// "delete <answer> update <answer> | cached <delete> <update> <bits hex>" of tcusa001's cascades.
std::string cascades(c_company_cursor *cc) {
    const int del = cascade_same_driver(cc, 102);
    const int upd = cascade_same_driver(cc, 103);
    char text[80];
    std::snprintf(text, sizeof text, "delete %d update %d | cached %d %d", del, upd,
                  cc->attachment->cached_answers[0], cc->attachment->cached_answers[1]);
    return text;
}

struct Case {
    std::vector<std::string> second;  // tables on informix2
    const char *answers;
};

TEST_F(UsedTablesTest, ACascadeOnOneDriverIsTheDriversWork) {
    const Case cases[] = {
        // Every table on one driver: the delete cascade (reaching tcusa003 twice) stays there;
        // no update cascades.
        {{}, "delete 1 update 1 | cached 1 0"},
        // A grandchild on another driver makes the cascade the client's.
        {{"tcusa003"}, "delete 0 update 1 | cached 2 0"},
        // So does a child the client checks that lives elsewhere.
        {{"tcusa004"}, "delete 0 update 1 | cached 2 0"},
        // A child that only restricts is no part of a cascade.
        {{"tcusa005"}, "delete 1 update 1 | cached 1 0"},
    };
    for (const Case &c : cases) {
        on_second_driver(c.second);
        const ChildResult r = program([] {
            init_and_logon("used");
            set_used_table_lists(&kLists);
            c_company_cursor *cc = open_company_cursor("tcusa001");
            std::printf("%s\n", cascades(cc).c_str());
            std::printf("%s\n", cascades(cc).c_str());  // from the cache
            zdb_logoff();
        });
        expect_ok(r);
        EXPECT_EQ(r.out, std::string(c.answers) + "\n" + c.answers + "\n")
            << (c.second.empty() ? "one driver" : c.second[0]) << "\n"
            << r.err;
    }
}

TEST_F(UsedTablesTest, TheWalkCachesTheAnswerOfEveryTableItDecided) {
    on_second_driver({"tcusa003"});
    const ChildResult r = program([] {
        init_and_logon("used");
        set_used_table_lists(&kLists);
        c_company_cursor *child = open_company_cursor("tcusa002");
        c_company_cursor *parent = open_company_cursor("tcusa001");
        std::printf("%s\n", cascades(parent).c_str());
        // The child's attachment in the parent's session got its answer from the walk; the
        // other session's attachment of the child still knows nothing.
        std::printf("other session %d\n", child->attachment->cached_answers[0]);
        std::printf("child %s\n", cascades(child).c_str());
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out,
              "delete 0 update 1 | cached 2 0\nother session 0\n"
              "child delete 0 update 1 | cached 2 0\n")
        << r.err;
}

TEST_F(UsedTablesTest, ParentsAndCheckedChildrenOnTheReadDriver) {
    struct DriverCase {
        std::vector<std::string> second;
        const char *answers;
    };
    const DriverCase cases[] = {
        {{}, "parents 1 children 1 1 | bits 15"},
        // The parent elsewhere: tcusa003's parents and tcusa001's checked child are not on the
        // read drivers of the tables that reach them.
        {{"tcusa001"}, "parents 0 children 0 0 | bits 2a"},
        {{"tcusa004"}, "parents 1 children 0 0 | bits 29"},
    };
    for (const DriverCase &c : cases) {
        on_second_driver(c.second);
        const ChildResult r = program([] {
            init_and_logon("used");
            set_used_table_lists(&kLists);
            // tcusa003's parents: tcusa002 and tcusa001; tcusa001's checked child: tcusa004.
            c_company_cursor *grandchild = open_company_cursor("tcusa003");
            c_company_cursor *parent = open_company_cursor("tcusa001");
            const int parents = parents_same_driver(grandchild);
            const int del = children_same_driver(parent, 102);
            const int upd = children_same_driver(parent, 103);
            std::printf(
                "parents %d children %d %d | bits %x\n", parents, del, upd,
                grandchild->attachment->cached_answers[2] | parent->attachment->cached_answers[2]);
            zdb_logoff();
        });
        expect_ok(r);
        EXPECT_EQ(r.out, std::string(c.answers) + "\n") << r.err;
    }
}

// A parent list that cannot be loaded says nothing about where the parents are: the parents are
// never taken to be on the driver, and the question fails.
TEST_F(UsedTablesTest, AParentListThatCannotBeLoadedIsNoParentOnTheDriver) {
    on_second_driver({});
    const ChildResult r = program([] {
        init_and_logon("used");
        static const c_used_table_lists failing = {
            does_work, [](c_company_cursor *, const c_used_reference **, int *) { return -1; },
            children};
        set_used_table_lists(&failing);
        c_company_cursor *grandchild = open_company_cursor("tcusa003");
        std::printf("%d %d\n",
                    parents_on_driver(grandchild, used_read_driver("tcusa003", 1), C_USED_ALL),
                    parents_same_driver(grandchild));
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "-1 -1\n") << r.err;
}

TEST_F(UsedTablesTest, AFullListFailsTheWalk) {
    on_second_driver({});
    const ChildResult r = program([] {
        init_and_logon("used");
        set_used_table_lists(&kLists);
        c_company_cursor *cc = open_company_cursor("tcusa001");
        c_table_attachment *list[1];
        int count = 0;
        const int rc =
            walk_used_tables(cc, used_read_driver("tcusa001", 1), C_USED_DELETE, list, &count, 1);
        std::printf("%d %d\n", rc, zdb_errno);
        zdb_logoff();
    });
    expect_ok(r);
    EXPECT_EQ(r.out, "-1 215\n") << r.err;
    EXPECT_NE(khu.read("log/used.log").find("Used table list exceeded"), std::string::npos);
}

}  // namespace
