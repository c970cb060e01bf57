#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "empu.h"
#include "taviron_testing.h"

using namespace taviron::testing;

namespace {

// The newest report is reporter's error of that code, its message beginning with start.
::testing::AssertionResult ReportedStarting(const ErrorSlot &err, const char *reporter, int32_t code,
                                            const std::string &start) {
  if (auto result = Reported(err, reporter, code); !result) return result;
  if (std::string(err->message).rfind(start, 0) != 0) return ::testing::AssertionFailure() << "got ";
  return ::testing::AssertionSuccess();
}

// HOME is the test's folder.
class SharedMemoryTest : public FolderTest {
protected:
  std::string Home(const std::string &name) const { return Path(name); }
  ScopedEnv home_{"HOME", dir_.str().c_str()};
};

TEST_F(SharedMemoryTest, CreatedOpenedAndClosedIsOneBlockAndTheFileGoes) {
  ErrorSlot err;
  Empu_SharedMemory *made = empu_SharedMemoryCreate("blk", 1024, &err);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->owner, 1);
  EXPECT_STREQ(made->path, "$HOME/blk");
  EXPECT_EQ(made->address, made->block);
  // The whole 64-bit address in decimal and a line feed, readable by the user alone.
  EXPECT_EQ(ReadText(Home("blk")),
            std::to_string(reinterpret_cast<intptr_t>(made->address)) + "\n");
  struct stat info {};
  ASSERT_EQ(::stat(Home("blk").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);

  Empu_SharedMemory *opened = empu_SharedMemoryOpen("blk", &err);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->owner, 0);
  EXPECT_EQ(opened->address, made->address);
  std::memset(made->address, 0x5a, 1024);
  EXPECT_EQ(static_cast<unsigned char *>(opened->address)[1023], 0x5a);

  // Closing the opened record keeps the block and the file.
  empu_SharedMemoryClose(opened, &err);
  EXPECT_EQ(err.get(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(Home("blk")));
  EXPECT_EQ(static_cast<unsigned char *>(made->address)[0], 0x5a);
  empu_SharedMemoryClose(made, &err);
  EXPECT_EQ(err.get(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(Home("blk")));
  empu_SharedMemoryClose(nullptr, &err);
  EXPECT_EQ(err.get(), nullptr);
}

// What stands under the name is replaced by a file of the home folder: an old file, or a link,
// whether it leads to a file elsewhere (which stays as it was) or to none (none is made there).
TEST_F(SharedMemoryTest, CreateReplacesWhatStandsUnderTheName) {
  const std::string outside = Path("elsewhere/outside");
  std::filesystem::create_directories(Path("elsewhere"));
  enum class Standing { OldFile, LinkToAFile, LinkToNothing };
  for (const Standing standing : {Standing::OldFile, Standing::LinkToAFile, Standing::LinkToNothing}) {
    SCOPED_TRACE(static_cast<int>(standing));
    std::filesystem::remove(Home("blk"));
    std::filesystem::remove(outside);
    if (standing == Standing::OldFile) {
      WriteText(Home("blk"), "old contents that are longer than any address\n");
    } else {
      if (standing == Standing::LinkToAFile) WriteText(outside, "kept\n");
      std::filesystem::create_symlink(outside, Home("blk"));
    }
    ErrorSlot err;
    Empu_SharedMemory *made = empu_SharedMemoryCreate("blk", 0, &err);
    ASSERT_NE(made, nullptr) << Chain(err);
    EXPECT_FALSE(std::filesystem::is_symlink(Home("blk")));
    EXPECT_EQ(ReadText(Home("blk")), std::to_string(reinterpret_cast<intptr_t>(made->address)) + "\n");
    if (standing == Standing::LinkToAFile)
      EXPECT_EQ(ReadText(outside), "kept\n");
    else
      EXPECT_FALSE(std::filesystem::exists(outside));
    empu_SharedMemoryClose(made, nullptr);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Home("blk"))));
  }
}

