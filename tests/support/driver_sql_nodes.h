// Parts of the driver's decoded statement trees, built by hand for tests of its translation.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "servers/driver/driver_sql_tokens.h"
#include "servers/driver/driver_sql_tree.h"

namespace zdbtest {

// A reference to column `column` of the row source below.
inline std::unique_ptr<driver::SqlNode> ColumnRef(int column) {
    auto n = std::make_unique<driver::SqlNode>();
    n->token = driver::kTokVeColRef;
    n->number = column;
    return n;
}

// Operator `token` over `a` and `b`.
inline std::unique_ptr<driver::SqlNode> Binary(uint16_t token, std::unique_ptr<driver::SqlNode> a,
                                               std::unique_ptr<driver::SqlNode> b) {
    auto n = std::make_unique<driver::SqlNode>();
    n->token = token;
    n->args.push_back(std::move(a));
    n->args.push_back(std::move(b));
    return n;
}

// The integer constant `v`.
inline std::unique_ptr<driver::SqlNode> IntegerConst(int64_t v) {
    auto n = std::make_unique<driver::SqlNode>();
    n->token = driver::kTokVeIntegerConst;
    n->number = v;
    return n;
}

// The scan of table "t".
inline std::unique_ptr<driver::RsNode> TableScan() {
    auto s = std::make_unique<driver::RsNode>();
    s->token = driver::kTokRsTable;
    s->table = "t";
    return s;
}

}  // namespace zdbtest
