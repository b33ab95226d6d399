// The classic view message (request type 17): b4 view id, b4 session id and the body
// (driver_dbv_body.h); the reply is b4 view id and the view's answer (driver_dbv_views.h).
//
// The body has no length of its own: it ends with its end mark. The driver reads what has
// arrived and waits for more only while the body, read so far, needs more, and only until the
// body wait of its settings has passed since the request began: a body that does not end in time
// (cut, or garbled into announcing more than was sent) is answered 229 and the driver goes on
// serving. A body that cannot be read (malformed) is answered 229 after the rest of what the
// client sent for it has been dropped (everything that arrives until the input falls quiet,
// bounded in bytes and by the body wait); when the rest does not end within those bounds the
// connection is closed rather than read out of step. A body cut by the end of the input is answered
// 229 as well.
#include <algorithm>
#include <cctype>
#include <chrono>

#include "platform/al_log.h"
#include "servers/driver/driver_requests.h"

namespace driver {

namespace {
const char *const kSource = "driver_dbv_server";
// Dropping the rest of a refused body: the input must stay quiet this long (shorter when the
// bytes dropped so far end with an end mark, as a whole body does) ...
constexpr int kQuietMs = 200;
constexpr int kQuietAfterEndMs = 20;
// ... and at most this much is dropped.
constexpr size_t kResyncBytesMax = size_t{1} << 30;
// A body that arrives in pieces is read again when its input pauses this long.
constexpr int kPauseMs = 50;
// The steps a view message carried, for the request log: " statement=<kind>" when it brought a
// statement, " compnr=<n>", " hvars=<n>" with the host variables sent, " allowed=<c>,<c>.."
// with the companies of a pass, " action=<code>" and " closes=<n>" with the view ids to drop.
// The answer adds " prepared=<n>" when it prepared SQLite statements for the view.
std::string steps_of(const dbv::Message &m) {
    std::string steps;
    if (m.statement) steps += " statement=" + std::to_string(m.statement->kind);
    if (m.has_compnr) steps += " compnr=" + std::to_string(m.compnr);
    if (!m.hvars.empty()) steps += " hvars=" + std::to_string(m.hvars.size());
    for (size_t i = 0; m.has_allowed && i < m.allowed.size(); ++i)
        steps += (i == 0 ? " allowed=" : ",") + std::to_string(m.allowed[i]);
    if (m.action != 0) steps += " action=" + std::to_string(m.action);
    if (!m.closes.empty()) steps += " closes=" + std::to_string(m.closes.size());
    // " input=<n>" with the rows of input values sent.
    if (m.has_input) steps += " input=" + std::to_string(m.input.rows);
    return steps;
}

}  // namespace

// What the classic views need of the server: its sessions, dictionaries and tables.
class DbvServerHost : public dbv::ViewHost {
  public:
    explicit DbvServerHost(Server &server) : s_(server) {}

    sqlite3 *connection(uint32_t session) override {
        const auto found = s_.sessions_.find(session);
        if (found == s_.sessions_.end() || !found->second.db.is_open()) return nullptr;
        if (!found->second.db.in_transaction()) s_.renew_connection(found->second);
        return found->second.db.handle();
    }

    const DdTable *dictionary(const std::string &table, uint16_t company) override {
        return s_.find_dictionary(table, company);
    }

    std::string sqlite_table(const std::string &table, uint16_t company,
                             std::string *name) override {
        return s_.sqlite_table(table, company, name);
    }

