// The login daemon of the tests. A connection starts with a NUL-terminated magic text:
//
// "RudARerer": a login request (big-endian 16-bit values): version 1, the length of the rest,
// the crypt method, the enciphered user and password, the action, the command and the release,
// texts with their NULs. The daemon deciphers user and password (method 1 with the library's
// unscrambler, method 2 by taking one off every byte) and answers version 1, the length of the
// rest, a code and a text: 0 and "" when it runs the command on the connection, else
//   2 a malformed request, 3 a wrong user or password, 4 an unknown action, 5 a command that is
//   not allowed.
//
// "DerERIZU": the security exchange. The client sends a package name and a block (16-bit length,
// token) until its context is complete, then the command. The daemon accepts the tokens with the
// package of that name (lib/security_packages of its installation) and answers typed blocks
// (16-bit type, 16-bit length, bytes): 2 with its token while it needs another, 1 with a package
// name to use instead, 0 with a text for a failure; and after the command type 0 with an empty
// text when it runs it.
//
// Usage: zdb_logind -root ROOT [-user USER -password PASSWORD] [-record FILE] [-silent]
//                   [-code N -text TEXT] [-version V] [-package NAME] [-deny TEXT]
//                   [-final TEXT] [-reply-type N]
//   -root ROOT         runs only programs below ROOT/bin
//   -record FILE       appends what each connection sent, one line per item
//   -silent            accepts connections and never answers
//   -code N -text T    answers every login request with code N and text T
//   -version V         answers every login request with version V, length 6 and 6 bytes
//   -package NAME      answers a token of another package once with type 1 and NAME
//   -deny TEXT         answers the first token with type 0 and TEXT
//   -final TEXT        answers the command with type 0 and TEXT
//   -reply-type N      answers the first token with a block of type N
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/al_log.h"
#include "platform/al_scramble.h"
#include "platform/al_secpkg.h"
#include "servers/login_peers/peer_common.h"

namespace {

constexpr size_t kTextMax = 1024;

struct Options {
    std::string root, user, password;
    const char *record = nullptr;
    bool silent = false;
    int code = -1;
    std::string text;
    int version = -1;
    const char *package = nullptr;
    const char *deny = nullptr;
    const char *final_text = nullptr;
    int reply_type = -1;
};

// ---- The login request ----

// Reads the items of a request body in turn.
class Body {
  public:
    explicit Body(const std::vector<unsigned char> &bytes) : bytes_(bytes) {}
    bool get16(int *value) {
        if (at_ + 2 > bytes_.size()) return false;
        *value = (bytes_[at_] << 8) | bytes_[at_ + 1];
        at_ += 2;
        return true;
    }
    bool text(std::string *out) {
        for (size_t i = at_; i < bytes_.size(); ++i) {
            if (bytes_[i] == 0) {
                out->assign(reinterpret_cast<const char *>(bytes_.data()) + at_, i - at_);
                at_ = i + 1;
                return true;
            }
        }
        return false;
    }
    bool at_end() const { return at_ == bytes_.size(); }

