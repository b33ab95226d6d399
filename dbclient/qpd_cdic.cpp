// The dictionary's caches and mode, the exported ddtable, ddcolumn and init_dd_mode, the loading
// of tables and domain dumps from their dumps, and the links between referencing tables.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/al_hostname.h"
#include "dbclient/qpd_dict.h"
#include "dbclient/qpd_load.h"
#include "dbclient/qpd_services.h"
#include "platform/al_env.h"
#include "platform/al_hash.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"
#include "platform/al_shm.h"
#include "platform/al_shm_objects.h"
#include "platform/al_stream.h"
#include "platform/al_user.h"
#include "zdb_dd.h"
#include "zdb_errno.h"
#include "zdb_khu.h"

namespace {

// Serves table and domain descriptions from two hash tables; on a miss they are taken from shared
// memory or parsed from a dump file, then remembered. Lookups depend on the current mode, so one
// name may be cached for normal and for new content. init_local_dd comes first; ddtable and
// ddcolumn then go through find_table_entry to load_table, which also links references between
// loaded tables. The publishing half builds the same records in the shared region: while
// g_publishing is set, dd_alloc and the text pool draw from there. The state is held in globals
// without locking.
constexpr const char *kSource = "qpd_cdic.c";
constexpr int kTableBuckets = 911;
constexpr int kDumpBuckets = 19;

// A cached table with the references of the tables that refer to it (parallel to its
// referrers; NULL until the referring table is loaded).
struct TableEntry {
    // The link and key fields are used by the hash table, which is told their places in
    // init_local_dd. The key points at the name inside the table record, so it lives as long as
    // that record.
    TableEntry *link;
    const char *key;
    dd_table *table;
    dd_reference **referrer_refs;
};

// A cached domain dump; `dump` is NULL for a package without a usable dump (remembered).
struct DumpEntry {
    DumpEntry *link;
    const char *key;
    dd_domain_dump *dump;
    // Holds the mode bits the dump was loaded under, even for an entry without a dump. A package
    // missing in new mode is thus still looked for in normal mode.
    int mode;
    char package[3];
};

bool g_initialised = false;
int g_mode = DD_MODE_NORMAL;
al_hash_table *g_tables = nullptr;
al_hash_table *g_dumps = nullptr;
// The last hit of each kind, tried before the hash table. Both are checked against the current
// mode when used, because a change of mode does not remove entries.
TableEntry *g_last_table = nullptr;
DumpEntry *g_last_dump = nullptr;
const char *g_empty_text = nullptr;
const char *g_empty_domain_texts = nullptr;
dd_domain g_dlock_domain{};
dd_domain g_compnr_domain{};
std::string g_identity;
bool g_identity_built = false;

// The text pool: pieces of 1024-byte chunks handed out one after another.
char *g_pool = nullptr;
// Bytes still free in the current chunk. A chunk is not freed when it is used up, as the texts
// handed out from it stay in use by the records.
size_t g_pool_left = 0;

// While the loader builds records for shared memory, every allocation of the dictionary comes
// from the region, and the shared objects that records point at (the empty texts, the domains of
// the delayed lock and the company number) are copies in the region too.
struct SharedPieces {
    const char *empty_text = nullptr;
    const char *empty_domain_texts = nullptr;
    dd_domain *dlock_domain = nullptr;
    dd_domain *compnr_domain = nullptr;
    // Compared with the current region header before the pieces are used again; after attaching to
    // another region the old pointers would lead nowhere.
    const void *region = nullptr;  // the region they were made in
};
bool g_publishing = false;
SharedPieces g_shared;
char *g_shared_pool = nullptr;
size_t g_shared_pool_left = 0;
// Default texts of columns outside the row image, noted while a table is built for the region.
std::vector<std::pair<const dd_column *, const char *>> g_published_defaults;

// Leaves out DD_MODE_LOAD_REFERRERS, which changes what is loaded along with a table but not the
// content of a record. With that flag included, cached records would no longer match after
// init_dd_mode(4).
int mode_bits() {
    return g_mode & (DD_MODE_NEW | DD_MODE_NORMAL);
}

void *hash_memory(size_t size) {
    return dd_alloc(size);
}

// Fills a domain that belongs to no dump. Its package code "__" marks it as such, and its texts
// point at g_empty_domain_texts, which must therefore be set before the call.
void make_special_domain(dd_domain &d, const char *name, uint8_t type, int16_t length,
                         uint8_t digits) {
    std::snprintf(d.name, sizeof d.name, "%s", name);
    d.package[0] = '_';
    d.package[1] = '_';
    d.type = type;
    d.length = length;
    d.digits_before = digits;
    d.char_length = digits;
    d.texts = g_empty_domain_texts;
}

TableEntry *find_table_entry(const char *name) {
    if (g_tables == nullptr) return nullptr;
    auto *e = static_cast<TableEntry *>(hash_lookup(g_tables, name, 1));
    // Two entries can have the same name, one for each mode, so the walk goes on through the equal
    // keys until the record's mode fits.
    while (e != nullptr && (e->table->mode_flags & (DD_MODE_NEW | DD_MODE_NORMAL)) != mode_bits())
        e = static_cast<TableEntry *>(hash_next_equal(g_tables, e, 1));
    return e;
}

DumpEntry *find_dump_entry(const char *package) {
    // Parsing a table asks for the domain of one column after another, often in the same package;
    // this shortcut saves the hash lookup then.
    if (g_last_dump != nullptr && g_last_dump->mode == mode_bits() &&
        std::strcmp(g_last_dump->package, package) == 0)
        return g_last_dump;
    if (g_dumps == nullptr) return nullptr;
    auto *e = static_cast<DumpEntry *>(hash_lookup(g_dumps, package, 1));
    while (e != nullptr && e->mode != mode_bits())
        e = static_cast<DumpEntry *>(hash_next_equal(g_dumps, e, 1));
    if (e != nullptr) g_last_dump = e;
    return e;
}

// Reads a whole stream; false on a read error.
bool read_all(al_stream *s, std::string &out) {
    // Appends to the string, so callers pass an empty one. A block shorter than the buffer counts
    // as the end: a dump of 5000 bytes is read as 4096 and 904, with no third read. The final
    // serror test catches an error that came with such a short block.
    char buf[4096];
    for (;;) {
        long n = sread(s, sizeof buf, buf);
        if (n < 0) return false;
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (n < static_cast<long>(sizeof buf)) break;
    }
    return !serror(s);
}

bool ends_with_new(const char *path) {
    size_t n = std::strlen(path);
    return n >= 4 && std::strcmp(path + n - 4, ".new") == 0;
}

// A null dump is stored as well. load_domain_dump then finds the entry and returns null at once,
// without trying to open the file again for each column.
DumpEntry *remember_dump(const char *package, dd_domain_dump *dump) {
    auto *e = static_cast<DumpEntry *>(dd_alloc(sizeof(DumpEntry)));
    if (e == nullptr) return nullptr;
    std::memcpy(e->package, package, 2);
    e->package[2] = '\0';
    e->key = e->package;
    e->dump = dump;
    e->mode = mode_bits();
    hash_insert(g_dumps, e);
    g_last_dump = e;
    return e;
}

// Binary search of a dump's domains for the name after the package code.
dd_domain *search_dump(const dd_domain_dump *dump, const char *name) {
    if (dump == nullptr) return nullptr;
    // Needs the domains in strcmp order of their names. An empty dump gives hi = -1, so the loop
    // does not start.
    int lo = 0, hi = dump->domain_count - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = std::strcmp(name, dump->domains[mid].name);
        if (c == 0) return &dump->domains[mid];
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return nullptr;
}

dd_reference *search_references(const dd_table *t, const char *from_name) {
    // The column part starts at offset 9, after the table name and the dot, so a name under 10
    // characters has none. The check also keeps the pointer below within the text.
    if (std::strlen(from_name) < 10) return nullptr;
    const char *part = from_name + 9;
    // The references must be sorted by column part. All of them start in the same table, so
    // comparing from offset 9 is enough.
    int lo = 0, hi = t->reference_count - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        const char *mp = t->references[mid].from_name + 9;
        int c = std::strcmp(part, mp);
        if (c == 0) {
            // Several references may start at one column: take the first of them.
            while (mid > 0 && std::strcmp(t->references[mid - 1].from_name + 9, part) == 0) --mid;
            return &t->references[mid];
        }
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return nullptr;
}

// Links a freshly loaded table with the tables it references and that reference it.
void link_references(TableEntry *entry) {
    dd_table *t = entry->table;
    // The new table is the referring side here: the tables it points to, if loaded, get their open
    // slots filled. A slot that is already set is left alone, so when several references start at
    // one column the first of them stays. A target that is not loaded is skipped; the second loop
    // does the linking when it is loaded later.
    for (int r = 0; r < t->reference_count; ++r) {
        dd_reference *ref = &t->references[r];
        char target[DD_TABLE_NAME_LEN + 1];
        table_name_of(target, ref->to_name);
        TableEntry *other = find_table_entry(target);
        if (other == nullptr) continue;
        for (int k = 0; k < other->table->referrer_count; ++k)
            if (other->referrer_refs[k] == nullptr &&
                std::strcmp(other->table->referrers[k].referrer_name, ref->from_name) == 0)
                other->referrer_refs[k] = ref;
    }
    // Now the new table is the one referred to. With both loops, a pair is linked whichever of its
    // two tables is loaded first.
    for (int k = 0; k < t->referrer_count; ++k) {
        const dd_referrer *rr = &t->referrers[k];
        char source[DD_TABLE_NAME_LEN + 1];
        table_name_of(source, rr->referrer_name);
        // ddtable may come back into this function for the referring table, and so on along the
        // chain. The recursion ends because load_table inserts an entry before linking it, so
        // tables that refer to each other find one another in the cache.
        if (g_mode & DD_MODE_LOAD_REFERRERS) {
            if (ddtable(source) == nullptr) {
                Log_mesg(kSource, __LINE__, "DD", 0, "DD for %s not found", source);
                // A missing referrer is logged and its error cleared, since it does not make the
                // load of the requested table fail.
                zdb_errno = 0;
            }
        }
        TableEntry *other = find_table_entry(source);
        entry->referrer_refs[k] =
            other != nullptr ? search_references(other->table, rr->referrer_name) : nullptr;
    }
}

// Loads a table from its dump; NULL with zdb_errno 513 or 512, or unchanged in new mode for a
// table without new content.
TableEntry *load_table(const char *name) {
    // In a process for which this holds, a table that is not cached is not loaded from here, and
    // zdb_errno is left as it was.
    if (dd_shm_load_possible()) return nullptr;
    char logical[64];
    // New mode names two files in one search, the ".new" dump first. Which of them was found is
    // read from the suffix of the resolved path, and that decides new_content below.
    if (g_mode & DD_MODE_NEW)
        std::snprintf(logical, sizeof logical, "F_BRDD:d%s.new;F_BRDD:d%s", name, name);
    else
        std::snprintf(logical, sizeof logical, "F_BRDD:d%s", name);
    char path[AL_STREAM_PATH_MAX];
    if (dd_resolve_dump_name(logical, path, sizeof path) != 0) {
        zdb_errno = DD_ERR_NO_DUMP;
        return nullptr;
    }
    bool new_content = ends_with_new(path);
    dd_table *table = nullptr;
    bool from_shm = false;
    const dd_shm_table_candidate *taken = nullptr;
    // Several records may be chained for one file, built against different domain dumps. The first
    // one that fits this process is taken.
    for (const dd_shm_table_candidate *c = dd_shm_table_candidates(path); c != nullptr;
         c = c->next) {
        if (c->magic != DD_SHM_TABLE_MAGIC || c->layout != DD_SHM_LAYOUT ||
            !shm_contains(c->table, sizeof(dd_table)) ||
            (c->table->mode_flags & (DD_MODE_NEW | DD_MODE_NORMAL)) != mode_bits())
            continue;
        bool usable = true;
        // The columns of a shared table point straight into the domain dumps listed with it. The
        // process must therefore use those very dumps: the comparison is by address, and an equal
        // dump parsed separately does not count.
        for (dd_domain_dump **d = c->domain_dumps; usable && d != nullptr && *d != nullptr; ++d) {
            char probe[3] = {(*d)->package[0], (*d)->package[1], '\0'};
            usable = load_domain_dump(probe) == *d;
        }
        if (usable) {
            taken = c;
            break;
        }
    }
    if (taken != nullptr) {
        // These default texts lie outside the row image, so they are noted in this process as well
        // before the shared table is used.
        for (const dd_shm_default_text *d = taken->default_texts;
             d != nullptr && d->column != nullptr; ++d)
            if (dd_keep_outside_default(d->column, d->text) != 0) {
                zdb_errno = 501;
                return nullptr;
            }
        table = taken->table;
        from_shm = true;
    }
    if (table == nullptr) {
        al_stream *s = sopen(path, "r", -1);
        if (s == nullptr) {
            zdb_errno = DD_ERR_NO_DUMP;
            return nullptr;
        }
        std::string data;
        bool ok = read_all(s, data);
        sclose(s);
        if (!ok) {
            zdb_errno = DD_ERR_NO_DUMP;
            return nullptr;
        }
        // In new mode a table that is neither in a ".new" dump nor uses a new domain is not
        // found. It is not remembered either, so every lookup of it parses the dump again; the
        // parser drops it before building anything, so those lookups take no memory.
        int from_new_domain = 0;
        // Lets the parser give up early on a table that would be turned away below. A table found
        // in a ".new" dump is new by itself and is not held to this.
        const int require_new = (g_mode & DD_MODE_NEW) && !new_content;
        table = dd_parse_table_dump(name, data.data(), data.size(), g_mode, require_new,
                                    &from_new_domain);
        if (table == nullptr) return nullptr;
        new_content = new_content || from_new_domain != 0;
    }
    // In new mode a table counts if its dump is new or a column uses a new domain. Otherwise the
    // result is null with no error set, which tells the caller that there is no new version.
    if ((g_mode & DD_MODE_NEW) && !new_content) return nullptr;
    auto *entry = static_cast<TableEntry *>(dd_alloc(sizeof(TableEntry)));
    // One slot more than referrers, so that a table without referrers does not ask for zero bytes.
    // link_references relies on null in the slots not yet linked.
    auto **refs = static_cast<dd_reference **>(
        dd_alloc(sizeof(dd_reference *) * (table->referrer_count + 1)));
    if (entry == nullptr || refs == nullptr) {
        zdb_errno = 501;
        return nullptr;
    }
    entry->table = table;
    entry->key = table->name;
    entry->referrer_refs = refs;
    // Inserted before linking, so that a table referring to itself is found by link_references and
    // a recursive load finds it in the cache.
    hash_insert(g_tables, entry);
    link_references(entry);
    if (from_shm && (dd_shm_type() & 0x1))
        al_debug(0x8000, "Table dump %s load from srdd (no disk check done)\n", path);
    else
        al_debug(0x8000, "Table dump %s load from %s\n", path, from_shm ? "srdd" : "disk");
    return entry;
}

// The length must match exactly, so a short name padded by the caller or a full name with a column
// is refused. The name goes into a file name later on.
bool valid_table_name(const char *name) {
    return name != nullptr && name[0] != '\0' && name[0] != ' ' &&
           std::strlen(name) == DD_TABLE_NAME_LEN && std::strchr(name, '.') == nullptr;
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Accepts five letters, three digits, a dot, and a column of 2 to 8 characters that starts with a
// letter or underscore. For "abcde100.item" the part after the "i" gives more = 3, which passes;
// "abcde100.i" gives 0 and fails. The caller has checked that position 8 exists; a missing
// position 9 is the terminator and is refused.
bool valid_full_name(const char *n) {
    for (int i = 0; i < 5; ++i)
        if (!is_letter(n[i])) return false;
    for (int i = 5; i < 8; ++i)
        if (!is_digit(n[i])) return false;
    if (n[8] != '.' || !(is_letter(n[9]) || n[9] == '_')) return false;
    int more = 0;
    for (const char *p = n + 10; *p != '\0'; ++p, ++more)
        if (!(is_letter(*p) || is_digit(*p) || *p == '_' || *p == '.') || more >= 7) return false;
    return more >= 1;
}

}  // namespace

extern "C" {

void *dd_alloc(size_t size) {
    // al_alloc takes a 32-bit signed size, so a larger request is refused before the cast could
    // turn it into a small or negative one.
    if (size > INT32_MAX) return nullptr;
    // This switch is what lets the parsers build the same records in private or in shared memory
    // without knowing which. Code run while publishing must not use dd_alloc for something that
    // belongs to this process alone.
    if (g_publishing) return shm_brk(size);
    return al_alloc(static_cast<int32_t>(size), AL_BY_ID | AL_ZERO, DD_MEM_GROUP, nullptr);
}

const char *dd_pool_text(const char *text, size_t length) {
    // Empty texts share one byte. In the first call from init_local_dd g_empty_text is still null,
    // so that text is itself taken from the pool.
    if (length == 0 && g_publishing && g_shared.empty_text != nullptr) return g_shared.empty_text;
    if (length == 0 && !g_publishing && g_empty_text != nullptr) return g_empty_text;
    // References to the counters of the pool in use, so the updates below reach the right one. A
    // shared record must not point into the private pool, which other processes cannot see.
    char *&pool = g_publishing ? g_shared_pool : g_pool;
    size_t &pool_left = g_publishing ? g_shared_pool_left : g_pool_left;
    const size_t need = length + 1;
    char *piece;
    // A text of up to 255 characters comes from a chunk; a longer one gets its own allocation and
    // leaves the current chunk untouched.
    if (need > 256) {
        piece = static_cast<char *>(dd_alloc(need));
    } else {
        // With 5 bytes left and 11 needed, a new chunk is started, the 5 bytes are given up and
        // 1013 remain after this text. If the chunk cannot be had, pool_left becomes 0 and the
        // result is null.
        if (pool_left < need) {
            pool = static_cast<char *>(dd_alloc(1024));
            pool_left = pool != nullptr ? 1024 : 0;
        }
        piece = pool_left >= need ? pool : nullptr;
        if (piece != nullptr) {
            pool += need;
            pool_left -= need;
        }
    }
    if (piece == nullptr) return nullptr;
    std::memcpy(piece, text, length);
    piece[length] = '\0';
    return piece;
}

const char *dd_empty_domain_texts(void) {
    // While publishing, the pointers come from ensure_shared_pieces, which has to succeed before a
    // record is built.
    return g_publishing ? g_shared.empty_domain_texts : g_empty_domain_texts;
}
dd_domain *dd_dlock_domain(void) {
    return g_publishing ? g_shared.dlock_domain : &g_dlock_domain;
}
dd_domain *dd_compnr_domain(void) {
    return g_publishing ? g_shared.compnr_domain : &g_compnr_domain;
}

void dd_note_outside_default(const dd_column *column, const char *text) {
    // Has an effect while publishing only. The notes become the default_texts of the candidate,
    // from which load_table restores them in other processes.
    if (g_publishing) g_published_defaults.emplace_back(column, text);
}

int init_local_dd(void) {
    // The mode goes back to normal even when the dictionary is already set up, so a repeated call
    // drops new mode and the loading of referrers.
    g_mode = DD_MODE_NORMAL;
    if (g_initialised) return 0;
    if (al_group_record(DD_MEM_GROUP) == nullptr && al_group_create(0, DD_MEM_GROUP) == 0) {
        zdb_errno = 501;
        return -1;
    }
    g_empty_text = dd_pool_text("", 0);
    auto *texts = static_cast<char *>(dd_alloc(5));
    // Samples that show the hash table where link and key lie within an entry. They are locals, so
    // nothing may keep pointing at them after this function.
    TableEntry sample{};
    DumpEntry dsample{};
    g_tables = hash_create(AL_HASH_KEY_PTR | AL_HASH_OWN_ALLOC, &sample.link, &sample.key, &sample,
                           kTableBuckets, hash_memory);
    g_dumps = hash_create(AL_HASH_KEY_PTR | AL_HASH_OWN_ALLOC, &dsample.link, &dsample.key,
                          &dsample, kDumpBuckets, hash_memory);
    if (g_empty_text == nullptr || texts == nullptr || g_tables == nullptr || g_dumps == nullptr) {
        zdb_errno = 501;
        return -1;
    }
    // Set before the two special domains are made, as they copy this pointer.
    g_empty_domain_texts = texts;
    make_special_domain(g_dlock_domain, "Dom.dlock", DD_TYPE_LONG, 4, 11);
    make_special_domain(g_compnr_domain, "Dom.compnr", DD_TYPE_SHORT, 2, 6);
    g_initialised = true;
    return 0;
}

// After this, init_local_dd must run again before tables can be loaded. The new tables and chunks
// are allocated afresh, while the old ones stay allocated.
void dd_forget_loaded(void) {
    // The records stay where they are (pointers taken before stay valid); the dictionary only
    // stops finding them.
    g_initialised = false;
    g_tables = nullptr;
    g_dumps = nullptr;
    g_last_table = nullptr;
    g_last_dump = nullptr;
    g_pool = nullptr;
    g_pool_left = 0;
    g_identity.clear();
    g_identity_built = false;
}

int init_dd_mode(int mode) {
    // Keeps the shortcut from holding on to a table of the mode being left.
    g_last_table = nullptr;
    switch (mode) {
        case 1:
            // Modes 1 and 3 exclude each other, so setting one clears the other. The referrer flag
            // from mode 4 is kept: after 4 and then 3, new mode still loads referring tables.
            g_mode = (g_mode & ~DD_MODE_NEW) | DD_MODE_NORMAL;
            break;
        case 3:
            g_mode = (g_mode & ~DD_MODE_NORMAL) | DD_MODE_NEW;
            break;
        case 4:
            g_mode |= DD_MODE_LOAD_REFERRERS;
            break;
        default:
            // An unknown mode is logged and changes nothing; the result is 0 in this case too.
            Log_mesg(kSource, __LINE__, "Illegal DD mode", 0, "\nIllegal dd_mode %d set.", mode);
    }
    return 0;
}

// Answers with the numbers init_dd_mode accepts. The referrer flag does not show in the result;
// dd_mode_bits gives the whole set.
int dd_mode_query(void) {
    if (g_mode & DD_MODE_NORMAL) return 1;
    if (g_mode & DD_MODE_NEW) return 3;
    return 0;
}

int dd_mode_bits(void) {
    return g_mode;
}

const char *dictionary_identity(void) {
    // Built once and then kept, so a later change of the environment has no effect until
    // dd_forget_loaded. The pointer belongs to g_identity and must not be used beyond that call.
    if (g_identity_built) return g_identity.c_str();
    const char *pacc = al_pacc();
    if (pacc == nullptr) pacc = "";
    const char *rem = al_getenv("KHU_REM", 1);
    if (rem != nullptr && rem[0] != '\0') {
        // A value from the environment is taken as it stands, while the root and host built below
        // are folded in case first. The part from al_pacc is appended unfolded in both cases.
        g_identity = std::string(rem) + " " + pacc;
    } else {
        std::string root = get_khu();
        char host[257] = "";
        ipc_hostname(host, sizeof host);
        std::string folded = root + "@" + host;
        dd_fold_case(folded.data());
        g_identity = folded + " " + pacc;
    }
    g_identity_built = true;
    return g_identity.c_str();
}

dd_domain_dump *load_domain_dump(const char *domain_name) {
    // Just the first two characters count, so the caller may pass a full domain name or a bare
    // package code. Both must be present.
    if (domain_name == nullptr || domain_name[0] == '\0' || domain_name[1] == '\0') return nullptr;
    if (!g_initialised) return nullptr;
    char package[3] = {domain_name[0], domain_name[1], '\0'};
    // An entry without a dump ends the search here as well, with null.
    if (DumpEntry *e = find_dump_entry(package)) return e->dump;
    // Nothing is remembered on this path, so the package can still be found once
    // publish_domain_dump has put it in the cache.
    if (dd_shm_load_possible()) return nullptr;
    char logical[64];
    std::snprintf(logical, sizeof logical, "{nofdlog}F_BRDD:d%s.pd%s", package,
                  (g_mode & DD_MODE_NEW) ? ".new" : "");
    char path[AL_STREAM_PATH_MAX];
    al_stream *s = nullptr;
    if (dd_resolve_dump_name(logical, path, sizeof path) == 0) s = sopen(path, "r", -1);
    if (s == nullptr) {
        remember_dump(package, nullptr);
        return nullptr;
    }
    char object_name[16];
    std::snprintf(object_name, sizeof object_name, "d%s.pd%s", package,
                  (g_mode & DD_MODE_NEW) ? ".new" : "");
    // The open stream goes along so that the shared copy can be matched with the file. A copy made
    // for another mode is dropped and the file is parsed instead.
    dd_domain_dump *dump = dd_shm_domain_dump(path, object_name, s);
    if (dump != nullptr && dump->mode_flags != mode_bits()) dump = nullptr;
    const bool from_shm = dump != nullptr;
    if (dump == nullptr) {
        std::string data;
        if (read_all(s, data)) {
            dump = dd_parse_domain_dump(package, data.data(), data.size(), g_mode);
        } else {
            zdb_errno = DD_ERR_NO_DUMP;
        }
    }
    sclose(s);
    if (dump != nullptr) {
        for (int i = 0; i < dump->domain_count; ++i) {
            const dd_domain &d = dump->domains[i];
            if (d.type != DD_TYPE_ENUM && d.type != DD_TYPE_SET) continue;
            al_debug(0x1000, "%s %.2s%s\n", d.type == DD_TYPE_ENUM ? "ENUM" : "BSET", d.package,
                     d.name);
            for (const dd_enum_language *l = d.enum_languages; l != nullptr; l = l->next) {
                al_debug(0x1000, "\tKeyword: %-20s, lang %c\n", d.name, l->language);
                for (int k = 0; k < l->entry_count; ++k)
                    al_debug(0x1000, "\t%lu: %s\n", static_cast<unsigned long>(l->entries[k].value),
                             l->entries[k].description);
            }
        }
        al_debug(0x8000, "Domain dump %s load from %s\n", path, from_shm ? "srdd" : "disk");
    }
    // Also reached when reading or parsing failed; the package is then remembered as having no
    // dump under this mode.
    remember_dump(package, dump);
    return dump;
}

dd_domain *find_domain(const char *domain_name) {
    dd_domain_dump *dump = load_domain_dump(domain_name);
    return dump != nullptr ? search_dump(dump, domain_name + 2) : nullptr;
}

// Unlike find_domain this looks in the cache alone and does not open a file, so null may just mean
// that the package has not been loaded yet.
dd_domain *find_cached_domain(const char *domain_name) {
    if (domain_name == nullptr || domain_name[0] == '\0' || domain_name[1] == '\0') return nullptr;
    const char package[3] = {domain_name[0], domain_name[1], '\0'};
    DumpEntry *e = find_dump_entry(package);
    return e != nullptr && e->dump != nullptr ? search_dump(e->dump, domain_name + 2) : nullptr;
}

dd_domain *dd_find_column_domain(const char *domain_name, int *from_new) {
    *from_new = 0;
    dd_domain *d = find_domain(domain_name);
    if (d != nullptr) {
        *from_new = (g_mode & DD_MODE_NEW) ? 1 : 0;
        return d;
    }
    // A domain without a new version is taken from the normal dump. The mode is switched for the
    // call because both lookup and caching go by it; otherwise the normal dump would be stored as
    // new. It is put back before returning, and *from_new stays 0.
    if (g_mode & DD_MODE_NEW) {
        const int saved = g_mode;
        g_mode = (g_mode & ~DD_MODE_NEW) | DD_MODE_NORMAL;
        d = find_domain(domain_name);
        g_mode = saved;
    }
    return d;
}

dd_table *dd_cached_table(const char *name) {
    TableEntry *e = find_table_entry(name);
    return e != nullptr ? e->table : nullptr;
}

// Visits the entries of both modes in bucket order. A callback that returns 0 stops the walk and
// makes the result 0; an empty or missing cache gives 1.
int dd_walk_tables(dd_table_walk_fn fn, void *argument) {
    if (g_tables == nullptr || fn == nullptr) return 1;
    int bucket = 0;
    for (void *e = hash_next(nullptr, g_tables, &bucket); e != nullptr;
         e = hash_next(e, g_tables, &bucket)) {
        auto *entry = static_cast<TableEntry *>(e);
        if (fn(entry->table, entry->referrer_refs, argument) == 0) return 0;
    }
    return 1;
}

int dd_walk_domain_dumps(dd_domain_dump_walk_fn fn, void *argument) {
    if (g_dumps == nullptr || fn == nullptr) return 1;
    int bucket = 0;
    for (void *e = hash_next(nullptr, g_dumps, &bucket); e != nullptr;
         e = hash_next(e, g_dumps, &bucket)) {
        auto *entry = static_cast<DumpEntry *>(e);
        // Packages remembered as having no dump are passed over, so the callback does not get a
        // null.
        if (entry->dump != nullptr && fn(entry->dump, argument) == 0) return 0;
    }
    return 1;
}

dd_table *ddtable(const char *name) {
    // A malformed name gives null without touching zdb_errno, so null alone does not mean that an
    // error was set.
    if (!valid_table_name(name)) return nullptr;
    if (!g_initialised) {
        std::fputs("local_DD uninitialized (call init_local_dd)\n", stderr);
        return nullptr;
    }
    // Both name and mode have to match, for dd_find_column_domain and init_dd_mode can change the
    // mode between two calls.
    if (g_last_table != nullptr && std::strcmp(g_last_table->key, name) == 0 &&
        (g_last_table->table->mode_flags & (DD_MODE_NEW | DD_MODE_NORMAL)) == mode_bits())
        return g_last_table->table;
    TableEntry *e = find_table_entry(name);
    if (e == nullptr) e = load_table(name);
    if (e == nullptr) return nullptr;
    g_last_table = e;
    return e->table;
}

dd_column *ddcolumn(const char *full_name) {
    // A name of exactly 8 characters has its terminator at position 8 and fails the test for the
    // dot, so nothing beyond the end is read.
    if (full_name == nullptr || std::strlen(full_name) < 8 || full_name[8] != '.' ||
        !valid_full_name(full_name))
        return nullptr;
    char table[DD_TABLE_NAME_LEN + 1];
    dd_table *t = ddtable(table_name_of(table, full_name));
    return t != nullptr ? find_dd_column(t, full_name + 9) : nullptr;
}

dd_table *lookup_ddtable(const char *full_name) {
    if (full_name == nullptr || std::strlen(full_name) < DD_TABLE_NAME_LEN) return nullptr;
    char table[DD_TABLE_NAME_LEN + 1];
    return ddtable(table_name_of(table, full_name));
}

char *table_name_of(char *buffer, const char *full_name) {
    // With a null buffer the result lies in this one static array, and the next such call
    // overwrites it. The callers here pass their own buffers, which matters because ddtable can
    // call itself through link_references.
    static char own[DD_TABLE_NAME_LEN + 1];
    if (buffer == nullptr) buffer = own;
    size_t n = 0;
    while (n < DD_TABLE_NAME_LEN && full_name[n] != '\0') {
        buffer[n] = full_name[n];
        ++n;
    }
    buffer[n] = '\0';
    return buffer;
}

// Works from the cache alone: null means that the referring table is not loaded under the current
// mode or has no reference starting at that column.
dd_reference *find_referring_reference(const dd_referrer *referrer) {
    if (referrer == nullptr) return nullptr;
    char source[DD_TABLE_NAME_LEN + 1];
    dd_table *t = dd_cached_table(table_name_of(source, referrer->referrer_name));
    return t != nullptr ? search_references(t, referrer->referrer_name) : nullptr;
}

dd_reference **referrer_pointers(const char *full_name, int *count) {
    if (count != nullptr) *count = 0;
    if (full_name == nullptr) return nullptr;
    char name[DD_TABLE_NAME_LEN + 1];
    TableEntry *e = find_table_entry(table_name_of(name, full_name));
    if (e == nullptr) return nullptr;
    if (count != nullptr) *count = e->table->referrer_count;
    // The array belongs to the cache entry and is filled further as referring tables are loaded,
    // so a slot that is null now may be set later.
    return e->referrer_refs;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// Placing dictionary objects in shared memory
// ---------------------------------------------------------------------------------------------

namespace {

constexpr const char *kPublishKeyword = "shm dictionary";

// Builds records in the region while it lives.
class PublishScope {
  public:
    PublishScope() {
        g_publishing = true;
        g_published_defaults.clear();
    }
    ~PublishScope() { g_publishing = false; }
    PublishScope(const PublishScope &) = delete;
    PublishScope &operator=(const PublishScope &) = delete;
};

// Makes the shared copies of the objects that every record may point at. False when the region
// is full.
bool ensure_shared_pieces() {
    // Made once for a region and shared by the records published into it.
    if (g_shared.region == shm_header() && g_shared.empty_text != nullptr) return true;
    g_shared = SharedPieces{};
    g_shared_pool = nullptr;
    g_shared_pool_left = 0;
    // Calls shm_brk directly and fills g_shared only when the four pieces exist, so a full region
    // leaves g_shared empty and not half set.
    auto *empty = static_cast<char *>(shm_brk(1));
    auto *texts = static_cast<char *>(shm_brk(5));
    auto *dlock = static_cast<dd_domain *>(shm_brk(sizeof(dd_domain)));
    auto *compnr = static_cast<dd_domain *>(shm_brk(sizeof(dd_domain)));
    if (empty == nullptr || texts == nullptr || dlock == nullptr || compnr == nullptr) return false;
    *dlock = g_dlock_domain;
    // The copied domain still points at this process's private texts, so the pointer is turned to
    // the shared ones. The same goes for the company number below.
    dlock->texts = texts;
    *compnr = g_compnr_domain;
    compnr->texts = texts;
    g_shared = SharedPieces{empty, texts, dlock, compnr, shm_header()};
    return true;
}

// The address is checked before the fields are read, and the layout number keeps out records built
// with another structure. The table inside is checked separately by candidate_current.
bool valid_table_object(const void *object) {
    auto *c = static_cast<const dd_shm_table_candidate *>(object);
    return c != nullptr && shm_contains(c, sizeof *c) && c->magic == DD_SHM_TABLE_MAGIC &&
           c->layout == DD_SHM_LAYOUT;
}

bool valid_domain_object(const void *object) {
    auto *o = static_cast<const dd_shm_domain_object *>(object);
    return o != nullptr && shm_contains(o, sizeof *o) && o->magic == DD_SHM_DOMAIN_MAGIC &&
           o->layout == DD_SHM_LAYOUT && shm_contains(o->dump, sizeof(dd_domain_dump));
}

// The checks every publication starts with: a dump name of `length` characters, and a process
// attached to the region with an allocator for it. Refusals are logged.
bool may_publish(const char *routine, const char *logical, size_t length) {
    const size_t n = logical != nullptr ? std::strlen(logical) : 0;
    // A null name has length 0, which differs from the length asked for, so its first character is
    // not read. The slash is refused because the name becomes part of a file name.
    if (!g_initialised || n != length || logical[0] != 'd' ||
        std::strchr(logical, '/') != nullptr) {
        Log_mesg(kSource, __LINE__, kPublishKeyword, 0, "%s: '%s' is not a dump name", routine,
                 logical != nullptr ? logical : "(null)");
        return false;
    }
    if (shm_header() == nullptr || !ShmLoadPossible()) {
        Log_mesg(kSource, __LINE__, kPublishKeyword, 0,
                 "%s: this process cannot place objects in shared memory", routine);
        return false;
    }
    return true;
}

// Resolves the dump of a logical name in the shared package combination and opens it.
al_stream *open_for_publishing(const char *logical, std::string &path, std::string &pac,
                               struct stat *st) {
    ShmTrace(1, "ShmGetPacComb\n");
    pac = ShmGetPacComb();
    ShmTrace(1, "\tShmGetPacComb returns %s\n", pac.c_str());
    const std::string name = "{package=" + pac + "}F_BRDD:" + logical;
    char resolved[AL_STREAM_PATH_MAX];
    al_stream *s = nullptr;
    if (dd_resolve_dump_name(name.c_str(), resolved, sizeof resolved) == 0)
        s = sopen(resolved, "r", -1);
    // The file data is taken from the open stream and not from the path, so it describes the very
    // file that is read afterwards, even if the path is replaced in between.
    if (s == nullptr || stream_fstat(s, st) != 0) {
        if (s != nullptr) sclose(s);
        zdb_errno = DD_ERR_NO_DUMP;
        Log_mesg(kSource, __LINE__, kPublishKeyword, 0, "Dump %s cannot be read", name.c_str());
        return nullptr;
    }
    path = resolved;
    return s;
}

// The cached domain dump of a package under the current mode (NULL: none).
dd_domain_dump *cached_dump(const char *package) {
    DumpEntry *e = find_dump_entry(package);
    return e != nullptr ? e->dump : nullptr;
}

// The cached dump whose domain array holds `domain`, or NULL.
dd_domain_dump *dump_holding(const dd_domain *domain) {
    if (domain == nullptr) return nullptr;
    const char package[3] = {domain->package[0], domain->package[1], '\0'};
    dd_domain_dump *d = cached_dump(package);
    // The code alone does not settle it: the address must lie within the array of the cached dump.
    // Special domains with code "__" and domains of a dump cached for another mode give null.
    if (d != nullptr && domain >= d->domains && domain < d->domains + d->domain_count) return d;
    return nullptr;
}

bool candidate_current(const dd_shm_table_candidate *c) {
    if (!shm_contains(c->table, sizeof(dd_table)) ||
        (c->table->mode_flags & (DD_MODE_NEW | DD_MODE_NORMAL)) != mode_bits())
        return false;
    // The same test by address as in load_table, but against the cache alone and without loading.
    // A record whose domain dump is not cached here is not current, so domain dumps are to be
    // published before the tables that use them.
    for (dd_domain_dump **d = c->domain_dumps; d != nullptr && *d != nullptr; ++d) {
        const char package[3] = {(*d)->package[0], (*d)->package[1], '\0'};
        if (cached_dump(package) != *d) return false;
    }
    return true;
}

}  // namespace

extern "C" {

int publish_domain_dump(const char *logical_name) {
    const size_t n = logical_name != nullptr ? std::strlen(logical_name) : 0;
    if (n >= 4 && std::strcmp(logical_name + n - 4, ".new") == 0) return -1;
    // The name has the form d, two characters of package code and ".pd", which makes 6 characters
    // with the suffix at offset 3.
    if (!may_publish("publish_domain_dump", logical_name, 6) ||
        std::strcmp(logical_name + 3, ".pd") != 0)
        return -1;
    const char package[3] = {logical_name[1], logical_name[2], '\0'};
    std::string path, pac;
    struct stat st {};
    al_stream *s = open_for_publishing(logical_name, path, pac, &st);
    if (s == nullptr) return -1;

    ShmTrace(1, "ShmGetObjectbyFN\n");
    void *existing = ShmGetObjectbyFN(path.c_str(), &st);
    dd_domain_dump *dump = nullptr;
    // A record already registered for this file is used again if it was built for the current
    // mode, and nothing is added to the region.
    if (valid_domain_object(existing) &&
        static_cast<dd_shm_domain_object *>(existing)->dump->mode_flags == mode_bits()) {
        dump = static_cast<dd_shm_domain_object *>(existing)->dump;
        sclose(s);
    } else {
        std::string data;
        const bool read = read_all(s, data);
        sclose(s);
        if (!read) {
            zdb_errno = DD_ERR_NO_DUMP;
            return -1;
        }
        dd_shm_domain_object *object = nullptr;
        {
            // The scope covers the building of the records and closes before they are registered.
            // The cache entry made by remember_dump further down must come from private memory,
            // since its hash table is private.
            PublishScope scope;
            if (!ensure_shared_pieces()) return -1;
            dump = dd_parse_domain_dump(package, data.data(), data.size(), mode_bits());
            // Compiled ranges are built in the region too (dd_compile_range).
            if (dump == nullptr) return -1;
            object = static_cast<dd_shm_domain_object *>(dd_alloc(sizeof *object));
            if (object == nullptr) return -1;
            object->magic = DD_SHM_DOMAIN_MAGIC;
            object->layout = DD_SHM_LAYOUT;
            object->dump = dump;
        }
        const int rc =
            ShmAddOrReplaceObject(&st, logical_name, pac.c_str(), path.c_str(), 2, object);
        if (rc < 0) {
            Log_mesg(kSource, __LINE__, kPublishKeyword, 0,
                     "Domain dump %s could not be registered in shared memory (%d)", path.c_str(),
                     rc);
            return -1;
        }
    }
    // An existing entry is redirected, also one that had no dump. From here on this process
    // resolves domains to the shared copy, which publish_table_dump needs for its list of dumps.
    if (DumpEntry *e = find_dump_entry(package))
        e->dump = dump;
    else if (remember_dump(package, dump) == nullptr)
        return -1;
    return 0;
}

int publish_table_dump(const char *logical_name) {
    const size_t n = logical_name != nullptr ? std::strlen(logical_name) : 0;
    if (n >= 4 && std::strcmp(logical_name + n - 4, ".new") == 0) return -1;
    if (!may_publish("publish_table_dump", logical_name, 1 + DD_TABLE_NAME_LEN) ||
        !valid_table_name(logical_name + 1))
        return -1;
    std::string path, pac;
    struct stat st {};
    al_stream *s = open_for_publishing(logical_name, path, pac, &st);
    if (s == nullptr) return -1;

    ShmTrace(1, "ShmGetObjectbyFN\n");
    void *existing = ShmGetObjectbyFN(path.c_str(), &st);
    auto *head =
        valid_table_object(existing) ? static_cast<dd_shm_table_candidate *>(existing) : nullptr;
    // One record that fits is enough, and nothing is added then. Records in the chain built
    // against other domain dumps are left as they are.
    for (const dd_shm_table_candidate *c = head; c != nullptr; c = c->next) {
        if (valid_table_object(c) && candidate_current(c)) {
            sclose(s);
            return 0;
        }
    }
    std::string data;
    const bool read = read_all(s, data);
    sclose(s);
    if (!read) {
        zdb_errno = DD_ERR_NO_DUMP;
        return -1;
    }
    dd_shm_table_candidate *candidate = nullptr;
    {
        PublishScope scope;
        if (!ensure_shared_pieces()) return -1;
        int new_content = 0;
        // Parsed without the demand for new content, as the name of a ".new" dump was refused at
        // the start.
        dd_table *table = dd_parse_table_dump(logical_name + 1, data.data(), data.size(),
                                              mode_bits(), 0, &new_content);
        if (table == nullptr) return -1;
        std::vector<dd_domain_dump *> dumps;
        for (int i = 0; i < table->column_count; ++i) {
            const dd_column &c = table->columns[i];
            if (c.type == DD_TYPE_COMBINED || (c.flags & DD_COL_KEY) != 0) continue;
            dd_domain_dump *d = dump_holding(c.domain);
            // Columns often share a package, so a dump is listed once however many of them use it.
            if (d != nullptr && std::find(dumps.begin(), dumps.end(), d) == dumps.end())
                dumps.push_back(d);
        }
        // The extra slot is for the null end mark at which load_table and candidate_current stop;
        // a table that uses no dump still has a list.
        auto **list = static_cast<dd_domain_dump **>(dd_alloc(sizeof(void *) * (dumps.size() + 1)));
        auto *defaults = static_cast<dd_shm_default_text *>(
            dd_alloc(sizeof(dd_shm_default_text) * (g_published_defaults.size() + 1)));
        candidate = static_cast<dd_shm_table_candidate *>(dd_alloc(sizeof *candidate));
        if (list == nullptr || defaults == nullptr || candidate == nullptr) return -1;
        std::copy(dumps.begin(), dumps.end(), list);
        for (size_t i = 0; i < g_published_defaults.size(); ++i)
            defaults[i] = {g_published_defaults[i].first, g_published_defaults[i].second};
        candidate->magic = DD_SHM_TABLE_MAGIC;
        candidate->layout = DD_SHM_LAYOUT;
        // The older records stay reachable behind the new one, for processes that still use the
        // domain dumps those were built with.
        candidate->next = head;
        candidate->table = table;
        candidate->domain_dumps = list;
        candidate->default_texts = defaults;
    }
    int rc = ShmAddOrReplaceObject(&st, logical_name, pac.c_str(), path.c_str(), 3, candidate);
    // The file is registered already: the new record goes in front of the older ones.
    if (rc == 2 && existing != nullptr && ShmReplaceObject(path.c_str(), existing, candidate) > 0)
        rc = 0;
    if (rc < 0 || rc == 2 || rc == 3) {
        Log_mesg(kSource, __LINE__, kPublishKeyword, 0,
                 "Table dump %s could not be registered in shared memory (%d)", path.c_str(), rc);
        return -1;
    }
    return 0;
}

}  // extern "C"
