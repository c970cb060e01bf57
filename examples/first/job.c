/* The session's jobs: a job started, its state and progress told at each step of its work, and
   ended. Without a session manager (none runs here) the job is a batch run: the calls do their
   part in the process alone and tell nobody. */
#include <stdio.h>
#include <stdlib.h>

#include "eint.h"
#include "esmg.h"

static int Failed(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 0;
  fprintf(stderr, "job: %s failed\n", what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

int main(void) {
  Eerr_ErrorReport *err = NULL;
  const char *batch;
  long sum = 0;
  int step, i;

  eint_InitToolkit(&err);
  if (!err) esmg_JobInit("first job", &err); /* connects to the session manager when one answers */
  if (Failed(&err, "starting the job")) return 1;
  batch = getenv("TAVIRON_BATCH_RUN");
  printf("job started: %s (connection kind %d)\n", batch && batch[0] == '1' ? "a batch run" : "connected",
         esmg_FindAppType());

  /* The work, in four steps: the state text names the step, the progress says how far. */
  for (step = 1; step <= 4 && !err; ++step) {
    char state[32];
    snprintf(state, sizeof state, "step %d of 4", step);
    esmg_JobState(state, &err);
    for (i = 0; i < 1000; ++i) sum += (long)step * i;
    if (!err) esmg_JobProgress(step * 25, &err);
  }
  if (Failed(&err, "reporting")) return 1;
  esmg_JobEnd(&err); /* the job's farewell; its session ends */
  if (Failed(&err, "ending the job")) return 1;
  printf("job ended: sum %ld\n", sum);
  eint_DeInit();
  return sum == 4995000L ? 0 : 1;
}
