#include "servers/driver/driver_sql_agent.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <new>

#include "servers/driver/driver_sql_functions.h"
#include "servers/driver/driver_sql_rows.h"
#include "servers/driver/driver_store.h"

namespace driver {

namespace {

constexpr uint32_t kNativeBadSession = 518;
// Rows of one result block at most, whatever a fetch asks for.
constexpr uint32_t kMaxBlockRows = 100000;
// SQLite's virtual-machine steps between two looks at a statement's deadline.
constexpr int kProgressSteps = 1000;

std::string name8(const std::string &name) {
    std::string out = name.substr(0, 8);
    out.resize(8, ' ');
    return out;
}

std::string three_digits(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "%03u", v % 1000);
    return text;
}

int past_deadline(void *deadline) {
    return std::chrono::steady_clock::now() >=
                   *static_cast<std::chrono::steady_clock::time_point *>(deadline)
               ? 1
               : 0;
}

}  // namespace

// The reply being built, and what the message's handling has learnt.
struct SqlAgent::Reply {
    TokenWriter out;
    std::set<uint32_t> diagnosed;  // statements with a DiagRec in this reply
    bool hold = false;             // a Prepare waits for dictionaries: the rest becomes pending
    bool waits = false;            // the packet being handled is that Prepare
    std::string old_pending;       // the packets that waited before this message
    // HandlePendingPackets runs them: the tables they asked for and still miss fail them.
    bool resumed = false;
    std::string problem;
    bool ended = false;  // a packet failed past its guard: the rest of the message is dropped
};

SqlAgent::~SqlAgent() {
    for (auto &entry : statements_) finalize(entry.second);
    finalize_kept([](const Kept &) { return true; });
}

uint16_t SqlAgent::state_token(int state) {
    switch (state) {
        case 1:
            return kTokStmtPrepared;
        case 2:
            return kTokStmtAttached;
        case 3:
            return kTokStmtExecuted;
        default:
            return kTokStmtNotCreated;
    }
}

void SqlAgent::diag(Reply &reply, uint32_t id, int state, const char *sqlstate, uint32_t native,
                    const std::string &text) {
    TokenWriter p;
    p.token(kTokDiagRec)
        .bs4(id)
        .token(state_token(state))
        .memory(sqlstate, 5)
        .bs4(native)
        .memory(text);
    reply.out.packet(p.bytes());
    reply.diagnosed.insert(id);
}

std::string SqlAgent::missing_table(Connection &db, const std::vector<std::string> &tables) {
    std::string why;
    sqlite3_stmt *exists =
        db.cached("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", &why);
    if (exists == nullptr) return "";
    for (const std::string &table : tables) {
        sqlite3_bind_text(exists, 1, table.data(), static_cast<int>(table.size()), SQLITE_STATIC);
        const int found = sqlite3_step(exists);
        sqlite3_reset(exists);
        sqlite3_clear_bindings(exists);
        if (found == SQLITE_DONE) return table;
    }
    return "";
}

void SqlAgent::finalize(Statement &s) {
    sqlite3_finalize(s.st);
    s.st = nullptr;
    s.st_session = 0;
}

void SqlAgent::keep_prepared(Statement &s) {
    if (s.st == nullptr || s.st_session == 0) {
        finalize(s);
        return;
    }
    sqlite3_reset(s.st);
    sqlite3_clear_bindings(s.st);
    if (kept_.size() >= kKeptPreparedMax) {
        sqlite3_finalize(kept_.front().st);
        kept_.pop_front();
    }
    kept_.push_back({s.st, s.st_session});
    s.st = nullptr;
    s.st_session = 0;
}

sqlite3_stmt *SqlAgent::take_kept(const std::string &sql, uint32_t session, sqlite3 *db) {
    for (auto k = kept_.rbegin(); k != kept_.rend(); ++k) {
        if (k->session != session || sqlite3_db_handle(k->st) != db || sql != sqlite3_sql(k->st))
            continue;
        sqlite3_stmt *st = k->st;
        kept_.erase(std::next(k).base());
        return st;
    }
    return nullptr;
}

