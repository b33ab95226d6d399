#include "servers/driver/driver_store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "servers/driver/driver_codes.h"
#include "servers/driver/driver_column_types.h"
#include "servers/driver/driver_identifier.h"
#include "servers/driver/driver_space.h"

namespace driver {

namespace {

ConnectionSetup g_connection_setup = nullptr;

// The dictionary catalog, in a file of its own.
const char *const kCatalog =
    "CREATE TABLE IF NOT EXISTS zdb_catalog("
    " table_name TEXT NOT NULL, company INTEGER NOT NULL, sqlite_name TEXT NOT NULL,"
    " layout TEXT NOT NULL, definition TEXT NOT NULL, PRIMARY KEY(table_name, company));";
// The company maps, in the database of the tables.
const char *const kMaps =
    "CREATE TABLE IF NOT EXISTS zdb_compnr_stamp(stamp TEXT PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS zdb_compnr_entry("
    " stamp TEXT NOT NULL, name TEXT NOT NULL, PRIMARY KEY(stamp, name));"
    "CREATE TABLE IF NOT EXISTS zdb_compnr_map("
    " stamp TEXT NOT NULL, name TEXT NOT NULL, logical INTEGER NOT NULL,"
    " physical INTEGER NOT NULL, PRIMARY KEY(stamp, name, logical));";

// A prepared statement; finalized when the object goes.
class Statement {
  public:
    Statement(sqlite3 *db, const char *sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) st_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return st_ != nullptr; }
    Statement &text(int i, const std::string &v) {
        if (st_ != nullptr)
            sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement &integer(int i, int64_t v) {
        if (st_ != nullptr) sqlite3_bind_int64(st_, i, v);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return st_ != nullptr ? sqlite3_step(st_) : SQLITE_ERROR; }
    int64_t column_int(int i) { return sqlite3_column_int64(st_, i); }
    std::string column_text(int i) {
        const unsigned char *t = sqlite3_column_text(st_, i);
        return t != nullptr ? reinterpret_cast<const char *>(t) : "";
    }
    void reset() {
        if (st_ != nullptr) sqlite3_reset(st_);
    }
    std::string error() const { return sqlite3_errmsg(db_); }

  private:
    sqlite3 *db_;
    sqlite3_stmt *st_ = nullptr;
};

// A write step that is rolled back unless committed: a transaction of its own on a connection
// outside one, else a savepoint inside the connection's open transaction (which goes on).
class Transaction {
  public:
    explicit Transaction(Connection &c) : c_(c) {
        nested_ = c_.in_transaction();
        problem_ = c_.exec(nested_ ? "SAVEPOINT zdb_step" : "BEGIN IMMEDIATE");
    }
    ~Transaction() {
        if (!problem_.empty() || done_) return;
        c_.exec(nested_ ? "ROLLBACK TO zdb_step; RELEASE zdb_step" : "ROLLBACK");
    }
    const std::string &problem() const { return problem_; }
    std::string commit() {
        done_ = true;
        std::string p = c_.exec(nested_ ? "RELEASE zdb_step" : "COMMIT");
        if (!p.empty()) c_.exec(nested_ ? "ROLLBACK TO zdb_step; RELEASE zdb_step" : "ROLLBACK");
        return p;
    }

  private:
    Connection &c_;
    std::string problem_;
    bool nested_ = false;
    bool done_ = false;
};

bool plain_name(const std::string &name, size_t max, bool point_allowed) {
    if (name.empty() || name.size() > max) return false;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '_' && !(point_allowed && c == '.')) return false;
    }
    return true;
}

// What the SQLite table depends on: its columns and keys.
std::string layout_of(const DdTable &t) {
    std::string out;
    for (const DdColumn &c : t.columns) {
        char item[64];
        std::snprintf(item, sizeof item, "/%u/%u/%u/%#x/%u;", c.size, c.offset, c.type, c.flags,
                      c.depth);
        out += c.name + item;
    }
    for (const DdKey &k : t.keys) {
        out += "key " + std::to_string(k.number) + "/" + std::to_string(k.duplicates) + "/" +
               std::to_string(k.active) + ":";
        for (uint16_t p : k.parts) out += std::to_string(p) + ".";
        out += ";";
    }
    return out;
}

