// The shared-memory region: names and key, attaching, blocks, the mutex, the mailbox to the
// service, and the service's own operations (create, clear, destroy, dump).
#include "platform/al_shm.h"
#include "platform/al_perf.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/al_env.h"
#include "platform/al_log.h"
#include "platform/al_resource_general.h"
#include "platform/al_shm_objects.h"

namespace {

// Manages one shared-memory region that is mapped at the same address in every process, so that
// 32-bit addresses stored in it are valid everywhere. The service builds the mutex, semaphores and
// region with shm_create; other processes attach with link_shm, take blocks with shm_brk and
// detach with unlink_shm. Blocks come from a next-free address that only moves up, and a clear
// resets the whole region once no other process is in the attach table. Attaches and detaches are
// also reported to the service through a one-command mailbox in the header. Per-process state is
// in `g`, and a host's operation table can replace the main operations.
constexpr const char *kSource = "al_shm";
constexpr const char *kKeyword = "shared memory";
constexpr uint32_t kMutexMagic = 0x4D555432;  // "MUT2": the mutex and the table of attaches
// Processes of one installation that can be attached at once.
constexpr int kAttachedMax = 4096;
// Mode of the region, the mutex object and the semaphores: the installation's owner and group.
constexpr mode_t kObjectMode = 0660;
// How long a sender waits for a busy mailbox before it gives up on the service.
constexpr int kMailboxWaitSeconds = 10;

// Mutex 0 lives in an object of its own, so the region's header stays as it is. Beside it, the
// table of attached processes: every link_shm enters its process before it returns and the last
// unlink_shm takes it out, both under the mutex, so that a clear (which holds the mutex) sees
// every process that can use the region, whether or not the service has heard of it yet, and
// whatever happened to the service.
struct MutexObject {
    // Written last by create_mutex and checked by open_mutex, so an object still being set up is
    // not mistaken for a usable one.
    uint32_t magic;       // kMutexMagic once the mutex is initialised
    int32_t service_pid;  // the service that created the region (0: unknown)
    uint64_t reserved;
    pthread_mutex_t mutex;
    // Changed only with the mutex held. Entries of processes that died are not removed at once;
    // table_enter reuses them and table_others clears them.
    int32_t attached[kAttachedMax];  // process ids; 0 marks a free entry
};

// Local to the process. fork copies it, so a child starts with its parent's pointers and link
// count, and `owner` is what tells the two apart.
struct State {
    al_shm_header *header = nullptr;
    // The length passed to mmap, kept here so that munmap does not depend on what the shared
    // header says later.
    size_t mapped_size = 0;
    // Successful links of this process not yet undone; the attach ends when the last of them is
    // released.
    int link_count = 0;
    int num_segs = 0;
    int region_fd = -1;
    MutexObject *mutex = nullptr;
    int mutex_fd = -1;
    // Open only in the process that ran shm_create. Senders open the semaphores by name for each
    // command instead.
    sem_t *sem[2] = {nullptr, nullptr};  // semaphores 1 and 2
    uint32_t *anchors = nullptr;
    bool create_failed = false;
    // Called by shm_brk when space runs out; a non-zero result suppresses the log message.
    shm_full_fn full = nullptr;
    char config[1024] = "";  // the configuration name of the attached region
    pid_t owner = 0;         // the process that attached (a forked child is not attached)
    // Points into the region, so it must be dropped whenever the region is cleared or unmapped.
    al_shm_clock *clock = nullptr;
};

State g;
int64_t g_counters[16];
void (*g_counter_hook)(int, int64_t) = nullptr;
// The service's references on the four shared-memory counters of the performance block, open
// from shm_counters_open to shm_counters_close; other processes keep only the local copies.
al_perf_counter *g_perf[4] = {nullptr, nullptr, nullptr, nullptr};

// A copy, so the caller's table need not outlive the AlShmSetCombo call. A non-null g_combo
// switches the redirected operations to it.
al_shm_combo_ops g_combo_table;
const al_shm_combo_ops *g_combo = nullptr;

// Keeps the full 64-bit value locally, while the performance block takes 32 bits and gets a capped
// one: 3221225472 is stored here as it is and passed on as 2147483647. Indexes outside 0 to 15 are
// ignored.
void set_counter(int counter, int64_t value) {
    if (counter < 0 || counter >= 16) return;
    g_counters[counter] = value;
    if (counter >= AL_SHM_COUNTER_TOTAL && counter <= AL_SHM_COUNTER_RUNNING) {
        al_perf_counter *perf = g_perf[counter - AL_SHM_COUNTER_TOTAL];
        if (perf != nullptr)
            al_perf_set(perf, value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value));
    }
    if (g_counter_hook != nullptr) g_counter_hook(counter, value);
}

// Pairs with store32: whoever reads a value stored with release also sees what the storing process
// wrote before it.
uint32_t load32(const uint32_t *p) {
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
void store32(uint32_t *p, uint32_t v) {
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

// Widened through uintptr_t because the region stores addresses in 32 bits while pointers may have
// 64.
void *address_pointer(uint32_t address) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(address));
}

// 64-bit FNV-1a, for the bounded POSIX names.
uint64_t fnv1a(const char *text) {
    // Shortens a configuration path of up to about a thousand characters to 16 hex digits.
    // Processes find each other's objects by this value, so changing a constant or the order of
    // xor and multiply would separate them.
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        h ^= *p;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Converts ASCII letters only and ignores the locale, so processes with different locales derive
// the same names.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool names_now(al_shm_object_names *n) {
    if (al_shm_object_names_get(n) != 0) {
        errno = ENAMETOOLONG;
        Log_mesg(kSource, __LINE__, kKeyword, LOG_ERRNO,
                 "The shared-memory configuration file name is too long");
        return false;
    }
    return true;
}

// Closes this process's handles; the named semaphores remain until they are unlinked. Each pointer
// is nulled, so a second call does nothing.
void close_semaphores() {
    for (sem_t *&s : g.sem) {
        if (s != nullptr) sem_close(s);
        s = nullptr;
    }
}

// The mutex must not be held at this point: shm_unlock needs the mapping that is removed here.
void close_mutex() {
    if (g.mutex != nullptr) munmap(g.mutex, sizeof(MutexObject));
    if (g.mutex_fd >= 0) close(g.mutex_fd);
    g.mutex = nullptr;
    g.mutex_fd = -1;
}

// Besides unmapping, drops what pointed into the region or described it. The link count and the
// attach table are left to the callers.
void close_region() {
    if (g.header != nullptr) munmap(g.header, g.mapped_size);
    if (g.region_fd >= 0) close(g.region_fd);
    g.header = nullptr;
    g.mapped_size = 0;
    g.region_fd = -1;
    g.anchors = nullptr;
    g.num_segs = 0;
    g.clock = nullptr;
    g.config[0] = '\0';
    g.owner = 0;
}

// Does not take the process out of the attach table. unlink_shm does that first, while the mutex
// is still mapped.
void close_all() {
    close_region();
    close_mutex();
    close_semaphores();
}

// Signal 0 only checks for existence. A refusal for lack of permission still proves that the
// process exists, hence the test for ESRCH; ids of 0 and below would address process groups.
bool process_alive(pid_t pid) {
    return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH);
}

// Whether this process attached the region it has mapped (a forked child has its parent's
// mapping but did not attach).
bool attached_here() {
    return g.header != nullptr && g.owner == getpid();
}

