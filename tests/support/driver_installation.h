// A test installation for programs that log on and work against our driver: a user ("user1"),
// the development tools 7.6, the sample dictionary, and our driver under three logical names
// ("informix1" .. "informix3"), each with a request log of its own ("log/informixN"); the tables
// of module tccom are on informix1 until a test writes another table definition.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/build_tree.h"
#include "support/child_process.h"
#include "support/dd_fixture.h"
#include "support/khu_root.h"
#include "support/program_steps.h"
#include "zdb_api.h"
#include "platform/al_log.h"
#include "dbclient/c_compnr.h"
#include "dbclient/c_tabledef.h"
#include "db/lib/sql/Schema/SQLSchema.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_user.h"
#include "zdb_log.h"

namespace zdbtest {

class DriverInstallationTest : public KhuTest {
  protected:
    void SetUp() override {
        khu.make_current();
        DdFixture dd(khu);
        dd.write_data_languages({"eng"});
        dd.write_sample();
        khu.write("lib/user/u/uuser1", "usertype: S\npacc: tools\n");
        khu.write("lib/tss_locale6.2", "ISO-8859-1: ISO88591, C\n");
        khu.write("lib/fd6.2.tools", "odtrel:${KHU}/none:${KHU}/dt/7.6\n*:${KHU}/dict\n");
        khu.write("dt/7.6/odtrel/orelease", "");
        make_dirs(khu.at("bin"));
        std::filesystem::create_symlink(zdbtest::binary_dir() + "/servers/driver/zdb_driver",
                                        khu.at("bin/zdb_driver"));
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

    // Runs a program: the environment of a user of the installation, then `body`; with
    // `check_leaks` set, a leak check when the body returns (check_leaks_now: exit code 23 and
    // the report on standard error when memory leaked).
    ChildResult program(const std::function<void()> &body) {
        return finish_child(start_program(body), 60);
    }
    // program() in two steps, for programs that run at the same time: started now (from the
    // test's one thread, see start_in_child), collected by finish_child.
    StartedChild start_program(const std::function<void()> &body) {
        const std::string tmp = khu.at("tmp");
        const bool leaks = check_leaks;
        return start_in_child([&] {
            // The program starts as a fresh process would: the data languages and dictionaries
            // that tests of the test process loaded for another root are not its own, nor are the
            // table definitions, the company map and the SQL engine's table schemas made of them.
            al_user_clear_data_languages();
            dd_forget_loaded();
            tabledef_forget();
            compnr_map_forget();
            SQLSchema::ForgetAll();
            setenv("KHU_USER", "user1", 1);
            setenv("KHU_TMP", tmp.c_str(), 1);
            body();
            if (leaks) check_leaks_now();
        });
    }

    // Whether program() checks for leaks when its body returns.
    bool check_leaks = false;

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

// The program ended normally with exit code 0.
inline void expect_ok(const ChildResult &r) {
    EXPECT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// In the program: initialises the API under the name `program` and logs on as user1.
inline void init_and_logon(const char *program) {
    const int init = zdb_init_api(LOG_TO_FILE, program, 0, nullptr);
    if (init != 0) std::printf("init %d\n", init);
    REQUIRE(init == 0);
    REQUIRE(zdb_logon("user1") == 0);
}

}  // namespace zdbtest
