/*
 * Keeps the images of rows read without a lock, one numbered set per table attachment, and finds
 * them again by id or by the values of key 1. A store goes through put_dlock, which readies the
 * header, takes the next free slot, fills it and offers it to the hash index; only an accepted
 * slot raises the count. Rows, index and enlarged block tables share the session's memory group,
 * while the header lives outside it and carries the numbering on. At a transaction end, positions
 * must be cleared and the commit-resistant row copied out before the group is destroyed; only then
 * may that row be stored again.
 */
#include "dbclient/c_dlock.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dbclient/c_bind.h"
#include "dbclient/c_cursor.h"
#include "dbclient/qpd_dict.h"
#include "platform/al_crc32.h"
#include "platform/al_log.h"
#include "platform/al_mem.h"

namespace {

const char *const kSource = "c_delay.c";
constexpr int kKeyImageMax = 1024;

// Bucket counts of the hash index, each roughly double the one before. dlock_hash::prime is a
// position in this table, so growing means stepping one entry on.
const int32_t kPrimes[] = {13,       23,       47,        97,        193,       383,      769,
                           1531,     3067,     6143,      12289,     24571,     49157,    98299,
                           196613,   393209,   786433,    1572869,   3145721,   6291449,  12582917,
                           25165813, 50331653, 100663291, 201326611, 402653189, 805306357};
constexpr int kPrimeCount = sizeof kPrimes / sizeof kPrimes[0];

}  // namespace

// Chain link of the hash index. It points at a slot inside a block and owns nothing; node and slot
// come from the same memory group and vanish together.
struct dlock_node {
    dlock_node *next;
    Dlock_slot *slot;
};

// Hash index over the stored rows of one header. It has no destroy function, because the struct,
// its chain array and its nodes all belong to the memory group.
struct dlock_hash {
    int32_t buckets;
    // Position of the current bucket count in kPrimes, not the prime itself.
    int32_t prime;
    int32_t count;
    // Highest rows-per-bucket ratio allowed before an insert grows the index.
    double load_factor;
    int32_t group;
    const dd_table *table;
    dlock_node **chains;
};

