#include "servers/driver/driver_sql_writer.h"

#include "servers/driver/driver_store.h"

namespace driver {

namespace {

// The block of a table scan: every column of the table, ordered as its index hints ask.
TreeError scan_block(const RsNode &scan, const ScanTable &t, QueryBlock *b, std::string *why) {
    b->from = sql_identifier(t.sqlite_name);
    for (const SqlColumn &c : t.columns) {
        ResultColumn r;
        r.type = c.type;
        r.depth = c.depth;
        r.element = c.element;
        r.first = static_cast<int>(b->select.size());
        r.count = static_cast<int>(c.stored.size());
        for (const std::string &stored : c.stored) b->select.push_back(sql_identifier(stored));
        b->columns.push_back(r);
    }
    if (b->select.empty()) b->select.push_back("NULL");
    if (scan.order == kTokNull || scan.indexes.empty()) return TreeError::kNone;
    const DdKey *key = nullptr;
    for (const DdKey &k : t.dictionary->keys)
        if (k.number == scan.indexes.front()) key = &k;
    if (key == nullptr) {
        *why = "index hint names key " + std::to_string(scan.indexes.front()) + ", which table " +
               scan.table + " does not have";
        return TreeError::kMalformed;
    }
    const char *direction = scan.order == kTokDescending ? " DESC" : " ASC";
    for (uint16_t part : key->parts) {
        if (part >= t.dictionary->columns.size()) {
            *why = "key " + std::to_string(key->number) + " names a column beyond the columns";
            return TreeError::kMalformed;
        }
        for (const std::string &stored : Store::column_names(t.dictionary->columns[part]))
            b->order_by.push_back(sql_identifier(stored) + direction);
    }
    return TreeError::kNone;
}

}  // namespace

std::string sql_identifier(const std::string &name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

std::string write_select(const QueryBlock &b) {
    std::string sql = "SELECT ";
    for (size_t i = 0; i < b.select.size(); ++i) sql += (i > 0 ? ", " : "") + b.select[i];
    sql += " FROM " + b.from;
    for (size_t i = 0; i < b.order_by.size(); ++i)
        sql += (i > 0 ? ", " : " ORDER BY ") + b.order_by[i];
    return sql;
}

TreeError translate_query(const RsNode &root, const TableResolver &tables, Translation *out,
                          std::string *why) {
    QueryBlock block;
    switch (root.token) {
        case kTokRsTable: {
            const ScanTable *t = tables(root);
            if (t == nullptr) {
                *why = "table " + root.table + " is not known";
                return TreeError::kMalformed;
            }
            const TreeError e = scan_block(root, *t, &block, why);
            if (e != TreeError::kNone) return e;
            break;
        }
        default:
            *why = "token " + std::to_string(root.token) + " is not served by this driver";
            return TreeError::kNotServed;
    }
    out->sql = write_select(block);
    out->columns = std::move(block.columns);
    return TreeError::kNone;
}

}  // namespace driver
