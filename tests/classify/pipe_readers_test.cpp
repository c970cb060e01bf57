// Readers that take a file's name refuse a pipe nobody writes at once, as a file they cannot open:
// none waits for a writer (each call runs in a child that an alarm ends should it wait).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "crash_testing.h"
#include "empu.h"
#include "esig.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::Chain;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

TEST(PipeReaders, APipeIsRefusedAtOnce) {
  const taviron::testing::TempDir dir("classify_pipes");
  const std::string pipe = dir / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // The published address of a shared block is read from "$HOME/<name>".
  const taviron::testing::ScopedEnv home("HOME", dir.str().c_str());
  const struct {
    const char *reader;
    bool (*refused)(const std::string &pipe, ErrorSlot &err);
  } cases[] = {
      {"legacy signature file",
       [](const std::string &pipe, ErrorSlot &err) {
         return !e7xi_SignatureArrayRead(pipe.c_str(), &err) && Reported(err, "e7xi_SignatureArrayRead", 2);
       }},
      {"shared block address",
       [](const std::string &, ErrorSlot &err) {
         return !empu_SharedMemoryOpen("pipe", &err) && Reported(err, "empu_SharedMemoryOpen", 331);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reader);
    const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
      alarm(30);
      ErrorSlot err;
      const bool refused = c.refused(pipe, err);
      if (!refused) std::fprintf(stderr, "%s", Chain(err).c_str());
      return refused ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0);
  }
}

} // namespace
