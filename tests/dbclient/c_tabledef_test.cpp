// Table definitions: the servers of a table and company, read drivers, audit servers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dbclient/c_dbres.h"
#include "dbclient/c_tabledef.h"
#include "platform/al_env.h"
#include "platform/al_resource.h"
#include "platform/al_log.h"
#include "platform/al_user.h"
#include "support/child_process.h"
#include "support/file_servers.h"
#include "support/khu_root.h"
#include "support/log_capture.h"
#include "zdb_errno.h"
#include "zdb_khu.h"

using namespace zdbtest;

namespace {

// A host name that never resolves, so it always counts as another host.
const std::string kFar = "farhost.invalid";

// Fixture whose tests write definition files below a directory of their own and then ask the
// look-up functions about them. The loaded definitions, the audit columns, the user name and the
// log hook are state of the process, not of the fixture object. SetUp therefore resets them before
// a test, and TearDown removes the hook and the loaded data, so that one test's file can't answer
// another test's look-up.
class TableDefs : public KhuTest {
  protected:
    void SetUp() override {
        set_khu(khu.path().c_str());
        unsetenv("KHU_REM");
        setenv("KHU_USER", "anna", 1);
        // Has to follow the setenv above: the user name is taken over from KHU_USER by this call,
        // and the user lists in braces are matched against it. A test that changes KHU_USER
        // repeats the call.
        initVornUserName(0);
        tabledef_forget();
        audit_cols_forget();
        captured_log().clear();
        // From here on log messages go into captured_log(), the text that logged() searches.
        log_set_log_hook(capture_log_message);
    }
    void TearDown() override {
        log_set_log_hook(nullptr);
        tabledef_forget();
        audit_cols_forget();
    }
    // The file name ends in the release, as in the "tabledef6.2" of the expected messages. Writing
    // the file doesn't drop definitions that are already loaded, so a test that replaces its file
    // after a look-up calls tabledef_forget() first.
    void tabledef(const std::string &text) {
        khu.write(std::string("lib/tabledef") + release_string(), text);
    }
    // Searches everything logged since the last clear(). Where an earlier step could have logged
    // the same text, the test clears the log before the step it checks.
    bool logged(const std::string &text) const {
        return captured_log().find(text) != std::string::npos;
    }

    // The servers of a table and company as "name[+](specs)" texts, or {"-1"}.
    std::vector<std::string> servers(const char *table, int company) {
        td_server_list list;
        // A failed look-up becomes the single text "-1", so that it can't be mistaken for an empty
        // list. zdb_errno is left alone for the caller to check.
        if (table_server_list(&list, table, company) != 0) return {"-1"};
        std::vector<std::string> out;
        for (int i = 0; i < list.count; ++i) {
            const td_server *s = list.element[i]->server;
            std::string t = s->name;
            // The plus sign goes before the specs, so a read driver x with specs s reads "x+(s)".
            // The other flags, such as the one for another host, don't show in the text; tests
            // that need them look at the list itself.
            if (s->flags & TD_READ_DRIVER) t += "+";
            if (*s->specs != '\0') t += std::string("(") + s->specs + ")";
            out.push_back(t);
        }
        return out;
    }
    std::string read_driver(const char *table, int company) {
        td_element *e = get_read_driver(company, table);
        // No read driver gives an empty string, because a std::string can't be built from a null
        // pointer.
        return e == nullptr ? "" : e->server->name;
    }
};

using Names = std::vector<std::string>;

}  // namespace

