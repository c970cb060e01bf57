// Asynchronous transfers on tape devices: one worker thread per request block, which runs the
// request's transfers one at a time.
#include "eaio.h"
#include "etdv.h"

#include "guard.h"
#include "ownership.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lower = taviron::lower;

#ifdef TAVIRON_TEST_HOOKS
#include "lower_testing.h"
namespace {
std::atomic<int32_t> completionDelay{0}; // milliseconds a worker waits before it reports
}
#endif

// Made by the first asynchronous start of a request and kept until eaio_RequestFree. Once it
// exists, its mutex guards the job fields below and also the request's error and returned words.
struct Eaio_Worker {
  std::mutex mutex;
  std::condition_variable changed; // a job came, a job ended, or the worker is to stop
  std::thread thread;
  bool job = false; // a transfer is waiting for the worker
  bool write = false;
  bool stop = false;
  int32_t handle = -1;
};

namespace {

// Runs one transfer on the device and stores its outcome in the request's words.
void Transfer(int32_t handle, Eaio_Request *request, bool write, int32_t &error, int32_t &returned) {
  const int32_t result = write ? etdv_Write(handle, request->buffer, request->count)
                               : etdv_Read(handle, request->buffer, request->count);
  // A negative result is an error number with its sign changed: -5 is stored as error 5 and
  // returned 0, while 512 gives error 0 and returned 512.
  error = result < 0 ? -result : 0;
  returned = result < 0 ? 0 : result;
}

// The thread body. The lock is free during the transfer, so eaio_Error and eaio_Return can answer
// meanwhile; job stays true until the outcome is stored, which makes Start and RunNow refuse with
// EBUSY.
void Work(Eaio_Request *request) {
  Eaio_Worker *worker = request->worker;
  std::unique_lock lock(worker->mutex);
  for (;;) {
    worker->changed.wait(lock, [&] { return worker->job || worker->stop; });
    // job is looked at before stop, so a transfer that was accepted is run before the thread ends.
    if (worker->job) {
      const int32_t handle = worker->handle;
      const bool write = worker->write;
      lock.unlock();
      // The buffer and count are the caller's until the outcome is reported.
      int32_t error = 0, returned = 0;
      Transfer(handle, request, write, error, returned);
#ifdef TAVIRON_TEST_HOOKS
      if (const int32_t delay = completionDelay.load()) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
#endif
      lock.lock();
      // The outcome and the end of the job are set under one hold of the lock, so no waiter sees
      // one without the other.
      request->error = error;
      request->returned = returned;
      worker->job = false;
      worker->changed.notify_all();
    } else {
      return;
    }
  }
}

bool Usable(const Eaio_Request *request) {
  if (!request || !request->buffer || request->count < 1) {
    errno = EINVAL;
    return false;
  }
  return true;
}

int32_t Start(int32_t handle, Eaio_Request *request, bool write) {
  if (!Usable(request)) return -1;
  if (!request->worker) {
    Eaio_Worker *worker = lower::HeapNew<Eaio_Worker>();
    if (!worker) {
      errno = EAGAIN;
      return -1;
    }
    // Set before the thread starts, because Work reads request->worker at once.
    request->worker = worker;
    try {
      worker->thread = std::thread(Work, request);
    } catch (...) {
      // Without a running thread the request goes back to having no worker; eaio_RequestFree would
      // otherwise join a thread that never started.
      request->worker = nullptr;
      lower::HeapDelete(worker);
      errno = EAGAIN;
      return -1;
    }
  }
  Eaio_Worker *worker = request->worker;
  std::lock_guard lock(worker->mutex);
  if (worker->job) {
    errno = EBUSY;
    return -1;
  }
  worker->job = true;
  worker->write = write;
  worker->handle = handle;
  // Marked under the same lock as the job, so a caller asking straight after the start does not
  // get the outcome of the previous transfer.
  request->error = EAIO_INPROGRESS;
  request->returned = 0;
  worker->changed.notify_all();
  return 0;
}

int32_t RunNow(int32_t handle, Eaio_Request *request, bool write) {
  if (!Usable(request)) return -1;
  std::unique_lock<std::mutex> lock;
  if (request->worker) {
    // Held through the whole transfer when a worker exists, so an asynchronous start from another
    // thread waits until this one is done.
    lock = std::unique_lock(request->worker->mutex);
    if (request->worker->job) {
      errno = EBUSY;
      return -1;
    }
  }
  int32_t error = 0, returned = 0;
  Transfer(handle, request, write, error, returned);
  request->error = error;
  request->returned = returned;
  // 0 means that the transfer was run, not that it succeeded; a device error is found with
  // eaio_Error.
  return 0;
}

} // namespace