// The statement that makes the index of a key, or "" with *problem. A text column is indexed in
// the order the library compares texts in (collation TSS), the order of the driver's
// comparisons and sorts of texts, so that a query in key order reads the index instead of
// sorting the table; `collated` false gives the statement of a file made before, whose indexes
// of texts are in byte order.
std::string index_statement(const DdTable &t, const std::string &name, const DdKey &k,
                            std::string *problem, bool collated = true) {
    std::string columns;
    for (uint16_t p : k.parts) {
        if (p >= t.columns.size()) {
            *problem = "key " + std::to_string(k.number) + " names a column beyond the columns";
            return "";
        }
        const bool text = dict_type_info(t.columns[p].type).kind == ValueKind::text;
        for (const std::string &n : Store::column_names(t.columns[p]))
            columns += (columns.empty() ? "" : ", ") + sql_identifier(n) +
                       (text && collated ? " COLLATE TSS" : "");
    }
    if (columns.empty()) {
        *problem = "key " + std::to_string(k.number) + " has no parts";
        return "";
    }
    return std::string("CREATE ") + (k.duplicates ? "" : "UNIQUE ") + "INDEX " +
           sql_identifier(Store::index_name(name, k.number)) + " ON " + sql_identifier(name) + "(" +
           columns + ");";
}

// The statements that make an index over the referencing column of each of the table's
// references ("<table>_r<n>", n from 1 in the order of the references; texts in collation TSS),
// so that the rows of a parent's children are found through an index, whoever looks for them
// (the client's reference statements, the driver's own reference work): a column that a key's
// index or an earlier reference's index already starts with gets none, nor does a reference whose
// column the dictionary does not name.
std::string reference_index_statements(const DdTable &t, const std::string &name) {
    const auto lower_part = [](const std::string &full) {
        const size_t point = full.find('.');
        return lower(point == std::string::npos ? full : full.substr(point + 1));
    };
    std::vector<uint16_t> indexed;  // the first column of every index made so far
    for (const DdKey &k : t.keys)
        if (k.active && !k.parts.empty()) indexed.push_back(k.parts.front());
    std::string sql;
    int n = 0;
    for (const DdReference &r : t.references) {
        const std::string column = lower_part(r.from);
        std::vector<uint16_t> parts;
        for (size_t c = 0; c < t.columns.size() && parts.empty(); ++c)
            if (lower_part(t.columns[c].name) == column) parts.push_back(static_cast<uint16_t>(c));
        for (const DdCombined &c : t.combined)
            if (parts.empty() && lower_part(c.name) == column) parts = c.leaves;
        if (parts.empty() || parts.front() >= t.columns.size()) continue;
        bool known = false;
        for (uint16_t first : indexed) known = known || first == parts.front();
        if (known) continue;
        std::string columns;
        for (uint16_t p : parts) {
            if (p >= t.columns.size()) return "";
            const bool text = dict_type_info(t.columns[p].type).kind == ValueKind::text;
            for (const std::string &stored : Store::column_names(t.columns[p]))
                columns += (columns.empty() ? "" : ", ") + sql_identifier(stored) +
                           (text ? " COLLATE TSS" : "");
        }
        indexed.push_back(parts.front());
        sql += "CREATE INDEX IF NOT EXISTS " + sql_identifier(name + "_r" + std::to_string(++n)) +
               " ON " + sql_identifier(name) + "(" + columns + ");";
    }
    return sql;
}

// The statements that make the table with the indexes of its active keys and of its references,
// or "" with *problem for a dictionary it cannot hold.
std::string create_statements(const DdTable &t, const std::string &name, std::string *problem) {
    if (t.columns.empty()) {
        *problem = "the table has no columns";
        return "";
    }
    std::string sql = "CREATE TABLE " + sql_identifier(name) + "(";
    bool first = true;
    for (const DdColumn &c : t.columns) {
        const char *type = dict_type_info(c.type).sqlite_type;
        if (!plain_name(c.name, 17, true)) {
            *problem = "column name '" + c.name + "' is no plain name";
            return "";
        }
        if (type == nullptr) {
            *problem = "column " + c.name + " has type " + std::to_string(c.type) +
                       ", which has no storage";
            return "";
        }
        for (const std::string &n : Store::column_names(c)) {
            sql += (first ? "" : ", ") + sql_identifier(n) + " " + type;
            first = false;
        }
    }
    sql += ");";
    for (const DdKey &k : t.keys) {
        if (!k.active || k.parts.empty()) continue;
        const std::string index = index_statement(t, name, k, problem);
        if (index.empty()) return "";
        sql += index;
    }
    return sql + reference_index_statements(t, name);
}

