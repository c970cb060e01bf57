// Peers a test starts in processes of their own (a session manager, a viewer) end with the test:
// a test that crashes leaves none running, holding ctest's output pipe open.
#ifndef TAVIRON_TESTS_SUPPORT_PEER_PROCESS_H
#define TAVIRON_TESTS_SUPPORT_PEER_PROCESS_H

#include <csignal>

#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace taviron::testing {

// Called in a child just forked (parent: getpid() before the fork, in the thread that outlives
// the child): the child, and the program it then executes, is killed when that parent ends.
inline void EndWithParent(pid_t parent) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
}

} // namespace taviron::testing

#endif
