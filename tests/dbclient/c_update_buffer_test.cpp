// Programs that buffer row writes of a session and send them to our driver as update batches. Each
// program runs in a child process of its own (logon holds for the life of a process); every driver
// writes the requests it answers to a request log of its server, which shows the conversation.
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

#include "classic/qp_rds.h"
#include "dbclient/c_attach.h"
#include "dbclient/c_commands.h"
#include "dbclient/c_cursor.h"
#include "dbclient/c_requests.h"
#include "dbclient/c_state.h"
#include "dbclient/c_update_buffer.h"
#include "platform/al_log.h"
#include "platform/al_vode.h"
#include "servers/driver/driver_codes.h"
#include "support/driver_installation.h"
#include "support/child_process.h"
#include "support/dd_fixture.h"
#include "support/khu_root.h"
#include "zdb_api.h"

using namespace zdbtest;

namespace {

class UpdateBuffer : public DriverInstallationTest {};

// An insert entry of the customers table with the key `key`.
std::vector<unsigned char> customer(c_company_cursor *cc, int key) {
    const dd_table *t = cc->attachment->key->table;
    std::vector<unsigned char> row(static_cast<size_t>(t->internal_length), ' ');
    std::snprintf(reinterpret_cast<char *>(row.data()), 7, "%06d", key);
    return row;
}

}  // namespace

TEST_F(UpdateBuffer, BatchedWritesGoAtTheFlushAfterTheMissingDictionaries) {
    tabledef("tccom001:*:informix1\n");
    const ChildResult r = program([] {
        init_and_logon("cursor_test");
        const int id = zdb_start_session("s");
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tccom001", 1, nullptr, 0, id) == 0);
        c_company_cursor *cc = nullptr;
        REQUIRE(get_company_cursor(1, cursor, &cc) == 0);
        for (int k = 1; k <= 3; ++k) REQUIRE(buffer_insert(cc, customer(cc, k).data(), 0, 0) == 0);
        REQUIRE(buffered_entry_count(cc) == 3);
        flush_buffered_updates(cc->attachment->server_session);
        REQUIRE(buffered_entry_count(cc) == 0);
        // A flush without entries sends nothing.
        REQUIRE(flush_buffered_updates(cc->attachment->server_session) == 0);
        std::_Exit(0);
    });
    expect_ok(r);
    const auto updates = requests(1, "EXE_UPDATE");
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].substr(0, 14), "EXE_UPDATE 513");
    EXPECT_EQ(requests(1, "DD_INFO_TABLE").size(), 1u);
}

TEST_F(UpdateBuffer, AlwaysFlushSendsEachWrite) {
    tabledef("tccom001:*:informix1\n");
    const ChildResult r = program([] {
        setenv("ZDB_ALWAYS_FLUSH", "1", 1);
        init_and_logon("cursor_test");
        const int id = zdb_start_session("s");
        c_cursor *cursor = nullptr;
        REQUIRE(zdb_open(&cursor, "tccom001", 1, nullptr, 0, id) == 0);
        c_company_cursor *cc = nullptr;
        REQUIRE(get_company_cursor(1, cursor, &cc) == 0);
        for (int k = 1; k <= 3; ++k) {
            buffer_insert(cc, customer(cc, k).data(), 0, 0);
            REQUIRE(buffered_entry_count(cc) == 0);
        }
        std::_Exit(0);
    });
    expect_ok(r);
    // The first write meets the missing dictionary and is repeated: four requests for three.
    EXPECT_EQ(requests(1, "EXE_UPDATE").size(), 4u);
}