// Whether a table or index of that name is in the file: 1, 0, or -1 with *problem.
int schema_has(Connection &db, const char *type, const std::string &name, std::string *problem) {
    Statement q(db.handle(), "SELECT 1 FROM sqlite_master WHERE type = ?1 AND name = ?2");
    const int rc = q.text(1, type).text(2, name).step();
    if (rc == SQLITE_ROW) return 1;
    if (rc == SQLITE_DONE) return 0;
    *problem = q.error();
    return -1;
}

// The statement that made a table or index of that name (without its ';'): 1 with *sql, 0 when
// there is none, -1 with *problem.
int schema_sql(Connection &db, const char *type, const std::string &name, std::string *sql,
               std::string *problem) {
    Statement q(db.handle(), "SELECT sql FROM sqlite_master WHERE type = ?1 AND name = ?2");
    const int rc = q.text(1, type).text(2, name).step();
    if (rc == SQLITE_ROW) {
        *sql = q.column_text(0);
        return 1;
    }
    if (rc == SQLITE_DONE) return 0;
    *problem = q.error();
    return -1;
}

// Whether the table `name` stands in the file as the dictionary makes it: its columns, and the
// indexes of its active keys that are there (an index dropped by drop_index is no difference).
// 1 the same (or no such table), 0 another layout, 2 the same but for indexes of texts in byte
// order (a file made before; *stale names them), -1 with *problem.
int same_layout(Connection &db, const DdTable &t, const std::string &name,
                const std::string &create, std::string *problem,
                std::vector<const DdKey *> *stale = nullptr) {
    std::string sql;
    const int found = schema_sql(db, "table", name, &sql, problem);
    if (found <= 0) return found < 0 ? -1 : 1;
    if (create.compare(0, create.find(';'), sql) != 0) return 0;
    int same = 1;
    for (const DdKey &k : t.keys) {
        if (!k.active || k.parts.empty()) continue;
        const std::string index = index_statement(t, name, k, problem);
        if (index.empty()) return -1;
        const int there = schema_sql(db, "index", Store::index_name(name, k.number), &sql, problem);
        if (there < 0) return -1;
        if (there == 0 || index.compare(0, index.size() - 1, sql) == 0) continue;
        const std::string before = index_statement(t, name, k, problem, false);
        if (before.compare(0, before.size() - 1, sql) != 0) return 0;
        if (stale != nullptr) stale->push_back(&k);
        same = 2;
    }
    return same;
}

// Makes the indexes again in the order of collation TSS, inside the caller's transaction: "" or
// the problem.
std::string rebuild_indexes(Connection &db, const DdTable &t, const std::string &name,
                            const std::vector<const DdKey *> &stale) {
    std::string problem;
    for (const DdKey *k : stale) {
        const std::string index = index_statement(t, name, *k, &problem);
        if (index.empty()) return problem;
        problem = db.exec("DROP INDEX " + sql_identifier(Store::index_name(name, k->number)));
        if (problem.empty()) problem = db.exec(index);
        if (!problem.empty()) return problem;
    }
    return "";
}

bool make_folder(const std::string &dir) {
    std::string path;
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || (dir[i] == '/' && i > 0)) {
            path = dir.substr(0, i);
            if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

}  // namespace

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---- Connection ----

Connection &Connection::operator=(Connection &&other) noexcept {
    if (this != &other) {
        close();
        db_ = other.db_;
        lock_wait_ = other.lock_wait_;
        waits_ = other.waits_;
        optimized_ = other.optimized_;
        cached_ = std::move(other.cached_);
        other.db_ = nullptr;
        other.cached_.clear();
    }
    return *this;
}

