// Reads of one row by key (EXE_ROW_CNTR): the key image of the table's key 1 is read against the
// dictionary's columns, the row with equal values is looked up on the session's connection, and
// the record is written back at the dictionary's offsets.
//
// Values of a row image and of the stored columns: byte, short and long kinds big-endian in the
// image (by the element size: 1, 2 or 4 bytes) and INTEGER in SQLite; float and double as
// little-endian IEEE values and REAL; texts without their padding blanks and TEXT; raw bytes
// without their trailing zero bytes and BLOB (as the update batches store them). An array column
// has one SQLite column per element.
#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/al_log.h"
#include "servers/driver/driver_codes.h"
#include "servers/driver/driver_column_types.h"
#include "servers/driver/driver_identifier.h"
#include "servers/driver/driver_requests.h"

namespace driver {

namespace {

const char *const kSource = "driver_rows";
constexpr size_t kTableNameMax = 8;
constexpr int32_t kReplyNotFound = 111;

std::string three_digits(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%03u", v % 1000);
    return b;
}

std::vector<std::string> element_names(const DdColumn &c) {
    if (c.depth <= 1) return {c.name};
    std::vector<std::string> out;
    for (unsigned i = 1; i <= c.depth; ++i) out.push_back(c.name + "#" + std::to_string(i));
    return out;
}

enum class Kind { integer, real, text, blob };

Kind kind_of(uint8_t type) {
    switch (dict_type_info(type).kind) {
        case ValueKind::real:
            return Kind::real;
        case ValueKind::text:
            return Kind::text;
        case ValueKind::bytes:
            return Kind::blob;
        default:
            return Kind::integer;
    }
}

int64_t get_integer(const unsigned char *p, size_t size) {
    if (size == 1) return p[0];
    if (size == 2) return static_cast<int16_t>((p[0] << 8) | p[1]);
    return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) |
                                p[3]);
}

void put_integer(unsigned char *p, size_t size, int64_t v) {
    for (size_t i = 0; i < size && i < 4; ++i)
        p[size - 1 - i] = static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i));
}

// The element's value bound to parameter `index`.
void bind_element(sqlite3_stmt *st, int index, const DdColumn &c, const unsigned char *p,
                  size_t size) {
    switch (kind_of(c.type)) {
        case Kind::integer:
            sqlite3_bind_int64(st, index, get_integer(p, size));
            break;
        case Kind::real:
            if (size == 4) {
                float f;
                std::memcpy(&f, p, 4);
                sqlite3_bind_double(st, index, f);
            } else {
                double d = 0;
                std::memcpy(&d, p, size < 8 ? size : 8);
                sqlite3_bind_double(st, index, d);
            }
            break;
        case Kind::text: {
            // Stored without the blanks that pad it in the row image, as the update batches
            // store it.
            size_t n = size;
            while (n > 0 && p[n - 1] == ' ') --n;
            sqlite3_bind_text(st, index, reinterpret_cast<const char *>(p), static_cast<int>(n),
                              SQLITE_TRANSIENT);
            break;
        }
        case Kind::blob: {
            // Stored without its trailing zero bytes.
            size_t n = size;
            while (n > 0 && p[n - 1] == 0) --n;
            sqlite3_bind_blob(st, index, p, static_cast<int>(n), SQLITE_TRANSIENT);
            break;
        }
    }
}

// The stored value of result column `index` into the element's bytes.
void put_element(sqlite3_stmt *st, int index, const DdColumn &c, unsigned char *p, size_t size) {
    // A text is padded with blanks in the row image, everything else with zero bytes.
    std::memset(p, kind_of(c.type) == Kind::text ? ' ' : 0, size);
    if (sqlite3_column_type(st, index) == SQLITE_NULL) return;
    switch (kind_of(c.type)) {
        case Kind::integer:
            put_integer(p, size, sqlite3_column_int64(st, index));
            break;
        case Kind::real: {
            const double d = sqlite3_column_double(st, index);
            if (size == 4) {
                const float f = static_cast<float>(d);
                std::memcpy(p, &f, 4);
            } else {
                std::memcpy(p, &d, size < 8 ? size : 8);
            }
            break;
        }
        case Kind::text:
        case Kind::blob: {
            const void *v = kind_of(c.type) == Kind::text
                                ? static_cast<const void *>(sqlite3_column_text(st, index))
                                : sqlite3_column_blob(st, index);
            const size_t n = static_cast<size_t>(sqlite3_column_bytes(st, index));
            if (v != nullptr) std::memcpy(p, v, n < size ? n : size);
            break;
        }
    }
}

