// The driver's answers to the record-level requests: one handler per request type, each reading
// exactly the request's layout and writing exactly its reply.
//
// The driver keeps its tables in the SQLite database of its logical server name (driver_store.h),
// opened at the first request that needs it. It attaches servers and sessions (each session with
// its own connection to the database), keeps the company maps it is sent, records the
// dictionaries it is sent, reports missing dictionaries (each connection must send the dictionary
// of every table it uses once), and answers requests that need stored rows with
// DRV_REPLY_NOT_SERVED.
//
// An SQL execution fetched in part (driver_sql_agent.h) keeps the read snapshot of the connection
// it runs on. Before the session begins anything else on that connection outside a transaction
// (another execution, a read by key, a batch, a table command, a dictionary), the session moves
// to a spare or new connection and leaves the old one to the executions still running on it, so
// that what it begins sees every commit made before; the old connection is closed, or kept as a
// spare, once nothing runs on it. Inside a transaction the session stays on its connection: a
// prepared set running there is read whole before any write of the session (begin_write), so
// that the set keeps the rows it began with.
//
// Update batches (EXE_UPDATE, driver_update.h) are applied in the session's transaction, so that
// the next commit or abort ends them. A batch whose tables lack dictionaries is answered
// DRV_REPLY_NO_DD and kept; the repeat with an empty table list applies it.
//
// Table commands (EXE_TBL_CNTR) it serves on the session's connection: create_table, drop_table,
// create_index and drop_index (argument: the key number) change the table's definition,
// clear_table deletes the rows and lock_table takes the database's write lock, all inside the
// session's transaction (begun when none is open), so that the next commit or abort
// (EXE_DB_CNTR) ends them; a lock whose command word lacks DRV_TBL_WAIT does not wait for
// another session's lock but answers DRV_REPLY_TABLE_LOCKED; nr_rows answers the number of rows,
// upd_statistics gathers statistics. The other table commands are answered
// DRV_REPLY_NOT_SERVED. A session that detaches (DET_SESSION) rolls back its transaction.
//
// Company maps: the client names its map with a stamp in ATT_SERVER. While the database holds no
// map of that stamp, the driver answers ATT_SERVER, ATT_SESSION, PERMISSION, AUDITCOLS and
// DD_INFO_TABLE with DRV_REPLY_COMPNR (the requests are carried out all the same, except that a
// dictionary is not taken), so that the client sends the map with SEND_COMPNR. Dictionaries are
// then kept per physical company.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "servers/driver/driver_codes.h"
#include "servers/driver/driver_dbv_views.h"
#include "servers/driver/driver_dictionary.h"
#include "servers/driver/driver_settings.h"
#include "servers/driver/driver_space.h"
#include "servers/driver/driver_sql_agent.h"
#include "servers/driver/driver_store.h"
#include "servers/driver/driver_update.h"
#include "servers/driver/driver_wire.h"

namespace driver {

// The request log: one line per request answered, "<pid> <request> <reply code>[ <detail>]",
// appended with one write each, so that several driver processes may share the file.
class RequestLog {
  public:
    explicit RequestLog(const std::string &path) : path_(path) {}
    ~RequestLog();
    RequestLog(const RequestLog &) = delete;
    RequestLog &operator=(const RequestLog &) = delete;
    // Appends a line; the file is opened on the first. Failures are logged once and ignored.
    void write(const std::string &line);
    // Whether lines are written: a file is named and has not failed.
    bool enabled() const { return !path_.empty() && !failed_; }

  private:
    std::string path_;
    int fd_ = -1;
    bool failed_ = false;
};

// The newest lines of what the driver was sent, for DRV_SYS_DESCRIBE: at most kMax, the oldest
// dropped first, so that a long session's writes do not grow the driver's memory.
class RecentLines {
  public:
    static constexpr size_t kMax = 256;
    void push_back(std::string line) {
        if (lines_.size() == kMax) lines_.pop_front();
        lines_.push_back(std::move(line));
    }
    std::deque<std::string>::const_iterator begin() const { return lines_.begin(); }
    std::deque<std::string>::const_iterator end() const { return lines_.end(); }

  private:
    std::deque<std::string> lines_;
};

class Server {
  public:
    Server(Wire &w, const Settings &settings, int argc, char **argv)
        : w_(w), settings_(settings), log_(settings.request_log), argc_(argc), argv_(argv) {
        sql_.set_read_ahead_budget(settings.read_ahead_budget);
    }

