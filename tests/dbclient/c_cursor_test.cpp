// Programs that open cursors on tables kept by our driver on one or several servers, and send
// table commands to them. Each program runs in a child process of its own (logon holds for the
// life of a process); every driver writes the requests it answers to a request log of its
// server, which shows the conversation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "rowstore/qp_rds.h"
#include "dbclient/c_attach.h"
#include "dbclient/c_commands.h"
#include "dbclient/c_cursor.h"
#include "dbclient/c_dispatch.h"
#include "dbclient/c_requests.h"
#include "dbclient/c_state.h"
#include "rowstore/rds_table_stores.h"
#include "platform/al_log.h"
#include "platform/al_vode.h"
#include "servers/driver/driver_codes.h"
#include "support/driver_installation.h"
#include "support/child_process.h"
#include "support/dd_fixture.h"
#include "support/khu_root.h"
#include "support/program_steps.h"
#include "zdb_api.h"

using namespace zdbtest;

namespace {

// The tests share one pattern. tabledef says which servers keep a table, program runs the steps in
// a child, and requests returns the lines of one server's request log that carry a given text.
// REQUIRE checks inside the child, expect_ok judges how it ended, and the EXPECT macros look at
// the logs afterwards.
class Cursors : public DriverInstallationTest {};

// A company cursor belongs to one attachment, the attachment to one server session, and that
// session to a server. Following these links tells which server a cursor in the chain stands for.
const char *server_name(const c_company_cursor *cc) {
    return cc->attachment->server_session->server->spec->name;
}

// A table command through the cursor's company cursor for company 1; its result, the answer
// into *argument.
int table_command(c_cursor *cursor, int code, int32_t *argument) {
    c_company_cursor *cc = nullptr;
    // The first call for a company makes its company cursors and connects the servers; later calls
    // return the same chain. The command is given to the head of the chain, and send_exe_tbl_cntr
    // takes it on to the copies.
    REQUIRE(get_company_cursor(1, cursor, &cc) == 0);
    return send_exe_tbl_cntr(cc, table_command_word(code), argument);
}

// A buffered update entry that is not sent yet, in the company cursor's update buffer.
void add_pending_entry(c_company_cursor *cc) {
    // The buffer hangs on the record, which the company cursors of all servers share. One entry
    // therefore makes the whole chain pending.
    c_update_buffer *ub = cc->record->update_buffer;
    // A buffer that has not been used yet has no row store, so the store is made here for the
    // cursor's table.
    if (ub->rows == nullptr) ub->rows = rds_create_for_table(cc->attachment->key->table, nullptr);
    REQUIRE(ub->rows != nullptr);
    // The row is all zeros because its content plays no part: the tests depend on there being an
    // unsent entry and never send it.
    std::vector<unsigned char> row(static_cast<size_t>(ub->rows->row_size), 0);
    REQUIRE(rds_add_row(ub->rows, row.data()) >= 0);
}

}  // namespace

