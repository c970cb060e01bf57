#include "esmg.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crash_testing.h"
#include "emsc.h"
#include "ereg.h"
#include "taviron_testing.h"
#include "esmg_frame_internal.h"
#include "ordinary_user.h"
#include "peer_process.h"

extern char **environ;

namespace {

// Processes of the migration test stop in the mkdir of the watched directory until all of them
// have come there, so that each finds the directory missing and brings the previous files over.
struct MkdirMeeting {
  std::atomic<int32_t> arrived;
  int32_t expected;
  char path[PATH_MAX];
};
MkdirMeeting *meeting = nullptr; // shared by the processes forked after it is set

} // namespace

extern "C" int mkdir(const char *path, mode_t mode) {
  if (meeting && std::strcmp(path, meeting->path) == 0) {
    ++meeting->arrived;
    // At most ten seconds: a process that never comes does not hold the others.
    for (int i = 0; i < 10000 && meeting->arrived.load() < meeting->expected; ++i) usleep(1000);
  }
  return static_cast<int>(syscall(SYS_mkdirat, AT_FDCWD, path, mode));
}

namespace {

using taviron::session::ExpandSearchListText;
using Strings = std::vector<std::string>;

// The variables the basic set-up defines.
constexpr const char *kBasicVariables[] = {"TAVIRON_HOME", "ARCHM", "TAVIRON_TOOLKIT_HOME", "TAVIRON_HOME_PATH",
                                          "ARCHM_PATH", "ARCH", "CPUCOUNT"};

// This test program started again under another argument 0 runs the basic set-up and prints the
// variables (the set-up reads the program's location from the process's own command line).
const bool basicSetUpChild = [] {
  if (!std::getenv("ESMG_ENV_TEST_CHILD")) return false;
  unsetenv("ESMG_ENV_TEST_CHILD");
  estr_SetupBasicEnv();
  for (const char *name : kBasicVariables) {
    const char *value = std::getenv(name);
    std::printf("%s=%s\n", name, value ? value : "<unset>");
  }
  std::fflush(stdout);
  _exit(0);
}();

using taviron::testing::ReadText;

Strings MultiString(const std::string &bytes) {
  return taviron::session::MultiStrings(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

class EsmgEnvironment : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("TAVIRON_REGISTRY_ROOT", (dir_ + "/registry").c_str(), 1);
    setenv("TAVIRON_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    for (const char *name : {"REGISTRY_BASE_PATH_OVERRIDE", "TAVIRON_HOME", "ARCHM", "TAVIRON_TOOLKIT_HOME",
                             "TAVIRON_HOME_PATH", "ARCHM_PATH", "PERSONAL", "VOD_GLOBAL_DATA",
                             "UNATTENDED_NORIX_INSTALLATION", "NORIX_REGISTRY_ENV_BYPASS", "OVERRIDE_PERSONAL",
                             "OVERRIDE_PREVIOUS_PERSONAL", "HOME_NOT_ACCESSIBLE_ALREADY_COMPLAINED",
                             "TAVIRON_BATCH_RUN"})
      unsetenv(name);
  }
  void TearDown() override {
    EXPECT_EQ(chdir("/"), 0);
  }

  void Mkdir(const std::string &path) { std::filesystem::create_directories(path); }
  // The product key's value "Environment" (created with the key when entries are given).
  void SetEnvironmentValue(const Strings &entries) {
    Ereg_Key *key = nullptr;
    ASSERT_EQ(ereg_CreateKey(esmg_RegistryPathGet(), &key), EREG_OK);
    const std::string bytes = taviron::session::MultiStringBytes(entries);
    ASSERT_EQ(ereg_SetValue(key, "Environment", EREG_MULTI_SZ, bytes.data(), static_cast<uint32_t>(bytes.size())), EREG_OK);
    ereg_CloseKey(key);
  }
  std::string EnvironmentValueFile() const { return dir_ + "/registry/software/norix/taviron/10/environment.v"; }
  Strings EnvironmentValue() const {
    const std::string stored = ReadText(EnvironmentValueFile());
    return stored.size() < 8 ? Strings{} : MultiString(stored.substr(8));
  }

