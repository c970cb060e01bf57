/* Mutexes of the thread library. */
#ifndef TAVIRON_ETHR_H
#define TAVIRON_ETHR_H

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

typedef struct Ethr_Mutex Ethr_Mutex;

/* A new unlocked mutex, or null when it cannot be made. */
Ethr_Mutex *ethr_MutexCreate(void);
/* Lock and unlock; both return 0 on success and -1 for a null mutex. Not recursive: a lock by
   the thread that holds the mutex already returns -1 at once and leaves it held. An unlock by
   a thread that does not hold the mutex (unlocked, or held by another thread) returns -1 and
   leaves it as it was. */
int ethr_MutexLock(Ethr_Mutex *mutex);
int ethr_MutexUnlock(Ethr_Mutex *mutex);
/* Destroys an unlocked mutex; null is accepted. */
void ethr_MutexDestroy(Ethr_Mutex *mutex);

TAVIRON_END_DECLS

#endif