    // Reads the rest of a request of `type` (its type byte has been read) and sends the reply;
    // writes the request log's line. False when the connection is gone, or when the request
    // cannot be read in step (then Wire::refused says why and the connection must be closed).
    bool handle(uint8_t type);

  private:
    bool dispatch(uint8_t type);
    // The guard of every request kind: after an exception in the request's handler (`failure`,
    // null when not a std::exception) the reply written since `mark` is taken back and the
    // request answered with its kind's failure form (its reply code DRV_REPLY_MEMORY for a
    // failed allocation, else DRV_REPLY_FAILED; 229 for a classic view, an empty reply for an SQL
    // message); a request that failed before it was read whole is dropped first: exactly the
    // bytes it still owes when its lengths were announced (owe()), else what arrives until the
    // input falls quiet. False, as handle() is, when the reply had been sent in part,
    // the rest of the request did not end or the answer cannot be written: the connection then
    // cannot be followed.
    bool answer_failure(uint8_t type, uint64_t mark, const std::exception *failure);
    // Notes that the request being read still owes `bytes` bytes from here, then `tables`
    // EXE_UPDATE table entries; answer_failure then reads past exactly these, waiting for them
    // as long as a request's body is waited for, instead of waiting for the input to fall quiet.
    void owe(uint64_t bytes, uint16_t tables = 0) {
        owed_known_ = true;
        owed_end_ = w_.consumed() + bytes;
        owed_tables_ = tables;
    }
    // Reads past what owe() noted; false when the input ends or the wait runs out first.
    bool skip_owed();
    using TableKey = std::pair<std::string, uint16_t>;

    bool att_server();
    bool att_session();
    bool det_session();
    bool exe_tbl_cntr();
    bool exe_db_cntr();
    bool exe_session();
    bool exe_system();
    bool dd_info_table();
    bool permission();
    bool sql_message();
    bool exe_update();
    bool exe_row_cntr();
    bool send_compnr();
    bool auditcols();
    bool alter_table();
    bool sql_view();

    struct Session;
    // The table command of EXE_TBL_CNTR (see the file comment); its reply code, the answer into
    // *answer.
    int32_t table_command(Session &s, const DdTable &table, uint16_t company, uint32_t command,
                          uint32_t argument, uint32_t *answer);
    // The row of `table` whose key 1 has the values of `key` (the key image), read on the
    // session's connection into *row (the record at the dictionary's offsets); a locked read
    // first takes the database's write lock for the session's transaction. DRV_REPLY_OK, 111 when
    // no row has the key, DRV_REPLY_BAD_KEY for a table without key 1 or a key image of another
    // length, DRV_REPLY_NO_TABLE, DRV_REPLY_TABLE_LOCKED, DRV_REPLY_STORE (driver_rows.cpp).
    // The statement and the physical company are kept in the session's key_reads for the next
    // read of the table, so that a read is one step of a prepared statement.
    int32_t read_row_by_key(Session &s, const DdTable &table, uint16_t company, bool lock,
                            const std::string &key, std::string *row);
    struct KeyRead;
    // The SELECT of the table's key read into *r, and the lengths of the key image and the
    // record: DRV_REPLY_OK, DRV_REPLY_BAD_KEY for a table without key 1, DRV_REPLY_DD_CORRUPT.
    static int32_t plan_key_read(const DdTable &table, KeyRead *r);
    // Begins the session's write transaction (nothing when one is open), waiting for the locks of
    // other processes or not: DRV_REPLY_OK, DRV_REPLY_TABLE_LOCKED (also at once when another
    // session of this driver holds the write lock), DRV_REPLY_STORE; DRV_REPLY_TRANS_ABORTED
    // when the transaction it began earlier has been rolled back by SQLite since (until
    // end_transaction), so that no write of the session runs outside the transaction it belongs
    // to; DRV_REPLY_READ_ONLY, before anything else, for a session set read only. Every write of
    // the session comes here first: the prepared sets running on its connection are read whole
    // before it (SqlAgent::read_prepared_sets), whatever the reply.
    int32_t begin_write(Session &s, bool wait);
    // Whether SQLite rolled back the transaction begin_write began for the session (a write
    // interrupted by its time-out, a full disk) and end_transaction has not ended it yet: the one
    // test of a lost transaction, for the record requests and the hosts of the query engines.
    static bool transaction_lost(const Session &s) { return s.writes && !s.db.in_transaction(); }
    // Ends the write transaction of an attached session as rolled back (end_transaction(s,
    // false)): the hosts' end of the transaction a failed statement began. Nothing for a session
    // that is not attached.
    void end_write(uint32_t session);
    // Whether a session of this driver other than `s` holds the database's write lock.
    bool other_session_writes(const Session &s) const;
    // Applies a batch in the session's transaction (begun when none is open): all of it, or, for
    // DRV_REPLY_UPDATE_FAILED, its entries up to the one that failed (*failed names its table);
    // for any other failure none of it. The reply code (apply_table_updates); for DRV_REPLY_NO_DD
    // *wanted lists the dictionaries its reference work needs.
    int32_t apply_batch(Session &s, const std::vector<UpdateTable> &batch, UpdateDetail *detail,
                        const UpdateTable **failed, std::vector<TableKey> *wanted);
    // Commits or rolls back the session's open transaction: DRV_REPLY_OK or DRV_REPLY_STORE; a
    // commit of a transaction SQLite rolled back under the session DRV_REPLY_TRANS_ABORTED. Either
    // way the session's transaction has ended, and unless it committed, its changes are no longer
    // counted for a notification.
    int32_t end_transaction(Session &s, bool commit);
    // Records that the session's transaction wrote `rows` rows of a table and company.
    void note_change(Session &s, const std::string &table, uint16_t company, uint32_t rows);
    // Whether the session's commit carries a notification: notify_commits set and changes
    // recorded.
    bool notifies(const Session &s) const;
    // The transaction number of a notifying commit into numbers[0] (the database file's number)
    // and numbers[1] (its count of notifying commits), raised inside the session's open
    // transaction, so that whichever driver process commits, no two commits of the file get the
    // same pair. DRV_REPLY_OK or DRV_REPLY_STORE (logged).
    int32_t raise_commit_number(Session &s, int32_t numbers[2]);
    // The notification of a commit reply: -1 when the commit does not notify, else the
    // transaction's two numbers, the commit time and the changed tables (the list is then
    // cleared). False when the reply cannot be written.
    bool put_notification(Session &s, const int32_t numbers[2]);