template <typename Drop>
void SqlAgent::finalize_kept(Drop drop) {
    for (auto k = kept_.begin(); k != kept_.end();) {
        if (!drop(*k)) {
            ++k;
            continue;
        }
        sqlite3_finalize(k->st);
        k = kept_.erase(k);
    }
}

void SqlAgent::clear_rows(Statement &s) {
    s.delivered = 0;
    s.done = false;
    s.ahead.clear();
    s.ahead_bytes = 0;
    s.ahead_failure.clear();
    s.rerun = false;
}

void SqlAgent::clear_execution(Statement &s) {
    s.params.clear();
    s.has_deadline = false;
    s.max_rows = 0;
    clear_rows(s);
}

void SqlAgent::forget_execution(Statement &s) {
    finalize(s);
    clear_rows(s);  // no rows come any more: a fetch is refused
}

void SqlAgent::sweep(SqlHost &host) {
    const uint64_t ended = host.sessions_ended();
    if (swept_ && ended == swept_at_) return;
    for (auto &entry : statements_) {
        Statement &s = entry.second;
        if (s.st != nullptr && host.session_connection(s.st_session) == nullptr)
            forget_execution(s);
    }
    finalize_kept([&host](const Kept &k) { return host.session_connection(k.session) == nullptr; });
    swept_ = true;
    swept_at_ = ended;
}

void SqlAgent::end_session(uint32_t session) {
    for (auto &entry : statements_) {
        Statement &s = entry.second;
        if (s.st != nullptr && s.st_session == session) forget_execution(s);
    }
    finalize_kept([session](const Kept &k) { return k.session == session; });
}

bool SqlAgent::must_begin_again(SqlHost &host, Statement &s) {
    // An Attach since the Exec leaves the statement unexecuted, let go or not.
    if (s.state != 3) return false;
    if (s.rerun) return true;
    if (s.st == nullptr || s.done || s.delivered != 0 || !s.ahead.empty() ||
        !s.ahead_failure.empty() || sqlite3_stmt_busy(s.st) != 0)
        return false;
    const Connection *db = host.connection_for_statement(s.session);
    return db != nullptr && sqlite3_db_handle(s.st) != db->handle();
}

bool SqlAgent::let_go(sqlite3 *db) {
    bool running = false;
    for (auto &entry : statements_) {
        Statement &s = entry.second;
        if (s.st == nullptr || sqlite3_db_handle(s.st) != db) continue;
        if (sqlite3_stmt_busy(s.st) != 0) {
            running = true;
            continue;
        }
        if (s.state == 3 && !s.done) s.rerun = true;
        finalize(s);
    }
    finalize_kept([db](const Kept &k) { return sqlite3_db_handle(k.st) == db; });
    return !running;
}

size_t SqlAgent::read_ahead_room(size_t budget) const {
    size_t held = 0;
    for (const auto &entry : statements_) held += entry.second.ahead_bytes;
    return held < budget ? budget - held : 0;
}

void SqlAgent::read_ahead(sqlite3 *db, const std::vector<std::string> &languages, size_t budget) {
    size_t room = read_ahead_room(budget);
    for (auto &entry : statements_) {
        Statement &s = entry.second;
        if (s.st == nullptr || sqlite3_db_handle(s.st) != db || sqlite3_stmt_busy(s.st) == 0)
            continue;
        if (s.done || s.state != 3) {
            sqlite3_reset(s.st);
            continue;
        }
        read_rest_of_set(s, languages, UINT32_MAX, &room);
    }
}

void SqlAgent::read_prepared_sets(sqlite3 *db, const std::vector<std::string> &languages) {
    for (auto &entry : statements_) {
        Statement &s = entry.second;
        if (!s.query.prepared_set || s.state != 3 || s.done || s.st == nullptr ||
            sqlite3_db_handle(s.st) != db || sqlite3_stmt_busy(s.st) == 0)
            continue;
        read_rest_of_set(s, languages, UINT32_MAX);
    }
}

std::string SqlAgent::answer(SqlHost &host, const std::string &packets, std::string *problem) {
    sweep(host);
    Reply reply;
    reply.old_pending = std::move(pending_);
    pending_.clear();
    run_packets(host, packets, reply);
    // A chain of missing dictionaries ends with the first message that leaves nothing pending.
    if (pending_.empty()) requested_.clear();
    *problem = reply.problem;
    return reply.out.take();
}

