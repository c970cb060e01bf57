// The shared test kit: every test folder uses it (CONTRIBUTING.md, "Test support").
//
//   ErrorSlot err;                  an error slot that owns its chain: f(..., &err)
//   Reported(err.get(), "f", 2, "text")   the newest report is f's #2 with that message
//   FailAllocation fail(n);         the nth heap allocation from now fails (emsc_HeapMalloc)
//   FailNew failNew(n);             the nth operator new from now throws std::bad_alloc
//   SweepAllocationFailures(step)   runs step with each allocation failing in turn, both kinds
//   TempDir dir;                    a fresh folder under $TMPDIR, removed with what it holds
//   FolderTest                      a fixture with such a folder that checks the heap
//   ReadText(file), WriteText(file, bytes)   a whole file
//   OpenDescriptors()               how many descriptors the process holds open
//   CapturedOutput out;             what the library prints to standard output and error
//   TAVIRON_TEST_DATA_DIR ...       folders of the source and build trees (tree_paths.h)
//
// The hooks behind them are built only into the libraries tests link (lower/testsupport).
#ifndef TAVIRON_TESTS_SUPPORT_TAVIRON_TESTING_H
#define TAVIRON_TESTS_SUPPORT_TAVIRON_TESTING_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eerr.h"
#include "efga.h"
#include "emsc.h"
#include "lower_testing.h"
#include "tree_paths.h"

namespace taviron::testing {

// ---- Error reports -----------------------------------------------------------------------------

// An error slot that owns the chain it holds. Handing it to a call (`&err`) frees the chain of
// the call before, since calls set the slot to null on entry without freeing it.
class ErrorSlot {
public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot &) = delete;
  ErrorSlot &operator=(const ErrorSlot &) = delete;
  ~ErrorSlot() { Reset(); }

  Eerr_ErrorReport **operator&() {
    Reset();
    return &report_;
  }
  Eerr_ErrorReport *get() const { return report_; }
  const Eerr_ErrorReport *operator->() const { return report_; }
  explicit operator bool() const { return report_ != nullptr; }
  void Reset() { eerr_DeleteErrorReportEx(&report_); }
  // The newest report's message ("" without one).
  std::string Message() const;

private:
  Eerr_ErrorReport *report_ = nullptr;
};

// The whole chain as "reporter #code: message" lines, newest first.
std::string Chain(const Eerr_ErrorReport *report);
inline std::string Chain(const ErrorSlot &slot) { return Chain(slot.get()); }

// The newest report is an error (severity 2) of reporter with that code and, unless message is
// null, that message.
::testing::AssertionResult Reported(const Eerr_ErrorReport *report, const char *reporter, int32_t code,
                                    const char *message = nullptr);
inline ::testing::AssertionResult Reported(const ErrorSlot &slot, const char *reporter, int32_t code,
                                           const char *message = nullptr) {
  return Reported(slot.get(), reporter, code, message);
}

// ---- Allocation failures -----------------------------------------------------------------------

// Makes the nth heap allocation from now fail while it lives (1 = the next one).
class FailAllocation {
public:
  explicit FailAllocation(int64_t n) { emsc_TestFailNthAllocation(n); }
  ~FailAllocation() { emsc_TestFailNthAllocation(0); }
  FailAllocation(const FailAllocation &) = delete;
  FailAllocation &operator=(const FailAllocation &) = delete;
};

// Makes the nth call of operator new from now (any thread, any form) throw std::bad_alloc, or the
// nothrow forms return null, while it lives. Only one call fails.
class FailNew {
public:
  explicit FailNew(int64_t n);
  ~FailNew();
  FailNew(const FailNew &) = delete;
  FailNew &operator=(const FailNew &) = delete;
};

// Calls of operator new since the process started.
int64_t NewCount();

enum class Failing { Heap, New };
const char *NameOf(Failing kind);

struct SweepOptions {
  int64_t limit = 1000;   // a step that still fails at this count is a failure of the test
  bool reports = true;    // a failing step leaves a report in its slot (false: calls without one)
  bool heap = true;       // sweep heap allocations
  bool operatorNew = true; // sweep operator new
  int64_t newStride = 1;   // operator new fails at counts 1, 1 + stride, ... (long sequences)
  int64_t heapThrough = 0; // the heap's sweep goes on through this count even past a successful
                           // run (a call that can do without some allocations)
  bool steadyHeap = true;  // a failed run leaves the heap as it was (false: runs may build state
                           // that the process keeps, such as a data base read once)
  // Run before and after every run, with nothing failing: what each run needs afresh (a file
  // opened again) and its undoing. The heap is compared before prepare and after finish.
  std::function<void()> prepare = {}, finish = {};
};

