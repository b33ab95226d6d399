// Set-ups that keep a program from its table, tried as a program of the installation meets them:
// each must leave its cause in the program's own log and, where a driver refused with a reason,
// in the client message text (get_zdb_msg). A driver whose database cannot be opened, a server
// name that lib/ipc_info lists without a database-kind prefix, and a table whose dictionary
// changed while our driver holds rows of it. Each program runs in a child process of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/build_tree.h"
#include "support/dd_fixture.h"
#include "support/driver_installation.h"
#include "support/khu_root.h"
#include "support/program_steps.h"
#include "zdb_api.h"
#include "zdb_dd.h"
#include "zdb_sql.h"

using namespace zdbtest;

namespace {

class RefusalReasons : public DriverInstallationTest {
  protected:
    // The driver of informix1 as a process of its own (p) or loaded into the program (d).
    void driver_protocol(char protocol) {
        const std::string driver = protocol == 'd'
                                       ? zdbtest::binary_dir() + "/servers/driver/libzdb_driver.so"
                                       : std::string("${KHU}/bin/zdb_driver");
        khu.write("lib/ipc_info", std::string("informix1 ") + protocol + " " + driver + "\n");
    }
    // The program's log file.
    std::string program_log() const { return khu.read("log/refusal_test.log"); }
};

// "<what> <result> <zdb_errno> [<client message text>]", the result taken first.
void print_result(const char *what, int result) {
    const char *m = get_zdb_msg();
    std::printf("%s %d %d [%s]", what, result, zdb_errno, m != nullptr ? m : "");
}

// The first row command of a program on tccom001 for company 1: its result, zdb_errno and the
// client message text, one line on standard output.
void first_row_command(int command) {
    REQUIRE(zdb_init_api(LOG_TO_FILE, "refusal_test", 0, nullptr) == 0);
    REQUIRE(zdb_logon("user1") == 0);
    c_cursor *cursor = nullptr;
    REQUIRE(zdb_open(&cursor, "tccom001", 1, nullptr, 0, zdb_start_session("s")) == 0);
    print_result("row", zdb_exec_row(cursor, command, 0, 1));
}

// A table of its own, tcchg001 on informix1: a code and a quantity, keyed by the code; the
// second layout adds a note.
DdTableDump changing_table(bool with_note) {
    DdTableDump t("tcchg001");
    t.column("code", "tccode").column("qty", "tclong");
    if (with_note) t.column("note", "tcname");
    t.key(1, {"code"});
    return t;
}

// The program's SQL callbacks: every name is a variable, values are dropped, errors counted.
int g_program_errors = 0;
int count_error(int, const char *) {
    ++g_program_errors;
    return 0;
}
sql_extvar any_variable(const char *, unsigned char *, void **, int, int) {
    return 1;
}
int drop_value(sql_extvar, const void *, int, int, int32_t *) {
    return 0;
}

// A program on tcchg001 for company 1: logs on as user1 and opens the table with a row buffer of
// its own (room for every layout); `body` gets the cursor and the session.
template <class Body>
void on_changing_table(Body body) {
    REQUIRE(zdb_init_api(LOG_TO_FILE, "refusal_test", 0, nullptr) == 0);
    REQUIRE(zdb_logon("user1") == 0);
    const int session = zdb_start_session("s");
    static unsigned char row[256];
    c_cursor *cursor = nullptr;
    REQUIRE(zdb_open(&cursor, "tcchg001", 1, row, 0, session) == 0);
    body(cursor, session, row);
    std::fflush(stdout);
}

// In a program on tcchg001: creates the table and stores one row of the code, committed.
void create_with_row(c_cursor *cursor, int session, unsigned char *row, const char *code) {
    int32_t answer = 0;
    REQUIRE(zdb_exec_table(cursor, TBL_CREATE_TABLE, &answer, 1) == 0);
    std::memcpy(row, code, 6);
    REQUIRE(zdb_exec_row(cursor, DB_INSERT, 0, 1) == 0);
    REQUIRE(zdb_exec_db(DB_COMMIT_TRANS, session) == 0);
}

// A parent tcpar001 (a code) on informix1 whose deletes cascade to the child tcchd001 (an id and
// the parent's code) on informix2, so that the library does the reference work with statements
// of its own; the child's second layout adds a note.
void write_cascade(DdFixture &dd, bool child_note) {
    DdTableDump parent("tcpar001");
    parent.column("code", "tccode").key(1, {"code"}).referrer("tcchd001.pa", "0cc");
    DdTableDump child("tcchd001");
    child.column("id", "tclong").column("pa", "tccode").ref("tcpar001.code", "0cc");
    if (child_note) child.column("note", "tcname");
    child.key(1, {"id"});
    dd.write(parent);
    dd.write(child);
}

// A program on the cascade for company 1: the parent's code and the child's id and code bound to
// variables; `body` gets both cursors, the session and the variables.
struct CascadeRow {
    char code[6];
    int32_t id;
    char pa[6];
};
template <class Body>
void on_cascade(Body body) {
    REQUIRE(zdb_init_api(LOG_TO_FILE, "refusal_test", 0, nullptr) == 0);
    REQUIRE(zdb_logon("user1") == 0);
    const int session = zdb_start_session("s");
    static CascadeRow v;
    const auto bound = [](void *variable, uint16_t size, const char *column, uint8_t type) {
        zdb_column_desc d{};
        d.variable = variable;
        d.size = size;
        d.depth = 1;
        d.type = type;
        std::snprintf(d.column, sizeof d.column, "%s", column);
        return d;
    };
    static zdb_column_desc parent_columns[] = {bound(v.code, 6, "tcpar001.code", DD_TYPE_STRING)};
    static zdb_column_desc child_columns[] = {bound(&v.id, 4, "tcchd001.id", DD_TYPE_LONG),
                                              bound(v.pa, 6, "tcchd001.pa", DD_TYPE_STRING)};
    c_cursor *parent = nullptr, *child = nullptr;
    REQUIRE(zdb_open(&parent, "tcpar001", 1, parent_columns, 1, session) == 0);
    REQUIRE(zdb_open(&child, "tcchd001", 1, child_columns, 2, session) == 0);
    body(parent, child, session, v);
    std::fflush(stdout);
}

}  // namespace

