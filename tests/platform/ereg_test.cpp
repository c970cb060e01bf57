#include "ereg.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "crash_testing.h"
#include "ordinary_user.h"
#include "taviron_testing.h"

namespace {

class EregStore : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = dir_ + "/a/registry";
    setenv("TAVIRON_REGISTRY_ROOT", root_.c_str(), 1);
  }

  static std::string Read(Ereg_Key *key, const char *name, int32_t *type = nullptr) {
    uint32_t size = 0;
    if (ereg_QueryValue(key, name, nullptr, nullptr, &size) != EREG_OK) return "<none>";
    std::string bytes(size, '\0');
    EXPECT_EQ(ereg_QueryValue(key, name, type, bytes.data(), &size), EREG_OK);
    return bytes;
  }

  const taviron::testing::TempDir folder_{"ereg_test"}; // removed with what the test left, read-only folders too
  std::string dir_ = folder_.str(), root_;
};

TEST_F(EregStore, KeysAndValuesKeepTheirTypeAndBytes) {
  Ereg_Key *key = nullptr;
  EXPECT_EQ(ereg_OpenKey("SOFTWARE\\NORIX\\TAVIRON\\10", 0, &key), EREG_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  ASSERT_EQ(ereg_CreateKey("SOFTWARE\\NORIX\\TAVIRON\\10", &key), EREG_OK);

  const std::string multi("A=1\0B=2\0\0", 9);
  const uint32_t word = 0x01020304;
  struct Case {
    const char *name;
    int32_t type;
    std::string bytes;
  };
  const Case cases[] = {{"Environment", EREG_MULTI_SZ, multi},
                        {"ToolkitHome", EREG_SZ, std::string("/opt/kit\0", 9)},
                        {"Count", EREG_DWORD, std::string(reinterpret_cast<const char *>(&word), 4)},
                        {"", EREG_BINARY, std::string("\0\xff", 2)},
                        {"odd name/..\\x", EREG_NONE, ""}};
  for (const Case &c : cases)
    ASSERT_EQ(ereg_SetValue(key, c.name, c.type, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), EREG_OK) << c.name;
  ereg_CloseKey(key);

  // Another opening, names in any case; the key path's case does not matter either.
  ASSERT_EQ(ereg_OpenKey("software\\Norix\\\\taviron\\10\\", 0, &key), EREG_OK);
  for (const Case &c : cases) {
    int32_t type = -1;
    EXPECT_EQ(Read(key, c.name, &type), c.bytes) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  EXPECT_EQ(Read(key, "ENVIRONMENT"), multi);
  EXPECT_EQ(Read(key, nullptr), std::string("\0\xff", 2)); // the default value

  // Too small a buffer: the size needed, the buffer untouched.
  char small[4] = {'x', 'x', 'x', 'x'};
  uint32_t size = sizeof small;
  EXPECT_EQ(ereg_QueryValue(key, "Environment", nullptr, small, &size), EREG_MORE_DATA);
  EXPECT_EQ(size, multi.size());
  EXPECT_EQ(std::string(small, 4), "xxxx");
  EXPECT_EQ(ereg_QueryValue(key, "Missing", nullptr, nullptr, &size), EREG_NOT_FOUND);

  // A key opened for reading writes nothing.
  EXPECT_EQ(ereg_SetValue(key, "Count", EREG_DWORD, "\0\0\0\0", 4), EREG_ACCESS);
  EXPECT_EQ(ereg_DeleteValue(key, "Count"), EREG_ACCESS);
  ereg_CloseKey(key);

  ASSERT_EQ(ereg_OpenKey("SOFTWARE\\NORIX\\TAVIRON\\10", 1, &key), EREG_OK);
  EXPECT_EQ(ereg_DeleteValue(key, "count"), EREG_OK);
  EXPECT_EQ(ereg_DeleteValue(key, "count"), EREG_NOT_FOUND);
  EXPECT_EQ(ereg_SetValue(key, "Big", EREG_BINARY, nullptr, EREG_MAX_VALUE_SIZE + 1u), EREG_BAD_VALUE);
  ereg_CloseKey(key);
  // Values are replaced whole: nothing is left beside them.
  for (const std::string &name : taviron::testing::FolderEntries(root_ + "/software/norix/taviron/10"))
    EXPECT_EQ(name.substr(name.size() - 2), ".v") << name;
}

TEST_F(EregStore, StoredValuesThatAreNotOneAreRefused) {
  Ereg_Key *key = nullptr;
  ASSERT_EQ(ereg_CreateKey("K", &key), EREG_OK);
  ASSERT_EQ(ereg_SetValue(key, "v", EREG_SZ, "ab", 3), EREG_OK);
  const std::string file = root_ + "/k/v.v";
  ASSERT_EQ(taviron::testing::ReadText(file), std::string("TRG1\x01\0\0\0ab\0", 11));
  for (const std::string &bytes : {std::string("TRG1\x01\0", 6), std::string("XXXX\x01\0\0\0ab", 10), std::string()}) {
    taviron::testing::WriteText(file, bytes);
    uint32_t size = 0;
    EXPECT_EQ(ereg_QueryValue(key, "v", nullptr, nullptr, &size), EREG_CORRUPT);
  }
  // A folder where a value should be is not a value either.
  ASSERT_EQ(unlink(file.c_str()), 0);
  ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
  uint32_t size = 0;
  EXPECT_EQ(ereg_QueryValue(key, "v", nullptr, nullptr, &size), EREG_CORRUPT);
  // Nor is a pipe that nobody writes: it is refused at once, never waited on (the read runs in a
  // child that an alarm ends should it wait).
  ASSERT_EQ(rmdir(file.c_str()), 0);
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
    alarm(30);
    uint32_t childSize = 0;
    return ereg_QueryValue(key, "v", nullptr, nullptr, &childSize) == EREG_CORRUPT ? 0 : 1;
  });
  EXPECT_EQ(run.status, 0);
  ereg_CloseKey(key);
}

