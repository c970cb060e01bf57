// The simulated tape behind the tape device interface.
#include "etdv.h"

#include "crash_testing.h"
#include "ordinary_user.h"
#include "taviron_testing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using taviron::testing::ReadText;
using taviron::testing::TempDir;
using taviron::testing::WriteText;

Etdv_SimSettings Settings(int32_t capacity = 0) {
  Etdv_SimSettings settings{};
  settings.minimumBlockSize = 512;
  settings.maximumBlockSize = 4096;
  settings.capacity = capacity;
  return settings;
}

class EtdvSim : public ::testing::Test {
protected:
  void Format(const Etdv_SimSettings &settings = Settings()) {
    ASSERT_EQ(etdv_SimFormat(file_.c_str(), &settings), 0);
  }
  int32_t Open(int32_t access = ETDV_ACCESS_READ_WRITE) { return etdv_Open(("sim:" + file_).c_str(), access); }
  // Writes records (their sizes) and file marks (0).
  void Record(int32_t handle, const std::vector<int32_t> &objects) {
    for (int32_t size : objects) {
      if (size == 0) {
        ASSERT_EQ(etdv_WriteFileMark(handle), 0);
      } else {
        const std::string bytes(static_cast<std::size_t>(size), static_cast<char>('a' + size % 26));
        ASSERT_EQ(etdv_Write(handle, bytes.data(), size), size);
      }
    }
  }
  // What the next reads give (sizes, 0 for a mark, negated codes), n of them.
  std::vector<int32_t> ReadNext(int32_t handle, int n, int32_t room = 4096) {
    std::vector<int32_t> out;
    std::vector<char> buffer(static_cast<std::size_t>(room));
    for (int i = 0; i < n; ++i) out.push_back(etdv_Read(handle, buffer.data(), room));
    return out;
  }

  TempDir dir_{"etdv_test"};
  std::string file_ = dir_ / "tape.sim";
};

TEST_F(EtdvSim, RecordsAndMarksReadBackInOrder) {
  Format();
  const int32_t handle = Open();
  ASSERT_GT(handle, 0);
  Record(handle, {100, 200, 0, 300, 0, 0});
  EXPECT_EQ(etdv_SetPosition(handle, ETDV_REWIND, 0), 0);
  EXPECT_EQ(ReadNext(handle, 7), (std::vector<int32_t>{100, 200, 0, 300, 0, 0, -ETDV_ERROR_NO_DATA_DETECTED}));
  EXPECT_EQ(etdv_Close(handle), 0);
  EXPECT_EQ(etdv_Close(handle), EBADF);
  // Another opening finds the same; a record larger than the room is an error, passed over.
  const int32_t again = Open(ETDV_ACCESS_READ);
  EXPECT_EQ(ReadNext(again, 3, 150), (std::vector<int32_t>{100, -ENOMEM, 0}));
  Etdv_DriveParameters drive{};
  EXPECT_EQ(etdv_GetDriveParameters(again, &drive), 0);
  EXPECT_EQ(drive.minimumBlockSize, 512);
  EXPECT_EQ(drive.maximumBlockSize, 4096);
  EXPECT_EQ(etdv_Write(again, "x", 1), -EROFS);
  EXPECT_EQ(etdv_Close(again), 0);
  EXPECT_EQ(etdv_Read(again, drive.minimumBlockSize ? &drive : nullptr, 4), -EBADF);
}