bool SqlAgent::run_packets(SqlHost &host, const std::string &block, Reply &reply) {
    TokenReader frames(block);
    while (!frames.at_end()) {
        const size_t start = frames.position();
        uint32_t length = 0;
        const char *bytes = nullptr;
        if (!frames.bs4(&length) || !frames.raw(length, &bytes)) {
            reply.problem = "the packet at byte " + std::to_string(start) +
                            " does not frame; the rest of the message is dropped";
            return false;
        }
        // What was answered before this packet: a throw that escapes the statements' guards
        // (one while writing a DiagRec, say) leaves that, and the failing statement's DiagRec.
        const size_t answered = reply.out.bytes().size();
        try {
            if (reply.hold) {
                pending_.append(block, start, frames.position() - start);
                continue;
            }
            TokenReader packet(bytes, length);
            handle_packet(host, packet, reply);
            if (reply.waits) pending_.append(block, start, frames.position() - start);
            reply.waits = false;
            if (reply.ended) return false;
        } catch (...) {
            reply.out.cut(answered);
            reply.waits = false;
            packet_failed(block, start, reply);
            return false;
        }
    }
    return true;
}

void SqlAgent::packet_failed(const std::string &block, size_t start, Reply &reply) {
    reply.ended = true;
    try {
        reply.problem = "the packet at byte " + std::to_string(start) +
                        " failed; the rest of the message is dropped";
        TokenReader frames(block.data() + start, block.size() - start);
        uint32_t length = 0, id = 0;
        const char *bytes = nullptr;
        uint16_t kind = 0;
        if (!frames.bs4(&length) || !frames.raw(length, &bytes)) return;
        TokenReader packet(bytes, length);
        if (!packet.token(&kind) || kind != kTokPacketForStmt || !packet.bs4(&id)) return;
        try {
            throw;
        } catch (const std::exception &e) {
            failed(reply, id, &e);
        } catch (...) {
            failed(reply, id, nullptr);
        }
    } catch (...) {
        // Not even the DiagRec could be written: the answers before the packet stay.
    }
}

void SqlAgent::handle_packet(SqlHost &host, TokenReader &packet, Reply &reply) {
    uint16_t kind = 0;
    if (!packet.token(&kind)) {
        reply.problem = "a packet without its token";
        return;
    }
    if (kind == kTokPacketForStmt) {
        statement_packet(host, packet, reply);
        return;
    }
    uint16_t command = 0;
    if (kind != kTokPacketForDriver || !packet.token(&command)) {
        reply.problem = "a packet of token " + std::to_string(kind) + " is not served";
        return;
    }
    if (command == kTokLanguageLevel) {
        uint32_t level = 0;
        if (!packet.bs4(&level) || !packet.at_end()) reply.problem = "a malformed LanguageLevel";
        TokenWriter p;
        p.token(kTokLanguageLevel).bs4(1);
        reply.out.packet(p.bytes());
    } else if (command == kTokHandlePendingPackets) {
        const std::string waiting = std::move(reply.old_pending);
        reply.old_pending.clear();
        reply.resumed = true;
        run_packets(host, waiting, reply);
    } else {
        reply.problem = "driver command " + std::to_string(command) + " is not served";
    }
}

void SqlAgent::statement_packet(SqlHost &host, TokenReader &packet, Reply &reply) {
    uint32_t id = 0;
    if (!packet.bs4(&id)) {
        reply.problem = "a statement packet without its statement id";
        return;
    }
    // The guard of every statement command: a failure to allocate (or any other exception) ends
    // the statement's execution and answers a DiagRec; the driver serves the next packet. What
    // the command wrote before it failed (a packet half written, the rows of a block) is taken
    // back: its answer is the DiagRec alone.
    const size_t before = reply.out.bytes().size();
    try {
        statement_command(host, id, packet, reply);
    } catch (const std::exception &e) {
        reply.out.cut(before);
        failed(reply, id, &e);
    }
}