TEST_F(Cursors, OpenSendsNothingAndTheFirstOperationReachesEveryServerInOrder) {
    // Three tables, three situations: tccom003 has three copies, tccom001 points to a server that
    // cannot be reached, and the other tables of the module are on the first server.
    tabledef("tccom003:*:informix1&informix2&informix3\ntccom001:*:broken\ntccom:*:informix1\n");
    khu.write("lib/defaults/db_resource", "zdb_debug: 200\n");  // cursor traces (octal)
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        const int id = zdb_start_session("s");
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tccom003", 1, nullptr, 0, id) == 0);
        // Opening looks at the dictionary and does not connect, so the list of servers is still
        // empty.
        REQUIRE(c_servers == nullptr);
        // An unknown table fails at open, an unreachable server at the first operation.
        c_cursor *unknown = nullptr;
        REQUIRE(zdb_open(&unknown, "tcnone01", 1, nullptr, 0, id) == -1 && zdb_errno == 513);
        c_cursor *unreachable = nullptr;
        REQUIRE(zdb_open(&unreachable, "tccom001", 1, nullptr, 0, id) == 0);
        c_company_cursor *none = nullptr;
        REQUIRE(get_company_cursor(1, unreachable, &none) == -1 && zdb_errno == 505);
        // After the failure the cursor has no half-made company cursor attached and can still be
        // closed normally, as happens further down.
        REQUIRE(unreachable->company_cursors == nullptr);
        // Company numbers end at 999. The number is refused with its own error, 519, although the
        // servers of this table can be reached.
        REQUIRE(get_company_cursor(1000, cursor, &none) == -1 && zdb_errno == 519);

        c_company_cursor *cc = nullptr;
        REQUIRE(get_company_cursor(1, cursor, &cc) == 0);
        // One company cursor per server, chained in server order, sharing one record.
        const char *expected[] = {"informix1", "informix2", "informix3"};
        int n = 0;
        for (c_company_cursor *c = cc; c != nullptr; c = c->next_copy, ++n) {
            // The bound is tested first, so a chain that is too long fails the check before it
            // could read beyond the three names.
            REQUIRE(n < 3 && std::strcmp(server_name(c), expected[n]) == 0);
            REQUIRE(c->is_copy == (n > 0 ? 1 : 0) && c->valid == 255);
            // The record is common to the chain, but each server has its own attachment, and each
            // attachment lists the company cursor made for it.
            REQUIRE(c->record == cc->record && c->attachment->company_cursors == c);
        }
        REQUIRE(n == 3 && c_servers != nullptr);
        // No server is marked for reading, so reads go to the head of the chain.
        REQUIRE(cc->record->read_cursor == cc && cc->record->key_number == 1);
        REQUIRE(cc->record->logical_company == 1 && cc->record->physical_company == 1);
        REQUIRE(cursor->company_cursors == cc && cc->record->cursor == cursor);
        REQUIRE(check_cursor(cc) == 0 && check_att_cursor(cc) == 0);
        // The same company again: the same company cursor, nothing new.
        c_company_cursor *again = nullptr;
        REQUIRE(get_company_cursor(1, cursor, &again) == 0 && again == cc);

        // The attachment is remembered before closing, because the way to it leads through the
        // company cursor. It is still there after zdb_close and shows that its list is empty and
        // that nothing was parked, as there were no unsent entries.
        c_table_attachment *first = cc->attachment;
        REQUIRE(zdb_close(cursor) == 0);
        REQUIRE(first->company_cursors == nullptr && first->parked == nullptr);
        REQUIRE(zdb_close(unreachable) == 0);
        REQUIRE(zdb_logoff() == 0);
    });
    expect_ok(r);
    // The first and third lines come from zdb_open and zdb_close themselves; the "(int)" line
    // names a company and belongs to closing one company's cursors. The unreachable table does not
    // matter here.
    for (const char *line :
         {"zdb_open       on tccom003 company 001 (cursor ", "zdb_open on tccom003 company 001\n",
          "zdb_close      on tccom003             (cursor ",
          "zdb_close(int) on tccom003 company 001 (cursor "})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    // Each server saw the session and nothing of the table.
    for (int server = 1; server <= 3; ++server) {
        SCOPED_TRACE(server);
        // One session request per server, although the program opened several cursors in that
        // session.
        EXPECT_EQ(requests(server, "ATT_SESSION").size(), 1u);
        EXPECT_TRUE(requests(server, "EXE_TBL_CNTR").empty());
        EXPECT_TRUE(requests(server, "EXE_ROW_CNTR").empty());
        EXPECT_TRUE(requests(server, "DD_INFO_TABLE").empty());
    }
}

