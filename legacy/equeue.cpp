// The growable record queue.
#include "equeue_internal.h"

#include "emsc.h"
#include "ownership.h"

#include <cstring>

namespace lower = taviron::lower;

namespace {

// Keeps records by value in a ring of slots addressed by number, so that head and tail stay
// meaningful when the storage moves. EnQueue asks NewTail for a slot unless the queue is empty;
// NewTail may grow and rearrange the ring, but EnQueue moves the tail onto the new slot. DeQueue
// only advances the head and gives no storage back. Nothing here locks, so threads sharing a queue
// must take turns.
uint8_t *Slot(Eque_Queue *queue, int32_t slot) {
  return queue->storage + static_cast<std::size_t>(slot) * static_cast<std::size_t>(queue->recordSize);
}

} // namespace

Eque_Queue *NewQueue(int32_t recordSize, int32_t capacity) {
  if (recordSize <= 0 || capacity <= 0) return nullptr;
  auto *queue = static_cast<Eque_Queue *>(emsc_HeapMalloc(sizeof(Eque_Queue)));
  if (!queue) return nullptr;
  queue->head = queue->tail = -1;
  // Grow takes this as the present size and updates it together with storage.
  queue->capacity = 0;
  queue->recordSize = recordSize;
  queue->storage = nullptr;
  if (!lower::Grow(queue->storage, queue->capacity, capacity, static_cast<std::size_t>(recordSize),
                   {.exact = true})) {
    emsc_HeapFree(queue);
    return nullptr;
  }
  return queue;
}

void FreeQueue(Eque_Queue *queue) {
  if (!queue) return;
  emsc_HeapFree(queue->storage);
  emsc_HeapFree(queue);
}

int32_t NewTail(Eque_Queue *queue) {
  if (!queue) return kQueueNoRoom;
  // With capacity 4, head 0 and tail 3, next is 0, the head: the ring is full.
  const int32_t next = (queue->tail + 1) % queue->capacity;
  if (next != queue->head) return next;
  // Full: double the storage. The one growth rule refuses a capacity or a block past its limits,
  // so the doubling never overflows.
  const int32_t old = queue->capacity;
  if (!lower::Grow(queue->storage, queue->capacity, int64_t{old} * 2,
                   static_cast<std::size_t>(queue->recordSize), {.exact = true}))
    return kQueueNoRoom;
  // With capacity 4, head 2 and tail 1, the ring grows to 8, slots 0 and 1 are copied to 4 and 5,
  // tail becomes 5 and slot 6 is returned.
  if (queue->tail < queue->head) {
    // The records wrap past the old end: move slots 0 .. tail after it, so that they lie in one
    // run from head to tail.
    std::memcpy(Slot(queue, old), Slot(queue, 0),
                static_cast<std::size_t>(queue->tail + 1) * static_cast<std::size_t>(queue->recordSize));
    queue->tail += old;
  }
  return (queue->tail + 1) % queue->capacity;
}

void *EnQueue(Eque_Queue *queue, const void *record) {
  if (!queue || !record) return nullptr;
  int32_t slot = 0;
  if (queue->head < 0) {
    // An empty queue restarts at slot 0, wherever its last record lay.
    queue->head = queue->tail = 0;
  } else {
    slot = NewTail(queue);
    if (slot == kQueueNoRoom) return nullptr;
    queue->tail = slot;
  }
  uint8_t *place = Slot(queue, slot);
  std::memcpy(place, record, static_cast<std::size_t>(queue->recordSize));
  return place;
}

int32_t DeQueue(Eque_Queue *queue, void *out) {
  if (!queue || queue->head < 0) return -1;
  if (out) std::memcpy(out, Slot(queue, queue->head), static_cast<std::size_t>(queue->recordSize));
  // Removing the last record must reset both ends: equal slot numbers mean one record, not none.
  if (queue->head == queue->tail)
    queue->head = queue->tail = -1;
  else
    queue->head = (queue->head + 1) % queue->capacity;
  return 0;
}

void *QueueFirst(Eque_Queue *queue) {
  return queue && queue->head >= 0 ? Slot(queue, queue->head) : nullptr;
}

void *QueueLast(Eque_Queue *queue) {
  return queue && queue->tail >= 0 ? Slot(queue, queue->tail) : nullptr;
}

int32_t QueueCount(const Eque_Queue *queue) {
  if (!queue || queue->head < 0) return 0;
  // Adding the capacity keeps the remainder from going negative after a wrap: capacity 8, head 6
  // and tail 1 give 3 + 1 = 4 records.
  return (queue->tail - queue->head + queue->capacity) % queue->capacity + 1;
}