TEST_F(EregStore, RootComesFromTheEnvironment) {
  EXPECT_STREQ(ereg_Root(), root_.c_str());
  unsetenv("TAVIRON_REGISTRY_ROOT");
  setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
  EXPECT_EQ(std::string(ereg_Root()), dir_ + "/config/taviron/registry");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", (dir_ + "/home").c_str(), 1);
  EXPECT_EQ(std::string(ereg_Root()), dir_ + "/home/.config/taviron/registry");
  Ereg_Key *key = nullptr;
  ASSERT_EQ(ereg_CreateKey("SOFTWARE", &key), EREG_OK);
  ereg_CloseKey(key);
  EXPECT_EQ(access((dir_ + "/home/.config/taviron/registry/software").c_str(), F_OK), 0);
  unsetenv("HOME");
  EXPECT_EQ(ereg_Root(), nullptr);
  EXPECT_EQ(ereg_OpenKey("SOFTWARE", 0, &key), EREG_NOT_FOUND);
}

// A value name too long for a file name of the store can hold no value: it is not found (as
// opposed to a stored value that is damaged), and writing it fails without leaving anything.
TEST_F(EregStore, ValueNamesTooLongToStoreAreNotFound) {
  Ereg_Key *key = nullptr;
  ASSERT_EQ(ereg_CreateKey("K", &key), EREG_OK);
  const std::string longest(253, 'n'); // "<name>.v" just fits
  const std::string tooLong(254, 'n');
  const std::string encoded(100, '.'); // each "." is written as three bytes
  EXPECT_EQ(ereg_SetValue(key, longest.c_str(), EREG_SZ, "a", 2), EREG_OK);
  EXPECT_EQ(Read(key, longest.c_str()), std::string("a", 2));
  for (const std::string &name : {tooLong, encoded}) {
    SCOPED_TRACE(name.substr(0, 1) + std::to_string(name.size()));
    uint32_t size = 0;
    EXPECT_EQ(ereg_QueryValue(key, name.c_str(), nullptr, nullptr, &size), EREG_NOT_FOUND);
    EXPECT_EQ(ereg_SetValue(key, name.c_str(), EREG_SZ, "a", 2), EREG_ACCESS);
    EXPECT_EQ(ereg_DeleteValue(key, name.c_str()), EREG_NOT_FOUND);
  }
  EXPECT_EQ(taviron::testing::FolderEntries(root_ + "/k"), std::vector<std::string>{longest + ".v"});
  ereg_CloseKey(key);
}