// Reads go to the first server marked "+" (the first server's own mark wins), else to the first
// server.
TEST_F(Cursors, TheReadCursorIsTheFirstServerPreferredForReads) {
    // In the first case servers 2 and 3 are both marked, and the earlier one wins, which is index
    // 1. In the second the first server carries a mark, so index 0 stands although server 2 has
    // one too.
    struct Case {
        const char *servers;
        int reader;  // index in the chain
    } cases[] = {{"informix1&informix2+&informix3+", 1},
                 {"informix1+&informix2+", 0},
                 {"informix1&informix2&informix3", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.servers);
        tabledef(std::string("tccom003:*:") + c.servers + "\ntccom:*:informix1\n");
        const int reader = c.reader;
        expect_ok(program([reader] {
            init_and_logon("cursor_test");
            c_cursor *cursor = nullptr;
            REQUIRE(zdb_open(&cursor, "tccom003", 1, nullptr, 0, zdb_start_session("r")) == 0);
            c_company_cursor *cc = nullptr;
            REQUIRE(get_company_cursor(1, cursor, &cc) == 0);
            c_company_cursor *expected = cc;
            // The chain is in the order of the tabledef line, so the index counts steps along
            // next_copy.
            for (int i = 0; i < reader; ++i) expected = expected->next_copy;
            REQUIRE(expected != nullptr && cc->record->read_cursor == expected);
            REQUIRE(zdb_logoff() == 0);
        }));
    }
}
// Closing a cursor whose update buffer still has unsent entries does not release its company
// cursors: they move from the attachment's company_cursors to its parked list. The next cursor for
// the same session, table and company takes them back as a whole chain. The test follows one such
// chain through closing, reuse, sharing and a damaged state.
TEST_F(Cursors, ParkedCompanyCursorsAreTakenBackByTheNextOpen) {
    tabledef("tccom002:*:informix1&informix2\ntccom:*:informix1\n");
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        const int id = zdb_start_session("s");
        c_session *session = lookup_session(id);
        c_cursor *first = nullptr;
        // The cursors here are opened with company -1 and get their company from the
        // get_company_cursor call, which lets one table be used for company 1 and company 2.
        REQUIRE(zdb_open(&first, "tccom002", -1, nullptr, 0, id) == 0);
        c_company_cursor *cc = nullptr;
        REQUIRE(get_company_cursor(1, first, &cc) == 0);
        c_company_cursor *copy = cc->next_copy;
        REQUIRE(copy != nullptr && copy->next_copy == nullptr);
        add_pending_entry(cc);

        // Closing with unsent entries parks both company cursors.
        REQUIRE(zdb_close(first) == 0);
        REQUIRE(session->cursors == nullptr);
        // Each server has its own attachment, so the head and the copy are parked separately, each
        // on its own list.
        REQUIRE(cc->attachment->parked == cc && cc->attachment->company_cursors == nullptr);
        REQUIRE(copy->attachment->parked == copy && copy->attachment->company_cursors == nullptr);

        // Another company is another pair: new company cursors.
        c_cursor *second = nullptr;
        REQUIRE(zdb_open(&second, "tccom002", -1, nullptr, 0, id) == 0);
        c_company_cursor *other = nullptr;
        // Company 2 has no parked company cursors, so the ones of company 1 must stay where they
        // are.
        REQUIRE(get_company_cursor(2, second, &other) == 0 && other != cc);

        // The same table and company takes the parked ones back, with its own bindings.
        int32_t order = 0;
        zdb_column_desc d{};
        // One bound variable is enough to tell the new cursor from the first, which was opened
        // without bindings.
        d.variable = &order;
        d.size = 4;
        d.depth = 1;
        d.type = 3;
        std::strcpy(d.column, "tccom002.order");
        c_cursor *third = nullptr;
        REQUIRE(zdb_open(&third, "tccom002", -1, &d, 1, id) == 0);
        c_company_cursor *back = nullptr;
        // The same pointers come back in the same order: the head from the first server and its
        // copy from the second.
        REQUIRE(get_company_cursor(1, third, &back) == 0 && back == cc && back->next_copy == copy);
        REQUIRE(cc->attachment->parked == nullptr && cc->attachment->company_cursors == cc);
        REQUIRE(copy->attachment->parked == nullptr && copy->attachment->company_cursors == copy);
        // The record is reused but must not keep what it had from the closed cursor. Bindings and
        // owner now come from the third cursor, otherwise rows would go to variables of a cursor
        // that is gone.
        REQUIRE(cc->record->bindings == third->bindings && cc->record->binding_count == 1);
        REQUIRE(cc->record->cursor == third && third->company_cursors == cc);

        // A further cursor on the pair shares the update buffer (one reference per server).
        c_cursor *fourth = nullptr;
        REQUIRE(zdb_open(&fourth, "tccom002", -1, nullptr, 0, id) == 0);
        c_company_cursor *shared = nullptr;
        REQUIRE(get_company_cursor(1, fourth, &shared) == 0 && shared != cc);
        REQUIRE(shared->record->update_buffer == cc->record->update_buffer);
        // The buffer is found by company, session and table, and not by cursor, which is why two
        // cursors on the same pair meet in it.
        REQUIRE(find_update_buffer(1, session, cc->attachment->key->table) ==
                cc->record->update_buffer);
        // Two cursors with company cursors on two servers each make 2 x 2 = 4 references.
        REQUIRE(cc->record->update_buffer->references == 4);
        // Its entries are pending for both: that one is parked as well.
        REQUIRE(zdb_close(fourth) == 0 && shared->attachment->parked == shared);
        // Parked company cursors go on holding their references, so closing the fourth cursor
        // leaves the count at 4 and the entries alive.
        REQUIRE(cc->record->update_buffer->references == 4);

        // Parked again, the company cursors are released with their server sessions at logoff.
        REQUIRE(zdb_close(third) == 0 && cc->attachment->parked == cc);

        // Parked copies without the first server's company cursor are not taken back.
        c_company_cursor *const parked_first = cc->attachment->parked;
        // The first server's list is emptied by hand while the second server keeps its parked
        // copies, a state that the calls used above do not produce.
        cc->attachment->parked = nullptr;
        c_cursor *fifth = nullptr;
        REQUIRE(zdb_open(&fifth, "tccom002", -1, nullptr, 0, id) == 0);
        // Taking back the copies alone would give a chain without a head, so the call fails with
        // 509 and leaves both the cursor and the parked copies as they were.
        REQUIRE(get_company_cursor(1, fifth, &back) == -1 && zdb_errno == 509);
        REQUIRE(fifth->company_cursors == nullptr && copy->attachment->parked != nullptr);
        // The list is put back so that logoff finds the parked company cursors again and can
        // release them.
        cc->attachment->parked = parked_first;
        REQUIRE(zdb_close(fifth) == 0);
        REQUIRE(zdb_close(second) == 0);
        REQUIRE(zdb_logoff() == 0);
    });
    expect_ok(r);
    // The message counts servers from 0: server 0 is informix1, whose list was emptied, and server
    // 1 is informix2.
    EXPECT_NE(khu.read("log/cursor_test.log")
                  .find("Copy cursor of server 1 is pending but cursor of server 0 is not pending"),
              std::string::npos);
}

