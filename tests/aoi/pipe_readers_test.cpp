// Readers that take a file's name refuse a pipe nobody writes at once, as a file they cannot open:
// none waits for a writer (each call runs in a child that an alarm ends should it wait).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "crash_testing.h"
#include "emos.h"
#include "eren.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::Chain;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

TEST(PipeReaders, APipeIsRefusedAtOnce) {
  const taviron::testing::TempDir dir("aoi_pipes");
  const std::string pipe = dir / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    const char *reader;
    bool (*refused)(const char *pipe, ErrorSlot &err);
  } cases[] = {
      {"value table",
       [](const char *pipe, ErrorSlot &err) {
         return !eren_ReadValueTable(pipe, 2, &err) && Reported(err, "eren_ReadValueTable", 419);
       }},
      {"mosaic list file",
       [](const char *pipe, ErrorSlot &err) {
         int32_t number = 0;
         return !readFileListFromFile(pipe, &number, &err) && Reported(err, "readFileListFromFile", 1);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reader);
    const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
      alarm(30);
      ErrorSlot err;
      const bool refused = c.refused(pipe.c_str(), err);
      if (!refused) std::fprintf(stderr, "%s", Chain(err).c_str());
      return refused ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0);
  }
}

} // namespace