// A writer killed part way leaves its temporary file beside the values, named with its process
// id and its count of writes. A later process that has the same id writes its values all the
// same, and they read back.
TEST_F(EregStore, TemporaryFilesLeftByAKilledWriterDoNotStopWrites) {
  Ereg_Key *key = nullptr;
  ASSERT_EQ(ereg_CreateKey("K", &key), EREG_OK);
  const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
    const std::string pid = std::to_string(getpid());
    for (int n = 0; n < 4096; ++n)
      if (!std::ofstream(root_ + "/k/.tmp" + pid + "-" + std::to_string(n))) return 1;
    if (ereg_SetValue(key, "v", EREG_SZ, "new", 4) != EREG_OK) return 2;
    return Read(key, "v") == std::string("new", 4) ? 0 : 3;
  });
  EXPECT_EQ(run.status, 0);
  ereg_CloseKey(key);
}

TEST_F(EregStore, AKeyThatMayNotBeWrittenOpensForReadingOnly) {
  Ereg_Key *key = nullptr;
  ASSERT_EQ(ereg_CreateKey("Locked", &key), EREG_OK);
  ereg_CloseKey(key);
  const std::string locked = root_ + "/locked";
  // Permission bits bind only an ordinary user.
  const int result = taviron::testing::RunAsOrdinaryUser(
      [&] {
        if (chmod(locked.c_str(), 0500) != 0) return 1;
        Ereg_Key *opened = nullptr;
        if (ereg_OpenKey("Locked", 1, &opened) != EREG_ACCESS) return 2;
        if (ereg_OpenKey("Locked", 0, &opened) != EREG_OK) return 3;
        ereg_CloseKey(opened);
        return 0;
      },
      std::chrono::seconds(10), {dir_, dir_ + "/a", root_, locked});
  EXPECT_EQ(result, 0);
}

// A value that this user may not read is refused as such, not as a stored value that is not
// one: the value is intact, and a caller that takes a corrupt value for lost would write over it.
TEST_F(EregStore, AValueThatMayNotBeReadIsNotCorrupt) {
  Ereg_Key *key = nullptr;
  ASSERT_EQ(ereg_CreateKey("Closed", &key), EREG_OK);
  ASSERT_EQ(ereg_SetValue(key, "v", EREG_SZ, "ab", 3), EREG_OK);
  ereg_CloseKey(key);
  const std::string folder = root_ + "/closed", file = folder + "/v.v";
  // Permission bits bind only an ordinary user.
  const int result = taviron::testing::RunAsOrdinaryUser(
      [&] {
        if (chmod(file.c_str(), 0) != 0) return 1;
        Ereg_Key *opened = nullptr;
        if (ereg_OpenKey("Closed", 0, &opened) != EREG_OK) return 2;
        uint32_t size = 0;
        const int32_t read = ereg_QueryValue(opened, "v", nullptr, nullptr, &size);
        ereg_CloseKey(opened);
        return read == EREG_ACCESS ? 0 : 10 + read % 100;
      },
      std::chrono::seconds(10), {dir_, dir_ + "/a", root_, folder, file});
  if (result == taviron::testing::kCannotDrop || result == taviron::testing::kUnreachable) GTEST_SKIP();
  EXPECT_EQ(result, 0);
}