sqlite3_stmt *Connection::cached(const std::string &sql, std::string *why) {
    const auto found = cached_.find(sql);
    if (found != cached_.end()) return found->second;
    sqlite3_stmt *st = nullptr;
    if (db_ == nullptr || sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st,
                                             nullptr) != SQLITE_OK) {
        *why = db_ != nullptr ? sqlite3_errmsg(db_) : "no connection";
        sqlite3_finalize(st);
        return nullptr;
    }
    cached_.emplace(sql, st);
    return st;
}

void Connection::forget(const std::string &sql) {
    const auto found = cached_.find(sql);
    if (found == cached_.end()) return;
    sqlite3_finalize(found->second);
    cached_.erase(found);
}

void set_connection_setup(ConnectionSetup setup) {
    g_connection_setup = setup;
}

std::string Connection::open(const std::string &path, int lock_wait) {
    close();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, space_watch_vfs()) != SQLITE_OK) {
        std::string why = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        close();
        return why;
    }
    lock_wait_ = lock_wait;
    waits_ = true;
    optimized_ = std::chrono::steady_clock::now();
    sqlite3_busy_timeout(db_, lock_wait_);
    // The indexes of texts are in the order of collation TSS: every connection that writes them
    // has it, before any statement runs.
    if (g_connection_setup != nullptr && !g_connection_setup(db_)) {
        std::string why = sqlite3_errmsg(db_);
        close();
        return "the driver's functions cannot be registered: " + why;
    }
    return "";
}

void Connection::close() {
    for (auto &entry : cached_) sqlite3_finalize(entry.second);
    cached_.clear();
    if (db_ != nullptr) {
        optimize();
        sqlite3_close_v2(db_);
    }
    db_ = nullptr;
}