  // The variables of the basic set-up in this program started as `argument0`.
  std::map<std::string, std::string> BasicSetUp(const std::string &argument0) {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    EXPECT_GT(n, 0);
    self[n > 0 ? n : 0] = '\0';
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    setenv("ESMG_ENV_TEST_CHILD", "1", 1);
    char *argv[] = {const_cast<char *>(argument0.c_str()), nullptr};
    pid_t child = 0;
    EXPECT_EQ(posix_spawn(&child, self, &actions, nullptr, argv, environ), 0);
    unsetenv("ESMG_ENV_TEST_CHILD");
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char chunk[512];
    for (ssize_t got; (got = read(out[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::map<std::string, std::string> variables;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      variables[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return variables;
  }

  const taviron::testing::TempDir folder_{"esmg_env"};
  std::string dir_ = folder_.str();
};

TEST_F(EsmgEnvironment, SearchListsExpandElementByElement) {
  setenv("A", "p;q", 1);
  unsetenv("B");
  setenv("EMPTY", "", 1);
  setenv("SELF", "$SELF;s", 1);
  setenv("M1", "$M2;m1", 1);
  setenv("M2", "$M1;m2", 1);
  struct Case {
    const char *value;
    const char *expanded;
  };
  const Case cases[] = {
      {"$A\\x;$B", "p\\x;q\\x"},
      {"$B", ""},
      {"", ""},
      {"same;same", "same;same"},     // plain elements stay, twice
      {";x;;y", ";x;;y"},             // empty plain elements too, the first one included
      {"$B;;x", ";x"},
      {"$A;$A;p", "p;q;p"},           // elements of variables once
      {"x$A", "xp;xq"},
      {"$A/$A", "p/p;p/q;q/p;q/q"},   // a later variable in the next pass
      {"$EMPTY/x;y", "y"},            // a variable set to nothing gives no element
      {"a$-b", "a-b"},                // a "$" without a name
      {"$SELF", "s"},                 // a variable being expanded is unset inside itself
      {"$M1", "m2;m1"},               // also through another
  };
  for (const Case &c : cases) EXPECT_EQ(ExpandSearchListText(c.value), c.expanded) << c.value;

  // Lists that double at every level stop growing at 1 MiB; chains deeper than the nesting
  // bound end there.
  setenv("V0", "x;y", 1);
  for (int i = 1; i <= 17; ++i)
    setenv(("V" + std::to_string(i)).c_str(), ("$V" + std::to_string(i - 1) + "/a;$V" + std::to_string(i - 1) + "/b").c_str(), 1);
  const std::string big = ExpandSearchListText("$V17");
  EXPECT_GT(big.size(), 100000u);
  EXPECT_LE(big.size(), (1u << 20) + 64);
  for (int i = 0; i < 300; ++i)
    setenv(("D" + std::to_string(i)).c_str(), i == 299 ? "end" : ("$D" + std::to_string(i + 1)).c_str(), 1);
  EXPECT_EQ(ExpandSearchListText("$D0"), "");
  EXPECT_EQ(ExpandSearchListText("$D250"), "end");
}

TEST_F(EsmgEnvironment, TheDefaultTableHas58EntriesTenMarked) {
  const char *const *table = esmg_DefaultEnvironmentGet();
  std::set<std::string> names;
  int count = 0, marked = 0;
  for (; *table[count]; ++count) {
    std::string entry = table[count];
    if (entry[0] == '+') {
      ++marked;
      entry.erase(0, 1);
    }
    ASSERT_NE(entry.find('='), std::string::npos) << entry;
    EXPECT_EQ(entry.find('\\'), std::string::npos) << entry;
    names.insert(entry.substr(0, entry.find('=')));
  }
  EXPECT_EQ(count, 58);
  EXPECT_EQ(marked, 10);
  EXPECT_EQ(names.size(), 58u);
  EXPECT_STREQ(table[0], "NORIX_LIBRARY_PATH=$TAVIRON_HOME/usr/lib/$ARCHM");
  EXPECT_STREQ(table[43], "+NORIX_BATCH_DIR=$PERSONAL");
  EXPECT_STREQ(table[57], "NORIX_JAVA_CLASSPATH=$NORIX_VOSKA_CLASS_PATH;$NORIX_BRELAN_CLASS_PATH;$NORIX_SENSORML_CLASS_PATH");
  EXPECT_STREQ(esmg_RegistryPathGetVOD(), "SOFTWARE\\NORIX\\KVT\\10");
}

TEST_F(EsmgEnvironment, RegistryPathComponentsAreSetWhileEmpty) {
  esmg_RegistryPathProductComponentSet("PRODUCT");
  esmg_RegistryPathProductComponentSet("OTHER");
  EXPECT_STREQ(esmg_RegistryPathGet(), "SOFTWARE\\NORIX\\PRODUCT\\10");
  esmg_RegistryPathVersionComponentSet("11"); // the getter gave the default already
  EXPECT_STREQ(esmg_RegistryPathVersionComponentGet(), "10");
  EXPECT_STREQ(esmg_RegistryPathProductComponentGet(), "PRODUCT");
}

// The path is made once: the text of an earlier call stays valid and the same, in one thread and
// in several asking at once.
TEST_F(EsmgEnvironment, TheRegistryPathTextStaysValid) {
  const char *first = esmg_RegistryPathGet();
  ASSERT_NE(first, nullptr);
  const std::string expected = first;
  EXPECT_EQ(esmg_RegistryPathGet(), first);
  EXPECT_EQ(expected, first);
  const std::string product = esmg_RegistryPathProductComponentGet();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (esmg_RegistryPathGet() != first) ++wrong;
        if (product != esmg_RegistryPathProductComponentGet()) ++wrong;
      }
    });
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(expected, first);
}

TEST_F(EsmgEnvironment, AnOverrideReplacesTheWholePath) {
  setenv("REGISTRY_BASE_PATH_OVERRIDE", "SOFTWARE\\Elsewhere", 1);
  esmg_RegistryPathProductComponentSet("PRODUCT");
  EXPECT_STREQ(esmg_RegistryPathGet(), "SOFTWARE\\Elsewhere");
  unsetenv("REGISTRY_BASE_PATH_OVERRIDE"); // read once
  EXPECT_STREQ(esmg_RegistryPathGet(), "SOFTWARE\\Elsewhere");
}

TEST_F(EsmgEnvironment, TheRegistryValueGainsTheDefaultsItLacks) {
  const Strings defaults = taviron::session::DefaultEnvironment();
  // Only NORIX_ETC_PATH, with a value of its own, and a variable of the site.
  SetEnvironmentValue({"NORIX_ETC_PATH=/site/etc", "SITE_LIST=/site"});
  esmg_RegistrySetDefaultEnvironmentValuesIfNecessary();
  const Strings merged = EnvironmentValue();
  EXPECT_EQ(merged.size(), 59u);
  std::set<std::string> entries(merged.begin(), merged.end());
  EXPECT_TRUE(entries.count("NORIX_ETC_PATH=/site/etc"));
  EXPECT_TRUE(entries.count("SITE_LIST=/site"));
  for (const std::string &entry : defaults) {
    if (entry.rfind("NORIX_ETC_PATH=", 0) != 0) {
      EXPECT_TRUE(entries.count(entry)) << entry;
    }
  }
  EXPECT_TRUE(std::is_sorted(merged.begin(), merged.end(), [](const std::string &a, const std::string &b) {
    return a.substr(0, a.find('=')) < b.substr(0, b.find('='));
  }));

  // A value that holds every name is not written again.
  struct stat before, after;
  ASSERT_EQ(stat(EnvironmentValueFile().c_str(), &before), 0);
  esmg_RegistrySetDefaultEnvironmentValuesIfNecessary();
  ASSERT_EQ(stat(EnvironmentValueFile().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // An empty value (not longer than 2 bytes) becomes the default list.
  SetEnvironmentValue({});
  esmg_RegistrySetDefaultEnvironmentValuesIfNecessary();
  EXPECT_EQ(EnvironmentValue(), defaults);
}

// A value "Environment" that is there but cannot be read is no missing value: the defaults are
// not written over it, and the entries of the site it holds stay.
TEST_F(EsmgEnvironment, AValueThatCannotBeReadIsNotReplacedByTheDefaults) {
  SetEnvironmentValue({"NORIX_ETC_PATH=/site/etc", "SITE_LIST=/site"});
  const std::string file = EnvironmentValueFile();
  const std::string before = ReadText(file);
  std::vector<std::string> keys{dir_, dir_ + "/registry"};
  for (const char *part : {"/software", "/norix", "/taviron", "/10"}) keys.push_back(keys.back() + part);
  keys.push_back(file);
  // Permission bits bind only an ordinary user.
  const int result = taviron::testing::RunAsOrdinaryUser(
      [&] {
        if (chmod(file.c_str(), 0) != 0) return 1;
        Ereg_Key *key = nullptr;
        uint32_t size = 0;
        if (ereg_OpenKey(esmg_RegistryPathGet(), 0, &key) != EREG_OK) return 2;
        const int32_t read = ereg_QueryValue(key, "Environment", nullptr, nullptr, &size);
        ereg_CloseKey(key);
        if (read == EREG_OK || read == EREG_NOT_FOUND) return 3; // the value must be unreadable
        esmg_RegistrySetDefaultEnvironmentValuesIfNecessary();
        return chmod(file.c_str(), 0600) == 0 ? 0 : 4;
      },
      std::chrono::seconds(10), keys);
  if (result == taviron::testing::kCannotDrop || result == taviron::testing::kUnreachable) GTEST_SKIP();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadText(file), before);
}

TEST_F(EsmgEnvironment, AMissingKeyIsToldAndNothingIsWritten) {
  taviron::testing::CapturedOutput output;
  esmg_RegistrySetDefaultEnvironmentValuesIfNecessary();
  EXPECT_EQ(output.Err(),
            "TAVIRON: Warning: Cannot access the Registry database for 'TAVIRON - 10', it does not appear to "
            "have been installed correctly\n"
            "TAVIRON: Warning: Cannot open the Registry database for 'TAVIRON - 10' in order to update it "
            "with default environment values\n");
  EXPECT_NE(access((dir_ + "/registry").c_str(), F_OK), 0);
}

TEST_F(EsmgEnvironment, TheBasicSetUpFindsTheHomeFromTheProgram) {
  const std::string inst = dir_ + "/inst";
  Mkdir(inst + "/bin/ntx86");
  std::map<std::string, std::string> v = BasicSetUp(inst + "/bin/ntx86/app");
  EXPECT_EQ(v["TAVIRON_HOME"], inst);
  EXPECT_EQ(v["ARCHM"], "ntx86");
  EXPECT_EQ(v["ARCHM_PATH"], "ntx86");
  EXPECT_EQ(v["TAVIRON_TOOLKIT_HOME"], "");
  EXPECT_EQ(v["TAVIRON_HOME_PATH"], inst);
  EXPECT_EQ(v["ARCH"], "NTx86");
  EXPECT_EQ(v["CPUCOUNT"], "1");

  // A debug build of a named architecture; a relative argument 0.
  setenv("ARCHM", "ntx86", 1);
  v = BasicSetUp(inst + "/BIN/ntx86Debug/app");
  EXPECT_EQ(v["TAVIRON_HOME"], inst);
  EXPECT_EQ(v["ARCHM"], "NTx86Debug");
  unsetenv("ARCHM");
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  v = BasicSetUp("./inst/bin/app");
  EXPECT_EQ(v["TAVIRON_HOME"], inst);
  EXPECT_EQ(v["ARCHM"], "bin");
}

// The basic set-up that runs out of memory leaks nothing: the program's argument vector was left
// on the heap when its first argument could not be copied.
TEST_F(EsmgEnvironment, TheBasicSetUpOutOfMemoryLeaksNothing) {
  for (const taviron::testing::Failing failing :
       {taviron::testing::Failing::Heap, taviron::testing::Failing::New})
    for (int64_t n = 1; n < 40; ++n) {
      SCOPED_TRACE(std::string(taviron::testing::NameOf(failing)) + " " + std::to_string(n) + " failing");
      for (const char *name : kBasicVariables) unsetenv(name);
      const int64_t blocks = emsc_TestLiveBlocks();
      if (failing == taviron::testing::Failing::Heap) {
        taviron::testing::FailAllocation fail(n);
        estr_SetupBasicEnv();
      } else {
        taviron::testing::FailNew fail(n);
        estr_SetupBasicEnv();
      }
      EXPECT_EQ(emsc_TestLiveBlocks(), blocks);
    }
  for (const char *name : kBasicVariables) unsetenv(name);
}

TEST_F(EsmgEnvironment, TheBasicSetUpTakesAHomeThatIsSet) {
  // With both variables set the program's location is not asked.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  Ereg_Key *key = nullptr;
  ASSERT_EQ(ereg_CreateKey(esmg_RegistryPathGet(), &key), EREG_OK);
  ASSERT_EQ(ereg_SetValue(key, "ToolkitHome", EREG_SZ, "/kit", 5), EREG_OK);
  ereg_CloseKey(key);
  setenv("ARCHM", "x64", 1);
  setenv("TAVIRON_HOME", "rel/..\\home\\", 1);
  estr_SetupBasicEnv();
  EXPECT_EQ(std::string(getenv("TAVIRON_HOME")), dir_ + "/home");
  EXPECT_STREQ(getenv("TAVIRON_TOOLKIT_HOME"), "/kit");
  EXPECT_EQ(std::string(getenv("TAVIRON_HOME_PATH")), "/kit;" + dir_ + "/home");
  EXPECT_STREQ(getenv("ARCHM_PATH"), "x64");
  EXPECT_STREQ(getenv("ARCH"), "NTx86");
  setenv("TAVIRON_HOME", "C:", 1);
  estr_SetupBasicEnv();
  EXPECT_STREQ(getenv("TAVIRON_HOME"), "C:");
  EXPECT_EQ(std::string(getenv("TAVIRON_HOME_PATH")), "/kit;" + dir_ + "/home"); // set once
}

// A home named relative to the current folder is made absolute against that folder however deep
// it lies: kept relative, it would name another folder once the set-up moves to the user's home.
TEST_F(EsmgEnvironment, ARelativeHomeTakesTheWholePathOfADeepCurrentFolder) {
  const taviron::testing::DeepCurrentFolder deep(dir_);
  ASSERT_TRUE(deep.Made());
  setenv("ARCHM", "x64", 1);
  setenv("TAVIRON_HOME", "inst/../home", 1);
  taviron::testing::CapturedOutput output;
  estr_SetupBasicEnv();
  EXPECT_EQ(std::string(getenv("TAVIRON_HOME")), deep.Path() + "/home");
  EXPECT_EQ(output.Err(), "");
}

TEST_F(EsmgEnvironment, HomePersonalAndGlobalStore) {
  struct Case {
    const char *home, *homeDrive, *homePath;
    std::string expectedHome;
    int32_t homeWasSet;
  };
  const char *passwordHome = nullptr;
  {
    unsetenv("HOME");
    unsetenv("HOMEPATH");
    char *home = nullptr;
    estr_ComputeHOMEAndPERSONAL(&home, nullptr);
    ASSERT_NE(home, nullptr);
    passwordHome = estr_Duplicate(home);
    emsc_HeapFree(home);
  }
  const Case cases[] = {
      {"/h", nullptr, nullptr, "/h", 1},
      {nullptr, "C:", "\\Users\\me", "C:\\Users\\me", 0},
      {nullptr, "C:", "\\", passwordHome, 0},
      {nullptr, nullptr, "/", passwordHome, 0},
  };
  for (const Case &c : cases) {
    const std::pair<const char *, const char *> variables[] = {{"HOME", c.home}, {"HOMEDRIVE", c.homeDrive}, {"HOMEPATH", c.homePath}};
    for (const auto &[name, value] : variables) value ? setenv(name, value, 1) : unsetenv(name);
    char *home = nullptr, *personal = nullptr;
    EXPECT_EQ(estr_ComputeHOMEAndPERSONAL(&home, &personal), c.homeWasSet);
    EXPECT_EQ(std::string(home), c.expectedHome);
    std::string expectedPersonal = c.expectedHome + "/.taviron1000";
    for (char &ch : expectedPersonal)
      if (ch == '\\') ch = '/';
    EXPECT_EQ(std::string(personal), expectedPersonal);
    emsc_HeapFree(home);
    emsc_HeapFree(personal);
  }
  emsc_HeapFree(const_cast<char *>(passwordHome));

  char *store = nullptr;
  setenv("VOD_GLOBAL_DATA", "/data/", 1);
  EXPECT_EQ(estr_ComputeGlobalAppStore(&store), 1);
  EXPECT_STREQ(store, "/data/");
  emsc_HeapFree(store);
  unsetenv("VOD_GLOBAL_DATA");
  const int32_t writable = estr_ComputeGlobalAppStore(&store);
  EXPECT_STREQ(store, "/var/lib/NORIX/TAVIRON10/");
  EXPECT_EQ(writable, access("/var/lib/NORIX/TAVIRON10/", W_OK) == 0 ? 1 : 0);
  emsc_HeapFree(store);
  estr_SetGlobalStore(0, nullptr);
  EXPECT_EQ(getenv("VOD_GLOBAL_DATA"), nullptr);
  estr_SetGlobalStore(0, "/store");
  EXPECT_STREQ(getenv("VOD_GLOBAL_DATA"), "/store");
}

TEST_F(EsmgEnvironment, ThePersonalDirectoryNamesMayBeOverridden) {
  setenv("HOME", "/h", 1);
  setenv("OVERRIDE_PERSONAL", "mine", 1);
  char *personal = nullptr;
  estr_ComputeHOMEAndPERSONAL(nullptr, &personal);
  EXPECT_STREQ(personal, "/h/mine");
  emsc_HeapFree(personal);
  setenv("OVERRIDE_PERSONAL", "later", 1); // read once
  estr_ComputeHOMEAndPERSONAL(nullptr, &personal);
  EXPECT_STREQ(personal, "/h/mine");
  emsc_HeapFree(personal);
}

// The whole set-up, from the registry value, with the files of the previous personal directory
// and the environment file.
TEST_F(EsmgEnvironment, TheProductEnvironmentIsSetUpOnce) {
  const std::string home = dir_ + "/home", inst = dir_ + "/inst", previous = home + "/.taviron930";
  Mkdir(previous);
  Mkdir(inst);
  for (const char *name : {"v8preference", "FileHistory", "a.cfg", ".cfg", "sessionrecovery", "viewer.1.x",
                           "viewer.x", "notes.txt"})
    taviron::testing::WriteText(previous + "/" + name, std::string("content of ") + name);
  taviron::testing::WriteText(inst + "/taviron.env", "FROM_ENV_FILE=yes\r\n" + std::string(300, 'L') +
                                                         "=long\n=noname\nnothing\n\nLAST=1");
  setenv("HOME", home.c_str(), 1);
  setenv("TAVIRON_HOME", inst.c_str(), 1);
  setenv("ARCHM", "ntx86", 1);
  setenv("TEMP", dir_.c_str(), 1);
  setenv("TMP", dir_.c_str(), 1);
  setenv("PATH", "/usr/bin:/bin", 1);
  SetEnvironmentValue({"X_LIST=$PERSONAL;$TAVIRON_HOME/etc;$UNSET_THING", "SELF=$SELF;s", "NOEQUALS",
                       "NORIX_BIN_PATH=$TAVIRON_HOME/bin;;$PERSONAL", "CLEARED="});

  taviron::testing::CapturedOutput output;
  estr_NorixEnvSet();
  const std::string personal = home + "/.taviron1000";
  EXPECT_STREQ(getenv("PERSONAL"), personal.c_str());
  EXPECT_STREQ(getenv("HOME"), home.c_str());
  EXPECT_STREQ(getenv("X_LIST"), (personal + ";" + inst + "/etc").c_str());
  EXPECT_STREQ(getenv("SELF"), "s");
  EXPECT_EQ(getenv("NOEQUALS"), nullptr);
  EXPECT_STREQ(getenv("CLEARED"), "");
  EXPECT_EQ(getenv("NORIX_ETC_PATH"), nullptr); // the registry value, not the table
  EXPECT_STREQ(getenv("PATH"), (inst + "/bin:" + personal + ":/usr/bin:/bin").c_str());
  EXPECT_STREQ(getenv("FROM_ENV_FILE"), "yes");
  EXPECT_STREQ(getenv("LAST"), "1");
  EXPECT_EQ(getenv(std::string(300, 'L').c_str()), nullptr);
  EXPECT_STREQ(getenv("HOSTNAME"), "%USERDOMAIN%");
  EXPECT_NE(getenv("VOD_GLOBAL_DATA"), nullptr);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), home);

  for (const char *name : {"v8preference", "FileHistory", "a.cfg"})
    EXPECT_EQ(ReadText(personal + "/" + name), std::string("content of ") + name) << name;
  for (const char *name : {".cfg", "sessionrecovery", "viewer.1.x", "viewer.x", "notes.txt"})
    EXPECT_NE(access((personal + "/" + name).c_str(), F_OK), 0) << name;
  EXPECT_EQ(output.Err(),
            "NORIX TAVIRON: The following file(s) from your $HOME\\.taviron930 directory must be copied manually to "
            "your $HOME\\.taviron1000 directory if you wish to continue to use them with the new version of "
            "TAVIRON:\n\n\t.cfg\n\tnotes.txt\n\tviewer.x\n");

  setenv("X_LIST", "changed", 1);
  estr_NorixEnvSet();
  EXPECT_STREQ(getenv("X_LIST"), "changed");
}

// A file of the set-up that is no regular file, the environment file or one to bring from the
// previous personal directory, is passed over at once: a pipe nobody writes is never waited on
// (each set-up runs in a child that an alarm ends should it wait).
TEST_F(EsmgEnvironment, FilesThatAreNoFilesArePassedOver) {
  const std::string home = dir_ + "/home", inst = dir_ + "/inst", previous = home + "/.taviron930";
  Mkdir(previous);
  Mkdir(inst);
  setenv("HOME", home.c_str(), 1);
  setenv("TAVIRON_HOME", inst.c_str(), 1);
  setenv("ARCHM", "ntx86", 1);
  setenv("TEMP", dir_.c_str(), 1);
  setenv("TMP", dir_.c_str(), 1);
  const std::string personal = home + "/.taviron1000";
  for (const std::string &pipe : {inst + "/taviron.env", previous + "/v8preference"}) {
    SCOPED_TRACE(pipe);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
      alarm(30);
      taviron::testing::CapturedOutput output;
      estr_NorixEnvSet();
      struct stat status {};
      return getenv("PERSONAL") && std::string(getenv("PERSONAL")) == personal &&
                     lstat((personal + "/v8preference").c_str(), &status) != 0
                 ? 0
                 : 1;
    });
    EXPECT_EQ(run.status, 0);
    std::filesystem::remove(pipe);
    std::filesystem::remove_all(personal);
  }
}

