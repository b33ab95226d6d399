#include "servers/driver/driver_requests.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include <sqlite3.h>

#include "platform/al_init.h"
#include "platform/al_log.h"
#include "servers/driver/driver_codes.h"
#include "text/tss_init.h"

namespace driver {

namespace {

const char *const kSource = "driver_requests";

constexpr size_t kLogonMax = 8;
constexpr size_t kToolsMax = 15;
constexpr size_t kStampMax = 255;
constexpr size_t kServerTextMax = 257;
constexpr size_t kLanguageMax = 3;
constexpr uint32_t kLanguagesMax = 64;
constexpr size_t kSessionNameMax = 15;
constexpr size_t kTableNameMax = 8;
constexpr size_t kAuditKeyMax = 21;
constexpr uint32_t kMapEntriesMax = 1u << 16;
constexpr uint32_t kBodyMax = 1u << 28;  // SQL messages, rows, row stores
// The most entries of a missing-dictionary list an update reply carries: the client reads the
// list into room for 256 entries; it sends those dictionaries and repeats, and the next reply
// lists the rest.
constexpr size_t kUpdateMissingMax = 256;
// The frames of the write-ahead log from which a session's commit is followed by a checkpoint
// (SQLite's own default for its checkpoint inside the commit).
constexpr int kCheckpointFrames = 1000;

// Notes the frames of the write-ahead log after a commit of a session's connection; the
// checkpoint waits until the reply has gone (Server::handle).
int note_wal(void *frames, sqlite3 *, const char *, int count) {
    *static_cast<int *>(frames) = count;
    return SQLITE_OK;
}
// Connections to the database that the driver keeps open for sessions to take over when
// statements left running keep theirs (Server::renew_connection).
constexpr size_t kSpareConnections = 2;
// Connections a session keeps for its statements left running at most, beside its own: when
// one more would be needed, the statements left running on its own connection are read ahead
// and let go of their snapshot instead, so that the files a session holds stay bounded.
constexpr size_t kRetiredMax = 4;
constexpr size_t kEnvironmentMax = 1024;
constexpr size_t kRoleKeyMax = 64;
constexpr size_t kConditionMax = 65535;
// Dropping the rest of a request that failed before it was read whole: the input must stay quiet
// this long, and at most this much is dropped.
constexpr int kFailedQuietMs = 200;
constexpr size_t kFailedDropMax = size_t{1} << 30;
// The longest reason DRV_SYS_REASON answers: the client adds it to a message text of its own.
constexpr size_t kReasonMax = 2000;

// Runs `undo` when the scope is left by an exception, so that a request that fails that way keeps
// nothing of what it began; an undo that throws in turn is given up.
template <class Undo>
class UndoOnThrow {
  public:
    explicit UndoOnThrow(Undo undo) : undo_(std::move(undo)) {}
    ~UndoOnThrow() {
        if (std::uncaught_exceptions() <= count_) return;
        try {
            undo_();
        } catch (...) {
        }
    }
    UndoOnThrow(const UndoOnThrow &) = delete;
    UndoOnThrow &operator=(const UndoOnThrow &) = delete;

  private:
    Undo undo_;
    int count_ = std::uncaught_exceptions();
};

std::string name8(std::string name) {
    name.resize(8, ' ');
    return name;
}

std::string three_digits(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "%03u", v);
    return text;
}

const char *request_name(uint8_t type) {
    static const char *const names[] = {
        "ATT_SERVER",  "DET_SERVER",  "ATT_SESSION",  "DET_SESSION",   "EXE_TBL_CNTR",
        "EXE_DB_CNTR", "EXE_SESSION", "EXE_SYSTEM",   "DD_INFO_TABLE", "PERMISSION",
        "SQL_MESSAGE", "EXE_UPDATE",  "EXE_ROW_CNTR", "SEND_COMPNR",   "AUDITCOLS",
        "ALTER_TABLE", "?",           "SQL_VIEW"};
    return type < sizeof names / sizeof names[0] ? names[type] : "?";
}

}  // namespace

// ---- the request log ----

RequestLog::~RequestLog() {
    if (fd_ >= 0) ::close(fd_);
}

void RequestLog::write(const std::string &line) {
    if (path_.empty() || failed_) return;
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const std::string text = line + "\n";
    if (fd_ < 0 || ::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        Log_mesg(kSource, __LINE__, "driver", 0, "Request log %s cannot be written: %s",
                 path_.c_str(), std::strerror(errno));
        failed_ = true;
    }
}

bool Server::handle(uint8_t type) {
    reply_ = DRV_REPLY_OK;
    detail_.clear();
    reason_.clear();
    clear_space_failure();
    read_whole_ = false;
    owed_known_ = false;
    commit_request_ = false;
    view_ = 0;
    const uint64_t mark = w_.written();
    bool served = false;
    // The rest of the request may arrive in pieces, however the client or the network splits it:
    // its reads wait for them up to the body wait from its type byte on. Handlers read their
    // request whole before they work on it, so the deadline ends no wait of theirs but these.
    w_.set_deadline(std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(settings_.body_wait));
    try {
        served = dispatch(type);
    } catch (const std::exception &e) {
        served = answer_failure(type, mark, &e);
    } catch (...) {
        served = answer_failure(type, mark, nullptr);
    }
    const bool late = w_.timed_out();
    w_.clear_deadline();
    if (!served && late && w_.refused().empty())
        w_.refuse("the request did not arrive whole within " + std::to_string(settings_.body_wait) +
                  " ms");
    if (!served) return false;
    if (reply_ != DRV_REPLY_OK) refusal_.swap(reason_);
    // The line is written before the reply goes, so that it is there once the client has it; a
    // line that cannot be made is left out.
    try {
        if (log_.enabled())
            log_.write(std::to_string(getpid()) + " " + request_name(type) + " " +
                       std::to_string(reply_) + (detail_.empty() ? "" : " " + detail_));
    } catch (...) {
    }
    if (!w_.flush()) return false;
    // Connections that cannot be moved to the spares now are looked at after the next request.
    try {
        release_connections();
    } catch (...) {
    }
    // The client goes on meanwhile: a checkpoint after a commit costs it nothing.
    for (auto &s : sessions_) {
        if (s.second.wal_frames < kCheckpointFrames || s.second.db.in_transaction()) continue;
        s.second.wal_frames = 0;
        sqlite3_wal_checkpoint_v2(s.second.db.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                  nullptr);
    }
    return true;
}

