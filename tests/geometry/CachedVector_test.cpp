// The overflow store: word arrays in temporary files seen through two views, and the records
// packed into them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CachedVector.h"
#include "ordinary_user.h"
#include "taviron_testing.h"

namespace {

namespace fs = std::filesystem;

// The store's folder in the temporary directory: the user's own.
std::string StoreFolderName() { return "CachedVector-" + std::to_string(geteuid()); }

// Runs each test with the temporary directory in a folder of its own.
class CachedVectorTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char *old = std::getenv("TMPDIR");
    if (old) saved_ = old, hadOld_ = true;
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) setenv("TMPDIR", saved_.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  std::vector<fs::path> FilesInFolder() const {
    std::vector<fs::path> files;
    const fs::path folder = fs::path(dir_) / StoreFolderName();
    if (fs::exists(folder))
      for (const auto &entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
  }

  const taviron::testing::TempDir folder_{"cvtest"};
  const std::string dir_ = folder_.str();
  std::string saved_;
  bool hadOld_ = false;
};

TEST_F(CachedVectorTest, TwoViewsStayMapped) {
  CachedVector<int32_t> v(1);
  const int64_t per = v.elementsPerView();
  EXPECT_EQ(per, 65536 / 4);
  v.resize(3 * per, 0);
  struct Case {
    std::vector<int> views;
    int64_t mapped;
  } cases[] = {{{0, 1, 0, 1}, 2}, {{0, 1, 2, 0}, 4}, {{2, 2, 2}, 1}};
  for (const Case &c : cases) {
    v.unmapViews();
    const int64_t before = v.viewsMapped();
    for (int view : c.views) *v[view * per + 7] = view;
    EXPECT_EQ(v.viewsMapped() - before, c.mapped);
  }
  EXPECT_EQ(*v[7], 0);
  EXPECT_EQ(*v[per + 7], 1);
  EXPECT_EQ(*v[2 * per + 7], 2);
}

TEST_F(CachedVectorTest, ResizeGrowsByWholeViewsAndFillsNewElements) {
  CachedVector<int32_t> v;
  v.resize(1, 5);
  EXPECT_EQ(v.size(), 1);
  EXPECT_EQ(v.capacity(), v.elementsPerView());
  EXPECT_EQ(*v[0], 5);
  v.resize(10, 7);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(*v[i], 7);
  // Shrinking lowers only the size; growing again writes the fill over what was there.
  v.resize(4, 0);
  v.resize(6, 9);
  EXPECT_EQ(*v[3], 7);
  EXPECT_EQ(*v[4], 9);
  EXPECT_EQ(*v[5], 9);
  v.resize(4, 0);
  v.resize(6, 0);
  EXPECT_EQ(*v[4], 0);
  // Growing past the mapping keeps the contents.
  v.resize(5 * v.elementsPerView() + 3, 1);
  EXPECT_EQ(*v[3], 7);
  EXPECT_EQ(*v[5 * v.elementsPerView() + 2], 1);
}

TEST_F(CachedVectorTest, FilesLeaveNoTraceInTheFolder) {
  {
    CachedRecordStore store;
    EXPECT_EQ(store.data().fileName().rfind((fs::path(dir_) / StoreFolderName() / "pvf").string(), 0), 0u);
    EXPECT_TRUE(fs::is_directory(fs::path(dir_) / StoreFolderName()));
    EXPECT_TRUE(FilesInFolder().empty());
  }
  EXPECT_TRUE(FilesInFolder().empty());
}

// The store's folder is each user's own: one that another user made first (closed to all but
// its maker) leaves this user's store free to spill.
TEST_F(CachedVectorTest, AFolderAnotherUserMadeFirstLeavesThisUsersStoreFree) {
  { CachedRecordStore first; } // this process's user makes its folder first
  // The temporary directory is open to every user, as /tmp is.
  ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
  taviron::testing::OrdinaryUserScenario scenario;
  scenario.Keeps({dir_});
  const int result = scenario.Run(
      [&](const taviron::testing::Reach &) {
        setenv("TMPDIR", dir_.c_str(), 1);
        try {
          CachedRecordStore store;
          const int32_t words[] = {7, 8, 9};
          store.beginRecord(3);
          store.append(words, 3);
          return store.record(0)[2] == 9 ? 0 : 2;
        } catch (const std::exception &) {
          return 1;
        }
      },
      std::chrono::seconds(60));
  if (!scenario.NotRun(result).empty()) GTEST_SKIP() << scenario.NotRun(result);
  EXPECT_EQ(result, 0);
}

// Whatever else stands at the user's folder name is not used (nor followed): the store's files
// are then made in the temporary directory itself, and nothing reaches where a link leads.
TEST_F(CachedVectorTest, WhatElseStandsAtTheFolderNameIsNotUsed) {
  const fs::path own = fs::path(dir_) / StoreFolderName();
  const fs::path elsewhere = fs::path(dir_) / "elsewhere";
  const struct {
    const char *what;
    std::function<bool()> make;
  } cases[] = {
      {"a link to another folder", [&] { return fs::create_directory(elsewhere) && symlink(elsewhere.c_str(), own.c_str()) == 0; }},
      {"a file", [&] { return taviron::testing::WriteText(own.string(), "x"), fs::is_regular_file(own); }},
      {"a folder others may enter", [&] { return fs::create_directory(own) && chmod(own.c_str(), 0777) == 0; }},
      {"another user's folder",
       [&] { return fs::create_directory(own) && chmod(own.c_str(), 0700) == 0 && chown(own.c_str(), geteuid() + 1, geteuid() + 1) == 0; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove_all(own, ignored);
    fs::remove_all(elsewhere, ignored);
    if (!c.make()) continue; // another user's folder needs root
    CachedRecordStore store;
    const int32_t word = 5;
    store.beginRecord(1);
    store.append(&word, 1);
    EXPECT_EQ(*store.record(0), 5);
    const fs::path made = store.data().fileName();
    EXPECT_EQ(made.parent_path(), fs::path(dir_));
    EXPECT_EQ(made.filename().string().rfind("pvf", 0), 0u);
    EXPECT_FALSE(fs::exists(elsewhere) && !fs::is_empty(elsewhere));
  }
  std::error_code ignored;
  fs::remove_all(own, ignored);
  fs::remove_all(elsewhere, ignored);
}

TEST_F(CachedVectorTest, UnusableFolderIsThrown) {
  setenv("TMPDIR", "/dev/null/none", 1);
  try {
    CachedVector<int32_t> v;
    FAIL() << "no exception";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "CachedVector temporary file could not be created");
  }
}

TEST_F(CachedVectorTest, RecordsNeverCrossAChunk) {
  CachedRecordStore store;
  const int32_t chunk = store.chunkElements();
  EXPECT_EQ(chunk, 64 * 65536 / 4);
  std::vector<int32_t> words(chunk);
  for (int32_t i = 0; i < chunk; ++i) words[i] = i;

  store.beginRecord(100); // record 0
  store.append(words.data(), 100);
  store.beginRecord(chunk - 101); // fits: ends one word before the chunk
  store.append(words.data(), chunk - 101);
  store.beginRecord(1); // would fill the chunk: starts the next one
  store.append(words.data() + 5, 1);
  EXPECT_EQ(*store.starts()[0], 0);
  EXPECT_EQ(*store.starts()[1], 100);
  EXPECT_EQ(*store.starts()[2], chunk);
  EXPECT_EQ(*store.record(2), 5);
  EXPECT_EQ(store.record(1)[chunk - 102], chunk - 102);

  // A record of a whole chunk or more is refused; so are more words than begun.
  EXPECT_THROW(store.beginRecord(chunk), std::runtime_error);
  store.beginRecord(2);
  EXPECT_THROW(store.append(words.data(), 3), std::runtime_error);
}

TEST_F(CachedVectorTest, NumberedRecordsAcrossManyChunks) {
  CachedRecordStore store;
  store.beginRecord(0);
  store.beginRecord(0);
  // Record 5 on a store of 2 entries: entries 2, 3 and 4 have no record.
  const int32_t five[] = {55, 56};
  store.beginRecordAt(2, 5);
  store.append(five, 2);
  EXPECT_EQ(store.recordCount(), 6);
  for (int32_t r : {2, 3, 4, 6, -1}) EXPECT_EQ(store.record(r), nullptr) << r;
  EXPECT_EQ(store.record(5)[1], 56);

  // Records of every size, spread over several chunks and read back in alternating order.
  const int32_t chunk = store.chunkElements();
  std::vector<int32_t> words(chunk / 3);
  for (int32_t r = 10; r < 40; ++r) {
    const int32_t n = (r * 7919) % (chunk / 3);
    for (int32_t i = 0; i < n; ++i) words[i] = r * 1000 + i % 1000;
    store.beginRecordAt(n + 1, r);
    store.append(&n, 1);
    store.append(words.data(), n);
  }
  EXPECT_GT(store.data().size(), 3 * chunk);
  for (int32_t r = 10, s = 39; r < 40; ++r, --s)
    for (int32_t k : {r, s}) {
      const int32_t *record = store.record(k);
      const int32_t n = record[0];
      ASSERT_EQ(n, (k * 7919) % (chunk / 3));
      if (n > 0) {
        EXPECT_EQ(record[1], k * 1000);
        EXPECT_EQ(record[n], k * 1000 + (n - 1) % 1000);
      }
    }
  // Overwriting a number moves it to the new record.
  store.beginRecordAt(1, 5);
  const int32_t seven = 7;
  store.append(&seven, 1);
  EXPECT_EQ(*store.record(5), 7);
  store.removeRecord(5);
  EXPECT_EQ(store.record(5), nullptr);
}

// A store whose files cannot grow (the file size limit reached) refuses the record that needed
// more room and keeps the records it holds: once the files can grow again the store goes on, the
// records before still there. The data file grows for a record in a new chunk, the file of the
// record starts for a record number past the numbers it holds.
TEST_F(CachedVectorTest, AStoreWhoseFilesCannotGrowKeepsItsRecords) {
  const int32_t chunk = CachedRecordStore().chunkElements();
  std::vector<int32_t> words(chunk);
  for (int32_t i = 0; i < chunk; ++i) words[i] = i;
  const struct {
    const char *what;
    rlim_t limit;             // the size the files may reach
    int32_t words, number;    // the record refused (number -1: the next number)
  } cases[] = {{"a record in a new chunk", static_cast<rlim_t>(chunk) * sizeof(int32_t), chunk - 50, -1},
               {"a record number past the numbers held", 65536, 3, 20000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    CachedRecordStore store;
    store.beginRecord(100); // record 0
    store.append(words.data(), 100);
    store.beginRecord(1); // record 1
    store.append(words.data(), 1);
    const auto begin = [&store](int32_t n, int32_t number) {
      if (number < 0) store.beginRecord(n);
      else store.beginRecordAt(n, number);
    };
    {
      const auto previous = std::signal(SIGXFSZ, SIG_IGN);
      rlimit saved{};
      ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
      rlimit limit = saved;
      limit.rlim_cur = c.limit;
      ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
      bool refused = false;
      try {
        begin(c.words, c.number);
        store.append(words.data(), c.words);
      } catch (const std::runtime_error &) {
        refused = true;
      }
      setrlimit(RLIMIT_FSIZE, &saved);
      std::signal(SIGXFSZ, previous);
      EXPECT_TRUE(refused);
    }
    // A record that needs no more room (record 1 written anew) is taken again, and so is the one
    // refused.
    store.beginRecordAt(3, 1);
    store.append(words.data() + 7, 3);
    begin(c.words, c.number);
    store.append(words.data(), c.words);
    const int32_t number = c.number < 0 ? store.recordCount() - 1 : c.number;
    ASSERT_NE(store.record(0), nullptr);
    EXPECT_EQ(store.record(0)[99], 99);
    EXPECT_EQ(store.record(1)[2], 9);
    EXPECT_EQ(store.record(number)[c.words - 1], c.words - 1);
  }
}

} // namespace
