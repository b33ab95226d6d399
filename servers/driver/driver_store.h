// The driver's tables in an embedded SQLite database: one file per logical server name,
// "<data dir>/<server name>.sqlite", in WAL mode, so that the driver processes of several clients
// share it (a writer waits for the others' write transactions up to the lock time-out; readers
// wait for nobody).
//
// The dictionary catalog is a file of its own, "<data dir>/<server name>.catalog" (WAL mode), so
// that recording a dictionary never waits for a session's write transaction:
//   zdb_catalog        one row per table and physical company: the SQLite table's name, the
//                      storage layout it was made for and the dictionary as last received
// (A database made before kept zdb_catalog in the tables' file: a new catalog file takes its rows
// over once.) The tables' file holds, beside the tables themselves:
//   zdb_compnr_stamp   the company maps received, by the stamp (environment text) naming them
//   zdb_compnr_entry   the names (table, module or package) each map has an entry for
//   zdb_compnr_map     per entry, the logical companies that stand for another physical one
//   zdb_commit_number  the file's number and last count of notifying commits (driver_requests.h)
//
// A table of the dictionary becomes one SQLite table per physical company, named
// "<lower-case table name>_<company as three digits>", when it is created (create_table). Each
// stored column becomes a column of the same name (an array column one per element,
// "<name>#<n>"): integer kinds INTEGER, float and double REAL, texts TEXT, raw bytes BLOB. Each
// active key becomes an index "<table>_k<key number>" over its parts, unique for a key without
// duplicates; create_index and drop_index make and drop the index of any key. The referencing
// column of each reference of the table gets an index "<table>_r<n>" too (unless an index begins
// with it already), so that a parent's children are found without reading their whole table.
//
// A dictionary received is recorded in the catalog; it does not make the table. A dictionary that
// gives an existing table another layout (its columns, or the index of an active key that is
// there, differ from what the dictionary makes) replaces it while it is empty; a table that holds
// rows is never changed by a dictionary, the request is refused.
//
// The table operations run on the connection they are given (a session's): inside its open
// transaction when it has one, so that they end with it, else each in a transaction of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "servers/driver/driver_dictionary.h"

struct sqlite3;
struct sqlite3_stmt;

namespace driver {

// The setup of every connection before any statement runs: the functions and the collation TSS
// through which the translated statements compute (registered by the SQL translation when the
// driver is loaded, set_connection_setup). True on success; false with SQLite's message on the
// connection.
using ConnectionSetup = bool (*)(sqlite3 *db);
// Installs `setup`, which Connection::open runs on every connection it opens (none: nothing).
void set_connection_setup(ConnectionSetup setup);

// One SQLite connection; closed when the object goes.
class Connection {
  public:
    Connection() = default;
    ~Connection() { close(); }
    Connection(Connection &&other) noexcept
        : db_(other.db_),
          lock_wait_(other.lock_wait_),
          waits_(other.waits_),
          optimized_(other.optimized_),
          cached_(std::move(other.cached_)) {
        other.db_ = nullptr;
        other.cached_.clear();
    }
    Connection &operator=(Connection &&other) noexcept;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Opens (creating) the file and makes the connection wait up to `lock_wait` milliseconds for
    // the locks of other processes. "" on success, else the reason; the connection is then
    // closed.
    std::string open(const std::string &path, int lock_wait);
    void close();
    bool is_open() const { return db_ != nullptr; }
    sqlite3 *handle() const { return db_; }
    // Runs statements that return no rows; "" or SQLite's message.
    std::string exec(const std::string &sql);
    // Whether a transaction is open on the connection.
    bool in_transaction() const;
    // Whether the connection holds the write lock of its main database.
    bool writing() const;
    // Whether a statement left running outside a transaction holds the connection's read
    // snapshot: a statement begun now would see the database as it was when that one began.
    bool holds_snapshot() const;
    // The SQLite result code of the last failure (SQLITE_BUSY: another connection holds the
    // lock).
    int error_code() const;
    // Whether a statement waits (up to the lock wait of open) for the locks of other connections
    // or fails at once.
    void wait_for_locks(bool wait);
    // SQLite's statistics for its query planner, kept current as its documentation recommends:
    // "PRAGMA optimize" (which analyses the tables this connection's statements read where the
    // statistics are missing or stale, each ANALYZE reading at most 400 rows per index) runs
    // before the connection closes (close) and, on a connection that stays open, at most once
    // every kOptimizeEvery (optimize_when_due, called at the end of a transaction). Only outside
    // a transaction, never waiting for another process's lock; a failure changes nothing.
    void optimize_when_due();
    static constexpr int kOptimizeEverySeconds = 3 * 3600;