// The data version of the session's connection: it changes with every change of the database
// that a transaction of the connection begun since has seen, made by any connection.
unsigned data_version(Connection &db) {
    unsigned version = 0;
    sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_DATA_VERSION, &version);
    return version;
}

// The bytes of one element of a column.
size_t element_size(const DdColumn &c) {
    return c.depth > 1 ? c.size / c.depth : c.size;
}

}  // namespace

int32_t Server::plan_key_read(const DdTable &table, KeyRead *r) {
    const DdKey *primary = nullptr;
    for (const DdKey &k : table.keys)
        if (k.number == 1) primary = &k;
    if (primary == nullptr || primary->parts.empty()) return DRV_REPLY_BAD_KEY;
    std::string where;
    size_t expected = 0;
    int parameter = 0;
    for (uint16_t p : primary->parts) {
        if (p >= table.columns.size()) return DRV_REPLY_DD_CORRUPT;
        expected += table.columns[p].size;
        // Texts compare as the key's index orders them, so that the index serves the read.
        const char *collation = kind_of(table.columns[p].type) == Kind::text ? " COLLATE TSS" : "";
        for (const std::string &n : element_names(table.columns[p]))
            where += std::string(where.empty() ? "" : " AND ") + sql_identifier(n) + collation +
                     " = ?" + std::to_string(++parameter);
    }
    std::string columns;
    size_t length = 0;
    for (const DdColumn &c : table.columns) {
        for (const std::string &n : element_names(c))
            columns += (columns.empty() ? "" : ", ") + sql_identifier(n);
        if (static_cast<size_t>(c.offset) + c.size > length) length = c.offset + c.size;
    }
    r->select = "SELECT " + columns + " FROM ";
    r->where = " WHERE " + where + " LIMIT 1";
    r->key_length = expected;
    r->row_length = length;
    r->planned = true;
    return DRV_REPLY_OK;
}

