// The wire peer (support/wire_peer.cpp) put between the library and our driver in a test
// installation: the driver line of a logical server in lib/ipc_info runs a script that starts the
// peer with a rule, and the peer starts the driver. The rule fires on the first connection of the
// installation only, so that a connection the library makes anew after it gave one up is served
// plainly. What the peer did goes to "log/peer_trace.log" of the installation.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>

#include "support/build_tree.h"
#include "support/khu_root.h"

namespace zdbtest {

// Puts the peer with `rule` between the library and the driver program of `server`, whose line in
// lib/ipc_info must name "${KHU}/bin/zdb_driver" with protocol "p".
inline void put_wire_peer(const KhuRoot &khu, const std::string &server, const std::string &rule) {
    const std::string script = "bin/peer_" + server;
    // A script gets the arguments after the driver's identity: the peer names the driver.
    khu.write(script, "#!/bin/sh\nexec " + binary_dir() + "/tests/zdb_wire_peer --driver " +
                          khu.at("bin/zdb_driver") + " --name '" + server +
                          "+(wire peer)' --rule " + rule + " --once " +
                          khu.at("tmp/wire_peer_" + server + ".fired") + " --log " +
                          khu.at("log/peer_trace.log") + " -- \"$@\"\n");
    std::filesystem::permissions(khu.at(script), std::filesystem::perms::owner_all);
    std::istringstream in(khu.read("lib/ipc_info"));
    std::string lines;
    for (std::string line; std::getline(in, line);)
        lines += (line.rfind(server + " ", 0) == 0 ? server + " p ${KHU}/" + script : line) + "\n";
    khu.write("lib/ipc_info", lines);
}

// The library's waits for replies, small for tests: `wait` seconds without a statement time-out,
// the time-out plus `grace` seconds with one (the database resources, which this replaces). A
// driver start keeps a wait of its own, long enough for a driver under the sanitizers on a busy
// machine (it would be `wait` too).
inline void set_reply_waits(const KhuRoot &khu, int wait, int grace) {
    khu.write("lib/defaults/db_resource", "zdb_reply_wait: " + std::to_string(wait) +
                                              "\nzdb_reply_grace: " + std::to_string(grace) +
                                              "\nipc_start_timeout: 300\n");
}

}  // namespace zdbtest