// A second Create under a name replaces the file; closing the first block then leaves the file
// to the second, in either order of closing.
TEST_F(SharedMemoryTest, ClosingAReplacedBlockKeepsTheNewerFile) {
  for (const bool olderFirst : {true, false}) {
    SCOPED_TRACE(olderFirst ? "older closed first" : "newer closed first");
    Empu_SharedMemory *older = empu_SharedMemoryCreate("twin", 16, nullptr);
    Empu_SharedMemory *newer = empu_SharedMemoryCreate("twin", 16, nullptr);
    ASSERT_NE(older, nullptr);
    ASSERT_NE(newer, nullptr);
    empu_SharedMemoryClose(olderFirst ? older : newer, nullptr);
    ErrorSlot err;
    Empu_SharedMemory *opened = empu_SharedMemoryOpen("twin", &err);
    if (olderFirst) {
      ASSERT_NE(opened, nullptr) << Chain(err);
      EXPECT_EQ(opened->address, newer->address);
      empu_SharedMemoryClose(opened, nullptr);
    } else {
      EXPECT_EQ(opened, nullptr);
      EXPECT_TRUE(Reported(err, "empu_SharedMemoryOpen", 331));
    }
    empu_SharedMemoryClose(olderFirst ? newer : older, nullptr);
    EXPECT_FALSE(std::filesystem::exists(Home("twin")));
  }
}

// An address file never makes the library use an address it did not hand out itself.
TEST_F(SharedMemoryTest, OpenRejectsWhatIsNotALiveBlock) {
  Empu_SharedMemory *closed = empu_SharedMemoryCreate("gone", 64, nullptr);
  ASSERT_NE(closed, nullptr);
  const std::string stale = ReadText(Home("gone"));
  empu_SharedMemoryClose(closed, nullptr);
  const int local = 0;
  const std::string onStack = std::to_string(reinterpret_cast<intptr_t>(&local)) + "\n";
  struct Case {
    const char *contents;  // null: no file
    int32_t code;
    const char *message;  // its start; for code 342 the number
  } cases[] = {
      {nullptr, 331, "efio_Open fail for "},
      {"", 341, "fscanf fail"},
      {"abc\n", 341, "fscanf fail"},
      {"-\n", 341, "fscanf fail"},
      {"1-2\n", 341, "fscanf fail"},
      {"99999999999999999999\n", 341, "fscanf fail"},
      {"0\n", 342, "0"},
      {" 4096\n", 342, "4096"},
      {stale.c_str(), 342, stale.c_str()},
      {onStack.c_str(), 342, onStack.c_str()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.contents ? c.contents : "(no file)");
    std::filesystem::remove(Home("addr"));
    if (c.contents) WriteText(Home("addr"), c.contents);
    ErrorSlot err;
    EXPECT_EQ(empu_SharedMemoryOpen("addr", &err), nullptr);
    if (c.code == 342)  // the number read, without its line feed
      EXPECT_TRUE(ReportedStarting(err, "empu_SharedMemoryOpen", c.code,
                                   std::string(c.message, std::strcspn(c.message, "\n")) +
                                       " is not a memory block of this process"));
    else
      EXPECT_TRUE(ReportedStarting(err, "empu_SharedMemoryOpen", c.code, c.message));
  }
}

TEST_F(SharedMemoryTest, NamesThatDoNotFitThePathAreRefused) {
  const std::string fits(256 - 7, 'n'), tooLong(256 - 6, 'n');  // "$HOME/" and the terminator
  ErrorSlot err;
  Empu_SharedMemory *made = empu_SharedMemoryCreate(fits.c_str(), 8, &err);
  // The expanded path may be too long for the system; the name itself is accepted.
  if (made) empu_SharedMemoryClose(made, nullptr);
  else EXPECT_TRUE(ReportedStarting(err, "empu_SharedMemoryCreate", 204, "efio_Open fail for"));
  EXPECT_EQ(empu_SharedMemoryCreate(tooLong.c_str(), 8, &err), nullptr);
  EXPECT_TRUE(ReportedStarting(err, "empu_SharedMemoryCreate", 159, "Name too long"));
  EXPECT_EQ(empu_SharedMemoryOpen(tooLong.c_str(), &err), nullptr);
  EXPECT_TRUE(ReportedStarting(err, "empu_SharedMemoryOpen", 319, "Name too long"));
  EXPECT_EQ(empu_SharedMemoryCreate(nullptr, 8, &err), nullptr);
  EXPECT_TRUE(ReportedStarting(err, "empu_SharedMemoryCreate", 158, "Invalid name"));
  EXPECT_EQ(empu_SharedMemoryOpen("", &err), nullptr);
  EXPECT_TRUE(ReportedStarting(err, "empu_SharedMemoryOpen", 318, "Invalid name"));
}