// Processes started at once may each find the personal directory new and bring the previous
// one's files over: every copy is written under a name of its own, so that none truncates or
// takes away another's half-written copy. Each process copies without a report, and every file
// stands whole in place with nothing left beside it.
TEST_F(EsmgEnvironment, ProcessesStartedAtOnceCopyThePreviousFilesWhole) {
  const std::string home = dir_ + "/home", previous = home + "/.taviron930", personal = home + "/.taviron1000";
  Mkdir(previous);
  Mkdir(dir_ + "/inst");
  const Strings kept = {"FileHistory", "a.cfg", "v8preference"};
  std::map<std::string, std::string> contents;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    std::string bytes(1 << 22, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i / 4099 + k) % 26);
    taviron::testing::WriteText(previous + "/" + kept[k], bytes);
    contents[kept[k]] = bytes;
  }
  setenv("HOME", home.c_str(), 1);
  setenv("TAVIRON_HOME", (dir_ + "/inst").c_str(), 1);
  setenv("ARCHM", "ntx86", 1);
  setenv("TEMP", dir_.c_str(), 1);
  setenv("TMP", dir_.c_str(), 1);

  constexpr int32_t kProcesses = 4;
  void *shared = mmap(nullptr, sizeof(MkdirMeeting), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  meeting = new (shared) MkdirMeeting{{0}, kProcesses, {}};
  std::snprintf(meeting->path, sizeof meeting->path, "%s", personal.c_str());
  int go[2], said[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(said), 0);
  const pid_t parent = getpid();
  std::vector<pid_t> children;
  for (int k = 0; k < kProcesses; ++k) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      taviron::testing::EndWithParent(parent);
      close(go[1]);
      close(said[0]);
      dup2(said[1], 2);
      char byte;
      while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
      }
      estr_NorixEnvSet();
      _exit(0);
    }
    children.push_back(child);
  }
  close(go[0]);
  close(said[1]);
  close(go[1]); // every child starts now
  std::string reports;
  char chunk[4096];
  for (ssize_t n; (n = read(said[0], chunk, sizeof chunk)) != 0;)
    if (n > 0) reports.append(chunk, static_cast<std::size_t>(n));
  close(said[0]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(meeting->arrived.load(), kProcesses);
  meeting = nullptr;
  munmap(shared, sizeof(MkdirMeeting));
  EXPECT_EQ(reports.find("Cannot"), std::string::npos) << reports;
  for (const auto &[name, bytes] : contents) EXPECT_TRUE(ReadText(personal + "/" + name) == bytes) << name;
  Strings left;
  for (const auto &entry : std::filesystem::directory_iterator(personal)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, kept);
}