// The first line that fits user, table and company decides, and later ones aren't merged in:
// company 1 of tccom001 also fits the last line, yet gets no informix1. An empty company field
// fits every company, which is how company 3 falls through to the mysql3 line and tiitm001 to the
// last one.
TEST_F(TableDefs, LinesMatchTablesCompaniesAndUsers) {
    tabledef(
        "# table definitions\n"
        "\n"
        "{bob,carl}tccom001::mysql9\n"
        "tccom001:001,002:mysql1 & oracle2+\n"
        "tccom0:*:mysql7\n"  // a 6-character item matches no table
        "tc:*:mysql7\n"      // nor does a 2-character one
        "tccom,tdsls::mysql3('a,b',c)|db2x\n"
        "*::informix1\n");
    EXPECT_EQ(servers("tccom001", 1), (Names{"mysql1", "oracle2+"})) << captured_log();
    EXPECT_EQ(servers("tccom001", 2), (Names{"mysql1", "oracle2+"}));
    // The quotes are dropped and the comma inside them stays, while the comma that separates two
    // specs becomes the byte 1: 'a,b',c turns into a,b then \x01 then c. The literal is split in
    // two because a hex escape takes in every hex digit that follows, so "\x01c" would be one
    // character.
    EXPECT_EQ(servers("tccom001", 3), (Names{"mysql3(a,b\x01"
                                             "c)"}));
    EXPECT_EQ(servers("tdsls045", 3), (Names{"mysql3(a,b\x01"
                                             "c)"}));
    EXPECT_EQ(servers("tiitm001", 0), (Names{"informix1"}));

    // The element of mysql3 has db2x as its alternative.
    td_server_list list;
    ASSERT_EQ(table_server_list(&list, "tccom001", 3), 0);
    ASSERT_NE(list.element[0]->alternative, nullptr);
    EXPECT_STREQ(list.element[0]->alternative->server->name, "db2x");
    EXPECT_EQ(list.element[0]->server->flags & TD_TYPE_MASK, uint32_t{TD_TYPE_DATABASE});

    // The user list limits its line to the users named.
    setenv("KHU_USER", "bob", 1);
    initVornUserName(0);
    // The line for bob and carl stands first in the file, so for bob it wins over the line for
    // companies 001 and 002 that anna got above.
    EXPECT_EQ(servers("tccom001", 1), (Names{"mysql9"}));
    setenv("KHU_USER", "anna", 1);
    initVornUserName(0);

    // Lines name the same server entry for the same specification.
    td_server_list a, b;
    ASSERT_EQ(table_server_list(&a, "tccom001", 1), 0);
    ASSERT_EQ(table_server_list(&b, "tccom001", 2), 0);
    // Compares pointers on purpose: both companies must share one entry, not hold two equal ones.
    // The comparison below then gives 0 for the same servers and 1 for company 3, whose line names
    // others.
    EXPECT_EQ(a.element[0]->server, b.element[0]->server);
    EXPECT_EQ(server_lists_differ(a.element[0], b.element[0]), 0);
    ASSERT_EQ(table_server_list(&b, "tccom001", 3), 0);
    EXPECT_EQ(server_lists_differ(a.element[0], b.element[0]), 1);
}

// Company 1 has one plus, on oracle2, which wins although mysql1 stands first. Company 2 has two,
// and the last counts. Company 3 has none, so the first server that isn't an audit server is
// taken: audit is skipped and mysql1 chosen. Company 4 has only an audit server, which leaves
// nothing to read from.
TEST_F(TableDefs, ReadDriverIsTheLastPlusElseTheFirstNonAuditServer) {
    tabledef(
        "tccom001:001:mysql1&oracle2+\n"
        "tccom001:002:mysql1+&oracle2+\n"
        "tccom001:003:audit&mysql1&oracle2\n"
        "tccom001:004:audit\n");
    EXPECT_EQ(read_driver("tccom001", 1), "oracle2");
    EXPECT_EQ(read_driver("tccom001", 3), "mysql1");
    EXPECT_EQ(servers("tccom001", 2), (Names{"mysql1+", "oracle2+"}));
    EXPECT_EQ(read_driver("tccom001", 2), "oracle2");
    // Cleared first, so that the 505 below is known to come from this call.
    zdb_errno = 0;
    EXPECT_EQ(read_driver("tccom001", 4), "");
    EXPECT_EQ(zdb_errno, 505);
    EXPECT_TRUE(logged("No ReadDriver defined for 'tccom001004'")) << captured_log();
}