void SqlAgent::failed(Reply &reply, uint32_t id, const std::exception *failure) {
    const auto found = statements_.find(id);
    int state = 0;
    if (found != statements_.end()) {
        forget_execution(found->second);
        state = found->second.state;
    }
    if (dynamic_cast<const std::bad_alloc *>(failure) != nullptr)
        diag(reply, id, state, "HY001", kNativeNoMemory, "Memory allocation error");
    else
        diag(reply, id, state, "HY000", kNativeMalformed,
             std::string("the statement failed: ") +
                 (failure != nullptr ? failure->what() : "an unknown exception"));
}

void SqlAgent::statement_command(SqlHost &host, uint32_t id, TokenReader &packet, Reply &reply) {
    uint16_t command = 0;
    const auto found = statements_.find(id);
    Statement *s = found != statements_.end() ? &found->second : nullptr;
    const int state = s != nullptr ? s->state : 0;
    const auto malformed = [&](const std::string &what) {
        diag(reply, id, state, "HY000", kNativeMalformed, "malformed packet: " + what);
    };
    if (!packet.token(&command)) return malformed("no command");
    uint32_t a = 0, b = 0;
    switch (command) {
        case kTokPrepare:
            prepare(host, id, packet, reply);
            return;
        case kTokAttach:
            if (!packet.bs4(&a) || !packet.at_end()) return malformed("Attach");
            if (s == nullptr) return;
            if (s->st != nullptr && s->st_session != a) finalize(*s);
            s->session = a;
            s->state = 2;
            return;
        case kTokBindParams:
            if (s == nullptr) return;
            bind_params(*s, packet, reply);
            return;
        case kTokSetTimeOut:
            if (!packet.bs4(&a) || !packet.at_end()) return malformed("SetTimeOut");
            if (s == nullptr) return;
            s->has_deadline = a != 0;
            s->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(a);
            return;
        case kTokSetMaxRows:
            if (!packet.bs4(&a) || !packet.at_end()) return malformed("SetMaxRows");
            if (s != nullptr) s->max_rows = a;
            return;
        case kTokExec:
            if (!packet.at_end()) return malformed("Exec");
            if (s != nullptr) exec(host, *s, reply);
            return;
        case kTokFetch:
            if (!packet.bs4(&a) || !packet.at_end()) return malformed("Fetch");
            fetch(host, id, a, a, false, reply);
            return;
        case kTokSkipRows:
            if (!packet.bs4(&a) || !packet.bs4(&b) || !packet.at_end())
                return malformed("SkipRows");
            fetch(host, id, a, b, true, reply);
            return;
        case kTokBreak:
            if (!packet.at_end()) return malformed("Break");
            if (s == nullptr) return;
            if (s->st != nullptr) sqlite3_reset(s->st);
            clear_execution(*s);
            if (s->state == 3) s->state = 2;
            return;
        case kTokClose:
            if (!packet.at_end()) return malformed("Close");
            if (s == nullptr) return;
            keep_prepared(*s);
            s->session = 0;
            clear_execution(*s);
            if (s->state > 1) s->state = 1;
            return;
        case kTokDestroy:
            if (!packet.at_end()) return malformed("Destroy");
            if (s == nullptr) return;
            keep_prepared(*s);
            statements_.erase(id);
            return;
        default:
            return malformed("command " + std::to_string(command) + " is not known");
    }
}