// The table of attached processes; every function here requires mutex 0 held.
// Enters `pid` (once); an entry of a process that ended is reused. False when the table is full.
bool table_enter(pid_t pid) {
    int32_t *table = g.mutex->attached;
    int free_at = -1;
    // The scan goes on after a free entry is found, since the id may come later: with entries 0,
    // 500 and pid 500, stopping at the first would enter 500 twice.
    for (int i = 0; i < kAttachedMax; ++i) {
        if (table[i] == pid) return true;
        if (free_at < 0 && (table[i] == 0 || !process_alive(table[i]))) free_at = i;
    }
    if (free_at < 0) return false;
    __atomic_store_n(&table[free_at], static_cast<int32_t>(pid), __ATOMIC_RELEASE);
    return true;
}

void table_leave(pid_t pid) {
    for (int32_t &entry : g.mutex->attached)
        if (entry == pid) __atomic_store_n(&entry, 0, __ATOMIC_RELEASE);
}

// Drops the processes that ended; copies the ids of the others but `self` into `out` (room for
// `max`, may be null) and returns their number.
int table_others(pid_t self, int32_t *out, int max) {
    // Counts beyond `max` as well, so with three others and room for two it writes two ids and
    // returns 3. With `self` 0 nobody is left out, because empty entries are skipped earlier.
    int n = 0;
    for (int32_t &entry : g.mutex->attached) {
        if (entry == 0) continue;
        if (!process_alive(entry)) {
            __atomic_store_n(&entry, 0, __ATOMIC_RELEASE);
            continue;
        }
        if (entry == self) continue;
        if (out != nullptr && n < max) out[n] = entry;
        ++n;
    }
    return n;
}

// Enters this process in the table under the mutex; logs when the table is full.
bool enter_this_process() {
    // Needs g.mutex mapped. The result is kept in `ok` so that the message is written after the
    // mutex is released and does not hold up other processes.
    shm_lock();
    const bool ok = table_enter(getpid());
    shm_unlock();
    if (!ok)
        Log_mesg(kSource, __LINE__, kKeyword, 0,
                 "link_shm: %d processes are attached to the shared memory already", kAttachedMax);
    return ok;
}

// Maps an existing mutex object; false with errno set when it does not exist or is not ready.
bool open_mutex(const al_shm_object_names &n) {
    const int fd = shm_open(n.posix_mutex, O_RDWR, 0);
    if (fd < 0) return false;
    struct stat st;
    // Between its creator's shm_open and ftruncate the object has size 0; touching a mapping
    // beyond the object's end would kill the process with SIGBUS. It is reported like a missing
    // object.
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(MutexObject))) {
        close(fd);
        errno = ENOENT;
        return false;
    }
    void *p = mmap(nullptr, sizeof(MutexObject), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        // Saved because close may overwrite the errno that the caller is promised.
        const int e = errno;
        close(fd);
        errno = e;
        return false;
    }
    auto *m = static_cast<MutexObject *>(p);
    // The size is right before the mutex is initialised, so the magic number is the actual sign of
    // readiness.
    if (load32(&m->magic) != kMutexMagic) {
        munmap(p, sizeof(MutexObject));
        close(fd);
        errno = ENOENT;
        return false;
    }
    g.mutex = m;
    g.mutex_fd = fd;
    return true;
}

// Creates (or takes over) the mutex object with a process-shared, robust, recursive mutex.
bool create_mutex(const al_shm_object_names &n) {
    // An object that is complete is kept, along with its mutex and attach table. Anything else
    // under the name is unlinked, so the exclusive create below starts afresh.
    if (open_mutex(n)) return true;
    shm_unlink(n.posix_mutex);
    const int fd = shm_open(n.posix_mutex, O_RDWR | O_CREAT | O_EXCL, kObjectMode);
    if (fd < 0) return false;
    fchmod(fd, kObjectMode);
    // The extended object reads as zero, which leaves the attach table empty and the magic number
    // unset until the end.
    if (ftruncate(fd, sizeof(MutexObject)) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return false;
    }
    void *p = mmap(nullptr, sizeof(MutexObject), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        const int e = errno;
        close(fd);
        errno = e;
        return false;
    }
    auto *m = static_cast<MutexObject *>(p);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Process-shared because several processes map it; robust so that a holder's death is reported
    // to the next locker instead of blocking it forever; recursive because shm_clock_set calls
    // shm_brk, which locks again, with the mutex held.
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(&m->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        munmap(p, sizeof(MutexObject));
        close(fd);
        // The pthread functions return their error code instead of setting errno, so it is copied
        // for the caller.
        errno = rc;
        return false;
    }
    // The release store publishes the finished mutex: a process that sees the magic number also
    // sees the initialised mutex.
    store32(&m->magic, kMutexMagic);
    g.mutex = m;
    g.mutex_fd = fd;
    return true;
}

// Creates both semaphores afresh (mailbox free, no command waiting).
bool create_semaphores(const al_shm_object_names &n) {
    const unsigned initial[2] = {1, 0};
    for (int i = 0; i < 2; ++i) {
        // Unlinked first so that counts left by an earlier service do not survive, such as a
        // mailbox marked busy by a sender that died. Senders open by name each time and so find
        // the new pair.
        sem_unlink(n.posix_semaphore[i]);
        sem_t *s = sem_open(n.posix_semaphore[i], O_CREAT | O_EXCL, kObjectMode, initial[i]);
        if (s == SEM_FAILED) {
            Log_mesg(kSource, __LINE__, kKeyword, LOG_ERRNO,
                     "CreateSemaphore '%s' failed (error %d)", n.semaphore[i], errno);
            close_semaphores();
            return false;
        }
        g.sem[i] = s;
    }
    return true;
}

