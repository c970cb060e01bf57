/* The block-apply driver: runs caller-supplied work over a window of an image one block at a
   time, between one init callback (which builds the working context for the block size) and one
   done callback (which frees it).

   Orders. empu_GenericApplyFunctions walks the blocks in plain order (block rows top to bottom,
   each row left to right). The BIL forms walk them along parallel lines inclined at an angle in
   degrees, measured from the direction of increasing column towards increasing row: 0 is the
   plain order, 90 column by column (each column top to bottom); between 0 and 90 the lines run
   down and to the right, between 90 and 180 down and to the left.

   Per block the callbacks are called read, process, write (each skipped when null), with the
   block's upper-left pixel (window origin included) and its own size (smaller at the window's
   right and bottom edges). Before every block the user's cancel request is queried
   (emet_MeterCancelQuery): a cancel calls done with the caller's slot and ends the run without a
   report. With a meter the progress is shown at 0 per cent, then after every written block at
   written / total x 100 (without a write callback it stays at 0).

   Failures. A block width or height below 1 is reported and nothing is called, and so is a
   window whose last column or row lies past the 32-bit positions (INT32_MAX). A report left by
   init ends the run at once (done is not called). A report left by read, process or write stops
   the run: done is called with a slot of its own (a report it leaves there is printed and
   deleted) and the callback's report is the run's outcome. Done is called exactly once after a
   successful init. None of the operations returns a value; the outcome is the error slot.

   The CPU count exists in the interface only: every block runs in order on the calling thread. */
#ifndef TAVIRON_EMPU_H
#define TAVIRON_EMPU_H

#include <stdint.h>

#include "eerr.h"
#include "egda.h"
#include "eimg.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* The window to walk: width and height in pixels, then the column and row of its upper-left
   pixel. A width or height of 0 or less has no blocks (init and done still run). */
typedef struct {
  int32_t width;
  int32_t height;
  int32_t x0;
  int32_t y0;
} Empu_Window;

/* Builds the working context for blocks of the given size from the initial context; every later
   callback gets the context it returns. */
typedef void *(*Empu_InitFunc)(int32_t blockWidth, int32_t blockHeight, void *context,
                               Eerr_ErrorReport **err);
/* Read, process and write: one block (column x, row y, width, height). The result is ignored. */
typedef int32_t (*Empu_BlockFunc)(void *context, int32_t x, int32_t y, int32_t width,
                                  int32_t height, Eerr_ErrorReport **err);
/* Frees the working context. The result is ignored. */
typedef int32_t (*Empu_DoneFunc)(void *context, Eerr_ErrorReport **err);
/* The per-block work of empu_LayerStackApplyPointFunction: the input rectangles hold the block of
   every input layer; the function fills the output rectangles. The result is ignored. */
typedef int32_t (*Empu_PointFunc)(Egda_BaseDataStack *input, int32_t x, int32_t y, int32_t width,
                                  int32_t height, Egda_BaseDataStack *output, void *data,
                                  Eerr_ErrorReport **err);
/* The per-block work of the warp forms: reads what it needs of the open input stack and fills the
   output rectangles. The result is ignored. */
typedef int32_t (*Empu_WarpFunc)(Eimg_LayerStack *input, int32_t x, int32_t y, int32_t width,
                                 int32_t height, Egda_BaseDataStack *output, void *data,
                                 Eerr_ErrorReport **err);
/* Opens the input stack afresh for a run (null with a report on failure). */
typedef Eimg_LayerStack *(*Empu_ReopenFunc)(void *data, Eerr_ErrorReport **err);
/* An unused callback slot of the generic forms. */
typedef void (*Empu_SpareFunc)(void);

/* The working context of the layer-stack forms, made for one run and freed after it. */
typedef struct {
  Eimg_LayerStack *inputStack;
  Eimg_LayerStack *outputStack;
  void *function;               /* the Empu_PointFunc or Empu_WarpFunc */
  void *functionData;
  void *printArgument;          /* the context word of eerr_PrintErrorReport */
  Empu_ReopenFunc reopen;
  void *reopenData;
  Egda_BaseDataStack *inputRects;  /* made by init: one per input layer, the block size */
  Egda_BaseDataStack *outputRects; /* made by init: as many, the output's pixel type */
} Empu_LayerStackApplyContext;