void SqlAgent::prepare(SqlHost &host, uint32_t id, TokenReader &packet, Reply &reply) {
    // A statement prepared again starts afresh.
    const auto old = statements_.find(id);
    if (old != statements_.end()) {
        finalize(old->second);
        statements_.erase(old);
    }
    uint32_t mode = 0;
    if (!packet.bs4(&mode)) {
        diag(reply, id, 0, "HY000", kNativeMalformed, "malformed packet: Prepare");
        return;
    }
    std::unique_ptr<RsNode> tree;
    std::string why;
    TreeError e = read_query_tree(packet.rest(), &tree, &why);
    if (e == TreeError::kMalformed) {
        diag(reply, id, 0, "HY000", kNativeMalformed, why);
        return;
    }
    if (e == TreeError::kNotServed) {
        diag(reply, id, 0, "HYC00", kNativeNotServed, why);
        return;
    }
    std::vector<const RsNode *> scans;
    scanned_tables(*tree, &scans);
    // The texts tables that text contents read are scanned as well.
    std::vector<std::unique_ptr<RsNode>> texts;
    text_tables(*tree, &texts);
    for (const auto &t : texts) scans.push_back(t.get());
    // Tables whose dictionaries have not come: asked for once, then the statement fails when
    // HandlePendingPackets runs it still without them. A message that does not resume the
    // packets that waited (the client could not send a dictionary and gave them up) asks anew.
    TokenWriter missing;
    uint16_t count = 0;
    std::set<std::pair<std::string, uint16_t>> listed;
    for (const RsNode *scan : scans) {
        if (host.dictionary(scan->table, scan->company) != nullptr) continue;
        const std::pair<std::string, uint16_t> key{scan->table, scan->company};
        if (reply.resumed && requested_.count(key) != 0) {
            diag(reply, id, 0, "42S02", kNativeNoDictionary,
                 "table " + scan->table + three_digits(scan->company) + " has no dictionary");
            return;
        }
        if (!listed.insert(key).second) continue;
        missing.memory(name8(scan->table)).bs2(scan->company);
        ++count;
    }
    if (count > 0) {
        TokenWriter p;
        p.token(kTokMissingDDs).bs2(count);
        reply.out.packet(p.bytes() + missing.bytes());
        requested_.insert(listed.begin(), listed.end());
        reply.hold = true;
        reply.waits = true;
        return;
    }
    std::vector<ScanTable> tables(scans.size());
    Statement s;
    for (size_t i = 0; i < scans.size(); ++i) {
        ScanTable &t = tables[i];
        t.dictionary = host.dictionary(scans[i]->table, scans[i]->company);
        why = host.sqlite_table(scans[i]->table, scans[i]->company, &t.sqlite_name);
        if (!why.empty()) {
            diag(reply, id, 0, "HY000", kNativeSqlite + SQLITE_ERROR, why);
            return;
        }
        t.columns = sql_columns(*t.dictionary, &why);
        if (!why.empty()) {
            diag(reply, id, 0, "HYC00", kNativeNotServed, why);
            return;
        }
        s.tables.push_back(t.sqlite_name);
    }
    const TableResolver resolve = [&](const RsNode &scan) -> const ScanTable * {
        for (size_t i = 0; i < scans.size(); ++i)
            if (scans[i] == &scan) return &tables[i];
        // A texts table asked for by name and company.
        for (size_t i = 0; i < scans.size(); ++i)
            if (scans[i]->table == scan.table && scans[i]->company == scan.company)
                return &tables[i];
        return nullptr;
    };
    s.modifies = tree->token == kTokEtDelete || tree->token == kTokEtUpdate;
    if (s.modifies) {
        s.target = tree->table;
        s.target_company = tree->company;
    }
    e = s.modifies ? translate_modify(*tree, tables.front(), host.data_languages(), &s.query, &why,
                                      &resolve)
                   : translate_query(*tree, resolve, host.data_languages(), &s.query, &why);
    if (e != TreeError::kNone) {
        diag(reply, id, 0, e == TreeError::kNotServed ? "HYC00" : "HY000",
             e == TreeError::kNotServed ? kNativeNotServed : kNativeMalformed, why);
        return;
    }
    s.id = id;
    s.mode = mode;
    s.state = 1;
    statements_[id] = std::move(s);
}

