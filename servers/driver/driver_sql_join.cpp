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

// Whether `sql` is one quoted identifier ("name", inner quotes doubled) from its first character
// to its last.
bool is_identifier(const std::string &sql, size_t at, size_t end) {
    if (end - at < 2 || sql[at] != '"' || sql[end - 1] != '"') return false;
    for (size_t i = at + 1; i + 1 < end; ++i)
        if (sql[i] == '"' && sql[++i] != '"') return false;
    return true;
}

// Whether block `b` reads one table's stored columns as they are: FROM one table, every value a
// stored column, the zero-byte padding of a raw one, or NULL for a column the table does not
// store; no condition, grouping, DISTINCT or subquery of its own (past the first `inherited`
// common table expressions, which belong to blocks before it). SQLite may then read the table
// in the join's own plan (its indexes, or an index of its own over the inner table) where a
// barrier makes it copy both inputs and index a copy at every execution; nothing is computed per
// row that could be computed for fewer rows (or fail for fewer), and the values read the same.
bool reads_stored_columns(const QueryBlock &b, size_t inherited) {
    if (b.with.size() != inherited || !b.where.empty() || !b.group_by.empty() ||
        !b.having.empty() || b.distinct || b.grouped || !is_identifier(b.from, 0, b.from.size()))
        return false;
    static const std::string pad = "zdb_pad(";
    for (const SqlValue &v : b.values)
        for (const std::string &sql : v.sql) {
            if (sql == "NULL" || is_identifier(sql, 0, sql.size())) continue;
            // zdb_pad("name", <digits>)
            const size_t comma = sql.rfind(", ");
            if (sql.compare(0, pad.size(), pad) != 0 || comma == std::string::npos ||
                sql.back() != ')' || !is_identifier(sql, pad.size(), comma) ||
                comma + 2 >= sql.size() - 1 ||
                sql.find_first_not_of("0123456789", comma + 2) != sql.size() - 1)
                return false;
        }
    return true;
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
    // An inner or left join reads an input of stored columns without a barrier (see
    // reads_stored_columns). A right or full join keeps both: SQLite merges fewer subqueries into
    // those joins, and its rules for them are younger.
    const bool plain_join = node.join_type <= 1;
    wrap(&left, !(plain_join && reads_stored_columns(left, before)));
    const std::string leftName = left.from;
    QueryBlock right;
    right.with = std::move(left.with);
    left.with.clear();
    const size_t inherited = right.with.size();
    e = block_of(*node.inputs[1], tables, languages, &right, failure, why);
    if (e != TreeError::kNone) return e;
    wrap(&right, !(plain_join && reads_stored_columns(right, inherited)));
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