void Connection::optimize() {
    if (db_ == nullptr || sqlite3_get_autocommit(db_) == 0 || sqlite3_db_readonly(db_, "main") != 0)
        return;
    sqlite3_busy_timeout(db_, 0);
    sqlite3_exec(db_, "PRAGMA analysis_limit=400; PRAGMA optimize", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(db_, waits_ ? lock_wait_ : 0);
    optimized_ = std::chrono::steady_clock::now();
}

void Connection::optimize_when_due() {
    if (std::chrono::steady_clock::now() - optimized_ >=
        std::chrono::seconds(kOptimizeEverySeconds))
        optimize();
}

bool Connection::in_transaction() const {
    return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

bool Connection::writing() const {
    return db_ != nullptr && sqlite3_txn_state(db_, "main") == SQLITE_TXN_WRITE;
}

bool Connection::holds_snapshot() const {
    return db_ != nullptr && sqlite3_get_autocommit(db_) != 0 &&
           sqlite3_txn_state(db_, nullptr) != SQLITE_TXN_NONE;
}

int Connection::error_code() const {
    return db_ != nullptr ? sqlite3_errcode(db_) : SQLITE_ERROR;
}

void Connection::wait_for_locks(bool wait) {
    waits_ = wait;
    if (db_ != nullptr) sqlite3_busy_timeout(db_, wait ? lock_wait_ : 0);
}

std::string Connection::exec(const std::string &sql) {
    if (db_ == nullptr) return "no database";
    char *message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return "";
    std::string why = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return why;
}

// ---- Store ----

std::string Store::open(const std::string &dir, const std::string &server, int lock_wait) {
    lock_wait_ = lock_wait;
    if (server.empty() || server[0] == '.' ||
        server.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                 "0123456789_-.") != std::string::npos)
        return "server name '" + server + "' is no plain file name";
    if (!make_folder(dir)) return "folder " + dir + " cannot be made: " + std::strerror(errno);
    const std::string path = dir + "/" + server + ".sqlite";
    std::string why = db_.open(path, lock_wait_);
    if (!why.empty()) return path + ": " + why;
    // A failure that throws on the way (no memory) leaves the store closed, never half open: the
    // next request opens it again.
    try {
        return open_rest(dir, server, path);
    } catch (...) {
        catalog_.close();
        db_.close();
        path_.clear();
        throw;
    }
}

std::string Store::open_rest(const std::string &dir, const std::string &server,
                             const std::string &path) {
    std::string why;
    Statement wal(db_.handle(), "PRAGMA journal_mode=WAL");
    if (wal.step() != SQLITE_ROW || lower(wal.column_text(0)) != "wal") {
        why = path + ": WAL mode cannot be set: " + wal.error();
        db_.close();
        return why;
    }
    why = db_.exec(kMaps);
    if (!why.empty()) {
        db_.close();
        return path + ": " + why;
    }
    const std::string catalog = dir + "/" + server + ".catalog";
    why = open_catalog(catalog);
    if (!why.empty()) {
        db_.close();
        return catalog + ": " + why;
    }
    path_ = path;
    open_map_changes(dir + "/" + server + ".maps");
    return "";
}

std::string Store::open_catalog(const std::string &path) {
    std::string why = catalog_.open(path, lock_wait_);
    if (!why.empty()) return why;
    Statement wal(catalog_.handle(), "PRAGMA journal_mode=WAL");
    if (wal.step() != SQLITE_ROW || lower(wal.column_text(0)) != "wal") {
        why = "WAL mode cannot be set: " + wal.error();
        catalog_.close();
        return why;
    }
    why = catalog_.exec(kCatalog);
    if (why.empty()) why = adopt_old_catalog();
    if (!why.empty()) catalog_.close();
    return why;
}

std::string Store::adopt_old_catalog() {
    // A database made before the catalog had its own file keeps its catalog in zdb_catalog of
    // the database: taken over once, while the catalog file is still empty.
    Statement empty(catalog_.handle(), "SELECT count(*) FROM zdb_catalog");
    if (empty.step() != SQLITE_ROW) return empty.error();
    if (empty.column_int(0) != 0) return "";
    std::string problem;
    const int old = schema_has(db_, "table", "zdb_catalog", &problem);
    if (old <= 0) return problem;
    Statement rows(db_.handle(),
                   "SELECT table_name, company, sqlite_name, layout, definition"
                   " FROM zdb_catalog");
    Statement copy(catalog_.handle(),
                   "INSERT OR IGNORE INTO zdb_catalog VALUES(?1, ?2, ?3, ?4, ?5)");
    std::string why = catalog_.exec("BEGIN");
    int rc = SQLITE_DONE;
    while (why.empty() && (rc = rows.step()) == SQLITE_ROW) {
        copy.reset();
        if (copy.text(1, rows.column_text(0))
                .integer(2, rows.column_int(1))
                .text(3, rows.column_text(2))
                .text(4, rows.column_text(3))
                .text(5, rows.column_text(4))
                .step() != SQLITE_DONE)
            why = copy.error();
    }
    if (why.empty() && rc != SQLITE_DONE) why = rows.error();
    if (why.empty()) why = catalog_.exec("COMMIT");
    if (!why.empty()) catalog_.exec("ROLLBACK");
    return why;
}

std::string Store::open_session(Connection *session) const {
    if (!db_.is_open()) return "no database";
    const std::string why = session->open(path_, lock_wait_);
    return why.empty() ? "" : path_ + ": " + why;
}

std::string Store::has_compnr_map(const std::string &stamp, bool *known) {
    *known = true;
    if (stamp.empty()) return "";
    Statement q(db_.handle(), "SELECT 1 FROM zdb_compnr_stamp WHERE stamp = ?1");
    const int rc = q.text(1, stamp).step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return q.error();
    *known = rc == SQLITE_ROW;
    return "";
}

std::string Store::store_compnr_map(const std::string &stamp,
                                    const std::vector<CompnrEntry> &entries) {
    begin_map_change();
    const std::string why = write_compnr_map(stamp, entries);
    end_map_change();
    return why;
}

std::string Store::write_compnr_map(const std::string &stamp,
                                    const std::vector<CompnrEntry> &entries) {
    Transaction tx(db_);
    if (!tx.problem().empty()) return tx.problem();
    for (const char *table : {"zdb_compnr_map", "zdb_compnr_entry", "zdb_compnr_stamp"}) {
        Statement del(db_.handle(),
                      (std::string("DELETE FROM ") + table + " WHERE stamp = ?1").c_str());
        if (del.text(1, stamp).step() != SQLITE_DONE) return del.error();
    }
    Statement entry(db_.handle(), "INSERT OR IGNORE INTO zdb_compnr_entry VALUES(?1, ?2)");
    Statement pair(db_.handle(), "INSERT OR REPLACE INTO zdb_compnr_map VALUES(?1, ?2, ?3, ?4)");
    for (const CompnrEntry &e : entries) {
        const std::string name = lower(e.name);
        entry.reset();
        if (entry.text(1, stamp).text(2, name).step() != SQLITE_DONE) return entry.error();
        for (const CompnrNode &n : e.nodes) {
            for (uint16_t logical : n.logicals) {
                pair.reset();
                if (pair.text(1, stamp)
                        .text(2, name)
                        .integer(3, logical)
                        .integer(4, n.physical)
                        .step() != SQLITE_DONE)
                    return pair.error();
            }
        }
    }
    Statement mark(db_.handle(), "INSERT INTO zdb_compnr_stamp VALUES(?1)");
    if (mark.text(1, stamp).step() != SQLITE_DONE) return mark.error();
    return tx.commit();
}

std::string Store::physical_company(Connection &db, const std::string &stamp,
                                    const std::string &table, uint16_t logical,
                                    uint16_t *physical) {
    *physical = logical;
    if (stamp.empty()) return "";
    // The entry of the longest prefix (8, 5, 2 characters) decides; one statement, kept prepared,
    // so that the lookup is one read of the database. Its one row is null when the map keeps the
    // company where it is.
    std::string why;
    sqlite3_stmt *st = db.cached(
        "SELECT CASE"
        " WHEN EXISTS(SELECT 1 FROM zdb_compnr_entry WHERE stamp = ?1 AND name = ?2) THEN"
        " (SELECT physical FROM zdb_compnr_map WHERE stamp = ?1 AND name = ?2 AND logical = ?5)"
        " WHEN EXISTS(SELECT 1 FROM zdb_compnr_entry WHERE stamp = ?1 AND name = ?3) THEN"
        " (SELECT physical FROM zdb_compnr_map WHERE stamp = ?1 AND name = ?3 AND logical = ?5)"
        " WHEN EXISTS(SELECT 1 FROM zdb_compnr_entry WHERE stamp = ?1 AND name = ?4) THEN"
        " (SELECT physical FROM zdb_compnr_map WHERE stamp = ?1 AND name = ?4 AND logical = ?5)"
        " END",
        &why);
    if (st == nullptr) return why;
    const std::string name = lower(table);
    sqlite3_bind_text(st, 1, stamp.data(), static_cast<int>(stamp.size()), SQLITE_STATIC);
    int parameter = 2;
    for (size_t length : {size_t{8}, size_t{5}, size_t{2}}) {
        if (name.size() >= length)
            sqlite3_bind_text(st, parameter, name.data(), static_cast<int>(length), SQLITE_STATIC);
        else
            sqlite3_bind_null(st, parameter);
        ++parameter;
    }
    sqlite3_bind_int(st, 5, logical);
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
        *physical = static_cast<uint16_t>(sqlite3_column_int(st, 0));
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) why = sqlite3_errmsg(db.handle());
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return why;
}