bool Server::answer_failure(uint8_t type, uint64_t mark, const std::exception *failure) {
    const bool memory = dynamic_cast<const std::bad_alloc *>(failure) != nullptr;
    try {
        refused_because(
            kSource, __LINE__,
            std::string("Request ") + request_name(type) +
                " failed: " + (failure != nullptr ? failure->what() : "an unknown exception") +
                "; answered " + std::to_string(memory ? DRV_REPLY_MEMORY : DRV_REPLY_FAILED));
    } catch (...) {
        Log_mesg(kSource, __LINE__, "driver", 0, "Request %s failed; answered %d",
                 request_name(type), memory ? DRV_REPLY_MEMORY : DRV_REPLY_FAILED);
    }
    if (!w_.take_back(mark)) return w_.refuse("a failed request's reply was sent in part");
    if (!read_whole_) {
        w_.clear_deadline();
        if (owed_known_ && !w_.over_channel()) {
            // The request announced its lengths: exactly the bytes it still owes are its rest,
            // however the client pauses while it writes them.
            w_.set_deadline(std::chrono::steady_clock::now() +
                            std::chrono::milliseconds(settings_.body_wait));
            const bool skipped = skip_owed();
            w_.clear_deadline();
            if (!skipped) return w_.refuse("the rest of a failed request did not arrive");
        } else {
            // The rest of the request cannot be told from the next one's beginning: the client
            // sends a request whole and waits for its reply, so what arrives until the input
            // falls quiet is the rest.
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(settings_.body_wait + kFailedQuietMs);
            if (!w_.resync(kFailedQuietMs, kFailedQuietMs, 0, kFailedDropMax, until))
                return w_.refuse("the rest of a failed request did not end");
        }
    }
    reply_ = memory ? DRV_REPLY_MEMORY : DRV_REPLY_FAILED;
    try {
        detail_ = memory ? "no memory" : "failed";
    } catch (...) {
    }
    const int32_t reply = reply_;
    switch (type) {
        case DRV_ATT_SERVER: {
            const uint32_t level = TSSget_mbstore_mode() == 2 ? DRV_LEVEL_TEXT_MODE_2 : 0;
            return w_.put_u32(settings_.max_sessions) &&
                   w_.put_u32(static_cast<uint32_t>(getpid())) && w_.put_u32(level) &&
                   w_.put_u32(settings_.sql_protocol) && w_.put_u8(0) && w_.put_i32(reply);
        }
        case DRV_ATT_SESSION:
        case DRV_EXE_TBL_CNTR:
            return w_.put_u32(0) && w_.put_i32(reply);
        case DRV_EXE_SESSION:
        case DRV_EXE_SYSTEM:
        case DRV_EXE_ROW_CNTR:
            return w_.put_u16(0) && w_.put_i32(reply);
        case DRV_EXE_DB_CNTR:
            return w_.put_i32(reply) && (!commit_request_ || w_.put_i32(-1));
        case DRV_ALTER_TABLE: {
            const char none[20] = {};
            return w_.put_i32(reply) && w_.put_u32(0) && w_.put(none, sizeof none) &&
                   w_.put_i32(-1);
        }
        case DRV_SQL_MESSAGE:
            return w_.put_u32(0);
        case DRV_SQL_VIEW:
            try {
                const std::string answer = dbv::Views::error(
                    dbv::kErrMalformed + 1, memory ? "no memory" : "the request failed");
                return w_.put_u32(view_) && w_.put(answer.data(), answer.size());
            } catch (...) {
                return w_.refuse("a failed view message cannot be answered");
            }
        default:
            // DET_SERVER, DET_SESSION, DD_INFO_TABLE, PERMISSION, EXE_UPDATE, SEND_COMPNR,
            // AUDITCOLS: the reply code alone.
            return w_.put_i32(reply);
    }
}

bool Server::skip_owed() {
    const uint64_t at = w_.consumed();
    if (at < owed_end_ && !w_.skip(owed_end_ - at)) return false;
    for (uint16_t i = 0; i < owed_tables_; ++i) {
        char name[8];
        uint16_t company = 0;
        uint32_t bytes = 0, rows = 0;
        if (!w_.read(name, sizeof name) || !w_.get_u16(&company) || !w_.get_u32(&bytes))
            return false;
        if (bytes > 0 && (!w_.get_u32(&rows) || !w_.skip(bytes))) return false;
    }
    return true;
}

bool Server::ensure_store() {
    if (store_.is_open()) return true;
    const std::string name = !server_name_.empty() ? server_name_ : al_get_progname();
    const std::string why = store_.open(settings_.data_dir, name, settings_.lock_wait);
    if (why.empty()) return true;
    refused_because(kSource, __LINE__, "Database of server " + name + " cannot be opened: " + why);
    return false;
}

void Server::refused_because(const char *source, int line, const std::string &reason) {
    Log_mesg(source, line, "driver", 0, "%s", reason.c_str());
    reason_ = reason.substr(0, kReasonMax);
}

bool Server::dispatch(uint8_t type) {
    switch (type) {
        case DRV_ATT_SERVER:
            return att_server();
        case DRV_DET_SERVER:
            read_whole_ = true;
            for (const auto &s : sessions_) sql_.end_session(s.first);
            dbv_.clear();
            sessions_.clear();
            ++sessions_ended_;
            return w_.put_i32(DRV_REPLY_OK);
        case DRV_ATT_SESSION:
            return att_session();
        case DRV_DET_SESSION:
            return det_session();
        case DRV_EXE_TBL_CNTR:
            return exe_tbl_cntr();
        case DRV_EXE_DB_CNTR:
            return exe_db_cntr();
        case DRV_EXE_SESSION:
            return exe_session();
        case DRV_EXE_SYSTEM:
            return exe_system();
        case DRV_DD_INFO_TABLE:
            return dd_info_table();
        case DRV_PERMISSION:
            return permission();
        case DRV_SQL_MESSAGE:
            return sql_message();
        case DRV_EXE_UPDATE:
            return exe_update();
        case DRV_EXE_ROW_CNTR:
            return exe_row_cntr();
        case DRV_SEND_COMPNR:
            return send_compnr();
        case DRV_AUDITCOLS:
            return auditcols();
        case DRV_ALTER_TABLE:
            return alter_table();
        case DRV_SQL_VIEW:
            return sql_view();
        default:
            // The layout of an unknown request is unknown, so the stream cannot be followed.
            return w_.refuse("request type " + std::to_string(type) + " not known");
    }
}

bool Server::has_dictionary(const std::string &name, uint16_t company, bool either_case) const {
    if (!either_case) return dictionaries_.count({name, company}) != 0;
    return find_dictionary(name, company) != nullptr;
}

