// The SCSI tape back-end on machines without a drive: the names of drives and the devices they
// open, and the failures of an open that finds no drive.
#include "etdv.h"
#include "etdv_internal.h"

#include "crash_testing.h"
#include "taviron_testing.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

TEST(EtdvScsi, DriveNamesAndTheirDevices) {
  const struct {
    const char *name;
    const char *device;
  } cases[] = {{"Tape0", "/dev/nst0"}, {"Tape12", "/dev/nst12"}, {"Tape", "Tape"},
               {"TapeX", "TapeX"},     {"Tape1a", "Tape1a"},     {"tape1", "tape1"},
               {"/dev/st0", "/dev/st0"}};
  for (const auto &c : cases) EXPECT_EQ(taviron::etdv::ScsiDevicePath(c.name), c.device) << c.name;
}

TEST(EtdvScsi, OpensWithoutADriveFail) {
  // The device prefix goes; drive 99 has no device here.
  errno = 0;
  EXPECT_EQ(etdv_Open("\\\\.\\Tape99", ETDV_ACCESS_READ), -1);
  EXPECT_EQ(errno, ENOENT);
  // A file that is no tape drive.
  errno = 0;
  EXPECT_EQ(etdv_Open("/dev/null", ETDV_ACCESS_READ), -1);
  EXPECT_EQ(errno, ENOTTY);
  // Nor is a folder, a file or a pipe; a pipe that nobody writes is refused at once, never waited
  // on (the opening runs in a child that an alarm ends should it wait).
  const taviron::testing::TempDir dir("etdv_scsi_test");
  const std::string file = dir / "file", pipe = dir / "pipe";
  taviron::testing::WriteText(file, "no tape");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string &path : {dir.str(), file, pipe}) {
    SCOPED_TRACE(path);
    const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
      alarm(30);
      return etdv_Open(path.c_str(), ETDV_ACCESS_READ) == -1 && errno == ENOTTY ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0);
  }
}

} // namespace