TEST_F(TableDefs, DriverTypesHostsAndRemoteDefinitions) {
    tabledef("tccom001:001:" + kFar + "!mysql1 & informix1 & somehost!weird\n" +
             "tccom001:002:localhost!mysql3\n"
             "tccom001:003:remotedef.invalid\n"
             "tccom001:004:remotedef.invalid|mysql4\n"
             "tccom001:005:localhost\n");
    td_server_list list;
    ASSERT_EQ(table_server_list(&list, "tccom001", 1), 0) << captured_log();
    // Three servers are defined for company 1, but the one of unknown type is logged and left out
    // while its neighbours stay. One bad name doesn't fail the whole line.
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(std::string(list.element[0]->server->name), kFar + "!mysql1");
    EXPECT_EQ(list.element[0]->server->flags, uint32_t{TD_TYPE_DATABASE | TD_OTHER_HOST});
    EXPECT_STREQ(list.element[1]->server->name, "informix1");
    EXPECT_TRUE(logged("Unknown driver type: somehost!weird")) << captured_log();

    // A host of this machine is no other host.
    EXPECT_EQ(servers("tccom001", 2), (Names{"mysql3"}));

    // A remote table definition that cannot be read fails the look-up...
    captured_log().clear();
    zdb_errno = 0;
    EXPECT_EQ(servers("tccom001", 3), (Names{"-1"}));
    EXPECT_EQ(zdb_errno, 505);
    EXPECT_TRUE(logged("remotedef.invalid!${KHU}/lib/tabledef6.2 open error")) << captured_log();
    EXPECT_TRUE(logged("could not read tabledef for ttccom001003")) << captured_log();
    bool marked = false;
    // The unreadable definition keeps its entry in the global server list, marked as such. The
    // flags are compared as a whole, so an additional flag would fail the test too.
    for (td_server *s = td_server_entries(); s != nullptr; s = s->next)
        if (std::string(s->name) == "remotedef.invalid")
            marked = s->flags == (TD_TYPE_REMOTE_DEF | TD_UNREADABLE);
    EXPECT_TRUE(marked);
    // ...unless an alternative is left.
    EXPECT_EQ(servers("tccom001", 4), (Names{"mysql4"}));

    // A file does not include itself: this host as a remote definition names nothing.
    captured_log().clear();
    EXPECT_EQ(servers("tccom001", 5), (Names{"-1"}));
    EXPECT_TRUE(logged("no server defined for 'tccom001005', cannot start driver"))
        << captured_log();
}

// A host named as a remote table definition is asked for its own file through its file server;
// the servers of that file run on that host.
TEST_F(TableDefs, RemoteDefinitionsAreReadThroughTheHostsFileServer) {
    LocalFileServers file_servers(khu);
    // Requests for files of tdhost.invalid are answered from the local directory "far", so the
    // file written there plays the part of that host's own table definition. No real host is
    // needed.
    file_servers.set_root("tdhost.invalid", khu.at("far"));
    file_servers.set_down("deadhost.invalid");
    khu.write(std::string("far/lib/tabledef") + release_string(), "tccom001:*:mysql7 & oracle8+\n");
    tabledef(
        "tccom001:001:tdhost.invalid\n"
        "tccom001:002:deadhost.invalid|tdhost.invalid\n");
    // The remote file says only mysql7 and oracle8+. The host's name is put before each of them,
    // since they run there and not here, and the plus sign keeps its meaning.
    EXPECT_EQ(servers("tccom001", 1), (Names{"tdhost.invalid!mysql7", "tdhost.invalid!oracle8+"}))
        << captured_log();
    EXPECT_EQ(read_driver("tccom001", 1), "tdhost.invalid!oracle8");
    td_server_list list;
    ASSERT_EQ(table_server_list(&list, "tccom001", 1), 0);
    EXPECT_EQ(list.element[0]->server->flags, uint32_t{TD_TYPE_DATABASE | TD_OTHER_HOST});
    // A host that cannot be reached is passed over for its alternative.
    EXPECT_EQ(servers("tccom001", 2), (Names{"tdhost.invalid!mysql7", "tdhost.invalid!oracle8+"}))
        << captured_log();
    EXPECT_TRUE(logged("deadhost.invalid!${KHU}/lib/tabledef6.2 open error")) << captured_log();
    // The remote file was read once, through one server.
    const std::string name = std::string("tdhost.invalid!fs") + release_string();
    int started = 0;
    // Adds 1 for each start with the wanted name. The look-ups above ask for tdhost.invalid
    // through two different lines and several times over, and still one start must come out.
    for (const FileServerStart &start : file_servers.starts()) started += start.name == name;
    EXPECT_EQ(started, 1);
}