const DdTable *Server::find_dictionary(const std::string &name, uint16_t company) const {
    auto found = dictionaries_.find({name, company});
    if (found == dictionaries_.end() && !name.empty()) {
        std::string upper = name;
        upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
        found = dictionaries_.find({upper, company});
    }
    return found != dictionaries_.end() ? &found->second : nullptr;
}

std::string Server::sqlite_table(const std::string &table, uint16_t company, std::string *name) {
    if (!ensure_store()) return "the database cannot be opened";
    uint16_t physical = company;
    const std::string why = store_.physical_company(stamp_, table, company, &physical);
    if (!why.empty()) return why;
    *name = Store::table_name(table, physical);
    return "";
}

std::string Server::missing_list(const std::vector<TableKey> &tables, size_t max) const {
    std::string entries;
    uint32_t n = 0;
    for (const TableKey &t : tables) {
        if (n == max) break;
        if (has_dictionary(t.first, t.second, false)) continue;
        entries += name8(t.first);
        entries += static_cast<char>(t.second >> 8);
        entries += static_cast<char>(t.second & 0xff);
        ++n;
    }
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 8), static_cast<char>(n)};
    return out + entries;
}

std::string Server::describe(const std::string &prefix) const {
    std::vector<std::string> lines(received_.begin(), received_.end());
    for (const auto &s : sessions_)
        lines.push_back("session " + std::to_string(s.first) + " " + s.second.name);
    for (const auto &d : dictionaries_) lines.push_back(describe_dd(d.second));
    std::string out;
    for (const std::string &line : lines) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

// ---- servers and sessions ----

bool Server::att_server() {
    uint32_t server_id = 0, sql_protocol = 0, languages = 0;
    uint16_t format = 0, format2 = 0;
    std::string logon, tools, stamp, text;
    if (!w_.get_u32(&server_id) || !w_.get_u16(&format) || !w_.get_u16(&format2) ||
        !w_.get_u32(&sql_protocol) || !w_.get_str(&logon, kLogonMax) ||
        !w_.get_str(&tools, kToolsMax) || !w_.get_str(&stamp, kStampMax) ||
        !w_.get_str(&text, kServerTextMax) || !w_.get_u32(&languages))
        return false;
    if (languages > kLanguagesMax) return w_.refuse("too many data languages");
    std::string list;
    languages_.clear();
    for (uint32_t i = 0; i < languages; ++i) {
        std::string code;
        uint8_t flag = 0;
        if (!w_.get_str(&code, kLanguageMax) || !w_.get_u8(&flag)) return false;
        list += (i > 0 ? "," : "") + code + ":" + static_cast<char>(flag);
        languages_.push_back(code);
    }
    read_whole_ = true;
    received_.push_back("server " + std::to_string(server_id) + " logon=" + logon + " tools=" +
                        tools + " stamp=" + stamp + " text=" + text + " languages=" + list);
    const bool served =
        format == DRV_FILE_FORMAT && format2 == DRV_FILE_FORMAT && sql_protocol == DRV_SQL_PROTOCOL;
    int32_t reply = served ? DRV_REPLY_OK : DRV_REPLY_VERSION;
    if (served) {
        stamp_ = stamp;
        bool known = true;
        std::string why;
        if (!ensure_store()) {
            reply = DRV_REPLY_STORE;
        } else if (why = store_.has_compnr_map(stamp_, &known); !why.empty()) {
            refused_because(kSource, __LINE__, "Company maps cannot be read: " + why);
            reply = DRV_REPLY_STORE;
        } else {
            map_missing_ = !known;
            if (map_missing_) reply = DRV_REPLY_COMPNR;
        }
    }
    // The text mode the installation configures for this process (level bit 0x200: mode 2).
    const uint32_t level = TSSget_mbstore_mode() == 2 ? DRV_LEVEL_TEXT_MODE_2 : 0;
    detail_ = "sql_protocol=" + std::to_string(sql_protocol) + " level=" + std::to_string(level);
    return w_.put_u32(settings_.max_sessions) && w_.put_u32(static_cast<uint32_t>(getpid())) &&
           w_.put_u32(level) && w_.put_u32(settings_.sql_protocol) && w_.put_u8(0) &&
           w_.put_i32(code(reply));
}

bool Server::att_session() {
    std::string name;
    if (!w_.get_str(&name, kSessionNameMax)) return false;
    read_whole_ = true;
    detail_ = name;
    if (sessions_.size() >= settings_.max_sessions)
        return w_.put_u32(0) && w_.put_i32(code(DRV_REPLY_NO_RESOURCE));
    Session session;
    session.name = name;
    std::string why;
    if (!ensure_store()) {
        return w_.put_u32(0) && w_.put_i32(code(DRV_REPLY_STORE));
    } else if (why = store_.open_session(&session.db); !why.empty()) {
        refused_because(kSource, __LINE__, "Session " + name + " cannot open the database: " + why);
        return w_.put_u32(0) && w_.put_i32(code(DRV_REPLY_STORE));
    }
    const uint32_t id = next_session_ + 1;
    // Made before the session is kept: nothing may fail once it holds its slot.
    std::string detail = "id=" + std::to_string(id) + " " + name;
    Session &kept = sessions_.emplace(id, std::move(session)).first->second;
    next_session_ = id;
    // In place of SQLite's checkpoint inside the commit, the checkpoint after the reply.
    sqlite3_wal_hook(kept.db.handle(), note_wal, &kept.wal_frames);
    detail_ = std::move(detail);
    return w_.put_u32(id) && w_.put_i32(code(map_missing_ ? DRV_REPLY_COMPNR : DRV_REPLY_OK));
}

bool Server::det_session() {
    uint32_t id = 0;
    uint8_t mode = 0;
    if (!w_.get_u32(&id) || !w_.get_u8(&mode)) return false;
    read_whole_ = true;
    detail_ = "id=" + std::to_string(id);
    const auto at = sessions_.find(id);
    if (at == sessions_.end()) return w_.put_i32(code(DRV_REPLY_BAD_SESSION));
    // Its executions end with it, so that its connections close now; what the session has not
    // committed is given up, and its locks with it.
    sql_.end_session(id);
    dbv_.end_session(id);
    end_transaction(at->second, false);
    if (pending_session_ == id) pending_update_.clear();
    sessions_.erase(at);
    ++sessions_ended_;
    return w_.put_i32(code(DRV_REPLY_OK));
}

bool Server::exe_session() {
    uint32_t id = 0, code = 0;
    uint16_t length = 0;
    if (!w_.get_u32(&id) || !w_.get_u32(&code) || !w_.get_u16(&length)) return false;
    owe(length);
    std::string message(length, '\0');
    if (!w_.read(message.data(), length)) return false;
    read_whole_ = true;
    int32_t reply = DRV_REPLY_OK;
    if (!known_session(id)) {
        reply = DRV_REPLY_BAD_SESSION;
    } else if (code == 2) {
        sessions_[id].name = message.substr(0, message.find('\0'));
        detail_ = "id=" + std::to_string(id) + " " + sessions_[id].name;
    } else {
        reply = DRV_REPLY_UNKNOWN_CODE;
    }
    return w_.put_u16(0) && w_.put_i32(this->code(reply));
}

bool Server::exe_system() {
    uint32_t code = 0;
    uint16_t length = 0;
    if (!w_.get_u32(&code) || !w_.get_u16(&length)) return false;
    owe(length);
    std::string message(length, '\0');
    if (length > 0 && !w_.read(message.data(), length)) return false;
    read_whole_ = true;
    std::string answer;
    int32_t reply = DRV_REPLY_OK;
    detail_ = "code=" + std::to_string(code);
    switch (code) {
        case DRV_SYS_VODE:
            received_.push_back("vode " + message.substr(0, message.find('\0')));
            break;
        case DRV_SYS_CLIENT_VERSION:
            break;
        case DRV_SYS_CLIENT_NAME: {
            // The logical server name (after its length byte), then the arguments of the table
            // definition's server specification, which may set the driver's own settings.
            const size_t n = message.empty() ? 0 : static_cast<unsigned char>(message[0]);
            if (n + 1 > message.size()) {
                reply = DRV_REPLY_UNKNOWN_CODE;
                break;
            }
            const std::string name = message.substr(1, n);
            // The database of a connection stays that of the name it was opened for.
            if (!store_.is_open()) server_name_ = name;
            apply_setting_words(&settings_, message.substr(1 + n));
            detail_ += " " + name;
            break;
        }
        case DRV_SYS_ECHO:
            answer = message;
            break;
        case DRV_SYS_INFO:
            answer = std::to_string(getpid());
            for (int i = 0; i < argc_; ++i) {
                answer += '\n';
                answer += argv_[i];
            }
            break;
        case DRV_SYS_DESCRIBE:
            answer = describe(message);
            break;
        case DRV_SYS_REASON:
            answer = refusal_;
            break;
        default:
            reply = DRV_REPLY_UNKNOWN_CODE;
            break;
    }
    if (answer.size() > 0xffff) answer.resize(0xffff);
    return w_.put_u16(static_cast<uint16_t>(answer.size())) &&
           w_.put(answer.data(), answer.size()) && w_.put_i32(this->code(reply));
}

// ---- dictionaries, maps, audit columns, roles ----

bool Server::dd_info_table() {
    uint32_t session = 0;
    DdTable table;
    if (!read_dd_info(w_, &session, &table)) return false;
    read_whole_ = true;
    int32_t reply = DRV_REPLY_OK;
    std::string problem = check_dd(table);
    uint16_t physical = table.company;
    detail_ = table.name + " " + three_digits(table.company);
    if (!known_session(session)) {
        reply = DRV_REPLY_BAD_SESSION;
    } else if (!problem.empty()) {
        reply = DRV_REPLY_DD_CORRUPT;
    } else if (!ensure_store()) {
        reply = DRV_REPLY_STORE;
    } else if (map_missing_) {
        reply = DRV_REPLY_COMPNR;  // the physical company is not known yet
    } else if (problem = store_.physical_company(stamp_, table.name, table.company, &physical);
               !problem.empty()) {
        reply = DRV_REPLY_STORE;
    } else {
        // A table whose layout must change waits for other processes' write transactions, never
        // for one of this driver's other sessions.
        Session &s = sessions_[session];
        renew_connection(s);
        sql_.read_prepared_sets(s.db.handle(), languages_);  // the layout may change
        s.db.wait_for_locks(!other_session_writes(s));
        reply = store_.define_table(s.db, table, physical, &problem);
        s.db.wait_for_locks(true);
    }
    if (!problem.empty())
        refused_because(kSource, __LINE__, "Dictionary of " + table.name + " refused: " + problem);
    if (reply == DRV_REPLY_OK) {
        detail_ += " -> " + Store::table_name(table.name, physical);
        const TableKey key{table.name, table.company};
        dictionaries_[key] = std::move(table);
        ++dd_generation_;
    }
    return w_.put_i32(code(reply));
}

bool Server::send_compnr() {
    std::string environment;
    uint32_t entries = 0;
    if (!w_.get_str(&environment, kEnvironmentMax) || !w_.get_u32(&entries)) return false;
    if (entries > kMapEntriesMax) return w_.refuse("company map too large");
    std::string names;
    std::vector<CompnrEntry> map;
    for (uint32_t e = 0; e < entries; ++e) {
        CompnrEntry entry;
        uint32_t nodes = 0;
        if (!w_.get_str(&entry.name, kTableNameMax) || !w_.get_u32(&nodes)) return false;
        if (nodes > kMapEntriesMax) return w_.refuse("company map too large");
        for (uint32_t n = 0; n < nodes; ++n) {
            CompnrNode node;
            uint16_t count = 0;
            if (!w_.get_u16(&node.physical) || !w_.get_u16(&count)) return false;
            node.logicals.resize(count);
            for (uint16_t &logical : node.logicals)
                if (!w_.get_u16(&logical)) return false;
            entry.nodes.push_back(std::move(node));
        }
        names += (e > 0 ? "," : "") + entry.name;
        map.push_back(std::move(entry));
    }
    read_whole_ = true;
    received_.push_back("compnr " + environment + " entries=" + names);
    detail_ = environment;
    int32_t reply = DRV_REPLY_OK;
    std::string why;
    // The map is known by the stamp that names it in ATT_SERVER: its environment text, cut to
    // the longest stamp.
    const std::string stamp = environment.substr(0, kStampMax);
    bool writing = false;  // a session of this driver holds the write lock
    for (const auto &s : sessions_) writing = writing || s.second.db.writing();
    if (!ensure_store()) {
        reply = DRV_REPLY_STORE;
    } else {
        store_.wait_for_locks(!writing);
        why = store_.store_compnr_map(stamp, map);
        store_.wait_for_locks(true);
    }
    if (!why.empty()) {
        refused_because(kSource, __LINE__, "Company map " + stamp + " cannot be kept: " + why);
        reply = DRV_REPLY_STORE;
    } else if (reply == DRV_REPLY_OK && stamp == stamp_) {
        map_missing_ = false;
    }
    return w_.put_i32(code(reply));
}

bool Server::auditcols() {
    uint32_t time = 0;
    if (!w_.get_u32(&time)) return false;
    std::string keys;
    for (;;) {
        std::string key;
        uint32_t level = 0;
        if (!w_.get_str(&key, kAuditKeyMax)) return false;
        if (key.empty()) break;
        if (!w_.get_u32(&level)) return false;
        keys += (keys.empty() ? "" : ",") + key + "=" + std::to_string(level);
    }
    read_whole_ = true;
    received_.push_back("auditcols " + std::to_string(time) + " " + keys);
    return w_.put_i32(code(map_missing_ ? DRV_REPLY_COMPNR : DRV_REPLY_OK));
}

bool Server::permission() {
    // The body as it came, kept for the tests beside its reading.
    std::string raw;
    const auto u16 = [&raw](uint16_t v) {
        raw += static_cast<char>(v >> 8);
        raw += static_cast<char>(v & 0xff);
    };
    const auto str = [&raw](const std::string &text) {
        raw += text;
        raw += '\0';
    };
    std::string roles;
    for (;;) {
        uint16_t length = 0;
        std::string role;
        if (!w_.get_u16(&length) || !w_.get_str(&role, kRoleKeyMax)) return false;
        u16(length);
        str(role);
        if (length != role.size() + 1) return w_.refuse("role name length does not match");
        if (role.empty()) break;  // the end: a role name of length 0
        std::string entries;
        // Keys, each a chain of entries ended by an empty text; an empty text ends the role.
        for (;;) {
            std::string key;
            if (!w_.get_str(&key, kRoleKeyMax)) return false;
            str(key);
            if (key.empty()) break;
            while (!key.empty()) {
                uint16_t level = 0, condition_length = 0;
                std::string condition;
                if (!w_.get_u16(&level) || !w_.get_u16(&condition_length)) return false;
                u16(level);
                u16(condition_length);
                if (condition_length > 0) {
                    if (!w_.get_str(&condition, kConditionMax)) return false;
                    str(condition);
                }
                if (condition.size() != condition_length)
                    return w_.refuse("condition length does not match");
                entries += " " + key + "=" + std::to_string(level);
                if (!w_.get_str(&key, kRoleKeyMax)) return false;
                str(key);
            }
        }
        roles += (roles.empty() ? "" : ";") + role + ":" + entries;
    }
    read_whole_ = true;
    received_.push_back("roles " + roles);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : raw) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    received_.push_back("permission " + hex);
    return w_.put_i32(code(map_missing_ ? DRV_REPLY_COMPNR : DRV_REPLY_OK));
}