std::string Store::table_name(const std::string &name, uint16_t physical) {
    char company[8];
    std::snprintf(company, sizeof company, "_%03u", physical);
    return lower(name) + company;
}

std::vector<std::string> Store::column_names(const DdColumn &c) {
    if (c.depth <= 1) return {c.name};
    std::vector<std::string> out;
    for (unsigned i = 1; i <= c.depth; ++i) out.push_back(c.name + "#" + std::to_string(i));
    return out;
}

std::string Store::index_name(const std::string &table, int key) {
    return table + "_k" + std::to_string(key);
}

int Store::define_table(Connection &db, const DdTable &t, uint16_t physical, std::string *problem) {
    if (!plain_name(t.name, 8, false)) {
        *problem = "table name '" + t.name + "' is no plain name";
        return DRV_REPLY_DD_CORRUPT;
    }
    const std::string name = table_name(t.name, physical);
    const std::string create = create_statements(t, name, problem);
    if (create.empty()) return DRV_REPLY_DD_CORRUPT;

    // Whatever stands under the name in another layout (or one made by hand) takes the new layout
    // only while it is empty. Only then does the dictionary write to the database: the check is a
    // read, which waits for nobody's write transaction.
    int same = same_layout(db, t, name, create, problem);
    if (same < 0) return DRV_REPLY_STORE;
    if (same != 1) {
        Transaction tx(db);
        *problem = tx.problem();
        if (!problem->empty())
            return (db.error_code() & 0xff) == SQLITE_BUSY ? DRV_REPLY_TABLE_LOCKED
                                                           : DRV_REPLY_STORE;
        std::vector<const DdKey *> stale;
        same = same_layout(db, t, name, create, problem, &stale);  // again, under the write lock
        if (same < 0) return DRV_REPLY_STORE;
        if (same == 2) {
            // The rows stay; only the indexes of texts take the order of the driver's sorts.
            *problem = rebuild_indexes(db, t, name, stale);
            if (problem->empty()) *problem = tx.commit();
            if (!problem->empty()) return DRV_REPLY_STORE;
        }
        if (same == 0) {
            {
                Statement rows(db.handle(),
                               ("SELECT 1 FROM " + sql_identifier(name) + " LIMIT 1").c_str());
                const int any = rows.step();
                if (any == SQLITE_ROW) {
                    *problem = "table " + name + " holds rows and has another layout";
                    return DRV_REPLY_TABLE_CHANGED;
                }
                if (any != SQLITE_DONE) {
                    *problem = rows.error();
                    return DRV_REPLY_STORE;
                }
            }  // no statement may be active while a table is dropped
            *problem = db.exec("DROP TABLE " + sql_identifier(name));
            if (problem->empty()) *problem = db.exec(create);
            if (problem->empty()) *problem = tx.commit();
            if (!problem->empty()) return DRV_REPLY_STORE;
        }
    }
    *problem = record_dictionary(t, physical, name);
    return problem->empty() ? DRV_REPLY_OK : DRV_REPLY_STORE;
}

