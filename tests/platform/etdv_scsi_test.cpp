// The SCSI tape back-end on machines without a drive: the names of drives and the devices they
// open, and the failures of an open that finds no drive.
#include "etdv.h"
#include "etdv_internal.h"

#include <gtest/gtest.h>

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
}

} // namespace
