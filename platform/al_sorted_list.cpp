// A sorted, doubly linked list of records with a cursor (see al_sorted_list.h).
#include "platform/al_sorted_list.h"

#include <cerrno>

#include "platform/al_mem.h"

namespace {

// Keeps records in a doubly linked list in the order the owner's compare function gives, with one
// cursor stored in the list itself. Adding, finding, stepping and removing work through that
// cursor, so a call that moves it changes what the next sorted_list_record, sorted_list_reposition
// or sorted_list_remove acts on. Insert and unlink hold the pointer work, and the other changes
// are built on them. Both the list and its nodes start as zeroed blocks.
void *allocate(int32_t size) {
    return al_alloc(size, AL_DEFAULT | AL_FREEABLE | AL_ZERO, 0, nullptr);
}

}  // namespace

extern "C" {

sorted_list *sorted_list_create(sorted_list_compare_fn compare, sorted_list_match_fn match,
                                sorted_list_release_fn release) {
    // Only the three functions are set below; the count, both ends and the cursor rely on AL_ZERO
    // to start at zero and null.
    auto *list = static_cast<sorted_list *>(allocate(sizeof(sorted_list)));
    if (list == nullptr) return nullptr;
    list->compare = compare;
    list->match = match;
    list->release = release;
    return list;
}

void sorted_list_release_all(sorted_list *list) {
    if (list == nullptr) return;
    sorted_list_node *node = list->first;
    while (node != nullptr) {
        // The link is read before al_free, since the node is gone afterwards.
        sorted_list_node *next = node->next;
        if (list->release != nullptr) list->release(node->record);
        al_free(node);
        node = next;
    }
    al_free(list);
}

void sorted_list_insert(sorted_list *list, sorted_list_node *node) {
    // The scan passes equal records, because compare is false for them: a new 3 in 1, 3, 5 stops
    // at 5 and lands after the old 3. A null result means the node goes last.
    sorted_list_node *before = list->first;
    while (before != nullptr && !list->compare(node->record, before->record)) before = before->next;
    node->next = before;
    node->previous = before != nullptr ? before->previous : list->last;
    if (node->previous != nullptr)
        node->previous->next = node;
    else
        list->first = node;
    if (before != nullptr)
        before->previous = node;
    else
        list->last = node;
    ++list->count;
    list->cursor = node;
}

void sorted_list_unlink(sorted_list *list, sorted_list_node *node) {
    // This must come before the links are cleared below, or the cursor would lose its way to the
    // next node.
    if (list->cursor == node) list->cursor = node->next;
    if (node->previous != nullptr)
        node->previous->next = node->next;
    else
        list->first = node->next;
    if (node->next != nullptr)
        node->next->previous = node->previous;
    else
        list->last = node->previous;
    node->previous = node->next = nullptr;
    --list->count;
}

int sorted_list_add(sorted_list *list, void *record) {
    auto *node = static_cast<sorted_list_node *>(allocate(sizeof(sorted_list_node)));
    // On failure the list is unchanged and the record is not released, so it stays with the
    // caller.
    if (node == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    node->record = record;
    sorted_list_insert(list, node);
    return 0;
}

void *sorted_list_find(sorted_list *list, const void *key) {
    list->cursor = list->first;
    while (list->cursor != nullptr && !list->match(key, list->cursor->record))
        list->cursor = list->cursor->next;
    return sorted_list_record(list);
}

void *sorted_list_first(sorted_list *list) {
    list->cursor = list->first;
    return sorted_list_record(list);
}

void *sorted_list_next(sorted_list *list) {
    if (list->cursor != nullptr) list->cursor = list->cursor->next;
    return sorted_list_record(list);
}

int sorted_list_has_cursor(const sorted_list *list) {
    return list->cursor != nullptr;
}

void *sorted_list_record(const sorted_list *list) {
    return list->cursor != nullptr ? list->cursor->record : nullptr;
}

void sorted_list_reposition(sorted_list *list) {
    sorted_list_node *node = list->cursor;
    if (node == nullptr || list->count < 2) return;
    // Unlinking pushes the cursor to the next node; the insert brings it back. Among equal records
    // the node ends up last.
    sorted_list_unlink(list, node);
    sorted_list_insert(list, node);
}

void sorted_list_remove(sorted_list *list) {
    sorted_list_node *node = list->cursor;
    if (node == nullptr) return;
    sorted_list_unlink(list, node);  // the cursor moves on to the next node
    // The node is already out of the list here, so release runs while the links and the count are
    // consistent.
    if (list->release != nullptr) list->release(node->record);
    al_free(node);
}

int sorted_list_count(const sorted_list *list) {
    return list->count;
}

}  // extern "C"