    // A statement of `sql` prepared once and kept for the life of the connection (reset and its
    // bindings cleared by the caller after each use); null with the reason in *why when it cannot
    // be prepared. forget() drops one that failed, so the next use prepares it again.
    sqlite3_stmt *cached(const std::string &sql, std::string *why);
    void forget(const std::string &sql);

  private:
    void optimize();

    sqlite3 *db_ = nullptr;
    int lock_wait_ = 0;                                // milliseconds
    bool waits_ = true;                                // wait_for_locks
    std::chrono::steady_clock::time_point optimized_;  // opened, or optimised last
    std::unordered_map<std::string, sqlite3_stmt *> cached_;
};

// One entry of a company map as SEND_COMPNR carries it: a name (table, module or package) and
// per physical company the logical companies that stand for it.
struct CompnrNode {
    uint16_t physical = 0;
    std::vector<uint16_t> logicals;
};
struct CompnrEntry {
    std::string name;
    std::vector<CompnrNode> nodes;
};

// Reply codes of define_table (the driver's reply codes, driver_codes.h).
// `s` with its ASCII letters in lower case (table and setting names compare so).
std::string lower(std::string s);

class Store {
  public:
    Store() = default;
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Opens "<dir>/<server>.sqlite" and the catalog "<dir>/<server>.catalog", creating the
    // folder, the files and their tables as needed, and puts the files in WAL mode. "" on
    // success, else why not: a server name that is no plain file name (letters, digits, '_', '-',
    // '.', not beginning with '.'), a folder or file that cannot be made or opened. Its
    // connections wait up to `lock_wait` milliseconds for the locks of other processes.
    std::string open(const std::string &dir, const std::string &server, int lock_wait);
    bool is_open() const { return db_.is_open(); }
    const std::string &path() const { return path_; }
    // Opens a further connection to the same file (a session's own); "" or why not.
    std::string open_session(Connection *session) const;

    // ---- company maps ----

    // Whether the map named by `stamp` was received (an empty stamp names no map and counts as
    // known). "" or the failure.
    std::string has_compnr_map(const std::string &stamp, bool *known);
    // Keeps a map under its stamp, replacing one received before under the same stamp; in the
    // same order as received, so that a logical company listed twice takes the later physical
    // one. "" or the failure (nothing changed then).
    std::string store_compnr_map(const std::string &stamp, const std::vector<CompnrEntry> &entries);
    // The physical company of `logical` for a table under the map of `stamp`: the map's entry for
    // the table's 8, else 5, else 2 first characters decides; without an entry (or with an empty
    // stamp) the company is its own physical company. "" or the failure.
    // What it found is kept (driver_store_maps.cpp) until any driver of the file begins to
    // change a map.
    std::string physical_company(const std::string &stamp, const std::string &table,
                                 uint16_t logical, uint16_t *physical);
    // The same, read on `db` (a session's connection, inside its open transaction or statement
    // when it has one); the statement is kept by that connection.
    static std::string physical_company(Connection &db, const std::string &stamp,
                                        const std::string &table, uint16_t logical,
                                        uint16_t *physical);

    // ---- tables ----

    // The SQLite name of a table at a physical company: "<lower-case name>_<ccc>".
    static std::string table_name(const std::string &name, uint16_t physical);
    // The SQLite column names of a dictionary column: its name, or one per array element
    // ("<name>#<n>", n from 1).
    static std::vector<std::string> column_names(const DdColumn &column);
    // The SQLite name of the index of a key of that table: "<table>_k<key>".
    static std::string index_name(const std::string &table, int key);

