// Remote execution and the login daemon: the two logins that hand the client a socket on which
// the remote host runs the boot program, and the wire primitives of the daemon's protocol.
#include "dbclient/ipc_login.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbclient/ipc_conn.h"
#include "dbclient/ipc_socket.h"
#include "dbclient/ipc_text.h"
#include "platform/al_bytes.h"
#include "platform/al_env.h"
#include "platform/al_hexcrypt.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_resource.h"
#include "platform/al_shlib.h"
#include "zdb_scramble.h"

namespace {

const char *const kSource = "ipc_login";
constexpr int kMaxTimeout = 86400;
constexpr int kMaxShort = 65535;
constexpr int kRexecTextMax = 255;

// The key of crypt method 3, put together from its pieces when it is used.
const char *const kKeyPieces[4] = {"5A3C91E07B64D2F8", "0E7D4B19C6A25F83", "B28F6D0A93E1C574",
                                   "47C1E9B3580AD62F"};

// "no timeout", or the time-out in seconds, for the failure messages.
std::string timeout_text(const login_conn *c) {
    if (c->timeout_s <= 0) return "no timeout";
    return "timeout " + std::to_string(c->timeout_s) + " seconds";
}

// Waits until `fd` is ready for `events` or the deadline (0: none) has passed. True when ready
// (or in error: the following call reports it); false with errno ETIMEDOUT or the poll error.
bool wait_ready(int fd, short events, int64_t deadline_ms) {
    if (deadline_ms == 0) return true;
    for (;;) {
        const int64_t left = deadline_ms - ipc_clock_ms();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        struct pollfd p = {fd, events, 0};
        const int rc = poll(&p, 1, left > 600000 ? 600000 : static_cast<int>(left));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
}

// Sends all bytes; false with errno.
bool send_all(int fd, const void *bytes, size_t length, int64_t deadline_ms) {
    const auto *p = static_cast<const char *>(bytes);
    while (length > 0) {
        if (!wait_ready(fd, POLLOUT, deadline_ms)) return false;
        const ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Receives up to `size` bytes once, waiting until the deadline. The count (0: peer gone), or -1
// with errno.
ssize_t receive(int fd, void *buffer, size_t size, int flags, int64_t deadline_ms) {
    for (;;) {
        if (!wait_ready(fd, POLLIN, deadline_ms)) return -1;
        const ssize_t n = recv(fd, buffer, size, flags);
        if (n >= 0 || errno != EINTR) return n;
    }
}

void log_receive_failure(const login_conn *c, int error) {
    Log_mesg(kSource, __LINE__, "RecvBytes", 0, "Failed to recieve data, %s (error=%d)",
             timeout_text(c).c_str(), error);
}

unsigned char *read_position(login_conn *c) {
    if (c->buffered <= 0 || c->read_pos == nullptr) {
        c->buffered = 0;
        c->read_pos = c->buffer;
    }
    return c->read_pos;
}

void consume(login_conn *c, int n) {
    c->read_pos += n;
    c->buffered -= n;
}

// Receives the bytes of a text as far as its NUL (or `limit` bytes), never past the NUL: looks at
// what has arrived first. 0, or -1 after logging.
int receive_text_part(login_conn *c, int limit) {
    if (c->buffered > 0) return 0;
    read_position(c);
    const int room = limit < LOGIN_BUFFER_SIZE ? limit : LOGIN_BUFFER_SIZE;
    const ssize_t n =
        receive(c->socket, c->buffer, static_cast<size_t>(room), MSG_PEEK, c->deadline_ms);
    if (n <= 0) {
        log_receive_failure(c, n == 0 ? 0 : errno);
        c->buffered = 0;
        return -1;
    }
    const void *nul = std::memchr(c->buffer, '\0', static_cast<size_t>(n));
    const int wanted =
        nul != nullptr ? static_cast<int>(static_cast<const unsigned char *>(nul) - c->buffer + 1)
                       : static_cast<int>(n);
    return RecvBytes(c, wanted);
}

void set_text(char *text, const char *value) {
    std::snprintf(text, LOGIN_TEXT_SIZE, "%s", value);
}

void put_short(std::string *out, int value) {
    out->push_back(static_cast<char>((value >> 8) & 0xFF));
    out->push_back(static_cast<char>(value & 0xFF));
}

}  // namespace

extern "C" {

int ipc_login_timeout(void) {
    char text[32] = "";
    if (al_get_resource(text, sizeof text, "ipc_login_timeout") != 1) {
        const char *env = al_getenv("IPC_LOGIN_TIMEOUT", 0);
        if (env == nullptr || !ipc_text::copy_text(text, sizeof text, env)) return 0;
    }
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v <= 0) return 0;
    return v > kMaxTimeout ? kMaxTimeout : static_cast<int>(v);
}

void login_conn_init(login_conn *c, int socket, int timeout_s) {
    std::memset(c, 0, sizeof *c);
    c->socket = socket;
    c->read_pos = c->buffer;
    // Without a time-out of its own a login waits as long as any wait for a peer: the
    // connection-level bound.
    c->timeout_s = timeout_s > 0 ? timeout_s : ipc_reply_wait_seconds();
    c->deadline_ms = ipc_clock_ms() + int64_t{c->timeout_s} * 1000;
}

int login_send(login_conn *c, const void *bytes, int length) {
    if (length < 0 || (length > 0 && bytes == nullptr)) return -1;
    if (!send_all(c->socket, bytes, static_cast<size_t>(length), c->deadline_ms)) {
        Log_mesg(kSource, __LINE__, "RudaRerer", 0, "send() failed, %s (%d)",
                 timeout_text(c).c_str(), errno);
        return -1;
    }
    return 0;
}

int RecvBytes(login_conn *c, int wanted) {
    unsigned char *start = read_position(c);
    int n = LOGIN_BUFFER_SIZE - c->buffered;
    if (wanted < n) n = wanted;
    if (n <= 0) return 0;
    // The received bytes go right after the unconsumed ones; move those to the front when the
    // room behind them is short.
    const int behind = static_cast<int>(c->buffer + LOGIN_BUFFER_SIZE - (start + c->buffered));
    if (behind < n) {
        std::memmove(c->buffer, start, static_cast<size_t>(c->buffered));
        c->read_pos = start = c->buffer;
    }
    const ssize_t got =
        receive(c->socket, start + c->buffered, static_cast<size_t>(n), 0, c->deadline_ms);
    if (got <= 0) {
        log_receive_failure(c, got == 0 ? 0 : errno);
        c->buffered = 0;
        c->read_pos = c->buffer;
        return -1;
    }
    c->buffered += static_cast<int32_t>(got);
    return 0;
}

int login_put_short(login_conn *c, int value) {
    const unsigned char bytes[2] = {static_cast<unsigned char>((value >> 8) & 0xFF),
                                    static_cast<unsigned char>(value & 0xFF)};
    return login_send(c, bytes, 2);
}

int login_get_short(login_conn *c, int *value) {
    read_position(c);
    while (c->buffered < 2)
        if (RecvBytes(c, 2 - c->buffered) != 0) return -1;
    const unsigned char *p = c->read_pos;
    const int v = al_get_be16_signed(p);
    consume(c, 2);
    if (value != nullptr) *value = v;
    return 0;
}

int login_put_string(login_conn *c, const char *text) {
    if (text == nullptr) text = "";
    return login_send(c, text, static_cast<int>(std::strlen(text)) + 1);
}

int login_get_string(login_conn *c, char *buffer, int capacity) {
    if (buffer == nullptr || capacity < 1) return -1;
    for (int i = 0;;) {
        if (c->buffered <= 0 && receive_text_part(c, capacity - i) != 0) {
            buffer[0] = '\0';
            return -1;
        }
        const char ch = static_cast<char>(*c->read_pos);
        consume(c, 1);
        buffer[i++] = ch;
        if (ch == '\0') return 0;
        if (i >= capacity) {
            buffer[0] = '\0';
            return -1;
        }
    }
}

int login_get_bytes(login_conn *c, int count, void *buffer) {
    if (count < 0 || (count > 0 && buffer == nullptr)) return -1;
    auto *out = static_cast<unsigned char *>(buffer);
    read_position(c);
    while (count > 0) {
        if (c->buffered <= 0 && RecvBytes(c, count) != 0) return -1;
        const int n = c->buffered < count ? c->buffered : count;
        if (out != nullptr) {
            std::memcpy(out, c->read_pos, static_cast<size_t>(n));
            out += n;
        }
        consume(c, n);
        count -= n;
    }
    return 0;
}

int login_skip(login_conn *c, int count) {
    if (count < 0) return -1;
    read_position(c);
    while (count > 0) {
        if (c->buffered <= 0 && RecvBytes(c, count) != 0) return -1;
        const int n = c->buffered < count ? c->buffered : count;
        consume(c, n);
        count -= n;
    }
    return 0;
}

int login_put_block(login_conn *c, int length, const void *bytes) {
    if (length < 0 || length > kMaxShort || (length > 0 && bytes == nullptr)) {
        Log_mesg(kSource, __LINE__, "RudaRerer", 0, "Block of %d bytes cannot be sent", length);
        return -1;
    }
    std::string block;
    put_short(&block, length);
    block.append(static_cast<const char *>(bytes), static_cast<size_t>(length));
    return login_send(c, block.data(), static_cast<int>(block.size()));
}

int login_get_block(login_conn *c, int *type, int *length, unsigned char **block) {
    if (block == nullptr) return -1;
    *block = nullptr;
    int t = 0, n = 0;
    if (login_get_short(c, &t) != 0 || login_get_short(c, &n) != 0) return -1;
    n &= 0xFFFF;
    auto *bytes =
        static_cast<unsigned char *>(al_alloc(n + 1, AL_DEFAULT | AL_FREEABLE, 0, nullptr));
    if (bytes == nullptr) {
        Log_mesg(kSource, __LINE__, "RudaRerer", 0, "No memory for a block of %d bytes", n);
        return -1;
    }
    if (login_get_bytes(c, n, bytes) != 0) {
        al_free(bytes);
        return -1;
    }
    bytes[n] = '\0';
    if (type != nullptr) *type = t;
    if (length != nullptr) *length = n;
    *block = bytes;
    return 0;
}

int login_encipher(int method, const char *text, char *out, int size) {
    if (out == nullptr || size < 1) return -1;
    out[0] = '\0';
    if (text == nullptr) return -1;
    const size_t length = std::strlen(text);
    switch (method) {
        case 1: {
            char scrambled[33];
            if (vorn_encrypt(text, scrambled) != 0 ||
                !ipc_text::copy_text(out, static_cast<size_t>(size), scrambled))
                return -1;
            return 0;
        }
        case 2:
            if (length >= static_cast<size_t>(size)) return -1;
            for (size_t i = 0; i < length; ++i)
                out[i] = static_cast<char>(static_cast<unsigned char>(text[i]) + 1);
            out[length] = '\0';
            return 0;
        case 3: {
            std::string key;
            for (const char *piece : kKeyPieces) key += piece;
            const int n = text_encrypt_hex(key.c_str(), text, 0, out, size);
            explicit_bzero(key.data(), key.size());
            if (n < 0) {
                out[0] = '\0';
                return -1;
            }
            return 0;
        }
        default:
            return -1;
    }
}

int login_send_request(const char *user, const char *password, login_conn *c, int action,
                       const char *command) {
    char user_text[LOGIN_CRYPT_SIZE];
    char password_text[LOGIN_CRYPT_SIZE];
    if (login_encipher(LOGIN_CRYPT_METHOD, user != nullptr ? user : "", user_text,
                       sizeof user_text) != 0 ||
        login_encipher(LOGIN_CRYPT_METHOD, password != nullptr ? password : "", password_text,
                       sizeof password_text) != 0) {
        Log_mesg(kSource, __LINE__, "RudaRerer", 0, "Encryption failure");
        return -1;
    }
    if (command == nullptr) command = "";
    const char *release = release_string();
    const size_t length = std::strlen(user_text) + std::strlen(password_text) +
                          std::strlen(command) + std::strlen(release) + 8;
    if (length > kMaxShort) {
        Log_mesg(kSource, __LINE__, "RudaRerer", 0,
                 "Request of %zu bytes does not fit its 16-bit length", length);
        return -1;
    }
    std::string request(LOGIN_REQUEST_MAGIC, sizeof LOGIN_REQUEST_MAGIC);
    put_short(&request, LOGIN_PROTOCOL_VERSION);
    put_short(&request, static_cast<int>(length));
    put_short(&request, LOGIN_CRYPT_METHOD);
    request.append(user_text, std::strlen(user_text) + 1);
    request.append(password_text, std::strlen(password_text) + 1);
    put_short(&request, action);
    request.append(command, std::strlen(command) + 1);
    request.append(release, std::strlen(release) + 1);
    const int rc = login_send(c, request.data(), static_cast<int>(request.size()));
    explicit_bzero(request.data(), request.size());
    explicit_bzero(password_text, sizeof password_text);
    return rc;
}

int login_read_response(login_conn *c, int *code, char *message, int capacity) {
    int version = 0, length = 0, value = 0;
    if (login_get_short(c, &version) != 0 || login_get_short(c, &length) != 0) return -1;
    if (version != LOGIN_PROTOCOL_VERSION) {
        Log_mesg(kSource, __LINE__, "RudaRerer", 0, "Protocol mismatch (client: %d, daemon %d)",
                 LOGIN_PROTOCOL_VERSION, version);
        login_skip(c, length & 0xFFFF);
        return -1;
    }
    if (login_get_short(c, &value) != 0 || login_get_string(c, message, capacity) != 0) return -1;
    if (code != nullptr) *code = value;
    return 0;
}

int daemon_port(int port, int kind) {
    (void)kind;  // the login daemon and the security exchange share the port
    if (port > 0) return port;
    const std::string library =
        std::string(get_khu_ex(KHU_SLASH_FORM)) + "/bin/" + LOGIN_PORT_LIBRARY;
    if (access(library.c_str(), F_OK) == 0) {
        void *handle = nullptr;
        SearchAndLoad(&handle, nullptr, library.c_str());
        if (handle == nullptr) {
            Log_mesg(kSource, __LINE__, "RudaRerer", 0, "Cannot load '%s'", library.c_str());
        } else {
            const auto function =
                reinterpret_cast<int (*)(void)>(sli_get_function(handle, LOGIN_PORT_FUNCTION));
            const int found = function != nullptr ? function() : 0;
            sli_unload(handle);
            if (found > 0) return found;
        }
    }
    if (const struct servent *service = sock_service_lookup(LOGIN_DAEMON_SERVICE)) {
        const int found = ntohs(static_cast<uint16_t>(service->s_port));
        if (found > 0) return found;
    }
    return LOGIN_DAEMON_DEFAULT_PORT;
}

int login_daemon_start(const char *user, const char *password, const char *host, int port,
                       const char *command, int *code, char *text) {
    int ignored_code = 0;
    char ignored_text[LOGIN_TEXT_SIZE];
    if (code == nullptr) code = &ignored_code;
    if (text == nullptr) text = ignored_text;
    *code = 0;
    text[0] = '\0';
    port = daemon_port(port, LOGIN_KIND_DAEMON);
    char name[IPC_NAME_SIZE];
    const int fd = host != nullptr && ipc_text::copy_text(name, sizeof name, host)
                       ? sock_connect_host(port, name)
                       : -1;
    if (fd < 0) {
        *code = 7;
        std::snprintf(text, LOGIN_TEXT_SIZE, "Could not setup socket connection to port: %d", port);
        return -1;
    }
    login_conn c;
    login_conn_init(&c, fd, ipc_login_timeout());
    if (login_send_request(user, password, &c, LOGIN_ACTION_RUN, command) != 0) {
        *code = 7;
        set_text(text, "Could not send request block");
        close(fd);
        return -1;
    }
    char message[LOGIN_TEXT_SIZE];
    int response = 0;
    if (login_read_response(&c, &response, message, sizeof message) != 0) {
        *code = 7;
        set_text(text, "Could not recv response block");
        close(fd);
        return -1;
    }
    *code = response;
    set_text(text, message);
    if (response == 0) return fd;
    close(fd);
    return -1;
}

int ipc_rexec(int port, char *host, const char *user, const char *password, const char *command) {
    if (host == nullptr) return -1;
    const int fd = sock_connect_host(ntohs(static_cast<uint16_t>(port)), host);
    if (fd < 0) return -1;
    login_conn c;  // for the deadline and the failure texts
    login_conn_init(&c, fd, ipc_login_timeout());
    // No separate port for the error output: an empty text.
    if (!send_all(fd, "", 1, c.deadline_ms)) {
        Log_mesg(kSource, __LINE__, "VornRexec", 0, "send() failed: error %d", errno);
        close(fd);
        return -1;
    }
    std::string request;
    for (const char *item : {user, password, command}) {
        const char *t = item != nullptr ? item : "";
        request.append(t, std::strlen(t) + 1);
    }
    const bool sent = send_all(fd, request.data(), request.size(), c.deadline_ms);
    const int send_error = errno;
    explicit_bzero(request.data(), request.size());
    if (!sent) {
        Log_mesg(kSource, __LINE__, "VornRexec", 0, "send() failed: error %d", send_error);
        close(fd);
        return -1;
    }
    unsigned char status = 0;
    const ssize_t got = receive(fd, &status, 1, 0, c.deadline_ms);
    if (got != 1) {
        Log_mesg(kSource, __LINE__, "VornRexec", 0, "recv() failed: error %d",
                 got == 0 ? 0 : errno);
        close(fd);
        return -1;
    }
    if (status == 0) return fd;
    char reason[kRexecTextMax + 1];
    size_t n = 0;
    while (n < kRexecTextMax) {
        const ssize_t r = receive(fd, reason + n, kRexecTextMax - n, 0, c.deadline_ms);
        if (r <= 0) break;
        const bool newline = std::memchr(reason + n, '\n', static_cast<size_t>(r)) != nullptr;
        n += static_cast<size_t>(r);
        if (newline) break;
    }
    reason[n] = '\0';
    Log_mesg(kSource, __LINE__, "VornRexec", 0, "%s", reason);
    close(fd);
    return -1;
}

}  // extern "C"
