// The dictionary of a table as a client sends it in a DD_INFO_TABLE request, read by the driver's
// own reader. Columns are numbered by their position in the request (their offset order); every
// other part names columns by that number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "servers/driver/driver_wire.h"

namespace driver {

struct DdColumn {
    std::string name;
    uint16_t size = 0, offset = 0, flags = 0;
    uint8_t type = 0, depth = 0, digits_before = 0, digits_after = 0;
};

struct DdCombined {
    std::string name;
    std::vector<uint16_t> leaves;
};

struct DdKey {
    uint8_t number = 0, duplicates = 0, active = 0;
    std::vector<uint16_t> parts;
};

// A reference: for the action references of other tables only `from` (the referencing column).
struct DdReference {
    std::string from, to;
    uint16_t flags = 0;
};

struct DdTable {
    std::string name;  // as sent: a table of the new dictionary has its first letter upper-cased
    uint16_t company = 0;
    uint16_t reference_flags = 0;
    std::vector<DdColumn> columns;
    std::vector<DdCombined> combined;
    std::vector<DdKey> keys;
    std::vector<uint16_t> groups;  // the column-group words
    std::vector<DdReference> actions;
    std::vector<DdReference> references;
};

// Reads a DD_INFO_TABLE request after its type byte: the server session id into *session and the
// table into *table. False when the input ended or the request was refused (Wire::refused).
bool read_dd_info(Wire &w, uint32_t *session, DdTable *table);

// The first contradiction of a table ("" when none), which the driver could not hold: a column of
// a type that has no storage, of no bytes, whose size is not its depth's elements, whose elements
// are not the size of its number type, or that ends past byte 65535 of the row (the most a reply
// carries); a column number beyond the columns, a group list that does not add up.
std::string check_dd(const DdTable &table);

// One line describing the table: "dd <name> <company> cols=... comb=... keys=... groups=...
// act=... refs=... rflags=<n>".
std::string describe_dd(const DdTable &table);

}  // namespace driver