TEST_F(Cursors, CreateTableFailingOnTheSecondOfThreeServersIsUndoneOnTheFirstOnly) {
    // The table exists on the second server only.
    tabledef("tccom003:*:informix2\ntccom:*:informix1\n");
    // Used twice: first to put the table on the second server, and at the end to prove that the
    // first server has none left. A table that was still there would make the create fail and the
    // child with it.
    const auto create = [this] {
        return program([] {
            init_and_logon("cursor_test");
            c_cursor *cursor = nullptr;
            const int id = zdb_start_session("c");
            REQUIRE(zdb_open(&cursor, "tccom003", 1, nullptr, 0, id) == 0);
            int32_t argument = 0;
            REQUIRE(table_command(cursor, C_TBL_CREATE_TABLE, &argument) == 0);
            REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == 0);  // a table is made in the transaction
            REQUIRE(zdb_logoff() == 0);
        });
    };
    expect_ok(create());
    // The logs now start empty, so what is checked below comes from the failing program alone.
    forget_requests();

    // The same table now has three servers. The create works on the first, meets the existing
    // table on the second and stops there.
    tabledef("tccom003:*:informix1&informix2&informix3\ntccom:*:informix1\n");
    khu.write("lib/defaults/db_resource", "zdb_debug: 2\n");
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tccom003", 1, nullptr, 0, zdb_start_session("m")) == 0);
        int32_t argument = 0;
        REQUIRE(table_command(cursor, C_TBL_CREATE_TABLE, &argument) == -1);
        REQUIRE(zdb_errno == DRV_REPLY_TABLE_EXISTS);
        REQUIRE(zdb_logoff() == 0);
    });
    expect_ok(r);
    // The first server made the table (after it was sent the dictionary) and dropped it again
    // for its own server session; the third was never asked.
    EXPECT_EQ(requests(1, "EXE_TBL_CNTR"),
              (std::vector<std::string>{"EXE_TBL_CNTR 513 tccom003 001 s=1 word=0xc004 arg=0 seq=1",
                                        "EXE_TBL_CNTR 0 tccom003 001 s=1 word=0xc004 arg=0 seq=1",
                                        "EXE_TBL_CNTR 0 tccom003 001 s=1 word=0x6 arg=0 seq=1"}));
    // The last line is the one that counts, since a server may first answer 513 to ask for the
    // dictionary and then get the same request again, as the first server's log shows. 507 is the
    // reply that the table exists, and that table is not dropped.
    EXPECT_EQ(requests(2, "EXE_TBL_CNTR").back(),
              "EXE_TBL_CNTR 507 tccom003 001 s=1 word=0xc004 arg=0 seq=1");
    EXPECT_TRUE(requests(3, "EXE_TBL_CNTR").empty());
    EXPECT_NE(r.err.find("<- EXE_TBL_CNTR failed errno 507, arg 0\n"), std::string::npos) << r.err;
    EXPECT_NE(khu.read("log/cursor_test.log").find("error in copy db on 'tccom003' error 507"),
              std::string::npos);

    // The first server has no table left: a create there succeeds.
    tabledef("tccom003:*:informix1\ntccom:*:informix1\n");
    expect_ok(create());
}

