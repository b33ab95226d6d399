// The client's process-wide records: session ids and their records, the detail of a failed
// buffered update, stale company cursors, list links and the client message text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dbclient/c_logon.h"
#include "dbclient/c_state.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "support/log_capture.h"
#include "zdb_api.h"

using namespace zdbtest;

namespace {

// These tests exercise the client's process-wide state, namely the session table and list, the
// server list, the message text and zdb_errno. Because that state outlives a single test, the
// fixture resets it before and after each one and sends log output to a captured text that the
// tests search. Sessions are marked in use by writing c_session_in_use directly, without a logon,
// and server records are linked by hand. Failures are mostly checked as a pair: the return value
// and the code left in zdb_errno.
class ClientState : public ::testing::Test {
  protected:
    void SetUp() override {
        c_state_reset();
        zdb_errno = 0;
        captured_log().clear();
        log_set_progname("statetest", 0, 0, 1);
        log_set_log_hook(capture_log_message);
    }
    void TearDown() override {
        // The hook is removed before the reset, so nothing the reset logs can reach the captured
        // text.
        log_set_log_hook(nullptr);
        c_state_reset();
    }
};

}  // namespace

// Valid ids run from 1 to 255. The result is 0 when a record is found, 1 for an id that is out of
// range or not in use, and 2 for an id in use that has no record yet.
TEST_F(ClientState, SessionIdsOutsideTheRangeOrNotInUseAreNeverFound) {
    c_session *s = reinterpret_cast<c_session *>(1);
    for (int id : {-1, 0, 256, 1000}) {
        EXPECT_EQ(find_session_by_id(id, &s), 1) << id;
    }
    EXPECT_EQ(find_session_by_id(7, &s), 1);  // not in use
    c_session_in_use[7] = 1;
    EXPECT_EQ(find_session_by_id(7, &s), 2);  // in use, no record yet
    c_session *record = new_session_record(7);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(find_session_by_id(7, &s), 0);
    EXPECT_EQ(s, record);
    c_session_in_use[7] = 0;  // a stopped session keeps its record but is not found
    EXPECT_EQ(find_session_by_id(7, &s), 1);
}

// Uses 255, the highest valid id. The record is at the head of c_sessions and has no successor
// after the second lookup, which proves that the lookup reused it.
TEST_F(ClientState, LookupCreatesTheRecordOfAnIdInUseOnce) {
    c_session_in_use[255] = 1;
    c_session *first = lookup_session(255);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, 255);
    EXPECT_EQ(first->name[0], '\0');
    EXPECT_EQ(first->detail.company, -1);
    EXPECT_EQ(c_sessions, first);
    EXPECT_EQ(lookup_session(255), first);
    EXPECT_EQ(first->next, nullptr);  // no second record
}

TEST_F(ClientState, LookupOfAnInvalidIdLogsAndSets518) {
    // 0 and 256 lie just outside the range, while 3 is inside it but not in use; all three fail in
    // the same way.
    for (int id : {0, 256, 3}) {
        // Cleared for each id, so that a message or code left by the previous one cannot satisfy
        // the checks.
        captured_log().clear();
        zdb_errno = 0;
        EXPECT_EQ(lookup_session(id), nullptr);
        EXPECT_EQ(zdb_errno, 518);
        EXPECT_NE(
            captured_log().find("Invalid transaction id " + std::to_string(id) + " specified."),
            std::string::npos)
            << captured_log();
    }
    // A failed lookup must not leave a record behind.
    EXPECT_EQ(c_sessions, nullptr);
}

TEST_F(ClientState, DetailErrorOfASessionWithAndWithoutDetail) {
    c_session_in_use[4] = 1;
    // Non-null start values show that the call overwrites its outputs even when there is no detail
    // to report.
    char *table = reinterpret_cast<char *>(1), *extra = reinterpret_cast<char *>(1);
    int16_t company = 5;
    // A session in use but without an error gives code 0, null texts and company -1, the same
    // company value a new record starts with.
    EXPECT_EQ(zdb_get_detail_error(&table, &company, &extra, 4), 0);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(company, -1);
    EXPECT_EQ(extra, nullptr);

    c_session *s = lookup_session(4);
    ASSERT_NE(s, nullptr);
    s->detail.code = 1234;
    std::strcpy(s->detail.table, "tccom001");
    s->detail.company = 12;
    s->detail.extra = al_strdup("key exists", AL_DEFAULT | AL_FREEABLE, 0);
    EXPECT_EQ(zdb_get_detail_error(&table, &company, &extra, 4), 1234);
    EXPECT_STREQ(table, "tccom001");
    EXPECT_EQ(company, 12);
    EXPECT_STREQ(extra, "key exists");
    // Null outputs are skipped.
    EXPECT_EQ(zdb_get_detail_error(nullptr, nullptr, nullptr, 4), 1234);

    // Id 9 is not in use, so the result is -1 instead of a detail code, and both ways of reading
    // the error give 518.
    EXPECT_EQ(zdb_get_detail_error(&table, &company, &extra, 9), -1);
    EXPECT_EQ(zdb_errno, 518);
    EXPECT_EQ(zdb_get_zdb_errno(), 518);
}