// ---- table and database requests ----

bool Server::exe_tbl_cntr() {
    uint32_t session = 0, command = 0, argument = 0, sequence = 0;
    uint16_t company = 0;
    std::string name;
    if (!w_.get_u32(&session) || !w_.get_str(&name, kTableNameMax) || !w_.get_u16(&company) ||
        !w_.get_u32(&command) || !w_.get_u32(&argument) || !w_.get_u32(&sequence))
        return false;
    read_whole_ = true;
    char words[96];
    std::snprintf(words, sizeof words, " s=%u word=%#x arg=%u seq=%u", session, command, argument,
                  sequence);
    detail_ = name + " " + three_digits(company) + words;
    if (!known_session(session)) return w_.put_u32(0) && w_.put_i32(code(DRV_REPLY_BAD_SESSION));
    if (!has_dictionary(name, company, false)) {
        const std::string list = missing_list({{name, company}});
        return w_.put_u32(0) && w_.put_i32(code(DRV_REPLY_NO_DD)) &&
               w_.put(list.data(), list.size());
    }
    uint32_t answer = 0;
    renew_connection(sessions_[session]);
    const int32_t reply = table_command(sessions_[session], dictionaries_[{name, company}], company,
                                        command, argument, &answer);
    if (reply == DRV_REPLY_OK && (command & 0xff) == DRV_TBL_NR_ROWS)
        detail_ += " rows=" + std::to_string(answer);
    return w_.put_u32(answer) && w_.put_i32(code(reply));
}

