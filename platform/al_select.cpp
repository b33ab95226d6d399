// The descriptor sets of the select loop and the wait on them (see al_select.h).
#include "platform/al_select.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "platform/al_log.h"

namespace {

// Waits for registered descriptors to become ready and records which ones did. Registration fills
// one pair of sets; al_select copies them into the ready pair, polls, and strips the entries
// without an event, so the registration survives each wait. Callers then query or clear the ready
// sets. All of this works on one current record, which can be exchanged, and nothing here locks
// it.
constexpr const char *kSource = "al_select";
constexpr const char *kKeyword = "al_select";

al_select_sets g_process_sets;
al_select_sets *g_sets = &g_process_sets;

// The entries of a set in use; a count beyond the set's room (a caller's record gone bad) is
// taken as a full set.
uint32_t entries(const al_socket_set &set) {
    return set.count < AL_SOCKET_SET_SIZE ? set.count : AL_SOCKET_SET_SIZE;
}

// One above the highest descriptor, as select() counts: 3, 7 and 5 give 8, an empty set gives 0.
int highest_plus_one(const al_socket_set &set) {
    int limit = 0;
    for (uint32_t i = 0; i < entries(set); ++i)
        if (set.fd[i] + 1 > limit) limit = set.fd[i] + 1;
    return limit;
}

int add_registered(al_socket_set &set, int32_t &limit, int fd) {
    if (al_socket_set_add(&set, fd) != 0) return -1;
    // Reached for a descriptor already present as well, where it changes nothing.
    if (fd + 1 > limit) limit = fd + 1;
    return 0;
}

int remove_registered(al_socket_set &set, int32_t &limit, int fd) {
    if (al_socket_set_remove(&set, fd) != 0) return -1;
    // The removed descriptor may have been the highest, so the limit is computed afresh: taking 7
    // from 3 and 7 lowers it from 8 to 4.
    limit = highest_plus_one(set);
    return 0;
}

void log_select_error(int error) {
    Log_mesg(kSource, __LINE__, kKeyword, 0,
             "The select() call returned with error. The error number is: %d", error);
}

// Keeps the entries of `set` for which the poll entries from `first` on report one of `events`.
void keep_ready(al_socket_set &set, const struct pollfd *first, short events) {
    uint32_t kept = 0;
    // The poll entries must be in the set's order. Compacting in place works because kept never
    // passes i, and the count changes only after the loop.
    for (uint32_t i = 0; i < entries(set); ++i)
        if (first[i].revents & events) set.fd[kept++] = set.fd[i];
    set.count = kept;
}

}  // namespace