std::string Store::record_dictionary(const DdTable &t, uint16_t physical, const std::string &name) {
    const std::string layout = layout_of(t);
    const std::string definition = describe_dd(t);
    {
        Statement known(catalog_.handle(),
                        "SELECT sqlite_name, layout, definition FROM zdb_catalog"
                        " WHERE table_name = ?1 AND company = ?2");
        const int rc = known.text(1, lower(t.name)).integer(2, physical).step();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return known.error();
        if (rc == SQLITE_ROW && known.column_text(0) == name && known.column_text(1) == layout &&
            known.column_text(2) == definition)
            return "";
    }
    Statement record(catalog_.handle(),
                     "INSERT OR REPLACE INTO zdb_catalog VALUES(?1, ?2, ?3, ?4, ?5)");
    if (record.text(1, lower(t.name))
            .integer(2, physical)
            .text(3, name)
            .text(4, layout)
            .text(5, definition)
            .step() != SQLITE_DONE)
        return record.error();
    return "";
}

int Store::create_table(Connection &db, const DdTable &t, uint16_t physical, std::string *problem) {
    const std::string name = table_name(t.name, physical);
    const std::string create = create_statements(t, name, problem);
    if (create.empty()) return DRV_REPLY_DD_CORRUPT;
    Transaction tx(db);
    *problem = tx.problem();
    if (!problem->empty()) return DRV_REPLY_STORE;
    const int found = schema_has(db, "table", name, problem);
    if (found < 0) return DRV_REPLY_STORE;
    if (found == 1) {
        *problem = "table " + name + " exists";
        return DRV_REPLY_TABLE_EXISTS;
    }
    *problem = db.exec(create);
    if (problem->empty()) *problem = tx.commit();
    return problem->empty() ? DRV_REPLY_OK : DRV_REPLY_STORE;
}

