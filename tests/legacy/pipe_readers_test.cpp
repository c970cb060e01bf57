// Readers that take a file's name refuse a pipe nobody writes at once, as a file they cannot open:
// none waits for a writer (each call runs in a child that an alarm ends should it wait).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "crash_testing.h"
#include "e7xi.h"
#include "etab.h"
#include "etar.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::Chain;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

TEST(PipeReaders, APipeIsRefusedAtOnce) {
  const taviron::testing::TempDir dir("legacy_pipes");
  const std::string folder = dir.str();
  // The tablet capabilities are the file "digcap.wk" of the folders of NORIX_ETC_PATH.
  for (const char *name : {"pipe", "digcap.wk"}) ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0);
  const taviron::testing::ScopedEnv etc("NORIX_ETC_PATH", folder.c_str());
  const struct {
    const char *reader;
    bool (*refused)(const std::string &pipe, ErrorSlot &err);
  } cases[] = {
      {"tar archive",
       [](const std::string &pipe, ErrorSlot &err) {
         return !etar_Open(&err, ETAR_KEY_FILE, pipe.c_str(), ETAR_KEY_MODE, ETAR_MODE_READ, 0) &&
                Reported(err, "etar_Open", ETAR_ERR_OPEN_FILE);
       }},
      {"tablet capabilities",
       [](const std::string &, ErrorSlot &err) {
         return !etab_GetEntry("pad", &err) && Reported(err, "etab_GetEntry", 2, "Error openning digcap file.");
       }},
      {"legacy image",
       [](const std::string &pipe, ErrorSlot &err) {
         return !e7xi_FileOpen(pipe.c_str(), "r", nullptr, &err) && Reported(err, "e7xi_FileOpen", 1);
       }},
      {"legacy projection file",
       [](const std::string &pipe, ErrorSlot &err) {
         return !e7xi_7xProRead(nullptr, pipe.c_str(), &err) && Reported(err, "e7xi_7xProRead", 2);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reader);
    const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
      alarm(30);
      ErrorSlot err;
      const bool refused = c.refused(folder + "/pipe", err);
      if (!refused) std::fprintf(stderr, "%s", Chain(err).c_str());
      return refused ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0);
  }
}

} // namespace
