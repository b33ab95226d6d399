#include "servers/driver/driver_requests.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/al_log.h"
#include "servers/driver/driver_codes.h"
#include "servers/driver/driver_messages.h"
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
constexpr size_t kEnvironmentMax = 1024;
constexpr size_t kRoleKeyMax = 64;
constexpr size_t kConditionMax = 65535;

std::string name8(std::string name) {
    name.resize(8, ' ');
    return name;
}

std::string three_digits(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "%03u", v);
    return text;
}

}  // namespace

bool Server::handle(uint8_t type) {
    switch (type) {
        case DRV_ATT_SERVER:
            return att_server();
        case DRV_DET_SERVER:
            return w_.put_i32(DRV_REPLY_OK) && w_.flush();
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
    if (dictionaries_.count({name, company}) != 0) return true;
    if (!either_case || name.empty()) return false;
    std::string upper = name;
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    return dictionaries_.count({upper, company}) != 0;
}

std::string Server::missing_list(const std::vector<TableKey> &tables) const {
    std::string entries;
    uint32_t n = 0;
    for (const TableKey &t : tables) {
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
    std::vector<std::string> lines = received_;
    for (const auto &s : sessions_)
        lines.push_back("session " + std::to_string(s.first) + " " + s.second);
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
    for (uint32_t i = 0; i < languages; ++i) {
        std::string code;
        uint8_t flag = 0;
        if (!w_.get_str(&code, kLanguageMax) || !w_.get_u8(&flag)) return false;
        list += (i > 0 ? "," : "") + code + ":" + static_cast<char>(flag);
    }
    received_.push_back("server " + std::to_string(server_id) + " logon=" + logon + " tools=" +
                        tools + " stamp=" + stamp + " text=" + text + " languages=" + list);
    const bool served =
        format == DRV_FILE_FORMAT && format2 == DRV_FILE_FORMAT && sql_protocol == DRV_SQL_PROTOCOL;
    const uint32_t level = TSSget_mbstore_mode() == 2 ? DRV_LEVEL_TEXT_MODE_2 : 0;
    return w_.put_u32(options_.max_sessions) && w_.put_u32(static_cast<uint32_t>(getpid())) &&
           w_.put_u32(level) && w_.put_u32(DRV_SQL_PROTOCOL) && w_.put_u8(0) &&
           w_.put_i32(served ? DRV_REPLY_OK : DRV_REPLY_VERSION) && w_.flush();
}

bool Server::att_session() {
    std::string name;
    if (!w_.get_str(&name, kSessionNameMax)) return false;
    if (sessions_.size() >= options_.max_sessions)
        return w_.put_u32(0) && w_.put_i32(DRV_REPLY_NO_RESOURCE) && w_.flush();
    const uint32_t id = ++next_session_;
    sessions_[id] = name;
    return w_.put_u32(id) && w_.put_i32(DRV_REPLY_OK) && w_.flush();
}

bool Server::det_session() {
    uint32_t id = 0;
    uint8_t mode = 0;
    if (!w_.get_u32(&id) || !w_.get_u8(&mode)) return false;
    const int32_t reply = sessions_.erase(id) != 0 ? DRV_REPLY_OK : DRV_REPLY_BAD_SESSION;
    return w_.put_i32(reply) && w_.flush();
}

bool Server::exe_session() {
    uint32_t id = 0, code = 0;
    uint16_t length = 0;
    if (!w_.get_u32(&id) || !w_.get_u32(&code) || !w_.get_u16(&length)) return false;
    std::string message(length, '\0');
    if (!w_.read(message.data(), length)) return false;
    int32_t reply = DRV_REPLY_OK;
    if (!known_session(id)) {
        reply = DRV_REPLY_BAD_SESSION;
    } else if (code == 2) {
        sessions_[id] = message.substr(0, message.find('\0'));
    } else {
        reply = DRV_REPLY_UNKNOWN_CODE;
    }
    return w_.put_u16(0) && w_.put_i32(reply) && w_.flush();
}

bool Server::exe_system() {
    uint32_t code = 0;
    uint16_t length = 0;
    if (!w_.get_u32(&code) || !w_.get_u16(&length)) return false;
    std::string message(length, '\0');
    if (length > 0 && !w_.read(message.data(), length)) return false;
    std::string answer;
    int32_t reply = DRV_REPLY_OK;
    switch (code) {
        case DRV_SYS_VODE:
            received_.push_back("vode " + message.substr(0, message.find('\0')));
            break;
        case DRV_SYS_CLIENT_VERSION:
        case DRV_SYS_CLIENT_NAME:
            break;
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
        default:
            reply = DRV_REPLY_UNKNOWN_CODE;
            break;
    }
    if (answer.size() > 0xffff) answer.resize(0xffff);
    return w_.put_u16(static_cast<uint16_t>(answer.size())) &&
           w_.put(answer.data(), answer.size()) && w_.put_i32(reply) && w_.flush();
}

// ---- dictionaries, maps, audit columns, roles ----

bool Server::dd_info_table() {
    uint32_t session = 0;
    DdTable table;
    if (!read_dd_info(w_, &session, &table)) return false;
    int32_t reply = DRV_REPLY_OK;
    const std::string problem = check_dd(table);
    if (!known_session(session)) {
        reply = DRV_REPLY_BAD_SESSION;
    } else if (!problem.empty()) {
        Log_mesg(kSource, __LINE__, "driver", 0, "Dictionary of %s refused: %s", table.name.c_str(),
                 problem.c_str());
        reply = DRV_REPLY_DD_CORRUPT;
    } else {
        const TableKey key{table.name, table.company};
        dictionaries_[key] = std::move(table);
    }
    return w_.put_i32(reply) && w_.flush();
}

bool Server::send_compnr() {
    std::string environment;
    uint32_t entries = 0;
    if (!w_.get_str(&environment, kEnvironmentMax) || !w_.get_u32(&entries)) return false;
    if (entries > kMapEntriesMax) return w_.refuse("company map too large");
    std::string names;
    for (uint32_t e = 0; e < entries; ++e) {
        std::string name;
        uint32_t nodes = 0;
        if (!w_.get_str(&name, kTableNameMax) || !w_.get_u32(&nodes)) return false;
        if (nodes > kMapEntriesMax) return w_.refuse("company map too large");
        for (uint32_t n = 0; n < nodes; ++n) {
            uint16_t physical = 0, count = 0;
            if (!w_.get_u16(&physical) || !w_.get_u16(&count) || !w_.skip(2u * count)) return false;
        }
        names += (e > 0 ? "," : "") + name;
    }
    received_.push_back("compnr " + environment + " entries=" + names);
    return w_.put_i32(DRV_REPLY_OK) && w_.flush();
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
    received_.push_back("auditcols " + std::to_string(time) + " " + keys);
    return w_.put_i32(DRV_REPLY_OK) && w_.flush();
}

bool Server::permission() {
    std::string roles;
    for (;;) {
        uint16_t length = 0;
        std::string role;
        if (!w_.get_u16(&length) || !w_.get_str(&role, kRoleKeyMax)) return false;
        if (length != role.size() + 1) return w_.refuse("role name length does not match");
        if (role.empty()) break;  // the end: a role name of length 0
        std::string entries;
        // Keys, each a chain of entries ended by an empty text; an empty text ends the role.
        for (;;) {
            std::string key;
            if (!w_.get_str(&key, kRoleKeyMax)) return false;
            if (key.empty()) break;
            while (!key.empty()) {
                uint16_t level = 0, condition_length = 0;
                std::string condition;
                if (!w_.get_u16(&level) || !w_.get_u16(&condition_length)) return false;
                if (condition_length > 0 && !w_.get_str(&condition, kConditionMax)) return false;
                if (condition.size() != condition_length)
                    return w_.refuse("condition length does not match");
                entries += " " + key + "=" + std::to_string(level);
                if (!w_.get_str(&key, kRoleKeyMax)) return false;
            }
        }
        roles += (roles.empty() ? "" : ";") + role + ":" + entries;
    }
    received_.push_back("roles " + roles);
    return w_.put_i32(DRV_REPLY_OK) && w_.flush();
}

// ---- row, table and database requests: no stored tables yet ----

bool Server::exe_tbl_cntr() {
    uint32_t session = 0, command = 0, argument = 0, sequence = 0;
    uint16_t company = 0;
    std::string name;
    if (!w_.get_u32(&session) || !w_.get_str(&name, kTableNameMax) || !w_.get_u16(&company) ||
        !w_.get_u32(&command) || !w_.get_u32(&argument) || !w_.get_u32(&sequence))
        return false;
    if (!known_session(session))
        return w_.put_u32(0) && w_.put_i32(DRV_REPLY_BAD_SESSION) && w_.flush();
    if (!has_dictionary(name, company, false)) {
        const std::string list = missing_list({{name, company}});
        return w_.put_u32(0) && w_.put_i32(DRV_REPLY_NO_DD) && w_.put(list.data(), list.size()) &&
               w_.flush();
    }
    return w_.put_u32(0) && w_.put_i32(DRV_REPLY_NOT_SERVED) && w_.flush();
}

bool Server::exe_db_cntr() {
    uint32_t session = 0, command = 0, notify[3];
    if (!w_.get_u32(&session) || !w_.get_u32(&command) || !w_.get_u32(&notify[0]) ||
        !w_.get_u32(&notify[1]) || !w_.get_u32(&notify[2]))
        return false;
    const unsigned code = command & 0xff;
    int32_t reply = DRV_REPLY_NOT_SERVED;
    if (!known_session(session)) {
        reply = DRV_REPLY_BAD_SESSION;
    } else if (code == DRV_DB_COMMIT || code == DRV_DB_ABORT) {
        reply = DRV_REPLY_OK;  // nothing was changed, so there is nothing to commit or undo
    }
    if (!w_.put_i32(reply)) return false;
    // Commits carry the notification: -1, no tables were changed.
    if ((code == DRV_DB_COMMIT || code == DRV_DB_AUDIT_COMMIT) && !w_.put_i32(-1)) return false;
    return w_.flush();
}

bool Server::exe_update() {
    uint32_t session = 0;
    uint16_t tables = 0;
    if (!w_.get_u32(&session) || !w_.get_u16(&tables)) return false;
    std::vector<TableKey> batch;
    std::string summary;
    for (unsigned t = 0; t < tables; ++t) {
        char name[8];
        uint16_t company = 0;
        uint32_t bytes = 0, rows = 0;
        if (!w_.read(name, sizeof name) || !w_.get_u16(&company) || !w_.get_u32(&bytes))
            return false;
        if (bytes > kBodyMax) return w_.refuse("row store too large");
        if (bytes > 0 && (!w_.get_u32(&rows) || !w_.skip(bytes))) return false;
        std::string table(name, sizeof name);
        table.erase(table.find_last_not_of(' ') + 1);
        batch.push_back({table, company});
        summary += " " + table + three_digits(company) + ":" + std::to_string(rows);
    }
    received_.push_back("update " + std::to_string(tables) + summary);
    if (!known_session(session)) return w_.put_i32(DRV_REPLY_BAD_SESSION) && w_.flush();
    // An empty batch after missing dictionaries means: apply the batch received before.
    if (tables == 0) batch = pending_update_;
    const std::string list = missing_list(batch);
    if (list.compare(0, 4, std::string(4, '\0')) != 0) {
        pending_update_ = batch;
        return w_.put_i32(DRV_REPLY_NO_DD) && w_.put(list.data(), list.size()) && w_.flush();
    }
    pending_update_.clear();
    return w_.put_i32(batch.empty() ? DRV_REPLY_OK : DRV_REPLY_NOT_SERVED) && w_.flush();
}

bool Server::exe_row_cntr() {
    uint32_t session = 0, argument = 0;
    uint16_t company = 0, key_length = 0;
    std::string name;
    if (!w_.get_u32(&session) || !w_.get_str(&name, kTableNameMax) || !w_.get_u16(&company) ||
        !w_.get_u32(&argument) || !w_.get_u16(&key_length) || !w_.skip(key_length))
        return false;
    if (!w_.put_u16(0)) return false;  // no row
    if (!known_session(session)) return w_.put_i32(DRV_REPLY_BAD_SESSION) && w_.flush();
    if (!has_dictionary(name, company, true)) {
        const std::string list = missing_list({{name, company}});
        return w_.put_i32(DRV_REPLY_NO_DD) && w_.put(list.data(), list.size()) && w_.flush();
    }
    return w_.put_i32(DRV_REPLY_NOT_SERVED) && w_.flush();
}

bool Server::alter_table() {
    uint32_t company = 0, argument = 0, session = 0, length = 0;
    std::string name;
    if (!w_.get_str(&name, kTableNameMax) || !w_.get_u32(&company) || !w_.get_u32(&argument) ||
        !w_.get_u32(&session) || !w_.get_u32(&length))
        return false;
    if (length > kBodyMax) return w_.refuse("default row too large");
    if (!w_.skip(length)) return false;
    int32_t reply = DRV_REPLY_NOT_SERVED;
    std::string missing(20, '\0');
    uint32_t missing_count = 0;
    if (!known_session(session)) {
        reply = DRV_REPLY_BAD_SESSION;
    } else if (!has_dictionary(name, static_cast<uint16_t>(company), true)) {
        reply = DRV_REPLY_NO_DD;
        missing_count = 1;
        missing.replace(0, 8, name8(name));
        missing[8] = static_cast<char>((company >> 8) & 0xff);
        missing[9] = static_cast<char>(company & 0xff);
    }
    return w_.put_i32(reply) && w_.put_u32(missing_count) && w_.put(missing.data(), 20) &&
           w_.put_i32(-1) && w_.flush();
}

// ---- messages of the query engines ----

bool Server::sql_message() {
    uint32_t length = 0;
    if (!w_.get_u32(&length)) return false;
    if (length > kBodyMax) return w_.refuse("SQL message too large");
    std::string packets(length, '\0');
    if (length > 0 && !w_.read(packets.data(), length)) return false;
    std::string problem;
    const std::string reply = answer_sql_packets(packets, &problem);
    if (!problem.empty())
        Log_mesg(kSource, __LINE__, "driver", 0, "SQL message not understood: %s", problem.c_str());
    return w_.put_u32(static_cast<uint32_t>(reply.size())) && w_.put(reply.data(), reply.size()) &&
           w_.flush();
}

bool Server::sql_view() {
    uint32_t view = 0, session = 0;
    DbvMessage message;
    if (!w_.get_u32(&view) || !w_.get_u32(&session) || !read_dbv_message(w_, &message))
        return false;
    if (!w_.put_u32(view)) return false;
    const bool listed = std::count(message.breaks.begin(), message.breaks.end(), view) != 0 ||
                        std::count(message.closes.begin(), message.closes.end(), view) != 0;
    if (!message.view_part && view != 0 && listed) return w_.flush();  // a broken or closed view
    if (!message.view_part) return w_.put_u8(223) && w_.flush();       // DBV_RCV_SUCCESS
    // DBV_RCV_ERROR: the error number and its text.
    return w_.put_u8(229) && w_.put_u32(DRV_REPLY_NOT_SERVED) &&
           w_.put_str(DRV_DBV_NOT_SERVED_TEXT) && w_.flush();
}

}  // namespace driver
