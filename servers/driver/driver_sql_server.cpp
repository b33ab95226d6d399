// The SQL_MESSAGE request (type 10): a 32-bit length and that many bytes of packets; the reply is
// a 32-bit length and the packets that answer them (driver_sql_agent.h), maybe none. The
// statements live as long as the connection and run on the database connections of the sessions
// they are attached to. The request log's line of a message whose statements compiled LIKE
// patterns says how many ("patterns=<n>"), as that of a message whose executions took a SELECT
// an earlier statement had prepared ("kept=<n>"); that of a message that ran a DELETE or UPDATE
// shows its SQL ("modify: <sql>").
#include <cctype>
#include <exception>

#include "platform/al_log.h"
#include "servers/driver/driver_requests.h"
#include "servers/driver/driver_sql_like.h"

namespace driver {

namespace {
const char *const kSource = "driver_sql_server";
constexpr uint32_t kMessageMax = 1u << 28;
// The longest reply the client reads (INT32_MAX).
constexpr size_t kReplyMax = 0x7fffffff;
}  // namespace

// What the statements need of the server: its sessions, the dictionaries this connection
// received, the physical companies of the company map and the data languages.
class SqlServerHost : public SqlHost {
  public:
    explicit SqlServerHost(Server &server) : s_(server) {}

    Connection *session_connection(uint32_t session) override {
        const auto found = s_.sessions_.find(session);
        return found != s_.sessions_.end() && found->second.db.is_open() ? &found->second.db
                                                                         : nullptr;
    }

    uint64_t sessions_ended() override { return s_.sessions_ended_; }

    Connection *connection_for_statement(uint32_t session) override {
        const auto found = s_.sessions_.find(session);
        if (found == s_.sessions_.end() || !found->second.db.is_open()) return nullptr;
        s_.renew_connection(found->second);
        return &found->second.db;
    }

    const DdTable *dictionary(const std::string &table, uint16_t company) override {
        return s_.find_dictionary(table, company);
    }

    std::string sqlite_table(const std::string &table, uint16_t company,
                             std::string *name) override {
        return s_.sqlite_table(table, company, name);
    }

    const std::vector<std::string> &data_languages() override { return s_.languages_; }

    Connection *write_connection(uint32_t session, int32_t *reply) override {
        *reply = 0;
        const auto found = s_.sessions_.find(session);
        if (found == s_.sessions_.end() || !found->second.db.is_open()) return nullptr;
        *reply = s_.begin_write(found->second, true);
        return *reply == DRV_REPLY_OK ? &found->second.db : nullptr;
    }

    void end_write(uint32_t session) override { s_.end_write(session); }

    bool transaction_lost(uint32_t session) override {
        const auto found = s_.sessions_.find(session);
        return found != s_.sessions_.end() && Server::transaction_lost(found->second);
    }

    void note_change(uint32_t session, const std::string &table, uint16_t company,
                     uint32_t rows) override {
        const auto found = s_.sessions_.find(session);
        if (found != s_.sessions_.end() && rows > 0)
            s_.note_change(found->second, table, company, rows);
    }

  private:
    Server &s_;
};

bool Server::sql_message() {
    uint32_t length = 0;
    if (!w_.get_u32(&length)) return false;
    if (length > kMessageMax) return w_.refuse("SQL message too large");
    owe(length);
    // Read as the bytes arrive: the announced length allocates nothing in advance.
    std::string packets;
    if (!w_.get_bytes(length, &packets)) return false;
    read_whole_ = true;
    SqlServerHost host(*this);
    std::string problem;
    const uint64_t patterns = like_compilations();
    const uint64_t kept = sql_.kept_taken();
    std::string reply;
    // The agent guards every packet: a failure is its statement's DiagRec, after the answers of
    // the packets before it. Only what throws before the first packet is handled (sweeping
    // statements whose session has gone) leaves the reply empty; the driver goes on.
    try {
        reply = sql_.answer(host, packets, &problem);
    } catch (const std::exception &e) {
        problem = std::string("the message failed: ") + e.what();
        reply.clear();
    }
    // The request log tells how many LIKE patterns the message's statements compiled.
    if (like_compilations() != patterns)
        detail_ = "patterns=" + std::to_string(like_compilations() - patterns);
    // And how many executions took a SELECT an earlier statement had prepared.
    if (sql_.kept_taken() != kept)
        detail_ +=
            (detail_.empty() ? "kept=" : " kept=") + std::to_string(sql_.kept_taken() - kept);
    // The log shows what a DELETE or UPDATE ran, expressions and all.
    const std::string modified = sql_.take_modifications();
    if (!modified.empty()) detail_ += (detail_.empty() ? "" : " ") + modified;
    if (!problem.empty()) {
        detail_ = problem;
        Log_mesg(kSource, __LINE__, "driver", 0, "SQL message not understood: %s", problem.c_str());
    }
    // A reply longer than the client takes (the blocks of many fetches in one message) is not
    // sent with a length it cannot read in step: the connection is closed.
    if (reply.size() > kReplyMax) return w_.refuse("SQL reply too large");
    return w_.put_u32(static_cast<uint32_t>(reply.size())) && w_.put(reply.data(), reply.size());
}

}  // namespace driver