  private:
    const std::vector<unsigned char> &bytes_;
    size_t at_ = 0;
};

// Answers a login request: version, length, code, text.
bool respond(int fd, int version, int code, const std::string &text) {
    std::string r;
    loginpeer::put16(&r, static_cast<unsigned>(version));
    loginpeer::put16(&r, static_cast<unsigned>(2 + text.size() + 1));
    loginpeer::put16(&r, static_cast<unsigned>(code));
    r.append(text.c_str(), text.size() + 1);
    return loginpeer::write_all(fd, r);
}

int refuse_login(int fd, int code, const std::string &text) {
    respond(fd, 1, code, text);
    loginpeer::drain(fd);
    return 1;
}

bool decipher(int method, const std::string &text, std::string *out) {
    if (method == 1) {
        char plain[33];
        if (vorn_decrypt(text.c_str(), plain) != 0) return false;
        *out = plain;
        return true;
    }
    if (method == 2) {
        out->clear();
        for (char c : text) out->push_back(static_cast<char>(static_cast<unsigned char>(c) - 1));
        return true;
    }
    return false;
}

int login(const Options &o, int fd) {
    unsigned char head[4];
    if (!loginpeer::read_exact(fd, head, sizeof head)) return 1;
    const int version = (head[0] << 8) | head[1];
    const size_t length = static_cast<size_t>((head[2] << 8) | head[3]);
    std::vector<unsigned char> bytes(length);
    if (!loginpeer::read_exact(fd, bytes.data(), length)) return 1;
    Body body(bytes);
    int crypt = 0, action = 0;
    std::string user, password, command, release;
    const bool parsed = body.get16(&crypt) && body.text(&user) && body.text(&password) &&
                        body.get16(&action) && body.text(&command) && body.text(&release) &&
                        body.at_end();
    loginpeer::record(o.record, "request version=" + std::to_string(version) + " length=" +
                                    std::to_string(length) + " crypt=" + std::to_string(crypt) +
                                    " user_length=" + std::to_string(user.size()) +
                                    " password_length=" + std::to_string(password.size()) +
                                    " action=" + std::to_string(action));
    if (!parsed || version != 1) return refuse_login(fd, 2, "Malformed request");
    std::string plain_user, plain_password;
    if (!decipher(crypt, user, &plain_user) || !decipher(crypt, password, &plain_password))
        return refuse_login(fd, 2, "Unknown crypt method " + std::to_string(crypt));
    loginpeer::record(o.record, "login user=" + plain_user + " password=" + plain_password +
                                    " command=" + command + " release=" + release);
    if (o.version >= 0) {
        std::string r;
        loginpeer::put16(&r, static_cast<unsigned>(o.version));
        loginpeer::put16(&r, 6);
        r.append(
            "\0\x0c"
            "abc\0",
            6);
        loginpeer::write_all(fd, r);
        loginpeer::drain(fd);
        return 1;
    }
    if (o.code >= 0) return refuse_login(fd, o.code, o.text);
    if (plain_user != o.user || plain_password != o.password)
        return refuse_login(fd, 3, "Login incorrect");
    if (action != 1) return refuse_login(fd, 4, "Unknown action " + std::to_string(action));
    const std::string why = loginpeer::command_refusal(o.root, command);
    if (!why.empty()) return refuse_login(fd, 5, why);
    if (!respond(fd, 1, 0, "")) return 1;
    loginpeer::run_command(fd, command);
    return 1;
}

// ---- The security exchange ----

bool send_block(int fd, int type, const void *data, size_t length) {
    std::string b;
    loginpeer::put16(&b, static_cast<unsigned>(type));
    loginpeer::put16(&b, static_cast<unsigned>(length));
    b.append(static_cast<const char *>(data), length);
    return loginpeer::write_all(fd, b);
}

int fail_exchange(int fd, const std::string &text) {
    send_block(fd, 0, text.data(), text.size());
    loginpeer::drain(fd);
    return 1;
}

std::string status_text(secpkg_status status) {
    char text[64];
    std::snprintf(text, sizeof text, "server: status 0x%08X", status);
    return text;
}

std::string hex(const unsigned char *bytes, size_t n) {
    std::string out;
    char pair[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

int exchange(const Options &o, int fd) {
    secpkg_handle credentials{}, context{};
    std::string package;  // of the credentials and context
    bool offered = false;
    bool first = true;
    auto release = [&] {
        if (context.object != nullptr) secpkg_delete_context(&context);
        if (credentials.object != nullptr) secpkg_free_credentials(&credentials);
    };
    for (;;) {
        std::string name;
        unsigned char head[2];
        if (!loginpeer::read_text(fd, &name, SECPKG_NAME_MAX) ||
            !loginpeer::read_exact(fd, head, 2)) {
            release();
            return 1;
        }
        std::vector<unsigned char> token(static_cast<size_t>((head[0] << 8) | head[1]));
        if (!loginpeer::read_exact(fd, token.data(), token.size())) {
            release();
            return 1;
        }
        loginpeer::record(o.record, "token package=" + name +
                                        " length=" + std::to_string(token.size()) +
                                        " bytes=" + hex(token.data(), token.size()));
        if (first && o.deny != nullptr) return fail_exchange(fd, o.deny);
        if (first && o.reply_type >= 0) {
            send_block(fd, o.reply_type, "", 0);
            loginpeer::drain(fd);
            return 1;
        }
        first = false;
        if (o.package != nullptr && name != o.package) {
            if (offered) {
                release();
                return fail_exchange(fd, "Package '" + name + "' is not accepted here");
            }
            offered = true;
            send_block(fd, 1, o.package, std::strlen(o.package));
            continue;
        }
        if (name != package) {
            release();
            package = name;
            const secpkg_status s =
                secpkg_acquire_credentials(name.c_str(), SECPKG_CRED_INBOUND, &credentials);
            if (SECPKG_FAILED(s)) return fail_exchange(fd, status_text(s));
        }
        std::vector<unsigned char> out(65535);
        uint32_t out_length = static_cast<uint32_t>(out.size());
        const secpkg_status s =
            secpkg_accept_context(&credentials, context.object != nullptr ? &context : nullptr,
                                  token.data(), static_cast<uint32_t>(token.size()), 0,
                                  SECPKG_NATIVE_DREP, &context, out.data(), &out_length, nullptr);
        if (SECPKG_FAILED(s)) {
            release();
            return fail_exchange(fd, status_text(s));
        }
        if (out_length > 0 && !send_block(fd, 2, out.data(), out_length)) {
            release();
            return 1;
        }
        if (s != SECPKG_I_CONTINUE_NEEDED && s != SECPKG_I_COMPLETE_AND_CONTINUE) break;
    }
    release();
    std::string command;
    if (!loginpeer::read_text(fd, &command, kTextMax)) return 1;
    loginpeer::record(o.record, "command " + command);
    if (o.final_text != nullptr) return fail_exchange(fd, o.final_text);
    const std::string why = loginpeer::command_refusal(o.root, command);
    if (!why.empty()) return fail_exchange(fd, why);
    if (!send_block(fd, 0, "", 0)) return 1;
    loginpeer::run_command(fd, command);
    return 1;
}

int handle(const Options &o, int fd) {
    if (o.silent) {
        loginpeer::drain(fd);
        return 0;
    }
    std::string magic;
    if (!loginpeer::read_text(fd, &magic, 16)) return 1;
    loginpeer::record(o.record, "magic " + magic);
    if (magic == "RudARerer") return login(o, fd);
    if (magic == "DerERIZU") return exchange(o, fd);
    return 1;
}

bool number(const char *text, int *out) {
    char *end = nullptr;
    const long v = std::strtol(text, &end, 0);
    if (end == text || *end != '\0' || v < 0 || v > 65535) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = value != nullptr;
        if (a == "-silent") {
            o.silent = true;
            continue;
        }
        if (!ok) {
        } else if (a == "-root") {
            o.root = value;
        } else if (a == "-user") {
            o.user = value;
        } else if (a == "-password") {
            o.password = value;
        } else if (a == "-record") {
            o.record = value;
        } else if (a == "-code") {
            ok = number(value, &o.code);
        } else if (a == "-text") {
            o.text = value;
        } else if (a == "-version") {
            ok = number(value, &o.version);
        } else if (a == "-package") {
            o.package = value;
        } else if (a == "-deny") {
            o.deny = value;
        } else if (a == "-final") {
            o.final_text = value;
        } else if (a == "-reply-type") {
            ok = number(value, &o.reply_type);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "zdb_logind: bad argument '%s' (see the program's comment)\n",
                         a.c_str());
            return 2;
        }
        ++i;
    }
    if (o.root.empty()) {
        std::fprintf(stderr, "zdb_logind: -root is needed\n");
        return 2;
    }
    log_set_progname("zdb_logind", LOG_TO_FILE, 0, 1);
    int port = 0;
    const int fd = loginpeer::listen_loopback(&port);
    if (fd < 0) {
        std::perror("zdb_logind: listen");
        return 1;
    }
    return loginpeer::serve(fd, port, [&](int connection) { return handle(o, connection); });
}