    // Gives the session a connection of its own again before something new runs on it, when
    // statements left running (SQL executions fetched in part) hold the read snapshot of its
    // connection outside a transaction: they keep reading that connection (kept in
    // Session::retired), and the session goes on with a spare connection or a new one, so that
    // what it begins sees every commit made before. The session's reads by key and update
    // writers take their statements from the new connection at their next use. When no
    // connection can be opened, the session goes on with its own (logged).
    void renew_connection(Session &s);
    // Closes the retired connections that no statement reads any more, keeping a few as spares.
    void release_connections();

    bool known_session(uint32_t id) const { return sessions_.count(id) != 0; }
    // Opens the database at first need; false (logged, and kept as the request's reason) when it
    // cannot be opened.
    bool ensure_store();
    // Logs why the request being answered is refused (`source` and `line`: the caller's) and
    // keeps the text as its reason: a request answered with another code than DRV_REPLY_OK leaves
    // it for DRV_SYS_REASON.
    void refused_because(const char *source, int line, const std::string &reason);
    // Records the reply code of the request for the request log and returns it; a storage failure
    // for want of space (a full disk, a file-size limit) is answered DRV_REPLY_FULL.
    int32_t code(int32_t reply) {
        if (reply == DRV_REPLY_STORE && take_space_failure()) reply = DRV_REPLY_FULL;
        reply_ = reply;
        return reply;
    }
    // The table as the dictionaries hold it: by its name as sent, or, for a name as it stands in
    // the dictionary, also by the name of a new-dictionary table.
    bool has_dictionary(const std::string &name, uint16_t company, bool either_case) const;
    // The dictionary of a table by its name as sent, else by the name of a new-dictionary table
    // (its first letter upper-cased); null when neither is here. Borrowed until dictionaries_
    // changes.
    const DdTable *find_dictionary(const std::string &name, uint16_t company) const;
    // The SQLite table of `table` at the logical `company` into *name: "" or why there is none
    // (the store does not open, the company has no physical company).
    std::string sqlite_table(const std::string &table, uint16_t company, std::string *name);
    // A missing-dictionary list of the tables whose dictionaries are not here, at most `max` of
    // them (the first ones).
    std::string missing_list(const std::vector<TableKey> &tables, size_t max = SIZE_MAX) const;
    std::string describe(const std::string &prefix) const;

