// The installation that the benchmarks working against our driver share: a user "bench", the
// development tools 7.6, the table tcdem001 (a 6-character code as key 1 and a long quantity), the
// table tcfet001 (a long id as key 1, a code, a quantity, an amount and a date) and our driver
// built beside the benchmark as the logical server "informix1" for every table.
#ifndef BENCH_BENCH_DRIVER_H
#define BENCH_BENCH_DRIVER_H

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "platform/al_errno.h"
#include "platform/al_log.h"
#include "platform/al_user.h"
#include "zdb_api.h"

namespace zdbbench {

// Writes the installation's files below `root` and sets the environment of its user.
inline void install_driver_bench(const std::string &root) {
    const auto write = [&root](const std::string &path, const std::string &text) {
        const std::filesystem::path p = root + "/" + path;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    };
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string driver =
        (self.parent_path().parent_path() / "servers/driver/zdb_driver").string();
    write("lib/user/u/ubench", "usertype: S\npacc: tools\n");
    write("lib/tss_locale6.2", "ISO-8859-1: ISO88591, C\n");
    write("lib/fd6.2.tools", "odtrel:${KHU}/none:${KHU}/dt/7.6\n*:${KHU}/dict\n");
    write("dict/dtc.pd/dtc.pd",
          "D\n:NAME tccode\n:TYPE s\n:CLEN 6\nD\n:NAME tcqty\n:TYPE l\n"
          "D\n:NAME tcamnt\n:TYPE d\n:DIGV 9\n:DIGA 2\nD\n:NAME tcdate\n:TYPE t\n");
    write("dict/dtcdem/dtcdem001",
          ":HVER 62\n:RHDU DEMO-U\n:RHDD DEMO-D\nD\n:DESC table tcdem001\n"
          "F\n:NAME tcdem001.code\n:DOMA tccode\nF\n:NAME tcdem001.qty\n:DOMA tcqty\n"
          "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF tcdem001.code\n");
    write("dict/dtcfet/dtcfet001",
          ":HVER 62\n:RHDU FET-U\n:RHDD FET-D\nD\n:DESC table tcfet001\n"
          "F\n:NAME tcfet001.id\n:DOMA tcqty\nF\n:NAME tcfet001.code\n:DOMA tccode\n"
          "F\n:NAME tcfet001.qty\n:DOMA tcqty\nF\n:NAME tcfet001.amount\n:DOMA tcamnt\n"
          "F\n:NAME tcfet001.day\n:DOMA tcdate\n"
          "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF tcfet001.id\n");
    write("dt/7.6/odtrel/orelease", "");
    write("lib/ipc_info", "informix1 p " + driver + "\n");
    write("lib/tabledef6.2", "*:*:informix1\n");
    setenv("KHU_USER", "bench", 1);
    setenv("KHU_REGISTRY", (root + "/registry").c_str(), 1);
}

// A column of a cursor bound to `variable` (depth 1).
inline zdb_column_desc bound(void *variable, int type, int size, const char *column) {
    zdb_column_desc d{};
    d.variable = variable;
    d.type = static_cast<uint8_t>(type);
    d.size = static_cast<uint16_t>(size);
    d.depth = 1;
    std::snprintf(d.column, sizeof d.column, "%s", column);
    return d;
}

// The installation written into the benchmark's root, the library initialised for `program`,
// logged on, a session started and a cursor on tcdem001 (company 1) bound to `code` and
// `quantity`, made once per process since the library keeps one logon. A failing step leaves
// its name and zdb_errno in `error` and the steps after it undone; the destructor undoes what
// was done.
struct DemoCursor {
    char code[6] = {};
    int32_t quantity = 0;
    int session = 0;
    c_cursor *cursor = nullptr;
    std::string error;

    explicit DemoCursor(const char *program) {
        install_driver_bench(root());
        if (zdb_init_api(LOG_TO_FILE, program, 0, nullptr) != 0) {
            fail("zdb_init_api");
            return;
        }
        if (zdb_logon(al_vorn_user_name()) != 0) {
            fail("zdb_logon");
            return;
        }
        session = zdb_start_session("bench");
        if (session == 0) {
            fail("zdb_start_session");
            return;
        }
        zdb_column_desc columns[] = {bound(code, 6, sizeof code, "tcdem001.code"),
                                     bound(&quantity, 3, sizeof quantity, "tcdem001.qty")};
        if (zdb_open(&cursor, "tcdem001", 1, columns, 2, session) != 0) fail("zdb_open tcdem001");
    }
    ~DemoCursor() {
        if (cursor != nullptr) zdb_close(cursor);
        if (session != 0) zdb_stop_session(session);
        zdb_logoff();
    }
    DemoCursor(const DemoCursor &) = delete;
    DemoCursor &operator=(const DemoCursor &) = delete;

    void fail(const char *what) {
        error = std::string(what) + " failed, zdb_errno " + std::to_string(zdb_errno);
    }
};

}  // namespace zdbbench

#endif
