// The SCSI tape back-end on machines without a drive: the names of drives and the devices they
// open, and the failures of an open that finds no drive.
#include "etdv.h"
#include "etdv_internal.h"

#include "crash_testing.h"
#include "taviron_testing.h"

#include <gtest/gtest.h>

#include <sys/mtio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// Spacings go to the drive as the operations its commands carry: a count of at most 24 bits
// each, in the direction asked, stopping at the first that fails.
TEST(EtdvScsi, SpacingsGoInPartsACommandCarries) {
  using Operations = std::vector<std::pair<short, int32_t>>;
  constexpr int32_t kMost = taviron::etdv::kScsiLargestSpacing;
  // `whole` operations of the largest count, then one of the rest (none for 0).
  auto parts = [kMost](short operation, int whole, int32_t rest) {
    Operations operations(static_cast<std::size_t>(whole), {operation, kMost});
    if (rest > 0) operations.emplace_back(operation, rest);
    return operations;
  };
  const struct {
    int32_t method, count;
    Operations operations;
  } cases[] = {
      {ETDV_SPACE_FILEMARKS, 0, {}},
      {ETDV_SPACE_FILEMARKS, 3, {{MTFSF, 3}}},
      {ETDV_SPACE_FILEMARKS, -3, {{MTBSF, 3}}},
      {ETDV_SPACE_RELATIVE_BLOCKS, kMost, {{MTFSR, kMost}}},
      {ETDV_SPACE_RELATIVE_BLOCKS, -kMost - 1, {{MTBSR, kMost}, {MTBSR, 1}}},
      {ETDV_SPACE_FILEMARKS, 1 << 24, parts(MTFSF, 2, 2)},
      {ETDV_SPACE_FILEMARKS, INT32_MAX, parts(MTFSF, 256, 255)},
      {ETDV_SPACE_RELATIVE_BLOCKS, INT32_MIN, parts(MTBSR, 256, 256)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + " " + std::to_string(c.count));
    Operations done;
    EXPECT_EQ(taviron::etdv::ScsiSpace(c.method, c.count,
                                       [&](short operation, int32_t count) {
                                         done.emplace_back(operation, count);
                                         return 0;
                                       }),
              0);
    EXPECT_EQ(done, c.operations);
  }
  // The first part that fails ends the move with its code; an unknown method moves nothing.
  Operations done;
  auto failSecond = [&](short operation, int32_t count) {
    done.emplace_back(operation, count);
    return done.size() == 2 ? ETDV_ERROR_BEGINNING_OF_MEDIA : 0;
  };
  EXPECT_EQ(taviron::etdv::ScsiSpace(ETDV_SPACE_FILEMARKS, -3 * kMost, failSecond),
            ETDV_ERROR_BEGINNING_OF_MEDIA);
  EXPECT_EQ(done, (Operations{{MTBSF, kMost}, {MTBSF, kMost}}));
  done.clear();
  EXPECT_EQ(taviron::etdv::ScsiSpace(ETDV_REWIND + 99, 1, failSecond), EINVAL);
  EXPECT_TRUE(done.empty());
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

TEST(EtdvScsi, ANameThatTurnsIntoAPipeIsNeverWaitedOn) {
  // The name is a link that another thread turns from a character device (no tape drive) to a
  // pipe nobody writes and back while the opens run: each open checks the node it opened, so
  // none waits on the pipe, and each fails as for a node that is no drive (the opening runs in a
  // child that an alarm ends should it wait).
  const taviron::testing::TempDir dir("etdv_scsi_test");
  const std::string pipe = dir / "pipe", name = dir / "drive";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/null", name.c_str()), 0);
  const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
    alarm(30);
    std::atomic<bool> done{false};
    std::thread swapper([&] {
      // Each turn puts a copy of one of the two links in place under the name.
      for (int32_t turn = 0; !done.load(); ++turn) {
        const std::string copy = dir / ("turn" + std::to_string(turn & 1));
        unlink(copy.c_str());
        if (symlink((turn & 1) ? pipe.c_str() : "/dev/null", copy.c_str()) == 0) std::rename(copy.c_str(), name.c_str());
      }
    });
    int32_t wrong = 0;
    for (int32_t i = 0; i < 20000; ++i) {
      errno = 0;
      if (etdv_Open(name.c_str(), ETDV_ACCESS_READ) != -1 || errno != ENOTTY) ++wrong;
    }
    done = true;
    swapper.join();
    return wrong == 0 ? 0 : 1;
  });
  EXPECT_EQ(run.status, 0);
}

} // namespace