// The driver refuses the attach (its database folder cannot be made under a file): the program
// gets 505 at its first operation, and the driver's reason in its log and message text, whether
// the driver runs as a process or in the program.
TEST_F(RefusalReasons, ADriverThatCannotOpenItsDatabaseSaysWhyToTheProgram) {
    khu.write("not_a_folder", "");
    // Read by the driver program and by the driver loaded into the program alike.
    khu.write("lib/defaults/all", "driver_data_dir: " + khu.at("not_a_folder/db") + "\n");
    const std::string reason =
        "Server informix1 refused ATT_SERVER (1004): Database of server "
        "informix1 cannot be opened: folder " +
        khu.at("not_a_folder/db") + " cannot be made: Not a directory";
    for (char protocol : {'p', 'd'}) {
        SCOPED_TRACE(protocol);
        driver_protocol(protocol);
        std::filesystem::remove(khu.at("log/refusal_test.log"));
        const ChildResult r = program([] { first_row_command(DB_FIRST); });
        expect_ok(r);
        EXPECT_EQ(r.out, "row -1 505 [" + reason + "\n]");
        EXPECT_NE(program_log().find(reason), std::string::npos) << program_log();
    }
}

// A server name without a database-kind prefix is taken for a host with a table definition of
// its own; when lib/ipc_info lists it as a driver of this host, the log names the rule instead
// of looking for that host. A name that lib/ipc_info does not list is still a host.
TEST_F(RefusalReasons, AServerNameWithoutADatabaseKindPrefixIsNamedInTheLog) {
    const std::string rule =
        "server 'mydb1' in ipc_info is not taken for a database driver: its name must begin with "
        "oracle, informix, db2, msql or mysql";
    const struct {
        const char *ipc_info;
        bool ruled;
    } cases[] = {{"mydb1 p ${KHU}/bin/zdb_driver\n", true},
                 {"other p ${KHU}/bin/zdb_driver\nmydb1 d ${KHU}/lib/libdriver.so\n", true},
                 {"other p ${KHU}/bin/zdb_driver\n", false}};
    tabledef("tccom:*:mydb1\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ipc_info);
        khu.write("lib/ipc_info", c.ipc_info);
        std::filesystem::remove(khu.at("log/refusal_test.log"));
        const ChildResult r = program([] { first_row_command(DB_FIRST); });
        expect_ok(r);
        EXPECT_EQ(r.out, "row -1 505 []");
        const std::string log = program_log();
        EXPECT_NE(log.find("could not read tabledef for ttccom001001"), std::string::npos) << log;
        EXPECT_EQ(log.find(rule) != std::string::npos, c.ruled) << log;
        // A named driver is not looked for on the network: no remote table definition is read.
        EXPECT_EQ(log.find("mydb1!${KHU}/lib/tabledef6.2") == std::string::npos, c.ruled) << log;
    }
}