int Store::drop_table(Connection &db, const DdTable &t, uint16_t physical, std::string *problem) {
    const std::string name = table_name(t.name, physical);
    Transaction tx(db);
    *problem = tx.problem();
    if (!problem->empty()) return DRV_REPLY_STORE;
    const int found = schema_has(db, "table", name, problem);
    if (found < 0) return DRV_REPLY_STORE;
    if (found == 0) {
        *problem = "table " + name + " does not exist";
        return DRV_REPLY_NO_TABLE;
    }
    *problem = db.exec("DROP TABLE " + sql_identifier(name));
    if (problem->empty()) *problem = tx.commit();
    return problem->empty() ? DRV_REPLY_OK : DRV_REPLY_STORE;
}

int Store::change_index(Connection &db, const DdTable &t, uint16_t physical, int key, bool create,
                        std::string *problem) {
    const std::string name = table_name(t.name, physical);
    const DdKey *k = nullptr;
    for (const DdKey &candidate : t.keys)
        if (candidate.number == key) k = &candidate;
    if (k == nullptr) {
        *problem = "the table has no key " + std::to_string(key);
        return DRV_REPLY_BAD_KEY;
    }
    const std::string statement = index_statement(t, name, *k, problem);
    if (statement.empty()) return DRV_REPLY_DD_CORRUPT;
    Transaction tx(db);
    *problem = tx.problem();
    if (!problem->empty()) return DRV_REPLY_STORE;
    const int table = schema_has(db, "table", name, problem);
    if (table < 0) return DRV_REPLY_STORE;
    if (table == 0) {
        *problem = "table " + name + " does not exist";
        return DRV_REPLY_NO_TABLE;
    }
    const std::string index = index_name(name, key);
    const int found = schema_has(db, "index", index, problem);
    if (found < 0) return DRV_REPLY_STORE;
    if (create && found == 1) {
        *problem = "index " + index + " exists";
        return DRV_REPLY_INDEX_EXISTS;
    }
    if (!create && found == 0) {
        *problem = "index " + index + " does not exist";
        return DRV_REPLY_NO_INDEX;
    }
    *problem = db.exec(create ? statement : "DROP INDEX " + sql_identifier(index));
    if (problem->empty()) *problem = tx.commit();
    return problem->empty() ? DRV_REPLY_OK : DRV_REPLY_STORE;
}

int Store::clear_table(Connection &db, const DdTable &t, uint16_t physical, std::string *problem) {
    const std::string name = table_name(t.name, physical);
    const int found = schema_has(db, "table", name, problem);
    if (found < 0) return DRV_REPLY_STORE;
    if (found == 0) {
        *problem = "table " + name + " does not exist";
        return DRV_REPLY_NO_TABLE;
    }
    *problem = db.exec("DELETE FROM " + sql_identifier(name));
    return problem->empty() ? DRV_REPLY_OK : DRV_REPLY_STORE;
}

int Store::count_rows(Connection &db, const DdTable &t, uint16_t physical, uint32_t *rows,
                      std::string *problem) {
    const std::string name = table_name(t.name, physical);
    const int found = schema_has(db, "table", name, problem);
    if (found < 0) return DRV_REPLY_STORE;
    if (found == 0) {
        *problem = "table " + name + " does not exist";
        return DRV_REPLY_NO_TABLE;
    }
    Statement q(db.handle(), ("SELECT count(*) FROM " + sql_identifier(name)).c_str());
    if (q.step() != SQLITE_ROW) {
        *problem = q.error();
        return DRV_REPLY_STORE;
    }
    *rows = static_cast<uint32_t>(q.column_int(0));
    return DRV_REPLY_OK;
}

int Store::has_table(Connection &db, const DdTable &t, uint16_t physical, std::string *problem) {
    const std::string name = table_name(t.name, physical);
    const int found = schema_has(db, "table", name, problem);
    if (found < 0) return DRV_REPLY_STORE;
    if (found == 0) {
        *problem = "table " + name + " does not exist";
        return DRV_REPLY_NO_TABLE;
    }
    return DRV_REPLY_OK;
}

int Store::analyze(Connection &db, const DdTable &t, uint16_t physical, std::string *problem) {
    const int rc = has_table(db, t, physical, problem);
    if (rc != DRV_REPLY_OK) return rc;
    *problem = db.exec("ANALYZE " + sql_identifier(table_name(t.name, physical)));
    return problem->empty() ? DRV_REPLY_OK : DRV_REPLY_STORE;
}

}  // namespace driver