namespace {

// Searches by the key's number, since its position in the array need not match. The result points
// into the table description; null means that there is no key 1, which callers must handle.
const dd_key *key_one(const dd_table *table) {
    for (int i = 0; i < table->key_count; ++i)
        if (table->keys[i].number == 1) return &table->keys[i];
    return nullptr;
}

// Equal values of key 1; a table without key 1 has no two equal rows.
bool same_key(const dd_table *table, const unsigned char *a, const unsigned char *b) {
    const dd_key *key = key_one(table);
    return key != nullptr && compare_by_columns(key->parts, a, b) == 0;
}

void trace_row(const char *title, const unsigned char *row, int32_t length) {
    std::fputs(title, stderr);
    for (int32_t i = 0; i < length; ++i) std::fprintf(stderr, "%02x", row[i]);
    std::fputc('\n', stderr);
}

const char *table_name(const c_table_attachment *ta) {
    return ta->key != nullptr && ta->key->table != nullptr ? ta->key->table->name : "";
}
int table_company(const c_table_attachment *ta) {
    return ta->key != nullptr ? ta->key->company : 0;
}

// Null for an attachment without a server session; dlock_header then has no group to allocate from
// and fails.
c_session *session_of(const c_table_attachment *ta) {
    return ta->server_session != nullptr ? ta->server_session->session : nullptr;
}

// On failure nothing is released here: a struct whose chain array could not be allocated stays in
// the group until the group is destroyed.
dlock_hash *hash_table_create(int32_t group, const dd_table *table) {
    auto *h = static_cast<dlock_hash *>(al_alloc(sizeof(dlock_hash), AL_DEFAULT, group, nullptr));
    if (h == nullptr) return nullptr;
    h->buckets = kPrimes[0];
    h->prime = 0;
    h->count = 0;
    h->load_factor = 1.0;
    h->group = group;
    h->table = table;
    h->chains = static_cast<dlock_node **>(al_alloc(
        static_cast<int32_t>(sizeof(dlock_node *)) * h->buckets, AL_DEFAULT, group, nullptr));
    if (h->chains == nullptr) return nullptr;
    std::memset(h->chains, 0, sizeof(dlock_node *) * static_cast<size_t>(h->buckets));
    return h;
}

// Appends the node to its chain keeping ascending slot ids.
void chain_insert_ordered(dlock_hash *h, dlock_node *node) {
    // The chain follows from the slot's hash and the current bucket count, so both must be up to
    // date before this call.
    dlock_node **link = &h->chains[node->slot->hash % static_cast<uint32_t>(h->buckets)];
    while (*link != nullptr && (*link)->slot->id < node->slot->id) link = &(*link)->next;
    node->next = *link;
    *link = node;
}

// Grows to the next prime (nothing after the last); false when memory fails.
bool hash_table_grow(dlock_hash *h) {
    // With the last prime in use the index stays as it is and its chains simply get longer; that
    // counts as success.
    if (h->prime + 1 >= kPrimeCount) return true;
    const int32_t buckets = kPrimes[h->prime + 1];
    auto **chains = static_cast<dlock_node **>(al_alloc(
        static_cast<int32_t>(sizeof(dlock_node *)) * buckets, AL_DEFAULT, h->group, nullptr));
    // The old chains are still untouched at this point, so a failure leaves a usable index.
    if (chains == nullptr) return false;
    std::memset(chains, 0, sizeof(dlock_node *) * static_cast<size_t>(buckets));
    // The nodes are gathered first because chain_insert_ordered overwrites their next pointers,
    // which would break a walk over the old chains.
    std::vector<dlock_node *> nodes;
    nodes.reserve(static_cast<size_t>(h->count));
    for (int32_t b = 0; b < h->buckets; ++b)
        for (dlock_node *n = h->chains[b]; n != nullptr; n = n->next) nodes.push_back(n);
    std::sort(nodes.begin(), nodes.end(),
              [](const dlock_node *a, const dlock_node *b) { return a->slot->id < b->slot->id; });
    // The old array is not freed; it stays in the group until the transaction ends. Chains and
    // bucket count must both be replaced before the nodes are inserted again, as the insertion
    // uses both.
    h->chains = chains;
    h->buckets = buckets;
    ++h->prime;
    for (dlock_node *n : nodes) chain_insert_ordered(h, n);
    return true;
}

// 1 inserted, 2 an equal row exists (*found), 3 no memory.
int hash_table_insert(dlock_hash *h, Dlock_slot *slot, int32_t row_length, Dlock_slot **found) {
    // Growth comes before the chain is chosen, because it changes the bucket count. With 13
    // buckets the 13th row gives 13/13 = 1.0 and fits; the 14th exceeds 1.0 and moves the index to
    // 23 buckets.
    if (static_cast<double>(h->count + 1) / h->buckets > h->load_factor && !hash_table_grow(h))
        return 3;
    dlock_node **link = &h->chains[slot->hash % static_cast<uint32_t>(h->buckets)];
    for (; *link != nullptr; link = &(*link)->next) {
        Dlock_slot *other = (*link)->slot;
        // Comparing the hashes first spares the column comparison for most rows that merely share
        // a chain. In a table without key 1 all hashes are 0, but same_key is false, so each row
        // is added to chain 0.
        if (other->hash == slot->hash && same_key(h->table, other->row, slot->row)) {
            *found = other;
            return 2;
        }
    }
    (void)row_length;
    // The link now stands at the end of the chain. Appending there keeps the ids ascending, since
    // a new slot has the highest id so far.
    auto *node =
        static_cast<dlock_node *>(al_alloc(sizeof(dlock_node), AL_DEFAULT, h->group, nullptr));
    if (node == nullptr) return 3;
    node->slot = slot;
    node->next = nullptr;
    *link = node;
    ++h->count;
    return 1;
}

Dlock_slot *hash_table_find(const dlock_hash *h, const unsigned char *row, uint32_t hash) {
    for (dlock_node *n = h->chains[hash % static_cast<uint32_t>(h->buckets)]; n != nullptr;
         n = n->next)
        if (n->slot->hash == hash && same_key(h->table, n->slot->row, row)) return n->slot;
    return nullptr;
}

int32_t ensure_group(c_session *session) {
    // Group 0 means that none exists yet. If creation yields 0 again, dlock_header reports the
    // failure and a later store makes another attempt.
    if (session->dlock_group == 0) session->dlock_group = al_group_create(4096, 0);
    return session->dlock_group;
}

// The slot for index i, allocating blocks and growing the block table as needed; null with 517.
Dlock_slot *slot_for(Dlock_hdr *h, int32_t group, int32_t i) {
    const int32_t b = i / DLOCK_BLOCK_SLOTS;
    if (b >= h->block_count) {
        // Rows are stored in index order, so a new block number is at most one past the table and
        // a single doubling is enough. Index 80 is the first to need block 8, which takes the
        // table from 8 to 16 entries; a number beyond the doubled size means a damaged header.
        if (b >= 2 * h->block_count) {
            Log_mesg(kSource, __LINE__, "dlock", 0, "Illegal blocknr %d, nr_block %d.", b,
                     h->block_count);
            zdb_errno = E_ZDB_DLOCK;
            return nullptr;
        }
        const int32_t size = static_cast<int32_t>(sizeof(unsigned char *)) * 2 * h->block_count;
        auto **table = static_cast<unsigned char **>(al_alloc(size, AL_DEFAULT, group, nullptr));
        if (table == nullptr) {
            Log_mesg(kSource, __LINE__, "dlock", 0, "Allocating Dlock array failed (%d)", size);
            zdb_errno = E_ZDB_DLOCK;
            return nullptr;
        }
        // Entries without a block must read as null: both the allocation below and dlock_row_by_id
        // test for that.
        std::memset(table, 0, static_cast<size_t>(size));
        std::memcpy(table, h->blocks,
                    sizeof(unsigned char *) * static_cast<size_t>(h->block_count));
        // The previous table is either the array inside the header or group memory, so neither
        // needs freeing.
        h->blocks = table;
        h->block_count *= 2;
    }
    // Blocks are allocated on first use and not cleared; put_dlock fills id, hash, flags and row
    // before the slot is indexed.
    if (h->blocks[b] == nullptr) {
        const int32_t size = h->slot_size * DLOCK_BLOCK_SLOTS;
        h->blocks[b] = static_cast<unsigned char *>(al_alloc(size, AL_DEFAULT, group, nullptr));
        if (h->blocks[b] == nullptr) {
            Log_mesg(kSource, __LINE__, "dlock", 0, "Allocating Dlock block failed (%d)", size);
            zdb_errno = E_ZDB_DLOCK;
            return nullptr;
        }
    }
    return reinterpret_cast<Dlock_slot *>(h->blocks[b] +
                                          (i - b * DLOCK_BLOCK_SLOTS) * h->slot_size);
}

// Creates the header or resets a finished one, with a new hash index. False with 517.
bool dlock_header(c_table_attachment *ta) {
    c_session *session = session_of(ta);
    Dlock_hdr *h = ta->dlock_header;
    if (h == nullptr) {
        // Allocated outside the session's group, so that the header and its numbering outlive the
        // group's destruction at a transaction end.
        h = static_cast<Dlock_hdr *>(
            al_alloc(sizeof(Dlock_hdr), AL_DEFAULT | AL_FREEABLE, 0, nullptr));
        if (h == nullptr) {
            Log_mesg(kSource, __LINE__, "dlock", 0, "Allocating Dlock_hdr failed (%d)",
                     static_cast<int>(sizeof(Dlock_hdr)));
            zdb_errno = E_ZDB_DLOCK;
            return false;
        }
        std::memset(h, 0, sizeof *h);
        h->table = ta->key->table;
        h->row_length = ta->key->table->real_length;
        // The row starts 9 bytes into the slot, after id, hash and flags. Rounding down and adding
        // 12 always leaves room for it and keeps the next slot's id on a multiple of 4: a 10-byte
        // row needs 19 bytes and gets 8 + 12 = 20.
        h->slot_size = (h->row_length / 4) * 4 + 12;
        ta->dlock_header = h;
    }
    // A reset leaves start alone, because finish_attachment has already moved it past the ids
    // handed out. The block pointers are dropped without freeing, as their memory went with the
    // group.
    h->count = 0;
    h->finished = 0;
    h->block_count = DLOCK_FIRST_BLOCKS;
    std::memset(h->first_blocks, 0, sizeof h->first_blocks);
    h->blocks = h->first_blocks;
    h->hash = nullptr;
    const int32_t group = session != nullptr ? ensure_group(session) : 0;
    if (group == 0 || (h->hash = hash_table_create(group, h->table)) == nullptr) {
        Log_mesg(kSource, __LINE__, "dlock", 0, "Allocating Dlock_hdr failed (%d)",
                 static_cast<int>(sizeof(dlock_hash)));
        zdb_errno = E_ZDB_DLOCK;
        h->finished = 1;  // the next store starts over
        return false;
    }
    return true;
}

// The transaction end of one attachment.
void finish_attachment(c_table_attachment *ta) {
    Dlock_hdr *h = ta->dlock_header;
    if (h == nullptr || h->finished) return;
    // The row is copied from its slot, so the copy includes later updates made to it. This has to
    // happen while the group still exists.
    if (h->count > 0 && h->commit_resistant_id != 0) {
        Dlock_slot *slot = nullptr;
        const int32_t offset = h->commit_resistant_id - h->start;
        if (offset >= 1 && offset <= h->count) {
            const int32_t i = offset - 1;
            unsigned char *block = h->blocks[i / DLOCK_BLOCK_SLOTS];
            if (block != nullptr)
                slot =
                    reinterpret_cast<Dlock_slot *>(block + (i % DLOCK_BLOCK_SLOTS) * h->slot_size);
        }
        if (slot != nullptr) {
            if (h->commit_resistant_row == nullptr)
                h->commit_resistant_row = static_cast<unsigned char *>(
                    al_alloc(h->row_length, AL_DEFAULT | AL_FREEABLE, 0, nullptr));
            if (h->commit_resistant_row != nullptr)
                std::memcpy(h->commit_resistant_row, slot->row, static_cast<size_t>(h->row_length));
        }
    }
    // Uses up the ids of this transaction: with start 0 and three rows stored, start becomes 3 and
    // the next row gets id 4. A lookup of an old id then fails on the finished mark or on the
    // range.
    h->start += h->count;
    h->finished = 1;
    h->count = 0;
}

template <typename F>
void each_attachment(c_session *session, F f) {
    for (c_server_session *ss = session->server_sessions; ss != nullptr; ss = ss->next_in_session)
        for (c_table_attachment *ta = ss->table_attachments; ta != nullptr; ta = ta->next) f(ta);
}

void clear_positions(c_company_cursor *cc) {
    // Follows the copies linked to one company cursor; a copy without a scan state has no position
    // to clear.
    for (c_company_cursor *c = cc; c != nullptr; c = c->next_copy) {
        if (c->record == nullptr || c->record->scan == nullptr) continue;
        c->record->scan->dlock_id = 0;
        c->record->scan->row_state &= ~static_cast<uint32_t>(C_ROW_LOCKED | C_TABLE_LOCKED);
    }
}

}  // namespace