// An open that runs out of memory listing the tape's records fails with ENOMEM and holds
// nothing: no descriptor stays open, and so no lock keeps the next writer out. Every step of
// operator new is made to fail in turn.
TEST_F(EtdvSim, AnOpenWithoutMemoryHoldsNothing) {
  Format();
  int32_t handle = Open();
  ASSERT_GT(handle, 0);
  Record(handle, {100, 200, 0, 300, 0});
  ASSERT_EQ(etdv_Close(handle), 0);
  const std::string path = "sim:" + file_;
  for (const int32_t access : {ETDV_ACCESS_READ_WRITE, ETDV_ACCESS_READ}) {
    SCOPED_TRACE(access);
    const int64_t before = taviron::testing::NewCount();
    handle = etdv_Open(path.c_str(), access);
    const int64_t calls = taviron::testing::NewCount() - before;
    ASSERT_GT(handle, 0);
    ASSERT_EQ(etdv_Close(handle), 0);
    const int descriptors = taviron::testing::OpenDescriptors();
    for (int64_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE(n);
      errno = 0;
      {
        taviron::testing::FailNew failing(n);
        handle = etdv_Open(path.c_str(), access);
      }
      const int error = errno;
      if (handle < 0) {
        EXPECT_EQ(error, ENOMEM);
      } else {
        EXPECT_EQ(etdv_Close(handle), 0);
      }
      EXPECT_EQ(taviron::testing::OpenDescriptors(), descriptors);
    }
    handle = Open(); // no lock left behind
    EXPECT_GT(handle, 0) << std::strerror(errno);
    EXPECT_EQ(etdv_Close(handle), 0);
  }
}

TEST_F(EtdvSim, Positioning) {
  Format();
  const int32_t handle = Open();
  Record(handle, {10, 0, 20, 21, 0, 30, 0, 0});
  const struct {
    const char *name;
    int32_t method, count, result, next; // next: what the following read gives
  } cases[] = {
      {"rewind", ETDV_REWIND, 0, 0, 10},
      {"two marks forward", ETDV_SPACE_FILEMARKS, 2, 0, 30},
      {"back one mark: before it", ETDV_SPACE_FILEMARKS, -1, 0, 0},
      {"blocks forward stop at a mark", ETDV_SPACE_RELATIVE_BLOCKS, 3, ETDV_ERROR_FILEMARK_DETECTED, 30},
      {"back past the beginning", ETDV_SPACE_FILEMARKS, -9, ETDV_ERROR_BEGINNING_OF_MEDIA, 10},
      {"forward past the end", ETDV_SPACE_FILEMARKS, 9, ETDV_ERROR_NO_DATA_DETECTED, -ETDV_ERROR_NO_DATA_DETECTED},
      {"blocks back stop at a mark", ETDV_SPACE_RELATIVE_BLOCKS, -2, ETDV_ERROR_FILEMARK_DETECTED, 0},
      {"unknown method", 3, 1, EINVAL, 0},
  };
  char buffer[64];
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(etdv_SetPosition(handle, c.method, c.count), c.result);
    const int32_t next = etdv_Read(handle, buffer, sizeof buffer);
    EXPECT_EQ(next, c.next);
    if (c.method == 3) continue;
    if (next >= 0) etdv_SetPosition(handle, ETDV_SPACE_RELATIVE_BLOCKS, -1); // undo the read
  }
  // Writing where the tape stands drops what followed.
  ASSERT_EQ(etdv_SetPosition(handle, ETDV_REWIND, 0), 0);
  ASSERT_EQ(etdv_SetPosition(handle, ETDV_SPACE_FILEMARKS, 1), 0);
  Record(handle, {40});
  EXPECT_EQ(ReadNext(handle, 1), (std::vector<int32_t>{-ETDV_ERROR_NO_DATA_DETECTED}));
  EXPECT_EQ(etdv_Close(handle), 0);
  EXPECT_EQ(std::filesystem::file_size(file_), 48u + 4 + 10 + 4 + 4 + 40);
}

