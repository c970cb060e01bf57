// The shared test kit (taviron_testing.h), and the counted failure of operator new.
#include "taviron_testing.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <system_error>

namespace taviron::testing {

// Gives "" both when there is no report and when the report carries no message, so an empty result
// alone doesn't prove success.
std::string ErrorSlot::Message() const {
  return report_ && report_->message ? report_->message : "";
}

// Walks the `next` links from the given report and writes one line for each, such as "name #5:
// text"; a null report gives "".
std::string Chain(const Eerr_ErrorReport *report) {
  std::string text;
  for (; report; report = report->next) {
    text += report->reporter ? report->reporter : "?";
    text += " #" + std::to_string(report->code) + ": ";
    text += report->message ? report->message : "";
    text += "\n";
  }
  return text;
}

::testing::AssertionResult Reported(const Eerr_ErrorReport *report, const char *reporter, int32_t code,
                                    const char *message) {
  if (!report) return ::testing::AssertionFailure() << "no report";
  const std::string got = report->message ? report->message : "";
  // Only the first report of the chain is compared, and its severity must be 2. A null `message`
  // accepts whatever text was reported; on a mismatch the whole chain is printed.
  if (std::string(report->reporter ? report->reporter : "") != reporter || report->code != code ||
      (message && got != message) || report->severity != 2)
    return ::testing::AssertionFailure() << "got " << Chain(report);
  return ::testing::AssertionSuccess();
}

} // namespace taviron::testing

// ---- operator new ------------------------------------------------------------------------------
//
// The test programs replace the throwing and nothrow forms of operator new: each call is counted
// and the armed one fails; every call then goes on to the definition the program would have used
// without this one (the sanitizer's or the C++ library's, found with RTLD_NEXT), so that the
// matching operator delete, which is not replaced, frees what it allocated.
namespace {

// Counted across all threads for the life of the process and never reset, so a failure is armed
// relative to the current value.
std::atomic<int64_t> newCalls{0};
std::atomic<int64_t> newFailsAt{0}; // the call number that fails, 0 = none

// The exchange disarms the failure as it fires, so it hits one call and the error handling that
// follows can allocate again. It also leaves alone a target that another thread has armed since
// the load.
bool NewShouldFail() {
  const int64_t number = ++newCalls;
  int64_t target = newFailsAt.load(std::memory_order_relaxed);
  return target != 0 && number == target && newFailsAt.compare_exchange_strong(target, 0);
}

// Aborts when the symbol isn't found, as there would be no definition to hand the allocation to.
// The names passed in are the mangled ones for a size_t that is unsigned long.
template <class Function> Function Next(const char *symbol) {
  void *found = dlsym(RTLD_NEXT, symbol);
  if (!found) std::abort();
  return reinterpret_cast<Function>(found);
}

using Plain = void *(*)(std::size_t);
using Aligned = void *(*)(std::size_t, std::align_val_t);
using PlainNothrow = void *(*)(std::size_t, const std::nothrow_t &) noexcept;
using AlignedNothrow = void *(*)(std::size_t, std::align_val_t, const std::nothrow_t &) noexcept;

} // namespace

