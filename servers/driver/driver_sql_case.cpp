// CASE, COALESCE, text contents and pass-through functions of a token string written as SQLite
// SQL (ExprWriter, driver_sql_expr.h), with the library's values:
//
// - a CASE is SQLite's CASE, which evaluates a WHEN part only when no earlier one fired and only
//   the chosen result; a simple CASE is SQLite's simple CASE, whose operand is written once and
//   compared with each WHEN value as "=" does (texts in TSS; a NULL on either side never
//   matches); COALESCE is SQLite's coalesce(), which stops at the first
//   argument that is not NULL (one argument is itself);
// - the value type is the library's result type: the branches' types joined (INTEGER with REAL
//   gives REAL, whose INTEGER branches are converted); arrays and whole multi-language values are
//   not served; a text is as wide as its widest branch (SqlValue::width);
// - a text content reads its own "zttxt010" of the company the token names;
// - a pass-through function is one this driver registers under its name.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "servers/driver/driver_sql_expr.h"
#include "servers/driver/driver_sql_schema.h"
#include "servers/driver/driver_sql_tokens.h"
#include "servers/driver/driver_sql_writer.h"

namespace driver {

namespace {

// The registered pass-through functions: the name a statement uses and the SQLite function.
struct PassThrough {
    const char *name;
    const char *sql;
};

constexpr PassThrough kPassThrough[] = {
    // The bytes of a text in reverse order (a test function of this driver).
    {"reverse_text", "zdb_pt_reverse"},
};

void reverse_text(sqlite3_context *context, int, sqlite3_value **argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const unsigned char *text = sqlite3_value_text(argv[0]);
    const int length = sqlite3_value_bytes(argv[0]);
    if (text == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    std::string reversed(reinterpret_cast<const char *>(text), static_cast<size_t>(length));
    reversed.assign(reversed.rbegin(), reversed.rend());
    sqlite3_result_text(context, reversed.data(), static_cast<int>(reversed.size()),
                        SQLITE_TRANSIENT);
}

}  // namespace

const char *pass_through_sql_name(const std::string &name) {
    for (const PassThrough &p : kPassThrough)
        if (name == p.name) return p.sql;
    return nullptr;
}

bool register_pass_through_functions(sqlite3 *db) {
    return sqlite3_create_function(db, "zdb_pt_reverse", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   nullptr, reverse_text, nullptr, nullptr) == SQLITE_OK;
}

TreeError ExprWriter::conditional(const SqlNode &x, SqlValue *out) {
    const bool simple = x.token == kTokVeSimpleCase, coalesce = x.token == kTokVeCoalesce;
    // Operands: [operand,] (when, result)* [else] for the CASEs; the arguments for COALESCE.
    const size_t first = simple ? 1 : 0;
    const size_t n = x.elements;
    const size_t expected = coalesce ? n : first + 2 * n + 1;
    if (n == 0 || x.args.size() != expected)
        return fail(TreeError::kMalformed,
                    token_form(x.token) + " with " + std::to_string(x.args.size()) + " operands");
    // The branches: every result and the ELSE (null: NULL).
    std::vector<const SqlNode *> branches;
    for (size_t i = 0; i < n; ++i)
        branches.push_back(coalesce ? x.args[i].get() : x.args[first + 2 * i + 1].get());
    if (!coalesce) branches.push_back(x.args.back().get());
    std::vector<SqlValue> values(branches.size());
    uint16_t type = 0;
    bool typed = false;
    for (size_t i = 0; i < branches.size(); ++i) {
        if (branches[i] == nullptr) continue;
        const TreeError e = scalar(*branches[i], &values[i]);
        if (e != TreeError::kNone) return e;
        const uint16_t t = values[i].type;
        if (!typed) {
            type = t;
            typed = true;
        } else if (t != type) {
            if ((t == kValInteger && type == kValReal) || (t == kValReal && type == kValInteger))
                type = kValReal;
            else
                return fail(TreeError::kMalformed, token_form(x.token) + " joins the value types " +
                                                       std::to_string(type) + " and " +
                                                       std::to_string(t));
        }
    }
    if (!typed) return fail(TreeError::kMalformed, token_form(x.token) + " without a result value");
    auto branch_sql = [&](size_t i) -> std::string {
        if (branches[i] == nullptr) return "NULL";
        const SqlValue &v = values[i];
        return type == kValReal && (v.type != kValReal || v.loose)
                   ? "CAST(" + v.sql[0] + " AS REAL)"
                   : v.sql[0];
    };

    std::string sql;
    if (coalesce) {
        if (n == 1) {
            sql = branch_sql(0);
        } else {
            // More arguments than SQLite takes in a call go on in a coalesce() nested as the
            // last argument, which gives the first of them that is not NULL all the same.
            // The arguments of a call before its nested one (all of them when the limit is
            // unknown).
            const int limit = sqlite_limits().function_args;
            const size_t before_nested = limit >= 2 ? static_cast<size_t>(limit - 1) : n;
            size_t calls = 0;
            for (size_t i = 0; i < n; ++i) {
                const bool opens = i == 0 || (i + 1 < n && i % before_nested == 0);
                if (opens) ++calls;
                sql += i == 0 ? "coalesce(" : opens ? ", coalesce(" : ", ";
                sql += branch_sql(i);
            }
            sql += std::string(calls, ')');
        }
    } else {
        SqlValue operand;
        if (simple) {
            const TreeError e = compared(*x.args[0], x.token, &operand);
            if (e != TreeError::kNone) return e;
            if (operand.depth != 1)
                return fail(TreeError::kNotServed, "an array as the operand of " +
                                                       token_form(x.token) +
                                                       " is not served by this driver");
        }
        // A simple CASE names its operand once (SQLite's simple CASE compares it with each WHEN
        // value as "=" does, with the operand's collation), so that nested simple CASEs grow
        // with their text, not with its power.
        sql = "CASE";
        if (simple)
            sql +=
                " " + operand.sql[0] +
                (operand.type == kValString || operand.type == kValMlString ? " COLLATE TSS" : "");
        for (size_t i = 0; i < n; ++i) {
            const SqlNode *when = x.args[first + 2 * i].get();
            if (when == nullptr)
                return fail(TreeError::kMalformed, token_form(x.token) + " without a WHEN part");
            std::string test;
            if (simple) {
                SqlValue value;
                TreeError e = compared(*when, x.token, &value);
                if (e == TreeError::kNone) e = comparable(operand, value, x.token);
                if (e != TreeError::kNone) return e;
                test = value.sql[0];
            } else {
                const TreeError e = cond(*when, &test);
                if (e != TreeError::kNone) return e;
            }
            sql += " WHEN " + test + " THEN " + branch_sql(i);
        }
        sql += " ELSE " + branch_sql(n) + " END";
    }
    *out = SqlValue();
    out->type = type;
    if (type == kValString || type == kValRaw) {
        // As wide as the widest branch, unknown when a branch's width is (an absent branch,
        // NULL, counts for none), as the library describes a CASE.
        bool first_branch = true;
        for (size_t i = 0; i < branches.size(); ++i) {
            if (branches[i] == nullptr) continue;
            const int32_t w = text_width(values[i]);
            out->width = first_branch ? w : joined_width(out->width, w);
            first_branch = false;
        }
    }
    out->sql.assign(1, "(" + sql + ")");
    return TreeError::kNone;
}

TreeError ExprWriter::text_content(const SqlNode &x, SqlValue *out) {
    if (x.args.size() != 2 || x.args[0] == nullptr || x.args[1] == nullptr)
        return fail(TreeError::kMalformed, token_form(x.token) + " without its two operands");
    if (tables_ == nullptr)
        return fail(TreeError::kNotServed, token_form(x.token) + " is not served here");
    SqlValue number, language;
    TreeError e = scalar(*x.args[0], &number);
    if (e == TreeError::kNone) e = scalar(*x.args[1], &language);
    if (e != TreeError::kNone) return e;
    if (number.type != kValInteger || language.type != kValString)
        return fail(TreeError::kMalformed, token_form(x.token) + " of the value types " +
                                               std::to_string(number.type) + " and " +
                                               std::to_string(language.type));
    if (x.number < 0 || x.number > 999)
        return fail(TreeError::kMalformed,
                    token_form(x.token) + " for company " + std::to_string(x.number));
    RsNode scan;
    scan.token = kTokRsTable;
    scan.table = "zttxt010";
    scan.company = static_cast<uint16_t>(x.number);
    const ScanTable *texts = (*tables_)(scan);
    if (texts == nullptr)
        return fail(TreeError::kNotServed, "the texts table zttxt010 of company " +
                                               std::to_string(x.number) + " is not known");
    const SqlColumn *ctxt = nullptr, *clan = nullptr, *seqe = nullptr, *text = nullptr;
    for (const SqlColumn &c : texts->columns) {
        if (c.stored.size() != 1) continue;
        if (c.name == "ctxt") ctxt = &c;
        if (c.name == "clan") clan = &c;
        if (c.name == "seqe") seqe = &c;
        if (c.name == "text") text = &c;
    }
    if (ctxt == nullptr || clan == nullptr || seqe == nullptr || text == nullptr ||
        clan->type != kValString || text->type != kValString || ctxt->type != kValInteger)
        return fail(TreeError::kNotServed,
                    "the texts table zttxt010 lacks the columns ctxt, clan, seqe and text");
    SqlValue stored;
    stored.type = kValString;
    stored.sql.assign(1, sql_identifier(clan->stored[0]));
    // The language is the first byte of its text, as the library takes it.
    SqlValue first = language;
    first.sql.assign(1, "substr(" + language.sql[0] + ", 1, 1)");
    const std::string lines = "SELECT " + sql_identifier(text->stored[0]) + " AS t, " +
                              sql_identifier(seqe->stored[0]) + " AS s FROM " +
                              sql_identifier(texts->sqlite_name) + " WHERE " +
                              sql_identifier(ctxt->stored[0]) + " = " + number.sql[0] + " AND " +
                              compare_sql(stored, "=", first);
    // The lines join in the order of their numbers: an aggregate's order of its rows is not
    // defined, a window's is (its ORDER BY), so the concatenation is a window over all lines.
    *out = SqlValue();
    out->type = kValString;
    out->sql.assign(1,
                    "(SELECT rtrim(group_concat(t, '') OVER (ORDER BY s ROWS BETWEEN UNBOUNDED "
                    "PRECEDING AND UNBOUNDED FOLLOWING), ' ') FROM (" +
                        lines + ") LIMIT 1)");
    return TreeError::kNone;
}

TreeError ExprWriter::pass_through(const SqlNode &x, SqlValue *out) {
    const char *function = pass_through_sql_name(x.bytes);
    if (function == nullptr)
        return fail(TreeError::kNotServed,
                    "pass-through function '" + x.bytes + "' is not known to this driver");
    std::string sql = std::string(function) + "(";
    for (size_t i = 0; i < x.args.size(); ++i) {
        if (x.args[i] == nullptr)
            return fail(TreeError::kMalformed, token_form(x.token) + " with an absent argument");
        SqlValue a;
        const TreeError e = scalar(*x.args[i], &a);
        if (e != TreeError::kNone) return e;
        if (a.type != kValString)
            return fail(
                TreeError::kMalformed,
                token_form(x.token) + " with an argument of value type " + std::to_string(a.type));
        sql += (i > 0 ? ", " : "") + a.sql[0];
    }
    *out = SqlValue();
    out->type = kValString;
    // The length the library describes a pass-through function's text with.
    constexpr int32_t kPassThroughTextWidth = 1234;
    out->width = kPassThroughTextWidth;
    out->sql.assign(1, sql + ")");
    return TreeError::kNone;
}

}  // namespace driver

namespace driver {

namespace {

void texts_of(const SqlNode *node, std::vector<std::unique_ptr<RsNode>> *out) {
    if (node == nullptr) return;
    if (node->token == kTokVeTextContent) {
        bool listed = false;
        for (const auto &scan : *out) listed = listed || scan->company == node->number;
        if (!listed) {
            auto scan = std::make_unique<RsNode>();
            scan->token = kTokRsTable;
            scan->table = "zttxt010";
            scan->company = static_cast<uint16_t>(node->number);
            out->push_back(std::move(scan));
        }
    }
    for (const auto &arg : node->args) texts_of(arg.get(), out);
    // A subquery's text contents read the texts tables too.
    if (node->subquery != nullptr) text_tables(*node->subquery, out);
}

}  // namespace

void text_tables(const RsNode &root, std::vector<std::unique_ptr<RsNode>> *scans) {
    for (const auto &e : root.exprs) texts_of(e.get(), scans);
    texts_of(root.condition.get(), scans);
    for (const GroupItem &item : root.items) texts_of(item.argument.get(), scans);
    for (const auto &input : root.inputs) text_tables(*input, scans);
}

}  // namespace driver