extern "C" {

Eaio_Request *eaio_RequestCreate(void) try {
  auto *request = static_cast<Eaio_Request *>(emsc_HeapMalloc(sizeof(Eaio_Request)));
  if (request) request->error = EAIO_NOT_STARTED;
  return request;
} TAVIRON_GUARD_QUIET(nullptr)

void eaio_RequestFree(Eaio_Request *request) try {
  if (!request) return;
  if (Eaio_Worker *worker = request->worker) {
    {
      std::unique_lock lock(worker->mutex);
      // The worker still uses the request and the caller's buffer while a transfer runs, so it is
      // waited out before the stop.
      worker->changed.wait(lock, [&] { return !worker->job; });
      worker->stop = true;
      worker->changed.notify_all();
    }
    // Joined outside the lock, since the worker has to take the mutex again to see stop, and
    // before the delete, since it releases that mutex on its way out.
    worker->thread.join();
    lower::HeapDelete(worker);
  }
  emsc_HeapFree(request);
} TAVIRON_GUARD_QUIET_VOID

int32_t eaio_Aread(int32_t handle, Eaio_Request *request) try {
  return Start(handle, request, false);
} TAVIRON_GUARD_QUIET(-1)

int32_t eaio_Awrite(int32_t handle, Eaio_Request *request) try {
  return Start(handle, request, true);
} TAVIRON_GUARD_QUIET(-1)

int32_t eaio_Sread(int32_t handle, Eaio_Request *request) try {
  return RunNow(handle, request, false);
} TAVIRON_GUARD_QUIET(-1)

int32_t eaio_Swrite(int32_t handle, Eaio_Request *request) try {
  return RunNow(handle, request, true);
} TAVIRON_GUARD_QUIET(-1)

int32_t eaio_Error(Eaio_Request *request) try {
  if (!request) return EINVAL;
  if (!request->worker) return request->error;
  std::lock_guard lock(request->worker->mutex);
  return request->error;
} TAVIRON_GUARD_QUIET(EINVAL)

int32_t eaio_Return(Eaio_Request *request) try {
  if (!request) return -1;
  std::unique_lock<std::mutex> lock;
  if (request->worker) lock = std::unique_lock(request->worker->mutex);
  // A failed transfer answers 0 here, like one that moved nothing; eaio_Error tells them apart.
  return request->error == EAIO_INPROGRESS ? -1 : request->returned;
} TAVIRON_GUARD_QUIET(-1)

int32_t eaio_Suspend(int32_t count, Eaio_Request *const *list) try {
  if (count < 1 || !list) {
    errno = EINVAL;
    return -1;
  }
  for (int32_t i = 0; i < count; ++i)
    if (!list[i]) {
      errno = EINVAL;
      return -1;
    }
  // The requests' workers report on their own conditions; poll them in turn, waiting a little on
  // the first one whose worker runs its transfer between passes.
  for (;;) {
    Eaio_Request *running = nullptr;
    for (int32_t i = 0; i < count; ++i) {
      Eaio_Request *request = list[i];
      std::unique_lock<std::mutex> lock;
      if (request->worker) lock = std::unique_lock(request->worker->mutex);
      if (request->error != EAIO_INPROGRESS) return 0;
      if (!running && request->worker && request->worker->job) running = request;
    }
    if (!running) { // all marked under way by hand: nothing will end them
      errno = EINVAL;
      return -1;
    }
    std::unique_lock lock(running->worker->mutex);
    // One request can be waited for until it ends. With several, another may end first and notify
    // only its own condition, so the wait is cut short and the next pass looks at them all.
    if (count == 1)
      running->worker->changed.wait(lock, [&] { return running->error != EAIO_INPROGRESS; });
    else
      running->worker->changed.wait_for(lock, std::chrono::milliseconds(1));
  }
} TAVIRON_GUARD_QUIET(-1)

#ifdef TAVIRON_TEST_HOOKS
void eaio_TestDelayCompletion(int32_t milliseconds) try {
  completionDelay.store(milliseconds < 0 ? 0 : milliseconds);
} TAVIRON_GUARD_QUIET_VOID
#endif

} // extern "C"