TEST_F(EtdvSim, LimitsAndFaults) {
  Etdv_SimSettings settings = Settings(2000);
  settings.writeErrorAt = 2;
  settings.writeError = EIO;
  settings.shortWriteAt = 3;
  settings.shortWriteBytes = 7;
  settings.readErrorAt = 1;
  settings.readError = EIO;
  Format(settings);
  const int32_t handle = Open();
  const std::string bytes(5000, 'z');
  EXPECT_EQ(etdv_Write(handle, bytes.data(), 5000), -EINVAL); // above the largest block
  EXPECT_EQ(etdv_Write(handle, bytes.data(), 1000), 1000);
  EXPECT_EQ(etdv_Write(handle, bytes.data(), 1000), -EIO); // the second object
  EXPECT_EQ(etdv_SetPosition(handle, ETDV_SPACE_RELATIVE_BLOCKS, 0), 0);
  EXPECT_EQ(etdv_WriteFileMark(handle), 0);                // the second object is a mark
  EXPECT_EQ(etdv_Write(handle, bytes.data(), 1000), 7);    // the third is cut short
  EXPECT_EQ(etdv_Write(handle, bytes.data(), 1000), -ETDV_ERROR_END_OF_MEDIA);
  EXPECT_EQ(etdv_SetMediaBlockSize(handle, 100), EINVAL);
  EXPECT_EQ(etdv_SetMediaBlockSize(handle, 1024), 0);
  EXPECT_EQ(etdv_Write(handle, bytes.data(), 1000), -EINVAL); // not a multiple of the block size
  EXPECT_EQ(etdv_SetPosition(handle, ETDV_REWIND, 0), 0);
  EXPECT_EQ(ReadNext(handle, 4), (std::vector<int32_t>{-EIO, 0, 7, -ETDV_ERROR_NO_DATA_DETECTED}));
  EXPECT_EQ(etdv_Close(handle), 0);

  Etdv_SimSettings bad = Settings();
  bad.maximumBlockSize = ETDV_SIM_LARGEST_BLOCK + 1;
  EXPECT_EQ(etdv_SimFormat(file_.c_str(), &bad), EINVAL);
  bad = Settings();
  bad.readErrorAt = 1; // without a code
  EXPECT_EQ(etdv_SimFormat(file_.c_str(), &bad), EINVAL);
  EXPECT_EQ(etdv_SimFormat(nullptr, &bad), EINVAL);
}

// A short write that keeps no byte records nothing: a record of length 0 would read back as a
// file mark, one the application never wrote. Like any write there, it drops what followed.
TEST_F(EtdvSim, AShortWriteKeepingNothingRecordsNoFileMark) {
  Etdv_SimSettings settings = Settings();
  settings.shortWriteAt = 2;
  settings.shortWriteBytes = 0;
  Format(settings);
  const int32_t handle = Open();
  Record(handle, {600, 0, 700}); // a mark in the faulty place: marks are not records
  ASSERT_EQ(etdv_SetPosition(handle, ETDV_REWIND, 0), 0);
  ASSERT_EQ(etdv_SetPosition(handle, ETDV_SPACE_RELATIVE_BLOCKS, 1), 0);
  const std::string bytes(800, 'w');
  EXPECT_EQ(etdv_Write(handle, bytes.data(), 800), 0);
  EXPECT_EQ(etdv_Write(handle, bytes.data(), 800), 0); // the same place again
  EXPECT_EQ(etdv_SetPosition(handle, ETDV_REWIND, 0), 0);
  EXPECT_EQ(ReadNext(handle, 2), (std::vector<int32_t>{600, -ETDV_ERROR_NO_DATA_DETECTED}));
  EXPECT_EQ(etdv_SetPosition(handle, ETDV_SPACE_FILEMARKS, 1), ETDV_ERROR_NO_DATA_DETECTED);
  EXPECT_EQ(etdv_Close(handle), 0);
  EXPECT_EQ(std::filesystem::file_size(file_), 48u + 4 + 600);
}