// A name never puts the address file outside the home folder, nor replaces a file there.
TEST_F(SharedMemoryTest, NamesThatLeaveTheHomeFolderAreRefused) {
  const std::string home = Path("home"), outside = Path("outside");
  std::filesystem::create_directories(home + "/sub");
  ScopedEnv inHome("HOME", home.c_str());
  ScopedEnv other("X24_ELSEWHERE", "../outside");
  for (const char *name :
       {"../outside", "sub/../../outside", "..", "../", "$X24_ELSEWHERE", "${X24_ELSEWHERE}"}) {
    SCOPED_TRACE(name);
    WriteText(outside, "kept\n");
    ErrorSlot err;
    EXPECT_EQ(empu_SharedMemoryCreate(name, 8, &err), nullptr);
    EXPECT_TRUE(ReportedStarting(err, "empu_SharedMemoryCreate", 158, "Invalid name"));
    EXPECT_EQ(ReadText(outside), "kept\n");
    EXPECT_EQ(empu_SharedMemoryOpen(name, &err), nullptr);
    EXPECT_TRUE(ReportedStarting(err, "empu_SharedMemoryOpen", 318, "Invalid name"));
  }
  // Names that only look alike stay inside and are accepted.
  for (const char *name : {"..blk", "blk..", "sub/..blk", "a.b"}) {
    SCOPED_TRACE(name);
    ErrorSlot err;
    Empu_SharedMemory *made = empu_SharedMemoryCreate(name, 8, &err);
    ASSERT_NE(made, nullptr) << Chain(err);
    EXPECT_TRUE(std::filesystem::exists(home + "/" + name));
    empu_SharedMemoryClose(made, nullptr);
  }
}

TEST_F(SharedMemoryTest, FailuresLeaveNoBlockAndNoFile) {
  ErrorSlot err;
  // A block that cannot be had is reported, not published as a null address.
  EXPECT_EQ(empu_SharedMemoryCreate("blk", -1, &err), nullptr);
  EXPECT_TRUE(ReportedStarting(err, "empu_SharedMemoryCreate", 165, "No memory"));
  // The file cannot be made in a missing folder.
  EXPECT_EQ(empu_SharedMemoryCreate("missing/blk", 8, &err), nullptr);
  EXPECT_TRUE(ReportedStarting(err, "empu_SharedMemoryCreate", 204, "efio_Open fail for"));
  {
    ScopedEnv noHome("HOME", "");
    EXPECT_EQ(empu_SharedMemoryCreate("blk", 8, &err), nullptr);
    EXPECT_TRUE(ReportedStarting(err, "empu_SharedMemoryCreate", 204, "efio_Open fail for $HOME/blk"));
    EXPECT_EQ(empu_SharedMemoryOpen("blk", &err), nullptr);
    EXPECT_TRUE(ReportedStarting(err, "empu_SharedMemoryOpen", 331, "efio_Open fail for $HOME/blk"));
  }
  EXPECT_FALSE(std::filesystem::exists(Home("blk")));

  Empu_SharedMemory *made = nullptr;
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (made = empu_SharedMemoryCreate("blk", 16, e)); },
                          [&] { empu_SharedMemoryClose(made, nullptr); });
  EXPECT_FALSE(std::filesystem::exists(Home("blk")));
  Empu_SharedMemory *owner = empu_SharedMemoryCreate("blk", 16, nullptr);
  ASSERT_NE(owner, nullptr);
  Empu_SharedMemory *opened = nullptr;
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (opened = empu_SharedMemoryOpen("blk", e)); },
                          [&] { empu_SharedMemoryClose(opened, nullptr); });
  empu_SharedMemoryClose(owner, nullptr);
}

} // namespace