// The files brought from the previous personal directory keep their permission bits (less the
// process's mask), as a copy does: a file the user kept from others is not opened to them.
TEST_F(EsmgEnvironment, ThePreviousFilesKeepTheirPermissions) {
  const std::string home = dir_ + "/home", previous = home + "/.taviron930", personal = home + "/.taviron1000";
  Mkdir(previous);
  Mkdir(dir_ + "/inst");
  const struct {
    const char *name;
    mode_t mode, copied;
  } files[] = {{"v8preference", 0600, 0600}, {"a.cfg", 0640, 0640}, {"FileHistory", 0644, 0644},
               {"dirhistory", 0400, 0400}, {"b.cfg", 0666, 0644}};
  for (const auto &file : files) {
    taviron::testing::WriteText(previous + "/" + file.name, file.name);
    ASSERT_EQ(chmod((previous + "/" + file.name).c_str(), file.mode), 0);
  }
  setenv("HOME", home.c_str(), 1);
  setenv("TAVIRON_HOME", (dir_ + "/inst").c_str(), 1);
  setenv("ARCHM", "ntx86", 1);
  setenv("TEMP", dir_.c_str(), 1);
  setenv("TMP", dir_.c_str(), 1);
  // The set-up runs once per process: it runs in a child of its own.
  const pid_t parent = getpid();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    taviron::testing::EndWithParent(parent);
    umask(022);
    estr_NorixEnvSet();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const auto &file : files) {
    SCOPED_TRACE(file.name);
    struct stat copy {};
    ASSERT_EQ(stat((personal + "/" + file.name).c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mode & 07777, file.copied);
    EXPECT_EQ(ReadText(personal + "/" + file.name), file.name);
  }
}