TEST_F(EtdvSim, DamagedFilesAreNoTape) {
  Format();
  const int32_t handle = Open();
  Record(handle, {600, 0, 700});
  etdv_Close(handle);
  const std::string good = ReadText(file_);
  auto opens = [&](const std::string &bytes) {
    WriteText(file_, bytes);
    const int32_t h = Open(ETDV_ACCESS_READ);
    if (h > 0) etdv_Close(h);
    return h > 0;
  };
  std::string badMagic = good;
  badMagic[0] = 'X';
  std::string badLength = good;
  badLength[48 + 3] = static_cast<char>(0x80); // a negative length
  std::string tooLong = good;
  tooLong[48 + 1] = 0x20; // 8192 + ...: above the largest block
  EXPECT_FALSE(opens(badMagic));
  EXPECT_FALSE(opens(badLength));
  EXPECT_FALSE(opens(tooLong));
  EXPECT_FALSE(opens(good.substr(0, 20)));
  // A last record cut short is unrecorded: what came before stays.
  ASSERT_TRUE(opens(good.substr(0, good.size() - 100)));
  const int32_t h = Open();
  EXPECT_EQ(ReadNext(h, 3), (std::vector<int32_t>{600, 0, -ETDV_ERROR_NO_DATA_DETECTED}));
  Record(h, {50});
  etdv_Close(h);
  EXPECT_EQ(std::filesystem::file_size(file_), 48u + 604 + 4 + 54);
  EXPECT_EQ(etdv_Open("sim:/nonexistent/tape", ETDV_ACCESS_READ), -1);
  EXPECT_EQ(errno, ENOENT);
  // Nor is a folder or a pipe a tape; a pipe that nobody writes is refused at once, never waited
  // on (the opening runs in a child that an alarm ends should it wait).
  const std::string pipe = dir_ / "pipe.sim";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string &path : {dir_.str(), pipe}) {
    SCOPED_TRACE(path);
    const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
      alarm(30);
      return etdv_Open(("sim:" + path).c_str(), ETDV_ACCESS_READ) == -1 && errno == EMEDIUMTYPE ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0);
  }
  EXPECT_EQ(etdv_Open(("\\\\.\\sim:" + file_).c_str(), ETDV_ACCESS_READ) > 0, true);
}

// A record written over the middle of the tape whose write cannot finish (here the file may not
// shrink, so what followed cannot be cut) leaves a tape that still opens and reads: never the new
// record's bytes over the old ones with the old records' remains after them.
TEST_F(EtdvSim, AWriteOverTheMiddleThatFailsTearsNothing) {
  Format();
  int32_t handle = Open();
  Record(handle, {1000, 1000, 0});
  etdv_Close(handle);
  const std::string bytes = ReadText(file_);
  const int fd = memfd_create("tape", MFD_ALLOW_SEALING);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK), 0);
  const std::string tape = "sim:/proc/self/fd/" + std::to_string(fd);
  handle = etdv_Open(tape.c_str(), ETDV_ACCESS_READ_WRITE);
  ASSERT_GT(handle, 0);
  const std::string record(100, 'x');
  EXPECT_LT(etdv_Write(handle, record.data(), 100), 0); // over the first record: the rest cannot go
  etdv_Close(handle);
  handle = etdv_Open(tape.c_str(), ETDV_ACCESS_READ);
  ASSERT_GT(handle, 0) << "the tape no longer opens: errno " << errno;
  EXPECT_EQ(ReadNext(handle, 4), (std::vector<int32_t>{1000, 1000, 0, -ETDV_ERROR_NO_DATA_DETECTED}));
  etdv_Close(handle);
  close(fd);
}

// A formatted tape stays when the system stops right after the format: its folder is synced once
// the new file is in place.
TEST_F(EtdvSim, TheFormatIsOnTheDiskWhenItReturns) {
  const std::string tape = dir_ / "new.sim";
  taviron::testing::FolderSyncs syncs(tape);
  const Etdv_SimSettings settings = Settings();
  ASSERT_EQ(etdv_SimFormat(tape.c_str(), &settings), 0);
  EXPECT_EQ(syncs.Folders(), std::vector<std::string>{taviron::testing::RealPath(dir_.str())});
}