void SqlAgent::bind_params(Statement &s, TokenReader &packet, Reply &reply) {
    uint32_t count = 0;
    std::map<uint32_t, Param> params;
    bool ok = packet.bs4(&count);
    for (uint32_t i = 0; ok && i < count; ++i) {
        uint32_t pid = 0;
        Param p;
        uint16_t elements = 1;
        ok = packet.bs4(&pid) && packet.token(&p.token);
        if (ok && p.token == kTokArrayValue) ok = packet.bs2(&elements);
        // An array's elements are read (and bound as NULL: no translation uses them yet).
        for (unsigned e = 0; ok && e < elements; ++e) {
            uint16_t t = p.token;
            if (p.token == kTokArrayValue) ok = packet.token(&t);
            uint32_t v4 = 0;
            uint64_t v8 = 0;
            switch (ok ? t : 0) {
                case kTokNull:
                    break;
                case kTokTypeInteger:
                case kTokTypeDate:
                case kTokTypeIntervalDays:
                    ok = packet.bs4(&v4);
                    p.integer = static_cast<int32_t>(v4);
                    break;
                case kTokTypeTimeStamp:
                case kTokTypeIntervalSeconds:
                    ok = packet.bs8(&v8);
                    p.integer = static_cast<int64_t>(v8);
                    break;
                case kTokTypeReal:
                    ok = packet.real(&p.real);
                    break;
                case kTokTypeString:
                case kTokTypeRaw:
                    ok = packet.memory(&p.bytes);
                    break;
                default:
                    ok = false;
            }
        }
        if (ok) params[pid] = std::move(p);
    }
    if (!ok || !packet.at_end()) {
        diag(reply, s.id, s.state, "HY000", kNativeMalformed, "malformed packet: BindParams");
        return;
    }
    for (auto &entry : params) s.params[entry.first] = std::move(entry.second);
}

void SqlAgent::bind_values(sqlite3_stmt *st, const std::map<uint32_t, Param> &params) {
    for (const auto &entry : params) {
        const std::string name = ":p" + std::to_string(entry.first);
        const int index = sqlite3_bind_parameter_index(st, name.c_str());
        if (index == 0) continue;
        const Param &p = entry.second;
        switch (p.token) {
            case kTokTypeInteger:
            case kTokTypeDate:
            case kTokTypeIntervalDays:
            case kTokTypeTimeStamp:
            case kTokTypeIntervalSeconds:
                sqlite3_bind_int64(st, index, p.integer);
                break;
            case kTokTypeReal:
                sqlite3_bind_double(st, index, p.real);
                break;
            case kTokTypeString:
                sqlite3_bind_text(st, index, p.bytes.data(), static_cast<int>(p.bytes.size()),
                                  SQLITE_TRANSIENT);
                break;
            case kTokTypeRaw:
                sqlite3_bind_blob(st, index, p.bytes.data(), static_cast<int>(p.bytes.size()),
                                  SQLITE_TRANSIENT);
                break;
            default:
                sqlite3_bind_null(st, index);
                break;
        }
    }
}

void SqlAgent::exec(SqlHost &host, Statement &s, Reply &reply, bool again) {
    if (s.state < 2) {
        diag(reply, s.id, s.state, "HY010", kNativeNotServed,
             "statement " + std::to_string(s.id) + " is not attached to a session");
        return;
    }
    if (s.modifies) {
        uint32_t rows = 0;
        ModifyFailure failure;
        if (!run_modify(host, s, &rows, &failure)) {
            diag(reply, s.id, 2, failure.sqlstate.c_str(), failure.native, failure.text);
            return;
        }
        TokenWriter p;
        p.token(kTokNrRowsProcessed).bs4(s.id).bs4(rows);
        reply.out.packet(p.bytes());
        return;
    }
    s.rerun = false;
    // The statement's own earlier execution holds no snapshot once reset.
    if (s.st != nullptr) sqlite3_reset(s.st);
    Connection *db = host.connection_for_statement(s.session);
    if (db == nullptr) {
        diag(reply, s.id, s.state, "08003", kNativeBadSession,
             "session " + std::to_string(s.session) + " is not attached");
        return;
    }
    // A constant pattern that does not compile fails each execution before any row.
    std::string sqlstate, text;
    uint32_t native = 0;
    if (sql_error_codes(s.query.failure, &sqlstate, &native, &text)) {
        diag(reply, s.id, s.state, sqlstate.c_str(), native, text);
        return;
    }
    if (s.st == nullptr || s.st_session != s.session || sqlite3_db_handle(s.st) != db->handle()) {
        finalize(s);
        // The functions of the translation are registered on every connection when it opens.
        // SQLite reads the schema again when a table is not in the one it knows, so a table made
        // since is found; only a failure asks which table is missing (one read more). A SELECT
        // of the same SQL that an earlier statement of the session let go is taken as it is
        // (SQLite prepares it again itself when the schema changed since).
        s.st = take_kept(s.query.sql, s.session, db->handle());
        if (s.st != nullptr) ++kept_taken_;
        const int rc = s.st != nullptr ? SQLITE_OK
                                       : sqlite3_prepare_v2(db->handle(), s.query.sql.c_str(), -1,
                                                            &s.st, nullptr);
        if (rc != SQLITE_OK) {
            const uint32_t id = s.id;
            const std::string message = sqlite3_errmsg(db->handle());
            sqlite3_finalize(s.st);
            s.st = nullptr;
            const std::string missing = missing_table(*db, s.tables);
            if (!missing.empty())
                diag(reply, id, 0, "42S02", kNativeNoTable, "table " + missing + " does not exist");
            else
                diag(reply, id, 0, "HY000", kNativeSqlite + (rc & 0xff), message);
            statements_.erase(id);
            return;
        }
        s.st_session = s.session;
    }
    sqlite3_reset(s.st);
    sqlite3_clear_bindings(s.st);
    if (!again) s.executed = s.params;
    bind_values(s.st, s.executed);
    clear_rows(s);
    s.state = 3;
}

