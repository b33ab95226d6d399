// The DBV messages of a classic view as the driver frames them (the SQL messages of the other
// engine: driver_sql_agent.h). The driver does not serve classic views yet, so it answers every
// view that waits for an answer with an honest refusal; what matters here is that it finds where
// each message ends and never answers out of step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "servers/driver/driver_wire.h"

namespace driver {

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