TEST_F(EsmgEnvironment, WithoutARegistryValueTheTableDefinesTheVariablesAndProblemsAreTold) {
  const std::string home = dir_ + "/home", inst = dir_ + "/inst";
  setenv("HOME", home.c_str(), 1); // not there yet: not writable
  setenv("TAVIRON_HOME", inst.c_str(), 1);
  setenv("ARCHM", "ntx86", 1);
  unsetenv("TEMP");
  unsetenv("TMP");
  taviron::testing::CapturedOutput output;
  estr_NorixEnvSet();
  const std::string personal = home + "/.taviron1000";
  EXPECT_STREQ(getenv("NORIX_ETC_PATH"), (personal + ";" + inst + "/fixes;" + inst + "/etc").c_str());
  EXPECT_STREQ(getenv("NORIX_CFG_DATABASES"), "");
  EXPECT_STREQ(getenv("NORIX_BATCH_DIR"), personal.c_str());
  EXPECT_STREQ(getenv("HOME_NOT_ACCESSIBLE_ALREADY_COMPLAINED"), "1");
  const std::string err = output.Err();
  EXPECT_EQ(err.find("Warning: Your current home directory (" + home + ") does not exist, or it is read-only."), 0u) << err;
  EXPECT_NE(err.find("NORIX TAVIRON: The environment variable 'TEMP' is not set.\nPlease use the Control Panel "
                     "to set this variable.\n"),
            std::string::npos);
  EXPECT_NE(err.find("The environment variable 'TMP' is not set."), std::string::npos);
  struct stat info;
  EXPECT_EQ(stat(personal.c_str(), &info), 0); // the home and the personal directory are made
}