// The cursor owns a chain of two company cursors, first and its copy, linked through next_copy.
// The third, other, carries the valid marker but is not in the chain, so the marker alone is not
// enough to pass.
TEST_F(ClientState, StaleCompanyCursorsFailWith509) {
    c_company_record record{};
    c_company_cursor copy{};
    copy.valid = C_VALID_MARKER;
    copy.is_copy = 1;
    copy.record = &record;
    c_company_cursor first{};
    first.valid = C_VALID_MARKER;
    first.next_copy = &copy;
    first.record = &record;
    c_company_cursor other{};
    other.valid = C_VALID_MARKER;
    c_cursor cursor{};
    cursor.company_cursors = &first;

    EXPECT_EQ(check_company_cursor(&cursor, &first), 0);
    // Without an owning cursor the check still accepts a valid company cursor.
    EXPECT_EQ(check_company_cursor(nullptr, &first), 0);
    zdb_errno = 0;
    EXPECT_EQ(check_company_cursor(&cursor, &other), -1);  // not the cursor's
    EXPECT_EQ(zdb_errno, 509);
    // Only the copy loses its marker; first keeps its own, yet checking first now fails, so the
    // check has to follow next_copy.
    copy.valid = 0;  // a copy being released
    zdb_errno = 0;
    EXPECT_EQ(check_company_cursor(&cursor, &first), -1);
    EXPECT_EQ(zdb_errno, 509);
    zdb_errno = 0;
    EXPECT_EQ(check_company_cursor(&cursor, nullptr), -1);
    EXPECT_EQ(zdb_errno, 509);
}

// The first argument decides whether the message is also logged: with 0 the log stays empty, with
// 1 the text appears there. Messages are joined without a separator.
TEST_F(ClientState, MessageTextGrowsAndIsEmptiedByReset) {
    EXPECT_EQ(get_zdb_msg(), nullptr);
    append_zdb_msg(0, "Maximum number of ZDB sessions (%d) reached", 255);
    ASSERT_NE(get_zdb_msg(), nullptr);
    EXPECT_STREQ(get_zdb_msg(), "Maximum number of ZDB sessions (255) reached");
    EXPECT_EQ(captured_log(), "");
    // Large enough to make the text grow, yet 44 + 3000 = 3044 characters stay below the 3075
    // limit, so nothing is cut here.
    const std::string big(3000, 'x');
    append_zdb_msg(1, "%s", big.c_str());
    EXPECT_EQ(std::string(get_zdb_msg()), "Maximum number of ZDB sessions (255) reached" + big);
    EXPECT_NE(captured_log().find(big), std::string::npos);
    // A message is cut at 3075 characters.
    reset_zdb_msg();
    append_zdb_msg(0, "%s", std::string(5000, 'y').c_str());
    EXPECT_EQ(std::strlen(get_zdb_msg()), 3075u);
    // After a reset the text is an empty string, not the null pointer seen before the first
    // message.
    EXPECT_STREQ(reset_zdb_msg(), "");
}

// A server session missing from one of its two lists is still released; the inconsistency is
// logged and reported as 215, and the other list is left without the record.
TEST_F(ClientState, DetachingAServerSessionMissingFromAListWarnsAndSets215) {
    struct Case {
        bool on_server, on_session;
        const char *warning;
    };
    for (const Case &c : {Case{true, false, "Warning: Session not in transaction's list."},
                          Case{false, true, "Warning: Session not in server's list."}}) {
        // Each case starts from empty lists, so the server and session of the previous case cannot
        // affect it.
        c_state_reset();
        captured_log().clear();
        c_server *server = new_server_record();  // not connected: no DET_SESSION is sent
        ASSERT_NE(server, nullptr);
        server->next = c_servers;
        c_servers = server;
        c_session *session = new_session_record(3);
        ASSERT_NE(session, nullptr);
        // Zeroed memory leaves the list links null, so the record is the only element of whichever
        // list it is put on.
        auto *ss = static_cast<c_server_session *>(
            al_alloc(sizeof(c_server_session), AL_DEFAULT | AL_FREEABLE | AL_ZERO, 0, nullptr));
        ASSERT_NE(ss, nullptr);
        ss->server = server;
        ss->session = session;
        if (c.on_server) {
            server->server_sessions = ss;
            // The count is raised together with the list. In the second case it stays 0, and the
            // detach must leave it at 0 instead of lowering it.
            server->session_count = 1;
        }
        if (c.on_session) session->server_sessions = ss;
        zdb_errno = 0;
        // The result is -1 although the record is released, so ss must not be used after this
        // call; the checks below read just the server and the session.
        EXPECT_EQ(detach_server_session(ss), -1) << c.warning;
        EXPECT_EQ(zdb_errno, 215) << c.warning;
        EXPECT_EQ(server->server_sessions, nullptr);
        EXPECT_EQ(server->session_count, 0u);
        EXPECT_EQ(session->server_sessions, nullptr);
        EXPECT_NE(captured_log().find(c.warning), std::string::npos) << captured_log();
    }
}