// Reads the header of an open region object without mapping it.
bool read_header(int fd, al_shm_header *h, off_t *size) {
    struct stat st;
    // The header is read with pread because the mapping address is in it and must be known before
    // the region can be mapped.
    if (fstat(fd, &st) != 0) return false;
    *size = st.st_size;
    if (st.st_size < AL_SHM_MIN_SIZE ||
        pread(fd, h, sizeof *h, 0) != static_cast<ssize_t>(sizeof *h)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// Whether a header's size and address describe a region this process may map.
bool header_plausible(const al_shm_header &h, off_t size) {
    // The sum is formed in 64 bits: 0xC0000000 + 0x40000000 would wrap to 0 in 32 bits and pass
    // the limit. The size test keeps the mapping within the object, and the base must equal the
    // attach address because block addresses are counted from it.
    return h.piece_size >= AL_SHM_MIN_SIZE && h.piece_size <= static_cast<uint64_t>(size) &&
           h.attach_address != 0 && h.attach_address % static_cast<uint32_t>(getpagesize()) == 0 &&
           static_cast<uint64_t>(h.attach_address) + h.piece_size <= AL_SHM_ADDRESS_LIMIT &&
           h.pieces[0].base == h.attach_address;
}

// Maps `size` bytes of `fd` exactly at `address`; logs and returns null when that cannot be had.
void *map_at(int fd, uint32_t address, size_t size) {
    // Another address will not do, since the region holds absolute addresses. MAP_FIXED_NOREPLACE
    // makes the call fail where plain MAP_FIXED would silently replace a mapping already there.
    void *want = address_pointer(address);
    void *p = mmap(want, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
    if (p == MAP_FAILED) {
        Log_mesg(kSource, __LINE__, "shm", LOG_ERRNO,
                 "Attaching shared memory to address 0x%016" PRIxPTR
                 " failed, error %d. Change shared memory attach address in the management "
                 "snap-in.",
                 reinterpret_cast<uintptr_t>(want), errno);
        return nullptr;
    }
    // A kernel that does not know the flag treats the address as a mere hint and may choose
    // another.
    if (p != want) {
        munmap(p, size);
        Log_mesg(kSource, __LINE__, "shm", 0,
                 "Shared memory mapped to wrong address (0x%016" PRIxPTR
                 " requested, 0x%016" PRIxPTR
                 " assigned). Change shared memory attach address in the management snap-in.",
                 reinterpret_cast<uintptr_t>(want), reinterpret_cast<uintptr_t>(p));
        // Set after the log call, which may change errno, because the callers read it.
        errno = EADDRINUSE;
        return nullptr;
    }
    return p;
}

// Resets a region seen through `view` (any mapping of it; only region addresses are written):
// every block free, all anchors 0, the rest of the header kept. `fd` is the region object.
void reset_region(al_shm_header *view, int fd) {
    al_shm_header saved;
    // The header is rebuilt in a local copy because the pages given back below include the one it
    // lies in.
    std::memcpy(&saved, view, sizeof saved);
    saved.pieces[0].next_free = saved.pieces[0].base + AL_SHM_HEADER_SIZE;
    saved.pieces[0].free_bytes = saved.piece_size - AL_SHM_HEADER_SIZE;
    saved.attach_address = saved.pieces[0].base;
    std::memset(saved.anchors, 0, sizeof saved.anchors);
    // With one piece of 1048576 bytes the free count is 1048576 - 144, so a region just reset
    // shows 144 bytes in use: the header.
    const int64_t total = static_cast<int64_t>(saved.piece_count) * saved.piece_size;
    set_counter(AL_SHM_COUNTER_TOTAL, total);
    set_counter(AL_SHM_COUNTER_USED, total - saved.pieces[0].free_bytes);
    // Give the pages back; what is read afterwards is zero.
    if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, saved.piece_size) != 0)
        std::memset(reinterpret_cast<char *>(view) + AL_SHM_HEADER_SIZE, 0,
                    saved.piece_size - AL_SHM_HEADER_SIZE);
    // From the release of the pages until this copy the header reads as zero through every mapping
    // of the region.
    std::memcpy(view, &saved, sizeof saved);
}

// Removes the region's pieces from the last down (the first only with `with_first`), refusing
// while other processes are attached. 0, or -1.
int remove_pieces(bool with_first) {
    // The caller must be linked, as the header is written here. Finding another live process in
    // the table returns -1 before anything in the region is changed.
    shm_lock();
    // Judged from the table of attached processes, not from the count the service keeps: an
    // attach the service has not heard of yet, or that it lost in a restart, counts all the same.
    const int others = table_others(getpid(), nullptr, 0);
    std::fprintf(stderr, "# of attaches = %ld\n", static_cast<long>(others));
    if (others > 0) {
        std::fprintf(stderr, "Cannot remove ..# of attaches not eq 0\n ");
        shm_unlock();
        return -1;
    }
    // Pieces 1 and 2 are never mapped: the region is one piece.
    for (int i = 2; i >= 1; --i) std::memset(&g.header->pieces[i], 0, sizeof(al_shm_piece));
    // The mutex has an object of its own, so it stays usable after the region is unmapped. It is
    // released first nevertheless, because the caller goes on to close it.
    if (with_first) {
        shm_unlock();
        close_region();
        destroy_shm();
        return 0;
    }
    shm_unlock();
    return 0;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------------------------

int al_shm_key(const char *config_name) {
    // Two running sums, the second adding up the first. For "ab": s1 is 97 then 195, s2 is 97 then
    // 292, and the key is 195 + 256 * (292 % 255) = 195 + 256 * 37 = 9667. The cast to signed char
    // gives bytes above 127 the same value on every platform; config_name must not be null.
    int16_t s1 = 0;
    int32_t s2 = 0;
    for (const char *p = config_name; *p != '\0'; ++p) {
        s1 = static_cast<int16_t>(s1 + static_cast<signed char>(ascii_lower(*p)));
        if (s1 >= 255) s1 = static_cast<int16_t>(s1 - 255);
        s2 += s1;
    }
    return s1 + 256 * (s2 % 255);
}

int al_shm_object_names_get(al_shm_object_names *n) {
    std::memset(n, 0, sizeof *n);
    // The mode selects another file name and with it another key and hash, so processes of the two
    // modes use separate objects.
    const char *file = al_res_shm_compat_mode != 0 ? "shm_param" : "shm_config";
    const int len =
        std::snprintf(n->config, sizeof n->config, "%s/lib/%s", get_khu_ex(KHU_SLASH_FORM), file);
    // A truncated name is refused, because long paths that differ only at the end would otherwise
    // share their objects.
    if (len < 0 || len >= static_cast<int>(sizeof n->config)) return -1;
    n->key = al_shm_key(n->config);
    std::snprintf(n->region, sizeof n->region, "Global\\%d", n->key);
    char name[sizeof n->config];
    // Runs to i == len to copy the terminator as well. Case and slash style are levelled, so
    // "/A/b" and "\a\B" both become "_a_b".
    for (int i = 0; i <= len; ++i) {
        const char c = ascii_lower(n->config[i]);
        name[i] = c == '/' || c == '\\' ? '_' : c;
    }
    // The "Global\..." names serve the messages here; the calls that open or unlink objects use
    // the posix_ names.
    std::snprintf(n->mutex, sizeof n->mutex, "Global\\%s.0", name);
    std::snprintf(n->semaphore[0], sizeof n->semaphore[0], "Global\\%s.1", name);
    std::snprintf(n->semaphore[1], sizeof n->semaphore[1], "Global\\%s.2", name);
    const unsigned long long h = fnv1a(name);
    // A POSIX object name has one leading slash and a bounded length, hence the hash. It also
    // keeps apart two configurations whose keys happen to be equal.
    std::snprintf(n->posix_region, sizeof n->posix_region, "/khu.%d.%016llx", n->key, h);
    std::snprintf(n->posix_mutex, sizeof n->posix_mutex, "/khu.%016llx.0", h);
    std::snprintf(n->posix_semaphore[0], sizeof n->posix_semaphore[0], "/khu.%016llx.1", h);
    std::snprintf(n->posix_semaphore[1], sizeof n->posix_semaphore[1], "/khu.%016llx.2", h);
    return 0;
}

// Unlinking takes away the names only; processes that have the objects mapped or open go on using
// them. Missing objects are not an error, and the result is 0 either way.
int al_shm_remove_objects(void) {
    al_shm_object_names n;
    if (al_shm_object_names_get(&n) != 0) return 0;
    shm_unlink(n.posix_region);
    shm_unlink(n.posix_mutex);
    sem_unlink(n.posix_semaphore[0]);
    sem_unlink(n.posix_semaphore[1]);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Redirection
// ---------------------------------------------------------------------------------------------

int AlShmSetCombo(const al_shm_combo_ops *table) {
    // The redirection can be set once and cannot be taken back, so a second call fails.
    if (g_combo != nullptr || table == nullptr) return -1;
    // Every operation must be the host's: one of this library's own would call itself forever.
    const al_shm_combo_ops *own = al_shm_combo_table();
    // Both tables are compared as arrays of function pointers, which works only as long as the
    // structure consists of nothing else.
    const auto *mine = reinterpret_cast<void (*const *)()>(own);
    const auto *theirs = reinterpret_cast<void (*const *)()>(table);
    constexpr size_t kCount = sizeof(al_shm_combo_ops) / sizeof(void (*)());
    // Null entries are refused here, which is why the redirected functions call through g_combo
    // without testing most of them.
    for (size_t i = 0; i < kCount; ++i)
        if (theirs[i] == nullptr || theirs[i] == mine[i]) return -1;
    g_combo_table = *table;
    g_combo = &g_combo_table;
    return 0;
}

namespace {
void no_change_notification(int, int32_t) {}
void *header_address() {
    return shm_header();
}
}  // namespace

const al_shm_combo_ops *al_shm_combo_table(void) {
    // The initialisers are positional: their order must follow the structure, or calls would reach
    // the wrong operation.
    static const al_shm_combo_ops own = {shm_create,
                                         link_shm,
                                         link_shm_quiet,
                                         unlink_shm,
                                         shm_link_count,
                                         shm_brk,
                                         shm_lock,
                                         shm_unlock,
                                         shm_clear,
                                         shm_dump,
                                         shm_destroy,
                                         header_address,
                                         shm_info,
                                         shm_set_full_callback,
                                         no_change_notification};
    return &own;
}

// ---------------------------------------------------------------------------------------------
// Attaching
// ---------------------------------------------------------------------------------------------

int link_first_segment(void) {
    // Returns 1 on success and 0 with errno set on failure, the reverse of link_shm. It maps the
    // region only; entering the process in the table and counting the link are up to the caller.
    al_shm_object_names n;
    if (!names_now(&n)) return 0;
    const int fd = shm_open(n.posix_region, O_RDWR, 0);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT)
            Log_mesg(kSource, __LINE__, "shm", 0,
                     "shmat: No shared memory segment has been created so far");
        errno = e;
        return 0;
    }
    al_shm_header h;
    off_t size = 0;
    if (!read_header(fd, &h, &size) || !header_plausible(h, size)) {
        Log_mesg(kSource, __LINE__, "shm", 0,
                 "shmat: the shared memory segment %s has no valid header", n.region);
        close(fd);
        errno = EINVAL;
        return 0;
    }
    void *p = map_at(fd, h.attach_address, h.piece_size);
    if (p == nullptr) {
        const int e = errno;
        close(fd);
        errno = e;
        return 0;
    }
    // The state is filled in only now, so a failed attempt leaves no half-set fields. The
    // configuration name is kept to let link_shm notice that the installation has changed since.
    g.header = static_cast<al_shm_header *>(p);
    g.mapped_size = h.piece_size;
    g.region_fd = fd;
    std::snprintf(g.config, sizeof g.config, "%s", n.config);
    return 1;
}

int link_shm(void) {
    if (g_combo != nullptr) {
        const int rc = g_combo->attach();
        if (rc == 0 && g_combo->header_address != nullptr) {
            auto *h = static_cast<al_shm_header *>(g_combo->header_address());
            g.anchors = h != nullptr ? h->anchors : nullptr;
        }
        return rc;
    }
    if (g.header != nullptr) {
        al_shm_object_names n;
        // A process can hold one region at a time, since there is one set of state. If the
        // installation now names another configuration, the call fails and the present attach is
        // kept.
        if (al_shm_object_names_get(&n) == 0 && std::strcmp(n.config, g.config) != 0) {
            Log_mesg(kSource, __LINE__, kKeyword, 0,
                     "link_shm: this process is attached to the shared memory of %s and cannot "
                     "attach that of %s as well",
                     g.config, n.config);
            return 1;
        }
        if (!attached_here()) {
            // A forked child of an attached process: the mapping is its parent's, the attach
            // becomes its own now (with links of its own).
            if (g.mutex == nullptr || !enter_this_process()) return 1;
            // Set before the links are counted anew, as attached_here judges by it. The inherited
            // count belongs to the parent and is dropped.
            g.owner = getpid();
            g.link_count = 0;
            shm_send_command(AL_SHM_CMD_ATTACHED, static_cast<int32_t>(getpid()));
        }
        ++g.link_count;
        return 0;
    }
    if (g.num_segs != 0)
        Log_mesg(kSource, __LINE__, kKeyword, 0, "sNumSegs %d in link_shm\n", g.num_segs);
    al_shm_object_names n;
    if (!names_now(&n)) return 1;
    // The mutex comes first because the table entry made further down is written under it. Its
    // absence gives -1; the other failures give 1.
    if (!open_mutex(n)) {
        Log_mesg(kSource, __LINE__, kKeyword, LOG_ERRNO,
                 "OpenMutex( '%s' ) failed (error %d). Check whether Shared Memory Manager is "
                 "running.\n",
                 n.mutex, errno);
        return -1;
    }
    if (!link_first_segment()) {
        // Saved before the log and the clean-up, which may both change errno.
        const int e = errno;
        Log_mesg(kSource, __LINE__, kKeyword, LOG_ERRNO,
                 "link_shm: Cannot link to shared memory (errno %d). Check whether shared memory "
                 "is loaded.\n",
                 e);
        close_all();
        return 1;
    }
    // Once the process is in the table, clears and destroys by other processes are refused.
    // Without an entry the attach is undone, because a clear could not see this process.
    if (!enter_this_process()) {
        close_all();
        return 1;
    }
    g.owner = getpid();
    g.num_segs = 1;
    g.anchors = g.header->anchors;
    // The result is ignored on purpose: the attach holds even with no service to hear of it, since
    // the table and not the service's count guards the region.
    shm_send_command(AL_SHM_CMD_ATTACHED, static_cast<int32_t>(getpid()));
    ++g.link_count;
    return 0;
}

int link_shm_quiet(void) {
    // Logging is switched back on only if it was on before, so a caller that had turned it off is
    // not overruled.
    const bool was_on = al_log_is_enabled() != 0;
    if (was_on) log_disable();
    const int rc = link_shm();
    if (was_on) log_enable();
    return rc;
}

int unlink_shm(void) {
    if (g_combo != nullptr) return g_combo->detach();
    if (!attached_here()) {
        Log_mesg(kSource, __LINE__, kKeyword, 0, "unlink_shm: Shared memory not attached\n");
        return 1;
    }
    // With two links the first call only lowers the count and returns 1; the second reaches 0 and
    // detaches. A result of 1 thus means that this call did not detach.
    if (--g.link_count > 0) return 1;
    g.link_count = 0;
    // The order matters: the table entry needs the mutex and the command needs the mapped header,
    // so close_all comes last.
    shm_lock();
    table_leave(getpid());
    shm_unlock();
    shm_send_command(AL_SHM_CMD_DETACHED, static_cast<int32_t>(getpid()));
    close_all();
    return 0;
}

int shm_link_count(void) {
    if (g_combo != nullptr) return g_combo->link_count();
    // A forked child that has not linked yet gets 0, although it has inherited its parent's count.
    return attached_here() ? g.link_count : 0;
}

al_shm_header *shm_header(void) {
    if (g_combo != nullptr)
        return g_combo->header_address != nullptr
                   ? static_cast<al_shm_header *>(g_combo->header_address())
                   : nullptr;
    return g.header;
}

uint32_t *shm_anchors(void) {
    al_shm_header *h = shm_header();
    return h != nullptr ? h->anchors : nullptr;
}

int shm_contains(const void *pointer, size_t size) {
    const al_shm_header *h = shm_header();
    if (h == nullptr || pointer == nullptr) return 0;
    const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    const uintptr_t base = reinterpret_cast<uintptr_t>(h);
    // Written with differences so that no sum can overflow; size <= piece_size is tested before
    // the subtraction relies on it. In a piece of 4096 bytes, 8 bytes fit at offset 4088 but not
    // at 4089.
    return p >= base && size <= h->piece_size && p - base <= h->piece_size - size ? 1 : 0;
}

// 0 stands for "not in the region". The narrowing loses nothing because a region is accepted only
// below AL_SHM_ADDRESS_LIMIT.
uint32_t shm_address_of(const void *pointer) {
    if (!shm_contains(pointer, 1)) return 0;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Turns an address stored in the region into a pointer, or null when any part of the `size` bytes
// lies outside what has been allocated. This lets callers use slot values without checking them
// first.
void *shm_pointer(uint32_t address, size_t size) {
    al_shm_header *h = shm_header();
    if (h == nullptr || address == 0) return nullptr;
    void *p = address_pointer(address);
    // Only the part handed out so far holds anything.
    const uint32_t end = load32(&h->pieces[0].next_free);
    if (!shm_contains(p, size) || static_cast<uint64_t>(address) + size > end) return nullptr;
    return p;
}

const char *shm_text(uint32_t address) {
    const auto *p = static_cast<const char *>(shm_pointer(address, 1));
    if (p == nullptr) return nullptr;
    const uint32_t end = load32(&shm_header()->pieces[0].next_free);
    // The terminator must come before the end of the allocated part, so a caller can read the text
    // as a C string without running past it.
    return std::memchr(p, '\0', end - address) != nullptr ? p : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Blocks and the mutex
// ---------------------------------------------------------------------------------------------

void *shm_brk(size_t size) {
    if (g_combo != nullptr) return g_combo->allocate(size);
    // A process that is not attached gets attached here, and this link stays until someone calls
    // unlink_shm for it.
    if (!attached_here() && link_shm() != 0) return nullptr;
    al_shm_header *h = g.header;
    const uint32_t piece_size = h->piece_size;
    // Sizes beyond the piece are refused as they are: rounding would wrap the largest ones.
    const uint64_t n =
        size > piece_size + uint64_t{8} ? uint64_t{size} : (uint64_t{size} + 7) & ~uint64_t{7};
    // `n` is the size rounded up to a multiple of 8, so 13 becomes 16 and 16 stays 16. This keeps
    // the next free address on an 8-byte boundary for the following block.
    if (n > piece_size) {
        // Set before the log call for its use and once more after it, in case logging changed it.
        errno = EDOM;
        Log_mesg(kSource, __LINE__, kKeyword, 0, "Requested size > buffersize: %llu > %u\n",
                 static_cast<unsigned long long>(n), piece_size);
        errno = EDOM;
        return nullptr;
    }
    shm_lock();
    al_shm_piece &rec = h->pieces[0];
    const uint32_t next = load32(&rec.next_free);
    uint32_t free_bytes = rec.free_bytes;
    const uint64_t end = static_cast<uint64_t>(rec.base) + piece_size;
    // A next address inside the header or beyond the piece cannot be repaired by calculation, so
    // the allocation is refused and the record left as it is.
    if (next < rec.base + AL_SHM_HEADER_SIZE || next > end) {
        shm_unlock();
        Log_mesg(kSource, __LINE__, "SHM", 0,
                 "shm_brk: the allocation record of the shared memory is damaged (next 0x%08x, "
                 "free %u)",
                 next, free_bytes);
        errno = EFAULT;
        return nullptr;
    }
    // The two fields must always agree: in a piece of 4096 bytes with the next address 1144 bytes
    // above the base, the free count has to be 2952.
    if (free_bytes != end - next) {
        // A process ended between the two stores below: the next free address is the truth (the
        // block it was taking is lost, nothing else).
        Log_mesg(kSource, __LINE__, "SHM", LOG_WARNING,
                 "shm_brk: the allocation record of the shared memory was left half-changed (next "
                 "0x%08x, free %u); repaired",
                 next, free_bytes);
        free_bytes = static_cast<uint32_t>(end - next);
        rec.free_bytes = free_bytes;
    }
    if (free_bytes < n) {
        // The mutex is released before the callback runs, so other processes are not kept waiting
        // by what it does.
        shm_unlock();
        if (g.full == nullptr || g.full() == 0)
            Log_mesg(kSource, __LINE__, "SHM", 0,
                     "shm_brk errno: most possible no more shared memory space\r\n");
        errno = ENOMEM;
        return nullptr;
    }
    // The next free address first: should the process end between the two stores, the record is
    // repaired from it by the next allocation.
    store32(&rec.next_free, next + static_cast<uint32_t>(n));
    // Still under the mutex. Blocks are not given back singly; the space returns only when the
    // region is cleared.
    rec.free_bytes = free_bytes - static_cast<uint32_t>(n);
    set_counter(AL_SHM_COUNTER_USED,
                static_cast<int64_t>(h->piece_count) * piece_size - rec.free_bytes);
    shm_unlock();
    void *block = address_pointer(next);
    // Done after the unlock, since the range already belongs to this caller alone and a large
    // block would hold up the others.
    std::memset(block, 0, n);
    return block;
}

char *shm_strdup(const char *text) {
    // A null text and a failed allocation both give null; errno from shm_brk tells of the second.
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(shm_brk(n));
    if (copy != nullptr) std::memcpy(copy, text, n);
    return copy;
}

void shm_lock(void) {
    if (g_combo != nullptr) {
        g_combo->lock();
        return;
    }
    if (g.mutex == nullptr) {
        Log_mesg(kSource, __LINE__, kKeyword, 0, "get semid %d failed, error %d", -1, EBADF);
        return;
    }
    // Being recursive, the mutex can be locked again by the thread that holds it, and each lock
    // then needs an unlock of its own.
    const int rc = pthread_mutex_lock(&g.mutex->mutex);
    if (rc == EOWNERDEAD) {
        // After EOWNERDEAD the caller holds the lock. Without this call the next unlock would make
        // the mutex unusable for every process. Data the dead holder left half-changed is not
        // mended here; shm_brk checks its own record.
        pthread_mutex_consistent(&g.mutex->mutex);
        Log_mesg(kSource, __LINE__, kKeyword, LOG_WARNING,
                 "The shared-memory mutex was held by a process that ended; it is taken over");
    } else if (rc != 0) {
        errno = rc;
        Log_mesg(kSource, __LINE__, kKeyword, LOG_ERRNO, "get semid %d failed, error %d",
                 g.mutex_fd, rc);
    }
}

void shm_unlock(void) {
    if (g_combo != nullptr) {
        g_combo->unlock();
        return;
    }
    // Like shm_lock it returns nothing, so a failed release shows only in the log and in errno.
    const int rc = g.mutex != nullptr ? pthread_mutex_unlock(&g.mutex->mutex) : EBADF;
    if (rc != 0) {
        errno = rc;
        Log_mesg(kSource, __LINE__, kKeyword, LOG_ERRNO, "ReleaseMutex( %d ) failed, error %d",
                 g.mutex_fd, rc);
    }
}

void shm_set_full_callback(shm_full_fn callback) {
    if (g_combo != nullptr) {
        g_combo->set_full_callback(callback);
        return;
    }
    g.full = callback;
}

int shm_info(shm_info_record *record) {
    if (g_combo != nullptr) return g_combo->info(record);
    if (record == nullptr) return -1;
    // Cleared before the attach test, so a caller that ignores the -1 finds zeros in the record.
    // The values are read without the mutex and may be out of date on return.
    std::memset(record, 0, sizeof *record);
    if (g.header == nullptr) return -1;
    record->attach_address = g.header->attach_address;
    record->total_size = g.header->piece_count * g.header->piece_size;
    record->free_bytes = load32(&g.header->pieces[0].free_bytes);
    record->attach_count = load32(&g.header->attach_count);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Service side
// ---------------------------------------------------------------------------------------------

int shm_create(int32_t piece_size, int32_t piece_count, uint32_t address, int32_t flags) {
    if (g_combo != nullptr) return g_combo->create(piece_size, piece_count, address, flags);
    // Already mapped in this process: the call counts as one more link and ignores the requested
    // size and address.
    if (g.header != nullptr) {
        std::fprintf(stderr, "Note: Shared memory already created (attached at %p).\n",
                     static_cast<void *>(g.header));
        ++g.link_count;
        return 1;
    }
    al_shm_object_names n;
    if (!names_now(&n)) return 0;
    // With the mask at 0 the semaphores get exactly kObjectMode; unlike the mutex and region
    // objects they get no fchmod. UmaskBack restores the mask at each return, early ones included.
    const mode_t old_mask = umask(0);
    struct UmaskBack {
        mode_t m;
        ~UmaskBack() { umask(m); }
    } umask_back{old_mask};

    // A region that exists and can be mapped is taken over as it is.
    if (open_mutex(n)) {
        // The contents and attached processes of the existing region are kept; only the semaphores
        // are made new, which also discards a command that was not read.
        if (link_first_segment() && create_semaphores(n)) {
            std::fprintf(stderr, "Note: Shared memory already created (attached at %p).\n",
                         static_cast<void *>(g.header));
            // Senders test this id to see whether the service lives, so a restarted service must
            // replace the old one.
            g.mutex->service_pid = static_cast<int32_t>(getpid());
            // The service owns its attach without being in the table, which is filled by link_shm.
            // It is therefore not among the processes that shm_attached_processes lists on this
            // account.
            g.owner = getpid();
            g.num_segs = 1;
            g.anchors = g.header->anchors;
            ++g.link_count;
            return 1;
        }
        // Undoes whatever part of the takeover succeeded before building anew.
        close_all();
    }

    if (!create_mutex(n)) {
        Log_mesg(kSource, __LINE__, kKeyword, LOG_ERRNO, "CreateMutex( '%s' ) failed (error %d)",
                 n.mutex, errno);
        g.create_failed = true;
        return 0;
    }
    if (!create_semaphores(n)) {
        g.create_failed = true;
        close_all();
        return 0;
    }
    // Raised before the limit check, so that the size actually used is the one tested.
    if (piece_size < AL_SHM_MIN_SIZE) {
        Log_mesg(kSource, __LINE__, kKeyword, LOG_INFO,
                 "Requested size (%d bytes) of a shared memory segment is too small, set to %d "
                 "bytes",
                 piece_size, AL_SHM_MIN_SIZE);
        piece_size = AL_SHM_MIN_SIZE;
    }
    if (address == 0) address = AL_SHM_DEFAULT_ADDRESS;
    // The cast to 64 bits prevents a high address plus the size from wrapping round and passing
    // the limit.
    if (piece_count < 1 || piece_count > 3 || address % static_cast<uint32_t>(getpagesize()) != 0 ||
        static_cast<uint64_t>(address) + static_cast<uint32_t>(piece_size) > AL_SHM_ADDRESS_LIMIT) {
        Log_mesg(kSource, __LINE__, kKeyword, 0,
                 "Cannot create shared memory of %d piece(s) of %d bytes at 0x%08x: the count must "
                 "be 1 to 3 and the region must lie page-aligned below 0x%08x",
                 piece_count, piece_size, address, AL_SHM_ADDRESS_LIMIT);
        close_all();
        g.create_failed = true;
        return 0;
    }
    // Removes a region that could not be taken over, as the exclusive create would fail on its
    // name.
    shm_unlink(n.posix_region);
    const int fd = shm_open(n.posix_region, O_RDWR | O_CREAT | O_EXCL, kObjectMode);
    if (fd < 0 || ftruncate(fd, piece_size) != 0) {
        const int e = errno;
        Log_mesg(kSource, __LINE__, kKeyword, LOG_ERRNO,
                 "CreateFileMapping for piece \"%s\" failed: error %d", n.region, e);
        Log_mesg(kSource, __LINE__, kKeyword, 0, "shmget failed");
        if (fd >= 0) close(fd);
        // The name is removed again so that no later process finds a region without a valid
        // header.
        shm_unlink(n.posix_region);
        close_all();
        if (destroy_shm() != 0) Log_mesg(kSource, __LINE__, kKeyword, 0, "destroy_shm failed");
        return 0;
    }
    fchmod(fd, kObjectMode);
    void *p = map_at(fd, address, static_cast<size_t>(piece_size));
    if (p == nullptr) {
        close(fd);
        shm_unlink(n.posix_region);
        close_all();
        if (destroy_shm() != 0) Log_mesg(kSource, __LINE__, kKeyword, 0, "destroy_shm failed");
        return 0;
    }
    auto *h = static_cast<al_shm_header *>(p);
    // The new object reads as zero, so the anchors, the attach count, the mailbox and the records
    // of pieces 1 and 2 need no setting here.
    h->piece_size = static_cast<uint32_t>(piece_size);
    h->piece_count = static_cast<uint32_t>(piece_count);
    h->creation_flags = static_cast<uint32_t>(flags);
    h->attach_address = address;
    h->pieces[0].base = address;
    // Allocation starts right behind the 144-byte header, and the free count is reduced by the
    // same amount, as shm_brk expects the two to agree.
    h->pieces[0].next_free = address + AL_SHM_HEADER_SIZE;
    h->pieces[0].free_bytes = static_cast<uint32_t>(piece_size) - AL_SHM_HEADER_SIZE;
    h->pieces[0].segment_id = static_cast<uint32_t>(n.key);
    const int64_t total = static_cast<int64_t>(piece_count) * piece_size;
    set_counter(AL_SHM_COUNTER_TOTAL, total);
    set_counter(AL_SHM_COUNTER_USED, total - h->pieces[0].free_bytes);
    g.header = h;
    g.mapped_size = static_cast<size_t>(piece_size);
    g.region_fd = fd;
    std::snprintf(g.config, sizeof g.config, "%s", n.config);
    g.anchors = h->anchors;
    g.mutex->service_pid = static_cast<int32_t>(getpid());
    g.owner = getpid();
    g.num_segs = 1;
    ++g.link_count;
    return 1;
}

int shm_attached_processes(int32_t *pids, int max) {
    if (g.mutex == nullptr) return -1;
    shm_lock();
    // Passing 0 as `self` includes the calling process if it is in the table. The scan also clears
    // entries of processes that have ended.
    const int n = table_others(0, pids, max);
    shm_unlock();
    return n;
}

int shm_request_service(int32_t argument) {
    // An attached process sends directly. Any other maps the region just for this one command,
    // without a table entry or link, and closes everything afterwards.
    if (g.header != nullptr) return shm_send_command(AL_SHM_CMD_SERVICE, argument);
    al_shm_object_names n;
    if (!names_now(&n)) return -1;
    if (!open_mutex(n) || !link_first_segment()) {
        close_all();
        return -1;
    }
    const int rc = shm_send_command(AL_SHM_CMD_SERVICE, argument);
    close_all();
    return rc;
}

int shm_service_pid(void) {
    // When the mutex object is not open yet, it is opened for this one read and closed again; the
    // region itself is not needed. The result is 0 when no service is recorded or it has ended.
    const bool own = g.mutex == nullptr;
    if (own) {
        al_shm_object_names n;
        if (al_shm_object_names_get(&n) != 0 || !open_mutex(n)) return 0;
    }
    const pid_t pid = g.mutex->service_pid;
    if (own) close_mutex();
    return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH) ? pid : 0;
}

// The sender takes the "free" semaphore, fills in the command and posts the "waiting" one; the
// service reads it and posts "free" again in shm_get_command. The header thus holds one command at
// a time. Each failure on the way ends in the same message and -1.
int shm_send_command(int command, int32_t argument) {
    al_shm_object_names n;
    sem_t *free_sem = SEM_FAILED, *wait_sem = SEM_FAILED;
    bool ok = g.header != nullptr && al_shm_object_names_get(&n) == 0;
    if (ok) {
        // Opened anew for every command because a restarted service replaces both semaphores under
        // the same names.
        free_sem = sem_open(n.posix_semaphore[0], 0);
        wait_sem = sem_open(n.posix_semaphore[1], 0);
        ok = free_sem != SEM_FAILED && wait_sem != SEM_FAILED;
    }
    // A service that is gone cannot read the mailbox: do not wait for it.
    if (ok && g.mutex != nullptr) {
        const pid_t service = g.mutex->service_pid;
        // An unknown service id (0) does not stop the sending; the time limit below then covers a
        // service that is absent.
        ok = service <= 0 || kill(service, 0) == 0 || errno != ESRCH;
    }
    if (ok) {
        struct timespec deadline;
        // The deadline is one fixed point in time, so waits resumed after signals do not add up to
        // more than 10 seconds. The monotonic clock is unaffected by changes to the system time.
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += kMailboxWaitSeconds;
        int rc;
        while ((rc = sem_clockwait(free_sem, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
        }
        ok = rc == 0;
    }
    if (ok) {
        // Relaxed stores are enough: the semaphore admits one sender at a time, and the post that
        // follows makes both fields visible to the reader.
        __atomic_store_n(&g.header->command_code, static_cast<uint32_t>(command), __ATOMIC_RELAXED);
        __atomic_store_n(&g.header->command_argument, static_cast<uint32_t>(argument),
                         __ATOMIC_RELAXED);
        ok = sem_post(wait_sem) == 0;
    }
    if (free_sem != SEM_FAILED) sem_close(free_sem);
    if (wait_sem != SEM_FAILED) sem_close(wait_sem);
    if (!ok) {
        Log_mesg(kSource, __LINE__, kKeyword, 0, "Failed to send command %d, arg %d to SHMSERV",
                 command, argument);
        return -1;
    }
    return 0;
}

void *shm_command_semaphore(void) {
    // Null except in the process that created the semaphores. It counts waiting commands, and
    // shm_get_command does not wait on it itself, so the caller has to do so first.
    return g.sem[1];
}

int shm_get_command(int *command, int32_t *argument) {
    if (g.sem[0] == nullptr || g.sem[1] == nullptr || g.header == nullptr) {
        Log_mesg(kSource, __LINE__, kKeyword, 0, "Failed to get command for SHMSERV");
        return -1;
    }
    if (command != nullptr)
        *command = static_cast<int>(__atomic_load_n(&g.header->command_code, __ATOMIC_ACQUIRE));
    if (argument != nullptr)
        *argument =
            static_cast<int32_t>(__atomic_load_n(&g.header->command_argument, __ATOMIC_ACQUIRE));
    // Posted after both fields are copied, or the next sender could overwrite them. One call per
    // received command is the rule: an extra post would let two senders into the mailbox at once.
    sem_post(g.sem[0]);
    return 0;
}

int shm_attach_count(void) {
    // This is the count kept through the up and down functions. It can differ from the attach
    // table, which is what a clear goes by.
    return g.header != nullptr ? static_cast<int>(load32(&g.header->attach_count)) : 0;
}

int shm_attach_count_up(void) {
    if (g.header == nullptr) return 0;
    // The atomic step replaces the mutex here, and the returned value is the new count.
    const uint32_t n = __atomic_add_fetch(&g.header->attach_count, 1, __ATOMIC_ACQ_REL);
    set_counter(AL_SHM_COUNTER_ATTACHES, n);
    return static_cast<int>(n);
}

int shm_attach_count_down(void) {
    if (g.header == nullptr) return 0;
    uint32_t n = load32(&g.header->attach_count);
    // A detach without an attach (a process started before the service) must not wrap.
    while (n > 0 && !__atomic_compare_exchange_n(&g.header->attach_count, &n, n - 1, false,
                                                 __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    }
    // A failed exchange loads the current count into `n`, so after the loop `n` is the value
    // before the decrement, or 0 if there was nothing to take off: 1 gives 0, and 0 stays 0.
    const uint32_t now = n > 0 ? n - 1 : 0;
    set_counter(AL_SHM_COUNTER_ATTACHES, now);
    return static_cast<int>(now);
}

// -1 means that no region is mapped, 0 either another segment id or a count of 0.
int shm_attach_count_of(int32_t segment_id) {
    if (g.header == nullptr) return -1;
    if (g.header->pieces[0].segment_id != static_cast<uint32_t>(segment_id)) return 0;
    return static_cast<int>(load32(&g.header->attach_count));
}

int shm_dump(shm_dump_fn out, void *argument) {
    if (g_combo != nullptr) return g_combo->dump(out, argument);
    static const char *const kLabels[16] = {
        "Reserved",    "Objects",      "File Addr.", "Domain Addr.", "not used", "Security Files",
        "Compnrs",     "Db driver DD", "Ref. Addr",  "not used",     "not used", "Vshell Cmd",
        "Audit SeqNr", "Options",      "not used",   "Shm Timer"};
    static const char *const kOldLabels[16] = {
        "Reserved", "Zisam",    "File Addr.", "Domain Addr.", "Objects",  "Windows",
        "Isam",     "Isam Shm", "Ref. Addr",  "Db Users",     "Db Locks", "Vshell Cmd",
        "Db Txn",   "Options",  "Db Sar",     "Shm Timer"};
    bool attached_here = false;
    // Attaches only for the dump if the process has no mapping, and the flag makes sure that just
    // this link is released at the end.
    if (g.header == nullptr) {
        if (link_shm() != 0) return 1;
        attached_here = true;
    }
    // Sends each line to the callback with its format and arguments, or to stderr when there is no
    // callback.
    auto print = [&](const char *format, auto... args) {
        if (out != nullptr)
            out(argument, format, args...);
        else
            std::fprintf(stderr, format, args...);
    };
    const uint32_t *slots = g.header->anchors;
    const uint32_t version = ShmGetVersion(shm_pointer(load32(&slots[AL_SHM_SLOT_OBJECTS]), 4));
    // The version found through the objects slot decides which label set applies, because the same
    // slot numbers had other uses in the older layout.
    const bool versioned = version == SHM_DIRECTORY_VERSION;
    const int type = ShmGetType();
    for (int i = 0; i < 16; ++i) {
        const uint32_t value = load32(&slots[i]);
        const char *label = versioned ? kLabels[i] : kOldLabels[i];
        if (i == AL_SHM_SLOT_OBJECTS && versioned) {
            print((type & SHM_TYPE_SDS) != 0
                      ? "%-20s\t0x%08x version 0x%08x (caller is using %s shm directory service)\n"
                      : "%-20s\t0x%08x version 0x%08x (caller is using %s shm nodes )\n",
                  label, value, version, (type & SHM_TYPE_STATIC) != 0 ? "static" : "dynamic");
        } else {
            print("%-20s\t0x%08x\n", label, value);
        }
        // Puts an empty line after slots 3, 7, 11 and 15.
        if (i % 4 == 3) print("\n");
    }
    if (attached_here) unlink_shm();
    return 0;
}

int shm_clear(void) {
    if (g_combo != nullptr) return g_combo->clear();
    // The clear takes a link of its own and gives it back at the end, so a process attached before
    // stays attached. The call returns -1 both when it cannot attach and when other processes are
    // attached.
    if (link_shm() != 0) return -1;
    int rc = remove_pieces(false);
    if (rc == 0) {
        shm_lock();
        reset_region(g.header, g.region_fd);
        // The cached record lay in the memory just reset; shm_clock_read must look it up again.
        g.clock = nullptr;
        shm_unlock();
    }
    unlink_shm();
    return rc;
}

int shm_destroy(void) {
    if (g_combo != nullptr) return g_combo->destroy();
    // The results are 1 for destroyed, 0 when there was nothing to attach to and -1 when other
    // processes still use the region.
    if (link_shm() != 0) return 0;
    // The link just made counts as this process's own attach.
    --g.link_count;
    if (remove_pieces(true) != 0) {
        // Puts back the link removed above, so that unlink_shm releases exactly that one and
        // earlier links survive the refusal.
        ++g.link_count;
        unlink_shm();
        return -1;
    }
    // The region is already unmapped by remove_pieces, so this closes the mutex and the
    // semaphores.
    close_all();
    g.link_count = 0;
    al_shm_remove_objects();
    return 1;
}

// Resets the region through a temporary mapping, without attaching and without using `g`. It
// returns 0 when there is no region object and 1 otherwise, even if the header could not be used
// or the mapping failed.
int shm_clear_at(uint32_t address, int use_address) {
    al_shm_object_names n;
    if (al_shm_object_names_get(&n) != 0) return 0;
    const int fd = shm_open(n.posix_region, O_RDWR, 0);
    if (fd < 0) return 0;
    al_shm_header h;
    off_t size = 0;
    if (!read_header(fd, &h, &size) || h.piece_size < AL_SHM_MIN_SIZE ||
        h.piece_size > static_cast<uint64_t>(size)) {
        close(fd);
        return 1;
    }
    void *p = nullptr;
    if (use_address && address != 0) {
        // The requested address is only a preference. reset_region computes the addresses it
        // stores from the header and writes through the view, so any mapping will do and the
        // attempt below takes whatever is free.
        p = mmap(address_pointer(address), h.piece_size, PROT_READ | PROT_WRITE,
                 MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
        if (p != MAP_FAILED && p != address_pointer(address)) munmap(p, h.piece_size);
        if (p != address_pointer(address)) p = nullptr;
    }
    if (p == nullptr) {
        p = mmap(nullptr, h.piece_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) p = nullptr;
    }
    if (p != nullptr) {
        reset_region(static_cast<al_shm_header *>(p), fd);
        munmap(p, h.piece_size);
    }
    close(fd);
    return 1;
}

al_shm_header *shm_region_with_room(size_t size) {
    al_shm_header *h = shm_header();
    // Read without the mutex, so the answer is a snapshot: another process may take the room
    // before the caller allocates, and shm_brk still has to be checked.
    if (h == nullptr || load32(&h->pieces[0].free_bytes) < size) return nullptr;
    return h;
}

int shm_counters_open(void) {
    // References that are already open are kept, so a repeated call does not open them twice.
    for (int i = 0; i < 4; ++i)
        if (g_perf[i] == nullptr)
            g_perf[i] = al_perf_open(AL_SHM_COUNTER_TOTAL + i, AL_PERF_OBJ_SHM);
    // Brings the counters up to date from the header, since earlier changes reached only the local
    // copies while no references were open.
    if (g.header != nullptr) {
        const int64_t total = static_cast<int64_t>(g.header->piece_count) * g.header->piece_size;
        set_counter(AL_SHM_COUNTER_TOTAL, total);
        set_counter(AL_SHM_COUNTER_USED, total - g.header->pieces[0].free_bytes);
        set_counter(AL_SHM_COUNTER_ATTACHES, g.header->attach_count);
    }
    set_counter(AL_SHM_COUNTER_RUNNING, 1);
    return 0;
}

int shm_counters_close(void) {
    // Must come before the references are released, otherwise the 0 would no longer reach the
    // performance block.
    set_counter(AL_SHM_COUNTER_RUNNING, 0);
    for (al_perf_counter *&perf : g_perf) {
        al_perf_release(perf);
        perf = nullptr;
    }
    return 0;
}

// Despite its name it only sets the two size counters to 0; the objects are removed by
// al_shm_remove_objects.
int destroy_shm(void) {
    set_counter(AL_SHM_COUNTER_TOTAL, 0);
    set_counter(AL_SHM_COUNTER_USED, 0);
    return 0;
}

int shm_unmap(void *address) {
    // Accepts nothing but the address of the mapped header. The mutex and the semaphores stay
    // open.
    if (address == nullptr || address != g.header) return -1;
    close_region();
    g.link_count = 0;
    return 0;
}

int64_t shm_counter_value(int counter) {
    return counter >= 0 && counter < 16 ? g_counters[counter] : 0;
}

void shm_set_counter_hook(void (*hook)(int counter, int64_t value)) {
    // The hook runs inside set_counter, which shm_brk calls with the mutex held, so it must not
    // wait for another process that needs the region. Null removes it.
    g_counter_hook = hook;
}

// ---------------------------------------------------------------------------------------------
// The shared clock
// ---------------------------------------------------------------------------------------------

int shm_clock_set(int64_t seconds, int enabled) {
    uint32_t *slots = shm_anchors();
    if (slots == nullptr) return -1;
    // Held from the lookup to the end, so two processes cannot both find the slot empty and each
    // create a record. shm_brk locks again inside, which the recursive mutex permits.
    shm_lock();
    auto *c = static_cast<al_shm_clock *>(
        shm_pointer(load32(&slots[AL_SHM_SLOT_TIMER]), sizeof(al_shm_clock)));
    if (c == nullptr) {
        c = static_cast<al_shm_clock *>(shm_brk(sizeof(al_shm_clock)));
        if (c == nullptr) {
            shm_unlock();
            return -1;
        }
        // Published before it is filled. Readers that find it early see a zeroed record, whose
        // `enabled` of 0 means that there is no clock.
        store32(&slots[AL_SHM_SLOT_TIMER], shm_address_of(c));
    }
    // The time is stored before the flag, so a reader that sees the clock enabled also sees a time
    // that was set.
    __atomic_store_n(&c->seconds, seconds, __ATOMIC_RELEASE);
    __atomic_store_n(&c->enabled, enabled, __ATOMIC_RELEASE);
    shm_unlock();
    return 0;
}

int shm_clock_read(int64_t *seconds) {
    uint32_t *slots = shm_anchors();
    if (slots == nullptr) return 0;
    // The record is looked for until found, then kept for as long as the region stays attached.
    if (g.clock == nullptr)
        g.clock = static_cast<al_shm_clock *>(
            shm_pointer(load32(&slots[AL_SHM_SLOT_TIMER]), sizeof(al_shm_clock)));
    // A disabled clock reads like a missing one: the result is 0 and *seconds is not written. No
    // mutex is taken, which keeps frequent reads cheap.
    if (g.clock == nullptr || __atomic_load_n(&g.clock->enabled, __ATOMIC_ACQUIRE) == 0) return 0;
    *seconds = __atomic_load_n(&g.clock->seconds, __ATOMIC_ACQUIRE);
    return 1;
}

}  // extern "C"

// Processes share these records as raw bytes, so their sizes are part of the region's format. The
// header size is also the offset of the first block, and a larger header would overlap it.
static_assert(sizeof(al_shm_header) == AL_SHM_HEADER_SIZE, "the region header is 144 bytes");
static_assert(sizeof(al_shm_piece) == 16, "a piece record is 16 bytes");
static_assert(sizeof(al_shm_clock) == 16, "the clock record is 16 bytes");