TEST_F(TableDefs, MalformedLinesAreLoggedAndSkipped) {
    tabledef(
        "tccom001 mysql1\n"
        "tccom001:01:mysql2\n"
        "{anna tccom001::mysql3\n"
        "tccom001::mysql4\n");
    EXPECT_EQ(servers("tccom001", 1), (Names{"mysql4"}));
    EXPECT_TRUE(logged("line 1: fewer than two colons (ignored)")) << captured_log();
    EXPECT_TRUE(logged("line 2: company items must be")) << captured_log();
    EXPECT_TRUE(logged("line 3: user list without '}'")) << captured_log();
}

TEST_F(TableDefs, NoFileNoLineAndTooManyServers) {
    zdb_errno = 0;
    EXPECT_EQ(servers("tccom001", 1), (Names{"-1"}));
    EXPECT_EQ(zdb_errno, 505);
    EXPECT_TRUE(logged("/lib/tabledef6.2 open error 2")) << captured_log();

    // Drops what the failed look-up left behind, so that the file written next is read.
    tabledef_forget();
    tabledef(
        "tccom001::mysql0&mysql1&mysql2&mysql3&mysql4&mysql5&mysql6&mysql7&mysql8&mysql9\n"
        "tdsls001::mysql0&mysql1&mysql2&mysql3&mysql4&mysql5&mysql6&mysql7&mysql8&mysql9&"
        "mysqlA\n"
        "ztaud001::mysql0&mysql1&mysql2&mysql3&mysql4&mysql5&mysql6&mysql7&mysql8&mysql9&"
        "audit\n"
        "ztaud002::mysql0&mysql1&mysql2&mysql3&mysql4&mysql5&mysql6&mysql7&mysql8&audit\n");
    // Ten servers are the most a table may have. With the eleventh, in tdsls001 below, the look-up
    // fails as a whole instead of returning the first ten.
    EXPECT_EQ(servers("tccom001", 1).size(), 10u);
    captured_log().clear();
    EXPECT_EQ(servers("tdsls001", 1), (Names{"-1"}));
    EXPECT_TRUE(logged("More than 10 servers defined for table tdsls001 compnr 1"))
        << captured_log();
    // The limit counts the servers as defined: an audit server that an audit table leaves out
    // still counts.
    captured_log().clear();
    EXPECT_EQ(servers("ztaud001", 1), (Names{"-1"}));
    EXPECT_TRUE(logged("More than 10 servers defined for table ztaud001 compnr 1"))
        << captured_log();
    // Nine servers and an audit server make ten as defined, which is within the limit; the audit
    // server is then left out and nine remain.
    EXPECT_EQ(servers("ztaud002", 1), (Names{"mysql0", "mysql1", "mysql2", "mysql3", "mysql4",
                                             "mysql5", "mysql6", "mysql7", "mysql8"}));
    EXPECT_EQ(servers("tiitm001", 1), (Names{"-1"}));
    EXPECT_TRUE(logged("no server defined for 'tiitm001001', cannot start driver"))
        << captured_log();
}