// A value that cannot be read for want of memory is intact: it is refused as one that cannot be
// read now, never as a stored value that is not one (which a caller would take for lost and write
// over). The value file is closed again however the read ends.
TEST_F(EregStore, AValueReadWithoutMemoryIsNotCorrupt) {
  Ereg_Key *key = nullptr;
  ASSERT_EQ(ereg_CreateKey("Kept", &key), EREG_OK);
  for (const std::string &value : {std::string("ab", 3), std::string(5000, 'x')}) {
    SCOPED_TRACE(value.size());
    ASSERT_EQ(ereg_SetValue(key, "v", EREG_BINARY, value.data(), static_cast<uint32_t>(value.size())),
              EREG_OK);
    taviron::testing::SweepOptions options;
    options.reports = false;
    options.heap = false;
    taviron::testing::SweepAllocationFailures(
        [&](Eerr_ErrorReport **) {
          std::string data(value.size(), '\0');
          uint32_t size = static_cast<uint32_t>(data.size());
          const int before = taviron::testing::OpenDescriptors();
          const int32_t read = ereg_QueryValue(key, "v", nullptr, data.data(), &size);
          EXPECT_EQ(taviron::testing::OpenDescriptors(), before);
          if (read == EREG_OK) return true;
          EXPECT_EQ(read, EREG_ACCESS);
          return false;
        },
        options);
    EXPECT_EQ(Read(key, "v"), value);
  }
  ereg_CloseKey(key);
}

// A value that cannot be opened now, the process having no descriptor left, is intact too: it is
// refused as one that cannot be read now, never as a stored value that is not one.
TEST_F(EregStore, AValueReadWithoutADescriptorIsNotCorrupt) {
  Ereg_Key *key = nullptr;
  ASSERT_EQ(ereg_CreateKey("Busy", &key), EREG_OK);
  ASSERT_EQ(ereg_SetValue(key, "v", EREG_SZ, "ab", 3), EREG_OK);
  // The descriptors are used up in a child, which the test's own leave alone.
  const int status = taviron::testing::RunInChild([&] {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
    while (dup(0) >= 0) {
    }
    if (errno != EMFILE) return 3;
    uint32_t size = 0;
    const int32_t read = ereg_QueryValue(key, "v", nullptr, nullptr, &size);
    return read == EREG_ACCESS ? 0 : 10 + read % 100;
  }).status;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Read(key, "v"), std::string("ab", 3));
  ereg_CloseKey(key);
}

// A plain file where a key's folder should stand (the key itself or one above it) is no key: the
// key cannot be made there, and the file is left as it was.
TEST_F(EregStore, AFileInAKeysPlaceRefusesTheKey) {
  Ereg_Key *key = nullptr;
  ASSERT_EQ(ereg_CreateKey("Soft", &key), EREG_OK);
  ereg_CloseKey(key);
  taviron::testing::WriteText(root_ + "/soft/kit", "not a key");
  const char *paths[] = {"Soft\\Kit", "Soft\\Kit\\Fonts"};
  for (const char *path : paths) {
    key = nullptr;
    EXPECT_EQ(ereg_CreateKey(path, &key), EREG_ACCESS) << path;
    EXPECT_EQ(key, nullptr) << path;
    EXPECT_EQ(ereg_OpenKey(path, 0, &key), EREG_NOT_FOUND) << path;
  }
  EXPECT_EQ(taviron::testing::ReadText(root_ + "/soft/kit"), "not a key");
}