    int32_t begin_write(uint32_t session) override {
        const auto found = s_.sessions_.find(session);
        if (found == s_.sessions_.end()) return DRV_REPLY_BAD_SESSION;
        return s_.begin_write(found->second, true);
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

bool Server::sql_view() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.body_wait);
    w_.set_deadline(deadline);
    struct Clear {
        Wire &w;
        ~Clear() { w.clear_deadline(); }
    } clear{w_};
    uint32_t view = 0, session = 0;
    if (!w_.get_u32(&view) || !w_.get_u32(&session)) {
        if (w_.timed_out()) w_.refuse("the view message did not arrive in time");
        return false;
    }
    view_ = view;
    std::string body;  // the bytes taken from the input so far
    dbv::Message m;
    dbv::Result r;
    // Reading the body costs its length, so a body that arrives in many small pieces is not read
    // again at each: only once it has doubled since its last reading, when the bytes that arrived
    // end with an end mark (as a whole body does), or when the input pauses. Its readings then
    // cost a few times its length, and a refusal waits for the next of them.
    size_t read_at = 0;  // the body's length at its last reading
    bool read_now = true;
    for (;;) {
        size_t n = 0;
        const unsigned char *ready = w_.buffered(&n);
        const size_t arrived = body.size() + n;
        const int last = n > 0          ? ready[n - 1]
                         : body.empty() ? -1
                                        : static_cast<uint8_t>(body.back());
        if (last == dbv::kEndMsg || arrived >= 2 * read_at) read_now = true;
        if (!read_now) {
            // Everything that has arrived belongs to this body: wait a little for more.
            w_.consume(n);
            body.append(reinterpret_cast<const char *>(ready), n);
            w_.set_deadline(std::min(
                deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(kPauseMs)));
            std::string more;
            const bool got = w_.get_bytes(1, &more);
            const bool late =
                !got && w_.timed_out() && std::chrono::steady_clock::now() >= deadline;
            w_.set_deadline(deadline);
            if (late) {
                r = dbv::Result{dbv::Status::malformed, 0, 0,
                                "the message did not end within " +
                                    std::to_string(settings_.body_wait) + " ms"};
                break;
            }
            body += more;
            read_now = !got;  // the input paused (or ended): read what there is
            continue;
        }
        read_now = false;
        read_at = arrived;
        std::string look = body;
        look.append(reinterpret_cast<const char *>(ready), n);
        m = dbv::Message{};
        r = dbv::read_body(reinterpret_cast<const unsigned char *>(look.data()), look.size(), &m);
        if (r.status == dbv::Status::ok && r.length >= body.size()) {
            w_.consume(r.length - body.size());
            break;
        }
        if (r.status != dbv::Status::need) {
            if (r.status == dbv::Status::ok)
                r = dbv::Result{dbv::Status::malformed, 0, 0, "out of step"};
            w_.clear_deadline();
            // The rest may take the body wait to arrive, and then must fall quiet.
            const auto until = std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(settings_.body_wait + kQuietMs);
            if (!w_.resync(kQuietMs, kQuietAfterEndMs, dbv::kEndMsg, kResyncBytesMax, until)) {
                Log_mesg(kSource, __LINE__, "driver", 0,
                         "Classic view message not understood (%s) and its rest did not end",
                         r.why.c_str());
                return w_.refuse("the rest of a refused view message did not end");
            }
            break;
        }
        // Everything that has arrived belongs to this body; wait for the rest it needs.
        w_.consume(n);
        body.swap(look);
        std::string more;
        if (!w_.get_bytes(r.need - body.size(), &more)) {
            r = dbv::Result{dbv::Status::malformed, 0, 0,
                            w_.timed_out() ? "the message did not end within " +
                                                 std::to_string(settings_.body_wait) + " ms"
                                           : "the message ends before its end mark"};
            break;
        }
        body += more;
    }
    read_whole_ = true;
    std::string reply;
    if (r.status != dbv::Status::ok) {
        detail_ = "malformed: " + r.why;
        Log_mesg(kSource, __LINE__, "driver", 0, "Classic view message not understood: %s",
                 r.why.c_str());
        reply = dbv::Views::error(dbv::kErrMalformed, "malformed view message: " + r.why);
    } else {
        DbvServerHost host(*this);
        const std::string steps = steps_of(m);  // the answer takes the statement
        const uint64_t prepares = dbv_.prepares();
        try {
            dbv_.answer(host, &view, session, m, &reply);
        } catch (const std::exception &e) {
            reply =
                dbv::Views::error(dbv::kErrMalformed + 1, std::string("no memory: ") + e.what());
        }
        if (!reply.empty()) detail_ = "reply=" + std::to_string(static_cast<uint8_t>(reply[0]));
        detail_ += steps;
        if (dbv_.prepares() != prepares)
            detail_ += " prepared=" + std::to_string(dbv_.prepares() - prepares);
    }
    return w_.put_u32(view) && w_.put(reply.data(), reply.size());
}

}  // namespace driver