TEST_F(Cursors, TablesOnSeveralServersAreLockedOnEachBeforeTheCommand) {
    // With more than one server, a command that needs a lock is preceded by lock_table on each
    // server, and the command itself follows only after that. Creating a table and counting rows
    // go out without this step.
    tabledef("tccom003:*:informix1&informix2&informix3\ntccom:*:informix1\n");
    khu.write("lib/defaults/db_resource", "zdb_debug: 2\n");
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tccom003", 1, nullptr, 0, zdb_start_session("l")) == 0);
        int32_t argument = 0;
        REQUIRE(table_command(cursor, C_TBL_CREATE_TABLE, &argument) == 0);
        // lock_table: the locks are the command; the answer is 0.
        argument = 5;
        // The 5 is neither sent nor left standing: the servers log arg=0, and the caller reads 0
        // afterwards.
        REQUIRE(table_command(cursor, C_TBL_LOCK_TABLE, &argument) == 0 && argument == 0);
        argument = 99;
        // Here the caller's argument does go out, as arg=99 in the logs, and is replaced by the
        // answer, 0 rows.
        REQUIRE(table_command(cursor, C_TBL_NR_ROWS, &argument) == 0 && argument == 0);
        // drop_table: locked for dropping on each, then dropped on each.
        argument = 0;
        REQUIRE(table_command(cursor, C_TBL_DROP_TABLE, &argument) == 0);
        // The count fails on the first server and the chain stops there. This gives the single 506
        // reply that is checked at the end.
        REQUIRE(table_command(cursor, C_TBL_NR_ROWS, &argument) == -1);
        REQUIRE(zdb_errno == DRV_REPLY_NO_TABLE);
        REQUIRE(zdb_logoff() == 0);
    });
    expect_ok(r);
    for (int server = 1; server <= 3; ++server) {
        SCOPED_TRACE(server);
        std::vector<std::string> words;
        // Asking for "EXE_TBL_CNTR 0" keeps the requests that succeeded. Requests answered with
        // 513 to get the dictionary, and the failing count, are left out.
        for (const std::string &line : requests(server, "EXE_TBL_CNTR 0")) {
            const size_t at = line.find("word=");
            // Cuts out the part from "word=" up to " seq", for example "word=0xc004 arg=0", so
            // that server and sequence do not enter the comparison.
            words.push_back(line.substr(at, line.find(" seq") - at));
        }
        // In order: create, the lock asked for by the caller, the row count, the lock for dropping
        // and the drop. The two locks have the same code 7 but differ in flags and argument:
        // 0x6007 with 0 for the caller's lock, 0x4007 with 1 before a drop.
        EXPECT_EQ(words, (std::vector<std::string>{"word=0xc004 arg=0", "word=0x6007 arg=0",
                                                   "word=0x8 arg=99", "word=0x4007 arg=1",
                                                   "word=0xc006 arg=0"}));
    }
    // A command that fails on a server is not sent to the servers after it.
    EXPECT_EQ(requests(1, "EXE_TBL_CNTR 506").size(), 1u);
    EXPECT_TRUE(requests(2, "EXE_TBL_CNTR 506").empty());
    EXPECT_NE(r.err.find(" (tccom003001) action lock_table arg 0\n<- EXE_TBL_CNTR ok\n"),
              std::string::npos)
        << r.err;
}

// A table with an audit copy: create and clear go to the audit server first; each clear with
// argument 0 carries the session's update sequence and increments it.
TEST_F(Cursors, ClearTableOnATableWithAnAuditCopyCarriesTheUpdateSequence) {
    // The audit server is added to the existing entries, since informix1 is still needed as the
    // server that keeps the table.
    khu.write("lib/ipc_info", khu.read("lib/ipc_info") + "audit1 p ${KHU}/bin/zdb_driver\n");
    khu.write("lib/defaults/audit1", "driver_request_log: " + khu.at("log/audit1") + "\n");
    tabledef("tccom003:*:informix1&audit1\ntccom:*:informix1\n");
    expect_ok(program([] {
        init_and_logon("cursor_test");
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tccom003", 1, nullptr, 0, zdb_start_session("u")) == 0);
        c_company_cursor *cc = nullptr;
        REQUIRE(get_company_cursor(1, cursor, &cc) == 0);
        // An audit copy is not part of the next_copy chain; it hangs on the record. For locking,
        // this is a table on one server, and so no lock request appears in the expected lists.
        REQUIRE(cc->next_copy == nullptr && cc->record->audit_copies != nullptr);
        int32_t argument = 0;
        REQUIRE(table_command(cursor, C_TBL_CREATE_TABLE, &argument) == 0);
        for (int i = 0; i < 2; ++i) {
            // The argument is reset each time because the call may write an answer into it, and a
            // clear carries the sequence only when it is sent with 0.
            argument = 0;
            REQUIRE(table_command(cursor, C_TBL_CLEAR_TABLE, &argument) == 0);
        }
        // The sequence starts at 1. The create shows 1 and leaves it alone, the first clear sends
        // 1 and makes it 2, the second sends 2 and makes it 3.
        REQUIRE(cursor->session->update_sequence == 3);
        REQUIRE(zdb_logoff() == 0);
    }));
    const std::vector<std::string> expected = {
        "EXE_TBL_CNTR 0 tccom003 001 s=1 word=0xc004 arg=0 seq=1",
        "EXE_TBL_CNTR 0 tccom003 001 s=1 word=0x6005 arg=0 seq=1",
        "EXE_TBL_CNTR 0 tccom003 001 s=1 word=0x6005 arg=0 seq=2"};
    EXPECT_EQ(requests(1, "EXE_TBL_CNTR 0"), expected);
    std::vector<std::string> audit;
    std::istringstream in(khu.read("log/audit1"));
    // The audit server has no number for requests(), so its log is read directly. The first word
    // of each line is cut off to make the lines comparable with the expected ones.
    for (std::string line; std::getline(in, line);)
        if (line.find(" EXE_TBL_CNTR 0") != std::string::npos)
            audit.push_back(line.substr(line.find(' ') + 1));
    // Both servers must see the same requests with the same sequence numbers, so the increment
    // happens once per clear and not once per server.
    EXPECT_EQ(audit, expected);
}

