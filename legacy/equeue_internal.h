// A first-in, first-out queue of fixed-size records kept by value in one circular storage area
// that doubles when it is full. Used inside the library only (the tape executor keeps its block
// entries in one).
#ifndef TAVIRON_LEGACY_EQUEUE_INTERNAL_H
#define TAVIRON_LEGACY_EQUEUE_INTERNAL_H

#include <stdint.h>

// The queue record: the records are the slots from head to tail, wrapping past the end of the
// storage; head and tail are both -1 when the queue is empty. Full when the slot after the tail
// is the head.
struct Eque_Queue {
  int32_t head;
  int32_t tail;
  int32_t capacity;   // slots
  int32_t recordSize; // bytes per record
  uint8_t *storage;   // capacity * recordSize bytes
};

// What NewTail returns when the storage cannot grow (never a slot).
inline constexpr int32_t kQueueNoRoom = -1;

// A queue of `capacity` slots of `recordSize` bytes; null when either is 0 or negative, when the
// storage would exceed the heap's largest block, or when out of memory.
Eque_Queue *NewQueue(int32_t recordSize, int32_t capacity);
// Frees the storage and the record; null is ignored.
void FreeQueue(Eque_Queue *queue);
// Copies the record into a new slot at the tail and returns the stored copy's address, valid
// until the storage next grows; null for a null queue or record, or when the storage cannot grow
// (the queue is then unchanged).
void *EnQueue(Eque_Queue *queue, const void *record);
// Copies the oldest record into out (when not null) and removes it: 0, or -1 for a null or
// empty queue (out untouched).
int32_t DeQueue(Eque_Queue *queue, void *out);
// The slot for the next record, growing the storage by doubling when the queue is full (the
// records keep their order); kQueueNoRoom for a null queue or when the storage cannot grow.
int32_t NewTail(Eque_Queue *queue);

// The oldest and the newest record in place (null when empty), and the number of records.
void *QueueFirst(Eque_Queue *queue);
void *QueueLast(Eque_Queue *queue);
int32_t QueueCount(const Eque_Queue *queue);

#endif