// A key that cannot be made leaves no key behind: the keys above it that the call made for it
// (the root and the folders above it included) are taken away again, and keys that stood before
// stay.
TEST_F(EregStore, ARefusedKeyLeavesNoKeysAboveIt) {
  const std::string tooLong(300, 'k'); // a folder name the system refuses
  struct Case {
    const char *before; // a key made first (null: none, the root not there yet)
    std::string path;
    std::vector<std::string> gone, stay; // below the test's folder
  };
  const Case cases[] = {
      {nullptr, "Soft\\Kit\\" + tooLong, {"/a", "/a/registry/soft"}, {}},
      {"Soft", "Soft\\Kit\\10\\" + tooLong, {"/a/registry/soft/kit"}, {"/a/registry/soft"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    Ereg_Key *key = nullptr;
    if (c.before) {
      ASSERT_EQ(ereg_CreateKey(c.before, &key), EREG_OK);
      ereg_CloseKey(key);
    }
    key = nullptr;
    EXPECT_EQ(ereg_CreateKey(c.path.c_str(), &key), EREG_ACCESS);
    EXPECT_EQ(key, nullptr);
    for (const std::string &folder : c.gone) EXPECT_NE(access((dir_ + folder).c_str(), F_OK), 0) << folder;
    for (const std::string &kept : c.stay) EXPECT_EQ(access((dir_ + kept).c_str(), F_OK), 0) << kept;
  }
}

// A key that cannot be made for want of memory leaves no key behind either, whenever the memory
// runs out.
TEST_F(EregStore, AKeyMadeWithoutMemoryLeavesNoKeys) {
  taviron::testing::SweepOptions options;
  options.reports = false;
  options.heap = false;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **) {
        Ereg_Key *key = nullptr;
        if (ereg_CreateKey("Soft\\Kit", &key) == EREG_OK) {
          ereg_CloseKey(key);
          return true;
        }
        EXPECT_EQ(key, nullptr);
        EXPECT_NE(access((dir_ + "/a").c_str(), F_OK), 0);
        return false;
      },
      options);
  EXPECT_EQ(access((root_ + "/soft/kit").c_str(), F_OK), 0);
}

// A value written stays when the system stops right after the call: the key's folder is synced
// once the new value file is in place, for a new value and for one replaced.
TEST_F(EregStore, AValueIsOnTheDiskWhenItReturns) {
  Ereg_Key *key = nullptr;
  ASSERT_EQ(ereg_CreateKey("Prefs", &key), EREG_OK);
  const std::string folder = taviron::testing::RealPath(root_ + "/prefs");
  for (const char *bytes : {"first", "second"}) {
    taviron::testing::FolderSyncs syncs(root_ + "/prefs/width.v");
    ASSERT_EQ(ereg_SetValue(key, "Width", EREG_SZ, bytes, 6), EREG_OK);
    EXPECT_EQ(syncs.Folders(), std::vector<std::string>{folder}) << bytes;
  }
  EXPECT_EQ(Read(key, "Width"), std::string("second", 6));
  ereg_CloseKey(key);
}

// A key made stays when the system stops right after the call: the folder holding each folder the
// call made (the root and those above it included) is synced, and no other.
TEST_F(EregStore, AKeyIsOnTheDiskWhenItReturns) {
  struct Case {
    const char *path, *deepest;
    std::vector<std::string> synced; // below the test's folder
  };
  const Case cases[] = {{"Soft\\Kit", "/a/registry/soft/kit", {"", "/a", "/a/registry", "/a/registry/soft"}},
                        {"Soft\\Kit\\10\\Fonts", "/a/registry/soft/kit/10/fonts", {"/a/registry/soft/kit", "/a/registry/soft/kit/10"}},
                        {"SOFT\\KIT", "/a/registry/soft/kit", {}}};
  const std::string top = taviron::testing::RealPath(dir_);
  for (const Case &c : cases) {
    std::vector<std::string> synced;
    {
      taviron::testing::FolderSyncs syncs(dir_ + c.deepest);
      Ereg_Key *key = nullptr;
      ASSERT_EQ(ereg_CreateKey(c.path, &key), EREG_OK) << c.path;
      ereg_CloseKey(key);
      synced = syncs.Folders();
    }
    std::vector<std::string> expected;
    for (const std::string &folder : c.synced) expected.push_back(top + folder);
    std::sort(synced.begin(), synced.end());
    EXPECT_EQ(synced, expected) << c.path;
  }
}

} // namespace