extern "C" {

// The record is used in place, so it must outlive its use here. Null selects the process's own
// record; the returned pointer lets the caller restore the earlier one.
al_select_sets *al_select_use_sets(al_select_sets *record) {
    al_select_sets *previous = g_sets;
    g_sets = record != nullptr ? record : &g_process_sets;
    return previous;
}

al_select_sets *al_select_current_sets(void) {
    return g_sets;
}

void al_select_reset(void) {
    std::memset(g_sets, 0, sizeof *g_sets);
}

int al_select_add_fd(int fd) {
    return add_registered(g_sets->registered_read, g_sets->read_limit, fd);
}

int al_select_remove_fd(int fd) {
    return remove_registered(g_sets->registered_read, g_sets->read_limit, fd);
}

int al_select_add_except_fd(int fd) {
    return add_registered(g_sets->registered_except, g_sets->except_limit, fd);
}

int al_select_remove_except_fd(int fd) {
    return remove_registered(g_sets->registered_except, g_sets->except_limit, fd);
}

void al_select_clear_ready(int fd) {
    // The registration stays, so the next al_select watches the descriptor again.
    al_socket_set_remove(&g_sets->ready_read, fd);
}

int al_select_is_ready(int fd) {
    return al_socket_set_has(&g_sets->ready_read, fd);
}

int al_select_is_except_ready(int fd) {
    return al_socket_set_has(&g_sets->ready_except, fd);
}

int al_select_add_ready_except(int fd) {
    return al_socket_set_add(&g_sets->ready_except, fd);
}

void al_select_clear_ready_except(void) {
    al_socket_set_clear(&g_sets->ready_except);
}

void al_socket_set_clear(al_socket_set *set) {
    set->count = 0;
}

int al_socket_set_add(al_socket_set *set, int fd) {
    if (fd < 0) {
        errno = EINVAL;
        return -1;
    }
    // Tested before the room, so adding a descriptor that a full set already holds succeeds.
    if (al_socket_set_has(set, fd)) return 0;
    if (entries(*set) >= AL_SOCKET_SET_SIZE) {
        errno = ENOSPC;
        return -1;
    }
    set->fd[set->count++] = fd;
    return 0;
}

int al_socket_set_remove(al_socket_set *set, int fd) {
    const uint32_t count = entries(*set);
    for (uint32_t i = 0; i < count; ++i) {
        if (set->fd[i] != fd) continue;
        // Closes the gap and keeps the order: removing 6 from 4, 6, 9 moves one entry and leaves
        // 4, 9.
        std::memmove(&set->fd[i], &set->fd[i + 1], sizeof(int32_t) * (count - i - 1));
        set->count = count - 1;
        return 0;
    }
    return -1;
}

int al_socket_set_has(const al_socket_set *set, int fd) {
    for (uint32_t i = 0; i < entries(*set); ++i)
        if (set->fd[i] == fd) return 1;
    return 0;
}

int al_select(int64_t timeout_us) {
    al_select_sets &sets = *g_sets;
    sets.ready_read = sets.registered_read;
    // With no except registration the ready set is kept, so descriptors put there by
    // al_select_add_ready_except are polled too.
    if (sets.registered_except.count > 0) sets.ready_except = sets.registered_except;
    if (timeout_us < -1) {
        al_socket_set_clear(&sets.ready_read);
        al_socket_set_clear(&sets.ready_except);
        log_select_error(EINVAL);
        // Set after logging, which could itself change errno.
        errno = EINVAL;
        return -1;
    }

    // Read entries come first and except entries follow; a descriptor in both sets takes two
    // places.
    struct pollfd fds[2 * AL_SOCKET_SET_SIZE];
    const uint32_t reads = entries(sets.ready_read);
    const uint32_t excepts = entries(sets.ready_except);
    for (uint32_t i = 0; i < reads; ++i) fds[i] = {sets.ready_read.fd[i], POLLIN, 0};
    for (uint32_t i = 0; i < excepts; ++i) fds[reads + i] = {sets.ready_except.fd[i], POLLPRI, 0};

    struct timespec limit;
    // 2500000 microseconds become 2 seconds and 500000000 nanoseconds. For -1 the result is
    // unused, as ppoll gets a null limit and waits without end.
    limit.tv_sec = static_cast<time_t>(timeout_us / 1000000);
    limit.tv_nsec = static_cast<long>(timeout_us % 1000000) * 1000;
    const int rc = ppoll(fds, reads + excepts, timeout_us < 0 ? nullptr : &limit, nullptr);
    int error = rc < 0 ? errno : 0;
    for (uint32_t i = 0; rc > 0 && i < reads + excepts; ++i)
        if (fds[i].revents & POLLNVAL) error = EBADF;  // select() refuses a closed descriptor
    if (error != 0) {
        al_socket_set_clear(&sets.ready_read);
        al_socket_set_clear(&sets.ready_except);
        // An interruption by a signal is not logged, but still empties both sets and returns -1.
        if (error != EINTR) log_select_error(error);
        errno = error;
        return -1;
    }
    // A hang-up or error counts as readable, so the caller's next read meets it.
    keep_ready(sets.ready_read, fds, POLLIN | POLLHUP | POLLERR);
    // Uses the saved read count, since the line above may have shrunk the set.
    keep_ready(sets.ready_except, fds + reads, POLLPRI);
    // A descriptor ready in both sets counts twice; a timeout leaves both empty and gives 0.
    return static_cast<int>(sets.ready_read.count + sets.ready_except.count);
}

}  // extern "C"