int SqlAgent::step(Statement &s, Reply &reply) {
    sqlite3 *db = sqlite3_db_handle(s.st);
    if (s.has_deadline) sqlite3_progress_handler(db, kProgressSteps, past_deadline, &s.deadline);
    const int rc =
        s.has_deadline && past_deadline(&s.deadline) ? SQLITE_INTERRUPT : sqlite3_step(s.st);
    if (s.has_deadline) sqlite3_progress_handler(db, 0, nullptr, nullptr);
    if (rc == SQLITE_ROW) return rc;
    const std::string message = rc == SQLITE_INTERRUPT ? "" : sqlite3_errmsg(db);
    sqlite3_reset(s.st);  // the statement holds no lock once its rows ended
    s.done = true;
    if (rc == SQLITE_DONE) return rc;
    std::string sqlstate, text;
    uint32_t native = 0;
    if ((rc & 0xff) == SQLITE_INTERRUPT)
        diag(reply, s.id, s.state, "HYT00", kNativeTimeOut, "the statement's time-out expired");
    else if (sql_error_codes(message, &sqlstate, &native, &text))  // a data exception
        diag(reply, s.id, s.state, sqlstate.c_str(), native, text);
    else
        diag(reply, s.id, s.state, "HY000", kNativeSqlite + (rc & 0xff), message);
    return rc;
}