// The fourth field of a line controls auditing: Y adds an audit server on this machine, N adds
// none, and another text names the host of the audit server, with specs in parentheses if needed.
// So farhost.invalid(x) gives the server "farhost.invalid!audit(x)".
TEST_F(TableDefs, AuditFieldOfALine) {
    tabledef(
        "tccom001:001:mysql1:Y\n"
        "tccom001:002:mysql1:N\n"
        "tccom001:003:mysql1:" +
        kFar + "(x)\n" + "ztaud001::mysql1&audit:Y\n");
    EXPECT_EQ(servers("tccom001", 1), (Names{"mysql1", "audit"}));
    EXPECT_EQ(servers("tccom001", 2), (Names{"mysql1"}));
    EXPECT_EQ(servers("tccom001", 3), (Names{"mysql1", kFar + "!audit(x)"}));
    char hosts[64];
    EXPECT_EQ(audit_server_hosts(3, "tccom001", hosts, sizeof hosts), 1);
    EXPECT_EQ(std::string(hosts), kFar);
    EXPECT_EQ(audit_server_hosts(1, "tccom001", hosts, sizeof hosts), 1);
    EXPECT_STREQ(hosts, "localhost");
    // "localhost" doesn't fit into 4 bytes, and the call reports that with -1 instead of handing
    // back a shortened name.
    EXPECT_EQ(audit_server_hosts(1, "tccom001", hosts, 4), -1);
    // An audit table never gets an audit server.
    EXPECT_EQ(servers("ztaud001", 5), (Names{"mysql1"}));

    // With auditing disabled no audit server is added any more.
    zdb_disable_audit();
    EXPECT_EQ(servers("tccom001", 1), (Names{"mysql1"}));
}

TEST_F(TableDefs, AuditColumnsAddTheAuditServerOfTheCompanysHost) {
    khu.write("lib/audit_cols", "tccom001:001,002,003:A\nztaud001:*:A\n");
    khu.write("lib/audit_hosts", "# audit hosts\n001:" + kFar + "\n*:localhost\n");
    // The audit columns have to be loaded explicitly after their file is written. The rest of the
    // test depends on them, hence ASSERT.
    ASSERT_EQ(load_audit_cols(), 0);
    tabledef("tccom001::mysql1:" + kFar +
             "\n"  // ignored while audit columns are in use
             "tdsls001::mysql1\n"
             "ztaud001::mysql1\n");
    EXPECT_EQ(servers("tccom001", 1), (Names{"mysql1", kFar + "!audit"})) << captured_log();
    // Company 2 has no host line of its own and takes the "*" one, this machine, so the name
    // carries no host. The host in the fourth field of the table definition would have given
    // farhost.invalid here.
    EXPECT_EQ(servers("tccom001", 2), (Names{"mysql1", "audit"}));
    EXPECT_EQ(servers("tccom001", 4), (Names{"mysql1"}));  // company 4 is not audited
    EXPECT_EQ(servers("tdsls001", 1), (Names{"mysql1"}));
    EXPECT_EQ(servers("ztaud001", 1), (Names{"mysql1"}));
    char hosts[64];
    EXPECT_EQ(audit_server_hosts(1, "tccom001", hosts, sizeof hosts), 1);
    EXPECT_EQ(std::string(hosts), kFar);
    EXPECT_EQ(audit_server_hosts(3, "tccom001", hosts, sizeof hosts), 1);
    EXPECT_STREQ(hosts, "localhost");

    // The eleventh server would be the audit server.
    tabledef_forget();
    // Only company 001 gets a line, with ten servers, so adding the audit server fails the
    // look-up. Company 2 is audited but has no line at all, which the second half of this part
    // needs.
    tabledef(
        "tccom001:001:mysql0&mysql1&mysql2&mysql3&mysql4&mysql5&mysql6&mysql7&mysql8&mysql9\n");
    EXPECT_EQ(servers("tccom001", 1), (Names{"-1"}));
    EXPECT_TRUE(
        logged("Cannot define audit server for table tccom001 compnr 1 (max. number of "
               "copy servers (10) exceeded)"))
        << captured_log();
    // An audited table without a server of its own gets no audit server alone: its updates
    // would be logged and stored nowhere.
    captured_log().clear();
    zdb_errno = 0;
    EXPECT_EQ(servers("tccom001", 2), (Names{"-1"}));
    EXPECT_EQ(zdb_errno, 505);
    EXPECT_TRUE(logged("no server defined for 'tccom001002', cannot start driver"))
        << captured_log();
}