bool Server::other_session_writes(const Session &s) const {
    for (const auto &other : sessions_)
        if (&other.second != &s && other.second.db.writing()) return true;
    return false;
}

// The rows that statements left running hold read ahead stay within SqlAgent::read_ahead_budget:
// past it, a session whose own connection statements still read goes on reading the database as
// they began.
void Server::renew_connection(Session &s) {
    if (!s.db.holds_snapshot()) return;
    const size_t budget = sql_.read_ahead_budget();
    if (s.retired.size() >= kRetiredMax) {
        sql_.read_ahead(s.db.handle(), languages_, budget);
        if (s.db.holds_snapshot())
            Log_mesg(kSource, __LINE__, "driver", 0,
                     "Session %s keeps %zu further connections and its statements left running "
                     "hold %zu bytes read ahead; it reads the database as a statement left "
                     "running began",
                     s.name.c_str(), s.retired.size(), budget);
        return;
    }
    Connection fresh;
    std::string why;
    if (!spares_.empty()) {
        fresh = std::move(spares_.back());
        spares_.pop_back();
    } else {
        why = store_.open_session(&fresh);
        // A connection opens its files as it first reads: a read now shows whether it can.
        if (why.empty()) why = fresh.exec("SELECT count(*) FROM sqlite_master");
    }
    if (!why.empty()) {
        // The statements left running are read ahead, so that the session's own connection
        // reads the database as it is now; failing that, it reads it as they began.
        sql_.read_ahead(s.db.handle(), languages_, budget);
        Log_mesg(kSource, __LINE__, "driver", 0,
                 "Session %s cannot open a further connection: %s; %s", s.name.c_str(), why.c_str(),
                 s.db.holds_snapshot() ? "it reads the database as a statement left running began"
                                       : "the statements left running were read ahead");
        return;
    }
    // The statements the old connection keeps stay with it (a spare made of it has them ready);
    // the session's reads by key find theirs in the new one's, or prepare them there.
    sqlite3_wal_hook(s.db.handle(), nullptr, nullptr);
    s.writers.clear();
    for (auto &entry : s.key_reads) {
        entry.second.st = nullptr;
        entry.second.mapped = false;  // its data version was the old connection's
    }
    s.retired.push_back(std::move(s.db));
    s.db = std::move(fresh);
    sqlite3_wal_hook(s.db.handle(), note_wal, &s.wal_frames);
}

