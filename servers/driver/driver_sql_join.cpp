// The translation of a join (306): both inputs become subqueries (common table expressions) of
// one SELECT that joins them with SQLite's join of the same type. The join's columns are the
// left input's, then the right input's; a null-extended side's columns keep their types and
// element counts (SQLite gives NULL for each element). The condition reads the joined columns by
// their ids in that numbering.
#include "servers/driver/driver_sql_writer.h"

namespace driver {

namespace {

const char *join_keyword(uint8_t type) {
    switch (type) {
        case 1:
            return " LEFT JOIN ";
        case 2:
            return " RIGHT JOIN ";
        case 3:
            return " FULL JOIN ";
        default:
            return " JOIN ";
    }
}

}  // namespace

TreeError join_block(const RsNode &node, const TableResolver &tables,
                     const std::vector<std::string> &languages, QueryBlock *b, std::string *failure,
                     std::string *why) {
    if (node.inputs.size() != 2 || node.join_type > 3) {
        *why = "a join needs two inputs and a join type";
        return TreeError::kMalformed;
    }
    // The right input's block starts with the left one's subqueries, so that every subquery of
    // the statement gets a name of its own.
    QueryBlock left;
    TreeError e = block_of(*node.inputs[0], tables, languages, &left, failure, why);
    if (e != TreeError::kNone) return e;
    wrap(&left);
    const std::string leftName = left.from;
    QueryBlock right;
    right.with = std::move(left.with);
    left.with.clear();
    e = block_of(*node.inputs[1], tables, languages, &right, failure, why);
    if (e != TreeError::kNone) return e;
    wrap(&right);
    const std::string rightName = right.from;
    qualify(&left, leftName);
    qualify(&right, rightName);

    QueryBlock joined;
    joined.with = std::move(right.with);
    joined.values = std::move(left.values);
    for (SqlValue &v : right.values) joined.values.push_back(std::move(v));
    std::string on = "1";
    if (node.condition != nullptr) {
        ExprWriter writer(joined.values, languages, why, failure);
        e = writer.cond(*node.condition, &on);
        if (e != TreeError::kNone) return e;
    }
    joined.from = leftName + join_keyword(node.join_type) + rightName + " ON " + on;
    joined.order_by = std::move(left.order_by);
    for (OrderTerm &t : right.order_by) joined.order_by.push_back(std::move(t));
    *b = std::move(joined);
    return TreeError::kNone;
}

}  // namespace driver