    // Records the dictionary in the catalog for the physical company; a table of another layout
    // that exists takes the new one (see the file comment), on `db` (in its transaction when it
    // has one). DRV_REPLY_OK; DRV_REPLY_DD_CORRUPT for a dictionary the store cannot hold (names
    // that are no plain names, unknown column types, no columns); DRV_REPLY_TABLE_CHANGED when
    // the stored table has another layout and holds rows; DRV_REPLY_TABLE_LOCKED when the table
    // must change and another connection holds the write lock past `db`'s wait; DRV_REPLY_STORE
    // when SQLite fails. `problem` gets the reason of every refusal; nothing is changed then.
    int define_table(Connection &db, const DdTable &table, uint16_t physical, std::string *problem);

    // The table operations. Each answers DRV_REPLY_OK or a reply code with the reason in
    // `problem`: DRV_REPLY_NO_TABLE when the table does not exist (create_table:
    // DRV_REPLY_TABLE_EXISTS when it does), DRV_REPLY_STORE when SQLite fails; nothing is
    // changed then.
    // Makes the table with the indexes of its active keys.
    int create_table(Connection &db, const DdTable &table, uint16_t physical, std::string *problem);
    // Drops the table with its indexes.
    int drop_table(Connection &db, const DdTable &table, uint16_t physical, std::string *problem);
    // Makes (or drops) the index of key number `key`: DRV_REPLY_BAD_KEY for a key the dictionary
    // does not have, DRV_REPLY_INDEX_EXISTS (DRV_REPLY_NO_INDEX) when it is (not) there.
    int change_index(Connection &db, const DdTable &table, uint16_t physical, int key, bool create,
                     std::string *problem);
    // Deletes every row.
    int clear_table(Connection &db, const DdTable &table, uint16_t physical, std::string *problem);
    // The number of rows into *rows.
    int count_rows(Connection &db, const DdTable &table, uint16_t physical, uint32_t *rows,
                   std::string *problem);
    // Only whether the table exists.
    int has_table(Connection &db, const DdTable &table, uint16_t physical, std::string *problem);
    // Gathers the table's statistics for the query planner.
    int analyze(Connection &db, const DdTable &table, uint16_t physical, std::string *problem);

    // Whether writes of the store's own connection (the company maps) wait for the locks of other
    // connections or fail at once.
    void wait_for_locks(bool wait) { db_.wait_for_locks(wait); }

  private:
    // store_compnr_map's writing, between the begin and the end of a change.
    std::string write_compnr_map(const std::string &stamp, const std::vector<CompnrEntry> &entries);
    // Counts a change of a map begun (ended) for every driver of the file.
    void begin_map_change();
    void end_map_change();
    // Opens the catalog file and makes its table; "" or why not.
    std::string open_catalog(const std::string &path);
    // Takes the rows of an older database's zdb_catalog into an empty catalog file; "" or why not.
    std::string adopt_old_catalog();
    // Writes the catalog's row of a table unless it holds that already; "" or why not.
    std::string record_dictionary(const DdTable &t, uint16_t physical, const std::string &name);

    // Maps the change counters of the company maps, "<dir>/<server>.maps", made as needed;
    // leaves map_changes_ null (nothing is cached then) when it cannot.
    void open_map_changes(const std::string &path);
    // The part of open() after the database file is open: its WAL mode and maps table, the
    // catalog, the map changes. "" or why; the database is closed again on a failure.
    std::string open_rest(const std::string &dir, const std::string &server,
                          const std::string &path);
    // The counters' begun (ended) entry.
    uint64_t changes_begun() const;
    uint64_t changes_ended() const;

    Connection db_;       // the tables' file: the company maps
    Connection catalog_;  // the catalog file
    std::string path_;
    int lock_wait_ = 0;
    // The change counters of the company maps, shared by every driver of the file: [0] counts
    // the changes begun, [1] those ended (committed or not). A map read while the two are equal
    // and still equal after the read is kept; what is kept holds while both stay at the count it
    // was read at. A driver that dies inside a change leaves them unequal: nothing is kept then.
    // Null when the counters' file cannot be mapped.
    uint64_t *map_changes_ = nullptr;
    std::unordered_map<std::string, uint16_t> physical_kept_;  // by stamp, table and company
    uint64_t kept_at_ = 0;                                     // the count they were read at
};

}  // namespace driver
