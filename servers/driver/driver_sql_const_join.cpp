// The translation of a constant left outer join (305): the input's block becomes a subquery that
// a one-row SELECT left-joins on the join's condition, FROM (SELECT 1) LEFT JOIN <input> ON
// <condition>: every input row that satisfies the condition, or one row of NULLs when none does.
// The columns are the input's; the condition reads them by their ids.
#include "servers/driver/driver_sql_writer.h"

namespace driver {

TreeError const_join_block(const RsNode &node, const TableResolver &tables,
                           const std::vector<std::string> &languages, QueryBlock *b,
                           std::string *failure, std::string *why) {
    if (node.inputs.size() != 1 || node.condition == nullptr) {
        *why = "a constant outer join needs one input and a condition";
        return TreeError::kMalformed;
    }
    // The input's block starts with the subqueries the caller's block already has, so that every
    // subquery of the statement gets a name of its own.
    QueryBlock input;
    input.with = std::move(b->with);
    b->with.clear();
    TreeError e = block_of(*node.inputs[0], tables, languages, &input, failure, why);
    if (e != TreeError::kNone) return e;
    // A condition whose subqueries read the input names it as a correlated FROM item.
    const bool correlated = reads_input_in_subquery(node);
    if (correlated) {
        correlate_input(&input);
    } else {
        wrap(&input);
        qualify(&input, input.from);
    }
    const std::string name = input.from;

    QueryBlock joined;
    joined.with = std::move(input.with);
    joined.values = std::move(input.values);
    std::string on;
    ExprWriter writer(joined.values, languages, why, failure);
    writer.set_tables(&tables);
    writer.set_correlated(correlated);
    e = writer.cond(*node.condition, &on);
    if (e != TreeError::kNone) return e;
    const std::string one = sql_identifier("zdb_k" + std::to_string(joined.with.size()));
    joined.from = "(SELECT 1) AS " + one + " LEFT JOIN " + name + " ON " + on;
    joined.order_by = std::move(input.order_by);
    *b = std::move(joined);
    return TreeError::kNone;
}

}  // namespace driver