TEST_F(TableDefs, AuditHostLinesWithErrorsAreLoggedAndSkipped) {
    // Each bad line is put between good ones in the loop below. Except for the first, they start
    // with the valid company 001, to show that a line with one bad item isn't applied in part.
    struct Case {
        const char *line;
        const char *message;
    } cases[] = {
        {"001 hostx.invalid", "Colon missing; format must be <compnrs>:<hostname>"},
        {"001,1x:hostx.invalid", "Invalid compnr 1x; format must be <compnrs>:<hostname>"},
        {"001,1000:hostx.invalid", "Invalid compnr 1000; format must be <compnrs>:<hostname>"},
        {"001,003:hostx.invalid",
         "Conflicting hostnames for compnr 003 (hostc.invalid and hostx.invalid)"},
    };
    khu.write("lib/audit_cols", "tccom001:*:C\n");
    // Loaded once for all cases: tabledef_forget() in the loop leaves the audit columns in place,
    // and the audit server expected at the end of each round relies on that.
    ASSERT_EQ(load_audit_cols(), 0);
    for (const Case &c : cases) {
        tabledef_forget();
        captured_log().clear();
        khu.write("lib/audit_hosts", std::string("*:hostd.invalid\n003:hostc.invalid\n") + c.line +
                                         "\n005:hoste.invalid\n");
        tabledef("tccom001::mysql1\n");
        char host[64];
        // The line is skipped whole: company 1 keeps the default host.
        EXPECT_EQ(audit_host_of(1, host, sizeof host), 0) << c.line;
        EXPECT_STREQ(host, "hostd.invalid") << c.line;
        EXPECT_TRUE(logged(c.message)) << captured_log();
        // A line for a company beats the "*" line even when "*" comes first in the file. The
        // conflicting case must not replace the host that company 3 already has.
        EXPECT_EQ(audit_host_of(3, host, sizeof host), 0);
        EXPECT_STREQ(host, "hostc.invalid");
        EXPECT_EQ(audit_host_of(5, host, sizeof host), 0);  // the line after it applies
        EXPECT_STREQ(host, "hoste.invalid");
        EXPECT_EQ(servers("tccom001", 1), (Names{"mysql1", "hostd.invalid!audit"})) << c.line;
    }
    tabledef_forget();
    khu.write("lib/audit_hosts", std::string(300, 'x') + "\n002:hostb\n");
    char host[64];
    EXPECT_EQ(audit_host_of(2, host, sizeof host), 0);
    EXPECT_STREQ(host, "hostb");
    EXPECT_TRUE(logged("Line 1 is longer than 255 characters (ignored)")) << captured_log();
    // Without a "*" line a company that isn't listed has no audit host. That is no error: the
    // result is 0 and the host is empty.
    EXPECT_EQ(audit_host_of(3, host, sizeof host), 0);
    EXPECT_STREQ(host, "");
    EXPECT_EQ(audit_host_of(2, host, 5), -1);  // "hostb" does not fit 5 bytes
}

