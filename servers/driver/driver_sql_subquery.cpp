// Subqueries in a query's token string: EXISTS (424), IN (423) and scalar (550) subqueries are
// written as SQLite subqueries inside the condition or value that holds them, and a column
// reference of level -k reads the input of the node k subquery levels out.
//
// SQLite resolves a correlated reference by name: an unqualified column name means the innermost
// table of that name. So a row source whose conditions or values hold a subquery that reads its
// input first makes that input a named FROM item (a common table expression "zdb_o<depth>_<n>", a
// name no subquery block uses) and qualifies its values by that name; the subquery's references
// then name those qualified values, also from inside the common table expressions of the
// subquery's own block (SQLite evaluates such a correlated expression anew for each outer row).
#include <sqlite3.h>

#include <string>
#include <vector>

#include "servers/driver/driver_dbv_sql.h"
#include "servers/driver/driver_sql_functions.h"
#include "servers/driver/driver_sql_writer.h"

namespace driver {

namespace {

// The inputs of the row sources that hold the subqueries being translated, outermost first; null
// for a level whose input subqueries cannot name (it holds no subquery that reads it).
thread_local std::vector<const std::vector<SqlValue> *> t_outer;

// Pushes one outer level for the life of the object.
class OuterLevel {
  public:
    explicit OuterLevel(const std::vector<SqlValue> *input) { t_outer.push_back(input); }
    ~OuterLevel() { t_outer.pop_back(); }
    OuterLevel(const OuterLevel &) = delete;
    OuterLevel &operator=(const OuterLevel &) = delete;
};

bool reads_level(const RsNode &node, int depth);

// Whether `x` or its operands hold a column reference of level -depth (seen from `x`'s subquery
// depth), or, at depth 0, the value of an IN subquery (an array value is compared inside the
// subquery, element by element; the tree does not say whether the value is one).
bool reads_level(const SqlNode *x, int depth) {
    if (x == nullptr) return false;
    if (x->token == kTokVeColRef && depth > 0 && static_cast<int16_t>(x->level) == -depth)
        return true;
    if (x->token == kTokScInSubquery && depth == 0) return true;
    for (const auto &arg : x->args)
        if (reads_level(arg.get(), depth)) return true;
    return x->subquery != nullptr && reads_level(*x->subquery, depth + 1);
}

// The same over a row source of a subquery at `depth` and everything below it.
bool reads_level(const RsNode &node, int depth) {
    if (reads_level(node.condition.get(), depth)) return true;
    for (const auto &x : node.exprs)
        if (reads_level(x.get(), depth)) return true;
    for (const GroupItem &item : node.items)
        if (reads_level(item.argument.get(), depth)) return true;
    for (const auto &input : node.inputs)
        if (reads_level(*input, depth)) return true;
    return false;
}

void cardinality(sqlite3_context *ctx, int, sqlite3_value **) {
    sqlite3_result_error(ctx, "21000:310 SQL: Cardinality violation", -1);
}

// The same for a classic view's single-value subquery, in the classic engine's words.
void just_one(sqlite3_context *ctx, int, sqlite3_value **) {
    sqlite3_result_error(ctx, "Subquery should return just 1 result", -1);
}

// zdb_set_item(bytes, type, size, slot, i): row i of a classic view's set whose rows of column
// type `type` and size `size` lie `slot` bytes apart in the blob `bytes` (driver_dbv_sql.cpp).
void set_item(sqlite3_context *ctx, int, sqlite3_value **argv) {
    const auto *bytes = static_cast<const unsigned char *>(sqlite3_value_blob(argv[0]));
    const sqlite3_int64 length = sqlite3_value_bytes(argv[0]);
    const sqlite3_int64 type = sqlite3_value_int64(argv[1]), size = sqlite3_value_int64(argv[2]),
                        slot = sqlite3_value_int64(argv[3]), i = sqlite3_value_int64(argv[4]);
    if (bytes == nullptr || size <= 0 || size > 0xffff || slot < size || i < 0 ||
        i >= length / slot || type < 0 || type > 0xff) {
        sqlite3_result_error(ctx, "set row beyond the set's bytes", -1);
        return;
    }
    driver::dbv::Value v;
    const std::string why = driver::dbv::set_item(bytes + i * slot, static_cast<uint8_t>(type),
                                                  static_cast<uint16_t>(size), &v);
    if (!why.empty()) {
        sqlite3_result_error(ctx, why.c_str(), -1);
        return;
    }
    switch (v.kind) {
        case driver::dbv::kLong:
            sqlite3_result_int64(ctx, v.l);
            break;
        case driver::dbv::kDouble:
            sqlite3_result_double(ctx, v.d);
            break;
        default:
            sqlite3_result_text(ctx, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
            break;
    }
}

}  // namespace

bool reads_input_in_subquery(const RsNode &node) {
    if (reads_level(node.condition.get(), 0)) return true;
    for (const auto &x : node.exprs)
        if (reads_level(x.get(), 0)) return true;
    return false;
}

void correlate_input(QueryBlock *b, bool barrier) {
    // The wrapped rows keep the order of the groups or of a union, for the ties of a sort above.
    const bool ordered = b->grouped || b->ordered_rows;
    wrap(b, barrier);
    b->ordered_rows = ordered;
    const std::string name = sql_identifier("zdb_o" + std::to_string(t_outer.size()) + "_" +
                                            std::to_string(b->with.size() - 1));
    b->with.back().replace(0, b->from.size(), name);
    b->from = name;
    qualify(b, name);
}

bool register_subquery_functions(sqlite3 *db) {
    // Not deterministic: SQLite must not evaluate it ahead of the CASE branch that calls it.
    return sqlite3_create_function(db, "zdb_cardinality", 0, SQLITE_UTF8, nullptr, cardinality,
                                   nullptr, nullptr) == SQLITE_OK &&
           sqlite3_create_function(db, "zdb_just_one", 0, SQLITE_UTF8, nullptr, just_one, nullptr,
                                   nullptr) == SQLITE_OK &&
           sqlite3_create_function(db, "zdb_set_item", 5, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   nullptr, set_item, nullptr, nullptr) == SQLITE_OK;
}

void subquery_tables(const SqlNode *node, std::vector<const RsNode *> *scans) {
    if (node == nullptr) return;
    for (const auto &arg : node->args) subquery_tables(arg.get(), scans);
    if (node->subquery != nullptr) scanned_tables(*node->subquery, scans);
}

TreeError ExprWriter::outer_column(const SqlNode &x, SqlValue *out) {
    const int level = static_cast<int16_t>(x.level);
    const size_t k = level < 0 ? static_cast<size_t>(-level) : 0;
    if (k == 0 || k > t_outer.size() || t_outer[t_outer.size() - k] == nullptr)
        return fail(TreeError::kNotServed, "a column reference of level " + std::to_string(level) +
                                               " is not served by this driver here");
    const std::vector<SqlValue> &input = *t_outer[t_outer.size() - k];
    if (x.number >= static_cast<int64_t>(input.size()))
        return fail(TreeError::kMalformed, "column " + std::to_string(x.number) +
                                               " is beyond the " + std::to_string(input.size()) +
                                               " columns of the input " + std::to_string(k) +
                                               " levels out");
    *out = input[static_cast<size_t>(x.number)];
    return TreeError::kNone;
}

TreeError ExprWriter::subquery_block(const SqlNode &x, QueryBlock *b) {
    if (tables_ == nullptr || x.subquery == nullptr)
        return fail(TreeError::kNotServed,
                    token_form(x.token) + " is not served by this driver in this place");
    OuterLevel level(correlated_ ? &input_ : nullptr);
    return block_of(*x.subquery, *tables_, languages_, b, failure_, why_);
}

TreeError ExprWriter::subquery_cond(const SqlNode &x, std::string *out) {
    QueryBlock b;
    if (x.token == kTokScExists) {
        const TreeError e = subquery_block(x, &b);
        if (e != TreeError::kNone) return e;
        *out = "(EXISTS (" + write_select(b) + "))";
        return TreeError::kNone;
    }
    // IN: SQLite's own IN over the block, which builds the subquery's list once per execution
    // (anew per outer row only when the subquery reads the outer row) and gives the library's
    // truth values: TRUE when a row's column equals the value, else UNKNOWN when a comparison is
    // (a NULL value or a NULL column meets a row), else FALSE (also for no row, whatever the
    // value). Texts compare in TSS, as every equality of texts here; the value's explicit
    // collation decides IN's comparisons. A grouping and its HAVING come first, so an aggregate
    // is compared as it is; DISTINCT and the order change no answer.
    SqlValue v;
    TreeError e = compared(*x.args[0], x.token, &v);
    if (e == TreeError::kNone) e = subquery_block(x, &b);
    if (e != TreeError::kNone) return e;
    if (b.values.size() != 1)
        return fail(TreeError::kMalformed, token_form(x.token) + " over a subquery of " +
                                               std::to_string(b.values.size()) + " columns");
    const SqlValue column = b.values.front();
    if (v.type == kValMlString || column.type == kValMlString)
        return fail(TreeError::kNotServed, token_form(x.token) +
                                               " of multi-language values is not served by this "
                                               "driver");
    e = comparable(v, column, x.token);
    if (e != TreeError::kNone) return e;
    b.distinct = false;
    b.order_by.clear();
    if (v.depth != 1 || column.depth != 1) {
        // Arrays are equal element by element over the value's elements, as the library has
        // them: each row graded 2 (equal), 1 (UNKNOWN) or 0, the highest grade taken by a window
        // over the rows, no row leaving the subquery NULL.
        SqlValue grade;
        grade.sql.assign(1,
                         "MAX(COALESCE(2 * ((" + equality_sql(v, column) + ") <> 0), 1)) OVER ()");
        b.values.assign(1, grade);
        *out = "(CASE (" + write_select(b) + " LIMIT 1) WHEN 2 THEN 1 WHEN 1 THEN NULL ELSE 0 END)";
        return TreeError::kNone;
    }
    const bool text = v.type == kValString;
    *out = "(" + v.sql.front() + (text ? " COLLATE TSS" : "") + " IN (" + write_select(b) + "))";
    return TreeError::kNone;
}

TreeError ExprWriter::scalar_subquery(const SqlNode &x, SqlValue *out) {
    QueryBlock b;
    const TreeError e = subquery_block(x, &b);
    if (e != TreeError::kNone) return e;
    if (b.values.size() != 1)
        return fail(TreeError::kMalformed, token_form(x.token) + " over a subquery of " +
                                               std::to_string(b.values.size()) + " columns");
    // The value of the first row, NULL for none; a second row fails the statement. The block
    // is written once per element: a window counts its rows (after a grouping and its HAVING;
    // a DISTINCT block becomes a subquery first, as the window counts before DISTINCT).
    if (b.distinct) wrap(&b);
    b.order_by.clear();
    *out = b.values.front();
    for (size_t i = 0; i < out->sql.size(); ++i) {
        QueryBlock element = b;
        element.values.front().sql.assign(
            1, "CASE WHEN COUNT(*) OVER () > 1 THEN zdb_cardinality() ELSE " +
                   b.values.front().sql[i] + " END");
        // Appended: `"(" + text` makes an optimising compiler warn of an overlapping copy.
        std::string sql(1, '(');
        sql += write_select(element);
        sql += " LIMIT 1)";
        out->sql[i] = std::move(sql);
    }
    return TreeError::kNone;
}

}  // namespace driver