// Runs step(&err) with the 1st, 2nd, ... allocation failing, first through the heap, then through
// operator new, until a run succeeds (step returns true). After every failed run the slot holds a
// report and the heap holds no block more than before; a successful run leaves no report, and
// cleanUp (when given) frees what it made, after which the heap is as it was.
// Returns the number of failing runs of each kind (heap, new).
struct SweepCounts {
  int64_t heap = 0, operatorNew = 0;
};
// A step that checks its reports by the kind of failure takes the kind as its second argument.
using SweepStep = std::function<bool(Eerr_ErrorReport **err)>;
using SweepStepOfKind = std::function<bool(Eerr_ErrorReport **err, Failing kind)>;
SweepCounts SweepAllocationFailures(const SweepStepOfKind &step, const std::function<void()> &cleanUp,
                                    const SweepOptions &options = {});
inline SweepCounts SweepAllocationFailures(const SweepStepOfKind &step, const SweepOptions &options = {}) {
  return SweepAllocationFailures(step, nullptr, options);
}
inline SweepCounts SweepAllocationFailures(const SweepStep &step, const std::function<void()> &cleanUp,
                                           const SweepOptions &options = {}) {
  return SweepAllocationFailures([&step](Eerr_ErrorReport **err, Failing) { return step(err); }, cleanUp, options);
}
inline SweepCounts SweepAllocationFailures(const SweepStep &step, const SweepOptions &options = {}) {
  return SweepAllocationFailures(step, nullptr, options);
}

// ---- Files -------------------------------------------------------------------------------------

// The temporary folder: $TMPDIR when set, else /tmp.
std::filesystem::path TempRoot();

// A fresh folder under TempRoot(), removed with everything in it when the object ends (in the
// process that made it: a forked child leaving leaves it to its parent).
class TempDir {
public:
  explicit TempDir(const std::string &prefix = "taviron_test");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }
  std::string str() const { return path_.string(); }
  // The path of name inside the folder.
  std::string operator/(const std::string &name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
  int owner_; // the process id of the maker
};

// The bytes of a file ("" when it cannot be read); writes bytes as the whole of a file.
std::string ReadText(const std::filesystem::path &file);
void WriteText(const std::filesystem::path &file, const std::string &bytes);

// Whether another process finds the lock bytes of a database file (from 1 GiB on) locked: asked
// from a forked child, since a process never sees its own locks as another's.
bool LockedForOtherProcesses(const std::string &file);

// A test with a fresh folder of its own (removed afterwards) that gives back every block of the
// heap it took. A fixture deriving from it calls its SetUp and TearDown when it has its own.
class FolderTest : public ::testing::Test {
protected:
  void SetUp() override { live_ = emsc_TestLiveBlocks(); }
  void TearDown() override { EXPECT_EQ(live_, emsc_TestLiveBlocks()) << "blocks left on the heap"; }
  // The path of name inside the folder.
  std::string Path(const std::string &name) const { return dir_ / name; }

  TempDir dir_;
  int64_t live_ = 0;
};