// A table has a common entry only if its companies share a read server. For tccom001 that is
// mysql1, the only server of company 1 and the first of company 2. For tdsls001 company 1 reads
// from mysql1 and company 2 from oracle2, so the result is null, as it is for a table without a
// line.
TEST_F(TableDefs, CommonReadServerAndServedTables) {
    tabledef(
        "tccom001:001:mysql1\n"
        "tccom001:002:mysql1&oracle2\n"
        "tdsls001:001:mysql1\n"
        "tdsls001:002:oracle2+\n"
        "tiitm001:001:remotedef.invalid|mysql5\n");
    td_server *common = find_tabledef_entry("tccom001");
    ASSERT_NE(common, nullptr) << captured_log();
    EXPECT_STREQ(common->name, "mysql1");
    EXPECT_EQ(find_tabledef_entry("tdsls001"), nullptr);
    EXPECT_EQ(find_tabledef_entry("tzzzz001"), nullptr);

    td_server *oracle = nullptr;
    // The entry is taken from the global list, which the look-ups above have filled, because
    // server_serves_table() is asked about an entry and not a name.
    for (td_server *s = td_server_entries(); s != nullptr; s = s->next)
        if (std::string(s->name) == "oracle2") oracle = s;
    ASSERT_NE(oracle, nullptr);
    // One company is enough: oracle2 serves tccom001 for company 2 only, and isn't the read driver
    // there.
    EXPECT_EQ(server_serves_table("tccom001", oracle), 1);
    EXPECT_EQ(server_serves_table("tiitm001", oracle), 0);

    // The unreadable remote definition is passed over for its alternative.
    td_server *mysql5 = find_tabledef_entry("tiitm001");
    ASSERT_NE(mysql5, nullptr);
    EXPECT_STREQ(mysql5->name, "mysql5");
}

// A server specification takes the place of the file for each table and company asked here, even
// zzzzz999, which has no line. It can be set once: the second call also returns 0, but it only
// logs that it was ignored, so the return value doesn't tell whether a specification took effect.
TEST_F(TableDefs, ServerSpecServesEveryTable) {
    tabledef("tccom001::informix1\n");
    ASSERT_EQ(server_spec("mysql1&oracle2+"), 0);
    EXPECT_EQ(servers("tccom001", 1), (Names{"mysql1", "oracle2+"}));
    EXPECT_EQ(servers("zzzzz999", 999), (Names{"mysql1", "oracle2+"}));
    EXPECT_EQ(read_driver("tdsls001", 7), "oracle2");
    EXPECT_EQ(server_spec("informix1"), 0);
    EXPECT_TRUE(logged("Can't redefine server ('informix1' ignored)")) << captured_log();
    EXPECT_EQ(servers("tccom001", 1), (Names{"mysql1", "oracle2+"}));
    EXPECT_STREQ(find_tabledef_entry("tccom001")->name, "oracle2");
}

TEST_F(TableDefs, ServerListsAreTracedUnderDebugLevelBit20) {
    tabledef("tccom001::mysql1(a)&" + kFar + "!oracle2+\n");
    // Runs in a child process, since the debug level and the disabled auditing would otherwise
    // stay set for later tests, and since the trace is checked on the child's stderr. Stdout
    // carries only the result of the look-up.
    ChildResult r = run_in_child([] {
        al_register_resource_table(al_general_resources());
        al_set_resource("debug_level", "40", 1);  // octal: 0x20
        td_server_list list;
        std::printf("%d", table_server_list(&list, "tccom001", 7));
        zdb_disable_audit();
    });
    EXPECT_EQ(r.out, "0");
    // Types are printed in octal. A plain database server shows 020; the second server shows
    // 01120, the same bit plus those for another host and for the read driver. The expected texts
    // stop at "0x" because the addresses differ from run to run.
    EXPECT_NE(r.err.find("Driver(s) for tccom001007, total 2:\n[0] dr_type 'mysql1' specs 'a' "
                         "(type 020 addr 0x"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[1] dr_type '" + kFar + "!oracle2' specs '' (type 01120 addr 0x"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("---------- start global server list -------------\nserver '" + kFar +
                         "!oracle2' specs '' server 0x"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("--------------- end server list -----------------\n"), std::string::npos);
    EXPECT_NE(r.err.find("zdb_disable_audit: Auditing disabled\n"), std::string::npos);
}
