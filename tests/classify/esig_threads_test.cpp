// Signature files read on several threads at once, the first reads of the process among them (the
// readers' designs are defined into the package's dictionary on first use).
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "ecls_testing.h"
#include "eint.h"
#include "esig.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::SignatureOf;
using taviron::testing::TempDir;

// One signature set is written to eight files on the main thread, then eight threads released
// together each read their own file three times. A thread counts its good reads in its own element
// of good, so the counting needs no lock, and the main thread looks at the counts only after
// joining. The paths and init are shared by all the readers.
TEST(SignatureThreads, FilesAreReadOnSeveralThreadsAtOnce) {
  TempDir dir{"esig_threads_test"};
  Eint_InitToolkitData *init = eint_InitToolkit(nullptr);
  Esig_SignatureArray *set = esig_SignatureArrayCreate("scene.img", 2, 2, nullptr);
  ASSERT_NE(set, nullptr);
  const char *names[] = {"water", "forest"};
  for (int32_t i = 0; i < 2; ++i) {
    esig_SignatureSetName(SignatureOf(set, i), names[i]);
    SignatureOf(set, i)->value = i + 1;
  }
  constexpr int kThreads = 8;
  std::vector<std::string> paths;
  for (int t = 0; t < kThreads; ++t) {
    paths.push_back(dir / ("set" + std::to_string(t) + ".sig"));
    ASSERT_EQ(esig_SignatureArrayWrite(paths.back().c_str(), "training", set, init, nullptr), 0);
  }
  esig_SignatureArrayDelete(set, nullptr);

  // Sized before any thread starts and not resized after, so the elements stay in place while the
  // threads write to them.
  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> threads;
  std::latch start(kThreads); // the first reads of all begin together
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int k = 0; k < 3; ++k) {
        int32_t readOnly = -1;
        Esig_SignatureArray *read = esig_SignatureArrayRead(paths[static_cast<std::size_t>(t)].c_str(), "training",
                                                            &readOnly, init, nullptr);
        // A failed read or a wrong set just leaves this thread's count below 3, which the main
        // thread reports after the join.
        if (read && read->sigcount == 2 && std::string(SignatureOf(read, 1)->name) == "forest")
          ++good[static_cast<std::size_t>(t)];
        esig_SignatureArrayDelete(read, nullptr);
      }
    });
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[static_cast<std::size_t>(t)], 3) << t;
}

} // namespace
