// The translation of a join (306): both inputs become subqueries (common table expressions) of
// one SELECT that joins them with SQLite's join of the same type; an inner or left join whose
// left input is such a join of its own continues that join's FROM clause, so that a chain of
// joins is one join of all its tables, planned by SQLite as a whole. The join's columns are the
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
            // SQLite chooses the order of the tables of an inner join (by their indexes and
            // sizes), so that the order of the FROM list decides nothing of the cost; the rows
            // come in the order of its plan (a sort above orders them).
            return " JOIN ";
    }
}

// Whether the block of `input`, a join's input, can stay a join clause of the joining SELECT's
// FROM clause: an inner or left join whose block is its joined tables and values alone (no
// condition above it, no grouping or DISTINCT). SQLite then plans every table of a chain of
// joins together, choosing their order and the indexes of each, where a subquery per join would
// make it join the inputs as copies in the order written.
bool stays_join_clause(const RsNode &input, const QueryBlock &b) {
    return input.token == kTokRsJoin && input.join_type <= 1 && b.where.empty() &&
           b.group_by.empty() && b.having.empty() && !b.distinct && !b.grouped && !b.ordered_rows;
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
    // A join that is the right input of another starts with the subqueries of that join's left
    // input, which it keeps.
    QueryBlock left;
    left.with = std::move(b->with);
    b->with.clear();
    const size_t before = left.with.size();
    TreeError e = block_of(*node.inputs[0], tables, languages, &left, failure, why);
    if (e != TreeError::kNone) return e;
    // A condition whose subqueries read the joined rows names both inputs as correlated FROM
    // items (correlate_input), whose names no subquery's block shadows.
    const bool correlated = reads_input_in_subquery(node);
    // An inner or left join reads an input of stored columns without a barrier (see
    // reads_stored_columns). A right or full join keeps both: SQLite merges fewer subqueries into
    // those joins, and its rules for them are younger.
    const bool plain_join = node.join_type <= 1;
    const auto name_input = [&](QueryBlock *input, size_t inherited, const RsNode &source) {
        const bool barrier =
            !(plain_join && input->with.size() == inherited && reads_stored_columns(source));
        if (correlated)
            correlate_input(input, barrier);
        else
            wrap(input, barrier);
    };
    // A chain of inner and left joins stays one FROM clause (its values are qualified already).
    const bool chained = !correlated && plain_join && stays_join_clause(*node.inputs[0], left);
    if (!chained) name_input(&left, before, *node.inputs[0]);
    const std::string leftName = left.from;
    QueryBlock right;
    right.with = std::move(left.with);
    left.with.clear();
    const size_t inherited = right.with.size();
    e = block_of(*node.inputs[1], tables, languages, &right, failure, why);
    if (e != TreeError::kNone) return e;
    name_input(&right, inherited, *node.inputs[1]);
    const std::string rightName = right.from;
    if (!correlated) {
        if (!chained) qualify(&left, leftName);
        qualify(&right, rightName);
    }

    QueryBlock joined;
    joined.with = std::move(right.with);
    joined.values = std::move(left.values);
    for (SqlValue &v : right.values) joined.values.push_back(std::move(v));
    std::string on = "1";
    if (node.condition != nullptr) {
        ExprWriter writer(joined.values, languages, why, failure);
        writer.set_tables(&tables);
        writer.set_correlated(correlated);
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
