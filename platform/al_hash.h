/* Intrusive string-keyed hash tables.
 *
 * The elements are the callers' own records: each carries a next-in-chain pointer (the link
 * field) and its key (a string pointer or inline characters, or a key function) at fixed offsets
 * that the table remembers. The table never copies or allocates elements or keys. Chains are kept
 * in ascending key order (unsigned bytes), and among equal keys the newest comes first, so a
 * lookup finds the most recently inserted element and hash_next_equal yields the older ones. */
#ifndef PLATFORM_AL_HASH_H
#define PLATFORM_AL_HASH_H

#include <stddef.h>
#include "zdb_export.h"

/* Table flags. */
#define AL_HASH_FIRST_BYTE 0x01 /* hash on the first key byte only; forces 128 buckets */
#define AL_HASH_KEY_PTR 0x02    /* the element holds a pointer to its key at the key offset */
#define AL_HASH_KEY_INLINE 0x04 /* the element holds the key characters at the key offset */
#define AL_HASH_KEY_FUNC 0x08   /* the key is obtained by calling the key function */
#define AL_HASH_OWN_ALLOC 0x10  /* hash_create only: memory from the caller's allocator */

ZDB_BEGIN_DECLS

/* Returns the key string of an element; a null result is taken as the empty key. */
typedef const char *(*al_hash_key_fn)(const void *element);
/* Returns `size` bytes of memory, or null. */
typedef void *(*al_hash_alloc_fn)(size_t size);
/* Called for each element by hash_walk; returning 0 stops the walk. */
typedef int (*al_hash_walk_fn)(void *element, void *argument);

/* One allocation: this header, then the bucket array (bucket_count chain heads) behind it. */
typedef struct al_hash_table {
    int flags;
    int link_offset;  /* offset of the element's next-in-chain pointer */
    int bucket_count; /* fixed for the table's life */
    int key_offset;   /* offset of the key pointer (0x2) or key characters (0x4) */
    al_hash_key_fn key_function;
    void **buckets; /* points directly behind the header */
} al_hash_table;

/* Allocates a table of `bucket_count` empty chains. `link_field` and `key_field` are addresses
 * inside the sample element `sample`; their distances from it become the link and key offsets.
 * With AL_HASH_KEY_FUNC, `key_field` is the key function (an al_hash_key_fn) instead.
 * AL_HASH_FIRST_BYTE forces 128 buckets. With AL_HASH_OWN_ALLOC the memory comes from
 * `allocator` (the flag is not stored); otherwise it is a zeroed freeable block of the default
 * memory group, to be released with al_free. Returns null when the allocation fails, when
 * `bucket_count` is below 1 or too large, when the table would have no way to find a key, or when
 * an offset does not fit. */
al_hash_table *hash_create(int flags, const void *link_field, const void *key_field,
                           const void *sample, int bucket_count, al_hash_alloc_fn allocator);

/* The key of an element as the table's flags find it (never null). */
const char *hash_element_key(const al_hash_table *table, const void *element);
/* The bucket index of a key in the table (flag 0x1: its first byte only). */
unsigned hash_bucket_of(const al_hash_table *table, const char *key);

/* Links the element into its chain before the first element whose key is greater than or equal
 * to its own. Returns the element that now follows it, or null. */
void *hash_insert(al_hash_table *table, void *element);
/* Unlinks the element (found by identity in its key's chain). Returns 1 when it was removed, 0
 * when it was not in the table (the table is then unchanged). */
int hash_remove(al_hash_table *table, void *element);
/* The newest element whose key equals `key`, or null. With `pointer_key` set every element's key
 * is read as a string pointer at the key offset, whatever the table's flags say. */
void *hash_lookup(const al_hash_table *table, const char *key, int pointer_key);
/* The element after `element` in its chain when its key is equal, else null. */
void *hash_next_equal(const al_hash_table *table, const void *element, int pointer_key);
/* Calls callback(element, argument) for every element, bucket 0 first, each chain from its head.
 * The next element is taken before the call, so the callback may free the element it is given.
 * Returns 0 as soon as a callback returns 0, else 1 (also for a null table or callback). */
int hash_walk(al_hash_walk_fn callback, const al_hash_table *table, void *argument);
/* Iteration without a callback: null `current` starts at bucket 0 (and sets *bucket to 0).
 * Returns null after the last element or when *bucket is out of range. */
void *hash_next(const void *current, const al_hash_table *table, int *bucket);
/* The number of elements. */
int hash_count(const al_hash_table *table);

/* Frees every element with al_free after giving it to `free_contents` (when not null), then the
 * table itself with al_free. Only for tables and elements that are freeable blocks. */
void hash_free_table(al_hash_table *table, void (*free_contents)(void *element));

/* Convenience forms. */
void *hash_lookup_table_key(const al_hash_table *table, const char *key); /* pointer flag 0 */
void *hash_lookup_ptr(const al_hash_table *table, const char *key);       /* pointer flag 1 */
void *hash_next_equal_ptr(const al_hash_table *table, const void *element);
/* A lookup that hashes the whole key even when the table has flag 0x1 (for tables whose elements
 * were placed by whole-key hashing). */
void *hash_lookup_full(const al_hash_table *table, const char *key, int pointer_key);
/* Releases one element with al_free. */
void hash_free_element(void *element);
/* Calls `fn` for every element (the next element taken before the call). */
void hash_walk_plain(const al_hash_table *table, void (*fn)(void *element));

ZDB_END_DECLS

#endif