// The format writes a new file of its own beside the tape and renames it into place: a name this
// process might take for it that stands already (a pipe, a link to another file) is neither waited
// on nor written through, and the folder holds nothing else of the format afterwards. Each format
// runs in a child (whose process id the names hold) that an alarm ends should it wait.
TEST_F(EtdvSim, TheFormatLeavesWhatStandsBesideTheTapeAlone) {
  const std::string other = dir_ / "other.txt";
  WriteText(other, "not a tape\n");
  for (const std::string kind : {"pipe", "link"}) {
    SCOPED_TRACE(kind);
    const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
      alarm(30);
      const std::string planted = file_ + ".tmp" + std::to_string(getpid());
      if (kind == "pipe" ? mkfifo(planted.c_str(), 0600) != 0 : symlink(other.c_str(), planted.c_str()) != 0)
        return 1;
      const Etdv_SimSettings settings = Settings();
      if (etdv_SimFormat(file_.c_str(), &settings) != 0) return 2;
      struct stat status {};
      if (lstat(file_.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != 48) return 3;
      if (lstat(planted.c_str(), &status) != 0 || (kind == "pipe" ? !S_ISFIFO(status.st_mode) : !S_ISLNK(status.st_mode)))
        return 4;
      return unlink(planted.c_str()) == 0 ? 0 : 5;
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadText(other), "not a tape\n");
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"other.txt", "tape.sim"}));
  }
}

// One handle writes a tape at a time: a second opening for writing is refused (EBUSY) while the
// first is open, so that it never writes over what the first recorded; readers may look on.
TEST_F(EtdvSim, OneWriterAtATime) {
  Format();
  const int32_t first = Open();
  ASSERT_GT(first, 0);
  const int32_t second = Open();
  const int code = errno;
  Record(first, {100});
  if (second > 0) { // it saw the tape blank: its record would land over the first one's
    const std::string bytes(50, 'b');
    etdv_Write(second, bytes.data(), 50);
    etdv_Close(second);
  }
  EXPECT_EQ(second, -1);
  EXPECT_EQ(code, EBUSY);
  const int32_t reader = Open(ETDV_ACCESS_READ);
  ASSERT_GT(reader, 0);
  EXPECT_EQ(ReadNext(reader, 2), (std::vector<int32_t>{100, -ETDV_ERROR_NO_DATA_DETECTED}));
  etdv_Close(reader);
  EXPECT_EQ(etdv_Close(first), 0);
  // Closed, the tape takes a writer again, which goes on from what is there.
  const int32_t next = Open();
  ASSERT_GT(next, 0);
  EXPECT_EQ(ReadNext(next, 2), (std::vector<int32_t>{100, -ETDV_ERROR_NO_DATA_DETECTED}));
  Record(next, {50});
  EXPECT_EQ(etdv_SetPosition(next, ETDV_REWIND, 0), 0);
  EXPECT_EQ(ReadNext(next, 3), (std::vector<int32_t>{100, 50, -ETDV_ERROR_NO_DATA_DETECTED}));
  etdv_Close(next);
}