    // A table's read by key as a session last made it. It holds while the dictionaries
    // (dd_generation_) and the stamp are the same; the physical company holds while the data
    // version of the session's connection is the one at which the company map was read.
    struct KeyRead {
        uint64_t dd_generation = 0;
        std::string stamp;
        bool planned = false;  // the SELECT's parts and the lengths hold
        std::string select;    // "SELECT <columns> FROM "
        std::string where;     // " WHERE <key parts> LIMIT 1"
        size_t key_length = 0;
        size_t row_length = 0;
        bool mapped = false;  // physical and map_version hold
        uint16_t physical = 0;
        unsigned map_version = 0;
        std::string sql;             // the SELECT on the table of `physical`
        sqlite3_stmt *st = nullptr;  // its statement, kept by the session's connection
    };

    // A table and company the session's transaction changed, with the rows written to it.
    struct Changed {
        std::string table;
        uint16_t company = 0;
        uint32_t rows = 0;
    };
    struct Session {
        std::string name;
        std::vector<Changed> changed;  // in the order of the first change, cleared at its end
        Connection db;                 // the session's own connection to the database
        std::map<TableKey, KeyRead> key_reads;
        UpdateWriters writers;  // the statements of its update batches (they go before db)
        int wal_frames = 0;     // frames of the write-ahead log after its last commit
        // Its earlier connections, which statements left running still read (renew_connection).
        std::vector<Connection> retired;
        // begin_write began its transaction and end_transaction has not ended it: when `db` is
        // outside a transaction meanwhile, SQLite rolled it back.
        bool writes = false;
        // set_readonly made its transaction read only: begin_write refuses until the session's
        // commit or abort.
        bool read_only = false;
    };

    Wire &w_;
    Settings settings_;
    RequestLog log_;
    int argc_;
    char **argv_;
    std::string server_name_;  // from the client's identity; else the program name
    Store store_;
    std::string stamp_;         // the company-map stamp of ATT_SERVER
    bool map_missing_ = false;  // the database holds no map of that stamp
    int32_t reply_ = 0;         // reply code of the request being answered
    // What answer_failure needs of the request being answered: whether its handler has read it
    // to its end (each handler sets this once it has), whether it is a commit (whose reply
    // carries a notification) and a classic view's id.
    bool read_whole_ = false;
    // The rest of a request whose lengths are announced, for answer_failure to read past exactly
    // (owe()): the input position its announced bytes end at, then the number of EXE_UPDATE
    // table entries (header and row store) that follow them.
    bool owed_known_ = false;
    uint64_t owed_end_ = 0;
    uint16_t owed_tables_ = 0;
    bool commit_request_ = false;
    uint32_t view_ = 0;
    std::string detail_;  // what the request log adds about it
    std::string reason_;  // why it is refused (refused_because), empty when no reason was given
    // The reason of the last request answered with another code than DRV_REPLY_OK (empty when it
    // had none), the answer of DRV_SYS_REASON.
    std::string refusal_;
    uint32_t next_session_ = 0;
    std::map<uint32_t, Session> sessions_;
    // Counts the sessions ended (DET_SESSION, DET_SERVER): SqlHost::sessions_ended.
    uint64_t sessions_ended_ = 0;
    std::vector<Connection> spares_;  // open connections to the database that no session uses
    std::map<TableKey, DdTable> dictionaries_;
    uint64_t dd_generation_ = 1;  // counts the changes of dictionaries_
    // A batch that waits for the dictionaries of its tables, and its session.
    std::vector<UpdateTable> pending_update_;
    uint32_t pending_session_ = 0;
    // The dictionaries asked for while the pending batch's reference work ran: each is asked once.
    std::vector<TableKey> asked_;
    RecentLines received_;  // lines for DRV_SYS_DESCRIBE, in arrival order (the newest only)
    // SQL messages (driver_sql_server.cpp): the data languages of ATT_SERVER, and the statements
    // (declared after the sessions, so that they are finalized before their connections close).
    friend class SqlServerHost;
    std::vector<std::string> languages_;
    SqlAgent sql_;
    // Classic views (driver_dbv_server.cpp), dropped before the connections they read close.
    friend class DbvServerHost;
    dbv::Views dbv_;
};

}  // namespace driver