// Sets an environment variable while it lives, then puts back the value it had (or unsets it).
class ScopedEnv {
public:
  ScopedEnv(const char *name, const char *value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  std::string name_, old_;
  bool had_ = false;
};

// While it lives, the process's numeric locale (LC_NUMERIC) writes and reads a decimal comma
// ("1,5"), as an application's setlocale(LC_ALL, "") does in much of the world. The locale is
// made with localedef in a folder of its own; Set() tells whether it took (the test then skips
// where it did not).
class DecimalCommaLocale {
public:
  DecimalCommaLocale();
  ~DecimalCommaLocale();
  DecimalCommaLocale(const DecimalCommaLocale &) = delete;
  DecimalCommaLocale &operator=(const DecimalCommaLocale &) = delete;
  bool Set() const { return set_; }

private:
  TempDir dir_{"taviron_locale"};
  ScopedEnv path_;
  std::string old_; // the numeric locale before
  bool set_ = false;
};

// ---- Output ------------------------------------------------------------------------------------

// Collects what the library prints while it lives; restores the default sink afterwards.
class CapturedOutput {
public:
  CapturedOutput() { elower_TestSetPrintSink(&Sink, this); }
  ~CapturedOutput() { elower_TestSetPrintSink(nullptr, nullptr); }
  CapturedOutput(const CapturedOutput &) = delete;
  CapturedOutput &operator=(const CapturedOutput &) = delete;
  const std::string &Out() const { return out_; }
  const std::string &Err() const { return err_; }
  void Clear() {
    out_.clear();
    err_.clear();
  }

private:
  static void Sink(void *user, int stream, const char *text, size_t length) {
    auto *self = static_cast<CapturedOutput *>(user);
    (stream == 2 ? self->err_ : self->out_).append(text, length);
  }
  std::string out_, err_;
};

// ---- Files on the disk -------------------------------------------------------------------------

// The folders this program syncs (an fsync of a folder, as the program's own fsync sees it) while
// the object lives and the watched file exists, by their real paths: a file that replaces another
// by a rename outlasts a system crash only when its folder is synced after the rename. One lives
// at a time.
class FolderSyncs {
public:
  explicit FolderSyncs(const std::string &watchedFile);
  ~FolderSyncs();
  FolderSyncs(const FolderSyncs &) = delete;
  FolderSyncs &operator=(const FolderSyncs &) = delete;
  std::vector<std::string> Folders() const;
};

// Files of this process stop growing at `bytes` while it lives: a write past the limit fails with
// an error (SIGXFSZ is ignored meanwhile), as on a full disk. Set() tells whether the limit took.
class FileSizeLimit {
public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;
  bool Set() const { return set_; }

private:
  uint64_t saved_[2] = {0, 0}; // the soft and hard limits before
  void (*previous_)(int) = nullptr; // the handler of SIGXFSZ before
  bool taken_ = false;              // the limits before were read
  bool set_ = false;
};

// The current folder moved, while the object lives, into a chain of new folders below `base` whose
// path is longer than PATH_MAX (what a call holding a path of PATH_MAX bytes cannot name). The
// chain is removed again and the current folder left at `base`. Made() tells whether it was.
class DeepCurrentFolder {
public:
  explicit DeepCurrentFolder(const std::string &base);
  ~DeepCurrentFolder();
  DeepCurrentFolder(const DeepCurrentFolder &) = delete;
  DeepCurrentFolder &operator=(const DeepCurrentFolder &) = delete;
  bool Made() const { return made_; }
  // The current folder's whole path.
  const std::string &Path() const { return path_; }

private:
  std::string path_;
  int32_t levels_ = 0; // the folders made and entered
  bool made_ = false;
};

// The real path of a folder (the name itself when it cannot be resolved).
std::string RealPath(const std::string &path);

// The names of a folder's entries in the order the folder lists them, "." and ".." left out (none
// when it cannot be opened).
std::vector<std::string> FolderEntries(const std::string &folder);
// The descriptors the process holds open (the listing of /proc/self/fd takes no operator new
// and no heap block of the library's, so it may be counted while allocations are made to fail).
int OpenDescriptors();

// ---- Time --------------------------------------------------------------------------------------

// The CPU time the calling thread has used, in seconds. A test that must catch runaway work it
// cannot count bounds this, never the wall clock: other processes' load does not add to it.
double ThreadCpuSeconds();

// ---- Geometry ----------------------------------------------------------------------------------

// A coordinate block of parts given as x0, y0, x1, y1, ..., freed with the object.
struct CoordBlock {
  Efga_CoordinateBlock *block = nullptr;
  explicit CoordBlock(const std::vector<std::vector<double>> &parts) {
    block = efga_CoordBlockPtrCreate(static_cast<int32_t>(parts.size()), nullptr);
    for (size_t p = 0; p < parts.size(); ++p) {
      const int32_t n = static_cast<int32_t>(parts[p].size() / 2);
      Egda_BaseData *m = egda_BaseDataCreate(2, n, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
      auto *values = reinterpret_cast<double *>(m->origin);
      for (int32_t j = 0; j < 2 * n; ++j) values[j] = parts[p][j];
      block->parts[p] = m;
    }
  }
  ~CoordBlock() { efga_CoordBlockDelete(block, nullptr); }
  CoordBlock(const CoordBlock &) = delete;
  CoordBlock &operator=(const CoordBlock &) = delete;
  operator Efga_CoordinateBlock *() const { return block; }
};

} // namespace taviron::testing

#endif
