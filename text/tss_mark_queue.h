/* The mark queue: combining marks of a native (or TSS) source held until their base character
 * is written, then handed out in ascending combining class (equal classes in arrival order).
 *
 * The queue and its nodes come from the ordinary allocator (new); they are the only heap memory
 * of a conversion. Values are Unicode values of the held characters; -1 means none, and
 * TSS_MARK_NO_UNICODE stands for a held character that has no Unicode value (it is told apart
 * from a held U+0000, and the conversions write the replacement character U+26A0 for it). */
#ifndef TEXT_TSS_MARK_QUEUE_H
#define TEXT_TSS_MARK_QUEUE_H

#include <stdint.h>

#include "text/tss_converter.h"

/* Held value of a character without Unicode value: above every scalar value. */
#define TSS_MARK_NO_UNICODE 0x110000

struct TssMarkNode {
    uint32_t value; /* Unicode value, TSS_MARK_NO_UNICODE when the mark has none */
    uint8_t cclass; /* combining class as the source converter reports it */
    TssMarkNode *next;
};

struct TssMarkQueue {
    uint8_t draining;   /* 1 while output from the queue has begun and something is still held */
    int32_t base;       /* held base character, -1 none */
    TssMarkNode *marks; /* newest first */
};

/* A new queue {0, -1, empty}. Never null (allocation failure goes to the library's handler). */
TssMarkQueue *TssMarkQueueCreate();
/* Holds `base` (-1 for none) as the queue's base character. */
void TssMarkQueueSetBase(TssMarkQueue *q, int32_t base);
/* Frees every node and the queue; null is allowed. */
void TssMarkQueueFree(TssMarkQueue *q);
/* Frees *q as above and sets it to null; a null *q is left alone. */
void TssMarkQueueRelease(TssMarkQueue **q);
/* Pushes a mark read as a single byte / as a pair through c->converter: its class from
 * SingleCombiningClass / PairCombiningClass, its value the Unicode value of to_tss[local index]
 * (TSS_MARK_NO_UNICODE when the local index, its TSS index or its Unicode value is none). */
void TssMarkQueueAddSingle(TssMarkQueue *q, const TssNativeChar *c);
void TssMarkQueueAddPair(TssMarkQueue *q, const TssNativeChar *c);
/* Pushes a value with its class directly. */
void TssMarkQueueAdd(TssMarkQueue *q, uint32_t value, uint8_t cclass);
/* Takes the held mark of the lowest class (on equal classes the one pushed first); with no marks
 * held, the base (then none is held any more); -1 when the queue is empty. Afterwards `draining`
 * is 1 while marks or a base remain, else 0. */
int32_t TssMarkQueueTake(TssMarkQueue *q);
/* As TssMarkQueueTake, and frees the queue (setting *q to null) once `draining` is 0. */
int32_t TssMarkQueueTakeAndFree(TssMarkQueue **q);
/* A deep copy of q (null for null): its own nodes, in the same order. */
TssMarkQueue *TssMarkQueueCopy(const TssMarkQueue *q);

#endif