// When a lock fails, the servers that already granted theirs get an abort. The server that refused
// gets none, and the command itself is sent to nobody.
TEST_F(Cursors, ALockThatFailsMakesTheServersLockedBeforeItAbort) {
    // The table exists on the first two servers only.
    tabledef("tccom003:*:informix1&informix2\ntccom:*:informix1\n");
    // The same steps serve for preparing the table and for the failing clear; the code and the
    // expected result are the difference.
    const auto run = [this](int code, int result) {
        return program([code, result] {
            init_and_logon("cursor_test");
            c_cursor *cursor = nullptr;
            const int id = zdb_start_session("a");
            REQUIRE(zdb_open(&cursor, "tccom003", 1, nullptr, 0, id) == 0);
            int32_t argument = 0;
            REQUIRE(table_command(cursor, code, &argument) == result);
            REQUIRE(result == 0 || zdb_errno == DRV_REPLY_NO_TABLE);
            // The create must be committed to last beyond this program. The failing clear has
            // nothing to commit.
            if (code == C_TBL_CREATE_TABLE) REQUIRE(zdb_exec_db(C_DB_COMMIT, id) == 0);
            REQUIRE(zdb_logoff() == 0);
        });
    };
    expect_ok(run(C_TBL_CREATE_TABLE, 0));
    forget_requests();
    tabledef("tccom003:*:informix1&informix2&informix3\ntccom:*:informix1\n");
    expect_ok(run(C_TBL_CLEAR_TABLE, -1));
    for (int server = 1; server <= 2; ++server) {
        SCOPED_TRACE(server);
        // The lock before a clear carries argument 2. The list has no 0x6005, so the clear itself
        // never went out, not even to the servers that were locked.
        EXPECT_EQ(
            requests(server, "EXE_TBL_CNTR 0"),
            std::vector<std::string>{"EXE_TBL_CNTR 0 tccom003 001 s=1 word=0x6007 arg=2 seq=1"});
        // Word 3 is the abort. It is sent once to each server session that had granted its lock.
        EXPECT_EQ(requests(server, "EXE_DB_CNTR"),
                  std::vector<std::string>{"EXE_DB_CNTR 0 s=1 word=3"});
    }
    // The assertion ends the test on an empty list, because back() needs at least one element.
    ASSERT_FALSE(requests(3, "EXE_TBL_CNTR").empty());
    EXPECT_EQ(requests(3, "EXE_TBL_CNTR").back(),
              "EXE_TBL_CNTR 506 tccom003 001 s=1 word=0x6007 arg=2 seq=1");
    EXPECT_TRUE(requests(3, "EXE_DB_CNTR").empty());
}

