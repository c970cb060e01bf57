#include "efmp.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "taviron_testing.h"

namespace {

using taviron::testing::OpenDescriptors;
using taviron::testing::TempDir;

// The prefix is part of a file name inside the folder: one that would put the file in another
// folder (a parent, a subfolder or an absolute path) is refused, and nothing is made anywhere.
TEST(TemporaryFiles, PrefixNeverLeavesTheFolder) {
  TempDir dir("efmp_test");
  const std::string folder = dir / "store/";
  ASSERT_NE(efmp_CreateDirectory(folder.c_str()), 0);
  ASSERT_NE(efmp_CreateDirectory((folder + "sub").c_str()), 0);
  const std::string outside = dir.str() + "/escape";

  struct Case {
    const char *prefix;
    bool made;
  } cases[] = {{"pvf", true},        {"", true},       {nullptr, true}, {"..", true},
               {"../escape", false}, {"sub/x", false}, {"/", false},    {outside.c_str(), false},
               {"x/../y", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.prefix ? c.prefix : "(null)");
    char name[512] = "unchanged";
    const Efmp_Handle file = efmp_CreateTemporaryFile(folder.c_str(), c.prefix, name, sizeof name);
    EXPECT_EQ(file != 0, c.made);
    if (file) {
      const std::string made = name;
      EXPECT_EQ(made.rfind(folder + (c.prefix ? c.prefix : ""), 0), 0u) << made;
      EXPECT_EQ(made.find('/', folder.size()), std::string::npos) << made;
      EXPECT_NE(efmp_CloseHandle(file), 0);
    } else {
      EXPECT_STREQ(name, "unchanged");
    }
    // The file is removed from its folder at once, and nothing ever appears outside it.
    EXPECT_EQ(taviron::testing::FolderEntries(folder), std::vector<std::string>{"sub"});
    EXPECT_TRUE(taviron::testing::FolderEntries(folder + "sub").empty());
    EXPECT_EQ(taviron::testing::FolderEntries(dir.str()), std::vector<std::string>{"store"});
  }
}

// A handle is a descriptor only while these calls hold it open: a number they never made, or one
// closed already (which the system may since have given to another file of the process), is
// refused by every call and the descriptor under it is left alone.
TEST(TemporaryFiles, ClosedAndForeignHandlesAreRefused) {
  TempDir dir("efmp_test");
  const std::string folder = dir / "store/";
  ASSERT_NE(efmp_CreateDirectory(folder.c_str()), 0);
  const uint64_t granularity = efmp_GetAllocationGranularity();

  const Efmp_Handle file = efmp_CreateTemporaryFile(folder.c_str(), "t", nullptr, 0);
  ASSERT_NE(file, 0);
  const Efmp_Handle mapping = efmp_CreateFileMapping(file, 2 * granularity);
  ASSERT_NE(mapping, 0);
  auto *view = static_cast<char *>(efmp_MapViewOfFile(mapping, granularity, granularity));
  ASSERT_NE(view, nullptr);

  // Views: only an address of an open mapping at a multiple of the granularity, within it.
  char outside = 0;
  const struct {
    void *view;
    size_t bytes;
    int32_t result;
  } views[] = {{view, granularity, 1},      {view - granularity, 2 * granularity, 1},
               {view + 1, 1, 0},            {view, granularity + 1, 0},
               {&outside, 1, 0},            {nullptr, 1, 0},
               {view, 0, 0}};
  for (const auto &v : views) EXPECT_EQ(efmp_UnmapViewOfFile(v.view, v.bytes), v.result);

  EXPECT_NE(efmp_CloseHandle(mapping), 0);
  EXPECT_NE(efmp_CloseHandle(file), 0);
  EXPECT_EQ(efmp_UnmapViewOfFile(view, granularity), 0); // its mapping is gone

  // The numbers come round again for a file the process opens by other means: closing, mapping or
  // viewing through the stale handles leaves that file as it is.
  const std::string other = dir / "other";
  const int first = open(other.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(first, 0);
  std::vector<int> opened{first};
  for (const Efmp_Handle stale : {file, mapping}) {
    const int number = static_cast<int>(stale);
    if (number != first) opened.push_back(dup3(first, number, O_CLOEXEC));
  }
  for (const Efmp_Handle stale : {file, mapping}) {
    SCOPED_TRACE(stale);
    EXPECT_EQ(efmp_CreateFileMapping(stale, granularity), 0);
    EXPECT_EQ(efmp_MapViewOfFile(stale, 0, granularity), nullptr);
    EXPECT_EQ(efmp_CloseHandle(stale), 0);
  }
  struct stat info;
  ASSERT_EQ(stat(other.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0); // not grown by a mapping
  for (const int fd : opened) {
    EXPECT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC) << fd << " was closed under its owner";
    close(fd);
  }

  // Standard descriptors and numbers never handed out are no handles either.
  for (const Efmp_Handle foreign : {Efmp_Handle{1}, Efmp_Handle{2}, Efmp_Handle{-1}, Efmp_Handle{1} << 40}) {
    SCOPED_TRACE(foreign);
    EXPECT_EQ(efmp_CreateFileMapping(foreign, granularity), 0);
    EXPECT_EQ(efmp_CloseHandle(foreign), 0);
  }
  EXPECT_NE(fcntl(2, F_GETFD), -1);
}

// A handle whose bookkeeping cannot be made is closed again: a file or mapping that could not be
// handed out leaves no descriptor (nor mapped range, nor a grown file) behind.
TEST(TemporaryFiles, AFailedCreationLeavesNoDescriptor) {
  TempDir dir("efmp_test");
  const std::string folder = dir / "store/";
  ASSERT_NE(efmp_CreateDirectory(folder.c_str()), 0);
  const uint64_t granularity = efmp_GetAllocationGranularity();
  Efmp_Handle file = 0, mapping = 0;
  const auto close = [&] {
    if (mapping) efmp_CloseHandle(mapping);
    if (file) efmp_CloseHandle(file);
    mapping = file = 0;
  };
  // The bookkeeping the calls keep for the process is made first.
  file = efmp_CreateTemporaryFile(folder.c_str(), "t", nullptr, 0);
  mapping = efmp_CreateFileMapping(file, granularity);
  ASSERT_NE(mapping, 0);
  close();
  taviron::testing::SweepOptions options;
  options.reports = false;
  options.heap = false;
  int64_t failed = 0;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **, taviron::testing::Failing) {
        const int before = OpenDescriptors();
        file = efmp_CreateTemporaryFile(folder.c_str(), "t", nullptr, 0);
        if (!file) {
          EXPECT_EQ(OpenDescriptors(), before) << "a file";
          return false;
        }
        mapping = efmp_CreateFileMapping(file, granularity);
        if (!mapping) {
          ++failed;
          EXPECT_EQ(OpenDescriptors(), before + 1) << "a mapping";
          // Nor is the file left at the size of the mapping it did not get.
          struct stat status {};
          EXPECT_EQ(fstat(static_cast<int>(file), &status), 0);
          EXPECT_EQ(status.st_size, 0) << "a mapping";
          efmp_CloseHandle(file);
          file = 0;
          return false;
        }
        return true;
      },
      close, options);
  EXPECT_GT(failed, 0) << "no failure reached the mapping's bookkeeping";
  EXPECT_TRUE(taviron::testing::FolderEntries(folder).empty());
}

} // namespace