TEST_F(EsmgEnvironment, QuietAndBypassedSetUpsShowNothingAndSkipTheLists) {
  const std::string home = dir_ + "/home";
  Mkdir(home);
  setenv("HOME", home.c_str(), 1);
  setenv("TAVIRON_HOME", dir_.c_str(), 1);
  setenv("ARCHM", "ntx86", 1);
  setenv("UNATTENDED_NORIX_INSTALLATION", "1", 1);
  setenv("NORIX_REGISTRY_ENV_BYPASS", "1", 1);
  setenv("PATH", "/bin", 1);
  unsetenv("TEMP");
  unsetenv("NORIX_BIN_PATH");
  taviron::testing::CapturedOutput output;
  estr_NorixEnvSet();
  EXPECT_EQ(output.Err(), "");
  EXPECT_EQ(getenv("NORIX_ETC_PATH"), nullptr);
  EXPECT_STREQ(getenv("PATH"), "/bin"); // no empty entry before it
  EXPECT_STREQ(getenv("PERSONAL"), (home + "/.taviron1000").c_str());
  EXPECT_NE(access((home + "/.taviron1000").c_str(), F_OK), 0); // not made when quiet
}

TEST_F(EsmgEnvironment, AHomeAtTheRootIsToldAndNotMade) {
  const int result = taviron::testing::RunAsOrdinaryUser(
      [&] {
        setenv("HOME", "/", 1);
        setenv("USER", "someone", 1);
        setenv("TAVIRON_HOME", dir_.c_str(), 1);
        setenv("ARCHM", "ntx86", 1);
        setenv("TEMP", "/tmp", 1);
        setenv("TMP", "/tmp", 1);
        setenv("NORIX_REGISTRY_ENV_BYPASS", "1", 1);
        taviron::testing::CapturedOutput output;
        estr_NorixEnvSet();
        const std::string expected =
            "Warning: Your HOME directory (/) points to the root directory of a drive, which is not advisable when "
            "other users have access to this drive.  It is better to set HOME to a subdirectory which you own, "
            "such as C:\\Users\\someone.\n\nClick OK to continue.\n";
        return output.Err().find(expected) != std::string::npos ? 0 : 1;
      },
      std::chrono::seconds(20), {dir_});
  EXPECT_EQ(result, 0);
}

