// The messages of the two query engines as the driver frames them: the packet block of an SQL
// message and the DBV messages of a classic view. The driver keeps no tables yet, so it answers
// every statement that waits for an answer with an honest refusal; what matters here is that it
// finds where each message ends and never answers out of step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "servers/driver/driver_wire.h"

namespace driver {

// The packets of an SQL message (the bytes after its 32-bit length). The reply holds one
// diagnostic record ("HYC00", not served) for each statement whose packets wait for an answer
// (execute, fetch, skip rows), in the order they first appear. A block that does not frame into
// packets gets an empty reply and `problem` says why.
std::string answer_sql_packets(const std::string &packets, std::string *problem);

// What a DBV message of a classic view held.
struct DbvMessage {
    std::vector<uint32_t> breaks, closes;  // the view ids of the break and close lists
    bool view_part = false;                // steps of a view followed the lists
};

// Reads the DBV steps of a view message up to its end mark (206). False when the input ended or
// the message was refused: codes the driver does not know, or conditions and update values, whose
// expressions this driver cannot read yet.
bool read_dbv_message(Wire &w, DbvMessage *message);

}  // namespace driver
