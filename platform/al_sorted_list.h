/* A doubly linked list of records kept in an order the owner defines, with a cursor.
 *
 * The owner gives three functions: compare(a, b) is true when record a must come before record b;
 * match(key, record) is true when the record has the key; release(record) frees a record the list
 * gives up. A new record goes before the first record it must precede, so records that compare
 * equal keep the order in which they were added. Nodes come from the default memory group. */
#ifndef PLATFORM_AL_SORTED_LIST_H
#define PLATFORM_AL_SORTED_LIST_H

#include "zdb_export.h"

ZDB_BEGIN_DECLS

typedef int (*sorted_list_compare_fn)(const void *a, const void *b);
typedef int (*sorted_list_match_fn)(const void *key, const void *record);
typedef void (*sorted_list_release_fn)(void *record);

typedef struct sorted_list_node {
    void *record;
    struct sorted_list_node *previous;
    struct sorted_list_node *next;
} sorted_list_node;

typedef struct sorted_list {
    int count;
    sorted_list_compare_fn compare;
    sorted_list_match_fn match;
    sorted_list_release_fn release; /* may be null: records are not owned */
    sorted_list_node *first;
    sorted_list_node *last;
    sorted_list_node *cursor;
} sorted_list;

/* A new empty list over the three functions, or null when memory cannot be had. */
sorted_list *sorted_list_create(sorted_list_compare_fn compare, sorted_list_match_fn match,
                                sorted_list_release_fn release);
/* Releases every record and node, then the list itself; null is ignored. */
void sorted_list_release_all(sorted_list *list);

/* Links an unlinked node in at its place and leaves the cursor on it. */
void sorted_list_insert(sorted_list *list, sorted_list_node *node);
/* Unlinks a node of the list (the cursor moves to the next node when it was on it); the node
 * itself and its record are kept. */
void sorted_list_unlink(sorted_list *list, sorted_list_node *node);
/* Allocates a node for the record and inserts it; 0, or -1 with ENOMEM. */
int sorted_list_add(sorted_list *list, void *record);

/* Sets the cursor on the first record that matches the key (null when none); that record or
 * null. */
void *sorted_list_find(sorted_list *list, const void *key);
/* Cursor to the first node / to the next node; the record under the cursor afterwards, or null. */
void *sorted_list_first(sorted_list *list);
void *sorted_list_next(sorted_list *list);
/* Whether the cursor is on a node, and its record (null when not). */
int sorted_list_has_cursor(const sorted_list *list);
void *sorted_list_record(const sorted_list *list);
/* Moves the cursor's node to its place again after its record changed; nothing with fewer than
 * two nodes or no cursor. The cursor stays on the node. */
void sorted_list_reposition(sorted_list *list);
/* Unlinks the cursor's node, releases its record and frees the node; the cursor moves to the
 * next node. Nothing without a cursor. */
void sorted_list_remove(sorted_list *list);
/* The number of records. */
int sorted_list_count(const sorted_list *list);

ZDB_END_DECLS

#endif