extern "C" {

// The hash is taken over the packed key image, not the raw row, so changes to other columns leave
// it the same. Without key 1 it is 0 for all rows.
uint32_t row_hash(const dd_table *table, const unsigned char *row) {
    const dd_key *key = key_one(table);
    if (key == nullptr) return 0;
    unsigned char image[kKeyImageMax + DD_MAX_KEY_LENGTH];
    const unsigned char *end = pack_key(key, row, image);
    return al_crc32(image, static_cast<size_t>(end - image));
}

int32_t dlock_hash_buckets(const Dlock_hdr *header) {
    return header != nullptr && header->hash != nullptr ? header->hash->buckets : 0;
}

int put_dlock(c_table_attachment *ta, const unsigned char *row) {
    if (ta == nullptr || ta->key == nullptr || ta->key->table == nullptr) {
        zdb_errno = E_ZDB_ILLEGAL_STATE;
        return -1;
    }
    // A finished header, or one whose index went with the group, is reset before use. Success also
    // guarantees a session with a live group, which the next lines rely on.
    if ((ta->dlock_header == nullptr || ta->dlock_header->finished ||
         ta->dlock_header->hash == nullptr) &&
        !dlock_header(ta))
        return -1;
    Dlock_hdr *h = ta->dlock_header;
    Dlock_slot *slot = slot_for(h, session_of(ta)->dlock_group, h->count);
    if (slot == nullptr) return -1;
    std::memcpy(slot->row, row, static_cast<size_t>(h->row_length));
    // The count is raised only after the insert succeeds, so a failed store or a repeated key
    // leaves no gap in the ids, and the next store overwrites this slot.
    slot->id = h->start + h->count + 1;
    slot->hash = row_hash(h->table, row);
    slot->flags = 0;
    Dlock_slot *found = nullptr;
    int32_t id;
    switch (hash_table_insert(h->hash, slot, h->row_length, &found)) {
        case 1:
            ++h->count;
            id = slot->id;
            break;
        case 2:
            // The image is replaced under its old id. The stored hash stays valid because the
            // insert matched on the hash as well as on the key.
            std::memcpy(found->row, row, static_cast<size_t>(h->row_length));
            id = found->id;
            break;
        default:
            zdb_errno = E_ZDB_DLOCK;
            return -1;
    }
    if (c_debug_flags & C_DEBUG_DLOCKS) {
        std::fprintf(stderr, "Put dlock id %ld (start %ld) for %s%03d table %016" PRIXPTR "\n",
                     static_cast<long>(id), static_cast<long>(h->start), table_name(ta),
                     table_company(ta), reinterpret_cast<uintptr_t>(ta));
        trace_row("", row, h->row_length);
    }
    return id;
}

Dlock_slot *dlock_row_by_id(int32_t id, c_table_attachment *ta) {
    Dlock_hdr *h = ta != nullptr ? ta->dlock_header : nullptr;
    if (h == nullptr || h->finished) {
        zdb_errno = E_ZDB_NO_DLOCK_ROW;
        return nullptr;
    }
    // Computed in 64 bits so that an extreme id cannot overflow the subtraction. With start 30 and
    // 12 rows, ids 31 to 42 are valid; id 42 has offset 12 and index 11, which is slot 1 of block
    // 1.
    const int64_t offset = static_cast<int64_t>(id) - h->start;
    if (offset < 1 || offset > h->count) {
        zdb_errno = E_ZDB_NO_DLOCK_ROW;
        return nullptr;
    }
    const int32_t i = static_cast<int32_t>(offset - 1);
    unsigned char *block = h->blocks[i / DLOCK_BLOCK_SLOTS];
    if (block == nullptr) {
        std::fprintf(stderr, "Undefined block found (%d)\n", i / DLOCK_BLOCK_SLOTS);
        zdb_errno = E_ZDB_NO_DLOCK_ROW;
        return nullptr;
    }
    auto *slot = reinterpret_cast<Dlock_slot *>(block + (i % DLOCK_BLOCK_SLOTS) * h->slot_size);
    if (c_debug_flags & C_DEBUG_DLOCKS) {
        std::fprintf(stderr, "Get dlock id %ld (start %ld) from %s%03d table %016" PRIXPTR "\n",
                     static_cast<long>(id), static_cast<long>(h->start), table_name(ta),
                     table_company(ta), reinterpret_cast<uintptr_t>(ta));
        trace_row("", slot->row, h->row_length);
    }
    return slot;
}

int32_t find_dlock_row(c_company_cursor *cc, const unsigned char *row) {
    const Dlock_hdr *h = cc->attachment->dlock_header;
    // Without a current numbering there is nothing to find, and 0 is never a match's id while the
    // numbering starts at 0 or above.
    if (h == nullptr || h->finished || h->count == 0 || h->hash == nullptr) return 0;
    const Dlock_slot *slot = hash_table_find(h->hash, row, row_hash(h->table, row));
    return slot != nullptr ? slot->id : 0;
}

int update_dlock_row(c_company_cursor *cc, Dlock_slot *slot, const unsigned char *row) {
    c_table_attachment *ta = cc->attachment;
    Dlock_hdr *h = ta->dlock_header;
    dlock_hash *hash = h->hash;
    std::memcpy(slot->row, row, static_cast<size_t>(h->row_length));
    // The old hash is kept because it is the only way back to the chain that still holds the node.
    const uint32_t old_hash = slot->hash;
    slot->hash = row_hash(h->table, row);
    const uint32_t buckets = static_cast<uint32_t>(hash->buckets);
    // The node moves only when the chain changes. With 13 buckets, going from hash 5 to 18 stays
    // in chain 5, while 19 moves to chain 6. The new hash is stored in the slot, so an unmoved
    // node needs no change.
    if (old_hash % buckets != slot->hash % buckets) {
        // The node is found by its slot pointer, since the slot already contains the new row and
        // can no longer be matched by its old key.
        dlock_node **link = &hash->chains[old_hash % buckets];
        while (*link != nullptr && (*link)->slot != slot) link = &(*link)->next;
        if (*link == nullptr) {
            Log_mesg(kSource, __LINE__, "dlock", 0, "Failed to update dlock_row");
            zdb_errno = E_ZDB_ILLEGAL_STATE;
            return -1;
        }
        dlock_node *node = *link;
        *link = node->next;
        chain_insert_ordered(hash, node);
    }
    slot->flags |= DLOCK_SLOT_UPDATED;
    if (c_debug_flags & C_DEBUG_DLOCKS) {
        std::fprintf(stderr, "Dlock after copy on table %s%03d\n", table_name(ta),
                     table_company(ta));
        trace_row("", row, h->row_length);
    }
    return 0;
}

namespace {

// Whether a company cursor of cc's table attachment with another company record holds `id` as
// its current delayed lock: the row of that id is then not cc's alone to replace.
bool dlock_held_elsewhere(const c_company_cursor *cc, int32_t id) {
    // Both the active and the parked cursors count. Cursors that share cc's own record are
    // skipped, as they stand on the same position.
    for (const c_company_cursor *list : {cc->attachment->company_cursors, cc->attachment->parked})
        for (const c_company_cursor *other = list; other != nullptr; other = other->next)
            if (other->record != nullptr && other->record != cc->record &&
                other->record->scan != nullptr && other->record->scan->dlock_id == id)
                return true;
    return false;
}

}  // namespace

int put_or_update_dlock(int32_t id, c_company_cursor *cc, const unsigned char *row) {
    if (id <= 0 || dlock_held_elsewhere(cc, id)) return put_dlock(cc->attachment, row);
    Dlock_slot *slot = dlock_row_by_id(id, cc->attachment);
    if (slot == nullptr || update_dlock_row(cc, slot, row) != 0) return -1;
    // update_dlock_row marks the slot as updated, but here the row is a fresh image rather than
    // the session's own change, so the mark is taken off again.
    slot->flags &= static_cast<uint8_t>(~DLOCK_SLOT_UPDATED);
    return id;
}

void clear_session_positions(c_server_session *ss, int finish) {
    for (c_table_attachment *ta = ss->table_attachments; ta != nullptr; ta = ta->next) {
        // One failed cursor check stops the work on this attachment, including its parked list and
        // its transaction end; the other attachments are still handled.
        bool ok = true;
        for (c_company_cursor *list : {ta->company_cursors, ta->parked}) {
            for (c_company_cursor *cc = list; ok && cc != nullptr; cc = cc->next) {
                if (check_cursor(cc) != 0) {
                    std::fprintf(stderr,
                                 "Cursor check in session %016" PRIXPTR
                                 " fails (cursor %016" PRIXPTR ")\n",
                                 reinterpret_cast<uintptr_t>(ss), reinterpret_cast<uintptr_t>(cc));
                    ok = false;
                    break;
                }
                clear_positions(cc);
            }
        }
        if (ok && finish) finish_attachment(ta);
    }
}

void end_session_dlocks(c_session *session, int mode) {
    if (session == nullptr) return;
    const bool finish = session->dlock_group != 0;
    // Must run before the group is destroyed, because finishing an attachment reads the
    // commit-resistant row from its slot.
    for (c_server_session *ss = session->server_sessions; ss != nullptr; ss = ss->next_in_session)
        clear_session_positions(ss, finish ? 1 : 0);
    if (session->dlock_group != 0) {
        al_group_destroy(session->dlock_group);
        session->dlock_group = 0;
    }
    // Everything the group held is gone: no header may point into it.
    each_attachment(session, [](c_table_attachment *ta) {
        if (Dlock_hdr *h = ta->dlock_header; h != nullptr) {
            h->hash = nullptr;
            h->blocks = h->first_blocks;
            std::memset(h->first_blocks, 0, sizeof h->first_blocks);
            h->block_count = DLOCK_FIRST_BLOCKS;
            if (!h->finished) {  // never stored here: nothing of the numbering is kept
                // Reached when a failed cursor check kept finish_attachment from running. The ids
                // are still passed over, so that they are not handed out again.
                h->start += h->count;
                h->count = 0;
                h->finished = 1;
            }
        }
    });
    each_attachment(session, [mode](c_table_attachment *ta) {
        Dlock_hdr *h = ta->dlock_header;
        if (h == nullptr || h->commit_resistant_id == 0) return;
        if (mode == 1 && h->commit_resistant_row != nullptr) {
            // Setting start one below the kept id makes the store return that same id, as the
            // reset count is 0. A row kept as id 2 gives start 1, is stored as 2, and the next new
            // row becomes 3. The store also opens a new memory group for the session.
            h->start = h->commit_resistant_id - 1;
            put_dlock(ta, h->commit_resistant_row);
        } else if (mode != 1) {
            // Only the id is forgotten; the row buffer stays with the header for later use until
            // free_dlock_header releases it.
            h->commit_resistant_id = 0;
        }
    });
}

// Blocks and hash index are not touched here, as they belong to the session's group.
void free_dlock_header(c_table_attachment *ta) {
    if (ta == nullptr || ta->dlock_header == nullptr) return;
    al_free(ta->dlock_header->commit_resistant_row);
    al_free(ta->dlock_header);
    ta->dlock_header = nullptr;
}

int zdb_determine_row_cursor(c_company_cursor **out, c_cursor *cursor) {
    if (out == nullptr || cursor == nullptr || !is_open_cursor(cursor)) {
        zdb_errno = E_ZDB_BAD_CURSOR;
        return -1;
    }
    int company = row_company_number(cursor);
    // 65535 stands for no company number. The cast brings a default of -1 to the same value, so
    // the single test below catches both forms.
    if (company == 65535) company = static_cast<uint16_t>(cursor->default_company);
    if (company == 65535) {
        Log_mesg(kSource, __LINE__, "No Compnr", 0, "Unknown compnr for dlock on '%s'.",
                 cursor->table != nullptr ? cursor->table->name : "");
        zdb_errno = E_ZDB_COMPNR;
        return -1;
    }
    return get_company_cursor(company, cursor, out);
}

int init_dlock_offset(c_company_cursor *cc, int first_id) {
    if (cc == nullptr || check_cursor(cc) != 0) return -1;
    Dlock_hdr *h = cc->attachment->dlock_header;
    // Renumbering is allowed only while no rows are stored, since ids already handed out are
    // resolved against start. The header must exist already.
    if (h == nullptr || h->count != 0) return -1;
    // A first id of 100 gives start 99, so the next row stored gets id 100.
    h->start = first_id - 1;
    return 0;
}

int put_dlock_row(c_company_cursor *cc, const unsigned char *row) {
    if (cc == nullptr || row == nullptr || check_cursor(cc) != 0) {
        if (row == nullptr) zdb_errno = E_ZDB_ILLEGAL_ARG;
        return -1;
    }
    return put_dlock(cc->attachment, row);
}

int put_commit_resistant_dlock_row(c_company_cursor *cc, const unsigned char *row) {
    const int id = put_dlock_row(cc, row);
    // An attachment remembers one such id, so a later call replaces the earlier choice. A positive
    // id implies that put_dlock has created the header.
    if (id > 0) cc->attachment->dlock_header->commit_resistant_id = id;
    return id;
}

}  // extern "C"
