// The object directory in the shared-memory region: the nodes hash tables and the directory
// service's block lists, their lookups, registrations and walks.
#include "platform/al_shm_objects.h"

#include <sched.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/al_env.h"
#include "platform/al_log.h"
#include "platform/al_shm.h"
#include "platform/al_user.h"

namespace {

// Programs look up objects kept in shared memory here, in one of two formats that ShmGetType picks
// for the process. In nodes format a registration is hashed by path and, unless its kind is
// SHM_KIND_FILE, also by name; in the other, sorted blocks under a machine and device hold it by
// file number and base name. Changes run under shm_lock, while lookups normally take no lock:
// records are filled first and then published with store32, and sds_search compares change
// counters to notice a block being altered. A registering process attaches, installs an allocator
// and, for nodes, calls ShmInitNodes before ShmAddObject.
constexpr const char *kSource = "al_shmcontent";
// The longest resolved path that is known to be whole (the stream layer keeps 255 characters).
constexpr size_t kResolvedPathMax = 254;
// Without a size file the bucket arrays are sized for about a thousand objects.
constexpr int64_t kDefaultSizeFileBytes = 3 * 1021;
// Four bytes for each bucket at this limit make 0xFFFFFFFC, so the size of a bucket array still
// fits in 32 bits.
constexpr uint32_t kMaxBuckets = 0x3FFFFFFF;

// 0 means not yet determined; ShmGetType fills it on first use and later environment changes have
// no effect until ShmResetProcessState.
int g_type = 0;
// -1 means that SHMTRACE has not been read yet.
int g_trace = -1;
// Each format has its own allocator, null until ShmInstallAlloc sets it. Without one this process
// can look up but not register.
shm_alloc_fn g_alloc_nodes = nullptr;
shm_alloc_fn g_alloc_sds = nullptr;
// Cached answer of ShmLoadPossible: -1 unknown, otherwise 0 or 1. Whoever changes an allocator
// must set it back to -1.
int g_load_possible = -1;
// Kept apart from the text because an empty combination may have been set on purpose.
bool g_pac_set = false;
char g_pac[SHM_PACCOMB_SIZE] = "";

// Pairs with store32: a reader that sees a published address also sees everything written to the
// record before it was published. Lookups that hold no lock depend on this.
uint32_t load32(const uint32_t *p) {
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
void store32(uint32_t *p, uint32_t v) {
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

bool use_sds() {
    return (ShmGetType() & SHM_TYPE_SDS) != 0;
}

shm_alloc_fn current_alloc() {
    return use_sds() ? g_alloc_sds : g_alloc_nodes;
}

// A NUL-terminated text at a region address, or null when it does not end inside the region.
const char *region_text(uint32_t address) {
    return shm_text(address);
}

// The whole record must lie in the used part of the region, otherwise the result is null. Address
// 0 gives null too, which is what ends the loops over chains.
template <typename T>
T *region_record(uint32_t address) {
    return static_cast<T *>(shm_pointer(address, sizeof(T)));
}

// Allocates through the allocator and checks that the block lies in the region.
void *region_alloc(shm_alloc_fn allocator, size_t size) {
    // A missing allocator, a full region and a block outside the region all look the same to the
    // caller: null.
    if (allocator == nullptr) return nullptr;
    void *p = allocator(size);
    if (p == nullptr || !shm_contains(p, size)) return nullptr;
    // Callers rely on zeroed memory: new blocks start with count 0 and no neighbours, and new
    // bucket arrays with empty chains.
    std::memset(p, 0, size);
    return p;
}

char *region_copy(shm_alloc_fn allocator, const char *text) {
    const size_t n = std::strlen(text) + 1;
    auto *p = static_cast<char *>(region_alloc(allocator, n));
    if (p != nullptr) std::memcpy(p, text, n);
    return p;
}

// The package combination as stored: at most SHM_PACCOMB_SIZE - 1 characters.
void bounded_pac(char (&out)[SHM_PACCOMB_SIZE], const char *pac) {
    // Clearing the whole buffer ends the text even when strncpy fills it, and gives make_entry
    // defined bytes to copy. A null combination becomes the empty text.
    std::memset(out, 0, sizeof out);
    if (pac != nullptr) std::strncpy(out, pac, sizeof out - 1);
}

// Both sides are cut to the stored length before comparing, so an overlong combination still
// matches the entry that was registered with it. `stored` must have SHM_PACCOMB_SIZE readable
// bytes, but needs no NUL.
bool same_pac(const char *stored, const char *pac) {
    char a[SHM_PACCOMB_SIZE], b[SHM_PACCOMB_SIZE];
    std::memcpy(a, stored, sizeof a);
    a[sizeof a - 1] = '\0';
    bounded_pac(b, pac);
    return std::strcmp(a, b) == 0;
}

// Object names that do not depend on the package combination: "zt" first or second and third.
bool zt_name(const char *name) {
    // The tests run left to right so that a short name is not read past its NUL: the third
    // character is looked at only after the second proved to be 'z'.
    return (name[0] == 'z' && name[1] == 't') ||
           (name[0] != '\0' && name[1] == 'z' && name[2] == 't');
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Each character counts by its position, so order matters: with multiplier 3, "ab" gives 1*3*97 +
// 2*3*98 = 879 and "ba" gives 876. The sum wraps modulo 2^32. Processes sharing a table must
// compute it identically, or they search the wrong chain.
uint32_t weighted_sum(const char *text, uint32_t multiplier, size_t limit, bool lower) {
    uint32_t h = 0;
    for (size_t i = 0; text[i] != '\0' && i < limit; ++i) {
        const char c = lower ? ascii_lower(text[i]) : text[i];
        // Going through signed char gives bytes above 0x7F the same negative value whether plain
        // char is signed or not.
        h += static_cast<uint32_t>(i + 1) * multiplier *
             static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    return h;
}

// Lower-casing affects only the choice of bucket: paths that differ in case share a chain, and the
// callers' strcmp still tells them apart. Characters after the 255th do not count. The table must
// have passed usable_table, since a bucket count of 0 would divide by zero.
uint32_t path_bucket(const ShmNodeTable *t, const char *path) {
    return weighted_sum(path, t->multiplier, 255, true) % t->bucket_count;
}

// The combination's hash is reduced to a bucket number before the name's sum is added. For names
// accepted by zt_name it is left out, so that they land in one chain under any combination;
// nodes_by_name skips the comparison for the same names.
uint32_t name_bucket(const ShmNodeTable *t, const char *name, const char *pac) {
    uint32_t h = 0;
    if (!zt_name(name)) {
        char bounded[SHM_PACCOMB_SIZE];
        bounded_pac(bounded, pac);
        h = weighted_sum(bounded, t->multiplier, SIZE_MAX, false) % t->bucket_count;
    }
    h += weighted_sum(name, t->multiplier, SIZE_MAX, false);
    return h % t->bucket_count;
}

// The smallest prime above n (2 below 2).
uint32_t prime_above(uint64_t n) {
    if (n < 2) return 2;
    for (uint64_t c = n + 1;; ++c) {
        bool prime = c % 2 != 0 || c == 2;
        for (uint64_t d = 3; prime && d * d <= c; d += 2)
            if (c % d == 0) prime = false;
        if (prime) return c > kMaxBuckets ? kMaxBuckets : static_cast<uint32_t>(c);
    }
}

int64_t mtime_ns(const struct stat &st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// A buffer counts as filled when its inode or time is not zero, so callers that want it filled for
// them must pass a zeroed one.
bool stat_filled(const struct stat *st) {
    return st != nullptr && (st->st_ino != 0 || st->st_mtime != 0);
}

// ---- nodes ----

ShmNodeTable *versioned_table(uint32_t address) {
    auto *t = region_record<ShmNodeTable>(address);
    return t != nullptr && load32(&t->version) == SHM_DIRECTORY_VERSION ? t : nullptr;
}

// The table of the current layout: slot 1, else slot 4.
ShmNodeTable *node_table() {
    uint32_t *slots = shm_anchors();
    if (slots == nullptr) return nullptr;
    if (ShmNodeTable *t = versioned_table(load32(&slots[AL_SHM_SLOT_OBJECTS]))) return t;
    return versioned_table(load32(&slots[AL_SHM_SLOT_OLD_OBJECTS]));
}

// A table that can be searched: current version and bucket arrays present.
ShmNodeTable *usable_table() {
    ShmNodeTable *t = node_table();
    // ShmInitNodes stores the bucket count last, so a value other than 0 means that the multiplier
    // and both array addresses are already in place.
    if (t == nullptr || load32(&t->bucket_count) == 0) return nullptr;
    // Checking both arrays at full length here is what lets bucket_slot return its pointer
    // unchecked.
    if (shm_pointer(t->path_buckets, sizeof(uint32_t) * t->bucket_count) == nullptr ||
        shm_pointer(t->name_buckets, sizeof(uint32_t) * t->bucket_count) == nullptr)
        return nullptr;
    return t;
}

// The index must be below the bucket count of a table from usable_table. For index 5 the range
// check covers 6 words, 24 bytes, and the result points at the last of them.
uint32_t *bucket_slot(uint32_t array, uint32_t index) {
    return static_cast<uint32_t *>(shm_pointer(array, sizeof(uint32_t) * (index + 1))) + index;
}

// Compares the file's present modification time, to the nanosecond, with the one recorded at
// registration. A file that cannot be found counts as changed.
bool file_unchanged(const ShmNodeEntry *e) {
    // With static type and no allocator in this process, the entry is accepted without looking at
    // the file system.
    if ((ShmGetType() & SHM_TYPE_STATIC) != 0 && !ShmLoadPossible()) return true;
    const char *path = region_text(e->path);
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) return false;
    // The time is stored as two 32-bit halves and joined here; make_entry splits it the same way.
    const uint64_t recorded = (static_cast<uint64_t>(e->time_high) << 32) | e->time_low;
    return static_cast<int64_t>(recorded) == mtime_ns(st);
}

void *entry_object(const ShmNodeEntry *e) {
    // The object's size is not known here, so only its first byte is checked to lie in the region.
    return shm_pointer(load32(&e->object), 1);
}

// Walks the chain without the lock. The first entry with this path decides: new entries go to the
// front, so it is the latest registration, and when its file has changed the answer is null with
// no older entry tried.
void *nodes_by_path(const char *path) {
    if (path == nullptr) return nullptr;
    ShmNodeTable *t = usable_table();
    if (t == nullptr) return nullptr;
    const uint32_t *head = bucket_slot(t->path_buckets, path_bucket(t, path));
    for (auto *e = region_record<ShmNodeEntry>(load32(head)); e != nullptr;
         e = region_record<ShmNodeEntry>(load32(&e->next))) {
        const char *p = region_text(e->path);
        if (p != nullptr && std::strcmp(p, path) == 0)
            return file_unchanged(e) ? entry_object(e) : nullptr;
    }
    return nullptr;
}

void *nodes_by_name(const char *name, const char *pac) {
    if (name == nullptr) return nullptr;
    ShmNodeTable *t = usable_table();
    if (t == nullptr) return nullptr;
    const bool any_pac = zt_name(name);
    const uint32_t *head = bucket_slot(t->name_buckets, name_bucket(t, name, pac));
    for (auto *e = region_record<ShmNodeEntry>(load32(head)); e != nullptr;
         e = region_record<ShmNodeEntry>(load32(&e->next))) {
        const char *n = region_text(e->name);
        if (n == nullptr || std::strcmp(n, name) != 0) continue;
        // A differing combination moves on to the next entry, since the same name may be
        // registered once for each combination.
        if (!any_pac && !same_pac(e->pac_comb, pac)) continue;
        return file_unchanged(e) ? entry_object(e) : nullptr;
    }
    return nullptr;
}

// Builds one entry (not yet linked). Null when memory runs out.
ShmNodeEntry *make_entry(shm_alloc_fn allocator, const char *path, const char *name,
                         const char *pac, int kind, uint32_t object, int64_t time) {
    auto *e = static_cast<ShmNodeEntry *>(region_alloc(allocator, sizeof(ShmNodeEntry)));
    char *p = e != nullptr ? region_copy(allocator, path) : nullptr;
    char *n = p != nullptr ? region_copy(allocator, name) : nullptr;
    if (n == nullptr) return nullptr;
    // Plain stores are enough in this function because no other process can reach the entry before
    // push_front publishes it.
    e->path = shm_address_of(p);
    e->name = shm_address_of(n);
    char bounded[SHM_PACCOMB_SIZE];
    bounded_pac(bounded, pac);
    std::memcpy(e->pac_comb, bounded, sizeof bounded);
    e->object = object;
    e->kind = static_cast<uint32_t>(kind);
    e->time_high = static_cast<uint32_t>(static_cast<uint64_t>(time) >> 32);
    e->time_low = static_cast<uint32_t>(static_cast<uint64_t>(time));
    return e;
}

// The caller must hold the lock: two processes pushing at once would both read the same old head,
// and one entry would be lost.
void push_front(uint32_t *head, ShmNodeEntry *e) {
    e->next = load32(head);
    store32(head, shm_address_of(e));  // published complete
}

// Returns 0 when added, 1 when added although the path is already there under another combination,
// 2 when a valid entry exists already, and -1 on bad arguments, an unreadable file, no usable
// table or no memory. Only SHM_KIND_FILE may come without a combination.
int nodes_add(void *object, const char *path, const char *name, const char *pac, int kind) {
    if (kind < 0 || path == nullptr || name == nullptr || path[0] == '\0' || name[0] == '\0' ||
        (kind != SHM_KIND_FILE && (pac == nullptr || pac[0] == '\0')))
        return -1;
    // Other processes can use only objects inside the region, so a pointer outside it is refused.
    const uint32_t object_address = shm_address_of(object);
    if (object_address == 0) return -1;
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    shm_lock();
    int rc = -1;
    ShmNodeTable *t = usable_table();
    shm_alloc_fn allocator = g_alloc_nodes;
    if (t != nullptr && allocator != nullptr) {
        uint32_t *path_head = bucket_slot(t->path_buckets, path_bucket(t, path));
        bool other_pac = false, known = false;
        for (auto *e = region_record<ShmNodeEntry>(load32(path_head)); e != nullptr && !known;
             e = region_record<ShmNodeEntry>(load32(&e->next))) {
            const char *p = region_text(e->path);
            // Entries whose file has changed are passed over. A re-registration then goes in front
            // of them and hides them from lookups.
            if (p == nullptr || std::strcmp(p, path) != 0 || !file_unchanged(e)) continue;
            // An existing entry of kind SHM_KIND_FILE matches under any combination.
            if (e->kind == SHM_KIND_FILE || same_pac(e->pac_comb, pac))
                known = true;
            else
                other_pac = true;
        }
        if (known) {
            rc = 2;
        } else {
            const int64_t time = mtime_ns(st);
            ShmNodeEntry *by_path =
                make_entry(allocator, path, name, pac, kind, object_address, time);
            // A second entry is needed because each has just one `next` link and so can belong to
            // one chain only.
            ShmNodeEntry *by_name =
                kind == SHM_KIND_FILE || by_path == nullptr
                    ? nullptr
                    : make_entry(allocator, path, name, pac, kind, object_address, time);
            // Both entries must exist before either is linked; a shortage of memory thus leaves
            // the table as it was.
            if (by_path != nullptr && (kind == SHM_KIND_FILE || by_name != nullptr)) {
                push_front(path_head, by_path);
                if (by_name != nullptr)
                    push_front(bucket_slot(t->name_buckets, name_bucket(t, name, pac)), by_name);
                rc = other_pac ? 1 : 0;
            }
        }
    }
    shm_unlock();
    return rc;
}

// Unlinks the first entry of a chain that `match` accepts; true when one was removed.
template <typename Match>
bool unlink_entry(uint32_t *head, Match match) {
    // `link` is the word that leads to the current entry, either the bucket head or the
    // predecessor's `next`, so removing the first entry needs no special case. The caller holds
    // the lock.
    uint32_t *link = head;
    for (auto *e = region_record<ShmNodeEntry>(load32(link)); e != nullptr;
         e = region_record<ShmNodeEntry>(load32(link))) {
        if (match(e)) {
            // The removed entry keeps its own `next`, so a reader standing on it without the lock
            // can still finish the chain.
            store32(link, load32(&e->next));
            return true;
        }
        link = &e->next;
    }
    return false;
}

// ---- directory service ----

// The machine part of a name (before "!", at most 31 characters) and its base name (after "!"
// and after the last '/' or '\').
void split_sds_name(const char *name, char (&machine)[32], const char **base) {
    // "host!dir/sub\file.x" gives the machine "host" and the base "file.x"; without "!" the
    // machine is empty. The base points into `name`, which must outlive its use.
    machine[0] = '\0';
    const char *bang = std::strchr(name, '!');
    const char *rest = name;
    if (bang != nullptr) {
        size_t n = static_cast<size_t>(bang - name);
        if (n > 31) n = 31;
        std::memcpy(machine, name, n);
        machine[n] = '\0';
        rest = bang + 1;
    }
    const char *slash = std::strrchr(rest, '/');
    const char *back = std::strrchr(rest, '\\');
    // When both separators occur, the later one marks the start of the base name.
    if (back != nullptr && (slash == nullptr || back > slash)) slash = back;
    *base = slash != nullptr ? slash + 1 : rest;
}

// Stored names are cut to fit the field, so a longer base name is compared by that many leading
// characters only. Two long names that begin alike therefore match when their file numbers are
// equal too.
bool same_base(const ShmSdsEntry &e, const char *base) {
    return std::strncmp(e.name, base, sizeof e.name - 1) == 0 &&
           (std::strlen(base) < sizeof e.name ? e.name[std::strlen(base)] == '\0' : true);
}

// Any version other than 0 in slot 1 is accepted here, otherwise slot 4 is used. Callers that
// depend on the layout compare the version themselves.
uint32_t first_head_address() {
    uint32_t *slots = shm_anchors();
    if (slots == nullptr) return 0;
    const uint32_t one = load32(&slots[AL_SHM_SLOT_OBJECTS]);
    auto *h = region_record<ShmSdsHead>(one);
    if (h != nullptr && load32(&h->version) != 0) return one;
    return load32(&slots[AL_SHM_SLOT_OLD_OBJECTS]);
}

// The device must match as well as the machine, because file numbers mean something only within
// one device.
ShmSdsHead *find_head(const char *machine, uint32_t device) {
    for (auto *h = region_record<ShmSdsHead>(first_head_address()); h != nullptr;
         h = region_record<ShmSdsHead>(load32(&h->next_head))) {
        if (h->device == device && std::strncmp(h->machine, machine, 31) == 0) return h;
    }
    return nullptr;
}

ShmSdsBlock *block_at(uint32_t address) {
    return region_record<ShmSdsBlock>(address);
}

// What identifies a file in the block lists. `base` points into the name the key was made from, so
// the key must not outlive that text.
struct SdsKey {
    char machine[32];
    const char *base;
    uint32_t device;
    uint16_t file_number;
    uint32_t mtime;
};

SdsKey sds_key(const char *name, const struct stat &st) {
    SdsKey k{};
    split_sds_name(name, k.machine, &k.base);
    k.device = static_cast<uint32_t>(st.st_dev);
    // Only the low 16 bits of the inode are kept: inode 65541 becomes 5, the same as inode 5. That
    // is why lookups compare the base name as well.
    k.file_number = static_cast<uint16_t>(st.st_ino & 0xFFFF);
    // Whole seconds, unlike the nanoseconds kept in nodes entries.
    k.mtime = static_cast<uint32_t>(st.st_mtime);
    return k;
}

// The first block whose highest file number is at least `number`, else the last (null: none).
ShmSdsBlock *choose_block(const ShmSdsHead *h, uint16_t number, bool last_if_none) {
    ShmSdsBlock *b = block_at(load32(&h->first_block)), *last = nullptr;
    for (; b != nullptr; b = block_at(load32(&b->next))) {
        // An empty block has the highest number 0 and would otherwise be chosen for file number 0,
        // so it is passed over.
        if (b->highest >= number && b->count > 0) return b;
        last = b;
    }
    return last_if_none ? last : nullptr;
}

// The position of the first entry of a block whose file number is at least `number`.
uint32_t lower_bound(const ShmSdsBlock *b, uint16_t number) {
    // The count is capped because a reader without the lock may see a block in the middle of a
    // change and must still stay within the array.
    uint32_t lo = 0, hi = b->count < SHM_SDS_BLOCK_ENTRIES ? b->count : SHM_SDS_BLOCK_ENTRIES;
    // With the numbers 3, 5, 5, 9 a search for 5 narrows 0..4 to 0..2, 0..1 and 1..1 and answers
    // 1; a search for 10 answers 4, one past the last entry.
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        if (b->entries[mid].file_number < number)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Finds the entry of a file number and base name (entries of equal number may continue into the
// next block). One pass without a consistency check; callers hold the lock or retry.
ShmSdsEntry *sds_find(const ShmSdsHead *h, uint16_t number, const char *base) {
    for (ShmSdsBlock *b = choose_block(h, number, false); b != nullptr;
         b = block_at(load32(&b->next))) {
        const uint32_t count = b->count < SHM_SDS_BLOCK_ENTRIES ? b->count : SHM_SDS_BLOCK_ENTRIES;
        for (uint32_t i = lower_bound(b, number); i < count; ++i) {
            ShmSdsEntry &e = b->entries[i];
            // Entries are sorted by number, so the first different one ends the search. The next
            // block is tried only when this one ran out while still on the wanted number.
            if (e.file_number != number) return nullptr;
            if (same_base(e, base)) return &e;
        }
    }
    return nullptr;
}

// A block whose change never ends was being changed by a process that died: under the lock
// (which then belongs to nobody else) its counter is made even again. Entries it was moving may
// be missing or doubled; lookups of those fall back to reading the file.
void settle_abandoned_changes(const ShmSdsHead *h) {
    shm_lock();
    for (ShmSdsBlock *b = block_at(load32(&h->first_block)); b != nullptr;
         b = block_at(load32(&b->next))) {
        // Changes are made only under the lock, so an odd counter seen while holding it cannot
        // belong to a change still in progress.
        if ((__atomic_load_n(&b->changes, __ATOMIC_ACQUIRE) & 1) == 0) continue;
        // Adding one rather than subtracting gives the counter a value it did not have before the
        // change, so a search that started earlier notices.
        __atomic_add_fetch(&b->changes, 1, __ATOMIC_RELEASE);
        Log_mesg(kSource, __LINE__, "shm directory", 0,
                 "A process ended while it changed the shared-memory directory; taken over");
    }
    shm_unlock();
}

// Searches without the lock and repeats until no change overlapped the search. Null when the head
// is missing or has another version, when no entry matches, or when the recorded time differs from
// the one in `st`.
void *sds_search(const struct stat &st, const char *name) {
    if (name == nullptr) return nullptr;
    const SdsKey k = sds_key(name, st);
    constexpr int kSpinsBeforeLock = 1000;
    for (int attempt = 0;; ++attempt) {
        // After every 1000 failed attempts the lock is taken once to repair counters left odd; the
        // other retries just yield the processor. Without the repair, a writer that died would
        // keep this loop going forever.
        if (attempt > 0 && attempt % kSpinsBeforeLock == 0) {
            if (const ShmSdsHead *h = find_head(k.machine, k.device)) settle_abandoned_changes(h);
        } else if (attempt > 0) {
            sched_yield();
        }
        // Looked up again in each attempt, since heads can be added in the meantime.
        const ShmSdsHead *h = find_head(k.machine, k.device);
        if (h == nullptr || load32(&h->version) != SHM_DIRECTORY_VERSION) return nullptr;
        // The change counters of all blocks before and after the search: a search that
        // overlapped a change is repeated.
        auto signature = [h](bool *busy) {
            uint64_t sig = 0;
            for (ShmSdsBlock *b = block_at(load32(&h->first_block)); b != nullptr;
                 b = block_at(load32(&b->next))) {
                const uint16_t c = __atomic_load_n(&b->changes, __ATOMIC_ACQUIRE);
                *busy = *busy || (c & 1) != 0;
                // The added 1 makes a block with counter 0 count as well, so linking a new block
                // changes the result: counters 2 and 4 give 3*31 + 5 = 98, and a new third block
                // with counter 0 makes it 3039.
                sig = sig * 31 + c + 1;
            }
            return sig;
        };
        bool busy = false;
        const uint64_t before = signature(&busy);
        if (busy) continue;
        ShmSdsEntry *e = sds_find(h, k.file_number, k.base);
        void *object = nullptr;
        // What is read here may be half-changed; it is used only when both signatures agree.
        if (e != nullptr && e->mtime == k.mtime) object = shm_pointer(e->object, 1);
        // Keeps the reads of the entry ahead of the second reading of the counters; otherwise a
        // change in between could go unnoticed.
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        const uint64_t after = signature(&busy);
        if (busy) continue;
        if (before == after) return object;
    }
}

// Makes the counter odd, which sends readers into a retry. The caller holds the lock and must pair
// it with end_change; a nested second call would make the counter even in the middle of the
// change.
void begin_change(ShmSdsBlock *b) {
    __atomic_add_fetch(&b->changes, 1, __ATOMIC_ACQ_REL);
}
void end_change(ShmSdsBlock *b) {
    // The release order lets a reader that sees the even counter also see the entries written
    // before it.
    __atomic_add_fetch(&b->changes, 1, __ATOMIC_RELEASE);
}

// Must follow each change of a block's entries or count, before end_change, because choose_block
// selects blocks by this number alone. The last entry is the highest since blocks are sorted.
void set_highest(ShmSdsBlock *b) {
    b->highest = b->count > 0 ? b->entries[b->count - 1].file_number : 0;
}

ShmSdsBlock *new_block(shm_alloc_fn allocator) {
    return static_cast<ShmSdsBlock *>(region_alloc(allocator, sizeof(ShmSdsBlock)));
}

// Moves the first k entries of `from` to the end of `to` (its predecessor).
void move_front_to_previous(ShmSdsBlock *from, ShmSdsBlock *to, uint32_t k) {
    // Both blocks are marked before anything moves, because in between an entry is present in
    // both.
    begin_change(to);
    begin_change(from);
    std::memcpy(&to->entries[to->count], &from->entries[0], k * sizeof(ShmSdsEntry));
    to->count += k;
    // The ranges overlap within one block, hence memmove.
    std::memmove(&from->entries[0], &from->entries[k], (from->count - k) * sizeof(ShmSdsEntry));
    from->count -= k;
    set_highest(to);
    set_highest(from);
    end_change(from);
    end_change(to);
}

// Moves the last k entries of `from` to the front of `to` (its successor).
void move_back_to_next(ShmSdsBlock *from, ShmSdsBlock *to, uint32_t k) {
    begin_change(to);
    begin_change(from);
    // The existing entries must move up first, or the copy below would overwrite them.
    std::memmove(&to->entries[k], &to->entries[0], to->count * sizeof(ShmSdsEntry));
    std::memcpy(&to->entries[0], &from->entries[from->count - k], k * sizeof(ShmSdsEntry));
    to->count += k;
    from->count -= k;
    set_highest(to);
    set_highest(from);
    end_change(from);
    end_change(to);
}

// Links a new empty block after (or before) `b`.
ShmSdsBlock *link_block(ShmSdsHead *h, ShmSdsBlock *b, bool after, shm_alloc_fn allocator) {
    ShmSdsBlock *n = new_block(allocator);
    if (n == nullptr) return nullptr;
    const uint32_t na = shm_address_of(n), ba = shm_address_of(b);
    if (after) {
        n->previous = ba;
        n->next = b->next;
        if (ShmSdsBlock *following = block_at(b->next)) following->previous = na;
        store32(&b->next, na);
    } else {
        n->next = ba;
        n->previous = b->previous;
        if (ShmSdsBlock *preceding = block_at(b->previous))
            store32(&preceding->next, na);
        else
            store32(&h->first_block, na);
        b->previous = na;
    }
    return n;
}

// Creates the head of a machine and device in order; stores it in slot 1 when it becomes first.
ShmSdsHead *create_head(const char *machine, uint32_t device, shm_alloc_fn allocator) {
    auto *h = static_cast<ShmSdsHead *>(region_alloc(allocator, sizeof(ShmSdsHead)));
    ShmSdsBlock *b = h != nullptr ? new_block(allocator) : nullptr;
    if (b == nullptr) return nullptr;
    std::snprintf(h->machine, sizeof h->machine, "%s", machine);
    h->device = device;
    // A head starts out with one empty block, so choose_block finds a place for the very first
    // entry.
    h->first_block = shm_address_of(b);
    h->version = SHM_DIRECTORY_VERSION;
    uint32_t *slots = shm_anchors();
    uint32_t *link = &slots[AL_SHM_SLOT_OBJECTS];
    for (auto *o = region_record<ShmSdsHead>(load32(link)); o != nullptr;
         o = region_record<ShmSdsHead>(load32(link))) {
        const int c = std::strncmp(o->machine, machine, 31);
        // Heads are ordered by machine and then by device; the new one goes before the first that
        // is greater.
        if (c > 0 || (c == 0 && o->device > device)) break;
        link = &o->next_head;
    }
    // The successor is set before the head is published, so readers never see a shortened list.
    h->next_head = load32(link);
    store32(link, shm_address_of(h));
    return h;
}

// Returns 0 when added, 3 when an entry of the same number and base name exists, which stays
// unchanged whatever its time, and -1 on failure.
int sds_add(void *object, const char *name, const struct stat &st) {
    shm_alloc_fn allocator = g_alloc_sds;
    const uint32_t object_address = shm_address_of(object);
    if (allocator == nullptr || object_address == 0 || name == nullptr) return -1;
    const SdsKey k = sds_key(name, st);
    shm_lock();
    int rc = -1;
    uint32_t *slots = shm_anchors();
    auto *first = region_record<ShmSdsHead>(slots != nullptr ? load32(&slots[1]) : 0);
    // Nothing is added to a directory whose first head has another layout version.
    if (slots == nullptr ||
        (first != nullptr && load32(&first->version) != SHM_DIRECTORY_VERSION)) {
        shm_unlock();
        return -1;
    }
    ShmSdsHead *h = find_head(k.machine, k.device);
    if (h == nullptr) h = create_head(k.machine, k.device, allocator);
    if (h != nullptr && sds_find(h, k.file_number, k.base) != nullptr) {
        rc = 3;
    } else if (h != nullptr) {
        const uint16_t number = k.file_number;
        // A number above all existing ones goes to the last block.
        ShmSdsBlock *b = choose_block(h, number, true);
        bool failed = false;
        // Each round switches to a neighbour with room, shares entries with it, or links an empty
        // block, until the chosen block has a free place.
        while (b != nullptr && b->count >= SHM_SDS_BLOCK_ENTRIES && !failed) {
            ShmSdsBlock *prev = block_at(b->previous), *next = block_at(b->next);
            if (prev != nullptr && prev->count < SHM_SDS_BLOCK_ENTRIES - 1) {
                // The number lies between the two blocks, so it can go to the end of the previous
                // one and nothing needs to move.
                if (number < b->entries[0].file_number) {
                    b = prev;
                } else {
                    // Evens out the two blocks: if blocks held 8 entries, a previous one with 4
                    // would receive 8 - (4 + 8) / 2 = 2, leaving 6 in each.
                    move_front_to_previous(b, prev,
                                           SHM_SDS_BLOCK_ENTRIES - (prev->count + b->count) / 2);
                    // After the move the number may belong to either block; the new highest number
                    // of the previous one decides.
                    if (number <= prev->highest) b = prev;
                }
            } else if (next != nullptr && next->count < SHM_SDS_BLOCK_ENTRIES - 1) {
                if (number > b->entries[b->count - 1].file_number) {
                    b = next;
                } else {
                    move_back_to_next(b, next,
                                      SHM_SDS_BLOCK_ENTRIES - (next->count + b->count) / 2);
                    if (number > b->highest) b = next;
                }
            } else if (number > b->highest) {
                // Past the end of a full block an empty one is enough, and it takes the entry
                // directly.
                b = link_block(h, b, true, allocator);
                failed = b == nullptr;
            } else {
                // The number belongs inside this full block. The new empty block before it becomes
                // `prev` in the next round, which then shares the entries out.
                failed = link_block(h, b, false, allocator) == nullptr;
            }
        }
        if (b != nullptr && !failed) {
            // After the entries of the same number (an entry of another base name stays).
            uint32_t pos = lower_bound(b, number);
            while (pos < b->count && b->entries[pos].file_number == number) ++pos;
            ShmSdsEntry e{};
            // Cut to the length that same_base compares.
            std::snprintf(e.name, sizeof e.name, "%.31s", k.base);
            e.object = object_address;
            e.file_number = number;
            e.mtime = k.mtime;
            begin_change(b);
            // The loop above ensured a free place, so shifting stays within the array. Adding
            // another 5 to 3, 5, 5, 9 puts it at position 3 and moves only the 9.
            std::memmove(&b->entries[pos + 1], &b->entries[pos],
                         (b->count - pos) * sizeof(ShmSdsEntry));
            b->entries[pos] = e;
            ++b->count;
            set_highest(b);
            end_change(b);
            rc = 0;
        }
    }
    shm_unlock();
    return rc;
}

// Replaces the object and time of an existing entry: 1, or -2 when there is none.
int sds_replace(void *object, const char *name, const struct stat &st) {
    const SdsKey k = sds_key(name, st);
    shm_lock();
    int rc = -2;
    if (ShmSdsHead *h = find_head(k.machine, k.device)) {
        // The lock is still needed after sds_add reported the entry: another process may have
        // moved it to a different block in between, so it is looked up afresh.
        if (ShmSdsEntry *e = sds_find(h, k.file_number, k.base)) {
            ShmSdsBlock *b = choose_block(h, k.file_number, false);
            // The entry's own block (it may follow the first one of its number).
            while (b != nullptr && !(e >= &b->entries[0] && e < &b->entries[SHM_SDS_BLOCK_ENTRIES]))
                b = block_at(b->next);
            // Object and time change inside one marked change, so a reader cannot combine the new
            // object with the old time.
            if (b != nullptr) begin_change(b);
            e->object = shm_address_of(object);
            e->mtime = k.mtime;
            if (b != nullptr) end_change(b);
            rc = 1;
        }
    }
    shm_unlock();
    return rc;
}

// Fills a stat buffer from a stream; logs under `keyword` when it cannot.
bool stat_from_stream(struct stat *st, al_stream *stream, const char *name, const char *keyword) {
    if (stream_fstat(stream, st) == 0) return true;
    // Saved at once, because the tracing and logging calls that follow may change errno.
    const int e = errno;
    ShmTrace(1, "\tCan't stat %s\n", name != nullptr ? name : "");
    Log_mesg(kSource, __LINE__, keyword, 0, "stream_fstat on %s failed with errno %d\n",
             name != nullptr ? name : "", e);
    return false;
}

std::string root_path(const char *relative) {
    return std::string(get_khu_ex(KHU_SLASH_FORM)) + "/" + relative;
}

}  // namespace

extern "C" {

// Prints when `level` is not above the number in SHMTRACE; an unset, negative or non-numeric value
// counts as 0. Text beyond 4095 characters is cut.
void ShmTrace(int level, const char *format, ...) {
    if (g_trace < 0) {
        const char *v = std::getenv("SHMTRACE");
        g_trace = v != nullptr ? std::atoi(v) : 0;
        if (g_trace < 0) g_trace = 0;
    }
    if (g_trace < level || format == nullptr) return;
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "shm: %s", text);
}

// Only the exact values "static" and "1" select the static type and the directory service;
// anything else, or no value, means dynamic and nodes.
int ShmGetType(void) {
    if (g_type != 0) return g_type;
    const char *type = al_getenv("SHMTYPE", 1);
    const char *sds = al_getenv("SHMSDS", 1);
    const bool is_static = type != nullptr && std::strcmp(type, "static") == 0;
    const bool is_sds = sds != nullptr && std::strcmp(sds, "1") == 0;
    g_type =
        (is_static ? SHM_TYPE_STATIC : SHM_TYPE_DYNAMIC) | (is_sds ? SHM_TYPE_SDS : SHM_TYPE_NODES);
    ShmTrace(1, "ShmGetType is %s (default: dyanmic) %s (default: nodes)\n",
             is_static ? "static" : "dynamic", is_sds ? "sds" : "nodes");
    return g_type;
}

// Creates an empty node table when both slots are free. The result is -1 only when not attached; 0
// does not promise that a table exists, so ShmInitNodes looks for it itself.
int ShmInitGlobals(void) {
    uint32_t *slots = shm_anchors();
    if (slots == nullptr) return -1;
    if (use_sds() || g_alloc_nodes == nullptr) return 0;
    if (load32(&slots[AL_SHM_SLOT_OBJECTS]) != 0 || load32(&slots[AL_SHM_SLOT_OLD_OBJECTS]) != 0)
        return 0;
    shm_lock();
    // Tested again under the lock, as another process may have created the table since the first
    // look.
    if (load32(&slots[AL_SHM_SLOT_OBJECTS]) == 0 && load32(&slots[AL_SHM_SLOT_OLD_OBJECTS]) == 0) {
        auto *t = static_cast<ShmNodeTable *>(region_alloc(g_alloc_nodes, sizeof(ShmNodeTable)));
        if (t != nullptr) {
            // The version is set before the address is published, because versioned_table rejects
            // a table without it.
            t->version = SHM_DIRECTORY_VERSION;
            store32(&slots[AL_SHM_SLOT_OBJECTS], shm_address_of(t));
        }
    }
    shm_unlock();
    return 0;
}

// Gives the table its bucket arrays, once for all processes: a later caller finds the count set
// and returns 0. -1 when the size file cannot be examined, there is no table or allocator, or
// memory runs out.
int ShmInitNodes(al_stream *size_file) {
    if (use_sds()) return 0;
    int64_t n = kDefaultSizeFileBytes;
    if (size_file != nullptr) {
        struct stat st;
        if (stream_fstat(size_file, &st) != 0) {
            const int e = errno;
            ShmTrace(1, "\tCan't stat srddtab\n");
            Log_mesg(kSource, __LINE__, "ShmInitNodes", 0, "stream_fstat failed with errno %d\n",
                     e);
            return -1;
        }
        n = st.st_size;
    }
    ShmTrace(1, "\tcall srddInitNodeArrays(%d)\n", static_cast<int>(n > INT32_MAX ? INT32_MAX : n));
    ShmInitGlobals();
    shm_lock();
    int rc = -1;
    ShmNodeTable *t = node_table();
    if (t != nullptr && load32(&t->bucket_count) != 0) {
        rc = 0;
    } else if (t != nullptr && g_alloc_nodes != nullptr) {
        // Without a size file 3063 / 3 = 1021 gives 1031 buckets, and the multiplier is the next
        // prime above 515, which is 521.
        const uint32_t count = prime_above(static_cast<uint64_t>(n / 3));
        const uint32_t multiplier = prime_above(count / 2);
        const size_t bytes = sizeof(uint32_t) * count;
        void *paths = region_alloc(g_alloc_nodes, bytes);
        void *names = paths != nullptr ? region_alloc(g_alloc_nodes, bytes) : nullptr;
        if (names != nullptr) {
            t->multiplier = multiplier;
            t->path_buckets = shm_address_of(paths);
            t->name_buckets = shm_address_of(names);
            store32(&t->bucket_count, count);  // the table is usable from now on
            rc = 0;
        }
    }
    shm_unlock();
    return rc;
}

// `root` is a pointer to the first record of the format in use. 0 stands for null and for a record
// that does not lie wholly in the region.
uint32_t ShmGetVersion(const void *root) {
    if (root == nullptr) return 0;
    if (use_sds()) {
        if (!shm_contains(root, sizeof(ShmSdsHead))) return 0;
        return load32(&static_cast<const ShmSdsHead *>(root)->version);
    }
    if (!shm_contains(root, sizeof(ShmNodeTable))) return 0;
    return load32(&static_cast<const ShmNodeTable *>(root)->version);
}

// Says whether this process has an allocator for its format. The answer is cached until
// ShmInstallAlloc or ShmResetProcessState clears it.
int ShmLoadPossible(void) {
    if (g_load_possible < 0) g_load_possible = current_alloc() != nullptr ? 1 : 0;
    return g_load_possible;
}

void ShmSetPacComb(const char *text) {
    bounded_pac(g_pac, text);
    g_pac_set = true;
}

const char *ShmGetPacComb(void) {
    // The combination set with ShmSetPacComb applies only in a process that can also register
    // objects; others use the one from al_pacc, or the empty text.
    if (ShmLoadPossible() && g_pac_set) return g_pac;
    const char *own = al_pacc();
    return own != nullptr ? own : "";
}

// Only the allocator of the current format is replaced, so the format is settled by this call at
// the latest.
void ShmInstallAlloc(shm_alloc_fn allocator) {
    if (use_sds())
        g_alloc_sds = allocator;
    else
        g_alloc_nodes = allocator;
    // Forces ShmLoadPossible to judge the new allocator afresh.
    g_load_possible = -1;
}

void ShmSetAlloc(void) {
    // Null takes the allocator away, so the process can no longer register objects in its current
    // format.
    ShmInstallAlloc(nullptr);
}

// Searches the node table whatever format the process has selected.
void *shmGetObjectByFN(const char *path) {
    return nodes_by_path(path);
}

// `path` is relative to the installation root. With the directory service the stream is required
// and `st` is refilled from it even when it already had contents; with nodes neither is used.
void *ShmSearchTssObject(struct stat *st, const char *path, al_stream *stream) {
    if (path == nullptr) return nullptr;
    if (use_sds()) {
        struct stat own;
        if (st == nullptr) st = &own;
        if (stream == nullptr || !stat_from_stream(st, stream, path, "ShmSearchTssObject"))
            return nullptr;
        return sds_search(*st, path);
    }
    return nodes_by_path(root_path(path).c_str());
}

// With nodes only `object_name` counts, together with the current combination. With the directory
// service a filled `st` is used as it is, and otherwise the stream must supply it.
void *ShmGetObject(struct stat *st, const char *name_or_path, al_stream *stream,
                   const char *object_name) {
    if (!use_sds()) return nodes_by_name(object_name, ShmGetPacComb());
    struct stat own {};
    if (st == nullptr) st = &own;
    if (stat_filled(st)) {
        ShmTrace(2, "ShmGetObject: StatBuffer already filled\n");
    } else {
        ShmTrace(2, "ShmGetObject: StatBuffer not yet filled\n");
        if (stream == nullptr || !stat_from_stream(st, stream, name_or_path, "ShmGetObject"))
            return nullptr;
    }
    return sds_search(*st, name_or_path);
}

void *ShmGetObjectbyFN(const char *name, struct stat *st) {
    if (!use_sds()) return nodes_by_path(name);
    // No stream is passed on, so with the directory service `st` must already be filled or the
    // result is null.
    return ShmGetObject(st, name, nullptr, nullptr);
}

// With the directory service a stream opened here is handed back through `stream` and stays open
// even when no object is found, so the caller closes it.
void *ShmOpenAndGetObject(al_stream **stream, const char *name, const char *object_name,
                          struct stat *st) {
    if (!use_sds()) {
        if (object_name == nullptr) return nullptr;
        // An object name that contains a separator is taken as a path.
        if (std::strpbrk(object_name, "/\\") != nullptr) return nodes_by_path(object_name);
        return nodes_by_name(object_name, ShmGetPacComb());
    }
    if (stream == nullptr || name == nullptr) return nullptr;
    if (*stream == nullptr) {
        *stream = sopen(name, "r", -1);
        char opened[AL_STREAM_PATH_MAX];
        ShmTrace(1, "\topen() returns %s\n",
                 *stream != nullptr ? get_last_sopen_path(sizeof opened, opened) : "(null)");
        if (*stream == nullptr) return nullptr;
    }
    return ShmGetObject(st, name, *stream, object_name);
}

void *ShmOpenAndGetObjectByFN(al_stream **stream, const char *path) {
    if (!use_sds()) return nodes_by_path(path);
    if (stream == nullptr || path == nullptr) return nullptr;
    if (*stream == nullptr) {
        *stream = sopen(path, "r", -1);
        if (*stream == nullptr) {
            ShmTrace(1, "\tCan't open %s\n", path);
            return nullptr;
        }
    }
    // Zeroed so that ShmGetObject sees it as unfilled and takes the file's data from the stream.
    struct stat st {};
    void *object = ShmGetObject(&st, path, *stream, nullptr);
    ShmTrace(1, "\tShmGetObjectByFN(%s) returns %p\n", path, object);
    return object;
}

// Opens the file only to learn which path the name resolves to, then searches by that path. The
// stream layer's caller state is put back on both ways out, so the caller does not notice the
// open.
void *ShmGetObjectByResolvedName(const char *file_name) {
    if (file_name == nullptr) return nullptr;
    stream_caller_state saved;
    stream_save_caller_state(&saved);
    al_stream *s = sopen(file_name, "r", -1);
    if (s == nullptr) {
        stream_restore_caller_state(&saved);
        return nullptr;
    }
    // A path of 255 characters or more may have been cut: it could name another file's object.
    char path[AL_STREAM_PATH_MAX];
    get_last_sopen_path(sizeof path, path);
    sclose(s);
    stream_restore_caller_state(&saved);
    if (std::strlen(path) > kResolvedPathMax) return nullptr;
    return shmGetObjectByFN(path);
}

// The result is that of sds_add or nodes_add. `st` matters only to the directory service;
// nodes_add examines the file itself.
int ShmAddObject(void *object, const char *full_path, const char *file_name, const char *pac_comb,
                 int kind, struct stat *st) {
    if (file_name == nullptr && full_path == nullptr) return -1;
    if (use_sds()) {
        // A region that already carries a node table takes no directory-service entries.
        if (node_table() != nullptr) return -1;
        const char *name = full_path != nullptr ? full_path : file_name;
        struct stat own {};
        if (!stat_filled(st)) {
            const std::string path = full_path != nullptr ? full_path : root_path(file_name);
            if (stat(path.c_str(), &own) != 0) return -1;
            st = &own;
        }
        return sds_add(object, name, *st);
    }
    if (file_name == nullptr) return -1;
    const std::string path = full_path != nullptr ? full_path : root_path(file_name);
    return nodes_add(object, path.c_str(), file_name, pac_comb, kind);
}

int ShmAddOrReplaceObject(struct stat *st, const char *file_name, const char *pac_comb,
                          const char *full_path, int kind, void *object) {
    const int rc = ShmAddObject(object, full_path, file_name, pac_comb, kind, st);
    // 3 comes only from sds_add, for an entry that exists. With the static type it is passed on
    // and the entry keeps its object.
    if (rc != 3 || !use_sds() || (ShmGetType() & SHM_TYPE_DYNAMIC) == 0) return rc;
    struct stat own {};
    if (!stat_filled(st)) {
        const std::string path = full_path != nullptr ? full_path : root_path(file_name);
        // -2 here has the same meaning for callers as from sds_replace: the object was not
        // replaced.
        if (stat(path.c_str(), &own) != 0) return -2;
        st = &own;
    }
    return sds_replace(object, full_path != nullptr ? full_path : file_name, *st);
}

// Returns the number of entries changed: usually 2 for an object that also has a name entry and 1
// for kind SHM_KIND_FILE. It is 0 when nothing matches, for an object outside the region, and with
// the directory service.
int ShmReplaceObject(const char *path, void *old_object, void *new_object) {
    const uint32_t old_address = shm_address_of(old_object);
    const uint32_t new_address = shm_address_of(new_object);
    if (path == nullptr || old_address == 0 || new_address == 0 || use_sds()) return 0;
    shm_lock();
    int changed = 0;
    if (ShmNodeTable *t = usable_table()) {
        const uint32_t *head = bucket_slot(t->path_buckets, path_bucket(t, path));
        for (auto *e = region_record<ShmNodeEntry>(load32(head)); e != nullptr;
             e = region_record<ShmNodeEntry>(load32(&e->next))) {
            const char *p = region_text(e->path);
            // Entries that already point to another object are left alone.
            if (p == nullptr || std::strcmp(p, path) != 0 || e->object != old_address) continue;
            store32(&e->object, new_address);
            ++changed;
            const char *name = region_text(e->name);
            if (e->kind == SHM_KIND_FILE || name == nullptr) continue;
            // The name entry is a separate record in another chain, so it has to be found and
            // changed on its own. The entry's stored combination leads to the right bucket.
            const uint32_t *nhead = bucket_slot(t->name_buckets, name_bucket(t, name, e->pac_comb));
            for (auto *n = region_record<ShmNodeEntry>(load32(nhead)); n != nullptr;
                 n = region_record<ShmNodeEntry>(load32(&n->next))) {
                const char *np = region_text(n->path);
                if (np != nullptr && std::strcmp(np, path) == 0 && n->object == old_address) {
                    store32(&n->object, new_address);
                    ++changed;
                }
            }
        }
    }
    shm_unlock();
    return changed;
}

int shm_remove_object(const char *pac_comb, const char *object_name, const char *path) {
    if (path == nullptr || use_sds()) return -1;
    shm_lock();
    int rc = -1;
    if (ShmNodeTable *t = usable_table()) {
        uint32_t kind = SHM_KIND_FILE;
        const bool removed =
            unlink_entry(bucket_slot(t->path_buckets, path_bucket(t, path)), [&](ShmNodeEntry *e) {
                const char *p = region_text(e->path);
                if (p == nullptr || std::strcmp(p, path) != 0) return false;
                // As in nodes_add, kind SHM_KIND_FILE matches under any combination.
                if (e->kind != SHM_KIND_FILE && !same_pac(e->pac_comb, pac_comb)) return false;
                // Kept for the step after the removal, which depends on whether a name entry was
                // made.
                kind = e->kind;
                return true;
            });
        if (removed) {
            rc = 0;
            // Kind SHM_KIND_FILE has no name entry, and for the others the chain can be found only
            // with the object name.
            if (kind != SHM_KIND_FILE && object_name != nullptr)
                unlink_entry(bucket_slot(t->name_buckets, name_bucket(t, object_name, pac_comb)),
                             [&](ShmNodeEntry *e) {
                                 const char *p = region_text(e->path);
                                 const char *n = region_text(e->name);
                                 return p != nullptr && n != nullptr && std::strcmp(p, path) == 0 &&
                                        std::strcmp(n, object_name) == 0 &&
                                        same_pac(e->pac_comb, pac_comb);
                             });
        }
    }
    shm_unlock();
    return rc;
}

// Follows the path chains only, so an object with both entries is reported once. No lock is taken
// and files are not checked, so entries of changed files appear as well. The callback ends the
// walk by returning 0.
void ShmWalkNodes(shm_node_walk_fn fn, void *argument) {
    ShmNodeTable *t = usable_table();
    if (t == nullptr || fn == nullptr) return;
    for (uint32_t b = 0; b < t->bucket_count; ++b) {
        const uint32_t *head = bucket_slot(t->path_buckets, b);
        for (auto *e = region_record<ShmNodeEntry>(load32(head)); e != nullptr;
             e = region_record<ShmNodeEntry>(load32(&e->next))) {
            char pac[SHM_PACCOMB_SIZE];
            // The stored combination is copied to guarantee its NUL before the callback sees it.
            std::memcpy(pac, e->pac_comb, sizeof pac);
            pac[sizeof pac - 1] = '\0';
            const char *path = region_text(e->path), *name = region_text(e->name);
            if (fn(path != nullptr ? path : "", name != nullptr ? name : "", pac, entry_object(e),
                   static_cast<int>(e->kind), argument) == 0)
                return;
        }
    }
}

// Takes no lock and, unlike sds_search, does not repeat when a change overlaps. The name and the
// stat record live on the stack, so the callback must copy what it wants to keep.
void ShmWalkSds(shm_sds_walk_fn fn, void *argument) {
    if (fn == nullptr) return;
    for (auto *h = region_record<ShmSdsHead>(first_head_address()); h != nullptr;
         h = region_record<ShmSdsHead>(load32(&h->next_head))) {
        for (ShmSdsBlock *b = block_at(load32(&h->first_block)); b != nullptr;
             b = block_at(load32(&b->next))) {
            for (uint32_t i = 0; i < b->count && i < SHM_SDS_BLOCK_ENTRIES; ++i) {
                const ShmSdsEntry &e = b->entries[i];
                char name[80];
                char base[32];
                std::memcpy(base, e.name, sizeof base);
                base[31] = '\0';
                // Joined in the form that split_sds_name takes apart; 31 + 1 + 31 characters and
                // the NUL fit into the 80.
                if (h->machine[0] != '\0')
                    std::snprintf(name, sizeof name, "%.31s!%s", h->machine, base);
                else
                    std::snprintf(name, sizeof name, "%s", base);
                const ShmSdsStat st{h->device, e.file_number, e.mtime};
                if (fn(name, &st, shm_pointer(e.object, 1), argument) == 0) return;
            }
        }
    }
}

// Clears only this process's settings and leaves the region alone. Afterwards the environment is
// read again, and an allocator must be installed before anything can be registered.
void ShmResetProcessState(void) {
    g_type = 0;
    g_trace = -1;
    g_alloc_nodes = nullptr;
    g_alloc_sds = nullptr;
    g_load_possible = -1;
    g_pac_set = false;
    g_pac[0] = '\0';
}

}  // extern "C"

// Processes built separately read these records from one region, so their sizes must agree. A
// changed layout needs a new SHM_DIRECTORY_VERSION, which the lookups compare.
static_assert(sizeof(ShmNodeTable) == 24, "nodes table header is 24 bytes");
static_assert(sizeof(ShmNodeEntry) == 44, "nodes entry is 44 bytes");
static_assert(sizeof(ShmSdsHead) == 48, "directory-service head is 48 bytes");
static_assert(sizeof(ShmSdsEntry) == 44, "directory-service entry is 44 bytes");
static_assert(sizeof(ShmSdsBlock) == 11280, "directory-service block is 11280 bytes");