int32_t Server::read_row_by_key(Session &s, const DdTable &table, uint16_t company, bool lock,
                                const std::string &key, std::string *row) {
    // What the session's last read of the table made is used again while the dictionaries and
    // the stamp are the same.
    KeyRead &r = s.key_reads[{table.name, company}];
    if (r.dd_generation != dd_generation_ || r.stamp != stamp_) {
        r = KeyRead{};
        r.dd_generation = dd_generation_;
        r.stamp = stamp_;
    }
    std::string problem;
    if (!r.mapped) {
        problem = Store::physical_company(s.db, stamp_, table.name, company, &r.physical);
        if (!problem.empty()) {
            refused_because(kSource, __LINE__, "Company maps cannot be read: " + problem);
            return DRV_REPLY_STORE;
        }
        r.mapped = true;
        r.map_version = data_version(s.db);
    }
    if (!r.planned) {
        const int32_t planned = plan_key_read(table, &r);
        if (planned != DRV_REPLY_OK) return planned;
    }
    if (key.size() != r.key_length) return DRV_REPLY_BAD_KEY;
    if (lock) {
        const int32_t begun = begin_write(s, true);
        if (begun != DRV_REPLY_OK) return begun;
    }
    const DdKey *primary = nullptr;
    for (const DdKey &k : table.keys)
        if (k.number == 1) primary = &k;
    // A read whose snapshot shows a database changed since the company map was read reads the map
    // again in that snapshot; when the table's physical company moved, the read is made again on
    // the new table, in a snapshot of its own.
    for (;;) {
        if (r.st == nullptr) {
            // The statement of a table's key read is kept by the session's connection: reads by
            // key are the driver's most frequent request.
            r.sql = r.select + sql_identifier(Store::table_name(table.name, r.physical)) + r.where;
            std::string why;
            r.st = s.db.cached(r.sql, &why);
            if (r.st == nullptr) {
                if (why.find("no such table") != std::string::npos) return DRV_REPLY_NO_TABLE;
                refused_because(kSource, __LINE__,
                                "Row of " + table.name + " cannot be read: " + why);
                return DRV_REPLY_STORE;
            }
        }
        sqlite3_stmt *st = r.st;
        const auto *image = reinterpret_cast<const unsigned char *>(key.data());
        int parameter = 0;
        for (uint16_t p : primary->parts) {
            const DdColumn &c = table.columns[p];
            const size_t each = element_size(c);
            for (unsigned e = 0; e < (c.depth > 1 ? c.depth : 1u); ++e, image += each)
                bind_element(st, ++parameter, c, image, each);
        }
        const int rc = sqlite3_step(st);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            // A table dropped since the statement was kept: it is prepared anew at the next read.
            const std::string message = sqlite3_errmsg(s.db.handle());
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
            // Companies mapped onto one physical company share the statement.
            for (auto &other : s.key_reads)
                if (other.second.st == st) other.second.st = nullptr;
            s.db.forget(r.sql);
            if (message.find("no such table") != std::string::npos) return DRV_REPLY_NO_TABLE;
            refused_because(kSource, __LINE__,
                            "Row of " + table.name + " cannot be read: " + message);
            return DRV_REPLY_STORE;
        }
        const unsigned version = data_version(s.db);
        if (!stamp_.empty() && version != r.map_version) {
            // Read in the snapshot of the row's statement, which is still open.
            uint16_t physical = r.physical;
            problem = Store::physical_company(s.db, stamp_, table.name, company, &physical);
            if (!problem.empty()) {
                sqlite3_reset(st);
                sqlite3_clear_bindings(st);
                r.mapped = false;
                refused_because(kSource, __LINE__, "Company maps cannot be read: " + problem);
                return DRV_REPLY_STORE;
            }
            r.map_version = version;
            if (physical != r.physical) {
                sqlite3_reset(st);
                sqlite3_clear_bindings(st);
                r.physical = physical;
                r.st = nullptr;
                continue;
            }
        }
        int32_t reply = DRV_REPLY_OK;
        if (rc == SQLITE_ROW) {
            row->assign(r.row_length, '\0');
            auto *out = reinterpret_cast<unsigned char *>(row->data());
            int index = 0;
            for (const DdColumn &c : table.columns) {
                const size_t each = element_size(c);
                for (unsigned e = 0; e < (c.depth > 1 ? c.depth : 1u); ++e)
                    put_element(st, index++, c, out + c.offset + e * each, each);
            }
        } else {
            reply = kReplyNotFound;
        }
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        return reply;
    }
}

bool Server::exe_row_cntr() {
    uint32_t session = 0, argument = 0;
    uint16_t company = 0, key_length = 0;
    std::string name;
    if (!w_.get_u32(&session) || !w_.get_str(&name, kTableNameMax) || !w_.get_u16(&company) ||
        !w_.get_u32(&argument) || !w_.get_u16(&key_length))
        return false;
    std::string key(key_length, '\0');
    if (key_length > 0 && !w_.read(key.data(), key_length)) return false;
    read_whole_ = true;
    if (log_.enabled())
        detail_ = name + " " + three_digits(company) + (argument != 0 ? " locked" : "");
    const auto at = sessions_.find(session);
    if (at == sessions_.end()) return w_.put_u16(0) && w_.put_i32(code(DRV_REPLY_BAD_SESSION));
    // The dictionary by the name as sent, else by the name of a new-dictionary table.
    const DdTable *dd = find_dictionary(name, company);
    if (dd == nullptr) {
        const std::string list = missing_list({{name, company}});
        return w_.put_u16(0) && w_.put_i32(code(DRV_REPLY_NO_DD)) &&
               w_.put(list.data(), list.size());
    }
    std::string row;
    renew_connection(at->second);
    const int32_t reply = read_row_by_key(at->second, *dd, company, argument != 0, key, &row);
    if (reply != DRV_REPLY_OK) row.clear();
    if (row.size() > 0xffff) return w_.refuse("row too long for the reply");
    return w_.put_u16(static_cast<uint16_t>(row.size())) && w_.put(row.data(), row.size()) &&
           w_.put_i32(code(reply));
}

}  // namespace driver