TEST_F(EsmgEnvironment, TheEnvironmentStringsBlockIsKeptAndFreed) {
  EXPECT_EQ(esmg_GetEnvironmentStrings(), nullptr);
  char *block = static_cast<char *>(emsc_HeapMalloc(9));
  std::memcpy(block, "A=1\0B=2\0", 9);
  esmg_SetEnvironmentStrings(block);
  EXPECT_EQ(esmg_GetEnvironmentStrings(), block);
  esmg_FreeEnvironmentStrings();
  EXPECT_EQ(esmg_GetEnvironmentStrings(), nullptr);
  esmg_FreeEnvironmentStrings();
}

// An environment file whose settings cannot be kept (out of memory) leaves nothing behind: the
// line buffer of the read was left allocated, once for every such read.
TEST_F(EsmgEnvironment, EnvironmentFileReadsOutOfMemoryLeaveNothingBehind) {
  const std::string name = dir_ + "/taviron.env";
  taviron::testing::WriteText(name,
                              "A_VARIABLE_WITH_A_LONG_NAME=a value longer than a short text\nSECOND=2\n");
  std::FILE *file = std::fopen(name.c_str(), "r");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(taviron::session::ReadEnvironmentFile(file).size(), 2u);
  const auto readFailing = [file] {
    std::rewind(file);
    taviron::testing::FailNew fail(1);
    try {
      taviron::session::ReadEnvironmentFile(file);
    } catch (const std::bad_alloc &) {
      return true;
    }
    return false;
  };
  ASSERT_TRUE(readFailing());
  const std::size_t before = mallinfo2().uordblks;
  for (int run = 0; run < 1000; ++run) readFailing();
  EXPECT_LT(mallinfo2().uordblks, before + 1000 * 32) << "line buffers left behind";
  std::fclose(file);
}

