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
#include "support/child_process.h"
#include "support/dd_fixture.h"
#include "support/khu_root.h"
#include "zdb_api.h"

using namespace zdbtest;

namespace {

const std::string kDriver = ZDB_BINARY_DIR "/servers/driver/zdb_driver";

// Ends the program with a line on standard output when a step does not give what it should.
#define REQUIRE(condition)                                                                       \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            std::printf("line %d: %s failed (zdb_errno %d)\n", __LINE__, #condition, zdb_errno); \
            std::fflush(stdout);                                                                 \
            std::_Exit(1);                                                                       \
        }                                                                                        \
    } while (0)

// The installation: a user, the development tools 7.6, the sample dictionary, and our driver
// under three logical names, each with a request log of its own ("log/informixN").
class UpdateBuffer : public KhuTest {
  protected:
    void SetUp() override {
        DdFixture dd(khu);
        dd.write_data_languages({"eng"});
        dd.write_sample();
        khu.write("lib/user/u/uuser1", "usertype: S\npacc: tools\n");
        khu.write("lib/tss_locale6.2", "ISO-8859-1: ISO88591, C\n");
        khu.write("lib/fd6.2.tools", "odtrel:${KHU}/none:${KHU}/dt/7.6\n*:${KHU}/dict\n");
        khu.write("dt/7.6/odtrel/orelease", "");
        make_dirs(khu.at("bin"));
        std::filesystem::create_symlink(kDriver, khu.at("bin/zdb_driver"));
        std::string ipc_info;
        for (int i = 1; i <= 3; ++i) {
            const std::string name = "informix" + std::to_string(i);
            ipc_info += name + " p ${KHU}/bin/zdb_driver\n";
            khu.write("lib/defaults/" + name,
                      "driver_request_log: " + khu.at("log/" + name) + "\n");
        }
        khu.write("lib/ipc_info", ipc_info + "broken p ${KHU}/bin/no_such_driver\n");
        tabledef("tccom:*:informix1\n");
    }

    void tabledef(const std::string &lines) { khu.write("lib/tabledef6.2", lines); }

    // Runs a program: the environment of a user of the installation, then `body`.
    ChildResult program(const std::function<void()> &body) {
        const std::string tmp = khu.at("tmp");
        return run_in_child(
            [&] {
                setenv("KHU_USER", "user1", 1);
                setenv("KHU_TMP", tmp.c_str(), 1);
                body();
            },
            60);
    }

    // The requests a server's driver answered: "<request> <reply code>[ <detail>]" each, without
    // the driver's pid; only those that begin with `prefix`.
    std::vector<std::string> requests(int server, const std::string &prefix = "") const {
        std::vector<std::string> out;
        std::istringstream in(khu.read("log/informix" + std::to_string(server)));
        for (std::string line; std::getline(in, line);) {
            line = line.substr(line.find(' ') + 1);
            if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
        }
        return out;
    }
    void forget_requests() const {
        for (int i = 1; i <= 3; ++i)
            std::filesystem::remove(khu.at("log/informix" + std::to_string(i)));
    }
};

void expect_ok(const ChildResult &r) {
    EXPECT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

void init_and_logon() {
    const int init = zdb_init_api(LOG_TO_FILE, "cursor_test", 0, nullptr);
    if (init != 0) std::printf("init %d\n", init);
    REQUIRE(init == 0);
    REQUIRE(zdb_logon("user1") == 0);
}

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
        init_and_logon();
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
        init_and_logon();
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
