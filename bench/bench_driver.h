// The installation that the benchmarks working against our driver share: a user "bench", the
// development tools 7.6, the table tcdem001 (a 6-character code as key 1 and a long quantity) and
// our driver built beside the benchmark as the logical server "informix1" for every table.
#ifndef BENCH_BENCH_DRIVER_H
#define BENCH_BENCH_DRIVER_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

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
    write("dict/dtc.pd/dtc.pd", "D\n:NAME tccode\n:TYPE s\n:CLEN 6\nD\n:NAME tcqty\n:TYPE l\n");
    write("dict/dtcdem/dtcdem001",
          ":HVER 62\n:RHDU DEMO-U\n:RHDD DEMO-D\nD\n:DESC table tcdem001\n"
          "F\n:NAME tcdem001.code\n:DOMA tccode\nF\n:NAME tcdem001.qty\n:DOMA tcqty\n"
          "I\n:INUM 1\n:ACTV 1\n:DUPL 0\n:KEYF tcdem001.code\n");
    write("dt/7.6/odtrel/orelease", "");
    write("lib/ipc_info", "informix1 p " + driver + "\n");
    write("lib/tabledef6.2", "*:*:informix1\n");
    setenv("KHU_USER", "bench", 1);
    setenv("KHU_REGISTRY", (root + "/registry").c_str(), 1);
}

}  // namespace zdbbench

#endif