void Server::release_connections() {
    for (auto &entry : sessions_) {
        std::vector<Connection> &retired = entry.second.retired;
        for (size_t i = 0; i < retired.size();) {
            // Both let go of what they keep prepared on it, whether the other can or not.
            const bool sql_done = sql_.let_go(retired[i].handle());
            if (!dbv_.let_go(retired[i].handle()) || !sql_done) {
                ++i;
                continue;
            }
            if (spares_.size() < kSpareConnections) spares_.push_back(std::move(retired[i]));
            retired.erase(retired.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

int32_t Server::begin_write(Session &s, bool wait) {
    sql_.read_prepared_sets(s.db.handle(), languages_);
    if (s.read_only) return DRV_REPLY_READ_ONLY;
    if (transaction_lost(s)) return DRV_REPLY_TRANS_ABORTED;
    if (s.db.in_transaction()) return DRV_REPLY_OK;
    // Only this process could end another of its sessions' write transactions, and it serves
    // one request at a time: waiting for it would wait in vain.
    if (other_session_writes(s)) return DRV_REPLY_TABLE_LOCKED;
    s.db.wait_for_locks(wait);
    const std::string why = s.db.exec("BEGIN IMMEDIATE");
    const bool busy = !why.empty() && (s.db.error_code() & 0xff) == SQLITE_BUSY;
    s.db.wait_for_locks(true);
    s.writes = why.empty();
    if (why.empty()) return DRV_REPLY_OK;
    if (busy) return DRV_REPLY_TABLE_LOCKED;
    refused_because(kSource, __LINE__, "Transaction cannot begin: " + why);
    return DRV_REPLY_STORE;
}

void Server::note_change(Session &s, const std::string &table, uint16_t company, uint32_t rows) {
    for (Changed &c : s.changed) {
        if (c.table == table && c.company == company) {
            c.rows += rows;
            return;
        }
    }
    s.changed.push_back({table, company, rows});
}

bool Server::notifies(const Session &s) const {
    return settings_.notify_commits && !s.changed.empty();
}

// The database file keeps the numbers in zdb_commit_number, one row: the file's number (chosen
// at random when the row is made, 1 to 2^31 - 1) and the last count given (1 to 2^31 - 1; past
// that the count starts again at 1 under a new file number). The session holds the write lock,
// so no other process raises it meanwhile; a commit that fails takes its number back.
int32_t Server::raise_commit_number(Session &s, int32_t numbers[2]) {
    static const char kRaise[] =
        "INSERT INTO zdb_commit_number (id, file, last) "
        "VALUES (1, abs(random() % 2147483647) + 1, 1) ON CONFLICT (id) DO UPDATE SET "
        "file = CASE WHEN last >= 2147483647 THEN abs(random() % 2147483647) + 1 ELSE file END, "
        "last = CASE WHEN last >= 2147483647 THEN 1 ELSE last + 1 END RETURNING file, last";
    std::string why = s.db.exec(
        "CREATE TABLE IF NOT EXISTS zdb_commit_number (id INTEGER PRIMARY KEY CHECK (id = 1), "
        "file INTEGER NOT NULL, last INTEGER NOT NULL)");
    sqlite3_stmt *st = nullptr;
    if (why.empty() && sqlite3_prepare_v2(s.db.handle(), kRaise, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        numbers[0] = static_cast<int32_t>(sqlite3_column_int64(st, 0));
        numbers[1] = static_cast<int32_t>(sqlite3_column_int64(st, 1));
    } else if (why.empty()) {
        why = sqlite3_errmsg(s.db.handle());
    }
    if (st != nullptr && sqlite3_step(st) != SQLITE_DONE && why.empty())
        why = sqlite3_errmsg(s.db.handle());
    sqlite3_finalize(st);
    if (why.empty()) return DRV_REPLY_OK;
    refused_because(kSource, __LINE__, "Transaction number cannot be raised: " + why);
    return DRV_REPLY_STORE;
}

bool Server::put_notification(Session &s, const int32_t numbers[2]) {
    if (!notifies(s)) return w_.put_i32(-1);
    // The transaction: the database file's number and its count of notifying commits name it,
    // the commit time follows; then per changed table its name, company, place in the list and
    // rows.
    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    if (!w_.put_i32(numbers[0]) || !w_.put_u32(static_cast<uint32_t>(numbers[1])) ||
        !w_.put_u32(now))
        return false;
    uint16_t place = 0;
    for (const Changed &c : s.changed) {
        if (!w_.put_str(c.table.substr(0, 11)) || !w_.put_u16(c.company) || !w_.put_u16(++place) ||
            !w_.put_u32(c.rows))
            return false;
    }
    s.changed.clear();
    return w_.put_str("");
}

void Server::end_write(uint32_t session) {
    const auto found = sessions_.find(session);
    if (found != sessions_.end()) end_transaction(found->second, false);
}

int32_t Server::end_transaction(Session &s, bool commit) {
    const bool lost = transaction_lost(s);
    s.writes = false;
    if (!commit || lost) s.changed.clear();
    if (lost && commit) {
        Log_mesg(kSource, __LINE__, "driver", 0,
                 "Session %s commits a transaction that was rolled back under it", s.name.c_str());
        return DRV_REPLY_TRANS_ABORTED;
    }
    if (!s.db.in_transaction()) return DRV_REPLY_OK;
    const std::string why = s.db.exec(commit ? "COMMIT" : "ROLLBACK");
    if (why.empty()) {
        s.db.optimize_when_due();
        return DRV_REPLY_OK;
    }
    refused_because(
        kSource, __LINE__,
        std::string("Transaction cannot ") + (commit ? "commit" : "roll back") + ": " + why);
    // The failed commit's changes are rolled back: none of them is the next commit's.
    s.changed.clear();
    if (commit) s.db.exec("ROLLBACK");
    return DRV_REPLY_STORE;
}

int32_t Server::table_command(Session &s, const DdTable &table, uint16_t company, uint32_t command,
                              uint32_t argument, uint32_t *answer) {
    uint16_t physical = company;
    std::string problem = store_.physical_company(stamp_, table.name, company, &physical);
    if (!problem.empty()) {
        refused_because(kSource, __LINE__, "Company maps cannot be read: " + problem);
        return DRV_REPLY_STORE;
    }
    int32_t reply = DRV_REPLY_NOT_SERVED;
    // Changes of a table's definition are the session's writes like any other: they end with its
    // transaction. A command that fails leaves no transaction it began.
    const bool began = !s.db.in_transaction() && !s.writes;
    const UndoOnThrow undo([&] {
        if (began) end_transaction(s, false);
    });
    switch (command & 0xff) {
        case DRV_TBL_CREATE_TABLE:
            reply = begin_write(s, true);
            if (reply == DRV_REPLY_OK) reply = store_.create_table(s.db, table, physical, &problem);
            break;
        case DRV_TBL_DROP_TABLE:
            reply = begin_write(s, true);
            if (reply == DRV_REPLY_OK) reply = store_.drop_table(s.db, table, physical, &problem);
            break;
        case DRV_TBL_CREATE_INDEX:
        case DRV_TBL_DROP_INDEX:
            reply = begin_write(s, true);
            if (reply == DRV_REPLY_OK)
                reply = store_.change_index(s.db, table, physical, static_cast<int>(argument),
                                            (command & 0xff) == DRV_TBL_CREATE_INDEX, &problem);
            break;
        case DRV_TBL_CLEAR_TABLE:
            reply = store_.has_table(s.db, table, physical, &problem);
            if (reply == DRV_REPLY_OK) reply = begin_write(s, true);
            if (reply == DRV_REPLY_OK) reply = store_.clear_table(s.db, table, physical, &problem);
            break;
        case DRV_TBL_LOCK_TABLE:
            reply = store_.has_table(s.db, table, physical, &problem);
            if (reply == DRV_REPLY_OK) reply = begin_write(s, (command & DRV_TBL_WAIT) != 0);
            break;
        case DRV_TBL_NR_ROWS:
            reply = store_.count_rows(s.db, table, physical, answer, &problem);
            break;
        case DRV_TBL_UPD_STATISTICS:
            reply = store_.analyze(s.db, table, physical, &problem);
            break;
        default:
            break;
    }
    if (reply == DRV_REPLY_STORE) {
        char word[16];
        std::snprintf(word, sizeof word, "%#x", command);
        refused_because(
            kSource, __LINE__,
            "Table command " + std::string(word) + " on " + table.name + " failed: " + problem);
    }
    if (reply != DRV_REPLY_OK && began) end_transaction(s, false);
    return reply;
}

bool Server::exe_db_cntr() {
    uint32_t session = 0, command = 0, notify[3];
    if (!w_.get_u32(&session) || !w_.get_u32(&command) || !w_.get_u32(&notify[0]) ||
        !w_.get_u32(&notify[1]) || !w_.get_u32(&notify[2]))
        return false;
    const unsigned code = command & 0xff;
    read_whole_ = true;
    commit_request_ = code == DRV_DB_COMMIT || code == DRV_DB_AUDIT_COMMIT;
    int32_t reply = DRV_REPLY_NOT_SERVED;
    int32_t numbers[2] = {0, 0};  // the transaction number of a notifying commit
    detail_ = "s=" + std::to_string(session) + " word=" + std::to_string(command);
    // The session's transaction begins with its first write, so a started transaction has
    // nothing to do until then and there is nothing to flush; read-only mode lasts until the
    // commit or abort that ends the transaction; the failed prepare of a two-phase commit is not
    // served.
    if (!known_session(session)) {
        reply = DRV_REPLY_BAD_SESSION;
    } else if (code == DRV_DB_SET_READONLY) {
        sessions_[session].read_only = true;
        reply = DRV_REPLY_OK;
    } else if (code == DRV_DB_COMMIT || code == DRV_DB_AUDIT_COMMIT) {
        // A notifying commit raises its transaction number inside the transaction; when that
        // fails, the transaction is rolled back.
        Session &s = sessions_[session];
        s.read_only = false;
        // A commit that fails with an exception ends the transaction as a failed commit does.
        const UndoOnThrow undo([&] { end_transaction(s, false); });
        reply =
            notifies(s) && s.db.in_transaction() ? raise_commit_number(s, numbers) : DRV_REPLY_OK;
        if (reply == DRV_REPLY_OK)
            reply = end_transaction(s, true);
        else
            end_transaction(s, false);
    } else if (code == DRV_DB_ABORT || code == DRV_DB_AUDIT_ABORT) {
        sessions_[session].read_only = false;
        reply = end_transaction(sessions_[session], false);
    } else if (code == DRV_DB_TRANS_NOT_ACTIVE) {
        // A transaction SQLite rolled back under the session is the session's until its commit
        // or abort ends it.
        const Session &s = sessions_[session];
        reply = s.db.in_transaction() || s.writes ? DRV_REPLY_IN_TRANSACTION : DRV_REPLY_OK;
    } else if (code == DRV_DB_START_TRANSACTION || code == DRV_DB_FLUSH) {
        reply = DRV_REPLY_OK;
    }
    if (!w_.put_i32(this->code(reply))) return false;
    // Commits carry the notification: the changed tables when the setting asks for them and the
    // commit succeeded, else -1.
    if (code == DRV_DB_COMMIT || code == DRV_DB_AUDIT_COMMIT) {
        if (reply != DRV_REPLY_OK || !known_session(session)) return w_.put_i32(-1);
        return put_notification(sessions_[session], numbers);
    }
    return true;
}

bool Server::exe_update() {
    uint32_t session = 0;
    uint16_t tables = 0;
    if (!w_.get_u32(&session) || !w_.get_u16(&tables)) return false;
    owe(0, tables);
    std::vector<UpdateTable> batch(tables);
    std::string summary;
    // Row stores beyond what the driver takes in one request are read past, not kept: the batch
    // is refused and the connection goes on.
    uint64_t total = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
        UpdateTable &t = batch[i];
        char name[8];
        uint32_t bytes = 0;
        if (!w_.read(name, sizeof name) || !w_.get_u16(&t.company) || !w_.get_u32(&bytes))
            return false;
        total += bytes;
        if (bytes > 0 && !w_.get_u32(&t.rows)) return false;
        owe(bytes, static_cast<uint16_t>(batch.size() - i - 1));
        if (bytes > 0 && (total > kBodyMax ? !w_.skip(bytes) : !w_.get_bytes(bytes, &t.bytes)))
            return false;
        t.name.assign(name, sizeof name);
        t.name.erase(t.name.find_last_not_of(' ') + 1);
        summary += " " + t.name + three_digits(t.company) + ":" + std::to_string(t.rows);
    }
    read_whole_ = true;
    received_.push_back("update " + std::to_string(tables) + summary);
    if (!known_session(session)) return w_.put_i32(code(DRV_REPLY_BAD_SESSION));
    if (total > kBodyMax) {
        refused_because(kSource, __LINE__,
                        "Update batch of " + std::to_string(total) +
                            " bytes refused: more than the " + std::to_string(kBodyMax) +
                            " bytes of a request");
        if (pending_session_ == session) pending_update_.clear();
        return w_.put_i32(code(DRV_REPLY_TOO_LARGE));
    }
    // An empty batch after missing dictionaries means: apply the batch received before.
    if (tables == 0 && pending_session_ == session) {
        batch = std::move(pending_update_);
    } else {
        asked_.clear();
    }
    pending_update_.clear();
    std::vector<TableKey> keys;
    for (const UpdateTable &t : batch) keys.push_back({t.name, t.company});
    const std::string list = missing_list(keys, kUpdateMissingMax);
    if (list.compare(0, 4, std::string(4, '\0')) != 0) {
        pending_update_ = std::move(batch);
        pending_session_ = session;
        return w_.put_i32(code(DRV_REPLY_NO_DD)) && w_.put(list.data(), list.size());
    }
    if (batch.empty()) return w_.put_i32(code(DRV_REPLY_OK));
    UpdateDetail detail;
    const UpdateTable *failed = nullptr;
    std::vector<TableKey> wanted;
    renew_connection(sessions_[session]);
    int32_t reply = apply_batch(sessions_[session], batch, &detail, &failed, &wanted);
    if (reply == DRV_REPLY_NO_DD) {
        // The reference work reaches tables whose dictionaries the client has not sent: ask for
        // those not asked for yet, then apply the batch again.
        std::vector<TableKey> ask;
        for (const TableKey &k : wanted)
            if (std::find(asked_.begin(), asked_.end(), k) == asked_.end()) ask.push_back(k);
        if (!ask.empty()) {
            // Only those the reply holds count as asked; the rest come in the next round.
            if (ask.size() > kUpdateMissingMax) ask.resize(kUpdateMissingMax);
            asked_.insert(asked_.end(), ask.begin(), ask.end());
            const std::string more = missing_list(ask, kUpdateMissingMax);
            pending_update_ = std::move(batch);
            pending_session_ = session;
            return w_.put_i32(code(DRV_REPLY_NO_DD)) && w_.put(more.data(), more.size());
        }
        refused_because(kSource, __LINE__,
                        "Update batch refused: the reference work needs the dictionary of " +
                            (wanted.empty() ? std::string("?") : wanted.front().first) +
                            ", which the client did not send");
        reply = DRV_REPLY_NOT_SERVED;
    }
    if (!w_.put_i32(code(reply))) return false;
    if (reply != DRV_REPLY_UPDATE_FAILED) return true;
    return w_.put_i32(detail.code) && w_.put(name8(failed->name).data(), 8) &&
           w_.put_u16(failed->company) && w_.put_u32(static_cast<uint32_t>(detail.text.size())) &&
           w_.put(detail.text.data(), detail.text.size());
}

int32_t Server::apply_batch(Session &s, const std::vector<UpdateTable> &batch, UpdateDetail *detail,
                            const UpdateTable **failed, std::vector<TableKey> *wanted) {
    int32_t reply = begin_write(s, true);
    if (reply != DRV_REPLY_OK) return reply;
    std::string problem = s.db.exec("SAVEPOINT zdb_batch");
    if (!problem.empty()) {
        Log_mesg(kSource, __LINE__, "driver", 0, "Update batch cannot begin: %s", problem.c_str());
        return DRV_REPLY_STORE;
    }
    // A batch that fails with an exception leaves none of its entries.
    const UndoOnThrow undo([&] {
        s.db.exec("ROLLBACK TO zdb_batch");
        s.db.exec("RELEASE zdb_batch");
    });
    BatchTables reached;
    reached.dictionary = [this](const std::string &name, uint16_t company) -> const DdTable * {
        const auto found = dictionaries_.find({name, company});
        return found != dictionaries_.end() ? &found->second : nullptr;
    };
    reached.physical = [this](const std::string &name, uint16_t logical, uint16_t *physical) {
        return store_.physical_company(stamp_, name, logical, physical);
    };
    std::vector<const UpdateTable *> applied;
    for (const UpdateTable &t : batch) {
        uint16_t physical = t.company;
        problem = store_.physical_company(stamp_, t.name, t.company, &physical);
        reply = !problem.empty()
                    ? DRV_REPLY_STORE
                    : apply_table_updates(store_, s.db, dictionaries_[{t.name, t.company}],
                                          dd_generation_, physical, t, &s.writers, &reached, detail,
                                          &problem);
        if (reply == DRV_REPLY_OK) {
            applied.push_back(&t);
            continue;
        }
        *failed = &t;
        // Made while a failure still undoes the batch: the entries before the failed one stay
        // only with a reply that says so.
        detail_ = t.name + " " + three_digits(t.company);
        if (reply == DRV_REPLY_UPDATE_FAILED) detail_ += " detail=" + std::to_string(detail->code);
        if (reply != DRV_REPLY_UPDATE_FAILED) {
            if (reply == DRV_REPLY_NO_DD) {
                // Undone; applied again once the client has sent the dictionaries.
                *wanted = reached.wanted;
            } else {
                refused_because(kSource, __LINE__,
                                "Update batch on " + t.name + " refused (" + std::to_string(reply) +
                                    "): " + problem);
            }
            applied.clear();
            reached.written.clear();
            s.db.exec("ROLLBACK TO zdb_batch");
        }
        break;
    }
    for (const UpdateTable *t : applied) note_change(s, t->name, t->company, t->rows);
    // The tables the reference work wrote changed too, as they would by the client's entries.
    for (const BatchTables::Written &w : reached.written) note_change(s, w.name, w.company, w.rows);
    problem = s.db.exec("RELEASE zdb_batch");
    if (!problem.empty()) {
        Log_mesg(kSource, __LINE__, "driver", 0, "Update batch cannot end: %s", problem.c_str());
        return DRV_REPLY_STORE;
    }
    return reply;
}

// exe_row_cntr: driver_rows.cpp.

bool Server::alter_table() {
    uint32_t company = 0, argument = 0, session = 0, length = 0;
    std::string name;
    if (!w_.get_str(&name, kTableNameMax) || !w_.get_u32(&company) || !w_.get_u32(&argument) ||
        !w_.get_u32(&session) || !w_.get_u32(&length))
        return false;
    owe(length);
    if (!w_.skip(length)) return false;
    read_whole_ = true;
    int32_t reply = length > kBodyMax ? DRV_REPLY_TOO_LARGE : DRV_REPLY_NOT_SERVED;
    std::string missing(20, '\0');
    uint32_t missing_count = 0;
    if (!known_session(session)) {
        reply = DRV_REPLY_BAD_SESSION;
    } else if (reply != DRV_REPLY_TOO_LARGE &&
               !has_dictionary(name, static_cast<uint16_t>(company), true)) {
        reply = DRV_REPLY_NO_DD;
        missing_count = 1;
        missing.replace(0, 8, name8(name));
        missing[8] = static_cast<char>((company >> 8) & 0xff);
        missing[9] = static_cast<char>(company & 0xff);
    }
    return w_.put_i32(code(reply)) && w_.put_u32(missing_count) && w_.put(missing.data(), 20) &&
           w_.put_i32(-1);
}

// ---- messages of the query engines ----

// sql_message: driver_sql_server.cpp.

// sql_view: driver_dbv_server.cpp.

}  // namespace driver
