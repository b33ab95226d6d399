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
    if (v.sql.size() < 2 || language >= static_cast<int>(v.sql.size()))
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
        out->sql.assign(1, "zdb_mltext(" + element + ", " + std::to_string(v.element) + ")");
    } else {
        out->type = v.type;
        out->element = v.element;
        out->sql.assign(1, element);
    }
    return TreeError::kNone;
}

}  // namespace

TreeError group_block(const RsNode &node, const std::vector<std::string> &languages, QueryBlock *b,
                      std::string *why) {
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
