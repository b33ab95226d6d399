// In-process (combined) drivers: loading and checking the driver library, the in-memory channel
// with its deferred source, and closing.
#include "dbclient/ipc_direct.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/al_init.h"
#include "platform/al_log.h"
#include "platform/al_shlib.h"
#include "zdb_combo_driver.h"
#include "zdb_shm_combo.h"
#include "dbclient/ipc_conn.h"
#include "zdb_version.h"

namespace {

const char *const kSource = "ipc_direct";
constexpr size_t kFirstTableSize = 64;  // block slots of the table at first use
// The most a deferred routine is asked for at once (its count is 32-bit).
constexpr int64_t kDeferredCallMax = int64_t{1} << 30;

// The channel: blocks[0 .. allocated) exist; bytes run from the read position to the write
// position, block after block. A position of DIR_BLOCK_SIZE means "at the end of that block".
struct Channel {
    unsigned char **blocks = nullptr;  // `capacity` slots
    size_t capacity = 0;
    size_t allocated = 0;
    size_t read_block = 0, read_position = 0;
    size_t write_block = 0, write_position = 0;
    int64_t available = 0;
    bool failed = false;
};

Channel g_channel;
bool g_loaded = false;                   // the combined-driver flag
ipc_connection *g_connection = nullptr;  // the loaded driver's connection

// Makes sure block `index` exists, growing the table as needed; false when memory cannot be had.
// Blocks come from the C heap so that a failure is a result, not the end of the process.
bool have_block(size_t index) {
    Channel &ch = g_channel;
    if (index < ch.allocated) return true;
    if (ch.allocated == ch.capacity) {
        const size_t capacity = ch.capacity == 0 ? kFirstTableSize : ch.capacity * 2;
        void *table = std::realloc(ch.blocks, capacity * sizeof *ch.blocks);
        if (table == nullptr) return false;
        ch.blocks = static_cast<unsigned char **>(table);
        ch.capacity = capacity;
    }
    auto *block = static_cast<unsigned char *>(std::malloc(DIR_BLOCK_SIZE));
    if (block == nullptr) return false;
    ch.blocks[ch.allocated++] = block;
    return true;
}

// Back to the first block; only while nothing is waiting in the channel.
void rewind_channel() {
    g_channel.read_block = g_channel.write_block = 0;
    g_channel.read_position = g_channel.write_position = 0;
}

void drop_deferred() {
    *rds_pending() = rds_pending_transfer{nullptr, nullptr, 0, 0};
}

// A failure on the loaded driver's own connection is a lost connection (a client process ends
// in ipc_connection_lost); -1 with EIO otherwise.
long channel_lost(intptr_t connection, const char *operation) {
    auto *c = reinterpret_cast<ipc_connection *>(connection);
    const int error = errno != 0 ? errno : EIO;
    if (c != nullptr && c == g_connection) {
        if (c->flags & IPC_CLIENT)
            Log_mesg(kSource, __LINE__, "IPC", 0,
                     "Connection to combined driver lost: %s: errno %d\n", operation, error);
        ipc_connection_lost(c);
    }
    errno = error;
    return -1;
}

// The deferred source failed or came up short: it is dropped and the channel fails.
void fail_deferred(int64_t offset) {
    Log_mesg(kSource, __LINE__, "ipc", 0,
             "Deferred data of the combined driver channel cannot be read at offset %lld",
             static_cast<long long>(offset));
    drop_deferred();
    g_channel.failed = true;
    errno = EIO;
}

// Loads the driver library: a path when the name holds '/', else a library name looked for on
// the library search path. The handle, or null with errno.
void *load_library(const char *name) {
    if (std::strchr(name, '/') == nullptr) return sli_load(nullptr, name);
    void *handle = nullptr;
    const int rc = SearchAndLoad(&handle, nullptr, name);
    if (handle == nullptr && errno == 0) errno = rc != 0 ? EINVAL : ENOENT;
    return handle;
}

// An export of the library; null after logging which one is missing.
void *find_export(void *handle, const char *name, const char *library) {
    void *f = sli_get_symbol_quiet(handle, name);
    if (f == nullptr) {
        errno = ENOENT;
        Log_mesg(kSource, __LINE__, "ipc", 0, "Error %d: cannot find function symbol '%s' in '%s'",
                 errno, name, library);
    }
    return f;
}

const char *text_or_empty(const char *text) {
    return text != nullptr ? text : "";
}

// The deferred source: none pending.
rds_pending_transfer g_pending = {nullptr, nullptr, 0, 0};

}  // namespace

rds_pending_transfer *rds_pending(void) {
    return &g_pending;
}

