// The company-number mapping: reading lib/compnr<release>, lookups and the SEND_COMPNR payload.
#include "dbclient/c_compnr.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "dbclient/c_dbres.h"
#include "platform/al_hostname.h"
#include "platform/al_env.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_shm.h"
#include "zdb_errno.h"

namespace {

const char kSource[] = "c_compnr";
const char kKeyword[] = "compnr";

// The zero fill matters: new entries, nodes and pair blocks are used at once with their null
// pointers and zero counts.
constexpr uint32_t kAllocFlags = AL_DEFAULT | AL_FREEABLE | AL_ZERO;

// Has no pairs, so map_compnr gives each number back unchanged. find_compnr_map hands it out where
// no entry fits, which spares its callers a null test.
compnr_map g_default_map = {COMPNR_MAP_MAGIC, nullptr, nullptr};
// Either a list this process allocated or one inside the shared region; g_used_environment tells
// which, and with it whether the list may be freed.
compnr_entry *g_entries = nullptr;
bool g_loaded = false;
// The key under which a mapping is shared, built by build_environment; send_compnr_map also sends
// it ahead of the entries.
std::string g_environment;

// The mappings shared through the region: a root in anchor slot 6 (the value -1 while it is being
// made) with a list of environments, each with its copy of a mapping list. Published
// environments are never changed; readers take no lock.
constexpr uint16_t kRootMagic = 0xB501;
constexpr uint32_t kSlotInMaking = 0xFFFFFFFFu;
struct SharedRoot {
    uint16_t magic;
    uint16_t lock;  // set while a process adds an environment
    uint32_t head;  // the newest environment
};
// `text` and `next` are region addresses, resolved through shm_text and shm_pointer. `entries` and
// the links inside its list are plain pointers used as they stand, which is why shared_list_valid
// must pass before a process follows them.
struct SharedEnvironment {
    uint32_t text;
    uint32_t next;
    compnr_entry *entries;  // in the region
};
static_assert(sizeof(SharedRoot) == 8, "the shared root is 8 bytes");

const SharedEnvironment *g_used_environment = nullptr;  // the shared one in use, or null
// Once this is above zero, publish_mapping gives up at once, until compnr_map_forget resets it.
int g_publish_failures = 0;

void *zalloc(size_t size) {
    return al_alloc(static_cast<int32_t>(size), kAllocFlags, 0, nullptr);
}

// For maps in process memory; a list in the region must not come here. The map itself is part of
// its entry and is released with it by free_entries.
void free_map(compnr_map &map) {
    al_free(map.pairs);
    for (compnr_physical *p = map.physical_list; p != nullptr;) {
        compnr_physical *next = p->next;
        al_free(p->logicals);
        al_free(p);
        p = next;
    }
    map.pairs = nullptr;
    map.physical_list = nullptr;
}

void free_entries(compnr_entry *list) {
    while (list != nullptr) {
        compnr_entry *next = list->next;
        free_map(list->map);
        al_free(list->name);
        al_free(list);
        list = next;
    }
}

// Appends a pair (and the logical number to its physical node when the number changes). False
// when memory runs out.
bool add_pair(compnr_map &map, int logical, int physical) {
    compnr_pairs *pairs = map.pairs;
    if (pairs == nullptr || pairs->count == pairs->capacity) {
        // Capacities run 1, 5, 13, 29 and so on.
        const int capacity = pairs == nullptr ? 1 : 2 * pairs->capacity + 3;
        // compnr_pairs already contains the first pair, hence capacity - 1 further ones.
        const size_t size = sizeof(compnr_pairs) + sizeof(compnr_pair) * (capacity - 1);
        auto *grown = static_cast<compnr_pairs *>(zalloc(size));
        if (grown == nullptr) return false;
        if (pairs != nullptr) {
            std::memcpy(grown->pair, pairs->pair, sizeof(compnr_pair) * pairs->count);
            grown->count = pairs->count;
            al_free(pairs);
        }
        grown->capacity = static_cast<int16_t>(capacity);
        map.pairs = pairs = grown;
    }
    // A number that maps to itself stays out of the physical list: 100 to 100 is kept as a pair,
    // but 100 is not listed among the logical numbers of 100.
    if (logical != physical) {
        compnr_physical *node = map.physical_list;
        while (node != nullptr && node->physical != physical) node = node->next;
        if (node == nullptr) {
            node = static_cast<compnr_physical *>(zalloc(sizeof(compnr_physical)));
            if (node == nullptr) return false;
            node->physical = static_cast<int16_t>(physical);
            node->next = map.physical_list;
            map.physical_list = node;
        }
        if (node->count == node->capacity) {
            // A new node starts with capacity 0, so the array grows 3, 9, 21 and so on.
            const int capacity = 2 * node->capacity + 3;
            auto *grown = static_cast<int16_t *>(zalloc(sizeof(int16_t) * capacity));
            if (grown == nullptr) return false;
            if (node->logicals != nullptr)
                std::memcpy(grown, node->logicals, sizeof(int16_t) * node->count);
            al_free(node->logicals);
            node->logicals = grown;
            node->capacity = static_cast<int16_t>(capacity);
        }
        node->logicals[node->count++] = static_cast<int16_t>(logical);
    }
    // The pair is written after the last allocation that can fail. A false return therefore leaves
    // no half-recorded number, at most a node with an empty list.
    pairs->pair[pairs->count].logical = static_cast<int16_t>(logical);
    pairs->pair[pairs->count].physical = static_cast<int16_t>(physical);
    ++pairs->count;
    return true;
}

// kAdd means the pair is new and fits, kKnown that the same pair is already there; the other
// values are conflicts.
enum Check { kAdd, kKnown, kLogicalMapped, kLogicalIsPhysical, kPhysicalIsLogical };

// Checks a new pair against the pairs of a map, from the last backwards.
Check check_pair(const compnr_map &map, int logical, int physical) {
    if (map.pairs == nullptr) return kAdd;
    // With 101 -> 100 in the map, 101 -> 200 gives kLogicalMapped, 100 -> 200 gives
    // kLogicalIsPhysical and 300 -> 101 gives kPhysicalIsLogical. Pairs that map a number to
    // itself are left out of the last two tests, so 101 -> 100 is accepted after 100 -> 100.
    for (int i = map.pairs->count - 1; i >= 0; --i) {
        const compnr_pair &p = map.pairs->pair[i];
        const bool maps_elsewhere = p.logical != p.physical;
        if (p.logical == logical) return p.physical == physical ? kKnown : kLogicalMapped;
        if (maps_elsewhere && p.physical == logical) return kLogicalIsPhysical;
        if (maps_elsewhere && p.logical == physical) return kPhysicalIsLogical;
    }
    return kAdd;
}

const char *check_text(Check c) {
    switch (c) {
        case kLogicalMapped:
            return "logical company number already mapped to another physical company";
        case kLogicalIsPhysical:
            return "logical company number already used as a physical company";
        case kPhysicalIsLogical:
            return "physical company number already used as a logical company";
        default:
            return "";
    }
}

compnr_entry *find_entry(compnr_entry *list, const std::string &name) {
    for (compnr_entry *e = list; e != nullptr; e = e->next)
        if (name == e->name) return e;
    return nullptr;
}

// Reads a company number as the standard conversion does; false when there is no number or it
// lies outside 0 to 999.
bool company_number(const char *text, int &out) {
    // strtol reports overflow through errno and leaves it alone on success, so an old value must
    // be cleared first.
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    // Base 10 makes "007" the number 7. Text without digits leaves `end` at the start and is
    // refused, which also covers an empty item; characters after the digits are not looked at.
    if (end == text || errno != 0 || v < 0 || v >= COMPNR_MAX_COMPANIES) return false;
    out = static_cast<int>(v);
    return true;
}

// `errors` counts conflicts between pairs, which make load_compnr_map drop the whole mapping;
// malformed lines are skipped without being counted. `tail` keeps the entries in the order of the
// file.
struct ParseState {
    compnr_entry *head = nullptr;
    compnr_entry *tail = nullptr;
    int errors = 0;
    bool out_of_memory = false;
};

void report(ParseState &st, const char *line, int physical, int logical, Check c) {
    zdb_errno = 401;
    // The first conflict opens one log message and the later ones add their text to it.
    // load_compnr_map closes it after the last line, so nothing else should start a message in
    // between.
    if (st.errors++ == 0) {
        log_message_start("Inconsistent company mapping", 0, kSource, __LINE__);
        log_message_text("\nCompany mapping $KHU/lib/compnr%s will be ignored.\n",
                         release_string());
    }
    log_message_text("\n%s (phys = %03d, log = %03d):", line, physical, logical);
    log_message_text("\n%s.", check_text(c));
}

// Parses one line "name:physical:logical,...". A malformed line is logged and skipped.
void parse_line(ParseState &st, const char *line, int line_no) {
    const char *colon1 = std::strchr(line, ':');
    const char *colon2 = colon1 != nullptr ? std::strchr(colon1 + 1, ':') : nullptr;
    int physical = 0;
    // A line with fewer than two colons, an empty name or a bad physical number is refused here,
    // before any entry is made.
    if (colon2 == nullptr || colon1 == line ||
        !company_number(std::string(colon1 + 1, colon2).c_str(), physical)) {
        Log_mesg(kSource, __LINE__, kKeyword, 0,
                 "Line %d of $KHU/lib/compnr%s is not \"name:physical:logical,...\" (ignored)",
                 line_no, release_string());
        return;
    }
    const std::string name(line, colon1);
    // Check every number before anything is added, so a bad line adds nothing.
    std::string list = colon2 + 1;
    int logicals[COMPNR_MAX_COMPANIES];
    int count = 0;
    size_t start = 0;
    for (;;) {
        size_t end = list.find(',', start);
        std::string item =
            list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        int logical = 0;
        // The count test keeps the write below inside the array. A trailing comma leaves an empty
        // last item, so "aa:100:101," is refused as a whole.
        if (!company_number(item.c_str(), logical) || count == COMPNR_MAX_COMPANIES) {
            Log_mesg(kSource, __LINE__, kKeyword, 0,
                     "Invalid company number '%s' at line %d of $KHU/lib/compnr%s (line ignored)",
                     item.c_str(), line_no, release_string());
            return;
        }
        logicals[count++] = logical;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Lines with the same name add to one entry, so "aa:100:101" followed by "aa:200:201" gives a
    // single entry with two physical companies.
    compnr_entry *entry = find_entry(st.head, name);
    if (entry == nullptr) {
        entry = static_cast<compnr_entry *>(zalloc(sizeof(compnr_entry)));
        if (entry == nullptr ||
            (entry->name = al_strdup(name.c_str(), AL_DEFAULT | AL_FREEABLE, 0)) == nullptr) {
            // The entry is not linked into the list yet, so free_entries would not reach it; it
            // has to be released here.
            al_free(entry);
            st.out_of_memory = true;
            return;
        }
        entry->map.magic = COMPNR_MAP_MAGIC;
        if (st.tail != nullptr)
            st.tail->next = entry;
        else
            st.head = entry;
        st.tail = entry;
    }
    for (int i = 0; i < count; ++i) {
        // Each number is checked against the pairs added so far, including those from earlier in
        // this line. A conflict does not stop the loop, so one run reports every conflict of the
        // line.
        Check c = check_pair(entry->map, logicals[i], physical);
        if (c == kKnown) continue;
        if (c != kAdd) {
            report(st, line, physical, logicals[i], c);
            continue;
        }
        if (!add_pair(entry->map, logicals[i], physical)) {
            st.out_of_memory = true;
            return;
        }
    }
}

// Adds the pairs of the entry named by the first `length` characters, last pair first, skipping
// those that would conflict.
bool derive(compnr_entry *list, compnr_entry *entry, size_t length) {
    // Without an entry for the shorter name there is nothing to inherit, and that counts as
    // success; false means that memory ran out.
    compnr_entry *from = find_entry(list, std::string(entry->name, length));
    if (from == nullptr || from->map.pairs == nullptr) return true;
    for (int i = from->map.pairs->count - 1; i >= 0; --i) {
        const compnr_pair p = from->map.pairs->pair[i];
        // The entry's own pairs win: if it maps 101 to 200 and the shorter name maps 101 to 100,
        // 101 stays with 200. Such a clash is expected, so it is skipped without a report.
        if (check_pair(entry->map, p.logical, p.physical) != kAdd) continue;
        if (!add_pair(entry->map, p.logical, p.physical)) return false;
    }
    return true;
}

// The environment text of the file's status (null status: no file).
bool build_environment(const struct stat *st) {
    char host[128];
    // Without a host name there is no key to share under; load_compnr_map then goes on without a
    // mapping.
    if (ipc_hostname(host, sizeof host) != 0) return false;
    char when[32] = "no-time";
    if (st != nullptr) {
        struct tm tm_utc;
        time_t t = st->st_mtime;
        // UTC keeps the text the same for processes running in different time zones. The
        // modification time is part of the key, so after a change to the file new processes look
        // for another environment instead of taking the older mapping.
        if (gmtime_r(&t, &tm_utc) != nullptr)
            std::snprintf(when, sizeof when, "%02d%02d%02d %02d:%02d:%02d", tm_utc.tm_year % 100,
                          tm_utc.tm_mon + 1, tm_utc.tm_mday, tm_utc.tm_hour, tm_utc.tm_min,
                          tm_utc.tm_sec);
    }
    g_environment = std::string(get_khu()) + "@" + host + " " + when;
    return true;
}

// shared_root clears dbres_use_shm_info when it finds a foreign root, so sharing then stops for
// later calls as well.
bool shm_in_use() {
    return dbres_use_shm_info != 0 && shm_link_count() > 0 && shm_header() != nullptr;
}

// Pairs with the release in store32: a reader that sees a new address also sees what was written
// behind it before, which is what lets readers go without a lock.
uint32_t load32(const uint32_t *p) {
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
void store32(uint32_t *p, uint32_t v) {
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

// The shared root, made when `create` is set and there is none. Null when there is none, when it
// cannot be made, or when it is not a root of this layout (shared memory is then not used).
SharedRoot *shared_root(bool create) {
    // A reader that finds the mark also takes the lock, and so waits until a maker still at work
    // has finished.
    uint32_t *slot = &shm_anchors()[AL_SHM_SLOT_COMPNRS];
    uint32_t value = load32(slot);
    if (value == kSlotInMaking || (value == 0 && create)) {
        // A root is made entirely under the region's lock: holding the lock and still seeing
        // the mark means its maker ended half-way, and the root is made again.
        shm_lock();
        // Read again under the lock, because another process may have completed the root while
        // this one waited.
        value = load32(slot);
        if (value == 0 || value == kSlotInMaking) {
            value = 0;
            if (create) {
                store32(slot, kSlotInMaking);
                auto *root = static_cast<SharedRoot *>(shm_brk(sizeof(SharedRoot)));
                if (root != nullptr) {
                    root->magic = kRootMagic;
                    value = shm_address_of(root);
                }
            }
            // Stores the finished root, or 0 when none was made. Clearing the mark lets a later
            // call with `create` try again.
            store32(slot, value);
        }
        shm_unlock();
    }
    if (value == 0) return nullptr;
    auto *root = static_cast<SharedRoot *>(shm_pointer(value, sizeof(SharedRoot)));
    if (root == nullptr || root->magic != kRootMagic) {
        Log_mesg(kSource, __LINE__, kKeyword, 0,
                 "The company numbers in shared memory are of another kind: they are not used");
        // Turns sharing off for the rest of the process; publish_mapping tests this to tell a
        // foreign root from a full region.
        dbres_use_shm_info = 0;
        return nullptr;
    }
    return root;
}

// Another process wrote the region: a chain longer than this many links is taken for a cycle.
constexpr int kSharedChainMax = 100000;

// Whether a text pointer of a shared mapping lies whole inside the region.
bool shared_text_valid(const char *text) {
    return text != nullptr && shm_text(shm_address_of(text)) == text;
}

// Whether a mapping list that another process placed in the region can be read: every entry,
// name, pair block and physical node lies inside the region, and no chain runs on for ever.
bool shared_list_valid(const compnr_entry *list) {
    // One count covers entries and physical nodes together, so a cycle in either chain ends the
    // walk.
    int links = 0;
    for (const compnr_entry *e = list; e != nullptr; e = e->next) {
        // The order of the tests matters: the entry must be known to lie inside the region before
        // its name and magic are read.
        if (++links > kSharedChainMax || !shm_contains(e, sizeof *e) ||
            !shared_text_valid(e->name) || e->map.magic != COMPNR_MAP_MAGIC)
            return false;
        const compnr_pairs *pairs = e->map.pairs;
        // The fixed part is checked first, since the counts in it may be read only then; the
        // capacity found there gives the extent of the second check.
        if (pairs != nullptr &&
            (!shm_contains(pairs, sizeof *pairs) || pairs->count < 0 ||
             pairs->count > pairs->capacity ||
             !shm_contains(pairs, sizeof *pairs + sizeof(compnr_pair) * pairs->capacity)))
            return false;
        for (const compnr_physical *p = e->map.physical_list; p != nullptr; p = p->next) {
            if (++links > kSharedChainMax || !shm_contains(p, sizeof *p) || p->count < 0 ||
                p->count > p->capacity ||
                (p->capacity > 0 &&
                 !shm_contains(p->logicals, sizeof(int16_t) * static_cast<size_t>(p->capacity))))
                return false;
        }
    }
    return true;
}

const SharedEnvironment *find_environment(const SharedRoot *root, const std::string &text) {
    // The walk starts at the newest environment. The link count ends it even if the chain runs in
    // a circle, and an environment whose text cannot be resolved is passed over.
    int links = 0;
    for (auto *e = static_cast<const SharedEnvironment *>(
             shm_pointer(load32(&root->head), sizeof(SharedEnvironment)));
         e != nullptr && ++links <= kSharedChainMax;
         e = static_cast<const SharedEnvironment *>(
             shm_pointer(load32(&e->next), sizeof(SharedEnvironment)))) {
        const char *t = shm_text(e->text);
        if (t != nullptr && text == t) return e;
    }
    return nullptr;
}

// The shared mapping list of an environment; sets g_used_environment. Null when there is none.
compnr_entry *shared_mapping(const std::string &environment) {
    // Cleared first, so that the early returns leave the process marked as using its own data.
    g_used_environment = nullptr;
    if (!shm_in_use()) return nullptr;
    // Looking up does not make a root; that is left to publish_mapping.
    const SharedRoot *root = shared_root(false);
    if (root == nullptr) return nullptr;
    g_used_environment = find_environment(root, environment);
    if (g_used_environment == nullptr) return nullptr;
    if (!shared_list_valid(g_used_environment->entries)) {
        Log_mesg(kSource, __LINE__, kKeyword, 0,
                 "The company numbers in shared memory are damaged: they are not used");
        g_used_environment = nullptr;
        return nullptr;
    }
    return g_used_environment->entries;
}

// A copy of a mapping list in the region; null when the region is full.
compnr_entry *copy_to_region(const compnr_entry *list) {
    // Null is also the result for an empty list, so the caller has to look at `list` to tell that
    // from a full region. The ends of the chains and the pairs of an entry without any are not
    // written here: the copy relies on shm_brk handing out zeroed space.
    compnr_entry *head = nullptr, **tail = &head;
    for (const compnr_entry *e = list; e != nullptr; e = e->next) {
        auto *copy = static_cast<compnr_entry *>(shm_brk(sizeof(compnr_entry)));
        if (copy == nullptr || (copy->name = shm_strdup(e->name)) == nullptr) return nullptr;
        copy->map.magic = COMPNR_MAP_MAGIC;
        if (const compnr_pairs *p = e->map.pairs) {
            const size_t size = sizeof(compnr_pairs) + sizeof(compnr_pair) * (p->capacity - 1);
            auto *pairs = static_cast<compnr_pairs *>(shm_brk(size));
            if (pairs == nullptr) return nullptr;
            // Copies the block at its full capacity, with count and capacity in its header.
            std::memcpy(pairs, p, size);
            copy->map.pairs = pairs;
        }
        compnr_physical **ptail = &copy->map.physical_list;
        for (const compnr_physical *p = e->map.physical_list; p != nullptr; p = p->next) {
            auto *node = static_cast<compnr_physical *>(shm_brk(sizeof(compnr_physical)));
            // Sized by the capacity rather than the count, because shared_list_valid checks the
            // array over its whole capacity.
            auto *logicals = static_cast<int16_t *>(shm_brk(sizeof(int16_t) * p->capacity));
            if (node == nullptr || logicals == nullptr) return nullptr;
            std::memcpy(logicals, p->logicals, sizeof(int16_t) * p->count);
            node->physical = p->physical;
            node->capacity = p->capacity;
            node->count = p->count;
            node->logicals = logicals;
            *ptail = node;
            ptail = &node->next;
        }
        *tail = copy;
        tail = &copy->next;
    }
    return head;
}

// Publishes the process's mapping under its environment. 0 (also when shared memory is not in
// use or another process was first), -1 when the region is full, -2 after an earlier failure.
int publish_mapping(const compnr_entry *list) {
    if (!shm_in_use()) return 0;
    // One failure is enough: a retry would take more space from the region for copies that never
    // get linked.
    if (g_publish_failures > 0) return -2;
    SharedRoot *root = shared_root(true);
    if (root == nullptr) {
        if (dbres_use_shm_info == 0) return 0;
        ++g_publish_failures;
        return -1;
    }
    // The whole publication runs under the region's lock, so a lock found set was left by a
    // process that ended half-way: its environment was never linked, and the lock is cleared.
    shm_lock();
    if (root->lock != 0)
        Log_mesg(kSource, __LINE__, kKeyword, 0,
                 "A process ended while it placed company numbers in shared memory; taken over");
    root->lock = 1;
    int rc = 0;
    // Looked up again under the lock. Two processes may start together, both find nothing and both
    // read the file; the second to get here finds the first one's environment and adds nothing.
    if (find_environment(root, g_environment) == nullptr) {
        auto *env = static_cast<SharedEnvironment *>(shm_brk(sizeof(SharedEnvironment)));
        char *text = env != nullptr ? shm_strdup(g_environment.c_str()) : nullptr;
        compnr_entry *entries = text != nullptr ? copy_to_region(list) : nullptr;
        // On failure nothing has been linked yet, so readers do not see the partial copy.
        if (text == nullptr || (list != nullptr && entries == nullptr)) {
            ++g_publish_failures;
            rc = -1;
        } else {
            env->text = shm_address_of(text);
            env->entries = entries;
            env->next = load32(&root->head);
            // This store makes the environment visible and must come last: readers hold no lock
            // and may follow the new head at once, so text, entries and next have to be in place.
            store32(&root->head, shm_address_of(env));
        }
    }
    root->lock = 0;
    shm_unlock();
    return rc;
}

void print_entries(const compnr_entry *list) {
    for (const compnr_entry *e = list; e != nullptr; e = e->next) {
        std::printf("\n\t-- spec: '%s'", e->name);
        std::printf("\n\t   Logic to Physic:");
        if (e->map.pairs != nullptr)
            for (int i = 0; i < e->map.pairs->count; ++i)
                std::printf("\n\t\t%03d --> %03d", e->map.pairs->pair[i].logical,
                            e->map.pairs->pair[i].physical);
        for (const compnr_physical *p = e->map.physical_list; p != nullptr; p = p->next) {
            std::printf("\n\t   Physic to Logic:");
            std::printf("\n\t\t%03d <--", p->physical);
            for (int i = 0; i < p->count; ++i) std::printf(" %03d", p->logicals[i]);
        }
    }
}

}  // namespace

extern "C" {

int load_compnr_map(void) {
    if (g_loaded) return 0;
    // Set before the work, so a failed load is not repeated at each lookup; lookups then find no
    // entries until compnr_map_forget allows another try.
    g_loaded = true;
    al_stream *f = sopen_khu_text("lib/compnr%s", release_string());
    struct stat st;
    if (f != nullptr && stream_fstat(f, &st) != 0) {
        sclose(f);
        return -1;
    }
    // A missing file is not an error: the environment then carries "no-time" in place of the
    // file's time.
    if (!build_environment(f != nullptr ? &st : nullptr)) {
        if (f != nullptr) sclose(f);
        return 0;
    }
    // Asked before any line is read; when another process has published the same environment, the
    // file has served for its time alone.
    if (compnr_entry *shared = shared_mapping(g_environment)) {
        g_entries = shared;
        if (f != nullptr) sclose(f);
        return 0;
    }
    if (f == nullptr) return 0;

    ParseState ps;
    // Room for one character beyond the limit plus the terminator, so an overlong line shows
    // itself by its length.
    char line[COMPNR_LINE_MAX + 2];
    int line_no = 0;
    while (!ps.out_of_memory && sgets(sizeof line, f, line, 1) != nullptr) {
        ++line_no;
        if (std::strlen(line) > COMPNR_LINE_MAX) {
            char rest[COMPNR_LINE_MAX + 2];
            // A full buffer means the line goes on. Pieces are read until one comes back short, so
            // the rest of the line is not parsed as lines of their own.
            while (std::strlen(line) == sizeof line - 1 &&
                   sgets(sizeof rest, f, rest, 1) != nullptr &&
                   std::strlen(rest) == sizeof rest - 1) {
            }
            Log_mesg(kSource, __LINE__, kKeyword, 0,
                     "Line %d of $KHU/lib/compnr%s is longer than %d characters (ignored)", line_no,
                     release_string(), COMPNR_LINE_MAX);
            continue;
        }
        if (line[0] == '\0' || line[0] == '#') continue;
        parse_line(ps, line, line_no);
    }
    sclose(f);
    if (ps.errors > 0) log_message_end();
    // Tested before the conflicts, so running out of memory gives -1 even if conflicts were found
    // too.
    if (ps.out_of_memory) {
        free_entries(ps.head);
        zdb_errno = 501;
        return -1;
    }
    // One conflict drops the whole file, good lines included. The call still gives 0, and company
    // numbers then map to themselves; zdb_errno keeps the 401 set by report.
    if (ps.errors > 0) {
        free_entries(ps.head);
        return 0;
    }
    // The names of 5 characters must be completed before those of 8: an 8-character entry gets the
    // pairs of the 2-character name by way of the 5-character one. If that middle entry does not
    // exist, it inherits nothing.
    for (compnr_entry *e = ps.head; e != nullptr; e = e->next)
        if (std::strlen(e->name) == 5 && !derive(ps.head, e, 2)) ps.out_of_memory = true;
    for (compnr_entry *e = ps.head; e != nullptr; e = e->next)
        if (std::strlen(e->name) == 8 && !derive(ps.head, e, 5)) ps.out_of_memory = true;
    if (ps.out_of_memory) {
        free_entries(ps.head);
        zdb_errno = 501;
        return -1;
    }
    g_entries = ps.head;
    // The result is not needed: if publishing fails, the process works on with its own list. It
    // keeps that list after a success too.
    publish_mapping(g_entries);
    return 0;
}

const compnr_map *find_compnr_map(const char *table_name) {
    if (!g_loaded) load_compnr_map();
    if (table_name == nullptr) return &g_default_map;
    const size_t length = std::strlen(table_name);
    // The longest name wins and a single entry is used, which is why load_compnr_map copies pairs
    // down from the shorter names. Entries with names of other lengths are not found here.
    for (size_t n : {size_t{8}, size_t{5}, size_t{2}}) {
        // A table name shorter than n gives a shorter prefix, which cannot equal an entry name of
        // n characters, so that round finds nothing.
        const std::string prefix(table_name, std::min(n, length));
        for (compnr_entry *e = g_entries; e != nullptr; e = e->next)
            if (std::strlen(e->name) == n && prefix == e->name) return &e->map;
    }
    return &g_default_map;
}

// A number without a pair stands for itself. One step is enough, as check_pair keeps a physical
// number from being mapped on to another.
int map_compnr(int logical, const compnr_map *map) {
    if (map == nullptr || map->pairs == nullptr) return logical;
    for (int i = map->pairs->count - 1; i >= 0; --i)
        if (map->pairs->pair[i].logical == logical) return map->pairs->pair[i].physical;
    return logical;
}

// `out` must have room for all numbers of the node; COMPNR_MAX_COMPANIES is enough, because
// check_pair lets each logical number in once. With a null `out` the call just counts. The
// physical number itself is not in the result.
int logicals_of_physical(const compnr_map *map, int16_t *out, int physical) {
    if (map == nullptr) return 0;
    for (const compnr_physical *p = map->physical_list; p != nullptr; p = p->next) {
        if (p->physical != physical) continue;
        if (out != nullptr) std::memcpy(out, p->logicals, sizeof(int16_t) * p->count);
        return p->count;
    }
    return 0;
}

int compnr_reached_reader(int reader, int parent_physical, const compnr_map *parent_map,
                          const char *child, int company) {
    // Looks for a number on the parent's side that the child's map turns into `company`. With
    // parent pairs 101 -> 100 and 102 -> 100, child pair 102 -> 300, reader 101 and company 300,
    // reader 101 and physical 100 both fail, then 102 matches and is returned. If nothing matches,
    // `company` itself is the answer.
    const compnr_map *child_map = find_compnr_map(child);
    if (map_compnr(reader, child_map) == company) return reader;
    if (map_compnr(parent_physical, child_map) == company) return parent_physical;
    int16_t logicals[COMPNR_MAX_COMPANIES];
    const int n = logicals_of_physical(parent_map, logicals, parent_physical);
    for (int i = n - 1; i >= 0; --i)
        if (map_compnr(logicals[i], child_map) == company) return logicals[i];
    return company;
}

int is_physical_self(const compnr_map *map, int company) {
    return map_compnr(company, map) == company ? 1 : 0;
}

// References without DD_REF_COMPANY give 0 whatever the numbers are. Otherwise `company` goes
// through the cursor table's map first, so two logical numbers of the same physical company do not
// count as different.
int compnr_reference_differs(const dd_reference *reference, int company, const char *cursor_table,
                             int cursor_physical) {
    if (reference == nullptr || !(reference->flags & DD_REF_COMPANY)) return 0;
    return map_compnr(company, find_compnr_map(cursor_table)) != cursor_physical ? 1 : 0;
}

int send_compnr_map(al_stream *stream) {
    if (stream == nullptr) return -1;
    if (!g_loaded) load_compnr_map();
    // Sends the environment text, the number of entries, then for each its name, the number of
    // nodes and the nodes. An entry "aa" with 101 and 102 mapped to 100 goes out as "aa", 1, 100,
    // 2, 101, 102. Pairs that map a number to itself are not sent. A failure in the middle gives
    // -1 with part of the data already written.
    if (sput_string(g_environment.c_str(), stream) < 0) return -1;
    // The lists store no length, so they are counted in a pass of their own: each count goes out
    // ahead of its items.
    int32_t entries = 0;
    for (const compnr_entry *e = g_entries; e != nullptr; e = e->next) ++entries;
    if (sput_long(entries, stream) < 0) return -1;
    for (const compnr_entry *e = g_entries; e != nullptr; e = e->next) {
        int32_t nodes = 0;
        for (const compnr_physical *p = e->map.physical_list; p != nullptr; p = p->next) ++nodes;
        if (sput_string(e->name, stream) < 0 || sput_long(nodes, stream) < 0) return -1;
        for (const compnr_physical *p = e->map.physical_list; p != nullptr; p = p->next) {
            if (sput_short(p->physical, stream) < 0 || sput_short(p->count, stream) < 0) return -1;
            for (int i = 0; i < p->count; ++i)
                if (sput_short(p->logicals[i], stream) < 0) return -1;
        }
    }
    return 0;
}

void print_compnr_data(void) {
    if (!g_loaded) load_compnr_map();
    std::printf("\n==== company numbers: internal data ====");
    std::printf("\n** SHARED MEMORY **");
    const SharedRoot *root = shm_in_use() ? shared_root(false) : nullptr;
    int links = 0;
    for (auto *e = root != nullptr ? static_cast<const SharedEnvironment *>(shm_pointer(
                                         load32(&root->head), sizeof(SharedEnvironment)))
                                   : nullptr;
         e != nullptr && ++links <= kSharedChainMax;
         e = static_cast<const SharedEnvironment *>(
             shm_pointer(load32(&e->next), sizeof(SharedEnvironment)))) {
        // Environments of other processes are checked before their lists are walked, and damaged
        // ones are left out. The one in use passed the same check in shared_mapping.
        if (e != g_used_environment && !shared_list_valid(e->entries)) continue;
        const char *text = shm_text(e->text);
        std::printf("\n-- compnr environment = '%s'", text != nullptr ? text : "");
        if (e == g_used_environment) std::printf("\n\t<<< USED BY THIS PROCESS >>>\n");
        print_entries(e->entries);
    }
    if (g_used_environment == nullptr) {
        std::printf("\n** PROCESS USES LOCAL DATA  **");
        std::printf("\n-- compnr environment = '%s'", g_environment.c_str());
        print_entries(g_entries);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// Does not load the mapping, so the text is empty before the first load. The pointer holds until
// the text is rebuilt or cleared.
const char *compnr_environment_text(void) {
    return g_environment.c_str();
}

const compnr_entry *compnr_entries(void) {
    if (!g_loaded) load_compnr_map();
    return g_entries;
}

// Reports the present state without loading: 0 before the first load, and also for a process that
// published its own list.
int compnr_map_in_shared_memory(void) {
    return g_used_environment != nullptr ? 1 : 0;
}

void compnr_map_forget(void) {
    // Must come before g_used_environment is cleared, since that is what tells a shared list from
    // an owned one. Maps and entries handed out earlier from an owned list are invalid afterwards;
    // the next lookup loads the file again.
    if (g_used_environment == nullptr) free_entries(g_entries);  // a shared list stays
    g_used_environment = nullptr;
    g_publish_failures = 0;
    g_entries = nullptr;
    g_loaded = false;
    g_environment.clear();
}

}  // extern "C"