// The next definition is looked up once, on the first call, and before the failure is decided.
void *operator new(std::size_t size) {
  static const Plain next = Next<Plain>("_Znwm");
  if (NewShouldFail()) throw std::bad_alloc();
  return next(size);
}
// Goes on to the next array form. The standard's default for that form calls operator new(size),
// which can lead back to the replacement above, so one array allocation can advance the count
// twice.
void *operator new[](std::size_t size) {
  static const Plain next = Next<Plain>("_Znam");
  if (NewShouldFail()) throw std::bad_alloc();
  return next(size);
}
void *operator new(std::size_t size, std::align_val_t align) {
  static const Aligned next = Next<Aligned>("_ZnwmSt11align_val_t");
  if (NewShouldFail()) throw std::bad_alloc();
  return next(size, align);
}
void *operator new[](std::size_t size, std::align_val_t align) {
  static const Aligned next = Next<Aligned>("_ZnamSt11align_val_t");
  if (NewShouldFail()) throw std::bad_alloc();
  return next(size, align);
}
// The nothrow forms report the armed failure as null: they are noexcept, so a throw here would
// terminate the program.
void *operator new(std::size_t size, const std::nothrow_t &tag) noexcept {
  static const PlainNothrow next = Next<PlainNothrow>("_ZnwmRKSt9nothrow_t");
  return NewShouldFail() ? nullptr : next(size, tag);
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept {
  static const PlainNothrow next = Next<PlainNothrow>("_ZnamRKSt9nothrow_t");
  return NewShouldFail() ? nullptr : next(size, tag);
}
void *operator new(std::size_t size, std::align_val_t align, const std::nothrow_t &tag) noexcept {
  static const AlignedNothrow next = Next<AlignedNothrow>("_ZnwmSt11align_val_tRKSt9nothrow_t");
  return NewShouldFail() ? nullptr : next(size, align, tag);
}
void *operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t &tag) noexcept {
  static const AlignedNothrow next = Next<AlignedNothrow>("_ZnamSt11align_val_tRKSt9nothrow_t");
  return NewShouldFail() ? nullptr : next(size, align, tag);
}

