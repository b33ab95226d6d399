// The driver's answers to the record-level requests: one handler per request type, each reading
// exactly the request's layout and writing exactly its reply. The driver keeps no tables yet: it
// attaches servers and sessions, keeps the dictionaries, maps, audit columns and roles it is
// sent, reports missing dictionaries, and answers requests that need stored rows with
// DRV_REPLY_NOT_SERVED.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "servers/driver/driver_dictionary.h"
#include "servers/driver/driver_wire.h"

namespace driver {

struct Options {
    uint32_t max_sessions = 255;  // "-max_sessions=<n>" among the driver's arguments
};

class Server {
  public:
    Server(Wire &w, const Options &options, int argc, char **argv)
        : w_(w), options_(options), argc_(argc), argv_(argv) {}

    // Reads the rest of a request of `type` (its type byte has been read) and sends the reply.
    // False when the connection is gone, or when the request cannot be read in step (then
    // Wire::refused says why and the connection must be closed).
    bool handle(uint8_t type);

  private:
    using TableKey = std::pair<std::string, uint16_t>;

    bool att_server();
    bool att_session();
    bool det_session();
    bool exe_tbl_cntr();
    bool exe_db_cntr();
    bool exe_session();
    bool exe_system();
    bool dd_info_table();
    bool permission();
    bool sql_message();
    bool exe_update();
    bool exe_row_cntr();
    bool send_compnr();
    bool auditcols();
    bool alter_table();
    bool sql_view();

    bool known_session(uint32_t id) const { return sessions_.count(id) != 0; }
    // The table as the dictionaries hold it: by its name as sent, or, for a name as it stands in
    // the dictionary, also by the name of a new-dictionary table.
    bool has_dictionary(const std::string &name, uint16_t company, bool either_case) const;
    // A missing-dictionary list of the tables whose dictionaries are not here.
    std::string missing_list(const std::vector<TableKey> &tables) const;
    std::string describe(const std::string &prefix) const;

    Wire &w_;
    Options options_;
    int argc_;
    char **argv_;
    uint32_t next_session_ = 0;
    std::map<uint32_t, std::string> sessions_;
    std::map<TableKey, DdTable> dictionaries_;
    std::vector<TableKey> pending_update_;  // tables of a batch that waits for dictionaries
    std::vector<std::string> received_;     // lines for DRV_SYS_DESCRIBE, in arrival order
};

}  // namespace driver