/* Stores 1 as the CPU count; clears the slot when one is given. */
void empu_Init(Eerr_ErrorReport **err);
/* Stores 1 as the CPU count, whatever was requested. */
void empu_SetCpuCount(int32_t count);
/* 1. */
int32_t empu_GetCpuCount(void);
/* 0, the number of the CPU that runs the caller. */
int32_t empu_GetCpuNumber(void);

/* Runs the plain driver. init must be given; read, write, process and done may be null. The
   spare callbacks and the spare word are not used. meter is an Emet_MeterInfo * or null. */
void empu_GenericApplyFunctions(Empu_InitFunc init, Empu_BlockFunc read, Empu_BlockFunc write,
                                Empu_BlockFunc process, Empu_SpareFunc spare1,
                                Empu_SpareFunc spare2, Empu_DoneFunc done,
                                const Empu_Window *window, int32_t blockWidth, int32_t blockHeight,
                                void *context, void *meter, void *spare, Eerr_ErrorReport **err);
/* Runs the skewed driver at the angle (degrees, 0 to 180). */
void empu_GenericApplyFunctionsBIL(Empu_InitFunc init, Empu_BlockFunc read, Empu_BlockFunc write,
                                   Empu_BlockFunc process, Empu_SpareFunc spare1,
                                   Empu_SpareFunc spare2, Empu_DoneFunc done,
                                   const Empu_Window *window, int32_t blockWidth,
                                   int32_t blockHeight, void *context, void *meter, void *spare,
                                   double angle, Eerr_ErrorReport **err);

/* The layer-stack forms. The window is the whole of the output stack's first layer, in blocks of
   that layer's block size. The run reopens the input stack through reopen (which must be given)
   and works on the reopened one; the stack the caller passes is taken over and closed (also when
   the run fails before it starts). The output stack stays open; it belongs to the caller. A
   report of the reopen function ends the run with that report in the slot. printArgument is kept
   in the working context for the callbacks. */
void empu_LayerStackApplyPointFunction(Eimg_LayerStack *input, Eimg_LayerStack *output,
                                       Empu_PointFunc function, void *functionData, void *meter,
                                       void *printArgument, Empu_ReopenFunc reopen,
                                       void *reopenData, Eerr_ErrorReport **err);
/* The same with a warp function (no read step: it reads the input stack itself). */
void empu_LayerStackApplyWarpFunction(Eimg_LayerStack *input, Eimg_LayerStack *output,
                                      Empu_WarpFunc function, void *functionData, void *meter,
                                      void *printArgument, Empu_ReopenFunc reopen,
                                      void *reopenData, Eerr_ErrorReport **err);
/* The same in the skewed order at the angle (degrees). */
void empu_LayerStackApplyWarpFunctionBIL(Eimg_LayerStack *input, Eimg_LayerStack *output,
                                         Empu_WarpFunc function, void *functionData, void *meter,
                                         void *printArgument, Empu_ReopenFunc reopen,
                                         void *reopenData, double angle, Eerr_ErrorReport **err);

/* A memory block published under a name: the creator writes the block's address as a decimal
   number into the file "$HOME/<name>", and an opener reads it back. A block is ordinary memory
   of the creating process, so an address file serves only within that process: Open accepts only
   the address of a block this process created and has not closed. The file stays inside the home
   folder: a name with a ".." part or a "$" (a variable the file functions would expand) is
   refused as an invalid name. */
typedef struct {
  char *path;        /* "$HOME/" followed by the name, $HOME unexpanded */
  void *address;     /* the block, for the user */
  void *block;       /* the same address, which Close frees when the record owns it */
  int32_t owner;     /* 1: made by Create (Close frees the block and deletes the file) */
} Empu_SharedMemory;

/* Allocates a block of size bytes (ewin_GlobalAlloc, fixed) and writes its address and a line
   feed into the file "$HOME/<name>" (replacing any file there; made with mode 0600). Null with
   a report on failure, which leaves no block and no file. */
Empu_SharedMemory *empu_SharedMemoryCreate(const char *name, int32_t size, Eerr_ErrorReport **err);
/* Reads the address published under the name: a record (owner 0) for a live block of this
   process, else null with a report. */
Empu_SharedMemory *empu_SharedMemoryOpen(const char *name, Eerr_ErrorReport **err);
/* Frees the record; for a created one also the block, and deletes the file while it still holds
   the block's address (a later Create under the same name has replaced it otherwise). Null is
   ignored. */
void empu_SharedMemoryClose(Empu_SharedMemory *memory, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
