/* Asynchronous transfers on tape devices (handles of etdv.h). A request block names the buffer
   and the byte count of one transfer at a time; an asynchronous transfer runs on the request's
   own worker thread while the caller goes on, a synchronous one runs inside the call. Either way
   its outcome is read with eaio_Error and eaio_Return. */
#ifndef TAVIRON_EAIO_H
#define TAVIRON_EAIO_H

#include <stdint.h>

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* eaio_Error of a transfer under way. */
#define EAIO_INPROGRESS 10036
/* eaio_Error of a request that has carried no transfer yet. */
#define EAIO_NOT_STARTED 1

typedef struct Eaio_Worker Eaio_Worker;

/* The request block. The caller sets buffer and count before starting a transfer and may reset
   error and returned (to EAIO_NOT_STARTED and 0) while none is under way; while one is, the
   fields are read only through eaio_Error and eaio_Return. */
typedef struct Eaio_Request {
  int32_t error;       /* EAIO_INPROGRESS, 0 on success, else the device's error code */
  int32_t returned;    /* the bytes the last transfer moved */
  void *buffer;        /* where the bytes go to or come from */
  int32_t count;       /* how many bytes to move */
  Eaio_Worker *worker; /* the request's worker thread, made on the first asynchronous start */
} Eaio_Request;

/* A new request block (error EAIO_NOT_STARTED), or null when out of memory. */
Eaio_Request *eaio_RequestCreate(void);
/* Waits for a transfer under way, ends the worker thread and frees the block; null accepted. */
void eaio_RequestFree(Eaio_Request *request);

/* Start reading one record (at most count bytes into buffer) or writing count bytes from buffer
   as one record, on the device handle. 0 when started (the A forms) or done (the S forms; the
   outcome is in eaio_Error); -1 with errno EINVAL for a null request or buffer or a count below
   1, EBUSY while a transfer of the request is under way, EAGAIN when no thread can be had. */
int32_t eaio_Aread(int32_t handle, Eaio_Request *request);
int32_t eaio_Awrite(int32_t handle, Eaio_Request *request);
int32_t eaio_Sread(int32_t handle, Eaio_Request *request);
int32_t eaio_Swrite(int32_t handle, Eaio_Request *request);

/* EAIO_INPROGRESS while the transfer is under way, 0 when it succeeded, else its error code
   (EINVAL for a null request). */
int32_t eaio_Error(Eaio_Request *request);
/* The bytes the finished transfer moved; -1 while under way or for a null request. */
int32_t eaio_Return(Eaio_Request *request);
/* Waits until at least one of the count requests of the list is not under way: 0, or -1 with
   errno EINVAL for a count below 1 or a null list or entry, and when every request reads
   EAIO_INPROGRESS but none has a transfer running (nothing would end the wait). */
int32_t eaio_Suspend(int32_t count, Eaio_Request *const *list);

TAVIRON_END_DECLS

#endif