TEST_F(Cursors, CommitsAndAbortsReachTheDriversAndTheVodeTrace) {
    khu.write("lib/defaults/db_resource", "zdb_debug: 2\n");
    const std::string trace = khu.at("log/trans.vode");
    const ChildResult r = program([trace] {
        // The trace settings are made inside the child and before logon, so they hold for the
        // whole program and leave the test process untouched.
        setenv("VODE", "trans 1 th off", 1);
        setenv("BLATLOG", trace.c_str(), 1);
        init_and_logon("cursor_test");
        const int id = zdb_start_session("t");
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tccom001", 1, nullptr, 0, id) == 0);
        int32_t argument = 0;
        REQUIRE(table_command(cursor, C_TBL_CREATE_TABLE, &argument) == 0);
        REQUIRE(table_command(cursor, C_TBL_CLEAR_TABLE, &argument) == 0);
        c_server_session *ss = cursor->company_cursors->attachment->server_session;
        // Commit and abort are sent directly to one server session, without going through
        // zdb_exec_db, so that each gives one request and one trace record.
        REQUIRE(send_exe_db_cntr(db_command_word(C_DB_COMMIT), ss) == 0);
        REQUIRE(send_exe_db_cntr(db_command_word(C_DB_ABORT), ss) == 0);
        // The driver's process number differs from run to run. It is kept here so that the records
        // can be compared with it and printed as "ok".
        const uint32_t pid = ss->server->driver_pid;

        // An audit server of the session that was never connected answers for itself.
        td_server audit{};
        // The entry is built by hand instead of through tabledef. The casts are needed because the
        // fields are plain char pointers while string literals are const.
        audit.flags = TD_TYPE_AUDIT;
        audit.name = const_cast<char *>("audit");
        audit.specs = const_cast<char *>("");
        td_element entry{};
        entry.server = &audit;
        c_session *session = lookup_session(id);
        // This gives the session an audit server without starting its driver. The commit that
        // follows returns 0 and leaves "driver not activated" in the debug output, and no trace
        // record.
        REQUIRE(open_server(&entry, session) != nullptr);
        REQUIRE(send_exe_db_cntr_audit(session, db_command_word(C_DB_COMMIT)) == 0);
        REQUIRE(zdb_logoff() == 0);

        // The trace file is closed before it is read back, and the read classes are narrowed to
        // transactions so that other records do not turn up in the output.
        vode_close_file();
        vode_set_read_classes(1u << VODE_TRANS);
        for (;;) {
            int length = 0;
            const unsigned char *data = nullptr;
            // Zero or a negative result ends the loop, so both the end of the file and a failed
            // read stop it.
            if (vode_read_record(nullptr, nullptr, &data, &length, nullptr) <= 0) break;
            auto u32 = [data](int at) {
                // The record stores numbers with the low byte first. Putting them together byte by
                // byte works at any offset, whatever the alignment of the data.
                return static_cast<uint32_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
                                             data[at + 3] << 24);
            };
            // The kind is in bytes 0 and 1, the session number at 12, the driver's process number
            // at 20 and s_id at 24. The last field ends at 24 + 4 = 28, the length that is
            // printed.
            std::printf("kind %d session %u driver %s s_id %u length %d\n", data[0] | data[1] << 8,
                        u32(12), u32(20) == pid ? "ok" : "?", u32(24), length);
        }
    });
    expect_ok(r);
    // Kind 3 is the commit and kind 4 the abort, in the order they were sent.
    EXPECT_EQ(r.out,
              "kind 3 session 1 driver ok s_id 1 length 28\n"
              "kind 4 session 1 driver ok s_id 1 length 28\n");
    EXPECT_EQ(requests(1, "EXE_DB_CNTR"),
              (std::vector<std::string>{"EXE_DB_CNTR 0 s=1 word=1", "EXE_DB_CNTR 0 s=1 word=3"}));
    EXPECT_NE(r.err.find(" s_id 1 action (1)commit_trans\n<- EXE_DB_CNTR ok\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" s_id 0 action (1)commit_trans\n<- EXE_DB_CNTR ok (driver not "
                         "activated)\n"),
              std::string::npos)
        << r.err;
}

TEST_F(Cursors, CompanyNumbersAreMappedPerTable) {
    // The module line sends the logical companies 5 and 6 to physical company 1. Leading zeros are
    // not required.
    khu.write("lib/compnr6.2", "tccom:1:5,6\n");
    khu.write("lib/defaults/db_resource", "zdb_debug: 1\n");
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        // Company 5 is mapped to 1, and 7 has no mapping and stays 7. A table name of 7 characters
        // is refused with 102, and numbers outside 0 to 999 with 519, before any mapping.
        REQUIRE(zdb_get_physical_compnr("tccom001", 5) == 1);
        REQUIRE(zdb_get_physical_compnr("tccom001", 7) == 7);
        REQUIRE(zdb_get_physical_compnr("tccom01", 5) == -1 && zdb_errno == 102);
        REQUIRE(zdb_get_physical_compnr("tccom001", 1000) == -1 && zdb_errno == 519);
        REQUIRE(zdb_get_physical_compnr("tccom001", -1) == -1 && zdb_errno == 519);
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tccom001", 5, nullptr, 0, zdb_start_session("map")) == 0);
        c_company_cursor *cc = nullptr;
        REQUIRE(get_company_cursor(5, cursor, &cc) == 0);
        // The record keeps both numbers: the logical one the program asked for and the physical
        // one whose table is used.
        REQUIRE(cc->record->logical_company == 5 && cc->record->physical_company == 1);
        // The drivers are told the logical company.
        int32_t argument = 0;
        REQUIRE(send_exe_tbl_cntr(cc, table_command_word(C_TBL_CREATE_TABLE), &argument) == 0);
        REQUIRE(zdb_logoff() == 0);
    });
    expect_ok(r);
    EXPECT_NE(r.err.find("Warning: compnr 005 mapped to 001 for tccom001\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(requests(1, "EXE_TBL_CNTR 0"),
              std::vector<std::string>{"EXE_TBL_CNTR 0 tccom001 005 s=1 word=0xc004 arg=0 seq=1"});
    // The request names company 005, while the driver's table is tccom001_001: the physical
    // company goes into the table name.
    EXPECT_EQ(requests(1, "DD_INFO_TABLE"),
              std::vector<std::string>{"DD_INFO_TABLE 0 tccom001 005 -> tccom001_001"});
}

