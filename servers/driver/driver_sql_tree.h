// The token-tree reader: a query's token string (the prefix form in which the library writes
// row sources, conditions and expressions) read into a small tree, one node per row source,
// before anything is translated. Reading checks the layout only; what the nodes mean is the
// translation's work (driver_sql_writer.h).
//
// The reader knows the table scan (308: memory table name, bs2 company, then token 1003, or
// token 1002 with bs1 count, count bs1 index numbers and an order token 40, 50 or 51). A row
// source of any other token is reported as not served, so that the statement is refused with a
// diagnostic record rather than guessed at.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "servers/driver/driver_sql_tokens.h"

namespace driver {

struct RsNode {
    uint16_t token = 0;  // the row source's token (SqlToken)
    // A table scan (308).
    std::string table;  // the name as sent, trailing blanks and NULs removed
    uint16_t company = 0;
    std::vector<uint8_t> indexes;                 // index hints: key numbers; empty for none
    uint16_t order = kTokNull;                    // the order of the index hints: 40 none, 50, 51
    std::vector<std::unique_ptr<RsNode>> inputs;  // the operand row sources, in token order
};

// Why a token string could not be read.
enum class TreeError {
    kNone,
    kMalformed,  // cut off, an item of another type, a value out of its range, bytes left over
    kNotServed   // a row source this driver does not translate
};

// Reads the whole of `tokens` as one row-source tree into *root. kNone, or the error with *why.
TreeError read_query_tree(const std::string &tokens, std::unique_ptr<RsNode> *root,
                          std::string *why);

// The tables a tree scans (name, company), in the order of the tree.
void scanned_tables(const RsNode &root, std::vector<const RsNode *> *scans);

}  // namespace driver
