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
            // CROSS keeps the left input the outer loop, so that the rows come left row by left
            // row, as the library's nested loop gives them, whatever order SQLite would choose.
            return " CROSS JOIN ";
    }
}

// Whether row source `n` reads one table's stored columns as they are: a table scan, or a sort,
// hints, a prepared set or a projection (not DISTINCT) of its own input's columns over such a row
// source. Its block then has every value a stored column, the zero-byte padding of a raw one, or
// NULL for a column the table does not store, FROM that one table and no condition, grouping or
// DISTINCT; the caller checks that it made no subquery of its own either (a sort of a long value
// may). SQLite may then read the table in the join's own plan (its indexes, or an index of its
// own over the inner table) where a barrier makes it copy both inputs and index a copy at every
// execution; nothing is computed per row that could be computed for fewer rows (or fail for
// fewer), and the values read the same.
bool reads_stored_columns(const RsNode &n) {
    switch (n.token) {
        case kTokRsTable:
            return true;
        case kTokRsProject:
            if (n.distinct) return false;
            for (const auto &x : n.exprs)
                if (x == nullptr || x->token != kTokVeColRef || x->level != 0) return false;
            break;
        case kTokRsSort:
        case kTokRsHints:
        case kTokRsPrepare:
            break;
        default:
            return false;
    }
    return n.inputs.size() == 1 && n.inputs.front() != nullptr &&
           reads_stored_columns(*n.inputs.front());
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
        if (correlated)
            correlate_input(input);
        else
            wrap(input,
                 !(plain_join && input->with.size() == inherited && reads_stored_columns(source)));
    };
    name_input(&left, before, *node.inputs[0]);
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
        qualify(&left, leftName);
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