void SqlAgent::fetch(SqlHost &host, uint32_t id, uint32_t wanted, uint32_t block, bool skip,
                     Reply &reply) {
    const auto found = statements_.find(id);
    if (found == statements_.end()) {
        if (reply.diagnosed.count(id) == 0)
            diag(reply, id, 0, "HY010", kNativeNotServed,
                 "statement " + std::to_string(id) + " is not prepared");
        return;
    }
    if (must_begin_again(host, found->second)) {
        exec(host, found->second, reply, true);
        if (reply.diagnosed.count(id) != 0) return;  // it may be gone
    }
    Statement &s = found->second;
    if (s.state < 3 || (s.st == nullptr && !s.done)) {
        if (reply.diagnosed.count(id) == 0)
            diag(reply, id, s.state, "HY010", kNativeNotServed,
                 "statement " + std::to_string(id) + " is not executed");
        return;
    }
    if (wanted == 0) wanted = 1;
    if (wanted > kMaxBlockRows) wanted = kMaxBlockRows;
    block = skip ? std::min(block, kMaxBlockRows) : wanted;
    const std::vector<std::string> &languages = host.data_languages();
    // A prepared set is read before its rows go, so that writes of the session's own transaction
    // between fetches change none of them: whole while the rows held ahead stay within the
    // budget; past it the rest stays with the running statement, which would see the writes the
    // session makes on its connection: every write of the session reads it whole first
    // (read_prepared_sets).
    if (s.query.prepared_set && !s.done) {
        size_t room = read_ahead_room(budget_);
        read_rest_of_set(s, languages, UINT32_MAX, &room);
    }
    // The rows go straight into the reply after the head of their ResultSet packet, whose length
    // and row count are set once known; the head is taken back when no row comes, and so is what
    // was written when a failure throws out of the fetch.
    const size_t start = reply.out.bytes().size();
    if (!skip) reply.out.bs4(0).token(kTokResultSet).bs4(id).bs4(0);
    Reply failed;  // a step's failure, held until the rows before it are answered
    uint32_t k = 0;
    try {
        while (k < wanted) {
            if (!s.ahead.empty()) {
                if (!skip) reply.out.raw(s.ahead.front());
                s.ahead_bytes -= s.ahead.front().size();
                s.ahead.pop_front();
                ++k;
                if (!skip && reply.out.bytes().size() >= block_bytes_) break;
                continue;
            }
            if (!s.ahead_failure.empty()) {
                // The rows before the failure go first; a skip has none to give.
                if (k > 0 && !skip) break;
                reply.out.cut(start);
                reply.out.raw(s.ahead_failure);
                reply.diagnosed.insert(id);
                s.ahead_failure.clear();
                return;
            }
            if (s.done) break;
            if (s.max_rows != 0 && s.delivered >= s.max_rows) {
                sqlite3_reset(s.st);
                s.done = true;
                break;
            }
            const int rc = step(s, failed);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) {
                // Answered now, or by the next fetch after the rows before it.
                s.ahead_failure = failed.out.take();
                continue;
            }
            if (!skip) write_result_row(s.st, s.query.columns, languages, &reply.out);
            ++k;
            ++s.delivered;
            // The reply's bytes end the block too: its lengths stay far below 2 GiB.
            if (!skip && reply.out.bytes().size() >= block_bytes_) break;
        }
        if (s.max_rows != 0 && !s.done) read_rest_of_set(s, languages, block);
        // A block of every row asked for looks one row ahead, so that the last block of a set
        // brings its end: the client asks for no further block only to learn that none comes.
        // Not inside the session's transaction: its abort gives up rows that a row read ahead
        // would still deliver (a later step no longer sees them).
        if (!skip && k == wanted && !s.done && s.ahead.empty() && s.ahead_failure.empty() &&
            s.st != nullptr && sqlite3_get_autocommit(sqlite3_db_handle(s.st)) != 0) {
            size_t one_row = 1;
            read_rest_of_set(s, languages, UINT32_MAX, &one_row);
        }
    } catch (...) {
        reply.out.cut(start);
        throw;
    }
    if (skip) {
        TokenWriter p;
        p.token(kTokNrRowsProcessed).bs4(id).bs4(k);
        reply.out.packet(p.bytes());
        return;
    }
    if (k > 0) {
        // The packet's length item (5 bytes) counts what follows it; the row count follows the
        // token (3 bytes) and the statement id (5 bytes).
        reply.out.set_bs4(start, static_cast<uint32_t>(reply.out.bytes().size() - start - 5));
        reply.out.set_bs4(start + 5 + 3 + 5, k);
    } else {
        reply.out.cut(start);
    }
    if (s.done && s.ahead.empty() && s.ahead_failure.empty()) {
        TokenWriter end;
        end.token(kTokEndOfSet).bs4(id);
        reply.out.packet(end.bytes());
    }
}

void SqlAgent::read_rest_of_set(Statement &s, const std::vector<std::string> &languages,
                                uint32_t block, size_t *room) {
    const uint64_t limit = s.max_rows != 0 ? s.max_rows : UINT64_MAX;
    if (block != UINT32_MAX && s.delivered < limit && limit - s.delivered > block) return;
    Reply scratch;
    while (s.delivered < limit) {
        if (room != nullptr && *room == 0) return;  // it keeps running
        const int rc = step(s, scratch);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            s.ahead_failure = scratch.out.take();
            break;
        }
        TokenWriter row;
        write_result_row(s.st, s.query.columns, languages, &row);
        s.ahead.push_back(row.take());
        s.ahead_bytes += s.ahead.back().size();
        ++s.delivered;
        if (room != nullptr) *room -= std::min(*room, s.ahead.back().size());
    }
    if (!s.done) {
        sqlite3_reset(s.st);
        s.done = true;
    }
}

}  // namespace driver