int32_t rds_pending_read(void *buffer, int32_t count) {
    if (g_pending.remaining <= 0 || count <= 0) return 0;
    const int32_t n =
        g_pending.remaining < count ? static_cast<int32_t>(g_pending.remaining) : count;
    const int32_t got = g_pending.reader(g_pending.handle, g_pending.offset, buffer, n);
    if (got != n) {
        g_pending = {nullptr, nullptr, 0, 0};
        return -1;
    }
    g_pending.offset += n;
    g_pending.remaining -= n;
    if (g_pending.remaining == 0) g_pending = {nullptr, nullptr, 0, 0};
    return n;
}

extern "C" {

void dir_reset_errors(void) {
    errno = 0;
}

int ipc_dir_driver_loaded(void) {
    return g_loaded ? 1 : 0;
}

void dir_channel_describe(dir_channel_state *state) {
    const Channel &ch = g_channel;
    const int64_t deferred = rds_pending()->remaining;
    *state = dir_channel_state{ch.available,      deferred > 0 ? deferred : 0,
                               ch.allocated,      ch.read_block,
                               ch.read_position,  ch.write_block,
                               ch.write_position, ch.allocated > 0 ? ch.blocks[0] : nullptr,
                               ch.failed ? 1 : 0};
}

void dir_channel_empty(void) {
    g_channel.available = 0;
    g_channel.failed = false;
    rewind_channel();
    drop_deferred();
}

long dir_fd_write(const void *data, long length) {
    if (length == 0) return 0;
    if (length < 0 || data == nullptr) {
        errno = EINVAL;
        return -1;
    }
    dir_reset_errors();
    Channel &ch = g_channel;
    const size_t start_block = ch.write_block, start_position = ch.write_position;
    const auto *from = static_cast<const unsigned char *>(data);
    auto left = static_cast<size_t>(length);
    while (left > 0) {
        if (ch.write_position == DIR_BLOCK_SIZE) {
            ++ch.write_block;
            ch.write_position = 0;
        }
        if (!have_block(ch.write_block)) {
            // Nothing of this write counts: the bytes copied so far are written over later.
            ch.write_block = start_block;
            ch.write_position = start_position;
            Log_mesg(kSource, __LINE__, "dir_fd_write", 0,
                     "Buffer overflow in combined Vshell/driver.");
            errno = ENOMEM;
            return -1;
        }
        const size_t room = DIR_BLOCK_SIZE - ch.write_position;
        const size_t take = left < room ? left : room;
        std::memcpy(ch.blocks[ch.write_block] + ch.write_position, from, take);
        ch.write_position += take;
        from += take;
        left -= take;
    }
    ch.available += length;
    return length;
}

long dir_fd_read(intptr_t connection, void *buffer, long size) {
    if (size == 0) return 0;
    if (size < 0 || buffer == nullptr) {
        errno = EINVAL;
        return -1;
    }
    dir_reset_errors();
    Channel &ch = g_channel;
    if (ch.failed) {
        errno = EIO;
        return channel_lost(connection, "dir_fd_read");
    }
    rds_pending_transfer *deferred = rds_pending();
    const int64_t waiting = ch.available + (deferred->remaining > 0 ? deferred->remaining : 0);
    if (waiting == 0) return 0;
    // Never more than is waiting; the channel is back at its first block once it is all read.
    const int64_t want = size >= waiting ? waiting : size;
    auto *to = static_cast<unsigned char *>(buffer);
    int64_t done = 0;

    while (done < want && ch.available > 0) {
        if (ch.read_position == DIR_BLOCK_SIZE) {
            ++ch.read_block;
            ch.read_position = 0;
        }
        int64_t take = DIR_BLOCK_SIZE - static_cast<int64_t>(ch.read_position);
        if (take > want - done) take = want - done;
        if (take > ch.available) take = ch.available;
        std::memcpy(to + done, ch.blocks[ch.read_block] + ch.read_position,
                    static_cast<size_t>(take));
        ch.read_position += static_cast<size_t>(take);
        ch.available -= take;
        done += take;
    }
    if (ch.available == 0) rewind_channel();

    while (done < want) {
        const int64_t ask = want - done < kDeferredCallMax ? want - done : kDeferredCallMax;
        const int32_t got = deferred->reader != nullptr
                                ? deferred->reader(deferred->handle, deferred->offset, to + done,
                                                   static_cast<int32_t>(ask))
                                : -1;
        if (got < 0 || got > ask) {
            fail_deferred(deferred->offset);
            return done > 0 ? done : channel_lost(connection, "dir_fd_read");
        }
        done += got;
        deferred->offset += got;
        deferred->remaining -= got;
        if (got < ask) {
            fail_deferred(deferred->offset);
            return done > 0 ? done : channel_lost(connection, "dir_fd_read");
        }
    }
    // Everything deferred consumed: the source is cleared, its offset back to 0 with it.
    if (deferred->remaining <= 0) drop_deferred();
    return static_cast<long>(done);
}

long dir_stream_write(intptr_t connection, const void *data, long length) {
    if (g_channel.failed) {
        errno = EIO;
        return channel_lost(connection, "dir_stream_write");
    }
    rds_pending_transfer *deferred = rds_pending();
    if (deferred->remaining > 0) {
        unsigned char piece[DIR_DEFERRED_PIECE];
        while (deferred->remaining > 0) {
            const int32_t n = deferred->remaining < DIR_DEFERRED_PIECE
                                  ? static_cast<int32_t>(deferred->remaining)
                                  : DIR_DEFERRED_PIECE;
            const int32_t got = deferred->reader != nullptr
                                    ? deferred->reader(deferred->handle, deferred->offset, piece, n)
                                    : -1;
            if (got != n) {
                fail_deferred(deferred->offset);
                return channel_lost(connection, "dir_stream_write");
            }
            if (dir_fd_write(piece, n) != n) return channel_lost(connection, "dir_stream_write");
            deferred->offset += n;
            deferred->remaining -= n;
        }
        drop_deferred();
    }
    if (length == 0) return 0;
    if (dir_fd_write(data, length) != length) return channel_lost(connection, "dir_stream_write");
    return length;
}

int dir_close(intptr_t connection) {
    auto *c = reinterpret_cast<ipc_connection *>(connection);
    if (c == nullptr) return 0;
    if (!(c->flags & IPC_CLOSING)) return ipc_connection_release(c);
    void *library = c->library;
    c->library = nullptr;
    c->driver_step = nullptr;
    if (c == g_connection) {
        g_connection = nullptr;
        g_loaded = false;
        dir_channel_empty();
    }
    // The driver rolls back and closes its files as it is unloaded.
    sli_unload(library);
    dir_reset_errors();
    return ipc_connection_release(c);
}

int ipc_dir_start(ipc_entry *e, al_stream **streams) {
    const char *library = e->program;
    void *handle = load_library(library);
    if (handle == nullptr) {
        Log_mesg(kSource, __LINE__, "ipc", 0, "Error %d: cannot open shared library '%s'", errno,
                 library);
        return -1;
    }
    // From here on the library stays loaded when a check fails.
    auto init =
        reinterpret_cast<combo_driver_init_fn>(find_export(handle, COMBO_DRIVER_INIT, library));
    if (init == nullptr) return -1;
    auto main_loop = reinterpret_cast<combo_driver_main_loop_fn>(
        find_export(handle, COMBO_DRIVER_MAIN_LOOP, library));
    if (main_loop == nullptr) return -1;
    auto shm_set = reinterpret_cast<combo_shm_set_fn>(find_export(handle, COMBO_SHM_SET, library));
    if (shm_set == nullptr) return -1;
    auto dir_set = reinterpret_cast<combo_dir_set_fn>(find_export(handle, COMBO_DIR_SET, library));
    if (dir_set == nullptr) return -1;

    const sli_version_function version = sli_get_version_function(handle, library);
    if (version == nullptr) {
        errno = ENOENT;
        Log_mesg(kSource, __LINE__, "ipc", 0,
                 "Error %d: cannot find required function symbol in '%s'", errno, library);
        return -1;
    }
    constexpr int kIndexes[3] = {8, 0, 14};  // release, build identifier, build date
    const char *theirs[3];
    const char *ours[3];
    bool same = true;
    for (int i = 0; i < 3; ++i) {
        theirs[i] = text_or_empty(version(kIndexes[i]));
        ours[i] = text_or_empty(get_quillon_version(static_cast<uint32_t>(kIndexes[i])));
        if (std::strcmp(theirs[i], ours[i]) != 0) same = false;
    }
    if (!same) {
        Log_mesg(kSource, __LINE__, "ipc", 0,
                 "Combo-driver '%s' has wrong version (%s:%s:%s), compared to expected version "
                 "(%s:%s:%s) of '%s'.\n",
                 library, theirs[0], theirs[1], theirs[2], ours[0], ours[1], ours[2],
                 al_get_progname());
        return -1;
    }

    // A new driver meets an empty channel.
    dir_channel_empty();
    shm_set(al_shm_combo_table());
    if (dir_set(dir_fd_read, dir_stream_write, dir_close, dir_reset_errors) != 0 ||
        init(0, 0, 0, 0) != 0) {
        Log_mesg(kSource, __LINE__, "ipc", 0, "Error %d: combined driver '%s' did not start", errno,
                 library);
        return -1;
    }
    g_loaded = true;

    ipc_connection *c = ipc_connection_create(e->flags, dir_fd_read, dir_stream_write, dir_close);
    if (c == nullptr) {
        Log_mesg(kSource, __LINE__, "ipc", 0,
                 "Error %d: no connection record for combined driver '%s'", errno, library);
        g_loaded = false;
        sli_unload(handle);
        return -1;
    }
    // No read or write handle: both stay -1 ("none").
    c->library = handle;
    c->driver_step = main_loop;
    g_connection = c;
    streams[0] = c->input;
    streams[1] = c->output;
    return 0;
}

}  // extern "C"
