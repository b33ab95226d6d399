// The input multiplexer (see ipc_input.h).
#include "dbclient/ipc_input.h"

#include <cerrno>
#include <cstring>

#include "dbclient/ipc_conn.h"
#include "platform/al_log.h"
#include "platform/al_timer.h"

namespace {

constexpr const char *kSource = "ipc_input";
constexpr const char *kKeyword = "IPC";

struct Input {
    al_stream *stream;  // null for a raw socket
    int fd;             // the raw socket; -1 for a stream
    ipc_input_fn callback;
    void *argument;
};

Input g_inputs[AL_SOCKET_SET_SIZE];
int g_input_count = 0;
ipc_host_record_fn g_host_record = nullptr;
ipc_host_ready_fn g_host_ready = nullptr;

// A copy of the registrations, so that callbacks may change them while they are being walked.
struct Snapshot {
    Input inputs[AL_SOCKET_SET_SIZE];
    int count;
};

Snapshot snapshot() {
    Snapshot s;
    s.count = g_input_count;
    std::memcpy(s.inputs, g_inputs, sizeof(Input) * static_cast<size_t>(g_input_count));
    return s;
}

int find(al_stream *stream, int fd) {
    for (int i = 0; i < g_input_count; ++i)
        if (stream != nullptr ? g_inputs[i].stream == stream
                              : g_inputs[i].stream == nullptr && g_inputs[i].fd == fd)
            return i;
    return -1;
}

int socket_of(const Input &input) {
    return input.stream != nullptr ? sfileno(input.stream) : input.fd;
}

// The current registration of an input taken from a snapshot, or null when a callback called
// before has removed it (its stream may be closed then, and must not be touched).
const Input *still_registered(const Input &input) {
    const int i = find(input.stream, input.fd);
    return i >= 0 ? &g_inputs[i] : nullptr;
}

void call(const Input *registered) {
    const Input input = *registered;  // the callback may change the registrations
    input.callback(input.stream, socket_of(input), input.argument);
}

// Bytes already read from the socket and not yet consumed: in the stream's buffer, or in the
// read-ahead buffer of the connection under a driver connection's stream. (Only the connection
// read callback says that the descriptor is a connection record: streams over plain sockets are
// connection streams too.)
bool has_buffered_input(al_stream *stream) {
    if (stream->read_count > 0) return true;
    if (stream->read != ipc_fd_read || stream->descriptor == 0) return false;
    return reinterpret_cast<const ipc_connection *>(stream->descriptor)->buffered > 0;
}

int add_input(al_stream *stream, int fd, ipc_input_fn callback, void *argument) {
    if (callback == nullptr || (stream == nullptr && fd < 0)) {
        errno = EINVAL;
        return -1;
    }
    int i = find(stream, fd);
    if (i < 0) {
        if (g_input_count >= AL_SOCKET_SET_SIZE) {
            errno = ENOSPC;
            return -1;
        }
        i = g_input_count++;
    }
    g_inputs[i] = Input{stream, stream != nullptr ? -1 : fd, callback, argument};
    return 0;
}

int remove_input(al_stream *stream, int fd) {
    const int i = find(stream, fd);
    if (i < 0) return -1;
    std::memmove(&g_inputs[i], &g_inputs[i + 1],
                 sizeof(Input) * static_cast<size_t>(g_input_count - i - 1));
    --g_input_count;
    return 0;
}

}  // namespace

extern "C" {

int ipc_input_add_stream(al_stream *stream, ipc_input_fn callback, void *argument) {
    if (stream == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return add_input(stream, -1, callback, argument);
}

int ipc_input_add_socket(int fd, ipc_input_fn callback, void *argument) {
    if (fd < 0) {
        errno = EINVAL;
        return -1;
    }
    return add_input(nullptr, fd, callback, argument);
}

int ipc_input_remove_stream(al_stream *stream) {
    return stream != nullptr ? remove_input(stream, -1) : -1;
}

int ipc_input_remove_socket(int fd) {
    return fd >= 0 ? remove_input(nullptr, fd) : -1;
}

void ipc_input_reset(void) {
    g_input_count = 0;
    g_host_record = nullptr;
    g_host_ready = nullptr;
}

void ipc_input_set_host(ipc_host_record_fn record, ipc_host_ready_fn ready) {
    g_host_record = record;
    g_host_ready = ready;
}

int ipc_input_ready(al_stream *stream) {
    if (stream == nullptr) return 0;
    if (has_buffered_input(stream)) return 1;
    const int fd = sfileno(stream);
    if (fd < 0 || !al_select_is_ready(fd)) return 0;
    al_select_clear_ready(fd);
    return 1;
}

int64_t ipc_wait_timeout(int64_t timeout_us) {
    if (!timers_pending()) return timeout_us;
    const int64_t until_timer = timer_next_wait() * 1000;
    return timeout_us == -1 || timeout_us > until_timer ? until_timer : timeout_us;
}

int IpcWaitInput(int64_t timeout_us) {
    const Snapshot inputs = snapshot();
    int served = 0;
    for (int i = 0; i < inputs.count; ++i) {
        const Input *input = still_registered(inputs.inputs[i]);
        if (input == nullptr || input->stream == nullptr || !has_buffered_input(input->stream))
            continue;
        call(input);
        ++served;
    }
    if (served > 0) return served;

    const int result = IpcDispatchInput(ipc_wait_timeout(timeout_us));
    const int error = errno;
    if (timers_pending()) handle_expired_timers();
    errno = error;
    return result;
}

int IpcDispatchInput(int64_t timeout_us) {
    al_select_sets *host = g_host_record != nullptr ? g_host_record() : nullptr;
    al_select_sets *previous = al_select_use_sets(host);
    if (host == nullptr) al_select_reset();

    // The sockets this wait adds; a socket the host registered itself stays the host's.
    int added[AL_SOCKET_SET_SIZE];
    int added_count = 0;
    for (int i = 0; i < g_input_count; ++i) {
        const int fd = socket_of(g_inputs[i]);
        if (fd < 0 || al_socket_set_has(&al_select_current_sets()->registered_read, fd)) continue;
        if (al_select_add_fd(fd) == 0) added[added_count++] = fd;
    }

    const int result = al_select(timeout_us);
    const int error = errno;
    if (result < 0 && error != EINTR)
        Log_mesg(kSource, __LINE__, kKeyword, 0, "al_select() failed: error %d", error);

    if (host != nullptr) {
        if (result > 0 && g_host_ready != nullptr) g_host_ready(host);
        // Taken out after every wait, so that the host's record never keeps watching a socket
        // that is no longer registered here.
        for (int i = 0; i < added_count; ++i) al_select_remove_fd(added[i]);
    }
    if (result > 0) {
        const Snapshot inputs = snapshot();
        for (int i = 0; i < inputs.count; ++i) {
            const Input *input = still_registered(inputs.inputs[i]);
            if (input == nullptr) continue;
            const int fd = socket_of(*input);
            if (fd >= 0 && al_select_is_ready(fd)) call(input);
        }
    }
    al_select_use_sets(previous);
    errno = error;
    return result;
}

}  // extern "C"
