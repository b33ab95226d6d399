// The translation of a grouping (303): GROUP BY over the SELECT of its input, with the set
// functions computed as the library computes them.
#include "servers/driver/driver_sql_writer.h"

namespace driver {

namespace {

bool is_text(uint16_t type) {
    return type == kValString || type == kValMlString;
}

// A 64-bit SQLite integer taken to 32 bits, wrapping as the library's INTEGER sums do.
std::string wrap32(const std::string &sql) {
    return "((((" + sql + ") + 2147483648) & 4294967295) - 2147483648)";
}

TreeError fail(TreeError e, const std::string &what, std::string *why) {
    *why = what;
    return e;
}

// The value a group column (or a group-column item) shows: the input value, or the text of one
// element of a multi-language value (a STRING) or of an array.
TreeError group_value(const QueryBlock &b, uint16_t column, int16_t language, SqlValue *out,
                      std::string *why) {
    if (column >= b.values.size())
        return fail(TreeError::kMalformed,
                    "group column " + std::to_string(column) + " is beyond the " +
                        std::to_string(b.values.size()) + " columns of its input",
                    why);
    const SqlValue &v = b.values[column];
    if (language < 0) {
        *out = v;
        return TreeError::kNone;
    }
    // A text (not multi-language) is its own text in every language, as the library's function of
    // one language gives it; a multi-language value of one data language has one element.
    if (v.type == kValString && v.sql.size() == 1) {
        *out = v;
        return TreeError::kNone;
    }
    if (v.sql.empty() || language >= static_cast<int>(v.sql.size()))
        return fail(TreeError::kMalformed,
                    "group column " + std::to_string(column) + " has no element " +
                        std::to_string(language),
                    why);
    const std::string &element = v.sql[static_cast<size_t>(language)];
    out->depth = 1;
    out->loose = false;
    if (v.type == kValMlString) {
        out->type = kValString;
        out->element = 0;
        // As wide as the element's text, as the library describes it.
        out->width = ml_text_width(v);
        out->sql.assign(1, ml_text_sql(v, element));
    } else {
        out->type = v.type;
        out->element = v.element;
        out->width = v.width;
        out->sql.assign(1, element);
    }
    return TreeError::kNone;
}

// Makes the block's values the columns of a subquery that numbers its rows in the order they
// come (its ORDER BY, else the order of the scan, which is the order in which the rows would
// reach the library); the block then selects from the subquery by alias. Returns the SQL of the
// row number.
std::string number_rows(QueryBlock *b) {
    QueryBlock outer;
    int k = 0;
    for (const SqlValue &v : b->values) {
        SqlValue w = v;
        for (std::string &sql : w.sql) sql = column_alias(k++);
        outer.values.push_back(std::move(w));
    }
    std::string over = "row_number() OVER (";
    for (size_t i = 0; i < b->order_by.size(); ++i)
        over += (i > 0 ? ", " : "ORDER BY ") + b->order_by[i].sql + b->order_by[i].how;
    SqlValue number;
    number.type = kValInteger;
    number.sql.assign(1, over + ")");
    b->values.push_back(std::move(number));
    b->order_by.clear();
    outer.with = std::move(b->with);
    b->with.clear();
    const std::string name = sql_identifier("zdb_q" + std::to_string(outer.with.size()));
    outer.with.push_back(name + " AS (" + write_select(*b, true) + " LIMIT -1 OFFSET 0)");
    outer.from = name;
    *b = std::move(outer);
    return column_alias(k);
}

// The text of a group's first row, by the row numbers `number`: texts that the collation calls
// equal (differing in trailing blanks) form one group, which shows the text its first row has,
// as the library's grouping keeps it. The smallest of "<number, 20 digits><text>" in byte order
// is the first row's; a NULL text is no candidate (a group of NULLs shows NULL).
std::string first_text(const std::string &text, const std::string &number) {
    return "CAST(substr(CAST(min((printf('%020d', " + number + ") || (" + text +
           ")) COLLATE BINARY) AS BLOB), 21) AS TEXT)";
}

}  // namespace

TreeError group_block(const RsNode &node, const std::vector<std::string> &languages, QueryBlock *b,
                      std::string *why) {
    // A text group column shown among the items shows the text of the group's first row: the
    // rows are numbered first.
    std::string row_number;
    for (const GroupItem &item : node.items) {
        if (item.token != kTokColumnId || !row_number.empty()) continue;
        SqlValue v;
        const TreeError e = group_value(*b, item.column, item.language, &v, why);
        if (e != TreeError::kNone) return e;
        if (v.type == kValString) row_number = number_rows(b);
    }

    // The group keys, and the order in which the library returns its groups.
    std::vector<std::string> keys;
    std::vector<OrderTerm> order;
    for (const GroupColumn &c : node.group_columns) {
        SqlValue v;
        const TreeError e = group_value(*b, c.column, c.language, &v, why);
        if (e != TreeError::kNone) return e;
        const char *collation = is_text(v.type) ? " COLLATE TSS" : "";
        for (const std::string &sql : v.sql) {
            keys.push_back(sql + collation);
            order.push_back({sql, std::string(collation) + " ASC NULLS LAST"});
        }
    }

    ExprWriter writer(b->values, languages, why);
    std::vector<SqlValue> values;
    for (const GroupItem &item : node.items) {
        SqlValue out;
        if (item.token == kTokColumnId) {
            const TreeError e = group_value(*b, item.column, item.language, &out, why);
            if (e != TreeError::kNone) return e;
            if (out.type == kValString && !row_number.empty())
                for (std::string &sql : out.sql) sql = first_text(sql, row_number);
            values.push_back(std::move(out));
            continue;
        }
        out.depth = 1;
        out.element = 0;
        if (item.token == kTokCountStar) {
            out.type = kValInteger;
            out.sql.assign(1, "count(*)");
            values.push_back(std::move(out));
            continue;
        }
        SqlValue a;
        const TreeError e = writer.expr(*item.argument, &a);
        if (e != TreeError::kNone) return e;
        const std::string token = "token " + std::to_string(item.token);
        if (a.sql.size() != 1) return fail(TreeError::kMalformed, token + " over an array", why);
        const std::string &x = a.sql[0];
        const bool number = a.type == kValInteger || a.type == kValReal;
        switch (item.token) {
            case kTokCount:
                out.type = kValInteger;
                out.sql.assign(1, "count(" + x + ")");
                break;
            case kTokMin:
            case kTokMax: {
                if (a.type == kValMlString)
                    return fail(TreeError::kNotServed,
                                token + " of a multi-language value is not served by this driver",
                                why);
                out = a;
                out.depth = 1;
                const std::string f = item.token == kTokMin ? "min(" : "max(";
                out.sql.assign(1, f + x + (is_text(a.type) ? " COLLATE TSS)" : ")"));
                break;
            }
            case kTokSum:
                if (!number)
                    return fail(TreeError::kNotServed,
                                token + " of the value type " + std::to_string(a.type) +
                                    " is not served by this driver",
                                why);
                out = a;
                out.depth = 1;
                out.element = 0;
                out.loose = false;
                out.sql.assign(1,
                               a.type == kValInteger ? wrap32("sum(" + x + ")") : "sum(" + x + ")");
                break;
            case kTokAvg:
                if (!number)
                    return fail(TreeError::kNotServed,
                                token + " of the value type " + std::to_string(a.type) +
                                    " is not served by this driver",
                                why);
                out.type = kValReal;
                out.sql.assign(1, "avg(" + x + ")");
                break;
            default:
                return fail(TreeError::kMalformed, token + " is not a grouping item", why);
        }
        values.push_back(std::move(out));
    }

    b->values = std::move(values);
    b->group_by = std::move(keys);
    b->having.clear();
    b->order_by = std::move(order);
    b->grouped = true;
    return TreeError::kNone;
}

}  // namespace driver
