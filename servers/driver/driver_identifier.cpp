// SQLite identifiers as our driver writes them into its SQL.
#include "servers/driver/driver_identifier.h"

namespace driver {

std::string sql_identifier(const std::string &name) {
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

}  // namespace driver