// A reader looking on while the writer works reads the tape as it now stands, at the place where
// it stood: never the bytes of other records read under the lengths it had listed, nor file marks
// that are no longer there.
TEST_F(EtdvSim, AReaderFollowsWhatTheWriterDoes) {
  Format();
  const int32_t writer = Open();
  Record(writer, {100, 200});
  const int32_t reader = Open(ETDV_ACCESS_READ);
  ASSERT_GT(reader, 0);
  std::vector<char> buffer(4096);
  ASSERT_EQ(etdv_Read(reader, buffer.data(), 4096), 100);

  const struct {
    const char *name;
    std::vector<int32_t> rewind, append; // what the writer records from the start, then at its place
    std::vector<int32_t> next;           // what the reader reads next
  } steps[] = {
      {"rewritten with other lengths", {300, 50}, {}, {50, -ETDV_ERROR_NO_DATA_DETECTED}},
      {"recorded further", {}, {70, 0}, {70, 0, -ETDV_ERROR_NO_DATA_DETECTED}},
      {"cut before the reader's place", {0}, {}, {-ETDV_ERROR_NO_DATA_DETECTED}},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.name);
    if (!step.rewind.empty()) {
      ASSERT_EQ(etdv_SetPosition(writer, ETDV_REWIND, 0), 0);
    }
    Record(writer, step.rewind);
    Record(writer, step.append);
    for (const int32_t expected : step.next) {
      const int32_t got = etdv_Read(reader, buffer.data(), 4096);
      EXPECT_EQ(got, expected);
      if (got > 0) { // the record's own bytes (Record fills one with the letter of its size)
        EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(got)),
                  std::string(static_cast<std::size_t>(got), static_cast<char>('a' + got % 26)));
      }
    }
  }
  // Standing at the end of the cut tape, the reader spaces back over the one mark left.
  EXPECT_EQ(etdv_SetPosition(reader, ETDV_SPACE_RELATIVE_BLOCKS, -1), ETDV_ERROR_FILEMARK_DETECTED);
  EXPECT_EQ(etdv_SetPosition(reader, ETDV_SPACE_RELATIVE_BLOCKS, -1), ETDV_ERROR_BEGINNING_OF_MEDIA);
  EXPECT_EQ(etdv_Close(reader), 0);
  EXPECT_EQ(etdv_Close(writer), 0);
}

TEST_F(EtdvSim, AReaderFollowsARewriteOfTheSameSize) {
  // The writer records the tape anew, of the same size, right after the reader looked (within
  // the tick of the file's times): the reader reads the new records, never the old ones' places
  // over the new bytes. Several tapes, so that some rewrite falls within one tick.
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    Format();
    const int32_t writer = Open();
    Record(writer, {100, 200});
    const int32_t reader = Open(ETDV_ACCESS_READ);
    ASSERT_GT(reader, 0);
    EXPECT_EQ(ReadNext(reader, 1), (std::vector<int32_t>{100}));
    ASSERT_EQ(etdv_SetPosition(writer, ETDV_REWIND, 0), 0);
    Record(writer, {150, 150});
    std::vector<char> buffer(4096);
    const int32_t got = etdv_Read(reader, buffer.data(), 4096);
    EXPECT_EQ(got, 150);
    if (got > 0) {
      EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(got)),
                std::string(static_cast<std::size_t>(got), static_cast<char>('a' + 150 % 26)));
    }
    EXPECT_EQ(ReadNext(reader, 1), (std::vector<int32_t>{-ETDV_ERROR_NO_DATA_DETECTED}));
    EXPECT_EQ(etdv_Close(reader), 0);
    EXPECT_EQ(etdv_Close(writer), 0);
  }
}

TEST_F(EtdvSim, ReadOnlyTapeAsOrdinaryUser) {
  Format();
  const std::string file = file_;
  const int result = taviron::testing::RunAsOrdinaryUser(
      [&] {
        if (chmod(file.c_str(), 0444) != 0) return 1;
        const std::string path = "sim:" + file;
        if (etdv_Open(path.c_str(), ETDV_ACCESS_READ_WRITE) != -1 || errno != EACCES) return 2;
        const int32_t handle = etdv_Open(path.c_str(), ETDV_ACCESS_READ);
        if (handle <= 0) return 3;
        Etdv_MediaParameters media{};
        if (etdv_GetMediaParameters(handle, &media) != 0 || media.writeProtected != 1) return 4;
        if (etdv_WriteFileMark(handle) != EROFS) return 5;
        return etdv_Close(handle) == 0 ? 0 : 6;
      },
      std::chrono::seconds(20), {dir_.str(), file_});
  if (result == taviron::testing::kCannotDrop || result == taviron::testing::kUnreachable) GTEST_SKIP();
  EXPECT_EQ(result, 0);
}

} // namespace