// Our driver keeps the rows of a table whose dictionary changed and refuses the new layout: every
// road to the table says why, a record-level scan never calls the program's SQL callbacks (nor
// the default ones, which print "Function SQL_FUNC_ERROR not defined"), and the way the README
// gives to change a layout works.
TEST_F(RefusalReasons, ATableWhoseDictionaryChangedWhileItHoldsRowsSaysWhy) {
    tabledef("tcchg:*:informix1\ntccom:*:informix1\n");
    DdFixture dd(khu);
    dd.write(changing_table(false));
    expect_ok(program([] {
        on_changing_table([](c_cursor *cursor, int session, unsigned char *row) {
            create_with_row(cursor, session, row, "ROW001");
        });
    }));

    dd.write(changing_table(true));
    const ChildResult r = program([] {
        on_changing_table([](c_cursor *cursor, int session, unsigned char *) {
            // A scan with the callbacks of neither the program nor the library.
            print_result("db_first", zdb_exec_row(cursor, DB_FIRST, 0, 1));
            // The same with the program's own callbacks: the scan calls none of them.
            sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(count_error));
            sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(any_variable));
            sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(drop_value));
            print_result("\ndb_last", zdb_exec_row(cursor, DB_LAST, 0, 1));
            std::printf(" %d", g_program_errors);
            int32_t answer = 0;
            print_result("\nnr_rows", zdb_exec_table(cursor, TBL_NR_ROWS, &answer, 1));
            // The program's own SQL: its error text carries the reason.
            SQLClassicHandle *h = sql_parse("SELECT code FROM tcchg001", session, 0);
            REQUIRE(h != nullptr);
            const int rc = sql_exec(h, 1) == 0 ? sql_fetch(h) : -1;
            int native = 0;
            const char *text = nullptr;
            REQUIRE(sql_get_error(h, &native, &text) == 0);
            std::printf("\nsql %d %d [%s] %d", rc, native, text, g_program_errors);
            sql_close(h);
        });
    });
    expect_ok(r);
    const std::string reason =
        "Dictionary of tcchg001 refused: table tcchg001_001 holds rows and has another layout";
    // A line of its own in the client message text.
    const std::string message = "Server informix1 refused DD_INFO_TABLE (1003): " + reason + "\n";
    EXPECT_EQ(r.out, "db_first 1 1003 [" + message + "]\ndb_last 1 1003 [" + message +
                         "] 0\nnr_rows -1 1003 [" + message +
                         "]\nsql -1 1003 [SQLState QP999: database error 3: " + reason +
                         " (error 1003)] 1")
        << program_log();
    EXPECT_EQ(r.err.find("not defined"), std::string::npos) << r.err;
    EXPECT_NE(program_log().find(message), std::string::npos) << program_log();

    // The change of layout: the table emptied under its old dictionary takes the new one.
    dd.write(changing_table(false));
    expect_ok(program([] {
        on_changing_table([](c_cursor *cursor, int session, unsigned char *) {
            int32_t answer = 0;
            REQUIRE(zdb_exec_table(cursor, TBL_DROP_TABLE, &answer, 1) == 0);
            REQUIRE(zdb_exec_db(DB_COMMIT_TRANS, session) == 0);
        });
    }));
    dd.write(changing_table(true));
    const ChildResult again = program([] {
        on_changing_table([](c_cursor *cursor, int session, unsigned char *row) {
            create_with_row(cursor, session, row, "ROW002");
            int32_t answer = 0;
            REQUIRE(zdb_exec_table(cursor, TBL_NR_ROWS, &answer, 1) == 0);
            std::printf("%d rows\n", answer);
            // A refusal of the driver's own without a reason adds no message.
            print_result("start_import", zdb_exec_table(cursor, TBL_START_IMPORT, &answer, 1));
        });
    });
    expect_ok(again);
    EXPECT_EQ(again.out, "1 rows\nstart_import -1 1002 []");
}