TEST_F(Cursors, ReadsByKeyAndSystemMessagesReachTheirDriver) {
    khu.write("lib/defaults/db_resource", "zdb_debug: 2\n");
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tccom001", 1, nullptr, 0, zdb_start_session("k")) == 0);
        c_company_cursor *cc = nullptr;
        REQUIRE(get_company_cursor(1, cursor, &cc) == 0);
        // The read is repaired with the dictionary the driver asks for; the table itself was
        // never created.
        std::vector<unsigned char> key(static_cast<size_t>(cursor->table->internal_length), ' ');
        std::memcpy(key.data(), "C00042", 6);
        REQUIRE(send_exe_row_cntr(1, cc, 0, key.data(), 6, nullptr) == -1);
        // There is no table yet, so the repeated read ends with 506. The key buffer can be used
        // again for the second read.
        REQUIRE(zdb_errno == DRV_REPLY_NO_TABLE);
        // With the table and a row in it, the reply row is written over the key image.
        int32_t argument = 0;
        REQUIRE(table_command(cursor, C_TBL_CREATE_TABLE, &argument) == 0);
        // The row starts from the table's default values, so columns that are not set here still
        // hold valid contents. Then the code column is filled in at its offset.
        std::vector<unsigned char> row(cursor->table->default_row,
                                       cursor->table->default_row + cursor->table->internal_length);
        row.resize(row.size() + 2, 0);
        const dd_column *code = ddcolumn("tccom001.code");
        REQUIRE(code != nullptr);
        std::memcpy(row.data() + code->offset, "C00042", 6);
        c_cursor *writer = nullptr;
        // The writer is a second cursor in the same session, bound to the row buffer, so the
        // insert takes its values from there.
        REQUIRE(zdb_open(&writer, "tccom001", 1, row.data(), 0, cursor->session->id) == 0);
        REQUIRE(zdb_exec_row(writer, 22, 0, 1) == 0);  // db_insert
        REQUIRE(send_exe_row_cntr(1, cc, 0, key.data(), 6, nullptr) == 0);
        REQUIRE(c_request_block.row_cntr.row_length > 0);
        // The code is now looked for at its column offset, since the buffer holds a row and no
        // longer a bare key.
        REQUIRE(std::memcmp(key.data() + code->offset, "C00042", 6) == 0);
        // An answer replaces the message.
        c_server *server = cc->attachment->server_session->server;
        const char *message = "hello";
        int length = 5;
        // Length and message serve for both directions: they describe the text to send and
        // afterwards the answer.
        REQUIRE(send_exe_system(DRV_SYS_ECHO, server, &length, &message) == 0);
        REQUIRE(length == 5 && std::memcmp(message, "hello", 5) == 0 &&
                message != std::string_view("hello").data());
        REQUIRE(zdb_logoff() == 0);
    });
    expect_ok(r);
    // The first read appears twice: 513 asks for the dictionary, and the repeat finds no table,
    // 506. The second read needs one request, because the driver has the dictionary by then.
    EXPECT_EQ(
        requests(1, "EXE_ROW_CNTR"),
        (std::vector<std::string>{"EXE_ROW_CNTR 513 tccom001 001", "EXE_ROW_CNTR 506 tccom001 001",
                                  "EXE_ROW_CNTR 0 tccom001 001"}));
    EXPECT_NE(r.err.find(" (tccom001001) arg : 0\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("<- EXE_ROW_CNTR failed errno 506\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("<- EXE_ROW_CNTR ok\nRcvd row : code='C00042"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("<- EXE_SYSTEM answer len 5 (hello)\n"), std::string::npos) << r.err;
}
