// The mark queue of the conversions: combining marks held in front of their base character.
#include "text/tss_mark_queue.h"

namespace {
// A missing index and a Unicode value of 0 both become TSS_MARK_NO_UNICODE, so a mark without a
// mapping still gets its node in the queue.
uint32_t unicode_of(const CDbcs_Converter *cv, uint16_t local) {
    uint16_t t = TssLocalToIndex(cv->table, local);
    uint16_t u = t == TSS_NO_INDEX ? 0 : TssIndexToUnicode(t);
    return u != 0 ? u : TSS_MARK_NO_UNICODE;
}
// Called after a take only: adding marks or setting the base leaves the flag as it was.
void update_flag(TssMarkQueue *q) {
    q->draining = (q->marks != nullptr || q->base != -1) ? 1 : 0;
}
}  // namespace

TssMarkQueue *TssMarkQueueCreate() {
    return new TssMarkQueue{0, -1, nullptr};
}

void TssMarkQueueSetBase(TssMarkQueue *q, int32_t base) {
    q->base = base;
}

void TssMarkQueueFree(TssMarkQueue *q) {
    if (q == nullptr) return;
    for (TssMarkNode *n = q->marks; n != nullptr;) {
        TssMarkNode *next = n->next;
        delete n;
        n = next;
    }
    delete q;
}

void TssMarkQueueRelease(TssMarkQueue **q) {
    if (*q == nullptr) return;
    TssMarkQueueFree(*q);
    *q = nullptr;
}

// Pushes at the head in constant time; the tie rule in TssMarkQueueTake relies on this order.
void TssMarkQueueAdd(TssMarkQueue *q, uint32_t value, uint8_t cclass) {
    q->marks = new TssMarkNode{value, cclass, q->marks};
}

void TssMarkQueueAddSingle(TssMarkQueue *q, const TssNativeChar *c) {
    const CDbcs_Converter *cv = c->converter;
    TssMarkQueueAdd(q, unicode_of(cv, cv->SingleToIndex(c)), cv->SingleCombiningClass(c));
}

void TssMarkQueueAddPair(TssMarkQueue *q, const TssNativeChar *c) {
    const CDbcs_Converter *cv = c->converter;
    TssMarkQueueAdd(q, unicode_of(cv, cv->PairToIndex(c)), cv->PairCombiningClass(c));
}

// Yields the marks by ascending class, then the base once, then -1 for an empty queue.
int32_t TssMarkQueueTake(TssMarkQueue *q) {
    int32_t value;
    if (q->marks == nullptr) {
        value = q->base;
        q->base = -1;
    } else {
        // Newest first: the last node of lowest class in the list is the one pushed first.
        TssMarkNode **best = &q->marks;
        // Pushing A (230), B (220), C (230) gives the list C, B, A; successive takes return B, A,
        // C, because <= lets the older A win over C.
        for (TssMarkNode **p = &q->marks; *p != nullptr; p = &(*p)->next)
            if ((*p)->cclass <= (*best)->cclass) best = p;
        TssMarkNode *n = *best;
        *best = n->next;
        value = static_cast<int32_t>(n->value);
        delete n;
    }
    update_flag(q);
    return value;
}

// *q must not be null on entry; it becomes null once the last value is out, so callers can loop on
// the pointer.
int32_t TssMarkQueueTakeAndFree(TssMarkQueue **q) {
    int32_t value = TssMarkQueueTake(*q);
    if ((*q)->draining == 0) TssMarkQueueRelease(q);
    return value;
}

TssMarkQueue *TssMarkQueueCopy(const TssMarkQueue *q) {
    if (q == nullptr) return nullptr;
    TssMarkQueue *copy = new TssMarkQueue{q->draining, q->base, nullptr};
    TssMarkNode **tail = &copy->marks;
    for (const TssMarkNode *n = q->marks; n != nullptr; n = n->next) {
        *tail = new TssMarkNode{n->value, n->cclass, nullptr};
        // Appending keeps the list order, so marks of equal class leave the copy in the same
        // sequence.
        tail = &(*tail)->next;
    }
    return copy;
}