// The reference work of a record-level delete runs statements of the library's own: when the
// child's driver refuses its changed dictionary, the delete fails with the driver's reason and
// calls neither the program's SQL callbacks nor the default ones; the parent row stays.
TEST_F(RefusalReasons, AReferenceRunOnAChangedDictionaryCallsNoProgramCallback) {
    tabledef("tcpar:*:informix1\ntcchd:*:informix2\ntccom:*:informix1\n");
    DdFixture dd(khu);
    write_cascade(dd, false);
    expect_ok(program([] {
        on_cascade([](c_cursor *parent, c_cursor *child, int session, CascadeRow &v) {
            int32_t answer = 0;
            REQUIRE(zdb_exec_table(parent, TBL_CREATE_TABLE, &answer, 1) == 0);
            REQUIRE(zdb_exec_table(child, TBL_CREATE_TABLE, &answer, 1) == 0);
            std::memcpy(v.code, "PAR001", 6);
            REQUIRE(zdb_exec_row(parent, DB_INSERT, 0, 1) == 0);
            v.id = 1;
            std::memcpy(v.pa, "PAR001", 6);
            REQUIRE(zdb_exec_row(child, DB_INSERT, 0, 1) == 0);
            REQUIRE(zdb_exec_db(DB_COMMIT_TRANS, session) == 0);
        });
    }));

    write_cascade(dd, true);
    const ChildResult r = program([] {
        on_cascade([](c_cursor *parent, c_cursor *, int session, CascadeRow &v) {
            const auto delete_parent = [&](const char *what) {
                std::memcpy(v.code, "PAR001", 6);
                REQUIRE(zdb_exec_row(parent, DB_EQ_LOCKED, 0, 1) == 0);
                print_result(what, zdb_exec_row(parent, DB_DELETE, 0, 1));
                REQUIRE(zdb_exec_db(DB_ABORT_TRANS, session) == 0);
            };
            // Without the program's callbacks, then with them.
            delete_parent("delete");
            sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<sql_func>(count_error));
            sql_init_func(SQL_FUNC_CRT_EXTVAR, reinterpret_cast<sql_func>(any_variable));
            sql_init_func(SQL_FUNC_PUT_EXTVAR, reinterpret_cast<sql_func>(drop_value));
            delete_parent("\ndelete");
            std::printf(" %d", g_program_errors);
            print_result("\nparent", zdb_exec_row(parent, DB_EQ, 0, 1));
        });
    });
    expect_ok(r);
    const std::string message =
        "Server informix2 refused DD_INFO_TABLE (1003): Dictionary of tcchd001 refused: table "
        "tcchd001_001 holds rows and has another layout\n"
        // The failed reference, as the reference work reports it.
        "tcchd001.pa->tcpar001.code ; 'PAR001' ";
    EXPECT_EQ(r.out,
              "delete -1 1003 [" + message + "]\ndelete -1 1003 [" + message + "] 0\nparent 0 0 []")
        << program_log();
    EXPECT_EQ(r.err.find("not defined"), std::string::npos) << r.err;
}