namespace taviron::testing {

// Counts n from now: with 40 calls made, FailNew(3) stores 43, so calls 41 and 42 pass and 43
// fails. Zero or less disarms. There is a single target for the process, so a second FailNew
// replaces the first, and the end of either disarms both.
FailNew::FailNew(int64_t n) { newFailsAt.store(n > 0 ? newCalls.load() + n : 0); }
FailNew::~FailNew() { newFailsAt.store(0); }
int64_t NewCount() { return newCalls.load(); }

const char *NameOf(Failing kind) { return kind == Failing::Heap ? "heap allocation" : "operator new"; }

// Runs the step with the first allocation failing, then a later one, until it succeeds because the
// failing number lies beyond its last allocation. A step that makes three heap allocations and
// needs them all fails for n = 1, 2, 3 and succeeds at 4, giving a heap count of 3. The counts are
// of failed runs, so a larger stride for operator new gives fewer.
SweepCounts SweepAllocationFailures(const SweepStepOfKind &step, const std::function<void()> &cleanUp,
                                    const SweepOptions &options) {
  SweepCounts counts;
  for (Failing kind : {Failing::Heap, Failing::New}) {
    if ((kind == Failing::Heap && !options.heap) || (kind == Failing::New && !options.operatorNew)) continue;
    int64_t &failed = kind == Failing::Heap ? counts.heap : counts.operatorNew;
    // At least 1: with a stride of 0, n would never move on nor reach the limit.
    const int64_t stride = kind == Failing::New ? std::max<int64_t>(1, options.newStride) : 1;
    for (int64_t n = 1;; n += stride) {
      // Taken before prepare(), so blocks which prepare() makes and finish() doesn't release count
      // as left over.
      const int64_t live = emsc_TestLiveBlocks();
      ErrorSlot err;
      bool ok = false, escaped = false;
      if (options.prepare) options.prepare();
      {
        // Both guards are made in each run, but only the one of the current kind gets n. They end
        // with this block, so finish(), the checks and their messages run with operator new
        // disarmed.
        FailAllocation heap(kind == Failing::Heap ? n : 0);
        FailNew plain(kind == Failing::New ? n : 0);
        try {
          ok = step(&err, kind);
        } catch (const std::bad_alloc &) {
          escaped = true; // the test's own code ran out (library calls never throw)
        }
      }
      if (options.finish) options.finish();
      // Success must come without a report. Live blocks are compared only when there is a
      // clean-up, since a successful step may rightly hold what it made.
      if (ok) {
        EXPECT_FALSE(err) << NameOf(kind) << " " << n << " failing: success with " << Chain(err);
        if (cleanUp) {
          cleanUp();
          EXPECT_EQ(emsc_TestLiveBlocks(), live) << NameOf(kind) << ": blocks left after the clean-up";
        }
        // A step may succeed although an allocation failed, which would end the sweep early; up to
        // heapThrough it goes on regardless.
        if (kind == Failing::Heap && n < options.heapThrough) continue;
        break;
      }
      ++failed;
      // A bad_alloc that escaped the step counts as a failed run but is excused from the report.
      if (options.reports && !escaped) {
        EXPECT_TRUE(err) << NameOf(kind) << " " << n << " failing: failure without a report";
      }
      if (options.steadyHeap) {
        EXPECT_EQ(emsc_TestLiveBlocks(), live)
            << NameOf(kind) << " " << n << " failing: blocks left after\n" << Chain(err);
      }
      err.Reset();
      // Bounds a step that fails for some other reason than the armed allocation and so would
      // never succeed.
      if (n >= options.limit) {
        ADD_FAILURE() << NameOf(kind) << ": still failing after " << n << " runs";
        break;
      }
    }
  }
  return counts;
}

// Asks from a forked child because F_GETLK never shows a process its own locks, and a child
// doesn't inherit them. Opening and closing the file in the parent would also drop the parent's
// record locks on it. The result is false too when the fork or the open fails.
bool LockedForOtherProcesses(const std::string &file) {
  const pid_t child = fork();
  if (child == 0) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    // A write lock conflicts with shared locks as well as exclusive ones. F_GETLK sets l_type to
    // F_UNLCK when nothing stands in the way.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000000;
    lock.l_len = 512;
    _exit(fd >= 0 && fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file that can't be opened reads as "".
std::string ReadText(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::filesystem::path &file, const std::string &bytes) {
  // The temporary stream closes at the end of the statement, so the bytes can be read back on
  // return.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::filesystem::path TempRoot() {
  const char *dir = std::getenv("TMPDIR");
  return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path("/tmp");
}

TempDir::TempDir(const std::string &prefix) : owner_(getpid()) {
  // mkdtemp replaces the X's in place, so the pattern holds the real name afterwards.
  std::string pattern = (TempRoot() / (prefix + "_XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  // A forked child that ends through exit() destroys its copies of static objects too; only the
  // process that made the folder may remove it.
  if (getpid() != owner_) return;
  std::error_code ignored;
  // A test may have left folders without write or search permission behind.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       !ignored && it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Permission is added before the iterator steps on, which is when it enters the folder. Links
    // are left out because the change would follow them to folders outside this one.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  // The iteration yields what lies below path_, not path_ itself.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  std::filesystem::remove_all(path_, ignored);
}

// The old value is copied, as setenv may invalidate the pointer from getenv. A null `value` unsets
// the variable; had_ tells a variable that was unset from one that was empty.
ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
  if (const char *old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

// LOCPATH makes setlocale look in the temporary folder, where the compiled locale is written.
DecimalCommaLocale::DecimalCommaLocale() : path_("LOCPATH", dir_.str().c_str()) {
  if (const char *before = std::setlocale(LC_NUMERIC, nullptr)) old_ = before;
  WriteText(dir_ / "comma", "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\ngrouping -1\n"
                            "END LC_NUMERIC\n");
  // localedef warns of the categories the source leaves out (-c writes the locale all the same).
  const std::string make = "localedef -c -f UTF-8 -i '" + (dir_ / "comma") + "' '" + (dir_ / "comma.UTF-8") +
                           "' >/dev/null 2>&1";
  // The exit status of localedef is not consulted, since warnings alone can make it nonzero;
  // whether setlocale accepts the locale decides.
  if (std::system(make.c_str()) == -1 || !std::setlocale(LC_NUMERIC, "comma.UTF-8")) return;
  set_ = std::localeconv()->decimal_point[0] == ',';
  if (!set_) std::setlocale(LC_NUMERIC, old_.c_str());
}

DecimalCommaLocale::~DecimalCommaLocale() {
  if (set_) std::setlocale(LC_NUMERIC, old_.empty() ? "C" : old_.c_str());
}

} // namespace taviron::testing

// ---- fsync ------------------------------------------------------------------------------------
//
// The test programs replace fsync: a folder synced while a FolderSyncs watches and its file exists
// is noted (nothing else is allocated); every call then goes to the system.
namespace {

// Guards the three variables below, as fsync may be called from any thread. They hold one watch at
// a time: a new FolderSyncs replaces the file and clears the folders noted.
std::mutex syncsMutex;
bool syncsWatching = false;
std::string syncsWatched;
std::vector<std::string> syncsFolders;

} // namespace

namespace taviron::testing {

FolderSyncs::FolderSyncs(const std::string &watchedFile) {
  std::lock_guard<std::mutex> lock(syncsMutex);
  syncsWatching = true;
  syncsWatched = watchedFile;
  syncsFolders.clear();
}

FolderSyncs::~FolderSyncs() {
  std::lock_guard<std::mutex> lock(syncsMutex);
  syncsWatching = false;
  syncsWatched.clear();
  syncsFolders.clear();
}

std::vector<std::string> FolderSyncs::Folders() const {
  std::lock_guard<std::mutex> lock(syncsMutex);
  return syncsFolders;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  // Only the soft limit is lowered; the hard one stays, so the destructor can raise the soft limit
  // again without privilege.
  saved_[0] = limit.rlim_cur, saved_[1] = limit.rlim_max;
  taken_ = true;
  // With the signal ignored, a write beyond the limit fails with EFBIG instead of ending the
  // process.
  previous_ = std::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  set_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  // Tests taken_ rather than set_: the signal was changed even if setrlimit then failed. The limit
  // is restored first, so the signal stays ignored while the low limit holds.
  if (!taken_) return;
  const rlimit saved{static_cast<rlim_t>(saved_[0]), static_cast<rlim_t>(saved_[1])};
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous_);
}

// Gives the path back unchanged when it can't be resolved, for instance because it doesn't exist.
std::string RealPath(const std::string &path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

namespace {
// A folder name of 200 bytes: 25 of them make a path beyond PATH_MAX.
const std::string kDeepPart(200, 'd');
// Each level adds 201 bytes with its slash: 25 * 201 = 5025, against a PATH_MAX of 4096 on Linux.
constexpr int32_t kDeepLevels = 25;
} // namespace

// Goes down one relative step at a time, as the system refuses a path of this length in one call.
// levels_ counts only folders both made and entered, so the destructor can undo a descent that
// stopped halfway.
DeepCurrentFolder::DeepCurrentFolder(const std::string &base) : path_(base) {
  if (chdir(base.c_str()) != 0) return;
  for (; levels_ < kDeepLevels; ++levels_) {
    if (mkdir(kDeepPart.c_str(), 0700) != 0) return;
    if (chdir(kDeepPart.c_str()) != 0) {
      rmdir(kDeepPart.c_str());
      return;
    }
    path_ += "/" + kDeepPart;
  }
  made_ = path_.size() > static_cast<std::size_t>(PATH_MAX);
}

DeepCurrentFolder::~DeepCurrentFolder() {
  // Relies on the current folder still being the deepest one, and ends in the base folder, not
  // where the process was before. It stops at the first failure, such as a level that isn't empty.
  for (; levels_ > 0; --levels_)
    if (chdir("..") != 0 || rmdir(kDeepPart.c_str()) != 0) return;
}

// A folder that can't be opened gives the same empty list as an empty one; names come in readdir
// order, unsorted.
std::vector<std::string> FolderEntries(const std::string &folder) {
  std::vector<std::string> names;
  if (DIR *d = opendir(folder.c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// Includes ".", ".." and the descriptor opendir itself uses, so 3 open descriptors give 6; compare
// two calls rather than reading one as a total.
int OpenDescriptors() {
  int count = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++count;
    closedir(d);
  }
  return count;
}

} // namespace taviron::testing

extern "C" int fsync(int fd) {
  {
    std::lock_guard<std::mutex> lock(syncsMutex);
    struct stat status;
    // The watched file must exist at the moment of the sync, so a folder synced before the file
    // appears is not noted.
    if (syncsWatching && fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) &&
        access(syncsWatched.c_str(), F_OK) == 0) {
      char link[64], folder[PATH_MAX];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      const ssize_t length = readlink(link, folder, sizeof folder);
      // readlink doesn't end the text with a null, hence the explicit length.
      if (length > 0) syncsFolders.emplace_back(folder, static_cast<std::size_t>(length));
    }
  }
  // Calls the system directly, since calling fsync by name would come back here. The mutex is
  // released by now, so a slow sync doesn't hold up other threads.
  return static_cast<int>(syscall(SYS_fsync, fd));
}
