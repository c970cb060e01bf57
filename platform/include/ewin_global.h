/* Global memory of the Windows kernel: fixed blocks over the C heap. A block's handle is its
   address. */
#ifndef TAVIRON_EWIN_GLOBAL_H
#define TAVIRON_EWIN_GLOBAL_H

#include <stddef.h>
#include <stdint.h>

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Allocation flags: a fixed block (the only kind offered), and zero-filled contents. */
#define EWIN_GMEM_FIXED 0x0000u
#define EWIN_GMEM_ZEROINIT 0x0040u

/* A new block of at least one byte (also for a size of 0), zero-filled with EWIN_GMEM_ZEROINIT;
   null when memory runs out or the flags ask for a movable block. */
void *ewin_GlobalAlloc(uint32_t flags, size_t bytes);
/* Frees a block of ewin_GlobalAlloc (null is accepted); returns null. */
void *ewin_GlobalFree(void *block);

TAVIRON_END_DECLS

#endif