// Out of memory at any step, the home and personal directories come back made or null: the
// outputs were left as the caller had them (a stale pointer the caller then freed).
TEST_F(EsmgEnvironment, HomeAndPersonalOutOfMemoryAreMadeOrNull) {
  setenv("HOME", "/home/someone/in/a/folder/deeper/than/short/text", 1);
  for (const taviron::testing::Failing failing :
       {taviron::testing::Failing::Heap, taviron::testing::Failing::New})
    for (int64_t n = 1; n < 10; ++n) {
      SCOPED_TRACE(std::string(taviron::testing::NameOf(failing)) + " " + std::to_string(n) + " failing");
      char stale[] = "stale";
      char *home = stale, *personal = stale;
      const int64_t blocks = emsc_TestLiveBlocks();
      if (failing == taviron::testing::Failing::Heap) {
        taviron::testing::FailAllocation fail(n);
        estr_ComputeHOMEAndPERSONAL(&home, &personal);
      } else {
        taviron::testing::FailNew fail(n);
        estr_ComputeHOMEAndPERSONAL(&home, &personal);
      }
      ASSERT_NE(home, stale);
      ASSERT_NE(personal, stale);
      if (home) {
        EXPECT_STREQ(home, "/home/someone/in/a/folder/deeper/than/short/text");
      }
      if (personal) {
        EXPECT_STREQ(personal, "/home/someone/in/a/folder/deeper/than/short/text/.taviron1000");
      }
      emsc_HeapFree(home);
      emsc_HeapFree(personal);
      EXPECT_EQ(emsc_TestLiveBlocks(), blocks);
    }
}

} // namespace
